/*
 * Holds a zeroed 256-byte array and ignores the scheduler, checkpoint, flag and model arguments;
 * reset leaves the contents alone.
 */
#include "core/peripherals/rtc.h"

#include <cstdlib>

struct rtc_t {
    uint8_t pram[256];
};

rtc_t *rtc_init(scheduler_t *, checkpoint_t *, int, const model_pram_t *)
{
    return static_cast<rtc_t *>(std::calloc(1, sizeof(rtc_t)));
}

void rtc_reset(rtc_t *) {}
void rtc_delete(rtc_t *rtc)
{
    std::free(rtc);
}

uint8_t rtc_pram_read(rtc_t *rtc, int address)
{
    // A null clock or an address outside 0-255 reads as 0.
    return rtc && address >= 0 && address < 256 ? rtc->pram[address] : 0;
}

void rtc_pram_write(rtc_t *rtc, int address, uint8_t value)
{
    if (rtc && address >= 0 && address < 256)
        rtc->pram[address] = value;
}
