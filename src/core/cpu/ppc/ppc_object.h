// The PowerPC as the debugger and the object tree see it: the classes of the
// nodes `cpu`, `cpu.mmu` and `cpu.fpu`, the callbacks of the debugger's
// operations record.
#pragma once

#include <cstdint>

#include "core/cpu/ppc/ppc.h"

struct obj_class_t;

extern const obj_class_t ppc_class;
extern const obj_class_t ppc_mmu_class;
extern const obj_class_t ppc_fpu_class;

// Fills the callbacks of the debugger's record (not its CPU or name).
void ppc_debug_ops_fill(cpu_debug_ops_t *ops);
