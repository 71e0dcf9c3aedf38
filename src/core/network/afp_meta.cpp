/*
 * Turns a file's path into that of its AppleDouble companion and moves Finder metadata and the
 * resource fork in and out of it. Readers go through open_companion, which checks the header
 * before find_entry looks for a descriptor; the forms that take only a path pass AT_FDCWD as the
 * folder. Writes meet in metadata_write_at, which builds a whole new companion from what it is
 * given, so an update has to carry the old fork over itself. Dates are unsigned seconds from 1904
 * in afp_meta_t but signed seconds from 2000 in the companion.
 */
#include "core/network/afp_meta.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_log.h"
#include "core/storage/applesingle.h"
#include "core/storage/hostfs.h"

namespace {

constexpr int64_t kMacEpochOffset = 2082844800;       // 1904 to 1970
constexpr uint32_t kDoubleEpochOffset = 3029529600u;  // 1904 to 2000
// The fixed 26-byte header and up to 32 descriptors of 12 bytes, 410 bytes in all. open_companion
// refuses a larger count, so find_entry stays inside this buffer.
constexpr size_t kHeaderRead = 26 + 32 * 12;
constexpr size_t kBlock = 65536;

enum : uint32_t {
    ID_RSRC = 2,
    ID_COMMENT = 4,
    ID_DATES = 8,
    ID_FINDER = 9,
    ID_MAC_INFO = 10,
};

// The stored value is signed, and the unsigned addition wraps to the right result for dates before
// 2000: -1 becomes 3029529599.
uint32_t date_from_double(uint32_t v)
{
    if (v == AFP_DATE_UNKNOWN)
        return v;
    // 1265437695 + 3029529600 is exactly $FFFFFFFF; a later date would wrap round to 1904, so it
    // is held at the maximum.
    if (int32_t(v) > 1265437695)
        return 0xFFFFFFFFu;
    return v + kDoubleEpochOffset;
}

uint32_t date_to_double(uint32_t d)
{
    // A signed 32-bit count from 2000 cannot reach back this far. The next second, 882045952,
    // gives -2147483648, which is the unknown pattern itself, so the first date that survives is
    // 882045953.
    if (d <= 882045951u || d == AFP_DATE_UNKNOWN)
        return AFP_DATE_UNKNOWN;
    return d - kDoubleEpochOffset;
}

struct Header {
    uint8_t bytes[kHeaderRead];
    uint32_t count;
};

// The first descriptor of an id: offset and length.
bool find_entry(const Header &h, uint32_t id, uint32_t *offset, uint32_t *length)
{
    // The offset and length come from the file unchecked; a caller finds out whether the data is
    // there by seeking and reading. When nothing matches, both outputs are left untouched.
    for (uint32_t i = 0; i < h.count; i++) {
        const uint8_t *d = h.bytes + 26 + 12 * i;
        if (afp_get_u32(d) == id) {
            *offset = afp_get_u32(d + 4);
            *length = afp_get_u32(d + 8);
            return true;
        }
    }
    return false;
}

// The companion of path (relative to dir) opened for reading, or -1.
// Companions are files this server writes, so a link or anything but a
// regular file in that place is not opened: it could lead out of the volume
// or never answer.
int companion_open(int dir, const char *path)
{
    char companion[4096];
    if (!path || !afp_appledouble_path(path, companion, sizeof companion))
        return -1;
    int fd = hostfs_open_regular_nofollow_at(dir, companion, nullptr, nullptr);
    return fd >= 0 ? fd : -1;
}

// Opens the companion of path and checks its header; the stream or NULL.
FILE *open_companion(int dir, const char *path, Header *h)
{
    // Once fdopen succeeds the stream owns the descriptor and fclose ends both; only when it fails
    // is the descriptor closed by hand.
    int fd = companion_open(dir, path);
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    // A short read is normal, since a small companion can be shorter than 410 bytes. What counts
    // is that the announced descriptors arrived: with one entry 38 bytes are enough, with five 86.
    size_t got = std::fread(h->bytes, 1, kHeaderRead, f);
    uint32_t magic = got >= 26 ? afp_get_u32(h->bytes) : 0;
    h->count = got >= 26 ? afp_get_u16(h->bytes + 24) : 0;
    // Both the AppleDouble and the AppleSingle magic are accepted, but only with format version 2.
    bool ok = got >= 26 && (magic == 0x00051607u || magic == 0x00051600u) &&
              afp_get_u32(h->bytes + 4) == 0x00020000u && h->count >= 1 && h->count <= 32 &&
              got >= 26 + 12 * size_t(h->count);
    if (!ok) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

bool read_at(FILE *f, uint32_t offset, void *buf, size_t n)
{
    return std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

// Copies up to length bytes from in to out in blocks: the bytes written.
uint64_t copy_stream(FILE *in, FILE *out, uint64_t length)
{
    // Static, to keep 64 KiB off the stack, and per thread, so that copies running at the same
    // time do not share it.
    static thread_local uint8_t block[kBlock];
    uint64_t done = 0;
    while (done < length) {
        size_t want = size_t(length - done < kBlock ? length - done : kBlock);
        size_t got = std::fread(block, 1, want, in);
        // End of input, a read error and a failed write all just end the loop. Callers that need
        // the whole length must compare it with the result, as metadata_write_at does.
        if (got == 0)
            break;
        if (std::fwrite(block, 1, got, out) != got)
            break;
        done += got;
        if (got < want)
            break;
    }
    return done;
}

// Decides whether a companion without a resource fork is written or removed. Valid dates or a
// valid comment suffice, attributes need a bit of the mask 0x01E7, and Finder information needs a
// byte other than zero.
bool worth_keeping(const afp_meta_t *meta)
{
    if (!meta)
        return false;
    if (meta->dates_valid || meta->comment_valid)
        return true;
    if (meta->attrs_valid && (meta->attrs & 0x01E7))
        return true;
    if (meta->finder_valid)
        for (uint8_t b : meta->finder_info)
            if (b)
                return true;
    return false;
}

}  // namespace

uint32_t afp_time_to_mac(int64_t host_seconds)
{
    // Tested before the addition, so that a time before 1904 becomes 0 and does not turn into a
    // huge unsigned value. Host time 0 gives 2082844800.
    if (host_seconds < -kMacEpochOffset)
        return 0;
    int64_t mac = host_seconds + kMacEpochOffset;
    return mac > 0xFFFFFFFELL ? 0xFFFFFFFFu : uint32_t(mac);
}

int64_t afp_time_from_mac(uint32_t mac)
{
    return mac == AFP_DATE_UNKNOWN ? 0 : int64_t(mac) - kMacEpochOffset;
}

// "a/b" becomes "a/._b" and "b" becomes "._b". A path that ends in a slash has no name to prefix
// and fails, as does a result that would not fit with its terminator.
bool afp_appledouble_path(const char *path, char *buf, size_t size)
{
    if (!path || !buf || size == 0)
        return false;
    const char *slash = std::strrchr(path, '/');
    const char *last = slash ? slash + 1 : path;
    if (!*last)
        return false;
    int n = std::snprintf(buf, size, "%.*s._%s", int(last - path), path, last);
    return n >= 0 && size_t(n) < size;
}

int afp_companion_open(const char *path)
{
    return companion_open(AT_FDCWD, path);
}

// The comparisons are exact in case. A name of just "._" or ".rsrc" is hidden too.
bool afp_hidden_name(const char *name)
{
    if (!name)
        return false;
    size_t n = std::strlen(name);
    if (n >= 2 && name[0] == '.' && name[1] == '_')
        return true;
    if (n >= 5 && std::strcmp(name + n - 5, ".rsrc") == 0)
        return true;
    return std::strcmp(name, ".tq-afp") == 0;
}

bool afp_finder_info_read(const char *path, afp_meta_t *meta)
{
    return afp_finder_info_read_at(AT_FDCWD, path, meta);
}

bool afp_finder_info_read_at(int dir, const char *path, afp_meta_t *meta)
{
    if (!meta)
        return false;
    // Cleared before the companion is opened, so that after a false return no field is marked
    // valid.
    std::memset(meta, 0, sizeof *meta);
    Header h;
    FILE *f = open_companion(dir, path, &h);
    if (!f)
        return false;
    uint32_t offset, length;
    // Each entry is optional, and one that is missing, too short or unreadable only leaves its
    // valid flag at 0; the function still returns true. Dates are taken as all four or none.
    if (find_entry(h, ID_DATES, &offset, &length) && length >= 16) {
        uint8_t d[16];
        if (read_at(f, offset, d, 16)) {
            for (int i = 0; i < 4; i++)
                meta->dates[i] = date_from_double(afp_get_u32(d + 4 * i));
            meta->dates_valid = 1;
        }
    }
    if (find_entry(h, ID_FINDER, &offset, &length) && length >= 32 &&
        read_at(f, offset, meta->finder_info, 32))
        meta->finder_valid = 1;
    if (find_entry(h, ID_MAC_INFO, &offset, &length) && length >= 4) {
        uint8_t info[4];
        if (read_at(f, offset, info, 4)) {
            meta->attrs = afp_get_u16(info);
            meta->attrs_valid = 1;
        }
    }
    if (find_entry(h, ID_COMMENT, &offset, &length) && std::fseek(f, long(offset), SEEK_SET) == 0) {
        // A longer comment is cut to 199 bytes, which leaves room for the terminator in
        // comment[200]. An entry of length 0 still counts as a valid, empty comment.
        size_t want = length < 199 ? length : 199;
        size_t got = want ? std::fread(meta->comment, 1, want, f) : 0;
        meta->comment[got] = 0;
        meta->comment_len = uint8_t(got);
        meta->comment_valid = 1;
    }
    std::fclose(f);
    return true;
}

uint64_t afp_appledouble_read(const char *path)
{
    return afp_appledouble_read_at(AT_FDCWD, path);
}

// The length is the one the descriptor announces, with no look at the data. 0 can mean no
// companion, no fork entry or an empty fork.
uint64_t afp_appledouble_read_at(int dir, const char *path)
{
    Header h;
    FILE *f = open_companion(dir, path, &h);
    if (!f)
        return 0;
    uint32_t offset, length = 0;
    if (!find_entry(h, ID_RSRC, &offset, &length))
        length = 0;
    std::fclose(f);
    return length;
}

namespace {

// Copies fewer bytes than announced when the companion ends early or out cannot be written, and
// returns the number that arrived.
uint64_t appledouble_entry_at(int dir, const char *path, FILE *out)
{
    Header h;
    FILE *f = open_companion(dir, path, &h);
    if (!f)
        return 0;
    uint32_t offset, length;
    uint64_t copied = 0;
    if (out && find_entry(h, ID_RSRC, &offset, &length) && length &&
        std::fseek(f, long(offset), SEEK_SET) == 0)
        copied = copy_stream(f, out, length);
    std::fclose(f);
    return copied;
}

// The fork comes from rsrc_data if given, otherwise from rsrc_stream at its current position. With
// neither, rsrc_len is ignored and the new companion has no fork.
int metadata_write_at(int dir, const char *path, const afp_meta_t *meta, const void *rsrc_data,
                      FILE *rsrc_stream, uint64_t rsrc_len)
{
    char companion[4096];
    if (!path || !afp_appledouble_path(path, companion, sizeof companion))
        return -EINVAL;
    if (dir == -1)
        return -EBADF;
    uint64_t rsrc = rsrc_data || rsrc_stream ? rsrc_len : 0;
    // Removal is done without a look at its result, so a companion that never existed counts as
    // success.
    if (rsrc == 0 && !worth_keeping(meta)) {
        unlinkat(dir, companion, 0);
        return 0;
    }
    applesingle_write_entry_t entries[5];
    uint32_t n = 0;
    // Declared out here because entries keeps pointers to both until the bodies are written at the
    // end.
    uint8_t dates[16], info[4];
    if (meta && meta->comment_valid && meta->comment_len > 0)
        entries[n++] = {ID_COMMENT, meta->comment, meta->comment_len};
    if (meta && meta->dates_valid) {
        for (int i = 0; i < 4; i++)
            afp_put_u32(dates + 4 * i, date_to_double(meta->dates[i]));
        entries[n++] = {ID_DATES, dates, 16};
    }
    if (meta && meta->finder_valid)
        entries[n++] = {ID_FINDER, meta->finder_info, 32};
    // Attributes outside the mask get no entry, the same test as in worth_keeping; both have to
    // change together.
    if (meta && meta->attrs_valid && (meta->attrs & 0x01E7)) {
        info[0] = uint8_t(meta->attrs >> 8);
        info[1] = uint8_t(meta->attrs);
        info[2] = 0;
        info[3] = (meta->attrs & 0x20) ? 2 : 0;
        entries[n++] = {ID_MAC_INFO, info, 4};
    }
    if (rsrc)
        entries[n++] = {ID_RSRC, rsrc_data, rsrc};
    // An empty comment is worth keeping yet has no entry of its own.
    if (n == 0) {
        unlinkat(dir, companion, 0);
        return 0;
    }
    // Sized for the five entries this function can add at most: 26 + 5 * 12 = 86 bytes.
    uint8_t header[26 + 5 * 12];
    int head = applesingle_write_header(false, entries, n, header, sizeof header);
    if (head < 0)
        return head;
    hostfs_atomic_t temp{};
    // A file's fork and Finder information are no more open than the file,
    // nor than any file made for a guest: one the host's user left writable
    // by all must not hand that on under an open umask.
    FILE *f =
        hostfs_atomic_open_at(&temp, dir, companion, ".tqtmp",
                              hostfs_bits_at(dir, path, AFP_GUEST_FILE_BITS) & AFP_GUEST_FILE_BITS);
    if (!f)
        return errno ? -errno : -EIO;
    // The bodies follow in the order of entries, the array the header was built from.
    bool ok = std::fwrite(header, 1, size_t(head), f) == size_t(head);
    for (uint32_t i = 0; ok && i < n; i++) {
        // A stream that ends before rsrc bytes fails the write, as the header already announces
        // that length.
        if (entries[i].id == ID_RSRC && !rsrc_data)
            ok = copy_stream(rsrc_stream, f, rsrc) == rsrc;
        else
            ok =
                std::fwrite(entries[i].bytes, 1, size_t(entries[i].length), f) == entries[i].length;
    }
    return hostfs_atomic_close(&temp, ok);
}

}  // namespace

uint64_t afp_appledouble_entry(const char *path, FILE *out)
{
    return appledouble_entry_at(AT_FDCWD, path, out);
}

int afp_metadata_write(const char *path, const afp_meta_t *meta, const void *rsrc_data,
                       FILE *rsrc_stream, uint64_t rsrc_len)
{
    return metadata_write_at(AT_FDCWD, path, meta, rsrc_data, rsrc_stream, rsrc_len);
}

int afp_metadata_write_rsrc(const char *path, const afp_meta_t *meta, FILE *rsrc_stream,
                            uint64_t rsrc_len)
{
    return afp_metadata_write(path, meta, nullptr, rsrc_stream, rsrc_len);
}

int afp_metadata_update(const char *path, const afp_meta_t *meta)
{
    return afp_metadata_update_at(AT_FDCWD, path, meta);
}

int afp_metadata_update_at(int dir, const char *path, const afp_meta_t *meta)
{
    // Without a fork the companion can be rewritten directly.
    if (afp_appledouble_read_at(dir, path) == 0)
        return metadata_write_at(dir, path, meta, nullptr, nullptr, 0);
    // The fork is first copied out to a temporary file, because the write builds a new companion
    // and takes the fork from a stream.
    FILE *fork = std::tmpfile();
    if (!fork)
        return -EIO;
    uint64_t copied = appledouble_entry_at(dir, path, fork);
    // Copying left the position at the end, and metadata_write_at reads from wherever the stream
    // stands.
    std::rewind(fork);
    int rc = metadata_write_at(dir, path, meta, nullptr, fork, copied);
    std::fclose(fork);
    return rc;
}
