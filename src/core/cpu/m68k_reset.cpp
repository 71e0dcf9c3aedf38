#include "core/cpu/m68k_reset.h"

#include "core/cpu/cpu.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu851.h"
#include "core/memory/memory_access.h"

namespace {

constexpr uint32_t TT_ENABLE = 1u << 15;

}  // namespace

void m68k_reset(cpu_t *cpu)
{
    cpu->s = 1;
    cpu_select_page_tables(cpu);
    cpu->mask = 7;
    cpu->trace = 0;
    cpu->ipl = 0;
    cpu->nmi = 0;
    cpu->reset_pending = 0;
    cpu->stopped = 0;
    cpu->bus_error_pc = 0;
    cpu->vbr = 0;
    cpu->cacr = 0;
    memory_fault_pending = 0;
    // No checks: an odd or unmapped vector shows at the first fetch or push.
    cpu->isp = cpu->a[7] = memory_cpu_read_32(0);
    cpu->pc = memory_cpu_read_32(4);

    mmu_t *ctx = cpu->mmu;
    if (!ctx)
        return;
    if (ctx->kind == MMU_KIND_68851) {
        mmu851_reset(ctx);
        return;
    }
    ctx->tc = 0;
    ctx->enabled = 0;
    ctx->tt0 &= ~TT_ENABLE;
    ctx->tt1 = ctx->tt1_reset ? ctx->tt1_reset : ctx->tt1 & ~TT_ENABLE;
    mmu_flush(ctx);
}
