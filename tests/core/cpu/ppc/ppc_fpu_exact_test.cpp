// The arithmetic and the estimates against exact rational arithmetic
// (tests/support/fpu_reference.py): random and boundary operands in every
// rounding mode and both precisions, the result and FR, FI, XX, UX and OX
// bit for bit; and the host fast path against the integer path.

#include <cstdio>
#include <string>

#include "ppc_fpu_ops.h"
#include "support/fpu_reference.h"

namespace {

using namespace ppcfpu;

// Each reference test first draws its operands from a fixed seed, turns them into text requests
// and sends them in one batch, then replays the same operands through the emulated operation and
// compares bits. Requests and answers are matched by position, so the operand lists must keep the
// order in which requests were added. The last test needs no reference and compares two
// implementations directly. The comparison loops stop after 20 mismatches to keep a broken build's
// output readable.
struct Case {
    int kind, single, mode;
    uint64_t a, b, c;
};

// Operand pairs whose exact results lie on or right beside a rounding
// boundary of either precision.
void add_hard_cases(Operands &gen, std::vector<Case> *cases)
{
    // Each round adds one sum or difference and one fused operation.
    for (int i = 0; i < 400; i++) {
        // The random exponent is replaced by a field starting at 1000, so that subtracting a shift
        // of at most 56 from it cannot borrow into the sign.
        uint64_t a = gen.finite() & ~0x7FF0000000000000ull;
        a |= (uint64_t)(1000 + gen.below(50)) << 52;
        int shift = 24 + (int)gen.below(33);  // b just below a's last bit of either precision
        // Here b takes a's sign and fraction, with the sign flipped at random so that both
        // additions and cancellations occur. A shift of 24 puts b's leading bit at half of a's
        // last single place, and 53 does the same for double.
        uint64_t b = (a & 0x800FFFFFFFFFFFFFull) ^ ((gen.below(2)) << 63);
        b |= (((a >> 52) & 0x7FF) - (uint64_t)shift) << 52;
        if (gen.below(2))
            b &= ~0xFFFFFFFull;
        int mode = (int)gen.below(4);
        cases->push_back({(int)gen.below(2), (int)gen.below(2), mode, a, b, 0});
        // (1 + x)(1 - x) + -1 cancels to -x^2 exactly; with y beside it, the
        // sum needs every bit of the fused product.
        uint64_t x = 0x3FF0000000000000ull | (gen.finite() & 0x000FFFFFFFFFFFFFull);
        // Flipping the sign bit gives exactly -x. The fused case uses x for both factors and y
        // with its lowest bit flipped as the addend.
        uint64_t y = x ^ 0x8000000000000000ull;
        cases->push_back(
            {4 + (int)gen.below(4), (int)gen.below(2), mode, x, y ^ 0x0000000000000001ull, x});
    }
}

// The enables are clear and the operands finite, so a result must be stored each time.
TEST(PpcFpuExact, ArithmeticIsExactlyRoundedWithExactFlags)
{
    Operands gen(0xe4ac7u);
    std::vector<Case> cases;
    for (int i = 0; i < 12000; i++)
        cases.push_back({(int)gen.below(8), (int)gen.below(2), (int)gen.below(4), gen.finite(),
                         gen.finite(), gen.finite()});
    add_hard_cases(gen, &cases);
    std::vector<std::string> requests, answers;
    for (const Case &k : cases)
        requests.push_back("B " + std::to_string(k.kind) + " " + hex(k.a) + " " + hex(k.b) + " " +
                           hex(k.c) + " " + std::to_string(k.single) + " " +
                           std::to_string(k.mode));
    std::string error;
    ASSERT_TRUE(tqtest::fpu_reference_run(requests, &answers, &error)) << error;

    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 20; i++) {
        const Case &k = cases[i];
        unsigned long long want;
        int fr, fi, xx, ux, ox;
        // The answer holds the result in hex, then FR, FI, XX, UX and OX as 0 or 1.
        ASSERT_EQ(sscanf(answers[i].c_str(), "%llx %d %d %d %d %d", &want, &fr, &fi, &xx, &ux, &ox),
                  6)
            << answers[i];
        uint32_t fpscr = (uint32_t)k.mode;
        uint64_t r = 0;
        ASSERT_EQ(ppc_fp_op(k.kind, k.a, k.b, k.c, k.single, &fpscr, &r), 1);
        // There is no term for ZX or VX, so the generator must not supply a zero divisor. XX and
        // FI are taken separately because a disabled overflow sets XX without FI.
        uint32_t want_fpscr = ppc_fpscr_fprf((uint32_t)k.mode, want) | (fr ? PPC_FPSCR_FR : 0) |
                              (fi ? PPC_FPSCR_FI : 0) | (xx ? PPC_FPSCR_XX : 0) |
                              (ux ? PPC_FPSCR_UX : 0) | (ox ? PPC_FPSCR_OX : 0);
        // The input has no sticky bits, so any exception reported is new and must raise FX.
        if (xx || ux || ox)
            want_fpscr |= PPC_FPSCR_FX;
        if (r != want || fpscr != want_fpscr) {
            failures++;
            ADD_FAILURE() << requests[i] << ": " << hex(r) << " fpscr " << hex(fpscr) << ", want "
                          << answers[i] << " fpscr " << hex(want_fpscr);
        }
    }
}

// One batch serves both estimates: all fres requests come first, so the frsqrte answers begin at
// index fres.size().
TEST(PpcFpuExact, EstimatesAreTheExactlyRoundedValues)
{
    Operands gen(0x7e57u);
    std::vector<uint64_t> fres, rsqrt;
    std::vector<int> fres_mode, rsqrt_mode;
    std::vector<std::string> requests, answers;
    for (int i = 0; i < 3000; i++) {
        uint64_t v = gen.finite();
        int mode = (int)gen.below(4);
        fres.push_back(v);
        fres_mode.push_back(mode);
        // The reference computes fres as an ordinary single division, 1.0 / v, in the same mode.
        requests.push_back("B 3 3ff0000000000000 " + hex(v) + " 0 1 " + std::to_string(mode));
    }
    for (int i = 0; i < 3000; i++) {
        // The sign is cleared because a negative operand would be an invalid operation with a NaN
        // result.
        uint64_t v = gen.finite() & ~0x8000000000000000ull;
        int mode = (int)gen.below(4);
        rsqrt.push_back(v);
        rsqrt_mode.push_back(mode);
        requests.push_back("Q " + hex(v) + " " + std::to_string(mode));
    }
    std::string error;
    ASSERT_TRUE(tqtest::fpu_reference_run(requests, &answers, &error)) << error;

    int failures = 0;
    for (size_t i = 0; i < fres.size() && failures < 20; i++) {
        unsigned long long want;
        int fr, fi, xx, ux, ox;
        ASSERT_EQ(sscanf(answers[i].c_str(), "%llx %d %d %d %d %d", &want, &fr, &fi, &xx, &ux, &ox),
                  6);
        uint32_t fpscr = (uint32_t)fres_mode[i];
        uint64_t r = 0;
        ASSERT_EQ(ppc_fp_recip_single(fres[i], &fpscr, &r), 1);
        // Never inexact; overflow and underflow are reported.
        uint32_t want_fpscr = ppc_fpscr_fprf((uint32_t)fres_mode[i], want) |
                              (ux ? PPC_FPSCR_UX | PPC_FPSCR_FX : 0) |
                              (ox ? PPC_FPSCR_OX | PPC_FPSCR_FX : 0);
        if (r != want || fpscr != want_fpscr) {
            failures++;
            ADD_FAILURE() << "fres " << requests[i] << ": " << hex(r) << " fpscr " << hex(fpscr)
                          << ", want " << answers[i];
        }
    }
    for (size_t i = 0; i < rsqrt.size() && failures < 20; i++) {
        const std::string &answer = answers[fres.size() + i];
        unsigned long long want;
        ASSERT_EQ(sscanf(answer.c_str(), "%llx", &want), 1);
        // FR and FI start set to prove that the estimate clears them; the expected value below has
        // neither.
        uint32_t fpscr = (uint32_t)rsqrt_mode[i] | PPC_FPSCR_FR | PPC_FPSCR_FI;
        uint64_t r = 0;
        ASSERT_EQ(ppc_fp_rsqrt(rsqrt[i], &fpscr, &r), 1);
        // No exception bits are expected: positive finite doubles have inverse square roots
        // between about 2^-512 and 2^537, well inside the double range.
        if (r != want || fpscr != ppc_fpscr_fprf((uint32_t)rsqrt_mode[i], want)) {
            failures++;
            ADD_FAILURE() << "frsqrte " << requests[fres.size() + i] << ": " << hex(r) << " fpscr "
                          << hex(fpscr) << ", want " << answer;
        }
    }
}

// The two paths must agree bit for bit wherever the fast one answers, with
// any enables and sticky bits; operands with exponent fields 122 and 123
// straddle the fast path's border.
TEST(PpcFpuExact, FastPathEqualsTheIntegerPath)
{
    Operands gen(0xfa57u);
    int failures = 0;
    for (int i = 0; i < 200000 && failures < 20; i++) {
        int kind = (int)gen.below(8), single = (int)gen.below(2);
        uint64_t a = gen.next(), b = gen.next(), c = gen.next();
        // Clearing RN confines this comparison to rounding to nearest.
        uint32_t fpscr = gen.fpscr() & ~PPC_FPSCR_RN;
        // About a quarter of the rounds get extra enable bits, placed in bits 3 to 7. Summarizing
        // again keeps FEX consistent with them before either path runs.
        if (gen.below(4) == 0)
            fpscr = ppc_fpscr_summarize(fpscr | (uint32_t)gen.below(32) << 3);
        uint32_t fast = fpscr, slow = fpscr;
        // The different presets expose a path that reports a stored result without storing it.
        // They also mean the results can be compared only when ws is nonzero.
        uint64_t rf = 1, rs = 2;
        int wf = ppc_fp_op(kind, a, b, c, single, &fast, &rf);
        int ws = ppc_fp_op_slow(kind, a, b, c, single, &slow, &rs);
        if (wf != ws || fast != slow || (ws && rf != rs)) {
            failures++;
            ADD_FAILURE() << "kind " << kind << " single " << single << " " << hex(a) << " "
                          << hex(b) << " " << hex(c) << " fpscr " << hex(fpscr) << ": fast "
                          << hex(rf) << "/" << hex(fast) << ", slow " << hex(rs) << "/"
                          << hex(slow);
        }
    }
}

}  // namespace
