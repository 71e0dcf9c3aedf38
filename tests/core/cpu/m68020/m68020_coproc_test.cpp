// The 68020's line F: the MC68851's instructions, its root-pointer table and
// state frames, the FPU's conditionals and FSAVE/FRESTORE, and the
// decisions of the coprocessor dispatch on machines without FPU or PMMU.

#include <gtest/gtest.h>

#include "core/cpu/fpu_state.h"
#include "core/cpu/m68020/m68020_coproc.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu851.h"
#include "m68020_pmmu_fixture.h"

namespace {

using namespace m68020test;

// Snippet indices of m68020_coproc.68020.s's table.
enum Coproc {
    // The order is the order of the table in the image: cp() uses each value as an index, so a
    // name added in the middle shifts all that follow.
    PMOVE_A0_TC,
    PMOVE_A0_CRP,
    PMOVE_A0_CAL,
    PMOVE_A0_BAC3,
    PMOVE_PCSR_D0,
    PMOVE_TC_A1DEC,
    PMOVE_CRP_A1INC,
    PMOVE_A0_AC,
    PFLUSH_1_5,
    PFLUSHR_A0,
    PVALID_VAL_A0,
    PVALID_A2_A0,
    PTESTR_5_A0_7_A1,
    PLOADR_5_A0,
    PBBS_W,
    PBBC_L,
    PDBBS_D0,
    PSBS_A0INC,
    PTRAPBS_L,
    PSAVE_A7DEC,
    PSAVE_A0,
    PRESTORE_A0INC,
    FBF_W,
    FBF_L,
    FBEQ_W,
    FDBF_D3,
    FTRAPGT_L,
    FSAVE_A7DEC,
    FSAVE_A0,
    FRESTORE_A0INC,
    FSGT_A0INC,
    FMOVE_L_1_FP0,
    FBGT_W,
    FMOVE_X_FP0_FP0,
    FRESTORE_A0,
    PFLUSHA,
    FSAVE_A0DEC,
    ILLEGAL_WORDS,
    ILLEGAL_WORDS_END,
    PMOVE_BAD_ROUND,
};

// Word offsets in the illegal list.
enum Illegal {
    // Counted in 16-bit words from ILLEGAL_WORDS; bad_word() doubles them, so PTEST_A_LEVEL0 lies
    // 4 bytes into the list.
    PMOVE_D0_PCSR = 0,
    PTEST_A_LEVEL0 = 2,
    PBCC_17 = 4,
    CP3_SAVE_A0 = 6,
    CP2_SAVE_A0DEC = 7,
    CP2_SAVE_A0 = 8
};

// Vector numbers as step() returns them. A stacked format word holds four times the number, so 56
// appears there as 0xE0.
constexpr uint32_t VEC_LINE_F = 11, VEC_PRIVILEGE = 8, VEC_FORMAT = 14, VEC_TRAPCC = 7;
constexpr uint32_t VEC_MMU_CONFIG = 56, VEC_MMU_ILLEGAL = 57, VEC_MMU_ACCESS = 58;

class M68020Coproc : public M68020PmmuTest {
protected:
    static constexpr uint32_t COPROC = 0x30000;
    static constexpr uint32_t DATA = 0x4000;

    void SetUp() override
    {
        M68020PmmuTest::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68020_coproc.bin"));
        // A fatal failure in SetUp keeps the test body from running, so no test executes RAM
        // without the snippets.
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(COPROC));
    }

    // The image starts with a table of 32-bit offsets relative to its own start: snippet 2 is
    // looked up at 0x30008 and its offset added to 0x30000.
    uint32_t cp(int snippet) { return COPROC + get32(COPROC + 4 * (uint32_t)snippet); }
    uint32_t bad_word(int n) { return cp(ILLEGAL_WORDS) + 2 * (uint32_t)n; }

    // Runs one instruction; returns the vector number it took (-1 for none).
    int step(uint32_t pc)
    {
        exec(pc);
        // The handlers fill 1024 bytes, four for each of 256 vectors. A PC of HANDLERS + 0x2C is
        // therefore vector 11, and a PC outside the range means that no exception was taken.
        if (cpu->pc < HANDLERS || cpu->pc >= HANDLERS + 1024)
            return -1;
        return (int)((cpu->pc - HANDLERS) / 4);
    }

    // A marker in the translation cache that a flush clears.
    void mark_atc()
    {
        // Tests look at entry 0 alone: valid still 1 afterwards means that no flush ran.
        ctx->was_enabled = 1;
        ctx->atc[0].valid = 1;
    }
};

// ---- PMOVE ------------------------------------------------------------------------

TEST_F(M68020Coproc, PmoveTcTestsTheConfiguration)
{
    struct Case {
        uint32_t tc;
        int vector;
        uint8_t enabled;
    } cases[] = {
        {0x80C08800, VEC_MMU_CONFIG, 0},  // PS 12 + 8 + 8: 28 bits
        {0x80C0AA00, -1, 1},              // PS 12 + 10 + 10: 32
        {0x8070AA0C, VEC_MMU_CONFIG, 0},  // PS 7 is below 256 bytes even with 32 bits
        {0x0000AA00, -1, 0},              // E clear: nothing tested
    };
    for (const Case &c : cases) {
        // The case before may have ended in a handler with a frame pushed, so each one sets up its
        // mode and stack again.
        set_mode(true);
        cpu->a[0] = DATA;
        put32(DATA, c.tc);
        // Cleared first, so that a 1 found afterwards can only come from the PMOVE.
        ctx->enabled = 0;
        EXPECT_EQ(step(cp(PMOVE_A0_TC)), c.vector) << std::hex << c.tc;
        EXPECT_EQ(ctx->tc, c.tc) << "stored even when refused";
        EXPECT_EQ(ctx->enabled, c.enabled) << std::hex << c.tc;
        if (c.vector >= 0) {
            Frame f = frame();
            // Format 2 with the vector's offset: 0x2000 | 4 * 56 = 0x20E0. The stacked PC is the
            // next instruction, and the extra address field names the PMOVE itself.
            EXPECT_EQ(f.format_vector, 0x2000 | 4 * (uint32_t)c.vector);
            EXPECT_EQ(f.pc, cp(PMOVE_A0_TC) + 4);
            EXPECT_EQ(f.address, cp(PMOVE_A0_TC));
        }
        // Translation goes off before the next round writes its operand, and before the fixture is
        // torn down after the last one.
        ctx->enabled = 0;
    }
}

TEST_F(M68020Coproc, RootPointerWithoutDescriptorTypeIsAConfigurationError)
{
    cpu->a[0] = DATA;
    put32(DATA, 0x7FFF0000);  // DT 0
    put32(DATA + 4, 0x00012340);
    mark_atc();
    // The exception comes after the load: the register has its new value and the translation cache
    // is flushed, but the root-pointer table stays empty.
    EXPECT_EQ(step(cp(PMOVE_A0_CRP)), (int)VEC_MMU_CONFIG);
    EXPECT_EQ(ctx->crp, 0x7FFF000000012340ull);
    EXPECT_EQ(ctx->atc[0].valid, 0);
    EXPECT_EQ(frame().pc, cp(PMOVE_A0_CRP) + 4);
    EXPECT_EQ(ctx->rpt_valid, 0) << "not entered in the root-pointer table";

    set_mode(true);
    // Only the upper long changes, to descriptor type 2; the lower one is still in memory. The
    // same pointer now passes and becomes entry 0, which PCSR reports as 0x8000.
    put32(DATA, 0x7FFF0002);
    EXPECT_EQ(step(cp(PMOVE_A0_CRP)), -1);
    EXPECT_EQ(ctx->pcsr, 0x8000);
    EXPECT_EQ(ctx->rpt_valid, 1);
}

TEST_F(M68020Coproc, PmoveMasksAndStores)
{
    cpu->a[0] = DATA;
    // All ones, so that each register read back shows exactly the bits it implements.
    put32(DATA, 0xFFFFFFFF);
    step(cp(PMOVE_A0_CAL));
    EXPECT_EQ(ctx->cal, 0xE0);
    step(cp(PMOVE_A0_BAC3));
    EXPECT_EQ(ctx->bac[3], 0x80FF);
    step(cp(PMOVE_A0_AC));
    EXPECT_EQ(ctx->ac, 0xB3);

    ctx->pcsr = 0x8005;
    cpu->d[0] = 0x12345678;
    step(cp(PMOVE_PCSR_D0));
    // A word-sized register replaces only the low half of D0.
    EXPECT_EQ(cpu->d[0], 0x12348005u);

    ctx->tc = 0x80C0AA00;
    cpu->a[1] = DATA + 0x100;
    step(cp(PMOVE_TC_A1DEC));
    EXPECT_EQ(cpu->a[1], DATA + 0xFC);
    EXPECT_EQ(get32(DATA + 0xFC), 0x80C0AA00u);

    ctx->crp = 0x800F000200054320ull;
    // A1 still points to DATA + 0xFC from the store before, so these eight bytes overwrite the TC
    // value and end at DATA + 0x104.
    step(cp(PMOVE_CRP_A1INC));
    EXPECT_EQ(cpu->a[1], DATA + 0x104);
    EXPECT_EQ(get32(DATA + 0xFC), 0x800F0002u) << "upper long first";
    EXPECT_EQ(get32(DATA + 0x100), 0x00054320u);
}

// Each of the seven breakpoint-acknowledge data registers takes its own
// word and gives it back; BAD0 is not touched by the others.
TEST_F(M68020Coproc, PmoveReachesEveryBreakpointDataRegister)
{
    cpu->a[0] = DATA;
    cpu->a[1] = DATA + 0x100;
    // A different word for each register, 0x1213 for BAD1 up to 0x7879 for BAD7, so a mixed-up
    // register number shows.
    for (uint32_t n = 1; n <= 7; n++)
        put16(DATA + 2 * (n - 1), (uint16_t)(0x1111 * n + 0x0102));
    ctx->bad[0] = 0xBEEF;
    // Fourteen instructions of four bytes: a load and a store for each of the seven registers,
    // with A0 and A1 each advancing by seven words.
    exec(cp(PMOVE_BAD_ROUND), 14);
    EXPECT_EQ(cpu->pc, cp(PMOVE_BAD_ROUND) + 14 * 4);
    EXPECT_EQ(cpu->a[0], DATA + 14) << "a word each";
    EXPECT_EQ(cpu->a[1], DATA + 0x10E);
    EXPECT_EQ(ctx->bad[0], 0xBEEF);
    for (uint32_t n = 1; n <= 7; n++) {
        EXPECT_EQ(ctx->bad[n], 0x1111 * n + 0x0102) << "BAD" << n;
        EXPECT_EQ(get16(DATA + 0x100 + 2 * (n - 1)), 0x1111 * n + 0x0102) << "BAD" << n;
    }
}

TEST_F(M68020Coproc, FaultsLeaveTheContextAndRegisters)
{
    // A nonzero value with E clear, so that even a partial load from the faulting read would show.
    ctx->tc = 0x00C0AA00;
    cpu->a[0] = DEVICE;
    exec(cp(PMOVE_A0_TC));
    EXPECT_EQ(cpu->pc, handler(2)) << "bus error";
    EXPECT_EQ(ctx->tc, 0x00C0AA00u) << "nothing loaded from a faulting read";
    EXPECT_EQ(ctx->enabled, 0);

    set_mode(true);
    cpu->a[1] = DEVICE + 0x10;
    int left = exec(cp(PMOVE_TC_A1DEC));
    (void)left;
    EXPECT_EQ(cpu->pc, handler(2)) << "bus error";
    // Offset 16 of the bus error frame holds the fault address: the predecremented DEVICE + 0xC,
    // although A1 itself is back at DEVICE + 0x10.
    EXPECT_EQ(get32(cpu->a[7] + 16), DEVICE + 0xC);
    // The bus error's frame holds the registers as the instruction left them.
    EXPECT_EQ(cpu->a[1], DEVICE + 0x10);
}

TEST_F(M68020Coproc, RefusedEncodingsAndPrivilege)
{
    EXPECT_EQ(step(bad_word(PMOVE_D0_PCSR)), (int)VEC_LINE_F);
    set_mode(true);
    EXPECT_EQ(step(bad_word(PTEST_A_LEVEL0)), (int)VEC_LINE_F);
    set_mode(false);
    // PBcc has only conditions 0 to 15. The undefined number is refused even in user mode, where a
    // valid privileged instruction would give vector 8.
    EXPECT_EQ(step(bad_word(PBCC_17)), (int)VEC_LINE_F) << "line F before privilege";
    set_mode(false);
    EXPECT_EQ(step(cp(PMOVE_A0_CAL)), (int)VEC_PRIVILEGE);
    EXPECT_EQ(frame().pc, cp(PMOVE_A0_CAL));
    set_mode(false);
    // The privilege check precedes both the condition and the count: D0 stays 5 whether the
    // condition is false, as here, or true, as in the second run.
    cpu->d[0] = 5;
    EXPECT_EQ(step(cp(PDBBS_D0)), (int)VEC_PRIVILEGE);
    ctx->psr = 0x8000;  // B set: PDBBS's condition true
    set_mode(false);
    EXPECT_EQ(step(cp(PDBBS_D0)), (int)VEC_PRIVILEGE);
    EXPECT_EQ(cpu->d[0], 5u);
}

// ---- Flushes, PTEST, PLOAD, PVALID --------------------------------------------------

TEST_F(M68020Coproc, FlushesEmptyTheWholeCache)
{
    for (int s : {PFLUSH_1_5, PFLUSHA}) {
        set_mode(true);
        // Marked anew in each round, because the flush before it has already cleared the entry.
        mark_atc();
        EXPECT_EQ(step(cp(s)), -1);
        EXPECT_EQ(ctx->atc[0].valid, 0) << s;
        EXPECT_EQ(cpu->pc, cp(s) + 4);
    }
}

TEST_F(M68020Coproc, PflushrDropsOnlyAnEqualEntry)
{
    ctx->crp = 0x7FFF000200010000ull;
    mmu851_rpt_load(ctx);
    cpu->a[0] = DATA;
    // The comparison covers all 64 bits, so a pointer with the same address and limit but type 3
    // instead of 2 is not a match.
    put32(DATA, 0x7FFF0003);  // differs in DT
    put32(DATA + 4, 0x00010000);
    mark_atc();
    step(cp(PFLUSHR_A0));
    EXPECT_EQ(ctx->rpt_valid, 1);
    EXPECT_EQ(ctx->atc[0].valid, 1) << "no flush without an equal entry";
    put32(DATA, 0x7FFF0002);
    step(cp(PFLUSHR_A0));
    EXPECT_EQ(ctx->rpt_valid, 0);
    EXPECT_EQ(ctx->atc[0].valid, 0);
}

TEST_F(M68020Coproc, PtestAndPloadNeedTranslation)
{
    cpu->a[0] = DATA;
    for (int s : {PTESTR_5_A0_7_A1, PLOADR_5_A0}) {
        set_mode(true);
        // Translation is off in this test, so both instructions end in vector 57 with a format-2
        // frame: the next instruction as PC and the refused one as address.
        EXPECT_EQ(step(cp(s)), (int)VEC_MMU_ILLEGAL) << s;
        EXPECT_EQ(frame().pc, cp(s) + 4);
        EXPECT_EQ(frame().address, cp(s));
    }
}

TEST_F(M68020Coproc, PvalidComparesAccessLevels)
{
    // Bits 5-4 of AC give the number of top address bits compared. With 0x00B0 that is three: A2 =
    // 0xC0000000 is level 6 and address 0x80000000 level 4, which is refused; swapped, 6 against 4
    // passes.
    struct Case {
        uint16_t ac;
        uint8_t val;
        uint32_t a2, address;
        int snippet, vector;
    } cases[] = {
        {0x0000, 0x00, 0, DATA, PVALID_VAL_A0, VEC_MMU_ACCESS},  // MC clear
        {0x0080, 0xE0, 0, DATA, PVALID_VAL_A0, -1},              // ALC 0
        {0x0090, 0x80, 0, DATA, PVALID_VAL_A0, VEC_MMU_ACCESS},  // level 1 above 0
        {0x0090, 0x80, 0, 0x80000000, PVALID_VAL_A0, -1},        // equal levels
        {0x00B0, 0x00, 0xC0000000, 0x80000000, PVALID_A2_A0, VEC_MMU_ACCESS},
        {0x00B0, 0x00, 0x80000000, 0xC0000000, PVALID_A2_A0, -1},
    };
    for (const Case &c : cases) {
        set_mode(false);  // not privileged
        ctx->ac = c.ac;
        ctx->val = c.val;
        cpu->a[2] = c.a2;
        cpu->a[0] = c.address;
        EXPECT_EQ(step(cp(c.snippet)), c.vector) << std::hex << c.ac << " " << c.address;
    }
}

// ---- Conditionals -----------------------------------------------------------------

TEST_F(M68020Coproc, PsrConditionsTestOneBitEach)
{
    // Conditions come in pairs, the even one true when the bit is set and the odd one when it is
    // clear. Bit 9 has no condition: number 12 looks up bit[6], which is bit 8.
    static constexpr int bit[8] = {15, 14, 13, 12, 11, 10, 8, 7};
    for (uint32_t cond = 0; cond < 16; cond++) {
        ctx->psr = (uint16_t)(1u << bit[cond / 2]);
        EXPECT_EQ(mmu851_test_condition(ctx, cond), (cond & 1) ? 0u : 1u) << cond;
        // The complement sets all the other bits, which proves that none of them influences the
        // result.
        ctx->psr = (uint16_t)~ctx->psr;
        EXPECT_EQ(mmu851_test_condition(ctx, cond), (cond & 1) ? 1u : 0u) << cond;
    }
}

TEST_F(M68020Coproc, PmmuBranchesCountsSetsAndTraps)
{
    ctx->psr = 0x8000;  // B set
    step(cp(PBBS_W));
    EXPECT_EQ(cpu->pc, cp(PBBS_W) + 0x12);
    step(cp(PBBC_L));
    // Not taken, so the PC passes the opcode word and the 32-bit displacement.
    EXPECT_EQ(cpu->pc, cp(PBBC_L) + 6);

    cpu->a[0] = DATA;
    step(cp(PSBS_A0INC));
    EXPECT_EQ(get8(DATA), 0xFF);
    EXPECT_EQ(cpu->a[0], DATA + 1);

    EXPECT_EQ(step(cp(PTRAPBS_L)), (int)VEC_TRAPCC);
    // The stacked PC skips the opcode, the condition word and the long operand, 2 + 2 + 4 bytes.
    EXPECT_EQ(frame().pc, cp(PTRAPBS_L) + 8);

    ctx->psr = 0;
    set_mode(true);
    // Only the low word counts. The first run takes it from 1 to 0 and branches; the second takes
    // it from 0 to 0xFFFF and falls through, the upper word still 1.
    cpu->d[0] = 0x10001;
    step(cp(PDBBS_D0));
    EXPECT_EQ(cpu->d[0], 0x10000u);
    EXPECT_EQ(cpu->pc, cp(PDBBS_D0) + 0x20);
    step(cp(PDBBS_D0));
    EXPECT_EQ(cpu->d[0], 0x1FFFFu);
    EXPECT_EQ(cpu->pc, cp(PDBBS_D0) + 6);
}

// ---- Root-pointer table -------------------------------------------------------------

TEST_F(M68020Coproc, RootPointerTableReusesAndReplaces)
{
    // The result is PCSR after the load: bit 15 marks a newly written entry and the low bits give
    // its number, while 0 means that the pointer was already there.
    auto load = [&](uint64_t crp) {
        ctx->crp = crp;
        mmu851_rpt_load(ctx);
        return ctx->pcsr;
    };
    EXPECT_EQ(load(0x7FFF000200010000ull), 0x8000);
    EXPECT_EQ(load(0x7FFF000200010000ull), 0x0000) << "the same pointer again";
    load(0x7FFF000200020000ull);
    load(0x7FFF000200030000ull);
    // The root address matches entry 2 and only the limit differs, so that entry is overwritten in
    // place and no fourth one is taken.
    EXPECT_EQ(load(0x00FF000200030000ull), 0x8002) << "same task, another limit";
    EXPECT_EQ(ctx->rpt[2], 0x00FF000200030000ull);

    // Empties the table, so that the numbering starts at entry 0 again.
    mmu851_reset(ctx);
    for (uint32_t n = 0; n < 8; n++)
        EXPECT_EQ(load(0x7FFF000200000000ull | (n + 1) << 4), 0x8000 | n);
    EXPECT_EQ(load(0x7FFF000200000100ull), 0x8000) << "all valid: entry 0 goes";
    // Replacement goes round the table in order, so entry 1 follows entry 0.
    EXPECT_EQ(load(0x7FFF000200000200ull), 0x8001);
}

// ---- PSAVE and PRESTORE ---------------------------------------------------------

TEST_F(M68020Coproc, PsaveShortAndLongFrames)
{
    ctx->psr = 0xA000;
    ctx->scc = 0x5A;
    ctx->cal = 0xA0;
    ctx->val = 0x60;
    ctx->srp = 0x1111000222222220ull;
    ctx->crp = 0x3333000244444440ull;
    step(cp(PSAVE_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 36);
    // The second byte counts the bytes after the header: 0x20 is 32, and with the 4-byte header
    // that makes 36.
    EXPECT_EQ(get32(SSP - 36), 0xC0200000u);
    // PSR, SCC, then CAL and VAL in one byte: CAL 0xA0 keeps its place and VAL 0x60 moves down
    // four bits, giving 0xA6.
    EXPECT_EQ(get32(SSP - 32), 0xA0005AA6u);
    EXPECT_EQ(get32(SSP - 28), 0x22222220u) << "lower long first";
    EXPECT_EQ(get32(SSP - 24), 0x11110002u);
    EXPECT_EQ(get32(SSP - 20), 0x44444440u);

    set_mode(true);
    // Bit 15 arms a breakpoint, and one armed breakpoint is enough to make PSAVE choose the long
    // frame.
    ctx->bac[5] = 0x8012;
    ctx->bad[5] = 0x3456;
    step(cp(PSAVE_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 76);
    EXPECT_EQ(get32(SSP - 76), 0xC0480000u);
    // The breakpoint registers start at offset 4, one long each with BAC above BAD, so number 5 is
    // at 4 + 4 * 5 = 24. The fields of the short frame follow 40 bytes further on than there.
    EXPECT_EQ(get32(SSP - 76 + 24), 0x80123456u);
    EXPECT_EQ(get32(SSP - 76 + 44), 0xA0005AA6u);
    EXPECT_EQ(get32(SSP - 76 + 60), 0x33330002u);

    // The long frame restores what it saved.
    mmu_t saved = *ctx;
    // Cleared, so that the comparisons below can only succeed with values read from the frame.
    ctx->bac[5] = 0;
    ctx->psr = 0;
    ctx->crp = 0;
    cpu->a[0] = SSP - 76;
    step(cp(PRESTORE_A0INC));
    EXPECT_EQ(cpu->a[0], SSP);
    EXPECT_EQ(ctx->bac[5], saved.bac[5]);
    EXPECT_EQ(ctx->psr, saved.psr);
    EXPECT_EQ(ctx->cal, saved.cal);
    EXPECT_EQ(ctx->val, saved.val);
    EXPECT_EQ(ctx->crp, saved.crp);
    EXPECT_EQ(ctx->srp, saved.srp);
}

TEST_F(M68020Coproc, PrestoreFrames)
{
    ctx->psr = 0x1234;
    cpu->a[0] = DATA;
    put32(DATA, 0);
    step(cp(PRESTORE_A0INC));
    EXPECT_EQ(cpu->a[0], DATA + 4);
    EXPECT_EQ(ctx->psr, 0x1234) << "a null frame changes nothing";
    EXPECT_EQ(ctx->rpt_valid, 0);

    ctx->bac[1] = 0x80FF;
    // Size 0x28 plus the header gives 44 bytes. Status and CRP lie 8 bytes further on than in the
    // short frame, at offsets 12 and 24.
    put32(DATA, 0xC0280000);
    put32(DATA + 12, 0x00807F2E);  // status long
    put32(DATA + 24, 0x00000200);  // CRP lower, upper
    put32(DATA + 28, 0x7FFF0002);
    cpu->a[0] = DATA;
    step(cp(PRESTORE_A0INC));
    EXPECT_EQ(cpu->a[0], DATA + 44);
    EXPECT_EQ(ctx->psr, 0x0080);
    EXPECT_EQ(ctx->scc, 0x7F);
    EXPECT_EQ(ctx->cal, 0x20);
    EXPECT_EQ(ctx->val, 0xE0);
    EXPECT_EQ(ctx->bac[1], 0x00FF) << "breakpoints disarmed";
    EXPECT_EQ(ctx->crp, 0x7FFF000200000200ull);
    // The restored CRP goes through the root-pointer table like a loaded one and becomes its entry
    // 0.
    EXPECT_EQ(ctx->pcsr, 0x8000);

    // Size 0x30 belongs to no known frame. The format error stacks the PRESTORE itself and leaves
    // A0 unmoved.
    put32(DATA, 0xC0300000);
    cpu->a[0] = DATA;
    EXPECT_EQ(step(cp(PRESTORE_A0INC)), (int)VEC_FORMAT);
    EXPECT_EQ(cpu->a[0], DATA);
    EXPECT_EQ(frame().pc, cp(PRESTORE_A0INC));
    // A refused header gives 0, an accepted one the whole size with its header: 0x48 + 4 = 76.
    EXPECT_EQ(mmu851_prestore_size(0x12000000), 0);
    EXPECT_EQ(mmu851_prestore_size(0xC0480000), 76);
}

TEST_F(M68020Coproc, ResetKeepsRootPointers)
{
    ctx->tc = 0x80C0AA00;
    ctx->crp = 0x7FFF000200001000ull;
    ctx->bac[4] = 0x80FF;
    ctx->ac = 0xB3;
    // Enters the pointer first, so that the reset has a valid entry to drop.
    mmu851_rpt_load(ctx);
    mmu851_reset(ctx);
    EXPECT_EQ(ctx->tc, 0x00C0AA00u);
    EXPECT_EQ(ctx->bac[4], 0x00FF);
    // The reset clears bits 5 and 4 of AC, the number of access-level bits, and keeps the rest:
    // 0xB3 becomes 0x83.
    EXPECT_EQ(ctx->ac, 0x83);
    EXPECT_EQ(ctx->rpt_valid, 0);
    EXPECT_EQ(ctx->crp, 0x7FFF000200001000ull);
}

// ---- Machines without a PMMU or FPU ---------------------------------------------------

TEST_F(M68020Coproc, WithoutPmmu)
{
    // The context stays attached and only its kind changes, so the dispatch has to decide by the
    // kind.
    mmu_set_kind(ctx, MMU_KIND_NONE);
    set_mode(false);
    EXPECT_EQ(step(cp(PSAVE_A0)), (int)VEC_PRIVILEGE);
    set_mode(true);
    EXPECT_EQ(step(cp(PSAVE_A0)), (int)VEC_LINE_F);
    for (int s : {PMOVE_A0_CAL, PBBS_W, PSBS_A0INC, PRESTORE_A0INC}) {
        set_mode(true);
        EXPECT_EQ(step(cp(s)), (int)VEC_LINE_F) << s;
        EXPECT_EQ(frame().pc, cp(s));
    }
}

TEST_F(M68020Coproc, WithoutFpu)
{
    fpu_free(cpu->fpu);
    // A stale pointer would still look like an FPU to the dispatch.
    cpu->fpu = nullptr;
    struct Case {
        uint32_t pc;
        int vector;
    } cases[] = {
        {cp(FMOVE_X_FP0_FP0), VEC_LINE_F},      {cp(FSAVE_A0), VEC_LINE_F},
        {bad_word(CP3_SAVE_A0), VEC_PRIVILEGE}, {bad_word(CP2_SAVE_A0DEC), VEC_PRIVILEGE},
        {bad_word(CP2_SAVE_A0), VEC_LINE_F},    {cp(FBEQ_W), VEC_LINE_F},
    };
    for (const Case &c : cases) {
        set_mode(false);
        EXPECT_EQ(step(c.pc), c.vector) << std::hex << get16(c.pc);
    }
    // The word that gave a privilege violation in user mode has no coprocessor to go to here, so
    // it ends as line F.
    set_mode(true);
    EXPECT_EQ(step(bad_word(CP3_SAVE_A0)), (int)VEC_LINE_F) << "line F in supervisor mode";
}

// ---- FPU conditionals -------------------------------------------------------------

TEST_F(M68020Coproc, FpuBranches)
{
    fpu_state_t *fpu = cpu->fpu;
    ASSERT_NE(fpu, nullptr);
    fpu->fpsr = FPSR_CC_Z;
    step(cp(FBEQ_W));
    EXPECT_EQ(cpu->pc, cp(FBEQ_W) + 0x12);
    EXPECT_EQ(fpu->fpiar, cp(FBEQ_W));
    EXPECT_EQ(fpu->non_null, 1);

    // A pending enabled exception: FBF.W takes it first, FBF.L does not.
    fpu->fpsr = FPSR_DZ;
    // Status and enable bits share their positions in FPSR and FPCR, so one constant makes the
    // exception both raised and enabled.
    fpu->fpcr = FPSR_DZ;
    fpu->reported_mask = 0;
    // FBF.L runs first because it must leave the exception pending for the FBF.W that follows.
    EXPECT_EQ(step(cp(FBF_L)), -1);
    EXPECT_EQ(cpu->pc, cp(FBF_L) + 6);
    EXPECT_EQ(step(cp(FBF_W)), 200 / 4);
    EXPECT_EQ(frame().pc, cp(FBF_W));

    // A signalling predicate on a NaN with BSUN enabled: no branch.
    set_mode(true);
    fpu->fpsr = FPSR_CC_NAN;
    fpu->fpcr = FPSR_BSUN;
    EXPECT_EQ(step(cp(FBGT_W)), 192 / 4);
    // The branch is abandoned after decoding, so the frame holds the next instruction, unlike the
    // pending exception above, which stacks the FBF.W itself.
    EXPECT_EQ(frame().pc, cp(FBGT_W) + 4);
    EXPECT_TRUE(fpu->fpsr & FPSR_AEXC_IOP);
}

TEST_F(M68020Coproc, FpuCountsSetsAndTraps)
{
    fpu_state_t *fpu = cpu->fpu;
    // The condition is constantly false, so FDBF counts each time: the low word goes from 0 to
    // 0xFFFF and ends the loop, then to 0xFFFE and branches.
    cpu->d[3] = 0x10000;
    step(cp(FDBF_D3));
    EXPECT_EQ(cpu->d[3], 0x1FFFFu);
    EXPECT_EQ(cpu->pc, cp(FDBF_D3) + 6);
    step(cp(FDBF_D3));
    EXPECT_EQ(cpu->d[3], 0x1FFFEu);
    EXPECT_EQ(cpu->pc, cp(FDBF_D3) + 0x20);

    fpu->fpsr = 0;  // greater than: not N, not Z, not NaN
    EXPECT_EQ(step(cp(FTRAPGT_L)), (int)VEC_TRAPCC);
    EXPECT_EQ(frame().pc, cp(FTRAPGT_L) + 8);
    EXPECT_EQ(frame().format_vector, 0x2000 | 28);

    set_mode(true);
    cpu->a[0] = DATA;
    step(cp(FSGT_A0INC));
    EXPECT_EQ(get8(DATA), 0xFF);
    EXPECT_EQ(cpu->a[0], DATA + 1);
    cpu->a[0] = DEVICE;
    step(cp(FSGT_A0INC));
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(cpu->a[0], DEVICE) << "given back after the faulting write";
}

TEST_F(M68020Coproc, FsaveAndFrestoreFrames)
{
    fpu_state_t *fpu = cpu->fpu;
    // An FPU without state saves only a 4-byte null frame. The FMOVE ends that, and the next FSAVE
    // pushes 60 bytes.
    fpu->non_null = 0;
    step(cp(FSAVE_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 4);
    step(cp(FMOVE_L_1_FP0));
    EXPECT_EQ(fpu->non_null, 1);
    step(cp(FSAVE_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 64);
    uint32_t idle = SSP - 64;
    // Only 4 bytes again, because the FSAVE that completed has put the FPU back into the null
    // state.
    step(cp(FSAVE_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 68);

    cpu->a[0] = idle;
    step(cp(FRESTORE_A0INC));
    EXPECT_EQ(cpu->a[0], idle + 60);

    put32(DATA, 0x12340000);  // a frame the FPU refuses
    cpu->a[0] = DATA;
    EXPECT_EQ(step(cp(FRESTORE_A0)), (int)VEC_FORMAT);
    EXPECT_EQ(frame().pc, cp(FRESTORE_A0));

    set_mode(false);
    EXPECT_EQ(step(cp(FSAVE_A0)), (int)VEC_PRIVILEGE);
}

TEST_F(M68020Coproc, FsaveFaultKeepsTheFpuState)
{
    fpu_state_t *fpu = cpu->fpu;
    step(cp(FMOVE_L_1_FP0));
    // A mark that a completed FSAVE could change. The fault must leave it, non_null and the
    // predecremented A0 as they were, so that the instruction can be run again.
    fpu->reported_mask = FPSR_DZ;
    cpu->a[0] = DEVICE + 0x100;
    exec(cp(FSAVE_A0DEC));
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(cpu->a[0], DEVICE + 0x100);
    EXPECT_EQ(fpu->non_null, 1);
    EXPECT_EQ(fpu->reported_mask, FPSR_DZ);
}

}  // namespace
