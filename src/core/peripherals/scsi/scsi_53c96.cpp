// The 53C96: registers, FIFO, commands and the DMA port.
#include "core/peripherals/scsi/scsi_53c96.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/scheduler/scheduler.h"

// The first 56 bytes are the checkpoint block "scsi_53c96_t" (host order).
struct scsi_53c96_t {
    // The count the guest writes. It has no effect on a transfer until a command loads it.
    uint16_t start_count;
    // The low 16 bits of remaining, as registers 0 and 1 show them; a full 65536 reads as 0.
    uint16_t counter;
    // A ring: fifo_head is the oldest byte and fifo_count the fill, so the next free slot is their
    // sum modulo 16.
    uint8_t fifo[16];
    uint8_t fifo_head;
    uint8_t fifo_count;
    uint8_t command;
    uint8_t status;
    uint8_t destination;
    uint8_t interrupt;
    uint8_t sel_timeout;
    uint8_t seq_step;
    uint8_t sync_period;
    uint8_t sync_offset;
    uint8_t config1, config2, config3;
    uint8_t clock_factor;
    uint8_t irq_level;
    uint8_t select_enabled;
    uint32_t clock;
    // The transfer now running through the DMA port. DRQ is up for as long as this is not
    // XFER_IDLE.
    uint8_t xfer;
    uint8_t padding0[3];
    uint32_t remaining;
    // Bytes at the end of a DMA DATA IN that go to the FIFO and not through the port: one for an
    // odd count, none for an even count or with byte_dma set.
    uint32_t residual;
    uint8_t residual_moved;
    // Message bytes a selection still owes; command_byte throws that many away before the CDB
    // starts.
    uint8_t msg_drop;
    uint8_t byte_dma;
    uint8_t padding1;
    // ---- not in the block ----
    scheduler_t *scheduler;
    scsi_t *bus;
    scsi_53c96_irq_fn irq;
    void *irq_user;
};
// The block is saved as raw bytes, so these offsets must stay put and the pointers must start
// after byte 56.
static_assert(offsetof(scsi_53c96_t, fifo_head) == 20, "scsi_53c96_t block layout");
static_assert(offsetof(scsi_53c96_t, clock) == 36, "scsi_53c96_t block layout");
static_assert(offsetof(scsi_53c96_t, remaining) == 44, "scsi_53c96_t block layout");
static_assert(offsetof(scsi_53c96_t, byte_dma) == 54, "scsi_53c96_t block layout");
static_assert(offsetof(scsi_53c96_t, scheduler) >= 56, "scsi_53c96_t block layout");

namespace {

constexpr size_t kBlockSize = 56;
constexpr uint64_t kNoClockDelayNs = 250000000;

enum : uint8_t {
    ST_IRQ = 0x80,
    ST_GROSS = 0x40,
    ST_TC = 0x10,
    INT_RESET = 0x80,
    INT_ILLEGAL = 0x40,
    INT_DISCONNECT = 0x20,
    INT_SERVICE = 0x10,
    INT_DONE = 0x08,
    XFER_IDLE = 0,
    XFER_COMMAND = 1,
    XFER_DATA_IN = 2,
    XFER_DATA_OUT = 3,
};

log_category_t *chip_log(void)
{
    static log_category_t *cat = log_category_get("53c96");
    return cat;
}

// The level is tested first, so the arguments are evaluated only when the line is logged.
#define C96_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(chip_log()) >= (level))                                                      \
            log_printf(chip_log(), (level), __VA_ARGS__);                                          \
    } while (0)

void set_level(scsi_53c96_t *c, uint8_t level)
{
    if (c->irq_level == level)
        return;
    c->irq_level = level;
    if (c->irq)
        c->irq(c->irq_user, level);
}

// Bits add up until the guest reads register 5, so two events before that read share one
// interrupt.
void post(scsi_53c96_t *c, uint8_t bits)
{
    c->interrupt |= bits;
    C96_LOG(3, "post int $%02X (intr=$%02X)", bits, c->interrupt);
    c->status |= ST_IRQ;
    set_level(c, 1);
}

// The low three status bits hold the bus phase. They are a copy, so this runs before each
// interrupt that follows a phase change.
void update_phase(scsi_53c96_t *c)
{
    if (c->bus)
        c->status = (uint8_t)((c->status & ~7u) | scsi_phase_code(scsi_bus_phase(c->bus)));
}

uint32_t phase(scsi_53c96_t *c)
{
    return scsi_bus_phase(c->bus);
}

void fifo_push(scsi_53c96_t *c, uint8_t byte)
{
    // A seventeenth byte is dropped and flagged as a gross error. Otherwise the slot wraps: head
    // 14 with three bytes held gives slot 1.
    if (c->fifo_count >= 16) {
        c->status |= ST_GROSS;
        return;
    }
    c->fifo[(c->fifo_head + c->fifo_count) & 15] = byte;
    c->fifo_count++;
}

uint8_t fifo_pop(scsi_53c96_t *c)
{
    // An empty FIFO gives the byte at the head again and moves nothing, so the count cannot go
    // below zero.
    if (!c->fifo_count)
        return c->fifo[c->fifo_head];
    uint8_t byte = c->fifo[c->fifo_head];
    c->fifo_head = (uint8_t)((c->fifo_head + 1) & 15);
    c->fifo_count--;
    return byte;
}

void fifo_flush(scsi_53c96_t *c)
{
    c->fifo_head = 0;
    c->fifo_count = 0;
    // An empty FIFO reads as the slot at its head, so clearing slot 0 makes it read 0 after a
    // flush.
    c->fifo[0] = 0;
}

void load_counter(scsi_53c96_t *c)
{
    // A start count of 0 means 65536, which is why remaining is wider than the 16-bit counter.
    c->remaining = c->start_count ? c->start_count : 65536u;
    c->counter = (uint16_t)c->remaining;
    c->status &= (uint8_t)~ST_TC;
}

// Guest time for the target's REQ delay before a data-out byte.
void charge_wait(scsi_53c96_t *c)
{
    uint64_t ticks = scsi_bus_take_req_delay(c->bus);
    if (ticks)
        memory_charge_wait(ticks);
}

// FIFO bytes to the target while it stays in the phase.
void drain_fifo(scsi_53c96_t *c, uint32_t want, bool wait)
{
    // The phase is tested before each byte because a write can end it, as the last CDB byte does.
    // Bytes left over stay in the FIFO.
    while (c->fifo_count && phase(c) == want) {
        if (wait)
            charge_wait(c);
        scsi_bus_write(c->bus, fifo_pop(c));
    }
}

void end_data_in(scsi_53c96_t *c)
{
    // The bus leaves the data phase first, so the status the guest reads after the interrupt shows
    // the new phase.
    scsi_bus_end_data_in(c->bus);
    update_phase(c);
    c->xfer = XFER_IDLE;
    post(c, INT_SERVICE);
}

void timeout_fires(scsi_53c96_t *c)
{
    C96_LOG(3, "select timeout fires (dest=%u)", c->destination);
    c->seq_step = 0;
    post(c, INT_DISCONNECT);
}

void on_bus_timeout(void *chip)
{
    timeout_fires(static_cast<scsi_53c96_t *>(chip));
}

void on_timeout_event(void *chip, uint64_t)
{
    timeout_fires(static_cast<scsi_53c96_t *>(chip));
}

// Starts the wait after which an unanswered selection ends in a disconnect interrupt. A clock
// factor of 0 counts as 8.
void arm_timeout(scsi_53c96_t *c)
{
    uint64_t factor = c->clock_factor ? c->clock_factor : 8;
    // In nanoseconds: a time-out of 153 with factor 5 at 25 MHz gives 250,675,200, about a quarter
    // of a second. The largest product, 255 with factor 8, still fits 64 bits, so multiplying
    // before dividing loses nothing.
    uint64_t delay = c->clock
                         ? (uint64_t)c->sel_timeout * 8192ull * 1000000000ull * factor / c->clock
                         : kNoClockDelayNs;
    // The bus's own delayed call is used when there is a bus, else this chip's event. With
    // neither, the time-out fires before the command returns.
    if (c->bus) {
        scsi_bus_call_after(c->bus, delay, on_bus_timeout, c);
        return;
    }
    if (!c->scheduler) {
        timeout_fires(c);
        return;
    }
    scheduler_cancel(c->scheduler, on_timeout_event, c);
    // A zero delay is scheduled as one cycle, so the interrupt comes after the command write and
    // not within it.
    scheduler_schedule(c->scheduler, on_timeout_event, c, 0, delay ? 0 : 1, delay, false);
}

void chip_reset(scsi_53c96_t *c)
{
    fifo_flush(c);
    c->status = 0;
    c->interrupt = 0;
    c->seq_step = 0;
    c->sync_offset = 0;
    c->config2 = 0;
    c->config3 = 0;
    c->select_enabled = 0;
    c->sync_period = 5;
    // The low three bits of config1 outlive a reset, as do the destination, the select time-out
    // and the clock factor.
    c->config1 &= 7;
    c->xfer = XFER_IDLE;
    scsi_bus_release(c->bus);
    set_level(c, 0);
    scsi_bus_cancel_call(c->bus);
}

// The bus phase decides what moves. Command and data phases with DMA only set xfer and return
// without an interrupt, and the port finishes them; the other cases complete here and post at
// once.
void transfer_info(scsi_53c96_t *c, bool dma)
{
    uint32_t ph = phase(c);
    if (dma)
        load_counter(c);
    uint8_t byte = 0;
    switch (ph) {
    case SCSI_PHASE_COMMAND:
        if (dma) {
            c->xfer = XFER_COMMAND;
            return;
        }
        drain_fifo(c, SCSI_PHASE_COMMAND, false);
        update_phase(c);
        post(c, INT_SERVICE | INT_DONE);
        return;
    case SCSI_PHASE_DATA_IN:
        if (dma) {
            c->xfer = XFER_DATA_IN;
            // For a count of 5 this is 1: four bytes go through the port and the fifth is left in
            // the FIFO.
            c->residual = c->byte_dma ? 0 : (c->remaining & 1);
            c->residual_moved = 0;
            c->status |= ST_TC;
            return;
        }
        if (scsi_bus_data_in(c->bus, &byte))
            fifo_push(c, byte);
        scsi_bus_end_data_in(c->bus);
        update_phase(c);
        post(c, INT_SERVICE);
        return;
    case SCSI_PHASE_DATA_OUT:
        if (dma) {
            c->xfer = XFER_DATA_OUT;
            // Bytes already in the FIFO go to the target ahead of those from the port.
            drain_fifo(c, SCSI_PHASE_DATA_OUT, true);
            return;
        }
        drain_fifo(c, SCSI_PHASE_DATA_OUT, true);
        update_phase(c);
        post(c, INT_SERVICE);
        return;
    case SCSI_PHASE_STATUS: {
        int status = scsi_bus_read_status(c->bus);
        if (status >= 0)
            fifo_push(c, (uint8_t)status);
        update_phase(c);
        post(c, INT_SERVICE);
        return;
    }
    case SCSI_PHASE_MESSAGE_IN: {
        int message = scsi_bus_read_message(c->bus);
        if (message >= 0)
            fifo_push(c, (uint8_t)message);
        update_phase(c);
        post(c, INT_DONE);
        return;
    }
    default:
        C96_LOG(2, "53C96 transfer info in unhandled phase %d", (int)ph);
        post(c, INT_ILLEGAL);
        return;
    }
}

void select(scsi_53c96_t *c, uint8_t code, bool dma)
{
    // No interrupt comes now when nobody answers; the guest hears of it when the time-out fires.
    if (!c->bus || !scsi_bus_select(c->bus, c->destination)) {
        arm_timeout(c);
        return;
    }
    // A time-out left from an earlier failed selection would otherwise post a disconnect in the
    // middle of this connection.
    scsi_bus_cancel_call(c->bus);
    // Message bytes come ahead of the CDB and are thrown away: none for 0x41, three for 0x46, else
    // one. Code 0x42 with seven bytes in the FIFO drops one and sends six; with an empty FIFO,
    // msg_drop makes command_byte drop the first to arrive.
    uint8_t message = code == 0x41 ? 0 : code == 0x46 ? 3 : 1;
    while (message && c->fifo_count) {
        fifo_pop(c);
        message--;
    }
    c->msg_drop = message;
    // This form stops after the message; the CDB is left for a later command to send.
    if (code == 0x43) {
        c->seq_step = 1;
        update_phase(c);
        post(c, INT_SERVICE | INT_DONE);
        return;
    }
    drain_fifo(c, SCSI_PHASE_COMMAND, false);
    // Still in COMMAND means the CDB is not complete. The rest comes through command_byte, which
    // posts the interrupt when the phase ends, so a DMA selection posts none here.
    if (phase(c) == SCSI_PHASE_COMMAND) {
        c->seq_step = 2;
        c->xfer = XFER_COMMAND;
        update_phase(c);
        if (!dma)
            post(c, INT_SERVICE | INT_DONE);
        return;
    }
    c->seq_step = 4;
    if (dma)
        load_counter(c);
    update_phase(c);
    post(c, INT_SERVICE | INT_DONE);
}

void run_command(scsi_53c96_t *c, uint8_t value)
{
    // Bit 7 asks for DMA and the rest is the command: 0xC1 is 0x41 with DMA.
    const bool dma = value & 0x80;
    const uint8_t code = value & 0x7F;
    // These three commands use the bus without testing it, so they are refused here when none is
    // attached.
    if ((code == 0x10 || code == 0x11 || code == 0x12) && !c->bus) {
        post(c, INT_ILLEGAL);
        return;
    }
    switch (code) {
    case 0x00:
        if (dma) {
            // Only the visible counter is loaded; remaining, which decides when a transfer ends,
            // is left alone.
            c->counter = c->start_count;
            c->status &= (uint8_t)~ST_TC;
        }
        return;
    case 0x01:
        fifo_flush(c);
        return;
    case 0x02:
        chip_reset(c);
        return;
    case 0x03:
        c->xfer = XFER_IDLE;
        if (c->bus) {
            scsi_bus_release(c->bus);
            scsi_bus_reset(c->bus);
        }
        // Bit 6 of config1 keeps the bus reset from interrupting.
        if (!(c->config1 & 0x40))
            post(c, INT_RESET);
        return;
    case 0x10:
        transfer_info(c, dma);
        return;
    case 0x11: {
        int status = scsi_bus_read_status(c->bus);
        // The message is read only if a status byte came; the guest then finds status first and
        // message second in the FIFO.
        int message = status >= 0 ? scsi_bus_read_message(c->bus) : -1;
        if (status >= 0)
            fifo_push(c, (uint8_t)status);
        if (message >= 0)
            fifo_push(c, (uint8_t)message);
        update_phase(c);
        post(c, INT_DONE);
        return;
    }
    case 0x12:
        scsi_bus_release(c->bus);
        update_phase(c);
        post(c, INT_DISCONNECT);
        return;
    // Accepted with no effect and no interrupt.
    case 0x1A:
    case 0x1B:
        return;
    case 0x40:
        post(c, INT_ILLEGAL);
        return;
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x46:
        select(c, code, dma);
        return;
    case 0x44:
        c->select_enabled = 1;
        return;
    case 0x45:
        c->select_enabled = 0;
        post(c, INT_DONE);
        return;
    default:
        post(c, INT_ILLEGAL);
        C96_LOG(2, "53C96 illegal/unimplemented command $%02X", value);
        return;
    }
}

// Command bytes that arrive through the DMA port.
void command_byte(scsi_53c96_t *c, uint8_t value)
{
    if (c->msg_drop > 0) {
        c->msg_drop--;
        return;
    }
    scsi_bus_write(c->bus, value);
    // The target leaves COMMAND once it has the whole CDB, and that ends the transfer; the counter
    // plays no part.
    if (phase(c) == SCSI_PHASE_COMMAND)
        return;
    c->xfer = XFER_IDLE;
    c->seq_step = 4;
    update_phase(c);
    post(c, INT_SERVICE | INT_DONE);
}

void count_down(scsi_53c96_t *c)
{
    // Stops at zero, so the count cannot wrap round to a huge value.
    if (c->remaining > 0)
        c->remaining--;
    c->counter = (uint16_t)c->remaining;
}

void data_out_byte(scsi_53c96_t *c, uint8_t value)
{
    charge_wait(c);
    scsi_bus_write(c->bus, value);
    count_down(c);
    if (c->remaining > 0 && phase(c) == SCSI_PHASE_DATA_OUT)
        return;
    // A transfer ends at count zero or when the target leaves the phase, whichever comes first.
    // ST_TC is set only for the former, so the guest can tell a short transfer.
    if (c->remaining == 0)
        c->status |= ST_TC;
    c->xfer = XFER_IDLE;
    update_phase(c);
    post(c, INT_SERVICE);
}

}  // namespace

// ---- Life cycle --------------------------------------------------------------

scsi_53c96_t *scsi_53c96_create(scheduler_t *scheduler, uint32_t clock_hz, checkpoint_t *stream)
{
    auto *c = static_cast<scsi_53c96_t *>(std::calloc(1, sizeof(scsi_53c96_t)));
    if (!c)
        return nullptr;
    c->sync_period = 5;
    if (stream) {
        ckpt_read(stream, c, kBlockSize, "scsi_53c96_t", __FILE__, __LINE__);
        // A transfer under way at the save is not resumed through the port.
        c->xfer = XFER_IDLE;
        // The FIFO's head and fill index its sixteen bytes.
        if (!ckpt_failed(stream) && (c->fifo_head > 15 || c->fifo_count > 16)) {
            log_printf(chip_log(), 0,
                       "Error: the checkpoint's 53C96 FIFO is out of range (head %u, %u bytes); "
                       "refusing the restore",
                       c->fifo_head, c->fifo_count);
            // The stream carries the failure; the chip is still returned, with its block cleared.
            ckpt_fail(stream);
            std::memset(c, 0, kBlockSize);
            c->sync_period = 5;
        }
    }
    // Set after the restore because clock lies within the block: the caller's value wins over the
    // saved one.
    c->clock = clock_hz;
    c->scheduler = scheduler;
    if (scheduler)
        scheduler_register_event_type(scheduler, "53c96", c, "select_timeout", on_timeout_event);
    return c;
}

void scsi_53c96_delete(scsi_53c96_t *c)
{
    if (!c)
        return;
    if (c->scheduler)
        scheduler_forget_source(c->scheduler, c);
    // The delayed call may belong to someone else on the bus, so it is cancelled only when it
    // would come back to this chip.
    if (c->bus && c->bus->call_arg == c)
        scsi_bus_cancel_call(c->bus);
    std::free(c);
}

void scsi_53c96_reset(scsi_53c96_t *c)
{
    if (c)
        chip_reset(c);
}

void scsi_53c96_attach_bus(scsi_53c96_t *c, scsi_t *bus)
{
    if (!c)
        return;
    c->bus = bus;
    // A selection time-out restored with the bus comes back to this chip.
    scsi_bus_bind_call(bus, on_bus_timeout, c);
}

void scsi_53c96_set_irq_callback(scsi_53c96_t *c, scsi_53c96_irq_fn fn, void *user)
{
    if (!c)
        return;
    c->irq = fn;
    c->irq_user = user;
    // The listener gets the present level at once, as set_level reports only changes.
    if (fn)
        fn(user, c->irq_level);
}

void scsi_53c96_checkpoint(scsi_53c96_t *c, checkpoint_t *stream)
{
    if (c && stream)
        ckpt_write(stream, c, kBlockSize, "scsi_53c96_t", __FILE__, __LINE__);
}

// ---- Registers ------------------------------------------------------------------

uint8_t scsi_53c96_register(scsi_53c96_t *c, uint32_t reg, bool peek)
{
    if (!c)
        return 0;
    switch (reg & 15) {
    case 0:
        return (uint8_t)c->counter;
    case 1:
        return (uint8_t)(c->counter >> 8);
    case 2:
        // During a DMA DATA IN this register takes the next byte from the port and not from the
        // FIFO, and so counts the transfer down.
        if (c->xfer == XFER_DATA_IN)
            return peek ? scsi_53c96_pdma_peek(c) : scsi_53c96_pdma_read(c);
        if (peek || !c->fifo_count)
            return c->fifo[c->fifo_head];
        return fifo_pop(c);
    case 3:
        return c->command;
    case 4:
        if (!c->bus)
            return c->status;
        // A peek works the phase bits out without storing them in status.
        if (peek)
            return (uint8_t)((c->status & ~7u) | scsi_phase_code(scsi_bus_phase_raw(c->bus)));
        update_phase(c);
        return c->status;
    case 5: {
        uint8_t value = c->interrupt;
        // Reading this register acknowledges the interrupt and wipes the sequence step and the
        // gross error flag, so a guest that needs those reads registers 4 and 6 first. ST_TC
        // survives.
        if (!peek && c->irq_level) {
            c->interrupt = 0;
            c->seq_step = 0;
            c->status &= (uint8_t) ~(ST_IRQ | ST_GROSS | 0x20 | 0x08);
            set_level(c, 0);
        }
        return value;
    }
    case 6:
        return (uint8_t)(c->seq_step | 0x08);
    case 7: {
        uint32_t count = c->fifo_count;
        // DMA data does not pass through the FIFO here, so its fill is derived from the bytes
        // left, up to 16.
        if (c->xfer == XFER_DATA_IN)
            count = c->remaining < 16 ? c->remaining : 16;
        // The sequence step sits above the count: step 4 with two bytes held reads 0x82.
        return (uint8_t)((c->seq_step << 5) | (count & 0x1F));
    }
    case 8:
        return c->config1;
    case 11:
        return c->config2;
    case 12:
        return c->config3;
    default:
        return 0;
    }
}

uint8_t scsi_53c96_read(scsi_53c96_t *c, uint32_t reg)
{
    uint8_t value = scsi_53c96_register(c, reg, false);
    if (c)
        C96_LOG(5, "rd reg %X -> %02X", reg & 15, value);
    return value;
}

uint8_t scsi_53c96_peek(scsi_53c96_t *c, uint32_t reg)
{
    return scsi_53c96_register(c, reg, true);
}

void scsi_53c96_write(scsi_53c96_t *c, uint32_t reg, uint8_t value)
{
    if (!c)
        return;
    reg &= 15;
    C96_LOG(5, "wr reg %X = %02X", reg, value);
    switch (reg) {
    case 0:
        c->start_count = (uint16_t)((c->start_count & 0xFF00) | value);
        return;
    case 1:
        c->start_count = (uint16_t)((c->start_count & 0x00FF) | value << 8);
        return;
    case 2:
        // While a CDB is awaited, bytes written here go straight to the target as if they came
        // through the DMA port.
        if (c->xfer == XFER_COMMAND && c->bus)
            command_byte(c, value);
        else
            fifo_push(c, value);
        return;
    case 3:
        c->command = value;
        C96_LOG(3, "53C96 command $%02X (dest=%u)", value, c->destination);
        run_command(c, value);
        return;
    case 4:
        c->destination = value & 7;
        return;
    case 5:
        c->sel_timeout = value;
        return;
    case 6:
        c->sync_period = value & 0x1F;
        return;
    case 7:
        c->sync_offset = value & 0x0F;
        return;
    case 8:
        c->config1 = value;
        return;
    case 9:
        // Three bits only, so a factor of 8 is stored as 0, which arm_timeout turns back into 8.
        c->clock_factor = value & 7;
        return;
    case 10:
        C96_LOG(2, "53C96 test-mode write $%02X ignored", value);
        return;
    case 11:
        c->config2 = value;
        return;
    case 12:
        c->config3 = value;
        return;
    default:
        return;
    }
}

// ---- DMA port --------------------------------------------------------------------

uint8_t scsi_53c96_pdma_read(scsi_53c96_t *c)
{
    if (!c || c->xfer != XFER_DATA_IN || !c->bus)
        return 0;
    uint8_t byte = 0;
    // The target ran out before the count did. The counter keeps the number of bytes not moved, so
    // the guest can work out how many arrived.
    if (!scsi_bus_data_in(c->bus, &byte)) {
        C96_LOG(3, "pdma-in short transfer (counter=%u)", c->counter);
        end_data_in(c);
        return 0;
    }
    count_down(c);
    // For a count of 5 the fourth read leaves one byte, equal to the residual; that byte goes to
    // the FIFO and the transfer ends. An even count ends when nothing is left.
    if (!c->residual_moved && c->remaining == c->residual) {
        c->residual_moved = 1;
        C96_LOG(3, "pdma-in count done (residual=%u)", c->residual);
        for (uint32_t i = 0; i < c->residual; i++) {
            uint8_t extra = 0;
            if (!scsi_bus_data_in(c->bus, &extra))
                break;
            fifo_push(c, extra);
        }
        c->remaining = 0;
        c->counter = 0;
        end_data_in(c);
    }
    return byte;
}

void scsi_53c96_pdma_write(scsi_53c96_t *c, uint8_t value)
{
    if (!c || !c->bus)
        return;
    // With no transfer waiting for output the byte is dropped.
    if (c->xfer == XFER_COMMAND)
        command_byte(c, value);
    else if (c->xfer == XFER_DATA_OUT)
        data_out_byte(c, value);
}

// Looks n bytes ahead and takes none. With five bytes left and a residual of one, n = 3 gives the
// fourth byte and n = 4 gives 0, since the fifth will go to the FIFO.
uint8_t scsi_53c96_pdma_peek_at(scsi_53c96_t *c, uint32_t n)
{
    if (!c || c->xfer != XFER_DATA_IN || !c->bus)
        return 0;
    // Before the residual is moved, the port delivers all but the residual bytes.
    if (!c->residual_moved && (uint64_t)n + c->residual >= c->remaining)
        return 0;
    uint8_t byte = 0;
    return scsi_bus_peek_data_in(c->bus, n, &byte) ? byte : 0;
}

uint8_t scsi_53c96_pdma_peek(scsi_53c96_t *c)
{
    return scsi_53c96_pdma_peek_at(c, 0);
}

void scsi_53c96_set_byte_dma(scsi_53c96_t *c, bool flag)
{
    if (c)
        c->byte_dma = flag ? 1 : 0;
}

bool scsi_53c96_drq(void *chip)
{
    const auto *c = static_cast<const scsi_53c96_t *>(chip);
    // Up for the whole transfer and not byte by byte, so end_data_in, command_byte and
    // data_out_byte lower it by going idle.
    return c && c->xfer != XFER_IDLE;
}

void scsi_53c96_dma_burst_done(scsi_53c96_t *c, uint32_t moved, bool hold, bool in_phase)
{
    // A burst that moved nothing, is on hold or is still in phase leaves the transfer open for the
    // next one.
    if (c && moved > 0 && !hold && !in_phase && c->xfer != XFER_IDLE)
        scsi_53c96_dma_stop(c);
}

void scsi_53c96_dma_stop(scsi_53c96_t *c)
{
    // Only a DATA IN is ended here; command and data-out transfers end by their own bytes.
    if (!c || c->xfer != XFER_DATA_IN || !c->bus)
        return;
    C96_LOG(3, "dma short transfer: target left the data phase (counter=%u)", c->counter);
    end_data_in(c);
}

// ---- Handlers ---------------------------------------------------------------------

uint8_t scsi_53c96_mmio_read(void *chip, uint32_t offset)
{
    auto *c = static_cast<scsi_53c96_t *>(chip);
    // Offset 16 is the DMA port; for other offsets the low four bits pick the register.
    return offset == 16 ? scsi_53c96_pdma_read(c) : scsi_53c96_read(c, offset);
}

void scsi_53c96_mmio_write(void *chip, uint32_t offset, uint8_t value)
{
    auto *c = static_cast<scsi_53c96_t *>(chip);
    if (offset == 16)
        scsi_53c96_pdma_write(c, value);
    else
        scsi_53c96_write(c, offset, value);
}

uint8_t scsi_53c96_mmio_peek(void *chip, uint32_t offset)
{
    auto *c = static_cast<scsi_53c96_t *>(chip);
    return offset == 16 ? scsi_53c96_pdma_peek(c) : scsi_53c96_peek(c, offset);
}

memory_ops_t scsi_53c96_mmio_ops(void)
{
    // Only the byte handlers are set; the wider entries stay NULL.
    memory_ops_t ops = {};
    ops.read8 = scsi_53c96_mmio_read;
    ops.write8 = scsi_53c96_mmio_write;
    ops.peek8 = scsi_53c96_mmio_peek;
    return ops;
}

uint8_t scsi_53c96_transfer_state(const scsi_53c96_t *c)
{
    return c ? c->xfer : 0;
}

uint8_t scsi_53c96_irq_level(const scsi_53c96_t *c)
{
    return c ? c->irq_level : 0;
}
