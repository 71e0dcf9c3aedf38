// The host file calls that make, replace, restore or clear files, each
// through one place, so that a test can make any one of them fail as a full
// or failing disk would. Without a hook set, each is exactly the plain call
// it is named after (-1 with errno on failure).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

enum class hostcall_kind : unsigned char {
    open,
    write,
    fsync,
    close,
    rename,
    chmod,
    chown,
    truncate,
    unlink,
    mkdir,
    link,
    flush,
};

// Set only by tests. Asked before each call below with the call's kind; a
// non-zero answer is an errno the call fails with instead of being made (a
// close or fclose still releases its descriptor or stream, as the kernel does
// when a close reports an error). Called from whichever thread makes the call.
extern int (*hostcall_fault_hook)(hostcall_kind kind);

// Set only by tests: told of each call below just before it is made (done
// false) and again once it has succeeded (done true), with what it acts on,
// so that a test double of the disk can keep what had reached it when the
// power went. Called from whichever thread makes the call.
//
// A write or pwrite comes with its bytes and where they go (once done: the
// bytes it wrote). A stream's fwrite and fflush come as a write and a flush
// on fileno(stream) without bytes, as libc writes when it chooses: what
// reached the file is in the file. An fclose comes as a close, told of
// before it is made only, once the stream's buffer is flushed.
struct hostcall_event {
    hostcall_kind kind;
    bool done;
    int fd;            // the descriptor acted on, or the one an open returned; else -1
    int dir;           // with name, the folder a call by name acts in
    const char *name;  // the name acted on (a rename's or link's: the name it takes); else NULL
    long long length;  // a truncation's length (an open that truncates: 0); else -1
    const void *data;  // a write's or pwrite's bytes; else NULL
    size_t size;       // how many
    long long offset;  // where in the file they go (-1: not a file that seeks)
};
extern void (*hostcall_watch_hook)(const hostcall_event &event);

// Set only by tests: asked before each open below (hostcall::open, openat
// and own::openat alike) with the folder it opens in (AT_FDCWD for a path),
// the name and the flags; a non-zero answer is an errno the open fails with
// instead of being made, as where a name leads into a file system whose
// server never answers. So a test tells an open that goes where it must
// not (through a link, say) without such a server.
extern int (*hostcall_open_hook)(int dir, const char *name, int flags);

namespace hostcall {

int open(const char *path, int flags, mode_t mode = 0);
int openat(int dir, const char *name, int flags, mode_t mode = 0);
ssize_t write(int fd, const void *data, size_t length);
ssize_t pwrite(int fd, const void *data, size_t length, off_t position);
int fsync(int fd);
int fdatasync(int fd);
int close(int fd);
int renameat(int from_dir, const char *from, int to_dir, const char *to);
// renameat2's RENAME_NOREPLACE: -1 with EINVAL or ENOSYS where the kernel or
// file system cannot promise it.
int rename_noreplace(int from_dir, const char *from, int to_dir, const char *to);
int fchmod(int fd, mode_t mode);
int fchmodat(int dir, const char *name, mode_t mode, int flags);
int fchown(int fd, uid_t owner, gid_t group);
int ftruncate(int fd, off_t length);
int unlinkat(int dir, const char *name, int flags);
int mkdirat(int dir, const char *name, mode_t mode);
int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);
FILE *fdopen(int fd, const char *mode);
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream);
int fflush(FILE *stream);
int fclose(FILE *stream);

// The same calls for the program's own records beside a user's files (the
// ledger of temporaries) and its looks at the folders they record: told to
// the watcher as any other, so that a test double of the disk loses what a
// power cut would, but never failed on purpose by the fault hook nor
// counted as a call of the operation that makes the user's file (an open
// is still asked of the open hook).
namespace own {

int openat(int dir, const char *name, int flags, mode_t mode = 0);
ssize_t write(int fd, const void *data, size_t length);
ssize_t pwrite(int fd, const void *data, size_t length, off_t position);
int fsync(int fd);
int fdatasync(int fd);
int unlinkat(int dir, const char *name, int flags);
int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);

}  // namespace own

}  // namespace hostcall
