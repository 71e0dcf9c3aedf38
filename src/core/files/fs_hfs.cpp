// The file-system reader interface's shared pieces (the reader table, the
// bounded window read, the fork source) and the HFS reader. The catalog is
// loaded into memory at mount time and searched linearly: classic volumes
// hold few enough files, and nothing on disk is trusted to index anything.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/files/container.h"
#include "core/files/fs_reader.h"
#include "core/object/log.h"
#include "core/storage/bigendian.h"
#include "core/storage/macroman.h"
#include "core/storage/source.h"

namespace {

// Seconds from the Mac epoch to the Unix epoch; unix_time subtracts it.
constexpr uint32_t kMacEpochOffset = 2082844800u;
constexpr uint32_t kRootId = 2;

uint32_t be16(const uint8_t *p)
{
    return storage_be16(p);
}
uint32_t be32(const uint8_t *p)
{
    return storage_be32(p);
}

log_category_t *image_log()
{
    static log_category_t *cat = log_category_get("image");
    return cat;
}

// Reads a B-tree file (or the catalog) through its three inline extents:
// the bytes read, or -5 on a read error.
int64_t read_inline_extents(hfs_volume_t *v, const uint8_t *rec, uint8_t *buffer, uint64_t size)
{
    // Extents out of range end the loop early instead of failing, so the result can be less than
    // size and the caller must compare the two. v->alloc_start and v->block_size must be set
    // before the call.
    uint64_t got = 0;
    for (int i = 0; i < 3 && got < size; i++) {
        uint64_t start = be16(rec + i * 4), count = be16(rec + i * 4 + 2);
        if (!count)
            continue;
        uint64_t bytes = count * v->block_size;
        if (bytes > size - got)
            bytes = size - got;
        uint64_t at = v->alloc_start + start * v->block_size;
        if (at > v->length || bytes > v->length - at)
            break;
        if (fs_read_range(v->source, v->offset, v->length, at, buffer + got, bytes) != 0)
            return -EIO;
        got += bytes;
    }
    return (int64_t)got;
}

template <typename T>
T *grow(T *array, size_t *capacity, size_t count, size_t first)
{
    // Capacity doubles from first, so 64 becomes 128, then 256. If realloc fails, the result is
    // null while the old array and *capacity stay valid, so callers must test the result before
    // overwriting their pointer.
    if (count < *capacity)
        return array;
    size_t want = *capacity ? *capacity * 2 : first;
    T *bigger = static_cast<T *>(std::realloc(array, want * sizeof(T)));
    if (bigger)
        *capacity = want;
    return bigger;
}

uint32_t unix_time(uint32_t mac)
{
    // Times before the Unix epoch, including an unset 0, become 0 instead of wrapping round;
    // 2082844860 becomes 60.
    return mac < kMacEpochOffset ? 0 : mac - kMacEpochOffset;
}

void fill_entry(const hfs_volume_t *, const hfs_catalog_record_t &r, fs_entry_t *e)
{
    std::memset(e, 0, sizeof *e);
    std::snprintf(e->name, sizeof e->name, "%s", r.name);
    // A classic Mac name may contain '/', which would read as a path separator here, so it is
    // shown as ':'.
    for (char *c = e->name; *c; c++)
        if (*c == '/')
            *c = ':';
    e->is_dir = r.kind == 1;
    e->mtime = unix_time(r.mod_date);
    if (e->is_dir) {
        // A folder's id carries its item count in the upper 32 bits: valence 3 and id 20 give
        // 0x300000014. hfs_opendir cuts it back to the lower half. The fork fields of a folder
        // stay zero.
        e->id = (uint64_t)r.valence << 32 | r.id;
        return;
    }
    e->id = r.id;
    e->data_fork = r.data_fork;
    e->rsrc_fork = r.rsrc_fork;
    e->data_length = r.data_fork.logical_length;
    e->rsrc_length = r.rsrc_fork.logical_length;
    std::memcpy(e->finder_info, r.finder_info, 32);
    e->has_finder_info = 1;
}

// State of one directory listing. The volume is a plain pointer with no reference taken, so the
// volume must stay mounted until hfs_closedir. The cursor is the index of the next catalog record
// to look at.
struct dir_handle_t {
    hfs_volume_t *volume;
    uint32_t id;
    size_t cursor;
};

void hfs_fork_from_extents(hfs_fork_t *fork, const uint8_t *rec, uint64_t length, uint32_t id,
                           uint8_t type)
{
    // Only three extents are filled in. take_extents looks at eight slots, so the others must be
    // zero for it to skip them.
    std::memset(fork, 0, sizeof *fork);
    fork->logical_length = length;
    fork->file_id = id;
    fork->fork_type = type;
    for (int i = 0; i < 3; i++)
        fork->extents[i] = {be16(rec + i * 4), be16(rec + i * 4 + 2)};
}

// Walks extents starting at file block first_block; returns bytes produced.
int take_extents(hfs_volume_t *v, const hfs_extent_t *extents, uint64_t first_block,
                 uint64_t *blocks_passed, uint64_t want_pos, uint64_t end, uint8_t *out,
                 uint64_t out_base, uint64_t *produced)
{
    // The byte count is added to *produced; the return value is 0 or the read error. Example with
    // 512-byte blocks, extents {10,2} and {20,3}, and a request for bytes 1500 to 2000: the first
    // extent covers 0 to 1024 and is passed over, the second starts at 1024, so within is 476 and
    // n is cut from 1060 to 500.
    uint64_t pos = first_block * v->block_size;
    uint64_t block = first_block;
    for (int i = 0; i < 8 && want_pos + *produced < end; i++) {
        uint64_t bytes = (uint64_t)extents[i].count * v->block_size;
        if (!bytes)
            continue;
        uint64_t at = want_pos + *produced;
        if (pos + bytes <= at) {
            pos += bytes;
            block += extents[i].count;
            // Keeps the highest file block reached, so a record that overlaps earlier ones cannot
            // move the count back. hfs_fork_read uses this count to choose the next overflow
            // record.
            if (block > *blocks_passed)
                *blocks_passed = block;
            continue;
        }
        uint64_t within = at > pos ? at - pos : 0;
        uint64_t n = bytes - within;
        if (n > end - at)
            n = end - at;
        uint64_t where = v->alloc_start + (uint64_t)extents[i].start * v->block_size + within;
        uint8_t *dst = out + (at - out_base);
        if (where <= v->length && n <= v->length - where) {
            int rc = fs_read_range(v->source, v->offset, v->length, where, dst, n);
            if (rc)
                return rc;
        } else {
            // An extent that runs outside the volume yields zeros for this stretch and the read
            // goes on, so later extents still land at their right place in the buffer.
            std::memset(dst, 0, n);
        }
        *produced += n;
        pos += bytes;
        block += extents[i].count;
        if (block > *blocks_passed)
            *blocks_passed = block;
    }
    return 0;
}

}  // namespace

int fs_read_range(source_t *source, uint64_t base, uint64_t length, uint64_t offset, void *buffer,
                  size_t count)
{
    // The first test keeps length - count from wrapping below zero. With length 1000 and count
    // 512, the last offset accepted is 488. Offsets are relative to base, the start of the volume
    // within the source.
    if (length < count || offset > length - count)
        return -EIO;
    return source_read(source, base + offset, buffer, count) == 0 ? 0 : -EIO;
}

// Follows the chain of leaf nodes from first and hands each well-formed record to the callback.
// The callback returns 0 to go on, 1 to have the record counted as malformed, or another value to
// stop the walk and become its result. A zero first means an empty tree and gives 0.
int hfs_btree_walk_leaves(const uint8_t *file, size_t size, uint32_t node_size, uint32_t first,
                          hfs_record_fn callback, void *state, const char *label,
                          const char *consequence)
{
    if (!first || !node_size)
        return 0;
    size_t malformed = 0;
    int result = 0;
    uint64_t node = first;
    // A damaged chain may loop back on itself, so the number of visits is bounded by the number of
    // nodes the file can hold, plus one.
    for (size_t visits = 0; visits <= size / node_size && node; visits++) {
        uint64_t at = node * node_size;
        if (at > size || node_size > size - at)
            break;
        const uint8_t *n = file + at;
        // Byte 8 is the node kind and 0xFF marks a leaf. Anything else ends the walk without an
        // error, which also covers the zeroed tail of a catalog that was only partly read.
        if (n[8] != 0xFF)
            break;
        uint32_t count = be16(n + 10);
        // Leaves room for the 14-byte node descriptor and count + 1 two-byte offsets. In a
        // 512-byte node 248 records pass: their 249 offsets take 498 bytes and reach down to byte
        // 14.
        if (count * 2 + 16 > node_size) {
            result = -EINVAL;
            break;
        }
        for (uint32_t i = 0; i < count && result == 0; i++) {
            // Record offsets are stored backwards from the end of the node, and a record ends
            // where the next one starts. In a 512-byte node, record 0 has its start at byte 510
            // and its end at byte 508.
            uint32_t start = be16(n + node_size - 2 * (i + 1));
            uint32_t end = be16(n + node_size - 2 * (i + 2));
            if (start < 14 || start >= end || end > node_size) {
                malformed++;
                continue;
            }
            int rc = callback(state, n + start, end - start);
            if (rc == 1)
                malformed++;
            else if (rc != 0)
                result = rc;
        }
        if (result)
            break;
        // The first four bytes link to the next leaf; zero ends the chain.
        node = be32(n);
    }
    if (malformed)
        log_printf(image_log(), 1, "%s: %zu malformed record(s) skipped; %s", label, malformed,
                   consequence);
    return result;
}

// Allocates a zeroed volume that holds its own reference to the source, dropped by hfs_unmount.
// The record arrays start out null, which lets hfs_unmount clean up a half-built volume.
hfs_volume_t *hfs_volume_new(source_t *source, uint64_t offset, uint64_t length,
                             uint32_t block_size)
{
    auto *v = static_cast<hfs_volume_t *>(std::calloc(1, sizeof(hfs_volume_t)));
    if (!v)
        return nullptr;
    v->source = source_retain(source);
    v->offset = offset;
    v->length = length;
    v->block_size = block_size;
    return v;
}

bool hfs_power_of_two_in(uint32_t v, uint32_t lo, uint32_t hi)
{
    // v & (v - 1) clears the lowest set bit: 512 & 511 is 0, but 768 & 767 is 512. Zero would pass
    // that test, so lo must be at least 1 to keep it out.
    return v >= lo && v <= hi && (v & (v - 1)) == 0;
}

// Returns a zeroed slot at the end of the array, or null with the existing records untouched. The
// pointer holds only until the next append, which may move the array.
hfs_catalog_record_t *hfs_catalog_append(hfs_volume_t *v)
{
    hfs_catalog_record_t *grown = grow(v->records, &v->record_capacity, v->record_count, 64);
    if (!grown)
        return nullptr;
    v->records = grown;
    hfs_catalog_record_t *c = &v->records[v->record_count++];
    std::memset(c, 0, sizeof *c);
    return c;
}

hfs_extent_record_t *hfs_extents_append(hfs_volume_t *v)
{
    hfs_extent_record_t *grown = grow(v->extents, &v->extent_capacity, v->extent_count, 32);
    if (!grown)
        return nullptr;
    v->extents = grown;
    hfs_extent_record_t *e = &v->extents[v->extent_count++];
    std::memset(e, 0, sizeof *e);
    return e;
}

void hfs_records_shrink(hfs_volume_t *v)
{
    // Gives back the spare room left by doubling. An empty array is left alone so that realloc is
    // not asked for zero bytes, and a failed realloc simply keeps the larger block.
    if (v->record_count && v->record_count < v->record_capacity) {
        auto *shrunk = static_cast<hfs_catalog_record_t *>(
            std::realloc(v->records, v->record_count * sizeof(hfs_catalog_record_t)));
        if (shrunk) {
            v->records = shrunk;
            v->record_capacity = v->record_count;
        }
    }
}

// Leaf callback for the catalog. All size checks come before the append, so a malformed record
// leaves no half-filled entry behind.
int hfs_catalog_add(void *volume, const uint8_t *r, size_t n)
{
    auto *v = static_cast<hfs_volume_t *>(volume);
    if (n <= 6)
        return 1;
    uint32_t key_len = r[0], name_len = r[6];
    // The key length does not count its own byte. It must cover a reserved byte, the four-byte
    // parent id, the name length byte and the name, hence name_len + 6; the record needs one byte
    // more.
    if (key_len < 5 || key_len > 37 || name_len >= 32 || key_len < name_len + 6 || n < name_len + 7)
        return 1;
    // The data starts at the next even offset after the key: key lengths 10 and 11 both give 12.
    size_t data = (key_len + 2) & ~size_t(1);
    if (data >= n || n - data < 2)
        return 1;
    const uint8_t *d = r + data;
    size_t dn = n - data;
    uint8_t type = d[0];
    // Only folders (1) and files (2) are kept. Other types, such as thread records, are valid, so
    // they return 0 and are not counted as malformed.
    if (type == 0 || type >= 3)
        return 0;
    // The minimum sizes match the last byte read below: a folder's id ends at byte 10 and a file's
    // resource extents end at byte 98. A folder's date needs 18 bytes and stays 0 in a shorter
    // record.
    if ((type == 1 && dn < 10) || (type == 2 && dn < 98))
        return 1;
    hfs_catalog_record_t *appended = hfs_catalog_append(v);
    if (!appended)
        return -ENOMEM;
    hfs_catalog_record_t &c = *appended;
    c.parent_id = be32(r + 2);
    macroman_to_utf8(r + 7, name_len, c.name, sizeof c.name);
    c.kind = type;
    if (type == 1) {
        c.valence = be16(d + 4);
        c.id = be32(d + 6);
        if (dn >= 18)
            c.mod_date = be32(d + 14);
        return 0;
    }
    c.id = be32(d + 20);
    c.mod_date = be32(d + 48);
    // The fork types 0 and 0xFF are the values stored in overflow keys, so hfs_fork_read can match
    // them against hfs_extents_add's records.
    hfs_fork_from_extents(&c.data_fork, d + 74, be32(d + 26), c.id, 0);
    hfs_fork_from_extents(&c.rsrc_fork, d + 86, be32(d + 36), c.id, 0xFF);
    std::memcpy(c.finder_info, d + 4, 16);
    std::memcpy(c.finder_info + 16, d + 56, 16);
    return 0;
}

// Leaf callback for the extents overflow tree. The key is a length byte of 7 plus seven bytes,
// followed by three four-byte extents, which makes 20 bytes.
int hfs_extents_add(void *volume, const uint8_t *r, size_t n)
{
    auto *v = static_cast<hfs_volume_t *>(volume);
    if (n < 20 || r[0] != 7)
        return 1;
    hfs_extent_record_t *appended = hfs_extents_append(v);
    if (!appended)
        return -ENOMEM;
    hfs_extent_record_t &e = *appended;
    e.fork_type = r[1];
    e.file_id = be32(r + 2);
    e.first_block = be16(r + 6);
    for (int i = 0; i < 3; i++)
        e.extents[i] = {be16(r + 8 + i * 4), be16(r + 10 + i * 4)};
    return 0;
}

// Tells the volume format from the block at byte 1024 and hands HFS Plus volumes, bare or wrapped,
// to hfsplus_mount. For plain HFS it loads the catalog, which is required, then the extents
// overflow file, which is optional. Returns null on failure.
void *hfs_mount(source_t *source, uint64_t offset, uint64_t length)
{
    uint8_t mdb[512];
    if (!source || length < 1536 || fs_read_range(source, offset, length, 1024, mdb, 512) != 0)
        return nullptr;
    if ((mdb[0] == 'H' && mdb[1] == '+') || (mdb[0] == 'H' && mdb[1] == 'X'))
        return hfsplus_mount(source, offset, length);
    if (mdb[0] != 'B' || mdb[1] != 'D')
        return nullptr;
    uint32_t block_size = be32(mdb + 20);
    uint64_t alloc_start = (uint64_t)be16(mdb + 28) * 512;
    if (!block_size || block_size % 512)
        return nullptr;
    if (mdb[124] == 'H' && mdb[125] == '+') {
        // An HFS wrapper around an HFS Plus volume. The embedded start is counted in allocation
        // blocks: with alloc_start 8192, block size 4096 and start block 2, it lies at byte 16384.
        uint64_t start = alloc_start + (uint64_t)be16(mdb + 126) * block_size;
        if (start > length || length - start < 1536)
            return nullptr;
        uint64_t count = (uint64_t)be16(mdb + 128) * block_size;
        // A zero count, or one that runs past the end, falls back to all the space after start.
        uint64_t sub = count && count <= length - start ? count : length - start;
        return hfsplus_mount(source, offset + start, sub);
    }
    hfs_volume_t *v = hfs_volume_new(source, offset, length, block_size);
    if (!v)
        return nullptr;
    v->alloc_start = alloc_start;
    macroman_to_utf8(mdb + 37, mdb[36] > 27 ? 27 : mdb[36], v->name, sizeof v->name);

    // These variables are declared ahead of the first goto because C++ does not allow a jump past
    // an initialisation.
    uint32_t cat_size = be32(mdb + 146);
    uint8_t *cat = nullptr;
    int64_t got = 0;
    uint32_t node_size = 0;
    if (cat_size < 1 || cat_size > 0x4000000 ||
        !(cat = static_cast<uint8_t *>(std::calloc(1, cat_size))))
        goto fail;
    got = read_inline_extents(v, mdb + 150, cat, cat_size);
    if (got <= 0)
        goto fail;
    if ((uint64_t)got < cat_size)
        log_printf(image_log(), 1,
                   "HFS catalog is %u bytes, its %d inline extents hold %llu; the rest (in the "
                   "extents overflow file) is not read",
                   cat_size, 3, (unsigned long long)got);
    // Makes sure the header fields read from the first node, at bytes 24 and 32, lie inside the
    // buffer.
    if (cat_size < 120)
        goto fail;
    node_size = be16(cat + 32);
    if (!node_size)
        node_size = 512;
    if (node_size > cat_size || !hfs_power_of_two_in(node_size, 512, 8192))
        goto fail;
    // Malformed single records are only logged, but a negative result, such as running out of
    // memory, fails the mount.
    if (hfs_btree_walk_leaves(cat, cat_size, node_size, be32(cat + 24), hfs_catalog_add, v,
                              "HFS catalog", "the files they describe will not be found") < 0)
        goto fail;
    std::free(cat);
    cat = nullptr;
    hfs_records_shrink(v);
    if (uint32_t xt_size = be32(mdb + 130); xt_size >= 1 && xt_size <= 0x800000) {
        auto *xt = static_cast<uint8_t *>(std::calloc(1, xt_size));
        int64_t xgot = xt ? read_inline_extents(v, mdb + 134, xt, xt_size) : -ENOMEM;
        // The node size field ends at byte 34. From here the bytes actually read, not xt_size,
        // bound the walk.
        if (xgot >= 34) {
            uint32_t ns = be16(xt + 32);
            if (ns <= (uint64_t)xgot && hfs_power_of_two_in(ns, 512, 8192) &&
                hfs_btree_walk_leaves(xt, (size_t)xgot, ns, be32(xt + 24), hfs_extents_add, v,
                                      "HFS extents overflow",
                                      "the fork extents they hold will not be read") < 0) {
                // A failed walk drops the overflow records gathered so far but keeps the volume.
                // Forks then have only their inline extents, and hfs_fork_read fills the remainder
                // with zeros.
                std::free(v->extents);
                v->extents = nullptr;
                v->extent_count = v->extent_capacity = 0;
            }
        }
        std::free(xt);
    }
    return v;
fail:
    std::free(cat);
    hfs_unmount(v);
    return nullptr;
}

// Also serves the failure path of hfs_mount, so it must cope with arrays that are still null.
// Directory handles must not be used afterwards.
void hfs_unmount(void *volume)
{
    auto *v = static_cast<hfs_volume_t *>(volume);
    if (!v)
        return;
    source_release(v->source);
    std::free(v->records);
    std::free(v->extents);
    std::free(v);
}

// The string lives inside the volume and is valid only until it is unmounted.
const char *hfs_volume_name(const void *volume)
{
    return volume ? static_cast<const hfs_volume_t *>(volume)->name : "";
}

int hfs_stat(void *volume, const char *const *components, int count, fs_entry_t *entry)
{
    auto *v = static_cast<hfs_volume_t *>(volume);
    if (!v || !entry)
        return -EINVAL;
    if (count <= 0) {
        std::memset(entry, 0, sizeof *entry);
        std::snprintf(entry->name, sizeof entry->name, "%s", v->name);
        entry->is_dir = 1;
        // The root's item count is found by counting its direct children, then packed above the id
        // just as fill_entry does for other folders.
        uint32_t items = 0;
        for (size_t i = 0; i < v->record_count; i++)
            items += v->records[i].parent_id == kRootId;
        entry->id = (uint64_t)items << 32 | kRootId;
        return 0;
    }
    uint32_t parent = kRootId;
    const hfs_catalog_record_t *found = nullptr;
    // Resolves one component per pass. For {"A", "B"} it finds A under the root, then looks for B
    // among records whose parent is A's id. The first match wins, and a nonzero result from
    // macroman_name_compare counts as a match, unlike strcmp.
    for (int k = 0; k < count; k++) {
        found = nullptr;
        for (size_t i = 0; i < v->record_count && !found; i++)
            if (v->records[i].parent_id == parent &&
                macroman_name_compare(v->records[i].name, components[k]))
                found = &v->records[i];
        if (!found)
            return -ENOENT;
        // Only components before the last must be folders; the last may be a file.
        if (k + 1 < count) {
            if (found->kind != 1)
                return -ENOTDIR;
            parent = found->id;
        }
    }
    fill_entry(v, *found, entry);
    return 0;
}

void *hfs_opendir(void *volume, uint64_t id)
{
    if (!volume)
        return nullptr;
    auto *h = static_cast<dir_handle_t *>(std::calloc(1, sizeof(dir_handle_t)));
    if (h) {
        h->volume = static_cast<hfs_volume_t *>(volume);
        // The cast drops the item count that fill_entry and hfs_stat put in the upper half. An id
        // that no record names as its parent gives an empty listing.
        h->id = (uint32_t)id;
    }
    return h;
}

// Returns 1 with an entry filled in, 0 at the end and -EINVAL for a null argument. Entries come in
// the order the catalog walk met them.
int hfs_readdir(void *handle, fs_entry_t *entry)
{
    auto *h = static_cast<dir_handle_t *>(handle);
    if (!h || !entry)
        return -EINVAL;
    while (h->cursor < h->volume->record_count) {
        const hfs_catalog_record_t &r = h->volume->records[h->cursor++];
        if (r.parent_id == h->id) {
            fill_entry(h->volume, r, entry);
            return 1;
        }
    }
    return 0;
}

void hfs_closedir(void *handle)
{
    std::free(handle);
}

int hfs_fork_read(hfs_volume_t *v, const hfs_fork_t *fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done)
{
    // Cleared first so that an error or a read at or past the end reports no bytes.
    if (done)
        *done = 0;
    if (!v || !fork || !buffer)
        return -EINVAL;
    if (offset >= fork->logical_length)
        return 0;
    uint64_t want = fork->logical_length - offset;
    if (want > length)
        want = length;
    auto *out = static_cast<uint8_t *>(buffer);
    uint64_t produced = 0, blocks = 0;
    int rc =
        take_extents(v, fork->extents, 0, &blocks, offset, offset + want, out, offset, &produced);
    if (rc)
        return rc;
    // The inline extents did not cover the request, so overflow records take over. Each pass picks
    // the matching record with the highest first block that is not beyond the blocks already
    // passed. If the inline extents cover 30 blocks and records start at 30 and 50, the one at 30
    // is used first; once its 20 blocks are passed, the one at 50 follows.
    while (produced < want && fork->file_id && v->extent_count) {
        const hfs_extent_record_t *best = nullptr;
        for (size_t i = 0; i < v->extent_count; i++) {
            const hfs_extent_record_t &e = v->extents[i];
            if (e.fork_type == fork->fork_type && e.file_id == fork->file_id &&
                e.first_block <= blocks && (!best || e.first_block > best->first_block))
                best = &e;
        }
        if (!best)
            break;
        uint64_t before = produced, passed = blocks;
        rc = take_extents(v, best->extents, best->first_block, &blocks, offset, offset + want, out,
                          offset, &produced);
        if (rc)
            return rc;
        // A record wholly before the offset gives nothing yet leads to the
        // next; one that neither gives nor leads ends the walk.
        if (produced == before && blocks == passed)
            break;
    }
    // Bytes that no extent accounts for read as zeros, and *done still counts them.
    if (produced < want)
        std::memset(out + produced, 0, want - produced);
    if (done)
        *done = want;
    return 0;
}

int hfs_read_fork(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done)
{
    if (!entry)
        return -EINVAL;
    // Fork 1 is the resource fork; any other number selects the data fork. A null volume is turned
    // away by hfs_fork_read.
    return hfs_fork_read(static_cast<hfs_volume_t *>(volume),
                         fork == 1 ? &entry->rsrc_fork : &entry->data_fork, offset, buffer, length,
                         done);
}

// Volumes that hfs_mount gets from hfsplus_mount go through these same functions, so they too must
// be hfs_volume_t objects.
const fs_reader_t hfs_reader = {"HFS",    1,           kRootId,     hfs_mount,    hfs_unmount,
                                hfs_stat, hfs_opendir, hfs_readdir, hfs_closedir, hfs_read_fork};

// Indexed by class number. Slot 1 takes the value of fs_reader_ufs, which is null, so users must
// test a slot before calling through it.
const fs_reader_t *const fs_reader_by_class[8] = {&hfs_reader,   fs_reader_ufs, &hfs_reader,
                                                  &hfs_reader,   &hfs_reader,   &hfs_reader,
                                                  fs_reader_mfs, &iso_reader};

// --- The fork source ---

namespace {

fs_fork_state_t *fork_state(source_t *s)
{
    return static_cast<fs_fork_state_t *>(s->impl);
}

int64_t fork_read(source_t *s, uint64_t offset, void *buffer, uint64_t length)
{
    fs_fork_state_t *f = fork_state(s);
    // Clips the request to the fork's length before it is narrowed to size_t. Reading at or past
    // the end gives 0; a negative reader error is passed on as it is.
    if (offset >= f->length)
        return 0;
    if (length > f->length - offset)
        length = f->length - offset;
    size_t done = 0;
    int rc = f->reader->read(f->volume, &f->entry, f->fork, offset, buffer, (size_t)length, &done);
    return rc < 0 ? rc : (int64_t)done;
}

uint64_t fork_size(source_t *s)
{
    return fork_state(s)->length;
}

const char *fork_name(source_t *s)
{
    return fork_state(s)->name;
}

int32_t fork_compression(source_t *s)
{
    // A fork reports the compression of the source its container was opened on.
    return source_compression(fork_state(s)->container->source);
}

void fork_destroy(source_t *s)
{
    fs_fork_state_t *f = fork_state(s);
    if (!f)
        return;
    // Gives up the container reference held in the state, then the name and the state itself,
    // which must go last because the other two are reached through it.
    container_release(f->container);
    std::free(f->name);
    std::free(f);
}

}  // namespace

const source_ops_t fs_fork_source_ops = {fork_read,    fork_size, fork_name, fork_compression,
                                         fork_destroy, nullptr,   nullptr};
