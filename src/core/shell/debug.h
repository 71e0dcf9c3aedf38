// The debugger as the run loop meets it. Stand-in until the debugger exists:
// no debugger holds a breakpoint, logpoint or watchpoint yet.
#pragma once

struct debug_t;

// True when the debugger has any breakpoint, logpoint or watchpoint; false for NULL.
bool debug_active(const debug_t *debugger);
// Remembers the main CPU's current PC.
void debug_note_pc(void);
// The per-instruction breakpoint check at the current PC; non-zero stops the run.
int debug_check_pc(void);
// The debugger captures log lines (never yet; false for NULL).
bool debug_log_capture_on(const debug_t *debugger);
// Stores one finished log line in the debugger's capture ring.
void debug_log_capture(debug_t *debugger, const char *line);
