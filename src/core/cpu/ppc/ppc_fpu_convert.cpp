// frsp, fres, frsqrte and fctiw/fctiwz. Both estimates are delivered to full
// precision in the FPSCR's rounding mode; the bits the architecture leaves
// undefined (the high word of fctiw, FPRF after it, FR and FI after the
// estimates) are fixed here.

#include <bit>
#include <cmath>

#include "core/cpu/ppc/ppc_fpu.h"

namespace {

typedef unsigned __int128 u128;

constexpr uint64_t SIGN = 0x8000000000000000ull;
constexpr uint64_t QUIET = 0x0008000000000000ull;
constexpr uint64_t INF = 0x7FF0000000000000ull;
constexpr uint64_t INT_HIGH = 0xFFF8000000000000ull;

void clear_fr_fi(uint32_t *fpscr)
{
    *fpscr &= ~(PPC_FPSCR_FR | PPC_FPSCR_FI);
}

// A result that needed no rounding: FR and FI clear, its class in FPRF.
int deliver_exact(uint32_t *fpscr, uint64_t value, uint64_t *result)
{
    clear_fr_fi(fpscr);
    *fpscr = ppc_fpscr_summarize(ppc_fpscr_fprf(*fpscr, value));
    *result = value;
    return 1;
}

// The end of an enabled invalid-operation or zero-divide case: no write.
int suppress(uint32_t *fpscr)
{
    clear_fr_fi(fpscr);
    *fpscr = ppc_fpscr_summarize(*fpscr);
    return 0;
}

// Compares a * b with 2^power (power 128 to 255): -1, 0 or +1.
int compare_product_with_power(u128 a, u128 b, int power)
{
    const u128 mask = ~(uint64_t)0;
    u128 a0 = a & mask, a1 = a >> 64, b0 = b & mask, b1 = b >> 64;
    u128 low = a0 * b0, mid1 = a0 * b1, mid2 = a1 * b0;
    u128 mid = (low >> 64) + (mid1 & mask) + (mid2 & mask);
    u128 lo = (low & mask) | (mid << 64);
    u128 hi = a1 * b1 + (mid1 >> 64) + (mid2 >> 64) + (mid >> 64);
    u128 target = (u128)1 << (power - 128);
    if (hi != target)
        return hi > target ? 1 : -1;
    return lo != 0;
}

// floor(2^power / sqrt(n)) for n in [2^124, 2^126) and h = floor(sqrt(n)),
// with whether the quotient is exact.
uint64_t reciprocal_root_floor(u128 n, u128 h, int power, bool *exact)
{
    uint64_t q = (uint64_t)(((u128)1 << power) / h);
    for (;;) {
        int c = compare_product_with_power((u128)q * q, n, 2 * power);
        if (c <= 0) {
            *exact = c == 0;
            return q;
        }
        q--;
    }
}

}  // namespace

bool ppc_fp_round_single_fast(uint64_t frb, uint32_t *fpscr, uint64_t *result)
{
    // Operands of the single normal range, whose own magnitude rules out
    // tininess; the host rounds to nearest once.
    uint32_t e = (uint32_t)(frb >> 52) & 0x7FF;
    if ((*fpscr & PPC_FPSCR_RN) != 0 || e < 897 || e > 1150)
        return false;
    double d = std::bit_cast<double>(frb);
    double l = (double)(float)d;
    uint64_t bits = std::bit_cast<uint64_t>(l);
    if (((bits >> 52) & 0x7FF) > 1150)
        return false;  // overflow
    uint32_t f = *fpscr & ~(PPC_FPSCR_FR | PPC_FPSCR_FI | PPC_FPSCR_FPRF);
    if (l != d) {
        f |= (std::fabs(l) > std::fabs(d) ? PPC_FPSCR_FR : 0) | PPC_FPSCR_FI;
        ppc_fpscr_raise(&f, PPC_FPSCR_XX);
    }
    f |= (bits & SIGN) ? PPC_FPRF_NEG_NORMAL : PPC_FPRF_POS_NORMAL;
    *fpscr = ppc_fpscr_summarize(f);
    *result = bits;
    return true;
}

int ppc_fp_round_single(uint64_t frb, uint32_t *fpscr, uint64_t *result)
{
    if (ppc_fp_round_single_fast(frb, fpscr, result))
        return 1;
    ppc_fp_unpacked_t x = ppc_fp_unpack(frb);
    switch (x.cls) {
    case PPC_FP_ZERO:
    case PPC_FP_INF:
        return deliver_exact(fpscr, frb, result);
    case PPC_FP_SNAN:
    case PPC_FP_QNAN:
        if (x.cls == PPC_FP_SNAN) {
            ppc_fpscr_raise(fpscr, PPC_FPSCR_VXSNAN);
            if (*fpscr & PPC_FPSCR_VE)
                return suppress(fpscr);
        }
        return deliver_exact(fpscr, (frb | QUIET) & ~0x1FFFFFFFull, result);
    default:
        *result = ppc_fp_round(x.sign, x.exponent, x.significand, 0, 1, fpscr);
        *fpscr = ppc_fpscr_summarize(*fpscr);
        return 1;
    }
}

int ppc_fp_recip_single(uint64_t frb, uint32_t *fpscr, uint64_t *result)
{
    uint32_t before = *fpscr, copy = before;
    int written = ppc_fp_op(PPC_FP_DIV, 0x3FF0000000000000ull, frb, 0, 1, &copy, result);
    uint32_t f = before & ~(PPC_FPSCR_FR | PPC_FPSCR_FI);
    if (written)
        f = (f & ~PPC_FPSCR_FPRF) | (copy & PPC_FPSCR_FPRF);
    // An estimate is never reported inexact; the other exceptions are.
    uint32_t raised =
        copy & ~before & (PPC_FPSCR_OX | PPC_FPSCR_UX | PPC_FPSCR_ZX | PPC_FPSCR_VXSNAN);
    if (raised)
        f |= raised | PPC_FPSCR_FX;
    *fpscr = ppc_fpscr_summarize(f);
    return written;
}

int ppc_fp_rsqrt(uint64_t frb, uint32_t *fpscr, uint64_t *result)
{
    ppc_fp_unpacked_t x = ppc_fp_unpack(frb);
    if (x.cls == PPC_FP_ZERO) {
        ppc_fpscr_raise(fpscr, PPC_FPSCR_ZX);
        if (*fpscr & PPC_FPSCR_ZE)
            return suppress(fpscr);
        return deliver_exact(fpscr, (frb & SIGN) | INF, result);
    }
    if (x.cls == PPC_FP_QNAN || x.cls == PPC_FP_SNAN) {
        if (x.cls == PPC_FP_SNAN) {
            ppc_fpscr_raise(fpscr, PPC_FPSCR_VXSNAN);
            if (*fpscr & PPC_FPSCR_VE)
                return suppress(fpscr);
        }
        return deliver_exact(fpscr, frb | QUIET, result);
    }
    if (x.sign) {
        ppc_fpscr_raise(fpscr, PPC_FPSCR_VXSQRT);
        if (*fpscr & PPC_FPSCR_VE)
            return suppress(fpscr);
        return deliver_exact(fpscr, PPC_FP_DEFAULT_NAN, result);
    }
    if (x.cls == PPC_FP_INF)
        return deliver_exact(fpscr, 0, result);

    // sqrt(m * 2^62) is the root's significand with its leading one at bit 62.
    uint64_t m = x.significand;
    int32_t e = x.exponent;
    u128 n;
    if (e & 1)
        n = (u128)m << 63;
    else
        n = (u128)m << 62;
    int32_t k = e >> 1;
    double approx =
        std::sqrt((double)(uint64_t)(n >> 64) * 18446744073709551616.0 + (double)(uint64_t)n);
    u128 h = (u128)(uint64_t)approx + 4096;
    for (;;) {
        u128 next = (n / h + h) >> 1;
        if (next >= h)
            break;
        h = next;
    }
    // floor(2^124 / h) overestimates 2^124 / sqrt(n) by less than one, which
    // is enough to round a value lying right beside a rounding boundary the
    // wrong way; the quotient is corrected against n exactly.
    bool exact = false;
    uint64_t q = reciprocal_root_floor(n, h, 124, &exact);
    int32_t exponent = -k;
    if (!(q & (1ull << 62))) {
        q = reciprocal_root_floor(n, h, 125, &exact);
        exponent--;
    }
    int sticky = !exact;
    uint32_t scratch = *fpscr;
    *result = ppc_fp_round(0, exponent, q, sticky, 0, &scratch);
    uint32_t f = *fpscr & ~(PPC_FPSCR_FR | PPC_FPSCR_FI | PPC_FPSCR_FPRF);
    *fpscr = ppc_fpscr_summarize(f | (scratch & PPC_FPSCR_FPRF));
    return 1;
}

int ppc_fp_to_int32(uint64_t frb, int toward_zero, uint32_t *fpscr, uint64_t *result)
{
    const int mode = toward_zero ? 1 : (int)(*fpscr & PPC_FPSCR_RN);
    clear_fr_fi(fpscr);
    ppc_fp_unpacked_t x = ppc_fp_unpack(frb);
    const bool negative = x.sign;

    // NaN, infinity and values beyond 32 bits: the saturated value.
    auto invalid = [&](uint32_t bits, bool positive) {
        ppc_fpscr_raise(fpscr, PPC_FPSCR_VXCVI | bits);
        clear_fr_fi(fpscr);
        *fpscr = ppc_fpscr_summarize(*fpscr);
        if (*fpscr & PPC_FPSCR_VE)
            return 0;
        *result = INT_HIGH | (positive ? 0x7FFFFFFFull : 0x80000000ull);
        return 1;
    };

    if (x.cls == PPC_FP_QNAN || x.cls == PPC_FP_SNAN)
        return invalid(x.cls == PPC_FP_SNAN ? PPC_FPSCR_VXSNAN : 0, false);
    if (x.cls == PPC_FP_INF)
        return invalid(0, !negative);
    if (x.cls == PPC_FP_ZERO) {
        *fpscr = ppc_fpscr_summarize(*fpscr);
        *result = INT_HIGH;
        return 1;
    }

    int biased = (int)((frb >> 52) & 0x7FF);
    uint64_t magnitude;
    bool increased = false;
    if (biased < 1022) {
        increased = (mode == 2 && !negative) || (mode == 3 && negative);
        magnitude = increased ? 1 : 0;
    } else if (biased >= 1086) {
        return invalid(0, !negative);
    } else {
        int shift = 1085 - biased;
        uint64_t sig = ((frb & 0x000FFFFFFFFFFFFFull) << 10) | (1ull << 62);
        magnitude = sig >> shift;
        uint64_t fraction = shift ? sig & ((1ull << shift) - 1) : 0;
        if (fraction) {
            uint64_t half = 1ull << (shift - 1);
            switch (mode) {
            case 0:
                increased = fraction > half || (fraction == half && (magnitude & 1));
                break;
            case 2:
                increased = !negative;
                break;
            case 3:
                increased = negative;
                break;
            }
        }
        if (increased)
            magnitude++;
        if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull))
            return invalid(0, !negative);
        if (!fraction) {
            *fpscr = ppc_fpscr_summarize(*fpscr);
            *result = INT_HIGH | (uint32_t)(negative ? 0 - magnitude : magnitude);
            return 1;
        }
    }
    *fpscr = increased ? *fpscr | PPC_FPSCR_FR : *fpscr;
    *fpscr |= PPC_FPSCR_FI;
    ppc_fpscr_raise(fpscr, PPC_FPSCR_XX);
    *fpscr = ppc_fpscr_summarize(*fpscr);
    *result = INT_HIGH | (uint32_t)(negative ? 0 - magnitude : magnitude);
    return 1;
}
