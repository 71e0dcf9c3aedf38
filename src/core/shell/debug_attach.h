// The debugger's life with a machine, and the guest mouse moves it makes
// through the Mac OS low-memory globals.
//
// Stand-ins until the debugger exists (debug_pending.cpp): attaching does
// nothing, and every mouse move fails.
#pragma once

struct debug_t;

// Attaches the debug node and installs the watchpoint memory hook.
void debug_attach(debug_t *debugger);
void debug_free(debug_t *debugger);
// Moves the guest mouse through the Mac low-memory globals (mode: a
// mouse_mode_parse value); negative on failure.
int mac_inject_mouse(int x, int y, int mode);
