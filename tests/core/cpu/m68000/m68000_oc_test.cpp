// The opcode-class handlers of the predecoded executor (the ids the block
// predecoder gives to shapes no specialised family covers): addressing
// modes outside a class's set, byte steps through A7, the read-modify-write
// fault discipline, the divide edge cases and the register classes. Where
// the predecoder would pick a specialised family for a case's shape, the
// test makes the case's entry the class under test, so the class handler
// runs whatever the predecoder prefers.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68000/m68000_oc.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_codepage.h"
#include "m68000_devices.h"
#include "m68000_fixture.h"

namespace {

constexpr uint32_t IMAGE = 0x10000;
constexpr uint32_t DEVICE = 0xD00000;
constexpr uint32_t SSP = 0x8000;

enum Case {
    HANDLERS,
    ADD_B_AN,
    ADD_W_AN,
    MODE75,
    MODE76,
    MODE77,
    ADDQ_SP,
    ADD_A6,
    NEG_SP,
    ADDI_FAULT,
    ABCD_FAULT,
    CMPM_ODD,
    DIVU_ZERO,
    DIVS_M1,
    DIVU_2,
    ADDQ_AN,
    MOVEQ,
    EXT_W,
    BSET_9,
    TST_AN,
    CLR_W,
    CMPM_SP,
    MOVE_SP,
    SWAP,
    EXG,
    BCHG_LONG,
    BTST_BYTE,
    ADDI_ODD,
    MOVE_ODD,
    CMPM_FAULT,
    SUBX_FAULT,
    MOVE_FAULT,
    INDEXED,
    PC_INDEXED,
    EXT_L,
    EXG_DA,
    NEG_FAULT,
};

// What a run leaves that both tiers must agree on.
struct Outcome {
    std::array<uint32_t, 16> r;
    uint32_t pc, sr, isp, usp;
    std::vector<uint8_t> ram;
    bool operator==(const Outcome &o) const
    {
        return r == o.r && pc == o.pc && sr == o.sr && isp == o.isp && usp == o.usp && ram == o.ram;
    }
};

class OpcodeClassHandlers : public m68ktest::PredecodedTest {
protected:
    void SetUp() override
    {
        M68000Test::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68000_oc_cases.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(IMAGE));
        for (uint32_t v = 0; v < 256; v++)
            put32(4 * v, handler(v));
        predecode_settings.elide = 2;
        start_predecode();
        set_mode(true, SSP, 0x6000);
    }

    uint32_t at(Case c) { return IMAGE + get32(IMAGE + 4 * (uint32_t)c); }
    uint32_t handler(uint32_t vector) { return IMAGE + get32(IMAGE + 4 * HANDLERS) + 4 * vector; }

    // Decodes the case's entry; with a class name, makes it that class with
    // the opcode as its immediate. Returns the entry's id.
    uint16_t decode(Case c, const char *name = nullptr)
    {
        uint32_t address = at(c), page = address & ~0xFFFu;
        predecode_block_t *b = predecode_find_block(ram(page), page, PREDECODE_FAMILY_68K);
        EXPECT_NE(b, nullptr);
        if (!b)
            return 0;
        uint32_t index = (address - page) / 2;
        m68000_predecode_entry(b, index, page);
        if (name) {
            b->entries[index].id = m68000_oc_id(name);
            b->entries[index].imm = get16(address);
        }
        return b->entries[index].id;
    }

    // Starts the case: its entry the class name (or what the predecoder
    // chose, which must be the class name), PC at the case.
    void start(Case c, const char *name, bool force)
    {
        uint16_t id = decode(c, force ? name : nullptr);
        EXPECT_EQ(std::string(m68k_handler_name(id)), name) << c;
        cpu->pc = at(c);
    }

    int slice(int budget)
    {
        cpu_slice_skipped = 0;
        m68000_predecoded_run(cpu, &budget);
        return budget;
    }

    Outcome outcome()
    {
        Outcome o;
        for (int i = 0; i < 16; i++)
            o.r[i] = cpu->r[i];
        o.pc = cpu->pc;
        o.sr = cpu_get_sr(cpu);
        o.isp = cpu->isp;
        o.usp = cpu->usp;
        o.ram.assign(ram(0), ram(0) + 0x20000);
        return o;
    }

    // Runs one instruction of the case on the switch core and on the
    // predecoded tier from the same state; both must leave the same.
    // Leaves the predecoded tier's state.
    void agree(Case c, const char *name, bool force)
    {
        std::array<uint32_t, 16> r;
        for (int i = 0; i < 16; i++)
            r[i] = cpu->r[i];
        uint32_t sr = cpu_get_sr(cpu), isp = cpu->isp, usp = cpu->usp;
        std::vector<uint8_t> mem(ram(0), ram(0) + 0x20000);
        cpu->pc = at(c);
        int budget = 1;
        cpu_slice_skipped = 0;
        m68000_switch_core(cpu, &budget);
        Outcome a = outcome();

        std::copy(mem.begin(), mem.end(), ram(0));
        for (int i = 0; i < 16; i++)
            cpu->r[i] = r[i];
        cpu_set_sr(cpu, (uint16_t)sr);
        cpu->isp = isp;
        cpu->usp = usp;
        start(c, name, force);
        slice(1);
        Outcome b = outcome();
        EXPECT_EQ(a.r, b.r) << c;
        EXPECT_EQ(a.pc, b.pc) << c;
        EXPECT_EQ(a.sr, b.sr) << c;
        EXPECT_TRUE(a == b) << c;
    }

    uint32_t frame_pc() { return get32(cpu->a[7] + 10); }  // of a bus or address error
    uint16_t frame_ccr() { return get16(cpu->a[7] + 8) & 0x1F; }
};

TEST_F(OpcodeClassHandlers, ModesOutsideTheSetRaiseTheIllegalInstruction)
{
    struct Row {
        Case c;
        const char *name;
    };
    const Row rows[] = {
        {ADD_B_AN, "ADD_B_EA_DN"}, {MODE75, "ADD_W_EA_DN"}, {MODE76, "ADD_W_EA_DN"},
        {MODE77, "ADD_W_EA_DN"},   {TST_AN, "TST_W_EA"},
    };
    for (const Row &row : rows) {
        set_mode(true, SSP, 0x6000);
        cpu->d[2] = 0x1234;
        agree(row.c, row.name, false);
        EXPECT_EQ(cpu->pc, handler(4)) << row.c;
        EXPECT_EQ(get32(cpu->a[7] + 2), at(row.c)) << row.c;  // the instruction's address
        EXPECT_EQ(cpu->d[2], 0x1234u) << row.c;
    }
}

// A word source from An is its low word.
TEST_F(OpcodeClassHandlers, WordSourceFromAnAddsItsLowWord)
{
    cpu->a[0] = 0x12348001;
    cpu->d[2] = 0xAAAA0001;
    agree(ADD_W_AN, "ADD_W_EA_DN", true);
    EXPECT_EQ(cpu->d[2], 0xAAAA8002u);
    EXPECT_NE(cpu->n, 0u);
}

// Indexed and PC-indexed operands, decoded at run time.
TEST_F(OpcodeClassHandlers, IndexedOperands)
{
    cpu->a[1] = 0x4000;
    cpu->d[2] = 0x1FFFE;  // word index 0xFFFE: -2
    cpu->d[1] = 0x01010101;
    put32(0x4004, 0x10203040);
    agree(INDEXED, "ADD_L_DN_EA", false);
    EXPECT_EQ(get32(0x4004), 0x11213141u);
    EXPECT_EQ(cpu->pc, at(INDEXED) + 4);

    cpu->a[2] = 2;
    cpu->d[3] = 0x3333;
    agree(PC_INDEXED, "SUB_W_EA_DN", false);
    EXPECT_EQ(cpu->d[3], 0x1111u);  // $3333 - $2222
}

TEST_F(OpcodeClassHandlers, ByteStepsThroughA7AreTwo)
{
    struct Row {
        Case c;
        const char *name;
        bool force;
        int reg;  // r index that steps
        int32_t step;
    };
    const Row rows[] = {
        {ADDQ_SP, "ADDQ_B_DATA_EA", false, 15, 2}, {NEG_SP, "NEG_B_EA", false, 15, -2},
        {CMPM_SP, "CMPM_B_AY_AX", false, 15, 4},   {MOVE_SP, "MOVE_B_EA_EA", false, 15, -2},
        {ADD_A6, "ADD_B_EA_DN", true, 14, 1},
    };
    for (const Row &row : rows) {
        set_mode(true, SSP, 0x6000);
        cpu->a[6] = 0x4000;
        put16(SSP - 2, 0x1234);
        put16(SSP, 0x5678);
        uint32_t before = cpu->r[row.reg];
        agree(row.c, row.name, row.force);
        EXPECT_EQ(cpu->r[row.reg], before + (uint32_t)row.step) << row.c;
    }
    // NEG.B -(A7) negated the byte at the new A7, the word's high byte.
    set_mode(true, SSP, 0x6000);
    put16(SSP - 2, 0x0100);
    start(NEG_SP, "NEG_B_EA", false);
    slice(1);
    EXPECT_EQ(get16(SSP - 2), 0xFF00u);
}

// ADDI.B #1,-(A0) whose read takes a bus error: A0 keeps its value, the
// flags are those of 1 added to what the read returned, nothing is written.
TEST_F(OpcodeClassHandlers, ReadModifyWriteWithAFaultingRead)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    device.bytes[0x20] = 0x7F;
    cpu->a[0] = DEVICE + 0x21;
    start(ADDI_FAULT, "ADDI_B_DATA_EA", true);
    EXPECT_EQ(slice(10), 0);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(cpu->a[0], DEVICE + 0x21);
    EXPECT_EQ(frame_pc(), at(ADDI_FAULT) + 2);
    EXPECT_EQ(frame_ccr(), 0x0A);  // $7F + 1: N and V
    EXPECT_EQ(device.calls, std::vector<std::string>{"r8@20"});
}

// NEG stores its flags whether or not the write ran: the operand the read
// returned, negated.
TEST_F(OpcodeClassHandlers, NegFlagsAfterASkippedWrite)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    device.put16(0x20, 0x8001);
    cpu->a[0] = DEVICE + 0x20;
    start(NEG_FAULT, "NEG_W_EA", true);
    slice(10);
    EXPECT_EQ(cpu->a[0], DEVICE + 0x20);
    EXPECT_EQ(frame_ccr(), 0x11);  // $7FFF: X and C
    EXPECT_EQ(device.calls, std::vector<std::string>{"r16@20"});
}

// ABCD -(A1),-(A2) whose source read faults: the destination byte is still
// written, then both registers get their old values back.
TEST_F(OpcodeClassHandlers, AbcdWritesAfterAFaultingSourceRead)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    device.bytes[0x20] = 0x15;
    put8(0x4000, 0x27);
    cpu->a[1] = DEVICE + 0x21;
    cpu->a[2] = 0x4001;
    start(ABCD_FAULT, "ABCD_AY_AX", false);
    slice(10);
    EXPECT_EQ(get8(0x4000), 0x42);
    EXPECT_EQ(cpu->a[1], DEVICE + 0x21);
    EXPECT_EQ(cpu->a[2], 0x4001u);
    EXPECT_EQ(frame_pc(), at(ABCD_FAULT) + 2);
}

// CMPM whose source read faults: both registers as before, the flags of
// (Ax) - (Ay) from what the reads returned.
TEST_F(OpcodeClassHandlers, CmpmRestoresBothRegisters)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.faulting.insert(0x20);
    device.put16(0x20, 0x8001);
    put16(0x4000, 0);
    cpu->a[0] = DEVICE + 0x20;
    cpu->a[1] = 0x4000;
    cpu->x = 1;
    start(CMPM_FAULT, "CMPM_W_AY_AX", true);
    slice(10);
    EXPECT_EQ(cpu->a[0], DEVICE + 0x20);
    EXPECT_EQ(cpu->a[1], 0x4000u);
    EXPECT_EQ(frame_ccr(), 0x11);  // 0 - $8001: borrow, X kept
}

// MOVE whose write faults: the destination's and the source's stepped
// registers get their old values back; the flags of the moved value stay.
TEST_F(OpcodeClassHandlers, MoveRestoresBothRegistersOnAFaultingWrite)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.fault_all = true;
    put16(0x4000, 0x8001);
    cpu->a[1] = 0x4000;
    cpu->a[0] = DEVICE + 0x10;
    start(MOVE_FAULT, "MOVE_W_EA_EA", true);
    slice(10);
    EXPECT_EQ(cpu->a[1], 0x4000u);
    EXPECT_EQ(cpu->a[0], DEVICE + 0x10);
    EXPECT_EQ(frame_ccr(), 0x08);
}

// Odd word addresses latch address errors inside the read-modify-write,
// compare, extended and move classes; both tiers stack the same frame.
TEST_F(OpcodeClassHandlers, OddAddressesMatchTheSwitchCore)
{
    struct Row {
        Case c;
        const char *name;
        bool force;
        uint32_t a0, a1, a2;
    };
    const Row rows[] = {
        {ADDI_ODD, "ADDI_W_DATA_EA", true, 0x4001, 0, 0},
        {CMPM_ODD, "CMPM_W_AY_AX", true, 0x4001, 0x5000, 0},
        {CMPM_ODD, "CMPM_W_AY_AX", true, 0x4000, 0x5001, 0},
        {MOVE_ODD, "MOVE_W_EA_EA", true, 0x5001, 0x4000, 0},
        {SUBX_FAULT, "SUBX_W_AX_AY", false, 0, 0x4003, 0x5000},
        {SUBX_FAULT, "SUBX_W_AX_AY", false, 0, 0x4002, 0x5001},
        {NEG_FAULT, "NEG_W_EA", true, 0x4001, 0, 0},
    };
    for (const Row &row : rows) {
        set_mode(true, SSP, 0x6000);
        cpu->a[0] = row.a0;
        cpu->a[1] = row.a1;
        cpu->a[2] = row.a2;
        put32(0x4000, 0x11223344);
        put32(0x5000, 0x55667788);
        agree(row.c, row.name, row.force);
        EXPECT_EQ(cpu->pc, handler(3)) << row.c;
        EXPECT_EQ(get32(0x4000), 0x11223344u) << row.c;
    }
    // The stacked PC is the one the instruction reached: past its immediate.
    set_mode(true, SSP, 0x6000);
    cpu->a[0] = 0x4001;
    start(ADDI_ODD, "ADDI_W_DATA_EA", true);
    slice(1);
    EXPECT_EQ(frame_pc(), at(ADDI_ODD) + 4);
    EXPECT_EQ(cpu->a[0], 0x4001u);
}

TEST_F(OpcodeClassHandlers, DivideEdgeCases)
{
    // DIVU #0: the zero-divide exception past the instruction, C kept.
    cpu->d[1] = 1234;
    cpu->c = 1;
    start(DIVU_ZERO, "DIVU_W_EA_DN", true);
    slice(1);
    EXPECT_EQ(cpu->pc, handler(5));
    EXPECT_EQ(get32(cpu->a[7] + 2), at(DIVU_ZERO) + 4);
    EXPECT_NE(cpu->c, 0u);
    EXPECT_EQ(cpu->d[1], 1234u);

    struct Row {
        Case c;
        const char *name;
        uint32_t d1;
        uint32_t ccr;
    };
    const Row rows[] = {
        {DIVS_M1, "DIVS_W_EA_DN", 0x80000000, 0x0A},  // found before dividing
        {DIVS_M1, "DIVS_W_EA_DN", 0x7FFFFFFF, 0x0A},  // -$7FFFFFFF does not fit
        {DIVU_2, "DIVU_W_EA_DN", 0x20000, 0x0A},      // $10000 does not fit
    };
    for (const Row &row : rows) {
        set_mode(true, SSP, 0x6000);
        cpu->d[1] = row.d1;
        cpu->z = cpu->c = 1;
        agree(row.c, row.name, true);
        EXPECT_EQ(cpu->d[1], row.d1) << row.d1;
        EXPECT_EQ(cpu_get_sr(cpu) & 0x1F, row.ccr) << row.d1;
    }
}

TEST_F(OpcodeClassHandlers, RegisterClasses)
{
    cpu->a[0] = 0xFFFF;
    agree(ADDQ_AN, "ADDQ_W_DATA_AN", true);
    EXPECT_EQ(cpu->a[0], 0x10007u);  // all 32 bits

    cpu->d[0] = 0;
    agree(MOVEQ, "MOVEQ_L_DATA_DN", true);
    EXPECT_EQ(cpu->d[0], 0xFFFFFFFFu);
    EXPECT_EQ(cpu->n, 0x80000000u);

    cpu->d[3] = 0x12345680;
    agree(EXT_W, "EXT_W_DN", true);
    EXPECT_EQ(cpu->d[3], 0x1234FF80u);
    cpu->d[3] = 0x12348000;
    agree(EXT_L, "EXT_L_DN", true);
    EXPECT_EQ(cpu->d[3], 0xFFFF8000u);

    cpu->d[4] = 0x12348765;
    agree(SWAP, "SWAP_DN", true);
    EXPECT_EQ(cpu->d[4], 0x87651234u);
    EXPECT_NE(cpu->n, 0u);

    cpu->a[1] = 0x111;
    cpu->a[2] = 0x222;
    agree(EXG, "EXG_AX_AY", true);
    EXPECT_EQ(cpu->a[1], 0x222u);
    EXPECT_EQ(cpu->a[2], 0x111u);
    cpu->d[1] = 0x333;
    agree(EXG_DA, "EXG_DX_AY", true);
    EXPECT_EQ(cpu->d[1], 0x222u);
    EXPECT_EQ(cpu->a[1], 0x333u);
}

// Each bit member keeps its own width: BSET #9 on a byte sets bit 1, a long
// member on memory works on the long, a byte member on Dn on its low byte.
TEST_F(OpcodeClassHandlers, BitMembersKeepTheirWidth)
{
    cpu->a[1] = 0x4000;
    put32(0x4000, 0);
    agree(BSET_9, "BSET_B_DATA_EA", false);
    EXPECT_EQ(get8(0x4000), 0x02);
    EXPECT_NE(cpu->z, 0u);

    put32(0x4000, 0);
    cpu->d[1] = 17;
    start(BCHG_LONG, "BCHG_L_DX_DY", true);
    slice(1);
    EXPECT_EQ(get32(0x4000), 0x20000u);
    EXPECT_NE(cpu->z, 0u);

    cpu->d[1] = 9;
    cpu->d[2] = 0x200;
    cpu->z = 0;
    start(BTST_BYTE, "BTST_B_DN_EA", true);
    slice(1);
    EXPECT_NE(cpu->z, 0u);  // bit 1 of the low byte
    EXPECT_EQ(cpu->d[2], 0x200u);
}

// CLR.W (A0) writes once and reads nothing.
TEST_F(OpcodeClassHandlers, ClrDoesNotRead)
{
    m68ktest::TestDevice device(map, DEVICE);
    device.put16(0x10, 0xFFFF);
    cpu->a[0] = DEVICE + 0x10;
    cpu->n = 1;
    start(CLR_W, "CLR_W_EA", true);
    slice(1);
    EXPECT_EQ(device.calls, std::vector<std::string>{"w16@10=0"});
    EXPECT_EQ(cpu_get_sr(cpu) & 0x0F, 0x04);
}

}  // namespace
