// The 68000 switch core: slice start, the fetch-and-dispatch loop and the
// slice end where a latched fault becomes its exception.

#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68k_run.h"

// The predecoded tier of the 68000 is not part of this build, so the run
// entry always takes the switch core.
void m68000_run(cpu_t *cpu, int *budget)
{
    m68000_switch_core(cpu, budget);
}

namespace {

// A latched fault becomes its exception: an address error stacks the PC the
// instruction reached, a bus error the instruction PC + 2.
void take_latched_fault(cpu_t *cpu)
{
    if (!memory_fault_pending)
        return;
    memory_fault_pending = 0;
    uint32_t pc = memory_fault_address_error ? cpu->pc : cpu->insn_pc + 2;
    m68000_bus_error_exception(cpu, memory_fault_addr, memory_fault_read, pc);
    cpu_select_page_tables(cpu);
}

}  // namespace

void m68000_switch_core(cpu_t *cpu, int *budget)
{
    if (cpu->reset_pending) {
        cpu->reset_pending = 0;
        m68000_hard_reset(cpu);
    }
    cpu_select_page_tables(cpu);
    cpu_slice_budget = budget;
    cpu_check_interrupts(cpu);
    if (cpu->bus_error_pc)
        m68000_fault_pc_slice(cpu, budget);

    while (*budget > 0) {
        // The 68000 keeps a 24-bit PC.
        uint32_t pc = cpu->pc & 0xFFFFFF;
        cpu->pc = pc;
        if (__builtin_expect(pc & 1, 0)) {
            m68000_fetch_address_error(cpu);
            break;
        }
        uint32_t op = memory_cpu_read_16(pc);
        cpu->insn_pc = pc;
        // While a fault is latched the snapshot keeps describing the
        // instruction before (the line-F fetch-fault rule reads it).
        if (!memory_fault_pending) {
            cpu->core[0] = op;
            cpu->core[1] = pc;
        }
        cpu->pc = pc + 2;
        if (*budget > 0)
            --*budget;
        switch (op >> 12) {
        case 0x0:
            m68000_line0(cpu, op);
            break;
        case 0x1:
        case 0x2:
        case 0x3:
            m68000_line_move(cpu, op);
            break;
        case 0x4:
            m68000_line4(cpu, op);
            break;
        case 0x5:
            m68000_line5(cpu, op);
            break;
        case 0x6:
            m68000_line6(cpu, op);
            break;
        case 0x7:
            m68000_line7(cpu, op);
            break;
        case 0x8:
            m68000_line8(cpu, op);
            break;
        case 0x9:
        case 0xD:
            m68000_line_addsub(cpu, op);
            break;
        case 0xA:
            m68000_raise_line_a(cpu);
            break;
        case 0xB:
            m68000_lineB(cpu, op);
            break;
        case 0xC:
            m68000_lineC(cpu, op);
            break;
        case 0xE:
            m68000_lineE(cpu, op);
            break;
        default:
            m68000_raise_line_f(cpu, (uint16_t)op);
            break;
        }
    }
    if (*budget < 0)
        *budget = 0;

    take_latched_fault(cpu);
    cpu_check_interrupts(cpu);
    cpu_slice_budget = nullptr;
}
