// The 68020 switch core: slice start, the fetch-and-dispatch loop, the slice
// end where a latched fault, the trace and interrupts are taken, the
// fault-PC guard and the reset after a double fault.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68k_reset.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/mmu.h"
#include "core/cpu/predecode.h"
#include "core/object/log.h"
#include "core/system.h"

void m68020_run(cpu_t *cpu, int *budget)
{
    if (predecode_enabled())
        m68020_predecoded_run(cpu, budget);
    else
        m68020_switch_core(cpu, budget);
}

void m68020_hard_reset(cpu_t *cpu)
{
    static log_category_t *cat = log_category_get("cpu");
    if (log_level(cat) >= 1)
        log_printf(cat, 1, "Hardware reset (double bus error → HALT → RESET)");
    system_reset_devices();
    m68k_reset(cpu);
}

void m68020_fault_pc_slice(cpu_t *cpu, int *budget)
{
    cpu_fault_pc_slice(cpu, budget);
}

namespace {

void dispatch(cpu_t *cpu, uint32_t op)
{
    switch (op >> 12) {
    case 0x0:
        m68020_line0(cpu, op);
        return;
    case 0x1:
    case 0x2:
    case 0x3:
        m68020_line_move(cpu, op);
        return;
    case 0x4:
        m68020_line4(cpu, op);
        return;
    case 0x5:
        m68020_line5(cpu, op);
        return;
    case 0x6:
        m68020_line6(cpu, op);
        return;
    case 0x7:
        m68020_line7(cpu, op);
        return;
    case 0x8:
        m68020_line8(cpu, op);
        return;
    case 0x9:
        m68020_line9(cpu, op);
        return;
    case 0xA:
        m68020_raise_line_a(cpu);
        return;
    case 0xB:
        m68020_lineB(cpu, op);
        return;
    case 0xC:
        m68020_lineC(cpu, op);
        return;
    case 0xD:
        m68020_lineD(cpu, op);
        return;
    case 0xE:
        m68020_lineE(cpu, op);
        return;
    default:
        m68020_lineF(cpu, op);
        return;
    }
}

}  // namespace

uint32_t m68020_slice_begin(cpu_t *cpu, int *budget)
{
    if (cpu->reset_pending) {
        cpu->reset_pending = 0;
        m68020_hard_reset(cpu);
    }
    cpu_select_page_tables(cpu);
    cpu_slice_budget = budget;
    cpu_check_interrupts(cpu);
    if (cpu->bus_error_pc)
        m68020_fault_pc_slice(cpu, budget);
    uint32_t trace = cpu->trace;
    // A traced slice runs exactly one instruction.
    if ((trace & 2) && *budget >= 2) {
        cpu_slice_skipped += (uint32_t)(*budget - 1);
        *budget = 1;
    }
    return trace;
}

// At most one fault, then one trace, then one interrupt; a fault
// suppresses the trace of its slice.
void m68020_slice_end(cpu_t *cpu, int *budget, uint32_t trace_at_start)
{
    if (*budget < 0)
        *budget = 0;
    if (memory_fault_pending) {
        memory_fault_pending = 0;
        uint32_t address = memory_fault_addr;
        int read = memory_fault_read;
        if (cpu->mmu && cpu->mmu->enabled && memory_fault_mmu)
            m68020_access_fault_restart(cpu, address, read);
        else
            m68020_bus_error_exception(cpu, address, read, cpu->pc);
        cpu_select_page_tables(cpu);
    } else if ((trace_at_start & 2) && (cpu->trace & 2)) {
        m68020_exception_entry(cpu, m68020::VEC_TRACE, cpu->pc, cpu_get_sr(cpu), 2);
    }
    cpu_check_interrupts(cpu);
    cpu_slice_budget = nullptr;
}

void m68020_generic_step(cpu_t *cpu, int *, uint32_t opcode)
{
    dispatch(cpu, opcode);
}

void m68020_switch_core(cpu_t *cpu, int *budget)
{
    uint32_t trace = m68020_slice_begin(cpu, budget);
    while (*budget > 0) {
        uint32_t pc = cpu->pc;
        uint32_t a = pc & memory_address_mask;
        uint64_t e = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        uint32_t op;
        // One host load for the opcode while a whole long stays in the page;
        // the last halfword of a page goes through the slow path.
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
        dispatch(cpu, op);
    }
    m68020_slice_end(cpu, budget, trace);
}
