// The 68030's predecoded tier: the differential test against the 68030
// switch core with translation off and on (seeded random streams of the
// 68000, 68020 and 68030 catalogues' units over random registers and
// memory, cut into slices of random length; registers and flags compared
// after every slice, memory and the MMU's registers after every stream),
// translation changes against blocks decoded for the old page, the
// executor's and handlers' edges, and the tier's operand routines.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/cpu/disasm.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/m68020/m68020_pmmu_fixture.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/m68030/m68030_predecode.h"
#include "core/cpu/mmu.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "support/m68k_diff_streams.h"

namespace {

using m68kdiff::State;
using namespace m68020test;

// Snippet indices of m68030_pdx_cases.68030.s's table.
enum Case {
    PFLUSHA,
    PMOVE_TC,
    PMOVEFD_TC,
    PMOVE_CRP,
    PMOVE_TT0,
    PFLUSH_FC,
    MOVEQ_1,
    MOVEQ_2,
    RTE,
    LINK_A7,
    PBBS_W,
    DBF,
    BSR_IN,
    CALLM,
    PFLUSHA_USER,
    FAULT_MID_SLICE,
    STOP,
    MOVEQ_BIT8,
    LINE_A,
    MOVE_B_A0_D0,
    ADDQ_B_A0,
    TRAPNE_L,
    ST_A7DEC,
    MOVE_B_A7INC,
    BRA_L,
    CROSS,
    MOVEM_A7,
    PMOVE_TC_A0INC,
    ILLEGAL,
    MOVE_L_A0INC_A1INC,
    MOVE_L_D0_A1DEC,
    MOVEA_W_IMM,
    BSR_W,
    FBNE_W,
    FBNE_L,
    CASES_END,
};

// The guest layout beside the fixture's code and stacks: the stubs the
// vectors lead to, the data the address registers point into, the image
// the streams write below, the cases' image, two page tables and an
// operand area.
constexpr uint32_t STUBS = 0x600;
constexpr uint32_t DATA = 0x20000, DATA_SIZE = 0x10000;
constexpr uint32_t IMAGE = 0x50000;
constexpr uint32_t CASES = 0x58000;
constexpr uint32_t TABLE = 0x70000, TABLE2 = 0x74000;
constexpr uint32_t OPERAND = 0x7C000;
// Translation: one level of 4 KB pages under 8 ignored bits, short
// descriptors. Identity, but for a data page left invalid and one
// write-protected.
constexpr uint32_t TC_ON = 0x80C8C000;
constexpr uint32_t ROOT_HIGH = 0x7FFF0002;
constexpr uint32_t INVALID_PAGE = DATA + 0xF000, PROTECTED_PAGE = DATA + 0xE000;
constexpr uint32_t TT_LOW_16MB = 0x00008107;

constexpr uint32_t VEC_BUS = 2, VEC_ILLEGAL = 4, VEC_PRIVILEGE = 8, VEC_LINE_A = 10;
constexpr uint32_t VEC_FORMAT = 14, VEC_TRAPCC = 7, VEC_TRACE = 9, VEC_AUTOVECTOR = 24;

class Predecoded030 : public M68020PmmuTest {
protected:
    predecode_settings_t saved = predecode_settings;
    std::vector<m68kdiff::Unit> units, stubs;
    fpu_state_t fresh_fpu{};

    uint32_t model() const override { return CPU_68030; }
    uint8_t mmu_kind() const override { return MMU_KIND_68030; }

    void SetUp() override
    {
        M68020PmmuTest::SetUp();
        predecode_settings.enabled = 1;
        predecode_install_store_hook();
        predecode_drop_all();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68030_pdx_cases.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(CASES));
        ASSERT_NE(cpu->fpu, nullptr);
        fresh_fpu = *cpu->fpu;
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68020PmmuTest::TearDown();
    }

    uint32_t case_at(int n) { return CASES + get32(CASES + 4 * (uint32_t)n); }
    uint32_t case_size(int n) { return case_at(n + 1) - case_at(n); }
    void place(int n, uint32_t address)
    {
        std::copy(ram(case_at(n)), ram(case_at(n) + case_size(n)), ram(address));
    }

    static void run_tier(cpu_t *cpu, bool predecoded, int *budget)
    {
        cpu_slice_skipped = 0;
        if (predecoded)
            m68030_predecoded_run(cpu, budget);
        else
            m68030_switch_core(cpu, budget);
    }

    // The identity table at table, with the invalid and the protected page.
    void write_table(uint32_t table)
    {
        for (uint32_t i = 0; i < 4096; i++)
            put32(table + 4 * i, i << 12 | 1);
        put32(table + 4 * (INVALID_PAGE >> 12), 0);
        put32(table + 4 * (PROTECTED_PAGE >> 12), PROTECTED_PAGE | 4 | 1);
    }

    // The MMU as a reset leaves it, then translation on through TABLE or
    // off; the cache and the fast tables start empty.
    void translate(bool on)
    {
        ctx->tc = on ? TC_ON : 0;
        ctx->crp = (uint64_t)ROOT_HIGH << 32 | TABLE;
        ctx->srp = ctx->crp;
        ctx->tt0 = ctx->tt1 = 0;
        ctx->psr = 0;
        ctx->enabled = on;
        ctx->was_enabled = 1;
        ctx->latch_state = 0;
        ctx->user_root = 0;
        mmu_flush(ctx);
        cpu_select_page_tables(cpu);
    }

    void load_catalogues()
    {
        std::vector<m68kdiff::Unit> ignored;
        std::vector<uint8_t> own = tqtest::read_file(tqtest::guest_path("m68030_pdx_catalog.bin"));
        std::vector<uint8_t> m68020 =
            tqtest::read_file(tqtest::guest_path("m68020_pdx_catalog.bin"));
        std::vector<uint8_t> m68000 =
            tqtest::read_file(tqtest::guest_path("m68000_pdx_catalog.bin"));
        ASSERT_FALSE(own.empty());
        ASSERT_FALSE(m68020.empty());
        ASSERT_FALSE(m68000.empty());
        m68kdiff::split(own, CPU_68030, 0, &stubs, &units);
        size_t own_units = units.size();
        EXPECT_GE(own_units, 15u);
        m68kdiff::split(m68020, CPU_68030, m68kdiff::STUB_COUNT, &stubs, &units);
        ASSERT_EQ(stubs.size(), (size_t)m68kdiff::STUB_COUNT);
        m68kdiff::split(m68000, CPU_68030, 4, &ignored, &units);
        ASSERT_GT(units.size(), 1000u);
        // The PMMU units are drawn as often as the rest together.
        std::vector<m68kdiff::Unit> pmmu(units.begin(), units.begin() + (long)own_units);
        size_t copies = units.size() / own_units;
        for (size_t i = 0; i < copies; i++)
            units.insert(units.end(), pmmu.begin(), pmmu.end());
    }

    void start(const std::vector<uint8_t> &mem, const std::array<uint32_t, 17> &regs, uint32_t base,
               bool translation)
    {
        std::memset(ram(0), 0, RAM_SIZE);
        std::copy(mem.begin(), mem.end(), ram(0));
        write_table(TABLE);
        predecode_drop_all();
        m68kdiff::set_registers(cpu, regs, base);
        m68kdiff::set_supervisor(cpu, SSP, USP, MSP);
        // What the units' MOVEC, MOVES and floating-point forms change
        // starts as it was too.
        cpu->vbr = cpu->cacr = cpu->caar = cpu->sfc = cpu->dfc = 0;
        *cpu->fpu = fresh_fpu;
        translate(translation);
    }

    // What the MMU's registers became.
    std::array<uint64_t, 7> mmu_state() const
    {
        return {ctx->tc, ctx->crp, ctx->srp, ctx->tt0, ctx->tt1, ctx->psr, ctx->enabled};
    }

    // Single steps both tiers to the first instruction whose registers or
    // memory differ, printed with its disassembly.
    void locate(const std::vector<uint8_t> &mem, const std::array<uint32_t, 17> &regs,
                uint32_t base, bool translation)
    {
        std::vector<uint8_t> m[2];
        State st[2];
        cpu_t *c = cpu;
        // Each tier replays the stream one instruction further per round.
        for (int steps = 1; steps < 3000; steps++) {
            for (int tier = 0; tier < 2; tier++) {
                start(mem, regs, base, translation);
                for (int k = 0; k < steps && !c->stopped; k++) {
                    int b = 1;
                    run_tier(c, tier == 1, &b);
                }
                st[tier] = m68kdiff::state(c);
                m[tier].assign(ram(0), ram(0) + IMAGE);
            }
            if (st[0] == st[1] && m[0] == m[1])
                continue;
            uint32_t pc = st[0].w[21];
            uint16_t words[8];
            for (int k = 0; k < 8; k++)
                words[k] = (uint16_t)(mem[pc + 2 * k] << 8 | mem[pc + 2 * k + 1]);
            char text[96];
            m68k_disassemble_model(CPU_68030, words, 8, text, sizeof text);
            std::printf("first difference at step %d, %06x: %s\n", steps, pc, text);
            for (size_t w = 0; w < st[0].w.size(); w++)
                if (st[0].w[w] != st[1].w[w])
                    std::printf("  word %zu: switch %x predecoded %x\n", w, st[0].w[w], st[1].w[w]);
            for (size_t a = 0; a < m[0].size(); a++)
                if (m[0][a] != m[1][a]) {
                    std::printf("  byte %zx: switch %x predecoded %x\n", a, m[0][a], m[1][a]);
                    break;
                }
            return;
        }
    }

    size_t run_streams(uint32_t seed, int streams, bool translation)
    {
        std::mt19937 rng(seed);
        size_t slices_run = 0;
        for (int stream = 0; stream < streams; stream++) {
            uint32_t base;
            std::vector<uint8_t> mem =
                m68kdiff::stream_image(rng, stubs, units, IMAGE, STUBS, SSP, CODE, &base);
            std::array<uint32_t, 17> regs = m68kdiff::registers(rng, DATA, DATA_SIZE, SSP);
            std::vector<int> slices = m68kdiff::slices(rng, 120);
            predecode_set_elide(stream % 3);

            std::vector<uint8_t> after[2];
            std::vector<State> states[2];
            std::array<uint64_t, 7> mmu[2];
            for (int tier = 0; tier < 2; tier++) {
                start(mem, regs, base, translation);
                states[tier] = m68kdiff::run_slices(
                    cpu, slices, [&](cpu_t *c, int *budget) { run_tier(c, tier == 1, budget); });
                after[tier].assign(ram(0), ram(0) + IMAGE);
                mmu[tier] = mmu_state();
            }
            if (!m68kdiff::agree(stream, states[0], states[1], after[0], after[1]) ||
                mmu[0] != mmu[1]) {
                locate(mem, regs, base, translation);
                EXPECT_EQ(mmu[0], mmu[1]);
                ADD_FAILURE() << "stream " << stream << " at base " << std::hex << base;
                return slices_run;
            }
            slices_run += states[1].size();
        }
        return slices_run;
    }
};

TEST_F(Predecoded030, RandomStreamsMatchTheSwitchCore)
{
    load_catalogues();
    size_t slices_run = run_streams(0x68030, 200, false);
    EXPECT_GT(predecode_counters.decodes, 0u);
    EXPECT_GT(slices_run, 2000u);
}

TEST_F(Predecoded030, RandomStreamsMatchTheSwitchCoreWithTranslationOn)
{
    load_catalogues();
    size_t slices_run = run_streams(0x68031, 200, true);
    EXPECT_GT(predecode_counters.decodes, 0u);
    EXPECT_GT(slices_run, 2000u);
}

// A translation change while the code page's old translation is still in
// the cache and the fast tables: the instruction after it comes from the
// page the new translation names, not from the block decoded for the old
// one; PMOVEFD keeps the cache, and with it the old page.
TEST_F(Predecoded030, TranslationChangesLeaveBlocksOfTheOldPage)
{
    // The code page is its own physical page P1 under TT0 and the identity
    // table; the new translation names P2.
    constexpr uint32_t P1 = 0x41000, P2 = 0x43000;
    struct Change {
        int snippet;
        uint32_t d0;  // 1: the old page ran on; 2: the new one
    };
    const Change changes[] = {
        {PFLUSHA, 2},   {PFLUSH_FC, 2}, {PMOVE_TC, 2},
        {PMOVE_CRP, 2}, {PMOVE_TT0, 2}, {PMOVEFD_TC, 1},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.snippet);
        ASSERT_EQ(case_size(c.snippet), 4u);
        for (int tier = 0; tier < 2; tier++) {
            std::memset(ram(P1), 0, 0x1000);
            std::memset(ram(P2), 0, 0x1000);
            place(c.snippet, P1);
            place(MOVEQ_1, P1 + 4);
            place(MOVEQ_2, P2 + 4);
            write_table(TABLE);
            write_table(TABLE2);
            put32(TABLE2 + 4 * (P1 >> 12), P2 | 1);
            predecode_drop_all();
            set_mode(true);
            translate(true);
            if (c.snippet == PMOVE_TT0) {
                ctx->tt0 = TT_LOW_16MB;
                put32(TABLE + 4 * (P1 >> 12), P2 | 1);
            }
            put32(OPERAND, c.snippet == PMOVE_CRP ? ROOT_HIGH : c.snippet == PMOVE_TT0 ? 0 : TC_ON);
            put32(OPERAND + 4, TABLE2);
            cpu->a[0] = OPERAND;
            // The old page decoded and in the fast tables.
            cpu->pc = P1 + 4;
            int budget = 2;
            run_tier(cpu, tier == 1, &budget);
            ASSERT_EQ(cpu->d[0], 1u);
            // The new translation, behind the cache's back.
            if (c.snippet != PMOVE_CRP && c.snippet != PMOVE_TT0)
                put32(TABLE + 4 * (P1 >> 12), P2 | 1);
            cpu->pc = P1;
            cpu->stopped = 0;
            budget = 3;
            run_tier(cpu, tier == 1, &budget);
            EXPECT_EQ(cpu->d[0], c.d0) << (tier ? "predecoded" : "switch core");
            EXPECT_TRUE(cpu->stopped);
            if (tier) {
                EXPECT_GT(predecode_counters.decodes, 0u);
            }
        }
    }
}

// Instructions of the handlers and of the generic step on both tiers: the
// same state and stack, and the exception or PC each ends in.
TEST_F(Predecoded030, FormsEndWhereTheSwitchCoreEnds)
{
    constexpr int32_t SAME = INT_MIN;
    struct Form {
        const char *name;
        int snippet;
        uint32_t offset;  // where in the code page the snippet lies
        int budget;
        bool supervisor, translation, trace;
        uint32_t d0, z, frame_format;  // frame_format: an RTE frame at A7
        uint32_t vector;               // 0: no exception
        int32_t stacked;               // the stacked PC from the snippet's address
        int32_t pc;                    // without an exception: PC from the snippet
        int32_t a7;                    // A7's change, or SAME (not checked)
    };
    const Form forms[] = {
        {"RTE of format 7", RTE, 0x100, 1, true, false, false, 0, 0, 0x7008, VEC_FORMAT, 0, 0,
         SAME},
        {"RTE of format B", RTE, 0x100, 1, true, false, false, 0, 0, 0xB008, 0, 0, 0x40, 92},
        {"LINK A7,#-8", LINK_A7, 0x100, 1, true, false, false, 0, 0, 0, 0, 0, 4, -12},
        {"PBcc.W", PBBS_W, 0x100, 1, true, false, false, 0, 0, 0, 0, 0, 4, 0},
        {"DBF at 0", DBF, 0x100, 1, true, false, false, 0x12340000, 0, 0, 0, 0, 4, 0},
        {"DBF counting", DBF, 0x100, 5, true, false, false, 3, 0, 0, 0, 0, 6, 0},
        {"BSR.S in the page", BSR_IN, 0x100, 1, true, false, false, 0, 0, 0, 0, 0, 4, -4},
        {"CALLM", CALLM, 0x100, 1, true, false, false, 0, 0, 0, VEC_ILLEGAL, 0, 0, SAME},
        {"PFLUSHA in user mode", PFLUSHA_USER, 0x100, 1, false, false, false, 0, 0, 0,
         VEC_PRIVILEGE, 0, 0, SAME},
        {"read fault mid-slice", FAULT_MID_SLICE, 0x100, 4, true, true, false, 0, 0, 0, VEC_BUS, 2,
         0, SAME},
        {"STOP", STOP, 0x100, 5, true, false, false, 0, 0, 0, 0, 0, 4, 0},
        {"MOVEQ with bit 8", MOVEQ_BIT8, 0x100, 1, true, false, false, 0, 0, 0, VEC_ILLEGAL, 0, 0,
         SAME},
        {"line A", LINE_A, 0x100, 1, true, false, false, 0, 0, 0, VEC_LINE_A, 0, 0, SAME},
        {"MOVE.B A0,D0", MOVE_B_A0_D0, 0x100, 1, true, false, false, 0, 0, 0, VEC_ILLEGAL, 0, 0,
         SAME},
        {"ADDQ.B #1,A0", ADDQ_B_A0, 0x100, 1, true, false, false, 0, 0, 0, VEC_ILLEGAL, 0, 0, SAME},
        {"TRAPNE.L false", TRAPNE_L, 0x100, 1, true, false, false, 0, 1, 0, 0, 0, 6, 0},
        {"TRAPNE.L true", TRAPNE_L, 0x100, 1, true, false, false, 0, 0, 0, VEC_TRAPCC, 6, 0, SAME},
        {"ST -(A7)", ST_A7DEC, 0x100, 1, true, false, false, 0, 0, 0, 0, 0, 2, -2},
        {"MOVE.B (A7)+,D0", MOVE_B_A7INC, 0x100, 1, true, false, false, 0, 0, 0, 0, 0, 2, 2},
        {"BRA.L", BRA_L, 0x100, 1, true, false, false, 0, 0, 0, 0, 0, 8, 0},
        {"MOVEM.L D0/A7,-(A7)", MOVEM_A7, 0x100, 1, true, false, false, 0x11223344, 0, 0, 0, 0, 4,
         -8},
        {"PMOVE TC,(A0)+", PMOVE_TC_A0INC, 0x100, 1, true, true, false, 0, 0, 0, 0, 0, 4, 0},
        {"ILLEGAL", ILLEGAL, 0x100, 1, true, false, false, 0, 0, 0, VEC_ILLEGAL, 0, 0, SAME},
        {"traced slice", DBF, 0x100, 9, true, false, true, 3, 0, 0, VEC_TRACE, 0, 0, SAME},
        {"across the page end", CROSS, 0xFFE, 2, true, false, false, 0, 0, 0, 0, 0, 4, 0},
    };
    predecode_set_elide(2);
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        uint32_t at = CODE + f.offset;
        State after[2];
        std::vector<uint8_t> stack[2];
        for (int tier = 0; tier < 2; tier++) {
            std::memset(ram(CODE), 0, 0x2000);
            place(f.snippet, at);
            write_table(TABLE);
            predecode_drop_all();
            set_mode(f.supervisor);
            translate(f.translation);
            cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
            for (int r = 0; r < 7; r++) {
                cpu->d[r] = 0;
                cpu->a[r] = DATA + 0x100 * (uint32_t)r;
            }
            cpu->d[0] = f.d0;
            cpu->z = f.z;
            cpu->a[0] = OPERAND;
            cpu->a[3] = INVALID_PAGE + 0x10;
            if (f.trace)
                cpu->trace = 2;
            std::memset(ram(SSP - 0x100), 0, 0x200);
            if (f.frame_format) {
                put16(SSP, 0x2700);
                put32(SSP + 2, at + 0x40);
                put16(SSP + 6, (uint16_t)f.frame_format);
            }
            cpu->pc = at;
            int budget = f.budget;
            run_tier(cpu, tier == 1, &budget);
            EXPECT_EQ(budget, 0);
            after[tier] = m68kdiff::state(cpu);
            stack[tier].assign(ram(SSP - 0x100), ram(SSP + 0x100));
            if (f.vector) {
                EXPECT_EQ(cpu->pc, handler(f.vector));
                EXPECT_EQ(frame().format_vector & 0xFFF, 4 * f.vector);
                EXPECT_EQ(frame().pc, at + (uint32_t)f.stacked);
            } else {
                EXPECT_EQ(cpu->pc, at + (uint32_t)f.pc);
            }
            if (f.a7 != SAME) {
                EXPECT_EQ(cpu->a[7], (f.supervisor ? SSP : USP) + (uint32_t)f.a7);
            }
        }
        for (size_t w = 0; w < after[0].w.size(); w++)
            EXPECT_EQ(after[0].w[w], after[1].w[w]) << "word " << w;
        EXPECT_EQ(stack[0], stack[1]);
    }
}

// The handler-visible effects the forms above leave: what LINK and MOVEM
// stored, what DBF and the mid-slice fault left in the registers.
TEST_F(Predecoded030, StackAndRegisterEffects)
{
    auto run_at = [&](int snippet, int budget) {
        std::memset(ram(CODE), 0, 0x1000);
        place(snippet, CODE + 0x100);
        predecode_drop_all();
        cpu->pc = CODE + 0x100;
        cpu->stopped = 0;
        m68030_predecoded_run(cpu, &budget);
    };
    set_mode(true);
    run_at(LINK_A7, 1);
    EXPECT_EQ(get32(SSP - 4), SSP);  // LINK A7 pushes A7 as it was

    set_mode(true);
    cpu->d[0] = 0x11223344;
    run_at(MOVEM_A7, 1);
    EXPECT_EQ(get32(SSP - 4), SSP - 4);  // A7's entry value less 4
    EXPECT_EQ(get32(SSP - 8), 0x11223344u);

    set_mode(true);
    cpu->d[0] = 0x12340000;
    run_at(DBF, 1);
    EXPECT_EQ(cpu->d[0], 0x1234FFFFu);

    set_mode(true);
    write_table(TABLE);
    translate(true);
    cpu->a[3] = INVALID_PAGE + 0x10;
    cpu->d[2] = cpu->d[3] = 0;
    run_at(FAULT_MID_SLICE, 4);
    EXPECT_EQ(cpu->d[2], 5u);
    EXPECT_EQ(cpu->d[3], 0u);  // the walk stopped at the fault
    EXPECT_EQ(frame().format_vector, 0xB008);
    EXPECT_EQ(frame().pc, CODE + 0x102);
}

// The generic step on its own, as the executor calls it (PC past the
// opcode, the instruction PC stored): faulting moves undo their register
// steps, MOVEA.W sign-extends, a call whose push faults still branches.
TEST_F(Predecoded030, GenericStepFaultsAndMoves)
{
    struct Step {
        const char *name;
        int snippet;
        uint32_t a0, a1, a7;
        uint32_t out_a0, out_a1, out_a7;
        int32_t pc;  // from the snippet
        bool fault;
    };
    constexpr uint32_t RAM_AT = 0x30000;
    const Step steps[] = {
        {"MOVE.L (A0)+,(A1)+ reading a fault", MOVE_L_A0INC_A1INC, DEVICE, RAM_AT, SSP, DEVICE,
         RAM_AT, SSP, 2, true},
        {"MOVE.L (A0)+,(A1)+ writing a fault", MOVE_L_A0INC_A1INC, RAM_AT, DEVICE, SSP, RAM_AT,
         DEVICE, SSP, 2, true},
        {"MOVE.L D0,-(A1) writing a fault", MOVE_L_D0_A1DEC, 0, DEVICE + 8, SSP, 0, DEVICE + 8, SSP,
         2, true},
        {"MOVE.L (A0)+,(A1)+", MOVE_L_A0INC_A1INC, RAM_AT, RAM_AT + 0x10, SSP, RAM_AT + 4,
         RAM_AT + 0x14, SSP, 2, false},
        {"MOVEA.W #$8000,A0", MOVEA_W_IMM, 0, 0, SSP, 0xFFFF8000, 0, SSP, 4, false},
        {"BSR.W pushing a fault", BSR_W, 0, 0, DEVICE + 0x10, 0, 0, DEVICE + 0x10, 0x40, true},
        {"BSR.W", BSR_W, 0, 0, SSP, 0, 0, SSP - 4, 0x40, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        set_mode(true);
        place(s.snippet, CODE);
        put32(RAM_AT, 0x12345678);
        cpu->a[0] = s.a0;
        cpu->a[1] = s.a1;
        cpu->a[7] = s.a7;
        cpu->insn_pc = CODE;
        cpu->pc = CODE + 2;
        int budget = 5;
        cpu_slice_budget = &budget;
        m68030_generic_step(cpu, &budget, get16(CODE));
        cpu_slice_budget = nullptr;
        EXPECT_EQ(memory_fault_pending != 0, s.fault);
        EXPECT_EQ(budget == 0, s.fault);  // a fault ends the slice
        memory_fault_pending = 0;
        EXPECT_EQ(cpu->a[0], s.out_a0);
        EXPECT_EQ(cpu->a[1], s.out_a1);
        EXPECT_EQ(cpu->a[7], s.out_a7);
        EXPECT_EQ(cpu->pc, CODE + (uint32_t)s.pc);
    }
}

// FBcc.W takes an enabled floating-point exception the FPSR holds before
// it branches, with the branch's address stacked; FBcc.L branches without
// looking.
TEST_F(Predecoded030, WordFbccTakesAPendingFpuException)
{
    constexpr uint32_t VEC_FP_DIVIDE = 50;
    for (int snippet : {FBNE_W, FBNE_L}) {
        SCOPED_TRACE(snippet);
        set_mode(true);
        place(snippet, CODE);
        predecode_drop_all();
        cpu->fpu->fpsr = FPSR_DZ;
        cpu->fpu->fpcr = FPSR_DZ;
        cpu->fpu->reported_mask = 0;
        cpu->pc = CODE;
        int budget = 1;
        m68030_predecoded_run(cpu, &budget);
        if (snippet == FBNE_W) {
            EXPECT_EQ(cpu->pc, handler(VEC_FP_DIVIDE));
            EXPECT_EQ(frame().pc, CODE);
        } else {
            EXPECT_EQ(cpu->pc, CODE + 0x40);
        }
    }
}

// A budget of 0 runs no instruction but takes the pending interrupt.
TEST_F(Predecoded030, EmptySliceTakesAPendingInterrupt)
{
    set_mode(true);
    cpu->mask = 0;
    cpu->ipl = 3;
    cpu->pc = CODE;
    int budget = 0;
    m68030_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->pc, handler(VEC_AUTOVECTOR + 3));
    EXPECT_EQ(frame().pc, CODE);
    EXPECT_EQ(predecode_counters.generic_steps, 0u);
}

// The predecoder is the 68020's and does not look at the model: the 68030's
// own line-F forms and those it lacks get their per-form ids and no length.
TEST_F(Predecoded030, PredecoderGivesTheModelsFormsTheirPerFormIds)
{
    struct Form {
        int snippet;
        uint16_t id;
    };
    const Form forms[] = {
        {PFLUSHA, 247},  // PMMU_GENERAL
        {PMOVE_TC, 247},
        {PBBS_W, 241},  // PBCC_W
        {CALLM, 105},   // CALLM_DATA_EA
    };
    std::vector<uint8_t> page(4096, 0);
    for (const Form &f : forms) {
        SCOPED_TRACE(f.snippet);
        std::fill(page.begin(), page.end(), 0);
        std::copy(ram(case_at(f.snippet)), ram(case_at(f.snippet)) + case_size(f.snippet),
                  page.begin() + 0x100);
        predecode_entry_t e{};
        uint32_t len = 7;
        uint16_t id = m68030_predecode_insn(page.data(), 0x80, 2048 - 0x80, 0x40000, &e, &len);
        EXPECT_EQ(id, f.id) << m68k_handler_name(id);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(e.imm, get16(case_at(f.snippet)));
    }
}

// The (An)+, -(An) and MOVEM routines under the 68030's names, at the
// edges: a word at page offset $FFF and a long at $FFD go the slow way, a
// long at $FFC the fast one; a write with a fault already latched changes
// nothing; MOVEM of the base register itself.
TEST_F(Predecoded030, OperandRoutines)
{
    set_mode(true);
    constexpr uint32_t A0 = 36, A7 = 64;
    struct Read {
        uint32_t (*fn)(cpu_t *, uint32_t);
        uint32_t address;
        int32_t step;
        bool slow;
    };
    put32(0x31FFC, 0x11223344);
    put32(0x32000, 0x55667788);
    const Read reads[] = {
        {m68030_read16_postinc, 0x31FFF, 2, true},  {m68030_read32_postinc, 0x31FFD, 4, true},
        {m68030_read32_postinc, 0x31FFC, 4, false}, {m68030_read32_predec, 0x32000, -4, false},
        {m68030_read8_predec, 0x32000, -1, false},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.address);
        cpu->a[0] = r.address;
        uint64_t slow = memory_slowpath_count;
        uint32_t at = r.step < 0 ? r.address + (uint32_t)r.step : r.address;
        uint32_t size = r.step < 0 ? (uint32_t)-r.step : (uint32_t)r.step;
        uint32_t expect = 0;
        for (uint32_t i = 0; i < size; i++)
            expect = expect << 8 | get8(at + i);
        EXPECT_EQ(r.fn(cpu, A0), expect);
        EXPECT_EQ(cpu->a[0], r.address + (uint32_t)r.step);
        EXPECT_EQ(memory_slowpath_count != slow, r.slow);
    }

    cpu->a[0] = 0x33000;
    put16(0x32FFE, 0xAAAA);
    memory_fault_pending = 1;
    m68030_write16_predec(cpu, A0, 0x1234);
    memory_fault_pending = 0;
    EXPECT_EQ(cpu->a[0], 0x33000u);
    EXPECT_EQ(get16(0x32FFE), 0xAAAAu);

    cpu->a[7] = SSP;
    cpu->d[0] = 0xD0D0D0D0;
    m68030_movem_store_predec(cpu, 0x8001, A7, 32);  // A7 and D0
    EXPECT_EQ(get32(SSP - 4), SSP - 4);
    EXPECT_EQ(get32(SSP - 8), 0xD0D0D0D0u);
    EXPECT_EQ(cpu->a[7], SSP - 8);
    cpu->a[7] = SSP;
    m68030_movem_store_predec(cpu, 0x0001, A7, 16);
    EXPECT_EQ(get16(SSP - 2), (SSP - 2) & 0xFFFF);

    cpu->a[0] = 0x34000;
    put32(0x34000, 0xCAFEF00D);
    put32(0x34004, 0x12345678);
    m68030_movem_load_regs(cpu, 0x0101, 0x34000, 32, (int)A0);  // D0 and A0
    EXPECT_EQ(cpu->d[0], 0xCAFEF00Du);
    EXPECT_EQ(cpu->a[0], 0x34008u);  // the final address wins over the value

    // A fault on the third of five loads changes no register; the base
    // goes back to the start.
    cpu->a[3] = DEVICE - 8;
    for (int i = 0; i < 5; i++)
        cpu->d[i] = 0x100u + (uint32_t)i;
    m68030_movem_load_regs(cpu, 0x001F, DEVICE - 8, 32, (int)(36 + 12));
    EXPECT_TRUE(memory_fault_pending);
    memory_fault_pending = 0;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(cpu->d[i], 0x100u + (uint32_t)i);
    EXPECT_EQ(cpu->a[3], DEVICE - 8);
}

}  // namespace

// Every id the predecoder gives some opcode appears in the catalogues the
// differential streams draw from.
TEST_F(Predecoded030, CataloguesCoverEveryIdThePredecoderEmits)
{
    load_catalogues();
    std::map<uint16_t, uint32_t> emitted;  // id -> the first opcode and follow word
    std::set<uint16_t> seen;
    std::vector<uint8_t> page(4096, 0);
    for (uint16_t follow : {0x0000, 0x0100, 0x0800, 0x2400, 0xFFFF}) {
        for (uint32_t op = 0; op < 0x10000; op++) {
            memory_store_be<uint16_t>(&page[0x100], (uint16_t)op);
            for (uint32_t k = 1; k < 6; k++)
                memory_store_be<uint16_t>(&page[0x100 + 2 * k], follow);
            predecode_entry_t e{};
            uint32_t len;
            emitted.emplace(
                m68030_predecode_insn(page.data(), 0x80, 2048 - 0x80, 0x40000, &e, &len),
                op << 16 | follow);
        }
    }
    // Each unit at a page's start and at every position across its end,
    // where branches leave the page; the stubs run in every stream too.
    std::vector<m68kdiff::Unit> all(units);
    all.insert(all.end(), stubs.begin(), stubs.end());
    std::vector<uint8_t> pages(0x2010, 0);
    for (const m68kdiff::Unit &u : all) {
        ASSERT_LT(u.size(), 0x1000u);
        std::vector<uint32_t> starts{0};
        for (uint32_t back = 2; back <= u.size(); back += 2)
            starts.push_back(0x1000 - back);
        for (uint32_t start : starts) {
            std::fill(pages.begin(), pages.end(), 0);
            std::copy(u.begin(), u.end(), pages.begin() + start);
            for (uint32_t at = start; at < start + u.size();) {
                predecode_entry_t e{};
                uint32_t len;
                uint32_t page = at & 0x1000, index = (at & 0xFFF) / 2;
                seen.insert(m68030_predecode_insn(pages.data() + page, index, 2048 - index,
                                                  0x40000 + page, &e, &len));
                uint16_t words[8];
                for (int k = 0; k < 8; k++)
                    words[k] = memory_load_be<uint16_t>(&pages[at + 2 * k]);
                char text[96];
                at += 2 * (uint32_t)m68k_disassemble_model(CPU_68030, words, 8, text, sizeof text);
            }
        }
    }
    // ILLEGAL ends every unit and never runs in a stream; the forms test
    // runs it.
    seen.insert(160);
    std::string missing;
    for (const auto &[id, example] : emitted) {
        if (seen.count(id))
            continue;
        char text[64];
        std::snprintf(text, sizeof text, " %s (%08x)", m68k_handler_name(id), example);
        missing += text;
    }
    EXPECT_EQ(missing, "");
}
