// Logarithms in the working precision of the maths library.
#include "core/cpu/fpu_log.h"

#include "core/cpu/fpu_transcend.h"

namespace {

// Series near 1 (B) and main polynomial (A); each an exact double.
constexpr fpx_t B1 = fpx_make(0, -4, 0xAAAAAAAAAAAAA800ULL);
// B1 to B5 lie close to 1/12, 1/80, 1/448, 1/2304 and 1/11264, the coefficients of 2 atanh(u/2)
// after its leading u. They differ slightly from those fractions, so they belong to the narrow
// range around 1 that the NEAR1 keys select.
constexpr fpx_t B2 = fpx_make(0, -7, 0xCCCCCCCCCCAF6000ULL);
constexpr fpx_t B3 = fpx_make(0, -9, 0x924924945E67F800ULL);
constexpr fpx_t B4 = fpx_make(0, -12, 0xE38E17F4063F0000ULL);
constexpr fpx_t B5 = fpx_make(0, -14, 0xBAA4B56EBED6B000ULL);
// A1 to A6 lie close to -1/2, 1/3, -1/4, 1/5, -1/6 and 1/7, the terms of ln(1 + u) after u itself.
// They serve only the small u left once the table has removed F.
constexpr fpx_t A1 = fpx_make(1, -1, 0x8000000000004000ULL);
constexpr fpx_t A2 = fpx_make(0, -2, 0xAAAAAAAAAAAD2000ULL);
constexpr fpx_t A3 = fpx_make(1, -3, 0xFFFFFFFB7BF4B800ULL);
constexpr fpx_t A4 = fpx_make(0, -3, 0xCCCCCCC3EC398000ULL);
constexpr fpx_t A5 = fpx_make(1, -3, 0xAAADAC2465BED800ULL);
constexpr fpx_t A6 = fpx_make(0, -3, 0x924CD5AF20205800ULL);

// Factors 1/ln 10 and 1/ln 2, which turn a natural logarithm into a decimal or binary one.
constexpr fpx_t LOG10_E = fpx_make(0, -2, 0xDE5BD8A937287195ULL);
constexpr fpx_t LOG2_E = fpx_make(0, 0, 0xB8AA3B295C17F0BCULL);

// (exponent field << 16) | top 16 mantissa bits of x roughly within 15/16..17/16.
constexpr uint32_t NEAR1_LOW = 0x3FFEF07D, NEAR1_HIGH = 0x3FFF8841;

// Everything except the final scaling of the decimal and binary logarithms.
fpx_t log_scaled(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x, const fpx_t &factor)
{
    fpx_t r = fpx_logn(fpu, sign_exp, mant, x);
    // NaNs, infinities and the zero from ln 1 are already the answer in either base. The flags
    // were set by fpx_logn, so nothing more is raised here.
    if (r.exponent == FPX_EXP_SPECIAL || fpx_is_zero(r))
        return r;
    // fpx_logn returns its last sum unrounded. It is cut to 64 bits like other intermediates, and
    // only the product below keeps its guard bits for the final rounding.
    fpx_round64(&r);
    return fpx_mul(fpu, r, factor);
}

}  // namespace

// Each F is the midpoint of an interval 1/64 wide, so a Y in [1, 2) is never more than 1/128 from
// its F. Row 0 has F = 129/128 and row 63 has F = 255/128. Storing 1/F lets the callers multiply
// instead of divide.
const fpu_log_row_t fpu_log_table[64] = {
    {{0x3FFE0000, 0xFE03F80F, 0xE03F80FE}, {0x3FF70000, 0xFF015358, 0x833C47E2}},
    {{0x3FFE0000, 0xFA232CF2, 0x52138AC0}, {0x3FF90000, 0xBDC8D83E, 0xAD88D549}},
    {{0x3FFE0000, 0xF6603D98, 0x0F6603DA}, {0x3FFA0000, 0x9CF43DCF, 0xF5EAFD48}},
    {{0x3FFE0000, 0xF2B9D648, 0x0F2B9D65}, {0x3FFA0000, 0xDA16EB88, 0xCB8DF614}},
    {{0x3FFE0000, 0xEF2EB71F, 0xC4345238}, {0x3FFB0000, 0x8B29B775, 0x1BD70743}},
    {{0x3FFE0000, 0xEBBDB2A5, 0xC1619C8C}, {0x3FFB0000, 0xA8D839F8, 0x30C1FB49}},
    {{0x3FFE0000, 0xE865AC7B, 0x7603A197}, {0x3FFB0000, 0xC61A2EB1, 0x8CD907AD}},
    {{0x3FFE0000, 0xE525982A, 0xF70C880E}, {0x3FFB0000, 0xE2F2A47A, 0xDE3A18AF}},
    {{0x3FFE0000, 0xE1FC780E, 0x1FC780E2}, {0x3FFB0000, 0xFF64898E, 0xDF55D551}},
    {{0x3FFE0000, 0xDEE95C4C, 0xA037BA57}, {0x3FFC0000, 0x8DB956A9, 0x7B3D0148}},
    {{0x3FFE0000, 0xDBEB61EE, 0xD19C5958}, {0x3FFC0000, 0x9B8FE100, 0xF47BA1DE}},
    {{0x3FFE0000, 0xD901B203, 0x6406C80E}, {0x3FFC0000, 0xA9372F1D, 0x0DA1BD17}},
    {{0x3FFE0000, 0xD62B80D6, 0x2B80D62C}, {0x3FFC0000, 0xB6B07F38, 0xCE90E46B}},
    {{0x3FFE0000, 0xD3680D36, 0x80D3680D}, {0x3FFC0000, 0xC3FD0329, 0x06488481}},
    {{0x3FFE0000, 0xD0B69FCB, 0xD2580D0B}, {0x3FFC0000, 0xD11DE0FF, 0x15AB18CA}},
    {{0x3FFE0000, 0xCE168A77, 0x25080CE1}, {0x3FFC0000, 0xDE1433A1, 0x6C66B150}},
    {{0x3FFE0000, 0xCB8727C0, 0x65C393E0}, {0x3FFC0000, 0xEAE10B5A, 0x7DDC8ADD}},
    {{0x3FFE0000, 0xC907DA4E, 0x871146AD}, {0x3FFC0000, 0xF7856E5E, 0xE2C9B291}},
    {{0x3FFE0000, 0xC6980C69, 0x80C6980C}, {0x3FFD0000, 0x82012CA5, 0xA68206D7}},
    {{0x3FFE0000, 0xC4372F85, 0x5D824CA6}, {0x3FFD0000, 0x882C5FCD, 0x7256A8C5}},
    {{0x3FFE0000, 0xC1E4BBD5, 0x95F6E947}, {0x3FFD0000, 0x8E44C60B, 0x4CCFD7DE}},
    {{0x3FFE0000, 0xBFA02FE8, 0x0BFA02FF}, {0x3FFD0000, 0x944AD09E, 0xF4351AF6}},
    {{0x3FFE0000, 0xBD691047, 0x07661AA3}, {0x3FFD0000, 0x9A3EECD4, 0xC3EAA6B2}},
    {{0x3FFE0000, 0xBB3EE721, 0xA54D880C}, {0x3FFD0000, 0xA0218434, 0x353F1DE8}},
    {{0x3FFE0000, 0xB92143FA, 0x36F5E02E}, {0x3FFD0000, 0xA5F2FCAB, 0xBBC506DA}},
    {{0x3FFE0000, 0xB70FBB5A, 0x19BE3659}, {0x3FFD0000, 0xABB3B8BA, 0x2AD362A5}},
    {{0x3FFE0000, 0xB509E68A, 0x9B94821F}, {0x3FFD0000, 0xB1641795, 0xCE3CA97B}},
    {{0x3FFE0000, 0xB30F6352, 0x8917C80B}, {0x3FFD0000, 0xB7047551, 0x5D0F1C61}},
    {{0x3FFE0000, 0xB11FD3B8, 0x0B11FD3C}, {0x3FFD0000, 0xBC952AFE, 0xEA3D13E1}},
    {{0x3FFE0000, 0xAF3ADDC6, 0x80AF3ADE}, {0x3FFD0000, 0xC2168ED0, 0xF458BA4A}},
    {{0x3FFE0000, 0xAD602B58, 0x0AD602B6}, {0x3FFD0000, 0xC788F439, 0xB3163BF1}},
    {{0x3FFE0000, 0xAB8F69E2, 0x8359CD11}, {0x3FFD0000, 0xCCECAC08, 0xBF04565D}},
    {{0x3FFE0000, 0xA9C84A47, 0xA07F5638}, {0x3FFD0000, 0xD2420487, 0x2DD85160}},
    {{0x3FFE0000, 0xA80A80A8, 0x0A80A80B}, {0x3FFD0000, 0xD7894992, 0x3BC3588A}},
    {{0x3FFE0000, 0xA655C439, 0x2D7B73A8}, {0x3FFD0000, 0xDCC2C4B4, 0x9887DACC}},
    {{0x3FFE0000, 0xA4A9CF1D, 0x96833751}, {0x3FFD0000, 0xE1EEBD3E, 0x6D6A6B9E}},
    {{0x3FFE0000, 0xA3065E3F, 0xAE7CD0E0}, {0x3FFD0000, 0xE70D785C, 0x2F9F5BDC}},
    {{0x3FFE0000, 0xA16B312E, 0xA8FC377D}, {0x3FFD0000, 0xEC1F392C, 0x5179F283}},
    {{0x3FFE0000, 0x9FD809FD, 0x809FD80A}, {0x3FFD0000, 0xF12440D3, 0xE36130E6}},
    {{0x3FFE0000, 0x9E4CAD23, 0xDD5F3A20}, {0x3FFD0000, 0xF61CCE92, 0x346600BB}},
    {{0x3FFE0000, 0x9CC8E160, 0xC3FB19B9}, {0x3FFD0000, 0xFB091FD3, 0x8145630A}},
    {{0x3FFE0000, 0x9B4C6F9E, 0xF03A3CAA}, {0x3FFD0000, 0xFFE97042, 0xBFA4C2AD}},
    {{0x3FFE0000, 0x99D722DA, 0xBDE58F06}, {0x3FFE0000, 0x825EFCED, 0x49369330}},
    {{0x3FFE0000, 0x9868C809, 0x868C8098}, {0x3FFE0000, 0x84C37A7A, 0xB9A905C9}},
    {{0x3FFE0000, 0x97012E02, 0x5C04B809}, {0x3FFE0000, 0x87224C2E, 0x8E645FB7}},
    {{0x3FFE0000, 0x95A02568, 0x095A0257}, {0x3FFE0000, 0x897B8CAC, 0x9F7DE298}},
    {{0x3FFE0000, 0x94458094, 0x45809446}, {0x3FFE0000, 0x8BCF55DE, 0xC4CD05FE}},
    {{0x3FFE0000, 0x92F11384, 0x0497889C}, {0x3FFE0000, 0x8E1DC0FB, 0x89E125E5}},
    {{0x3FFE0000, 0x91A2B3C4, 0xD5E6F809}, {0x3FFE0000, 0x9066E68C, 0x955B6C9B}},
    {{0x3FFE0000, 0x905A3863, 0x3E06C43B}, {0x3FFE0000, 0x92AADE74, 0xC7BE59E0}},
    {{0x3FFE0000, 0x8F1779D9, 0xFDC3A219}, {0x3FFE0000, 0x94E9BFF6, 0x15845643}},
    {{0x3FFE0000, 0x8DDA5202, 0x37694809}, {0x3FFE0000, 0x9723A1B7, 0x20134203}},
    {{0x3FFE0000, 0x8CA29C04, 0x6514E023}, {0x3FFE0000, 0x995899C8, 0x90EB8990}},
    {{0x3FFE0000, 0x8B70344A, 0x139BC75A}, {0x3FFE0000, 0x9B88BDAA, 0x3A3DAE2F}},
    {{0x3FFE0000, 0x8A42F870, 0x5669DB46}, {0x3FFE0000, 0x9DB4224F, 0xFFE1157C}},
    {{0x3FFE0000, 0x891AC73A, 0xE9819B50}, {0x3FFE0000, 0x9FDADC26, 0x8B7A12DA}},
    {{0x3FFE0000, 0x87F78087, 0xF78087F8}, {0x3FFE0000, 0xA1FCFF17, 0xCE733BD4}},
    {{0x3FFE0000, 0x86D90544, 0x7A34ACC6}, {0x3FFE0000, 0xA41A9E8F, 0x5446FB9F}},
    {{0x3FFE0000, 0x85BF3761, 0x2CEE3C9B}, {0x3FFE0000, 0xA633CD7E, 0x6771CD8B}},
    {{0x3FFE0000, 0x84A9F9C8, 0x084A9F9D}, {0x3FFE0000, 0xA8489E60, 0x0B435A5E}},
    {{0x3FFE0000, 0x83993052, 0x3FBE3368}, {0x3FFE0000, 0xAA59233C, 0xCCA4BD49}},
    {{0x3FFE0000, 0x828CBFBE, 0xB9A020A3}, {0x3FFE0000, 0xAC656DAE, 0x6BCC4985}},
    {{0x3FFE0000, 0x81848DA8, 0xFAF0D277}, {0x3FFE0000, 0xAE6D8EE3, 0x60BB2468}},
    {{0x3FFE0000, 0x80808080, 0x80808081}, {0x3FFE0000, 0xB07197A2, 0x3C46C654}},
};

// There is no range check: j must be below 64, which the callers ensure by masking with 63.
fpx_t fpu_log_inv_f(unsigned j)
{
    const uint32_t *w = fpu_log_table[j].inv_f;
    return fpx_from_mem_words(w[0], w[1], w[2]);
}

fpx_t fpu_log_ln_f(unsigned j)
{
    const uint32_t *w = fpu_log_table[j].ln_f;
    return fpx_from_mem_words(w[0], w[1], w[2]);
}

fpx_t fpx_log_near1(fpu_state_t *fpu, fpx_t u)
{
    // u + u^3 (B1 + B2 v + ... + B5 v^4), v = u^2, in two chains of w = v^2.
    fpx_t v = fpx_mul64(fpu, u, u);
    fpx_t w = fpx_mul64(fpu, v, v);
    // The odd-numbered coefficients run in powers of w and the even-numbered ones do the same
    // before one extra factor v, so a + b is the whole polynomial in v.
    fpx_t a = fpx_poly64(fpu, w, {B5, B3, B1});
    fpx_t b = fpx_mul64(fpu, v, fpx_poly64(fpu, w, {B4, B2}));
    fpx_t c = fpx_mul64(fpu, u, v);
    a = fpx_mul64(fpu, c, fpx_add64(fpu, a, b));
    // u is by far the largest term and joins last, unrounded, so the rounding errors of the 64-bit
    // steps fall only on the small correction.
    return fpx_add(fpu, u, a);
}

fpx_t fpx_log_main(fpu_state_t *fpu, fpx_t u, fpx_t kl, fpx_t ln_f)
{
    // kl + [(u + v (A1 + v (A3 + v A5))) + (ln F + u v (A2 + v (A4 + v A6)))].
    fpx_t v = fpx_mul64(fpu, u, u);
    fpx_t p = fpx_mul64(fpu, v, fpx_poly64(fpu, v, {A5, A3, A1}));
    fpx_t q = fpx_mul64(fpu, v, fpx_poly64(fpu, v, {A6, A4, A2}));
    q = fpx_mul64(fpu, q, u);
    // The sum grows from small terms to large ones: the corrections join u and ln F first, and kl
    // comes last in an unrounded addition. Adding kl earlier would round away low bits of the
    // small terms.
    fpx_t s = fpx_add64(fpu, u, p);
    q = fpx_add64(fpu, ln_f, q);
    s = fpx_add64(fpu, s, q);
    return fpx_add(fpu, kl, s);
}

fpx_t fpx_logn(fpu_state_t *fpu, uint16_t sign_exp, uint64_t, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    // Zero is tested before the sign, so -0 also gives minus infinity with DZ. The sign test in
    // turn precedes the infinity test, so minus infinity is an invalid operation and only plus
    // infinity returns itself.
    if (fpx_is_zero(x)) {
        fpu->fpsr |= FPSR_DZ;
        return fpx_inf(1);
    }
    if (x.sign)
        return fpu_maths_invalid(fpu);
    if (fpx_is_inf(x))
        return x;

    // The special cases above return before this call and so need no matching fpu_maths_leave.
    uint32_t saved = fpu_maths_enter(fpu);
    fpx_t r;
    uint32_t field = sign_exp & FPU_EXP_MASK;
    // The exponent sits above the leading mantissa bits, so comparing keys as integers compares
    // magnitudes. 1.0 gives 0x3FFF8000 and takes the series; 15/16 gives 0x3FFEF000, just below
    // NEAR1_LOW, and takes the table.
    uint32_t key = (field << 16) | (uint32_t)(x.high >> 48);
    // Just below 1 the table path would have k = -1 and ln F close to ln 2, and the two would
    // nearly cancel. The series has no such cancellation.
    if (field != 0 && key >= NEAR1_LOW && key <= NEAR1_HIGH) {
        // u = 2(x - 1)/(x + 1), so that ln x = 2 atanh(u/2).
        fpx_t f = fpx_sub64(fpu, x, fpx_one());
        fpx_t g = fpx_add64(fpu, x, fpx_one());
        fpx_t h = fpx_add64(fpu, f, f);
        // For x = 1.0625, f = 0.0625, g = 2.0625 and u = 0.060606; adding u^3/12 gives 0.060625,
        // which is ln x to that precision.
        fpx_t u = fpx_div64(fpu, h, g);
        r = fpx_log_near1(fpu, u);
    } else {
        // x = 2^k * Y with Y in [1, 2), and F the breakpoint next to Y.
        int32_t k = x.exponent;
        fpx_t y = fpx_make(0, 0, x.high, x.low);
        // The six bits below the integer bit pick the row. The mask drops the integer bit, so x
        // must be normalised. F keeps the same leading bits and sets the next one, which puts it
        // in the middle of the interval.
        unsigned j = (unsigned)(x.high >> 57) & 63;
        fpx_t f = fpx_make(0, 0, (x.high & 0xFE00000000000000ULL) | 0x0100000000000000ULL);
        fpx_t u = fpx_mul64(fpu, fpx_sub64(fpu, y, f), fpu_log_inv_f(j));
        fpx_t kl = fpx_mul64(fpu, fpx_from_int(k), FPX_LN2);
        // For x = 3, k = 1 and Y = 1.5, so j = 32, F = 1.5078125 and u is about -0.00518. Then
        // 0.693147 + 0.410660 - 0.005195 gives 1.098612, which is ln 3.
        r = fpx_log_main(fpu, u, kl, fpu_log_ln_f(j));
    }
    fpu_maths_leave(fpu, saved);
    // Set for every computed result, even ln 1, which comes out as exactly zero.
    fpu->fpsr |= FPSR_INEX2;
    return r;
}

fpx_t fpx_log10(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    // Powers of ten have no path of their own, unlike powers of two in fpx_log2, so they too go
    // through the rounded natural logarithm.
    return log_scaled(fpu, sign_exp, mant, x, LOG10_E);
}

fpx_t fpx_log2(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    uint32_t field = sign_exp & FPU_EXP_MASK;
    // Field 0 is left out because the exponent of such a number cannot simply be read from the
    // field, and the top field because it marks infinities and NaNs. For 8 the field is 0x4002,
    // and taking off the bias 0x3FFF gives exactly 3, which the scaled logarithm might miss by a
    // rounding error.
    if (!(sign_exp & FPU_SIGN_BIT) && mant == FPU_MANT_INT_BIT && field != 0 &&
        field != FPU_EXP_MASK) {
        // An exact power of two gives its exponent; the flag is set all the same.
        fpu->fpsr |= FPSR_INEX2;
        return fpx_from_int((int32_t)field - FPU_EXP_BIAS);
    }
    return log_scaled(fpu, sign_exp, mant, x, LOG2_E);
}
