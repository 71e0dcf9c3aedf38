/*
 * Builds the parameter blocks that describe files, directories and volumes in AFP replies. A
 * bitmap selects the fields; they are laid out in ascending bit order at fixed sizes, and names
 * follow as length-prefixed strings that their fields point to by offset. Object blocks draw on
 * the host's stat, the stored metadata, the catalog and the open forks, and a directory entry
 * wraps such a block in a two-byte header. Packing an object reports failure as -1 and packing a
 * volume as 0, and either may leave the buffer partly written.
 */
#include "core/network/afp_params.h"

#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"
#include "core/storage/macroman.h"

namespace {

constexpr int kParamBits = 14;
// Indexed by bitmap bit. A size of 0 means that the bit has no field for this kind of object; bits
// 6, 7 and the volume's bit 8 hold only the two-byte offset of a name.
constexpr int kFileSizes[kParamBits] = {2, 4, 4, 4, 4, 32, 2, 2, 4, 4, 4, 0, 0, 6};
constexpr int kDirSizes[kParamBits] = {2, 4, 4, 4, 4, 32, 2, 2, 4, 2, 4, 4, 4, 6};
constexpr int kVolumeSizes[9] = {2, 2, 4, 4, 4, 2, 4, 4, 2};
constexpr uint16_t kStoredAttributes = 0x01E7;
constexpr uint16_t kWriteInhibit = 0x0020;
// The largest count that fits the two-byte field of a directory.
constexpr uint32_t kOffspringMax = 65535;
constexpr uint64_t kFallbackTotal = 0x40000000;
constexpr uint64_t kFallbackFree = 0x20000000;
constexpr size_t kNameMax = 31;
constexpr size_t kHexMax = 64;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Saturates instead of wrapping: a 5 GiB fork is reported as 0xFFFFFFFF, not as 1 GiB.
uint32_t cap32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

// The last component of a relative path.
const char *last_component(const char *rel)
{
    const char *slash = std::strrchr(rel, '/');
    return slash ? slash + 1 : rel;
}

}  // namespace

int afp_param_size(bool is_dir, int bit)
{
    if (bit < 0 || bit >= kParamBits)
        return 0;
    return is_dir ? kDirSizes[bit] : kFileSizes[bit];
}

// Counts the fixed part only, without name strings or the pad byte. For a file, 0x0140 gives 2 + 4
// = 6; bits 14 and 15 add nothing.
int afp_params_size(bool is_dir, uint16_t bitmap)
{
    int size = 0;
    for (int bit = 0; bit < 16; bit++)
        if (bitmap & (1u << bit))
            size += afp_param_size(is_dir, bit);
    return size;
}

// Stored bits are masked, then live state is added: stored 0x0001 on a file without owner write
// permission gives 0x0021. The bits of open forks come last and pass no mask.
uint16_t afp_object_attributes(const char *host_path, const struct stat *st, const afp_meta_t *meta)
{
    uint16_t attributes = meta && meta->attrs_valid ? meta->attrs & kStoredAttributes : 0;
    if (st && !(st->st_mode & S_IWUSR))
        attributes |= kWriteInhibit;
    if (host_path)
        attributes |= afp_open_fork_attributes(host_path);
    return attributes;
}

// Counts what a workstation could see: hidden names and names without a Mac Roman form are left
// out. Reading stops at the maximum, and a folder that cannot be opened counts as 0.
uint32_t afp_offspring_count(const char *host_path)
{
    DIR *d = host_path ? opendir(host_path) : nullptr;
    if (!d)
        return 0;
    uint32_t count = 0;
    while (count < kOffspringMax) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..") ||
            afp_hidden_name(e->d_name))
            continue;
        uint8_t mac[256];
        // The converted name is thrown away; only whether the conversion succeeds matters.
        if (utf8_to_macroman_name(e->d_name, mac, sizeof mac) < 0)
            continue;
        count++;
    }
    closedir(d);
    return count;
}

// Works in two passes: the first reserves and zeroes the fixed fields, the second fills them, and
// the names go after them. limit is the index just past the usable buffer. For a file at position
// 2 with bitmap 0x0140 and the name "Read Me", the fields take 2..7, the name offset is 6, the
// string takes 8..15 and 16 is returned.
int afp_pack_params(bool is_dir, afp_volume_t *vol, const char *rel, const struct stat *st,
                    uint16_t bitmap, uint8_t *buf, int position, int limit)
{
    if (!buf || position < 0)
        return -1;
    int field[kParamBits];
    int at = position;
    for (int bit = 0; bit < kParamBits; bit++) {
        // -1 marks a field that was not asked for or does not exist for this kind, so the checks
        // below need not repeat the size rule.
        field[bit] = -1;
        int size = afp_param_size(is_dir, bit);
        if (!(bitmap & (1u << bit)) || size == 0)
            continue;
        if (at + size > limit)
            return -1;
        // Zeroing matters because some fields, such as bit 13 and a directory's bits 10 and 11,
        // are never filled later.
        std::memset(buf + at, 0, size_t(size));
        field[bit] = at;
        at += size;
    }
    if (!vol || !st)
        return -1;
    const char *relative = rel ? rel : "";
    char host[AFP_HOST_PATH_MAX], meta_host[AFP_HOST_PATH_MAX];
    if (!afp_path_join(vol->path, relative, host, sizeof host))
        return -1;
    afp_meta_t meta{};
    int meta_dir = -1;
    if (!afp_meta_path(vol, relative, meta_host, sizeof meta_host, &meta_dir) ||
        !afp_finder_info_read_at(meta_dir, meta_host, &meta))
        meta = afp_meta_t{};
    bool root = !*relative;
    const afp_cnid_entry_t *entry = afp_entry_of_path(vol, relative);
    uint32_t cnid = entry ? entry->cnid : AFP_CNID_ROOT;

    if (field[0] >= 0)
        afp_put_u16(buf + field[0], afp_object_attributes(host, st, &meta));
    if (field[1] >= 0)
        afp_put_u32(buf + field[1], root ? AFP_CNID_ROOT_PARENT : afp_parent_id(vol, relative));
    // Without stored dates the modification time stands in for this date.
    if (field[2] >= 0)
        afp_put_u32(buf + field[2], meta.dates_valid ? meta.dates[0] : afp_mac_date(st->st_mtime));
    if (field[3] >= 0)
        afp_put_u32(buf + field[3], afp_mac_date(st->st_mtime));
    if (field[4] >= 0)
        afp_put_u32(buf + field[4], meta.dates_valid ? meta.dates[2] : AFP_NO_BACKUP_DATE);
    if (field[5] >= 0 && meta.finder_valid)
        std::memcpy(buf + field[5], meta.finder_info, sizeof meta.finder_info);
    if (field[8] >= 0)
        afp_put_u32(buf + field[8], cnid);
    if (field[9] >= 0) {
        if (is_dir) {
            uint32_t n = afp_remote_unlisted(vol, relative) ? 1 : afp_offspring_count(host);
            afp_put_u16(buf + field[9], uint16_t(n));
        } else {
            // The length an open fork reports takes precedence over the one from stat.
            uint64_t length = 0;
            if (!afp_open_fork_length(host, 0, &length))
                length = uint64_t(st->st_size);
            afp_put_u32(buf + field[9], cap32(length));
        }
    }
    if (field[10] >= 0 && !is_dir) {
        uint64_t length = 0;
        if (!afp_open_fork_length(host, 1, &length))
            length = afp_appledouble_read(host);
        afp_put_u32(buf + field[10], cap32(length));
    }
    // Only directories get here, since the size table gives files no bit 12.
    if (field[12] >= 0)
        afp_put_u32(buf + field[12], AFP_ACCESS_ALL);

    uint8_t name[kNameMax];
    int n =
        afp_name_from_host(root ? vol->name : last_component(relative), cnid, name, sizeof name);
    if (n < 0)
        return -1;
    // Both name fields get the same text, each with its own copy. Offsets count from position, not
    // from the start of buf.
    for (int bit : {6, 7}) {
        if (field[bit] < 0)
            continue;
        if (at + 1 + n > limit)
            return -1;
        afp_put_u16(buf + field[bit], uint16_t(at - position));
        buf[at] = uint8_t(n);
        std::memcpy(buf + at + 1, name, size_t(n));
        at += 1 + n;
    }
    // Pads to an even index in buf, not an even length from position.
    if (at & 1) {
        if (at >= limit)
            return -1;
        buf[at++] = 0;
    }
    return at;
}

int afp_pack_entry(bool is_dir, afp_volume_t *vol, const char *rel, const struct stat *st,
                   uint16_t bitmap, uint8_t *buf, int position, int limit)
{
    if (!buf || position < 0 || position + 2 > limit)
        return -1;
    buf[position + 1] = is_dir ? 0x80 : 0;
    int end = afp_pack_params(is_dir, vol, rel, st, bitmap, buf, position + 2, limit);
    // The length byte covers the two header bytes, the parameters and any pad, so an entry is
    // limited to 255 bytes: from position 10 to end 48 it holds 38.
    if (end < 0 || end - position > 255)
        return -1;
    buf[position] = uint8_t(end - position);
    return end;
}

// Writes the bitmap answered, then the fields and the name. *bitmap is updated to match, as the
// name may have been dropped; a null bitmap selects no fields.
int afp_volume_params(afp_volume_t *vol, uint16_t *bitmap, uint8_t *buf, size_t capacity,
                      bool afp21)
{
    if (!vol || !buf || capacity < 2)
        return 0;
    uint16_t answered = bitmap ? *bitmap : 0;
    size_t fixed = 0;
    for (int bit = 0; bit < 9; bit++)
        if (answered & (1u << bit))
            fixed += size_t(kVolumeSizes[bit]);
    uint8_t name[255];
    int n = afp_to_macroman(vol->name, name, sizeof name);
    if (n < 0)
        n = 0;
    // When the name does not fit, its bit and two-byte offset go and the rest is still answered.
    if (capacity < 2 + fixed + ((answered & 0x100) ? size_t(n) + 1 : 0)) {
        if (answered & 0x100) {
            answered &= uint16_t(~0x100u);
            fixed -= 2;
        }
        if (capacity < 2 + fixed)
            return 0;
    }
    afp_put_u16(buf, answered);

    struct stat st;
    bool have_stat = stat(vol->path, &st) == 0;
    struct statvfs fs;
    uint64_t total = 0, free_bytes = 0;
    if (statvfs(vol->path, &fs) == 0 && fs.f_blocks > 0) {
        // f_blocks counts in f_frsize units; f_bsize serves only where that is 0.
        uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
        total = uint64_t(fs.f_blocks) * unit;
        free_bytes = uint64_t(fs.f_bavail) * unit;
    } else {
        log_printf(afp_cat(), 2,
                   "AFP: statvfs('%s') unavailable — reporting the fallback volume size",
                   vol->path);
        total = kFallbackTotal;
        free_bytes = kFallbackFree;
    }
    // Keeps sizes below 2 GiB, or below 1 GiB without afp21. A disk of 8 GiB with 3 GiB free then
    // shows 0x3FFFC000 for both.
    uint64_t cap = afp21 ? 0x7FFFFC00u : 0x3FFFC000u;
    if (total > cap)
        total = cap;
    if (free_bytes > total)
        free_bytes = total;

    size_t at = 2;
    for (int bit = 0; bit < 9; bit++) {
        if (!(answered & (1u << bit)))
            continue;
        uint32_t value = 0;
        switch (bit) {
        case 0:
            value = afp21 && vol->catalog ? 0x000C : 0;
            // The read-only bit also covers a host folder this process may not write to.
            if (vol->read_only || access(vol->path, W_OK) != 0)
                value |= 0x0001;
            break;
        case 1:
            value = 2;
            break;
        case 2:
            value = have_stat ? afp_mac_date(st.st_ctime) : 0;
            break;
        case 3:
            value = have_stat ? afp_mac_date(st.st_mtime) : 0;
            break;
        case 4:
            value = vol->backup_date ? vol->backup_date : AFP_NO_BACKUP_DATE;
            break;
        case 5:
            value = vol->vol_id;
            break;
        case 6:
            value = uint32_t(free_bytes);
            break;
        case 7:
            value = uint32_t(total);
            break;
        case 8:
            // The name starts right after the fixed fields, and its offset excludes the leading
            // bitmap: 0x0120 gives fixed = 4 and puts the string at buf[6].
            value = uint32_t(fixed);
            break;
        }
        if (kVolumeSizes[bit] == 2)
            afp_put_u16(buf + at, uint16_t(value));
        else
            afp_put_u32(buf + at, value);
        at += size_t(kVolumeSizes[bit]);
    }
    if (answered & 0x100) {
        buf[at] = uint8_t(n);
        std::memcpy(buf + at + 1, name, size_t(n));
        at += 1 + size_t(n);
    }
    if (bitmap)
        *bitmap = answered;
    return int(at);
}

// Dumps at most the first 64 bytes, so large requests do not flood the log.
void afp_log_hex(const char *label, const uint8_t *bytes, size_t length)
{
    log_hexdump(afp_cat(), 2, label ? label : "AFP hex", bytes, length < kHexMax ? length : kHexMax,
                0);
}
