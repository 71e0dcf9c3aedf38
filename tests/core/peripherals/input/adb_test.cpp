// The ADB bus devices through the host-side calls, and the VIA transceiver
// driven as a guest drives it (port B state lines and the shift register),
// with time moved only by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/peripherals/chip_fixture.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/adb_internal.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kHz = 7833600;
constexpr uint64_t kCyclesPerMs = kHz / 1000;

using Bytes = std::vector<uint8_t>;

class Adb : public chiptest::ChipTest {
protected:
    tqtest::LogCapture log{{"adb"}, 3};
    adb_t *adb = nullptr;

    void SetUp() override
    {
        ChipTest::SetUp();
        scheduler_set_frequency(sched, kHz);
        make_via();
        via_set_cpu_clock(via, kHz);
        adb = adb_init(via, sched, nullptr);
        ASSERT_NE(adb, nullptr);
    }
    void TearDown() override
    {
        adb_free(adb);
        ChipTest::TearDown();
    }

    // A host-side command: the reply bytes, or {} for a time-out.
    Bytes talk(int addr, int reg)
    {
        uint8_t out[8];
        int n = -1;
        if (!adb_transaction(adb, (uint8_t)(addr << 4 | 0x0C | reg), nullptr, 0, out, &n))
            return {};
        return Bytes(out, out + n);
    }
    bool listen(int addr, int reg, Bytes data)
    {
        uint8_t out[8];
        int n;
        return adb_transaction(adb, (uint8_t)(addr << 4 | 0x08 | reg), data.data(),
                               (int)data.size(), out, &n);
    }
    void key(int down, int code) { adb_keyboard_event(adb, down, code); }
    void ms(double t) { advance((uint64_t)(t * kCyclesPerMs)); }
};

TEST_F(Adb, RegisterThreeAndTimeoutsAfterReset)
{
    EXPECT_EQ(talk(2, 3), (Bytes{0x62, 0x01}));
    EXPECT_EQ(talk(3, 3), (Bytes{0x63, 0x01}));
    EXPECT_EQ(talk(5, 3), Bytes{});
    EXPECT_EQ(talk(2, 0), Bytes{});  // empty ring: the bus times out
    EXPECT_EQ(talk(3, 0), Bytes{});
    EXPECT_EQ(adb_device_mask(adb), (1 << 2) | (1 << 3));
    uint8_t out[8];
    int n;
    EXPECT_FALSE(adb_transaction(adb, 0x2C, nullptr, 0, nullptr, &n));
    EXPECT_FALSE(adb_transaction(adb, 0x2B, nullptr, 2, out, &n));
    EXPECT_FALSE(adb_transaction(nullptr, 0x2C, nullptr, 0, out, &n));
}

TEST_F(Adb, KeysArriveInPairsAndRegisterTwoShowsModifiers)
{
    key(1, 0x38);  // shift
    key(1, 0x00);
    key(1, 0x00);  // a repeat is dropped
    key(0, 0x00);
    key(0, 0x05);  // never pressed
    adb_keyboard_event(adb, 1, 200);
    EXPECT_TRUE(log.contains("adb_keyboard_event: invalid key 200, ignoring"));
    EXPECT_TRUE(adb_keyboard_pending(adb));
    EXPECT_EQ(talk(2, 2), (Bytes{0xFB, 0xFF}));  // bit 10: shift held
    EXPECT_EQ(talk(2, 0), (Bytes{0x38, 0x00}));
    EXPECT_EQ(talk(2, 0), (Bytes{0x80, 0xFF}));
    EXPECT_FALSE(adb_keyboard_pending(adb));
    key(1, 0x39);
    EXPECT_EQ(talk(2, 2), (Bytes{0xDB, 0xFD}));  // caps lock: bits 13 and 1 too
}

TEST_F(Adb, HeldKeysComeBackInPressOrderAfterResetAndFlush)
{
    key(1, 0x20);
    key(1, 0x03);
    key(1, 0x10);
    key(0, 0x03);
    adb_reset(adb);
    EXPECT_EQ(talk(2, 0), (Bytes{0x20, 0x10}));
    EXPECT_EQ(talk(2, 0), Bytes{});
    key(1, 0x03);
    uint8_t out[8];
    int n;
    EXPECT_TRUE(adb_transaction(adb, 0x21, nullptr, 0, out, &n));  // Flush the keyboard
    EXPECT_EQ(talk(2, 0), (Bytes{0x20, 0x10}));
    EXPECT_EQ(talk(2, 0), (Bytes{0x03, 0xFF}));
    EXPECT_TRUE(log.contains("flush_device: key $20 is still held: re-reporting the key-down"));
}

TEST_F(Adb, FullKeyRingKeepsReleases)
{
    for (int k = 0; k < 127; k++)
        key(1, k);
    EXPECT_FALSE(log.contains("kbd_queue full"));
    key(0, 0x7F);  // not held: dropped before the ring
    key(1, 0x7F);
    EXPECT_TRUE(log.contains("kbd_queue full, refusing key-down $7F"));
    key(0, 0x05);  // replaces the oldest press ($00)
    EXPECT_TRUE(log.contains("dropped the oldest key-down to make room for release $85"));
    Bytes got;
    for (Bytes b; !(b = talk(2, 0)).empty();)
        got.insert(got.end(), b.begin(), b.end());
    ASSERT_EQ(got.size(), 128u);  // 127 bytes and the $FF filler
    EXPECT_EQ(got[0], 0x01);
    EXPECT_EQ(got[125], 0x7E);
    EXPECT_EQ(got[126], 0x85);

    // Only releases queued (every held key but $05, which was released):
    // a duplicate moves to the end, a new one is refused.
    for (int k = 0; k < 128; k++)
        key(0, k);
    key(1, 0x03);  // refused, but held
    key(0, 0x03);
    EXPECT_TRUE(log.contains("kbd_queue full of releases, dropped a duplicate $83"));
    key(1, 0x05);
    key(0, 0x05);
    EXPECT_TRUE(log.contains("kbd_queue full of distinct releases, refusing $85"));
    got.clear();
    for (Bytes b; !(b = talk(2, 0)).empty();)
        got.insert(got.end(), b.begin(), b.end());
    ASSERT_EQ(got.size(), 128u);
    EXPECT_EQ(got[2], 0x82);
    EXPECT_EQ(got[3], 0x84);
    EXPECT_EQ(got[125], 0xFF);
    EXPECT_EQ(got[126], 0x83);
}

TEST_F(Adb, ButtonTransitionsAreReportedOneTalkEach)
{
    adb_mouse_event(adb, 1, 5, 0);
    adb_mouse_event(adb, 0, 0, 3);
    adb_mouse_event(adb, 1, -2, 0);
    adb_mouse_motion(adb, 1, 1);
    int dx, dy;
    adb_mouse_pending_motion(adb, &dx, &dy);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, 4);
    EXPECT_EQ(talk(3, 0), (Bytes{0x00, 0x85}));         // pressed, x +5
    EXPECT_EQ(talk(3, 0), (Bytes{0x83, 0x80}));         // released, y +3
    EXPECT_EQ(talk(3, 0), (Bytes{0x01, 0x80 | 0x7F}));  // pressed, x -2 + 1, y +1
    EXPECT_EQ(talk(3, 0), Bytes{});
    EXPECT_FALSE(adb_mouse_pending(adb));
}

TEST_F(Adb, MotionIsClampedUnlessTheExtendedMouseWasRead)
{
    adb_mouse_motion(adb, 100, 0);
    EXPECT_EQ(talk(3, 0), (Bytes{0x80, 0x80 | 63}));
    EXPECT_EQ(talk(3, 0), (Bytes{0x80, 0x80 | 37}));
    // -64 is the most a reply moves the other way; the rest follows.
    adb_mouse_motion(adb, -100, 100);
    EXPECT_EQ(talk(3, 0), (Bytes{0x80 | 63, 0x80 | 0x40}));  // y +63, x -64
    EXPECT_EQ(talk(3, 0), (Bytes{0x80 | 37, 0x80 | 0x5C}));  // y +37, x -36
    EXPECT_EQ(talk(3, 1), Bytes{});                          // handler 1 has no register 1

    EXPECT_TRUE(listen(3, 3, {0x63, 0x04}));
    EXPECT_EQ(talk(3, 3), (Bytes{0x63, 0x04}));
    EXPECT_EQ(talk(3, 1), (Bytes{0x67, 0x73, 0x6D, 0x73, 0x00, 0x48, 0x01, 0x01}));
    adb_mouse_motion(adb, 300, -200);
    // 300 = %10 0101100, -200 = ...1 0111000
    EXPECT_EQ(talk(3, 0), (Bytes{0x80 | 0x38, 0x80 | 0x2C, 0x88 | 0x62, 0x88 | 0x70 | 0x00}));
    // The extended reply holds 4095 and -4096 at most; the rest follows.
    adb_mouse_motion(adb, 5000, -5000);
    EXPECT_EQ(talk(3, 0), (Bytes{0x80, 0xFF, 0x8F, 0xCB}));  // x 4095, y -4096
    EXPECT_EQ(talk(3, 0), (Bytes{0xF8, 0x89, 0x8F, 0xF8}));  // x 905, y -904
}

TEST_F(Adb, ListenRegisterThree)
{
    EXPECT_TRUE(listen(2, 3, {0x25, 0xFE}));
    EXPECT_EQ(talk(5, 3), (Bytes{0x65, 0x01}));
    EXPECT_EQ(talk(2, 3), Bytes{});
    EXPECT_TRUE(listen(5, 3, {0x07, 0x00}));  // address 7, SRQ off
    EXPECT_EQ(talk(7, 3), (Bytes{0x47, 0x01}));
    EXPECT_TRUE(listen(7, 3, {0x00, 0x03}));
    EXPECT_EQ(talk(7, 3), (Bytes{0x47, 0x03}));
    EXPECT_TRUE(listen(3, 3, {0x00, 0x03}));  // the mouse does not do handler 3
    EXPECT_TRUE(log.contains("listen R3 addr=3: handler 0x03 not implemented by the mouse, kept "
                             "0x01"));
    EXPECT_TRUE(listen(3, 3, {0x09}));
    EXPECT_TRUE(log.contains("apply_listen_data: only 1 bytes received, ignoring"));
    EXPECT_TRUE(listen(3, 3, {0x09, 0xFF}));
    EXPECT_EQ(talk(3, 3), (Bytes{0x63, 0x01}));
    uint8_t out[8];
    int n;
    EXPECT_TRUE(adb_transaction(adb, 0x00, nullptr, 0, out, &n));  // SendReset
    EXPECT_EQ(talk(2, 3), (Bytes{0x62, 0x01}));
}

// Register 3's first byte: $40, the SRQ enable in bit 5, the address below.
TEST_F(Adb, TalkRegisterThreeCarriesTheSrqEnableInBitFive)
{
    for (int srq : {0, 1})
        for (int addr : {2, 3}) {
            SCOPED_TRACE(addr * 2 + srq);
            EXPECT_TRUE(listen(addr, 3, {(uint8_t)(srq << 5 | addr), 0x00}));
            Bytes r3 = talk(addr, 3);
            ASSERT_EQ(r3.size(), 2u);
            EXPECT_EQ(r3[0], 0x40 | srq << 5 | addr);
        }
}

TEST_F(Adb, AutopollFollowsDataAndServiceRequests)
{
    uint8_t cmd, out[8];
    int n;
    EXPECT_FALSE(adb_autopoll(adb, 0, &cmd, out, &n));
    EXPECT_EQ(adb_autopoll_time(adb, 0), 0u);
    key(1, 0x0C);
    EXPECT_EQ(adb_autopoll_time(adb, 1 << 3), 3705000u);
    ASSERT_TRUE(adb_autopoll(adb, 1 << 3, &cmd, out, &n));  // outside the mask, still polled
    EXPECT_EQ(cmd, 0x2C);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x0C, 0xFF}));
    int hooks = 0;
    adb_set_host_hook(
        adb, [](void *u) { ++*static_cast<int *>(u); }, &hooks);
    adb_mouse_motion(adb, 1, 0);
    key(0, 0x0C);
    EXPECT_EQ(hooks, 2);
    // The keyboard was polled last, but the mouse requests service.
    ASSERT_TRUE(adb_autopoll(adb, 0, &cmd, out, &n));
    EXPECT_EQ(cmd, 0x3C);
    ASSERT_TRUE(adb_autopoll(adb, 0, &cmd, out, &n));
    EXPECT_EQ(cmd, 0x2C);
}

// ---- The VIA transceiver --------------------------------------------------------

class AdbTransceiver : public Adb {
protected:
    void SetUp() override
    {
        Adb::SetUp();
        via_write(VIA_DDRB, 0x30);
        via_write(VIA_ORB, 0x30);  // idle
    }
    void via_write(int reg, uint8_t v) { via_memory_ops()->write8(via, (uint32_t)reg << 9, v); }
    uint8_t via_read(int reg) { return via_memory_ops()->read8(via, (uint32_t)reg << 9); }
    void state(int s)
    {
        via_write(VIA_ORB, (uint8_t)(s << 4));
        adb_port_b_output(adb, (uint8_t)(s << 4));
    }
    int adb_int() { return via_get_input(via, 1) >> 3 & 1; }
    bool sr_flag() { return via_get_ifr(via) & VIA_IRQ_SR; }
    void command(uint8_t cmd)
    {
        via_write(VIA_ACR, 0x1C);  // shift out, external clock
        via_write(VIA_SR, cmd);
        state(0);
    }
    // Reads the next reply byte in state s: the byte and /ADB as it was.
    std::pair<uint8_t, int> read_in(int s)
    {
        via_write(VIA_ACR, 0x0C);  // shift in, external clock
        via_read(VIA_SR);          // clears the flag of the byte before
        state(s);
        ms(2.63);
        EXPECT_FALSE(sr_flag());
        ms(0.02);
        EXPECT_TRUE(sr_flag());
        return {via_read(VIA_SR), adb_int()};
    }
};

TEST_F(AdbTransceiver, TalkDeliversKeysThenEndOfData)
{
    key(1, 0x01);
    key(0, 0x01);
    EXPECT_EQ(adb_int(), 0);  // data arrived while idle
    command(0x2C);
    EXPECT_EQ(adb_int(), 1);
    ms(0.79);
    EXPECT_FALSE(sr_flag());
    ms(0.02);
    EXPECT_TRUE(sr_flag());  // the command byte went out
    EXPECT_EQ(read_in(1), (std::pair<uint8_t, int>{0x01, 1}));
    EXPECT_EQ(read_in(2), (std::pair<uint8_t, int>{0x81, 1}));
    EXPECT_EQ(read_in(1), (std::pair<uint8_t, int>{0xFF, 0}));
    state(3);
    EXPECT_EQ(adb_int(), 1);
    EXPECT_FALSE(adb_keyboard_pending(adb));
}

TEST_F(AdbTransceiver, TimeoutAndServiceRequestOnTheSecondByte)
{
    command(0x3C);  // the mouse has nothing
    ms(1);
    EXPECT_EQ(read_in(1), (std::pair<uint8_t, int>{0xFF, 0}));
    EXPECT_EQ(read_in(2), (std::pair<uint8_t, int>{0xFF, 1}));  // nobody asks for service
    state(3);
    command(0x3C);
    ms(1);
    EXPECT_EQ(read_in(1), (std::pair<uint8_t, int>{0xFF, 0}));
    key(1, 0x02);
    EXPECT_EQ(read_in(2), (std::pair<uint8_t, int>{0xFF, 0}));  // the keyboard asks
}

TEST_F(AdbTransceiver, AbandonedTalkPutsTheDataBack)
{
    key(1, 0x07);
    adb_mouse_event(adb, 1, 4, -3);
    command(0x2C);
    ms(1);
    state(3);  // before any reply byte
    EXPECT_TRUE(log.contains("IDLE: aborted kbd Talk, restoring queue tail (re-present 1 "
                             "byte(s))"));
    command(0x3C);
    ms(1);
    state(3);
    EXPECT_TRUE(log.contains("IDLE: aborted mouse Talk, restoring deltas (dx=4 dy=-3)"));
    EXPECT_EQ(talk(2, 0), (Bytes{0x07, 0xFF}));
    EXPECT_EQ(talk(3, 0), (Bytes{0x7D, 0x84}));  // button change still reported
}

TEST_F(AdbTransceiver, IdlePollsSignalTheLastTalkersData)
{
    command(0x2C);
    ms(1);
    read_in(1);
    read_in(2);
    state(3);
    uint64_t start = now();
    key(1, 0x11);
    // First poll: at least 11 ms after the previous start (time 0) plus the bus time.
    while (!sr_flag() && now() - start < 40 * kCyclesPerMs)
        ms(0.1);
    ASSERT_TRUE(sr_flag());
    EXPECT_NEAR((double)now() / kCyclesPerMs, 11 + 3.705, 0.15);
    EXPECT_EQ(adb_int(), 1);  // the last talker has data: its reply is ready
    via_read(VIA_SR);
    EXPECT_EQ(read_in(1), (std::pair<uint8_t, int>{0x11, 1}));
    EXPECT_EQ(read_in(2), (std::pair<uint8_t, int>{0xFF, 1}));
    state(3);
    // The next poll starts no sooner than 11 ms after the first.
    key(0, 0x11);
    uint64_t t0 = now();
    while (!sr_flag() && now() - t0 < 40 * kCyclesPerMs)
        ms(0.1);
    EXPECT_GE((double)now() / kCyclesPerMs, 22 + 3.6);
}

TEST_F(AdbTransceiver, CheckpointKeepsQueuesAndPendingEvents)
{
    tqtest::TempDir dir;
    std::string path = dir.file("adb.checkpoint");
    key(1, 0x21);
    adb_mouse_motion(adb, 2, 2);
    command(0x2C);
    round_trip(
        path, [&](checkpoint_t *out) { adb_checkpoint_save(adb, out); }, [&] { adb_free(adb); },
        [&](checkpoint_t *in) { adb = adb_init(via, sched, in); });
    ms(1);
    EXPECT_TRUE(sr_flag());  // the command byte completes after the restore
    EXPECT_EQ(read_in(1).first, 0x21);
    EXPECT_EQ(read_in(2).first, 0xFF);
    int dx;
    adb_mouse_pending_motion(adb, &dx, nullptr);
    EXPECT_EQ(dx, 2);
}

// A block whose indices, counts or addresses lie outside their buffers is
// refused whole: the restored bus is the fresh one, and nothing reads or
// writes past the record (the sanitizers watch the transceiver use it).
TEST_F(AdbTransceiver, CheckpointRefusesIndicesAndCountsOutOfRange)
{
    const std::vector<tqtest::ForgedField> fields = {
        TQ_FORGE(adb_regs_t, state, -1, 4, INT32_MAX),
        TQ_FORGE(adb_regs_t, reply_len, -1, 9, INT32_MAX),
        TQ_FORGE(adb_regs_t, reply_idx, -30, 9, INT32_MAX),
        TQ_FORGE(adb_regs_t, listen_count, -30, 3, INT32_MAX),
        TQ_FORGE(adb_regs_t, key_write, -1, 128, INT32_MAX),
        TQ_FORGE(adb_regs_t, key_read, -1, 128, INT32_MAX),
        TQ_FORGE(adb_regs_t, saved_key_read, -1, 128, INT32_MAX),
        TQ_FORGE(adb_regs_t, mq_head, 16, 255),
        TQ_FORGE(adb_regs_t, mq_count, 17, 255),
        TQ_FORGE(adb_regs_t, listen_addr, 16, 255),
        TQ_FORGE(adb_regs_t, listen_reg, 4, 255),
        TQ_FORGE(adb_regs_t, kbd_addr, 16, 255),
        TQ_FORGE(adb_regs_t, mouse_addr, 16, 255),
        TQ_FORGE(adb_regs_t, last_talk_addr, 16, 255),
        TQ_FORGE(adb_regs_t, last_autopoll, 16, 255),
    };
    const adb_regs_t fresh = adb->regs;
    tqtest::TempDir dir;
    for (const tqtest::Forgery &f : tqtest::forgeries(fields)) {
        SCOPED_TRACE(f.what);
        log.clear();
        tqtest::Block good = tqtest::block_of(&fresh, sizeof fresh, "adb_t");
        checkpoint_t *in =
            tqtest::stream_of(dir, {tqtest::forged(good, f.field->offset, f.field->size, f.value)});
        ASSERT_NE(in, nullptr);
        adb_free(adb);
        adb = adb_init(via, sched, in);
        EXPECT_FALSE(ckpt_close(in));
        ASSERT_NE(adb, nullptr);
        EXPECT_TRUE(log.contains("refusing the restore")) << log.text();
        EXPECT_EQ(std::memcmp(&adb->regs, &fresh, sizeof fresh), 0);
        state(0);  // the transceiver runs on the record it was given
        state(1);
        state(3);
    }
    // A block a running bus saves restores, among them one saved after an
    // aborted Talk, which drops the reply length and keeps the index.
    adb_regs_t aborted = fresh;
    aborted.reply_idx = 2;
    checkpoint_t *in =
        tqtest::stream_of(dir, {tqtest::block_of(&aborted, sizeof aborted, "adb_t")});
    adb_free(adb);
    adb = adb_init(via, sched, in);
    EXPECT_TRUE(ckpt_close(in));
    EXPECT_EQ(adb->regs.reply_idx, 2);
}

}  // namespace
