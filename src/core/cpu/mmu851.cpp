#include "core/cpu/mmu851.h"

#include "core/cpu/mmu.h"

namespace {

constexpr uint32_t BAC_BPE = 1u << 15;  // breakpoint enable
constexpr uint16_t AC_ALC = 3u << 4;    // access-level control

}  // namespace

void mmu851_reset(mmu_t *ctx)
{
    if (!ctx)
        return;
    ctx->tc &= ~MMU_TC_ENABLE;
    ctx->enabled = 0;
    for (uint16_t &bac : ctx->bac)
        bac = (uint16_t)(bac & ~BAC_BPE);
    ctx->ac = (uint16_t)(ctx->ac & ~AC_ALC);
    ctx->rpt_valid = 0;
    ctx->rpt_next = 0;
    mmu_flush(ctx);
}
