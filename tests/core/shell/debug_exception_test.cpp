#include <gtest/gtest.h>

#include "core/shell/debug_exception.h"
#include "support/log_capture.h"

namespace {

TEST(DebugExceptionTrace, RingKeepsTheNewest256OldestFirst)
{
    debug_exception_clear();
    for (uint32_t i = 0; i < DEBUG_EXCEPTION_RING + 10; i++)
        debug_exception_trace(0x20, 0x1000 + i, 0x2000 + i, 0, 1, 0, 0x2700, 0, 0);
    ASSERT_EQ(debug_exception_count(), (size_t)DEBUG_EXCEPTION_RING);
    debug_exception_record_t r;
    ASSERT_TRUE(debug_exception_at(0, &r));
    EXPECT_EQ(r.pc, 0x1000u + 10);
    ASSERT_TRUE(debug_exception_at(DEBUG_EXCEPTION_RING - 1, &r));
    EXPECT_EQ(r.pc, 0x1000u + DEBUG_EXCEPTION_RING + 9);
    EXPECT_EQ(r.stacked_pc, 0x2000u + DEBUG_EXCEPTION_RING + 9);
    EXPECT_FALSE(debug_exception_at(DEBUG_EXCEPTION_RING, &r));
    debug_exception_clear();
    EXPECT_EQ(debug_exception_count(), 0u);
}

TEST(DebugExceptionTrace, LogsOnlyWhenTheCategoryAsks)
{
    debug_exception_clear();
    {
        tqtest::LogCapture quiet({"exceptions"}, 0);
        debug_exception_trace(0x10, 0x400, 0x400, 0, 1, 0, 0x2000, 0, 0);
        EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
    }
    tqtest::LogCapture log({"exceptions"}, 1);
    debug_exception_trace(0x08, 0x00401234, 0x00401236, 0x00FFF001, 0, 0x100, 0x2704, 0xB, 1);
    EXPECT_TRUE(log.contains("[EXC] vec=$008  fmt=$B rw=W addr=$00FFF001 pc=$00401234 "
                             "saved_pc=$00401236 sr=$2704 vbr=$00000100  [DOUBLE FAULT]"))
        << log.text();
    debug_exception_record_t r;
    ASSERT_TRUE(debug_exception_at(1, &r));
    EXPECT_EQ(r.format, 0xB);
    EXPECT_EQ(r.read, 0);
    EXPECT_EQ(r.double_fault, 1);
}

}  // namespace
