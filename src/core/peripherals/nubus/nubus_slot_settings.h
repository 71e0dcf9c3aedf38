// The settings of one NuBus slot record checked against a model's NuBus
// slots and the card catalogue, and a card's default monitor.
//
// The configuration builder runs the check on every NuBus slot of a boot
// request, and the bus on every slot of a restored checkpoint.
#pragma once

#include <cstddef>
#include <cstdint>

struct model_nubus_slot_t;
struct nubus_card_desc_t;
struct monitor_info_t;
struct slot_config_t;

// Checks one slot record against the model's NuBus slots (ending with slot
// 0). With final set the ROM files are checked too and the record's
// substitute flag is completed with whether the card runs the substitute
// ROM. False refuses the record with the message in buf.
bool nubus_configure_slots(const model_nubus_slot_t *slots, const char *model_id,
                           slot_config_t *record, int final, char *buf, size_t size);

// A video mode id "<row>_<depth>bpp" of the table: its row and depth.
bool nubus_mode_lookup(const monitor_info_t *table, const char *mode, const monitor_info_t **row,
                       int *depth);

// Some catalogue entry's own table (not a substitute table) has the mode.
bool nubus_mode_known(const char *mode);

// A custom geometry "WxHxD": false with *message (when given) saying why.
bool nubus_parse_custom_mode(const char *text, uint32_t *width, uint32_t *height, uint32_t *depth,
                             const char **message);

// When the record names no monitor yet and the card's table (the substitute
// table for a record running the substitute) has rows: the monitor becomes
// the row the record's mode names, else the first row, and the sense code
// that row's.
void nubus_card_default_mode(const nubus_card_desc_t *entry, slot_config_t *record);
