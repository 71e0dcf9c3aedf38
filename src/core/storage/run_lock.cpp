#include "core/storage/run_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/storage/hostfs.h"

namespace {

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name is stem + ".run-" + digits + ".tmp".
bool run_temp_of(const char *name, const std::string &stem)
{
    static constexpr char kRun[] = ".run-", kTmp[] = ".tmp";
    const size_t run = sizeof kRun - 1, tmp = sizeof kTmp - 1, len = std::strlen(name);
    if (len <= stem.size() + run + tmp || std::strncmp(name, stem.c_str(), stem.size()) != 0 ||
        std::strncmp(name + stem.size(), kRun, run) != 0 ||
        std::strcmp(name + len - tmp, kTmp) != 0)
        return false;
    for (const char *d = name + stem.size() + run; d < name + len - tmp; d++)
        if (*d < '0' || *d > '9')
            return false;
    return true;
}

// Removes the temporary name in dir when it is this user's regular file and
// no run holds its lock: true when it went. Held by that lock, the name is
// removed only while it names the file locked.
bool swept(int dir, const char *name)
{
    struct stat opened = {};
    int fd = run_temp_gone_at(dir, name, false, &opened);
    if (fd < 0)
        return false;
    bool gone =
        hostfs_remove_made_at(dir, name, uint64_t(opened.st_dev), uint64_t(opened.st_ino)) == 0;
    close(fd);
    return gone;
}

// Whether a regular file at path is locked by a run (a descriptor of its own
// cannot take the lock).
bool held_by_a_run(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0 &&
                errno == EWOULDBLOCK;
    close(fd);
    return held;
}

}  // namespace

long run_lock_holder(const struct stat &file)
{
    FILE *table = std::fopen("/proc/locks", "re");
    if (!table)
        return 0;
    char line[256];
    long exact = 0, by_inode = 0;
    int inode_matches = 0;
    while (!exact && std::fgets(line, sizeof line, table)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; "->" marks a waiter.
        char kind[16] = "";
        long pid = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->") ||
            std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_id, &minor_id,
                        &inode) != 5 ||
            std::strcmp(kind, "FLOCK") != 0 || inode != (unsigned long)file.st_ino)
            continue;
        if (major_id == major(file.st_dev) && minor_id == minor(file.st_dev))
            exact = pid;
        by_inode = pid;
        inode_matches++;
    }
    std::fclose(table);
    return exact ? exact : inode_matches == 1 ? by_inode : 0;
}

std::string run_lock_refusal(const std::string &what, const struct stat &file, const char *why)
{
    long pid = run_lock_holder(file);
    return what + " is in use by another run" +
           (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) + ": " + why +
           "; end that run, or save a checkpoint there (checkpoint.save) and load that file in "
           "this one";
}

int run_temp_create(const char *temp, mode_t mode, int *held)
{
    *held = -1;
    // A sweep that found the file before its lock was taken may remove it:
    // the file is this run's only once the lock is held with the name still
    // naming it. A sweep holds the lock only while it looks.
    for (int attempt = 0; attempt < 8; attempt++) {
        // The name is this run's by its process number, which a run in
        // another process-number space (a container, another host) may
        // share: its live temporary is never taken away.
        if (held_by_a_run(temp))
            return -EBUSY;
        int fd = hostfs_create_fresh(temp, mode);
        if (fd < 0)
            return fd;
        // A file system without locks leaves it unlocked, and a sweep takes
        // an unlockable temporary for a live one.
        *held = run_temp_hold_at(AT_FDCWD, temp, fd, true);
        if (*held >= 0)
            return fd;
        if (*held != -ESTALE) {
            int e = *held;
            *held = -1;
            hostfs_remove_made(temp, fd);
            close(fd);
            return e;
        }
        *held = -1;
        close(fd);
    }
    return -EAGAIN;
}

int run_temp_hold_at(int dir, const char *name, int fd, bool wait)
{
    int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return -errno;
    int rc;
    while ((rc = flock(held, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // A sweep that took the lock first (between the file's making and now)
    // may have taken the name away: the lock counts only on the file that
    // still has the name.
    struct stat mine, named;
    rc = rc != 0                                                                           ? -EBUSY
         : fstat(held, &mine) != 0 || fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ? -ESTALE
         : !same_file(mine, named)                                                         ? -ESTALE
                                                                                           : 0;
    if (rc < 0) {
        close(held);
        return rc;
    }
    return held;
}

int run_temp_gone_at(int dir, const char *name, bool folders, struct stat *st)
{
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !(S_ISREG(st->st_mode) || (folders && S_ISDIR(st->st_mode))) ||
        st->st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int run_temps_sweep(const char *path)
{
    size_t name_at = 0;
    int dir = path && *path ? hostfs_open_folder_of(path, &name_at) : -1;
    if (dir < 0)
        return 0;
    const std::string stem = path + name_at;
    int listing_fd = stem.empty() ? -1 : fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *listing = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
    if (!listing && listing_fd >= 0)
        close(listing_fd);
    int removed = 0;
    while (struct dirent *e = listing ? readdir(listing) : nullptr)
        if (run_temp_of(e->d_name, stem))
            removed += swept(dir, e->d_name);
    if (listing)
        closedir(listing);
    close(dir);
    return removed;
}
