// Switching the AppleTalk stack of the current machine on and off from the
// host side.
#pragma once

#include <cstddef>

bool atalk_enabled(void);
// Attaches (enabled) or detaches the stack to the machine's link; a note
// for the user goes into message.
void atalk_set_enabled(bool enabled, char *message, size_t size);
