// The HFS+ and HFSX reader: the mount and the record formats. It fills the
// HFS reader's volume context, so lookup, listing and fork reading are that
// reader's. Names keep the decomposed form HFS+ stores them in.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/fs_reader.h"
#include "core/storage/bigendian.h"
#include "core/storage/source.h"

namespace {

// Builds an hfs_volume_t from the two special files the volume header describes, the extents
// overflow file and the catalog. Both take the same path: a fork record is decoded, the fork is
// read whole into one buffer, its B-tree header is checked, and the leaves are walked with a
// callback that appends to a table in the volume. The buffer is freed after each walk, so the
// tables keep decoded values and no pointers into it. Without a usable catalog there is no mount.
constexpr uint32_t kRootId = 2;
// The header gives its two forks without file ids, so the mount supplies these when it decodes
// them.
constexpr uint32_t kExtentsFileId = 3, kCatalogFileId = 4;
// 32 MiB and 128 MiB. Both files are held in memory whole, so these bound what a volume header can
// make the mount allocate.
constexpr uint64_t kExtentsLimit = 0x2000000, kCatalogLimit = 0x8000000;
// Volume header offsets.
constexpr size_t kBlockSize = 40, kExtentsFork = 192, kCatalogFork = 272;

uint32_t be16(const uint8_t *p)
{
    return storage_be16(p);
}
uint32_t be32(const uint8_t *p)
{
    return storage_be32(p);
}

// Writes one to four bytes with no terminator and returns how many, so out needs room for four.
// Surrogate values are not rejected here; utf16be_to_utf8 has already replaced or joined them.
size_t put_utf8(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    // For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp > 0xFFFF) {
        out[0] = (char)(0xF0 | cp >> 18);
        out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[3] = (char)(0x80 | (cp & 0x3F));
        return 4;
    }
    out[0] = (char)(0xE0 | cp >> 12);
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
}

// The B-tree header's node size and first leaf, when the file can hold them.
bool btree_header(const uint8_t *file, size_t size, uint32_t *node_size, uint32_t *first_leaf)
{
    // The node size is the last field read, at bytes 32 and 33, so 34 bytes are the least that
    // will do.
    if (size < 34)
        return false;
    *first_leaf = be32(file + 24);
    *node_size = be16(file + 32);
    return *node_size <= size && hfs_power_of_two_in(*node_size, 512, 32768);
}

}  // namespace

// The result is terminated whenever size is not zero, and is cut between characters, never inside
// one. An unpaired surrogate becomes U+FFFD instead of ending the name.
void utf16be_to_utf8(const uint8_t *units, size_t count, char *buffer, size_t size)
{
    if (!size)
        return;
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t cp = be16(units + 2 * i);
        // A low half met here had no high half before it, since a proper pair consumes both units
        // below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = i + 1 < count ? be16(units + 2 * (i + 1)) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i++;
            } else {
                cp = 0xFFFD;
            }
        }
        char bytes[4];
        size_t n = put_utf8(cp, bytes);
        // The extra byte keeps room for the terminator.
        if (used + n + 1 > size)
            break;
        std::memcpy(buffer + used, bytes, n);
        used += n;
    }
    buffer[used] = 0;
}

// Decodes an 80-byte fork record: the length in the first 8 bytes, then eight start and count
// pairs from byte 16. The caller must have checked that all 80 bytes are there. The id and fork
// type are not in the record and come from the caller.
void hfsplus_fork_from_disk(hfs_fork_t *fork, const uint8_t *r, uint32_t file_id, uint8_t type)
{
    std::memset(fork, 0, sizeof *fork);
    fork->logical_length = (uint64_t)be32(r) << 32 | be32(r + 4);
    fork->file_id = file_id;
    fork->fork_type = type;
    for (int i = 0; i < 8; i++)
        fork->extents[i] = {be32(r + 16 + i * 8), be32(r + 20 + i * 8)};
}

// On success the caller owns the buffer and must free it. On failure out and length are left
// untouched, which lets the mount free its pointer on every path. The length handed back is the
// count actually read, so callers test that and not the fork's logical length.
int hfsplus_read_special(hfs_volume_t *v, const hfs_fork_t *fork, uint64_t limit, uint8_t **out,
                         size_t *length)
{
    if (!fork->logical_length || fork->logical_length > limit)
        return -EINVAL;
    auto *buffer = static_cast<uint8_t *>(std::malloc(fork->logical_length));
    if (!buffer)
        return -ENOMEM;
    size_t done = 0;
    int rc = hfs_fork_read(v, fork, 0, buffer, fork->logical_length, &done);
    if (rc < 0) {
        std::free(buffer);
        return rc;
    }
    *out = buffer;
    *length = done;
    return 0;
}

// Leaf callback for the catalog. The record is a key (length, parent id, name length, name)
// followed by its data. Returns 1 for a malformed record, 0 for one taken or of no interest, and
// -ENOMEM when the table cannot grow.
int hfsplus_catalog_add(void *volume, const uint8_t *r, size_t n)
{
    auto *v = static_cast<hfs_volume_t *>(volume);
    if (n <= 1)
        return 1;
    size_t key_len = be16(r);
    if (key_len <= 5 || n < key_len + 2)
        return 1;
    size_t name_len = be16(r + 6);
    // The key must hold the whole name: 5 units need 5 * 2 + 8 = 18 bytes counting the length
    // field, so key_len must be at least 16. At least two bytes must follow for the record type.
    if (name_len >= 256 || key_len + 2 < name_len * 2 + 8 || n - (key_len + 2) <= 1)
        return 1;
    const uint8_t *d = r + key_len + 2;
    size_t dn = n - (key_len + 2);
    uint32_t type = be16(d);
    uint32_t parent = be32(r + 2);
    // A thread record has the item's own id in its key, so the one keyed by the root id carries
    // the volume's name.
    if (type == 3) {
        if (parent == kRootId && dn > 9) {
            size_t len = be16(d + 8);
            if (len && dn >= len * 2 + 10)
                utf16be_to_utf8(d + 10, len, v->name, sizeof v->name);
        }
        return 0;
    }
    if (type != 1 && type != 2)
        return 0;
    // A folder is read up to its id, which ends at byte 12. A file is read up to the end of its
    // second fork, 168 + 80 = 248.
    if ((type == 1 && dn < 12) || (type == 2 && dn < 248))
        return 1;
    hfs_catalog_record_t *c = hfs_catalog_append(v);
    if (!c)
        return -ENOMEM;
    c->parent_id = parent;
    utf16be_to_utf8(r + 8, name_len, c->name, sizeof c->name);
    c->kind = (uint8_t)type;
    c->id = be32(d + 8);
    if (type == 1) {
        c->valence = be32(d + 4);
        if (dn >= 20)
            c->mod_date = be32(d + 16);
        // The root folder's own key also holds the volume name; it serves until a root thread
        // record supplies one.
        if (c->id == kRootId && !v->name[0])
            std::snprintf(v->name, sizeof v->name, "%s", c->name);
        return 0;
    }
    c->mod_date = be32(d + 16);
    hfsplus_fork_from_disk(&c->data_fork, d + 88, c->id, 0);
    // 0xFF marks the resource fork, as it does in the key of an overflow record.
    hfsplus_fork_from_disk(&c->rsrc_fork, d + 168, c->id, 0xFF);
    std::memcpy(c->finder_info, d + 48, 32);
    return 0;
}

// Leaf callback for the overflow file, with the same return values as hfsplus_catalog_add. A
// record is a 2-byte length, a 10-byte key and eight 8-byte extents, 76 bytes in all.
int hfsplus_extents_add(void *volume, const uint8_t *r, size_t n)
{
    auto *v = static_cast<hfs_volume_t *>(volume);
    if (n < 76 || be16(r) != 10)
        return 1;
    hfs_extent_record_t *e = hfs_extents_append(v);
    if (!e)
        return -ENOMEM;
    e->fork_type = r[2];
    e->file_id = be32(r + 4);
    e->first_block = be32(r + 8);
    for (int i = 0; i < 8; i++)
        e->extents[i] = {be32(r + 12 + i * 8), be32(r + 16 + i * 8)};
    return 0;
}

void *hfsplus_mount(source_t *source, uint64_t offset, uint64_t length)
{
    uint8_t vh[512];
    // The volume header is the 512 bytes at 1024, hence the minimum length of 1536.
    if (!source || length < 1536 || fs_read_range(source, offset, length, 1024, vh, 512) != 0)
        return nullptr;
    if (vh[0] != 'H' || (vh[1] != '+' && vh[1] != 'X'))
        return nullptr;
    uint32_t block_size = be32(vh + kBlockSize);
    if (!block_size || block_size % 512 || block_size > 0x100000)
        return nullptr;
    hfs_volume_t *v = hfs_volume_new(source, offset, length, block_size);
    if (!v)
        return nullptr;

    // Overflow extents first: they may hold the rest of the catalog. A
    // broken overflow file only costs the extents it holds.
    hfs_fork_t fork;
    hfsplus_fork_from_disk(&fork, vh + kExtentsFork, kExtentsFileId, 0);
    uint8_t *file = nullptr;
    size_t size = 0;
    uint32_t node_size = 0, first = 0;
    if (fork.logical_length && hfsplus_read_special(v, &fork, kExtentsLimit, &file, &size) == 0) {
        if (btree_header(file, size, &node_size, &first) && first &&
            hfs_btree_walk_leaves(file, size, node_size, first, hfsplus_extents_add, v,
                                  "HFS+ extents overflow",
                                  "the fork extents they hold will not be read") < 0) {
            // A failed walk may already have appended records. The count and capacity are cleared
            // along with the pointer so that the volume is left with a consistent empty table.
            std::free(v->extents);
            v->extents = nullptr;
            v->extent_count = v->extent_capacity = 0;
        }
        std::free(file);
        file = nullptr;
    }

    hfsplus_fork_from_disk(&fork, vh + kCatalogFork, kCatalogFileId, 0);
    // The tests run left to right and each relies on the ones before it: file, size, node_size and
    // first are set again for the catalog before the walk uses them.
    if (fork.logical_length < 1 || fork.logical_length > kCatalogLimit ||
        hfsplus_read_special(v, &fork, kCatalogLimit, &file, &size) < 0 || size <= 33 ||
        !btree_header(file, size, &node_size, &first) ||
        hfs_btree_walk_leaves(file, size, node_size, first, hfsplus_catalog_add, v, "HFS+ catalog",
                              "the files they describe will not be found") < 0) {
        std::free(file);
        hfs_unmount(v);
        return nullptr;
    }
    std::free(file);
    hfs_records_shrink(v);
    if (!v->name[0])
        std::snprintf(v->name, sizeof v->name, "HFS+");
    return v;
}
