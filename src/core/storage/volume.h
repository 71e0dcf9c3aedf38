// Readers of a disk's first blocks: which volume or partition scheme it
// carries, the entries of an Apple partition map, the single HFS partition
// of a simple partitioned disk, and how many blocks a volume claims. Blocks
// are 512 bytes; on-disk numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct source_t;

enum : int {
    VOLUME_NONE = 0,
    VOLUME_APM = 1,
    VOLUME_HFS = 2,
    VOLUME_HFS_PLUS = 3,
    VOLUME_HFSX = 4,
    VOLUME_MFS = 5,
    VOLUME_UFS = 6,
    VOLUME_ISO9660 = 7,
};

struct volume_kind_t {
    int kind;
    bool iso9660;  // an ISO 9660 primary descriptor is present as well
};

struct apm_partition_t {
    uint32_t index;  // from 1
    uint64_t start;
    uint64_t count;
    char name[33];
    char type[33];
    uint32_t status;
    uint32_t boot_size;
    char processor[17];
    int klass;
};

struct apm_map_t {
    uint32_t map_blocks;  // pmMapBlkCnt of block 1
    uint32_t count;       // entries read
    apm_partition_t *entries;
};

bool apm_entry_valid(const uint8_t *block);
// NULL with *message set to one of the fixed texts.
apm_map_t *apm_read(const uint8_t *buffer, size_t length, const char **message);
void apm_free(apm_map_t *map);
// Copies a fixed field without its trailing spaces and zero bytes.
void apm_copy_field(char *out, const uint8_t *field, size_t field_size);
int apm_partition_class(const char *type);
const char *apm_partition_class_name(int klass);

volume_kind_t volume_detect(const uint8_t *buffer, size_t length, uint64_t extent);
volume_kind_t volume_detect_source(source_t *source, uint64_t offset, uint64_t extent);
bool volume_kind_is_hfs(int kind);
const char *volume_kind_name(int kind);
bool volume_is_bare_hfs(const uint8_t *buffer, size_t length);
bool apm_find_volume(const uint8_t *buffer, size_t length, uint64_t *start, uint64_t *count);
// header: the 512 bytes at byte 1024 of the volume.
uint64_t volume_size_blocks(const uint8_t *header);

typedef bool (*volume_read_fn)(void *context, uint64_t offset, void *buffer, size_t length);
uint64_t volume_claimed_blocks(volume_read_fn read, void *context, uint64_t image_blocks,
                               uint64_t *partition_start);
