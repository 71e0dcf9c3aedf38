/*
 * Keeps one item per ROM key in a growing array, using the identify and known callbacks of the
 * registry. Offering fills the array; lookup walks the known table and joins it to the items by
 * key, so array order matters only among items of equal key. Paths are owned copies, but card_id
 * is stored as given, so identify must supply a string that outlives the item.
 */
#include "core/peripherals/romreg.h"

#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/rom_scan.h"

void romreg_offer(romreg_t *reg, const char *path)
{
    if (!reg || !reg->identify || !path || !*path)
        return;
    uint64_t key = 0, size = 0;
    const char *card = nullptr;
    if (!reg->identify(path, &key, &size, &card) || !card)
        return;
    // Copied before the array is touched, so running out of memory leaves the registry as it was.
    char *copy = strdup(path);
    if (!copy)
        return;
    romreg_item_t *item = nullptr;
    for (size_t i = 0; i < reg->count && !item; i++)
        if (reg->items[i].key == key)
            item = &reg->items[i];
    if (item) {
        // A path returned earlier by romreg_find_for_card for this item becomes invalid here.
        std::free(item->path);
    } else {
        if (reg->count == reg->capacity) {
            size_t cap = reg->capacity ? reg->capacity * 2 : 8;
            void *grown = std::realloc(reg->items, cap * sizeof *reg->items);
            if (!grown) {
                std::free(copy);
                return;
            }
            reg->items = (romreg_item_t *)grown;
            reg->capacity = cap;
        }
        item = &reg->items[reg->count++];
    }
    *item = {key, size, card, copy};
    static log_category_t *cat = log_category_get("rom");
    log_printf(cat, 2, "%s: '%s' provides card '%s' (key $%012llX)", reg->prefix, path, card,
               (unsigned long long)key);
}

const char *romreg_find_for_card(const romreg_t *reg, const char *card_id, size_t n, uint64_t *size,
                                 uint64_t *key)
{
    if (!reg || !reg->known || !card_id)
        return nullptr;
    // Pass 0 takes preferred rows, pass 1 the rest. n counts matches across both: with one file of
    // each rank offered, n = 1 gives the non-preferred one.
    for (int pass = 0; pass < 2; pass++)
        for (size_t k = 0; k < reg->known_count; k++) {
            const char *card = nullptr;
            uint64_t known_key = 0;
            bool preferred = false;
            reg->known(k, &card, &known_key, &preferred);
            if (preferred != (pass == 0) || !card || std::strcmp(card, card_id) != 0)
                continue;
            for (size_t i = 0; i < reg->count; i++) {
                if (reg->items[i].key != known_key)
                    continue;
                if (n-- > 0)
                    continue;
                if (size)
                    *size = reg->items[i].size;
                if (key)
                    *key = reg->items[i].key;
                return reg->items[i].path;
            }
        }
    return nullptr;
}

bool romreg_has_rom_for(const romreg_t *reg, const char *card_id)
{
    return romreg_find_for_card(reg, card_id, 0, nullptr, nullptr) != nullptr;
}

void romreg_scan_dir(romreg_t *reg, const char *folder, const char *suffix)
{
    rom_scan_dir(
        folder, suffix,
        [](const char *path, void *user) { romreg_offer(static_cast<romreg_t *>(user), path); },
        reg);
}

// Frees the paths and the array but keeps the callbacks, so the registry can be filled again.
void romreg_clear(romreg_t *reg)
{
    if (!reg)
        return;
    for (size_t i = 0; i < reg->count; i++)
        std::free(reg->items[i].path);
    std::free(reg->items);
    reg->items = nullptr;
    reg->count = reg->capacity = 0;
}
