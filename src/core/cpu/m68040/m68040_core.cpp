// The 68040 switch core: slice start, the fetch-and-dispatch loop, the slice
// end where a latched fault, the trace and interrupts are taken, the
// fault-PC guard and the reset after a double fault.

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/m68k_ops.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/system.h"

void m68040_run(cpu_t *cpu, int *budget)
{
    if (predecode_enabled())
        m68040_predecoded_run(cpu, budget);
    else
        m68040_switch_core(cpu, budget);
}

void m68040_hard_reset(cpu_t *cpu)
{
    static log_category_t *cat = log_category_get("cpu");
    if (cat && log_level(cat) >= 1)
        log_printf(cat, 1, "Hardware reset (double bus error → HALT → RESET)");
    system_reset_devices();
    m68040_reset(cpu);
}

void m68040_fault_pc_slice(cpu_t *cpu, int *budget)
{
    cpu_fault_pc_slice(cpu, budget);
}

uint16_t m68040_fetch16(cpu_t *cpu, bool advance)
{
    return m68k::fetch16(cpu, advance);
}

uint32_t m68040_fetch32(cpu_t *cpu, bool advance)
{
    return m68k::fetch32(cpu, advance);
}

namespace {

constexpr uint32_t VEC_TRACE = 36;

// The integer lines the 68040 shares with the 68020 go straight to its
// bodies; lines 0 and 4 hold what the two models do differently.
void dispatch(cpu_t *cpu, uint32_t op)
{
    switch (op >> 12) {
    case 0x0:
        m68040_line0(cpu, op);
        return;
    case 0x1:
    case 0x2:
    case 0x3:
        m68020_line_move(cpu, op);
        return;
    case 0x4:
        m68040_line4(cpu, op);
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
        m68040_raise_line_a(cpu);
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
        m68040_lineF(cpu, op);
        return;
    }
}

// The start of a slice; the trace bits as they were once it is under way.
uint32_t slice_begin(cpu_t *cpu, int *budget)
{
    if (cpu->reset_pending) {
        cpu->reset_pending = 0;
        m68040_hard_reset(cpu);
    }
    cpu_select_page_tables(cpu);
    cpu_slice_budget = budget;
    cpu_check_interrupts(cpu);
    if (cpu->bus_error_pc)
        m68040_fault_pc_slice(cpu, budget);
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
void slice_end(cpu_t *cpu, int *budget, uint32_t trace_at_start)
{
    if (*budget < 0)
        *budget = 0;
    if (memory_fault_pending) {
        memory_fault_pending = 0;
        uint32_t address = memory_fault_addr;
        int read = memory_fault_read;
        if (memory_fault_mmu)
            m68040_access_fault_restart(cpu, address, read);
        else
            m68040_bus_error_exception(cpu, address, read, cpu->pc);
        cpu_select_page_tables(cpu);
    } else if ((trace_at_start & 2) && (cpu->trace & 2)) {
        m68040_exception_entry(cpu, VEC_TRACE, cpu->pc, cpu_get_sr(cpu));
    }
    cpu_check_interrupts(cpu);
    cpu_slice_budget = nullptr;
}

}  // namespace

void m68040_switch_core(cpu_t *cpu, int *budget)
{
    uint32_t trace = slice_begin(cpu, budget);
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
        dispatch(cpu, op);
    }
    slice_end(cpu, budget, trace);
}
