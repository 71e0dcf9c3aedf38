// The compact Macs' keyboard and the machine's "keyboard" object as the
// machine layer meets them. Stand-in until the keyboard exists.
#pragma once

struct config_t;
struct keyboard_t;
struct scheduler_t;
typedef struct obj_node_t obj_node_t;

bool keyboard_pending(keyboard_t *keyboard);
// Queues the keyboard's code sequence for a host key.
void add_key_sequence(keyboard_t *keyboard, int down, int key);
// The machine's "keyboard" object; NULL while there is none to make.
obj_node_t *keyboard_object_create(config_t *machine, scheduler_t *scheduler);
void keyboard_object_free(obj_node_t *node);
