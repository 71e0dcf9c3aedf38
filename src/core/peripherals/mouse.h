// The quadrature mouse of the compact Macs and the Lisa as the machine layer
// meets it. Stand-in until the mouse exists, but for the mode names.
#pragma once

struct mouse_t;

int mouse_event(mouse_t *mouse, int button, int dx, int dy);
void mouse_motion(mouse_t *mouse, int dx, int dy);
bool mouse_busy(mouse_t *mouse);
// NULL or "" 1 (default), "global" 2, "hw" or "relative" 3, "aux" 4,
// anything else 0.
int mouse_mode_parse(const char *text);
