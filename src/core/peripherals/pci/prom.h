// The PCI expansion-ROM catalogue: recognising an expansion-ROM file and
// the card kind it serves, the registry of offered files (the host offers
// its system directory's ".prom" and ".rom" files; a slot setting may name
// one), and loading a card's ROM when the slot code builds it. Its object
// is catalog.proms (offer, identify). Messages go to the category "prom".
#pragma once

#include <cstddef>
#include <cstdint>

struct romreg_t;

// What identifying a file found.
struct prom_known_t {
    uint64_t key;    // vendor << 32 | device << 16 | FCode checksum field
    char id[16];     // "%04x-%04x-%04x" of vendor, device and checksum field
    uint8_t intact;  // the FCode checksum verifies
    uint64_t size;   // the file's size
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t checksum;    // the FCode header's checksum field
    uint32_t class_code;  // the 24-bit class; the code type for a ROM of another code type
    uint32_t fcode_offset;
    const char *card_id;      // the card the ROM serves (verdicts 5 and 7)
    const char *description;  // what a known foreign ROM is (verdict 6)
};

// Verdicts of prom_identify.
enum : int {
    PROM_UNREADABLE = 0,
    PROM_BAD_SIZE = 1,
    PROM_NOT_PROM = 2,
    PROM_NOT_FCODE = 3,
    PROM_UNCLAIMED = 4,
    PROM_DAMAGED = 5,
    PROM_FOREIGN = 6,
    PROM_RECOGNISED = 7,
};

// Identifies the file; record and size (either may be NULL) are filled as
// far as the file allows. Never reads past the file.
int prom_identify(const char *path, prom_known_t *record, uint64_t *size);
// The same on bytes already read (size = the file's size).
int prom_identify_bytes(const uint8_t *data, uint64_t size, prom_known_t *record);
// True when the file is a recognised PCI expansion ROM; *known (when given)
// then names its card.
bool prom_file_is_prom(const char *path, prom_known_t *known);
// The registry's identify function: logs the verdict and, for a recognised
// file, answers its key, size and card.
bool prom_offer(const char *path, uint64_t *key, uint64_t *size, const char **card_id);
// True when an expansion ROM for the card is at hand: the given file (when
// path is not empty) or one offered to the registry.
bool prom_available_for(const char *card_id, const char *path);
// Reads the card's ROM from path, or from the offered files when path is
// NULL or empty; the data (malloc'd) and a malloc'd copy of the path used are
// handed over. Each out pointer may be NULL.
bool prom_load_card(const char *card_id, const char *path, uint8_t **data, size_t *size,
                    char **path_used);

// Offers every file of folder whose name ends with suffix to the registry.
void prom_scan_dir(const char *folder, const char *suffix);
// Offers one file to the registry.
void prom_offer_file(const char *path);
// The registry of offered files (process-wide, like the video ROMs').
romreg_t *prom_registry(void);
