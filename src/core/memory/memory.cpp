// The memory map: creation, the current map, device regions and host regions.

#include "core/memory/memory.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "core/checkpoint.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_internal.h"
#include "core/memory/memory_object.h"
#include "core/object/log.h"

// The map whose tables are published in the globals, or null. memory_set_active is what changes
// it, so that the copies below stay in step.
memory_t *memory_current;
// Both operation tables stay null until their setters run, so code here tests memory_mmu_ops
// before calling through it.
const memory_mmu_ops_t *memory_mmu_ops;
const memory_lisa_ops_t *memory_lisa_ops;

// Copies of the current map's values, kept outside it so an access need not go through the map
// pointer. A change to the map's own mask must be repeated here.
uint32_t memory_address_mask;
uint32_t memory_page_count;
// Goes up when a different map, or none, becomes current, but not when the same map is activated
// again.
uint32_t memory_map_generation;

namespace {

// With no map current the CPU's tables point here and the mask is 0, so the
// fast paths stay branch-free and every access reaches the slow paths.
uint64_t no_map_table[1];

const char CKPT_SOURCE[] = "src/core/memory/memory";

log_category_t *log_cat()
{
    static log_category_t *cat = log_category_get("memory");
    return cat;
}

// Passing a null pointer to a %s format is undefined, so log lines print "?" instead.
const char *shown(const char *name)
{
    return name ? name : "?";
}

// The text must not be null. The caller owns the copy and releases it with free; the result is
// null when memory runs out.
char *copy_text(const char *text)
{
    size_t n = std::strlen(text) + 1;
    char *copy = (char *)std::malloc(n);
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// The published pointers lead into the map's own arrays, not to copies, so a map must be
// unpublished before its storage is freed.
void publish_tables(const memory_t *m)
{
    memory_watch_total = m ? m->watch_total : 0;
    if (!m) {
        // A zero mask turns any address into page 0, the one entry no_map_table has. A wider mask
        // here would index past that table.
        memory_address_mask = 0;
        memory_page_count = 0;
        memory_read_table = memory_write_table = no_map_table;
        memory_fast_read_super = memory_fast_write_super = no_map_table;
        memory_fast_read_user = memory_fast_write_user = no_map_table;
        return;
    }
    memory_address_mask = m->active_mask;
    memory_page_count = m->page_count;
    memory_fast_read_super = m->read_super;
    memory_fast_write_super = m->write_super;
    memory_fast_read_user = m->read_user;
    memory_fast_write_user = m->write_user;
    // The general tables start out as the supervisor ones at each publish, whatever mode the CPU
    // is in.
    memory_read_table = m->read_super;
    memory_write_table = m->write_super;
}

// On failure the arrays already allocated stay in m for the caller to release with free_storage.
// This relies on m having been zeroed, so that the others are null.
bool allocate_tables(memory_t *m, uint32_t address_bits)
{
    // Any width other than 32 is treated as 24 bits. With 4 KB pages that is 0x1000 pages for 16
    // MB, against 0x100000 pages for 4 GB.
    bool wide = address_bits == 32;
    m->full_mask = wide ? 0xFFFFFFFFu : 0x00FFFFFFu;
    m->active_mask = m->full_mask;
    m->page_count = wide ? 0x100000u : 0x1000u;
    size_t pages = m->page_count;
    // One buffer holds RAM first and ROM straight after it, so ROM starts at offset ram_size. The
    // cast widens the sum before the sizes are added.
    size_t buffer = (size_t)m->ram_size + m->rom_size;
    // calloc of 0 bytes may give NULL; one spare byte keeps the pointer valid.
    m->buffer = (uint8_t *)std::calloc(buffer ? buffer : 1, 1);
    m->pages = (memory_page_t *)std::calloc(pages, sizeof(memory_page_t));
    m->read_super = (uint64_t *)std::calloc(pages, sizeof(uint64_t));
    m->write_super = (uint64_t *)std::calloc(pages, sizeof(uint64_t));
    m->read_user = (uint64_t *)std::calloc(pages, sizeof(uint64_t));
    m->write_user = (uint64_t *)std::calloc(pages, sizeof(uint64_t));
    m->watch_logical = (uint16_t *)std::calloc(pages, sizeof(uint16_t));
    m->watch_physical = (uint16_t *)std::calloc(pages, sizeof(uint16_t));
    m->mb_marks = (uint8_t *)std::calloc(pages / MEMORY_PAGES_PER_MB, 1);
    return m->buffer && m->pages && m->read_super && m->write_super && m->read_user &&
           m->write_user && m->watch_logical && m->watch_physical && m->mb_marks;
}

// Also takes a partly built map, since free accepts null. It does not touch the globals or the
// object nodes; memory_free deals with those first.
void free_storage(memory_t *m)
{
    // Each region is unlinked before it is freed, because its next pointer cannot be read
    // afterwards.
    while (memory_region_t *r = m->regions) {
        m->regions = r->next;
        std::free(r->name);
        std::free(r);
    }
    memory_direct_free(m);
    memory_code_trap_free(m);
    std::free(m->fill_log);
    std::free(m->pages);
    std::free(m->read_super);
    std::free(m->write_super);
    std::free(m->read_user);
    std::free(m->write_user);
    std::free(m->watch_logical);
    std::free(m->watch_physical);
    std::free(m->mb_marks);
    std::free(m->buffer);
    std::free(m->rom_name);
    std::free(m);
}

// The window packs its last address in the upper 32 bits and its first in the lower:
// 0x00FFFFFF00F00000 covers $F00000 to $FFFFFF.
void set_window(memory_t *m, uint64_t window)
{
    m->bus_error_low = (uint32_t)window;
    m->bus_error_high = (uint32_t)(window >> 32);
}

// The pages [first, last] of a region, by the full mask; false when it
// claims none.
bool region_pages(const memory_t *m, uint32_t base, uint32_t size, uint32_t *first, uint32_t *last)
{
    // The unsigned sum comes out below base when the region runs past 32 bits. Subtracting 1 first
    // lets a region end exactly at $FFFFFFFF: $FFFFF000 + $1000 is accepted.
    if (size == 0 || base + size - 1 < base)
        return false;
    *first = (base & m->full_mask) >> MEMORY_PAGE_SHIFT;
    *last = ((base + size - 1) & m->full_mask) >> MEMORY_PAGE_SHIFT;
    // Masking can turn the range round. On a 24-bit map, $FFF000 + $2000 gives first page $FFF and
    // last page 0, so the region claims nothing.
    return *last >= *first;
}

}  // namespace

// Builds a map, makes it current and fills it from the ROM image and then from the checkpoint, if
// given. Returns null when the map or its tables cannot be allocated, and the previous map then
// stays current.
memory_t *memory_new(int address_bits, uint32_t ram_size, uint32_t rom_size,
                     uint64_t bus_error_window, const memory_rom_image_t *rom, checkpoint_t *stream)
{
    memory_t *m = (memory_t *)std::calloc(1, sizeof(memory_t));
    if (!m) {
        log_printf(log_cat(), 0, "Error: out of memory constructing the memory map");
        return nullptr;
    }
    // Both sizes must be set before allocate_tables, which works out the buffer size from them.
    m->ram_size = ram_size;
    m->rom_size = rom_size;
    set_window(m, bus_error_window);
    m->fill_overflow = 1;  // the first flush clears everything
    m->direct_generation = 1;
    // The map is not yet current and has no node at this point, so releasing its storage is
    // enough.
    if (!allocate_tables(m, (uint32_t)address_bits)) {
        free_storage(m);
        log_printf(log_cat(), 0, "Error: out of memory constructing the memory map");
        return nullptr;
    }
    memory_set_active(m);
    if (rom && rom->data && rom->size) {
        // An image larger than the ROM area is cut to fit. A smaller one leaves the rest of the
        // area zero from calloc.
        size_t n = rom->size < rom_size ? rom->size : rom_size;
        std::memcpy(m->buffer + ram_size, rom->data, n);
        if (rom->name)
            m->rom_name = copy_text(rom->name);
    }
    // Read after the image so that the saved contents win: RAM first and then the ROM block, the
    // order memory_checkpoint_save writes them in. A path that comes back replaces the image's
    // name, and the map owns it from then on.
    if (stream) {
        ckpt_read(stream, m->buffer, ram_size, nullptr, CKPT_SOURCE, __LINE__);
        char *path = nullptr;
        ckpt_read_file_block(stream, m->buffer + ram_size, rom_size, &path, CKPT_SOURCE, __LINE__);
        if (path) {
            std::free(m->rom_name);
            m->rom_name = path;
        }
    }
    m->node = memory_node_create(m, &m->peek_node, &m->poke_node);
    return m;
}

void memory_checkpoint_save(const memory_t *map, checkpoint_t *stream)
{
    if (!map)
        return;
    ckpt_write(stream, map->buffer, map->ram_size, nullptr, CKPT_SOURCE, __LINE__);
    // A ROM put together from several files (the Lisa's two chips) is no
    // one file's content: its bytes travel themselves.
    const char *name = map->rom_name ? map->rom_name : "";
    struct stat st;
    // A name stands for the whole ROM only if a file of exactly that size exists. With a
    // 16384-byte ROM and a name that leads to an 8192-byte file, the bytes are written instead.
    bool whole_file = !*name || (stat(name, &st) == 0 && (uint64_t)st.st_size == map->rom_size);
    if (whole_file)
        ckpt_write_file_block(stream, name, CKPT_SOURCE, __LINE__);
    else
        ckpt_write_content_block(stream, name, map->buffer + map->ram_size, map->rom_size,
                                 CKPT_SOURCE, __LINE__);
}

// The order matters: the nodes were made for this map and go first, then the globals stop pointing
// into it, and only then is its storage freed.
void memory_free(memory_t *map)
{
    if (!map)
        return;
    memory_node_free(map->node, map->peek_node, map->poke_node);
    if (memory_current == map)
        memory_set_active(nullptr);
    free_storage(map);
}

// Makes a map current, or none when given null. Activating the current map again is useful too: it
// republishes the tables and runs the activate hook.
void memory_set_active(memory_t *map)
{
    memory_t *previous = memory_current;
    memory_current = map;
    publish_tables(map);
    // Code pages are attached again and the generation is raised only on a real change of map, so
    // a repeat activation leaves both as they were.
    if (previous != map) {
        memory_codepage_attach(map);
        memory_map_generation++;
    }
    // Runs last, when the globals already describe this map, so the hook can rely on or replace
    // what was just published.
    if (map && map->hooks.activate)
        map->hooks.activate(map->hooks.user);
}

void memory_set_address_mask(memory_t *map, uint32_t mask, uint64_t bus_error_window)
{
    if (!map)
        return;
    // Clamped to the map's full width so that page numbers stay inside its tables: $FFFFFFFF on a
    // 24-bit map becomes $00FFFFFF.
    map->active_mask = mask & map->full_mask;
    set_window(map, bus_error_window);
    // Only the mask has a global copy. The bus error window is read through memory_current, so it
    // needs no such step.
    if (memory_current == map)
        memory_address_mask = map->active_mask;
}

// Both ends of the window are included. With no current map the answer is false.
bool memory_in_bus_error_window(uint32_t address)
{
    const memory_t *m = memory_current;
    return m && m->bus_error_low <= address && address <= m->bus_error_high;
}

void memory_set_cpu_iface(memory_t *map, const memory_cpu_hooks_t *hooks)
{
    if (!map)
        return;
    // The hooks are copied, so the caller's structure need not outlive the call. Passing null
    // clears them.
    if (hooks)
        map->hooks = *hooks;
    else
        map->hooks = memory_cpu_hooks_t{};
    // Activating the current map again runs the new activate hook at once instead of at the next
    // change of map.
    if (memory_current == map)
        memory_set_active(map);
}

// The hook decides which path the host region functions take. Setting it does not replay regions
// added earlier, so it belongs before them.
void memory_set_host_page_hook(memory_t *map, memory_host_page_hook_t hook)
{
    if (map)
        map->host_page_hook = hook;
}

// The map borrows this pointer: free_storage does not release it.
void memory_set_mmu(memory_t *map, mmu_t *mmu)
{
    if (map)
        map->mmu = mmu;
}

void memory_set_lisa_mmu(memory_t *map, lisa_mmu_t *lisa)
{
    if (map)
        map->lisa = lisa;
}

mmu_t *memory_mmu_current(void)
{
    return memory_mmu_of(memory_current);
}

mmu_t *memory_mmu_of(const memory_t *map)
{
    return map ? map->mmu : nullptr;
}

// Compares the pointer without following it, and leaves a current map that uses another MMU alone.
void memory_mmu_forget(const mmu_t *ctx)
{
    if (ctx && memory_current && memory_current->mmu == ctx)
        memory_current->mmu = nullptr;
}

void memory_set_mmu_ops(const memory_mmu_ops_t *ops)
{
    memory_mmu_ops = ops;
}

bool memory_lisa_current(void)
{
    return memory_current && memory_current->lisa;
}

void memory_set_lisa_ops(const memory_lisa_ops_t *ops)
{
    memory_lisa_ops = ops;
}

// ---- Regions ---------------------------------------------------------------

void memory_map_add(memory_t *map, uint32_t base, uint32_t size, const char *name,
                    const memory_ops_t *handlers, void *data)
{
    if (!map)
        return;
    log_category_t *cat = log_cat();
    memory_region_t *r = (memory_region_t *)std::calloc(1, sizeof(memory_region_t));
    if (!r) {
        log_printf(cat, 0, "Error: out of memory adding region '%s'", shown(name));
        return;
    }
    // A null name is stored as an empty string, while the log lines show it as "?".
    r->name = copy_text(name ? name : "");
    r->data = data;
    r->base = base;
    r->size = size;
    // The handlers are copied into the region, and the page entries below point at that copy. The
    // region must therefore live as long as any page refers to it.
    if (handlers)
        r->ops = *handlers;
    // New regions go to the front, so memory_map_remove meets the latest first when two share a
    // base and data pointer. A region that claims no pages is listed as well and can be removed
    // the same way.
    r->next = map->regions;
    map->regions = r;

    uint32_t first, last;
    if (size == 0) {
        log_printf(cat, 0, "memory_map_add('%s'): zero size at $%08X claims no pages", shown(name),
                   base);
    } else if (base + size - 1 < base) {
        log_printf(cat, 0,
                   "memory_map_add('%s'): $%08X + $%08X wraps the address space; the region "
                   "will claim no pages",
                   shown(name), base, size);
    } else {
        // $1800 + $1000 ends at $27FF, so it claims pages 1 and 2 in full.
        if ((base | size) & MEMORY_PAGE_MASK)
            log_printf(cat, 2,
                       "memory_map_add('%s'): $%08X+$%08X is not page-aligned; it claims whole "
                       "pages and can collide with a neighbour in the same page",
                       shown(name), base, size);
        // Zero size and wrapping were ruled out above, so a false result here means an inverted
        // range. Both page numbers are set in that case and can be logged.
        if (!region_pages(map, base, size, &first, &last)) {
            log_printf(cat, 0,
                       "memory_map_add('%s'): page range $%X..$%X is inverted; the region "
                       "claims no pages",
                       shown(name), first, last);
        } else {
            for (uint32_t i = first; i <= last && i < map->page_count; i++) {
                const memory_page_t *old = &map->pages[i];
                if (old->ops)
                    log_printf(cat, 2,
                               "memory_map_add('%s'): page $%X was already claimed by a device "
                               "at $%08X; replacing it",
                               shown(name), i, old->base);
                // The latest region wins a page that two of them claim. The slots are cleared
                // after the page changes hands, so no entry made for its former owner remains.
                memory_page_put_device(map, i, &r->ops, data, base);
                memory_clear_slots(map, i);
            }
        }
    }
    memory_notify_fast_change(map);
}

void memory_map_remove(memory_t *map, uint32_t base, void *data)
{
    if (!map)
        return;
    memory_region_t **link = &map->regions;
    // Base and data must both match, which tells apart devices added at the same address. Walking
    // the links themselves lets the first region be unlinked like any other.
    while (*link && ((*link)->base != base || (*link)->data != data))
        link = &(*link)->next;
    memory_region_t *r = *link;
    if (!r)
        return;
    *link = r->next;
    uint32_t first, last;
    if (region_pages(map, r->base, r->size, &first, &last)) {
        // A page that a later region took over has a different ops pointer and is left alone.
        // Pages still owned are cleared, not handed back to an earlier owner.
        for (uint32_t i = first; i <= last && i < map->page_count; i++)
            if (map->pages[i].ops == &r->ops)
                memory_page_put_clear(map, i);
    }
    // Freed only once the pages are cleared, because their ops pointers lead into this region.
    std::free(r->name);
    std::free(r);
    memory_notify_fast_change(map);
}

// Host regions, like device regions, belong to the map they are given (its
// MMU context, host page hook and fill list), not to whichever map is current:
// a region a board adds to a map that is not current must never land in the
// running machine's records.
void memory_map_host_region(memory_t *map, const char *name, uint8_t *host, uint32_t phys,
                            uint32_t size, uint32_t flags)
{
    (void)name;
    if (!map)
        return;
    // Without a page hook the region goes to the map's MMU, if there is one, and no fill entry is
    // made.
    if (!map->host_page_hook) {
        if (map->mmu && memory_mmu_ops)
            memory_mmu_ops->register_host_region(map->mmu, host, phys, size, (uint8_t)flags);
        memory_notify_fast_change(map);
        return;
    }
    if (!host || size == 0)
        return;
    // The hook gets one call per page: a size of $2800 gives three, at offsets 0, $1000 and $2000.
    for (uint32_t offset = 0; offset < size; offset += MEMORY_PAGE_SIZE)
        map->host_page_hook((phys + offset) >> MEMORY_PAGE_SHIFT, host + offset, flags);
    memory_fill_entry_t *entry = nullptr;
    // A region with the same base and size reuses its entry and updates the host pointer and
    // flags, so mapping it again does not use up the fixed list.
    for (int i = 0; i < map->fill_entries; i++)
        if (map->fills[i].base == phys && map->fills[i].size == size)
            entry = &map->fills[i];
    if (!entry) {
        if (map->fill_entries == MEMORY_FILL_ENTRIES) {
            log_printf(log_cat(), 0,
                       "memory_map_host_region: fill list full (%d); region $%08X+$%X not "
                       "recorded",
                       MEMORY_FILL_ENTRIES, phys, size);
            return;
        }
        entry = &map->fills[map->fill_entries++];
        entry->base = phys;
        entry->size = size;
    }
    entry->host = host;
    entry->flags = (uint8_t)flags;
    memory_notify_fast_change(map);
}

// Makes a host region that is already mapped appear at a second address. The region must be
// registered first, since an alias that finds none is logged and dropped.
void memory_map_host_region_alias(memory_t *map, uint32_t alias, uint32_t phys)
{
    if (!map)
        return;
    bool done = false;
    if (map->host_page_hook) {
        for (int i = 0; i < map->fill_entries && !done; i++) {
            const memory_fill_entry_t *e = &map->fills[i];
            // Only the exact start of a recorded region matches: with one region at $0, an alias
            // to $2000 finds nothing even if the region covers that address.
            if (e->base != phys)
                continue;
            for (uint32_t offset = 0; offset < e->size; offset += MEMORY_PAGE_SIZE)
                map->host_page_hook((alias + offset) >> MEMORY_PAGE_SHIFT, e->host + offset,
                                    e->flags);
            done = true;
        }
    } else if (map->mmu && memory_mmu_ops) {
        done = memory_mmu_ops->alias_host_region(map->mmu, alias, phys);
    }
    if (!done)
        log_printf(log_cat(), 1,
                   "memory_map_host_region_alias: no host region at phys $%08X; alias $%08X "
                   "dropped",
                   phys, alias);
}

// ---- Accessors -------------------------------------------------------------

uint8_t *memory_buffer_ptr(memory_t *map, uint32_t offset)
{
    // Offsets count from the start of RAM, and ROM follows at ram_size.
    return map && map->buffer ? map->buffer + offset : nullptr;
}

uint32_t memory_ram_size(const memory_t *map)
{
    return map ? map->ram_size : 0;
}

uint32_t memory_rom_size(const memory_t *map)
{
    return map ? map->rom_size : 0;
}

uint8_t *memory_rom_ptr(memory_t *map)
{
    return map && map->buffer ? map->buffer + map->ram_size : nullptr;
}

// The string belongs to the map and goes away with it. It is null when there is no map or the ROM
// has no name.
const char *memory_rom_name(const memory_t *map)
{
    return map ? map->rom_name : nullptr;
}
