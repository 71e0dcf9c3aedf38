/*
 * Opens a volume's folder and the side folder in it, notes that folder's device and inode, and
 * hands the held descriptor out again for as long as the name still leads to the same folder.
 * afp_side_open sets up the handle that the other functions need, and afp_side_close ends both
 * descriptors. afp_side_path and afp_side_temp go through the identity check in afp_side_fd, so a
 * replaced folder stops them too.
 */
#include "core/network/afp_side.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_catalog.h"
#include "core/object/log.h"
#include "core/storage/hostfs.h"

namespace {

constexpr const char *kSideName = ".tq-afp";

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Only a place to find the side folder in: a root the server may not list
// is still a volume, as it was before the side folder was held open.
int open_root(const char *root)
{
    int fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Only a missing root is created and tried again; any other failure, such as a file in its
    // place, goes back to the caller.
    if (fd < 0 && errno == ENOENT && hostfs_mkdir_p(root) == 0)
        fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

}  // namespace

afp_side_t *afp_side_open(const char *volume_root)
{
    if (!volume_root || !*volume_root)
        return nullptr;
    afp_side_t *side = static_cast<afp_side_t *>(std::calloc(1, sizeof(afp_side_t)));
    if (!side)
        return nullptr;
    side->dir = -1;
    if (!afp_path_join(volume_root, kSideName, side->path, sizeof side->path) ||
        (side->root = open_root(volume_root)) < 0) {
        // Plain free, because afp_side_close closes root unconditionally, and here root is either
        // -1 or still the 0 from calloc, which is a real descriptor number.
        std::free(side);
        return nullptr;
    }
    // EEXIST is the normal case of a folder kept from before. Any other error is saved now, as the
    // openat below overwrites errno: on a read-only host the reason kept is EROFS, not the ENOENT
    // that follows from it.
    if (mkdirat(side->root, kSideName, 0777) != 0 && errno != EEXIST)
        side->error = errno;
    side->dir = openat(side->root, kSideName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (side->dir >= 0 && fstat(side->dir, &st) == 0) {
        // The identity comes from the open descriptor, not from the name, so it describes the
        // folder actually held.
        side->dev = st.st_dev;
        side->ino = st.st_ino;
        return side;
    }
    int err = errno;
    // The server never makes a link there: one planted in its place could
    // lead anywhere, so the volume is not published over it.
    if (fstatat(side->root, kSideName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        afp_side_close(side);
        return nullptr;
    }
    // Reached with dir open only when fstat failed; without an identity afp_side_fd could not
    // compare it.
    if (side->dir >= 0)
        close(side->dir);
    side->dir = -1;
    if (!side->error)
        side->error = err;
    return side;
}

void afp_side_close(afp_side_t *side)
{
    if (!side)
        return;
    if (side->dir >= 0)
        close(side->dir);
    close(side->root);
    std::free(side);
}

int afp_side_fd(afp_side_t *side)
{
    if (!side || side->dir < 0) {
        errno = side ? side->error : EINVAL;
        return -1;
    }
    struct stat st;
    // The name is looked up afresh on each call without following a link, and must give the noted
    // device and inode. A new folder of the same name has another inode and is refused.
    if (fstatat(side->root, kSideName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev == side->dev && st.st_ino == side->ino) {
        // Clearing the flag lets a later replacement be logged again.
        side->refused = 0;
        return side->dir;
    }
    if (!side->refused)
        log_printf(afp_cat(), 1,
                   "AFP: '%s' is no longer the volume's side folder -- nothing more is written "
                   "there",
                   side->path);
    side->refused = 1;
    // Set after the logging, which may change errno.
    errno = ESTALE;
    return -1;
}

bool afp_side_path(afp_side_t *side, const char *name, char *buf, size_t size)
{
    if (!side || !name || !buf || size == 0)
        return false;
    if (side->dir >= 0) {
        int dir = afp_side_fd(side);
        struct stat st;
        // A name that does not exist yet passes, so the path of a file still to be made can be
        // asked for.
        if (dir < 0 || (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            return false;
    }
    int n = std::snprintf(buf, size, "%s/%s", side->path, name);
    return n >= 0 && size_t(n) < size;
}

int afp_side_temp(afp_side_t *side, const char *prefix, char *name, size_t size)
{
    static unsigned serial;
    int dir = prefix && name && size ? afp_side_fd(side) : -1;
    for (int tries = 0; dir >= 0 && tries < 100; tries++) {
        // The serial is shared by all volumes and grows with each try: prefix "t", process 1234
        // and serial 7 give "t1234-7".
        int n = std::snprintf(name, size, "%s%ld-%u", prefix, long(getpid()), ++serial);
        if (n < 0 || size_t(n) >= size)
            return -1;
        int fd = hostfs_create_new_at(dir, name, HOSTFS_PRIVATE, O_WRONLY);
        if (fd >= 0) {
            close(fd);
            // The file stays, empty, to hold the name. The descriptor returned is the handle's
            // own, so the caller must not close it.
            return dir;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}
