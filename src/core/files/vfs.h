// The shell file system: shell paths (absolute, or relative to a current
// directory) resolved to a backend, the host's or a mounted container's, and
// the inner path that backend understands. A path may run through a regular
// file, which is then mounted as a container and entered; nested containers
// are entered the same way. Failures are negative errno values.
#pragma once

#include <cstddef>
#include <cstdint>

struct mount_t;
struct source_t;

constexpr size_t VFS_PATH_MAX = 1024;  // buffer size of a resolved path
constexpr int VFS_COMPONENTS_MAX = 128;
// Why a path beyond those limits is refused, for the messages of its callers.
constexpr const char *VFS_TOO_LONG =
    "path too long once made absolute (at most 1023 characters in 128 components)";
static_assert(VFS_PATH_MAX == 1024 && VFS_COMPONENTS_MAX == 128, "VFS_TOO_LONG names the limits");
// Room for the longest message of a line that writes through the shell
// file system (a copy, a move, an extraction): the host paths it names
// (the data folder's among them) and its words, none of them cut.
constexpr size_t VFS_MESSAGE_MAX = 16384;

enum : uint32_t {
    VFS_TYPE_FILE = 1,
    VFS_TYPE_DIR = 2,
    VFS_TYPE_LINK = 4,
};

struct vfs_stat_t {
    uint64_t size;   // 0 for directories
    uint64_t mtime;  // seconds since 1970, 0 when unknown
    uint32_t type;   // VFS_TYPE_*
    uint8_t in_image;
};

struct vfs_dirent_t {
    char name[256];
    uint64_t size;
    uint64_t mtime;
    uint32_t type;  // 0 not determined, 1 file, 2 directory
    uint8_t in_image;
    uint8_t stat_valid;  // size, mtime and type are filled in
};

// Bit 0 of flags: read-only. Absent slots are NULL.
struct vfs_ops_t {
    const char *name;
    uint8_t flags;
    int (*stat)(void *context, const char *path, vfs_stat_t *out);
    int (*lstat)(void *context, const char *path, vfs_stat_t *out);
    int (*opendir)(void *context, const char *path, void **handle);
    int (*readdir)(void *handle, vfs_dirent_t *entry);  // 1, 0 at the end, or an error
    void (*closedir)(void *handle);
    int (*open)(void *context, const char *path, void **handle);
    int (*pread)(void *handle, int64_t offset, void *buffer, size_t length, size_t *count);
    void (*close)(void *handle);
    int (*mkdir)(void *context, const char *path);
    int (*unlink)(void *context, const char *path);
    int (*rename)(void *context, const char *from, const char *to, int flags);
};

int vfs_make_absolute(const char *path, char *out, size_t out_size);
// The same, keeping what the path's ending says of the entry it names: a
// trailing slash stays (a link there is followed to the folder it names), and
// a path whose last component is "." or ".." names a folder, no entry of its
// own, and ends in "/.". The root stays "/". 0 or -36.
int vfs_make_absolute_entry(const char *path, char *out, size_t out_size);
// Every out-pointer may be NULL; nothing is written to them on failure.
// want_dir is 1 only for directory opens (a container file then opens as
// its root).
int vfs_resolve(const char *path, char *out, size_t out_size, const vfs_ops_t **ops,
                mount_t **mount, const char **inner, int want_dir);
int vfs_resolve_path(const char *path, char *out, size_t out_size, const vfs_ops_t **ops,
                     mount_t **mount, const char **inner);
int vfs_stat(const char *path, vfs_stat_t *out);
// The handle is read and closed through *ops.
int vfs_open(const char *path, void **handle, const vfs_ops_t **ops);
int vfs_opendir(const char *path, void **handle, const vfs_ops_t **ops);
int vfs_mkdir(const char *path);
const char *vfs_getcwd(void);
int vfs_chdir(const char *path);
// Fork 0 data, 1 resource fork, 2 the 32 bytes of Finder information.
source_t *vfs_open_source(const char *path, int fork, int *error);
source_t *vfs_source_opener(const char *path, int fork, int *error);
// Registers the container formats and installs the path opener. Once.
void vfs_init(void);
bool vfs_path_is_container(const char *path);
bool vfs_path_has_fork_view(const char *path);
// Decodes the disk image behind a shell path into a flat raw file on the
// host: 0 or a negative errno, with a text in message when one is given.
int export_raw(const char *src, const char *dst, char *message, size_t message_size);
// Cuts a copy of path in buffer at every "/": the component count, or -36.
int vfs_split_path(const char *path, char *buffer, size_t buffer_size, char **components, int max);
