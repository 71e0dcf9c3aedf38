// Stand-ins for the parts of the 68K CPU that are not built yet, so that the
// CPU state and the MMU context link and run without them. Whoever builds the
// real one removes its lines here.
#include "core/cpu/cpu.h"
#include "core/cpu/m68k_run.h"

// Execution cores not built yet: a slice executes nothing.
void m68030_run(cpu_t *, int *budget)
{
    *budget = 0;
}
