// Stands for the PSC of the AV boards until its chip module exists: the level
// latch the DSP3210's BIO0 doorbell sets.
#include "core/peripherals/chips/psc_pending.h"

void psc_level_latch(config_t *, int, uint32_t) {}
