/*
 * Records made-up processor exceptions and checks where they surface: in the shared ring, in the
 * log line written as each one is recorded, and in the console dump. The 68k and PowerPC recording
 * calls feed the same ring, so a test must tell its own events from earlier ones, by counting from
 * the newest entry or by using pc values it can recognise. Tests that read the console clear it
 * first. The last test checks the console's formatted print by itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/memory/memory_fixture.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_exception.h"
#include "core/shell/debug_services.h"
#include "support/console_capture.h"
#include "support/log_capture.h"

namespace {

// The ring is process-wide and never cleared: each test reads what it added
// relative to the total it found.
const exc_trace_entry_t &newest(unsigned back = 0)
{
    // The cast wraps the index modulo 256, so when next is 0 the newest entry is read from slot
    // 255. This holds only while the ring has 256 slots.
    return exc_trace_ring.entries[(uint8_t)(exc_trace_ring.next - 1 - back)];
}

TEST(DebugExceptionTrace, RingKeepsTheNewest256)
{
    const uint64_t before = exc_trace_ring.total;
    // With 256 slots this records 266 events, i from 0 to 265, and the first ten are overwritten.
    // The newest pc is then 0x1109 and the oldest kept is 0x100A.
    for (uint32_t i = 0; i < EXC_TRACE_SIZE + 10; i++)
        debug_exception_trace(0x20, 0x1000 + i, 0x2000 + i, 0, 1, 0, 0x2700, 0, 0);
    EXPECT_EQ(exc_trace_ring.total, before + EXC_TRACE_SIZE + 10);
    EXPECT_EQ(newest().pc, 0x1000u + EXC_TRACE_SIZE + 9);
    EXPECT_EQ(newest(EXC_TRACE_SIZE - 1).pc, 0x1000u + 10);  // the oldest kept
    EXPECT_EQ(newest().arch, 0);

    // A PowerPC event reuses the 68k fields: the vector is kept in format, the fault address in
    // addr and the msr in vbr. Readers need arch to tell which meaning applies.
    debug_exception_trace_ppc(0x300, 0x4000, 0x4004, 0xDEAD0000, 0x1032);
    const exc_trace_entry_t &p = newest();
    EXPECT_EQ(p.arch, 1);
    EXPECT_EQ(p.saved_pc, 0x4004u);
    EXPECT_EQ(p.addr, 0xDEAD0000u);
    EXPECT_EQ(p.vbr, 0x1032u);
    EXPECT_EQ(p.format, 0x300);
}

TEST(DebugExceptionTrace, LogsOnlyWhenTheCategoryAsks)
{
    {
        tqtest::LogCapture quiet({"exceptions"}, 0);
        debug_exception_trace(0x10, 0x400, 0x400, 0, 1, 0, 0x2000, 0, 0);
        EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
    }
    tqtest::LogCapture log({"exceptions"}, 1);
    // An rw of 0 prints as W and 1 as R. The two spaces after the vector are where a trap name
    // would stand.
    debug_exception_trace(0x08, 0x00401234, 0x00401236, 0x00FFF001, 0, 0x100, 0x2704, 0xB, 1);
    EXPECT_TRUE(log.contains("[EXC] vec=$008  fmt=$B rw=W addr=$00FFF001 pc=$00401234 "
                             "saved_pc=$00401236 sr=$2704 vbr=$00000100  [DOUBLE FAULT]"))
        << log.text();
    debug_exception_trace_ppc(0x300, 0x4000, 0x4004, 0xDEAD0000, 0x1032);
    EXPECT_TRUE(log.contains("[EXC] vec=$00300 dar=$DEAD0000 pc=$00004000 srr0=$00004004 "
                             "msr=$00001032"))
        << log.text();
}

TEST(DebugExceptionTrace, DumpFiltersRoutineVectors)
{
    debug_exception_trace(0x80, 0x500, 0x502, 0, 0, 0, 0x2000, 0, 0);       // TRAP #0
    debug_exception_trace(0x0C, 0x600, 0x600, 0x1235, 1, 0, 0x2000, 0, 0);  // address error
    tqtest::console_clear();
    debug_exception_dump(1);
    const std::string &text = tqtest::console_text();
    EXPECT_NE(text.find("routine traps/IRQs filtered) ===\n"), std::string::npos) << text;
    EXPECT_NE(text.find("vec=$00C fmt=$0 rw=R addr=$00001235 pc=$00000600"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("pc=$00000500"), std::string::npos) << text;
    tqtest::console_clear();
    // The routine event was still recorded: the filter acts on the dump's output, not on what
    // enters the ring.
    debug_exception_dump(0);
    EXPECT_NE(tqtest::console_text().find("pc=$00000500"), std::string::npos);
}

TEST(DebugExceptionTrace, DumpShowsTheNewest256OldestFirst)
{
    // 300 events overwrite the first 44, so the dump must open with i = 45, which is 0x2D.
    // Counting from 1 makes the low digits of each pc the event's own number.
    for (uint32_t i = 1; i <= 300; i++)
        debug_exception_trace(0x10, 0x100000 + i, 0, 0, 0, 0, 0x2000, 0, 0);
    tqtest::console_clear();
    debug_exception_dump(0);
    const std::string &text = tqtest::console_text();
    char header[96];
    snprintf(header, sizeof header, "(%u total events, showing 256) ===\n",
             (uint32_t)exc_trace_ring.total);
    EXPECT_NE(text.find(header), std::string::npos) << text.substr(0, 200);
    size_t first = text.find("pc=$");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.substr(first, 12), "pc=$0010002D");  // the 45th of the 300
    EXPECT_EQ(text.find("pc=$0010002C"), std::string::npos);
    EXPECT_NE(text.find("pc=$0010012C"), std::string::npos);  // the 300th
}

class DebugExceptionTrap : public memtest::MemoryTest {
protected:
    void SetUp() override
    {
        MemoryTest::SetUp();
        make(24, 0x10000);
        map_ram(0x10000 / MEMORY_PAGE_SIZE);
        memory_poke_16(0x2000, 0xA9A0);
        debug_mac_views_check = debug_mac_views_default;
    }
    void TearDown() override
    {
        // The mode and the hook are globals that outlive the fixture, so they are put back here or
        // later tests would run with this one's settings.
        debug_mac_mode = DEBUG_MAC_AUTO;
        debug_mac_views_check = nullptr;
        MemoryTest::TearDown();
    }
};

TEST_F(DebugExceptionTrap, ATrapLinesNameTheTrapOnlyWithMacintoshViews)
{
    tqtest::LogCapture log({"exceptions"}, 1);
    debug_mac_mode = DEBUG_MAC_OFF;
    debug_exception_trace(0x28, 0x2000, 0x2000, 0, 0, 0, 0x2000, 0, 0);
    debug_mac_mode = DEBUG_MAC_ON;
    // The same event is recorded twice over the same word in memory, so only the mode can account
    // for the name in the second line.
    debug_exception_trace(0x28, 0x2000, 0x2000, 0, 0, 0, 0x2000, 0, 0);
    EXPECT_TRUE(log.contains("[EXC] vec=$028  fmt=$0 rw=W addr=$00000000 pc=$00002000"))
        << log.text();
    EXPECT_TRUE(log.contains("[EXC] vec=$028 _GetResource fmt=$0 rw=W")) << log.text();
}

TEST(DebugConsole, LongTextsAreNeverCut)
{
    // The marker and the number come after 3000 characters, so output cut at a smaller fixed size
    // would lose them and fail the comparison.
    std::string text(3000, 'x');
    text += "end";
    tqtest::console_clear();
    debug_printf("%s|%d\n", text.c_str(), 42);
    EXPECT_EQ(tqtest::console_text(), text + "|42\n");
}

}  // namespace
