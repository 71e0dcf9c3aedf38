// Exactly rounded arithmetic for the PowerPC FPU. Two paths give identical
// results and FPSCR: the host's binary64 operations with an error term from
// error-free transformations (round to nearest, ordinary operands only), and
// an integer path on 64- and 128-bit significands for everything else.

// The error-free transformations need every product and sum rounded on its
// own; a contracted a*b+c would silently make them wrong.
#pragma GCC optimize("fp-contract=off")

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/cpu/ppc/ppc_fpu.h"

namespace {

typedef unsigned __int128 u128;

constexpr uint64_t SIGN = 0x8000000000000000ull;
// The top fraction bit, set in a quiet NaN and clear in a signalling one.
constexpr uint64_t QUIET = 0x0008000000000000ull;
constexpr uint64_t FRACTION = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t BIT62 = 1ull << 62;
constexpr uint64_t BIT63 = 1ull << 63;

double as_double(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t as_bits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

int biased_exponent(uint64_t bits)
{
    return (int)((bits >> 52) & 0x7FF);
}

bool in_range(uint64_t bits)
{
    return ppc_fp_in_range(bits);
}

// Written as two flags, not as branches: rounding errors are as good as
// random, and a branch on them mispredicts half the time.
int sign_of(double d)
{
    return (int)(d > 0) - (int)(d < 0);
}

void set_fr_fi(uint32_t *fpscr, bool fr, bool fi)
{
    *fpscr = (*fpscr & ~(PPC_FPSCR_FR | PPC_FPSCR_FI)) | (fr ? PPC_FPSCR_FR : 0) |
             (fi ? PPC_FPSCR_FI : 0);
}

// An exact zero whose sign the operands leave open: +0, or -0 toward -inf.
uint64_t cancelled_zero(const uint32_t *fpscr)
{
    return (*fpscr & PPC_FPSCR_RN) == 3 ? SIGN : 0;
}

// An exact result: no rounding flags, the result's class.
uint64_t exact(uint32_t *fpscr, uint64_t value)
{
    set_fr_fi(fpscr, false, false);
    *fpscr = ppc_fpscr_fprf(*fpscr, value);
    return value;
}

struct precision_t {
    int32_t min_exponent, max_exponent;
    int unit_shift;  // the last kept bit of a significand with its leading one at bit 62
    int32_t adjust;  // exponent bias adjustment of enabled overflow and underflow
    uint64_t largest;
};

// The unit shifts are 62 - 52 = 10 and 62 - 23 = 39, from the fraction widths of the two formats.
// The largest single is held as its binary64 pattern, like every single-precision result.
constexpr precision_t DOUBLE_PRECISION = {-1022, 1023, 10, 1536, 0x7FEFFFFFFFFFFFFFull};
constexpr precision_t SINGLE_PRECISION = {-126, 127, 39, 192, 0x47EFFFFFE0000000ull};

// Error of the host product a*b = p: a*b - p, exact for in-range factors.
double dekker_error(double a, double b, double p)
{
    // 2^27 + 1 splits each factor into two halves short enough that the four partial products are
    // exact. Multiplying by it can overflow for very large factors, so callers bound the exponents
    // first.
    const double split = 134217729.0;
    double ta = split * a, tb = split * b;
    double ha = ta - (ta - a), hb = tb - (tb - b);
    double la = a - ha, lb = b - hb;
    // The order matters: the big terms cancel first in ha * hb - p, then the smaller products are
    // added in order of size.
    return la * lb + (la * hb + (ha * lb + (ha * hb - p)));
}

// Error of the host sum a + b = s.
double two_sum_error(double a, double b, double s)
{
    // v is the part of b that reached s. No ordering of a and b by size is needed: for a = 2^53, b
    // = 1 the sum is 2^53, v is 0 and the error comes out as 1.
    double v = s - a;
    return (b - v) + (a - (s - v));
}

// Whether the product of two in-range operands is sure to fit a double:
// both significands end in 27 zero bits, or one is a power of two.
bool exact_product(uint64_t x, uint64_t y)
{
    // With 27 zero bits at the end, 26 significant bits remain in each factor, so the product has
    // at most 52 and fits the 53 of a double. A power of two changes just the exponent.
    return ((x | y) & 0x7FFFFFF) == 0 || (x & FRACTION) == 0 || (y & FRACTION) == 0;
}

// The fast path on the host's arithmetic, one instance per kind so the
// operation's own case is all that is left; false hands the operation to
// the software path, with nothing written.
template <int kind>
bool fast_op(uint64_t fra, uint64_t frb, uint64_t frc, int single, uint32_t *fpscr,
             uint64_t *result)
{
    // Every kind uses frA, so it is checked here; frB and frC are checked in the cases that read
    // them, since an unused operand may hold any pattern.
    if ((*fpscr & PPC_FPSCR_RN) != 0 || !in_range(fra))
        return false;
    double a = as_double(fra);
    // e is the host's rounded result and d the sign of the exact value minus e, 0 when e is exact.
    // All the flags below are derived from these two.
    double e;
    int d;
    switch (kind) {
    case PPC_FP_ADD:
    case PPC_FP_SUB: {
        if (!in_range(frb))
            return false;
        double b = kind == PPC_FP_SUB ? -as_double(frb) : as_double(frb);
        e = a + b;
        d = sign_of(two_sum_error(a, b, e));
        break;
    }
    case PPC_FP_MUL: {
        if (!in_range(frc))
            return false;
        double c = as_double(frc);
        e = a * c;
        // The error's sign comes the cheapest way that holds: none for a product known to fit,
        // Dekker's while the exponents leave room for the split (at most 1960), else a fused
        // multiply-add. If e itself is out of range, d does not matter, because the range check
        // after the switch rejects it.
        if (exact_product(fra, frc))
            d = 0;
        else if (biased_exponent(fra) <= 1960 && biased_exponent(frc) <= 1960 &&
                 in_range(as_bits(e)))
            d = sign_of(dekker_error(a, c, e));
        else
            d = sign_of(std::fma(a, c, -e));
        break;
    }
    case PPC_FP_DIV: {
        if (!in_range(frb))
            return false;
        double b = as_double(frb);
        e = a / b;
        uint64_t q = as_bits(e);
        // The sign of the remainder a - e * b is wanted. A large quotient or divisor would
        // overflow the split in dekker_error, so those take the fused form.
        if (biased_exponent(q) >= 1961 || biased_exponent(frb) >= 1961 || !in_range(q)) {
            d = sign_of(std::fma(-e, b, a));
        } else {
            double g = e * b;
            double t = dekker_error(e, b, g);
            double rest = a - g;
            // With t = e * b - g, the remainder is (a - g) - t, and comparing the two parts gives
            // its sign without another rounding.
            d = (int)(rest > t) - (int)(rest < t);
        }
        // The quotient's error is the remainder divided by b, so a negative divisor flips the
        // sign. For 1 / 3 the remainder is positive and d = 1; for 1 / -3 it is positive too, but
        // the exact value lies below e and d = -1.
        d = b < 0 ? -d : d;
        break;
    }
    default: {
        if (!in_range(frb) || !in_range(frc))
            return false;
        double c = as_double(frc);
        double b = (kind == PPC_FP_MSUB || kind == PPC_FP_NMSUB) ? -as_double(frb) : as_double(frb);
        double p = a * c;
        // The product's own rounding error must be representable for the error terms to hold, so p
        // is checked as well as the operands and the sum.
        if (!in_range(as_bits(p)))
            return false;
        // An exact product leaves a plain sum with a single rounding, whose error two_sum_error
        // gives directly. Otherwise the fused result needs the longer analysis.
        if (exact_product(fra, frc)) {
            e = p + b;
            if (!in_range(as_bits(e)))
                return false;
            d = sign_of(two_sum_error(p, b, e));
        } else {
            e = std::fma(a, c, b);
            if (!in_range(as_bits(e)))
                return false;
            d = ppc_fp_fma_error_sign(a, c, b, e);
        }
        break;
    }
    }
    // A sum that cancels to zero has exponent field 0 and is turned away here too; the software
    // path then picks the zero's sign.
    uint64_t bits = as_bits(e);
    if (!in_range(bits))
        return false;

    // Inexact when the error is not zero; rounded up in magnitude when the
    // error's sign is the result's opposite. Integer flags again, so that
    // no branch depends on them.
    uint32_t inexact = d != 0;
    uint32_t up = inexact & ((uint32_t)(bits >> 63) ^ ((uint32_t)d >> 31));
    if (single) {
        // A double result on a single-precision halfway point may have been
        // rounded onto it; only the exact value decides which way to go.
        if (d != 0 && (bits & 0x1FFFFFFF) == 0x10000000)
            return false;
        double l = (double)(float)e;
        int le = biased_exponent(as_bits(l));
        // The fields 898 and 1150 stand for 2^-125 and 2^127. A result at 2^-126 (897) may have
        // been tiny before it was rounded up, and an overflow to infinity gives 2047, so both go
        // to the software path.
        if (le < 898 || le > 1150)
            return false;
        uint32_t rounded = l != e;
        uint32_t away = std::fabs(l) > std::fabs(e);
        // If narrowing to single moved the value, that step decides the direction; if not, the
        // direction of the double rounding stands. The halfway case, where the two could disagree,
        // has already left.
        up = (rounded & away) | (~rounded & up);
        inexact |= rounded;
        bits = as_bits(l);
    }
    uint32_t f = *fpscr;
    uint32_t xx = inexact * PPC_FPSCR_XX;
    static_assert(PPC_FPSCR_XX << 6 == PPC_FPSCR_FX);
    // FX is raised when XX goes from 0 to 1, not when XX was already set. Shifting XX left by 6
    // lands on FX and avoids a branch.
    uint32_t fx = (xx & ~f) << 6;  // XX newly set
    f = (f & ~(PPC_FPSCR_FR | PPC_FPSCR_FI)) | up * PPC_FPSCR_FR | inexact * PPC_FPSCR_FI | xx | fx;
    // Negation follows rounding and precedes the class, because FPRF must describe the sign that
    // is stored. FR speaks of magnitude and is not affected.
    if (kind == PPC_FP_NMADD || kind == PPC_FP_NMSUB)
        bits ^= SIGN;
    f = (f & ~PPC_FPSCR_FPRF) | ((bits & SIGN) ? PPC_FPRF_NEG_NORMAL : PPC_FPRF_POS_NORMAL);
    *fpscr = ppc_fpscr_summarize(f);
    *result = bits;
    return true;
}

bool is_nan(const ppc_fp_unpacked_t &x)
{
    return x.cls == PPC_FP_QNAN || x.cls == PPC_FP_SNAN;
}

int top_bit(u128 v)
{
    uint64_t hi = (uint64_t)(v >> 64);
    // A zero v would give -1; the caller has dealt with exact cancellation before it gets here.
    return hi ? 127 - std::countl_zero(hi) : 63 - std::countl_zero((uint64_t)v);
}

// v shifted right by n with the bits shifted out ORed into bit 0.
u128 shift_right_jam(u128 v, int n)
{
    if (n == 0)
        return v;
    // Shifting by the full width or more is undefined in C++, so everything collapses into the
    // sticky bit.
    if (n >= 128)
        return v != 0;
    // Keeping a trace of the lost bits stops an inexact value from looking exact or halfway. For
    // example, binary 1001 shifted by 2 gives 10 and then 11, because a one was lost.
    return (v >> n) | (u128)((v & (((u128)1 << n) - 1)) != 0);
}

uint64_t shift_right_jam(uint64_t v, int n)
{
    if (n == 0)
        return v;
    if (n >= 64)
        return v != 0;
    return (v >> n) | (uint64_t)((v & ((1ull << n) - 1)) != 0);
}

// A 106-bit significand product rounded as it stands (leading one at bit 105
// or 104, its value 2^exponent at bit 104).
uint64_t round_product(int sign, int32_t exponent, u128 p, int single, uint32_t *fpscr)
{
    // Two 53-bit factors give a leading one at bit 104 or 105, and the shift moves it to bit 62.
    // For 1.5 * 1.5 = 2.25 it is at 105, so the shift is 43 and the exponent goes up by one, with
    // 1.125 as the significand.
    int shift = (p >> 105) ? 43 : 42;
    if (shift == 43)
        exponent++;
    uint64_t m = (uint64_t)(p >> shift);
    int sticky = (p & (((u128)1 << shift) - 1)) != 0;
    return ppc_fp_round(sign, exponent, m, sticky, single, fpscr);
}

}  // namespace

ppc_fp_unpacked_t ppc_fp_unpack(uint64_t bits)
{
    ppc_fp_unpacked_t x = {PPC_FP_ZERO, (int)(bits >> 63), 0, 0};
    int e = biased_exponent(bits);
    uint64_t f = bits & FRACTION;
    if (e == 0x7FF) {
        x.cls = f == 0 ? PPC_FP_INF : ((f & QUIET) ? PPC_FP_QNAN : PPC_FP_SNAN);
    } else if (e != 0) {
        x.cls = PPC_FP_FINITE;
        x.exponent = e - 1023;
        x.significand = (f << 10) | BIT62;
    } else if (f != 0) {
        // A denormal is normalized so that the arithmetic sees a leading one at bit 62 like any
        // other operand. The smallest, f = 1, has 63 leading zeros and becomes exponent -1074 with
        // significand 2^62.
        int lz = std::countl_zero(f);
        x.cls = PPC_FP_FINITE;
        x.exponent = -1011 - lz;
        x.significand = f << (lz - 1);
    }
    return x;
}

uint32_t ppc_fpscr_fprf(uint32_t fpscr, uint64_t value)
{
    bool neg = value >> 63;
    int e = biased_exponent(value);
    uint64_t f = value & FRACTION;
    uint32_t c;
    if (e == 0x7FF)
        c = f ? PPC_FPRF_QNAN : (neg ? PPC_FPRF_NEG_INF : PPC_FPRF_POS_INF);
    else if (e != 0)
        c = neg ? PPC_FPRF_NEG_NORMAL : PPC_FPRF_POS_NORMAL;
    else if (f != 0)
        c = neg ? PPC_FPRF_NEG_DENORMAL : PPC_FPRF_POS_DENORMAL;
    else
        c = neg ? PPC_FPRF_NEG_ZERO : PPC_FPRF_POS_ZERO;
    return (fpscr & ~PPC_FPSCR_FPRF) | c;
}

uint64_t ppc_fp_round(int sign, int32_t e, uint64_t m, int sticky, int single, uint32_t *fpscr)
{
    // The order is fixed: tininess is judged before rounding, overflow after it, since a carry can
    // push the exponent past the maximum. VX and FEX are not updated here; the caller runs
    // ppc_fpscr_summarize.
    const precision_t &p = single ? SINGLE_PRECISION : DOUBLE_PRECISION;
    uint64_t sbit = sign ? SIGN : 0;
    if (m == 0)
        return exact(fpscr, sbit);
    set_fr_fi(fpscr, false, false);

    bool tiny = false;
    if (e < p.min_exponent) {
        // With the underflow exception enabled, UX is raised even for an exact result, and the
        // value keeps full precision with its exponent raised by the adjustment. Otherwise the
        // significand is shifted down to the minimum exponent, losing precision as a denormal
        // does.
        if (*fpscr & PPC_FPSCR_UE) {
            ppc_fpscr_raise(fpscr, PPC_FPSCR_UX);
            e += p.adjust;
        } else {
            int shift = p.min_exponent - e;
            // A shift of 64 or more is undefined, so the whole significand goes into sticky.
            if (shift >= 64) {
                sticky |= m != 0;
                m = 0;
            } else {
                sticky |= (m & ((1ull << shift) - 1)) != 0;
                m >>= shift;
            }
            e = p.min_exponent;
            tiny = true;
        }
    }

    const uint64_t unit = 1ull << p.unit_shift;
    const uint64_t half = unit >> 1;
    const uint64_t below = unit - 1;
    bool inexact = (m & below) != 0 || sticky;
    bool up = false;
    switch (*fpscr & PPC_FPSCR_RN) {
    case 0:
        // Ties go to even. In double precision the half bit is 512 and the unit 1024: low bits of
        // exactly 512 without sticky round up only if the unit bit is set, while 513, or 512 with
        // sticky, always rounds up.
        up = (m & half) && ((m & (half - 1)) || sticky || (m & unit));
        break;
    case 1:
        break;
    case 2:
        up = !sign && inexact;
        break;
    case 3:
        up = sign && inexact;
        break;
    }
    m &= ~below;
    if (up) {
        m += unit;
        // Rounding 1.11...1 up gives 2.0, with the one at bit 63, so it is halved and the exponent
        // raised. A denormal that carries into bit 62 needs no such step: it is now the smallest
        // normal number at the same exponent.
        if (m & BIT63) {
            m >>= 1;
            e++;
        }
    }
    if (inexact) {
        set_fr_fi(fpscr, up, true);
        ppc_fpscr_raise(fpscr, PPC_FPSCR_XX);
        // With the exception disabled, underflow needs both tininess and lost bits, so an exact
        // denormal raises neither XX nor UX.
        if (tiny)
            ppc_fpscr_raise(fpscr, PPC_FPSCR_UX);
    }
    // A tiny value rounded down to nothing: the signed zero is returned with the flags raised
    // above kept, which exact() would have cleared.
    if (m == 0) {
        *fpscr = ppc_fpscr_fprf(*fpscr, sbit);
        return sbit;
    }

    if (e > p.max_exponent) {
        if (*fpscr & PPC_FPSCR_OE) {
            ppc_fpscr_raise(fpscr, PPC_FPSCR_OX);
            e -= p.adjust;
        } else {
            ppc_fpscr_raise(fpscr, PPC_FPSCR_OX | PPC_FPSCR_XX);
            set_fr_fi(fpscr, false, false);
            uint64_t inf = sbit | 0x7FF0000000000000ull, big = sbit | p.largest;
            uint64_t r = inf;
            // Round to nearest overflows to infinity and toward zero stops at the largest finite
            // value. The directed modes give infinity only on their own side: in mode 3, toward
            // minus infinity, a positive overflow returns the largest value.
            switch (*fpscr & PPC_FPSCR_RN) {
            case 1:
                r = big;
                break;
            case 2:
                r = sign ? big : inf;
                break;
            case 3:
                r = sign ? inf : big;
                break;
            }
            *fpscr = ppc_fpscr_fprf(*fpscr, r);
            return r;
        }
    }

    uint64_t r;
    // Without the one at bit 62 a double is denormal, and its shifted significand already is the
    // fraction field under a zero exponent.
    if (!(m & BIT62) && !single) {
        r = sbit | (m >> 10);
    } else {
        // A single denormal is a normal number in binary64, so it is normalized again. For 2^-149
        // the one sits at bit 39, the shift is 23 and the exponent goes from -126 to -149.
        if (!(m & BIT62)) {
            int shift = std::countl_zero(m) - 1;
            m <<= shift;
            e -= shift;
        }
        // An enabled single-precision overflow or underflow of an operand far
        // outside single range still lands outside binary64 after the
        // adjustment; the field wraps rather than spilling into the sign.
        r = sbit | ((uint64_t)((e + 1023) & 0x7FF) << 52) | ((m >> 10) & FRACTION);
    }
    *fpscr = ppc_fpscr_fprf(*fpscr, r);
    return r;
}

uint64_t ppc_fp_add_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y, int y_sign,
                             int single, uint32_t *fpscr)
{
    if (x.sign == y_sign) {
        const ppc_fp_unpacked_t &big = x.exponent >= y.exponent ? x : y;
        const ppc_fp_unpacked_t &small = x.exponent >= y.exponent ? y : x;
        int diff = big.exponent - small.exponent;
        uint64_t s = small.significand;
        int sticky = 0;
        // An operand this far below can affect the result only as a sticky bit, and the shift
        // itself would be undefined.
        if (diff >= 64) {
            s = 0;
            sticky = 1;
        } else if (diff > 0) {
            sticky = (s & ((1ull << diff) - 1)) != 0;
            s >>= diff;
        }
        uint64_t sum = big.significand + s;
        int32_t e = big.exponent;
        // Two ones at bit 62 can carry into bit 63. The bit dropped by halving joins sticky, so
        // the rounding still sees it.
        if (sum & BIT63) {
            sticky |= (int)(sum & 1);
            sum >>= 1;
            e++;
        }
        return ppc_fp_round(x.sign, e, sum, sticky, single, fpscr);
    }

    uint64_t diff;
    int sign;
    int32_t e;
    if (x.exponent == y.exponent) {
        if (x.significand == y.significand)
            return exact(fpscr, cancelled_zero(fpscr));
        bool x_big = x.significand > y.significand;
        diff = x_big ? x.significand - y.significand : y.significand - x.significand;
        sign = x_big ? x.sign : y_sign;
        e = x.exponent;
    } else {
        bool x_big = x.exponent > y.exponent;
        const ppc_fp_unpacked_t &big = x_big ? x : y;
        const ppc_fp_unpacked_t &small = x_big ? y : x;
        // The lost bits must be part of the subtraction, because a separate sticky flag would
        // leave the difference too large. Significands end in ten zero bits, so bits are lost only
        // at an exponent gap above 10; then at most one leading place cancels and the jammed bit
        // stays below the rounding point.
        diff = big.significand -
               shift_right_jam(small.significand, (int)(big.exponent - small.exponent));
        sign = x_big ? x.sign : y_sign;
        e = big.exponent;
    }
    // Cancellation may clear many leading places. For 1.5 - 1.25 the difference is 2^60, so the
    // shift is 2 and the exponent falls to -2, giving 0.25.
    int shift = std::countl_zero(diff) - 1;
    return ppc_fp_round(sign, e - shift, diff << shift, 0, single, fpscr);
}

uint64_t ppc_fp_mul_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y, int single,
                             uint32_t *fpscr)
{
    // Unpacked significands end in at least ten zero bits, so dropping them loses nothing and the
    // 106-bit product is exact.
    u128 p = (u128)(x.significand >> 10) * (y.significand >> 10);
    return round_product(x.sign ^ y.sign, x.exponent + y.exponent, p, single, fpscr);
}

uint64_t ppc_fp_div_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y, int single,
                             uint32_t *fpscr)
{
    uint64_t a = x.significand >> 10, b = y.significand >> 10;
    // Since a / b lies between 1/2 and 2, this scaling puts the quotient between 2^61 and 2^63,
    // which fits 64 bits.
    u128 n = (u128)a << 62;
    uint64_t q = (uint64_t)(n / b), r = (uint64_t)(n % b);
    int32_t e = x.exponent - y.exponent;
    // A quotient below 1 is one bit short, so one more step of long division supplies it. 1 / 1.5
    // starts as 0.667 * 2^62 and becomes 1.333 * 2^62 with the exponent one lower.
    if (q < BIT62) {
        // r < b < 2^53, so 2r cannot overflow.
        q <<= 1;
        r <<= 1;
        if (r >= b) {
            q |= 1;
            r -= b;
        }
        e--;
    }
    // The quotient holds more bits than either precision keeps, so all the rounding needs from the
    // remainder is whether it is zero.
    return ppc_fp_round(x.sign ^ y.sign, e, q, r != 0, single, fpscr);
}

uint64_t ppc_fp_madd_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y,
                              const ppc_fp_unpacked_t &z, int z_sign, int single, uint32_t *fpscr)
{
    u128 p = (u128)(x.significand >> 10) * (y.significand >> 10);
    int p_sign = x.sign ^ y.sign;
    int32_t pe = x.exponent + y.exponent;
    if (z.cls == PPC_FP_ZERO)
        return round_product(p_sign, pe, p, single, fpscr);

    // Product and addend are both aligned with their leading one at bit 125: 105 + 20 or 104 + 21
    // for the product, 62 - 1 + 64 for z. The two bits above leave room for the carry of the sum.
    if (p >> 105) {
        pe++;
        p <<= 20;
    } else {
        p <<= 21;
    }
    u128 zv = (u128)(z.significand >> 1) << 64;
    int32_t e;
    // The operand with the smaller exponent is shifted and jammed. Bits are lost only at gaps
    // above 20, where at most one leading place can cancel, so the jammed bit cannot reach the
    // rounding point.
    if (pe >= z.exponent) {
        zv = shift_right_jam(zv, pe - z.exponent);
        e = pe;
    } else {
        p = shift_right_jam(p, z.exponent - pe);
        e = z.exponent;
    }

    u128 v;
    int sign;
    if (p_sign == z_sign) {
        v = p + zv;
        sign = p_sign;
    } else if (p == zv) {
        return exact(fpscr, cancelled_zero(fpscr));
    } else if (p > zv) {
        v = p - zv;
        sign = p_sign;
    } else {
        v = zv - p;
        sign = z_sign;
    }

    int top = top_bit(v);
    // Puts the exponent back in step with the leading one: a carry to bit 126 adds 1 and
    // cancellation subtracts.
    e += top - 125;
    uint64_t m;
    int sticky = 0;
    if (top >= 63) {
        int shift = top - 62;
        m = (uint64_t)(v >> shift);
        sticky = (v & (((u128)1 << shift) - 1)) != 0;
    } else {
        // Deep cancellation leaves few bits, all of them exact. With x = y = 1 + 2^-52 and z = -(1
        // + 2^-51), only 2^-104 remains, at bit 21, and the exponent becomes 21 - 125 = -104.
        m = (uint64_t)v << (62 - top);
    }
    return ppc_fp_round(sign, e, m, sticky, single, fpscr);
}

int ppc_fp_fma_error_sign(double a, double b, double c, double r)
{
    double p = a * b;
    // Each rounding below is paired with its error term: p + e1 is a * b, s + t is e1 + c, and g +
    // u is p + s. The exact value is therefore g + u + t, and its parts are compared with r. The
    // steps must be evaluated just as written, since a regrouped sum would lose the error terms.
    double e1 = std::fma(a, b, -p);
    double s = e1 + c;
    double sc = s - c;
    double t = (e1 - sc) + (c - (s - sc));
    double g = p + s;
    double gp = g - p;
    double u = (s - gp) + (p - (g - gp));
    // r is taken from the leading part g first, where the two nearly cancel, before the small
    // terms are added.
    double v = (g - r) + u;
    double h = t + v;
    int s1 = sign_of(h);
    return s1 ? s1 : sign_of(t - (h - v));
}

int ppc_fp_op_slow(int kind, uint64_t fra, uint64_t frb, uint64_t frc, int single, uint32_t *fpscr,
                   uint64_t *result)
{
    // An operand the kind does not use may be anything, even a signalling NaN, and must not raise
    // a flag or supply the result.
    const bool uses_b = kind != PPC_FP_MUL;
    const bool uses_c = kind == PPC_FP_MUL || kind >= PPC_FP_MADD;
    const bool negate_b = kind == PPC_FP_SUB || kind == PPC_FP_MSUB || kind == PPC_FP_NMSUB;
    ppc_fp_unpacked_t a = ppc_fp_unpack(fra), b = ppc_fp_unpack(frb), c = ppc_fp_unpack(frc);
    // The addend's effective sign turns subtraction into addition for the checks and the
    // arithmetic. A NaN in frB is passed on with its own sign.
    const int b_sign = b.sign ^ (int)negate_b;

    uint32_t invalid = 0;
    if (a.cls == PPC_FP_SNAN || (uses_b && b.cls == PPC_FP_SNAN) ||
        (uses_c && c.cls == PPC_FP_SNAN))
        invalid |= PPC_FPSCR_VXSNAN;
    if (kind <= PPC_FP_SUB && a.cls == PPC_FP_INF && b.cls == PPC_FP_INF && a.sign != b_sign)
        invalid |= PPC_FPSCR_VXISI;
    bool imz = false;
    if (uses_c) {
        imz = (a.cls == PPC_FP_INF && c.cls == PPC_FP_ZERO) ||
              (a.cls == PPC_FP_ZERO && c.cls == PPC_FP_INF);
        if (imz)
            invalid |= PPC_FPSCR_VXIMZ;
    }
    if (kind >= PPC_FP_MADD) {
        // Infinity times zero yields no infinite product, so it is left out here and cannot also
        // count as infinity minus infinity. Different causes can still add up: infinity times zero
        // plus a signalling NaN sets VXIMZ and VXSNAN.
        bool product_inf =
            (a.cls == PPC_FP_INF || c.cls == PPC_FP_INF) && !is_nan(a) && !is_nan(c) && !imz;
        if (product_inf && b.cls == PPC_FP_INF && (a.sign ^ c.sign) != b_sign)
            invalid |= PPC_FPSCR_VXISI;
    }
    if (kind == PPC_FP_DIV) {
        if (a.cls == PPC_FP_INF && b.cls == PPC_FP_INF)
            invalid |= PPC_FPSCR_VXIDI;
        if (a.cls == PPC_FP_ZERO && b.cls == PPC_FP_ZERO)
            invalid |= PPC_FPSCR_VXZDZ;
    }
    if (invalid) {
        ppc_fpscr_raise(fpscr, invalid);
        // The enabled exception suppresses the result, so *result and FPRF keep their old values
        // while FR and FI are cleared.
        if (*fpscr & PPC_FPSCR_VE) {
            set_fr_fi(fpscr, false, false);
            *fpscr = ppc_fpscr_summarize(*fpscr);
            return 0;
        }
    }

    // A NaN operand, or the default NaN of an invalid operation; never negated.
    const uint64_t *nan = nullptr;
    // With several NaNs the first of frA, frB and frC is passed on, whichever of them raised the
    // flag.
    if (is_nan(a))
        nan = &fra;
    else if (uses_b && is_nan(b))
        nan = &frb;
    else if (uses_c && is_nan(c))
        nan = &frc;
    if (nan || invalid) {
        uint64_t r = PPC_FP_DEFAULT_NAN;
        if (nan) {
            // A signalling NaN is made quiet and keeps its payload: 0x7FF0000000000001 becomes
            // 0x7FF8000000000001. Single precision also clears the low 29 bits, which a single's
            // fraction does not have.
            r = *nan | QUIET;
            if (single)
                r &= ~0x1FFFFFFFull;
        }
        *result = exact(fpscr, r);
        *fpscr = ppc_fpscr_summarize(*fpscr);
        return 1;
    }

    uint64_t r;
    // Zero divide needs a finite nonzero dividend. 0 / 0 has been handled as invalid, and infinity
    // / 0 is an exact infinity without ZX.
    if (kind == PPC_FP_DIV && b.cls == PPC_FP_ZERO && a.cls == PPC_FP_FINITE) {
        ppc_fpscr_raise(fpscr, PPC_FPSCR_ZX);
        if (*fpscr & PPC_FPSCR_ZE) {
            set_fr_fi(fpscr, false, false);
            *fpscr = ppc_fpscr_summarize(*fpscr);
            return 0;
        }
        r = exact(fpscr, ((uint64_t)(a.sign ^ b.sign) << 63) | 0x7FF0000000000000ull);
    } else {
        const uint64_t inf = 0x7FF0000000000000ull;
        auto signed_value = [](int sign, uint64_t magnitude) {
            return ((uint64_t)sign << 63) | magnitude;
        };
        // Two zeros added: the common sign, else the one the mode gives.
        auto zero_sum = [&](int s1, int s2) {
            return s1 == s2 ? signed_value(s1, 0) : cancelled_zero(fpscr);
        };
        // Infinities and zeros are settled here because the unpacked routines expect finite
        // nonzero operands, apart from a zero addend. A lone operand left after adding zero still
        // goes through ppc_fp_round: it may have more bits than a single holds, or be denormal.
        switch (kind) {
        case PPC_FP_ADD:
        case PPC_FP_SUB:
            if (a.cls == PPC_FP_INF)
                r = exact(fpscr, signed_value(a.sign, inf));
            else if (b.cls == PPC_FP_INF)
                r = exact(fpscr, signed_value(b_sign, inf));
            else if (a.cls == PPC_FP_ZERO && b.cls == PPC_FP_ZERO)
                r = exact(fpscr, zero_sum(a.sign, b_sign));
            else if (a.cls == PPC_FP_ZERO)
                r = ppc_fp_round(b_sign, b.exponent, b.significand, 0, single, fpscr);
            else if (b.cls == PPC_FP_ZERO)
                r = ppc_fp_round(a.sign, a.exponent, a.significand, 0, single, fpscr);
            else
                r = ppc_fp_add_unpacked(a, b, b_sign, single, fpscr);
            break;
        case PPC_FP_MUL:
            if (a.cls == PPC_FP_INF || c.cls == PPC_FP_INF)
                r = exact(fpscr, signed_value(a.sign ^ c.sign, inf));
            else if (a.cls == PPC_FP_ZERO || c.cls == PPC_FP_ZERO)
                r = exact(fpscr, signed_value(a.sign ^ c.sign, 0));
            else
                r = ppc_fp_mul_unpacked(a, c, single, fpscr);
            break;
        case PPC_FP_DIV:
            if (a.cls == PPC_FP_INF)
                r = exact(fpscr, signed_value(a.sign ^ b.sign, inf));
            else if (b.cls == PPC_FP_INF || a.cls == PPC_FP_ZERO)
                r = exact(fpscr, signed_value(a.sign ^ b.sign, 0));
            else
                r = ppc_fp_div_unpacked(a, b, single, fpscr);
            break;
        default: {
            int p_sign = a.sign ^ c.sign;
            bool p_zero = a.cls == PPC_FP_ZERO || c.cls == PPC_FP_ZERO;
            if (a.cls == PPC_FP_INF || c.cls == PPC_FP_INF)
                r = exact(fpscr, signed_value(p_sign, inf));
            else if (b.cls == PPC_FP_INF)
                r = exact(fpscr, signed_value(b_sign, inf));
            else if (p_zero && b.cls != PPC_FP_ZERO)
                r = ppc_fp_round(b_sign, b.exponent, b.significand, 0, single, fpscr);
            else if (p_zero)
                r = exact(fpscr, zero_sum(p_sign, b_sign));
            else
                r = ppc_fp_madd_unpacked(a, c, b, b_sign, single, fpscr);
            break;
        }
        }
    }
    // The sign changes after rounding, so a directed mode applies to the value before negation:
    // toward plus infinity, a * c + b is rounded up and its negative thus lies lower. The class is
    // computed again for the new sign. NaN results returned earlier and keep their sign.
    if (kind == PPC_FP_NMADD || kind == PPC_FP_NMSUB) {
        r ^= SIGN;
        *fpscr = ppc_fpscr_fprf(*fpscr, r);
    }
    *fpscr = ppc_fpscr_summarize(*fpscr);
    *result = r;
    return 1;
}

template <int KIND, int SINGLE>
bool ppc_fp_op_fast(uint64_t fra, uint64_t frb, uint64_t frc, uint32_t *fpscr, uint64_t *result)
{
    return fast_op<KIND>(fra, frb, frc, SINGLE, fpscr, result);
}

// The template body is in this source file and the header only declares it, so callers elsewhere
// link against these explicit instances, one for each of the eight kinds in both precisions.
#define TQ_FP_FAST(kind)                                                                           \
    template bool ppc_fp_op_fast<kind, 0>(uint64_t, uint64_t, uint64_t, uint32_t *, uint64_t *);   \
    template bool ppc_fp_op_fast<kind, 1>(uint64_t, uint64_t, uint64_t, uint32_t *, uint64_t *);
TQ_FP_FAST(PPC_FP_ADD)
TQ_FP_FAST(PPC_FP_SUB)
TQ_FP_FAST(PPC_FP_MUL)
TQ_FP_FAST(PPC_FP_DIV)
TQ_FP_FAST(PPC_FP_MADD)
TQ_FP_FAST(PPC_FP_MSUB)
TQ_FP_FAST(PPC_FP_NMADD)
TQ_FP_FAST(PPC_FP_NMSUB)
#undef TQ_FP_FAST

// ppc_fp_op's fast path: the instance of the kind.
template <int... KINDS>
static bool fast_of_kind(int kind, uint64_t fra, uint64_t frb, uint64_t frc, int single,
                         uint32_t *fpscr, uint64_t *result, std::integer_sequence<int, KINDS...>)
{
    // The fold runs fast_op for the one kind that matches. A kind outside the sequence leaves done
    // false and so falls through to the software path.
    bool done = false;
    ((kind == KINDS ? (void)(done = fast_op<KINDS>(fra, frb, frc, single, fpscr, result))
                    : (void)0),
     ...);
    return done;
}

int ppc_fp_op(int kind, uint64_t fra, uint64_t frb, uint64_t frc, int single, uint32_t *fpscr,
              uint64_t *result)
{
    // The sequence covers 0 to PPC_FP_NMSUB, which relies on the kinds being numbered without
    // gaps. Returning 1 is right here because the fast path never meets an invalid operation or a
    // zero divide, the two cases that can suppress frD.
    if (fast_of_kind(kind, fra, frb, frc, single, fpscr, result,
                     std::make_integer_sequence<int, PPC_FP_NMSUB + 1>()))
        return 1;
    return ppc_fp_op_slow(kind, fra, frb, frc, single, fpscr, result);
}
