// Removing a store's files that no run holds: from the storage cache folder
// through the folder held after its checks, or from a folder of the
// program's own, never through a link at their names.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/hostfs.h"
#include "core/storage/storage_cache.h"
#include "core/storage/storage_internal.h"

namespace {

bool held_by_a_store(const struct stat &file)
{
    for (const storage_t *o = storage_first_open(); o; o = o->next)
        if (storage_open_on(o->delta_fd, file) || storage_open_on(o->journal_fd, file))
            return true;
    return false;
}

// The file name in dir, removed when it is a regular file there (never
// through a link at its name) that no open store of this process holds and,
// for a delta, no other run (held is false and it is checked here) and that
// begins as a delta does when checked asks for it. A delta stays open with
// its lock at *lock until the caller is done with the pair.
bool remove_unheld_at(int dir, const char *name, bool delta, bool checked, bool *held, int *lock)
{
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    char magic[4] = {};
    bool removable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (removable && held_by_a_store(st))
        *held = true;
    // Another run's store of the delta holds its lock; taken here, it keeps
    // one from opening the delta while it is removed.
    if (removable && delta && !*held && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        *held = true;
    removable = removable && !*held &&
                (!delta || !checked ||
                 (hostfs_pread_full(fd, magic, 4, 0) == 0 && std::memcmp(magic, "TQDL", 4) == 0));
    bool removed = removable && hostfs_remove_made_at(dir, name, st.st_dev, st.st_ino) == 0;
    if (delta)
        *lock = fd;
    else
        close(fd);
    return removed;
}

int remove_pair_at(int dir, const char *delta_name, const char *journal_name, bool checked)
{
    bool held = false;
    int lock = -1, removed = 0;
    if (delta_name)
        removed += remove_unheld_at(dir, delta_name, true, checked, &held, &lock);
    // A journal is its delta's: held with it.
    if (journal_name && !held)
        removed += remove_unheld_at(dir, journal_name, false, checked, &held, &lock);
    if (lock >= 0)
        close(lock);
    return removed;
}

}  // namespace

int storage_remove_unheld(const char *delta_path, const char *journal_path)
{
    // A folder that is not there holds nothing, and is not made for this.
    const char *delta = storage_cache_name_in(delta_path);
    const char *journal = storage_cache_name_in(journal_path);
    const char *either = delta ? delta_path : journal ? journal_path : nullptr;
    const char *name = delta ? delta : journal;
    struct stat st = {};
    if (!either || lstat(std::string(either, size_t(name - either - 1)).c_str(), &st) != 0)
        return 0;
    int dir = storage_cache_open(nullptr, nullptr);
    return dir < 0 ? 0 : remove_pair_at(dir, delta, journal, true);
}

int storage_remove_unheld_at(int dir, const char *delta_name, const char *journal_name)
{
    return remove_pair_at(dir, delta_name, journal_name, false);
}

bool storage_file_id(const storage_t *s, bool journal, uint64_t *device, uint64_t *inode)
{
    struct stat st = {};
    int fd = !s ? -1 : journal ? s->journal_fd : s->delta_fd;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

int storage_remove_file(const char *path, uint64_t device, uint64_t inode)
{
    const char *name = storage_cache_name_in(path);
    if (!name)
        return hostfs_remove_made_id(path, device, inode);
    int dir = storage_cache_open(nullptr, nullptr);
    return dir < 0 ? -EACCES : hostfs_remove_made_at(dir, name, device, inode);
}
