// What the AV devices use of the PSC before its chip module exists.
#pragma once

#include <cstdint>

struct config_t;

// Latches bits of the PSC interrupt level (level 5 bit 0: the DSP doorbell).
void psc_level_latch(config_t *machine, int level, uint32_t bits);
