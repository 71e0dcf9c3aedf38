// Instruction semantics both PowerPC execution paths share and that are too
// large to repeat inline: the illegal-instruction path, the divides with the
// 601's POWER divide and multiply forms, sraw, the preparation of loads and
// stores with each model's alignment rules and little-endian swizzle, load
// and store multiple, the string instructions with the 601's lscbx, stwcx.,
// and the two-word doubleword accesses of little-endian mode.
//
// Every routine decodes its own fields from the instruction word. Divides by
// zero and signed overflow never trap: their results are fixed here. A fault
// in the middle of a multiple, string or byte-by-byte transfer stops it;
// what was already transferred stays.
#pragma once

#include <cstdint>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/memory/memory_access.h"

// cr with field 0 from a result (LT, GT or EQ) and SO from xer.
static inline uint32_t ppc_cr0_of(uint32_t cr, uint32_t xer, uint32_t value)
{
    int32_t s = (int32_t)value;
    uint32_t field = s < 0 ? 8 : s > 0 ? 4 : 2;
    return (cr & 0x0FFFFFFF) | field << 28 | ((xer & 0x80000000) ? 1u << 28 : 0);
}

static inline void ppc_record_cr0(ppc_t *cpu, uint32_t value)
{
    cpu->cr = ppc_cr0_of(cpu->cr, cpu->xer, value);
}

void ppc_illegal(ppc_t *cpu, uint32_t insn);
void ppc_divw(ppc_t *cpu, uint32_t insn);
void ppc_divwu(ppc_t *cpu, uint32_t insn);
void ppc_doz(ppc_t *cpu, uint32_t insn);      // 601
void ppc_mul601(ppc_t *cpu, uint32_t insn);   // 601 mul
void ppc_div601(ppc_t *cpu, uint32_t insn);   // 601 div
void ppc_divs601(ppc_t *cpu, uint32_t insn);  // 601 divs
void ppc_sraw(ppc_t *cpu, uint32_t insn);

// A load or store of size 1 to 8 that may be misaligned or little-endian.
// 0: the caller accesses *address itself (fast probe, then slow path);
// 1: done here byte by byte (a load's big-endian value in *value, a store's
// taken from it); -1: an exception was raised.
int ppc_access_prepare(ppc_t *cpu, uint32_t insn, uint32_t *address, int size, bool write,
                       uint64_t *value);
// An aligned big-endian access: translates *address when the current table
// cannot serve it. Non-zero: an exception was raised. Inline, as every load
// and store of both execution paths passes here.
static inline int ppc_translate_if_needed(ppc_t *cpu, uint32_t insn, uint32_t *address, bool write)
{
    if (cpu->msr & PPC_MSR_DR) {
        const uint64_t *table = write ? memory_write_table : memory_read_table;
        if (memory_read_table != memory_fast_read_super &&
            table[(*address & memory_address_mask) >> 12])
            return 0;
        return ppc_mmu_translate_data(cpu, insn, address, write);
    }
    if ((cpu->t_segments >> (*address >> 28)) & 1)
        return ppc_mmu_translate_data(cpu, insn, address, write);
    return 0;
}

void ppc_lmw(ppc_t *cpu, uint32_t insn);
void ppc_stmw(ppc_t *cpu, uint32_t insn);
void ppc_lswi(ppc_t *cpu, uint32_t insn);
void ppc_lswx(ppc_t *cpu, uint32_t insn);
void ppc_stswi(ppc_t *cpu, uint32_t insn);
void ppc_stswx(ppc_t *cpu, uint32_t insn);
// The string engines: registers from first upward (r31 wraps to r0), four
// bytes each from the most significant; a register equal to skip1 or skip2
// (-1: none) is not written.
void ppc_load_string(ppc_t *cpu, uint32_t insn, uint32_t address, int first, uint32_t count,
                     int skip1, int skip2);
void ppc_store_string(ppc_t *cpu, uint32_t insn, uint32_t address, int first, uint32_t count);
void ppc_lscbx(ppc_t *cpu, uint32_t insn);  // 601
void ppc_stwcx(ppc_t *cpu, uint32_t insn);
// The floating-point doubleword accesses while MSR[LE] is set; true when an
// exception was raised.
bool ppc_load_double_le(ppc_t *cpu, uint32_t insn, uint32_t address, uint64_t *value);
bool ppc_store_double_le(ppc_t *cpu, uint32_t insn, uint32_t address, uint64_t value);
