#include "core/storage/output_door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/files/copy_temps.h"
#include "core/storage/host_path.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/run_lock.h"
#include "core/storage/temp_ledger.h"
#include "core/storage/util.h"

namespace {

using host_path::judge_end;
using host_path::walk;
using host_path::way_t;
using host_path::whose;

// Anything other than a regular file at the name is written in place.
constexpr int kInPlace = 1;

int negative_errno(int fallback)
{
    return errno > 0 ? -errno : fallback;
}

// The file the run's standard output was as its host started it.
std::atomic<bool> g_stdout_known{false};
std::atomic<uint64_t> g_stdout_device{0}, g_stdout_inode{0};

// This process's descriptor that a descriptor's entry in /proc names
// (its own, or one of its threads'), else -1.
int own_descriptor(const std::string &entry)
{
    const char *p = entry.c_str();
    unsigned pid = 0, thread = 0, fd = 0;
    int end = 0;
    if (std::sscanf(p, "/proc/%u/fd/%u%n", &pid, &fd, &end) != 2 || p[end]) {
        end = 0;
        if (std::sscanf(p, "/proc/%u/task/%u/fd/%u%n", &pid, &thread, &fd, &end) != 3 || p[end])
            return -1;
    }
    return pid == unsigned(getpid()) ? int(fd) : -1;
}

// Standard output carries the run's own text: a file written there would
// be mixed with it, or, once the host put the null device on descriptor 1,
// lost. 0, or the refusal.
int refuse_standard_output(const char *path, const way_t &way, char *message, size_t size)
{
    if (!g_stdout_known)
        return 0;
    // What the walk found is what is told from standard output; only what
    // it left to the kernel (or did not reach) is looked up by the name.
    struct stat st;
    if (way.found)
        st = way.entry;
    if (!(way.descriptor && own_descriptor(way.path) == STDOUT_FILENO) &&
        !((way.found || (way.descriptor && stat(path, &st) == 0)) &&
          uint64_t(st.st_dev) == g_stdout_device && uint64_t(st.st_ino) == g_stdout_inode))
        return 0;
    util_message(message, size,
                 "cannot write '%s': it is standard output, which carries the run's lines and "
                 "status document; name a file, a FIFO or a process substitution instead "
                 "(>(command))",
                 path);
    return -EINVAL;
}

// Whether this user may put a new file in place of the regular file at name
// in dir: 0, or the refusal.
int may_replace(int dir, const char *name, const struct stat &st, const std::string &path,
                char *message, size_t size)
{
    if (faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    int e = errno;
    if (e == EROFS) {
        util_message(message, size, "cannot write '%s': it is on a read-only file system",
                     path.c_str());
        return -EROFS;
    }
    if (e != EACCES && e != EPERM) {
        util_message(message, size, "cannot write '%s': %s", path.c_str(), std::strerror(e));
        return -e;
    }
    const std::string owner = whose(st.st_uid);
    util_message(message, size,
                 "'%s' is %s file, which this user may not write (mode %04o); choose another "
                 "name%s",
                 path.c_str(), owner.c_str(), unsigned(st.st_mode & 07777),
                 st.st_uid == geteuid() ? ", or make it writable first"
                                        : ", or ask its owner to move it away");
    return -EACCES;
}

// Where a writer that replaces nothing finds its name taken.
int refuse_taken(const char *path, char *message, size_t size)
{
    util_message(message, size, "'%s' exists (refuses to overwrite)", path);
    return -EEXIST;
}

// What stands at the name: 0 for nothing or a regular file that may be
// replaced, kInPlace for a target to write in place, else the refusal. The
// target, links followed, in *target.
int look(const char *path, unsigned flags, bool in_place, std::string *target, mode_t *bits,
         way_t *seen, char *message, size_t size)
{
    if (!path || !*path) {
        util_message(message, size, "no file named");
        return -EINVAL;
    }
    way_t &way = *seen;
    int rc = walk(path, &way, message, size);
    // A link at the name stands there whether or not the walk follows it.
    const bool taken = way.found || way.link || way.descriptor || way.is_folder;
    const bool keep = !(flags & OUTPUT_DOOR_REPLACE);
    if (keep && taken && (flags & OUTPUT_DOOR_NEXT_NAME))
        return refuse_taken(path, message, size);
    if (rc == 0)
        rc = refuse_standard_output(path, way, message, size);
    if (rc == 0)
        rc = judge_end(path, way, in_place, message, size);
    if (rc < 0)
        return rc;
    struct stat st;
    *target = path;
    if (keep)
        return taken ? refuse_taken(path, message, size) : 0;
    if (way.descriptor) {
        // The kernel alone knows where a descriptor's entry leads.
        if (stat(path, &st) != 0)
            return 0;
        if (!S_ISDIR(st.st_mode))
            return kInPlace;
        util_message(message, size, "cannot write '%s': it is a folder", path);
        return -EISDIR;
    }
    // What the walk reached is what is judged, and what a file replacing it
    // keeps: the name looked up again may lead elsewhere by now.
    const bool link = way.link;
    if (way.is_folder || (way.found && S_ISDIR(way.entry.st_mode))) {
        util_message(message, size, "cannot write '%s': it is a folder", path);
        return -EISDIR;
    }
    if (!way.found) {
        // Nothing stands at the end of the way; a link that leads nowhere
        // yet leads to where the file is to be made.
        if (!link)
            return 0;
        if (way.error) {
            util_message(message, size, "cannot write '%s': %s", path, std::strerror(-way.error));
            return way.error;
        }
        *target = way.path;
        return 0;
    }
    // A pipe or a device is written in place, by any writer, and judged so.
    if (!S_ISREG(way.entry.st_mode))
        return in_place || (rc = judge_end(path, way, true, message, size)) == 0 ? kInPlace : rc;
    if (link) {
        char cwd[PATH_MAX];
        *target = way.path[0] == '/' || !getcwd(cwd, sizeof cwd)
                      ? way.path
                      : std::string(cwd) + "/" + way.path;
    }
    *bits = way.entry.st_mode & 07777;
    return may_replace(way.dir.fd, way.name.c_str(), way.entry, *target, message, size);
}

// What an open answers where what stands on the way differs from what the
// look found there: the look is taken again.
constexpr int kChanged = INT_MIN;

// Whether fd is the file seen: its inode number alone may be a new file's
// that another made there once the one seen was gone.
bool same_file(int fd, const struct stat &seen)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino &&
           (st.st_mode & S_IFMT) == (seen.st_mode & S_IFMT) && st.st_uid == seen.st_uid;
}

// Opens for writing in place what the look found at the end of its way,
// and nothing else: the folders on the way as they were read (no link
// followed), the name itself with no link followed, a new file only where
// nothing stood, a file or FIFO only where it is the one looked at (a FIFO
// that came since is opened without waiting for a reader, and let go). A
// file is emptied only once it is known to be that one. A descriptor, a
// negative errno, or kChanged.
int open_as_looked(const way_t &way, mode_t mode, bool append)
{
    const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0);
    if (way.descriptor) {
        // The kernel alone knows where a descriptor's entry leads; the look
        // left it to it too.
        int fd = hostcall::openat(AT_FDCWD, way.path.c_str(), flags | (append ? 0 : O_TRUNC));
        return fd >= 0 ? fd : negative_errno(-EIO);
    }
    if (way.error)
        return way.error;
    // Opened in the folder the walk held, whatever its name leads to now.
    if (way.dir.fd < 0 || !way.missing.empty())
        return -ENOENT;
    const int dir = way.dir.fd;
    const char *name = way.name.c_str();
    int fd = -1, rc = 0;
    if (!*name) {
        rc = -EISDIR;
    } else if (!way.found) {
        fd = hostfs_create_new_at(dir, name, mode, flags | O_NONBLOCK);
        rc = fd >= 0 ? 0 : errno == EEXIST ? kChanged : negative_errno(-EIO);
    } else if (S_ISREG(way.entry.st_mode)) {
        fd = hostcall::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            rc = errno == ELOOP || errno == ENXIO || errno == ENOENT ? kChanged
                                                                     : negative_errno(-EIO);
        else if (!same_file(fd, way.entry))
            rc = kChanged;
        else if (!append && hostcall::ftruncate(fd, 0) != 0)
            rc = negative_errno(-EIO);
    } else {
        // A FIFO or a device: held by its name first and told from what was
        // looked at, then opened through what is held, so that the open may
        // wait for a FIFO's reader as a shell's redirection does.
        int held = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0) {
            rc = errno == ENOENT ? kChanged : negative_errno(-EIO);
        } else if (!same_file(held, way.entry)) {
            rc = kChanged;
        } else {
            char again[40];
            std::snprintf(again, sizeof again, "/proc/self/fd/%d", held);
            fd = hostcall::openat(AT_FDCWD, again, flags | (append ? 0 : O_TRUNC));
            if (fd < 0 && errno == ENOENT) {
                // No /proc: the name again, told from what was looked at
                // once open.
                fd = hostcall::openat(dir, name, flags | O_NOFOLLOW | (append ? 0 : O_TRUNC));
                if (fd >= 0 && !same_file(fd, way.entry))
                    rc = kChanged;
            }
            if (fd < 0)
                rc = errno == ELOOP ? kChanged : negative_errno(-EIO);
        }
        if (held >= 0)
            close(held);
    }
    if (rc == 0) {
        int status = fcntl(fd, F_GETFL);
        if (status >= 0 && (status & O_NONBLOCK))
            fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    } else if (fd >= 0) {
        close(fd);
    }
    return rc == 0 ? fd : rc;
}

// The look of a writer in place: the door's whole look (full), or the
// neighbours' part of it, for a writer that appends or not.
int look_in_place(const char *path, bool full, bool append, way_t *way, char *message, size_t size)
{
    if (full) {
        std::string target;
        mode_t bits;
        int rc = look(path, OUTPUT_DOOR_REPLACE, true, &target, &bits, way, message, size);
        return rc < 0 ? rc : 0;
    }
    int rc = walk(path, way, message, size);
    return rc < 0 ? rc : judge_end(path, *way, true, message, size, append);
}

// Where what stands at path changed while it was opened, and the look
// taken again lets it through all the same, time after time.
int refuse_changed(const char *path, char *message, size_t size)
{
    util_message(message, size,
                 "cannot write '%s': what stands there, or a folder on the way, changed while "
                 "it was opened; try again",
                 path);
    return -EAGAIN;
}

// Opens path to write in place, looked at first (first: the look taken
// already) and opened as looked at; what changed meanwhile is looked at
// again. A descriptor, or a negative errno with the reason in message.
int open_in_place(const char *path, mode_t mode, bool append, bool full, way_t *first,
                  char *message, size_t size)
{
    for (int round = 0; round < 8; round++) {
        way_t way;
        if (round == 0 && first)
            way = std::move(*first);
        else if (int refused = look_in_place(path, full, append, &way, message, size))
            return refused;
        int fd = open_as_looked(way, mode, append);
        if (fd >= 0)
            return fd;
        if (fd != kChanged) {
            util_message(message, size, "cannot write '%s': %s", path, std::strerror(-fd));
            return fd;
        }
    }
    return refuse_changed(path, message, size);
}

// Takes the door's temporary away while its name still names the file made.
// A plain call, not one a test fails as a full disk would: a full disk
// still lets a name go.
// (The same for a file made under its own name.)
void remove_temp(const output_door_t *door)
{
    struct stat st;
    const std::string &made = door->direct ? door->name : door->temp;
    // (Where removing it would lose the folder's entries, it stays.)
    if (door->direct && copy_temps_why_not_remove(door->dir, made.c_str()))
        return;
    if (door->dir >= 0 && !made.empty() &&
        fstatat(door->dir, made.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        uint64_t(st.st_dev) == door->device && uint64_t(st.st_ino) == door->inode)
        unlinkat(door->dir, made.c_str(), 0);
}

// The refusal of a file (rc, as making its temporary in its folder, as stat
// has it, answered): this user may not make files there, or the reason.
int refuse_folder(const std::string &target, int rc, const struct stat *folder, char *message,
                  size_t size)
{
    if ((rc == -EACCES || rc == -EPERM) && folder)
        util_message(message, size,
                     "cannot write '%s': its folder is %s, and this user may not make files "
                     "in it; choose another folder",
                     target.c_str(), whose(folder->st_uid).c_str());
    else if (rc == -EROFS)
        util_message(message, size, "cannot write '%s': it is on a read-only file system",
                     target.c_str());
    else
        util_message(message, size, "cannot write '%s': %s", target.c_str(), std::strerror(-rc));
    return rc;
}

void release(output_door_t *door)
{
    if (door->fd >= 0)
        close(door->fd);
    if (door->held >= 0)
        close(door->held);
    // Once its temporary has its name or is gone: nothing it records
    // stands, so the ledger goes with it.
    temp_ledger_close(door->ledger);
    if (door->dir >= 0)
        close(door->dir);
    *door = {};
}

// A file made under its own name: synced, or taken away where it is not
// whole (not ok, or its sync or close failing), as its temporary would be.
int close_direct(output_door_t *door, int rc, char *message, size_t size)
{
    const int sync_fd = door->fd >= 0 ? door->fd : door->held;
    if (rc == 0 && hostcall::fsync(sync_fd) != 0) {
        rc = negative_errno(-EIO);
        util_message(message, size, "cannot sync '%s': %s", door->path.c_str(), std::strerror(-rc));
    }
    if (door->fd >= 0) {
        if (hostcall::close(door->fd) != 0 && rc == 0) {
            rc = negative_errno(-EIO);
            util_message(message, size, "cannot finish '%s': %s", door->path.c_str(),
                         std::strerror(-rc));
        }
        door->fd = -1;
    }
    if (rc != 0)
        remove_temp(door);
    else if (hostcall::fsync(door->dir) != 0)
        util_message(message, size, "cannot sync the folder of '%s': %s", door->path.c_str(),
                     std::strerror(errno));
    release(door);
    return rc;
}

}  // namespace

int output_door_open_in_place(const char *path, mode_t mode, bool append, char *message,
                              size_t size)
{
    if (!path || !*path) {
        util_message(message, size, "no file named");
        return -EINVAL;
    }
    return open_in_place(path, mode, append, false, nullptr, message, size);
}

int output_door_look(const char *path, char *message, size_t size)
{
    way_t way;
    return path && *path ? look_in_place(path, false, false, &way, message, size) : 0;
}

int output_door_look_append(const char *path, char *message, size_t size)
{
    way_t way;
    return path && *path ? look_in_place(path, false, true, &way, message, size) : 0;
}

void output_door_standard_output_set(bool known, uint64_t device, uint64_t inode)
{
    // What goes to the null device is lost whoever else writes there.
    struct stat null_device;
    if (known && stat("/dev/null", &null_device) == 0 && uint64_t(null_device.st_dev) == device &&
        uint64_t(null_device.st_ino) == inode)
        known = false;
    g_stdout_known = false;
    g_stdout_device = device;
    g_stdout_inode = inode;
    g_stdout_known = known;
}

int output_door_not_standard_output(const char *path, char *message, size_t size)
{
    way_t way;
    char ignored[8];
    if (!path || walk(path, &way, ignored, sizeof ignored) < 0)
        way = {};
    return path ? refuse_standard_output(path, way, message, size) : 0;
}

int output_door_not_standard_output_at(int dir, const char *name, const char *path, char *message,
                                       size_t size)
{
    way_t way;
    if (!g_stdout_known || fstatat(dir, name, &way.entry, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    // A link there is read as the walk reads it.
    if (S_ISLNK(way.entry.st_mode))
        return output_door_not_standard_output(path, message, size);
    way.found = true;
    return refuse_standard_output(path, way, message, size);
}

int output_door_check(const char *path, unsigned flags, char *message, size_t size)
{
    std::string target;
    mode_t bits;
    way_t way;
    int rc = look(path, flags, true, &target, &bits, &way, message, size);
    return rc < 0 ? rc : 0;
}

int output_door_ask(const char *path, unsigned flags, char *message, size_t size)
{
    std::string target;
    mode_t bits;
    way_t way;
    int kind = look(path, flags, false, &target, &bits, &way, message, size);
    if (kind < 0 || kind == kInPlace)
        return kind < 0 ? kind : 0;
    if (way.error) {
        util_message(message, size, "cannot write '%s': %s", target.c_str(),
                     std::strerror(-way.error));
        return way.error;
    }
    // Where the temporary is made: the folder the walk holds at the end of
    // its way, which is where the folders missing would be made.
    if (!way.missing.empty() && !(flags & OUTPUT_DOOR_MAKE_FOLDERS))
        return refuse_folder(target, -ENOENT, nullptr, message, size);
    struct stat st;
    const bool known = way.dir.fd >= 0 && fstat(way.dir.fd, &st) == 0;
    if (!known || faccessat(way.dir.fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return refuse_folder(target, known ? negative_errno(-EIO) : -ENOENT, known ? &st : nullptr,
                             message, size);
    return 0;
}

int output_door_open(output_door_t *door, const char *path, mode_t mode, unsigned flags,
                     char *message, size_t size)
{
    *door = {};
    door->flags = flags;
    util_message(message, size, "%s", "");
    std::string target;
    mode_t bits = mode_t(-1);
    way_t way;
    int kind = look(path, flags, false, &target, &bits, &way, message, size);
    if (kind < 0)
        return kind;
    door->path = target;
    // A data folder that cannot record the temporary refuses the file
    // before anything is made for it.
    if (kind != kInPlace) {
        std::string why;
        int refused = 0;
        door->ledger = temp_ledger_open(&refused, &why);
        if (refused < 0) {
            util_message(message, size, "cannot write '%s': %s", target.c_str(), why.c_str());
            release(door);
            return refused;
        }
    }
    if (kind == kInPlace) {
        door->fd = open_in_place(path, mode, false, true, &way, message, size);
        if (door->fd < 0) {
            int rc = door->fd;
            *door = {};
            return rc;
        }
        return 0;
    }
    // The temporary is made in the folder the look held at the end of its
    // way, the folders missing made from there (a link come at one of their
    // names since is no way for it).
    int rc = way.error ? way.error : way.dir.fd < 0 ? -ENOENT : 0;
    if (rc == 0 && !way.missing.empty())
        rc = flags & OUTPUT_DOOR_MAKE_FOLDERS ? host_path::make_way(&way, 0777, nullptr) : -ENOENT;
    door->dir = rc < 0 ? rc : host_path::readable(way.dir.fd);
    door->name = way.name;
    rc = door->dir < 0 ? door->dir : door->name.empty() ? -EISDIR : 0;
    if (rc == -ELOOP) {
        way = {};
        std::string again;
        rc = look(path, flags, false, &again, &bits, &way, message, size);
        release(door);
        return rc < 0 ? rc : refuse_changed(path, message, size);
    }
    const size_t slash = target.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    if (rc == 0) {
        // What runs stopped dead left here goes first; a live run's stays.
        run_temps_sweep_at(door->dir, door->name.c_str());
        struct stat there;
        const copy_temps_way_t temps = copy_temps_way(door->dir);
        if (temps == COPY_TEMPS_NONE &&
            fstatat(door->dir, door->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            // A name taken meanwhile is met as the temporary's rename would
            // meet it.
            rc = door->fd = hostfs_create_new_at(door->dir, door->name.c_str(), mode, O_WRONLY);
            door->direct = rc >= 0;
        }
        // A file it replaces takes the temporary's name by a rename that
        // must not meet that driver's fault.
        const char *lost =
            temps == COPY_TEMPS_ANY || door->direct ||
                    fstatat(door->dir, door->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(there.st_mode)
                ? nullptr
                : copy_temps_why_not_replace(door->dir, door->name.c_str());
        if (lost) {
            util_message(message, size, "cannot replace '%s': %s", target.c_str(), lost);
            release(door);
            return -EPERM;
        }
        if (!door->direct && (rc >= 0 || rc == -EEXIST))
            rc = door->fd = run_temp_create_at(door->ledger, door->dir, door->name.c_str(), mode,
                                               &door->temp, temps != COPY_TEMPS_ANY);
        if (rc >= 0 && (door->held = fcntl(door->fd, F_DUPFD_CLOEXEC, 0)) < 0)
            rc = negative_errno(-EIO);
        // The file it replaces keeps its bits, as a file written in place
        // would; a file system that keeps none (a FAT stick through FUSE)
        // has none to keep.
        if (rc >= 0 && (flags & OUTPUT_DOOR_KEEP_BITS) && bits != mode_t(-1) &&
            hostcall::fchmod(door->fd, bits) != 0 && errno != ENOSYS && errno != EOPNOTSUPP)
            rc = negative_errno(-EIO);
    }
    struct stat made = {};
    if (door->fd >= 0 && fstat(door->fd, &made) != 0 && rc >= 0)
        rc = negative_errno(-EIO);
    if (rc < 0) {
        struct stat folder;
        const bool known = door->dir >= 0 && fstat(door->dir, &folder) == 0;
        if ((rc == -EACCES || rc == -EPERM) && known)
            refuse_folder(target, rc, &folder, message, size);
        else if (!temp_ledger_failure(door->ledger).empty())
            util_message(message, size, "cannot write '%s': %s", target.c_str(),
                         temp_ledger_failure(door->ledger).c_str());
        else
            refuse_folder(target, rc, nullptr, message, size);
        if (door->fd >= 0 && made.st_ino) {
            door->device = uint64_t(made.st_dev);
            door->inode = uint64_t(made.st_ino);
            remove_temp(door);
        }
        release(door);
        return rc;
    }
    door->device = uint64_t(made.st_dev);
    door->inode = uint64_t(made.st_ino);
    if (!door->direct)
        door->temp_path = target.substr(0, name_at) + door->temp;
    return 0;
}

int output_door_close(output_door_t *door, bool ok, char *message, size_t size)
{
    int rc = ok ? 0 : -ECANCELED;
    if (door->direct)
        return close_direct(door, rc, message, size);
    if (door->temp.empty()) {
        if (door->fd >= 0 && hostcall::close(door->fd) != 0 && rc == 0) {
            rc = negative_errno(-EIO);
            util_message(message, size, "cannot write '%s': %s", door->path.c_str(),
                         std::strerror(-rc));
        }
        door->fd = -1;
        release(door);
        return rc;
    }
    // On the disk before it takes the name: what it replaces must not come
    // back as a cut file after a power loss.
    errno = 0;
    int sync_fd = door->fd >= 0 ? door->fd : door->held;
    if (rc == 0 && hostcall::fsync(sync_fd) != 0) {
        rc = negative_errno(-EIO);
        util_message(message, size, "cannot sync '%s': %s", door->path.c_str(), std::strerror(-rc));
    }
    if (door->fd >= 0) {
        errno = 0;
        if (hostcall::close(door->fd) != 0 && rc == 0) {
            rc = negative_errno(-EIO);
            util_message(message, size, "cannot finish '%s': %s", door->path.c_str(),
                         std::strerror(-rc));
        }
        door->fd = -1;
    }
    const char *name = door->name.c_str();
    if (rc == 0 && (door->flags & OUTPUT_DOOR_REPLACE)) {
        // Whatever came to the name while the file was written is looked at
        // as what stood there at the start was.
        // A neighbour's file or FIFO there is refused as at the start.
        struct stat st, folder;
        const bool there = fstatat(door->dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && !S_ISLNK(st.st_mode) && fstat(door->dir, &folder) == 0 &&
            host_path::neighbours(folder, st, false)) {
            char reason[400];
            host_path::neighbours_reason(folder, st, reason, sizeof reason);
            rc = host_path::refuse_at(door->path.c_str(), door->path, reason, message, size);
        } else if (there && S_ISREG(st.st_mode))
            rc = may_replace(door->dir, name, st, door->path, message, size);
        if (rc == 0 && (rc = hostfs_rename_made_at(door->dir, door->temp.c_str(), name,
                                                   door->device, door->inode)) != 0)
            util_message(message, size, "cannot give '%s' its name: %s", door->path.c_str(),
                         std::strerror(-rc));
    } else if (rc == 0) {
        rc = hostfs_rename_made_noreplace_at(door->dir, door->temp.c_str(), name, door->device,
                                             door->inode);
        if (rc == -EEXIST)
            refuse_taken(door->path.c_str(), message, size);
        else if (rc != 0)
            util_message(message, size, "cannot give '%s' its name: %s", door->path.c_str(),
                         std::strerror(-rc));
    }
    if (rc != 0) {
        remove_temp(door);
    } else if (hostcall::fsync(door->dir) != 0) {
        // In place all the same; only its name may not last a power loss.
        util_message(message, size, "cannot sync the folder of '%s': %s", door->path.c_str(),
                     std::strerror(errno));
    }
    release(door);
    return rc;
}

FILE *output_door_fopen(output_door_t *door, const char *path, mode_t mode, unsigned flags,
                        char *message, size_t size)
{
    if (output_door_open(door, path, mode, flags, message, size) < 0)
        return nullptr;
    FILE *f = fdopen(door->fd, "wb");
    if (!f) {
        int e = errno;
        util_message(message, size, "cannot write '%s': %s", door->path.c_str(), std::strerror(e));
        output_door_close(door, false, nullptr, 0);
        errno = e;
        return nullptr;
    }
    door->fd = -1;  // the stream's
    return f;
}

int output_door_fclose(output_door_t *door, FILE *f, bool ok, char *message, size_t size)
{
    // A full disk may show only when the buffered bytes go.
    int rc = hostcall::fflush(f) == 0 ? 0 : negative_errno(-EIO);
    if (hostcall::fclose(f) != 0 && rc == 0)
        rc = negative_errno(-EIO);
    if (rc == 0)
        return output_door_close(door, ok, message, size);
    util_message(message, size, "cannot write '%s': %s", door->path.c_str(), std::strerror(-rc));
    output_door_close(door, false, nullptr, 0);
    return rc;
}
