// The single-opcode interpreter of the predecoded tier: one 68000
// instruction whose opcode the caller fetched. It runs the switch core's
// handler of the opcode, so an instruction behaves alike in both tiers,
// whichever runs it: the same operand forms, memory paths, fault discipline
// and exceptions.
#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68000/m68000_predecode.h"

void m68000_generic_step(cpu_t *cpu, int *budget, uint32_t opcode)
{
    // STOP and the fault routines cut the slice through cpu_slice_budget;
    // the caller's budget is the one they must cut.
    int *slice = cpu_slice_budget;
    if (budget)
        cpu_slice_budget = budget;
    opcode &= 0xFFFF;
    m68000_dispatch[opcode >> 12][opcode & 0xFFF](cpu, opcode);
    cpu_slice_budget = slice;
}
