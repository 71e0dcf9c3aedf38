// Platform services the engine asks of its host, as this platform answers
// them.
#pragma once

#include <cstdint>

// Host memory statistics as the status line reads them.
struct platform_mem_stats_t {
    uint64_t counters[4];
};

// Asks the platform to leave the program: -95, this platform does not let
// the engine end it.
int platform_quit(void);
// Fills the counters with zeros: this platform reports none.
void platform_mem_stats(platform_mem_stats_t *out);
