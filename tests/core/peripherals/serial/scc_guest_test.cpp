// A 68000 program drives the SCC at the compact Macintosh's addresses and
// takes its interrupts through the level-2 autovector: channel B in local
// loopback, channel A paced by its baud-rate generator into a device that
// echoes every byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu/m68000/m68000_fixture.h"
#include "core/peripherals/serial/scc.h"
#include "core/scheduler/scheduler.h"

namespace {

struct SchedulerDeleter {
    void operator()(scheduler_t *s) const { scheduler_free(s); }
};

// The echo on channel A's cable: every byte goes straight back to the
// receiver; the moments of arrival are kept.
struct Echo {
    scc_t *scc = nullptr;
    scheduler_t *sched = nullptr;
    std::vector<std::pair<uint8_t, double>> got;  // byte, ns
    static void rx(void *opaque, uint8_t byte)
    {
        auto *e = static_cast<Echo *>(opaque);
        e->got.emplace_back(byte, scheduler_now_ns(e->sched));
        scc_receive_byte(e->scc, SCC_CHANNEL_A, byte);
    }
};
const scc_device_t echo_device = {"echo", Echo::rx};

class SccGuest : public m68ktest::M68000Test {
protected:
    std::unique_ptr<scheduler_t, SchedulerDeleter> sched;
    scc_t *scc = nullptr;
    Echo echo;

    // The board's interrupt routing: the SCC is level 2.
    static void on_irq(void *user, int level)
    {
        auto *t = static_cast<SccGuest *>(user);
        cpu_set_ipl(t->cpu, level ? 2 : 0);
        scheduler_end_slice(t->sched.get());
    }

    void TearDown() override
    {
        scc_free(scc);
        sched.reset();
        M68000Test::TearDown();
    }
};

}  // namespace

TEST_F(SccGuest, LoopbackAndPacedEchoThroughInterrupts)
{
    ASSERT_TRUE(load("scc_loopback"));
    cpu_ops_t ops;
    cpu_ops_build(&ops, cpu);
    sched.reset(scheduler_new(&ops, nullptr));
    ASSERT_NE(sched, nullptr);
    scheduler_set_frequency(sched.get(), 7833600);
    scc = scc_init(map, sched.get(), on_irq, this, nullptr);
    ASSERT_NE(scc, nullptr);
    scc_set_clocks(scc, 7833600, 3686400);
    echo.scc = scc;
    echo.sched = sched.get();
    scc_plug_device(scc, SCC_CHANNEL_A, &echo_device, &echo);
    cpu->reset_pending = 1;

    scheduler_run_cycles(sched.get(), 20000);  // instructions' worth, about 30 ms
    ASSERT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->mask, 7u);  // stopped in the TRAP #0 handler
    EXPECT_EQ(cpu->d[7], 1u);  // A's transmitter ran out, no stray source

    const std::string loop = "Loop", text = "Echo!";
    EXPECT_EQ(cpu->d[5], loop.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ram(0x2000)), loop.size()), loop);
    EXPECT_EQ(cpu->d[6], text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ram(0x2100)), text.size()), text);

    // Vector $40 with the status: B receive ($44) per looped byte, then for
    // each echoed byte A receive ($4C) and A transmit ($48).
    std::vector<uint8_t> want(loop.size(), 0x44);
    for (size_t i = 0; i < text.size(); i++) {
        want.push_back(0x4C);
        want.push_back(0x48);
    }
    std::vector<uint8_t> vectors(ram(0x2200), ram(0x2200) + want.size() + 1);
    want.push_back(0);
    EXPECT_EQ(vectors, want);

    // The device saw the bytes one character time apart (x16, time
    // constant 10 on PCLK: 449280 ns), plus the few instructions the
    // handler takes to write the next one.
    ASSERT_EQ(echo.got.size(), text.size());
    for (size_t i = 1; i < echo.got.size(); i++) {
        double gap = echo.got[i].second - echo.got[i - 1].second;
        EXPECT_GE(gap, 449280.0) << i;
        EXPECT_LT(gap, 449280.0 + 50000.0) << i;
    }
}
