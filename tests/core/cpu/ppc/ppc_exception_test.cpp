// PowerPC exception entry, the interrupt check, and the timebase, real-time
// clock and decrementer computed from the scheduler's clock.

#include <cstring>

#include "core/scheduler/scheduler.h"
#include "ppc_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using ppctest::PpcTest;

struct EntryCase {
    uint32_t model;
    uint32_t old_msr;
    uint32_t vector;
    uint32_t srr1_bits;
    uint32_t new_msr;
    uint32_t pc;
    uint32_t srr1;
};

TEST_F(PpcTest, ExceptionEntrySavesStateAndSwitchesTheMsrPerModel)
{
    const EntryCase cases[] = {
        // IP set: the vector lies at 0xFFF0xxxx; EE, PR, FP, IR, DR cleared, ME kept.
        {604, 0x0000F072, 0x300, 0, 0x00001040, 0xFFF00300, 0x0000F072},
        // IP clear: the vector offset itself.
        {604, 0x00009032, 0x300, 0, 0x00001000, 0x00000300, 0x00009032},
        // ILE becomes LE on the 604 and 750, ME and PM survive.
        {750, 0x00011004 | 0x1032, 0x900, 0, 0x00011005, 0x00000900, 0x00001036},
        {750, 0x00011004 | 0x1032, 0x900, 0x0000FFFF, 0x00011005, 0x00000900, 0x00001036},
        // The 601 keeps ME and IP only and never sets LE.
        {601, 0x0001F073, 0x700, 0x00080000, 0x00001040, 0xFFF00700, 0x0008F073},
        // Only the upper half of the status bits counts.
        {604, 0x00000000, 0xC00, 0x00021234, 0x00000000, 0x00000C00, 0x00020000},
    };
    make(604);
    for (const EntryCase &c : cases) {
        cpu->model = c.model;
        cpu->msr = c.old_msr;
        cpu->cia = 0x1000;
        cpu->pc = 0x1004;
        cpu->reserve = 1;
        cpu->stopped = 1;
        uint64_t traced = exc_trace_ring.total;
        ppc_raise_exception(cpu, c.vector, c.srr1_bits, 0x2000);
        EXPECT_EQ(cpu->msr, c.new_msr) << c.model << " " << std::hex << c.old_msr;
        EXPECT_EQ(cpu->pc, c.pc) << c.model;
        EXPECT_EQ(cpu->srr0, 0x2000u);
        EXPECT_EQ(cpu->srr1, c.srr1) << c.model << " " << std::hex << c.old_msr;
        EXPECT_EQ(cpu->cia, 0x1000u);
        EXPECT_EQ(cpu->reserve, 0u);
        EXPECT_EQ(cpu->stopped, 0u);
        ASSERT_EQ(exc_trace_ring.total, traced + 1);
        const exc_trace_entry_t &row = exc_trace_ring.entries[(uint8_t)(exc_trace_ring.next - 1)];
        EXPECT_EQ(row.vector, c.vector);
        EXPECT_EQ(row.saved_pc, 0x2000u);
        EXPECT_EQ(row.vbr, c.new_msr);
    }
}

TEST_F(PpcTest, ExceptionEntryGoesToThePhysicalTablesAndSyncsTheIbats)
{
    make(604);
    set_msr(PPC_MSR_DR | PPC_MSR_PR);
    EXPECT_EQ(memory_read_table, memory_fast_read_user);
    cpu->ibatu[0] = 0x1FFE;
    ppc_fetch_window.size = 4096;
    ppc_raise_exception(cpu, PPC_VEC_DSI, 0, 0);
    EXPECT_EQ(memory_read_table, memory_fast_read_super);
    EXPECT_EQ(memory_write_table, memory_fast_write_super);
    EXPECT_EQ(ppc_fetch_window.size, 0u);
    EXPECT_EQ(cpu->ibatu_seen[0], 0x1FFEu);
}

TEST_F(PpcTest, ExternalInterruptHasPriorityAndIsLevelSensitive)
{
    make(604);
    cpu->msr = 0;  // EE clear: nothing is taken
    cpu->pc = 0x4000;
    ext_irq(cpu, 1);
    cpu->dec_pending = 1;
    ppc_check_interrupts(cpu);
    EXPECT_EQ(cpu->pc, 0x4000u);

    cpu->msr = PPC_MSR_EE;
    ppc_check_interrupts(cpu);
    EXPECT_EQ(cpu->pc, 0x500u);
    EXPECT_EQ(cpu->srr0, 0x4000u);
    EXPECT_EQ(cpu->dec_pending, 1u);
    EXPECT_EQ(cpu->ext_irq, 1u);

    // Still asserted: taken again once EE is set again.
    cpu->msr = PPC_MSR_EE;
    cpu->pc = 0x5000;
    ppc_check_interrupts(cpu);
    EXPECT_EQ(cpu->pc, 0x500u);
    EXPECT_EQ(cpu->srr0, 0x5000u);

    // Lowered: the decrementer follows, once.
    ext_irq(cpu, 0);
    cpu->msr = PPC_MSR_EE;
    cpu->pc = 0x6000;
    ppc_check_interrupts(cpu);
    EXPECT_EQ(cpu->pc, 0x900u);
    EXPECT_EQ(cpu->srr0, 0x6000u);
    EXPECT_EQ(cpu->dec_pending, 0u);
    cpu->msr = PPC_MSR_EE;
    cpu->pc = 0x7000;
    ppc_check_interrupts(cpu);
    EXPECT_EQ(cpu->pc, 0x7000u);
}

TEST_F(PpcTest, ExternalLineChangesAreLogged)
{
    make(604);
    tqtest::LogCapture log({"ppc"}, 3);
    cpu->pc = 0x1234;
    ext_irq(cpu, 2);
    ext_irq(cpu, 2);  // no change, no line
    EXPECT_EQ(cpu->ext_irq, 2u);
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("ext_irq 0->2 pc=$00001234 msr=$00000040"));
}

// ---- Clocks ---------------------------------------------------------------------

class PpcClockTest : public PpcTest {
protected:
    scheduler_t *sched = nullptr;

    // A CPU tied to a scheduler whose clock the test moves by hand.
    void tie(uint32_t model, uint32_t cpu_hz, uint32_t tb_hz)
    {
        make(model);
        cpu_ops_t ops;
        ppc_cpu_ops_build(&ops, cpu);
        sched = scheduler_new(&ops, nullptr);
        ASSERT_NE(sched, nullptr);
        scheduler_set_cpi(sched, 1);
        ppc_timebase_init(cpu, sched, cpu_hz, tb_hz);
    }

    void at(uint64_t cycles) { sched->core.cycle_base = cycles; }

    // The due time of the pending decrementer event.
    uint64_t dec_due() const
    {
        for (scheduler_event_t *e = sched->events; e; e = e->next)
            if (e->callback == ppc_dec_event)
                return e->due;
        return 0;
    }

    void TearDown() override
    {
        ppc_free(cpu);
        cpu = nullptr;
        scheduler_free(sched);
        PpcTest::TearDown();
    }
};

TEST_F(PpcClockTest, TheTieReducesTheRatio)
{
    tie(604, 100000000, 25000000);
    EXPECT_EQ(cpu->tb_num, 1u);
    EXPECT_EQ(cpu->tb_den, 4u);
    EXPECT_EQ(cpu->sched, sched);
    ASSERT_NE(scheduler_event_type_find(sched, cpu, ppc_dec_event), nullptr);
    EXPECT_STREQ(scheduler_event_type_find(sched, cpu, ppc_dec_event)->event, "dec");
    EXPECT_STREQ(scheduler_event_type_find(sched, cpu, ppc_dec_event)->source, "ppc");
}

TEST_F(PpcClockTest, TicksFollowTheCycleClockExactly)
{
    tie(604, 80000000, 30000000);  // 3/8
    ASSERT_EQ(cpu->tb_num, 3u);
    ASSERT_EQ(cpu->tb_den, 8u);
    // Forward in small steps (the division cache) and jumps (a new division),
    // then back.
    const uint64_t times[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 100, 101, 1000003, 5, 0x123456789ull};
    for (uint64_t t : times) {
        at(t);
        EXPECT_EQ(ppc_tb_ticks(cpu), t * 3 / 8) << t;
    }
}

// The debugger's clock registers read the live values while the timebase is
// tied; a write stores the base the live value starts from.
uint64_t read_reg(const char *path)
{
    value_t v = tqtest::path_get(path);
    EXPECT_EQ(v.kind, VK_UINT) << path;
    const uint64_t x = v.u;
    value_free(&v);
    return x;
}

TEST_F(PpcClockTest, DebuggerReadsLiveClocks)
{
    tie(604, 100000000, 25000000);  // one tick every 4 cycles
    at(400);
    const uint64_t first = read_reg("machine.cpu.tbl");
    EXPECT_EQ(read_reg("machine.cpu.tbl"), first);  // reading changes nothing
    at(800);
    EXPECT_EQ(read_reg("machine.cpu.tbl"), first + 100);
    EXPECT_EQ(tqtest::path_set("machine.cpu.tbl", val_uint(4, 5000)), "");
    EXPECT_EQ(cpu->tbl, 5000u);
    EXPECT_EQ(read_reg("machine.cpu.tbl"), 5000 + ppc_tb_ticks(cpu) - cpu->tb_origin);
    EXPECT_EQ(read_reg("machine.cpu.dec"), ppc_dec_read(cpu));
    TearDown();

    tie(601, 100000000, 25000000);
    for (uint64_t t : {0ull, 3ull, 1000ull, 123456789ull, 40000000001ull}) {
        at(t);
        const uint64_t rtcl = read_reg("machine.cpu.rtcl");
        EXPECT_EQ(rtcl & 0x7F, 0u) << t;
        EXPECT_LT(rtcl, 1000000000u) << t;
        EXPECT_EQ(read_reg("machine.cpu.rtcu"), ppc_rtcu_read(cpu)) << t;
    }
    TearDown();

    tie(750, 100000000, 25000000);
    cpu->l2cr = 0x80000000;
    cpu->l2_inval_until = 1000;
    at(500);
    EXPECT_EQ(read_reg("machine.cpu.l2cr"), 0x80000001u);
    at(1500);
    EXPECT_EQ(read_reg("machine.cpu.l2cr"), 0x80000000u);
}

TEST_F(PpcClockTest, UntiedClocksReadTheirBases)
{
    make(604);
    cpu->tbu = 1;
    cpu->tbl = 2;
    cpu->dec = 3;
    EXPECT_EQ(ppc_tb_ticks(cpu), 0u);
    EXPECT_EQ(ppc_tb_read(cpu), 0x0000000100000002ull);
    EXPECT_EQ(ppc_dec_read(cpu), 3u);
    ppc_dec_rearm(cpu);  // nothing to arm
}

TEST_F(PpcClockTest, TimebaseAndDecrementerMoveByOnePerTick)
{
    tie(604, 100000000, 25000000);
    at(400);  // 100 ticks
    EXPECT_EQ(ppc_tb_read(cpu), 100u);
    EXPECT_EQ(ppc_dec_read(cpu), (uint32_t)-100);
    ppc_tbl_write(cpu, 0xFFFFFFF0);
    ppc_tbu_write(cpu, 7);
    at(400 + 4 * 0x20);  // 0x20 ticks later the low word carries
    EXPECT_EQ(ppc_tb_read(cpu), 0x0000000800000010ull);
}

TEST_F(PpcClockTest, The601RealTimeClockCountsNanoseconds)
{
    tie(601, 100000000, 25000000);
    ppc_rtcl_write(cpu, 0x3B9AC9FF);
    EXPECT_EQ(ppc_rtcl_read(cpu), 0x3B9AC980u);
    EXPECT_EQ(ppc_rtcu_read(cpu), 0u);
    at(4);  // one tick: 128 ns more, past the second
    EXPECT_EQ(ppc_rtcl_read(cpu), 0u);
    EXPECT_EQ(ppc_rtcu_read(cpu), 1u);
    ppc_rtcu_write(cpu, 50);
    EXPECT_EQ(ppc_rtcu_read(cpu), 50u);
    EXPECT_EQ(ppc_rtcl_read(cpu), 0u);
    at(8);
    EXPECT_EQ(ppc_rtcl_read(cpu), 128u);
    // Its decrementer falls by 128 per tick.
    ppc_dec_write(cpu, 1000);
    at(12);
    EXPECT_EQ(ppc_dec_read(cpu), 872u);
}

struct DecDue {
    uint32_t model;
    uint32_t cpu_hz;
    uint32_t tb_hz;
    uint32_t dec;
    uint64_t due;  // cycles after the write
};

TEST_F(PpcClockTest, TheDecrementerEventIsDueWhenItTurnsNegative)
{
    const DecDue cases[] = {
        {601, 100000000, 100000000, 640, 6},  // (640 >> 7) + 1 ticks
        {604, 100000000, 100000000, 5, 6},
        {604, 100000000, 25000000, 0, 4},                         // 1/4: one tick is 4 cycles
        {604, 80000000, 30000000, 2, 8},                          // 3/8: ceil(8 x 3 / 3)
        {604, 80000000, 30000000, 3, 11},                         // ceil(8 x 4 / 3)
        {604, 100000000, 100000000, 0xFFFFFFFF, 0x100000000ull},  // a full wrap
    };
    for (const DecDue &c : cases) {
        tie(c.model, c.cpu_hz, c.tb_hz);
        at(1000);
        ppc_dec_write(cpu, c.dec);
        EXPECT_EQ(dec_due(), 1000 + c.due) << c.model << " " << c.dec;
        ppc_free(cpu);
        cpu = nullptr;
        scheduler_free(sched);
        sched = nullptr;
        memory_free(map);
        map = nullptr;
    }
}

TEST_F(PpcClockTest, DecrementerWritesSetAndDropThePendingException)
{
    tie(604, 100000000, 100000000);
    ppc_dec_write(cpu, 0x80000000);  // non-negative to negative: pending at once
    EXPECT_EQ(cpu->dec_pending, 1u);
    ppc_dec_write(cpu, 0xFFFFFFFF);  // negative to negative: not again, and dropped
    EXPECT_EQ(cpu->dec_pending, 0u);
    ppc_dec_write(cpu, 10);
    cpu->dec_pending = 1;
    ppc_dec_write(cpu, 20);  // a non-negative write drops it
    EXPECT_EQ(cpu->dec_pending, 0u);
}

TEST_F(PpcClockTest, TheSchedulerSignalsTheDecrementerAndWakesTheCpu)
{
    tie(604, 100000000, 25000000);
    ppc_dec_write(cpu, 9);                       // negative after 10 ticks = 40 cycles
    put32(0x900, ppctest::insn(ppctest::SPIN));  // the handler spins where it starts
    cpu->msr = PPC_MSR_EE;
    cpu->stopped = 1;
    scheduler_run_cycles(sched, 39);
    EXPECT_EQ(cpu->dec_pending, 0u);
    EXPECT_EQ(cpu->stopped, 1u);
    scheduler_run_cycles(sched, 2);
    // The event set it pending, the sleeping CPU's interrupt service took it.
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->dec_pending, 0u);
    EXPECT_EQ(cpu->pc, 0x900u);
    // The next event lies a whole wrap ahead.
    EXPECT_EQ(dec_due(), 40 + 4 * 0x100000000ull);
}

TEST_F(PpcClockTest, ResetRestartsTheClocksAtZero)
{
    tie(750, 100000000, 25000000);
    at(4000);
    ppc_reset(cpu);
    EXPECT_EQ(ppc_tb_read(cpu), 0u);
    EXPECT_EQ(ppc_dec_read(cpu), 0xFFFFFFFFu);
    at(4004);
    EXPECT_EQ(ppc_tb_read(cpu), 1u);
    EXPECT_EQ(dec_due(), 4000 + 4 * 0x100000000ull);
    EXPECT_EQ(cpu->tb_num, 1u);  // the tie survives
}

TEST_F(PpcClockTest, ARestoredCpuContinuesFromItsOriginsOnceTied)
{
    tie(604, 100000000, 25000000);
    at(400);
    ppc_tbl_write(cpu, 1000);  // origin at tick 100
    ppc_t saved = *cpu;
    ppc_t *restored = ppc_create(nullptr, 604);
    std::memcpy(restored, &saved, PPC_CHECKPOINT_BYTES);
    restored->tb_num = restored->tb_den = 0;
    EXPECT_EQ(ppc_tb_read(restored), 1000u);  // untied: the base
    ppc_timebase_init(restored, sched, 100000000, 25000000);
    at(800);
    EXPECT_EQ(ppc_tb_read(restored), 1100u);
    ppc_free(restored);
}

}  // namespace
