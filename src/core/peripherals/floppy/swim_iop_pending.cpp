// Stand-ins for the SWIM IOP's block transfers (Format, Write, Read) (they need the board's guest
// RAM) and its ADB side (it needs the ADB attached to the IOP): transfers
// answer an I/O error, ADB records are acknowledged with no work.
#include "core/object/log.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/floppy/swim_iop_internal.h"

bool swim_iop_transfer(iop_t *, uint8_t *m)
{
    m[2] = 0xFF;  // -36, I/O error
    m[3] = 0xDC;
    return true;
}

void swim_iop_adb_drained(iop_t *) {}

void swim_iop_adb_request(iop_t *iop)
{
    iop_complete_xmt(iop, 3);
}
