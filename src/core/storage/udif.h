// UDIF disk images (".dmg"): the 'koly' trailer, the property list's "blkx"
// block tables, and the reader that serves the disk in place from them
// through a chunk map source (chunks decode when first touched).
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;

constexpr size_t UDIF_TRAILER_SIZE = 512;
constexpr uint64_t UDIF_MAX_PLIST = 16777216;

// The trailer fields the reader keeps.
struct udif_trailer_t {
    uint64_t data_fork_offset;
    uint64_t data_fork_length;
    uint32_t segment_count;
    uint32_t data_checksum_type;
    uint32_t data_checksum;  // its first 32 bits
    uint64_t xml_offset;
    uint64_t xml_length;
    uint64_t sector_count;  // 512-byte sectors of the disk
};

// One chunk of a block table; sectors relative to the table.
struct udif_chunk_t {
    uint32_t type;
    uint64_t sector;
    uint64_t sector_count;
    uint64_t stored_offset;  // from the start of the file
    uint64_t stored_length;
};

struct udif_block_table_t {
    char name[64];
    uint64_t first_sector;
    uint64_t sector_count;
    uint32_t checksum_type;
    uint32_t checksum;  // its first 32 bits
    udif_chunk_t *chunks;
    size_t chunk_count;
};

struct udif_block_tables_t {
    udif_block_table_t *tables;  // in property-list order
    size_t count;
    uint64_t highest_sector;  // the end of the furthest table
};

// The last 512 of length bytes carry "koly", version 4 and header size 512.
bool udif_has_koly(const uint8_t *buffer, size_t length);
// 0, -22 malformed, -95 segmented, -27 a disk of 2^32 sectors or more.
int udif_parse_trailer(const uint8_t *bytes, udif_trailer_t *out);
// The trailer and block tables of an image: 0 or a negative errno with, past
// the trailer check, a fixed text in *message. With plist given the
// property list's text (NUL-terminated) is handed over; free it with free().
int udif_read_block_map(source_t *source, udif_trailer_t *trailer, char **plist,
                        size_t *plist_length, udif_block_tables_t *tables, const char **message);
// 0, -2 no block tables, -22 malformed, -95 unsupported, -12.
int udif_parse_block_map(const char *text, size_t length, udif_block_tables_t *tables);
void udif_block_tables_free(udif_block_tables_t *tables);
// The value following <key>KEY</key> in text, entities decoded and cut to
// size - 1 bytes; true when the key is there.
bool plist_get_string(const char *text, size_t length, const char *key, char *buffer, size_t size);

// The disk of an image as a chunk map source, or NULL with *error. A limit
// of 0 picks the in-place limit itself.
source_t *udif_open(source_t *source, size_t limit, int *error);

// The largest decoded chunk an image is read in place with; the setter
// clamps to 512 bytes .. 64 MiB.
size_t image_chunk_limit(void);
void image_set_chunk_limit(size_t bytes);
