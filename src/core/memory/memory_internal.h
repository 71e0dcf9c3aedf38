// What the memory modules share among themselves: the map record, the
// current map and small helpers. Not for use outside src/core/memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_dcache.h"
#include "core/memory/memory_debug.h"
#include "core/memory/memory_direct.h"

typedef struct obj_node_t obj_node_t;

struct memory_region_t {
    memory_region_t *next;
    char *name;
    void *data;
    uint32_t base;
    uint32_t size;
    memory_ops_t ops;  // the pages point here, so the caller's table may go
};

// A host region mapped through the host page hook, kept for aliases.
struct memory_fill_entry_t {
    uint8_t *host;
    uint32_t base;
    uint32_t size;
    uint8_t flags;
};

struct memory_tracked_t {
    uint64_t *table;
    uint32_t page;
};

constexpr int MEMORY_FILL_ENTRIES = 16;
constexpr uint32_t MEMORY_TRAP_LIST = 4096;
constexpr uint32_t MEMORY_PAGES_PER_MB = 256;

struct memory_t {
    memory_region_t *regions;  // newest first
    uint8_t *buffer;           // RAM, then ROM
    memory_page_t *pages;
    uint32_t page_count;
    uint32_t full_mask;
    uint32_t active_mask;
    uint64_t *read_super;
    uint64_t *write_super;
    uint64_t *read_user;
    uint64_t *write_user;
    uint16_t *watch_logical;
    uint16_t *watch_physical;
    uint8_t *mb_marks;  // a writable host entry may sit in a write slot of this megabyte
    // Write-trap marks, allocated at first use, with the list of marked pages.
    uint8_t *trap_marks;
    uint32_t *trap_list;
    uint32_t trap_count;
    uint8_t trap_overflow;
    // Fast-fill log.
    uint32_t *fill_log;
    uint32_t fill_count;
    uint32_t fill_capacity;
    uint8_t fill_overflow;
    memory_cpu_hooks_t hooks;
    memory_host_page_hook_t host_page_hook;
    mmu_t *mmu;
    lisa_mmu_t *lisa;
    memory_fill_entry_t fills[MEMORY_FILL_ENTRIES];
    int fill_entries;
    uint32_t bus_error_low;
    uint32_t bus_error_high;
    int32_t watch_total;
    uint32_t ram_size;
    uint32_t rom_size;
    char *rom_name;
    memory_direct_resolver_t resolver;
    memory_direct_t **direct;  // one record pointer per page, allocated at first use
    uint32_t direct_generation;
    memory_tracked_t *tracked;
    uint32_t tracked_count;
    uint32_t tracked_capacity;
    // machine.memory and its children, made with the map.
    obj_node_t *node;
    obj_node_t *peek_node;
    obj_node_t *poke_node;
};

// The current map, or NULL.
extern memory_t *memory_current;
extern const memory_mmu_ops_t *memory_mmu_ops;
extern const memory_lisa_ops_t *memory_lisa_ops;
extern memory_watch_hook_t memory_watch_hook;

// An access counts as a supervisor access while the supervisor read table is
// the current one.
static inline bool memory_supervisor(void)
{
    return memory_read_table == memory_fast_read_super;
}

// The current map's MMU context when its translation is on.
static inline mmu_t *memory_mmu_on(const memory_t *m)
{
    if (!m->mmu || !memory_mmu_ops || !memory_mmu_ops->enabled(m->mmu))
        return nullptr;
    return m->mmu;
}

static inline uint64_t memory_host_entry(const uint8_t *host, uint32_t page)
{
    return ((uint64_t)(uintptr_t)host - ((uint64_t)page << MEMORY_PAGE_SHIFT)) | 1;
}

static inline void memory_mark_megabyte(memory_t *m, uint32_t page)
{
    m->mb_marks[page / MEMORY_PAGES_PER_MB] = 1;
}

static inline void memory_notify_fast_change(const memory_t *m)
{
    if (m->hooks.fast_change)
        m->hooks.fast_change();
}

static inline void memory_clear_slots(memory_t *m, uint32_t page)
{
    m->read_super[page] = m->write_super[page] = 0;
    m->read_user[page] = m->write_user[page] = 0;
}

static inline bool memory_page_watched(const memory_t *m, uint32_t page)
{
    return m->watch_logical[page] || m->watch_physical[page];
}

// Big-endian host access of size 1, 2 or 4.
static inline uint32_t memory_load(const uint8_t *p, int size)
{
    return size == 1 ? *p : size == 2 ? memory_load_be<uint16_t>(p) : memory_load_be<uint32_t>(p);
}

static inline void memory_store(uint8_t *p, int size, uint32_t v)
{
    if (size == 1)
        *p = (uint8_t)v;
    else if (size == 2)
        memory_store_be<uint16_t>(p, (uint16_t)v);
    else
        memory_store_be<uint32_t>(p, v);
}

static inline uint32_t memory_all_ones(int size)
{
    return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

// Device accesses through a handler set, composing missing slots; an odd
// 16-bit access and a 32-bit access off a multiple of 4 always go by bytes.
uint32_t memory_ops_read(const memory_ops_t *ops, void *data, uint32_t offset, int size);
void memory_ops_write(const memory_ops_t *ops, void *data, uint32_t offset, uint32_t value,
                      int size);

// The same for a size known at compile time: the handler of that size, when
// the set has one and the offset suits it, is called straight away; anything
// to compose goes to the functions above.
template <int S>
static inline uint32_t memory_ops_read_sized(const memory_ops_t *ops, void *data, uint32_t offset)
{
    if constexpr (S == 1) {
        if (ops->read8)
            return ops->read8(data, offset);
    } else if constexpr (S == 2) {
        if (!(offset & 1) && ops->read16)
            return ops->read16(data, offset);
    } else {
        if (!(offset & 3) && ops->read32)
            return ops->read32(data, offset);
    }
    return memory_ops_read(ops, data, offset, S);
}

template <int S>
static inline void memory_ops_write_sized(const memory_ops_t *ops, void *data, uint32_t offset,
                                          uint32_t value)
{
    if constexpr (S == 1) {
        if (ops->write8) {
            ops->write8(data, offset, (uint8_t)value);
            return;
        }
    } else if constexpr (S == 2) {
        if (!(offset & 1) && ops->write16) {
            ops->write16(data, offset, (uint16_t)value);
            return;
        }
    } else {
        if (!(offset & 3) && ops->write32) {
            ops->write32(data, offset, value);
            return;
        }
    }
    memory_ops_write(ops, data, offset, value, S);
}

// ---- Access through a direct-page record (a the CPU's address) -------------

// The device offset of a through the record; a reversed lane mode mirrors
// the access within its 8-byte unit.
static inline uint32_t memory_record_offset(const memory_direct_t *rec, uint32_t a, int size)
{
    uint32_t in_page = a & MEMORY_PAGE_MASK;
    if (rec->lane_reversed)
        in_page ^= (uint32_t)(8 - size);
    return in_page + rec->offset;
}

static inline uint32_t memory_record_lanes(const memory_direct_t *rec, uint32_t v, int size)
{
    if (!rec->lane_reversed || size == 1)
        return v;
    return size == 2 ? __builtin_bswap16((uint16_t)v) : __builtin_bswap32(v);
}

static inline uint32_t memory_record_phys(const memory_direct_t *rec, uint32_t a)
{
    return rec->page << MEMORY_PAGE_SHIFT | (a & MEMORY_PAGE_MASK);
}

// Whether an access through the record is its handler's alone: no line
// buffer holds lines, the lanes are straight and no watch is set anywhere
// (no device handler sets one).
static inline bool memory_record_plain(const memory_direct_t *rec)
{
    return !memory_dcache_active && !rec->lane_reversed && !memory_watch_total;
}

// The accesses through a record that need more than the handler, out of
// line.
template <int S>
[[gnu::noinline]] uint32_t memory_direct_read_full(memory_direct_t *rec, uint32_t a)
{
    uint32_t v;
    if (!(memory_dcache_active && memory_dcache_read_hit(memory_record_phys(rec, a), S, &v)))
        v = memory_record_lanes(
            rec, memory_ops_read_sized<S>(rec->ops, rec->data, memory_record_offset(rec, a, S)), S);
    memory_watch_notify(a, S, v, false);
    return v;
}

template <int S>
[[gnu::noinline]] void memory_direct_write_full(memory_direct_t *rec, uint32_t a, uint32_t v)
{
    if (!(memory_dcache_active && memory_dcache_write_hit(memory_record_phys(rec, a), S, v)))
        memory_ops_write_sized<S>(rec->ops, rec->data, memory_record_offset(rec, a, S),
                                  memory_record_lanes(rec, v, S));
    memory_watch_notify(a, S, v, true);
}

// Inline, so that a slow path that meets a record ends in a jump to the
// device's handler, with no frame of its own, when the access is plain.
template <int S>
static inline uint32_t memory_direct_read(memory_direct_t *rec, uint32_t a)
{
    if (memory_record_plain(rec))
        return memory_ops_read_sized<S>(rec->ops, rec->data, memory_record_offset(rec, a, S));
    return memory_direct_read_full<S>(rec, a);
}

template <int S>
static inline void memory_direct_write(memory_direct_t *rec, uint32_t a, uint32_t v)
{
    if (memory_record_plain(rec))
        memory_ops_write_sized<S>(rec->ops, rec->data, memory_record_offset(rec, a, S), v);
    else
        memory_direct_write_full<S>(rec, a, v);
}

// The fast-table slot values of the page entry primitives (memory_page.cpp).
void memory_page_put_host(memory_t *m, uint32_t page, uint8_t *host, bool writable);
void memory_page_put_device(memory_t *m, uint32_t page, const memory_ops_t *ops, void *data,
                            uint32_t base);
void memory_page_put_clear(memory_t *m, uint32_t page);
// Empties all four fast tables.
void memory_clear_all_slots(memory_t *m);

// Drops a page's direct-page record and revokes the slots holding it.
void memory_direct_drop(memory_t *m, uint32_t page);
// Frees the records of a map that goes away.
void memory_direct_free(memory_t *m);

// Rebuilds the code-page map for the current map's host buffer.
void memory_codepage_attach(memory_t *m);
// Runs the code-write hook when host lies in a host page holding code.
void memory_code_write_check(uint8_t *host, size_t length);
void memory_code_trap_free(memory_t *m);
