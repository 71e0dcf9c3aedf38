// The 68040's predecoded tier: the differential test against the switch
// core with the MMU off and on (seeded random streams of the 68000, 68020
// and 68040 catalogues' units over random registers and memory, cut into
// slices of random length; registers and flags compared after every slice,
// memory after every stream), the executor's loop rules and the per-form
// handlers' framing.

#include <gtest/gtest.h>

#include "core/cpu/m68000/m68k_bit_cases.h"
#include "m68040_pdx_fixture.h"

namespace {

using namespace m68040pdx;

TEST_F(Predecoded040, RandomStreamsMatchTheSwitchCore)
{
    load_catalogues();
    size_t slices_run = run_streams(0x68040, 160, false);
    EXPECT_GT(predecode_counters.decodes, 0u);
    EXPECT_GT(slices_run, 2000u);
}

TEST_F(Predecoded040, RandomStreamsMatchTheSwitchCoreWithTheMmuOn)
{
    load_catalogues();
    size_t slices_run = run_streams(0x40040, 160, true);
    EXPECT_GT(predecode_counters.decodes, 0u);
    EXPECT_GT(slices_run, 2000u);
}

// One opcode for each id the predecoder gives, with random extension words,
// after a NOP and followed once by a flag-defining MOVEQ (so that the fast forms run as
// their twins) and once by a NOP: the same state and memory from both
// tiers, the MMU off for even ids and on for odd ones.
TEST_F(Predecoded040, EveryIdThePredecoderGivesMatchesTheSwitchCore)
{
    load_catalogues();
    std::mt19937 rng(0x4040);
    std::vector<uint8_t> scratch(4096);
    for (uint8_t &b : scratch)
        b = (uint8_t)rng();
    constexpr uint32_t AT = 0x100;
    std::vector<int> first(M68K_HANDLER_COUNT, -1);
    for (uint32_t op = 0; op < 0x10000; op++) {
        memory_store_be<uint16_t>(&scratch[2 * AT], (uint16_t)op);
        predecode_entry_t e{};
        uint32_t len;
        uint16_t id = m68040_predecode_insn(scratch.data(), AT, 2048 - AT, CODE, &e, &len);
        if (id < M68K_HANDLER_COUNT && first[id] < 0)
            first[id] = (int)op;
    }
    int ids = 0;
    uint32_t base;
    const std::vector<uint8_t> image = make_image(rng, &base);
    base = CODE + 2 * AT;
    predecode_set_elide(2);
    for (uint32_t id = 0; id < M68K_HANDLER_COUNT; id++) {
        if (first[id] < 0)
            continue;
        ids++;
        for (uint16_t follower : {0x7E00, 0x4E71}) {  // MOVEQ #0,D7; NOP
            SCOPED_TRACE(std::string(m68k_handler_name(id)) +
                         (follower == 0x4E71 ? ", NOP after" : ", MOVEQ after"));
            std::vector<uint8_t> mem = image;
            uint16_t words[8];
            for (int k = 0; k < 8; k++)
                words[k] = memory_load_be<uint16_t>(&scratch[2 * (AT + k)]);
            words[0] = (uint16_t)first[id];
            // The follower right after the instruction, as the disassembler
            // measures it.
            char text[96];
            int len = m68k_disassemble_model(CPU_68040, words, 8, text, sizeof text);
            len = len > 0 ? len : 1;
            for (int k = 0; k < len; k++)
                memory_store_be<uint16_t>(&mem[base + 2 * k], words[k]);
            memory_store_be<uint16_t>(&mem[base + 2 * len], follower);
            memory_store_be<uint16_t>(&mem[base + 2 * len + 2], 0x4E71);
            // A NOP in front: the code page has no fast entry before the
            // first fetch, which takes the generic step.
            memory_store_be<uint16_t>(&mem[base - 2], 0x4E71);
            std::array<uint32_t, 17> regs = m68kdiff::registers(rng, DATA, DATA_SIZE, SSP);
            bool mmu = id & 1;
            std::vector<uint8_t> mem_switch, mem_pd;
            std::vector<int> slices{4};
            std::vector<State> a =
                run_tier(false, mmu, 0, mem, regs, base - 2, slices, &mem_switch);
            std::vector<State> b = run_tier(true, mmu, 0, mem, regs, base - 2, slices, &mem_pd);
            if (!m68kdiff::agree((int)id, a, b, mem_switch, mem_pd)) {
                ADD_FAILURE() << std::hex << "opcode " << first[id];
                return;
            }
        }
    }
    EXPECT_GT(ids, 900);
}

// ---- The loop -----------------------------------------------------------------------

// A budget of 0 runs no instruction, but a due interrupt is still entered:
// the PC ends at its handler, the interrupted PC on the stack.
// The 68020 tier's bit instructions on absolute bytes with the 68040's
// slice frame and access faults: as on the 68020 (m68k_bit_cases.h), then
// with the MMU on, the RAM byte's page left out of the tables and the
// device beyond them, so every target faults in translation.
TEST_F(Predecoded040, AbsoluteBitInstructionsMatchTheSwitchCore)
{
    m68ktest::TestDevice bits_device(map, m68ktest::BIT_DEVICE);
    m68ktest::load_bit_cases(map);
    m68ktest::BitCaseRunner cases(map, cpu, &bits_device, [&] { supervisor_mode(); });
    cases.expect_tiers_agree(m68040_switch_core, m68040_predecoded_run);
    mmu_on(m68ktest::BIT_RAM_BYTE >> 12);
    cases.expect_tiers_agree(m68040_switch_core, m68040_predecoded_run, 0);
}

TEST_F(Predecoded040, EmptySliceStillTakesADueInterrupt)
{
    code({0x4E71});
    cpu->mask = 2;
    cpu->ipl = 3;
    EXPECT_EQ(run(true, CODE, 0), 0);
    EXPECT_EQ(cpu->pc, handler(27));
    EXPECT_EQ(stacked_pc(), CODE);
    EXPECT_EQ(stacked_format(), 0x006C);
    EXPECT_EQ(cpu->mask, 3u);
    EXPECT_EQ(predecode_counters.decodes, 0u);
}

// The last unit of a slice runs a no-flags twin as its flag form, also
// when the entry is decoded at that unit; the entry keeps the twin.
TEST_F(Predecoded040, LastInstructionOfASliceSetsItsFlags)
{
    code({0x3200, 0x7401});  // MOVE.W D0,D1 (twin: MOVEQ follows); MOVEQ #1,D2
    predecode_set_elide(2);
    cpu->d[0] = 0x8000;
    EXPECT_EQ(run(true, CODE, 1), 0);
    EXPECT_EQ(cpu->pc, CODE + 2);
    EXPECT_EQ(cpu->insn_pc, CODE);
    EXPECT_NE(cpu->n, 0u);
    EXPECT_EQ(cpu->d[1] & 0xFFFF, 0x8000u);
    EXPECT_EQ(predecode_counters.elided, 1u);
    ASSERT_NE(block_of(CODE), nullptr);
    EXPECT_EQ(block_of(CODE)->entries[0].id, 412);  // MOVE_W_D+1
    // Decoded already, the same at the last unit again.
    cpu->n = 0;
    EXPECT_EQ(run(true, CODE, 1), 0);
    EXPECT_NE(cpu->n, 0u);
}

// T1 at the start: one instruction, the rest of the budget skipped, then
// the trace exception; an instruction that faults takes only its fault.
TEST_F(Predecoded040, TracedSliceRunsOneInstruction)
{
    code({0x7005, 0x7206});  // MOVEQ #5,D0; MOVEQ #6,D1
    cpu->trace = 2;
    EXPECT_EQ(run(true, CODE, 10), 0);
    EXPECT_EQ(cpu_slice_skipped, 9u);
    EXPECT_EQ(cpu->d[0], 5u);
    EXPECT_NE(cpu->d[1], 6u);
    EXPECT_EQ(cpu->pc, handler(9));
    EXPECT_EQ(stacked_format(), 0x2024);
    EXPECT_EQ(stacked_pc(), CODE + 2);

    predecode_drop_all();  // the code changes behind the store hook
    supervisor_mode();
    code({0x2010});  // MOVE.L (A0),D0 from a device that faults
    device->fault_all = true;
    cpu->a[0] = DEVICE;
    cpu->trace = 2;
    EXPECT_EQ(run(true, CODE, 10), 0);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(stacked_format() & 0xF000, 0x7000);
    EXPECT_EQ(memory_fault_pending, 0);
}

// The instruction in a page's last halfword runs through the generic step
// as a cross entry, charged once; straight-line code runs on into the
// next page, and the sentinel costs nothing.
TEST_F(Predecoded040, CodeRunsAcrossThePageEnd)
{
    for (uint32_t a = CODE + 0xFF8; a < CODE + 0x1008; a += 2)
        put16(a, 0x5282);  // ADDQ.L #1,D2
    cpu->d[2] = 0;
    EXPECT_EQ(run(true, CODE + 0xFF8, 6), 0);
    EXPECT_EQ(cpu->d[2], 6u);
    EXPECT_EQ(cpu->pc, CODE + 0x1004);
    EXPECT_EQ(cpu->insn_pc, CODE + 0x1002);
    EXPECT_EQ(predecode_counters.generic_cross, 1u);
    EXPECT_EQ(predecode_counters.generic_steps, 1u);
}

// An odd PC runs through the generic step without a lookup; the ids no
// handler has take the generic step too, counted as neither cross nor
// declined.
TEST_F(Predecoded040, OddPcAndUnassignedIdsRunThroughTheGenericStep)
{
    code({0x5282, 0x4E71});  // ADDQ.L #1,D2
    cpu->d[2] = 0;
    EXPECT_EQ(run(true, CODE, 0), 0);  // makes the block
    predecode_block_t *block = block_of(CODE);
    ASSERT_NE(block, nullptr);
    for (uint16_t id : {4, 15, 1571, 1675, 0xFFFF}) {
        SCOPED_TRACE(id);
        block->entries[0] = predecode_entry_t{id, 0, 0, 0};
        cpu->d[2] = 0;
        uint64_t steps = predecode_counters.generic_steps;
        EXPECT_EQ(run(true, CODE, 1), 0);
        EXPECT_EQ(cpu->d[2], 1u);
        EXPECT_EQ(cpu->pc, CODE + 2);
        EXPECT_EQ(predecode_counters.generic_steps, steps + 1);
        EXPECT_EQ(predecode_counters.generic_cross + predecode_counters.generic_declined, 0u);
    }

    predecode_drop_all();
    ram[CODE + 0x101] = 0x52;  // ADDQ.L #1,D2 at an odd address
    ram[CODE + 0x102] = 0x82;
    cpu->d[2] = 0;
    EXPECT_EQ(run(true, CODE + 0x101, 1), 0);
    EXPECT_EQ(cpu->d[2], 1u);
    EXPECT_EQ(cpu->pc, CODE + 0x103);
    EXPECT_EQ(predecode_counters.generic_steps, 1u);
    EXPECT_EQ(predecode_counters.allocs + predecode_counters.relookup_nomap +
                  predecode_counters.relookup_nopool,
              0u);
}

// The FPU's general operations are declined to the generic step; the
// per-form ids run in their handlers, not there.
TEST_F(Predecoded040, PerFormIdsRunInTheirHandlers)
{
    // FMOVE.L D0,FP0; MOVEC VBR,D1; MOVE.W SR,D2; MOVE USP,A0; NOP
    code({0xF200, 0x4000, 0x4E7A, 0x1801, 0x40C2, 0x4E68, 0x4E71});
    cpu->d[0] = 7;
    EXPECT_EQ(run(true, CODE, 4), 0);
    EXPECT_EQ(predecode_counters.generic_declined, 1u);
    EXPECT_EQ(predecode_counters.generic_steps, 1u);
    EXPECT_EQ(cpu->d[1], cpu->vbr);
    EXPECT_EQ(cpu->d[2], cpu_get_sr(cpu));
    EXPECT_EQ(cpu->a[0], USP);
    EXPECT_EQ(cpu->pc, CODE + 12);
    EXPECT_EQ(cpu->insn_pc, CODE + 10);
}

// While the PC's page has no fast-read entry the instruction goes through
// the generic step, whose fetch through the MMU fills the entry; the next
// instruction runs from the block.
TEST_F(Predecoded040, PageWithoutAFastEntryTakesTheGenericStepOnce)
{
    code({0x7001, 0x7202, 0x7403});
    mmu_on();
    EXPECT_EQ(run(true, CODE, 3), 0);
    EXPECT_EQ(cpu->d[2], 3u);
    EXPECT_EQ(predecode_counters.relookup_nomap, 1u);
    EXPECT_EQ(predecode_counters.generic_steps, 1u);
    EXPECT_EQ(predecode_counters.decodes, 2u);
}

// A store into the current page ahead of the PC is seen when the walk
// reaches the changed instruction, within the slice.
TEST_F(Predecoded040, StoreAheadOfThePcIsDecodedAgain)
{
    // MOVE.W D0,(A0); MOVEQ #1,D3 (rewritten to MOVEQ #5,D3)
    code({0x3080, 0x7601, 0x7800});
    cpu->d[0] = 0x7605;
    cpu->a[0] = CODE + 2;
    EXPECT_EQ(run(true, CODE, 2), 0);
    EXPECT_EQ(cpu->d[3], 5u);
    EXPECT_GT(predecode_counters.invalidations, 0u);
}

// ---- Per-form handlers ------------------------------------------------------------

// Accesses that fault inside handlers, fast and per-form, leave the state
// the switch core leaves once the slice end has taken the fault.
TEST_F(Predecoded040, FaultsInHandlersMatchTheSwitchCore)
{
    struct Case {
        const char *name;
        std::initializer_list<uint16_t> code;
        bool stack_in_device;
    };
    const Case cases[] = {
        {"BSR.L", {0x61FF, 0x0000, 0x0006, 0x4E71, 0x4E71}, true},
        {"BSR.S", {0x6102, 0x4E71, 0x4E71}, true},
        {"LINK.W A6,#-8", {0x4E56, 0xFFF8, 0x4E71}, true},
        {"LINK.L A6,#-8", {0x480E, 0xFFFF, 0xFFF8, 0x4E71}, true},
        {"JSR (2,A1,D0.W)", {0x4EB1, 0x0002, 0x4E71}, true},
        {"PEA (A2,D0.W)", {0x4872, 0x0000, 0x4E71}, true},
        {"RTS", {0x4E75, 0x4E71}, true},
        {"RTE", {0x4E73, 0x4E71}, true},
        {"MOVE.W (A0)+,(A3)+", {0x36D8, 0x4E71}, false},
        {"MOVE.W (A0)+,(0,A3,D0.W)", {0x3798, 0x0000, 0x4E71}, false},
        {"MOVE.L (0,A3,D0.W),(A0)+", {0x20F3, 0x0000, 0x4E71}, false},
        {"MOVEM.L D0-D1,(0,A3,D0.W)", {0x48F3, 0x0003, 0x0000, 0x4E71}, false},
        {"MOVEM.L (0,A3,D0.W),D0-D1", {0x4CF3, 0x0003, 0x0000, 0x4E71}, false},
        {"CAS.L D0,D1,(A3)", {0x0ED3, 0x0040, 0x4E71}, false},
        {"TAS (A3)+", {0x4ADB, 0x4E71}, false},
        {"MOVES.L (A3)+,D1", {0x0E9B, 0x1000, 0x4E71}, false},
        {"MOVE16 (A3)+,(A0)+", {0xF623, 0x8000, 0x4E71}, false},
        {"SCC (A3)+", {0x50DB, 0x4E71}, false},
    };
    predecode_set_elide(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        State after[2];
        for (int tier = 0; tier < 2; tier++) {
            predecode_drop_all();
            supervisor_mode();
            code(c.code);
            device->fault_all = true;
            for (int r = 0; r < 7; r++)
                cpu->a[r] = DATA + 0x100 * (uint32_t)r;
            cpu->d[0] = 0;
            cpu->a[3] = DEVICE + 0x10;
            if (c.stack_in_device)
                cpu->a[7] = DEVICE + 0x100;
            cpu->n = cpu->z = 1;
            run(tier, CODE, 2);
            after[tier] = m68kdiff::state(cpu);
            if (tier) {
                EXPECT_EQ(predecode_counters.generic_steps, 0u) << "ran from the block";
            }
        }
        EXPECT_GT(predecode_counters.decodes, 0u);
        // The fault was taken: the access-error handler, or the reset a
        // double fault asks for.
        EXPECT_TRUE(after[1].w[0] == handler(2) || after[1].w[22]);
        for (size_t w = 0; w < after[0].w.size(); w++)
            EXPECT_EQ(after[0].w[w], after[1].w[w]) << "word " << w;
    }
}

// The framing of the per-form handlers: the mode class before the
// privilege, EXTB.L in the LEA form, and what each leaves behind.
TEST_F(Predecoded040, PerFormFraming)
{
    struct Case {
        const char *name;
        std::initializer_list<uint16_t> code;
        bool supervisor;
        uint32_t vector;  // 0: no exception
    };
    const Case cases[] = {
        {"JMP (A0)+", {0x4ED8}, true, 4},
        {"JMP D0", {0x4EC0}, true, 4},
        {"LEA D0,A0", {0x41C0}, true, 4},
        {"MOVE A1,SR in user mode", {0x46C9}, false, 4},
        {"MOVE SR,A1 in user mode", {0x40C9}, false, 4},
        {"MOVE D1,SR in user mode", {0x46C1}, false, 8},
        {"MOVES.L (A0),D0 in user mode", {0x0E90, 0x0000}, false, 8},
        {"MOVES.L A1,A0 (no memory)", {0x0E88, 0x9800}, true, 4},
        {"MOVEC VBR,D0 in user mode", {0x4E7A, 0x0801}, false, 8},
        {"PFLUSHA in user mode", {0xF518}, false, 8},
        {"CINVA in user mode", {0xF4D8}, false, 8},
        {"TAS #imm", {0x4AFC + 0}, true, 4},
        {"MOVE.B A0,D0", {0x1008}, true, 4},
        {"MOVE.W D0,#imm", {0x39C0 + 0x3C - 0x00, 0x0000}, true, 4},
        {"MOVEM.L (A0)+ to memory", {0x48D8, 0x0001}, true, 4},
        {"CAS.L on D0", {0x0EC0, 0x0000}, true, 4},
        {"ATRAP", {0xA123}, true, 10},
        {"PMMU general", {0xF000, 0x0000}, true, 11},
        {"BKPT", {0x4848}, true, 4},
        {"RTM D0", {0x06C0}, true, 4},
        {"BTST #3,#imm", {0x083C, 0x0003}, true, 4},
        {"BFCHG (A0)+", {0xEAD8, 0x0000}, true, 4},
        {"ASL.W D0 (memory form)", {0xE1C0}, true, 4},
        {"NEG.W A0", {0x4448}, true, 4},
        {"ADD.L D0,#imm", {0xD1BC}, true, 4},
        {"ANDI.W #1,SR in user mode", {0x027C, 0x0001}, false, 8},
        {"TRAPV, V set", {0x4E76}, true, 7},
        {"TRAP #3", {0x4E43}, true, 35},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t next = code(c.code);
        uint32_t regs[2][16];
        uint32_t pcs[2];
        for (int tier = 0; tier < 2; tier++) {
            predecode_drop_all();
            supervisor_mode();
            if (!c.supervisor) {
                cpu->s = 0;
                cpu->a[7] = USP;
                cpu_select_page_tables(cpu);
            }
            for (int r = 0; r < 7; r++)
                cpu->a[r] = DATA + 0x100 * (uint32_t)r;
            cpu->v = 1;
            run(tier, CODE, 1);
            if (tier) {
                EXPECT_EQ(predecode_counters.generic_steps, 0u) << "ran from the block";
            }
            pcs[tier] = cpu->pc;
            for (int r = 0; r < 15; r++)
                regs[tier][r] = cpu->r[r];
            if (c.vector) {
                EXPECT_EQ(cpu->pc, handler(c.vector)) << "tier " << tier;
                EXPECT_EQ(stacked_format() & 0xFFF, 4 * c.vector);
                // These stack the instruction's own address, the traps the next.
                uint32_t stacked = c.vector == 7 || c.vector >= 32 ? next : CODE;
                EXPECT_EQ(stacked_pc(), stacked);
            } else {
                EXPECT_EQ(cpu->pc, next);
            }
        }
        EXPECT_EQ(pcs[0], pcs[1]);
        for (int r = 0; r < 15; r++)
            EXPECT_EQ(regs[0][r], regs[1][r]) << "register " << r;
        EXPECT_EQ(cpu->a[0], DATA) << "no register stepped";
    }
}

// The LEA form's handler runs EXTB.L for $49C0-$49C7, which the predecoder
// gives a fast form; the entry is set by hand.
TEST_F(Predecoded040, LeaFormRunsExtbL)
{
    code({0x49C3, 0x4E71});
    EXPECT_EQ(run(true, CODE, 0), 0);
    ASSERT_NE(block_of(CODE), nullptr);
    block_of(CODE)->entries[0] = predecode_entry_t{163, 0x4E, 0x71, 0x49C3};
    cpu->d[3] = 0x12345680;
    cpu->v = cpu->c = 1;
    EXPECT_EQ(run(true, CODE, 1), 0);
    EXPECT_EQ(cpu->d[3], 0xFFFFFF80u);
    EXPECT_EQ(cpu->n, 0x80000000u);
    EXPECT_EQ(cpu->z | cpu->v | cpu->c, 0u);
    EXPECT_EQ(cpu->pc, CODE + 2);
}

// RTE of a format-7 frame pops all 60 bytes; format 1 is a format error,
// taken with the trace bits clear.
TEST_F(Predecoded040, RteFrameFormats)
{
    code({0x4E73});
    uint32_t sp = SSP - 60;
    put16(sp, 0x2700);
    put32(sp + 2, CODE + 0x100);
    put16(sp + 6, 0x7008);
    cpu->a[7] = sp;
    EXPECT_EQ(run(true, CODE, 1), 0);
    EXPECT_EQ(cpu->pc, CODE + 0x100);
    EXPECT_EQ(cpu->a[7], SSP);

    supervisor_mode();
    sp = SSP - 8;
    put16(sp, 0xA700);
    put32(sp + 2, CODE + 0x100);
    put16(sp + 6, 0x1000);
    cpu->a[7] = sp;
    EXPECT_EQ(run(true, CODE, 1), 0);
    EXPECT_EQ(cpu->pc, handler(14));
    EXPECT_EQ(cpu->trace, 0u);
    EXPECT_EQ(stacked_pc(), CODE);
}

// STOP ends the slice with the new SR in force, the whole remaining budget
// skipped; it stops the CPU unless T1 is set when it runs.
TEST_F(Predecoded040, StopEndsTheSlice)
{
    for (uint32_t trace : {0u, 2u}) {
        SCOPED_TRACE(trace);
        predecode_drop_all();
        supervisor_mode();
        code({0x4E72, 0x2300, 0x4E71});
        cpu->trace = trace;
        EXPECT_EQ(run(true, CODE, 10), 0);
        EXPECT_EQ(cpu_slice_skipped, 9u);
        EXPECT_EQ(cpu_get_sr(cpu), 0x2300u);
        EXPECT_EQ(cpu->stopped != 0, trace == 0);
        EXPECT_EQ(cpu->pc, CODE + 4);
    }
}

// MOVES.L A0,(A0)+ writes A0 as it is after the step.
TEST_F(Predecoded040, MovesWritesTheSteppedRegister)
{
    code({0x0E98, 0x8800});
    cpu->a[0] = DATA;
    cpu->dfc = 5;
    EXPECT_EQ(run(true, CODE, 1), 0);
    EXPECT_EQ(get32(DATA), DATA + 4);
    EXPECT_EQ(cpu->a[0], DATA + 4);
}

// An enabled FPU exception left pending is taken before FBcc.W (the
// branch not made), but not before FBcc.L.
TEST_F(Predecoded040, FbccWordTakesAPendingFpuException)
{
    struct Case {
        std::initializer_list<uint16_t> code;
        uint32_t pc;
    };
    const Case cases[] = {
        {{0xF28F, 0x0010}, handler(50)},          // FBT.W *+$12: divide by zero first
        {{0xF2CF, 0x0000, 0x0010}, CODE + 0x12},  // FBT.L *+$12: the branch
    };
    for (const Case &c : cases) {
        predecode_drop_all();
        supervisor_mode();
        code(c.code);
        cpu->fpu->fpsr = FPSR_DZ;
        cpu->fpu->fpcr = FPSR_DZ;
        cpu->fpu->reported_mask = 0;
        EXPECT_EQ(run(true, CODE, 1), 0);
        EXPECT_EQ(cpu->pc, c.pc);
    }
}

// Without an FPU every FPU form is the line-F exception, before the
// privilege test; the 68040's own line-F forms stay.
class Predecoded040NoFpu : public Predecoded040 {
protected:
    bool with_fpu() const override { return false; }
};

TEST_F(Predecoded040NoFpu, FpuFormsTakeLineF)
{
    struct Case {
        const char *name;
        std::initializer_list<uint16_t> code;
        bool supervisor;
        uint32_t vector;
    };
    const Case cases[] = {
        {"FMOVE.L D0,FP0", {0xF200, 0x4000}, true, 11},    {"FBEQ.W", {0xF281, 0x0004}, true, 11},
        {"FBEQ.L", {0xF2C1, 0x0000, 0x0004}, true, 11},    {"FSEQ D0", {0xF240, 0x0001}, true, 11},
        {"FSAVE -(A7) in user mode", {0xF327}, false, 11}, {"FRESTORE (A0)+", {0xF358}, true, 11},
        {"PFLUSHA in user mode", {0xF518}, false, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        code(c.code);
        predecode_drop_all();
        supervisor_mode();
        if (!c.supervisor) {
            cpu->s = 0;
            cpu->a[7] = USP;
            cpu_select_page_tables(cpu);
        }
        EXPECT_EQ(run(true, CODE, 1), 0);
        EXPECT_EQ(cpu->pc, handler(c.vector));
        EXPECT_EQ(stacked_pc(), CODE);
    }
}

}  // namespace
