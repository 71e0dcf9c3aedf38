/*
 * Checks the user's NuBus slot settings against the machine model and the card catalogue, and
 * fills in what was left open. Mode ids and custom geometry strings are parsed into numbers here,
 * and nubus_configure_slots uses both parsers while it checks a whole slot record. That check can
 * run before the settings are complete; only its final pass decides on the substitute ROM and
 * stores the decision. nubus_card_default_mode relies on that stored flag, so it belongs after the
 * final pass.
 */
#include "core/peripherals/nubus/nubus_slot_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/card_registry.h"
#include "core/config/machine_model.h"
#include "core/config/slot_config.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"

namespace {

// The list ends at a row whose slot is 0. The walk does not stop at a match, so when a slot is
// declared twice the last row wins.
const model_nubus_slot_t *slot_row(const model_nubus_slot_t *slots, int slot)
{
    const model_nubus_slot_t *found = nullptr;
    for (const model_nubus_slot_t *s = slots; s && s->slot; s++)
        if ((int)s->slot == slot)
            found = s;
    return found;
}

// A null list counts as empty, and 0 is never listed because it ends the list.
bool depth_listed(const uint32_t *depths, int depth)
{
    for (const uint32_t *d = depths; d && *d; d++)
        if ((int)*d == depth)
            return true;
    return false;
}

// Reads a positive decimal number; false without digits or past the limit.
bool read_number(const char **p, uint32_t limit_digits, uint32_t *out)
{
    // Digits past the limit are counted but not added, so v cannot overflow and the length test
    // below still sees them. With the limit of 9 used here the largest value is 999999999, which
    // fits 32 bits. Leading zeros count as digits.
    uint64_t v = 0;
    uint32_t digits = 0;
    for (; **p >= '0' && **p <= '9'; (*p)++, digits++)
        if (digits < limit_digits)
            v = v * 10 + (uint64_t)(**p - '0');
    if (digits == 0 || digits > limit_digits || v == 0)
        return false;
    *out = (uint32_t)v;
    return true;
}

}  // namespace

// Tells whether any card has the mode, so that a misspelt id and an id of another card can get
// different messages. Searching modes alone is enough, because the one separate substitute table
// repeats a row of gc_modes.
bool nubus_mode_known(const char *mode)
{
    for (card_registry_t e = nubus_card_catalog(); *e; e++) {
        const nubus_card_desc_t *card = nubus_card_lookup((*e)->id);
        if (card && nubus_mode_lookup(card->modes, mode, nullptr, nullptr))
            return true;
    }
    return false;
}

// Splits text such as 800x600x8 and checks the limits in turn, reporting the first that fails. The
// outputs are written only on success, each may be null, and message is set to null when the text
// is accepted.
bool nubus_parse_custom_mode(const char *text, uint32_t *width, uint32_t *height, uint32_t *depth,
                             const char **message)
{
    const char *why = nullptr;
    uint32_t w = 0, h = 0, d = 0;
    const char *p = text;
    if (!text || !*text)
        why = "empty custom_mode";
    else if (!read_number(&p, 9, &w) || *p++ != 'x' || !read_number(&p, 9, &h) || *p++ != 'x' ||
             !read_number(&p, 9, &d) || *p)
        why = "expected WxHxD (e.g. 800x600x8)";
    else if (w >= 65536)
        why = "width must be <= 65535";
    else if (h > 2048)
        why = "height must be <= 2048";
    else if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32)
        why = "depth must be 1/2/4/8/16/32";
    else if (w % 32)
        why = "width must be a multiple of 32";
    else if ((uint64_t)w * d >= 131072)
        why = "rowBytes (width*depth/8) must be < 0x4000";
    // The row limit is tested in bits: 4064x600x32 gives 130048 bits, or 16256 bytes, and passes,
    // while 4096x600x32 gives exactly 131072 and is refused.
    if (message)
        *message = why;
    if (why)
        return false;
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (depth)
        *depth = d;
    return true;
}

// Splits a mode id into row id and depth, then looks for a row that has both. 13in_rgb_8bpp
// becomes row 13in_rgb with 8 bits. The outputs may be null and stay untouched when nothing is
// found.
bool nubus_mode_lookup(const monitor_info_t *table, const char *mode, const monitor_info_t **row,
                       int *depth)
{
    if (!table || !mode)
        return false;
    // The last underscore is the separator, because row ids contain underscores themselves. An
    // empty row id or one above 39 characters is refused.
    const char *sep = std::strrchr(mode, '_');
    if (!sep || sep == mode || sep - mode > 39)
        return false;
    const char *p = sep + 1;
    int bits = 0;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; p++) {
        bits = bits * 10 + (*p - '0');
        // Leaving as soon as the value passes 32 also keeps a long run of digits from overflowing
        // bits.
        if (bits > 32)
            return false;
    }
    if (bits < 1 || std::strcmp(p, "bpp") != 0)
        return false;
    size_t name_len = (size_t)(sep - mode);
    for (const monitor_info_t *r = table; r->id; r++) {
        // Comparing the length first keeps a mere prefix of a row id from matching.
        if (std::strlen(r->id) != name_len || std::strncmp(r->id, mode, name_len) != 0)
            continue;
        // The search goes on after a row with the right id but without this depth, so a later row
        // with the same id could still match.
        if (!depth_listed(r->depths, bits))
            continue;
        if (row)
            *row = r;
        if (depth)
            *depth = bits;
        return true;
    }
    return false;
}

// Validates one slot record and returns true if it can be used. Each refusal leaves through
// card_message with a text for the user, and the record is changed only at the end of a successful
// final pass.
bool nubus_configure_slots(const model_nubus_slot_t *slots, const char *model_id, slot_config_t *r,
                           int final, char *buf, size_t size)
{
    const model_nubus_slot_t *decl = slot_row(slots, r->slot);
    if (!decl || (decl->kind != MODEL_NUBUS_BUILTIN && decl->kind != MODEL_NUBUS_OPEN))
        return card_message(buf, size, "NuBus slot $%X on model '%s' takes no card", r->slot,
                            model_id);
    const nubus_card_desc_t *card = nullptr;
    // Set only for a card named by the user on an open slot; the model's own default or built-in
    // card does not count and escapes the missing-ROM refusal below.
    bool chosen = false;
    if (r->empty) {
        if (decl->kind == MODEL_NUBUS_BUILTIN)
            return card_message(buf, size,
                                "NuBus slot $%X on model '%s' is built in and cannot be emptied",
                                r->slot, model_id);
    } else if (r->card[0]) {
        card = nubus_card_lookup(r->card);
        if (!card) {
            // The loose match only supplies the hint. The id itself must match exactly, so a near
            // miss is still refused.
            const char *hint = card_registry_find_loose(nubus_card_catalog(), r->card);
            if (hint)
                return card_message(buf, size,
                                    "unknown card id '%s' — did you mean '%s'? (see "
                                    "catalog.nubus_cards)",
                                    r->card, hint);
            return card_message(buf, size, "unknown card id '%s' (see catalog.nubus_cards)",
                                r->card);
        }
        // A built-in slot accepts just the name of its own card, while an open slot takes any
        // display card, whatever its default is.
        bool fits = decl->kind == MODEL_NUBUS_BUILTIN
                        ? decl->builtin_card && std::strcmp(decl->builtin_card, r->card) == 0
                        : card->kind == NUBUS_CARD_DISPLAY;
        if (!fits)
            return card_message(buf, size,
                                "card '%s' fits no slot on model '%s' (see "
                                "catalog.profile(\"%s\").cards)",
                                r->card, model_id, model_id);
        chosen = decl->kind == MODEL_NUBUS_OPEN;
    } else {
        card = nubus_card_lookup(decl->kind == MODEL_NUBUS_BUILTIN ? decl->builtin_card
                                                                   : decl->default_card);
    }
    // An emptied slot, or one without a default card, has no entry, so the messages below need
    // this placeholder.
    const char *card_id = card ? card->info.id : "(none)";
    const char *rom = r->rom[0] ? r->rom : nullptr;
    if (r->substitute) {
        if (!card || !card->has_substitute)
            return card_message(buf, size, "slot $%X's card '%s' has no substitute ROM", r->slot,
                                card_id);
        if (rom)
            return card_message(buf, size,
                                "slot $%X: a ROM file and the substitute ROM cannot both be given",
                                r->slot);
    }
    bool substitute = r->substitute;
    // In the final pass the substitute ROM is also taken when custom geometry is asked for or no
    // real ROM is available. This must come before the table is chosen: gc_832x624_8bpp passes an
    // early check, but is refused here if the 8•24 GC ends up on its substitute ROM.
    if (final && card && card->has_substitute && !substitute)
        substitute = r->custom_mode[0] || !vrom_available_for(card->info.id, rom);
    const monitor_info_t *table = nubus_card_mode_table(card, substitute);
    if (r->mode[0]) {
        if (!nubus_mode_known(r->mode))
            return card_message(buf, size, "unknown video-mode id '%s'", r->mode);
        if (!nubus_mode_lookup(table, r->mode, nullptr, nullptr))
            return card_message(
                buf, size, "video mode '%s' does not belong to slot $%X's card '%s'%s", r->mode,
                r->slot, card_id, substitute ? " with its substitute ROM" : "");
    }
    if (r->custom_mode[0]) {
        uint32_t w = 0, h = 0, d = 0;
        const char *why = nullptr;
        if (!nubus_parse_custom_mode(r->custom_mode, &w, &h, &d, &why))
            return card_message(buf, size, "custom_mode '%s' invalid: %s", r->custom_mode, why);
        if (!card || !card->custom_geometry_hook)
            return card_message(buf, size, "slot $%X's card '%s' takes no custom geometry", r->slot,
                                card_id);
        // Starts empty so that the message below has a valid string even if the hook writes none.
        char hook_message[256] = "";
        if (!card->custom_geometry_hook(w, h, d, hook_message, sizeof hook_message))
            return card_message(buf, size, "custom_mode '%s' on slot $%X's card '%s': %s",
                                r->custom_mode, r->slot, card_id, hook_message);
    }
    if (!monitor_allowed(table, r->monitor))
        return card_message(buf, size, "monitor '%s' is not one slot $%X's card '%s' drives",
                            r->monitor, r->slot, card_id);
    if (r->option_count > 0)
        return card_message(buf, size, "slot $%X's card '%s' takes no option '%s'", r->slot,
                            card_id, r->options[0].name);
    if (rom) {
        // Cleared first, so card_id is null unless the reader fills it in; both uses below allow
        // for that.
        declrom_known_t known = {};
        if (!vrom_file_is_declrom(rom, &known))
            return card_message(buf, size, "vrom '%s' is not a recognised declaration ROM", rom);
        if (!card || !known.card_id || std::strcmp(known.card_id, card->info.id) != 0)
            return card_message(buf, size, "vrom '%s' is for card '%s', not slot $%X's '%s'", rom,
                                known.card_id ? known.card_id : "", r->slot, card_id);
    }
    // Cards with a substitute ROM never fail here, since the step above has already switched them
    // over when no ROM was available. That leaves cards such as mac_ii_video_card.
    if (final && card && !substitute && chosen && card->needs_rom &&
        !vrom_available_for(card->info.id, rom))
        return card_message(buf, size,
                            "card '%s' (slot $%X) needs a declaration ROM but no offered vROM "
                            "file provides it",
                            card->info.id, r->slot);
    // Stored only once every check has passed, so a refused record keeps the user's own setting.
    if (final)
        r->substitute = substitute;
    return true;
}

// Gives a record without a monitor the row its mode names, along with that row's sense code. A
// monitor that is already set is left alone.
void nubus_card_default_mode(const nubus_card_desc_t *entry, slot_config_t *record)
{
    if (!entry || !record || record->monitor[0])
        return;
    const monitor_info_t *table = nubus_card_mode_table(entry, record->substitute);
    if (!table || !table->id)
        return;
    const monitor_info_t *row = nullptr;
    // An empty mode, or one not in this table, falls back to the first row, so the order of rows
    // decides the default. For mdc_8_24 that is 13in_rgb with sense 6.
    if (!nubus_mode_lookup(table, record->mode, &row, nullptr))
        row = table;
    std::snprintf(record->monitor, sizeof record->monitor, "%s", row->id);
    record->sense = row->sense;
}
