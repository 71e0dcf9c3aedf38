/*
 * Attaching and freeing do nothing, and every mouse move returns -1.
 */
#include "core/shell/debug_attach.h"

void debug_attach(debug_t *) {}
void debug_free(debug_t *) {}
int mac_inject_mouse(int, int, int)
{
    return -1;
}
