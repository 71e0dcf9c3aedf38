#include "core/storage/hostfs.h"

#include "core/storage/host_path.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs_made.h"
#include "core/storage/output_door.h"
#include "core/storage/temp_ledger.h"
#include "core/storage/util.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t LARGEST_TRANSFER = uint64_t(1) << 30;
constexpr int NUMBERED_LAST = 1001;  // "-2" ... before every name counts as taken

// pread or pwrite until the whole length moved; writes never change data.
template <typename Call>
int transfer_full(int fd, char *data, uint64_t length, uint64_t position, Call call)
{
    while (length) {
        ssize_t n = call(fd, data, size_t(length < LARGEST_TRANSFER ? length : LARGEST_TRANSFER),
                         off_t(position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return -EIO;
        data += n;
        position += uint64_t(n);
        length -= uint64_t(n);
    }
    return 0;
}

int negative_errno(int fallback)
{
    return errno > 0 ? -errno : fallback;
}

int make_dir(const char *path, mode_t mode)
{
    if (mkdir(path, mode) != 0)
        return errno == EEXIST ? 0 : -errno;
    return 0;
}

int make_dirs(const char *path, mode_t mode)
{
    if (!path || !*path)
        return -EINVAL;
    char *copy = strdup(path);
    if (!copy)
        return -ENOMEM;
    size_t len = std::strlen(copy);
    while (len > 1 && copy[len - 1] == '/')
        copy[--len] = '\0';
    int rc = 0;
    for (size_t i = 1; i < len && rc == 0; i++) {
        if (copy[i] != '/')
            continue;
        copy[i] = '\0';
        rc = make_dir(copy, mode);
        copy[i] = '/';
    }
    if (rc == 0)
        rc = make_dir(copy, mode);
    free(copy);
    return rc;
}

}  // namespace

int hostfs_mkdir_p(const char *path)
{
    return make_dirs(path, 0777);
}

namespace {

// Makes the folder named and those missing above it, each in the folder
// the one reading of the name (host_path.h) holds before it: another
// user's link on the way makes nothing (-EACCES, the refusal in refused).
// What stands in the way (a file) is its writer's to refuse. Each folder
// made is recorded in made, when given.
int make_walked(const char *folder, mode_t mode, hostfs_made_t *made, char *refused, size_t size)
{
    host_path::way_t way;
    if (host_path::walk_folder(folder, &way, refused, size) < 0)
        return -EACCES;
    if (size)
        refused[0] = '\0';
    if (way.is_folder || way.dir.fd < 0 || way.missing.empty())
        return 0;
    return host_path::make_way(&way, mode, made);
}

}  // namespace

int hostfs_mkdir_p_record(const char *path, mode_t mode, hostfs_made_t *made, char *refused,
                          size_t refused_size)
{
    if (!made || !path || !*path)
        return -EINVAL;
    char ignored[8];
    return make_walked(path, mode, made, refused ? refused : ignored,
                       refused ? refused_size : sizeof ignored);
}

int hostfs_mkdir_private(const char *path)
{
    return make_dirs(path, 0700);
}

int hostfs_mkdir_bits(const char *path, mode_t mode)
{
    return make_dirs(path, mode);
}

int hostfs_mkdir_parent(const char *path)
{
    if (!path)
        return -EINVAL;
    // A name that ends as a folder's gets no file, so no folder is made for
    // it either: its writer refuses it as it stands.
    if (host_path::ends_as_folder(path))
        return -EISDIR;
    const char *slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        return 0;
    // Nor are folders made through another user's link on the way, where
    // its owner chose: the writer refuses that way in its own words (what
    // stands at the name is the writer's to judge). What is missing is made
    // from the folder the walk holds, one folder at a time.
    char refused[8];
    return make_walked(std::string(path, size_t(slash - path)).c_str(), 0777, nullptr, refused,
                       sizeof refused);
}

int hostfs_remove_tree(const char *path)
{
    if (!path || !*path)
        return -EINVAL;
    return hostfs_remove_tree_at(AT_FDCWD, path);
}

int hostfs_rename_noreplace_at(int from_dir, const char *from, int to_dir, const char *to)
{
    if (hostcall::rename_noreplace(from_dir, from, to_dir, to) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -errno;
    struct stat st;
    if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return -EEXIST;
    return hostcall::renameat(from_dir, from, to_dir, to) == 0 ? 0 : -errno;
}

namespace {

// Removes the tree at name in dir; with open_up, a folder its owner may not
// read, write into or enter is first given that (not through a link).
int remove_tree_at(int dir, const char *name, bool open_up)
{
    if (!name || !*name)
        return -EINVAL;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : -errno;
    if (open_up && (st.st_mode & S_IRWXU) != S_IRWXU)
        (void)fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR *folder = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (struct dirent *entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                remove_tree_at(dirfd(folder), entry->d_name, open_up);
        closedir(folder);
    } else if (fd >= 0) {
        close(fd);
    }
    return unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -errno;
}

}  // namespace

int hostfs_remove_tree_at(int dir, const char *name)
{
    return remove_tree_at(dir, name, false);
}

int hostfs_remove_own_tree_at(int dir, const char *name)
{
    return remove_tree_at(dir, name, true);
}

int hostfs_open_folder_of(const char *path, size_t *name_at)
{
    if (!path || !*path || !name_at)
        return -EINVAL;
    const char *slash = std::strrchr(path, '/');
    *name_at = slash ? size_t(slash - path) + 1 : 0;
    std::string folder = !slash          ? "."
                         : slash == path ? "/"
                                         : std::string(path, size_t(slash - path));
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir >= 0 ? dir : negative_errno(-EIO);
}

namespace {

// With the open folder dir: calls act(dir, name) when the name still names
// the file of that device and inode (not following a link there).
template <typename Act>
int with_made_at(int dir, const char *name, uint64_t device, uint64_t inode, Act act)
{
    struct stat st;
    if (!name || !*name || std::strchr(name, '/'))
        return -EINVAL;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return negative_errno(-EIO);
    if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode)
        return -ESTALE;
    return act(dir, name) == 0 ? 0 : negative_errno(-EIO);
}

// With the folder of path open: the same for path's last component. The
// folder is the one the walk reaches, as it did for the writer that made
// the file: another user's link put on the way since is refused (-EACCES),
// never followed (to wherever he chose, his own mount that may never
// answer included).
template <typename Act>
int with_made(const char *path, uint64_t device, uint64_t inode, Act act)
{
    if (!path || !*path)
        return -EINVAL;
    size_t name_at = 0;
    char refused[8];
    int dir = host_path::open_folder(path, &name_at, refused, sizeof refused);
    if (dir < 0)
        return dir;
    int rc = with_made_at(dir, path + name_at, device, inode, act);
    close(dir);
    return rc;
}

// A temporary file is always a new one: whatever stands at its name (a stale
// file, or a link to someone's file planted there) is taken away rather than
// written through, and a name that cannot be taken away (a folder, or one
// planted again meanwhile) fails with EEXIST. A descriptor, or below 0 with
// errno.
int create_fresh_at(int dir, const char *name, mode_t mode)
{
    if (hostcall::unlinkat(dir, name, 0) != 0 && errno != ENOENT && errno != EISDIR &&
        errno != EPERM)
        return -1;
    return hostfs_create_new_at(dir, name, mode, O_WRONLY);
}

int identity_of(int fd, uint64_t *device, uint64_t *inode)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return negative_errno(-EBADF);
    *device = uint64_t(st.st_dev);
    *inode = uint64_t(st.st_ino);
    return 0;
}

}  // namespace

int hostfs_create_new_at(int dir, const char *name, mode_t mode, int flags)
{
    int fd = hostcall::openat(dir, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? fd : negative_errno(-EIO);
}

int hostfs_create_new(const char *path, mode_t mode)
{
    if (!path || !*path)
        return -EINVAL;
    int fd = hostfs_create_new_at(AT_FDCWD, path, mode, O_WRONLY);
    return fd >= 0 ? fd : negative_errno(-EIO);
}

int hostfs_create_named(const char *path, mode_t mode, char *message, size_t size)
{
    if (!path || !*path)
        return -EINVAL;
    size_t name_at = 0;
    int dir = host_path::open_folder(path, &name_at, message, size);
    if (dir < 0)
        return dir;
    int fd = path[name_at] ? hostfs_create_new_at(dir, path + name_at, mode, O_WRONLY) : -1;
    int rc = fd >= 0 ? fd : path[name_at] ? negative_errno(-EIO) : -EISDIR;
    close(dir);
    return rc;
}

int hostfs_create_fresh(const char *path, mode_t mode)
{
    if (!path || !*path)
        return -EINVAL;
    int fd = create_fresh_at(AT_FDCWD, path, mode);
    return fd >= 0 ? fd : negative_errno(-EIO);
}

int hostfs_create_numbered(const char *stem, const char *ext, char *path, size_t path_size,
                           mode_t mode)
{
    if (!stem || !*stem || !ext || !path || !path_size)
        return -EINVAL;
    for (int n = 1; n <= NUMBERED_LAST; n++) {
        int length = n == 1 ? snprintf(path, path_size, "%s%s", stem, ext)
                            : snprintf(path, path_size, "%s-%d%s", stem, n, ext);
        if (length < 0 || size_t(length) >= path_size)
            return -ENAMETOOLONG;
        int fd = hostfs_create_new_at(AT_FDCWD, path, mode, O_WRONLY);
        if (fd >= 0 || errno != EEXIST)
            return fd >= 0 ? fd : negative_errno(-EIO);
    }
    return -EEXIST;
}

mode_t hostfs_bits_at(int dir, const char *name, mode_t absent)
{
    struct stat st;
    return name && *name && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode & 0777
                                                                              : absent;
}

bool hostfs_container_bits(const char *path, mode_t *bits)
{
    if (!path || !*path || !bits)
        return false;
    std::string at(path);
    for (size_t end = at.find('/', 1); end != std::string::npos; end = at.find('/', end + 1)) {
        struct stat st;
        if (stat(at.substr(0, end).c_str(), &st) != 0)
            return false;
        if (S_ISREG(st.st_mode)) {
            *bits = st.st_mode & 0777;
            return true;
        }
    }
    return false;
}

int hostfs_open_output(const char *path, mode_t mode, bool append)
{
    if (!path || !*path)
        return -EINVAL;
    // A neighbour's FIFO would hold the open; its link or file would take
    // the output; and what is opened is what was looked at.
    return output_door_open_in_place(path, mode, append, nullptr, 0);
}

FILE *hostfs_fopen_output(const char *path, mode_t mode, bool append)
{
    int fd = hostfs_open_output(path, mode, append);
    if (fd < 0) {
        errno = -fd;
        return nullptr;
    }
    FILE *stream = fdopen(fd, append ? "ab" : "wb");
    if (!stream) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return stream;
}

namespace {

std::atomic<unsigned> temp_counter;

// Gives what make makes (in dir, at the name it is given) the first of the
// names ".tq<pid>-<n>.<label>.part" that nothing stands at (".tq<n>.part"
// where temp has no room for that), written into temp. A label with no room in the name is cut short, the name then filling
// all the room there is (a name shorter than that holds its whole label):
// the whole label is what the run's ledger of temporaries records. Each name
// is recorded in that ledger, on the disk, before anything has it (known:
// the file that is to take it, where that exists already), and a name taken
// first is struck out again, so that whatever a later run finds there is
// what this run made. make answers a descriptor or 0, or -1 with errno.
template <typename Make>
int with_temp_name(int dir, char *temp, size_t temp_size, const char *label, const char *known,
                   Make make)
{
    if (!temp || !temp_size)
        return -EINVAL;
    temp_ledger_t *ledger = temp_ledger_current();
    const size_t room = temp_size - 1 < NAME_MAX ? temp_size - 1 : NAME_MAX;
    for (int attempt = 0; attempt < 100; attempt++) {
        char start[40];
        const unsigned count = ++temp_counter;
        int s = snprintf(start, sizeof start, ".tq%d-%u", int(getpid()), count);
        size_t used = size_t(s) + sizeof ".part" - 1;
        // Short of room for that: a number of five digits, which its
        // process's number tells from another's as far as it can, written
        // whole so that it leaves no room for a piece of the label that
        // the name's readers would not take for a temporary's.
        if (s >= 0 && used > room) {
            s = snprintf(start, sizeof start, ".tq%05u",
                         (unsigned(getpid()) * 40503u + count) % 100000u);
            used = size_t(s) + sizeof ".part" - 1;
        }
        if (s < 0 || used > room)
            return -ENAMETOOLONG;
        size_t length = label ? strlen(label) : 0;
        if (length && used + 1 + length > room)
            length = used + 1 < room ? room - used - 1 : 0;
        int n = length ? snprintf(temp, temp_size, "%s.%.*s.part", start, int(length), label)
                       : snprintf(temp, temp_size, "%s.part", start);
        if (n < 0 || size_t(n) >= temp_size)
            return -ENAMETOOLONG;
        struct stat there;
        if (fstatat(dir, temp, &there, AT_SYMLINK_NOFOLLOW) == 0)
            continue;  // taken: never recorded as this run's
        if (errno != ENOENT)
            return negative_errno(-EIO);
        int rc = temp_ledger_intend(ledger, dir, temp, label, known);
        if (rc < 0)
            return rc;
        rc = make(temp);
        if (rc >= 0)
            return rc;
        int e = errno;
        temp_ledger_drop(ledger, dir, temp);
        if (e != EEXIST) {
            errno = e;
            return e > 0 ? -e : -EIO;
        }
    }
    return -EEXIST;
}

// What was made at temp in dir, told to the ledger: rc (a descriptor or 0)
// as it was, or where the ledger cannot take it, the made entry gone and the
// ledger's negative errno.
int told_made(int dir, const char *temp, int rc, int fd, bool folder)
{
    if (rc < 0)
        return rc;
    int told = temp_ledger_made(temp_ledger_current(), dir, temp, fd);
    if (told == 0)
        return rc;
    if (fd >= 0)
        close(fd);
    (void)hostcall::unlinkat(dir, temp, folder ? AT_REMOVEDIR : 0);
    temp_ledger_drop(temp_ledger_current(), dir, temp);
    return told;
}

}  // namespace

int hostfs_create_temp_at(int dir, char *temp, size_t temp_size, mode_t mode, const char *label)
{
    int fd = with_temp_name(dir, temp, temp_size, label, nullptr, [dir, mode](const char *name) {
        return hostfs_create_new_at(dir, name, mode, O_WRONLY);
    });
    return told_made(dir, temp, fd, fd, false);
}

int hostfs_mkdir_temp_at(int dir, char *temp, size_t temp_size, mode_t mode, const char *label)
{
    int rc = with_temp_name(dir, temp, temp_size, label, nullptr, [dir, mode](const char *name) {
        return hostcall::mkdirat(dir, name, mode);
    });
    return told_made(dir, temp, rc, -1, true);
}

int hostfs_link_temp_at(int dir, const char *name, char *temp, size_t temp_size, const char *label)
{
    return with_temp_name(dir, temp, temp_size, label, name, [dir, name](const char *second) {
        return hostcall::linkat(dir, name, dir, second, 0);
    });
}

namespace {

// Renames from to to in dir only while from is the file of device and inode,
// over what stands at to or (replace false) only where nothing does.
int rename_made_at(int dir, const char *from, const char *to, uint64_t device, uint64_t inode,
                   bool replace)
{
    if (!to || !*to)
        return -EINVAL;
    int rc = 0;
    int found = with_made_at(dir, from, device, inode, [&](int at, const char *made) {
        rc = replace ? (hostcall::renameat(at, made, at, to) == 0 ? 0 : negative_errno(-EIO))
                     : hostfs_rename_noreplace_at(at, made, at, to);
        return rc == 0 ? 0 : -1;
    });
    return rc != 0 ? rc : found;
}

}  // namespace

int hostfs_rename_made_noreplace_at(int dir, const char *from, const char *to, uint64_t device,
                                    uint64_t inode)
{
    return rename_made_at(dir, from, to, device, inode, false);
}

int hostfs_rename_made_at(int dir, const char *from, const char *to, uint64_t device,
                          uint64_t inode)
{
    return rename_made_at(dir, from, to, device, inode, true);
}

int hostfs_remove_made_id(const char *path, uint64_t device, uint64_t inode)
{
    return with_made(path, device, inode,
                     [](int dir, const char *name) { return unlinkat(dir, name, 0); });
}

int hostfs_remove_made(const char *path, int fd)
{
    uint64_t device = 0, inode = 0;
    int rc = identity_of(fd, &device, &inode);
    return rc < 0 ? rc : hostfs_remove_made_id(path, device, inode);
}

int hostfs_remove_made_at(int dir, const char *name, uint64_t device, uint64_t inode)
{
    if (dir == AT_FDCWD || !name)
        return hostfs_remove_made_id(name, device, inode);
    return with_made_at(dir, name, device, inode, [](int folder, const char *leaf) {
        return hostcall::unlinkat(folder, leaf, 0);
    });
}

int hostfs_rename_made(const char *from, const char *to, int fd)
{
    uint64_t device = 0, inode = 0;
    int rc = identity_of(fd, &device, &inode);
    return rc < 0 ? rc : hostfs_rename_made_id(from, to, device, inode);
}

int hostfs_rename_made_id(const char *from, const char *to, uint64_t device, uint64_t inode)
{
    if (!to || !*to)
        return -EINVAL;
    return with_made(from, device, inode, [to](int dir, const char *name) {
        return hostcall::renameat(dir, name, AT_FDCWD, to);
    });
}

int hostfs_sync_folder_of(const char *path)
{
    if (!path || !*path)
        return -EINVAL;
    const char *slash = std::strrchr(path, '/');
    std::string folder = !slash          ? "."
                         : slash == path ? "/"
                                         : std::string(path, size_t(slash - path));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int rc = hostcall::fsync(fd) == 0 ? 0 : -errno;
    ::close(fd);
    return rc;
}

FILE *hostfs_atomic_open(hostfs_atomic_t *record, const char *target, const char *suffix,
                         mode_t mode)
{
    return hostfs_atomic_open_at(record, AT_FDCWD, target, suffix, mode);
}

FILE *hostfs_atomic_open_at(hostfs_atomic_t *record, int dir, const char *target,
                            const char *suffix, mode_t mode)
{
    if (!record) {
        errno = EINVAL;
        return nullptr;
    }
    *record = {};
    if (!target || !*target) {
        errno = EINVAL;
        return nullptr;
    }
    char *temp = util_asprintf("%s%s", target, suffix ? suffix : ".tmp");
    char *target_copy = strdup(target);
    if (!temp || !target_copy) {
        free(temp);
        free(target_copy);
        errno = ENOMEM;
        return nullptr;
    }
    int fd = create_fresh_at(dir, temp, mode);
    FILE *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        free(temp);
        free(target_copy);
        errno = err;
        return nullptr;
    }
    record->stream = stream;
    record->target = target_copy;
    record->temp = temp;
    record->dir = dir;
    return stream;
}

int hostfs_atomic_close(hostfs_atomic_t *record, bool success)
{
    if (!record || !record->stream)
        return -EINVAL;
    bool ok = success && !ferror(record->stream);
    int rc = 0;
    // The data reaches the disk before the rename makes it the target, so a
    // crash at any point leaves either the old file or the whole new one.
    if (ok && (fflush(record->stream) != 0 || fsync(fileno(record->stream)) != 0))
        rc = negative_errno(-EIO);
    if (fclose(record->stream) != 0 && rc == 0)
        rc = negative_errno(-EIO);
    if (ok && rc == 0 && renameat(record->dir, record->temp, record->dir, record->target) != 0)
        rc = negative_errno(-EIO);
    if (!ok && rc == 0)
        rc = -EIO;
    if (rc != 0)
        unlinkat(record->dir, record->temp, 0);
    free(record->target);
    free(record->temp);
    *record = {};
    return rc;
}

int hostfs_write_file_atomic(const char *path, const void *bytes, size_t length, mode_t mode)
{
    return hostfs_write_file_atomic_at(AT_FDCWD, path, bytes, length, mode);
}

int hostfs_write_file_atomic_at(int dir, const char *path, const void *bytes, size_t length,
                                mode_t mode)
{
    if (length && !bytes)
        return -EINVAL;
    hostfs_atomic_t record;
    FILE *stream = hostfs_atomic_open_at(&record, dir, path, nullptr, mode);
    if (!stream)
        return negative_errno(-EIO);
    bool ok = length == 0 || fwrite(bytes, 1, length, stream) == length;
    return hostfs_atomic_close(&record, ok);
}

namespace {

int open_regular(int dir, const char *path, bool follow, uint64_t *size, int64_t *mtime)
{
    if (!path || !*path)
        return -EINVAL;
    int fd = openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    struct stat st;
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO): still not a regular file.
        int err = -errno;
        int found = fstatat(dir, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
        return found == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) ? -EINVAL : err;
    }
    if (fstat(fd, &st) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size)
        *size = uint64_t(st.st_size);
    if (mtime)
        *mtime = int64_t(st.st_mtime);
    return fd;
}

}  // namespace

int hostfs_open_regular(const char *path, uint64_t *size, int64_t *mtime)
{
    return open_regular(AT_FDCWD, path, true, size, mtime);
}

int hostfs_open_regular_nofollow(const char *path, uint64_t *size, int64_t *mtime)
{
    return open_regular(AT_FDCWD, path, false, size, mtime);
}

int hostfs_open_regular_nofollow_at(int dir, const char *path, uint64_t *size, int64_t *mtime)
{
    return open_regular(dir, path, false, size, mtime);
}

namespace {

int read_padded(int dir, const char *path, bool follow, uint64_t cap, size_t padding,
                uint8_t **buffer, size_t *length)
{
    if (buffer)
        *buffer = nullptr;
    if (length)
        *length = 0;
    if (!buffer || !length)
        return -EINVAL;
    uint64_t size = 0;
    int fd = open_regular(dir, path, follow, &size, nullptr);
    if (fd < 0)
        return fd;
    int rc = 0;
    uint8_t *data = nullptr;
    if (size > cap)
        rc = -EFBIG;
    else if (size > SIZE_MAX - padding - 1)
        rc = -ENOMEM;
    else if (!(data = static_cast<uint8_t *>(malloc(size_t(size) + padding + 1))))
        rc = -ENOMEM;
    // A file that shrank since its size was taken fails here too.
    if (rc == 0 && hostfs_pread_full(fd, data, size, 0) != 0)
        rc = -EIO;
    close(fd);
    if (rc != 0) {
        free(data);
        return rc;
    }
    std::memset(data + size, 0, padding + 1);
    *buffer = data;
    *length = size_t(size);
    return 0;
}

}  // namespace

int hostfs_read_file_padded(const char *path, uint64_t cap, size_t padding, uint8_t **buffer,
                            size_t *length)
{
    return read_padded(AT_FDCWD, path, true, cap, padding, buffer, length);
}

int hostfs_read_file_padded_at(int dir, const char *path, uint64_t cap, size_t padding,
                               uint8_t **buffer, size_t *length)
{
    return read_padded(dir, path, false, cap, padding, buffer, length);
}

int hostfs_read_file(const char *path, uint64_t cap, uint8_t **buffer, size_t *length)
{
    return hostfs_read_file_padded(path, cap, 0, buffer, length);
}

int hostfs_pread_full(int fd, void *data, uint64_t length, uint64_t position)
{
    return transfer_full(fd, static_cast<char *>(data), length, position, pread);
}

int hostfs_pwrite_full(int fd, const void *data, uint64_t length, uint64_t position)
{
    return transfer_full(fd, const_cast<char *>(static_cast<const char *>(data)), length, position,
                         hostcall::pwrite);
}

int hostfs_write_full(int fd, const void *data, uint64_t length)
{
    return transfer_full(fd, const_cast<char *>(static_cast<const char *>(data)), length, 0,
                         [](int to, const void *bytes, size_t count, off_t) {
                             return hostcall::write(to, bytes, count);
                         });
}

uint64_t hostfs_free_room(int fd)
{
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0)
        return UINT64_MAX;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}
