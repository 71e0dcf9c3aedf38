/*
 * Keeps the process's one configuration record in a function-local static and applies the host's
 * speed names to it.
 */
#include "host/host_config.h"

#include <cstring>

host_config_t *host_config(void)
{
    static host_config_t config = {PACING_DEFAULTS};
    return &config;
}

void host_set_speed_mode(const char *mode, float factor)
{
    pacing_settings_t &p = host_config()->pacing;
    if (mode && std::strcmp(mode, "turbo") == 0) {
        p.mode = PACING_TURBO;
    } else if (mode && std::strcmp(mode, "accelerated") == 0) {
        p.mode = PACING_ACCELERATED;
        // A factor of 1.5 is pinned as given; exactly 1.0 fails the test and gives 2.0.
        pacing_set_speed(&p, factor > 1.0f ? (double)factor : 2.0);
    } else {
        p.mode = PACING_PACED;
        p.pinned = 0;
    }
}
