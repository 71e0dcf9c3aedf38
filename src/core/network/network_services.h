// The calls the machine layer's builders and checkpoint parts make on the
// networking subsystem beyond the stack's life cycle (appletalk.h): the
// EtherTalk side of the stack and the SONIC Ethernet controller.
//
// Stand-ins until they exist (network_services_pending.cpp): EtherTalk takes
// nothing in and no SONIC can be made yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/network/appletalk.h"

struct checkpoint_t;
struct sonic_t;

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
