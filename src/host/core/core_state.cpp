#include "host/core/core_ops.h"

std::mutex &core_mutex(void)
{
    // Built on first use and destroyed by the runtime at process exit.
    static std::mutex lock;
    return lock;
}

core_instance_t *&core_current_instance(void)
{
    static core_instance_t *current = nullptr;
    return current;
}
