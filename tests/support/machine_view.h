// What the boot tests look at of the running machine: frames run through the
// frame driver, the screen as the host converts it, and a copy of RAM.
#pragma once

#include <cstdint>
#include <vector>

#include "core/memory/memory.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace tqtest {

inline void run_frames(int frames)
{
    config_t *m = system_config();
    for (int i = 0; i < frames; i++)
        scheduler_run_frame(m->scheduler, m, nullptr);
}

// Red, green, blue and 255 for each pixel, row by row; empty without a picture.
inline std::vector<uint8_t> screen_rgba()
{
    const display_t *d = system_display();
    if (!d || !display_shows(d))
        return {};
    std::vector<uint8_t> out((size_t)d->width * d->height * 4);
    for (uint32_t y = 0; y < d->height; y++)
        display_row_rgba(d, y, out.data() + (size_t)y * d->width * 4);
    return out;
}

inline std::vector<uint8_t> ram_copy()
{
    config_t *m = system_config();
    const uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    return std::vector<uint8_t>(ram, ram + m->ram_size);
}

}  // namespace tqtest
