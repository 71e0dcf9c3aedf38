/*
 * Emulates the Lisa's COPS controller, which feeds keyboard, mouse, clock and power-key bytes to
 * the guest through a VIA port and takes one-byte commands back. Whatever the guest is to receive
 * goes through queue() into one ring buffer, and the pump event hands it over byte by byte,
 * raising CA1 for each. Commands arrive by cops_port_write() and set the mouse report rate, read
 * or set the clock, or switch the power off. Host motion only accumulates in the state until the
 * periodic mouse event turns it into a report. The clock has no event of its own: it is brought up
 * to date when it is read.
 */
#include "machines/lisa/cops.h"

#include <cmath>
#include <cstdlib>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/memory/lisa_mmu.h"
#include "core/object/log.h"
#include "core/peripherals/chips/via.h"
#include "core/scheduler/scheduler.h"

namespace {

constexpr const char *kBlockType = "cops_t";
constexpr uint64_t kPumpShort = 48;     // cycles: retry or go to the next byte
constexpr uint64_t kPumpDeliver = 509;  // cycles: settling before a byte goes out
// The line toggles once per half period, so a full cycle takes 2048 cycles.
constexpr uint64_t kCrdyHalfPeriod = 1024;
constexpr uint64_t kMouseUnit = 20375;  // cycles per step of the mouse interval
constexpr double kTenthNs = 100000000.0;
constexpr int64_t kTenthsPerDay = 864000;
// Five ignored digits, one for the year, three for the day and seven for the time.
constexpr int kSetDigits = 16;
// Upper limit on the mouse reports spent steering to one target, so a cursor that never arrives
// cannot keep it going forever.
constexpr uint32_t kTargetSteps = 120;

log_category_t *cops_log(void)
{
    static log_category_t *cat = log_category_get("cops");
    return cat;
}

// The arguments are evaluated only when the level is enabled, so they must not have side effects.
#define COPS_LOG(level, ...)                                                                       \
    do {                                                                                           \
        if (log_level(cops_log()) >= (level))                                                      \
            log_printf(cops_log(), (level), __VA_ARGS__);                                          \
    } while (0)

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void pump(void *owner, uint64_t data);

// Equal indices read as empty. A completely filled ring would look the same, hence the slot that
// queue() keeps free.
uint32_t fifo_used(const cops_state_t &s)
{
    return (s.fifo_write - s.fifo_read + COPS_FIFO_SIZE) % COPS_FIFO_SIZE;
}

// At most one pump event may be outstanding. Callers check pump_pending first, or are pump()
// itself, which has just cleared it.
void start_pump(cops_t *c, uint64_t data, uint64_t delay)
{
    c->s.pump_pending = 1;
    scheduler_schedule(c->scheduler, pump, c, data, delay, 0, false);
}

// A message goes in whole or not at all; one slot always stays empty.
void queue(cops_t *c, const uint8_t *bytes, int n)
{
    cops_state_t &s = c->s;
    if (fifo_used(s) + (uint32_t)n < COPS_FIFO_SIZE) {
        for (int i = 0; i < n; i++) {
            s.fifo[s.fifo_write] = bytes[i];
            s.fifo_write = (s.fifo_write + 1) % COPS_FIFO_SIZE;
        }
    } else {
        COPS_LOG(1, "cops response FIFO full, dropping a %d-byte message (first byte 0x%02x)", n,
                 bytes[0]);
    }
    // A pump already under way reaches the new bytes by itself; a second one would break the
    // pacing between bytes.
    if (!s.pump_pending && fifo_used(s))
        start_pump(c, 0, kPumpShort);
}

// Delivers one byte in two passes. With data 0 it only checks that the guest is ready and books a
// second pass 509 cycles later; with data 1 it sends. Both passes test CA1, and a retry goes back
// to data 0, so the settling time starts over.
void pump(void *owner, uint64_t data)
{
    cops_t *c = static_cast<cops_t *>(owner);
    cops_state_t &s = c->s;
    s.pump_pending = 0;
    if (!fifo_used(s))
        return;
    if (via_get_ifr(c->via) & VIA_IRQ_CA1) {  // the guest has not taken the last byte
        start_pump(c, 0, kPumpShort);
        return;
    }
    if (data != 1) {
        start_pump(c, 1, kPumpDeliver);
        return;
    }
    uint8_t byte = s.fifo[s.fifo_read];
    s.fifo_read = (s.fifo_read + 1) % COPS_FIFO_SIZE;
    // The pins must hold the whole byte before the CA1 pulse below, since that pulse tells the
    // guest to read the port.
    for (int pin = 0; pin < 8; pin++)
        via_set_input_pin(c->via, 0, pin, (byte >> pin) & 1);
    via_set_control_line(c->via, 0, 0, 0);
    via_set_control_line(c->via, 0, 0, 1);
    COPS_LOG(2, "cops delivered 0x%02x", byte);
    if (fifo_used(s))
        start_pump(c, 0, kPumpShort);
}

// Runs freely, whatever the queue holds or the guest does; each call schedules the next, so the
// chain must be started exactly once.
void crdy(void *owner, uint64_t)
{
    cops_t *c = static_cast<cops_t *>(owner);
    c->s.crdy ^= 1;
    via_set_input_pin(c->via, 1, 6, c->s.crdy);
    scheduler_schedule(c->scheduler, crdy, c, 0, kCrdyHalfPeriod, 0, false);
}

// ---- Clock ---------------------------------------------------------------------

void store_two(uint8_t *digits, int value)
{
    digits[0] = (uint8_t)(value / 10);
    digits[1] = (uint8_t)(value % 10);
}

// Brings the stored clock up to the scheduler's time in whole tenths.
void advance_clock(cops_t *c)
{
    cops_state_t &s = c->s;
    double now = scheduler_now_ns(c->scheduler);
    // Only whole tenths are consumed and the fraction stays in base_ns: after 250 ms the clock
    // moves two tenths and 50 ms count toward the next call, so frequent reads lose no time.
    double elapsed = std::floor((now - s.base_ns) / kTenthNs);
    if (elapsed <= 0)
        return;
    int64_t n = (int64_t)elapsed;
    s.base_ns += (double)n * kTenthNs;
    const uint8_t *t = s.time;
    int64_t of_day =
        ((int64_t)((t[0] * 10 + t[1]) * 60 + t[2] * 10 + t[3]) * 60 + t[4] * 10 + t[5]) * 10 + t[6];
    int64_t total = n + of_day;
    int64_t rest = total % kTenthsPerDay;
    // The year is a four-bit counter with every fourth year a leap year, so the calendar repeats
    // after 4 * 366 + 12 * 365 = 5844 days. Dropping whole cycles bounds the loop below without
    // changing the result.
    int day = s.day[0] * 100 + s.day[1] * 10 + s.day[2] + (int)((total / kTenthsPerDay) % 5844);
    int year = s.year;
    int length = (year & 3) == 0 ? 366 : 365;
    // Days count from 1, so the last day of a year equals its length. Year 4, day 366 plus one day
    // gives 367, which becomes day 1 of year 5.
    while (day > length) {
        day -= length;
        year = (year + 1) & 15;
        length = (year & 3) == 0 ? 366 : 365;
    }
    s.year = (uint8_t)year;
    s.day[0] = (uint8_t)(day / 100);
    s.day[1] = (uint8_t)(day / 10 % 10);
    s.day[2] = (uint8_t)(day % 10);
    store_two(s.time, (int)(rest / 36000));
    store_two(s.time + 2, (int)(rest / 600 % 60));
    store_two(s.time + 4, (int)(rest / 10 % 60));
    s.time[6] = (uint8_t)(rest % 10);
}

void read_clock(cops_t *c)
{
    advance_clock(c);
    const cops_state_t &s = c->s;
    const uint8_t *t = s.time;
    uint8_t msg[7] = {
        0x80,
        (uint8_t)(0xE0 | s.year),
        (uint8_t)(s.day[0] << 4 | s.day[1]),
        (uint8_t)(s.day[2] << 4 | t[0]),
        (uint8_t)(t[1] << 4 | t[2]),
        (uint8_t)(t[3] << 4 | t[4]),
        (uint8_t)(t[5] << 4 | t[6]),
    };
    queue(c, msg, 7);
}

// Applies the collected digits only if all sixteen arrived; a shorter set leaves the running clock
// untouched. Either way the set mode ends.
void end_clock_set(cops_t *c)
{
    cops_state_t &s = c->s;
    s.set_in_progress = 0;
    if (s.set_count >= kSetDigits) {
        const uint8_t *d = s.set_digits + 5;  // the first five carry nothing the clock keeps
        s.year = d[0] & 15;
        for (int i = 0; i < 3; i++)
            s.day[i] = d[1 + i] & 15;
        for (int i = 0; i < 7; i++)
            s.time[i] = d[4 + i] & 15;
        // Time that passed before the set must not be added to the new value, so counting restarts
        // here.
        s.base_ns = scheduler_now_ns(c->scheduler);
        COPS_LOG(2, "cops clock set to %d, day %d%d%d, %d%d:%d%d:%d%d.%d", s.year + 1980, s.day[0],
                 s.day[1], s.day[2], s.time[0], s.time[1], s.time[2], s.time[3], s.time[4],
                 s.time[5], s.time[6]);
    } else {
        COPS_LOG(1, "cops clock set abandoned after %d of %d digits", (int)s.set_count, kSetDigits);
    }
    s.set_count = 0;
}

// ---- Mouse ---------------------------------------------------------------------

void mouse_event(void *owner, uint64_t);

// Bit 3 turns reports on and the low three bits give the interval: 0x7A means one every 2 * 20375
// = 40750 cycles. A zero interval stops the event just as off does. If an event is already pending
// it keeps its time, and the new interval applies from the one after.
void set_mouse(cops_t *c, uint8_t command)
{
    cops_state_t &s = c->s;
    s.mouse_on = (command & 8) ? 1 : 0;
    s.mouse_interval = s.mouse_on ? (command & 7) * kMouseUnit : 0;
    if (s.mouse_interval == 0) {
        scheduler_cancel(c->scheduler, mouse_event, c);
        s.mouse_pending = 0;
    } else if (!s.mouse_pending) {
        s.mouse_pending = 1;
        scheduler_schedule(c->scheduler, mouse_event, c, 0, s.mouse_interval, 0, false);
    }
}

// One report's worth of motion toward the target, read against where the
// guest says its cursor is.
void steer(cops_t *c)
{
    cops_state_t &s = c->s;
    uint16_t h = 0, v = 0;
    bool read = lisa_mmu_read_mouse_globals(&h, &v) & 1;
    // The globals are signed 16-bit values, so a cursor slightly off the left or top edge must
    // come out negative. Positions outside the range below end the steering.
    int x = (int16_t)h, y = (int16_t)v;
    if (!read || x < -64 || x >= 1024 || y < -64 || y >= 512) {
        s.target_mode = 0;
        return;
    }
    int ex = s.target_x - x, ey = s.target_y - y;
    // Within three pixels on both axes counts as arrived.
    if (std::abs(ex) <= 3 && std::abs(ey) <= 3) {
        s.target_mode = 0;
        return;
    }
    if (s.target_steps++ >= kTargetSteps) {
        s.target_mode = 0;
        return;
    }
    // Two thirds of the error horizontally keeps the guest's acceleration
    // from overshooting.
    s.pending_dx = (int8_t)clamp(2 * ex / 3, -120, 120);
    s.pending_dy = (int8_t)clamp(ey, -120, 120);
}

void mouse_event(void *owner, uint64_t)
{
    cops_t *c = static_cast<cops_t *>(owner);
    cops_state_t &s = c->s;
    s.mouse_pending = 0;
    if (!s.mouse_on || !s.mouse_interval)
        return;
    if (s.target_mode)
        steer(c);
    if (s.pending_dx || s.pending_dy) {
        // The message is built before the pending values are refilled from the remainder. A move
        // of 300 thus goes out as 127, 127 and 46 over three reports.
        uint8_t msg[3] = {0x00, (uint8_t)s.pending_dx, (uint8_t)s.pending_dy};
        int px = clamp(s.remainder_x, -127, 127), py = clamp(s.remainder_y, -127, 127);
        s.pending_dx = (int8_t)px;
        s.pending_dy = (int8_t)py;
        s.remainder_x -= px;
        s.remainder_y -= py;
        queue(c, msg, 3);
    }
    s.mouse_pending = 1;
    scheduler_schedule(c->scheduler, mouse_event, c, 0, s.mouse_interval, 0, false);
}

// ---- Commands ------------------------------------------------------------------

void command(cops_t *c, uint8_t cmd)
{
    cops_state_t &s = c->s;
    if (cmd == 0x01 || cmd == 0x00) {
        s.port_enable = cmd == 0x00;
    } else if ((cmd & 0xF0) == 0x70) {
        set_mouse(c, cmd);
    } else if (cmd == 0x2C) {
        s.set_in_progress = 1;
        s.set_count = 0;
    } else if (cmd == 0x25) {
        if (s.set_in_progress)
            end_clock_set(c);
    } else if (cmd == 0x02) {
        read_clock(c);
    } else if ((cmd & 0xF4) == 0x20) {
        COPS_LOG(1, "cops power off ($%02x)", cmd);
        s.powered_off = 1;
        if (c->power_off)
            c->power_off(c->power_user);
    } else if ((cmd & 0xF0) == 0x10 && s.set_in_progress && s.set_count < kSetDigits) {
        s.set_digits[s.set_count++] = cmd & 0x0F;
    }
    COPS_LOG(2, "cops command 0x%02x", cmd);
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

cops_t *cops_create(via_t *via, scheduler_t *scheduler, checkpoint_t *stream)
{
    cops_t *c = static_cast<cops_t *>(std::calloc(1, sizeof(cops_t)));
    if (!c) {
        COPS_LOG(0, "Error: out of memory constructing the COPS");
        return nullptr;
    }
    c->via = via;
    c->scheduler = scheduler;
    // The handlers are registered ahead of both paths below, as the fresh one schedules crdy
    // before returning.
    scheduler_register_event_type(scheduler, "cops", c, "pump", pump);
    scheduler_register_event_type(scheduler, "cops", c, "mouse", mouse_event);
    scheduler_register_event_type(scheduler, "cops", c, "crdy", crdy);
    if (stream) {
        auto fits = [](const cops_state_t &s) {
            // The ring indices and the digit count are used as array subscripts without further
            // checks, so a bad value has to be stopped here.
            if (s.fifo_read < COPS_FIFO_SIZE && s.fifo_write < COPS_FIFO_SIZE &&
                s.set_count <= kSetDigits && s.year <= 15 && s.base_ns >= 0 && s.base_ns < 1e18)
                return true;
            COPS_LOG(0, "Error: the checkpoint's COPS block is out of range; refusing the restore");
            return false;
        };
        // A refused block leaves the controller as a fresh one.
        if (ckpt_restore_record(stream, &c->s, sizeof c->s, kBlockType, fits, __FILE__, __LINE__)) {
            via_set_input_pin(via, 1, 6, c->s.crdy);
            return c;
        }
    }
    // calloc has zeroed the rest, so a fresh clock starts at midnight on day 1 of 1984.
    c->s.year = 4;
    c->s.day[2] = 1;
    c->s.base_ns = scheduler_now_ns(scheduler);
    via_set_input_pin(via, 1, 6, 0);
    scheduler_schedule(scheduler, crdy, c, 0, kCrdyHalfPeriod, 0, false);
    return c;
}

// The stored digits may lag behind, but base_ns is saved with them, so the next read makes up the
// difference.
void cops_save(cops_t *cops, checkpoint_t *stream)
{
    if (cops)
        ckpt_write(stream, &cops->s, sizeof cops->s, kBlockType, __FILE__, __LINE__);
}

void cops_free(cops_t *cops)
{
    if (!cops)
        return;
    // Queued events carry this pointer and must be gone before the memory is freed.
    scheduler_forget_source(cops->scheduler, cops);
    std::free(cops);
}

void cops_set_power_callback(cops_t *cops, cops_power_fn fn, void *user)
{
    if (!cops)
        return;
    cops->power_off = fn;
    cops->power_user = user;
}

bool cops_powered_off(const cops_t *cops)
{
    return cops && cops->s.powered_off;
}

void cops_clear_powered_off(cops_t *cops)
{
    if (cops)
        cops->s.powered_off = 0;
}

// ---- Port writes --------------------------------------------------------------------

void cops_port_write(cops_t *cops, int port, uint8_t value)
{
    if (!cops)
        return;
    if (port == 1) {
        // Bit 0 low holds the controller in reset. The keyboard id is sent only on the change from
        // low to high, so repeated writes with the bit high send nothing.
        if ((value & 1) && cops->s.reset_asserted) {
            static const uint8_t reply[2] = {0x80, 0x3F};
            queue(cops, reply, 2);
            COPS_LOG(1, "cops reset released → keyboard id 0x%02x", reply[1]);
        }
        cops->s.reset_asserted = !(value & 1);
        return;
    }
    // A command counts only while all eight pins are outputs; the byte is then read back from the
    // VIA, not taken from value.
    if (port == 0 && via_get_direction(cops->via, 0) == 0xFF)
        command(cops, via_get_output(cops->via, 0));
}

// ---- Host input ---------------------------------------------------------------------

void cops_inject_key(cops_t *cops, uint8_t byte)
{
    if (!cops)
        return;
    COPS_LOG(2, "cops inject key 0x%02x", byte);
    queue(cops, &byte, 1);
}

// Adds to motion not yet reported, with the excess over 127 kept in the remainder. A negative
// button means no change. A button change is queued at once, so it can reach the guest ahead of
// motion still waiting for the mouse event.
void cops_inject_motion(cops_t *cops, int dx, int dy, int button)
{
    if (!cops)
        return;
    cops_state_t &s = cops->s;
    s.target_mode = 0;
    int sx = s.pending_dx + dx + s.remainder_x;
    int sy = s.pending_dy + dy + s.remainder_y;
    s.pending_dx = (int8_t)clamp(sx, -127, 127);
    s.pending_dy = (int8_t)clamp(sy, -127, 127);
    s.remainder_x = sx - s.pending_dx;
    s.remainder_y = sy - s.pending_dy;
    if (button >= 0 && (button != 0) != (s.button != 0)) {
        s.button = button != 0;
        uint8_t msg = s.button ? 0x86 : 0x06;
        queue(cops, &msg, 1);
    }
    COPS_LOG(2, "cops inject mouse dx=%d dy=%d button=%d", dx, dy, button);
}

// Only records the goal; steer() does the moving from the mouse event, so nothing happens until
// the guest has reports switched on. Relative motion injected later cancels it.
void cops_inject_target(cops_t *cops, int x, int y)
{
    if (!cops)
        return;
    cops_state_t &s = cops->s;
    s.target_x = x;
    s.target_y = y;
    s.target_mode = 1;
    s.target_steps = 0;
    s.pending_dx = 0;
    s.pending_dy = 0;
}

void cops_press_power_key(cops_t *cops)
{
    if (!cops)
        return;
    static const uint8_t msg[2] = {0x80, 0xFB};
    // Both bytes go in as one message, so a full queue cannot split the prefix from its code.
    queue(cops, msg, 2);
    COPS_LOG(1, "cops soft power-off ($80 $FB)");
}
