// The 68030 switch core: what it does differently from the 68020 (line F
// with the on-chip PMMU and the coprocessor dispatch, no module calls, the
// wider CACR), a guest program that turns translation on and recovers from
// a page fault, and random instructions against qemu-m68k's 68030.

#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/fpu_state.h"
#include "core/cpu/m68020/m68020_pmmu_fixture.h"
#include "core/cpu/m68020/m68k_oracle.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"

namespace {

using namespace m68020test;

// Snippet indices of m68030_lines.68030.s's table.
enum Line {
    PMOVE_A0_TC,
    PMOVEFD_A0_TC,
    PTEST_LEVEL0_A,
    PFLUSH_FC_MASK_EA,
    PBCC_W_0,
    PBCC_W_32,
    FNOP,
    CALLM,
    MOVEC_D0_CACR_030,
    CPSAVE_3_A0,
    PMOVE_A0_CRP,
    PMOVE_TT0_A0,
    PTEST_A0_LEVEL7_A1,
    FSEQ_A0INC,
    FBGT_W,
    FBEQ_W,
    FSAVE_A0DEC,
    FDBF_D0,
    LINES_END,
};

constexpr uint32_t VEC_ILLEGAL = 4, VEC_PRIVILEGE = 8, VEC_LINE_F = 11, VEC_MMU_CONFIG = 56;

class M68030Test : public M68020PmmuTest {
protected:
    static constexpr uint32_t LINES = 0x20000;
    static constexpr uint32_t OPERAND = 0x30000;

    uint32_t model() const override { return CPU_68030; }
    uint8_t mmu_kind() const override { return MMU_KIND_68030; }

    void SetUp() override
    {
        M68020PmmuTest::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68030_lines.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(LINES));
        cpu->a[0] = OPERAND;
    }

    uint32_t line(int n) { return LINES + get32(LINES + 4 * (uint32_t)n); }
};

// The 68020's walk through the exceptions, each returning through RTE, with
// the same frames on the 68030.
TEST_F(M68030Test, ExceptionsReturnThroughRte)
{
    expect_exception_walk();
}

// Each form and mode to where it ends: a handler (vector and stacked PC) or
// the next PC.
TEST_F(M68030Test, FormsEndInTheirExceptionOrPc)
{
    struct Case {
        int snippet;
        bool supervisor;
        int vector;        // 0: no exception
        bool stacked_pc;   // the instruction's own address, else the next
        uint32_t next_pc;  // without an exception: offset from the instruction
    };
    const Case cases[] = {
        {CALLM, true, VEC_ILLEGAL, true, 0},  // no module calls on the 68030
        {PTEST_LEVEL0_A, true, VEC_LINE_F, true, 0},
        {PMOVE_A0_TC, false, VEC_PRIVILEGE, true, 0},
        {CPSAVE_3_A0, false, VEC_PRIVILEGE, true, 0},
        {CPSAVE_3_A0, true, VEC_LINE_F, true, 0},
        {PBCC_W_0, true, 0, false, 4},  // never taken
        {PBCC_W_32, true, VEC_LINE_F, true, 0},
        {PFLUSH_FC_MASK_EA, true, 0, false, 6},
        {PTEST_A0_LEVEL7_A1, true, 0, false, 4},
        {FNOP, false, 0, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.snippet);
        set_mode(c.supervisor);
        cpu->a[0] = OPERAND;
        uint32_t pc = line(c.snippet);
        exec(pc);
        if (c.vector == 0) {
            EXPECT_EQ(cpu->pc, pc + c.next_pc);
            continue;
        }
        EXPECT_EQ(cpu->pc, handler((uint32_t)c.vector));
        EXPECT_EQ(frame().format_vector, 4 * c.vector);
        EXPECT_EQ(frame().pc, pc);
    }
}

TEST_F(M68030Test, WithoutAnFpuTheFloatingPointFormsAreLineF)
{
    cpu_attach_mmu(cpu, nullptr);
    cpu_free(cpu);
    cpu = cpu_create_with_fpu(CPU_68030, false, nullptr);
    ASSERT_NE(cpu, nullptr);
    cpu_attach_mmu(cpu, ctx);
    set_mode(true);
    exec(line(FNOP));
    EXPECT_EQ(cpu->pc, handler(VEC_LINE_F));
    EXPECT_EQ(frame().pc, line(FNOP));
}

TEST_F(M68030Test, CacrKeepsTheCacheControlBits)
{
    cpu->d[0] = 0xFFFFFFFF;
    exec(line(MOVEC_D0_CACR_030));
    EXPECT_EQ(cpu->cacr, 0x3313u);
}

// A TC whose page size is below 256 bytes, or whose fields do not cover
// 32 bits, takes the MMU configuration exception with the next PC and
// leaves translation off; the value is still stored.
TEST_F(M68030Test, UnusableTranslationControlTakesTheConfigurationException)
{
    for (uint32_t tc : {0x8078C000u, 0x80C8B000u}) {
        SCOPED_TRACE(tc);
        set_mode(true);
        put32(OPERAND, tc);
        exec(line(PMOVE_A0_TC));
        EXPECT_EQ(cpu->pc, handler(VEC_MMU_CONFIG));
        EXPECT_EQ(frame().format_vector, 0xE0);
        EXPECT_EQ(frame().pc, line(PMOVE_A0_TC) + 4);
        EXPECT_EQ(ctx->tc, tc);
        EXPECT_FALSE(ctx->enabled);
    }
}

TEST_F(M68030Test, RootPointerOfTypeZeroTakesTheConfigurationException)
{
    put32(OPERAND, 0x7FFF0000);
    put32(OPERAND + 4, 0x10000);
    exec(line(PMOVE_A0_CRP));
    EXPECT_EQ(cpu->pc, handler(VEC_MMU_CONFIG));
    EXPECT_EQ(ctx->crp, 0x7FFF000000010000ull);
}

TEST_F(M68030Test, RegistersMoveToMemory)
{
    ctx->tt0 = 0x12345678;
    exec(line(PMOVE_TT0_A0));
    EXPECT_EQ(get32(OPERAND), 0x12345678u);
    EXPECT_EQ(cpu->pc, line(PMOVE_TT0_A0) + 4);
    // Without an MMU the move still writes, a zero.
    cpu_attach_mmu(cpu, nullptr);
    exec(line(PMOVE_TT0_A0));
    EXPECT_EQ(get32(OPERAND), 0u);
}

// PTEST with a level walks the tables without translation on, sets MMUSR
// and, with an address register named, hands it the last descriptor's
// address.
TEST_F(M68030Test, PtestReportsTheDescriptor)
{
    constexpr uint32_t TABLE = 0x40000;
    for (uint32_t i = 0; i < 0x1000; i++)
        put32(TABLE + 4 * i, i << 12 | 1);
    put32(TABLE + 4 * (OPERAND >> 12), 0);  // invalid
    ctx->crp = (uint64_t)0x7FFF0002 << 32 | TABLE;
    ctx->tc = 0x00C8C000;
    exec(line(PTEST_A0_LEVEL7_A1));
    EXPECT_EQ(cpu->a[1], TABLE + 4 * (OPERAND >> 12));
    EXPECT_EQ(ctx->psr & 7, 1);
    EXPECT_TRUE(ctx->psr & MMU030_SR_INVALID);
    EXPECT_EQ(cpu->pc, line(PTEST_A0_LEVEL7_A1) + 4);
}

// A TC with E clear turns translation off; PMOVEFD leaves the cache alone.
TEST_F(M68030Test, TranslationOffByPmove)
{
    ctx->enabled = 1;
    ctx->tc = 0x80C8C000;
    put32(OPERAND, 0);
    exec(line(PMOVEFD_A0_TC));
    EXPECT_FALSE(ctx->enabled);
    EXPECT_EQ(ctx->tc, 0u);
    EXPECT_EQ(cpu->pc, line(PMOVEFD_A0_TC) + 4);
}

// The guest turns translation on, takes a page fault, repairs the table in
// its bus-error handler and returns into the faulting read.
TEST(M68030Guest, PageFaultRecoversThroughRte)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68030_mmu_walk.bin"));
    ASSERT_FALSE(image.empty());
    constexpr uint32_t RAM = 0x100000;
    memory_t *map = memory_new(32, RAM, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    ASSERT_NE(map, nullptr);
    memory_map_ram_default(map, 0, 0);
    uint8_t *ram = memory_buffer_ptr(map, 0);
    std::copy(image.begin(), image.end(), ram);
    mmu_t *ctx = mmu_create(ram, RAM, RAM, nullptr, 0, 0x40000000, 0x50000000);
    ASSERT_NE(ctx, nullptr);
    memory_set_mmu(map, ctx);
    predecode_settings_t saved = predecode_settings;
    predecode_settings.enabled = 0;
    cpu_t *cpu = cpu_create(CPU_68030, nullptr);
    cpu_attach_mmu(cpu, ctx);
    cpu->reset_pending = 1;
    for (int i = 0; i < 10000 && !cpu->stopped; i++) {
        int budget = 100;
        cpu_slice_skipped = 0;
        cpu_run(cpu, &budget);
    }
    auto get = [ram](uint32_t a) { return memory_load_be<uint32_t>(ram + a); };
    EXPECT_TRUE(cpu->stopped);
    constexpr uint32_t R = 0x3000;
    EXPECT_EQ(get(R), 1u);                      // one bus error
    EXPECT_EQ(get(R + 4), 0x01050010u);         // at the invalid page
    EXPECT_EQ(get(R + 8) >> 16, 0xB008u);       // format B, vector 2
    EXPECT_EQ(get(R + 12), get(R + 48));        // the faulting read's own PC
    EXPECT_EQ(get(R + 16), 1u);                 // one configuration exception
    EXPECT_EQ(get(R + 20) >> 16, 0x00E0u);      // format 0
    EXPECT_EQ(get(R + 24), get(R + 52));        // after the refused PMOVE
    EXPECT_EQ(get(R + 28), 0x12345678u);        // the read ran again
    EXPECT_EQ(get(0x60020), 0xCAFEF00Du);       // a translated write
    EXPECT_EQ(get(R + 32) >> 16 & 0x8C07, 1u);  // valid, one level walked
    EXPECT_EQ(get(R + 36), 0x80C8C000u);
    EXPECT_EQ(get(R + 40), 0x7FFF0002u);
    EXPECT_EQ(get(R + 44), 0x10000u);
    EXPECT_FALSE(ctx->enabled);
    cpu_attach_mmu(cpu, nullptr);
    cpu_free(cpu);
    mmu_free(ctx);
    memory_free(map);
    predecode_settings = saved;
    tqtest::reset_memory_state();
}

// The conditionals the core runs itself: a true FBcc branches from the
// displacement word, FScc writes its byte through (An)+, FDBcc counts the
// low word down and branches until it wraps, and a signalling predicate
// on a NaN with BSUN enabled neither branches nor goes on but takes the
// BSUN exception after the instruction.
TEST_F(M68030Test, FloatingPointConditionals)
{
    ASSERT_NE(cpu->fpu, nullptr);
    cpu->fpu->fpsr = FPSR_CC_Z;
    exec(line(FBEQ_W));
    EXPECT_EQ(cpu->pc, line(FBEQ_W) + 0x40);
    EXPECT_EQ(cpu->fpu->fpiar, line(FBEQ_W));

    put32(OPERAND, 0);
    exec(line(FSEQ_A0INC));
    EXPECT_EQ(get8(OPERAND), 0xFF);
    EXPECT_EQ(cpu->a[0], OPERAND + 1);

    cpu->d[0] = 0xABCD0001;
    exec(line(FDBF_D0));
    EXPECT_EQ(cpu->pc, line(FDBF_D0) + 0x40);
    EXPECT_EQ(cpu->d[0], 0xABCD0000u);
    exec(line(FDBF_D0));
    EXPECT_EQ(cpu->pc, line(FDBF_D0) + 6);
    EXPECT_EQ(cpu->d[0], 0xABCDFFFFu);

    cpu->fpu->fpsr = FPSR_CC_NAN;
    cpu->fpu->fpcr = 0x8000;
    exec(line(FBGT_W));
    constexpr uint32_t VEC_BSUN = 48;
    EXPECT_EQ(cpu->pc, handler(VEC_BSUN));
    EXPECT_EQ(frame().format_vector, 0x20C0);
    EXPECT_EQ(frame().pc, line(FBGT_W) + 4);
    EXPECT_TRUE(cpu->fpu->fpsr & FPSR_AEXC_IOP);
}

// FSAVE -(An) of an unused FPU stores the 4-byte null frame; one whose
// push faults gives An back.
TEST_F(M68030Test, FsaveNullFrame)
{
    ASSERT_NE(cpu->fpu, nullptr);
    cpu->fpu->non_null = 0;
    put32(OPERAND - 4, 0xFFFFFFFF);
    exec(line(FSAVE_A0DEC));
    EXPECT_EQ(cpu->a[0], OPERAND - 4);
    EXPECT_EQ(get32(OPERAND - 4), 0u);
    cpu->a[0] = DEVICE + 0x100;
    exec(line(FSAVE_A0DEC));
    EXPECT_EQ(cpu->a[0], DEVICE + 0x100);
    EXPECT_EQ(frame().format_vector, 0xB008);
}

class M68030Oracle : public m68koracle::M68kOracle {};

// Three streams: the shifts and bit fields of line E come up in about one
// case in twenty, so that the bit fields meet their byte-span and width
// edges a few hundred times.
TEST_F(M68030Oracle, RandomInstructionsMatchQemu)
{
    for (uint32_t seed : {30301u, 30302u, 30303u}) {
        SCOPED_TRACE(seed);
        compare(CPU_68030, "m68030", "68030", seed);
    }
}

}  // namespace
