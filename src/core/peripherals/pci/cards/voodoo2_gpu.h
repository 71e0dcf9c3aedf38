// The Voodoo2's host-GPU backend as the rasteriser reaches it: attach and
// free on the emulation thread, execute and idle on the raster worker.
#pragma once

#include <cstddef>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

struct voodoo2_gpu_t;

// The backend, or NULL when no host GPU worker can be attached.
voodoo2_gpu_t *voodoo2_gpu_attach(voodoo2_raster_target_t *target);
void voodoo2_gpu_free(voodoo2_gpu_t *gpu);
void voodoo2_gpu_execute(voodoo2_gpu_t *gpu, const voodoo2_raster_state_t *slot,
                         voodoo2_raster_target_t *target, const voodoo2_raster_cmd_t *cmd);
void voodoo2_gpu_idle(voodoo2_gpu_t *gpu);
// 0 or 1; 0 for no backend.
int voodoo2_gpu_engaged(voodoo2_gpu_t *gpu);
// The backend's statistics line in buffer; returns buffer.
char *voodoo2_gpu_stats_line(voodoo2_gpu_t *gpu, char *buffer, size_t size);
