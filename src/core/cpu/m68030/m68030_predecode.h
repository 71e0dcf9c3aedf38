// The 68030's predecoded tier. Its blocks carry the 68020's entry encoding,
// and its executor, handlers and operand routines are the 68020 tier's
// (core/cpu/m68020/m68020_predecode.h); what is the 68030's own is the
// generic step, which runs every instruction no handler runs through the
// 68030 switch core's lines, its line F with the on-chip PMMU included.
//
// A translation change (PMOVE to TC, CRP, SRP or TT0/TT1, PFLUSH, PLOAD)
// runs in the generic step and flushes the memory map's fast tables; the
// executor leaves the block after it and finds the next one through the
// fresh tables, so a block decoded for a page that no longer maps there is
// never entered again.
//
// Engine thread only; nothing here takes a lock or allocates.
#pragma once

#include <cstdint>

#include "core/cpu/m68020/m68020_predecode.h"

struct cpu_t;

// One 68030 instruction whose opcode the caller fetched: PC past the
// opcode, the instruction PC stored and the budget charged. A latched fault
// is left for the caller's slice end.
void m68030_generic_step(cpu_t *cpu, int *budget, uint32_t opcode);

// ---- The 68020 tier's routines under the 68030's names ------------------------

inline constexpr auto m68030_predecode_insn = m68020_predecode_insn;
inline constexpr auto m68030_predecode_entry = m68020_predecode_entry;

inline constexpr auto m68030_read8_postinc = m68020_read8_postinc;
inline constexpr auto m68030_read8_predec = m68020_read8_predec;
inline constexpr auto m68030_read16_postinc = m68020_read16_postinc;
inline constexpr auto m68030_read16_predec = m68020_read16_predec;
inline constexpr auto m68030_read32_postinc = m68020_read32_postinc;
inline constexpr auto m68030_read32_predec = m68020_read32_predec;
inline constexpr auto m68030_write8_postinc = m68020_write8_postinc;
inline constexpr auto m68030_write8_predec = m68020_write8_predec;
inline constexpr auto m68030_write16_postinc = m68020_write16_postinc;
inline constexpr auto m68030_write16_predec = m68020_write16_predec;
inline constexpr auto m68030_write32_postinc = m68020_write32_postinc;
inline constexpr auto m68030_write32_predec = m68020_write32_predec;

inline constexpr auto m68030_movem_store_predec = m68020_movem_store_predec;
inline constexpr auto m68030_movem_store_regs = m68020_movem_store_ea;
inline constexpr auto m68030_movem_load_regs = m68020_movem_load_ea;
