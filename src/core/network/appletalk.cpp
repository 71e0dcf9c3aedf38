#include "core/network/appletalk.h"

struct atalk_network_t {
    int unused;
};

namespace {
atalk_network_t network;
bool network_made;
}  // namespace

atalk_network_t *atalk_network_create(void)
{
    network_made = true;
    return &network;
}

atalk_network_t *atalk_network_get(void)
{
    return network_made ? &network : nullptr;
}
void atalk_stack_activate(atalk_stack_t *, int, void *) {}
