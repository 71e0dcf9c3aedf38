// The quadrature mouse: pulse trains on the SCC's DCD inputs with the
// direction on VIA1 port B, their spacing in time, and the button's paced
// level changes.
#include <gtest/gtest.h>

#include <vector>

#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/input/mouse.h"
#include "core/peripherals/serial/scc.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kHz = 7833600;
constexpr double kCyclesPerNs = kHz / 1e9;

class QuadratureMouse : public chiptest::ChipTest {
protected:
    scc_t *scc = nullptr;
    mouse_t *mouse = nullptr;
    std::vector<int> scc_irq;

    void SetUp() override
    {
        ChipTest::SetUp();
        scheduler_set_frequency(sched, kHz);
        make_via();
        via_set_cpu_clock(via, kHz);
        via_set_input_pin(via, 1, 3, 1);
        scc = scc_init(
            nullptr, sched,
            [](void *u, int level) { static_cast<QuadratureMouse *>(u)->scc_irq.push_back(level); },
            this, nullptr);
        ASSERT_NE(scc, nullptr);
        mouse = mouse_init(sched, scc, via, nullptr);
        ASSERT_NE(mouse, nullptr);
    }
    void TearDown() override
    {
        mouse_free(mouse);
        scc_free(scc);
        ChipTest::TearDown();
    }
    void ns(double t) { advance((uint64_t)(t * kCyclesPerNs)); }
    void ms(double t) { ns(t * 1e6); }
    // DCD level of a channel (0 B = Y, 1 A = X) as RR0 shows it.
    int dcd(int channel) { return (scc_read(scc, channel ? 2 : 0) & 0x08) ? 0 : 1; }
    int pin(int bit) { return via_get_input(via, 1) >> bit & 1; }

    // Times (ns from now) of the X line's edges while they come.
    std::vector<double> x_edges(double limit_ms)
    {
        std::vector<double> at;
        double start = scheduler_now_ns(sched);
        int level = dcd(1);
        for (double t = 0; t < limit_ms * 1e6; t += 10000) {
            ns(10000);
            if (dcd(1) != level) {
                level = dcd(1);
                at.push_back(scheduler_now_ns(sched) - start);
            }
        }
        return at;
    }
};

TEST_F(QuadratureMouse, HalvingKeepsTheRemainder)
{
    struct Case {
        std::vector<int> deltas;
        size_t steps;
    } cases[] = {{{1}, 1}, {{2}, 1}, {{3}, 1}, {{3, 3}, 3}, {{-1}, 1}, {{-3, -3}, 3}};
    for (const Case &c : cases) {
        mouse_free(mouse);
        mouse = mouse_init(sched, scc, via, nullptr);
        ms(20);
        for (int d : c.deltas)
            mouse_motion(mouse, d, 0);
        EXPECT_EQ(x_edges(20).size(), c.steps) << c.deltas[0] << " x" << c.deltas.size();
    }
}

TEST_F(QuadratureMouse, StepsSpreadOverTheTimeSinceTheLastInput)
{
    ms(20);
    mouse_motion(mouse, 2, 0);  // one step: sets the last motion time
    ASSERT_EQ(x_edges(17).size(), 1u);
    mouse_motion(mouse, 8, 0);  // 17 ms later: spread over one whole frame
    std::vector<double> at = x_edges(30);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_NEAR(at[1] - at[0], 16625103 / 4.0, 0.02e6);

    mouse_motion(mouse, 8, 0);  // at once after the last
    ms(0.01);
    mouse_motion(mouse, 0, 0);
    at = x_edges(30);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_GE(at[1] - at[0], 128000 - 10000.0);

    ms(20);
    mouse_motion(mouse, 800, 0);  // 400 steps: never closer than 128 us
    EXPECT_TRUE(mouse_busy(mouse));
    at = x_edges(60);
    ASSERT_EQ(at.size(), 400u);
    EXPECT_NEAR(at.back() - at.front(), 399 * 128000.0, 50000);  // whole cycles
    EXPECT_FALSE(mouse_busy(mouse));
}

TEST_F(QuadratureMouse, DirectionLinesFollowThePhases)
{
    ms(20);
    mouse_motion(mouse, 10, 0);  // right: X2 equals the new phase
    for (int i = 0; i < 5; i++) {
        ms(4);
        EXPECT_EQ(pin(4), dcd(1)) << i;
    }
    ms(20);
    mouse_motion(mouse, -10, 0);  // left: the old phase
    for (int i = 0; i < 5; i++) {
        ms(4);
        EXPECT_NE(pin(4), dcd(1)) << i;
    }
    ms(20);
    mouse_motion(mouse, 0, 10);  // down: Y2 is the old phase
    for (int i = 0; i < 5; i++) {
        ms(4);
        EXPECT_NE(pin(5), dcd(0)) << i;
    }
}

TEST_F(QuadratureMouse, EdgesInterruptThroughTheScc)
{
    scc_write(scc, 2, 15);
    scc_write(scc, 2, 0x08);  // DCD interrupts on channel A
    scc_write(scc, 2, 1);
    scc_write(scc, 2, 0x01);  // external/status interrupts
    scc_write(scc, 2, 9);
    scc_write(scc, 2, 0x08);  // master enable
    ms(20);
    mouse_motion(mouse, 2, 0);
    ms(20);
    EXPECT_EQ(scc_irq_lines(scc) & 1, 1u);
}

TEST_F(QuadratureMouse, ButtonChangesArePaced)
{
    ms(20);
    std::vector<std::pair<double, int>> seen;
    mouse_event(mouse, 1, 0, 0);
    ms(3);
    mouse_event(mouse, 0, 0, 0);
    ms(3);
    mouse_event(mouse, 1, 0, 0);
    double start = 20e6;
    int level = pin(3);
    seen.push_back({0, level});
    for (int i = 0; i < 1500; i++) {
        ms(0.1);
        if (pin(3) != level) {
            level = pin(3);
            seen.push_back({scheduler_now_ns(sched) - start, level});
        }
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, 0);  // pressed at once
    EXPECT_NEAR(seen[1].first, 67.5e6, 0.15e6);
    EXPECT_EQ(seen[1].second, 1);
    EXPECT_NEAR(seen[2].first, 135e6, 0.15e6);
    EXPECT_EQ(seen[2].second, 0);
    EXPECT_TRUE(mouse_busy(mouse));  // 15 ms after the last change
    ms(53);
    EXPECT_FALSE(mouse_busy(mouse));
}

// A button queue head or count outside the 16 entries is refused.
TEST_F(QuadratureMouse, CheckpointRefusesButtonQueueIndicesOutOfRange)
{
    constexpr size_t kHead = 80, kCount = 81;  // the block's layout
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"mouse"}, 1};
    auto save = [&] {
        return tqtest::saved_block(dir, 88, "mouse_t",
                                   [&](checkpoint_t *out) { mouse_checkpoint_save(mouse, out); });
    };
    tqtest::expect_refused(
        dir, log, save(), {{"head", kHead, 1, {16, 255}}, {"count", kCount, 1, {17, 255}}},
        [&](checkpoint_t *in) {
            mouse_free(mouse);
            mouse = mouse_init(sched, scc, via, in);
        },
        save);
}

}  // namespace
