// The PowerPC CPU as the machine layer meets it. Stand-in until the PowerPC
// exists: no board builds one yet.
#pragma once

struct cpu_debug_ops_t;
struct ppc_t;

void ppc_free(ppc_t *cpu);
void ppc_reset(ppc_t *cpu);
void ppc_debug_ops_build(cpu_debug_ops_t *ops, ppc_t *cpu);
