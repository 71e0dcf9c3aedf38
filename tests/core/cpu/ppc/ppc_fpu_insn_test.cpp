// The FPU instruction routines on the CPU record: operand and target fields,
// the record form, the compares, the FPSCR-writing instructions with each
// model's protected bits, and the floating-point enabled program exception.

#include "ppc_fixture.h"
#include "ppc_fpu_ops.h"

namespace {

using namespace ppcfpu;

// Runs single FPU instruction words on a CPU record and checks the target register, FPSCR, CR or
// PC against fixed values. A test calls start for a CPU of one model, puts frA, frB and frC into
// f2, f3 and f4 as needed, and hands a table index to execute, which picks the routine. CIA 0x3000
// and PC 0x3004 describe an instruction in progress, so a PC still at 0x3004 means no exception
// was taken. FPSCR carries over between execute calls within a test, and several checks depend on
// that.
constexpr uint64_t ONE = 0x3FF0000000000000, THREE = 0x4008000000000000,
                   F_QNAN = 0x7FF8000000000000, F_SNAN = 0x7FF0000000000001,
                   NEG_ZERO = 0x8000000000000000, UNSET = 0x0123456789ABCDEF;

class PpcFpuInsnTest : public ppctest::PpcTest {
protected:
    // make comes first because the lines after it write to the new cpu. FE0 and FE1 stay clear, so
    // a test that wants an enabled exception to reach the program vector must call set_msr again.
    // f1 starts as UNSET to tell an untouched target from a written one.
    void start(uint32_t model, uint32_t fpscr)
    {
        make(model);
        set_msr(PPC_MSR_FP);
        cpu->fpscr = fpscr;
        cpu->cr = 0;
        cpu->cia = 0x3000;
        cpu->pc = 0x3004;
        cpu->fpr[1] = UNSET;
    }
    // Field 0 is the top nibble, so field 1 is read with a shift of 24 and field 2 with a shift of
    // 20.
    uint32_t cr_field(int n) const { return (cpu->cr >> (28 - 4 * n)) & 0xF; }
};

TEST_F(PpcFpuInsnTest, CompareCodes)
{
    struct Case {
        int op;
        uint64_t a, b;
        uint32_t fpscr;
        uint32_t code, fpscr_after;
    };
    // The code is 8 for less, 4 for greater, 2 for equal and 1 for unordered, and it lands in both
    // CR field 2 and FPCC: 3 against 1 gives code 4 and FPSCR 0x4000. An ordered compare adds VXVC
    // for a quiet NaN, but for a signalling NaN with VE set it records VXSNAN alone.
    const Case cases[] = {
        {FCMPU_CR2, F_QNAN, ONE, 0, 0x1, 0x1000},
        {FCMPO_CR2, F_QNAN, ONE, 0, 0x1, PPC_FPSCR_FX | PPC_FPSCR_VX | PPC_FPSCR_VXVC | 0x1000},
        {FCMPU_CR2, ONE, F_SNAN, 0, 0x1, PPC_FPSCR_FX | PPC_FPSCR_VX | PPC_FPSCR_VXSNAN | 0x1000},
        {FCMPO_CR2, F_SNAN, ONE, 0, 0x1,
         PPC_FPSCR_FX | PPC_FPSCR_VX | PPC_FPSCR_VXSNAN | PPC_FPSCR_VXVC | 0x1000},
        {FCMPO_CR2, F_SNAN, ONE, PPC_FPSCR_VE, 0x1,
         PPC_FPSCR_FX | PPC_FPSCR_FEX | PPC_FPSCR_VX | PPC_FPSCR_VXSNAN | PPC_FPSCR_VE | 0x1000},
        {FCMPU_CR2, NEG_ZERO, 0, 0, 0x2, 0x2000},
        {FCMPU_CR2, 0xBFF0000000000000, ONE, 0, 0x8, 0x8000},
        {FCMPU_CR2, THREE, ONE, 0, 0x4, 0x4000},
        // FR, FI and the class bit C stay; FPCC is replaced.
        {FCMPU_CR2, ONE, THREE, PPC_FPSCR_FR | PPC_FPSCR_FI | 0x1F000, 0x8,
         PPC_FPSCR_FR | PPC_FPSCR_FI | 0x18000},
    };
    for (const Case &c : cases) {
        start(PPC_604, c.fpscr);
        cpu->fpr[2] = c.a;
        cpu->fpr[3] = c.b;
        execute(cpu, c.op);
        EXPECT_EQ(cpu->cr, c.code << 20) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(cpu->fpscr, c.fpscr_after) << std::hex << c.a << " " << c.b;
        TearDown();
    }
    // TearDown has already run for the last case and googletest runs it again after the body; the
    // null pointers keep that run from seeing the old map and CPU.
    map = nullptr;
    cpu = nullptr;
}

TEST_F(PpcFpuInsnTest, SelectTreatsMinusZeroAsNotNegative)
{
    const uint64_t b = 0x4010000000000000, c = 0x4020000000000000;
    const struct {
        uint64_t a, want;
    } cases[] = {{NEG_ZERO, c},          {0, c}, {ONE, c}, {F_QNAN, b}, {0xBFF0000000000000, b},
                 {0xFFF8000000000000, b}};
    // fsel must leave these sticky bits alone, and they give the record form something to copy: FX
    // is 8 and OX is 1, hence 0x9 in CR field 1.
    start(PPC_750, PPC_FPSCR_FX | PPC_FPSCR_OX);
    for (auto k : cases) {
        cpu->fpr[2] = k.a;
        cpu->fpr[3] = b;
        cpu->fpr[4] = c;
        execute(cpu, FSEL);
        EXPECT_EQ(cpu->fpr[1], k.want) << std::hex << k.a;
    }
    EXPECT_EQ(cpu->cr, 0u);
    execute(cpu, FSEL_DOT);
    EXPECT_EQ(cr_field(1), 0x9u);
    EXPECT_EQ(cpu->fpscr, PPC_FPSCR_FX | PPC_FPSCR_OX);
}

TEST_F(PpcFpuInsnTest, RecordFormCopiesTheSummaryBits)
{
    start(PPC_604, 0);
    // The largest finite double added to itself overflows to infinity. With the enables clear FEX
    // stays 0, so the top nibble of FPSCR is 1001.
    cpu->fpr[2] = 0x7FEFFFFFFFFFFFFF;
    cpu->fpr[3] = 0x7FEFFFFFFFFFFFFF;
    execute(cpu, FADD_DOT);
    EXPECT_EQ(cpu->fpr[1], 0x7FF0000000000000u);
    EXPECT_EQ(cr_field(1), 0x9u);  // FX, OX
    EXPECT_EQ(cpu->pc, 0x3004u);
}

TEST_F(PpcFpuInsnTest, FpscrWritesHonourTheProtectedBits)
{
    struct Case {
        uint32_t model;
        int op;
        uint32_t fpscr, frb_low;
        uint32_t fpscr_after;
    };
    // FEX and VX cannot be written directly; they follow from the other bits, so mtfsb0 on bit 3
    // turns 0xF0000000 into 0x80000000. mtfsb1 sets FX only when the exception bit was clear
    // before, and mtfsfi on field 5 does not set it at all. On the 601 the bits 0x600 can be
    // neither set nor cleared. mcrfs clears the exception bits it copies but leaves FPCC in place.
    const Case cases[] = {
        {PPC_604, MTFSB1_3, 0, 0, PPC_FPSCR_FX | PPC_FPSCR_OX},
        {PPC_604, MTFSB1_3, PPC_FPSCR_OX, 0, PPC_FPSCR_OX},
        {PPC_604, MTFSB1_1, 0, 0, 0},
        {PPC_604, MTFSB1_21, 0, 0, PPC_FPSCR_FX | PPC_FPSCR_VX | PPC_FPSCR_VXSOFT},
        {PPC_601, MTFSB1_21, 0, 0, 0},
        {PPC_604, MTFSFI_0_F, 0, 0, PPC_FPSCR_FX | PPC_FPSCR_OX},
        {PPC_604, MTFSFI_DOT_5_6, 0, 0, PPC_FPSCR_VX | PPC_FPSCR_VXSOFT | PPC_FPSCR_VXSQRT},
        {PPC_601, MTFSFI_DOT_5_6, 0, 0, 0},
        {PPC_604, MTFSF_FF, 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {PPC_604, MTFSF_FF, 0xFFFFFFFF, 0x0000F800, 0x0000F800},
        {PPC_601, MTFSF_FF, 0x00000600, 0, 0x00000600 | PPC_FPSCR_VX},
        {PPC_604, MTFSF_DOT_81, 0x0FFFFFF0, 0x9000000B, 0x9FFFFFFB | PPC_FPSCR_VX | PPC_FPSCR_FEX},
        {PPC_604, MTFSB0_DOT_3, 0xF0000000, 0, 0x80000000},
        {PPC_604, MCRFS_CR2_1, 0x8F000000, 0, 0x80000000},
        {PPC_604, MCRFS_CR2_4, 0x0000F000, 0, 0x0000F000},
    };
    for (const Case &c : cases) {
        start(c.model, c.fpscr);
        // mtfsf takes its bits from the low word of frB, so the filled high word must not show up
        // in the result.
        cpu->fpr[3] = 0xFFF0000000000000ull | c.frb_low;
        execute(cpu, c.op);
        EXPECT_EQ(cpu->fpscr, c.fpscr_after)
            << c.model << " op " << c.op << std::hex << " got " << cpu->fpscr;
        if (c.op == MCRFS_CR2_1 || c.op == MCRFS_CR2_4) {
            EXPECT_EQ(cr_field(2), 0xFu);
        } else if (c.op == MTFSF_DOT_81 || c.op == MTFSB0_DOT_3 || c.op == MTFSFI_DOT_5_6) {
            EXPECT_EQ(cr_field(1), c.fpscr_after >> 28);
        } else {
            EXPECT_EQ(cpu->cr, 0u);
        }
        // The all-ones mtfsf row ends with FEX set, yet PC must not move, since start leaves both
        // MSR enable bits clear.
        EXPECT_EQ(cpu->pc, 0x3004u) << "no exception without FE0/FE1";
        TearDown();
    }
    map = nullptr;
    cpu = nullptr;
}

TEST_F(PpcFpuInsnTest, EnabledExceptionFollowsTheCompletedInstruction)
{
    // 1/3 is inexact, so XX meets the enabled XE. Unlike an enabled zero divide, this exception
    // still delivers the rounded quotient to f1 before it is taken.
    start(PPC_604, PPC_FPSCR_XE);
    set_msr(PPC_MSR_FP | PPC_MSR_FE0);
    cpu->fpr[2] = ONE;
    cpu->fpr[3] = THREE;
    execute(cpu, FDIV);
    EXPECT_EQ(cpu->fpr[1], 0x3FD5555555555555u);
    EXPECT_EQ(cpu->pc, PPC_VEC_PROGRAM);
    EXPECT_EQ(cpu->srr0, 0x3000u);
    EXPECT_EQ(cpu->srr1 & 0xFFFF0000, PPC_PROGRAM_FP);
    EXPECT_TRUE(cpu->srr1 & PPC_MSR_FE0);
    EXPECT_TRUE(cpu->fpscr & PPC_FPSCR_FEX);

    // FEX stays while XX and XE do: an exact compare raises it again.
    set_msr(PPC_MSR_FP | PPC_MSR_FE1);
    // The first exception moved PC to the vector, so the instruction state is set up again; the
    // FPSCR is deliberately kept.
    cpu->pc = 0x3004;
    cpu->cia = 0x3000;
    execute(cpu, FCMPU_CR2);
    EXPECT_EQ(cpu->pc, PPC_VEC_PROGRAM);
    EXPECT_EQ(cpu->srr0, 0x3000u);

    // mcrfs clears XX, so FEX goes, and it never raises.
    set_msr(PPC_MSR_FP | PPC_MSR_FE1);
    cpu->pc = 0x3004;
    execute(cpu, MCRFS_CR2_1);
    EXPECT_EQ(cpu->pc, 0x3004u);
    EXPECT_FALSE(cpu->fpscr & PPC_FPSCR_FEX);
}

TEST_F(PpcFpuInsnTest, EnabledZeroDivideLeavesTheTarget)
{
    // With ZE set the divide is suppressed: f1 keeps UNSET and FPRF stays 0. The record form still
    // copies the new summary, FX and FEX, as 0xC.
    start(PPC_750, PPC_FPSCR_ZE);
    set_msr(PPC_MSR_FP | PPC_MSR_FE1);
    cpu->fpr[2] = ONE;
    cpu->fpr[3] = 0;
    execute(cpu, FDIV_DOT);
    EXPECT_EQ(cpu->fpr[1], UNSET);
    EXPECT_EQ(cpu->fpscr, PPC_FPSCR_FX | PPC_FPSCR_FEX | PPC_FPSCR_ZX | PPC_FPSCR_ZE);
    EXPECT_EQ(cr_field(1), 0xCu);
    EXPECT_EQ(cpu->pc, PPC_VEC_PROGRAM);
}

TEST_F(PpcFpuInsnTest, EnablingAStickyExceptionRaisesAtOnce)
{
    // XX sits in field 1, which the mask 0x81 does not select, so it survives the write and meets
    // the newly set XE.
    start(PPC_604, PPC_FPSCR_XX);
    set_msr(PPC_MSR_FP | PPC_MSR_FE0);
    cpu->fpr[3] = 0xFFF0000000000008ull;  // XE through field 7
    execute(cpu, MTFSF_DOT_81);
    EXPECT_TRUE(cpu->fpscr & PPC_FPSCR_FEX);
    EXPECT_EQ(cpu->pc, PPC_VEC_PROGRAM);
}

TEST_F(PpcFpuInsnTest, ConversionsWriteTheTargetField)
{
    start(PPC_604, 0);
    // The tie at -3.5 goes to the even -4 under round to nearest, while fctiwz truncates to -3. CR
    // field 1 shows only FX because XX lies outside the top nibble.
    cpu->fpr[3] = 0xC00C000000000000;  // -3.5
    execute(cpu, FCTIW_DOT);
    EXPECT_EQ(cpu->fpr[1], 0xFFF80000FFFFFFFCu);
    EXPECT_EQ(cr_field(1), 0x8u);
    execute(cpu, FCTIWZ);
    EXPECT_EQ(cpu->fpr[1], 0xFFF80000FFFFFFFDu);
    execute(cpu, FRSP);
    EXPECT_EQ(cpu->fpr[1], 0xC00C000000000000u);
    cpu->fpr[3] = 0x4010000000000000;
    execute(cpu, FRSQRTE);
    EXPECT_EQ(cpu->fpr[1], 0x3FE0000000000000u);
    execute(cpu, FRES);
    EXPECT_EQ(cpu->fpr[1], 0x3FD0000000000000u);
    // f3 still holds 4.0 from the estimates above and serves as frB here.
    cpu->fpr[2] = ONE;
    cpu->fpr[4] = THREE;
    execute(cpu, FNMSUBS);  // -(1 * 3 - 4)
    EXPECT_EQ(cpu->fpr[1], ONE);
}

}  // namespace
