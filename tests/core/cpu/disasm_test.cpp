// The 68K disassembler's text and lengths, its fallback for undecodable and
// truncated input, and its buffer handling.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/disasm.h"
#include "core/shell/debug_atrap.h"
#include "support/test_support.h"

namespace {

// One table row, holding the opcode and its extension words, the exact line expected, and the
// length expected. The words must not be empty, because check_cases reads the first one to label a
// failure.
struct disasm_case {
    std::vector<uint16_t> words;
    // Compared character for character, so the tab between mnemonic and operands, the zero padding
    // and the sign of a displacement are all part of what a row pins down.
    const char *text;
    // Counted in 16-bit words with the opcode included, not in bytes: MOVE.L $12345678,D0 is one
    // opcode plus two address words, so 3.
    int length;
};

// Disassembles from a 16-word array (the rest zero), as the debugger does.
std::string disasm16(const std::vector<uint16_t> &words, int *length)
{
    // Zeroing matters because the disassembler is handed the bare array with no count. Words that
    // a row leaves out then read as 0 rather than as stack garbage, and the result is the same on
    // every run.
    uint16_t buf[16] = {};
    // The second bound keeps an overlong row inside the array; words from the seventeenth on would
    // be dropped without a message.
    for (size_t i = 0; i < words.size() && i < 16; i++)
        buf[i] = words[i];
    char text[128];
    *length = m68k_disassemble(buf, text, sizeof text);
    // The conversion to std::string copies the characters out before the local buffer goes away.
    // It relies on the disassembler having terminated the text.
    return text;
}

// Runs each row through disasm16 and compares text and length separately. Both checks are EXPECT,
// so a wrong row is reported and the rest of the table still runs.
void check_cases(const std::vector<disasm_case> &cases)
{
    for (const disasm_case &c : cases) {
        int length = 0;
        const std::string text = disasm16(c.words, &length);
        // Needs 6 bytes: the dollar sign, four hex digits and the terminator. A uint16_t cannot
        // print wider than four digits under %04X.
        char first[8];
        snprintf(first, sizeof first, "$%04X", c.words[0]);
        // The left side is a std::string, so this compares contents and not pointers. The opcode
        // is appended because a failure inside the loop would otherwise not say which row it came
        // from.
        EXPECT_EQ(text, c.text) << first;
        EXPECT_EQ(length, c.length) << first;
    }
}

// Covers the addressing modes through MOVE and its neighbours. A brief extension word packs the
// index: in $BCFC the top bit and the next three give A3, the following bit gives .L, the two
// scale bits give *4, and the low byte $FC is -4, hence -$4(A1,A3.L*4). A byte immediate takes a
// whole word but shows only its low byte, so $12FF prints as #$FF.
TEST(Disasm, EffectiveAddressesAndMove)
{
    // PC-relative operands are printed relative to the start of the instruction, while the CPU
    // counts from the extension word. So $0010 in the second word becomes *+$12, and in the CMPI.W
    // row, where the immediate pushes it to the third word, the same $0010 becomes *+$14. Code
    // that always added 2 would pass the first and fail the second.
    check_cases({
        {{0x4E71}, "NOP", 1},
        {{0x4AFC}, "ILLEGAL", 1},
        {{0xFFFF}, "DC.W\t$FFFF", 1},
        {{0x2039, 0x1234, 0x5678}, "MOVE.L\t$12345678,D0", 3},
        {{0x3340, 0x0008}, "MOVE.W\tD0,$8(A1)", 2},
        {{0x237C, 0x1234, 0x5678, 0x0010}, "MOVE.L\t#$12345678,$10(A1)", 4},
        {{0x3038, 0x8000}, "MOVE.W\t$FFFF8000,D0", 2},
        {{0x3038, 0x1234}, "MOVE.W\t$1234,D0", 2},
        {{0x1029, 0xFFF0}, "MOVE.B\t-$10(A1),D0", 2},
        {{0x1031, 0xBCFC}, "MOVE.B\t-$4(A1,A3.L*4),D0", 2},
        {{0x1031, 0x3000}, "MOVE.B\t$0(A1,D3.W*1),D0", 2},
        {{0x101B}, "MOVE.B\t(A3)+,D0", 1},
        {{0x1023}, "MOVE.B\t-(A3),D0", 1},
        {{0x1012}, "MOVE.B\t(A2),D0", 1},
        {{0x103C, 0x12FF}, "MOVE.B\t#$FF,D0", 2},
        {{0x303C, 0x0005}, "MOVE.W\t#$5,D0", 2},
        {{0x203C, 0x0001, 0x0000}, "MOVE.L\t#$10000,D0", 3},
        {{0x203A, 0x0010}, "MOVE.L\t*+$12,D0", 2},
        {{0x203A, 0xFFF0}, "MOVE.L\t*-$E,D0", 2},
        {{0x203B, 0x0006}, "MOVE.L\t*+$0008(D0.W*1),D0", 2},
        {{0x203B, 0x28F0}, "MOVE.L\t*-$000E(D2.L*1),D0", 2},
        {{0x0C7A, 0x1234, 0x0010}, "CMPI.W\t#$1234,*+$14", 3},
        {{0x1240}, "DC.W\t$1240", 1},  // MOVE.B to an address register
        {{0x3240}, "MOVEA.W\tD0,A1", 1},
        {{0x2248}, "MOVEA.L\tA0,A1", 1},
        // The destination's words follow the source's.
        {{0x23B0, 0x0132, 0x0010, 0x1234, 0x0000, 0x0170, 0x0002, 0x0000},
         "MOVE.L\t([$101234,A0,D0.W*1],$0),$20000(A1)",
         8},
        {{0x33FC, 0x1234, 0x0000, 0x8000}, "MOVE.W\t#$1234,$00008000", 4},
    });
}

// Bit 8 of the extension word selects the full format, where base register and index can each be
// suppressed and both displacements have their own size. Empty places keep their comma, as in
// ([,A0]) or (,D1.L*4), so the reader can tell a missing base from a missing index.
TEST(Disasm, FullFormatExtension)
{
    // For example $0170 has the index suppressed and a long base displacement, so $0012 $0000
    // follow and the length is 1 + 1 + 2 = 4. The displacement is printed as stored, $120000(PC),
    // without the adjustment to the instruction start that the brief form gets. In $0123 the base
    // displacement is a word, $FF00 or -$100, and the outer one is long, $FFFFFFF0 or -$10, which
    // makes 5 words.
    check_cases({
        {{0x2030, 0x0132, 0x0010, 0x1234, 0x0000}, "MOVE.L\t([$101234,A0,D0.W*1],$0),D0", 5},
        {{0x2030, 0x0115}, "MOVE.L\t([,A0],D0.W*1),D0", 2},
        {{0x203B, 0x0170, 0x0012, 0x0000}, "MOVE.L\t$120000(PC),D0", 4},
        {{0x2030, 0x0126, 0x0100, 0x0040}, "MOVE.L\t([$100,A0],D0.W*1,$40),D0", 4},
        {{0x2030, 0x0123, 0xFF00, 0xFFFF, 0xFFF0}, "MOVE.L\t([-$100,A0,D0.W*1],-$10),D0", 5},
        {{0x2030, 0x0151}, "MOVE.L\t([,A0]),D0", 2},
        {{0x2030, 0x0152, 0x0008}, "MOVE.L\t([,A0],$8),D0", 3},
        {{0x2030, 0x01D1}, "MOVE.L\t([,]),D0", 2},
        {{0x2030, 0x01D0}, "MOVE.L\t$0,D0", 2},             // nothing but a null displacement
        {{0x2030, 0x01E0, 0x1234}, "MOVE.L\t$1234,D0", 3},  // displacement alone
        {{0x2030, 0x0150}, "MOVE.L\t(A0),D0", 2},
        {{0x2030, 0x0160, 0x0010}, "MOVE.L\t$10(A0),D0", 3},
        {{0x2030, 0x1D90}, "MOVE.L\t(,D1.L*4),D0", 2},
        {{0x2030, 0x1DA0, 0xFFFE}, "MOVE.L\t-$2(,D1.L*4),D0", 3},
        {{0x2030, 0x1D10}, "MOVE.L\t(A0,D1.L*4),D0", 2},
        {{0x2030, 0x1120, 0x0004}, "MOVE.L\t$4(A0,D1.W*1),D0", 3},
        {{0x203B, 0x0151}, "MOVE.L\t([,PC]),D0", 2},
        // Reserved forms: BD SIZE 0, I/IS 4, and I/IS 4-7 with the index suppressed.
        {{0x2030, 0x0100}, "DC.W\t$2030", 1},
        {{0x2030, 0x0114}, "DC.W\t$2030", 1},
        {{0x2030, 0x0155}, "DC.W\t$2030", 1},
    });
}

TEST(Disasm, Line0)
{
    // In the CAS2.W row each extension word names one address, one update and one compare
    // register. $9142 gives A1, D5 and D2, and $A0C3 gives A2, D3 and D3; the text regroups them
    // by role into D2:D3,D5:D3,(A1):(A2). The DC.W rows mark operand limits: BTST accepts a
    // PC-relative operand, but BCHG, which writes, does not.
    check_cases({
        {{0x003C, 0x0012}, "ORI.B\t#$12,CCR", 2},
        {{0x007C, 0x2700}, "ORI.W\t#$2700,SR", 2},
        {{0x0000, 0x0005}, "ORI.B\t#$5,D0", 2},
        {{0x0050, 0x0005}, "ORI.W\t#$0005,(A0)", 2},
        {{0x0080, 0x0000, 0x0001}, "ORI.L\t#$00000001,D0", 3},
        {{0x00BC, 0x0000, 0x0001}, "DC.W\t$00BC", 1},  // ORI.L to an immediate
        {{0x023C, 0x00FE}, "ANDI.B\t#$FE,CCR", 2},
        {{0x027C, 0xF8FF}, "ANDI.W\t#$F8FF,SR", 2},
        {{0x0241, 0x00FF}, "ANDI.W\t#$00FF,D1", 2},
        {{0x0400, 0x0001}, "SUBI.B\t#$1,D0", 2},
        {{0x0440, 0x0001}, "SUBI.W\t#$0001,D0", 2},
        {{0x0480, 0x0000, 0x0001}, "SUBI.L\t#$00000001,D0", 3},
        {{0x047C, 0x0001}, "DC.W\t$047C", 1},  // no SUBI to SR
        {{0x0600, 0x0080}, "ADDI.B\t#$80,D0", 2},
        {{0x0645, 0x0005}, "ADDI.W\t#$5,D5", 2},
        {{0x0680, 0x0000, 0x0001}, "ADDI.L\t#$1,D0", 3},
        {{0x0A3C, 0x001F}, "EORI.B\t#$1F,CCR", 2},
        {{0x0A7C, 0x0700}, "EORI.W\t#$0700,SR", 2},
        {{0x0A00, 0x00FF}, "EORI.B\t#$FF,D0", 2},
        {{0x0A50, 0x0005}, "EORI.W\t#$0005,(A0)", 2},
        {{0x0A80, 0x0000, 0x0001}, "EORI.L\t#$00000001,D0", 3},
        {{0x0C00, 0x0041}, "CMPI.B\t#$41,D0", 2},
        {{0x0C40, 0x0005}, "CMPI.W\t#$5,D0", 2},
        {{0x0C80, 0x0000, 0x0001}, "CMPI.L\t#$00000001,D0", 3},
        {{0x00D0, 0x1000}, "CMP2.B\t(A0),D1", 2},
        {{0x02D0, 0xA800}, "CHK2.W\t(A0),A2", 2},
        {{0x04FA, 0x3000, 0x001C}, "CMP2.L\t*+$20,D3", 3},
        {{0x06D0, 0x0003}, "CALLM\t#$3,(A0)", 2},
        {{0x06C3}, "RTM\tD3", 1},
        {{0x06CB}, "RTM\tA3", 1},
        {{0x0800, 0x0027}, "BTST\t#$27,D0", 2},  // the whole word, not reduced
        {{0x083A, 0x0001, 0x002C}, "BTST\t#$1,*+$30", 3},
        {{0x0845, 0x001F}, "BCHG\t#$1F,D5", 2},
        {{0x08AE, 0x0000, 0xFFFF}, "BCLR\t#$0,-$1(A6)", 3},
        {{0x08D0, 0x0007}, "BSET\t#$7,(A0)", 2},
        {{0x087A, 0x0001, 0x0000}, "DC.W\t$087A", 1},  // BCHG on a PC-relative operand
        {{0x0300}, "BTST\tD1,D0", 1},
        {{0x053C, 0x0055}, "BTST\tD2,#$55", 2},
        {{0x0358}, "BCHG\tD1,(A0)+", 1},
        {{0x05A1}, "BCLR\tD2,-(A1)", 1},
        {{0x07C4}, "BSET\tD3,D4", 1},
        {{0x0308, 0x0004}, "MOVEP.W\t$0004(A0),D1", 2},
        {{0x0549, 0xFFFC}, "MOVEP.L\t$FFFC(A1),D2", 2},
        {{0x078A, 0x0100}, "MOVEP.W\tD3,$0100(A2)", 2},
        {{0x09CB, 0x0000}, "MOVEP.L\tD4,$0000(A3)", 2},
        {{0x0AD0, 0x0040}, "CAS.B\tD0,D1,(A0)", 2},
        {{0x0CE9, 0x00C2, 0x0010}, "CAS.W\tD2,D3,$10(A1)", 3},
        {{0x0EF9, 0x0144, 0x1234, 0x5678}, "CAS.L\tD4,D5,$12345678", 4},
        {{0x0AC0, 0x0040}, "DC.W\t$0AC0", 1},  // CAS on a data register
        {{0x0CFC, 0x9142, 0xA0C3}, "CAS2.W\tD2:D3,D5:D3,(A1):(A2)", 3},
        {{0x0EFC, 0x4080, 0xD0C1}, "CAS2.L\tD0:D1,D2:D3,(D4):(A5)", 3},
        {{0x0E10, 0x0000}, "MOVES.B\t(A0),D0", 2},
        {{0x0E59, 0x1800}, "MOVES.W\tD1,(A1)+", 2},
        {{0x0EA3, 0xA800}, "MOVES.L\tA2,-(A3)", 2},
        {{0x0E80, 0x0800}, "DC.W\t$0E80", 1},  // MOVES with a data register operand
    });
}

TEST(Disasm, Line4)
{
    // The MOVEM mask is read in reverse for -(An). With $48E7 the mask $F002 has bit 15 as D0,
    // giving D0-D3, and bit 1 as A6; with (A0) as destination bit 0 is D0, so $03C0 covers bits 6
    // to 9. These print as the single range D6-A1, because ranges run across the border between
    // data and address registers. An empty mask leaves the list blank but keeps the comma.
    check_cases({
        {{0x4000}, "NEGX.B\tD0", 1},
        {{0x4050}, "NEGX.W\t(A0)", 1},
        {{0x40A9, 0x0004}, "NEGX.L\t$4(A1)", 2},
        {{0x40C0}, "MOVE\tSR,D0", 1},
        {{0x4181}, "CHK.W\tD1,D0", 1},
        {{0x45BC, 0x0064}, "CHK.W\t#$64,D2", 2},
        {{0x493C, 0x0001, 0x0000}, "CHK.L\t#$10000,D4", 3},
        {{0x49C5}, "EXTB.L\tD5", 1},
        {{0x43D0}, "LEA\t(A0),A1", 1},
        {{0x49FA, 0x003E}, "LEA\t*+$40,A4", 2},
        {{0x4200}, "CLR.B\tD0", 1},
        {{0x4258}, "CLR.W\t(A0)+", 1},
        {{0x42B9, 0x1234, 0x5678}, "CLR.L\t$12345678", 3},
        {{0x4248}, "DC.W\t$4248", 1},  // CLR of an address register
        {{0x42C1}, "MOVE\tCCR,D1", 1},
        {{0x4401}, "NEG.B\tD1", 1},
        {{0x44FC, 0x001F}, "MOVE\t#$1F,CCR", 2},
        {{0x4684}, "NOT.L\tD4", 1},
        {{0x46FC, 0x2700}, "MOVE\t#$2700,SR", 2},
        {{0x480E, 0xFFFF, 0xFFF8}, "LINK.L\tA6,#$FFFFFFF8", 3},
        {{0x4800}, "NBCD\tD0", 1},
        {{0x484B}, "BKPT\t#$3", 1},
        {{0x4847}, "SWAP\tD7", 1},
        {{0x4850}, "PEA\t(A0)", 1},
        {{0x4880}, "EXT.W\tD0", 1},
        {{0x48C1}, "EXT.L\tD1", 1},
        {{0x4890, 0x000F}, "MOVEM.W\tD0-D3,(A0)", 2},
        {{0x48E7, 0xF002}, "MOVEM.L\tD0-D3/A6,-(A7)", 2},
        {{0x48E7, 0xAAAA}, "MOVEM.L\tD0/D2/D4/D6/A0/A2/A4/A6,-(A7)", 2},
        {{0x48D0, 0x03C0}, "MOVEM.L\tD6-A1,(A0)", 2},
        {{0x48E7, 0xFFFF}, "MOVEM.L\tD0-A7,-(A7)", 2},
        {{0x48E7, 0x0000}, "MOVEM.L\t,-(A7)", 2},
        {{0x48D0, 0x8001}, "MOVEM.L\tD0/A7,(A0)", 2},
        {{0x4C9F, 0x000F}, "MOVEM.W\t(A7)+,D0-D3", 2},
        {{0x4CFA, 0x0101, 0x001C}, "MOVEM.L\t*+$20,D0/A0", 3},
        {{0x4CA0, 0x0001}, "DC.W\t$4CA0", 1},  // MOVEM from -(An)
        {{0x4A00}, "TST.B\tD0", 1},
        {{0x4A48}, "TST.W\tA0", 1},
        {{0x4ABC, 0x1234, 0x5678}, "TST.L\t#$12345678", 3},
        {{0x4AD1}, "TAS\t(A1)", 1},
        {{0x4C00, 0x1401}, "MULU.L\tD0,D1:D1", 2},
        {{0x4C10, 0x3C02}, "MULS.L\t(A0),D2:D3", 2},
        {{0x4C3C, 0x0000, 0x0001, 0x0000}, "MULU.L\t#$10000,D0", 4},
        {{0x4C41, 0x3402}, "DIVU.L\tD1,D2:D3", 2},
        {{0x4E40}, "TRAP\t#$0", 1},
        {{0x4E4F}, "TRAP\t#$F", 1},
        {{0x4E56, 0xFFF0}, "LINK\tA6,#$FFF0", 2},
        {{0x4E5E}, "UNLK\tA6", 1},
        {{0x4E63}, "MOVE\tA3,USP", 1},
        {{0x4E6C}, "MOVE\tUSP,A4", 1},
        {{0x4E70}, "RESET", 1},
        {{0x4E72, 0x2700}, "STOP\t#$2700", 2},
        {{0x4E73}, "RTE", 1},
        {{0x4E74, 0x0008}, "RTD\t#$8", 2},
        {{0x4E75}, "RTS", 1},
        {{0x4E76}, "TRAPV", 1},
        {{0x4E77}, "RTR", 1},
        {{0x4E78}, "DC.W\t$4E78", 1},
        {{0x4E7A, 0x0002}, "MOVEC\tCACR,D0", 2},
        {{0x4E7B, 0x1001}, "MOVEC\tD1,DFC", 2},
        {{0x4E7A, 0xA807}, "MOVEC\tSRP,A2", 2},
        {{0x4E7B, 0x7004}, "MOVEC\tD7,ITT0", 2},
        {{0x4E7A, 0x0123}, "MOVEC\t$123,D0", 2},  // a code no model names
        {{0x4E90}, "JSR\t(A0)", 1},
        {{0x4EFB, 0x00EE}, "JMP\t*-$0010(D0.W*1)", 2},
        {{0x4E98}, "DC.W\t$4E98", 1},  // JSR (A0)+
        {{0x4940}, "DC.W\t$4940", 1},
    });
}

// Branch targets are printed from the start of the instruction, so 2 is added to the stored
// displacement: $51C8 with $FFFA is -6 + 2, hence *-$0004. The same holds for byte and long forms,
// where $6580 gives -128 + 2 = -$007E and $000FFFFE gives $100000.
TEST(Disasm, Lines5To7)
{
    // ADDQ and SUBQ have a three-bit count in which 0 stands for 8, so $5049 reads #$8. MOVEQ
    // shows its byte as two unsigned digits, #$FF rather than -1, and needs bit 8 clear, which is
    // why $7100 falls back to DC.W.
    check_cases({
        {{0x51C8, 0xFFFA}, "DBF\tD0,*-$0004", 2},
        {{0x50C9, 0x00FE}, "DBT\tD1,*+$0100", 2},
        {{0x56CA, 0xFFFE}, "DBNE\tD2,*+$0000", 2},
        {{0x56FA, 0x0001}, "TPNE.W\t#$1", 2},
        {{0x5DFB, 0x1234, 0x5678}, "TPLT.L\t#$12345678", 3},
        {{0x50FC}, "TT", 1},
        {{0x57FC}, "TEQ", 1},
        {{0x50C0}, "ST\tD0", 1},
        {{0x52E9, 0x0004}, "SHI\t$4(A1)", 2},
        {{0x57FA, 0x0000}, "TPEQ.W\t#$0", 2},
        {{0x57FD}, "DC.W\t$57FD", 1},
        {{0x5200}, "ADDQ.B\t#$1,D0", 1},
        {{0x5049}, "ADDQ.W\t#$8,A1", 1},
        {{0x5892}, "ADDQ.L\t#$4,(A2)", 1},
        {{0x5F1B}, "SUBQ.B\t#$7,(A3)+", 1},
        {{0x554C}, "SUBQ.W\t#$2,A4", 1},
        {{0x5185}, "SUBQ.L\t#$8,D5", 1},
        {{0x5208}, "DC.W\t$5208", 1},  // ADDQ.B to an address register
        {{0x60FE}, "BRA.S\t*+$0000", 1},
        {{0x60FC}, "BRA.S\t*-$0002", 1},
        {{0x6008}, "BRA.S\t*+$000A", 1},
        {{0x6000, 0x0FFE}, "BRA\t*+$1000", 2},
        {{0x60FF, 0x000F, 0xFFFE}, "BRA.L\t*+$100000", 3},
        {{0x6102}, "BSR.S\t*+$0004", 1},
        {{0x6100, 0xFEFE}, "BSR\t*-$0100", 2},
        {{0x61FF, 0xFFEF, 0xFFFE}, "BSR.L\t*-$100000", 3},
        {{0x6580}, "BCS.S\t*-$007E", 1},
        {{0x6F0E}, "BLE.S\t*+$0010", 1},
        {{0x7000}, "MOVEQ\t#$00,D0", 1},
        {{0x7EFF}, "MOVEQ\t#$FF,D7", 1},
        {{0x7100}, "DC.W\t$7100", 1},
    });
}

// In these lines the direction bit would allow a register destination that other instructions
// occupy instead: $8101 is SBCD and not OR.B, $9101 is SUBX, $C101 is ABCD and $D149 is ADDX. A
// decoder that handled the general form first would misname them.
TEST(Disasm, Lines8ToE)
{
    // Zero counts wrap here too: $E141 shifts by 8, and a bit field width of 0 is printed as $20.
    // In a bit field word, bits 11 and 5 choose a register over a number for offset and width.
    // $3825 has both set, giving {D0:D5} with D3 as the result register, while $07C1 has neither
    // and gives offset $1F and width $1.
    check_cases({
        {{0x8340, 0x3030}, "PACK\tD0,D1,#$3030", 2},
        {{0x8348, 0x0000}, "PACK\t-(A0),-(A1),#$0000", 2},
        {{0x8782, 0x3030}, "UNPK\tD2,D3,#$3030", 2},
        {{0x878A, 0xFFFF}, "UNPK\t-(A2),-(A3),#$FFFF", 2},
        {{0x8101}, "SBCD\tD1,D0", 1},
        {{0x8109}, "SBCD\t-(A1),-(A0)", 1},
        {{0x8001}, "OR.B\tD1,D0", 1},
        {{0x8250}, "OR.W\t(A0),D1", 1},
        {{0x8711}, "OR.B\tD3,(A1)", 1},
        {{0x8BB8, 0x1234}, "OR.L\tD5,$1234", 2},
        {{0x80C1}, "DIVU.W\tD1,D0", 1},
        {{0x85D0}, "DIVS.W\t(A0),D2", 1},
        {{0x8048}, "DC.W\t$8048", 1},  // OR.W from an address register
        {{0x9049}, "SUB.W\tA1,D0", 1},
        {{0x9110}, "SUB.B\tD0,(A0)", 1},
        {{0x90C0}, "SUBA.W\tD0,A0", 1},
        {{0x93FC, 0x0001, 0x0000}, "SUBA.L\t#$10000,A1", 3},
        {{0x9101}, "SUBX.B\tD1,D0", 1},
        {{0x9189}, "SUBX.L\t-(A1),-(A0)", 1},
        {{0xD001}, "ADD.B\tD1,D0", 1},
        {{0xD1B0, 0x1002}, "ADD.L\tD0,$2(A0,D1.W*1)", 2},
        {{0xD3C0}, "ADDA.L\tD0,A1", 1},
        {{0xD149}, "ADDX.W\t-(A1),-(A0)", 1},
        {{0xD782}, "ADDX.L\tD2,D3", 1},
        {{0xB001}, "CMP.B\tD1,D0", 1},
        {{0xB049}, "CMP.W\tA1,D0", 1},
        {{0xB0C0}, "CMPA.W\tD0,A0", 1},
        {{0xB5D1}, "CMPA.L\t(A1),A2", 1},
        {{0xB308}, "CMPM.B\t(A0)+,(A1)+", 1},
        {{0xBB8C}, "CMPM.L\t(A4)+,(A5)+", 1},
        {{0xB101}, "EOR.B\tD0,D1", 1},
        {{0xB1B9, 0x1234, 0x5678}, "EOR.L\tD0,$12345678", 3},
        {{0xC001}, "AND.B\tD1,D0", 1},
        {{0xC711}, "AND.B\tD3,(A1)", 1},
        {{0xC0C1}, "MULU.W\tD1,D0", 1},
        {{0xC5D0}, "MULS.W\t(A0),D2", 1},
        {{0xC101}, "ABCD\tD1,D0", 1},
        {{0xC109}, "ABCD\t-(A1),-(A0)", 1},
        {{0xC141}, "EXG\tD0,D1", 1},
        {{0xC149}, "EXG\tA0,A1", 1},
        {{0xC58B}, "EXG\tD2,A3", 1},
        {{0xE200}, "ASR.B\t#$1,D0", 1},
        {{0xE141}, "ASL.W\t#$8,D1", 1},
        {{0xE68A}, "LSR.L\t#$3,D2", 1},
        {{0xE12B}, "LSL.B\tD0,D3", 1},
        {{0xE274}, "ROXR.W\tD1,D4", 1},
        {{0xE595}, "ROXL.L\t#$2,D5", 1},
        {{0xE81E}, "ROR.B\t#$4,D6", 1},
        {{0xEF78}, "ROL.W\tD7,D0", 1},
        {{0xE0D0}, "ASR.W\t(A0)", 1},
        {{0xE3E3}, "LSL.W\t-(A3)", 1},
        {{0xE4F8, 0x1234}, "ROXR.W\t$1234", 2},
        {{0xE7F9, 0x1234, 0x5678}, "ROL.W\t$12345678", 3},
        {{0xE0C0}, "DC.W\t$E0C0", 1},  // memory shift of a data register
        {{0xE8C0, 0x0000}, "BFTST\tD0{#$0:#$20}", 2},
        {{0xE8D0, 0x0848}, "BFTST\t(A0){D1:#$8}", 2},
        {{0xE9C0, 0x3825}, "BFEXTU\tD0{D0:D5},D3", 2},
        {{0xE9FA, 0x1104, 0x000C}, "BFEXTU\t*+$10{#$4:#$4},D1", 3},
        {{0xEAC1, 0x07C1}, "BFCHG\tD1{#$1F:#$1}", 2},
        {{0xEBEA, 0x409E, 0x0010}, "BFEXTS\t$10(A2){#$2:#$1E},D4", 3},
        {{0xECF8, 0x0010, 0x1234}, "BFCLR\t$1234{#$0:#$10}", 3},
        {{0xEDC5, 0x09A7}, "BFFFO\tD5{D6:D7},D0", 2},
        {{0xEEF4, 0x0042, 0x0000}, "BFSET\t$0(A4,D0.W*1){#$1:#$2}", 3},
        {{0xEFD0, 0x2000}, "BFINS\tD2,(A0){#$0:#$20}", 2},
        {{0xEAFA, 0x0000, 0x0010}, "DC.W\t$EAFA", 1},  // BFCHG of a PC-relative operand
    });
}

// Line F is divided by the coprocessor field in bits 11 to 9: here 0 is the PMMU, 1 the FPU, and
// the cache, PFLUSH, PTEST and MOVE16 forms of the 68040 follow. Conditions outside the PMMU's
// sixteen give DC.W.
TEST(Disasm, LineFPmmuAnd68040)
{
    // The displacement of PDBBS sits in the third word, after the condition, so 4 is added rather
    // than 2: $FFFA is -6 + 4, hence *-$0002. In the PTESTR row, $9F51 carries level 7, the read
    // bit, A2 for the descriptor address and function code #1. A function code of neither known
    // form is shown raw as FC?$02, and an unknown command word prints PMMU with length 1, although
    // that word was looked at.
    check_cases({
        {{0xF080, 0x0008}, "PBBS\t*+$000A", 2},
        {{0xF0CC, 0x000F, 0xFFFE}, "PBGS.L\t*+$100000", 3},
        {{0xF090, 0x0008}, "DC.W\t$F090", 1},  // PMMU condition 16
        {{0xF110}, "PSAVE\t(A0)", 1},
        {{0xF127}, "PSAVE\t-(A7)", 1},
        {{0xF15F}, "PRESTORE\t(A7)+", 1},
        {{0xF118}, "DC.W\t$F118", 1},  // PSAVE (A0)+
        {{0xF281, 0x0008}, "FBEQ\t*+$000A", 2},
        {{0xF2D2, 0x000F, 0xFFFE}, "FBGT.L\t*+$100000", 3},
        {{0xF2A0, 0x0000}, "DC.W\t$F2A0", 1},
        {{0xF310}, "FSAVE\t(A0)", 1},
        {{0xF37A, 0x000E}, "FRESTORE\t*+$10", 2},
        {{0xF448}, "CINVL\tDC,(A0)", 1},
        {{0xF491}, "CINVP\tIC,(A1)", 1},
        {{0xF4D8}, "CINVA\tDC/IC", 1},
        {{0xF418}, "CINVA\tNC", 1},
        {{0xF4EA}, "CPUSHL\tDC/IC,(A2)", 1},
        {{0xF473}, "CPUSHP\tDC,(A3)", 1},
        {{0xF4B8}, "CPUSHA\tIC", 1},
        {{0xF440}, "DC.W\t$F440", 1},
        {{0xF4E0}, "DC.W\t$F4E0", 1},
        {{0xF500}, "PFLUSHN\t(A0)", 1},
        {{0xF509}, "PFLUSH\t(A1)", 1},
        {{0xF510}, "PFLUSHAN", 1},
        {{0xF518}, "PFLUSHA", 1},
        {{0xF520}, "DC.W\t$F520", 1},
        {{0xF548}, "PTESTW\t(A0)", 1},
        {{0xF568}, "PTESTR\t(A0)", 1},
        {{0xF550}, "DC.W\t$F550", 1},
        {{0xF620, 0x9000}, "MOVE16\t(A0)+,(A1)+", 2},
        {{0xF602, 0x1234, 0x5678}, "MOVE16\t(A2)+,$12345678", 3},
        {{0xF60B, 0x1234, 0x5678}, "MOVE16\t$12345678,(A3)+", 3},
        {{0xF614, 0x0000, 0x1000}, "MOVE16\t(A4),$00001000", 3},
        {{0xF61D, 0xFFFF, 0xF000}, "MOVE16\t$FFFFF000,(A5)", 3},
        {{0xF628}, "DC.W\t$F628", 1},
        {{0xF800}, "DC.W\t$F800", 1},
        // PMMU general.
        {{0xF010, 0x0A00}, "PMOVE\tTT0,(A0)", 2},
        {{0xF011, 0x0D00}, "PMOVEFD\t(A1),TT1", 2},
        {{0xF000, 0x0000}, "PMMU", 1},
        {{0xF010, 0x2209}, "PLOADR\tD1,(A0)", 2},
        {{0xF029, 0x2013, 0x0008}, "PLOADW\t#3,$8(A1)", 3},
        {{0xF012, 0x2200}, "PLOADR\tSFC,(A2)", 2},
        {{0xF012, 0x2001}, "PLOADW\tDFC,(A2)", 2},
        {{0xF012, 0x2002}, "PLOADW\tFC?$02,(A2)", 2},
        {{0xF000, 0x2400}, "PFLUSHA", 2},
        {{0xF010, 0x2800}, "PVALID\tVAL,(A0)", 2},
        {{0xF02A, 0x2C01, 0x0004}, "PVALID\tA1,$4(A2)", 3},
        {{0xF010, 0x2801}, "PMMU", 1},
        {{0xF000, 0x3071}, "PFLUSH\t#1,#3", 2},
        {{0xF000, 0x30EA}, "PFLUSH\tD2,#7", 2},
        {{0xF000, 0x35F1}, "PFLUSHS\t#1,#15", 2},
        {{0xF010, 0x3800}, "PFLUSH\tSFC,#0,(A0)", 2},
        {{0xF010, 0x3DF1}, "PFLUSHS\t#1,#15,(A0)", 2},
        {{0xF010, 0x4200}, "PMOVE\tTC,(A0)", 2},
        {{0xF013, 0x4D00}, "PMOVEFD\t(A3),CRP", 2},
        {{0xF012, 0x5600}, "PMOVE\tVAL,(A2)", 2},
        {{0xF000, 0x5200}, "DC.W\t$F000", 1},  // PMOVE CAL,D0: control alterable only
        {{0xF010, 0x6200}, "PMOVE\tMMUSR,(A0)", 2},
        {{0xF011, 0x6600}, "PMOVE\tPCSR,(A1)", 2},
        {{0xF010, 0x720C}, "PMOVE\tBAD3,(A0)", 2},
        {{0xF011, 0x7408}, "PMOVE\t(A1),BAC2", 2},
        {{0xF010, 0x9F51}, "PTESTR\t#1,(A0),#7,A2", 2},
        {{0xF010, 0x8000}, "PTESTW\tSFC,(A0),#0", 2},
        {{0xF010, 0xA000}, "PFLUSHR\t(A0)", 2},
        {{0xF03C, 0xA000, 0x1234, 0x5678, 0x9ABC, 0xDEF0}, "PFLUSHR\t#$123456789ABCDEF0", 6},
        {{0xF010, 0xA001}, "PMMU", 1},
        {{0xF010, 0xC000}, "PMMU", 1},
        // PMMU conditionals.
        {{0xF040, 0x0000}, "PSBS\tD0", 2},
        {{0xF069, 0x0009, 0x0004}, "PSWC\t$4(A1)", 3},
        {{0xF048, 0x0000, 0xFFFA}, "PDBBS\tD0,*-$0002", 3},
        {{0xF07C, 0x0000}, "PTRAPBS", 2},
        {{0xF07A, 0x000D, 0x1234}, "PTRAPGC.W\t#$1234", 3},
        {{0xF07B, 0x0003, 0x1234, 0x5678}, "PTRAPLC.L\t#$12345678", 4},
        {{0xF040, 0x0010}, "DC.W\t$F040", 1},
    });
}

// Covers arithmetic, moves of each operand format, control registers, register lists and the
// conditional forms. Immediates are shown as raw hex of their stored size, so a .X or .P operand
// takes six words and the instruction eight. An unknown operation or format keeps its length and
// prints FPU or a question mark for the size instead of falling back to DC.W.
TEST(Disasm, LineFFpu)
{
    // FMOVEM.X lists reverse with the addressing mode as MOVEM's do: for -(A6) the mask $85 has
    // bit 0 as FP0, giving FP0/FP2/FP7, while for (A0) bit 7 is FP0, so $80 means FP0 alone.
    // Unlike MOVEM, registers are listed one by one and not as ranges. FSxx uses only the low bits
    // of its condition word: $FFF8 reduces to $18, which is NGLE.
    check_cases({
        {{0xF200, 0x0422}, "FADD\tFP1,FP0", 2},
        {{0xF200, 0x043A}, "FTST\tFP1", 2},
        {{0xF200, 0x05B2}, "FSINCOS\tFP1,FP2:FP3", 2},
        {{0xF200, 0x0405}, "FPU\t$0405", 2},
        {{0xF200, 0x0440}, "FPU\t$0440", 2},  // a 68040 rounding form: no name
        {{0xF200, 0x5C00}, "FMOVECR\t#$00,FP0", 2},
        {{0xF200, 0x3C00}, "FMOVECR\t#$00,FP0", 2},
        {{0xF200, 0x5EB2}, "FMOVECR\t#$32,FP5", 2},
        {{0xF210, 0x4422}, "FADD.S\t(A0),FP0", 2},
        {{0xF210, 0x4405}, "FPU.S\t(A0),FP0", 2},
        {{0xF200, 0x403A}, "FTST.L\tD0", 2},
        {{0xF23C, 0x4000, 0x1234, 0x5678}, "FMOVE.L\t#$12345678,FP0", 4},
        {{0xF23C, 0x4480, 0x3FC0, 0x0000}, "FMOVE.S\t#$3FC00000,FP1", 4},
        {{0xF23C, 0x5100, 0xFFFE}, "FMOVE.W\t#$FFFE,FP2", 3},
        {{0xF23C, 0x5980, 0x1264}, "FMOVE.B\t#$1264,FP3", 3},  // a byte shows its whole word
        {{0xF23C, 0x5600, 0x3FF8, 0x0000, 0x0000, 0x0000}, "FMOVE.D\t#$3FF8000000000000,FP4", 6},
        {{0xF23C, 0x4A80, 0x3FFF, 0x0000, 0x8000, 0x0000, 0x0000, 0x0000},
         "FMOVE.X\t#$3FFF00008000000000000000,FP5",
         8},
        {{0xF23C, 0x4F00, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001},
         "FMOVE.P\t#$000000000000000000000001,FP6",
         8},
        {{0xF210, 0x55B2}, "FSINCOS.D\t(A0),FP2:FP3", 2},
        {{0xF200, 0x6000}, "FMOVE.L\tFP0,D0", 2},
        {{0xF212, 0x6D85}, "FMOVE.P\tFP3,(A2)", 2},
        {{0xF210, 0x7F90}, "FMOVE.?\tFP7,(A0)", 2},
        {{0xF239, 0x7680, 0x1234, 0x5678}, "FMOVE.D\tFP5,$12345678", 4},
        {{0xF23A, 0x7680, 0x0000}, "DC.W\t$F23A", 1},  // FMOVE out to a PC-relative operand
        {{0xF200, 0xB000}, "FMOVEM.L\tFPCR,D0", 2},
        {{0xF201, 0x9000}, "FMOVEM.L\tD1,FPCR", 2},
        {{0xF23C, 0x8400, 0x1234, 0x5678}, "FMOVEM.L\t#$12345678,FPIAR", 4},
        {{0xF210, 0xB800}, "FMOVEM.L\tFPCR/FPSR,(A0)", 2},
        {{0xF227, 0xBC00}, "FMOVEM.L\tFPCR/FPSR/FPIAR,-(A7)", 2},
        {{0xF21F, 0x9C00}, "FMOVEM.L\t(A7)+,FPCR/FPSR/FPIAR", 2},
        {{0xF229, 0x8C00, 0x0008}, "FMOVEM.L\t$8(A1),FPSR/FPIAR", 3},
        {{0xF227, 0xE0FF}, "FMOVEM.X\tFP0/FP1/FP2/FP3/FP4/FP5/FP6/FP7,-(A7)", 2},
        {{0xF226, 0xE085}, "FMOVEM.X\tFP0/FP2/FP7,-(A6)", 2},
        {{0xF210, 0xF080}, "FMOVEM.X\tFP0,(A0)", 2},
        {{0xF229, 0xF070, 0x0010}, "FMOVEM.X\tFP1/FP2/FP3,$10(A1)", 3},
        {{0xF21F, 0xD0FF}, "FMOVEM.X\t(A7)+,FP0/FP1/FP2/FP3/FP4/FP5/FP6/FP7", 2},
        {{0xF210, 0xD00A}, "FMOVEM.X\t(A0),FP4/FP6", 2},
        {{0xF220, 0xD0FF}, "DC.W\t$F220", 1},  // FMOVEM.X from -(An)
        {{0xF218, 0xF0FF}, "DC.W\t$F218", 1},  // FMOVEM.X to (An)+
        {{0xF240, 0x0001}, "FSEQ\tD0", 2},
        {{0xF269, 0x0012, 0x0004}, "FSGT\t$4(A1)", 3},
        {{0xF241, 0xFFF8}, "FSNGLE\tD1", 2},  // bits above the predicate are ignored
        {{0xF248, 0x0001, 0xFFFC}, "FDBEQ\tD0,*+$0000", 3},
        {{0xF248, 0x000E, 0xFFFA}, "FDBNE\tD0,*-$0002", 3},
        {{0xF27C, 0x0001}, "FTRAPEQ", 2},
        {{0xF27A, 0x0008, 0x1234}, "FTRAPUN.W\t#$1234", 3},
        {{0xF27B, 0x001E, 0x1234, 0x5678}, "FTRAPSNEQ.L\t#$12345678", 4},
    });
}

// The same A-line word can be shown as a Macintosh trap name or as a plain LINEA word, and a
// replaceable global check decides which. The first expectation must come before the hook is
// changed, since it tests the state with none installed.
TEST(Disasm, LineAFollowsTheMacintoshView)
{
    int length = 0;
    EXPECT_EQ(disasm16({0xA9A0}, &length), "_GetResource");  // no check installed: Macintosh names
    EXPECT_EQ(length, 1);

    // Puts the global hook back when the test's scope ends, however it is left. Without it the
    // last lambda would stay installed for tests that run later in the same process.
    struct restore_check {
        // Initialised when the object is created, so the object has to be declared before the
        // first assignment to the hook; otherwise it would save the test's own lambda.
        debug_mac_views_check_t saved = debug_mac_views_check;
        ~restore_check() { debug_mac_views_check = saved; }
    } restore;
    debug_mac_views_check = [] { return false; };
    EXPECT_EQ(disasm16({0xA9A0}, &length), "LINEA\t$A9A0");
    EXPECT_EQ(length, 1);
    debug_mac_views_check = [] { return true; };
    EXPECT_EQ(disasm16({0xA000}, &length), "_Open");
    // $ADA0 is $A9A0 with bit 10 ($0400) set. The bit changes how the trap returns, not which
    // routine it calls, so the name must stay the same.
    EXPECT_EQ(disasm16({0xADA0}, &length), "_GetResource");  // the auto-pop bit set
}

TEST(Disasm, BufferSizes)
{
    // The full line is longer than the 8-byte buffer below, so each call with this instruction has
    // to cut it. The length of 2 still has to come back, since callers step through memory by it.
    uint16_t words[16] = {0x0050, 0x0001};  // ORI.W #1,(A0)
    char text[8];
    memset(text, 'x', sizeof text);
    // A size of 5 leaves room for four characters and the terminator, hence ORI. with the size
    // letter lost.
    EXPECT_EQ(m68k_disassemble(words, text, 5), 2);
    EXPECT_STREQ(text, "ORI.");
    EXPECT_EQ(text[5], 'x');  // nothing past the given size

    memset(text, 'x', sizeof text);
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched, yet
    // the length is still worked out.
    EXPECT_EQ(m68k_disassemble(words, text, 0), 2);
    EXPECT_EQ(text[0], 'x');

    // The length of an undecodable word does not depend on the buffer: a
    // line that turns into DC.W is judged before it is cut.
    uint16_t bad[16] = {0x00BC, 0x0001, 0x0002};  // ORI.L to an immediate
    // Decoded as ORI.L this would take 3 words; the invalid destination turns it into a one-word
    // DC.W. With no room for text the disassembler must still notice that and not return 3.
    EXPECT_EQ(m68k_disassemble(bad, text, 0), 1);
    EXPECT_EQ(m68k_disassemble(bad, text, 3), 1);
    EXPECT_STREQ(text, "DC");

    // No input words gives length 0 and an empty string, the one case here where the length is not
    // at least 1. A loop that advances by the result must therefore stop before its count reaches
    // zero.
    EXPECT_EQ(m68k_disassemble_n(words, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    // A null word pointer also yields 0, even with a count of 4, so the pointer is tested before
    // anything is read through it.
    EXPECT_EQ(m68k_disassemble_n(nullptr, 4, text, sizeof text), 0);
}

// Words whose listing once named a different instruction from the one the CPU
// executes: the unsigned and 32-bit long multiplies and divides, dynamic
// FMOVEM lists, FSINCOS's cosine register, and a branch with displacement
// byte $FF, which only the 68020 and later read as a 32-bit branch.
TEST(Disasm, ListingsReadAsTheCpuExecutes)
{
    // A disasm_case with the CPU model added, because the same words can decode to different text
    // and length from one model to another.
    struct model_case {
        uint32_t model;
        std::vector<uint16_t> words;
        const char *text;
        int length;
    };
    // In the long multiply word bit 11 means signed and bit 10 a 64-bit result, so $0401 prints
    // the pair D1:D0 and $0801 only D0. For divides without bit 10, different remainder and
    // quotient registers give DIVUL or DIVSL, and equal ones give a single register. In FMOVEM,
    // $E810 and $E010 share the low byte $10: bit 11 makes it the register number D1 in the first
    // and the list FP4 in the second. On a 68000, $60FF is a byte displacement of -1, and -1 + 2
    // gives the odd target *+$0001.
    const model_case cases[] = {
        {CPU_68020, {0x4C00, 0x0001}, "MULU.L\tD0,D0", 2},
        {CPU_68020, {0x4C00, 0x0801}, "MULS.L\tD0,D0", 2},
        {CPU_68020, {0x4C00, 0x0401}, "MULU.L\tD0,D1:D0", 2},
        {CPU_68020, {0x4C00, 0x0C01}, "MULS.L\tD0,D1:D0", 2},
        {CPU_68020, {0x4C41, 0x3003}, "DIVU.L\tD1,D3", 2},
        {CPU_68020, {0x4C41, 0x3803}, "DIVS.L\tD1,D3", 2},
        {CPU_68020, {0x4C41, 0x3002}, "DIVUL.L\tD1,D2:D3", 2},
        {CPU_68020, {0x4C41, 0x3802}, "DIVSL.L\tD1,D2:D3", 2},
        {CPU_68020, {0x4C41, 0x3402}, "DIVU.L\tD1,D2:D3", 2},
        {CPU_68020, {0x4C41, 0x3C02}, "DIVS.L\tD1,D2:D3", 2},
        {CPU_68020, {0x4C7C, 0x3002, 0x0001, 0x0000}, "DIVUL.L\t#$10000,D2:D3", 4},
        {CPU_68020, {0xF227, 0xE810}, "FMOVEM.X\tD1,-(A7)", 2},
        {CPU_68020, {0xF227, 0xE010}, "FMOVEM.X\tFP4,-(A7)", 2},  // static: the list itself
        {CPU_68020, {0xF229, 0xF830, 0x0010}, "FMOVEM.X\tD3,$10(A1)", 3},
        {CPU_68020, {0xF21F, 0xD870}, "FMOVEM.X\t(A7)+,D7", 2},
        {CPU_68020, {0xF200, 0x0131}, "FSINCOS\tFP0,FP1:FP2", 2},
        {CPU_68020, {0xF210, 0x55B2}, "FSINCOS.D\t(A0),FP2:FP3", 2},
        {CPU_68000, {0x60FF, 0x000F, 0xFFFE}, "BRA.S\t*+$0001", 1},
        {CPU_68000, {0x61FF, 0x000F, 0xFFFE}, "BSR.S\t*+$0001", 1},
        {CPU_68000, {0x67FF, 0x000F, 0xFFFE}, "BEQ.S\t*+$0001", 1},
        {CPU_68000, {0x6000, 0x0FFE}, "BRA\t*+$1000", 2},
        {CPU_68020, {0x60FF, 0x000F, 0xFFFE}, "BRA.L\t*+$100000", 3},
        {CPU_68030, {0x61FF, 0xFFEF, 0xFFFE}, "BSR.L\t*-$100000", 3},
        {CPU_68040, {0x67FF, 0x000F, 0xFFFE}, "BEQ.L\t*+$100000", 3},
        {0, {0x60FF, 0x000F, 0xFFFE}, "BRA.S\t*+$0001", 1},  // runs as a 68000
    };
    for (const model_case &c : cases) {
        char text[128];
        // Passes the row's own word count instead of a zero-padded array, so each row must supply
        // the words its instruction needs. The 68000 branch rows supply more than they use, which
        // shows that the two extra words are not counted.
        const int length =
            m68k_disassemble_model(c.model, c.words.data(), c.words.size(), text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.model << " $" << std::hex << c.words[0];
        EXPECT_EQ(length, c.length) << c.text;
    }
    // The functions without a model read as the 68020 and later.
    int length = 0;
    // The same words as the 68000 row above, which read there as BRA.S with length 1.
    EXPECT_EQ(disasm16({0x60FF, 0x000F, 0xFFFE}, &length), "BRA.L\t*+$100000");
    EXPECT_EQ(length, 3);
}

// Each instruction of the guest images, handed over in buffers of exactly 1
// to its length in words: a short buffer gives DC.W and length 1, the full
// one the same text as in context, and no word past the buffer is read.
TEST(Disasm, TruncatedInputFallsBackWithoutReadingPastIt)
{
    // Counts across the four images so that the check at the end can tell a real run from one
    // whose loops hardly turned.
    size_t instructions = 0;
    for (const char *name : {"disasm_integer", "disasm_fpu", "disasm_pmmu", "disasm_mmu030"}) {
        const std::vector<uint8_t> bytes =
            tqtest::read_file(tqtest::guest_path(std::string(name) + ".bin"));
        // An empty image would skip the loop below and pass without testing anything, so a file
        // that yields no bytes ends the test here.
        ASSERT_FALSE(bytes.empty()) << name;
        // Integer division drops an odd last byte, which keeps the 2 * i + 1 index below inside
        // the file.
        std::vector<uint16_t> image(bytes.size() / 2);
        // 68K code is big-endian, so the bytes are joined by hand, $4E then $75 into $4E75, and
        // the result does not depend on the host's byte order.
        for (size_t i = 0; i < image.size(); i++)
            image[i] = (uint16_t)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        size_t at = 0;
        // A linear sweep in which each step starts where the previous instruction ended. One wrong
        // length would make the words after it decode out of step.
        while (at < image.size()) {
            char full[128];
            // The real number of remaining words is passed, so the last instruction of an image is
            // held to its limit as well.
            const int length =
                m68k_disassemble_n(image.data() + at, image.size() - at, full, sizeof full);
            // Has to stop the test and not merely report: a length of 0 would leave the position
            // unchanged and the loop would not end.
            ASSERT_GE(length, 1);
            for (int count = 1; count <= length; count++) {
                // An exact heap allocation puts the end of the block right behind the last
                // permitted word, so a memory checker can report a read past it. A larger array
                // would hide such a read.
                std::unique_ptr<uint16_t[]> exact(new uint16_t[count]);
                memcpy(exact.get(), image.data() + at, count * sizeof(uint16_t));
                char text[128];
                const int got = m68k_disassemble_n(exact.get(), count, text, sizeof text);
                // For a three-word instruction this branch runs for 1 and 2 words, and the other
                // one for 3. The fallback names the opcode alone with length 1, not the number of
                // words that happened to be available.
                if (count < length) {
                    char expected[16];
                    snprintf(expected, sizeof expected, "DC.W\t$%04X", image[at]);
                    EXPECT_EQ(got, 1) << name << " " << full << " in " << count << " words";
                    EXPECT_STREQ(text, expected)
                        << name << " " << full << " in " << count << " words";
                } else {
                    EXPECT_EQ(got, length) << name << " " << full;
                    EXPECT_STREQ(text, full) << name;
                }
            }
            at += length;
            instructions++;
        }
    }
    // A floor and not an exact count, so the images can grow without a change here, while a sweep
    // that ends early still fails.
    EXPECT_GT(instructions, 500u);
}

// Random words: every result is a non-empty line of at most 11 words, the
// text never depends on a word past that length (but for "PMMU", which
// counts only its opcode), and DC.W always has length 1.
TEST(Disasm, RandomWordsStayWithinTheirLength)
{
    // A fixed seed repeats the same words on each run with a given standard library, so a failure
    // can be reproduced. The distribution's mapping is left to the library, so another one may
    // produce different words.
    std::mt19937 rng(68040);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    for (int n = 0; n < 100000; n++) {
        // Sixteen words exceed the longest instruction checked below, so the call without a count
        // stays inside the array.
        uint16_t words[16];
        for (uint16_t &w : words)
            w = (uint16_t)word(rng);
        // Odd rounds keep their low 12 bits but are forced into line F, which a uniform word would
        // hit only once in sixteen.
        if (n & 1)
            words[0] = (uint16_t)(0xF000 | (words[0] & 0x0FFF));  // line F has the most forms
        char text[128];
        const int length = m68k_disassemble(words, text, sizeof text);
        ASSERT_GE(length, 1);
        // One opcode plus, for each of two operands, an extension word, a long base displacement
        // and a long outer displacement: 1 + 2 * (1 + 2 + 2) = 11.
        ASSERT_LE(length, 11);  // MOVE with two full-format operands is the longest
        ASSERT_NE(text[0], '\0');
        // The line must not contain this marker; words that cannot be decoded have to come out as
        // DC.W instead.
        ASSERT_EQ(strstr(text, "<illegal"), nullptr) << text;
        if (strncmp(text, "DC.W", 4) == 0) {
            ASSERT_EQ(length, 1);
        }
        // The text PMMU was chosen after looking at the second word, but the length is 1. A copy
        // cut to that length would lack the word, so the comparison below would not be a fair one.
        if (strcmp(text, "PMMU") == 0)
            continue;  // an unknown PMMU command word shows its opcode alone
        // Only the words the disassembler claimed are copied. If the text had used a further word,
        // the second result would fall back or differ, even when no memory checker is running.
        std::unique_ptr<uint16_t[]> exact(new uint16_t[length]);
        memcpy(exact.get(), words, length * sizeof(uint16_t));
        char again[128];
        ASSERT_EQ(m68k_disassemble_n(exact.get(), length, again, sizeof again), length) << text;
        ASSERT_STREQ(again, text);
        // A null buffer with size 0 asks for the length alone and must give the same answer as a
        // call that produces text.
        ASSERT_EQ(m68k_disassemble(words, nullptr, 0), length) << text;
    }
}

}  // namespace
