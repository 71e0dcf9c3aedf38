// The SWIM IOP's start-up and main loop, and the bypass window onto the
// SWIM's registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/peripherals/chips/iop.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/test_cpu.h"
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

}  // namespace
