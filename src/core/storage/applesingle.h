// AppleSingle and AppleDouble containers (version 2, big-endian), through
// which resource forks and Finder information travel on host file systems.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t APPLESINGLE_MAGIC = 0x00051600;
constexpr uint32_t APPLEDOUBLE_MAGIC = 0x00051607;
constexpr uint32_t APPLESINGLE_VERSION = 0x00020000;
constexpr uint32_t APPLESINGLE_MAX_ENTRIES = 32;
constexpr size_t APPLESINGLE_HEADER_SIZE = 26;  // before the entry descriptors
constexpr size_t APPLESINGLE_DESCRIPTOR_SIZE = 12;
constexpr size_t APPLESINGLE_FINDER_INFO_SIZE = 32;

enum : uint32_t {
    APPLESINGLE_ID_DATA_FORK = 1,
    APPLESINGLE_ID_RESOURCE_FORK = 2,
    APPLESINGLE_ID_FINDER_INFO = 9,
};

struct applesingle_entry_t {
    uint32_t id;
    const uint8_t *bytes;  // into the parsed buffer; NULL when length is 0
    uint32_t length;
};

// A parsed container; everything points into the caller's buffer. When an
// id occurs twice, the quick fields keep the later entry.
struct applesingle_t {
    uint32_t magic;
    uint32_t version;
    uint32_t count;
    applesingle_entry_t entries[APPLESINGLE_MAX_ENTRIES];
    applesingle_entry_t data_fork;
    applesingle_entry_t resource_fork;
    applesingle_entry_t finder_info;
};

// An entry to write.
struct applesingle_write_entry_t {
    uint32_t id;
    const void *bytes;
    uint64_t length;
};

// Header checks: either magic, version 2, 1 to 32 entries, every descriptor
// present, every id non-zero and every entry inside the buffer.
bool applesingle_check(const void *buffer, size_t length);
bool applesingle_validate(const void *buffer, size_t length, uint32_t *count);
// 0, or -22 when the check fails.
int applesingle_parse(const void *buffer, size_t length, applesingle_t *out);

// The header with offsets assigned in order after it: its length, or -22
// (count outside 1..32, an id of 0, a data fork in an AppleDouble, a buffer
// too small, or entries that do not fit the format's 32-bit offsets).
int applesingle_write_header(bool single, const applesingle_write_entry_t *entries, uint32_t count,
                             void *buffer, size_t size);
// Header and entries in one malloc'd buffer: 0, -22 or -12.
int applesingle_build(bool single, const applesingle_write_entry_t *entries, uint32_t count,
                      uint8_t **out, size_t *out_size);
// An AppleDouble of the Finder information (first, when given; 32 bytes) and
// the resource fork (when not empty): 0, -22 with neither, or -12.
int appledouble_build(const void *resource_fork, size_t resource_length, const void *finder_info,
                      uint8_t **out, size_t *out_size);
