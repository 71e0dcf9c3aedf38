// Stand-ins for what the 3D engine calls in the Rage 128's 2D engine,
// command processor and host-GPU backend until those are built. They are
// weak, so the real routines take their place without a change here: the
// brush lets every pixel through, ROP3 is the plain bitwise function, AGP
// memory cannot be read and no GPU backend takes a draw.
#include "core/peripherals/pci/cards/rage128_3d.h"

__attribute__((weak)) bool rage128_3d_stipple(rage128_t *, uint32_t, uint32_t)
{
    return true;
}

__attribute__((weak)) uint32_t rage128_rop3(uint32_t rop, uint32_t p, uint32_t src, uint32_t dst)
{
    uint32_t out = 0;
    for (uint32_t k = 0; k < 8; k++)
        if (rop >> k & 1) {
            const uint32_t pm = (k & 4) ? p : ~p, sm = (k & 2) ? src : ~src;
            const uint32_t dm = (k & 1) ? dst : ~dst;
            out |= pm & sm & dm;
        }
    return out;
}

__attribute__((weak)) bool rage128_fetch_dwords(rage128_t *, uint32_t, uint32_t *, uint32_t)
{
    return false;
}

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
