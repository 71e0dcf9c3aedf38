/*
 * Reads and writes AppleSingle and AppleDouble containers in memory. Parsing rests on one
 * validator that checks the header, the descriptors and the entry ranges before a pointer to an
 * entry is handed out. Building goes the other way: appledouble_build picks entries,
 * applesingle_build sizes and allocates, applesingle_write_header lays out the descriptors, and
 * the bytes are then copied in the same order, which is what makes the offsets true.
 */
#include "core/storage/applesingle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t get32(const uint8_t *p)
{
    // Cast before shifting: a promoted int would overflow for a first byte of 0x80 or more.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

size_t header_size(uint32_t count)
{
    return APPLESINGLE_HEADER_SIZE + APPLESINGLE_DESCRIPTOR_SIZE * count;
}

}  // namespace

bool applesingle_validate(const void *buffer, size_t length, uint32_t *count)
{
    const auto *p = static_cast<const uint8_t *>(buffer);
    if (!p || length < APPLESINGLE_HEADER_SIZE)
        return false;
    uint32_t magic = get32(p);
    if (magic != APPLESINGLE_MAGIC && magic != APPLEDOUBLE_MAGIC)
        return false;
    if (get32(p + 4) != APPLESINGLE_VERSION)
        return false;
    uint32_t n = uint32_t(p[24]) << 8 | p[25];
    // The descriptors must fit before the loop reads them; count stays unwritten on this and every
    // other failure.
    if (n < 1 || n > APPLESINGLE_MAX_ENTRIES || length < header_size(n))
        return false;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *d = p + APPLESINGLE_HEADER_SIZE + APPLESINGLE_DESCRIPTOR_SIZE * i;
        // 64-bit sum: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and pass.
        uint64_t offset = get32(d + 4), len = get32(d + 8);
        if (get32(d) == 0 || offset + len > length)
            return false;
    }
    if (count)
        *count = n;
    return true;
}

bool applesingle_check(const void *buffer, size_t length)
{
    return applesingle_validate(buffer, length, nullptr);
}

int applesingle_parse(const void *buffer, size_t length, applesingle_t *out)
{
    uint32_t n = 0;
    // A validated n of at most 32 also keeps the loop inside out->entries; on failure *out is left
    // untouched.
    if (!out || !applesingle_validate(buffer, length, &n))
        return -EINVAL;
    const auto *p = static_cast<const uint8_t *>(buffer);
    *out = {};
    out->magic = get32(p);
    out->version = get32(p + 4);
    out->count = n;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *d = p + APPLESINGLE_HEADER_SIZE + APPLESINGLE_DESCRIPTOR_SIZE * i;
        applesingle_entry_t &e = out->entries[i];
        e.id = get32(d);
        e.length = get32(d + 8);
        e.bytes = e.length ? p + get32(d + 4) : nullptr;
        // A missing fork leaves its quick field zeroed with id 0, while an empty one has its id
        // set and bytes null.
        if (e.id == APPLESINGLE_ID_DATA_FORK)
            out->data_fork = e;
        else if (e.id == APPLESINGLE_ID_RESOURCE_FORK)
            out->resource_fork = e;
        else if (e.id == APPLESINGLE_ID_FINDER_INFO)
            out->finder_info = e;
    }
    return 0;
}

int applesingle_write_header(bool single, const applesingle_write_entry_t *entries, uint32_t count,
                             void *buffer, size_t size)
{
    if (!entries || count < 1 || count > APPLESINGLE_MAX_ENTRIES)
        return -EINVAL;
    size_t head = header_size(count);
    // Two entries of 32 and 100 bytes have a header of 26 + 2 * 12 = 50, so their offsets are 50
    // and 82 and the end is 182.
    uint64_t offset = head;
    for (uint32_t i = 0; i < count; i++) {
        if (entries[i].id == 0 || (!single && entries[i].id == APPLESINGLE_ID_DATA_FORK))
            return -EINVAL;
        // Offsets and lengths are 32-bit fields: a larger container cannot be said.
        if (entries[i].length > UINT32_MAX - offset)
            return -EINVAL;
        offset += entries[i].length;
    }
    // All entries were checked before this point, so a refused call writes nothing.
    if (!buffer || size < head)
        return -EINVAL;
    auto *p = static_cast<uint8_t *>(buffer);
    // Also zeroes bytes 8 to 23, which no line below sets.
    std::memset(p, 0, head);
    put32(p, single ? APPLESINGLE_MAGIC : APPLEDOUBLE_MAGIC);
    put32(p + 4, APPLESINGLE_VERSION);
    p[24] = uint8_t(count >> 8);
    p[25] = uint8_t(count);
    offset = head;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *d = p + APPLESINGLE_HEADER_SIZE + APPLESINGLE_DESCRIPTOR_SIZE * i;
        put32(d, entries[i].id);
        put32(d + 4, uint32_t(offset));
        put32(d + 8, uint32_t(entries[i].length));
        offset += entries[i].length;
    }
    return int(head);
}

int applesingle_build(bool single, const applesingle_write_entry_t *entries, uint32_t count,
                      uint8_t **out, size_t *out_size)
{
    // Cleared first so that a caller can free *out after any failure.
    if (out)
        *out = nullptr;
    if (out_size)
        *out_size = 0;
    if (!out || !out_size || !entries || count < 1 || count > APPLESINGLE_MAX_ENTRIES)
        return -EINVAL;
    uint64_t total = header_size(count);
    for (uint32_t i = 0; i < count; i++) {
        if (entries[i].length && !entries[i].bytes)
            return -EINVAL;
        // Bounding each length keeps the 64-bit sum of at most 32 entries from overflowing.
        if (entries[i].length > UINT32_MAX)
            return -EINVAL;
        total += entries[i].length;
    }
    if (total > UINT32_MAX || total > SIZE_MAX)
        return -EINVAL;
    auto *buffer = static_cast<uint8_t *>(malloc(size_t(total)));
    if (!buffer)
        return -ENOMEM;
    int head = applesingle_write_header(single, entries, count, buffer, size_t(total));
    if (head < 0) {
        // The header writer still refuses what is not checked here, such as an id of 0, so the
        // buffer has to be released.
        free(buffer);
        return head;
    }
    size_t at = size_t(head);
    for (uint32_t i = 0; i < count; i++) {
        // An empty entry may have null bytes, which memcpy must not be given even for size 0.
        if (entries[i].length)
            std::memcpy(buffer + at, entries[i].bytes, size_t(entries[i].length));
        at += size_t(entries[i].length);
    }
    *out = buffer;
    *out_size = size_t(total);
    return 0;
}

int appledouble_build(const void *resource_fork, size_t resource_length, const void *finder_info,
                      uint8_t **out, size_t *out_size)
{
    applesingle_write_entry_t entries[2];
    uint32_t count = 0;
    if (finder_info)
        entries[count++] = {APPLESINGLE_ID_FINDER_INFO, finder_info, APPLESINGLE_FINDER_INFO_SIZE};
    // A null resource_fork with a length is refused later by applesingle_build.
    if (resource_length)
        entries[count++] = {APPLESINGLE_ID_RESOURCE_FORK, resource_fork, resource_length};
    if (count == 0) {
        if (out)
            *out = nullptr;
        if (out_size)
            *out_size = 0;
        return -EINVAL;
    }
    return applesingle_build(false, entries, count, out, out_size);
}
