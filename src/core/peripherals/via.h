// The 6522 VIA as the machine layer meets it. Stand-in until the VIA exists:
// no board builds one yet, so nothing here is reached with a device.
#pragma once

struct via_t;

void via_reset(via_t *via);
void via_delete(via_t *via);
