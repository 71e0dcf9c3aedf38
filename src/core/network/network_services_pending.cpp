// Stand-ins for the calls of network_services.h. Whoever builds the stack
// or the controller removes its lines here.
#include "core/network/network_services.h"

atalk_stack_t *atalk_stack_init(atalk_network_t *, scheduler_t *, scc_t *, checkpoint_t *)
{
    return nullptr;
}
void atalk_stack_checkpoint(atalk_stack_t *, checkpoint_t *) {}
void sonic_checkpoint(sonic_t *, checkpoint_t *) {}
