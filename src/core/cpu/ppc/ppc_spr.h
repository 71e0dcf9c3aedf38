// mfspr, mtspr and mftb of the PowerPC 601, 604 and 750: which numbers each
// model has, who may use them, what a read returns and what a write changes
// (translation caches, decrementer, clocks), and the rule for a number the
// model lacks. The interpreters move LR and CTR themselves and call these for
// every other SPR.
#pragma once

#include <cstdint>

#include "core/cpu/ppc/ppc.h"

// The SPR number and GPR field of an mfspr/mtspr word.
static inline uint32_t ppc_spr_number(uint32_t word)
{
    return ((word >> 6) & 0x3E0) | ((word >> 16) & 0x1F);
}

// A write of XER: the 601 keeps only the bits it implements.
static inline void ppc_set_xer(ppc_t *cpu, uint32_t value)
{
    cpu->xer = cpu->model == PPC_601 ? value & 0xE000FF7F : value;
}

// 1 when the instruction completed, 0 when it raised an exception.
int ppc_mfspr(ppc_t *cpu, uint32_t word);
int ppc_mtspr(ppc_t *cpu, uint32_t word);
// A number the model lacks: privileged exception for a privileged number in
// user state, else a logged no-op on the 601 and an illegal instruction on
// the others. True when it raised an exception.
bool ppc_unimplemented_spr(ppc_t *cpu, uint32_t n, bool is_read);
// mftb (604 and 750).
void ppc_mftb(ppc_t *cpu, uint32_t word);

// The 750's L2CR (only the invalidation handshake firmware polls) and its
// thermal assist registers (i 0..2) at a constant junction temperature.
uint32_t ppc_l2cr_read(ppc_t *cpu);
void ppc_l2cr_write(ppc_t *cpu, uint32_t value);
uint32_t ppc_thrm_read(const ppc_t *cpu, int i);
