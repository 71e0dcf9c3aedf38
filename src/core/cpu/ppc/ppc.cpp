#include "core/cpu/ppc/ppc.h"

void ppc_free(ppc_t *) {}
void ppc_reset(ppc_t *) {}
void ppc_debug_ops_build(cpu_debug_ops_t *, ppc_t *) {}
