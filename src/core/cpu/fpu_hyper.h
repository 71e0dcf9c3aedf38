// Hyperbolic sine, cosine and tangent (FSINH, FCOSH, FTANH) through the
// exponential routines.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

fpx_t fpu_fsinh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_fcosh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_ftanh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);

// sign * e^|x| / 2 for 16380 ln2 < |x| <= 16480 ln2, sign 0 or 1, where e^|x|
// alone would overflow.
fpx_t fpu_hyper_large(fpu_state_t *fpu, uint8_t sign, fpx_t x);
