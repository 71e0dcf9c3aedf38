// The Apple Desktop Bus as the machine layer meets it. Stand-in until the
// ADB exists: no board builds one yet; the input node's description is kept.
#pragma once

#include <cstdint>

struct adb_t;

void adb_reset(adb_t *adb);
void adb_free(adb_t *adb);
void adb_keyboard_event(adb_t *adb, int down, int key);
int adb_mouse_event(adb_t *adb, int button, int dx, int dy);
void adb_mouse_motion(adb_t *adb, int dx, int dy);
bool adb_keyboard_pending(adb_t *adb);
bool adb_mouse_pending(adb_t *adb);
// Sums the motion still queued.
void adb_mouse_pending_motion(adb_t *adb, int *dx, int *dy);
// Names and describes the machine's input node; NULL, NULL at shutdown.
void adb_node_describe(const char *name, const char *description);
// What the input node was last described as (NULL when cleared).
const char *adb_node_name(void);
const char *adb_node_description(void);
