/*
 * Puts up to three test hooks in front of host file calls. An outer function asks the fault hook
 * first and, when that answers an errno, fails without telling the watcher or asking the open
 * hook. Otherwise it makes the call itself or hands over to its namesake in own, which skips the
 * fault hook but still tells the watcher and, for an open, asks the open hook. The hooks are plain
 * globals shared by all threads with no lock, so they need to be set before other threads make
 * calls. Errno is put back after a watcher has run, so callers see the call's own.
 */
#include "core/storage/hostcall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// All three start as null at load time, so a call made from another file's static constructor
// already finds no hook.
int (*hostcall_fault_hook)(hostcall_kind kind) = nullptr;
void (*hostcall_watch_hook)(const hostcall_event &event) = nullptr;
int (*hostcall_open_hook)(int dir, const char *name, int flags) = nullptr;

namespace {

// The errno a test chose for this call, or 0 to make it.
inline int fault(hostcall_kind kind)
{
    // The pointer is copied once, so that the test for null and the call use the same value.
    auto hook = hostcall_fault_hook;
    return hook ? hook(kind) : 0;
}

// The errno a test chose for an open of name in dir, or 0 to make it.
inline int refused_open(int dir, const char *name, int flags)
{
    auto hook = hostcall_open_hook;
    return hook ? hook(dir, name, flags) : 0;
}

// For calls whose two events differ or that get only one: an open knows its descriptor only
// afterwards, and fclose is told of only before. It does not keep errno, so a caller that needs it
// saves it first.
inline void watch(hostcall_kind kind, bool done, int fd, int dir = AT_FDCWD,
                  const char *name = nullptr, long long length = -1)
{
    if (auto hook = hostcall_watch_hook)
        hook(hostcall_event{kind, done, fd, dir, name, length, nullptr, 0, -1});
}

// Tells the watcher of a call about to be made and, once it succeeded, of
// its result; the answer is the call's own. A write's done event carries
// the bytes it wrote.
template <typename R, typename Call>
inline R watched(hostcall_event event, Call call)
{
    // One copy serves both events, so a watcher changed during the call never sees only the second
    // half.
    auto hook = hostcall_watch_hook;
    if (!hook)
        return call();
    hook(event);
    R result = call();
    int saved = errno;
    // A failed call gets no second event. A write of 100 bytes that took 40 is told first with
    // size 100, then with size 40; an event without bytes keeps size 0.
    if (result >= 0) {
        event.done = true;
        if (event.data)
            event.size = size_t(result);
        hook(event);
    }
    errno = saved;
    return result;
}

// For calls that carry no bytes: data is null, size 0 and offset -1.
template <typename R, typename Call>
inline R watched(hostcall_kind kind, int fd, int dir, const char *name, long long length, Call call)
{
    return watched<R>(hostcall_event{kind, false, fd, dir, name, length, nullptr, 0, -1}, call);
}

// Where a write on fd lands: its position, or the end when it appends.
long long write_position(int fd)
{
    struct stat st;
    // An append ignores the descriptor's position: with position 0 in a file of 500 bytes the
    // answer is 500.
    if ((::fcntl(fd, F_GETFL) & O_APPEND) && ::fstat(fd, &st) == 0)
        return (long long)st.st_size;
    // Moving by 0 only reads the position; a pipe cannot seek and gives -1.
    return (long long)::lseek(fd, 0, SEEK_CUR);
}

inline int stream_fd(FILE *stream)
{
    return stream ? ::fileno(stream) : -1;
}

// The value is the failure answer of the call stood in for: -1 for descriptors, EOF for fflush and
// fclose, 0 items for fwrite.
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
    if (int e = refused_open(AT_FDCWD, path, flags))
        return fail(e, -1);
    if (!hostcall_watch_hook)
        return ::open(path, flags, mode);
    // The watcher learns from 0 that the open empties the file, and from -1 that its length is
    // left alone.
    long long cut = (flags & O_TRUNC) ? 0 : -1;
    watch(hostcall_kind::open, false, -1, AT_FDCWD, path, cut);
    int fd = ::open(path, flags, mode);
    int saved = errno;
    if (fd >= 0)
        watch(hostcall_kind::open, true, fd, AT_FDCWD, path, cut);
    errno = saved;
    return fd;
}

int openat(int dir, const char *name, int flags, mode_t mode)
{
    if (int e = fault(hostcall_kind::open))
        return fail(e, -1);
    // The open hook is asked inside own::openat, so asking it here too would count one open twice.
    return own::openat(dir, name, flags, mode);
}

ssize_t write(int fd, const void *data, size_t length)
{
    // hostfs_write_full comes here for each piece of at most 1 GiB, so 3 GiB asks the hook at
    // least three times. It retries on EINTR, so a hook that always answers EINTR would keep it
    // looping.
    if (int e = fault(hostcall_kind::write))
        return fail(e, ssize_t(-1));
    return own::write(fd, data, length);
}

ssize_t pwrite(int fd, const void *data, size_t length, off_t position)
{
    if (int e = fault(hostcall_kind::write))
        return fail(e, ssize_t(-1));
    return own::pwrite(fd, data, length, position);
}

int fsync(int fd)
{
    if (int e = fault(hostcall_kind::fsync))
        return fail(e, -1);
    return own::fsync(fd);
}

int fdatasync(int fd)
{
    // Shares its kind with fsync, so a hook cannot tell the two apart.
    if (int e = fault(hostcall_kind::fsync))
        return fail(e, -1);
    return own::fdatasync(fd);
}

int close(int fd)
{
    // The real close runs first, so the descriptor is gone either way and must not be closed
    // again; fail then overwrites any errno it left.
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
    return watched<int>(hostcall_kind::rename, -1, to_dir, to, -1,
                        [&] { return ::renameat(from_dir, from, to_dir, to); });
}

int rename_noreplace(int from_dir, const char *from, int to_dir, const char *to)
{
    // ENOSYS or EINVAL chosen here sends hostfs_rename_noreplace_at to its fallback, a look at the
    // target and then renameat, which asks the hook a second time. Any other errno, such as
    // EEXIST, is returned to its caller negated.
    if (int e = fault(hostcall_kind::rename))
        return fail(e, -1);
#ifdef RENAME_NOREPLACE
    return watched<int>(hostcall_kind::rename, -1, to_dir, to, -1,
                        [&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE); });
#else
    (void)from_dir, (void)from, (void)to_dir, (void)to;
    // Built without the flag, this gives the same answer as a kernel lacking the call, so the same
    // fallback serves both.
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
    return watched<int>(hostcall_kind::truncate, fd, AT_FDCWD, nullptr, (long long)length,
                        [&] { return ::ftruncate(fd, length); });
}

int unlinkat(int dir, const char *name, int flags)
{
    if (int e = fault(hostcall_kind::unlink))
        return fail(e, -1);
    // The flags are not part of the event, so removing a folder with AT_REMOVEDIR looks like
    // removing a file.
    return own::unlinkat(dir, name, flags);
}

int mkdirat(int dir, const char *name, mode_t mode)
{
    // EEXIST chosen here reads as a name just taken: hostfs_mkdir_temp_at then tries another,
    // giving up with -EEXIST after 100 attempts.
    if (int e = fault(hostcall_kind::mkdir))
        return fail(e, -1);
    return ::mkdirat(dir, name, mode);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    if (int e = fault(hostcall_kind::link))
        return fail(e, -1);
    return own::linkat(from_dir, from, to_dir, to, flags);
}

FILE *fdopen(int fd, const char *mode)
{
    // Only wraps a descriptor that is already open, so no hook is asked; if it fails, the
    // descriptor is still the caller's to close.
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
    // Told of as done whatever it took: what reached the file is in the file.
    return watched<size_t>(hostcall_kind::write, stream_fd(stream), AT_FDCWD, nullptr, -1,
                           [&] { return ::fwrite(data, size, count, stream); });
}

int fflush(FILE *stream)
{
    // The buffer is left as it was, so a later flush or close may still write those bytes.
    if (int e = fault(hostcall_kind::flush))
        return fail(e, EOF);
    return watched<int>(hostcall_kind::flush, stream_fd(stream), AT_FDCWD, nullptr, -1,
                        [&] { return ::fflush(stream); });
}

int fclose(FILE *stream)
{
    // The real fclose still flushes, so buffered bytes can reach the file although the caller is
    // told of a failure.
    if (int e = fault(hostcall_kind::close)) {
        ::fclose(stream);
        return fail(e, EOF);
    }
    if (!hostcall_watch_hook)
        return ::fclose(stream);
    // Flushed first, so that the watcher sees all the stream wrote before
    // its descriptor goes; a failed flush is the close's failure, as it
    // would have been inside it.
    int flushed = ::fflush(stream), flush_error = errno;
    // The descriptor is read while the stream still exists; after fclose the pointer may not be
    // used.
    watch(hostcall_kind::close, false, stream_fd(stream));
    int closed = ::fclose(stream);
    // A later fclose can succeed after a failed flush, so the flush's result and errno are kept
    // and win.
    if (flushed != 0)
        return fail(flush_error, EOF);
    return closed;
}

namespace own {

int openat(int dir, const char *name, int flags, mode_t mode)
{
    if (int e = refused_open(dir, name, flags))
        return fail(e, -1);
    if (!hostcall_watch_hook)
        return ::openat(dir, name, flags, mode);
    long long cut = (flags & O_TRUNC) ? 0 : -1;
    watch(hostcall_kind::open, false, -1, dir, name, cut);
    int fd = ::openat(dir, name, flags, mode);
    int saved = errno;
    if (fd >= 0)
        watch(hostcall_kind::open, true, fd, dir, name, cut);
    errno = saved;
    return fd;
}

ssize_t write(int fd, const void *data, size_t length)
{
    // Checked before the event is built, because write_position costs extra system calls that an
    // unwatched write has no use for.
    if (!hostcall_watch_hook)
        return ::write(fd, data, length);
    return watched<ssize_t>(hostcall_event{hostcall_kind::write, false, fd, AT_FDCWD, nullptr, -1,
                                           data, length, write_position(fd)},
                            [&] { return ::write(fd, data, length); });
}

ssize_t pwrite(int fd, const void *data, size_t length, off_t position)
{
    return watched<ssize_t>(hostcall_event{hostcall_kind::write, false, fd, AT_FDCWD, nullptr, -1,
                                           data, length, (long long)position},
                            [&] { return ::pwrite(fd, data, length, position); });
}

int fsync(int fd)
{
    return watched<int>(hostcall_kind::fsync, fd, AT_FDCWD, nullptr, -1,
                        [&] { return ::fsync(fd); });
}

int fdatasync(int fd)
{
    return watched<int>(hostcall_kind::fsync, fd, AT_FDCWD, nullptr, -1,
                        [&] { return ::fdatasync(fd); });
}

int unlinkat(int dir, const char *name, int flags)
{
    return watched<int>(hostcall_kind::unlink, -1, dir, name, -1,
                        [&] { return ::unlinkat(dir, name, flags); });
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    return watched<int>(hostcall_kind::link, -1, to_dir, to, -1,
                        [&] { return ::linkat(from_dir, from, to_dir, to, flags); });
}

}  // namespace own

}  // namespace hostcall
