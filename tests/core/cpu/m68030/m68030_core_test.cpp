// The 68030 switch core: what it does differently from the 68020 (line F
// with the on-chip PMMU and the coprocessor dispatch, no module calls, the
// wider CACR), a guest program that turns translation on and recovers from
// a page fault, and random instructions against qemu-m68k's 68030.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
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

namespace {

using m68koracle::Generator;
using m68koracle::Program;

// The bit fields at their edges, in a register and in memory: offsets 0 and
// 31, -1 and -33 (before the address), 40 (past a register's 32 bits), widths
// 1, 8 and 32 (a register width of 0 meaning 32), and offset 7 with width
// 32, which spans five bytes.
TEST_F(M68030Oracle, BitFieldsAtTheirEdgesMatchQemu)
{
    static const char *const ops[] = {"bftst", "bfextu", "bfchg", "bfexts",
                                      "bfclr", "bfffo",  "bfset", "bfins"};
    static const char *const fields[] = {
        "{0:1}",    "{0:32}",    "{31:1}",  "{31:32}",  "{7:32}",    "{25:16}",  "{%d4:8}",
        "{%d4:32}", "{%d5:%d6}", "{%d5:1}", "{%d7:32}", "{%d6:%d5}", "{%d7:%d4}"};
    static const char *const wheres[] = {"%d0", "%d3", "(%a0)", "(8,%a1)"};
    constexpr int n_fields = std::size(fields), n_wheres = std::size(wheres);
    const int count = (int)std::size(ops) * n_fields * n_wheres;
    Program program = m68koracle::generate(30310, count, [&](Generator &g, int i) {
        std::vector<uint32_t> &r = *g.regs;
        r[3] = 1;           // a single set bit: the first-one search at the wrap
        r[4] = 0xFFFFFFFF;  // offset -1; as a width, 31
        r[5] = 40;          // offset 40; as a width, 8
        r[6] = 0;           // width 0, meaning 32
        r[7] = (uint32_t)-33;
        std::string op = ops[i / (n_fields * n_wheres)];
        std::string field = std::string(wheres[i % n_wheres]) + fields[i / n_wheres % n_fields];
        if (op == "bfins")
            return op + " %d2," + field;
        if (op == "bfextu" || op == "bfexts" || op == "bfffo")
            return op + " " + field + ",%d1";
        return op + " " + field;
    });
    compare(CPU_68030, "m68030", "68030", program);
}

// The register shifts and rotates at their count edges: counts 0, 1, and at,
// below and past the operand sizes and their multiples, up to 64 (taken
// modulo 64), on a value with its top and bottom bits set and on random
// values, with random X.
TEST_F(M68030Oracle, ShiftCountsAtTheirEdgesMatchQemu)
{
    static const char *const ops[] = {"asl", "asr", "lsl", "lsr", "roxl", "roxr", "rol", "ror"};
    static const uint32_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65};
    constexpr int n_counts = std::size(counts);
    const int count = (int)std::size(ops) * 3 * n_counts * 2;
    Program program = m68koracle::generate(30311, count, [&](Generator &g, int i) {
        std::vector<uint32_t> &r = *g.regs;
        r[1] = counts[i % n_counts];
        if (i / n_counts % 2)
            r[0] = 0xC0000081;
        char size = "bwl"[i / (n_counts * 2) % 3];
        return std::string(ops[i / (n_counts * 6)]) + "." + size + " %d1,%d0";
    });
    compare(CPU_68030, "m68030", "68030", program);
}

// The arithmetic of lines 5, 8, 9, B, C and D at the values where their
// flags turn: decimal digits with and without X, divide overflow, the
// extreme word products, extended operations with a zero result, and the
// quick and compare forms on address registers. No DIVS.W of $80000000 by
// -1: qemu-m68k divides it on the host, which traps; and no SBCD of $00 -
// $FF, where this core borrows out of the corrected high digit and qemu
// does not (the unit tests hold that case).
TEST_F(M68030Oracle, ArithmeticEdgesMatchQemu)
{
    struct Case {
        const char *insn;
        uint32_t d0, d1, ccr;
    };
    constexpr uint32_t X = 0x10, Z = 0x04;
    static const Case cases[] = {
        {"sbcd %d0,%d1", 0x38, 0x45, 0},
        {"sbcd %d0,%d1", 0x01, 0x00, 0},
        {"sbcd %d0,%d1", 0x99, 0x99, Z},
        {"sbcd %d0,%d1", 0x00, 0x00, X},
        {"sbcd %d0,%d1", 0x01, 0x0F, 0},
        {"abcd %d0,%d1", 0x38, 0x45, 0},
        {"abcd %d0,%d1", 0x01, 0x99, Z},
        {"abcd %d0,%d1", 0x99, 0x99, X},
        {"abcd %d0,%d1", 0x01, 0x0F, 0},
        {"abcd %d0,%d1", 0x01, 0xFF, 0},
        {"divu.w #1,%d0", 0x00010000, 0, 0},
        {"divu.w #0xFFFF,%d0", 0xFFFEFFFF, 0, 0},
        {"divs.w #2,%d0", (uint32_t)-7, 0, 0},
        {"divs.w #-2,%d0", 7, 0, 0},
        {"mulu.w %d0,%d1", 0xFFFF, 0xFFFF, 0},
        {"muls.w %d0,%d1", 0xFFFF, 0xFFFF, 0},
        {"muls.w %d0,%d1", 0x8000, 0x8000, 0},
        {"addx.w %d0,%d1", 0, 0, Z},
        {"addx.w %d0,%d1", 0xFFFF, 1, Z},
        {"addx.w %d0,%d1", 0xFFFF, 0, Z | X},
        {"subx.l %d0,%d1", 0, 0, Z | X},
        {"subx.b %d0,%d1", 0x80, 0x00, 0},
        {"addq.w #8,%a0", 0, 0, 0x1F},
        {"subq.l #1,%a0", 0, 0, 0},
        {"cmpa.w %d0,%a0", 0x8000, 0, 0},
        {"suba.w %d0,%a0", 0x8000, 0, 0x1F},
        {"add.b %d0,%d1", 0x80, 0x80, 0},
        {"sub.w %d0,%d1", 1, 0x8000, 0},
        {"cmp.l %d0,%d1", 0x80000000, 0x7FFFFFFF, 0},
        {"eor.l %d0,%d1", 0xFFFFFFFF, 0x7FFFFFFF, 0x1F},
        {"and.w %d0,%d1", 0x8000, 0x8001, 0x1F},
        {"or.b %d0,%d1", 0, 0, 0x1F},
        {"exg %d0,%a0", 0x12345678, 0, 0},
        {"sf %d0", 0xFFFFFFFF, 0, 0},
        {"st %d0", 0, 0, 0},
        {"dbra %d0,1f\n\tmoveq #1,%d1\n1:", 0xABCD0000, 0, 0},
        {"dbt %d0,1f\n\tmoveq #1,%d1\n1:", 0xABCD0000, 0, 0},
        {"trapeq.l #0x12345678", 0, 0, 0},
        {"trapf.w #0x1234", 0, 0, Z},
    };
    Program program = m68koracle::generate(30312, (int)std::size(cases), [](Generator &g, int i) {
        std::vector<uint32_t> &r = *g.regs;
        r[0] = cases[i].d0;
        r[1] = cases[i].d1;
        r[15] = cases[i].ccr;
        return std::string(cases[i].insn);
    });
    compare(CPU_68030, "m68030", "68030", program);
}

}  // namespace
