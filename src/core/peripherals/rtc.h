// The real-time clock and its parameter memory as the machine layer meets
// them. Stand-in until the RTC exists: a bare 256-byte parameter memory.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct model_pram_t;
struct rtc_t;
struct scheduler_t;

// A new clock with cleared parameter memory; NULL when memory runs out.
rtc_t *rtc_init(scheduler_t *scheduler, checkpoint_t *stream, int flag, const model_pram_t *pram);
void rtc_reset(rtc_t *rtc);
void rtc_delete(rtc_t *rtc);
uint8_t rtc_pram_read(rtc_t *rtc, int address);
void rtc_pram_write(rtc_t *rtc, int address, uint8_t value);
