// A 68000 program drives the ADB transceiver through VIA1 as a ROM's ADB
// manager does, on the tests' small board (guest_board.h).
#include <gtest/gtest.h>

#include <cstdint>

#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/guest_board.h"
#include "core/peripherals/input/adb.h"

namespace {

class AdbGuest : public guesttest::GuestBoard {
protected:
    adb_t *adb = nullptr;

    void SetUp() override
    {
        GuestBoard::SetUp();
        adb = adb_init(via, sched, nullptr);
        ASSERT_NE(adb, nullptr);
        port_b = [this](uint8_t value) { adb_port_b_output(adb, value); };
    }

    void TearDown() override
    {
        port_b = nullptr;
        adb_free(adb);
        GuestBoard::TearDown();
    }
};

TEST_F(AdbGuest, ManagerMovesTheKeyboardAndReadsKeysAndMouse)
{
    // The program's first port B write is a SendReset (command byte 0 in
    // state 0): the host input comes after it, while the program is busy.
    scheduler_schedule(
        sched,
        [](void *owner, uint64_t) {
            adb_t *bus = static_cast<adb_t *>(owner);
            adb_keyboard_event(bus, 1, 0x00);
            adb_keyboard_event(bus, 0, 0x00);
            adb_mouse_event(bus, 1, 5, -2);
        },
        adb, 0, 0, 1000000, false);
    boot("adb_manager");
    scheduler_run_cycles(sched, 2000000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->mask, 7u);  // stopped by the trap handler, not lost in a wait
    const uint8_t expected[4][4] = {
        {0x65, 0x01, 0xFF, 0},  // register 3 at the new address
        {0x00, 0x80, 0xFF, 0},  // "a" down and up, then end of data
        {0x7E, 0x85, 0xFF, 0},  // button down, y -2, x +5
        {0xFF, 0xFF, 0xFF, 0},  // nobody at address 2 now: time-out
    };
    for (uint32_t t = 0; t < 4; t++)
        for (uint32_t i = 0; i < 4; i++)
            EXPECT_EQ(ram8(0x3000 + 4 * t + i), expected[t][i]) << "talk " << t << " byte " << i;
    EXPECT_FALSE(adb_keyboard_pending(adb));
    EXPECT_FALSE(adb_mouse_pending(adb));
}

}  // namespace
