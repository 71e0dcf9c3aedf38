// Stand-ins for the Rage 128's 3D engine and host-GPU backend until they are
// built: vertices decode their position only, primitives draw nothing, and no
// GPU attaches.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

// Gives callers workable answers while nothing is rasterised: vertex sizes are computed in full,
// so a command stream can still be stepped through, but draws and GPU calls report zero, false or
// null.
uint32_t rage128_vertex_dwords(uint32_t format)
{
    // Position takes 3 dwords and each set format bit adds its entry: format 3 gives 3 + 1 + 3 =
    // 7. Bits above 9 add nothing.
    constexpr uint32_t field_dwords[10] = {1, 3, 1, 1, 3, 1, 1, 2, 2, 1};
    uint32_t n = 3;
    for (uint32_t bit = 0; bit < 10; bit++)
        if (format >> bit & 1)
            n += field_dwords[bit];
    return n;
}

void rage128_vertex_decode(uint32_t, const uint32_t *dwords, rage128_vertex_t *out)
{
    *out = {};
    // Copies the raw bits as floats, without numeric conversion; dwords must hold at least three
    // entries.
    std::memcpy(&out->x, dwords, 4);
    std::memcpy(&out->y, dwords + 1, 4);
    std::memcpy(&out->z, dwords + 2, 4);
}

int rage128_3d_draw(rage128_t *, uint32_t, const rage128_vertex_t *, uint32_t)
{
    return 0;
}

rage128_gpu_t *rage128_gpu_attach(rage128_t *, bool)
{
    log_printf(rage128_log(), 1,
               "Rage 128 raster=webgpu: no WebGPU transport on this host — the software rasteriser "
               "draws");
    return nullptr;
}

void rage128_gpu_free(rage128_gpu_t *) {}
void rage128_gpu_disengage(rage128_gpu_t *, int) {}
void rage128_gpu_sync_range(rage128_gpu_t *, uint32_t, uint32_t, bool) {}
void rage128_gpu_readback_all(rage128_gpu_t *) {}
bool rage128_gpu_frame(rage128_gpu_t *)
{
    return false;
}
int rage128_gpu_fill(rage128_gpu_t *, uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                     int32_t, uint32_t)
{
    return 0;
}
int rage128_gpu_engaged(rage128_gpu_t *)
{
    return 0;
}
char *rage128_gpu_stats_line(rage128_gpu_t *, char *buffer, size_t size)
{
    // A zero-sized buffer is left untouched.
    if (size)
        buffer[0] = 0;
    return buffer;
}
