// Host folders as the machine layer meets them. Stand-in until the storage
// layer's host file services exist.
#pragma once

// Creates path and every missing parent: 0 (an existing folder is success)
// or a negative errno.
int hostfs_mkdir_p(const char *path);
