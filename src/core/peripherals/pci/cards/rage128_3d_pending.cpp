// Stand-ins for the host-GPU backend's draw path until it is built: no
// backend takes a draw. They are weak, so the real routines take their place
// without a change here.
#include "core/peripherals/pci/cards/rage128_3d.h"

__attribute__((weak)) bool rage128_gpu_begin_prims(rage128_gpu_t *, const rage128_3d_state_t *)
{
    return false;
}

__attribute__((weak)) void rage128_gpu_end_prims(rage128_gpu_t *, const rage128_3d_state_t *) {}

__attribute__((weak)) void rage128_gpu_triangle(rage128_gpu_t *, const rage128_3d_state_t *,
                                                const rage128_setup_vertex_t *,
                                                const rage128_setup_vertex_t *,
                                                const rage128_setup_vertex_t *)
{}
