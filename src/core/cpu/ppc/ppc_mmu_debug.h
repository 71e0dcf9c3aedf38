// The debugger's side of the PowerPC MMU: translations that change nothing
// (no exception, no R/C update, no cache fill) and the walk trace a lookup
// records step by step when it is given one.
#pragma once

#include <cstdint>

#include "core/cpu/mmu_methods.h"
#include "core/cpu/ppc/ppc.h"

// What a lookup writes while it runs: the steps (NULL records none), the
// name of its BAT step, and the route that decided the translation.
struct ppc_walk_t {
    mmu_walk_trace_t *steps;
    const char *bat_name;  // "bat" on the 601, "ibat" or "dbat" on the 604/750
    mmu_trace_step_t *bat_step;
    const char *via;  // "identity", "bat", "segment" or "page"
    uint8_t readable;
    uint8_t writable;
    int32_t run_size;  // log2 of the aligned region translating linearly
};

// The lookup behind the MMU node's translate, walk and map: fills phys,
// valid, via, access and the run size; the steps too when trace is given.
void ppc_mmu_inspect(ppc_t *cpu, uint32_t ea, bool data_side, bool pr, mmu_lookup_t *out,
                     mmu_walk_trace_t *trace);
// The physical address of ea with the current privilege level, changing
// nothing; *valid false (and ea returned) when it does not translate.
uint32_t ppc_debug_translate(ppc_t *cpu, uint32_t ea, bool data_side, bool *valid);
// The data side as if MSR[DR] were set, for the debugger's forced data view;
// *valid false (and ea returned) when it does not translate.
uint32_t ppc_debug_translate_forced(ppc_t *cpu, uint32_t ea, bool *valid);

// Steps of the trace (all accept a NULL trace).
void ppc_trace_segment(ppc_walk_t *trace, uint32_t ea, uint32_t sr, bool pr, bool next);
// The fields of a BAT hit on the trace's BAT step.
void ppc_trace_bat_hit(mmu_trace_step_t *step, int index, uint32_t upper, uint32_t lower,
                       uint32_t key, uint32_t pp, uint32_t length, uint32_t phys);
