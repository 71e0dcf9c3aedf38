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

// The SWIM IOP's gap between two ADB auto-polls; a poll is set to start no
// later than this after the moment it was asked for.
constexpr double IOP_SWIM_POLL_GAP_NS = 11e6;

// Supplied by the kinds.
extern const iop_kind_t iop_scc_kind;
extern const iop_kind_t iop_swim_kind;

// Host-to-IOP message n's 32-byte buffer.
inline uint8_t *iop_xmt_buffer(iop_t *iop, int n)
{
    return iop->s.ram + IOP_XMT_BASE + IOP_MSG_SIZE * n;
}

// Message fields are big-endian.
inline void iop_put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline uint16_t iop_get16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}
