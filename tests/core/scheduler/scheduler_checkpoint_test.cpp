/*
 * Saves a scheduler to a checkpoint stream, restores it into a new one and compares the two, then
 * feeds the restore hand-made records that it must refuse. The write_stream helper produces the
 * file and restore reads it back in the same order: the core record first, then the pending
 * events. Events travel by source and event name, so the device's types must be registered between
 * those two steps. The corrupt cases write raw structs in place of the scheduler's own output and
 * check the failed stream, the logged message and the state left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/scheduler/scheduler.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "test_cpu.h"

using namespace sched_test;

namespace {

// Global because the callbacks are plain functions that ignore their owner argument. It holds the
// data values in firing order.
std::vector<uint64_t> fired;
void via_t1(void *, uint64_t data)
{
    fired.push_back(data);
}
void via_t2(void *, uint64_t data)
{
    // The added 100 tells the two callbacks apart in one list: data 2 through via_t2 is stored as
    // 102, while via_t1 stores its data unchanged.
    fired.push_back(100 + data);
}

// A device that names its two timer events the way a VIA does.
void register_via(scheduler_t *s, void *via)
{
    scheduler_register_event_type(s, "via1", via, "t1", via_t1);
    scheduler_register_event_type(s, "via1", via, "t2", via_t2);
}

const char *const ORIGIN = "test";

class SchedulerCheckpoint : public ::testing::Test {
protected:
    // The list outlives each fixture object, so it is emptied before every test.
    void SetUp() override { fired.clear(); }
    bool logged(const std::string &text) const { return log.contains(text); }

    std::string path() const { return dir.file("state.checkpoint"); }

    // Writes a stream whose blocks the writer function produces.
    template <typename Fn>
    void write_stream(Fn writer)
    {
        checkpoint_t *out = ckpt_open_write(path().c_str(), 1);
        ASSERT_NE(out, nullptr);
        writer(out);
        // A fatal assertion here leaves only this helper, not the calling test, which would go on
        // to its next statement.
        ASSERT_TRUE(ckpt_close(out));
    }

    // Restores a scheduler from the stream, as machine creation does: the
    // core record, the devices, then the pending events. True when the
    // stream stayed good.
    bool restore(TestCpu &cpu, void *via, SchedulerPtr &s)
    {
        // Only EXPECT works here, since gtest's ASSERT macros need a function that returns void.
        checkpoint_t *in = ckpt_open_read(path().c_str());
        EXPECT_NE(in, nullptr);
        cpu_ops_t ops = cpu.ops();
        s.reset(scheduler_new(&ops, in));
        // Must come before scheduler_restore_events, which looks up each saved name among the
        // registered types and refuses the stream when it finds none.
        register_via(s.get(), via);
        scheduler_restore_events(s.get(), in);
        // Read before ckpt_close, after which the handle must not be used.
        bool good = !ckpt_failed(in);
        ckpt_close(in);
        return good;
    }

    tqtest::TempDir dir;
    tqtest::LogCapture log{{"scheduler", "ckpt"}};
};

// Written to the stream as raw bytes, so field order and sizes must match the record that
// scheduler_restore_events reads. The explicit zero bytes fill the struct to a multiple of 8,
// which leaves no unset padding in the file. Rows that are accepted use it too.
struct BadEvent {
    uint64_t due;
    char source[64];
    char event[64];
    uint64_t data;
    uint64_t period;
    uint8_t periodic;
    uint8_t zero[7];
};

}  // namespace

TEST_F(SchedulerCheckpoint, CoreAndPendingEventsRoundTrip)
{
    // Both the saved and the restored scheduler run on this CPU, so it is declared ahead of them
    // and destroyed after them.
    TestCpu cpu;
    int via;
    auto s = make_scheduler(cpu);
    register_via(s.get(), &via);
    scheduler_set_cpi(s.get(), 8);
    ASSERT_TRUE(scheduler_run(s.get(), 0));
    scheduler_run_frame(s.get(), nullptr, nullptr);  // a frame in, clock and counts move
    scheduler_run(s.get(), 3000);  // a budget stop, pending by name "scheduler.run_stop"
    scheduler_schedule(s.get(), via_t1, &via, 1, 500, 0, true);
    scheduler_schedule(s.get(), via_t2, &via, 2, 500, 0, false);  // same due: keeps its place
    int stranger;
    scheduler_schedule(s.get(), via_t1, &stranger, 3, 900, 0, false);  // no type: empty names
    // Set by hand to nonzero values, so the comparison after the restore cannot pass merely
    // because both sides are zero.
    s->core.pending_penalty = 3;
    s->core.penalty_remainder = 100;
    // A copy, taken after the edits above; the restored core is compared with this.
    scheduler_core_t saved = s->core;

    write_stream([&](checkpoint_t *out) {
        scheduler_checkpoint_core(s.get(), out);
        scheduler_checkpoint_events(s.get(), out);
    });
    // The event without a registered type cannot be named, so the restore refuses.
    SchedulerPtr r;
    int via2;
    EXPECT_FALSE(restore(cpu, &via2, r));
    EXPECT_TRUE(logged(
        "Error: checkpoint holds a pending '.' event, and no such event type is registered"));

    // Cancelling goes by callback and owner together, so the periodic via_t1 event that belongs to
    // via stays queued. The stream is then written again to the same path.
    scheduler_cancel(s.get(), via_t1, &stranger);
    write_stream([&](checkpoint_t *out) {
        scheduler_checkpoint_core(s.get(), out);
        scheduler_checkpoint_events(s.get(), out);
    });
    ASSERT_TRUE(restore(cpu, &via2, r));
    EXPECT_EQ(r->core.running, saved.running);
    EXPECT_EQ(r->core.cycle_base, saved.cycle_base);
    EXPECT_EQ(r->core.penalty_remainder, saved.penalty_remainder);
    EXPECT_EQ(r->core.pending_penalty, saved.pending_penalty);
    EXPECT_EQ(r->core.frame_remainder, saved.frame_remainder);
    EXPECT_EQ(r->core.instr_total, saved.instr_total);
    EXPECT_EQ(r->core.cpi, 8);
    EXPECT_EQ(r->ecpi, 8u * 256);
    // Running when saved: the unbudgeted mode goes on without a new start.
    EXPECT_TRUE(scheduler_is_running(r.get()));
    EXPECT_EQ(r->mode_active, 1);
    EXPECT_EQ(scheduler_mode_count(r.get()), 1u);
    EXPECT_FALSE(scheduler_mode_budgeted(r.get()));

    // Compared as ordered lists, not as sets: t1 and t2 share one due time, and the restore must
    // keep t1 in front.
    std::vector<std::pair<uint64_t, uint64_t>> a, b;
    for (scheduler_event_t *e = s->events; e; e = e->next)
        a.push_back({e->due, e->data});
    for (scheduler_event_t *e = r->events; e; e = e->next) {
        b.push_back({e->due, e->data});
        // Owners are addresses and mean nothing in a later run. A restored event takes the owner
        // registered under its name: via2 in place of via, and the new scheduler itself for the
        // budget stop.
        EXPECT_TRUE(e->owner == &via2 || e->owner == r.get());
    }
    EXPECT_EQ(a, b);
    ASSERT_NE(r->events, nullptr);
    // The restored periodic event repeats with its period; the budget stop
    // belongs to the new scheduler and stops it.
    uint64_t base = r->core.cycle_base;
    scheduler_run_frame(r.get(), nullptr, nullptr);
    // Fatal, because the next lines index the first three entries. With a delay of 500, t1 fires
    // at 500, t2 right after it at the same cycle, and t1 again at 1000, which gives 1, 102, 1.
    ASSERT_GE(fired.size(), 3u);
    EXPECT_EQ(fired[0], 1u);
    EXPECT_EQ(fired[1], 102u);
    EXPECT_EQ(fired[2], 1u);
    EXPECT_FALSE(scheduler_is_running(r.get()));
    EXPECT_EQ(r->stop_reason, SCHED_STOP_BUDGET);
    // The stop was queued 3000 instructions ahead at cpi 8, so the clock ends exactly 24000 cycles
    // after the restored base.
    EXPECT_EQ(r->core.cycle_base, base + 3000 * 8);
}

TEST_F(SchedulerCheckpoint, CorruptCoreRecordsAreRefused)
{
    // A null problem marks a record that must be accepted. The last row sits on both upper limits
    // at once: cpi 255 and a clock one below 2^60.
    struct Case {
        int32_t cpi;
        uint64_t cycle_base;
        const char *problem;
    } cases[] = {
        {0, 0, "cycles-per-instruction out of range"},
        {256, 0, "cycles-per-instruction out of range"},
        {12, 1ull << 60, "cycle counter out of range"},
        {255, (1ull << 60) - 1, nullptr},
    };
    for (const Case &c : cases) {
        log.clear();
        // Value-initialised, so the fields a case does not set are zero and cannot cause the
        // refusal.
        scheduler_core_t core{};
        core.running = 0;
        core.cpi = c.cpi;
        core.cycle_base = c.cycle_base;
        core.instr_total = 77;
        write_stream(
            [&](checkpoint_t *out) { ckpt_write(out, &core, sizeof core, nullptr, ORIGIN, 1); });
        checkpoint_t *in = ckpt_open_read(path().c_str());
        ASSERT_NE(in, nullptr);
        TestCpu cpu;
        cpu_ops_t ops = cpu.ops();
        SchedulerPtr s(scheduler_new(&ops, in));
        // A refused record still yields a scheduler; the failure is reported through the stream.
        ASSERT_NE(s, nullptr);
        if (c.problem) {
            EXPECT_TRUE(ckpt_failed(in)) << c.problem;
            EXPECT_TRUE(logged(std::string("Error: corrupt scheduler state in checkpoint (") +
                               c.problem + "); refusing the restore"));
            // Left usable: a fresh clock.
            EXPECT_EQ(s->core.cpi, 12);
            EXPECT_EQ(s->core.cycle_base, 0u);
            EXPECT_EQ(s->core.instr_total, 0u);
        } else {
            EXPECT_FALSE(ckpt_failed(in));
            EXPECT_EQ(s->core.instr_total, 77u);
        }
        ckpt_close(in);
    }

    // A stream that failed earlier reads back zeros, whose cpi is refused too.
    log.clear();
    // The file still holds the last row's record, which was accepted, so the refusal can only come
    // from ckpt_fail.
    checkpoint_t *in = ckpt_open_read(path().c_str());
    ASSERT_NE(in, nullptr);
    ckpt_fail(in);
    TestCpu cpu;
    cpu_ops_t ops = cpu.ops();
    SchedulerPtr s(scheduler_new(&ops, in));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(
        logged("Error: corrupt scheduler state in checkpoint (cycles-per-instruction out of "
               "range); refusing the restore"));
    EXPECT_EQ(s->core.cpi, 12);
    ckpt_close(in);
}

TEST_F(SchedulerCheckpoint, CorruptEventListsAreRefused)
{
    // High enough that a due time can lie before the clock without wrapping below zero.
    const uint64_t base = 10000;
    auto record = [](uint64_t due, const char *source, const char *event) {
        BadEvent e{};
        e.due = due;
        std::strncpy(e.source, source, sizeof e.source);
        std::strncpy(e.event, event, sizeof e.event);
        return e;
    };
    // The first four rows vary the core record and the rest vary the event list. Limits are tested
    // from both sides: a frame remainder of 130236 passes and 130237 does not, and an event may be
    // due 48 cycles before the clock (9952) but not 49 (9951). The first penalty row uses 12 * 256
    // = 3072, the first value out of range at cpi 12.
    struct Case {
        const char *what;
        int32_t penalty_remainder;
        uint64_t frame_remainder;
        uint32_t count;
        std::vector<BadEvent> events;
        const char *message;  // NULL: accepted
    } cases[] = {
        {"penalty remainder", 12 * 256, 0, 0, {}, "(I/O penalty remainder out of range)"},
        {"negative remainder", -1, 0, 0, {}, "(I/O penalty remainder out of range)"},
        {"frame remainder", 0, 130234 + 3, 0, {}, "(VBL frame remainder out of range)"},
        {"frame remainder at its limit", 0, 130234 + 2, 0, {}, nullptr},
        {"too many",
         0,
         0,
         10001,
         {},
         "Error: checkpoint claims 10001 pending events (cap 10000); refusing the restore"},
        {"unknown type",
         0,
         0,
         1,
         {record(base + 5, "via1", "t3")},
         "Error: checkpoint holds a pending 'via1.t3' event, and no such event type is registered"},
        {"due before the clock",
         0,
         0,
         1,
         {record(base - 49, "via1", "t1")},
         "Error: checkpoint's 'via1.t1' event is due at cycle 9951, before the saved clock (10000)"},
        {"due just within the slack", 0, 0, 1, {record(base - 48, "via1", "t1")}, nullptr},
    };
    for (const Case &c : cases) {
        log.clear();
        scheduler_core_t core{};
        core.cpi = 12;
        core.cycle_base = base;
        core.penalty_remainder = c.penalty_remainder;
        core.frame_remainder = c.frame_remainder;
        write_stream([&](checkpoint_t *out) {
            ckpt_write(out, &core, sizeof core, nullptr, ORIGIN, 1);
            // The 10001 row writes this count with no records behind it, so its message has to
            // come from the count alone.
            ckpt_write(out, &c.count, sizeof c.count, nullptr, ORIGIN, 2);
            if (!c.events.empty())
                ckpt_write(out, c.events.data(), c.events.size() * sizeof(BadEvent), nullptr,
                           ORIGIN, 3);
        });
        TestCpu cpu;
        int via;
        SchedulerPtr s;
        bool good = restore(cpu, &via, s);
        if (c.message) {
            EXPECT_FALSE(good) << c.what;
            EXPECT_TRUE(logged(c.message)) << c.what;
            EXPECT_EQ(s->events, nullptr) << c.what;
        } else {
            EXPECT_TRUE(good) << c.what;
            EXPECT_EQ(s->core.frame_remainder, c.frame_remainder) << c.what;
            // The queue must be non-empty exactly when the row supplied records.
            EXPECT_EQ(s->events != nullptr, !c.events.empty()) << c.what;
        }
        // Picks rows by the word "remainder" in their description, so renaming a row can silently
        // drop these checks. A refused remainder must not survive in the core: 130237 reads back
        // as 0.
        if (std::strstr(c.what, "remainder") && c.message) {
            EXPECT_EQ(s->core.penalty_remainder, 0) << c.what;
            EXPECT_EQ(s->core.frame_remainder, 0u) << c.what;
        }
    }
}
