// Disk Copy 6 (NDIF) images: the block map is a 'bcem' resource in the
// image's resource fork; the chunks (zero, stored, ADC) are in its data
// fork. The reader serves the disk through a chunk map source.
#pragma once

#include <cstddef>
#include <cstdint>

struct rsrc_map_t;
struct source_t;

constexpr uint32_t NDIF_BLOCK_MAP_TYPE = 0x6263656D;  // 'bcem'
constexpr uint64_t NDIF_MAX_FORK = 16777216;

struct ndif_entry_t {
    uint32_t start_sector;
    uint32_t sector_count;
    uint32_t type;
    uint64_t stored_offset;  // in the data fork (data start added)
    uint32_t stored_length;
};

struct ndif_block_map_t {
    uint32_t total_sectors;  // 512-byte sectors of the disk
    ndif_entry_t *entries;
    size_t count;
};

// Reads the fork whole (up to 16 MiB) and asks ndif_has_block_map.
bool ndif_rsrc_has_block_map(source_t *rsrc);
// A resource fork with a 'bcem' resource of at least 128 bytes.
bool ndif_has_block_map(const uint8_t *buffer, size_t length);
// The block map resource (id 128, else the first 'bcem'): 0, -22 not a
// resource fork, -2 none. *map is the parsed fork, for the caller to free.
int ndif_find_block_map(const uint8_t *buffer, size_t length, const uint8_t **data,
                        size_t *data_length, rsrc_map_t **map);
// The converted entries: 0, -22, -2 or -12. Free with ndif_block_map_free.
int ndif_parse_block_map(const uint8_t *buffer, size_t length, ndif_block_map_t *out);
void ndif_block_map_free(ndif_block_map_t *map);
// The disk as a chunk map source, or NULL with *error.
source_t *ndif_open(source_t *data, source_t *rsrc, int *error);
