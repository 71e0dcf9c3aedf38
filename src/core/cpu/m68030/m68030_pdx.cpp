// The 68030's predecoded executor: the 68020 tier's loop and handlers with
// the 68030's generic step.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/m68030/m68030_predecode.h"

void m68030_generic_step(cpu_t *cpu, int *budget, uint32_t opcode)
{
    m68020::generic_step<m68030_lineF>(cpu, budget, opcode);
}

void m68030_predecoded_run(cpu_t *cpu, int *budget)
{
    m68020_pdx_run(cpu, budget, m68030_generic_step);
}
