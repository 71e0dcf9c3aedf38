// The 68020's coprocessor instructions: the MC68851 PMMU (coprocessor 0) and
// the tests the line-F dispatch makes before it hands an opcode to the PMMU
// or the FPU (coprocessor 1). Each routine is entered with the instruction
// PC recorded and PC past the opcode word.
#pragma once

#include <cstdint>

struct cpu_t;
struct mmu_t;

// PMOVE, PLOAD, PTEST, PFLUSH, PFLUSHA, PFLUSHR and PVALID: the command word
// after the opcode decides.
void m68020_pmmu_op(cpu_t *cpu, uint32_t opcode, mmu_t *ctx);
// PScc, PDBcc and PTRAPcc.
void m68020_pmmu_cond_op(cpu_t *cpu, mmu_t *ctx, uint32_t opcode);
// PBcc with a word (long_displacement 0) or long displacement; the caller
// has refused conditions of 16 and up.
void m68020_pbcc(cpu_t *cpu, mmu_t *ctx, uint32_t opcode, int long_displacement);
// PSAVE and PRESTORE, after the caller has tested the address class, the
// privilege and the MMU kind.
void m68020_psave(cpu_t *cpu, mmu_t *ctx, uint32_t opcode);
void m68020_prestore(cpu_t *cpu, mmu_t *ctx, uint32_t opcode);

// The action of a coprocessor's conditional once its condition t is known
// (PC past the condition word): DBcc for mode 1, TRAPcc with a word, long or
// no operand for mode 7 with register 2, 3 or 4 and up, else Scc to Dn or
// memory.
void m68020_cp_conditional(cpu_t *cpu, uint32_t opcode, bool t);

// Effective-address sets for m68020_pmmu_check_ea: bit (mode) for modes 0-6,
// bit (7 + register) for mode 7.
constexpr uint32_t M68020_EA_CONTROL_ALTERABLE = 1u << 2 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8;
constexpr uint32_t M68020_EA_CONTROL = M68020_EA_CONTROL_ALTERABLE | 1u << 9 | 1u << 10;
constexpr uint32_t M68020_EA_PSAVE = M68020_EA_CONTROL_ALTERABLE | 1u << 4;  // and -(An)
constexpr uint32_t M68020_EA_PRESTORE = M68020_EA_CONTROL | 1u << 3;         // and (An)+

// Whether the effective-address field of opcode (bits 5-0) is in the set;
// mode 7 with register 5, 6 or 7 never is.
constexpr bool m68020_ea_in(uint32_t opcode, uint32_t modes)
{
    uint32_t mode = (opcode >> 3) & 7, reg = opcode & 7;
    uint32_t bit = mode < 7 ? mode : 7 + reg;
    return bit < 12 && (modes >> bit & 1);
}

// True when the opcode's effective address is in the set and the CPU is in
// supervisor mode; otherwise the line-F exception (address outside the set)
// or the privilege violation (user mode) is taken and false returned.
bool m68020_pmmu_check_ea(cpu_t *cpu, uint32_t opcode, uint32_t modes);
