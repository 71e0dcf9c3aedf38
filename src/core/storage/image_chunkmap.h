// Chunk map sources: the logical bytes of a compressed or sparse disk image
// (UDIF, NDIF, QCOW2) served from a table of zero, stored and compressed
// extents. A reader parses its format into rows and hands the table to
// chunkmap_source_new; chunks are decoded whole, on demand.
#pragma once

#include <cstddef>
#include <cstdint>

struct log_category_t;
struct source_t;

enum : uint32_t {
    CHUNK_ZERO = 0,
    CHUNK_STORED = 1,
    CHUNK_NDIF = 2,
    CHUNK_UDIF = 3,
    CHUNK_QCOW2 = 4,
};

// One row: a range of the disk's logical bytes.
struct chunkmap_extent_t {
    uint64_t logical_offset;
    uint64_t logical_length;
    uint64_t stored_offset;  // where its bytes start in the parent
    uint64_t stored_length;
    uint32_t type;      // CHUNK_*
    uint32_t raw_code;  // the format's own code: picks the decoder, shown in messages
};

struct chunkmap_t {
    source_t *parent;  // retained once the source is made
    chunkmap_extent_t *extents;
    size_t count;
    size_t capacity;
    uint64_t size;             // the disk's logical size
    char *name;                // "parent#format"
    const char *format;        // "udif", "ndif", "qcow2"
    const char *display_name;  // "UDIF", "NDIF", "QCOW2"
    // Per row, once the source is made: the error a coded row's data gave,
    // so that a bad chunk is not decoded again for every read that meets it.
    int32_t *failed;
};

constexpr size_t CHUNKMAP_MAX_STORED_ROWS = 4194304;

// The "image" log category the chunk map readers write to.
log_category_t *image_log();

// An empty table of a format, for a reader to fill; NULL without memory.
chunkmap_t *chunkmap_new(const char *format, const char *display_name, uint64_t size);
// Frees a table that was never handed to chunkmap_source_new.
void chunkmap_free(chunkmap_t *map);
// Appends a row (the array doubles from 64 rows): 0 or -12.
int chunkmap_append(chunkmap_t *map, const chunkmap_extent_t *row);
// Appends a stored row clipped to the file (nothing past its end, which then
// reads as zeros), lengthening the last row when it continues it in both
// the disk and the file: 0, -27 over the row limit, -12.
int chunkmap_append_stored(chunkmap_t *map, uint64_t logical_offset, uint64_t stored_offset,
                           uint64_t length, uint64_t file_size);
// Takes the table in every case. With error 0 the rows are sorted and
// checked for overlaps; on any error the table is logged as unusable
// ("%s '%s': unusable %s (%d)", what being "block map" or "cluster map"),
// freed, and NULL returned with *out_error set.
source_t *chunkmap_source_new(chunkmap_t *map, int error, const char *what, source_t *parent,
                              int *out_error);

// Decodes one coded row into dest (the row's logical length): 0 or a
// negative errno, with the rate-limited alerts of an unreadable chunk. A row
// of the source's table whose data failed to decode fails again at once.
int chunkmap_decode(chunkmap_t *map, const chunkmap_extent_t *row, uint8_t *dest);

// The decoders, each filling exactly length bytes: 0 or a negative errno.
// An NDIF ADC chunk (code 0x83) whose stream ends early is zero-filled.
int ndif_decode_chunk(uint32_t code, const uint8_t *in, size_t in_len, uint8_t *out,
                      size_t out_size, uint64_t length);
// UDIF: 1 copy, 0x80000004..8 ADC, zlib, bzip2, LZFSE, xz.
int udif_decode_chunk(uint32_t code, const uint8_t *in, size_t in_len, uint8_t *out,
                      size_t out_size, uint64_t length);
// A raw-deflate cluster of 1 << cluster_bits bytes, of which the first
// length are wanted (the disk's last cluster may be cut).
int qcow2_decode_cluster(uint32_t cluster_bits, const uint8_t *in, size_t in_len, uint8_t *out,
                         uint64_t length);
// The codec method of a UDIF chunk type, or -1.
int udif_codec_method(uint32_t code);
