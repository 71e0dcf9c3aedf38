// Stand-ins for the Rage 128's drawing engines, command processor and host-GPU
// backend until they are built: the engines keep their registers only, the
// command processor's registers read back as written, and no GPU attaches.
// The engine's own register defaults (scissors, masks) come with the engine.
#include <cstring>

#include "core/object/log.h"
#include "core/peripherals/pci/cards/rage128_internal.h"

void rage128_2d_reset(rage128_t *s)
{
    std::memset(s->hostdata, 0, sizeof s->hostdata);
    s->blits = 0;
}

void rage128_2d_execute(rage128_t *, uint32_t, uint32_t) {}

void rage128_cce_clear(rage128_t *s)
{
    std::memset(s->cce, 0, sizeof s->cce);
}

void rage128_soft_reset_gui(rage128_t *s)
{
    s->hostdata[0] = 0;
}

uint32_t rage128_cce_read(rage128_t *s, uint32_t offset, bool)
{
    return s->regs[(offset & 0x1FFC) / 4];
}

void rage128_cce_write(rage128_t *s, uint32_t offset, uint32_t value, uint32_t mask)
{
    uint32_t &r = s->regs[(offset & 0x1FFC) / 4];
    r = (r & ~mask) | (value & mask);
}
