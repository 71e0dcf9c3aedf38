/*
 * Holds a volume's icons and application entries in two arrays in memory, each backed by a log of
 * its own in the side folder. Opening replays the logs through the same apply functions that the
 * add calls use, so stored and new records follow the same rules. A change is made in memory first
 * and then written as a record with the current live count. Removal only marks an entry, so
 * lookups, counts and the emit callbacks all pass over marked ones.
 */
#include "core/network/afp_desktop.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/network/afp_log.h"
#include "core/network/afp_side.h"

namespace {

constexpr uint32_t kIconsMagic = 0x54514932;  // "TQI2"
constexpr uint32_t kApplMagic = 0x54514132;   // "TQA2"
constexpr const char *kIconsName = "desktop.icons";
constexpr const char *kApplName = "desktop.appl";
// Creator, file type, a one-byte icon type and the tag: 4 + 4 + 1 + 4 bytes before the bitmap.
constexpr size_t kIconHeader = 13;

// Appends a zeroed element to a doubling array (16 at first): false without memory.
template <typename T>
T *grow(T **array, uint64_t *count, uint64_t *capacity)
{
    // Growing may move the whole array, so entry pointers obtained earlier are no longer valid
    // afterwards. If realloc fails, the old array and both counters remain as they were.
    if (*count == *capacity) {
        uint64_t next = *capacity ? *capacity * 2 : 16;
        void *p = std::realloc(*array, next * sizeof(T));
        if (!p)
            return nullptr;
        *array = static_cast<T *>(p);
        *capacity = next;
    }
    T *e = &(*array)[(*count)++];
    std::memset(e, 0, sizeof *e);
    return e;
}

// Counted anew on each call, since icon_count includes the entries marked deleted.
uint64_t live_icons(const afp_desktop_t *db)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < db->icon_count; i++)
        n += !db->icons[i].deleted;
    return n;
}

uint64_t live_appls(const afp_desktop_t *db)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < db->appl_count; i++)
        n += !db->appls[i].deleted;
    return n;
}

// At most one live entry exists for each creator, file type and icon type, because the apply
// function looks here before it appends. Deleted entries are passed over, not revived.
afp_icon_entry_t *icon_of(afp_desktop_t *db, uint32_t creator, uint32_t file_type,
                          uint8_t icon_type)
{
    for (uint64_t i = 0; i < db->icon_count; i++) {
        afp_icon_entry_t *e = &db->icons[i];
        if (!e->deleted && e->creator == creator && e->file_type == file_type &&
            e->icon_type == icon_type)
            return e;
    }
    return nullptr;
}

afp_appl_entry_t *appl_of(afp_desktop_t *db, uint32_t creator, uint32_t cnid)
{
    for (uint64_t i = 0; i < db->appl_count; i++) {
        afp_appl_entry_t *e = &db->appls[i];
        if (!e->deleted && e->creator == creator && e->cnid == cnid)
            return e;
    }
    return nullptr;
}

// Returns the record's length, 141 for a 128-byte bitmap. The buffer needs room for the header and
// AFP_ICON_MAX bytes.
size_t icon_payload(const afp_icon_entry_t *e, uint8_t *out)
{
    afp_put_u32(out, e->creator);
    afp_put_u32(out + 4, e->file_type);
    out[8] = e->icon_type;
    afp_put_u32(out + 9, e->tag);
    std::memcpy(out + kIconHeader, e->bitmap, e->length);
    return kIconHeader + e->length;
}

void appl_payload(uint32_t creator, uint32_t cnid, uint32_t tag, uint8_t *out)
{
    afp_put_u32(out, creator);
    afp_put_u32(out + 4, cnid);
    afp_put_u32(out + 8, tag);
}

// A cnid of 0 stands for all of the creator's entries. Returns how many were marked.
int remove_appls(afp_desktop_t *db, uint32_t creator, uint32_t cnid)
{
    int removed = 0;
    for (uint64_t i = 0; i < db->appl_count; i++) {
        afp_appl_entry_t *e = &db->appls[i];
        if (!e->deleted && e->creator == creator && (cnid == 0 || e->cnid == cnid)) {
            e->deleted = 1;
            removed++;
        }
    }
    return removed;
}

void replay_icon(void *owner, uint8_t type, const uint8_t *p, uint16_t length)
{
    // Testing the lower limit first keeps the subtraction from wrapping around. A record of
    // exactly 13 bytes is an icon with an empty bitmap.
    if (length < kIconHeader || length - kIconHeader > AFP_ICON_MAX)
        return;
    afp_desktop_icon_apply(static_cast<afp_desktop_t *>(owner), type, afp_get_u32(p),
                           afp_get_u32(p + 4), p[8], afp_get_u32(p + 9), p + kIconHeader,
                           length - kIconHeader);
}

void replay_appl(void *owner, uint8_t type, const uint8_t *p, uint16_t length)
{
    // Shorter records are ignored; bytes after the twelfth are not looked at.
    if (length < 12)
        return;
    afp_desktop_appl_apply(static_cast<afp_desktop_t *>(owner), type, afp_get_u32(p),
                           afp_get_u32(p + 4), afp_get_u32(p + 8));
}

// Writes the present state, not its history: one add record for each live icon, none for removals.
// The first record that can't be written ends it with false.
bool emit_icons(void *owner, afp_log_t *log)
{
    afp_desktop_t *db = static_cast<afp_desktop_t *>(owner);
    uint8_t payload[kIconHeader + AFP_ICON_MAX];
    for (uint64_t i = 0; i < db->icon_count; i++)
        if (!db->icons[i].deleted &&
            !afp_log_emit(log, 1, payload, uint16_t(icon_payload(&db->icons[i], payload))))
            return false;
    return true;
}

bool emit_appls(void *owner, afp_log_t *log)
{
    afp_desktop_t *db = static_cast<afp_desktop_t *>(owner);
    uint8_t payload[12];
    for (uint64_t i = 0; i < db->appl_count; i++) {
        const afp_appl_entry_t *e = &db->appls[i];
        if (e->deleted)
            continue;
        appl_payload(e->creator, e->cnid, e->tag, payload);
        if (!afp_log_emit(log, 1, payload, 12))
            return false;
    }
    return true;
}

}  // namespace

afp_desktop_t *afp_desktop_open(const char *volume_root, afp_side_t *side)
{
    if (!volume_root || !*volume_root)
        return nullptr;
    afp_side_t *own = nullptr;
    // A side folder opened here belongs to the database and is closed with it; one passed in stays
    // the caller's, and own_side is then null.
    if (!side)
        side = own = afp_side_open(volume_root);
    char path[4096];
    // The path is not used afterwards; building it tests that the side folder can hold the file
    // before anything is allocated. The zeroed structure gives the replay empty arrays to fill.
    afp_desktop_t *db = afp_side_path(side, kIconsName, path, sizeof path)
                            ? static_cast<afp_desktop_t *>(std::calloc(1, sizeof(afp_desktop_t)))
                            : nullptr;
    if (!db) {
        afp_side_close(own);
        return nullptr;
    }
    db->own_side = own;
    db->icons_log =
        afp_log_open_at(side, kIconsName, kIconsMagic, replay_icon, emit_icons, db, nullptr);
    if (afp_side_path(side, kApplName, path, sizeof path))
        db->appl_log =
            afp_log_open_at(side, kApplName, kApplMagic, replay_appl, emit_appls, db, nullptr);
    return db;
}

// The logs close first: they need the live counts from the arrays and live in the side folder, so
// both must still exist at that point.
void afp_desktop_close(afp_desktop_t *db)
{
    if (!db)
        return;
    afp_log_close(db->icons_log, live_icons(db));
    afp_log_close(db->appl_log, live_appls(db));
    afp_side_close(db->own_side);
    std::free(db->icons);
    std::free(db->appls);
    std::free(db);
}

// Changes memory only and writes no record, which lets the replay use it without logging again
// what it reads. Kind 1 adds or replaces, kind 2 deletes, and any other kind is ignored with 0.
// Deleting an icon that isn't there also succeeds.
int afp_desktop_icon_apply(afp_desktop_t *db, int kind, uint32_t creator, uint32_t file_type,
                           uint8_t icon_type, uint32_t tag, const uint8_t *bitmap, size_t length)
{
    if (!db)
        return -EINVAL;
    afp_icon_entry_t *e = icon_of(db, creator, file_type, icon_type);
    if (kind == 2) {
        if (e)
            e->deleted = 1;
        return 0;
    }
    if (kind != 1)
        return 0;
    if (length > AFP_ICON_MAX)
        return -EINVAL;
    if (!e) {
        // The limit holds for new icons only, so an existing one can be replaced when the database
        // is full. Deleted entries don't count towards it.
        if (db->icon_count && live_icons(db) >= AFP_DESKTOP_MAX_ICONS)
            return -ENOSPC;
        e = grow(&db->icons, &db->icon_count, &db->icon_capacity);
        if (!e)
            return -ENOMEM;
        e->creator = creator;
        e->file_type = file_type;
        e->icon_type = icon_type;
    }
    e->tag = tag;
    // A shorter replacement leaves old bytes behind the new ones, so length alone says how much of
    // the bitmap is valid.
    e->length = uint16_t(length);
    if (length)
        std::memcpy(e->bitmap, bitmap, length);
    return 0;
}

int afp_desktop_add_icon(afp_desktop_t *db, uint32_t creator, uint32_t file_type, uint8_t icon_type,
                         uint32_t tag, const uint8_t *bitmap, size_t length)
{
    length &= 0xFFFF;
    if (!db || length > AFP_ICON_MAX)
        return -EINVAL;
    int rc = afp_desktop_icon_apply(db, 1, creator, file_type, icon_type, tag, bitmap, length);
    if (rc != 0)
        return rc;
    uint8_t payload[kIconHeader + AFP_ICON_MAX];
    // The lookup can't fail here, because the apply call just stored this icon. Writing after it
    // means the live count already includes the new entry.
    size_t n = icon_payload(icon_of(db, creator, file_type, icon_type), payload);
    afp_log_write(db->icons_log, 1, payload, uint16_t(n), live_icons(db));
    return 0;
}

const afp_icon_entry_t *afp_desktop_find_icon(afp_desktop_t *db, uint32_t creator,
                                              uint32_t file_type, uint8_t icon_type)
{
    if (!db)
        return nullptr;
    afp_icon_entry_t *e = icon_of(db, creator, file_type, icon_type);
    // The bitmap lies inside the entry and moves with it when the array grows, so data is set at
    // each lookup. The result is good until the next icon is added.
    if (e)
        e->data = e->bitmap;
    return e;
}

const afp_icon_entry_t *afp_desktop_icon_info(afp_desktop_t *db, uint32_t creator, uint16_t n)
{
    if (!db || n == 0)
        return nullptr;
    for (uint64_t i = 0; i < db->icon_count; i++) {
        afp_icon_entry_t *e = &db->icons[i];
        // n counts from 1 among the creator's live icons, and the decrement runs only for an entry
        // that passed the other tests. For n = 2 the first match brings it to 1 and the second to
        // 0, which is returned.
        if (!e->deleted && e->creator == creator && --n == 0) {
            e->data = e->bitmap;
            return e;
        }
    }
    return nullptr;
}

// The counterpart for application entries, keyed by creator and cnid. Adding an existing pair only
// updates its tag, and a deletion ignores the tag.
int afp_desktop_appl_apply(afp_desktop_t *db, int kind, uint32_t creator, uint32_t cnid,
                           uint32_t tag)
{
    if (!db)
        return -EINVAL;
    if (kind == 2) {
        remove_appls(db, creator, cnid);
        return 0;
    }
    if (kind != 1)
        return 0;
    afp_appl_entry_t *e = appl_of(db, creator, cnid);
    if (!e) {
        e = grow(&db->appls, &db->appl_count, &db->appl_capacity);
        if (!e)
            return -ENOMEM;
        e->creator = creator;
        e->cnid = cnid;
    }
    e->tag = tag;
    return 0;
}

int afp_desktop_add_appl(afp_desktop_t *db, uint32_t creator, uint32_t cnid, uint32_t tag)
{
    // A null database is refused by this call, before its log is used below.
    int rc = afp_desktop_appl_apply(db, 1, creator, cnid, tag);
    if (rc != 0)
        return rc;
    uint8_t payload[12];
    appl_payload(creator, cnid, tag, payload);
    afp_log_write(db->appl_log, 1, payload, 12, live_appls(db));
    return 0;
}

int afp_desktop_remove_appl(afp_desktop_t *db, uint32_t creator, uint32_t cnid)
{
    if (!db)
        return 0;
    // One record is enough however many entries went: replayed with cnid 0 it removes all of the
    // creator's entries again. If nothing was removed, nothing is written.
    int removed = remove_appls(db, creator, cnid);
    if (removed) {
        uint8_t payload[12];
        appl_payload(creator, cnid, 0, payload);
        afp_log_write(db->appl_log, 2, payload, 12, live_appls(db));
    }
    return removed;
}

const afp_appl_entry_t *afp_desktop_find_appl(afp_desktop_t *db, uint32_t creator, uint16_t n)
{
    if (!db || n == 0)
        return nullptr;
    // Entries are numbered in the order they were added. A new tag keeps an entry's place, while
    // one removed and added again goes to the end, so the numbers hold only until the next
    // removal.
    for (uint64_t i = 0; i < db->appl_count; i++) {
        const afp_appl_entry_t *e = &db->appls[i];
        if (!e->deleted && e->creator == creator && --n == 0)
            return e;
    }
    return nullptr;
}
