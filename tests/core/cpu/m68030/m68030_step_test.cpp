// The 68030 generic step, the predecoded executor's fallback, called as the
// executor calls it (opcode fetched, PC past it, the instruction PC stored):
// the encodings it refuses, the register steps through A7, the bounds and
// compare-and-swap forms, MOVES, the divide and multiply corner cases, the
// BCD and PACK arithmetic, and the coprocessor forms it runs for the 68030.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/cpu/m68020/m68020_pmmu_fixture.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/m68030/m68030_predecode.h"

namespace {

using namespace m68020test;

// Snippet indices of m68030_step_cases.68030.s's table.
enum Snippet {
    ADD_B_D0_A7INC,
    ADDX_B_A1DEC,
    CMP2_B_A0_D1,
    CAS_W_A0INC,
    MOVES_L_A0_A0INC,
    ORI_SR,
    FDBF_D0,
    PRESTORE_A0INC,
    PSAVE_A0DEC,
    MOVE_CCR_D0,
    MOVE_A0_SR,
    TST_B_A0,
    CLR_B_A7DEC,
    STOP_2700,
    UNLK_A7,
    DIVS_L_64,
    DIVU_L_D1_D4,
    MULS_L_D1_D2,
    CHK_W_D1_D0,
    MOVEC_003,
    OP_4E78,
    DIVU_W_D1_D0,
    DIVS_W_D1_D0,
    SBCD_A7DEC,
    CMPM_B_A7INC,
    SUB_B_A0_D0,
    SUBA_W_8000,
    PACK_D0_D1,
    UNPK_D0_D1,
    EXG_D0_A0,
    ABCD_D0_D1,
    // The index past the last snippet needs a table entry too: step() takes the end of ABCD_D0_D1
    // from snippet_at(SNIPPETS_END).
    SNIPPETS_END,
};

// Exception vector numbers. The frame stores the offset, four times the number, so CHK appears as
// 0x18.
constexpr uint32_t VEC_ILLEGAL = 4, VEC_ZERO_DIVIDE = 5, VEC_CHK = 6, VEC_PRIVILEGE = 8;

// Fixture that runs one snippet at a time through m68030_generic_step on a 68030 with its own MMU
// kind. The snippet image stays at SNIPPETS, each snippet is copied to CODE before it runs, and
// memory operands live at OPERAND, clear of both the image and the stack.
class GenericStep030 : public M68020PmmuTest {
protected:
    static constexpr uint32_t SNIPPETS = 0x40000;
    static constexpr uint32_t OPERAND = 0x30000;

    uint32_t model() const override { return CPU_68030; }
    uint8_t mmu_kind() const override { return MMU_KIND_68030; }

    void SetUp() override
    {
        M68020PmmuTest::SetUp();
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("m68030_step_cases.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), ram(SNIPPETS));
    }

    // The image opens with a table of longword offsets counted from its own start, so adding
    // SNIPPETS gives the guest address.
    uint32_t snippet_at(int n) { return SNIPPETS + get32(SNIPPETS + 4 * (uint32_t)n); }

    // Runs the snippet at CODE through the step; the budget left.
    int step(int snippet)
    {
        // The table holds no lengths; a snippet ends where the next one starts, so the enum must
        // keep the table's order.
        uint32_t from = snippet_at(snippet), to = snippet_at(snippet + 1);
        // Running from one fixed address lets the cases state their expected PCs relative to CODE.
        std::copy(ram(from), ram(to), ram(CODE));
        cpu->insn_pc = CODE;
        cpu->pc = CODE + 2;
        int budget = 5;
        // The global points at a local variable, so it is set back to null before this function
        // returns.
        cpu_slice_budget = &budget;
        cpu_slice_skipped = 0;
        m68030_generic_step(cpu, &budget, get16(CODE));
        cpu_slice_budget = nullptr;
        return budget;
    }

    // The core keeps each flag in its own field, so the CCR byte is spread over them, X in bit 4
    // down to C in bit 0. For example 0x15 sets X, Z and C and clears N and V.
    void set_ccr(uint32_t ccr)
    {
        cpu->x = (ccr >> 4) & 1;
        cpu->n = (ccr >> 3) & 1;
        cpu->z = (ccr >> 2) & 1;
        cpu->v = (ccr >> 1) & 1;
        cpu->c = ccr & 1;
    }
};

TEST_F(GenericStep030, InstructionsEndAsTheManualSays)
{
    // One row of the table: setup runs after the common reset and before the step, check after the
    // step whether or not an exception is expected.
    struct Case {
        const char *name;
        int snippet;
        bool user;
        std::function<void()> setup;
        uint32_t vector;   // 0: none
        uint32_t stacked;  // with a vector: the stacked PC from the instruction
        std::function<void()> check;
    };
    auto ccr = [&] { return (uint32_t)m68030_get_ccr(cpu); };
    const Case cases[] = {
        {"ADD.B D0,(A7)+ steps A7 by 2", ADD_B_D0_A7INC, false,
         [&] {
             cpu->d[0] = 1;
             ram(SSP)[0] = 5;
         },
         0, 0,
         [&] {
             // A byte access through A7 still moves it by 2, which keeps the stack pointer even.
             EXPECT_EQ(cpu->a[7], SSP + 2);
             EXPECT_EQ(get8(SSP), 6u);
         }},
        {"ADDX.B -(A1),-(A1)", ADDX_B_A1DEC, false, [&] { cpu->a[1] = OPERAND + 0x10; }, 0, 0,
         [&] { EXPECT_EQ(cpu->a[1], OPERAND + 0xE); }},
        {"CMP2.B with the bounds crossed, 0 out", CMP2_B_A0_D1, false,
         [&] {
             // Read as unsigned bytes the same bounds are 10 to 246, so 0 is out and 20 is in
             // under either reading. C reports out of bounds.
             put16(OPERAND, 0x0AF6);  // lower 10, upper -10
             cpu->a[0] = OPERAND;
             cpu->d[1] = 0;
         },
         0, 0, [&] { EXPECT_EQ(ccr() & 1, 1u); }},
        {"CMP2.B with the bounds crossed, 20 in", CMP2_B_A0_D1, false,
         [&] {
             put16(OPERAND, 0x0AF6);
             cpu->a[0] = OPERAND;
             cpu->d[1] = 20;
         },
         0, 0, [&] { EXPECT_EQ(ccr() & 1, 0u); }},
        {"CAS.W D0,D1,(A0)+ matching", CAS_W_A0INC, false,
         [&] {
             // Memory equals the compare operand in D0, so D1's low word is stored and Z is set.
             put16(OPERAND, 0x1234);
             cpu->a[0] = OPERAND;
             cpu->d[0] = 0x1234;
             cpu->d[1] = 0xBEEF;
         },
         0, 0,
         [&] {
             EXPECT_EQ(get16(OPERAND), 0xBEEFu);
             EXPECT_EQ(cpu->a[0], OPERAND + 2);
             EXPECT_EQ(ccr() & 4, 4u);
         }},
        {"MOVES.L A0,(A0)+ stores A0 + 4", MOVES_L_A0_A0INC, false,
         [&] {
             cpu->dfc = 5;
             cpu->a[0] = OPERAND;
         },
         0, 0,
         [&] {
             // The stored value is the register after its increment, 0x30004, not the address
             // written to.
             EXPECT_EQ(get32(OPERAND), OPERAND + 4);
             EXPECT_EQ(cpu->a[0], OPERAND + 4);
         }},
        {"ORI to SR in user mode", ORI_SR, true, [] {}, VEC_PRIVILEGE, 0, [] {}},
        {"FDBF with Dn.W at 0", FDBF_D0, false, [&] { cpu->d[0] = 0x12340000; }, 0, 0,
         [&] {
             // Only the low word counts: 0 - 1 wraps to 0xFFFF without borrowing from the upper
             // half. A count of -1 ends the loop, so PC moves past the 6-byte instruction instead
             // of branching.
             EXPECT_EQ(cpu->d[0], 0x1234FFFFu);
             EXPECT_EQ(cpu->pc, CODE + 6);
         }},
        {"PRESTORE (A0)+", PRESTORE_A0INC, false, [&] { cpu->a[0] = OPERAND; }, 0, 0,
         [&] { EXPECT_EQ(cpu->a[0], OPERAND + 4); }},
        {"PSAVE -(A0)", PSAVE_A0DEC, false,
         [&] {
             cpu->a[0] = OPERAND;
             // Filled with ones beforehand, so the zero found afterwards must have been written by
             // PSAVE.
             put32(OPERAND - 4, 0xFFFFFFFF);
         },
         0, 0,
         [&] {
             EXPECT_EQ(cpu->a[0], OPERAND - 4);
             EXPECT_EQ(get32(OPERAND - 4), 0u);
         }},
        {"MOVE from CCR in user mode", MOVE_CCR_D0, true,
         [&] {
             cpu->d[0] = 0xAAAA0000;
             set_ccr(0x15);
         },
         0, 0, [&] { EXPECT_EQ(cpu->d[0], 0xAAAA0015u); }},
        {"MOVE A0,SR in user mode", MOVE_A0_SR, true, [] {}, VEC_ILLEGAL, 0, [] {}},
        {"TST.B A0", TST_B_A0, false, [] {}, VEC_ILLEGAL, 0, [] {}},
        {"CLR.B -(A7)", CLR_B_A7DEC, false, [&] { put16(SSP - 2, 0x5555); }, 0, 0,
         [&] {
             EXPECT_EQ(cpu->a[7], SSP - 2);
             // Only the byte at the new, even A7 is cleared; its neighbour keeps 0x55.
             EXPECT_EQ(get16(SSP - 2), 0x0055u);
         }},
        {"STOP with T1 set", STOP_2700, false, [&] { cpu->trace = 2; }, 0, 0,
         [&] { EXPECT_FALSE(cpu->stopped); }},
        {"STOP", STOP_2700, false, [] {}, 0, 0,
         [&] {
             EXPECT_TRUE(cpu->stopped);
             EXPECT_EQ(cpu->pc, CODE + 4);
         }},
        {"STOP in user mode", STOP_2700, true, [] {}, VEC_PRIVILEGE, 0,
         [&] { EXPECT_FALSE(cpu->stopped); }},
        {"UNLK A7", UNLK_A7, false, [&] { put32(SSP, 0x5000); }, 0, 0,
         [&] { EXPECT_EQ(cpu->a[7], 0x5000u); }},
        {"DIVS.L of -2^63 by -1", DIVS_L_64, false,
         [&] {
             // D2:D3 holds the dividend, high half in D2, and D1 the divisor. The quotient 2^63
             // fits neither 32 bits nor a signed 64-bit host integer, so the step must report
             // overflow and leave both registers alone.
             cpu->d[1] = 0xFFFFFFFF;
             cpu->d[2] = 0x80000000;
             cpu->d[3] = 0;
         },
         0, 0,
         [&] {
             EXPECT_EQ(ccr() & 0xA, 0xAu);  // N and V
             EXPECT_EQ(cpu->d[2], 0x80000000u);
             EXPECT_EQ(cpu->d[3], 0u);
         }},
        {"DIVU.L by zero", DIVU_L_D1_D4, false, [&] { set_ccr(0x1B); }, VEC_ZERO_DIVIDE, 4,
         [&] { EXPECT_EQ(ccr(), 0x1Bu); }},
        {"MULS.L $10000 by $10000", MULS_L_D1_D2, false, [&] { cpu->d[1] = cpu->d[2] = 0x10000; },
         0, 0, [&] { EXPECT_EQ(ccr() & 2, 2u); }},
        {"CHK.W with Dn.W = -1", CHK_W_D1_D0, false,
         [&] {
             // As a word 0xFFFF is -1, below the lower bound of 0, so CHK traps with N set.
             cpu->d[0] = 0xFFFF;
             cpu->d[1] = 10;
         },
         VEC_CHK, 2, [&] { EXPECT_EQ(ccr() & 8, 8u); }},
        {"CHK.W in bounds", CHK_W_D1_D0, false,
         [&] {
             cpu->d[0] = 5;
             cpu->d[1] = 10;
             // N starts set, so the check shows that an in-bounds CHK clears it.
             set_ccr(0x08);
         },
         0, 0, [&] { EXPECT_EQ(ccr() & 8, 0u); }},
        {"MOVEC of code $003", MOVEC_003, false, [] {}, VEC_ILLEGAL, 0, [] {}},
        {"$4E78", OP_4E78, false, [] {}, VEC_ILLEGAL, 0, [] {}},
        {"DIVU.W by zero", DIVU_W_D1_D0, false, [&] { set_ccr(0x1B); }, VEC_ZERO_DIVIDE, 2,
         [&] { EXPECT_EQ(ccr(), 0x1Bu); }},
        {"DIVS.W of -7 by 2", DIVS_W_D1_D0, false,
         [&] {
             // -7 / 2 truncates to -3 (0xFFFD, low word) with remainder -1 (0xFFFF, high word), as
             // the remainder takes the dividend's sign.
             cpu->d[0] = 0xFFFFFFF9;
             cpu->d[1] = 2;
         },
         0, 0, [&] { EXPECT_EQ(cpu->d[0], 0xFFFFFFFDu); }},
        {"DIVS.W overflowing", DIVS_W_D1_D0, false,
         [&] {
             // -2^31 / -1 gives 2^31, too large for a 16-bit quotient. Z and C start set to show
             // that overflow clears them, while D0 keeps the dividend.
             cpu->d[0] = 0x80000000;
             cpu->d[1] = 0xFFFF;
             set_ccr(0x05);
         },
         0, 0,
         [&] {
             EXPECT_EQ(ccr() & 0xF, 0xAu);
             EXPECT_EQ(cpu->d[0], 0x80000000u);
         }},
        {"SBCD -(A7),-(A7)", SBCD_A7DEC, false, [] {}, 0, 0,
         [&] { EXPECT_EQ(cpu->a[7], SSP - 4); }},
        {"CMPM.B (A7)+,(A7)+", CMPM_B_A7INC, false, [] {}, 0, 0,
         [&] { EXPECT_EQ(cpu->a[7], SSP + 4); }},
        {"SUB.B A0,D0", SUB_B_A0_D0, false, [] {}, VEC_ILLEGAL, 0, [] {}},
        {"SUBA.W #$8000,A0", SUBA_W_8000, false,
         [&] {
             // The word $8000 is sign-extended to 0xFFFF8000 before the subtraction, so 0x1000
             // becomes 0x9000. SUBA leaves the flags as they were.
             cpu->a[0] = 0x1000;
             set_ccr(0x1F);
         },
         0, 0,
         [&] {
             EXPECT_EQ(cpu->a[0], 0x9000u);
             EXPECT_EQ(ccr(), 0x1Fu);
         }},
        {"PACK D0,D1,#0", PACK_D0_D1, false,
         [&] {
             // The low digits of 03 and 04 join into 0x34, and only the low byte of D1 is
             // replaced.
             cpu->d[0] = 0x0304;
             cpu->d[1] = 0xAAAAAAAA;
         },
         0, 0, [&] { EXPECT_EQ(cpu->d[1], 0xAAAAAA34u); }},
        {"UNPK D0,D1,#$3030", UNPK_D0_D1, false,
         [&] {
             // The digits spread to 0x0304, and adding $3030 gives 0x3334, ASCII "34", in the low
             // word only.
             cpu->d[0] = 0x34;
             cpu->d[1] = 0xAAAAAAAA;
         },
         0, 0, [&] { EXPECT_EQ(cpu->d[1], 0xAAAA3334u); }},
        {"EXG D0,A0", EXG_D0_A0, false,
         [&] {
             cpu->d[0] = 1;
             cpu->a[0] = 2;
         },
         0, 0,
         [&] {
             EXPECT_EQ(cpu->d[0], 2u);
             EXPECT_EQ(cpu->a[0], 1u);
         }},
        {"ABCD with X set", ABCD_D0_D1, false,
         [&] {
             // 15 + 27 + X makes decimal 43; a plain binary sum would be 0x3D. Z starts set
             // because ABCD only ever clears it, here for the nonzero result.
             cpu->d[0] = 0x15;
             cpu->d[1] = 0x27;
             set_ccr(0x14);
         },
         0, 0,
         [&] {
             EXPECT_EQ(cpu->d[1] & 0xFF, 0x43u);
             EXPECT_EQ(ccr() & 0x15, 0u);  // no carry, Z cleared
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(!c.user);
        // An earlier STOP row leaves the CPU stopped, and the rows that expect it running would
        // otherwise fail.
        cpu->stopped = 0;
        // A7 is left out: it is the stack pointer, and rows work relative to SSP.
        for (int r = 0; r < 7; r++)
            cpu->d[r] = cpu->a[r] = 0;
        c.setup();
        step(c.snippet);
        if (c.vector) {
            EXPECT_EQ(cpu->pc, handler(c.vector));
            EXPECT_EQ(frame().format_vector & 0xFFF, 4 * c.vector);
            // An offset of 0 stacks the refused instruction itself, as for illegal and privileged
            // ones. For divide by zero and CHK the frame holds the next instruction, 2 or 4 bytes
            // on.
            EXPECT_EQ(frame().pc, CODE + c.stacked);
        }
        c.check();
    }
}

}  // namespace
