// Stand-ins for the parts of the PowerPC not built yet: the predecoded
// executor and the debugger's view (object classes and operations). Each
// goes when its part exists.

#include <cstdio>

#include "core/cpu/cpu_debug_ops.h"
#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_mmu_inspect.h"
#include "core/cpu/ppc/ppc_object.h"
#include "core/object/obj_class.h"

// The predecoded executor: until it exists the plain interpreter runs the
// slice, so turning predecoding on changes nothing a guest can see.
void ppc_predecoded_run(ppc_t *cpu, int *budget)
{
    ppc_interpret_plain(cpu, budget);
}

// The debugger's view: nodes without members.
const obj_class_t ppc_class = {.name = "ppc", .doc = "The PowerPC CPU"};
const obj_class_t ppc_mmu_class = {.name = "ppc_mmu", .doc = "The PowerPC MMU"};
const obj_class_t ppc_fpu_class = {.name = "ppc_fpu", .doc = "The PowerPC FPU"};

namespace {

ppc_t *as_ppc(void *cpu)
{
    return (ppc_t *)cpu;
}

uint32_t get_pc(void *cpu)
{
    return as_ppc(cpu)->pc;
}

void set_pc(void *cpu, uint32_t pc)
{
    as_ppc(cpu)->pc = pc;
}

int disassemble(void *, uint32_t, char *text, size_t size)
{
    std::snprintf(text, size, "?");
    return 4;
}

uint32_t translate(void *cpu, uint32_t address, int *valid, bool data_side)
{
    bool ok = false;
    uint32_t phys = ppc_debug_translate(as_ppc(cpu), address, data_side, &ok);
    *valid = ok;
    return phys;
}

uint32_t translate_data(void *cpu, uint32_t address, int *valid)
{
    return translate(cpu, address, valid, true);
}

uint32_t translate_fetch(void *cpu, uint32_t address, int *valid)
{
    return translate(cpu, address, valid, false);
}

bool is_supervisor(void *cpu)
{
    return !(as_ppc(cpu)->msr & PPC_MSR_PR);
}

}  // namespace

void ppc_debug_ops_fill(cpu_debug_ops_t *ops)
{
    *ops = {};
    ops->get_pc = get_pc;
    ops->set_pc = set_pc;
    ops->disassemble = disassemble;
    ops->translate = translate_data;
    ops->translate_fetch = translate_fetch;
    ops->is_supervisor = is_supervisor;
}
