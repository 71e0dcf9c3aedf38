#include "core/network/afp_vol_commands.h"

#include <sys/stat.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_log.h"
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

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// The block length with its command byte, as the request offsets count.
int32_t block_length(const afp_request_t *r)
{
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

}  // namespace

int32_t afp_cmd_open_vol(afp_request_t *r)
{
    if (block_length(r) < 5)
        return AFP_ERR_PARAM;
    afp_log_hex("AFP FPOpenVol req", r->body, size_t(r->body_length));
    uint16_t bitmap = afp_get_u16(r->body + 1);
    int n = r->body[3];
    if (n > kVolumeNameMax || 4 + n > r->body_length)
        return AFP_ERR_PARAM;
    char name[kVolumeNameMax * 4 + 1];
    if (!macroman_name_to_utf8(r->body + 4, size_t(n), name, sizeof name))
        return AFP_ERR_OBJECT_NOT_FOUND;
    afp_volume_t *vol = afp_volume_by_name(name);
    if (!vol)
        return AFP_ERR_OBJECT_NOT_FOUND;
    bitmap |= kVolumeIdBit;
    int length = afp_volume_params(vol, &bitmap, r->reply, size_t(r->reply_capacity),
                                   afp_session_is_v21(r->session));
    if (length <= 0)
        return AFP_ERR_PARAM;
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
    if (!file_bitmap && !dir_bitmap)
        return AFP_ERR_BITMAP;
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    if (int32_t rc = resolve_and_stat(r, 11, &vol, rel, &st); rc != AFP_OK)
        return rc;
    bool is_dir = S_ISDIR(st.st_mode);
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
    if (int32_t rc = resolve_and_stat(r, 7, &vol, rel, &st); rc != AFP_OK)
        return rc;
    if (!S_ISDIR(st.st_mode))
        return AFP_ERR_OBJECT_TYPE;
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
    if (dir_id == 0 || dir_id == AFP_CNID_ROOT ||
        (vol->catalog && afp_catalog_by_cnid(vol->catalog, dir_id)))
        return AFP_OK;
    return AFP_ERR_PARAM;
}
