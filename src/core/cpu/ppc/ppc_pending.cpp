// Stand-ins for the parts of the PowerPC not built yet: the predecoded
// executor. It goes when its part exists.

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_interp_ops.h"

// The predecoded executor: until it exists the plain interpreter runs the
// slice, so turning predecoding on changes nothing a guest can see.
void ppc_predecoded_run(ppc_t *cpu, int *budget)
{
    ppc_interpret_plain(cpu, budget);
}
