// The debugger's life with a machine, and the guest mouse moves it makes
// through the Mac OS low-memory globals.
//
// Stand-ins until the Mac OS introspection exists (debug_pending.cpp): every
// mouse move and button press fails, and the trace never runs.
#pragma once

#include <cstdint>

struct debug_t;

// Attaches the debug node and installs the watchpoint memory hook.
void debug_attach(debug_t *debugger);
void debug_free(debug_t *debugger);
// Moves the guest mouse through the Mac low-memory globals (mode: a
// mouse_mode_parse value); negative on failure.
int mac_inject_mouse(int x, int y, int mode);
// Presses or releases the guest's mouse button through the Toolbox button
// state or the route the mode selects; negative on failure.
int mac_inject_mouse_button(int down, int mode);
// Starts or stops the once-per-second trace of the guest's mouse position.
void mac_trace_mouse_set(debug_t *debugger, bool enabled);
// The callback of the "mouse.trace" event.
void mac_trace_mouse_tick(void *owner, uint64_t data);
