/*
 * Turns the slot arguments of a boot request into one record per expansion slot and checks them
 * against the machine model. boot_slot_options_apply runs the steps in a fixed order: the slots=
 * text, the single-card shorthand, shell paths, a first check, the ROM files, and a final check.
 * The steps share the record list in the machine config, which boot_slot_add extends and
 * boot_slot_find searches. The parsers cut their text in place, so they work on private copies of
 * the request strings. A failing step stores a message through config_error and returns false,
 * which ends the sequence and may leave records half filled.
 */
#include "core/config/boot_slots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/config/config_work.h"
#include "core/config/machine_boot_request.h"
#include "core/config/machine_model.h"
#include "core/files/files.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_slot_settings.h"
#include "core/peripherals/pci/pci.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/peripherals/pci/prom.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char *bus_name(int bus_kind)
{
    // Anything but PCI reads as NuBus; apply_slot_text turns away a model without a bus before
    // this name is needed.
    return bus_kind == BOOT_BUS_PCI ? "PCI" : "NuBus";
}

// SLOT: decimal, or hexadecimal after "$", "0x" or "0X"; read whole, 1..255.
bool parse_slot_number(const char *text, int *slot)
{
    // "$E", "0xE" and "14" all give 14. A leading zero alone does not change the base, so "010" is
    // ten.
    int base = 10;
    if (*text == '$') {
        base = 16;
        text++;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // A prefix with no digits after it, such as "$", is not a number.
    if (!*text)
        return false;
    long n = 0;
    for (const char *p = text; *p; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return false;
        n = n * base + digit;
        // Testing after each digit keeps n small however long the text is: "300" passes 3 and 30
        // and fails at 300.
        if (n > 255)
            return false;
    }
    // Slot 0 ends the model's slot tables, so it cannot name a real slot.
    if (n < 1)
        return false;
    *slot = (int)n;
    return true;
}

bool model_has_slot(const machine_model_t *model, int bus_kind, int slot)
{
    // The tables end at an entry whose slot is 0, and a null table counts as empty. With any other
    // bus kind no slot matches.
    if (bus_kind == BOOT_BUS_NUBUS) {
        for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++)
            if ((int)s->slot == slot)
                return true;
    } else if (bus_kind == BOOT_BUS_PCI) {
        for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++)
            if ((int)s->slot == slot)
                return true;
    }
    return false;
}

// The slot the single-card shorthand fills: NuBus the first open slot, else
// the first built-in one; PCI the first open slot. 0 when there is none.
int shorthand_slot(const machine_model_t *model, int bus_kind)
{
    if (bus_kind == BOOT_BUS_NUBUS) {
        for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++)
            if (s->kind == MODEL_NUBUS_OPEN)
                return (int)s->slot;
        // Reached only when the model has no open slot; the shorthand then addresses the first
        // built-in card's slot.
        for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++)
            if (s->kind == MODEL_NUBUS_BUILTIN)
                return (int)s->slot;
    } else if (bus_kind == BOOT_BUS_PCI) {
        for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++)
            if (s->kind == MODEL_PCI_OPEN)
                return (int)s->slot;
    }
    return 0;
}

template <size_t N>
bool set_once(char (&field)[N], const char *value, const char **reason)
{
    // A non-empty field means "already given". That works because split_setting refuses empty
    // values, so a setting that was accepted leaves at least one character.
    if (field[0]) {
        *reason = "given twice";
        return false;
    }
    // N is the size of the array itself, so a length of N - 1 is the longest that leaves room for
    // the terminator.
    if (std::strlen(value) >= N) {
        *reason = "value too long";
        return false;
    }
    config_copy(field, value);
    return true;
}

// One KEY=VALUE piece of a slot entry (already split and trimmed).
bool apply_setting(slot_config_t *rec, const char *key, const char *value, const char **reason)
{
    if (std::strcmp(key, "mode") == 0)
        return set_once(rec->mode, value, reason);
    if (std::strcmp(key, "custom") == 0)
        return set_once(rec->custom_mode, value, reason);
    if (std::strcmp(key, "rom") == 0) {
        // A path and the word "substitute" are two answers to the same question, so either one
        // blocks a second rom= in the entry.
        if (rec->rom[0] || rec->substitute) {
            *reason = "given twice";
            return false;
        }
        if (std::strcmp(value, "substitute") == 0) {
            rec->substitute = 1;
            return true;
        }
        return set_once(rec->rom, value, reason);
    }
    // Every other key is kept as a named option; whether the card knows it is not decided here.
    return slot_option_add(rec, key, value, reason);
}

bool has_non_blank(const char *from, const char *to)
{
    for (; from < to; from++)
        if (!is_blank(*from))
            return true;
    return false;
}

// Splits "key=value" at its first "=" into trimmed halves; false, with the
// piece untouched, unless both are non-empty.
bool split_setting(char *piece, char **key, char **value)
{
    char *eq = std::strchr(piece, '=');
    // Both halves are tested before anything is cut, because the callers print the whole piece
    // when this fails. Only the first "=" splits, so a value may contain more of them.
    if (!eq || !has_non_blank(piece, eq) || !has_non_blank(eq + 1, eq + std::strlen(eq)))
        return false;
    *eq = '\0';
    *key = text_trim(piece);
    *value = text_trim(eq + 1);
    return true;
}

// Cuts text at the first sep; the rest after it, or NULL.
char *split_at(char *text, char sep)
{
    // Callers loop on the returned pointer until it is null. Text ending in sep returns an empty
    // string, not null, so a trailing separator yields one more, empty piece.
    char *next = std::strchr(text, sep);
    if (next)
        *next++ = '\0';
    return next;
}

bool apply_entry(value_t *result, const machine_model_t *model, int bus_kind, char *entry,
                 machine_config_t *config)
{
    char *comma = std::strchr(entry, ',');
    char *eq = std::strchr(entry, '=');
    // The "=" must stand before the first comma: "9,mode=x" has one, but it belongs to a setting.
    // This test comes before the cuts so that the message can show the full entry.
    if (!eq || (comma && comma < eq))
        return config_error(result, "slots entry '%s' is not SLOT=CARD", entry);
    // From "$9=abc,mode=m" this leaves "$9=abc" in entry and "mode=m" in rest. eq still points
    // into entry, so cutting there next separates "$9" from "abc".
    char *rest = split_at(entry, ',');
    *eq = '\0';
    char *slot_text = text_trim(entry);
    char *card = text_trim(eq + 1);
    int slot = 0;
    if (!parse_slot_number(slot_text, &slot) || !model_has_slot(model, bus_kind, slot))
        return config_error(result, "model '%s' has no %s slot '%s'", model->id, bus_name(bus_kind),
                            slot_text);
    // boot_slot_add does not look for duplicates, so the search has to come first. "9=a;$9=b"
    // fails here because both texts mean slot 9.
    if (boot_slot_find(config, slot))
        return config_error(result, "slots= names slot %d twice", slot);
    slot_config_t *rec = boot_slot_add(config, slot);
    if (!rec)
        return config_error(result, "slots= names too many slots");
    // The card text may also be empty, as in "9=,mode=m". The record then has no card of its own,
    // and row_card falls back to the card in the model's table.
    if (std::strcmp(card, "none") == 0)
        rec->empty = 1;
    else if (std::strlen(card) >= sizeof rec->card)
        return config_error(result, "slot %d: card id '%s' is too long", slot, card);
    else
        config_copy(rec->card, card);
    // rest is non-null as soon as there is a comma, so even "9=none," is refused.
    if (rest && rec->empty)
        return config_error(result, "slot %d: an empty slot takes no settings", slot);
    for (char *piece = rest; piece;) {
        char *next = split_at(piece, ',');
        char *key, *value;
        if (!split_setting(piece, &key, &value))
            return config_error(result, "slot %d: '%s' is not key=value", slot, text_trim(piece));
        const char *reason = nullptr;
        if (!apply_setting(rec, key, value, &reason))
            return config_error(result, "slot %d: %s: %s", slot, key, reason);
        piece = next;
    }
    return true;
}

bool apply_slot_text(value_t *result, const machine_model_t *model, int bus_kind, const char *slots,
                     machine_config_t *config)
{
    if (bus_kind == BOOT_BUS_NONE)
        return config_error(result, "model '%s' has no expansion slots for slots=", model->id);
    // split_at and text_trim write into the text, while the request's string is const.
    std::unique_ptr<char[]> text(new (std::nothrow) char[std::strlen(slots) + 1]);
    if (!text)
        return config_error(result, "out of memory");
    std::strcpy(text.get(), slots);
    for (char *entry = text.get(); entry;) {
        char *next = split_at(entry, ';');
        char *trimmed = text_trim(entry);
        // Blank entries are skipped, so a trailing ";" or a doubled one does no harm. Empty
        // settings between commas, by contrast, are errors.
        if (*trimmed && !apply_entry(result, model, bus_kind, trimmed, config))
            return false;
        entry = next;
    }
    return true;
}

bool apply_pci_options(value_t *result, const char *options, slot_config_t *rec)
{
    std::unique_ptr<char[]> text(new (std::nothrow) char[std::strlen(options) + 1]);
    if (!text)
        return config_error(result, "out of memory");
    std::strcpy(text.get(), options);
    for (char *piece = text.get(); piece;) {
        char *next = split_at(piece, ',');
        // split_setting leaves a refused piece as it is, so the leading blanks are dropped here
        // for the message's sake.
        while (is_blank(*piece))
            piece++;
        char *key, *value;
        if (!split_setting(piece, &key, &value))
            return config_error(result, "pci_option '%s' is not key=value", piece);
        const char *reason = nullptr;
        // All keys become plain options here, even "mode" and "rom", which have fields of their
        // own in slots=. An option that slots= already gave this slot is refused as a duplicate.
        if (!slot_option_add(rec, key, value, &reason))
            return config_error(result, "pci_option %s: %s", key, reason);
        piece = next;
    }
    return true;
}

bool apply_shorthand(value_t *result, const machine_model_t *model, int bus_kind,
                     const machine_boot_request_t *request, machine_config_t *config)
{
    // The shorthand arguments fall into two groups, one per bus. A model has one bus kind, so
    // giving arguments from both groups fails in one of the two checks below.
    bool nubus = config_text_set(request->video_card) || config_text_set(request->video_mode) ||
                 config_text_set(request->custom_mode);
    bool pci = config_text_set(request->pci_card) || config_text_set(request->pci_option);
    if (nubus && bus_kind != BOOT_BUS_NUBUS) {
        if (config_text_set(request->video_card))
            return config_error(result, "model '%s' has no NuBus slots for video_card '%s'",
                                model->id, request->video_card);
        return config_error(
            result, "model '%s' has no NuBus slots for video_mode= / custom_mode=", model->id);
    }
    if (pci && bus_kind != BOOT_BUS_PCI) {
        if (config_text_set(request->pci_card))
            return config_error(result, "model '%s' has no PCI slots for pci_card '%s'", model->id,
                                request->pci_card);
        return config_error(result, "model '%s' has no PCI slots for pci_option=", model->id);
    }
    if (!nubus && !pci)
        return true;
    int slot = shorthand_slot(model, bus_kind);
    if (!slot)
        return config_error(result,
                            "model '%s' has no slot for video_card= / pci_card=", model->id);
    // The shorthand may add to a record that slots= made, such as a mode for a card named there.
    // The checks below refuse only a value that both of them set.
    slot_config_t *rec = boot_slot_find(config, slot);
    bool existed = rec != nullptr;
    if (!rec && !(rec = boot_slot_add(config, slot)))
        return config_error(result, "slots= names too many slots");

    const char *card = bus_kind == BOOT_BUS_NUBUS ? request->video_card : request->pci_card;
    const char *arg = bus_kind == BOOT_BUS_NUBUS ? "video_card" : "pci_card";
    // A card that is already built in elsewhere is not written to this slot's record. Mode,
    // geometry and options given with it still go to the shorthand slot.
    if (config_text_set(card) && !boot_card_is_builtin(model, bus_kind, card)) {
        // An entry of "none" counts as naming the card, so slots= cannot empty a slot that the
        // shorthand fills.
        if (existed && (rec->card[0] || rec->empty))
            return config_error(result, "%s= and slots= both name the card for slot %d", arg, slot);
        if (std::strlen(card) >= sizeof rec->card)
            return config_error(result, "card id '%s' is too long", card);
        config_copy(rec->card, card);
    }
    if (config_text_set(request->video_mode)) {
        if (rec->mode[0])
            return config_error(result, "video_mode= and slots= both set the mode of slot %d",
                                slot);
        if (std::strlen(request->video_mode) >= sizeof rec->mode)
            return config_error(result, "video_mode '%s' is too long", request->video_mode);
        config_copy(rec->mode, request->video_mode);
    }
    if (config_text_set(request->custom_mode)) {
        if (rec->custom_mode[0])
            return config_error(result, "custom_mode= and slots= both set the geometry of slot %d",
                                slot);
        if (std::strlen(request->custom_mode) >= sizeof rec->custom_mode)
            return config_error(result, "custom_mode '%s' is too long", request->custom_mode);
        config_copy(rec->custom_mode, request->custom_mode);
    }
    if (config_text_set(request->pci_option) &&
        !apply_pci_options(result, request->pci_option, rec))
        return false;
    return true;
}

// The card a bus row holds: its record's card, else the row's own card;
// NULL for a row that holds none (or whose record is emptied).
const char *row_card(machine_config_t *config, int slot, const char *own)
{
    // The record decides first: an emptied slot holds nothing, even if the model's table has a
    // card for it, and a named card replaces the table's card.
    const slot_config_t *rec = boot_slot_find(config, slot);
    if (rec && rec->empty)
        return nullptr;
    if (rec && rec->card[0])
        return rec->card;
    return own;
}

// Hands the ROM path to the slot's record unless it has a ROM already.
bool give_rom(value_t *result, machine_config_t *config, int slot, const char *path)
{
    // A slot that the user never mentioned, such as a built-in card's, gets its record here so
    // that the path has somewhere to live.
    slot_config_t *rec = boot_slot_find(config, slot);
    if (!rec && !(rec = boot_slot_add(config, slot)))
        return config_error(result, "slots= names too many slots");
    // A ROM chosen for this very slot in slots= outranks the general file. Keeping it counts as
    // success, so the remaining slots are still served.
    if (rec->rom[0] || rec->substitute)
        return true;
    if (std::strlen(path) >= sizeof rec->rom)
        return config_error(result, "ROM path '%s' is too long", path);
    config_copy(rec->rom, path);
    return true;
}

// A line's slot ROM files, where the shell stands (files.cd).
bool slot_roms_from_shell(value_t *result, machine_config_t *config)
{
    // Runs before the ROM files are handed out, so only paths written in slots= are resolved here;
    // vrom= and prom= paths reach the records later.
    for (int i = 0; i < config->slot_count; i++) {
        slot_config_t *rec = &config->slots[i];
        const char *path = rec->rom;
        std::string held;
        if (!rec->rom[0])
            continue;
        if (!files_host_path(result, "machine.boot", &path, &held))
            return false;
        // The resolved path can be longer than the one typed, so its length is checked again
        // before it goes back into the record.
        if (held.size() >= sizeof rec->rom)
            return config_error(result, "ROM path '%s' is too long", path);
        config_copy(rec->rom, path);
    }
    return true;
}

}  // namespace

int boot_bus_kind(const machine_model_t *model)
{
    // A table whose first entry has slot 0 is empty. If a model had entries in both tables, NuBus
    // would win.
    if (model->nubus_slots && model->nubus_slots[0].slot)
        return BOOT_BUS_NUBUS;
    if (model->pci_slots && model->pci_slots[0].slot)
        return BOOT_BUS_PCI;
    return BOOT_BUS_NONE;
}

char *text_trim(char *text)
{
    // The result points into the same buffer, past the leading blanks, and the end is cut by
    // writing zeros. The text must therefore be writable, and the caller keeps the original
    // pointer for freeing. Text of blanks alone gives an empty string.
    while (is_blank(*text))
        text++;
    size_t n = std::strlen(text);
    while (n > 0 && is_blank(text[n - 1]))
        text[--n] = '\0';
    return text;
}

slot_config_t *boot_slot_find(machine_config_t *config, int slot)
{
    // Searches from the newest record back. The returned pointer leads into the config's own list,
    // and boot_slot_add does not move existing records, so it stays usable while others are added.
    for (int i = config->slot_count - 1; i >= 0; i--)
        if (config->slots[i].slot == slot)
            return &config->slots[i];
    return nullptr;
}

slot_config_t *boot_slot_add(machine_config_t *config, int slot)
{
    // Null means the list is full; it is the callers who turn that into a message.
    if (config->slot_count >= CONFIG_SLOTS)
        return nullptr;
    slot_config_t *rec = &config->slots[config->slot_count++];
    // The list is emptied by setting its count to 0, so an entry may still hold an earlier boot's
    // values. The other functions read zeros as "not given".
    std::memset(rec, 0, sizeof *rec);
    rec->slot = slot;
    return rec;
}

bool slot_option_add(slot_config_t *slot, const char *name, const char *value, const char **reason)
{
    // Names are compared exactly, including case. All the checks come before the count is raised,
    // so a refused option leaves the record unchanged.
    for (int i = 0; i < slot->option_count; i++)
        if (std::strcmp(slot->options[i].name, name) == 0) {
            *reason = "option given twice";
            return false;
        }
    if (slot->option_count >= SLOT_CONFIG_OPTIONS) {
        *reason = "too many options";
        return false;
    }
    // The sizes include the terminator, so a text as long as its array is already too long.
    if (std::strlen(name) >= sizeof slot->options[0].name ||
        std::strlen(value) >= sizeof slot->options[0].value) {
        *reason = "option too long";
        return false;
    }
    slot_config_option_t *o = &slot->options[slot->option_count++];
    config_copy(o->name, name);
    config_copy(o->value, value);
    return true;
}

bool boot_card_is_builtin(const machine_model_t *model, int bus_kind, const char *card)
{
    if (!card)
        return false;
    if (bus_kind == BOOT_BUS_NUBUS) {
        // On a model with no open NuBus slot, the shorthand's target is itself a built-in slot.
        // Its card is left out here, so naming it fills the record as with any other card.
        int target = shorthand_slot(model, bus_kind);
        for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++)
            if (s->kind == MODEL_NUBUS_BUILTIN && (int)s->slot != target && s->builtin_card &&
                std::strcmp(s->builtin_card, card) == 0)
                return true;
    } else if (bus_kind == BOOT_BUS_PCI) {
        // No target has to be left out for PCI, because shorthand_slot returns only open slots
        // there and this loop skips those.
        for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++)
            if (s->kind != MODEL_PCI_OPEN && s->builtin_card &&
                std::strcmp(s->builtin_card, card) == 0)
                return true;
    }
    return false;
}

bool boot_slots_configure(value_t *result, const machine_model_t *model, int bus_kind,
                          machine_config_t *config, int final)
{
    char message[256];
    for (int i = 0; i < config->slot_count; i++) {
        message[0] = '\0';
        // The bus is NuBus or PCI whenever there are records: the parsers refuse slot arguments on
        // a model without slots, so the list is then empty and the loop does not run.
        bool ok = bus_kind == BOOT_BUS_NUBUS
                      ? nubus_configure_slots(model->nubus_slots, model->id, &config->slots[i],
                                              final, message, sizeof message)
                      : pci_check_slot_setting(model->pci_slots, model->id, &config->slots[i],
                                               final, message, sizeof message);
        // The first record that fails ends the pass, and its message becomes the result.
        if (!ok)
            return config_error(result, "%s", message);
    }
    return true;
}

bool boot_rom_distribute(value_t *result, const machine_model_t *model, int bus_kind,
                         machine_config_t *config, const char *path, const char *card)
{
    // strcmp and the message below need a string, so a ROM without a card id is treated as having
    // an empty one.
    if (!card)
        card = "";
    bool held = false;
    if (bus_kind == BOOT_BUS_NUBUS) {
        for (const model_nubus_slot_t *s = model->nubus_slots; s && s->slot; s++) {
            // The card the slot has without any record: the built-in one or the open slot's
            // default. Other kinds of slot have none and can match only through a record.
            const char *own = s->kind == MODEL_NUBUS_BUILTIN ? s->builtin_card
                              : s->kind == MODEL_NUBUS_OPEN  ? s->default_card
                                                             : nullptr;
            const char *id = row_card(config, (int)s->slot, own);
            if (!id || std::strcmp(id, card) != 0)
                continue;
            // Set even when give_rom keeps a ROM the slot already had, since the question is
            // whether the card is present. The loop goes on, so two slots with the same card both
            // get the file.
            held = true;
            if (!give_rom(result, config, (int)s->slot, path))
                return false;
        }
    } else if (bus_kind == BOOT_BUS_PCI) {
        for (const model_pci_slot_t *s = model->pci_slots; s && s->slot; s++) {
            const char *own = s->kind == MODEL_PCI_OPEN ? s->default_card : s->builtin_card;
            const char *id = row_card(config, (int)s->slot, own);
            const pci_card_desc_t *entry = pci_card_find(id);
            // A card with a base_id is compared under that id, so cards built on the same base
            // accept the same ROM.
            if (entry && entry->base_id)
                id = entry->base_id;
            if (!id || std::strcmp(id, card) != 0)
                continue;
            held = true;
            if (!give_rom(result, config, (int)s->slot, path))
                return false;
        }
    }
    // A ROM for a card that no slot holds is an error, so a mistaken file is not silently ignored.
    if (!held)
        return config_error(result,
                            "'%s' is card '%s''s ROM, and no slot of model '%s' holds that card",
                            path, card, model->id);
    return true;
}

bool boot_slot_options_apply(value_t *result, const machine_model_t *model,
                             const machine_boot_request_t *request, machine_config_t *config)
{
    // Records from an earlier boot are dropped first; otherwise they would count as duplicates of
    // the new ones.
    config->slot_count = 0;
    int bus_kind = boot_bus_kind(model);
    if (config_text_set(request->slots) &&
        !apply_slot_text(result, model, bus_kind, request->slots, config))
        return false;
    // Follows slots= so that it can find the records made there and report conflicts with them.
    if (!apply_shorthand(result, model, bus_kind, request, config))
        return false;
    if (request->shell_paths && !slot_roms_from_shell(result, config))
        return false;
    // This first pass, with final 0, runs before the ROM files are looked at, so a wrong card or
    // setting is reported ahead of any ROM problem.
    if (!boot_slots_configure(result, model, bus_kind, config, 0))
        return false;

    declrom_known_t vrom = {};
    if (config_text_set(request->vrom)) {
        // The file is identified before the bus is checked, so that the bus message can name the
        // card the ROM belongs to.
        if (!vrom_file_is_declrom(request->vrom, &vrom))
            return config_error(result, "vrom '%s' is not a recognised declaration ROM",
                                request->vrom);
        if (bus_kind != BOOT_BUS_NUBUS)
            return config_error(result,
                                "vrom '%s' is card '%s''s declaration ROM, and model '%s' has no "
                                "NuBus slots",
                                request->vrom, vrom.card_id ? vrom.card_id : "", model->id);
    }
    prom_known_t prom = {};
    if (config_text_set(request->prom)) {
        if (!prom_file_is_prom(request->prom, &prom))
            return config_error(result,
                                "prom '%s' is not a recognised PCI expansion ROM (see "
                                "catalog.proms.identify for what it is instead)",
                                request->prom);
        if (bus_kind != BOOT_BUS_PCI)
            return config_error(result,
                                "prom '%s' is card '%s''s expansion ROM, and model '%s' has no PCI "
                                "slots",
                                request->prom, prom.card_id ? prom.card_id : "", model->id);
    }
    // Both files have been identified and their buses checked by now, so a bad prom= is reported
    // before vrom= touches any record.
    if (config_text_set(request->vrom) &&
        !boot_rom_distribute(result, model, bus_kind, config, request->vrom, vrom.card_id))
        return false;
    if (config_text_set(request->prom) &&
        !boot_rom_distribute(result, model, bus_kind, config, request->prom, prom.card_id))
        return false;
    // The same check with final 1, now that each record holds the ROM it was given.
    return boot_slots_configure(result, model, bus_kind, config, 1);
}
