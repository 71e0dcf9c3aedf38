// The UFS reader: the big-endian Berkeley fast file system of A/UX
// partitions, with 128-byte inodes and 32-bit block pointers. Only the
// superblock is kept; directories and inodes are read when asked for.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/fs_reader.h"
#include "core/storage/bigendian.h"
#include "core/storage/source.h"

namespace {

// Mounting copies the geometry out of the superblock into a small volume record, and later calls
// work from that record and the source. A path is resolved one component at a time: read the
// directory's inode, load its content whole, scan it for the name, go on with the inode number
// found. File and directory bytes take the same road, from logical block through the inode's
// pointers to a fragment address, and each disk read ends in read_at, which keeps it inside the
// volume's window. Nothing is cached between calls, so an inode is read again whenever it is
// needed.
constexpr uint32_t kMagic = 0x00011954;
constexpr uint32_t kRootInode = 2;
constexpr uint64_t kDirMax = 0x400000;

// The record owns one reference to source. The geometry is used unchecked after mounting, so the
// divisions by ipg, bsize and nindir rely on ufs_mount having refused zeros.
struct ufs_volume_t {
    source_t *source;
    uint64_t offset, length;
    uint32_t bsize, fsize, frag, ncg, ipg, fpg, iblkno, cgoffset, cgmask, nindir;
};

// Host-order copy of the inode fields in use. The pointers and inline_target are two readings of
// the same disk bytes: twelve direct pointers and the indirect ones start at byte 40, and so does
// a short link's text.
struct inode_t {
    uint32_t mode;
    uint32_t size;
    uint32_t mtime;
    uint32_t direct[12];
    uint32_t single, twice;
    uint8_t inline_target[60];  // a short symbolic link's target, where the pointers lie
};

// Owns content, a snapshot of the whole directory, and borrows volume, which must stay mounted
// while the handle is in use.
struct dir_handle_t {
    ufs_volume_t *volume;
    uint32_t inode;
    uint8_t *content;
    size_t length, cursor;
};

bool is_dir(const inode_t &i)
{
    return (i.mode & 0xF000) == 0x4000;
}

bool has_size(const inode_t &i)
{
    // Regular files and symbolic links report their size; directories and special files come out
    // as 0 in an entry.
    return (i.mode & 0xF000) == 0x8000 || (i.mode & 0xF000) == 0xA000;
}

bool valid_inode(const ufs_volume_t *v, uint64_t i)
{
    // Widened to 64 bits because the product of two 32-bit counts can overflow. Number 0 marks an
    // unused directory entry, so it must not pass as an inode.
    return i >= 2 && i < (uint64_t)v->ncg * v->ipg;
}

int read_at(ufs_volume_t *v, uint64_t at, void *buffer, size_t count)
{
    return fs_read_range(v->source, v->offset, v->length, at, buffer, count);
}

int read_inode(ufs_volume_t *v, uint32_t number, inode_t *out)
{
    if (!valid_inode(v, number))
        return -ENOENT;
    uint64_t g = number / v->ipg;
    // Inode tables shift from group to group by cgoffset, in a cycle set by the bits clear in
    // cgmask. With ipg 512, fpg 2048, cgoffset 16, cgmask 0xFFFFFFF8 and iblkno 16, inode 4610 is
    // slot 2 of group 9: 9 * 2048 + 16 * 1 + 16 = fragment 18464, then 256 bytes in.
    uint64_t fragment = g * v->fpg + (uint64_t)v->cgoffset * (g & ~(uint64_t)v->cgmask) + v->iblkno;
    uint8_t raw[128];
    int rc = read_at(v, fragment * v->fsize + (uint64_t)(number % v->ipg) * 128, raw, sizeof raw);
    if (rc < 0)
        return rc;
    out->mode = storage_be16(raw);
    out->size = storage_be32(raw + 12);
    out->mtime = storage_be32(raw + 24);
    for (int k = 0; k < 12; k++)
        out->direct[k] = storage_be32(raw + 40 + 4 * k);
    out->single = storage_be32(raw + 88);
    out->twice = storage_be32(raw + 92);
    std::memcpy(out->inline_target, raw + 40, sizeof out->inline_target);
    return 0;
}

// Reads one entry of an indirect block. The index is not checked here; block_address passes only
// values below nindir.
int pointer_at(ufs_volume_t *v, uint32_t block, uint64_t index, uint32_t *out)
{
    uint8_t raw[4];
    int rc = read_at(v, (uint64_t)block * v->fsize + index * 4, raw, 4);
    if (rc == 0)
        *out = storage_be32(raw);
    return rc;
}

// The fragment address of logical block b, 0 for a hole or past the
// double indirect range.
int block_address(ufs_volume_t *v, const inode_t &i, uint64_t b, uint32_t *out)
{
    *out = 0;
    if (b < 12) {
        *out = i.direct[b];
        return 0;
    }
    // The ranges follow each other: 12 direct blocks, n through the single indirect block, n * n
    // through the double one. With n = 2048, block 7060 leaves 5000 after both subtractions, so it
    // is entry 904 of the block named by entry 2.
    uint64_t l = b - 12, n = v->nindir;
    if (l < n)
        return i.single ? pointer_at(v, i.single, l, out) : 0;
    l -= n;
    if (l >= n * n || !i.twice)
        return 0;
    uint32_t middle = 0;
    int rc = pointer_at(v, i.twice, l / n, &middle);
    // A zero middle pointer is a hole covering n blocks; rc is 0 then and the address stays 0.
    if (rc < 0 || !middle)
        return rc;
    return pointer_at(v, middle, l % n, out);
}

int ufs_read_data(ufs_volume_t *v, const inode_t &i, uint64_t offset, uint8_t *out, size_t length,
                  size_t *done)
{
    *done = 0;
    if (offset >= i.size)
        return 0;
    // Clipping to the inode's size keeps offset + got from overflowing and bytes past the end of
    // the file from being returned.
    uint64_t want = i.size - offset < length ? i.size - offset : length;
    // A short link keeps its target in the inode: its pointer words are text.
    if ((i.mode & 0xF000) == 0xA000 && i.size < sizeof i.inline_target) {
        std::memcpy(out, i.inline_target + offset, want);
        *done = want;
        return 0;
    }
    // Each piece stops at a block boundary, because the next logical block may lie anywhere. With
    // 8192-byte blocks, 400 bytes at 8000 are read as 192 and then 208. An error leaves *done at 0
    // even when earlier pieces were copied.
    for (uint64_t got = 0; got < want;) {
        uint64_t position = offset + got;
        uint64_t b = position / v->bsize, o = position % v->bsize;
        uint64_t piece = v->bsize - o < want - got ? v->bsize - o : want - got;
        uint32_t address = 0;
        int rc = block_address(v, i, b, &address);
        if (rc < 0)
            return rc;
        if (!address)
            std::memset(out + got, 0, piece);
        else if ((rc = read_at(v, (uint64_t)address * v->fsize + o, out + got, piece)) < 0)
            return rc;
        got += piece;
    }
    *done = want;
    return 0;
}

int ufs_stat_inode(ufs_volume_t *v, uint32_t number, const char *name, fs_entry_t *e)
{
    inode_t i;
    int rc = read_inode(v, number, &i);
    if (rc < 0)
        return rc;
    // Clearing the entry leaves the resource fork empty and the Finder info absent. The id set
    // below is all that ufs_read_file and ufs_opendir need to find the inode again.
    std::memset(e, 0, sizeof *e);
    std::snprintf(e->name, sizeof e->name, "%s", name);
    e->is_dir = is_dir(i);
    e->data_length = has_size(i) ? i.size : 0;
    e->mtime = i.mtime;
    e->id = number;
    return 0;
}

int ufs_read_dir(ufs_volume_t *v, uint32_t number, uint8_t **content, size_t *length)
{
    *content = nullptr;
    *length = 0;
    inode_t i;
    int rc = read_inode(v, number, &i);
    if (rc < 0)
        return rc;
    if (!is_dir(i))
        return -ENOTDIR;
    // An empty directory succeeds with a null content pointer; callers may pass that to free.
    if (!i.size)
        return 0;
    if (i.size > kDirMax)
        return -EFBIG;
    auto *buffer = static_cast<uint8_t *>(std::malloc(i.size));
    if (!buffer)
        return -ENOMEM;
    size_t done = 0;
    rc = ufs_read_data(v, i, 0, buffer, i.size, &done);
    if (rc < 0 || done < i.size) {
        std::free(buffer);
        return -EIO;
    }
    *content = buffer;
    *length = done;
    return 0;
}

// The well-formed entry at *at, moving *at past it; false at the end or at a
// malformed entry.
bool next_entry(const uint8_t *content, size_t length, size_t *at, uint32_t *inode,
                const uint8_t **name, size_t *name_length)
{
    // *at never passes length, so the subtraction cannot wrap. The 8 bytes are the fixed head:
    // inode, record length, and the name length in the last byte.
    if (length - *at < 8)
        return false;
    const uint8_t *e = content + *at;
    uint32_t record = storage_be16(e + 4);
    // A record of at least 8 bytes makes the scan advance, and the name must fit its own record:
    // one of 16 bytes holds a name of at most 8.
    if (record < 8 || record > length - *at || e[7] > record - 8)
        return false;
    *inode = storage_be32(e);
    *name = e + 8;
    *name_length = e[7];
    *at += record;
    return true;
}

}  // namespace

void *ufs_mount(source_t *source, uint64_t offset, uint64_t length)
{
    uint8_t sb[2048];
    // 10240 is the superblock's offset 8192 plus the 2048 bytes read.
    if (!source || length < 10240 || fs_read_range(source, offset, length, 8192, sb, 2048) != 0 ||
        storage_be32(sb + 1372) != kMagic)
        return nullptr;
    ufs_volume_t f = {};
    f.iblkno = storage_be32(sb + 16);
    f.cgoffset = storage_be32(sb + 24);
    f.cgmask = storage_be32(sb + 28);
    f.ncg = storage_be32(sb + 44);
    f.bsize = storage_be32(sb + 48);
    f.fsize = storage_be32(sb + 52);
    f.frag = storage_be32(sb + 56);
    f.nindir = storage_be32(sb + 116);
    f.ipg = storage_be32(sb + 184);
    f.fpg = storage_be32(sb + 188);
    // The order matters: fsize is known to be nonzero before bsize is divided by it. A bsize of
    // 8192 with an fsize of 1024 requires frag 8 and nindir 2048.
    if (f.fsize % 512 || f.fsize < 512 || f.fsize > 65536 || f.bsize % 512 || f.bsize < f.fsize ||
        f.bsize > 65536 || !f.frag || f.frag != f.bsize / f.fsize || f.nindir != f.bsize / 4 ||
        !f.ncg || !f.ipg || !f.fpg)
        return nullptr;
    auto *v = static_cast<ufs_volume_t *>(std::malloc(sizeof(ufs_volume_t)));
    if (!v)
        return nullptr;
    *v = f;
    // The reference is taken only once nothing can fail, so the earlier returns have nothing to
    // release.
    v->source = source_retain(source);
    v->offset = offset;
    v->length = length;
    return v;
}

void ufs_unmount(void *volume)
{
    auto *v = static_cast<ufs_volume_t *>(volume);
    if (!v)
        return;
    source_release(v->source);
    std::free(v);
}

int ufs_lookup(void *volume, const char *const *components, int count, fs_entry_t *entry)
{
    auto *v = static_cast<ufs_volume_t *>(volume);
    if (count == 0)
        return ufs_stat_inode(v, kRootInode, "/", entry);
    uint32_t current = kRootInode, found = 0;
    for (int c = 0; c < count; c++) {
        uint8_t *content = nullptr;
        size_t length = 0;
        int rc = ufs_read_dir(v, current, &content, &length);
        if (rc < 0)
            return rc;
        size_t want = std::strlen(components[c]), at = 0, name_length = 0;
        uint32_t inode = 0;
        const uint8_t *name = nullptr;
        found = 0;
        // Names on disk have no terminating NUL, hence the length comparison before memcmp.
        // Entries with inode 0 are unused and skipped.
        while (next_entry(content, length, &at, &inode, &name, &name_length))
            if (inode && name_length == want && !std::memcmp(name, components[c], want)) {
                found = inode;
                break;
            }
        std::free(content);
        if (!found)
            return -ENOENT;
        // Only components with something after them must be directories. Symbolic links are not
        // followed, so one in the middle of a path gives -ENOTDIR.
        if (c + 1 < count) {
            inode_t i;
            if (!valid_inode(v, found))
                return -ENOENT;
            if ((rc = read_inode(v, found, &i)) < 0)
                return rc;
            if (!is_dir(i))
                return -ENOTDIR;
            current = found;
        }
    }
    return ufs_stat_inode(v, found, components[count - 1], entry);
}

void *ufs_opendir(void *volume, uint64_t id)
{
    auto *h = static_cast<dir_handle_t *>(std::calloc(1, sizeof(dir_handle_t)));
    if (!h)
        return nullptr;
    h->volume = static_cast<ufs_volume_t *>(volume);
    h->inode = (uint32_t)id;
    if (ufs_read_dir(h->volume, h->inode, &h->content, &h->length) < 0) {
        std::free(h);
        return nullptr;
    }
    return h;
}

int ufs_readdir(void *handle, fs_entry_t *entry)
{
    auto *h = static_cast<dir_handle_t *>(handle);
    uint32_t inode = 0;
    const uint8_t *name = nullptr;
    size_t name_length = 0;
    while (h->cursor < h->length) {
        if (!next_entry(h->content, h->length, &h->cursor, &inode, &name, &name_length)) {
            // next_entry leaves the cursor where it was on failure; moving it to the end makes
            // later calls return 0 too.
            h->cursor = h->length;
            break;
        }
        if (!inode || (name_length == 1 && name[0] == '.') ||
            (name_length == 2 && name[0] == '.' && name[1] == '.'))
            continue;
        char text[256];
        // The name length comes from one byte, so at most 255 bytes and the NUL fit text.
        std::memcpy(text, name, name_length);
        text[name_length] = 0;
        // An entry whose inode cannot be read is passed over and the listing goes on.
        if (ufs_stat_inode(h->volume, inode, text, entry) == 0)
            return 1;
    }
    return 0;
}

void ufs_closedir(void *handle)
{
    auto *h = static_cast<dir_handle_t *>(handle);
    if (h)
        std::free(h->content);
    std::free(h);
}

int ufs_read_file(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done)
{
    auto *v = static_cast<ufs_volume_t *>(volume);
    *done = 0;
    if (fork != 0)
        return -ENOENT;
    // The inode is read afresh from the id; the sizes in the caller's entry are not used.
    inode_t i;
    int rc = read_inode(v, (uint32_t)entry->id, &i);
    if (rc < 0)
        return rc;
    if (is_dir(i))
        return -EISDIR;
    return ufs_read_data(v, i, offset, static_cast<uint8_t *>(buffer), length, done);
}

const fs_reader_t ufs_reader = {"UFS",      0,           kRootInode,  ufs_mount,    ufs_unmount,
                                ufs_lookup, ufs_opendir, ufs_readdir, ufs_closedir, ufs_read_file};
const fs_reader_t *const fs_reader_ufs = &ufs_reader;
