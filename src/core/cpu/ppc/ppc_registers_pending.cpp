/*
 * Answers every register query with 0 and ignores the arguments.
 */
#include "core/cpu/ppc/ppc_registers.h"

uint32_t ppc_get_pc(const ppc_t *)
{
    return 0;
}
uint32_t ppc_get_gpr(const ppc_t *, int)
{
    return 0;
}
