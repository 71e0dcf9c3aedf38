/*
 * Looks up the current map's MMU context, clears it only when it is the given one, and tests watch
 * counters; without a map these yield null, nothing and false.
 */
#include "core/memory/memory_mmu.h"

#include "core/memory/memory_internal.h"

mmu_t *memory_mmu_current(void)
{
    return memory_current ? memory_current->mmu : nullptr;
}

void memory_mmu_forget(const mmu_t *ctx)
{
    if (ctx && memory_current && memory_current->mmu == ctx)
        memory_current->mmu = nullptr;
}

bool memory_pages_watched(uint32_t logical_page, uint32_t physical_page)
{
    const memory_t *m = memory_current;
    if (!m)
        return false;
    return (logical_page < m->page_count && m->watch_logical[logical_page]) ||
           (physical_page < m->page_count && m->watch_physical[physical_page]);
}
