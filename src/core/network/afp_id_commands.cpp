#include "core/network/afp_id_commands.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_forks.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_params.h"
#include "core/network/afp_request.h"
#include "core/network/afp_session.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"

namespace {

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

int32_t block_length(const afp_request_t *r)
{
    return r->body_length + 1;
}

// The creation date a file shows: its recorded one, else its host time.
uint32_t creation_date(const char *host, const struct stat &st)
{
    afp_meta_t meta;
    return afp_finder_info_read(host, &meta) && meta.dates_valid ? meta.dates[0]
                                                                 : afp_mac_date(st.st_mtime);
}

// Gives the contents now at host the creation date its name had.
void keep_creation_date(const char *host, uint32_t created)
{
    afp_meta_t meta;
    afp_finder_info_read(host, &meta);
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
    struct stat st;
};

// Swaps two host objects through a third name, undoing what it did when a
// step fails.
bool swap_names(const char *a, const char *b, const char *temp)
{
    if (std::rename(a, temp) != 0)
        return false;
    if (std::rename(b, a) != 0) {
        std::rename(temp, a);
        return false;
    }
    if (std::rename(temp, b) != 0) {
        std::rename(a, b);
        std::rename(temp, a);
        return false;
    }
    return true;
}

}  // namespace

int32_t afp_cmd_create_id(afp_request_t *r)
{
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
    if (!afp_node_path(vol, id, rel, sizeof rel) || !afp_stat_path(vol, rel, &st))
        return AFP_ERR_ID_NOT_FOUND;
    afp_put_u16(r->reply, bitmap);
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
    if (!*src.rel || !*dst.rel)
        return AFP_ERR_OBJECT_TYPE;
    if (!afp_host_path(vol, src.rel, src.host, sizeof src.host) ||
        !afp_host_path(vol, dst.rel, dst.host, sizeof dst.host))
        return AFP_ERR_PARAM;
    if (!afp_stat_path(vol, src.rel, &src.st) || !afp_stat_path(vol, dst.rel, &dst.st))
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (S_ISDIR(src.st.st_mode) || S_ISDIR(dst.st.st_mode))
        return AFP_ERR_OBJECT_TYPE;
    uint32_t src_created = creation_date(src.host, src.st);
    uint32_t dst_created = creation_date(dst.host, dst.st);

    char temp[AFP_HOST_PATH_MAX];
    int n = std::snprintf(temp, sizeof temp, "%s.tqxchg", src.host);
    if (n < 0 || size_t(n) >= sizeof temp)
        return AFP_ERR_PARAM;
    if (!swap_names(src.host, dst.host, temp))
        return AFP_ERR_ACCESS_DENIED;
    // A companion may be missing on either side; whatever exists follows
    // its contents.
    char src_side[AFP_HOST_PATH_MAX], dst_side[AFP_HOST_PATH_MAX], temp_side[AFP_HOST_PATH_MAX];
    if (afp_appledouble_path(src.host, src_side, sizeof src_side) &&
        afp_appledouble_path(dst.host, dst_side, sizeof dst_side) &&
        size_t(std::snprintf(temp_side, sizeof temp_side, "%s.tqxchg", src_side)) <
            sizeof temp_side) {
        std::rename(src_side, temp_side);
        std::rename(dst_side, src_side);
        std::rename(temp_side, dst_side);
    }
    keep_creation_date(src.host, src_created);
    keep_creation_date(dst.host, dst_created);
    afp_forks_rename(src.host, temp, nullptr);
    afp_forks_rename(dst.host, src.host, src.rel);
    afp_forks_rename(temp, dst.host, dst.rel);
    afp_catalog_resolve(vol->catalog, src.rel, true, false);
    afp_catalog_resolve(vol->catalog, dst.rel, true, false);
    afp_volume_touch(vol);
    log_printf(afp_cat(), 2, "AFP FPExchangeFiles: '%s' <-> '%s'", src.rel, dst.rel);
    return AFP_OK;
}
