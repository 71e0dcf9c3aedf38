// The PowerPC record's life cycle: reset values per model, board values,
// checkpoint blocks (good and bad), context synchronisation of the IBATs and
// power saving.

#include <cstring>
#include <string>

#include "core/checkpoint.h"
#include "core/cpu/cpu_debug_ops.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/scheduler_slice.h"
#include "core/shell/alias.h"
#include "ppc_fixture.h"
#include "support/log_capture.h"

namespace {

using ppctest::PpcTest;

struct ResetCase {
    uint32_t model;
    uint32_t msr;
    uint32_t pvr;
    uint32_t hid0;
    uint32_t dec;
};

TEST_F(PpcTest, ResetGivesEachModelItsValues)
{
    // MSR 0x40 is the exception prefix, which matches the start at 0xFFF00100 in high memory. The
    // 601 also starts with machine checks enabled, 0x1000.
    const ResetCase cases[] = {
        {601, 0x00001040, 0x00010001, 0x80010080, 0},
        {604, 0x00000040, 0x00040103, 0, 0},
        {750, 0x00000040, 0x00080202, 0, 0xFFFFFFFF},
        {603, 0x00000040, 0x00040103, 0, 0},  // any other number is a 604
    };
    make(601);
    for (const ResetCase &c : cases) {
        ppc_t *p = ppc_create(nullptr, c.model);
        ASSERT_NE(p, nullptr);
        // The record keeps the number asked for, so the last row has model 603 with the 604's
        // register values.
        EXPECT_EQ(p->model, c.model);
        EXPECT_EQ(p->msr, c.msr) << c.model;
        EXPECT_EQ(p->pvr, c.pvr) << c.model;
        EXPECT_EQ(p->hid0, c.hid0) << c.model;
        EXPECT_EQ(p->dec, c.dec) << c.model;
        EXPECT_EQ(p->pc, 0xFFF00100u);
        EXPECT_EQ(p->cia, 0xFFF00100u);
        ppc_free(p);
    }
}

TEST_F(PpcTest, ResetClearsTheArchitecturalStateAndKeepsTheBoardValues)
{
    make(750);
    // The board values apply at once and are also remembered for later resets; both are checked
    // here.
    ppc_set_board_config(cpu, 0x00083214, 0xA0000000);
    EXPECT_EQ(cpu->pvr, 0x00083214u);
    EXPECT_EQ(cpu->hid1, 0xA0000000u);
    cpu->gpr[5] = 1;
    cpu->fpr[3] = 2;
    cpu->sr[4] = 3;
    cpu->ibatu[1] = 0x1FFE;
    cpu->ext_irq = 1;
    cpu->dec_pending = 1;
    cpu->stopped = 1;
    cpu->reserve = 1;
    // Wiped on purpose: the value found after the reset must come from the stored board
    // configuration and not from the register having been left alone.
    cpu->hid1 = 0;
    ppc_reset(cpu);
    EXPECT_EQ(cpu->gpr[5], 0u);
    EXPECT_EQ(cpu->fpr[3], 0u);
    EXPECT_EQ(cpu->sr[4], 0u);
    EXPECT_EQ(cpu->ibatu[1], 0u);
    // The copy that fetches use must be cleared with the register, or an old mapping would outlive
    // the reset.
    EXPECT_EQ(cpu->ibatu_seen[1], 0u);
    // The flags are added up to check them together; a single one left set makes the sum nonzero.
    EXPECT_EQ(cpu->ext_irq + cpu->dec_pending + cpu->stopped + cpu->reserve, 0u);
    EXPECT_EQ(cpu->pvr, 0x00083214u);
    EXPECT_EQ(cpu->hid1, 0xA0000000u);

    // Without board values the 750 reads its own PVR and HID1 0.
    ppc_set_board_config(cpu, 0, 0);
    ppc_reset(cpu);
    EXPECT_EQ(cpu->pvr, 0x00080202u);
    EXPECT_EQ(cpu->hid1, 0u);
}

TEST_F(PpcTest, BoardHid1ConcernsOnlyThe750)
{
    make(601);
    // A PVR of 0 means the board gives none, so the 601 keeps its own. The HID1 value is ignored
    // on this model.
    ppc_set_board_config(cpu, 0, 0x12345678);
    EXPECT_EQ(cpu->hid1, 0u);
    EXPECT_EQ(cpu->pvr, 0x00010001u);
}

TEST_F(PpcTest, RegistersAndInterfaceRecordsReachTheCpu)
{
    make(604);
    cpu->pc = 0x1234;
    cpu->gpr[24] = 0xCAFE;
    EXPECT_EQ(ppc_get_pc(cpu), 0x1234u);
    EXPECT_EQ(ppc_get_gpr(cpu, 24), 0xCAFEu);

    cpu_ops_t ops;
    ppc_cpu_ops_build(&ops, cpu);
    EXPECT_EQ(ops.cpu, cpu);
    // The callback reads the live record: it follows the change of stopped without the interface
    // being built again.
    EXPECT_FALSE(ops.is_stopped(cpu));
    cpu->stopped = 1;
    EXPECT_TRUE(ops.is_stopped(cpu));

    cpu_debug_ops_t dbg;
    ppc_debug_ops_build(&dbg, cpu);
    EXPECT_EQ(dbg.cpu, cpu);
    EXPECT_STREQ(dbg.name, "ppc");

    memory_cpu_hooks_t hooks;
    ppc_memory_iface_build(&hooks, cpu);
    EXPECT_EQ(hooks.own_user_tables, 1);
    EXPECT_EQ(hooks.direct_pages, 1);
    EXPECT_EQ(hooks.user, cpu);
    // Starts false, so the hook itself has to report success.
    bool ok = false;
    EXPECT_EQ(hooks.translate(cpu, 0x2345, &ok), 0x2345u);  // translation off
    EXPECT_TRUE(ok);

    char path[64];
    int kind = 0;
    ASSERT_TRUE(alias_lookup("r31", path, sizeof path, &kind));
    EXPECT_STREQ(path, "machine.cpu.r31");
    ASSERT_TRUE(alias_lookup("msr", path, sizeof path, &kind));
    EXPECT_STREQ(path, "machine.cpu.msr");
}

TEST_F(PpcTest, IbatsTakeEffectForFetchesAtTheSynchronisingPoint)
{
    make(604);
    cpu->ibatu[2] = 0x000007FE;
    ppc_itlb[7].tag = 0x7001;
    // The sync compares the IBATs with the copies in ibatu_seen and takes them over. The
    // instruction TLB is emptied only when something differs, as the two planted tags show.
    ppc_ibat_sync(cpu);
    EXPECT_EQ(cpu->ibatu_seen[2], 0x000007FEu);
    EXPECT_EQ(ppc_itlb[7].tag, 0u);  // changed: the instruction TLB goes
    ppc_itlb[7].tag = 0x7001;
    ppc_ibat_sync(cpu);
    EXPECT_EQ(ppc_itlb[7].tag, 0x7001u);  // unchanged: it stays
    // The TLB is global and outlives this CPU, so the planted tag must not reach the next test.
    ppc_itlb_clear();
}

struct PowerCase {
    uint32_t model;
    uint32_t hid0;
    bool stops;
};

TEST_F(PpcTest, PowerSavingStopsOnlyWhereTheModelHonoursIt)
{
    // The HID0 bits are DOZE 0x00800000, NAP 0x00400000 and SLEEP 0x00200000. The 604 stops on POW
    // alone, the 750 needs DOZE or NAP as well, and the 601 runs on even with both set.
    const PowerCase cases[] = {
        {604, 0, true},           {750, 0x00200000, false},  // SLEEP alone
        {750, 0x00400000, true},                             // NAP
        {750, 0x00800000, true},                             // DOZE
        {601, 0x00C00000, false},
    };
    make(604);
    for (const PowerCase &c : cases) {
        cpu->model = c.model;
        cpu->hid0 = c.hid0;
        cpu->msr = PPC_MSR_POW;
        cpu->stopped = 0;
        int budget = 40;
        // The slice counter is a global pointer to a local variable here, so it must be reset
        // before the test returns.
        cpu_slice_budget = &budget;
        cpu_slice_skipped = 0;
        ppc_check_power_save(cpu);
        EXPECT_EQ(cpu->stopped, c.stops ? 1u : 0u) << c.model << " " << c.hid0;
        // Stopping ends the slice early: the 40 instructions left move from the budget to the
        // skipped count, so that their time is still accounted for.
        EXPECT_EQ(budget, c.stops ? 0 : 40);
        EXPECT_EQ(cpu_slice_skipped, c.stops ? 40u : 0u);
    }
    // Without POW nothing happens; any exception wakes the CPU.
    cpu->msr = 0;
    cpu->stopped = 0;
    ppc_check_power_save(cpu);
    EXPECT_EQ(cpu->stopped, 0u);
    cpu->stopped = 1;
    ppc_raise_exception(cpu, PPC_VEC_EXTERNAL, 0, cpu->pc);
    EXPECT_EQ(cpu->stopped, 0u);
    cpu_slice_budget = nullptr;
}

// ---- Checkpoints ----------------------------------------------------------------

class PpcCheckpointTest : public PpcTest {
protected:
    // Must be declared before path, whose initializer uses it; members are initialized in order of
    // declaration.
    tqtest::TempDir dir;
    std::string path = dir.file("ppc.checkpoint");

    // Returns void because the fatal ASSERT macros need it. The close is checked too, since it
    // reports whether the stream was written without error.
    void save(ppc_t *p)
    {
        checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(s, nullptr);
        ppc_checkpoint_save(p, s);
        ASSERT_TRUE(ckpt_close(s));
    }

    // A CPU restored as `model`; *ok: the stream did not fail.
    ppc_t *restore(uint32_t model, bool *ok)
    {
        checkpoint_t *s = ckpt_open_read(path.c_str());
        EXPECT_NE(s, nullptr);
        // Given a stream, ppc_create loads the block from it, and given null it makes a fresh CPU.
        // The failure state has to be read before the stream is closed. The caller frees the
        // result.
        ppc_t *p = ppc_create(s, model);
        *ok = !ckpt_failed(s);
        ckpt_close(s);
        return p;
    }
};

TEST_F(PpcCheckpointTest, TheBlockComesBackWholeAndUntied)
{
    make(750);
    for (int i = 0; i < 32; i++)
        cpu->gpr[i] = 0x01010101u * (uint32_t)i;
    cpu->fpr[31] = 0x400921FB54442D18ull;
    cpu->msr = 0x00003032;
    cpu->sr[15] = 0x00ABCDEF;
    cpu->ibatu[0] = 0x1FFE;  // written but not yet in effect for fetches
    cpu->tbu = 5;
    cpu->tbl = 6;
    cpu->dec = 77;
    // A time base tie set by hand, without a scheduler. The restored CPU must not take the ratio
    // over, while the origin and the saved clock bases do come back.
    cpu->tb_num = 1;
    cpu->tb_den = 4;
    cpu->tb_origin = 1000;
    cpu->l2_inval_until = 0x123456789ull;
    save(cpu);

    bool ok = false;
    ppc_t *back = restore(750, &ok);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::memcmp(back->gpr, cpu->gpr, sizeof cpu->gpr), 0);
    EXPECT_EQ(back->fpr[31], cpu->fpr[31]);
    EXPECT_EQ(back->msr, 0x00003032u);
    EXPECT_EQ(back->sr[15], 0x00ABCDEFu);
    EXPECT_EQ(back->ibatu_seen[0], 0x1FFEu);  // a restore is a synchronising point
    EXPECT_EQ(back->l2_inval_until, 0x123456789ull);
    EXPECT_EQ(back->tb_origin, 1000u);
    EXPECT_EQ(back->tb_num, 0u);  // untied until the board ties it again
    EXPECT_EQ(back->tb_den, 0u);
    // Untied, the clocks read their saved bases.
    EXPECT_EQ(ppc_tb_read(back), 0x0000000500000006ull);
    EXPECT_EQ(ppc_dec_read(back), 77u);
    ppc_free(back);
}

TEST_F(PpcCheckpointTest, HeldLinesMakeTheRestoredBufferTheActiveOne)
{
    make(604);
    // The count and the number of valid lines must agree, or the restore refuses the block; hence
    // one valid line for a count of 1.
    cpu->dcache.held = 1;
    cpu->dcache.lines[3].valid = 1;
    cpu->dcache.lines[3].phys = 0x80000020;
    save(cpu);
    // With the original buffer emptied and the global pointer cleared, an active buffer found
    // afterwards can only have been set by the restore.
    cpu->dcache = {};
    memory_dcache_active = nullptr;
    bool ok = false;
    ppc_t *back = restore(604, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(memory_dcache_active, &back->dcache);
    EXPECT_EQ(back->dcache.lines[3].phys, 0x80000020u);
    ppc_free(back);  // drops the lines and the active pointer
    EXPECT_EQ(memory_dcache_active, nullptr);
}

// A way to damage a saved CPU and the message its restore must log. The spoilers capture nothing,
// which lets the lambdas convert to plain function pointers.
struct BadBlock {
    const char *what;
    void (*spoil)(ppc_t *);
    uint32_t restore_as;
    const char *message;
};

TEST_F(PpcCheckpointTest, BadBlocksAreRefusedAndLeaveAFreshCpu)
{
    const BadBlock cases[] = {
        {"other model", [](ppc_t *) {}, 601, "is of a 750, the machine has a 601"},
        {"held count too large", [](ppc_t *p) { p->dcache.held = 9; }, 750,
         "line buffer is damaged (9 lines held, 0 valid)"},
        {"held count without lines", [](ppc_t *p) { p->dcache.held = 2; }, 750,
         "line buffer is damaged (2 lines held, 0 valid)"},
        {"negative held count", [](ppc_t *p) { p->dcache.held = -1; }, 750,
         "line buffer is damaged (-1 lines held, 0 valid)"},
    };
    make(750);
    for (const BadBlock &c : cases) {
        // Starts each row from a reset CPU, then sets two registers to values that would give away
        // a partly copied block.
        ppc_reset(cpu);
        cpu->gpr[3] = 0xDEADBEEF;
        cpu->sr[2] = 0x80000001;
        c.spoil(cpu);
        save(cpu);
        memory_dcache_active = nullptr;
        tqtest::LogCapture log({"ppc"}, 0);
        // Starts true, so the result is false only if the restore marked the stream as failed.
        bool ok = true;
        ppc_t *back = restore(c.restore_as, &ok);
        // A refused block still yields a CPU. It has the requested model and reset values, so the
        // caller must look at the stream to learn of the failure.
        ASSERT_NE(back, nullptr) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what << ": " << log.text();
        // Nothing of the block was taken over.
        EXPECT_EQ(back->model, c.restore_as);
        EXPECT_EQ(back->gpr[3], 0u) << c.what;
        EXPECT_EQ(back->sr[2], 0u) << c.what;
        // sr[2] was saved with its top bit, the T bit, set. The count of such segments must stay 0
        // along with the register.
        EXPECT_EQ(back->t_segments, 0u) << c.what;
        EXPECT_EQ(back->pc, 0xFFF00100u) << c.what;
        EXPECT_EQ(memory_dcache_active, nullptr) << c.what;
        ppc_free(back);
    }
}

TEST_F(PpcCheckpointTest, AShortOrForeignBlockIsRefused)
{
    make(604);
    checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(s, nullptr);
    // Writes just the first 1000 bytes of the record under its usual name, so the read fails on
    // size before any field is looked at.
    ckpt_write(s, cpu, 1000, "ppc_t", __FILE__, __LINE__);  // a short block
    ASSERT_TRUE(ckpt_close(s));
    tqtest::LogCapture log({"ppc"}, 0);
    bool ok = true;
    ppc_t *back = restore(604, &ok);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Error: the checkpoint's PowerPC block cannot be read"));
    EXPECT_EQ(back->msr, 0x40u);
    ppc_free(back);
}

TEST_F(PpcTest, FreeingAnUntiedCpuTouchesNoScheduler)
{
    make(601);
    ppc_t *p = ppc_create(nullptr, 601);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sched, nullptr);
    ppc_free(p);
    // Freeing a null pointer is allowed and does nothing.
    ppc_free(nullptr);
}

TEST_F(PpcTest, FreeingATiedCpuCancelsItsDecrementer)
{
    make(604);
    cpu_ops_t ops;
    ppc_cpu_ops_build(&ops, cpu);
    scheduler_t *s = scheduler_new(&ops, nullptr);
    ASSERT_NE(s, nullptr);
    ppc_timebase_init(cpu, s, 100000000, 25000000);
    // Tying the CPU to the scheduler queues its decrementer event. Freeing the CPU must remove it,
    // or the event would later run on a record that is gone.
    EXPECT_TRUE(scheduler_is_pending(s, ppc_dec_event));
    ppc_free(cpu);
    // Leaves the fixture no pointer to the freed CPU. The scheduler is freed last because the
    // check below still queries it.
    cpu = nullptr;
    EXPECT_FALSE(scheduler_is_pending(s, ppc_dec_event));
    scheduler_free(s);
}

}  // namespace
