// The 68020's predecoded tier: its block predecoder (the shared 68K
// encoding of core/cpu/m68000/m68000_predecode.h, classified for the 68020),
// the executor's run loop over the pool's page blocks (core/cpu/predecode.h)
// and the operand routines of its handlers.
//
// Register operands are byte offsets into cpu_t: Dn is 4 + 4n, An 36 + 4n.
// Engine thread only; nothing here takes a lock or allocates.
#pragma once

#include <cstdint>

#include "core/cpu/predecode.h"

struct cpu_t;

// ---- Block predecoder ---------------------------------------------------------

// Decodes the instruction at halfword index of a page given as big-endian
// halfwords (available = 2048 - index) into entry and its length in
// halfwords (0 for generic ids); returns the handler id.
uint16_t m68020_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                               uint32_t page_address, predecode_entry_t *entry, uint32_t *len);
// Decodes entry index of block in place on its first use, choosing the
// no-flags twin where the elision level and the next instruction allow.
void m68020_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address);

// ---- Executor -----------------------------------------------------------------

// ---- Executor catalogue ---------------------------------------------------------

// Whether the executor has a handler of its own for id; the others (0-15,
// the ids the predecoder never produces, and anything above 1674) take the
// loop's own arms or the generic path.
bool m68020_pdx_has_handler(uint32_t id);
// The opcode line (bits 15-12; 1 for the MOVE lines 1-3) whose switch-core
// routine runs generic form id; -1 for UNDEFINED, which runs whatever line
// its opcode has; -2 for an id that is not a generic form.
int m68020_generic_form_line(uint32_t id);

// ---- Operand routines of the handlers ---------------------------------------
// Reads step the register and keep the step whatever the read does; writes
// write nothing while a fault is pending and put the register back when one
// is pending after them.

uint32_t m68020_read8_postinc(cpu_t *cpu, uint32_t reg);
uint32_t m68020_read8_predec(cpu_t *cpu, uint32_t reg);
uint32_t m68020_read16_postinc(cpu_t *cpu, uint32_t reg);
uint32_t m68020_read16_predec(cpu_t *cpu, uint32_t reg);
uint32_t m68020_read32_postinc(cpu_t *cpu, uint32_t reg);
uint32_t m68020_read32_predec(cpu_t *cpu, uint32_t reg);
void m68020_write8_postinc(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68020_write8_predec(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68020_write16_postinc(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68020_write16_predec(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68020_write32_postinc(cpu_t *cpu, uint32_t reg, uint32_t value);
void m68020_write32_predec(cpu_t *cpu, uint32_t reg, uint32_t value);

// MOVEM registers to -(An) (mask bit 0 A7 ... bit 15 D0; An stored as its
// value minus the size; An unchanged after a fault), to ascending addresses
// from address (bit 0 D0 ... bit 15 A7), and from ascending addresses into
// a temporary set committed only when no read faulted, with the (An)+
// write-back to reg (or -1). size is 16 or 32.
void m68020_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size);
void m68020_movem_store_ea(cpu_t *cpu, uint32_t mask, uint32_t address, int size);
void m68020_movem_load_ea(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int reg);

// ---- The run loop the later models share --------------------------------------

// What a model puts in the shared run loop in place of the 68020's pieces.
struct m68k_pdx_tier_t {
    uint32_t (*slice_begin)(cpu_t *cpu, int *budget);
    void (*slice_end)(cpu_t *cpu, int *budget, uint32_t trace_at_start);
    void (*generic_step)(cpu_t *cpu, int *budget, uint32_t opcode);
    void (*predecode_entry)(predecode_block_t *block, uint32_t index, uint32_t page_address);
    void (*raise_line_a)(cpu_t *cpu);
    void (*raise_trap)(cpu_t *cpu, int n);
    void (*raise_zero_divide)(cpu_t *cpu);
    // Ids 16-326: the whole instruction from its opcode word, entered with
    // the instruction PC stored and PC past the opcode; the loop goes on at
    // the PC it leaves. Null sends those ids down the generic path.
    void (*per_form)(cpu_t *cpu, int *budget, uint32_t id, uint32_t opcode);
    // The switch core's routine per opcode, for the generic forms of a tier
    // without per_form: entered as per_form is, with the opcode.
    void (*const *opcodes)(cpu_t *cpu, uint32_t opcode);
};

// One slice of the predecoded executor with the model's pieces.
void m68k_pdx_run(cpu_t *cpu, int *budget, const m68k_pdx_tier_t *tier);
