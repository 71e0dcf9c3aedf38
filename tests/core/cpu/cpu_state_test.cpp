// The 68K register state: creation, checkpoints, the SR rules with the
// stack-pointer exchange, interrupts, the exception entry, the repeated-fault
// slice cut, the 68040 reset and the run dispatch.

#include <cstring>
#include <string>

#include "core/checkpoint.h"
#include "core/cpu/cpu_object.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/mmu040.h"
#include "core/object/obj_node.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/alias.h"
#include "cpu_fixture.h"
#include "support/test_support.h"

namespace cputest {
namespace {

using CpuTest = MachineTest;

// An unknown alias gives "", so a missing registration fails the comparison and does not read an
// unfilled buffer.
std::string alias_path(const char *name)
{
    char buf[64];
    return alias_lookup(name, buf, sizeof buf, nullptr) ? buf : "";
}

TEST_F(CpuTest, CreationGivesEachModelItsFpuMmuStateAndNodes)
{
    CpuPtr m68000 = make_cpu(CPU_68000);
    ASSERT_TRUE(m68000);
    EXPECT_EQ(m68000->model, CPU_68000);
    // S set and mask 7 are the state that reads as SR $2700.
    EXPECT_EQ(m68000->s, 1u);
    EXPECT_EQ(m68000->mask, 7u);
    EXPECT_EQ(m68000->fpu, nullptr);
    EXPECT_EQ(m68000->mmu040, nullptr);
    ASSERT_NE(m68000->node, nullptr);
    EXPECT_EQ(obj_class(m68000->node), &cpu_class);
    EXPECT_STREQ(obj_name(m68000->node), "cpu");
    EXPECT_STREQ(obj_label(m68000->node), "CPU");
    EXPECT_EQ(m68000->node->order, 10);
    EXPECT_EQ(m68000->fpu_node, nullptr);
    EXPECT_EQ(m68000->mmu_node, nullptr);
    EXPECT_EQ(alias_path("d3"), "machine.cpu.d3");
    EXPECT_EQ(alias_path("a7"), "machine.cpu.a7");
    EXPECT_EQ(alias_path("ccr"), "machine.cpu.ccr");

    CpuPtr m68040 = make_cpu(CPU_68040);
    ASSERT_TRUE(m68040);
    ASSERT_NE(m68040->fpu, nullptr);
    ASSERT_NE(m68040->mmu040, nullptr);
    ASSERT_NE(m68040->mmu_node, nullptr);
    EXPECT_EQ(obj_class(m68040->mmu_node), &mmu040_class);
    EXPECT_EQ(obj_data(m68040->mmu_node), m68040->mmu040);
    EXPECT_EQ(obj_parent(m68040->mmu_node), m68040->node);
    ASSERT_NE(m68040->fpu_node, nullptr);
    EXPECT_EQ(obj_class(m68040->fpu_node), &fpu_class);
    EXPECT_EQ(obj_parent(m68040->fpu_node), m68040->node);
    for (const fpu_reg_t &r : m68040->fpu->fp) {  // a fresh FPU holds NaNs
        EXPECT_EQ(r.exp, 0x7FFF);
        EXPECT_EQ(r.mant, ~0ULL);
    }
    EXPECT_EQ(alias_path("fp7"), "machine.cpu.fpu.fp7");
    EXPECT_EQ(alias_path("fpiar"), "machine.cpu.fpu.fpiar");

    // The second argument overrides the model: a 68030 can be built without its FPU. cpu_create,
    // behind make_cpu, decides by the model, as the 68020 below shows.
    CpuPtr plain = CpuPtr(cpu_create_with_fpu(CPU_68030, false, nullptr));
    EXPECT_EQ(plain->fpu, nullptr);
    EXPECT_EQ(plain->mmu040, nullptr);
    EXPECT_NE(make_cpu(CPU_68020)->fpu, nullptr);

    EXPECT_TRUE(cpu_model_has_fpu(750));
    EXPECT_FALSE(cpu_model_has_fpu(68010));
}

class CpuCheckpointTest : public CpuTest {
protected:
    // Declared before path, which is initialized from it; members are built in the order of their
    // declaration.
    tqtest::TempDir dir;
    std::string path = dir.file("cpu.checkpoint");

    // A failed ASSERT leaves just this helper, not the test that called it, so the test goes on to
    // its restore.
    void save(const cpu_t *cpu)
    {
        checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
        ASSERT_NE(s, nullptr);
        cpu_checkpoint_save(cpu, s);
        ASSERT_TRUE(ckpt_close(s));
    }

    // The CPU restored by cpu_create_with_fpu; *ok: the stream did not fail.
    CpuPtr restore(uint32_t model, bool with_fpu, bool *ok)
    {
        checkpoint_t *s = ckpt_open_read(path.c_str());
        EXPECT_NE(s, nullptr);
        // A stream that fails partway still yields a CPU, so the outcome travels separately in
        // *ok. It is read before ckpt_close, because the handle must not be used after that.
        CpuPtr cpu(cpu_create_with_fpu(model, with_fpu, s));
        *ok = !ckpt_failed(s);
        ckpt_close(s);
        return cpu;
    }
};

TEST_F(CpuCheckpointTest, RestoreBringsBackWordsMmuStateAndFpuWithTheStoredModel)
{
    CpuPtr cpu = make_cpu(CPU_68040);
    // Word i gets a value of its own, such as $02020209 for word 2, so words that are swapped or
    // shifted in the stream show up in the comparison. Word 29 keeps its value from creation.
    for (int i = 0; i < CPU_WORDS; i++)
        if (i != 29)
            *cpu_word(cpu.get(), i) = 0x01010101u * (uint32_t)i + 7;
    cpu->mmu040->tc = 0x8000;
    cpu->mmu040->urp = 0x12345000;
    cpu->mmu040->mmusr = 0xABC;
    cpu->mmu040->enabled = 1;
    cpu->fpu->fp[3].exp = 0x3FFF;
    cpu->fpu->fp[3].mant = 0x8000000000000000ULL;
    cpu->fpu->fpsr = 0x08000000;
    save(cpu.get());

    bool ok = false;
    // A 68000 would have no mmu040 block. Getting it back shows that the stored model, not the
    // argument, settles which blocks follow in the stream.
    CpuPtr back = restore(CPU_68000, true, &ok);  // the model comes from the stream
    ASSERT_TRUE(back);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->model, CPU_68040);
    // The comparison stops at CPU_CHECKPOINT_BYTES. Pointers such as fpu and mmu040 belong to each
    // CPU and differ between the two, so those blocks are compared by content below.
    EXPECT_EQ(0, std::memcmp(back.get(), cpu.get(), CPU_CHECKPOINT_BYTES));
    ASSERT_NE(back->mmu040, nullptr);
    EXPECT_EQ(0, std::memcmp(back->mmu040, cpu->mmu040, MMU040_CHECKPOINT_BYTES));
    ASSERT_NE(back->fpu, nullptr);
    EXPECT_EQ(0, std::memcmp(back->fpu, cpu->fpu, sizeof(fpu_state_t)));
}

TEST_F(CpuCheckpointTest, A68000KeepsItsModelAndAMissingFpuBlockFailsTheStream)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    cpu->d[2] = 0xCAFE;
    save(cpu.get());
    bool ok = false;
    // Asking for a 68040 with an FPU does not fail the stream: the stored 68000 rules out both
    // extra blocks, so neither is looked for.
    CpuPtr back = restore(CPU_68040, true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->model, CPU_68000);
    EXPECT_EQ(back->d[2], 0xCAFEu);
    EXPECT_EQ(back->fpu, nullptr);
    EXPECT_EQ(back->mmu040, nullptr);

    // Saved without an FPU, restored expecting one: the stream fails at the
    // missing block and the CPU still comes back.
    CpuPtr bare(cpu_create_with_fpu(CPU_68030, false, nullptr));
    save(bare.get());
    // Here the stored model can have an FPU and the caller asks for one, so the block is expected,
    // and its absence is an error.
    CpuPtr mismatch = restore(CPU_68030, true, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->model, CPU_68030);
}

TEST_F(CpuTest, SrComposesFlagWordsAndDropsT0AndMOnThe68000)
{
    for (uint32_t model : {CPU_68000, CPU_68020}) {
        CpuPtr cpu = make_cpu(model);
        // On the 68020 the parts add up to trace 3 << 14 = $C000, S $2000, M $1000, mask $500, X
        // $10, Z 4 and C 1: $F515. The 68000 has neither T0 ($4000) nor M ($1000), which leaves
        // $A515.
        cpu->trace = 3;
        cpu->m = 1;
        cpu->mask = 5;
        cpu->x = 0x80;  // any non-zero word counts as set
        cpu->n = 0;
        cpu->z = 1;
        cpu->v = 0;
        // The flag sits in the top bit, so a test that first narrowed the word to 16 bits would
        // lose the carry.
        cpu->c = 0x80000000u;
        EXPECT_EQ(cpu_get_sr(cpu.get()), model == CPU_68000 ? 0xA515 : 0xF515) << model;
    }

    CpuPtr cpu = make_cpu(CPU_68000);
    // The bits that the 68000 lacks are dropped on the write as well, so they cannot come back
    // later: $F71F without $5000 is $A71F, and trace keeps T1 as 2.
    cpu_set_sr(cpu.get(), 0xF71F);
    EXPECT_EQ(cpu->trace, 2u);
    EXPECT_EQ(cpu->m, 0u);
    EXPECT_EQ(cpu_get_sr(cpu.get()), 0xA71F);
    EXPECT_EQ(cpu->x + cpu->n + cpu->z + cpu->v + cpu->c, 5u);  // stored as 0 or 1
}

TEST_F(CpuTest, SrWritesExchangeTheStackPointersAndTheFastTables)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    cpu->a[7] = 0x1000;
    cpu->usp = 0x2000;
    // Leaving supervisor mode saves A7 to isp before usp is loaded. In the other order the
    // supervisor's stack pointer would be lost.
    cpu_set_sr(cpu.get(), 0x0000);
    EXPECT_EQ(cpu->isp, 0x1000u);
    EXPECT_EQ(cpu->a[7], 0x2000u);
    EXPECT_EQ(cpu->s, 0u);
    // The current tables are process-wide pointers, so they must move together with S. Otherwise
    // user code would go on reading through the supervisor's entries.
    EXPECT_EQ(memory_read_table, memory_fast_read_user);
    EXPECT_EQ(memory_write_table, memory_fast_write_user);
    cpu->a[7] = 0x2100;
    cpu_set_sr(cpu.get(), 0x2700);
    EXPECT_EQ(cpu->usp, 0x2100u);
    EXPECT_EQ(cpu->a[7], 0x1000u);
    EXPECT_EQ(memory_read_table, memory_fast_read_super);
    EXPECT_EQ(memory_write_table, memory_fast_write_super);
}

TEST_F(CpuTest, SrWritesOnThe68020SwitchBetweenIspMspAndUsp)
{
    CpuPtr cpu = make_cpu(CPU_68020);
    cpu->a[7] = 0x100;  // ISP in A7
    cpu->usp = 0x200;
    cpu->msp = 0x300;
    // The steps run in order on one CPU, each from the state the last one left. a7_before imitates
    // a program that moved its stack in between, which shows where the old A7 is saved. In the
    // second step M is still set, so $310 goes to msp and not to isp. In the third no switch
    // happens, so A7 stays $210 while the saved usp still reads $200.
    struct Step {
        uint16_t sr;
        uint32_t a7_before;  // the program's A7 just before the write
        uint32_t a7, isp, usp, msp;
    } steps[] = {
        {0x3000, 0x100, 0x300, 0x100, 0x200, 0x300},  // ISP -> MSP
        {0x0000, 0x310, 0x200, 0x100, 0x200, 0x310},  // MSP -> USP
        {0x1000, 0x210, 0x210, 0x100, 0x200, 0x310},  // user to user: untouched
        {0x2000, 0x210, 0x100, 0x100, 0x210, 0x310},  // USP -> ISP
        {0x3000, 0x120, 0x310, 0x120, 0x210, 0x310},  // ISP -> MSP again
    };
    for (const Step &s : steps) {
        cpu->a[7] = s.a7_before;
        cpu_set_sr(cpu.get(), s.sr);
        EXPECT_EQ(cpu->a[7], s.a7) << std::hex << s.sr;
        EXPECT_EQ(cpu->isp, s.isp) << std::hex << s.sr;
        EXPECT_EQ(cpu->usp, s.usp) << std::hex << s.sr;
        EXPECT_EQ(cpu->msp, s.msp) << std::hex << s.sr;
        EXPECT_EQ(cpu->m, (s.sr >> 12) & 1u);
        EXPECT_EQ(cpu_get_sr(cpu.get()) & 0x3000, s.sr & 0x3000);
    }
}

TEST_F(CpuTest, SettingT1EndsTheRunningSliceAfterTheInstruction)
{
    CpuPtr cpu = make_cpu(CPU_68030);
    cpu_set_sr(cpu.get(), 0x8700);  // no slice running: nothing to cut
    int budget = 100;
    cpu_slice_budget = &budget;
    cpu_set_sr(cpu.get(), 0x4700);  // T0 alone does not end the slice
    EXPECT_EQ(budget, 100);
    cpu_set_sr(cpu.get(), 0xA700);
    // The budget is emptied so that the slice ends and the trace exception can be handled. The 100
    // instructions taken away are recorded in cpu_slice_skipped, so they are not counted as
    // executed.
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(cpu_slice_skipped, 100u);
    EXPECT_EQ(cpu->trace, 2u);
}

// A level-3 interrupt held off by mask 3 and taken when an SR write lowers
// the mask, on a 68000 (6-byte frame, vector at $6C) and a 68030 (format-0
// frame, vector at VBR + $6C).
TEST_F(CpuTest, LoweringTheMaskTakesThePendingInterruptWithItsFrame)
{
    for (uint32_t model : {CPU_68000, CPU_68030}) {
        CpuPtr cpu = make_cpu(model);
        bool wide = model != CPU_68000;
        cpu->vbr = 0x1000;
        // Level 3 uses vector 24 + 3 = 27, at 27 * 4 = $6C. The two addresses hold different
        // handlers, so PC tells whether VBR was added; the 68000 has to ignore the $1000 in it.
        put32(0x6C, 0x4000);
        put32(0x106C, 0x5000);
        cpu->a[7] = 0x8000;
        cpu->pc = 0x1234;
        cpu->stopped = 1;
        // Mask 3 blocks level 3, since the level must be above the mask. The CPU therefore stays
        // stopped after the check.
        cpu_set_sr(cpu.get(), 0x2300);
        cpu_set_ipl(cpu.get(), 3);
        cpu_check_interrupts(cpu.get());
        EXPECT_EQ(cpu->pc, 0x1234u) << model;
        EXPECT_EQ(cpu->stopped, 1u);

        // No check is called here: the SR write itself has to notice that level 3 now exceeds mask
        // 2. Taking the interrupt raises the mask to 3, which keeps the same level from
        // interrupting its own handler, and ends the stopped state.
        cpu_set_sr(cpu.get(), 0x2204);
        EXPECT_EQ(cpu->pc, wide ? 0x5000u : 0x4000u) << model;
        EXPECT_EQ(cpu->mask, 3u);
        EXPECT_EQ(cpu->stopped, 0u);
        // SR and PC take six bytes, leaving the stack at $7FFA. The 68030 adds a word with the
        // format and vector offset and ends at $7FF8.
        uint32_t sp = 0x8000 - (wide ? 8 : 6);
        EXPECT_EQ(cpu->a[7], sp) << model;
        EXPECT_EQ(get16(sp), 0x2204) << model;  // the SR before the mask changed
        EXPECT_EQ(get32(sp + 2), 0x1234u) << model;
        if (wide) {
            EXPECT_EQ(get16(sp + 6), 0x006C);  // format 0, vector offset $6C
        }
    }
}

TEST_F(CpuTest, Level7IsTakenOncePerAssertionEvenUnderMask7)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    put32(0x7C, 0x4000);
    cpu->a[7] = 0x8000;
    int taken = 0;
    // PC is moved away before the check, so finding it at the handler means that this check took
    // the interrupt.
    auto check = [&] {
        cpu->pc = 0x100;
        cpu_check_interrupts(cpu.get());
        if (cpu->pc == 0x4000)
            taken++;
    };
    cpu_set_ipl(cpu.get(), 7);
    check();
    EXPECT_EQ(taken, 1);
    // Level 7 ignores the mask, so a pending flag, not the level, has to limit it to one entry.
    // Taking the interrupt clears the flag; the line staying at 7 does not set it again.
    EXPECT_EQ(cpu->nmi, 0u);
    check();
    cpu_set_ipl(cpu.get(), 7);  // still 7: no new edge
    check();
    EXPECT_EQ(taken, 1);
    // Falling to 6 and rising again makes the new edge that sets the flag once more. Level 6
    // itself stays blocked by mask 7.
    cpu_set_ipl(cpu.get(), 6);
    cpu_set_ipl(cpu.get(), 7);
    check();
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(cpu_get_ipl(cpu.get()), 7u);
}

TEST_F(CpuTest, AnInterruptInUserModeWithMSetUsesTheMasterStack)
{
    CpuPtr cpu = make_cpu(CPU_68020);
    cpu->a[7] = 0x7000;
    cpu->usp = 0x6000;
    cpu->msp = 0x5000;
    cpu->pc = 0x2000;
    put32(0x64, 0x4000);
    // The write leaves supervisor mode, so $7000 is saved to isp and usp goes into A7. M has no
    // effect on the stack in user mode but selects it at the next entry.
    cpu_set_sr(cpu.get(), 0x1000);  // user mode, M set
    ASSERT_EQ(cpu->a[7], 0x6000u);
    cpu_set_ipl(cpu.get(), 1);
    cpu_service_interrupts(cpu.get());
    EXPECT_EQ(cpu->pc, 0x4000u);
    EXPECT_EQ(cpu->usp, 0x6000u);
    // The frame of eight bytes lies below $5000: SR at $4FF8, PC at $4FFA and the format word at
    // $4FFE. usp keeps $6000 because A7 was saved before the switch.
    EXPECT_EQ(cpu->a[7], 0x5000u - 8);
    EXPECT_EQ(cpu->s, 1u);
    EXPECT_EQ(cpu->m, 0u);
    EXPECT_EQ(cpu->mask, 1u);
    EXPECT_EQ(get16(0x5000 - 8), 0x1000);
    EXPECT_EQ(get32(0x5000 - 6), 0x2000u);
    EXPECT_EQ(memory_read_table, memory_fast_read_super);

    // From the master stack in supervisor mode the frame goes on the ISP.
    cpu->msp = 0;
    cpu->isp = 0x3000;
    cpu->a[7] = 0x4800;
    cpu->m = 1;
    // With S and M set A7 is the master stack pointer. Its $4800 must be saved to msp, cleared
    // just above to make that visible, before isp is loaded and the frame pushed down to $2FF8.
    cpu_exception_entry(cpu.get(), 0x64, 0x2222, 0x3000);
    EXPECT_EQ(cpu->msp, 0x4800u);
    EXPECT_EQ(cpu->a[7], 0x3000u - 8);
    EXPECT_EQ(cpu->m, 0u);
}

TEST_F(CpuTest, ExceptionEntryStandsAsideDuringAnAddressError)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    cpu->a[7] = 0x8000;
    cpu->pc = 0x100;
    cpu->trace = 2;
    // Set by hand to imitate an address error in progress. The entry must then return before its
    // first change: no frame, no vector fetch, and trace still 2.
    memory_fault_address_error = 1;
    cpu_exception_entry(cpu.get(), 0x64, 0x100, 0x2700);
    EXPECT_EQ(cpu->a[7], 0x8000u);
    EXPECT_EQ(cpu->pc, 0x100u);
    EXPECT_EQ(cpu->trace, 2u);
}

TEST_F(CpuTest, HaltMasksEverythingAndStops)
{
    CpuPtr cpu = make_cpu(CPU_68000);
    cpu_set_sr(cpu.get(), 0x2015);
    cpu_halt(cpu.get());
    // $2015 with mask 7 gives $2715; S and the condition codes survive the halt.
    EXPECT_EQ(cpu_get_sr(cpu.get()), 0x2715);
    EXPECT_TRUE(cpu_is_stopped(cpu.get()));
}

TEST_F(CpuTest, RepeatedFaultPcRunsAloneInItsSlice)
{
    // The record is the PC of the last bus error. If user code is back at that PC, the budget
    // drops to 1 and the rest, 49 of 50, counts as skipped. Another PC in user mode clears the
    // record. In supervisor mode, or with a fault still latched, the record is kept, since the
    // faulting code has not been resumed yet. The 68000 compares 24 bits, so $FF001000 matches
    // $1000 there but not on the 68020.
    struct Case {
        const char *what;
        uint32_t model, s, pc, record;
        uint8_t fault_pending;
        int budget;
        int budget_after;
        uint32_t record_after;
    } cases[] = {
        {"same PC", CPU_68030, 0, 0x1000, 0x1000, 0, 50, 1, 0x1000},
        {"other PC", CPU_68030, 0, 0x1004, 0x1000, 0, 50, 50, 0},
        {"supervisor", CPU_68030, 1, 0x1004, 0x1000, 0, 50, 50, 0x1000},
        {"fault latched", CPU_68030, 0, 0x1004, 0x1000, 1, 50, 50, 0x1000},
        {"one left", CPU_68030, 0, 0x1000, 0x1000, 0, 1, 1, 0x1000},
        {"68000 24-bit PC", CPU_68000, 0, 0xFF001000, 0x1000, 0, 9, 1, 0x1000},
        {"68020 full PC", CPU_68020, 0, 0xFF001000, 0x1000, 0, 9, 9, 0},
    };
    for (const Case &c : cases) {
        CpuPtr cpu = make_cpu(c.model);
        cpu->s = c.s;
        cpu->pc = c.pc;
        cpu->bus_error_pc = c.record;
        memory_fault_pending = c.fault_pending;
        cpu_slice_skipped = 0;
        int budget = c.budget;
        cpu_fault_pc_slice(cpu.get(), &budget);
        EXPECT_EQ(budget, c.budget_after) << c.what;
        EXPECT_EQ(cpu->bus_error_pc, c.record_after) << c.what;
        EXPECT_EQ(cpu_slice_skipped, (uint32_t)(c.budget - c.budget_after)) << c.what;
        // The flag is process-wide and would make the next row look as if its own fault were
        // latched.
        memory_fault_pending = 0;
    }
}

TEST_F(CpuTest, M68040ResetLoadsTheVectorsAndClearsTheMmuButKeepsRootPointers)
{
    CpuPtr cpu = make_cpu(CPU_68040);
    // The reset reads the initial stack pointer from address 0 and the initial PC from address 4.
    put32(0, 0x2000);
    put32(4, 0x400);
    cpu_set_sr(cpu.get(), 0x1000);  // user mode, M set
    cpu->msp = 0x55;
    cpu->d[0] = 0x77;
    cpu->trace = 3;
    cpu->vbr = 0x100;
    cpu->cacr = 0x80008000;
    cpu->ipl = 5;
    cpu->nmi = 1;
    cpu->stopped = 1;
    cpu->reset_pending = 1;
    cpu->bus_error_pc = 0x10;
    mmu040_state_t *mmu = cpu->mmu040;
    mmu->tc = 0xC000;
    // Registers that must be cleared start out non-zero, as do those that must survive, so both a
    // missed clear and one too many are seen.
    mmu->itt0 = mmu->itt1 = mmu->dtt0 = mmu->dtt1 = 0xFF00C000;
    mmu->urp = 0x1000;
    mmu->srp = 0x2000;
    mmu->enabled = 1;
    memory_fault_pending = 1;
    memory_fast_read_user[9] = 0x1235;  // a translated page

    m68040_reset(cpu.get());
    EXPECT_EQ(cpu->pc, 0x400u);
    EXPECT_EQ(cpu->a[7], 0x2000u);
    EXPECT_EQ(cpu->isp, 0x2000u);
    EXPECT_EQ(cpu->s, 1u);
    EXPECT_EQ(cpu->mask, 7u);
    EXPECT_EQ(cpu->trace, 0u);
    EXPECT_EQ(cpu->vbr, 0u);
    EXPECT_EQ(cpu->cacr, 0u);
    EXPECT_EQ(cpu->ipl + cpu->nmi + cpu->stopped + cpu->reset_pending + cpu->bus_error_pc, 0u);
    EXPECT_EQ(memory_fault_pending, 0);
    EXPECT_EQ(memory_read_table, memory_fast_read_super);
    // The OR is zero just when each of these registers is zero.
    EXPECT_EQ(mmu->tc | mmu->itt0 | mmu->itt1 | mmu->dtt0 | mmu->dtt1 | mmu->enabled, 0u);
    EXPECT_EQ(mmu->urp, 0x1000u);
    EXPECT_EQ(mmu->srp, 0x2000u);
    // With translation off, a leftover entry would still send accesses to the old page without
    // asking the MMU, so the reset has to empty the table too.
    EXPECT_EQ(memory_fast_read_user[9], 0u);  // translations dropped
    // M, MSP and the data registers are outside the reset's reach, so M stays set from the SR
    // write above.
    EXPECT_EQ(cpu->m, 1u);
    EXPECT_EQ(cpu->msp, 0x55u);
    EXPECT_EQ(cpu->d[0], 0x77u);
}

TEST_F(CpuTest, RunPublishesTheRegisterFileExceptOnThe68000)
{
    // 12345 stands for a model that cpu_run does not know; like the 68000 it must leave the
    // pointer alone.
    for (uint32_t model : {CPU_68000, 12345u, CPU_68020, CPU_68030, CPU_68040}) {
        CpuPtr cpu = make_cpu(model);
        // Cleared first, so a non-null pointer afterwards can come from this run and no earlier
        // one.
        memory_fault_regs_source = nullptr;
        int budget = 10;
        cpu_run(cpu.get(), &budget);
        bool published = model == CPU_68020 || model == CPU_68030 || model == CPU_68040;
        EXPECT_EQ(memory_fault_regs_source, published ? cpu->r : nullptr) << model;
    }
    EXPECT_EQ(memory_fault_regs_source, nullptr);  // freeing the CPU withdrew it

    CpuPtr cpu = make_cpu(CPU_68000);
    cpu_ops_t ops{};
    // The table pairs the callbacks with the CPU they act on, so a caller passes ops.cpu back and
    // needs to know nothing else about the CPU.
    cpu_ops_build(&ops, cpu.get());
    EXPECT_EQ(ops.cpu, cpu.get());
    cpu->stopped = 1;
    EXPECT_TRUE(ops.is_stopped(ops.cpu));
    // Level 4 is vector 28, at 28 * 4 = $70. Mask 3 lets it through once the service callback
    // runs, which also wakes the stopped CPU.
    put32(0x70, 0x4000);
    cpu->a[7] = 0x8000;
    cpu_set_sr(cpu.get(), 0x2300);
    cpu_set_ipl(cpu.get(), 4);
    ops.service_interrupts(ops.cpu);
    EXPECT_FALSE(ops.is_stopped(ops.cpu));
    EXPECT_EQ(cpu->pc, 0x4000u);
}

}  // namespace
}  // namespace cputest
