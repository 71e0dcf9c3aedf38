// The host's configuration record: the pacing settings every machine follows.
// One per process; written by the host's core operations and the `pacing`
// object, read by the scheduler, all on the engine thread under the core lock.
#pragma once

#include "core/scheduler/pacing.h"

struct host_config_t {
    pacing_settings_t pacing;  // paced, auto, 0.25x .. 8.0x at start
};

host_config_t *host_config(void);
