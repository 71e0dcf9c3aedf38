// The 68000's block predecoder, its single-opcode interpreter and the
// operand routines of the predecoded executor's handlers.
//
// The predecoder turns the instruction at one halfword of a 4 KB guest code
// page into a handler id (predecode_ids.h), two operand bytes and a 32-bit
// immediate, once, the first time the instruction runs. Register operands
// are byte offsets into cpu_t: Dn is 4 + 4n, An is 36 + 4n. It is a pure
// function of the page's halfwords, the index and the page address, apart
// from the elision level.
//
// Engine thread only; nothing here takes a lock or allocates.
#pragma once

#include <cstdint>

#include "core/cpu/predecode.h"

struct cpu_t;

// ---- Block predecoder ---------------------------------------------------------

// Decodes the entry at halfword index (0..2047) of block, whose page starts at
// guest address page_address: the entry, the block's host-order page copy of
// the instruction's halfwords, the no-flags twin when the next instruction
// redefines every flag, and the decode histogram.
void m68000_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address);

// Decodes the instruction at index of a page given as big-endian halfwords;
// available is 2048 - index. Fills entry (which the caller zeroed) and len
// (halfwords, 0 when unknown) and returns the handler id.
uint16_t m68000_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                               uint32_t page_address, predecode_entry_t *entry, uint32_t *len);

// The same two for either classification of the shared 68K encoding: the
// 68000's, or the 68020's (and 68030's), which adds RTD, LINK.L, EXTB.L and
// TST of An, PC-relative and immediate operands as specialised forms.
uint16_t m68k_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                             uint32_t page_address, predecode_entry_t *entry, uint32_t *len,
                             bool m68020);
void m68k_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address,
                          bool m68020);

// ---- Single-opcode interpreter ------------------------------------------------

// Runs one 68000 instruction whose opcode word the caller fetched: PC is past
// the opcode, the instruction PC stored and the budget charged. budget (or
// null) is the slice budget that STOP gives back.
void m68000_generic_step(cpu_t *cpu, int *budget, uint32_t opcode);

// ---- Operand routines of the predecoded handlers ----------------------------
// reg is the register's byte offset in cpu_t. Reads keep the stepped register
// even when they fault; writes put it back whenever a fault is pending after
// them, and write nothing while one is pending on entry.

uint32_t m68000_read8_postinc(cpu_t *cpu, uint32_t reg);
uint32_t m68000_read8_predec(cpu_t *cpu, uint32_t reg);
uint32_t m68000_read16_postinc(cpu_t *cpu, uint32_t reg);
uint32_t m68000_read16_predec(cpu_t *cpu, uint32_t reg);
uint32_t m68000_read32_postinc(cpu_t *cpu, uint32_t reg);
uint32_t m68000_read32_predec(cpu_t *cpu, uint32_t reg);
void m68000_write8_postinc(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68000_write8_predec(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68000_write16_postinc(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68000_write16_predec(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68000_write32_postinc(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68000_write32_predec(cpu_t *cpu, uint32_t reg, uint32_t value);

// MOVEM registers to -(An): mask bit 0 is A7 ... bit 15 D0; An (register
// offset reg) takes the lowest address written, and is left as it was when
// a fault is pending. size is 16 or 32.
void m68000_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size);
// MOVEM registers to ascending addresses (bit 0 D0 ... bit 15 A7); returns the
// address after the last register, stopping at the first pending fault.
uint32_t m68000_movem_store_list(cpu_t *cpu, uint32_t mask, uint32_t address, int size);
// MOVEM memory to registers in the same order, words sign-extended; nothing is
// loaded unless every read succeeds. writeback (a register offset, or -1)
// receives the address after the last value, or address itself on a fault.
void m68000_movem_load_list(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int writeback);

// ---- Executor -------------------------------------------------------------------

// Runs one slice from predecoded page blocks, with the contract of
// m68000_switch_core.
void m68000_predecoded_run(cpu_t *cpu, int *budget);
