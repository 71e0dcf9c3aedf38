/*
 * Provides the steps that surround a transcendental calculation: ordering operands by a compact
 * key, converting between integers and the working form, evaluating polynomials, and answering
 * special operands. The polynomial rounds to 64 bits after every operation, while the special-case
 * helpers add their exception bits to FPSR and leave the rest of it alone.
 */
#include "core/cpu/fpu_transcend.h"

uint32_t fpx_compact_key(const fpx_t &x)
{
    // The clamp keeps the biased part from going negative and wrapping. 1.0 gives 0x3FFF8000.
    int32_t e = x.exponent < -16382 ? -16383 : x.exponent;
    return ((uint32_t)(e + 16383) << 16) | (uint32_t)(x.high >> 48);
}

int32_t fpu_ext_to_int32(fpx_t x)
{
    if (x.exponent == FPX_EXP_SPECIAL || fpx_is_zero(x) || x.exponent < -1)
        return 0;
    if (x.exponent == -1) {
        // For 0.5 <= |x| < 1 the shift drops the integer bit; exactly 0.5 is a tie and goes to the
        // even 0.
        bool above_half = (x.high << 1) != 0 || x.low != 0;
        return above_half ? (x.sign ? -1 : 1) : 0;
    }
    if (x.exponent >= 31)
        return x.sign ? INT32_MIN : INT32_MAX;
    int shift = 63 - x.exponent;
    int64_t v = (int64_t)(x.high >> shift);
    uint64_t frac = x.high << (64 - shift);  // shift is 33..63
    const uint64_t half = 0x8000000000000000ULL;
    // 2.5 has v = 2 and frac = half, so it stays 2; 3.5 has the odd v = 3 and becomes 4.
    if (frac > half || (frac == half && (x.low != 0 || (v & 1))))
        v++;
    if (x.sign)
        v = -v;
    // Rounding up can carry 2147483647.5 to 2^31, which does not fit.
    if (v > INT32_MAX)
        return INT32_MAX;
    return (int32_t)v;
}

fpx_t fpx_from_int(int32_t v)
{
    if (v == 0)
        return fpx_zero(0);
    // Widening before the negation keeps INT32_MIN from overflowing.
    uint64_t mag = v < 0 ? (uint64_t)(-(int64_t)v) : (uint64_t)v;
    int z = __builtin_clzll(mag);
    return fpx_make(v < 0 ? 1 : 0, 63 - z, mag << z);
}

fpx_t fpx_poly64(fpu_state_t *fpu, fpx_t t, std::initializer_list<fpx_t> coefficients)
{
    // The list must hold at least two coefficients, since the first is multiplied by t
    // unconditionally.
    const fpx_t *c = coefficients.begin();
    fpx_t v = fpx_mul64(fpu, t, c[0]);
    for (size_t i = 1; i < coefficients.size(); i++) {
        v = fpx_add64(fpu, c[i], v);
        if (i + 1 < coefficients.size())
            v = fpx_mul64(fpu, t, v);
    }
    return v;
}

fpx_t fpu_maths_nan(fpu_state_t *fpu, fpx_t x)
{
    // Test before the next step sets the quiet bit, which would hide a signalling NaN.
    if (fpx_is_snan(x))
        fpu->fpsr |= FPSR_SNAN;
    x.high |= FPU_MANT_QUIET_BIT;
    return x;
}

fpx_t fpu_maths_repack(fpu_state_t *fpu, fpx_t x, fpu_reg_t *raw)
{
    *raw = fpu_round_fpcr(fpu, x);
    return fpx_unpack(raw->exp, raw->mant);
}

fpx_t fpu_maths_invalid(fpu_state_t *fpu)
{
    fpu->fpsr |= FPSR_OPERR;
    return fpx_default_nan();
}

bool fpu_maths_odd_special(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x, fpx_t *out)
{
    if (fpx_is_nan(x))
        *out = fpu_maths_nan(fpu, x);
    else if (fpx_is_zero(x))
        *out = x;
    else if (fpx_is_inf(x))
        *out = fpu_maths_invalid(fpu);
    else if (fpu_raw_denormal(sign_exp, mant)) {
        fpu->fpsr |= FPSR_UNFL | FPSR_INEX2;
        *out = x;
    } else
        return false;
    return true;
}

fpx_t fpx_from_single_bits(uint32_t bits)
{
    uint8_t sign = (uint8_t)(bits >> 31);
    uint32_t e = (bits >> 23) & 0xFF, frac = bits & 0x7FFFFF;
    if (e == 0)
        return fpx_zero(sign);
    return fpx_make(sign, (int32_t)e - 127, (uint64_t)(0x800000 | frac) << 40);
}
