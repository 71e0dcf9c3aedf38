#include "host/host_config.h"

host_config_t *host_config(void)
{
    static host_config_t config = {PACING_DEFAULTS};
    return &config;
}
