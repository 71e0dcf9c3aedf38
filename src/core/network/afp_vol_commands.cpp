/*
 * Answers the AFP commands that open, describe and change volumes, directories and file
 * parameters, and that list a directory. A handler checks the length of the request block, reads
 * big-endian fields at fixed offsets, finds the volume or resolves the path, and then acts on the
 * host or packs a reply. Opening a volume adds the session to that volume's set and closing it
 * takes the session out, along with its cached listings. Directory IDs come from the volume's
 * catalog, while attributes, dates and Finder info go to a metadata record beside the host file.
 * Listing keeps state between requests: the first page builds a listing that later pages read on
 * from.
 */
#include "core/network/afp_vol_commands.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_listing.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_neighbours.h"
#include "core/network/afp_params.h"
#include "core/network/afp_request.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"
#include "core/storage/macroman.h"

namespace {

constexpr int kVolumeNameMax = 32;
constexpr uint16_t kVolumeIdBit = 0x0020;
constexpr uint16_t kBackupDateBit = 0x0010;
// Attributes, the three dates, Finder info and ProDOS information.
constexpr uint16_t kSettableBits = 0x203D;
// Bit 15 is left out because in a request it says whether to set or clear the others, and is no
// attribute itself.
constexpr uint16_t kStoredAttributes = 0x01E7;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// The block length with its command byte, as the request offsets count.
int32_t block_length(const afp_request_t *r)
{
    // The body starts after the command byte, so a minimum of 5 here means that body[0] to body[3]
    // can be read.
    return r->body_length + 1;
}

// The object a request's path names: its volume, relative path and status.
int32_t resolve_and_stat(const afp_request_t *r, int position, afp_volume_t **vol,
                         char (&rel)[AFP_REL_PATH_MAX], struct stat *st)
{
    int32_t rc = afp_resolve_request_path(r, position, vol, rel, sizeof rel, nullptr);
    if (rc != AFP_OK)
        return rc;
    return afp_stat_path(*vol, rel, st) ? AFP_OK : AFP_ERR_OBJECT_NOT_FOUND;
}

// An object without recorded dates was created and last changed when the
// host last changed it, and never backed up.
void default_dates(afp_meta_t *meta, const struct stat &st)
{
    if (meta->dates_valid)
        return;
    // All four dates are filled together because one flag vouches for them all.
    meta->dates[0] = meta->dates[1] = meta->dates[3] = afp_mac_date(int64_t(st.st_mtime));
    meta->dates[2] = AFP_NO_BACKUP_DATE;
    meta->dates_valid = 1;
}

// The same for a path that must name a directory.
int32_t resolve_dir(const afp_request_t *r, int position, afp_volume_t **vol,
                    char (&rel)[AFP_REL_PATH_MAX], struct stat *st)
{
    int32_t rc = resolve_and_stat(r, position, vol, rel, st);
    // The type is looked at only after success, as st is not filled otherwise.
    return rc == AFP_OK && !S_ISDIR(st->st_mode) ? AFP_ERR_OBJECT_TYPE : rc;
}

}  // namespace

int32_t afp_cmd_open_vol(afp_request_t *r)
{
    if (block_length(r) < 5)
        return AFP_ERR_PARAM;
    afp_log_hex("AFP FPOpenVol req", r->body, size_t(r->body_length));
    uint16_t bitmap = afp_get_u16(r->body + 1);
    int n = r->body[3];
    // The name starts at body[4]: a length of 5 needs a body of at least 9 bytes. The limit of 32
    // also fits the buffer below, which has four UTF-8 bytes for each character and a NUL, 129 in
    // all.
    if (n > kVolumeNameMax || 4 + n > r->body_length)
        return AFP_ERR_PARAM;
    char name[kVolumeNameMax * 4 + 1];
    if (!macroman_name_to_utf8(r->body + 4, size_t(n), name, sizeof name))
        return AFP_ERR_OBJECT_NOT_FOUND;
    afp_volume_t *vol = afp_volume_by_name(name);
    if (!vol)
        return AFP_ERR_OBJECT_NOT_FOUND;
    // The volume ID is returned even when the client did not ask for it, since the later commands
    // name the volume by it.
    bitmap |= kVolumeIdBit;
    int length = afp_volume_params(vol, &bitmap, r->reply, size_t(r->reply_capacity),
                                   afp_session_is_v21(r->session));
    if (length <= 0)
        return AFP_ERR_PARAM;
    // Joined only once the reply is packed, so a failed open leaves no membership behind.
    afp_refset_add(&vol->open_sessions, *r->session);
    r->reply_length = length;
    log_printf(afp_cat(), 2,
               "AFP FPOpenVol: '%s' volId=0x%04X bitmap=0x%04X reply=%d (session 0x%04X)",
               vol->name, vol->vol_id, bitmap, length, *r->session);
    afp_log_hex("AFP FPOpenVol resp", r->reply, size_t(length));
    return AFP_OK;
}

int32_t afp_cmd_close_vol(afp_request_t *r)
{
    if (block_length(r) < 4)
        return AFP_ERR_PARAM;
    uint16_t id = afp_get_u16(r->body + 1);
    afp_volume_t *vol = afp_volume_by_id(r->session, id);
    if (!vol)
        return AFP_ERR_PARAM;
    // Undoes what the session gathered on this volume: the membership from afp_cmd_open_vol and
    // the listings from afp_cmd_enumerate.
    afp_refset_remove(&vol->open_sessions, *r->session);
    afp_listing_cache_drop(*r->session, id);
    log_printf(afp_cat(), 10, "AFP FPCloseVol: volId=0x%04X", id);
    return AFP_OK;
}

int32_t afp_cmd_get_vol_parms(afp_request_t *r)
{
    if (block_length(r) < 6)
        return AFP_ERR_PARAM;
    uint16_t id = afp_get_u16(r->body + 1);
    uint16_t bitmap = afp_get_u16(r->body + 3);
    afp_volume_t *vol = afp_volume_by_id(r->session, id);
    if (!vol)
        return AFP_ERR_PARAM;
    // Unlike afp_cmd_open_vol, this packs just the bits asked for and leaves the volume's sessions
    // alone.
    int length = afp_volume_params(vol, &bitmap, r->reply, size_t(r->reply_capacity),
                                   afp_session_is_v21(r->session));
    if (length <= 0)
        return AFP_ERR_PARAM;
    r->reply_length = length;
    log_printf(afp_cat(), 10, "AFP FPGetVolParms: vol=0x%04X bitmap=0x%04X reply=%d", id, bitmap,
               length);
    return AFP_OK;
}

int32_t afp_cmd_get_file_dir_parms(afp_request_t *r)
{
    if (block_length(r) < 12)
        return AFP_ERR_PARAM;
    afp_log_hex("AFP FPGetFileDirParms req", r->body, size_t(r->body_length));
    uint16_t file_bitmap = afp_get_u16(r->body + 7);
    uint16_t dir_bitmap = afp_get_u16(r->body + 9);
    // One empty bitmap is accepted, because which of the two applies is known only when the path
    // has been resolved.
    if (!file_bitmap && !dir_bitmap)
        return AFP_ERR_BITMAP;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    if (int32_t rc = resolve_and_stat(r, 11, &vol, rel, &st); rc != AFP_OK)
        return rc;
    bool is_dir = S_ISDIR(st.st_mode);
    // The reply repeats both bitmaps, then has 0x80 or 0 for directory or file and a zero byte.
    // The parameters therefore start at offset 6, packed by the one bitmap that fits the object.
    afp_put_u16(r->reply, file_bitmap);
    afp_put_u16(r->reply + 2, dir_bitmap);
    r->reply[4] = is_dir ? 0x80 : 0;
    r->reply[5] = 0;
    int end = afp_pack_params(is_dir, vol, rel, &st, is_dir ? dir_bitmap : file_bitmap, r->reply, 6,
                              r->reply_capacity);
    if (end < 0)
        return AFP_ERR_PARAM;
    r->reply_length = end;
    afp_log_hex("AFP FPGetFileDirParms resp", r->reply, size_t(end));
    log_printf(afp_cat(), 2, "AFP FPGetFileDirParms: vol=0x%04X type=%s path='%s' reply=%d",
               vol->vol_id, is_dir ? "dir" : "file", *rel ? rel : "<root>", end);
    return AFP_OK;
}

int32_t afp_cmd_open_dir(afp_request_t *r)
{
    if (block_length(r) < 10)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    if (int32_t rc = resolve_dir(r, 7, &vol, rel, &st); rc != AFP_OK)
        return rc;
    // The ID comes from the volume's entry for the path; a directory that exists on the host but
    // yields no entry has no ID to return.
    const afp_cnid_entry_t *entry = afp_entry_of_path(vol, rel);
    if (!entry)
        return AFP_ERR_MISC;
    afp_put_u32(r->reply, entry->cnid);
    r->reply_length = 4;
    log_printf(afp_cat(), 10, "AFP FPOpenDir: vol=0x%04X parent=0x%08X path='%s' → cnid=0x%08X",
               vol->vol_id, afp_get_u32(r->body + 3), *rel ? rel : "<root>", entry->cnid);
    return AFP_OK;
}

int32_t afp_cmd_close_dir(afp_request_t *r)
{
    if (block_length(r) < 8)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_by_id(r->session, afp_get_u16(r->body + 1));
    uint32_t dir_id = afp_get_u32(r->body + 3);
    if (!vol)
        return AFP_ERR_PARAM;
    // afp_cmd_open_dir records nothing as open, so there is nothing to release and only the ID is
    // checked. 0 and the root pass without a catalog lookup, the rest must be known to the
    // catalog.
    if (dir_id == 0 || dir_id == AFP_CNID_ROOT ||
        (vol->catalog && afp_catalog_by_cnid(vol->catalog, dir_id)))
        return AFP_OK;
    return AFP_ERR_PARAM;
}

int32_t afp_cmd_set_vol_parms(afp_request_t *r)
{
    if (block_length(r) < 6)
        return AFP_ERR_PARAM;
    uint16_t id = afp_get_u16(r->body + 1);
    uint16_t bitmap = afp_get_u16(r->body + 3);
    // Checked before the date's four bytes are required: a block of 6 to 9 bytes with an
    // unsupported bit gets the bitmap error, not the parameter error.
    if (bitmap & ~kBackupDateBit)
        return AFP_ERR_BITMAP;
    if (block_length(r) < 10)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_by_id(r->session, id);
    if (!vol)
        return AFP_ERR_PARAM;
    // The date has to be in the volume before the next call, which is given no date of its own.
    vol->backup_date = afp_get_u32(r->body + 5);
    afp_volume_set_backup_date(vol);
    log_printf(afp_cat(), 10, "AFP FPSetVolParms: vol=0x%04X backupDate=%u", id,
               unsigned(vol->backup_date));
    return AFP_OK;
}

int32_t afp_cmd_flush(afp_request_t *r)
{
    if (block_length(r) < 4)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_by_id(r->session, afp_get_u16(r->body + 1));
    if (!vol)
        return AFP_ERR_PARAM;
    afp_forks_flush_volume(vol->vol_id);
    return AFP_OK;
}

int32_t afp_cmd_create_dir(afp_request_t *r)
{
    if (block_length(r) < 9)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    if (int32_t rc = afp_resolve_new_path(r, 7, &vol, rel, host); rc != AFP_OK)
        return rc;
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // object.
    if (lstat(host, &st) == 0)
        return AFP_ERR_OBJECT_EXISTS;
    if (mkdir(host, AFP_GUEST_FOLDER_BITS) != 0)
        return errno == ENOSPC ? AFP_ERR_DISK_FULL : AFP_ERR_ACCESS_DENIED;
    uint32_t parent = afp_parent_id(vol, rel);
    // The catalog entry is made only after the host folder exists, so a failed mkdir leaves no ID
    // for a folder that is not there.
    const afp_cnid_entry_t *entry =
        vol->catalog ? afp_catalog_add(vol->catalog, parent, afp_path_basename(rel), true)
                     : nullptr;
    if (!entry)
        return AFP_ERR_MISC;
    uint32_t cnid = entry->cnid;
    afp_volume_touch(vol);
    afp_put_u32(r->reply, cnid);
    r->reply_length = 4;
    log_printf(afp_cat(), 10, "AFP FPCreateDir: '%s' → cnid=0x%08X", rel, cnid);
    return AFP_OK;
}

// Changes the parameters of a file or directory. They follow the path in the block, in rising bit
// order; the loop gathers them in one metadata record, which is written once at the end, and only
// then is the host's modification time changed.
int32_t afp_set_params(afp_request_t *r)
{
    if (block_length(r) < 10)
        return AFP_ERR_PARAM;
    uint16_t bitmap = afp_get_u16(r->body + 7);
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    // Receives the position just after the path, where the parameters or a pad byte come next.
    int at = 0;
    if (int32_t rc = afp_resolve_request_path(r, 9, &vol, rel, sizeof rel, &at); rc != AFP_OK)
        return rc;
    struct stat st;
    if (!afp_stat_path(vol, rel, &st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    char meta_host[AFP_HOST_PATH_MAX];
    int meta_dir = -1;
    if (!afp_host_path(vol, rel, host, sizeof host) ||
        !afp_meta_path(vol, rel, meta_host, sizeof meta_host, &meta_dir))
        return AFP_ERR_PARAM;
    if (!bitmap || (bitmap & ~kSettableBits))
        return AFP_ERR_BITMAP;
    int32_t need = afp_params_size(false, bitmap);
    int32_t left = r->body_length - at;
    // Exactly one byte too many means a pad byte before the parameters: bitmap 0x0020 needs the 32
    // bytes of Finder info, so with 33 left the first is skipped. A larger surplus is taken as
    // trailing bytes and not read.
    if (left == need + 1)
        at++;
    else if (left < need)
        return AFP_ERR_PARAM;

    afp_meta_t meta;
    // Starts from the recorded state, because the attribute bits below are changed relative to it.
    afp_finder_info_read_at(meta_dir, meta_host, &meta);
    bool stored = false, new_mtime = false;
    uint32_t mtime = 0;
    for (int bit = 0; bit < 16; bit++) {
        if (!(bitmap & (1u << bit)))
            continue;
        int32_t size = afp_param_size(false, bit);
        if (at + size > r->body_length)
            return AFP_ERR_PARAM;
        const uint8_t *p = r->body + at;
        at += size;
        switch (bit) {
        case 0: {
            uint16_t word = afp_get_u16(p);
            uint16_t recorded = meta.attrs_valid ? meta.attrs : 0;
            uint16_t bits = word & kStoredAttributes;
            // Only the bits named in the word change. With 0x0001 recorded, 0x8020 sets a bit and
            // gives 0x0021; 0x0001 after that clears one and gives 0x0020.
            meta.attrs = word & 0x8000 ? uint16_t(recorded | bits) : uint16_t(recorded & ~bits);
            meta.attrs_valid = 1;
            stored = true;
            break;
        }
        case 2:
        case 3:
        case 4:
            // Defaults come first: called after the assignment on a record without dates, they
            // would overwrite the client's value.
            default_dates(&meta, st);
            // Bits 2, 3 and 4 are the creation, modification and backup dates in dates[0],
            // dates[1] and dates[2].
            meta.dates[bit - 2] = afp_get_u32(p);
            if (bit == 3) {
                new_mtime = true;
                mtime = meta.dates[1];
            }
            stored = true;
            break;
        case 5:
            std::memcpy(meta.finder_info, p, 32);
            meta.finder_valid = 1;
            stored = true;
            break;
        default:  // ProDOS information is not kept
            break;
        }
    }
    if (stored) {
        // Covers a request with only attributes or Finder info, whose record may have no dates
        // yet; it does nothing when a date case has already run. st was read before utimes below,
        // so the default is the old host time.
        default_dates(&meta, st);
        // A failure here returns before the host file's time has been touched.
        if (afp_metadata_update_at(meta_dir, meta_host, &meta) != 0) {
            log_printf(afp_cat(), 1, "AFP SetParms: cannot write metadata for '%s'", rel);
            return AFP_ERR_ACCESS_DENIED;
        }
    }
    if (new_mtime) {
        struct timeval times[2] = {};
        times[0].tv_sec = times[1].tv_sec = time_t(afp_time_from_mac(mtime));
        // Sets access and modification time alike. A failure is only logged, since the date is
        // already in the metadata record.
        if (utimes(host, times) != 0)
            log_printf(afp_cat(), 2, "AFP SetParms: utimes('%s') failed (%s)", host,
                       std::strerror(errno));
    }
    log_printf(afp_cat(), 2, "AFP SetParms: vol=0x%04X bitmap=0x%04X path='%s'", vol->vol_id,
               bitmap, *rel ? rel : "<root>");
    return AFP_OK;
}

int32_t afp_cmd_enumerate(afp_request_t *r)
{
    if (!afp_listing_cache_current())
        return AFP_ERR_MISC;
    if (block_length(r) < 19)
        return AFP_ERR_PARAM;
    afp_log_hex("AFP FPEnumerate req", r->body, size_t(r->body_length));
    const uint8_t *b = r->body;
    uint16_t file_bitmap = afp_get_u16(b + 7), dir_bitmap = afp_get_u16(b + 9);
    uint16_t requested = afp_get_u16(b + 11), start = afp_get_u16(b + 13);
    uint16_t max_reply = afp_get_u16(b + 15);
    if (!file_bitmap && !dir_bitmap)
        return AFP_ERR_BITMAP;
    afp_volume_t *vol = nullptr;
    char dir[AFP_REL_PATH_MAX];
    struct stat st;
    if (int32_t rc = resolve_dir(r, 17, &vol, dir, &st); rc != AFP_OK)
        return rc;
    if (!afp_remote_ensure_dir(vol, dir))
        return AFP_ERR_MISC;
    const afp_cnid_entry_t *entry = afp_entry_of_path(vol, dir);
    uint32_t cnid = entry ? entry->cnid : AFP_CNID_ROOT;
    uint16_t session = *r->session;
    // A start of 0 or 1 begins a new pass and builds a fresh listing. Later pages reuse the cached
    // one, so their start index counts through the same order of entries; if it is no longer
    // cached, it is built again.
    afp_listing_t *listing = start <= 1 ? nullptr : afp_listing_cache_find(session, vol, cnid);
    if (!listing)
        listing = afp_listing_build(session, vol, cnid, dir);
    if (!listing)
        return AFP_ERR_MISC;
    uint64_t first = start ? start : 1;
    // The count covers files and directories together. When only one kind is wanted, a start
    // beyond the last of that kind passes here and is caught by the empty result after the loop.
    if (!listing->count || first > listing->count)
        return AFP_ERR_OBJECT_NOT_FOUND;
    // The smaller of the client's maximum and the buffer applies, and a maximum of 0 means the
    // whole buffer. Less than 6 could not hold the reply's header.
    int32_t limit = max_reply && max_reply < r->reply_capacity ? max_reply : r->reply_capacity;
    if (limit < 6)
        return AFP_ERR_PARAM;

    // 0 asks for as many as fit; the ceiling keeps the total within the reply's 16-bit count.
    uint32_t wanted = requested ? requested : 65535;
    bool both = file_bitmap && dir_bitmap;
    bool want_dirs = dir_bitmap != 0;
    afp_put_u16(r->reply, file_bitmap);
    afp_put_u16(r->reply + 2, dir_bitmap);
    // Entries start after the two bitmaps and the count, which is filled in after the loop.
    int at = 6;
    uint32_t returned = 0;
    uint64_t seen = 0;  // entries of the kind the start index counts
    // With both kinds wanted, the start index is a direct position in the listing. With one kind,
    // the scan runs from the beginning and counts only matches: for directory A, file B and
    // directory C, a start of 2 gives B when both are wanted, but C when only directories are.
    for (uint64_t i = both ? first - 1 : 0; i < listing->count && returned < wanted; i++) {
        const afp_listing_entry_t &e = listing->entries[i];
        if (!both) {
            if (bool(e.is_dir) != want_dirs)
                continue;
            if (++seen < first)
                continue;
        }
        char rel[AFP_REL_PATH_MAX];
        if (!afp_path_append(dir, e.name, rel, sizeof rel))
            break;
        int end = afp_pack_entry(e.is_dir, vol, rel, &e.st, e.is_dir ? dir_bitmap : file_bitmap,
                                 r->reply, at, limit);
        if (end < 0)
            break;
        // The end moves only after an entry was packed whole, so one that fails adds nothing to
        // the reply's length and the entries before it are still sent.
        at = end;
        returned++;
    }
    afp_put_u16(r->reply + 4, uint16_t(returned));
    if (!returned)
        return AFP_ERR_OBJECT_NOT_FOUND;
    r->reply_length = at;
    log_printf(afp_cat(), 10,
               "AFP FPEnumerate: vol=0x%04X dir='%s' start=%u req=%u returned=%u total=%zu",
               vol->vol_id, dir, unsigned(start), unsigned(requested), unsigned(returned),
               size_t(listing->count));
    afp_log_hex("AFP FPEnumerate resp", r->reply, size_t(at));
    return AFP_OK;
}
