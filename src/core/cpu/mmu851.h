// The MC68851 PMMU of the 68020 machines that carry one (MMU context kind 1).
#pragma once

struct mmu_t;

// The PMMU's reset: translation off (TC's E bit), breakpoints disarmed,
// access levels off, the root-pointer table emptied, the translation cache
// flushed. The root pointers and the status registers keep their values.
// NULL is ignored.
void mmu851_reset(mmu_t *ctx);
