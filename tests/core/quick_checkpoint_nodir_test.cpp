// What the machine checkpoints do before a machine directory is chosen
// (nothing in this program chooses one).
#include <gtest/gtest.h>

#include "core/object/root.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/runtime_board.h"
#include "support/test_support.h"

#include <cstdlib>
#include <string>

namespace {

TEST(QuickCheckpointWithoutDirectory, SkipsWithANote)
{
    root_init_class();
    rtboard::options = {};
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 100);
    tqtest::console_clear();
    ASSERT_EQ(checkpoint_machine_dir(), nullptr);
    EXPECT_EQ(system_quick_checkpoint("test", true, false), 0);
    EXPECT_EQ(tqtest::console_text(),
              "[checkpoint] no machine directory set, skipping quick checkpoint\n");
    EXPECT_FALSE(system_has_autoload_checkpoint());
    tqtest::LogCapture log({"system"}, 0);
    EXPECT_EQ(system_autoload_checkpoint(nullptr), 1);
    EXPECT_TRUE(log.contains("No valid checkpoint found"));
    EXPECT_EQ(checkpoint_machine(m), -1);
    tqtest::console_clear();
    EXPECT_EQ(system_clear_checkpoints(), 0);
    EXPECT_EQ(tqtest::console_text(), "Cleared 0 checkpoint file(s)\n");
    // The root can still change while no directory is chosen.
    EXPECT_EQ(checkpoint_machine_set_root("/tmp/elsewhere"), 0);
    system_shutdown();
}

// Checked in a child process, so that this program keeps no directory.
TEST(QuickCheckpointWithoutDirectory, ADirectorySetDirectlyCannotBeRotated)
{
    tqtest::TempDir dir;
    std::string path = dir.path() + "/machine";
    EXPECT_EXIT(
        {
            bool chosen = checkpoint_machine_set_dir(path.c_str()) == 0;
            bool refused = checkpoint_machine_set("other", "x") == -1;
            bool kept = checkpoint_machine_dir() && path == checkpoint_machine_dir();
            std::exit(chosen && refused && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
