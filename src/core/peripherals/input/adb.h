// The Apple Desktop Bus: one keyboard and one mouse as bus devices, the
// queues that carry host input to them, command decoding (Talk, Listen,
// Flush, SendReset) and the two ways a guest reaches them: the bus
// transceiver on VIA1 (port B bits 4-5 and the shift register) and the
// host-side transaction calls a microcontroller (Egret, Cuda, I/O
// processor) makes.
//
// Engine thread only; every call accepts a NULL bus.
#pragma once

#include <cstdint>

struct adb_t;
struct checkpoint_t;
struct scheduler_t;
struct via_t;
typedef struct obj_node_t obj_node_t;

typedef void (*adb_host_hook_fn)(void *user);

// ---- Life cycle (adb_init and adb_checkpoint_save: chip_services.h) ----------

// The hard reset: the bus idle, every device at its defaults; held keys
// are reported again.
void adb_reset(adb_t *adb);
void adb_free(adb_t *adb);
// The transceiver's input: VIA1 port B output (ORB & DDRB).
void adb_port_b_output(adb_t *adb, uint8_t port_b);

// ---- Host input ---------------------------------------------------------------

// An ADB virtual key code 0..127 pressed (down 1) or released (0).
void adb_keyboard_event(adb_t *adb, int down, int key);
// Button 0/1 and relative motion; 0.
int adb_mouse_event(adb_t *adb, int button, int dx, int dy);
void adb_mouse_motion(adb_t *adb, int dx, int dy);
bool adb_keyboard_pending(adb_t *adb);
bool adb_mouse_pending(adb_t *adb);
// Sums the motion still queued.
void adb_mouse_pending_motion(adb_t *adb, int *dx, int *dy);

// ---- Host-side transactions (microcontroller machines) -------------------------

// One bus command; Listen data from data_in, a Talk's reply to out (8
// bytes). False for a Talk nobody answers and for invalid arguments.
bool adb_transaction(adb_t *adb, uint8_t command, const uint8_t *data_in, int length, uint8_t *out,
                     int *out_length);
// Talk R0 to the next device with data (mask 0: every address); false when
// nobody answers.
bool adb_autopoll(adb_t *adb, uint16_t mask, uint8_t *command, uint8_t *out, int *out_length);
// Bus time in ns of the auto-poll adb_autopoll would make; 0 for none.
uint64_t adb_autopoll_time(adb_t *adb, uint16_t mask);
uint16_t adb_device_mask(adb_t *adb);
// Called after every key byte or mouse event is queued; NULL unhooks.
void adb_set_host_hook(adb_t *adb, adb_host_hook_fn hook, void *user);

// ---- Object tree ---------------------------------------------------------------

// The node "adb" under the machine node, made on first use; the keyboard
// and mouse objects attach under it.
obj_node_t *adb_node(void);
// Labels and describes the input node (NULL: the defaults); NULL, NULL at
// shutdown.
void adb_node_describe(const char *name, const char *description);
// What the input node was last described as (NULL when cleared).
const char *adb_node_name(void);
const char *adb_node_description(void);
