// Stand-ins for the parts of the 68040 not built yet. Whoever builds the
// real one removes its lines here.
#include "core/cpu/m68040/m68040.h"

// The predecoded executor: until it exists every slice runs in the switch
// core.
void m68040_predecoded_run(cpu_t *cpu, int *budget)
{
    m68040_switch_core(cpu, budget);
}
