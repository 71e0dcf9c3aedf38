// The debugger as the run loop meets it.
//
// Stand-ins until the debugger exists (debug_pending.cpp): no machine has a
// debugger, so none is active and none captures log lines.
#pragma once

struct debug_t;

// True when the debugger has any breakpoint, logpoint or watchpoint; false for NULL.
bool debug_active(const debug_t *debugger);
// Remembers the main CPU's current PC.
void debug_note_pc(void);
// The per-instruction breakpoint check at the current PC; non-zero stops the run.
int debug_check_pc(void);
// True when the debugger captures log lines; false for NULL.
bool debug_log_capture_on(const debug_t *debugger);
// Stores one finished log line in the debugger's capture ring.
void debug_log_capture(debug_t *debugger, const char *line);
