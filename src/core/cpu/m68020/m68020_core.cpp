// The 68020 switch core: slice start, the fetch-and-dispatch loop, the slice
// end where a latched fault, the trace and interrupts are taken, the
// fault-PC guard and the reset after a double fault.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68k_reset.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/m68k_switch.h"
#include "core/cpu/mmu.h"
#include "core/cpu/predecode.h"
#include "core/object/log.h"
#include "core/system.h"

// Runs a slice of 68020 instructions either predecoded or through the switch core, and makes that
// choice afresh on each call. The shared m68k templates carry the slice start, loop, end and
// single step, while switch_model gives them the 68020's dispatch, fault and trace hooks. Dispatch
// calls through a 65536-entry table, filled on first use and indexed by the whole opcode word.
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

using switch_model = m68020::switch_model<m68020_lineF>;

void m68020_dispatch(cpu_t *cpu, uint32_t op)
{
    switch_model::dispatch(cpu, op);
}

void m68020::build_opcode_table(line_handler_t *table, const line_handler_t (&lines)[16])
{
    // The top four bits pick the line, so 0x4E71 starts out with lines[4]. This loop must run
    // before the group fills, which overwrite the entries they have a handler for.
    for (uint32_t op = 0; op < 0x10000; op++)
        table[op] = lines[op >> 12];
    fill_line0(table);
    fill_moves(table);
    fill_line4(table);
    fill_arith(table);
    fill_lineE(table);
}

uint32_t m68020_slice_begin(cpu_t *cpu, int *budget)
{
    return m68k::slice_begin<switch_model>(cpu, budget);
}

void m68020_slice_end(cpu_t *cpu, int *budget, uint32_t trace_at_start)
{
    m68k::slice_end<switch_model>(cpu, budget, trace_at_start);
}

void m68020_generic_step(cpu_t *cpu, int *budget, uint32_t opcode)
{
    m68k::generic_step<switch_model>(cpu, budget, opcode);
}

void m68020_switch_core(cpu_t *cpu, int *budget)
{
    m68k::switch_slice<switch_model>(cpu, budget);
}
