// ln(1 + x) and atanh x in the working precision of the maths library. The
// sum 1 + x can carry more bits than one extended number holds, so x is kept
// apart wherever Z = 1 + x is near 1.
#include "core/cpu/fpu_lognp1.h"

#include "core/cpu/fpu_log.h"
#include "core/cpu/fpu_transcend.h"

namespace {

constexpr uint32_t KEY_HALF = 0x3FFE8000;  // Z = 1/2
constexpr uint32_t KEY_THREE_HALVES = 0x3FFFC000;
constexpr uint32_t KEY_NEAR1_LOW = 0x3FFEF07D;   // Z about 15/16
constexpr uint32_t KEY_NEAR1_HIGH = 0x3FFF8841;  // Z about 17/16
constexpr uint32_t KEY_ONE = 0x3FFF8000;
constexpr uint32_t ATANH_KEY_ONE = 0x3FFF7FFF;

}  // namespace

fpx_t fpu_flognp1(fpu_state_t *fpu, uint16_t, uint64_t, fpx_t x)
{
    if (fpx_is_nan(x))
        return fpu_maths_nan(fpu, x);
    if (fpx_is_inf(x))
        return x.sign ? fpu_maths_invalid(fpu) : x;
    if (fpx_is_zero(x) || x.exponent < -102) {
        if (!fpx_is_zero(x))
            fpu->fpsr |= FPSR_INEX2;
        return x;
    }

    uint32_t saved = fpu_maths_enter(fpu);
    fpx_t z = fpx_add64(fpu, x, fpx_one());
    if (fpx_is_zero(z)) {
        fpu_maths_leave(fpu, saved);
        fpu->fpsr |= FPSR_DZ;
        return fpx_inf(1);
    }
    if (z.sign) {
        fpu_maths_leave(fpu, saved);
        return fpu_maths_invalid(fpu);
    }
    // F: the first seven significant bits of Z followed by a one, in [1, 2).
    fpx_t f = fpx_make(0, 0, (z.high & 0xFE00000000000000ULL) | 0x0100000000000000ULL);
    unsigned j = (unsigned)(z.high >> 57) & 63;
    uint32_t key = fpx_compact_key(z);
    fpx_t result;
    if (key >= KEY_HALF && key <= KEY_THREE_HALVES) {
        if (key < KEY_NEAR1_LOW || key > KEY_NEAR1_HIGH) {
            // Y - F formed from x, not from the rounded Z.
            int32_t k;
            fpx_t d;
            if (key < KEY_ONE) {
                k = -1;
                d = fpx_add64(fpu, fpx_sub64(fpu, fpx_pow2(0, 1), f), fpx_add64(fpu, x, x));
            } else {
                k = 0;
                d = fpx_add64(fpu, fpx_sub64(fpu, fpx_one(), f), x);
            }
            fpx_t u = fpx_mul64(fpu, d, fpu_log_inv_f(j));
            fpx_t kl = fpx_mul64(fpu, fpx_from_int(k), FPX_LN2);
            result = fpx_log_main(fpu, u, kl, fpu_log_ln_f(j));
        } else {
            // u = 2x/(2 + x).
            fpx_t u = fpx_div64(fpu, fpx_add64(fpu, x, x), fpx_add64(fpu, z, fpx_one()));
            result = fpx_log_near1(fpu, u);
        }
    } else {
        fpx_t y = fpx_make(0, 0, z.high);
        fpx_t u = fpx_mul64(fpu, fpx_sub64(fpu, y, f), fpu_log_inv_f(j));
        fpx_t kl = fpx_mul64(fpu, fpx_from_int(z.exponent), FPX_LN2);
        result = fpx_log_main(fpu, u, kl, fpu_log_ln_f(j));
    }
    fpu_maths_leave(fpu, saved);
    fpu->fpsr |= FPSR_INEX2;
    return result;
}

fpx_t fpu_fatanh(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, fpx_t x)
{
    fpx_t special;
    if (fpu_maths_odd_special(fpu, sign_exp, mant, x, &special))
        return special;
    if (fpx_compact_key(x) > ATANH_KEY_ONE) {
        if (x.exponent == 0 && x.high == 0x8000000000000000ULL) {
            fpu->fpsr |= FPSR_DZ;
            return fpx_inf(x.sign);
        }
        return fpu_maths_invalid(fpu);
    }
    // atanh |x| = ln(1 + 2|x|/(1 - |x|)) / 2.
    uint32_t saved = fpu_maths_enter(fpu);
    fpx_t y = fpx_with_sign(x, 0);
    fpx_t z = fpx_div64(fpu, fpx_add64(fpu, y, y), fpx_add64(fpu, fpx_one(), fpx_negate(y)));
    fpu_reg_t raw;
    z = fpu_maths_repack(fpu, z, &raw);
    fpx_t l = fpu_flognp1(fpu, raw.exp, raw.mant, z);
    fpx_round64(&l);
    fpu_maths_leave(fpu, saved);
    fpu->fpsr |= FPSR_INEX2;
    return fpx_mul(fpu, l, fpx_pow2(x.sign, -1));
}
