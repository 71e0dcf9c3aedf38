// What the SWIM IOP's floppy side asks of its transfers and its ADB side.
#pragma once

#include <cstdint>

struct iop_t;

// Format, Write and Read on XmtMsg[2] (buffer m);
// false when the message is completed by the call itself.
bool swim_iop_transfer(iop_t *iop, uint8_t *m);
// The host consumed RcvMsg[3] (an ADB reply or auto-poll data).
void swim_iop_adb_drained(iop_t *iop);
// A new ADB record in XmtMsg[3].
void swim_iop_adb_request(iop_t *iop);
