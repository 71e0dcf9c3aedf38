// What the 68K MMU context needs of the current map beyond the CPU's access
// paths: the context the map holds and the map's watch counters.
#pragma once

#include <cstdint>

struct mmu_t;

// The current map's MMU context, or NULL (no map, or none attached).
mmu_t *memory_mmu_current(void);
// The current map forgets its context when it is ctx (the context is freed).
void memory_mmu_forget(const mmu_t *ctx);
// True when the logical page's logical watch counter or the physical page's
// physical watch counter is set (pages outside the map count as unwatched).
bool memory_pages_watched(uint32_t logical_page, uint32_t physical_page);
