// The ESCC's serial channels on their DBDMA channels, and its register window.
#include <initializer_list>

#include "core/memory/memory.h"
#include "core/peripherals/dma/dbdma.h"
#include "core/peripherals/dma/dbdma_fifo.h"
#include "core/peripherals/serial/scc.h"

namespace {

// Size of the register window in bytes. Offsets at or above it read as 0 and refuse writes.
constexpr uint32_t kWindow = 64;

// SCC address of a channel's data register: bit 2 data, bit 1 channel A.
uint32_t data_register(int channel)
{
    return channel == 0 ? 6 : 4;
}

// Received bytes may be waiting for either receive program.
void wake_receivers(escc_dma_t *a)
{
    if (!a || !a->engine)
        return;
    // The two receive programs sit two DBDMA channels apart, as attached below. A program that
    // isn't running is not kicked.
    for (int rx : {a->rx, a->rx + 2})
        if (dbdma_is_running(a->engine, rx))
            dbdma_kick(a->engine, rx);
}

}  // namespace

void escc_dbdma_attach(escc_dma_t *adapter, scc_t *owner, dbdma_t *engine, int tx, int rx)
{
    adapter->owner = owner;
    adapter->engine = engine;
    adapter->tx = tx;
    adapter->rx = rx;
    for (int ch = 0; ch < 2; ch++) {
        // The engine's callbacks get a pointer into adapter->ports as their context, so the
        // adapter must stay at the same address for as long as the engine can call them.
        adapter->ports[ch] = {adapter, ch};
        dbdma_port_t out = {};
        out.output = escc_dma_output;
        out.context = &adapter->ports[ch];
        dbdma_attach(engine, tx + 2 * ch, &out);
        dbdma_port_t in = {};
        in.input = escc_dma_input;
        in.context = &adapter->ports[ch];
        dbdma_attach(engine, rx + 2 * ch, &in);
    }
}

int32_t escc_dma_output(void *context, const uint8_t *bytes, int32_t length)
{
    auto *p = static_cast<escc_dma_port_t *>(context);
    const memory_ops_t *ops = scc_memory_ops();
    for (int32_t i = 0; i < length; i++)
        ops->write8(p->adapter->owner, data_register(p->channel), bytes[i]);
    // One kick after the whole block is enough, because escc_dma_input takes as many bytes as are
    // pending.
    wake_receivers(p->adapter);
    return length;
}

int32_t escc_dma_input(void *context, uint8_t *destination, int32_t length)
{
    auto *p = static_cast<escc_dma_port_t *>(context);
    scc_t *scc = p->adapter->owner;
    const memory_ops_t *ops = scc_memory_ops();
    int32_t n = 0;
    // Ends at the first empty receiver, so the count can be short of length or 0. A byte leaves
    // the SCC only when there is room for it.
    while (n < length && scc_rx_pending(scc, p->channel))
        destination[n++] = ops->read8(scc, data_register(p->channel));
    return n;
}

static uint32_t scc_address(uint32_t offset)
{
    // Offset bit 4 becomes address bit 2 and offset bit 5 becomes bit 1: 0x30 gives 6, the
    // register data_register(0) names. The other bits are ignored.
    return ((offset >> 2) & 4) | ((offset >> 4) & 2);
}

uint8_t escc_mmio_read(scc_t *scc, uint32_t offset, bool peek)
{
    if (offset >= kWindow)
        return 0;
    const memory_ops_t *ops = scc_memory_ops();
    if (peek && ops->peek8)
        return ops->peek8(scc, scc_address(offset));
    return ops->read8 ? ops->read8(scc, scc_address(offset)) : 0xFF;
}

bool escc_mmio_write(escc_dma_t *adapter, scc_t *scc, uint32_t offset, uint8_t value)
{
    if (offset >= kWindow)
        return false;
    scc_memory_ops()->write8(scc, scc_address(offset), value);
    wake_receivers(adapter);
    return true;
}
