// What the SWIM IOP asks of its block transfers.
#pragma once

#include <cstdint>

struct iop_t;

// Format, Write and Read on XmtMsg[2] (buffer m);
// false when the message is completed by the call itself.
bool swim_iop_transfer(iop_t *iop, uint8_t *m);
