/*
 * Fills a NuBus card's declaration ROM window and notes on the card where the image came from.
 * declrom_prepare allocates a zeroed window, then either generates the substitute or calls
 * declrom_load_vrom_card, which prefers the card's checkpoint image to a named file and searches
 * the registry when no file is named. Each source passes through declrom_expand_lanes, with the
 * image's last byte as its lane code, before declrom_set_card_rom replaces the card's path, CRC
 * and raw image. rom_size stays 0 until an image is in the window.
 */
#include "core/peripherals/nubus/declrom_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/declrom.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/nubus/tqvrom.h"
#include "core/peripherals/nubus/vrom.h"
#include "core/storage/hostfs.h"

namespace {

log_category_t *nubus_log(void)
{
    static log_category_t *cat = log_category_get("nubus");
    return cat;
}

const char *card_name(const nubus_card_desc_t *entry)
{
    return entry->info.label ? entry->info.label : entry->info.id;
}

}  // namespace

// Takes ownership of raw, which must come from malloc because a later call or free_card releases
// it. With a NULL card nothing is taken and raw stays the caller's.
void declrom_set_card_rom(nubus_card_t *card, const char *path, uint32_t crc, uint8_t *raw,
                          size_t raw_size)
{
    if (!card)
        return;
    // Duplicated before the old path is freed, so path may be the card's own rom_path.
    char *copy = path ? strdup(path) : nullptr;
    std::free(card->rom_path);
    card->rom_path = copy;
    card->rom_crc = crc;
    std::free(card->rom_file);
    card->rom_file = raw;
    card->rom_file_size = raw ? raw_size : 0;
}

bool declrom_read_file(const char *path, size_t size, uint8_t *window, size_t window_length,
                       uint8_t **raw)
{
    if (raw)
        *raw = nullptr;
    if (!path || !window || size < 1 || size > window_length)
        return false;
    uint8_t *bytes = nullptr;
    size_t length = 0;
    if (hostfs_read_file(path, size, &bytes, &length) != 0 || length != size) {
        std::free(bytes);
        return false;
    }
    uint8_t lanes = bytes[size - 1];
    if (!declrom_expand_lanes(bytes, size, window, window_length, lanes)) {
        log_printf(nubus_log(), 0,
                   "declrom_load_vrom_card: '%s' has unsupported byteLanes $%02x (or exceeds the "
                   "bus window)",
                   path, lanes);
        std::free(bytes);
        return false;
    }
    if (raw)
        *raw = bytes;
    else
        std::free(bytes);
    return true;
}

// The image stays the caller's. The card gets no raw image, so a checkpoint stores an empty path
// and blob for it.
bool declrom_install_builtin(nubus_card_t *card, const char *name, const uint8_t *image,
                             size_t length, uint8_t *window, size_t window_length)
{
    if (!window || !name || !image || length < DECLROM_FORMAT_BLOCK)
        return false;
    uint8_t lanes = image[length - 1];
    if (!declrom_expand_lanes(image, length, window, window_length, lanes)) {
        log_printf(nubus_log(), 0,
                   "declrom_install_builtin: '%s' blob has unsupported byteLanes $%02x (or exceeds "
                   "the bus window)",
                   name, lanes);
        return false;
    }
    if (card) {
        // Holds "builtin:" (8), up to 63 characters of the name and the terminator: 72 bytes.
        char path[72];
        std::snprintf(path, sizeof path, "builtin:%.63s", name);
        const uint8_t *f = image + length - 12;
        // The CRC is stored most significant byte first, starting 12 bytes before the image's end:
        // 12 34 56 78 gives 0x12345678.
        uint32_t crc = (uint32_t)f[0] << 24 | (uint32_t)f[1] << 16 | (uint32_t)f[2] << 8 | f[3];
        declrom_set_card_rom(card, path, crc, nullptr, 0);
    }
    return true;
}

// A NULL path means a search by card id. With a NULL card the window is filled but nothing is
// recorded. *out_path is a heap copy the caller frees, and NULL on failure.
bool declrom_load_vrom_card(nubus_card_t *card, const char *card_id, const char *path,
                            uint8_t *window, size_t window_length, char **out_path)
{
    if (out_path)
        *out_path = nullptr;
    if (!window || !card_id || !window_length)
        return false;
    // A checkpoint image decides the outcome alone: if it belongs to another card or cannot be
    // expanded, the load fails without trying any file.
    if (card && card->ckpt_rom) {
        declrom_known_t known = {};
        uint32_t crc = 0;
        if (declrom_identify(card->ckpt_rom, card->ckpt_rom_size, &known, &crc) != 3 ||
            std::strcmp(known.card_id, card_id) != 0) {
            log_printf(nubus_log(), 0,
                       "declrom_load_vrom_card: the checkpoint's declaration ROM is not card "
                       "'%s''s",
                       card_id);
            return false;
        }
        uint8_t lanes = card->ckpt_rom[card->ckpt_rom_size - 1];
        if (!declrom_expand_lanes(card->ckpt_rom, card->ckpt_rom_size, window, window_length,
                                  lanes)) {
            log_printf(nubus_log(), 0,
                       "declrom_load_vrom_card: the checkpoint's ROM for '%s' has unsupported "
                       "byteLanes $%02x",
                       card_id, lanes);
            return false;
        }
        // The card needs its own copy because seat frees ckpt_rom as soon as the card's init has
        // run.
        uint8_t *copy = (uint8_t *)std::malloc(card->ckpt_rom_size);
        if (!copy)
            return false;
        std::memcpy(copy, card->ckpt_rom, card->ckpt_rom_size);
        const char *from =
            card->ckpt_rom_path && *card->ckpt_rom_path ? card->ckpt_rom_path : "checkpoint";
        declrom_set_card_rom(card, from, known.crc, copy, card->ckpt_rom_size);
        if (out_path)
            *out_path = strdup(from);
        return true;
    }
    const char *used = nullptr;
    uint8_t *raw = nullptr;
    size_t raw_size = 0;
    uint32_t crc = 0;
    if (!path) {
        for (size_t n = 0;; n++) {
            uint64_t size = 0;
            // Candidates are taken by index until the registry returns NULL; one that cannot be
            // read or expanded is passed over. size and crc go into each call, so after the break
            // they belong to the file used.
            const char *p = vrom_find_for_card(card_id, n, &size, &crc);
            if (!p)
                return false;
            if (declrom_read_file(p, (size_t)size, window, window_length, &raw)) {
                used = p;
                raw_size = (size_t)size;
                break;
            }
        }
    } else {
        declrom_known_t known = {};
        if (!vrom_file_is_declrom(path, &known) || std::strcmp(known.card_id, card_id) != 0) {
            log_printf(nubus_log(), 0,
                       "declrom_load_vrom_card: '%s' is not a declaration ROM for card '%s'", path,
                       card_id);
            return false;
        }
        if (!declrom_read_file(path, known.size, window, window_length, &raw))
            return false;
        used = path;
        raw_size = known.size;
        crc = known.crc;
    }
    if (out_path)
        *out_path = strdup(used);
    if (card)
        declrom_set_card_rom(card, used, crc, raw, raw_size);
    else
        std::free(raw);
    return true;
}

void declrom_run_substitute(nubus_card_t *card, const nubus_card_desc_t *entry,
                            const nubus_slot_t *record)
{
    if (!card || !entry || !card->rom)
        return;
    // A hook may build its table in this buffer, so it has to live until tqvrom has used the
    // table.
    alignas(8) uint8_t scratch[392] = {};
    const monitor_info_t *table =
        entry->substitute_mode_hook ? entry->substitute_mode_hook(record, scratch) : nullptr;
    // The hook's table comes first, then substitute_modes, then the card's ordinary modes.
    if (!table)
        table = entry->substitute_modes ? entry->substitute_modes : entry->modes;
    declrom_builder_t *b = tqvrom((int)entry->personality, table);
    if (b && declrom_install_builtin(card, entry->info.id, b->buffer, b->pos, card->rom,
                                     entry->rom_window))
        card->rom_size = entry->rom_window;
    else
        log_printf(nubus_log(), 0,
                   "slot $%X: %s: the substitute declaration ROM failed to generate; declaration "
                   "ROM is zero-filled",
                   card->slot, card_name(entry));
    declrom_free(b);
}

// Returns true even when the substitute could not be generated, so such a card is still
// initialised, with a zero-filled window.
bool declrom_prepare(nubus_card_t *card, const nubus_card_desc_t *entry, const nubus_slot_t *record,
                     checkpoint_t *stream)
{
    if (!card || !entry || !record || !entry->rom_window)
        return false;
    std::free(card->rom);
    card->rom = (uint8_t *)std::calloc(entry->rom_window, 1);
    card->rom_size = 0;
    if (!card->rom)
        return false;
    if (record->substitute) {
        declrom_run_substitute(card, entry, record);
        return true;
    }
    if (declrom_load_vrom_card(card, entry->info.id, record->rom[0] ? record->rom : nullptr,
                               card->rom, entry->rom_window, nullptr)) {
        card->rom_size = entry->rom_window;
        return true;
    }
    if (entry->substitute_fallback) {
        log_printf(nubus_log(), 0,
                   "slot $%X: %s: the declaration ROM could not be loaded; running the substitute",
                   card->slot, card_name(entry));
        // Falling back during a restore marks the checkpoint as failed, though the window is still
        // filled. The record is const, so the switch shows in the card's flag alone.
        if (stream)
            ckpt_fail(stream);
        card->substitute = 1;
        declrom_run_substitute(card, entry, record);
        return true;
    }
    log_printf(nubus_log(), 0, "slot $%X: %s: the declaration ROM could not be loaded", card->slot,
               card_name(entry));
    // Clearing the pointer keeps free_card from freeing the window a second time.
    std::free(card->rom);
    card->rom = nullptr;
    return false;
}
