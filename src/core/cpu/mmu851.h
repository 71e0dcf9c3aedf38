// The MC68851 PMMU of the 68020 machines that carry one (MMU context kind 1):
// its reset, the root-pointer table behind CRP loads and PFLUSHR, the
// PSAVE/PRESTORE state frames and the PSR conditions of its branches.
#pragma once

#include <cstdint>

struct mmu_t;

// The largest PSAVE frame, in longs (76 bytes).
constexpr int MMU851_FRAME_LONGS = 19;

// The PMMU's reset: translation off (TC's E bit), breakpoints disarmed,
// access levels off, the root-pointer table emptied, the translation cache
// flushed. The root pointers and the status registers keep their values.
// NULL is ignored.
void mmu851_reset(mmu_t *ctx);

// After CRP has been loaded: the table entry that holds it (an entry with the
// same L/U bit and table address, else a free one, else the next to be
// replaced) takes it, PCSR says which and whether it changed, and the
// translation cache is flushed.
void mmu851_rpt_load(mmu_t *ctx);
// PFLUSHR: the first valid entry equal to value in all 64 bits is dropped and
// the cache flushed; nothing happens when none is equal.
void mmu851_rpt_invalidate(mmu_t *ctx, uint64_t value);

// The PSAVE frame as longs; returns its size in bytes (36, or 76 when a
// breakpoint is armed).
int mmu851_psave_frame(const mmu_t *ctx, uint32_t frame[MMU851_FRAME_LONGS]);
// The size in bytes of a PRESTORE frame from its first long (4, 36, 44 or
// 76), or 0 for a frame that is refused.
int mmu851_prestore_size(uint32_t first);
// Applies a PRESTORE frame of that size (from mmu851_prestore_size).
void mmu851_prestore_frame(mmu_t *ctx, const uint32_t *frame, int size);

// Condition 0-15 of PBcc, PScc, PDBcc and PTRAPcc on the PSR: 1 when true.
uint32_t mmu851_test_condition(const mmu_t *ctx, uint32_t condition);
