// The 53C825A's register file, DMA FIFO lanes, interrupt logic, reset,
// abort, checkpoint, guest-memory access and PCI face.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_codepage.h"
#include "core/object/log.h"
#include "core/peripherals/pci/cards/sym53c8xx_internal.h"
#include "core/peripherals/pci/pci_bus.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace {

// Nanoseconds between an accepted start request and the SCRIPTS run, so 250 microseconds; a chip
// without a scheduler runs at once instead.
constexpr uint64_t kStartNs = 250000;

// Decides bit 7 of a DSTAT read, which is worked out on demand and not stored in the register.
bool lanes_empty(const sym53c8xx_t *s)
{
    for (uint8_t count : s->lane_count)
        if (count)
            return false;
    return true;
}

// Only counts and positions are reset. The old bytes stay in the lanes but can't be reached,
// because lane_read checks the count first.
void clear_lanes(sym53c8xx_t *s)
{
    std::memset(s->lane_count, 0, sizeof s->lane_count);
    std::memset(s->lane_pos, 0, sizeof s->lane_pos);
}

// The stacked SCSI interrupt bits come forward once both SIST registers
// have been read.
void unstack(sym53c8xx_t *s)
{
    // depth is nonzero during a multi-byte window read. Without that test, a two-byte read at
    // SIST0 with SIST1 zero would bring the stacked bits forward after its first byte, and its
    // second byte would return and clear a stacked SIST1 in the same access.
    if (s->depth || s->regs[SYM_SIST0] || s->regs[SYM_SIST1])
        return;
    if (!s->stacked_sist0 && !s->stacked_sist1)
        return;
    s->regs[SYM_SIST0] = s->stacked_sist0;
    s->regs[SYM_SIST1] = s->stacked_sist1;
    s->stacked_sist0 = s->stacked_sist1 = 0;
}

int ch(const sym53c8xx_t *s)
{
    return s->channel;
}

void script_start_event(void *owner, uint64_t)
{
    auto *s = static_cast<sym53c8xx_t *>(owner);
    // Cleared before the run, because sym_schedule_start drops every request made while the flag
    // is set.
    s->start_pending = 0;
    sym53c8xx_scripts(s);
}

void select_timeout_event(void *owner, uint64_t)
{
    sym53c8xx_select_timeout(static_cast<sym53c8xx_t *>(owner));
}

// Runs when SCNTL1 bit 3 goes from 0 to 1. Connection, negotiated transfer settings, message state
// and stacked interrupts are all dropped, then RST is posted in SIST0 for the driver to find.
void bus_reset(sym53c8xx_t *s)
{
    // Must come before connected is cleared below, since that flag is what tells whether the bus
    // is held.
    if (s->connected)
        scsi_bus_release(s->bus);
    scsi_bus_reset(s->bus);
    s->connected = s->disconnect_seen = 0;
    s->period = s->offset = s->wide = 0;
    s->msg_taken = s->negotiation = 0;
    s->start_pending = s->running = s->select_pending = s->parked = 0;
    s->stacked_sist0 = s->stacked_sist1 = 0;
    scsi_msgbuf_clear(&s->msg);
    // Clearing start_pending alone isn't enough: script_start_event doesn't test it, so an event
    // left in the queue would still run SCRIPTS.
    sym_cancel_events(s);
    s->regs[SYM_SIST0] |= SYM_SIST0_RST;
    sym53c8xx_update_irq(s);
}

// Stops whatever is running, parked or waiting and reports ABRT in DSTAT. Unlike bus_reset it
// leaves the bus, the connection and the transfer settings as they are.
void abort_operation(sym53c8xx_t *s)
{
    s->start_pending = s->parked = s->running = s->select_pending = 0;
    s->stacked_sist0 = s->stacked_sist1 = 0;
    sym_cancel_events(s);
    s->regs[SYM_DSTAT] |= SYM_DSTAT_ABRT;
    sym53c8xx_update_irq(s);
}

void istat_write(sym53c8xx_t *s, uint8_t value, bool from_scripts)
{
    uint8_t old = s->regs[SYM_ISTAT];
    // INTF is cleared by writing a one to it. Writing zero keeps the old state, so a driver can
    // change other ISTAT bits without losing an interrupt it hasn't seen.
    uint8_t intf = (value & SYM_ISTAT_INTF) ? 0 : (uint8_t)(old & SYM_ISTAT_INTF);
    s->regs[SYM_ISTAT] = (uint8_t)((value & ~SYM_ISTAT_INTF) | intf);
    // Tested before the abort bit, so a write of $C0 only resets. The reset zeroes the whole
    // register file, including the ISTAT value stored just above.
    if (!from_scripts && (value & 0x40)) {
        SYM_LOG(sym_log(), 2, "software reset (ISTAT SRST)");
        sym53c8xx_reset(s);
        return;
    }
    if (!from_scripts && (value & 0x80)) {
        SYM_LOG(sym_log(), 2, "ch%d: ABRT — the driver is abandoning the current operation", ch(s));
        abort_operation(s);
        return;
    }
    sym53c8xx_update_irq(s);
    // SIGP from the host restarts a parked SCRIPTS program; if nothing is parked, the bit just
    // stays set until CTEST2 is read or ISTAT is rewritten.
    if (!from_scripts && (s->regs[SYM_ISTAT] & SYM_ISTAT_SIGP) && s->parked)
        sym53c8xx_start(s);
}

// The host's way into the DMA FIFO: the low two bits of CTEST4 choose the lane, and each lane is a
// ring buffer. A byte for a full lane is dropped, so unread data is never overwritten.
void lane_write(sym53c8xx_t *s, uint8_t value)
{
    int lane = s->regs[SYM_CTEST4] & 3;
    if (s->lane_count[lane] >= SYM_LANE_SIZE) {
        SYM_LOG(sym_log(), 2, "ch%d: CTEST6 write $%02X with lane %u full -- dropped", ch(s), value,
                (unsigned)lane);
        return;
    }
    // Position plus count, wrapped, is the first free slot: with the oldest byte in the last slot
    // and a count of 1, the new byte goes to slot 0.
    s->lanes[lane][(s->lane_pos[lane] + s->lane_count[lane]) % SYM_LANE_SIZE] = value;
    s->lane_count[lane]++;
}

// Takes the oldest byte of the lane chosen by CTEST4. A peek returns the same byte but leaves
// position and count alone; an empty lane gives 0.
uint8_t lane_read(sym53c8xx_t *s, bool peek)
{
    int lane = s->regs[SYM_CTEST4] & 3;
    if (!s->lane_count[lane]) {
        if (!peek)
            SYM_LOG(sym_log(), 2, "ch%d: CTEST6 read with lane %u empty", ch(s), (unsigned)lane);
        return 0;
    }
    uint8_t value = s->lanes[lane][s->lane_pos[lane]];
    if (!peek) {
        s->lane_pos[lane] = (uint8_t)((s->lane_pos[lane] + 1) % SYM_LANE_SIZE);
        s->lane_count[lane]--;
    }
    return value;
}

memory_t *memory_of(const sym53c8xx_t *s)
{
    return s->machine ? s->machine->memory : nullptr;
}

bool lanes_reversed(const sym53c8xx_t *s)
{
    return s->card && pci_byte_lanes_reversed(s->card->bus);
}

// The host bytes of [address, address + length) when all of it is RAM.
uint8_t *ram_range(const sym53c8xx_t *s, uint32_t address, size_t length)
{
    memory_t *map = memory_of(s);
    // The sum is made in 64 bits so that a range near the top of the address space can't wrap and
    // pass: $FFFFFFFF plus 1 is $100000000, not 0.
    if (!map || (uint64_t)address + length > memory_ram_size(map))
        return nullptr;
    return memory_buffer_ptr(map, address);
}

}  // namespace

log_category_t *sym_log(void)
{
    static log_category_t *cat = log_category_get("53c825");
    return cat;
}

log_category_t *scripts_log(void)
{
    static log_category_t *cat = log_category_get("scripts");
    return cat;
}

// Multi-byte registers are held least significant byte first, so reg is the lowest of the four and
// reg + 3 must still lie in the register file.
uint32_t sym_reg32(const sym53c8xx_t *s, uint8_t reg)
{
    return (uint32_t)s->regs[reg] | (uint32_t)s->regs[reg + 1] << 8 |
           (uint32_t)s->regs[reg + 2] << 16 | (uint32_t)s->regs[reg + 3] << 24;
}

// Stores straight into the register file, so setting DSP this way doesn't trigger the start that a
// write of its top byte through sym53c8xx_reg_write does.
void sym_set_reg32(sym53c8xx_t *s, uint8_t reg, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        s->regs[reg + i] = (uint8_t)(value >> 8 * i);
}

// Ends the SCRIPTS run with a DMA-side cause. The bit is recorded even when DIEN masks it; the
// mask only decides whether the interrupt line rises.
void sym_stop_dstat(sym53c8xx_t *s, uint8_t bit)
{
    s->regs[SYM_DSTAT] |= bit;
    s->running = 0;
    sym53c8xx_update_irq(s);
}

void sym_stop_sist0(sym53c8xx_t *s, uint8_t bit)
{
    s->regs[SYM_SIST0] |= bit;
    s->running = 0;
    sym53c8xx_update_irq(s);
}

void sym_cancel_events(sym53c8xx_t *s)
{
    if (!s->scheduler)
        return;
    scheduler_cancel(s->scheduler, script_start_event, s);
    scheduler_cancel(s->scheduler, select_timeout_event, s);
}

// A request made while one is pending is dropped, so the first one's time stands. The scheduler
// must exist; sym53c8xx_start checks this before calling.
void sym_schedule_start(sym53c8xx_t *s, uint64_t delay_ns)
{
    if (s->start_pending)
        return;
    s->start_pending = 1;
    scheduler_schedule(s->scheduler, script_start_event, s, 0, 0, delay_ns, false);
}

void sym_schedule_select_timeout(sym53c8xx_t *s, uint64_t delay_ns)
{
    // Cancelling first keeps at most one timeout queued, and the new delay replaces the old one.
    scheduler_cancel(s->scheduler, select_timeout_event, s);
    scheduler_schedule(s->scheduler, select_timeout_event, s, 0, 0, delay_ns, false);
}

void sym_dma_read(sym53c8xx_t *s, uint32_t address, uint8_t *buffer, size_t length)
{
    bool reversed = lanes_reversed(s);
    // The block copy holds only when guest and host byte order in memory agree and the whole range
    // is RAM. Everything else goes byte by byte, so a range may cross from RAM into other space.
    if (!reversed) {
        if (const uint8_t *host = ram_range(s, address, length)) {
            std::memcpy(buffer, host, length);
            return;
        }
    }
    for (size_t i = 0; i < length; i++) {
        // On a bus with reversed lanes, XOR with 7 mirrors each byte within its aligned group of
        // eight: $1000 becomes $1007 and $1003 becomes $1004. The cast wraps the address at 32
        // bits.
        uint32_t a = (uint32_t)(address + i) ^ (reversed ? 7u : 0u);
        const uint8_t *host = ram_range(s, a, 1);
        buffer[i] = host ? *host : memory_read_8(a);
    }
}

void sym_dma_write(sym53c8xx_t *s, uint32_t address, const uint8_t *data, size_t length)
{
    bool reversed = lanes_reversed(s);
    if (!reversed) {
        if (uint8_t *host = ram_range(s, address, length)) {
            std::memcpy(host, data, length);
            // Writing through the host pointer bypasses memory_write_8, so the memory code has to
            // be told separately which bytes changed.
            memory_host_write_notify(host, length);
            return;
        }
    }
    for (size_t i = 0; i < length; i++) {
        uint32_t a = (uint32_t)(address + i) ^ (reversed ? 7u : 0u);
        if (uint8_t *host = ram_range(s, a, 1)) {
            *host = data[i];
            memory_host_write_notify(host, 1);
        } else {
            memory_write_8(a, data[i]);
        }
    }
}

// Fetches one 32-bit word in the chip's current byte order. Bytes 12 34 56 78 in memory give
// $78563412, or $12345678 when big_endian is set.
uint32_t sym_read_word(sym53c8xx_t *s, uint32_t address)
{
    uint8_t b[4];
    sym_dma_read(s, address, b, 4);
    uint32_t value =
        (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return s->big_endian ? __builtin_bswap32(value) : value;
}

// ---- Registers ---------------------------------------------------------------------

uint8_t sym53c8xx_reg_read(sym53c8xx_t *s, uint32_t reg, bool peek)
{
    reg &= 0x7F;
    uint8_t *r = s->regs;
    switch (reg) {
    case SYM_DSTAT: {
        // An idle chip with empty lanes reads $80 here. As that bit isn't stored, it neither
        // raises the interrupt line nor blocks a start.
        uint8_t value = (uint8_t)(r[SYM_DSTAT] | (lanes_empty(s) ? 0x80 : 0));
        if (!peek) {
            // Reading acknowledges: the causes are cleared and the line is worked out again, and
            // it may stay up for a SIST or INTF cause.
            r[SYM_DSTAT] = 0;
            sym53c8xx_update_irq(s);
        }
        return value;
    }
    case SYM_SIST0:
    case SYM_SIST1: {
        uint8_t value = r[reg];
        if (!peek) {
            // Only the register being read is cleared. Stacked bits come forward once the other
            // one is zero too, which can raise the line again at once.
            r[reg] = 0;
            unstack(s);
            sym53c8xx_update_irq(s);
        }
        return value;
    }
    case SYM_CTEST6:
        return lane_read(s, peek);
    case SYM_CTEST2: {
        // Bit 6 shows SIGP whatever was written there, and a real read then clears SIGP in ISTAT.
        uint8_t value =
            (uint8_t)((r[SYM_CTEST2] & ~0x40) | ((r[SYM_ISTAT] & SYM_ISTAT_SIGP) ? 0x40 : 0));
        if (!peek)
            r[SYM_ISTAT] &= (uint8_t)~SYM_ISTAT_SIGP;
        return value;
    }
    case SYM_CTEST1: {
        uint8_t value = 0;
        for (int lane = 0; lane < SYM_LANES; lane++) {
            // The low bits mark full lanes and the high bits empty ones: 134 bytes in lane 1 set
            // $02, none set $20, and anything between sets neither.
            if (s->lane_count[lane] > 133)
                value |= (uint8_t)(1u << lane);
            if (!s->lane_count[lane])
                value |= (uint8_t)(0x10u << lane);
        }
        return value;
    }
    case SYM_CTEST3:
        return (uint8_t)((r[SYM_CTEST3] & 0x0F) | 0x40);
    case SYM_GPREG:
        // A one in GPCNTL makes the pin an input read from gpio; a zero returns the bit last
        // written. With GPCNTL $01, GPREG $02 and gpio 1 the result is $03.
        return (uint8_t)((s->gpio & r[SYM_GPCNTL]) | (r[SYM_GPREG] & ~r[SYM_GPCNTL]));
    case SYM_ISTAT:
        // The two low bits are derived from the status registers, so they show pending causes even
        // when those are masked, and what was written there is ignored.
        return (uint8_t)((r[SYM_ISTAT] & 0xFC) | (r[SYM_DSTAT] ? 0x01 : 0) |
                         ((r[SYM_SIST0] | r[SYM_SIST1]) ? 0x02 : 0));
    default:
        return r[reg];
    }
}

uint8_t sym53c8xx_read(sym53c8xx_t *s, uint32_t reg)
{
    return sym53c8xx_reg_read(s, reg, false);
}

void sym53c8xx_reg_write(sym53c8xx_t *s, uint32_t reg, uint8_t value, bool from_scripts)
{
    reg &= 0x7F;
    uint8_t *r = s->regs;
    switch (reg) {
    case SYM_DSTAT:
    case SYM_SIST0:
    case SYM_SIST1:
        SYM_LOG(sym_log(), 3, "write to read-only status register $%02X = $%02X ignored", reg,
                value);
        return;
    case SYM_ISTAT:
        istat_write(s, value, from_scripts);
        return;
    case SYM_CTEST6:
        lane_write(s, value);
        return;
    case SYM_CTEST3:
        if (value & 0x04) {
            clear_lanes(s);
            SYM_LOG(sym_log(), 2, "ch%d: CTEST3 CLF -- DMA FIFO cleared", ch(s));
        }
        // The clear bit acts once and isn't stored, so it reads back as zero.
        r[SYM_CTEST3] = (uint8_t)(value & ~0x04);
        return;
    case SYM_SCNTL1: {
        uint8_t old = r[SYM_SCNTL1];
        r[SYM_SCNTL1] = value;
        // Only the rising edge resets the bus; rewriting SCNTL1 with the bit still set does
        // nothing more.
        if ((value & 0x08) && !(old & 0x08)) {
            SYM_LOG(sym_log(), 2, "ch%d: SCSI RST/ asserted — resetting the bus", ch(s));
            bus_reset(s);
        } else if (!(value & 0x08) && (old & 0x08)) {
            SYM_LOG(sym_log(), 2, "ch%d: SCSI RST/ released", ch(s));
        }
        return;
    }
    // The top byte of DSP is the trigger, so the other three must already be in place. A four-byte
    // window write satisfies this, because it stores bytes at rising offsets.
    case SYM_DSP + 3:
        r[reg] = value;
        if (!from_scripts)
            sym53c8xx_start(s);
        return;
    case SYM_DCNTL:
        r[reg] = value;
        if ((value & 0x04) && !from_scripts)
            sym53c8xx_start(s);
        return;
    default:
        r[reg] = value;
    }
}

namespace {

// A cause counts only with its enable bit set, except INTF, which has no mask here. DCNTL bit 1
// holds the line down whatever is pending.
bool line_level(const sym53c8xx_t *s)
{
    const uint8_t *r = s->regs;
    return ((r[SYM_DIEN] & r[SYM_DSTAT]) || (r[SYM_SIEN0] & r[SYM_SIST0]) ||
            (r[SYM_SIEN1] & r[SYM_SIST1]) || (r[SYM_ISTAT] & SYM_ISTAT_INTF)) &&
           !(r[SYM_DCNTL] & 0x02);
}

void signal_line(sym53c8xx_t *s, bool level)
{
    s->irq = level;
    if (level)
        pci_irq_assert(s->card);
    else
        pci_irq_deassert(s->card);
}

}  // namespace

// Call after any change to status, enable or DCNTL bits. The PCI bus hears only changes of level,
// so during creation, with everything zero, no call is made while card is still null.
void sym53c8xx_update_irq(sym53c8xx_t *s)
{
    bool level = line_level(s);
    if (level != (bool)s->irq)
        signal_line(s, level);
}

bool sym53c8xx_irq(const sym53c8xx_t *s)
{
    return s && s->irq;
}

void sym53c8xx_start(sym53c8xx_t *s)
{
    // The start bit clears itself, even if the start is refused below.
    s->regs[SYM_DCNTL] &= (uint8_t)~0x04;
    if (s->select_pending)
        return;
    const uint8_t *r = s->regs;
    // Unread causes hold off a new run. SIST0 bits 4 to 6 and SIST1 bits 0 and 1 don't: SIST0 $40
    // alone lets the run start, $04 refuses it.
    if (r[SYM_DSTAT] || (r[SYM_SIST0] & 0x8F) || r[SYM_SIST1] > 3) {
        SYM_LOG(scripts_log(), 3,
                "ch%d: start ignored -- DSTAT $%02X SIST0 $%02X SIST1 $%02X not serviced yet",
                ch(s), r[SYM_DSTAT], r[SYM_SIST0], r[SYM_SIST1]);
        return;
    }
    if (!s->scheduler) {
        sym53c8xx_scripts(s);
        return;
    }
    sym_schedule_start(s, kStartNs);
}

void sym53c8xx_select_timeout(sym53c8xx_t *s)
{
    // Ignores a timeout for a selection that a reset or abort has already ended.
    if (!s->select_pending)
        return;
    s->select_pending = 0;
    SYM_LOG(scripts_log(), 3, "ch%d: select timed out (target %u)", ch(s),
            (unsigned)s->regs[SYM_SDID]);
    s->connected = 0;
    s->phase = 0;
    s->regs[SYM_SSTAT1] &= (uint8_t)~7;
    s->regs[SYM_SBCL] &= (uint8_t)~7;
    s->regs[SYM_ISTAT] &= (uint8_t)~SYM_ISTAT_CON;
    s->running = 0;
    s->regs[SYM_SIST1] |= SYM_SIST1_STO;
    // The disconnect is stacked behind the timeout, so the driver sees STO first. Once it reads
    // SIST1 and both registers are zero, unstack moves UDC into SIST0.
    s->stacked_sist0 |= SYM_SIST0_UDC;
    sym53c8xx_update_irq(s);
}

// Returns registers, lanes and run state to power-on values and drops the interrupt line if it was
// up. The SCRIPTS RAM, the attached bus and gpio are kept.
void sym53c8xx_reset(sym53c8xx_t *s)
{
    std::memset(s->regs, 0, sizeof s->regs);
    clear_lanes(s);
    s->stacked_sist0 = s->stacked_sist1 = 0;
    s->running = s->parked = s->connected = s->target = 0;
    s->instructions = 0;
    s->select_pending = 0;
    s->phase = 6;
    sym_cancel_events(s);
    s->start_pending = 0;
    // The chip's own SCSI ID, initiator 7.
    s->regs[SYM_SCID] = 7;
    sym53c8xx_update_irq(s);
}

// ---- Life cycle -------------------------------------------------------------------

sym53c8xx_t *sym53c8xx_create_channel(config_t *machine, int channel, const char *name)
{
    auto *s = static_cast<sym53c8xx_t *>(std::calloc(1, sizeof(sym53c8xx_t)));
    if (!s)
        return nullptr;
    s->channel = channel;
    s->gpio = 1;
    s->machine = machine;
    s->scheduler = machine ? machine->scheduler : nullptr;
    if (s->scheduler) {
        scheduler_register_event_type(s->scheduler, name, s, "select-timeout",
                                      select_timeout_event);
        scheduler_register_event_type(s->scheduler, name, s, "script-start", script_start_event);
    }
    sym53c8xx_reset(s);
    return s;
}

void sym53c8xx_delete(sym53c8xx_t *s)
{
    if (!s)
        return;
    // Must precede the free: queued events carry s as their owner and would otherwise fire on
    // released memory.
    if (s->scheduler)
        scheduler_forget_source(s->scheduler, s);
    std::free(s);
}

void sym53c8xx_attach_bus(sym53c8xx_t *s, scsi_t *bus)
{
    s->bus = bus;
}

const char *sym53c8xx_name(const sym53c8xx_t *s)
{
    return s && s->name[0] ? s->name : "53C825A";
}

void sym53c8xx_checkpoint(sym53c8xx_t *s, checkpoint_t *stream)
{
    // The block is the raw start of the structure, so the order and size of the fields within
    // SYM_BLOCK_SIZE are the saved format.
    ckpt_write(stream, s, SYM_BLOCK_SIZE, "sym53c8xx_t", __FILE__, __LINE__);
}

void sym53c8xx_restore(sym53c8xx_t *s, checkpoint_t *stream)
{
    ckpt_read(stream, s, SYM_BLOCK_SIZE, "sym53c8xx_t", __FILE__, __LINE__);
    s->running = s->select_pending = s->start_pending = 0;
    for (int lane = 0; lane < SYM_LANES; lane++) {
        // Both values steer indexing into the lanes. A count equal to the size is a full lane and
        // valid, but a position must be below it. One bad lane empties them all and fails the
        // restore.
        if (s->lane_count[lane] > SYM_LANE_SIZE || s->lane_pos[lane] >= SYM_LANE_SIZE) {
            clear_lanes(s);
            ckpt_fail(stream);
            break;
        }
    }
    // The bus was last told the saved level; it hears it again when the
    // registers still give it.
    bool level = line_level(s);
    if (level == (bool)s->irq)
        signal_line(s, level);
    s->irq = level;
}

// ---- Host windows -----------------------------------------------------------------------

uint32_t sym53c8xx_bar_read(sym53c8xx_t *s, uint32_t offset, int size)
{
    bool multi = size > 1;
    // Holds stacked interrupts back until the whole access is done; a single-byte read lets them
    // come forward at once.
    if (multi)
        s->depth++;
    uint32_t value = 0;
    for (int i = 0; i < size; i++) {
        uint32_t o = (offset + i) & 0xFF;
        uint8_t byte = 0;
        if (o < 128) {
            byte = sym53c8xx_read(s, o);
            SYM_LOG(sym_log(), 5, "ch%d read +$%02X -> $%02X", ch(s), o, byte);
        } else {
            SYM_LOG(sym_log(), 3, "read above the implemented register file +$%02X -> 0", o);
        }
        // The lowest offset ends up in the most significant byte: registers 11 22 33 44 read as
        // $11223344.
        value = value << 8 | byte;
    }
    if (multi && !--s->depth) {
        unstack(s);
        sym53c8xx_update_irq(s);
    }
    return value;
}

// Same value layout as sym53c8xx_bar_read, but without acknowledging interrupts or draining lanes,
// so depth isn't needed.
uint32_t sym53c8xx_bar_peek(sym53c8xx_t *s, uint32_t offset, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; i++) {
        uint32_t o = (offset + i) & 0xFF;
        value = value << 8 | (o < 128 ? sym53c8xx_reg_read(s, o, true) : 0);
    }
    return value;
}

void sym53c8xx_bar_write(sym53c8xx_t *s, uint32_t offset, uint32_t value, int size)
{
    for (int i = 0; i < size; i++) {
        uint32_t o = (offset + i) & 0xFF;
        // Takes the most significant byte first: writing $1234 with size 2 puts $12 at offset and
        // $34 at offset + 1.
        uint8_t byte = (uint8_t)(value >> 8 * (size - 1 - i));
        if (o < 128) {
            SYM_LOG(sym_log(), 5, "ch%d write +$%02X = $%02X", ch(s), o, byte);
            sym53c8xx_reg_write(s, o, byte, false);
        } else {
            SYM_LOG(sym_log(), 3,
                    "write above the implemented register file +$%02X = $%02X ignored", o, byte);
        }
    }
}

// Offsets wrap at 4 KB, so a two-byte read at $FFF combines the last byte with byte 0.
uint32_t sym53c8xx_ram_read(sym53c8xx_t *s, uint32_t offset, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; i++)
        value = value << 8 | s->ram[(offset + i) & 0xFFF];
    return value;
}

void sym53c8xx_ram_write(sym53c8xx_t *s, uint32_t offset, uint32_t value, int size)
{
    for (int i = 0; i < size; i++)
        s->ram[(offset + i) & 0xFFF] = (uint8_t)(value >> 8 * (size - 1 - i));
}
