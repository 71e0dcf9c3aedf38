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

void m68020_dispatch(cpu_t *cpu, uint32_t op)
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

namespace {

struct model {
    static void hard_reset(cpu_t *cpu) { m68020_hard_reset(cpu); }
    static void fault_pc_slice(cpu_t *cpu, int *budget) { m68020_fault_pc_slice(cpu, budget); }
    static void dispatch(cpu_t *cpu, uint32_t op) { m68020_dispatch(cpu, op); }
    static bool mmu_fault(const cpu_t *cpu)
    {
        return cpu->mmu && cpu->mmu->enabled && memory_fault_mmu;
    }
    static void access_fault(cpu_t *cpu, uint32_t address, int read)
    {
        m68020_access_fault_restart(cpu, address, read);
    }
    static void bus_error(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
    {
        m68020_bus_error_exception(cpu, address, read, pc);
    }
    static void trace(cpu_t *cpu)
    {
        m68020_exception_entry(cpu, m68020::VEC_TRACE, cpu->pc, cpu_get_sr(cpu), 2);
    }
};

}  // namespace

void m68020_switch_core(cpu_t *cpu, int *budget)
{
    m68k::switch_slice<model>(cpu, budget);
}
