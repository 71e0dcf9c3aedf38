// The FPU instruction routines against an independent PowerPC: the user-mode
// emulator runs ppc_fpu_oracle.ppc.s on the same instruction words, operands
// and FPSCR, and the target register, FPSCR and CR must agree bit for bit.

#include <map>
#include <string>

#include "ppc_fixture.h"
#include "ppc_fpu_ops.h"

namespace {

using namespace ppcfpu;

constexpr size_t IN = 40, OUT = 16;

struct Record {
    uint32_t op, fpscr;
    uint64_t f1, a, b, c;
};

void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 3; i >= 0; i--)
        v.push_back((uint8_t)(x >> (8 * i)));
}

void put64(std::vector<uint8_t> &v, uint64_t x)
{
    put32(v, (uint32_t)(x >> 32));
    put32(v, (uint32_t)x);
}

// The emulator's own choices where the architecture leaves room or where it
// departs from it; those bits are checked against the exact reference in
// ppc_fpu_exact_test.cpp instead. Returns false when nothing is comparable.
bool comparable(const Record &r, uint32_t fpscr_after, uint32_t *fpscr_mask, uint64_t *f1_mask)
{
    // FR: the emulator does not track the direction of rounding.
    uint32_t m = PPC_FPSCR_FR;
    // FX: it sets it on every exception, even one whose bit was already set.
    if (r.fpscr & 0x1FF80700)
        m |= PPC_FPSCR_FX;
    // FI after an untrapped overflow: it keeps the rounding's, here it is 0.
    if (fpscr_after & PPC_FPSCR_OX)
        m |= PPC_FPSCR_FI;
    *f1_mask = ~0ull;
    *fpscr_mask = ~m;
    bool directed = (r.fpscr & PPC_FPSCR_RN) >= 2;
    switch (r.op) {
    case FNMADD:
    case FNMSUB:
    case FNMADDS:
    case FNMSUBS:
        // It rounds the negated value; the negation follows the rounding here.
        return !directed;
    case FCTIW:
    case FCTIWZ:
    case FCTIW_DOT:
        // The high word and FPRF are undefined; it sign-extends and classes.
        *f1_mask = 0xFFFFFFFFull;
        m |= PPC_FPSCR_FPRF;
        break;
    case FRES:
    case FRSQRTE:
        // Its estimates are double-rounded and reported inexact; its
        // reciprocal of zero is not infinite.
        if (r.op == FRES && (r.b << 1) == 0)
            return false;
        if (r.op == FRSQRTE && !(r.b >> 63) && (r.b & 0x7FFFFFFFFFFFFFFFull) != 0 &&
            (r.b & 0x7FF0000000000000ull) != 0x7FF0000000000000ull)
            return false;
        m |= PPC_FPSCR_XX | PPC_FPSCR_FI | PPC_FPSCR_FX;
        break;
    case FCMPU_CR2:
    case FCMPO_CR2:
        m |= PPC_FPSCR_FI | 0x10000;  // it clears FI and writes the class bit C
        break;
    case MTFSF_FF:
    case MTFSF_DOT_81:
        m |= 0x800;  // it does not keep the reserved bit
        break;
    case MTFSB1_3:
    case MTFSB1_1:
    case MTFSB1_21:
        m |= PPC_FPSCR_FX;  // it does not set FX with an exception bit
        break;
    }
    *fpscr_mask = ~m;
    return true;
}

TEST(PpcFpuOracle, InstructionsAgreeWithAnIndependentImplementation)
{
    if (!ppctest::oracle_available())
        GTEST_SKIP() << "needs qemu-ppc (qemu-user) and powerpc-linux-gnu-ld";
    Operands gen(0x5eed0f9u);
    std::vector<Record> records;
    for (int i = 0; i < 12000; i++) {
        Record r;
        r.op = (uint32_t)(i < FPU_OP_COUNT * 20 ? i % FPU_OP_COUNT : gen.below(FPU_OP_COUNT));
        r.fpscr = gen.fpscr();
        r.f1 = 0x123456789ABCDEF0ull;
        r.a = gen.next();
        r.b = gen.next();
        r.c = gen.next();
        if (r.op == MTFSF_FF || r.op == MTFSF_DOT_81)
            r.b &= ~(uint64_t)0xF8;
        records.push_back(r);
    }
    std::vector<uint8_t> input, output;
    for (const Record &r : records) {
        put32(input, r.op);
        put32(input, r.fpscr);
        put64(input, r.f1);
        put64(input, r.a);
        put64(input, r.b);
        put64(input, r.c);
    }
    ASSERT_EQ(input.size(), records.size() * IN);
    ASSERT_TRUE(ppctest::run_oracle({"ppc_fpu_oracle.o", "ppc_fpu_ops.o"}, input, &output));
    ASSERT_EQ(output.size(), records.size() * OUT);

    ppc_t *cpu = ppc_create(nullptr, PPC_750);
    ASSERT_NE(cpu, nullptr);
    cpu->msr = PPC_MSR_FP;
    std::map<int, int> failures;
    size_t skipped = 0;
    for (size_t i = 0; i < records.size(); i++) {
        const Record &r = records[i];
        const uint8_t *o = &output[i * OUT];
        uint64_t want_f1 =
            (uint64_t)memory_load_be<uint32_t>(o) << 32 | memory_load_be<uint32_t>(o + 4);
        uint32_t want_fpscr = memory_load_be<uint32_t>(o + 8);
        uint32_t want_cr = memory_load_be<uint32_t>(o + 12);
        cpu->fpscr = r.fpscr;
        cpu->cr = 0;
        cpu->fpr[1] = r.f1;
        cpu->fpr[2] = r.a;
        cpu->fpr[3] = r.b;
        cpu->fpr[4] = r.c;
        execute(cpu, (int)r.op);
        uint32_t fpscr_mask;
        uint64_t f1_mask;
        if (!comparable(r, cpu->fpscr, &fpscr_mask, &f1_mask)) {
            skipped++;
            continue;
        }
        // CR1 of the record forms carries FX.
        uint32_t cr_mask = (fpscr_mask & PPC_FPSCR_FX) ? ~0u : ~0x08000000u;
        if (((cpu->fpr[1] ^ want_f1) & f1_mask) == 0 &&
            ((cpu->fpscr ^ want_fpscr) & fpscr_mask) == 0 && ((cpu->cr ^ want_cr) & cr_mask) == 0)
            continue;
        if (failures[(int)r.op]++ < 3)
            ADD_FAILURE() << "op " << r.op << " fpscr " << hex(r.fpscr) << " a " << hex(r.a)
                          << " b " << hex(r.b) << " c " << hex(r.c) << ": f1 " << hex(cpu->fpr[1])
                          << " want " << hex(want_f1) << ", fpscr " << hex(cpu->fpscr) << " want "
                          << hex(want_fpscr) << ", cr " << hex(cpu->cr) << " want " << hex(want_cr);
    }
    for (auto [op, n] : failures)
        ADD_FAILURE() << "op " << op << ": " << n << " mismatches";
    EXPECT_LT(skipped, records.size() / 10);
    ppc_free(cpu);
}

}  // namespace
