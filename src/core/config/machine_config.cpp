/*
 * Merges a model's defaults, a parsed document and the request's shorthand into one
 * machine_config_t. machine_config_build allocates a scratch config_work_t and hands it to build,
 * which fills it with defaults, lays the document's sections over them, turns cards and displays
 * into slot records, and then copies the remaining scratch fields into the record. Several steps
 * read what earlier ones left, so the order in build matters. Failures share one path:
 * config_error stores the message in the result value and returns false, which each step passes
 * straight up.
 */
#include "core/config/machine_config.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/config/boot_slots.h"
#include "core/config/config_cards.h"
#include "core/config/config_sections.h"
#include "core/config/config_work.h"
#include "core/config/machine_boot_request.h"
#include "core/config/machine_model.h"
#include "core/config/model_profile.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/prom.h"

namespace {

// ---- Shared option descriptors ----

constexpr model_option_value_t appletalk_values[] = {
    {"active", "Active", nullptr}, {"inactive", "Inactive", nullptr}, {}};
constexpr model_option_t appletalk_option = {"appletalk",      "AppleTalk", nullptr,
                                             appletalk_values, "active",    {}};

// The closing empty row has a null id, which is where option_has_value stops; without it the
// search would run past the array.
constexpr model_option_value_t imagewriter_values[] = {{"none", "None", nullptr},
                                                       {"imagewriter", "ImageWriter", nullptr},
                                                       {"imagewriter2", "ImageWriter II", nullptr},
                                                       {}};
// This descriptor and the serial one share the name "imagewriter", so a list may hold just one of
// them; model_options_list picks by whether the model has AppleTalk.
constexpr model_option_t imagewriter_appletalk_option = {
    "imagewriter",
    "ImageWriter",
    "A printer on the serial port AppleTalk does not use: the modem port while AppleTalk is "
    "active, else the printer port. Choose that port in the Chooser.",
    imagewriter_values,
    "none",
    {}};
constexpr model_option_t imagewriter_serial_option = {
    "imagewriter",
    "ImageWriter",
    "A printer on Serial A. Connect it there in the Preferences' device connections.",
    imagewriter_values,
    "none",
    {}};

// The ids are text, yet a document may give the number 32: parse_options prints integers as
// decimal text before it compares them.
constexpr model_option_value_t addressing_values[] = {
    {"24", "24-bit", nullptr}, {"32", "32-bit", nullptr}, {}};
constexpr const char *addressing_clean_detail =
    "The Memory control panel's addressing mode, set before the first boot. Mac OS 7.6 and "
    "later need 32-bit, System 6 needs 24-bit.";
constexpr model_option_t addressing_32_option = {
    "addressing", "Addressing", addressing_clean_detail, addressing_values, "32", {}};
constexpr model_option_t addressing_24_option = {
    "addressing", "Addressing", addressing_clean_detail, addressing_values, "24", {}};
constexpr model_option_t addressing_dirty_option = {
    "addressing",
    "Addressing",
    "The Memory control panel's addressing mode, set before the first boot. This ROM is not "
    "32-bit clean: 32-bit needs MODE32 on the startup disk.",
    addressing_values,
    "24",
    {}};

constexpr const char *video_rom_detail =
    "The built-in video's declaration ROM: the real one (when its ROM file is loaded) or the "
    "emulator's generic one.";
constexpr model_option_value_t video_rom_values[] = {
    {"real", "Real video ROM", nullptr}, {"generic", "Generic video ROM", nullptr}, {}};
// Offered when no ROM file is at hand. Since "real" is missing here, parse_options maps a
// document's "real" to "generic" rather than refusing it.
constexpr model_option_value_t video_rom_generic_values[] = {
    {"generic", "Generic video ROM", nullptr}, {}};
constexpr model_option_t video_rom_option = {"video_rom",      "Video ROM", video_rom_detail,
                                             video_rom_values, "real",      {}};
constexpr model_option_t video_rom_generic_option = {
    "video_rom", "Video ROM", video_rom_detail, video_rom_generic_values, "generic", {}};

// The built-in video's slot when the built-in video is a card with a
// declaration ROM: the first built-in NuBus slot whose card has a mode table.
const model_nubus_slot_t *builtin_video_slot(const machine_model_t *model,
                                             const nubus_card_desc_t **card)
{
    // A model without NuBus has a null table, and a row with slot 0 ends a table, so both cases
    // fall through to the null return. Callers must expect that.
    for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++) {
        if (s->kind != MODEL_NUBUS_BUILTIN)
            continue;
        const nubus_card_desc_t *entry = nubus_card_lookup(s->builtin_card);
        if (entry && entry->modes) {
            if (card)
                *card = entry;
            return s;
        }
    }
    return nullptr;
}

bool option_has_value(const model_option_t *option, const char *id)
{
    for (const model_option_value_t *v = option->values; v && v->id; v++)
        if (std::strcmp(v->id, id) == 0)
            return true;
    return false;
}

bool ram_size_offered(const machine_model_t *model, uint64_t kb)
{
    for (const uint32_t *r = model->ram_choices; r && *r; r++)
        if (*r == kb)
            return true;
    return false;
}

// A decimal text of digits only that fits 32 bits.
bool parse_kb(const char *text, uint64_t *out)
{
    // Without this test an empty string would skip the loop and be accepted as 0.
    if (!*text)
        return false;
    uint64_t n = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (uint64_t)(*p - '0');
        // Checking after each digit also protects the 64-bit sum: n is at most 4294967295 before
        // the next multiplication by ten. "4294967296" is refused at its tenth digit.
        if (n > UINT32_MAX)
            return false;
    }
    *out = n;
    return true;
}

bool is_none(const char *text)
{
    return std::strcmp(text, "none") == 0;
}

// ---- Sections of this module ----

bool parse_options(value_t *result, const machine_model_t *model, const value_t *section,
                   config_work_t *work)
{
    if (section->kind != VK_MAP)
        return config_error(result, "options: expected an object");
    const model_option_t *list[CONFIG_OPTIONS];
    // An index into this list is used below as an index into work->options. That holds because
    // config_work_defaults filled the rows from the same function, in the same order.
    int count = model_options_list(model, list);
    for (uint64_t m = 0; m < section->map.count; m++) {
        const char *name = section->map.entries[m].key;
        const value_t *v = &section->map.entries[m].value;
        // Large enough for any 64-bit integer in decimal, which takes at most 20 characters and
        // the terminator.
        char text[32];
        long long number;
        if (config_value_int(v, &number))
            std::snprintf(text, sizeof text, "%lld", number);
        else if (const char *s = config_value_string(v))
            config_copy(text, s);
        else
            return config_error(result, "options.%s: expected a value id", name);
        // A string longer than any value id cannot match one; keep it whole
        // for the message.
        const char *value = v->kind == VK_STRING ? v->s : text;
        // Memory is kept in work->ram_kb and not in an option row, so it is handled before the
        // lookup. The number 8192 and the string "8192" give the same size, and either must be in
        // the model's list.
        if (std::strcmp(name, "memory") == 0) {
            uint64_t kb = 0;
            if (!parse_kb(value, &kb) || !ram_size_offered(model, kb))
                return config_error(result,
                                    "options.memory: \"%s\" is not one of the model's memory "
                                    "sizes",
                                    value);
            work->ram_kb = (uint32_t)kb;
            continue;
        }
        int index = -1;
        for (int i = 0; i < count; i++)
            if (std::strcmp(list[i]->name, name) == 0)
                index = i;
        if (index < 0)
            return config_error(result, "options: model '%s' has no option '%s'", model->id, name);
        // A document that asks for the real ROM still works where the list has only the generic
        // one; the value is swapped before the check below would reject it.
        if (std::strcmp(name, "video_rom") == 0 && std::strcmp(value, "real") == 0 &&
            !option_has_value(list[index], "real"))
            value = "generic";
        if (!option_has_value(list[index], value))
            return config_error(result, "options.%s: \"%s\" is not one of its values", name, value);
        config_copy(work->options[index].value, value);
    }
    return true;
}

// Runs on the complete set of options after the document has been applied, so the order of the
// document's members does not matter and a default can break a rule as well as a chosen value.
bool check_requires(value_t *result, const machine_model_t *model, const config_work_t *work)
{
    const model_option_t *list[CONFIG_OPTIONS];
    int count = model_options_list(model, list);
    for (int i = 0; i < count && i < (int)work->option_count; i++) {
        const auto &rule = list[i]->rule;
        // A rule counts only while its own option holds rule.value. The inner loop then looks for
        // rule.option and fails if that one holds rule.forbidden; a rule without an option or a
        // forbidden value never fails.
        if (!rule.value || std::strcmp(work->options[i].value, rule.value) != 0)
            continue;
        for (uint32_t j = 0; j < work->option_count; j++)
            if (rule.option && std::strcmp(work->options[j].name, rule.option) == 0 &&
                rule.forbidden && std::strcmp(work->options[j].value, rule.forbidden) == 0)
                return config_error(result, "options.%s: \"%s\" requires %s ≠ %s",
                                    work->options[i].name, work->options[i].value, rule.option,
                                    rule.forbidden);
    }
    return true;
}

bool parse_floppies(value_t *result, const machine_model_t *model, const value_t *section,
                    config_work_t *work)
{
    if (section->kind != VK_MAP)
        return config_error(result, "floppies: expected an object");
    for (uint64_t m = 0; m < section->map.count; m++) {
        const char *name = section->map.entries[m].key;
        const value_t *v = &section->map.entries[m].value;
        int position = -1;
        if (std::strcmp(name, "fd0") == 0)
            position = 0;
        else if (std::strcmp(name, "fd1") == 0)
            position = 1;
        // The bound is the model's own number of positions, so "fd1" is an error on a model with
        // one floppy drive, as is any name other than the two above.
        if (position < 0 || position >= (int)work->floppy_count)
            return config_error(result, "floppies: model '%s' has no floppy position '%s'",
                                model->id, name);
        const char *type = config_value_string(v);
        if (!type)
            return config_error(result, "floppies.%s: expected a drive type", name);
        const model_floppy_t *f = &model->floppies[position];
        // A position takes the model's own drive kind and, if the model allows it, "none"; no
        // other kind can be substituted.
        if (std::strcmp(type, machine_floppy_kind_name(f->kind)) != 0 &&
            !(is_none(type) && f->accepts_none))
            return config_error(
                result, "floppies.%s: \"%s\" is not a drive type this position takes", name, type);
        config_copy(work->floppies[position], type);
    }
    return true;
}

// Counts the floppy positions present; each needs every earlier one present.
bool floppy_order(value_t *result, const machine_model_t *model, const config_work_t *work,
                  int *present)
{
    // The names and the stored types cover two positions, so a larger count is cut to 2 here. A
    // drive followed by "none" gives 1 present; "none" followed by a drive is an error, because
    // the record keeps just a count and could not express the gap.
    int positions = work->floppy_count < 2 ? (int)work->floppy_count : 2;
    *present = 0;
    for (int i = 0; i < positions; i++) {
        if (is_none(work->floppies[i]))
            continue;
        for (int k = 0; k < i; k++)
            if (is_none(work->floppies[k]))
                return config_error(result, "floppies.fd%d: \"%s\" needs a drive in \"%s\" first",
                                    i, model->floppies[i].label, model->floppies[k].label);
        (*present)++;
    }
    return true;
}

// The built-in video's slot record loses its ROM file for the generic ROM.
bool apply_video_rom(value_t *result, const machine_model_t *model, const config_work_t *work,
                     machine_config_t *config)
{
    for (uint32_t i = 0; i < work->option_count; i++) {
        if (std::strcmp(work->options[i].name, "video_rom") != 0 ||
            std::strcmp(work->options[i].value, "generic") != 0)
            continue;
        const model_nubus_slot_t *row = builtin_video_slot(model, nullptr);
        slot_config_t *slot = nullptr;
        // Needs the slot records to exist already, so build calls this after
        // boot_slot_options_apply. If the built-in slot has no record yet, one is added; a model
        // without such a slot leaves the pointer null and ends in the error below.
        if (row) {
            slot = boot_slot_find(config, (int)row->slot);
            if (!slot)
                slot = boot_slot_add(config, (int)row->slot);
        }
        if (!slot)
            return config_error(result, "options.video_rom: the built-in video has no slot entry");
        slot->rom[0] = '\0';
        slot->substitute = 1;
    }
    return true;
}

bool build(const machine_model_t *model, const value_t *document,
           const machine_boot_request_t *request, machine_config_t *config, config_work_t *work,
           value_t *result)
{
    config_work_defaults(model, work);
    // A document of any other kind counts as absent, so all the section pointers stay null and the
    // defaults stand.
    bool present = document && document->kind == VK_MAP;
    const value_t *options = present ? value_map_get(document, "options") : nullptr;
    const value_t *floppies = present ? value_map_get(document, "floppies") : nullptr;
    const value_t *storage = present ? value_map_get(document, "storage") : nullptr;
    const value_t *startup = present ? value_map_get(document, "startup") : nullptr;
    const value_t *cards = present ? value_map_get(document, "cards") : nullptr;
    const value_t *displays = present ? value_map_get(document, "displays") : nullptr;
    const value_t *nvram = present ? value_map_get(document, "nvram") : nullptr;

    // The ROM file arguments (rom2, vrom, prom) are left out on purpose: they may accompany a
    // document's cards. The monitor is tracked separately since it conflicts with displays but not
    // with cards.
    bool legacy = config_text_set(request->video_card) || config_text_set(request->pci_card) ||
                  config_text_set(request->pci_option) || config_text_set(request->slots) ||
                  config_text_set(request->video_mode) || config_text_set(request->custom_mode);
    bool monitor_given = config_text_set(request->monitor);

    // The kind is tested before the lookup because options may not be a map; parse_options reports
    // that case later. Refusing both sources here means the order of the two memory steps below
    // cannot decide the size.
    if (options && options->kind == VK_MAP && value_map_get(options, "memory") &&
        request->ram_kb != 0)
        return config_error(result, "ram= and config's options.memory both set the memory");
    if (cards && legacy)
        return config_error(result, "config's cards and the legacy card arguments (video_card= / "
                                    "pci_card= / slots= / video_mode= …) cannot be mixed");
    if (displays && (monitor_given || config_text_set(request->video_mode)))
        return config_error(result, "config's displays and monitor= / video_mode= cannot be mixed");

    if (request->ram_kb != 0) {
        if (!ram_size_offered(model, request->ram_kb))
            return config_error(result,
                                "ram %u KB is not one of the model's memory sizes (see "
                                "catalog.profile(\"%s\").options)",
                                request->ram_kb, model->id);
        work->ram_kb = request->ram_kb;
    }
    if (options && !parse_options(result, model, options, work))
        return false;
    // Must follow parse_options, which may have changed either side of a rule.
    if (!check_requires(result, model, work))
        return false;
    if (floppies && !parse_floppies(result, model, floppies, work))
        return false;
    // The request's count can add drives but not remove them: with a count of 2 and "none" in the
    // second position, the model's kind goes in there, while a count of 1 leaves that position
    // alone. It runs before floppy_order so that the filled positions are counted.
    for (int i = 0; i < request->floppy_count && i < (int)work->floppy_count && i < 2; i++)
        if (is_none(work->floppies[i]))
            config_copy(work->floppies[i], machine_floppy_kind_name(model->floppies[i].kind));
    int floppies_present = 0;
    if (!floppy_order(result, model, work, &floppies_present))
        return false;

    if (storage && !config_parse_storage(result, model, storage, work))
        return false;
    // Chosen a second time because the storage section may have changed the entries from which
    // config_work_defaults made its choice. The document's startup section comes later and so has
    // the last word.
    config_default_startup(model, work);
    if (config_text_set(request->drives) &&
        !config_parse_drive_list(result, model, request->drives, work))
        return false;
    if (startup && !config_parse_startup(result, model, startup, work))
        return false;

    // The request is const and belongs to the caller, so the card arguments are replaced in this
    // shallow copy; its strings are still the caller's.
    machine_boot_request_t copy = *request;
    if (cards) {
        if (!config_parse_cards(result, model, cards, work))
            return false;
        // The displays set with the defaults belonged to the default cards, so they are worked out
        // again for the document's cards before a displays section is applied.
        config_default_displays(model, work);
    }
    if (displays && !config_parse_displays(result, model, displays, work))
        return false;

    // The document's cards and displays reach the slot records as slot text,
    // in place of every card shorthand but the ROM files.
    bool document_slots = cards || displays;
    // Declared outside the block because copy.slots points into this buffer and copy is still
    // passed to calls further down.
    std::unique_ptr<char[]> slot_text;
    if (document_slots) {
        slot_text.reset(new (std::nothrow) char[CONFIG_SLOT_TEXT]);
        if (!slot_text)
            return config_error(result, "out of memory");
        if (!config_slot_text(result, model, work, slot_text.get(), CONFIG_SLOT_TEXT))
            return false;
        copy.slots = slot_text.get();
        copy.video_card = copy.pci_card = copy.pci_option = nullptr;
        copy.video_mode = copy.custom_mode = nullptr;
    }
    if (!boot_slot_options_apply(result, model, &copy, config))
        return false;

    // The work record's displays are used when the document gave cards or displays, or when there
    // is a document and no card or monitor shorthand. Without a document, or with such shorthand
    // beside one that has neither section, the monitor comes from the request through the other
    // branch.
    if (document_slots || (present && !legacy && !monitor_given)) {
        if (!config_apply_displays(result, model, work, config))
            return false;
    } else {
        if (!config_builtin_monitor(result, model, &copy, config))
            return false;
        config_connect_default_display(model, &copy, config);
    }
    // 0 is a real sense value, so a request that wants no override must hold -1; a request merely
    // zeroed would force sense 0.
    if (request->video_sense >= 0 &&
        !config_apply_video_sense(result, model, request->video_sense, config))
        return false;
    if (!apply_video_rom(result, model, work, config))
        return false;
    // Comes this late because it compares the finished slot records with the final storage list.
    if (!config_check_scsi_cards(result, model, config, (int)work->storage_count, work->storage))
        return false;

    config->ram_kb = work->ram_kb;
    config->option_count = (int32_t)work->option_count;
    // Copies the whole array, unused rows included, so the options arrays in the scratch and in
    // the record must keep the same element type and length.
    std::memcpy(config->options, work->options, sizeof config->options);
    config->floppy_count = floppies_present;
    // With this flag set, a storage count of 0 means no drives at all instead of the model's
    // defaults.
    config->built = 1;
    config->storage_count = (int32_t)work->storage_count;
    std::memcpy(config->storage, work->storage, sizeof config->storage);
    config->startup = work->startup;
    config->nvram_count = 0;
    if (nvram && !config_apply_nvram(result, model, nvram, config))
        return false;
    return true;
}

// Whether a default card goes in: a PCI card that cannot work without its
// expansion ROM stays out while none is at hand.
bool default_card_taken(uint8_t bus, const char *id, uint8_t *substitute)
{
    *substitute = 0;
    // An unknown id is let through here, as is a card that needs no ROM. For a card that does need
    // one, the search uses base_id when the entry has it, else the entry's own id.
    if (bus == CONFIG_BUS_PCI) {
        const pci_card_desc_t *entry = pci_card_find(id);
        return !entry || !entry->needs_rom ||
               prom_available_for(entry->base_id ? entry->base_id : entry->info.id, nullptr);
    }
    // A NuBus card is always taken. It is marked for its substitute ROM just when it needs a ROM,
    // has a substitute and no ROM file is available.
    const nubus_card_desc_t *entry = nubus_card_lookup(id);
    *substitute = entry && entry->needs_rom && entry->has_substitute &&
                  !vrom_available_for(entry->info.id, nullptr);
    return true;
}

}  // namespace

// Always returns false, so a bool step can write "return config_error(...)". Messages longer than
// 383 characters are cut.
bool config_error(value_t *result, const char *fmt, ...)
{
    char message[384];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // The text is formatted first and the old value freed afterwards, so an argument may point
    // into the value being replaced.
    value_free(result);
    *result = val_error("machine.boot: %s", message);
    return false;
}

// The allowed list must end with a null pointer, and the value must already be known to be a map:
// its kind is not tested here.
bool config_check_members(value_t *result, const value_t *map, const char *const *allowed,
                          const char *context)
{
    for (uint64_t m = 0; m < map->map.count; m++) {
        const char *key = map->map.entries[m].key;
        bool known = false;
        for (const char *const *a = allowed; *a && !known; a++)
            known = std::strcmp(*a, key) == 0;
        if (!known)
            return config_error(result, "%s: unknown member '%s'", context, key);
    }
    return true;
}

// Accepts both integer kinds as long as the number fits a signed 64-bit value; an unsigned
// 9223372036854775808 is refused. On false, *out is left untouched, and a null value is simply not
// an integer.
bool config_value_int(const value_t *v, long long *out)
{
    if (v && v->kind == VK_INT) {
        *out = (long long)v->i;
        return true;
    }
    if (v && v->kind == VK_UINT && v->u <= (uint64_t)INT64_MAX) {
        *out = (long long)v->u;
        return true;
    }
    return false;
}

// The returned text still belongs to the value, so it must not be used after that value is freed.
const char *config_value_string(const value_t *v)
{
    return v && v->kind == VK_STRING ? v->s : nullptr;
}

// Always leaves a terminated string unless size is 0, and cuts silently: "modem" into 4 bytes
// becomes "mod". A null source gives an empty string. Callers that must not lose characters have
// to check the length first.
void config_copy(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    size_t n = src ? std::strlen(src) : 0;
    if (n >= size)
        n = size - 1;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// NuBus slots are written in hexadecimal and all others in decimal: slot 14 becomes "nubus_e" on
// NuBus but "pci_14" on PCI.
void config_slot_key(uint8_t bus, uint32_t slot, char *buf, size_t size)
{
    std::snprintf(buf, size, bus == CONFIG_BUS_NUBUS ? "nubus_%x" : "pci_%u", slot);
}

// Zero is not neutral for two fields: a floppy count of 0 would mean no drives, where -1 means all
// of the model's, and sense 7 stands for no monitor. Nothing is freed, so the ROM data pointer is
// just dropped.
void machine_config_empty(machine_config_t *config)
{
    std::memset(config, 0, sizeof *config);
    config->floppy_count = -1;
    config->builtin_sense = 7;
}

const char *machine_config_option(const machine_config_t *config, const char *name)
{
    if (!config || !name)
        return nullptr;
    // The count is forced into 0 to 8 so that a record with a bad count cannot send the loop
    // outside the array.
    int n = config->option_count < 0                ? 0
            : config->option_count > CONFIG_OPTIONS ? CONFIG_OPTIONS
                                                    : config->option_count;
    // The comparison is bounded by the field's size, so a name that fills all 24 bytes without a
    // terminator is not read past its end. The result points into the record and lives only as
    // long as it.
    for (int i = 0; i < n; i++)
        if (std::strncmp(config->options[i].name, name, sizeof config->options[i].name) == 0)
            return config->options[i].value;
    return nullptr;
}

// The order of the rows is a contract: the model's own first, then AppleTalk, ImageWriter,
// addressing and video ROM. Other functions call this again and match rows by position. Once the
// list holds 8, further rows are dropped without an error.
int model_options_list(const machine_model_t *model, const model_option_t *list[CONFIG_OPTIONS])
{
    int n = 0;
    for (const model_option_t *o = model->options; o && o->name && n < CONFIG_OPTIONS; o++)
        list[n++] = o;
    auto add = [&](const model_option_t *o) {
        if (n < CONFIG_OPTIONS)
            list[n++] = o;
    };
    if (model->appletalk)
        add(&appletalk_option);
    add(model->appletalk ? &imagewriter_appletalk_option : &imagewriter_serial_option);
    // With addressing 1, the low bit of flags_a picks which default is offered, 32-bit when set
    // and 24-bit when clear. With 2 the descriptor that mentions MODE32 is used, and any other
    // value gives no addressing option.
    if (model->pram && model->pram->addressing == 1)
        add(model->pram->flags_a & 1 ? &addressing_32_option : &addressing_24_option);
    else if (model->pram && model->pram->addressing == 2)
        add(&addressing_dirty_option);
    const nubus_card_desc_t *card = nullptr;
    if (builtin_video_slot(model, &card) && card->needs_rom && card->has_substitute)
        add(vrom_available_for(card->info.id, nullptr) ? &video_rom_option
                                                       : &video_rom_generic_option);
    return n;
}

// The work record must arrive zeroed: storage and cards are appended at their current counts, and
// the unit and type fields are the only others set for a drive.
void config_work_defaults(const machine_model_t *model, config_work_t *work)
{
    // The model gives its default in bytes and the record counts KB, so 8388608 becomes 8192.
    work->ram_kb = model->default_ram / 1024;

    const model_option_t *list[CONFIG_OPTIONS];
    int count = model_options_list(model, list);
    for (int i = 0; i < count; i++) {
        config_copy(work->options[i].name, list[i]->name);
        config_copy(work->options[i].value, list[i]->default_value);
    }
    work->option_count = (uint32_t)count;

    work->floppy_count = (uint32_t)machine_model_floppy_count(model);
    for (uint32_t i = 0; i < work->floppy_count && i < 2; i++) {
        const model_floppy_t *f = &model->floppies[i];
        config_copy(work->floppies[i], f->accepts_none && f->defaults_to_none
                                           ? "none"
                                           : machine_floppy_kind_name(f->kind));
    }

    for (const model_device_t *d = model->devices; d && d->bus; d++) {
        // Devices beyond the 24 entries are left out silently, which keeps the append below inside
        // the array.
        if (work->storage_count == CONFIG_STORAGE)
            break;
        drive_config_t *e = &work->storage[work->storage_count++];
        config_copy(e->bus, d->bus);
        e->unit = (int32_t)d->unit;
        e->type = (int32_t)d->type;
    }
    config_default_startup(model, work);

    model_card_slot_t slots[MODEL_CARD_SLOTS];
    int slot_count = model_card_slots(model, slots);
    for (int i = 0; i < slot_count; i++) {
        uint8_t substitute = 0;
        // Slots without a default card are skipped, and so are those whose PCI card lacks a ROM it
        // needs; the machine then starts with that slot empty.
        if (!slots[i].default_card ||
            !default_card_taken(slots[i].bus, slots[i].default_card, &substitute))
            continue;
        config_card_t *card = &work->cards[work->card_count++];
        card->bus = slots[i].bus;
        card->slot = slots[i].slot;
        config_copy(card->card, slots[i].default_card);
        card->substitute = substitute;
    }
    // Has to come last, as the displays are derived from the cards just added.
    config_default_displays(model, work);
}

value_t machine_config_build(const machine_model_t *model, const value_t *document,
                             const machine_boot_request_t *request, machine_config_t *config)
{
    value_t result = val_none();
    // The parentheses value-initialize the record, giving the zero counts config_work_defaults
    // relies on. The nothrow form turns a failed allocation into an error value instead of an
    // exception.
    std::unique_ptr<config_work_t> work(new (std::nothrow) config_work_t());
    if (!work) {
        config_error(&result, "out of memory");
        return result;
    }
    // The returned bool can be ignored: on failure the error is already in result, and on success
    // result is still none.
    build(model, document, request, config, work.get(), &result);
    return result;
}
