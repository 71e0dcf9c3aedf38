#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"
#include "test_cpu.h"

using namespace sched_test;

namespace {

std::vector<uint64_t> fired_data;
void record_data(void *, uint64_t data)
{
    fired_data.push_back(data);
}
void other_callback(void *, uint64_t data)
{
    fired_data.push_back(1000 + data);
}

}  // namespace

TEST(SchedulerTime, ConversionsAndTickRatio)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    EXPECT_EQ(s->frequency, 7833600u);
    EXPECT_EQ(s->core.cpi, 12);
    EXPECT_EQ(s->ecpi, 12u * 256);
    EXPECT_EQ(s->tick_ratio, 2560u);  // 10 cycles per tick

    struct {
        uint64_t ns, cycles;
    } cases[] = {
        {1, 1},                     // the minimum
        {127, 1},                   // 0.99 cycles
        {128, 1},                   // 1.0027 cycles
        {1000000000, 7833600},      // exactly one second
        {2500000000ull, 19584000},  // whole seconds and a remainder
    };
    for (auto &c : cases)
        EXPECT_EQ(scheduler_ns_to_cycles(s.get(), c.ns), c.cycles) << c.ns << " ns";

    scheduler_set_frequency(s.get(), 15667200);
    EXPECT_EQ(s->tick_ratio, 5120u);
    scheduler_set_tick_cycles(s.get(), 7);
    EXPECT_EQ(s->tick_ratio, 7u * 256);

    scheduler_set_frequency(s.get(), 1000000);
    s->core.cycle_base = 2500;
    EXPECT_DOUBLE_EQ(scheduler_now_ns(s.get()), 2500000.0);

    scheduler_set_cpi(s.get(), 0);  // refused: the loop divides by it
    scheduler_set_cpi(s.get(), 256);
    EXPECT_EQ(s->core.cpi, 12);
    scheduler_set_cpi(s.get(), 20);
    EXPECT_EQ(s->ecpi, 20u * 256);

    // NULL is ignored everywhere.
    scheduler_set_frequency(nullptr, 1);
    scheduler_end_slice(nullptr);
    EXPECT_EQ(scheduler_instr_count(nullptr), 0u);
    EXPECT_EQ(scheduler_current_instr_count(), 0u);
    scheduler_free(nullptr);
}

TEST(SchedulerEvents, DueOrderAndTieBreaks)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    fired_data.clear();
    scheduler_schedule(s.get(), record_data, nullptr, 3, 50, 0, false);
    scheduler_schedule(s.get(), record_data, nullptr, 1, 20, 0, false);
    scheduler_schedule(s.get(), record_data, nullptr, 2, 20, 0, false);  // same cycle: after 1
    scheduler_schedule(s.get(), record_data, nullptr, 0, 10, 0, false);
    scheduler_dispatch(&s->events, 19);
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{0}));
    scheduler_dispatch(&s->events, 100);
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(s->events, nullptr);
}

namespace {
scheduler_t *chain_s;
void chain_now(void *, uint64_t data)
{
    fired_data.push_back(data);
    if (data < 3)
        scheduler_schedule(chain_s, chain_now, nullptr, data + 1, 0, 0, false);
}
int periodic_fires;
void periodic_cancel_self(void *owner, uint64_t)
{
    if (++periodic_fires == 2)
        scheduler_cancel(chain_s, periodic_cancel_self, owner);
}
}  // namespace

TEST(SchedulerEvents, CallbacksScheduleForNowAndCancelTheirRepeat)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    chain_s = s.get();
    fired_data.clear();
    scheduler_schedule(s.get(), chain_now, nullptr, 0, 5, 0, false);
    uint64_t before = scheduler_events_fired();
    scheduler_dispatch(&s->events, 5);
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{0, 1, 2, 3}));  // all in the same dispatch
    EXPECT_EQ(scheduler_events_fired() - before, 4u);

    // A periodic event repeats every period until its callback cancels it.
    int owner;
    periodic_fires = 0;
    scheduler_schedule(s.get(), periodic_cancel_self, &owner, 0, 10, 0, true);
    EXPECT_EQ(s->events->due, 10u);
    scheduler_dispatch(&s->events, 10);
    ASSERT_NE(s->events, nullptr);
    EXPECT_EQ(s->events->due, 20u);
    scheduler_dispatch(&s->events, 1000);
    EXPECT_EQ(periodic_fires, 2);
    EXPECT_EQ(s->events, nullptr);

    // A periodic event of no delay would repeat forever at one cycle: it fires once.
    scheduler_schedule(s.get(), record_data, nullptr, 9, 0, 0, true);
    fired_data.clear();
    scheduler_dispatch(&s->events, 1000);
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{9}));
}

TEST(SchedulerEvents, CancelForgetAndQueries)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    int a, b;
    scheduler_schedule(s.get(), record_data, &a, 1, 100, 0, false);
    scheduler_schedule(s.get(), record_data, &b, 1, 300, 0, false);
    scheduler_schedule(s.get(), record_data, &a, 2, 200, 0, false);
    scheduler_schedule(s.get(), other_callback, &a, 1, 400, 0, false);
    scheduler_schedule(s.get(), other_callback, nullptr, 1, 500, 0, false);
    EXPECT_EQ(scheduler_count_sourced(s.get()), 4);
    EXPECT_DOUBLE_EQ(scheduler_last_due_ns(s.get(), record_data), 300 * (1e9 / 7833600));
    EXPECT_EQ(scheduler_last_due_ns(s.get(), chain_now), 0.0);

    scheduler_cancel_data(s.get(), record_data, &a, 2);  // only a's data 2
    EXPECT_EQ(scheduler_count_sourced(s.get()), 3);
    scheduler_cancel(s.get(), record_data, &b);  // only b's
    EXPECT_TRUE(scheduler_is_pending(s.get(), record_data));
    scheduler_cancel(s.get(), record_data, nullptr);  // any owner
    EXPECT_FALSE(scheduler_is_pending(s.get(), record_data));

    scheduler_register_event_type(s.get(), "via1", &a, "t1", record_data);
    scheduler_register_event_type(s.get(), "via2", &b, "t1", record_data);
    scheduler_register_event_type(s.get(), "via1", &a, "t2", other_callback);
    int types = s->type_count;
    scheduler_forget_source(s.get(), &a);
    scheduler_forget_source(s.get(), nullptr);  // ignored
    EXPECT_EQ(s->type_count, types - 2);
    EXPECT_STREQ(s->types[s->type_count - 1].source, "via2");  // order of the rest kept
    ASSERT_NE(s->events, nullptr);
    EXPECT_EQ(s->events->owner, nullptr);  // a's events are gone, the unowned one stays
    EXPECT_EQ(s->events->next, nullptr);
}

TEST(SchedulerEvents, TypeRegistrationRenamesTruncatesAndStopsWhenFull)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    int owner[SCHEDULER_EVENT_TYPES];
    EXPECT_EQ(s->type_count, 1);  // the scheduler's own "scheduler.run_stop"
    EXPECT_STREQ(s->types[0].source, "scheduler");
    EXPECT_STREQ(s->types[0].event, "run_stop");

    std::string long_name(80, 'x');
    scheduler_register_event_type(s.get(), long_name.c_str(), &owner[0], "e", record_data);
    EXPECT_EQ(std::strlen(s->types[1].source), 63u);
    scheduler_register_event_type(s.get(), "renamed", &owner[0], "tick", record_data);
    EXPECT_EQ(s->type_count, 2);
    EXPECT_STREQ(s->types[1].source, "renamed");
    EXPECT_STREQ(s->types[1].event, "tick");

    for (int i = 1; i < SCHEDULER_EVENT_TYPES; i++)
        scheduler_register_event_type(s.get(), "dev", &owner[i], "e", record_data);
    EXPECT_EQ(s->type_count, SCHEDULER_EVENT_TYPES);
    EXPECT_EQ(scheduler_event_type_find(s.get(), &owner[SCHEDULER_EVENT_TYPES - 1], record_data),
              nullptr);
}

TEST(SchedulerEvents, FreedRecordsAreReusedUpToSixtyFour)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    // Drain whatever earlier tests left on the shared free list.
    std::vector<scheduler_event_t *> drain;
    for (int i = 0; i < 64; i++)
        drain.push_back(scheduler_schedule(s.get(), record_data, nullptr, 0, 1000000, 0, false));
    std::set<scheduler_event_t *> first;
    for (int i = 0; i < 70; i++)
        first.insert(scheduler_schedule(s.get(), other_callback, nullptr, 0, 10, 0, false));
    scheduler_cancel(s.get(), other_callback, nullptr);  // 64 kept, 6 back to the allocator
    for (int i = 0; i < 64; i++) {
        scheduler_event_t *e =
            scheduler_schedule(s.get(), other_callback, nullptr, 7, 10, 0, false);
        EXPECT_TRUE(first.count(e)) << i;
        EXPECT_EQ(e->data, 7u);  // the reused record was cleared and filled
        EXPECT_FALSE(e->periodic);
    }
}

// ---- Run loop ----------------------------------------------------------------

TEST(SchedulerRunLoop, SlicesEndAtTheNextEvent)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    fired_data.clear();
    // 11 cycles at cpi 12 is less than one instruction: a slice of 1.
    scheduler_schedule(s.get(), record_data, nullptr, 1, 11, 0, false);
    scheduler_schedule(s.get(), record_data, nullptr, 2, 11 + 120, 0, false);
    scheduler_run_cycles(s.get(), 20);
    ASSERT_GE(cpu.slices.size(), 3u);
    EXPECT_EQ(cpu.slices[0], 1);  // up to the first event (overshoots by a cycle)
    EXPECT_EQ(cpu.slices[1], 9);  // 131 - 12 = 119 cycles: 9 whole instructions
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(cpu.executed, 20u);
    EXPECT_EQ(scheduler_now(s.get()), 240u);
    EXPECT_EQ(scheduler_instr_count(s.get()), 20u);
    EXPECT_EQ(scheduler_slice.remaining, nullptr);  // withdrawn between slices
}

TEST(SchedulerRunLoop, EventDueNowFiresBeforeTheCpuRuns)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    uint64_t executed_when_fired = 99;
    static TestCpu *seen;
    static uint64_t *out;
    seen = &cpu;
    out = &executed_when_fired;
    scheduler_schedule(
        s.get(), [](void *, uint64_t) { *out = seen->executed; }, nullptr, 0, 0, 0, false);
    scheduler_run_cycles(s.get(), 5);
    EXPECT_EQ(executed_when_fired, 0u);
    EXPECT_EQ(cpu.slices.front(), 5);  // a slice of 0 never reaches the CPU
}

TEST(SchedulerRunLoop, SchedulingEndsTheRunningSlice)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    fired_data.clear();
    uint64_t now_at_schedule = 0;
    cpu.on_instruction = [&](uint64_t n) {
        if (n == 3) {
            now_at_schedule = scheduler_now(s.get());
            scheduler_schedule(s.get(), record_data, nullptr, 42, 24, 0, false);
        }
    };
    scheduler_run_cycles(s.get(), 100);
    EXPECT_EQ(now_at_schedule, 36u);  // exact within the slice
    ASSERT_GE(cpu.slices.size(), 2u);
    EXPECT_EQ(cpu.slices[0], 100);
    EXPECT_EQ(cpu.slices[1], 2);  // the instruction that scheduled was the last of its slice
    EXPECT_EQ(fired_data, (std::vector<uint64_t>{42}));
    EXPECT_EQ(cpu.executed, 100u);
    EXPECT_EQ(scheduler_now(s.get()), 1200u);
}

TEST(SchedulerRunLoop, StoppedCpuJumpsToEventsAndWakes)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    static double clock;
    clock = 10.0;
    scheduler_set_clock_source([] { return clock += 0.5; });

    // No events: the whole budget passes at once.
    cpu.stopped = true;
    scheduler_run_cycles(s.get(), 1000);
    EXPECT_EQ(scheduler_now(s.get()), 12000u);
    EXPECT_TRUE(cpu.slices.empty());
    EXPECT_GT(s->idle_ms, 0.0);

    // An event wakes the CPU: time jumps to it, then the CPU runs the rest.
    static TestCpu *wake;
    wake = &cpu;
    scheduler_schedule(
        s.get(), [](void *, uint64_t) { wake->pending_wake = 1; }, nullptr, 0, 600, 0, false);
    double idle_before = s->idle_ms;
    scheduler_run_cycles(s.get(), 100);
    EXPECT_FALSE(cpu.stopped);
    EXPECT_EQ(cpu.executed, 50u);  // 600 cycles idle, 600 cycles of instructions
    EXPECT_EQ(scheduler_instr_count(s.get()), 50u);
    EXPECT_EQ(scheduler_now(s.get()), 13200u);
    EXPECT_DOUBLE_EQ(s->idle_ms - idle_before, 500.0);  // one stretch of one clock step
    scheduler_set_clock_source(nullptr);
}

TEST(SchedulerRunLoop, PenaltiesTakeInstructionsNotTime)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    // An access in the 2nd instruction costs 3 instructions' worth of cycles;
    // one in the 6th costs 5, of which only 1 fits in the slice.
    cpu.on_instruction = [&](uint64_t n) {
        if (n == 2)
            charge_instructions(3);
        if (n == 6)
            charge_instructions(5);
    };
    scheduler_schedule(s.get(), record_data, nullptr, 0, 120, 0, false);  // slice of 10
    scheduler_run_cycles(s.get(), 20);
    // Slice 1: 10 units, 3 + 1 penalty: 6 instructions. Slice 2: 10 units,
    // the 4 carried first: 6 instructions. Time is 20 instructions' worth.
    EXPECT_EQ(scheduler_now(s.get()), 240u);
    EXPECT_EQ(cpu.executed, 12u);
    EXPECT_EQ(scheduler_instr_count(s.get()), 12u);
    EXPECT_EQ(s->core.pending_penalty, 0);
    ASSERT_EQ(cpu.slices.size(), 2u);
    EXPECT_EQ(cpu.slices[1], 6);
}

TEST(SchedulerRunLoop, ACutSliceChargesOnlyWhatRan)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    cpu.on_instruction = [&](uint64_t n) {
        if (n == 4)
            cut_slice();  // a bus error in the 4th instruction
    };
    scheduler_run_cycles(s.get(), 10);
    EXPECT_EQ(cpu.slices.size(), 2u);
    EXPECT_EQ(cpu.slices[1], 6);
    EXPECT_EQ(cpu.executed, 10u);
    EXPECT_EQ(scheduler_now(s.get()), 120u);
    EXPECT_EQ(scheduler_instr_count(s.get()), 10u);
    EXPECT_EQ(cpu_slice_skipped, 0u);
}

TEST(SchedulerRunLoop, FractionalCyclesAccumulate)
{
    TestCpu cpu;
    auto s = make_scheduler(cpu);
    // Accelerated at 3.0x: 12 / 3 = 4 cycles, exactly 1024; at 7.0x the
    // effective cpi 438 leaves a fraction that must carry between slices.
    pacing_settings_t p = {PACING_ACCELERATED, 7 * 256, 64, 2048};
    scheduler_apply_pacing(s.get(), &p);
    EXPECT_EQ(s->ecpi, 12u * 65536 / (7 * 256));
    for (int i = 0; i < 100; i++) {
        scheduler_schedule(s.get(), record_data, nullptr, 0, 3, 0, false);
        scheduler_run_cycles(s.get(), 7);
    }
    // Cycles follow executed instructions x effective cpi, to within a cycle.
    uint64_t expect = cpu.executed * s->ecpi >> 8;
    EXPECT_LE(scheduler_now(s.get()) - expect, 1u);
}
