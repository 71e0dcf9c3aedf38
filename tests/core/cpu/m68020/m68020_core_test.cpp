// The 68020 switch core's slice loop, exception frames, bus errors and the
// access-fault restart, with single instructions from the snippet image.

#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu/m68020/m68020.h"
#include "core/cpu/mmu.h"
#include "core/shell/debug_exception.h"
#include "m68020_fixture.h"

namespace {

using namespace m68020test;

class M68020Core : public M68020Test {};

// ---- The slice loop -------------------------------------------------------------

TEST_F(M68020Core, BudgetCountsInstructions)
{
    EXPECT_EQ(exec(at(NOPS), 4), 0);
    EXPECT_EQ(cpu->pc, at(NOPS) + 8);
    EXPECT_EQ(cpu->insn_pc, at(NOPS) + 6);
    EXPECT_EQ(cpu_slice_skipped, 0u);
}

// The last halfword of a directly mapped page is fetched through the slow
// path, which counts it.
TEST_F(M68020Core, OpcodeInTheLastHalfwordOfAPage)
{
    copy_snippet(MOVEQ_M1_D3, 0x20FFE);
    uint64_t before = memory_slowpath_count;
    exec(0x20FFE);
    EXPECT_EQ(cpu->d[3], 0xFFFFFFFFu);
    EXPECT_EQ(memory_slowpath_count - before, 1u);
    copy_snippet(MOVEQ_M1_D3, 0x20FFC);
    before = memory_slowpath_count;
    exec(0x20FFC);
    EXPECT_EQ(memory_slowpath_count - before, 0u);
}

// A call with a budget of 0 still resets and takes the interrupt.
TEST_F(M68020Core, ZeroBudgetStillResetsAndTakesInterrupts)
{
    cpu->reset_pending = 1;
    cpu->pc = 0x1234;
    cpu->a[7] = 0x4444;
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(cpu->reset_pending, 0u);
    EXPECT_EQ(cpu->pc, RESET_PC);
    EXPECT_EQ(cpu->a[7], SSP);
    cpu_set_ipl(cpu, 7);
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(cpu->pc, handler(31));
    EXPECT_EQ(frame().pc, RESET_PC);
    EXPECT_EQ(frame().format_vector, 0x007C);
}

TEST_F(M68020Core, InterruptLevelsAgainstTheMask)
{
    struct Case {
        uint32_t level, mask;
        bool edge, taken;
    } cases[] = {
        {3, 3, false, false}, {4, 3, false, true}, {7, 7, true, true}, {7, 7, false, false}};
    for (const Case &c : cases) {
        set_mode(true);
        cpu->mask = c.mask;
        cpu->ipl = c.level;
        cpu->nmi = c.edge;
        exec(at(NOPS), 0);
        EXPECT_EQ(cpu->pc == handler(24 + c.level), c.taken) << c.level << " " << c.mask;
        if (c.taken) {
            EXPECT_EQ(cpu->mask, c.level);
            EXPECT_EQ(cpu->nmi, 0u);
        }
    }
}

// T1 with a budget of 5: one instruction, four skipped, and the format-2
// trace frame carries the traced instruction's address.
TEST_F(M68020Core, TraceRunsOneInstructionAndStacksItsAddress)
{
    cpu->trace = 2;
    EXPECT_EQ(exec(at(MOVEQ_M1_D3), 5), 0);
    EXPECT_EQ(cpu_slice_skipped, 4u);
    EXPECT_EQ(cpu->pc, handler(9));
    Frame f = frame();
    EXPECT_EQ(f.format_vector, 0x2024);
    EXPECT_EQ(f.pc, at(MOVEQ_M1_D3) + 2);
    EXPECT_EQ(f.address, at(MOVEQ_M1_D3));
    EXPECT_EQ(f.sr & 0x8000, 0x8000);
    EXPECT_EQ(cpu->trace, 0u);
}

TEST_F(M68020Core, FaultSuppressesTheTraceOfItsSlice)
{
    cpu->trace = 2;
    cpu->a[0] = BUS_ERROR_BASE;
    exec(at(MOVE_L_A0_D0), 5);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(get16(cpu->a[7] + 6), 0xB008);
}

// An interrupt taken at the slice start clears the trace bits first, so
// the slice is not cut to one instruction.
TEST_F(M68020Core, InterruptAtSliceStartEndsTracing)
{
    cpu->trace = 2;
    cpu->mask = 0;
    cpu->ipl = 2;
    put16(handler(26), 0x4E71);
    put16(handler(26) + 2, 0x4E71);
    EXPECT_EQ(exec(at(NOPS), 2), 0);
    EXPECT_EQ(cpu_slice_skipped, 0u);
    EXPECT_EQ(cpu->pc, handler(26) + 4);
}

// ---- Exception frames -------------------------------------------------------------

TEST_F(M68020Core, TrapInUserModeStacksFormatZeroOnTheInterruptStack)
{
    set_mode(false);
    cpu->a[7] = 0x1000;
    cpu->isp = 0x2000;
    exec(at(TRAP_3));
    EXPECT_EQ(cpu->a[7], 0x1FF8u);
    EXPECT_EQ(cpu->usp, 0x1000u);
    EXPECT_EQ(get16(0x1FF8) & 0x2000, 0);
    EXPECT_EQ(get32(0x1FFA), at(TRAP_3) + 2);
    EXPECT_EQ(get16(0x1FFE), 0x008C);
    EXPECT_EQ(cpu->pc, handler(35));
    EXPECT_TRUE(cpu->s);
}

TEST_F(M68020Core, ChkAndDivideByZeroStackFormatTwo)
{
    cpu->d[0] = 11;
    copy_snippet(CHK_W_10_D0, 0x400);
    exec(0x400);
    Frame f = frame();
    EXPECT_EQ(f.format_vector, 0x2018);
    EXPECT_EQ(f.pc, 0x404u);
    EXPECT_EQ(f.address, 0x400u);
    EXPECT_EQ(cpu->a[7], SSP - 12);
    EXPECT_EQ(cpu->n, 0u);

    set_mode(true);
    cpu->d[0] = 5;
    cpu->d[1] = 0;
    cpu->z = cpu->v = 1;
    exec(at(DIVU_L_D1_D0));
    EXPECT_EQ(frame().format_vector, 0x2014);
    EXPECT_EQ(frame().pc, at(DIVU_L_D1_D0) + 4);
    EXPECT_TRUE(cpu->z && cpu->v);  // flags unchanged
}

TEST_F(M68020Core, CoprocessorTrapVectorsUseFormatTwo)
{
    cpu->pc = 0x500;
    cpu->insn_pc = 0x4FE;
    m68020_raise_trap(cpu, 18);
    EXPECT_EQ(frame().format_vector, 0x20C8);
    EXPECT_EQ(cpu->a[7], SSP - 12);
    set_mode(true);
    m68020_raise_exception(cpu, 220, 0x500, cpu_get_sr(cpu));
    EXPECT_EQ(frame().format_vector, 0x00DC);
}

// From the master stack the frame goes to the interrupt stack, and the MSP
// word keeps the old A7.
TEST_F(M68020Core, ExceptionFromTheMasterStack)
{
    cpu->m = 1;
    cpu->a[7] = 0xA000;
    cpu->isp = 0x3000;
    exec(at(TRAP_3));
    EXPECT_EQ(cpu->msp, 0xA000u);
    EXPECT_EQ(cpu->a[7], 0x3000u - 8);
    EXPECT_EQ(cpu->m, 0u);
    EXPECT_EQ(frame().sr & 0x1000, 0x1000);
}

TEST_F(M68020Core, RteOfEachFrameFormat)
{
    struct Case {
        uint16_t format;
        uint32_t size;  // 0: format error
    } cases[] = {{0x0000, 8},  {0x2000, 12}, {0x9000, 20}, {0xA000, 32},
                 {0xB000, 92}, {0x1000, 0},  {0x7000, 0},  {0xF000, 0}};
    for (const Case &c : cases) {
        set_mode(true);
        uint32_t sp = 0x5000;
        cpu->a[7] = sp;
        put16(sp, 0x2704);
        put32(sp + 2, 0x1234);
        put16(sp + 6, c.format | 0x08);
        exec(at(RTE));
        if (c.size) {
            EXPECT_EQ(cpu->a[7], sp + c.size) << c.format;
            EXPECT_EQ(cpu->pc, 0x1234u);
            EXPECT_EQ(cpu->z, 1u);
        } else {
            // The bad frame stays; the format error's frame lies below it.
            EXPECT_EQ(cpu->pc, handler(14)) << c.format;
            EXPECT_EQ(cpu->a[7], sp - 8);
            EXPECT_EQ(frame().format_vector, 0x0038);
            EXPECT_EQ(frame().pc, at(RTE));
        }
    }
}

TEST_F(M68020Core, RefusedEncodingsRaiseIllegalInstruction)
{
    for (int n : {MOVEQ_BIT8, MOVEC_003, MOVE_B_A0_ALONE, TAS_PCREL, ADDQ_B_A0}) {
        set_mode(true);
        exec(illegal_word(n));
        EXPECT_EQ(cpu->pc, handler(4)) << n;
        EXPECT_EQ(frame().pc, illegal_word(n));
        EXPECT_EQ(frame().format_vector, 0x0010);
    }
    set_mode(true);
    exec(at(BKPT_2));
    EXPECT_EQ(cpu->pc, handler(4));
    EXPECT_EQ(frame().pc, at(BKPT_2));
    set_mode(true);
    exec(illegal_word(LINE_A));
    EXPECT_EQ(cpu->pc, handler(10));
    EXPECT_EQ(frame().pc, illegal_word(LINE_A));
}

TEST_F(M68020Core, PrivilegedInstructionsInUserMode)
{
    for (int s : {RESET, STOP_2000, RTE, MOVEC_D0_CACR, MOVE_W_D0_SR}) {
        set_mode(false);
        exec(at(s));
        EXPECT_EQ(cpu->pc, handler(8)) << s;
        EXPECT_EQ(frame().pc, at(s));
    }
}

// ---- Bus errors ---------------------------------------------------------------------

// A user-mode MOVE.L (A0)+,D1 whose read bus-errors: all ones, A0 back, and
// the 92-byte frame resumes at the next instruction.
TEST_F(M68020Core, BusErrorFrameOfAFaultingRead)
{
    set_mode(false);
    cpu->a[0] = BUS_ERROR_BASE;
    exec(at(MOVE_L_A0INC_D1));
    EXPECT_EQ(cpu->d[1], 0xFFFFFFFFu);
    EXPECT_TRUE(cpu->n != 0);
    EXPECT_FALSE(cpu->z || cpu->v || cpu->c);
    EXPECT_EQ(cpu->a[0], BUS_ERROR_BASE);
    EXPECT_EQ(cpu->a[7], SSP - 92);
    uint32_t sp = cpu->a[7];
    EXPECT_EQ(get32(sp + 2), at(MOVE_L_A0INC_D1) + 2);
    EXPECT_EQ(get16(sp + 6), 0xB008);
    EXPECT_EQ(get16(sp + 10), 0x0151);
    EXPECT_EQ(get32(sp + 16), BUS_ERROR_BASE);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(cpu->bus_error_pc, 0u);  // the frame resumes elsewhere
}

TEST_F(M68020Core, SupervisorWriteFaultStatusWord)
{
    cpu->a[0] = DEVICE + 0x10;
    exec(at(CLR_W_A0));
    EXPECT_EQ(get16(cpu->a[7] + 10), 0x0115);
    EXPECT_EQ(get32(cpu->a[7] + 16), DEVICE + 0x10);
    // A single write and no read.
    EXPECT_EQ(device->calls, std::vector<std::string>{"w16@10=0"});
}

// A fetch from a page with nothing behind it is a bus error at the
// instruction, and a second one there resets the machine.
TEST_F(M68020Core, UnmappedFetchFaultsAndItsRepeatResets)
{
    set_mode(false);
    exec(NOWHERE);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(get32(cpu->a[7] + 2), NOWHERE);
    EXPECT_EQ(cpu->bus_error_pc, NOWHERE);
    set_mode(false);
    exec(NOWHERE, 3);
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->a[7], USP);
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(cpu->pc, RESET_PC);
    EXPECT_EQ(cpu->a[7], SSP);
}

TEST_F(M68020Core, FaultWhilePushingTheFrameRequestsAReset)
{
    cpu->a[7] = DEVICE + 0x100;
    cpu->a[0] = BUS_ERROR_BASE;
    uint64_t before = exc_trace_ring.total;
    exec(at(MOVE_L_A0_D0));
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->a[7], DEVICE + 0x100 - 92);
    ASSERT_EQ(exc_trace_ring.total, before + 1);
    const exc_trace_entry_t &e = exc_trace_ring.entries[(uint8_t)(exc_trace_ring.next - 1)];
    EXPECT_EQ(e.double_fault, 1);
    EXPECT_EQ(e.format, 0xB);
    EXPECT_EQ(e.addr, BUS_ERROR_BASE);
}

// RTS whose return-address read is an MMU translation fault: the restart
// puts A7 back and stacks the RTS itself; D0-D7 come from the copy.
TEST_F(M68020Core, AccessFaultRestartRollsBackAndStacksTheInstruction)
{
    cpu->a[7] = 0x5004;
    cpu->pc = 0xFFFFFFFF;
    cpu->insn_pc = at(RTS);
    for (int i = 0; i < 16; i++)
        memory_fault_regs[i] = 0x100 + (uint32_t)i;
    memory_fault_regs[15] = 0x5000;
    memory_fault_regs_valid = 1;
    memory_fault_size = 4;
    memory_fault_fc = 5;
    m68020_access_fault_restart(cpu, 0x5000, 1);
    EXPECT_EQ(cpu->d[3], 0x103u);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(cpu->a[7], 0x5000u - 92);
    EXPECT_EQ(get32(cpu->a[7] + 2), at(RTS));
    EXPECT_EQ(get16(cpu->a[7] + 10), 0x0155);
    EXPECT_EQ(memory_fault_regs_valid, 0);
}

// A window whose long reads fail as an MMU translation refuses them: the
// fault latched with the register copy the translating slow path takes.
uint32_t translation_fault_read32(void *, uint32_t offset)
{
    if (!memory_fault_pending) {
        memory_bus_error(0xC00000 + offset, false);
        memory_fault_mmu = 1;
        std::memcpy(memory_fault_regs, memory_fault_regs_source, sizeof memory_fault_regs);
        memory_fault_regs_valid = 1;
        memory_fault_size = 4;
    }
    return 0xFFFFFFFF;
}

// At the end of the slice a translation fault under an enabled MMU is the
// restart: the MOVE itself stacked, A0 and D1 as they were before it.
TEST_F(M68020Core, TranslationFaultAtTheSliceEndRestarts)
{
    static const memory_ops_t ops = [] {
        memory_ops_t o{};
        o.read32 = translation_fault_read32;
        return o;
    }();
    memory_map_add(map, 0xC00000, 0x1000, "translation fault", &ops, nullptr);
    mmu_t *ctx = mmu_create(ram(0), RAM_SIZE, RAM_SIZE, nullptr, 0, 0x40000000, 0x50000000);
    ASSERT_NE(ctx, nullptr);
    ctx->enabled = 1;
    cpu->mmu = ctx;
    set_mode(false);
    cpu->a[0] = 0xC00040;
    cpu->d[1] = 0x5555;
    exec(at(MOVE_L_A0INC_D1));
    EXPECT_EQ(cpu->a[0], 0xC00040u);
    EXPECT_EQ(cpu->d[1], 0x5555u);
    EXPECT_EQ(get32(cpu->a[7] + 2), at(MOVE_L_A0INC_D1));
    EXPECT_EQ(get16(cpu->a[7] + 6), 0xB008);
    EXPECT_EQ(cpu->bus_error_pc, 0u);  // the restart keeps no repeat record
    cpu->mmu = nullptr;
    mmu_free(ctx);
}

// The same read as a source-mode rollback: (A0)+ given back.
TEST_F(M68020Core, AccessFaultRestartGivesBackAPostIncrement)
{
    copy_snippet(MOVE_L_A0INC_D1, 0x600);
    cpu->insn_pc = 0x600;
    cpu->a[0] = 0x5004;
    for (int i = 0; i < 16; i++)
        memory_fault_regs[i] = cpu->r[i];
    memory_fault_regs[8] = 0x5004;
    memory_fault_regs_valid = 1;
    memory_fault_size = 4;
    m68020_access_fault_restart(cpu, 0x5000, 1);
    EXPECT_EQ(cpu->a[0], 0x5000u);
    EXPECT_EQ(get32(cpu->a[7] + 2), 0x600u);
}

}  // namespace
