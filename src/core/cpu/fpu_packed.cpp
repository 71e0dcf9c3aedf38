// Packed decimal conversion on unsigned big integers.
#include "core/cpu/fpu_packed.h"

#include "core/cpu/fpu_const_rom.h"

namespace {

// Converts between 12-byte packed decimal and register form by holding the value as a fraction of
// two bignums, with 10^n split into 5^n, multiplied in, and 2^n, handled by shifts or the binary
// exponent. bignum_div_bits yields a quotient and a remainder class (0 exact, 1 below half, 2
// half, 3 above half), and both directions round from that pair. fpx_from_packed scales the
// fraction until the quotient fills 64 bits; fpx_to_packed first finds the decimal exponent, which
// tells it the power of ten that leaves the wanted digits.
constexpr uint32_t POW5[14] = {1,     5,      25,      125,     625,      3125,      15625,
                               78125, 390625, 1953125, 9765625, 48828125, 244140625, 1220703125};

constexpr uint64_t POW10[18] = {1ULL,
                                10ULL,
                                100ULL,
                                1000ULL,
                                10000ULL,
                                100000ULL,
                                1000000ULL,
                                10000000ULL,
                                100000000ULL,
                                1000000000ULL,
                                10000000000ULL,
                                100000000000ULL,
                                1000000000000ULL,
                                10000000000000ULL,
                                100000000000000ULL,
                                1000000000000000ULL,
                                10000000000000000ULL,
                                100000000000000000ULL};

// The ROM's 10^4096 has no extension bits; the decimal exponent search needs
// them to compare correctly near the top of the range.
constexpr uint64_t TEN_POW_4096_EXTENSION = 0xC94C153F804A4A92ULL;

// Keeps the rule that the top word is nonzero and that zero has a count of 0; compare and
// bit_length give wrong answers without it.
void trim(bignum_t *b)
{
    while (b->count > 0 && b->words[b->count - 1] == 0)
        b->count--;
}

void mul_small(bignum_t *b, uint32_t f)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < b->count; i++) {
        uint64_t t = (uint64_t)b->words[i] * f + carry;
        b->words[i] = (uint32_t)t;
        carry = t >> 32;
    }
    // A carry out of a full number is lost, so values must fit in BIGNUM_WORDS words.
    if (carry && b->count < BIGNUM_WORDS)
        b->words[b->count++] = (uint32_t)carry;
}

int bit_length(const bignum_t *b)
{
    if (b->count == 0)
        return 0;
    return (int)(b->count - 1) * 32 + 32 - __builtin_clz(b->words[b->count - 1]);
}

int compare(const bignum_t *a, const bignum_t *b)
{
    if (a->count != b->count)
        return a->count < b->count ? -1 : 1;
    for (uint32_t i = a->count; i-- > 0;) {
        if (a->words[i] != b->words[i])
            return a->words[i] < b->words[i] ? -1 : 1;
    }
    return 0;
}

// a -= b, with a >= b.
void subtract(bignum_t *a, const bignum_t *b)
{
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < a->count; i++) {
        uint64_t sub = (i < b->count ? b->words[i] : 0) + borrow;
        uint64_t cur = a->words[i];
        a->words[i] = (uint32_t)(cur - sub);
        borrow = cur < sub;
    }
    trim(a);
}

void shr1(bignum_t *b)
{
    for (uint32_t i = 0; i < b->count; i++) {
        uint32_t next = i + 1 < b->count ? b->words[i + 1] : 0;
        b->words[i] = (b->words[i] >> 1) | (next << 31);
    }
    trim(b);
}

// 10^n from the constant ROM's powers 10^(2^i), multiplied lowest bit first
// with the 128-bit significands and no intermediate rounding.
fpx_t power_of_ten(fpu_state_t *fpu, uint32_t n)
{
    fpx_t p = fpx_make(0, 0, 0x8000000000000000ULL);
    // Thirteen rows cover n up to 8191; n = 5 multiplies 10^1 by 10^4.
    for (unsigned i = 0; i < 13; i++) {
        if (!(n & (1u << i)))
            continue;
        fpx_t row = fpu_const_rom(FPU_CONST_ROM_TEN_POW2 + i);
        if (i == 12)
            row.low = TEN_POW_4096_EXTENSION;
        p = fpx_mul(fpu, p, row);
    }
    return p;
}

bool magnitude_at_least(const fpx_t &a, const fpx_t &b)
{
    if (a.exponent != b.exponent)
        return a.exponent > b.exponent;
    if (a.high != b.high)
        return a.high > b.high;
    return a.low >= b.low;
}

// |x| / 10^c as an integer quotient and remainder class, x = mant * 2^(e-63).
uint64_t scaled_quotient(uint64_t mant, int32_t e, int32_t c, int *cls)
{
    bignum_t n, d;
    bignum_set_u64(&n, mant);
    bignum_set_u64(&d, 1);
    if (c < 0)
        bignum_mul_pow5(&n, (uint32_t)-c);
    else
        bignum_mul_pow5(&d, (uint32_t)c);
    // The 2^c inside 10^c joins the binary exponent. For 250 / 10, mant is 250 * 2^56, e is 7 and
    // c is 1: bexp is -57, the divisor becomes 5 * 2^57 and the quotient 25.
    int64_t bexp = (int64_t)e - 63 - c;
    if (bexp >= 0)
        bignum_shl(&n, (uint32_t)bexp);
    else
        bignum_shl(&d, (uint32_t)-bexp);
    return bignum_div_bits(&n, &d, cls);
}

}  // namespace

void bignum_set_u64(bignum_t *b, uint64_t v)
{
    b->words[0] = (uint32_t)v;
    b->words[1] = (uint32_t)(v >> 32);
    b->count = 2;
    trim(b);
}

void bignum_mul_pow5(bignum_t *b, uint32_t n)
{
    // 5^13 is the largest power of five that fits 32 bits, so n = 30 takes 5^13 twice and then
    // 5^4.
    while (n >= 13) {
        mul_small(b, POW5[13]);
        n -= 13;
    }
    mul_small(b, POW5[n]);
}

void bignum_shl(bignum_t *b, uint32_t n)
{
    if (b->count == 0 || n == 0)
        return;
    uint32_t words = n / 32, bits = n % 32;
    uint32_t count = b->count + words + 1;
    if (count > BIGNUM_WORDS)
        count = BIGNUM_WORDS;
    // Works from the top down because the shift is in place: a word's sources lie at or below it
    // and must not be overwritten first.
    for (uint32_t i = count; i-- > 0;) {
        uint32_t src = i - words;  // wraps below zero, caught by the bound test
        uint32_t hi = (i >= words && src < b->count) ? b->words[src] : 0;
        uint32_t lo = (i >= words + 1 && src - 1 < b->count) ? b->words[src - 1] : 0;
        b->words[i] = bits ? (hi << bits) | (lo >> (32 - bits)) : hi;
    }
    b->count = count;
    trim(b);
}

uint64_t bignum_div_bits(const bignum_t *dividend, const bignum_t *divisor, int *remainder_class)
{
    bignum_t rem = *dividend;
    uint64_t q = 0;
    int ln = bit_length(dividend), ld = bit_length(divisor);
    if (ld == 0) {
        *remainder_class = 0;
        return 0;
    }
    if (ln >= ld) {
        // Binary long division with the top bits aligned. 7 / 2 has s = 1: subtracting 4 and then
        // 2 gives q = 3 and remainder 1.
        int s = ln - ld;
        bignum_t shifted = *divisor;
        bignum_shl(&shifted, (uint32_t)s);
        for (int i = s; i >= 0; i--) {
            if (compare(&rem, &shifted) >= 0) {
                subtract(&rem, &shifted);
                if (i < 64)
                    q |= 1ULL << i;
            }
            shr1(&shifted);
        }
    }
    if (rem.count == 0) {
        *remainder_class = 0;
    } else {
        // Doubling the remainder compares it with half the divisor without losing the divisor's
        // low bit; 7 / 2 gives 2 against 2, class 2.
        bignum_shl(&rem, 1);
        int c = compare(&rem, divisor);
        *remainder_class = c < 0 ? 1 : c == 0 ? 2 : 3;
    }
    return q;
}

fpu_reg_t fpx_from_packed(fpu_state_t *fpu, uint32_t long0, uint32_t long1, uint32_t long2)
{
    uint16_t sign = (long0 >> 31) ? FPU_SIGN_BIT : 0;
    // An exponent field of all ones marks infinity or NaN, and the low longs become the mantissa
    // unchanged.
    if (((long0 >> 16) & 0x7FFF) == 0x7FFF)
        return fpu_reg_make(sign | FPU_EXP_MASK, ((uint64_t)long1 << 32) | long2);

    // Nibbles above 9 count with their value, as the hardware reads them.
    uint64_t v = long0 & 0xF;
    for (int i = 7; i >= 0; i--)
        v = v * 10 + ((long1 >> (4 * i)) & 0xF);
    for (int i = 7; i >= 0; i--)
        v = v * 10 + ((long2 >> (4 * i)) & 0xF);
    if (v == 0)
        return fpu_reg_make(sign, 0);
    int32_t e = (int32_t)((long0 >> 24) & 0xF) * 100 + (int32_t)((long0 >> 20) & 0xF) * 10 +
                (int32_t)((long0 >> 16) & 0xF);
    if (long0 & 0x40000000)
        e = -e;

    // value = v * 10^(e-16) = N / D * 2^(e-16) with the 2^-M of the shift.
    bignum_t n, d;
    bignum_set_u64(&n, v);
    bignum_set_u64(&d, 1);
    if (e >= 16)
        bignum_mul_pow5(&n, (uint32_t)(e - 16));
    else
        bignum_mul_pow5(&d, (uint32_t)(16 - e));
    // Bit lengths 63 apart put N / D between 2^62 and 2^64, so the quotient has 63 or 64 bits and
    // a single further doubling of N is enough to fill the top bit.
    int diff = bit_length(&n) - bit_length(&d);
    int32_t m = 0;
    if (diff < 63) {
        m = 63 - diff;
        bignum_shl(&n, (uint32_t)m);
    } else if (diff > 63) {
        m = -(diff - 63);
        bignum_shl(&d, (uint32_t)(diff - 63));
    }
    int cls;
    uint64_t q = bignum_div_bits(&n, &d, &cls);
    if (!(q >> 63)) {
        bignum_shl(&n, 1);
        m += 1;
        q = bignum_div_bits(&n, &d, &cls);
    }
    static const uint64_t class_low[4] = {0, 1, 0x8000000000000000ULL, 0x8000000000000001ULL};
    // q stands for q * 2^(e - 16 - m) and a significand has weight 2^(exponent - 63), hence + 47.
    // For 1.0, v = 10^16 and e = 0 give m = 47, q = 2^63 and exponent 0. The low half records just
    // the remainder class, which is enough to round correctly.
    fpx_t x = fpx_make(sign ? 1 : 0, e - m + 47, q, class_low[cls]);

    // Rounds by the FPCR mode with the precision field cleared. FPSR starts at 0 so that INEX2
    // reflects this rounding alone; it is passed on as INEX1 and the former flags come back.
    uint32_t fpcr = fpu->fpcr, fpsr = fpu->fpsr;
    fpu->fpcr = fpcr & FPCR_MODE_MASK;
    fpu->fpsr = 0;
    fpu_reg_t r = fpu_round_fpcr(fpu, x);
    bool inexact = fpu->fpsr & FPSR_INEX2;
    fpu->fpcr = fpcr;
    fpu->fpsr = fpsr | (inexact ? FPSR_INEX1 : 0);
    return r;
}

int32_t fpx_decimal_exponent(fpu_state_t *fpu, fpx_t x)
{
    uint32_t fpsr = fpu->fpsr;
    fpx_normalize(&x);
    x.sign = 0;
    // floor(e * log10(2)) from a 32-bit fraction of log10(2).
    int32_t est = (int32_t)(((int64_t)x.exponent * 0x4D104D42LL) >> 32);
    int32_t result;
    // x lies in [2^e, 2^(e+1)), so the answer is est or est + 1, settled by comparing with
    // 10^(est+1). For 12, e = 3 and est = 0, and 12 >= 10 gives 1.
    if (est >= -1) {
        fpx_t p = power_of_ten(fpu, (uint32_t)(est + 1));
        result = magnitude_at_least(x, p) ? est + 1 : est;
    } else {
        // Scaling x up and comparing with 1 avoids a negative power: 0.05 has est = -2, and 0.05 *
        // 10 has exponent -1, so -2 stands.
        fpx_t y = fpx_mul(fpu, x, power_of_ten(fpu, (uint32_t)(-est - 1)));
        result = y.exponent >= 0 ? est + 1 : est;
    }
    fpu->fpsr = fpsr;
    return result;
}

void fpx_to_packed(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, int k_factor,
                   uint32_t out[3])
{
    uint32_t sm = (sign_exp & FPU_SIGN_BIT) ? 0x80000000u : 0;
    bool negative = sm != 0;
    out[1] = out[2] = 0;
    if ((sign_exp & FPU_EXP_MASK) == FPU_EXP_MASK) {
        out[0] = sm | 0x7FFF0000u;
        if (mant) {
            if (!(mant & FPU_MANT_QUIET_BIT))
                fpu->fpsr |= FPSR_SNAN;
            mant |= FPU_MANT_QUIET_BIT;
            out[1] = (uint32_t)(mant >> 32);
            out[2] = (uint32_t)mant;
        }
        return;
    }
    if (mant == 0) {
        out[0] = sm;
        return;
    }

    fpx_t x = fpx_unpack(sign_exp, mant);
    int32_t m = fpx_decimal_exponent(fpu, x);
    int32_t digits;
    if (k_factor > 0) {
        digits = k_factor;
        if (k_factor > 17) {
            fpu->fpsr |= FPSR_OPERR;
            digits = 17;
        }
    } else {
        // A k-factor of 0 or less asks for -k digits after the point. 123.456 with k = -2 has m =
        // 2, so 5 digits: q is 12345 with class 3 and rounds to 12346.
        int32_t t = m - k_factor + 1;
        digits = t > 17 ? 17 : t < 1 ? 1 : t;
    }

    uint64_t q;
    int cls;
    int32_t exponent = m;
    bool below_k = k_factor <= 0 && m < k_factor;
    if (below_k) {
        // The value lies below the last digit the k-factor asks for.
        exponent = k_factor;
        // One place below, the remainder still decides: 0.007 with k = -2 divides to 0.7, class 3,
        // and to nearest gives 1E-2. Farther down the value is under a tenth of that place, so
        // class 1 is known without dividing.
        if (m == k_factor - 1) {
            q = scaled_quotient(x.high, x.exponent, k_factor, &cls);
        } else {
            q = 0;
            cls = 1;
        }
    } else {
        q = scaled_quotient(x.high, x.exponent, m - digits + 1, &cls);
    }

    if (cls != 0) {
        fpu->fpsr |= FPSR_INEX2;
        // q is a magnitude, so rounding toward plus infinity raises positive values and toward
        // minus infinity negative ones.
        switch (fpu_fpcr_mode(fpu)) {
        case FPU_MODE_PLUS:
            q += !negative;
            break;
        case FPU_MODE_MINUS:
            q += negative;
            break;
        case FPU_MODE_NEAREST:
            q += cls == 3 || (cls == 2 && (q & 1));
            break;
        default:
            break;
        }
    }
    // 9.99 to two digits gives q = 99 and rounds to 100, which becomes 10 with the exponent one
    // higher.
    if (!below_k && q == POW10[digits]) {
        q /= 10;
        exponent = m + 1;
    }

    uint8_t d[17] = {};
    for (int i = digits - 1; i >= 0; i--) {
        d[i] = (uint8_t)(q % 10);
        q /= 10;
    }
    bool zero_digits = true;
    for (int i = 0; i < digits; i++)
        zero_digits = zero_digits && d[i] == 0;
    for (int i = 0; i < 8; i++) {
        out[1] |= (uint32_t)d[1 + i] << (28 - 4 * i);
        out[2] |= (uint32_t)d[9 + i] << (28 - 4 * i);
    }

    // The digits are all zero only when a value below the k-factor's last place rounds to 0; the
    // exponent magnitude is then written as 1.
    uint32_t g = zero_digits ? 1 : (uint32_t)(exponent < 0 ? -exponent : exponent);
    if (g > 999)
        fpu->fpsr |= FPSR_OPERR;
    // The thousands digit sits apart in bits 15-12: exponent 4932 puts 932 in bits 27-16 and the 4
    // below them.
    out[0] = sm | (exponent < 0 ? 0x40000000u : 0) | ((g / 100 % 10) << 24) |
             ((g / 10 % 10) << 20) | ((g % 10) << 16) | ((g / 1000 % 10) << 12) | d[0];
}
