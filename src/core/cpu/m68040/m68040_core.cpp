// The 68040 switch core: slice start, the fetch-and-dispatch loop, the slice
// end where a latched fault, the trace and interrupts are taken, the
// fault-PC guard and the reset after a double fault.

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/m68040/m68040_predecode.h"
#include "core/cpu/m68k_ops.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/m68k_switch.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/system.h"

// Runs the 68040 for one slice, through the predecoded executor or the switch core. The loop,
// slice checks and fetches are templates and helpers shared with other 68K cores; the model struct
// plugs the 68040's opcode table, exceptions and reset into them. The switch core, the generic
// step and the slice begin and end functions are all built on that one model, so both executors
// take faults and traces alike. A change to a model hook therefore reaches both.
void m68040_run(cpu_t *cpu, int *budget)
{
    if (predecode_enabled())
        m68040_predecoded_run(cpu, budget);
    else
        m68040_switch_core(cpu, budget);
}

void m68040_hard_reset(cpu_t *cpu)
{
    // The category is looked up once, on the first reset, and kept for later ones.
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

// A byte offset from VBR, not a vector number: 36 / 4 = vector 9.
constexpr uint32_t VEC_TRACE = 36;

// Lines 0 and 4 hold what the 68040 does differently from the 68020, line
// F is its own; the other lines are the 68020's.
struct model {
    static void hard_reset(cpu_t *cpu) { m68040_hard_reset(cpu); }
    static void fault_pc_slice(cpu_t *cpu, int *budget) { m68040_fault_pc_slice(cpu, budget); }
    static const m68020::line_handler_t *opcode_table()
    {
        return m68020::opcode_table<m68040_line0, m68040_line4, m68040_raise_line_a,
                                    m68040_lineF>();
    }
    // The whole opcode word is the index, so no line decoding is left to do at run time.
    static void dispatch(cpu_t *cpu, uint32_t op) { opcode_table()[op](cpu, op); }
    // The flag is a global set with the latched fault, not part of the cpu_t, hence the unused
    // argument.
    static bool mmu_fault(const cpu_t *) { return memory_fault_mmu != 0; }
    static void access_fault(cpu_t *cpu, uint32_t address, int read)
    {
        m68040_access_fault_restart(cpu, address, read);
    }
    static void bus_error(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
    {
        m68040_bus_error_exception(cpu, address, read, pc);
    }
    static void trace(cpu_t *cpu)
    {
        // Stacks the current PC, so the handler returns to the next instruction, and the SR as it
        // stands before exception entry turns trace off.
        m68040_exception_entry(cpu, VEC_TRACE, cpu->pc, cpu_get_sr(cpu));
    }
};

}  // namespace

void m68040_switch_core(cpu_t *cpu, int *budget)
{
    m68k::switch_slice<model>(cpu, budget);
}

void m68040_generic_step(cpu_t *cpu, int *budget, uint32_t opcode)
{
    m68k::generic_step<model>(cpu, budget, opcode);
}

void m68040_dispatch(cpu_t *cpu, uint32_t op)
{
    model::dispatch(cpu, op);
}

uint32_t m68040_slice_begin(cpu_t *cpu, int *budget)
{
    return m68k::slice_begin<model>(cpu, budget);
}

// Pass the value that m68040_slice_begin returned for this same slice: the code run in between may
// have changed the trace bits in SR.
void m68040_slice_end(cpu_t *cpu, int *budget, uint32_t trace_at_start)
{
    m68k::slice_end<model>(cpu, budget, trace_at_start);
}
