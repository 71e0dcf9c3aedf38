// Read-only file-system readers for the volumes inside disk images: one row
// per family (HFS, UFS, MFS, ISO 9660) that mounts a byte window of a source
// and looks up, lists and reads files with both forks. Errors are negative
// errnos; nothing is ever written to the source.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;
struct source_ops_t;

struct hfs_extent_t {
    uint32_t start, count;  // allocation blocks
};

struct hfs_fork_t {
    uint64_t logical_length;
    uint32_t file_id;
    uint8_t fork_type;  // 0 data, 0xFF resource
    hfs_extent_t extents[8];
};

struct fs_entry_t {
    char name[256];  // UTF-8, '/' shown as ':'
    uint8_t is_dir;
    uint64_t data_length, rsrc_length;
    uint32_t mtime;  // seconds since 1970
    uint64_t id;     // for a directory, what opendir takes
    hfs_fork_t data_fork, rsrc_fork;
    uint8_t reader_private[600];
    uint8_t finder_info[32];
    uint8_t has_finder_info;
};

struct fs_reader_t {
    const char *name;
    uint64_t forks;
    uint64_t root_id;
    void *(*mount)(source_t *source, uint64_t offset, uint64_t length);
    void (*unmount)(void *volume);
    int (*stat)(void *volume, const char *const *components, int count, fs_entry_t *entry);
    void *(*opendir)(void *volume, uint64_t id);
    int (*readdir)(void *handle, fs_entry_t *entry);  // 1, 0 at the end, or an error
    void (*closedir)(void *handle);
    int (*read)(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                size_t length, size_t *done);
};

// Indexed by partition class minus one (classes 1..8).
extern const fs_reader_t *const fs_reader_by_class[8];
extern const fs_reader_t hfs_reader, iso_reader;
// Rows of the readers built in their own modules.
extern const fs_reader_t *const fs_reader_ufs, *const fs_reader_mfs;

// count bytes at base + offset when the range lies in a window of length.
int fs_read_range(source_t *source, uint64_t base, uint64_t length, uint64_t offset, void *buffer,
                  size_t count);

// The source of one fork of a reader's entry (made by the disk container).
extern const source_ops_t fs_fork_source_ops;
struct container_t;
struct fs_fork_state_t {
    container_t *container;  // one reference
    const fs_reader_t *reader;
    void *volume;
    fs_entry_t entry;
    int fork;
    uint64_t length;
    char *name;
};

// --- HFS (HFS+ and HFSX through the same volume context) ---
struct hfs_catalog_record_t {
    uint32_t parent_id;
    char name[256];
    uint8_t kind;  // 1 folder, 2 file
    uint32_t id;
    uint32_t valence;
    hfs_fork_t data_fork, rsrc_fork;
    uint8_t finder_info[32];
    uint32_t mod_date;
};

struct hfs_extent_record_t {
    uint8_t fork_type;
    uint32_t file_id;
    uint32_t first_block;
    hfs_extent_t extents[8];
};

struct hfs_volume_t {
    source_t *source;
    uint64_t offset, length;
    uint32_t block_size;
    uint64_t alloc_start;
    char name[256];
    hfs_catalog_record_t *records;
    size_t record_count, record_capacity;
    hfs_extent_record_t *extents;
    size_t extent_count, extent_capacity;
};

void *hfs_mount(source_t *source, uint64_t offset, uint64_t length);
void hfs_unmount(void *volume);
int hfs_stat(void *volume, const char *const *components, int count, fs_entry_t *entry);
void *hfs_opendir(void *volume, uint64_t id);
int hfs_readdir(void *handle, fs_entry_t *entry);
void hfs_closedir(void *handle);
int hfs_read_fork(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done);
const char *hfs_volume_name(const void *volume);
int hfs_fork_read(hfs_volume_t *volume, const hfs_fork_t *fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done);
// Record callback: 0 accepted or skipped, 1 malformed, else an error ending the walk.
typedef int (*hfs_record_fn)(void *state, const uint8_t *record, size_t length);
int hfs_btree_walk_leaves(const uint8_t *file, size_t size, uint32_t node_size, uint32_t first,
                          hfs_record_fn callback, void *state, const char *label,
                          const char *consequence);
int hfs_catalog_add(void *volume, const uint8_t *record, size_t length);
int hfs_extents_add(void *volume, const uint8_t *record, size_t length);
// --- HFS+ and HFSX (filling the HFS volume context) ---
void *hfsplus_mount(source_t *source, uint64_t offset, uint64_t length);
// A whole special file into a new buffer: -22 when empty or over limit.
int hfsplus_read_special(hfs_volume_t *volume, const hfs_fork_t *fork, uint64_t limit,
                         uint8_t **out, size_t *length);
int hfsplus_catalog_add(void *volume, const uint8_t *record, size_t length);
int hfsplus_extents_add(void *volume, const uint8_t *record, size_t length);
// An on-disk HFS+ fork data record (80 bytes, big-endian).
void hfsplus_fork_from_disk(hfs_fork_t *fork, const uint8_t *record, uint32_t file_id,
                            uint8_t fork_type);
// Big-endian UTF-16 to NUL-terminated UTF-8: what fits, whole characters.
void utf16be_to_utf8(const uint8_t *units, size_t count, char *buffer, size_t size);
// A context holding a reference to source, with no records yet.
hfs_volume_t *hfs_volume_new(source_t *source, uint64_t offset, uint64_t length,
                             uint32_t block_size);
// Appends a cleared record to the volume's arrays: NULL when they cannot grow.
hfs_catalog_record_t *hfs_catalog_append(hfs_volume_t *volume);
hfs_extent_record_t *hfs_extents_append(hfs_volume_t *volume);
bool hfs_power_of_two_in(uint32_t value, uint32_t low, uint32_t high);
void hfs_records_shrink(hfs_volume_t *volume);

// --- MFS ---
extern const fs_reader_t mfs_reader;
void *mfs_mount(source_t *source, uint64_t offset, uint64_t length);
void mfs_unmount(void *volume);

// --- UFS ---
extern const fs_reader_t ufs_reader;
void *ufs_mount(source_t *source, uint64_t offset, uint64_t length);
void ufs_unmount(void *volume);

// --- ISO 9660 ---
void *iso_mount(source_t *source, uint64_t offset, uint64_t length);
void iso_unmount(void *volume);
int iso_lookup(void *volume, const char *const *components, int count, fs_entry_t *entry);
void *iso_dir_open(void *volume, uint64_t id);
int iso_dir_next(void *handle, fs_entry_t *entry);
void iso_closedir(void *handle);
int iso_read_fork(void *volume, const fs_entry_t *entry, int fork, uint64_t offset, void *buffer,
                  size_t length, size_t *done);
int iso_probe(source_t *source, uint64_t offset, uint64_t length);
