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

// The start of a slice; the trace bits as they were once it is under way.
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

void m68020_switch_core(cpu_t *cpu, int *budget)
{
    m68020::switch_slice<m68020_lineF>(cpu, budget);
}
