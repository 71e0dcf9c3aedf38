/*
 * Models the chip's registers, ports, timers and shift register on top of the scheduler, with no
 * work done per tick. Memory accesses arrive through kMemoryOps, which turns an offset into a
 * register number and passes it to read_register or write_register. Register state lives in
 * v->regs, the block that is saved and restored whole, while callbacks and the clock fraction sit
 * outside it. Timer loads and shift-outs schedule events whose callbacks set interrupt flags, and
 * attached devices set flags through the input functions. Flag and enable changes made while the
 * chip runs go through update_irq, which calls the board only when the IRQ level changes;
 * via_reset lowers the line itself.
 */
#include "core/peripherals/chips/via.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/peripherals/chips/via_internal.h"
#include "core/peripherals/chips/via_object.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr uint32_t kViaTickHz = 783360;
constexpr uint8_t kDefaultRatio = 10;
// Tags the checkpoint block. The save and the restore must use the same tag.
constexpr const char *kBlockType = "via_t";

// Indexed by register number, so the order must follow the VIA_ORB to VIA_ORA_NH values.
constexpr const char *kRegisterNames[16] = {
    "ORB/IRB", "ORA/IRA", "DDRB", "DDRA", "T1C_L", "T1C_H", "T1L_L", "T1L_H",
    "T2C_L",   "T2C_H",   "SR",   "ACR",  "PCR",   "IFR",   "IER",   "ORA",
};

log_category_t *via_log(void)
{
    // The category is looked up once, on the first call, and reused by later log checks.
    static log_category_t *cat = log_category_get("via");
    return cat;
}

// Logs at level when the category shows it (the arguments are cheap).
#define VIA_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(via_log()) >= (level))                                                       \
            log_printf(via_log(), (level), __VA_ARGS__);                                           \
    } while (0)

uint8_t shift_mode(const via_t *v)
{
    // ACR bits 4-2 hold the mode: an ACR of 0x0C gives 3 (shift in on an external clock) and 0x1C
    // gives 7 (shift out on an external clock).
    return (uint8_t)((v->regs.acr >> 2) & 7);
}

const char *state_text(const via_timer_state_t &t)
{
    return t.running ? "counting" : "stopped";
}

// ---- Interrupts and ports ------------------------------------------------------

void update_irq(via_t *v)
{
    // Bit 7 of IFR is derived and doubles as the record of the level last reported. With IFR 0x40
    // and IER 0x40, IFR becomes 0xC0 and the callback gets 1; a second enabled flag then changes
    // nothing on the line. Bit 7 is stored before the callback, so a board that reads IFR from
    // inside it sees the new level.
    bool on = (v->regs.ifr & v->regs.ier & 0x7F) != 0;
    bool was = (v->regs.ifr & VIA_IRQ_ANY) != 0;
    v->regs.ifr = (uint8_t)((v->regs.ifr & 0x7F) | (on ? VIA_IRQ_ANY : 0));
    if (on != was && v->irq)
        v->irq(v->user, on ? 1 : 0);
}

void set_flags(via_t *v, uint8_t bits)
{
    v->regs.ifr |= bits;
    update_irq(v);
}

void clear_flags(via_t *v, uint8_t bits)
{
    // Dropping one flag lowers the IRQ line only if no other enabled flag remains set.
    v->regs.ifr &= (uint8_t)~bits;
    update_irq(v);
}

uint8_t output_value(const via_port_state_t &p)
{
    return (uint8_t)(p.out & p.ddr);
}

void drive(via_t *v, int port)
{
    // There is no comparison with the previous value, so the callback also runs when the output is
    // unchanged.
    if (v->port_out)
        v->port_out(v->user, port, output_value(v->regs.port[port]));
}

// The port as a read of ORx sees it: output bits from ORx, input bits from
// the pins or, when latching is on, the pins captured at the last active
// C1 edge.
uint8_t port_read_value(const via_t *v, int port, bool latched)
{
    const via_port_state_t &p = v->regs.port[port];
    uint8_t in = latched ? p.latch : p.pins;
    // With DDR 0x0F, ORx 0x05 and pins 0xA3 the result is 0xA5: the low half comes from the
    // register, the high half from the pins.
    return (uint8_t)((p.out & p.ddr) | (in & ~p.ddr));
}

// The flags a read or write of ORB or ORA clears: C1 always, C2 unless the
// PCR makes it an independent-interrupt input.
uint8_t handshake_flags(const via_t *v, int port)
{
    // CB control sits in the upper half of PCR with the same layout as CA in the lower half, so
    // one shift lets a single test serve both ports.
    uint8_t c2_bits = (uint8_t)(port ? v->regs.pcr >> 4 : v->regs.pcr);
    // Bit 3 clear means C2 is an input and bit 1 set means independent. A PCR of 0x02 makes an ORA
    // access clear only CA1; with 0x0A, C2 is an output and both flags are cleared.
    bool independent = (c2_bits & 0x0A) == 0x02;
    if (port)
        return (uint8_t)(VIA_IRQ_CB1 | (independent ? 0 : VIA_IRQ_CB2));
    return (uint8_t)(VIA_IRQ_CA1 | (independent ? 0 : VIA_IRQ_CA2));
}

// ---- Timers ---------------------------------------------------------------------

void t1_callback(void *owner, uint64_t);
void t2_callback(void *owner, uint64_t);
void sr_shift_complete_callback(void *owner, uint64_t);

// Indexed by timer number, 0 for T1 and 1 for T2, as in regs.timer.
constexpr scheduler_callback_fn kTimerCallbacks[2] = {t1_callback, t2_callback};

uint16_t current_count(const via_t *v, int timer)
{
    const via_timer_state_t &t = v->regs.timer[timer];
    if (!t.running)
        return t.stopped;
    // Computes the count from the cycles elapsed since the load. A stopped timer has no meaningful
    // start_cycle, which is why it answers with the stored count above.
    uint64_t e = scheduler_now(v->scheduler) - t.start_cycle;
    // Whole groups of den cycles are converted first and the remainder after, which equals e * num
    // / den rounded down but keeps the product small for a long elapsed time. At 1/10, 25 cycles
    // are 2 ticks.
    uint64_t ticks = (e / v->den) * v->num + ((e % v->den) * v->num) / v->den;
    // The cast wraps at 16 bits, so a timer that is not reloaded keeps counting down past zero: a
    // start of 5 reads 0xFFFF after 6 ticks.
    return (uint16_t)(t.start_value - ticks);
}

void arm_timer(via_t *v, int timer, uint16_t count, bool from_expiry)
{
    // A load while the timer runs must remove the earlier expiry, or the flag would also be set at
    // the old time. Only t1_callback passes true, when the expiry is the event being handled.
    if (!from_expiry)
        scheduler_cancel(v->scheduler, kTimerCallbacks[timer], v);
    via_timer_state_t &t = v->regs.timer[timer];
    t.start_value = count;
    t.stopped = count;
    t.start_cycle = scheduler_now(v->scheduler);
    t.running = 1;
    // Expiry comes count + 1 ticks after the load, in cycles rounded up so that the event never
    // precedes its tick. At 1/10 a count of 5 takes 60 cycles; at 153/3125 a count of 0 takes 21.
    uint64_t delay = (((uint64_t)count + 1) * v->den + v->num - 1) / v->num;
    scheduler_schedule(v->scheduler, kTimerCallbacks[timer], v, 0, delay, 0, false);
    VIA_LOG(2, "arm_timer: timer=%d counter=0x%04x", timer, count);
}

void stop_timer(via_t *v, int timer)
{
    via_timer_state_t &t = v->regs.timer[timer];
    // The count must be taken while running is still 1, because afterwards current_count returns
    // the stale stopped value.
    t.stopped = current_count(v, timer);
    t.running = 0;
    scheduler_cancel(v->scheduler, kTimerCallbacks[timer], v);
}

void t1_callback(void *owner, uint64_t)
{
    via_t *v = static_cast<via_t *>(owner);
    via_timer_state_t &t = v->regs.timer[0];
    // ACR bit 6 selects free-running and bit 7 selects output on PB7, so the mode is 0 to 3. It is
    // read at expiry, so an ACR write during the count decides what happens here.
    uint8_t mode = (uint8_t)(v->regs.acr >> 6);
    VIA_LOG(1, "t1_callback: acr=0x%02x mode=%u latch=0x%04x start_value=0x%04x", v->regs.acr, mode,
            t.latch, t.start_value);
    via_port_state_t &b = v->regs.port[1];
    // Free-running mode reloads from the latch as it is now, so a latch write during one period
    // sets the length of the next. In one-shot mode running stays 1 and the count wraps on.
    if (mode & 1)
        arm_timer(v, 0, t.latch, true);
    // One-shot output ends the low pulse that load_t1 began. The level is kept in ORB itself, so
    // reads of ORB and checkpoints include it; nothing happens while DDRB makes PB7 an input.
    if (mode == 2 && (b.ddr & 0x80) && !(b.out & 0x80)) {
        b.out |= 0x80;
        drive(v, 1);
    } else if (mode == 3 && (b.ddr & 0x80)) {
        b.out ^= 0x80;
        drive(v, 1);
    }
    VIA_LOG(2, "t1_callback: IFR will be set to 0x%02x", v->regs.ifr | VIA_IRQ_T1);
    set_flags(v, VIA_IRQ_T1);
}

void t2_callback(void *owner, uint64_t)
{
    via_t *v = static_cast<via_t *>(owner);
    VIA_LOG(1, "t2_callback: timer2 expired latch=0x%04x", v->regs.timer[1].latch);
    VIA_LOG(2, "t2_callback: IFR will be set to 0x%02x", v->regs.ifr | VIA_IRQ_T2);
    // The timer is not armed again: the flag is set once per load while reads continue to count
    // down through 0xFFFF.
    set_flags(v, VIA_IRQ_T2);
}

// A counter-high write: the latch's high byte, then the timer's flag cleared.
via_timer_state_t &write_counter_high(via_t *v, int timer, uint8_t byte)
{
    via_timer_state_t &t = v->regs.timer[timer];
    uint16_t old = t.latch;
    // Keeps the low byte written earlier: latch 0x1234 with byte 0xAB becomes 0xAB34. Software
    // therefore writes the low byte first, and the high byte starts the timer with both.
    t.latch = (uint16_t)((t.latch & 0x00FF) | byte << 8);
    VIA_LOG(2, "Write register %s=0x%02x (latch 0x%04x->0x%04x, %s->counting)",
            kRegisterNames[timer ? VIA_T2C_H : VIA_T1C_H], byte, old, t.latch, state_text(t));
    clear_flags(v, timer ? VIA_IRQ_T2 : VIA_IRQ_T1);
    return t;
}

void load_t1(via_t *v, uint8_t byte)
{
    via_timer_state_t &t = write_counter_high(v, 0, byte);
    via_port_state_t &b = v->regs.port[1];
    // In one-shot output mode PB7 goes low for the length of the count, and t1_callback raises it
    // again. The test for a high bit avoids a port call when it is already low.
    if ((v->regs.acr >> 6) == 2 && (b.ddr & 0x80) && (b.out & 0x80)) {
        b.out &= 0x7F;
        drive(v, 1);
    }
    arm_timer(v, 0, t.latch, false);
}

void load_t2(via_t *v, uint8_t byte)
{
    via_timer_state_t &t = write_counter_high(v, 1, byte);
    if (v->regs.acr & 0x20) {
        // Pulse counting: PB6 pulses are not modelled, so the count waits at
        // the latch until the next load.
        scheduler_cancel(v->scheduler, t2_callback, v);
        t.running = 0;
        t.stopped = t.latch;
        return;
    }
    arm_timer(v, 1, t.latch, false);
}

void write_latch_low(via_t *v, int timer, int reg, uint8_t byte)
{
    via_timer_state_t &t = v->regs.timer[timer];
    uint16_t old = t.latch;
    // Only the latch changes, even for a write to the counter-low address. The running count is
    // untouched until a counter-high write, or for T1 a free-running reload.
    t.latch = (uint16_t)((t.latch & 0xFF00) | byte);
    VIA_LOG(2, "Write register %s=0x%02x (latch 0x%04x->0x%04x, %s)", kRegisterNames[reg], byte,
            old, t.latch, state_text(t));
}

// ---- Shift register -----------------------------------------------------------

void finish_shift_out(via_t *v)
{
    // Cleared before the callback, so a callback that starts another shift keeps the mark it has
    // just set.
    v->regs.shift_pending = 0;
    if (v->shift_out)
        v->shift_out(v->user, v->regs.shift_out_byte);
}

void sr_shift_complete_callback(void *owner, uint64_t)
{
    via_t *v = static_cast<via_t *>(owner);
    if (!v->regs.shift_pending) {
        VIA_LOG(2, "sr_shift_complete_callback: shift was cancelled, ignoring");
        return;
    }
    finish_shift_out(v);
    set_flags(v, VIA_IRQ_SR);
}

void write_sr(via_t *v, uint8_t byte)
{
    v->regs.sr = byte;
    // Writing SR acknowledges the previous shift in either direction, before any new one starts.
    clear_flags(v, VIA_IRQ_SR);
    // ACR bit 4 is the direction: modes 4 to 7 shift out, 0 to 3 shift in.
    if (!(v->regs.acr & 0x10)) {
        VIA_LOG(3, "via SR write: value=0x%02x (shift in mode, not sent)", byte);
        return;
    }
    uint8_t mode = shift_mode(v);
    VIA_LOG(2, "via SR write: value=0x%02x (shift out, mode=%u)", byte, mode);
    // The byte in flight is kept apart from SR, and finish_shift_out delivers this copy.
    v->regs.shift_out_byte = byte;
    v->regs.shift_pending = 1;
    // A second write before completion replaces the first, whose byte is never delivered.
    scheduler_cancel(v->scheduler, sr_shift_complete_callback, v);
    // With no shift-out callback, mode 7 depends wholly on the external clock: the shift stays
    // pending until via_input_sr finishes it or it is cancelled.
    if (mode == 7 && !v->shift_out) {
        VIA_LOG(3, "via SR write: mode 7 with no shift-out device; completion waits for "
                   "via_input_sr");
        return;
    }
    // Eight bits at one tick each, rounded up: 80 cycles at 1/10, 164 at 153/3125.
    uint64_t delay = (8 * (uint64_t)v->den + v->num - 1) / v->num;
    scheduler_schedule(v->scheduler, sr_shift_complete_callback, v, 0, delay, 0, false);
}

void write_acr(via_t *v, uint8_t byte)
{
    // Must be read before ACR is overwritten. Rewriting ACR with the same shift mode leaves a
    // pending shift alone, and the timers need no action because load and expiry read their ACR
    // bits themselves.
    uint8_t old_mode = shift_mode(v);
    v->regs.acr = byte;
    VIA_LOG(2, "Write register ACR=0x%02x", byte);
    uint8_t mode = shift_mode(v);
    if (mode != old_mode && v->regs.shift_pending) {
        VIA_LOG(2, "via ACR write: SR mode changed %u->%u, cancelling pending shift", old_mode,
                mode);
        via_cancel_shift(v);
    }
}

// ---- Registers --------------------------------------------------------------------

// A read of register reg; a peek clears no flag and calls no sampler.
uint8_t read_register(via_t *v, int reg, bool peek)
{
    uint8_t value = 0;
    switch (reg) {
    case VIA_ORB:
        value = port_read_value(v, 1, v->regs.acr & 0x02);
        if (!peek)
            clear_flags(v, handshake_flags(v, 1));
        break;
    case VIA_ORA:
    case VIA_ORA_NH: {
        // Register 15 reaches the same port but ignores the input latch and clears no flag.
        int handshake = reg == VIA_ORA;
        // The sample replaces the stored pins before the value is formed, so later peeks and
        // via_get_input return these levels too.
        if (!peek && v->sample)
            v->regs.port[0].pins = v->sample(v->hook_user, handshake);
        value = port_read_value(v, 0, handshake && (v->regs.acr & 0x01));
        if (!peek && handshake)
            clear_flags(v, handshake_flags(v, 0));
        break;
    }
    case VIA_DDRB:
        value = v->regs.port[1].ddr;
        break;
    case VIA_DDRA:
        value = v->regs.port[0].ddr;
        break;
    case VIA_T1C_L:
    case VIA_T1C_H:
    case VIA_T2C_L:
    case VIA_T2C_H: {
        int timer = reg >= VIA_T2C_L;
        bool low = reg == VIA_T1C_L || reg == VIA_T2C_L;
        uint16_t count = current_count(v, timer);
        value = (uint8_t)(low ? count : count >> 8);
        if (peek)
            return value;
        VIA_LOG(2, "Read register %s=0x%02x (%s)", kRegisterNames[reg], value,
                state_text(v->regs.timer[timer]));
        // Reading the low counter byte acknowledges the timer interrupt; reading the high byte
        // does not.
        if (low)
            clear_flags(v, timer ? VIA_IRQ_T2 : VIA_IRQ_T1);
        return value;
    }
    case VIA_T1L_L:
        value = (uint8_t)v->regs.timer[0].latch;
        break;
    case VIA_T1L_H:
        value = (uint8_t)(v->regs.timer[0].latch >> 8);
        break;
    case VIA_SR:
        value = v->regs.sr;
        if (!peek)
            clear_flags(v, VIA_IRQ_SR);
        break;
    case VIA_ACR:
        value = v->regs.acr;
        break;
    case VIA_PCR:
        value = v->regs.pcr;
        break;
    case VIA_IFR:
        value = v->regs.ifr;
        break;
    default:  // VIA_IER
        // Bit 7 is not stored in ier; it reads as 1.
        value = (uint8_t)(v->regs.ier | 0x80);
        break;
    }
    if (!peek)
        VIA_LOG(2, "Read register %s=0x%02x", kRegisterNames[reg], value);
    return value;
}

void write_register(via_t *v, int reg, uint8_t byte)
{
    // These registers have helpers that write their own log lines. The rest fall through to the
    // shared log line and the second switch.
    switch (reg) {
    case VIA_T1C_L:
    case VIA_T1L_L:
        write_latch_low(v, 0, reg, byte);
        return;
    case VIA_T1C_H:
        load_t1(v, byte);
        return;
    case VIA_T2C_L:
        write_latch_low(v, 1, reg, byte);
        return;
    case VIA_T2C_H:
        load_t2(v, byte);
        return;
    case VIA_SR:
        write_sr(v, byte);
        return;
    case VIA_ACR:
        write_acr(v, byte);
        return;
    default:
        break;
    }
    VIA_LOG(2, "Write register %s=0x%02x", kRegisterNames[reg], byte);
    switch (reg) {
    case VIA_ORB:
        // Stored before drive, which takes its value from the register state.
        v->regs.port[1].out = byte;
        drive(v, 1);
        clear_flags(v, handshake_flags(v, 1));
        break;
    case VIA_ORA:
    case VIA_ORA_NH: {
        int handshake = reg == VIA_ORA;
        v->regs.port[0].out = byte;
        drive(v, 0);
        if (v->hook)
            v->hook(v->hook_user, byte, handshake);
        if (handshake)
            clear_flags(v, handshake_flags(v, 0));
        break;
    }
    case VIA_DDRB:
        v->regs.port[1].ddr = byte;
        drive(v, 1);
        break;
    case VIA_DDRA:
        v->regs.port[0].ddr = byte;
        drive(v, 0);
        break;
    case VIA_T1L_H:
        v->regs.timer[0].latch = (uint16_t)((v->regs.timer[0].latch & 0x00FF) | byte << 8);
        break;
    case VIA_PCR:
        v->regs.pcr = byte;
        break;
    case VIA_IFR:
        // Writing 1 clears a flag and writing 0 leaves it: 0x42 clears T1 and CA1. Bit 7 is masked
        // off because update_irq alone derives it.
        clear_flags(v, byte & 0x7F);
        break;
    default:  // VIA_IER
        // Bit 7 chooses the action for the bits written as 1: 0xC0 enables T1, 0x40 disables it,
        // and other enables stay as they were.
        if (byte & 0x80)
            v->regs.ier |= (uint8_t)(byte & 0x7F);
        else
            v->regs.ier &= (uint8_t)~byte;
        v->regs.ier &= 0x7F;
        // Enabling a source whose flag is already set raises the IRQ at once, and disabling the
        // last active one lowers it.
        update_irq(v);
        break;
    }
}

// ---- Memory handlers -----------------------------------------------------------

int register_of(uint32_t offset)
{
    // Registers are 0x200 bytes apart, so offset 0x1A00 is register 13 (IFR). Higher bits are
    // ignored, and the set repeats every 0x2000 bytes.
    return (int)((offset >> 9) & 0xF);
}

uint8_t mem_read8(void *data, uint32_t offset)
{
    // Odd addresses return before read_register, so they clear no flags and call no sampler.
    if (offset & 1) {
        VIA_LOG(3, "odd-address read at $%08X: the VIA is on the upper byte only", offset);
        return 0;
    }
    return read_register(static_cast<via_t *>(data), register_of(offset), false);
}

uint8_t mem_peek8(void *data, uint32_t offset)
{
    if (offset & 1)
        return 0;
    return read_register(static_cast<via_t *>(data), register_of(offset), true);
}

void mem_write8(void *data, uint32_t offset, uint8_t value)
{
    if (offset & 1) {
        VIA_LOG(3, "odd-address write at $%08X = $%02X: the VIA is on the upper byte only", offset,
                value);
        return;
    }
    write_register(static_cast<via_t *>(data), register_of(offset), value);
}

uint16_t mem_read16(void *data, uint32_t offset)
{
    VIA_LOG(3, "16-bit read at $%08X: the VIA is 8-bit; composing from byte reads", offset);
    // At an even offset the register lands in the high byte and the low byte is 0, with the
    // register accessed once.
    uint8_t high = mem_read8(data, offset);
    return (uint16_t)(high << 8 | mem_read8(data, offset + 1));
}

uint32_t mem_read32(void *data, uint32_t offset)
{
    VIA_LOG(3, "32-bit read at $%08X: the VIA is 8-bit; composing from byte reads", offset);
    // Read in its own statement because C++ does not fix the order of the two sides of |, and
    // these reads have side effects. A long read at 0x1A00 touches IFR twice and returns it in
    // bits 31-24 and 15-8.
    uint32_t high = mem_read16(data, offset);
    return high << 16 | mem_read16(data, offset + 2);
}

void mem_write16(void *data, uint32_t offset, uint16_t value)
{
    VIA_LOG(3, "16-bit write at $%08X = $%04X: the VIA is 8-bit; splitting into byte writes",
            offset, value);
    mem_write8(data, offset, (uint8_t)(value >> 8));
    mem_write8(data, offset + 1, (uint8_t)value);
}

void mem_write32(void *data, uint32_t offset, uint32_t value)
{
    VIA_LOG(3, "32-bit write at $%08X = $%08X: the VIA is 8-bit; splitting into byte writes",
            offset, value);
    // At an even offset the chip sees two writes, bits 31-24 first and then bits 15-8, normally to
    // the same register.
    mem_write16(data, offset, (uint16_t)(value >> 16));
    mem_write16(data, offset + 2, (uint16_t)value);
}

constexpr memory_ops_t kMemoryOps = {
    .read8 = mem_read8,
    .read16 = mem_read16,
    .read32 = mem_read32,
    .write8 = mem_write8,
    .write16 = mem_write16,
    .write32 = mem_write32,
    .peek8 = mem_peek8,
    // Wider peeks and the line write are left to the memory map's defaults.
    .peek16 = nullptr,
    .peek32 = nullptr,
    .write_line = nullptr,
};

bool valid_port(const via_t *v, int port)
{
    return v && (port == 0 || port == 1);
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

via_t *via_init(memory_t *memory, scheduler_t *scheduler, uint8_t ratio, const char *name,
                via_port_out_fn port_out, via_shift_out_fn shift_out, via_irq_fn irq, void *user,
                checkpoint_t *stream)
{
    // Zeroed memory is the starting state: both ports are inputs, the timers are stopped and no
    // flag is set or enabled. Only the fields that differ are filled in below.
    via_t *v = static_cast<via_t *>(std::calloc(1, sizeof(via_t)));
    if (!v) {
        VIA_LOG(0, "Error: out of memory constructing the VIA");
        return nullptr;
    }
    v->scheduler = scheduler;
    v->port_out = port_out;
    v->shift_out = shift_out;
    v->irq = irq;
    v->user = user;
    v->ratio = ratio ? ratio : kDefaultRatio;
    // One tick every ratio cycles until via_set_cpu_clock replaces the fraction.
    v->num = 1;
    v->den = v->ratio;
    std::snprintf(v->name, sizeof v->name, "%s", name ? name : "via");
    // Inputs idle high. A control line first reported as 0 therefore counts as a falling edge,
    // while a first report of 1 is no edge.
    for (via_port_state_t &p : v->regs.port) {
        p.pins = 0xFF;
        p.c1 = 1;
        p.c2 = 1;
    }
    // Each callback the chip schedules is registered here, with the chip as its owner.
    scheduler_register_event_type(scheduler, v->name, v, "t1", t1_callback);
    scheduler_register_event_type(scheduler, v->name, v, "t2", t2_callback);
    scheduler_register_event_type(scheduler, v->name, v, "sr", sr_shift_complete_callback);
    if (memory)
        memory_map_add(memory, VIA_REGION_BASE, VIA_REGION_SIZE, "via", &kMemoryOps, v);
    if (stream) {
        // The saved IRQ bit says what the board last saw; tell it again only
        // when the restored flags and enables say otherwise.
        ckpt_read(stream, &v->regs, sizeof v->regs, kBlockType, __FILE__, __LINE__);
        v->regs.ier &= 0x7F;
        // This and the two drive calls can run board callbacks before via_init returns, so those
        // callbacks cannot yet rely on the caller's pointer to the chip.
        update_irq(v);
        drive(v, 0);
        drive(v, 1);
        VIA_LOG(1, "via_init: restored from checkpoint IFR=0x%02x", v->regs.ifr);
    }
    via_node_create(v);
    return v;
}

void via_reset(via_t *v)
{
    if (!v)
        return;
    // stop_timer freezes the current count. The timer latches, SR, input pins and control line
    // levels also survive the reset.
    for (int timer = 0; timer < 2; timer++)
        if (v->regs.timer[timer].running)
            stop_timer(v, timer);
    scheduler_cancel(v->scheduler, sr_shift_complete_callback, v);
    for (via_port_state_t &p : v->regs.port) {
        p.ddr = 0;
        p.out = 0;
        p.latch = 0;
    }
    v->regs.acr = 0;
    v->regs.pcr = 0;
    v->regs.ier = 0;
    v->regs.shift_pending = 0;
    // IFR is zeroed directly rather than through update_irq, so the line has to be lowered here,
    // and only if it was high. The port callback is not called.
    if ((v->regs.ifr & VIA_IRQ_ANY) && v->irq)
        v->irq(v->user, 0);
    v->regs.ifr = 0;
    VIA_LOG(1, "via_reset: registers cleared, timers stopped (counters kept)");
}

void via_delete(via_t *v)
{
    if (!v)
        return;
    VIA_LOG(1, "via_delete: freeing via");
    // Comes before the free because scheduled events carry the chip pointer.
    scheduler_forget_source(v->scheduler, v);
    via_node_free(v);
    std::free(v);
}

void via_checkpoint_save(via_t *v, checkpoint_t *stream)
{
    // Writes the register struct as raw bytes, so its layout is the checkpoint format. The clock
    // fraction and hooks are not part of it and must be set again after a restore.
    if (v)
        ckpt_write(stream, &v->regs, sizeof v->regs, kBlockType, __FILE__, __LINE__);
}

void via_set_cpu_clock(via_t *v, uint32_t hz)
{
    if (!v || !hz)
        return;
    // Reducing by the common divisor keeps the fraction exact and its terms small: 7833600 Hz
    // gives 1/10, and 16000000 Hz gives 153/3125, about 20.4 cycles per tick.
    uint32_t g = std::gcd(kViaTickHz, hz);
    v->num = kViaTickHz / g;
    v->den = hz / g;
}

const memory_ops_t *via_memory_ops(void)
{
    return &kMemoryOps;
}

void via_set_port_hooks(via_t *v, via_port_sample_fn sample, via_port_hook_fn hook, void *user)
{
    if (!v)
        return;
    v->sample = sample;
    v->hook = hook;
    // The port A hooks have their own user pointer, separate from the one given to via_init.
    v->hook_user = user;
}

// ---- Inputs ------------------------------------------------------------------------

void via_set_input_pin(via_t *v, int port, int pin, int level)
{
    if (!valid_port(v, port) || pin < 0 || pin > 7)
        return;
    uint8_t bit = (uint8_t)(1u << pin);
    uint8_t &pins = v->regs.port[port].pins;
    pins = (uint8_t)(level ? pins | bit : pins & ~bit);
}

void via_set_control_line(via_t *v, int port, int line, int level)
{
    if (!valid_port(v, port) || line < 0 || line > 1)
        return;
    via_port_state_t &p = v->regs.port[port];
    uint8_t &stored = line ? p.c2 : p.c1;
    uint8_t old = stored;
    uint8_t now = level ? 1 : 0;
    // Stored even when C2 is an output, so that after a switch back to input the next edge is
    // judged against the real level.
    stored = now;
    uint8_t pcr = (uint8_t)(port ? v->regs.pcr >> 4 : v->regs.pcr);
    if (line && (pcr & 0x08))
        return;  // C2 is an output
    // PCR bit 0 selects the active edge for C1 and bit 2 for C2, with 1 meaning rising. Repeating
    // the same level is never an edge.
    bool positive = line ? (pcr & 0x04) != 0 : (pcr & 0x01) != 0;
    bool active = positive ? (old == 0 && now == 1) : (old == 1 && now == 0);
    if (!active)
        return;
    // Captured before the flag is set, so an IRQ callback already finds the latched pins. The
    // capture ignores ACR; latching is decided when the port is read.
    if (!line)
        p.latch = p.pins;
    // Indexed by port, then line.
    static constexpr uint8_t kFlags[2][2] = {{VIA_IRQ_CA1, VIA_IRQ_CA2},
                                             {VIA_IRQ_CB1, VIA_IRQ_CB2}};
    set_flags(v, kFlags[port][line]);
}

void via_input_sr(via_t *v, uint8_t byte)
{
    if (!v)
        return;
    uint8_t mode = shift_mode(v);
    if (mode == 7) {
        if (v->regs.shift_pending) {
            VIA_LOG(3, "via_input_sr: mode 7 completes pending shift-out 0x%02x",
                    v->regs.shift_out_byte);
            // When a shift-out callback exists, the shift also has a timed completion. Removing it
            // keeps the byte from being completed twice.
            scheduler_cancel(v->scheduler, sr_shift_complete_callback, v);
            finish_shift_out(v);
        }
        VIA_LOG(3, "via_input_sr: mode 7 -> setting IFR_SR (byte=0x%02x, sr=0x%02x)", byte,
                v->regs.sr);
        // The flag is set even if no shift was pending. The incoming byte is only logged in this
        // mode, and SR keeps its value.
        set_flags(v, VIA_IRQ_SR);
    } else if (mode >= 4) {
        // The chip is shifting out on its own clock; an incoming byte has
        // nowhere to go.
    } else if (mode == 3) {
        v->regs.sr = byte;
        set_flags(v, VIA_IRQ_SR);
    } else {
        VIA_LOG(1,
                "via_input_sr: dropping byte 0x%02x - VIA SR not configured (mode=%u, "
                "ACR=0x%02x, expected mode 3)",
                byte, mode, v->regs.acr);
    }
}

void via_cancel_shift(via_t *v)
{
    if (!v || !v->regs.shift_pending)
        return;
    // SR itself and its interrupt flag are left as they are.
    v->regs.shift_pending = 0;
    scheduler_cancel(v->scheduler, sr_shift_complete_callback, v);
}

// ---- Accessors --------------------------------------------------------------------

uint8_t via_get_ifr(const via_t *v)
{
    return v ? v->regs.ifr : 0;
}

uint8_t via_get_sr(const via_t *v)
{
    return v ? v->regs.sr : 0;
}

uint8_t via_get_output(const via_t *v, int port)
{
    // This is the raw register, not masked by the direction bits as the port callback's value is.
    // For port B it includes PB7 as timer 1 last set it.
    return valid_port(v, port) ? v->regs.port[port].out : 0;
}

uint8_t via_get_input(const via_t *v, int port)
{
    // Returns the stored levels without calling the port A sampler.
    return valid_port(v, port) ? v->regs.port[port].pins : 0;
}

uint8_t via_get_direction(const via_t *v, int port)
{
    return valid_port(v, port) ? v->regs.port[port].ddr : 0;
}

void via_redrive_outputs(via_t *v)
{
    if (!v)
        return;
    VIA_LOG(2, "via_redrive_outputs: ORA=0x%02x ORB=0x%02x", v->regs.port[0].out,
            v->regs.port[1].out);
    drive(v, 0);
    drive(v, 1);
}
