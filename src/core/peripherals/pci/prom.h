// PCI expansion-ROM files as the configuration sees them: whether a file is a
// card's expansion ROM, and whether a ROM is at hand for a card.
//
// Stand-ins until the expansion-ROM reader and its registry come with the
// PCI cards (pci_services_pending.cpp): no file is recognised and no ROM is
// at hand.
#pragma once

#include <cstdint>

// What identifying an expansion-ROM file found.
struct prom_known_t {
    uint64_t size;
    const char *card_id;  // the card the ROM serves
};

// True when the file is a recognised PCI expansion ROM; *known (when given)
// then names its card.
bool prom_file_is_prom(const char *path, prom_known_t *known);
// True when an expansion ROM for the card is at hand: the given file (when
// path is not empty) or one offered to the expansion-ROM registry.
bool prom_available_for(const char *card_id, const char *path);

// Offers every file of folder whose name ends with suffix to the PCI
// expansion-ROM registry; nothing is reported back.
void prom_scan_dir(const char *folder, const char *suffix);
// Offers one file to the PCI expansion-ROM registry.
void prom_offer_file(const char *path);
