// The Lisa's COPS through a real VIA1: the paced reply FIFO and its limits,
// the commands (mouse reporting, clock set and read, power off) as the guest
// writes them to port A, the reset reply on PB0, CRDY on PB6, the pointer
// target steered through the Lisa MMU's cursor globals, and checkpoints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/lisa_mmu.h"
#include "core/memory/memory.h"
#include "core/peripherals/chip_fixture.h"
#include "machines/lisa/cops.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kHz = 5000000;
constexpr uint64_t kFirstByte = 48 + 509;  // cycles from queueing to the CA1 strobe

class Cops : public chiptest::ChipTest {
protected:
    cops_t *cops = nullptr;
    int power_calls = 0;
    tqtest::LogCapture log{{"cops"}, 2};

    static void forward(void *u, int port, uint8_t value)
    {
        auto *t = static_cast<Cops *>(u);
        cops_port_write(t->cops, port, value);
    }

    void SetUp() override
    {
        ChipTest::SetUp();
        scheduler_set_frequency(sched, kHz);
        via = via_init(nullptr, sched, 10, "via1", forward, nullptr, chiptest::ViaBoard::on_irq,
                       this, nullptr);
        ASSERT_NE(via, nullptr);
        via_set_cpu_clock(via, kHz);
        cops = cops_create(via, sched, nullptr);
        ASSERT_NE(cops, nullptr);
        cops_set_power_callback(
            cops, [](void *u) { static_cast<Cops *>(u)->power_calls++; }, this);
        via_write(VIA_PCR, 0x01);  // CA1 on the rising edge
    }

    void TearDown() override
    {
        cops_free(cops);
        ChipTest::TearDown();
    }

    void via_write(int reg, uint8_t v) { via_memory_ops()->write8(via, (uint32_t)reg << 9, v); }
    uint8_t via_read(int reg) { return via_memory_ops()->read8(via, (uint32_t)reg << 9); }
    bool ca1() { return via_get_ifr(via) & VIA_IRQ_CA1; }

    // The command byte goes on the port first; the controller takes it when
    // the port turns to output.
    void send(uint8_t c)
    {
        via_write(VIA_ORA, c);
        via_write(VIA_DDRA, 0xFF);
        via_write(VIA_DDRA, 0x00);  // back to input for the replies
    }

    uint32_t queued() const { return (cops->s.fifo_write - cops->s.fifo_read + 32) % 32; }

    // Every byte the COPS strobes in within the cycles, read as the guest
    // reads them (the port A read clears CA1).
    std::vector<uint8_t> collect(uint64_t cycles)
    {
        std::vector<uint8_t> got;
        for (uint64_t t = 0; t < cycles; t += 16) {
            advance(16);
            if (ca1())
                got.push_back(via_read(VIA_ORA));
        }
        return got;
    }
};

TEST_F(Cops, BytesArePacedAndWaitForTheGuestToTakeThePreviousOne)
{
    cops_inject_key(cops, 0x41);
    cops_inject_key(cops, 0xC2);
    advance(kFirstByte - 1);
    EXPECT_FALSE(ca1());
    advance(1);
    ASSERT_TRUE(ca1()) << "the first byte is strobed 557 cycles after it was queued";
    EXPECT_EQ(via_get_input(via, 0), 0x41);
    advance(5000);
    EXPECT_EQ(via_get_input(via, 0), 0x41) << "the next byte waits while CA1 is pending";
    EXPECT_EQ(via_read(VIA_ORA), 0x41);
    EXPECT_FALSE(ca1());
    // The controller looks again every 48 cycles, then takes 509 more.
    EXPECT_EQ(collect(48 + kFirstByte + 16), std::vector<uint8_t>{0xC2});
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(log.contains("cops inject key 0x41"));
    EXPECT_TRUE(log.contains("cops delivered 0xc2"));
}

// One slot always stays empty: a message of n bytes fits only while
// used + n < 32, and a message that does not fit is dropped whole.
TEST_F(Cops, FullFifoDropsWholeMessages)
{
    struct Case {
        uint32_t used;
        int kind;  // 1 key, 2 power key, 7 clock reading
        bool fits;
    };
    const Case cases[] = {
        {30, 1, true}, {31, 1, false}, {29, 2, true}, {30, 2, false},
        {24, 7, true}, {25, 7, false}, {29, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "used " << c.used << " kind " << c.kind);
        cops->s.fifo_read = cops->s.fifo_write = 7;  // wrap-around included
        for (uint32_t i = 0; i < c.used; i++)
            cops_inject_key(cops, (uint8_t)i);
        ASSERT_EQ(queued(), c.used);
        log.clear();
        if (c.kind == 1)
            cops_inject_key(cops, 0x55);
        else if (c.kind == 2)
            cops_press_power_key(cops);
        else
            send(0x02);
        EXPECT_EQ(queued(), c.fits ? c.used + c.kind : c.used);
        std::string line =
            "cops response FIFO full, dropping a " + std::to_string(c.kind) + "-byte";
        EXPECT_EQ(log.contains(line), !c.fits) << log.text();
    }
}

TEST_F(Cops, CommandsNeedPortAAllOutput)
{
    via_write(VIA_DDRA, 0x0F);
    via_write(VIA_ORA, 0x02);
    EXPECT_EQ(queued(), 0u);
    EXPECT_FALSE(log.contains("cops command"));
    send(0x02);
    EXPECT_EQ(queued(), 7u);
    EXPECT_TRUE(log.contains("cops command 0x02"));
    send(0x00);
    EXPECT_EQ(cops->s.port_enable, 1);
    send(0x01);
    EXPECT_EQ(cops->s.port_enable, 0);
}

TEST_F(Cops, MouseReportsComeAtTheCommandedInterval)
{
    cops_inject_motion(cops, 300, -5, 1);
    EXPECT_EQ(collect(2000), std::vector<uint8_t>{0x86}) << "the button goes out at once";
    send(0x7A);  // reports on, every 2 x 20375 cycles
    uint64_t start = now();
    std::vector<uint8_t> first = collect(40750 + kFirstByte + 48 * 3 + 2000);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x00, 127, 0xFB}));
    EXPECT_EQ(cops->s.pending_dx, 127) << "the rest of the motion waits for the next reports";
    std::vector<uint8_t> second = collect(start + 2 * 40750 + 3000 - now());
    EXPECT_EQ(second, (std::vector<uint8_t>{0x00, 127, 0x00}));
    std::vector<uint8_t> third = collect(40750);
    EXPECT_EQ(third, (std::vector<uint8_t>{0x00, 46, 0x00}));
    EXPECT_EQ(collect(3 * 40750), std::vector<uint8_t>{}) << "no motion, no report";
    for (uint8_t off : {0x70, 0x72}) {
        send(0x7A);
        send(off);
        cops_inject_motion(cops, 4, 4, -1);
        EXPECT_EQ(collect(3 * 40750), std::vector<uint8_t>{}) << std::hex << (int)off;
        EXPECT_FALSE(cops->s.mouse_pending);
        cops->s.pending_dx = cops->s.pending_dy = 0;
    }
}

// Year 4 is a leap year: 1.05 s after day 366, 23:59:59.5 the clock reads
// year 5, day 001, 00:00:00.5, and its base moves by exactly ten tenths.
TEST_F(Cops, ClockSetAndReadAcrossTheYearEnd)
{
    auto set = [&](const std::vector<uint8_t> &digits) {
        send(0x2C);
        for (uint8_t d : digits)
            send((uint8_t)(0x10 | d));
        send(0x25);
    };
    set({9, 9, 9, 9, 9, 4, 3, 6, 6, 2, 3, 5, 9, 5, 9, 5});
    EXPECT_TRUE(log.contains("cops clock set to 1984, day 366, 23:59:59.5"));
    double base = cops->s.base_ns;
    advance(kHz + kHz / 20);
    send(0x02);
    EXPECT_EQ(collect(20000), (std::vector<uint8_t>{0x80, 0xE5, 0x00, 0x10, 0x00, 0x00, 0x05}));
    EXPECT_DOUBLE_EQ(cops->s.base_ns - base, 1e9);

    set({1, 2, 3, 4, 5, 6, 7, 8, 9, 0});
    EXPECT_TRUE(log.contains("cops clock set abandoned after 10 of 16 digits"));
    send(0x02);
    EXPECT_EQ(collect(20000), (std::vector<uint8_t>{0x80, 0xE5, 0x00, 0x10, 0x00, 0x00, 0x05}))
        << "the abandoned set leaves the clock as it was";
    send(0x19);  // a digit with no set in progress is no digit
    EXPECT_EQ(cops->s.set_count, 0u);
}

// A set begun again ($2C) starts over: the digits of the one left unfinished
// are none of the next, which alone sets the clock.
TEST_F(Cops, AClockSetBegunTwiceTakesTheSecondSet)
{
    const std::vector<uint8_t> date = {9, 9, 9, 9, 9, 6, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7};
    for (int abandoned : {3, 15}) {
        SCOPED_TRACE(abandoned);
        send(0x2C);
        for (int i = 0; i < abandoned; i++)
            send((uint8_t)(0x10 | (8 - i % 8)));
        send(0x2C);
        for (uint8_t d : date)
            send((uint8_t)(0x10 | d));
        send(0x25);
        EXPECT_TRUE(log.contains("cops clock set to 1986, day 123, 12:34:56.7")) << log.text();
        send(0x02);
        EXPECT_EQ(collect(20000), (std::vector<uint8_t>{0x80, 0xE6, 0x12, 0x31, 0x23, 0x45, 0x67}));
        log.clear();
    }
}

TEST_F(Cops, ResetPowerAndCrdy)
{
    via_write(VIA_DDRB, 0x01);
    via_write(VIA_ORB, 0x00);
    via_write(VIA_ORB, 0x01);
    via_write(VIA_ORB, 0x01);  // released twice: one reply
    EXPECT_EQ(collect(3000), (std::vector<uint8_t>{0x80, 0x3F}));
    EXPECT_TRUE(log.contains("cops reset released → keyboard id 0x3f"));

    cops_press_power_key(cops);
    EXPECT_EQ(collect(3000), (std::vector<uint8_t>{0x80, 0xFB}));
    for (uint8_t c : {0x20, 0x23, 0x28, 0x2B}) {
        cops_clear_powered_off(cops);
        send(c);
        EXPECT_TRUE(cops_powered_off(cops)) << std::hex << (int)c;
    }
    EXPECT_EQ(power_calls, 4);
    send(0x24);  // $24 is not a power-off command
    EXPECT_EQ(power_calls, 4);

    // CRDY is a free-running square wave on PB6.
    uint64_t t = now() % 2048;
    advance(2048 - t);
    int level = (via_get_input(via, 1) >> 6) & 1;
    advance(1024);
    EXPECT_EQ((via_get_input(via, 1) >> 6) & 1, level ^ 1);
    advance(1024);
    EXPECT_EQ((via_get_input(via, 1) >> 6) & 1, level);
}

// A Lisa memory map whose cursor words the pointer target reads.
class CopsCursor : public Cops {
protected:
    static constexpr uint32_t kRam = 0x100000;
    memory_t *map = nullptr;
    lisa_mmu_t *mmu = nullptr;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x4000);

    void SetUp() override
    {
        Cops::SetUp();
        map = memory_new(24, kRam, 0, 0, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        mmu = lisa_mmu_new(memory_buffer_ptr(map, 0), kRam, rom.data(), (uint32_t)rom.size(), false,
                           nullptr);
        ASSERT_NE(mmu, nullptr);
        memory_set_lisa_mmu(map, mmu);
        mmu->setup = 0;
        mmu->slr[0][0xCC0000 >> 17] = (uint16_t)(LISA_SEG_RAM_RW << 8);
    }
    void TearDown() override
    {
        lisa_mmu_free(mmu);
        memory_free(map);
        Cops::TearDown();
    }
    void cursor(int x, int y)
    {
        uint8_t *ram = memory_buffer_ptr(map, 0);
        ram[0xF0] = (uint8_t)(x >> 8), ram[0xF1] = (uint8_t)x;
        ram[0xF2] = (uint8_t)(y >> 8), ram[0xF3] = (uint8_t)y;
    }
};

// The pointer target: 120 per report while the error is 182 or more, then
// two thirds of it, read against the Lisa OS's cursor words.
TEST_F(CopsCursor, PointerTargetSteersThroughTheCursorGlobals)
{
    send(0x79);  // every 20375 cycles
    cops_inject_target(cops, 400, 50);
    advance(2000);  // each window below holds one report and its bytes
    struct Step {
        int x, y;
        std::vector<uint8_t> report;
    };
    const Step steps[] = {
        {100, 60, {0x00, 120, 0xF6}},  // error 300: the limit
        {220, 50, {0x00, 120, 0x00}},  // error 180: two thirds are 120
        {340, 50, {0x00, 40, 0x00}},   // error 60
        {398, 53, {}},                 // within 3 both ways: reached
    };
    for (const Step &s : steps) {
        cursor(s.x, s.y);
        EXPECT_EQ(collect(20375), s.report) << "cursor at " << s.x;
    }
    EXPECT_FALSE(cops->s.target_mode);

    cops_inject_target(cops, 400, 50);
    cursor(100, 600);  // off the screen: the reading does not count
    EXPECT_EQ(collect(20375), std::vector<uint8_t>{});
    EXPECT_FALSE(cops->s.target_mode);
}

// A pointer that never gets nearer is steered for 120 reports, then the
// target is given up.
TEST_F(CopsCursor, PointerTargetGivesUpAfter120Steps)
{
    cursor(100, 50);  // and there it stays
    send(0x79);
    cops_inject_target(cops, 400, 50);
    advance(2000);
    int reports = 0;
    while (cops->s.target_mode && reports < 200)
        if (!collect(20375).empty())
            reports++;
    EXPECT_EQ(reports, 120);
    EXPECT_FALSE(cops->s.target_mode);
    EXPECT_EQ(collect(20375), std::vector<uint8_t>{}) << "nothing more is sent";
}

TEST_F(Cops, CheckpointContinuesIdentically)
{
    tqtest::TempDir dir;
    send(0x7A);
    cops_inject_motion(cops, 10, 20, 1);
    cops_inject_key(cops, 0x33);
    advance(100);
    round_trip(
        dir.file("cops.checkpoint"), [&](checkpoint_t *out) { cops_save(cops, out); },
        [&] {
            cops_free(cops);
            cops = nullptr;
        },
        [&](checkpoint_t *in) { cops = cops_create(via, sched, in); });
    ASSERT_NE(cops, nullptr);
    via_write(VIA_PCR, 0x01);
    EXPECT_EQ(collect(40750 + 5000), (std::vector<uint8_t>{0x86, 0x33, 0x00, 10, 20}));
    int level = (via_get_input(via, 1) >> 6) & 1;
    advance(1024);
    EXPECT_NE((via_get_input(via, 1) >> 6) & 1, level) << "CRDY keeps running after the restore";
}

TEST_F(Cops, CorruptCheckpointBlockFailsTheStream)
{
    tqtest::TempDir dir;
    cops->s.fifo_read = 40;
    std::string path = dir.file("bad.checkpoint");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    cops_save(cops, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    cops_t *other = cops_create(via, sched, in);
    EXPECT_TRUE(ckpt_failed(in));
    EXPECT_EQ(other->s.fifo_read, 0u);
    ckpt_close(in);
    cops_free(other);
    cops->s.fifo_read = 0;
}

// Every FIFO index, the clock-set digit count and the year, forged out of
// range: the block is refused and the controller is a fresh one.
TEST_F(Cops, CheckpointRefusesIndicesAndCountsOutOfRange)
{
    tqtest::TempDir dir;
    auto save = [&] { return tqtest::block_of(&cops->s, sizeof cops->s, "cops_t"); };
    tqtest::expect_refused(
        dir, log, save(),
        {TQ_FORGE(cops_state_t, fifo_read, COPS_FIFO_SIZE, UINT32_MAX),
         TQ_FORGE(cops_state_t, fifo_write, COPS_FIFO_SIZE, UINT32_MAX),
         TQ_FORGE(cops_state_t, set_count, 17, UINT32_MAX), TQ_FORGE(cops_state_t, year, 16, 255)},
        [&](checkpoint_t *in) {
            cops_free(cops);
            cops = cops_create(via, sched, in);
        },
        save);
}

}  // namespace
