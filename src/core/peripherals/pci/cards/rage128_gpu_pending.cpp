// Stand-ins for what the host-GPU texture cache needs of the Rage 128's 3D
// texture sampler and AGP access until those are built. They are weak, so
// the real routines take their place: texels convert to themselves and AGP
// memory cannot be read.
#include "core/peripherals/pci/cards/rage128_gpu_internal.h"

__attribute__((weak)) uint32_t rage128_texel_bits(uint32_t format)
{
    static constexpr uint8_t bits[16] = {0, 4, 8, 16, 16, 0, 32, 8, 8, 8, 16, 16, 16, 0, 32, 16};
    return bits[format & 15];
}

__attribute__((weak)) uint32_t rage128_texel_to_argb(rage128_t *, uint32_t, uint32_t raw, bool)
{
    return raw;
}

__attribute__((weak)) bool rage128_fetch_dwords(rage128_t *, uint32_t, uint32_t *, uint32_t)
{
    return false;
}
