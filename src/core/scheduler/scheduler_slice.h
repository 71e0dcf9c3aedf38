// The running CPU slice as the scheduler publishes it for the memory access
// paths and the CPU cores. One machine runs at a time, so this is
// process-wide; it belongs to the engine thread.
//
// While a slice runs, `scheduler_slice.remaining` points at the slice's
// remaining-instruction count, which the CPU decrements once per instruction.
// The access paths shorten the slice without a call:
//   - an I/O penalty (charged access cycles) takes whole instructions from the
//     remaining count into `penalty_consumed`, or, when they do not fit, into
//     `penalty_carried` for the next slices; the rest below one instruction
//     accumulates in `penalty_remainder` (1/256 cycles, below `ecpi`);
//   - a bus error or a trace step moves the remaining count into
//     `cpu_slice_skipped` and sets it to 0, so the faulting instruction is the
//     last of its slice and the skipped instructions are not charged.
// Between slices `remaining` is NULL and the counts are 0.
#pragma once

#include <cstdint>

struct scheduler_slice_t {
    int *remaining;             // the slice's remaining count, NULL between slices
    uint32_t ecpi;              // effective cycles per instruction x 256
    int32_t penalty_remainder;  // charged cycles below one instruction, x 256
    uint32_t penalty_consumed;  // penalty instructions taken from this slice
    uint32_t penalty_carried;   // penalty instructions left for later slices
    uint64_t cycle_base;        // cycles elapsed up to the start of the slice
    uint32_t fraction;          // sub-cycle rest of the cycle base, x 256
    uint32_t length;            // instructions handed out for the slice
    uint32_t tick_ratio;        // CPU cycles per 783.36 kHz tick, x 256
};

extern scheduler_slice_t scheduler_slice;

// Instructions a bus error or trace step took away from the running slice;
// the run loop clears it before each slice.
extern uint32_t cpu_slice_skipped;

// Ends the running slice after the current instruction: what is left of the
// budget (the CPU's published count, NULL between slices) is counted as
// skipped and the budget becomes 0.
static inline void scheduler_slice_cut(int *budget)
{
    if (!budget)
        return;
    if (*budget > 0)
        cpu_slice_skipped += (uint32_t)*budget;
    *budget = 0;
}
