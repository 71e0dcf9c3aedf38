// Packed decimal real numbers (17 BCD significand digits, 3 BCD exponent
// digits in three long words) to and from the register form. Both
// directions are exact up to their single rounding: they work on unsigned
// big integers, never on binary approximations of powers of ten.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

// Unsigned big integer, least significant word first. Operations that would
// need more words drop the carry word; the conversions stay far below that.
constexpr int BIGNUM_WORDS = 384;
typedef struct bignum_t {
    uint32_t count;
    uint32_t words[BIGNUM_WORDS];
} bignum_t;

void bignum_set_u64(bignum_t *b, uint64_t v);
void bignum_mul_pow5(bignum_t *b, uint32_t n);
void bignum_shl(bignum_t *b, uint32_t n);
// Low 64 bits of dividend / divisor; *remainder_class tells the remainder R
// against the divisor D: 0 R = 0, 1 2R < D, 2 2R = D, 3 2R > D.
uint64_t bignum_div_bits(const bignum_t *dividend, const bignum_t *divisor, int *remainder_class);

// Reads a packed decimal operand; changes FPSR only by INEX1.
fpu_reg_t fpx_from_packed(fpu_state_t *fpu, uint32_t long0, uint32_t long1, uint32_t long2);
// Writes x with the digit count the k-factor (-64..63) asks for into out[3];
// sets SNAN, OPERR and INEX2.
void fpx_to_packed(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, int k_factor,
                   uint32_t out[3]);
// floor(log10 |x|) of a finite nonzero x; FPSR is left as it was.
int32_t fpx_decimal_exponent(fpu_state_t *fpu, fpx_t x);
