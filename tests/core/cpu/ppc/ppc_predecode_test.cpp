// The PowerPC predecoder: which handler each word gets with which operands,
// the handler names, and the routines the execution paths share with it.

#include <cstring>

#include "core/cpu/ppc/ppc_predecode.h"
#include "ppc_fixture.h"

namespace {

using ppctest::PpcTest;

// Reads the assembled guest cases as big-endian words, in file order. The division by 4 drops an
// incomplete word at the end of the file.
std::vector<uint32_t> case_words()
{
    std::vector<uint8_t> bytes = tqtest::read_file(tqtest::guest_path("ppc_predecode_cases.bin"));
    std::vector<uint32_t> w(bytes.size() / 4);
    for (size_t i = 0; i < w.size(); i++)
        w[i] = memory_load_be<uint32_t>(&bytes[4 * i]);
    return w;
}

// One expected decoding, matched to the file's word of the same index. A third operand goes in
// imm, like the 20 of the ADD row. A branch row has its target there: a word index when the target
// lies in the same page (_IN), the full address otherwise (_OUT).
struct Case {
    uint32_t address;
    uint16_t id;
    uint8_t a;
    uint8_t b;
    uint32_t imm;  // checked unless IMM_WORD
};

// A sentinel for rows whose handler gets the undecoded word in imm. No row may expect this value
// as a real immediate, since the comparison would then be made with the word.
constexpr uint32_t IMM_WORD = 0xDEADBEEF;  // the immediate is the word itself

// In the order of ppc_predecode_cases.ppc.s; the page base is the address
// with the low 12 bits clear.
const Case CASES[] = {
    {0x2000, PPC_F_LI, 12, 0, 0},
    {0x2000, PPC_F_ORI, 0, 0, 0},
    {0x2000, PPC_F_NOP, 0, 0, IMM_WORD},
    {0x1000, PPC_F_B_OUT, 0, 0, 0x0FFC},
    {0x1000, PPC_F_BL_IN, 0, 0, 1},
    {0x2000, PPC_H_BC, 0, 0, IMM_WORD},
    {0x2000, PPC_H_BC, 0, 0, IMM_WORD},
    {0x2000, PPC_H_BC, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_F_BLR, 0, 0, 0},
    {0x2000, PPC_H_BCLR, 0, 0, IMM_WORD},
    {0x2000, PPC_H_LWZ, 0, 0, IMM_WORD},
    {0x2000, PPC_H_LWZU, 0, 0, IMM_WORD},
    {0x2000, PPC_F_LWZ, 12, 16, 8},
    {0x2000, PPC_H_ADD, 0, 0, IMM_WORD},
    {0x2000, PPC_F_ADD, 12, 16, 20},
    {0x2000, PPC_F_ADD_RC, 12, 16, 20},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_SC, 0, 0, IMM_WORD},
    {0x2000, PPC_H_SC_POWER, 0, 0, IMM_WORD},
    {0x2000, PPC_H_SC_POWER, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_MFSPR, 0, 0, IMM_WORD},
    {0x2000, PPC_F_MFLR, 12, 0, 0},
    {0x2000, PPC_F_MTCRF, 20, 0, 0xF000000F},
    {0x2000, PPC_F_ADDI, 12, 16, 0x10000},
    {0x2000, PPC_F_LI, 12, 0, 0xFFFF0000},
    {0x2000, PPC_F_ANDI_RC, 12, 16, 0x80000000},
    {0x2000, PPC_F_CMPWI, 3, 16, 0xFFFFFFFE},
    {0x2000, PPC_F_CMPLWI, 1, 16, 0xFFFF},
    {0x2000, PPC_F_SRAWI_RC, 12, 16, 7},
    {0x2000, PPC_F_NEG, 12, 16, 0},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2FFC, PPC_F_BDNZ_OUT, 31, 0, 0x4FFC},
    {0x2000, PPC_F_BC_T_IN, 31 - 6, 0, 2},
    {0x2008, PPC_F_BC_F_IN, 31 - 10, 0, 0},
    {0x2000, PPC_F_MCRF, 2, 5, 0},
    {0x2000, PPC_F_CRXOR, 3, 4, 5},
    {0x2000, PPC_F_NOP, 0, 0, IMM_WORD},
    {0x2000, PPC_H_TLBSYNC, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_F_BCTR, 0, 0, 0},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_F_MFXER, 12, 0, 0},
    {0x2000, PPC_F_MTCTR, 16, 0, 0},
    {0x2000, PPC_H_TWI, 0, 0, IMM_WORD},
    {0x2000, PPC_H_LMW, 0, 0, IMM_WORD},
    {0x2000, PPC_H_STWCX_DOT, 0, 0, IMM_WORD},
    {0x2000, PPC_H_DOZI, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
    {0x2000, PPC_H_ILLEGAL, 0, 0, IMM_WORD},
};

TEST(PpcPredecode, EachWordGetsItsHandlerAndOperands)
{
    // Words and rows are paired by index, so the guest file and CASES must change together. The
    // fatal size check also keeps the loop from indexing past the table.
    std::vector<uint32_t> words = case_words();
    ASSERT_EQ(words.size(), std::size(CASES));
    for (size_t i = 0; i < words.size(); i++) {
        const Case &c = CASES[i];
        // The 0xAA bytes stand in for stale operands: a row that expects 0 in a or b passes only
        // if the decoder wrote that zero.
        predecode_entry_t e{0, 0xAA, 0xAA, 0};
        // The page base decides between the two branch forms. The BDNZ row at 0x2FFC has base
        // 0x2000 and target 0x4FFC, which is outside the page, so imm keeps the address. The BC_F
        // row at 0x2008 goes back to 0x2000, which is word 0 of its page.
        uint16_t id = ppc_predecode_insn(words[i], c.address, c.address & ~0xFFFu, &e);
        SCOPED_TRACE(testing::Message() << "case " << i << " word " << std::hex << words[i]);
        // Comparing names first makes a failure readable. The id still needs its own check because
        // several ids share the name "?".
        EXPECT_STREQ(ppc_handler_name(id), ppc_handler_name(c.id));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(e.a, c.a);
        EXPECT_EQ(e.b, c.b);
        EXPECT_EQ(e.imm, c.imm == IMM_WORD ? words[i] : c.imm);
    }
}

// The rows sit at the edges of the id ranges: the gaps at 1 and 3 to 15, the first handler at 16,
// and the step past the last one from 323 to 324. They pin the numbers, so a handler inserted
// before one of them shifts its row.
TEST(PpcPredecode, HandlerNames)
{
    const struct {
        // Wider than an id, so that 0x10010 reaches the call whole; its low 16 bits are 0x0010,
        // which is 16 and gives "ABS".
        uint32_t id;
        const char *name;
    } names[] = {{0, "undecoded"},  {1, "?"},          {2, "generic"}, {3, "?"},       {15, "?"},
                 {16, "ABS"},       {95, "ILLEGAL"},   {96, "ISYNC"},  {229, "XORIS"}, {230, "ADD"},
                 {259, "SRAWI_RC"}, {288, "BC_F_OUT"}, {307, "MCRF"},  {323, "STHU"},  {324, "?"},
                 {400, "?"},        {0x10010, "ABS"}};  // taken as 16 bits
    for (const auto &n : names)
        EXPECT_STREQ(ppc_handler_name(n.id), n.name) << n.id;
}

TEST(PpcPredecode, AnEntryIsDecodedFromItsPageWithTheWordKept)
{
    std::vector<uint32_t> words = case_words();
    static predecode_block_t block;
    alignas(8) static uint8_t page[4096];
    std::memset(page, 0, sizeof page);
    // The same word as row 4 of CASES, now at index 1. From address 0x1004 the branch goes to
    // 0x1008, so the index is 2 where that row, at 0x1000, has 1.
    memory_store_be<uint32_t>(page + 4 * 1, words[4]);  // bl .+4
    block.host_page = page;
    ppc_predecode_entry(&block, 1, 0x1000);
    EXPECT_EQ(block.entries[1].id, PPC_F_BL_IN);
    EXPECT_EQ(block.entries[1].imm, 2u);  // the word after it, in the page at 0x1000
    uint32_t copy;
    // The page holds the word in big-endian order, but the copy is compared as a host integer:
    // page_copy has it in host byte order.
    std::memcpy(&copy, block.page_copy + 4, 4);
    EXPECT_EQ(copy, words[4]);
}

// The TO bits select signed less (0x10), signed greater (0x08), equal (0x04), unsigned less (0x02)
// and unsigned greater (0x01). 0xFFFFFFFF against 1 is -1 when signed and the largest value when
// unsigned, so 0x10 and 0x01 trap while 0x08 and 0x02 do not.
TEST(PpcPredecode, TrapConditions)
{
    const struct {
        uint32_t to, a, b;
        bool trap;
    } cases[] = {
        {0x10, 0xFFFFFFFF, 1, true},  {0x02, 0xFFFFFFFF, 1, false}, {0x01, 0xFFFFFFFF, 1, true},
        {0x08, 0xFFFFFFFF, 1, false}, {0x04, 5, 5, true},           {0x1B, 5, 5, false},
        {0x00, 1, 2, false},          {0x1F, 1, 2, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ppc_trap_test(c.to, c.a, c.b), c.trap) << c.to << " " << c.a << " " << c.b;
}

// Each CRM bit widens to one four-bit CR field, the highest bit to the highest field. In 0x24, bit
// 0x20 gives 0x00F00000 and bit 0x04 gives 0x00000F00.
TEST(PpcPredecode, CrmMask)
{
    EXPECT_EQ(ppc_crm_mask(0x80), 0xF0000000u);
    EXPECT_EQ(ppc_crm_mask(0x01), 0x0000000Fu);
    EXPECT_EQ(ppc_crm_mask(0xFF), 0xFFFFFFFFu);
    EXPECT_EQ(ppc_crm_mask(0x24), 0x00F00F00u);
}

TEST(PpcPredecode, SingleAndDoubleStorageConversions)
{
    const struct {
        uint32_t single;
        uint64_t dbl;
    } up[] = {
        {0x7F800001, 0x7FF0000020000000ull},  // a signalling NaN stays signalling
        {0x3F800000, 0x3FF0000000000000ull}, {0x80000000, 0x8000000000000000ull},
        {0x00000001, 0x36A0000000000000ull},  // the smallest denormal becomes normal
        {0xFF800000, 0xFFF0000000000000ull},
    };
    // Each pair is checked in both directions, so widening must lose nothing. For 0x00000001,
    // which is 2^-149, the double's exponent field is 1023 - 149 = 874, or 0x36A.
    for (const auto &c : up) {
        EXPECT_EQ(ppc_single_to_double(c.single), c.dbl) << std::hex << c.single;
        EXPECT_EQ(ppc_double_to_single(c.dbl), c.single) << std::hex << c.dbl;
    }
    // Out of single range: truncation, denormals and zero, never rounding.
    EXPECT_EQ(ppc_double_to_single(0x3FF0000001FFFFFFull), 0x3F800000u);
    // Exponent field 0x380 means 2^-127, too small for a normal single. As a denormal it is 2^22
    // units of 2^-149, hence 0x00400000.
    EXPECT_EQ(ppc_double_to_single(0x3800000000000000ull), 0x00400000u);  // 2^-127
    // Exponent field 0x369 means 2^-150, half the smallest denormal. The magnitude becomes zero
    // and the sign bit stays.
    EXPECT_EQ(ppc_double_to_single(0xB690000000000000ull), 0x80000000u);  // below 2^-149
}

}  // namespace
