// What the transcendental routines share: the working-precision frame (FPCR
// cleared while they compute, every intermediate rounded to 64 bits), the
// compact key of an operand, the integer conversion and the decoders of their
// constant tables.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/cpu/fpu_extended.h"

// ((e + 16383) << 16) | top 16 mantissa bits of a finite nonzero value, the
// biased part 0 for every exponent below -16382; grows with |x|.
uint32_t fpx_compact_key(const fpx_t &x);

// Round to nearest even, the low word counting as sticky; saturates at the
// int32 limits, 0 for zeros, infinities and NaNs.
int32_t fpu_ext_to_int32(fpx_t x);

// The exact value of a 32-bit integer.
fpx_t fpx_from_int(int32_t v);

// Working precision: the routines run with FPCR 0 and restore the caller's.
static inline uint32_t fpu_maths_enter(fpu_state_t *fpu)
{
    uint32_t saved = fpu->fpcr;
    fpu->fpcr = 0;
    return saved;
}

static inline void fpu_maths_leave(fpu_state_t *fpu, uint32_t saved)
{
    fpu->fpcr = saved;
}

// A NaN operand returned quieted, SNAN when it was signalling.
fpx_t fpu_maths_nan(fpu_state_t *fpu, fpx_t x);

// An intermediate handed on as an operand: packed by FPCR (0 inside the
// routines) into *raw and unpacked again.
fpx_t fpu_maths_repack(fpu_state_t *fpu, fpx_t x, fpu_reg_t *raw);

// The default NaN with OPERR.
fpx_t fpu_maths_invalid(fpu_state_t *fpu);

// Exponent field 0 with a nonzero mantissa in the operand as fetched.
static inline bool fpu_raw_denormal(uint16_t sign_exp, uint64_t mant)
{
    return (sign_exp & FPU_EXP_MASK) == 0 && mant != 0;
}

// The step operations: each result rounded to 64 bits.
template <fpx_t (*Op)(fpu_state_t *, fpx_t, fpx_t)>
static inline fpx_t fpx_step64(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    fpx_t r = Op(fpu, a, b);
    fpx_round64(&r);
    return r;
}
static inline fpx_t fpx_add64(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    return fpx_step64<fpx_add>(fpu, a, b);
}
static inline fpx_t fpx_sub64(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    return fpx_step64<fpx_sub>(fpu, a, b);
}
static inline fpx_t fpx_mul64(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    return fpx_step64<fpx_mul>(fpu, a, b);
}
static inline fpx_t fpx_div64(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    return fpx_step64<fpx_div>(fpu, a, b);
}

// c0 t^(n-1) + c1 t^(n-2) + ... by Horner's rule, each step rounded:
// t * c0, + c1, * t, + c2, ..., + c(n-1).
fpx_t fpx_poly64(fpu_state_t *fpu, fpx_t t, std::initializer_list<fpx_t> coefficients);

static inline fpx_t fpx_negate(fpx_t x)
{
    x.sign ^= 1;
    return x;
}

static inline fpx_t fpx_with_sign(fpx_t x, uint8_t sign)
{
    x.sign = sign;
    return x;
}

// 1.0 with the given sign, and 2^e.
static inline constexpr fpx_t fpx_one(uint8_t sign = 0)
{
    return fpx_make(sign, 0, 0x8000000000000000ULL);
}
static inline constexpr fpx_t fpx_pow2(uint8_t sign, int32_t e)
{
    return fpx_make(sign, e, 0x8000000000000000ULL);
}

// Table entries in the 68881 memory layout: a word with the sign in bit 31
// and the biased exponent in bits 30-16, then the mantissa as two words.
static inline fpx_t fpx_from_mem_words(uint32_t sign_exp, uint32_t mant_hi, uint32_t mant_lo)
{
    return fpx_unpack((uint16_t)(sign_exp >> 16), ((uint64_t)mant_hi << 32) | mant_lo);
}

// A table row of an extended number in the 68881 memory layout followed by
// one word (a single-precision or shortened correction term).
typedef struct fpu_table_row_t {
    uint32_t sign_exp, mant_hi, mant_lo;
    uint32_t extra;
} fpu_table_row_t;

static inline fpx_t fpu_table_lead(const fpu_table_row_t &row)
{
    return fpx_from_mem_words(row.sign_exp, row.mant_hi, row.mant_lo);
}

// NaNs, zeros (returned as they are), infinities (invalid) and raw denormals
// (returned as they are with UNFL and INEX2), as the arc sine and the inverse
// hyperbolic tangent treat them. True when x is one of them, the result in *out.
bool fpu_maths_odd_special(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x, fpx_t *out);

// An IEEE single (normal or zero) as an exact value.
fpx_t fpx_from_single_bits(uint32_t bits);

// ln 2 rounded to 64 bits, shared by the logarithms and the exponentials.
constexpr fpx_t FPX_LN2 = fpx_make(0, -1, 0xB17217F7D1CF79ACULL);

// The values a routine returns for results out of the extended range, which
// the dispatcher's rounding turns into overflow or underflow.
static inline constexpr fpx_t fpx_too_large(uint8_t sign)
{
    return fpx_make(sign, 0x4000, 0xFFFFFFFFFFFFFFFFULL);
}
static inline constexpr fpx_t fpx_too_small()
{
    return fpx_make(0, -0x7FFF, 0x8000000000000000ULL);
}
