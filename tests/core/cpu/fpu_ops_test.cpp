// The FPU's operand conversions and general operations on the record alone:
// the edge cases of each, and randomized comparisons with the host's x87
// extended arithmetic (the same 64-bit significand) where it has one.

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_exec.h"
#include "core/cpu/fpu_extended.h"
#include "core/cpu/fpu_ops.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Gates the randomized halves of the tests. It is tested with a plain `if`, so the host comparison
// code must still compile where this is false, while the fixed tables run on any host.
constexpr bool HOST_X87 = true;
#else
constexpr bool HOST_X87 = false;
#endif

constexpr unsigned FINT = 0x01, FINTRZ = 0x03, FTWOTOX = 0x11, FETOX = 0x10, FGETEXP = 0x1E,
                   FGETMAN = 0x1F, FMOD = 0x21, FSGLDIV = 0x24, FREM = 0x25, FSCALE = 0x26,
                   FSGLMUL = 0x27, FSINCOS = 0x30, FCMP = 0x38, FTST = 0x3A;

constexpr uint32_t MODE_RZ = FPU_MODE_ZERO << FPCR_MODE_SHIFT;
constexpr uint32_t MODE_RM = FPU_MODE_MINUS << FPCR_MODE_SHIFT;
constexpr uint32_t MODE_RP = FPU_MODE_PLUS << FPCR_MODE_SHIFT;

// A register from its raw fields: bit 15 of exp is the sign, the low 15 bits are the exponent
// biased by 0x3FFF, and bit 63 of mant is an explicit integer bit. R(0xC000, 0xA000000000000000)
// is -(1.25 * 2^1) = -2.5.
fpu_reg_t R(uint16_t exp, uint64_t mant)
{
    return fpu_reg_make(exp, mant);
}
// Goes through fpx_from_double, so the tables written with D() rely on that conversion;
// MemoryFormatsLoadExactly checks it against spelled-out bits.
fpu_reg_t D(double v)
{
    return fpx_from_double(std::bit_cast<uint64_t>(v));
}
// The result expected from an invalid operation that had no NaN operand to pass on: sign clear,
// all mantissa bits set.
fpu_reg_t NAN_DEFAULT()
{
    return R(0x7FFF, ~0ULL);
}

// Comparing this text compares bits, not values: +0 and -0 differ, an unnormal differs from its
// normalised twin, and identical NaNs are equal.
std::string text(fpu_reg_t r)
{
    std::ostringstream s;
    s << std::hex << std::uppercase << "$" << r.exp << " $" << r.mant;
    return s.str();
}

// Expands to a bare EXPECT_EQ so that a caller can stream a message after it. A run() passed as an
// argument executes once, and its flags stay in f for the exc() and cc() checks that follow.
#define EXPECT_REG(actual, expected) EXPECT_EQ(text(actual), text(expected))

// The x87 extended format holds normal register values bit for bit.
long double to_host(fpu_reg_t r)
{
    // The significand fills bytes 0-7 and the sign with exponent bytes 8-9, both little-endian.
    // Denormals must not pass through here: exponent field 0 scales by 2^-16383 in these registers
    // (see the FGETEXP case) but by 2^-16382 in the x87.
    long double v = 0;
    std::memcpy(&v, &r.mant, 8);
    std::memcpy(reinterpret_cast<char *>(&v) + 8, &r.exp, 2);
    return v;
}

fpu_reg_t from_host(long double v)
{
    fpu_reg_t r{};
    std::memcpy(&r.mant, &v, 8);
    std::memcpy(&r.exp, reinterpret_cast<const char *>(&v) + 8, 2);
    return fpu_reg_make(r.exp, r.mant);
}

// Indexed by the FPCR mode number, so the order must stay nearest, zero, minus, plus, as in the rc
// table of x87_store.
constexpr int host_modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_DOWNWARD, FE_UPWARD};

// The x87 store of x to single or double under FPCR rounding mode m, with its
// inexact flag. It is one asm statement because g++ honours no floating-point
// environment: it is free to move a plain cast past a fetestexcept (and at -O3
// does), which loses the flag the cast raises.
#if defined(__x86_64__) || defined(__i386__)
template <typename T>
T x87_store(long double x, unsigned m, bool *inexact)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    // The x87 numbers its modes differently (01 is down, 10 up, 11 toward zero, in bits 10-11), so
    // the table is ordered by FPCR mode and holds the control word bits for each.
    static constexpr uint16_t rc[4] = {0x0000, 0x0C00, 0x0400, 0x0800};  // RN RZ RM RP
    uint16_t old, sw = 0;
    asm volatile("fnstcw %0" : "=m"(old));
    // With the exceptions masked, an overflowing or denormal store delivers its rounded value and
    // sets a flag instead of trapping.
    uint16_t cw = (uint16_t)((old & ~0x0C00) | rc[m] | 0x003F);  // every exception masked
    T r;
// fnclex has to come before the store so that the status word read after it holds this store's
// flags alone; bit 5 (0x20) is the precision flag. The non-popping fst is needed because the
// constraints tell the compiler that x stays on top of the x87 stack. The caller's control word is
// reloaded last.
#define X87_STORE(insn)                                                                            \
    asm volatile("fldcw %[cw]\n\tfnclex\n\t" insn " %[r]\n\tfnstsw %[sw]\n\tfldcw %[old]"          \
                 : [r] "=m"(r), [sw] "=m"(sw)                                                      \
                 : "t"(x), [cw] "m"(cw), [old] "m"(old))
    if constexpr (sizeof(T) == 4)
        X87_STORE("fsts");
    else
        X87_STORE("fstl");
#undef X87_STORE
    *inexact = (sw & 0x20) != 0;
    return r;
}
#else
// Keeps the callers compiling on hosts without an x87; they skip at run time before the result
// could matter.
template <typename T>
T x87_store(long double, unsigned, bool *inexact)
{
    *inexact = false;
    return T{};
}
#endif

// googletest builds a new fixture for each test, so f starts zeroed there, but within a test it
// carries over from one call to the next. Loops that call the converters directly therefore reset
// fpcr and fpsr themselves.
class FpuOps : public ::testing::Test {
protected:
    fpu_state_t f{};

    // FP0 := dst, then opmode with src; returns FP0.
    fpu_reg_t run(unsigned opmode, fpu_reg_t dst, fpu_reg_t src, uint32_t fpcr = 0)
    {
        // The destination is set even for monadic operations: the tests pass D(9) there as a value
        // that must not survive. Clearing fpsr means the flags read afterwards come from this one
        // operation.
        f.fp[0] = dst;
        f.fpcr = fpcr;
        f.fpsr = 0;
        fpu_arith_op(&f, opmode, src.exp, src.mant, 0);
        return f.fp[0];
    }
    // Masked but not shifted, so the results compare directly with the FPSR_ constants; quotient()
    // is shifted down to a plain byte with the sign in bit 7.
    uint32_t exc() const { return f.fpsr & FPSR_EXC_MASK; }
    uint32_t cc() const { return f.fpsr & FPSR_CC_MASK; }
    uint32_t quotient() const { return (f.fpsr & FPSR_QUOT_MASK) >> FPSR_QUOT_SHIFT; }

    // The rounding mode belongs to the thread, not to the fixture, so a mode left by a host loop
    // would leak into later tests.
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

// ---- Conversions --------------------------------------------------------------

TEST_F(FpuOps, MemoryFormatsLoadExactly)
{
    // The most negative integers have a magnitude that does not fit their own type. Here -128 is
    // -(2^7), and 0x3FFF + 7 with the sign bit gives 0xC006.
    EXPECT_REG(fpx_from_int8(-128), R(0xC006, 0x8000000000000000ULL));
    EXPECT_REG(fpx_from_int16(-32768), R(0xC00E, 0x8000000000000000ULL));
    EXPECT_REG(fpx_from_int32(INT32_MIN), R(0xC01E, 0x8000000000000000ULL));
    EXPECT_REG(fpx_from_int32(0), R(0, 0));
    EXPECT_REG(fpx_from_int32(5), R(0x4001, 0xA000000000000000ULL));
    // Single and double denormals become normal registers, since the wider exponent can hold them:
    // 0x3FFF - 149 = 0x3F6A.
    EXPECT_REG(fpx_from_single(0x00000001), R(0x3F6A, 0x8000000000000000ULL));  // 2^-149
    EXPECT_REG(fpx_from_single(0x00600000), R(0x3F80, 0xC000000000000000ULL));  // denormal
    EXPECT_REG(fpx_from_single(0x3FC00000), R(0x3FFF, 0xC000000000000000ULL));
    EXPECT_REG(fpx_from_single(0x80000000), R(0x8000, 0));
    EXPECT_REG(fpx_from_single(0xFF800000), R(0xFFFF, 0));
    // Bit 62 is the quiet bit. The load places the single's fraction below the integer bit and
    // leaves bit 62 clear, without raising anything.
    EXPECT_REG(fpx_from_single(0x7FA00000), R(0x7FFF, 0xA000000000000000ULL));  // stays signalling
    EXPECT_REG(fpx_from_double(0x0000000000000001ULL), R(0x3BCD, 0x8000000000000000ULL));
    EXPECT_REG(fpx_from_double(0x000FFFFFFFFFFFFFULL), R(0x3C00, 0xFFFFFFFFFFFFF000ULL));
    EXPECT_REG(D(-2.5), R(0xC000, 0xA000000000000000ULL));
    EXPECT_REG(fpx_from_double(0x7FF0000000000001ULL), R(0x7FFF, 0x8000000000000800ULL));
    // The exponent is the upper half of the first long word and the lower half is ignored on load.
    // The mantissa is taken as it stands, with no normalising; the store below writes the lower
    // half as zero.
    EXPECT_REG(fpx_from_mem12(0x0000FFFF, 0x40000000, 7), R(0x0000, 0x4000000000000007ULL));

    uint32_t out[3];
    fpx_to_mem12(0x8001, 0x8000000000000001ULL, out);
    EXPECT_EQ(out[0], 0x80010000u);
    EXPECT_EQ(out[1], 0x80000000u);
    EXPECT_EQ(out[2], 1u);
}

TEST_F(FpuOps, IeeeStoresRoundUnderflowAndOverflow)
{
    // The rows pin three rules. An overflow reports OVFL without INEX2, and gives infinity or the
    // largest finite value depending on whether the mode rounds away from zero for that sign. A
    // tiny result reports UNFL even when exact: 2^-130 is 2^19 units of 2^-149, hence 0x00080000.
    // Tininess is judged before rounding, so the value just under 2^-1022 rounds up to the
    // smallest normal double and still reports UNFL.
    struct Case {
        fpu_reg_t v;
        bool is_double;
        uint32_t fpcr;
        uint64_t bits;
        uint32_t flags;
    } cases[] = {
        {R(0x3F7D, 1ULL << 63), false, 0, 0x00080000, FPSR_UNFL},  // 2^-130
        {R(0x40C7, 1ULL << 63), false, 0, 0x7F800000, FPSR_OVFL},  // 2^200
        {R(0x40C7, 1ULL << 63), false, MODE_RZ, 0x7F7FFFFF, FPSR_OVFL},
        {R(0xC0C7, 1ULL << 63), false, MODE_RP, 0xFF7FFFFF, FPSR_OVFL},
        {R(0xC0C7, 1ULL << 63), false, MODE_RM, 0xFF800000, FPSR_OVFL},
        {R(0x3F69, 1ULL << 63), false, 0, 0, FPSR_UNFL | FPSR_INEX2},  // half the smallest
        {R(0x3F69, 3ULL << 62), false, 0, 1, FPSR_UNFL | FPSR_INEX2},  // above half
        {R(0x3C00 - 100, 1ULL << 63), true, MODE_RP, 1, FPSR_UNFL | FPSR_INEX2},
        {R(0xBC00 - 100, 1ULL << 63), true, MODE_RM, 0x8000000000000001ULL, FPSR_UNFL | FPSR_INEX2},
        {R(0x3C00 - 100, 1ULL << 63), true, MODE_RM, 0, FPSR_UNFL | FPSR_INEX2},
        {R(0x3C00, 0xFFFFFFFFFFFFFFFFULL), true, 0, 0x0010000000000000ULL, FPSR_UNFL | FPSR_INEX2},
        // A tie rounds to even.
        {R(0x3FFF, 0x8000000000000400ULL), true, 0, 0x3FF0000000000000ULL, FPSR_INEX2},
        {R(0x3FFF, 0x8000000000000C00ULL), true, 0, 0x3FF0000000000002ULL, FPSR_INEX2},
        {R(0x7FFF, 0xA000000000000000ULL), false, 0, 0x7FE00000, FPSR_SNAN},
        {R(0xFFFF, 0), true, 0, 0xFFF0000000000000ULL, 0},
        {R(0x8000, 0), false, 0, 0x80000000, 0},
        {R(0x4000, 0x4000000000000000ULL), false, 0, 0x3F800000, 0},  // unnormal 1.0
    };
    for (const Case &c : cases) {
        f.fpcr = c.fpcr;
        f.fpsr = 0;
        uint64_t bits = c.is_double ? fpx_to_double(&f, c.v.exp, c.v.mant)
                                    : fpx_to_single(&f, c.v.exp, c.v.mant);
        EXPECT_EQ(bits, c.bits) << text(c.v);
        EXPECT_EQ(exc(), c.flags) << text(c.v);
    }
}

TEST_F(FpuOps, IntegerStoresRoundAndSaturate)
{
    // The range is checked after rounding: 2147483647.5 ties to the even 2147483648 and saturates
    // with OPERR, while -2147483648.4 rounds to INT32_MIN, which fits, and is merely inexact.
    // OPERR comes without INEX2. A NaN stores the top 32, 16 or 8 bits of its mantissa, whatever
    // its sign.
    struct Case {
        fpu_reg_t v;
        int size;
        uint32_t fpcr;
        int32_t result;
        uint32_t flags;
    } cases[] = {
        {D(2147483647.5), 4, 0, INT32_MAX, FPSR_OPERR},
        {D(-2147483648.4), 4, 0, INT32_MIN, FPSR_INEX2},
        {D(1.0e10), 4, 0, INT32_MAX, FPSR_OPERR},
        {D(-1.0e10), 4, 0, INT32_MIN, FPSR_OPERR},
        {R(0xFFFF, 0), 4, 0, INT32_MIN, FPSR_OPERR},
        {R(0x7FFF, 0xC123456700000000ULL), 4, 0, (int32_t)0xC1234567, FPSR_OPERR},
        {D(2.5), 4, 0, 2, FPSR_INEX2},
        {D(3.5), 4, 0, 4, FPSR_INEX2},
        {D(-2.5), 4, MODE_RM, -3, FPSR_INEX2},
        {D(2.5), 4, MODE_RP, 3, FPSR_INEX2},
        {D(-2.9), 4, MODE_RZ, -2, FPSR_INEX2},
        {D(0.5), 4, 0, 0, FPSR_INEX2},
        {D(0.75), 4, 0, 1, FPSR_INEX2},
        {D(-0.25), 4, MODE_RM, -1, FPSR_INEX2},
        {D(0.25), 4, MODE_RP, 1, FPSR_INEX2},
        {D(-0.0), 4, 0, 0, 0},
        {D(40000.0), 2, 0, 0x7FFF, FPSR_OPERR},
        {D(-32768.4), 2, 0, -32768, FPSR_INEX2},
        {D(-32768.6), 2, 0, -32768, FPSR_OPERR},
        {R(0x7FFF, 0xC123456700000000ULL), 2, 0, (int16_t)0xC123, FPSR_OPERR},
        {D(127.4), 1, 0, 127, FPSR_INEX2},
        {D(-200.0), 1, 0, -128, FPSR_OPERR},
        {R(0xFFFF, 0xC100000000000000ULL), 1, 0, (int8_t)0xC1, FPSR_OPERR},
    };
    for (const Case &c : cases) {
        f.fpcr = c.fpcr;
        f.fpsr = 0;
        // The narrower results widen with their sign, so one int32_t column serves all three
        // sizes.
        int32_t r = c.size == 4   ? fpx_to_int32(&f, c.v.exp, c.v.mant)
                    : c.size == 2 ? fpx_to_int16(&f, c.v.exp, c.v.mant)
                                  : fpx_to_int8(&f, c.v.exp, c.v.mant);
        EXPECT_EQ(r, c.result) << text(c.v) << " size " << c.size;
        EXPECT_EQ(exc(), c.flags) << text(c.v) << " size " << c.size;
    }
}

// Random values around the single and double ranges, their edges included,
// rounded to single, double and int32 in every mode, against the x87.
TEST_F(FpuOps, StoresMatchTheHostInEveryMode)
{
    if (!HOST_X87)
        GTEST_SKIP() << "needs the x87 extended format";
    // The fixed seed makes a failure reproducible from run to run.
    std::mt19937_64 rng(20240611);
    // Unbiased exponents: 0 and 30 for the integers, then the smallest normal, smallest denormal
    // and largest exponent of single and of double. Each value lands within 4 of its centre, so
    // both sides of each edge are hit.
    const int centres[] = {0, 30, -126, -149, 127, -1022, -1074, 1023};
    for (int i = 0; i < 4000; i++) {
        int e = centres[i % 8] + (int)(rng() % 9) - 4;
        uint64_t mant = rng() | (1ULL << 63);
        // The shift is at most 63, so bit 63 survives and the value stays normal. As 5 and 8 share
        // no factor, short significands reach each of the centres.
        if (i % 5 == 0)
            mant &= ~0ULL << (rng() % 64);  // short significands: ties and exact values
        fpu_reg_t v = R((uint16_t)((rng() & 1 ? 0x8000 : 0) | (0x3FFF + e)), mant);
        volatile long double x = to_host(v);  // nor may llrintl below be folded or hoisted
        for (unsigned m = 0; m < 4; m++) {
            // This sets the mode for llrintl; x87_store loads its own control word from m.
            std::fesetround(host_modes[m]);
            f.fpcr = (uint32_t)m << FPCR_MODE_SHIFT;

            bool hs_inexact;
            float hs = x87_store<float>(x, m, &hs_inexact);
            f.fpsr = 0;
            EXPECT_EQ(fpx_to_single(&f, v.exp, v.mant), std::bit_cast<uint32_t>(hs))
                << text(v) << " mode " << m;
            // The host counts an overflow as inexact too.
            if (!(f.fpsr & FPSR_OVFL)) {
                EXPECT_EQ((f.fpsr & FPSR_INEX2) != 0, hs_inexact) << text(v) << " mode " << m;
            }

            bool hd_inexact;
            double hd = x87_store<double>(x, m, &hd_inexact);
            f.fpsr = 0;
            EXPECT_EQ(fpx_to_double(&f, v.exp, v.mant), std::bit_cast<uint64_t>(hd))
                << text(v) << " mode " << m;
            if (!(f.fpsr & FPSR_OVFL)) {
                EXPECT_EQ((f.fpsr & FPSR_INEX2) != 0, hd_inexact) << text(v) << " mode " << m;
            }

            // Far out of range llrintl has no defined result, so e < 40 is tested before hi is
            // believed. Beyond int32 the test asks for OPERR alone, the saturated values being
            // covered by the table above.
            long long hi = ::llrintl(x);
            f.fpsr = 0;
            int32_t r = fpx_to_int32(&f, v.exp, v.mant);
            if (e < 40 && hi >= INT32_MIN && hi <= INT32_MAX) {
                EXPECT_EQ(r, hi) << text(v) << " mode " << m;
            } else {
                EXPECT_TRUE(f.fpsr & FPSR_OPERR) << text(v) << " mode " << m;
            }
        }
    }
}

// ---- General operations -------------------------------------------------------

TEST_F(FpuOps, MovesNormaliseUnnormalsAndQuietNans)
{
    // 0.5 * 2^1 is rewritten as 1.0. A zero mantissa under a nonzero exponent, in the next case,
    // has nothing to shift up and becomes a zero of the same sign.
    EXPECT_REG(run(FPU_OP_FMOVE, D(9), R(0x4000, 0x4000000000000000ULL)), D(1.0));
    EXPECT_REG(run(FPU_OP_FMOVE, D(9), R(0xC000, 0)), R(0x8000, 0));
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_Z);
    // An unnormal turning denormal: the shift stops at exponent field 0.
    EXPECT_REG(run(FPU_OP_FMOVE, D(9), R(0x0002, 0x0000000000000001ULL)),
               R(0x0000, 0x0000000000000004ULL));
    // UNFL is expected although the shift by two, from exponent field 2 to 0, lost no bits.
    EXPECT_EQ(exc(), FPSR_UNFL);

    // Quieting sets bit 62 and keeps the sign and the other bits. FNEG below likewise leaves the
    // sign of a NaN alone.
    EXPECT_REG(run(FPU_OP_FMOVE, D(9), R(0xFFFF, 0xA000000000000000ULL)),
               R(0xFFFF, 0xE000000000000000ULL));
    EXPECT_EQ(exc(), FPSR_SNAN);
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_NAN);
    EXPECT_REG(run(FPU_OP_FNEG, D(9), R(0xFFFF, 0xC000000000000001ULL)),
               R(0xFFFF, 0xC000000000000001ULL));
    EXPECT_EQ(exc(), 0u);
    EXPECT_REG(run(FPU_OP_FABS, D(9), D(-3)), D(3));
    EXPECT_REG(run(FPU_OP_FNEG, D(9), D(0.0)), D(-0.0));
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_Z);
    // Rounded to the FPCR precision.
    EXPECT_REG(run(FPU_OP_FMOVE, D(9), R(0x3FFF, 0x8000008000000001ULL), 1u << FPCR_PREC_SHIFT),
               R(0x3FFF, 0x8000010000000000ULL));
    // Single keeps the bits down to bit 40. The discarded part was bit 39, exactly half, plus bit
    // 0, which breaks the tie upward.
    EXPECT_EQ(exc(), FPSR_INEX2);
}

TEST_F(FpuOps, IntegerPartsRoundByMode)
{
    // A zero result keeps the sign of its operand, as -0.5 to -0.0 shows. FINTRZ ignores the FPCR
    // mode: -1.75 under MODE_RM gives -1, not -2. The last row is 2^52 - 0.5, where the half is
    // the lowest bit a double has.
    struct Case {
        unsigned op;
        double x;
        uint32_t fpcr;
        double result;
        bool inexact;
    } cases[] = {
        {FINT, 2.5, 0, 2.0, true},
        {FINT, 3.5, 0, 4.0, true},
        {FINT, -0.5, 0, -0.0, true},
        {FINT, 0.75, MODE_RP, 1.0, true},
        {FINT, -0.25, MODE_RM, -1.0, true},
        {FINT, 0.5000001, 0, 1.0, true},
        {FINT, 7.0, MODE_RP, 7.0, false},
        {FINTRZ, -1.75, 0, -1.0, true},
        {FINTRZ, -1.75, MODE_RM, -1.0, true},
        {FINT, 1e300, 0, 1e300, false},
        {FINT, -0.0, 0, -0.0, false},
        {FINT, 4503599627370495.5, MODE_RP, 4503599627370496.0, true},
    };
    for (const Case &c : cases) {
        EXPECT_REG(run(c.op, D(9), D(c.x), c.fpcr), D(c.result)) << c.x;
        EXPECT_EQ(exc(), c.inexact ? FPSR_INEX2 : 0u) << c.x;
    }
    // The carry out of the mantissa raises the exponent.
    EXPECT_REG(run(FINT, D(9), R(0x403E, 0xFFFFFFFFFFFFFFFFULL >> 1 | 1ULL << 63), MODE_RP),
               R(0x403E, 0xFFFFFFFFFFFFFFFFULL));
    // At exponent 62 the lowest mantissa bit is worth 0.5. Rounding up carries through all the
    // ones, giving 2^63; the operand in the check before, at exponent 63, is already an integer
    // and comes back unchanged.
    EXPECT_REG(run(FINT, D(9), R(0x403D, 0xFFFFFFFFFFFFFFFFULL), MODE_RP),
               R(0x403E, 0x8000000000000000ULL));
    // A signalling NaN is quieted and counts in the accrued byte at once.
    EXPECT_REG(run(FINTRZ, D(9), R(0x7FFF, 0x2000000000000000ULL)),
               R(0x7FFF, 0x6000000000000000ULL));
    EXPECT_EQ(f.fpsr & (FPSR_SNAN | FPSR_AEXC_IOP), FPSR_SNAN | FPSR_AEXC_IOP);
    // Not rounded to the FPCR precision.
    EXPECT_REG(run(FINT, D(9), R(0x403E, 0xFFFFFFFFFFFFFFFFULL), 1u << FPCR_PREC_SHIFT),
               R(0x403E, 0xFFFFFFFFFFFFFFFFULL));

    if (!HOST_X87)
        return;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; i++) {
        // Exponents run from -3 to 66, from values that round to zero up to ones with no fraction
        // bits left.
        fpu_reg_t v = R((uint16_t)((rng() & 1 ? 0x8000 : 0) | (0x3FFF - 3 + rng() % 70)),
                        (rng() | 1ULL << 63) & (~0ULL << (rng() % 40)));
        // g++ takes nearbyintl for a pure function of its argument: a volatile
        // argument keeps it from being hoisted out of the fesetround loop.
        volatile long double hv = to_host(v);
        for (int m = 0; m < 4; m++) {
            std::fesetround(host_modes[m]);
            long double expected = ::nearbyintl(hv);
            EXPECT_REG(run(FINT, D(9), v, (uint32_t)m << FPCR_MODE_SHIFT), from_host(expected))
                << text(v) << " mode " << m;
        }
        std::fesetround(FE_TONEAREST);
        EXPECT_REG(run(FINTRZ, D(9), v), from_host(::truncl(to_host(v)))) << text(v);
    }
}

TEST_F(FpuOps, ExponentAndMantissa)
{
    EXPECT_REG(run(FGETEXP, D(9), D(1.0)), R(0, 0));
    EXPECT_EQ(cc(), FPSR_CC_Z);
    EXPECT_REG(run(FGETEXP, D(9), D(3.0)), D(1.0));
    // Denormals are measured by their leading bit, not by the exponent field: mantissa 1 at field
    // 0 is 2^(-16383 - 63).
    EXPECT_REG(run(FGETEXP, D(9), R(0x0000, 1)), D(-16383 - 63));
    EXPECT_REG(run(FGETMAN, D(9), D(-12.0)), D(-1.5));
    EXPECT_REG(run(FGETMAN, D(9), R(0x0000, 3)), R(0x3FFF, 0xC000000000000000ULL));
    EXPECT_REG(run(FGETMAN, D(9), D(-0.0)), D(-0.0));
    EXPECT_REG(run(FGETEXP, D(9), R(0x7FFF, 0)), NAN_DEFAULT());
    EXPECT_EQ(exc(), FPSR_OPERR);
    // Infinity has a zero mantissa here. With just bit 63 set, the pattern the x87 uses for
    // infinity, the register counts as a signalling NaN.
    EXPECT_REG(run(FGETMAN, D(9), R(0x7FFF, 0x8000000000000000ULL)),
               R(0x7FFF, 0xC000000000000000ULL));
    EXPECT_EQ(exc(), FPSR_SNAN);
}

TEST_F(FpuOps, RemaindersAndQuotientByte)
{
    // The quotient byte holds the low 7 bits of the quotient's magnitude, with its sign in bit 7.
    // FMOD truncates the quotient; FREM rounds it to nearest, ties to even: 10/4 = 2.5 gives 2
    // with remainder 2, and 6/4 = 1.5 gives 2 with remainder -2. A zero remainder takes the sign
    // of the dividend.
    struct Case {
        unsigned op;
        double a, b, r;
        uint32_t quotient;
    } cases[] = {
        {FMOD, 10, 3, 1, 3},
        {FREM, 10, 3, 1, 3},
        {FREM, 11, 3, -1, 4},
        {FREM, 10, 4, 2, 2},
        {FREM, 6, 4, -2, 2},
        {FMOD, -10, 3, -1, 0x83},
        {FMOD, 10, -3, 1, 0x83},
        {FREM, -11, 3, 1, 0x84},
        {FMOD, 1, 3, 1, 0},
        {FREM, 2, 3, -1, 1},
        {FMOD, 6, 3, 0, 2},
        {FMOD, -6, 3, -0.0, 0x82},
        {FMOD, 0x1p200 + 0x1p148, 1, 0, 0},
        {FMOD, 383, 3, 2, 0x7F},
        {FMOD, 0, 3, 0, 0},
        {FMOD, -0.0, -3, -0.0, 0},
        {FREM, 5, INFINITY, 5, 0},
    };
    for (const Case &c : cases) {
        fpu_reg_t r = run(c.op, D(c.a), D(c.b));
        EXPECT_REG(r, D(c.r)) << c.a << " " << c.b;
        EXPECT_EQ(quotient(), c.quotient) << c.a << " " << c.b;
        EXPECT_EQ(exc(), 0u) << c.a << " " << c.b;
    }
    // Invalid: the quotient byte is kept.
    f.fpsr = 0x00550000;
    // Set up by hand because run() would clear the preset quotient byte.
    f.fp[0] = D(INFINITY);
    fpu_arith_op(&f, FMOD, D(3).exp, D(3).mant, 0);
    EXPECT_REG(f.fp[0], NAN_DEFAULT());
    // The whole register is compared, so this also pins that no accrued bit appears for OPERR,
    // unlike the signalling NaN case of FINTRZ.
    EXPECT_EQ(f.fpsr, 0x00550000 | FPSR_OPERR | FPSR_CC_NAN);
    EXPECT_REG(run(FREM, D(1), D(0.0)), NAN_DEFAULT());
    EXPECT_EQ(exc(), FPSR_OPERR);
    // NaNs: the destination's first.
    EXPECT_REG(run(FREM, R(0x7FFF, 0xC000000000000001ULL), R(0x7FFF, 0xA000000000000000ULL)),
               R(0x7FFF, 0xC000000000000001ULL));
    // The source NaN lost to the destination's, yet being a signalling one it still raises SNAN.
    EXPECT_EQ(exc(), FPSR_SNAN);

    if (!HOST_X87)
        return;
    std::mt19937_64 rng(42);
    for (int i = 0; i < 3000; i++) {
        int ea = (int)(rng() % 400) - 200, eb = (int)(rng() % 400) - 200;
        // The exponent stays at 15999 or below, so the biased field remains under 0x7FFF and the
        // operand is finite.
        if (i % 10 == 0)
            ea = 8000 + (int)(rng() % 8000);  // thousands of quotient bits
        fpu_reg_t a = R((uint16_t)((rng() & 1 ? 0x8000 : 0) | (0x3FFF + ea)),
                        (rng() | 1ULL << 63) & (~0ULL << (rng() % 64)));
        fpu_reg_t b = R((uint16_t)((rng() & 1 ? 0x8000 : 0) | (0x3FFF + eb)),
                        (rng() | 1ULL << 63) & (~0ULL << (rng() % 64)));
        long double ha = to_host(a), hb = to_host(b);
        EXPECT_REG(run(FMOD, a, b), from_host(::fmodl(ha, hb))) << text(a) << " " << text(b);
        int q = 0;
        long double r = ::remquol(ha, hb, &q);
        EXPECT_REG(run(FREM, a, b), from_host(r)) << text(a) << " " << text(b);
        // remquol promises the sign and at least the low three bits of the quotient. When those
        // bits are zero, q may be 0 and carry no sign, so the sign is compared for nonzero q and
        // the magnitude modulo 8.
        if (q != 0) {
            EXPECT_EQ(quotient() & 0x80 ? 1 : 0, q < 0 ? 1 : 0) << text(a) << " " << text(b);
        }
        EXPECT_EQ(quotient() & 7, (uint32_t)std::abs(q) & 7) << text(a) << " " << text(b);
    }
}

TEST_F(FpuOps, ScaleTruncatesItsFactor)
{
    // The factor is truncated toward zero before use: 2.9 scales by 2^2, and -0.5 becomes 0 and
    // changes nothing.
    EXPECT_REG(run(FSCALE, D(1.0), D(2.9)), D(4.0));
    EXPECT_REG(run(FSCALE, D(1.0), D(-0.5)), D(1.0));
    EXPECT_REG(run(FSCALE, D(-1.5), D(-3.0)), D(-0.1875));
    EXPECT_REG(run(FSCALE, D(1.0), D(20000)), R(0x7FFF, 0));
    EXPECT_EQ(exc(), FPSR_OVFL);
    // 2^-1 scaled by -16383 is 2^-16384, half the weight of bit 63 at exponent field 0. It is
    // exact, so UNFL comes alone; INEX2 joins it below, where the whole value is lost.
    EXPECT_REG(run(FSCALE, D(0.5), D(-16383.5)), R(0x0000, 0x4000000000000000ULL));
    EXPECT_EQ(exc(), FPSR_UNFL);
    EXPECT_REG(run(FSCALE, D(1.0), D(-1e9)), R(0, 0));
    EXPECT_EQ(exc(), FPSR_UNFL | FPSR_INEX2);
    // A factor this large must act in one step on the exponent: 16383 - 16382 = 1.
    EXPECT_REG(run(FSCALE, R(0x7FFE, 1ULL << 63), D(-16382)), D(2.0));
    EXPECT_REG(run(FSCALE, D(1.0), D(INFINITY)), NAN_DEFAULT());
    EXPECT_EQ(exc(), FPSR_OPERR);
    EXPECT_EQ(cc(), FPSR_CC_NAN);
    EXPECT_REG(run(FSCALE, D(-0.0), D(5)), D(-0.0));
    EXPECT_REG(run(FSCALE, D(3), D(0.0)), D(3));

    if (!HOST_X87)
        return;
    std::mt19937_64 rng(99);
    for (int i = 0; i < 2000; i++) {
        // The scaled exponent stays within about 3000 of zero, so the results are normal and can
        // be compared bit for bit with the host's.
        fpu_reg_t a = R((uint16_t)(0x3FFF + (int)(rng() % 2000) - 1000), rng() | 1ULL << 63);
        int n = (int)(rng() % 4000) - 2000;
        EXPECT_REG(run(FSCALE, a, fpx_from_int32(n)), from_host(::scalbnl(to_host(a), n)))
            << text(a) << " " << n;
    }
}

TEST_F(FpuOps, CompareSetsOnlyTheConditionByte)
{
    struct Case {
        fpu_reg_t dst, src;
        uint32_t cc;
    } cases[] = {
        {D(2.0), D(3.0), FPSR_CC_N},
        {D(3.0), D(2.0), 0},
        {D(0.0), D(-0.0), FPSR_CC_Z},
        {D(-0.0), D(0.0), FPSR_CC_Z | FPSR_CC_N},
        {D(-3.0), D(-3.0), FPSR_CC_Z | FPSR_CC_N},
        {D(INFINITY), D(INFINITY), FPSR_CC_Z},
        {D(-INFINITY), D(-INFINITY), FPSR_CC_Z | FPSR_CC_N},
        {D(-INFINITY), D(INFINITY), FPSR_CC_N},
        {D(1.0), D(INFINITY), FPSR_CC_N},
        {D(1.0), D(-INFINITY), 0},
        {R(0x7FFF, 0xC000000000000000ULL), D(1.0), FPSR_CC_NAN},
        {D(1.0), R(0xFFFF, 0xC000000000000000ULL), FPSR_CC_NAN},
        {R(0x0000, 1), R(0x0000, 2), FPSR_CC_N},
    };
    for (const Case &c : cases) {
        f.fp[0] = c.dst;
        f.fpcr = MODE_RM | (1u << FPCR_PREC_SHIFT);
        f.fpsr = FPSR_CC_I | FPSR_INEX1 | 0x00120000;
        fpu_arith_op(&f, FCMP, c.src.exp, c.src.mant, 0);
        EXPECT_EQ(f.fpsr, c.cc | FPSR_INEX1 | 0x00120000) << text(c.dst) << " " << text(c.src);
        EXPECT_REG(f.fp[0], c.dst);
        EXPECT_EQ(f.fpcr, MODE_RM | (1u << FPCR_PREC_SHIFT));
    }
    run(FTST, D(5), D(-7));
    EXPECT_EQ(cc(), FPSR_CC_N);
    EXPECT_REG(f.fp[0], D(5));
}

TEST_F(FpuOps, SignallingNanPreCheck)
{
    const fpu_reg_t snan = R(0xFFFF, 0x1000000000000000ULL);
    // Disabled: the operation runs on the quieted NaN.
    run(FTST, D(5), snan);
    EXPECT_EQ(exc(), FPSR_SNAN);
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_NAN);
    EXPECT_REG(run(FPU_OP_FADD, snan, D(1)), R(0xFFFF, 0x5000000000000000ULL));
    // Enabled: FPn keeps its value, the condition byte shows the culprit.
    EXPECT_REG(run(FPU_OP_FADD, D(2), snan, FPSR_SNAN), D(2));
    // The enable bit in the FPCR has the same position as the status bit, which is why FPSR_SNAN
    // can be passed as the fpcr argument.
    EXPECT_EQ(exc(), FPSR_SNAN);
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_NAN);
    // The destination is the signalling NaN this time, and it must come back unquieted.
    EXPECT_REG(run(FCMP, snan, D(-1), FPSR_SNAN), snan);
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_NAN);
    run(FTST, D(5), snan, FPSR_SNAN);
    EXPECT_EQ(cc(), FPSR_CC_N | FPSR_CC_NAN);
    // A monadic operation does not look at FPn.
    EXPECT_REG(run(FPU_OP_FNEG, snan, D(1), FPSR_SNAN), D(-1));
    EXPECT_EQ(exc(), 0u);
}

TEST_F(FpuOps, SingleMultiplyAndDivideUseTwentyFourBits)
{
    // The operands lose their low bits first, then the result is rounded to
    // 24 bits in the extended range.
    EXPECT_REG(run(FSGLMUL, R(0x3FFF, 0x8000000100000000ULL), R(0x3FFF, 0x8000000100000000ULL)),
               D(1.0));
    // Cutting the operands to 24 bits is not reported as inexact; the flag reflects the rounding
    // of the result.
    EXPECT_EQ(exc(), 0u);
    EXPECT_REG(run(FSGLDIV, D(1.0), D(3.0)), R(0x3FFD, 0xAAAAAB0000000000ULL));
    EXPECT_EQ(exc(), FPSR_INEX2);
    EXPECT_REG(run(FSGLMUL, R(0x0400, 1ULL << 63), R(0x0400, 1ULL << 63)), R(0x0000, 0));
    EXPECT_EQ(exc(), FPSR_UNFL | FPSR_INEX2);
    // 2^4097 squared is 2^8194, far beyond single range. Neither the operation nor the single
    // precision in the FPCR narrows the exponent, so nothing overflows.
    EXPECT_REG(run(FSGLMUL, R(0x5000, 1ULL << 63), R(0x5000, 1ULL << 63), 1u << FPCR_PREC_SHIFT),
               R(0x6001, 1ULL << 63));
    EXPECT_EQ(exc(), 0u);
}

TEST_F(FpuOps, OnlyTheNamedOpmodesAreImplemented)
{
    const unsigned named[] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
        0x12, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23,
        0x24, 0x25, 0x26, 0x27, 0x28, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x3A};
    bool is_named[128] = {};
    for (unsigned op : named)
        is_named[op] = true;
    for (unsigned op = 0; op < 128; op++) {
        f.fp[0] = D(0.5);
        f.fpcr = 0;
        f.fpsr = FPSR_CC_I;
        fpu_arith_op(&f, op, D(0.25).exp, D(0.25).mant, 0);
        if (is_named[op]) {
            EXPECT_FALSE(f.fpsr & FPSR_OPERR) << std::hex << op;
        } else {
            EXPECT_EQ(f.fpsr, FPSR_CC_I | FPSR_OPERR) << std::hex << op;
            EXPECT_REG(f.fp[0], D(0.5)) << std::hex << op;
        }
    }
}

TEST_F(FpuOps, PrecisionOverrideLeavesFpcr)
{
    f.fp[0] = D(1.0);
    f.fpcr = MODE_RP;
    // 2^-30 is far below the 2^-23 step of a single at 1.0, so rounding up at single precision
    // gives 1 + 2^-23, while extended precision holds 1 + 2^-30 exactly. The last argument selects
    // the precision, 1 for single and 0 for extended.
    fpu_reg_t tiny = R(0x3FFF - 30, 1ULL << 63);
    fpu_arith_op_prec(&f, FPU_OP_FADD, tiny.exp, tiny.mant, 0, 1);
    EXPECT_REG(f.fp[0], R(0x3FFF, 0x8000010000000000ULL));  // up to the next single
    EXPECT_EQ(f.fpcr, MODE_RP);
    // The first call replaced FP0, so the operand is set again.
    f.fp[0] = D(1.0);
    fpu_arith_op_prec(&f, FPU_OP_FADD, tiny.exp, tiny.mant, 0, 0);
    EXPECT_REG(f.fp[0], R(0x3FFF, 0x8000000200000000ULL));
}

TEST_F(FpuOps, SinCosIntoOneRegisterKeepsTheSine)
{
    // The 7s are values both writes must replace. The low bits of the opmode name the register for
    // the cosine and the last argument the one for the sine.
    f.fp[3] = D(7);
    f.fp[0] = D(7);
    fpu_arith_op(&f, FSINCOS + 3, 0, 0, 0);  // +0
    EXPECT_REG(f.fp[0], D(0.0));
    EXPECT_REG(f.fp[3], D(1.0));
    // The condition byte follows the sine, which is zero, not the cosine.
    EXPECT_EQ(cc(), FPSR_CC_Z);
    // Both results go to FP2 and the sine must be what remains, so the cosine may not be written
    // after it.
    fpu_arith_op(&f, FSINCOS + 2, 0, 0, 2);
    EXPECT_REG(f.fp[2], D(0.0));
}

TEST_F(FpuOps, PowerOverflowIsNotInexact)
{
    // 20000 is past the largest exponent, 16383. FTWOTOX reports OVFL alone, even for the
    // fractional 16384.5, while FETOX adds INEX2.
    EXPECT_REG(run(FTWOTOX, D(9), D(20000)), R(0x7FFF, 0));
    EXPECT_EQ(exc(), FPSR_OVFL);
    EXPECT_EQ(cc(), FPSR_CC_I);
    EXPECT_REG(run(FTWOTOX, D(9), D(16384.5)), R(0x7FFF, 0));
    EXPECT_EQ(exc(), FPSR_OVFL);
    EXPECT_REG(run(FETOX, D(9), D(20000)), R(0x7FFF, 0));
    EXPECT_EQ(exc(), FPSR_OVFL | FPSR_INEX2);
}

}  // namespace
