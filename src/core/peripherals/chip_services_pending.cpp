// Stand-ins for the chip calls of chip_services.h. Whoever builds a chip
// removes its lines here.
#include "core/peripherals/chip_services.h"
#include "core/peripherals/scc_ports.h"

// The SCC's ports layer: no LocalTalk frame can be queued before it exists,
// so nothing is dispatched and channel B's receiver reads as asynchronous;
// the SCC has no object nodes yet.
void scc_sdlc_dispatch(scc_t *) {}
uint8_t scc_sdlc_read(scc_t *scc, bool peek)
{
    return scc_rx_read_async(scc, SCC_CHANNEL_B, peek);
}
void scc_objects_create(scc_t *) {}
void scc_objects_free(scc_t *) {}

void iop_checkpoint_save(iop_t *, checkpoint_t *) {}
