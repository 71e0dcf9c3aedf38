// The 68020's predecoded tier: the differential test against the switch
// core (seeded random streams of the 68000 catalogue's units and the
// 68020's own, over random registers and memory, cut into slices of random
// length; registers and flags compared after every slice, memory after
// every stream), the executor's loop rules, and the predecoder's 68020
// encodings.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "core/cpu/fpu_state.h"
#include "core/cpu/m68000/m68k_bit_cases.h"
#include "core/cpu/m68020/m68020_predecode.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "m68020_pmmu_fixture.h"
#include "support/m68k_diff_streams.h"

namespace {

using m68kdiff::State;

// The guest layout beside the fixture's code and stacks: the stubs the
// vectors lead to, the data the address registers point into, and the
// image the streams write below.
constexpr uint32_t STUBS = 0x600;
constexpr uint32_t DATA = 0x20000, DATA_SIZE = 0x10000;
constexpr uint32_t IMAGE = 0x50000;

class Predecoded020 : public m68020test::M68020Test {
protected:
    predecode_settings_t saved = predecode_settings;
    std::vector<m68kdiff::Unit> units, stubs;

    void SetUp() override
    {
        M68020Test::SetUp();
        predecode_settings.enabled = 1;
        predecode_install_store_hook();
        predecode_drop_all();
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68020Test::TearDown();
    }

    void load_catalogues()
    {
        std::vector<m68kdiff::Unit> ignored;
        std::vector<uint8_t> own = tqtest::read_file(tqtest::guest_path("m68020_pdx_catalog.bin"));
        std::vector<uint8_t> shared =
            tqtest::read_file(tqtest::guest_path("m68000_pdx_catalog.bin"));
        ASSERT_FALSE(own.empty());
        ASSERT_FALSE(shared.empty());
        m68kdiff::split(own, CPU_68020, m68kdiff::STUB_COUNT, &stubs, &units);
        ASSERT_EQ(stubs.size(), (size_t)m68kdiff::STUB_COUNT);
        m68kdiff::split(shared, CPU_68020, 4, &ignored, &units);
        ASSERT_GT(units.size(), 1000u);
    }

    std::vector<uint8_t> make_image(std::mt19937 &rng, uint32_t *base)
    {
        return m68kdiff::stream_image(rng, stubs, units, IMAGE, STUBS, SSP, CODE, base);
    }

    void start(const std::vector<uint8_t> &mem, const std::array<uint32_t, 17> &regs, uint32_t base)
    {
        std::memset(ram(0), 0, RAM_SIZE);
        std::copy(mem.begin(), mem.end(), ram(0));
        predecode_drop_all();
        m68kdiff::set_registers(cpu, regs, base);
        m68kdiff::set_supervisor(cpu, SSP, USP, MSP);
        cpu_select_page_tables(cpu);
    }

    std::vector<State> run_tier(bool predecoded, const std::vector<uint8_t> &mem,
                                const std::array<uint32_t, 17> &regs, uint32_t base,
                                const std::vector<int> &slices, std::vector<uint8_t> *after)
    {
        start(mem, regs, base);
        std::vector<State> states = m68kdiff::run_slices(
            cpu, slices, predecoded ? m68020_predecoded_run : m68020_switch_core);
        after->assign(ram(0), ram(0) + IMAGE);
        return states;
    }

    size_t run_streams(uint32_t seed, int streams)
    {
        std::mt19937 rng(seed);
        size_t slices_run = 0;
        for (int stream = 0; stream < streams; stream++) {
            uint32_t base;
            std::vector<uint8_t> mem = make_image(rng, &base);
            std::array<uint32_t, 17> regs = m68kdiff::registers(rng, DATA, DATA_SIZE, SSP);
            std::vector<int> slices = m68kdiff::slices(rng, 120);
            predecode_set_elide(stream % 3);

            std::vector<uint8_t> mem_switch, mem_pd;
            std::vector<State> a = run_tier(false, mem, regs, base, slices, &mem_switch);
            std::vector<State> b = run_tier(true, mem, regs, base, slices, &mem_pd);
            if (!m68kdiff::agree(stream, a, b, mem_switch, mem_pd)) {
                ADD_FAILURE() << "stream " << stream << " at base " << std::hex << base;
                return slices_run;
            }
            slices_run += b.size();
        }
        return slices_run;
    }

    // Runs two instructions from pc on both tiers, A3 (and with
    // stack_in_device A7) in the device where every access faults, and
    // compares the state each leaves once the slice end took the fault.
    void expect_faulting_tiers_agree(uint32_t pc, bool stack_in_device)
    {
        State after[2];
        for (int tier = 0; tier < 2; tier++) {
            predecode_drop_all();  // the code may have changed behind the store hook
            set_mode(true);
            cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
            for (uint32_t r = 0; r < 8; r++)
                cpu->d[r] = 0x11 * r;
            for (int r = 0; r < 7; r++)
                cpu->a[r] = 0x20000 + 0x100 * (uint32_t)r;
            cpu->a[3] = DEVICE + 0x10;
            if (stack_in_device)
                cpu->a[7] = DEVICE + 0x100;
            cpu->n = cpu->z = 1;
            cpu->pc = pc;
            int budget = 2;
            if (tier)
                m68020_predecoded_run(cpu, &budget);
            else
                m68020_switch_core(cpu, &budget);
            after[tier] = m68kdiff::state(cpu);
        }
        EXPECT_GT(predecode_counters.decodes, 0u);
        for (size_t w = 0; w < after[0].w.size(); w++)
            EXPECT_EQ(after[0].w[w], after[1].w[w]) << "word " << w;
    }

    // Places words at address and decodes the instruction at its halfword.
    uint16_t decode(uint32_t address, std::initializer_list<uint16_t> words, predecode_entry_t *e,
                    uint32_t *len)
    {
        return m68kdiff::decode_words(m68020_predecode_insn, address, words, e, len);
    }
};

// BTST, BCHG, BCLR and BSET of absolute bytes, whose handlers the 68030
// and the 68040 share: a device byte plain, with its read or its write
// taking a bus error, and watched; RAM plain and watched; the bus-error
// window; an instruction that ends its page and one that leaves it. The
// registers, the stack frame, the bytes, every device call and watch hit
// with the PCs it saw are the switch core's.
TEST_F(Predecoded020, AbsoluteBitInstructionsMatchTheSwitchCore)
{
    m68ktest::load_bit_cases(map);
    m68ktest::BitCaseRunner cases(map, cpu, device, [&] { set_mode(true); });
    cases.expect_tiers_agree(m68020_switch_core, m68020_predecoded_run);
}

TEST_F(Predecoded020, RandomStreamsMatchTheSwitchCore)
{
    load_catalogues();
    size_t slices_run = run_streams(0x68020, 240);
    // The streams ran from decoded blocks, not only through the generic path.
    EXPECT_GT(predecode_counters.decodes, 0u);
    EXPECT_GT(slices_run, 4000u);
}

// The encodings the 68020 classification adds to the 68000's, and the
// shapes of the MOVE and control-flow runs.
TEST_F(Predecoded020, PredecoderEncodings)
{
    struct Case {
        uint32_t address;
        std::initializer_list<uint16_t> words;
        uint16_t id;
        uint8_t a, b;
        uint32_t imm, len;
    };
    const Case cases[] = {
        // RTD #-4; LINK.L A5,#$12345678; EXTB.L D3; TST.W A2; TST.L d16(PC)
        {0x8000, {0x4E74, 0xFFFC}, 1649, 0, 0, 0xFFFFFFFC, 2},
        {0x8000, {0x480D, 0x1234, 0x5678}, 1653, 56, 0, 0x12345678, 3},
        {0x8000, {0x49C3}, 1423, 16, 0, 0, 1},
        {0x8000, {0x4A4A}, 1343, 24, 44, 0, 1},
        {0x8000, {0x4ABA, 0x0010}, 1367, 24, 2, 0x8012, 2},
        // LINK.L with two halfwords left is the generic form.
        {0x8FFC, {0x480D, 0x1234}, 165, 0x12, 0x34, 0x480D, 0},
        // MOVE.W #$1234,-4(A2): both extensions in the immediate.
        {0x8000, {0x357C, 0x1234, 0xFFFC}, 479, 44, 3, 0xFFFC1234, 3},
        // MOVE.L D0,$8000.W
        {0x8000, {0x21C0, 0x8000}, 565, 2, 4, 0xFFFF8000, 2},
        // MOVE.L #imm,d16(A1) and MOVE.B (A7)+,D0 go generic.
        {0x8000, {0x237C, 0, 1, 8}, 209, 0, 0, 0x237C, 0},
        {0x8000, {0x101F}, 207, 0, 0, 0x101F, 0},
        // BRA.S into the next page; BEQ.S to itself; DBF D0 backwards.
        {0x8FFA, {0x6010}, 1586, 1, 0, 0x900C, 1},
        {0x8100, {0x67FE}, 1577, 1, 0, 0x80, 1},
        {0x8100, {0x51C8, 0xFFFE}, 1638, 1, 4, 0x80, 2},
        // ADDQ.L #8,D3: the data field 0 is 8; ADDQ.W and ADDQ.L #4,A7 share
        // an id; ADDQ.B #1,(A7)+ goes generic.
        {0x8000, {0x5083}, 1223, 16, 8, 0, 1},
        {0x8000, {0x584F}, 1271, 64, 4, 0, 1},
        {0x8000, {0x588F}, 1271, 64, 4, 0, 1},
        {0x8000, {0x521F}, 23, 0, 0, 0x521F, 0},
        // SUB.L 6(PC),D0 fixed to its address; OR.L D0,$8000.W.
        {0x8000, {0x90BA, 0x0006}, 673, 4, 2, 0x8008, 2},
        {0x8000, {0x81B8, 0x8000}, 945, 2, 4, 0xFFFF8000, 2},
        // SUBI.W #$8000,4(A2): the displacement above the immediate.
        {0x8000, {0x046A, 0x8000, 0x0004}, 1039, 44, 3, 0x00048000, 3},
        // The page's last halfword: cross, nothing else written.
        {0x8FFE, {0x4E71}, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        predecode_entry_t e;
        uint32_t len;
        uint16_t id = decode(c.address, c.words, &e, &len);
        SCOPED_TRACE(m68k_handler_name(c.id));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(e.a, c.a);
        EXPECT_EQ(e.b, c.b);
        EXPECT_EQ(e.imm, c.imm);
        EXPECT_EQ(len, c.len);
    }
}

// A slice of one instruction whose entry is a no-flags twin runs the flag
// form; a longer one leaves the flags to the next instruction.
TEST_F(Predecoded020, LastInstructionOfASliceSetsItsFlags)
{
    // MOVE.W D0,D1 (twin: MOVEQ follows); MOVEQ #1,D2
    put16(CODE, 0x3200);
    put16(CODE + 2, 0x7401);
    predecode_set_elide(2);
    cpu->d[0] = 0x8000;
    cpu->pc = CODE;
    int budget = 1;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->pc, CODE + 2);
    EXPECT_EQ(cpu->insn_pc, CODE);
    EXPECT_NE(cpu->n, 0u);
    EXPECT_EQ(predecode_counters.elided, 1u);
    EXPECT_EQ(cpu->d[1] & 0xFFFF, 0x8000u);
}

// The quick, address and ALU handlers' register results and flags; a
// twin (a flag-defining MOVEQ #0,D7 follows) still writes X.
TEST_F(Predecoded020, QuickAddressAndAluResults)
{
    struct Case {
        const char *name;
        std::initializer_list<uint16_t> code;
        int steps;
        uint32_t dst, dst_in, src, src_in;  // register numbers: 0-7 Dn, 8-15 An
        uint32_t out, x, n, z, v, c;
    };
    constexpr uint32_t KEEP = 9;  // the flag as it was (X clear, the others set)
    const Case cases[] = {
        {"ADDQ.W #1,D0", {0x5240}, 1, 0, 0x1234FFFF, 1, 0, 0x12340000, 1, 0, 1, 0, 1},
        {"ADDQ.B #1,D1", {0x5201}, 1, 1, 0x7F, 2, 0, 0x80, 0, 0x80, 0, 1, 0},
        {"SUBQ.L #1,D2 twin", {0x5382, 0x7E00}, 2, 2, 0, 3, 0, 0xFFFFFFFF, 1, 0, 1, 0, 0},
        {"ADDQ.L #8,D3", {0x5083}, 1, 3, 0, 4, 0, 8, 0, 0, 0, 0, 0},
        {"SUBQ.W #1,A0", {0x5348}, 1, 8, 0, 1, 0, 0xFFFFFFFF, KEEP, KEEP, KEEP, KEEP, KEEP},
        {"ADDA.W D0,A0", {0xD0C0}, 1, 8, 0x100, 0, 0xFFFF, 0xFF, KEEP, KEEP, KEEP, KEEP, KEEP},
        {"SUBA.W #$8000,A1", {0x92FC, 0x8000}, 1, 9, 0, 0, 0, 0x8000, KEEP, KEEP, KEEP, KEEP, KEEP},
        {"EOR.L D1,D2",
         {0xB382},
         1,
         2,
         0x0F0F0F0F,
         1,
         0xFFFF0000,
         0xF0F00F0F,
         KEEP,
         0x80000000,
         0,
         0,
         0},
        {"ADD.B D1,D0", {0xD001}, 1, 0, 0x12345601, 1, 0xFF, 0x12345600, 1, 0, 1, 0, 1},
        {"SUB.W D2,D3 twin", {0x9642, 0x7E00}, 2, 3, 0x00050000, 2, 1, 0x0005FFFF, 1, 0, 1, 0, 0},
        {"ADD.L A4,D0", {0xD08C}, 1, 0, 1, 12, 0xFFFFFFFF, 0, 1, 0, 1, 0, 1},
        {"CMP.B #1,D0 twin", {0xB03C, 0x0001, 0x7E00}, 2, 0, 0, 1, 0, 0, KEEP, 0, 1, 0, 0},
        {"ADDI.B #1,D0", {0x0600, 0x0001}, 1, 0, 0x123456FF, 1, 0, 0x12345600, 1, 0, 1, 0, 1},
        {"ADDI.W #1,D1 twin",
         {0x0641, 0x0001, 0x7E00},
         2,
         1,
         0x0001FFFF,
         2,
         0,
         0x00010000,
         1,
         0,
         1,
         0,
         0},
        {"NEG.L D0", {0x4480}, 1, 0, 0x80000000, 1, 0, 0x80000000, 1, 0x80000000, 0, 1, 1},
        {"NEG.B D0 twin", {0x4400, 0x7E00}, 2, 0, 0x12345601, 1, 0, 0x123456FF, 1, 0, 1, 0, 0},
        {"NOT.B D0", {0x4600}, 1, 0, 0x123456FF, 1, 0, 0x12345600, KEEP, 0, 1, 0, 0},
        {"SWAP D0", {0x4840}, 1, 0, 0x00008000, 1, 0, 0x80000000, KEEP, 0x80000000, 0, 0, 0},
        {"EXT.W D0", {0x4880}, 1, 0, 0x12345680, 1, 0, 0x1234FF80, KEEP, 0x8000, 0, 0, 0},
        {"EXTB.L D0", {0x49C0}, 1, 0, 0x12345680, 1, 0, 0xFFFFFF80, KEEP, 0x80000000, 0, 0, 0},
        {"MOVEQ #-1,D5", {0x7AFF}, 1, 5, 0, 1, 0, 0xFFFFFFFF, KEEP, 0x80000000, 0, 0, 0},
        {"CMPA.W D1,A0", {0xB0C1}, 1, 8, 0xFFFF8000, 1, 0x8000, 0xFFFF8000, KEEP, 0, 1, 0, 0},
        {"CMPA.W #$FFFF,A0", {0xB0FC, 0xFFFF}, 1, 8, 0, 1, 0, 0, KEEP, 0, 0, 0, 1},
        {"CLR.B D0 twin", {0x4200, 0x7E01}, 2, 0, 0x12345678, 1, 0, 0x12345600, KEEP, 0, 0, 0, 0},
        {"EORI.L #$FFFF0000,D2",
         {0x0A82, 0xFFFF, 0x0000},
         1,
         2,
         0x0F0F0F0F,
         1,
         0,
         0xF0F00F0F,
         KEEP,
         0x80000000,
         0,
         0,
         0},
    };
    predecode_set_elide(2);
    uint64_t elided = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        predecode_drop_all();
        uint32_t at = CODE;
        for (uint16_t w : c.code) {
            put16(at, w);
            at += 2;
        }
        auto reg = [&](uint32_t r) -> uint32_t & { return r < 8 ? cpu->d[r] : cpu->a[r - 8]; };
        reg(c.src) = c.src_in;
        reg(c.dst) = c.dst_in;
        cpu->x = 0;
        cpu->z = cpu->v = cpu->c = 1;
        cpu->n = 0x80;
        cpu->pc = CODE;
        int budget = c.steps;
        m68020_predecoded_run(cpu, &budget);
        elided += predecode_counters.elided;
        EXPECT_EQ(cpu->pc, at);
        EXPECT_EQ(reg(c.dst), c.out);
        EXPECT_EQ(cpu->x, c.x == KEEP ? 0u : c.x);
        EXPECT_EQ(cpu->n, c.n == KEEP ? 0x80u : c.n);
        EXPECT_EQ(cpu->z, c.z == KEEP ? 1u : c.z);
        EXPECT_EQ(cpu->v, c.v == KEEP ? 1u : c.v);
        EXPECT_EQ(cpu->c, c.c == KEEP ? 1u : c.c);
    }
    EXPECT_GT(elided, 0u);
}

// A budget of 0 runs nothing but still looks the page up once.
TEST_F(Predecoded020, EmptySliceLooksUpThePage)
{
    put16(CODE, 0x4E71);
    cpu->pc = CODE;
    cpu->insn_pc = 0x1234;
    int budget = 0;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->pc, CODE);
    EXPECT_EQ(cpu->insn_pc, 0x1234u);
    EXPECT_EQ(predecode_counters.allocs, 1u);
    EXPECT_EQ(predecode_counters.generic_steps, 0u);
}

// Straight-line code runs on into the next page within the slice; the
// instruction in the last halfword goes through the generic path as a cross
// entry.
TEST_F(Predecoded020, CodeRunsAcrossThePageEnd)
{
    for (uint32_t a = CODE + 0xFF8; a < CODE + 0x1008; a += 2)
        put16(a, 0x5282);  // ADDQ.L #1,D2
    cpu->d[2] = 0;
    cpu->pc = CODE + 0xFF8;
    int budget = 6;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->d[2], 6u);
    EXPECT_EQ(cpu->pc, CODE + 0x1004);
    EXPECT_EQ(cpu->insn_pc, CODE + 0x1002);
    EXPECT_EQ(predecode_counters.generic_cross, 1u);
    EXPECT_EQ(budget, 0);
}

// DBF in the last halfword of RAM, its displacement word in a faulting
// device right after it: the bus error leaves the counter as it was, on the
// switch core and through the predecoded tier's cross entry.
TEST_F(Predecoded020, DecrementAndBranchWhoseDisplacementFaultsKeepsTheCounter)
{
    constexpr uint32_t LAST = RAM_SIZE - 2;
    m68ktest::TestDevice after(map, RAM_SIZE);
    after.fault_all = true;
    put16(LAST, get16(at(m68020test::DBF_D0)));
    for (auto *core : {m68020_switch_core, m68020_predecoded_run}) {
        SCOPED_TRACE(core == m68020_switch_core ? "switch" : "predecoded");
        set_mode(true);
        cpu->d[0] = 0x12340005;
        cpu->pc = LAST;
        int budget = 1;
        core(cpu, &budget);
        EXPECT_EQ(cpu->d[0], 0x12340005u);
        EXPECT_EQ(cpu->pc, handler(2));
        EXPECT_EQ(frame().format_vector, 0xB008);
    }
}

// A read fault ends the slice inside the chain, one instruction after its
// start: the faulting instruction is the last one run on either tier (the
// predecoded tier's second run finds both decoded).
TEST_F(Predecoded020, FaultThatEndsTheChainLeavesItsInstructionLast)
{
    constexpr uint32_t AT = 0x30000;
    copy_snippet(m68020test::MOVEQ_M1_D3, AT);
    copy_snippet(m68020test::MOVE_L_A0_D0, AT + 2);
    int run = 0;
    for (auto *core : {m68020_switch_core, m68020_predecoded_run, m68020_predecoded_run}) {
        SCOPED_TRACE(::testing::Message() << "run " << run++);
        set_mode(true);
        cpu->a[0] = DEVICE + 0x10;
        cpu->insn_pc = 0;
        cpu->pc = AT;
        int budget = 10;
        core(cpu, &budget);
        EXPECT_EQ(cpu->pc, handler(2));
        EXPECT_EQ(cpu->insn_pc, AT + 2);
    }
}

// A store into the next instruction resets its entry, which is decoded
// again before it runs; the MOVE twin that stored computes its flags.
TEST_F(Predecoded020, StoreIntoCodeIsSeenAtTheNextDispatch)
{
    // MOVE.W D0,(A0); MOVEQ #1,D3 (rewritten to MOVEQ #5,D3); MOVEQ #0,D4
    put16(CODE, 0x3080);
    put16(CODE + 2, 0x7601);
    put16(CODE + 4, 0x7800);
    predecode_set_elide(2);
    cpu->d[0] = 0x7605;
    cpu->a[0] = CODE + 2;
    cpu->pc = CODE;
    int budget = 2;
    m68020_predecoded_run(cpu, &budget);  // decodes the page
    EXPECT_EQ(cpu->d[3], 5u);
    EXPECT_GT(predecode_counters.invalidations, 0u);
}

// Accesses that fault inside the handlers (pushes, pops, a MOVE twin's
// read, a MOVE's store after an (An)+ read) leave the same state on both
// tiers once the slice end has taken the bus error.
TEST_F(Predecoded020, FaultsInHandlersMatchTheSwitchCore)
{
    struct Case {
        const char *name;
        std::initializer_list<uint16_t> code;
        bool stack_in_device;
    };
    const Case cases[] = {
        {"PEA (A2)", {0x4852, 0x4E71}, true},
        {"JSR (A1)", {0x4E91, 0x4E71}, true},
        {"BSR.S", {0x6102, 0x4E71, 0x4E71}, true},
        {"LINK A6,#-8", {0x4E56, 0xFFF8, 0x4E71}, true},
        {"RTS", {0x4E75, 0x4E71}, true},
        {"MOVE.W (A3),D1 twin", {0x3213, 0x7400, 0x4E71}, false},
        {"MOVE.L (A0)+,(A3)+", {0x26D8, 0x4E71}, false},
        {"MOVEM.L D0-D1,-(A3)", {0x48E3, 0xC000, 0x4E71}, false},
        {"ADDQ.W #1,(A3)+", {0x525B, 0x4E71}, false},
        {"SUBQ.L #1,-(A3) twin", {0x53A3, 0x7400, 0x4E71}, false},
        {"ADD.W -(A3),D1", {0xD263, 0x4E71}, false},
        {"CMP.L (A3),D1 twin", {0xB293, 0x7400, 0x4E71}, false},
        {"OR.W 4(A3),D1 twin", {0x826B, 0x0004, 0x7400, 0x4E71}, false},
        {"AND.W D0,-(A3)", {0xC163, 0x4E71}, false},
        {"EOR.B D0,(A3)+ twin", {0xB11B, 0x7400, 0x4E71}, false},
        {"SUB.L D0,8(A3) twin", {0x91AB, 0x0008, 0x7400, 0x4E71}, false},
        {"ADDA.W (A3)+,A3", {0xD6DB, 0x4E71}, false},
        {"SUBI.W #$8000,(A3)+", {0x045B, 0x8000, 0x4E71}, false},
        {"CMPI.L #1,-(A3) twin", {0x0CA3, 0x0000, 0x0001, 0x7400, 0x4E71}, false},
        {"ANDI.B #1,4(A3) twin", {0x022B, 0x0001, 0x0004, 0x7400, 0x4E71}, false},
        {"CLR.W (A3)+ twin", {0x425B, 0x7400, 0x4E71}, false},
        {"TST.L (A3)+", {0x4A9B, 0x4E71}, false},
        {"CMPA.W -(A3),A1 twin", {0xB2E3, 0x7400, 0x4E71}, false},
    };
    predecode_set_elide(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t at = CODE;
        for (uint16_t w : c.code) {
            put16(at, w);
            at += 2;
        }
        expect_faulting_tiers_agree(CODE, c.stack_in_device);
    }
}

// The same for the shift, multiply, divide, CMPM and generic-form handlers,
// from an assembled list whose instructions use A3 as the faulting base.
TEST_F(Predecoded020, FaultsInLaterHandlersMatchTheSwitchCore)
{
    constexpr uint32_t FAULTS = 0x40000;
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68020_pdx_faults.bin"));
    ASSERT_FALSE(image.empty());
    std::copy(image.begin(), image.end(), ram(FAULTS));
    predecode_set_elide(2);
    uint32_t count = get32(FAULTS) / 4;
    ASSERT_GT(count, 10u);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t pc = FAULTS + get32(FAULTS + 4 * i);
        SCOPED_TRACE(::testing::Message() << "case " << i << " opcode " << std::hex << get16(pc));
        expect_faulting_tiers_agree(pc, false);
    }
}

// The loop's paths that count: a page the pool refuses, an odd PC, the ids
// that take the default arm, a branch to its own entry.
TEST_F(Predecoded020, PagesThePoolRefusesRunThroughTheGenericPath)
{
    for (uint32_t a = CODE; a < CODE + 8; a += 2)
        put16(a, 0x4E71);
    predecode_settings.enabled = 0;  // the pool hands out no block
    cpu->pc = CODE;
    int budget = 3;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->pc, CODE + 6);
    EXPECT_EQ(cpu->insn_pc, CODE + 4);
    EXPECT_EQ(predecode_counters.relookup_nopool, 1u);
    EXPECT_EQ(predecode_counters.generic_steps, 3u);
}

TEST_F(Predecoded020, OddPcRunsWithoutALookup)
{
    *ram(CODE + 0x101) = 0x52;  // ADDQ.L #1,D2 at an odd address
    *ram(CODE + 0x102) = 0x82;
    cpu->d[2] = 0;
    cpu->pc = CODE + 0x101;
    int budget = 1;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->d[2], 1u);
    EXPECT_EQ(cpu->pc, CODE + 0x103);
    EXPECT_EQ(predecode_counters.generic_steps, 1u);
    EXPECT_EQ(predecode_counters.allocs + predecode_counters.relookup_nomap +
                  predecode_counters.relookup_nopool,
              0u);
}

TEST_F(Predecoded020, UnassignedIdsRunThroughTheGenericPath)
{
    put16(CODE, 0x5282);  // ADDQ.L #1,D2
    put16(CODE + 2, 0x4E71);
    cpu->pc = CODE;
    int budget = 0;
    m68020_predecoded_run(cpu, &budget);  // makes the block
    predecode_block_t *block = predecode_page_hash[predecode_hash_index(ram(CODE))];
    ASSERT_NE(block, nullptr);
    for (uint16_t id : {4, 15, 1571, 1587, 1603, 1619, 1675, 0xFFFF}) {
        SCOPED_TRACE(id);
        block->entries[0] = predecode_entry_t{id, 0, 0, 0};
        cpu->d[2] = 0;
        cpu->pc = CODE;
        uint64_t steps = predecode_counters.generic_steps;
        budget = 1;
        m68020_predecoded_run(cpu, &budget);
        EXPECT_EQ(cpu->d[2], 1u);
        EXPECT_EQ(cpu->pc, CODE + 2);
        EXPECT_EQ(predecode_counters.generic_steps, steps + 1);
        EXPECT_EQ(predecode_counters.generic_cross + predecode_counters.generic_declined, 0u);
    }
}

TEST_F(Predecoded020, BranchToItselfSpinsInTheBlock)
{
    put16(CODE, 0x60FE);  // BRA.S *
    cpu->pc = CODE;
    int budget = 50;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(cpu->pc, CODE);
    EXPECT_EQ(cpu->insn_pc, CODE);
    EXPECT_EQ(predecode_counters.generic_steps, 0u);
    EXPECT_EQ(predecode_counters.decodes, 1u);
}

// Every id the predecoder produces, for any opcode followed by any of a few
// extension patterns, in the middle of a page and near its end, has a
// handler (or is one of the loop's own arms), twins included; and each
// generic form runs the switch core's routine of its opcode's line.
TEST_F(Predecoded020, EveryIdThePredecoderEmitsHasAHandler)
{
    std::vector<uint8_t> page(4096);
    std::vector<bool> seen(M68K_HANDLER_COUNT);
    const uint16_t patterns[][3] = {
        {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {0x0800, 0x0004, 0x0100}, {0x8000, 0x7FFE, 0x0002}};
    for (uint32_t index : {0x400u, 2045u, 2046u}) {
        for (const auto &ext : patterns) {
            for (uint32_t op = 0; op < 0x10000; op++) {
                memory_store_be<uint16_t>(&page[2 * index], (uint16_t)op);
                for (uint32_t k = 0; k < 3 && index + 1 + k < 2048; k++)
                    memory_store_be<uint16_t>(&page[2 * (index + 1 + k)], ext[k]);
                predecode_entry_t e{};
                uint32_t len;
                uint16_t id =
                    m68020_predecode_insn(page.data(), index, 2048 - index, 0x8000, &e, &len);
                ASSERT_LT(id, M68K_HANDLER_COUNT);
                seen[id] = true;
                if (m68k_handler_attrs[id] & M68K_ATTR_HAS_TWIN)
                    seen[id + 1] = true;
                if (id >= M68K_HANDLER_GENERIC_FIRST && id <= M68K_HANDLER_GENERIC_LAST) {
                    int line = m68020_generic_form_line(id);
                    int want = (int)(op >> 12) >= 1 && (op >> 12) <= 3 ? 1 : (int)(op >> 12);
                    if (line != -1) {
                        ASSERT_EQ(line, want) << m68k_handler_name(id) << " " << std::hex << op;
                    }
                }
            }
        }
    }
    size_t emitted = 0;
    for (uint32_t id = 0; id < M68K_HANDLER_COUNT; id++) {
        if (!seen[id])
            continue;
        emitted++;
        if (id == M68K_HANDLER_CROSS || id == M68K_HANDLER_GENERIC)
            continue;  // the loop's own arms
        EXPECT_TRUE(m68020_pdx_has_handler(id)) << id << " " << m68k_handler_name(id);
    }
    EXPECT_GT(emitted, 1200u);
    // Every generic form has its handler, emitted or not; the four Bcc ids
    // of condition 1 and the immediate runs' absolute and long d16(An)
    // members are never produced and have none.
    for (uint32_t id = M68K_HANDLER_GENERIC_FIRST; id <= M68K_HANDLER_GENERIC_LAST; id++)
        EXPECT_TRUE(m68020_pdx_has_handler(id)) << m68k_handler_name(id);
    for (uint32_t id : {1571u, 1587u, 1603u, 1619u, 993u, 994u, 1017u, 1018u, 1015u, 1016u}) {
        EXPECT_FALSE(seen[id]) << m68k_handler_name(id);
        EXPECT_FALSE(m68020_pdx_has_handler(id)) << m68k_handler_name(id);
    }
    EXPECT_EQ(m68020_generic_form_line(323), -1);  // UNDEFINED
    EXPECT_EQ(m68020_generic_form_line(2), -2);
}

// Entries of the shift, multiply, divide, bit, CMPM, EXG and BCD runs and of
// generic forms, put into a block by hand: one instruction each.
TEST_F(Predecoded020, SpecialisedAndGenericEntries)
{
    // Register offsets in cpu_t.
    constexpr auto D = [](uint32_t n) { return (uint8_t)(4 + 4 * n); };
    constexpr auto A = [](uint32_t n) { return (uint8_t)(36 + 4 * n); };
    constexpr uint32_t MEM = 0x4000;
    struct Case {
        const char *name;
        predecode_entry_t e;
        uint32_t reg, in, other_reg, other_in;  // registers 0-7 Dn, 8-15 An
        uint32_t out, other_out, pc_step;
        int64_t x, n, z, v, c;  // -1: as it was (X clear, N Z V C set)
    };
    const Case cases[] = {
        {"LSL_B_R+0 by 72",
         {1465 + 12, D(0), D(1), 0},
         0,
         0x12345681,
         1,
         72,
         0x12345600,
         72,
         2,
         1,
         0,
         1,
         0,
         1},
        {"ASL_W_I+0 #1", {1429 + 2, D(0), 1, 0}, 0, 0x4000, 1, 0, 0x8000, 0, 2, 0, 0x8000, 0, 1, 0},
        {"ASL_B_R+0 by 0", {1465, D(0), D(1), 0}, 0, 0x80, 1, 0, 0x80, 0, 2, -1, 0x80, 0, 0, 0},
        {"ROR_L_R+0 by 32",
         {1465 + 30 + 4, D(0), D(1), 0},
         0,
         0x80000001,
         1,
         32,
         0x80000001,
         32,
         2,
         -1,
         0x80000000,
         0,
         0,
         1},
        {"ASR_B_I+1 #1", {1429 + 7, D(0), 1, 0}, 0, 0x81, 1, 0, 0xC0, 0, 2, 1, -1, -1, -1, -1},
        {"DIVU_W+0 overflow",
         {1529, D(2), D(1), 0},
         2,
         0x10000,
         1,
         1,
         0x10000,
         1,
         2,
         -1,
         1,
         0,
         1,
         0},
        {"DIVS_W+0 $80000000 by -1",
         {1536, D(2), D(1), 0},
         2,
         0x80000000,
         1,
         0xFFFF,
         0x80000000,
         0xFFFF,
         2,
         -1,
         1,
         0,
         1,
         0},
        {"DIVS_W+6 #7",
         {1536 + 6, D(2), 2, 7},
         2,
         100,
         1,
         0,
         0x00020000 | 14,
         0,
         4,
         -1,
         0,
         0,
         0,
         0},
        {"MULS_W+12 #$FFFF",
         {1515 + 12, D(2), 2, 0xFFFF},
         2,
         2,
         1,
         0,
         0xFFFFFFFE,
         0,
         4,
         -1,
         0x80000000,
         0,
         0,
         0},
        {"MULU_W+1 twin",
         {1501 + 1, D(2), D(1), 0},
         2,
         0x1234FFFF,
         1,
         0xFFFF,
         0xFFFE0001,
         0xFFFF,
         2,
         -1,
         -1,
         -1,
         -1,
         -1},
        {"MULU_W+2 (A1)", {1501 + 2, D(2), A(1), 0}, 2, 3, 9, MEM, 0x3C, MEM, 2, -1, 0, 0, 0, 0},
        {"BTST_I_D+0 #31",
         {1543, D(1), 31, 0},
         1,
         0x80000000,
         0,
         0,
         0x80000000,
         0,
         4,
         -1,
         -1,
         0,
         -1,
         -1},
        {"BCHG_D_D+0", {1553, D(1), D(0), 0}, 1, 0, 0, 33, 2, 33, 2, -1, -1, 1, -1, -1},
        {"BSET_I_D+1", {1543 + 7, D(1), 4, 0}, 1, 0, 0, 0, 0x10, 0, 4, -1, -1, -1, -1, -1},
        {"BTST_D_D+1", {1552, D(1), D(0), 0}, 1, 0, 0, 0, 0, 0, 2, -1, -1, -1, -1, -1},
        {"CMPM_W+0 A2,A2",
         {1561, A(2), A(2), 0},
         10,
         MEM,
         10,
         MEM,
         MEM + 4,
         MEM + 4,
         2,
         -1,
         0,
         0,
         0,
         0},
        {"EXG_DA D2,A3",
         {1567, D(2), A(3), 0},
         2,
         0x1111,
         11,
         0x2222,
         0x2222,
         0x1111,
         2,
         -1,
         -1,
         -1,
         -1,
         -1},
        {"ABCD_DD", {1568, D(0), D(1), 0}, 0, 0xAB45, 1, 0x55, 0xAB00, 0x55, 2, 1, 0, 1, 0, 1},
        {"SBCD_DD", {1569, D(0), D(1), 0}, 0, 0x10, 1, 0x01, 0x09, 0x01, 2, 0, 0, 0, 0, 0},
        // EXTB.L through the LEA form; MOVEQ, EXG and SWAP through theirs.
        {"LEA_EA_AN $49C3",
         {163, 0xAA, 0x55, 0x49C3},
         3,
         0x80,
         0,
         0,
         0xFFFFFF80,
         0,
         2,
         -1,
         0x80000000,
         0,
         0,
         0},
        {"MOVEQ_L_DATA_DN",
         {197, 0, 0, 0x7AFF},
         5,
         0,
         0,
         0,
         0xFFFFFFFF,
         0,
         2,
         -1,
         0x80000000,
         0,
         0,
         0},
        {"EXG_DX_DY", {150, 0, 0, 0xC342}, 1, 7, 2, 9, 9, 7, 2, -1, -1, -1, -1, -1},
        {"SWAP_DN", {313, 0, 0, 0x4844}, 4, 0x12345678, 0, 0, 0x56781234, 0, 2, -1, 0, 0, 0, 0},
    };
    put16(CODE, 0x4E71);
    cpu->pc = CODE;
    int budget = 0;
    m68020_predecoded_run(cpu, &budget);  // makes the block
    predecode_block_t *block = predecode_page_hash[predecode_hash_index(ram(CODE))];
    ASSERT_NE(block, nullptr);
    auto reg = [&](uint32_t r) -> uint32_t & { return r < 8 ? cpu->d[r] : cpu->a[r - 8]; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 1; i < 8; i++)
            block->entries[i] = predecode_entry_t{1650, 0, 0, 0};  // NOP
        block->entries[0] = c.e;
        put16(MEM, 0x0014);
        put16(MEM + 2, 0x0015);
        reg(c.other_reg) = c.other_in;
        reg(c.reg) = c.in;
        cpu->x = 0;
        cpu->n = cpu->z = cpu->v = cpu->c = 1;
        cpu->pc = CODE;
        budget = 2;  // the twins run as twins; a NOP follows
        m68020_predecoded_run(cpu, &budget);
        EXPECT_EQ(reg(c.reg), c.out);
        EXPECT_EQ(reg(c.other_reg), c.other_out);
        EXPECT_EQ(cpu->pc, CODE + c.pc_step + 2);
        EXPECT_EQ(cpu->x, c.x < 0 ? 0u : (uint32_t)c.x);
        EXPECT_EQ(cpu->n, c.n < 0 ? 1u : (uint32_t)c.n);
        EXPECT_EQ(cpu->z, c.z < 0 ? 1u : (uint32_t)c.z);
        EXPECT_EQ(cpu->v, c.v < 0 ? 1u : (uint32_t)c.v);
        EXPECT_EQ(cpu->c, c.c < 0 ? 1u : (uint32_t)c.c);
    }
}

// The single-instruction images of the core and coprocessor tests and the
// 68040's line-F encodings, run one instruction at a time by both tiers
// with an MC68851 and without one, in user and supervisor state: the
// system, privileged, coprocessor and refused forms reach the generic forms
// with their exceptions, and leave what the switch core leaves.
class PredecodedSnippets020 : public m68020test::M68020PmmuTest {
protected:
    static constexpr uint32_t COPROC = 0x30000, FLINE = 0x38000, DATA = 0x4000;

    void SetUp() override
    {
        M68020PmmuTest::SetUp();
        for (auto [name, address] : {std::pair{"m68020_coproc.bin", COPROC},
                                     std::pair{"m68020_pdx_snippets.bin", FLINE}}) {
            std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path(name));
            ASSERT_FALSE(image.empty());
            std::copy(image.begin(), image.end(), ram(address));
        }
        predecode_install_store_hook();
    }

    void TearDown() override
    {
        predecode_drop_all();
        memory_set_code_write_hook(nullptr);
        M68020PmmuTest::TearDown();
    }

    // The instruction addresses of an image that starts with its table of
    // offsets: each entry's, and every halfword from the entry named first
    // to the one named last (a list of refused words) when last > first.
    std::vector<uint32_t> starts(uint32_t image, int first, int last)
    {
        std::vector<uint32_t> out;
        uint32_t count = get32(image) / 4;
        for (uint32_t i = 0; i + 1 < count; i++)
            out.push_back(image + get32(image + 4 * i));
        if (last > first)
            for (uint32_t a = image + get32(image + 4 * (uint32_t)first);
                 a < image + get32(image + 4 * (uint32_t)last); a += 2)
                out.push_back(a);
        return out;
    }

    struct Outcome {
        State state;
        int budget;
        std::vector<uint8_t> memory;
    };

    Outcome run_one(bool predecoded, uint32_t pc, bool supervisor, uint8_t kind,
                    const std::vector<uint8_t> &image, const mmu_t &mmu, const fpu_state_t *fpu)
    {
        std::copy(image.begin(), image.end(), ram(0));
        *ctx = mmu;
        if (fpu)
            *cpu->fpu = *fpu;
        mmu_set_kind(ctx, kind);
        predecode_drop_all();
        set_mode(supervisor);
        static constexpr uint32_t d[8] = {0, 1, 0x80000000, 0xFFFF, 7, 0x12345678, 0x20, ~0u};
        for (uint32_t i = 0; i < 8; i++)
            cpu->d[i] = d[i];
        for (uint32_t i = 0; i < 7; i++)
            cpu->a[i] = DATA + 0x100 * i;
        cpu->stopped = cpu->reset_pending = cpu->bus_error_pc = 0;
        cpu->vbr = 0;
        cpu->sfc = cpu->dfc = 1;
        cpu->pc = pc;
        predecode_settings.enabled = predecoded;
        int budget = 2;
        cpu_slice_skipped = 0;
        if (predecoded)
            m68020_predecoded_run(cpu, &budget);
        else
            m68020_switch_core(cpu, &budget);
        predecode_settings.enabled = 0;
        return {m68kdiff::state(cpu), budget, std::vector<uint8_t>(ram(0), ram(0) + RAM_SIZE)};
    }
};

TEST_F(PredecodedSnippets020, EverySnippetMatchesTheSwitchCore)
{
    std::vector<uint32_t> all =
        starts(CODE, m68020test::ILLEGAL_WORDS, m68020test::ILLEGAL_WORDS_END);
    for (uint32_t a : starts(COPROC, 37, 38))  // the coprocessor image's refused words
        all.push_back(a);
    for (uint32_t a : starts(FLINE, 0, 0))
        all.push_back(a);
    ASSERT_GT(all.size(), 150u);
    // A word of data and a pointer for the memory-indirect forms.
    for (uint32_t a = DATA; a < DATA + 0x800; a += 4)
        put32(a, DATA + 0x40);
    std::vector<uint8_t> image(ram(0), ram(0) + RAM_SIZE);
    mmu_t mmu = *ctx;
    std::optional<fpu_state_t> fpu;
    if (cpu->fpu)
        fpu = *cpu->fpu;
    const fpu_state_t *fpu_at = fpu ? &*fpu : nullptr;
    size_t generic_forms = 0;
    for (uint32_t pc : all) {
        for (uint8_t kind : {MMU_KIND_68851, MMU_KIND_NONE}) {
            for (bool supervisor : {true, false}) {
                Outcome a = run_one(false, pc, supervisor, kind, image, mmu, fpu_at);
                uint64_t steps = predecode_counters.generic_steps;
                Outcome b = run_one(true, pc, supervisor, kind, image, mmu, fpu_at);
                generic_forms += predecode_counters.generic_steps == steps;
                SCOPED_TRACE(::testing::Message()
                             << std::hex << "at " << pc << " opcode " << get16(pc) << " S "
                             << supervisor << " kind " << (int)kind);
                for (size_t w = 0; w < a.state.w.size(); w++)
                    EXPECT_EQ(a.state.w[w], b.state.w[w]) << "word " << w;
                EXPECT_EQ(a.budget, b.budget);
                EXPECT_TRUE(a.memory == b.memory);
            }
        }
    }
    // Most ran from block entries, not through the generic path.
    EXPECT_GT(generic_forms, all.size() * 2);
    *ctx = mmu;
    if (fpu)
        *cpu->fpu = *fpu;
}

// A generic Bcc.W whose target lies in its page goes on in the same block
// through the loop head, without a page lookup.
TEST_F(PredecodedSnippets020, GenericBranchStaysInTheBlock)
{
    uint32_t count = get32(FLINE) / 4;
    uint32_t bra = FLINE + get32(FLINE + 4 * (count - 2));
    predecode_settings.enabled = 1;
    cpu->pc = bra;
    int budget = 0;
    m68020_predecoded_run(cpu, &budget);  // makes the block
    predecode_block_t *block = predecode_page_hash[predecode_hash_index(ram(bra & ~0xFFFu))];
    ASSERT_NE(block, nullptr);
    uint32_t index = (bra & 0xFFF) / 2;
    block->entries[index] = predecode_entry_t{68, 0x12, 0x34, get16(bra)};  // BCC_W_DISPLACEMENT
    uint64_t lookups = predecode_counters.lookups, allocs = predecode_counters.allocs;
    budget = 2;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->pc, bra + 4 + 16 + 2);  // past the NOP at the target
    EXPECT_EQ(predecode_counters.lookups + predecode_counters.allocs, lookups + allocs + 1);
    EXPECT_EQ(predecode_counters.generic_steps, 0u);
    predecode_settings.enabled = 0;
}

// The generic step's STOP cuts the budget it is given and counts the rest
// as skipped, stopping unless T1 is set; a null budget is not cut; in user
// state STOP is a privilege violation that leaves the budget alone.
TEST_F(Predecoded020, GenericStepStopCutsTheBudgetItIsGiven)
{
    uint32_t stop = at(m68020test::STOP_2000);
    struct Case {
        bool supervisor, budget_given;
        uint32_t trace;
        int budget_after;
        uint32_t skipped, stopped, pc;
    };
    const Case cases[] = {
        {true, true, 0, 0, 7, 1, stop + 4},
        {true, true, 2, 0, 7, 0, stop + 4},
        {true, false, 0, 7, 0, 1, stop + 4},
        {false, true, 0, 7, 0, 0, handler(8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.supervisor << c.budget_given << c.trace);
        set_mode(c.supervisor);
        cpu->stopped = 0;
        cpu->trace = c.trace;
        cpu->insn_pc = stop;
        cpu->pc = stop + 2;
        cpu_slice_skipped = 0;
        int budget = 7;
        m68020_generic_step(cpu, c.budget_given ? &budget : nullptr, get16(stop));
        EXPECT_EQ(budget, c.budget_after);
        EXPECT_EQ(cpu_slice_skipped, c.skipped);
        EXPECT_EQ(cpu->stopped, c.stopped);
        EXPECT_EQ(cpu->pc, c.pc);
        EXPECT_EQ(cpu_slice_budget, nullptr);
    }
}

// TRAP #15 stacks the next instruction's address and enters its vector.
TEST_F(Predecoded020, TrapEntersItsVector)
{
    put16(CODE, 0x4E4F);
    cpu->pc = CODE;
    int budget = 1;
    m68020_predecoded_run(cpu, &budget);
    EXPECT_EQ(cpu->pc, handler(47));
    EXPECT_EQ(frame().pc, CODE + 2);
    EXPECT_EQ(frame().format_vector & 0xFFF, 128u + 4 * 15);
}

}  // namespace
