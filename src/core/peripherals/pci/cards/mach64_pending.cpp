// Stand-ins for the Mach64 draw engine until it is built: engine registers
// that are only stored and host data that is ignored.
#include "core/peripherals/pci/cards/mach64_internal.h"

void mach64_engine_write(mach64_t *m, uint32_t dword, uint32_t value)
{
    m->regs[dword] = value;
}

void mach64_host_data(mach64_t *, const uint32_t *, int) {}
