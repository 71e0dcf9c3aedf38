// The maths library: special operands and flags of every function, the
// shared helpers, and the accuracy of each function over its domain against
// mpmath (the worst error, in units in the last place of the correctly
// rounded 64-bit result, is printed per function).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "core/cpu/fpu_atan.h"
#include "core/cpu/fpu_exp.h"
#include "core/cpu/fpu_hyper.h"
#include "core/cpu/fpu_log.h"
#include "core/cpu/fpu_lognp1.h"
#include "core/cpu/fpu_transcend.h"
#include "core/cpu/fpu_trig.h"
#include "support/fpu_reference.h"

namespace {

using MathFn = fpx_t (*)(fpu_state_t *, uint16_t, uint64_t, fpx_t);

template <fpx_t (*F)(fpu_state_t *, fpx_t)>
fpx_t without_raw(fpu_state_t *fpu, uint16_t, uint64_t, fpx_t x)
{
    return F(fpu, x);
}

struct Function {
    const char *name;  // as the reference script knows it
    MathFn fn;
};

const Function functions[] = {
    {"logn", fpx_logn},
    {"log10", fpx_log10},
    {"log2", fpx_log2},
    {"sin", fpu_fsin},
    {"cos", fpu_fcos},
    {"tan", fpu_ftan},
    {"etox", without_raw<fpu_fetox>},
    {"etoxm1", without_raw<fpu_fetoxm1>},
    {"twotox", without_raw<fpu_ftwotox>},
    {"tentox", without_raw<fpu_ftentox>},
    {"sinh", fpu_fsinh},
    {"cosh", fpu_fcosh},
    {"tanh", fpu_ftanh},
    {"atan", fpu_fatan},
    {"asin", fpu_fasin},
    {"acos", fpu_facos},
    {"lognp1", fpu_flognp1},
    {"atanh", fpu_fatanh},
};

const Function &find(const char *name)
{
    for (const Function &f : functions) {
        if (std::string(f.name) == name)
            return f;
    }
    abort();
}

constexpr uint32_t NEAREST = FPU_MODE_NEAREST << FPCR_MODE_SHIFT;
constexpr uint32_t ZERO = FPU_MODE_ZERO << FPCR_MODE_SHIFT;
constexpr uint32_t MINUS = FPU_MODE_MINUS << FPCR_MODE_SHIFT;
constexpr uint32_t PLUS = FPU_MODE_PLUS << FPCR_MODE_SHIFT;
constexpr uint32_t SINGLE = FPU_PREC_SINGLE << FPCR_PREC_SHIFT;

struct Outcome {
    fpu_reg_t r;
    uint32_t exc;
};

// What the dispatcher does around a library routine: unpack, call, round
// once by FPCR. The routine must hand FPCR back as it found it.
Outcome run(const Function &f, fpu_reg_t in, uint32_t fpcr = NEAREST)
{
    fpu_state_t fpu{};
    fpu.fpcr = fpcr;
    fpx_t r = f.fn(&fpu, in.exp, in.mant, fpx_unpack(in.exp, in.mant));
    EXPECT_EQ(fpu.fpcr, fpcr) << f.name << " did not restore FPCR";
    fpu_reg_t p = fpu_round_fpcr(&fpu, r);
    return {p, fpu.fpsr & FPSR_EXC_MASK};
}

fpu_reg_t reg(uint16_t exp, uint64_t mant)
{
    return fpu_reg_make(exp, mant);
}

const uint64_t INT_BIT = 0x8000000000000000ULL;
const fpu_reg_t P_ZERO = reg(0x0000, 0), N_ZERO = reg(0x8000, 0);
const fpu_reg_t P_INF = reg(0x7FFF, 0), N_INF = reg(0xFFFF, 0);
const fpu_reg_t ONE = reg(0x3FFF, INT_BIT), MINUS_ONE = reg(0xBFFF, INT_BIT);
const fpu_reg_t DEFAULT_NAN = reg(0x7FFF, ~0ULL);
const fpu_reg_t DENORMAL = reg(0x0000, 1);
const uint64_t HALF_PI = 0xC90FDAA22168C235ULL;

fpu_reg_t pow2(int e, bool negative = false)
{
    return reg((uint16_t)((negative ? 0x8000 : 0) | (e + 16383)), INT_BIT);
}

std::string text(const fpu_reg_t &r)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04X:%016" PRIX64, r.exp, r.mant);
    return buf;
}

TEST(FpuMaths, SpecialOperands)
{
    struct Row {
        const char *fn;
        fpu_reg_t in;
        uint32_t fpcr;
        fpu_reg_t want;
        uint32_t exc;
    };
    const uint32_t I = FPSR_INEX2;
    const Row rows[] = {
        // Logarithms.
        {"logn", ONE, NEAREST, P_ZERO, I},
        {"logn", P_ZERO, NEAREST, N_INF, FPSR_DZ},
        {"logn", MINUS_ONE, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"logn", N_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"logn", P_INF, NEAREST, P_INF, 0},
        {"log10", N_ZERO, NEAREST, N_INF, FPSR_DZ},
        {"log10", MINUS_ONE, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"log10", P_INF, NEAREST, P_INF, 0},
        {"log2", reg(0x4002, INT_BIT), NEAREST, reg(0x4000, 0xC000000000000000ULL), I},
        {"log2", pow2(-2), NEAREST, reg(0xC000, INT_BIT), I},
        {"log2", ONE, NEAREST, P_ZERO, I},
        {"log2", reg(0xC002, INT_BIT), NEAREST, DEFAULT_NAN, FPSR_OPERR},
        // Sine, cosine, tangent.
        {"sin", P_ZERO, NEAREST, P_ZERO, 0},
        {"sin", N_ZERO, NEAREST, N_ZERO, 0},
        {"cos", N_ZERO, NEAREST, ONE, 0},
        {"tan", N_ZERO, NEAREST, N_ZERO, 0},
        {"sin", pow2(-41), NEAREST, pow2(-41), I},
        {"tan", pow2(-41, true), NEAREST, pow2(-41, true), I},
        {"cos", pow2(-41), NEAREST, ONE, I},
        {"cos", pow2(-41), ZERO, reg(0x3FFE, ~0ULL), I},
        {"cos", pow2(-41), MINUS | SINGLE, reg(0x3FFE, 0xFFFFFF0000000000ULL), I},
        {"cos", DENORMAL, NEAREST, ONE, I},
        {"sin", DENORMAL, NEAREST, DENORMAL, I | FPSR_UNFL},
        {"sin", P_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"cos", N_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"tan", P_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        // Exponentials.
        {"etox", P_ZERO, NEAREST, ONE, 0},
        {"etox", N_INF, NEAREST, P_ZERO, 0},
        {"etox", P_INF, NEAREST, P_INF, 0},
        {"etox", pow2(-66), NEAREST, ONE, I},
        {"etox", pow2(-66), PLUS, reg(0x3FFF, INT_BIT | 1), I},
        {"etox", reg(0x400C, 0xB220000000000000ULL), NEAREST, P_INF, FPSR_OVFL | I},  // 11400
        {"etox", reg(0x400C, 0xBB80000000000000ULL), NEAREST, P_INF, FPSR_OVFL | I},  // 12000
        {"etox", reg(0xC00C, 0xBB80000000000000ULL), NEAREST, P_ZERO, FPSR_UNFL | I},
        {"etoxm1", N_ZERO, NEAREST, N_ZERO, 0},
        {"etoxm1", N_INF, NEAREST, MINUS_ONE, 0},
        {"etoxm1", pow2(-66), NEAREST, pow2(-66), I},
        {"etoxm1", reg(0xC004, 0xC800000000000000ULL), NEAREST, MINUS_ONE, I},  // -50
        {"etoxm1", reg(0xC004, 0xC800000000000000ULL), ZERO, reg(0xBFFE, ~0ULL), I},
        {"twotox", P_ZERO, NEAREST, ONE, 0},
        {"twotox", N_INF, NEAREST, P_ZERO, 0},
        {"twotox", reg(0x4000, 0xC000000000000000ULL), NEAREST, reg(0x4002, INT_BIT), I},  // 2^3
        {"twotox", pow2(14), NEAREST, P_INF, FPSR_OVFL},  // exactly 2^16384, no bits lost
        {"tentox", N_ZERO, NEAREST, ONE, 0},
        {"tentox", N_INF, NEAREST, P_ZERO, 0},
        {"tentox", reg(0xC00B, 0x9C40000000000000ULL), NEAREST, P_ZERO, FPSR_UNFL | I},  // -5000
        {"tentox", pow2(-71, true), NEAREST, ONE, I},
        {"tentox", pow2(-71, true), MINUS, reg(0x3FFE, ~0ULL), I},
        // Hyperbolic functions.
        {"sinh", N_ZERO, NEAREST, N_ZERO, 0},
        {"sinh", N_INF, NEAREST, N_INF, 0},
        {"cosh", N_ZERO, NEAREST, ONE, 0},
        {"cosh", N_INF, NEAREST, P_INF, 0},
        {"tanh", N_INF, NEAREST, MINUS_ONE, 0},
        {"tanh", N_ZERO, NEAREST, N_ZERO, 0},
        {"sinh", DENORMAL, NEAREST, DENORMAL, FPSR_UNFL | I},
        {"cosh", DENORMAL, NEAREST, ONE, I},
        {"tanh", DENORMAL, NEAREST, DENORMAL, FPSR_UNFL | I},
        {"sinh", reg(0x400C, 0xB3B0000000000000ULL), NEAREST, P_INF, FPSR_OVFL | I},  // 11500
        {"cosh", reg(0xC00C, 0xB3B0000000000000ULL), NEAREST, P_INF, FPSR_OVFL | I},
        {"sinh", reg(0xC00D, INT_BIT), NEAREST, N_INF, FPSR_OVFL | I},
        {"tanh", pow2(-40), NEAREST, pow2(-40), I},
        {"tanh", reg(0x4004, 0xA000000000000000ULL), NEAREST, ONE, I},  // 40
        {"tanh", reg(0xC004, 0xA000000000000000ULL), ZERO, reg(0xBFFE, ~0ULL), I},
        // Arc tangent, sine, cosine.
        {"atan", P_INF, NEAREST, reg(0x3FFF, HALF_PI), I},
        {"atan", P_INF, ZERO | SINGLE, reg(0x3FFF, 0xC90FDA0000000000ULL), I},
        {"atan", N_INF, NEAREST, reg(0xBFFF, HALF_PI), I},
        {"atan", N_ZERO, NEAREST, N_ZERO, 0},
        {"atan", pow2(-41), NEAREST, pow2(-41), I},
        {"atan", pow2(101), NEAREST, reg(0x3FFF, HALF_PI), I},
        {"atan", pow2(101, true), ZERO, reg(0xBFFF, HALF_PI - 1), I},
        {"asin", ONE, NEAREST, reg(0x3FFF, HALF_PI), I},
        {"asin", MINUS_ONE, NEAREST, reg(0xBFFF, HALF_PI), I},
        {"asin", reg(0x3FFF, INT_BIT | 1), NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"asin", N_ZERO, NEAREST, N_ZERO, 0},
        {"asin", N_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"asin", DENORMAL, NEAREST, DENORMAL, FPSR_UNFL | I},
        {"acos", ONE, NEAREST, P_ZERO, 0},
        {"acos", MINUS_ONE, NEAREST, reg(0x4000, HALF_PI), I},
        {"acos", P_ZERO, NEAREST, reg(0x3FFF, HALF_PI), I},
        {"acos", DENORMAL, NEAREST, reg(0x3FFF, HALF_PI), I},
        {"acos", reg(0xC000, INT_BIT), NEAREST, DEFAULT_NAN, FPSR_OPERR},
        // ln(1 + x) and atanh.
        {"lognp1", MINUS_ONE, NEAREST, N_INF, FPSR_DZ},
        {"lognp1", reg(0xBFFF, INT_BIT | 1), NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"lognp1", N_ZERO, NEAREST, N_ZERO, 0},
        {"lognp1", pow2(-103), NEAREST, pow2(-103), I},
        {"lognp1", P_INF, NEAREST, P_INF, 0},
        {"lognp1", N_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"atanh", ONE, NEAREST, P_INF, FPSR_DZ},
        {"atanh", MINUS_ONE, NEAREST, N_INF, FPSR_DZ},
        {"atanh", reg(0x3FFF, 0xC000000000000000ULL), NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"atanh", N_ZERO, NEAREST, N_ZERO, 0},
        {"atanh", P_INF, NEAREST, DEFAULT_NAN, FPSR_OPERR},
        {"atanh", DENORMAL, NEAREST, DENORMAL, FPSR_UNFL | I},
    };
    for (const Row &row : rows) {
        Outcome o = run(find(row.fn), row.in, row.fpcr);
        EXPECT_EQ(text(o.r), text(row.want))
            << row.fn << "(" << text(row.in) << ") fpcr " << row.fpcr;
        EXPECT_EQ(o.exc, row.exc) << row.fn << "(" << text(row.in) << ") fpcr " << row.fpcr;
    }
}

TEST(FpuMaths, NaNOperands)
{
    const fpu_reg_t snan = reg(0xFFFF, 0x8000000000001234ULL);
    const fpu_reg_t qnan = reg(0x7FFF, 0xC000000000005678ULL);
    for (const Function &f : functions) {
        Outcome o = run(f, snan);
        EXPECT_EQ(text(o.r), "FFFF:C000000000001234") << f.name;
        EXPECT_EQ(o.exc, FPSR_SNAN) << f.name;
        o = run(f, qnan);
        EXPECT_EQ(text(o.r), text(qnan)) << f.name;
        EXPECT_EQ(o.exc, 0u) << f.name;
    }
}

// Every routine computes in its own working precision, so it must hand the
// guest's FPCR back as it found it (run() checks, here with modes and
// precisions other than the default), and the rounding after it then follows
// the guest's precision and mode: the downward and upward roundings enclose
// the extended result as neighbours at that precision, toward zero is one of
// them by the sign, and nearest is one of the two.
TEST(FpuMaths, ResultsFollowTheGuestsPrecisionAndMode)
{
    // Finite values in order.
    auto less = [](fpu_reg_t a, fpu_reg_t b) {
        bool na = a.exp & 0x8000, nb = b.exp & 0x8000;
        if (na != nb)
            return na;
        auto ka = std::make_pair(a.exp & 0x7FFF, a.mant),
             kb = std::make_pair(b.exp & 0x7FFF, b.mant);
        return na ? kb < ka : ka < kb;
    };
    auto same = [](fpu_reg_t a, fpu_reg_t b) { return a.exp == b.exp && a.mant == b.mant; };
    struct Precision {
        uint32_t bits;
        int mantissa;
    } precisions[] = {{SINGLE, 24}, {FPU_PREC_DOUBLE << FPCR_PREC_SHIFT, 53}, {0, 64}};
    const fpu_reg_t operands[] = {reg(0x3FFE, 0x9999999999999999ULL),   // 0.6
                                  reg(0xBFFE, 0x9999999999999999ULL),   // -0.6
                                  reg(0x4000, 0xACCCCCCCCCCCCCCDULL)};  // 2.7
    const fpu_reg_t huge = reg(0x400C, 0xB168000000000000ULL);          // 11354: sinh, cosh
    int checked = 0;
    for (const Function &f : functions) {
        std::vector<fpu_reg_t> args(std::begin(operands), std::end(operands));
        if (f.fn == fpu_fsinh || f.fn == fpu_fcosh)
            args.push_back(huge);
        for (const fpu_reg_t &in : args) {
            const fpu_reg_t exact = run(f, in).r;  // extended, to nearest
            if ((exact.exp & 0x7FFF) == 0x7FFF || exact.mant == 0)
                continue;  // outside the domain
            for (const Precision &p : precisions) {
                if (same(in, huge) && p.mantissa != 64)
                    continue;  // beyond the exponent range of the format
                const std::string what = std::string(f.name) + "(" + text(in) + ") precision " +
                                         std::to_string(p.mantissa);
                Outcome down = run(f, in, p.bits | MINUS), up = run(f, in, p.bits | PLUS);
                Outcome zero = run(f, in, p.bits | ZERO), nearest = run(f, in, p.bits | NEAREST);
                const uint64_t below = p.mantissa == 64 ? 0 : (1ULL << (64 - p.mantissa)) - 1;
                for (const Outcome *o : {&down, &up, &zero, &nearest})
                    EXPECT_EQ(o->r.mant & below, 0u) << what << " " << text(o->r);
                EXPECT_FALSE(less(up.r, down.r)) << what;
                EXPECT_FALSE(less(exact, down.r)) << what;
                EXPECT_FALSE(less(up.r, exact)) << what;
                EXPECT_TRUE(same(zero.r, exact.exp & 0x8000 ? up.r : down.r)) << what;
                EXPECT_TRUE(same(nearest.r, down.r) || same(nearest.r, up.r)) << what;
                // Inexact at single and double precision, so the two roundings
                // differ; in extended precision a routine may deliver exactly
                // 64 bits. Different roundings are neighbours, one unit in the
                // last place apart (or across a power of two).
                if (p.mantissa != 64) {
                    EXPECT_TRUE(down.exc & FPSR_INEX2) << what;
                    EXPECT_FALSE(same(down.r, up.r)) << what << " " << text(down.r);
                }
                if (!same(down.r, up.r)) {
                    uint64_t step = below + 1;
                    bool neighbours = down.r.exp != up.r.exp ||
                                      (down.r.exp & 0x8000 ? down.r.mant - up.r.mant
                                                           : up.r.mant - down.r.mant) == step;
                    EXPECT_TRUE(neighbours) << what << " " << text(down.r) << " " << text(up.r);
                }
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(FpuMaths, SymmetriesAndAgreements)
{
    // sinh and atanh are odd functions to the last bit under round to nearest.
    const fpu_reg_t args[] = {ONE, reg(0x3FFE, INT_BIT), reg(0x4002, 0xC90FDAA22168C235ULL)};
    for (const fpu_reg_t &a : args) {
        fpu_reg_t neg = reg(a.exp | 0x8000, a.mant);
        for (const char *fn : {"sinh", "atanh", "tanh", "atan", "sin"}) {
            if (std::string(fn) == "atanh" && a.exp >= 0x3FFF)
                continue;
            Outcome p = run(find(fn), a), n = run(find(fn), neg);
            EXPECT_EQ(n.r.exp, p.r.exp ^ 0x8000) << fn << " " << text(a);
            EXPECT_EQ(n.r.mant, p.r.mant) << fn << " " << text(a);
        }
    }
    // e^x - 1 of 50 is e^x of 50.
    const fpu_reg_t fifty = reg(0x4004, 0xC800000000000000ULL);
    EXPECT_EQ(text(run(find("etoxm1"), fifty).r), text(run(find("etox"), fifty).r));
    // sin of pi (rounded) is the small remainder with its sign, not zero:
    // -2^-64 by the table's trailing part of 2 pi/2 (the exact value is
    // -5.0e-20, about -1.85 * 2^-65).
    Outcome s = run(find("sin"), reg(0x4000, HALF_PI));
    EXPECT_EQ(text(s.r), "BFBF:8000000000000000");
}

TEST(FpuMaths, SineCosine)
{
    struct Row {
        fpu_reg_t in;
        uint32_t fpcr;
        fpu_reg_t sine, cosine;
        uint32_t exc;
    };
    const Row rows[] = {
        {P_INF, NEAREST, DEFAULT_NAN, DEFAULT_NAN, FPSR_OPERR},
        {N_ZERO, NEAREST, N_ZERO, ONE, 0},
        {DENORMAL, NEAREST, DENORMAL, ONE, FPSR_INEX2 | FPSR_UNFL},
        {pow2(-50), ZERO, pow2(-50), reg(0x3FFE, ~0ULL), FPSR_INEX2},
        {reg(0x7FFF, 0x8000000000000001ULL), NEAREST, reg(0x7FFF, 0xC000000000000001ULL),
         reg(0x7FFF, 0xC000000000000001ULL), FPSR_SNAN},
    };
    for (const Row &row : rows) {
        fpu_state_t fpu{};
        fpu.fpcr = row.fpcr;
        fpx_t s =
            fpu_fsincos(&fpu, row.in.exp, row.in.mant, fpx_unpack(row.in.exp, row.in.mant), 3);
        EXPECT_EQ(fpu.fpcr, row.fpcr);
        fpu_reg_t sp = fpu_round_fpcr(&fpu, s);
        EXPECT_EQ(text(sp), text(row.sine)) << text(row.in);
        EXPECT_EQ(text(fpu.fp[3]), text(row.cosine)) << text(row.in);
        EXPECT_EQ(fpu.fpsr & FPSR_EXC_MASK, row.exc) << text(row.in);
    }

    // Over many arguments FSINCOS agrees with FSIN and FCOS to within an ulp
    // (its series are evaluated in another order) in every quadrant.
    std::mt19937_64 rng(142);
    for (int i = 0; i < 2000; i++) {
        fpu_reg_t x =
            reg((uint16_t)((rng() % 2 ? 0x8000 : 0) | (0x3FF0 + rng() % 40)), rng() | INT_BIT);
        fpu_state_t fpu{};
        fpx_t s = fpu_fsincos(&fpu, x.exp, x.mant, fpx_unpack(x.exp, x.mant), 5);
        fpu_reg_t sp = fpu_round_fpcr(&fpu, s);
        Outcome ws = run(find("sin"), x), wc = run(find("cos"), x);
        auto close = [](const fpu_reg_t &a, const fpu_reg_t &b) {
            if (a.exp == b.exp)
                return a.mant - b.mant + 1 <= 2;
            // Straddling a binade: compare as neighbours.
            return (a.exp == b.exp + 1 && a.mant == INT_BIT && b.mant == ~0ULL) ||
                   (b.exp == a.exp + 1 && b.mant == INT_BIT && a.mant == ~0ULL);
        };
        EXPECT_TRUE(close(sp, ws.r)) << text(x) << " sine " << text(sp) << " vs " << text(ws.r);
        EXPECT_TRUE(close(fpu.fp[5], wc.r))
            << text(x) << " cosine " << text(fpu.fp[5]) << " vs " << text(wc.r);
    }

    // The same register for both results keeps the sine.
    fpu_state_t fpu{};
    fpu_reg_t one = ONE;
    fpx_t s = fpu_fsincos(&fpu, one.exp, one.mant, fpx_unpack(one.exp, one.mant), 2);
    fpu.fp[2] = fpu_round_fpcr(&fpu, s);
    EXPECT_EQ(text(fpu.fp[2]), text(run(find("sin"), ONE).r));
}

TEST(FpuMaths, FrameHelpers)
{
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(0, -1, INT_BIT)), 0);
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(0, -1, INT_BIT, 1)), 1);
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(1, -1, INT_BIT | 1)), -1);
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(1, 1, 0xA000000000000000ULL)), -2);    // -2.5
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(0, 0, 0xC000000000000000ULL)), 2);     // 1.5
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(0, 1, 0xA000000000000000ULL, 1)), 3);  // 2.5 and a bit
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(0, 31, INT_BIT)), INT32_MAX);
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(1, 31, INT_BIT)), INT32_MIN);
    EXPECT_EQ(fpu_ext_to_int32(fpx_make(0, -2, ~0ULL)), 0);
    EXPECT_EQ(fpu_ext_to_int32(fpx_inf(1)), 0);

    EXPECT_EQ(fpx_compact_key(fpx_make(0, 0, INT_BIT)), 0x3FFF8000u);
    EXPECT_EQ(fpx_compact_key(fpx_make(1, -16390, 0xABCD000000000000ULL)), 0x0000ABCDu);

    fpx_t v = fpx_from_int(INT32_MIN);
    EXPECT_EQ(v.sign, 1);
    EXPECT_EQ(v.exponent, 31);
    EXPECT_EQ(v.high, INT_BIT);
    EXPECT_TRUE(fpx_is_zero(fpx_from_int(0)));
    v = fpx_from_int(-5);
    EXPECT_EQ(v.exponent, 2);
    EXPECT_EQ(v.high, 0xA000000000000000ULL);
}

TEST(FpuMaths, TrigReduction)
{
    fpu_state_t fpu{};
    // The largest argument of the table (key 0x4004BC7D) takes N = 30.
    fpx_t x = fpx_make(0, 5, 0xBC7DFFFFFFFFFFFFULL);
    fpu_trig_reduced_t red = trig_reduce_general(&fpu, fpx_compact_key(x), x);
    EXPECT_EQ(red.n, 30);
    // 100 = 64 pi/2 - 0.530...: one pass of the iterative reduction.
    x = fpx_make(0, 6, 0xC800000000000000ULL);
    red = trig_reduce_general(&fpu, fpx_compact_key(x), x);
    EXPECT_EQ(red.n, 64);
    EXPECT_EQ(red.r.sign, 1);
    EXPECT_EQ(red.r.exponent, -1);
    // Above 2^29 several passes; the quotient of the last pass is whole and
    // its low bits give the quadrant (2^40 = 699970842190 pi/2 + 0.4177...).
    x = fpx_make(0, 40, INT_BIT);
    red = trig_reduce_general(&fpu, fpx_compact_key(x), x);
    EXPECT_EQ(red.n & 3, 699970842190LL & 3);
    EXPECT_EQ(red.r.exponent, -2);
    EXPECT_EQ(red.r.sign, 0);
    // The top binade goes through the pre-step without overflowing.
    x = fpx_make(1, 16383, ~0ULL);
    red = trig_reduce_general(&fpu, fpx_compact_key(x), x);
    EXPECT_NE(red.r.exponent, FPX_EXP_SPECIAL);
    EXPECT_LE(red.r.exponent, 0);
    EXPECT_EQ(fpu.fpsr, 0u);
}

// ---- Accuracy against mpmath ----

struct Domain {
    const char *fn;
    const char *reference;  // the reference script's function
    int count;
    int emin, emax;      // exponent range of |x|
    double max_abs;      // largest positive argument
    double max_neg_abs;  // largest |x| of a negative argument, 0 for none
    double bound;        // worst error allowed, in ulps
};

struct Accuracy {
    double worst = 0;
    fpu_reg_t worst_arg{};
    int cases = 0;
    int failures = 0;
};

// Error of the rounded extended result in ulps of the reference, or a huge
// value when the classes differ.
double ulp_error(const fpu_reg_t &got, const std::string &want)
{
    unsigned sign;
    int e;
    char mhex[40];
    if (want.rfind("val", 0) != 0) {
        if (want.rfind("zero", 0) == 0)
            return (got.mant == 0 && (got.exp & 0x7FFF) != 0x7FFF) ? 0 : 1e30;
        return 1e30;
    }
    if (std::sscanf(want.c_str(), "val %u %d %39s", &sign, &e, mhex) != 3)
        return 1e30;
    unsigned __int128 m96 = 0;
    for (const char *p = mhex; *p; p++)
        m96 = m96 * 16 + (unsigned)(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if ((got.exp & 0x7FFF) == 0x7FFF || got.mant == 0)
        return 1e30;
    if ((unsigned)(got.exp >> 15) != sign)
        return 1e30;
    int z = __builtin_clzll(got.mant);
    uint64_t gm = got.mant << z;
    int ge = (got.exp & 0x7FFF) - 16383 - z;
    int shift = ge - e + 32;  // engine value on the 2^(e-95) grid
    if (shift < 0 || shift > 63)
        return 1e30;
    __int128 diff = (__int128)((unsigned __int128)gm << shift) - (__int128)m96;
    return std::fabs((double)diff) / 4294967296.0;
}

class FpuAccuracy : public ::testing::TestWithParam<Domain> {};

TEST_P(FpuAccuracy, MatchesMpmath)
{
    const Domain &d = GetParam();
    const Function &f = find(d.fn);
    std::mt19937_64 rng(std::hash<std::string>{}(d.fn));
    std::vector<fpu_reg_t> args;
    // Fixed arguments at the path boundaries, then random ones.
    const std::vector<std::pair<std::string, fpu_reg_t>> fixed = {
        {"logn", reg(0x3FFF, 0x8800000000000000ULL)},  // 17/16, near-1 path
        {"logn", reg(0x3FFF, 0x8900000000000000ULL)},  // 1.0703125, table path
        {"logn", reg(0x3FFE, 0xF07D000000000000ULL)},
        {"logn", reg(0x0000, 0x0000000000012345ULL)},  // extended denormal
        {"logn", reg(0x7FFE, ~0ULL)},
        {"log10", reg(0x0000, 0x8000000000000000ULL)},
        {"log2", reg(0x3FFF, INT_BIT | 1)},
        {"sin", reg(0x4000, HALF_PI)},
        {"sin", reg(0x4004, 0xBC7DFFFFFFFFFFFFULL)},
        {"sin", reg(0x4004, 0xBC7E000000000000ULL)},
        {"sin", reg(0x7FFE, 0xFFFF123456789ABCULL)},
        {"cos", reg(0x7FFE, 0xFFFFFFFFFFFFFFFFULL)},
        {"cos", reg(0x403C, 0x8000000000000000ULL)},
        {"tan", reg(0x3FFF, HALF_PI)},
        {"tan", reg(0x401D, 0xF0F0F0F0F0F0F0F0ULL)},
        {"etox", reg(0x400C, 0xB17217F7D1CF79ABULL)},
        {"etox", reg(0xC00C, 0xB17217F7D1CF79ABULL)},
        {"etoxm1", reg(0x3FFD, INT_BIT)},  // 1/4 exactly: table path
        {"etoxm1", reg(0x3FFC, ~0ULL)},    // just below: series
        {"etoxm1", reg(0x3FBE, INT_BIT)},
        {"twotox", reg(0x400C, 0xFFF0000000000000ULL)},
        {"tentox", reg(0x400A, 0x9A00000000000000ULL)},
        {"sinh", reg(0x400C, 0xB16C000000000000ULL)},  // 11355, the scaled exponential
        {"cosh", reg(0x400C, 0xB16C000000000000ULL)},
        {"cosh", reg(0xC00C, 0xB167000000000000ULL)},
        {"tanh", reg(0x3FFF, 0xD999999999999999ULL)},  // 1.7
        {"tanh", reg(0x4003, 0xF000000000000000ULL)},  // 30
        {"tanh", reg(0x3FD7, 0x8000000000000001ULL)},
        {"atan", reg(0x3FFB, INT_BIT)},  // 1/16: table entry 0
        {"atan", reg(0x4003, INT_BIT)},  // 16: the -1/x series
        {"atan", reg(0x4063, INT_BIT)},
        {"asin", reg(0x3FFE, ~0ULL)},
        {"acos", reg(0xBFFE, ~0ULL)},
        {"acos", reg(0x3FFE, ~0ULL)},
        {"lognp1", reg(0x403B, INT_BIT)},                // 2^60
        {"lognp1", reg(0xBFFB, 0x8800000000000000ULL)},  // Z just below 15/16
        {"lognp1", reg(0x3FFB, 0x8900000000000000ULL)},  // Z just above 17/16
        {"lognp1", reg(0xBFFE, ~0ULL)},                  // Z near 0
        {"lognp1", reg(0x3F99, INT_BIT)},
        {"atanh", reg(0x3FFE, ~0ULL)},
        {"atanh", reg(0xBFFE, INT_BIT)},
    };
    for (const auto &[name, arg] : fixed) {
        if (name == d.fn)
            args.push_back(arg);
    }
    while ((int)args.size() < d.count) {
        int e = d.emin + (int)(rng() % (uint64_t)(d.emax - d.emin + 1));
        uint64_t mant = rng() | INT_BIT;
        if (rng() % 8 == 0)
            mant &= ~0ULL << (rng() % 56);
        bool neg = d.max_neg_abs > 0 && rng() % 2;
        if (std::ldexp((double)mant, e - 63) > (neg ? d.max_neg_abs : d.max_abs))
            continue;
        if (e < -16382)  // extended denormals
            args.push_back(reg(neg ? 0x8000 : 0, mant >> (-16382 - e)));
        else
            args.push_back(reg((uint16_t)((neg ? 0x8000 : 0) | (e + 16383)), mant));
    }
    std::vector<std::string> requests;
    for (const fpu_reg_t &a : args) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "M %s %x %" PRIx64, d.reference, a.exp, a.mant);
        requests.push_back(buf);
    }
    std::vector<std::string> answers;
    std::string error;
    ASSERT_TRUE(tqtest::fpu_reference_run(requests, &answers, &error)) << error;

    Accuracy acc;
    for (size_t i = 0; i < args.size(); i++) {
        Outcome o = run(f, args[i]);
        double err = ulp_error(o.r, answers[i]);
        acc.cases++;
        if (!(o.exc & FPSR_INEX2) || (o.exc & (FPSR_OPERR | FPSR_DZ | FPSR_SNAN)))
            ADD_FAILURE() << d.fn << "(" << text(args[i]) << ") flags " << std::hex << o.exc;
        if (err > acc.worst) {
            acc.worst = err;
            acc.worst_arg = args[i];
        }
        if (err > d.bound && ++acc.failures <= 5)
            ADD_FAILURE() << d.fn << "(" << text(args[i]) << ") = " << text(o.r) << ", reference "
                          << answers[i] << ": " << err << " ulp";
    }
    std::printf("[ ulp ] %-7s worst %.3f ulp over %d arguments (at %s)\n", d.fn, acc.worst,
                acc.cases, text(acc.worst_arg).c_str());
    EXPECT_EQ(acc.failures, 0);
}

// Domains keep the results inside the normal extended range. The bounds are
// what the algorithms reach with their constants and step roundings: results
// built from several rounded terms (log10 and log2 scale a rounded ln; sinh,
// tanh and the arc functions divide rounded intermediates) exceed one ulp,
// and ln(1 + x) loses about three bits where k ln2 + ln F cancels, for 1 + x
// just below 15/16 (atanh inherits it). The trigonometric functions are
// measured against the exact function at the remainder that the FPU's
// approximations of N pi/2 define (see fpu_reference.py): those carry about
// 66 bits of pi/2, so the error of the true sine grows with the argument
// (about 2^(e-66) absolute) and near the zeros of the result.
const Domain domains[] = {
    {"logn", "logn", 1500, -16445, 16383, HUGE_VAL, 0, 1.5},
    {"log10", "log10", 1000, -16445, 16383, HUGE_VAL, 0, 2.0},
    {"log2", "log2", 1000, -16445, 16383, HUGE_VAL, 0, 2.5},
    {"sin", "sin66", 1500, -40, 16383, HUGE_VAL, HUGE_VAL, 1.5},
    {"cos", "cos66", 1500, -40, 16383, HUGE_VAL, HUGE_VAL, 1.5},
    {"tan", "tan66", 1500, -40, 16383, HUGE_VAL, HUGE_VAL, 2.0},
    {"etox", "etox", 1500, -64, 13, 11355, 11355, 0.6},
    {"etoxm1", "etoxm1", 1500, -65, 13, 11355, 11355, 0.6},
    {"twotox", "twotox", 1500, -70, 13, 16383, 16382, 0.6},
    {"tentox", "tentox", 1500, -70, 12, 4931, 4931, 0.6},
    {"sinh", "sinh", 1500, -60, 13, 11356, 11356, 2.0},
    {"cosh", "cosh", 1500, -60, 13, 11356, 11356, 1.0},
    {"tanh", "tanh", 1500, -40, 6, HUGE_VAL, HUGE_VAL, 2.0},
    {"atan", "atan", 1500, -45, 16383, HUGE_VAL, HUGE_VAL, 1.0},
    {"asin", "asin", 1500, -45, -1, HUGE_VAL, HUGE_VAL, 3.0},
    {"acos", "acos", 1500, -45, -1, HUGE_VAL, HUGE_VAL, 3.0},
    {"lognp1", "lognp1", 1500, -102, 16383, HUGE_VAL, 0.999, 6.0},
    {"atanh", "atanh", 1500, -45, -1, HUGE_VAL, HUGE_VAL, 6.0},
};

std::string domain_name(const ::testing::TestParamInfo<Domain> &info)
{
    return info.param.fn;
}

INSTANTIATE_TEST_SUITE_P(Functions, FpuAccuracy, ::testing::ValuesIn(domains), domain_name);

}  // namespace
