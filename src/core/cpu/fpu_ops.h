// The general operations of the FPU: the 7-bit opmode of the register and
// memory forms applied to a source operand and the destination register.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_state.h"

// Opmodes of the general operations that the execution code names.
constexpr unsigned FPU_OP_FMOVE = 0x00;
constexpr unsigned FPU_OP_FSQRT = 0x04;
constexpr unsigned FPU_OP_FABS = 0x18;
constexpr unsigned FPU_OP_FNEG = 0x1A;
constexpr unsigned FPU_OP_FDIV = 0x20;
constexpr unsigned FPU_OP_FADD = 0x22;
constexpr unsigned FPU_OP_FMUL = 0x23;
constexpr unsigned FPU_OP_FSUB = 0x28;

// Performs opmode (0-127) with the source in register form and FP(dst) as
// destination: FP(dst), the condition byte, the exception byte and the
// quotient byte change as the operation asks; the accrued byte is left to
// the caller. Rounds by FPCR (the caller may have forced its precision).
// Unimplemented opmodes set OPERR and change nothing else.
void fpu_arith_op(fpu_state_t *fpu, unsigned opmode, uint16_t sign_exp, uint64_t mant, int dst);
