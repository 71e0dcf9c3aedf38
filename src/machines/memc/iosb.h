// The IOSB, the I/O controller of the MEMC boards (the MEMCjr boards' PrimeTime
// answers the same way): a small register file, and the SCSI controller's
// DMA request fed into bit 0 of VIA2's interrupt flags through a second
// window over that register.
#pragma once

#include <cstdint>

#include "core/memory/memory.h"

struct checkpoint_t;
struct via_t;

typedef bool (*iosb_drq_fn)(void *user);

struct iosb_t {
    uint8_t regs[16];  // register n: byte 2n even, 2n + 1 odd
    iosb_drq_fn drq;
    void *drq_user;
};

// Byte 0 is 1 on the slower boards, 0 when fast; byte 6 is $20.
void iosb_init(iosb_t *iosb, bool fast);
void iosb_set_drq_source(iosb_t *iosb, iosb_drq_fn drq, void *user);
uint8_t iosb_read(const iosb_t *iosb, uint32_t offset);
void iosb_write(iosb_t *iosb, uint32_t offset, uint8_t value);
// VIA2's interrupt flags with bit 0 the DMA request.
uint8_t iosb_filter_ifr(const iosb_t *iosb, uint8_t flags);
// The block "iosb.regs".
void iosb_save(const iosb_t *iosb, checkpoint_t *stream);
void iosb_restore(iosb_t *iosb, checkpoint_t *stream);

// The window handlers: the register window (data: the IOSB) and VIA2's
// interrupt flag register (data: the window record).
struct iosb_ifr_window_t {
    iosb_t *iosb;
    via_t *via2;
};
const memory_ops_t *iosb_ops(void);
const memory_ops_t *iosb_ifr_ops(void);
