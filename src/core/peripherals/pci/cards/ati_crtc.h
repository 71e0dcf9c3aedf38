// The raster timing both of the maker's CRTCs share: the frame's line count
// from the vertical total/display register, the line the beam is on by the
// machine's clock at 60 frames a second, and the line vertical blanking
// starts on.
#pragma once

#include <cstdint>

#include "core/config/machine_model.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

// Lines in a frame; a zero total counts as 525.
inline uint32_t ati_total_lines(uint32_t v_total_disp)
{
    uint32_t t = v_total_disp & 0x7FF;
    return t ? t + 1 : 525;
}

inline uint32_t ati_current_line(const config_t *machine, uint32_t v_total_disp)
{
    uint32_t clock = machine && machine->model ? machine->model->clock : 0;
    if (clock < 60 || !machine->scheduler)
        return 0;
    uint64_t frame = clock / 60;
    uint64_t now = scheduler_now(machine->scheduler);
    return (uint32_t)((now % frame) * ati_total_lines(v_total_disp) / frame);
}

// Blanking starts after the shown lines, or a sixteenth before the end when
// more lines are shown than the frame holds.
inline uint32_t ati_vblank_line(uint32_t v_total_disp)
{
    uint32_t t = ati_total_lines(v_total_disp);
    uint32_t shown = (v_total_disp >> 16 & 0x7FF) + 1;
    return shown < t ? shown : t - t / 16;
}
