// The general-operation dispatcher: the signalling-NaN pre-check, unnormal
// sources, the operations computed here (moves, sign operations, integer
// parts, exponent and mantissa, remainders, scaling, single-precision
// multiply and divide, compare, test) and the routing of the others to the
// arithmetic and the maths library, each result rounded once.
#include "core/cpu/fpu_ops.h"

#include <array>

#include "core/cpu/fpu_atan.h"
#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_exp.h"
#include "core/cpu/fpu_extended.h"
#include "core/cpu/fpu_hyper.h"
#include "core/cpu/fpu_log.h"
#include "core/cpu/fpu_lognp1.h"
#include "core/cpu/fpu_transcend.h"
#include "core/cpu/fpu_trig.h"
#include "core/object/log.h"

namespace {

constexpr unsigned OP_FINT = 0x01;
constexpr unsigned OP_FINTRZ = 0x03;
constexpr unsigned OP_FTWOTOX = 0x11;
constexpr unsigned OP_FTENTOX = 0x12;
constexpr unsigned OP_FGETEXP = 0x1E;
constexpr unsigned OP_FGETMAN = 0x1F;
constexpr unsigned OP_FMOD = 0x21;
constexpr unsigned OP_FSGLDIV = 0x24;
constexpr unsigned OP_FREM = 0x25;
constexpr unsigned OP_FSCALE = 0x26;
constexpr unsigned OP_FSGLMUL = 0x27;
constexpr unsigned OP_FSINCOS = 0x30;  // to $37, the cosine register in bits 2-0
constexpr unsigned OP_FCMP = 0x38;
constexpr unsigned OP_FTST = 0x3A;

constexpr uint64_t SINGLE_MANT_MASK = 0xFFFFFF0000000000ULL;
constexpr int32_t SCALE_LIMIT = 20000;

// ---- The maths library by opmode --------------------------------------------------

using maths_raw_fn = fpx_t (*)(fpu_state_t *, uint16_t, uint64_t, fpx_t);
using maths_fn = fpx_t (*)(fpu_state_t *, fpx_t);

struct maths_entry_t {
    maths_raw_fn raw;  // takes the operand as fetched too
    maths_fn plain;
};

constexpr auto maths_table = [] {
    std::array<maths_entry_t, 0x20> t{};
    t[0x02] = {fpu_fsinh, nullptr};
    t[0x06] = {fpu_flognp1, nullptr};
    t[0x08] = {nullptr, fpu_fetoxm1};
    t[0x09] = {fpu_ftanh, nullptr};
    t[0x0A] = {fpu_fatan, nullptr};
    t[0x0C] = {fpu_fasin, nullptr};
    t[0x0D] = {fpu_fatanh, nullptr};
    t[0x0E] = {fpu_fsin, nullptr};
    t[0x0F] = {fpu_ftan, nullptr};
    t[0x10] = {nullptr, fpu_fetox};
    t[0x11] = {nullptr, fpu_ftwotox};
    t[0x12] = {nullptr, fpu_ftentox};
    t[0x14] = {fpx_logn, nullptr};
    t[0x15] = {fpx_log10, nullptr};
    t[0x16] = {fpx_log2, nullptr};
    t[0x19] = {fpu_fcosh, nullptr};
    t[0x1C] = {fpu_facos, nullptr};
    t[0x1D] = {fpu_fcos, nullptr};
    return t;
}();

// ---- Register-form helpers ----------------------------------------------------------

inline bool reg_is_nan(uint16_t exp, uint64_t mant)
{
    return (exp & FPU_EXP_MASK) == FPU_EXP_MASK && mant;
}

inline bool reg_is_snan(uint16_t exp, uint64_t mant)
{
    return reg_is_nan(exp, mant) && !(mant & FPU_MANT_QUIET_BIT);
}

inline fpu_reg_t default_nan()
{
    return fpu_reg_make(FPU_DEFAULT_NAN_EXP, FPU_DEFAULT_NAN_MANT);
}

fpu_reg_t quiet(fpu_state_t *fpu, fpu_reg_t r)
{
    if (!(r.mant & FPU_MANT_QUIET_BIT)) {
        fpu->fpsr |= FPSR_SNAN;
        r.mant |= FPU_MANT_QUIET_BIT;
    }
    return r;
}

// Field by field: the slot's padding stays zero for the checkpoint.
void store(fpu_state_t *fpu, int dst, fpu_reg_t r)
{
    fpu->fp[dst].exp = r.exp;
    fpu->fp[dst].mant = r.mant;
    fpu_set_cc(fpu, r.exp, r.mant);
}

void store_rounded(fpu_state_t *fpu, int dst, fpx_t x)
{
    store(fpu, dst, fpu_round_fpcr(fpu, x));
}

// The default NaN of an invalid operation; the condition byte becomes NAN.
void store_invalid(fpu_state_t *fpu, int dst)
{
    fpu->fpsr |= FPSR_OPERR;
    store(fpu, dst, default_nan());
}

// The NaN rule of FMOD, FREM and FSCALE: the destination's NaN before the
// source's, quieted by the rounding.
bool two_operand_nan(fpu_state_t *fpu, int dst, const fpx_t &d, const fpx_t &s)
{
    if (!fpx_is_nan(d) && !fpx_is_nan(s))
        return false;
    if (fpx_is_snan(d) || fpx_is_snan(s))
        fpu->fpsr |= FPSR_SNAN;
    store_rounded(fpu, dst, fpx_is_nan(d) ? d : s);
    return true;
}

bool implemented(unsigned opmode)
{
    switch (opmode) {
    case 0x05:
    case 0x07:
    case 0x0B:
    case 0x13:
    case 0x17:
    case 0x1B:
    case 0x39:
        return false;
    default:
        return opmode <= 0x28 || (opmode >= OP_FSINCOS && opmode <= OP_FTST);
    }
}

// ---- Operations computed here ----------------------------------------------------------

// FINT and FINTRZ: the integer part by the rounding mode, not rounded to the
// FPCR precision.
[[gnu::noinline]] fpu_reg_t integer_part(fpu_state_t *fpu, fpu_reg_t r, uint32_t mode)
{
    if ((r.exp & FPU_EXP_MASK) == FPU_EXP_MASK) {
        if (r.mant && !(r.mant & FPU_MANT_QUIET_BIT))
            fpu->fpsr |= FPSR_AEXC_IOP;
        return r.mant ? quiet(fpu, r) : r;
    }
    if (r.mant == 0)
        return r;
    fpx_t x = fpx_unpack(r.exp, r.mant);
    uint16_t sign = r.exp & FPU_SIGN_BIT;
    int32_t e = x.exponent;
    if (e > 62)
        return r;
    auto round_up = [&](bool fraction, bool above_half, bool half, bool odd) {
        switch (mode) {
        case FPU_MODE_NEAREST:
            return above_half || (half && odd);
        case FPU_MODE_PLUS:
            return fraction && !sign;
        case FPU_MODE_MINUS:
            return fraction && sign;
        default:
            return false;
        }
    };
    if (e < 0) {
        fpu->fpsr |= FPSR_INEX2;
        bool above_half = e == -1 && x.high > FPU_MANT_INT_BIT;
        if (round_up(true, above_half, false, false))
            return fpu_reg_make(sign | FPU_EXP_BIAS, FPU_MANT_INT_BIT);
        return fpu_reg_make(sign, 0);
    }
    int fraction_bits = 63 - e;
    uint64_t unit = 1ULL << fraction_bits;
    uint64_t fraction = x.high & (unit - 1);
    uint64_t integer = x.high - fraction;
    if (fraction) {
        fpu->fpsr |= FPSR_INEX2;
        uint64_t half = unit >> 1;
        if (round_up(true, fraction > half, fraction == half, (integer >> fraction_bits) & 1)) {
            integer += unit;
            if (integer == 0) {
                integer = FPU_MANT_INT_BIT;
                e++;
            }
        }
    }
    return fpu_reg_make(sign | (uint16_t)(e + FPU_EXP_BIAS), integer);
}

[[gnu::noinline]] void exponent_or_mantissa(fpu_state_t *fpu, unsigned opmode, fpu_reg_t src,
                                            int dst)
{
    fpx_t x = fpx_unpack(src.exp, src.mant);
    if (fpx_is_nan(x))
        return store_rounded(fpu, dst, x);
    if (fpx_is_inf(x))
        return store_invalid(fpu, dst);
    if (fpx_is_zero(x))
        return store(fpu, dst, src);
    if (opmode == OP_FGETEXP)
        return store(fpu, dst, fpx_from_int32(x.exponent));
    store(fpu, dst, fpu_reg_make((src.exp & FPU_SIGN_BIT) | FPU_EXP_BIAS, x.high));
}

// FMOD (truncated quotient) and FREM (quotient rounded to nearest even).
[[gnu::noinline]] void remainder(fpu_state_t *fpu, bool ieee, fpu_reg_t src, int dst)
{
    fpu_reg_t dreg = fpu->fp[dst];
    fpx_t a = fpx_unpack(dreg.exp, dreg.mant), b = fpx_unpack(src.exp, src.mant);
    if (two_operand_nan(fpu, dst, a, b))
        return;
    if (fpx_is_inf(a) || fpx_is_zero(b))
        return store_invalid(fpu, dst);
    uint32_t quotient_sign = (a.sign ^ b.sign) ? FPSR_QUOT_SIGN : 0;
    if (fpx_is_zero(a) || fpx_is_inf(b)) {
        fpu->fpsr = (fpu->fpsr & ~FPSR_QUOT_MASK) | quotient_sign;
        return store_rounded(fpu, dst, a);
    }

    // Binary long division of the magnitudes, 63 quotient bits a step; only
    // the low quotient bits are kept.
    uint64_t q = 0;
    fpx_t r = fpx_with_sign(a, 0);
    int64_t d = (int64_t)a.exponent - b.exponent;
    if (d >= 0) {
        using u128 = unsigned __int128;
        uint64_t rm = a.high;
        q = rm >= b.high;
        if (q)
            rm -= b.high;
        while (d > 0 && rm) {
            int k = d < 63 ? (int)d : 63;
            u128 t = (u128)rm << k;
            q = (q << k) | (uint64_t)(t / b.high);
            rm = (uint64_t)(t % b.high);
            d -= k;
        }
        q = d >= 64 ? 0 : q << d;  // a zero remainder leaves zero quotient bits
        r = fpx_make(0, b.exponent, rm);
        fpx_normalize(&r);
    }
    uint8_t negative = 0;
    if (ieee && !fpx_is_zero(r)) {
        fpx_t half = fpx_with_sign(b, 0);
        half.exponent -= 1;
        fpx_t above = fpx_sub(fpu, r, half);  // exact in sign and zero, no flags
        if ((!fpx_is_zero(above) && !above.sign) || (fpx_is_zero(above) && (q & 1))) {
            q++;
            r = fpx_sub(fpu, fpx_with_sign(b, 0), r);  // exact, no flags
            negative = 1;
        }
    }
    r.sign = fpx_is_zero(r) ? a.sign : a.sign ^ negative;
    fpu->fpsr =
        (fpu->fpsr & ~FPSR_QUOT_MASK) | quotient_sign | ((uint32_t)(q & 0x7F) << FPSR_QUOT_SHIFT);
    store_rounded(fpu, dst, r);
}

[[gnu::noinline]] void scale(fpu_state_t *fpu, fpu_reg_t src, int dst)
{
    fpu_reg_t dreg = fpu->fp[dst];
    fpx_t a = fpx_unpack(dreg.exp, dreg.mant), s = fpx_unpack(src.exp, src.mant);
    if (two_operand_nan(fpu, dst, a, s))
        return;
    if (fpx_is_inf(s))
        return store_invalid(fpu, dst);
    if (fpx_is_inf(a) || fpx_is_zero(a) || fpx_is_zero(s))
        return store_rounded(fpu, dst, a);
    // The factor truncated toward zero; beyond 2^14 it is out of every range.
    if (s.exponent >= 14) {
        a.exponent = s.sign ? -SCALE_LIMIT : SCALE_LIMIT;
    } else if (s.exponent >= 0) {
        int32_t factor = (int32_t)(s.high >> (63 - s.exponent));
        int32_t e = a.exponent + (s.sign ? -factor : factor);
        a.exponent = e < -SCALE_LIMIT ? -SCALE_LIMIT : e > SCALE_LIMIT ? SCALE_LIMIT : e;
    }
    store_rounded(fpu, dst, a);
}

// FSGLDIV and FSGLMUL: operands cut to 24 bits, the result rounded to 24
// bits in the extended exponent range whatever FPCR says.
[[gnu::noinline]] void single_op(fpu_state_t *fpu, bool divide, fpu_reg_t src, int dst)
{
    auto cut = [](fpu_reg_t r) {
        if ((r.exp & FPU_EXP_MASK) != FPU_EXP_MASK)
            r.mant &= SINGLE_MANT_MASK;
        return fpx_unpack(r.exp, r.mant);
    };
    fpx_t a = cut(fpu->fp[dst]), b = cut(src);
    fpx_t r = divide ? fpx_div(fpu, a, b) : fpx_mul(fpu, a, b);
    store(fpu, dst, fpu_round(fpu, 24, -16383, 16383, false, r));
}

[[gnu::noinline]] void compare(fpu_state_t *fpu, fpu_reg_t src, int dst)
{
    fpu_reg_t dreg = fpu->fp[dst];
    fpx_t a = fpx_unpack(dreg.exp, dreg.mant), b = fpx_unpack(src.exp, src.mant);
    uint32_t cc = 0;
    if (fpx_is_nan(a) || fpx_is_nan(b)) {
        if (fpx_is_snan(a) || fpx_is_snan(b))
            fpu->fpsr |= FPSR_SNAN;
        cc = FPSR_CC_NAN;
    } else if (fpx_is_inf(a) && fpx_is_inf(b) && a.sign == b.sign) {
        cc = FPSR_CC_Z | (a.sign ? FPSR_CC_N : 0);
    } else if (fpx_is_inf(a) || fpx_is_inf(b)) {
        bool n = fpx_is_inf(a) ? a.sign : !b.sign;
        cc = n ? FPSR_CC_N : 0;
    } else {
        // The difference with the rounding mode and precision cleared, so
        // that an exact zero is +0; it leaves no exception behind.
        uint32_t fpcr = fpu->fpcr, exceptions = fpu->fpsr & FPSR_EXC_MASK;
        fpu->fpcr &= ~(FPCR_PREC_MASK | FPCR_MODE_MASK);
        fpx_t diff = fpx_sub(fpu, a, b);
        fpu->fpcr = fpcr;
        fpu->fpsr = (fpu->fpsr & ~FPSR_EXC_MASK) | exceptions;
        if (fpx_is_zero(diff))
            cc = FPSR_CC_Z | (a.sign ? FPSR_CC_N : 0);
        else if (diff.sign)
            cc = FPSR_CC_N;
    }
    fpu->fpsr = (fpu->fpsr & ~FPSR_CC_MASK) | cc;
}

[[gnu::noinline]] void maths(fpu_state_t *fpu, unsigned opmode, fpu_reg_t src, int dst)
{
    const maths_entry_t &m = maths_table[opmode];
    fpx_t x = fpx_unpack(src.exp, src.mant);
    fpx_t r = m.raw ? m.raw(fpu, src.exp, src.mant, x) : m.plain(fpu, x);
    fpu_reg_t out = fpu_round_fpcr(fpu, r);
    // 2^x and 10^x beyond the range: the overflow alone, not inexact.
    if ((opmode == OP_FTWOTOX || opmode == OP_FTENTOX) && (fpu->fpsr & FPSR_OVFL) &&
        r.exponent > 16383)
        fpu->fpsr &= ~FPSR_INEX2;
    store(fpu, dst, out);
}

}  // namespace

void fpu_arith_op(fpu_state_t *fpu, unsigned opmode, uint16_t sign_exp, uint64_t mant, int dst)
{
    static log_category_t *cat = log_category_get("fpu");
    opmode &= 0x7F;
    dst &= 7;

    // A signalling NaN with SNAN enabled stops the operation; the exception
    // is taken when the next FPU instruction starts.
    bool dyadic = (opmode >= FPU_OP_FDIV && opmode <= FPU_OP_FSUB) || opmode == OP_FCMP;
    bool src_snan = reg_is_snan(sign_exp, mant);
    if (src_snan || (dyadic && reg_is_snan(fpu->fp[dst].exp, fpu->fp[dst].mant))) {
        fpu->fpsr |= FPSR_SNAN;
        if (fpu->fpcr & FPSR_SNAN) {
            if (src_snan)
                fpu_set_cc(fpu, sign_exp, mant);
            else
                fpu_set_cc(fpu, fpu->fp[dst].exp, fpu->fp[dst].mant);
            return;
        }
    }
    if (!(mant & FPU_MANT_INT_BIT)) {
        fpu_reg_t n = fpu_reg_normalize(fpu_reg_make(sign_exp, mant));
        sign_exp = n.exp;
        mant = n.mant;
    }

    if (!implemented(opmode)) {
        if (log_level(cat) >= 1)
            log_printf(cat, 1, "fpu: unimplemented op $%02X", opmode);
        fpu->fpsr |= FPSR_OPERR;
        return;
    }

    fpx_t x = fpx_unpack(sign_exp, mant);
    // Built where it is used, so that the common paths keep it in registers.
    auto src = [&] { return fpu_reg_make(sign_exp, mant); };
    switch (opmode) {
    case FPU_OP_FMOVE:
        if (reg_is_nan(sign_exp, mant))
            return store(fpu, dst, quiet(fpu, src()));
        return store_rounded(fpu, dst, x);
    case FPU_OP_FABS:
    case FPU_OP_FNEG:
        if (reg_is_nan(sign_exp, mant))
            return store(fpu, dst, quiet(fpu, src()));
        x.sign = opmode == FPU_OP_FABS ? 0 : x.sign ^ 1;
        return store_rounded(fpu, dst, x);
    case OP_FINT:
        return store(fpu, dst, integer_part(fpu, src(), fpu_fpcr_mode(fpu)));
    case OP_FINTRZ:
        return store(fpu, dst, integer_part(fpu, src(), FPU_MODE_ZERO));
    case FPU_OP_FSQRT:
        return store_rounded(fpu, dst, fpx_sqrt(fpu, x));
    case OP_FGETEXP:
    case OP_FGETMAN:
        return exponent_or_mantissa(fpu, opmode, src(), dst);
    case FPU_OP_FDIV:
    case FPU_OP_FADD:
    case FPU_OP_FMUL:
    case FPU_OP_FSUB: {
        fpx_t d = fpx_unpack(fpu->fp[dst].exp, fpu->fp[dst].mant);
        fpx_t r = opmode == FPU_OP_FDIV   ? fpx_div(fpu, d, x)
                  : opmode == FPU_OP_FADD ? fpx_add(fpu, d, x)
                  : opmode == FPU_OP_FMUL ? fpx_mul(fpu, d, x)
                                          : fpx_sub(fpu, d, x);
        return store_rounded(fpu, dst, r);
    }
    case OP_FMOD:
    case OP_FREM:
        return remainder(fpu, opmode == OP_FREM, src(), dst);
    case OP_FSCALE:
        return scale(fpu, src(), dst);
    case OP_FSGLDIV:
    case OP_FSGLMUL:
        return single_op(fpu, opmode == OP_FSGLDIV, src(), dst);
    case OP_FCMP:
        return compare(fpu, src(), dst);
    case OP_FTST:
        return fpu_set_cc(fpu, sign_exp, mant);
    default:
        break;
    }
    if (opmode >= OP_FSINCOS && opmode < OP_FCMP) {
        // The routine stores the cosine itself, before the sine is stored.
        fpx_t sine = fpu_fsincos(fpu, sign_exp, mant, x, (int)(opmode & 7));
        return store_rounded(fpu, dst, sine);
    }
    maths(fpu, opmode, src(), dst);
}
