// The 68030's predecoded executor: the 68020 tier's loop and handlers with
// the 68030's generic step, which also serves the generic forms of line F
// and UNDEFINED, where the two models differ.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68020/m68020_predecode.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/m68030/m68030_predecode.h"
#include "core/cpu/m68k_switch.h"

void m68030_generic_step(cpu_t *cpu, int *budget, uint32_t opcode)
{
    m68k::generic_step<m68020::switch_model<m68030_lineF>>(cpu, budget, opcode);
}

void m68030_predecoded_run(cpu_t *cpu, int *budget)
{
    static const m68k_pdx_tier_t tier = {
        m68020_slice_begin,
        m68020_slice_end,
        m68030_generic_step,
        m68020_predecode_entry,
        m68020_raise_line_a,
        m68020_raise_trap,
        m68020_raise_zero_divide,
        nullptr,
        m68020::switch_model<m68030_lineF>::opcode_table(),
    };
    m68k_pdx_run(cpu, budget, &tier);
}
