#include "core/files/held_bits.h"

#include <string>
#include <sys/stat.h>

#include "core/codec/archive.h"
#include "core/files/container.h"
#include "core/files/mount.h"
#include "core/files/vfs.h"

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

mode_t files_held_bits(const char *path, bool folder)
{
    const mode_t owner_only = folder ? mode_t(S_IRWXU) : mode_t(S_IRUSR | S_IWUSR);
    char resolved[VFS_PATH_MAX];
    mount_t *mount = nullptr;
    const char *inner = nullptr;
    struct stat st;
    if (vfs_resolve_path(path, resolved, sizeof resolved, nullptr, &mount, &inner) != 0)
        return owner_only;
    if (!mount) {
        if (stat(resolved, &st) != 0)
            return owner_only;
        // A container file copied as a folder is its root.
        return S_ISREG(st.st_mode) && folder ? files_member_bits(st.st_mode, true, 0)
                                             : st.st_mode & 0777;
    }
    // The container file (itself perhaps inside another) holds the entry:
    // what comes out is no more open than what the container comes to.
    std::string container(resolved, size_t(inner - resolved));
    mode_t holder = files_held_bits(container.c_str(), false);
    vfs_entry_t entry;
    if (container_stat(mount->container, inner, &entry) != 0)
        entry = {};
    if (folder && !entry.is_dir)
        return files_member_bits(files_member_bits(holder, false, entry.mode), true, 0);
    return files_member_bits(holder, folder, entry.mode);
}
