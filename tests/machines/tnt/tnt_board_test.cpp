// The TNT board built whole: every model creates, resets its PowerPC into the
// ROM, maps RAM, ROM and the chips' windows, and its parts round-trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/machine_config.h"
#include "core/config/machine_model.h"
#include "core/cpu/ppc/ppc.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/object/root.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "machines/tnt/tnt_board.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "tnt_fixture.h"

namespace {

using TntBoard = tnt_test::TntMachine;

TEST_F(TntBoard, EveryModelBuildsAndResetsIntoTheRom)
{
    for (const char *id : {"pm7500", "pm8500", "pm9500", "ans500", "ans700", "pm7300", "pm7600",
                           "pm8600", "pm9600", "pm7200"}) {
        SCOPED_TRACE(id);
        tqtest::LogCapture log({"system", "board", "video", "platinum"}, 0);
        ASSERT_NE(boot(id, 32), nullptr);
        EXPECT_FALSE(log.contains("Error")) << log.text();
        ASSERT_NE(m->ppc, nullptr);
        EXPECT_EQ(m->ppc->pc, 0xFFF00100u);
        for (const char *p : {"memory", "cpu", "scheduler", "via1", "cuda", "tnt", "tnt.av"})
            EXPECT_TRUE(has_part(p)) << p;
        // The ROM answers at the top of the address space, RAM from 0 (where
        // in the buffer is the memory controller's reset layout).
        EXPECT_EQ(memory_read_8(0xFFF00100), 0x48);
        memory_write_8(0x1000, 0x5A);
        EXPECT_EQ(memory_read_8(0x1000), 0x5A);
        bool platinum = std::string(id) == "pm7200";
        EXPECT_EQ(board()->memctl, platinum ? &platinum_memctl_ops : &hammerhead_memctl_ops);
        // The memory controller's identity through its window.
        EXPECT_EQ(memory_read_32(0xF8000000), platinum ? PLATINUM_ID : 0x39000000u);
        system_shutdown();
        m = nullptr;
    }
}

TEST_F(TntBoard, RunsAndRoundTripsTheBoardParts)
{
    ASSERT_NE(boot("pm8500", 32), nullptr);
    scheduler_run_cycles(m->scheduler, 200000);
    board()->control.regs[20] = 640;
    board()->gc.mask = 0x12345678;
    std::string path = dir.file("tnt.tqcp");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    config_t *back = system_restore(path.c_str());
    ASSERT_NE(back, nullptr);
    m = back;
    EXPECT_EQ(board()->gc.mask, 0x12345678u);
    EXPECT_EQ(board()->control.regs[20], 640u);
}

}  // namespace
