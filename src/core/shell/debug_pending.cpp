// Stand-ins for the debugger calls of debug.h and debug_attach.h until the
// debugger exists: no machine has a debugger, so nothing is ever active,
// checked or captured, attaching does nothing, and moving the guest mouse
// fails because nothing can read the guest's low-memory globals yet (the
// board's shared mouse-move operation therefore refuses every move). The
// debugger replaces this file.
#include "core/shell/debug.h"
#include "core/shell/debug_attach.h"

bool debug_active(const debug_t *)
{
    return false;
}

void debug_note_pc(void) {}

int debug_check_pc(void)
{
    return 0;
}

bool debug_log_capture_on(const debug_t *)
{
    return false;
}

void debug_log_capture(debug_t *, const char *) {}

void debug_attach(debug_t *) {}
void debug_free(debug_t *) {}

int mac_inject_mouse(int, int, int)
{
    return -1;
}

int mac_inject_mouse_button(int, int)
{
    return -1;
}

void mac_trace_mouse_set(debug_t *, bool) {}
void mac_trace_mouse_tick(void *, uint64_t) {}
