// A whole guest program on a 68020 with an MC68851 and a 68881: two-level
// translation, a page fault mended by its handler, PTEST, and a
// floating-point loop whose result the host's extended arithmetic checks.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "m68020_pmmu_fixture.h"

namespace {

using namespace m68020test;

class M68020PmmuGuest : public M68020PmmuTest {};

TEST_F(M68020PmmuGuest, TranslatesFaultsAndComputes)
{
    std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68020_pmmu_walk.bin"));
    ASSERT_FALSE(image.empty());
    std::copy(image.begin(), image.end(), ram(0));
    cpu->reset_pending = 1;
    for (int i = 0; i < 100000 && !cpu->stopped; i += 100)
        run(100);
    ASSERT_TRUE(cpu->stopped);
    EXPECT_TRUE(ctx->enabled);

    constexpr uint32_t OUT = 0x3000;
    EXPECT_EQ(get32(OUT), 0x11223344u) << "read through the table";
    EXPECT_EQ(get32(OUT + 4), 0x55667788u) << "read again after the fault";
    EXPECT_EQ(get32(OUT + 8), 1u) << "one fault";
    EXPECT_EQ(get32(OUT + 12), 0x401020u);
    EXPECT_EQ(get16(OUT + 16) & 0x8400, 0) << "PTEST: no bus error, not invalid";
    EXPECT_EQ(get32(OUT + 20), 0x12004u) << "the page descriptor of $401000";

    // The host's 64-bit-mantissa arithmetic, rounding to nearest, in the
    // guest's order.
    if (std::numeric_limits<long double>::digits != 64)
        GTEST_SKIP() << "the host has no extended precision to check the sum against";
    long double sum = 0;
    uint32_t k = 0;
    while (sum <= 3) {
        k++;
        sum += 1.0L / (long double)k;
    }
    double expect = (double)sum;
    uint64_t bits = (uint64_t)get32(OUT + 24) << 32 | get32(OUT + 28);
    double got;
    std::memcpy(&got, &bits, sizeof got);
    EXPECT_EQ(get32(OUT + 32), k);
    EXPECT_EQ(got, expect);
}

}  // namespace
