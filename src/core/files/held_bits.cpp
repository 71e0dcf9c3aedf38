#include "core/files/held_bits.h"

#include <sys/stat.h>

#include "core/codec/archive.h"
#include "core/files/container.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"
#include "core/storage/hostfs.h"

mode_t files_member_bits(mode_t container, bool folder, uint32_t recorded)
{
    mode_t bits = container & 0666;
    if (folder)
        bits |= S_IRWXU | ((container & (S_IRGRP | S_IROTH)) >> 2);
    if (!(recorded & ARCHIVE_MODE_KNOWN))
        return bits;
    mode_t own = mode_t(recorded & 0777);
    if (folder)
        return bits & own;
    bits &= own;
    return bits | (own & 0111 & ((bits & 0444) >> 2));
}

namespace {

// The mode the innermost container holding path records for it; 0 for none.
uint32_t recorded_mode(const char *path)
{
    char resolved[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    const char *inner = nullptr;
    vfs_entry_t entry;
    if (vfs_resolve_path(path, resolved, sizeof resolved, nullptr, &mount, &inner) != 0 || !mount ||
        container_stat(mount->container, inner, &entry) != 0)
        return 0;
    return entry.mode;
}

}  // namespace

mode_t files_held_bits(const char *path, bool folder)
{
    const mode_t owner_only = folder ? mode_t(S_IRWXU) : mode_t(S_IRUSR | S_IWUSR);
    char at[VFS_PATH_MAX];
    mode_t container = 0;
    struct stat st;
    if (vfs_make_absolute(path, at, sizeof at) < 0)
        return owner_only;
    if (hostfs_container_bits(at, &container))
        return files_member_bits(container, folder, recorded_mode(at));
    if (stat(at, &st) != 0)
        return owner_only;
    // A container file copied as a folder is its root.
    if (S_ISREG(st.st_mode) && folder)
        return files_member_bits(st.st_mode, true, 0);
    return st.st_mode & 0777;
}
