// The desktop database of an AFP volume: the icons applications register for
// their documents and which applications open documents of a creator, kept
// in memory and persisted as two record logs in the volume's side folder.
#pragma once

#include <cstddef>
#include <cstdint>

struct afp_log_t;
struct afp_side_t;

struct afp_icon_entry_t {
    uint32_t creator;
    uint32_t file_type;
    uint8_t icon_type;
    uint32_t tag;
    uint16_t length;
    const uint8_t *data;  // the entry's own bitmap, set when returned
    uint8_t bitmap[1024];
    uint8_t deleted;
};

struct afp_appl_entry_t {
    uint32_t creator;
    uint32_t cnid;
    uint32_t tag;
    uint8_t deleted;
};

struct afp_desktop_t {
    afp_icon_entry_t *icons;
    uint64_t icon_count, icon_capacity;
    afp_appl_entry_t *appls;
    uint64_t appl_count, appl_capacity;
    afp_log_t *icons_log;
    afp_log_t *appl_log;   // NULL: mappings live in memory only
    afp_side_t *own_side;  // opened for a database opened without its volume's
};

constexpr uint32_t AFP_DESKTOP_MAX_ICONS = 4096;
constexpr uint16_t AFP_ICON_MAX = 1024;

// The logs live in side, the volume's side folder, which must outlive the
// database; without one the database opens the root's side folder itself.
afp_desktop_t *afp_desktop_open(const char *volume_root, afp_side_t *side = nullptr);
void afp_desktop_close(afp_desktop_t *db);

int afp_desktop_add_icon(afp_desktop_t *db, uint32_t creator, uint32_t file_type, uint8_t icon_type,
                         uint32_t tag, const uint8_t *bitmap, size_t length);
// Kind 1 adds or replaces, kind 2 removes: 0, -22, -28 or -12.
int afp_desktop_icon_apply(afp_desktop_t *db, int kind, uint32_t creator, uint32_t file_type,
                           uint8_t icon_type, uint32_t tag, const uint8_t *bitmap, size_t length);
const afp_icon_entry_t *afp_desktop_find_icon(afp_desktop_t *db, uint32_t creator,
                                              uint32_t file_type, uint8_t icon_type);
// The n-th (from 1) live icon of a creator.
const afp_icon_entry_t *afp_desktop_icon_info(afp_desktop_t *db, uint32_t creator, uint16_t n);

int afp_desktop_add_appl(afp_desktop_t *db, uint32_t creator, uint32_t cnid, uint32_t tag);
int afp_desktop_appl_apply(afp_desktop_t *db, int kind, uint32_t creator, uint32_t cnid,
                           uint32_t tag);
// cnid 0 removes every mapping of the creator: the number removed.
int afp_desktop_remove_appl(afp_desktop_t *db, uint32_t creator, uint32_t cnid);
const afp_appl_entry_t *afp_desktop_find_appl(afp_desktop_t *db, uint32_t creator, uint16_t n);
