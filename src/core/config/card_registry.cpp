/*
 * Finds catalogue entries by id and reads card tables for the options and monitors that slot
 * records store. A PCI variant is first resolved to its base entry, and its monitors and options
 * are then read from that base. An option value is kept as text: it is found in the slot by name,
 * located in the option's value list, and its position there picks the number. Restored records go
 * through card_slots_validate, which terminates their texts and checks their counts before a bus
 * check sees them.
 */
#include "core/config/card_registry.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/machine_model.h"
#include "core/config/slot_config.h"
#include "core/peripherals/pci/pci_card.h"

namespace {

const pci_card_desc_t *as_pci(const card_info_t *info)
{
    // Every PCI registry entry is a pci_card_desc_t whose first member is the head.
    return reinterpret_cast<const pci_card_desc_t *>(info);
}

// Equal when every underscore is skipped on both sides.
bool equal_ignoring_underscores(const char *a, const char *b)
{
    // Underscores are skipped before each comparison, so leading, doubled and trailing ones all
    // vanish: "a__b_" equals "ab". Letter case still counts.
    for (;;) {
        while (*a == '_')
            a++;
        while (*b == '_')
            b++;
        if (*a != *b)
            return false;
        if (!*a)
            return true;
        a++;
        b++;
    }
}

const card_option_t *option_row(const card_option_t *table, const char *name)
{
    for (const card_option_t *row = table; row && row->name; row++)
        if (std::strcmp(row->name, name) == 0)
            return row;
    return nullptr;
}

// The index of value in a NULL-terminated list, or -1.
int value_index(const char *const *values, const char *value)
{
    for (int i = 0; values && value && values[i]; i++)
        if (std::strcmp(values[i], value) == 0)
            return i;
    return -1;
}

// Taking the array by reference makes N the real buffer size. A shorter text is unaffected; one
// that fills the buffer loses its last byte.
template <size_t N>
void terminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

}  // namespace

// ---- Registries ----

const card_info_t *card_registry_find(card_registry_t registry, const char *id)
{
    if (!registry || !id || !*id)
        return nullptr;
    for (card_registry_t entry = registry; *entry; entry++)
        if ((*entry)->id && std::strcmp((*entry)->id, id) == 0)
            return *entry;
    return nullptr;
}

const char *card_registry_find_loose(card_registry_t registry, const char *id)
{
    if (!registry || !id || !*id)
        return nullptr;
    for (card_registry_t entry = registry; *entry; entry++)
        if ((*entry)->id && equal_ignoring_underscores((*entry)->id, id))
            return (*entry)->id;
    return nullptr;
}

void card_registry_list(value_t *out, card_registry_t registry, const char *context)
{
    size_t count = 0;
    for (card_registry_t entry = registry; entry && *entry; entry++)
        count++;
    // An empty catalogue returns here because calloc may answer null for zero elements, which
    // would be reported as out of memory.
    if (count == 0) {
        *out = val_list(nullptr, 0);
        return;
    }
    value_t *items = (value_t *)std::calloc(count, sizeof(value_t));
    if (!items) {
        *out = val_error("%s: out of memory", context ? context : "");
        return;
    }
    for (size_t i = 0; i < count; i++)
        items[i] = val_str(registry[i]->id);
    *out = val_list(items, count);
}

const pci_card_desc_t *pci_card_base(const pci_card_desc_t *entry)
{
    // Only one step is taken: a base that itself names a base is returned as it is.
    if (entry && entry->base_id) {
        const pci_card_desc_t *base = pci_card_find(entry->base_id);
        if (base)
            return base;
    }
    return entry;
}

const pci_card_desc_t *pci_card_find(const char *id)
{
    return as_pci(card_registry_find(pci_card_registry(), id));
}

const monitor_info_t *pci_card_monitors(const pci_card_desc_t *entry)
{
    entry = pci_card_base(entry);
    return entry ? entry->monitors : nullptr;
}

bool pci_card_option_valid(const pci_card_desc_t *entry, const char *name, const char *value)
{
    entry = pci_card_base(entry);
    if (!entry || !name)
        return false;
    // entry is now the base, so both this table and the option hook below are the base's, not the
    // variant's own.
    const card_option_t *row = option_row(entry->options, name);
    if (row && value_index(row->values, value) >= 0)
        return true;
    return entry->option_check ? entry->option_check(name, value) : false;
}

const char *card_option_text(const slot_config_t *slot, const char *name)
{
    if (!slot || !name)
        return nullptr;
    // A count above the capacity is clamped and a negative one skips the loop, so the search stays
    // inside the options array.
    int count = slot->option_count < SLOT_CONFIG_OPTIONS ? slot->option_count : SLOT_CONFIG_OPTIONS;
    for (int i = 0; i < count; i++)
        if (std::strncmp(slot->options[i].name, name, sizeof slot->options[i].name) == 0)
            return slot->options[i].value;
    return nullptr;
}

uint32_t card_option_value(const card_option_t *table, const slot_config_t *slot, const char *name,
                           uint32_t fallback)
{
    const card_option_t *row = name ? option_row(table, name) : nullptr;
    if (!row || !row->numbers)
        return fallback;
    const char *text = card_option_text(slot, name);
    if (!text)
        text = row->default_value;
    // With values A, B, C and default B, a slot holding D gives -1 here, then 1 from the default,
    // and numbers[1] is returned.
    int index = value_index(row->values, text);
    if (index < 0)
        index = value_index(row->values, row->default_value);
    return index < 0 ? fallback : row->numbers[index];
}

bool pci_card_fits_slot(const model_pci_slot_t *slot, const pci_card_desc_t *entry)
{
    return slot && entry && slot->kind == MODEL_PCI_OPEN && entry->pluggable;
}

// ---- Slot records ----

int card_slots_validate(slot_config_t *records, int count, card_slot_check_fn check,
                        const void *context, const char *text, char *buf, size_t size)
{
    for (int i = 0; records && i < count; i++) {
        slot_config_t *r = &records[i];
        terminate(r->card);
        terminate(r->mode);
        terminate(r->custom_mode);
        terminate(r->rom);
        terminate(r->monitor);
        // A negative count from a damaged record is as bad as one above the
        // capacity: either would be used to walk the options.
        bool structural = r->option_count < 0 || r->option_count > SLOT_CONFIG_OPTIONS ||
                          r->sense > 7 || (r->card[0] && r->slot != i);
        if (!structural)
            for (int k = 0; k < r->option_count; k++) {
                terminate(r->options[k].name);
                terminate(r->options[k].value);
            }
        // The message is left empty for a structural failure, since no bus check ran to describe
        // it.
        if (structural) {
            if (buf && size)
                buf[0] = '\0';
            return i;
        }
        if (!r->card[0] || !check)
            continue;
        // The check takes a record it may change, so it gets a copy and the stored record keeps
        // its values. Clearing rom in the copy hides the ROM file from the check.
        slot_config_t copy = *r;
        copy.rom[0] = '\0';
        if (!check(context, text, &copy, 0, buf, size))
            return i;
    }
    return -1;
}

bool card_message(char *buf, size_t size, const char *fmt, ...)
{
    if (buf && size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, size, fmt, ap);
        va_end(ap);
    }
    return false;
}

// ---- Monitor tables of cards ----

bool monitor_allowed(const monitor_info_t *table, const char *name)
{
    if (!name || !*name || std::strcmp(name, "none") == 0)
        return true;
    for (const monitor_info_t *row = table; row && row->id; row++)
        if (std::strcmp(row->id, name) == 0)
            return true;
    return false;
}

const monitor_info_t *monitor_find(const monitor_info_t *table, const char *name)
{
    if (!table || !table->id || (name && std::strcmp(name, "none") == 0))
        return nullptr;
    // No choice means the first row, so the order of a table decides its default monitor.
    if (!name || !*name)
        return table;
    for (const monitor_info_t *row = table; row->id; row++)
        if (std::strcmp(row->id, name) == 0)
            return row;
    return nullptr;
}

void slot_set_monitor(slot_config_t *slot, const monitor_info_t *row)
{
    if (!slot)
        return;
    std::snprintf(slot->monitor, sizeof slot->monitor, "%s", row ? row->id : "none");
    // The mask keeps the code within 0 to 7, the range card_slots_validate accepts; 7 is stored
    // for no monitor.
    slot->sense = row ? (uint8_t)(row->sense & 7) : 7;
}

uint8_t monitor_sense_code(const monitor_info_t *row)
{
    if (!row)
        return 63;
    if (row->extended_sense)
        return row->extended_sense;
    // Sense 6 has b0 = 0, b1 = 1 and b2 = 1, giving 32 + 8 + 2 + 1 = 43. Sense 7 gives 63, the
    // same as no row.
    unsigned b0 = row->sense & 1, b1 = (row->sense >> 1) & 1, b2 = (row->sense >> 2) & 1;
    return (uint8_t)(b1 << 5 | b0 << 4 | b2 << 3 | b0 << 2 | b2 << 1 | b1);
}
