// Arc tangent, arc sine and arc cosine (FATAN, FASIN, FACOS); the latter two
// reduce to the arc tangent.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

fpx_t fpu_fatan(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_fasin(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_facos(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
