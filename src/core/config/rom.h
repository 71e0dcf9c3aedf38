// Boot ROM images: reading them from files (a Lisa boot ROM from its two
// chips), classifying them (68K Macintosh, PowerPC Macintosh, Lisa),
// forming their identity text, verifying their own checksums and finding
// them in the table of known ROMs, which says which models each one boots.
//
// A ROM is recognised when its identity and size match a known row,
// supported when that row lists a model, intact when its checksums verify.
#pragma once

#include <cstddef>
#include <cstdint>

struct memory_t;
struct obj_node_t;

// Kinds of image (rom_info_t.kind).
enum : uint32_t {
    ROM_KIND_NONE = 0,  // not a ROM image
    ROM_KIND_MAC68K = 1,
    ROM_KIND_PPC = 2,
    ROM_KIND_LISA = 3,
};

// rom_known_t.flags: a PowerPC image whose PowerPC section is not checked.
constexpr uint32_t ROM_FLAG_PPC_UNCHECKED = 0x1;

// Sizes of Lisa images and of each of their two chips.
constexpr size_t ROM_LISA_SIZE = 16384;
constexpr size_t ROM_LISA_CHIP_SIZE = 8192;

struct rom_info_t {
    uint32_t kind;    // ROM_KIND_*
    char id[32];      // identity text; empty when none could be formed
    uint8_t intact;   // the checksums verify
    char reason[80];  // why not intact or not a ROM; empty when intact
};

struct rom_known_t {
    const char *name;
    const char *const *models;  // ids of the models it boots, NULL-terminated; NULL when none
    const char *id;             // identity text
    uint64_t size;
    uint64_t checksum_span;  // 68K images: leading bytes the checksum covers (0: all)
    uint32_t flags;          // ROM_FLAG_*
    const char *variant;     // revision text, or NULL
};

// Lisa chip of an 8 KB file (rom_file_info_t.lisa_chip).
enum : uint32_t {
    ROM_LISA_CHIP_NONE = 0,
    ROM_LISA_CHIP_HIGH = 1,
    ROM_LISA_CHIP_LOW = 2,
};

struct rom_file_info_t {
    const rom_known_t *known;  // NULL when not recognised
    rom_info_t info;
    uint64_t file_size;
    uint32_t lisa_chip;  // ROM_LISA_CHIP_*
};

// ---- Identification ----

// Classifies and verifies an image; a known row adjusts the verification
// (checksum span, unchecked PowerPC section).
void rom_identify(const uint8_t *data, size_t size, const rom_known_t *known, rom_info_t *out);
void rom_identify_image(const uint8_t *data, size_t size, rom_info_t *out);
// The known row of an image, identifying it again with the row when the row
// adjusts the verification; NULL when not recognised. out may be NULL.
const rom_known_t *rom_lookup_known(const uint8_t *data, size_t size, rom_info_t *out);
bool rom_known_has_models(const rom_known_t *row);

// The known rows in table order.
size_t rom_known_count(void);
const rom_known_t *rom_known_at(size_t index);  // NULL past the end
// The first row with that identity and another size (the ROM the user's file
// would be if it were not cut or padded); NULL when none.
const rom_known_t *rom_known_other_size(const char *id, uint64_t size);

// ---- Files ----

// The file's bytes in a malloc'd buffer, or NULL (also for an empty file);
// on failure "Failed to read ROM file: %s" is printed unless quiet.
uint8_t *rom_read_file(const char *path, size_t *size, bool quiet);
// The 16 KB Lisa image interleaved from two 8 KB chip files, in whichever
// order passes the boot ROM's self-check (a warning when neither does), or
// NULL with a message.
uint8_t *rom_read_lisa_pair(const char *path_a, const char *path_b, size_t *size);
// Reads and identifies a file quietly; 0, or -1 when out is NULL, the path
// is NULL or empty, or the file cannot be read or is empty. out is zeroed
// first whenever it is given.
int rom_identify_file(const char *path, rom_file_info_t *out);

// Prints a ROM message to the host's console route, else standard output.
void rom_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- The running machine's ROM ----

// Identifies the ROM a memory map holds (with the known-row adjustment);
// false, with info cleared and *known NULL, when the map holds none.
bool rom_memory_identify(memory_t *map, rom_info_t *info, const rom_known_t **known);
// The "rom" node under the machine node, made once; later calls return it.
obj_node_t *rom_node_create(obj_node_t *machine);
