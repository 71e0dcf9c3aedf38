// Pacing: how emulated time relates to host time. Speeds are fixed-point
// values x 256 (256 is 1.0x); the speed scales the CPU's effective cycles per
// instruction, so devices, which count cycles, keep real-time behaviour while
// the CPU runs more or fewer instructions per emulated second.
#pragma once

#include <cstdint>

// Internal mode numbers, as stored in the settings.
constexpr uint32_t PACING_PACED = 0;        // real time, at most 1.0x
constexpr uint32_t PACING_TURBO = 1;        // flat out
constexpr uint32_t PACING_ACCELERATED = 2;  // faster CPU against a real-time timebase

// Speed limits x 256: 0.25x, 1.0x and 8.0x.
constexpr uint32_t PACING_SPEED_MIN = 64;
constexpr uint32_t PACING_SPEED_ONE = 256;
constexpr uint32_t PACING_SPEED_MAX = 2048;

// The governor's levels x 256 (0.25x to 8.0x); level 6 is 1.0x.
constexpr int PACING_GOVERNOR_LEVELS = 13;
constexpr int PACING_GOVERNOR_START = 6;
extern const uint32_t pacing_governor_table[PACING_GOVERNOR_LEVELS];

// The host's pacing choice; every scheduler keeps a copy (16 bytes).
struct pacing_settings_t {
    uint32_t mode;    // PACING_PACED, PACING_TURBO or PACING_ACCELERATED
    uint32_t pinned;  // speed x 256 chosen by the user; 0 = auto (governor)
    uint32_t min;     // governor floor x 256, 64..256
    uint32_t max;     // ceiling x 256, 256..2048
};
static_assert(sizeof(pacing_settings_t) == 16, "pacing settings are 16 bytes");

// The settings of a fresh scheduler: paced, auto, 0.25x .. 8.0x.
constexpr pacing_settings_t PACING_DEFAULTS = {PACING_PACED, 0, PACING_SPEED_MIN, PACING_SPEED_MAX};

// Users see the modes as paced, accelerated, turbo; the same table converts
// in both directions. Values above 2 pass through unchanged.
uint32_t pacing_mode_convert(uint32_t mode);

// The host's speed command: NaN is ignored, 0 selects auto, anything else is
// clamped to 1.0 .. 8.0 and pinned.
void pacing_set_speed(pacing_settings_t *settings, double x);
