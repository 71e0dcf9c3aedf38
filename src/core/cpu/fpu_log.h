// Natural, decimal and binary logarithms (FLOGN, FLOG10, FLOG2), with the
// two evaluation kernels that FLOGNP1 shares: the series near 1 and the
// table reconstruction ln x = k ln 2 + ln F + ln(1 + u).
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

// Row j: 1/F and ln F for F = 1 + (2j + 1)/128, each as three long words in
// the 68881 memory layout.
typedef struct fpu_log_row_t {
    uint32_t inv_f[3];
    uint32_t ln_f[3];
} fpu_log_row_t;
extern const fpu_log_row_t fpu_log_table[64];

fpx_t fpx_logn(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpx_log10(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);
fpx_t fpx_log2(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x);

// ln((1 + u/2) / (1 - u/2)) for small u, unrounded.
fpx_t fpx_log_near1(fpu_state_t *fpu, fpx_t u);
// kl + ln F + ln(1 + u), unrounded.
fpx_t fpx_log_main(fpu_state_t *fpu, fpx_t u, fpx_t kl, fpx_t ln_f);

// 1/F and ln F of row j.
fpx_t fpu_log_inv_f(unsigned j);
fpx_t fpu_log_ln_f(unsigned j);
