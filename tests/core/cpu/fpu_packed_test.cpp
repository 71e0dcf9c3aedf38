// Packed decimal conversion: the listed cases, then both directions compared
// with exact rational arithmetic over random operands.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>

#include "core/cpu/fpu_packed.h"
#include "support/fpu_reference.h"

namespace {

// Builds a zeroed FPU whose control register holds nothing but the rounding mode. Since fpsr
// starts at 0, the tests can compare the whole register and catch a stray flag as well as a lost
// one.
fpu_state_t make_fpu(uint32_t mode)
{
    fpu_state_t fpu{};
    fpu.fpcr = mode << FPCR_MODE_SHIFT;
    return fpu;
}

// The three longwords of a packed operand, highest first. In l0, bit 31 is the sign, bit 30 the
// exponent sign, bits 27-16 three exponent digits and bits 3-0 the integer digit; l1 and l2 hold
// 16 fraction digits. So 0x40010001, 0x50000000, 0 reads as 1.5E-1.
struct Packed {
    uint32_t l0, l1, l2;
};

TEST(FpuPacked, ReadEdgeCases)
{
    struct Row {
        const char *what;
        Packed in;
        uint16_t exp;
        uint64_t mant;
        uint32_t fpsr;
    };
    // Expected values follow from the binary form: 1.5E-1 is 1.2 * 2^-3, so the exponent is 0x3FFF
    // - 3 = 0x3FFC and the endless 0x9999... mantissa rounds up to end in A. A digit nibble above
    // 9 counts at its binary value, so A gives 10, which is 1.25 * 2^3.
    const Row rows[] = {
        {"1.0", {0x00000001, 0, 0}, 0x3FFF, 0x8000000000000000ULL, 0},
        {"1.5E-1 rounds with INEX1",
         {0x40010001, 0x50000000, 0},
         0x3FFC,
         0x999999999999999AULL,
         FPSR_INEX1},
        {"+infinity", {0x7FFF0000, 0, 0}, 0x7FFF, 0, 0},
        {"negative quiet NaN", {0xFFFF0000, 0xC0000000, 0}, 0xFFFF, 0xC000000000000000ULL, 0},
        {"signalling NaN kept as it is",
         {0x7FFF0000, 0x80000000, 1},
         0x7FFF,
         0x8000000000000001ULL,
         0},
        {"nibble A in the integer digit", {0x0000000A, 0, 0}, 0x4002, 0xA000000000000000ULL, 0},
        {"negative zero", {0x80000000, 0, 0}, 0x8000, 0, 0},
        {"largest exponent digits",
         {0x09990009, 0x99999999, 0x99999999},
         0x4CF8,
         0xF38DB1F9DD3DAB56ULL,
         FPSR_INEX1},
    };
    for (const Row &row : rows) {
        fpu_state_t fpu = make_fpu(FPU_MODE_NEAREST);
        // With single precision applied, the 1.5E-1 row would end up as 0x99999A0000000000 instead
        // of the full 64-bit mantissa. The INEX2 bit is set here too, so the check on fpcr below
        // covers an enable bit as well as the precision field.
        fpu.fpcr |= FPU_PREC_SINGLE << FPCR_PREC_SHIFT | FPSR_INEX2;  // precision must not apply
        fpu_reg_t r = fpx_from_packed(&fpu, row.in.l0, row.in.l1, row.in.l2);
        EXPECT_EQ(r.exp, row.exp) << row.what;
        EXPECT_EQ(r.mant, row.mant) << row.what;
        EXPECT_EQ(fpu.fpsr, row.fpsr) << row.what;
        // The mode is left out of the expected value because round to nearest is encoded as 0.
        EXPECT_EQ(fpu.fpcr, (FPU_PREC_SINGLE << FPCR_PREC_SHIFT) | FPSR_INEX2) << row.what;
    }
}

TEST(FpuPacked, WriteEdgeCases)
{
    struct Row {
        const char *what;
        uint16_t exp;
        uint64_t mant;
        // A positive k is the number of significant digits; zero or a negative k asks for -k
        // digits after the decimal point. 123.456 with k=5 therefore becomes 1.2346E2, and with
        // k=0 the units digit is the last one kept.
        int k;
        uint32_t mode;
        Packed out;
        uint32_t fpsr;
    };
    const uint64_t one = 0x8000000000000000ULL;
    // Rounding can change the exponent: 9.99 with two digits becomes 10, stored as 1E1. For 0.001
    // with k=0 the direction decides the result: to nearest gives digit 0 with an exponent field
    // of 1, toward plus gives 1E0. The 2.5 and 3.5 rows go to 2 and 4, so a tie picks the even
    // digit whichever way that lies.
    const Row rows[] = {
        {"1.0 k=1", 0x3FFF, one, 1, FPU_MODE_NEAREST, {0x00000001, 0, 0}, 0},
        {"1.0 k=0", 0x3FFF, one, 0, FPU_MODE_NEAREST, {0x00000001, 0, 0}, 0},
        {"123.456 k=5",
         0x4005,
         0xF6E978D4FDF3B646ULL,
         5,
         FPU_MODE_NEAREST,
         {0x00020001, 0x23460000, 0},
         FPSR_INEX2},
        {"9.99 k=2 carries into a new digit",
         0x4002,
         0x9FD70A3D70A3D70AULL,
         2,
         FPU_MODE_NEAREST,
         {0x00010001, 0, 0},
         FPSR_INEX2},
        {"0.001 k=0 to nearest",
         0x3FF5,
         0x83126E978D4FDF3BULL,
         0,
         FPU_MODE_NEAREST,
         {0x00010000, 0, 0},
         FPSR_INEX2},
        {"0.001 k=0 toward plus",
         0x3FF5,
         0x83126E978D4FDF3BULL,
         0,
         FPU_MODE_PLUS,
         {0x00000001, 0, 0},
         FPSR_INEX2},
        {"k=20 gives 17 digits and OPERR",
         0x3FFF,
         one,
         20,
         FPU_MODE_NEAREST,
         {0x00000001, 0, 0},
         FPSR_OPERR},
        {"-0", 0x8000, 0, 5, FPU_MODE_NEAREST, {0x80000000, 0, 0}, 0},
        {"unnormal zero", 0x4010, 0, 5, FPU_MODE_NEAREST, {0x00000000, 0, 0}, 0},
        {"-infinity", 0xFFFF, 0, 5, FPU_MODE_NEAREST, {0xFFFF0000, 0, 0}, 0},
        {"signalling NaN quieted",
         0x7FFF,
         0x8000000000001234ULL,
         5,
         FPU_MODE_NEAREST,
         {0x7FFF0000, 0xC0000000, 0x1234},
         FPSR_SNAN},
        {"-2.5 k=1 ties to even",
         0xC000,
         0xA000000000000000ULL,
         1,
         FPU_MODE_NEAREST,
         {0x80000002, 0, 0},
         FPSR_INEX2},
        {"3.5 k=1 ties to even",
         0x4000,
         0xE000000000000000ULL,
         1,
         FPU_MODE_NEAREST,
         {0x00000004, 0, 0},
         FPSR_INEX2},
        {"-2.5 k=1 toward minus",
         0xC000,
         0xA000000000000000ULL,
         1,
         FPU_MODE_MINUS,
         {0x80000003, 0, 0},
         FPSR_INEX2},
    };
    for (const Row &row : rows) {
        fpu_state_t fpu = make_fpu(row.mode);
        uint32_t out[3];
        fpx_to_packed(&fpu, row.exp, row.mant, row.k, out);
        EXPECT_EQ(out[0], row.out.l0) << row.what;
        EXPECT_EQ(out[1], row.out.l1) << row.what;
        EXPECT_EQ(out[2], row.out.l2) << row.what;
        EXPECT_EQ(fpu.fpsr, row.fpsr) << row.what;
    }

    // 1.0E-1000: the exponent needs a thousands digit.
    fpu_state_t fpu = make_fpu(FPU_MODE_NEAREST);
    // The reader weighs the hundreds nibble by 100 even when it is above 9, so 10 * 100 with the
    // exponent sign set gives 10^-1000, which three decimal digits cannot express.
    fpu_reg_t tiny = fpx_from_packed(&fpu, 0x4A000001, 0, 0);  // hundreds nibble 10
    uint32_t out[3];
    // Drops what the read left behind, so the flags checked below come from the write alone.
    fpu.fpsr = 0;
    fpx_to_packed(&fpu, tiny.exp, tiny.mant, 17, out);
    // The exponent 1000 is split: its low digits 000 stay in bits 27-16 and the thousands digit 1
    // goes to bits 15-12. Bit 30 is the minus sign of the exponent, and the final 1 is the integer
    // digit.
    EXPECT_EQ(out[0], 0x40001001u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_TRUE(fpu.fpsr & FPSR_OPERR);
    EXPECT_TRUE(fpu.fpsr & FPSR_INEX2);
}

TEST(FpuPacked, DecimalExponent)
{
    fpu_state_t fpu = make_fpu(FPU_MODE_NEAREST);
    // An arbitrary pattern that must survive, since finding the exponent may not touch the status
    // register.
    fpu.fpsr = 0x1234;
    struct Row {
        uint16_t exp;
        uint64_t mant;
        int32_t want;
    };
    // The wanted number is the floor of log10 of the value. Neighbouring mantissas fall on either
    // side of a power of ten: the one ending in D lies just above 0.1 and gives -1, the one ending
    // in C just below and gives -2. An estimate from the binary exponent alone cannot tell them
    // apart.
    const Row rows[] = {
        {0x3FFF, 0x8000000000000000ULL, 0},      // 1
        {0x4002, 0xA000000000000000ULL, 1},      // 10
        {0x4002, 0x9FFFFFFFFFFFFFFFULL, 0},      // just below 10
        {0x3FFB, 0xCCCCCCCCCCCCCCCDULL, -1},     // 0.1 rounded up
        {0x3FFB, 0xCCCCCCCCCCCCCCCCULL, -2},     // 0.1 rounded down
        {0x7FFE, 0xFFFFFFFFFFFFFFFFULL, 4932},   // largest
        {0x0000, 0x0000000000000001ULL, -4951},  // smallest denormal
    };
    for (const Row &row : rows)
        EXPECT_EQ(fpx_decimal_exponent(&fpu, fpx_unpack(row.exp, row.mant)), row.want)
            << std::hex << row.exp << ":" << row.mant;
    EXPECT_EQ(fpu.fpsr, 0x1234u);
}

TEST(FpuPacked, BignumHelpers)
{
    bignum_t a, d;
    bignum_set_u64(&a, 7);
    bignum_mul_pow5(&a, 30);  // 7 * 5^30
    bignum_set_u64(&d, 1);
    bignum_mul_pow5(&d, 28);
    // Tells how the remainder compares with half the divisor: 0 exact, 1 below half, 2 exactly
    // half, 3 above half. 7/2 leaves 1 of 2, so 2; 7/4 leaves 3 of 4, so 3; 7/5 leaves 2 of 5, so
    // 1.
    int cls;
    EXPECT_EQ(bignum_div_bits(&a, &d, &cls), 175u);
    EXPECT_EQ(cls, 0);
    bignum_set_u64(&a, 7);
    bignum_set_u64(&d, 2);
    EXPECT_EQ(bignum_div_bits(&a, &d, &cls), 3u);
    EXPECT_EQ(cls, 2);
    // The numerator is not set again here or for the divisor 5, so these results also need the
    // division to leave it at 7.
    bignum_set_u64(&d, 4);
    EXPECT_EQ(bignum_div_bits(&a, &d, &cls), 1u);
    EXPECT_EQ(cls, 3);
    bignum_set_u64(&d, 5);
    EXPECT_EQ(bignum_div_bits(&a, &d, &cls), 1u);
    EXPECT_EQ(cls, 1);
    bignum_set_u64(&a, 0x8000000000000001ULL);
    // 100 is three words and four bits. Bit 0 moves to bit 100, which is bit 4 of word 3, and bit
    // 63 moves to bit 163, which is bit 3 of word 5.
    bignum_shl(&a, 100);
    EXPECT_EQ(a.count, 6u);
    EXPECT_EQ(a.words[3], 0x10u);
    EXPECT_EQ(a.words[5], 0x8u);
    // Growing past the last word drops the carry word.
    bignum_set_u64(&a, 3);
    // The low bit of 3 lands on the top bit of the last word, and the high bit would need one word
    // more. The count must stop at BIGNUM_WORDS.
    bignum_shl(&a, BIGNUM_WORDS * 32 - 1);
    EXPECT_EQ(a.count, (uint32_t)BIGNUM_WORDS);
    EXPECT_EQ(a.words[BIGNUM_WORDS - 1], 0x80000000u);
}

// Sends the whole batch in one run. A failure is recorded but does not stop the test, since a
// fatal assertion cannot be used in a function that returns a value; callers must check the number
// of answers before they index them.
std::vector<std::string> reference(const std::vector<std::string> &requests)
{
    std::vector<std::string> answers;
    std::string error;
    if (!tqtest::fpu_reference_run(requests, &answers, &error))
        ADD_FAILURE() << error;
    return answers;
}

TEST(FpuPacked, ReadMatchesExactArithmetic)
{
    std::mt19937_64 rng(125);
    std::vector<Packed> cases;
    std::vector<uint32_t> modes;
    std::vector<std::string> requests;
    for (int i = 0; i < 3000; i++) {
        // About one draw in sixteen may take any value from 0 to 15, the rest stay decimal, so
        // digits A to F turn up now and then among ordinary ones.
        auto nibble = [&]() -> uint32_t {
            return rng() % 16 == 0 ? (uint32_t)(rng() % 16) : (uint32_t)(rng() % 10);
        };
        Packed p{};
        for (int j = 0; j < 8; j++) {
            p.l1 = p.l1 << 4 | nibble();
            p.l2 = p.l2 << 4 | nibble();
        }
        if (rng() % 4 == 0)
            p.l2 = 0;  // short digit strings are exact more often
        p.l0 = (uint32_t)(rng() % 2) << 31 | (uint32_t)(rng() % 2) << 30 | nibble() << 24 |
               nibble() << 20 | nibble() << 16 | nibble();
        // Keeps both signs, the units digit of the exponent and the integer digit, so the exponent
        // is at most 15 in size.
        if (rng() % 8 == 0)
            p.l0 &= 0xC00F0000 | 0xF;  // small exponents
        if (((p.l0 >> 16) & 0x7FFF) == 0x7FFF)
            continue;
        uint32_t mode = (uint32_t)(rng() % 4);
        char buf[80];
        std::snprintf(buf, sizeof buf, "F %x %x %x %u", p.l0, p.l1, p.l2, mode);
        // The three vectors grow together, so one index later joins operand, mode, request and
        // answer.
        cases.push_back(p);
        modes.push_back(mode);
        requests.push_back(buf);
    }
    std::vector<std::string> answers = reference(requests);
    ASSERT_EQ(answers.size(), cases.size());
    int mismatches = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        unsigned exp, inexact;
        unsigned long long mant;
        ASSERT_EQ(std::sscanf(answers[i].c_str(), "%x %llx %u", &exp, &mant, &inexact), 3);
        fpu_state_t fpu = make_fpu(modes[i]);
        fpu_reg_t r = fpx_from_packed(&fpu, cases[i].l0, cases[i].l1, cases[i].l2);
        if (r.exp != exp || r.mant != mant || fpu.fpsr != (inexact ? FPSR_INEX1 : 0u)) {
            // Reports the first ten mismatches in full and goes on counting, so a broad failure
            // stays readable and still shows its extent.
            if (++mismatches <= 10)
                ADD_FAILURE() << requests[i] << ": want " << answers[i] << std::hex << ", got "
                              << r.exp << " " << r.mant << " fpsr " << fpu.fpsr;
        }
    }
    std::printf("[ packed ] %zu reads, %d mismatches\n", cases.size(), mismatches);
}

TEST(FpuPacked, WriteMatchesExactArithmetic)
{
    std::mt19937_64 rng(4125);
    struct Case {
        uint16_t exp;
        uint64_t mant;
        int k;
        uint32_t mode;
    };
    std::vector<Case> cases;
    std::vector<std::string> requests;
    for (int i = 0; i < 3000; i++) {
        Case c{};
        c.mode = (uint32_t)(rng() % 4);
        // Covers -64 to 63, the range of a signed 7-bit k. Half the cases then redraw it from -4
        // to 19, where the digit count matters most and 18 and 19 pass the limit of 17.
        c.k = (int)(rng() % 128) - 64;
        if (rng() % 2)
            c.k = (int)(rng() % 24) - 4;
        uint16_t sign = rng() % 2 ? 0x8000 : 0;
        switch (rng() % 5) {
        case 0: {  // next to a power of ten, where the decimal exponent is hardest
            fpu_state_t tmp = make_fpu(FPU_MODE_NEAREST);
            int n = (int)(rng() % 9000) - 4500;
            uint32_t g = (uint32_t)(n < 0 ? -n : n);
            uint32_t l0 = (n < 0 ? 0x40000000u : 0) | (g / 100 % 10) << 24 | (g / 10 % 10) << 20 |
                          (g % 10) << 16 | 1;
            if (g > 999)
                l0 = (n < 0 ? 0x40000000u : 0) | 0x09990001;  // beyond three digits: use 10^+-999
            fpu_reg_t r = fpx_from_packed(&tmp, l0, 0, 0);
            c.exp = r.exp;
            // Moves the mantissa by -1, 0 or +1 units in the last place; the -1 becomes 2^64 - 1
            // and subtracts by wrapping. Setting the top bit again keeps the operand normalised,
            // so 1.0 less one step turns into 0xFFFFFFFFFFFFFFFF at the same exponent, just under
            // 2.
            c.mant = r.mant + (uint64_t)((int)(rng() % 3) - 1);
            c.mant |= 0x8000000000000000ULL;
            break;
        }
        case 1:  // anywhere in the range, denormals included
            c.exp = (uint16_t)(rng() % 0x7FFF);
            // The integer bit is forced on except at exponent 0, where a clear one makes a
            // denormal. The modulus above stops at 0x7FFE, which leaves out infinities and NaNs.
            c.mant = rng() | (c.exp ? 0x8000000000000000ULL : 0);
            if (c.mant == 0)
                c.mant = 1;
            break;
        case 2: {  // n + 1/2 with the last digit at the units: an exact tie
            uint64_t n = rng() >> (24 + rng() % 40);
            uint64_t twice = 2 * n + 1;
            int z = __builtin_clzll(twice);
            c.mant = twice << z;
            // Gives mant the value twice / 2. For n = 2, twice is 5 and z is 61, so the mantissa
            // is 0xA000000000000000 and the exponent 0x4000, which is 2.5. As twice is odd it is
            // never zero, which __builtin_clzll requires.
            c.exp = (uint16_t)(0x3FFF + 63 - z - 1);
            c.k = 1;
            for (uint64_t t = n; t >= 10; t /= 10)
                c.k++;
            break;
        }
        default:  // moderate values with short mantissas
            c.exp = (uint16_t)(0x3FFF + (int)(rng() % 120) - 60);
            // Clears up to 59 low bits, so at least the top five remain open and many values have
            // short decimal forms.
            c.mant = (rng() | 0x8000000000000000ULL) & (~0ULL << (rng() % 60));
            break;
        }
        // The sign goes in last because the branches above assign the exponent outright.
        c.exp |= sign;
        char buf[80];
        std::snprintf(buf, sizeof buf, "T %x %" PRIx64 " %d %u", c.exp, c.mant, c.k, c.mode);
        cases.push_back(c);
        requests.push_back(buf);
    }
    std::vector<std::string> answers = reference(requests);
    ASSERT_EQ(answers.size(), cases.size());
    int mismatches = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        unsigned l0, l1, l2, inexact, operr;
        ASSERT_EQ(
            std::sscanf(answers[i].c_str(), "%x %x %x %u %u", &l0, &l1, &l2, &inexact, &operr), 5);
        fpu_state_t fpu = make_fpu(cases[i].mode);
        uint32_t out[3];
        fpx_to_packed(&fpu, cases[i].exp, cases[i].mant, cases[i].k, out);
        uint32_t want_fpsr = (inexact ? FPSR_INEX2 : 0u) | (operr ? FPSR_OPERR : 0u);
        if (out[0] != l0 || out[1] != l1 || out[2] != l2 || fpu.fpsr != want_fpsr) {
            if (++mismatches <= 10)
                ADD_FAILURE() << requests[i] << ": want " << answers[i] << std::hex << ", got "
                              << out[0] << " " << out[1] << " " << out[2] << " fpsr " << fpu.fpsr;
        }
    }
    std::printf("[ packed ] %zu writes, %d mismatches\n", cases.size(), mismatches);
}

}  // namespace
