// The PowerPC floating-point instructions other than loads, stores and
// register moves. Each takes the instruction word and decodes its own
// fields; the callers have checked MSR[FP], the model and the reserved
// operand fields.
#pragma once

#include <cstdint>

#include "core/cpu/ppc/ppc.h"

// kind: 0 add, 1 sub, 2 mul, 3 div, 4 madd, 5 msub, 6 nmadd, 7 nmsub.
void ppc_fpu_arith(ppc_t *cpu, uint32_t word, int kind, bool single);
void ppc_fpu_frsp(ppc_t *cpu, uint32_t word);
void ppc_fpu_fres(ppc_t *cpu, uint32_t word);
void ppc_fpu_frsqrte(ppc_t *cpu, uint32_t word);
void ppc_fpu_fsel(ppc_t *cpu, uint32_t word);
void ppc_fpu_fctiw(ppc_t *cpu, uint32_t word, bool toward_zero);
void ppc_fpu_fcmp(ppc_t *cpu, uint32_t word, bool ordered);
void ppc_fpu_mcrfs(ppc_t *cpu, uint32_t word);
void ppc_fpu_mtfsf(ppc_t *cpu, uint32_t word);
void ppc_fpu_mtfsfi(ppc_t *cpu, uint32_t word);
void ppc_fpu_mtfsb(ppc_t *cpu, uint32_t word, bool set);
