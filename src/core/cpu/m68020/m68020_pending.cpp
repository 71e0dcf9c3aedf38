// Stand-ins for the parts of the 68020 not built yet. Whoever builds the
// real one removes its lines here.
#include "core/cpu/m68020/m68020.h"

// The coprocessor interface (FPU and MC68851): every line-F opcode takes the
// line-F path.
void m68020_lineF(cpu_t *cpu, uint32_t op)
{
    m68020_raise_line_f(cpu, (uint16_t)op);
}
