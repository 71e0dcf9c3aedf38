/*
 * Works out what a disk's first blocks hold and how large the volume on it says it is.
 * volume_detect tests signatures at fixed offsets in a buffer, and volume_detect_source fills such
 * a buffer from a source first. apm_read turns a partition map into a heap record that apm_free
 * releases; apm_find_volume uses it to accept only maps with one plain HFS partition.
 * volume_claimed_blocks joins these to decide whether an image is shorter than its volume claims.
 * Blocks and offsets come from the disk, so they are range-checked before use.
 */
#include "core/storage/volume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/storage/source.h"

namespace {

constexpr size_t kBlock = 512;
constexpr uint32_t kMaxMapEntries = 256;

uint32_t be16(const uint8_t *p)
{
    return (uint32_t)p[0] << 8 | p[1];
}

uint32_t be32(const uint8_t *p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool sig(const uint8_t *p, const char *two)
{
    return p[0] == (uint8_t)two[0] && p[1] == (uint8_t)two[1];
}

}  // namespace

bool apm_entry_valid(const uint8_t *block)
{
    if (!block || !sig(block, "PM"))
        return false;
    // Map entries carry the map's block count at offset 4; a count outside 1 to 256 rules the
    // block out as an entry.
    uint32_t n = be32(block + 4);
    return n >= 1 && n <= kMaxMapEntries;
}

// Copying ends at the first zero byte or at field_size, so out needs field_size + 1 bytes: the
// 32-byte names go into char[33].
void apm_copy_field(char *out, const uint8_t *field, size_t field_size)
{
    size_t n = 0;
    while (n < field_size && field[n])
        n++;
    while (n && (field[n - 1] == ' ' || field[n - 1] == 0))
        n--;
    std::memcpy(out, field, n);
    out[n] = 0;
}

// The result indexes the table in apm_partition_class_name, and apm_find_volume compares it with
// plain numbers, so a renumbering must change all three.
int apm_partition_class(const char *type)
{
    if (!type)
        return 0;
    if (!strcasecmp(type, "Apple_HFS") || !strcasecmp(type, "Apple_HFSX"))
        return 1;
    if (!strcasecmp(type, "Apple_UNIX_SVR2"))
        return 2;
    if (!strcasecmp(type, "Apple_partition_map"))
        return 3;
    // Only the first 12 characters count, so "Apple_Driver43" is class 4 as well.
    if (!strncasecmp(type, "Apple_Driver", 12))
        return 4;
    if (!strcasecmp(type, "Apple_Free"))
        return 5;
    if (!strcasecmp(type, "Apple_Patches"))
        return 6;
    return 0;
}

const char *apm_partition_class_name(int klass)
{
    static const char *const names[] = {"--", "HFS", "UFS", "map", "drvr", "free", "patch"};
    return klass >= 0 && klass <= 6 ? names[klass] : "--";
}

apm_map_t *apm_read(const uint8_t *buffer, size_t length, const char **message)
{
    const char *dummy;
    if (!message)
        message = &dummy;
    if (!buffer || length < 2 * kBlock) {
        *message = "short read on APM block";
        return nullptr;
    }
    const uint8_t *b1 = buffer + kBlock;
    if (!sig(b1, "PM")) {
        *message = "APM signature missing on block 1";
        return nullptr;
    }
    // The count in the first entry sizes the array; counts in later entries are not consulted.
    uint32_t total = be32(b1 + 4);
    if (total < 1 || total > kMaxMapEntries) {
        *message = "pmMapBlkCnt out of range (1..256)";
        return nullptr;
    }
    auto *map = static_cast<apm_map_t *>(std::calloc(1, sizeof(apm_map_t)));
    if (map)
        map->entries = static_cast<apm_partition_t *>(std::calloc(total, sizeof(apm_partition_t)));
    if (!map || !map->entries) {
        // apm_free takes a null map as well as one whose entries failed to allocate.
        apm_free(map);
        *message = "out of memory";
        return nullptr;
    }
    map->map_blocks = total;
    // Entry i sits in block i + 1, which ends at byte (i + 2) * 512; a 1536-byte buffer yields at
    // most two entries. Running short or meeting a block without "PM" is no error: count then
    // stays below map_blocks, which callers can compare.
    for (uint32_t i = 0; i < total && (i + 2) * kBlock <= length; i++) {
        const uint8_t *e = buffer + (i + 1) * kBlock;
        if (!sig(e, "PM"))
            break;
        apm_partition_t *p = &map->entries[map->count++];
        p->index = i + 1;
        p->start = be32(e + 8);
        p->count = be32(e + 12);
        apm_copy_field(p->name, e + 16, 32);
        apm_copy_field(p->type, e + 48, 32);
        p->status = be32(e + 88);
        p->boot_size = be32(e + 96);
        apm_copy_field(p->processor, e + 120, 16);
        p->klass = apm_partition_class(p->type);
    }
    return map;
}

void apm_free(apm_map_t *map)
{
    if (!map)
        return;
    std::free(map->entries);
    std::free(map);
}

// length is the number of bytes in hand and extent the size of the whole volume. Both are tested,
// so a short buffer is not overrun and a tiny volume is not misnamed.
volume_kind_t volume_detect(const uint8_t *buffer, size_t length, uint64_t extent)
{
    volume_kind_t r = {VOLUME_NONE, false};
    if (!buffer)
        return r;
    // The descriptor lies in the 2048-byte sector 16, at 16 * 2048 = 32768. The test reads up to
    // byte 32774, hence 32775 bytes, and the extent must cover the full sector, 34816.
    r.iso9660 = extent >= 34816 && length >= 32775 && buffer[32768] == 1 &&
                std::memcmp(buffer + 32769, "CD001", 5) == 0 && buffer[32774] == 1;
    bool header = length >= 1026 && extent >= 1536;
    // The order decides between formats that share a disk. The map comes first and ISO 9660 last,
    // so a hybrid disc reports its Apple side in kind while iso9660 stays true.
    if (length >= 1024 && extent >= 1024 && apm_entry_valid(buffer + kBlock))
        r.kind = VOLUME_APM;
    else if (header && sig(buffer + 1024, "BD"))
        r.kind = VOLUME_HFS;
    else if (header && sig(buffer + 1024, "HX"))
        r.kind = VOLUME_HFSX;
    else if (header && sig(buffer + 1024, "H+"))
        r.kind = VOLUME_HFS_PLUS;
    else if (extent >= 10240 && length >= 9568 && be32(buffer + 9564) == 0x00011954)
        r.kind = VOLUME_UFS;
    else if (header && be16(buffer + 1024) == 0xD2D7)
        r.kind = VOLUME_MFS;
    else if (r.iso9660)
        r.kind = VOLUME_ISO9660;
    return r;
}

volume_kind_t volume_detect_source(source_t *source, uint64_t offset, uint64_t extent)
{
    volume_kind_t none = {VOLUME_NONE, false};
    uint64_t size = source_size(source);
    if (!source || offset >= size)
        return none;
    // 34816 bytes reach past the deepest test in volume_detect; a smaller source or extent
    // shortens the read.
    size_t n = (size_t)std::min<uint64_t>({size - offset, extent, 34816});
    std::vector<uint8_t> buf(n);
    if (n == 0 || source_read(source, offset, buf.data(), n) != 0)
        return none;
    return volume_detect(buf.data(), n, extent);
}

bool volume_kind_is_hfs(int kind)
{
    return kind == VOLUME_HFS || kind == VOLUME_HFS_PLUS || kind == VOLUME_HFSX;
}

const char *volume_kind_name(int kind)
{
    static const char *const names[] = {nullptr, "APM", "HFS", "HFS+",
                                        "HFSX",  "MFS", "UFS", "ISO 9660"};
    return kind >= 1 && kind <= 7 ? names[kind] : nullptr;
}

// HFSX is left out here, although volume_kind_is_hfs counts it as HFS.
bool volume_is_bare_hfs(const uint8_t *buffer, size_t length)
{
    if (!buffer || length < 1536 || sig(buffer, "ER") || sig(buffer + kBlock, "PM"))
        return false;
    int kind = volume_detect(buffer, length, length).kind;
    return kind == VOLUME_HFS || kind == VOLUME_HFS_PLUS;
}

namespace {

// A volume that shares blocks with the map's own entries or with another
// partition is a damaged or hostile map: writing the volume would overwrite
// them.
bool overlaps_others(const apm_map_t &map, const apm_partition_t &p)
{
    // The map's entries fill blocks 1 to count, so with three entries block 4 is the first a
    // volume may use.
    if (p.start <= map.count)
        return true;
    for (uint32_t i = 0; i < map.count; i++) {
        const apm_partition_t &q = map.entries[i];
        // Ranges are half open: 10 + 5 and 15 + 5 only touch. The 64-bit sums cannot wrap with
        // 32-bit disk values, and empty partitions are ignored.
        if (&q != &p && q.count && q.start < p.start + p.count && p.start < q.start + q.count)
            return true;
    }
    return false;
}

}  // namespace

// start and count are written only when the result is true.
bool apm_find_volume(const uint8_t *buffer, size_t length, uint64_t *start, uint64_t *count)
{
    if (!buffer || length < 1024 || !apm_entry_valid(buffer + kBlock))
        return false;
    if (sig(buffer, "ER") && be16(buffer + 16) != 0)
        return false;
    apm_map_t *map = apm_read(buffer, length, nullptr);
    if (!map)
        return false;
    // A partly read map is refused, because an unseen entry could overlap the volume.
    bool ok = map->count == map->map_blocks;
    const apm_partition_t *hfs = nullptr;
    for (uint32_t i = 0; ok && i < map->count; i++) {
        const apm_partition_t &p = map->entries[i];
        if (p.klass == 2 || p.klass == 4)
            ok = false;
        else if (p.klass == 1) {
            // A second HFS partition makes the choice ambiguous, so the map is turned down.
            if (hfs)
                ok = false;
            hfs = &p;
        }
    }
    // The volume header is the third block of the partition, so two blocks or fewer cannot hold a
    // volume.
    ok = ok && hfs && hfs->start > 1 && hfs->count > 2 && !overlaps_others(*map, *hfs);
    if (ok) {
        *start = hfs->start;
        *count = hfs->count;
    }
    apm_free(map);
    return ok;
}

// Returns 512-byte blocks; 0 means an unknown signature or a block size that is zero or no
// multiple of 512.
uint64_t volume_size_blocks(const uint8_t *h)
{
    if (!h)
        return 0;
    if (sig(h, "H+") || sig(h, "HX")) {
        uint32_t bs = be32(h + 40);
        // 1000 allocation blocks of 4096 bytes make 1000 * 8 = 8000.
        return bs && bs % 512 == 0 ? (uint64_t)be32(h + 44) * (bs / 512) : 0;
    }
    if (sig(h, "BD")) {
        uint32_t bs = be32(h + 20);
        // HFS counts only its allocation area, so the blocks before it and two after it are added:
        // 1000 blocks of 1024 bytes starting at 5 make 2000 + 5 + 2 = 2007.
        return bs && bs % 512 == 0 ? (uint64_t)be16(h + 18) * (bs / 512) + be16(h + 28) + 2 : 0;
    }
    return 0;
}

// Takes the image's block count in a and returns it unchanged unless a larger believable claim is
// found.
uint64_t volume_claimed_blocks(volume_read_fn read, void *context, uint64_t a, uint64_t *start)
{
    if (start)
        *start = 0;
    if (!read || a <= 2)
        return a;
    size_t n = (size_t)std::min<uint64_t>(a, 64) * kBlock;
    std::vector<uint8_t> buf(n);
    if (!read(context, 0, buf.data(), n))
        return a;
    uint64_t claimed = 0, partition = 0;
    int kind = volume_detect(buf.data(), n, n).kind;
    uint64_t s, c;
    if (!sig(buf.data(), "ER") && !sig(buf.data() + kBlock, "PM") &&
        (kind == VOLUME_HFS || kind == VOLUME_HFS_PLUS)) {
        claimed = volume_size_blocks(buf.data() + 1024);
    } else if (apm_find_volume(buf.data(), n, &s, &c) && a >= s + 3) {
        // Three blocks are just enough for volume_is_bare_hfs, with the header in the last one.
        uint8_t head[1536];
        if (read(context, s * kBlock, head, sizeof head) && volume_is_bare_hfs(head, sizeof head)) {
            uint64_t v = volume_size_blocks(head + 1024);
            if (v) {
                // The partition's length caps the claim, so the volume cannot grow past its own
                // partition.
                claimed = s + std::min(v, c);
                partition = s;
            }
        }
    }
    // The first test must come first, as the unsigned subtraction would wrap for a smaller claim.
    // Growth is limited to 2097152 blocks, which is 1 GiB.
    if (claimed <= a || claimed - a > 2097152 || claimed >= 4294967200ull)
        return a;
    if (start)
        *start = partition;
    return claimed;
}
