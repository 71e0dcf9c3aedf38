// The AV machines' video digitiser (the SAA7191B decoder and the SAA7186
// scaler on Cuda's IIC bus): what CIVIC calls of it.
#pragma once

#include <cstdint>

struct av_vdc_t;

// CIVIC register 6: 1 stops the capture clock, 0 lets it run. NULL is ignored.
void vdc_clock(av_vdc_t *vdc, uint8_t value);
