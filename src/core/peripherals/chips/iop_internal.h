// What the IOP core and its kinds share.
#pragma once

#include <cstdint>

#include "core/peripherals/chips/iop.h"

struct iop_kind_t {
    const char *name;
    uint32_t swim;           // selects the SWIM bypass decoding
    uint32_t expected_hash;  // FNV-1a of the final firmware image; 0: none configured
    void (*start)(iop_t *iop);
    void (*host_interrupt)(iop_t *iop);
    void (*irq_ack)(iop_t *iop, uint8_t bits);
    void (*register_events)(iop_t *iop);
    void (*stop)(iop_t *iop);
    void (*restored)(iop_t *iop);
    void (*detach)(iop_t *iop);
};

// Supplied by the kinds.
extern const iop_kind_t iop_scc_kind;
extern const iop_kind_t iop_swim_kind;
