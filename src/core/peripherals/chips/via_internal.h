// The VIA record, shared by the chip (via.cpp) and its object node
// (via_object.cpp). Nothing else includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/chips/via.h"
#include "core/scheduler/scheduler.h"

struct obj_node_t;

// One timer as saved: a running timer's count is derived from the cycle it
// was loaded at; a stopped one holds its count.
struct via_timer_state_t {
    uint64_t start_cycle;  // scheduler cycle of the last load
    uint16_t start_value;  // the count loaded then
    uint16_t latch;
    uint16_t stopped;  // the count while not running
    uint8_t running;
    uint8_t reserved;
};

// One port with its two handshake lines.
struct via_port_state_t {
    uint8_t out;    // ORA / ORB
    uint8_t pins;   // levels the attached hardware presents
    uint8_t ddr;    // 1 = output
    uint8_t latch;  // pins captured on the last active C1 edge
    uint8_t c1;     // handshake line levels
    uint8_t c2;
};

// The checkpoint block "via_t": 56 bytes, little-endian.
struct via_regs_t {
    uint8_t sr;
    uint8_t acr;
    uint8_t pcr;
    uint8_t ifr;  // bit 7 follows the IRQ output
    uint8_t ier;  // bits 0-6
    uint8_t shift_pending;
    uint8_t shift_out_byte;
    uint8_t reserved0;
    via_timer_state_t timer[2];
    via_port_state_t port[2];
    uint8_t reserved1[4];
};
static_assert(sizeof(via_timer_state_t) == 16);
static_assert(sizeof(via_regs_t) == 56, "the VIA checkpoint block is 56 bytes");
static_assert(offsetof(via_regs_t, timer) == 8 && offsetof(via_regs_t, port) == 40);

struct via_t {
    via_regs_t regs;  // first: the saved block
    scheduler_t *scheduler;
    via_port_out_fn port_out;
    via_shift_out_fn shift_out;
    via_irq_fn irq;
    void *user;
    via_port_sample_fn sample;
    via_port_hook_fn hook;
    void *hook_user;
    uint8_t ratio;  // CPU cycles per tick as created
    uint32_t num;   // VIA ticks ...
    uint32_t den;   // ... per this many CPU cycles
    char name[SCHEDULER_NAME_SIZE];
    obj_node_t *node;
    obj_node_t *port_nodes[2];
};
