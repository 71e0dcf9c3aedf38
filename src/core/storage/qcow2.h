// QEMU QCOW2 images (versions 2 and 3) read in place: the L1 and L2 tables
// are walked once at open time into a chunk map of stored runs and
// compressed clusters. Images that need a backing file, a key, an external
// data file or an unknown feature are refused with the reason.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;

enum : uint64_t {
    QCOW2_FEATURE_DIRTY = 1u << 0,
    QCOW2_FEATURE_CORRUPT = 1u << 1,
    QCOW2_FEATURE_EXTERNAL_DATA = 1u << 2,
    QCOW2_FEATURE_COMPRESSION_TYPE = 1u << 3,
    QCOW2_FEATURE_EXTENDED_L2 = 1u << 4,
};

struct qcow2_header_t {
    uint32_t version;
    uint64_t backing_file_offset;
    uint32_t cluster_bits;
    uint64_t virtual_size;
    uint32_t encryption;
    uint32_t l1_size;  // entries
    uint64_t l1_offset;
    uint64_t incompatible_features;
    uint32_t header_length;    // 72 for version 2
    uint8_t compression_type;  // 0 deflate, 1 zstd
};

// At least 72 bytes with the magic and version 2 or 3.
bool qcow2_probe(const uint8_t *bytes, size_t length);
// 0, -22 malformed or -95 refused, with a fixed text in *message.
int qcow2_parse_header(const uint8_t *bytes, size_t length, qcow2_header_t *out,
                       const char **message);
// Where a compressed cluster's descriptor puts its deflate stream.
void qcow2_compressed_extent(uint64_t descriptor, uint32_t cluster_bits, uint64_t *host_offset,
                             uint64_t *length);
// The virtual disk as a chunk map source, or NULL with *error.
source_t *qcow2_open(source_t *source, int *error);
