// Containers: opened files whose inside the shell file system browses. A
// disk image is a directory of partitions ("partition1", ..., "iso9660"),
// each a volume read by a file-system reader; an archive is the tree of its
// members. Read-only; failures are negative errnos.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;
struct container_t;
struct archive_t;

struct vfs_entry_t {
    char name[256];  // one component, UTF-8 ("" for the root)
    uint8_t is_dir;
    uint64_t data_length, rsrc_length;
    uint32_t mtime;
    uint32_t type, creator;
    uint16_t finder_flags;
    uint8_t has_finder_info;
    int32_t access;  // the archive member's data access kind; 0 in disks
    uint32_t mode;   // an archive member's recorded mode (archive_entry_t's); 0 for none
};

struct vfs_container_t {
    const char *name;  // "archive" or "disk"
    // Fills at most capacity entries; *count counts them all.
    int (*list)(container_t *container, const char *path, vfs_entry_t *entries, size_t capacity,
                size_t *count);
    int (*stat)(container_t *container, const char *path, vfs_entry_t *out);
    // Fork 0 data, 1 resource, 2 Finder information; NULL with *error.
    source_t *(*open_member)(container_t *container, const char *path, int fork, int *error);
    void (*close)(container_t *container);
    // Optional (container_vouch).
    int (*vouch)(container_t *container, const char *path, uint64_t line, bool every);
};

struct container_t {
    const vfs_container_t *ops;
    void *state;
    source_t *source;
    int32_t refs;
    source_t *print;  // what the index was read from (index_print.h), or NULL
};

container_t *container_new(const vfs_container_t *ops, void *state, source_t *source);
void container_retain(container_t *container);
void container_release(container_t *container);
// The print of what the container's index was read from (retained): a
// member that fails to read where the file no longer reads so fails as the
// file changed, naming it, not as the member's own fault.
void container_set_print(container_t *container, source_t *print);
// The whole directory in a new malloc'd array.
int container_list_all(container_t *container, const char *path, vfs_entry_t **entries,
                       size_t *count);
int container_stat(container_t *container, const char *path, vfs_entry_t *out);
// Whether what a look at path rests on reads in the file now as it did when
// the index was read (the container's print): the record of the member the
// path names or runs into, and where it names a folder, the records of what
// it lists; and where the members end, which a member added since is
// written over; each read again once in a line (an outer call's serial).
// That no other record names the path, or anything in it, or its side file
// ("._" and its name), rests on the file's identity, which the caller has
// seen unchanged; where that tells nothing (every: a file whose times a
// rewrite in place may keep), on every record the reader keeps, read again
// once in a line. 1 yes, 0 no, -1 where only the whole index tells (a
// member the reader keeps no account of, a container that keeps none).
int container_vouch(container_t *container, const char *path, uint64_t line, bool every);
source_t *container_open_member(container_t *container, const char *path, int fork, int *error);

void vfs_register_formats(void);
container_t *archive_container_open(source_t *source, const char *format);
const char *archive_container_format(const container_t *container);
// The archive an archive container reads (null for any other container).
const archive_t *archive_container_archive(const container_t *container);
const char *disk_container_format(const container_t *container);
container_t *disk_container_open(source_t *source);
bool archive_format_is_mac(const char *format);
void archive_member_display_name(const char *format, const char *path, char *buffer, size_t size);
const char *archive_path_prefix(const char *member, const char *query, bool mac);
bool archive_path_matches(const char *format, const char *member, const char *query);
void finder_info_pack(uint32_t type, uint32_t creator, uint16_t flags, uint8_t out[32]);
