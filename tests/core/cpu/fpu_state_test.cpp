// The FPU record: creation, the condition codes, the 32 predicates, the
// FSAVE/FRESTORE frames of the 68881/68882 and of the 68040, and the record
// carried through a CPU checkpoint.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/cpu/fpu_extended.h"
#include "core/cpu/fpu_state.h"
#include "cpu_fixture.h"
#include "support/test_support.h"

namespace cputest {
namespace {

// Lets a unique_ptr release a record from fpu_new through fpu_free instead of delete.
struct FpuDeleter {
    void operator()(fpu_state_t *fpu) const { fpu_free(fpu); }
};
using FpuPtr = std::unique_ptr<fpu_state_t, FpuDeleter>;

// Guest address of the frames; the checkpoint test puts a second one 0x100 bytes higher.
constexpr uint32_t FRAME = 0x4000;

class FpuStateTest : public MachineTest {
protected:
    FpuPtr fpu{fpu_new()};

    void SetUp() override
    {
        MachineTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use fpu
        // without checking it.
        ASSERT_TRUE(fpu);
    }

    // An FPU that has run instructions, with something in every field a
    // frame carries.
    void make_busy()
    {
        fpu->non_null = 1;
        fpu->fp[2] = fpu_reg_make(0x3FFF, 0xC000000000000000ULL);
        // Bit 0x0400 is DZ in both registers: enabled here and raised in fpsr below. Their overlap
        // is what makes the exception count as pending in a saved frame.
        fpu->fpcr = 0x0400;
        fpu->fpsr = 0x0C000400;
        fpu->fpiar = 0x1234;
        fpu->reported_mask = 0x0400;
        fpu->exc_operand = fpu_reg_make(0xC001, 0x8000000000000001ULL);
    }

    void fill_frame(uint32_t head)
    {
        // Covers 100 bytes, the longest frame tested, with a pattern that shows which words a save
        // left alone. The header goes in afterwards because the loop also fills offset 0.
        for (uint32_t i = 0; i < 100; i += 4)
            put32(FRAME + i, 0xA5A5A5A5);
        put32(FRAME, head);
    }
};

TEST_F(FpuStateTest, FreshFpuHoldsNansAndSavesANullFrame)
{
    for (const fpu_reg_t &r : fpu->fp) {
        EXPECT_EQ(r.exp, 0x7FFF);
        EXPECT_EQ(r.mant, ~0ULL);
    }
    // The OR is zero only if all of these fields are, so one check covers them.
    EXPECT_EQ(fpu->fpcr | fpu->fpsr | fpu->fpiar | fpu->reported_mask | fpu->non_null, 0u);

    // Starts as all ones, so reading back 0 proves that the save wrote the word.
    put32(FRAME, 0xFFFFFFFF);
    EXPECT_EQ(fpu_fsave_68881(fpu.get(), FRAME), 4);
    EXPECT_EQ(get32(FRAME), 0u);
    put32(FRAME, 0xFFFFFFFF);
    EXPECT_EQ(fpu_fsave_68040(fpu.get(), FRAME), 4);
    EXPECT_EQ(get32(FRAME), 0u);
}

TEST_F(FpuStateTest, ConditionCodesFollowTheStoredResult)
{
    struct Case {
        uint16_t exp;
        uint64_t mant;
        uint32_t cc;
    } cases[] = {
        {0x3FFF, 0x8000000000000000ULL, 0},
        {0x8000, 0, FPSR_CC_N | FPSR_CC_Z},  // -0
        {0xFFFF, 0, FPSR_CC_N | FPSR_CC_I},  // -infinity
        {0xFFFF, 0xC000000000000000ULL, FPSR_CC_N | FPSR_CC_NAN},
        {0x7FFF, 1, FPSR_CC_NAN},
        {0x4000, 0, 0},  // an unnormal zero is no zero
        {0x0000, 1, 0},  // smallest denormal
    };
    for (const Case &c : cases) {
        // Bits 27-24, the condition codes, start clear, while nearly all the others are set. The
        // result must equal this value with the codes added, so a call that disturbed the
        // exception or quotient bits would show.
        fpu->fpsr = 0xF0FFFFF8;
        fpu_set_cc(fpu.get(), c.exp, c.mant);
        EXPECT_EQ(fpu->fpsr, 0xF0FFFFF8 | c.cc) << std::hex << c.exp << " " << c.mant;
    }
}

// The low four predicate bits are the relations the predicate accepts: bit 0
// equal, bit 1 greater, bit 2 less, bit 3 unordered.
TEST_F(FpuStateTest, PredicatesAcceptTheirRelations)
{
    // Pairs a condition code pattern with the index of the predicate bit that accepts it. NaN
    // outweighs the sign, so NAN with N is still unordered.
    struct Result {
        uint32_t cc;
        int relation;
    } results[] = {
        {0, 1},                      // +1: greater
        {FPSR_CC_I, 1},              // +inf
        {FPSR_CC_Z, 0},              // +0
        {FPSR_CC_Z | FPSR_CC_N, 0},  // -0
        {FPSR_CC_N, 2},              // -1: less
        {FPSR_CC_N | FPSR_CC_I, 2},  // -inf
        {FPSR_CC_NAN, 3},
        {FPSR_CC_NAN | FPSR_CC_N, 3},
    };
    for (const Result &r : results) {
        for (unsigned p = 0; p < 32; p++) {
            // Set again for each predicate, since a BSUN raised by an earlier one would otherwise
            // still be there.
            fpu->fpsr = r.cc;
            // Predicate 6 is binary 0110: shifted by 1 or 2 it gives 1, so greater and less are
            // accepted, while equal and unordered give 0. Bit 4 does not alter the answer; it
            // makes predicates 16 to 31 raise BSUN and IOP when the operands are unordered.
            bool expected = ((p & 15) >> r.relation) & 1;
            EXPECT_EQ(fpu_test_condition(fpu.get(), p), expected) << "cc " << r.cc << " p " << p;
            bool bsun = r.relation == 3 && p >= 16;
            EXPECT_EQ(fpu->fpsr & ~FPSR_CC_MASK, bsun ? FPSR_BSUN | FPSR_AEXC_IOP : 0u)
                << "cc " << r.cc << " p " << p;
        }
    }
}

TEST_F(FpuStateTest, IdleFrame68881CarriesTheExceptionState)
{
    make_busy();
    fill_frame(0);
    // The length is the 4-byte header plus the 0x38 bytes named in its second byte. Of the state,
    // the reported mask goes to offset 8 and the exception operand to 40, 44 and 48, with its
    // exponent in the upper half of the first word.
    ASSERT_EQ(fpu_fsave_68881(fpu.get(), FRAME), 60);
    EXPECT_EQ(get32(FRAME), 0x1F380000u);
    EXPECT_EQ(get32(FRAME + 4), 0u);
    EXPECT_EQ(get32(FRAME + 8), 0x0400u);
    for (uint32_t off = 12; off <= 36; off += 4)
        EXPECT_EQ(get32(FRAME + off), 0u) << off;
    EXPECT_EQ(get32(FRAME + 40), 0xC0010000u);
    EXPECT_EQ(get32(FRAME + 44), 0x80000000u);
    EXPECT_EQ(get32(FRAME + 48), 0x00000001u);
    EXPECT_EQ(get32(FRAME + 52), 0u);
    EXPECT_EQ(get32(FRAME + 56), 0x01000000u);  // DZ is set and enabled
    EXPECT_EQ(get32(FRAME + 60), 0xA5A5A5A5u);
    // A save also puts the FPU back into the null state, though the programmer's registers keep
    // their values.
    EXPECT_EQ(fpu->non_null, 0);
    EXPECT_EQ(fpu->reported_mask, 0u);

    // The registers stay; restoring brings the frame's fields back.
    fpu->exc_operand = fpu_reg_t{};
    ASSERT_EQ(fpu_frestore_68881(fpu.get(), FRAME), 60);
    EXPECT_EQ(fpu->non_null, 1);
    EXPECT_EQ(fpu->reported_mask, 0x0400u);
    EXPECT_EQ(fpu->exc_operand.exp, 0xC001);
    EXPECT_EQ(fpu->exc_operand.mant, 0x8000000000000001ULL);
    EXPECT_EQ(fpu->fp[2].mant, 0xC000000000000000ULL);
    EXPECT_EQ(fpu->fpcr, 0x0400u);

    // Nothing pending: the last word is 0.
    fpu->fpcr = 0;
    // The restore made the FPU non-null, so this writes a full idle frame again. With fpcr at 0 no
    // exception is enabled and none can be pending.
    fpu_fsave_68881(fpu.get(), FRAME);
    EXPECT_EQ(get32(FRAME + 56), 0u);
}

TEST_F(FpuStateTest, NullFrameResetsOnlyAnFpuThatRan)
{
    // Null already: the registers are kept.
    fpu->fp[1] = fpu_reg_make(0x3FFF, 0x8000000000000000ULL);
    fpu->fpcr = 0x30;
    fpu->reported_mask = 0x800;
    // A zero top byte is enough to make the frame null; the other 24 bits are ignored. The
    // reported mask is cleared even though the registers stay.
    put32(FRAME, 0x00FFFFFF);
    EXPECT_EQ(fpu_frestore_68881(fpu.get(), FRAME), 4);
    EXPECT_EQ(fpu->fp[1].exp, 0x3FFF);
    EXPECT_EQ(fpu->fpcr, 0x30u);
    EXPECT_EQ(fpu->reported_mask, 0u);

    for (int model040 = 0; model040 < 2; model040++) {
        // Marks the FPU as having run, so here the same null frame resets the registers to NaNs
        // and the control fields to 0, on both models.
        make_busy();
        put32(FRAME, 0);
        int n =
            model040 ? fpu_frestore_68040(fpu.get(), FRAME) : fpu_frestore_68881(fpu.get(), FRAME);
        EXPECT_EQ(n, 4);
        EXPECT_EQ(fpu->fp[2].exp, 0x7FFF);
        EXPECT_EQ(fpu->fp[2].mant, ~0ULL);
        EXPECT_EQ(fpu->fpcr | fpu->fpsr | fpu->fpiar | fpu->reported_mask | fpu->non_null, 0u);
        EXPECT_EQ(fpu->exc_operand.exp | fpu->exc_operand.mant, 0u);
    }
}

TEST_F(FpuStateTest, FrestoreChecksVersionAndSize)
{
    // The first byte of the header is the version and the second the size of what follows. The
    // 68881 side takes 0x1F and 0x20 with size 0x38; the 68040 side takes 0x41 with 0x00, 0x30 or
    // 0x60, and the length is that size plus 4, so 0x30 gives 52.
    struct Case {
        bool model040;
        uint32_t head;
        int length;
    } cases[] = {
        {false, 0x1F380000, 60}, {false, 0x20380000, 60}, {false, 0x1F180000, -1},
        {false, 0x21380000, -1}, {false, 0x41000000, -1}, {true, 0x41000000, 4},
        {true, 0x41300000, 52},  {true, 0x41600000, 100}, {true, 0x41180000, -1},
        {true, 0x1F380000, -1},
    };
    for (const Case &c : cases) {
        make_busy();
        // Cleared so that an accepted frame is seen to set it. A refused frame must leave the
        // entire record as it was, which the snapshot below checks.
        fpu->non_null = 0;
        fill_frame(c.head);
        fpu_state_t before = *fpu;
        int n = c.model040 ? fpu_frestore_68040(fpu.get(), FRAME)
                           : fpu_frestore_68881(fpu.get(), FRAME);
        EXPECT_EQ(n, c.length) << std::hex << c.head;
        if (n < 0) {
            EXPECT_EQ(std::memcmp(&before, fpu.get(), sizeof before), 0) << std::hex << c.head;
        } else {
            EXPECT_EQ(fpu->non_null, 1) << std::hex << c.head;
        }
    }
}

TEST_F(FpuStateTest, Fsave68040WritesOneWord)
{
    make_busy();
    fill_frame(0);
    EXPECT_EQ(fpu_fsave_68040(fpu.get(), FRAME), 4);
    // Version 0x41 with size 0: the exception operand and mask are not carried, and the word after
    // the header keeps its fill pattern.
    EXPECT_EQ(get32(FRAME), 0x41000000u);
    EXPECT_EQ(get32(FRAME + 4), 0xA5A5A5A5u);
    EXPECT_EQ(fpu->non_null, 0);
    EXPECT_EQ(fpu->reported_mask, 0u);
    EXPECT_EQ(fpu->fpiar, 0x1234u);
}

// A checkpoint taken between an FPU exception and its handler's FSAVE gives
// the same frame after the restore.
TEST_F(FpuStateTest, CheckpointKeepsTheFrameState)
{
    tqtest::TempDir dir;
    std::string path = dir.file("fpu.checkpoint");
    for (uint32_t model : {CPU_68020, CPU_68030, CPU_68040}) {
        CpuPtr cpu = make_cpu(model);
        ASSERT_TRUE(cpu && cpu->fpu);
        fpu_state_t *f = cpu->fpu;
        // The values differ from those of a fresh FPU, so a field missing from the checkpoint
        // would show in the comparison.
        f->non_null = 1;
        f->fp[5] = fpu_reg_make(0x8000, 0);
        f->fpcr = 0x3470;
        f->fpsr = 0x0F0A0800;
        f->reported_mask = 0x0800;
        f->exc_operand = fpu_reg_make(0x7FFF, 0x4000000000000000ULL);
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(out, nullptr);
        cpu_checkpoint_save(cpu.get(), out);
        // The file has to be closed before it is opened for reading, and the result tells whether
        // the write succeeded.
        ASSERT_TRUE(ckpt_close(out));

        checkpoint_t *in = ckpt_open_read(path.c_str());
        ASSERT_NE(in, nullptr);
        CpuPtr back(cpu_create_with_fpu(model, true, in));
        // Asked before the close, while the handle is still valid.
        EXPECT_FALSE(ckpt_failed(in));
        ckpt_close(in);
        ASSERT_TRUE(back && back->fpu);
        // Must come before the saves below, because FSAVE clears non_null and the reported mask in
        // the record it saves.
        EXPECT_EQ(std::memcmp(back->fpu, f, sizeof(fpu_state_t)), 0) << model;

        int n = model == CPU_68040 ? fpu_fsave_68040(f, FRAME) : fpu_fsave_68881(f, FRAME);
        std::vector<uint32_t> saved;
        for (int i = 0; i < n; i += 4)
            saved.push_back(get32(FRAME + (uint32_t)i));
        int m = model == CPU_68040 ? fpu_fsave_68040(back->fpu, FRAME + 0x100)
                                   : fpu_fsave_68881(back->fpu, FRAME + 0x100);
        ASSERT_EQ(n, m);
        for (int i = 0; i < n; i += 4)
            EXPECT_EQ(get32(FRAME + 0x100 + (uint32_t)i), saved[(size_t)i / 4]) << i;
    }
}

}  // namespace
}  // namespace cputest
