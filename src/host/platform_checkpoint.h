// The platform's automatic background checkpoints (a periodic save and a
// save when the host hides the page). This platform has none.
#pragma once

bool platform_checkpoint_auto(void);  // false
// 0, or -95: not supported on this platform (always, here).
int platform_checkpoint_auto_set(bool on);
