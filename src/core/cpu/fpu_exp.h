// Exponentials: e^x (FETOX), e^x - 1 (FETOXM1), 2^x (FTWOTOX) and 10^x
// (FTENTOX), each reduced to 2^M * 2^(J/64) * e^r with a 64-entry table.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

fpx_t fpu_fetox(fpu_state_t *fpu, fpx_t x);
fpx_t fpu_fetoxm1(fpu_state_t *fpu, fpx_t x);
fpx_t fpu_ftwotox(fpu_state_t *fpu, fpx_t x);
fpx_t fpu_ftentox(fpu_state_t *fpu, fpx_t x);

// 2^m * 2^(j/64) * e^r rounded to 64 bits, j in 0..63 (FPCR already 0).
fpx_t fpu_pow2_expand(fpu_state_t *fpu, int j, int32_t m, fpx_t r);
