// The ISO 9660 reader: plain, Joliet and Rock Ridge names, associated files
// as resource forks, and the Apple extensions' type, creator and flags.
// Directories are read whole, one extent at a time, on demand; every
// directory record is checked against the bytes read before it is used.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/files/container.h"
#include "core/files/fs_reader.h"
#include "core/storage/bigendian.h"
#include "core/storage/macroman.h"
#include "core/storage/source.h"

namespace {

// Reads an ISO 9660 volume without keeping an index: mounting picks one descriptor's root
// directory and notes which naming scheme applies, and later calls load directories as they are
// needed. Listing and lookup share next_record, which steps through a loaded directory, holds back
// an associated record until its file arrives, and hands the file to make_record for its name and
// Finder data. The decoded record travels inside the fs_entry_t, so a fork can be read from an
// entry alone, with no directory open. The constant caps a directory at 64 MiB, as one is held in
// memory whole.
constexpr uint64_t kDirMax = 64ull << 20;

// Offsets passed to read_window are relative to offset and bounded by length. The retained source
// is released in iso_unmount.
struct iso_volume_t {
    source_t *source;
    uint64_t offset, length;
    uint32_t block_size;
    uint32_t root_extent;
    uint64_t root_length;
    uint8_t joliet, susp;
    // Bytes to pass over in each record before its system use entries begin.
    uint32_t susp_skip;
};

// One file or directory, with its resource fork folded in. It is copied bytewise into
// fs_entry_t::reader_private and back, so it must stay free of owned pointers and within the size
// asserted below.
struct iso_record_t {
    char name[256];
    uint8_t is_dir;
    uint32_t extent;
    uint64_t length;
    uint32_t assoc_extent;
    uint64_t assoc_length;
    uint8_t has_finder_info;
    uint32_t type, creator;
    uint16_t flags;
};
static_assert(sizeof(iso_record_t) <= sizeof(fs_entry_t::reader_private));

// An open listing. It owns bytes but only borrows the volume, which must stay mounted until
// iso_closedir.
struct iso_dir_t {
    iso_volume_t *volume;
    uint8_t *bytes;
    size_t length;
    size_t cursor;
    // A record's length is a single byte, so 256 bytes hold any of them.
    uint8_t pending[256];  // the associated record waiting for its file
    size_t pending_length;
};

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads exactly count bytes inside the volume or fails with -EIO. The count is compared first so
// that the subtraction cannot wrap.
int read_window(iso_volume_t *v, uint64_t at, void *buffer, size_t count)
{
    if (v->length < count || at > v->length - count)
        return -EIO;
    return source_read(v->source, v->offset + at, buffer, count) == 0 ? 0 : -EIO;
}

void show_slash_as_colon(char *name)
{
    for (; *name; name++)
        if (*name == '/')
            *name = ':';
}

// Walks the system use entries of area [start, end) of a record; calls
// visit for each whole entry.
template <typename F>
void walk_susp(const uint8_t *rec, size_t start, size_t end, F visit)
{
    while (start + 4 <= end) {
        const uint8_t *e = rec + start;
        size_t len = e[2];
        // A length under 4 would not cover the entry's own header, and a length of 0 would keep
        // the loop in place forever.
        if (len < 4 || len > end - start)
            return;
        if (!visit(e, len))
            return;
        start += len;
    }
}

// Looks for Apple's type and creator in the bytes after the identifier, first in the older BA form
// and then as an AA system use entry. The output is left as it was if neither is found.
void iso_apple_info(const uint8_t *rec, size_t rec_len, iso_record_t *out)
{
    size_t id_len = rec[32];
    // An identifier of 12 bytes takes a pad byte and one of 11 does not, so the area starts at 33
    // + 13 = 46 or 33 + 11 = 44.
    size_t at = 33 + (id_len | 1);  // the identifier padded to an odd length
    // A CD-ROM XA block of 14 bytes may come first, with its signature at bytes 6 and 7.
    if (at + 14 <= rec_len && rec[at + 6] == 'X' && rec[at + 7] == 'A')
        at += 14;
    const uint8_t *info = nullptr;
    if (at + 13 <= rec_len && rec[at] == 'B' && rec[at + 1] == 'A' && rec[at + 2] >= 2 &&
        rec[at + 2] <= 4)
        info = rec + at + 3;
    else
        walk_susp(rec, at, rec_len, [&](const uint8_t *e, size_t len) {
            if (e[0] == 'A' && e[1] == 'A' && len >= 14 && e[3] == 2) {
                info = e + 4;
                return false;
            }
            return true;
        });
    if (!info)
        return;
    out->has_finder_info = 1;
    out->type = storage_be32(info);
    out->creator = storage_be32(info + 4);
    // Two of the stored Finder flag bits are kept. The invisible bit, 0x4000, is taken from the
    // record's hidden flag instead.
    out->flags = (uint16_t)(storage_be16(info + 8) & 0x3000);
    if (rec[25] & 1)
        out->flags |= 0x4000;
}

void to_entry(const iso_record_t &r, fs_entry_t *e)
{
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->name, r.name, sizeof e->name);
    e->is_dir = r.is_dir;
    e->data_length = r.is_dir ? 0 : r.length;
    e->rsrc_length = r.is_dir ? 0 : r.assoc_length;
    // The id packs the start block and byte length, which is all iso_dir_open needs to load a
    // directory again.
    e->id = (uint64_t)r.extent << 32 | (uint32_t)r.length;
    std::memcpy(e->reader_private, &r, sizeof r);
    if (!r.is_dir && r.has_finder_info) {
        e->has_finder_info = 1;
        finder_info_pack(r.type, r.creator, r.flags, e->finder_info);
    }
}

// Names a directory record: 0 with the record filled, or -5.
int make_record(iso_dir_t *h, const uint8_t *rec, size_t len, iso_record_t *out)
{
    iso_volume_t *v = h->volume;
    size_t id_len = rec[32];
    const uint8_t *id = rec + 33;
    std::memset(out, 0, sizeof *out);
    // A Rock Ridge name takes precedence. It may be split over several NM entries, which are
    // joined in order and cut at 255 bytes; entries flagged as standing for the current or parent
    // directory are passed over.
    if (v->susp) {
        size_t at = 33 + id_len + (id_len % 2 == 0 ? 1 : 0) + v->susp_skip;
        size_t n = 0;
        walk_susp(rec, at, len, [&](const uint8_t *e, size_t elen) {
            if (e[0] == 'N' && e[1] == 'M' && elen > 4 && elen >= 5 && !(e[4] & 6)) {
                size_t take = elen - 5;
                if (n + take > 255)
                    take = 255 - n;
                std::memcpy(out->name + n, e + 5, take);
                n += take;
            }
            return true;
        });
        out->name[n] = 0;
    }
    if (!out->name[0]) {
        // Joliet identifiers are big-endian 16-bit units. The loop steps by two and ignores an odd
        // last byte.
        if (v->joliet) {
            size_t n = 0;
            for (size_t i = 0; i + 1 < id_len; i += 2) {
                uint32_t c = (uint32_t)id[i] << 8 | id[i + 1];
                size_t need = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
                if (n + need >= 256)
                    break;
                if (need == 1)
                    out->name[n++] = (char)c;
                else if (need == 2) {
                    out->name[n++] = (char)(0xC0 | c >> 6);
                    out->name[n++] = (char)(0x80 | (c & 0x3F));
                } else {
                    out->name[n++] = (char)(0xE0 | c >> 12);
                    out->name[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
                    out->name[n++] = (char)(0x80 | (c & 0x3F));
                }
            }
            out->name[n] = 0;
        } else {
            // The identifier fits: a record is at most 255 bytes and next_record has checked that
            // 33 + id_len lies within it.
            std::memcpy(out->name, id, id_len);
            out->name[id_len] = 0;
        }
        // Drops the version number and then a dot left with no extension, so README.;1 becomes
        // README. Rock Ridge names skip this, as there both characters belong to the name.
        if (char *semi = std::strrchr(out->name, ';'))
            *semi = 0;
        size_t n = std::strlen(out->name);
        if (n > 1 && out->name[n - 1] == '.')
            out->name[n - 1] = 0;
    }
    show_slash_as_colon(out->name);
    // A file that continues in another extent or is interleaved cannot be described by one start
    // and one length, so it is refused.
    if ((rec[25] & 0x80) || rec[26] || rec[27])
        return -EIO;
    out->is_dir = (rec[25] & 2) != 0;
    out->extent = le32(rec + 2);
    out->length = le32(rec + 10);
    // The held-back record becomes the resource fork only if its identifier matches this file's
    // byte for byte.
    const uint8_t *assoc = h->pending_length ? h->pending : nullptr;
    if (assoc && assoc[32] == id_len && std::memcmp(assoc + 33, id, id_len) == 0) {
        out->assoc_extent = le32(assoc + 2);
        out->assoc_length = le32(assoc + 10);
    } else {
        assoc = nullptr;
    }
    iso_apple_info(rec, len, out);
    // The file's own Apple data wins; the associated record's is a fallback.
    if (!out->has_finder_info && assoc)
        iso_apple_info(assoc, h->pending_length, out);
    return 0;
}

// Returns 1 with a record, 0 at the end, or a negative error.
int next_record(iso_dir_t *h, iso_record_t *out)
{
    for (;;) {
        if (h->cursor >= h->length)
            return 0;
        size_t len = h->bytes[h->cursor];
        if (len == 0) {
            // Records do not cross 2048-byte sectors, and a zero length marks unused space up to
            // the next one. From 4000 the cursor goes to (1 + 1) * 2048 = 4096.
            h->cursor = (h->cursor / 2048 + 1) * 2048;
            continue;
        }
        const uint8_t *rec = h->bytes + h->cursor;
        // The order matters: rec[32] may be read only once the record is known to have 33 bytes
        // inside the buffer.
        if (len < 33 || len > h->length - h->cursor || len < 33u + rec[32])
            return -EIO;
        h->cursor += len;
        // An associated file comes just before the file it belongs to, so it is copied and the
        // loop goes on.
        if (rec[25] & 4) {
            std::memcpy(h->pending, rec, len);
            h->pending_length = len;
            continue;
        }
        // One-byte identifiers 0 and 1 are the directory itself and its parent, which are not
        // listed.
        if (rec[32] == 1 && (rec[33] == 0 || rec[33] == 1)) {
            h->pending_length = 0;
            continue;
        }
        int rc = make_record(h, rec, len, out);
        // Cleared whether or not it matched, so that it cannot attach to a later file.
        h->pending_length = 0;
        return rc < 0 ? rc : 1;
    }
}

}  // namespace

// Returns 1 if the first volume descriptor, 32768 bytes in, is a primary one. The minimum length
// is 32768 plus one 2048-byte descriptor.
int iso_probe(source_t *source, uint64_t offset, uint64_t length)
{
    uint8_t d[8];
    if (!source || length < 34816 || source_read(source, offset + 32768, d, 8) != 0)
        return 0;
    return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1;
}

void *iso_mount(source_t *source, uint64_t offset, uint64_t length)
{
    if (!iso_probe(source, offset, length))
        return nullptr;
    iso_volume_t v = {};
    v.source = source;
    v.offset = offset;
    v.length = length;
    bool primary = false;
    // The first valid primary descriptor supplies the root, and a Joliet one after it replaces the
    // root and ends the search. The limit of 64 ends a descriptor set that has no terminator.
    for (int i = 0; i < 64; i++) {
        uint64_t at = 32768 + (uint64_t)i * 2048;
        uint8_t d[2048];
        if (read_window(&v, at, d, sizeof d) != 0 || std::memcmp(d + 1, "CD001", 5) != 0 ||
            d[0] == 255)
            break;
        bool joliet = d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F &&
                      (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
        if (!joliet && !(d[0] == 1 && !primary))
            continue;
        uint32_t bs = d[128] | d[129] << 8;
        if (bs < 512 || bs > 2048 || (bs & (bs - 1)))
            continue;
        v.block_size = bs;
        v.root_extent = le32(d + 156 + 2);
        v.root_length = le32(d + 156 + 10);
        if (d[0] == 1)
            primary = true;
        if (joliet) {
            v.joliet = 1;
            break;
        }
    }
    if (!primary || v.root_length < 1 || v.root_length > kDirMax)
        return nullptr;
    if (!v.joliet) {
        uint8_t r[255];
        // System use entries are announced by an SP entry in the root directory's first record.
        // That record's identifier is one byte, so the entry starts at 33 + 1 = 34, and its last
        // byte is the skip count.
        if (read_window(&v, (uint64_t)v.root_extent * v.block_size, r, sizeof r) == 0 &&
            r[0] >= 41 && r[34] == 'S' && r[35] == 'P' && r[38] == 0xBE && r[39] == 0xEF) {
            v.susp = 1;
            v.susp_skip = r[40];
        }
    }
    auto *out = static_cast<iso_volume_t *>(std::malloc(sizeof v));
    if (!out)
        return nullptr;
    *out = v;
    // The source is retained only once nothing else can fail, so the earlier returns have nothing
    // to release.
    out->source = source_retain(source);
    return out;
}

void iso_unmount(void *volume)
{
    auto *v = static_cast<iso_volume_t *>(volume);
    if (!v)
        return;
    source_release(v->source);
    std::free(v);
}

// Loads a whole directory. An id of 0 means the root; other ids are those to_entry makes.
void *iso_dir_open(void *volume, uint64_t id)
{
    auto *v = static_cast<iso_volume_t *>(volume);
    if (!v)
        return nullptr;
    uint64_t extent = id ? id >> 32 : v->root_extent;
    uint64_t length = id ? (uint32_t)id : v->root_length;
    uint64_t at = extent * v->block_size;
    if (length > kDirMax || at > v->length || length > v->length - at)
        return nullptr;
    auto *h = static_cast<iso_dir_t *>(std::calloc(1, sizeof(iso_dir_t)));
    // Asking for at least one byte keeps an empty directory from looking like a failed allocation.
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    if (!h || !bytes || read_window(v, at, bytes, length) != 0) {
        std::free(h);
        std::free(bytes);
        return nullptr;
    }
    h->volume = v;
    h->bytes = bytes;
    h->length = length;
    return h;
}

int iso_dir_next(void *handle, fs_entry_t *entry)
{
    auto *h = static_cast<iso_dir_t *>(handle);
    if (!h || !entry)
        return -EINVAL;
    iso_record_t r;
    int rc = next_record(h, &r);
    if (rc == 1)
        to_entry(r, entry);
    return rc;
}

void iso_closedir(void *handle)
{
    auto *h = static_cast<iso_dir_t *>(handle);
    if (!h)
        return;
    std::free(h->bytes);
    std::free(h);
}

namespace {

bool iso_name_equal(const iso_volume_t *v, const char *a, const char *b)
{
    if (v->joliet)
        return macroman_name_compare(a, b);
    // Folds ASCII letters only, and applies to both plain and Rock Ridge names. Both strings must
    // end together to match.
    for (; *a && *b; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a;
        char y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

}  // namespace

// Walks the path from the root, loading one directory for each component. A count of 0 yields the
// root itself, with an empty name. The names compared already show slashes as colons, so
// components must use colons too.
int iso_lookup(void *volume, const char *const *components, int count, fs_entry_t *entry)
{
    auto *v = static_cast<iso_volume_t *>(volume);
    if (!v || !entry)
        return -EINVAL;
    if (count > 64)
        return -ENAMETOOLONG;
    iso_record_t cur = {};
    cur.is_dir = 1;
    cur.extent = v->root_extent;
    cur.length = v->root_length;
    for (int k = 0; k < count; k++) {
        if (!cur.is_dir)
            return -ENOTDIR;
        void *h = iso_dir_open(v, (uint64_t)cur.extent << 32 | (uint32_t)cur.length);
        if (!h)
            return -EIO;
        int rc;
        iso_record_t r;
        while ((rc = next_record(static_cast<iso_dir_t *>(h), &r)) == 1)
            if (iso_name_equal(v, r.name, components[k]))
                break;
        // Closed before the result is examined, so that every outcome frees the directory. Here rc
        // is 1 only if the loop stopped on a match.
        iso_closedir(h);
        if (rc == 0)
            return -ENOENT;
        if (rc < 0)
            return rc;
        cur = r;
    }
    to_entry(cur, entry);
    return 0;
}

// Fork 1 is the resource fork and any other value the data fork. The entry must come from this
// reader, since its private bytes are taken as an iso_record_t. Reading at or past the end
// succeeds with nothing done.
int iso_read_fork(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done)
{
    auto *v = static_cast<iso_volume_t *>(volume);
    if (done)
        *done = 0;
    if (!v || !entry || !buffer)
        return -EINVAL;
    iso_record_t r;
    std::memcpy(&r, entry->reader_private, sizeof r);
    uint64_t extent = fork == 1 ? r.assoc_extent : r.extent;
    uint64_t flen = fork == 1 ? r.assoc_length : r.length;
    if (offset >= flen || length == 0)
        return 0;
    uint64_t count = flen - offset < length ? flen - offset : length;
    int rc = read_window(v, extent * v->block_size + offset, buffer, count);
    if (rc)
        return rc;
    if (done)
        *done = count;
    return 0;
}

// The initialisers are positional, so their order has to follow the members of fs_reader_t.
const fs_reader_t iso_reader = {"ISO",
                                1,
                                0,
                                iso_mount,
                                iso_unmount,
                                iso_lookup,
                                iso_dir_open,
                                iso_dir_next,
                                iso_closedir,
                                iso_read_fork};
