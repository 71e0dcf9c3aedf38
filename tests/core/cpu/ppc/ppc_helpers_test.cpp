// The PowerPC integer and load/store helpers: fixed results of the divides,
// the 601's POWER forms, sraw, the alignment rules per model, multiple and
// string transfers, lscbx, stwcx. and the little-endian doublewords.

#include <cstring>

#include "core/cpu/ppc/ppc_helpers.h"
#include "ppc_fixture.h"
#include "support/log_capture.h"

namespace {

using ppctest::insn;
using ppctest::PpcTest;

// Calls the integer, alignment and storage helpers directly with assembled instruction words and
// compares registers, memory and exception state with fixed results. The arithmetic table sets r4,
// r5, MQ and XER, then reads r3, MQ, XER and CR. The access tests go through ppc_access_prepare or
// a whole load or store helper, with translation either off or on over two mapped pages. A refused
// access shows up as PC 0x600, and tests that go on after an exception set the MSR again first.
constexpr uint32_t SO = 0x80000000, OV = 0x40000000, CA = 0x20000000;
// CR0 is the top nibble of CR. Its lowest bit receives the SO of XER, so the same condition is
// 0x80000000 in XER and 0x10000000 here.
constexpr uint32_t LT = 0x80000000, GT = 0x40000000, EQ = 0x20000000, CR_SO = 0x10000000;

// a and b go into r4 and r5, and d is expected in r3. mq_out is compared only in 601 rows, and cr0
// only matters when the word has its record bit set.
struct ArithCase {
    const char *what;
    uint32_t model;
    int which;
    uint32_t a;  // rA (sraw: rS)
    uint32_t b;
    uint32_t mq;
    uint32_t xer;
    uint32_t d;  // rD (sraw: rA)
    uint32_t mq_out;
    uint32_t xer_out;
    uint32_t cr0;
};

TEST_F(PpcTest, ArithmeticGivesItsFixedResults)
{
    using namespace ppctest;
    // For mulo, divo and divso, CR0 follows MQ and not rD. mulo of 0x10000 by itself is 2^32, so
    // rD is 1, MQ is 0 and CR0 says EQ. divo divides the 64-bit rA:MQ, here 0:7 by 2, leaving 3 in
    // rD and the remainder 1 in MQ. sraw looks at six bits of the count: 40 shifts everything out,
    // while 0x40 shifts by nothing. It sets CA only if a negative value loses 1 bits.
    const ArithCase cases[] = {
        {"divw", 604, DIVW, (uint32_t)-7, 2, 0, 0, (uint32_t)-3, 0, 0, 0},
        {"divw by 0", 604, DIVW, 5, 0, 0, 0, 0, 0, 0, 0},
        {"divwo. overflow", 604, DIVWO_DOT, 0x80000000, 0xFFFFFFFF, 0, 0, 0, 0, SO | OV,
         EQ | CR_SO},
        {"divwo. clears OV keeps SO", 604, DIVWO_DOT, 9, 3, 0, SO | OV, 3, 0, SO, GT | CR_SO},
        {"divwuo. by 0", 604, DIVWUO_DOT, 9, 0, 0, 0, 0, 0, SO | OV, EQ | CR_SO},
        {"divwu", 604, DIVWU, 0xFFFFFFFF, 2, 0, 0, 0x7FFFFFFF, 0, 0, 0},
        {"dozo.", 601, DOZO_DOT, 3, 10, 0, 0, 7, 0, 0, GT},
        {"dozo. below", 601, DOZO_DOT, 10, 3, 0, OV, 0, 0, 0, EQ},
        {"dozo. overflow", 601, DOZO_DOT, 0x80000000, 0x7FFFFFFF, 0, 0, 0xFFFFFFFF, 0, SO | OV,
         LT | CR_SO},
        {"mulo.", 601, MULO_DOT, 0x10000, 0x10000, 0, 0, 1, 0, SO | OV, EQ | CR_SO},
        {"mulo. negative", 601, MULO_DOT, (uint32_t)-3, 5, 0, 0, 0xFFFFFFFF, (uint32_t)-15, 0, LT},
        {"divo.", 601, DIVO_DOT, 0, 2, 7, 0, 3, 1, 0, GT},
        {"divo. by 0", 601, DIVO_DOT, 0, 0, 7, 0, 0, 0, SO | OV, EQ | CR_SO},
        {"divo. 2^31", 601, DIVO_DOT, 0, 1, 0x80000000, 0, 0x80000000, 0, SO | OV, EQ | CR_SO},
        {"divo. min by -1", 601, DIVO_DOT, 0x80000000, 0xFFFFFFFF, 0, 0, 0x80000000, 0, SO | OV,
         EQ | CR_SO},
        {"divso.", 601, DIVSO_DOT, (uint32_t)-7, 2, 0, 0, (uint32_t)-3, (uint32_t)-1, 0, LT},
        {"divso. min by -1", 601, DIVSO_DOT, 0x80000000, 0xFFFFFFFF, 0, 0, 0x80000000, 0, SO | OV,
         EQ | CR_SO},
        {"sraw. 1", 604, SRAW_DOT, 0x80000001, 1, 0, 0, 0xC0000000, 0, CA, LT},
        {"sraw. 40 negative", 604, SRAW_DOT, 0x80000001, 40, 0, 0, 0xFFFFFFFF, 0, CA, LT},
        {"sraw. 32 negative", 604, SRAW_DOT, 0x80000000, 32, 0, 0, 0xFFFFFFFF, 0, CA, LT},
        {"sraw. 40 positive", 604, SRAW_DOT, 0x7FFFFFFF, 40, 0, CA, 0, 0, 0, EQ},
        {"sraw. exact", 604, SRAW_DOT, 0xFFFFFF00, 4, 0, CA, 0xFFFFFFF0, 0, 0, LT},
        {"sraw. 0", 604, SRAW_DOT, 0x80000000, 0x40, 0, CA, 0x80000000, 0, 0, LT},
    };
    make(601);
    for (const ArithCase &c : cases) {
        // One CPU serves the whole table; only the model field is switched between rows.
        cpu->model = c.model;
        // Field 0 is zero, so the expected cr0 can be ORed in below, and the other seven fields
        // reveal a helper that writes outside CR0.
        cpu->cr = 0x0ABCDEF1;
        cpu->xer = c.xer;
        cpu->mq = c.mq;
        cpu->gpr[4] = c.a;
        cpu->gpr[5] = c.b;
        uint32_t w = insn(c.which);
        switch (c.which) {
        case DIVW:
        case DIVWO_DOT:
            ppc_divw(cpu, w);
            break;
        case DIVWU:
        case DIVWUO_DOT:
            ppc_divwu(cpu, w);
            break;
        case DOZO_DOT:
            ppc_doz(cpu, w);
            break;
        case MULO_DOT:
            ppc_mul601(cpu, w);
            break;
        case DIVO_DOT:
            ppc_div601(cpu, w);
            break;
        case DIVSO_DOT:
            ppc_divs601(cpu, w);
            break;
        default:
            ppc_sraw(cpu, w);
            break;
        }
        EXPECT_EQ(cpu->gpr[3], c.d) << c.what;
        if (c.model == 601) {
            EXPECT_EQ(cpu->mq, c.mq_out) << c.what;
        }
        EXPECT_EQ(cpu->xer, c.xer_out) << c.what;
        // The lowest bit of the instruction word is the record bit; without it CR must come back
        // unchanged.
        bool rc = w & 1;
        EXPECT_EQ(cpu->cr, rc ? (0x0ABCDEF1 | c.cr0) : 0x0ABCDEF1u) << c.what;
    }
}

TEST_F(PpcTest, IllegalWordsRaiseTheProgramExceptionAndCountBranches)
{
    make(604);
    tqtest::LogCapture log({"ppc"}, 5);
    // CIA is the address that must end up in SRR0 and in the log line; PC already points past it,
    // as during execution.
    cpu->msr = 0;
    cpu->cia = 0x8000;
    cpu->pc = 0x8004;
    ppc_illegal(cpu, insn(ppctest::BRANCH));
    EXPECT_EQ(cpu->pc, 0x700u);
    EXPECT_EQ(cpu->srr0, 0x8000u);
    EXPECT_EQ(cpu->srr1 & 0xFFFF0000, PPC_PROGRAM_ILLEGAL);
    EXPECT_EQ(cpu->branch_done, 1u);
    EXPECT_TRUE(log.contains("illegal instruction $48000000 at $00008000")) << log.text();
    // Cleared so that the second call can show that a word that is not a branch leaves it at 0.
    cpu->branch_done = 0;
    ppc_illegal(cpu, insn(ppctest::DIVW));
    EXPECT_EQ(cpu->branch_done, 0u);
}

// ---- Alignment and byte order ----------------------------------------------------

class PpcAccessTest : public PpcTest {
protected:
    // Effective pages 0x1000 and 0x2000 on physical pages far apart.
    void two_pages()
    {
        // Because the physical pages are not adjacent, a transfer that merely ran on from the
        // first page would touch 0x51000 instead of 0x70000.
        use_page_table(0, 0x42);
        put_pte(0x42, 0x1000, 0x00050000 | 0x182, false);
        put_pte(0x42, 0x2000, 0x00070000 | 0x182, false);
        set_msr(PPC_MSR_DR);
    }

    // Returns 1 when the helper did the whole access itself through value, 0 when the caller is to
    // perform it at the possibly changed address, and -1 when an exception was raised.
    int prepare(int which, uint32_t *address, int size, bool write, uint64_t *value)
    {
        return ppc_access_prepare(cpu, insn(which), address, size, write, value);
    }
};

TEST_F(PpcAccessTest, AWordAcrossTwoMappedPagesIsAssembledByteByByteOnThe604)
{
    make(604);
    two_pages();
    // Effective 0x1FFE and 0x1FFF map to 0x50FFE and 0x50FFF, and 0x2000 and 0x2001 to 0x70000 and
    // 0x70001.
    ram[0x50FFE] = 0x11;
    ram[0x50FFF] = 0x22;
    ram[0x70000] = 0x33;
    ram[0x70001] = 0x44;
    uint32_t a = 0x1FFE;
    uint64_t v = 0;
    ASSERT_EQ(prepare(ppctest::LWZ_8_R4, &a, 4, false, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    a = 0x1FFE;
    v = 0xA1B2C3D4;
    ASSERT_EQ(prepare(ppctest::STW, &a, 4, true, &v), 1);
    // The first two stored bytes are the low half of the aligned word at 0x50FFC.
    EXPECT_EQ(ram32(0x50FFC) & 0xFFFF, 0xA1B2u);
    EXPECT_EQ(ram32(0x70000) >> 16, 0xC3D4u);

    // A fault on the second page: DAR names its first byte, the first page's
    // bytes are already stored.
    std::memset(ram + ppctest::HTAB, 0, 0x10000);
    // Only the first page is mapped again. The flush is needed because the translations used above
    // could otherwise still satisfy the second page.
    put_pte(0x42, 0x1000, 0x00050000 | 0x182, false);
    ppc_mmu_flush();
    set_msr(PPC_MSR_DR);
    a = 0x1FFE;
    v = 0x01020304;
    EXPECT_EQ(prepare(ppctest::STW, &a, 4, true, &v), -1);
    EXPECT_EQ(cpu->dar, 0x2000u);
    // 0x40000000 reports a missing translation and 0x02000000 a store.
    EXPECT_EQ(cpu->dsisr, 0x42000000u);
    EXPECT_EQ(ram32(0x50FFC) & 0xFFFF, 0x0102u);
}

TEST_F(PpcAccessTest, The601RefusesPageCrossingWithTranslationOn)
{
    make(601);
    two_pages();
    cpu->cia = 0x500;
    uint32_t a = 0x1FFE;
    uint64_t v = 0;
    EXPECT_EQ(prepare(ppctest::LWZ_8_R4, &a, 4, false, &v), -1);
    EXPECT_EQ(cpu->pc, 0x600u);
    EXPECT_EQ(cpu->dar, 0x1FFEu);
    // The alignment DSISR is derived from the instruction word, so the expected value comes from
    // the same word.
    EXPECT_EQ(cpu->dsisr, ppc_align_dsisr(insn(ppctest::LWZ_8_R4)));
    // Misaligned within a page: the caller does it.
    set_msr(PPC_MSR_DR);
    // Bytes 0x1FF9 to 0x1FFC stay inside the page, so the address comes back unchanged with
    // nothing transferred.
    a = 0x1FF9;
    EXPECT_EQ(prepare(ppctest::LWZ_8_R4, &a, 4, false, &v), 0);
    EXPECT_EQ(a, 0x1FF9u);
    // Real mode: only a segment crossing counts.
    set_msr(0);
    a = 0x1FFE;
    EXPECT_EQ(prepare(ppctest::LWZ_8_R4, &a, 4, false, &v), 0);
    // Four bytes from here run past 0x10000000, the end of the first 256 MB segment.
    a = 0x0FFFFFFE;
    EXPECT_EQ(prepare(ppctest::LWZ_8_R4, &a, 4, false, &v), -1);
}

struct AlignCase {
    int which;
    uint32_t address;
    int size;
    bool refused;
};

TEST_F(PpcAccessTest, The604RefusesMisalignedFloatingPointAndReservations)
{
    // Word alignment is enough for a floating-point doubleword, so lfd at 0x1004 passes although
    // the address is not a multiple of 8.
    const AlignCase cases[] = {
        {ppctest::LFS, 0x1002, 4, true},       {ppctest::LWARX, 0x1001, 4, true},
        {ppctest::LWZ_8_R4, 0x1002, 4, false}, {ppctest::LFD, 0x1004, 8, false},
        {ppctest::LFS, 0x1004, 4, false},
    };
    make(604);
    for (const AlignCase &c : cases) {
        // A refused row has changed the MSR, so real mode is restored for the next one.
        set_msr(0);
        uint32_t a = c.address;
        uint64_t v = 0;
        int r = prepare(c.which, &a, c.size, false, &v);
        EXPECT_EQ(r == -1, c.refused) << c.which;
        if (c.refused) {
            EXPECT_EQ(cpu->pc, 0x600u);
            EXPECT_EQ(cpu->dar, c.address);
        }
    }
}

TEST_F(PpcAccessTest, LittleEndianModeSwizzlesAndRefusesMisalignment)
{
    make(604);
    // The address is XORed with 7 for a byte, 6 for a halfword, 4 for a word and 0 for a
    // doubleword: 0x1001 ^ 7 is 0x1006. The size argument decides this, which is why the same lhz
    // word serves all four rows.
    struct {
        int size;
        uint32_t in;
        uint32_t out;
    } swizzles[] = {
        {1, 0x1001, 0x1006}, {2, 0x1000, 0x1006}, {4, 0x1004, 0x1000}, {8, 0x1008, 0x1008}};
    for (auto &s : swizzles) {
        set_msr(PPC_MSR_LE);
        uint32_t a = s.in;
        uint64_t v = 0;
        EXPECT_EQ(prepare(ppctest::LHZ, &a, s.size, false, &v), 0) << s.size;
        EXPECT_EQ(a, s.out) << s.size;
    }
    set_msr(PPC_MSR_LE);
    uint32_t a = 0x1001;
    uint64_t v = 0;
    EXPECT_EQ(prepare(ppctest::LHZ, &a, 2, false, &v), -1);
    EXPECT_EQ(cpu->pc, 0x600u);
}

TEST_F(PpcAccessTest, LittleEndianDoublewordsTakeTwoWords)
{
    make(604);
    put32(0x2000, 0x11223344);
    put32(0x2004, 0x55667788);
    set_msr(PPC_MSR_LE);
    uint64_t v = 0;
    // False means the transfer was completed; true means an exception was raised, as for the
    // misaligned address at the end.
    ASSERT_FALSE(ppc_load_double_le(cpu, insn(ppctest::LFD), 0x2000, &v));
    // EA + 4 swizzles to EA and EA to EA + 4: the halves in memory order.
    EXPECT_EQ(v, 0x1122334455667788ull);
    // The store mirrors the load: the high half goes to the lower address.
    ASSERT_FALSE(ppc_store_double_le(cpu, insn(ppctest::STFD), 0x2008, 0xAABBCCDDEEFF0011ull));
    EXPECT_EQ(ram32(0x2008), 0xAABBCCDDu);
    EXPECT_EQ(ram32(0x200C), 0xEEFF0011u);
    EXPECT_TRUE(ppc_load_double_le(cpu, insn(ppctest::LFD), 0x2002, &v));  // misaligned
}

// ---- Multiple and string transfers ----------------------------------------------

TEST_F(PpcAccessTest, LoadMultipleKeepsABaseRegisterInItsRange)
{
    make(604);
    for (uint32_t i = 0; i < 4; i++)
        put32(0x3000 + 4 * i, 0x10 + i);
    set_msr(0);
    cpu->gpr[4] = 0x3000;
    ppc_lmw(cpu, insn(ppctest::LMW_R29));
    EXPECT_EQ(cpu->gpr[29], 0x10u);
    EXPECT_EQ(cpu->gpr[31], 0x12u);
    // The same word with rA = r30, inside r29..r31: r30 keeps its value.
    uint32_t in_range = (insn(ppctest::LMW_R29) & ~(0x1Fu << 16)) | 30u << 16;
    // Loading starts at 0x3004, so r29 gets 0x11. The word at 0x3008 belongs to r30 and is passed
    // over, not handed to the next register, so r31 gets 0x13 from 0x300C.
    cpu->gpr[30] = 0x3004;
    ppc_lmw(cpu, in_range);
    EXPECT_EQ(cpu->gpr[29], 0x11u);
    EXPECT_EQ(cpu->gpr[30], 0x3004u);
    EXPECT_EQ(cpu->gpr[31], 0x13u);

    cpu->gpr[29] = 0xA;
    cpu->gpr[30] = 0xB;
    cpu->gpr[31] = 0xC;
    cpu->gpr[4] = 0x3100;
    ppc_stmw(cpu, insn(ppctest::STMW_R29));
    EXPECT_EQ(ram32(0x3100), 0xAu);
    EXPECT_EQ(ram32(0x3108), 0xCu);
}

TEST_F(PpcAccessTest, LoadMultipleAlignmentPerModel)
{
    make(604);
    set_msr(0);
    cpu->gpr[4] = 0x3002;
    ppc_lmw(cpu, insn(ppctest::LMW_R29));
    EXPECT_EQ(cpu->pc, 0x600u);
    EXPECT_EQ(cpu->dar, 0x3002u);

    cpu->model = 601;
    set_msr(0);
    // A marker value: PC still being 0x1234 afterwards proves that no exception was taken.
    cpu->pc = 0x1234;
    put32(0x3000, 0x00AABBCC);
    put32(0x3004, 0xDD000000);
    cpu->gpr[4] = 0x3001;
    ppc_lmw(cpu, insn(ppctest::LMW_R29));
    EXPECT_EQ(cpu->pc, 0x1234u);  // misaligned within a page: allowed
    EXPECT_EQ(cpu->gpr[29], 0xAABBCCDDu);
    two_pages();
    // Three words from 0x1FF9 end at 0x2004, on the second page.
    cpu->gpr[4] = 0x1FF9;  // translated, misaligned and across a page
    ppc_lmw(cpu, insn(ppctest::LMW_R29));
    EXPECT_EQ(cpu->pc, 0x600u);
}

TEST_F(PpcAccessTest, StringsFillRegistersAndWrapToR0)
{
    make(604);
    set_msr(0);
    for (uint32_t i = 0; i < 32; i++)
        ram[0x4000 + i] = (uint8_t)(0xA0 + i);
    cpu->gpr[4] = 0x4000;
    // All ones beforehand, so the result 0xA4000000 shows that the bytes after the fifth one are
    // cleared.
    cpu->gpr[0] = 0xFFFFFFFF;
    ppc_lswi(cpu, insn(ppctest::LSWI_R31_5));
    EXPECT_EQ(cpu->gpr[31], 0xA0A1A2A3u);
    EXPECT_EQ(cpu->gpr[0], 0xA4000000u);

    ppc_lswi(cpu, insn(ppctest::LSWI_R5_32));  // NB 0: 32 bytes into r5..r12
    EXPECT_EQ(cpu->gpr[5], 0xA0A1A2A3u);
    EXPECT_EQ(cpu->gpr[12], 0xBCBDBEBFu);

    cpu->xer = 0;  // indexed form with a count of 0: nothing
    cpu->gpr[3] = 0x77;
    // r5 is the index register of lswx, so the 0xA0A1A2A3 loaded above has to go.
    cpu->gpr[5] = 0;
    ppc_lswx(cpu, insn(ppctest::LSWX));
    EXPECT_EQ(cpu->gpr[3], 0x77u);

    cpu->gpr[5] = 0x01020304;
    cpu->gpr[6] = 0x05060708;
    cpu->gpr[4] = 0x4100;
    // Six bytes are all of r5 and then the top half of r6; the check at 0x4106 makes sure that
    // nothing follows them.
    ppc_stswi(cpu, insn(ppctest::STSWI_R5_6));
    EXPECT_EQ(ram32(0x4100), 0x01020304u);
    EXPECT_EQ(ram32(0x4104) & 0xFFFF0000, 0x05060000u);
    EXPECT_EQ(ram[0x4106], 0u);

    // XER still holds a count of 0 here, so the refusal cannot come from an actual transfer.
    set_msr(PPC_MSR_LE);  // little-endian mode refuses strings, even empty ones
    ppc_lswx(cpu, insn(ppctest::LSWX));
    EXPECT_EQ(cpu->pc, 0x600u);
}

TEST_F(PpcAccessTest, LscbxStopsAtTheCompareByte)
{
    make(601);
    set_msr(0);
    ram[0x5000] = 'a';
    ram[0x5001] = 'b';
    ram[0x5002] = 'c';
    ram[0x5003] = 'd';
    cpu->gpr[4] = 0x5000;
    cpu->gpr[5] = 0;
    // XER holds the byte to look for in bits 8 to 15 and the count in the low 7 bits. The match is
    // the third of ten bytes: it is still loaded, the count becomes 3, and CR0 gets EQ along with
    // the copied SO.
    cpu->xer = SO | 'c' << 8 | 10;
    cpu->cr = 0;
    ppc_lscbx(cpu, insn(ppctest::LSCBX_DOT));
    EXPECT_EQ(cpu->gpr[3], 0x61626300u);
    EXPECT_EQ(cpu->xer & 0x7F, 3u);
    EXPECT_EQ(cpu->cr, EQ | CR_SO);

    cpu->xer = 'z' << 8 | 6;  // no match: six bytes, XER unchanged
    // r5 is the index and must be 0 so that the string starts at 0x5000 again.
    cpu->gpr[3] = cpu->gpr[4 + 1] = 0;
    ppc_lscbx(cpu, insn(ppctest::LSCBX_DOT));
    EXPECT_EQ(cpu->gpr[3], 0x61626364u);
    EXPECT_EQ(cpu->xer, (uint32_t)('z' << 8 | 6));
    EXPECT_EQ(cpu->cr, 0u);
}

TEST_F(PpcAccessTest, StoreConditionalNeedsOnlyAReservation)
{
    make(604);
    set_msr(0);
    cpu->gpr[4] = 0x6000;
    cpu->gpr[5] = 0x10;
    cpu->gpr[3] = 0xFEEDFACE;
    cpu->xer = SO;
    // Without a reservation nothing is written, and CR0 holds only the SO copied from XER.
    cpu->reserve = 0;
    ppc_stwcx(cpu, insn(ppctest::STWCX));
    EXPECT_EQ(ram32(0x6010), 0u);
    EXPECT_EQ(cpu->cr >> 28, 1u);  // SO only

    cpu->reserve = 1;
    // Only the reserve flag decides: the store goes to 0x6010 whatever reserve_addr says, and uses
    // up the reservation.
    cpu->reserve_addr = 0x9990;  // another address still stores
    ppc_stwcx(cpu, insn(ppctest::STWCX));
    EXPECT_EQ(ram32(0x6010), 0xFEEDFACEu);
    EXPECT_EQ(cpu->cr >> 28, 3u);  // EQ and SO
    EXPECT_EQ(cpu->reserve, 0u);

    // The effective address becomes 0x6012, which is not a multiple of 4.
    cpu->gpr[5] = 0x12;  // misaligned on the 604
    cpu->reserve = 1;
    ppc_stwcx(cpu, insn(ppctest::STWCX));
    EXPECT_EQ(cpu->pc, 0x600u);
    EXPECT_EQ(cpu->reserve, 0u);  // the exception cancels it
}

}  // namespace
