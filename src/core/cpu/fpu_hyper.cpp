// Hyperbolic functions in the working precision of the maths library.
#include "core/cpu/fpu_hyper.h"

#include "core/cpu/fpu_exp.h"
#include "core/cpu/fpu_transcend.h"

namespace {

// 16381 ln2 in two parts.
constexpr fpx_t T1 = fpx_make(0, 13, 0xB169C69EB231A000ULL);
// T1 has the same exponent as the arguments it reduces, so |x| - T1 loses no bits of a 64-bit |x|;
// T2 then supplies the tail that T1 cannot hold.
constexpr fpx_t T2 = fpx_make(0, -41, 0xFC85758F3AE63800ULL);

constexpr uint32_t KEY_EXP_RANGE = 0x400CB167;      // |x| up to 16380 ln2
constexpr uint32_t KEY_LARGE_LIMIT = 0x400CB2B3;    // |x| up to 16480 ln2
constexpr uint32_t TANH_KEY_TINY = 0x3FD78000;      // |x| up to 2^-40
constexpr uint32_t TANH_KEY_EXPM1 = 0x3FFFDDCD;     // |x| below 5/2 ln2
constexpr uint32_t TANH_KEY_ONE = 0x3FFF7FFF;       // |x| below 1
constexpr uint32_t TANH_KEY_SATURATE = 0x40048AA2;  // |x| about 50 ln2

fpx_t magnitude(fpx_t x)
{
    x.sign = 0;
    return x;
}

// The argument must be finite and nonzero: one added to FPX_EXP_SPECIAL would no longer be
// recognised as an infinity or NaN.
fpx_t doubled(fpx_t x)
{
    x.sign = 0;
    x.exponent += 1;
    return x;
}

}  // namespace

fpx_t fpu_hyper_large(fpu_state_t *fpu, uint8_t sign, fpx_t x)
{
    uint32_t saved = fpu_maths_enter(fpu);
    fpx_t y = magnitude(x);
    // Leaves y = |x| - 16381 ln2, so the final factor 2^16380 turns e^y into e^|x| / 2 without
    // forming e^|x|. For |x| = 11400, y is about 45.56. T1 must go first, while the subtraction is
    // exact.
    y = fpx_sub64(fpu, fpx_sub64(fpu, y, T1), T2);
    fpx_t e = fpu_fetox(fpu, y);
    fpx_round64(&e);
    fpu_maths_leave(fpu, saved);
    fpu->fpsr |= FPSR_INEX2;
    return fpx_mul(fpu, e, fpx_pow2(sign, 16380));
}

fpx_t fpu_fsinh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    if (fpx_is_inf(x) || fpx_is_zero(x))
        return x;
    if (fpu_raw_denormal(sign_exp, mant)) {
        fpu->fpsr |= FPSR_UNFL | FPSR_INEX2;
        return x;
    }
    uint32_t key = fpx_compact_key(x);
    if (key <= KEY_EXP_RANGE) {
        // sinh |x| = (z + z/(1 + z))/2 with z = e^|x| - 1.
        uint32_t saved = fpu_maths_enter(fpu);
        fpx_t z = fpu_fetoxm1(fpu, magnitude(x));
        fpx_round64(&z);
        // For |x| = ln 2, z = 1, q = 1/2 and t = 3/2, halved to 3/4. Starting from e^|x| - 1
        // avoids subtracting two nearly equal exponentials when x is small.
        fpx_t q = fpx_div64(fpu, z, fpx_add64(fpu, fpx_one(), z));
        fpx_t t = fpx_add64(fpu, z, q);
        fpu_maths_leave(fpu, saved);
        fpu->fpsr |= FPSR_INEX2;
        return fpx_mul(fpu, t, fpx_pow2(x.sign, -1));
    }
    // From here on e^-|x| is too small beside e^|x| to reach even a 128-bit significand, so it is
    // dropped.
    if (key <= KEY_LARGE_LIMIT)
        return fpu_hyper_large(fpu, x.sign, x);
    fpu->fpsr |= FPSR_INEX2;
    return fpx_too_large(x.sign);
}

fpx_t fpu_fcosh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    if (fpx_is_inf(x))
        return fpx_inf(0);
    if (fpx_is_zero(x))
        return fpx_one();
    // The result is 1, which is not tiny, so UNFL stays untouched here, unlike in the sine and
    // tangent.
    if (fpu_raw_denormal(sign_exp, mant)) {
        fpu->fpsr |= FPSR_INEX2;
        return fpx_one();
    }
    uint32_t key = fpx_compact_key(x);
    if (key <= KEY_EXP_RANGE) {
        // cosh x = e^|x|/2 + 1/(2 e^|x|).
        uint32_t saved = fpu_maths_enter(fpu);
        fpx_t e = fpu_fetox(fpu, magnitude(x));
        fpx_round64(&e);
        fpx_t z = fpx_mul64(fpu, e, fpx_pow2(0, -1));
        // z is already e^|x|/2, so the numerator is 1/4: for |x| = ln 2, z = 1 and w = 1/4, and
        // the sum is 5/4.
        fpx_t w = fpx_div64(fpu, fpx_pow2(0, -2), z);
        fpu_maths_leave(fpu, saved);
        fpu->fpsr |= FPSR_INEX2;
        return fpx_add(fpu, z, w);
    }
    if (key <= KEY_LARGE_LIMIT)
        return fpu_hyper_large(fpu, 0, x);
    fpu->fpsr |= FPSR_INEX2;
    return fpx_too_large(0);
}

fpx_t fpu_ftanh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    if (fpx_is_inf(x))
        return fpx_one(x.sign);
    if (fpx_is_zero(x))
        return x;
    if (fpu_raw_denormal(sign_exp, mant)) {
        fpu->fpsr |= FPSR_UNFL | FPSR_INEX2;
        return x;
    }
    uint32_t key = fpx_compact_key(x);
    if (key > TANH_KEY_TINY && key <= TANH_KEY_EXPM1) {
        // tanh x = sign(x) z / (2 + z) with z = e^(2|x|) - 1.
        uint32_t saved = fpu_maths_enter(fpu);
        fpx_t z = fpu_fetoxm1(fpu, doubled(x));
        fpx_round64(&z);
        fpx_t d = fpx_add64(fpu, z, fpx_pow2(0, 1));
        // z was built from |x|, so the divisor carries the sign: x = -ln 2 gives z = 3, d = -5 and
        // the result -0.6.
        if (x.sign)
            d = fpx_negate(d);
        fpu_maths_leave(fpu, saved);
        fpu->fpsr |= FPSR_INEX2;
        return fpx_div(fpu, z, d);
    }
    // The lower bound only keeps out the tiny arguments that also got past the branch above. Here
    // e^(2|x|) is above about 32, so q stays near or below 2/33 and its rounding error hardly
    // touches the sum.
    if (key > TANH_KEY_ONE && key < TANH_KEY_SATURATE) {
        // tanh x = sign(x) (1 - 2/(1 + e^(2|x|))).
        uint32_t saved = fpu_maths_enter(fpu);
        fpx_t e = fpu_fetox(fpu, doubled(x));
        fpx_round64(&e);
        fpx_t d = fpx_add64(fpu, e, fpx_one());
        fpx_t q = fpx_div64(fpu, fpx_pow2(x.sign ^ 1, 1), d);
        fpu_maths_leave(fpu, saved);
        fpu->fpsr |= FPSR_INEX2;
        return fpx_add(fpu, fpx_one(x.sign), q);
    }
    fpu->fpsr |= FPSR_INEX2;
    // Taking 2^-126 off leaves a magnitude just under 1, so a later rounding can still tell that
    // the result is not exact.
    if (key >= TANH_KEY_SATURATE)
        return fpx_add(fpu, fpx_one(x.sign), fpx_pow2(x.sign ^ 1, -126));
    // Only |x| up to about 2^-40 is left, where the next term x^3/3 lies below the last bit of a
    // 64-bit x.
    return x;
}
