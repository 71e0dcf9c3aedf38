#include "core/files/held_bits.h"

#include <cstring>
#include <sys/stat.h>

#include "core/files/vfs.h"

mode_t files_member_bits(mode_t container, bool folder)
{
    mode_t bits = container & 0666;
    if (!folder)
        return bits;
    return bits | S_IRWXU | ((container & (S_IRGRP | S_IROTH)) >> 2);
}

mode_t files_held_bits(const char *path, bool folder)
{
    const mode_t owner_only = folder ? mode_t(S_IRWXU) : mode_t(S_IRUSR | S_IWUSR);
    char at[VFS_PATH_MAX];
    if (vfs_make_absolute(path, at, sizeof at) < 0)
        return owner_only;
    // The outermost regular file on the way is the container the rest lies
    // in; past it the host knows no such names.
    size_t length = std::strlen(at);
    for (size_t end = 1; end <= length; end++) {
        if (end < length && at[end] != '/')
            continue;
        char held = at[end];
        at[end] = '\0';
        struct stat st;
        int found = stat(at, &st);
        at[end] = held;
        if (found != 0)
            return owner_only;
        bool whole = end == length;
        if (S_ISREG(st.st_mode) && (!whole || folder))
            return files_member_bits(st.st_mode, folder);
        if (whole)
            return st.st_mode & 0777;
    }
    return owner_only;
}
