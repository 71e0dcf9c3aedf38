// Stand-ins for the parts of the 68040 not built yet. Whoever builds the
// real one removes its lines here.
#include "core/cpu/m68040/m68040.h"

// The predecoded executor: until it exists every slice runs in the switch
// core.
void m68040_predecoded_run(cpu_t *cpu, int *budget)
{
    m68040_switch_core(cpu, budget);
}

// The FPU, MOVE16, cache and MMU instructions of line F: every line-F
// opcode takes the line-F path.
void m68040_lineF(cpu_t *cpu, uint32_t op)
{
    m68040_raise_line_f(cpu, (uint16_t)op);
}
