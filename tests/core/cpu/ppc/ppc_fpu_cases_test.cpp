// The arithmetic, conversion and estimate cores on the cases that decide
// their contracts: exact and inexact rounding, every invalid operation, NaN
// propagation, zero divide, overflow and underflow with their enables, and
// the integer conversion's limits.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/cpu/ppc/ppc_fpu.h"

namespace {

// Two tables of worked operands drive the floating-point functions, and each row states the whole
// outcome: whether a result is stored, its exact bit pattern and the complete FPSCR afterwards.
// The arithmetic loop sends each row through both ppc_fp_op and ppc_fp_op_slow, while the
// conversion loop picks a function by the row's core. Each call starts with a fresh copy of the
// row's FPSCR and a result preset to UNSET, so rows don't depend on their order and a withheld
// result can be seen. Two smaller tests pin down the FPSCR helpers and the unpacked form of
// denormals and special values.
constexpr uint32_t FX = PPC_FPSCR_FX, FEX = PPC_FPSCR_FEX, VX = PPC_FPSCR_VX, OX = PPC_FPSCR_OX,
                   UX = PPC_FPSCR_UX, ZX = PPC_FPSCR_ZX, XX = PPC_FPSCR_XX, FR = PPC_FPSCR_FR,
                   FI = PPC_FPSCR_FI, VE = PPC_FPSCR_VE, OE = PPC_FPSCR_OE, UE = PPC_FPSCR_UE,
                   ZE = PPC_FPSCR_ZE;
// Result classes as they appear in the FPRF field. The class follows the 64-bit pattern even for a
// single operation: 2^-127 is stored as 0x3800000000000000 and counts as normal, although it is
// below the normal range of the single format.
constexpr uint32_t C_QNAN = PPC_FPRF_QNAN, C_PNORM = PPC_FPRF_POS_NORMAL,
                   C_NNORM = PPC_FPRF_NEG_NORMAL, C_PZERO = PPC_FPRF_POS_ZERO,
                   C_NZERO = PPC_FPRF_NEG_ZERO, C_PINF = PPC_FPRF_POS_INF,
                   C_NINF = PPC_FPRF_NEG_INF, C_PDEN = PPC_FPRF_POS_DENORMAL;

// UNSET must stay different from every expected result in the tables, because finding it unchanged
// is the proof that nothing was stored.
constexpr uint64_t ONE = 0x3FF0000000000000, TWO = 0x4000000000000000, THREE = 0x4008000000000000,
                   HALF = 0x3FE0000000000000, INF = 0x7FF0000000000000,
                   NEG_INF = 0xFFF0000000000000, DNAN = 0x7FF8000000000000,
                   MAX = 0x7FEFFFFFFFFFFFFF, MIN_NORMAL = 0x0010000000000000,
                   UNSET = 0x0123456789ABCDEF;

// The kinds used by the rows are 0 for a+b, 1 for a-b, 2 for a*c, 3 for a/b, 4 for a*c+b, 5 for
// a*c-b, and 6 and 7 for the negated forms of 4 and 5.
struct OpCase {
    const char *what;
    int kind, single;
    // The FPSCR before the operation. Its low two bits choose the rounding: 0 nearest, 1 toward
    // zero, 2 toward +inf, 3 toward -inf.
    uint32_t fpscr;
    // The multiplier is c, not b, so a plain product leaves b unused; one row puts a signalling
    // NaN there to show that it raises nothing.
    uint64_t a, b, c;
    // 0 when an enabled invalid operation or zero divide withholds the result. Enabled overflow
    // and underflow still store one, with an adjusted exponent.
    int written;
    // Ignored when written is 0; such rows just hold 0 here.
    uint64_t result;
    uint32_t fpscr_after;
};

// With overflow enabled the exponent is lowered by 1536 for double and 192 for single: MAX * 2
// would need exponent field 2047, and 2047 - 1536 = 511 gives 0x1FFFFFFFFFFFFFFF. Enabled
// underflow raises it by the same amounts, even for an exact tiny result. The halfway rows catch
// double rounding: 1 + 2^-24 * (1 + 2^-52) is just above the midpoint between 1 and 1 + 2^-23, but
// rounding it to double first would drop the excess and then tie down to 1.
const OpCase op_cases[] = {
    {"1/3 nearest", 3, 0, 0, ONE, THREE, 0, 1, 0x3FD5555555555555, FX | XX | FI | C_PNORM},
    {"1/3 toward +inf", 3, 0, 2, ONE, THREE, 0, 1, 0x3FD5555555555556,
     FX | XX | FR | FI | C_PNORM | 2},
    {"x + -x", 0, 0, 0, 0x3FF8000000000000, 0xBFF8000000000000, 0, 1, 0, C_PZERO},
    {"x + -x toward -inf", 0, 0, 3, 0x3FF8000000000000, 0xBFF8000000000000, 0, 1,
     0x8000000000000000, C_NZERO | 3},
    {"x - x toward -inf, fused", 5, 0, 3, ONE, ONE, ONE, 1, 0x8000000000000000, C_NZERO | 3},
    {"inf - inf", 1, 0, 0, INF, INF, 0, 1, DNAN, FX | VX | PPC_FPSCR_VXISI | C_QNAN},
    {"inf - inf enabled", 1, 0, VE, INF, INF, 0, 0, 0, FX | FEX | VX | PPC_FPSCR_VXISI | VE},
    {"0 / 0", 3, 0, 0, 0, 0, 0, 1, DNAN, FX | VX | PPC_FPSCR_VXZDZ | C_QNAN},
    {"inf / inf", 3, 0, 0, INF, NEG_INF, 0, 1, DNAN, FX | VX | PPC_FPSCR_VXIDI | C_QNAN},
    {"inf * 0", 2, 0, 0, INF, 0, 0x8000000000000000, 1, DNAN, FX | VX | PPC_FPSCR_VXIMZ | C_QNAN},
    {"inf * 0 + qnan", 4, 0, 0, INF, 0x7FF8000000000123, 0, 1, 0x7FF8000000000123,
     FX | VX | PPC_FPSCR_VXIMZ | C_QNAN},
    {"inf * 1 - inf fused", 5, 0, 0, INF, INF, ONE, 1, DNAN, FX | VX | PPC_FPSCR_VXISI | C_QNAN},
    {"1 / 0", 3, 0, 0, ONE, 0, 0, 1, INF, FX | ZX | C_PINF},
    {"-1 / 0", 3, 0, 0, 0xBFF0000000000000, 0, 0, 1, NEG_INF, FX | ZX | C_NINF},
    {"1 / 0 enabled", 3, 0, ZE, ONE, 0, 0, 0, 0, FX | FEX | ZX | ZE},
    {"inf / 0", 3, 0, 0, INF, 0, 0, 1, INF, C_PINF},
    {"snan + 1", 0, 0, 0, 0x7FF0000000000001, ONE, 0, 1, 0x7FF8000000000001,
     FX | VX | PPC_FPSCR_VXSNAN | C_QNAN},
    {"snan + 1 single", 0, 1, 0, 0x7FF4000012345678, ONE, 0, 1, 0x7FFC000000000000,
     FX | VX | PPC_FPSCR_VXSNAN | C_QNAN},
    {"qnan + snan", 0, 0, 0, 0xFFF8000000000111, 0x7FF0000000000222, 0, 1, 0xFFF8000000000111,
     FX | VX | PPC_FPSCR_VXSNAN | C_QNAN},
    {"snan in an unused operand", 2, 0, 0, ONE, 0x7FF0000000000001, TWO, 1, TWO, C_PNORM},
    {"-(nan) is the nan", 6, 0, 0, 0xFFF8000000000001, ONE, ONE, 1, 0xFFF8000000000001, C_QNAN},
    {"-(default nan) is positive", 7, 0, 0, INF, ONE, 0, 1, DNAN,
     FX | VX | PPC_FPSCR_VXIMZ | C_QNAN},
    {"-(1*1+1) toward +inf", 6, 0, 2, ONE, ONE, ONE, 1, 0xC000000000000000, C_NNORM | 2},
    {"overflow nearest", 2, 0, 0, MAX, 0, TWO, 1, INF, FX | OX | XX | C_PINF},
    {"overflow toward zero", 2, 0, 1, MAX, 0, TWO, 1, MAX, FX | OX | XX | C_PNORM | 1},
    {"negative overflow toward +inf", 2, 0, 2, 0xFFEFFFFFFFFFFFFF, 0, TWO, 1, 0xFFEFFFFFFFFFFFFF,
     FX | OX | XX | C_NNORM | 2},
    {"negative overflow toward -inf", 2, 0, 3, 0xFFEFFFFFFFFFFFFF, 0, TWO, 1, NEG_INF,
     FX | OX | XX | C_NINF | 3},
    {"overflow enabled", 2, 0, OE, MAX, 0, TWO, 1, 0x1FFFFFFFFFFFFFFF,
     FX | FEX | OX | OE | C_PNORM},
    {"single overflow enabled", 2, 1, OE, 0x47EFFFFFE0000000, 0, TWO, 1, 0x3BFFFFFFE0000000,
     FX | FEX | OX | OE | C_PNORM},
    {"tiny exact", 2, 0, 0, MIN_NORMAL, 0, HALF, 1, 0x0008000000000000, C_PDEN},
    {"tiny inexact", 2, 0, 0, MIN_NORMAL, 0, 0x3FE0000000000001, 1, 0x0008000000000000,
     FX | UX | XX | FI | C_PDEN},
    {"tiny exact, underflow enabled", 2, 0, UE, MIN_NORMAL, 0, HALF, 1, 0x6000000000000000,
     FX | FEX | UX | UE | C_PNORM},
    {"single tiny exact", 2, 1, 0, 0x3810000000000000, 0, HALF, 1, 0x3800000000000000, C_PNORM},
    {"single tiny exact, underflow enabled", 2, 1, UE, 0x3810000000000000, 0, HALF, 1,
     0x3800000000000000 + (192ull << 52), FX | FEX | UX | UE | C_PNORM},
    {"single sum above a halfway point", 0, 1, 0, ONE, 0x3E70000000000001, 0, 1, 0x3FF0000020000000,
     FX | XX | FR | FI | C_PNORM},
    {"single sum below a halfway point", 0, 1, 0, ONE, 0x3E6FFFFFFFFFFFFF, 0, 1, ONE,
     FX | XX | FI | C_PNORM},
    {"single sum on a halfway point", 0, 1, 0, ONE, 0x3E70000000000000, 0, 1, ONE,
     FX | XX | FI | C_PNORM},
    {"0 + denormal, underflow enabled", 0, 0, UE, 0, 1, 0, 1, 0x5CD0000000000000,
     FX | FEX | UX | UE | C_PNORM},
    {"-0 + -0", 0, 0, 0, 0x8000000000000000, 0x8000000000000000, 0, 1, 0x8000000000000000, C_NZERO},
    {"0 * x - 0", 5, 0, 0, 0, 0, ONE, 1, 0, C_PZERO},
    {"0 * x + y single", 4, 1, 0, 0, 0x3FF0000000000001, ONE, 1, ONE, FX | XX | FI | C_PNORM},
    {"sticky bits stay", 0, 0, XX | FR, ONE, ONE, 0, 1, TWO, XX | C_PNORM},
};

TEST(PpcFpuCases, ArithmeticCases)
{
    for (const OpCase &c : op_cases) {
        // Path 0 is the normal entry point and path 1 calls the slow one directly, so both must
        // meet the same expectation rather than merely agree with each other.
        for (int path = 0; path < 2; path++) {
            // The call updates the FPSCR in place, so the second path needs its own copy of the
            // starting value.
            uint32_t fpscr = c.fpscr;
            uint64_t r = UNSET;
            int written = path ? ppc_fp_op_slow(c.kind, c.a, c.b, c.c, c.single, &fpscr, &r)
                               : ppc_fp_op(c.kind, c.a, c.b, c.c, c.single, &fpscr, &r);
            EXPECT_EQ(written, c.written) << c.what;
            // For a withheld result this demands that the destination was left untouched, not just
            // that 0 was returned.
            EXPECT_EQ(r, c.written ? c.result : UNSET) << c.what;
            // The whole register is compared, so a stale FR or FI, a lost sticky bit or a changed
            // rounding mode fails as well as a missing exception.
            EXPECT_EQ(fpscr, c.fpscr_after) << c.what << std::hex << " got " << fpscr;
        }
    }
}

// FCTIW and FCTIWZ share one function and differ only in the truncate argument.
enum Core { FRSP, FRES, FRSQRTE, FCTIW, FCTIWZ };

// Like OpCase, but with one operand and the function chosen by core instead of a kind number.
struct ConvertCase {
    const char *what;
    Core core;
    uint32_t fpscr;
    uint64_t b;
    int written;
    // For the integer conversions the low word is the 32-bit integer and the high word is expected
    // to be 0xFFF80000. Ignored when written is 0.
    uint64_t result;
    uint32_t fpscr_after;
};

// Range is judged after rounding: 2147483647.5 ties to 2147483648 under fctiw, so it saturates to
// 0x7FFFFFFF with VXCVI, while fctiwz truncates it to 2147483647 and is only inexact. Likewise
// -2^31 - 0.5 is valid to nearest but invalid toward -inf. NaNs convert to 0x80000000. The integer
// conversions leave FPRF as it was, and the estimates set no XX, FR or FI even for 1/3.
const ConvertCase convert_cases[] = {
    {"frsp snan", FRSP, 0, 0x7FF0000000000001, 1, DNAN, FX | VX | PPC_FPSCR_VXSNAN | C_QNAN},
    {"frsp snan enabled", FRSP, VE | FR, 0x7FF0000000000001, 0, 0,
     FX | FEX | VX | PPC_FPSCR_VXSNAN | VE},
    {"frsp qnan", FRSP, 0, 0xFFF80000FFFFFFFF, 1, 0xFFF80000E0000000, C_QNAN},
    {"frsp largest toward zero", FRSP, 1, MAX, 1, 0x47EFFFFFE0000000, FX | OX | XX | C_PNORM | 1},
    {"frsp largest nearest", FRSP, 0, MAX, 1, INF, FX | OX | XX | C_PINF},
    {"frsp -0", FRSP, FI, 0x8000000000000000, 1, 0x8000000000000000, C_NZERO},
    {"frsp -inf", FRSP, 0, NEG_INF, 1, NEG_INF, C_NINF},
    {"frsp pi", FRSP, 0, 0x400921FB54442D18, 1, 0x400921FB60000000, FX | XX | FR | FI | C_PNORM},
    {"frsp denormal", FRSP, 0, 1, 1, 0, FX | UX | XX | FI | C_PZERO},
    {"fres 2", FRES, 0, TWO, 1, HALF, C_PNORM},
    {"fres 3", FRES, 0, THREE, 1, 0x3FD5555560000000, C_PNORM},
    {"fres 3 toward +inf, XX kept", FRES, 2 | XX, THREE, 1, 0x3FD5555560000000, XX | C_PNORM | 2},
    {"fres 3 toward zero", FRES, 1, THREE, 1, 0x3FD5555540000000, C_PNORM | 1},
    {"fres 0", FRES, 0, 0, 1, INF, FX | ZX | C_PINF},
    {"fres -0 enabled", FRES, ZE, 0x8000000000000000, 0, 0, FX | FEX | ZX | ZE},
    {"fres -inf", FRES, 0, NEG_INF, 1, 0x8000000000000000, C_NZERO},
    {"fres qnan", FRES, 0, 0x7FF80000FFFFFFFF, 1, 0x7FF80000E0000000, C_QNAN},
    {"fres tiny", FRES, 0, 0x0000000000000010, 1, INF, FX | OX | C_PINF},
    {"frsqrte 4", FRSQRTE, 0, 0x4010000000000000, 1, HALF, C_PNORM},
    {"frsqrte 2", FRSQRTE, FR | FI, TWO, 1, 0x3FE6A09E667F3BCD, C_PNORM},
    {"frsqrte 2 toward zero", FRSQRTE, 1, TWO, 1, 0x3FE6A09E667F3BCC, C_PNORM | 1},
    {"frsqrte smallest denormal", FRSQRTE, 0, 1, 1, 0x6180000000000000, C_PNORM},
    {"frsqrte -0", FRSQRTE, 0, 0x8000000000000000, 1, NEG_INF, FX | ZX | C_NINF},
    {"frsqrte 0 enabled", FRSQRTE, ZE | C_PNORM, 0, 0, 0, FX | FEX | ZX | ZE | C_PNORM},
    {"frsqrte -1", FRSQRTE, 0, 0xBFF0000000000000, 1, DNAN, FX | VX | PPC_FPSCR_VXSQRT | C_QNAN},
    {"frsqrte -inf enabled", FRSQRTE, VE, NEG_INF, 0, 0, FX | FEX | VX | PPC_FPSCR_VXSQRT | VE},
    {"frsqrte +inf", FRSQRTE, 0, INF, 1, 0, C_PZERO},
    {"frsqrte snan keeps its payload", FRSQRTE, 0, 0x7FF0000012345678, 1, 0x7FF8000012345678,
     FX | VX | PPC_FPSCR_VXSNAN | C_QNAN},
    {"fctiw 2147483647.5", FCTIW, 0, 0x41DFFFFFFFE00000, 1, 0xFFF800007FFFFFFF,
     FX | VX | PPC_FPSCR_VXCVI},
    {"fctiwz 2147483647.5", FCTIWZ, 0, 0x41DFFFFFFFE00000, 1, 0xFFF800007FFFFFFF, FX | XX | FI},
    {"fctiw -0.5", FCTIW, 0, 0xBFE0000000000000, 1, 0xFFF8000000000000, FX | XX | FI},
    {"fctiw -0.5 toward -inf", FCTIW, 3, 0xBFE0000000000000, 1, 0xFFF80000FFFFFFFF,
     FX | XX | FR | FI | 3},
    {"fctiw 2.5", FCTIW, 0, 0x4004000000000000, 1, 0xFFF8000000000002, FX | XX | FI},
    {"fctiw 3.5", FCTIW, 0, 0x400C000000000000, 1, 0xFFF8000000000004, FX | XX | FR | FI},
    {"fctiw 1.5 toward +inf", FCTIW, 2, 0x3FF8000000000000, 1, 0xFFF8000000000002,
     FX | XX | FR | FI | 2},
    {"fctiw denormal toward +inf", FCTIW, 2, 1, 1, 0xFFF8000000000001, FX | XX | FR | FI | 2},
    {"fctiw -2^31", FCTIW, 0, 0xC1E0000000000000, 1, 0xFFF8000080000000, 0},
    {"fctiw -2^31 - 0.5", FCTIW, 0, 0xC1E0000000100000, 1, 0xFFF8000080000000, FX | XX | FI},
    {"fctiw -2^31 - 0.5 toward -inf", FCTIW, 3, 0xC1E0000000100000, 1, 0xFFF8000080000000,
     FX | VX | PPC_FPSCR_VXCVI | 3},
    {"fctiw 2^63", FCTIW, 0, 0x43E0000000000000, 1, 0xFFF800007FFFFFFF, FX | VX | PPC_FPSCR_VXCVI},
    {"fctiw -inf", FCTIW, 0, NEG_INF, 1, 0xFFF8000080000000, FX | VX | PPC_FPSCR_VXCVI},
    {"fctiw +inf enabled", FCTIW, VE, INF, 0, 0, FX | FEX | VX | PPC_FPSCR_VXCVI | VE},
    {"fctiw qnan keeps FPRF", FCTIW, C_PNORM | FR, DNAN, 1, 0xFFF8000080000000,
     FX | VX | PPC_FPSCR_VXCVI | C_PNORM},
    {"fctiw snan", FCTIW, 0, 0x7FF0000000000001, 1, 0xFFF8000080000000,
     FX | VX | PPC_FPSCR_VXCVI | PPC_FPSCR_VXSNAN},
    {"fctiw -0", FCTIW, FI, 0x8000000000000000, 1, 0xFFF8000000000000, 0},
};

TEST(PpcFpuCases, ConversionAndEstimateCases)
{
    for (const ConvertCase &c : convert_cases) {
        uint32_t fpscr = c.fpscr;
        uint64_t r = UNSET;
        // Keeps the value defined should a core be added to the enum without a case below; rows
        // that expect a stored result would then fail.
        int written = 0;
        switch (c.core) {
        case FRSP:
            written = ppc_fp_round_single(c.b, &fpscr, &r);
            break;
        case FRES:
            written = ppc_fp_recip_single(c.b, &fpscr, &r);
            break;
        case FRSQRTE:
            written = ppc_fp_rsqrt(c.b, &fpscr, &r);
            break;
        case FCTIW:
        case FCTIWZ:
            // The second argument forces rounding toward zero whatever the mode bits in fpscr say.
            written = ppc_fp_to_int32(c.b, c.core == FCTIWZ, &fpscr, &r);
            break;
        }
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(r, c.written ? c.result : UNSET) << c.what << std::hex << " got " << r;
        EXPECT_EQ(fpscr, c.fpscr_after) << c.what << std::hex << " got " << fpscr;
    }
}

// Checks the helpers that derive FPSCR bits: one recomputes the VX and FEX summaries from the
// causes and enables, the other replaces the result class.
TEST(PpcFpuCases, SummaryAndClass)
{
    // A single invalid cause is enough to raise VX, but without VE it does not raise FEX.
    EXPECT_EQ(ppc_fpscr_summarize(PPC_FPSCR_VXCVI), PPC_FPSCR_VXCVI | VX);
    EXPECT_EQ(ppc_fpscr_summarize(PPC_FPSCR_VXVC | VE), PPC_FPSCR_VXVC | VX | FEX | VE);
    // Summaries passed in with no cause behind them are dropped, so FEX and VX are recomputed and
    // not accumulated.
    EXPECT_EQ(ppc_fpscr_summarize(FEX | VX | XX), XX);
    EXPECT_EQ(ppc_fpscr_summarize(XX | PPC_FPSCR_XE), XX | PPC_FPSCR_XE | FEX);
    // An enable counts only for its own exception: ZE does not turn an underflow into FEX.
    EXPECT_EQ(ppc_fpscr_summarize(UX | ZE), UX | ZE);
    // Starting from all ones shows that the old class is cleared before the new one goes in and
    // that the other bits survive.
    EXPECT_EQ(ppc_fpscr_fprf(0xFFFFFFFF, 0x800FFFFFFFFFFFFF),
              (0xFFFFFFFF & ~PPC_FPSCR_FPRF) | PPC_FPRF_NEG_DENORMAL);
    // A signalling NaN pattern gets the quiet NaN class too.
    EXPECT_EQ(ppc_fpscr_fprf(0, 0xFFF0000000000001), C_QNAN);
}

// The significand has its leading one at bit 62, and the value is significand / 2^62 * 2^exponent,
// so denormals need no special treatment once unpacked.
TEST(PpcFpuCases, UnpackNormalisesDenormals)
{
    ppc_fp_unpacked_t x = ppc_fp_unpack(1);
    EXPECT_EQ(x.cls, PPC_FP_FINITE);
    // The smallest denormal is 2^-1074; its only set bit moves from bit 0 to bit 62.
    EXPECT_EQ(x.exponent, -1074);
    EXPECT_EQ(x.significand, 1ull << 62);
    x = ppc_fp_unpack(0x800FFFFFFFFFFFFF);
    EXPECT_EQ(x.sign, 1);
    // The largest denormal has its top fraction bit at bit 51, worth 2^-1023. Shifting left by 11
    // brings that bit to 62 and leaves eleven zeros below the 52 ones.
    EXPECT_EQ(x.exponent, -1023);
    EXPECT_EQ(x.significand, 0x7FFFFFFFFFFFF800ull);
    // The special values are checked by class alone.
    EXPECT_EQ(ppc_fp_unpack(0x7FF0000000000001).cls, PPC_FP_SNAN);
    EXPECT_EQ(ppc_fp_unpack(0xFFF8000000000000).cls, PPC_FP_QNAN);
    EXPECT_EQ(ppc_fp_unpack(NEG_INF).cls, PPC_FP_INF);
}

}  // namespace
