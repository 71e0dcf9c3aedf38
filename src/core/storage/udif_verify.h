// Read-only checks of a UDIF image: every chunk decoded against the
// checksums the file states, and a summary of the block map and of the
// keys this system's writer adds, read without decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;

struct udif_verify_report_t {
    uint64_t bytes;  // sectors x 512
    uint64_t sectors;
    uint64_t file_size;   // 0 when the check failed
    uint64_t zero_bytes;  // zero and ignore chunks
    uint64_t chunks;      // examined
    uint32_t crc;         // of the block table, when the file has exactly one
};

struct udif_info_t {
    uint64_t sectors;
    uint64_t bytes;  // "tq-byte-length" when present, non-zero and not larger
    uint64_t chunks;
    uint64_t zero_bytes;
    uint64_t stored_bytes;  // the data fork's length
    uint64_t tables;
    uint32_t crc;  // the stated checksum of the only block table
    uint64_t max_chunk_bytes;
    bool tq_profile;
    char source_name[256];
    char origin[4096];
};

// 0 or -22, -5, -12, -27, -95, -84 with the place named in message.
int udif_verify(source_t *source, udif_verify_report_t *report, char *message, size_t size);
// 0 or the error of the block map reader (-22 without a source or record).
int udif_read_tq_keys(source_t *source, udif_info_t *info);
