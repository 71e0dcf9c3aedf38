// The shell file layer as the host plug-in uses it: host folders and files,
// and archives presented as folders of their members ("game.zip/Disks/a.dsk").
#pragma once

#include <cstdint>

struct source_t;

constexpr uint32_t VFS_ATTR_DIRECTORY = 2;

struct vfs_dirent_t {
    char name[256];
    uint32_t attributes;  // VFS_ATTR_*
    uint8_t has_attributes;
    uint64_t size;  // of the data fork; 0 when unknown
};

struct vfs_dir_ops_t {
    // > 0 filled, 0 at the end, < 0 on error.
    int (*read)(void *handle, vfs_dirent_t *entry);
    void (*close)(void *handle);
};

// 0 with an open folder, or a negative errno.
int vfs_opendir(const char *path, void **handle, const vfs_dir_ops_t **ops);
// 0 with the attributes, or a negative errno.
int vfs_stat(const char *path, uint32_t *attributes);
// The fork (0 data, 1 resource) as a source, or NULL with an allocated error text.
source_t *vfs_open_source(const char *path, int fork, char **error);
