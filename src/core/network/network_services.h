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

// The SONIC Ethernet controller with its power-on values, or restored from
// stream; NULL when none can be made.
sonic_t *sonic_init(checkpoint_t *stream);
void sonic_delete(sonic_t *sonic);
void sonic_set_irq_callback(sonic_t *sonic, void (*callback)(void *user, int level), void *user);
// The bus-master port of its descriptor and buffer DMA; width 1, 2 or 4.
struct sonic_memport_t {
    uint32_t (*read)(void *user, uint32_t address, int width);
    void (*write)(void *user, uint32_t address, uint32_t value, int width);
    void *user;
};
void sonic_set_memport(sonic_t *sonic, const sonic_memport_t *port);
uint16_t sonic_read(sonic_t *sonic, int reg);  // registers 0-63
void sonic_write(sonic_t *sonic, int reg, uint16_t value);
