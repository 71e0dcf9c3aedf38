// Trigonometric functions: reduction by multiples of pi/2, then the sine and
// cosine polynomials on the remainder.
#include "core/cpu/fpu_trig.h"

#include "core/cpu/fpu_transcend.h"
#include "core/object/log.h"

namespace {

// N pi/2 for N = -32..32: the leading part Y1 rounded to 64 bits (three words
// in the 68881 memory layout) and a short single-precision trailing part Y2.
const fpu_table_row_t half_pi_multiples[65] = {
    {0xC0040000, 0xC90FDAA2, 0x2168C235, 0x21800000},
    {0xC0040000, 0xC2C75BCD, 0x105D7C23, 0xA0D00000},
    {0xC0040000, 0xBC7EDCF7, 0xFF523611, 0xA1E80000},
    {0xC0040000, 0xB6365E22, 0xEE46F000, 0x21480000},
    {0xC0040000, 0xAFEDDF4D, 0xDD3BA9EE, 0xA1200000},
    {0xC0040000, 0xA9A56078, 0xCC3063DD, 0x21FC0000},
    {0xC0040000, 0xA35CE1A3, 0xBB251DCB, 0x21100000},
    {0xC0040000, 0x9D1462CE, 0xAA19D7B9, 0xA1580000},
    {0xC0040000, 0x96CBE3F9, 0x990E91A8, 0x21E00000},
    {0xC0040000, 0x90836524, 0x88034B96, 0x20B00000},
    {0xC0040000, 0x8A3AE64F, 0x76F80584, 0xA1880000},
    {0xC0040000, 0x83F2677A, 0x65ECBF73, 0x21C40000},
    {0xC0030000, 0xFB53D14A, 0xA9C2F2C2, 0x20000000},
    {0xC0030000, 0xEEC2D3A0, 0x87AC669F, 0x21380000},
    {0xC0030000, 0xE231D5F6, 0x6595DA7B, 0xA1300000},
    {0xC0030000, 0xD5A0D84C, 0x437F4E58, 0x9FC00000},
    {0xC0030000, 0xC90FDAA2, 0x2168C235, 0x21000000},
    {0xC0030000, 0xBC7EDCF7, 0xFF523611, 0xA1680000},
    {0xC0030000, 0xAFEDDF4D, 0xDD3BA9EE, 0xA0A00000},
    {0xC0030000, 0xA35CE1A3, 0xBB251DCB, 0x20900000},
    {0xC0030000, 0x96CBE3F9, 0x990E91A8, 0x21600000},
    {0xC0030000, 0x8A3AE64F, 0x76F80584, 0xA1080000},
    {0xC0020000, 0xFB53D14A, 0xA9C2F2C2, 0x1F800000},
    {0xC0020000, 0xE231D5F6, 0x6595DA7B, 0xA0B00000},
    {0xC0020000, 0xC90FDAA2, 0x2168C235, 0x20800000},
    {0xC0020000, 0xAFEDDF4D, 0xDD3BA9EE, 0xA0200000},
    {0xC0020000, 0x96CBE3F9, 0x990E91A8, 0x20E00000},
    {0xC0010000, 0xFB53D14A, 0xA9C2F2C2, 0x1F000000},
    {0xC0010000, 0xC90FDAA2, 0x2168C235, 0x20000000},
    {0xC0010000, 0x96CBE3F9, 0x990E91A8, 0x20600000},
    {0xC0000000, 0xC90FDAA2, 0x2168C235, 0x1F800000},
    {0xBFFF0000, 0xC90FDAA2, 0x2168C235, 0x1F000000},
    {0x00000000, 0x00000000, 0x00000000, 0x00000000},
    {0x3FFF0000, 0xC90FDAA2, 0x2168C235, 0x9F000000},
    {0x40000000, 0xC90FDAA2, 0x2168C235, 0x9F800000},
    {0x40010000, 0x96CBE3F9, 0x990E91A8, 0xA0600000},
    {0x40010000, 0xC90FDAA2, 0x2168C235, 0xA0000000},
    {0x40010000, 0xFB53D14A, 0xA9C2F2C2, 0x9F000000},
    {0x40020000, 0x96CBE3F9, 0x990E91A8, 0xA0E00000},
    {0x40020000, 0xAFEDDF4D, 0xDD3BA9EE, 0x20200000},
    {0x40020000, 0xC90FDAA2, 0x2168C235, 0xA0800000},
    {0x40020000, 0xE231D5F6, 0x6595DA7B, 0x20B00000},
    {0x40020000, 0xFB53D14A, 0xA9C2F2C2, 0x9F800000},
    {0x40030000, 0x8A3AE64F, 0x76F80584, 0x21080000},
    {0x40030000, 0x96CBE3F9, 0x990E91A8, 0xA1600000},
    {0x40030000, 0xA35CE1A3, 0xBB251DCB, 0xA0900000},
    {0x40030000, 0xAFEDDF4D, 0xDD3BA9EE, 0x20A00000},
    {0x40030000, 0xBC7EDCF7, 0xFF523611, 0x21680000},
    {0x40030000, 0xC90FDAA2, 0x2168C235, 0xA1000000},
    {0x40030000, 0xD5A0D84C, 0x437F4E58, 0x1FC00000},
    {0x40030000, 0xE231D5F6, 0x6595DA7B, 0x21300000},
    {0x40030000, 0xEEC2D3A0, 0x87AC669F, 0xA1380000},
    {0x40030000, 0xFB53D14A, 0xA9C2F2C2, 0xA0000000},
    {0x40040000, 0x83F2677A, 0x65ECBF73, 0xA1C40000},
    {0x40040000, 0x8A3AE64F, 0x76F80584, 0x21880000},
    {0x40040000, 0x90836524, 0x88034B96, 0xA0B00000},
    {0x40040000, 0x96CBE3F9, 0x990E91A8, 0xA1E00000},
    {0x40040000, 0x9D1462CE, 0xAA19D7B9, 0x21580000},
    {0x40040000, 0xA35CE1A3, 0xBB251DCB, 0xA1100000},
    {0x40040000, 0xA9A56078, 0xCC3063DD, 0xA1FC0000},
    {0x40040000, 0xAFEDDF4D, 0xDD3BA9EE, 0x21200000},
    {0x40040000, 0xB6365E22, 0xEE46F000, 0xA1480000},
    {0x40040000, 0xBC7EDCF7, 0xFF523611, 0x21E80000},
    {0x40040000, 0xC2C75BCD, 0x105D7C23, 0x20D00000},
    {0x40040000, 0xC90FDAA2, 0x2168C235, 0xA1800000},
};

// 2/pi to 53 significant bits. It only serves to choose n in reduce_small, so its error does not
// enter the remainder directly.
constexpr fpx_t TWO_BY_PI_DOUBLE = fpx_make(0, -1, 0xA2F9836E4E441800ULL);
constexpr uint64_t TWO_BY_PI_MANT = 0xA2F9836E4E44152AULL;
// pi/2 in two pieces of 32 significant bits; the second sits 34 binades lower.
constexpr uint64_t HALF_PI_LEAD = 0xC90FDAA200000000ULL;
constexpr uint64_t HALF_PI_TRAIL = 0x85A308D300000000ULL;

// The low half is one below 0x8000, the smallest top word of a normalised mantissa, so 2^-40
// itself (key 0x3FD78000) is not tiny.
constexpr uint32_t KEY_TINY = 0x3FD77FFF;   // |x| < 2^-40
// 15 pi has the key 0x4004BC7E, so arguments up to this key round to |n| <= 30 and stay inside the
// 65 rows.
constexpr uint32_t KEY_TABLE = 0x4004BC7D;  // |x| up to about 15 pi
constexpr uint32_t KEY_TOP_BINADE = 0x7FFEFFFF;
// A pass lowers the exponent by about 28, so going from 16383 down to 28 takes about 585 passes,
// which the cap leaves room for.
constexpr int PASS_CAP = 700;

// Sine coefficients A1-A7 and cosine coefficients B1-B8.
constexpr fpx_t SA1 = fpx_make(1, -3, 0xAAAAAAAAAAAAAA99ULL);
// The coefficients lie close to the Taylor terms, here 1/120, but differ in the low bits; they
// belong together as a set and are meant for the reduced argument.
constexpr fpx_t SA2 = fpx_make(0, -7, 0x88888888888859AFULL);
constexpr fpx_t SA3 = fpx_make(1, -13, 0xD00D00D00C5AC800ULL);
constexpr fpx_t SA4 = fpx_make(0, -19, 0xB8EF1D29A0A98800ULL);
constexpr fpx_t SA5 = fpx_make(1, -26, 0xD73229508C572000ULL);
constexpr fpx_t SA6 = fpx_make(0, -33, 0xB0904BD5746D0800ULL);
constexpr fpx_t SA7 = fpx_make(1, -41, 0xD553BE664CA7A800ULL);
// Exactly -1/2. fpu_fsincos adds it separately, after the rest of the cosine series.
constexpr fpx_t CB1 = fpx_make(1, -1, 0x8000000000000000ULL);
constexpr fpx_t CB2 = fpx_make(0, -5, 0xAAAAAAAAAAAAAB5EULL);
constexpr fpx_t CB3 = fpx_make(1, -10, 0xB60B60B60B61D438ULL);
constexpr fpx_t CB4 = fpx_make(0, -16, 0xD00D00D00EA11800ULL);
constexpr fpx_t CB5 = fpx_make(1, -22, 0x93F27DBCECFE7800ULL);
constexpr fpx_t CB6 = fpx_make(0, -29, 0x8F76C830964B9000ULL);
constexpr fpx_t CB7 = fpx_make(1, -37, 0xC9CB7CFA2D60C800ULL);
constexpr fpx_t CB8 = fpx_make(0, -45, 0xD62686B008F71800ULL);

// Cosine of 0 for the tiny arguments: 1 - 2^-126 left unrounded, so that the
// user's rounding mode chooses between 1 and the number below it.
fpx_t cos_of_tiny(fpu_state_t *fpu)
{
    return fpx_sub(fpu, fpx_one(), fpx_pow2(0, -126));
}

fpu_trig_reduced_t reduce_small(fpu_state_t *fpu, fpx_t x)
{
    // For x = 3 the product is about 1.91, n is 2, row 34 holds pi, and r is about -0.1416. A
    // product close to a half may round either way; r then merely lies near one end of the range
    // of about -pi/4 to pi/4.
    fpx_t p = fpx_mul64(fpu, x, TWO_BY_PI_DOUBLE);
    int32_t n = fpu_ext_to_int32(p);
    const fpu_table_row_t &row = half_pi_multiples[n + 32];
    fpx_t y1 = fpu_table_lead(row);
    fpx_t y2 = fpx_from_single_bits(row.extra);
    // Y1 goes first: it cancels the leading bits of x, and the short Y2 then corrects what
    // rounding Y1 left out. Subtracting their sum instead would round Y2 away.
    fpx_t r = fpx_sub64(fpu, fpx_sub64(fpu, x, y1), y2);
    return {r, n};
}

}  // namespace

// Finds r and n so that x is about r plus n quarter turns, with |r| at most about pi/4. Above
// KEY_TABLE n counts modulo 4 only, which is all the quadrant choice needs. The callers run
// trig_front first, so x is finite and nonzero and FPCR is 0.
fpu_trig_reduced_t trig_reduce_general(fpu_state_t *fpu, uint32_t key, fpx_t x)
{
    if (key <= KEY_TABLE)
        return reduce_small(fpu, x);

    // The remainder is carried as R + r, r holding the bits below R.
    fpx_t big_r = x, small_r = fpx_zero(0);
    // The test is for equality: it picks exponent 16383 with the top sixteen mantissa bits all
    // set, the values just below 2^16384.
    if (key == KEY_TOP_BINADE) {
        // Take 2^16383 pi/2 off first so that the first pass cannot overflow.
        uint8_t s = x.sign ^ 1;
        // The sign is opposite to that of x, so the additions below subtract.
        fpx_t lead = fpx_make(s, 16383, HALF_PI_LEAD);
        fpx_t trail = fpx_make(s, 16349, HALF_PI_TRAIL);
        big_r = fpx_add64(fpu, x, lead);
        fpx_t t = big_r;
        big_r = fpx_add64(fpu, big_r, trail);
        // The difference t - R is what was really added; adding the trailing piece to it recovers
        // the bits that rounding R dropped.
        small_r = fpx_add64(fpu, fpx_sub64(fpu, t, big_r), trail);
    }
    int passes_left = PASS_CAP;
    for (;;) {
        int32_t k = big_r.exponent;
        // At exponent 28 or less the quotient is below 2^29, so it fits the int32 conversion and
        // this pass can finish.
        bool last = k <= 28;
        // An earlier pass has k >= 29 and so l >= 2: it removes multiples of 2^l pi/2, which are
        // whole turns. That is why the quotients of those passes can be forgotten and the last one
        // alone gives n.
        int32_t l = last ? 0 : k - 27;
        // The factor is 2/pi scaled by 2^-l, which holds the quotient below 2^29 in every pass.
        fpx_t q = fpx_mul64(fpu, big_r, fpx_make(0, -1 - l, TWO_BY_PI_MANT));
        // Adding and removing 2^63 leaves Q a whole number.
        fpx_t h = fpx_pow2(big_r.sign, 63);
        // The constant carries the sign of R, so the sum stays in the binade where the last of 64
        // bits is worth 1.
        q = fpx_sub64(fpu, fpx_add64(fpu, q, h), h);
        fpx_t p1 = fpx_make(0, l, HALF_PI_LEAD);
        fpx_t p2 = fpx_make(0, l - 34, HALF_PI_TRAIL);
        // Both products are exact: a quotient of at most 29 bits times a 32-bit piece needs no
        // more than 61 bits.
        fpx_t w_hi = fpx_mul64(fpu, q, p1);
        fpx_t w_lo = fpx_mul64(fpu, q, p2);
        fpx_t p = fpx_add64(fpu, w_hi, w_lo);
        // P is the rounded sum of the two products; d + w_lo recovers its rounding error, so P +
        // p_lo stands for the full product.
        fpx_t d = fpx_sub64(fpu, w_hi, p);
        fpx_t a_hi = fpx_sub64(fpu, big_r, p);
        fpx_t p_lo = fpx_add64(fpu, d, w_lo);
        fpx_t a_lo = fpx_sub64(fpu, small_r, p_lo);
        // Folds the low parts back into R. The last pass returns this R alone, so the new tail is
        // computed only when another pass follows.
        big_r = fpx_add64(fpu, a_hi, a_lo);
        if (last)
            return {big_r, fpu_ext_to_int32(q)};
        // Needs the new R together with the old a_hi: their difference is the part of a_lo that R
        // absorbed, and the rest of a_lo becomes the tail.
        small_r = fpx_add64(fpu, fpx_sub64(fpu, a_hi, big_r), a_lo);
        // Ends the loop even if the exponent has not come down far enough; the remainder so far is
        // then returned with n = 0.
        if (--passes_left < 2) {
            static log_category_t *cat = log_category_get("fpu");
            if (log_level(cat) >= 1)
                log_printf(cat, 1, "trig_reduce_general: hit %d-iter cap (input exp=%d)", PASS_CAP,
                           x.exponent);
            return {big_r, 0};
        }
    }
}

// Evaluates the sine (mode 0) or cosine (mode 1) from the reduced argument. FPCR must be 0 on
// entry; the fpcr argument is put in force just before the final addition, whose result is
// returned for the caller to round.
fpx_t fpu_trig_kernel(fpu_state_t *fpu, int mode, uint32_t fpcr, fpx_t r, int32_t n)
{
    // cos x = sin(x + pi/2), so the mode simply advances the quadrant: n = 2 with mode 1 gives 3,
    // which is -cos r. The unsigned mask also handles negative n, -1 becoming 3.
    unsigned quadrant = (unsigned)(n + mode) & 3;
    fpx_t s = fpx_mul64(fpu, r, r);
    fpx_t t = fpx_mul64(fpu, s, s);
    if (quadrant & 1) {
        // Cosine polynomial: 1 + S (B1 + S B2 + ... + S^7 B8), in two chains of T = S^2.
        fpx_t even = fpx_mul64(fpu, s, fpx_poly64(fpu, t, {CB8, CB6, CB4, CB2}));
        fpx_t odd = fpx_poly64(fpu, t, {CB7, CB5, CB3, CB1});
        fpx_t y = fpx_add64(fpu, odd, even);
        // Quadrant 3 needs -cos r, so S is negated here and the leading 1 below.
        y = fpx_mul64(fpu, quadrant == 3 ? fpx_negate(s) : s, y);
        fpu->fpcr = fpcr;
        return fpx_add(fpu, fpx_one(quadrant == 3), y);
    }
    // Sine polynomial: R + R S (A1 + S A2 + ... + S^6 A7).
    fpx_t r_signed = quadrant == 2 ? fpx_negate(r) : r;
    fpx_t odd = fpx_poly64(fpu, t, {SA7, SA5, SA3, SA1});
    // This chain holds A2, A4 and A6 and takes one extra factor S; the other holds A1, A3, A5 and
    // A7. The final factor R S carries the sign of R, so quadrant 2 negates both terms of the
    // result.
    fpx_t even = fpx_mul64(fpu, s, fpx_poly64(fpu, t, {SA6, SA4, SA2}));
    fpx_t v = fpx_mul64(fpu, r_signed, s);
    fpx_t y = fpx_add64(fpu, even, odd);
    y = fpx_mul64(fpu, y, v);
    fpu->fpcr = fpcr;
    return fpx_add(fpu, r_signed, y);
}

namespace {

// What every trigonometric routine does before it reduces its argument:
// NaNs, infinities, zeros, raw denormals and arguments below 2^-40 are
// answered at once with their sine and cosine (settled set). Otherwise FPCR
// is left at 0 with the caller's value in saved.
struct trig_front_t {
    bool settled;
    fpx_t sine, cosine;
    // Callers use these two only when settled is false.
    uint32_t saved, key;
};

trig_front_t trig_front(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    // The preset answers, sine x and cosine 1, serve zeros and raw denormals as they stand; zeros
    // return without raising INEX2 because both values are exact.
    trig_front_t f{true, x, fpx_one(), 0, 0};
    if ((sign_exp & FPU_EXP_MASK) == FPU_EXP_MASK && mant != 0) {
        f.sine = f.cosine = fpu_maths_nan(fpu, x);
        return f;
    }
    if (fpx_is_inf(x)) {
        f.sine = f.cosine = fpu_maths_invalid(fpu);
        return f;
    }
    if (fpx_is_zero(x))
        return f;
    // Handled apart from the tiny arguments below: the cosine stays exactly 1 here.
    if (fpu_raw_denormal(sign_exp, mant)) {
        fpu->fpsr |= FPSR_INEX2;
        return f;
    }
    f.saved = fpu_maths_enter(fpu);
    f.key = fpx_compact_key(x);
    if (f.key <= KEY_TINY) {
        // The caller's FPCR must be back before cos_of_tiny and the return, since a settled result
        // skips the leave step in the callers.
        fpu_maths_leave(fpu, f.saved);
        fpu->fpsr |= FPSR_INEX2;
        f.cosine = cos_of_tiny(fpu);
        return f;
    }
    f.settled = false;
    return f;
}

}  // namespace

namespace {

fpx_t sine_or_cosine(fpu_state_t *fpu, int mode, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    trig_front_t f = trig_front(fpu, sign_exp, mant, x);
    if (f.settled)
        return mode ? f.cosine : f.sine;
    fpu_trig_reduced_t red = trig_reduce_general(fpu, f.key, x);
    // Passing the saved FPCR makes the kernel restore it, so no separate leave is needed on this
    // path.
    fpx_t result = fpu_trig_kernel(fpu, mode, f.saved, red.r, red.n);
    fpu->fpsr |= FPSR_INEX2;
    return result;
}

}  // namespace

fpx_t fpu_fsin(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    return sine_or_cosine(fpu, 0, sign_exp, mant, x);
}

fpx_t fpu_fcos(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    return sine_or_cosine(fpu, 1, sign_exp, mant, x);
}

fpx_t fpu_ftan(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    trig_front_t f = trig_front(fpu, sign_exp, mant, x);
    // The sine also serves as the tangent here: tan x is taken as x for zeros and tiny arguments,
    // and NaN or invalid results are the same in both fields.
    if (f.settled)
        return f.sine;
    fpu_trig_reduced_t red = trig_reduce_general(fpu, f.key, x);
    // An fpcr argument of 0 keeps the working setting through both kernel calls; restoring it in
    // the first would affect the second. For n = 1 they yield cos r and -sin r, so the quotient is
    // -cot r.
    fpx_t s = fpu_trig_kernel(fpu, 0, 0, red.r, red.n);
    fpx_t c = fpu_trig_kernel(fpu, 1, 0, red.r, red.n);
    // Restored before the division, so that this last operation runs under the caller's FPCR.
    fpu_maths_leave(fpu, f.saved);
    fpu->fpsr |= FPSR_INEX2;
    return fpx_div(fpu, s, c);
}

// Returns the sine and stores the rounded cosine in the register chosen by the low three bits of
// c. The operand is held by value, so overwriting its own register does no harm. One reduction and
// one S serve both series.
fpx_t fpu_fsincos(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x, int c)
{
    fpu_reg_t *cos_reg = &fpu->fp[c & 7];
    trig_front_t f = trig_front(fpu, sign_exp, mant, x);
    if (f.settled) {
        *cos_reg = fpu_round_fpcr(fpu, f.cosine);
        return f.sine;
    }
    fpu_trig_reduced_t red = trig_reduce_general(fpu, f.key, x);
    fpx_t r = red.r;
    unsigned quadrant = (unsigned)red.n & 3;
    fpx_t s = fpx_mul64(fpu, r, r);
    // Both series in Horner form on S: S (A1 + S (A2 + ...)) and S (B2 + S (B3 + ...)).
    fpx_t sc = fpx_mul64(fpu, s, fpx_poly64(fpu, s, {SA7, SA6, SA5, SA4, SA3, SA2, SA1}));
    // The list stops at B2; the cosine is completed later as 1 + S (B1 + cc).
    fpx_t cc = fpx_mul64(fpu, s, fpx_poly64(fpu, s, {CB8, CB7, CB6, CB5, CB4, CB3, CB2}));
    fpx_t sine, cosine;
    // In odd quadrants the series swap roles: n = 1 gives sin x = cos r and cos x = -sin r, n = 3
    // gives -cos r and sin r. Hence R is negated for 1, S and the leading 1 for 3.
    if (quadrant & 1) {
        fpx_t r_signed = quadrant == 1 ? fpx_negate(r) : r;
        fpx_t p = fpx_mul64(fpu, r_signed, sc);
        fpx_t q = fpx_add64(fpu, CB1, cc);
        q = fpx_mul64(fpu, quadrant == 3 ? fpx_negate(s) : s, q);
        // Both final additions and the rounding of the cosine into its register must see the
        // caller's FPCR, so it returns only after the last working-precision step.
        fpu_maths_leave(fpu, f.saved);
        cosine = fpx_add(fpu, r_signed, p);
        *cos_reg = fpu_round_fpcr(fpu, cosine);
        sine = fpx_add(fpu, fpx_one(quadrant == 3), q);
    } else {
        bool neg = quadrant == 2;
        fpx_t r_signed = neg ? fpx_negate(r) : r;
        // Quadrant 2 negates both results: the sine through R, the cosine through S together with
        // the leading 1.
        fpx_t s_signed = neg ? fpx_negate(s) : s;
        fpx_t q = fpx_add64(fpu, CB1, cc);
        fpx_t p = fpx_mul64(fpu, r_signed, sc);
        q = fpx_mul64(fpu, s_signed, q);
        fpu_maths_leave(fpu, f.saved);
        cosine = fpx_add(fpu, fpx_one(neg), q);
        *cos_reg = fpu_round_fpcr(fpu, cosine);
        sine = fpx_add(fpu, r_signed, p);
    }
    // Raised for every reduced argument without checking what the last additions lost.
    fpu->fpsr |= FPSR_INEX2;
    return sine;
}
