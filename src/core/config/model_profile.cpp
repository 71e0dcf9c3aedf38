/*
 * Turns one machine model row into a tree of values that describes what the model can be
 * configured with, and which configuration it starts from. The open card slots are gathered once
 * into an array, and the slot, card and monitor sections all read that array, so they agree on
 * keys and order. Sections are put together from nested list and map builders, where a failure in
 * an inner value spreads to the value that holds it. The ids written into the default
 * configuration follow the same spelling as the ids offered in the other sections, and the two
 * must change together.
 */
#include "core/config/model_profile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/config/card_registry.h"
#include "core/config/config_work.h"
#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/config/monitor_table.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/prom.h"
#include "core/storage/disk_model.h"

namespace {

// A null never matches, not even another null, so optional names can be compared without a check
// first.
bool same(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// A list being built; a failed append or an error item makes the whole list
// the builder's out-of-memory error.
struct list_t {
    value_t *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool failed = false;

    void add(value_t v)
    {
        // The list takes over each value passed in. Once it has failed, later values are freed
        // here, because the caller has kept no handle to them.
        if (failed || v.kind == VK_ERROR) {
            failed = true;
            value_free(&v);
            return;
        }
        failed = !value_list_append(&items, &count, &capacity, v);
    }
    value_t finish()
    {
        // The items move into the value before the failure test, so freeing that value also
        // releases what had been gathered. Clearing the fields stops this builder from pointing at
        // storage it no longer owns.
        value_t list = val_list(items, count);
        items = nullptr;
        count = capacity = 0;
        if (!failed)
            return list;
        value_free(&list);
        return val_error("map builder: out of memory");
    }
};

// A map being built; an error value put into it fails the whole map.
struct map_t {
    // The builder is allocated as soon as a map_t is declared and there is no destructor, so every
    // map that is begun has to reach finish().
    value_map_builder_t *b = value_map_builder_new();

    void put(const char *key, value_t v)
    {
        // Only the failed flag outlives the error value; its message is freed with it and does not
        // travel outward.
        if (v.kind == VK_ERROR) {
            value_free(&v);
            if (b)
                b->failed = 1;
            return;
        }
        value_map_builder_put(b, key, v);
    }
    void str(const char *key, const char *text) { put(key, val_str(text)); }
    value_t finish()
    {
        value_t v = value_map_builder_finish(b);
        b = nullptr;
        return v;
    }
};

value_t id_label(const char *id, const char *label)
{
    map_t m;
    m.str("id", id);
    m.str("label", label);
    return m.finish();
}

// ---- Sections of the profile ----

void ram_label(uint32_t kb, char *buf, size_t size)
{
    // Whole megabytes print without a fraction, other sizes with one rounded decimal. The 512 is
    // half of 1024 and rounds to the nearest tenth: 1200 KB gives (12000 + 512) / 1024 = 12, shown
    // as "1.2 MB", where plain division would give 11.
    if (kb < 1024)
        std::snprintf(buf, size, "%u KB", kb);
    else if (kb % 1024 == 0)
        std::snprintf(buf, size, "%u MB", kb / 1024);
    else {
        uint32_t tenths = (kb * 10 + 512) / 1024;
        std::snprintf(buf, size, "%u.%u MB", tenths / 10, tenths % 10);
    }
}

// Memory comes first as an option made up here, then the options of the model row follow in the
// order model_options_list returns them. Both have the same shape, so a reader needs no special
// case for memory.
value_t options_profile(const machine_model_t *model)
{
    list_t options;
    {
        map_t memory;
        memory.str("id", "memory");
        memory.str("label", "Memory");
        memory.str("kind", "choice");
        list_t values;
        // The choices are in KB and end at a zero. The id is the bare KB number, the form that
        // default_config_of also writes for "memory".
        for (const uint32_t *r = model->ram_choices; r && *r; r++) {
            char id[16], label[32];
            std::snprintf(id, sizeof id, "%u", *r);
            ram_label(*r, label, sizeof label);
            values.add(id_label(id, label));
        }
        memory.put("values", values.finish());
        char def[16];
        // default_ram is divided by 1024 to reach the KB unit of the choices: 4194304 becomes
        // "4096", which can then match the id of a choice.
        std::snprintf(def, sizeof def, "%u", model->default_ram / 1024);
        memory.str("default", def);
        options.add(memory.finish());
    }
    const model_option_t *list[CONFIG_OPTIONS];
    int count = model_options_list(model, list);
    for (int i = 0; i < count; i++) {
        const model_option_t *o = list[i];
        map_t entry;
        entry.str("id", o->name);
        entry.str("label", o->label);
        if (o->detail)
            entry.str("detail", o->detail);
        entry.str("kind", "choice");
        list_t values;
        for (const model_option_value_t *v = o->values; v && v->id; v++) {
            map_t value;
            value.str("id", v->id);
            value.str("label", v->label ? v->label : "");
            if (v->detail && *v->detail)
                value.str("detail", v->detail);
            values.add(value.finish());
        }
        entry.put("values", values.finish());
        entry.str("default", o->default_value);
        // An option without a rule gets no "requires" key at all, rather than an empty map.
        if (o->rule.value) {
            map_t rule;
            rule.str("value", o->rule.value);
            rule.str("option", o->rule.option);
            rule.str("not", o->rule.forbidden);
            entry.put("requires", rule.finish());
        }
        options.add(entry.finish());
    }
    return options.finish();
}

const char *floppy_kind_label(uint32_t kind)
{
    switch (kind) {
    case MODEL_FLOPPY_400K:
        return "400K drive";
    case MODEL_FLOPPY_800K:
        return "800K drive";
    case MODEL_FLOPPY_HD:
        return "SuperDrive (1.4 MB)";
    // An unknown kind yields an empty text, not null, so the label stays a valid string.
    default:
        return "";
    }
}

// A drive's id comes from its position in the table, so the first row is "fd0" and the second
// "fd1". default_config_of uses these same ids as keys, which ties the order of the rows to the
// meaning of a configuration.
value_t floppies_profile(const machine_model_t *model)
{
    list_t floppies;
    int index = 0;
    for (const model_floppy_t *f = model->floppies; f && f->label; f++, index++) {
        map_t entry;
        char id[16];  // room for any int, though a row has a handful of drives
        std::snprintf(id, sizeof id, "fd%d", index);
        entry.str("id", id);
        entry.str("label", f->label);
        list_t types;
        // "None" is offered ahead of the real drive kind, and only where the drive may be left
        // out. The default needs both flags: defaults_to_none has no effect on a drive that
        // doesn't accept none.
        if (f->accepts_none)
            types.add(id_label("none", "None"));
        types.add(id_label(machine_floppy_kind_name(f->kind), floppy_kind_label(f->kind)));
        entry.put("types", types.finish());
        entry.str("default", f->accepts_none && f->defaults_to_none
                                 ? "none"
                                 : machine_floppy_kind_name(f->kind));
        floppies.add(entry.finish());
    }
    return floppies.finish();
}

value_t blank_disk(const char *label, const char *kind, uint64_t size, const char *name,
                   const char *ext)
{
    map_t m;
    m.str("label", label);
    m.str("kind", kind);
    m.put("size", val_uint(8, size));
    m.str("name", name);
    m.str("ext", ext);
    return m.finish();
}

value_t blank_disks(const model_bus_t *bus)
{
    list_t disks;
    // Bit 0 of accepts stands for hard disks. A bus without it still gets a list, just an empty
    // one.
    if (!(bus->accepts & 1))
        return disks.finish();
    // This bus kind has two fixed sizes and skips the disk model table. Sizes are the block counts
    // times 512 bytes: 9728 * 512 = 4980736 and 19448 * 512 = 9957376.
    if (bus->kind == MODEL_BUS_PROFILE) {
        disks.add(blank_disk("5 MB ProFile (9728 blocks)", "profile", 4980736, "blank_profile_5MB",
                             ".image"));
        disks.add(blank_disk("10 MB Widget (19448 blocks)", "profile", 9957376,
                             "blank_profile_10MB", ".image"));
        return disks.finish();
    }
    size_t n = disk_model_count();
    for (size_t i = 0; i < n; i++) {
        const scsi_disk_model_t *d = disk_model_at(i);
        bool skip = false;
        // Of the models that share a name only the largest is offered, and of equally large ones
        // the first in the table. With sizes 20, 40 and 40 under one name, the first loses to a
        // larger entry, the third to an earlier equal, and the second stays.
        for (size_t k = 0; k < n && !skip; k++) {
            const scsi_disk_model_t *o = disk_model_at(k);
            if (k != i && same(o->name, d->name))
                skip = o->size > d->size || (k < i && o->size == d->size);
        }
        if (skip)
            continue;
        // Adding half of 1048576 rounds to the nearest megabyte: 30000000 bytes is about 28.6 and
        // becomes 29. The label and the file name both use this number, while the disk itself
        // keeps its exact byte size.
        unsigned mb = (unsigned)((d->size + 524288) / 1048576);
        char label[48], name[32];
        std::snprintf(label, sizeof label, "%u MB (%s)", mb, d->name);
        std::snprintf(name, sizeof name, "blank_%uMB", mb);
        disks.add(blank_disk(label, "hd", d->size, name, ".dmg"));
    }
    return disks.finish();
}

value_t slots_profile(const model_card_slot_t *slots, int count)
{
    list_t list;
    for (int i = 0; i < count; i++) {
        const model_card_slot_t *s = &slots[i];
        map_t entry;
        entry.str("id", s->key);
        entry.str("label", s->label ? s->label : s->key);
        if (s->detail[0])
            entry.str("detail", s->detail);
        entry.str("bus", s->bus == CONFIG_BUS_PCI ? "pci" : "nubus");
        entry.str("kind", "socket");
        list_t excludes;
        char key[16];
        // Exclusion is stored on one slot but reported on both. This adds the slot that the row
        // itself names; the loop below adds the slots whose rows name this one. If slot 9 excludes
        // slot 10, slot 10 lists slot 9 as well.
        if (s->excluded_slot) {
            config_slot_key(CONFIG_BUS_NUBUS, (uint32_t)s->excluded_slot, key, sizeof key);
            excludes.add(val_str(key));
        }
        for (int k = 0; s->bus == CONFIG_BUS_NUBUS && k < count; k++)
            if (k != i && slots[k].bus == CONFIG_BUS_NUBUS &&
                slots[k].excluded_slot == (int32_t)s->slot)
                excludes.add(val_str(slots[k].key));
        entry.put("excludes", excludes.finish());
        // A fill order of zero counts as unset. The fallback is 100 plus the index, so unset rows
        // keep their table order among themselves: indexes 2 and 3 become 102 and 103.
        entry.put("fill_order", val_int(s->fill_order ? s->fill_order : 100 + i));
        list.add(entry.finish());
    }
    return list.finish();
}

// "%ux%ux%d" mode entries of one monitor over its depths.
void add_modes(list_t *modes, const char *monitor, uint32_t width, uint32_t height, int depth)
{
    // The id joins width, height and depth, such as "640x480x8"; it leaves out the monitor, so it
    // is unique only within one monitor's list.
    char id[40], label[96];
    std::snprintf(id, sizeof id, "%ux%ux%d", width, height, depth);
    mode_label(monitor_lookup(monitor), width, height, depth, label, sizeof label);
    modes->add(id_label(id, label));
}

// The result has one key per id, in the order of ids. All rows of the table with that monitor feed
// the same list, so a monitor with two resolutions of three depths each gets six entries, row by
// row.
value_t monitor_modes(const monitor_info_t *table, const char *const *ids, int count)
{
    map_t modes;
    for (int i = 0; i < count; i++) {
        list_t list;
        for (const monitor_info_t *row = table; row && row->id; row++)
            if (same(row->monitor, ids[i]))
                for (const uint32_t *d = row->depths; d && *d; d++)
                    add_modes(&list, ids[i], row->width, row->height, (int)*d);
        modes.put(ids[i], list.finish());
    }
    return modes.finish();
}

value_t string_list(const char *const *names, int count)
{
    list_t list;
    for (int i = 0; i < count; i++)
        list.add(val_str(names[i]));
    return list.finish();
}

// The address is reused unchanged, so this holds only for entries of the PCI registry, and only
// while info stays at the very start of pci_card_desc_t.
const pci_card_desc_t *as_pci(const card_info_t *info)
{
    return reinterpret_cast<const pci_card_desc_t *>(info);
}

// The map takes over fits, so the caller must not use or free that value afterwards.
value_t pci_card_profile(const pci_card_desc_t *card, value_t fits)
{
    map_t m;
    const monitor_info_t *table = pci_card_monitors(card);
    m.str("id", card->info.id);
    m.str("label", card->info.label);
    // A class name given by the card wins; otherwise having a monitor table makes it a display
    // card.
    m.str("class", card->class_name ? card->class_name : table ? "display" : "other");
    m.put("fits", fits);
    m.put("scsi_bus", val_bool(card->scsi_attach != nullptr));
    if (card->needs_rom) {
        map_t rom;
        rom.str("kind", "prom");
        rom.put("substitute", val_bool(0));
        m.put("rom", rom.finish());
    } else {
        m.put("rom", val_none());
    }
    // A card with a base_id looks for its ROM under that id instead of its own.
    const char *kind = card->base_id ? card->base_id : card->info.id;
    if (card->needs_rom && !prom_available_for(kind, nullptr)) {
        m.str("status", "unavailable");
        m.str("reason", "Needs the card's expansion ROM (.prom)");
    } else {
        m.str("status", "ok");
    }
    const char *ids[MODEL_MONITOR_NAMES];
    m.put("monitors", string_list(ids, monitor_table_ids(table, ids)));
    m.put("modes", map_t().finish());
    list_t options;
    for (const card_option_t *o = card->options; o && o->name; o++) {
        map_t opt;
        opt.str("id", o->name);
        opt.str("label", o->label ? o->label : o->name);
        opt.str("kind", "choice");
        list_t values;
        // Labels run parallel to values, so both are read with the same v. A value the filter
        // rejects is skipped without shifting the labels of those after it.
        for (size_t v = 0; o->values && o->values[v]; v++) {
            if (o->filter && !o->filter(o->values[v]))
                continue;
            const char *label =
                o->value_labels && o->value_labels[v] ? o->value_labels[v] : o->values[v];
            values.add(id_label(o->values[v], label));
        }
        opt.put("values", values.finish());
        opt.str("default", o->default_value);
        options.add(opt.finish());
    }
    m.put("options", options.finish());
    return m.finish();
}

// Lists the cards that fit at least one open slot, NuBus first and then PCI. Each entry carries
// the keys of its slots, taken from the shared slot array, so they equal the ids in the "slots"
// section.
value_t cards_profile(const model_card_slot_t *slots, int count)
{
    list_t cards;
    for (card_registry_t e = nubus_card_catalog(); e && *e; e++) {
        const nubus_card_desc_t *card = nubus_card_lookup((*e)->id);
        int fit_count = 0;
        // The test on card sits in the loop condition: an id that the lookup doesn't know leaves
        // the count at zero and is dropped below.
        for (int i = 0; card && i < count; i++)
            fit_count +=
                slots[i].bus == CONFIG_BUS_NUBUS && nubus_card_is_display(slots[i].nubus_row, card);
        if (fit_count == 0)
            continue;
        // Each card profile consumes its fits value, and one card can produce two profiles, so the
        // list is built afresh on every call.
        auto fits = [&]() {
            list_t list;
            for (int i = 0; i < count; i++)
                if (slots[i].bus == CONFIG_BUS_NUBUS &&
                    nubus_card_is_display(slots[i].nubus_row, card))
                    list.add(val_str(slots[i].key));
            return list.finish();
        };
        // A card with a substitute ROM can appear twice. With its real ROM at hand both the plain
        // entry and the "_generic" one are listed; without it only the generic one is, so the card
        // remains selectable.
        if (card->needs_rom && card->has_substitute) {
            char id[72], label[160];
            if (vrom_available_for(card->info.id, nullptr)) {
                std::snprintf(label, sizeof label, "%s (real video ROM)", card->info.label);
                cards.add(nubus_card_profile(card, card->info.id, label, nullptr, fits()));
            }
            // default_config_of appends the same "_generic" suffix when a card uses its
            // substitute, and the two have to stay alike for a default card to be found in this
            // list.
            std::snprintf(id, sizeof id, "%s_generic", card->info.id);
            std::snprintf(label, sizeof label, "%s (generic video ROM)", card->info.label);
            cards.add(nubus_card_profile(card, id, label, card->info.id, fits()));
        } else {
            cards.add(nubus_card_profile(card, card->info.id, card->info.label, nullptr, fits()));
        }
    }
    for (card_registry_t e = pci_card_registry(); e && *e; e++) {
        const pci_card_desc_t *card = as_pci(*e);
        // Cards derived from a base card are left out, as are those whose own check says they are
        // not available. A card without such a check counts as available.
        if (card->base_id || (card->available && !card->available()))
            continue;
        list_t fits;
        for (int i = 0; i < count; i++)
            if (slots[i].bus == CONFIG_BUS_PCI && pci_card_fits_slot(slots[i].pci_row, card))
                fits.add(val_str(slots[i].key));
        // Nothing was appended in this case, so the unfinished list holds no storage to release.
        if (fits.count == 0)
            continue;
        cards.add(pci_card_profile(card, fits.finish()));
    }
    return cards.finish();
}

value_t displays_profile(const machine_model_t *model)
{
    map_t displays;
    const model_video_t *video = model->video;
    // The "builtin" key is present either way, with a none value for a model without built-in
    // video.
    if (!video) {
        displays.put("builtin", val_none());
    } else {
        map_t entry;
        entry.str("id", "builtin");
        entry.str("label", "Built-in video");
        if (video->description)
            entry.str("detail", video->description);
        const char *names[MODEL_MONITOR_NAMES];
        int count = builtin_monitor_names(model, names);
        entry.put("monitors", string_list(names, count));
        const char *def = builtin_default_monitor(model);
        entry.str("default_monitor", def ? def : "");
        map_t modes;
        for (const model_video_mode_t *m = video->startup_modes; m && m->monitor; m++) {
            list_t list;
            // The depths sit in an array of fixed length, and a zero ends them early when fewer
            // are in use.
            for (const auto &pair : m->depths) {
                if (!pair.depth)
                    break;
                add_modes(&list, m->monitor, m->width, m->height, pair.depth);
            }
            modes.put(m->monitor, list.finish());
        }
        entry.put("modes", modes.finish());
        entry.put("options", list_t().finish());
        displays.put("builtin", entry.finish());
    }
    displays.put("max_connected", val_int(1));
    return displays.finish();
}

bool id_in(const char *id, const char *const *ids, int count)
{
    for (int i = 0; i < count; i++)
        if (same(ids[i], id))
            return true;
    return false;
}

// Works in two steps: gather the distinct monitor ids, then walk the monitor table and emit the
// records whose id was gathered. The output therefore follows the order of the monitor table, and
// an id without a record there drops out.
value_t monitors_profile(const machine_model_t *model, const model_card_slot_t *slots, int count)
{
    // The monitor ids the model can show: the built-in video's, and those of
    // the cards its slots take.
    constexpr int MAX_IDS = 256;
    const char *ids[MAX_IDS];
    int n = builtin_monitor_names(model, ids);
    // Adds the monitors of one card, skipping ids already present, so a monitor shared by several
    // cards takes up one place. The bound on n guards the array.
    auto add_table = [&](const monitor_info_t *table) {
        const char *table_ids[MODEL_MONITOR_NAMES];
        int k = monitor_table_ids(table, table_ids);
        for (int i = 0; i < k && n < MAX_IDS; i++)
            if (!id_in(table_ids[i], ids, n))
                ids[n++] = table_ids[i];
    };
    bool nubus = false, pci = false;
    // A card registry is searched only when the model has an open slot on that bus.
    for (int i = 0; i < count; i++)
        (slots[i].bus == CONFIG_BUS_PCI ? pci : nubus) = true;
    if (nubus)
        for (card_registry_t e = nubus_card_catalog(); e && *e; e++) {
            const nubus_card_desc_t *card = nubus_card_lookup((*e)->id);
            if (card && card->kind == NUBUS_CARD_DISPLAY)
                add_table(card->modes);
        }
    if (pci)
        for (card_registry_t e = pci_card_registry(); e && *e; e++)
            if (as_pci(*e)->pluggable)
                add_table(pci_card_monitors(as_pci(*e)));
    list_t list;
    for (const monitor_record_t *m = monitor_table(); m && m->id; m++) {
        if (!id_in(m->id, ids, n))
            continue;
        map_t entry;
        entry.str("id", m->id);
        entry.str("label", m->label);
        entry.put("width", val_int(m->width));
        entry.put("height", val_int(m->height));
        list.add(entry.finish());
    }
    return list.finish();
}

// Writes the defaults in the form of a configuration document. Optional details such as a drive
// model, a display mode or a partition are left out when unset, whereas the main sections appear
// even when they are empty.
value_t default_config_of(const machine_model_t *model, const config_work_t *work)
{
    map_t doc;
    doc.str("model", model->id);

    map_t options;
    char text[16];
    std::snprintf(text, sizeof text, "%u", work->ram_kb);
    options.str("memory", text);
    for (uint32_t i = 0; i < work->option_count; i++)
        options.str(work->options[i].name, work->options[i].value);
    doc.put("options", options.finish());

    map_t floppies;
    // At most two drives are written, and a model with one drive gets no "fd1" key.
    if (work->floppy_count >= 1)
        floppies.str("fd0", work->floppies[0]);
    if (work->floppy_count >= 2)
        floppies.str("fd1", work->floppies[1]);
    doc.put("floppies", floppies.finish());

    list_t storage;
    for (uint32_t i = 0; i < work->storage_count; i++) {
        const drive_config_t *e = &work->storage[i];
        map_t entry;
        entry.str("bus", e->bus);
        entry.put("unit", val_int(e->unit));
        entry.str("type", e->type == CONFIG_DRIVE_CD ? "cd" : "hd");
        if (e->model[0])
            entry.str("model", e->model);
        storage.add(entry.finish());
    }
    doc.put("storage", storage.finish());

    // A startup device needs a bus name as well as a clear none flag; if either is lacking the
    // entry is a none value. The partition appears only when it is above zero.
    if (!work->startup.none && work->startup.bus[0]) {
        map_t startup;
        startup.str("bus", work->startup.bus);
        startup.put("unit", val_int(work->startup.unit));
        if (work->startup.partition > 0)
            startup.put("partition", val_int(work->startup.partition));
        doc.put("startup", startup.finish());
    } else {
        doc.put("startup", val_none());
    }

    list_t cards;
    for (uint32_t i = 0; i < work->card_count; i++) {
        const config_card_t *c = &work->cards[i];
        map_t entry;
        char key[16], id[64];
        config_slot_key(c->bus, c->slot, key, sizeof key);
        // Both formats take exactly one string, so the choice changes just the suffix: "abc"
        // becomes "abc_generic" for a substitute ROM.
        std::snprintf(id, sizeof id, c->substitute ? "%s_generic" : "%s", c->card);
        entry.str("slot", key);
        entry.str("card", id);
        map_t opts;
        for (uint32_t k = 0; k < c->option_count; k++)
            opts.str(c->options[k].name, c->options[k].value);
        entry.put("options", opts.finish());
        cards.add(entry.finish());
    }
    doc.put("cards", cards.finish());

    map_t displays;
    for (uint32_t i = 0; i < work->display_count; i++) {
        const config_display_t *d = &work->displays[i];
        map_t entry;
        entry.str("monitor", d->monitor);
        if (d->mode[0])
            entry.str("mode", d->mode);
        displays.put(d->key, entry.finish());
    }
    doc.put("displays", displays.finish());
    return doc.finish();
}

}  // namespace

// Fills the caller's array, which needs room for MODEL_CARD_SLOTS entries, and returns how many
// were used. NuBus slots precede PCI slots and share the one limit. Closed and built-in slots are
// skipped before an index is taken, so the used entries have no gaps.
int model_card_slots(const machine_model_t *model, model_card_slot_t slots[MODEL_CARD_SLOTS])
{
    int n = 0;
    for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot && n < MODEL_CARD_SLOTS;
         s++) {
        if (s->kind != MODEL_NUBUS_OPEN)
            continue;
        // The entry is cleared first because each bus sets only its own fields. A NuBus entry
        // keeps a null pci_row, and a PCI entry a null nubus_row and a zero excluded_slot, so
        // readers check bus before they use a row.
        model_card_slot_t *e = &slots[n++];
        *e = {};
        e->bus = CONFIG_BUS_NUBUS;
        e->slot = s->slot;
        config_slot_key(e->bus, s->slot, e->key, sizeof e->key);
        e->label = s->label;
        // Slot numbers are shown in hexadecimal: slot 10 reads "Slot ID $A".
        std::snprintf(e->detail, sizeof e->detail, "Slot ID $%X", s->slot);
        e->fill_order = s->fill_order;
        e->excluded_slot = s->excluded_slot;
        e->default_card = s->default_card;
        e->nubus_row = s;
    }
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot && n < MODEL_CARD_SLOTS; s++) {
        if (s->kind != MODEL_PCI_OPEN)
            continue;
        model_card_slot_t *e = &slots[n++];
        *e = {};
        e->bus = CONFIG_BUS_PCI;
        e->slot = s->slot;
        config_slot_key(e->bus, s->slot, e->key, sizeof e->key);
        e->label = s->label;
        config_copy(e->detail, s->short_name);
        e->fill_order = (int32_t)s->fill_order;
        e->default_card = s->default_card;
        e->pci_row = s;
    }
    return n;
}

// Finds the monitor table of video hardware that is modelled as a built-in card. The first
// built-in slot whose card has a table wins, with NuBus searched before PCI. Null tells
// builtin_monitor_names to fall back on the model's enumerate function.
const monitor_info_t *builtin_monitor_table(const machine_model_t *model)
{
    if (!model->video || !model->video->card_style)
        return nullptr;
    for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++) {
        if (s->kind != MODEL_NUBUS_BUILTIN)
            continue;
        const monitor_info_t *table =
            nubus_card_mode_table(nubus_card_lookup(s->builtin_card), false);
        if (table)
            return table;
    }
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++) {
        if (s->kind != MODEL_PCI_BUILTIN)
            continue;
        const monitor_info_t *table = pci_card_monitors(pci_card_find(s->builtin_card));
        if (table)
            return table;
    }
    return nullptr;
}

// Several rows may describe the same monitor, so repeats are dropped and the first appearance sets
// the order: rows A, A, B give A, B and a count of 2. A null table gives 0. The array receives
// pointers into the table, not copies.
int monitor_table_ids(const monitor_info_t *table, const char *ids[MODEL_MONITOR_NAMES])
{
    int n = 0;
    for (const monitor_info_t *row = table; row && row->id && n < MODEL_MONITOR_NAMES; row++)
        if (row->monitor && !id_in(row->monitor, ids, n))
            ids[n++] = row->monitor;
    return n;
}

int builtin_monitor_names(const machine_model_t *model, const char *names[MODEL_MONITOR_NAMES])
{
    if (!model->video)
        return 0;
    if (const monitor_info_t *table = builtin_monitor_table(model))
        return monitor_table_ids(table, names);
    int n = 0;
    if (!model->video->enumerate)
        return 0;
    const char *name = nullptr;
    uint8_t sense = 0;
    // i counts the calls and n the names kept, so a skipped "none" or null name doesn't end the
    // walk. It stops when enumerate returns false or the array is full.
    for (int i = 0; n < MODEL_MONITOR_NAMES && model->video->enumerate(i, &name, &sense); i++)
        if (name && !same(name, "none"))
            names[n++] = name;
    return n;
}

const char *builtin_default_monitor(const machine_model_t *model)
{
    const char *names[MODEL_MONITOR_NAMES];
    int n = builtin_monitor_names(model, names);
    if (n == 0)
        return nullptr;
    const char *def = model->video->default_monitor;
    // The declared default counts only if the video can really show it; otherwise the first name
    // stands in. A null default fails the lookup and takes the same path.
    return id_in(def, names, n) ? def : names[0];
}

value_t storage_bus_profile(const machine_model_t *model, const model_bus_t *bus, bool card_bus)
{
    map_t m;
    m.str("id", bus->id);
    // A card bus is looked up under "pci_<slot>", so its own id also names the slot it depends on.
    if (card_bus)
        m.str("card_slot", bus->id);
    m.str("label", bus->label);
    if (bus->detail)
        m.str("detail", bus->detail);
    // The number of positions to examine depends on the bus: two for ATA, one for ProFile, and
    // eight or sixteen for SCSI by its width.
    int units = 8;
    switch (bus->kind) {
    case MODEL_BUS_ATA:
        m.str("kind", "ata");
        units = 2;
        break;
    case MODEL_BUS_PROFILE:
        m.str("kind", "profile");
        units = 1;
        break;
    default:
        m.str("kind", "scsi");
        m.str("width", bus->wide ? "wide" : "narrow");
        units = bus->wide ? 16 : 8;
        break;
    }
    list_t offered, reserved;
    for (int u = 0; u < units; u++) {
        // Both masks hold one bit per unit, and a reserved bit wins over an offered one. With
        // reserved 0x80 and units 0xFF, unit 7 is reported as reserved and units 0 to 6 are
        // offered. A unit in neither mask is not mentioned.
        if (bus->reserved >> u & 1) {
            reserved.add(val_int(u));
            continue;
        }
        if (!(bus->units >> u & 1))
            continue;
        char label[96], short_label[96];
        model_bus_position_text(model, bus->id, (uint32_t)u, label, sizeof label);
        if (bus->kind == MODEL_BUS_ATA)
            std::snprintf(short_label, sizeof short_label, "%s", u == 0 ? "Master" : "Slave");
        else if (bus->kind == MODEL_BUS_PROFILE)
            std::snprintf(short_label, sizeof short_label, "%s", label);
        else
            std::snprintf(short_label, sizeof short_label, "ID %d", u);
        map_t unit;
        unit.put("unit", val_int(u));
        unit.str("label", label);
        unit.str("short", short_label);
        offered.add(unit.finish());
    }
    m.put("units", offered.finish());
    m.put("reserved", reserved.finish());
    list_t shares;
    // At most one bus can be named, yet the value is a list, empty when nothing is shared.
    if (bus->shares_units_with)
        shares.add(val_str(bus->shares_units_with));
    m.put("shares_units_with", shares.finish());
    m.put("external_connector", val_bool(bus->external_connector));
    list_t bays;
    for (const model_bus_position_t *p = bus->bays; p && p->label; p++) {
        map_t bay;
        bay.put("unit", val_int(p->unit));
        bay.str("label", p->label);
        bays.add(bay.finish());
    }
    m.put("bays", bays.finish());
    list_t accepts;
    // Bit 0 admits hard disks and bit 1 CD-ROM drives, so a value of 3 lists both.
    if (bus->accepts & 1)
        accepts.add(id_label("hd", "Hard disk"));
    if (bus->accepts & 2)
        accepts.add(id_label("cd", "CD-ROM drive"));
    m.put("accepts", accepts.finish());
    m.put("startup", val_bool(bus->startup));
    m.put("blank_disks", blank_disks(bus));
    return m.finish();
}

// A non-null base_id makes this the generic variant of the card: it selects the generic mode
// table, records which card it varies, and drops the ROM requirement. Like its PCI counterpart, it
// takes over fits.
value_t nubus_card_profile(const nubus_card_desc_t *card, const char *id, const char *label,
                           const char *base_id, value_t fits)
{
    bool generic = base_id != nullptr;
    const monitor_info_t *table = nubus_card_mode_table(card, generic);
    map_t m;
    m.str("id", id);
    m.str("label", label);
    m.str("class", table ? "display" : "other");
    m.put("fits", fits);
    if (generic)
        m.str("variant_of", base_id);
    if (!generic && card->needs_rom) {
        map_t rom;
        rom.str("kind", "vrom");
        rom.put("substitute", val_bool(card->has_substitute));
        m.put("rom", rom.finish());
    } else {
        m.put("rom", val_none());
    }
    if (generic || !card->needs_rom || vrom_available_for(card->info.id, nullptr)) {
        m.str("status", "ok");
    } else if (card->has_substitute) {
        m.str("status", "substitute");
        m.str("reason",
              "Using the emulator's substitute ROM — upload the card's ROM to use Apple's.");
    } else {
        m.str("status", "unavailable");
        m.str("reason", "Needs the card's declaration ROM (.vrom)");
    }
    const char *ids[MODEL_MONITOR_NAMES];
    int count = monitor_table_ids(table, ids);
    m.put("monitors", string_list(ids, count));
    m.put("modes", monitor_modes(table, ids, count));
    m.put("options", list_t().finish());
    return m.finish();
}

value_t model_default_config(const machine_model_t *model)
{
    // The working configuration lives on the heap, and a failed allocation comes back as null and
    // becomes an error value instead of an exception. The pointer keeps it alive until the
    // returned value has been built.
    std::unique_ptr<config_work_t> work(new (std::nothrow) config_work_t());
    if (!work)
        return val_error("catalog.default_config: out of memory");
    config_work_defaults(model, work.get());
    return default_config_of(model, work.get());
}

// Adds its sections to a builder that the caller owns and finishes. The model must not be null,
// since its tables are read without a check.
void model_profile_build(const machine_model_t *model, value_map_builder_t *profile)
{
    model_card_slot_t slots[MODEL_CARD_SLOTS];
    int count = model_card_slots(model, slots);
    value_map_builder_put(profile, "options", options_profile(model));
    value_map_builder_put(profile, "floppies", floppies_profile(model));
    list_t storage;
    // The model's own buses come first, followed by those of PCI cards. A card bus is included
    // only if its slot is open, numbered 15 or below, and model_bus_find knows its id; slot 3 is
    // looked up as "pci_3".
    for (const model_bus_t *b = model->buses; b && b->id; b++)
        storage.add(storage_bus_profile(model, b, false));
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++) {
        if (s->kind != MODEL_PCI_OPEN || s->slot > 15)
            continue;
        char id[16];
        std::snprintf(id, sizeof id, "pci_%u", s->slot);
        if (const model_bus_t *bus = model_bus_find(model, id))
            storage.add(storage_bus_profile(model, bus, true));
    }
    value_map_builder_put(profile, "storage", storage.finish());
    value_map_builder_put(profile, "slots", slots_profile(slots, count));
    value_map_builder_put(profile, "cards", cards_profile(slots, count));
    value_map_builder_put(profile, "displays", displays_profile(model));
    value_map_builder_put(profile, "monitors", monitors_profile(model, slots, count));
    value_map_builder_put(profile, "defaults", model_default_config(model));
}
