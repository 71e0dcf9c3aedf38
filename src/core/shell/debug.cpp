/*
 * Every query here answers false or 0 and the other hooks do nothing, so no instruction stops the
 * run.
 */
#include "core/shell/debug.h"

bool debug_active(const debug_t *debugger)
{
    (void)debugger;
    return false;
}

void debug_note_pc(void) {}

int debug_check_pc(void)
{
    return 0;
}

bool debug_log_capture_on(const debug_t *debugger)
{
    (void)debugger;
    return false;
}

void debug_log_capture(debug_t *, const char *) {}
