#include "core/storage/output_door.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/run_lock.h"
#include "core/storage/temp_ledger.h"
#include "core/storage/util.h"

namespace {

// Anything other than a regular file at the name is written in place.
constexpr int kInPlace = 1;

int negative_errno(int fallback)
{
    return errno > 0 ? -errno : fallback;
}

// Who owns a file, for a refusal: "root's", "alice's", "your own".
std::string whose(uid_t owner)
{
    if (owner == geteuid())
        return "your own";
    char buffer[1024];
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + "'s";
    return "user " + std::to_string(unsigned(owner)) + "'s";
}

// The final target of path, every link on the way at its end followed (a
// link's text is read relative to the folder holding the link): where it
// leads, whether anything stands there or not.
int final_target(const char *path, std::string *target)
{
    *target = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(target->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        char text[PATH_MAX];
        ssize_t n = readlink(target->c_str(), text, sizeof text - 1);
        if (n <= 0)
            return n < 0 ? negative_errno(-EIO) : -EIO;
        text[n] = '\0';
        size_t slash = target->rfind('/');
        *target = text[0] == '/' || slash == std::string::npos
                      ? std::string(text)
                      : target->substr(0, slash + 1) + text;
    }
    return -ELOOP;
}

// Whether path names a descriptor open in some process (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N): a link on its way leads into /proc, or its
// folder is there. Such a file is the one the descriptor holds, which a new
// file under its name would leave behind.
bool names_a_descriptor(const char *path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; hops++) {
        size_t slash = at.rfind('/');
        std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : at.substr(0, slash);
        if (char *real = realpath(folder.c_str(), nullptr)) {
            bool in_proc = std::strncmp(real, "/proc/", 6) == 0;
            free(real);
            if (in_proc)
                return true;
        }
        struct stat st;
        char text[PATH_MAX];
        ssize_t n;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            (n = readlink(at.c_str(), text, sizeof text - 1)) <= 0)
            return false;
        text[n] = '\0';
        if (std::strncmp(text, "/proc/", 6) == 0)
            return true;
        at = text[0] == '/' || slash == std::string::npos ? std::string(text)
                                                          : at.substr(0, slash + 1) + text;
    }
    return false;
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

// What stands at the name: 0 for nothing or a regular file that may be
// replaced, kInPlace for a target to write in place, else the refusal. The
// target, links followed, in *target.
int look(const char *path, unsigned flags, std::string *target, mode_t *bits, char *message,
         size_t size)
{
    if (!path || !*path) {
        util_message(message, size, "no file named");
        return -EINVAL;
    }
    struct stat st;
    if (!(flags & OUTPUT_DOOR_REPLACE)) {
        *target = path;
        if (lstat(path, &st) == 0) {
            util_message(message, size, "'%s' exists (refuses to overwrite)", path);
            return -EEXIST;
        }
        return 0;
    }
    *target = path;
    if (lstat(path, &st) != 0)
        return 0;
    if (S_ISLNK(st.st_mode) && names_a_descriptor(path) && stat(path, &st) == 0 &&
        !S_ISDIR(st.st_mode))
        return kInPlace;
    if (S_ISLNK(st.st_mode)) {
        // What the link leads to, as the kernel follows it (a link into
        // /proc that names a pipe included); a link that leads nowhere yet
        // is read step by step to where the file is to be made.
        if (stat(path, &st) != 0) {
            int rc = errno == ENOENT ? final_target(path, target) : negative_errno(-EIO);
            if (rc < 0)
                util_message(message, size, "cannot write '%s': %s", path, std::strerror(-rc));
            return rc;
        }
        if (S_ISREG(st.st_mode)) {
            char *real = realpath(path, nullptr);
            if (!real) {
                int rc = negative_errno(-EIO);
                util_message(message, size, "cannot write '%s': %s", path, std::strerror(-rc));
                return rc;
            }
            *target = real;
            free(real);
        }
    }
    if (S_ISDIR(st.st_mode)) {
        util_message(message, size, "cannot write '%s': it is a folder", path);
        return -EISDIR;
    }
    if (!S_ISREG(st.st_mode))
        return kInPlace;
    *bits = st.st_mode & 07777;
    return may_replace(AT_FDCWD, target->c_str(), st, *target, message, size);
}

// Takes the door's temporary away while its name still names the file made.
// A plain call, not one a test fails as a full disk would: a full disk
// still lets a name go.
void remove_temp(const output_door_t *door)
{
    struct stat st;
    if (door->dir >= 0 && !door->temp.empty() &&
        fstatat(door->dir, door->temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        uint64_t(st.st_dev) == door->device && uint64_t(st.st_ino) == door->inode)
        unlinkat(door->dir, door->temp.c_str(), 0);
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

}  // namespace

int output_door_check(const char *path, unsigned flags, char *message, size_t size)
{
    std::string target;
    mode_t bits;
    int rc = look(path, flags, &target, &bits, message, size);
    return rc < 0 ? rc : 0;
}

int output_door_open(output_door_t *door, const char *path, mode_t mode, unsigned flags,
                     char *message, size_t size)
{
    *door = {};
    door->flags = flags;
    util_message(message, size, "%s", "");
    std::string target;
    mode_t bits = mode_t(-1);
    int kind = look(path, flags, &target, &bits, message, size);
    if (kind < 0)
        return kind;
    door->path = target;
    if (flags & OUTPUT_DOOR_MAKE_FOLDERS)
        hostfs_mkdir_parent(target.c_str());
    if (kind == kInPlace) {
        door->fd = hostfs_open_output(target.c_str(), mode, false);
        if (door->fd < 0) {
            int rc = door->fd;
            util_message(message, size, "cannot write '%s': %s", path, std::strerror(-rc));
            *door = {};
            return rc;
        }
        return 0;
    }
    size_t name_at = 0;
    door->dir = hostfs_open_folder_of(target.c_str(), &name_at);
    door->name = target.substr(name_at);
    int rc = door->dir < 0 ? door->dir : door->name.empty() ? -EISDIR : 0;
    if (rc == 0) {
        // What runs stopped dead left here goes first; a live run's stays.
        run_temps_sweep_at(door->dir, door->name.c_str());
        door->ledger = temp_ledger_open(&rc);
        if (rc == 0)
            rc = door->fd =
                run_temp_create_at(door->ledger, door->dir, door->name.c_str(), mode, &door->temp);
        if (rc >= 0 && (door->held = fcntl(door->fd, F_DUPFD_CLOEXEC, 0)) < 0)
            rc = negative_errno(-EIO);
        // The file it replaces keeps its bits, as a file written in place would.
        if (rc >= 0 && (flags & OUTPUT_DOOR_KEEP_BITS) && bits != mode_t(-1) &&
            hostcall::fchmod(door->fd, bits) != 0)
            rc = negative_errno(-EIO);
    }
    struct stat made = {};
    if (door->fd >= 0 && fstat(door->fd, &made) != 0 && rc >= 0)
        rc = negative_errno(-EIO);
    if (rc < 0) {
        struct stat folder;
        if ((rc == -EACCES || rc == -EPERM) && door->dir >= 0 && fstat(door->dir, &folder) == 0)
            util_message(message, size,
                         "cannot write '%s': its folder is %s, and this user may not make files "
                         "in it; choose another folder",
                         target.c_str(), whose(folder.st_uid).c_str());
        else
            util_message(message, size, "cannot write '%s': %s", target.c_str(),
                         std::strerror(-rc));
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
    door->temp_path = target.substr(0, name_at) + door->temp;
    return 0;
}

int output_door_close(output_door_t *door, bool ok, char *message, size_t size)
{
    int rc = ok ? 0 : -ECANCELED;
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
        struct stat st;
        if (fstatat(door->dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            rc = may_replace(door->dir, name, st, door->path, message, size);
        if (rc == 0 && (rc = hostfs_rename_made_at(door->dir, door->temp.c_str(), name,
                                                   door->device, door->inode)) != 0)
            util_message(message, size, "cannot give '%s' its name: %s", door->path.c_str(),
                         std::strerror(-rc));
    } else if (rc == 0) {
        rc = hostfs_rename_made_noreplace_at(door->dir, door->temp.c_str(), name, door->device,
                                             door->inode);
        if (rc == -EEXIST)
            util_message(message, size, "'%s' exists (refuses to overwrite)", door->path.c_str());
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
