// The PowerPC floating-point unit: exactly rounded binary64 arithmetic with
// the FPSCR kept exact for every operand (ppc_fpu_arith.cpp), the rounding to
// single, the two estimates computed to full precision and the conversion to
// a 32-bit integer (ppc_fpu_convert.cpp), and the instruction routines both
// execution tiers call per instruction word (ppc_fpu_insn.cpp).
//
// Registers hold raw binary64 patterns; a single-precision result is the
// binary64 value of the single. The cores take the FPSCR word and update it
// in place; they return 1 when frD is to be written and 0 when an enabled
// invalid-operation or zero-divide exception suppresses the write. Raising
// the program exception is left to the instruction routines.
//
// The host arithmetic stays in its default round-to-nearest-even mode; the
// fast path relies on that and on the library fma rounding once.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/cpu/ppc/ppc.h"

// FPSCR bits (bit 0 of the architecture is the most significant).
constexpr uint32_t PPC_FPSCR_FX = 0x80000000;
constexpr uint32_t PPC_FPSCR_FEX = 0x40000000;
constexpr uint32_t PPC_FPSCR_VX = 0x20000000;
constexpr uint32_t PPC_FPSCR_OX = 0x10000000;
constexpr uint32_t PPC_FPSCR_UX = 0x08000000;
constexpr uint32_t PPC_FPSCR_ZX = 0x04000000;
constexpr uint32_t PPC_FPSCR_XX = 0x02000000;
constexpr uint32_t PPC_FPSCR_VXSNAN = 0x01000000;
constexpr uint32_t PPC_FPSCR_VXISI = 0x00800000;
constexpr uint32_t PPC_FPSCR_VXIDI = 0x00400000;
constexpr uint32_t PPC_FPSCR_VXZDZ = 0x00200000;
constexpr uint32_t PPC_FPSCR_VXIMZ = 0x00100000;
constexpr uint32_t PPC_FPSCR_VXVC = 0x00080000;
constexpr uint32_t PPC_FPSCR_FR = 0x00040000;
constexpr uint32_t PPC_FPSCR_FI = 0x00020000;
constexpr uint32_t PPC_FPSCR_FPRF = 0x0001F000;
constexpr uint32_t PPC_FPSCR_FPCC = 0x0000F000;
constexpr uint32_t PPC_FPSCR_VXSOFT = 0x00000400;
constexpr uint32_t PPC_FPSCR_VXSQRT = 0x00000200;
constexpr uint32_t PPC_FPSCR_VXCVI = 0x00000100;
constexpr uint32_t PPC_FPSCR_VE = 0x00000080;
constexpr uint32_t PPC_FPSCR_OE = 0x00000040;
constexpr uint32_t PPC_FPSCR_UE = 0x00000020;
constexpr uint32_t PPC_FPSCR_ZE = 0x00000010;
constexpr uint32_t PPC_FPSCR_XE = 0x00000008;
constexpr uint32_t PPC_FPSCR_NI = 0x00000004;
constexpr uint32_t PPC_FPSCR_RN = 0x00000003;
// The nine invalid-operation bits VX summarises.
constexpr uint32_t PPC_FPSCR_VX_ALL = 0x01F80700;

// Result classes (FPRF values in place).
constexpr uint32_t PPC_FPRF_QNAN = 0x11000;
constexpr uint32_t PPC_FPRF_NEG_INF = 0x09000;
constexpr uint32_t PPC_FPRF_NEG_NORMAL = 0x08000;
constexpr uint32_t PPC_FPRF_NEG_DENORMAL = 0x18000;
constexpr uint32_t PPC_FPRF_NEG_ZERO = 0x12000;
constexpr uint32_t PPC_FPRF_POS_ZERO = 0x02000;
constexpr uint32_t PPC_FPRF_POS_DENORMAL = 0x14000;
constexpr uint32_t PPC_FPRF_POS_NORMAL = 0x04000;
constexpr uint32_t PPC_FPRF_POS_INF = 0x05000;

constexpr uint64_t PPC_FP_DEFAULT_NAN = 0x7FF8000000000000ull;

// The operation kinds of ppc_fp_op.
enum : int {
    PPC_FP_ADD = 0,    // frA + frB
    PPC_FP_SUB = 1,    // frA - frB
    PPC_FP_MUL = 2,    // frA * frC
    PPC_FP_DIV = 3,    // frA / frB
    PPC_FP_MADD = 4,   // frA * frC + frB
    PPC_FP_MSUB = 5,   // frA * frC - frB
    PPC_FP_NMADD = 6,  // -(frA * frC + frB)
    PPC_FP_NMSUB = 7,  // -(frA * frC - frB)
};

// An operand of the software path. The value is significand / 2^62 *
// 2^exponent; zeros, infinities and NaNs carry exponent and significand 0.
enum : int {
    PPC_FP_ZERO = 0,
    PPC_FP_FINITE = 1,
    PPC_FP_INF = 2,
    PPC_FP_QNAN = 3,
    PPC_FP_SNAN = 4,
};
struct ppc_fp_unpacked_t {
    int cls;  // PPC_FP_ZERO .. PPC_FP_SNAN
    int sign;
    int32_t exponent;
    uint64_t significand;  // leading one at bit 62
};

ppc_fp_unpacked_t ppc_fp_unpack(uint64_t bits);

// Sets exception bits, and FX when any of them was 0.
static inline void ppc_fpscr_raise(uint32_t *fpscr, uint32_t bits)
{
    if (bits & ~*fpscr)
        *fpscr |= PPC_FPSCR_FX;
    *fpscr |= bits;
}

// VX and FEX recomputed from the other bits.
static inline uint32_t ppc_fpscr_summarize(uint32_t fpscr)
{
    fpscr &= ~(PPC_FPSCR_VX | PPC_FPSCR_FEX);
    if (fpscr & PPC_FPSCR_VX_ALL)
        fpscr |= PPC_FPSCR_VX;
    // Each exception bit sits 22 places above its enable bit.
    uint32_t enabled = (fpscr >> 22) & fpscr &
                       (PPC_FPSCR_VE | PPC_FPSCR_OE | PPC_FPSCR_UE | PPC_FPSCR_ZE | PPC_FPSCR_XE);
    if (enabled)
        fpscr |= PPC_FPSCR_FEX;
    return fpscr;
}

static inline bool ppc_fp_is_nan(uint64_t v)
{
    return (v & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// The FPCC code of two operands that are not NaNs: 8 less, 4 greater, 2
// equal (both zeros equal).
static inline uint32_t ppc_fp_compare_code(uint64_t a, uint64_t b)
{
    // Sign-magnitude patterns ordered as integers.
    auto key = [](uint64_t v) -> int64_t {
        if ((v << 1) == 0)
            return 0;
        int64_t magnitude = (int64_t)(v & 0x7FFFFFFFFFFFFFFFull);
        return (v >> 63) ? -magnitude : magnitude;
    };
    int64_t ka = key(a), kb = key(b);
    return ka < kb ? 0x8 : (ka > kb ? 0x4 : 0x2);
}
// FPRF replaced by the class of the 64-bit value.
uint32_t ppc_fpscr_fprf(uint32_t fpscr, uint64_t value);

// The arithmetic: kind 0-7 on the operand patterns (unused ones ignored),
// rounded once to double or to single precision in the FPSCR's mode.
int ppc_fp_op(int kind, uint64_t fra, uint64_t frb, uint64_t frc, int single, uint32_t *fpscr,
              uint64_t *result);
// Exponent fields for which the host operations and the fast path's error
// terms can neither overflow nor lose bits to underflow.
static inline bool ppc_fp_in_range(uint64_t bits)
{
    uint32_t e = (uint32_t)(bits >> 52) & 0x7FF;
    return e >= 123 && e <= 2023;
}

// The double-precision result alone of kind 0-7 on ordinary operands in
// round to nearest, for a caller that knows the FPSCR bits the operation
// would set to be of no consequence: XX already set, and FR, FI and FPRF
// written again before anything can read them. Such an operation sets no
// other bit; false, nothing written, when an operand or the result lies
// outside the ordinary range.
template <int KIND>
static inline bool ppc_fp_value_only(uint64_t fra, uint64_t frb, uint64_t frc, uint64_t *result)
{
    double a = std::bit_cast<double>(fra), b = std::bit_cast<double>(frb);
    double c = std::bit_cast<double>(frc);
    double r;
    bool in = ppc_fp_in_range(fra);
    switch (KIND) {
    case PPC_FP_ADD:
        r = a + b;
        in &= ppc_fp_in_range(frb);
        break;
    case PPC_FP_SUB:
        r = a - b;
        in &= ppc_fp_in_range(frb);
        break;
    case PPC_FP_MUL:
        r = a * c;
        in &= ppc_fp_in_range(frc);
        break;
    case PPC_FP_DIV:
        r = a / b;
        in &= ppc_fp_in_range(frb);
        break;
    default:
        r = std::fma(a, c, (KIND == PPC_FP_MSUB || KIND == PPC_FP_NMSUB) ? -b : b);
        in &= ppc_fp_in_range(frb) & ppc_fp_in_range(frc);
        break;
    }
    uint64_t bits = std::bit_cast<uint64_t>(r);
    if (!in || !ppc_fp_in_range(bits))
        return false;
    *result = (KIND == PPC_FP_NMADD || KIND == PPC_FP_NMSUB) ? bits ^ 0x8000000000000000ull : bits;
    return true;
}

// The common case alone, one instance per kind and precision: round to
// nearest with operands and result in the ordinary range. False, with
// nothing written, hands the operation to ppc_fp_op_slow.
template <int KIND, int SINGLE>
bool ppc_fp_op_fast(uint64_t fra, uint64_t frb, uint64_t frc, uint32_t *fpscr, uint64_t *result);
// The software path alone; same contract and same results.
int ppc_fp_op_slow(int kind, uint64_t fra, uint64_t frb, uint64_t frc, int single, uint32_t *fpscr,
                   uint64_t *result);

// Rounds sign x significand (leading one at bit 62) x 2^exponent, with sticky
// for nonzero bits below it, to the precision in the FPSCR's mode; sets FR,
// FI, XX, UX, OX, FX and FPRF and returns the packed binary64.
uint64_t ppc_fp_round(int sign, int32_t exponent, uint64_t significand, int sticky, int single,
                      uint32_t *fpscr);

// The operations on finite nonzero operands, each ending in ppc_fp_round.
uint64_t ppc_fp_add_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y, int y_sign,
                             int single, uint32_t *fpscr);
uint64_t ppc_fp_mul_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y, int single,
                             uint32_t *fpscr);
uint64_t ppc_fp_div_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y, int single,
                             uint32_t *fpscr);
// x * y + z with z's effective sign.
uint64_t ppc_fp_madd_unpacked(const ppc_fp_unpacked_t &x, const ppc_fp_unpacked_t &y,
                              const ppc_fp_unpacked_t &z, int z_sign, int single, uint32_t *fpscr);

// The sign (-1, 0, +1) of a*b+c-r, r being the fused result of a*b+c.
int ppc_fp_fma_error_sign(double a, double b, double c, double r);

// frsp's common case (round to nearest, an operand and result of the single
// normal range); false, nothing written, for ppc_fp_round_single.
bool ppc_fp_round_single_fast(uint64_t frb, uint32_t *fpscr, uint64_t *result);
// The cores of frsp, fres, frsqrte and fctiw/fctiwz on frB.
int ppc_fp_round_single(uint64_t frb, uint32_t *fpscr, uint64_t *result);
int ppc_fp_recip_single(uint64_t frb, uint32_t *fpscr, uint64_t *result);
int ppc_fp_rsqrt(uint64_t frb, uint32_t *fpscr, uint64_t *result);
int ppc_fp_to_int32(uint64_t frb, int toward_zero, uint32_t *fpscr, uint64_t *result);

// ---- Instruction routines ---------------------------------------------------
//
// The callers have checked MSR[FP], that the instruction exists on the model
// and that the fields its form leaves out are zero, and keep cpu->cia at the
// instruction. Each routine writes frD, the FPSCR and the CR, and raises the
// floating-point enabled program exception when FEX ends up set while
// MSR[FE0] or MSR[FE1] is.

void ppc_fpu_arith(ppc_t *cpu, uint32_t insn, int kind, int single);
void ppc_fpu_frsp(ppc_t *cpu, uint32_t insn);
void ppc_fpu_fres(ppc_t *cpu, uint32_t insn);
void ppc_fpu_frsqrte(ppc_t *cpu, uint32_t insn);
void ppc_fpu_fsel(ppc_t *cpu, uint32_t insn);
void ppc_fpu_fctiw(ppc_t *cpu, uint32_t insn, int toward_zero);
void ppc_fpu_fcmp(ppc_t *cpu, uint32_t insn, int ordered);
void ppc_fpu_mcrfs(ppc_t *cpu, uint32_t insn);
void ppc_fpu_mtfsf(ppc_t *cpu, uint32_t insn);
void ppc_fpu_mtfsfi(ppc_t *cpu, uint32_t insn);
void ppc_fpu_mtfsb(ppc_t *cpu, uint32_t insn, int set);
