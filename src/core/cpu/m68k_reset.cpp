#include "core/cpu/m68k_reset.h"

#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu851.h"

void m68k_reset(cpu_t *cpu)
{
    cpu_reset_state(cpu);

    mmu_t *ctx = cpu->mmu;
    if (!ctx)
        return;
    ctx->user_root = 0;  // the tables of the next boot are not known yet
    if (ctx->kind == MMU_KIND_68851) {
        mmu851_reset(ctx);
        return;
    }
    ctx->tc = 0;
    ctx->enabled = 0;
    ctx->tt0 &= ~MMU_TT_ENABLE;
    ctx->tt1 = ctx->tt1_reset ? ctx->tt1_reset : ctx->tt1 & ~MMU_TT_ENABLE;
    mmu_flush(ctx);
}
