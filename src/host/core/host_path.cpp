/*
 * Plain stat() checks, plus path joining and splitting done on the text alone, without asking the
 * file system.
 */
#include "host/core/host_path.h"

#include <sys/stat.h>

bool host_is_file(const std::string &path, uint64_t *size)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size)
        *size = (uint64_t)st.st_size;
    return true;
}

bool host_is_dir(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string host_path_join(const std::string &folder, const std::string &name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string host_path_parent(const std::string &path)
{
    std::string p = path;
    // Trailing slashes go first, but a lone "/" stays: "/a/b/" is cut to "/a/b" and gives "/a",
    // while "/" gives "/".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos)
        return "";
    return cut == 0 ? "/" : p.substr(0, cut);
}
