// The PowerPC registers the machine layer reads (the status line).
//
// Stand-ins until the PowerPC exists (ppc_registers_pending.cpp): no CPU can
// be made yet, so every register reads 0.
#pragma once

#include <cstdint>

struct ppc_t;

uint32_t ppc_get_pc(const ppc_t *cpu);
uint32_t ppc_get_gpr(const ppc_t *cpu, int n);  // general register n (0-31)
