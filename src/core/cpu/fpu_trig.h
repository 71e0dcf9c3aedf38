// Sine, cosine, tangent and sine-cosine (FSIN, FCOS, FTAN, FSINCOS) with the
// reduction of their argument by multiples of pi/2.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

typedef struct fpu_trig_reduced_t {
    fpx_t r;    // remainder, |r| up to about pi/4
    int32_t n;  // multiple of pi/2; its low two bits give the quadrant
} fpu_trig_reduced_t;

// x = n pi/2 + r for a finite x with compact key above 0x3FD77FFF; runs
// with FPCR 0 and sets no FPSR bit.
fpu_trig_reduced_t trig_reduce_general(fpu_state_t *fpu, uint32_t key, fpx_t x);

// Sine (mode 0) or cosine (mode 1) of n pi/2 + r; fpcr is restored into the
// FPU before the final, unrounded addition.
fpx_t fpu_trig_kernel(fpu_state_t *fpu, int mode, uint32_t fpcr, fpx_t r, int32_t n);

fpx_t fpu_fsin(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_fcos(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpu_ftan(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
// Stores the cosine, rounded by FPCR, into FPc and returns the sine.
fpx_t fpu_fsincos(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x, int c);
