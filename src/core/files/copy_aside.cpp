#include "core/files/copy_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files/copy_internal.h"
#include "core/files/copy_temps.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/temp_ledger.h"

using namespace copy_internal;

namespace {

// Where the file system gives a file one name only: a copy of the side file
// at name (a regular file), synced, with its owner and mode, under the
// reserved name, so that its own name keeps it until something takes its
// place and a failure can still put it back. 0 or a negative errno with
// nothing left.
int copy_aside(int dir, const char *name, const struct stat &st, aside_t *aside, const char *label)
{
    uint8_t *bytes = nullptr;
    size_t length = 0;
    int rc = hostfs_read_file_padded_at(dir, name, kForkMax, 0, &bytes, &length);
    if (rc < 0)
        return rc;
    int fd = hostfs_create_temp_at(dir, aside->name, copy_temps_room(dir, sizeof aside->name), 0600,
                                   label);
    struct stat made = {};
    rc = fd < 0 ? fd : fstat(fd, &made) == 0 ? 0 : minus_errno();
    if (rc == 0)
        rc = hostfs_write_full(fd, bytes, length);
    std::free(bytes);
    if (rc == 0 && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
        hostcall::fchown(fd, st.st_uid, st.st_gid) != 0)
        rc = minus_errno();
    if (rc == 0 && hostcall::fchmod(fd, st.st_mode & 07777) != 0)
        rc = minus_errno();
    if (rc == 0 && hostcall::fsync(fd) != 0)
        rc = minus_errno();
    if (fd >= 0 && hostcall::close(fd) != 0 && rc == 0)
        rc = minus_errno();
    if (rc < 0 && made.st_ino)
        hostfs_remove_made_at(dir, aside->name, uint64_t(made.st_dev), uint64_t(made.st_ino));
    if (rc < 0)
        return rc;
    aside->held = aside->copied = true;
    aside->kept_device = aside->device;
    aside->kept_inode = aside->inode;
    aside->device = uint64_t(made.st_dev);
    aside->inode = uint64_t(made.st_ino);
    return 0;
}

}  // namespace

int set_aside(int dir, const char *name, aside_t *aside, bool keep, const char *label)
{
    *aside = {};
    struct stat st, reserved = {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : minus_errno();
    if (S_ISDIR(st.st_mode))
        return 0;
    aside->device = uint64_t(st.st_dev);
    aside->inode = uint64_t(st.st_ino);
    if (keep) {
        // The ledger names the file itself before its second name exists,
        // so that a stop between the two leaves nothing a settle could not
        // tell from what the user keeps.
        int rc = hostfs_link_temp_at(dir, name, aside->name,
                                     copy_temps_room(dir, sizeof aside->name), label);
        aside->held = rc == 0;
        if (rc != -EPERM && rc != -EOPNOTSUPP && rc != -EMLINK)
            return rc;
        // Moved off its name, it would have none if the new one cannot take
        // it; a copy that cannot be made leaves only that way.
        if (S_ISREG(st.st_mode) && copy_aside(dir, name, st, aside, label) == 0)
            return 0;
    }
    int fd = hostfs_create_temp_at(dir, aside->name, copy_temps_room(dir, sizeof aside->name), 0600,
                                   label);
    if (fd < 0)
        return fd;
    int rc = fstat(fd, &reserved) == 0 ? 0 : minus_errno();
    close(fd);
    // The name is kept by an empty file of the run's own until the side file
    // takes it; the ledger says which file is to take it before it moves,
    // so that a stop before then leaves nothing a settle would take for a
    // side file set aside, and a stop after leaves the side file known.
    if (rc == 0)
        rc = temp_ledger_intend(temp_ledger_current(), dir, aside->name, label, name);
    if (rc == 0)
        rc =
            hostfs_rename_made_at(dir, name, aside->name, uint64_t(st.st_dev), uint64_t(st.st_ino));
    if (rc < 0 && reserved.st_ino)
        hostfs_remove_made_at(dir, aside->name, uint64_t(reserved.st_dev),
                              uint64_t(reserved.st_ino));
    aside->held = rc == 0;
    return rc;
}

int put_back(int dir, const char *name, aside_t *aside, bool *restored)
{
    *restored = !aside->held;
    if (!aside->held)
        return 0;
    // Still at its name (nothing took it): only the second name (or copy)
    // goes.
    struct stat at = {};
    uint64_t device = aside->copied ? aside->kept_device : aside->device;
    uint64_t inode = aside->copied ? aside->kept_inode : aside->inode;
    if (fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && uint64_t(at.st_dev) == device &&
        uint64_t(at.st_ino) == inode) {
        *restored = true;
        aside->held = false;
        return hostfs_remove_made_at(dir, aside->name, aside->device, aside->inode);
    }
    int rc = hostfs_rename_made_at(dir, aside->name, name, aside->device, aside->inode);
    *restored = rc == 0;
    struct stat st;
    if (rc < 0 && rc != -ESTALE && fstatat(dir, aside->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        uint64_t(st.st_dev) == aside->device && uint64_t(st.st_ino) == aside->inode &&
        hostcall::linkat(dir, aside->name, dir, name, 0) == 0) {
        *restored = true;
        rc = hostfs_remove_made_at(dir, aside->name, aside->device, aside->inode);
    }
    aside->held = false;
    return rc;
}

int write_back(int dir, const char *name, const char *copy, const uint64_t *made)
{
    uint8_t *bytes = nullptr;
    size_t length = 0;
    struct stat kept, st;
    if (fstatat(dir, copy, &kept, AT_SYMLINK_NOFOLLOW) != 0)
        return minus_errno();
    int rc = hostfs_read_file_padded_at(dir, copy, kForkMax, 0, &bytes, &length);
    if (rc < 0)
        return rc;
    int fd = made ? hostcall::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC)
                  : hostfs_create_new_at(dir, name, HOSTFS_PRIVATE, O_WRONLY);
    rc = fd < 0 || fstat(fd, &st) != 0 ? minus_errno()
         : made && (uint64_t(st.st_dev) != made[0] || uint64_t(st.st_ino) != made[1]) ? -ESTALE
                                                                                      : 0;
    if (rc == 0 && made && hostcall::ftruncate(fd, 0) != 0)
        rc = minus_errno();
    if (rc == 0)
        rc = hostfs_write_full(fd, bytes, length);
    if (rc == 0 && !made && (st.st_uid != kept.st_uid || st.st_gid != kept.st_gid) &&
        hostcall::fchown(fd, kept.st_uid, kept.st_gid) != 0)
        rc = minus_errno();
    if (rc == 0 && !made && hostcall::fchmod(fd, kept.st_mode & 07777) != 0)
        rc = minus_errno();
    if (rc == 0 && hostcall::fsync(fd) != 0)
        rc = minus_errno();
    if (fd >= 0 && hostcall::close(fd) != 0 && rc == 0)
        rc = minus_errno();
    if (rc < 0 && fd >= 0 && !made)
        hostfs_remove_made_at(dir, name, uint64_t(st.st_dev), uint64_t(st.st_ino));
    std::free(bytes);
    return rc;
}
