// Extended arithmetic on fpx_t with 64-bit words and 128-bit intermediates.
#include "core/cpu/fpu_extended.h"

namespace {

using u128 = unsigned __int128;

constexpr int32_t EXT_EMIN = -16383;

inline u128 sig_of(const fpx_t &x)
{
    return ((u128)x.high << 64) | x.low;
}

inline void sig_set(fpx_t *x, u128 s)
{
    x->high = (uint64_t)(s >> 64);
    x->low = (uint64_t)s;
}

inline int clz64(uint64_t v)
{
    return __builtin_clzll(v);
}

// Right shift of a significand, every bit shifted out ORed into bit 0.
inline u128 shr_sticky(u128 s, int64_t n)
{
    if (n <= 0)
        return s;
    if (n >= 128)
        return s != 0 ? 1 : 0;
    u128 out = s >> n;
    if (s & ((((u128)1) << n) - 1))
        out |= 1;
    return out;
}

inline bool rounding_minus(const fpu_state_t *fpu)
{
    return fpu_fpcr_mode(fpu) == FPU_MODE_MINUS;
}

// The NaN rule of the two-operand operations: the first operand when it is a
// NaN, else the second, quieted, with SNAN when either was signalling.
fpx_t nan_result(fpu_state_t *fpu, const fpx_t &a, const fpx_t &b)
{
    if (fpx_is_snan(a) || fpx_is_snan(b))
        fpu->fpsr |= FPSR_SNAN;
    fpx_t r = fpx_is_nan(a) ? a : b;
    r.high |= FPU_MANT_QUIET_BIT;
    return r;
}

fpx_t invalid(fpu_state_t *fpu)
{
    fpu->fpsr |= FPSR_OPERR;
    return fpx_default_nan();
}

fpx_t add_mag(fpx_t a, fpx_t b)
{
    if (a.exponent < b.exponent) {
        fpx_t t = a;
        a = b;
        b = t;
    }
    u128 sa = sig_of(a);
    u128 sb = shr_sticky(sig_of(b), (int64_t)a.exponent - b.exponent);
    u128 sum = sa + sb;
    if (sum < sa) {
        // Keep the bit shifted out as sticky so that the inexact case stays visible.
        sum = (sum >> 1) | ((u128)1 << 127) | (sum & 1);
        a.exponent += 1;
    }
    sig_set(&a, sum);
    return a;
}

// Magnitude comparison of normalised finite values: -1, 0, 1.
int cmp_mag(const fpx_t &a, const fpx_t &b)
{
    if (a.exponent != b.exponent)
        return a.exponent < b.exponent ? -1 : 1;
    if (a.high != b.high)
        return a.high < b.high ? -1 : 1;
    if (a.low != b.low)
        return a.low < b.low ? -1 : 1;
    return 0;
}

fpx_t sub_mag(fpu_state_t *fpu, const fpx_t &a, const fpx_t &b)
{
    int c = cmp_mag(a, b);
    if (c == 0)
        return fpx_zero(rounding_minus(fpu) ? 1 : 0);
    const fpx_t &big = c > 0 ? a : b;
    const fpx_t &small = c > 0 ? b : a;
    fpx_t r = big;
    sig_set(&r, sig_of(big) - shr_sticky(sig_of(small), (int64_t)big.exponent - small.exponent));
    fpx_normalize(&r);
    return r;
}

// A product or quotient can leave every format's range far enough to reach
// the exponents that mark infinities, NaNs and zeros. Such a finite value is
// held just inside the markers: rounding it still overflows or underflows
// with the same flags, since only the exponent's distance from the range
// changes, and that distance stays beyond the widest significand.
void keep_off_markers(fpx_t *x)
{
    if (x->exponent >= FPX_EXP_SPECIAL)
        x->exponent = FPX_EXP_SPECIAL - 1;
    else if (x->exponent <= FPX_EXP_ZERO && (x->high | x->low))
        x->exponent = FPX_EXP_ZERO + 1;
}

// 256-bit product of two 128-bit significands: the upper half, with a sticky
// bit for the lower half.
u128 mul_upper_sticky(u128 a, u128 b)
{
    uint64_t ah = (uint64_t)(a >> 64), al = (uint64_t)a;
    uint64_t bh = (uint64_t)(b >> 64), bl = (uint64_t)b;
    u128 p0 = (u128)al * bl, p1 = (u128)al * bh, p2 = (u128)ah * bl, p3 = (u128)ah * bh;
    u128 t = (p0 >> 64) + (uint64_t)p1 + (uint64_t)p2;
    uint64_t r1 = (uint64_t)t;
    t = (t >> 64) + (p1 >> 64) + (p2 >> 64) + (uint64_t)p3;
    uint64_t r2 = (uint64_t)t;
    uint64_t r3 = (uint64_t)((t >> 64) + (p3 >> 64));
    u128 upper = ((u128)r3 << 64) | r2;
    if (r1 | (uint64_t)p0)
        upper |= 1;
    return upper;
}

// One quotient word of (n2:n1:n0) / (v1:v0), with v1's top bit set and
// (n2:n1) < (v1:v0). The remainder is left in (n2:n1) (it is below v).
uint64_t div_3by2(uint64_t *n2, uint64_t *n1, uint64_t n0, uint64_t v1, uint64_t v0)
{
    u128 top = ((u128)*n2 << 64) | *n1;
    uint64_t qhat = *n2 >= v1 ? ~0ULL : (uint64_t)(top / v1);
    // prod = qhat * v as three words.
    u128 plo = (u128)qhat * v0, phi = (u128)qhat * v1;
    uint64_t c0 = (uint64_t)plo;
    u128 t = (plo >> 64) + (uint64_t)phi;
    uint64_t c1 = (uint64_t)t;
    uint64_t c2 = (uint64_t)((t >> 64) + (phi >> 64));
    auto greater = [&](void) {
        if (c2 != *n2)
            return c2 > *n2;
        if (c1 != *n1)
            return c1 > *n1;
        return c0 > n0;
    };
    // qhat exceeds the true quotient digit by at most two.
    while (greater()) {
        qhat--;
        uint64_t b0 = c0 < v0;
        c0 -= v0;
        uint64_t b1 = (c1 < v1) || (c1 - v1 < b0);
        c1 = c1 - v1 - b0;
        c2 -= b1;
    }
    u128 rem = (((u128)*n1 << 64) | n0) - (((u128)c1 << 64) | c0);
    *n2 = (uint64_t)(rem >> 64);
    *n1 = (uint64_t)rem;
    return qhat;
}

}  // namespace

fpx_t fpx_unpack(uint16_t sign_exp, uint64_t mant)
{
    fpx_t x = fpx_make((uint8_t)(sign_exp >> 15), 0, mant, 0);
    uint32_t e = sign_exp & FPU_EXP_MASK;
    if (e == FPU_EXP_MASK) {
        x.exponent = FPX_EXP_SPECIAL;
        return x;
    }
    if (mant == 0) {
        x.exponent = FPX_EXP_ZERO;
        return x;
    }
    int z = clz64(mant);
    x.high = mant << z;
    x.exponent = (e == 0 ? EXT_EMIN : (int32_t)e - FPU_EXP_BIAS) - z;
    return x;
}

void fpx_normalize(fpx_t *x)
{
    if (x->exponent == FPX_EXP_SPECIAL)
        return;
    if (x->high) {
        int z = clz64(x->high);
        if (z) {
            x->high = (x->high << z) | (x->low >> (64 - z));
            x->low <<= z;
            x->exponent -= z;
        }
    } else if (x->low) {
        int z = clz64(x->low);
        x->high = x->low << z;
        x->low = 0;
        x->exponent -= z + 64;
    } else {
        x->exponent = FPX_EXP_ZERO;
    }
}

fpu_reg_t fpu_round(fpu_state_t *fpu, int width, int32_t emin, int32_t emax, bool renormalise,
                    fpx_t x)
{
    uint16_t sign = x.sign ? FPU_SIGN_BIT : 0;
    if (x.exponent == FPX_EXP_SPECIAL) {
        if (x.high == 0)
            return fpu_reg_make(sign | FPU_EXP_MASK, 0);
        if (!(x.high & FPU_MANT_QUIET_BIT))
            fpu->fpsr |= FPSR_SNAN;
        return fpu_reg_make(sign | FPU_EXP_MASK, x.high | FPU_MANT_QUIET_BIT);
    }
    // Zero is told by its significand: the product or quotient of two tiny
    // values can reach the exponent that marks zero while being nonzero.
    if (x.high == 0 && x.low == 0)
        return fpu_reg_make(sign, 0);
    fpx_normalize(&x);

    int64_t e = x.exponent;
    u128 s = sig_of(x);
    if (e < emin) {
        // Tiny before rounding: UNFL whether or not the result is exact.
        s = shr_sticky(s, emin - e);
        fpu->fpsr |= FPSR_UNFL;
        e = emin;
    }

    int drop = 128 - width;
    u128 discarded = s & ((((u128)1) << drop) - 1);
    u128 half = (u128)1 << (drop - 1);
    uint64_t kept = (uint64_t)(s >> drop);
    bool inc = false;
    if (discarded) {
        fpu->fpsr |= FPSR_INEX2;
        switch (fpu_fpcr_mode(fpu)) {
        case FPU_MODE_NEAREST:
            inc = discarded > half || (discarded == half && (kept & 1));
            break;
        case FPU_MODE_ZERO:
            break;
        case FPU_MODE_MINUS:
            inc = x.sign;
            break;
        case FPU_MODE_PLUS:
            inc = !x.sign;
            break;
        }
    }
    if (inc) {
        kept++;
        if (width == 64 ? kept == 0 : (kept >> width) != 0) {
            kept = 1ULL << (width - 1);
            e++;
        }
    }

    if (e > emax) {
        fpu->fpsr |= FPSR_OVFL;
        bool to_inf;
        switch (fpu_fpcr_mode(fpu)) {
        case FPU_MODE_ZERO:
            to_inf = false;
            break;
        case FPU_MODE_MINUS:
            to_inf = x.sign;
            break;
        case FPU_MODE_PLUS:
            to_inf = !x.sign;
            break;
        default:
            to_inf = true;
            break;
        }
        if (to_inf)
            return fpu_reg_make(sign | FPU_EXP_MASK, 0);
        return fpu_reg_make(sign | (uint16_t)(emax + FPU_EXP_BIAS), ~0ULL << (64 - width));
    }

    if (kept == 0)
        return fpu_reg_make(sign, 0);
    uint64_t mant = kept << (64 - width);
    if (renormalise && !(mant & FPU_MANT_INT_BIT)) {
        int z = clz64(mant);
        mant <<= z;
        e -= z;
    }
    return fpu_reg_make(sign | (uint16_t)(e + FPU_EXP_BIAS), mant);
}

fpu_reg_t fpu_round_fpcr(fpu_state_t *fpu, fpx_t x)
{
    switch (fpu_fpcr_precision(fpu)) {
    case FPU_PREC_EXTENDED:
        return fpu_round(fpu, 64, EXT_EMIN, 16383, false, x);
    case FPU_PREC_SINGLE:
        return fpu_round(fpu, 24, -126, 127, true, x);
    default:
        return fpu_round(fpu, 53, -1022, 1023, true, x);
    }
}

fpx_t fpx_add(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    if (fpx_is_nan(a) || fpx_is_nan(b))
        return nan_result(fpu, a, b);
    if (fpx_is_inf(a)) {
        if (fpx_is_inf(b) && a.sign != b.sign)
            return invalid(fpu);
        return a;
    }
    if (fpx_is_inf(b))
        return b;
    bool za = fpx_is_zero(a), zb = fpx_is_zero(b);
    if (za && zb) {
        if (a.sign == b.sign)
            return fpx_zero(a.sign);
        return fpx_zero(rounding_minus(fpu) ? 1 : 0);
    }
    if (za)
        return b;
    if (zb)
        return a;
    if (a.sign == b.sign)
        return add_mag(a, b);
    return sub_mag(fpu, a, b);
}

fpx_t fpx_sub(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    if (fpx_is_nan(a) || fpx_is_nan(b))
        return nan_result(fpu, a, b);
    b.sign ^= 1;
    return fpx_add(fpu, a, b);
}

fpx_t fpx_mul(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    if (fpx_is_nan(a) || fpx_is_nan(b))
        return nan_result(fpu, a, b);
    bool ia = fpx_is_inf(a), ib = fpx_is_inf(b);
    bool za = fpx_is_zero(a), zb = fpx_is_zero(b);
    if ((ia && zb) || (za && ib))
        return invalid(fpu);
    uint8_t sign = a.sign ^ b.sign;
    if (ia || ib)
        return fpx_inf(sign);
    if (za || zb)
        return fpx_zero(sign);
    fpx_t r = fpx_make(sign, a.exponent + b.exponent + 1, 0, 0);
    sig_set(&r, mul_upper_sticky(sig_of(a), sig_of(b)));
    fpx_normalize(&r);
    keep_off_markers(&r);
    return r;
}

fpx_t fpx_div(fpu_state_t *fpu, fpx_t a, fpx_t b)
{
    if (fpx_is_nan(a) || fpx_is_nan(b))
        return nan_result(fpu, a, b);
    fpx_normalize(&a);
    fpx_normalize(&b);
    bool ia = fpx_is_inf(a), ib = fpx_is_inf(b);
    bool za = fpx_is_zero(a), zb = fpx_is_zero(b);
    if ((ia && ib) || (za && zb))
        return invalid(fpu);
    uint8_t sign = a.sign ^ b.sign;
    if (ia)
        return fpx_inf(sign);
    if (zb) {
        fpu->fpsr |= FPSR_DZ;
        return fpx_inf(sign);
    }
    if (za || ib)
        return fpx_zero(sign);

    // The quotient of the significands lies in (1/2, 2): scale the dividend so
    // that all 128 quotient bits are significant, and keep the remainder as
    // the sticky bit.
    u128 sa = sig_of(a), sb = sig_of(b);
    uint64_t n[4];
    int32_t exponent = a.exponent - b.exponent;
    if (sa >= sb) {
        u128 hi = sa >> 1;
        n[3] = (uint64_t)(hi >> 64);
        n[2] = (uint64_t)hi;
        n[1] = a.low << 63;
    } else {
        n[3] = a.high;
        n[2] = a.low;
        n[1] = 0;
        exponent -= 1;
    }
    n[0] = 0;
    uint64_t v1 = b.high, v0 = b.low;
    uint64_t q1 = div_3by2(&n[3], &n[2], n[1], v1, v0);
    uint64_t q0 = div_3by2(&n[3], &n[2], n[0], v1, v0);
    fpx_t r = fpx_make(sign, exponent, q1, q0);
    if (n[3] | n[2])
        r.low |= 1;
    keep_off_markers(&r);
    return r;
}

fpx_t fpx_sqrt(fpu_state_t *fpu, fpx_t x)
{
    if (fpx_is_nan(x)) {
        if (fpx_is_snan(x))
            fpu->fpsr |= FPSR_SNAN;
        x.high |= FPU_MANT_QUIET_BIT;
        return x;
    }
    fpx_normalize(&x);
    if (fpx_is_zero(x))
        return fpx_zero(x.sign);
    if (x.sign)
        return invalid(fpu);
    if (fpx_is_inf(x))
        return x;

    u128 r = sig_of(x);
    unsigned shifted_out = 0;
    if ((x.exponent & 1) == 0) {
        shifted_out = (unsigned)(r & 1);
        r >>= 1;
    }
    // Newton's iteration from above converges on floor(sqrt(r)).
    int bits = 128 - (r >> 64 ? clz64((uint64_t)(r >> 64)) : 64 + clz64((uint64_t)r));
    u128 v = (u128)1 << ((bits + 1) / 2);
    for (;;) {
        u128 nv = (v + r / v) >> 1;
        if (nv >= v)
            break;
        v = nv;
    }
    u128 rem = r - v * v;
    uint64_t low;
    if (rem == 0)
        low = shifted_out ? 1 : 0;
    else if (rem > v || (rem == v && shifted_out))
        low = 0xC000000000000000ULL;  // the root lies above half a unit
    else
        low = 1;
    fpx_t res = fpx_make(0, x.exponent >> 1, (uint64_t)v, low);
    fpx_normalize(&res);
    return res;
}

void fpx_round64(fpx_t *x)
{
    if (x->exponent == FPX_EXP_SPECIAL || fpx_is_zero(*x))
        return;
    const uint64_t half = 0x8000000000000000ULL;
    if (x->low > half || (x->low == half && (x->high & 1))) {
        x->high++;
        if (x->high == 0) {
            x->high = 0x8000000000000000ULL;
            x->exponent++;
        }
    }
    x->low = 0;
}
