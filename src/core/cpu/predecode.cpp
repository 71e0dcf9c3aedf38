// The predecode pool: block lookup and recycling, store invalidation, thrash
// demotion and the decode histograms.

#include "core/cpu/predecode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/memory_code_region.h"
#include "core/memory/memory_codepage.h"
#include "core/object/number_text.h"
#include "core/scheduler/scheduler_slice.h"

// The thrash window and the demotion hold are measured in lookups, and the limit in stores per
// window. A ratio of 0, as set for the PowerPC, means count_store cannot mark a page demoted.
predecode_settings_t predecode_settings = {
    .enabled = 1,
    .elide = 2,
    .pool_cap = 2048,
    .thrash_limit = 32,
    .thrash_window = 4096,
    .demote_hold = 65536,
    .thrash_ratio = 64,
    .thrash_ratio_ppc = 0,
};
predecode_counters_t predecode_counters;
// One block per slot, without chaining: a later page with the same index replaces the earlier one.
// A released block can still sit here, with a null host_page.
predecode_block_t *predecode_page_hash[PREDECODE_HASH_SLOTS];
predecode_block_t *predecode_current_block;
uint32_t predecode_generation;

namespace {

constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PAGE_BYTES = 1u << PAGE_SHIFT;
constexpr uint32_t HIST_IDS = 65536;
constexpr uint8_t CODE_MARK = 1;
// A 68K instruction covering a stored byte may begin this many bytes earlier.
constexpr uint32_t LOOK_BACK_68K = 22;

// A host-memory region of the current map with its per-page state, made at
// the first lookup that lands in it.
struct region_t {
    uint8_t *base;
    size_t size;
    // 0 until region_arrays has made the arrays.
    uint32_t pages;
    predecode_block_t **slots;
    // Pool clock up to which the page is held after a demotion. Kept in 64
    // bits so that a clock past 2^31 cannot read an old or absent hold as a
    // fresh one.
    uint64_t *hold_until;
    // Outlives the page's block, so repeated demotions lengthen the hold until predecode_drop_all
    // frees the arrays.
    uint8_t *demote_count;  // saturates at 255
};

// Releasing a block only unlinks it from its page; the memory stays in blocks until free_blocks.
struct pool_t {
    predecode_block_t **blocks;  // pool_cap pointers, allocated at first use
    uint32_t block_count;
    uint32_t evict_index;
    uint32_t next_serial;
    // Blocks bound to a page now, while block_count also includes released ones.
    uint32_t live;
    region_t regions[MEMORY_CODE_REGIONS];
    int region_count;
    bool synced;  // regions and generation are those of the current map
    bool hook_installed;
    uint32_t *hist[PREDECODE_FAMILIES];
    predecode_name_fn names[PREDECODE_FAMILIES];
    void (*drop_hook)(void);
    void (*pool_change_hook)(void);
};

pool_t pool;

void free_region_arrays(region_t *r)
{
    std::free(r->slots);
    std::free(r->hold_until);
    std::free(r->demote_count);
    r->slots = nullptr;
    r->hold_until = nullptr;
    r->demote_count = nullptr;
    r->pages = 0;
}

// Makes all three arrays or none, so a non-null slots is proof that the other two exist.
bool region_arrays(region_t *r)
{
    if (r->slots)
        return true;
    // Rounds up, so 4097 bytes take two pages.
    uint32_t pages = (uint32_t)((r->size + PAGE_BYTES - 1) >> PAGE_SHIFT);
    r->slots = (predecode_block_t **)std::calloc(pages, sizeof *r->slots);
    r->hold_until = (uint64_t *)std::calloc(pages, sizeof *r->hold_until);
    r->demote_count = (uint8_t *)std::calloc(pages, 1);
    if (!r->slots || !r->hold_until || !r->demote_count) {
        free_region_arrays(r);
        return false;
    }
    r->pages = pages;
    return true;
}

int find_region(const uint8_t *host)
{
    for (int i = 0; i < pool.region_count; i++) {
        const region_t &r = pool.regions[i];
        if (host >= r.base && (size_t)(host - r.base) < r.size)
            return i;
    }
    return -1;
}

// The family must be set beforehand, because it decides where the sentinel goes: at the index
// equal to the family's entry count.
void reset_entries(predecode_block_t *b)
{
    std::memset(b->entries, 0, sizeof b->entries);
    int end = b->family == PREDECODE_FAMILY_PPC ? PREDECODE_ENTRIES_PPC : PREDECODE_ENTRIES_68K;
    b->entries[end].id = PREDECODE_ID_SENTINEL;
}

void hash_put(predecode_block_t *b)
{
    predecode_page_hash[predecode_hash_index(b->host_page)] = b;
}

void hash_clear()
{
    std::memset(predecode_page_hash, 0, sizeof predecode_page_hash);
}

// A block for a new page: a fresh one while the pool is below its cap, else
// the next one round-robin, released first.
predecode_block_t *take_block()
{
    // Below the cap new memory comes first; a block released earlier is reused only once the cap
    // is reached and the rotation arrives at it.
    if (pool.block_count < predecode_settings.pool_cap) {
        if (!pool.blocks) {
            pool.blocks =
                (predecode_block_t **)std::calloc(predecode_settings.pool_cap, sizeof *pool.blocks);
            if (!pool.blocks)
                return nullptr;
        }
        auto *b = (predecode_block_t *)std::calloc(1, sizeof(predecode_block_t));
        if (b)
            pool.blocks[pool.block_count++] = b;
        return b;
    }
    if (pool.block_count == 0)
        return nullptr;
    predecode_block_t *b = pool.blocks[pool.evict_index];
    pool.evict_index = (pool.evict_index + 1) % pool.block_count;
    // A block without a page was released already, so taking it is no eviction.
    if (b->host_page) {
        predecode_block_release(b);
        predecode_counters.evictions++;
    }
    return b;
}

// Call only after predecode_drop_all, since the hash and the region slots point at these blocks.
void free_blocks()
{
    for (uint32_t i = 0; i < pool.block_count; i++)
        std::free(pool.blocks[i]);
    std::free(pool.blocks);
    pool.blocks = nullptr;
    pool.block_count = 0;
    pool.evict_index = 0;
}

// Overwrites the region entries without freeing their arrays, so the caller must have freed them.
void sync_regions()
{
    memory_code_region_t found[MEMORY_CODE_REGIONS];
    int n = memory_code_regions(found, MEMORY_CODE_REGIONS);
    pool.region_count = n;
    for (int i = 0; i < n; i++) {
        pool.regions[i] = region_t{};
        pool.regions[i].base = found[i].base;
        pool.regions[i].size = found[i].size;
    }
    predecode_generation = memory_map_generation;
    pool.synced = true;
}

// The thrash accounting of one store into b's page.
void count_store(predecode_block_t *b)
{
    // A 32-bit copy of the lookup clock; the unsigned subtraction below still gives the right
    // distance after a wrap.
    uint32_t now = (uint32_t)predecode_counters.lookups;
    bool current = b == predecode_current_block;
    int remaining = current && scheduler_slice.remaining ? *scheduler_slice.remaining : 0;
    uint64_t retired;
    // The first store after the window has run out opens a new one and counts as its store number
    // 1.
    if (now - b->window_start > predecode_settings.thrash_window) {
        b->window_start = now;
        b->stores = 0;
        b->retired = 0;
        b->budget_snapshot = current ? (uint32_t)remaining : 0;
        retired = 0;
    } else {
        retired = b->retired;
        // A budget that grew belongs to a later slice: nothing to add then.
        if (current && (int64_t)b->budget_snapshot > remaining)
            retired += (uint64_t)((int64_t)b->budget_snapshot - remaining);
    }
    if (++b->stores <= predecode_settings.thrash_limit)
        return;
    uint32_t ratio = b->family == PREDECODE_FAMILY_PPC ? predecode_settings.thrash_ratio_ppc
                                                       : predecode_settings.thrash_ratio;
    // At the 33rd store with a ratio of 64, the page is marked if fewer than 33 * 64 = 2112 were
    // retired. This only sets the flag; the next lookup of the page releases the block and starts
    // the hold.
    if ((uint64_t)b->stores * ratio > retired)
        b->demoted = 1;
    // A PowerPC page that is not running and has retired nothing is treated as data. It is
    // released at once and gets no hold, so a later lookup may take a block for it again.
    if (b->family == PREDECODE_FAMILY_PPC && !current && retired == 0) {
        predecode_block_release(b);
        predecode_counters.data_releases++;
    }
}

}  // namespace

// ---- Settings ---------------------------------------------------------------

void predecode_set_enabled(uint32_t value)
{
    // Only bit 0 counts. Clearing the hash removes direct hits, so pages must pass through
    // predecode_lookup_block, which tests the setting; the blocks themselves stay linked.
    predecode_settings.enabled = value & 1;
    hash_clear();
}

void predecode_set_elide(uint32_t level)
{
    // Entries decoded under the old level must not survive, hence the drop.
    predecode_settings.elide = level > 2 ? 2 : level;
    predecode_drop_all();
}

int predecode_set_pool_cap(uint32_t cap)
{
    // A refused cap changes nothing.
    if (cap < 16 || cap > 65536)
        return -22;
    // Unlink first, then free. The pointer array goes too, because its size is the old cap;
    // take_block makes one of the new size.
    predecode_drop_all();
    free_blocks();
    predecode_settings.pool_cap = cap;
    if (pool.pool_change_hook)
        pool.pool_change_hook();
    return 0;
}

// ---- Blocks -----------------------------------------------------------------

predecode_block_t *predecode_lookup_block(uint8_t *host_page, uint32_t guest_page, uint32_t family)
{
    if (!predecode_settings.enabled)
        return nullptr;
    if (!pool.hook_installed)
        predecode_install_store_hook();
    if (!pool.synced || predecode_generation != memory_map_generation)
        predecode_drop_all();
    // Counted after the possible drop, which zeroes the counters. The value is the clock for
    // windows and holds, and the drop frees the old holds along with it.
    uint64_t now = ++predecode_counters.lookups;

    int ri = find_region(host_page);
    if (ri < 0) {
        predecode_counters.lookup_noregion++;
        return nullptr;
    }
    region_t *r = &pool.regions[ri];
    if (!region_arrays(r))
        return nullptr;
    uint32_t slot = (uint32_t)((size_t)(host_page - r->base) >> PAGE_SHIFT);
    if (slot >= r->pages)
        return nullptr;

    if (predecode_block_t *b = r->slots[slot]) {
        if (!b->demoted) {
            // The same host page now appears at another guest address: the block stays but its
            // decoded entries are cleared.
            if (b->guest_page != guest_page) {
                reset_entries(b);
                b->guest_page = guest_page;
                predecode_counters.realiases++;
            }
            hash_put(b);
            return b;
        }
        // The hold doubles with each demotion of the page: 65536 lookups, then 131072, up to 65536
        // << 8 = 16777216. The shift uses the count from before this demotion.
        uint8_t &count = r->demote_count[slot];
        r->hold_until[slot] =
            now + ((uint64_t)predecode_settings.demote_hold << (count < 8 ? count : 8));
        if (count < 255)
            count++;
        predecode_block_release(b);
        predecode_counters.demotions++;
        return nullptr;
    }
    if (now < r->hold_until[slot]) {
        predecode_counters.lookup_held++;
        return nullptr;
    }

    predecode_block_t *b = take_block();
    if (!b)
        return nullptr;
    b->host_page = host_page;
    b->guest_page = guest_page;
    b->region = (uint32_t)ri;
    b->slot = slot;
    b->serial = pool.next_serial++;
    b->stores = 0;
    b->window_start = (uint32_t)now;
    b->retired = 0;
    b->budget_snapshot = 0;
    b->family = family;
    b->demoted = 0;
    // Must follow the family assignment above, which places the sentinel.
    reset_entries(b);
    r->slots[slot] = b;
    // Paired with the clear in predecode_block_release, so a page carries the mark while a block
    // is linked to it.
    memory_code_page_set(host_page, CODE_MARK);
    predecode_counters.allocs++;
    pool.live++;
    hash_put(b);
    return b;
}

uint32_t predecode_block_count(void)
{
    return pool.live;
}

// May be called again on a released block: a null host_page skips the unlinking, so live is not
// lowered twice.
void predecode_block_release(predecode_block_t *block)
{
    if (!block)
        return;
    if (block->host_page) {
        if (block->region < (uint32_t)pool.region_count) {
            region_t *r = &pool.regions[block->region];
            if (r->slots && block->slot < r->pages && r->slots[block->slot] == block)
                r->slots[block->slot] = nullptr;
        }
        memory_code_page_clear(block->host_page, CODE_MARK);
        block->host_page = nullptr;
        block->demoted = 0;
        if (pool.live > 0)
            pool.live--;
    }
    if (predecode_current_block == block)
        predecode_current_block = nullptr;
}

void predecode_drop_all(void)
{
    // Runs while the blocks and the hash are still intact.
    if (pool.drop_hook)
        pool.drop_hook();
    // Blocks go before the region arrays, because a release writes to its region's slots.
    for (uint32_t i = 0; i < pool.block_count; i++)
        if (pool.blocks[i]->host_page)
            predecode_block_release(pool.blocks[i]);
    for (int i = 0; i < pool.region_count; i++)
        free_region_arrays(&pool.regions[i]);
    pool.evict_index = 0;
    pool.live = 0;
    predecode_current_block = nullptr;
    hash_clear();
    predecode_counters = predecode_counters_t{};
    for (uint32_t *hist : pool.hist)
        if (hist)
            std::memset(hist, 0, HIST_IDS * sizeof *hist);
    // Comes last, since the steps above still need the old region list.
    sync_regions();
}

void predecode_store_hook(uint8_t *host, size_t length)
{
    // After a map change the regions are out of date; the next lookup drops every block anyway.
    if (length == 0 || !pool.synced || predecode_generation != memory_map_generation)
        return;
    int ri = find_region(host);
    if (ri < 0 || !pool.regions[ri].slots)
        return;
    const region_t &r = pool.regions[ri];
    size_t offset = (size_t)(host - r.base);
    predecode_block_t *b = r.slots[offset >> PAGE_SHIFT];
    if (!b)
        return;
    uint32_t o = (uint32_t)(offset & (PAGE_BYTES - 1));
    // Clips the store to this page: offset 4094 with length 8 ends at 4095. Comparing this way
    // round keeps a huge length from overflowing the sum.
    uint32_t e = length - 1 >= PAGE_BYTES - 1 - o ? PAGE_BYTES - 1 : o + (uint32_t)length - 1;
    uint32_t first, last;
    if (b->family == PREDECODE_FAMILY_PPC) {
        first = o / 4;
        last = e / 4;
    } else {
        // Entries stand for 2 bytes here. A store at offset 100 clears from entry 50 - 11 = 39,
        // byte 78, which is 22 bytes earlier; offsets below 22 start at entry 0.
        first = o < LOOK_BACK_68K ? 0 : o / 2 - LOOK_BACK_68K / 2;
        last = e / 2;
    }
    bool changed = false;
    for (uint32_t i = first; i <= last; i++)
        if (b->entries[i].id != PREDECODE_ID_UNDECODED) {
            b->entries[i].id = PREDECODE_ID_UNDECODED;
            changed = true;
        }
    // Counts stores that hit decoded entries, not the entries cleared.
    if (changed)
        predecode_counters.invalidations++;
    // Must stay last, as it may release b.
    count_store(b);
}

// ---- Decode histogram -------------------------------------------------------

void predecode_hist_count(uint32_t family, uint32_t id)
{
    if (family < PREDECODE_FAMILIES) {
        uint32_t *&hist = pool.hist[family];
        // If the allocation fails, the family's histogram is skipped, but decodes still goes up.
        if (!hist)
            hist = (uint32_t *)std::calloc(HIST_IDS, sizeof *hist);
        if (hist)
            hist[id & (HIST_IDS - 1)]++;
    }
    predecode_counters.decodes++;
}

void predecode_hist_print(uint32_t count)
{
    static const char *const family_names[PREDECODE_FAMILIES] = {"68k", "ppc"};
    if (count == 0)
        count = 40;
    for (uint32_t f = 0; f < PREDECODE_FAMILIES; f++) {
        uint32_t *hist = pool.hist[f];
        if (!hist)
            continue;
        uint64_t total = 0;
        for (uint32_t id = 0; id < HIST_IDS; id++)
            total += hist[id];
        if (total == 0)
            continue;
        std::printf("%s: %llu decoded entries\n", family_names[f], (unsigned long long)total);
        // Each round picks the largest count left, the lowest id on a tie, and zeroes it after
        // printing. Printing therefore uses up the rows shown; total was summed before, so the
        // percentages are unaffected.
        for (uint32_t n = 0; n < count; n++) {
            uint32_t best = 0;
            for (uint32_t id = 1; id < HIST_IDS; id++)
                if (hist[id] > hist[best])
                    best = id;
            uint32_t hits = hist[best];
            if (hits == 0)
                break;
            const char *name = pool.names[f] ? pool.names[f](best) : nullptr;
            std::printf("  %5s%% %9u  %-5u %s\n",
                        number_fixed((double)hits * 100.0 / (double)total, 1).text, hits, best,
                        name ? name : "?");
            hist[best] = 0;
        }
    }
    std::fflush(stdout);
}

// ---- Hooks ------------------------------------------------------------------

void predecode_set_name_hook(uint32_t family, predecode_name_fn fn)
{
    if (family < PREDECODE_FAMILIES)
        pool.names[family] = fn;
}

void predecode_set_drop_hook(void (*fn)(void))
{
    // Null removes the hook, since predecode_drop_all tests it before calling.
    pool.drop_hook = fn;
}

void predecode_set_pool_change_hook(void (*fn)(void))
{
    pool.pool_change_hook = fn;
}

// The first enabled lookup calls this if nobody has done so earlier.
void predecode_install_store_hook(void)
{
    memory_set_code_write_hook(predecode_store_hook);
    pool.hook_installed = true;
}
