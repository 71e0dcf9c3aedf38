// Stand-ins for the parts of the 68020 not built yet. Whoever builds the
// real one removes its lines here.
#include "core/cpu/m68020/m68020.h"

// The predecoded executor: until it exists every slice runs in the switch
// core.
void m68020_predecoded_run(cpu_t *cpu, int *budget)
{
    m68020_switch_core(cpu, budget);
}
