// The RTC record, shared by the clock (rtc.cpp) and its object nodes
// (rtc_object.cpp). Nothing else includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/peripherals/chips/rtc.h"

struct obj_node_t;

// The checkpoint block "rtc_t": 280 bytes, little-endian.
struct rtc_regs_t {
    uint32_t seconds;         // Mac epoch
    int32_t bits_to_send;     // of the answer byte in shift
    int32_t bits_to_receive;  // 8 when idle
    uint8_t last_clock;
    uint8_t pending;  // command byte awaiting its data or address, 0 for none
    uint16_t shift;
    uint8_t write_protect;
    uint8_t pram[RTC_PRAM_SIZE];  // by XPRAM address
    uint8_t reserved[7];
};
static_assert(sizeof(rtc_regs_t) == 280, "the RTC checkpoint block is 280 bytes");
static_assert(offsetof(rtc_regs_t, pram) == 17);

struct rtc_t {
    rtc_regs_t regs;  // first: the saved block
    via_t *via;
    scheduler_t *scheduler;
    const rtc_pram_defaults_t *defaults;
    obj_node_t *node;
    obj_node_t *pram_node;
};

void rtc_node_create(rtc_t *rtc);
void rtc_node_free(rtc_t *rtc);
