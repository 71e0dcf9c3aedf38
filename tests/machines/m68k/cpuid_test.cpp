// The CPU-ID page: the value at the top four bytes, fill everywhere else,
// the short-read mode of the later boards, and writes that change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "machines/m68k/cpuid.h"
#include "support/memory_state.h"

namespace {

// Places the CPU-ID page in a fresh 32-bit memory map and reads and writes it through the global
// memory functions, as a running CPU would. The log sink is a plain function pointer that can
// capture nothing, so this pointer leads it to the fixture's own lines. It is set before the hooks
// go in and cleared after they come out, so no log line meets a null pointer.
std::vector<std::string> *g_lines;

class CpuIdWindow : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    cpuid_t cpuid{};
    std::vector<std::string> lines;
    log_hooks_t hooks{};

    void SetUp() override
    {
        g_lines = &lines;
        hooks.line_sink = [](const char *line) { g_lines->push_back(line); };
        log_set_hooks(&hooks);
        log_set_level("board", 2);
        log_set_console("board", 0);
        map = memory_new(32, 0x1000, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        cpuid_init(&cpuid, map, 0xA55A2830);
    }

    void TearDown() override
    {
        memory_free(map);
        tqtest::reset_memory_state();
        log_set_hooks(nullptr);
        log_set_level("board", 0);
        g_lines = nullptr;
    }
};

TEST_F(CpuIdWindow, TheValueSitsInTheLastFourBytesAndFillElsewhere)
{
    EXPECT_EQ(memory_read_32(0x5FFFFFFC), 0xA55A2830u);
    const uint8_t bytes[] = {0xA5, 0x5A, 0x28, 0x30};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(memory_read_8(0x5FFFFFFC + i), bytes[i]) << i;
    EXPECT_EQ(memory_read_16(0x5FFFFFFE), 0x2830u);
    EXPECT_EQ(memory_read_16(0x5FFFFFFC), 0xA55Au);
    for (uint32_t a : {0x5FFFF000u, 0x5FFFF7F0u, 0x5FFFFFF8u})
        EXPECT_EQ(memory_read_32(a), 0xFFFFFFFFu) << std::hex << a;
    EXPECT_EQ(memory_read_8(0x5FFFFFFB), 0xFFu);
}

TEST_F(CpuIdWindow, ShortReadModeAnswersTheLowWordOnly)
{
    // Both fields are changed after cpuid_init and take effect at once, so they are looked at on
    // each access. A long read of $A55A2830 then gives $00002830.
    cpuid.fill = 0;
    cpuid.short_read = 1;
    EXPECT_EQ(memory_read_32(0x5FFFFFFC), 0x2830u);
    EXPECT_EQ(memory_read_32(0x5FFFF000), 0u);
    EXPECT_EQ(memory_read_8(0x5FFFFFFD), 0x5Au);  // byte reads keep their bytes
}

TEST_F(CpuIdWindow, WritesOfEveryWidthAreIgnoredAndLogged)
{
    memory_write_8(0x5FFFFFFC, 0x12);
    memory_write_16(0x5FFFFFFE, 0x3456);
    memory_write_32(0x5FFFFFFC, 0x789ABCDE);
    memory_write_32(0x5FFFF010, 0);
    EXPECT_EQ(memory_read_32(0x5FFFFFFC), 0xA55A2830u);
    EXPECT_EQ(memory_read_32(0x5FFFF010), 0xFFFFFFFFu);
    bool seen = false;
    // The log line shows the address within the 4 KB page and, for the long write of $789ABCDE,
    // only its lowest byte, $DE. The narrower writes are checked only through the unchanged value.
    for (const std::string &l : lines)
        seen |= l.find("CPU-ID write $FFC = $DE ignored (read-only)") != std::string::npos;
    EXPECT_TRUE(seen);
}

}  // namespace
