// The keyboard of the compact Macintosh models without ADB, on VIA1's shift
// register: it answers the Macintosh's one-byte commands (Inquiry, Instant,
// Model, Test) and turns host key events (ADB virtual key codes) into its
// own transition codes with the keypad prefixes. Also the machine's
// `keyboard` object, which names keys and types text on every machine, and
// the host's held-key set.
//
// Engine thread only; every call accepts a NULL keyboard.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_t;
struct keyboard_t;
struct scheduler_t;
struct via_t;
typedef struct obj_node_t obj_node_t;

// ---- The compact keyboard (keyboard_checkpoint_save: chip_services.h) -------

keyboard_t *keyboard_init(scheduler_t *scheduler, via_t *via, checkpoint_t *stream);
void keyboard_free(keyboard_t *keyboard);
// VIA1's shift-out callback: board is the machine record (config_t).
void keyboard_input(void *board, uint8_t command);
// A command the Macintosh shifted out to this keyboard.
void keyboard_command(keyboard_t *keyboard, uint8_t command);
// A host key event: down 1 / up 0, ADB virtual key code.
void keyboard_update(keyboard_t *keyboard, int down, int key);
// True while bytes wait in the keyboard's ring.
bool keyboard_pending(keyboard_t *keyboard);

// ---- The `keyboard` object --------------------------------------------------------

// The machine's "keyboard" object under the `adb` node; NULL without a
// scheduler.
obj_node_t *keyboard_object_create(config_t *machine, scheduler_t *scheduler);
void keyboard_object_free(obj_node_t *node);
// An ADB virtual key code for a key name (alias, code name, "0x.." or a
// US-layout character; case-insensitive), or -1.
int keyboard_key_code(const char *name);

// ---- Held keys of the plug-in interface --------------------------------------------

// Entry k: 0 when key k is not held, else 1 + the code actually pressed.
struct held_keys_t {
    uint8_t code[128];
};
// The key operation: 0 on success, negative when the keyboard has no such key.
typedef int (*key_op_fn)(int key, int down);
bool held_keys_press(held_keys_t *set, int key, key_op_fn op);
bool held_keys_release(held_keys_t *set, int key, key_op_fn op);
// Releases every held key but Caps Lock.
void held_keys_release_all(held_keys_t *set, key_op_fn op);
