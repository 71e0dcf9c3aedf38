// The predecode pool: decoded copies of 4 KB guest code pages, shared by the
// predecoded executors of the four 68K models and of the PowerPC.
//
// A block is found by the host page it decodes, created lazily, recycled
// round-robin once the pool holds pool_cap blocks, invalidated entry by entry
// when the guest stores into its page (the memory map reports such stores
// through its code-write hook), and withdrawn for a while from pages that are
// written about as often as they run ("thrash demotion"; the executor then
// runs the page through its generic tier).
//
// The pool, its settings and its counters are process-wide and survive
// machine re-creation; a different memory map becoming current drops every
// block. Engine thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory_access.h"

constexpr uint32_t PREDECODE_FAMILY_68K = 0;
constexpr uint32_t PREDECODE_FAMILY_PPC = 1;
constexpr int PREDECODE_FAMILIES = 2;

// Entries per block: one per halfword (68K) or word (PowerPC), followed by
// the end-of-page sentinel.
constexpr int PREDECODE_ENTRIES_68K = 2048;
constexpr int PREDECODE_ENTRIES_PPC = 1024;
constexpr uint16_t PREDECODE_ID_UNDECODED = 0;
constexpr uint16_t PREDECODE_ID_SENTINEL = 3;

constexpr int PREDECODE_HASH_SLOTS = 256;

// One decoded instruction; the pool only zeroes entries, sets the sentinel's
// id and resets ids to 0 on stores. The rest belongs to the executors.
struct predecode_entry_t {
    uint16_t id;
    uint8_t a;
    uint8_t b;
    uint32_t imm;
};
static_assert(sizeof(predecode_entry_t) == 8, "entries are 8 bytes");

struct predecode_block_t {
    uint8_t *host_page;        // the 4 KB host page decoded here; NULL: no page
    uint32_t guest_page;       // logical page address the entries were decoded for
    uint32_t region;           // code region holding the host page
    uint32_t slot;             // page index within that region
    uint32_t serial;           // allocation number, a running count
    uint32_t stores;           // guest stores into the page in the current window
    uint32_t window_start;     // pool clock (lookup count) when the window began
    uint32_t retired;          // instructions the page retired in the window (executors)
    uint32_t budget_snapshot;  // remaining slice budget when the window began (current block)
    uint32_t family;           // PREDECODE_FAMILY_*
    uint8_t demoted;           // the next lookup releases the block and holds the page
    predecode_entry_t entries[PREDECODE_ENTRIES_68K + 1];
    alignas(8) uint8_t page_copy[4096];  // the page as decoded (filled by the predecoders)
};

struct predecode_settings_t {
    uint32_t enabled;        // 1: the predecoded executors are to run the main CPU
    uint32_t elide;          // flag-liveness elision level 0..2
    uint32_t pool_cap;       // 16..65536 blocks
    uint32_t thrash_limit;   // stores in a window before a page may be demoted
    uint32_t thrash_window;  // window length in lookups
    uint32_t demote_hold;    // lookups a first demotion holds the page
    uint32_t thrash_ratio;   // 68K: demote when stores x ratio > retired
    uint32_t thrash_ratio_ppc;
};

// The first sixteen are zeroed by predecode_drop_all.
struct predecode_counters_t {
    uint64_t lookups;  // doubles as the pool clock
    uint64_t allocs;
    uint64_t evictions;
    uint64_t decodes;
    uint64_t invalidations;
    uint64_t demotions;
    uint64_t data_releases;
    uint64_t elided;  // the executors count this one and the six below
    uint64_t realiases;
    uint64_t generic_steps;
    uint64_t generic_cross;
    uint64_t generic_declined;
    uint64_t relookup_nomap;
    uint64_t relookup_nopool;
    uint64_t lookup_noregion;
    uint64_t lookup_held;
};

extern predecode_settings_t predecode_settings;
extern predecode_counters_t predecode_counters;
// Indexed by host page address bits 19-12; every lookup that returns a block
// stores it here.
extern predecode_block_t *predecode_page_hash[PREDECODE_HASH_SLOTS];
// The block the executor runs, set by the executors.
extern predecode_block_t *predecode_current_block;
// The memory map generation the pool last synchronised with.
extern uint32_t predecode_generation;

// ---- Settings ---------------------------------------------------------------

static inline bool predecode_enabled(void)
{
    return predecode_settings.enabled != 0;
}
// Stores value AND 1 and clears the page hash.
void predecode_set_enabled(uint32_t value);
static inline uint32_t predecode_elide_level(void)
{
    return predecode_settings.elide;
}
// Clamps to 0..2 and drops every block.
void predecode_set_elide(uint32_t level);
// -22 outside 16..65536. Otherwise drops every block, frees them all, stores
// the cap and calls the pool-change hook.
int predecode_set_pool_cap(uint32_t cap);

// ---- Blocks -----------------------------------------------------------------

// The block for a host page entered at a guest page, or NULL: predecoding is
// off, the page lies in no code region, it is held after a demotion, or
// memory ran out (the executor then runs the page through its generic tier).
predecode_block_t *predecode_lookup_block(uint8_t *host_page, uint32_t guest_page, uint32_t family);

static inline uint32_t predecode_hash_index(const uint8_t *host_page)
{
    return (uint32_t)((uintptr_t)host_page >> 12) & (PREDECODE_HASH_SLOTS - 1);
}

// What the executors do on a page transition: the page hash first, then the
// pool.
static inline predecode_block_t *predecode_find_block(uint8_t *host_page, uint32_t guest_page,
                                                      uint32_t family)
{
    predecode_block_t *b = predecode_page_hash[predecode_hash_index(host_page)];
    if (b && b->host_page == host_page && b->guest_page == guest_page && !b->demoted &&
        predecode_generation == memory_map_generation) {
        predecode_counters.lookups++;
        return b;
    }
    return predecode_lookup_block(host_page, guest_page, family);
}

// Blocks holding a page.
uint32_t predecode_block_count(void);
// Unlinks the block from its page and clears the page's code mark; the block
// stays allocated for reuse.
void predecode_block_release(predecode_block_t *block);
// Releases every block, forgets the per-page state, zeroes the counters and
// the histograms, and synchronises with the current memory map.
void predecode_drop_all(void);
// The memory map's code-write hook: a store of length bytes at host is about
// to change a page marked as code.
void predecode_store_hook(uint8_t *host, size_t length);

// ---- Decode histogram -------------------------------------------------------

// Counts one decoded entry of the family (the predecoders call it once per
// decoded instruction).
void predecode_hist_count(uint32_t family, uint32_t id);
// Prints the family totals and up to count most frequent ids (40 for 0) to
// standard output; the printed counts are consumed.
void predecode_hist_print(uint32_t count);

// ---- Hooks of the CPU families ----------------------------------------------

typedef const char *(*predecode_name_fn)(uint32_t id);
// The display name of a family's handler ids, used by the histogram.
void predecode_set_name_hook(uint32_t family, predecode_name_fn fn);
// The PowerPC's: called first by predecode_drop_all, and after a pool_cap change.
void predecode_set_drop_hook(void (*fn)(void));
void predecode_set_pool_change_hook(void (*fn)(void));

// ---- Object -----------------------------------------------------------------

// Makes predecode_store_hook the memory map's code-write hook.
void predecode_install_store_hook(void);
// Creates the root object "predecode" (once) and installs the store hook.
void predecode_install(void);
