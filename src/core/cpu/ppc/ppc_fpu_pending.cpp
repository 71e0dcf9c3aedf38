// Stand-ins for the floating-point instructions until the FPU exists: each
// takes the illegal-instruction path, so guest code sees a program exception
// rather than a silently wrong result.

#include "core/cpu/ppc/ppc_fpu.h"
#include "core/cpu/ppc/ppc_helpers.h"

void ppc_fpu_arith(ppc_t *cpu, uint32_t word, int, bool)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_frsp(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_fres(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_frsqrte(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_fsel(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_fctiw(ppc_t *cpu, uint32_t word, bool)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_fcmp(ppc_t *cpu, uint32_t word, bool)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_mcrfs(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_mtfsf(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_mtfsfi(ppc_t *cpu, uint32_t word)
{
    ppc_illegal(cpu, word);
}

void ppc_fpu_mtfsb(ppc_t *cpu, uint32_t word, bool)
{
    ppc_illegal(cpu, word);
}
