// The 68040 switch core: its exception frames (the short formats by
// vector, the 60-byte access-error frame), RTE of its frame formats, MOVEC
// with its control registers, the double-fault rules, and an access fault
// through the 68040 MMU that a guest handler mends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu/fpu_state.h"
#include "core/cpu/m68020/m68020_fixture.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu040.h"
#include "core/shell/debug_exception.h"
#include "support/log_capture.h"

namespace {

using namespace m68020test;

// Snippet indices of m68040_snippets.68040.s's table.
enum Snippet040 {
    MOVEC_D0_TC,
    MOVEC_DTT1_D1,
    MOVEC_D0_URP,
    MOVEC_CAAR_D0,
    RTM_D0,
    TRAP_15,
    DIVU_W_D1_D0,
    MOVEC_MSP_D2,
    FMOVE_L_D0_FP0,
    FDBF_D0,
    FSAVE_A7DEC,
    FRESTORE_A0INC,
    CINVA_BC,
    CINV_SCOPE0,
    PFLUSHA,
    PTESTR_A0,
    PTESTW_A0,
    MOVE16_A0INC_A0INC,
    MOVE16_A1INC_ABS,
    CP4_TYPE0,
    CP4_SAVE,
    ALINE,
    FSEQ_A7DEC,
    FTRAPT,
    FBNGT_W,
    END_040,
};

class M68040Core : public M68020Test {
protected:
    static constexpr uint32_t CODE040 = 0x30000;

    uint32_t model() const override { return CPU_68040; }

    void SetUp() override
    {
        M68020Test::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68040_snippets.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(CODE040));
    }

    uint32_t at040(int snippet) { return CODE040 + get32(CODE040 + 4 * (uint32_t)snippet); }
};

// ---- The slice ------------------------------------------------------------------

// A traced slice runs one instruction and ends with the format-2 trace
// frame: the next PC stacked, the traced instruction's address after it.
TEST_F(M68040Core, TracedSliceRunsOneInstruction)
{
    cpu->trace = 2;
    EXPECT_EQ(exec(at(NOPS), 100), 0);
    EXPECT_EQ(cpu_slice_skipped, 99u);
    EXPECT_EQ(frame().format_vector, 0x2024);
    EXPECT_EQ(frame().pc, at(NOPS) + 2);
    EXPECT_EQ(frame().address, at(NOPS));
    EXPECT_EQ(cpu->trace, 0u);
}

// STOP ends the slice; the interrupt that the new mask lets through is
// taken at once and ends the stop again.
TEST_F(M68040Core, StopAndInterrupts)
{
    exec(at(STOP_2000), 10);
    EXPECT_TRUE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu_get_sr(cpu), 0x2000);
    set_mode(true);
    cpu->mask = 2;
    cpu_set_ipl(cpu, 3);
    EXPECT_EQ(run(0), 0);
    EXPECT_FALSE(cpu_is_stopped(cpu));
    EXPECT_EQ(cpu->mask, 3u);
    EXPECT_EQ(frame().format_vector, 0x006C);
    EXPECT_EQ(cpu->pc, handler(27));
}

// ---- Short frames ---------------------------------------------------------------

// The format follows the vector: 2 for divide by zero, CHK, TRAPV/TRAPcc
// and trace, 0 for the rest (TRAP #n included); format 2 adds the
// instruction's address.
TEST_F(M68040Core, ShortFramesFollowTheVector)
{
    struct Case {
        const char *name;
        uint32_t pc;
        uint32_t d0, d1;
        uint16_t format_vector;
        uint32_t size;
        bool stacks_next_pc;
    };
    const Case cases[] = {
        {"TRAP #15", at040(TRAP_15), 0, 0, 0x00BC, 8, true},
        {"DIVU.W by zero", at040(DIVU_W_D1_D0), 7, 0, 0x2014, 12, true},
        {"CHK.W out of bounds", at(CHK_W_10_D0), 0xFFFF, 0, 0x2018, 12, true},
        {"TRAPT.W", at(TRAPT_W), 0, 0, 0x201C, 12, true},
        {"RTM is gone", at040(RTM_D0), 0, 0, 0x0010, 8, false},
        {"CALLM is gone", at(CALLM_A0), 0, 0, 0x0010, 8, false},
        {"MOVEC CAAR", at040(MOVEC_CAAR_D0), 0, 0, 0x0010, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(true);
        cpu->d[0] = c.d0;
        cpu->d[1] = c.d1;
        exec(c.pc);
        Frame f = frame();
        EXPECT_EQ(f.format_vector, c.format_vector);
        EXPECT_EQ(cpu->a[7], SSP - c.size);
        EXPECT_EQ(cpu->pc, handler((c.format_vector & 0xFFF) / 4u));
        if (c.stacks_next_pc) {
            EXPECT_GT(f.pc, c.pc);
        } else {
            EXPECT_EQ(f.pc, c.pc);
        }
        if (c.size == 12) {
            EXPECT_EQ(f.address, c.pc);
        }
    }
}

TEST_F(M68040Core, TrapFromUserModeSwitchesToTheInterruptStack)
{
    set_mode(false);
    exec(at040(TRAP_15));
    EXPECT_EQ(cpu->s, 1u);
    EXPECT_EQ(cpu->m, 0u);
    EXPECT_EQ(cpu->usp, USP);
    EXPECT_EQ(cpu->a[7], SSP - 8);
    EXPECT_EQ(frame().sr & 0x2000, 0);
}

// ---- The access-error frame -------------------------------------------------------

// A plain bus error stacks 60 bytes: the next PC, $7008, the address twice
// and a status word with RW and the function code but no ATC bit.
TEST_F(M68040Core, BusErrorPushesTheAccessErrorFrame)
{
    struct Case {
        const char *name;
        int snippet;
        uint32_t a0;
        uint16_t ssw;
    };
    const Case cases[] = {
        {"read", MOVE_L_A0_D0, BUS_ERROR_BASE + 0x20, 0x0105},
        {"write", CLR_W_A0, DEVICE + 0x10, 0x0005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(true);
        std::fill(ram(SSP - 64), ram(SSP), 0xAA);
        cpu->a[0] = c.a0;
        exec(at(c.snippet));
        uint32_t sp = cpu->a[7];
        EXPECT_EQ(sp, SSP - 60);
        EXPECT_EQ(get16(sp + 6), 0x7008);
        EXPECT_EQ(get32(sp + 2), at(c.snippet + 1)) << "the next instruction";
        EXPECT_EQ(get32(sp + 8), c.a0);
        EXPECT_EQ(get16(sp + 12), c.ssw);
        EXPECT_EQ(get32(sp + 20), c.a0);
        for (uint32_t off : {14u, 16u, 18u})
            EXPECT_EQ(get16(sp + off), 0) << "write-back status at +" << off;
        for (uint32_t off = 24; off < 60; off += 4)
            EXPECT_EQ(get32(sp + off), 0u) << "at +" << off;
        EXPECT_EQ(cpu->pc, handler(2));
    }
}

TEST_F(M68040Core, FaultWhilePushingTheFrameRequestsAReset)
{
    cpu->a[7] = DEVICE + 0x100;
    cpu->a[0] = BUS_ERROR_BASE;
    uint64_t before = exc_trace_ring.total;
    exec(at(MOVE_L_A0_D0));
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->a[7], DEVICE + 0x100 - 60);
    ASSERT_EQ(exc_trace_ring.total, before + 1);
    const exc_trace_entry_t &e = exc_trace_ring.entries[(uint8_t)(exc_trace_ring.next - 1)];
    EXPECT_EQ(e.double_fault, 1);
    EXPECT_EQ(e.format, 7);
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(cpu->pc, RESET_PC);
    EXPECT_EQ(cpu->a[7], SSP);
}

// The reset owed after a double fault happens at the next slice start,
// with its message only where the "cpu" log asks for level 1.
TEST_F(M68040Core, HardResetLogsWhenTheCpuLogAsks)
{
    for (int level : {1, 0}) {
        SCOPED_TRACE(level);
        tqtest::LogCapture log({"cpu"}, level);
        cpu->reset_pending = 1;
        cpu->pc = 0x1234;
        EXPECT_EQ(run(0), 0);
        EXPECT_EQ(cpu->pc, RESET_PC);
        EXPECT_EQ(cpu->a[7], SSP);
        EXPECT_EQ(cpu->reset_pending, 0u);
        EXPECT_EQ(log.contains("Hardware reset (double bus error → HALT → RESET)"), level >= 1)
            << log.text();
    }
}

// A fetch from a page with nothing behind it is a bus error at the
// instruction, and a second one there resets the machine.
TEST_F(M68040Core, UnmappedFetchFaultsAndItsRepeatResets)
{
    set_mode(false);
    exec(NOWHERE);
    EXPECT_EQ(cpu->pc, handler(2));
    EXPECT_EQ(get32(cpu->a[7] + 2), NOWHERE);
    EXPECT_EQ(get16(cpu->a[7] + 6), 0x7008);
    EXPECT_EQ(cpu->bus_error_pc, NOWHERE);
    set_mode(false);
    exec(NOWHERE, 3);
    EXPECT_EQ(cpu->reset_pending, 1u);
    EXPECT_EQ(cpu->a[7], USP);
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(cpu->pc, RESET_PC);
}

// ---- RTE ---------------------------------------------------------------------------

TEST_F(M68040Core, ReturnPopsTheFormatsOfThe68040)
{
    struct Case {
        uint16_t format;
        uint32_t size;  // 0: format error
    };
    const Case cases[] = {{0x0, 8}, {0x2, 12}, {0x3, 12}, {0x7, 60},
                          {0x1, 0}, {0x9, 0},  {0xB, 0},  {0x4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        set_mode(true);
        cpu->trace = 2;
        uint32_t sp = SSP - 64;
        cpu->a[7] = sp;
        put16(sp, 0x0015);  // user mode, X Z C
        put32(sp + 2, 0x12340);
        put16(sp + 6, (uint16_t)(c.format << 12 | 0x008));
        exec(at(RTE));
        if (c.size) {
            EXPECT_EQ(cpu->pc, 0x12340u);
            EXPECT_EQ(cpu->s, 0u);
            EXPECT_EQ(cpu->isp, sp + c.size);
            EXPECT_EQ(cpu->x && cpu->z && cpu->c, true);
        } else {
            EXPECT_EQ(cpu->pc, handler(14));
            EXPECT_EQ(cpu->a[7], sp - 8) << "the old frame stays below the new one";
            EXPECT_EQ(frame().format_vector, 0x0038);
            EXPECT_EQ(frame().pc, at(RTE));
            EXPECT_EQ(frame().sr & 0xC000, 0) << "trace cleared";
        }
    }
}

// ---- MOVEC ----------------------------------------------------------------------------

TEST_F(M68040Core, MovecReachesTheControlRegistersOfThe68040)
{
    ASSERT_NE(cpu->mmu040, nullptr);
    cpu->d[0] = 0xFFFFFFFF;
    exec(at(MOVEC_D0_CACR));
    EXPECT_EQ(cpu->cacr, 0x80008000u) << "only DE and IE";
    // Code $003 is TC here, not an illegal instruction.
    cpu->d[0] = 0x0000C123;
    exec(illegal_word(MOVEC_003));
    EXPECT_EQ(cpu->mmu040->tc, 0x0000C000u);
    EXPECT_EQ(cpu->pc, illegal_word(MOVEC_003) + 4);
    mmu040_set_tc(cpu->mmu040, 0);
    cpu->d[0] = 0x12345FFF;
    exec(at040(MOVEC_D0_URP));
    EXPECT_EQ(cpu->mmu040->urp, 0x12345E00u);
    cpu->mmu040->dtt1 = 0x00FFE040;
    exec(at040(MOVEC_DTT1_D1));
    EXPECT_EQ(cpu->d[1], 0x00FFE040u);
    // MSP is A7 while M is set.
    cpu->m = 1;
    cpu->a[7] = 0x5550;
    exec(at040(MOVEC_MSP_D2));
    EXPECT_EQ(cpu->d[2], 0x5550u);
    // Privileged before the extension word is read.
    set_mode(false);
    exec(at040(MOVEC_D0_TC));
    EXPECT_EQ(frame().format_vector, 0x0020);
    EXPECT_EQ(frame().pc, at040(MOVEC_D0_TC));
}

// MOVES with function code 7 reaches memory through the supervisor tables:
// there is no coprocessor interface in CPU space to answer with a bus error.
TEST_F(M68040Core, MovesToCpuSpaceIsPlainMemory)
{
    cpu->dfc = 7;
    cpu->a[0] = 0x24000;
    exec(at(MOVES_L_A0_A0INC));
    EXPECT_EQ(cpu->pc, at(MOVES_L_A0_A0INC + 1));
    EXPECT_EQ(get32(0x24000), 0x24004u) << "the register as the mode moves it";
    EXPECT_EQ(cpu->a[0], 0x24004u);
}

// ---- MOVE16 -----------------------------------------------------------------------------

TEST_F(M68040Core, Move16CopiesTheAlignedLine)
{
    for (uint32_t i = 0; i < 16; i++)
        ram(0x1000)[i] = (uint8_t)(0x10 + i);
    EXPECT_TRUE(m68040_move16(0x1007, 0x2009));
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(get8(0x2000 + i), 0x10 + i);
    EXPECT_FALSE(m68040_move16(0x1000, DEVICE));
    memory_fault_pending = 0;
}

// FScc to -(A7) moves A7 by 2; FTRAPT traps with the format-2 frame; a
// predicate blind to NaN meets one with BSUN enabled: the BSUN exception
// (format 3) instead of the branch.
TEST_F(M68040Core, FpuConditionalForms)
{
    ASSERT_NE(cpu->fpu, nullptr);
    exec(at040(FSEQ_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 2);
    EXPECT_EQ(get8(SSP - 2), 0x00) << "FPSR Z clear: false";

    set_mode(true);
    exec(at040(FTRAPT));
    EXPECT_EQ(frame().format_vector, 0x201C);
    EXPECT_EQ(frame().pc, at040(FTRAPT) + 4);

    set_mode(true);
    cpu->fpu->fpsr = 0x01000000;  // NaN
    cpu->fpu->fpcr = 0x8000;      // BSUN enabled
    exec(at040(FBNGT_W));
    EXPECT_EQ(frame().format_vector, 0x30C0);
    EXPECT_EQ(frame().pc, at040(FBNGT_W) + 4) << "not taken";
    EXPECT_EQ(cpu->pc, handler(48));
    EXPECT_NE(cpu->fpu->fpsr & 0x80, 0u) << "accrued invalid operation";

    set_mode(true);
    cpu->fpu->fpsr = 0x01000000;
    cpu->fpu->fpcr = 0;
    exec(at040(FBNGT_W));
    EXPECT_EQ(cpu->pc, at040(FBNGT_W)) << "NaN: not greater than, so it branches";
}

// ---- Line F and line A ------------------------------------------------------------------

// Which exception each line-F and line-A form takes in either mode (0: it
// runs); every one of them stacks the instruction's own address.
TEST_F(M68040Core, LineFFormsByMode)
{
    struct Case {
        const char *name;
        int snippet;
        uint16_t user, supervisor;
    };
    const Case cases[] = {
        {"CINVA", CINVA_BC, 0x0020, 0},
        {"CINV scope 0", CINV_SCOPE0, 0x002C, 0x002C},
        {"PFLUSHA", PFLUSHA, 0x0020, 0},
        {"PTESTR", PTESTR_A0, 0x0020, 0},
        {"coprocessor 4 general", CP4_TYPE0, 0x002C, 0x002C},
        {"coprocessor 4 save to (A0)", CP4_SAVE, 0x0020, 0x002C},
        {"FSAVE", FSAVE_A7DEC, 0x0020, 0},
        {"line A", ALINE, 0x0028, 0x0028},
    };
    for (const Case &c : cases) {
        for (bool supervisor : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (supervisor ? " supervisor" : " user"));
            set_mode(supervisor);
            cpu->a[0] = 0x3000;
            uint32_t sp = cpu->a[7];
            exec(at040(c.snippet));
            uint16_t expected = supervisor ? c.supervisor : c.user;
            if (expected == 0) {
                EXPECT_EQ(cpu->pc, at040(c.snippet + 1));
                continue;
            }
            EXPECT_EQ(frame().format_vector, expected);
            EXPECT_EQ(frame().pc, at040(c.snippet));
            EXPECT_EQ(cpu->a[7], (supervisor ? sp : SSP) - 8);
        }
    }
}

// Without an FPU (the 68LC040) every FPU opcode is a line-F exception, even
// the privileged ones in user mode, so that software can stand in for it.
TEST_F(M68040Core, WithoutAnFpuEveryFpuOpcodeIsLineF)
{
    fpu_state_t *fpu = cpu->fpu;
    cpu->fpu = nullptr;
    for (int snippet : {FMOVE_L_D0_FP0, FDBF_D0, FBNGT_W, FSAVE_A7DEC}) {
        SCOPED_TRACE(snippet);
        set_mode(false);
        exec(at040(snippet));
        EXPECT_EQ(frame().format_vector, 0x002C);
        EXPECT_EQ(frame().pc, at040(snippet));
    }
    cpu->fpu = fpu;
}

// PTEST looks the address up in the space DFC names.
TEST_F(M68040Core, PtestLooksUpTheSpaceOfDfc)
{
    cpu->a[0] = 0x3456;
    exec(at040(PTESTR_A0));
    EXPECT_EQ(cpu->pc, at040(PTESTR_A0 + 1));
    EXPECT_EQ(cpu->mmu040->mmusr, 0x3001u) << "translation off: resident as it stands";
    mmu040_set_ttr(cpu->mmu040, MMU040_DTT0, 0x0000A000);  // $00xxxxxx, supervisor only
    cpu->mmu040->tc = MMU040_TC_ENABLE;
    cpu->mmu040->enabled = 1;
    struct Case {
        uint32_t dfc;
        uint32_t mmusr;
    };
    for (Case c : {Case{5, 0x3003}, Case{1, 0}}) {
        SCOPED_TRACE(c.dfc);
        cpu->dfc = c.dfc;
        exec(at040(PTESTW_A0));
        EXPECT_EQ(cpu->mmu040->mmusr, c.mmusr);
    }
    cpu->mmu040->tc = 0;
    cpu->mmu040->enabled = 0;
}

TEST_F(M68040Core, Move16StepsItsRegistersOnlyAfterACompleteCopy)
{
    for (uint32_t i = 0; i < 16; i++)
        ram(0x1000)[i] = (uint8_t)i;
    cpu->a[0] = 0x1004;
    exec(at040(MOVE16_A0INC_A0INC));
    EXPECT_EQ(cpu->a[0], 0x1024u) << "one register as both moves by 32";
    cpu->a[1] = 0x1008;
    exec(at040(MOVE16_A1INC_ABS));
    EXPECT_EQ(cpu->a[1], 0x1018u);
    EXPECT_EQ(get32(0x2004), 0x04050607u);
    cpu->a[1] = DEVICE;
    exec(at040(MOVE16_A1INC_ABS));
    EXPECT_EQ(cpu->a[1], DEVICE) << "a faulting copy leaves the register";
    EXPECT_EQ(cpu->pc, handler(2));
}

TEST_F(M68040Core, FpuConditionalsAndFrames)
{
    ASSERT_NE(cpu->fpu, nullptr);
    cpu->d[0] = 7;
    exec(at040(FMOVE_L_D0_FP0));
    EXPECT_EQ(cpu->pc, at040(FMOVE_L_D0_FP0 + 1));
    EXPECT_EQ(cpu->fpu->fp[0].exp, 0x4001);
    // FDBF: the count runs down; at 0 it wraps and falls through.
    cpu->d[0] = 0xABCD0001;
    exec(at040(FDBF_D0));
    EXPECT_EQ(cpu->d[0], 0xABCD0000u);
    EXPECT_EQ(cpu->pc, at040(FDBF_D0));
    exec(at040(FDBF_D0));
    EXPECT_EQ(cpu->d[0], 0xABCDFFFFu);
    EXPECT_EQ(cpu->pc, at040(FDBF_D0) + 6);
    // After an FPU instruction FSAVE stores the idle frame.
    exec(at040(FSAVE_A7DEC));
    EXPECT_EQ(cpu->a[7], SSP - 4);
    EXPECT_EQ(get32(SSP - 4), 0x41000000u);
    struct Frame {
        uint32_t head;
        uint32_t advance;  // 0: format error
    };
    for (Frame f : {Frame{0x00000000, 4}, Frame{0x41000000, 4}, Frame{0x42000000, 0}}) {
        SCOPED_TRACE(f.head);
        set_mode(true);
        put32(0x3000, f.head);
        cpu->a[0] = 0x3000;
        exec(at040(FRESTORE_A0INC));
        if (f.advance) {
            EXPECT_EQ(cpu->a[0], 0x3000 + f.advance);
        } else {
            EXPECT_EQ(cpu->a[0], 0x3000u);
            EXPECT_EQ(frame().format_vector, 0x0038);
        }
    }
}

}  // namespace
