// The 68040's predecoded tier: its block predecoder (the shared 68K
// encoding of core/cpu/m68000/m68000_predecode.h, classified as for the
// 68020, whose line-F table already holds the 68040's cache, PFLUSH, PTEST
// and MOVE16 forms), the lazy entry decoder, the generic step, and the
// memory helpers of the fast handlers. The run loop and the fast handlers
// are the 68020 tier's (m68k_pdx_run); the 68040 adds its exception
// routines, its slice frame and the per-form handlers of ids 16-326.
//
// Register operands are byte offsets into cpu_t: Dn is 4 + 4n, An 36 + 4n.
// Engine thread only; nothing here takes a lock or allocates.
#pragma once

#include <cstdint>

#include "core/cpu/predecode.h"

struct cpu_t;

// ---- Block predecoder ---------------------------------------------------------

// Decodes the instruction at halfword index of a page given as big-endian
// halfwords (remaining = 2048 - index) into entry and its length in
// halfwords (0 for per-form ids and id 2); returns the handler id.
uint16_t m68040_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t remaining,
                               uint32_t page_address, predecode_entry_t *entry, uint32_t *len);
// Decodes entry index of block in place on its first use, choosing the
// no-flags twin where the elision level and the next instruction allow.
void m68040_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address);

// ---- Generic step ---------------------------------------------------------------

// One instruction as the switch core runs it: the opcode word given, the
// instruction PC stored, PC past the opcode and the budget charged; STOP
// ends the slice through the budget.
void m68040_generic_step(cpu_t *cpu, int *budget, uint32_t opcode);

// ---- Memory helpers of the fast handlers ------------------------------------
// reg is the register offset of An. Reads step An first and keep the step
// whatever the read does; writes step An, write nothing while a fault is
// pending, and put An back when one is pending after them. Bytes step by 1
// on every register: no fast form has a byte (A7)+ or -(A7).

uint32_t m68040_read_postinc_8(cpu_t *cpu, uint32_t reg);
uint32_t m68040_read_predec_8(cpu_t *cpu, uint32_t reg);
uint32_t m68040_read_postinc_16(cpu_t *cpu, uint32_t reg);
uint32_t m68040_read_predec_16(cpu_t *cpu, uint32_t reg);
uint32_t m68040_read_postinc_32(cpu_t *cpu, uint32_t reg);
uint32_t m68040_read_predec_32(cpu_t *cpu, uint32_t reg);
void m68040_write_postinc_8(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68040_write_predec_8(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68040_write_postinc_16(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68040_write_predec_16(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68040_write_postinc_32(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68040_write_predec_32(cpu_t *cpu, uint32_t reg, uint32_t value);

// MOVEM registers to -(An): mask bit 0 A7 ... bit 15 D0, An stored as its
// value minus the size, An unchanged after a fault. size is 16 or 32.
void m68040_fast_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size);
// MOVEM registers (bit 0 D0 ... bit 15 A7) to ascending addresses from
// address, stopping at the first fault; no register changes.
void m68040_fast_movem_store(cpu_t *cpu, uint32_t mask, uint32_t address, int size);
// MOVEM from ascending addresses into a temporary set, loaded only when no
// read faulted; reg (or -1) is the (An)+ register, which ends at the final
// address, or at address after a fault.
void m68040_fast_movem_load(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int reg);

// The same helpers under the names the run loop's handlers use.
inline constexpr auto &m68040_read8_postinc = m68040_read_postinc_8;
inline constexpr auto &m68040_read8_predec = m68040_read_predec_8;
inline constexpr auto &m68040_read16_postinc = m68040_read_postinc_16;
inline constexpr auto &m68040_read16_predec = m68040_read_predec_16;
inline constexpr auto &m68040_read32_postinc = m68040_read_postinc_32;
inline constexpr auto &m68040_read32_predec = m68040_read_predec_32;
inline constexpr auto &m68040_write8_postinc = m68040_write_postinc_8;
inline constexpr auto &m68040_write8_predec = m68040_write_predec_8;
inline constexpr auto &m68040_write16_postinc = m68040_write_postinc_16;
inline constexpr auto &m68040_write16_predec = m68040_write_predec_16;
inline constexpr auto &m68040_write32_postinc = m68040_write_postinc_32;
inline constexpr auto &m68040_write32_predec = m68040_write_predec_32;
inline constexpr auto &m68040_movem_store_predec = m68040_fast_movem_store_predec;
inline constexpr auto &m68040_movem_store_regs = m68040_fast_movem_store;
inline constexpr auto &m68040_movem_load_regs = m68040_fast_movem_load;
