#include "core/peripherals/rom_scan.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

void rom_scan_dir(const char *folder, const char *suffix, void (*offer)(const char *path))
{
    if (!folder || !*folder || !suffix || !offer)
        return;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    size_t suffix_len = std::strlen(suffix);
    while (struct dirent *e = readdir(dir)) {
        size_t len = std::strlen(e->d_name);
        if (len < suffix_len || std::strcmp(e->d_name + len - suffix_len, suffix) != 0)
            continue;
        char path[1024];
        int n = std::snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
        struct stat st = {};
        if (n < 0 || (size_t)n >= sizeof path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        offer(path);
    }
    closedir(dir);
}
