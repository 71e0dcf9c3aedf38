/*
 * Answers NULL for the scheduler peek, CPU debug operations and debugger.
 */
#include "core/system_current.h"

scheduler_t *system_scheduler_peek(void) { return nullptr; }

const cpu_debug_ops_t *system_cpu_debug(void) { return nullptr; }

debug_t *system_debugger(void) { return nullptr; }
