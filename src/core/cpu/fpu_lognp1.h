// ln(1 + x) (FLOGNP1) and the inverse hyperbolic tangent (FATANH) built on it.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

fpx_t fpu_flognp1(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_fatanh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
