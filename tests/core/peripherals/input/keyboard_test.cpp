// The compact keyboard on the VIA shift register: its commands, reply
// timing, key translation with the keypad prefixes and its full ring.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/memory.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/input/keyboard.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

// Key events go in through keyboard_update and commands through keyboard_command, and replies come
// out of the VIA shift register as simulated time advances. ask sends one command, waits and
// collects at most one byte; drain repeats it until the empty answer 0x7B. Timing checks straddle
// a deadline, with one wait ending just short of it and a second just past it. The last two tests
// rebuild the keyboard from a checkpoint, first an intact one and then one with altered ring
// indices.
constexpr uint32_t kHz = 7833600;
// Integer division drops the fraction (7833.6 becomes 7833), so waits run about 0.008 % short; the
// margins around the deadlines below are wider than that.
constexpr uint64_t kCyclesPerMs = kHz / 1000;

class CompactKeyboard : public chiptest::ChipTest {
protected:
    tqtest::LogCapture log{{"keyboard"}, 3};
    keyboard_t *kbd = nullptr;

    void SetUp() override
    {
        ChipTest::SetUp();
        scheduler_set_frequency(sched, kHz);
        make_via();
        via_set_cpu_clock(via, kHz);
        // The VIA's registers lie 512 bytes apart, hence the shift by 9.
        via_memory_ops()->write8(via, VIA_ACR << 9, 0x0C);  // shift in, external clock
        kbd = keyboard_init(sched, via, nullptr);
        ASSERT_NE(kbd, nullptr);
    }
    void TearDown() override
    {
        // The keyboard was built on sched and via, so it goes before the base class tears down.
        keyboard_free(kbd);
        ChipTest::TearDown();
    }
    void ms(double t) { advance((uint64_t)(t * kCyclesPerMs)); }
    // The byte the keyboard shifted in since the last call, or -1.
    int received()
    {
        // The flag tells whether a byte arrived. Reading the register without this check could
        // hand back an old byte as if it were new.
        if (!(via_get_ifr(via) & VIA_IRQ_SR))
            return -1;
        return via_memory_ops()->read8(via, VIA_SR << 9);  // clears the flag
    }
    // A command and the byte it brings within wait_ms.
    int ask(uint8_t command, double wait_ms = 2.7)
    {
        keyboard_command(kbd, command);
        ms(wait_ms);
        return received();
    }
    std::vector<int> drain()
    {
        std::vector<int> bytes;
        // 0x7B ends the loop and is not stored, so the vector holds key bytes alone.
        for (int b; (b = ask(0x14)) != 0x7B;)
            bytes.push_back(b);
        return bytes;
    }
};

TEST_F(CompactKeyboard, InquiryWaitsForAKeyOrTimesOut)
{
    // The two waits end at about 249.9 and 250.1 ms, on either side of the 250 ms timeout.
    EXPECT_EQ(ask(0x10, 249.9), -1);
    ms(0.2);
    EXPECT_EQ(received(), 0x7B);

    EXPECT_EQ(ask(0x10, 100), -1);
    keyboard_update(kbd, 1, 0x00);  // "a": sent at once
    EXPECT_EQ(received(), 0x01);
    // 100 + 200 ms is past the inquiry's original deadline, so a timeout left armed by the key
    // would show here.
    ms(200);
    EXPECT_EQ(received(), -1);  // no late NULL
}

TEST_F(CompactKeyboard, InstantSupersedesAPendingInquiry)
{
    keyboard_command(kbd, 0x10);
    ms(10);
    // The reply has to fall between 2.63 and 2.65 ms after the command.
    EXPECT_EQ(ask(0x14, 2.63), -1);
    ms(0.02);
    EXPECT_EQ(received(), 0x7B);
    // Long enough to pass the deadline of the INQUIRY sent 10 ms before the INSTANT.
    ms(300);
    EXPECT_EQ(received(), -1);
    EXPECT_TRUE(log.contains("dropping the INQUIRY timeout superseded by this INSTANT"));
}

TEST_F(CompactKeyboard, ModelNumberTestAndUnknownCommands)
{
    keyboard_update(kbd, 1, 0x01);
    keyboard_update(kbd, 1, 0x02);
    EXPECT_TRUE(keyboard_pending(kbd));
    EXPECT_EQ(ask(0x16), 0x0B);
    EXPECT_FALSE(keyboard_pending(kbd));
    // The model command also clears the record of held keys. Otherwise this release would queue
    // 0x85 and the next INSTANT would not answer 0x7B.
    keyboard_update(kbd, 0, 0x02);  // forgotten: a spurious release
    EXPECT_EQ(ask(0x14), 0x7B);
    EXPECT_EQ(ask(0x36), 0x7D);
    EXPECT_EQ(ask(0x00), -1);
    EXPECT_EQ(ask(0x55), -1);
    EXPECT_TRUE(log.contains("keyboard_input: unsupported command 0x55"));
}

TEST_F(CompactKeyboard, KeysTranslateWithTheirPrefixes)
{
    struct Case {
        int adb;
        std::vector<int> down, up;
    } cases[] = {
        {0x00, {0x01}, {0x81}},                          // a
        {0x31, {0x63}, {0xE3}},                          // space
        {0x43, {0x71, 0x79, 0x05}, {0xF1, 0x79, 0x85}},  // keypad *
        {0x7B, {0x79, 0x0D}, {0x79, 0x8D}},              // left arrow
        {0x5C, {0x79, 0x39}, {0x79, 0xB9}},              // keypad 9
        {0x53, {0x79, 0x27}, {0x79, 0xA7}},              // keypad 1
    };
    // A release sets bit 7 of the key's own bytes but leaves the 0x79 prefix alone: keypad * goes
    // down as 71 79 05 and comes up as F1 79 85.
    for (const Case &c : cases) {
        keyboard_update(kbd, 1, c.adb);
        keyboard_update(kbd, 1, c.adb);  // a repeat
        EXPECT_EQ(drain(), c.down) << "key " << c.adb;
        keyboard_update(kbd, 0, c.adb);
        EXPECT_EQ(drain(), c.up) << "key " << c.adb;
    }
    keyboard_update(kbd, 1, 0x36);  // control: the compact keyboard has none
    keyboard_update(kbd, 1, 200);
    EXPECT_FALSE(keyboard_pending(kbd));
    EXPECT_TRUE(log.contains("keyboard_update: unknown ADB virtual key 0x36"));
    EXPECT_TRUE(log.contains("keyboard_update: invalid host_key=200, ignoring"));
}

TEST_F(CompactKeyboard, FullRingGivesWayToReleasesOnly)
{
    auto press_all = [&](std::vector<int> keys) {
        for (int k : keys)
            keyboard_update(kbd, 1, k);
    };
    // The ring has 128 slots but is full at 127 bytes. The running total is 3, then 59, 103, 112
    // and finally 127.
    press_all({0x43});  // keypad *: the oldest press, three bytes
    for (int k = 0; k <= 0x3A; k++)
        if (k != 0x0A && k != 0x34 && k != 0x36)
            keyboard_update(kbd, 1, k);  // 56 single bytes
    press_all({0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C, 0x41,
               0x47, 0x4C, 0x4E, 0x3B, 0x3C, 0x3D, 0x3E, 0x7B, 0x7C, 0x7D, 0x7E});  // 44 bytes
    press_all({0x45, 0x4B, 0x51});                                                  // 9 bytes
    // Key 0x0A was not pressed above, so its release queues nothing and 16 calls give 15 bytes.
    for (int k = 0; k <= 0x0F; k++)
        keyboard_update(kbd, 0, k);  // 15 releases: 127 bytes, full
    EXPECT_FALSE(log.contains("queue full"));
    keyboard_update(kbd, 1, 0x00);
    EXPECT_TRUE(log.contains("queue full, refusing key-down 0x01 rather than displace a queued "
                             "release"));
    // The oldest press is this same key's, and its three bytes make exactly the room that the
    // three release bytes need.
    keyboard_update(kbd, 0, 0x43);
    EXPECT_TRUE(log.contains("queue full, dropped the oldest key-down to make room for release "
                             "0x85"));
    std::vector<int> bytes = drain();
    ASSERT_EQ(bytes.size(), 127u);
    EXPECT_EQ(bytes[0], 0x01);
    // 0x9F is the release of key 0x0F, the last one queued before the ring was full.
    EXPECT_EQ(std::vector<int>(bytes.end() - 4, bytes.end()),
              (std::vector<int>{0x9F, 0xF1, 0x79, 0x85}));
}

TEST_F(CompactKeyboard, CheckpointKeepsTheRingAndTheInquiry)
{
    tqtest::TempDir dir;
    std::string path = dir.file("kbd.checkpoint");
    keyboard_update(kbd, 1, 0x45);
    // The key is already queued, so the answer is due within 2.7 ms. Saving before that time
    // passes puts a pending reply into the checkpoint along with the three queued bytes.
    keyboard_command(kbd, 0x10);
    round_trip(
        path, [&](checkpoint_t *out) { keyboard_checkpoint_save(kbd, out); },
        [&] { keyboard_free(kbd); },
        [&](checkpoint_t *in) { kbd = keyboard_init(sched, via, in); });
    ms(2.7);
    EXPECT_EQ(received(), 0x71);
    EXPECT_EQ(drain(), (std::vector<int>{0x79, 0x0D}));
}

// Ring indices outside the 128-byte ring are refused, not wrapped.
TEST_F(CompactKeyboard, CheckpointRefusesRingIndicesOutOfRange)
{
    constexpr size_t kRead = 4, kWrite = 8;  // the block's layout
    tqtest::TempDir dir;
    auto save = [&] {
        return tqtest::saved_block(dir, 272, "keyboard_t",
                                   [&](checkpoint_t *out) { keyboard_checkpoint_save(kbd, out); });
    };
    tqtest::expect_refused(
        dir, log, save(),
        {{"read", kRead, 4, {-1, 128, INT32_MAX}}, {"write", kWrite, 4, {-1, 128, INT32_MAX}}},
        [&](checkpoint_t *in) {
            keyboard_free(kbd);
            kbd = keyboard_init(sched, via, in);
        },
        save);
}

}  // namespace
