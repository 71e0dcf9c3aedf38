// mfspr, mtspr and mftb of the three models: which numbers exist, who may use
// them, and the side effects of the writes.

#include "core/cpu/ppc/ppc_spr.h"
#include "core/scheduler/scheduler.h"
#include "ppc_fixture.h"
#include "support/log_capture.h"

namespace {

using ppctest::insn;
using ppctest::mfspr_word;
using ppctest::mtspr_word;
using ppctest::PpcTest;

// What one access can come to. DONE and NOOP both return nonzero from the routine; NOOP is the 601
// accepting a number it does not implement. The other two are the two causes of the program
// exception.
enum Outcome { DONE, NOOP, ILLEGAL, PRIVILEGED };

// The SPRs as the three processors' manuals list them, per direction.
bool listed(uint32_t model, uint32_t n, bool read)
{
    // A model that is neither 601 nor 750 counts as a 604. The tests below start from the numbers
    // common to all three models in both directions, then go through those that depend on model or
    // direction.
    bool is601 = model == 601, is750 = model == 750, is604 = !is601 && !is750;
    auto in = [n](uint32_t a, uint32_t b) { return n >= a && n <= b; };
    if (n == 1 || in(8, 9) || in(18, 19) || n == 22 || in(25, 27) || in(272, 275) || n == 282 ||
        in(528, 535) || n == 1008 || n == 1010 || n == 1013)
        return true;
    if (n == 0)
        return is601;
    // On the 601, 4 to 6 are the read numbers of registers that are written through 20 to 22. The
    // PVR, 287, can be read on every model and written on none.
    if (in(4, 6) || n == 287)
        return read && (n == 287 || is601);
    if (in(20, 21))
        return !read && is601;
    if (in(268, 269))
        return read && !is601;
    // The time base has separate numbers for each direction: 268 and 269 read it, 284 and 285
    // write it.
    if (in(284, 285))
        return !read && !is601;
    if (in(536, 543) || in(952, 955))
        return !is601;
    // The 750's read-only user numbers for monitor registers that the supervisor reaches from 952
    // on.
    if (in(936, 942))
        return read && is750;
    if (in(956, 958) || n == 1017 || in(1019, 1022))
        return is750;
    if (n == 959)
        return is604;
    if (n == 1009)
        return !is604;
    if (n == 1023)
        return !is750;
    return false;
}

bool supervisor_only(uint32_t n)
{
    // Numbers below 18 are open to user code, as are the time base reads and the 750's user
    // monitor numbers. The 601's decrementer shows the split: 6 may be read by the user, while 22
    // needs the supervisor.
    return n >= 18 && !(n >= 268 && n <= 269) && !(n >= 936 && n <= 942);
}

Outcome expected(uint32_t model, uint32_t n, bool read, bool user)
{
    // For an unlisted number the privileged bit 0x10 is tested before the model. A user access to
    // 536 (0x218) on the 601 is therefore privileged, while 268 (0x10C) has the bit clear and is a
    // no-op there and illegal elsewhere.
    if (!listed(model, n, read)) {
        if ((n & 0x10) && user)
            return PRIVILEGED;
        return model == 601 ? NOOP : ILLEGAL;
    }
    return user && supervisor_only(n) ? PRIVILEGED : DONE;
}

class PpcSprTest : public PpcTest {
protected:
    // Runs one mfspr or mtspr and reports what happened.
    Outcome run(uint32_t n, bool read, bool user)
    {
        // Setting the whole MSR also clears the exception prefix that reset leaves set. Exceptions
        // then go to 0x700 instead of the high vectors, which the check of pc below relies on.
        cpu->msr = user ? PPC_MSR_PR : 0;
        // cia and pc differ so that srr0 can be told apart: it must hold the failing instruction
        // at 0x3000, not the next one at 0x3004.
        cpu->cia = 0x3000;
        cpu->pc = 0x3004;
        // A marker for reads: if it is still there after a successful read of an unlisted number,
        // the 601 left the register alone.
        cpu->gpr[3] = 0x5A5A5A5A;
        int done = read ? ppc_mfspr(cpu, mfspr_word(n)) : ppc_mtspr(cpu, mtspr_word(n));
        if (done) {
            EXPECT_EQ(cpu->pc, 0x3004u) << n;
            if (read && cpu->gpr[3] == 0x5A5A5A5A && cpu->model == 601 && !listed(601, n, true))
                return NOOP;
            // gpr[3] is just the source of a write and shows nothing afterwards, so a completed
            // write is classed by the table. On a 604 or 750, completing an unlisted access gives
            // DONE or NOOP where ILLEGAL or PRIVILEGED is expected, and the test fails.
            return read || listed(cpu->model, n, false) ? DONE : NOOP;
        }
        EXPECT_EQ(cpu->pc, 0x700u) << n;
        EXPECT_EQ(cpu->srr0, 0x3000u) << n;
        // The low half of srr1 holds saved MSR bits, such as PR in the user runs; the cause is in
        // the high half.
        uint32_t cause = cpu->srr1 & 0xFFFF0000;
        if (cause == PPC_PROGRAM_ILLEGAL)
            return ILLEGAL;
        EXPECT_EQ(cause, PPC_PROGRAM_PRIVILEGED) << n;
        return PRIVILEGED;
    }
};

TEST_F(PpcSprTest, EveryNumberOfEveryModelMeetsItsRule)
{
    make(604);
    for (uint32_t model : {601u, 604u, 750u}) {
        for (uint32_t n = 0; n < 1024; n++) {
            // The instruction holds the two five-bit halves of the number swapped. This checks
            // that decoding undoes what the word builders do, before the number is used in a run.
            ASSERT_EQ(ppc_spr_number(mfspr_word(n)), n);
            ASSERT_EQ(ppc_spr_number(mtspr_word(n)), n);
            for (bool read : {true, false}) {
                for (bool user : {false, true}) {
                    // Each run needs a fresh state, because the runs before it wrote registers or
                    // took an exception that changed the MSR and pc.
                    ppc_reset(cpu);
                    cpu->model = model;
                    EXPECT_EQ(run(n, read, user), expected(model, n, read, user))
                        << model << (read ? " mfspr " : " mtspr ") << n
                        << (user ? " user" : " supervisor");
                }
            }
        }
    }
}

TEST_F(PpcSprTest, The601LogsUnimplementedNumbersAndLeavesTheRegister)
{
    make(601);
    tqtest::LogCapture log({"ppc"}, 5);
    // User mode, yet neither 268 nor 12 has bit 0x10 set, so both are logged no-ops and not
    // privilege violations.
    cpu->msr = PPC_MSR_PR;
    cpu->gpr[3] = 77;
    EXPECT_EQ(ppc_mfspr(cpu, mfspr_word(268)), 1);
    EXPECT_EQ(cpu->gpr[3], 77u);
    EXPECT_TRUE(log.contains("mfspr 268: unimplemented SPR (no-op)")) << log.text();
    EXPECT_EQ(ppc_mtspr(cpu, mtspr_word(12)), 1);
    EXPECT_TRUE(log.contains("mtspr 12: unimplemented SPR (no-op)"));
    // 536 (0x218) has the privileged bit 0x10: the user gets the exception.
    EXPECT_EQ(ppc_mfspr(cpu, mfspr_word(536)), 0);
    EXPECT_EQ(cpu->srr1 & 0xFFFF0000, PPC_PROGRAM_PRIVILEGED);
}

struct ValueCase {
    uint32_t model;
    uint32_t n;
    uint32_t written;
    uint32_t read_back;  // through the same number, or 952 .. as listed
};

TEST_F(PpcSprTest, WritesKeepWhatEachModelKeeps)
{
    // Each row writes a value and reads it through the same number, so dropped bits show as a
    // difference: 0x0000FFFF loses 0x0C00 in the 750's 1008 and comes back as 0x0000F3FF.
    const ValueCase cases[] = {
        {601, 1, 0xFFFFFFFF, 0xE000FF7F},  // the 601's XER
        {604, 1, 0xFFFFFFFF, 0xFFFFFFFF},
        {750, 1008, 0x0000FFFF, 0x0000F3FF},  // ICFI and DCFI never read back
        {604, 1008, 0x0000FFFF, 0x0000FFFF},
        {601, 1009, 0x12345678, 0x12345678},
        {750, 1009, 0x12345678, 0},           // the PLL configuration is read-only
        {750, 1020, 0xFFFFFFFE, 0x3FFFFFFE},  // TIN and TIV are read-only
        {604, 952, 0x1234, 0},                // the 604's monitor reads 0
        {750, 952, 0x1234, 0x1234},
        {750, 957, 0x55, 0x55},
        {604, 1023, 3, 3},
        {601, 272, 9, 9},
        {601, 0, 0xABCD, 0xABCD},
    };
    make(604);
    for (const ValueCase &c : cases) {
        ppc_reset(cpu);
        cpu->model = c.model;
        // The 601 row for 1009 leaves 0x12345678 here. Clearing it lets the 750 row that follows
        // expect 0 from its ignored write.
        cpu->hid1 = 0;
        cpu->gpr[3] = c.written;
        ASSERT_EQ(ppc_mtspr(cpu, mtspr_word(c.n)), 1) << c.model << " " << c.n;
        // Replaces the written value, so that a read which does nothing cannot pass by leaving it
        // in the register.
        cpu->gpr[3] = 0xDEAD;
        ASSERT_EQ(ppc_mfspr(cpu, mfspr_word(c.n)), 1) << c.model << " " << c.n;
        EXPECT_EQ(cpu->gpr[3], c.read_back) << c.model << " " << c.n;
    }
    // The 750's user monitor numbers read the same registers.
    ppc_reset(cpu);
    cpu->model = 750;
    cpu->pmc2 = 42;
    cpu->msr = PPC_MSR_PR;
    ASSERT_EQ(ppc_mfspr(cpu, mfspr_word(938)), 1);
    EXPECT_EQ(cpu->gpr[3], 42u);
}

TEST_F(PpcSprTest, TranslationRegistersFlushOnlyWhenTheyChange)
{
    make(604);
    // A planted tag shows whether a flush took place: a flush zeroes it. It has to be planted
    // again after each flush.
    ppc_dtlb[9].tag = 0x9001;
    // Both registers are 0 after reset, so writing 0 changes nothing and the TLB entry must
    // survive.
    cpu->gpr[3] = 0;
    ppc_mtspr(cpu, mtspr_word(25));   // SDR1 unchanged
    ppc_mtspr(cpu, mtspr_word(536));  // DBAT0U unchanged
    EXPECT_EQ(ppc_dtlb[9].tag, 0x9001u);
    cpu->gpr[3] = 0x00100000;
    ppc_mtspr(cpu, mtspr_word(25));
    EXPECT_EQ(cpu->sdr1, 0x00100000u);
    EXPECT_EQ(ppc_dtlb[9].tag, 0u);
    ppc_dtlb[9].tag = 0x9001;
    cpu->gpr[3] = 0x1FFE;
    ppc_mtspr(cpu, mtspr_word(537));
    EXPECT_EQ(cpu->dbatl[0], 0x1FFEu);
    EXPECT_EQ(ppc_dtlb[9].tag, 0u);
}

TEST_F(PpcSprTest, IbatWritesReachFetchesAtSynchronisationButThe601DataAtOnce)
{
    make(601);
    // The 601 has one set of BATs for fetches and data, written through the IBAT numbers. Its
    // valid bit, 0x40, is in the lower register, so the mapping is complete only after the second
    // write.
    cpu->gpr[3] = 0x20000000 | 0x8 | 0x2;
    ppc_mtspr(cpu, mtspr_word(528));
    cpu->gpr[3] = 0x00400000 | 0x40;
    ppc_mtspr(cpu, mtspr_word(529));
    ppc_xlate_t x;
    EXPECT_EQ(ppc_mmu_lookup(cpu, 0x20000010, false, false, false, true, false, &x, nullptr),
              PPC_XLATE_OK);
    // The block's physical base 0x00400000 plus the offset 0x10 within the block.
    EXPECT_EQ(x.phys, 0x00400010u);
    // Fetches use the copies that ppc_ibat_sync takes, so the new mapping misses here although
    // data accesses already see it.
    EXPECT_EQ(ppc_mmu_lookup(cpu, 0x20000010, false, false, true, true, false, &x, nullptr),
              PPC_XLATE_MISS);
    ppc_ibat_sync(cpu);
    EXPECT_EQ(ppc_mmu_lookup(cpu, 0x20000010, false, false, true, true, false, &x, nullptr),
              PPC_XLATE_OK);
}

TEST_F(PpcSprTest, MftbReadsTheTimebaseHalvesAndRefusesOtherFields)
{
    make(604);
    cpu->tbu = 0x11;
    cpu->tbl = 0x22;
    cpu->msr = PPC_MSR_PR;  // no privilege test
    ppc_mftb(cpu, insn(ppctest::MFTB_TBL));
    EXPECT_EQ(cpu->gpr[3], 0x22u);
    ppc_mftb(cpu, insn(ppctest::MFTB_TBU));
    EXPECT_EQ(cpu->gpr[3], 0x11u);
    // Taking an exception would have cleared PR, so an unchanged MSR shows that both reads went
    // through in user mode.
    EXPECT_EQ(cpu->msr, PPC_MSR_PR);
    cpu->cia = 0x40;
    // The same word with the time-base field of TBR 270.
    uint32_t other = (insn(ppctest::MFTB_TBL) & ~(0x3FFu << 11)) | (0x1C8u << 11);
    // 270 is 01000 01110 in binary. With its halves swapped in the instruction it becomes 01110
    // 01000, the 0x1C8 put in above.
    ppc_mftb(cpu, other);
    EXPECT_EQ(cpu->pc, 0x700u);
    EXPECT_EQ(cpu->srr1 & 0xFFFF0000, PPC_PROGRAM_ILLEGAL);
    EXPECT_EQ(cpu->srr0, 0x40u);
}

TEST_F(PpcSprTest, ClockRegistersGoThroughTheTimebase)
{
    make(601);
    // 999,999,999, the highest nanosecond count. The low seven bits are not kept, so it reads back
    // as 0x3B9AC980.
    cpu->gpr[3] = 0x3B9AC9FF;
    ppc_mtspr(cpu, mtspr_word(21));
    ppc_mfspr(cpu, mfspr_word(5));
    EXPECT_EQ(cpu->gpr[3], 0x3B9AC980u);
    // The decrementer was 0, so this write turns its top bit from 0 to 1, and that change makes
    // the interrupt pending.
    cpu->gpr[3] = 0x80000000;
    ppc_mtspr(cpu, mtspr_word(22));
    EXPECT_EQ(cpu->dec_pending, 1u);
    cpu->msr = PPC_MSR_PR;
    cpu->gpr[3] = 0;
    ppc_mfspr(cpu, mfspr_word(6));  // the 601's user-readable DEC
    EXPECT_EQ(cpu->gpr[3], 0x80000000u);
}

TEST_F(PpcSprTest, L2InvalidationShowsInProgressForItsPeriod)
{
    make(750);
    // Untied: one read reports the invalidation, the next no longer.
    ppc_l2cr_write(cpu, 0x80200000);
    EXPECT_EQ(ppc_l2cr_read(cpu), 0x80200001u);
    EXPECT_EQ(ppc_l2cr_read(cpu), 0x80200000u);
    // Bit 0x1 is the in-progress status, which a write cannot set; only the enable bit at the top
    // remains.
    ppc_l2cr_write(cpu, 0x80000001);  // L2I clear: L2I and L2IP cleared
    EXPECT_EQ(cpu->l2cr, 0x80000000u);

    cpu_ops_t ops;
    ppc_cpu_ops_build(&ops, cpu);
    scheduler_t *s = scheduler_new(&ops, nullptr);
    ASSERT_NE(s, nullptr);
    ppc_timebase_init(cpu, s, 100000000, 25000000);
    // With a scheduler the invalidation lasts 32768 cycles. Started at 1000, it still shows at
    // 33767 and is over at 33768.
    s->core.cycle_base = 1000;
    ppc_l2cr_write(cpu, 0x00200000);
    s->core.cycle_base = 1000 + 32767;
    EXPECT_EQ(ppc_l2cr_read(cpu), 0x00200001u);
    // A restart at this point would move the end to 66535, and the last read would still report
    // the invalidation.
    ppc_l2cr_write(cpu, 0x00200000);  // still set: the period does not restart
    s->core.cycle_base = 1000 + 32768;
    EXPECT_EQ(ppc_l2cr_read(cpu), 0x00200000u);
    // The CPU goes first because freeing it cancels its event in the scheduler. Clearing the
    // pointer keeps the fixture from holding a freed CPU.
    ppc_free(cpu);
    cpu = nullptr;
    scheduler_free(s);
}

struct ThermalCase {
    uint32_t thrm1;
    uint32_t thrm3;
    uint32_t read;
};

// The threshold sits from bit 23 up and is compared with a junction of 40 degrees. With TID clear,
// TIN means the junction is above the threshold: 40 > 41 is false and gives just TIV, 0x40000000.
// With TID set the test is for below, 40 < 41 is true, and TIN joins it as 0xC0000000.
TEST_F(PpcSprTest, ThermalAssistComparesWithAConstantJunction)
{
    const uint32_t v = 0x1, tid = 0x4, e = 0x1;
    const ThermalCase cases[] = {
        {41u << 23 | v, e, 41u << 23 | v | 0x40000000},              // TID clear: TIN 0
        {41u << 23 | v | tid, e, 41u << 23 | v | tid | 0xC0000000},  // TID set: TIN 1
        {39u << 23 | v, e, 39u << 23 | v | 0xC0000000},              // below 40
        {41u << 23 | v | tid, 0, 41u << 23 | v | tid},               // E clear
        {41u << 23 | tid | 0xC0000000, e, 41u << 23 | tid},          // V clear
    };
    make(750);
    for (const ThermalCase &c : cases) {
        cpu->thrm[0] = c.thrm1;
        cpu->thrm[2] = c.thrm3;
        EXPECT_EQ(ppc_thrm_read(cpu, 0), c.read) << std::hex << c.thrm1;
        // The third register carries the enable bit and no result, so the two status bits must
        // stay out of its reads.
        EXPECT_EQ(ppc_thrm_read(cpu, 2) & 0xC0000000, 0u);
    }
}

}  // namespace
