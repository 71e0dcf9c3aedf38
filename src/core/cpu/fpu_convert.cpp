// Operand format conversions of the FPU, on integers only.
#include "core/cpu/fpu_convert.h"

#include <limits>
#include <type_traits>

namespace {

// v must not be zero, since __builtin_clzll is undefined there. Both callers test for zero first.
inline int top_bit(uint64_t v)
{
    return 63 - __builtin_clzll(v);
}

inline uint16_t sign_word(bool negative)
{
    return negative ? FPU_SIGN_BIT : 0;
}

// An unsigned magnitude as sign, exponent and normalised mantissa.
fpu_reg_t from_magnitude(bool negative, uint64_t magnitude)
{
    if (magnitude == 0)
        return fpu_reg_make(sign_word(negative), 0);
    int top = top_bit(magnitude);
    // The shift brings the highest set bit up to bit 63. A magnitude of 5 has its top bit at 2,
    // giving exponent field FPU_EXP_BIAS + 2 and mantissa $A000000000000000. No bit is lost.
    return fpu_reg_make(sign_word(negative) | (uint16_t)(FPU_EXP_BIAS + top),
                        magnitude << (63 - top));
}

// IEEE bits with a fraction of fraction_bits bits and an exponent field of
// exp_bits bits, exactly.
fpu_reg_t from_ieee(uint64_t bits, int fraction_bits, int exp_bits, int bias)
{
    bool negative = (bits >> (fraction_bits + exp_bits)) & 1;
    uint32_t exp_max = (1u << exp_bits) - 1;
    uint32_t e = (uint32_t)(bits >> fraction_bits) & exp_max;
    uint64_t fraction = bits & ((1ULL << fraction_bits) - 1);
    // Puts the top fraction bit at bit 62, directly under the explicit integer bit. For a single
    // the shift is 40.
    int shift = 63 - fraction_bits;
    // A NaN keeps its payload, including the quiet bit, so a signalling NaN stays signalling. An
    // infinity gets a zero mantissa.
    if (e == exp_max)
        return fpu_reg_make(sign_word(negative) | FPU_EXP_MASK,
                            fraction ? FPU_MANT_INT_BIT | (fraction << shift) : 0);
    if (e == 0) {
        if (fraction == 0)
            return fpu_reg_make(sign_word(negative), 0);
        // A denormal is fraction x 2^(1 - bias - fraction_bits).
        int top = top_bit(fraction);
        // The register's wider exponent range lets a denormal become a normalised number. The
        // smallest single has fraction 1 and top 0, so its field is FPU_EXP_BIAS + 1 - 127 - 23,
        // which is 2^-149.
        return fpu_reg_make(sign_word(negative) |
                                (uint16_t)(FPU_EXP_BIAS + 1 - bias - fraction_bits + top),
                            fraction << (63 - top));
    }
    return fpu_reg_make(sign_word(negative) | (uint16_t)(e + FPU_EXP_BIAS - bias),
                        FPU_MANT_INT_BIT | (fraction << shift));
}

// The saturated answer of an integer conversion out of range.
template <typename T>
T int_overflow(fpu_state_t *fpu, bool negative, bool clear_inexact)
{
    // clear_inexact drops the INEX2 that a rounding step set before the overflow was noticed,
    // leaving OPERR to report the failure.
    if (clear_inexact)
        fpu->fpsr &= ~FPSR_INEX2;
    fpu->fpsr |= FPSR_OPERR;
    using U = std::make_unsigned_t<T>;
    // The limits are built in the unsigned type, where max + 1 cannot overflow. For int8_t max is
    // $7F, and $80 converts to -128.
    constexpr U max = (U)((U) ~(U)0 >> 1);
    return (T)(negative ? (U)(max + 1) : max);
}

template <typename T>
T to_small_int(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    // NaNs are taken before the 32-bit conversion. Otherwise the top 32 bits of the mantissa would
    // be range-checked as if they were a number.
    if ((sign_exp & FPU_EXP_MASK) == FPU_EXP_MASK && mant) {
        fpu->fpsr |= FPSR_OPERR;
        return (T)(mant >> (64 - 8 * sizeof(T)));
    }
    // Rounding happens once, in the 32-bit conversion, and the range test looks at the rounded
    // value. To nearest, 127.5 becomes 128 and so saturates an int8_t to 127 with OPERR.
    int32_t v = fpx_to_int32(fpu, sign_exp, mant);
    if (v > std::numeric_limits<T>::max() || v < std::numeric_limits<T>::min())
        return int_overflow<T>(fpu, v < 0, true);
    return (T)v;
}

}  // namespace

fpu_reg_t fpu_reg_normalize(fpu_reg_t r)
{
    uint16_t field = r.exp & FPU_EXP_MASK;
    if (field == 0 || field == FPU_EXP_MASK || (r.mant & FPU_MANT_INT_BIT))
        return r;
    uint16_t sign = r.exp & FPU_SIGN_BIT;
    if (r.mant == 0)
        return fpu_reg_make(sign, 0);
    int shift = __builtin_clzll(r.mant);
    // The shift stops where the exponent field reaches 0. Field 3 with ten leading zeros moves by
    // 3 only, and the result keeps its integer bit clear as a denormal.
    if (shift > field)
        shift = field;
    return fpu_reg_make(sign | (uint16_t)(field - shift), r.mant << shift);
}

fpu_reg_t fpx_from_int32(int32_t v)
{
    // Negating in 64 unsigned bits gives the lowest int32_t its magnitude $80000000 without signed
    // overflow.
    return from_magnitude(v < 0, v < 0 ? 0 - (uint64_t)(int64_t)v : (uint64_t)v);
}

fpu_reg_t fpx_from_int16(int16_t v)
{
    return fpx_from_int32(v);
}
fpu_reg_t fpx_from_int8(int8_t v)
{
    return fpx_from_int32(v);
}

fpu_reg_t fpx_from_single(uint32_t bits)
{
    return from_ieee(bits, 23, 8, 127);
}
fpu_reg_t fpx_from_double(uint64_t bits)
{
    return from_ieee(bits, 52, 11, 1023);
}

fpu_reg_t fpx_from_mem12(uint32_t long0, uint32_t long1, uint32_t long2)
{
    // The low half of long0 is dropped here, and fpx_to_mem12 writes it as zero.
    return fpu_reg_make((uint16_t)(long0 >> 16), ((uint64_t)long1 << 32) | long2);
}

void fpx_to_mem12(uint16_t sign_exp, uint64_t mant, uint32_t out[3])
{
    out[0] = (uint32_t)sign_exp << 16;
    out[1] = (uint32_t)(mant >> 32);
    out[2] = (uint32_t)mant;
}

int32_t fpx_to_int32(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    uint16_t field = sign_exp & FPU_EXP_MASK;
    bool negative = sign_exp & FPU_SIGN_BIT;
    if (field == FPU_EXP_MASK && mant) {
        fpu->fpsr |= FPSR_OPERR;
        return (int32_t)(mant >> 32);
    }
    // A zero mantissa means zero for any exponent below the maximum. An infinity also has one, but
    // goes on to the range test and saturates.
    if (field != FPU_EXP_MASK && mant == 0)
        return 0;
    // Exponent 31 is let through because -2^31 still fits. It is also the largest for which the
    // shifts below keep the integer within 32 bits.
    if (field >= FPU_EXP_BIAS + 32)
        return int_overflow<int32_t>(fpu, negative, false);

    uint32_t mode = fpu_fpcr_mode(fpu);
    if (field < FPU_EXP_BIAS) {
        // |x| < 1: the answer is 0 or 1 in magnitude.
        fpu->fpsr |= FPSR_INEX2;
        bool one;
        switch (mode) {
        case FPU_MODE_NEAREST:
            // To nearest, only magnitudes above one half become 1. Exactly 0.5 is a tie and goes
            // to the even value 0.
            one = field == FPU_EXP_BIAS - 1 && mant > FPU_MANT_INT_BIT;
            break;
        case FPU_MODE_MINUS:
            one = negative;
            break;
        case FPU_MODE_PLUS:
            one = !negative;
            break;
        default:
            one = false;
            break;
        }
        return one ? (negative ? -1 : 1) : 0;
    }

    int e = field - FPU_EXP_BIAS;  // 0..31
    // Splits the mantissa at the binary point, with the fraction moved to the top of its word so
    // that $8000000000000000 means one half. For 2.5, e is 1, integer 2 and fraction exactly half;
    // the tie leaves the even 2, while 3.5 goes to 4.
    uint64_t integer = mant >> (63 - e);
    uint64_t fraction = mant << (e + 1);
    if (fraction) {
        fpu->fpsr |= FPSR_INEX2;
        bool up;
        switch (mode) {
        case FPU_MODE_NEAREST:
            up = fraction > FPU_MANT_INT_BIT || (fraction == FPU_MANT_INT_BIT && (integer & 1));
            break;
        case FPU_MODE_MINUS:
            up = negative;
            break;
        case FPU_MODE_PLUS:
            up = !negative;
            break;
        default:
            up = false;
            break;
        }
        integer += up;
    }
    // Checked after rounding, since that can carry 2147483647.5 up to 2^31. The negative side has
    // room for one more.
    if (integer > (negative ? 0x80000000ULL : 0x7FFFFFFFULL))
        return int_overflow<int32_t>(fpu, negative, true);
    return negative ? (int32_t)(0 - (uint32_t)integer) : (int32_t)integer;
}

int16_t fpx_to_int16(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    return to_small_int<int16_t>(fpu, sign_exp, mant);
}

int8_t fpx_to_int8(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    return to_small_int<int8_t>(fpu, sign_exp, mant);
}

uint64_t fpx_to_ieee(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant, int width, int bias,
                     int exp_max)
{
    int fraction_bits = width - 1;
    // Derives the field width from the all-ones exponent: 255 gives 8 bits and 2047 gives 11.
    int exp_bits = 64 - __builtin_clzll((uint64_t)exp_max);
    uint64_t fraction_mask = (1ULL << fraction_bits) - 1;
    uint64_t sign = (uint64_t)(sign_exp >> 15) << (fraction_bits + exp_bits);
    uint64_t all_ones = (uint64_t)exp_max << fraction_bits;
    uint16_t field = sign_exp & FPU_EXP_MASK;

    if (field == FPU_EXP_MASK) {
        if (mant == 0)
            return sign | all_ones;
        if (!(mant & FPU_MANT_QUIET_BIT))
            fpu->fpsr |= FPSR_SNAN;
        // The NaN is made quiet after the signalling test, then its payload is cut to the upper
        // fraction bits. The mask removes the integer bit, which the format does not store.
        mant |= FPU_MANT_QUIET_BIT;
        return sign | all_ones | ((mant >> (64 - width)) & fraction_mask);
    }
    if (mant == 0)
        return sign;

    // The format's own range: values below its normal range come back as
    // denormals (integer bit clear) at its smallest exponent.
    fpu_reg_t r =
        fpu_round(fpu, width, 1 - bias, exp_max - 1 - bias, false, fpx_unpack(sign_exp, mant));
    uint16_t rfield = r.exp & FPU_EXP_MASK;
    // Rounding can turn a finite value into an infinity, so this is tested again on the result.
    if (rfield == FPU_EXP_MASK)
        return sign | all_ones;
    if (r.mant == 0)
        return sign;
    uint64_t kept = r.mant >> (64 - width);
    // A clear integer bit marks a denormal, whose stored exponent field is 0, so the kept bits go
    // in unchanged.
    if (!(r.mant & FPU_MANT_INT_BIT))
        return sign | kept;
    // Rebases the exponent. 1.0 as a single gives field 127 and, with the integer bit masked off,
    // an empty fraction: $3F800000.
    uint64_t biased = (uint64_t)(rfield - FPU_EXP_BIAS + bias);
    return sign | (biased << fraction_bits) | (kept & fraction_mask);
}

uint32_t fpx_to_single(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    return (uint32_t)fpx_to_ieee(fpu, sign_exp, mant, 24, 127, 255);
}

uint64_t fpx_to_double(fpu_state_t *fpu, uint16_t sign_exp, uint64_t mant)
{
    return fpx_to_ieee(fpu, sign_exp, mant, 53, 1023, 2047);
}
