// The 68030 interpreter. Its integer lines, exceptions, frames, access-fault
// restart and operand routines are the 68020's (core/cpu/m68020/m68020.h),
// which look at the model word where the two differ (no CALLM/RTM, the wider
// CACR). What is the 68030's own is here: the run entry, the switch core
// over its line F, and line F itself with the on-chip PMMU instructions and
// the floating-point coprocessor's dispatch.
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

struct cpu_t;
struct mmu_t;

// ---- Run --------------------------------------------------------------------

// The run entry is m68030_run (core/cpu/m68k_run.h): the predecoded
// executor when predecoding is on, else the switch core.
void m68030_switch_core(cpu_t *cpu, int *budget);
void m68030_predecoded_run(cpu_t *cpu, int *budget);

// ---- Line F -----------------------------------------------------------------

// Opcodes $F000-$FFFF, entered with the instruction PC recorded and PC past
// the opcode word.
void m68030_lineF(cpu_t *cpu, uint32_t op);
// The line-1111 exception after the fault diversions that the 68020 shares:
// a latched fetch fault at the instruction becomes its access fault or bus
// error, a $FFFF read from an unmapped page a bus error.
void m68030_raise_line_f(cpu_t *cpu, uint16_t opcode);
// One PMMU general instruction (coprocessor id 0, type 0); the caller has
// checked S. Without an mmu_t the register moves still make their accesses.
void m68030_pmmu_op(cpu_t *cpu, uint32_t op);
// PMOVE of TT0 or TT1 (reg 2 or 3) to memory (to_memory) or from it; a
// load flushes the ATC. mode is the EA mode, address the operand's.
void m68030_pmove_tt(cpu_t *cpu, mmu_t *mmu, int mode, int reg, bool to_memory, uint32_t address);
// PMOVE of SRP (reg 2) or CRP (reg 3): two longs, high first. A loaded root
// of descriptor type 0 takes the MMU configuration exception; fd keeps the
// ATC.
void m68030_pmove_root(cpu_t *cpu, mmu_t *mmu, int mode, int reg, bool to_memory, bool fd,
                       uint32_t address);
