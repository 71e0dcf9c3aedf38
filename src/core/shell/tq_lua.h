// The engine's one Lua 5.4 state: created on first use, restricted (no
// process control, no file writes, no native modules, no binary chunks), with
// script-relative dofile and require, a count hook for interruption, and the
// entry points through which the shell, the debugger and the host run Lua.
// Every entry point leaves the Lua stack at the height it found and may be
// re-entered from a running script.
#pragma once

#include "core/bgjob.h"
#include "core/object/value.h"
#include "core/shell/script_eval.h"

struct lua_State;

// The state, or NULL when it cannot be made (creation is tried again at the
// next use).
lua_State *tq_lua_state(void);

// 0 finished, 1 ended by quit(), -1 failure (reported, except a directory
// stack already full).
int tq_lua_run_file(const char *path);
// Runs a chunk named "=stdin". With print, an expression's results are
// written tab-separated to console output. 0, 1 (quit) or -1.
int tq_lua_run_source(const char *text, bool print);
// One terminal line through the command-line grammar: 0 (also after quit) or -1.
int tq_lua_shell_line(const char *line);
// The grammar classifies line as a command word line.
bool tq_lua_is_command(const char *line);
// The text is an unfinished statement that needs another line.
bool tq_lua_needs_continuation(const char *text);

// Conditions and templates: script_eval.h.
// The "name=value" texts of the global table `vars`.
value_t tq_lua_vars(void);

// Ends the running script at its next count hook with "script interrupted".
// Only sets the job module's lock-free flag (bgjob_interrupt): safe from a
// signal handler and any thread.
void tq_lua_interrupt(void);
// Whether an interrupt waits to end the running script.
bool tq_lua_interrupt_pending(void);
// Clears the interrupt; true when one was waiting.
bool tq_lua_interrupt_take(void);
// Whether Lua code is running on the state (a script, a line, a condition).
bool tq_lua_running(lua_State *L);

// Receives every script error report: (file, line, first line of the message,
// whole message ending in "\n"). NULL sends reports to standard error.
typedef void (*tq_lua_error_sink_fn)(const char *file, int line, const char *message,
                                     const char *text);
void tq_lua_set_error_sink(tq_lua_error_sink_fn sink);
// Reports the error object on top of the stack and pops it.
void tq_lua_report_error(lua_State *L);
