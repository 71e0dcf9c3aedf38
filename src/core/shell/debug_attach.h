// The debugger's life with a machine. Stand-in until the debugger exists:
// no machine has a debugger yet.
#pragma once

struct debug_t;

// Attaches the debug node and installs the watchpoint memory hook.
void debug_attach(debug_t *debugger);
void debug_free(debug_t *debugger);
// Moves the guest mouse through the Mac low-memory globals; negative on
// failure (always, while no debugger can read the guest).
int mac_inject_mouse(int x, int y, int mode);
