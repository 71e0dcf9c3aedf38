// The 68000 block predecoder (ids, operand bytes, immediates, branch targets,
// page ends, flag elision) and the (An)+, -(An) and MOVEM routines of the
// predecoded handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "m68000_devices.h"
#include "m68000_fixture.h"

namespace {

// Tests 68000 predecoding in stages: the decoder alone on a bare array of bytes, block entries
// decoded from emulated RAM, and a self-modifying guest program run by two execution tiers. The
// operand and MOVEM routines are then called directly, without a decoder. The block fixtures
// change process-wide settings, the block cache and the store hook, so they save the settings
// first and undo the changes before the base fixture's teardown. Fault state is global too, and
// the routine tests clear it between steps. Handler ids appear as plain numbers, so renumbering
// the handlers means updating the expectations here.
constexpr uint32_t PAGE = 0x400000;

// A page of big-endian halfwords.
struct Page {
    // 2048 halfwords, zeroed, so an extension word that a case does not supply reads as 0.
    uint8_t bytes[4096] = {};

    // The index counts halfwords, not bytes: index 10 starts at byte 20. There is no range check,
    // so the caller must keep index plus word count within 2048.
    void put(uint32_t index, std::initializer_list<uint16_t> words)
    {
        for (uint16_t w : words) {
            memory_store_be<uint16_t>(bytes + 2 * index, w);
            index++;
        }
    }

    // The third argument to the decoder is the number of halfwords left in the page, 2 at index
    // 2046 and 1 at 2047. The page address matters to PC-relative results: LEA 16(PC) at index 2
    // gives 0x400000 + 4 + 2 + 16 = 0x400016.
    uint16_t decode(uint32_t index, predecode_entry_t *e, uint32_t *len,
                    uint32_t page_address = PAGE) const
    {
        *e = predecode_entry_t{};
        return m68000_predecode_insn(bytes, index, 2048 - index, page_address, e, len);
    }
};

// One instruction and the complete result expected for it. The text in what is printed on failure,
// since the ids alone say little.
struct DecodeCase {
    const char *what;
    // Halfword index in the page. Rows at 2046 and 2047 exist for the page end: a three-halfword
    // MOVE at 2046 falls back to a generic id, while a two-halfword one still fits.
    uint32_t index;
    std::vector<uint16_t> words;
    // Written as base plus offset where ids run in order: BNE.W is 1602 + 6, and 6 is the NE
    // condition code.
    uint16_t id;
    // A register is stored as 4 * (number + 1), with A0 counted as number 8: D0 is 4, D3 is 16, A0
    // is 36, A7 is 64. Other rows put a small number here, such as a shift count or a condition.
    // For a generic id the pair holds the high and low byte of the following halfword.
    uint8_t a, b;
    // With two extension words the first is the low half of imm: displacements 2 and 4 give
    // 0x00040002. Generic ids carry the opcode in imm instead. The length is in halfwords, and is
    // 0 for generic and cross ids.
    uint32_t imm, len;
};

// Each row is decoded in a fresh page, so no row depends on another.
TEST(M68000Predecode, ShapesOperandsAndPageEnds)
{
    // A branch whose target is even and inside the page gets the target's halfword index in imm,
    // otherwise the full address under another id. BNE.W at index 100 with displacement -16 goes
    // to byte 200 + 2 - 16 = 186, index 93. BRA.S +1 from the same place goes to byte 203, which
    // is odd, so imm is PAGE + 203 and the id is 1586 instead of 1570.
    const DecodeCase cases[] = {
        // The last halfword is always "cross", whatever it holds.
        {"NOP at 2047", 2047, {0x4E71}, M68K_HANDLER_CROSS, 0, 0, 0, 0},
        {"MOVE.W 2(A0),4(A1) at 2046", 2046, {0x3368, 0x0002}, 211, 0x00, 0x02, 0x3368, 0},
        {"MOVE.W 2(A0),D0 at 2046", 2046, {0x3028, 0x0002}, 419, 4, 36, 2, 2},
        {"MOVE.W 2(A0),4(A1)", 10, {0x3368, 0x0002, 0x0004}, 411 + 8 + 56, 40, 36, 0x00040002, 3},
        {"MOVE.B D0,-(A7)", 10, {0x1F00}, 207, 0, 0, 0x1F00, 0},
        {"CLR.B (A7)+", 10, {0x421F}, 119, 0, 0, 0x421F, 0},
        {"MOVE.W D0,-(A7)", 10, {0x3F00}, 453, 64, 4, 0, 1},
        {"MOVE.L #imm,D1", 10, {0x223C, 0x1234, 0x5678}, 495 + 12, 8, 3, 0x12345678, 3},
        {"MOVE.W d8(A0,D0),D1 goes generic", 10, {0x3230, 0x0004}, 211, 0, 4, 0x3230, 0},
        {"MOVEA.W abs.W,A2", 10, {0x3478, 0xFFF0}, 579 + 5, 44, 2, 0xFFFFFFF0, 2},
        {"MOVEQ #-128,D0", 10, {0x7080}, 1427, 4, 0, 0xFFFFFF80, 1},
        {"MOVEQ with bit 8 set", 10, {0x7180}, 323, 0, 0, 0x7180, 0},
        {"ADDQ.W #8,A0", 10, {0x5048}, 1271, 36, 8, 0, 1},
        {"ADDQ.B #1,A0", 10, {0x5208}, 23, 0, 0, 0x5208, 0},
        {"SUBQ.L #3,(A2)+", 10, {0x579A}, 1259 + 4, 44, 3, 0, 1},
        {"LEA 16(PC),A0", 2, {0x41FA, 0x0010}, 1659, 36, 2, 0x400016, 2},
        {"ADDI.W #$1234,8(A1)", 10, {0x0669, 0x1234, 0x0008}, 1003, 40, 3, 0x00081234, 3},
        {"ADDI.B #$12,D0", 10, {0x0600, 0xAB12}, 983, 4, 2, 0x12, 2},
        {"ADDI.L #imm,4(A0) goes generic", 10, {0x06A8, 0, 1, 4}, 21, 0, 0, 0x06A8, 0},
        {"ORI to CCR", 10, {0x003C, 0x0001}, 227, 0, 1, 0x003C, 0},
        {"BRA.S +2 in the page", 100, {0x6002}, 1570, 1, 0, 102, 1},
        {"BRA.S +2 at 2046 leaves the page", 2046, {0x6002, 0}, 1586, 1, 0, PAGE + 0x1000, 1},
        {"BRA.S to an odd address", 100, {0x6001}, 1586, 1, 0, PAGE + 203, 1},
        {"BNE.W back", 100, {0x6600, 0xFFF0}, 1602 + 6, 2, 0, 93, 2},
        {"BSR.L form", 100, {0x61FF}, 99, 0x00, 0x00, 0x61FF, 0},
        {"DBF D3", 100, {0x51CB, 0xFFFC}, 1638, 1, 16, 99, 2},
        {"DBNE D3", 100, {0x56CB, 0xFFFC}, 1640, 6, 16, 99, 2},
        {"SEQ D2", 10, {0x57C2}, 1672, 12, 7, 0, 1},
        {"SEQ (A2) goes generic", 10, {0x57D2}, 289, 0, 0, 0x57D2, 0},
        {"JSR abs.L", 10, {0x4EB9, 0x0001, 0x2000}, 1647, 3, 3, 0x12000, 3},
        {"JMP (A3)", 10, {0x4ED3}, 1642, 1, 48, 0, 1},
        {"PEA 4(A1)", 10, {0x4869, 0x0004}, 1655, 2, 40, 4, 2},
        {"MOVEM.L D0-D1/A0,-(A7)", 10, {0x48E7, 0xC080}, 1666, 64, 2, 0xC080, 2},
        {"MOVEM.W 6(A1),D0", 10, {0x4CA9, 0x0001, 0x0006}, 1665, 40, 3, 0x00060001, 3},
        {"MOVEM.L d8(A0,D0) goes generic", 10, {0x4CF0, 0x0001, 0x0000}, 189, 0, 1, 0x4CF0, 0},
        {"LINK A6,#-8", 10, {0x4E56, 0xFFF8}, 1652, 60, 0, 0xFFFFFFF8, 2},
        {"TRAP #15", 10, {0x4E4F}, 1674, 0, 15, 0, 1},
        {"A-line", 10, {0xA9F0}, 1673, 0, 0, 0xA9F0, 1},
        {"TST.L (A0)", 10, {0x4A90}, 1357 + 2, 24, 36, 0, 1},
        {"CMP.B (A1)+,D2", 10, {0xB419}, 761 + 4, 12, 40, 0, 1},
        {"AND.W A0,D0 goes generic", 10, {0xC048}, 50, 0, 0, 0xC048, 0},
        {"EOR.L D1,D2", 10, {0xB382}, 971, 12, 8, 0, 1},
        {"ADD.W D1,(A0)", 10, {0xD350}, 803 + 12 + 2, 36, 8, 0, 1},
        {"ADDA.L #imm,A1", 10, {0xD3FC, 0, 8}, 1280 + 6, 40, 3, 8, 3},
        {"DIVU.W D1,D0", 10, {0x80C1}, 1529, 4, 8, 0, 1},
        {"ABCD D1,D0", 10, {0xC101}, 1568, 4, 8, 0, 1},
        {"SBCD -(A1),-(A0)", 10, {0x8109}, 287, 0, 0, 0x8109, 0},
        {"EXG D0,A1", 10, {0xC189}, 1567, 4, 40, 0, 1},
        {"CMPM.B (A7)+,(A0)+ goes generic", 10, {0xB10F}, 127, 0, 0, 0xB10F, 0},
        {"ASR.W #8,D1", 10, {0xE041}, 1435 + 2, 8, 8, 0, 1},
        {"ROL.L D2,D3", 10, {0xE5BB}, 1489 + 4, 16, 12, 0, 1},
        {"ROXR.B #1,D0", 10, {0xE210}, 275, 0, 0, 0xE210, 0},
        {"LSL.W (A0) memory shift", 10, {0xE3D0}, 172, 0, 0, 0xE3D0, 0},
        {"BTST #3,D0", 10, {0x0800, 0x0023}, 1543, 4, 3, 0, 2},
        {"BSET D1,(A0) goes generic", 10, {0x03D0}, 95, 0, 0, 0x03D0, 0},
        {"coprocessor general", 10, {0xF200, 0}, M68K_HANDLER_GENERIC, 0, 0, 0xF200, 0},
        {"line F, no coprocessor form", 10, {0xF180, 0}, 159, 0, 0, 0xF180, 0},
        {"ILLEGAL", 10, {0x4AFC}, 160, 0, 0, 0x4AFC, 0},
        {"RTS", 10, {0x4E75}, 1648, 0, 0, 0, 1},
    };
    for (const DecodeCase &c : cases) {
        Page page;
        std::vector<uint16_t> words = c.words;
        // The index test keeps a row near the page end from writing beyond the 4096-byte array.
        for (size_t i = 0; i < words.size() && c.index + i < 2048; i++)
            page.put(c.index + (uint32_t)i, {words[i]});
        predecode_entry_t e;
        // No row expects 99, so a decoder path that fails to store a length is caught.
        uint32_t len = 99;
        uint16_t id = page.decode(c.index, &e, &len);
        EXPECT_EQ(id, c.id) << c.what << " (" << m68k_handler_name(id) << ")";
        EXPECT_EQ(e.a, c.a) << c.what;
        EXPECT_EQ(e.b, c.b) << c.what;
        EXPECT_EQ(e.imm, c.imm) << c.what;
        EXPECT_EQ(len, c.len) << c.what;
    }
}

// No opcode decodes to an id the 68000 predecoder must never produce, and
// every id's attribute byte agrees with the shape: twins never come out of
// the decoder itself.
TEST(M68000Predecode, EveryOpcodeGetsAProducibleId)
{
    Page page;
    // The counter is wider than an opcode because a 16-bit one would wrap to 0 and the loop would
    // not end.
    for (uint32_t op = 0; op < 0x10000; op++) {
        // Small even extension words follow, so that forms with displacements or immediates have
        // operands inside the page.
        page.put(100, {(uint16_t)op, 0x0002, 0x0004, 0x0006});
        predecode_entry_t e;
        uint32_t len;
        uint16_t id = page.decode(100, &e, &len);
        ASSERT_TRUE(id == 1 || id == 2 || (id >= 16 && id <= 1674)) << std::hex << op;
        ASSERT_FALSE(id >= 4 && id <= 15) << std::hex << op;
        // 1571, 1587 and 1603 lie one past the branch bases 1570, 1586 and 1602, and 1619
        // continues the same spacing of 16. Offset 1 would be condition 1, which in a branch
        // opcode encodes BSR and not a conditional branch.
        ASSERT_FALSE(id == 1423 || id == 1649 || id == 1653 || id == 1571 || id == 1587 ||
                     id == 1603 || id == 1619)
            << std::hex << op;
        // Twins come from m68000_predecode_entry, which can look at the following instruction;
        // this call decodes one instruction by itself.
        ASSERT_FALSE(m68k_handler_attrs[id] & M68K_ATTR_TWIN) << std::hex << op;
        // A specific handler covers at most three halfwords, so a longer form such as ADDI.L
        // #imm,4(A0), with four, has to be generic.
        if (id <= M68K_HANDLER_GENERIC_LAST)
            ASSERT_EQ(len, 0u) << std::hex << op;
        else
            ASSERT_TRUE(len >= 1 && len <= 3) << std::hex << op;
    }
}

// Decodes single entries of a real block over RAM at 0x2000, the step where elision and the page
// copy take place.
class M68000PredecodeEntry : public m68ktest::M68000Test {
protected:
    // Copied when the fixture is constructed, before SetUp changes the global settings, so
    // TearDown can put back what earlier code had set.
    predecode_settings_t saved = predecode_settings;
    predecode_block_t *block = nullptr;

    void SetUp() override
    {
        M68000Test::SetUp();
        predecode_settings.enabled = 1;
        predecode_install_store_hook();
        // Starts from an empty cache, so the block looked up next holds no entries or copied
        // halfwords from another test.
        predecode_drop_all();
        block = predecode_lookup_block(ram(0x2000), 0x2000, PREDECODE_FAMILY_68K);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use block
        // without checking it.
        ASSERT_NE(block, nullptr);
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68000Test::TearDown();
    }

    // Decodes the entry afresh on each call, even if it was decoded before; that lets a test
    // repeat one index at several elision levels. The halfword decoded is at 0x2000 + 2 * index.
    uint16_t decode_at(uint32_t index, uint32_t level)
    {
        predecode_settings.elide = level;
        m68000_predecode_entry(block, index, 0x2000);
        return block->entries[index].id;
    }
};

// MOVE.L D0,D1 (sets every flag) before MOVEQ (sets every flag); ADD.L D0,(A0)
// (a memory form) before MOVEQ; ADD.L D0,D1 before Bcc (reads the flags).
TEST_F(M68000PredecodeEntry, FlagElisionByLevel)
{
    put16(0x2000, 0x2200);  // MOVE.L D0,D1
    put16(0x2002, 0x7001);  // MOVEQ #1,D0
    put16(0x2010, 0xD190);  // ADD.L D0,(A0)
    put16(0x2012, 0x7001);
    put16(0x2020, 0xD280);  // ADD.L D0,D1
    put16(0x2022, 0x6702);  // BEQ
    for (uint32_t level = 0; level <= 2; level++) {
        uint64_t before = predecode_counters.elided;
        // A twin's id is the flag-setting id plus 1. The register MOVE turns from 495 to 496 at
        // level 1, the memory ADD from 829 to 830 only at level 2, and the ADD before BEQ stays
        // 621 throughout because BEQ needs its Z flag. That makes 0, 1 and 2 elisions in a pass,
        // which the counter check confirms.
        EXPECT_EQ(decode_at(0, level), level ? 495 + 1 : 495) << level;
        EXPECT_EQ(decode_at(8, level), level == 2 ? 830 : 829) << level;
        EXPECT_EQ(decode_at(16, level), 621) << level;
        EXPECT_EQ(predecode_counters.elided - before, level == 0 ? 0u : level == 1 ? 1u : 2u);
    }
    // ADDI.B #1,D0 at 2046 ends the page: no successor, no elision.
    put16(0x2FFC, 0x0600);
    put16(0x2FFE, 0x0001);
    // The two halfwords at 2046 and 2047 fill the page exactly, so the following instruction would
    // lie in the next page. The id stays 983, the flag form, even at level 2.
    EXPECT_EQ(decode_at(2046, 2), 983);
    EXPECT_EQ(decode_at(2047, 2), M68K_HANDLER_CROSS);
}

// The lazy decode copies the instruction's halfwords into the page copy in
// host order, at least two and never past the page's end.
TEST_F(M68000PredecodeEntry, PageCopyOfTheDecodedInstruction)
{
    put16(0x2010, 0x0669);
    put16(0x2012, 0x1234);
    put16(0x2014, 0x0008);
    put16(0x2016, 0x4E71);
    put16(0x2FFE, 0xABCD);
    decode_at(8, 0);
    const uint16_t *copy = reinterpret_cast<const uint16_t *>(block->page_copy);
    EXPECT_EQ(copy[8], 0x0669);
    EXPECT_EQ(copy[9], 0x1234);
    EXPECT_EQ(copy[10], 0x0008);
    EXPECT_NE(copy[11], 0x4E71) << "the next instruction is not copied";
    // Only one halfword remains here, so the usual minimum of two is cut to one.
    decode_at(2047, 0);
    EXPECT_EQ(copy[2047], 0xABCD);
}

// ---- Self-modifying guest code ----------------------------------------------------

struct Tier {
    const char *name;
    void (*run)(cpu_t *, int *);
};

// Runs the same guest program on each tier, so both are held to the same memory results.
class M68000SelfModifying : public m68ktest::M68000Test,
                            public ::testing::WithParamInterface<Tier> {
protected:
    predecode_settings_t saved = predecode_settings;

    void SetUp() override
    {
        M68000Test::SetUp();
        predecode_settings.enabled = 1;
        predecode_settings.elide = 2;
        // Without the hook, a guest store into a decoded page would leave the old entries in place
        // and the predecoded tier would run outdated code.
        predecode_install_store_hook();
        predecode_drop_all();
    }

    void TearDown() override
    {
        predecode_drop_all();
        predecode_settings = saved;
        memory_set_code_write_hook(nullptr);
        M68000Test::TearDown();
    }
};

TEST_P(M68000SelfModifying, RewrittenCodeRunsAsWritten)
{
    ASSERT_TRUE(load("m68000_selfmod"));
    cpu->reset_pending = 1;
    // The limit of 100 slices turns a program that goes astray into a failed assertion below
    // instead of an endless loop.
    for (int slice = 0; slice < 100 && !cpu->stopped; slice++) {
        // The budget is refilled for each slice, so the tier has to pick up from the CPU state in
        // mid-loop, also just after code was rewritten.
        int budget = 7;  // slices end inside the loops
        GetParam().run(cpu, &budget);
    }
    ASSERT_TRUE(cpu->stopped);
    EXPECT_EQ(get32(0x1010), 3u + 5u - 1u);
    EXPECT_EQ(get32(0x1014), 0x11111111u);
    EXPECT_EQ(get32(0x1018), 0x11112222u);
    EXPECT_EQ(get32(0x101C), 1u + 2u + 3u);
    // Correct memory alone does not tell how the code was executed, so this tier's counters are
    // examined as well.
    if (GetParam().run == m68000_predecoded_run) {
        EXPECT_GT(predecode_counters.decodes + predecode_counters.generic_steps, 0u);
        EXPECT_GE(predecode_counters.invalidations, 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, M68000SelfModifying,
                         ::testing::Values(Tier{"switch", m68000_switch_core},
                                           Tier{"predecoded", m68000_predecoded_run}),
                         [](const ::testing::TestParamInfo<Tier> &info) {
                             // GoogleTest needs unique names of letters, digits and underscores;
                             // this one makes the test's name end in /switch or /predecoded.
                             return std::string(info.param.name);
                         });

// ---- Operand routines -----------------------------------------------------------

class M68000OperandRoutines : public m68ktest::M68000Test {
protected:
    // Register operands in the decoder's encoding, 4 * (8 + 1) and 4 * (9 + 1), as the routines
    // take them in place of a register number.
    static constexpr uint32_t A0 = 36, A1 = 40;
    static constexpr uint32_t DEVICE = 0xD00000;  // a faulting device page

    void SetUp() override
    {
        M68000Test::SetUp();
        set_mode(true);
    }
    // A latched fault stays until it is cleared. Both flags are reset because later steps check
    // for no fault, or for a bus error that is not an address error.
    void clear_fault()
    {
        memory_fault_pending = 0;
        memory_fault_address_error = 0;
    }
};

TEST_F(M68000OperandRoutines, OddAddressesAndBusErrors)
{
    int budget = 100;
    // Lets the test observe how a fault ends the slice: the budget goes from 100 to 0 on the first
    // odd read.
    cpu_slice_budget = &budget;

    // A read keeps its step when the address is odd.
    cpu->a[0] = 0x1001;
    EXPECT_EQ(m68000_read16_postinc(cpu, A0), 0u);
    EXPECT_EQ(cpu->a[0], 0x1003u);
    EXPECT_TRUE(memory_fault_pending && memory_fault_address_error);
    EXPECT_EQ(memory_fault_addr, 0x1001u);
    EXPECT_EQ(memory_fault_read, 1);
    // Function code 5 is supervisor data, which follows from the supervisor mode chosen in SetUp.
    EXPECT_EQ(memory_fault_fc, 5);
    EXPECT_EQ(budget, 0);
    clear_fault();

    // A write puts it back and writes nothing.
    cpu->a[0] = 0x1001;
    put16(0xFFE, 0x5555);
    // The address is lowered first, 0x1001 - 2 = 0xFFF, and that odd value is the one latched. The
    // halfword at 0xFFE is checked because a write with the low address bit dropped would land
    // there.
    m68000_write16_predec(cpu, A0, 0x1234);
    EXPECT_EQ(cpu->a[0], 0x1001u);
    EXPECT_EQ(get16(0xFFE), 0x5555);
    EXPECT_EQ(memory_fault_addr, 0xFFFu);
    EXPECT_EQ(memory_fault_read, 0);
    clear_fault();

    // A long write that takes a bus error on the slow path restores the
    // register.
    m68ktest::TestDevice device(map, DEVICE);
    device.fault_all = true;
    cpu->a[1] = DEVICE + 0x10;
    m68000_write32_postinc(cpu, A1, 1);
    EXPECT_TRUE(memory_fault_pending && !memory_fault_address_error);
    EXPECT_EQ(cpu->a[1], DEVICE + 0x10);
    clear_fault();

    // A long read across a page end takes the slow path and reads both pages.
    put32(0x1FFE, 0x11223344);
    cpu->a[0] = 0x1FFE;
    EXPECT_EQ(m68000_read32_postinc(cpu, A0), 0x11223344u);
    EXPECT_EQ(cpu->a[0], 0x2002u);

    // Bytes step by one and never raise an address error.
    put8(0x3001, 0x7E);
    cpu->a[0] = 0x3002;
    // Reads at 0x3002 - 1 = 0x3001; the write that follows uses the same odd address and steps A0
    // back up to 0x3002.
    EXPECT_EQ(m68000_read8_predec(cpu, A0), 0x7Eu);
    m68000_write8_postinc(cpu, A0, 0x42);
    EXPECT_EQ(get8(0x3001), 0x42);
    EXPECT_EQ(cpu->a[0], 0x3002u);
    EXPECT_FALSE(memory_fault_pending);
}

TEST_F(M68000OperandRoutines, Movem)
{
    // MOVEM.L D0/A0,-(A0): the stored A0 is its old value; A0 ends 8 lower.
    cpu->d[0] = 0xD0D0D0D0;
    cpu->a[0] = 0x4000;
    // The predecrement mask is reversed and storing runs downwards, so A0 goes to 0x3FFC first and
    // D0 to 0x3FF8. The last argument is the operand size in bits.
    m68000_movem_store_predec(cpu, 0x8080, A0, 32);  // bit 15 D0, bit 7 A0
    EXPECT_EQ(cpu->a[0], 0x3FF8u);
    EXPECT_EQ(get32(0x3FF8), 0xD0D0D0D0u);
    EXPECT_EQ(get32(0x3FFC), 0x4000u);

    // MOVEM.W (A0)+,D0/A0: sign-extended words, then the final address wins.
    put16(0x5000, 0x8001);
    put16(0x5002, 0x7000);
    cpu->a[0] = 0x5000;
    // Here the mask is in normal order, bit 0 for D0 and bit 8 for A0. The word 0x7000 read for A0
    // is replaced by the end address, 0x5000 + 2 * 2 = 0x5004.
    m68000_movem_load_list(cpu, 0x0101, 0x5000, 16, A0);
    EXPECT_EQ(cpu->d[0], 0xFFFF8001u);
    EXPECT_EQ(cpu->a[0], 0x5004u);

    // MOVEM.L (A0)+,D0-D7 whose fourth read faults: nothing loaded, A0 kept.
    for (int i = 0; i < 8; i++)
        cpu->d[i] = (uint32_t)i;
    m68ktest::TestDevice device(map, DEVICE);
    // Offset 12 is the fourth long, after those at 0, 4 and 8. D0 to D2 must keep their values
    // although their reads succeeded, so no register may be written until the whole list has been
    // read.
    device.faulting.insert(12);
    uint32_t start = DEVICE;
    cpu->a[0] = start;
    m68000_movem_load_list(cpu, 0x00FF, start, 32, A0);
    EXPECT_TRUE(memory_fault_pending);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cpu->d[i], (uint32_t)i);
    EXPECT_EQ(cpu->a[0], start);
    clear_fault();

    // The list store returns the address after the last register; a zero
    // mask transfers nothing.
    EXPECT_EQ(m68000_movem_store_list(cpu, 0x0003, 0x6000, 16), 0x6004u);
    EXPECT_EQ(m68000_movem_store_list(cpu, 0, 0x6000, 32), 0x6000u);
    cpu->a[1] = 0x7000;
    m68000_movem_store_predec(cpu, 0, A1, 16);
    EXPECT_EQ(cpu->a[1], 0x7000u);

    // A word store to an odd -(An) latches at the lowered address, An kept.
    cpu->a[1] = 0x7001;
    m68000_movem_store_predec(cpu, 0x8000, A1, 16);
    EXPECT_TRUE(memory_fault_address_error);
    EXPECT_EQ(memory_fault_addr, 0x6FFFu);
    EXPECT_EQ(cpu->a[1], 0x7001u);
    clear_fault();
}

}  // namespace
