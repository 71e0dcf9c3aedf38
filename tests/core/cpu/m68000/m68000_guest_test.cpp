// Assembled guest programs run by the scheduler on the 68000 core: the
// exception walk from user mode, autovectored interrupts with STOP, and a
// compute-heavy program whose results are checked against the same
// algorithms in C++.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "m68000_fixture.h"

namespace {

struct SchedulerDeleter {
    void operator()(scheduler_t *s) const { scheduler_free(s); }
};

class M68000Guest : public m68ktest::M68000Test {
protected:
    std::unique_ptr<scheduler_t, SchedulerDeleter> sched;

    void boot(const char *program)
    {
        ASSERT_TRUE(load(program)) << program;
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched.reset(scheduler_new(&ops, nullptr));
        ASSERT_NE(sched, nullptr);
        cpu->reset_pending = 1;  // the first slice starts from the vectors
    }

    void TearDown() override
    {
        sched.reset();
        M68000Test::TearDown();
    }
};

TEST_F(M68000Guest, ExceptionWalkFromUserMode)
{
    boot("m68000_exception_walk");
    scheduler_run_cycles(sched.get(), 2000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    // Vector numbers and the SRs the handlers found stacked: all taken
    // from user mode, each with the flags of its moment.
    const uint16_t expected[][2] = {
        {32, 0x0000}, {4, 0x0000}, {10, 0x0000},
        {11, 0x0000}, {8, 0x0000}, {6, 0x0008},  // CHK of a negative value: N
        {7, 0x0002},                             // TRAPV with V
        {5, 0x0004},                             // zero divide leaves the flags of MOVEQ #0
        {33, 0x0004},
    };
    uint32_t log = 0x4000;
    for (const auto &e : expected) {
        EXPECT_EQ(get16(log), e[0]);
        EXPECT_EQ(get16(log + 2), e[1]) << "vector " << e[0];
        log += 4;
    }
    EXPECT_EQ(get16(log), 0u);      // nothing unexpected
    EXPECT_EQ(cpu->d[3], 0x0004u);  // MOVE from SR in user mode
    EXPECT_EQ(cpu->a[1], 0x5FFCu);  // the user stack as user code left it
    EXPECT_EQ(cpu->d[4], 0x12345678u);
    EXPECT_EQ(cpu_get_sr(cpu), 0x2700);
    EXPECT_EQ(cpu->a[7], 0x8000u);
}

// The CPU the interrupt source and its acknowledge register drive.
cpu_t *interrupt_cpu;

TEST_F(M68000Guest, InterruptsWakeStopAndPreemptUserMode)
{
    // Level 3 rises every 1000 cycles; the handler's write to the
    // acknowledge register lowers it again.
    memory_ops_t ack_ops{};
    ack_ops.write8 = [](void *, uint32_t, uint8_t) { cpu_set_ipl(interrupt_cpu, 0); };
    memory_map_add(map, 0xD00000, 0x1000, "ack", &ack_ops, nullptr);
    interrupt_cpu = cpu;
    boot("m68000_interrupts");
    scheduler_schedule(
        sched.get(), [](void *, uint64_t) { cpu_set_ipl(interrupt_cpu, 3); }, nullptr, 0, 1000, 0,
        true);
    scheduler_run_cycles(sched.get(), 2000);  // instructions' worth
    EXPECT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->d[1], 8u);  // interrupts taken
    EXPECT_EQ(cpu->d[0], 5u);  // wake-ups from STOP
    EXPECT_EQ(cpu->d[3], 3u);  // the ones that interrupted user mode
    EXPECT_GT(cpu->d[2], 0u);
    EXPECT_EQ(cpu->mask, 7u);
    // Waiting in STOP costs time, not instructions.
    EXPECT_LT(scheduler_instr_count(sched.get()), 1000u);
}

// The compute program's algorithms in C++.
struct ComputeResults {
    uint32_t primes, crc, quotients, remainders;
    uint16_t bcd;
};

ComputeResults compute_reference()
{
    ComputeResults r{};
    std::vector<bool> composite(8192);
    composite[0] = composite[1] = true;
    for (uint32_t p = 2; p * p < 8192; p++)
        if (!composite[p])
            for (uint32_t m = p * p; m < 8192; m += p)
                composite[m] = true;
    for (bool c : composite)
        r.primes += !c;
    uint16_t crc = 0xFFFF;
    uint8_t b = 3;
    for (int i = 0; i < 4096; i++, b = (uint8_t)(b + 7)) {
        crc ^= (uint16_t)(b << 8);
        for (int k = 0; k < 8; k++)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    r.crc = crc;
    for (uint32_t i = 1; i <= 1000; i++) {
        r.quotients += i * i / 31;
        r.remainders += i * i % 31;
    }
    r.bcd = 0x1234;
    return r;
}

TEST_F(M68000Guest, ComputeProgramResults)
{
    boot("m68000_compute");
    put32(0x1000, 2);  // passes
    scheduler_run_cycles(sched.get(), 2000000);
    ASSERT_TRUE(cpu_is_stopped(cpu));
    ComputeResults want = compute_reference();
    EXPECT_EQ(want.primes, 1028u);
    EXPECT_EQ(get32(0x1010), want.primes);
    EXPECT_EQ(get32(0x1014), want.crc);
    EXPECT_EQ(get32(0x1018), want.quotients);
    EXPECT_EQ(get32(0x101C), want.remainders);
    EXPECT_EQ(get8(0x1020), 0xFF);  // the copy compared equal
    EXPECT_EQ(get16(0x1022), want.bcd);
    // Every executed instruction was counted once.
    EXPECT_GT(scheduler_instr_count(sched.get()), 200000u);
}

}  // namespace
