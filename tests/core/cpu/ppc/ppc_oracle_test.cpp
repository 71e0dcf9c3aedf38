// The divide and shift helpers against an independent PowerPC: the user-mode
// emulator runs ppc_oracle.ppc.s, which prints each operand pair with the
// results, XER and CR of divwo., divwuo. and sraw.; the helpers must agree on
// every one of them.

#include <string>

#include "core/cpu/ppc/ppc_helpers.h"
#include "ppc_fixture.h"

namespace {

using ppctest::insn;
using ppctest::PpcTest;

constexpr size_t RECORD_WORDS = 11;

TEST_F(PpcTest, DividesAndShiftsAgreeWithAnIndependentImplementation)
{
    if (!ppctest::oracle_available())
        GTEST_SKIP() << "needs qemu-ppc (qemu-user) and powerpc-linux-gnu-ld";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ppctest::run_oracle({"ppc_oracle.o"}, {}, &bytes));
    ASSERT_EQ(bytes.size() % (4 * RECORD_WORDS), 0u);
    size_t records = bytes.size() / (4 * RECORD_WORDS);
    ASSERT_GE(records, 10u);

    make(604);
    struct Op {
        const char *name;
        int which;
        void (*run)(ppc_t *, uint32_t);
    };
    const Op ops[] = {
        {"divwo.", ppctest::DIVWO_DOT, ppc_divw},
        {"divwuo.", ppctest::DIVWUO_DOT, ppc_divwu},
        {"sraw.", ppctest::SRAW_DOT, ppc_sraw},
    };
    for (size_t r = 0; r < records; r++) {
        uint32_t w[RECORD_WORDS];
        for (size_t i = 0; i < RECORD_WORDS; i++)
            w[i] = memory_load_be<uint32_t>(&bytes[4 * (r * RECORD_WORDS + i)]);
        for (int k = 0; k < 3; k++) {
            cpu->xer = 0;
            cpu->cr = 0;
            cpu->gpr[4] = w[0];
            cpu->gpr[5] = w[1];
            ops[k].run(cpu, insn(ops[k].which));
            const uint32_t *want = &w[2 + 3 * k];
            std::string what =
                std::string(ops[k].name) + " " + std::to_string(w[0]) + ", " + std::to_string(w[1]);
            EXPECT_EQ(cpu->gpr[3], want[0]) << what;
            EXPECT_EQ(cpu->xer, want[1]) << what;
            EXPECT_EQ(cpu->cr, want[2]) << what;
        }
    }
}

}  // namespace
