// The image backend: the read-only side of the shell file system inside a
// mount, with a Mac file's other forks shown as paths after its name:
// F/finf (Finder information), F/rsrc (resource types), F/rsrc/_raw (the
// resource fork's bytes), F/rsrc/TYPE, F/rsrc/TYPE/ID and F/rsrc/TYPE/ID.info.
#pragma once

#include <cstdint>

#include "core/files/container.h"
#include "core/files/vfs.h"

struct mount_t;
struct rsrc_map_t;
struct source_t;

extern const vfs_ops_t imagefs_ops;

enum : int {
    IMAGEFS_VIEW_FINF = 1,
    IMAGEFS_VIEW_RSRC = 2,
    IMAGEFS_VIEW_RAW = 3,
    IMAGEFS_VIEW_TYPE = 4,
    IMAGEFS_VIEW_RESOURCE = 5,
    IMAGEFS_VIEW_INFO = 6,
};

struct imagefs_view_t {
    int kind;
    char prefix[1024];
    vfs_entry_t entry;
    uint32_t type;
    int16_t id;
};

struct rsrc_cache_entry_t {
    mount_t *mount;
    char *path;
    uint8_t *bytes;
    size_t length;
    rsrc_map_t *map;
    uint64_t stamp;
    int32_t users;
};

int imagefs_stat(void *mount, const char *path, vfs_stat_t *out);
int imagefs_opendir(void *mount, const char *path, void **handle);
int imagefs_readdir(void *handle, vfs_dirent_t *entry);
void imagefs_closedir(void *handle);
int imagefs_open(void *mount, const char *path, void **handle);
int imagefs_pread(void *handle, int64_t offset, void *buffer, size_t length, size_t *count);
void imagefs_close(void *handle);
source_t *imagefs_open_fork(mount_t *mount, const char *path, int fork, int *error);
// 0 with a view, 1 when the path is none, or -36.
int imagefs_parse_view(mount_t *mount, char *const *components, int count, imagefs_view_t *view);
rsrc_cache_entry_t *rsrc_cache_get(mount_t *mount, const char *path, const vfs_entry_t *entry);
// Frees the cache entries of a mount being dropped.
void rsrc_cache_drop_mount(mount_t *mount);
