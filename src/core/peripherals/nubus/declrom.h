// Declaration-ROM files as the configuration sees them: whether a file is a
// card's declaration ROM, and whether a ROM is at hand for a card.
//
// Stand-ins until the declaration-ROM reader and the video ROM registry come
// with the NuBus cards (nubus_pending.cpp): no file is recognised and no ROM
// is at hand.
#pragma once

#include <cstdint>

// What identifying a declaration-ROM file found.
struct declrom_known_t {
    uint32_t crc;
    uint32_t size;
    const char *card_id;  // the card the ROM belongs to
};

// True when the file is a recognised declaration ROM; *known (when given)
// then names its card.
bool vrom_file_is_declrom(const char *path, declrom_known_t *known);
// True when a declaration ROM for the card is at hand: the given file (when
// path is not empty) or one offered to the video ROM registry.
bool vrom_available_for(const char *card_id, const char *path);

// Offers every file of folder whose name ends with suffix to the video ROM
// registry; nothing is reported back.
void vrom_scan_dir(const char *folder, const char *suffix);
// Offers one file to the video ROM registry.
void vrom_offer_file(const char *path);
