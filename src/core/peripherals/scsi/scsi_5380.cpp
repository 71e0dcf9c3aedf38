// The NCR 5380: eight byte registers through which the guest drives the SCSI
// signals, pseudo-DMA with DRQ and end of DMA, and the loopback test card.
#include "core/peripherals/scsi/scsi_5380.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/scsi/scsi_internal.h"
#include "core/scheduler/scheduler.h"

// The first 64 bytes are the "scsi_5380_t" checkpoint block (host order).
struct scsi_5380_t {
    uint8_t reserved0;
    uint8_t odr;  // output data register
    uint8_t icr;
    uint8_t mr;
    uint8_t tcr;
    uint8_t bus_bits;  // always 0: feeds RST and SEL of the CSR
    uint8_t ser;       // select enable (stored only)
    uint8_t status;    // bus-and-status flags: bit 6 DRQ, bit 4 IRQ active
    // The output levels last passed to the VIA and the callback. The update functions compare
    // against irq and drq, so only changes are passed on.
    uint8_t irq;
    uint8_t drq;
    uint8_t reserved1[6];
    uint64_t dma_in_count;  // DATA IN bytes left when DMA receive started
    // Set by scsi_5380_eop and by a phase change in DMA mode. It raises the IRQ only while MR_DMA
    // is set, and reads as bit 7 of register 5.
    uint8_t eop_pending;
    // Holds the IRQ up whatever the mode register says, until register 7 is read or
    // scsi_5380_machine_reset runs.
    uint8_t reset_pending;
    uint8_t dma_started;
    // Cleared when a DATA OUT phase begins, so that scsi_5380_dma_out rewinds the buffer once per
    // phase.
    uint8_t pdma_out_begun;
    // The last three signal snapshots; ring_index is the slot the next one goes to.
    uint8_t ring[3];  // loopback snapshots
    uint8_t reserved2;
    int32_t ring_index;
    scsi_msgbuf_t msg;
    uint8_t reserved3;
    // ---- not in the block ----
    scsi_t *bus;
    // Not saved, and NULL until scsi_5380_set_via; level changes before that reach no VIA.
    via_t *via;
    scsi_5380_irq_fn callback;
    void *callback_user;
    memory_ops_t ops;
};
// The block is written and read as raw bytes, so these offsets must not move. A new field goes
// into a reserved byte or after bus.
static_assert(offsetof(scsi_5380_t, dma_in_count) == 16, "scsi_5380_t block layout");
static_assert(offsetof(scsi_5380_t, ring_index) == 32, "scsi_5380_t block layout");
static_assert(offsetof(scsi_5380_t, msg) == 36, "scsi_5380_t block layout");
static_assert(offsetof(scsi_5380_t, bus) >= 64, "scsi_5380_t block layout");

namespace {

constexpr size_t kBlockSize = 64;
constexpr uint64_t kDrqServiceCycles = 1024;
constexpr uint64_t kStatusIrqCycles = 1600;
constexpr const char *kChip = "NCR 5380";

enum : uint8_t {
    ICR_RST = 0x80,
    ICR_AIP = 0x40,
    ICR_LA = 0x20,
    ICR_ACK = 0x10,
    ICR_BSY = 0x08,
    ICR_SEL = 0x04,
    ICR_ATN = 0x02,
    ICR_DBUS = 0x01,
    MR_TARGET = 0x40,
    MR_DMA = 0x02,
    MR_ARB = 0x01,
    ST_DRQ = 0x40,
    ST_IRQ = 0x10,
    ST_CLEARED = 0x40 | 0x20 | 0x10 | 0x04,
};

constexpr scsi_msg_caps_t kCaps = {0, 0, 0};

// NULL for a missing bus as well as for a bus without a chip, so the public functions need a
// single test.
scsi_5380_t *chip(const scsi_t *bus)
{
    return bus ? bus->ncr : nullptr;
}

uint8_t phase_bits(uint32_t phase)
{
    // The entries already stand in CSR position, which is why phase_match shifts the CSR right by
    // two before it compares with the TCR. A phase past the table gives 0.
    static constexpr uint8_t bits[10] = {0, 0, 0, 0, 0x08, 0x04, 0x00, 0x0C, 0x1C, 0x18};
    return phase < 10 ? bits[phase] : 0;
}

uint8_t csr_of(const scsi_t *bus, const scsi_5380_t *c)
{
    return (uint8_t)(phase_bits(bus->phase) | (bus->req ? 0x20 : 0) | (bus->bsy ? 0x40 : 0) |
                     (c->bus_bits & 0x82));
}

bool phase_match(const scsi_t *bus, const scsi_5380_t *c)
{
    uint8_t csr = csr_of(bus, c);
    // In target mode on the loopback card the chip drives the phase lines itself, so the TCR's own
    // bits are folded in before the comparison.
    if (bus->loopback && (c->mr & MR_TARGET))
        csr |= (uint8_t)(c->tcr << 2);
    // A CSR of 0x6C shifted right by two is 0x1B, whose low three bits are 3, so it matches a TCR
    // of 3.
    return (csr >> 2 & 7) == (c->tcr & 7);
}

bool dma_mode(const scsi_5380_t *c)
{
    return c->mr & MR_DMA;
}

void notify(scsi_5380_t *c)
{
    if (c->callback)
        c->callback(c->callback_user, c->irq, c->drq);
}

void on_drq_service(void *owner, uint64_t);
void on_status_irq(void *owner, uint64_t);

// Cancelling first keeps at most one event of each kind queued for the chip. Without a scheduler
// the event is dropped, so scsi_5380_phase_changed tests for one before it relies on the delay.
void schedule(scsi_5380_t *c, scheduler_callback_fn fn, uint64_t cycles)
{
    scheduler_t *s = c->bus->scheduler;
    if (!s)
        return;
    scheduler_cancel(s, fn, c);
    scheduler_schedule(s, fn, c, 0, cycles, 0, false);
}

void set_drq_output(scsi_5380_t *c, uint8_t level)
{
    // An unchanged level is not reported, so a fresh edge needs a real drop first; on_drq_service
    // makes one.
    if (c->drq == level)
        return;
    c->drq = level;
    if (c->via)
        via_set_control_line(c->via, 0, 1, !level);
    notify(c);
}

// Repeats the DRQ edge once if the guest has taken nothing since DMA receive was armed. With 512
// bytes at arming and 512 still there, DRQ drops and rises again; with 511 left the transfer is
// under way and nothing happens.
void on_drq_service(void *owner, uint64_t)
{
    scsi_5380_t *c = static_cast<scsi_5380_t *>(owner);
    scsi_t *bus = c->bus;
    if (!dma_mode(c) || bus->phase != SCSI_PHASE_DATA_IN || !bus->buf_count ||
        bus->buf_count != c->dma_in_count)
        return;
    c->status &= (uint8_t)~ST_DRQ;
    set_drq_output(c, 0);
    c->status |= ST_DRQ;
    set_drq_output(c, 1);
}

// The delayed end of a DMA DATA IN. The guest may have changed MR or TCR since the event was
// queued, so mode, phase and match are all tested again here.
void on_status_irq(void *owner, uint64_t)
{
    scsi_5380_t *c = static_cast<scsi_5380_t *>(owner);
    scsi_t *bus = c->bus;
    if (dma_mode(c) && bus->phase == SCSI_PHASE_STATUS && !phase_match(bus, c)) {
        // The phase mismatch alone now keeps the IRQ pending, so the end-of-DMA flag is dropped
        // and no longer shows in register 5.
        c->eop_pending = 0;
        c->status &= (uint8_t)~ST_DRQ;
        scsi_5380_update_drq(bus);
    }
    scsi_5380_update_irq(bus);
}

// ---- Register reads ----------------------------------------------------------------

uint8_t read_data(scsi_t *bus, scsi_5380_t *c, bool peek)
{
    // ring_index names the oldest snapshot, so the slot after it is the last but one. After writes
    // to slots 0, 1 and 2 the index is back at 0 and a read returns slot 1.
    if (bus->loopback)
        return c->ring[(c->ring_index + 1) % 3];
    if (bus->phase == SCSI_PHASE_DATA_IN) {
        // A peek must not take the byte or move the target to the next phase.
        if (peek) {
            uint8_t byte = 0;
            scsi_bus_peek_data_in(bus, 0, &byte);
            return byte;
        }
        if (bus->buf_count) {
            bus->data = scsi_bus_take_byte(bus);
            // In DMA mode the read itself lowers REQ; in programmed I/O write_icr does so when the
            // guest raises ACK.
            if (dma_mode(c))
                bus->req = 0;
        } else {
            scsi_bus_status(bus, SCSI_STATUS_GOOD);
        }
        return bus->data;
    }
    // With DMA on and the TCR naming STATUS, one read does the whole handshake. The status byte is
    // saved first because scsi_bus_message_in moves the bus on.
    if (!peek && bus->phase == SCSI_PHASE_STATUS && dma_mode(c) && phase_match(bus, c)) {
        uint8_t status = bus->data;
        scsi_bus_message_in(bus, 0);
        return status;
    }
    return bus->data;
}

uint8_t read_csr(scsi_t *bus, scsi_5380_t *c, bool peek)
{
    // An empty DATA IN buffer with ACK down means the target has finished, and the guest's poll is
    // what moves it to STATUS. While ACK is up, ack_released makes that move instead.
    bool ended = bus->phase == SCSI_PHASE_DATA_IN && !bus->buf_count && !(c->icr & ICR_ACK);
    // The value a real read would give after the move: BSY 0x40, REQ 0x20 and the STATUS phase
    // bits 0x0C, without making the move.
    if (ended && peek)
        return (uint8_t)(0x6C | (c->bus_bits & 0x82));
    if (ended)
        scsi_bus_status(bus, SCSI_STATUS_GOOD);
    bool req = bus->req;
    // A real read settles a deferred REQ. A peek may not change the bus, so it works out whether
    // the REQ has fallen due and adds the bit to its result.
    if (peek)
        req = req || (bus->req_deferred &&
                      (!bus->scheduler || scheduler_now(bus->scheduler) >= bus->req_due));
    else
        scsi_bus_settle_req(bus);
    uint8_t csr = csr_of(bus, c);
    if (peek && req)
        csr |= 0x20;
    // The card feeds the chip's outputs back as inputs, at other bit positions: ICR_SEL (0x04)
    // returns as 0x02 and ICR_BSY (0x08) as 0x40, while RST keeps bit 7.
    if (bus->loopback) {
        csr |= (uint8_t)((c->icr & ICR_RST) | (c->icr & ICR_SEL ? 0x02 : 0) |
                         (c->icr & ICR_BSY ? 0x40 : 0));
        if (c->mr & MR_TARGET)
            csr |= (uint8_t)(c->tcr << 2 & 0x3C);
    }
    return csr;
}

uint8_t read_reg(scsi_t *bus, uint32_t offset, bool peek)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return 0xFF;
    // Registers lie 16 bytes apart and other address bits are ignored: offset 0x50 is register 5,
    // and 0x260 is register 6.
    switch (offset >> 4 & 7) {
    case 0:
    case 6:
        return read_data(bus, c, peek);
    case 1:
        return c->icr;
    case 2:
        return c->mr;
    case 3:
        return c->tcr;
    case 4:
        return read_csr(bus, c, peek);
    case 5: {
        // Phase match and end of DMA are worked out at each read and not kept in status, so a new
        // TCR value or bus phase shows at once.
        uint8_t value =
            (uint8_t)(c->status | (phase_match(bus, c) ? 0x08 : 0) | (c->eop_pending ? 0x80 : 0));
        if (bus->loopback)
            value |= (uint8_t)((c->icr & ICR_ATN ? 0x02 : 0) | (c->icr & ICR_ACK ? 0x01 : 0));
        return value;
    }
    default:
        // Reading register 7 acknowledges the interrupt. DRQ is kept, and a phase mismatch in DMA
        // mode is no flag to clear, so it goes on holding the IRQ output up.
        if (!peek) {
            c->status &= (uint8_t) ~(0x20 | 0x10 | 0x04);
            c->eop_pending = 0;
            c->reset_pending = 0;
            scsi_5380_update_irq(bus);
        }
        return 0xFF;
    }
}

// ---- Register writes --------------------------------------------------------------

void loopback_snapshot(scsi_5380_t *c)
{
    // ODR counts only when something drives it, ICR_DBUS or target mode; the control signals are
    // then ORed in. ODR 0x01 with ICR_DBUS and ICR_ATN set gives 0x41.
    uint8_t v = (c->icr & ICR_DBUS) || (c->mr & MR_TARGET) ? c->odr : 0;
    v |= (uint8_t)((c->icr & ICR_ATN ? 0x40 : 0) | (c->icr & ICR_ACK ? 0x20 : 0) |
                   (c->icr & ICR_SEL ? 0x10 : 0) | (c->icr & ICR_BSY ? 0x04 : 0));
    if (c->mr & MR_TARGET)
        v |= (uint8_t)((c->tcr & 1 ? 0x80 : 0) | (c->tcr & 4 ? 0x08 : 0) | (c->tcr & 2 ? 0x02 : 0) |
                       (c->tcr & 8 ? 0x01 : 0));
    c->ring[c->ring_index % 3] = v;
    c->ring_index = (c->ring_index + 1) % 3;
}

// The lowest set bit of mask other than except; -1 when none.
int lowest_bit(uint8_t mask, int except)
{
    for (int i = 0; i < 8; i++)
        if ((mask >> i & 1) && i != except)
            return i;
    return -1;
}

// Runs when ACK falls and takes the byte from ODR at that moment. ATN still up means more bytes
// follow; the message is parsed once ATN is down.
void message_out_step(scsi_t *bus, scsi_5380_t *c)
{
    if (!scsi_msgbuf_put(&c->msg, c->odr))
        log_printf(scsi_log(), 1, "scsi: MESSAGE OUT byte $%02X dropped (message too long)",
                   c->odr);
    if (c->icr & ICR_ATN) {
        bus->req = 1;
        return;
    }
    scsi_msg_result_t result;
    scsi_msgbuf_parse(&c->msg, &kCaps, &result);
    if (result.abort) {
        scsi_bus_release(bus);
        return;
    }
    if (result.incomplete)
        log_printf(scsi_log(), 1,
                   "scsi: MESSAGE OUT ended mid extended message (%u bytes) -- ignored",
                   (unsigned)c->msg.out_count);
    // The first reply byte opens MESSAGE IN. The buffer is not cleared here because message_in_ack
    // takes the other bytes from it.
    uint8_t reply = 0;
    if (scsi_msgbuf_take_in(&c->msg, &reply)) {
        scsi_bus_message_in(bus, reply);
        return;
    }
    scsi_msgbuf_clear(&c->msg);
    scsi_bus_status(bus, SCSI_STATUS_GOOD);
}

// in_count stays above zero after the last reply byte is taken. That tells a finished reply, which
// leads to STATUS, from the plain closing message after STATUS, which frees the bus.
void message_in_ack(scsi_t *bus, scsi_5380_t *c)
{
    uint8_t reply = 0;
    if (scsi_msgbuf_take_in(&c->msg, &reply)) {
        scsi_bus_message_in(bus, reply);
    } else if (!c->msg.in_count) {
        scsi_bus_release(bus);
    } else {
        scsi_msgbuf_clear(&c->msg);
        scsi_bus_status(bus, SCSI_STATUS_GOOD);
    }
}

// A falling ACK ends one byte's handshake, and here the target either asks for the next byte with
// REQ or moves to the next phase.
void ack_released(scsi_t *bus, scsi_5380_t *c)
{
    switch (bus->phase) {
    case SCSI_PHASE_COMMAND:
        // The first CDB byte gives the length: for a 6-byte command, releases one to five raise
        // REQ again and the sixth runs it. The buf_count test keeps a stale buf[0] from being
        // read.
        if (bus->buf_count && bus->buf_count == (uint64_t)scsi_cdb_length(bus->buf[0]))
            scsi_bus_execute(bus);
        else
            bus->req = 1;
        break;
    case SCSI_PHASE_DATA_IN:
        if (bus->buf_count)
            bus->req = 1;
        else
            scsi_bus_status(bus, SCSI_STATUS_GOOD);
        break;
    case SCSI_PHASE_DATA_OUT:
        if (bus->buf_count == bus->buf_expected)
            command_complete(bus);
        else
            bus->req = 1;
        break;
    case SCSI_PHASE_STATUS:
        scsi_bus_message_in(bus, 0);
        break;
    case SCSI_PHASE_MESSAGE_IN:
        message_in_ack(bus, c);
        break;
    case SCSI_PHASE_MESSAGE_OUT:
        message_out_step(bus, c);
        break;
    default:
        break;
    }
}

// Works from the bits that changed. A falling ACK is handled before a rising one, SEL or ATN, so
// the old byte is finished before anything new begins.
void write_icr(scsi_t *bus, scsi_5380_t *c, uint8_t value)
{
    uint8_t old = c->icr;
    c->icr = value;
    uint8_t set = (uint8_t)(value & ~old), cleared = (uint8_t)(old & ~value);
    if (bus->loopback) {
        // With the loopback card both edges of RST reset the chip, and no other bit reaches the
        // bus.
        if (set & ICR_RST) {
            scsi_5380_reset(bus);
        } else if (cleared & ICR_RST) {
            scsi_5380_reset(bus);
            c->icr = 0;
        }
        return;
    }
    // scsi_5380_reset leaves icr alone, so RST reads back as set until the guest clears it.
    if (set & ICR_RST) {
        scsi_5380_reset(bus);
        return;
    }
    if ((value & ICR_SEL) && (cleared & ICR_BSY)) {
        if (bus->phase == SCSI_PHASE_SELECTION) {
            // write_mr stores 32 when ODR held no ID during arbitration; ID 7 stands in, so that
            // lowest_bit has a real bit to leave out.
            if (bus->initiator >= 8)
                bus->initiator = 7;
            // During selection ODR holds both IDs. With initiator 7, 0x81 selects target 0, while
            // 0x80 names no target and the bus is released, as it is for an empty slot.
            int id = lowest_bit(c->odr, bus->initiator);
            if (id < 0) {
                bus->target = 7;
                scsi_bus_release(bus);
            } else if (bus->slots[id].type == SCSI_TYPE_NONE) {
                bus->target = (uint32_t)id;
                scsi_bus_release(bus);
            } else {
                bus->target = (uint32_t)id;
                phase_command(bus);
            }
        } else {
            log_printf(scsi_log(), 1,
                       "scsi: BSY released with SEL set in phase %s -- not a selection, ignored",
                       scsi_phase_name(bus->phase));
        }
    }
    // Relies on the order of the phase values: the phases with a REQ/ACK handshake start at
    // COMMAND.
    if ((cleared & ICR_ACK) && bus->phase >= SCSI_PHASE_COMMAND)
        ack_released(bus, c);
    if (set & ICR_ACK) {
        // The byte is taken as ACK rises, so the guest must write ODR first. Bytes beyond
        // buf_expected are not stored.
        if (bus->phase == SCSI_PHASE_COMMAND || bus->phase == SCSI_PHASE_DATA_OUT) {
            if (bus->buf_count < bus->buf_expected)
                bus->buf[bus->buf_count++] = c->odr;
        }
        bus->req = 0;
    }
    if (set & ICR_SEL)
        phase_selection(bus);
    // Giving up SEL and BSY in mid-selection frees the bus. After a successful selection the phase
    // is already COMMAND, so the usual release of SEL does not end up here.
    if (!(value & (ICR_SEL | ICR_BSY)) && bus->phase == SCSI_PHASE_SELECTION)
        scsi_bus_release(bus);
    // ATN is acted on only as it rises, with REQ down and in one of these four phases; otherwise
    // it is just a bit in ICR.
    if ((set & ICR_ATN) && !bus->req &&
        (bus->phase == SCSI_PHASE_DATA_IN || bus->phase == SCSI_PHASE_DATA_OUT ||
         bus->phase == SCSI_PHASE_STATUS || bus->phase == SCSI_PHASE_MESSAGE_IN))
        scsi_bus_message_out(bus);
    scsi_5380_update_irq(bus);
}

void write_mr(scsi_t *bus, scsi_5380_t *c, uint8_t value)
{
    uint8_t old = c->mr;
    c->mr = value;
    if (bus->loopback)
        return;
    uint8_t set = (uint8_t)(value & ~old), cleared = (uint8_t)(old & ~value);
    // Arbitration is won within this one write: AIP goes up and LA is cleared. The lowest ODR bit
    // becomes the initiator, so 0x80 gives 7.
    if (set & MR_ARB) {
        phase_arbitration(bus);
        c->icr = (uint8_t)((c->icr | ICR_AIP) & ~ICR_LA);
        bus->data = c->odr;
        int id = lowest_bit(c->odr, -1);
        bus->initiator = id < 0 ? 32 : id;
        bus->bsy = 1;
    } else if ((cleared & MR_ARB) && bus->phase == SCSI_PHASE_ARBITRATION) {
        // Reached only if nothing was selected. Once the phase has moved on, clearing ARB must not
        // drop the connection.
        c->icr &= (uint8_t) ~(ICR_AIP | ICR_LA);
        scsi_bus_release(bus);
    }
    if (cleared & MR_DMA) {
        c->status &= (uint8_t)~ST_DRQ;
        c->eop_pending = 0;
        c->dma_started = 0;
        // Leaving DMA mode in the middle of DATA IN returns the rest to programmed I/O: REQ comes
        // up for the next byte unless ACK is still up, and an empty buffer leads to STATUS.
        if (bus->phase == SCSI_PHASE_DATA_IN) {
            if (!bus->buf_count)
                scsi_bus_status(bus, SCSI_STATUS_GOOD);
            else if (!(c->icr & ICR_ACK))
                bus->req = 1;
        }
        scsi_5380_update_drq(bus);
        scsi_5380_update_irq(bus);
    } else if (set & MR_DMA) {
        c->dma_started = 0;
        if (bus->phase < SCSI_PHASE_COMMAND || bus->phase > SCSI_PHASE_MESSAGE_IN) {
            log_printf(scsi_log(), 1,
                       "scsi: MR.DMA set in phase %s -- no transfer partner, DRQ not armed",
                       scsi_phase_name(bus->phase));
            return;
        }
        if (bus->phase == SCSI_PHASE_DATA_IN && bus->buf_count) {
            // DRQ rises at once; the event repeats the edge later if no byte has been taken by
            // then.
            c->status |= ST_DRQ;
            c->dma_in_count = bus->buf_count;
            schedule(c, on_drq_service, kDrqServiceCycles);
        } else if ((bus->phase == SCSI_PHASE_COMMAND || bus->phase == SCSI_PHASE_DATA_OUT) &&
                   bus->buf_count < bus->buf_expected) {
            c->status |= ST_DRQ;
        } else if (bus->phase == SCSI_PHASE_STATUS && (c->tcr & 7) == 3) {
            // Armed only if the TCR already names STATUS, the same match read_data asks for before
            // it hands over the status byte by DMA.
            c->status |= ST_DRQ;
        }
        scsi_5380_update_drq(bus);
        scsi_5380_update_irq(bus);
    }
}

void write_reg(scsi_t *bus, uint32_t offset, uint8_t value)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    // Taken before the write takes effect, so each snapshot shows the signals as the previous
    // write left them.
    if (bus->loopback)
        loopback_snapshot(c);
    switch (offset >> 4 & 7) {
    case 0:
        if (offset & 0x200)
            scsi_5380_output_byte(bus, value);
        else
            c->odr = value;
        break;
    case 1:
        write_icr(bus, c, value);
        break;
    case 2:
        write_mr(bus, c, value);
        break;
    case 3:
        c->tcr = value;
        // A guest that sets the TCR to STATUS during DATA IN wants no more data, so the target
        // moves there even with bytes left.
        if ((value & 7) == 3 && bus->phase == SCSI_PHASE_DATA_IN)
            scsi_bus_status(bus, SCSI_STATUS_GOOD);
        scsi_5380_update_irq(bus);
        break;
    case 4:
        c->ser = value;
        break;
    case 5:
        // In DMA mode scsi_5380_output_byte passes no byte on until this flag is set.
        c->dma_started = 1;
        if ((bus->phase == SCSI_PHASE_COMMAND || bus->phase == SCSI_PHASE_DATA_OUT) &&
            bus->buf_count < bus->buf_expected)
            c->status |= ST_DRQ;
        scsi_5380_update_drq(bus);
        break;
    default:
        break;
    }
}

// ---- Memory handlers -------------------------------------------------------------

scsi_t *bus_of(void *data)
{
    return static_cast<scsi_t *>(data);
}

uint8_t mmio_read8(void *data, uint32_t offset)
{
    return read_reg(bus_of(data), offset, false);
}

uint8_t mmio_peek8(void *data, uint32_t offset)
{
    return read_reg(bus_of(data), offset, true);
}

uint16_t mmio_read16(void *, uint32_t offset)
{
    log_printf(scsi_log(), 1, "%s: 16-bit read at 0x%08X is not decoded; reading open bus", kChip,
               offset);
    return 0xFFFF;
}

uint32_t mmio_read32(void *, uint32_t offset)
{
    log_printf(scsi_log(), 1, "%s: 32-bit read at 0x%08X is not decoded; reading open bus", kChip,
               offset);
    return 0xFFFFFFFF;
}

// Peeks give the open-bus value of the wide reads without their log line.
uint16_t mmio_peek16(void *, uint32_t)
{
    return 0xFFFF;
}

uint32_t mmio_peek32(void *, uint32_t)
{
    return 0xFFFFFFFF;
}

void mmio_write8(void *data, uint32_t offset, uint8_t value)
{
    write_reg(bus_of(data), offset, value);
}

void mmio_write16(void *, uint32_t offset, uint16_t value)
{
    log_printf(scsi_log(), 1, "%s: 16-bit write at 0x%08X = 0x%04X is not decoded; dropped", kChip,
               offset, value);
}

void mmio_write32(void *, uint32_t offset, uint32_t value)
{
    log_printf(scsi_log(), 1, "%s: 32-bit write at 0x%08X = 0x%08X is not decoded; dropped", kChip,
               offset, value);
}

// Whether the loopback ring index and the message buffer's counts and
// position lie within their arrays.
bool block_fits(const scsi_5380_t &c)
{
    // These values index arrays, so a block from a stream must pass before use: a ring_index of -1
    // would write ahead of ring. in_pos may equal in_count, which means all reply bytes are taken.
    const scsi_msgbuf_t &m = c.msg;
    return c.ring_index >= 0 && c.ring_index < int32_t(sizeof c.ring) &&
           m.out_count <= sizeof m.out && m.in_count <= sizeof m.in && m.in_pos <= m.in_count;
}

}  // namespace

scsi_5380_t *scsi_5380_init(scsi_t *bus, checkpoint_t *stream)
{
    if (!bus)
        return nullptr;
    scsi_5380_t *c = static_cast<scsi_5380_t *>(std::calloc(1, sizeof(scsi_5380_t)));
    if (!c)
        return nullptr;
    c->bus = bus;
    // The link must stand before the updates below, as they find the chip through bus->ncr.
    bus->ncr = c;
    c->ops.read8 = mmio_read8;
    c->ops.read16 = mmio_read16;
    c->ops.read32 = mmio_read32;
    c->ops.write8 = mmio_write8;
    c->ops.write16 = mmio_write16;
    c->ops.write32 = mmio_write32;
    c->ops.peek8 = mmio_peek8;
    c->ops.peek16 = mmio_peek16;
    c->ops.peek32 = mmio_peek32;
    if (bus->scheduler) {
        scheduler_register_event_type(bus->scheduler, "scsi", c, "drq_service", on_drq_service);
        scheduler_register_event_type(bus->scheduler, "scsi", c, "status_irq", on_status_irq);
    }
    if (stream) {
        auto fits = [](const scsi_5380_t &saved) {
            if (block_fits(saved))
                return true;
            log_printf(scsi_log(), 0,
                       "Error: NCR 5380 checkpoint holds indices or counts beyond its buffers; "
                       "refusing the restore");
            return false;
        };
        // The chip is returned even when the restore is refused, so a non-NULL result does not
        // show that it worked.
        if (!ckpt_restore_record(stream, c, kBlockSize, "scsi_5380_t", fits, __FILE__, __LINE__))
            return c;
        // No VIA or callback is attached yet, so these only bring the chip's own levels into line;
        // scsi_5380_set_irq_callback reports them later.
        scsi_5380_update_irq(bus);
        scsi_5380_update_drq(bus);
    }
    return c;
}

void scsi_5380_free(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    // Queued events carry the chip's address, so they must go before the memory does.
    if (bus->scheduler)
        scheduler_forget_source(bus->scheduler, c);
    bus->ncr = nullptr;
    std::free(c);
}

void scsi_5380_checkpoint(scsi_t *bus, checkpoint_t *stream)
{
    if (scsi_5380_t *c = chip(bus))
        ckpt_write(stream, c, kBlockSize, "scsi_5380_t", __FILE__, __LINE__);
}

// The table is part of the chip, so the pointer ends with scsi_5380_free.
const memory_ops_t *scsi_5380_mmio_ops(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    return c ? &c->ops : nullptr;
}

// Present levels are not sent to the VIA, only later changes.
void scsi_5380_set_via(scsi_t *bus, via_t *via)
{
    if (scsi_5380_t *c = chip(bus))
        c->via = via;
}

void scsi_5380_set_irq_callback(scsi_t *bus, scsi_5380_irq_fn callback, void *user)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    c->callback = callback;
    c->callback_user = user;
    notify(c);
}

int scsi_5380_irq(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    return c ? c->irq : 0;
}

int scsi_5380_drq(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    return c ? c->drq : 0;
}

int scsi_5380_dma_mode(const scsi_t *bus)
{
    const scsi_5380_t *c = chip(bus);
    return c && dma_mode(c);
}

int scsi_5380_dma_mode_set(const scsi_t *bus)
{
    return scsi_5380_dma_mode(bus);
}

void scsi_5380_update_irq(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    // Outside DMA mode only a reset can interrupt. In DMA mode a phase that differs from the TCR
    // is enough, so this must run after each change of MR, TCR or phase.
    uint8_t pending = (dma_mode(c) && (!phase_match(bus, c) || c->eop_pending)) || c->reset_pending;
    if (pending == c->irq)
        return;
    c->irq = pending;
    // Set on the rise but not cleared on the fall: the bit stays until register 7 is read or a
    // machine reset.
    if (pending)
        c->status |= ST_IRQ;
    if (c->via)
        via_set_control_line(c->via, 1, 1, !pending);
    notify(c);
}

// The status bit is the master and the output follows it, so code that changes ST_DRQ calls this
// afterwards.
void scsi_5380_update_drq(scsi_t *bus)
{
    if (scsi_5380_t *c = chip(bus))
        set_drq_output(c, (c->status & ST_DRQ) ? 1 : 0);
}

void scsi_5380_cancel_drq(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (c && bus->scheduler)
        scheduler_cancel(bus->scheduler, on_drq_service, c);
}

void scsi_5380_phase_changed(scsi_t *bus, bool data_in_ended)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    if (!dma_mode(c)) {
        scsi_5380_update_irq(bus);
        return;
    }
    c->eop_pending = 1;
    // The flag shows in register 5 at once, but the IRQ output waits for on_status_irq unless
    // another update comes first.
    if (data_in_ended && bus->scheduler) {
        schedule(c, on_status_irq, kStatusIrqCycles);
        return;
    }
    scsi_5380_update_irq(bus);
}

void scsi_5380_output_byte(scsi_t *bus, uint8_t byte)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    // A deferred REQ that has fallen due must be raised first, or the REQ test below would turn
    // the byte away.
    scsi_bus_settle_req(bus);
    c->odr = byte;
    if (bus->phase != SCSI_PHASE_COMMAND && bus->phase != SCSI_PHASE_DATA_OUT)
        return;
    // ODR has the byte by now; these tests only decide whether it also goes to the target.
    if (dma_mode(c) && (!c->dma_started || !phase_match(bus, c)))
        return;
    if (!bus->req)
        return;
    scsi_bus_append(bus, byte, false);
}

void scsi_5380_dma_out(scsi_t *bus, uint8_t byte)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    if (bus->phase == SCSI_PHASE_DATA_OUT && !c->pdma_out_begun) {
        // The first pseudo-DMA byte of a phase starts the buffer afresh, so bytes stored earlier
        // in the phase by ACK handshakes are overwritten.
        c->pdma_out_begun = 1;
        bus->buf_count = 0;
    }
    // On this path the guest need not write register 5 first; scsi_5380_dma_write still depends on
    // that write in DMA mode.
    c->dma_started = 1;
    scsi_5380_output_byte(bus, byte);
}

void scsi_5380_dma_write(scsi_t *bus, uint8_t byte)
{
    scsi_5380_output_byte(bus, byte);
}

void scsi_5380_eop(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    // Only bit 7 changes; the low three bits, which phase_match compares, stay as they were.
    c->tcr |= 0x80;
    c->eop_pending = 1;
    scsi_5380_update_irq(bus);
}

void scsi_5380_data_out_setup(scsi_t *bus)
{
    if (scsi_5380_t *c = chip(bus))
        c->pdma_out_begun = 0;
}

void scsi_5380_bus_freed(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    scsi_msgbuf_clear(&c->msg);
    c->eop_pending = 0;
    // Only the DRQ event is cancelled. A queued on_status_irq may still run, and it tests mode and
    // phase again.
    scsi_5380_cancel_drq(bus);
    scsi_5380_update_drq(bus);
    scsi_5380_update_irq(bus);
}

void scsi_5380_reset(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    scsi_bus_reset(bus);
    scsi_5380_cancel_drq(bus);
    bus->phase = SCSI_PHASE_BUS_FREE;
    c->bus_bits = c->mr = c->tcr = c->odr = 0;
    bus->data = 0;
    bus->buf_count = 0;
    c->eop_pending = 0;
    // MR has just been cleared, so this flag is what makes the update below raise the IRQ.
    c->reset_pending = 1;
    c->dma_started = 0;
    c->status = ST_IRQ;
    std::memset(c->ring, 0, sizeof c->ring);
    c->ring_index = 0;
    scsi_5380_update_drq(bus);
    scsi_5380_update_irq(bus);
}

void scsi_5380_machine_reset(scsi_t *bus)
{
    scsi_5380_t *c = chip(bus);
    if (!c)
        return;
    // Cleared by hand because scsi_5380_update_irq leaves ST_IRQ set when the level falls.
    c->status &= (uint8_t)~ST_IRQ;
    c->reset_pending = 0;
    scsi_5380_update_irq(bus);
}
