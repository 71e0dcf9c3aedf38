// Egret and Cuda at packet level. A 68000 program talks to Egret through
// VIA1 as a ROM's manager does; the transport's timers (claim, re-offer,
// one-second ticks, auto-poll pacing), Cuda's pseudo commands, error packets,
// sync cycle, collisions and IIC bridge are driven directly on the tests'
// small board, whose CPU idles in STOP while the scheduler runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/cuda.h"
#include "core/peripherals/chips/egret.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/guest_board.h"
#include "core/peripherals/input/adb.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// VIA1 with the RTC and an ADB without a VIA of its own, as the boards with
// a microcontroller build them.
class ChipBoard : public guesttest::GuestBoard {
protected:
    rtc_t *rtc = nullptr;
    adb_t *adb = nullptr;

    void SetUp() override
    {
        GuestBoard::SetUp();
        rtc = rtc_init(sched, nullptr, nullptr);
        ASSERT_NE(rtc, nullptr);
        adb = adb_init(nullptr, sched, nullptr);
        ASSERT_NE(adb, nullptr);
    }
    void TearDown() override
    {
        port_b = nullptr;
        adb_free(adb);
        rtc_delete(rtc);
        GuestBoard::TearDown();
    }
    // The CPU idles in STOP: only the scheduler's events run.
    void idle()
    {
        uint8_t *ram = memory_buffer_ptr(map, 0);
        const uint8_t program[] = {0, 0, 0x80, 0, 0, 0, 4, 0};
        std::copy(program, program + 8, ram);
        ram[0x400] = 0x4E;
        ram[0x401] = 0x72;
        ram[0x402] = 0x27;
        ram[0x403] = 0x00;
        cpu->reset_pending = 1;
    }
    double now_ns() { return scheduler_now_ns(sched); }
    void run_ns(double ns)
    {
        double end = now_ns() + ns;
        while (now_ns() < end) {
            uint64_t cycles = scheduler_ns_to_cycles(sched, (uint64_t)(end - now_ns()));
            scheduler_run_cycles(sched, cycles > 64 ? cycles / 8 : 1);
        }
    }
    uint8_t pin3() { return via_get_input(via, 1) >> 3 & 1; }
};

// ---- Egret -----------------------------------------------------------------------

class EgretTest : public ChipBoard {
protected:
    egret_t *egret = nullptr;

    EgretTest()
    {
        shift_out = [this](uint8_t byte) { egret_receive_byte(egret, byte); };
    }
    void SetUp() override
    {
        ChipBoard::SetUp();
        egret = egret_init(via, rtc, adb, sched, nullptr);
        ASSERT_NE(egret, nullptr);
        port_b = [this](uint8_t value) { egret_via_port_output(egret, 1, value); };
    }
    void TearDown() override
    {
        port_b = nullptr;
        egret_free(egret);
        ChipBoard::TearDown();
    }
    // A command as the guest frames it, leaving the response offered.
    void command(const Bytes &packet)
    {
        egret_via_port_output(egret, 1, 0x20);
        for (uint8_t b : packet)
            egret_receive_byte(egret, b);
        egret_via_port_output(egret, 1, 0x00);
    }
    Bytes response() const
    {
        return Bytes(egret->response, egret->response + egret->response_length);
    }
};

TEST_F(EgretTest, AGuestManagerReadsTheClockPramAndKeys)
{
    rtc_set_seconds(rtc, 0xB2C3D4E5);
    rtc_pram_write(rtc, 0x1F, 0x77);
    adb_keyboard_event(adb, 1, 0x00);
    adb_keyboard_event(adb, 0, 0x00);
    guesttest::GuestBoard::boot("egret_manager");
    scheduler_run_cycles(sched, 4000000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->mask, 7u);
    auto word = [&](uint32_t a) { return ram8(a) << 8 | ram8(a + 1); };
    EXPECT_EQ(word(0x2F00), 8);
    const uint8_t rdtime[] = {0x00, 0x01, 0x00, 0x03, 0xB2, 0xC3, 0xD4, 0xE5};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(ram8(0x3000 + i), rdtime[i]) << i;
    EXPECT_EQ(word(0x2F02), 4);  // the PRAM write answers the bare header
    EXPECT_EQ(ram8(0x3103), 0x0C);
    EXPECT_EQ(rtc_pram_read(rtc, 0x20), 0x5A);
    EXPECT_EQ(word(0x2F04), 260);  // PRAM $1F, $20 ... $FF, $00 ... $1E
    EXPECT_EQ(ram8(0x3204), 0x77);
    EXPECT_EQ(ram8(0x3205), 0x5A);
    EXPECT_EQ(word(0x2F06), 6);
    const uint8_t talk[] = {0x00, 0x00, 0x00, 0x2C, 0x00, 0x80};
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(ram8(0x3400 + i), talk[i]) << i;
    EXPECT_EQ(egret->state, 0);
    EXPECT_EQ(pin3(), 1);
}

TEST_F(EgretTest, PseudoCommandsAnswerAsTheFirmwareDoes)
{
    idle();
    rtc_set_seconds(rtc, 0x01020304);
    for (int i = 0; i < 256; i++)
        rtc_pram_write(rtc, i, (uint8_t)i);
    struct Case {
        Bytes packet;
        Bytes head;  // the response starts so
        int length;
    } cases[] = {
        {{0x01, 0x03}, {0x00, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04}, 8},
        {{0x01, 0x07, 0x00, 0x10}, {0x00, 0x01, 0x00, 0x07, 0x10, 0x11}, 260},
        {{0x01, 0x02, 0x01, 0xFE}, {0x00, 0x01, 0x00, 0x02, 0xFE, 0xFF, 0x00}, 260},
        {{0x01, 0x0F}, {0x00, 0x01, 0x00, 0x0F, 0x00, 0x00}, 6},
        {{0x01, 0x16}, {0x00, 0x01, 0x00, 0x16, 11}, 5},
        {{0x01, 0x99}, {0x00, 0x01, 0x00, 0x99}, 4},
        {{0x05, 0x42}, {0x00, 0x01, 0x00, 0x42}, 4},  // another packet type
        {{0x00, 0x3C}, {0x00, 0x00, 0x02, 0x3C}, 4},  // the mouse has nothing
    };
    for (const Case &c : cases) {
        command(c.packet);
        Bytes got = response();
        ASSERT_EQ((int)got.size(), c.length) << (int)c.packet[1];
        EXPECT_EQ(Bytes(got.begin(), got.begin() + (long)c.head.size()), c.head)
            << (int)c.packet[1];
        egret_via_port_output(egret, 1, 0x20);  // ends it: rising then falling session
        egret_via_port_output(egret, 1, 0x00);
    }
    // $07 from $10 wraps to $00 ... $0F at the end.
    command({0x01, 0x07, 0x00, 0x10});
    EXPECT_EQ(egret->response[4 + 0xEF], 0xFF);
    EXPECT_EQ(egret->response[4 + 0xF0], 0x00);
    // An overlong command keeps 24 bytes.
    Bytes longest(30, 0x01);
    command(longest);
    EXPECT_EQ(egret->command_length, EGRET_COMMAND_MAX);
}

// A command ends only when SYS_SESSION falls: other port B writes between
// its bytes (VIA_FULL toggled, the session bit written again) leave it
// receiving, and the answer is the whole command's.
TEST_F(EgretTest, ACommandEndsOnlyWhenTheSessionFalls)
{
    idle();
    rtc_set_seconds(rtc, 0x0A0B0C0D);
    const struct {
        const char *what;
        Bytes writes;  // port B between the two bytes, PB5 kept up
    } cases[] = {
        {"the session bit written again", {0x20}},
        {"VIA_FULL raised", {0x30}},
        {"VIA_FULL raised and lowered", {0x30, 0x20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        egret_via_port_output(egret, 1, 0x20);
        egret_receive_byte(egret, 0x01);
        for (uint8_t b : c.writes)
            egret_via_port_output(egret, 1, b);
        EXPECT_EQ(egret->state, 1);
        EXPECT_EQ(pin3(), 1) << "nothing is offered before the session ends";
        egret_receive_byte(egret, 0x03);
        EXPECT_EQ(egret->state, 1);
        egret_via_port_output(egret, 1, 0x00);
        EXPECT_EQ(egret->state, 2);
        EXPECT_EQ(pin3(), 0);
        EXPECT_EQ(response(), (Bytes{0x00, 0x01, 0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x0D}));
        egret_via_port_output(egret, 1, 0x20);  // ends it: rising then falling session
        egret_via_port_output(egret, 1, 0x00);
        ASSERT_EQ(egret->state, 0);
    }
}

TEST_F(EgretTest, AnUnclaimedResponseIsOfferedAgainAfter22ms)
{
    idle();
    tqtest::LogCapture log{{"egret"}, 2};
    command({0x01, 0x03});
    double offered = now_ns();
    EXPECT_EQ(egret->state, 2);
    EXPECT_EQ(pin3(), 0);
    run_ns(20.5e6);
    EXPECT_EQ(egret->state, 0);
    EXPECT_TRUE(egret->parked);
    EXPECT_TRUE(log.contains("parked for re-presentation")) << log.text();
    run_ns(2e6);
    EXPECT_EQ(egret->state, 2);
    EXPECT_LT(now_ns() - offered, 23e6);
    EXPECT_TRUE(log.contains("re-presenting the parked response (8 bytes)")) << log.text();
    run_ns(100e6);  // a re-presentation is not watched: it stays offered
    EXPECT_EQ(egret->state, 2);
}

TEST_F(EgretTest, IgnoredTicksAreDroppedAndTheNextComesASecondLater)
{
    idle();
    tqtest::LogCapture log{{"egret"}, 2};
    command({0x01, 0x1B, 0x01});
    egret_via_port_output(egret, 1, 0x20);
    egret_via_port_output(egret, 1, 0x00);
    run_ns(1.01e9);
    ASSERT_EQ(response(), (Bytes{0x00, 0x03}));
    EXPECT_EQ(egret->state, 2);
    run_ns(30e6);
    EXPECT_EQ(egret->state, 0);
    EXPECT_FALSE(egret->parked);
    EXPECT_TRUE(log.contains("tick dropped")) << log.text();
    run_ns(0.97e9);
    EXPECT_EQ(egret->state, 2);  // the next tick
}

TEST_F(EgretTest, AutoPollPacketsArePacedByThePeriodAndBuiltOneBusTimeLater)
{
    idle();
    command({0x01, 0x01});  // auto-poll on
    egret_via_port_output(egret, 1, 0x20);
    egret_via_port_output(egret, 1, 0x00);
    ASSERT_EQ(egret->state, 0);
    run_ns(40e6);
    adb_keyboard_event(adb, 1, 0x0C);
    double typed = now_ns();
    uint64_t bus = adb_autopoll_time(adb, 0);
    ASSERT_GT(bus, 3000000u);
    EXPECT_EQ(egret->slot.last_start_ns, typed);  // the poll starts at once
    run_ns((double)bus - 50000);
    EXPECT_EQ(egret->state, 0);
    run_ns(100000);
    ASSERT_EQ(egret->state, 2);  // built one bus time later, offered at once
    EXPECT_EQ(Bytes(egret->response, egret->response + 5), (Bytes{0x00, 0x00, 0x40, 0x2C, 0x0C}));
    // Taken at once; the release makes the next poll, which waits for the
    // period to run out since the last one started.
    egret_via_port_output(egret, 1, 0x20);
    egret_via_port_output(egret, 1, 0x00);
    adb_keyboard_event(adb, 0, 0x0C);
    EXPECT_EQ(egret->slot.last_start_ns, typed + 11e6);
    run_ns(typed + 11e6 + (double)adb_autopoll_time(adb, 0) + 50000 - now_ns());
    ASSERT_EQ(egret->state, 2);
    EXPECT_EQ(egret->response[4], 0x8C);
}

TEST_F(EgretTest, TheCheckpointBlockRestoresAnOfferedResponse)
{
    idle();
    command({0x01, 0x03});
    tqtest::TempDir dir;
    std::string path = dir.file("egret.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    egret_checkpoint_save(egret, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(path.c_str());
    egret_t *copy = egret_init(nullptr, rtc, nullptr, nullptr, in);
    EXPECT_TRUE(ckpt_close(in));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, egret, EGRET_SAVED), 0);
    egret_free(copy);

    egret->response_length = 5000;  // corrupt
    out = ckpt_open_write(path.c_str(), 1);
    egret_checkpoint_save(egret, out);
    ASSERT_TRUE(ckpt_close(out));
    egret->response_length = 8;
    in = ckpt_open_read(path.c_str());
    copy = egret_init(nullptr, rtc, nullptr, nullptr, in);
    EXPECT_FALSE(ckpt_close(in));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->response_length, 0);
    egret_free(copy);
}

// ---- Cuda ------------------------------------------------------------------------

class CudaTest : public ChipBoard {
protected:
    cuda_t *cuda = nullptr;
    std::vector<uint8_t> sr;  // every byte Cuda placed in the shift register

    void SetUp() override
    {
        ChipBoard::SetUp();
        idle();
        make(0);
    }
    void make(int clock_ticks)
    {
        cuda_free(cuda);
        cuda = cuda_init(via, rtc, adb, sched, nullptr, clock_ticks);
        ASSERT_NE(cuda, nullptr);
        port(0x30);
    }
    void TearDown() override
    {
        cuda_free(cuda);
        ChipBoard::TearDown();
    }
    void port(uint8_t value) { cuda_via_port_output(cuda, 1, value); }
    // TIP low, the bytes, TIP high: the response is offered.
    void command(const Bytes &packet)
    {
        port(cuda->last_port_b & ~0x20);
        for (uint8_t b : packet)
            cuda_receive_byte(cuda, b);
        port(cuda->last_port_b | 0x20);
    }
    Bytes response() const { return Bytes(cuda->response, cuda->response + cuda->response_length); }
    // TIP low then high: the guest ends the transaction without reading on.
    void end()
    {
        port(cuda->last_port_b & ~0x20);
        port(cuda->last_port_b | 0x20);
        run_ns(30000);
    }
    // Runs until a response is offered, at most ms milliseconds.
    bool wait_offer(double ms)
    {
        double end_at = now_ns() + ms * 1e6;
        while (cuda->state != 2 && now_ns() < end_at)
            run_ns(100000);
        return cuda->state == 2;
    }
    // Reads the offered response as the guest does: TIP low takes byte 0,
    // then BYTEACK toggles; TIP high ends the transaction.
    Bytes read_all()
    {
        Bytes got{cuda->response[0]};
        port(cuda->last_port_b & ~0x20);
        run_ns(30000);
        while (cuda->state == 2) {
            got.push_back(cuda->push_byte);
            if (cuda->response_index == cuda->response_length - 1) {
                port(cuda->last_port_b | 0x20);
                break;
            }
            port(cuda->last_port_b ^ 0x10);
            run_ns(70000);
        }
        run_ns(30000);
        return got;
    }
};

TEST_F(CudaTest, RefusedPseudoCommandsAnswerErrorPackets)
{
    struct Case {
        Bytes packet;
        Bytes answer;
    } cases[] = {
        {{0x01, 0x04}, {0x00, 0x02, 0x02, 0x01, 0x04}},
        {{0x01, 0x0F}, {0x00, 0x02, 0x02, 0x01, 0x0F}},
        {{0x01, 0x25}, {0x00, 0x02, 0x02, 0x01, 0x25}},  // combined IIC not enabled
        {{0x01, 0x30}, {0x00, 0x02, 0x02, 0x01, 0x30}},
        {{0x01, 0x07, 0x01, 0x00}, {0x00, 0x02, 0x04, 0x01, 0x07}},
        {{0x01, 0x0C, 0x01, 0x00, 0x12}, {0x00, 0x02, 0x04, 0x01, 0x0C}},
        {{0x07, 0x42}, {0x00, 0x07, 0x00, 0x42}},              // another type is echoed
        {{0x01, 0x22, 0x51}, {0x00, 0x02, 0x02, 0x01, 0x22}},  // IIC with nothing behind it
    };
    for (const Case &c : cases) {
        command(c.packet);
        EXPECT_EQ(response(), c.answer) << (int)c.packet[1];
        end();
    }
    command({0x01, 0x07, 0x00, 0x10});
    ASSERT_EQ(cuda->response_length, 260);
    EXPECT_EQ(cuda->response[4], rtc_pram_read(rtc, 0x10));
}

TEST_F(CudaTest, AResponseIsReadBytePerByteWithPacing)
{
    rtc_set_seconds(rtc, 0xA1B2C3D4);
    command({0x01, 0x03});
    EXPECT_EQ(pin3(), 0);  // TREQ low while bytes remain
    EXPECT_EQ(read_all(), (Bytes{0x00, 0x01, 0x00, 0x03, 0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(cuda->state, 0);
    EXPECT_EQ(pin3(), 1);
    command({0x01, 0x1A});
    EXPECT_EQ(response().size(), 6u);
}

TEST_F(CudaTest, ASyncCycleStopsTicksAndReleasesTreqEightMicrosecondsLater)
{
    command({0x01, 0x1B, 0x01});
    read_all();
    ASSERT_TRUE(cuda->tick);
    std::vector<uint8_t> pushed;
    port(0x30 & ~0x10);  // BYTEACK low with TIP high
    EXPECT_EQ(cuda->state, 3);
    EXPECT_FALSE(cuda->tick);
    EXPECT_EQ(pin3(), 0);
    run_ns(30000);
    EXPECT_EQ(cuda->push_byte, 0x00);
    port(0x30);  // BYTEACK high ends the sync
    EXPECT_EQ(cuda->state, 0);
    EXPECT_TRUE(cuda->push_pending);
    run_ns(7000);
    EXPECT_EQ(pin3(), 0);
    run_ns(2000);
    EXPECT_EQ(pin3(), 1);
}

TEST_F(CudaTest, ModeThreeTicksCarryTheClockOnlyWhenTheBoardAsksForIt)
{
    rtc_set_seconds(rtc, 0x11223344);
    for (int ticks : {0, 1}) {
        make(ticks);
        command({0x01, 0x1B, 0x03});
        read_all();
        run_ns(1.001e9);
        ASSERT_EQ(cuda->state, 2) << ticks;
        Bytes got = response();
        if (ticks) {
            ASSERT_EQ(got.size(), 8u);
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x03}));
            uint32_t secs = (uint32_t)got[4] << 24 | got[5] << 16 | got[6] << 8 | got[7];
            EXPECT_LE(rtc_get_seconds(rtc) - secs, 1u);
        } else {
            EXPECT_EQ(got, (Bytes{0x00, 0x03}));
        }
    }
}

TEST_F(CudaTest, ACommandOverAnOfferedAutoPollPacketRunsFirst)
{
    command({0x01, 0x01});  // auto-poll on
    read_all();
    adb_keyboard_event(adb, 1, 0x0D);
    ASSERT_TRUE(wait_offer(30));
    ASSERT_EQ(cuda->response[2], 0x40);
    // TIP low takes byte 0; a command byte comes instead of reading on.
    port(0x30 & ~0x20);
    tqtest::LogCapture log{{"cuda"}, 2};
    cuda_receive_byte(cuda, 0x01);
    EXPECT_TRUE(log.contains("yielding it")) << log.text();
    EXPECT_EQ(cuda->state, 1);
    cuda_receive_byte(cuda, 0x03);
    port(0x30);  // TIP high completes RdTime
    EXPECT_EQ(cuda->response[3], 0x03);
    read_all();
    ASSERT_TRUE(wait_offer(1));  // the auto-poll packet again
    EXPECT_EQ(cuda->response[2], 0x40);
    EXPECT_EQ(cuda->response[4], 0x0D);
}

int iic_read(void *, uint8_t slave, bool, uint8_t, uint8_t *out, int capacity)
{
    if (capacity < 2)
        return 0;
    out[0] = slave;
    out[1] = 0x99;
    return 2;
}
bool iic_match(uint8_t slave)
{
    return slave == 0x51;
}

TEST_F(CudaTest, IicReadsComeFromTheDeviceTableAndResetsFollowPseudo11)
{
    static const cuda_iic_device_t table = {iic_match, iic_read, nullptr};
    cuda_set_iic_device(cuda, &table, nullptr);
    command({0x01, 0x22, 0x51, 0x00});
    EXPECT_EQ(response(), (Bytes{0x00, 0x01, 0x00, 0x22, 0x51, 0x99}));
    end();
    tqtest::LogCapture log{{"cuda"}, 1};
    command({0x01, 0x22, 0x52});
    EXPECT_EQ(response(), (Bytes{0x00, 0x02, 0x02, 0x01, 0x22}));
    EXPECT_TRUE(log.contains("RdWrIIC to unknown I2C slave $52 rejected")) << log.text();
    end();
    command({0x01, 0x11});
    EXPECT_EQ(response(), (Bytes{0x00, 0x01, 0x00, 0x11}));
    EXPECT_TRUE(log.contains("Cuda Reset: asserting the system reset line"));
}

// ---- Forged blocks -----------------------------------------------------------------

// The packet lengths, the response index and the auto-poll slot's length
// shared by Egret and Cuda, each value forged for the record type T.
template <typename T>
std::vector<tqtest::ForgedField> packet_fields()
{
    return {
        TQ_FORGE(T, command_length, -1, EGRET_COMMAND_MAX + 1, INT32_MAX),
        TQ_FORGE(T, response_length, -1, EGRET_RESPONSE_MAX + 1, INT32_MAX),
        TQ_FORGE(T, response_index, -1, 1, INT32_MAX),  // the response is empty
        {"slot.length",
         offsetof(T, slot) + offsetof(egret_autopoll_slot_t, length),
         4,
         {-1, 17, INT32_MAX}},
    };
}

TEST_F(EgretTest, CheckpointRefusesPacketIndicesOutOfRange)
{
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"egret"}, 1};
    egret_t *copy = egret_init(nullptr, rtc, nullptr, nullptr, nullptr);
    auto save = [&] { return tqtest::block_of(copy, EGRET_SAVED, "egret_t"); };
    tqtest::expect_refused(
        dir, log, save(), packet_fields<egret_t>(),
        [&](checkpoint_t *in) {
            egret_free(copy);
            copy = egret_init(nullptr, rtc, nullptr, nullptr, in);
        },
        save);
    egret_free(copy);
}

TEST_F(CudaTest, CheckpointRefusesPacketIndicesOutOfRange)
{
    tqtest::TempDir dir;
    tqtest::LogCapture log{{"cuda"}, 1};
    cuda_t *copy = cuda_init(nullptr, rtc, nullptr, nullptr, nullptr, 0);
    auto save = [&] { return tqtest::block_of(copy, CUDA_SAVED, "cuda_t"); };
    tqtest::expect_refused(
        dir, log, save(), packet_fields<cuda_t>(),
        [&](checkpoint_t *in) {
            cuda_free(copy);
            copy = cuda_init(nullptr, rtc, nullptr, nullptr, in, 0);
        },
        save);
    cuda_free(copy);
}

}  // namespace
