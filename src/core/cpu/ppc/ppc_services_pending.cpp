// Stand-ins for the calls of ppc_services.h. The PowerPC removes them.
#include "core/cpu/ppc/ppc_services.h"

#include "core/memory/memory.h"
#include "core/scheduler/scheduler.h"

// NULL is the documented failure result, so the caller gets no CPU.
ppc_t *ppc_create(checkpoint_t *, uint32_t)
{
    return nullptr;
}
void ppc_checkpoint_save(ppc_t *, checkpoint_t *) {}
void ppc_set_board_config(ppc_t *, uint32_t, uint32_t) {}
void ppc_timebase_init(ppc_t *, scheduler_t *, uint32_t, uint32_t) {}
// Keeps the cpu pointer as the first member and leaves the others null.
void ppc_cpu_ops_build(cpu_ops_t *ops, ppc_t *cpu)
{
    *ops = {cpu, nullptr, nullptr, nullptr};
}
// Clears the struct first, so whatever is not set below stays zero.
void ppc_memory_iface_build(memory_cpu_hooks_t *hooks, ppc_t *cpu)
{
    *hooks = {};
    hooks->own_user_tables = 1;
    hooks->user = cpu;
    hooks->direct_pages = 1;
}
