// The directory listings behind FPEnumerate: a sorted snapshot of a
// directory per (session, volume, directory), so that a workstation paging
// through a directory with rising start indices costs one host scan. At most
// eight listings per stack; a snapshot goes stale when the volume's catalog
// or its change counter moves.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "core/network/afp_names.h"

constexpr int AFP_LISTING_SLOTS = 8;
constexpr uint64_t AFP_LISTING_MAX = 65535;
constexpr int AFP_LISTING_SESSION_SHARE = 4;

struct afp_volume_t;

struct afp_listing_entry_t {
    char name[256];
    uint8_t is_dir;
    struct stat st;
};

struct afp_listing_t {
    uint8_t used;
    uint16_t session;
    uint16_t vol_id;
    uint32_t dir_cnid;
    char dir[AFP_REL_PATH_MAX];
    uint32_t generation;
    uint32_t change_count;
    uint64_t stamp;
    afp_listing_entry_t *entries;
    uint64_t count;
};

struct afp_listing_cache_t {
    afp_listing_t slots[AFP_LISTING_SLOTS];
    uint64_t use_counter;
};

afp_listing_cache_t *afp_listing_cache_create(void);
void afp_listing_cache_free(afp_listing_cache_t *cache);
void afp_listing_cache_set(afp_listing_cache_t *cache);
afp_listing_cache_t *afp_listing_cache_current(void);
// -1 matches any session or volume.
void afp_listing_cache_drop(int session_ref, int vol_id);
afp_listing_t *afp_listing_cache_find(uint16_t session, afp_volume_t *vol, uint32_t dir_cnid);
afp_listing_t *afp_listing_build(uint16_t session, afp_volume_t *vol, uint32_t dir_cnid,
                                 const char *dir);
// The slot a new listing of the session (-1: of anyone) takes, and how many
// slots that session (or everyone) holds.
afp_listing_t *afp_listing_cache_victim(int session_ref, int *held_out);
// qsort order of listing entries.
int afp_listing_order(const void *a, const void *b);
