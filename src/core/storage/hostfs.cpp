#include "core/storage/hostfs.h"

#include "core/storage/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t LARGEST_TRANSFER = uint64_t(1) << 30;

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

int make_dir(const char *path)
{
    if (mkdir(path, 0777) == 0 || errno == EEXIST)
        return 0;
    return -errno;
}

}  // namespace

int hostfs_mkdir_p(const char *path)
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
        rc = make_dir(copy);
        copy[i] = '/';
    }
    if (rc == 0)
        rc = make_dir(copy);
    free(copy);
    return rc;
}

int hostfs_mkdir_parent(const char *path)
{
    if (!path)
        return -EINVAL;
    const char *slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        return 0;
    std::string parent(path, size_t(slash - path));
    return hostfs_mkdir_p(parent.c_str());
}

int hostfs_remove_tree(const char *path)
{
    return hostfs_remove_tree_at(AT_FDCWD, path);
}

int hostfs_remove_tree_at(int dir, const char *path)
{
    if (!path || !*path)
        return -EINVAL;
    struct stat st;
    if (fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir, path, 0) == 0 || errno == ENOENT ? 0 : -errno;
    // Each level is walked through the folder opened, so a link put in its
    // place meanwhile is not followed out of the tree.
    int fd = openat(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR *d = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (struct dirent *entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            hostfs_remove_tree_at(fd, entry->d_name);
        }
        closedir(d);
    } else if (fd >= 0) {
        close(fd);
    }
    return unlinkat(dir, path, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -errno;
}

FILE *hostfs_atomic_open(hostfs_atomic_t *record, const char *target, const char *suffix)
{
    return hostfs_atomic_open_at(record, AT_FDCWD, target, suffix);
}

FILE *hostfs_atomic_open_at(hostfs_atomic_t *record, int dir, const char *target,
                            const char *suffix)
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
    // The temporary file is always a new one: whatever stands at its name (a
    // stale file, or a link to someone's file planted there) is taken away
    // rather than written through, and a name that cannot be taken away (a
    // folder, or one planted again meanwhile) fails with EEXIST.
    if (unlinkat(dir, temp, 0) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        int err = errno;
        free(temp);
        free(target_copy);
        errno = err;
        return nullptr;
    }
    int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

int hostfs_write_file_atomic(const char *path, const void *bytes, size_t length)
{
    return hostfs_write_file_atomic_at(AT_FDCWD, path, bytes, length);
}

int hostfs_write_file_atomic_at(int dir, const char *path, const void *bytes, size_t length)
{
    if (length && !bytes)
        return -EINVAL;
    hostfs_atomic_t record;
    FILE *stream = hostfs_atomic_open_at(&record, dir, path, nullptr);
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
                         pwrite);
}
