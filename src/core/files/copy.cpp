#include "core/files/copy.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/files/files_job.h"
#include "core/files/vfs.h"
#include "core/storage/applesingle.h"
#include "core/storage/hostfs.h"
#include "core/storage/source.h"
#include "core/storage/util.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kForkMax = 64u << 20;

void record(copy_stats_t *stats, const char *format, ...) __attribute__((format(printf, 2, 3)));
void record(copy_stats_t *stats, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(stats->message, sizeof stats->message, format, ap);
    va_end(ap);
}

int minus_errno(void)
{
    return errno ? -errno : -5;
}

// Why a read failed: the refusing source's own words (an archive member
// whose check fails, say) when it gave them.
const char *read_failure(int rc)
{
    const char *why = source_failure();
    return why[0] ? why : std::strerror(-rc);
}

// The host file a copy writes. A new name is written in place; a file there
// already is replaced only once the copy is whole, from a new file beside it,
// so a failed copy leaves it as it was. A failure removes only the file the
// copy made and still holds, never one put in its place. A symbolic link or
// a folder at the destination is refused, never written through.
struct made_file_t {
    FILE *stream;
    const char *path;
    char temp[VFS_PATH_MAX + 32];  // the file beside path, when replacing
    uint64_t device, inode;        // the file made, once it is closed
};

int made_open(made_file_t *m, const char *path)
{
    *m = {nullptr, path, "", 0, 0};
    int fd = hostfs_create_new(path);
    if (fd == -EEXIST) {
        struct stat st;
        if (lstat(path, &st) != 0)
            return minus_errno();
        if (!S_ISREG(st.st_mode))
            return S_ISLNK(st.st_mode) ? -ELOOP : S_ISDIR(st.st_mode) ? -EISDIR : -EEXIST;
        fd = hostfs_create_beside(path, m->temp, sizeof m->temp);
        // The replacement keeps the permissions the replaced file had.
        if (fd >= 0)
            (void)fchmod(fd, st.st_mode & 07777);
    }
    if (fd < 0)
        return fd;
    if (!(m->stream = fdopen(fd, "wb"))) {
        hostfs_remove_made(m->temp[0] ? m->temp : path, fd);
        close(fd);
        return -ENOMEM;
    }
    return 0;
}

// Completes the file after a copy that answered rc: kept (put in place when
// replacing) when rc is 0, removed otherwise. rc, or the failure of closing
// or renaming (recorded).
int made_close(made_file_t *m, int rc, copy_stats_t *stats)
{
    const char *made = m->temp[0] ? m->temp : m->path;
    int fd = fileno(m->stream);
    errno = 0;
    if (rc == 0 && std::fflush(m->stream) != 0) {
        rc = minus_errno();
        record(stats, "write error on '%s': %s", m->path, std::strerror(-rc));
    }
    if (rc == 0 && m->temp[0]) {
        rc = hostfs_rename_made(m->temp, m->path, fd);
        if (rc < 0)
            record(stats, "cannot replace '%s': %s", m->path, std::strerror(-rc));
        else
            made = m->path;
    }
    struct stat st = {};
    bool known = fstat(fd, &st) == 0;
    if (known) {
        m->device = uint64_t(st.st_dev);
        m->inode = uint64_t(st.st_ino);
    }
    if (rc < 0)
        hostfs_remove_made(made, fd);
    errno = 0;
    if (std::fclose(m->stream) != 0 && rc == 0) {
        rc = minus_errno();
        record(stats, "write error on '%s': %s", m->path, std::strerror(-rc));
        if (known)
            hostfs_remove_made_id(made, uint64_t(st.st_dev), uint64_t(st.st_ino));
    }
    m->stream = nullptr;
    return rc;
}

bool is_host_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

struct name_list_t {
    char **names = nullptr;
    size_t count = 0, capacity = 0;
    ~name_list_t()
    {
        for (size_t i = 0; i < count; i++)
            std::free(names[i]);
        std::free(names);
    }
    int add(const char *name)
    {
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 32;
            auto *more = static_cast<char **>(std::realloc(names, grown * sizeof *names));
            if (!more)
                return -12;
            names = more;
            capacity = grown;
        }
        char *copy = strdup(name);
        if (!copy)
            return -12;
        names[count++] = copy;
        return 0;
    }
};

// Every name of a directory before any is copied, so that a copy into the
// directory being read never sees its own output.
int read_names(const char *path, name_list_t *list, int *open_error)
{
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_opendir(path, &handle, &ops);
    if (rc < 0) {
        *open_error = rc;
        return rc;
    }
    vfs_dirent_t entry;
    rc = 0;
    for (;;) {
        int r = ops->readdir(handle, &entry);
        if (r <= 0) {
            rc = r;
            break;
        }
        if (!std::strcmp(entry.name, ".") || !std::strcmp(entry.name, ".."))
            continue;
        if ((rc = list->add(entry.name)) < 0)
            break;
    }
    ops->closedir(handle);
    return rc;
}

int join_pair(char *src_out, char *dst_out, const char *src, const char *dst, const char *name)
{
    if (!util_path_join(src_out, VFS_PATH_MAX, src, name) ||
        !util_path_join(dst_out, VFS_PATH_MAX, dst, name))
        return -36;
    return 0;
}

// The destination as a host path: relative ones start at the shell's current
// directory.
int host_target(const char *dst, char *out, copy_stats_t *stats)
{
    int rc = vfs_make_absolute(dst, out, VFS_PATH_MAX);
    if (rc < 0)
        record(stats, "cannot create '%s': %s", dst, std::strerror(-rc));
    return rc;
}

int write_side_file(const char *src, const char *dst, copy_stats_t *stats)
{
    char path[VFS_PATH_MAX];
    uint8_t *rsrc = nullptr, *finf = nullptr;
    size_t rsrc_length = 0, finf_length = 0;
    if (std::snprintf(path, sizeof path, "%s/rsrc/_raw", src) >= (int)sizeof path)
        return -36;
    source_note_failure(nullptr);
    int rc = files_read_whole(path, &rsrc, &rsrc_length);
    if (rc < 0 && rc != -20 && rc != -2) {
        record(stats, "cannot read resource fork of '%.200s': %s", src, read_failure(rc));
        return rc;
    }
    std::snprintf(path, sizeof path, "%s/finf", src);
    files_read_whole(path, &finf, &finf_length);
    static const uint8_t zeros[32] = {};
    const uint8_t *finder =
        finf && finf_length == 32 && std::memcmp(finf, zeros, 32) ? finf : nullptr;
    if (!finder && !rsrc_length) {
        std::free(rsrc);
        std::free(finf);
        return 0;
    }
    uint8_t *side = nullptr;
    size_t side_length = 0;
    rc = appledouble_build(rsrc, rsrc_length, finder, &side, &side_length);
    std::free(rsrc);
    std::free(finf);
    if (rc < 0) {
        record(stats, "cannot build AppleDouble header for '%s': %s", dst, std::strerror(-rc));
        return rc;
    }
    const char *slash = std::strrchr(dst, '/');
    int n = slash
                ? std::snprintf(path, sizeof path, "%.*s/._%s", (int)(slash - dst), dst, slash + 1)
                : std::snprintf(path, sizeof path, "._%s", dst);
    if (n >= (int)sizeof path) {
        std::free(side);
        return -36;
    }
    made_file_t made;
    if ((rc = made_open(&made, path)) < 0) {
        record(stats, "cannot create AppleDouble header '%.240s': %s", path, std::strerror(-rc));
        std::free(side);
        return rc;
    }
    bool ok = std::fwrite(side, 1, side_length, made.stream) == side_length;
    std::free(side);
    if (made_close(&made, ok ? 0 : -5, stats) < 0) {
        record(stats, "write error on AppleDouble header '%.260s'", path);
        return -5;
    }
    stats->bytes += side_length;
    return 0;
}

}  // namespace

int files_read_whole(const char *path, uint8_t **bytes, size_t *length)
{
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    int rc = vfs_open(path, &handle, &ops);
    if (rc < 0)
        return rc;
    size_t capacity = 4096, used = 0;
    auto *buffer = static_cast<uint8_t *>(std::malloc(capacity));
    rc = buffer ? 0 : -12;
    while (rc == 0) {
        if (used == capacity) {
            if (capacity == kForkMax) {
                rc = -27;
                break;
            }
            auto *more = static_cast<uint8_t *>(std::realloc(buffer, capacity * 2));
            if (!more) {
                rc = -12;
                break;
            }
            buffer = more;
            capacity *= 2;
        }
        size_t count = 0;
        rc = ops->pread(handle, (int64_t)used, buffer + used, capacity - used, &count);
        if (rc < 0 || count == 0)
            break;
        rc = 0;
        used += count;
    }
    ops->close(handle);
    if (rc < 0) {
        std::free(buffer);
        return rc;
    }
    *bytes = buffer;
    *length = used;
    return 0;
}

int files_copy_file(const char *src, const char *dst_path, copy_stats_t *stats)
{
    char dst[VFS_PATH_MAX];
    int rc = host_target(dst_path, dst, stats);
    if (rc < 0)
        return rc;
    void *handle = nullptr;
    const vfs_ops_t *ops = nullptr;
    if ((rc = vfs_open(src, &handle, &ops)) < 0) {
        record(stats, "cannot open source '%s': %s", src, std::strerror(-rc));
        return rc;
    }
    made_file_t made;
    rc = made_open(&made, dst);
    if (rc == -EIO && !is_host_directory(dst)) {
        std::remove(dst);
        rc = made_open(&made, dst);
    }
    if (rc < 0) {
        record(stats, "cannot create '%s': %s", dst, std::strerror(-rc));
        ops->close(handle);
        return rc;
    }
    FILE *out = made.stream;
    uint8_t small[4096];
    auto *heap = static_cast<uint8_t *>(std::malloc(kChunk));
    uint8_t *buffer = heap ? heap : small;
    size_t chunk = heap ? kChunk : sizeof small;
    vfs_stat_t st = {};
    bool sized = vfs_stat(src, &st) == 0;
    uint64_t total = sized && stats->files == 0 ? st.size : 0;
    uint64_t offset = 0;
    rc = 0;
    source_note_failure(nullptr);
    for (;;) {
        if ((rc = bgjob_stopped()) != 0) {
            record(stats, "%s", bgjob_stop_text(rc));
            break;
        }
        size_t count = 0;
        int r = ops->pread(handle, (int64_t)offset, buffer, chunk, &count);
        if (r < 0) {
            record(stats, "read error on '%s' at offset %llu: %s", src, (unsigned long long)offset,
                   read_failure(r));
            rc = r;
            break;
        }
        if (count == 0)
            break;
        errno = 0;
        if (std::fwrite(buffer, 1, count, out) != count) {
            int e = errno ? errno : EIO;
            record(stats, "write error on '%s' at offset %llu: %s", dst, (unsigned long long)offset,
                   std::strerror(e));
            rc = -e;
            break;
        }
        offset += count;
        bgjob_progress(stats->bytes + offset, total);
        if (count < chunk)
            break;
        sched_yield();
    }
    std::free(heap);
    ops->close(handle);
    // A failed copy leaves nothing behind: a partial file would pass for the
    // whole one.
    if ((rc = made_close(&made, rc, stats)) < 0)
        return rc;
    // A resource fork or Finder information that cannot be had fails the file
    // as a whole, so that its data fork does not pass for all of it.
    if ((rc = write_side_file(src, dst, stats)) < 0) {
        hostfs_remove_made_id(dst, made.device, made.inode);
        return rc;
    }
    stats->files++;
    stats->bytes += offset;
    return 0;
}

int files_copy_entry(const char *src, const char *dst_path, copy_stats_t *stats)
{
    vfs_stat_t st;
    int rc = vfs_stat(src, &st);
    if (rc < 0)
        return rc;
    if (!(st.type & VFS_TYPE_DIR))
        return files_copy_file(src, dst_path, stats);
    char dst[VFS_PATH_MAX];
    if ((rc = host_target(dst_path, dst, stats)) < 0)
        return rc;
    rc = vfs_mkdir(dst);
    if (rc == 0) {
        stats->dirs++;
    } else if (rc == -17) {
        struct stat host;
        if (lstat(dst, &host) == 0 && !S_ISDIR(host.st_mode)) {
            record(stats, "cannot create directory '%s': %s", dst,
                   std::strerror(S_ISLNK(host.st_mode) ? ELOOP : EEXIST));
            return S_ISLNK(host.st_mode) ? -40 : -17;
        }
    } else {
        record(stats, "cannot create directory '%s': %s", dst, std::strerror(-rc));
        return rc;
    }
    name_list_t names;
    int open_error = 0;
    rc = read_names(src, &names, &open_error);
    if (rc < 0)
        return rc;
    for (size_t i = 0; i < names.count; i++)
        if (std::strchr(names.names[i], '/')) {
            record(stats, "refusing entry '%s' in '%s': not a single name", names.names[i], src);
            return -22;
        }
    for (size_t i = 0; i < names.count; i++) {
        char from[VFS_PATH_MAX], to[VFS_PATH_MAX];
        if ((rc = join_pair(from, to, src, dst, names.names[i])) < 0)
            return rc;
        if ((rc = files_copy_entry(from, to, stats)) < 0)
            return rc;
    }
    return 0;
}

int files_copy_tree(const char *src, const char *dst_path, uint64_t *files, uint64_t *bytes,
                    char *message, size_t message_size)
{
    if (message && message_size)
        message[0] = 0;
    copy_stats_t stats = {};
    name_list_t names;
    int open_error = 0;
    char dst[VFS_PATH_MAX];
    int rc = host_target(dst_path, dst, &stats);
    if (rc == 0) {
        rc = read_names(src, &names, &open_error);
        if (open_error)
            record(&stats, "cannot open '%s': %s", src, std::strerror(-open_error));
    }
    if (rc == 0) {
        rc = vfs_mkdir(dst);
        if (rc == -17)
            rc = 0;
        else if (rc < 0)
            record(&stats, "cannot create directory '%s': %s", dst, std::strerror(-rc));
    }
    for (size_t i = 0; rc == 0 && i < names.count; i++) {
        if (std::strchr(names.names[i], '/')) {
            record(&stats, "refusing entry '%s': not a single name", names.names[i]);
            rc = -22;
            break;
        }
        char from[VFS_PATH_MAX], to[VFS_PATH_MAX];
        if ((rc = join_pair(from, to, src, dst, names.names[i])) == 0)
            rc = files_copy_entry(from, to, &stats);
    }
    if (files)
        *files = stats.files;
    if (bytes)
        *bytes = stats.bytes;
    if (rc < 0 && message && message_size)
        std::snprintf(message, message_size, "%s",
                      stats.message[0] ? stats.message : std::strerror(-rc));
    return rc;
}

int files_cp(const char *src, const char *dst, bool recursive, char *message, size_t message_size)
{
    bool has_message = message && message_size;
    if (has_message)
        message[0] = 0;
    if (!src || !dst) {
        if (has_message)
            std::snprintf(message, message_size, "usage: files.cp <src> <dst> [recursive]");
        return -22;
    }
    vfs_stat_t st;
    int rc = vfs_stat(src, &st);
    if (rc < 0) {
        if (has_message)
            std::snprintf(message, message_size, "cp: cannot stat '%s': %s", src,
                          std::strerror(-rc));
        return rc;
    }
    if ((st.type & VFS_TYPE_DIR) && !recursive) {
        if (has_message)
            std::snprintf(message, message_size, "cp: omitting directory '%s' (use recursive=true)",
                          src);
        return -21;
    }
    char target[VFS_PATH_MAX];
    std::snprintf(target, sizeof target, "%s", dst);
    vfs_stat_t dst_st;
    if (vfs_stat(dst, &dst_st) == 0 && (dst_st.type & VFS_TYPE_DIR)) {
        const char *slash = std::strrchr(src, '/');
        const char *last = slash ? slash + 1 : src;
        if (std::strlen(last) > 255 ||
            (*last && !util_path_join(target, sizeof target, dst, last))) {
            if (has_message)
                std::snprintf(message, message_size, "cp: copy failed: %s", std::strerror(36));
            return -36;
        }
    }
    copy_stats_t stats = {};
    rc = files_copy_entry(src, target, &stats);
    if (rc < 0) {
        if (has_message)
            std::snprintf(message, message_size,
                          stats.message[0] ? "cp: %s" : "cp: copy failed: %s",
                          stats.message[0] ? stats.message : std::strerror(-rc));
        return rc;
    }
    if (stats.dirs)
        files_printf("copied %llu file(s), %llu byte(s), %llu dir(s) created\n",
                     (unsigned long long)stats.files, (unsigned long long)stats.bytes,
                     (unsigned long long)stats.dirs);
    else
        files_printf("copied %llu file(s), %llu byte(s)\n", (unsigned long long)stats.files,
                     (unsigned long long)stats.bytes);
    return 0;
}
