// Host folders as the machine layer meets them. Stand-in until the storage
// layer's host file services exist.
#pragma once

#include <cstddef>
#include <cstdint>

// Creates path and every missing parent: 0 (an existing folder is success)
// or a negative errno.
int hostfs_mkdir_p(const char *path);
// Reads a whole regular file into a new buffer (free it with free): 0, or -21
// for a directory, -22 for another non-regular file, -27 when it is larger
// than cap, -5 on a short read, -12 without memory, or the open's negative
// errno.
int hostfs_read_file(const char *path, size_t cap, uint8_t **out, size_t *out_len);
