// The machine's checkpoint part "mmu": the 68K MMU context's registers, and
// on restore putting the context back into the machine.
#pragma once

struct checkpoint_t;
struct config_t;
struct mmu_t;
struct via_t;

// Begins the part; restoring re-drives VIA1's outputs, restores mmu from
// the stream, flushes its translations, attaches it to the memory map and
// the CPU, then re-drives VIA2's (when there is one). Registers
// machine_save_mmu with mmu.
void machine_checkpoint_mmu(config_t *machine, checkpoint_t *stream, mmu_t *mmu, via_t *via1,
                            via_t *via2);
