// The calls the machine layer's builders and checkpoint parts make on the
// networking subsystem beyond what appletalk.h offers yet.
//
// Stand-ins until they exist (network_services_pending.cpp): no stack or
// controller can be made yet.
#pragma once

#include <cstddef>
#include <cstdint>

struct atalk_network_t;
struct atalk_stack_t;
struct checkpoint_t;
struct scc_t;
struct scheduler_t;
struct sonic_t;

// A machine's AppleTalk stack on the network, its scheduler and its SCC,
// restored from stream when given.
atalk_stack_t *atalk_stack_init(atalk_network_t *network, scheduler_t *scheduler, scc_t *scc,
                                checkpoint_t *stream);
void atalk_stack_checkpoint(atalk_stack_t *stack, checkpoint_t *stream);
void sonic_checkpoint(sonic_t *sonic, checkpoint_t *stream);

// Where the stack sends EtherTalk frames (NULL detaches), and an EtherTalk
// frame from an Ethernet controller into the host node.
typedef void (*atalk_elap_tx_fn)(void *user, const uint8_t *frame, size_t length);
void atalk_set_elap_tx(atalk_stack_t *stack, atalk_elap_tx_fn fn, void *user);
void elap_receive(atalk_stack_t *stack, const uint8_t *frame, size_t length);
