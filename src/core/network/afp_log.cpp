#include "core/network/afp_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/codec/checksum.h"
#include "core/network/afp_side.h"
#include "core/object/log.h"
#include "core/storage/hostfs.h"

namespace {

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

bool due(const afp_log_t *log, uint64_t live)
{
    return log->emit && log->count > 4 * live + 4;
}

bool write_magic(FILE *f, uint32_t magic)
{
    uint8_t m[4];
    afp_put_u32(m, magic);
    return std::fwrite(m, 1, 4, f) == 4;
}

// Replays the records after the magic; the offset just past the last good one.
long replay_records(afp_log_t *log, FILE *f, uint8_t *buffer, afp_log_replay_fn replay)
{
    long good = 4;
    for (;;) {
        uint8_t header[3], crc_bytes[4];
        if (std::fread(header, 1, 3, f) != 3)
            break;
        uint16_t length = afp_get_u16(header + 1);
        if (length && std::fread(buffer, 1, length, f) != length)
            break;
        if (std::fread(crc_bytes, 1, 4, f) != 4)
            break;
        uint32_t crc = crc32_update(crc32_update(0, header, 3), buffer, length);
        if (crc != afp_get_u32(crc_bytes))
            break;
        if (replay)
            replay(log->owner, header[0], buffer, length);
        log->count++;
        good = std::ftell(f);
    }
    return good;
}

// Where the log's file is opened: its name in the side folder, or its path
// as it is. False (errno set) when the side folder is no longer the volume's.
bool locate(afp_log_t *log, int *dir, const char **name)
{
    if (!log->side) {
        *dir = AT_FDCWD;
        *name = log->path;
        return true;
    }
    *dir = afp_side_fd(log->side);
    *name = log->name;
    return *dir >= 0;
}

// The log's file as a stream; a link in its place is not followed, and
// anything but a regular file (a pipe would block the server) is refused.
FILE *open_file(afp_log_t *log, int flags, const char *mode)
{
    int dir;
    const char *name;
    if (!locate(log, &dir, &name))
        return nullptr;
    int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fd >= 0 ? fdopen(fd, mode) : nullptr;
    if (!f && fd >= 0) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

void open_append(afp_log_t *log)
{
    // Readable too: a file found shared later is copied from this stream.
    log->stream = open_file(log, O_RDWR | O_APPEND, "a+b");
    if (!log->stream)
        log_printf(afp_cat(), 1, "AFP: cannot append to '%s' (%s) -- it will not persist",
                   log->path, std::strerror(errno));
}

// Puts a new file at the log's name: the magic and then, from fd, the bytes
// from offset 4 up to length. The file that stood there is never written,
// so a name elsewhere that shares it (a hard-link backup of the volume, say)
// keeps its content. 0 or a negative errno.
int replace_file(afp_log_t *log, int fd, uint64_t length)
{
    int dir;
    const char *name;
    if (!locate(log, &dir, &name))
        return -errno;
    hostfs_atomic_t temp{};
    FILE *out = hostfs_atomic_open_at(&temp, dir, name, nullptr,
                                      hostfs_bits_at(dir, name, HOSTFS_OWN_CONTENT));
    if (!out)
        return -errno;
    bool ok = write_magic(out, log->magic);
    uint8_t buffer[8192];
    for (uint64_t at = 4; ok && at < length;) {
        size_t n = size_t(length - at < sizeof buffer ? length - at : sizeof buffer);
        int rc = hostfs_pread_full(fd, buffer, n, at);
        if (rc != 0)
            errno = -rc;
        ok = rc == 0 && std::fwrite(buffer, 1, n, out) == n;
        at += n;
    }
    return hostfs_atomic_close(&temp, ok);
}

// Whether the open file has other names than the log's; its size in *size.
bool shared(FILE *f, uint64_t *size)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return false;
    *size = uint64_t(st.st_size);
    return st.st_nlink > 1;
}

// Moves the log onto a copy of its own when its file has other names: the
// first length bytes of f are what the copy keeps. False when the copy could
// not be made; the shared file is then left alone.
bool copy_shared(afp_log_t *log, FILE *f, uint64_t length)
{
    int rc = replace_file(log, fileno(f), length);
    if (rc != 0) {
        log_printf(afp_cat(), 1,
                   "AFP: cannot copy '%s', which has other names (%s) -- it will not persist",
                   log->path, std::strerror(-rc));
        return false;
    }
    log_printf(afp_cat(), 1, "AFP: '%s' has other names -- the server goes on in a copy of its own",
               log->path);
    return true;
}

// Replays the log's file (or starts it afresh) and opens it for appending.
// A file that has other names is never written: it is copied first.
afp_log_t *load(afp_log_t *log, afp_log_replay_fn replay, bool *fresh_out)
{
    uint32_t magic = log->magic;
    FILE *f = open_file(log, O_RDWR, "r+b");
    if (!f && errno != ENOENT) {
        // Not something to start afresh over (a link, a folder): it stays.
        log_printf(afp_cat(), 1, "AFP: cannot append to '%s' (%s) -- it will not persist",
                   log->path, std::strerror(errno));
        if (fresh_out)
            *fresh_out = true;
        return log;
    }
    if (f) {
        uint8_t m[4];
        if (std::fread(m, 1, 4, f) != 4 || afp_get_u32(m) != magic) {
            std::fclose(f);
            log_printf(afp_cat(), 1,
                       "AFP: '%s' is not a log this server reads -- starting it afresh", log->path);
        } else {
            uint8_t *buffer = static_cast<uint8_t *>(std::malloc(65535));
            if (!buffer) {
                // Restarting would throw the records away: keep the file as it
                // is and leave this run in memory only.
                std::fclose(f);
                if (fresh_out)
                    *fresh_out = false;
                return log;
            }
            long good = replay_records(log, f, buffer, replay);
            std::free(buffer);
            std::fseek(f, 0, SEEK_END);
            long end = std::ftell(f);
            if (end > good)
                log_printf(afp_cat(), 1, "AFP: '%s' ends in a torn record -- dropping %lld bytes",
                           log->path, static_cast<long long>(end - good));
            bool own = true;
            uint64_t size;
            if (shared(f, &size)) {
                own = copy_shared(log, f, uint64_t(good));
            } else if (end > good && ftruncate(fileno(f), good) != 0) {
                log_printf(afp_cat(), 1, "AFP: cannot cut '%s' (%s)", log->path,
                           std::strerror(errno));
            }
            std::fclose(f);
            if (fresh_out)
                *fresh_out = false;
            if (own)
                open_append(log);
            return log;
        }
    }
    // Afresh is a new file too: the one there may have other names.
    log->count = 0;
    int rc = replace_file(log, -1, 4);
    if (rc != 0)
        log_printf(afp_cat(), 1, "AFP: cannot create '%s' (%s) -- it will not persist", log->path,
                   std::strerror(-rc));
    if (fresh_out)
        *fresh_out = true;
    open_append(log);
    return log;
}

// Before a write: a file that has gained other names since it was opened (a
// backup that links it, say) is copied, and the log goes on in the copy.
bool keep_own(afp_log_t *log)
{
    uint64_t size;
    if (!shared(log->stream, &size))
        return true;
    bool copied = copy_shared(log, log->stream, size);
    std::fclose(log->stream);
    log->stream = nullptr;
    if (copied)
        open_append(log);
    if (log->stream && shared(log->stream, &size)) {
        // Linked again at once: rather no log than one written in place.
        log_printf(afp_cat(), 1, "AFP: write to '%s' failed (%s) -- it no longer persists",
                   log->path, std::strerror(EMLINK));
        std::fclose(log->stream);
        log->stream = nullptr;
    }
    return log->stream != nullptr;
}

// Said once: a compaction that keeps failing is tried again at every write.
void compaction_failed(afp_log_t *log, int rc)
{
    if (!log->compaction_failed)
        log_printf(afp_cat(), 1, "AFP: cannot compact '%s' (%s)", log->path,
                   std::strerror(rc < 0 ? -rc : EIO));
    log->compaction_failed = 1;
}

afp_log_t *make(uint32_t magic, afp_log_emit_fn emit, void *owner)
{
    afp_log_t *log = static_cast<afp_log_t *>(std::calloc(1, sizeof(afp_log_t)));
    if (!log)
        return nullptr;
    log->magic = magic;
    log->emit = emit;
    log->owner = owner;
    return log;
}

}  // namespace

afp_log_t *afp_log_open(const char *path, uint32_t magic, afp_log_replay_fn replay,
                        afp_log_emit_fn emit, void *owner, bool *fresh_out)
{
    afp_log_t *log = make(magic, emit, owner);
    if (!log)
        return nullptr;
    std::snprintf(log->path, sizeof log->path, "%s", path ? path : "");
    return load(log, replay, fresh_out);
}

afp_log_t *afp_log_open_at(afp_side_t *side, const char *name, uint32_t magic,
                           afp_log_replay_fn replay, afp_log_emit_fn emit, void *owner,
                           bool *fresh_out)
{
    afp_log_t *log = side ? make(magic, emit, owner) : nullptr;
    if (!log)
        return nullptr;
    log->side = side;
    std::snprintf(log->name, sizeof log->name, "%s", name ? name : "");
    // Only messages show the path: one too long is cut.
    if (std::snprintf(log->path, sizeof log->path, "%s/%s", side->path, log->name) < 0)
        log->path[0] = 0;
    return load(log, replay, fresh_out);
}

bool afp_log_append(FILE *stream, uint8_t type, const void *payload, uint16_t length)
{
    if (!stream)
        return false;
    uint8_t header[3] = {type, uint8_t(length >> 8), uint8_t(length)};
    uint32_t crc = crc32_update(crc32_update(0, header, 3), payload, payload ? length : 0);
    uint8_t crc_bytes[4];
    afp_put_u32(crc_bytes, crc);
    if (std::fwrite(header, 1, 3, stream) != 3)
        return false;
    if (length && std::fwrite(payload, 1, length, stream) != length)
        return false;
    return std::fwrite(crc_bytes, 1, 4, stream) == 4;
}

bool afp_log_write(afp_log_t *log, uint8_t type, const void *payload, uint16_t length,
                   uint64_t live)
{
    if (!log || !log->stream)
        return false;
    if (log->side && afp_side_fd(log->side) < 0) {
        // The records stop here, as after a failed write: the folder they
        // went to is no longer the volume's, and records after a gap would
        // replay wrongly should it come back.
        std::fclose(log->stream);
        log->stream = nullptr;
        return false;
    }
    if (!keep_own(log))
        return false;
    if (!afp_log_append(log->stream, type, payload, length) || std::fflush(log->stream) != 0) {
        int err = errno ? errno : EIO;
        log_printf(afp_cat(), 1, "AFP: write to '%s' failed (%s) -- it no longer persists",
                   log->path, std::strerror(err));
        std::fclose(log->stream);
        log->stream = nullptr;
        return false;
    }
    log->count++;
    if (due(log, live))
        afp_log_compact(log);
    return true;
}

bool afp_log_emit(afp_log_t *log, uint8_t type, const void *payload, uint16_t length)
{
    if (!log || !log->compaction_stream)
        return false;
    if (!afp_log_append(log->compaction_stream, type, payload, length))
        return false;
    log->compaction_count++;
    return true;
}

void afp_log_compact(afp_log_t *log)
{
    if (!log)
        return;
    int dir;
    const char *name;
    if (!locate(log, &dir, &name))
        return;
    hostfs_atomic_t temp{};
    FILE *f = hostfs_atomic_open_at(&temp, dir, name, nullptr,
                                    hostfs_bits_at(dir, name, HOSTFS_OWN_CONTENT));
    if (!f) {
        // The log goes on growing; each due write tries again.
        compaction_failed(log, -errno);
        return;
    }
    bool ok = write_magic(f, log->magic);
    log->compaction_stream = f;
    log->compaction_count = 0;
    if (ok && log->emit)
        ok = log->emit(log->owner, log);
    log->compaction_stream = nullptr;
    if (log->stream) {
        std::fclose(log->stream);
        log->stream = nullptr;
    }
    int rc = hostfs_atomic_close(&temp, ok);
    if (rc != 0) {
        compaction_failed(log, rc);
    } else {
        log->count = log->compaction_count;
        log->compaction_failed = 0;
    }
    open_append(log);
}

void afp_log_close(afp_log_t *log, uint64_t live)
{
    if (!log)
        return;
    if (log->stream && due(log, live))
        afp_log_compact(log);
    if (log->stream)
        std::fclose(log->stream);
    std::free(log);
}
