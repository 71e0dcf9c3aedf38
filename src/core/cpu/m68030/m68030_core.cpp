// The 68030's run entry and switch core: the 68020's loop and lines with
// the 68030's line F.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/m68k_run.h"
#include "core/cpu/m68k_switch.h"
#include "core/cpu/predecode.h"

void m68030_run(cpu_t *cpu, int *budget)
{
    if (predecode_enabled())
        m68030_predecoded_run(cpu, budget);
    else
        m68030_switch_core(cpu, budget);
}

void m68030_switch_core(cpu_t *cpu, int *budget)
{
    m68k::switch_slice<m68020::switch_model<m68030_lineF>>(cpu, budget);
}
