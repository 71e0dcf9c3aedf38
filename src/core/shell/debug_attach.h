// The debugger's life with a machine, and the guest mouse moves it makes
// through the Mac OS low-memory globals or the machine's own mouse.
#pragma once

#include <cstdint>

struct debug_t;

// Attaches the debug node and installs the watchpoint memory hook.
void debug_attach(debug_t *debugger);
void debug_free(debug_t *debugger);
// Moves the guest mouse (mode: a mouse_mode_parse value). 1 moves the
// machine's mouse toward the point (the globals without one), 2 writes the
// globals, 3 hands (x, y) to the machine's mouse as a relative motion, 4
// writes the globals of a user-mode Macintosh environment. 0, or -1 (with a
// console message where there is something to say) without a memory map,
// an unknown mode, missing globals or mouse.
int mac_inject_mouse(int x, int y, int mode);
// Presses or releases the guest's mouse button: mode 2 through MBState and
// MBTicks, the other modes through the machine's mouse; above 4 nothing.
void mac_inject_mouse_button(int down, int mode);
// Starts or stops the trace that prints the Mouse global once per emulated
// second when it changed; nothing when it already is in that state.
void mac_trace_mouse_set(debug_t *debugger, bool enabled);
// The callback of the "mouse.trace" event; data is the last position
// printed (bit 32 set once there is one).
void mac_trace_mouse_tick(void *owner, uint64_t data);
