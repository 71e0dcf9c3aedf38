// Stand-ins for the EtherTalk side of the stack and for the SONIC. Whoever
// builds them removes their lines here.
//
// EtherTalk keeps the output an Ethernet controller installs, takes in
// nothing the controller sends and transmits nothing: a datagram routed to
// EtherTalk is refused, which cannot happen before a datagram has come in on
// it.
#include <cstdint>

#include "core/network/atalk_stack.h"
#include "core/network/network_services.h"

void sonic_checkpoint(sonic_t *, checkpoint_t *) {}

void atalk_set_elap_tx(atalk_stack_t *stack, atalk_elap_tx_fn fn, void *user)
{
    if (!stack)
        return;
    stack->elap_tx = fn;
    stack->elap_user = user;
}

void elap_receive(atalk_stack_t *, const uint8_t *, size_t) {}

int elap_transmit(atalk_stack_t *, const uint8_t *, const uint8_t *, const uint8_t *, size_t)
{
    return -1;
}

// No SONIC exists yet: the boards run without one, their window reading 0.
sonic_t *sonic_init(checkpoint_t *)
{
    return nullptr;
}
void sonic_delete(sonic_t *) {}
void sonic_set_irq_callback(sonic_t *, void (*)(void *, int), void *) {}
void sonic_set_memport(sonic_t *, const sonic_memport_t *) {}
uint16_t sonic_read(sonic_t *, int)
{
    return 0;
}
void sonic_write(sonic_t *, int, uint16_t) {}
