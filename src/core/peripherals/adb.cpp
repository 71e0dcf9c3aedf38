/*
 * Answers the ADB calls with fixed results and ignores events, whereas the input node's name and
 * description are kept for their two getters.
 */
#include "core/peripherals/adb.h"

namespace {
const char *node_name;
const char *node_description;
}  // namespace

void adb_reset(adb_t *) {}
void adb_free(adb_t *) {}
void adb_keyboard_event(adb_t *, int, int) {}
int adb_mouse_event(adb_t *, int, int, int)
{
    return 0;
}
void adb_mouse_motion(adb_t *, int, int) {}
bool adb_keyboard_pending(adb_t *)
{
    return false;
}
bool adb_mouse_pending(adb_t *)
{
    return false;
}

void adb_mouse_pending_motion(adb_t *, int *dx, int *dy)
{
    if (dx)
        *dx = 0;
    if (dy)
        *dy = 0;
}

// Keeps the pointers, not copies, so the strings must outlive their use here.
void adb_node_describe(const char *name, const char *description)
{
    node_name = name;
    node_description = description;
}

const char *adb_node_name(void)
{
    return node_name;
}
const char *adb_node_description(void)
{
    return node_description;
}
