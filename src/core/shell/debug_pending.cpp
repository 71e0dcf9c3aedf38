// Stand-ins for the guest mouse calls of debug_attach.h until the Mac OS
// introspection exists: moving the guest mouse fails because nothing can
// read the guest's low-memory globals yet (the board's shared mouse-move
// operation therefore refuses every move).
#include "core/shell/debug_attach.h"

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
