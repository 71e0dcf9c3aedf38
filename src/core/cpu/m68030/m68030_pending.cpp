// Stand-ins for the parts of the 68030 not built yet. Whoever builds the
// real one removes its lines here.
#include "core/cpu/m68030/m68030.h"

// The predecoded executor: until it exists every slice runs in the switch
// core.
void m68030_predecoded_run(cpu_t *cpu, int *budget)
{
    m68030_switch_core(cpu, budget);
}
