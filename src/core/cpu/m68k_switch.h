// The slice frame the switch cores of the 68020 and later share: the checks
// at slice start, the fetch-and-dispatch loop, and the slice end where a
// latched fault, the trace and interrupts are taken; and the line-F entry's
// test for a fault of the opcode fetch. A model supplies its own pieces
// through a traits type:
//
//   static void hard_reset(cpu_t *);
//   static void fault_pc_slice(cpu_t *, int *budget);
//   static const H *opcode_table();  // a routine (cpu, op) per opcode
//   static void dispatch(cpu_t *, uint32_t op);
//   static bool mmu_fault(const cpu_t *);   // the latched fault is the MMU's
//   static void access_fault(cpu_t *, uint32_t address, int read);
//   static void bus_error(cpu_t *, uint32_t address, int read, uint32_t pc);
//   static void trace(cpu_t *);             // the trace exception
#pragma once

#include <cstdint>

#include "core/cpu/cpu.h"
#include "core/cpu/m68k_ops.h"
#include "core/memory/memory_access.h"
#include "core/scheduler/scheduler_slice.h"

namespace m68k {

// The start of a slice: a requested reset, the page tables, interrupts, the
// fault-PC guard and the single step of T1; the trace bits as they were
// once the slice is under way.
template <typename Model>
uint32_t slice_begin(cpu_t *cpu, int *budget)
{
    if (cpu->reset_pending) {
        cpu->reset_pending = 0;
        Model::hard_reset(cpu);
    }
    cpu_select_page_tables(cpu);
    cpu_slice_budget = budget;
    cpu_check_interrupts(cpu);
    if (cpu->bus_error_pc)
        Model::fault_pc_slice(cpu, budget);
    uint32_t trace_at_start = cpu->trace;
    // A traced slice runs exactly one instruction.
    if ((trace_at_start & 2) && *budget >= 2) {
        cpu_slice_skipped += (uint32_t)(*budget - 1);
        *budget = 1;
    }
    return trace_at_start;
}

// The end of a slice: at most one fault, then one trace, then one
// interrupt; a fault suppresses the trace of its slice.
template <typename Model>
void slice_end(cpu_t *cpu, int *budget, uint32_t trace_at_start)
{
    if (*budget < 0)
        *budget = 0;
    if (memory_fault_pending) {
        memory_fault_pending = 0;
        uint32_t address = memory_fault_addr;
        int read = memory_fault_read;
        if (Model::mmu_fault(cpu))
            Model::access_fault(cpu, address, read);
        else
            Model::bus_error(cpu, address, read, cpu->pc);
        cpu_select_page_tables(cpu);
    } else if ((trace_at_start & 2) && (cpu->trace & 2)) {
        Model::trace(cpu);
    }
    cpu_check_interrupts(cpu);
    cpu_slice_budget = nullptr;
}

template <typename Model>
void switch_slice(cpu_t *cpu, int *budget)
{
    uint32_t trace_at_start = slice_begin<Model>(cpu, budget);
    const auto *table = Model::opcode_table();
    while (*budget > 0) {
        uint32_t pc = cpu->pc;
        uint32_t a = pc & memory_address_mask;
        uint64_t e = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        uint32_t op;
        // One host load for the opcode while a whole long stays in the page;
        // the last three bytes of a page go through the slow path.
        if (__builtin_expect((e & 1) && (a & MEMORY_PAGE_MASK) <= MEMORY_PAGE_SIZE - 4, 1)) {
            op = memory_load_be<uint32_t>(memory_fast_host(e, a)) >> 16;
            cpu->insn_pc = pc;
            cpu->pc = pc + 2;
            *budget -= 1;
        } else {
            op = memory_read_16(a);
            cpu->insn_pc = pc;
            cpu->pc = pc + 2;
            // A fault the fetch latched has already ended the slice.
            *budget -= *budget > 0;
        }
        table[op](cpu, op);
    }
    slice_end<Model>(cpu, budget, trace_at_start);
}

// One instruction for a predecoded executor's generic step, its opcode
// fetched: STOP and the fault routines cut the slice through
// cpu_slice_budget, so the budget given (when there is one) is the one they
// must cut.
template <typename Model>
void generic_step(cpu_t *cpu, int *budget, uint32_t opcode)
{
    int *slice = cpu_slice_budget;
    if (budget)
        cpu_slice_budget = budget;
    Model::dispatch(cpu, opcode & 0xFFFF);
    cpu_slice_budget = slice;
}

// Before a line-F exception: a fault the fetch of the instruction latched
// becomes its access-fault restart or bus error, and $FFFF read from a page
// nothing maps a bus error at the instruction. True when one was taken.
template <typename Model>
bool line_f_fetch_fault(cpu_t *cpu, uint16_t opcode)
{
    uint32_t insn_pc = cpu->insn_pc;
    if (memory_fault_pending) {
        uint32_t fault = memory_fault_addr;
        if (memory_fault_mmu && fault - insn_pc <= 21) {
            memory_fault_pending = 0;
            Model::access_fault(cpu, fault, 1);
            return true;
        }
        if (!memory_fault_mmu && fault == insn_pc) {
            memory_fault_pending = 0;
            Model::bus_error(cpu, fault, 1, insn_pc);
            return true;
        }
    }
    if (opcode == 0xFFFF && opcode_page_unmapped(insn_pc)) {
        // All ones read from memory that is not there: a bus error on the
        // fetch, not an instruction.
        if (!memory_fault_pending) {
            memory_fault_fc = (uint16_t)data_fc(cpu);
            memory_fault_mmu = 0;
        }
        Model::bus_error(cpu, insn_pc, 1, insn_pc);
        return true;
    }
    return false;
}

}  // namespace m68k
