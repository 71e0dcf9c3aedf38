// Stand-ins for the Rage 128's host-GPU backend until it is built: no GPU
// attaches.
#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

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
    if (size)
        buffer[0] = 0;
    return buffer;
}
