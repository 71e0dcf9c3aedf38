// Assembled 68000 programs on a small board of the tests' own: RAM from 0,
// the VIA claiming its compact-Macintosh window with its IRQ on level 1, and
// the RTC on port B, run by the scheduler as a machine runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68k_run.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/rtc.h"
#include "core/peripherals/via.h"
#include "core/scheduler/scheduler.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kRam = 0x100000;
constexpr uint32_t kHz = 7833600;  // ten cycles per VIA tick

class ViaGuest : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    scheduler_t *sched = nullptr;
    via_t *via = nullptr;
    rtc_t *rtc = nullptr;
    std::vector<int> irq_levels;
    std::vector<uint64_t> irq_cycles;

    static void on_port(void *user, int port, uint8_t value)
    {
        auto *t = static_cast<ViaGuest *>(user);
        if (port == 1)
            rtc_set_lines(t->rtc, value);
    }
    static void on_irq(void *user, int level)
    {
        auto *t = static_cast<ViaGuest *>(user);
        t->irq_levels.push_back(level);
        t->irq_cycles.push_back(scheduler_now(t->sched));
        cpu_set_ipl(t->cpu, level ? 1 : 0);
        scheduler_end_slice(t->sched);
    }

    void SetUp() override
    {
        map = memory_new(24, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        memory_map_ram_default(map, 0, 0);
        cpu = cpu_create(CPU_68000, nullptr);
        ASSERT_NE(cpu, nullptr);
        cpu_select_page_tables(cpu);
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched = scheduler_new(&ops, nullptr);
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched, kHz);
        scheduler_set_cpi(sched, 4);
        rtc = rtc_init(sched, nullptr, nullptr);
        via = via_init(map, sched, 10, "via1", on_port, nullptr, on_irq, this, nullptr);
        ASSERT_NE(via, nullptr);
        via_set_cpu_clock(via, kHz);
        rtc_attach_via(rtc, via);
    }

    void TearDown() override
    {
        via_delete(via);
        rtc_delete(rtc);
        scheduler_free(sched);
        cpu_free(cpu);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    void boot(const std::string &program)
    {
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path(program + ".bin"));
        ASSERT_FALSE(image.empty());
        ASSERT_LE(image.size(), kRam);
        std::copy(image.begin(), image.end(), memory_buffer_ptr(map, 0));
        cpu->reset_pending = 1;
    }

    uint8_t ram8(uint32_t a) { return *memory_buffer_ptr(map, a); }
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
