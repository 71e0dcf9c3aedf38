// Inverse trigonometric functions in the working precision of the maths
// library.
#include "core/cpu/fpu_atan.h"

#include "core/cpu/fpu_transcend.h"

namespace {

// atan(F) for F = 2^k (1 + j/16 + 1/32), k = -4..3, j = 0..15, entry
// 16 (k + 4) + j, in the 68881 memory layout.
const uint32_t atan_table[128][3] = {
    {0x3FFB0000, 0x83D152C5, 0x060B7A51}, {0x3FFB0000, 0x8BC85445, 0x65498B8B},
    {0x3FFB0000, 0x93BE4060, 0x17626B0D}, {0x3FFB0000, 0x9BB3078D, 0x35AEC202},
    {0x3FFB0000, 0xA3A69A52, 0x5DDCE7DE}, {0x3FFB0000, 0xAB98E943, 0x62765619},
    {0x3FFB0000, 0xB389E502, 0xF9C59862}, {0x3FFB0000, 0xBB797E43, 0x6B09E6FB},
    {0x3FFB0000, 0xC367A5C7, 0x39E5F446}, {0x3FFB0000, 0xCB544C61, 0xCFF7D5C6},
    {0x3FFB0000, 0xD33F62F8, 0x2488533E}, {0x3FFB0000, 0xDB28DA81, 0x62404C77},
    {0x3FFB0000, 0xE310A407, 0x8AD34F18}, {0x3FFB0000, 0xEAF6B0A8, 0x188EE1EB},
    {0x3FFB0000, 0xF2DAF194, 0x9DBE79D5}, {0x3FFB0000, 0xFABD5813, 0x61D47E3E},
    {0x3FFC0000, 0x8346AC21, 0x0959ECC4}, {0x3FFC0000, 0x8B232A08, 0x304282D8},
    {0x3FFC0000, 0x92FB70B8, 0xD29AE2F9}, {0x3FFC0000, 0x9ACF476F, 0x5CCD1CB4},
    {0x3FFC0000, 0xA29E7630, 0x4954F23F}, {0x3FFC0000, 0xAA68C5D0, 0x8AB85230},
    {0x3FFC0000, 0xB22DFFFD, 0x9D539F83}, {0x3FFC0000, 0xB9EDEF45, 0x3E900EA5},
    {0x3FFC0000, 0xC1A85F1C, 0xC75E3EA5}, {0x3FFC0000, 0xC95D1BE8, 0x28138DE6},
    {0x3FFC0000, 0xD10BF300, 0x840D2DE4}, {0x3FFC0000, 0xD8B4B2BA, 0x6BC05E7A},
    {0x3FFC0000, 0xE0572A6B, 0xB42335F6}, {0x3FFC0000, 0xE7F32A70, 0xEA9CAA8F},
    {0x3FFC0000, 0xEF888432, 0x64ECEFAA}, {0x3FFC0000, 0xF7170A28, 0xECC06666},
    {0x3FFD0000, 0x812FD288, 0x332DAD32}, {0x3FFD0000, 0x88A8D1B1, 0x218E4D64},
    {0x3FFD0000, 0x9012AB3F, 0x23E4AEE8}, {0x3FFD0000, 0x976CC3D4, 0x11E7F1B9},
    {0x3FFD0000, 0x9EB68949, 0x3889A227}, {0x3FFD0000, 0xA5EF72C3, 0x4487361B},
    {0x3FFD0000, 0xAD1700BA, 0xF07A7227}, {0x3FFD0000, 0xB42CBCFA, 0xFD37EFB7},
    {0x3FFD0000, 0xBB303A94, 0x0BA80F89}, {0x3FFD0000, 0xC22115C6, 0xFCAEBBAF},
    {0x3FFD0000, 0xC8FEF3E6, 0x86331221}, {0x3FFD0000, 0xCFC98330, 0xB4000C70},
    {0x3FFD0000, 0xD6807AA1, 0x102C5BF9}, {0x3FFD0000, 0xDD2399BC, 0x31252AA3},
    {0x3FFD0000, 0xE3B2A855, 0x6B8FC517}, {0x3FFD0000, 0xEA2D764F, 0x64315989},
    {0x3FFD0000, 0xF3BF5BF8, 0xBAD1A21D}, {0x3FFE0000, 0x801CE39E, 0x0D205C9A},
    {0x3FFE0000, 0x8630A2DA, 0xDA1ED066}, {0x3FFE0000, 0x8C1AD445, 0xF3E09B8C},
    {0x3FFE0000, 0x91DB8F16, 0x64F350E2}, {0x3FFE0000, 0x97731420, 0x365E538C},
    {0x3FFE0000, 0x9CE1C8E6, 0xA0B8CDBA}, {0x3FFE0000, 0xA22832DB, 0xCADAAE09},
    {0x3FFE0000, 0xA746F2DD, 0xB7602294}, {0x3FFE0000, 0xAC3EC0FB, 0x997DD6A2},
    {0x3FFE0000, 0xB110688A, 0xEBDC6F6A}, {0x3FFE0000, 0xB5BCC490, 0x59ECC4B0},
    {0x3FFE0000, 0xBA44BC7D, 0xD470782F}, {0x3FFE0000, 0xBEA94144, 0xFD049AAC},
    {0x3FFE0000, 0xC2EB4ABB, 0x661628B6}, {0x3FFE0000, 0xC70BD54C, 0xE602EE14},
    {0x3FFE0000, 0xCD000549, 0xADEC7159}, {0x3FFE0000, 0xD48457D2, 0xD8EA4EA3},
    {0x3FFE0000, 0xDB948DA7, 0x12DECE3B}, {0x3FFE0000, 0xE23855F9, 0x69E8096A},
    {0x3FFE0000, 0xE8771129, 0xC4353259}, {0x3FFE0000, 0xEE57C16E, 0x0D379C0D},
    {0x3FFE0000, 0xF3E10211, 0xA87C3779}, {0x3FFE0000, 0xF919039D, 0x758B8D41},
    {0x3FFE0000, 0xFE058B8F, 0x64935FB3}, {0x3FFF0000, 0x8155FB49, 0x7B685D04},
    {0x3FFF0000, 0x83889E35, 0x49D108E1}, {0x3FFF0000, 0x859CFA76, 0x511D724B},
    {0x3FFF0000, 0x87952ECF, 0xFF8131E7}, {0x3FFF0000, 0x89732FD1, 0x9557641B},
    {0x3FFF0000, 0x8B38CAD1, 0x01932A35}, {0x3FFF0000, 0x8CE7A8D8, 0x301EE6B5},
    {0x3FFF0000, 0x8F46A39E, 0x2EAE5281}, {0x3FFF0000, 0x922DA7D7, 0x91888487},
    {0x3FFF0000, 0x94D19FCB, 0xDEDF5241}, {0x3FFF0000, 0x973AB944, 0x19D2A08B},
    {0x3FFF0000, 0x996FF00E, 0x08E10B96}, {0x3FFF0000, 0x9B773F95, 0x12321DA7},
    {0x3FFF0000, 0x9D55CC32, 0x0F935624}, {0x3FFF0000, 0x9F100575, 0x006CC571},
    {0x3FFF0000, 0xA0A9C290, 0xD97CC06C}, {0x3FFF0000, 0xA22659EB, 0xEBC0630A},
    {0x3FFF0000, 0xA388B4AF, 0xF6EF0EC9}, {0x3FFF0000, 0xA4D35F10, 0x61D292C4},
    {0x3FFF0000, 0xA60895DC, 0xFBE3187E}, {0x3FFF0000, 0xA72A51DC, 0x7367BEAC},
    {0x3FFF0000, 0xA83A5153, 0x0956168F}, {0x3FFF0000, 0xA93A2007, 0x7539546E},
    {0x3FFF0000, 0xAA9E7245, 0x023B2605}, {0x3FFF0000, 0xAC4C84BA, 0x6FE4D58F},
    {0x3FFF0000, 0xADCE4A4A, 0x606B9712}, {0x3FFF0000, 0xAF2A2DCD, 0x8D263C9C},
    {0x3FFF0000, 0xB0656F81, 0xF22265C7}, {0x3FFF0000, 0xB1846515, 0x0F71496A},
    {0x3FFF0000, 0xB28AAA15, 0x6F9ADA35}, {0x3FFF0000, 0xB37B44FF, 0x3766B895},
    {0x3FFF0000, 0xB458C3DC, 0xE9630433}, {0x3FFF0000, 0xB525529D, 0x562246BD},
    {0x3FFF0000, 0xB5E2CCA9, 0x5F9D88CC}, {0x3FFF0000, 0xB692CADA, 0x7ACA1ADA},
    {0x3FFF0000, 0xB736AEA7, 0xA6925838}, {0x3FFF0000, 0xB7CFAB28, 0x7E9F7B36},
    {0x3FFF0000, 0xB85ECC66, 0xCB219835}, {0x3FFF0000, 0xB8E4FD5A, 0x20A593DA},
    {0x3FFF0000, 0xB99F41F6, 0x4AFF9BB5}, {0x3FFF0000, 0xBA7F1E17, 0x842BBE7B},
    {0x3FFF0000, 0xBB471285, 0x7637E17D}, {0x3FFF0000, 0xBBFABE8A, 0x4788DF6F},
    {0x3FFF0000, 0xBC9D0FAD, 0x2B689D79}, {0x3FFF0000, 0xBD306A39, 0x471ECD86},
    {0x3FFF0000, 0xBDB6C731, 0x856AF18A}, {0x3FFF0000, 0xBE31CAC5, 0x02E80D70},
    {0x3FFF0000, 0xBEA2D55C, 0xE33194E2}, {0x3FFF0000, 0xBF0B10B7, 0xC03128F0},
    {0x3FFF0000, 0xBF6B7A18, 0xDACB778D}, {0x3FFF0000, 0xBFC4EA46, 0x63FA18F6},
    {0x3FFF0000, 0xC0181BDE, 0x8B89A454}, {0x3FFF0000, 0xC065B066, 0xCFBF6439},
    {0x3FFF0000, 0xC0AE345F, 0x56340AE6}, {0x3FFF0000, 0xC0F22291, 0x9CB9E6A7},
};

// This is pi/2 rounded to 64 significand bits. With exponent 0 the value is 1.5707..., and
// fpu_facos reuses the same bits with exponent 1 to get pi.
constexpr uint64_t HALF_PI_MANT = 0xC90FDAA22168C235ULL;

// For the table range, where v = u^2. The sum is u + A1 u v (A2 + v (A3 + v)), so multiplied out
// the coefficients are A1 A2 = -0.3333, A1 A3 = 0.2 and A1 = -0.1428, close to the -1/3, 1/5 and
// -1/7 of the arc tangent series.
constexpr fpx_t A1 = fpx_make(1, -3, 0x923B7A70ED147000ULL);
constexpr fpx_t A2 = fpx_make(0, 1, 0x956349A5136D9800ULL);
constexpr fpx_t A3 = fpx_make(1, 0, 0xB343F18A4C3EC000ULL);

// Coefficients for |x| below 1/16. They run close to -1/3, 1/5, -1/7, 1/9, -1/11, 1/13 but are
// adjusted away from those values, more so in the later terms, so they must not be replaced by the
// plain fractions.
constexpr fpx_t B1 = fpx_make(1, -2, 0xAAAAAAAAAAAAA800ULL);
constexpr fpx_t B2 = fpx_make(0, -3, 0xCCCCCCCCCC7D4800ULL);
constexpr fpx_t B3 = fpx_make(1, -3, 0x92492490C397C800ULL);
constexpr fpx_t B4 = fpx_make(0, -4, 0xE38E3234A0110000ULL);
constexpr fpx_t B5 = fpx_make(1, -4, 0xBA2773FD7A2ED800ULL);
constexpr fpx_t B6 = fpx_make(0, -4, 0x9A2223FC3B4C4800ULL);

// The same pattern for the series in -1/x, one term shorter than the B set.
constexpr fpx_t C1 = fpx_make(1, -2, 0xAAAAAAAAAAA9B000ULL);
constexpr fpx_t C2 = fpx_make(0, -3, 0xCCCCCCCCB131F000ULL);
constexpr fpx_t C3 = fpx_make(1, -3, 0x92492413883DC000ULL);
constexpr fpx_t C4 = fpx_make(0, -4, 0xE38C3CB168EBE800ULL);
constexpr fpx_t C5 = fpx_make(1, -4, 0xB85F9CC29CF35000ULL);

// The upper half of a key compares as a biased exponent and the lower half as the leading 16
// significand bits. In KEY_SIXTEENTH $3FFB is 16383 - 4, and $7FFF lies just under the $8000 that
// starts a normalised significand, so 1/16 itself falls outside the bound.
constexpr uint32_t KEY_TINY = 0x3FD77FFF;       // |x| < 2^-40
constexpr uint32_t KEY_SIXTEENTH = 0x3FFB7FFF;  // |x| < 1/16
constexpr uint32_t KEY_SIXTEEN = 0x4002FFFF;    // |x| < 16
constexpr uint32_t KEY_HUGE = 0x40638001;       // |x| about 2^100

constexpr fpx_t half_pi(uint8_t sign)
{
    return fpx_make(sign, 0, HALF_PI_MANT);
}

// Compares |x| with 1: -1, 0 or 1.
int compare_magnitude_with_one(const fpx_t &x)
{
    // Needs a normalised nonzero x, so that the exponent alone settles it unless it is 0. For
    // example, 0.75 has exponent -1 and gives -1.
    if (x.exponent != 0)
        return x.exponent < 0 ? -1 : 1;
    // At exponent 0 the value lies in [1, 2). The low word counts too, because a bit there makes x
    // larger than 1 even when the high word is exactly 1.0.
    return x.high == 0x8000000000000000ULL && x.low == 0 ? 0 : 1;
}

}  // namespace

// The raw pair sign_exp and mant serves only to recognise a NaN; the arithmetic uses x, so both
// must describe the same value. The magnitude key then picks one of the table range, the small
// series, the reciprocal series or a constant near pi/2. Each path that calls fpu_maths_enter
// hands the saved value back through fpu_maths_leave once.
fpx_t fpu_fatan(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    if ((sign_exp & FPU_EXP_MASK) == FPU_EXP_MASK && mant != 0)
        return fpu_maths_nan(fpu, x);
    if (fpx_is_inf(x)) {
        fpu->fpsr |= FPSR_INEX2;
        return half_pi(x.sign);
    }
    // The arc tangent of zero is exact, so the signed zero goes back without INEX2. Left to the
    // tiny case below, it would be marked inexact.
    if (fpx_is_zero(x))
        return x;

    uint32_t saved = fpu_maths_enter(fpu);
    uint32_t key = fpx_compact_key(x);
    fpx_t result;
    // From 1/16 up to just under 16 the exponent is -4..3, which is exactly the span of
    // atan_table. Widening either bound would push the index outside 0..127.
    if (key > KEY_SIXTEENTH && key <= KEY_SIXTEEN) {
        // atan x = atan F + atan u, u = (x - F)/(1 + x F), F the first five
        // significant bits of x followed by a one.
        fpx_t f = x;
        // The mask keeps bits 63-59 and the OR sets bit 58, which puts F at the middle of its
        // table interval with the sign and exponent of x. For x = 1 this gives F = 1.03125, and
        // |u| stays within about 1/64.
        f.high = (x.high & 0xF800000000000000ULL) | 0x0400000000000000ULL;
        f.low = 0;
        fpx_t num = fpx_sub64(fpu, x, f);
        // x and F have the same sign, so x F is positive and the divisor exceeds 1. For x = 1, u =
        // -0.03125 / 2.03125 = -0.01538.
        fpx_t den = fpx_add64(fpu, fpx_one(), fpx_mul64(fpu, x, f));
        fpx_t u = fpx_div64(fpu, num, den);
        // The biased exponent less $3FFB selects the group of 16, and bits 62-59 of the
        // significand select the entry. For x = 1 that is (16383 - 16379) * 16 + 0 = 64, whose
        // angle 0.80078 plus u gives about pi/4.
        unsigned index =
            (unsigned)(x.exponent + FPU_EXP_BIAS - 0x3FFB) * 16 + (unsigned)((x.high >> 59) & 15);
        const uint32_t *w = atan_table[index];
        // The table holds positive angles only, so the sign of x is put on here. u already carries
        // the right sign through num.
        fpx_t atan_f = fpx_with_sign(fpx_from_mem_words(w[0], w[1], w[2]), x.sign);
        fpx_t v = fpx_mul64(fpu, u, u);
        fpx_t p = fpx_mul64(fpu, v, fpx_add64(fpu, A3, v));
        p = fpx_add64(fpu, A2, p);
        fpx_t q = fpx_mul64(fpu, fpx_mul64(fpu, A1, fpx_mul64(fpu, u, v)), p);
        fpx_t w_sum = fpx_add64(fpu, u, q);
        // The saved state goes back before the last addition, so that fpx_add is the one step done
        // outside the enter/leave bracket. The other paths follow the same order.
        fpu_maths_leave(fpu, saved);
        result = fpx_add(fpu, atan_f, w_sum);
    } else if (key <= KEY_SIXTEENTH) {
        // Below 2^-40 the first correction, x^3/3, is smaller than x by a factor under 2^-81, far
        // beneath a 64-bit significand. x itself is the answer and only INEX2 records the
        // difference.
        if (key <= KEY_TINY) {
            fpu_maths_leave(fpu, saved);
            fpu->fpsr |= FPSR_INEX2;
            return x;
        }
        // x + x Y (B1 + Y B2 + ... + Y^5 B6), Y = x^2, in chains of Z = Y^2.
        fpx_t y = fpx_mul64(fpu, x, x);
        // Splitting the series into even and odd coefficients lets both chains step by Z. e is Y
        // (B2 + Z B4 + Z^2 B6) and o is B1 + Z B3 + Z^2 B5, so o + e is the whole bracket.
        fpx_t z = fpx_mul64(fpu, y, y);
        fpx_t e = fpx_mul64(fpu, y, fpx_poly64(fpu, z, {B6, B4, B2}));
        fpx_t o = fpx_poly64(fpu, z, {B5, B3, B1});
        fpx_t t = fpx_mul64(fpu, fpx_mul64(fpu, x, y), fpx_add64(fpu, o, e));
        fpu_maths_leave(fpu, saved);
        // x is added last because it dominates: with |x| < 1/16 the correction t is under about
        // 1/768 of x, so rounding errors in t barely reach the result.
        result = fpx_add(fpu, x, t);
    } else if (key < KEY_HUGE) {
        // atan x = sign(x) pi/2 + atan(-1/x), an odd series in X' = -1/x.
        fpx_t xp = fpx_div64(fpu, fpx_one(1), x);
        // |x| is at least 16 here, so X' is at most 1/16 in magnitude and a short series is
        // enough.
        fpx_t y = fpx_mul64(fpu, xp, xp);
        fpx_t z = fpx_mul64(fpu, y, y);
        fpx_t e = fpx_mul64(fpu, y, fpx_poly64(fpu, z, {C4, C2}));
        fpx_t o = fpx_poly64(fpu, z, {C5, C3, C1});
        // Unlike the small case, t includes the leading term X' itself. For x = 16 it is -0.0625 +
        // 0.00008, and adding pi/2 gives 1.50838.
        fpx_t t = fpx_add64(fpu, xp, fpx_mul64(fpu, fpx_mul64(fpu, xp, y), fpx_add64(fpu, o, e)));
        fpu_maths_leave(fpu, saved);
        result = fpx_add(fpu, half_pi(x.sign), t);
    } else {
        fpu_maths_leave(fpu, saved);
        // So far out the distance from pi/2 is below 2^-99, too small for the significand.
        // Subtracting a minute number of the same sign gives the final operation a magnitude just
        // under pi/2 instead of the bare constant.
        result = fpx_sub(fpu, half_pi(x.sign), fpx_pow2(x.sign, -16382));
    }
    // The result is irrational for the arguments that get here, so INEX2 is set even if the last
    // addition happened to be exact.
    fpu->fpsr |= FPSR_INEX2;
    return result;
}

fpx_t fpu_fasin(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    fpx_t special;
    // special holds a result only when this call returns true.
    if (fpu_maths_odd_special(fpu, sign_exp, mant, x, &special))
        return special;
    int cmp = compare_magnitude_with_one(x);
    if (cmp > 0)
        return fpu_maths_invalid(fpu);
    // At |x| = 1 the square root below would be zero and the division by it meaningless, so +-pi/2
    // is formed directly.
    if (cmp == 0) {
        fpu->fpsr |= FPSR_INEX2;
        return fpx_mul(fpu, half_pi(0), fpx_one(x.sign));
    }
    // asin x = atan(x / sqrt((1 - x)(1 + x))).
    uint32_t saved = fpu_maths_enter(fpu);
    // Multiplying 1 - x by 1 + x avoids rounding x^2 first, which would lose most of the digits of
    // 1 - x^2 when |x| is near 1. For x = 0.6 the product is 0.64, the root 0.8, the quotient
    // 0.75, and atan 0.75 = 0.6435.
    fpx_t a = fpx_sub64(fpu, fpx_one(), x);
    fpx_t b = fpx_add64(fpu, fpx_one(), x);
    fpx_t z = fpx_sqrt(fpu, fpx_mul64(fpu, a, b));
    fpx_round64(&z);
    fpx_t q = fpx_div64(fpu, x, z);
    fpu_reg_t raw;
    // fpu_fatan takes its argument both as a register and unpacked, so the quotient is repacked to
    // keep the two in step.
    q = fpu_maths_repack(fpu, q, &raw);
    // The bracket closes before the call, so the final addition inside fpu_fatan already runs in
    // the caller's state. fpu_facos does this the other way round.
    fpu_maths_leave(fpu, saved);
    fpx_t result = fpu_fatan(fpu, raw.exp, raw.mant, q);
    fpu->fpsr |= FPSR_INEX2;
    return result;
}

fpx_t fpu_facos(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    if (fpx_is_inf(x))
        return fpu_maths_invalid(fpu);
    // The arc cosine of zero is pi/2, and a denormal is too small to move that value. The test has
    // to come before the general path, which would only waste its work on 1 - x and 1 + x.
    if (fpx_is_zero(x) || fpu_raw_denormal(sign_exp, mant)) {
        fpu->fpsr |= FPSR_INEX2;
        return half_pi(0);
    }
    int cmp = compare_magnitude_with_one(x);
    if (cmp > 0)
        return fpu_maths_invalid(fpu);
    // acos 1 is an exact zero and leaves INEX2 alone. acos -1 is pi and must be caught here,
    // because 1 + x is the divisor below.
    if (cmp == 0) {
        if (!x.sign)
            return fpx_zero(0);
        fpu->fpsr |= FPSR_INEX2;
        return fpx_make(0, 1, HALF_PI_MANT);
    }
    // acos x = 2 atan(sqrt((1 - x)/(1 + x))).
    uint32_t saved = fpu_maths_enter(fpu);
    fpx_t a = fpx_add64(fpu, fpx_one(), x);
    fpx_t b = fpx_add64(fpu, fpx_one(), fpx_negate(x));
    // With x = 0.5 this is 0.5 / 1.5 = 0.3333. The root is 0.57735, its arc tangent 0.5236, and
    // doubling gives 1.0472.
    fpx_t z = fpx_div64(fpu, b, a);
    fpx_t s = fpx_sqrt(fpu, z);
    fpx_round64(&s);
    fpu_reg_t raw;
    s = fpu_maths_repack(fpu, s, &raw);
    // This call stays inside the bracket because its result is only an intermediate value. The
    // nested enter and leave in fpu_fatan use their own saved value.
    fpx_t t = fpu_fatan(fpu, raw.exp, raw.mant, s);
    fpx_round64(&t);
    fpu_maths_leave(fpu, saved);
    fpu->fpsr |= FPSR_INEX2;
    // The doubling comes after fpu_maths_leave, which makes it the final operation in the caller's
    // state.
    return fpx_add(fpu, t, t);
}
