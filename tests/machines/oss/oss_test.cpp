// The OSS on its own: what its restore refuses.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/scheduler/test_cpu.h"
#include "machines/oss/oss.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

TEST(Oss, CheckpointRefusesACounterBaseAfterTheRestoredTime)
{
    sched_test::TestCpu cpu;
    sched_test::SchedulerPtr sched = sched_test::make_scheduler(cpu);
    scheduler_set_frequency(sched.get(), 1000000);
    scheduler_set_cpi(sched.get(), 1);
    scheduler_run_cycles(sched.get(), 5000);
    const auto now = (int64_t)scheduler_now_ns(sched.get());
    ASSERT_GT(now, 0);
    tqtest::TempDir dir;
    tqtest::LogCapture log({"board"}, 0);
    oss_t *oss = oss_init(nullptr, nullptr, nullptr, sched.get(), nullptr);
    ASSERT_NE(oss, nullptr);
    auto save = [&] { return tqtest::block_of(oss, OSS_SAVED, "oss_t"); };
    // A running counter reads its count plus the time since its base: a base
    // ahead of now would wrap that to years.
    tqtest::expect_refused(
        dir, log, save(), {TQ_FORGE(oss_t, base_time, now + 1000, INT64_MAX, -1)},
        [&](checkpoint_t *in) {
            oss_free(oss);
            oss = oss_init(nullptr, nullptr, nullptr, sched.get(), in);
        },
        save);
    EXPECT_EQ(oss_counter(oss), 0u);
    oss_free(oss);
}

}  // namespace
