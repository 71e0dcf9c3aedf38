/*
 * Moves whole Ethernet frames between guest memory and the MACE in delayed scheduler events, not
 * inside the access that asks for them. Outbound, a PSC kick or a status read schedules tx_step,
 * which fills the transmit FIFO from channel 2; the wire callback then hands the frame to the
 * AppleTalk node. Inbound, the node's frames enter the chip, and rx_step copies each into guest
 * buffers through channel 1. Both steps test their conditions again when they fire, since the
 * guest can change the channels meanwhile.
 */
#include "machines/av/av_enet.h"

#include <algorithm>
#include <cstdlib>

#include "core/network/mace.h"
#include "core/network/network_services.h"
#include "core/object/log.h"
#include "core/peripherals/chips/psc.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/av/av_board.h"

namespace {

constexpr int kTx = 2, kRx = 1;
constexpr uint64_t kTxDelayNs = 20000;
constexpr uint8_t kProm[8] = {0x40, 0x00, 0x00, 0x90, 0xE0, 0x40, 0x00, 0x8F};

log_category_t *category()
{
    static log_category_t *cat = log_category_get("mace");
    return cat;
}

scheduler_t *scheduler_of(const av_enet_t *e)
{
    return e->machine ? e->machine->scheduler : nullptr;
}

psc_t *psc_of(const av_enet_t *e)
{
    av_board_t *board = av_board_of(e->machine);
    return board ? board->psc : nullptr;
}

void tx_step(void *owner, uint64_t);
void rx_step(void *owner, uint64_t);

void schedule_tx(av_enet_t *e)
{
    scheduler_t *s = scheduler_of(e);
    // At most one transmit event is outstanding, so a burst of kicks within the 20 microseconds
    // collapses into one frame move.
    if (s && !scheduler_is_pending(s, tx_step))
        scheduler_schedule(s, tx_step, e, 0, 0, kTxDelayNs, false);
}

void schedule_rx(av_enet_t *e)
{
    scheduler_t *s = scheduler_of(e);
    uint16_t c = mace_rx_frame_length(e->mace);
    // The delay is 800 ns per byte, the pace of 10 Mbit/s, plus 9600 ns: a 64-byte frame arrives
    // after 60800 ns. With no receive count left nothing is scheduled, and the frame waits in the
    // chip for a later kick.
    if (s && c > 0 && psc_dma_remaining(psc_of(e), kRx) && !scheduler_is_pending(s, rx_step))
        scheduler_schedule(s, rx_step, e, 0, 0, (uint64_t)c * 800 + 9600, false);
}

void tx_step(void *owner, uint64_t)
{
    auto *e = static_cast<av_enet_t *>(owner);
    psc_t *psc = psc_of(e);
    if (!mace_tx_ready(e->mace))
        return;
    uint32_t n = psc_dma_remaining(psc, kTx);
    if (n == 0 || psc_dma_direction(psc, kTx) != 0)
        return;
    uint8_t frame[MACE_FRAME_MAX];
    // The channel's whole remaining count is taken as one frame, up to MACE_FRAME_MAX; the commit
    // below ends it.
    size_t moved = psc_dma_from_memory(psc, kTx, frame, std::min<size_t>(n, MACE_FRAME_MAX));
    if (moved == 0)
        return;
    log_printf(category(), 3, "ENetWr: %d-byte frame into the transmit FIFO", (int)moved);
    mace_tx_write(e->mace, frame, moved);
    mace_tx_commit(e->mace);
}

void rx_step(void *owner, uint64_t)
{
    auto *e = static_cast<av_enet_t *>(owner);
    psc_t *psc = psc_of(e);
    if (mace_rx_frame_length(e->mace) == 0 || psc_dma_remaining(psc, kRx) == 0)
        return;
    uint8_t frame[MACE_FRAME_MAX];
    uint32_t status = 0;
    size_t length = mace_rx_take(e->mace, frame, sizeof frame, &status);
    uint8_t header[8];
    // Each status byte is stored twice, lowest byte first: 0x44332211 gives 11 11 22 22 33 33 44
    // 44.
    for (int i = 0; i < 4; i++)
        header[2 * i] = header[2 * i + 1] = (uint8_t)(status >> (8 * i));
    psc_dma_receive_frame(psc, kRx, header, sizeof header, frame, length, AV_ENET_STRIDE,
                          AV_ENET_BODY);
    log_printf(category(), 3, "ENetRd: %d-byte frame delivered", (int)length);
    // One event delivers one frame, so frames still queued need a new event here.
    uint16_t next = mace_rx_frame_length(e->mace);
    scheduler_t *s = scheduler_of(e);
    if (s && next > 0 && !scheduler_is_pending(s, rx_step))
        scheduler_schedule(s, rx_step, e, 0, 0, (uint64_t)next * 800 + 9600, false);
}

// The MACE's wire.
void wire_transmit(void *context, const uint8_t *frame, size_t length)
{
    auto *e = static_cast<av_enet_t *>(context);
    if (e->machine && e->machine->atalk)
        elap_receive(e->machine->atalk, frame, length);
}

void wire_frame_queued(void *context)
{
    schedule_rx(static_cast<av_enet_t *>(context));
}

void wire_status_read(void *context)
{
    auto *e = static_cast<av_enet_t *>(context);
    // Only the count is tested here; tx_step finds out whether the chip can take a frame.
    if (psc_dma_remaining(psc_of(e), kTx))
        schedule_tx(e);
}

av_enet_t *enet_of(void *machine)
{
    av_board_t *board = av_board_of(static_cast<config_t *>(machine));
    return board ? board->mace : nullptr;
}

}  // namespace

av_enet_t *av_enet_create(config_t *machine, checkpoint_t *stream)
{
    auto *e = static_cast<av_enet_t *>(std::calloc(1, sizeof(av_enet_t)));
    mace_t *mace = e ? mace_create() : nullptr;
    if (!mace) {
        std::free(e);
        return nullptr;
    }
    e->machine = machine;
    e->mace = mace;
    // The chip's state is restored before its callbacks are attached, so the restore cannot call
    // into the PSC or the wire.
    if (stream)
        mace_restore(mace, stream);
    mace_set_irq_callback(mace, av_enet_irq, machine);
    const mace_wire_t wire = {wire_transmit, wire_frame_queued, wire_status_read};
    mace_set_wire(mace, &wire, e);
    if (scheduler_t *s = scheduler_of(e)) {
        scheduler_register_event_type(s, "enet", e, "tx", tx_step);
        scheduler_register_event_type(s, "enet", e, "rx", rx_step);
    }
    // The board's PSC must exist by now. A kick arriving before the board's mace field is set is
    // ignored, as enet_of finds nothing.
    psc_set_net_kick(psc_of(e), av_enet_net_kick, machine);
    if (machine && machine->atalk)
        atalk_set_elap_tx(machine->atalk, av_enet_wire_rx, e);
    return e;
}

void av_enet_reset(av_enet_t *e)
{
    if (!e)
        return;
    if (scheduler_t *s = scheduler_of(e)) {
        scheduler_cancel(s, tx_step, e);
        scheduler_cancel(s, rx_step, e);
    }
    mace_reset(e->mace);
}

void av_enet_delete(av_enet_t *e)
{
    if (!e)
        return;
    // The node and the scheduler both hold this pointer, so both let go of it before the memory is
    // freed.
    if (e->machine && e->machine->atalk)
        atalk_set_elap_tx(e->machine->atalk, nullptr, nullptr);
    if (scheduler_t *s = scheduler_of(e))
        scheduler_forget_source(s, e);
    mace_delete(e->mace);
    std::free(e);
}

void av_enet_save(const av_enet_t *e, checkpoint_t *stream)
{
    if (e)
        mace_checkpoint(e->mace, stream);
}

uint8_t av_enet_read(av_enet_t *e, uint32_t offset)
{
    // Registers sit 16 bytes apart and repeat every 512: offset 0x130 is register 19.
    return mace_read(e->mace, (int)((offset >> 4) & 0x1F));
}

uint8_t av_enet_peek(av_enet_t *e, uint32_t offset)
{
    return mace_peek(e->mace, (int)((offset >> 4) & 0x1F));
}

void av_enet_write(av_enet_t *e, uint32_t offset, uint8_t value)
{
    mace_write(e->mace, (int)((offset >> 4) & 0x1F), value);
}

uint8_t av_enet_prom_read(av_enet_t *, uint32_t offset)
{
    // One byte in 16 is populated: offset 0x31 reads entry 3, 0x90, while 0x30 reads 0xFF. The
    // eight entries repeat every 128 bytes.
    return (offset & 15) == 1 ? kProm[(offset >> 4) & 7] : 0xFF;
}

void av_enet_prom_write(av_enet_t *, uint32_t offset, uint8_t value)
{
    log_printf(category(), 2, "PROM write $%X = $%02X ignored (read-only)", offset & 0xFF, value);
}

void av_enet_net_kick(void *machine)
{
    av_enet_t *e = enet_of(machine);
    if (!e || !psc_of(e))
        return;
    if (psc_dma_remaining(psc_of(e), kTx) && mace_tx_ready(e->mace))
        schedule_tx(e);
    schedule_rx(e);
}

void av_enet_irq(void *machine, int level)
{
    av_board_t *board = av_board_of(static_cast<config_t *>(machine));
    psc_level_set(board ? board->psc : nullptr, 0, 0, level);
}

void av_enet_wire_rx(void *enet, const uint8_t *frame, size_t length)
{
    mace_receive(static_cast<av_enet_t *>(enet)->mace, frame, length);
}
