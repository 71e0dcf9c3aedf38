// The current machine as the runtime's services reach it. Stand-in until the
// machine record and its life cycle exist: no machine can be current yet, so
// every accessor answers NULL.
#pragma once

struct config_t;
struct scheduler_t;
struct debug_t;
struct cpu_debug_ops_t;

// The current machine's scheduler, without ending the construction mute.
scheduler_t *system_scheduler_peek(void);
// The current machine's CPU debug interface; NULL when it has no CPU.
const cpu_debug_ops_t *system_cpu_debug(void);
// The current machine's debugger state.
debug_t *system_debugger(void);
