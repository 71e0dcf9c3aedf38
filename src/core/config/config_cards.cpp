#include "core/config/config_cards.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/config/boot_slots.h"
#include "core/config/card_registry.h"
#include "core/config/machine_boot_request.h"
#include "core/config/machine_model.h"
#include "core/config/model_profile.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"
#include "core/peripherals/pci/pci_card.h"

namespace {

constexpr const char GENERIC_SUFFIX[] = "_generic";
constexpr size_t GENERIC_LEN = sizeof GENERIC_SUFFIX - 1;

bool same(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// Appends formatted text to a fixed buffer; remembers an overflow.
struct text_out_t {
    char *buf;
    size_t size;
    size_t len;
    bool overflow;
};

__attribute__((format(printf, 2, 3))) void out_printf(text_out_t *out, const char *fmt, ...)
{
    if (out->overflow)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out->buf + out->len, out->size - out->len, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= out->size - out->len) {
        out->overflow = true;
        out->buf[out->len] = '\0';
        return;
    }
    out->len += (size_t)n;
}

// "WxHxD": three decimal numbers joined by x, nothing else.
bool parse_geometry(const char *text, unsigned *w, unsigned *h, int *d)
{
    int used = -1;
    if (std::sscanf(text, "%ux%ux%d%n", w, h, d, &used) != 3 || used < 0 || text[used])
        return false;
    return true;
}

bool depth_listed(const uint32_t *depths, int depth)
{
    for (const uint32_t *p = depths; p && *p; p++)
        if ((int)*p == depth)
            return true;
    return false;
}

const char *card_label(uint8_t bus, const char *id)
{
    const card_info_t *info = bus == CONFIG_BUS_NUBUS ? card_registry_find(nubus_card_catalog(), id)
                                                      : card_registry_find(pci_card_registry(), id);
    return info && info->label ? info->label : id;
}

const char *slot_label(const model_card_slot_t *slot)
{
    return slot->label ? slot->label : slot->key;
}

// A working card that shows a picture: NuBus with a monitor table; PCI of
// class display, or with a monitor table when it names no class.
bool is_display_card(const config_card_t *card)
{
    if (card->bus == CONFIG_BUS_NUBUS)
        return config_card_monitors(card->bus, card->card, card->substitute) != nullptr;
    const pci_card_desc_t *entry = pci_card_find(card->card);
    if (!entry)
        return false;
    return entry->class_name ? same(entry->class_name, "display")
                             : pci_card_monitors(entry) != nullptr;
}

const config_card_t *find_card_by_key(const config_work_t *work, const char *key)
{
    const config_card_t *found = nullptr;
    char k[16];
    for (uint32_t i = 0; i < work->card_count; i++) {
        config_slot_key(work->cards[i].bus, work->cards[i].slot, k, sizeof k);
        if (same(k, key))
            found = &work->cards[i];
    }
    return found;
}

bool in_display_list(const config_work_t *work, const char *key)
{
    for (uint32_t i = 0; i < work->display_count; i++)
        if (same(work->displays[i].key, key))
            return true;
    return false;
}

// The monitor ids a display device takes.
int device_monitors(const machine_model_t *model, const config_work_t *work, const char *key,
                    const char *ids[MODEL_MONITOR_NAMES])
{
    if (same(key, "builtin"))
        return builtin_monitor_names(model, ids);
    const config_card_t *card = find_card_by_key(work, key);
    if (!card)
        return 0;
    return monitor_table_ids(config_card_monitors(card->bus, card->card, card->substitute), ids);
}

const model_card_slot_t *find_slot(const model_card_slot_t *slots, int n, const char *key)
{
    for (int i = 0; i < n; i++)
        if (same(slots[i].key, key))
            return &slots[i];
    return nullptr;
}

// The NuBus id of a card given by id, or as id + "_generic" for a card with
// both declaration ROMs; *substitute tells whether it runs the substitute.
const nubus_card_desc_t *nubus_card_for(const char *id, uint8_t *substitute)
{
    const nubus_card_desc_t *entry = nubus_card_lookup(id);
    if (entry) {
        *substitute = entry->needs_rom && entry->has_substitute &&
                      !vrom_available_for(entry->info.id, nullptr);
        return entry;
    }
    size_t len = std::strlen(id);
    if (len <= GENERIC_LEN || len - GENERIC_LEN > 63 ||
        std::strcmp(id + len - GENERIC_LEN, GENERIC_SUFFIX) != 0)
        return nullptr;
    char base[64];
    std::snprintf(base, sizeof base, "%.*s", (int)(len - GENERIC_LEN), id);
    entry = nubus_card_lookup(base);
    if (!entry || !entry->needs_rom || !entry->has_substitute)
        return nullptr;
    *substitute = 1;
    return entry;
}

const card_option_t *pci_option_row(const pci_card_desc_t *entry, const char *name)
{
    if (entry && entry->base_id)
        if (const pci_card_desc_t *base = pci_card_find(entry->base_id))
            entry = base;
    const card_option_t *found = nullptr;
    for (const card_option_t *row = entry ? entry->options : nullptr; row && row->name; row++)
        if (same(row->name, name))
            found = row;
    return found;
}

bool value_listed(const char *const *values, const char *value)
{
    for (const char *const *v = values; v && *v; v++)
        if (same(*v, value))
            return true;
    return false;
}

bool parse_card_options(value_t *result, size_t i, const value_t *options,
                        const pci_card_desc_t *pci_entry, config_card_t *card)
{
    if (!options || options->kind == VK_NONE)
        return true;
    if (options->kind != VK_MAP)
        return config_error(result, "cards[%zu].options: expected an object", i);
    for (uint64_t m = 0; m < options->map.count; m++) {
        const char *name = options->map.entries[m].key;
        const char *value = config_value_string(&options->map.entries[m].value);
        if (!value)
            return config_error(result, "cards[%zu].options.%s: expected a value id", i, name);
        if (card->option_count == CONFIG_CARD_OPTIONS)
            return config_error(result, "cards[%zu].options: too many", i);
        const card_option_t *row = pci_entry ? pci_option_row(pci_entry, name) : nullptr;
        if (row && !value_listed(row->values, value))
            return config_error(result,
                                "cards[%zu].options.%s: \"%s\" is not one of the card's values", i,
                                name, value);
        slot_config_option_t *o = &card->options[card->option_count];
        if (std::strlen(name) >= sizeof o->name || std::strlen(value) >= sizeof o->value)
            return config_error(result, "cards[%zu].options: %s is too long", i, name);
        config_copy(o->name, name);
        config_copy(o->value, value);
        card->option_count++;
    }
    return true;
}

bool parse_card(value_t *result, const machine_model_t *model, const model_card_slot_t *slots,
                int slot_count, size_t i, const value_t *e, config_work_t *work)
{
    static const char *const members[] = {"slot", "card", "options", nullptr};
    if (e->kind != VK_MAP)
        return config_error(result, "cards[%zu]: expected an object", i);
    if (!config_check_members(result, e, members, "cards[]"))
        return false;
    const char *key = config_value_string(value_map_get(e, "slot"));
    const model_card_slot_t *slot = key ? find_slot(slots, slot_count, key) : nullptr;
    if (!slot)
        return config_error(result, "cards[%zu]: model '%s' has no slot '%s'", i, model->id,
                            key ? key : "");
    const char *id = config_value_string(value_map_get(e, "card"));
    if (!id || !*id)
        return config_error(result, "cards[%zu]: card is required", i);
    for (uint32_t k = 0; k < work->card_count; k++)
        if (work->cards[k].bus == slot->bus && work->cards[k].slot == slot->slot)
            return config_error(result, "cards[%zu]: \"%s\" is already occupied", i,
                                slot_label(slot));

    uint8_t substitute = 0;
    const card_info_t *found = nullptr;
    const pci_card_desc_t *pci_entry = nullptr;
    bool fits = false;
    if (slot->bus == CONFIG_BUS_NUBUS) {
        const nubus_card_desc_t *entry = nubus_card_for(id, &substitute);
        found = entry ? &entry->info : nullptr;
        fits = nubus_card_is_display(slot->nubus_row, entry);
    } else {
        pci_entry = pci_card_find(id);
        found = pci_entry ? &pci_entry->info : nullptr;
        fits = pci_card_fits_slot(slot->pci_row, pci_entry);
    }
    if (!found) {
        found = slot->bus == CONFIG_BUS_NUBUS ? card_registry_find(pci_card_registry(), id)
                                              : card_registry_find(nubus_card_catalog(), id);
        if (!found)
            return config_error(result, "cards[%zu]: no card '%s'", i, id);
    }
    if (!found || !fits)
        return config_error(result, "cards[%zu]: \"%s\" does not fit \"%s\"", i,
                            found->label ? found->label : id, slot_label(slot));
    const char *stored = slot->bus == CONFIG_BUS_NUBUS ? found->id : id;
    if (std::strlen(stored) >= sizeof work->cards[0].card)
        return config_error(result, "cards[%zu]: card id '%s' is too long", i, stored);
    config_card_t *card = &work->cards[work->card_count];
    *card = {};
    card->bus = slot->bus;
    card->slot = slot->slot;
    config_copy(card->card, stored);
    card->substitute = substitute;
    if (!parse_card_options(result, i, value_map_get(e, "options"), pci_entry, card))
        return false;
    work->card_count++;
    return true;
}

bool check_exclusions(value_t *result, const model_card_slot_t *slots, int slot_count,
                      const config_work_t *work)
{
    auto occupied = [&](uint32_t number) {
        for (uint32_t k = 0; k < work->card_count; k++)
            if (work->cards[k].bus == CONFIG_BUS_NUBUS && work->cards[k].slot == number)
                return true;
        return false;
    };
    for (int s = 0; s < slot_count; s++) {
        const model_card_slot_t *slot = &slots[s];
        if (slot->bus != CONFIG_BUS_NUBUS || slot->excluded_slot == 0 || !occupied(slot->slot) ||
            !occupied((uint32_t)slot->excluded_slot))
            continue;
        char excluded_key[16];
        config_slot_key(CONFIG_BUS_NUBUS, (uint32_t)slot->excluded_slot, excluded_key,
                        sizeof excluded_key);
        const model_card_slot_t *other = find_slot(slots, slot_count, excluded_key);
        return config_error(result, "cards: \"%s\" cannot be used while \"%s\" is occupied",
                            slot_label(slot), other ? slot_label(other) : excluded_key);
    }
    return true;
}

// The slot number a display key names: an open or built-in NuBus row, else a
// PCI row; 0 for none.
int display_slot(const machine_model_t *model, const char *key, bool *nubus)
{
    char k[16];
    for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++) {
        if (s->kind != MODEL_NUBUS_BUILTIN && s->kind != MODEL_NUBUS_OPEN)
            continue;
        config_slot_key(CONFIG_BUS_NUBUS, s->slot, k, sizeof k);
        if (same(k, key)) {
            *nubus = true;
            return (int)s->slot;
        }
    }
    for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++) {
        config_slot_key(CONFIG_BUS_PCI, s->slot, k, sizeof k);
        if (same(k, key)) {
            *nubus = false;
            return (int)s->slot;
        }
    }
    return 0;
}

bool apply_builtin_mode(value_t *result, const machine_model_t *model, const config_display_t *d,
                        bool connected, machine_config_t *config)
{
    const model_video_t *video = model->video;
    const model_video_mode_t *row = nullptr;
    for (const model_video_mode_t *m = video ? video->startup_modes : nullptr;
         m && m->monitor && !row; m++)
        if (same(m->monitor, d->monitor))
            row = m;
    unsigned w = 0, h = 0;
    int depth = 0;
    if (connected && row && parse_geometry(d->mode, &w, &h, &depth) && w == row->width &&
        h == row->height) {
        for (const auto &pair : row->depths) {
            if (!pair.depth)
                break;
            if (pair.depth == depth) {
                config->startup_mode_slot = video->startup_mode_slot;
                std::memcpy(config->startup_mode, row->slot_params, sizeof config->startup_mode);
                config->startup_mode[2] = pair.code;
                return true;
            }
        }
    }
    return config_error(result,
                        "displays.builtin: mode \"%s\" is not one of the built-in video's modes on "
                        "that monitor",
                        d->mode);
}

// The NuBus card a slot row holds by default: its built-in card or its
// default card.
const char *nubus_row_card(const model_nubus_slot_t *s)
{
    return s->kind == MODEL_NUBUS_BUILTIN ? s->builtin_card : s->default_card;
}

}  // namespace

const monitor_info_t *config_card_monitors(uint8_t bus, const char *card, bool substitute)
{
    if (bus == CONFIG_BUS_NUBUS)
        return nubus_card_mode_table(nubus_card_lookup(card), substitute);
    return pci_card_monitors(pci_card_find(card));
}

const monitor_info_t *monitor_mode_resolve(const monitor_info_t *table, const char *monitor,
                                           const char *mode, int *depth)
{
    if (!table || !monitor)
        return nullptr;
    unsigned w = 0, h = 0;
    int d = 0;
    bool sized = mode && *mode;
    if (sized && !parse_geometry(mode, &w, &h, &d))
        return nullptr;
    for (const monitor_info_t *row = table; row->id; row++) {
        if (!same(row->monitor, monitor))
            continue;
        if (sized && (row->width != w || row->height != h || !depth_listed(row->depths, d)))
            continue;
        if (depth)
            *depth = sized ? d : 0;
        return row;
    }
    return nullptr;
}

uint8_t builtin_monitor_sense(const machine_model_t *model, const char *monitor)
{
    if (!model->video || !monitor || same(monitor, "none"))
        return 7;
    if (const monitor_info_t *table = builtin_monitor_table(model)) {
        for (const monitor_info_t *row = table; row->id; row++)
            if (same(row->monitor, monitor))
                return row->sense & 7;
        return 7;
    }
    // The enumerator only says which monitors exist; what the video reads is
    // the sense hook's answer, as for a monitor named in the request.
    if (model->video->enumerate) {
        const char *name = nullptr;
        uint8_t listed = 7;
        for (int i = 0; model->video->enumerate(i, &name, &listed); i++) {
            if (!same(name, monitor))
                continue;
            uint8_t sense = 7;
            model_monitor_sense_fn hook = model->video->sense_lookup;
            return hook && hook(name, &sense) ? sense : 7;
        }
    }
    return 7;
}

bool config_parse_cards(value_t *result, const machine_model_t *model, const value_t *list,
                        config_work_t *work)
{
    if (list->kind != VK_LIST)
        return config_error(result, "cards: expected a list");
    work->card_count = 0;
    model_card_slot_t slots[MODEL_CARD_SLOTS];
    int slot_count = model_card_slots(model, slots);
    for (uint64_t i = 0; i < list->list.count; i++)
        if (!parse_card(result, model, slots, slot_count, (size_t)i, &list->list.items[i], work))
            return false;
    return check_exclusions(result, slots, slot_count, work);
}

void config_default_displays(const machine_model_t *model, config_work_t *work)
{
    work->display_count = 0;
    bool held = false;
    if (const char *monitor = builtin_default_monitor(model)) {
        config_display_t *d = &work->displays[work->display_count++];
        *d = {};
        config_copy(d->key, "builtin");
        config_copy(d->monitor, monitor);
        held = true;
    }
    for (uint32_t i = 0; i < work->card_count && work->display_count < CONFIG_DISPLAYS; i++) {
        const config_card_t *card = &work->cards[i];
        if (!is_display_card(card))
            continue;
        const monitor_info_t *table = config_card_monitors(card->bus, card->card, card->substitute);
        bool has_rows = table && table->id;
        config_display_t *d = &work->displays[work->display_count++];
        *d = {};
        config_slot_key(card->bus, card->slot, d->key, sizeof d->key);
        config_copy(d->monitor, !held && has_rows ? table->monitor : "none");
        held = held || has_rows;
    }
}

bool config_parse_displays(value_t *result, const machine_model_t *model, const value_t *value,
                           config_work_t *work)
{
    static const char *const members[] = {"monitor", "mode", nullptr};
    if (value->kind != VK_MAP)
        return config_error(result, "displays: expected an object");
    for (uint64_t m = 0; m < value->map.count; m++)
        if (value->map.entries[m].value.kind != VK_MAP)
            return config_error(result, "displays.%s: expected an object",
                                value->map.entries[m].key);
    bool names_monitor = false;
    for (uint64_t m = 0; m < value->map.count; m++) {
        const char *key = value->map.entries[m].key;
        if (!in_display_list(work, key))
            return config_error(result,
                                "displays: \"%s\" is not a display device of this configuration "
                                "(built-in video, or a slot holding a display card)",
                                key);
        const char *monitor =
            config_value_string(value_map_get(&value->map.entries[m].value, "monitor"));
        names_monitor = names_monitor || (monitor && !same(monitor, "none"));
    }
    for (uint32_t i = 0; i < work->display_count; i++) {
        config_display_t *d = &work->displays[i];
        const value_t *member = value_map_get(value, d->key);
        if (!member) {
            if (names_monitor)
                config_copy(d->monitor, "none");
            continue;
        }
        if (!config_check_members(result, member, members, "displays.*"))
            return false;
        if (const char *monitor = config_value_string(value_map_get(member, "monitor"))) {
            const char *ids[MODEL_MONITOR_NAMES];
            int count = device_monitors(model, work, d->key, ids);
            bool takes = same(monitor, "none");
            for (int k = 0; k < count && !takes; k++)
                takes = same(ids[k], monitor);
            if (!takes)
                return config_error(result,
                                    "displays.%s: monitor \"%s\" is not one this device takes",
                                    d->key, monitor);
            config_copy(d->monitor, monitor);
        }
        if (const char *mode = config_value_string(value_map_get(member, "mode"))) {
            if (std::strlen(mode) >= sizeof d->mode)
                return config_error(result, "displays.%s: mode \"%s\" is too long", d->key, mode);
            config_copy(d->mode, mode);
        }
    }
    return true;
}

bool slot_text_for_card(value_t *result, const config_card_t *card, const config_display_t *display,
                        char buf[CONFIG_SLOT_ENTRY])
{
    text_out_t out = {buf, CONFIG_SLOT_ENTRY, 0, false};
    buf[0] = '\0';
    out_printf(&out, "%u=%s", card->slot, card->card);
    if (card->substitute)
        out_printf(&out, ",rom=substitute");
    for (uint32_t i = 0; i < card->option_count; i++)
        out_printf(&out, ",%s=%s", card->options[i].name, card->options[i].value);
    if (display && display->mode[0]) {
        if (card->bus == CONFIG_BUS_PCI)
            return config_error(result, "displays: a PCI display card takes no startup mode yet");
        int depth = 0;
        const monitor_info_t *row =
            monitor_mode_resolve(config_card_monitors(card->bus, card->card, card->substitute),
                                 display->monitor, display->mode, &depth);
        if (!row)
            return config_error(result,
                                "displays.%s: mode \"%s\" is not one of %s's modes on that monitor",
                                display->key, display->mode, card_label(card->bus, card->card));
        out_printf(&out, ",mode=%s_%dbpp", row->id, depth);
    }
    if (out.overflow)
        return config_error(result, "cards: the configuration is too long");
    return true;
}

bool config_slot_text(value_t *result, const machine_model_t *model, const config_work_t *work,
                      char *buf, size_t size)
{
    model_card_slot_t slots[MODEL_CARD_SLOTS];
    int slot_count = model_card_slots(model, slots);
    text_out_t out = {buf, size, 0, false};
    buf[0] = '\0';
    for (int s = 0; s < slot_count; s++) {
        const config_card_t *card = nullptr;
        for (uint32_t i = 0; i < work->card_count; i++)
            if (work->cards[i].bus == slots[s].bus && work->cards[i].slot == slots[s].slot)
                card = &work->cards[i];
        const char *sep = out.len ? ";" : "";
        if (!card) {
            out_printf(&out, "%s%u=none", sep, slots[s].slot);
            continue;
        }
        const config_display_t *display = nullptr;
        for (uint32_t i = 0; i < work->display_count; i++)
            if (same(work->displays[i].key, slots[s].key))
                display = &work->displays[i];
        char entry[CONFIG_SLOT_ENTRY];
        if (!slot_text_for_card(result, card, display, entry))
            return false;
        out_printf(&out, "%s%s", sep, entry);
    }
    if (out.overflow)
        return config_error(result, "cards: the configuration is too long");
    return true;
}

bool config_apply_displays(value_t *result, const machine_model_t *model, const config_work_t *work,
                           machine_config_t *config)
{
    config->builtin_connected = 0;
    config->builtin_sense = 7;
    config->builtin_monitor[0] = '\0';
    int connected_count = 0;
    for (uint32_t i = 0; i < work->display_count; i++) {
        const config_display_t *d = &work->displays[i];
        bool connected = !same(d->monitor, "none");
        if (same(d->key, "builtin")) {
            config->builtin_connected = connected;
            config->builtin_sense = builtin_monitor_sense(model, d->monitor);
            if (const monitor_info_t *table = builtin_monitor_table(model)) {
                const monitor_info_t *row = table;
                while (row->id && !same(row->monitor, d->monitor))
                    row++;
                config_copy(config->builtin_monitor, row->id ? row->id : "none");
            }
            if (d->mode[0] && !apply_builtin_mode(result, model, d, connected, config))
                return false;
        } else {
            bool nubus = false;
            int number = display_slot(model, d->key, &nubus);
            slot_config_t *rec = number ? boot_slot_find(config, number) : nullptr;
            if (!rec)
                continue;
            rec->connected = connected;
            const monitor_info_t *table = config_card_monitors(
                nubus ? CONFIG_BUS_NUBUS : CONFIG_BUS_PCI, rec->card, nubus && rec->substitute);
            int depth = 0;
            slot_set_monitor(rec, connected
                                      ? monitor_mode_resolve(table, d->monitor, d->mode, &depth)
                                      : nullptr);
        }
        connected_count += connected;
    }
    if (connected_count > 1)
        return config_error(result, "displays: %d monitors connected; this build supports 1",
                            connected_count);
    return true;
}

bool config_builtin_monitor(value_t *result, const machine_model_t *model,
                            const machine_boot_request_t *request, machine_config_t *config)
{
    const model_video_t *video = model->video;
    const monitor_info_t *table = builtin_monitor_table(model);
    auto table_row = [&](const char *monitor) {
        const monitor_info_t *row = table;
        while (row && row->id && !same(row->monitor, monitor))
            row++;
        return row && row->id ? row : nullptr;
    };
    const char *def = builtin_default_monitor(model);
    if (video && def) {
        config->builtin_sense = builtin_monitor_sense(model, def);
        const monitor_info_t *row = table_row(def);
        config_copy(config->builtin_monitor, row ? row->id : "none");
    } else {
        config->builtin_sense = 7;
    }
    const char *monitor = request->monitor;
    if (!config_text_set(monitor))
        return true;
    if (!video)
        return config_error(result, "model '%s' has no configurable built-in video port",
                            model->id);
    if (table) {
        if (same(monitor, "none")) {
            config->builtin_sense = 7;
            config_copy(config->builtin_monitor, "none");
            return true;
        }
        const monitor_info_t *row = table_row(monitor);
        if (!row)
            return config_error(result, "unknown monitor id '%s' (see catalog.profile)", monitor);
        config->builtin_sense = row->sense & 7;
        config_copy(config->builtin_monitor, row->id);
        return true;
    }
    if (!video->sense_lookup)
        return config_error(result, "model '%s' has no configurable built-in video port",
                            model->id);
    uint8_t sense = 7;
    if (!video->sense_lookup(monitor, &sense))
        return config_error(result, "unknown monitor id '%s' (see catalog.profile)", monitor);
    config->builtin_sense = sense;
    return true;
}

void config_connect_default_display(const machine_model_t *model,
                                    const machine_boot_request_t *request, machine_config_t *config)
{
    if (model->video && !same(request->monitor, "none")) {
        config->builtin_connected = 1;
        return;
    }
    int chosen = 0;
    for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++) {
        if (s->kind != MODEL_NUBUS_BUILTIN && s->kind != MODEL_NUBUS_OPEN)
            continue;
        if (chosen && (int)s->slot >= chosen)
            continue;
        const slot_config_t *rec = boot_slot_find(config, (int)s->slot);
        if (rec && rec->empty)
            continue;
        const char *card = rec && rec->card[0] ? rec->card : nubus_row_card(s);
        if (config_card_monitors(CONFIG_BUS_NUBUS, card, rec && rec->substitute))
            chosen = (int)s->slot;
    }
    for (const model_pci_slot_t *s = model->pci_slots; !chosen && s && s->slot; s++) {
        if (s->kind != MODEL_PCI_OPEN)
            continue;
        const slot_config_t *rec = boot_slot_find(config, (int)s->slot);
        // An emptied slot shows nothing, whatever its default card.
        if (rec && rec->empty)
            continue;
        config_card_t card = {};
        card.bus = CONFIG_BUS_PCI;
        config_copy(card.card, rec && rec->card[0] ? rec->card : s->default_card);
        if (is_display_card(&card))
            chosen = (int)s->slot;
    }
    if (!chosen)
        return;
    slot_config_t *rec = boot_slot_find(config, chosen);
    if (!rec)
        rec = boot_slot_add(config, chosen);
    if (rec)
        rec->connected = 1;
}

bool config_apply_video_sense(value_t *result, const machine_model_t *model, int sense,
                              machine_config_t *config)
{
    slot_config_t *rec = nullptr;
    for (int i = 0; i < config->slot_count && !rec; i++)
        if (config->slots[i].connected)
            rec = &config->slots[i];
    if (rec) {
        if (model->pci_slots && model->pci_slots[0].slot)
            return config_error(result,
                                "video_sense=: the connected display is a PCI card, which senses "
                                "its configured monitor");
        if (sense > 7)
            return config_error(result, "video_sense=%d: a card's connector reads a code 0..7",
                                sense);
        const char *card = rec->card[0] ? rec->card : nullptr;
        // A record without a card holds the slot's own card: an open slot's
        // default card, or a built-in slot's built-in card (which has no
        // default card of its own).
        if (!card) {
            for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++)
                if ((int)s->slot == rec->slot)
                    card = s->default_card ? s->default_card : s->builtin_card;
        }
        nubus_card_default_mode(nubus_card_lookup(card), rec);
        rec->sense = (uint8_t)sense;
        return true;
    }
    if (!config->builtin_connected)
        return config_error(result, "video_sense=: no display device is connected");
    if (sense > 7 && !(model->video && model->video->extended_sense))
        return config_error(result, "video_sense=%d: model '%s''s built-in video reads a code 0..7",
                            sense, model->id);
    config->builtin_sense = (uint8_t)sense;
    return true;
}
