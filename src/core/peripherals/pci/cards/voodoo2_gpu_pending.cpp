// Stand-in until the host-GPU backend exists: no host GPU worker ever
// attaches, so the "webgpu" backend runs as the worker thread.
#include "core/peripherals/pci/cards/voodoo2_gpu.h"

voodoo2_gpu_t *voodoo2_gpu_attach(voodoo2_raster_target_t *)
{
    return nullptr;
}

void voodoo2_gpu_free(voodoo2_gpu_t *) {}

void voodoo2_gpu_execute(voodoo2_gpu_t *, const voodoo2_raster_state_t *slot,
                         voodoo2_raster_target_t *target, const voodoo2_raster_cmd_t *cmd)
{
    voodoo2_raster_walk(slot, target, cmd);
}

void voodoo2_gpu_idle(voodoo2_gpu_t *) {}

int voodoo2_gpu_engaged(voodoo2_gpu_t *)
{
    return 0;
}

char *voodoo2_gpu_stats_line(voodoo2_gpu_t *, char *buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = 0;
    return buffer;
}
