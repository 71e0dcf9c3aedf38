// The 68000 switch core's slice loop, exceptions and fault rules, with
// single instructions from an assembled snippet image.

#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/m68000/m68000.h"
#include "m68000_devices.h"
#include "m68000_fixture.h"

namespace {

using m68ktest::TestDevice;

// Snippet indices of m68000_snippets.68000.s's table.
enum Snippet {
    MOVE_W_A1_D0,
    JMP_A0,
    TRAP15,
    ILLEGAL,
    ADD_D1_A0_INC,
    ADD_A0_INC_D1,
    ADDX_PREDEC,
    MOVEM_LOAD,
    MOVEP_STORE,
    TAS,
    ABCD_PREDEC,
    LINE_F,
    JSR_ABS,
    RTS,
    STOP,
    NOPS,
    RTE,
    TST_W_A0,
    ILLEGAL_WORDS,
    ILLEGAL_WORDS_END,
    LEGAL_ODD,
    MOVE_TO_SR,
    LINK,
    MOVEM_STORE_PREDEC,
    BUS_ERROR_RETURN,
    MOVE_A0_TO_SR,
};

constexpr uint32_t CODE = 0x10000;
constexpr uint32_t HANDLERS = 0x7000;  // vector n points at HANDLERS + 4n
constexpr uint32_t DEVICE = 0xD00000;
constexpr uint32_t NOWHERE = 0x900000;  // no mapping, outside the bus-error window
constexpr uint32_t SSP = 0x8000, USP = 0x6000;
constexpr uint32_t RESET_PC = 0x400;

using Frame6 = std::pair<uint16_t, uint32_t>;  // {SR, PC}

class M68000Core : public m68ktest::M68000Test {
protected:
    void SetUp() override
    {
        M68000Test::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68000_snippets.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(CODE));
        put32(0, SSP);
        put32(4, RESET_PC);
        for (uint32_t n = 2; n < 64; n++)
            put32(4 * n, handler(n));
        set_mode(true);
    }

    uint32_t at(int snippet) { return CODE + get32(CODE + 4 * (uint32_t)snippet); }
    static uint32_t handler(uint32_t vector) { return HANDLERS + 4 * vector; }

    // Runs one slice from pc.
    int exec(uint32_t pc, int budget = 1)
    {
        cpu->pc = pc;
        return run(budget);
    }

    // The 6-byte frame on the supervisor stack: {SR, PC}.
    Frame6 frame6() { return {get16(cpu->a[7]), get32(cpu->a[7] + 2)}; }

    struct Group0 {
        uint16_t status;
        uint32_t address;
        uint16_t ir, sr;
        uint32_t pc;
    };
    Group0 frame14()
    {
        uint32_t sp = cpu->a[7];
        return {get16(sp), get32(sp + 2), get16(sp + 6), get16(sp + 8), get32(sp + 10)};
    }
};

// ---- The slice loop ------------------------------------------------------------

TEST_F(M68000Core, BudgetCountsInstructions)
{
    EXPECT_EQ(exec(at(NOPS), 1), 0);
    EXPECT_EQ(cpu->pc, at(NOPS) + 2);  // exactly one
    EXPECT_EQ(exec(at(NOPS), 3), 0);
    EXPECT_EQ(cpu->pc, at(NOPS) + 6);

    // A budget of 0 runs nothing but still serves a reset request and an
    // interrupt.
    cpu->reset_pending = 1;
    cpu->d[0] = 0x1234;
    exec(at(NOPS), 0);
    EXPECT_EQ(cpu->pc, RESET_PC);
    EXPECT_EQ(cpu->a[7], SSP);
    EXPECT_EQ(cpu->reset_pending, 0u);
    EXPECT_EQ(cpu->d[0], 0x1234u);
    cpu->mask = 0;
    cpu_set_ipl(cpu, 2);
    exec(at(NOPS), 0);
    EXPECT_EQ(cpu->pc, handler(26));
    EXPECT_EQ(cpu->mask, 2u);
    EXPECT_EQ(frame6().second, at(NOPS));
}

TEST_F(M68000Core, InterruptLevelsAtSliceStart)
{
    cpu->pc = at(NOPS);
    cpu->mask = 3;
    cpu_set_ipl(cpu, 3);  // equal to the mask: not taken
    run(0);
    EXPECT_EQ(cpu->pc, at(NOPS));

    cpu->mask = 7;
    cpu_set_ipl(cpu, 7);  // level 7 at mask 7: once per rise
    run(0);
    EXPECT_EQ(cpu->pc, handler(31));
    cpu->pc = at(NOPS);
    run(0);
    cpu_set_ipl(cpu, 7);  // still 7: no new edge
    run(0);
    EXPECT_EQ(cpu->pc, at(NOPS));
    cpu_set_ipl(cpu, 6);
    cpu_set_ipl(cpu, 7);
    run(0);
    EXPECT_EQ(cpu->pc, handler(31));
}

TEST_F(M68000Core, TwentyFourBitPcAndPageEdgeFetch)
{
    exec(0x01000000 | at(NOPS), 1);
    EXPECT_EQ(cpu->insn_pc, at(NOPS));
    EXPECT_EQ(cpu->pc, at(NOPS) + 2);

    // An opcode in the last word of a page.
    put16(0x1FFE, get16(at(NOPS)));
    put16(0x2000, get16(at(NOPS)));
    exec(0x1FFE, 2);
    EXPECT_EQ(cpu->pc, 0x2002u);
}

TEST_F(M68000Core, StopWaitsForAnInterrupt)
{
    cpu_slice_skipped = 0;
    EXPECT_EQ(exec(at(STOP), 5), 0);
    EXPECT_EQ(cpu->stopped, 1u);
    EXPECT_EQ(cpu_slice_skipped, 4u);  // the slice ended at STOP
    EXPECT_EQ(cpu_get_sr(cpu), 0x2000);
    EXPECT_TRUE(cpu_is_stopped(cpu));

    cpu_set_ipl(cpu, 3);
    cpu_service_interrupts(cpu);
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->pc, handler(27));
    EXPECT_EQ(frame6(), Frame6(0x2000, at(STOP) + 4));

    // Under trace the CPU does not stop.
    cpu_set_ipl(cpu, 0);
    set_mode(true);
    cpu->trace = 2;
    exec(at(STOP), 5);
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->pc, at(STOP) + 4);
}

TEST_F(M68000Core, StopAcceptsAPendingInterruptAtOnce)
{
    cpu_set_ipl(cpu, 3);  // masked at 7 until STOP lowers the mask
    exec(at(STOP), 5);
    EXPECT_EQ(cpu->stopped, 0u);
    EXPECT_EQ(cpu->pc, handler(27));
    EXPECT_EQ(frame6().second, at(STOP) + 4);
}

// ---- Exceptions -------------------------------------------------------------------

TEST_F(M68000Core, TrapStacksTheNextInstruction)
{
    cpu->trace = 2;
    exec(at(TRAP15));
    EXPECT_EQ(cpu->pc, handler(47));  // the long at $BC
    EXPECT_EQ(cpu->a[7], SSP - 6);
    EXPECT_EQ(frame6(), Frame6(0xA700, at(TRAP15) + 2));
    EXPECT_EQ(cpu->s, 1u);
    EXPECT_EQ(cpu->trace, 0u);
}

TEST_F(M68000Core, IllegalInUserModeSwitchesStacks)
{
    set_mode(false);
    exec(at(ILLEGAL));
    EXPECT_EQ(cpu->pc, handler(4));
    EXPECT_EQ(cpu->s, 1u);
    EXPECT_EQ(cpu->usp, USP);
    EXPECT_EQ(cpu->a[7], SSP - 6);
    EXPECT_EQ(frame6(), Frame6(0x0700, at(ILLEGAL)));
}

TEST_F(M68000Core, RefusedOpcodesRaiseIllegalInstruction)
{
    for (uint32_t pc = at(ILLEGAL_WORDS); pc < at(ILLEGAL_WORDS_END); pc += 2) {
        set_mode(true);
        cpu->d[0] = 0x11;
        cpu->a[0] = 0x3000;
        exec(pc);
        EXPECT_EQ(cpu->pc, handler(4)) << std::hex << get16(pc);
        EXPECT_EQ(cpu->a[7], SSP - 6) << std::hex << get16(pc);
        EXPECT_EQ(frame6().second, pc) << std::hex << get16(pc);
        EXPECT_EQ(cpu->d[0], 0x11u) << std::hex << get16(pc);
    }
    // Their neighbours are instructions: ADD.W A0,D0 and BSET D7,D0.
    set_mode(true);
    cpu->a[0] = 0x00010005;
    cpu->d[0] = 0x0000FFFF;
    cpu->d[7] = 33;
    exec(at(LEGAL_ODD), 2);
    EXPECT_EQ(cpu->pc, at(LEGAL_ODD) + 4);
    EXPECT_EQ(cpu->d[0], 0x00000006u);
}

TEST_F(M68000Core, PrivilegedInstructionInUserMode)
{
    set_mode(false);
    cpu->d[0] = 0x2700;
    exec(at(MOVE_TO_SR));
    EXPECT_EQ(cpu->pc, handler(8));
    EXPECT_EQ(frame6().second, at(MOVE_TO_SR));
    EXPECT_EQ(cpu->mask, 7u);  // from set_mode, not from the refused write
}

TEST_F(M68000Core, AddressErrorOnAWordRead)
{
    set_mode(false);
    cpu->a[1] = 0x2001;
    cpu->d[0] = 0x11112222;
    cpu->c = 1;
    exec(at(MOVE_W_A1_D0));
    EXPECT_EQ(cpu->pc, handler(3));
    EXPECT_EQ(cpu->a[7], SSP - 14);
    Group0 f = frame14();
    EXPECT_EQ(f.status, 0x0011);  // read, I/N 0, user data
    EXPECT_EQ(f.address, 0x2001u);
    EXPECT_EQ(f.ir, get16(at(MOVE_W_A1_D0)));
    EXPECT_EQ(f.sr, 0x0701);  // the flags as they were at the fault
    EXPECT_EQ(f.pc, at(MOVE_W_A1_D0) + 2);
    EXPECT_EQ(cpu->d[0], 0x11112222u);
    EXPECT_EQ(cpu->usp, USP);
    EXPECT_EQ(memory_fault_pending, 0);
    EXPECT_EQ(memory_fault_address_error, 0);
}

TEST_F(M68000Core, OddSrSourceLeavesTheSrAndStacksAlone)
{
    // MOVE (A0),SR and RTE read nothing from an odd address; writing the 0
    // they got would leave supervisor mode under the address error.
    for (int snippet : {MOVE_A0_TO_SR, RTE}) {
        set_mode(true);
        cpu->a[0] = 0x2001;
        if (snippet == RTE)
            cpu->a[7] = SSP - 5;
        uint32_t a7 = cpu->a[7];
        exec(at(snippet));
        EXPECT_EQ(cpu->pc, handler(3)) << snippet;
        EXPECT_EQ(cpu->s, 1u) << snippet;
        EXPECT_EQ(cpu->mask, 7u) << snippet;
        EXPECT_EQ(cpu->usp, USP) << snippet;
        EXPECT_EQ(cpu->a[7], a7 - 14) << snippet;
        EXPECT_EQ(frame14().sr, 0x2700) << snippet;
        EXPECT_EQ(frame14().address, snippet == RTE ? a7 : 0x2001u) << snippet;
    }
}

TEST_F(M68000Core, JumpToAnOddAddressFaultsAtTheFetch)
{
    cpu->a[0] = 0x3001;
    exec(at(JMP_A0), 2);
    EXPECT_EQ(cpu->pc, handler(3));
    Group0 f = frame14();
    EXPECT_EQ(f.status, 0x0016);  // read, supervisor program
    EXPECT_EQ(f.address, 0x3001u);
    EXPECT_EQ(f.pc, 0x3003u);
    EXPECT_EQ(f.ir, get16(at(JMP_A0)));
}

TEST_F(M68000Core, LinkAndMovemToPredecrement)
{
    cpu->a[7] = 0x1000;
    cpu->a[6] = 0xAAAA5555;
    exec(at(LINK));
    EXPECT_EQ(get32(0x0FFC), 0xAAAA5555u);
    EXPECT_EQ(cpu->a[6], 0x0FFCu);
    EXPECT_EQ(cpu->a[7], 0x0FF4u);

    cpu->a[0] = 0x3000;
    cpu->d[0] = 0x12345678;
    exec(at(MOVEM_STORE_PREDEC));
    EXPECT_EQ(cpu->a[0], 0x2FF8u);
    EXPECT_EQ(get32(0x2FF8), 0x12345678u);
    EXPECT_EQ(get32(0x2FFC), 0x3000u);  // A0 as it was before
}

// ---- Bus errors -----------------------------------------------------------------------

class M68000BusError : public M68000Core {
protected:
    TestDevice *device = nullptr;
    void SetUp() override
    {
        M68000Core::SetUp();
        device = new TestDevice(map, DEVICE);
    }
    void TearDown() override
    {
        M68000Core::TearDown();
        delete device;
    }
};

TEST_F(M68000BusError, ReadModifyWriteWritesNothingAndRestoresAn)
{
    device->fault_all = true;
    device->put16(0x10, 0x1234);
    cpu->a[0] = DEVICE + 0x10;
    cpu->d[1] = 1;
    exec(at(ADD_D1_A0_INC));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"r16@10"}));
    EXPECT_EQ(cpu->a[0], DEVICE + 0x10);
    EXPECT_EQ(cpu->pc, handler(2));
    Group0 f = frame14();
    EXPECT_EQ(f.status, 0x001D);  // read, bus error, supervisor data
    EXPECT_EQ(f.address, DEVICE + 0x10);
    EXPECT_EQ(f.pc, at(ADD_D1_A0_INC) + 2);
    EXPECT_EQ(cpu->bus_error_pc, 0u);  // the stacked PC is past the instruction
}

TEST_F(M68000BusError, SourceFormKeepsItsIncrementAndResult)
{
    device->fault_all = true;
    device->put16(0x10, 0x1234);
    cpu->a[0] = DEVICE + 0x10;
    cpu->d[1] = 0xFFFF0001;
    exec(at(ADD_A0_INC_D1));
    EXPECT_EQ(cpu->a[0], DEVICE + 0x12);
    EXPECT_EQ(cpu->d[1], 0xFFFF1235u);
    EXPECT_EQ(cpu->pc, handler(2));
}

TEST_F(M68000BusError, TwoAddressFormsStillWriteThenRestore)
{
    // ADDX.W -(A0),-(A1): the destination read faults.
    device->fault_all = true;
    device->put16(0x0E, 0x0100);
    put16(0x200E, 0x0023);
    cpu->a[0] = 0x2010;
    cpu->a[1] = DEVICE + 0x10;
    exec(at(ADDX_PREDEC));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"r16@E", "w16@E=123"}));
    EXPECT_EQ(cpu->a[0], 0x2010u);
    EXPECT_EQ(cpu->a[1], DEVICE + 0x10);

    // ABCD -(A0),-(A1) the same way.
    set_mode(true);
    device->calls.clear();
    device->bytes[0x10] = 0x15;
    put8(0x2010, 0x27);
    cpu->a[0] = 0x2011;
    cpu->a[1] = DEVICE + 0x11;
    exec(at(ABCD_PREDEC));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"r8@10", "w8@10=42"}));
    EXPECT_EQ(cpu->a[0], 0x2011u);
    EXPECT_EQ(cpu->a[1], DEVICE + 0x11);
}

TEST_F(M68000BusError, MovemLoadsNothingAfterAFault)
{
    device->faulting = {2};
    cpu->a[0] = DEVICE;
    for (int i = 0; i < 4; i++)
        cpu->d[i] = 0xC0DE0000u + (uint32_t)i;
    exec(at(MOVEM_LOAD));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(cpu->d[i], 0xC0DE0000u + (uint32_t)i);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"r16@0", "r16@2"}));
    EXPECT_EQ(cpu->pc, handler(2));
}

TEST_F(M68000BusError, MovepWritesEveryByte)
{
    device->faulting = {0};
    cpu->a[0] = DEVICE;
    cpu->d[1] = 0x12345678;
    exec(at(MOVEP_STORE));
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"w8@0=12", "w8@2=34", "w8@4=56", "w8@6=78"}));
    EXPECT_EQ(cpu->pc, handler(2));
}

TEST_F(M68000BusError, TasReadsOnceAndWritesOnce)
{
    device->bytes[0] = 0x01;
    cpu->a[0] = DEVICE;
    exec(at(TAS));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"r8@0", "w8@0=81"}));
    EXPECT_EQ(cpu->n, 0u);
    EXPECT_EQ(cpu->z, 0u);
}

TEST_F(M68000BusError, FaultingOpcodeFetchStacksByTheJumpThatLedThere)
{
    device->faulting = {0};
    device->put16(0, 0xFFFF);
    exec(at(JSR_ABS), 2);
    EXPECT_EQ(cpu->pc, handler(2));
    Group0 f = frame14();
    EXPECT_EQ(f.address, DEVICE);
    EXPECT_EQ(f.pc, DEVICE + 6);
    EXPECT_EQ(f.ir, 0x4EB9);

    set_mode(true);
    cpu->a[7] = SSP - 4;
    put32(SSP - 4, DEVICE);
    exec(at(RTS), 2);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(frame14().pc, at(RTS) + 2);
}

TEST_F(M68000BusError, MappedLineFIsTheLineFException)
{
    exec(at(LINE_F));
    EXPECT_EQ(cpu->pc, handler(11));
    EXPECT_EQ(frame6().second, at(LINE_F));
}

TEST_F(M68000BusError, AllOnesFromADeviceIsLineF)
{
    // The page has no fast slot, but it is mapped: $FFFF is an opcode.
    device->put16(0x20, 0xFFFF);
    exec(DEVICE + 0x20);
    EXPECT_EQ(cpu->pc, handler(11));
    EXPECT_EQ(frame6().second, DEVICE + 0x20);
}

TEST_F(M68000BusError, UnmappedFetchFaultsAndItsRepeatResets)
{
    // User code at an address with no mapping; the bus-error handler
    // returns to it at once.
    put32(8, at(BUS_ERROR_RETURN));
    set_mode(false);
    cpu->d[3] = 0xD3;
    exec(NOWHERE, 1);
    EXPECT_EQ(cpu->pc, at(BUS_ERROR_RETURN));
    Group0 f = frame14();
    EXPECT_EQ(f.status, 0x0019);  // read, bus error, user data
    EXPECT_EQ(f.address, NOWHERE);
    EXPECT_EQ(f.pc, NOWHERE);
    EXPECT_EQ(cpu->bus_error_pc, NOWHERE);

    run(10);  // the handler returns, and the same fetch faults again
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->s, 0u);
    EXPECT_EQ(cpu->isp, SSP);  // no second frame
    run(0);
    EXPECT_EQ(cpu->reset_pending, 0u);
    EXPECT_EQ(cpu->pc, RESET_PC);
    EXPECT_EQ(cpu->s, 1u);
    EXPECT_EQ(cpu->a[7], SSP);
    EXPECT_EQ(cpu->d[3], 0xD3u);
}

TEST_F(M68000BusError, RepeatInSupervisorModeIsADoubleFault)
{
    exec(NOWHERE);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(cpu->a[7], SSP - 14);
    // Handled or not, the same instruction faulting again is a double fault.
    exec(NOWHERE);
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->a[7], SSP - 14);
}

TEST_F(M68000BusError, FaultWhileStackingRequestsAReset)
{
    device->fault_all = true;
    cpu->a[0] = DEVICE;
    cpu->a[7] = DEVICE + 0x100;
    exec(at(TST_W_A0));
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->pc, at(TST_W_A0) + 2);  // no vector was read
    EXPECT_EQ(memory_fault_pending, 0);
    run(0);
    EXPECT_EQ(cpu->pc, RESET_PC);
}

}  // namespace
