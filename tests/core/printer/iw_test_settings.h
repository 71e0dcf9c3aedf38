// The settings a fresh printer has (letter paper, 288 dpi), for tests that
// drive the interpreter without a device.
#pragma once

#include <cstring>

#include "core/printer/iw_engine.h"

inline iw_settings_t iw_test_settings(int model)
{
    iw_settings_t s = {};
    s.model = (uint32_t)model;
    s.dip1 = 0x20;
    s.dip2 = 0x03;
    s.color_ribbon = model == 1;
    s.sheet_width = 8.5;
    s.sheet_height = 11.0;
    s.left_offset = 0.25;
    s.printable_width = 8.0;
    s.tof_offset = 80;
    s.resolution = 288;
    s.idle_timeout_ms = 5000;
    static constexpr uint8_t kInks[12] = {0xF2, 0xD2, 0x1C, 0xC8, 0x28, 0x7A,
                                          0x1E, 0x78, 0xC8, 0x14, 0x14, 0x14};
    std::memcpy(s.inks, kInks, sizeof kInks);
    return s;
}
