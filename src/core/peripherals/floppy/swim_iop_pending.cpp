// Stand-in for the SWIM IOP's block transfers (Format, Write, Read), which
// need the board's guest RAM: they answer an I/O error.
#include "core/peripherals/floppy/swim_iop_internal.h"

bool swim_iop_transfer(iop_t *, uint8_t *m)
{
    m[2] = 0xFF;  // -36, I/O error
    m[3] = 0xDC;
    return true;
}
