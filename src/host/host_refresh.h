// Full-frame requests to the host's video path: after a checkpoint restore
// or a boot the next frame conversion converts the whole frame.
#pragma once

void host_force_refresh(void);       // after a checkpoint is restored at start-up
void host_force_refresh_boot(void);  // after a machine boots
// Clears the request and answers whether one was made.
bool host_take_force_refresh(void);
