#include "core/storage/hostcall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int (*hostcall_fault_hook)(hostcall_kind kind) = nullptr;

namespace {

// The errno a test chose for this call, or 0 to make it.
inline int fault(hostcall_kind kind)
{
    auto hook = hostcall_fault_hook;
    return hook ? hook(kind) : 0;
}

template <typename R>
inline R fail(int e, R value)
{
    errno = e;
    return value;
}

}  // namespace

namespace hostcall {

int open(const char *path, int flags, mode_t mode)
{
    if (int e = fault(hostcall_kind::open))
        return fail(e, -1);
    return ::open(path, flags, mode);
}

int openat(int dir, const char *name, int flags, mode_t mode)
{
    if (int e = fault(hostcall_kind::open))
        return fail(e, -1);
    return ::openat(dir, name, flags, mode);
}

ssize_t write(int fd, const void *data, size_t length)
{
    if (int e = fault(hostcall_kind::write))
        return fail(e, ssize_t(-1));
    return ::write(fd, data, length);
}

ssize_t pwrite(int fd, const void *data, size_t length, off_t position)
{
    if (int e = fault(hostcall_kind::write))
        return fail(e, ssize_t(-1));
    return ::pwrite(fd, data, length, position);
}

int fsync(int fd)
{
    if (int e = fault(hostcall_kind::fsync))
        return fail(e, -1);
    return ::fsync(fd);
}

int fdatasync(int fd)
{
    if (int e = fault(hostcall_kind::fsync))
        return fail(e, -1);
    return ::fdatasync(fd);
}

int close(int fd)
{
    if (int e = fault(hostcall_kind::close)) {
        ::close(fd);
        return fail(e, -1);
    }
    return ::close(fd);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    if (int e = fault(hostcall_kind::rename))
        return fail(e, -1);
    return ::renameat(from_dir, from, to_dir, to);
}

int rename_noreplace(int from_dir, const char *from, int to_dir, const char *to)
{
    if (int e = fault(hostcall_kind::rename))
        return fail(e, -1);
#ifdef RENAME_NOREPLACE
    return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
#else
    (void)from_dir, (void)from, (void)to_dir, (void)to;
    return fail(ENOSYS, -1);
#endif
}

int fchmod(int fd, mode_t mode)
{
    if (int e = fault(hostcall_kind::chmod))
        return fail(e, -1);
    return ::fchmod(fd, mode);
}

int fchmodat(int dir, const char *name, mode_t mode, int flags)
{
    if (int e = fault(hostcall_kind::chmod))
        return fail(e, -1);
    return ::fchmodat(dir, name, mode, flags);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    if (int e = fault(hostcall_kind::chown))
        return fail(e, -1);
    return ::fchown(fd, owner, group);
}

int ftruncate(int fd, off_t length)
{
    if (int e = fault(hostcall_kind::truncate))
        return fail(e, -1);
    return ::ftruncate(fd, length);
}

int unlinkat(int dir, const char *name, int flags)
{
    if (int e = fault(hostcall_kind::unlink))
        return fail(e, -1);
    return ::unlinkat(dir, name, flags);
}

int mkdirat(int dir, const char *name, mode_t mode)
{
    if (int e = fault(hostcall_kind::mkdir))
        return fail(e, -1);
    return ::mkdirat(dir, name, mode);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    if (int e = fault(hostcall_kind::link))
        return fail(e, -1);
    return ::linkat(from_dir, from, to_dir, to, flags);
}

FILE *fdopen(int fd, const char *mode)
{
    return ::fdopen(fd, mode);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    if (int e = fault(hostcall_kind::write)) {
        // A stream whose write failed stays failed, as a real one does, so
        // that a caller checking ferror or fclose sees it too.
#ifdef _IO_ERR_SEEN
        stream->_flags |= _IO_ERR_SEEN;
#endif
        return fail(e, size_t(0));
    }
    return ::fwrite(data, size, count, stream);
}

int fflush(FILE *stream)
{
    if (int e = fault(hostcall_kind::flush))
        return fail(e, EOF);
    return ::fflush(stream);
}

int fclose(FILE *stream)
{
    if (int e = fault(hostcall_kind::close)) {
        ::fclose(stream);
        return fail(e, EOF);
    }
    return ::fclose(stream);
}

}  // namespace hostcall
