// The host's configuration record: the pacing settings every machine follows.
// One per process; written by the host's core operations and the `pacing`
// object, read by the scheduler, all on the engine thread under the core lock.
#pragma once

#include "core/scheduler/pacing.h"

struct host_config_t {
    pacing_settings_t pacing;  // paced, auto, 0.25x .. 8.0x at start
};
static_assert(sizeof(host_config_t) == 16, "the host configuration record is 16 bytes");

host_config_t *host_config(void);

// The host's speed names: "turbo" selects turbo and keeps the speed;
// "accelerated" selects accelerated and pins the factor when above 1, else
// 2.0; any other name (or NULL) selects paced with automatic speed.
void host_set_speed_mode(const char *mode, float factor);
