// The host backend of the shell file system: POSIX calls on absolute host
// paths, answered as the shell file system's records and negative errnos.
#pragma once

#include "core/files/vfs.h"

extern const vfs_ops_t hostfs_vfs_ops;

int hostfs_stat(void *context, const char *path, vfs_stat_t *out);
int hostfs_lstat(void *context, const char *path, vfs_stat_t *out);
int hostfs_opendir(void *context, const char *path, void **handle);
int hostfs_readdir(void *handle, vfs_dirent_t *entry);
void hostfs_closedir(void *handle);
int hostfs_open(void *context, const char *path, void **handle);
int hostfs_pread(void *handle, int64_t offset, void *buffer, size_t length, size_t *count);
void hostfs_close(void *handle);
int hostfs_mkdir(void *context, const char *path);
int hostfs_unlink(void *context, const char *path);
// flags 1: refuse (-17) to replace an existing target.
int hostfs_rename(void *context, const char *from, const char *to, int flags);
