/*
 * Drives the scheduler and the pacing settings through object paths such as "scheduler.speed",
 * then checks the result in the scheduler struct and in host_config(). The helpers get, set and
 * call resolve a path under emu() and wrap the outcome in a Value, which carries either the result
 * or an error text. Speeds are floating point on the paths but stored in units of 1/256, so 2.0
 * becomes 512. The pacing settings are shared by the whole process, so the fixture puts the
 * defaults back before and after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/object/object.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_object.h"
#include "host/host_config.h"
#include "test_cpu.h"

using namespace sched_test;

namespace {

// A value read or written through a path, released when it goes.
struct Value {
    // Owned by this object and passed to value_free once. The implicit copy would hand the same
    // value to two destructors, so Values are returned as temporaries and not copied.
    value_t v;
    explicit Value(value_t x) : v(x) {}
    ~Value() { value_free(&v); }
    bool error() const { return v.kind == VK_ERROR; }
    // Returns a std::string of its own, so the text stays valid after a temporary Value is gone.
    // Kinds other than error and string give an empty text.
    std::string text() const { return v.kind == VK_ERROR ? v.err : v.kind == VK_STRING ? v.s : ""; }
};

Value get(const char *path)
{
    return Value(obj_ref_get(obj_resolve_path(emu(), path)));
}
Value set(const char *path, value_t v)
{
    return Value(obj_ref_set(obj_resolve_path(emu(), path), v));
}
Value call(const char *path, std::initializer_list<value_t> args)
{
    // Elements of an initializer_list are const; the vector gives obj_call an array it may modify.
    // With {} the count passed is 0.
    std::vector<value_t> a(args);
    return Value(obj_call(obj_resolve_path(emu(), path), (int)a.size(), a.data()));
}

// These callbacks do nothing; the tests need only their addresses, one to register under a name
// and one to leave unregistered.
void dev_tick(void *, uint64_t) {}
void dev_other(void *, uint64_t) {}

class SchedulerObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the scheduler is made, so a test starts from the defaults whatever ran
        // earlier.
        host_config()->pacing = PACING_DEFAULTS;
        s = make_scheduler(cpu);
        pacing_node_create();
    }
    void TearDown() override { host_config()->pacing = PACING_DEFAULTS; }

    // Declared before s and therefore destroyed after it, since the scheduler is built on this
    // CPU.
    TestCpu cpu;
    SchedulerPtr s;
};

}  // namespace

TEST_F(SchedulerObject, ClassesAreValidAndTheNodeLivesWithItsScheduler)
{
    char msg[200] = "";
    EXPECT_EQ(obj_class_validate(&scheduler_class, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(obj_class_validate(&pacing_class, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(scheduler_class.count, 16u);

    obj_ref_t ref = obj_resolve_path(emu(), "scheduler");
    ASSERT_NE(ref.node, nullptr);
    EXPECT_EQ(obj_data(ref.node), s.get());
    EXPECT_EQ(ref.node->order, 10);
    obj_ref_t pacing = obj_resolve_path(emu(), "pacing");
    ASSERT_NE(pacing.node, nullptr);
    EXPECT_EQ(pacing.node->order, 21);
    EXPECT_EQ(obj_category(pacing.node), OBJ_CATEGORY_ADVANCED);
    pacing_node_create();  // a second call makes nothing
    EXPECT_EQ(obj_resolve_path(emu(), "pacing").node, pacing.node);

    // Destroying the scheduler removes its node, so ref.node is stale from here and the path has
    // to be resolved again.
    s.reset();
    EXPECT_EQ(obj_resolve_path(emu(), "scheduler").node, nullptr);
}

TEST_F(SchedulerObject, SpeedModeAndLimitsEditTheHostSettings)
{
    // The path refuses 0.5, whereas pacing_set_speed would raise it to 1.0.
    Value refused = set("scheduler.speed", val_float(0.5));
    EXPECT_EQ(refused.text(), "scheduler.speed: 0.5 out of range (0 = auto, or 1.0 .. 8.0)");
    EXPECT_EQ(set("scheduler.speed", val_float(2.0)).error(), false);
    EXPECT_EQ(host_config()->pacing.pinned, 512u);
    EXPECT_FALSE(get("scheduler.speed_auto").v.b);
    EXPECT_EQ(get("scheduler.speed").v.f, 1.0);  // paced: a pinned speed runs at 1.0x
    EXPECT_EQ(set("scheduler.speed", val_float(0.0)).error(), false);
    EXPECT_TRUE(get("scheduler.speed_auto").v.b);

    // Accelerated through the host's object: stored as 2, read back by name,
    // and followed by the scheduler once it is told.
    EXPECT_EQ(set("pacing.mode", val_str("accelerated")).error(), false);
    EXPECT_EQ(host_config()->pacing.mode, PACING_ACCELERATED);
    // The index selects a label and differs from the number kept in the settings.
    EXPECT_EQ(get("pacing.mode").v.en.index, 1);
    // Both temporaries live until the end of the full expression, so the label is copied into the
    // string before either is released.
    EXPECT_EQ(std::string(get("scheduler.mode").v.en.labels[get("scheduler.mode").v.en.index]),
              "accelerated");
    EXPECT_EQ(set("scheduler.speed", val_float(4.0)).error(), false);
    EXPECT_EQ(s->pacing.mode, PACING_ACCELERATED);
    // 12 * 256 = 3072 at 1.0x, and a quarter of that, 768, at 4.0x.
    EXPECT_EQ(s->ecpi, 12u * 256 / 4);
    EXPECT_EQ(get("scheduler.speed").v.f, 4.0);
    EXPECT_EQ(get("pacing.speed").v.f, 4.0);

    struct {
        const char *path;
        double x;
        const char *error;  // NULL: accepted
    } limits[] = {
        {"scheduler.min_speed", 0.2, "scheduler.min_speed: 0.2 out of range (0.25 .. 1.0)"},
        {"scheduler.min_speed", 0.5, nullptr},
        {"pacing.min_speed", 1.5, "pacing.min_speed: 1.5 out of range (0.25 .. 1.0)"},
        {"scheduler.max_speed", 9.0, "scheduler.max_speed: 9 out of range (1.0 .. 8.0)"},
        {"pacing.max_speed", 0.5, "pacing.max_speed: 0.5 out of range (1.0 .. 8.0)"},
        {"scheduler.max_speed", 2.0, nullptr},
        {"pacing.speed", 8.5, "pacing.speed: 8.5 out of range (0 = auto, or 1.0 .. 8.0)"},
    };
    // The rows run in order on the same settings, so the accepted ones add up: the floor ends at
    // 0.5 and the ceiling at 2.0.
    for (auto &l : limits) {
        // A snapshot for the refused rows, which must leave the floor, the ceiling and the pinned
        // speed as they were.
        pacing_settings_t before = host_config()->pacing;
        Value r = set(l.path, val_float(l.x));
        if (l.error) {
            EXPECT_EQ(r.text(), l.error);
            EXPECT_EQ(host_config()->pacing.min, before.min);
            EXPECT_EQ(host_config()->pacing.max, before.max);
            EXPECT_EQ(host_config()->pacing.pinned, before.pinned);
        } else {
            EXPECT_FALSE(r.error()) << r.text();
        }
    }
    // 0.5 * 256 = 128.
    EXPECT_EQ(host_config()->pacing.min, 128u);
    EXPECT_EQ(get("pacing.min_speed").v.f, 0.5);
    // The ceiling now caps the pinned 4.0x.
    EXPECT_EQ(get("scheduler.speed").v.f, 2.0);

    // Written straight into the settings, because the path accepts only known modes. Reading must
    // then give an error instead of indexing the labels with 7. TearDown restores the defaults.
    host_config()->pacing.mode = 7;
    EXPECT_EQ(get("scheduler.mode").text(), "scheduler.mode: unknown internal mode 7");
}

TEST_F(SchedulerObject, CpiRunStopAndCounters)
{
    EXPECT_EQ(set("scheduler.cpi", val_uint(4, 0)).text(),
              "scheduler.cpi: value 0 out of range (1..255)");
    EXPECT_EQ(set("scheduler.cpi", val_uint(4, 256)).text(),
              "scheduler.cpi: value 256 out of range (1..255)");
    EXPECT_FALSE(set("scheduler.cpi", val_uint(4, 20)).error());
    // 20 * 256 = 5120, already in effect although no frame has run since the change.
    EXPECT_EQ(s->ecpi, 20u * 256);  // at once
    EXPECT_EQ(get("scheduler.cpi").v.u, 20u);
    EXPECT_EQ(get("scheduler.frequency").v.u, 7833600u);

    EXPECT_FALSE(get("scheduler.running").v.b);
    EXPECT_FALSE(call("scheduler.run", {val_uint(8, 10)}).error());
    EXPECT_TRUE(get("scheduler.running").v.b);
    EXPECT_TRUE(scheduler_mode_budgeted(s.get()));
    scheduler_run_frame(s.get(), nullptr, nullptr);
    EXPECT_FALSE(get("scheduler.running").v.b);
    // The budget of 10 instructions at 20 cycles each stops the clock at 200.
    EXPECT_EQ(get("scheduler.cycles").v.u, 200u);

    // 2^60 instructions times an ecpi of 5120 does not fit in 64 bits.
    EXPECT_EQ(call("scheduler.run", {val_uint(8, 1ull << 60)}).text(),
              "scheduler.run: instruction count too large");
    // Without an argument the run has no budget, so only a stop ends it.
    EXPECT_FALSE(call("scheduler.run", {}).error());
    EXPECT_FALSE(scheduler_mode_budgeted(s.get()));
    EXPECT_FALSE(call("scheduler.stop", {}).error());
    EXPECT_FALSE(get("scheduler.running").v.b);
    EXPECT_EQ(s->stop_reason, SCHED_STOP_REQUEST);

    uint64_t fired = get("scheduler.events_fired").v.u;
    // No frame runs between the two reads, so the counts must agree.
    EXPECT_EQ(fired, scheduler_events_fired());
    EXPECT_GT(get("scheduler.host_wall_ns").v.u, 0u);
    EXPECT_GT(get("scheduler.host_user_ns").v.u, 0u);
}

TEST_F(SchedulerObject, EventsListsThePendingQueueByName)
{
    EXPECT_EQ(get("scheduler.events").v.list.count, 0u);
    int via, stranger;
    scheduler_register_event_type(s.get(), "via1", &via, "t1", dev_tick);
    // The clock is set by hand to give round due times: 1000 + 40 = 1040 for the first event and
    // 1000 + 10 = 1010 for the second.
    s->core.cycle_base = 1000;
    scheduler_schedule(s.get(), dev_tick, &via, 5, 40, 0, false);
    scheduler_schedule(s.get(), dev_other, &stranger, 6, 10, 0, false);
    s->core.cycle_base = 1020;  // the second event is now overdue

    // Kept in a named Value because first and second below refer to items inside its list.
    Value list = get("scheduler.events");
    ASSERT_EQ(list.v.kind, VK_LIST);
    ASSERT_EQ(list.v.list.count, 2u);
    // The list follows due time, not the order of scheduling, so the event queued second comes
    // first. It has no registered type and is listed as "unknown".
    const value_t &first = list.v.list.items[0];
    EXPECT_STREQ(value_map_get(&first, "source")->s, "unknown");
    EXPECT_STREQ(value_map_get(&first, "event")->s, "unknown");
    EXPECT_EQ(value_map_get(&first, "when")->u, 1010u);
    // Signed, because an overdue event lies behind the clock: 1010 - 1020 = -10. The other event
    // gives 1040 - 1020 = 20.
    EXPECT_EQ(value_map_get(&first, "delta")->i, -10);
    EXPECT_EQ(value_map_get(&first, "data")->u, 6u);
    const value_t &second = list.v.list.items[1];
    EXPECT_STREQ(value_map_get(&second, "source")->s, "via1");
    EXPECT_STREQ(value_map_get(&second, "event")->s, "t1");
    EXPECT_EQ(value_map_get(&second, "delta")->i, 20);
}
