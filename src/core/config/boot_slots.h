// The slot records of a configuration, written from machine.boot's slot
// text ("SLOT=CARD[,key=value]*;...") and its single-card shorthand
// (video_card, video_mode, custom_mode, pci_card, pci_option), with the
// declaration and expansion ROM files given to the slots that hold their
// cards, and checked by the model's expansion bus.
//
// Each step answers true, or false with *result set to the build's error
// value ("machine.boot: ...").
#pragma once

#include "core/config/machine_config.h"

struct machine_model_t;
struct machine_boot_request_t;

// A model's expansion bus: NuBus when it has a NuBus slot row, else PCI when
// it has a PCI slot row.
enum {
    BOOT_BUS_NONE = 0,
    BOOT_BUS_NUBUS = 1,
    BOOT_BUS_PCI = 2,
};
int boot_bus_kind(const machine_model_t *model);

// Writes the record's slot records from the request and has the bus check
// them before and after the ROM files are given out.
bool boot_slot_options_apply(value_t *result, const machine_model_t *model,
                             const machine_boot_request_t *request, machine_config_t *config);
// Runs the bus's check on each slot record in order; the first refusal
// fails.
bool boot_slots_configure(value_t *result, const machine_model_t *model, int bus_kind,
                          machine_config_t *config, int final);
// Gives the ROM file of a card to every slot that holds the card (the slot's
// record or, without one, the slot's own card).
bool boot_rom_distribute(value_t *result, const machine_model_t *model, int bus_kind,
                         machine_config_t *config, const char *path, const char *card);

// Appends a card option; false with *reason "option given twice", "too many
// options" or "option too long".
bool slot_option_add(slot_config_t *slot, const char *name, const char *value, const char **reason);
// Whether the card is another slot's built-in card, which the single-card
// shorthand then leaves alone.
bool boot_card_is_builtin(const machine_model_t *model, int bus_kind, const char *card);
// Cuts trailing blanks (spaces and tabs) in place and returns the text after
// its leading ones.
char *text_trim(char *text);

// The last record of that slot number, or NULL.
slot_config_t *boot_slot_find(machine_config_t *config, int slot);
// A new zeroed record for the slot; NULL when 16 are there.
slot_config_t *boot_slot_add(machine_config_t *config, int slot);
