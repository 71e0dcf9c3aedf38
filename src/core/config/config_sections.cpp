/*
 * Turns the document's storage, startup and nvram sections, and the host adapter's drive text,
 * into checked records. Storage entries pass one by one through the same checks, against the
 * model's bus table and against the entries already accepted, whichever form they came in. Startup
 * is resolved against that finished storage list, so storage has to be parsed first. The SCSI card
 * check and the nvram step work on the machine record instead of the working one. A failing step
 * can leave its target partly filled, so a caller has to stop at the first false.
 */
#include "core/config/config_sections.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/boot_slots.h"
#include "core/config/machine_model.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/scsi/scsi_cdrom_model.h"

namespace {

// Longest drive list taken. The buffers are one byte larger, so a text of exactly 511 characters
// still fits with its terminator.
constexpr size_t DRIVE_LIST_MAX = 511;

// Exclusive upper bound for the unit numbers of a bus: a wide bus takes 0 to 15, a narrow one 0 to
// 7. check_entry tests it before it shifts the bus's unit masks, which keeps the shift count below
// 16.
int bus_unit_count(const model_bus_t *bus)
{
    switch (bus->kind) {
    case MODEL_BUS_ATA:
        return 2;
    case MODEL_BUS_PROFILE:
        return 1;
    default:
        return bus->wide ? 16 : 8;
    }
}

// The link may stand in either bus's row, so both directions are tried. It is not followed
// further: two buses that each name a third do not count as sharing with each other.
bool shares_units(const model_bus_t *a, const model_bus_t *b)
{
    return (a->shares_units_with && std::strcmp(a->shares_units_with, b->id) == 0) ||
           (b->shares_units_with && std::strcmp(b->shares_units_with, a->id) == 0);
}

bool model_can_name_startup(const machine_model_t *model)
{
    for (const model_bus_t *b = model->buses; b && b->id; b++)
        if (b->startup)
            return true;
    return false;
}

// Names a unit in error messages by the model's position text, or by its plain number when the
// model has no such text.
void unit_label(const machine_model_t *model, const char *bus, long long unit, char *buf,
                size_t size)
{
    if (!model_bus_position_text(model, bus, (uint32_t)unit, buf, size))
        std::snprintf(buf, size, "%lld", unit);
}

// Appends the entry only after the last test has passed, so a rejected one never reaches the list.
// The bus is looked up early because the unit range, the accepted drive types and the label in the
// messages all come from its row.
bool check_entry(value_t *result, const machine_model_t *model, size_t i, const value_t *e,
                 config_work_t *work)
{
    static const char *const members[] = {"bus", "unit", "type", "model", nullptr};
    if (e->kind != VK_MAP)
        return config_error(result, "storage[%zu]: expected an object", i);
    if (!config_check_members(result, e, members, "storage[]"))
        return false;
    const char *bus_id = config_value_string(value_map_get(e, "bus"));
    const model_bus_t *bus = bus_id ? model_bus_find(model, bus_id) : nullptr;
    if (!bus)
        return config_error(result, "storage[%zu]: model '%s' has no bus '%s'", i, model->id,
                            bus_id ? bus_id : "");
    long long unit = 0;
    if (!config_value_int(value_map_get(e, "unit"), &unit))
        return config_error(result, "storage[%zu]: unit must be a number", i);
    const char *type_text = config_value_string(value_map_get(e, "type"));
    int32_t type = 0;
    if (type_text && std::strcmp(type_text, "hd") == 0)
        type = CONFIG_DRIVE_HD;
    else if (type_text && std::strcmp(type_text, "cd") == 0)
        type = CONFIG_DRIVE_CD;
    else
        return config_error(result, "storage[%zu]: type must be \"hd\" or \"cd\"", i);
    // The range test must come first, since it keeps the shift valid; bit n of units then tells
    // whether unit n exists. With units 0x7F on a narrow SCSI bus, unit 6 passes, unit 7 is in
    // range but has no bit, and unit 8 is out of range.
    if (unit < 0 || unit >= bus_unit_count(bus) || !(bus->units >> unit & 1))
        return config_error(result, "storage[%zu]: \"%s\" has no unit %lld", i, bus->label, unit);
    if (bus->reserved >> unit & 1)
        return config_error(result, "storage[%zu]: unit %lld on \"%s\" is reserved", i, unit,
                            bus->label);
    // Drive types count from 1 here: the bit for a type sits at type - 1.
    if (!(bus->accepts >> (type - 1) & 1))
        return config_error(result, "storage[%zu]: \"%s\" takes no %s", i, bus->label,
                            type == CONFIG_DRIVE_HD ? "Hard disk" : "CD-ROM drive");
    const char *drive_model = config_value_string(value_map_get(e, "model"));
    // An empty model text counts as no model, so it is accepted on a hard disk too.
    if (drive_model && *drive_model) {
        if (type != CONFIG_DRIVE_CD || bus->kind != MODEL_BUS_SCSI)
            return config_error(result,
                                "storage[%zu]: only a CD-ROM drive on a SCSI bus has a model", i);
        if (!scsi_cdrom_model_find(drive_model))
            return config_error(result, "storage[%zu]: no CD-ROM drive model '%s'", i, drive_model);
    }
    // Only entries accepted earlier are compared, so of two that clash the later one is reported.
    // Unit 3 on one bus blocks unit 3 on the same bus and on a bus sharing its ID space, but not
    // on an unrelated bus.
    for (uint32_t k = 0; k < work->storage_count; k++) {
        const drive_config_t *other = &work->storage[k];
        if (other->unit != unit)
            continue;
        const model_bus_t *other_bus = model_bus_find(model, other->bus);
        if (!other_bus)
            continue;
        char label[96];
        if (other_bus == bus) {
            unit_label(model, bus->id, unit, label, sizeof label);
            return config_error(result, "storage[%zu]: %s on \"%s\" is already used", i, label,
                                bus->label);
        }
        if (shares_units(bus, other_bus)) {
            unit_label(model, bus->id, unit, label, sizeof label);
            return config_error(result,
                                "storage[%zu]: %s on \"%s\" is already used on \"%s\" (shared ID "
                                "space)",
                                i, label, bus->label, other_bus->label);
        }
    }
    // Tested before the append, so the list can fill up completely and only the entry after that
    // fails.
    if (work->storage_count == CONFIG_STORAGE)
        return config_error(result, "storage: too many devices");
    drive_config_t *entry = &work->storage[work->storage_count++];
    *entry = {};
    config_copy(entry->bus, bus->id);
    entry->unit = (int32_t)unit;
    entry->type = type;
    config_copy(entry->model, drive_model);
    return true;
}

// The storage list as the section's maps, for the drive list to add to.
bool append_storage_maps(const config_work_t *work, value_t **items, size_t *count,
                         size_t *capacity)
{
    // On failure the maps appended so far stay in *items, and the caller has to free them.
    for (uint32_t i = 0; i < work->storage_count; i++) {
        const drive_config_t *e = &work->storage[i];
        value_map_builder_t *b = value_map_builder_new();
        if (!b)
            return false;
        value_map_builder_put(b, "bus", val_str(e->bus));
        value_map_builder_put(b, "unit", val_int(e->unit));
        value_map_builder_put(b, "type", val_str(e->type == CONFIG_DRIVE_CD ? "cd" : "hd"));
        // Left out when empty, so the map looks like an entry that never named a model.
        if (e->model[0])
            value_map_builder_put(b, "model", val_str(e->model));
        value_t map = value_map_builder_finish(b);
        if (map.kind == VK_ERROR) {
            value_free(&map);
            return false;
        }
        if (!value_list_append(items, count, capacity, map))
            return false;
    }
    return true;
}

// "bus:unit:type[@model]" as a map; false when the piece lacks its colons.
bool drive_piece_map(char *piece, value_t *out)
{
    // Only the first two colons split the piece, and '@' is searched for after them: "scsi:3:cd@x"
    // gives bus "scsi", unit 3, type "cd" and model "x". The separators are overwritten with
    // terminators, so the caller's text changes, except when a colon is lacking and the piece is
    // refused untouched.
    char *first = std::strchr(piece, ':');
    char *second = first ? std::strchr(first + 1, ':') : nullptr;
    if (!second)
        return false;
    *first = *second = '\0';
    char *type = second + 1;
    char *at = std::strchr(type, '@');
    if (at)
        *at = '\0';
    value_map_builder_t *b = value_map_builder_new();
    if (b) {
        value_map_builder_put(b, "bus", val_str(piece));
        value_map_builder_put(b, "unit", val_int(std::strtol(first + 1, nullptr, 10)));
        value_map_builder_put(b, "type", val_str(type));
        if (at)
            value_map_builder_put(b, "model", val_str(at + 1));
    }
    *out = b ? value_map_builder_finish(b) : val_error("out of memory");
    return true;
}

// The model's default card for a PCI slot (the first row of that number
// that names one).
const char *pci_default_card(const machine_model_t *model, int slot)
{
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++)
        if ((int)s->slot == slot && s->default_card)
            return s->default_card;
    return nullptr;
}

}  // namespace

bool config_parse_storage(value_t *result, const machine_model_t *model, const value_t *list,
                          config_work_t *work)
{
    if (list->kind != VK_LIST)
        return config_error(result, "storage: expected a list");
    // Reset before the loop because check_entry appends and compares with what is already there.
    // An empty list is valid and leaves no drives; after a failure the entries accepted so far
    // remain.
    work->storage_count = 0;
    for (uint64_t i = 0; i < list->list.count; i++)
        if (!check_entry(result, model, (size_t)i, &list->list.items[i], work))
            return false;
    return true;
}

void config_default_startup(const machine_model_t *model, config_work_t *work)
{
    startup_config_t *s = &work->startup;
    *s = {};
    for (uint32_t i = 0; i < work->storage_count; i++) {
        const drive_config_t *e = &work->storage[i];
        if (e->type != CONFIG_DRIVE_HD)
            continue;
        const model_bus_t *bus = model_bus_find(model, e->bus);
        if (bus && bus->startup) {
            config_copy(s->bus, sizeof s->bus, e->bus);
            s->unit = e->unit;
            s->type = CONFIG_DRIVE_HD;
            return;
        }
        // The search ends at the first hard disk even if its bus cannot be named. With that disk
        // on such a bus and a second one on a startup bus, the result is no startup device, not
        // the second disk.
        break;
    }
    s->none = 1;
}

// Writes the present storage back as maps, adds one map per piece and sends the joined list
// through config_parse_storage, so new drives are checked for clashes with the old ones. The maps
// must be built first, because that parse empties the working list. A startup device set earlier
// is replaced on success.
bool config_parse_drive_list(value_t *result, const machine_model_t *model, const char *text,
                             config_work_t *work)
{
    if (std::strlen(text) > DRIVE_LIST_MAX)
        return config_error(result, "drive=: too long");
    char copy[DRIVE_LIST_MAX + 1];
    config_copy(copy, text);
    value_t *items = nullptr;
    size_t count = 0, capacity = 0;
    bool ok = append_storage_maps(work, &items, &count, &capacity);
    // strtok_r skips empty pieces, so doubled or trailing semicolons do no harm. The loop ends at
    // the first piece whose map cannot be built or appended.
    for (char *save = nullptr, *piece = strtok_r(copy, ";", &save); ok && piece;
         piece = strtok_r(nullptr, ";", &save)) {
        // Kept for the error message, since drive_piece_map cuts the piece apart.
        char original[DRIVE_LIST_MAX + 1];
        config_copy(original, piece);
        value_t map;
        if (!drive_piece_map(piece, &map)) {
            value_t list = val_list(items, count);
            value_free(&list);
            return config_error(result, "drive=%s: expected bus:unit:type", original);
        }
        ok = map.kind == VK_MAP && value_list_append(&items, &count, &capacity, map);
        if (map.kind != VK_MAP)
            value_free(&map);
    }
    value_t list = val_list(items, count);
    // When ok is false the parse is skipped and the out of memory error is set below. When the
    // parse itself fails, its own error stays in *result.
    bool parsed = ok && config_parse_storage(result, model, &list, work);
    value_free(&list);
    if (!ok)
        return config_error(result, "out of memory");
    if (parsed)
        config_default_startup(model, work);
    return parsed;
}

bool config_parse_startup(value_t *result, const machine_model_t *model, const value_t *value,
                          config_work_t *work)
{
    static const char *const members[] = {"bus", "unit", "partition", nullptr};
    startup_config_t *s = &work->startup;
    // A model without a startup bus gets no startup device whatever the section holds; this comes
    // before the shape checks, so even a malformed section passes there.
    if (value->kind == VK_NONE || !model_can_name_startup(model)) {
        *s = {};
        s->none = 1;
        return true;
    }
    if (value->kind != VK_MAP)
        return config_error(result, "startup: expected {bus, unit} or null");
    if (!config_check_members(result, value, members, "startup"))
        return false;
    const char *bus_id = config_value_string(value_map_get(value, "bus"));
    long long unit = 0;
    if (!bus_id || !config_value_int(value_map_get(value, "unit"), &unit))
        return config_error(result, "startup: expected {bus, unit} or null");
    // Stays 0 when the member is absent. The range check refuses a given 0, so a stored 0 can only
    // mean that no partition was named.
    long long partition = 0;
    const value_t *p = value_map_get(value, "partition");
    if (p && (!config_value_int(p, &partition) || partition < 1 || partition > 255))
        return config_error(result, "startup: partition must be a partition number, 1 to 255");
    const drive_config_t *entry = nullptr;
    // Matches against the working storage, so the startup device must be one of the configured
    // drives.
    for (uint32_t i = 0; i < work->storage_count && !entry; i++)
        if (std::strcmp(work->storage[i].bus, bus_id) == 0 && work->storage[i].unit == unit)
            entry = &work->storage[i];
    if (!entry)
        return config_error(result, "startup: no device at %s unit %lld in storage", bus_id, unit);
    const model_bus_t *bus = model_bus_find(model, entry->bus);
    if (!bus || !bus->startup) {
        char label[96];
        unit_label(model, entry->bus, unit, label, sizeof label);
        return config_error(result,
                            "startup: %s on \"%s\" — this machine's startup record cannot name "
                            "that bus",
                            label, bus ? bus->label : entry->bus);
    }
    *s = {};
    config_copy(s->bus, sizeof s->bus, entry->bus);
    s->unit = entry->unit;
    // Taken from the storage entry, so a CD-ROM drive can be chosen here, while
    // config_default_startup considers hard disks only.
    s->type = entry->type;
    s->partition = (int32_t)partition;
    return true;
}

bool config_check_scsi_cards(value_t *result, const machine_model_t *model,
                             const machine_config_t *config, int storage_count,
                             const drive_config_t *entries)
{
    for (int i = 0; i < storage_count; i++) {
        const model_bus_t *bus = model_bus_find(model, entries[i].bus);
        if (!bus || bus->bay_kind != MODEL_BAY_PCI_SCSI)
            continue;
        // The bus's unit_base counts in steps of 8 per slot, so 24 means slot 3.
        int slot = bus->unit_base / 8;
        const char *card = nullptr;
        bool emptied = false;
        // All records are read, and the last one that names a card for the slot wins. An empty
        // record matters only when none names a card: it then keeps the model's default card from
        // being assumed.
        for (int r = 0; r < config->slot_count; r++) {
            const slot_config_t *rec = &config->slots[r];
            if (rec->slot != slot)
                continue;
            if (rec->empty)
                emptied = true;
            else if (rec->card[0])
                card = rec->card;
        }
        if (!card && !emptied)
            card = pci_default_card(model, slot);
        const pci_card_desc_t *entry = pci_card_find(card);
        if (!entry || !entry->scsi_attach)
            return config_error(result,
                                "storage: \"%s\" needs a SCSI card in PCI slot %d "
                                "(pci_card=sym53c825 or slots=\"%d=sym53c825\")",
                                bus->label, slot, slot);
    }
    return true;
}

bool config_apply_nvram(value_t *result, const machine_model_t *model, const value_t *value,
                        machine_config_t *config)
{
    if (value->kind != VK_MAP)
        return config_error(result, "nvram: expected an object of Open Firmware variables");
    if (!model->nvram_check)
        return config_error(result,
                            "nvram: model '%s' has no Open Firmware NVRAM a configuration can set",
                            model->id);
    // Variables are packed as name, terminator, text, terminator. "auto-boot?" set to "false"
    // takes 11 + 6 = 17 bytes, and the next name starts right behind it.
    size_t used = 0;
    for (uint64_t m = 0; m < value->map.count; m++) {
        const char *name = value->map.entries[m].key;
        const value_t *v = &value->map.entries[m].value;
        const char *text = config_value_string(v);
        if (!text && v->kind == VK_BOOL)
            text = v->b ? "true" : "false";
        if (!text)
            return config_error(result, "nvram.%s: expected a string (or true / false)", name);
        size_t name_len = std::strlen(name) + 1, text_len = std::strlen(text) + 1;
        // Checked before copying, terminators included; a total that fills the buffer exactly is
        // accepted.
        if (used + name_len + text_len > CONFIG_NVRAM_BYTES)
            return config_error(result, "nvram: the variables take more than %zu bytes",
                                (size_t)CONFIG_NVRAM_BYTES);
        std::memcpy(config->nvram + used, name, name_len);
        std::memcpy(config->nvram + used + name_len, text, text_len);
        used += name_len + text_len;
    }
    int count = (int)value->map.count;
    const char *bad = nullptr;
    // The model's check gets the packed pairs and their count, so it runs after the copy.
    // nvram_count is set only once it reports no error, although the bytes are already in the
    // record by then.
    const char *error = model->nvram_check(count, config->nvram, &bad);
    if (error)
        return config_error(result, "nvram.%s: %s", bad ? bad : "", error);
    config->nvram_count = count;
    return true;
}
