// The FPU's conditionals through the 68020's coprocessor interface against
// an independent model: m68020_fpu_cond.68020.s runs under qemu-m68k as a
// Linux program and on this core, and both give the same bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m68020_fixture.h"

namespace {

using namespace m68020test;

bool have_tool(const char *tool)
{
    std::string out;
    return tqtest::run(std::string("command -v ") + tool, &out) == 0;
}

class M68020FpuOracle : public M68020Test {
protected:
    static constexpr uint32_t TEXT = 0x20000;
    static constexpr uint32_t TRAP0 = 32;

    // Runs the image at TEXT in supervisor mode; TRAP #0 is the Linux system
    // call: write appends the bytes it names, exit ends the run.
    std::vector<uint8_t> run_here(const std::vector<uint8_t> &image)
    {
        std::vector<uint8_t> out;
        std::copy(image.begin(), image.end(), ram(TEXT));
        cpu->pc = TEXT;
        for (int i = 0; i < 100000; i++) {
            run(1);
            if (cpu->pc != handler(TRAP0))
                continue;
            if (cpu->d[0] != 4)
                break;
            out.insert(out.end(), ram(cpu->d[2]), ram(cpu->d[2] + cpu->d[3]));
            cpu->pc = frame().pc;
            cpu->a[7] += 8;
        }
        return out;
    }
};

TEST_F(M68020FpuOracle, ConditionalsMatchQemu)
{
    for (const char *tool : {"qemu-m68k", "m68k-linux-gnu-ld"})
        if (!have_tool(tool))
            GTEST_SKIP() << tool << " is not installed (packages qemu-user, "
                         << "binutils-m68k-linux-gnu)";
    std::string bin = tqtest::guest_path("m68020_fpu_cond.bin");
    std::string object = bin.substr(0, bin.size() - 4) + ".o";
    tqtest::TempDir dir;
    std::string program = dir.file("fpu_cond");
    std::string out;
    ASSERT_EQ(
        tqtest::run("m68k-linux-gnu-ld -Ttext=0x10000 -o '" + program + "' '" + object + "'", &out),
        0)
        << out;
    // Its messages kept out of the program's output.
    tqtest::run("{ qemu-m68k -cpu m68020 '" + program + "' 2>/dev/null; }", &out);
    std::vector<uint8_t> theirs(out.begin(), out.end());
    std::vector<uint8_t> ours = run_here(tqtest::read_file(bin));

    constexpr size_t PAIRS = 10, BYTES = 40;
    ASSERT_EQ(theirs.size(), PAIRS * BYTES) << "qemu did not run the program through";
    ASSERT_EQ(ours.size(), PAIRS * BYTES) << "this core did not run the program through";
    static const char *const pairs[PAIRS] = {"1 vs 2",   "2 vs 1",    "1 vs 1",    "+0 vs -0",
                                             "NaN vs 1", "-1 vs NaN", "+inf vs 1", "-inf vs +inf",
                                             "-2 vs -1", "NaN vs NaN"};
    for (size_t p = 0; p < PAIRS; p++) {
        bool nan = std::string(pairs[p]).find("NaN") != std::string::npos;
        for (size_t i = 0; i < BYTES; i++) {
            size_t at = p * BYTES + i;
            // 0-31 FScc by predicate, 32-35 FPSR, 36 FBOGT, 37 FBNLE.L, 38-39
            // FSULE to the low byte of a data register. qemu-m68k sets
            // neither BSUN nor IOP when a signalling predicate meets a NaN,
            // which the 68881 does: FPSR's exception and accrued bytes are
            // checked against the 68881's rule there.
            uint8_t expect = (nan && (i == 34 || i == 35)) ? 0x80 : theirs[at];
            EXPECT_EQ(ours[at], expect) << pairs[p] << ", byte " << i;
        }
    }
}

}  // namespace
