// Stand-in for the SWIM IOP's firmware (floppy drives and ADB): until it is
// built, the SWIM IOP is the bare host interface with its bypass window.
#include "core/peripherals/chips/iop_internal.h"

const iop_kind_t iop_swim_kind = {
    .name = "SWIM IOP",
    .swim = 1,
    .expected_hash = 0,
    .start = nullptr,
    .host_interrupt = nullptr,
    .irq_ack = nullptr,
    .register_events = nullptr,
    .stop = nullptr,
    .restored = nullptr,
    .detach = nullptr,
};
