// Puts the memory layer's process-wide state back after a test that ran
// guest accesses: no map current, no MMU services, an empty fault latch and
// register snapshot, no host penalty and no running slice. Call it after
// freeing the test's map.
#pragma once

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/scheduler/scheduler_slice.h"

namespace tqtest {

inline void reset_memory_state()
{
    memory_set_active(nullptr);
    memory_set_mmu_ops(nullptr);
    memory_fault_pending = 0;
    memory_fault_mmu = 0;
    memory_fault_address_error = 0;
    memory_fault_regs_source = nullptr;
    memory_fault_regs_valid = 0;
    memory_host_penalty = 0;
    cpu_slice_budget = nullptr;
    cpu_slice_skipped = 0;
}

}  // namespace tqtest
