// Card catalogues and the operations every configuration path uses on them:
// lookup by id, "did you mean" hints, id lists, option checks and values,
// the validation of restored slot records, and the monitor tables of cards.
//
// A catalogue (registry) is a NULL-terminated array of pointers to the
// common head of its entries. The NuBus and PCI entry types begin with that
// head as their first member, so an entry is reached from its head with
// nubus_card_lookup / pci_card_find or the bus's own cast.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

struct slot_config_t;
struct model_pci_slot_t;
struct pci_card_desc_t;

// The common head of every catalogue entry.
struct card_info_t {
    const char *id;
    const char *label;
};

typedef const card_info_t *const *card_registry_t;

// One row of a card's monitor table; a table ends with a row whose id is NULL.
struct monitor_info_t {
    const char *id;       // the card's own name for this connection (what a slot stores)
    const char *monitor;  // an id of the monitor table (monitor_lookup)
    uint32_t width;
    uint32_t height;
    const uint32_t *depths;  // bits per pixel, ending with 0
    uint8_t sense;           // the 3 bits the monitor drives on the sense lines
    uint8_t resource;        // card-specific (the NuBus sResource of this monitor)
    uint8_t extended_sense;  // 0: derive it from sense
    uint8_t ddc;             // card-specific (the monitor answers DDC)
    const void *card_data;   // card-specific (a NuBus card's gamma table)
};
static_assert(offsetof(monitor_info_t, sense) == 32);
static_assert(offsetof(monitor_info_t, extended_sense) == 34);
static_assert(sizeof(monitor_info_t) == 48);

// One row of a PCI card's option table; a table ends with a row whose name
// is NULL.
struct card_option_t {
    const char *name;
    const char *label;
    const char *const *values;        // value ids, NULL-terminated
    const char *const *value_labels;  // may be NULL
    const uint32_t *numbers;          // one per value; may be NULL
    const char *default_value;
    bool (*filter)(const char *value);  // false: the value is not offered; may be NULL
};

// ---- Registries ----

// The first entry whose id equals id; NULL for a NULL registry or a NULL or
// empty id.
const card_info_t *card_registry_find(card_registry_t registry, const char *id);
// The id of the first entry equal to id when every underscore is ignored on
// both sides, or NULL (the hint of "did you mean '%s'?").
const char *card_registry_find_loose(card_registry_t registry, const char *id);
// A list of the ids as strings, in registry order; "<context>: out of memory"
// when the list cannot be made.
void card_registry_list(value_t *out, card_registry_t registry, const char *context);

const pci_card_desc_t *pci_card_find(const char *id);
// The entry a variant builds on: its base, or the entry itself when it has
// no base or the base is unknown.
const pci_card_desc_t *pci_card_base(const pci_card_desc_t *entry);
// The monitor table of an entry, or of its base entry for a variant.
const monitor_info_t *pci_card_monitors(const pci_card_desc_t *entry);
// The value is listed for that option (the base entry's table for a
// variant), else the entry's option hook accepts it.
bool pci_card_option_valid(const pci_card_desc_t *entry, const char *name, const char *value);
// The slot's value of the option, or NULL when it sets none.
const char *card_option_text(const slot_config_t *slot, const char *name);
// The number the option table gives for the slot's value of the option (or
// the option's default when the slot sets none or an unlisted one); fallback
// when the option has no numbers.
uint32_t card_option_value(const card_option_t *table, const slot_config_t *slot, const char *name,
                           uint32_t fallback);
// An open slot (kind 2) and a pluggable card.
bool pci_card_fits_slot(const model_pci_slot_t *slot, const pci_card_desc_t *entry);

// ---- Slot records ----

// A bus's check of one slot record: false refuses it with the message in buf.
typedef bool (*card_slot_check_fn)(const void *context, const char *text, slot_config_t *record,
                                   int final, char *buf, size_t size);

// Terminates each record's texts and checks it; the index of the first bad
// record, or -1 when all pass.
int card_slots_validate(slot_config_t *records, int count, card_slot_check_fn check,
                        const void *context, const char *text, char *buf, size_t size);
// Formats a message into buf and answers false, so a check can refuse in one step.
bool card_message(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Monitor tables of cards ----

// True for an empty name and "none"; else whether a row of the table has that id.
bool monitor_allowed(const monitor_info_t *table, const char *name);
// The row of that id; the first row for an empty name; NULL for "none", no
// table, an empty table or an unknown id.
const monitor_info_t *monitor_find(const monitor_info_t *table, const char *name);
// Records the row's id and 3-bit sense code in the slot, or "none" and 7.
void slot_set_monitor(slot_config_t *slot, const monitor_info_t *row);
// The 6-bit extended sense code of a row; 63 without one.
uint8_t monitor_sense_code(const monitor_info_t *row);
