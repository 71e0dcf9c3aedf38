// The 68020's addressing modes, MOVE and branches and the line-4
// instructions at their edges: the order of their accesses, flags, and the
// registers given back after a fault.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/cpu/m68020/m68020.h"
#include "m68020_fixture.h"

namespace {

using namespace m68020test;

class M68020Insn : public M68020Test {};

// ---- Addressing -------------------------------------------------------------------

// ([8,A0,D1.L*4],12): the pointer at A0 + 8 + D1 * 4, plus 12; and
// ([ZPC,D1.W*2],-4): the base suppressed, the pointer at D1 * 2.
TEST_F(M68020Insn, MemoryIndirectForms)
{
    cpu->a[0] = 0x3000;
    cpu->d[1] = 3;
    put32(0x3000 + 8 + 12, 0x4000);
    put32(0x4000 + 12, 0xCAFEF00D);
    exec(at(MOVE_L_FULL_EXT));
    EXPECT_EQ(cpu->d[2], 0xCAFEF00Du);
    EXPECT_EQ(cpu->pc, at(MOVE_L_FULL_EXT + 1));

    cpu->d[1] = 0xFFFF0800;  // the word index 0x800
    put32(0x1000, 0x5004);
    put32(0x5000, 0x12345678);
    exec(at(MOVE_L_PC_FULL_BS));
    EXPECT_EQ(cpu->d[2], 0x12345678u);
    EXPECT_EQ(cpu->pc, at(MOVE_L_PC_FULL_BS + 1));
}

// The skip over a rejected operand reads the extension word and steps over
// exactly the words that follow it.
TEST_F(M68020Insn, SkipOverExtensionWords)
{
    for (int s : {MOVE_L_FULL_EXT, MOVE_L_PC_FULL_BS}) {
        cpu->pc = at(s) + 2;
        m68020_skip_ea_ext(cpu, 6, 0, 4);
        EXPECT_EQ(cpu->pc, at(s + 1)) << s;
    }
    struct Case {
        int mode, reg, size;
        uint32_t advance;
    } cases[] = {{5, 0, 4, 2}, {7, 0, 4, 2}, {7, 1, 1, 4}, {7, 2, 2, 2},
                 {7, 4, 1, 2}, {7, 4, 2, 2}, {7, 4, 4, 4}, {3, 0, 4, 0}};
    for (const Case &c : cases) {
        cpu->pc = 0x2000;
        m68020_skip_ea_ext(cpu, c.mode, c.reg, c.size);
        EXPECT_EQ(cpu->pc, 0x2000 + c.advance) << c.mode << "/" << c.reg;
    }
}

// The advance flag: without it PC stays and the words after the extension
// word are read from PC + 2.
TEST_F(M68020Insn, FullExtensionWithoutAdvance)
{
    cpu->a[0] = 0x3000;
    cpu->d[1] = 3;
    put32(0x3000 + 8 + 12, 0x4000);
    uint32_t ext_at = at(MOVE_L_FULL_EXT) + 2;
    cpu->pc = ext_at;
    EXPECT_EQ(m68020_ea_full_ext(cpu, get16(ext_at), cpu->a[0], false), 0x4000u + 12);
    EXPECT_EQ(cpu->pc, ext_at);
    cpu->pc = ext_at + 2;
    EXPECT_EQ(m68020_ea_full_ext(cpu, get16(ext_at), cpu->a[0], true), 0x4000u + 12);
    EXPECT_EQ(cpu->pc, at(MOVE_L_FULL_EXT + 1));
    EXPECT_EQ(m68020_ea_address(cpu, 4, 2, 0, true), 0xFFFFFFFFu);
    EXPECT_EQ(m68020_ea_address(cpu, 4, 7, 5, true), 0u);
}

// A word at page offset $FFF goes through the slow path, which splits it.
TEST_F(M68020Insn, WordAcrossAPageEdge)
{
    cpu->a[0] = 0x20FFF;
    put16(0x20FFF, 0xBEEF);
    uint64_t before = memory_slowpath_count;
    exec(at(MOVE_B_A0_D0));
    exec(at(MOVE_L_A0_D0));
    EXPECT_EQ(cpu->d[0] >> 16, 0xBEEFu);
    EXPECT_GT(memory_slowpath_count, before);
}

// ---- MOVE, MOVEQ, branches -------------------------------------------------------------

TEST_F(M68020Insn, ByteStepsOfA7)
{
    expect_register_steps(
        {{MOVE_B_D0_A7INC, 7, 2}, {MOVE_B_D0_A7DEC, 7, -2}, {MOVE_B_D0_A6INC, 6, 1}});
}

// MOVE.W (A1)+,(A2)+ whose write faults: both registers back, the flags of
// the moved word.
TEST_F(M68020Insn, MoveWhoseWriteFaultsGivesBothRegistersBack)
{
    set_mode(false);
    cpu->a[1] = 0x3000;
    put16(0x3000, 0x8001);
    cpu->a[2] = DEVICE + 0x20;
    exec(at(MOVE_W_A1INC_A2INC));
    EXPECT_EQ(cpu->a[1], 0x3000u);
    EXPECT_EQ(cpu->a[2], DEVICE + 0x20);
    Frame f = frame();
    EXPECT_EQ(f.format_vector, 0xB008);
    EXPECT_EQ(f.sr & 0x0F, 0x08);  // N
}

TEST_F(M68020Insn, MoveWhoseReadFaultsWritesAllOnes)
{
    cpu->a[0] = BUS_ERROR_BASE;
    cpu->d[0] = 0;
    exec(at(MOVE_L_A0_D0));
    EXPECT_EQ(cpu->d[0], 0xFFFFFFFFu);
    EXPECT_EQ(frame().sr & 0x0C, 0x08);  // N set, Z clear
}

TEST_F(M68020Insn, MoveqSignExtends)
{
    exec(at(MOVEQ_M1_D3));
    EXPECT_EQ(cpu->d[3], 0xFFFFFFFFu);
    EXPECT_TRUE(cpu->n && !cpu->z && !cpu->v && !cpu->c);
}

// A branch not taken reads nothing past its opcode: the long displacement
// would cross into the next page through the slow path.
TEST_F(M68020Insn, LongBranchNotTakenReadsNoDisplacement)
{
    copy_snippet(BEQ_L, 0x20FFC);
    cpu->z = 0;
    uint64_t before = memory_slowpath_count;
    exec(0x20FFC);
    EXPECT_EQ(cpu->pc, 0x20FFCu + 6);
    EXPECT_EQ(memory_slowpath_count, before);
    cpu->z = 1;
    exec(0x20FFC);
    EXPECT_EQ(cpu->pc, 0x20FFCu + 0x1000);
}

TEST_F(M68020Insn, BranchToSubroutine)
{
    copy_snippet(BSR_W, 0x1000);
    exec(0x1000);
    EXPECT_EQ(cpu->pc, 0x1102u);
    EXPECT_EQ(cpu->a[7], SSP - 4);
    EXPECT_EQ(get32(SSP - 4), 0x1004u);
    exec(at(BRA_S));
    EXPECT_EQ(cpu->pc, at(BRA_S) + 0x10);
}

// BSR onto a stack that faults: A7 stays, the branch is taken, and the bus
// error follows with the target as its PC.
TEST_F(M68020Insn, BranchToSubroutineWithAFaultingStack)
{
    copy_snippet(BSR_W, 0x1000);
    set_mode(false);
    cpu->a[7] = DEVICE + 0x100;
    exec(0x1000);
    EXPECT_EQ(cpu->usp, DEVICE + 0x100);
    EXPECT_EQ(get32(cpu->a[7] + 2), 0x1102u);
    EXPECT_EQ(get16(cpu->a[7] + 6), 0xB008);
}

// ---- Line 4 ---------------------------------------------------------------------

// NEG.B -(A3) whose read faults: no write, A3 back, the flags of negating
// $FF.
TEST_F(M68020Insn, NegWhoseReadFaults)
{
    set_mode(false);
    cpu->a[3] = BUS_ERROR_BASE + 1;
    exec(at(NEG_B_A3DEC));
    EXPECT_EQ(cpu->a[3], BUS_ERROR_BASE + 1);
    EXPECT_EQ(frame().sr & 0x1F, 0x11);  // X and C
}

// NEGX consumes X and Z: a faulting access leaves every flag as it was.
TEST_F(M68020Insn, NegxKeepsItsFlagsOnAFault)
{
    set_mode(false);
    cpu->a[0] = BUS_ERROR_BASE;
    cpu->z = 1;
    cpu->v = 1;
    exec(at(NEGX_B_A0));
    EXPECT_EQ(frame().sr & 0x1F, 0x06);
}

TEST_F(M68020Insn, MovemStoresTheMovedBase)
{
    cpu->a[0] = 0x1000;
    cpu->d[0] = 0x11111111;
    exec(at(MOVEM_L_D0A0_A0DEC));
    EXPECT_EQ(get32(0xFFC), 0xFFCu);
    EXPECT_EQ(get32(0xFF8), 0x11111111u);
    EXPECT_EQ(cpu->a[0], 0xFF8u);
}

TEST_F(M68020Insn, MovemLoadWithPostIncrementOfALoadedRegister)
{
    cpu->a[1] = 0x3000;
    put16(0x3000, 0x8000);
    put16(0x3002, 0x1234);
    exec(at(MOVEM_W_A1INC_D0A1));
    EXPECT_EQ(cpu->d[0], 0xFFFF8000u);
    EXPECT_EQ(cpu->a[1], 0x3004u);
}

TEST_F(M68020Insn, MovemLoadsNothingAfterAFault)
{
    device->fault_all = false;
    device->faulting = {8};
    cpu->a[2] = DEVICE;
    for (int i = 0; i < 4; i++)
        cpu->d[i] = 0x100u + (uint32_t)i;
    exec(at(MOVEM_L_A2_D0D3));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(cpu->d[i], 0x100u + (uint32_t)i);
    EXPECT_EQ(device->calls.size(), 3u);
}

TEST_F(M68020Insn, LongMultiplyAndDivide)
{
    cpu->d[1] = 0x10000;
    cpu->d[2] = 0x30000;
    exec(at(MULS_L_D1_D2D2));
    EXPECT_EQ(cpu->d[2], 3u);  // the high half wins
    EXPECT_EQ(cpu->v, 0u);

    cpu->d[0] = 0x80000000;
    exec(at(DIVS_L_M1_D0));
    EXPECT_EQ(cpu->d[0], 0x80000000u);
    EXPECT_TRUE(cpu->n && cpu->v);

    cpu->d[0] = 100;
    cpu->d[1] = 7;
    exec(at(DIVU_L_D1_D0));
    EXPECT_EQ(cpu->d[0], 14u);
    EXPECT_FALSE(cpu->n || cpu->v || cpu->z);
}

TEST_F(M68020Insn, MovecKeepsOnlyTheCacrBits)
{
    cpu->d[0] = 0xF;
    exec(at(MOVEC_D0_CACR));
    EXPECT_EQ(cpu->cacr, 3u);
}

// STOP #$2000 with level 3 pending: the interrupt is taken at once and
// stacks the instruction after the STOP.
TEST_F(M68020Insn, StopTakesAPendingInterrupt)
{
    cpu->ipl = 3;
    EXPECT_EQ(exec(at(STOP_2000), 10), 0);
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->pc, handler(27));
    EXPECT_EQ(frame().pc, at(STOP_2000) + 4);
    EXPECT_EQ(cpu_slice_skipped, 9u);

    set_mode(true);
    cpu->ipl = 0;
    exec(at(STOP_2000), 10);
    EXPECT_EQ(cpu->stopped, 1u);
}

TEST_F(M68020Insn, StopUnderTraceDoesNotStop)
{
    cpu->trace = 2;
    exec(at(STOP_2000), 3);
    EXPECT_EQ(cpu->stopped, 0u);
}

TEST_F(M68020Insn, LinkLongAndReturnWithDisplacement)
{
    cpu->a[6] = 0x12345678;
    exec(at(LINK_L_A6));
    EXPECT_EQ(get32(SSP - 4), 0x12345678u);
    EXPECT_EQ(cpu->a[6], SSP - 4);
    EXPECT_EQ(cpu->a[7], SSP - 12);

    set_mode(true);
    put32(SSP, 0x2222);
    exec(at(RTD_8));
    EXPECT_EQ(cpu->pc, 0x2222u);
    EXPECT_EQ(cpu->a[7], SSP + 12);
}

}  // namespace

namespace {

using namespace m68020test;

// Lines 5, 8, 9, B, C and D share their bodies between the 68020 and the
// 68030: the same table runs on both models.
class M68020Arith : public M68020Test, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t model() const override { return GetParam(); }
};

std::string model_name(const ::testing::TestParamInfo<uint32_t> &info)
{
    return info.param == CPU_68030 ? "M68030" : "M68020";
}

TEST_P(M68020Arith, PackAndUnpack)
{
    // The source word $0102: its low byte is read first, at A7 - 2, its
    // high byte at A7 - 4.
    uint32_t sp = SSP;
    put16(sp - 2, 0x0200);
    put16(sp - 4, 0x0100);
    exec(at(PACK_A7));
    EXPECT_EQ(cpu->a[7], sp - 6);  // three steps of 2
    EXPECT_EQ(get8(sp - 6), 0x12);
    cpu->d[0] = 0x12;
    cpu->d[1] = 0xAAAA5555;
    exec(at(UNPK_D0_D1));
    EXPECT_EQ(cpu->d[1], 0xAAAA3132u);
    EXPECT_EQ(cpu->pc, at(UNPK_D0_D1) + 4);
}

// The memory forms with two address registers: the source bytes come from
// below Ax (the low byte first), the result goes below Ay, and each
// register steps by its own operand size.
TEST_P(M68020Arith, PackAndUnpackBetweenTwoAddressRegisters)
{
    constexpr uint32_t SRC = 0x4100, DST = 0x4200;
    *ram(SRC - 2) = 0x03;
    *ram(SRC - 1) = 0x04;
    *ram(DST - 1) = 0xEE;
    cpu->a[1] = SRC;
    cpu->a[2] = DST;
    exec(at(PACK_A1DEC_A2DEC));
    EXPECT_EQ(cpu->a[1], SRC - 2);
    EXPECT_EQ(cpu->a[2], DST - 1);
    EXPECT_EQ(get8(DST - 1), 0x45) << "$0304 + $0101 packed";
    EXPECT_EQ(get8(SRC - 1), 0x04) << "the source is only read";
    EXPECT_EQ(cpu->pc, at(PACK_A1DEC_A2DEC) + 4);

    *ram(SRC - 1) = 0x59;
    put16(DST - 2, 0xEEEE);
    cpu->a[1] = SRC;
    cpu->a[2] = DST;
    exec(at(UNPK_A1DEC_A2DEC));
    EXPECT_EQ(cpu->a[1], SRC - 1);
    EXPECT_EQ(cpu->a[2], DST - 2);
    EXPECT_EQ(get16(DST - 2), 0x3539) << "$59 unpacked + $3030";
    EXPECT_EQ(get8(SRC - 1), 0x59);
}

TEST_P(M68020Arith, DecrementAndBranch)
{
    cpu->d[0] = 0x12340000;
    exec(at(DBF_D0));
    EXPECT_EQ(cpu->d[0], 0x1234FFFFu);
    EXPECT_EQ(cpu->pc, at(DBF_D0) + 4);
    cpu->d[0] = 5;
    exec(at(DBF_D0));
    EXPECT_EQ(cpu->d[0], 4u);
    EXPECT_EQ(cpu->pc, at(DBF_D0) + 0x40);
}

TEST_P(M68020Arith, TrapOnCondition)
{
    exec(at(TRAPT_W));
    EXPECT_EQ(cpu->pc, handler(7));
    EXPECT_EQ(frame().format_vector, 0x201C);
    EXPECT_EQ(frame().pc, at(TRAPT_W) + 4);
    set_mode(true);
    cpu->c = 1;
    exec(at(TRAPCC_L));
    EXPECT_EQ(cpu->pc, at(TRAPCC_L) + 6);
}

// ADDX.W -(A0),-(A1) whose destination read faults: nothing written, both
// registers and every flag as before.
TEST_P(M68020Arith, ExtendedPairKeepsEverythingOnAFault)
{
    set_mode(false);
    cpu->a[0] = 0x3002;
    cpu->a[1] = BUS_ERROR_BASE + 2;
    cpu->z = 1;
    cpu->x = 1;
    exec(at(ADDX_W_PREDEC));
    EXPECT_EQ(cpu->a[0], 0x3002u);
    EXPECT_EQ(cpu->a[1], BUS_ERROR_BASE + 2);
    EXPECT_EQ(frame().sr & 0x1F, 0x14);
}

TEST_P(M68020Arith, SignedWordDivideAndQuickOnA7)
{
    cpu->d[0] = (uint32_t)-7;
    exec(at(DIVS_W_2_D0));
    EXPECT_EQ(cpu->d[0], 0xFFFFFFFDu);
    put16(SSP, 0x0500);
    exec(at(SUBQ_B_A7INC));
    EXPECT_EQ(get8(SSP), 0x04);
    EXPECT_EQ(cpu->a[7], SSP + 2);
}

// ADDQ.B to an address register is refused; ADDQ.W to one adds to all 32
// bits and leaves the flags.
TEST_P(M68020Arith, QuickToAnAddressRegister)
{
    exec(illegal_word(ADDQ_B_A0));
    EXPECT_EQ(cpu->pc, handler(4));
    EXPECT_EQ(frame().pc, illegal_word(ADDQ_B_A0));
    EXPECT_EQ(frame().format_vector, 0x0010);
}

// TRAPF.W on a fast page reads nothing past its opcode; TRAPEQ.L with Z
// set stacks a format 2 frame returning past its long operand.
TEST_P(M68020Arith, TrapOnConditionOperands)
{
    copy_snippet(TRAPF_W, 0x20FFC);
    uint64_t before = memory_slowpath_count;
    exec(0x20FFC);
    EXPECT_EQ(cpu->pc, 0x20FFCu + 4);
    EXPECT_EQ(memory_slowpath_count, before);

    cpu->z = 1;
    exec(at(TRAPEQ_L));
    EXPECT_EQ(cpu->pc, handler(7));
    EXPECT_EQ(frame().format_vector, 0x201C);
    EXPECT_EQ(frame().pc, at(TRAPEQ_L) + 6);
    EXPECT_EQ(frame().address, at(TRAPEQ_L));
}

// ST writes its byte without reading it.
TEST_P(M68020Arith, SetWritesWithoutReading)
{
    device->fault_all = false;
    cpu->a[0] = DEVICE;
    exec(at(ST_A0));
    ASSERT_EQ(device->calls.size(), 1u);
    EXPECT_EQ(device->calls[0], "w8@0=FF");
}

// Divide by zero traps with the next PC and leaves D0 and the flags; an
// overflowing quotient sets N and V, clears Z and C and leaves D0.
TEST_P(M68020Arith, WordDivideEdges)
{
    cpu->d[0] = 0x1234;
    cpu->n = cpu->z = cpu->v = cpu->c = cpu->x = 1;
    exec(at(DIVU_W_0_D0));
    EXPECT_EQ(cpu->pc, handler(5));
    EXPECT_EQ(frame().format_vector, 0x2014);
    EXPECT_EQ(frame().pc, at(DIVU_W_0_D0) + 4);
    EXPECT_EQ(frame().sr & 0x1F, 0x1F);
    EXPECT_EQ(cpu->d[0], 0x1234u);

    struct Case {
        int snippet;
        uint32_t d0;
    } cases[] = {{DIVU_W_1_D0, 0x00010000}, {DIVS_W_M1_D0, 0x80000000}};
    for (const Case &c : cases) {
        set_mode(true);
        cpu->d[0] = c.d0;
        cpu->z = cpu->c = 1;
        exec(at(c.snippet));
        EXPECT_EQ(cpu->d[0], c.d0) << c.snippet;
        EXPECT_TRUE(cpu->n && cpu->v && !cpu->z && !cpu->c) << c.snippet;
        EXPECT_EQ(cpu->pc, at(c.snippet) + 4) << c.snippet;
    }
}

// The decimal steps on the register form, with every flag they define.
TEST_P(M68020Arith, DecimalFlags)
{
    struct Case {
        int snippet;
        uint8_t d1, d0;
        bool x_in, z_in;
        uint8_t result;
        bool c, z, n;
    } cases[] = {
        {SBCD_D0_D1, 0x45, 0x38, false, false, 0x07, false, false, false},
        {SBCD_D0_D1, 0x00, 0x01, false, false, 0x99, true, false, true},
        {SBCD_D0_D1, 0x99, 0x99, false, true, 0x00, false, true, false},
        {SBCD_D0_D1, 0x99, 0x99, false, false, 0x00, false, false, false},
        {SBCD_D0_D1, 0x00, 0x00, true, false, 0x99, true, false, true},
        {SBCD_D0_D1, 0x0F, 0x01, false, false, 0x0E, false, false, false},
        {SBCD_D0_D1, 0x00, 0xFF, false, false, 0x9B, true, false, true},
        {ABCD_D0_D1, 0x45, 0x38, false, false, 0x83, false, false, true},
        {ABCD_D0_D1, 0x99, 0x01, false, true, 0x00, true, true, false},
        {ABCD_D0_D1, 0x99, 0x99, true, false, 0x99, true, false, true},
        {ABCD_D0_D1, 0x0F, 0x01, false, false, 0x16, false, false, false},
        {ABCD_D0_D1, 0xFF, 0x01, false, false, 0x66, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.d1 << "," << (int)c.d0);
        cpu->d[1] = 0xABCDEF00 | c.d1;
        cpu->d[0] = c.d0;
        cpu->x = c.x_in;
        cpu->z = c.z_in;
        cpu->v = 1;
        exec(at(c.snippet));
        EXPECT_EQ(cpu->d[1], 0xABCDEF00u | c.result);
        EXPECT_EQ(cpu->c != 0, c.c);
        EXPECT_EQ(cpu->x != 0, c.c);
        EXPECT_EQ(cpu->z != 0, c.z);
        EXPECT_EQ(cpu->n != 0, c.n);
        EXPECT_EQ(cpu->v, 0u);
    }
}

// SBCD, ADDX and ABCD naming one register twice read two consecutive
// elements below it; the byte steps through A7 are 2.
TEST_P(M68020Arith, PairsOnOneRegister)
{
    put16(SSP - 2, 0x0100);  // source $01 at A7 - 2
    put16(SSP - 4, 0x0000);  // destination $00 at A7 - 4
    exec(at(SBCD_A7DEC_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 4);
    EXPECT_EQ(get8(SSP - 4), 0x99);
    EXPECT_EQ(get8(SSP - 2), 0x01);

    set_mode(true);
    put16(SSP - 2, 0x0500);
    put16(SSP - 4, 0x0700);
    exec(at(ADDX_B_A7DEC_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 4);
    EXPECT_EQ(get8(SSP - 4), 0x0C);

    cpu->a[0] = 0x3002;
    put16(0x3000, 0x1528);  // destination $15 at A0 - 2, source $28 at A0 - 1
    exec(at(ABCD_A0DEC_A0DEC));
    EXPECT_EQ(cpu->a[0], 0x3000u);
    EXPECT_EQ(get16(0x3000), 0x4328);
}

TEST_P(M68020Arith, PackRegister)
{
    cpu->d[0] = 0x0304;
    cpu->d[1] = 0xFFFFFFFF;
    exec(at(PACK_D0_D1_0));
    EXPECT_EQ(cpu->d[1], 0xFFFFFF34u);
    EXPECT_EQ(cpu->pc, at(PACK_D0_D1_0) + 4);
}

// Byte steps through A7 are 2, through A6 1.
TEST_P(M68020Arith, ByteStepsOfA7InArithmetic)
{
    expect_register_steps({{ADD_B_D0_A7INC, 7, 2},
                           {ADD_B_D0_A6INC, 6, 1},
                           {SUB_B_A7DEC_D1, 7, -2},
                           {SUB_B_A6DEC_D1, 6, -1}});
}

// CMPM (A3)+,(A3)+ compares the element at A3 + 2 with the one at A3; line
// B opmode 6 is EOR with EA mode 0 and CMPM with mode 1.
TEST_P(M68020Arith, CompareMemoryAndItsNeighbourEor)
{
    cpu->a[3] = 0x3000;
    put16(0x3000, 0x0001);  // source
    put16(0x3002, 0x0002);  // destination
    exec(at(CMPM_W_A3INC_A3INC));
    EXPECT_EQ(cpu->a[3], 0x3004u);
    EXPECT_TRUE(!cpu->z && !cpu->n && !cpu->c);

    cpu->d[1] = 0xF0F0F0F0;
    cpu->d[2] = 0xFFFF0000;
    exec(at(EOR_L_D1_D2));
    EXPECT_EQ(cpu->d[2], 0x0F0FF0F0u);

    cpu->a[2] = 0x3000;
    cpu->a[1] = 0x3100;
    put32(0x3000, 5);
    put32(0x3100, 5);
    exec(at(CMPM_L_A2INC_A1INC));
    EXPECT_EQ(cpu->a[2], 0x3004u);
    EXPECT_EQ(cpu->a[1], 0x3104u);
    EXPECT_TRUE(cpu->z);
}

// SUB.W D0,(A1)+ whose destination read fails: no write, A1 back, the flags
// of the result computed from the value read.
TEST_P(M68020Arith, MemoryDestinationWhoseReadFails)
{
    device->fault_all = false;
    device->faulting = {0x20};
    set_mode(false);
    cpu->a[1] = DEVICE + 0x20;
    cpu->d[0] = 1;
    exec(at(SUB_W_D0_A1INC));
    EXPECT_EQ(cpu->a[1], DEVICE + 0x20);
    ASSERT_EQ(device->calls.size(), 1u);
    EXPECT_EQ(device->calls[0], "r16@20");
    EXPECT_EQ(frame().sr & 0x1F, 0x19);  // 0 - 1: X, N and C
}

INSTANTIATE_TEST_SUITE_P(Models, M68020Arith, ::testing::Values(CPU_68020, CPU_68030), model_name);

}  // namespace

namespace {

using namespace m68020test;

class M68020Line0 : public M68020Test {};

// CMP2.B with bounds $10 and $90, read as +16 and -112: upper below lower.
TEST_F(M68020Line0, CompareWithSignedBounds)
{
    cpu->a[0] = 0x3000;
    put16(0x3000, 0x1090);
    struct Case {
        uint32_t value;
        bool out;
    } cases[] = {{0x05, true}, {0x80, false}, {0xA0, true}, {0x10, false}};
    for (const Case &c : cases) {
        cpu->d[1] = c.value;
        exec(at(CMP2_B_A0_D1));
        EXPECT_EQ(cpu->c != 0, c.out) << c.value;
        EXPECT_EQ(cpu->n != 0, c.out) << c.value;
    }
    EXPECT_EQ(cpu->z, 1u);  // $10 is the lower bound
}

TEST_F(M68020Line0, Chk2TrapsOutOfRangeOnly)
{
    cpu->a[0] = 0x3000;
    put32(0x3000, 10);
    put32(0x3004, 20);
    cpu->d[1] = 20;  // equal to the upper bound
    exec(at(CHK2_L_A0_D1));
    EXPECT_EQ(cpu->pc, at(CHK2_L_A0_D1) + 4);
    EXPECT_TRUE(cpu->z && !cpu->c && !cpu->n);
    cpu->d[1] = 21;
    exec(at(CHK2_L_A0_D1));
    EXPECT_EQ(cpu->pc, handler(6));
    EXPECT_EQ(frame().format_vector, 0x2018);
    EXPECT_EQ(frame().pc, at(CHK2_L_A0_D1) + 4);
}

TEST_F(M68020Line0, MovesWritesTheSteppedRegister)
{
    cpu->a[0] = 0x3000;
    cpu->dfc = 5;
    exec(at(MOVES_L_A0_A0INC));
    EXPECT_EQ(get32(0x3000), 0x3004u);
    EXPECT_EQ(cpu->a[0], 0x3004u);

    // The coprocessor interface of CPU space reads memory with an FPU...
    cpu->sfc = 7;
    cpu->a[1] = 0x22000;
    put16(0x22000, 0xBEEF);
    exec(at(MOVES_W_A1_D2));
    EXPECT_EQ(cpu->d[2] & 0xFFFF, 0xBEEFu);
    // ...and in user mode MOVES is privileged.
    set_mode(false);
    exec(at(MOVES_W_A1_D2));
    EXPECT_EQ(cpu->pc, handler(8));
}

// CALLM #4,(A0) then RTM D0, for both descriptor options: the frame's first
// word carries the descriptor's option and type, the next one the CCR, and
// RTM takes the option from the frame. Option 4 returns to the frame's
// argument pointer, option 0 to above the frame, each plus the argument
// count; the module moves the argument pointer to tell the two apart.
TEST_F(M68020Line0, ModuleCallAndReturn)
{
    constexpr uint32_t MOVED_ARGUMENTS = 0x5800;
    struct Case {
        uint32_t descriptor_head;
        uint16_t first_word;
        uint32_t a7_after_return;
    } cases[] = {
        {0x00000000, 0x0000, SSP + 4},
        {0x80000000, 0x8000, MOVED_ARGUMENTS + 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first_word);
        set_mode(true);
        // Descriptor at $3000: entry $3100, data $ABCD.
        cpu->a[0] = 0x3000;
        put32(0x3000, c.descriptor_head);
        put32(0x3004, 0x3100);
        put32(0x3008, 0xABCD);
        put16(0x3100, 0x0000);  // the entry word names D0
        cpu->d[0] = 0x1111;
        cpu->x = cpu->c = 1;
        exec(at(CALLM_A0));
        uint32_t frame_at = SSP - 24;
        EXPECT_EQ(cpu->a[7], frame_at);
        EXPECT_EQ(cpu->d[0], 0xABCDu);
        EXPECT_EQ(cpu->pc, 0x3102u);
        EXPECT_EQ(get16(frame_at), c.first_word);
        EXPECT_EQ(get16(frame_at + 2), 0x0011);  // X and C
        EXPECT_EQ(get16(frame_at + 4), 4);       // argument count
        EXPECT_EQ(get16(frame_at + 6), 0);
        EXPECT_EQ(get32(frame_at + 8), 0x3000u);
        EXPECT_EQ(get32(frame_at + 12), at(CALLM_A0) + 4);
        EXPECT_EQ(get32(frame_at + 16), 0x1111u);
        EXPECT_EQ(get32(frame_at + 20), SSP);

        put32(frame_at + 20, MOVED_ARGUMENTS);
        cpu->x = cpu->c = 0;
        cpu->z = 1;
        exec(at(RTM_D0));
        EXPECT_EQ(cpu->a[7], c.a7_after_return);
        EXPECT_EQ(cpu->d[0], 0x1111u);
        EXPECT_EQ(cpu->pc, at(CALLM_A0) + 4);
        EXPECT_TRUE(cpu->x && cpu->c && !cpu->z);
    }

    // A named A1 takes the data pointer; RTM D0 with option 0 and 8 bytes of
    // arguments on a frame of its own.
    set_mode(true);
    put32(0x3000, 0);
    put16(0x3100, 0x9000);
    cpu->a[1] = 0x1111;
    exec(at(CALLM_A0));
    EXPECT_EQ(cpu->a[1], 0xABCDu);
    EXPECT_EQ(get32(SSP - 24 + 16), 0x1111u);
    set_mode(true);
    uint32_t frame_at = 0x5000;
    cpu->a[7] = frame_at;
    put16(frame_at, 0);
    put16(frame_at + 2, 0x0004);  // Z
    put16(frame_at + 4, 8);
    put32(frame_at + 12, 0x4444);
    put32(frame_at + 16, 0x7777);
    exec(at(RTM_D0));
    EXPECT_EQ(cpu->a[7], frame_at + 32);
    EXPECT_EQ(cpu->d[0], 0x7777u);
    EXPECT_EQ(cpu->pc, 0x4444u);
    EXPECT_EQ(cpu->z, 1u);

    // Another option is a format error with nothing changed.
    set_mode(true);
    cpu->a[7] = frame_at;
    put16(frame_at, 0x2000);  // option 1
    exec(at(RTM_D0));
    EXPECT_EQ(cpu->pc, handler(14));
}

TEST_F(M68020Line0, BitNumbersAndStatusImmediates)
{
    cpu->d[0] = 0;
    exec(at(BSET_33_D0));
    EXPECT_EQ(cpu->d[0], 2u);
    exec(at(ANDI_SR));
    EXPECT_EQ(cpu->s, 0u);
    EXPECT_EQ(cpu->a[7], USP);
    exec(at(ANDI_SR));
    EXPECT_EQ(cpu->pc, handler(8));
    EXPECT_EQ(frame().pc, at(ANDI_SR));
}

}  // namespace

namespace {

using namespace m68020test;

// Line E on both models.
class M68020LineE : public M68020Test, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t model() const override { return GetParam(); }
};

TEST_P(M68020LineE, MemoryShiftsOfOneBit)
{
    cpu->a[0] = 0x3000;
    put16(0x3000, 0x8001);
    exec(at(ASR_W_A0));
    EXPECT_EQ(get16(0x3000), 0xC000);
    EXPECT_TRUE(cpu->c && cpu->x && cpu->n && !cpu->v);
    put16(0x3000, 0x8000);
    cpu->x = 1;
    exec(at(ROXL_W_A0));
    EXPECT_EQ(get16(0x3000), 0x0001);
    EXPECT_TRUE(cpu->c && cpu->x);
}

// ROXL on memory consumes X: a faulting read leaves every flag.
TEST_P(M68020LineE, RotateThroughXKeepsItsFlagsOnAFault)
{
    set_mode(false);
    cpu->a[0] = BUS_ERROR_BASE;
    cpu->x = 1;
    cpu->z = 1;
    exec(at(ROXL_W_A0));
    EXPECT_EQ(frame().sr & 0x1F, 0x14);
}

TEST_P(M68020LineE, MemoryBitFields)
{
    // BFEXTU (A0){D1:8} with D1 = -1: bit 0 of the byte before A0, then
    // bits 7-1 of the byte at A0.
    cpu->a[0] = 0x3001;
    put16(0x3000, 0x01F0);
    cpu->d[1] = 0xFFFFFFFF;
    exec(at(BFEXTU_A0_D1_8));
    EXPECT_EQ(cpu->d[2], 0xF8u);

    // BFINS D1,(A0){7:32}: five bytes, the top 7 bits of the first and the
    // low bit of the last kept.
    cpu->a[0] = 0x3000;
    for (uint32_t i = 0; i < 5; i++)
        put16(0x3000 + i, 0xFFFF);
    cpu->d[1] = 0;
    exec(at(BFINS_A0_7_32));
    EXPECT_EQ(get8(0x3000), 0xFE);
    EXPECT_EQ(get32(0x3001), 0x00000001u);
    EXPECT_TRUE(cpu->z);
}

// BFCHG over two bytes whose second cannot be written: the first gets its
// old value back, so a restart complements the field once.
TEST_P(M68020LineE, BitFieldWriteBackThatFaultsLeavesMemoryAsItWas)
{
    device->fault_all = false;
    device->faulting_writes = {1};
    device->bytes[0] = 0x12;
    device->bytes[1] = 0x34;
    cpu->a[0] = DEVICE;
    exec(at(BFCHG_A0_4_8));
    EXPECT_EQ(device->bytes[0], 0x12);
    EXPECT_EQ(device->bytes[1], 0x34 ^ 0xF0);  // the device stores the refused write
    EXPECT_EQ(get16(cpu->a[7] + 6), 0xB008);
}

// ASL.W (A0)+ whose read fails: A0 back, no write, the flags from the value
// read.
TEST_P(M68020LineE, MemoryShiftWhoseReadFails)
{
    device->fault_all = false;
    device->faulting = {0x10};
    set_mode(false);
    device->put16(0x10, 0x8000);
    cpu->a[0] = DEVICE + 0x10;
    exec(at(ASL_W_A0INC));
    EXPECT_EQ(cpu->a[0], DEVICE + 0x10);
    EXPECT_EQ(device->calls, std::vector<std::string>{"r16@10"});
    EXPECT_EQ(frame().sr & 0x1F, 0x17);  // X, Z, V and C
}

// BFCHG (A0){7:32} spans five bytes: read twice, one byte at a time, then
// written from A0 upward.
TEST_P(M68020LineE, BitFieldOverFiveBytes)
{
    device->fault_all = false;
    cpu->a[0] = DEVICE;
    exec(at(BFCHG_A0_7_32));
    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < 5; i++)
            expected.push_back("r8@" + std::to_string(i));
    const char *const writes[] = {"w8@0=1", "w8@1=FF", "w8@2=FF", "w8@3=FF", "w8@4=FE"};
    expected.insert(expected.end(), std::begin(writes), std::end(writes));
    EXPECT_EQ(device->calls, expected);
    EXPECT_TRUE(cpu->z);
}

// Bit fields take a data register or a control mode, and the changing
// ones no PC-relative mode: the rest are illegal at the instruction's PC.
TEST_P(M68020LineE, BitFieldOperandsOutsideTheirClass)
{
    for (int n : {BFEXTU_A0INC, BFCHG_PCREL}) {
        set_mode(true);
        exec(illegal_word(n));
        EXPECT_EQ(cpu->pc, handler(4)) << n;
        EXPECT_EQ(frame().pc, illegal_word(n)) << n;
        EXPECT_EQ(frame().format_vector, 0x0010) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, M68020LineE, ::testing::Values(CPU_68020, CPU_68030), model_name);

}  // namespace
