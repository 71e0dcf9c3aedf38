// The code regions of the current map.

#include "core/memory/memory_code_region.h"

#include "core/memory/memory_internal.h"

int memory_code_regions(memory_code_region_t *out, int max)
{
    const memory_t *m = memory_current;
    if (!out || max < 1 || !m || !m->buffer)
        return 0;
    out[0] = {m->buffer, (size_t)m->ram_size + m->rom_size};
    return out[0].size ? 1 : 0;
}
