/*
 * Scans a directory into a sorted array and keeps the result in one of a few slots, so that later
 * requests can page through it without another scan. A caller first asks afp_listing_cache_find,
 * which discards a stale snapshot, and builds a new one when that gives nothing. All lookups work
 * on the one selected cache; with none selected they find and build nothing. A slot owns its
 * entries, and a use counter stamped on it at each build or hit decides which slot is replaced.
 */
#include "core/network/afp_listing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#include "core/network/afp_catalog.h"
#include "core/network/afp_volume.h"
#include "core/object/log.h"

namespace {

// The array doubles from here: 64, 128 and so on, reaching 65536 after ten doublings, enough for
// AFP_LISTING_MAX entries.
constexpr uint64_t kFirstCapacity = 64;

log_category_t *afp_cat()
{
    static log_category_t *cat = log_category_get("afp");
    return cat;
}

// Borrowed, not owned: selecting another cache does not free this one.
afp_listing_cache_t *current;

// Zeroing also resets used, so a cleared slot is a free slot. Pointers to the slot's entries are
// dead after this.
void clear_slot(afp_listing_t *slot)
{
    std::free(slot->entries);
    std::memset(slot, 0, sizeof *slot);
}

const char *shown(const char *dir)
{
    return *dir ? dir : "<root>";
}

}  // namespace

afp_listing_cache_t *afp_listing_cache_create(void)
{
    // Zeroed memory is a valid empty cache, since used is 0 in every slot; null when memory runs
    // out.
    return static_cast<afp_listing_cache_t *>(std::calloc(1, sizeof(afp_listing_cache_t)));
}

void afp_listing_cache_free(afp_listing_cache_t *cache)
{
    if (!cache)
        return;
    for (afp_listing_t &slot : cache->slots)
        clear_slot(&slot);
    // Freeing the selected cache also deselects it, or later calls would reach into freed memory.
    if (current == cache)
        current = nullptr;
    std::free(cache);
}

void afp_listing_cache_set(afp_listing_cache_t *cache)
{
    current = cache;
}

afp_listing_cache_t *afp_listing_cache_current(void)
{
    return current;
}

void afp_listing_cache_drop(int session_ref, int vol_id)
{
    if (!current)
        return;
    // The two filters combine: session 3 with volume -1 drops that session's listings on every
    // volume, and -1 for both empties the cache.
    for (afp_listing_t &slot : current->slots)
        if (slot.used && (session_ref < 0 || slot.session == session_ref) &&
            (vol_id < 0 || slot.vol_id == vol_id))
            clear_slot(&slot);
}

afp_listing_t *afp_listing_cache_find(uint16_t session, afp_volume_t *vol, uint32_t dir_cnid)
{
    if (!current || !vol)
        return nullptr;
    for (afp_listing_t &slot : current->slots) {
        if (!slot.used || slot.session != session || slot.vol_id != vol->vol_id ||
            slot.dir_cnid != dir_cnid)
            continue;
        // A change anywhere in the volume outdates the snapshot, not just one in this directory.
        // The slot is freed at once and the caller has to build again.
        if (slot.generation != afp_catalog_generation(vol->catalog) ||
            slot.change_count != vol->change_count) {
            clear_slot(&slot);
            return nullptr;
        }
        // A hit makes this the most recently used slot. The pointer returned stays the cache's and
        // lasts only until the slot is cleared or rebuilt.
        slot.stamp = ++current->use_counter;
        return &slot;
    }
    return nullptr;
}

// Picks a slot without clearing it. The lowest stamp marks the one unused for longest, tracked
// both for the session and over all slots.
afp_listing_t *afp_listing_cache_victim(int session_ref, int *held_out)
{
    if (held_out)
        *held_out = 0;
    if (!current)
        return nullptr;
    int held = 0;
    afp_listing_t *own_oldest = nullptr, *free_slot = nullptr, *oldest = nullptr;
    for (afp_listing_t &slot : current->slots) {
        if (!slot.used) {
            if (!free_slot)
                free_slot = &slot;
            continue;
        }
        if (!oldest || slot.stamp < oldest->stamp)
            oldest = &slot;
        // With a negative session_ref nothing is skipped here, so held counts every used slot.
        if (session_ref >= 0 && slot.session != session_ref)
            continue;
        held++;
        if (!own_oldest || slot.stamp < own_oldest->stamp)
            own_oldest = &slot;
    }
    if (held_out)
        *held_out = held;
    // A session at its share gives up its own oldest listing even while other slots are free.
    // Holding stamps 5, 9, 12 and 20, it loses the one with 5, so one busy workstation cannot push
    // out the others.
    if (session_ref >= 0 && held >= AFP_LISTING_SESSION_SHARE)
        return own_oldest;
    return free_slot ? free_slot : oldest;
}

int afp_listing_order(const void *a, const void *b)
{
    const auto *x = static_cast<const afp_listing_entry_t *>(a);
    const auto *y = static_cast<const afp_listing_entry_t *>(b);
    int order = afp_name_casecmp(x->name, y->name);
    // Names that differ only in case, such as "readme" and "README", can both exist on the host.
    // The byte comparison gives them a fixed order, which qsort alone would not promise for equal
    // elements.
    return order ? order : std::strcmp(x->name, y->name);
}

afp_listing_t *afp_listing_build(uint16_t session, afp_volume_t *vol, uint32_t dir_cnid,
                                 const char *dir)
{
    if (!current || !vol || !dir)
        return nullptr;
    afp_listing_t *slot = nullptr;
    // A listing of the same directory is replaced in its own slot, so a key never occupies two and
    // the lookup can stop at its first match.
    for (afp_listing_t &s : current->slots)
        if (s.used && s.session == session && s.vol_id == vol->vol_id && s.dir_cnid == dir_cnid)
            slot = &s;
    if (!slot)
        slot = afp_listing_cache_victim(session, nullptr);
    if (!slot)
        return nullptr;
    // The old snapshot goes before the scan, so a failure further down leaves a free slot rather
    // than outdated entries.
    clear_slot(slot);

    char host[AFP_HOST_PATH_MAX];
    const std::string root = afp_volume_real_path(vol);
    std::string real;
    DIR *d = afp_host_path(vol, dir, host, sizeof host) && afp_path_inside(vol, dir, true, &real)
                 ? opendir(host)
                 : nullptr;
    if (!d)
        return nullptr;
    afp_listing_entry_t *entries = nullptr;
    uint64_t count = 0, capacity = 0;
    const char *reason = nullptr;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !afp_name_visible(name))
            continue;
        char rel[AFP_REL_PATH_MAX];
        if (!afp_path_append(dir, name, rel, sizeof rel)) {
            log_printf(afp_cat(), 2, "AFP FPEnumerate: '%s/%s' not listed -- path too long", dir,
                       name);
            continue;
        }
        // A link that leads out (or nowhere) is left out, since every command
        // refuses it; listing it would show the size or contents of what it
        // leads to.
        std::string name_real = real;
        if (!afp_name_inside(root, &name_real, name, std::strlen(name))) {
            log_printf(afp_cat(), 2, "AFP FPEnumerate: '%s' not listed -- it leads outside", rel);
            continue;
        }
        struct stat st;
        if (!afp_stat_path(vol, rel, &st)) {
            log_printf(afp_cat(), 2, "AFP FPEnumerate: '%s' not listed -- cannot stat it", rel);
            continue;
        }
        // Tested before adding: 65535 entries still make a listing, one more gives up the whole of
        // it, since a cut one would pass for complete.
        if (count == AFP_LISTING_MAX) {
            reason = "more entries than a listing can page";
            break;
        }
        if (count == capacity) {
            uint64_t grown = capacity ? capacity * 2 : kFirstCapacity;
            // The result is held apart because a failed realloc leaves the old block allocated,
            // and it must still be freed below.
            auto *more = static_cast<afp_listing_entry_t *>(
                std::realloc(entries, grown * sizeof(afp_listing_entry_t)));
            if (!more) {
                reason = "out of memory";
                break;
            }
            entries = more;
            capacity = grown;
        }
        afp_listing_entry_t &entry = entries[count++];
        std::snprintf(entry.name, sizeof entry.name, "%s", name);
        entry.is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
        entry.st = st;
    }
    closedir(d);
    if (reason) {
        log_printf(afp_cat(), 1, "AFP FPEnumerate: '%s' not listed -- %s", shown(dir), reason);
        std::free(entries);
        return nullptr;
    }
    // An empty directory has no array to sort, but it still becomes a valid listing with a count
    // of 0.
    if (count)
        std::qsort(entries, size_t(count), sizeof(afp_listing_entry_t), afp_listing_order);
    // New objects get their catalog node ids in name order.
    for (uint64_t i = 0; i < count && vol->catalog; i++) {
        char rel[AFP_REL_PATH_MAX];
        if (afp_path_append(dir, entries[i].name, rel, sizeof rel))
            afp_catalog_resolve(vol->catalog, rel, true, entries[i].is_dir);
    }
    slot->used = 1;
    slot->session = session;
    slot->vol_id = vol->vol_id;
    slot->dir_cnid = dir_cnid;
    std::snprintf(slot->dir, sizeof slot->dir, "%s", dir);
    // Both counters are read after the node ids were handed out. Taken earlier, a change made by
    // that step would leave the new snapshot stale at its first lookup.
    slot->generation = afp_catalog_generation(vol->catalog);
    slot->change_count = vol->change_count;
    slot->stamp = ++current->use_counter;
    // The slot takes over the array here; clear_slot frees it.
    slot->entries = entries;
    slot->count = count;
    return slot;
}
