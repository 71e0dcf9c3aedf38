// The predecoded executor's frame: the budget rule and the twins at a
// slice's end, loops and transfers that stay in their page, the page end,
// and faults and exceptions taken from inside a block.

#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "m68000_devices.h"
#include "m68000_fixture.h"
#include "m68k_bit_cases.h"

namespace {

constexpr uint32_t IMAGE = 0x10000;
constexpr uint32_t DEVICE = 0xD00000;

enum Case {
    TWIN,
    LOOP,
    PAGE_END,
    FLOW,
    FAR,
    MOVE_FAULT,
    JUMP,
    DIVIDE,
    HANDLERS,
    FAR_TARGET,
    ADD_FAULT,
    CMPM_FAULT,
    TWIN_FAULT,
    TWIN_ADD_FAULT,
    DEVICE_PC,
    INDEXED_PATCH,
    READ_FAULT_MOVE,
    TWIN_CMPM_FAULT,
};

class PredecodedExecutor : public m68ktest::PredecodedTest {
protected:
    void SetUp() override
    {
        M68000Test::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68000_pdx_cases.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(IMAGE));
        for (uint32_t v = 0; v < 256; v++)
            put32(4 * v, handler(v));
        predecode_settings.elide = 2;
        start_predecode();
        set_mode(true, 0x8000, 0x6000);
    }

    uint32_t at(Case c) { return IMAGE + get32(IMAGE + 4 * (uint32_t)c); }
    uint32_t handler(uint32_t vector) { return IMAGE + get32(IMAGE + 4 * HANDLERS) + 4 * vector; }

    // One slice of the predecoded tier; the budget it left.
    int slice(int budget)
    {
        cpu_slice_skipped = 0;
        m68000_predecoded_run(cpu, &budget);
        return budget;
    }

    // The 14-byte frame of a bus or address error at the supervisor stack.
    uint32_t frame_pc() { return get32(cpu->a[7] + 10); }
};

TEST_F(PredecodedExecutor, ZeroBudgetRunsNothing)
{
    cpu->pc = at(TWIN);
    cpu->insn_pc = 0x1234;
    cpu->d[2] = 5;
    EXPECT_EQ(slice(0), 0);
    EXPECT_EQ(cpu->pc, at(TWIN));
    EXPECT_EQ(cpu->insn_pc, 0x1234u);
    EXPECT_EQ(cpu->d[2], 5u);
}

// ADD.L D1,D2 is stored as its no-flags twin; as the slice's last
// instruction it runs as the flag form, and in a longer slice the twin
// leaves the flags to the next ADD.
TEST_F(PredecodedExecutor, TwinAtTheEndOfASliceSetsTheFlags)
{
    for (int pass = 0; pass < 2; pass++) {  // the second pass runs the decoded twin
        cpu->pc = at(TWIN);
        cpu->d[1] = 0x7FFFFFFF;
        cpu->d[2] = 1;
        cpu->d[3] = 0;
        cpu->d[4] = 0;
        cpu->n = cpu->v = cpu->z = cpu->c = 0;
        EXPECT_EQ(slice(1), 0);
        EXPECT_EQ(cpu->d[2], 0x80000000u);
        EXPECT_EQ(cpu_get_sr(cpu) & 0x1F, 0x0Au) << pass;  // N and V
        EXPECT_EQ(cpu->pc, at(TWIN) + 2);
        EXPECT_EQ(cpu->insn_pc, at(TWIN));
    }
    uint32_t index = (at(TWIN) & 0xFFF) / 2;
    predecode_block_t *b = predecode_page_hash[predecode_hash_index(ram(at(TWIN) & ~0xFFFu))];
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(m68k_handler_attrs[b->entries[index].id] & M68K_ATTR_TWIN);

    // Both ADDs in one slice: the flags are the second's (zero).
    cpu->pc = at(TWIN);
    cpu->d[2] = 1;
    slice(2);
    EXPECT_EQ(cpu_get_sr(cpu) & 0x1F, 0x04u);
}

TEST_F(PredecodedExecutor, LoopInAPageNeedsNoLookup)
{
    cpu->pc = at(LOOP);
    slice(1);  // the page's block is found once
    uint32_t page = at(LOOP) & 0xFFF000;
    predecode_block_t *block = predecode_find_block(ram(page), page, PREDECODE_FAMILY_68K);
    ASSERT_NE(block, nullptr);
    uint32_t retired = block->retired;
    uint64_t lookups = predecode_counters.lookups, allocs = predecode_counters.allocs;
    EXPECT_EQ(slice(2000), 0);
    EXPECT_EQ(cpu->d[1], 1000u);
    EXPECT_FALSE(cpu->stopped);
    EXPECT_EQ(predecode_counters.lookups - lookups, 1u);  // the entry's own lookup
    EXPECT_EQ(predecode_counters.allocs, allocs);
    EXPECT_EQ(block->retired - retired, 2000u) << "the block counts what the slice ran in it";
    slice(1);
    EXPECT_TRUE(cpu->stopped);
}

// A jump, a call and a return that stay in the page find the block without
// the cache; a jump to another page consults it.
TEST_F(PredecodedExecutor, TransfersInThePageSkipTheLookup)
{
    for (int pass = 0; pass < 2; pass++) {
        cpu->pc = at(FLOW);
        cpu->stopped = 0;
        uint64_t lookups = predecode_counters.lookups;
        slice(100);
        EXPECT_TRUE(cpu->stopped);
        if (pass == 1) {
            EXPECT_EQ(predecode_counters.lookups - lookups, 1u);
        }
    }
    for (int pass = 0; pass < 2; pass++) {
        cpu->pc = at(FAR);
        cpu->stopped = 0;
        uint64_t lookups = predecode_counters.lookups;
        slice(100);
        EXPECT_TRUE(cpu->stopped);
        EXPECT_EQ(cpu->pc, at(FAR_TARGET) + 4);
        if (pass == 1) {
            EXPECT_EQ(predecode_counters.lookups - lookups, 2u);
        }
    }
}

// MOVEQ in the page's last halfword runs through the interpreter; running
// on into the next page costs no budget.
TEST_F(PredecodedExecutor, PageEndAndTheNextPage)
{
    ASSERT_EQ(at(PAGE_END) & 0xFFF, 0xFFCu);
    cpu->pc = at(PAGE_END);
    uint64_t cross = predecode_counters.generic_cross;
    EXPECT_EQ(slice(3), 0);
    EXPECT_EQ(cpu->d[1], 1u);
    EXPECT_EQ(cpu->d[2], 2u);
    EXPECT_EQ(cpu->d[3], 3u);
    EXPECT_EQ(cpu->pc, at(PAGE_END) + 6);
    EXPECT_EQ(cpu->insn_pc, at(PAGE_END) + 4);
    EXPECT_EQ(predecode_counters.generic_cross - cross, 1u);
}

// MOVE.W (A0)+,(A1) whose write takes a bus error: A0 back, the slice
// over, the frame's PC the instruction's address + 2.
TEST_F(PredecodedExecutor, BusErrorOnTheWriteOfAMove)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.fault_all = true;
    put16(0x4000, 0x8001);
    cpu->a[0] = 0x4000;
    cpu->a[1] = DEVICE + 0x10;
    cpu->pc = at(MOVE_FAULT);
    EXPECT_EQ(slice(10), 0);
    EXPECT_EQ(cpu->a[0], 0x4000u);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(frame_pc(), at(MOVE_FAULT) + 2);
    EXPECT_EQ(get16(cpu->a[7] + 6), get16(at(MOVE_FAULT)));  // the instruction register
    // The flags of the word read, as the frame's SR shows.
    EXPECT_EQ(get16(cpu->a[7] + 8) & 0x0F, 0x08);
}

// What read-modify-write and compare handlers leave when their access
// takes a bus error: the register steps undone, nothing written, the
// flags of the value the memory layer returned, the frame's PC the
// instruction's address + 2.
TEST_F(PredecodedExecutor, BusErrorsInsideHandlers)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    device.bytes[0x20] = 0x80;
    const uint32_t D = DEVICE + 0x20, SP = 0x8000;
    struct Row {
        Case c;
        uint32_t a0, a1;
        uint16_t ccr;  // in the frame's SR
    };
    const Row rows[] = {
        {ADD_FAULT, D, 0, 0x08},        // $80 + 1: N; no carry, so X clear
        {CMPM_FAULT, D, 0x4000, 0x18},  // $8000 - 0: N; X as it was
    };
    for (const Row &r : rows) {
        set_mode(true, SP, 0x6000);
        cpu->x = 1;
        cpu->a[0] = r.a0;
        cpu->a[1] = r.a1;
        cpu->d[0] = 1;
        put16(0x4000, 0);
        cpu->pc = at(r.c);
        EXPECT_EQ(slice(10), 0) << r.c;
        EXPECT_EQ(cpu->a[0], r.a0) << r.c;
        EXPECT_EQ(cpu->a[1], r.a1) << r.c;
        EXPECT_EQ(cpu->pc, handler(2)) << r.c;
        EXPECT_EQ(cpu->a[7], SP - 14) << r.c;
        EXPECT_EQ(frame_pc(), at(r.c) + 2) << r.c;
        EXPECT_EQ(get16(SP - 14 + 8) & 0x1F, r.ccr) << r.c;
        EXPECT_EQ(device.bytes[0x20], 0x80) << r.c;
    }
}

// MOVE.W (A0),(A1)+ whose read takes a bus error writes nothing to the RAM
// at A1, which the host-memory path would reach, and leaves A1 as it was.
TEST_F(PredecodedExecutor, MoveWhoseReadFaultsWritesNothing)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    const uint32_t SP = 0x8000;
    for (int pass = 0; pass < 2; pass++) {
        set_mode(true, SP, 0x6000);
        put16(0x4000, 0x1234);
        cpu->a[0] = DEVICE + 0x20;
        cpu->a[1] = 0x4000;
        cpu->pc = at(READ_FAULT_MOVE);
        EXPECT_EQ(slice(10), 0) << pass;
        EXPECT_EQ(cpu->pc, handler(2)) << pass;
        EXPECT_EQ(get16(0x4000), 0x1234) << pass;
        EXPECT_EQ(cpu->a[1], 0x4000u) << pass;
    }
}

// A twin whose read took a slow path keeps the flags it set: the bus error
// ends the slice before the TST that would have set them again, and the
// frame's SR has the flags of the word the memory layer returned ($8000,
// plus 1 for the ADD, less 0 for the CMPM: N).
TEST_F(PredecodedExecutor, TwinWithAFaultingReadSetsTheFlags)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    device.bytes[0x20] = 0x80;
    const uint32_t SP = 0x8000;
    for (Case c : {TWIN_FAULT, TWIN_ADD_FAULT, TWIN_CMPM_FAULT}) {
        for (int pass = 0; pass < 2; pass++) {  // the second pass runs the decoded twin
            set_mode(true, SP, 0x6000);
            cpu->a[0] = DEVICE + 0x20;
            cpu->a[1] = 0x4000;  // CMPM's source, a zero word
            put16(0x4000, 0);
            cpu->d[1] = 1;
            cpu->x = cpu->n = 0;
            cpu->z = cpu->v = cpu->c = 1;
            cpu->pc = at(c);
            EXPECT_EQ(slice(10), 0) << c;
            EXPECT_EQ(cpu->pc, handler(2)) << c;
            EXPECT_EQ(frame_pc(), at(c) + 2) << c;
            EXPECT_EQ(get16(SP - 14 + 8) & 0x0F, 0x08) << c << " pass " << pass;
        }
        uint32_t index = (at(c) & 0xFFF) / 2;
        predecode_block_t *b = predecode_page_hash[predecode_hash_index(ram(at(c) & ~0xFFFu))];
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(m68k_handler_attrs[b->entries[index].id] & M68K_ATTR_TWIN) << c;
    }
}

// A device access sees the instruction PC and PC of its instruction (a
// board's log and decoders read them), though the handlers skip both on
// the host-memory path.
TEST_F(PredecodedExecutor, DeviceAccessesSeeTheirInstruction)
{
    struct Recorder {
        cpu_t *cpu;
        std::vector<std::pair<uint32_t, uint32_t>> seen;  // instruction PC, PC
        static void note(void *d)
        {
            Recorder *r = static_cast<Recorder *>(d);
            r->seen.emplace_back(r->cpu->insn_pc, r->cpu->pc);
        }
    } rec{cpu, {}};
    memory_ops_t ops{};
    ops.read8 = [](void *d, uint32_t) -> uint8_t {
        Recorder::note(d);
        return 0;
    };
    ops.read16 = [](void *d, uint32_t) -> uint16_t {
        Recorder::note(d);
        return 0;
    };
    ops.write8 = [](void *d, uint32_t, uint8_t) { Recorder::note(d); };
    ops.write16 = [](void *d, uint32_t, uint16_t) { Recorder::note(d); };
    memory_map_add(map, DEVICE, 0x1000, "recorder", &ops, &rec);
    const uint32_t at_tst = at(DEVICE_PC), at_move = at_tst + 2, at_add = at_tst + 4;
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {at_tst, at_tst + 2}, {at_move, at_move + 2}, {at_add, at_add + 2}, {at_add, at_add + 2}};
    for (int pass = 0; pass < 2; pass++) {  // the second pass runs the decoded entries
        rec.seen.clear();
        cpu->a[0] = DEVICE;
        cpu->pc = at_tst;
        slice(3);
        EXPECT_EQ(rec.seen, expected) << pass;
    }
}

// An indexed write into a decoded page goes through the store hook, which
// resets the entry: the rewritten MOVEQ runs as written.
TEST_F(PredecodedExecutor, IndexedWriteRewritesDecodedCode)
{
    cpu->pc = at(INDEXED_PATCH);
    for (int n = 0; n < 10 && !cpu->stopped; n++)
        slice(100);
    ASSERT_TRUE(cpu->stopped);
    EXPECT_EQ(cpu->d[2], 7u);
    EXPECT_EQ(cpu->d[0], 0u);
}

// BTST, BCHG, BCLR and BSET of absolute bytes: a device byte plain, with
// its read or its write taking a bus error, and watched; RAM plain and
// watched; the bus-error window; an instruction that ends its page and one
// that leaves it. The registers, the stack frame, the bytes, every device
// call and watch hit with the PCs it saw are the switch core's.
TEST_F(PredecodedExecutor, AbsoluteBitInstructionsMatchTheSwitchCore)
{
    m68ktest::TestDevice device(map, DEVICE);
    m68ktest::BitCaseRunner cases(map, cpu, &device, [&] { set_mode(true, 0x8000, 0x6000); });
    cases.expect_tiers_agree(m68000_switch_core, m68000_predecoded_run);
}

// BSET of an absolute byte in a decoded page goes through the store hook,
// which resets the entries it may overlap: the rewritten MOVEQ runs as
// written.
TEST_F(PredecodedExecutor, AbsoluteBitWriteRewritesDecodedCode)
{
    cpu->pc = m68ktest::bit_patch_case(map);
    for (int n = 0; n < 10 && !cpu->stopped; n++)
        slice(100);
    ASSERT_TRUE(cpu->stopped);
    EXPECT_EQ(cpu->d[2], 0u);
    EXPECT_EQ(cpu->d[0], 1u);
}

TEST_F(PredecodedExecutor, OddJumpTargetEndsTheRun)
{
    cpu->a[0] = 0x4001;
    cpu->pc = at(JUMP);
    EXPECT_EQ(slice(10), 0);
    EXPECT_EQ(cpu->pc, handler(3));
    EXPECT_EQ(get32(cpu->a[7] + 2), 0x4001u);  // the access address
}

TEST_F(PredecodedExecutor, DivideByZeroStacksTheNextInstruction)
{
    cpu->d[1] = 1234;
    cpu->pc = at(DIVIDE);
    slice(1);
    EXPECT_EQ(cpu->pc, handler(5));
    EXPECT_EQ(get32(cpu->a[7] + 2), at(DIVIDE) + 4);
    EXPECT_EQ(cpu->d[1], 1234u);
}

// Level 7 with the edge latched gets through a mask of 7 and clears the
// latch; the interrupted PC is the one the block would have run next.
TEST_F(PredecodedExecutor, LevelSevenEdgeAtEntry)
{
    cpu->pc = at(LOOP);
    slice(3);
    uint32_t pc = cpu->pc;
    cpu->ipl = 7;
    cpu->nmi = 1;
    slice(1);
    EXPECT_EQ(cpu->nmi, 0u);
    EXPECT_EQ(cpu->mask, 7u);
    EXPECT_EQ(get32(cpu->a[7] + 2), pc);
    EXPECT_EQ(cpu->pc, handler(31) + 4);  // the STOP there ran too
}

}  // namespace
