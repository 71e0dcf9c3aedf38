// Extended-precision arithmetic of the FPU on an unpacked value with a
// 128-bit significand, done with integer operations only so that results do
// not depend on the host. Operations return unrounded values; fpu_round packs
// a value once into register form at the precision asked for and sets the
// exception bits UNFL, OVFL and INEX2 in FPSR.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_state.h"

// Value = (high:low read as a 128-bit integer) * 2^(exponent - 127), i.e. the
// binary point sits after bit 63 of high. Finite nonzero values made by the
// operations are normalised (bit 63 of high set); the low word holds guard
// bits, bit 0 doubling as the sticky bit.
typedef struct fpx_t {
    uint8_t sign;      // 0 positive, 1 negative
    int32_t exponent;  // unbiased; FPX_EXP_SPECIAL for infinities and NaNs, FPX_EXP_ZERO for zero
    uint64_t high;
    uint64_t low;
} fpx_t;

constexpr int32_t FPX_EXP_SPECIAL = 0x7FFF;
constexpr int32_t FPX_EXP_ZERO = -0x8000;

static inline constexpr fpx_t fpx_make(uint8_t sign, int32_t exponent, uint64_t high,
                                       uint64_t low = 0)
{
    return fpx_t{sign, exponent, high, low};
}

static inline constexpr fpx_t fpx_default_nan()
{
    return fpx_make(0, FPX_EXP_SPECIAL, FPU_DEFAULT_NAN_MANT);
}

static inline constexpr fpx_t fpx_zero(uint8_t sign)
{
    return fpx_make(sign, FPX_EXP_ZERO, 0);
}
static inline constexpr fpx_t fpx_inf(uint8_t sign)
{
    return fpx_make(sign, FPX_EXP_SPECIAL, 0);
}

static inline bool fpx_is_nan(const fpx_t &x)
{
    return x.exponent == FPX_EXP_SPECIAL && x.high != 0;
}
static inline bool fpx_is_inf(const fpx_t &x)
{
    return x.exponent == FPX_EXP_SPECIAL && x.high == 0;
}
static inline bool fpx_is_snan(const fpx_t &x)
{
    return fpx_is_nan(x) && !(x.high & FPU_MANT_QUIET_BIT);
}
static inline bool fpx_is_zero(const fpx_t &x)
{
    return x.exponent != FPX_EXP_SPECIAL && x.high == 0 && x.low == 0;
}

static inline fpu_reg_t fpu_reg_make(uint16_t exp, uint64_t mant)
{
    fpu_reg_t r{};
    r.exp = exp;
    r.mant = mant;
    return r;
}

fpx_t fpx_unpack(uint16_t sign_exp, uint64_t mant);
void fpx_normalize(fpx_t *x);

// Rounds x to width significant bits with exponents emin..emax and packs it;
// with renormalise set, values made tiny are stored normalised (single and
// double results below their format's normal range).
fpu_reg_t fpu_round(fpu_state_t *fpu, int width, int32_t emin, int32_t emax, bool renormalise,
                    fpx_t x);
// fpu_round with the parameters of FPCR's rounding precision.
fpu_reg_t fpu_round_fpcr(fpu_state_t *fpu, fpx_t x);

fpx_t fpx_add(fpu_state_t *fpu, fpx_t a, fpx_t b);
fpx_t fpx_sub(fpu_state_t *fpu, fpx_t a, fpx_t b);
fpx_t fpx_mul(fpu_state_t *fpu, fpx_t a, fpx_t b);
fpx_t fpx_div(fpu_state_t *fpu, fpx_t a, fpx_t b);
fpx_t fpx_sqrt(fpu_state_t *fpu, fpx_t x);

// Rounds the significand to 64 bits, to nearest even, clearing low; the maths
// library applies it after every intermediate step.
void fpx_round64(fpx_t *x);
