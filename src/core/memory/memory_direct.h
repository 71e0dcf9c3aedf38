// Direct device pages: a fast slot may point at a small record that names
// the handler set serving a device page and how to address it (a PCI card's
// memory, possibly in byte-reversed lane mode), so the slow path reaches the
// device without a page-table look-up. Every slot given a record is tracked,
// so that a change of windows or byte lanes can revoke them all.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

// 16-byte aligned, so that a fast slot holding its address is even.
struct alignas(16) memory_direct_t {
    const memory_ops_t *ops;
    void *data;
    uint32_t offset;  // device offset of the page's first byte
    uint32_t page;
    uint32_t generation;  // stale when it differs from the map's
    uint8_t lane_reversed;
    uint8_t valid;
};

// The PCI host bridge's resolver. With offset $FFFFFFFF and no record it
// answers whether it serves that handler set at all; with a record it fills
// ops, data, offset and lane_reversed for the page and answers whether the
// page is directly reachable.
typedef bool (*memory_direct_resolver_t)(const memory_ops_t *ops, void *data, uint32_t offset,
                                         memory_direct_t *record);

// The page's record, built or rebuilt when missing or stale; NULL for a page
// without a handler set or one the resolver refuses.
memory_direct_t *memory_direct_page(uint32_t page);
// Stores the record in table[page] and remembers the slot.
void memory_track_fast_entry(uint64_t *table, uint32_t page, memory_direct_t *record);
// Forgets every remembered slot of the table (before the table goes away).
void memory_untrack_table(uint64_t *table);
// Revokes every tracked slot and starts a new record generation.
void memory_invalidate_direct_pages(void);
void memory_set_direct_resolver(memory_t *map, memory_direct_resolver_t resolver);
