// The PowerPC's execution tiers, the plain interpreter and the predecoded
// executor alike: the run loop's accounting, the control instructions' fixed
// points, the access rules of loads and stores, the 601's POWER
// instructions (which no independent tool runs) and the floating-point
// gates.

#include <cstring>

#include "core/cpu/ppc/ppc_exception.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/predecode.h"
#include "ppc_fixture.h"

namespace {

using ppctest::PpcTest;

// The order of ppc_interp_words.ppc.s.
enum Word : int {
    // Each name is an index into the word file, so its place in this list must match the place of
    // its word in the assembly source. A word inserted in only one of the two shifts the later
    // names onto their neighbours' encodings. WORD_COUNT stays last, because word() compares it
    // with the number of words read.
    ADDI_R3,
    B_BACK,
    B_SELF,
    BDNZ_SELF,
    BC_BO21,
    BC_BO22,
    BC_ALWAYS,
    BC_BO19,
    BCCTR_BO0,
    SC,
    SC_POWER_LK,
    MTMSR,
    RFI,
    LWZ,
    MFMSR,
    LFD,
    LWZU_R4_R4,
    LBZ,
    LBZU,
    ECIWX,
    SRAQ,
    CLCS,
    SLQ,
    SLLQ,
    SRLQ,
    SLEQ,
    SREA,
    SRAIQ,
    MASKG,
    MASKIR,
    RRIB,
    RLMI,
    DOZI,
    ABSO_DOT,
    NABSO,
    SRAWI_4,
    SRAWI_0,
    SUBFIC_M1,
    ADDO,
    MCRXR_CR2,
    MTCRF,
    CRNAND,
    TW_EQ,
    TWI_GT,
    FNEG,
    MFFS,
    FMUL_BAD,
    FRES,
    FSQRT,
    DCBZ,
    TLBSYNC,
    MFTB,
    STFS,
    LFS,
    FADD,
    B_NEXT,
    BDNZ_NEXT,
    LWZU_R3_R0,
    LWZX_RC,
    STWCX_NO_RC,
    NEG_RB,
    DCBZ_BITS,
    TLBSYNC_RC,
    BCLR_BO21,
    SC_RESERVED,
    WORD_COUNT,
};

// The file is read once, on the first call, and kept for the whole run. Four bytes make one word,
// most significant byte first. A file whose length disagrees with the enum fails the calling test,
// and at() throws for an index beyond the words read.
uint32_t word(Word w)
{
    static const std::vector<uint32_t> words = [] {
        std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_interp_words.bin"));
        std::vector<uint32_t> v(bytes.size() / 4);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = memory_load_be<uint32_t>(&bytes[4 * i]);
        return v;
    }();
    EXPECT_EQ(words.size(), (size_t)WORD_COUNT);
    return words.at((size_t)w);
}

// Test code sits here unless a test sets pc itself, and expected addresses are written relative to
// it. It is a multiple of 4096, which the fetch window test relies on when it takes this address
// for the base of a page.
constexpr uint32_t CODE = 0x3000;

// Each test runs on both execution tiers: the plain interpreter (false) and
// the predecoded executor (true).
class PpcInterpTest : public PpcTest, public testing::WithParamInterface<bool> {
protected:
    // The predecode switch belongs to no CPU and would outlive the test, so it is turned back on
    // before the machine goes away.
    void TearDown() override
    {
        predecode_set_enabled(1);
        PpcTest::TearDown();
    }

    // A fresh CPU and map (the previous ones freed).
    void start(uint32_t model, uint32_t msr = 0)
    {
        // The tier is chosen and predecoded code dropped before the new machine exists, because a
        // test may call start() several times and put different words at the same address.
        predecode_set_enabled(GetParam());
        predecode_drop_all();
        if (cpu) {
            ppc_free(cpu);
            cpu = nullptr;
            memory_free(map);
            map = nullptr;
            tqtest::reset_memory_state();
        }
        make(model);
        set_msr(msr);
        cpu->pc = CODE;
    }

    // Writes the words one after another, 4 bytes apart. It has to follow start(), which replaces
    // the machine.
    void place(std::initializer_list<Word> words, uint32_t at = CODE)
    {
        for (Word w : words) {
            put32(at, word(w));
            at += 4;
        }
    }

    // ppc_interpret() gets the budget by pointer and updates it. Zero is expected even when an
    // exception cuts the slice short, as in the machine check test, where a budget of 100 ends at
    // the second word at the latest.
    void slice(int budget)
    {
        ppc_interpret(cpu, &budget);
        EXPECT_EQ(budget, 0);
    }

    // One instruction at CODE, as the run loop executes it.
    void exec(Word w)
    {
        // cia is the instruction's own address and pc already points past it, so an instruction
        // that doesn't branch leaves CODE + 4. The word is passed in directly and needs no place
        // in RAM. Both fields are set anew on each call, but registers and the MSR carry over,
        // including whatever an earlier exception did to them.
        cpu->cia = CODE;
        cpu->pc = CODE + 4;
        ppc_execute(cpu, word(w));
    }

    // Only the upper half of SRR1 is compared, since the lower half holds bits saved from the MSR.
    // SRR0 is CODE for an instruction that was refused and CODE + 4 for a system call, which has
    // completed.
    void expect_exception(uint32_t vector, uint32_t srr1_bits, uint32_t srr0)
    {
        EXPECT_EQ(cpu->pc, vector);
        EXPECT_EQ(cpu->srr1 & 0xFFFF0000, srr1_bits);
        EXPECT_EQ(cpu->srr0, srr0);
    }
};

// ---- Run loop ------------------------------------------------------------------

TEST_P(PpcInterpTest, BackwardBranchesAreFreeButABranchToItselfIsCharged)
{
    start(604);
    place({ADDI_R3, B_BACK});
    slice(1000);
    // Every addi is charged; the branches are free except the one that met
    // the slice's last unit.
    EXPECT_EQ(cpu->gpr[3], 999u);
    EXPECT_EQ(cpu->pc, CODE);

    start(604);
    place({BDNZ_SELF});
    cpu->ctr = 5000;
    slice(1000);
    // Each round costs one unit, so a budget of 1000 takes CTR from 5000 to 4000.
    EXPECT_EQ(cpu->ctr, 4000u);
}

TEST_P(PpcInterpTest, ABudgetOfOneRunsOneInstructionEvenATakenBranch)
{
    start(604);
    place({ADDI_R3, B_BACK});
    // Starting on the branch makes it meet the last unit at once, so it is charged and the slice
    // ends at its target. The second slice then has room for the addi alone.
    cpu->pc = CODE + 4;
    slice(1);
    EXPECT_EQ(cpu->pc, CODE);
    slice(1);
    EXPECT_EQ(cpu->gpr[3], 1u);
    EXPECT_EQ(cpu->pc, CODE + 4);
}

TEST_P(PpcInterpTest, TheBranchAllowanceIsFourTimesTheBudget)
{
    start(604);
    // Two branches bouncing between each other: only branches run.
    place({BDNZ_NEXT, B_BACK});
    // CTR stays far above the 25 decrements, so the bdnz is taken each time. Its target is the
    // next word, so pc alone couldn't tell a taken branch from an untaken one.
    cpu->ctr = 1000;
    slice(10);
    // 40 free branches, then 10 charged ones: 50 in all, half of them bdnz.
    EXPECT_EQ(cpu->pc, CODE);
    EXPECT_EQ(cpu->ctr, 1000u - 25);
}

TEST_P(PpcInterpTest, AnExternalInterruptEnabledByMtmsrIsTakenBeforeTheNextInstruction)
{
    start(604);
    place({MTMSR, ADDI_R3});
    // The second unit of the slice is spent at the vector, so the word there must leave pc where
    // it is for the last check to hold.
    put32(PPC_VEC_EXTERNAL, ppctest::insn(ppctest::SPIN));
    // r3 is both the source of the mtmsr and the register the addi changes, so finding it
    // unaltered proves that the addi was not reached.
    cpu->gpr[3] = PPC_MSR_EE;
    // The line is raised while MSR[EE] is still clear and stays pending until the mtmsr sets the
    // bit.
    ext_irq(cpu, 1);
    slice(2);
    EXPECT_EQ(cpu->srr0, CODE + 4);
    EXPECT_EQ(cpu->gpr[3], PPC_MSR_EE);  // the addi did not run
    EXPECT_EQ(cpu->pc, PPC_VEC_EXTERNAL);
}

TEST_P(PpcInterpTest, ALoadFromNothingEndsTheSliceWithAMachineCheck)
{
    for (uint32_t model : {601u, 750u}) {
        start(model, PPC_MSR_ME);
        memory_set_address_mask(map, 0xFFFFFFFF, memory_bus_error_window(0x80000000, 0x8FFFFFFF));
        place({LWZ, ADDI_R3});
        cpu->gpr[4] = 0x80000000;
        slice(100);
        // The refused load still fills rD with ones. Had the following addi run, r3 would have
        // wrapped to 0.
        EXPECT_EQ(cpu->gpr[3], 0xFFFFFFFFu) << model;
        expect_exception(PPC_VEC_MACHINE_CHECK, model == 601 ? 0 : 0x00040000, CODE);
        EXPECT_EQ(cpu->dar, 0x80000000u);
        // The 601 enters the handler with ME still set, while the 750 clears it.
        EXPECT_EQ((cpu->msr & PPC_MSR_ME) != 0, model == 601) << model;
    }
}

// ---- Control instructions ------------------------------------------------------

TEST_P(PpcInterpTest, ConditionalBranchForms)
{
    start(604);
    exec(BC_BO21);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
    exec(BC_BO22);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
    exec(BC_ALWAYS);
    EXPECT_EQ(cpu->pc, CODE + 0x40);
    // BO 0x13: decrement, branch on CTR = 0 whatever CR holds.
    cpu->cr = 0;
    // The first decrement leaves 1 and falls through, the second leaves 0 and branches.
    cpu->ctr = 2;
    exec(BC_BO19);
    EXPECT_EQ(cpu->pc, CODE + 4);
    exec(BC_BO19);
    EXPECT_EQ(cpu->pc, CODE + 0x40);
    EXPECT_EQ(cpu->ctr, 0u);
    // bcctr BO 0: decrement, branch to the old CTR when CR bit 5 is 0 and
    // CTR is now nonzero.
    cpu->ctr = 0x5000;
    exec(BCCTR_BO0);
    EXPECT_EQ(cpu->pc, 0x5000u);
    EXPECT_EQ(cpu->ctr, 0x4FFFu);
    // CR bits are numbered from the most significant end, so bit 5 is 0x80000000 >> 5. CTR is
    // still far from zero after its decrement, which leaves the CR condition as the only reason
    // not to branch.
    cpu->cr = 0x04000000;  // bit 5 set
    exec(BCCTR_BO0);
    EXPECT_EQ(cpu->pc, CODE + 4);
}

TEST_P(PpcInterpTest, SystemCalls)
{
    start(604, PPC_MSR_EE | PPC_MSR_PR);
    exec(SC);
    expect_exception(PPC_VEC_SYSCALL, 0x00020000, CODE + 4);
    // The lower half of SRR1 must show the MSR from before the call, with user state and EE both
    // set.
    EXPECT_EQ(cpu->srr1, 0x00020000u | PPC_MSR_EE | PPC_MSR_PR);
    exec(SC_POWER_LK);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);

    start(601);
    cpu->lr = 0;
    // The word that the 604 has just refused is a system call on the 601, and it also stores the
    // return address in LR.
    exec(SC_POWER_LK);
    expect_exception(PPC_VEC_SYSCALL, 0x00030000, CODE + 4);
    EXPECT_EQ(cpu->lr, CODE + 4);
}

TEST_P(PpcInterpTest, RfiDropsBitsAndKeepsPowAndIle)
{
    start(604, PPC_MSR_ILE);
    cpu->srr0 = 0x1237;
    // 0x00040000 and 0x80 must not reach the MSR. ILE is absent from SRR1 on purpose: it survives
    // because rfi keeps the value the MSR already had. The two low bits of SRR0 are dropped, so
    // 0x1237 becomes 0x1234.
    cpu->srr1 = 0x00040000 | 0x80 | PPC_MSR_EE | PPC_MSR_RI;
    exec(RFI);
    EXPECT_EQ(cpu->msr, PPC_MSR_ILE | PPC_MSR_EE | PPC_MSR_RI);
    EXPECT_EQ(cpu->pc, 0x1234u);
}

TEST_P(PpcInterpTest, PrivilegedAndModelGates)
{
    start(604, PPC_MSR_PR);
    exec(MFMSR);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_PRIVILEGED, CODE);
    start(601);
    exec(TLBSYNC);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
    exec(MFTB);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
    start(604);
    exec(CLCS);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
}

TEST_P(PpcInterpTest, InvalidFormsAreIllegalBeforeAnythingIsTouched)
{
    for (Word w : {LWZX_RC, STWCX_NO_RC, NEG_RB, DCBZ_BITS, TLBSYNC_RC, BCLR_BO21, SC_RESERVED}) {
        start(604);
        cpu->gpr[3] = 0x1234;
        // r4 + r5 gives 0x1010, the address an indexed form would use. The ones stored there, the
        // marker in r3 and the LR value each expose a word that did part of its work before being
        // refused.
        cpu->gpr[4] = 0x1000;
        cpu->gpr[5] = 0x10;
        cpu->lr = 0x8000;
        put32(0x1010, 0xFFFFFFFF);
        exec(w);
        SCOPED_TRACE(testing::Message() << "word " << w);
        expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
        EXPECT_EQ(cpu->gpr[3], 0x1234u);
        EXPECT_EQ(ram32(0x1010), 0xFFFFFFFFu);
    }
}

TEST_P(PpcInterpTest, Traps)
{
    start(604);
    cpu->gpr[3] = 7;
    exec(TWI_GT);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_TRAP, CODE);
    cpu->pc = 0;
    cpu->gpr[3] = 5;
    exec(TWI_GT);
    EXPECT_EQ(cpu->pc, CODE + 4);
    exec(TW_EQ);
    expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_TRAP, CODE);
}

TEST_P(PpcInterpTest, EciwxWithoutEarRaisesADsi)
{
    start(750);
    cpu->gpr[4] = 0x100;
    cpu->gpr[5] = 0x20;
    exec(ECIWX);
    expect_exception(PPC_VEC_DSI, 0, CODE);
    EXPECT_EQ(cpu->dsisr, 0x00100000u);
    EXPECT_EQ(cpu->dar, 0x120u);
    // The top bit of EAR enables the instruction. With it set, the same address 0x100 + 0x20 is
    // read instead of raising the DSI.
    cpu->ear = 0x80000000;
    put32(0x120, 0xCAFEF00D);
    exec(ECIWX);
    EXPECT_EQ(cpu->gpr[3], 0xCAFEF00Du);
}

TEST_P(PpcInterpTest, DcbzZeroesTheLineOrNeedsTheCache)
{
    start(604);
    cpu->gpr[4] = 0x2000;
    // The address 0x2027 is not aligned: the whole 32-byte line around it, 0x2020 to 0x203F, is
    // cleared, and the line below must keep its ones.
    cpu->gpr[5] = 0x27;
    for (uint32_t a = 0x2000; a < 0x2040; a += 4)
        put32(a, 0xFFFFFFFF);
    exec(DCBZ);  // data cache off: the alignment exception
    expect_exception(PPC_VEC_ALIGNMENT, 0, CODE);
    cpu->hid0 |= 0x4000;
    exec(DCBZ);
    for (uint32_t a = 0x2000; a < 0x2040; a += 4)
        EXPECT_EQ(ram32(a), a >= 0x2020 && a < 0x2040 ? 0u : 0xFFFFFFFFu) << std::hex << a;
}

// ---- Loads and stores ----------------------------------------------------------

TEST_P(PpcInterpTest, UpdateFormsAndLittleEndianBytes)
{
    start(604);
    put32(0x1008, 0x11223344);
    // The displacement is 8, so the update would leave 0x1008 in r4 if it were written after the
    // loaded word.
    cpu->gpr[4] = 0x1000;
    exec(LWZU_R4_R4);  // rA = rD: the loaded word wins
    EXPECT_EQ(cpu->gpr[4], 0x11223344u);

    // With rA = 0 an update form still adds r0's value and writes nothing
    // back.
    cpu->gpr[0] = 0x1000;
    exec(LWZU_R3_R0);
    EXPECT_EQ(cpu->gpr[3], 0x11223344u);
    EXPECT_EQ(cpu->gpr[0], 0x1000u);

    start(604, PPC_MSR_LE);
    // put32 stores the most significant byte first, so 0xAB lands at 0x1007. In little-endian mode
    // a byte access flips the low three address bits, which turns 0x1000 into 0x1007.
    put32(0x1004, 0x000000AB);
    cpu->gpr[4] = 0x1000;
    exec(LBZ);
    EXPECT_EQ(cpu->gpr[3], 0xABu);  // the byte at 0x1007
    exec(LBZU);
    // The update writes back the address before the flip, not 0x1007.
    EXPECT_EQ(cpu->gpr[4], 0x1000u);
}

TEST_P(PpcInterpTest, FloatingPointLoadsStoresAndMoves)
{
    start(604);
    cpu->gpr[4] = 0x1000;
    exec(LFD);
    expect_exception(PPC_VEC_FP_UNAVAILABLE, 0, CODE);
    // Taking the exception changed the MSR, so FP is switched on only now.
    set_msr(PPC_MSR_FP);
    // A signalling NaN must be widened bit by bit and not made quiet: fraction bit 0 moves up 29
    // places and becomes 0x20000000.
    put32(0x1000, 0x7F800001);
    exec(LFS);
    EXPECT_EQ(cpu->fpr[1], 0x7FF0000020000000ull);
    // Storing a single drops the low 29 fraction bits. The 0x01FFFFFF here lies wholly within
    // them, so plain 1.0 reaches memory.
    cpu->fpr[1] = 0x3FF0000001FFFFFFull;
    exec(STFS);
    EXPECT_EQ(ram32(0x1000), 0x3F800000u);
    put32(0x1004, 0x00000005);
    exec(LFD);
    // The upper half is the word that the stfs left at 0x1000, the lower half the 5 written at
    // 0x1004.
    EXPECT_EQ(cpu->fpr[1], 0x3F80000000000005ull);
    cpu->fpr[2] = 0x7FF0000000000001ull;  // a signalling NaN: no exception
    exec(FNEG);
    EXPECT_EQ(cpu->fpr[1], 0xFFF0000000000001ull);
    EXPECT_EQ(cpu->fpscr, 0u);
    cpu->fpscr = 0x00000500;
    exec(MFFS);
    EXPECT_EQ(cpu->fpr[1], 0xFFFFFFFF00000500ull);
    // The arithmetic reaches the FPU.
    cpu->fpscr = 0;
    cpu->fpr[2] = 0x3FF0000000000000ull;  // 1.0
    cpu->fpr[3] = 0x4000000000000000ull;  // 2.0
    exec(FADD);
    EXPECT_EQ(cpu->pc, CODE + 4);
    EXPECT_EQ(cpu->fpr[1], 0x4008000000000000ull);
}

TEST_P(PpcInterpTest, FloatingPointWordsTheDecoderRefuses)
{
    const struct {
        uint32_t model;
        Word w;
    } cases[] = {{604, FMUL_BAD}, {601, FRES}, {604, FSQRT}, {750, FSQRT}};
    for (const auto &c : cases) {
        // FP is enabled so that the illegal-instruction result can come only from the word itself.
        // The fadd further down is the opposite case.
        start(c.model, PPC_MSR_FP);
        exec(c.w);
        expect_exception(PPC_VEC_PROGRAM, PPC_PROGRAM_ILLEGAL, CODE);
    }
    start(604);
    exec(FADD);  // a valid word with MSR[FP] clear
    expect_exception(PPC_VEC_FP_UNAVAILABLE, 0, CODE);
}

// ---- Integer fixed points ------------------------------------------------------

TEST_P(PpcInterpTest, CarryAndOverflowFixedPoints)
{
    start(604);
    cpu->gpr[4] = 0x7FFFFFFF;
    cpu->gpr[5] = 1;
    exec(ADDO);
    // 0x7FFFFFFF + 1 overflows as a signed sum, which sets OV and the sticky SO. There is no carry
    // out, so CA stays 0.
    EXPECT_EQ(cpu->xer, 0xC0000000u);
    cpu->gpr[4] = 1;
    exec(ADDO);
    EXPECT_EQ(cpu->xer, 0x80000000u);  // OV cleared, SO kept
    cpu->xer = 0;
    cpu->gpr[4] = 0;
    exec(SUBFIC_M1);
    // -1 - 0 is computed as ~0 + 0xFFFFFFFF + 1, which carries out of bit 0 and sets CA.
    EXPECT_EQ(cpu->xer, 0x20000000u);
    cpu->gpr[4] = 0xFFFFFFF1;
    exec(SRAWI_4);
    EXPECT_EQ(cpu->gpr[3], 0xFFFFFFFFu);
    // CA needs a negative source and a one among the bits shifted out. 0xFFFFFFF1 loses 0001, so
    // both hold. The shift by 0 that follows loses nothing and clears CA, although the source is
    // still negative.
    EXPECT_EQ(cpu->xer, 0x20000000u);
    exec(SRAWI_0);
    EXPECT_EQ(cpu->xer, 0u);
    cpu->xer = 0xF000007F;
    cpu->cr = 0;
    exec(MCRXR_CR2);
    // The top four XER bits, all ones here, move to CR field 2 and are cleared in XER, while the
    // low byte stays.
    EXPECT_EQ(cpu->cr, 0x00F00000u);
    EXPECT_EQ(cpu->xer, 0x0000007Fu);
}

// The 601's POWER instructions: rS in r4, rB in r5, MQ and rA as given.
TEST_P(PpcInterpTest, PowerInstructionsOfThe601)
{
    const struct {
        // Bit 0x20 of rB separates the forms. sraq with 0x20 yields 32 copies of the sign, while
        // srea uses only the low five bits, so 0x21 shifts by 1 and gives 0xC0000000. sllq with 8
        // fills the vacated byte from MQ, giving 0x345678DD, and with 0x28 it returns MQ with its
        // low byte cleared.
        Word w;
        uint32_t rs, rb, ra, mq;
        // For the shifts that load MQ, it receives the rotated source: 0xF0000011 rotated right by
        // 4 is 0x1F000001. A maskg whose start lies after its end wraps round, so 28 to 3 gives
        // 0xF000000F.
        uint32_t result, mq_after, ca;
    } cases[] = {
        {SRAQ, 0x80000000, 0x20, 0, 0, 0xFFFFFFFF, 0x80000000, 1},
        {SRAQ, 0, 0x20, 0, 0, 0, 0, 0},
        {SRAQ, 0xF0000011, 4, 0, 0, 0xFF000001, 0x1F000001, 1},
        {SREA, 0x80000000, 0x21, 0, 0, 0xC0000000, 0x40000000, 0},
        {SRAIQ, 0x12345678, 0, 0, 0, 0x01234567, 0x81234567, 0},
        {SLQ, 0x12345678, 4, 0, 0, 0x23456780, 0x23456781, 0},
        {SLQ, 0x12345678, 0x24, 0, 0, 0, 0x23456781, 0},
        {SLLQ, 0x12345678, 8, 0, 0xAABBCCDD, 0x345678DD, 0xAABBCCDD, 0},
        {SLLQ, 0x12345678, 0x28, 0, 0xAABBCCDD, 0xAABBCC00, 0xAABBCCDD, 0},
        {SRLQ, 0x12345678, 8, 0, 0xAABBCCDD, 0xAA123456, 0xAABBCCDD, 0},
        {SLEQ, 0x12345678, 8, 0, 0xAABBCCDD, 0x345678DD, 0x34567812, 0},
        {MASKG, 4, 27, 0, 0, 0x0FFFFFF0, 0, 0},
        {MASKG, 28, 3, 0, 0, 0xF000000F, 0, 0},
        {MASKG, 5, 4, 0, 0, 0xFFFFFFFF, 0, 0},
        {MASKIR, 0x12345678, 0x00FF00FF, 0xAAAAAAAA, 0, 0xAA34AA78, 0, 0},
        {RRIB, 0x80000000, 3, 0, 0, 0x10000000, 0, 0},
        {RRIB, 0, 3, 0xFFFFFFFF, 0, 0xEFFFFFFF, 0, 0},
        {RLMI, 0x12345678, 8, 0xFFFFFFFF, 0, 0xFF56FFFF, 0, 0},
        {CLCS, 0, 0, 0, 0, 64, 0, 0},
    };
    for (const auto &c : cases) {
        start(601);
        cpu->gpr[4] = c.rs;
        cpu->gpr[5] = c.rb;
        // r3 is the destination, but the inserting forms also read it: rlmi rotates 0x12345678 to
        // 0x34567812 and replaces only the second byte of r3, giving 0xFF56FFFF.
        cpu->gpr[3] = c.ra;
        cpu->mq = c.mq;
        cpu->xer = 0;
        exec(c.w);
        SCOPED_TRACE(testing::Message()
                     << "word " << c.w << " rS " << std::hex << c.rs << " rB " << c.rb);
        EXPECT_EQ(cpu->pc, CODE + 4);
        EXPECT_EQ(cpu->gpr[3], c.result);
        // MQ is not compared for these five, so the zeros in their mq_after column are fillers.
        if (c.w != MASKG && c.w != MASKIR && c.w != RRIB && c.w != RLMI && c.w != CLCS) {
            EXPECT_EQ(cpu->mq, c.mq_after);
        }
        EXPECT_EQ(cpu->xer >> 29 & 1, c.ca);
    }
}

TEST_P(PpcInterpTest, PowerArithmeticOfThe601)
{
    start(601);
    cpu->gpr[4] = 0x80000000;
    // The most negative number has no positive counterpart, so it comes back unchanged with OV and
    // SO set.
    exec(ABSO_DOT);
    EXPECT_EQ(cpu->gpr[3], 0x80000000u);
    EXPECT_EQ(cpu->xer, 0xC0000000u);
    EXPECT_EQ(cpu->cr >> 28, 0x9u);  // LT and SO
    cpu->gpr[4] = 5;
    exec(NABSO);
    EXPECT_EQ(cpu->gpr[3], 0xFFFFFFFBu);
    // Negating an absolute value can't overflow, so OV is cleared while SO stays from the previous
    // step.
    EXPECT_EQ(cpu->xer, 0x80000000u);
    cpu->gpr[4] = 30;
    exec(DOZI);
    EXPECT_EQ(cpu->gpr[3], 70u);
    cpu->gpr[4] = 101;
    // The immediate is 100, so 30 gave 70. Here 100 - 101 would be negative, and the result is
    // held at 0.
    exec(DOZI);
    EXPECT_EQ(cpu->gpr[3], 0u);
}

}  // namespace

namespace {

// The benchmark's compute program: one whole pass gives the known prime
// count and the CRC of its sieve.
TEST_P(PpcInterpTest, TheComputeProgramCompletesAPass)
{
    start(750);
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("ppc_compute.bin"));
    ASSERT_FALSE(image.empty());
    std::copy(image.begin(), image.end(), ram);
    cpu->pc = 0;
    // r22 becomes nonzero when a pass ends. The loop gives up after 1000 slices, so a program that
    // never finishes fails the test instead of hanging it.
    for (int i = 0; i < 1000 && cpu->gpr[22] == 0; i++)
        slice(10000);
    EXPECT_EQ(cpu->gpr[22], 1u);
    EXPECT_EQ(cpu->gpr[23], 1028u);  // primes below 8192
    uint8_t sieve[8192];
    // Entries 0 and 1 find no divisor and stay 1, and the guest's sieve must agree for the CRC to
    // match. The count of 1028 does not include them.
    for (int n = 0; n < 8192; n++) {
        bool composite = false;
        for (int d = 2; d * d <= n && !composite; d++)
            composite = n % d == 0;
        sieve[n] = composite ? 0 : 1;
    }
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : sieve) {
        crc ^= byte;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    // This is the usual reflected CRC-32, started from all ones and complemented at the end.
    EXPECT_EQ(cpu->gpr[21], ~crc);
    EXPECT_EQ(std::memcmp(sieve, ram + 0x12000, 4096), 0);  // the block copy
}

}  // namespace

namespace {

// Translated instruction fetch: the first fetch of a page goes through the
// MMU, the following ones through the fetch window the instruction TLB
// opens.
TEST_P(PpcInterpTest, TranslatedFetchesRunThroughTheFetchWindow)
{
    start(604);
    cpu->ibatu[0] = 0x10000000 | 0x2;  // 128 KB at 0x10000000, supervisor valid
    cpu->ibatl[0] = 0x00000000 | 0x2;  // to physical 0, read/write
    // The IBAT fields were written directly, so the sync has to come before the first translated
    // fetch.
    ppc_ibat_sync(cpu);
    set_msr(PPC_MSR_IR);
    place({ADDI_R3, B_BACK});
    // The words lie at physical 0x3000, and the block maps 0x10003000 onto them. The budget works
    // out as in the untranslated loop: 99 additions and one charged branch.
    cpu->pc = 0x10000000 + CODE;
    slice(100);
    EXPECT_EQ(cpu->gpr[3], 99u);
    EXPECT_EQ(cpu->pc, 0x10000000 + CODE);
    EXPECT_EQ(ppc_fetch_window.base, 0x10000000 + CODE);
    EXPECT_EQ(ppc_fetch_window.size, 4096u);
}

}  // namespace

namespace {

// Bool() supplies false and true, so each TEST_P above runs once per tier, and start() reads the
// value through GetParam().
INSTANTIATE_TEST_SUITE_P(Tiers, PpcInterpTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Predecoded" : "Interpreter";
                         });

}  // namespace
