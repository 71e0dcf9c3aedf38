// Stands in for the AppleTalk stack's host switch until the networking
// services exist: it remembers the choice and tells the caller; no link is
// attached or detached yet.
#include <atomic>
#include <cstdio>

#include "core/network/atalk_control.h"

namespace {
std::atomic<bool> enabled_flag{false};
}

bool atalk_enabled(void)
{
    return enabled_flag.load();
}

void atalk_set_enabled(bool enabled, char *message, size_t size)
{
    enabled_flag.store(enabled);
    if (message && size)
        std::snprintf(message, size, "AppleTalk %s", enabled ? "enabled" : "disabled");
}
