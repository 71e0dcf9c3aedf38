// Execution of the FPU's general instructions (coprocessor 1, opcode group
// $F200 with its extension word) for the 68020, 68030 and 68040 cores, and the
// FPU exceptions. The cores decode FBcc, FScc, FDBcc, FTRAPcc, FSAVE and
// FRESTORE themselves and use fpu_state.h for them.
//
// The 68040 also runs the single- and double-precision forms (FSADD,
// FDMUL, ...) that the 68881/68882 of the 68020 and 68030 report as
// unimplemented; it stacks format 3 frames for the FPU vectors where the
// 68020/68030 use format 2.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_state.h"

struct cpu_t;

// Vector offsets of the FPU exceptions.
constexpr uint32_t FPU_VEC_LINE_F = 44;
constexpr uint32_t FPU_VEC_BSUN = 192;
constexpr uint32_t FPU_VEC_INEX = 196;
constexpr uint32_t FPU_VEC_DZ = 200;
constexpr uint32_t FPU_VEC_UNFL = 204;
constexpr uint32_t FPU_VEC_OPERR = 208;
constexpr uint32_t FPU_VEC_OVFL = 212;
constexpr uint32_t FPU_VEC_SNAN = 216;

// One general instruction. PC is past the extension word and the instruction
// PC field holds the opcode's address; faults, FPU exceptions and F-line
// traps are taken inside.
void fpu_execute(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t ext);

// fpu_arith_op with the rounding precision forced for the operation:
// 0 as FPCR says, 1 single, 2 double.
void fpu_arith_op_prec(fpu_state_t *fpu, unsigned opmode, uint16_t sign_exp, uint64_t mant, int dst,
                       int precision);

// Takes an enabled exception that an earlier instruction left pending and
// that no pre-instruction check has taken yet; 1 when it took one (the
// instruction is then not executed). branch is 1 before FBcc, 0 otherwise.
int fpu_pre_instruction_exception(cpu_t *cpu, fpu_state_t *fpu, int branch);
// Takes an enabled exception of the instruction just completed (FMOVE to
// memory, or a conditional that met a NaN with BSUN enabled), stacking the
// next instruction's PC; 1 when it took one.
int fpu_raise_exception(cpu_t *cpu, fpu_state_t *fpu);

// The FPU's exception entry: supervisor stack, then format 0, or for the
// FPU vectors (192 and up) format 2 (68020/68030) or 3 (68040) with the
// instruction address; PC from the vector. Nothing while an address error
// is being raised.
void fpu_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr);
// An F-line opcode the FPU does not take: a latched fault in the
// instruction becomes its access fault or bus error, a fetch from an
// unmapped page a bus error, anything else the F-line exception.
void fpu_raise_line_f(cpu_t *cpu, uint16_t opcode);
