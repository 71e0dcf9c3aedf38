#include "core/files/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
        // The replacement keeps the owner and permissions the replaced file
        // had (the owner where this process may give it).
        if (fd >= 0) {
            (void)fchown(fd, st.st_uid, st.st_gid);
            (void)fchmod(fd, st.st_mode & 07777);
        }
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
        record(stats, "cannot read resource fork of '%.200s': %s", src, source_failure_text(rc));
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

// A message path: the entry's name under the path of its folder.
std::string under(const std::string &folder, const char *name)
{
    return folder + (folder.size() > 1 ? "/" : "") + name;
}

// One entry of a move across file systems, copied as the rename would have
// carried it: a link as a link, a folder entered through its parent's
// descriptor and never through a link, permission bits and times kept. What
// it makes is new (never an entry that was there); *made is its identity
// once made, so that a failed move removes that and nothing else.
struct move_copy_t {
    copy_stats_t *stats;
    uint8_t *buffer;
};

int move_entry(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
               const std::string &from_path, const std::string &to_path, struct stat *made);

int move_failed(move_copy_t *c, const char *what, const std::string &path)
{
    int rc = minus_errno();
    record(c->stats, "%s '%s': %s", what, path.c_str(), std::strerror(-rc));
    return rc;
}

int move_times(int fd, const struct stat &st)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return fchmod(fd, st.st_mode & 07777) == 0 && futimens(fd, times) == 0 ? 0 : -1;
}

int move_link(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
              const std::string &from_path, const std::string &to_path, struct stat *made)
{
    char target[PATH_MAX + 1];
    ssize_t n = readlinkat(from_dir, from, target, sizeof target);
    if (n < 0 || size_t(n) >= sizeof target) {
        if (n >= 0)
            errno = ENAMETOOLONG;
        return move_failed(c, "cannot read link", from_path);
    }
    target[n] = 0;
    if (symlinkat(target, to_dir, to) != 0)
        return move_failed(c, "cannot create link", to_path);
    if (fstatat(to_dir, to, made, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failed(c, "cannot create link", to_path);
    return 0;
}

int move_file(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
              const std::string &from_path, const std::string &to_path, struct stat *made)
{
    int in = openat(from_dir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        int rc = move_failed(c, "cannot open", from_path);
        if (in >= 0)
            close(in);
        return rc;
    }
    int out = S_ISREG(st.st_mode)
                  ? openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                  : -1;
    if (out < 0) {
        if (!S_ISREG(st.st_mode))
            errno = EINVAL;  // put in the file's place since it was judged
        int rc = move_failed(c, "cannot create", to_path);
        close(in);
        return rc;
    }
    int rc = fstat(out, made) == 0 ? 0 : move_failed(c, "cannot create", to_path);
    for (uint64_t offset = 0; rc == 0;) {
        ssize_t n = pread(in, c->buffer, kChunk, off_t(offset));
        if (n < 0) {
            rc = move_failed(c, "read error on", from_path);
        } else if (n == 0) {
            break;
        } else if ((rc = hostfs_pwrite_full(out, c->buffer, uint64_t(n), offset)) < 0) {
            record(c->stats, "write error on '%s': %s", to_path.c_str(), std::strerror(-rc));
        } else {
            offset += uint64_t(n);
            c->stats->bytes += uint64_t(n);
        }
    }
    if (rc == 0 && move_times(out, st) != 0)
        rc = move_failed(c, "cannot keep the permissions of", to_path);
    if (close(out) != 0 && rc == 0)
        rc = move_failed(c, "write error on", to_path);
    close(in);
    if (rc == 0)
        c->stats->files++;
    return rc;
}

int move_folder(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
                const std::string &from_path, const std::string &to_path, struct stat *made)
{
    int in = openat(from_dir, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return move_failed(c, "cannot open", from_path);
    struct stat st;
    int rc = fstat(in, &st) == 0 ? 0 : move_failed(c, "cannot open", from_path);
    // Writable while it is filled; its own bits come last.
    if (rc == 0 && mkdirat(to_dir, to, 0700) != 0)
        rc = move_failed(c, "cannot create directory", to_path);
    int out = rc == 0 ? openat(to_dir, to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (rc == 0 && (out < 0 || fstat(out, made) != 0))
        rc = move_failed(c, "cannot create directory", to_path);
    if (rc == 0)
        c->stats->dirs++;
    name_list_t names;
    int listed = rc == 0 ? dup(in) : -1;
    DIR *folder = listed >= 0 ? fdopendir(listed) : nullptr;
    if (rc == 0 && !folder)
        rc = move_failed(c, "cannot open", from_path);
    if (folder) {
        errno = 0;
        while (struct dirent *entry = readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..") &&
                (rc = names.add(entry->d_name)) < 0)
                break;
            errno = 0;
        }
        if (rc == 0 && errno)
            rc = move_failed(c, "cannot read", from_path);
        closedir(folder);
    } else if (listed >= 0) {
        close(listed);
    }
    for (size_t i = 0; rc == 0 && i < names.count; i++) {
        struct stat child;
        const char *name = names.names[i];
        rc = move_entry(c, in, name, out, name, under(from_path, name), under(to_path, name),
                        &child);
    }
    if (rc == 0 && move_times(out, st) != 0)
        rc = move_failed(c, "cannot keep the permissions of", to_path);
    if (out >= 0)
        close(out);
    close(in);
    return rc;
}

int move_entry(move_copy_t *c, int from_dir, const char *from, int to_dir, const char *to,
               const std::string &from_path, const std::string &to_path, struct stat *made)
{
    struct stat st;
    if (fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failed(c, "cannot stat", from_path);
    if (S_ISLNK(st.st_mode))
        return move_link(c, from_dir, from, to_dir, to, from_path, to_path, made);
    if (S_ISDIR(st.st_mode))
        return move_folder(c, from_dir, from, to_dir, to, from_path, to_path, made);
    if (S_ISREG(st.st_mode))
        return move_file(c, from_dir, from, to_dir, to, from_path, to_path, made);
    record(c->stats, "cannot move '%s': not a file, folder or link", from_path.c_str());
    return -EINVAL;
}

// Whether the host folder src is target or a folder above it, both taken as
// the kernel resolves them (links followed, as the copy follows them): a
// recursive copy there would copy what it makes. Where target is not there
// yet, the deepest folder of it that is there is where the copy would write.
bool holds_target(const char *src, const char *target)
{
    char path[VFS_PATH_MAX];
    struct stat from;
    if (vfs_make_absolute(src, path, sizeof path) < 0 || stat(path, &from) != 0 ||
        !S_ISDIR(from.st_mode) || vfs_make_absolute(target, path, sizeof path) < 0)
        return false;
    std::string at = path;
    int fd;
    while ((fd = open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
        size_t slash = at.rfind('/');
        if (at.size() <= 1 || slash == std::string::npos)
            return false;
        at.resize(slash ? slash : 1);
    }
    // Upwards by "..", which leads to the folder that really holds each one.
    bool found = false;
    struct stat st;
    while (!found && fstat(fd, &st) == 0) {
        found = st.st_dev == from.st_dev && st.st_ino == from.st_ino;
        int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        bool root = up < 0 || fstat(up, &above) != 0 ||
                    (above.st_dev == st.st_dev && above.st_ino == st.st_ino);
        close(fd);
        fd = up;
        if (root)
            break;
    }
    if (fd >= 0)
        close(fd);
    return found;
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
    source_note_failure(nullptr);
    if ((rc = vfs_open(src, &handle, &ops)) < 0) {
        record(stats, "cannot open source '%s': %s", src, source_failure_text(rc));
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
                   source_failure_text(r));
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

namespace {

// The host folders a copy is inside, innermost first: a link that leads back
// to one of them would have the copy go round for as long as paths grow.
struct folder_chain_t {
    uint64_t device, inode;
    const folder_chain_t *up;
    // Joins the folder src names on the host to the chain; false when it is
    // on it already. A folder off the host (in a container) has no loop.
    bool enter(const char *src, const folder_chain_t *chain)
    {
        char path[VFS_PATH_MAX];
        struct stat st;
        *this = {0, 0, chain};
        if (vfs_make_absolute(src, path, sizeof path) < 0 || stat(path, &st) != 0)
            return true;
        device = uint64_t(st.st_dev);
        inode = uint64_t(st.st_ino);
        for (const folder_chain_t *at = chain; at; at = at->up)
            if (at->inode && at->device == device && at->inode == inode)
                return false;
        return true;
    }
};

int copy_entry(const char *src, const char *dst_path, copy_stats_t *stats,
               const folder_chain_t *chain)
{
    vfs_stat_t st;
    int rc = vfs_stat(src, &st);
    if (rc < 0)
        return rc;
    if (!(st.type & VFS_TYPE_DIR))
        return files_copy_file(src, dst_path, stats);
    folder_chain_t here;
    if (!here.enter(src, chain)) {
        record(stats, "cannot copy '%s': a link leads back to a folder it is in", src);
        return -ELOOP;
    }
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
        if ((rc = copy_entry(from, to, stats, &here)) < 0)
            return rc;
    }
    return 0;
}

}  // namespace

int files_copy_entry(const char *src, const char *dst_path, copy_stats_t *stats)
{
    return copy_entry(src, dst_path, stats, nullptr);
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
    folder_chain_t top;
    top.enter(src, nullptr);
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
            rc = copy_entry(from, to, &stats, &top);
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
    if ((st.type & VFS_TYPE_DIR) && holds_target(src, target)) {
        if (has_message)
            std::snprintf(message, message_size, "files.cp: cannot copy '%s' into itself", src);
        return -EINVAL;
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

int files_move_copy_at(int from_dir, const char *from, int to_dir, const char *to,
                       const char *from_path, const char *to_path, char *message,
                       size_t message_size)
{
    copy_stats_t stats = {};
    move_copy_t c = {&stats, static_cast<uint8_t *>(std::malloc(kChunk))};
    struct stat made = {};  // a type in st_mode once something is made
    int rc =
        c.buffer ? move_entry(&c, from_dir, from, to_dir, to, from_path, to_path, &made) : -ENOMEM;
    std::free(c.buffer);
    if (rc < 0) {
        // Only what this copy made goes: the entry at the new name while it is
        // still the one made, with what the copy put in it.
        struct stat now;
        if (made.st_mode && fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            hostfs_remove_tree_at(to_dir, to);
        if (message && message_size)
            std::snprintf(message, message_size, "%s",
                          stats.message[0] ? stats.message : std::strerror(-rc));
    }
    return rc;
}
