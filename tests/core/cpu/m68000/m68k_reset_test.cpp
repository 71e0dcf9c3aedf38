// The reset of the 68000, 68020 and 68030: the registers it sets, those it
// keeps, and the MMU context's part.

#include <gtest/gtest.h>

#include "core/cpu/m68k_reset.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu851.h"
#include "m68000_fixture.h"

namespace {

class M68kReset : public m68ktest::M68000Test {
protected:
    void SetUp() override
    {
        M68000Test::SetUp();
        put32(0, 0x00008000);
        put32(4, 0x00000400);
    }

    mmu_t *ctx = nullptr;

    void TearDown() override
    {
        if (cpu)
            cpu->mmu = nullptr;
        mmu_free(ctx);
        M68000Test::TearDown();
    }

    // An MMU context of the kind with translation on.
    void attach_mmu(uint8_t kind)
    {
        ctx = mmu_create(ram(0), ram_size, ram_size, nullptr, 0, 0, 0);
        ASSERT_NE(ctx, nullptr);
        mmu_set_kind(ctx, kind);
        cpu->mmu = ctx;
        ctx->tc = MMU_TC_ENABLE | 0x00C07760;
        ctx->enabled = 1;
    }

    // A CPU state that the reset must clean up or keep.
    void dirty()
    {
        set_mode(false, 0x1111, 0x2222);
        for (int i = 0; i < 15; i++)
            cpu->r[i] = 0x100u * (uint32_t)i + 7;
        cpu->mask = 0;
        cpu->trace = 2;
        cpu->x = cpu->c = 1;
        cpu_set_ipl(cpu, 7);
        cpu->reset_pending = cpu->stopped = 1;
        cpu->bus_error_pc = 0x1234;
        cpu->vbr = 0x400;
        cpu->cacr = 1;
        memory_fault_pending = 1;
    }
};

TEST_F(M68kReset, LoadsTheVectorsAndClearsTheControlState)
{
    dirty();
    m68k_reset(cpu);
    EXPECT_EQ(cpu->a[7], 0x8000u);
    EXPECT_EQ(cpu->isp, 0x8000u);
    EXPECT_EQ(cpu->pc, 0x400u);
    EXPECT_EQ(cpu_get_sr(cpu), 0x2711);  // supervisor, mask 7, X and C kept
    EXPECT_EQ(memory_read_table, memory_fast_read_super);
    EXPECT_EQ(cpu->ipl, 0u);
    EXPECT_EQ(cpu->nmi, 0u);
    EXPECT_EQ(cpu->reset_pending, 0u);
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->bus_error_pc, 0u);
    EXPECT_EQ(cpu->vbr, 0u);
    EXPECT_EQ(cpu->cacr, 0u);
    EXPECT_EQ(memory_fault_pending, 0);
    // The data and address registers and the user stack pointer survive.
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(cpu->r[i], 0x100u * (uint32_t)i + 7) << i;
    EXPECT_EQ(cpu->usp, 0x2222u);

    // A pending level-7 request is gone: the board has to raise it again.
    cpu->pc = 0x400;
    run(0);
    EXPECT_EQ(cpu->pc, 0x400u);
    cpu_set_ipl(cpu, 6);
    cpu_set_ipl(cpu, 7);
    put32(0x7C, 0x5000);
    run(0);
    EXPECT_EQ(cpu->pc, 0x5000u);
}

TEST_F(M68kReset, ResetsThe68030Mmu)
{
    attach_mmu(MMU_KIND_68030);
    ctx->tt0 = 0x00FF8507;
    ctx->tt1 = 0x40FF8507;
    ctx->crp = 0x7FFF000200001000ull;
    ctx->user_root = ctx->crp;
    m68k_reset(cpu);
    EXPECT_EQ(ctx->tc, 0u);
    EXPECT_EQ(ctx->user_root, 0u) << "the next boot's user space is not known yet";
    EXPECT_EQ(ctx->enabled, 0);
    EXPECT_EQ(ctx->tt0, 0x00FF0507u);
    EXPECT_EQ(ctx->tt1, 0x40FF0507u);
    EXPECT_EQ(ctx->crp, 0x7FFF000200001000ull);

    // A board's reset value of TT1 replaces it.
    ctx->tt1_reset = 0x50008507;
    m68k_reset(cpu);
    EXPECT_EQ(ctx->tt1, 0x50008507u);
}

TEST_F(M68kReset, ResetsTheMc68851)
{
    attach_mmu(MMU_KIND_68851);
    ctx->ac = 0x0031;
    ctx->bac[3] = 0x8005;
    ctx->bad[3] = 0x1234;
    ctx->rpt_valid = 0x0F;
    ctx->rpt_next = 3;
    ctx->psr = 0x8000;
    m68k_reset(cpu);
    EXPECT_EQ(ctx->tc, 0x00C07760u);
    EXPECT_EQ(ctx->enabled, 0);
    EXPECT_EQ(ctx->ac, 0x0001);
    EXPECT_EQ(ctx->bac[3], 0x0005);
    EXPECT_EQ(ctx->bad[3], 0x1234);
    EXPECT_EQ(ctx->rpt_valid, 0);
    EXPECT_EQ(ctx->rpt_next, 0);
    EXPECT_EQ(ctx->psr, 0x8000);
    EXPECT_EQ(cpu->pc, 0x400u);
    mmu851_reset(nullptr);  // ignored
}

}  // namespace
