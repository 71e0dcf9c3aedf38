// The SWIM IOP's start-up and main loop, the bypass window onto the SWIM's
// registers, the floppy requests it answers from the drives' images, the
// drive scan's notices, and ADB transactions and auto-polling.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/iop.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/peripherals/input/adb.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/test_cpu.h"
#include "core/storage/image.h"
#include "floppy_fixture.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kHz = 1000000;  // one cycle a microsecond

// A chip that records which registers the bypass reaches.
struct FakeSwim {
    std::vector<uint32_t> reads, writes;
    static uint8_t read8(void *d, uint32_t reg)
    {
        static_cast<FakeSwim *>(d)->reads.push_back(reg);
        return (uint8_t)(0xA0 | reg);
    }
    static void write8(void *d, uint32_t reg, uint8_t)
    {
        static_cast<FakeSwim *>(d)->writes.push_back(reg);
    }
};
memory_ops_t fake_ops()
{
    memory_ops_t o{};
    o.read8 = FakeSwim::read8;
    o.write8 = FakeSwim::write8;
    return o;
}
const memory_ops_t kFakeOps = fake_ops();

class SwimIop : public ::testing::Test {
protected:
    sched_test::TestCpu cpu;
    sched_test::SchedulerPtr sched;
    FakeSwim swim;
    iop_t *iop = nullptr;
    tqtest::LogCapture log{{"iop", "iop_swim"}, 3};

    void SetUp() override
    {
        sched = sched_test::make_scheduler(cpu);
        scheduler_set_frequency(sched.get(), kHz);
        scheduler_set_cpi(sched.get(), 1);
        iop = iop_init(IOP_KIND_SWIM, &kFakeOps, &swim, nullptr, nullptr, sched.get(), nullptr);
        ASSERT_NE(iop, nullptr);
    }
    void TearDown() override
    {
        iop_free(iop);
        sched.reset();
    }
    void wr(uint32_t o, uint8_t v) { iop_memory_ops(iop)->write8(iop, o, v); }
    uint8_t rd(uint32_t o) { return iop_memory_ops(iop)->read8(iop, o); }
};

TEST_F(SwimIop, StartsAndKeepsTheAliveByte)
{
    iop->s.ram[0x4FE3] = 1;  // left over from an earlier run
    wr(4, IOP_CTL_AUTOINC | IOP_CTL_RUN);
    EXPECT_TRUE(log.contains("SWIM IOP: firmware-equivalent state machine started")) << log.text();
    EXPECT_EQ(rd(4), 0x80 | IOP_CTL_AUTOINC | IOP_CTL_RUN);  // no bypass on this kind
    EXPECT_EQ(iop->s.ram[0x4FE3], 0);
    EXPECT_EQ(iop->s.ram[0x4E64], 8);
    EXPECT_EQ(iop->s.ram[0x4EA9], 1);
    EXPECT_EQ(iop->s.ram[0x4EB6], 14);
    EXPECT_EQ(iop->s.ram[0x4EB7], 0x0F);
    EXPECT_EQ(iop->s.ram[IOP_ALIVE_ADDR], 0xFF);  // until the first main loop
    scheduler_run_cycles(sched.get(), 11000);
    EXPECT_EQ(iop->s.ram[IOP_ALIVE_ADDR], 0x58);
    // Stopped: the loop ends and leaves no event behind.
    iop_reset(iop);
    EXPECT_EQ(scheduler_count_sourced(sched.get()), 0);
    wr(4, IOP_CTL_RUN);
    EXPECT_GT(scheduler_count_sourced(sched.get()), 0);
    iop_free(iop);
    iop = nullptr;
    EXPECT_EQ(scheduler_count_sourced(sched.get()), 0);
}

TEST_F(SwimIop, CheckpointRefusesAnAutoPollStartNoRunReaches)
{
    // At time 0 a poll starts no later than one 11 ms gap ahead; one set further
    // off would hold every later poll back as long.
    auto at = [](double ns) { return std::bit_cast<int64_t>(ns); };
    tqtest::TempDir dir;
    auto save = [&] { return tqtest::block_of(&iop->s, sizeof iop->s, "iop_t"); };
    tqtest::expect_refused(
        dir, log, save(),
        {TQ_FORGE(iop_saved_t, swim_poll_start_ns, at(-1.0), at(11e6 + 1000), at(1e18),
                  at(std::numeric_limits<double>::infinity()))},
        [&](checkpoint_t *in) {
            iop_free(iop);
            iop = iop_init(IOP_KIND_SWIM, &kFakeOps, &swim, nullptr, nullptr, sched.get(), in);
        },
        save);
}

TEST_F(SwimIop, BypassDecodesSwimRegisters)
{
    struct Case {
        uint32_t offset;
        int reg;  // -1: not decoded
    } cases[] = {
        {0x20, 0}, {0x22, 1}, {0x3E, 15}, {0x21, -1}, {0x60, -1}, {0x1020, -1}, {0x2020, 0},
    };
    for (const Case &c : cases) {
        swim.reads.clear();
        swim.writes.clear();
        const uint8_t v = rd(c.offset);
        wr(c.offset, 0x12);
        if (c.reg < 0) {
            EXPECT_EQ(v, 0xFF) << std::hex << c.offset;
            EXPECT_TRUE(swim.reads.empty() && swim.writes.empty()) << std::hex << c.offset;
        } else {
            EXPECT_EQ(v, 0xA0 | c.reg) << std::hex << c.offset;
            EXPECT_EQ(swim.writes, (std::vector<uint32_t>{(uint32_t)c.reg}))
                << std::hex << c.offset;
        }
    }
}

// The SWIM IOP in front of a two-drive controller, started and ready for
// messages.
class SwimIopDrives : public ::testing::Test {
protected:
    sched_test::TestCpu cpu;
    sched_test::SchedulerPtr sched;
    floppy_t *f = nullptr;
    iop_t *iop = nullptr;
    std::vector<image_t *> images;
    tqtest::LogCapture log{{"iop", "iop_swim", "floppy"}, 3};

    void SetUp() override
    {
        sched = sched_test::make_scheduler(cpu);
        scheduler_set_frequency(sched.get(), kHz);
        scheduler_set_cpi(sched.get(), 1);
        f = floppy_init(FLOPPY_SWIM, sched.get(), 2, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        iop =
            iop_init(IOP_KIND_SWIM, floppy_mmio_ops(f), f, nullptr, nullptr, sched.get(), nullptr);
        ASSERT_NE(iop, nullptr);
        iop_memory_ops(iop)->write8(iop, 4, IOP_CTL_RUN);
    }
    void TearDown() override
    {
        iop_free(iop);
        floppy_delete(f);
        for (image_t *i : images)
            image_close(i);
        sched.reset();
    }
    void insert(int drive, uint64_t sectors)
    {
        images.push_back(floppytest::patterned_image(sectors));
        ASSERT_EQ(floppy_insert(f, drive, images.back()), 0);
    }
    uint8_t *buffer(int n) { return iop->s.ram + IOP_XMT_BASE + IOP_MSG_SIZE * n; }
    // A floppy request in XmtMsg[2]; returns its result.
    int request(uint8_t code, uint8_t drive, std::vector<uint8_t> params = {})
    {
        uint8_t *m = buffer(2);
        m[0] = code;
        m[1] = drive;
        for (size_t i = 0; i < params.size(); i++)
            m[4 + i] = params[i];
        host(2);
        EXPECT_EQ(iop->s.ram[IOP_XMT_BASE + 2], IOP_MSG_DONE);
        return (int16_t)((m[2] << 8) | m[3]);
    }
    // New contents in XmtMsg[xmt] (0: none); the completion interrupt is
    // acknowledged, the IOP's own messages are not.
    void host(int xmt)
    {
        if (xmt)
            iop->s.ram[IOP_XMT_BASE + xmt] = IOP_MSG_NEW;
        iop_memory_ops(iop)->write8(iop, 4, IOP_CTL_RUN | IOP_CTL_HOST_IRQ | IOP_CTL_IRQ0);
    }
    std::vector<uint8_t> notice() { return {iop->s.ram[0x340], iop->s.ram[0x341]}; }
};

TEST_F(SwimIopDrives, DriveStatus)
{
    std::memset(buffer(2) + 4, 0xAA, 18);
    EXPECT_EQ(request(6, 3), -56);
    EXPECT_EQ(buffer(2)[4], 0xAA);  // untouched
    insert(0, 1600);
    struct Case {
        uint8_t drive;
        std::vector<uint8_t> status;  // bytes 4-21
    } cases[] = {
        {1, {0, 0, 0, 2, 1, 0x80, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 4, 0, 6}},      // 800K
        {2, {0, 0, 0x80, 0, 1, 0x80, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 30}},  // empty
    };
    for (const Case &c : cases) {
        EXPECT_EQ(request(6, c.drive), 0);
        EXPECT_EQ(std::vector<uint8_t>(buffer(2) + 4, buffer(2) + 22), c.status) << (int)c.drive;
    }
    EXPECT_TRUE(log.contains("SWIM IOP: DriveStatus drive=1 present=1")) << log.text();
}

TEST_F(SwimIopDrives, PollingPostsOneNoticeAtATime)
{
    insert(0, 1600);
    insert(1, 2880);
    EXPECT_EQ(request(3, 0), 0);
    scheduler_run_cycles(sched.get(), 21000);
    EXPECT_EQ(iop->s.ram[IOP_RCV_BASE + 2], IOP_MSG_NEW);
    EXPECT_EQ(notice(), (std::vector<uint8_t>{1, 1}));
    scheduler_run_cycles(sched.get(), 40000);  // not consumed yet: nothing new
    EXPECT_EQ(notice(), (std::vector<uint8_t>{1, 1}));
    iop->s.ram[IOP_RCV_BASE + 2] = IOP_MSG_DONE;
    host(0);
    EXPECT_EQ(notice(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(iop->s.ram[0x4FE5], 3);
    // Ejecting drive 1 clears its bit; the scan reports nothing new for it.
    EXPECT_EQ(request(7, 1), 0);
    EXPECT_FALSE(floppy_has_disk(f, 0));
    EXPECT_EQ(iop->s.ram[0x4FE5], 2);
    EXPECT_EQ(request(4, 0), 0);
    iop->s.ram[IOP_RCV_BASE + 2] = IOP_MSG_DONE;
    host(0);
    EXPECT_EQ(iop->s.ram[IOP_RCV_BASE + 2], IOP_MSG_IDLE);  // polling off: no scan
}

TEST_F(SwimIopDrives, VerifyRequests)
{
    insert(0, 1600);
    struct Case {
        uint8_t code, drive;
        uint32_t first, count;
        int result;
    } cases[] = {
        {12, 1, 1598, 2, 0},                              // the last two blocks
        {12, 1, 1599, 2, -50},                            // one past the end
        {12, 1, 0xFFFFFFFF, 2, -50}, {12, 2, 0, 1, -65},  // no disk
        {12, 0, 0, 1, -56},          {9, 1, 0, 0, 0},    {9, 2, 0, 0, -65},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> params = {0,
                                             0,
                                             0x10,
                                             0,
                                             (uint8_t)(c.first >> 24),
                                             (uint8_t)(c.first >> 16),
                                             (uint8_t)(c.first >> 8),
                                             (uint8_t)c.first,
                                             (uint8_t)(c.count >> 24),
                                             (uint8_t)(c.count >> 16),
                                             (uint8_t)(c.count >> 8),
                                             (uint8_t)c.count};
        EXPECT_EQ(request(c.code, c.drive, params), c.result) << (int)c.code << " " << c.first;
    }
    EXPECT_TRUE(log.contains("SWIM IOP: ReadVerify drive=1 blk=1599 cnt=2 buf=$00001000 → -50"))
        << log.text();
}

TEST_F(SwimIopDrives, OtherRequests)
{
    EXPECT_EQ(request(1, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer(2) + 4, buffer(2) + 12),
              (std::vector<uint8_t>{0, 4, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(request(5, 0, {0x00, 0x12, 0x34, 0x56}), 0);
    EXPECT_EQ(iop->s.ram[0x4FEB], 0x56);
    for (uint8_t code : {2, 13, 14})
        EXPECT_EQ(request(code, 0), 0) << (int)code;
    for (uint8_t code : {15, 16, 17, 0x40})
        EXPECT_EQ(request(code, 0), -50) << (int)code;
    EXPECT_TRUE(log.contains("SWIM IOP: XmtMsg[2] unknown req=$40 — returning paramErr"));
    host(6);
    EXPECT_EQ(iop->s.ram[IOP_XMT_BASE + 6], IOP_MSG_DONE);
    EXPECT_TRUE(log.contains("SWIM IOP: XmtMsg[6] (unhandled channel) — acking with no work"));
}

// The SWIM IOP with the bus's keyboard (address 2) and mouse (3).
class SwimIopAdb : public SwimIopDrives {
protected:
    adb_t *adb = nullptr;
    void SetUp() override
    {
        SwimIopDrives::SetUp();
        adb = adb_init(nullptr, sched.get(), nullptr);
        ASSERT_NE(adb, nullptr);
        iop_attach_adb(iop, adb);
    }
    void TearDown() override
    {
        iop_free(iop);  // unhooks the bus
        iop = nullptr;
        adb_free(adb);
        SwimIopDrives::TearDown();
    }
    void adb_request(uint8_t flags, uint8_t command, std::vector<uint8_t> data = {})
    {
        uint8_t *m = buffer(3);
        m[0] = flags;
        m[1] = (uint8_t)data.size();
        m[2] = command;
        std::copy(data.begin(), data.end(), m + 3);
        host(3);
        EXPECT_EQ(iop->s.ram[IOP_XMT_BASE + 3], IOP_MSG_DONE);  // at once
    }
    std::vector<uint8_t> reply()
    {
        const uint8_t *r = iop->s.ram + 0x360;
        return std::vector<uint8_t>(r, r + 3 + std::min<uint8_t>(r[1], 8));
    }
    void run_ms(uint64_t ms) { scheduler_run_cycles(sched.get(), ms * 1000); }
};

TEST_F(SwimIopAdb, TransactionsWaitForTheHost)
{
    adb_request(0x80, 0x2F);  // Talk R3 of the keyboard
    EXPECT_EQ(iop->s.ram[0x4FE0], 1);
    run_ms(2);
    EXPECT_EQ(iop->s.ram[IOP_RCV_BASE + 3], IOP_MSG_NEW);
    std::vector<uint8_t> r = reply();
    ASSERT_EQ(r.size(), 5u) << log.text();
    EXPECT_EQ(r[0], 0x80);  // success: bit 1 clear
    EXPECT_EQ(r[2], 0x2F);
    EXPECT_EQ(r[3] & 0x0F, 2);  // its address
    // Not yet acknowledged: the next reply waits.
    adb_request(0x80, 0x7F);  // Talk R3 at an empty address
    run_ms(2);
    EXPECT_EQ(iop->s.ram[0x4FE0], 2);
    EXPECT_EQ(reply()[2], 0x2F);
    iop_memory_ops(iop)->write8(iop, 4, IOP_CTL_RUN | IOP_CTL_IRQ1);  // the host acknowledges
    EXPECT_EQ(iop->s.ram[0x4FE0], 0);
    r = reply();
    EXPECT_EQ(r[2], 0x7F);
    EXPECT_EQ(r[0] & 0x02, 0x02);  // nobody answered
    EXPECT_EQ(r[1], 0);
}

TEST_F(SwimIopAdb, AutoPollsStartElevenMsApart)
{
    adb_request(0x60, 0x00, {0x00, 0x04});  // poll enables: the keyboard; auto-poll on
    EXPECT_TRUE(log.contains("SWIM IOP: SetPollEnables — DevMap = $0004")) << log.text();
    adb_keyboard_event(adb, 1, 0x00);
    run_ms(20);  // the first poll starts no earlier than 11 ms after time 0
    ASSERT_EQ(iop->s.ram[IOP_RCV_BASE + 3], IOP_MSG_NEW) << log.text();
    EXPECT_EQ(reply()[0], 0x40);
    EXPECT_EQ(reply()[2], 0x2C);  // Talk R0 of address 2
    const double first = iop->s.swim_poll_start_ns;
    adb_keyboard_event(adb, 0, 0x00);
    iop->s.ram[IOP_RCV_BASE + 3] = IOP_MSG_DONE;  // drained, flags $40: auto-poll stays on
    host(0);
    EXPECT_GE(iop->s.swim_poll_start_ns - first, 11e6);
    run_ms(20);
    EXPECT_EQ(iop->s.ram[IOP_RCV_BASE + 3], IOP_MSG_NEW);
    EXPECT_EQ(reply()[3], 0x80);  // the release
    // Stopping the IOP cancels its ADB events.
    iop_reset(iop);
    EXPECT_EQ(iop->s.swim_poll_pending, 0);
}

}  // namespace
