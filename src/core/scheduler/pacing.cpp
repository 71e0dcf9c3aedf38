// Pacing settings, the effective cycles per instruction and the published speed.

#include "core/scheduler/pacing.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/event.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_internal.h"

// Even steps of 32 up to 256, then alternately a half and a third more. The order must stay
// ascending.
const uint32_t pacing_governor_table[PACING_GOVERNOR_LEVELS] = {64,  96,  128, 160,  192,  224, 256,
                                                                384, 512, 768, 1024, 1536, 2048};

// The table swaps 1 and 2 and keeps 0, so applying it twice gives the first value back.
uint32_t pacing_mode_convert(uint32_t mode)
{
    static const uint32_t order[3] = {PACING_PACED, PACING_ACCELERATED, PACING_TURBO};
    return mode < 3 ? order[mode] : mode;
}

void pacing_set_speed(pacing_settings_t *settings, double x)
{
    if (!settings || std::isnan(x))
        return;
    if (x == 0.0) {
        settings->pinned = 0;
        return;
    }
    // Zero was handled above, as the clamp would turn it into 1.0. A speed of 1.3 gives 332.8,
    // stored as 333; 0.5 and negative values are stored as 256.
    x = x < 1.0 ? 1.0 : x > 8.0 ? 8.0 : x;
    settings->pinned = (uint32_t)(x * 256.0 + 0.5);
}

namespace {

// The CPU multiplier of the paced and accelerated modes.
uint32_t paced_speed(const scheduler_t *s)
{
    const pacing_settings_t &p = s->pacing;
    uint32_t base;
    // A pinned speed counts only in accelerated mode; pinned in paced mode means 1.0x. The floor
    // applies to the governor alone, the ceiling to both.
    if (p.pinned)
        base = p.mode == PACING_ACCELERATED && p.pinned > PACING_SPEED_ONE ? p.pinned
                                                                           : PACING_SPEED_ONE;
    else {
        uint32_t level =
            s->governor_level < PACING_GOVERNOR_LEVELS ? s->governor_level : PACING_GOVERNOR_START;
        base = pacing_governor_table[level];
        if (base < p.min)
            base = p.min;
    }
    uint32_t capped = base < p.max ? base : p.max;
    if (p.mode == PACING_ACCELERATED)
        return capped;
    // Paced mode may slow the CPU but not speed it up: a level of 512 still yields 256.
    return capped < PACING_SPEED_ONE ? capped : PACING_SPEED_ONE;
}

// The measured emulated-to-host ratio, rounded to tenths below 10x.
uint32_t turbo_speed(const scheduler_t *s)
{
    double x = s->turbo[3];
    // Written this way round so that NaN, the value after a reset, also reports 1.0x.
    if (!(x > 0.0))
        return PACING_SPEED_ONE;
    // The coarse rounding keeps small fluctuations from counting as a new speed: 3.14159 becomes
    // 3.1, then 794.
    double v = x < 10.0 ? std::floor(x * 10.0 + 0.5) / 10.0 : std::floor(x + 0.5);
    double speed = std::trunc(v * 256.0 + 0.5);
    if (speed < 1.0)
        return 1;
    return speed >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)speed;
}

void emit_speed(uint32_t speed)
{
    event_emit(1, "{\"event\":\"speed\",\"x256\":%u}", speed);
}

}  // namespace

void scheduler_turbo_reset(scheduler_t *s)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s->turbo[0] = 0.0;
    s->turbo[1] = nan;
    s->turbo[2] = 1.0 / 60.0;
    s->turbo[3] = nan;
}

uint32_t scheduler_effective_speed(const scheduler_t *s)
{
    if (!s)
        return PACING_SPEED_ONE;
    return s->pacing.mode == PACING_TURBO ? turbo_speed(s) : paced_speed(s);
}

void scheduler_update_speed(scheduler_t *s)
{
    if (!s)
        return;
    uint32_t cpi256 = (uint32_t)s->core.cpi * 256;
    if (s->pacing.mode == PACING_TURBO) {
        s->ecpi = cpi256;
    } else {
        // Twice the speed halves the cycles per instruction: cpi 12 at speed 512 gives 12 * 65536
        // / 512 = 1536, which is 6 cycles x 256.
        uint32_t speed = paced_speed(s);
        if (speed == PACING_SPEED_ONE) {
            s->ecpi = cpi256;
        } else {
            // A zero speed (a ceiling of 0) would divide by zero.
            uint32_t ecpi = (uint32_t)((uint64_t)s->core.cpi * 65536 / (speed ? speed : 1));
            // With 0 the clock would stand still while instructions run.
            s->ecpi = ecpi ? ecpi : 1;
        }
    }
    s->fraction = 0;
    uint32_t published = scheduler_effective_speed(s);
    if (published != s->speed) {
        s->speed = published;
        emit_speed(published);
    }
}

void scheduler_publish_speed(scheduler_t *s)
{
    if (!s)
        return;
    s->speed = scheduler_effective_speed(s);
    emit_speed(s->speed);
}

void scheduler_apply_pacing(scheduler_t *s, const pacing_settings_t *settings)
{
    if (!s || !settings)
        return;
    // A new mode discards the old measurement. Identical settings return early, which also keeps
    // the governor's current level.
    if (settings->mode != s->pacing.mode)
        scheduler_turbo_reset(s);
    else if (!std::memcmp(settings, &s->pacing, sizeof *settings))
        return;
    s->pacing = *settings;
    s->governor_level = PACING_GOVERNOR_START;
    scheduler_update_speed(s);
}
