// Extended arithmetic and rounding: the listed edge cases, then a large
// randomized comparison with the host's x87 unit, which computes 80-bit
// extended results natively in every rounding mode and precision.
//
// Where the FPU's rules differ from the x87, the rules of the FPU hold and the
// test derives the expected result itself:
// - NaNs: the FPU returns the first NaN operand (quieted) and signals SNAN,
//   not OPERR; the x87 picks the NaN with the larger significand, raises IE,
//   and its invalid result is the negative "indefinite" NaN where the FPU
//   gives +NaN with an all-ones mantissa.
// - Denormals: register exponent field 0 means 2^-16383 (the x87 reads it as
//   2^-16382), so the FPU's extended range reaches one binade lower, and
//   unnormal operands (field nonzero, integer bit clear) are normalised where
//   the x87 rejects them. The oracle scales operands by powers of two so that
//   the x87 never sees a denormal or an unnormal.
// - Range: the x87's precision control narrows only the significand, while
//   single and double precision here also narrow the exponent range
//   (-126..127 and -1022..1023), storing their denormals normalised.
// - UNFL is set for every result that is tiny before rounding, exact or not.
// - An overflowing result sets INEX2 only when bits were rounded away.
// Results inside the target range come from the x87 rounding in the target
// mode and precision; results outside it are rounded here from the x87's
// truncated 64-bit result and its inexact flag.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/cpu/fpu_extended.h"

namespace {

using u128 = unsigned __int128;

enum Op { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_SQRT, OP_COUNT };
const char *const op_names[] = {"add", "sub", "mul", "div", "sqrt"};

struct Case {
    Op op;
    fpu_reg_t a, b;
    uint32_t mode, prec;
};

struct Outcome {
    fpu_reg_t r;
    uint32_t exc;  // FPSR exception byte
};

// Which way the oracle found its answer, counted to show the mix of cases.
enum Path { P_NAN, P_SPECIAL, P_OVERFLOW, P_TINY, P_RANGE, P_COUNT };
Path last_path;

fpu_state_t make_fpu(uint32_t mode, uint32_t prec)
{
    fpu_state_t fpu{};
    fpu.fpcr = (prec << FPCR_PREC_SHIFT) | (mode << FPCR_MODE_SHIFT);
    return fpu;
}

Outcome run_engine(const Case &c)
{
    fpu_state_t fpu = make_fpu(c.mode, c.prec);
    fpx_t a = fpx_unpack(c.a.exp, c.a.mant), b = fpx_unpack(c.b.exp, c.b.mant), r{};
    switch (c.op) {
    case OP_ADD:
        r = fpx_add(&fpu, a, b);
        break;
    case OP_SUB:
        r = fpx_sub(&fpu, a, b);
        break;
    case OP_MUL:
        r = fpx_mul(&fpu, a, b);
        break;
    case OP_DIV:
        r = fpx_div(&fpu, a, b);
        break;
    default:
        r = fpx_sqrt(&fpu, a);
        break;
    }
    fpu_reg_t packed = fpu_round_fpcr(&fpu, r);
    return {packed, fpu.fpsr & FPSR_EXC_MASK};
}

// ---- The x87 side ----

constexpr unsigned SW_IE = 0x01, SW_ZE = 0x04, SW_PE = 0x20;

// x87 precision-control and rounding-control codes for the FPCR codes.
unsigned x87_pc(uint32_t prec)
{
    return prec == FPU_PREC_SINGLE ? 0 : prec == FPU_PREC_EXTENDED ? 3 : 2;
}
unsigned x87_rc(uint32_t mode)
{
    switch (mode) {
    case FPU_MODE_NEAREST:
        return 0;
    case FPU_MODE_MINUS:
        return 1;
    case FPU_MODE_PLUS:
        return 2;
    default:
        return 3;
    }
}

long double x87(Op op, long double a, long double b, unsigned pc, unsigned rc, unsigned *status)
{
    uint16_t old, sw = 0;
    uint16_t cw = (uint16_t)(0x003F | (pc << 8) | (rc << 10));  // every exception masked
    long double r;
    asm volatile("fnstcw %0" : "=m"(old));
    // The non-popping forms with st(0) as destination compute st(0) op st(1).
#define X87_BINARY(insn)                                                                           \
    asm volatile("fldcw %[cw]\n\tfnclex\n\t" insn " %%st(1), %%st\n\tfnstsw %[sw]\n\tfldcw %[old]" \
                 : "=t"(r), [sw] "=m"(sw)                                                          \
                 : "0"(a), "u"(b), [cw] "m"(cw), [old] "m"(old))
    switch (op) {
    case OP_ADD:
        X87_BINARY("fadd");
        break;
    case OP_SUB:
        X87_BINARY("fsub");
        break;
    case OP_MUL:
        X87_BINARY("fmul");
        break;
    case OP_DIV:
        X87_BINARY("fdiv");
        break;
    default:
        asm volatile("fldcw %[cw]\n\tfnclex\n\tfsqrt\n\tfnstsw %[sw]\n\tfldcw %[old]"
                     : "=t"(r), [sw] "=m"(sw)
                     : "0"(a), [cw] "m"(cw), [old] "m"(old));
        break;
    }
#undef X87_BINARY
    *status = sw;
    return r;
}

struct Bits80 {
    uint16_t se;
    uint64_t mant;
};

Bits80 bits_of(long double v)
{
    unsigned char raw[16] = {};
    std::memcpy(raw, &v, 10);
    Bits80 b;
    std::memcpy(&b.mant, raw, 8);
    std::memcpy(&b.se, raw + 8, 2);
    return b;
}

long double from_bits(uint16_t se, uint64_t mant)
{
    unsigned char raw[16] = {};
    std::memcpy(raw, &mant, 8);
    std::memcpy(raw + 8, &se, 2);
    long double v;
    std::memcpy(&v, raw, sizeof v);
    return v;
}

// An operand read independently of fpx_unpack: class, sign, and for finite
// nonzero values the normalised mantissa and unbiased exponent.
enum Kind { K_ZERO, K_FINITE, K_INF, K_NAN };
struct Operand {
    Kind kind;
    int sign;
    int64_t e;
    uint64_t m;
};

Operand decode(const fpu_reg_t &r)
{
    Operand o{K_FINITE, r.exp >> 15, 0, r.mant};
    unsigned field = r.exp & 0x7FFF;
    if (field == 0x7FFF) {
        o.kind = r.mant ? K_NAN : K_INF;
        return o;
    }
    if (r.mant == 0) {
        o.kind = K_ZERO;
        return o;
    }
    // Every field, 0 included, weighs mant * 2^(field - 16383 - 63).
    int z = __builtin_clzll(r.mant);
    o.m = r.mant << z;
    o.e = (int64_t)field - 16383 - z;
    return o;
}

// The operand as an x87 value scaled by 2^-shift (finite operands only).
long double to_x87(const Operand &o, int64_t shift)
{
    uint16_t s = o.sign ? 0x8000 : 0;
    if (o.kind == K_ZERO)
        return from_bits(s, 0);
    if (o.kind == K_INF)
        return from_bits(s | 0x7FFF, 0x8000000000000000ULL);
    int64_t e = o.e - shift;
    if (e < -16000) {
        // Far below the other operand: it can only act as a sticky bit.
        e = -16000;
    }
    return from_bits((uint16_t)(s | (e + 16383)), o.m);
}

struct Params {
    int width;
    int64_t emin, emax;
    bool renorm;
};

Params params_of(uint32_t prec)
{
    if (prec == FPU_PREC_EXTENDED)
        return {64, -16383, 16383, false};
    if (prec == FPU_PREC_SINGLE)
        return {24, -126, 127, true};
    return {53, -1022, 1023, true};
}

fpu_reg_t overflow_value(int sign, uint32_t mode, const Params &p)
{
    bool to_inf = mode == FPU_MODE_NEAREST || (mode == FPU_MODE_MINUS && sign) ||
                  (mode == FPU_MODE_PLUS && !sign);
    uint16_t s = sign ? 0x8000 : 0;
    if (to_inf)
        return fpu_reg_make(s | 0x7FFF, 0);
    return fpu_reg_make((uint16_t)(s | (p.emax + 16383)), ~0ULL << (64 - p.width));
}

// Rounds a tiny value (exponent e < emin, 64-bit truncated mantissa m plus a
// sticky flag) onto the grid of the format's smallest exponent.
Outcome round_tiny(int sign, int64_t e, uint64_t m, bool sticky, uint32_t mode, const Params &p)
{
    Outcome out{fpu_reg_make(sign ? 0x8000 : 0, 0), FPSR_UNFL};
    int64_t shift = p.emin - e;
    // Value = m * 2^(e-63), the sticky below it; the grid keeps width - shift
    // of those bits.
    u128 wide = ((u128)m << 64) | (sticky ? 1 : 0);
    int64_t d = 128 - p.width + shift;
    uint64_t kept = 0;
    u128 disc = wide;
    bool above_half = false, at_half = false;
    if (d == 128) {
        above_half = disc > ((u128)1 << 127);
        at_half = disc == ((u128)1 << 127);
    } else if (d < 128) {
        kept = (uint64_t)(wide >> d);
        disc = wide & (((u128)1 << d) - 1);
        above_half = disc > ((u128)1 << (d - 1));
        at_half = disc == ((u128)1 << (d - 1));
    }
    bool inc = false;
    if (disc) {
        out.exc |= FPSR_INEX2;
        if (mode == FPU_MODE_NEAREST)
            inc = above_half || (at_half && (kept & 1));
        else if (mode == FPU_MODE_MINUS)
            inc = sign;
        else if (mode == FPU_MODE_PLUS)
            inc = !sign;
    }
    kept += inc;
    if (kept == 0)
        return out;
    uint64_t mant = kept << (64 - p.width);
    int64_t ee = p.emin;
    if (p.renorm) {
        int z = __builtin_clzll(mant);
        mant <<= z;
        ee -= z;
    }
    out.r = fpu_reg_make((uint16_t)((sign ? 0x8000 : 0) | (ee + 16383)), mant);
    return out;
}

Outcome oracle(const Case &c)
{
    Operand a = decode(c.a), b = decode(c.b);
    bool unary = c.op == OP_SQRT;
    if (a.kind == K_NAN || (!unary && b.kind == K_NAN)) {
        const fpu_reg_t &n = a.kind == K_NAN ? c.a : c.b;
        bool snan = (a.kind == K_NAN && !(c.a.mant & FPU_MANT_QUIET_BIT)) ||
                    (!unary && b.kind == K_NAN && !(c.b.mant & FPU_MANT_QUIET_BIT));
        last_path = P_NAN;
        return {fpu_reg_make(n.exp, n.mant | FPU_MANT_QUIET_BIT), snan ? FPSR_SNAN : 0u};
    }
    // Scale finite operands to the neighbourhood of 1 so that the x87 never
    // meets its own range limits; result_shift says how the result scales.
    int64_t sa = 0, sb = 0, result_shift = 0;
    switch (c.op) {
    case OP_ADD:
    case OP_SUB: {
        int64_t top = a.kind == K_FINITE ? a.e : b.e;
        if (a.kind == K_FINITE && b.kind == K_FINITE)
            top = std::max(a.e, b.e);
        sa = sb = result_shift = top;
        break;
    }
    case OP_MUL:
        sa = a.kind == K_FINITE ? a.e : 0;
        sb = b.kind == K_FINITE ? b.e : 0;
        result_shift = sa + sb;
        break;
    case OP_DIV:
        sa = a.kind == K_FINITE ? a.e : 0;
        sb = b.kind == K_FINITE ? b.e : 0;
        result_shift = sa - sb;
        break;
    default:
        sa = a.kind == K_FINITE ? (a.e & ~(int64_t)1) : 0;
        result_shift = sa / 2;
        break;
    }
    long double xa = to_x87(a, sa), xb = unary ? 0.0L : to_x87(b, sb);
    Params p = params_of(c.prec);
    unsigned pc = x87_pc(c.prec), rc = x87_rc(c.mode);

    unsigned sw1, sw2;
    long double t = x87(c.op, xa, xb, 3, 3, &sw1);  // truncated 64-bit result
    long double r = x87(c.op, xa, xb, pc, rc, &sw2);
    Bits80 tb = bits_of(t), rb = bits_of(r);
    last_path = P_SPECIAL;
    if (sw2 & SW_IE)
        return {fpu_reg_make(FPU_DEFAULT_NAN_EXP, FPU_DEFAULT_NAN_MANT), FPSR_OPERR};
    uint32_t dz = (sw2 & SW_ZE) ? FPSR_DZ : 0;
    if ((rb.se & 0x7FFF) == 0x7FFF)
        return {fpu_reg_make(rb.se, 0), dz};
    if (rb.mant == 0)
        return {fpu_reg_make(rb.se & 0x8000, 0), 0};

    int sign = tb.se >> 15;
    int64_t e = (int64_t)(tb.se & 0x7FFF) - 16383 + result_shift;
    bool sticky = sw1 & SW_PE;
    last_path = e > p.emax ? P_OVERFLOW : e < p.emin ? P_TINY : P_RANGE;
    if (e > p.emax) {
        uint64_t lost = tb.mant & ~(~0ULL << (64 - p.width));
        return {overflow_value(sign, c.mode, p), FPSR_OVFL | ((lost || sticky) ? FPSR_INEX2 : 0u)};
    }
    if (e < p.emin)
        return round_tiny(sign, e, tb.mant, sticky, c.mode, p);
    int64_t re = (int64_t)(rb.se & 0x7FFF) - 16383 + result_shift;
    if (re > p.emax)  // rounded up out of range
        return {overflow_value(sign, c.mode, p), FPSR_OVFL | FPSR_INEX2};
    return {fpu_reg_make((uint16_t)((rb.se & 0x8000) | (re + 16383)), rb.mant),
            (sw2 & SW_PE) ? FPSR_INEX2 : 0u};
}

// ---- Random operands ----

struct Gen {
    std::mt19937_64 rng{0x68881ULL};

    uint64_t u64() { return rng(); }
    int below(int n) { return (int)(rng() % (uint64_t)n); }

    uint64_t mantissa()
    {
        switch (below(8)) {
        case 0:
            return 0x8000000000000000ULL;
        case 1:
            return ~0ULL;
        case 2:
            return 0x8000000000000000ULL | (u64() << below(64));  // trailing zeros
        case 3:
            return 0x8000000000000000ULL | (u64() >> below(64));
        case 4:
            return 0x8000000000000000ULL | 1;
        default:
            return 0x8000000000000000ULL | u64();
        }
    }

    // An exponent near one of the interesting boundaries.
    int64_t focus()
    {
        // The last two reach past the exponent markers in products and quotients.
        static const int64_t spots[] = {0,    0,      0,     -126,   127,   -1022,
                                        1023, -16383, 16383, -16382, 32767, -32790};
        int64_t base = spots[below(12)];
        switch (below(3)) {
        case 0:
            return base + below(5) - 2;
        case 1:
            return base + below(140) - 70;
        default:
            return base + below(16) - 8;
        }
    }

    fpu_reg_t special(int sign)
    {
        uint16_t s = sign ? 0x8000 : 0;
        switch (below(6)) {
        case 0:
            return fpu_reg_make(s, 0);
        case 1:
            return fpu_reg_make(s | 0x7FFF, 0);
        case 2:
            return fpu_reg_make(s | 0x7FFF, 0xC000000000000000ULL | (u64() >> 2));
        case 3:
            return fpu_reg_make(s | 0x7FFF, 0x8000000000000000ULL | (u64() >> 3) | 1);
        case 4:
            return fpu_reg_make(s, u64() >> below(64));  // denormal
        default:
            return fpu_reg_make(s | (uint16_t)(1 + below(0x7FFE)),
                                u64() >> (1 + below(63)));  // unnormal
        }
    }

    fpu_reg_t finite(int sign, int64_t e, uint64_t m)
    {
        uint16_t s = sign ? 0x8000 : 0;
        if (e > 16383)
            e = 16383;
        if (e >= -16383)
            return fpu_reg_make((uint16_t)(s | (e + 16383)), m);
        int64_t shift = -16383 - e;  // below the smallest exponent: a denormal
        if (shift > 63)
            shift = 63;
        return fpu_reg_make(s, m >> shift);
    }

    Case next()
    {
        Case c{};
        c.op = (Op)below(OP_COUNT);
        c.mode = (uint32_t)below(4);
        c.prec = (uint32_t)below(3);
        int sa = below(2), sb = below(2);
        int64_t ea = focus(), eb;
        switch (c.op) {
        case OP_ADD:
        case OP_SUB: {
            static const int deltas[] = {0, 0, 1, -1, 2, 63, 64, 65, -64, 127, 128, 200};
            eb = below(3) ? ea + deltas[below(12)] * (below(2) ? 1 : -1) : focus();
            break;
        }
        case OP_MUL:
            ea = below(30) - 15 + (below(2) ? focus() : 0);
            eb = focus() - ea;
            break;
        case OP_DIV:
            ea = below(30) - 15 + (below(2) ? focus() : 0);
            eb = ea - focus();
            break;
        default:
            ea = focus() * 2 + below(2);
            sa = below(8) == 0;
            eb = 0;
            break;
        }
        uint64_t ma = mantissa();
        uint64_t mb = below(4) == 0 ? ma + (uint64_t)(below(16) - 8) : mantissa();
        mb |= 0x8000000000000000ULL;
        c.a = below(14) == 0 ? special(sa) : finite(sa, ea, ma);
        c.b = below(14) == 0 ? special(sb) : finite(sb, eb, mb);
        return c;
    }
};

std::string describe(const Case &c)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s %04X:%016llX, %04X:%016llX mode %u prec %u", op_names[c.op],
                  c.a.exp, (unsigned long long)c.a.mant, c.b.exp, (unsigned long long)c.b.mant,
                  c.mode, c.prec);
    return buf;
}

std::string describe(const Outcome &o)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04X:%016llX exc %04X", o.r.exp, (unsigned long long)o.r.mant,
                  o.exc);
    return buf;
}

// ---- Tests ----

const fpx_t ONE = fpx_make(0, 0, 0x8000000000000000ULL);

TEST(FpuExtended, UnpackAndNormalise)
{
    fpx_t d = fpx_unpack(0x0000, 0x8000000000000000ULL);
    EXPECT_EQ(d.exponent, -16383);
    fpx_t dn = fpx_unpack(0x8000, 0x0000000000000001ULL);
    EXPECT_EQ(dn.exponent, -16383 - 63);
    EXPECT_EQ(dn.high, 0x8000000000000000ULL);
    EXPECT_EQ(dn.sign, 1);
    fpx_t un = fpx_unpack(0x4000, 0x0000000000000300ULL);  // unnormal
    EXPECT_EQ(un.exponent, 1 - 54);
    EXPECT_EQ(un.high, 0xC000000000000000ULL);
    EXPECT_EQ(fpx_unpack(0x4000, 0).exponent, FPX_EXP_ZERO);
    EXPECT_EQ(fpx_unpack(0xFFFF, 0).exponent, FPX_EXP_SPECIAL);

    fpx_t low_only = fpx_make(0, 10, 0, 0x0000000000000010ULL);
    fpx_normalize(&low_only);
    EXPECT_EQ(low_only.exponent, 10 - 64 - 59);
    EXPECT_EQ(low_only.high, 0x8000000000000000ULL);
    EXPECT_EQ(low_only.low, 0u);
    fpx_t split = fpx_make(0, 0, 1, 0x8000000000000000ULL);
    fpx_normalize(&split);
    EXPECT_EQ(split.exponent, -63);
    EXPECT_EQ(split.high, 0xC000000000000000ULL);
}

TEST(FpuExtended, RoundingEdgeCases)
{
    struct Row {
        const char *what;
        fpx_t x;
        uint32_t prec, mode;
        uint16_t exp;
        uint64_t mant;
        uint32_t exc;
    };
    const Row rows[] = {
        {"1 + 2^-64 ties to even", fpx_make(0, 0, 0x8000000000000000ULL, 0x8000000000000000ULL),
         FPU_PREC_EXTENDED, FPU_MODE_NEAREST, 0x3FFF, 0x8000000000000000ULL, FPSR_INEX2},
        {"1 + 2^-64 + 2^-100", fpx_make(0, 0, 0x8000000000000000ULL, 0x8000000010000000ULL),
         FPU_PREC_EXTENDED, FPU_MODE_NEAREST, 0x3FFF, 0x8000000000000001ULL, FPSR_INEX2},
        {"2^-16390 stays an extended denormal", fpx_make(0, -16390, 0x8000000000000000ULL),
         FPU_PREC_EXTENDED, FPU_MODE_NEAREST, 0x0000, 0x0100000000000000ULL, FPSR_UNFL},
        {"2^-16390 in double is zero", fpx_make(0, -16390, 0x8000000000000000ULL), FPU_PREC_DOUBLE,
         FPU_MODE_NEAREST, 0x0000, 0, FPSR_UNFL | FPSR_INEX2},
        {"2^-1030 double denormal stored normalised", fpx_make(0, -1030, 0x8000000000000000ULL),
         FPU_PREC_DOUBLE, FPU_MODE_NEAREST, 0x3BF9, 0x8000000000000000ULL, FPSR_UNFL},
        {"single overflow toward zero", fpx_make(0, 200, 0x8000000000000000ULL), FPU_PREC_SINGLE,
         FPU_MODE_ZERO, 0x407E, 0xFFFFFF0000000000ULL, FPSR_OVFL},
        {"single overflow toward minus, negative", fpx_make(1, 200, 0x8000000000000001ULL),
         FPU_PREC_SINGLE, FPU_MODE_MINUS, 0xFFFF, 0, FPSR_OVFL | FPSR_INEX2},
        {"precision 3 acts as double", fpx_make(0, 0, 0x8000000000000400ULL), 3, FPU_MODE_NEAREST,
         0x3FFF, 0x8000000000000000ULL, FPSR_INEX2},
        {"all-ones rounds up into the next binade", fpx_make(0, 5, ~0ULL, 0x8000000000000000ULL),
         FPU_PREC_EXTENDED, FPU_MODE_NEAREST, 0x4005, 0x8000000000000000ULL, FPSR_INEX2},
        {"signalling NaN is quieted", fpx_make(1, 0x7FFF, 0x8000000000000001ULL, 5),
         FPU_PREC_SINGLE, FPU_MODE_NEAREST, 0xFFFF, 0xC000000000000001ULL, FPSR_SNAN},
        {"tiny rounds up to the smallest double normal", fpx_make(0, -1023, 0xFFFFFFFFFFFFFFFFULL),
         FPU_PREC_DOUBLE, FPU_MODE_NEAREST, 0x3C01, 0x8000000000000000ULL, FPSR_UNFL | FPSR_INEX2},
    };
    for (const Row &row : rows) {
        fpu_state_t fpu = make_fpu(row.mode, row.prec);
        fpu_reg_t r = fpu_round_fpcr(&fpu, row.x);
        EXPECT_EQ(r.exp, row.exp) << row.what;
        EXPECT_EQ(r.mant, row.mant) << row.what;
        EXPECT_EQ(fpu.fpsr, row.exc) << row.what;
    }
}

TEST(FpuExtended, OperationEdgeCases)
{
    fpu_state_t fpu = make_fpu(FPU_MODE_NEAREST, FPU_PREC_EXTENDED);
    fpx_t pz = fpx_zero(0), nz = fpx_zero(1), inf = fpx_inf(0), ninf = fpx_inf(1);

    fpx_t r = fpx_add(&fpu, pz, nz);
    EXPECT_TRUE(fpx_is_zero(r) && r.sign == 0);
    r = fpx_add(&fpu, nz, nz);
    EXPECT_TRUE(fpx_is_zero(r) && r.sign == 1);
    fpu_state_t minus = make_fpu(FPU_MODE_MINUS, FPU_PREC_EXTENDED);
    r = fpx_add(&minus, pz, nz);
    EXPECT_TRUE(fpx_is_zero(r) && r.sign == 1);
    r = fpx_sub(&minus, ONE, ONE);
    EXPECT_TRUE(fpx_is_zero(r) && r.sign == 1);
    EXPECT_EQ(minus.fpsr, 0u);

    r = fpx_add(&fpu, inf, ninf);
    EXPECT_EQ(fpu.fpsr, FPSR_OPERR);
    EXPECT_EQ(r.exponent, FPX_EXP_SPECIAL);
    EXPECT_EQ(r.high, FPU_DEFAULT_NAN_MANT);
    fpu.fpsr = 0;
    r = fpx_mul(&fpu, pz, ninf);
    EXPECT_EQ(fpu.fpsr, FPSR_OPERR);
    EXPECT_EQ(r.high, FPU_DEFAULT_NAN_MANT);
    fpu.fpsr = 0;
    r = fpx_div(&fpu, ONE, pz);
    EXPECT_EQ(fpu.fpsr, FPSR_DZ);
    EXPECT_TRUE(fpx_is_inf(r) && r.sign == 0);
    fpu.fpsr = 0;
    r = fpx_div(&fpu, pz, nz);
    EXPECT_EQ(fpu.fpsr, FPSR_OPERR);
    EXPECT_TRUE(fpx_is_nan(r));

    // The first NaN wins and keeps its low word; SNAN when either signals.
    fpu.fpsr = 0;
    fpx_t qnan = fpx_make(1, 0x7FFF, 0xC000000000000123ULL, 77);
    fpx_t snan = fpx_make(0, 0x7FFF, 0x8000000000000456ULL);
    r = fpx_add(&fpu, qnan, snan);
    EXPECT_EQ(fpu.fpsr, FPSR_SNAN);
    EXPECT_EQ(r.sign, 1);
    EXPECT_EQ(r.high, 0xC000000000000123ULL);
    EXPECT_EQ(r.low, 77u);
    fpu.fpsr = 0;
    r = fpx_sub(&fpu, ONE, snan);
    EXPECT_EQ(fpu.fpsr, FPSR_SNAN);
    EXPECT_EQ(r.sign, 0);
    EXPECT_EQ(r.high, 0xC000000000000456ULL);

    // Square roots.
    fpu.fpsr = 0;
    fpu_reg_t p = fpu_round_fpcr(&fpu, fpx_sqrt(&fpu, fpx_make(0, 1, 0x8000000000000000ULL)));
    EXPECT_EQ(p.exp, 0x3FFF);
    EXPECT_EQ(p.mant, 0xB504F333F9DE6484ULL);
    EXPECT_EQ(fpu.fpsr, FPSR_INEX2);
    fpu.fpsr = 0;
    p = fpu_round_fpcr(&fpu, fpx_sqrt(&fpu, fpx_make(0, 2, 0x8000000000000000ULL)));
    EXPECT_EQ(p.exp, 0x4000);
    EXPECT_EQ(p.mant, 0x8000000000000000ULL);
    EXPECT_EQ(fpu.fpsr, 0u);
    r = fpx_sqrt(&fpu, nz);
    EXPECT_TRUE(fpx_is_zero(r) && r.sign == 1);
    EXPECT_EQ(fpu.fpsr, 0u);
    r = fpx_sqrt(&fpu, ninf);
    EXPECT_EQ(fpu.fpsr, FPSR_OPERR);
    EXPECT_TRUE(fpx_is_nan(r));
    fpu.fpsr = 0;
    r = fpx_sqrt(&fpu, inf);
    EXPECT_TRUE(fpx_is_inf(r) && r.sign == 0);
    EXPECT_EQ(fpu.fpsr, 0u);
    fpu.fpsr = 0;
    r = fpx_sqrt(&fpu, snan);
    EXPECT_EQ(fpu.fpsr, FPSR_SNAN);
    EXPECT_EQ(r.high, 0xC000000000000456ULL);
}

// Products and quotients far outside every range must still round to an
// overflow or underflow, not be taken for the infinity/NaN or zero markers.
TEST(FpuExtended, ResultsBeyondTheMarkerExponents)
{
    struct Row {
        Op op;
        fpu_reg_t a, b;
        fpu_reg_t want;
        uint32_t exc;
    };
    const fpu_reg_t big = fpu_reg_make(0x7FFE, ~0ULL), nbig = fpu_reg_make(0xFFFE, ~0ULL);
    const fpu_reg_t tiny = fpu_reg_make(0x0000, 1), one = fpu_reg_make(0x3FFF, 1ULL << 63);
    const Row rows[] = {
        {OP_MUL, big, big, fpu_reg_make(0x7FFF, 0), FPSR_OVFL | FPSR_INEX2},
        {OP_MUL, nbig, big, fpu_reg_make(0xFFFF, 0), FPSR_OVFL | FPSR_INEX2},
        {OP_DIV, big, tiny, fpu_reg_make(0x7FFF, 0), FPSR_OVFL},  // an exact significand
        {OP_DIV, tiny, big, fpu_reg_make(0x0000, 0), FPSR_UNFL | FPSR_INEX2},
        {OP_MUL, tiny, tiny, fpu_reg_make(0x0000, 0), FPSR_UNFL | FPSR_INEX2},
        {OP_DIV, one, nbig, fpu_reg_make(0x8000, 0x4000000000000000ULL), FPSR_UNFL | FPSR_INEX2},
    };
    for (const Row &row : rows) {
        Case c{row.op, row.a, row.b, FPU_MODE_NEAREST, FPU_PREC_EXTENDED};
        Outcome got = run_engine(c), want = oracle(c);
        EXPECT_EQ(describe(got), describe(Outcome{row.want, row.exc})) << describe(c);
        EXPECT_EQ(describe(want), describe(got)) << describe(c);
    }
}

TEST(FpuExtended, DivisionKeepsAllQuotientBits)
{
    fpu_state_t fpu = make_fpu(FPU_MODE_NEAREST, FPU_PREC_EXTENDED);
    // 1/3 and 2/3: 128 quotient bits 0xAAAA... with a nonzero remainder.
    fpx_t third = fpx_div(&fpu, ONE, fpx_make(0, 1, 0xC000000000000000ULL));
    EXPECT_EQ(third.exponent, -2);
    EXPECT_EQ(third.high, 0xAAAAAAAAAAAAAAAAULL);
    EXPECT_EQ(third.low | 1, 0xAAAAAAAAAAAAAAABULL);
    // Exact quotient: no sticky bit.
    fpx_t q =
        fpx_div(&fpu, fpx_make(0, 3, 0xC000000000000000ULL), fpx_make(0, 1, 0xC000000000000000ULL));
    EXPECT_EQ(q.exponent, 2);
    EXPECT_EQ(q.high, 0x8000000000000000ULL);
    EXPECT_EQ(q.low, 0u);
    // A 128-bit divisor: (2^128 - 1) / (2^128 - 1) = 1 exactly.
    fpx_t full = fpx_make(0, 0, ~0ULL, ~0ULL);
    q = fpx_div(&fpu, full, full);
    EXPECT_EQ(q.exponent, 0);
    EXPECT_EQ(q.high, 0x8000000000000000ULL);
    EXPECT_EQ(q.low, 0u);
}

TEST(FpuExtended, Round64)
{
    fpx_t x = fpx_make(0, 7, ~0ULL, 0x8000000000000000ULL);
    fpx_round64(&x);
    EXPECT_EQ(x.exponent, 8);
    EXPECT_EQ(x.high, 0x8000000000000000ULL);
    EXPECT_EQ(x.low, 0u);
    x = fpx_make(1, 7, 0x8000000000000002ULL, 0x8000000000000000ULL);  // tie, even stays
    fpx_round64(&x);
    EXPECT_EQ(x.high, 0x8000000000000002ULL);
    x = fpx_make(1, 7, 0x8000000000000002ULL, 0x8000000000000001ULL);
    fpx_round64(&x);
    EXPECT_EQ(x.high, 0x8000000000000003ULL);
    fpx_t nan = fpx_make(0, 0x7FFF, 0xC000000000000000ULL, 0xFFFF);
    fpx_round64(&nan);
    EXPECT_EQ(nan.low, 0xFFFFu);  // NaNs pass unchanged
}

// The x87 helper itself must compute what it claims, or the comparison below
// proves nothing.
TEST(FpuExtended, X87OracleSanity)
{
    unsigned sw;
    EXPECT_EQ(x87(OP_SUB, 1.0L, 3.0L, 3, 0, &sw), -2.0L);
    EXPECT_EQ(x87(OP_DIV, 1.0L, 4.0L, 3, 0, &sw), 0.25L);
    EXPECT_EQ(sw & SW_PE, 0u);
    long double third_up = x87(OP_DIV, 1.0L, 3.0L, 0, 2, &sw);
    EXPECT_TRUE(sw & SW_PE);
    EXPECT_EQ(bits_of(third_up).mant, 0xAAAAAB0000000000ULL);
    long double third_down = x87(OP_DIV, 1.0L, 3.0L, 2, 1, &sw);
    EXPECT_EQ(bits_of(third_down).mant, 0xAAAAAAAAAAAAA800ULL);
}

TEST(FpuExtended, RandomizedAgainstX87)
{
    Gen gen;
    const int count = 1000000;
    int failures = 0;
    int per_op[OP_COUNT] = {}, per_path[P_COUNT] = {};
    for (int i = 0; i < count; i++) {
        Case c = gen.next();
        Outcome want = oracle(c), got = run_engine(c);
        per_op[c.op]++;
        per_path[last_path]++;
        if (want.r.exp != got.r.exp || want.r.mant != got.r.mant || want.exc != got.exc) {
            if (++failures <= 20)
                ADD_FAILURE() << describe(c) << "\n  x87 oracle: " << describe(want)
                              << "\n  engine:     " << describe(got);
        }
    }
    std::printf("[ x87 ] %d cases (add %d, sub %d, mul %d, div %d, sqrt %d), %d mismatches\n",
                count, per_op[0], per_op[1], per_op[2], per_op[3], per_op[4], failures);
    std::printf("[ x87 ] NaN %d, zero/infinite/invalid %d, overflow %d, tiny %d, in range %d\n",
                per_path[P_NAN], per_path[P_SPECIAL], per_path[P_OVERFLOW], per_path[P_TINY],
                per_path[P_RANGE]);
    EXPECT_EQ(failures, 0);
}

}  // namespace
