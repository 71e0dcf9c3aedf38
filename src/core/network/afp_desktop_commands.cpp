/*
 * Decodes desktop requests, passes them to the volume's desktop database or to an object's
 * metadata, and packs the reply. A session must open the desktop first: that records it in the
 * volume's dt_sessions, where the later commands look before they act. Icon and application
 * commands also need the database itself, while comment commands need just the open reference and
 * work on the metadata found through the object's host path.
 */
#include "core/network/afp_desktop_commands.h"

#include <cstring>
#include <sys/stat.h>

#include "core/network/afp_catalog.h"
#include "core/network/afp_desktop.h"
#include "core/network/afp_log.h"
#include "core/network/afp_meta.h"
#include "core/network/afp_names.h"
#include "core/network/afp_params.h"
#include "core/network/afp_request.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"

namespace {

// Longest comment stored, in bytes; a longer one is cut, not refused.
constexpr size_t kCommentMax = 199;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// The command block is one byte longer than the body, so block offset n is body offset n - 1. A
// handler that asks for 20 block bytes may read body[0] to body[18].
int32_t block_length(const afp_request_t *r)
{
    return r->body_length + 1;
}

// The volume a desktop reference names, when the session opened its desktop.
afp_volume_t *desktop_volume(const afp_request_t *r)
{
    // Callers check the length before this reads body bytes 1 and 2. A known volume is not enough:
    // a session that has not opened its desktop, or has closed it, gets null.
    afp_volume_t *vol = afp_volume_find_id(afp_get_u16(r->body + 1));
    return vol && afp_refset_has(&vol->dt_sessions, *r->session) ? vol : nullptr;
}

// The same for the icon and application commands, which need the database,
// for a block of at least min_length bytes.
afp_desktop_t *desktop_of(const afp_request_t *r, int32_t min_length,
                          afp_volume_t **vol_out = nullptr)
{
    // The length test comes first because desktop_volume reads the body. Null stands alike for a
    // short block, a reference that is not open and a volume with no database; the callers answer
    // all three with AFP_ERR_PARAM.
    afp_volume_t *vol = block_length(r) < min_length ? nullptr : desktop_volume(r);
    if (vol_out)
        *vol_out = vol;
    return vol ? vol->desktop : nullptr;
}

// The object of an application command: its path (resolved against the
// volume of the reference) and host status.
int32_t appl_object(const afp_request_t *r, int position, afp_volume_t **vol, char *rel,
                    size_t rel_size, struct stat *st)
{
    if (int32_t rc = afp_resolve_request_path(r, position, vol, rel, rel_size, nullptr);
        rc != AFP_OK)
        return rc;
    return afp_stat_path(*vol, rel, st) ? AFP_OK : AFP_ERR_OBJECT_NOT_FOUND;
}

}  // namespace

int32_t afp_cmd_open_dt(afp_request_t *r)
{
    if (block_length(r) < 4)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = afp_volume_by_id(r->session, afp_get_u16(r->body + 1));
    if (!vol)
        return AFP_ERR_PARAM;
    // Opened on first use and then kept on the volume, so sessions share one database; closing the
    // desktop drops the session's entry and leaves the database in place.
    if (!vol->desktop)
        vol->desktop = afp_desktop_open(vol->path, vol->side);
    afp_refset_add(&vol->dt_sessions, *r->session);
    // The reference is the volume id itself, which is why desktop_volume can find the volume by
    // it.
    afp_put_u16(r->reply, vol->vol_id);
    r->reply_length = 2;
    log_printf(afp_cat(), 10, "AFP FPOpenDT: vol='%s' → DTRef=0x%04X", vol->name, vol->vol_id);
    return AFP_OK;
}

int32_t afp_cmd_close_dt(afp_request_t *r)
{
    if (block_length(r) < 4)
        return AFP_ERR_PARAM;
    afp_volume_t *vol = desktop_volume(r);
    if (!vol)
        return AFP_ERR_PARAM;
    afp_refset_remove(&vol->dt_sessions, *r->session);
    return AFP_OK;
}

int32_t afp_cmd_add_icon(afp_request_t *r)
{
    afp_desktop_t *db = desktop_of(r, 20);
    if (!db)
        return AFP_ERR_PARAM;
    uint32_t creator = afp_get_u32(r->body + 3), type = afp_get_u32(r->body + 7);
    uint8_t icon_type = r->body[11];
    uint32_t tag = afp_get_u32(r->body + 13);
    uint16_t size = afp_get_u16(r->body + 17);
    if (size > AFP_ICON_MAX)
        return AFP_ERR_ICON_TYPE;
    // The bitmap starts at block offset 20, so a 128-byte icon needs a block of at least 148
    // bytes.
    if (block_length(r) - 20 < size)
        return AFP_ERR_PARAM;
    // An icon stored under the same creator, type and icon type can be replaced only by one of
    // equal size.
    const afp_icon_entry_t *stored = afp_desktop_find_icon(db, creator, type, icon_type);
    if (stored && stored->length != size)
        return AFP_ERR_ICON_TYPE;
    if (afp_desktop_add_icon(db, creator, type, icon_type, tag, r->body + 19, size) != 0)
        return AFP_ERR_MISC;
    log_printf(afp_cat(), 10, "AFP FPAddIcon: creator=0x%08X type=0x%08X iconType=%u size=%u",
               creator, type, unsigned(icon_type), unsigned(size));
    return AFP_OK;
}

int32_t afp_cmd_get_icon(afp_request_t *r)
{
    afp_desktop_t *db = desktop_of(r, 16);
    if (!db)
        return AFP_ERR_PARAM;
    const afp_icon_entry_t *icon =
        afp_desktop_find_icon(db, afp_get_u32(r->body + 3), afp_get_u32(r->body + 7), r->body[11]);
    if (!icon)
        return AFP_ERR_ITEM_NOT_FOUND;
    // A size of 0 asks for the whole icon. Larger requests are cut to the icon and then to the
    // reply buffer: 300 bytes asked of a 128-byte icon give 128.
    int32_t n = afp_get_u16(r->body + 13);
    if (n == 0 || n > icon->length)
        n = icon->length;
    if (n > r->reply_capacity)
        n = r->reply_capacity;
    std::memcpy(r->reply, icon->data, size_t(n));
    r->reply_length = n;
    return AFP_OK;
}

int32_t afp_cmd_get_icon_info(afp_request_t *r)
{
    afp_desktop_t *db = desktop_of(r, 10);
    if (!db)
        return AFP_ERR_PARAM;
    const afp_icon_entry_t *icon =
        afp_desktop_icon_info(db, afp_get_u32(r->body + 3), afp_get_u16(r->body + 7));
    if (!icon)
        return AFP_ERR_ITEM_NOT_FOUND;
    // The reply is fixed at 12 bytes: tag at 0, file type at 4, icon type at 8, a zero byte at 9
    // and the bitmap length at 10.
    afp_put_u32(r->reply, icon->tag);
    afp_put_u32(r->reply + 4, icon->file_type);
    r->reply[8] = icon->icon_type;
    r->reply[9] = 0;
    afp_put_u16(r->reply + 10, icon->length);
    r->reply_length = 12;
    return AFP_OK;
}

int32_t afp_cmd_add_appl(afp_request_t *r)
{
    afp_desktop_t *db = desktop_of(r, 16);
    if (!db)
        return AFP_ERR_PARAM;
    uint32_t creator = afp_get_u32(r->body + 7), tag = afp_get_u32(r->body + 11);
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    if (int32_t rc = appl_object(r, 15, &vol, rel, sizeof rel, &st); rc != AFP_OK)
        return rc;
    // The mapping holds the node id, not the path; afp_cmd_get_appl turns the id back into a path
    // when asked.
    const afp_cnid_entry_t *entry = afp_entry_of_path(vol, rel);
    if (!entry || afp_desktop_add_appl(db, creator, entry->cnid, tag) != 0)
        return AFP_ERR_MISC;
    log_printf(afp_cat(), 10, "AFP FPAddAPPL: creator=0x%08X cnid=0x%08X path='%s'", creator,
               entry->cnid, rel);
    return AFP_OK;
}

int32_t afp_cmd_remove_appl(afp_request_t *r)
{
    afp_desktop_t *db = desktop_of(r, 12);
    if (!db)
        return AFP_ERR_PARAM;
    uint32_t creator = afp_get_u32(r->body + 7);
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    if (int32_t rc = appl_object(r, 11, &vol, rel, sizeof rel, &st); rc != AFP_OK)
        return rc;
    const afp_cnid_entry_t *entry =
        afp_catalog_resolve(vol->catalog, rel, false, S_ISDIR(st.st_mode));
    // A count of 0 means the creator had no mapping to this object.
    if (!entry || afp_desktop_remove_appl(db, creator, entry->cnid) == 0)
        return AFP_ERR_ITEM_NOT_FOUND;
    return AFP_OK;
}

int32_t afp_cmd_get_appl(afp_request_t *r)
{
    afp_volume_t *vol = nullptr;
    afp_desktop_t *db = desktop_of(r, 10, &vol);
    if (!db)
        return AFP_ERR_PARAM;
    // The bitmap may be absent: a block of 10 or 11 bytes is too short to hold it, and it then
    // counts as 0.
    uint16_t bitmap = block_length(r) < 12 ? 0 : afp_get_u16(r->body + 9);
    const afp_appl_entry_t *appl =
        afp_desktop_find_appl(db, afp_get_u32(r->body + 3), afp_get_u16(r->body + 7));
    char rel[AFP_REL_PATH_MAX];
    struct stat st;
    // A mapping can outlast its application, so the id must still lead to a path and the path to
    // an object on the host.
    if (!appl || !afp_node_path(vol, appl->cnid, rel, sizeof rel) || !afp_stat_path(vol, rel, &st))
        return AFP_ERR_ITEM_NOT_FOUND;
    afp_put_u16(r->reply, bitmap);
    afp_put_u32(r->reply + 2, appl->tag);
    // Parameters are packed from offset 6, behind the 2-byte bitmap and the 4-byte tag, and the
    // returned end becomes the reply length.
    int end = afp_pack_params(false, vol, rel, &st, bitmap, r->reply, 6, r->reply_capacity);
    if (end < 0)
        return AFP_ERR_PARAM;
    r->reply_length = end;
    return AFP_OK;
}

// ---- Comments ----------------------------------------------------------------------

int32_t afp_comment_target(const afp_request_t *r, afp_volume_t **vol_out, char *rel,
                           size_t rel_size, int *next_out)
{
    // The open reference is checked here for all three comment commands, so they carry no test of
    // their own.
    if (block_length(r) < 9 || !desktop_volume(r))
        return AFP_ERR_PARAM;
    return afp_resolve_request_path(r, 7, vol_out, rel, rel_size, next_out);
}

namespace {

// The object a comment belongs to. The root's metadata would live beside the
// volume's folder, outside what the volume publishes, so the root has none.
bool comment_host(afp_volume_t *vol, const char *rel, char (&host)[AFP_HOST_PATH_MAX])
{
    return *rel && afp_host_path(vol, rel, host, sizeof host);
}

}  // namespace

int32_t afp_cmd_add_comment(afp_request_t *r)
{
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    int next = 0;
    if (int32_t rc = afp_comment_target(r, &vol, rel, sizeof rel, &next); rc != AFP_OK)
        return rc;
    struct stat st;
    // Existence is tested before the root is turned away, so a missing object and the root get
    // different errors.
    if (!afp_host_path(vol, rel, host, sizeof host) || stat(host, &st) != 0)
        return AFP_ERR_OBJECT_NOT_FOUND;
    if (!comment_host(vol, rel, host))
        return AFP_ERR_ACCESS_DENIED;
    afp_meta_t meta;
    afp_finder_info_read(host, &meta);
    // A block that ends before the comment stores an empty but valid one. afp_cmd_get_comment
    // reports that as not found, while afp_cmd_remove_comment still accepts it.
    meta.comment_valid = 1;
    meta.comment_len = 0;
    meta.comment[0] = 0;
    // The comment starts at an even offset of the command block.
    int32_t at = next + 1;
    // With next = 16 the block offset is 17, rounded up to 18: the length byte is then body[17]
    // and the text starts at body[18].
    at += at & 1;
    if (at < block_length(r)) {
        size_t n = r->body[at - 1];
        // The bytes that really follow the length byte. If it claims 50 and only 10 are left, 10
        // are stored.
        size_t held = size_t(block_length(r) - at - 1);
        if (n > kCommentMax)
            n = kCommentMax;
        if (n > held)
            n = held;
        std::memcpy(meta.comment, r->body + at, n);
        meta.comment[n] = 0;
        meta.comment_len = uint8_t(n);
    }
    if (afp_metadata_update(host, &meta) != 0)
        return AFP_ERR_ACCESS_DENIED;
    log_printf(afp_cat(), 10, "AFP FPAddComment: '%s' len=%u", rel, unsigned(meta.comment_len));
    return AFP_OK;
}

int32_t afp_cmd_remove_comment(afp_request_t *r)
{
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    if (int32_t rc = afp_comment_target(r, &vol, rel, sizeof rel, nullptr); rc != AFP_OK)
        return rc;
    if (!afp_host_path(vol, rel, host, sizeof host))
        return AFP_ERR_PARAM;
    afp_meta_t meta;
    // meta is filled by the read, so comment_valid can be tested only after it.
    if (!comment_host(vol, rel, host) || !afp_finder_info_read(host, &meta) || !meta.comment_valid)
        return AFP_ERR_ITEM_NOT_FOUND;
    meta.comment_valid = 0;
    meta.comment_len = 0;
    meta.comment[0] = 0;
    return afp_metadata_update(host, &meta) == 0 ? AFP_OK : AFP_ERR_ACCESS_DENIED;
}

int32_t afp_cmd_get_comment(afp_request_t *r)
{
    afp_volume_t *vol = nullptr;
    char rel[AFP_REL_PATH_MAX], host[AFP_HOST_PATH_MAX];
    if (int32_t rc = afp_comment_target(r, &vol, rel, sizeof rel, nullptr); rc != AFP_OK)
        return rc;
    if (!afp_host_path(vol, rel, host, sizeof host))
        return AFP_ERR_PARAM;
    afp_meta_t meta;
    if (!comment_host(vol, rel, host) || !afp_finder_info_read(host, &meta) ||
        !meta.comment_valid || meta.comment_len == 0)
        return AFP_ERR_ITEM_NOT_FOUND;
    // The text follows its length byte without a terminating zero.
    r->reply[0] = meta.comment_len;
    std::memcpy(r->reply + 1, meta.comment, meta.comment_len);
    r->reply_length = 1 + meta.comment_len;
    return AFP_OK;
}
