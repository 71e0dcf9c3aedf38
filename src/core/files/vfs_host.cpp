// The host backend: absolute host paths straight to the POSIX calls.
#include "core/files/vfs_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/storage/hostfs.h"

namespace {

// Answers the slots of vfs_ops_t with POSIX calls and turns their failures into negative errno
// values. The context argument goes unused, because what must last between calls lives in the
// handle: a DIR stream for a listing, an allocated file_t owning one descriptor for reads. The two
// kinds are cast without a check, so each handle must go back only to the calls of its own kind.
// vfs_resolve calls hostfs_stat directly; vfs_open, vfs_opendir and vfs_mkdir come in through the
// table at the end.
struct file_t {
    int fd;
};

// Reads errno when rc is not 0, so it must run straight after the stat call, with nothing between
// that could change errno. A device, socket or pipe gives -EINVAL, which vfs_resolve turns into
// -ENOTDIR when it meets one along a path.
int fill_stat(int rc, const struct stat &st, vfs_stat_t *out)
{
    if (rc != 0)
        return -errno;
    std::memset(out, 0, sizeof *out);
    if (S_ISLNK(st.st_mode))
        out->type = VFS_TYPE_LINK;
    else if (S_ISREG(st.st_mode)) {
        out->type = VFS_TYPE_FILE;
        out->size = (uint64_t)st.st_size;
    } else if (S_ISDIR(st.st_mode))
        out->type = VFS_TYPE_DIR;
    else
        return -EINVAL;
    out->mtime = st.st_mtime > 0 ? (uint64_t)st.st_mtime : 0;
    return 0;
}

}  // namespace

int hostfs_stat(void *, const char *path, vfs_stat_t *out)
{
    if (!path || !out)
        return -EINVAL;
    struct stat st;
    int rc = ::stat(path, &st);
    return fill_stat(rc, st, out);
}

int hostfs_lstat(void *, const char *path, vfs_stat_t *out)
{
    if (!path || !out)
        return -EINVAL;
    struct stat st;
    int rc = ::lstat(path, &st);
    return fill_stat(rc, st, out);
}

int hostfs_opendir(void *, const char *path, void **handle)
{
    if (!path || !handle)
        return -EINVAL;
    DIR *d = ::opendir(path);
    if (!d)
        return -errno;
    *handle = d;
    return 0;
}

int hostfs_readdir(void *handle, vfs_dirent_t *entry)
{
    if (!handle || !entry)
        return -EINVAL;
    for (;;) {
        // readdir returns NULL both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent *d = ::readdir(static_cast<DIR *>(handle));
        if (!d)
            return errno ? -errno : 0;
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, ".."))
            continue;
        // Type and stat_valid stay 0, so a caller needing the type or size must stat the entry
        // itself.
        std::memset(entry, 0, sizeof *entry);
        size_t n = std::strlen(d->d_name);
        // A 255-byte name just fits with its terminator; a longer one is refused, not cut.
        if (n >= sizeof entry->name)
            return -ENAMETOOLONG;
        std::memcpy(entry->name, d->d_name, n + 1);
        return 1;
    }
}

void hostfs_closedir(void *handle)
{
    if (handle)
        ::closedir(static_cast<DIR *>(handle));
}

int hostfs_open(void *, const char *path, void **handle)
{
    if (!path || !handle)
        return -EINVAL;
    int fd = hostfs_open_regular(path, nullptr, nullptr);
    if (fd < 0)
        return fd;
    auto *f = static_cast<file_t *>(std::malloc(sizeof(file_t)));
    if (!f) {
        ::close(fd);
        return -ENOMEM;
    }
    f->fd = fd;
    *handle = f;
    return 0;
}

int hostfs_pread(void *handle, int64_t offset, void *buffer, size_t length, size_t *count)
{
    auto *f = static_cast<file_t *>(handle);
    if (!f || !buffer || offset < 0 || f->fd < 0)
        return -EINVAL;
    // Reading at an explicit offset leaves the descriptor's position alone. A short read is still
    // success, and a count of 0 means the end of the file.
    ssize_t n = ::pread(f->fd, buffer, length, offset);
    if (n < 0)
        return -errno;
    if (count)
        *count = (size_t)n;
    return 0;
}

void hostfs_close(void *handle)
{
    auto *f = static_cast<file_t *>(handle);
    if (!f)
        return;
    if (f->fd >= 0)
        ::close(f->fd);
    std::free(f);
}

int hostfs_mkdir(void *, const char *path)
{
    if (!path)
        return -EINVAL;
    return ::mkdir(path, 0777) == 0 ? 0 : -errno;
}

int hostfs_unlink(void *, const char *path)
{
    if (!path)
        return -EINVAL;
    return ::unlink(path) == 0 ? 0 : -errno;
}

int hostfs_rename(void *, const char *from, const char *to, int flags)
{
    if (flags > 1 || flags < 0 || !from || !to)
        return -EINVAL;
    struct stat st;
    // lstat makes a dangling link count as an existing target too.
    if (flags == 1 && ::lstat(to, &st) == 0)
        return -EEXIST;
    return ::rename(from, to) == 0 ? 0 : -errno;
}

// The initialisers are positional and must follow the member order of vfs_ops_t. Flags 0 leaves
// the read-only bit clear, which vfs_mkdir tests.
const vfs_ops_t hostfs_vfs_ops = {
    "host",          0,           hostfs_stat,  hostfs_lstat, hostfs_opendir, hostfs_readdir,
    hostfs_closedir, hostfs_open, hostfs_pread, hostfs_close, hostfs_mkdir,   hostfs_unlink,
    hostfs_rename};
