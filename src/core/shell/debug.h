// The debugger as the run loop, the memory map and the board builders meet
// it: each machine's debugger state with its breakpoints, logpoints and
// watchpoints. Without any of them the run loop never calls in, and memory
// points cost nothing on pages no point registered.
#pragma once

#include <cstdint>

struct debug_t;

// A new debugger state with its object nodes; NULL when memory runs out.
debug_t *debug_create(void);
// True when the debugger has any breakpoint, logpoint or watchpoint; false for NULL.
bool debug_active(const debug_t *debugger);
// Remembers the main CPU's current PC.
void debug_note_pc(void);
// The per-instruction breakpoint check at the current PC; non-zero stops the run.
int debug_check_pc(void);
// The memory map's hook after an access to a watched page (size 1, 2 or 4).
void debug_watch_hit(uint32_t address, int size, uint32_t value, bool is_write);
// The debugger keeps no copy of log lines: always false.
bool debug_log_capture_on(const debug_t *debugger);
// Keeps nothing.
void debug_log_capture(debug_t *debugger, const char *line);
