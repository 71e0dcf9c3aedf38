// Switching the AppleTalk stack of the current machine on and off from the
// host side: attached to or detached from its link.
#pragma once

#include <cstddef>

// The active stack's switch; false when no stack is active.
bool atalk_enabled(void);
// 0, or -1 with the reason in message (no machine is connected).
int atalk_set_enabled(bool enabled, char *message, size_t size);
