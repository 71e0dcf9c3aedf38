// A scheduler whose CPU never runs (time moves only when a test advances it,
// firing due events at their exact cycles) and a VIA on it that records
// what it tells the board: port outputs, shifted-out bytes and IRQ changes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chips/via.h"
#include "core/scheduler/scheduler.h"

namespace chiptest {

inline cpu_ops_t idle_cpu_ops()
{
    cpu_ops_t ops{};
    ops.run = [](void *, int *remaining) { *remaining = 0; };
    ops.is_stopped = [](void *) { return true; };
    ops.service_interrupts = [](void *) {};
    return ops;
}

// Moves the clock to now + cycles, firing every event due on the way at its
// own cycle.
inline void advance(scheduler_t *s, uint64_t cycles)
{
    uint64_t target = s->core.cycle_base + cycles;
    while (s->events && s->events->due <= target) {
        s->core.cycle_base = s->events->due;
        scheduler_dispatch(&s->events, s->core.cycle_base);
    }
    s->core.cycle_base = target;
}

struct ViaBoard {
    std::vector<std::pair<int, uint8_t>> outputs;  // (port, value) per port output call
    std::vector<uint8_t> shifted;                  // bytes shifted out
    std::vector<int> irq_changes;                  // levels, in order
    int irq = 0;

    static void on_port(void *u, int port, uint8_t value)
    {
        static_cast<ViaBoard *>(u)->outputs.push_back({port, value});
    }
    static void on_shift(void *u, uint8_t byte)
    {
        static_cast<ViaBoard *>(u)->shifted.push_back(byte);
    }
    static void on_irq(void *u, int level)
    {
        auto *b = static_cast<ViaBoard *>(u);
        b->irq = level;
        b->irq_changes.push_back(level);
    }
    // The last value driven on a port; -1 when never.
    int last_output(int port) const
    {
        for (auto it = outputs.rbegin(); it != outputs.rend(); ++it)
            if (it->first == port)
                return it->second;
        return -1;
    }
};

class ChipTest : public ::testing::Test {
protected:
    scheduler_t *sched = nullptr;
    via_t *via = nullptr;
    ViaBoard board;

    void SetUp() override { make_scheduler(nullptr); }

    void TearDown() override
    {
        via_delete(via);
        scheduler_free(sched);
    }

    void make_scheduler(checkpoint_t *stream)
    {
        cpu_ops_t ops = idle_cpu_ops();
        sched = scheduler_new(&ops, stream);
        ASSERT_NE(sched, nullptr);
    }

    // A VIA named "via1" with the recording board; shift out only when asked.
    via_t *make_via(uint8_t ratio = 10, bool with_shift_out = false, checkpoint_t *stream = nullptr)
    {
        via = via_init(nullptr, sched, ratio, "via1", ViaBoard::on_port,
                       with_shift_out ? ViaBoard::on_shift : nullptr, ViaBoard::on_irq, &board,
                       stream);
        return via;
    }

    // Saves the scheduler, the VIA and the device (save), drops them all
    // (drop frees the device), then builds them again from the file
    // (restore makes the device) with the scheduler's events.
    template <typename Save, typename Drop, typename Restore>
    void round_trip(const std::string &path, Save save, Drop drop, Restore restore)
    {
        uint32_t hz = sched->frequency;
        checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(out, nullptr);
        scheduler_checkpoint_core(sched, out);
        via_checkpoint_save(via, out);
        save(out);
        scheduler_checkpoint_events(sched, out);
        ASSERT_TRUE(ckpt_close(out));
        drop();
        via_delete(via);
        scheduler_free(sched);
        checkpoint_t *in = ckpt_open_read(path.c_str());
        ASSERT_NE(in, nullptr);
        make_scheduler(in);
        scheduler_set_frequency(sched, hz);
        make_via(10, false, in);
        via_set_cpu_clock(via, hz);
        restore(in);
        scheduler_restore_events(sched, in);
        EXPECT_FALSE(ckpt_failed(in));
        ckpt_close(in);
    }

    void advance(uint64_t cycles) { chiptest::advance(sched, cycles); }
    uint64_t now() const { return scheduler_now(sched); }
};

}  // namespace chiptest
