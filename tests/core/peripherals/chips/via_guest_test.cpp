// Assembled 68000 programs on the tests' small board (guest_board.h), with
// the RTC on port B.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/guest_board.h"

namespace {

class ViaGuest : public guesttest::GuestBoard {
protected:
    rtc_t *rtc = nullptr;

    void SetUp() override
    {
        GuestBoard::SetUp();
        rtc = rtc_init(sched, nullptr, nullptr);
        rtc_attach_via(rtc, via);
        port_b = [this](uint8_t value) { rtc_set_lines(rtc, value); };
    }

    void TearDown() override
    {
        port_b = nullptr;
        via_delete(via);
        via = nullptr;
        rtc_delete(rtc);
        GuestBoard::TearDown();
    }
};

TEST_F(ViaGuest, TimerInterruptsReachTheCpu)
{
    boot("via_timer");
    scheduler_run_cycles(sched, 100000);  // instructions' worth: far more than needed
    ASSERT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->d[1], 10u);  // timer 1
    EXPECT_EQ(cpu->d[2], 1u);   // timer 2
    EXPECT_EQ(cpu->mask, 7u);   // stopped by the trap handler
    // Every interrupt was acknowledged by the handler: up, down, eleven times.
    ASSERT_EQ(irq_levels.size(), 22u);
    for (size_t i = 0; i < irq_levels.size(); i++)
        EXPECT_EQ(irq_levels[i], i % 2 == 0 ? 1 : 0);
    // Free-run interrupts come exactly 1000 ticks of ten cycles apart,
    // whatever the handler did in between.
    for (size_t i = 2; i < 20; i += 2)
        EXPECT_EQ(irq_cycles[i] - irq_cycles[i - 2], 10000u) << "interrupt " << i / 2;
    // Timer 2 was loaded after the tenth handler returned and ran 500 ticks.
    EXPECT_GT(irq_cycles[20] - irq_cycles[19], 5000u);
    EXPECT_LT(irq_cycles[20] - irq_cycles[19], 5000u + 200);
    EXPECT_FALSE(via_get_ifr(via) & VIA_IRQ_ANY);
}

TEST_F(ViaGuest, PramThroughTheSerialLines)
{
    rtc_set_seconds(rtc, 0xC0FFEE42);
    rtc_pram_write(rtc, 0x0C, 'N');
    boot("rtc_pram");
    scheduler_run_cycles(sched, 100000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(rtc_pram_read(rtc, 0x10), 0x5A);
    EXPECT_EQ(rtc_pram_read(rtc, 0x08), 0x6B);
    EXPECT_EQ(rtc_pram_read(rtc, 0xFF), 0xA5);
    const uint8_t expected[] = {0x42, 0xEE, 0xFF, 0xC0, 0x5A, 0x6B, 0xA5, 'N', 0x5A};
    for (size_t i = 0; i < sizeof expected; i++)
        EXPECT_EQ(ram8(0x3000 + (uint32_t)i), expected[i]) << "result " << i;
    EXPECT_FALSE(rtc_write_protected(rtc));
}

}  // namespace
