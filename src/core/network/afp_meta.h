// Where the AFP server keeps what a Macintosh file has beyond its data fork:
// the volume's databases in the side folder ".tq-afp" of its root, and each
// file's Finder metadata and resource fork in an AppleDouble companion
// "._" + name next to it (the volume root's is "._root" in the side folder:
// next to the root would be outside the volume). Also which host names
// clients never see, and the conversion between host time and Mac dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// What a workstation makes in a shared folder takes the bits a program of
// the host's user gives what it makes, under the umask: its files 0644, its
// folders 0755. A file made from another (a copy, a companion) takes at
// most that one's.
constexpr mode_t AFP_GUEST_FILE_BITS = 0644;
constexpr mode_t AFP_GUEST_FOLDER_BITS = 0755;

struct afp_meta_t {
    uint8_t dates_valid;
    uint32_t dates[4];  // creation, modification, backup, access; Mac epoch
    uint8_t finder_valid;
    uint8_t finder_info[32];
    uint8_t attrs_valid;
    uint16_t attrs;
    uint8_t comment_valid;
    uint8_t comment_len;  // 0..199
    char comment[200];
};

constexpr uint32_t AFP_DATE_UNKNOWN = 0x80000000u;

// Host seconds to the Mac epoch, clamped to 0..$FFFFFFFF.
uint32_t afp_time_to_mac(int64_t host_seconds);
// $80000000 gives 0.
int64_t afp_time_from_mac(uint32_t mac);

bool afp_appledouble_path(const char *path, char *buf, size_t size);
bool afp_hidden_name(const char *name);
// The companion of path opened for reading, or -1. Companions are files this
// server writes, so a link or anything but a regular file in that place is
// not opened: it could lead out of the volume or never answer.
int afp_companion_open(const char *path);

// True when path has a companion with a valid header; meta holds what it had.
bool afp_finder_info_read(const char *path, afp_meta_t *meta);
// The length of the companion's resource fork, 0 without one.
uint64_t afp_appledouble_read(const char *path);
// The _at forms take path relative to the open folder dir (AT_FDCWD: as the
// plain forms); a dir of -1 has no companions and takes none.
bool afp_finder_info_read_at(int dir, const char *path, afp_meta_t *meta);
uint64_t afp_appledouble_read_at(int dir, const char *path);
// Copies the companion's resource fork to out at its position: bytes copied.
uint64_t afp_appledouble_entry(const char *path, FILE *out);
// Rewrites the companion (removed when nothing is worth keeping) from meta and
// a resource fork in memory or read from a stream: 0 or a negative errno.
int afp_metadata_write(const char *path, const afp_meta_t *meta, const void *rsrc_data,
                       FILE *rsrc_stream, uint64_t rsrc_len);
int afp_metadata_write_rsrc(const char *path, const afp_meta_t *meta, FILE *rsrc_stream,
                            uint64_t rsrc_len);
// New metadata, the resource fork kept.
int afp_metadata_update(const char *path, const afp_meta_t *meta);
int afp_metadata_update_at(int dir, const char *path, const afp_meta_t *meta);
