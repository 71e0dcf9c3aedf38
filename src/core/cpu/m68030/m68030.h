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

#include "core/cpu/m68020/m68020.h"

struct cpu_t;
struct mmu_t;

// ---- Run --------------------------------------------------------------------

// The run entry is m68030_run (core/cpu/m68k_run.h): the predecoded
// executor when predecoding is on, else the switch core.
void m68030_switch_core(cpu_t *cpu, int *budget);
void m68030_predecoded_run(cpu_t *cpu, int *budget);

// ---- The 68020's routines under the 68030's names ------------------------------
// The same code serves both models (see core/cpu/m68020/m68020.h for what
// each does); these names let the 68030's tiers call them as its own.

inline constexpr auto m68030_hard_reset = m68020_hard_reset;
inline constexpr auto m68030_fault_pc_slice = m68020_fault_pc_slice;
inline constexpr auto m68030_exception_entry = m68020_raise_exception;
inline constexpr auto m68030_raise_illegal = m68020_raise_illegal;
inline constexpr auto m68030_raise_privilege = m68020_raise_privilege;
inline constexpr auto m68030_raise_line_a = m68020_raise_line_a;
inline constexpr auto m68030_raise_chk = m68020_raise_chk;
inline constexpr auto m68030_raise_zero_divide = m68020_raise_zero_divide;
inline constexpr auto m68030_raise_trapv = m68020_raise_trapv;
inline constexpr auto m68030_raise_trap = m68020_raise_trap;
inline constexpr auto m68030_bus_error_exception = m68020_bus_error_exception;
inline constexpr auto m68030_access_fault_restart = m68020_access_fault_restart;
inline constexpr auto m68030_push_bus_fault_frame = m68020_push_bus_fault_frame;
inline constexpr auto m68030_fetch16 = m68020_fetch16;
inline constexpr auto m68030_fetch32 = m68020_fetch32;
inline constexpr auto m68030_get_ccr = m68020_get_ccr;
inline constexpr auto m68030_ea_address = m68020_ea_address;
inline constexpr auto m68030_ea_full_ext = m68020_ea_full_ext;
inline constexpr auto m68030_skip_ea_ext = m68020_skip_ea_ext;
inline constexpr auto m68030_movem_store = m68020_movem_store;
inline constexpr auto m68030_movem_load = m68020_movem_load;
inline constexpr auto m68030_movec_read = m68020_movec_read;
inline constexpr auto m68030_movec_write = m68020_movec_write;
inline constexpr auto m68030_bcd_add = m68020_bcd_add;
inline constexpr auto m68030_bcd_sub = m68020_bcd_sub;

// ---- Line F -----------------------------------------------------------------

// Opcodes $F000-$FFFF, entered with the instruction PC recorded and PC past
// the opcode word.
void m68030_lineF(cpu_t *cpu, uint32_t op);
// The line-1111 exception after the fault diversions that the 68020 shares:
// a latched fetch fault at the instruction becomes its access fault or bus
// error, a $FFFF read from an unmapped page a bus error.
inline constexpr auto m68030_raise_line_f = m68020_raise_line_f;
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
