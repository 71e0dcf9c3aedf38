// The MFS reader: the flat file system of the first Macintosh floppies. The
// block map and the whole file directory are loaded at mount time; forks are
// read by following their chains through the map, which is never trusted to
// end or to stay inside the volume.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/fs_reader.h"
#include "core/storage/bigendian.h"
#include "core/storage/macroman.h"
#include "core/storage/source.h"

namespace {

// Loads the whole volume index at mount time, the block map and then a flat table of files, and
// answers lookups and listings from that table. Each entry handed out carries a copy of its
// mfs_file_t, which mfs_read_fork uses to find the fork's first block and then follows the map
// from there. Allocation blocks are numbered from 2, both in the map and in the files' start
// fields. Everything loaded belongs to the volume and is freed by mfs_unmount, which also cleans
// up after a mount that fails halfway.
constexpr uint32_t kMacEpochOffset = 2082844800u;
constexpr size_t kMaxFiles = 4096;

// Copied bytewise into and out of fs_entry_t::reader_private, so it must own no memory. The name
// keeps its slashes here; fill changes them in the copy it hands out.
struct mfs_file_t {
    char name[256];
    uint32_t number;
    uint16_t data_start, rsrc_start;
    uint32_t data_length, rsrc_length;
    uint8_t finder_info[16];
    uint32_t created, modified;
};
static_assert(sizeof(mfs_file_t) <= sizeof(fs_entry_t::reader_private));

struct mfs_volume_t {
    source_t *source;
    uint64_t offset, length;
    uint16_t block_count;
    uint32_t block_size;
    uint16_t alloc_start;
    // Indexed by block number; each value is the number of the next block in the chain.
    uint16_t *map;
    mfs_file_t *files;
    size_t count, capacity;
};

// Unpacks the 12-bit map entries that follow the 64-byte volume information at 1024. On failure
// the map stays with the volume for mfs_unmount to free.
int mfs_load_block_map(mfs_volume_t *v)
{
    size_t bytes = ((size_t)v->block_count * 3 + 1) / 2;
    auto *packed = static_cast<uint8_t *>(std::malloc(bytes + 1));
    // Two extra slots let a block number be used directly as an index; slots 0 and 1 stay zero.
    v->map = static_cast<uint16_t *>(std::calloc((size_t)v->block_count + 2, sizeof(uint16_t)));
    if (!packed || !v->map) {
        std::free(packed);
        return -ENOMEM;
    }
    packed[bytes] = 0;
    int rc = fs_read_range(v->source, v->offset, v->length, 1088, packed, bytes);
    for (size_t i = 0; rc == 0 && i < v->block_count; i++) {
        const uint8_t *p = packed + i * 3 / 2;
        // Two entries share three bytes: 12 34 56 gives 0x123 for the even one and 0x456 for the
        // odd one.
        v->map[i + 2] =
            (uint16_t)(i % 2 == 0 ? (p[0] << 4 | p[1] >> 4) : ((p[0] & 0xF) << 8 | p[1]));
    }
    std::free(packed);
    return rc;
}

// Reads the directory block by block into the file table. On failure the partly filled table is
// left to mfs_unmount.
int mfs_load_directory(mfs_volume_t *v, uint32_t first, uint32_t blocks, uint32_t files)
{
    // The file count from the volume is just a first guess at the size. The table grows as entries
    // are found, up to kMaxFiles.
    v->capacity = files >= 1 && files <= kMaxFiles ? files : 16;
    v->files = static_cast<mfs_file_t *>(std::calloc(v->capacity, sizeof(mfs_file_t)));
    if (!v->files)
        return -ENOMEM;
    uint8_t block[512];
    for (uint32_t b = 0; b < blocks; b++) {
        if (fs_read_range(v->source, v->offset, v->length, (uint64_t)(first + b) * 512, block,
                          512) != 0)
            return -EIO;
        // The high bit marks an entry in use, and the first one without it ends the block. The
        // name length is at byte 50 of an entry, so a start below 462 keeps it inside the 512
        // bytes.
        for (size_t at = 0; at < 462 && (block[at] & 0x80);) {
            size_t name_length = block[at + 50];
            // An entry, name included, must end within its block.
            if (at + 51 + name_length > 512 || v->count == kMaxFiles)
                return -EINVAL;
            if (v->count == v->capacity) {
                auto *more = static_cast<mfs_file_t *>(
                    std::realloc(v->files, v->capacity * 2 * sizeof(mfs_file_t)));
                if (!more)
                    return -ENOMEM;
                v->files = more;
                v->capacity *= 2;
            }
            // Taken after any realloc, which may move the table.
            mfs_file_t &f = v->files[v->count++];
            std::memset(&f, 0, sizeof f);
            const uint8_t *e = block + at;
            std::memcpy(f.finder_info, e + 2, 16);
            f.number = storage_be32(e + 18);
            f.data_start = storage_be16(e + 22);
            f.data_length = storage_be32(e + 24);
            f.rsrc_start = storage_be16(e + 32);
            f.rsrc_length = storage_be32(e + 34);
            f.created = storage_be32(e + 42);
            f.modified = storage_be32(e + 46);
            macroman_to_utf8_name(e + 51, name_length, f.name, sizeof f.name);
            // Entries start on even offsets. From 0, a 4-byte name ends at 55 and a 5-byte name at
            // 56, and both put the next entry at 56.
            at = (at + name_length + 52) & ~size_t(1);
        }
    }
    return 0;
}

// Turns a table entry into the form shown to callers, with slashes in the name shown as colons.
void fill(const mfs_file_t &f, fs_entry_t *e)
{
    std::memset(e, 0, sizeof *e);
    std::snprintf(e->name, sizeof e->name, "%s", f.name);
    for (char *c = e->name; *c; c++)
        if (*c == '/')
            *c = ':';
    e->data_length = f.data_length;
    e->rsrc_length = f.rsrc_length;
    // Mac times count seconds from 1904 and the result counts from 1970, 24107 days later. Earlier
    // times become 0 instead of wrapping.
    e->mtime = f.modified < kMacEpochOffset ? 0 : f.modified - kMacEpochOffset;
    e->id = f.number;
    std::memcpy(e->finder_info, f.finder_info, 16);
    e->has_finder_info = 1;
    std::memcpy(e->reader_private, &f, sizeof f);
}

// A listing is just a position in the volume's file table, so the volume must outlive it.
struct cursor_t {
    mfs_volume_t *volume;
    size_t next;
};

}  // namespace

// Also serves a mount that failed partway: the volume is zeroed when allocated, so tables not yet
// loaded are null.
void mfs_unmount(void *volume)
{
    auto *v = static_cast<mfs_volume_t *>(volume);
    if (!v)
        return;
    source_release(v->source);
    std::free(v->map);
    std::free(v->files);
    std::free(v);
}

void *mfs_mount(source_t *source, uint64_t offset, uint64_t length)
{
    uint8_t mdb[64];
    if (!source || length < 1536 || fs_read_range(source, offset, length, 1024, mdb, 64) != 0 ||
        mdb[0] != 0xD2 || mdb[1] != 0xD7)
        return nullptr;
    uint32_t files = storage_be16(mdb + 12), dir_start = storage_be16(mdb + 14),
             dir_blocks = storage_be16(mdb + 16);
    auto *v = static_cast<mfs_volume_t *>(std::calloc(1, sizeof(mfs_volume_t)));
    if (!v)
        return nullptr;
    // Retained before anything can fail into mfs_unmount, which releases it.
    v->source = source_retain(source);
    v->offset = offset;
    v->length = length;
    v->block_count = (uint16_t)storage_be16(mdb + 18);
    v->block_size = storage_be32(mdb + 20);
    v->alloc_start = (uint16_t)storage_be16(mdb + 28);
    // Computed in 64 bits. With end checked against the length, every block number the chain
    // reader accepts lies inside the volume.
    uint64_t end = (uint64_t)v->alloc_start * 512 + (uint64_t)v->block_count * v->block_size;
    if (v->block_size < 512 || v->block_size % 512 || !v->block_count || end > length ||
        !dir_blocks || mfs_load_block_map(v) != 0 ||
        mfs_load_directory(v, dir_start, dir_blocks, files) != 0) {
        mfs_unmount(v);
        return nullptr;
    }
    return v;
}

// Returns the first match in directory order. The pointer leads into the volume's table and is
// good until the unmount.
int mfs_find(const mfs_volume_t *v, const char *name, const mfs_file_t **out)
{
    for (size_t i = 0; i < v->count; i++)
        if (macroman_name_compare(v->files[i].name, name)) {
            *out = &v->files[i];
            return 0;
        }
    return -ENOENT;
}

const mfs_file_t *mfs_file_at(const mfs_volume_t *v, size_t index)
{
    return index < v->count ? &v->files[index] : nullptr;
}

int mfs_stat(void *volume, const char *const *components, int count, fs_entry_t *entry)
{
    auto *v = static_cast<mfs_volume_t *>(volume);
    // An empty path is the root, the one directory there is; that is also why a longer path than
    // one name gives -ENOTDIR.
    if (count == 0) {
        std::memset(entry, 0, sizeof *entry);
        entry->is_dir = 1;
        return 0;
    }
    if (count > 1)
        return -ENOTDIR;
    // Names are listed with '/' shown as ':'; a lookup may use either.
    char name[256];
    std::snprintf(name, sizeof name, "%s", components[0]);
    const mfs_file_t *f = nullptr;
    int rc = mfs_find(v, name, &f);
    if (rc < 0) {
        // A file stored as A/B is listed as A:B. Looking up A:B misses at first and is then found
        // as A/B.
        for (char *c = name; *c; c++)
            if (*c == ':')
                *c = '/';
        rc = mfs_find(v, name, &f);
    }
    if (rc < 0)
        return rc;
    fill(*f, entry);
    return 0;
}

// The directory id is ignored, as there is just the one directory.
void *mfs_opendir(void *volume, uint64_t)
{
    auto *c = static_cast<cursor_t *>(std::calloc(1, sizeof(cursor_t)));
    if (c)
        c->volume = static_cast<mfs_volume_t *>(volume);
    return c;
}

// Returns 1 with an entry filled, or 0 at the end.
int mfs_readdir(void *handle, fs_entry_t *entry)
{
    auto *c = static_cast<cursor_t *>(handle);
    const mfs_file_t *f = mfs_file_at(c->volume, c->next);
    if (!f)
        return 0;
    c->next++;
    fill(*f, entry);
    return 1;
}

void mfs_closedir(void *handle)
{
    std::free(handle);
}

// Fork 1 is the resource fork, any other value the data fork. The chain is walked from its first
// block on every call, so a read deep in a fork passes through all the blocks before it. After an
// error, done still holds the count of bytes read before it.
int mfs_read_fork(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done)
{
    auto *v = static_cast<mfs_volume_t *>(volume);
    *done = 0;
    mfs_file_t f;
    std::memcpy(&f, entry->reader_private, sizeof f);
    uint64_t fork_length = fork == 1 ? f.rsrc_length : f.data_length;
    uint32_t block = fork == 1 ? f.rsrc_start : f.data_start;
    if (offset >= fork_length || !length)
        return 0;
    if (block < 2 || block > (uint32_t)v->block_count + 1)
        return -EIO;
    uint64_t want = fork_length - offset < length ? fork_length - offset : length;
    // One mark for each block number. Meeting a marked block again means the chain loops, so the
    // walk takes at most block_count steps.
    auto *visited = static_cast<uint8_t *>(std::calloc((size_t)v->block_count + 2, 1));
    if (!visited)
        return -ENOMEM;
    // With 1024-byte blocks, offset 1500 skips one block and starts 476 bytes into the next,
    // leaving 548 bytes to take from it.
    uint64_t skip = offset / v->block_size, within = offset % v->block_size;
    auto *out = static_cast<uint8_t *>(buffer);
    int rc = 0;
    for (;;) {
        visited[block] = 1;
        if (skip) {
            skip--;
        } else {
            uint64_t n = v->block_size - within;
            if (n > want - *done)
                n = want - *done;
            uint64_t at =
                (uint64_t)v->alloc_start * 512 + (uint64_t)(block - 2) * v->block_size + within;
            if ((rc = fs_read_range(v->source, v->offset, v->length, at, out + *done, n)) != 0)
                break;
            within = 0;
            *done += n;
            // Tested before the map is consulted, so the last block's end-of-chain value is not
            // mistaken for a broken link.
            if (*done == want)
                break;
        }
        uint32_t next = v->map[block];
        // The chain ended, left the volume or looped before the wanted bytes were read.
        if (next < 2 || next > (uint32_t)v->block_count + 1 || visited[next]) {
            rc = -EIO;
            break;
        }
        block = next;
    }
    std::free(visited);
    return rc;
}

const fs_reader_t mfs_reader = {"MFS",    1,           0,           mfs_mount,    mfs_unmount,
                                mfs_stat, mfs_opendir, mfs_readdir, mfs_closedir, mfs_read_fork};
const fs_reader_t *const fs_reader_mfs = &mfs_reader;
