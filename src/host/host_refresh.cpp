/*
 * One atomic flag: both request calls set it and taking it clears it, so repeats merge.
 */
#include "host/host_refresh.h"

#include <atomic>
#include <cstdint>

namespace {
std::atomic<uint8_t> force_refresh{0};
}

void host_force_refresh(void)
{
    (void)force_refresh.exchange(1);
}

void host_force_refresh_boot(void)
{
    (void)force_refresh.exchange(1);
}

bool host_take_force_refresh(void)
{
    return force_refresh.exchange(0) != 0;
}
