// Whole guest programs on the 68020 switch core: exceptions taken on
// purpose, each returning through RTE.

#include <gtest/gtest.h>

#include <vector>

#include "m68020_fixture.h"

namespace {

using namespace m68020test;

class M68020Guest : public M68020Test {
protected:
    // Loads an assembled image at address 0 and resets into it.
    void boot(const char *name)
    {
        std::vector<uint8_t> image =
            tqtest::read_file(tqtest::guest_path(std::string(name) + ".bin"));
        ASSERT_FALSE(image.empty());
        std::fill(ram(0), ram(0x10000), 0);
        std::copy(image.begin(), image.end(), ram(0));
        cpu->reset_pending = 1;
    }

    // Runs slices until the CPU stops; false when it does not within limit
    // instructions.
    bool run_until_stopped(int limit)
    {
        for (int i = 0; i < limit && !cpu->stopped; i += 10)
            run(10);
        return cpu->stopped != 0;
    }
};

TEST_F(M68020Guest, ExceptionsReturnThroughRte)
{
    boot("m68020_exception_walk");
    ASSERT_TRUE(run_until_stopped(2000));
    EXPECT_TRUE(cpu->s);
    constexpr uint32_t LOG = 0x2000, EXPECT = 0x800;
    int entries = 0;
    for (uint32_t e = EXPECT; get16(e) != 0; e += 6, entries++) {
        uint32_t log = LOG + 16 * (uint32_t)entries;
        uint16_t format_vector = get16(log);
        EXPECT_EQ(format_vector, get16(e)) << "entry " << entries;
        EXPECT_EQ(get32(log + 4), get32(e + 2)) << "entry " << entries;
        // Format 2 carries the instruction's address: here the instruction
        // just before the stacked PC, or the traced NOP.
        if ((format_vector >> 12) == 2) {
            EXPECT_LT(get32(log + 8), get32(log + 4)) << "entry " << entries;
        }
        if (format_vector == 0xB008) {
            EXPECT_EQ(get32(log + 12), BUS_ERROR_BASE);  // the fault address
        }
    }
    EXPECT_EQ(entries, 10);
    EXPECT_EQ(get32(0x1FFC), LOG + 16 * (uint32_t)entries);  // no extra entry
}

}  // namespace
