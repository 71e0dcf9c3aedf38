// Full-frame requests to the host's video path.
//
// Stand-in until the host video path exists (host_pending.cpp): every frame
// is sent whole, so the request does nothing.
#pragma once

// The next video fetch after a boot sends a full frame.
void host_force_refresh_boot(void);
