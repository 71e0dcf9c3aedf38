// FPU instruction execution driven from assembled guest code: each case of
// fpu_exec_881.68020.s (and the 68040 forms of fpu_exec_040.68040.s) runs on
// a CPU of each model with an FPU over a RAM map with a bus-error window.
// A small stepper stands in for the execution cores: it hands coprocessor-1
// general instructions to fpu_execute and does FBcc the way the cores do,
// with the predicate test and the exception checks of the FPU.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/fpu_convert.h"
#include "core/cpu/fpu_exec.h"
#include "core/cpu/fpu_operand.h"
#include "core/cpu/fpu_packed.h"
#include "cpu_fixture.h"
#include "support/test_support.h"

namespace {

// The vector table fills 0 to 0x3FF, so 0x800 is clear of it. The tests put operand data from
// 0x2000 up and the image is copied to 0x1000, which leaves the code 0x1000 bytes before a test
// writes over it. Frames grow down from 0x10000.
constexpr uint32_t HANDLER = 0x800;  // every vector points here, at a nop
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t STACK = 0x10000;
constexpr uint32_t WINDOW = 0x00F00000;  // bus-error window, nothing mapped
// Masked with 0xFE00 this gives 0x4E00, not 0xF200, so step() refuses it without moving the PC.
// That is how a nop ends a case.
constexpr uint16_t NOP = 0x4E71;

constexpr uint32_t MODELS[] = {CPU_68020, CPU_68030, CPU_68040};

// Cases of fpu_exec_881.68020.s, in its table order.
enum {
    // The values index the table of longwords at the start of the image, which entry() reads. A
    // case added here in a different place than in the guest source shifts the entry points after
    // it.
    C_FMOVECR,
    C_LOAD_FORMATS,
    C_IMMEDIATE_BYTE,
    C_EA_MODES,
    C_EA_INDEXED,
    C_STORE,
    C_STORE_LONG,
    C_STORE_WORD,
    C_STORE_SINGLE,
    C_STORE_EXTENDED,
    C_CONTROL,
    C_FMOVEM,
    C_TRAP_NEXT,
    C_STORE_TRAP,
    C_BRANCH,
    C_DISPATCH,
    C_LOAD_FAULT,
    C_ROLLBACK,
    C_PACKED,
};

// Cases of fpu_exec_040.68040.s.
enum { C40_SADD, C40_ROUNDED };

// exp carries the sign in bit 15 and an exponent biased by 16383, and mant has its integer bit at
// bit 63. So R(0x3FFF, 1ULL << 63) is 1.0 and R(0x3FFF - 30, 1ULL << 63) is 2^-30.
fpu_reg_t R(uint16_t exp, uint64_t mant)
{
    return fpu_reg_make(exp, mant);
}
fpu_reg_t D(double v)
{
    return fpx_from_double(std::bit_cast<uint64_t>(v));
}
fpu_reg_t S(float v)
{
    return fpx_from_single(std::bit_cast<uint32_t>(v));
}

// Comparing registers as text makes the check exact to the bit: a NaN equals itself, +0 differs
// from -0, and a failure prints both fields in hex.
std::string text(fpu_reg_t r)
{
    std::ostringstream s;
    s << std::hex << std::uppercase << "$" << r.exp << " $" << r.mant;
    return s.str();
}

// It stays one EXPECT_EQ expression so that callers can add a message with << after it.
#define EXPECT_REG(actual, expected) EXPECT_EQ(text(actual), text(expected))

class FpuExec : public cputest::MachineTest {
protected:
    cpu_t *cpu = nullptr;
    fpu_state_t *fpu = nullptr;
    uint32_t model = 0;

    void SetUp() override
    {
        MachineTest::SetUp();
        // The window is 1 MB, from WINDOW to WINDOW + 0xFFFFF inclusive, and lets a test make an
        // operand or a vector read fail by pointing a register at it.
        memory_set_address_mask(map, 0xFFFFFFFF, memory_bus_error_window(WINDOW, WINDOW + 0xFFFFF));
    }

    void TearDown() override
    {
        cpu_free(cpu);
        // The flag is global, not part of the CPU. A test that stops between setting it and the
        // rollback would otherwise hand its saved registers to the next test.
        memory_fault_regs_valid = 0;
        MachineTest::TearDown();
    }

    void put16(uint32_t a, uint16_t v) { memory_store_be<uint16_t>(ram(a), v); }

    // A fresh CPU of the model with the guest image at CODE, supervisor
    // mode on the interrupt stack, every vector at HANDLER.
    void build(uint32_t cpu_model, const char *image = "fpu_exec_881.bin")
    {
        cpu_free(cpu);
        memory_fault_pending = 0;
        // RAM is cleared before the image and the vectors go in. Tests lean on the zeroes, such as
        // the low half of the double at 0x2700, which is not written separately.
        std::memset(ram(0), 0, RAM);
        std::vector<uint8_t> code = tqtest::read_file(tqtest::guest_path(image));
        ASSERT_FALSE(code.empty()) << image;
        std::memcpy(ram(CODE), code.data(), code.size());
        for (uint32_t v = 0; v < 256; v++)
            put32(4 * v, HANDLER);
        put16(HANDLER, NOP);
        model = cpu_model;
        cpu = cpu_create(cpu_model, nullptr);
        ASSERT_NE(cpu, nullptr);
        ASSERT_NE(cpu->fpu, nullptr);
        // fpu is a second pointer to the FPU of the current CPU. Every build frees the CPU before
        // it, so both pointers are renewed here and none may be kept across a build.
        fpu = cpu->fpu;
        cpu_select_page_tables(cpu);
        // expect_frame() and the stack checks measure from this value, so a test that takes an
        // exception and goes on has to put A7 back itself.
        cpu->a[7] = STACK;
    }

    // The table holds offsets from the start of the image, not addresses: case 2 reads the
    // longword at 0x1008 and adds 0x1000. It is read from guest RAM, so build() has to come first.
    uint32_t entry(int c) { return CODE + get32(CODE + 4 * (uint32_t)c); }
    void at(int c) { cpu->pc = entry(c); }

    uint16_t fetch()
    {
        uint16_t w = get16(cpu->pc);
        cpu->pc += 2;
        return w;
    }

    // What the cores do for FBcc: 1 true, 0 false, -1 when an exception was
    // taken instead.
    int branch_condition(unsigned predicate)
    {
        // An exception left by an earlier instruction is taken before this branch touches any
        // state, so FPIAR still names the instruction that caused it.
        if (fpu_pre_instruction_exception(cpu, fpu, 1))
            return -1;
        fpu->non_null = 1;
        // FPIAR is set before the predicate is tested, because a BSUN trap has to find the address
        // of the branch there.
        fpu->fpiar = cpu->insn_pc;
        bool c = fpu_test_condition(fpu, predicate);
        // The enable bits of FPCR sit at the same positions as the exception byte of FPSR, so one
        // mask serves both. Without the enable bit, BSUN is only recorded and the branch goes on
        // with its result.
        if ((fpu->fpsr & FPSR_BSUN) && (fpu->fpcr & FPSR_BSUN)) {
            fpu_raise_exception(cpu, fpu);
            return -1;
        }
        return c;
    }

    // One instruction; false at anything but a coprocessor-1 instruction.
    bool step()
    {
        // The opcode is read without fetch() so that the PC stays on the word when it is refused;
        // callers then check for the nop there. The mask keeps the F line and the coprocessor
        // number, and 0xF200 is number 1.
        uint16_t op = get16(cpu->pc);
        if ((op & 0xFE00) != 0xF200)
            return false;
        // This has to be saved before the PC moves: FPIAR, the stacked addresses and the F-line
        // frame are all taken from insn_pc.
        cpu->insn_pc = cpu->pc;
        cpu->pc += 2;
        switch ((op >> 6) & 7) {
        case 0: {
            // Only the opcode and the extension word are consumed here. fpu_execute steps the PC
            // over any further operand words itself.
            uint16_t ext = fetch();
            fpu_execute(cpu, fpu, op, ext);
            break;
        }
        case 2:
        case 3: {  // FBcc.W, FBcc.L
            // Displacements count from the word after the opcode, so the base is taken before
            // fetch() moves the PC past them.
            uint32_t base = cpu->pc;
            uint32_t disp = (uint32_t)(int32_t)(int16_t)fetch();
            // Bit 6 tells the long form from the word form. The first word was sign-extended, but
            // the shift pushes that extension out: words 0xFFFF and 0xFFF0 give 0xFFFFFFF0.
            if (op & 0x40)
                disp = (disp << 16) | fetch();
            // The comparison with 1 matters. A result of -1 means the PC already points at the
            // handler, and treating it as true would overwrite that.
            if (branch_condition(op & 0x3F) == 1)
                cpu->pc = base + disp;
            break;
        }
        default:
            fpu_raise_line_f(cpu, op);
            break;
        }
        return true;
    }

    // Runs the case up to its nop, or until an exception reached HANDLER.
    void run(int c)
    {
        at(c);
        // The limit of 100 instructions keeps a branch that goes wrong from looping for ever; the
        // checks after the run then fail instead.
        for (int n = 0; n < 100 && cpu->pc != HANDLER; n++)
            if (!step())
                return;
    }

    // The short frame of an FPU exception at A7.
    void expect_frame(uint32_t vector, uint32_t stacked_pc, uint32_t insn_address)
    {
        // The frame has SR at 0, the PC at 2 and the format word at 6, with the format in the top
        // four bits and the vector offset below. FPU vectors from BSUN up add the instruction
        // address at 8 and make 12 bytes. The F-line frame is 8 bytes, and insn_address is not
        // looked at for it.
        uint32_t sp = cpu->a[7];
        EXPECT_EQ(cpu->pc, HANDLER);
        EXPECT_EQ(get32(sp + 2), stacked_pc);
        if (vector >= FPU_VEC_BSUN) {
            uint32_t format = model == CPU_68040 ? 3 : 2;
            EXPECT_EQ(get16(sp + 6), format << 12 | vector);
            EXPECT_EQ(get32(sp + 8), insn_address);
            EXPECT_EQ(sp, STACK - 12);
        } else {
            EXPECT_EQ(get16(sp + 6), vector);
            EXPECT_EQ(sp, STACK - 8);
        }
    }

    uint32_t exc() const { return fpu->fpsr & FPSR_EXC_MASK; }
    // 0xF8 covers the five accrued bits, 3 to 7. They build up until FPSR is written, while the
    // exception byte is renewed by each operation.
    uint32_t accrued() const { return fpu->fpsr & 0xF8; }
    uint32_t cc() const { return fpu->fpsr & FPSR_CC_MASK; }
};

TEST_F(FpuExec, FmovecrRoundsTheRomConstants)
{
    for (uint32_t m : MODELS) {
        build(m);
        at(C_FMOVECR);
        ASSERT_TRUE(step());
        // The ROM's pi ends in ...C234 with extension bits of more than one half, so rounding to
        // nearest gives ...C235.
        EXPECT_REG(fpu->fp[0], R(0x4000, 0xC90FDAA22168C235ULL));
        EXPECT_EQ(exc(), FPSR_INEX2);
        ASSERT_TRUE(step());
        EXPECT_REG(fpu->fp[1], R(0x4000, 0xADF85458A2BB4A9AULL));
        EXPECT_EQ(exc(), FPSR_INEX2);  // exact in 64 bits, inexact all the same
        ASSERT_TRUE(step());
        EXPECT_REG(fpu->fp[2], R(0, 0));
        EXPECT_EQ(exc(), 0u);
        EXPECT_EQ(cc(), FPSR_CC_Z);
        ASSERT_TRUE(step());
        EXPECT_REG(fpu->fp[3], D(1.0));
        EXPECT_EQ(exc(), 0u);
        EXPECT_EQ(accrued(), FPSR_AEXC_INEX);
        // Three instructions of 4 bytes come before the fourth, so FPIAR is the entry plus 12.
        EXPECT_EQ(fpu->fpiar, entry(C_FMOVECR) + 12);
        EXPECT_FALSE(step());

        fpu->fpcr = FPU_MODE_ZERO << FPCR_MODE_SHIFT;
        at(C_FMOVECR);
        step();
        EXPECT_REG(fpu->fp[0], R(0x4000, 0xC90FDAA22168C234ULL));
        // The plain assignment also puts the rounding mode back to nearest. In 24 bits
        // $C90FDA|A2... lies above the midpoint and becomes $C90FDB.
        fpu->fpcr = FPU_PREC_SINGLE << FPCR_PREC_SHIFT;
        at(C_FMOVECR);
        step();
        EXPECT_REG(fpu->fp[0], R(0x4000, 0xC90FDB0000000000ULL));
    }
}

TEST_F(FpuExec, LoadsEveryFormat)
{
    build(CPU_68030);
    run(C_LOAD_FORMATS);
    EXPECT_EQ(get16(cpu->pc), NOP);
    EXPECT_REG(fpu->fp[0], D(-128));
    EXPECT_REG(fpu->fp[1], D(-32768));
    EXPECT_REG(fpu->fp[2], D(-2147483648.0));
    // Exponent 0x3F6A is 16234 - 16383 = -149, so this is the smallest single denormal, 2^-149,
    // which arrives normalised.
    EXPECT_REG(fpu->fp[3], R(0x3F6A, 0x8000000000000000ULL));
    EXPECT_REG(fpu->fp[4], D(-2.5));
    EXPECT_REG(fpu->fp[5], D(3.0));
    EXPECT_REG(fpu->fp[6], R(0x3FFC, 0x999999999999999AULL));  // 0.15
    // The last one: a signalling single NaN arrives quieted.
    EXPECT_REG(fpu->fp[7], R(0x7FFF, 0xE000000000000000ULL));
    // The exception byte and condition codes describe the last load alone, while the accrued byte
    // checked below still holds what earlier loads left.
    EXPECT_EQ(exc(), FPSR_SNAN);
    EXPECT_EQ(cc(), FPSR_CC_NAN);
    // Packed decimal's rounding counts as INEX1.
    EXPECT_EQ(accrued(), FPSR_AEXC_IOP | FPSR_AEXC_INEX);
}

TEST_F(FpuExec, ImmediateByteTakesAWord)
{
    build(CPU_68020);
    fpu->fp[0] = D(1.0);
    at(C_IMMEDIATE_BYTE);
    ASSERT_TRUE(step());
    EXPECT_EQ(cpu->pc, entry(C_IMMEDIATE_BYTE) + 6);
    EXPECT_REG(fpu->fp[0], D(6.0));
}

TEST_F(FpuExec, AddressingModes)
{
    for (uint32_t m : MODELS) {
        build(m);
        put32(0x2000, 7);
        // A0 ends at 0x2004, so a postincrement load that stepped A0 before reading would bring 8
        // instead of 7. The values planted differ for the same reason: the number in a register
        // shows which address was read.
        put32(0x2004, 8);
        put16(0x2100, 0xFFFE);
        put32(0x2208, 9);
        put32(0x220C, 10);
        put32(0x3000, 11);
        put32(0x3004, 12);
        put32(0x2400, 0x2600);
        put32(0x2404, 0x2500);
        put32(0x2504, 21);
        put32(0x2508, 13);
        put32(0x2610, 22);
        put32(0x3402, 23);
        // The byte at STACK - 2 is $FE and the one at STACK - 1 is 0, so a predecrement of A7 by 1
        // would load 0 rather than -2.
        put16(STACK - 2, 0xFE00);
        put32(0x2700, 0x3FE00000);  // 0.5
        cpu->a[0] = 0x2000;
        cpu->a[1] = 0x2102;
        cpu->a[2] = 0x2200;
        cpu->a[3] = 0x2400;
        cpu->a[4] = 0x2700;
        // As a word the index is 2, but taken as a long it would be -65534 and miss the operand.
        cpu->d[0] = 0xFFFF0002;  // word index 2
        cpu->d[1] = 2;

        run(C_EA_MODES);
        EXPECT_EQ(get16(cpu->pc), NOP);
        const int expected[] = {7, 7, -2, 9, 10, 11, 12, 13};
        for (int i = 0; i < 8; i++)
            EXPECT_REG(fpu->fp[i], fpx_from_int32(expected[i])) << "FP" << i;
        EXPECT_EQ(cpu->a[0], 0x2004u);
        EXPECT_EQ(cpu->a[1], 0x2100u);

        run(C_EA_INDEXED);
        EXPECT_EQ(get16(cpu->pc), NOP);
        EXPECT_REG(fpu->fp[0], fpx_from_int32(21));  // pre-indexed
        EXPECT_REG(fpu->fp[1], fpx_from_int32(22));  // post-indexed
        EXPECT_REG(fpu->fp[2], fpx_from_int32(23));  // full format, no indirection
        // No test line stores this value, so it comes from the guest image itself.
        EXPECT_REG(fpu->fp[3], fpx_from_int32(0x22222222));
        EXPECT_REG(fpu->fp[4], fpx_from_int32(-2));  // a byte steps A7 by 2
        EXPECT_EQ(cpu->a[7], STACK - 2);
        EXPECT_REG(fpu->fp[5], D(0.5));
        EXPECT_EQ(cpu->a[4], 0x2708u);
    }
}

TEST_F(FpuExec, StoresEveryFormat)
{
    build(CPU_68040);
    // The conversion gets a state of its own so that its status bits and rounding stay out of the
    // FPU under test.
    fpu_state_t scratch{};
    fpu->fp[0] = D(1234.75);
    fpu->fp[1] = D(1.5);
    fpu->fp[2] = R(0x4000, 0xC000000000000001ULL);
    fpu->fp[3] = fpx_from_packed(&scratch, 0x00020001, 0x23456000, 0);  // 123.456
    fpu->fpsr = FPSR_CC_Z;
    cpu->d[1] = 0x12345678;
    cpu->d[2] = 2;
    cpu->a[0] = 0x2000;
    cpu->a[1] = 0x2100;
    cpu->a[2] = 0x2208;
    cpu->a[3] = 0x2300;
    cpu->a[4] = 0x2400;
    run(C_STORE);
    EXPECT_EQ(get16(cpu->pc), NOP);
    EXPECT_EQ(get32(0x2000), 1235u);
    // 1234.75 rounds to 1235, which is $04D3. A word store replaces just the low half of D1, so
    // $1234 stays on top.
    EXPECT_EQ(cpu->d[1], 0x123404D3u);
    EXPECT_EQ(cpu->a[7], STACK - 2);
    EXPECT_EQ(ram(STACK - 2)[0], 0x7F);  // saturated with OPERR
    EXPECT_EQ(get32(0x2100), 0x3FC00000u);
    EXPECT_EQ(cpu->a[1], 0x2104u);
    EXPECT_EQ(get32(0x2200), 0x3FF80000u);
    EXPECT_EQ(get32(0x2204), 0u);
    EXPECT_EQ(cpu->a[2], 0x2200u);
    // In memory an extended value takes 12 bytes: the exponent in the upper half of the first
    // longword, zeroes in its lower half, then the 64-bit mantissa.
    EXPECT_EQ(get32(0x2308), 0x40000000u);
    EXPECT_EQ(get32(0x230C), 0xC0000000u);
    EXPECT_EQ(get32(0x2310), 1u);
    EXPECT_EQ(get32(0x2400), 0x00020001u);  // 1.2346E2, k = 5
    EXPECT_EQ(get32(0x2404), 0x23460000u);
    EXPECT_EQ(get32(0x2408), 0u);
    EXPECT_EQ(get32(0x240C), 0x00020001u);  // 1.2E2, k = 2 from D2
    EXPECT_EQ(get32(0x2410), 0x20000000u);
    EXPECT_EQ(cc(), FPSR_CC_Z);  // stores leave the condition codes
    EXPECT_EQ(accrued(), FPSR_AEXC_IOP | FPSR_AEXC_INEX);
}

TEST_F(FpuExec, StoreEdgesAndTheAccruedByte)
{
    // The range check follows rounding: 2147483647.5 rounds to 2^31 and saturates, while
    // -2147483648.4 rounds to -2^31 and fits. 2^-130 is 2^19 units of 2^-149, hence $00080000. 1.5
    // * 2^-149 is a tie between 1 and 2 units and goes to the even 2. 2^200 becomes infinity, and
    // its overflow accrues INEX although INEX2 is not set.
    struct Case {
        int c;
        fpu_reg_t v;
        uint32_t d0, exc, accrued;
    } cases[] = {
        {C_STORE_LONG, D(2147483647.5), 0x7FFFFFFF, FPSR_OPERR, FPSR_AEXC_IOP},
        {C_STORE_LONG, D(-2147483648.4), 0x80000000, FPSR_INEX2, FPSR_AEXC_INEX},
        {C_STORE_LONG, D(1.0e10), 0x7FFFFFFF, FPSR_OPERR, FPSR_AEXC_IOP},
        {C_STORE_WORD, D(40000.0), 0xAAAA7FFF, FPSR_OPERR, FPSR_AEXC_IOP},
        // An exact underflow is not accrued.
        {C_STORE_SINGLE, R(0x3F7D, 1ULL << 63), 0x00080000, FPSR_UNFL, 0},
        {C_STORE_SINGLE, R(0x3F7D, 3ULL << 62), 0x000C0000, FPSR_UNFL, 0},
        {C_STORE_SINGLE, R(0x3F6A, 3ULL << 62), 0x00000002, FPSR_UNFL | FPSR_INEX2,
         FPSR_AEXC_UNFL | FPSR_AEXC_INEX},
        {C_STORE_SINGLE, R(0x40C7, 1ULL << 63), 0x7F800000, FPSR_OVFL,
         FPSR_AEXC_OVFL | FPSR_AEXC_INEX},
    };
    build(CPU_68030);
    for (const Case &c : cases) {
        fpu->fp[0] = c.v;
        // Writing the whole of FPSR clears the accrued byte, so each case shows its own bits. The
        // N flag is there to show that a store does not touch it, and the $AA pattern in D0 shows
        // which bytes were written.
        fpu->fpsr = FPSR_CC_N;
        cpu->d[0] = 0xAAAAAAAA;
        at(c.c);
        ASSERT_TRUE(step());
        EXPECT_EQ(cpu->d[0], c.d0) << text(c.v);
        EXPECT_EQ(exc(), c.exc) << text(c.v);
        EXPECT_EQ(accrued(), c.accrued) << text(c.v);
        EXPECT_EQ(cc(), FPSR_CC_N) << text(c.v);
    }
}

TEST_F(FpuExec, ExtendedStoreKeepsADenormalInExtendedPrecision)
{
    build(CPU_68020);
    fpu->fp[0] = R(0x0000, 0x8000000000000000ULL);
    cpu->a[0] = 0x2000;
    at(C_STORE_EXTENDED);
    step();
    EXPECT_EQ(get32(0x2000), 0u);
    EXPECT_EQ(get32(0x2004), 0x80000000u);
    EXPECT_EQ(exc(), 0u);
    // In single precision it is rounded first.
    fpu->fpcr = FPU_PREC_SINGLE << FPCR_PREC_SHIFT;
    at(C_STORE_EXTENDED);
    step();
    // The first store left $80000000 here, so the zero proves that the second one wrote the
    // rounded value.
    EXPECT_EQ(get32(0x2004), 0u);
    EXPECT_EQ(exc(), FPSR_UNFL | FPSR_INEX2);
}

TEST_F(FpuExec, ControlRegisters)
{
    for (uint32_t m : MODELS) {
        build(m);
        cpu->d[1] = 0xFFFFFFFF;
        cpu->a[1] = 0xCAFEBABE;
        fpu->fpsr = 0x08000000;
        fpu->fpiar = 0x1111;
        at(C_CONTROL);
        step();
        EXPECT_EQ(cpu->d[0], 0u);
        step();
        // D1 is all ones, so this shows which bits FPCR keeps: 4 to 15. The rest read back as
        // zero.
        EXPECT_EQ(fpu->fpcr, 0x0000FFF0u);
        step();
        EXPECT_EQ(cpu->a[7], STACK - 12);
        EXPECT_EQ(get32(STACK - 12), 0x0000FFF0u);  // FPCR lowest
        EXPECT_EQ(get32(STACK - 8), 0x08000000u);
        EXPECT_EQ(get32(STACK - 4), 0x1111u);
        step();
        EXPECT_EQ(fpu->fpiar, 0x12345678u);
        // The image on the stack is changed before it is popped. $FFFF000F has just the bits FPCR
        // does not keep, so FPCR must become 0; all ones give the writable bits of FPSR,
        // $0FFFFFF8.
        put32(STACK - 12, 0xFFFF000F);
        put32(STACK - 8, 0xFFFFFFFF);
        step();
        EXPECT_EQ(fpu->fpcr, 0u);
        EXPECT_EQ(fpu->fpsr, 0x0FFFFFF8u);
        // The pop brings back the $1111 pushed earlier and replaces the $12345678 loaded in
        // between, so all three registers are seen to be restored.
        EXPECT_EQ(fpu->fpiar, 0x1111u);
        EXPECT_EQ(cpu->a[7], STACK);
        step();
        EXPECT_EQ(fpu->fpiar, 0xCAFEBABEu);
        cpu->d[0] = 7;
        step();
        EXPECT_EQ(cpu->d[0], 0u);
        EXPECT_FALSE(step());
        EXPECT_EQ(fpu->fpsr, 0x0FFFFFF8u);  // no exception-byte or accrued update
    }
}

// Forms the assembler refuses, made by changing a field of an assembled
// instruction: each takes the F-line exception.
TEST_F(FpuExec, IllegalFormsTakeLineF)
{
    struct Form {
        int c;
        uint32_t offset;  // of the word changed: 0 opcode, 2 extension
        uint16_t clear, set;
        const char *what;
    } forms[] = {
        {C_CONTROL, 2, 0, 0x0800, "FMOVE.L FPCR,D0 with FPSR added to the list"},
        {C_STORE_LONG, 2, 0x1C00, 0x0800, "FMOVE.L FP0,D0 with format X"},
        {C_EA_MODES, 0, 0x0038, 0x0008, "FMOVE.L (A0),FP0 with A0 direct"},
        {C_FMOVEM, 0, 0x0038, 0x0000, "FMOVEM.X to -(A7) with D7 direct"},
    };
    for (uint32_t m : MODELS) {
        for (const Form &f : forms) {
            // The changed word stays in guest RAM, so every form starts from a fresh image.
            build(m);
            uint32_t word = entry(f.c) + f.offset;
            // clear empties the field and set fills it. For format X, 0x1C00 removes bits 10 to 12
            // and 0x0800 puts 2 there. ~ widens to int, hence the cast back to 16 bits.
            put16(word, (uint16_t)((get16(word) & ~f.clear) | f.set));
            fpu->fp[0] = D(1.0);
            at(f.c);
            step();
            // The stacked PC is the refused instruction itself, not the next one, and FP0 must be
            // as it was.
            expect_frame(FPU_VEC_LINE_F, entry(f.c), 0);
            EXPECT_REG(fpu->fp[0], D(1.0)) << f.what;
        }
    }
}

TEST_F(FpuExec, FmovemOfDataRegisters)
{
    for (uint32_t m : MODELS) {
        build(m);
        fpu->fp[0] = D(1);
        fpu->fp[1] = D(2);
        fpu->fp[2] = D(3);
        fpu->fp[7] = D(8);
        // The list is the low byte alone. The ones above it must not count, or registers would be
        // stored where none are asked for.
        cpu->d[0] = 0xFFFFFF00;  // empty dynamic list
        cpu->d[3] = 0x20;        // FP2
        cpu->a[1] = 0x2000;
        cpu->a[2] = 0x2100;
        put32(0x2000, 0xEEEEEEEE);
        at(C_FMOVEM);
        step();
        // Four registers of 12 bytes make 48. They lie in register order upwards, with FP0 at the
        // lowest address, although the store runs downwards.
        ASSERT_EQ(cpu->a[7], STACK - 48);
        const double stacked[] = {1, 2, 3, 8};
        for (uint32_t i = 0; i < 4; i++) {
            uint32_t a = STACK - 48 + 12 * i;
            EXPECT_REG(fpx_from_mem12(get32(a), get32(a + 4), get32(a + 8)), D(stacked[i])) << i;
            EXPECT_EQ(get32(a) & 0xFFFF, 0u);
        }
        step();
        EXPECT_EQ(cpu->a[7], STACK);
        for (int i = 0; i < 4; i++)
            EXPECT_REG(fpu->fp[3 + i], D(stacked[i])) << i;
        step();
        EXPECT_EQ(cpu->a[1], 0x2000u);
        EXPECT_EQ(get32(0x2000), 0xEEEEEEEEu);
        step();
        EXPECT_REG(fpx_from_mem12(get32(0x2100), get32(0x2104), get32(0x2108)), D(2));
        EXPECT_REG(fpx_from_mem12(get32(0x210C), get32(0x2110), get32(0x2114)), D(3));
        put32(0x2100, get32(0x2100) | 0x1234);  // the low half of the exponent word is ignored
        step();
        // A load fills the listed registers from the start of the block. With only FP2 in the list
        // it gets the first image, which was stored from FP1, so FP2 changes from 3 to 2.
        EXPECT_REG(fpu->fp[2], D(2));
        EXPECT_EQ(cpu->a[2], 0x2100u);
    }
}

TEST_F(FpuExec, EnabledExceptionTrapsBeforeTheNextInstruction)
{
    for (uint32_t m : MODELS) {
        build(m);
        fpu->fpcr = FPSR_DZ;
        fpu->fp[0] = D(1);
        fpu->fp[1] = D(0);
        uint32_t fdiv = entry(C_TRAP_NEXT), fmove = fdiv + 4;
        at(C_TRAP_NEXT);
        step();
        // The quotient is delivered and the PC moves on even though DZ is enabled; the trap waits
        // for the next FPU instruction.
        EXPECT_REG(fpu->fp[0], R(0x7FFF, 0));
        EXPECT_EQ(exc(), FPSR_DZ);
        EXPECT_EQ(accrued(), FPSR_AEXC_DZ);
        EXPECT_EQ(cpu->pc, fmove);
        step();
        expect_frame(FPU_VEC_DZ, fmove, fmove);
        EXPECT_REG(fpu->fp[2], R(0x7FFF, ~0ULL));  // not executed
        EXPECT_EQ(fpu->fpiar, fdiv);
        // The mask remembers that DZ has been reported. Without it the FMOVE would find the same
        // exception bit set when it is run again and trap for ever.
        EXPECT_EQ(fpu->reported_mask, FPSR_DZ);
        // The handler returns to it: it runs now.
        cpu->pc = fmove;
        // Setting A7 drops the frame, in place of the handler's return from exception.
        cpu->a[7] = STACK;
        step();
        EXPECT_REG(fpu->fp[2], R(0x7FFF, 0));
        EXPECT_EQ(fpu->fpiar, fmove);
        EXPECT_EQ(exc(), 0u);
        EXPECT_EQ(fpu->reported_mask, 0u);
    }
}

TEST_F(FpuExec, StoreExceptionStacksTheNextPc)
{
    for (uint32_t m : MODELS) {
        build(m);
        fpu->fpcr = FPSR_OPERR;
        fpu->fp[0] = D(1.0e10);
        cpu->a[0] = 0x2000;
        at(C_STORE_TRAP);
        step();
        // Unlike an arithmetic result, an exception of a store is taken at the end of the store
        // itself. The saturated value is already in memory, so the stacked PC is the next
        // instruction and the frame's address field names the store.
        EXPECT_EQ(get32(0x2000), 0x7FFFFFFFu);
        expect_frame(FPU_VEC_OPERR, entry(C_STORE_TRAP) + 4, entry(C_STORE_TRAP));
    }
}

TEST_F(FpuExec, BranchesOnThePredicates)
{
    for (uint32_t m : MODELS) {
        build(m);
        fpu->fp[0] = D(1.0);
        run(C_BRANCH);
        EXPECT_REG(fpu->fp[1], fpx_from_int32(3));  // GT and OGT taken

        fpu->fp[0] = D(-1.0);
        run(C_BRANCH);
        EXPECT_REG(fpu->fp[1], fpx_from_int32(1));

        // A NaN: GT is false and signals BSUN, which is not enabled.
        fpu->fp[0] = R(0x7FFF, ~0ULL);
        fpu->fpsr = 0;
        at(C_BRANCH);
        step();
        step();
        // The test at the entry and the word branch are 4 bytes each, so entry + 8 means that the
        // branch fell through.
        EXPECT_EQ(cpu->pc, entry(C_BRANCH) + 8);
        EXPECT_EQ(fpu->fpsr & (FPSR_BSUN | FPSR_AEXC_IOP), FPSR_BSUN | FPSR_AEXC_IOP);
        while (step()) {
        }
        EXPECT_REG(fpu->fp[1], fpx_from_int32(1));

        // Enabled, it traps with the next instruction's PC.
        fpu->fpsr = 0;
        fpu->fpcr = FPSR_BSUN;
        // FP1 starts at 0 so that any load of the case that ran after the trap would show.
        fpu->fp[1] = D(0);
        run(C_BRANCH);
        uint32_t fbgt = entry(C_BRANCH) + 4;
        expect_frame(FPU_VEC_BSUN, fbgt + 4, fbgt);
        EXPECT_REG(fpu->fp[1], D(0));
        EXPECT_EQ(fpu->fpiar, fbgt);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// A finite register value in the host's extended long double.
long double host_value(fpu_reg_t r)
{
    // mant is an integer here, so the scale takes off the bias and another 63. Exponent 0x4000
    // with $C000000000000000 is 3 * 2^62 * 2^(1 - 63) = 3.
    long double v = ldexpl((long double)r.mant, (r.exp & 0x7FFF) - 16383 - 63);
    return r.exp & 0x8000 ? -v : v;
}
#endif

// Every named operation from the register form, with 0.5 in FP1 and 2.0 in
// FP0, against the host's extended maths.
TEST_F(FpuExec, EveryNamedOperationDispatches)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "needs the x87 extended format";
#else
    const long double x = 0.5L, y = 2.0L;
    // The rows follow the order of the guest instructions, as the loop runs one step() for each.
    // Dyadic operations are FP0 op FP1: fdiv gives 2 / 0.5 = 4, and fscale uses the integer part
    // of 0.5, which is 0, and leaves 2. fint(0.5) is a tie and goes to the even 0.
    struct Op {
        const char *name;
        long double value;  // of FP0 afterwards
    } ops[] = {
        {"fmove", x},
        {"fint", 0.0L},
        {"fsinh", sinhl(x)},
        {"fintrz", 0.0L},
        {"fsqrt", sqrtl(x)},
        {"flognp1", log1pl(x)},
        {"fetoxm1", expm1l(x)},
        {"ftanh", tanhl(x)},
        {"fatan", atanl(x)},
        {"fasin", asinl(x)},
        {"fatanh", atanhl(x)},
        {"fsin", sinl(x)},
        {"ftan", tanl(x)},
        {"fetox", expl(x)},
        {"ftwotox", exp2l(x)},
        {"ftentox", powl(10.0L, x)},
        {"flogn", logl(x)},
        {"flog10", log10l(x)},
        {"flog2", -1.0L},
        {"fabs", x},
        {"fcosh", coshl(x)},
        {"fneg", -x},
        {"facos", acosl(x)},
        {"fcos", cosl(x)},
        {"fgetexp", -1.0L},
        {"fgetman", 1.0L},
        {"fdiv", y / x},
        {"fmod", 0.0L},
        {"fadd", y + x},
        {"fmul", y * x},
        {"fsgldiv", y / x},
        {"frem", 0.0L},
        {"fscale", y},
        {"fsglmul", y * x},
        {"fsub", y - x},
        {"fsincos", sinl(x)},
        {"fcmp", y},
        {"ftst", y},
    };
    for (uint32_t m : MODELS) {
        build(m);
        at(C_DISPATCH);
        for (const Op &op : ops) {
            // The operands are loaded again for each row because nearly every operation overwrites
            // FP0. FP2 starts at 9.0, so the cosine of fsincos has to be written to pass.
            fpu->fp[0] = D(2.0);
            fpu->fp[1] = D(0.5);
            fpu->fp[2] = D(9.0);
            ASSERT_TRUE(step()) << op.name;
            EXPECT_EQ(exc() & FPSR_OPERR, 0u) << op.name;
            const fpu_reg_t &r = fpu->fp[0];
            // The bound is relative, from two to four units in the last place of a 64-bit
            // mantissa. For an expected 0 it is 0, so those results have to be exact.
            EXPECT_LE(fabsl(host_value(r) - op.value), fabsl(op.value) * 0x1p-62L)
                << op.name << " " << text(r);
            // FCMP and FTST leave 2.0 in FP0 and see positive values too.
            uint32_t want = op.value == 0 ? FPSR_CC_Z : op.value < 0 ? FPSR_CC_N : 0;
            EXPECT_EQ(cc(), want) << op.name;
            if (std::string(op.name) == "fsincos") {
                EXPECT_LE(fabsl(host_value(fpu->fp[2]) - cosl(x)), cosl(x) * 0x1p-62L);
            }
        }
        EXPECT_FALSE(step());
    }
#endif
}

TEST_F(FpuExec, SingleAndDoubleFormsOnThe68040)
{
    build(CPU_68040, "fpu_exec_040.bin");
    // These are the results for FP0 = 1 and FP1 = 3, in the order of the guest code. FPCR is 0,
    // which means extended precision, so the single and double roundings can only come from the
    // instructions.
    const fpu_reg_t expected[] = {
        D(3),
        D(3),
        S(std::sqrt(3.0f)),
        D(std::sqrt(3.0)),
        D(3),
        D(3),
        D(-3),
        D(-3),
        S(1.0f / 3.0f),
        D(1.0 / 3.0),
        D(4),
        D(4),
        D(3),
        D(3),
        D(-2),
        D(-2),
        S(1.0f / 3.0f),
    };
    at(C40_ROUNDED);
    for (const fpu_reg_t &e : expected) {
        fpu->fp[0] = D(1.0);
        fpu->fp[1] = D(3.0);
        uint32_t pc = cpu->pc;
        ASSERT_TRUE(step());
        EXPECT_REG(fpu->fp[0], e) << "at " << std::hex << pc;
        EXPECT_EQ(fpu->fpcr, 0u);
    }
    EXPECT_FALSE(step());

    // FSADD rounds to single whatever FPCR says, and leaves FPCR.
    fpu->fpcr = FPU_MODE_PLUS << FPCR_MODE_SHIFT;
    // 1 + 2^-30 is exact in extended precision. Rounded up to single it becomes 1 + 2^-23, which
    // sets bit 40 of the mantissa, so the result shows both the forced precision and the mode
    // taken from FPCR.
    fpu->fp[1] = R(0x3FFF - 30, 1ULL << 63);
    fpu->fp[2] = D(1.0);
    at(C40_SADD);
    step();
    EXPECT_REG(fpu->fp[2], R(0x3FFF, 0x8000010000000000ULL));
    EXPECT_EQ(exc(), FPSR_INEX2);
    EXPECT_EQ(fpu->fpcr, FPU_MODE_PLUS << FPCR_MODE_SHIFT);
}

TEST_F(FpuExec, SingleAndDoubleFormsAreUnimplementedOnThe68881)
{
    for (uint32_t m : {CPU_68020, CPU_68030}) {
        build(m, "fpu_exec_040.bin");
        fpu->fp[1] = D(1.0);
        fpu->fp[2] = D(2.0);
        fpu->fpsr = FPSR_CC_I;
        at(C40_SADD);
        step();
        EXPECT_REG(fpu->fp[2], D(2.0));
        // OPERR is recorded and accrued, the condition codes and FP2 stay, and the PC moves on:
        // the opcode is not an F-line exception here.
        EXPECT_EQ(fpu->fpsr, FPSR_CC_I | FPSR_OPERR | FPSR_AEXC_IOP);
        EXPECT_EQ(cpu->pc, entry(C40_SADD) + 4);
    }
}

TEST_F(FpuExec, FaultingLoadLeavesTheFpu)
{
    for (uint32_t m : MODELS) {
        build(m);
        fpu->fp[0] = D(5);
        fpu->fp[1] = D(6);
        // A stale exception bit is planted so that its clearing can be seen: the faulting
        // instruction still starts, setting FPIAR and emptying the exception byte.
        fpu->fpsr = FPSR_INEX2;
        cpu->a[0] = WINDOW;
        cpu->a[1] = WINDOW + 0x100;
        at(C_LOAD_FAULT);
        step();
        EXPECT_EQ(memory_fault_pending, 1);
        EXPECT_EQ(memory_fault_addr, WINDOW);
        EXPECT_REG(fpu->fp[0], D(5));
        EXPECT_EQ(cpu->a[0], WINDOW);
        EXPECT_EQ(fpu->fpiar, entry(C_LOAD_FAULT));
        EXPECT_EQ(fpu->fpsr, 0u);  // exception byte cleared, nothing accrued
        // The flag has to be cleared by hand, or the check after the next step would pass without
        // a second fault.
        memory_fault_pending = 0;
        step();
        EXPECT_EQ(memory_fault_pending, 1);
        EXPECT_REG(fpu->fp[1], D(6));
        EXPECT_REG(fpu->fp[2], R(0x7FFF, ~0ULL));
        EXPECT_EQ(cpu->a[1], WINDOW + 0x100);
    }
}

TEST_F(FpuExec, AccessFaultRollsBackWithTheModelFrame)
{
    for (uint32_t m : {CPU_68030, CPU_68040}) {
        build(m);
        const uint32_t fault = 0x3000;
        // A user-mode MOVE.L (A0)+,D1 whose read faulted after A0 stepped.
        cpu->usp = 0;
        cpu->isp = STACK;
        cpu_set_sr(cpu, 0x0000);
        // A7 is set after the switch to user mode, so 0x8000 is the user stack. The fault must
        // save it in usp and build the frame below STACK, taken from isp.
        cpu->a[7] = 0x8000;
        cpu->insn_pc = entry(C_ROLLBACK);
        cpu->pc = cpu->insn_pc + 2;
        for (int i = 0; i < 8; i++) {
            memory_fault_regs[i] = 0x100 + (uint32_t)i;
            memory_fault_regs[8 + i] = 0x200 + (uint32_t)i;
            cpu->d[i] = 0xDEAD;
        }
        // Entries 0 to 7 of the snapshot are D0 to D7 and 8 to 15 are A0 to A7. It was taken after
        // the postincrement, so undoing the step gives fault + 4 - 4 = fault. The live A0 differs
        // on purpose: starting from it would give fault + 4.
        memory_fault_regs[8] = fault + 4;
        cpu->a[0] = fault + 8;
        memory_fault_size = 4;
        memory_fault_regs_valid = 1;
        memory_fault_fc = 1;
        memory_fault_mmu = 1;
        fpu_access_fault(cpu, fault);

        EXPECT_EQ(memory_fault_regs_valid, 0);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(cpu->d[i], 0x100u + (uint32_t)i);
        EXPECT_EQ(cpu->a[0], fault);
        EXPECT_EQ(cpu->s, 1u);
        EXPECT_EQ(cpu->usp, 0x8000u);
        EXPECT_EQ(cpu->pc, HANDLER);
        uint32_t size = m == CPU_68040 ? 60 : 92;
        uint32_t sp = cpu->a[7];
        ASSERT_EQ(sp, STACK - size);
        // The whole frame is compared, so every byte not put below has to be zero.
        std::vector<uint8_t> expected(size, 0);
        auto put = [&](uint32_t at, uint32_t v, int bytes) {
            for (int i = 0; i < bytes; i++)
                expected[at + (uint32_t)i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
        };
        put(0, 0x0000, 2);
        put(2, entry(C_ROLLBACK), 4);
        if (m == CPU_68040) {
            put(6, 0x7008, 2);
            put(8, fault, 4);
            put(12, 0x0501, 2);
            put(20, fault, 4);
        } else {
            put(6, 0xB008, 2);
            put(10, 0x0151, 2);
            put(16, fault, 4);
        }
        EXPECT_EQ(std::vector<uint8_t>(ram(sp), ram(sp) + size), expected) << m;
    }
}

TEST_F(FpuExec, LineFTakesTheFaultsOfItsInstruction)
{
    for (uint32_t m : MODELS) {
        uint32_t format_word = m == CPU_68040 ? 0x7008 : 0xB008;
        // A translation fault inside the instruction: its access fault.
        build(m);
        cpu->insn_pc = entry(C_FMOVECR);
        memory_fault_pending = 1;
        memory_fault_mmu = 1;
        memory_fault_addr = cpu->insn_pc + 2;
        fpu_raise_line_f(cpu, get16(cpu->insn_pc));
        EXPECT_EQ(memory_fault_pending, 0);
        EXPECT_EQ(cpu->pc, HANDLER);
        EXPECT_EQ(get16(cpu->a[7] + 6), format_word);
        EXPECT_EQ(get32(cpu->a[7] + 2), cpu->insn_pc);

        // A bus fault on the opcode: a bus error, and a double fault when the
        // same instruction faults again.
        build(m);
        cpu->insn_pc = entry(C_FMOVECR);
        memory_fault_pending = 1;
        memory_fault_mmu = 0;
        memory_fault_addr = cpu->insn_pc;
        fpu_raise_line_f(cpu, 0xF200);
        EXPECT_EQ(cpu->pc, HANDLER);
        EXPECT_EQ(get16(cpu->a[7] + 6), format_word);
        EXPECT_EQ(cpu->bus_error_pc, cpu->insn_pc);
        uint32_t sp = cpu->a[7];
        // insn_pc still equals bus_error_pc, so this second fault is a double fault: a reset is
        // requested and no new frame is pushed, which the unchanged A7 shows.
        memory_fault_pending = 1;
        fpu_raise_line_f(cpu, 0xF200);
        EXPECT_EQ(cpu->reset_pending, 1u);
        EXPECT_EQ(cpu->a[7], sp);
        EXPECT_EQ(memory_fault_pending, 0);

        // $FFFF from a page nothing maps.
        build(m);
        // No fault is latched beforehand, yet an access fault frame is expected instead of the
        // F-line one, because this address has no memory behind it.
        cpu->insn_pc = 0x00800000;
        fpu_raise_line_f(cpu, 0xFFFF);
        EXPECT_EQ(cpu->pc, HANDLER);
        EXPECT_EQ(get16(cpu->a[7] + 6), format_word);

        // Nothing latched: the F-line exception.
        build(m);
        cpu->insn_pc = entry(C_FMOVECR);
        fpu_raise_line_f(cpu, 0xFE00);
        expect_frame(FPU_VEC_LINE_F, cpu->insn_pc, 0);

        // A vector read that faults is a double fault.
        build(m);
        // The first fault is an ordinary one, but its handler address has to be read from the
        // bus-error window, so the exception cannot be delivered.
        cpu->vbr = WINDOW;
        cpu->insn_pc = entry(C_FMOVECR);
        memory_fault_pending = 1;
        memory_fault_mmu = 1;
        memory_fault_addr = cpu->insn_pc + 4;
        fpu_raise_line_f(cpu, 0xF200);
        EXPECT_EQ(cpu->reset_pending, 1u);
        EXPECT_EQ(memory_fault_pending, 0);
    }
}

TEST_F(FpuExec, PackedStoreTakesSignedStaticKFactors)
{
    build(CPU_68040);
    fpu->fp[0] = D(0.001);
    cpu->a[0] = 0x2000;
    at(C_PACKED);
    step();
    // Bit 30 is the sign of the exponent, followed by the exponent 3 and the digit 1. INEX2 is set
    // because the double nearest to 0.001 is not exactly 10^-3.
    EXPECT_EQ(get32(0x2000), 0x40030001u);  // 1.E-3, one digit
    EXPECT_EQ(get32(0x2004), 0u);
    EXPECT_EQ(exc(), FPSR_INEX2);
    // Both stores write to the same address, so the first result is wiped to prove that the second
    // one was written.
    put32(0x2000, 0);
    step();  // k = -3: the last digit at 10^-3
    EXPECT_EQ(get32(0x2000), 0x40030001u);
    EXPECT_EQ(get32(0x2004), 0u);
    EXPECT_EQ(exc(), FPSR_INEX2);
}

}  // namespace
