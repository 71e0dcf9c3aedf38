// The SCC on a scheduler with a trivial CPU, so that events fire at their
// emulated times, with register helpers and the checkpoint round trip a
// machine makes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/checkpoint.h"
#include "core/memory/memory.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/test_cpu.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace scctest {

constexpr uint32_t PCLK = 7833600;
constexpr uint32_t RTXC = 3686400;
constexpr int A = SCC_CHANNEL_A;
constexpr int B = SCC_CHANNEL_B;

// Window offsets: bit 1 channel A, bit 2 data.
inline uint32_t control(int ch)
{
    return ch == A ? 2 : 0;
}
inline uint32_t data_port(int ch)
{
    return ch == A ? 6 : 4;
}

// A device on a port that records what it receives and when.
struct Recorder {
    scheduler_t *sched = nullptr;
    std::vector<std::pair<uint8_t, uint64_t>> got;  // byte, cycle
    static void rx(void *opaque, uint8_t byte)
    {
        auto *r = static_cast<Recorder *>(opaque);
        r->got.emplace_back(byte, scheduler_now(r->sched));
    }
};
inline const scc_device_t recorder_device = {"recorder", Recorder::rx};

class Scc : public ::testing::Test {
protected:
    sched_test::TestCpu cpu;
    sched_test::SchedulerPtr sched;
    scc_t *scc = nullptr;
    std::vector<int> levels;  // every interrupt callback
    tqtest::LogCapture log{{"scc"}, 4};

    static void on_irq(void *user, int level) { static_cast<Scc *>(user)->levels.push_back(level); }

    void SetUp() override
    {
        sched = sched_test::make_scheduler(cpu);
        scheduler_set_frequency(sched.get(), PCLK);
        scheduler_set_cpi(sched.get(), 1);
        scc = scc_init(nullptr, sched.get(), on_irq, this, nullptr);
        ASSERT_NE(scc, nullptr);
        scc_set_clocks(scc, PCLK, RTXC);
    }
    void TearDown() override
    {
        scc_free(scc);
        sched.reset();
    }

    // WR0 with command 001 (point high) selects registers 8 to 15.
    void select(int ch, int reg)
    {
        if (reg)
            scc_write(scc, control(ch), (uint8_t)((reg & 7) | (reg > 7 ? 0x08 : 0)));
    }
    void wr(int ch, int reg, uint8_t v)
    {
        select(ch, reg);
        scc_write(scc, control(ch), v);
    }
    uint8_t rr(int ch, int reg)
    {
        select(ch, reg);
        return scc_read(scc, control(ch));
    }
    void send(int ch, uint8_t byte) { scc_write(scc, data_port(ch), byte); }
    uint8_t receive(int ch) { return scc_read(scc, data_port(ch)); }
    bool irq() const { return !levels.empty() && levels.back(); }

    // Asynchronous, x16, one stop bit, generator on PCLK with time constant tc.
    void async_setup(int ch, uint16_t tc)
    {
        wr(ch, 4, 0x44);
        wr(ch, 12, (uint8_t)tc);
        wr(ch, 13, (uint8_t)(tc >> 8));
        wr(ch, 14, 0x03);
        wr(ch, 3, 0xC1);
        wr(ch, 5, 0x68);
    }

    void run_cycles(uint64_t cycles) { scheduler_run_cycles(sched.get(), cycles); }

    // Cycles until the SCC's first pending event (owner scc), or 0 when none.
    uint64_t next_event_in() const
    {
        for (scheduler_event_t *e = sched->events; e; e = e->next)
            if (e->owner == scc)
                return e->due - scheduler_now(sched.get());
        return 0;
    }
};

// Save and restore in the order a machine does: scheduler core, the SCC's
// blocks, the pending events.
class SccCheckpoint : public Scc {
protected:
    tqtest::TempDir dir;

    void save()
    {
        checkpoint_t *out = ckpt_open_write(dir.file("scc.ckpt").c_str(), 1);
        ASSERT_NE(out, nullptr);
        scheduler_checkpoint_core(sched.get(), out);
        scc_checkpoint_save(scc, out);
        scheduler_checkpoint_events(sched.get(), out);
        ASSERT_TRUE(ckpt_close(out));
    }

    bool restore()
    {
        scc_free(scc);
        sched.reset();
        levels.clear();
        checkpoint_t *in = ckpt_open_read(dir.file("scc.ckpt").c_str());
        EXPECT_NE(in, nullptr);
        cpu_ops_t ops = cpu.ops();
        sched.reset(scheduler_new(&ops, in));
        scheduler_set_frequency(sched.get(), PCLK);
        scc = scc_init(nullptr, sched.get(), on_irq, this, in);
        scc_set_clocks(scc, PCLK, RTXC);
        scheduler_restore_events(sched.get(), in);
        bool good = !ckpt_failed(in);
        ckpt_close(in);
        return good;
    }
};

}  // namespace scctest
