// A card ROM registry: which offered files provide which card's ROM. The
// video ROM registry of the NuBus cards and the PCI expansion-ROM registry
// are both one of these, each with its own identify function and known-ROM
// list.
#pragma once

#include <cstddef>
#include <cstdint>

struct romreg_item_t {
    uint64_t key;
    uint64_t size;
    const char *card_id;
    char *path;  // owned copy
};

struct romreg_t {
    romreg_item_t *items = {};
    size_t count = {};
    size_t capacity = {};
    const char *prefix = {};  // log prefix
    bool (*identify)(const char *path, uint64_t *key, uint64_t *size, const char **card_id) = {};
    size_t known_count = {};
    void (*known)(size_t index, const char **card_id, uint64_t *key, bool *preferred) = {};
};

// Identifies the file and remembers it: an item with the same key takes the
// new path, otherwise a new item is appended.
void romreg_offer(romreg_t *reg, const char *path);
// The n-th offered file (from 0) that provides the card: known ROMs with the
// preferred flag first, then the others, each in table order; files in offer
// order. NULL when there is none; *size and *key filled when found.
const char *romreg_find_for_card(const romreg_t *reg, const char *card_id, size_t n, uint64_t *size,
                                 uint64_t *key);
bool romreg_has_rom_for(const romreg_t *reg, const char *card_id);
// Offers every file of the folder (rom_scan_dir's rules).
void romreg_scan_dir(romreg_t *reg, const char *folder, const char *suffix);
// Forgets every item.
void romreg_clear(romreg_t *reg);
