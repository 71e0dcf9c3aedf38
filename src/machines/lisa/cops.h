// The Lisa's COPS: the microcontroller behind VIA1 that carries the
// keyboard, the mouse, the real-time clock and the soft power switch. It
// takes one-byte commands on VIA1 port A and answers with bytes on port A,
// each announced by a CA1 strobe, at the pace a real controller keeps.
//
// Engine thread only; every call accepts a NULL controller.
#pragma once

#include <cstddef>
#include <cstdint>

struct checkpoint_t;
struct scheduler_t;
struct via_t;

constexpr int COPS_FIFO_SIZE = 32;

// The checkpoint block "cops_t" (128 bytes, little-endian).
struct cops_state_t {
    uint8_t crdy;            // level last put on VIA1 PB6
    uint8_t reset_asserted;  // VIA1 PB0 last seen low
    uint8_t fifo[COPS_FIFO_SIZE];
    uint8_t pad0[2];
    uint32_t fifo_read;
    uint32_t fifo_write;
    uint8_t pump_pending;
    uint8_t port_enable;  // commands $00 / $01; nothing acts on it
    uint8_t mouse_on;
    uint8_t pad1;
    uint64_t mouse_interval;  // CPU cycles, 0 = off
    uint8_t mouse_pending;
    int8_t pending_dx;
    int8_t pending_dy;
    uint8_t pad2;
    int32_t remainder_x;
    int32_t remainder_y;
    uint8_t button;
    uint8_t powered_off;
    uint8_t target_mode;
    uint8_t pad3;
    int32_t target_x;
    int32_t target_y;
    uint32_t target_steps;
    uint8_t year;     // years since 1980, 0..15
    uint8_t day[3];   // hundreds, tens, units
    uint8_t time[7];  // hour tens/units, minute tens/units, second tens/units, tenths
    uint8_t set_digits[16];
    uint8_t pad4;
    uint32_t set_count;
    uint8_t set_in_progress;
    uint8_t pad5[3];
    double base_ns;  // scheduler time at which the clock fields were exact
};
static_assert(sizeof(cops_state_t) == 128, "the COPS checkpoint block is 128 bytes");
static_assert(offsetof(cops_state_t, fifo_read) == 36);
static_assert(offsetof(cops_state_t, mouse_interval) == 48);
static_assert(offsetof(cops_state_t, year) == 84);
static_assert(offsetof(cops_state_t, set_count) == 112);
static_assert(offsetof(cops_state_t, base_ns) == 120);

typedef void (*cops_power_fn)(void *user);

struct cops_t {
    cops_state_t s;  // first: the saved block
    via_t *via;
    scheduler_t *scheduler;
    cops_power_fn power_off;
    void *power_user;
};

// A controller on VIA1; with a stream, the one saved there (its pending
// events come back with the scheduler's). NULL when memory runs out.
cops_t *cops_create(via_t *via, scheduler_t *scheduler, checkpoint_t *stream);
void cops_save(cops_t *cops, checkpoint_t *stream);
void cops_free(cops_t *cops);

// Called when the guest asks the controller to switch the machine off.
void cops_set_power_callback(cops_t *cops, cops_power_fn fn, void *user);
bool cops_powered_off(const cops_t *cops);
void cops_clear_powered_off(cops_t *cops);

// VIA1's port output (port 0 = A, 1 = B; value = ORx & DDRx).
void cops_port_write(cops_t *cops, int port, uint8_t value);

// Host input.
void cops_inject_key(cops_t *cops, uint8_t byte);
// Relative motion; button < 0 leaves the button as it is.
void cops_inject_motion(cops_t *cops, int dx, int dy, int button);
// Steers the guest's pointer toward (x, y) by reading its cursor globals.
void cops_inject_target(cops_t *cops, int x, int y);
void cops_press_power_key(cops_t *cops);
