// Host path questions the core layer asks of folders the host hands it.
#pragma once

#include <cstdint>
#include <string>

// A regular file (links followed); its size into *size when given.
bool host_is_file(const std::string &path, uint64_t *size = nullptr);
bool host_is_dir(const std::string &path);
// folder + "/" + name (no second '/' after a folder that ends in one).
std::string host_path_join(const std::string &folder, const std::string &name);
// The folder part: "/" for a file at the top, "" for a path without '/'.
std::string host_path_parent(const std::string &path);

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}
