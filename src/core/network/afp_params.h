// AFP parameter blocks: the bitmap-selected fields that describe a file, a
// directory or a volume in the replies, packed from the host objects of a
// volume, and the routines the commands share with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct afp_volume_t;
struct afp_meta_t;

constexpr uint32_t AFP_NO_BACKUP_DATE = 0x80000000u;
constexpr uint32_t AFP_ACCESS_ALL = 0x07070707u;

// The position after the block (even), or -1 when it does not fit or the
// object cannot be named; rel NULL is the volume's root.
int afp_pack_params(bool is_dir, afp_volume_t *vol, const char *rel, const struct stat *st,
                    uint16_t bitmap, uint8_t *buf, int position, int limit);
// The same as a list entry: length byte, directory flag, parameters.
int afp_pack_entry(bool is_dir, afp_volume_t *vol, const char *rel, const struct stat *st,
                   uint16_t bitmap, uint8_t *buf, int position, int limit);
int afp_param_size(bool is_dir, int bit);
int afp_params_size(bool is_dir, uint16_t bitmap);
uint16_t afp_object_attributes(const char *host_path, const struct stat *st,
                               const afp_meta_t *meta);
// Entries of a host folder a workstation sees, at most 65535.
uint32_t afp_offspring_count(const char *host_path);
// The reply length (bitmap and fields), 0 on failure; *bitmap becomes the
// answered bitmap.
int afp_volume_params(afp_volume_t *vol, uint16_t *bitmap, uint8_t *buf, size_t capacity,
                      bool afp21);
void afp_log_hex(const char *label, const uint8_t *bytes, size_t length);
