// The FPU's on-chip constant ROM read by FMOVECR: 64 rows, each a constant
// with 64 extra significand bits that take part in rounding. The decimal
// conversions take their powers of ten from it.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_extended.h"

typedef struct fpu_const_rom_row_t {
    uint8_t sign;
    int32_t exponent;      // unbiased
    uint64_t significand;  // integer bit in bit 63
    uint64_t extension;    // the bits below the significand
} fpu_const_rom_row_t;

extern const fpu_const_rom_row_t fpu_const_rom_table[64];

// Row offset as an fpx_t with the extension as its low word; +0 for an
// empty row or an offset above 63.
fpx_t fpu_const_rom(unsigned offset);

// Row of 10^(2^i) is this offset plus i, i = 0..12.
constexpr unsigned FPU_CONST_ROM_TEN_POW2 = 0x33;
