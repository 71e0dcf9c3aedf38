// The AppleTalk network and the machines' stacks as the machine layer meets
// them. Stand-in until AppleTalk exists: the process-wide network is a bare
// record, and the stack (network_services_pending.cpp) only meets the SCC's
// LocalTalk port.
#pragma once

struct atalk_network_t;
struct atalk_stack_t;

// The process-wide network, created on the first call.
atalk_network_t *atalk_network_create(void);
// That network once created, else NULL.
atalk_network_t *atalk_network_get(void);
// Makes the stack the network's active one.
void atalk_stack_activate(atalk_stack_t *stack, int flags, void *user);
void atalk_stack_delete(atalk_stack_t *stack);
