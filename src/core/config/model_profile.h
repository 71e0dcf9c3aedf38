// What can be configured for a model (catalog.profile) and the
// configuration document that reproduces its defaults
// (catalog.default_config), both as values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

struct machine_model_t;
struct model_bus_t;
struct model_nubus_slot_t;
struct model_pci_slot_t;
struct monitor_info_t;
struct nubus_card_desc_t;

enum {
    MODEL_CARD_SLOTS = 16,
    MODEL_MONITOR_NAMES = 24,
};

// One slot a card can go into: the open NuBus slots, then the open PCI slots.
struct model_card_slot_t {
    uint8_t bus;  // CONFIG_BUS_NUBUS or CONFIG_BUS_PCI
    uint32_t slot;
    char key[16];       // "nubus_%x" or "pci_%d"
    const char *label;  // may be NULL
    char detail[24];    // "Slot ID $%X", or the PCI slot's short name
    int32_t fill_order;
    int32_t excluded_slot;     // NuBus only; 0 none
    const char *default_card;  // may be NULL
    const model_nubus_slot_t *nubus_row;
    const model_pci_slot_t *pci_row;
};

// The model's card slots; the count written.
int model_card_slots(const machine_model_t *model, model_card_slot_t slots[MODEL_CARD_SLOTS]);

// Adds options, floppies, storage, slots, cards, displays, monitors and
// defaults to a profile map.
void model_profile_build(const machine_model_t *model, value_map_builder_t *profile);
// The configuration document of the model's defaults, or the error
// "catalog.default_config: out of memory".
value_t model_default_config(const machine_model_t *model);

// One entry of the profile's storage list: one of the model's buses, or the
// SCSI bus of a card in one of its PCI slots.
value_t storage_bus_profile(const machine_model_t *model, const model_bus_t *bus, bool card_bus);
// One NuBus entry of the profile's cards list; base_id is set for the
// generic variant of a card. Takes fits.
value_t nubus_card_profile(const nubus_card_desc_t *card, const char *id, const char *label,
                           const char *base_id, value_t fits);

// The monitor ids of the built-in video; the count written.
int builtin_monitor_names(const machine_model_t *model, const char *names[MODEL_MONITOR_NAMES]);
// The built-in video's default monitor when it is among its names, else the
// first of them; NULL without any.
const char *builtin_default_monitor(const machine_model_t *model);
// The monitor table of a built-in video that is a built-in card; NULL for
// other built-in videos.
const monitor_info_t *builtin_monitor_table(const machine_model_t *model);
// The distinct monitor ids of a card's table in row order, at most 24; the
// count written.
int monitor_table_ids(const monitor_info_t *table, const char *ids[MODEL_MONITOR_NAMES]);
