// The calls the machine layer's PowerPC core builder makes on the PowerPC
// CPU beyond what ppc.h offers yet.
//
// Stand-ins until the PowerPC exists (ppc_services_pending.cpp): no CPU can
// be made yet, so the builder stops at its "cpu" part.
#pragma once

#include <cstdint>

struct checkpoint_t;
struct cpu_ops_t;
struct memory_cpu_hooks_t;
struct ppc_t;
struct scheduler_t;

// A PowerPC 601, 604 or 750 (created, or restored from stream); NULL when
// it cannot be made.
ppc_t *ppc_create(checkpoint_t *stream, uint32_t model);
void ppc_checkpoint_save(ppc_t *cpu, checkpoint_t *stream);
// The board's PVR and HID1 values.
void ppc_set_board_config(ppc_t *cpu, uint32_t pvr, uint32_t hid1);
// Ties the timebase and decrementer to the scheduler's clock.
void ppc_timebase_init(ppc_t *cpu, scheduler_t *scheduler, uint32_t clock_hz, uint32_t parameter);
// The scheduler's view of the CPU.
void ppc_cpu_ops_build(cpu_ops_t *ops, ppc_t *cpu);
// The memory map's view of the CPU (own user tables, translation, activation).
void ppc_memory_iface_build(memory_cpu_hooks_t *hooks, ppc_t *cpu);
