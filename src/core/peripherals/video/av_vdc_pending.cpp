// Stands for the AV video digitiser until its module exists: CIVIC's
// capture-clock register has nobody to tell.
#include "core/peripherals/video/av_vdc.h"

void vdc_clock(av_vdc_t *, uint8_t) {}
