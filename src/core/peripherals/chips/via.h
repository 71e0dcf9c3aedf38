// The 6522 VIA (Versatile Interface Adapter): two 8-bit ports with their
// four handshake lines, two 16-bit timers, the shift register and the
// interrupt flag and enable logic behind one IRQ output.
//
// Boards and devices attach through callbacks given at creation (port
// output, shift out, interrupt) and the setters below (input pins,
// handshake lines, bytes shifted in). The timers are not ticked: each keeps
// the cycle it was loaded at, a read computes the current count from the
// scheduler's clock, and one scheduler event marks each expiry. One VIA tick
// is 1/783360 s; the chip converts CPU cycles to ticks with an exact
// fraction (via_set_cpu_clock).
//
// Engine thread only; every call accepts a NULL chip (setters do nothing,
// accessors answer 0).
#pragma once

#include <cstdint>

struct checkpoint_t;
struct memory_ops_t;
struct memory_t;
struct scheduler_t;
struct via_t;

// Port output: port 0 (A) or 1 (B) and its output value ORx & DDRx (input
// bits read 0). Called on a write of ORx or DDRx, a PB7 change by timer 1,
// a restore and via_redrive_outputs.
typedef void (*via_port_out_fn)(void *user, int port, uint8_t value);
// A shift-out completed with this byte.
typedef void (*via_shift_out_fn)(void *user, uint8_t byte);
// The IRQ output changed to level (0 or 1).
typedef void (*via_irq_fn)(void *user, int level);
// Port A input sampler: the levels the attached hardware presents now.
// handshake is 1 for a register-1 read, 0 for a register-15 read.
typedef uint8_t (*via_port_sample_fn)(void *user, int handshake);
// Port A output hook: the byte as written to register 1 (handshake 1) or
// register 15 (handshake 0), unmasked by DDRA.
typedef void (*via_port_hook_fn)(void *user, uint8_t byte, int handshake);

// Interrupt flag and enable bits.
enum : uint8_t {
    VIA_IRQ_CA2 = 0x01,
    VIA_IRQ_CA1 = 0x02,
    VIA_IRQ_SR = 0x04,
    VIA_IRQ_CB2 = 0x08,
    VIA_IRQ_CB1 = 0x10,
    VIA_IRQ_T2 = 0x20,
    VIA_IRQ_T1 = 0x40,
    VIA_IRQ_ANY = 0x80,  // IFR: the IRQ output; IER writes: set (1) or clear (0)
};

// Register numbers (address bits 12-9).
enum : int {
    VIA_ORB = 0,
    VIA_ORA = 1,
    VIA_DDRB = 2,
    VIA_DDRA = 3,
    VIA_T1C_L = 4,
    VIA_T1C_H = 5,
    VIA_T1L_L = 6,
    VIA_T1L_H = 7,
    VIA_T2C_L = 8,
    VIA_T2C_H = 9,
    VIA_SR = 10,
    VIA_ACR = 11,
    VIA_PCR = 12,
    VIA_IFR = 13,
    VIA_IER = 14,
    VIA_ORA_NH = 15,  // port A without handshake
};

// Where the compact Macintosh board places the chip when via_init is given
// a memory map.
constexpr uint32_t VIA_REGION_BASE = 0xE80000;
constexpr uint32_t VIA_REGION_SIZE = 0x80000;

// ---- Life cycle ------------------------------------------------------------

// A new chip, or with a stream the chip saved there (its IRQ output and
// port outputs are then driven again). ratio is CPU cycles per VIA tick
// (0 means 10) until via_set_cpu_clock gives the exact fraction. With a
// memory map the chip claims VIA_REGION_BASE; other boards map
// via_memory_ops() themselves. name ("via" when NULL) names the chip's
// scheduler events and its object node under the machine node. shift_out
// may be NULL. NULL only when memory runs out.
via_t *via_init(memory_t *memory, scheduler_t *scheduler, uint8_t ratio, const char *name,
                via_port_out_fn port_out, via_shift_out_fn shift_out, via_irq_fn irq, void *user,
                checkpoint_t *stream);
// The /RESET line: registers cleared, timers stopped with their counts kept.
void via_reset(via_t *via);
void via_delete(via_t *via);
// The checkpoint block (56 bytes) via_init reads back.
void via_checkpoint_save(via_t *via, checkpoint_t *stream);
// Replaces the cycles-to-ticks fraction by the exact one for this CPU
// clock; 0 is ignored.
void via_set_cpu_clock(via_t *via, uint32_t hz);
// The chip's memory handler set; a region's data pointer is the chip. The
// register is offset bits 12-9; only even offsets reach the chip.
const memory_ops_t *via_memory_ops(void);
// Installs (or with NULLs removes) the port A hooks.
void via_set_port_hooks(via_t *via, via_port_sample_fn sample, via_port_hook_fn hook, void *user);

// ---- Inputs from attached hardware -----------------------------------------

// One input pin (port 0 or 1, bit 0..7); nothing else happens.
void via_set_input_pin(via_t *via, int port, int pin, int level);
// A handshake input: port 0 line 0 CA1, line 1 CA2; port 1 line 0 CB1,
// line 1 CB2. An active edge (as PCR selects) sets its flag; CA1 and CB1
// also latch their port's input pins.
void via_set_control_line(via_t *via, int port, int line, int level);
// A byte clocked in by an external device; in shift mode 7 the external
// clock that finishes a pending shift-out.
void via_input_sr(via_t *via, uint8_t byte);
// Abandons a pending shift-out (no completion, no flag).
void via_cancel_shift(via_t *via);

// ---- Accessors --------------------------------------------------------------

uint8_t via_get_ifr(const via_t *via);  // with bit 7
uint8_t via_get_sr(const via_t *via);
uint8_t via_get_output(const via_t *via, int port);     // ORA or ORB
uint8_t via_get_input(const via_t *via, int port);      // the input pins
uint8_t via_get_direction(const via_t *via, int port);  // DDRA or DDRB
// Calls the port output callback for port A, then port B.
void via_redrive_outputs(via_t *via);
