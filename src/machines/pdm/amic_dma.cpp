// AMIC's DMA engines: the register window at $50F31000, the floppy channel
// the SWIM3 pulls and pushes bytes through, the SCSI pump that feeds the
// first 53C96's pseudo-DMA port, and the four SCC channels with their 8 KB
// rings. Guest memory is reached through the page table's host pages only:
// an absent page reads as absent and is never written.
#include <cstring>

#include "core/memory/memory_codepage.h"
#include "core/memory/memory_page.h"
#include "core/object/log.h"
#include "core/peripherals/scsi/scsi_53c96.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/pdm/amic.h"
#include "machines/pdm/pdm_board.h"

namespace {

// Delays are in nanoseconds. The pump moves at most kPumpMax bytes per run, which bounds the work
// done in one event.
constexpr uint64_t kPumpNs = 10000;
constexpr uint32_t kPumpMax = 2048;
constexpr uint64_t kSccByteNs = 35000;
constexpr uint64_t kSccRetryNs = 200000;
constexpr uint32_t kRingMask = 0x1FFF;
// Indexed like amic_t::scc. The four 8 KB rings lie next to each other, from $20000 to $27FFF
// above the DMA base.
constexpr uint32_t kRingOffset[4] = {0x24000, 0x22000, 0x20000, 0x26000};

log_category_t *amic_log(void)
{
    static log_category_t *cat = log_category_get("amic");
    return cat;
}

config_t *machine_of(void *user)
{
    return static_cast<config_t *>(user);
}

// The host byte behind a guest address, or NULL for a page without host
// memory (or, for a write, a page that is not writable RAM).
uint8_t *guest_byte(uint32_t address, bool write)
{
    const memory_page_t *e = memory_page_entry(address >> MEMORY_PAGE_SHIFT);
    if (!e || !e->host || (write && !e->writable))
        return nullptr;
    // The pointer is good for this page only, so callers translate every byte anew instead of
    // stepping the pointer.
    return e->host + (address & MEMORY_PAGE_MASK);
}

bool guest_store(uint32_t address, uint8_t value)
{
    uint8_t *p = guest_byte(address, true);
    if (!p)
        return false;
    *p = value;
    // The write bypasses the guest CPU, so the memory layer has to be told that this byte changed,
    // and told after the store.
    memory_host_write_notify(p, 1);
    return true;
}

uint32_t base_upper(const amic_t *a)
{
    // Just the top two bytes count, which aligns the base to 64 KB: bytes $00 $12 $34 $56 give
    // $00120000. The lower two can still be read back.
    return (uint32_t)a->dma_base[0] << 24 | (uint32_t)a->dma_base[1] << 16;
}

// Replaces byte n (0: bits 31-24) of a big-endian 32-bit register.
void put_byte(uint32_t *reg, uint32_t n, uint8_t value)
{
    // Masking n lets callers pass the raw register offset, provided the register starts at a
    // multiple of four: $1061 is byte 1, shifted by 16.
    int shift = (int)(3 - (n & 3)) * 8;
    *reg = (*reg & ~(0xFFu << shift)) | (uint32_t)value << shift;
}

uint8_t get_byte(uint32_t reg, uint32_t n)
{
    return (uint8_t)(reg >> ((3 - (n & 3)) * 8));
}

// The control rule shared by the channel registers; true when the value
// reset the channel.
bool control_rule(uint8_t *control, uint8_t value)
{
    // On a reset *control is left alone and the caller does the clearing. Otherwise bit 7 is
    // cleared by writing 1 to it and cannot be set from here: $8A becomes $02 when $82 is written,
    // and stays $8A when $0A is written.
    if (value & 1)
        return true;
    *control = (uint8_t)((~value & *control & 0x80) | (value & 0x7E));
    return false;
}

// ---- SCSI -------------------------------------------------------------------------------

void scsi_control_write(config_t *m, amic_t *a, int second, uint8_t value)
{
    uint8_t *control = second ? &a->scsi_control2 : &a->scsi_control;
    // The reset value starts nothing and keeps bits $4C only. The run bit (bit 1) drops, so a pump
    // event already queued finds this channel stopped.
    if (value & 1) {
        *control &= 0x4C;
        return;
    }
    *control = value & 0xEE;
    if (!second)
        log_printf(amic_log(), 4, "scsi dma A ctrl=$%02X addr=$%08X", value, a->scsi_address);
    if (value & 2) {
        // Both channels share one pump event; cancelling first keeps a repeated start from queuing
        // a second one.
        scheduler_cancel(m->scheduler, amic_scsi_pump_event, m);
        scheduler_schedule(m->scheduler, amic_scsi_pump_event, m, 0, 0, kPumpNs, false);
    }
}

// ---- SCC channels -----------------------------------------------------------------------

constexpr scheduler_callback_fn kSccEvent[4] = {amic_scc_tx_a_event, amic_scc_rx_a_event,
                                                amic_scc_tx_b_event, amic_scc_rx_b_event};

int scc_channel_of(int ch)
{
    return ch < 2 ? SCC_CHANNEL_A : SCC_CHANNEL_B;
}

uint32_t ring_address(const amic_t *a, int ch, uint32_t i)
{
    const amic_scc_dma_t &c = a->scc[ch];
    // The sum is wrapped to 13 bits, so the ring runs round to its own start: address $1FF0,
    // offset $0C and i 5 make $2001, which becomes $0001.
    return base_upper(a) + kRingOffset[ch] + ((c.address + c.offset + i) & kRingMask);
}

void scc_arm(config_t *m, amic_t *a, int ch)
{
    amic_scc_dma_t &c = a->scc[ch];
    // Any earlier event goes first, because its due time was worked out from the old count and
    // control.
    scheduler_cancel(m->scheduler, kSccEvent[ch], m);
    // Arming needs the run bit set, the done flag and bit 4 clear, and a count above zero.
    if ((c.control & 0x92) != 0x02 || !c.count)
        return;
    // Even channels transmit. The whole block is delivered in one event after the time its bytes
    // would take: 100 bytes are due after 3.5 ms.
    if (!(ch & 1)) {
        scheduler_schedule(m->scheduler, kSccEvent[ch], m, 0, 0, c.count * kSccByteNs, false);
        return;
    }
    size_t waiting = m->scc ? scc_rx_pending(m->scc, scc_channel_of(ch)) : 0;
    // Receiving waits for the bytes still missing: a count of 100 with 40 waiting is due after 60
    // byte times, 2.1 ms. If enough are already there, the short pump delay is used.
    uint64_t delay = waiting < c.count ? (c.count - waiting) * kSccByteNs : kPumpNs;
    log_printf(amic_log(), 4, "scc rx dma ch%d arm cnt=%u in fifo=%u, due in %.0f ns", ch, c.count,
               (unsigned)waiting, (double)delay);
    scheduler_schedule(m->scheduler, kSccEvent[ch], m, 0, 0, delay, false);
}

uint8_t scc_dma_read(const amic_t *a, int ch, uint32_t n)
{
    const amic_scc_dma_t &c = a->scc[ch];
    // The address reads back with the progress added, while the stored address keeps the
    // programmed value.
    if (n < 4)
        return get_byte(c.address + c.offset, n);
    if (n == 4)
        return (uint8_t)(c.count >> 8 & 0x1F);
    if (n == 5)
        return (uint8_t)c.count;
    if (n == 8)
        return c.control;
    return 0;
}

void scc_dma_write(config_t *m, amic_t *a, int ch, uint32_t n, uint8_t value)
{
    amic_scc_dma_t &c = a->scc[ch];
    log_printf(amic_log(), 4, "scc dma wr ch%u +%X = $%02X (addr=$%X cnt=%u ctrl=$%02X)", ch, n,
               value, c.address, c.count, c.control);
    if (n < 4) {
        put_byte(&c.address, n, value);
        // The offset counts from the address, so a new address byte starts the progress again.
        c.offset = 0;
    } else if (n == 4) {
        c.count = (uint16_t)((c.count & 0xFF) | (value & 0x1F) << 8);
    } else if (n == 5) {
        c.count = (uint16_t)((c.count & 0x1F00) | value);
    } else if (n == 8) {
        if (value & 1)
            c.offset = 0;
        // A reset keeps bits 4-6, which clears the run bit, the done flag and bit 3, and it
        // empties the count.
        if (control_rule(&c.control, value)) {
            c.control &= 0x70;
            c.count = 0;
        }
        amic_update_irq(m);
        // Bit 5 follows bit 4, so the guest sees it set as soon as it writes bit 4, and cleared
        // together with it.
        if (c.control & 0x10)
            c.control |= 0x20;
        else
            c.control &= (uint8_t)~0x30;
        // Last, because arming reads the final control and count. Count and address writes do not
        // arm, so the guest has to program them before the control byte.
        scc_arm(m, a, ch);
    }
}

// The channel's record when it runs and its done flag is clear, else NULL.
amic_scc_dma_t *running_channel(config_t *m, int ch)
{
    // Bit 4 needs no test here: the control write that sets it has already cancelled the event in
    // scc_arm.
    pdm_board_t *b = pdm_board_of(m);
    amic_scc_dma_t *c = b ? &b->amic.scc[ch] : nullptr;
    return c && (c->control & 0x82) == 0x02 ? c : nullptr;
}

void scc_tx_event(config_t *m, int ch)
{
    amic_scc_dma_t *running = running_channel(m, ch);
    if (!running)
        return;
    amic_t *a = &pdm_board_of(m)->amic;
    amic_scc_dma_t &c = *running;
    uint32_t count = c.count;
    // Without an SCC the bytes go nowhere, but the channel still completes, so a guest waiting for
    // the done flag goes on.
    if (m->scc) {
        const memory_ops_t *ops = scc_memory_ops();
        uint32_t data = ch == 0 ? 6 : 4;
        for (uint32_t i = 0; i < count; i++) {
            // An absent page sends $FF in place of the byte, which keeps the number of bytes
            // right.
            const uint8_t *p = guest_byte(ring_address(a, ch, i), false);
            ops->write8(m->scc, data, p ? *p : 0xFF);
        }
        scc_tx_flush(m->scc, scc_channel_of(ch));
    }
    c.offset = (uint16_t)((c.offset + count) & kRingMask);
    c.count = 0;
    // The done flag must be set before the evaluation below, which reads it through
    // amic_dma_flags.
    c.control |= 0x80;
    log_printf(amic_log(), 3, "scc tx dma ch%d delivered %u bytes", ch, count);
    amic_update_irq(m);
}

void scc_rx_event(config_t *m, int ch)
{
    amic_scc_dma_t *running = running_channel(m, ch);
    if (!running)
        return;
    amic_t *a = &pdm_board_of(m)->amic;
    amic_scc_dma_t &c = *running;
    uint32_t delivered = c.count;
    while (c.count) {
        uint8_t byte;
        // When the receiver runs dry, the channel tries again after 200 us. Count and offset
        // already hold the progress, so the retry carries on with the next byte.
        if (!m->scc || scc_read_rx_bytes(m->scc, scc_channel_of(ch), &byte, 1) != 1) {
            scheduler_schedule(m->scheduler, kSccEvent[ch], m, 0, 0, kSccRetryNs, false);
            return;
        }
        // The index is 0 because the offset advances with every byte. A byte for an absent or
        // read-only page is dropped but still counted.
        guest_store(ring_address(a, ch, 0), byte);
        c.offset = (uint16_t)((c.offset + 1) & kRingMask);
        c.count--;
    }
    c.control |= 0x80;
    log_printf(amic_log(), 3, "scc rx dma ch%d delivered %u bytes", ch, delivered);
    amic_update_irq(m);
}

// ---- Floppy -----------------------------------------------------------------------------

// One byte through the floppy channel: the address and count step, and the
// terminal count stops the channel.
void floppy_step(config_t *m, amic_t *a)
{
    // Only the low 16 bits step, so the address wraps within its 64 KB: $0001FFFF is followed by
    // $00010000.
    a->floppy_address = (a->floppy_address & 0xFFFF0000) | ((a->floppy_address + 1) & 0xFFFF);
    // With a count of zero the address still steps, but no terminal count occurs and the channel
    // keeps running.
    if (!a->floppy_count)
        return;
    if (--a->floppy_count == 0) {
        // Clears the run bit and sets the done flag: $0A becomes $88, which with bit 3 set raises
        // the floppy bit in the DMA flags.
        a->floppy_control = (uint8_t)((a->floppy_control & 0x7D) | 0x80);
        log_printf(amic_log(), 4, "floppy dma terminal count, IF set");
        amic_update_irq(m);
    }
}

bool floppy_running(void *user)
{
    pdm_board_t *b = pdm_board_of(machine_of(user));
    return b && (b->amic.floppy_control & 2);
}

bool floppy_pull(void *user, uint8_t *byte)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    if (!b || !(b->amic.floppy_control & 2))
        return false;
    const uint8_t *p = guest_byte(b->amic.floppy_address, false);
    // A failed pull does not step the channel, so address and count still point at the byte that
    // was not delivered.
    if (!p)
        return false;
    *byte = *p;
    floppy_step(m, &b->amic);
    return true;
}

bool floppy_push(void *user, uint8_t byte)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    // The run bit is tested before the store, so a stopped channel never writes guest memory. A
    // refused store leaves address and count unchanged.
    if (!b || !(b->amic.floppy_control & 2) || !guest_store(b->amic.floppy_address, byte))
        return false;
    floppy_step(m, &b->amic);
    return true;
}

void floppy_notify(void *user, int level)
{
    // This is the drive controller's own interrupt, shown as a pseudo-VIA2 device bit. The
    // terminal count takes the other path, through the DMA summary.
    amic_swim3_irq(machine_of(user), level);
}

constexpr swim3_dma_ops_t kFloppyOps = {floppy_running, floppy_pull, floppy_push, floppy_notify};

// The stored registers' place in dma_regs, or -1.
int stored_index(uint32_t r)
{
    // The position in this list is the index into dma_regs, which is saved in the checkpoint, so
    // reordering it would give saved values to other registers.
    constexpr uint32_t order[10] = {0x1030, 0x1034, 0x1045, 0x1044, 0x1055,
                                    0x1054, 0x1101, 0x1100, 0x1103, 0x1102};
    for (int i = 0; i < 10; i++)
        if (order[i] == r)
            return i;
    return -1;
}

}  // namespace

uint8_t amic_dma_read(config_t *m, uint32_t r)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return 0;
    const amic_t *a = &b->amic;
    if (r < 4)
        return a->dma_base[r];
    // Bits 5 and 6 read as set whatever was written: a control of $08 reads as $68.
    if (r == 0xC20)
        return a->chc20_control | 0x60;
    if (r >= 0x1000 && r < 0x1008)
        return get_byte(r < 0x1004 ? a->scsi_address : a->scsi_address2, r);
    if (r == 0x1008)
        return a->scsi_control;
    if (r == 0x1009)
        return a->scsi_control2;
    // A second, read-only view of the two SCSI addresses; the write routine has no branch for it.
    if (r >= 0x1010 && r < 0x1018)
        return get_byte(r < 0x1014 ? a->scsi_address : a->scsi_address2, r);
    if (r == 0x1028)
        return a->ch1028_control;
    if (int i = stored_index(r); i >= 0)
        return a->dma_regs[i];
    if (r >= 0x1060 && r < 0x1064)
        return get_byte(a->floppy_address, r);
    if (r == 0x1064)
        return (uint8_t)(a->floppy_count >> 8);
    if (r == 0x1065)
        return (uint8_t)a->floppy_count;
    if (r == 0x1068)
        return a->floppy_control;
    // Sixteen bytes per channel: $1098 is channel 1, register 8.
    if (r >= 0x1080 && r < 0x10C0)
        return scc_dma_read(a, (int)((r - 0x1080) >> 4), r & 0xF);
    return 0;
}

void amic_dma_write(config_t *m, uint32_t r, uint8_t value)
{
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    if (r < 4) {
        a->dma_base[r] = value;
    } else if (r == 0xC20 || r == 0x1028) {
        uint8_t *control = r == 0xC20 ? &a->chc20_control : &a->ch1028_control;
        if (control_rule(control, value)) {
            *control = 0;
            (r == 0xC20 ? a->chc20_count : a->ch1028_count) = 0;
        }
        amic_update_irq(m);
    } else if (r >= 0x1000 && r < 0x1008) {
        put_byte(r < 0x1004 ? &a->scsi_address : &a->scsi_address2, r, value);
    } else if (r == 0x1008 || r == 0x1009) {
        scsi_control_write(m, a, r == 0x1009, value);
    } else if (int i = stored_index(r); i >= 0) {
        // $1044 and $1054 keep their low four bits, and writes to $1102 and $1103 are ignored.
        if (r == 0x1044 || r == 0x1054)
            a->dma_regs[i] = value & 0x0F;
        else if (r != 0x1102 && r != 0x1103)
            a->dma_regs[i] = value;
    } else if (r >= 0x1060 && r < 0x1064) {
        put_byte(&a->floppy_address, r, value);
    } else if (r == 0x1064) {
        a->floppy_count = (uint16_t)((a->floppy_count & 0xFF) | value << 8);
    } else if (r == 0x1065) {
        a->floppy_count = (uint16_t)((a->floppy_count & 0xFF00) | value);
    } else if (r == 0x1068) {
        if (control_rule(&a->floppy_control, value)) {
            // The reset address is relative to the programmed base: base bytes $00 $10 give
            // $00115000. amic_reset stores the bare offset, as the base is zero then.
            a->floppy_address = base_upper(a) + AMIC_FLOPPY_RESET_ADDRESS;
            a->floppy_control = 0;
            a->floppy_count = 0;
        }
        // Needed after either outcome, since the write may have cleared the done flag or changed
        // bit 3.
        amic_update_irq(m);
        log_printf(amic_log(), 4, "floppy dma ctrl=$%02X addr=$%08X count=%u", a->floppy_control,
                   a->floppy_address, a->floppy_count);
    } else if (r >= 0x1080 && r < 0x10C0) {
        scc_dma_write(m, a, (int)((r - 0x1080) >> 4), r & 0xF, value);
    }
}

void amic_bind_swim3(config_t *m)
{
    pdm_board_t *b = pdm_board_of(m);
    // The machine is passed as the user pointer, which the floppy callbacks cast back.
    if (b)
        swim3_bind(&b->swim3, m->floppy, m->scheduler, &kFloppyOps, m);
}

void amic_scsi_pump_event(void *user, uint64_t)
{
    config_t *m = machine_of(user);
    pdm_board_t *b = pdm_board_of(m);
    if (!b)
        return;
    amic_t *a = &b->amic;
    scsi_53c96_t *chip = b->scsi96[0];
    bool ran = chip && (a->scsi_control & 2);
    if (ran) {
        bool out = a->scsi_control & 0x40;
        // A lambda, because the phase has to be asked again for every byte: moving one can end the
        // data phase.
        auto in_phase = [&] {
            uint32_t phase = scsi_bus_phase(m->scsi1);
            return phase >= 4 && phase <= 6;
        };
        uint32_t moved = 0;
        // The burst ends at the byte limit, when the bus leaves phases 4 to 6, or when the chip
        // drops DREQ, whichever comes first.
        while (moved < kPumpMax && in_phase() && scsi_53c96_drq(chip)) {
            if (out) {
                const uint8_t *p = guest_byte(a->scsi_address, false);
                if (!p)
                    break;
                scsi_53c96_pdma_write(chip, *p);
            } else {
                // The target is looked up before the chip is read, so no byte is taken from it
                // without a place to put it.
                uint8_t *p = guest_byte(a->scsi_address, true);
                if (!p)
                    break;
                *p = scsi_53c96_pdma_read(chip);
                memory_host_write_notify(p, 1);
            }
            a->scsi_address++;
            moved++;
        }
        // Reported even when nothing moved, together with whether the data phase still holds.
        scsi_53c96_dma_burst_done(chip, moved, out, in_phase());
        if (moved) {
            log_printf(amic_log(), 4, "pump chip%d moved %d, addr now $%08X dreq=%d phase=%d", 0,
                       (int)moved, a->scsi_address, scsi_53c96_drq(chip) ? 1 : 0,
                       (int)scsi_bus_phase(m->scsi1));
            amic_update_irq(m);
        }
    }
    // The event renews itself while a channel is running. Once it lapses, the next control write
    // with the run bit starts it again.
    if (!ran && (!b->scsi96[1] || !(a->scsi_control2 & 2)))
        return;
    scheduler_schedule(m->scheduler, amic_scsi_pump_event, m, 0, 0, kPumpNs, false);
}

void amic_scc_tx_a_event(void *user, uint64_t)
{
    // The channels have separate callbacks because scc_arm cancels by callback and machine; a
    // shared one would drop the events of the others.
    scc_tx_event(machine_of(user), 0);
}
void amic_scc_tx_b_event(void *user, uint64_t)
{
    scc_tx_event(machine_of(user), 2);
}
void amic_scc_rx_a_event(void *user, uint64_t)
{
    scc_rx_event(machine_of(user), 1);
}
void amic_scc_rx_b_event(void *user, uint64_t)
{
    scc_rx_event(machine_of(user), 3);
}
