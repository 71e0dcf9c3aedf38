// The quadrature mouse of the compact Macs and the Lisa as the machine layer
// meets it, and the engine-wide `mouse` object. Stand-in until the mouse
// exists, but for the mode names; the object has no members yet.
#pragma once

struct mouse_t;

// Start-up: makes the `mouse` node (label "Mouse", order 20) once; later
// calls do nothing.
void mouse_object_create(void);

int mouse_event(mouse_t *mouse, int button, int dx, int dy);
void mouse_motion(mouse_t *mouse, int dx, int dy);
bool mouse_busy(mouse_t *mouse);
// NULL or "" 1 (default), "global" 2, "hw" or "relative" 3, "aux" 4,
// anything else 0.
int mouse_mode_parse(const char *text);
