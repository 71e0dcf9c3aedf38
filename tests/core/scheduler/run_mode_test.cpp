#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/scheduler/pacing.h"
#include "core/scheduler/scheduler.h"
#include "support/event_capture.h"
#include "test_cpu.h"

using namespace sched_test;
using tqtest::EventCapture;

namespace {

int frames_completed;
void count_frame(void)
{
    frames_completed++;
}

struct FrameHook {
    FrameHook()
    {
        frames_completed = 0;
        scheduler_set_frame_hook(count_frame);
    }
    ~FrameHook() { scheduler_set_frame_hook(nullptr); }
};

}  // namespace

TEST(SchedulerRunMode, BudgetStopsAfterItsInstructions)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    EXPECT_FALSE(scheduler_is_running(s.get()));
    ASSERT_TRUE(scheduler_run(s.get(), 1));
    EXPECT_TRUE(scheduler_is_running(s.get()));
    EXPECT_TRUE(scheduler_mode_budgeted(s.get()));
    EXPECT_EQ(scheduler_mode_count(s.get()), 1u);
    EXPECT_EQ(scheduler_mode_owner(s.get()), 0u);

    scheduler_run_frame(s.get(), nullptr, nullptr);
    EXPECT_FALSE(scheduler_is_running(s.get()));
    EXPECT_EQ(s->stop_reason, SCHED_STOP_BUDGET);
    EXPECT_EQ(scheduler_now(s.get()), 12u);  // one instruction at cpi 12
    EXPECT_EQ(cpu.executed, 1u);
    EXPECT_EQ(s->mode_active, 0);  // ended at the end of the frame

    // The rest of the frame waits for the next mode.
    EXPECT_EQ(s->core.frame_remainder, 130224u - 12);
}

TEST(SchedulerRunMode, OverflowingBudgetIsRefusedAfterRemovingTheOldStop)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    ASSERT_TRUE(scheduler_run(s.get(), 1000));
    EXPECT_EQ(s->events->due, 12000u);
    uint32_t modes = scheduler_mode_count(s.get());
    // 2^56 x 3072 does not fit in 64 bits.
    EXPECT_FALSE(scheduler_run(s.get(), 1ull << 56));
    EXPECT_EQ(s->events, nullptr);
    EXPECT_EQ(scheduler_mode_count(s.get()), modes);
    EXPECT_FALSE(scheduler_run(nullptr, 0));
}

TEST(SchedulerRunMode, StopInsideAFrameEndsTheModeOnceAtTheFrameEnd)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    ASSERT_TRUE(scheduler_run(s.get(), 0));
    EXPECT_FALSE(scheduler_mode_budgeted(s.get()));
    int mode_seen_active = -1;
    cpu.on_instruction = [&](uint64_t n) {
        if (n == 100) {
            scheduler_stop(s.get());
            mode_seen_active = s->mode_active;                  // still active inside the frame
            scheduler_stop_reason(s.get(), SCHED_STOP_ASSERT);  // not running: keeps the reason
        }
    };
    scheduler_run_frame(s.get(), nullptr, nullptr);
    EXPECT_EQ(mode_seen_active, 1);
    EXPECT_EQ(s->mode_active, 0);
    EXPECT_EQ(s->stop_reason, SCHED_STOP_REQUEST);
    EXPECT_EQ(cpu.executed, 100u);  // the stopping instruction was the last
    EXPECT_EQ(scheduler_now(s.get()), 1200u);

    // Outside a frame a stop ends an active mode at once.
    ASSERT_TRUE(scheduler_run(s.get(), 0));
    EXPECT_FALSE(scheduler_stop_owner(s.get(), 7));  // another client's mode
    EXPECT_TRUE(scheduler_is_running(s.get()));
    EXPECT_TRUE(scheduler_stop_owner(s.get(), 0));
    EXPECT_EQ(s->mode_active, 0);
    EXPECT_FALSE(scheduler_stop_owner(s.get(), 0));  // no longer running
    EXPECT_EQ(scheduler_stop_reason_name(SCHED_STOP_ASSERT), std::string("assert"));
    EXPECT_EQ(scheduler_stop_reason_name(6), std::string("?"));
}

// A host follows the run modes through their events: one "mode_started" per
// mode and exactly one "mode_ended" with the reason it stopped, in order.
TEST(SchedulerRunMode, EveryModeIsReportedOnceWhenItStartsAndWhenItEnds)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    EventCapture events;

    ASSERT_TRUE(scheduler_run(s.get(), 5));
    scheduler_run_frame(s.get(), nullptr, nullptr);  // the budget ends it inside the frame
    ASSERT_TRUE(scheduler_run(s.get(), 0));
    scheduler_stop(s.get());  // outside a frame: ends at once
    scheduler_stop(s.get());  // nothing left to end
    ASSERT_TRUE(scheduler_run(s.get(), 0));
    cpu.on_instruction = [&](uint64_t n) {
        if (n == 9)  // counted over all modes: the fourth of this one
            scheduler_stop_reason(s.get(), SCHED_STOP_ASSERT);
    };
    scheduler_run_frame(s.get(), nullptr, nullptr);  // ends it at the frame end
    scheduler_stop(s.get());                         // already ended: nothing more

    const std::vector<std::string> expected = {
        "{\"event\":\"mode_started\",\"mode\":1,\"owner\":0,\"budget\":5}",
        "{\"event\":\"mode_ended\",\"mode\":1,\"owner\":0,\"reason\":\"budget\",\"pc\":0,"
        "\"instr_count\":0}",
        "{\"event\":\"mode_started\",\"mode\":2,\"owner\":0,\"budget\":0}",
        "{\"event\":\"mode_ended\",\"mode\":2,\"owner\":0,\"reason\":\"stop_request\",\"pc\":0,"
        "\"instr_count\":0}",
        "{\"event\":\"mode_started\",\"mode\":3,\"owner\":0,\"budget\":0}",
        "{\"event\":\"mode_ended\",\"mode\":3,\"owner\":0,\"reason\":\"assert\",\"pc\":0,"
        "\"instr_count\":0}",
    };
    std::vector<std::string> got;
    for (const auto &e : events.events()) {
        EXPECT_EQ(e.level, 1) << e.json;
        got.push_back(e.json);
    }
    EXPECT_EQ(got, expected) << events.text();
    EXPECT_EQ(cpu.executed, 9u);  // 5 in the first mode, 4 in the third
}

TEST(SchedulerFrames, FrameLengthFollowsTheEffectiveCpi)
{
    struct Case {
        pacing_settings_t pacing;
        uint32_t ecpi;
        uint64_t instructions;
        uint64_t cycles;
    } cases[] = {
        // paced 1.0x at cpi 12
        {{PACING_PACED, 0, 64, 2048}, 3072, 10852, 130224},
        // accelerated, pinned 2.0x: twice the instructions in the same time
        {{PACING_ACCELERATED, 512, 64, 2048}, 1536, 21705, 130230},
        // paced caps a pinned speed at 1.0x; a floor of 0.5x keeps 1.0x
        {{PACING_PACED, 512, 64, 2048}, 3072, 10852, 130224},
        {{PACING_PACED, 0, 128, 2048}, 3072, 10852, 130224},
        // accelerated pinned 8.0x with a ceiling of 4.0x
        {{PACING_ACCELERATED, 2048, 64, 1024}, 768, 43411, 130233},
        // turbo runs the CPU at its own cpi
        {{PACING_TURBO, 2048, 64, 2048}, 3072, 10852, 130224},
    };
    for (const Case &c : cases) {
        TestCpu cpu;
        auto s = make_scheduler(cpu);
        FrameHook hook;
        scheduler_run(s.get(), 0);
        scheduler_run_frame(s.get(), nullptr, &c.pacing);
        EXPECT_EQ(s->ecpi, c.ecpi) << c.pacing.mode << "/" << c.pacing.pinned;
        EXPECT_EQ(cpu.executed, c.instructions) << c.pacing.mode << "/" << c.pacing.pinned;
        EXPECT_EQ(scheduler_now(s.get()), c.cycles) << c.pacing.mode << "/" << c.pacing.pinned;
        EXPECT_EQ(frames_completed, 1);
        EXPECT_EQ(s->core.frame_remainder, 0u);
        EXPECT_TRUE(scheduler_is_running(s.get()));
    }
}

TEST(SchedulerFrames, ACutFrameContinuesWhereItStopped)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    FrameHook hook;
    scheduler_run(s.get(), 4000);
    scheduler_run_frame(s.get(), nullptr, nullptr);
    EXPECT_EQ(frames_completed, 0);
    EXPECT_EQ(cpu.executed, 4000u);
    EXPECT_EQ(s->core.frame_remainder, 130224u - 48000);

    scheduler_run(s.get(), 0);
    scheduler_run_frame(s.get(), nullptr, nullptr);
    EXPECT_EQ(frames_completed, 1);
    EXPECT_EQ(cpu.executed, 10852u);
    EXPECT_EQ(scheduler_now(s.get()), 130224u);
    scheduler_run_frame(s.get(), nullptr, nullptr);
    EXPECT_EQ(frames_completed, 2);
    EXPECT_EQ(scheduler_now(s.get()), 2 * 130224u);
}

// The published speed reaches the host as "speed" events: one per change,
// none when the settings change nothing, and always one when published.
TEST(SchedulerPacing, SpeedChangesAreReportedOnce)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    EventCapture events;

    pacing_settings_t p = {PACING_ACCELERATED, 512, 64, 2048};  // pinned 2.0x
    scheduler_apply_pacing(s.get(), &p);
    scheduler_apply_pacing(s.get(), &p);  // equal settings
    p.pinned = 640;                       // 2.5x
    scheduler_apply_pacing(s.get(), &p);
    p.max = 1024;  // the ceiling does not bind: same speed, no event
    scheduler_apply_pacing(s.get(), &p);
    scheduler_publish_speed(s.get());  // unchanged, but published on request
    p.mode = PACING_PACED;             // back to 1.0x
    scheduler_apply_pacing(s.get(), &p);

    std::vector<std::string> speeds;
    for (const auto &e : events.events()) {
        ASSERT_EQ(e.name, "speed") << events.text();
        EXPECT_EQ(e.level, 1);
        speeds.push_back(EventCapture::field(e, "x256"));
    }
    EXPECT_EQ(speeds, (std::vector<std::string>{"512", "640", "640", "256"})) << events.text();
}

TEST(SchedulerPacing, SetSpeedClampsAndIgnoresNaN)
{
    struct {
        double x;
        uint32_t pinned;
    } cases[] = {{9.0, 2048},  {8.0, 2048},  {0.5, 256}, {1.0, 256}, {2.5, 640},
                 {1.001, 256}, {1.002, 257}, {0.0, 0},   {-3.0, 256}};
    for (auto &c : cases) {
        pacing_settings_t p = PACING_DEFAULTS;
        p.pinned = 1234;
        pacing_set_speed(&p, c.x);
        EXPECT_EQ(p.pinned, c.pinned) << c.x;
    }
    pacing_settings_t p = PACING_DEFAULTS;
    p.pinned = 1234;
    pacing_set_speed(&p, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(p.pinned, 1234u);

    EXPECT_EQ(pacing_mode_convert(0), PACING_PACED);
    EXPECT_EQ(pacing_mode_convert(1), PACING_ACCELERATED);
    EXPECT_EQ(pacing_mode_convert(2), PACING_TURBO);
    EXPECT_EQ(pacing_mode_convert(pacing_mode_convert(1)), 1u);
}

TEST(SchedulerPacing, SpeedAndApplyRules)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    EXPECT_EQ(s->speed, 256u);
    EXPECT_EQ(scheduler_effective_speed(nullptr), 256u);
    EXPECT_EQ(s->governor_level, 6u);

    // Auto: the governor level, raised to the floor, capped by the ceiling.
    pacing_settings_t p = {PACING_ACCELERATED, 0, 64, 2048};
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_EQ(scheduler_effective_speed(s.get()), 256u);
    s->governor_level = 12;  // 8.0x
    EXPECT_EQ(scheduler_effective_speed(s.get()), 2048u);
    s->governor_level = 0;  // 0.25x
    EXPECT_EQ(scheduler_effective_speed(s.get()), 64u);
    s->pacing.min = 192;
    EXPECT_EQ(scheduler_effective_speed(s.get()), 192u);
    s->pacing.mode = PACING_PACED;
    s->governor_level = 12;
    EXPECT_EQ(scheduler_effective_speed(s.get()), 256u);  // paced never goes above 1.0x

    // Applying equal settings changes nothing (not even the governor).
    p = s->pacing;
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_EQ(s->governor_level, 12u);
    p.max = 1024;
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_EQ(s->governor_level, 6u);

    // Turbo publishes the measured ratio, 1.0x until one exists; a mode
    // change resets the measurement.
    p.mode = PACING_TURBO;
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_EQ(s->speed, 256u);
    EXPECT_TRUE(std::isnan(s->turbo[3]));
    struct {
        double ratio;
        uint32_t speed;
    } turbo[] = {{3.14, 3 * 256 + 26}, {0.06, 26}, {0.01, 1}, {12.6, 13 * 256}};
    for (auto &t : turbo) {
        s->turbo[3] = t.ratio;
        EXPECT_EQ(scheduler_effective_speed(s.get()), t.speed) << t.ratio;
    }
    scheduler_update_speed(s.get());
    EXPECT_EQ(s->speed, 13u * 256);
    p.mode = PACING_PACED;
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_TRUE(std::isnan(s->turbo[3]));
    EXPECT_EQ(s->speed, 256u);

    // A ceiling of 0 would divide by zero.
    p = {PACING_ACCELERATED, 0, 0, 0};
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_GT(s->ecpi, 0u);
}
