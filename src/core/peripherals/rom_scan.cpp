/*
 * Lists one folder without descending into subfolders and hands each accepted path to the
 * callback. The path lives in a buffer local to the loop, so the callback must copy what it keeps.
 */
#include "core/peripherals/rom_scan.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

void rom_scan_dir(const char *folder, const char *suffix,
                  void (*offer)(const char *path, void *user), void *user)
{
    if (!folder || !*folder || !offer)
        return;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    size_t suffix_len = suffix ? std::strlen(suffix) : 0;
    size_t folder_len = std::strlen(folder);
    const char *sep = folder[folder_len - 1] == '/' ? "" : "/";
    while (struct dirent *e = readdir(dir)) {
        size_t len = std::strlen(e->d_name);
        if (e->d_name[0] == '.')
            continue;
        // A name equal to the suffix is refused too: ".rom" needs something before it.
        if (suffix && (len <= suffix_len || std::strcmp(e->d_name + len - suffix_len, suffix) != 0))
            continue;
        char path[1200];
        int n = std::snprintf(path, sizeof path, "%s%s%s", folder, sep, e->d_name);
        // stat follows symbolic links, so a link to a regular file is offered.
        struct stat st = {};
        if (n < 0 || (size_t)n >= sizeof path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        offer(path, user);
    }
    closedir(dir);
}
