// Conversions between the FPU's register form (fpu_reg_t) and the memory
// formats of its operands: 8-, 16- and 32-bit integers, IEEE single and
// double, and the 12-byte extended form. Conversions into register form are
// exact; the ones out of it round by FPCR's mode and set the exception bits
// of FPSR.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

// An unnormal (exponent field neither 0 nor $7FFF, integer bit clear)
// normalised as far as its exponent field allows; a zero mantissa gives a
// zero of the same sign. Other values come back as they are.
fpu_reg_t fpu_reg_normalize(fpu_reg_t r);

fpu_reg_t fpx_from_int32(int32_t v);
fpu_reg_t fpx_from_int16(int16_t v);
fpu_reg_t fpx_from_int8(int8_t v);
fpu_reg_t fpx_from_single(uint32_t bits);
fpu_reg_t fpx_from_double(uint64_t bits);
// Sign and exponent from bits 31-16 of long0; mantissa long1:long2, unchanged.
fpu_reg_t fpx_from_mem12(uint32_t long0, uint32_t long1, uint32_t long2);

// Out of range and NaNs set OPERR (a NaN gives the top bits of its mantissa);
// lost fraction bits set INEX2.
int32_t fpx_to_int32(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant);
int16_t fpx_to_int16(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant);
int8_t fpx_to_int8(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant);
// An IEEE format of width significant bits (integer bit included) with the
// given bias and all-ones exponent: UNFL, OVFL, INEX2 and SNAN as rounding
// to it finds them.
uint64_t fpx_to_ieee(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, int width, int bias,
                     int exp_max);
uint32_t fpx_to_single(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant);
uint64_t fpx_to_double(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant);
void fpx_to_mem12(uint16_t sign_exp, uint64_t mant, uint32_t out[3]);
