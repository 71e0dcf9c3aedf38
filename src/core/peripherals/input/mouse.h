// The quadrature mouse of the compact Macs and the Lisa: host motion
// becomes pulse trains on the X and Y lines (SCC DCD inputs, with the
// direction on VIA1 port B bits 4 and 5), host button changes become level
// changes on port B bit 3 no closer together than the guest's sampling can
// see. Also the engine-wide `mouse` object and the mouse-button operation
// of the Macintosh boards.
//
// Engine thread only; every call accepts a NULL mouse.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct config_t;
struct mouse_t;
struct scc_t;
struct scheduler_t;
struct via_t;

// ---- The quadrature mouse (mouse_checkpoint_save: chip_services.h) -----------

mouse_t *mouse_init(scheduler_t *scheduler, scc_t *scc, via_t *via, checkpoint_t *stream);
void mouse_free(mouse_t *mouse);
// Host button state (0/1) and relative motion; 0.
int mouse_event(mouse_t *mouse, int button, int dx, int dy);
void mouse_motion(mouse_t *mouse, int dx, int dy);
// Steps still to send, a button state queued, or a button change less than
// one button spacing ago.
bool mouse_busy(mouse_t *mouse);

// ---- The `mouse` object ------------------------------------------------------------

// Start-up: makes the `mouse` node (label "Mouse", order 20) under the
// `adb` node once; later calls do nothing.
void mouse_object_create(void);
// NULL or "" or "default" 1, "global" 2, "hw" or "relative" 3, "aux" 4,
// anything else 0.
int mouse_mode_parse(const char *text);
// Board slot 13 of every Macintosh family: -1 for an invalid mode, else the
// button goes through the Toolbox button state; 0.
int mouse_button_op(config_t *machine, int down, const char *mode);
