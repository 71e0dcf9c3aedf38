// The disassembler's simplified mnemonics, marks, branch targets and model
// checks; the plain forms are compared with objdump in
// ppc_disasm_objdump_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/cpu/ppc/ppc.h"
#include "core/cpu/ppc/ppc_disasm.h"

namespace {

// Instruction words from their fields.
constexpr uint32_t d_form(uint32_t op, uint32_t rt, uint32_t ra, uint32_t imm)
{
    // The mask keeps a negative immediate inside its 16 bits; without it the sign bits would spill
    // over ra, rt and the opcode. The other fields are not masked, so callers must pass values
    // that fit.
    return op << 26 | rt << 21 | ra << 16 | (imm & 0xFFFF);
}

// Callers OR further fields into the result where an instruction has them: 4 << 6 puts 4 in frC, 3
// << 23 selects cr3 in a compare. The overflow bit travels inside xo, as in 266 + 512 for addo.
constexpr uint32_t x_form(uint32_t op, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t xo,
                          uint32_t rc = 0)
{
    return op << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | rc;
}

constexpr uint32_t spr_form(uint32_t xo, uint32_t rt, uint32_t spr)
{
    // The two five-bit halves of an SPR number are stored swapped, the low half in the ra field
    // and the high half in rb. SPR 268 is 8 * 32 + 12, so ra becomes 12 and rb becomes 8.
    return x_form(31, rt, spr & 31, spr >> 5, xo);
}

constexpr uint32_t bc_form(uint32_t bo, uint32_t bi, int32_t displacement, uint32_t lk = 0)
{
    // 0xFFFC clears the low two bits of the displacement, which hold the absolute flag and the
    // link bit. The link bit comes from lk; a caller wanting an absolute branch ORs in 2.
    return 16u << 26 | bo << 21 | bi << 16 | ((uint32_t)displacement & 0xFFFC) | lk;
}

// The address matters for relative branches, whose text shows the resolved target; the other rows
// leave it at 0.
struct text_case {
    uint32_t word;
    uint32_t address;
    const char *text;
};

TEST(PpcDisasm, SimplifiedAndPlainForms)
{
    // Several rows sit at the edge of a simplification. The or. and ori r1,r1,0 rows stay plain
    // although they resemble mr and nop. BI splits into a CR field and a condition: 6 is 4 * 1 +
    // 2, hence beq with cr1, while BI 2 lies in cr0, which is left out. BO 13 prints like BO 12,
    // without its hint bit. A byte count of 0 in lswi reads as 32, and SPR 999, having no name,
    // prints as a number.
    const text_case cases[] = {
        {d_form(24, 0, 0, 0), 0, "nop"},
        {d_form(24, 1, 1, 0), 0, "ori\tr1,r1,0"},
        {d_form(14, 3, 0, 1), 0, "li\tr3,1"},
        {d_form(15, 3, 0, 0x8000), 0, "lis\tr3,-32768"},
        {d_form(14, 3, 1, 0xFFF8), 0, "addi\tr3,r1,-8"},
        {x_form(31, 1, 31, 1, 444), 0, "mr\tr31,r1"},
        {x_form(31, 1, 31, 1, 444, 1), 0, "or.\tr31,r1,r1"},
        {x_form(31, 3, 4, 5, 266 + 512, 1), 0, "addo.\tr3,r4,r5"},
        {x_form(19, 20, 0, 0, 16), 0, "blr"},
        {x_form(19, 20, 0, 0, 528, 1), 0, "bctrl"},
        {bc_form(16, 0, -8), 0x1000, "bdnz\t$00000FF8"},
        {bc_form(18, 0, 8, 1), 0x1000, "bdzl\t$00001008"},
        {bc_form(12, 2, 0x10), 0x2000, "beq\t$00002010"},
        {bc_form(13, 6, 0x10), 0x2000, "beq\tcr1,$00002010"},
        {x_form(19, 4, 10, 0, 16), 0, "bnelr\tcr2"},
        {bc_form(20, 0, 4) | 2, 0x2000, "ba\t$00000004"},
        {bc_form(0, 5, 4), 0x2000, "bc\t0,5,$00002004"},
        {x_form(19, 0, 5, 0, 528), 0, "bcctr\t0,5"},
        {18u << 26 | 0x03FFFFFC | 1, 0x100, "bl\t$000000FC"},
        {spr_form(339, 0, 8), 0, "mflr\tr0"},
        {spr_form(467, 4, 9), 0, "mtctr\tr4"},
        {spr_form(339, 3, 287), 0, "mfspr\tr3,pvr"},
        {spr_form(467, 3, 1008), 0, "mtspr\thid0,r3"},
        {spr_form(339, 3, 999), 0, "mfspr\tr3,999"},
        {spr_form(371, 3, 268), 0, "mftb\tr3"},
        {spr_form(371, 3, 269), 0, "mftbu\tr3"},
        {spr_form(371, 3, 270), 0, "mftb\tr3,270"},
        {x_form(31, 0, 0, 4, 86), 0, "dcbf\t0,r4"},
        {x_form(31, 5, 3, 0, 597), 0, "lswi\tr5,r3,32"},
        {d_form(32, 3, 0, 0xFFFC), 0, "lwz\tr3,-4(0)"},
        {d_form(50, 1, 4, 16), 0, "lfd\tf1,16(r4)"},
        {x_form(31, 2, 0, 7, 599), 0, "lfdx\tf2,0,r7"},
        {x_form(31, 3, 4, 5, 150, 1), 0, "stwcx.\tr3,r4,r5"},
        {x_form(63, 0, 1, 2, 0) | 3 << 23, 0, "fcmpu\tcr3,f1,f2"},
        {x_form(63, 1, 2, 3, 29) | 4 << 6, 0, "fmadd\tf1,f2,f4,f3"},
        {x_form(59, 1, 2, 0, 25, 1) | 4 << 6, 0, "fmuls.\tf1,f2,f4"},
        {x_form(63, 0, 0, 0, 134) | 7 << 23 | 9 << 12, 0, "mtfsfi\tcr7,9"},
        {x_form(11, 0, 3, 0, 0) | 7 << 23 | 0xFFFF, 0, "cmpwi\tcr7,r3,-1"},
    };
    for (const text_case &c : cases) {
        ppc_disasm_result_t r;
        // The model cannot be the 601 here, since that one shows mftb as data. A return of 0 means
        // the word was decoded.
        EXPECT_EQ(ppc_disassemble(c.word, c.address, PPC_604, &r), 0) << std::hex << c.word;
        EXPECT_STREQ(r.text, c.text) << std::hex << c.word;
    }
}

TEST(PpcDisasm, FlowAndTargets)
{
    // A relative target is the address plus the signed displacement, so 0x1000 - 8 gives 0xFF8.
    // Branches through a register, rfi and sc still count as flow changes, but have no target
    // known from the word, so has_target and target are both 0.
    const struct {
        uint32_t word;
        uint32_t address;
        uint32_t flow, has_target, target;
    } cases[] = {
        {bc_form(16, 0, -8), 0x1000, 1, 1, 0xFF8},
        {bc_form(20, 0, -8) | 2, 0x1000, 1, 1, 0xFFFFFFF8},  // absolute
        {18u << 26 | 0x02000000, 0x10, 1, 1, 0xFE000010},    // LI sign-extends
        {x_form(19, 20, 0, 0, 16), 0, 1, 0, 0},
        {x_form(19, 0, 0, 0, 50), 0, 1, 0, 0},  // rfi
        {17u << 26 | 2, 0, 1, 0, 0},            // sc
        {d_form(14, 3, 0, 1), 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        ppc_disasm_result_t r;
        ppc_disassemble(c.word, c.address, PPC_750, &r);
        EXPECT_EQ(r.flow, c.flow) << r.text;
        EXPECT_EQ(r.has_target, c.has_target) << r.text;
        EXPECT_EQ(r.target, c.target) << r.text;
        EXPECT_EQ(r.word, c.word);
        EXPECT_EQ(r.address, c.address);
    }
}

TEST(PpcDisasm, ModelChecks)
{
    // With on_601 true, the 601 decodes the word and the 604 and 750 do not; with false it is the
    // reverse. A word that decodes on all three models, or on just one of the 604 and 750, does
    // not fit this table.
    const struct {
        uint32_t word;
        bool on_601;
        const char *text;
    } cases[] = {
        {x_form(31, 3, 4, 5, 264), true, "doz\tr3,r4,r5"},
        {spr_form(339, 3, 0), true, "mfspr\tr3,mq"},
        {spr_form(467, 3, 20), true, "mtspr\trtcu,r3"},
        {d_form(9, 3, 4, 5), true, "dozi\tr3,r4,5"},
        {17u << 26, true, "sc"},  // the 601's sc with LEV other than 2
        {spr_form(371, 3, 268), false, "mftb\tr3"},
        {x_form(59, 1, 0, 2, 24), false, "fres\tf1,f2"},
        {x_form(63, 1, 0, 2, 26), false, "frsqrte\tf1,f2"},
        {x_form(63, 1, 2, 3, 23) | 4 << 6, false, "fsel\tf1,f2,f4,f3"},
        {x_form(31, 1, 2, 3, 983), false, "stfiwx\tf1,r2,r3"},
        {x_form(31, 0, 0, 0, 566), false, "tlbsync"},
    };
    for (const auto &c : cases) {
        for (uint32_t model : {PPC_601, PPC_604, PPC_750}) {
            ppc_disasm_result_t r;
            // Comparing the two booleans covers both directions. For fsel, on_601 is false: the
            // 604 gives false == false, so the text is expected, and the 601 gives true == false,
            // so data is expected.
            const bool shown = (model == PPC_601) == c.on_601;
            EXPECT_EQ(ppc_disassemble(c.word, 0, model, &r), shown ? 0 : 1) << c.text;
            char data[32];
            snprintf(data, sizeof data, ".long\t$%08X", c.word);
            EXPECT_STREQ(r.text, shown ? c.text : data) << model;
        }
    }
}

TEST(PpcDisasm, UndecodableWordsShowAsData)
{
    // Each word must fail on all three models, so an entry should have a single defect that none
    // of them accepts. The sc entry keeps bit 1 set for this reason: without it the 604 and 750
    // would reject the word anyway, and the reserved field would go untested there.
    const uint32_t words[] = {
        0,
        4u << 26 | 0x1234,
        30u << 26,
        x_form(63, 1, 0, 2, 22),           // fsqrt
        x_form(31, 3, 4, 5, 104),          // neg with rB set
        x_form(31, 3, 4, 5, 87, 1),        // lbzx with Rc
        x_form(31, 3, 4, 5, 150),          // stwcx without Rc
        x_form(31, 1, 4, 5, 1014),         // dcbz with bits 21-25 set
        x_form(31, 0, 0, 1, 566),          // tlbsync with rB set
        x_form(31, 3, 12, 8, 371, 1),      // mftb with Rc
        x_form(59, 1, 2, 3, 21) | 4 << 6,  // fadds with frC set
        x_form(59, 1, 2, 3, 25) | 4 << 6,  // fmuls with frB set
        bc_form(21, 0, 8),                 // BO 0x15
        bc_form(24, 0, 8),                 // BO 0x18
        17u << 26 | 1 << 16 | 2,           // sc with bits 16-25 set
        x_form(19, 0, 0, 0, 1),
        x_form(31, 0, 0, 0, 1),
        x_form(59, 0, 0, 0, 1),
        x_form(63, 0, 0, 0, 1),
    };
    for (uint32_t word : words)
        for (uint32_t model : {PPC_601, PPC_604, PPC_750}) {
            ppc_disasm_result_t r;
            // Filling the record with a nonzero pattern exposes bytes the call leaves unwritten.
            // The data text takes just 15 characters, so a zero in the last byte of the buffer
            // cannot come from its terminator.
            std::memset(&r, 0xAA, sizeof r);
            EXPECT_EQ(ppc_disassemble(word, 0x100, model, &r), 1) << std::hex << word;
            char data[32];
            snprintf(data, sizeof data, ".long\t$%08X", word);
            EXPECT_STREQ(r.text, data);
            EXPECT_EQ(r.invalid, 1u);
            // The whole record is cleared first.
            EXPECT_EQ(r.text[sizeof r.text - 1], 0);
        }
}

TEST(PpcDisasm, FormatterCutsLongText)
{
    // The record starts zeroed because the formatter is called directly here, without
    // ppc_disassemble to clear it first.
    ppc_disasm_result_t r{};
    const std::string long_text(200, 'x');
    ppc_disasm_printf(&r, "%s", long_text.c_str());
    EXPECT_EQ(std::strlen(r.text), 95u);
    char small[8] = "unset";
    // The size includes the terminator: of the ten characters, seven fit in the eight bytes.
    ppc_disasm_format(small, sizeof small, "%s", "abcdefghij");
    EXPECT_STREQ(small, "abcdefg");
    ppc_disasm_format(small, 0, "%s", "z");  // a zero-size buffer is left alone
    // The text from the previous call must survive whole; even a lone terminator written at size 0
    // would make it empty.
    EXPECT_STREQ(small, "abcdefg");
}

}  // namespace
