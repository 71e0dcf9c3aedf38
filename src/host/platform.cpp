#include "host/platform.h"

#include <cstring>

namespace {
constexpr int kNotSupported = -95;
}

int platform_quit(void)
{
    return kNotSupported;
}

void platform_mem_stats(platform_mem_stats_t *out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
}
