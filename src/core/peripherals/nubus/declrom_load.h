// Filling a seated card's declaration ROM window before its init runs: the
// image a checkpoint carries, Apple's ROM from a file, or the substitute ROM
// the system generates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/nubus/nubus.h"

struct checkpoint_t;
struct nubus_card_desc_t;

// Allocates the window and fills it; false means the card is not initialised.
bool declrom_prepare(nubus_card_t *card, const nubus_card_desc_t *entry, const nubus_slot_t *record,
                     checkpoint_t *stream);
// Generates and installs the substitute ROM (a failure leaves the window zero).
void declrom_run_substitute(nubus_card_t *card, const nubus_card_desc_t *entry,
                            const nubus_slot_t *record);
// Installs Apple's ROM for the card id: the card's checkpoint image, the named
// file, or the registry's files in preference order.
bool declrom_load_vrom_card(nubus_card_t *card, const char *card_id, const char *path,
                            uint8_t *window, size_t window_length, char **out_path);
// Reads exactly size bytes and installs them; *raw receives the bytes.
bool declrom_read_file(const char *path, size_t size, uint8_t *window, size_t window_length,
                       uint8_t **raw);
bool declrom_install_builtin(nubus_card_t *card, const char *name, const uint8_t *image,
                             size_t length, uint8_t *window, size_t window_length);
// Takes a copy of the path, the CRC and the raw image (NULL: none).
void declrom_set_card_rom(nubus_card_t *card, const char *path, uint32_t crc, uint8_t *raw,
                          size_t raw_size);
