/*
 * Stub keyboard that reports nothing pending, drops key sequences and makes no object.
 */
#include "core/peripherals/keyboard.h"

bool keyboard_pending(keyboard_t *)
{
    return false;
}
void add_key_sequence(keyboard_t *, int, int) {}
obj_node_t *keyboard_object_create(config_t *, scheduler_t *)
{
    return nullptr;
}
void keyboard_object_free(obj_node_t *) {}
