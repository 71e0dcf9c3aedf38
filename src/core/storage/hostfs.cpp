#include "core/storage/hostfs.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

int hostfs_mkdir_p(const char *path)
{
    if (!path || !*path)
        return -EINVAL;
    std::string p = path;
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/')
            continue;
        std::string prefix = p.substr(0, i);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
    }
    struct stat st = {};
    if (stat(path, &st) != 0)
        return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}
