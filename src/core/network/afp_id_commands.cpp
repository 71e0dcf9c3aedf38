/*
 * Carries out the commands that mark, unmark and look up file IDs, and the one that swaps the
 * contents of two files. Each handler checks the block's length before it reads a field, finds the
 * volume and the object, and returns an AFP result, with any reply written straight into the
 * request. The exchange keeps a strict order: creation dates are read, the data and then the
 * AppleDouble companions are swapped, the dates are put back, and open forks and the catalog
 * follow. When the companions cannot be swapped, the data swap is undone.
 */
#include "core/network/afp_id_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_params.h"
#include "core/network/afp_request.h"
#include "core/network/afp_session.h"
#include "core/network/afp_side.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"
#include "core/storage/hostfs.h"

namespace {

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Counts the command byte that body leaves out. The minimum lengths below are therefore those of
// the whole block, while offsets into body are one lower: the volume id at block offset 2 is read
// at body + 1.
int32_t block_length(const afp_request_t *r)
{
    return r->body_length + 1;
}

// The creation date a file shows: its recorded one, else its host time.
uint32_t creation_date(const char *host, const struct stat &st)
{
    afp_meta_t meta;
    // A record without valid dates does not count, so a file that has only Finder info still shows
    // its host modification time.
    return afp_finder_info_read(host, &meta) && meta.dates_valid ? meta.dates[0]
                                                                 : afp_mac_date(st.st_mtime);
}

// Gives the contents now at host the creation date its name had.
void keep_creation_date(const char *host, uint32_t created)
{
    afp_meta_t meta;
    afp_finder_info_read(host, &meta);
    // dates_valid vouches for all four dates at once, so a record without dates gets the other
    // three filled in too. If the file's time cannot be read, the creation date stands in for it.
    if (!meta.dates_valid) {
        struct stat st;
        uint32_t mtime = stat(host, &st) == 0 ? afp_mac_date(st.st_mtime) : created;
        meta.dates[1] = meta.dates[3] = mtime;
        meta.dates[2] = AFP_NO_BACKUP_DATE;
    }
    meta.dates[0] = created;
    meta.dates_valid = 1;
    if (afp_metadata_update(host, &meta) != 0)
        log_printf(afp_cat(), 1, "AFP FPExchangeFiles: cannot keep the creation date of '%s'",
                   host);
}

// One side of an exchange.
struct side_t {
    char rel[AFP_REL_PATH_MAX];
    char host[AFP_HOST_PATH_MAX];
    // Taken before the swap, so afterwards it describes what the other name holds.
    struct stat st;
};

// Moves from to the free name to.
bool move_to_free_name(const char *from, const char *to)
{
    // Fails when the target name is taken, so an object that turned up there in the meantime is
    // not overwritten.
    return hostfs_rename_noreplace_at(AT_FDCWD, from, AT_FDCWD, to) == 0;
}

// The companions follow their contents; when only one exists, it moves to
// the other's free name.
bool exchange_companions(const afp_volume_t *vol, const char *a_host, const char *b_host)
{
    char a[AFP_HOST_PATH_MAX], b[AFP_HOST_PATH_MAX];
    if (!afp_appledouble_path(a_host, a, sizeof a) || !afp_appledouble_path(b_host, b, sizeof b))
        return false;
    struct stat st;
    // lstat looks at the name itself, so a dangling link there still counts as a companion.
    bool has_a = lstat(a, &st) == 0, has_b = lstat(b, &st) == 0;
    if (has_a && has_b)
        return afp_exchange_host_names(vol, a, b);
    if (has_a || has_b)
        return has_a ? move_to_free_name(a, b) : move_to_free_name(b, a);
    // With no companion on either side there is nothing to move, which counts as success.
    return true;
}

}  // namespace

// A name beside the files may be a user's, so the fallback's third name is
// taken in the side folder.
bool afp_exchange_host_names(const afp_volume_t *vol, const char *a, const char *b, bool atomic)
{
    if (!vol || !a || !b)
        return false;
#ifdef RENAME_EXCHANGE
    // The kernel swaps the two names in one step, so neither is missing at any moment.
    if (atomic && renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0)
        return true;
    // EINVAL and ENOSYS are taken to mean that this kind of swap is not supported, and lead on to
    // the fallback. Any other error ends the call with nothing moved.
    if (atomic && errno != EINVAL && errno != ENOSYS)
        return false;
#else
    (void)atomic;
#endif
    // The third name is in the folder the volume opened, whatever its path
    // leads to by now.
    char temp[256];
    int side = afp_side_temp(vol->side, "exchange-", temp, sizeof temp);
    if (side < 0)
        return false;
    // The empty placeholder holds the name until a's object replaces it.
    if (renameat(AT_FDCWD, a, side, temp) != 0) {
        unlinkat(side, temp, 0);
        return false;
    }
    bool back = true;
    // Three renames make the swap: a to the third name, b to a, the third name to b. If the second
    // fails, one rename undoes the first. If the third fails, b's object must leave a before a's
    // own can return there.
    if (std::rename(b, a) != 0) {
        back = renameat(side, temp, AT_FDCWD, a) == 0;
    } else if (renameat(side, temp, AT_FDCWD, b) != 0) {
        back = std::rename(a, b) == 0 && renameat(side, temp, AT_FDCWD, a) == 0;
    } else {
        return true;
    }
    // Here the undoing failed as well: a's object still sits under the third name, and the message
    // says where.
    if (!back)
        log_printf(afp_cat(), 1, "AFP FPExchangeFiles: the contents of '%s' are left at '%s/%s'", a,
                   vol->side->path, temp);
    return false;
}

int32_t afp_cmd_create_id(afp_request_t *r)
{
    // The path starts at body[7], and a block of 9 bytes is a body of 8, offsets 0 to 7.
    if (block_length(r) < 9)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    if (int32_t rc = afp_resolve_request_path(r, 7, &vol, rel, sizeof rel, nullptr); rc != AFP_OK)
        return rc;
    struct stat st;
    if (!afp_stat_path(vol, rel, &st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (S_ISDIR(st.st_mode))
        return AFP_ERR_OBJECT_TYPE;
    const afp_cnid_entry_t *entry = afp_entry_of_path(vol, rel);
    if (!entry)
        return AFP_ERR_MISC;
    uint32_t id = entry->cnid;
    // The id goes into the reply before the mark is tested, so a client told that the ID already
    // exists still receives its value.
    afp_put_u32(r->reply, id);
    r->reply_length = 4;
    if (entry->has_file_id)
        return AFP_ERR_ID_EXISTS;
    if (!afp_catalog_set_file_id(vol->catalog, id, true))
        return AFP_ERR_MISC;
    log_printf(afp_cat(), 10, "AFP FPCreateID: '%s' → id=0x%08X", rel, id);
    return AFP_OK;
}

int32_t afp_cmd_delete_id(afp_request_t *r)
{
    if (block_length(r) < 8)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_by_id(r->session, afp_get_u16(r->body + 1));
    if (!vol)
        return AFP_ERR_PARAM;
    uint32_t id = afp_get_u32(r->body + 3);
    const afp_cnid_entry_t *entry = afp_catalog_by_cnid(vol->catalog, id);
    if (!entry)
        return AFP_ERR_ID_NOT_FOUND;
    if (entry->is_dir)
        return AFP_ERR_OBJECT_TYPE;
    // A node id without the mark is not a file ID and is answered like an unknown one; deleting
    // the same ID twice gives this result the second time.
    if (!entry->has_file_id)
        return AFP_ERR_ID_NOT_FOUND;
    afp_catalog_set_file_id(vol->catalog, id, false);
    log_printf(afp_cat(), 10, "AFP FPDeleteID: id=0x%08X", id);
    return AFP_OK;
}

int32_t afp_cmd_resolve_id(afp_request_t *r)
{
    if (block_length(r) < 10)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_by_id(r->session, afp_get_u16(r->body + 1));
    if (!vol)
        return AFP_ERR_PARAM;
    uint32_t id = afp_get_u32(r->body + 3);
    uint16_t bitmap = afp_get_u16(r->body + 7);
    const afp_cnid_entry_t *entry = afp_catalog_by_cnid(vol->catalog, id);
    if (entry && entry->is_dir)
        return AFP_ERR_OBJECT_TYPE;
    if (!entry || !entry->has_file_id) {
        log_printf(afp_cat(), 10, "AFP FPResolveID: id=0x%08X has no file thread", id);
        return AFP_ERR_ID_NOT_FOUND;
    }
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    // The catalog can still hold a node whose file is gone from the host; its ID is then reported
    // as not found.
    if (!afp_node_path(vol, id, rel, sizeof rel) || !afp_stat_path(vol, rel, &st))
        return AFP_ERR_ID_NOT_FOUND;
    afp_put_u16(r->reply, bitmap);
    // The bitmap fills the first two reply bytes and the parameters follow from offset 2. The
    // result is the offset where they end, which is also the reply's length.
    int end = afp_pack_params(false, vol, rel, &st, bitmap, r->reply, 2, r->reply_capacity);
    if (end < 0)
        return AFP_ERR_PARAM;
    r->reply_length = end;
    log_printf(afp_cat(), 10, "AFP FPResolveID: id=0x%08X → '%s'", id, rel);
    return AFP_OK;
}

int32_t afp_cmd_exchange_files(afp_request_t *r)
{
    if (block_length(r) < 13)
        return AFP_ERR_PARAM;
    const uint8_t *b = r->body;
    uint16_t vol_id = afp_get_u16(b + 1);
    afp_path_arg_t source_path, dest_path;
    // The first path varies in length, so the second starts at the offset this read returns. A
    // body that ends right there has no second path.
    int at = afp_read_path(b, size_t(r->body_length), 11, &source_path);
    if (at < 0 || at >= r->body_length ||
        afp_read_path(b, size_t(r->body_length), at, &dest_path) < 0)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = nullptr;
    side_t src{}, dst{};
    if (int32_t rc = afp_resolve_path(r->session, vol_id, afp_get_u32(b + 3), &source_path, &vol,
                                      src.rel, sizeof src.rel);
        rc != AFP_OK)
        return rc;
    if (int32_t rc = afp_resolve_path(r->session, vol_id, afp_get_u32(b + 7), &dest_path, &vol,
                                      dst.rel, sizeof dst.rel);
        rc != AFP_OK)
        return rc;
    if (std::strcmp(src.rel, dst.rel) == 0)
        return AFP_ERR_SAME_OBJECT;
    // An empty path is the volume's root, a folder, which cannot be exchanged.
    if (!*src.rel || !*dst.rel)
        return AFP_ERR_OBJECT_TYPE;
    if (!afp_host_path(vol, src.rel, src.host, sizeof src.host) ||
        !afp_host_path(vol, dst.rel, dst.host, sizeof dst.host))
        return AFP_ERR_PARAM;
    if (!afp_stat_path(vol, src.rel, &src.st) || !afp_stat_path(vol, dst.rel, &dst.st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (S_ISDIR(src.st.st_mode) || S_ISDIR(dst.st.st_mode))
        return AFP_ERR_OBJECT_TYPE;
    // Both dates are read before anything moves, because after the swap each name would give the
    // other file's date.
    uint32_t src_created = creation_date(src.host, src.st);
    uint32_t dst_created = creation_date(dst.host, dst.st);

    if (!afp_exchange_host_names(vol, src.host, dst.host))
        return AFP_ERR_ACCESS_DENIED;
    // Swapping the same pair again undoes the swap, so one function serves both ways. Dates, forks
    // and catalog are still untouched at this point.
    if (!exchange_companions(vol, src.host, dst.host)) {
        // Contents never part from their metadata: the data goes back.
        if (!afp_exchange_host_names(vol, src.host, dst.host))
            log_printf(afp_cat(), 1,
                       "AFP FPExchangeFiles: '%s' and '%s' hold each other's data but not "
                       "metadata",
                       src.rel, dst.rel);
        return AFP_ERR_ACCESS_DENIED;
    }
    // This waits until the companions have moved, since it changes the record now found at each
    // name; done earlier, the dates would travel away with the contents.
    keep_creation_date(src.host, src_created);
    keep_creation_date(dst.host, dst_created);
    // Open forks follow their contents. A regular file has nothing below it,
    // so its path and a slash names no open file: the source's forks wait
    // there while the destination's take their place.
    std::string aside = std::string(src.host) + "/";
    // With files /v/A and /v/B, A's forks go to "/v/A/", B's to "/v/A", and those parked at
    // "/v/A/" to "/v/B". Without the first step both sets would meet under one name and could not
    // be told apart.
    afp_forks_rename(src.host, aside.c_str(), nullptr);
    afp_forks_rename(dst.host, src.host, src.rel);
    afp_forks_rename(aside.c_str(), dst.host, dst.rel);
    afp_catalog_resolve(vol->catalog, src.rel, true, false);
    afp_catalog_resolve(vol->catalog, dst.rel, true, false);
    afp_volume_touch(vol);
    log_printf(afp_cat(), 2, "AFP FPExchangeFiles: '%s' <-> '%s'", src.rel, dst.rel);
    return AFP_OK;
}
