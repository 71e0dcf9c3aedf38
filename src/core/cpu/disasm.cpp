// The 68K disassembler: operand formatting and opcode lines 0 to E. Line F
// (coprocessor and 68040 instructions) is in disasm_fline.cpp.
#include "core/cpu/disasm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/cpu/disasm_internal.h"
#include "core/shell/debug_atrap.h"

namespace {

// Turns the words of one 68K instruction into a line of text and a length in words.
// m68k_disassemble_model sets up an m68k_disasm_t, decode picks a decoder by the top four bits of
// the opcode, and the decoder formats its operands, mostly through m68k_disasm_ea, and emits the
// line. They share that state: the input words, a ring of scratch strings, the output line and a
// flag for input that ran out. Decoders return no status; an empty line, an "<illegal>" inside it
// or the flag makes the entry point print the opcode as DC.W instead.
constexpr const char *condition_names[16] = {"T",  "F",  "HI", "LS", "CC", "CS", "NE", "EQ",
                                             "VC", "VS", "PL", "MI", "GE", "LT", "GT", "LE"};

// In the order of opcode bits 7-6. The register form and the immediate form of the bit operations
// both index it, so the order must not change.
constexpr const char *bit_op_names[4] = {"BTST", "BCHG", "BCLR", "BSET"};

// Indexed 0, 1, 2 for byte, word, long, in step with size_bytes. A size field of 3 has no entry
// here, so a decoder has to branch off on it before it indexes either table.
constexpr const char *size_suffix[3] = {".B", ".W", ".L"};
constexpr int size_bytes[3] = {1, 2, 4};

// Maps the 12-bit register code of MOVEC to a name. The codes lie in two runs of eight, 0-7 and
// $800-$807, so $801 gives VBR. Any other code gives nullptr, which the caller must replace before
// formatting.
const char *control_register_name(unsigned code)
{
    static constexpr const char *low[8] = {"SFC",  "DFC",  "CACR", "TC",
                                           "ITT0", "ITT1", "DTT0", "DTT1"};
    static constexpr const char *high[8] = {"USP", "VBR",   "CAAR", "MSP",
                                            "ISP", "MMUSR", "URP",  "SRP"};
    if (code < 8)
        return low[code];
    if (code >= 0x800 && code < 0x808)
        return high[code - 0x800];
    return nullptr;
}

// Moves the cursor forward only. Decoders call it with the end of their own extension words, so
// those count even when no operand follows. m68k_disasm_ea assigns the cursor outright instead;
// that loses nothing, because its before argument starts it at or after this position.
void cursor_past(int *cursor, int position)
{
    if (*cursor < position)
        *cursor = position;
}

// Index register of an extension word: "D3.W*1", "A0.L*4".
const char *index_text(m68k_disasm_t *d, uint16_t ext)
{
    // Bit 15 picks A or D, bits 14-12 the register, bit 11 long or word, bits 10-9 the scale as a
    // power of two. $3400 gives D3.W*4.
    return m68k_disasm_scratch(d, "%c%d.%c*%d", (ext & 0x8000) ? 'A' : 'D', (ext >> 12) & 7,
                               (ext & 0x800) ? 'L' : 'W', 1 << ((ext >> 9) & 3));
}

// The 68020 full extension word at position p; base is "A%d" or "PC".
const char *m68k_disasm_ea_full(m68k_disasm_t *d, uint16_t ext, int p, const char *base,
                                int *cursor)
{
    const bool base_suppressed = ext & 0x80;
    const bool index_suppressed = ext & 0x40;
    const int bd_size = (ext >> 4) & 3;
    const int iis = ext & 7;
    // Reserved encodings: a base displacement size of 0, selector 4 with an index, and selectors
    // 4-7 without one. The cursor is left alone here, since the marker makes the entry point drop
    // the whole line and its length.
    if (bd_size == 0 || (!index_suppressed && iis == 4) || (index_suppressed && iis >= 4))
        return "<illegal>";

    // The base displacement follows the extension word and the outer displacement follows that, so
    // q must advance in this order. Size 1 means a null displacement and takes no word.
    int q = p + 1;
    const char *bd = "";
    if (bd_size == 2) {
        bd = m68k_disasm_signed_hex(d, (int16_t)m68k_disasm_word(d, q));
        q += 1;
    } else if (bd_size == 3) {
        bd = m68k_disasm_signed_hex(d, (int32_t)m68k_disasm_long(d, q));
        q += 2;
    }
    const char *od = "";
    if (iis != 0) {
        // The low two bits of iis size the outer displacement: 1 is none, 2 a word, 3 a long.
        // Selectors 5-7 repeat this for the postindexed forms.
        if ((iis & 3) == 2) {
            od = m68k_disasm_signed_hex(d, (int16_t)m68k_disasm_word(d, q));
            q += 1;
        } else if ((iis & 3) == 3) {
            od = m68k_disasm_signed_hex(d, (int32_t)m68k_disasm_long(d, q));
            q += 2;
        }
    }
    *cursor = q;

    const bool has_bd = bd_size >= 2;
    // A zero outer displacement that was encoded still prints, because m68k_disasm_signed_hex
    // turns it into "$0"; only an absent one leaves the string empty.
    const bool has_od = *od != '\0';
    if (base_suppressed)
        base = "";
    const char *index = index_suppressed ? "" : index_text(d, ext);

    // A nonzero selector means memory indirect, shown by square brackets. Selectors 1-3 add the
    // index before the fetch, so it prints inside the brackets; 5-7 add it afterwards, so it
    // prints outside. Suppressed parts leave their place empty between the commas.
    if (iis != 0) {
        if (index_suppressed)
            return has_od ? m68k_disasm_scratch(d, "([%s,%s],%s)", bd, base, od)
                          : m68k_disasm_scratch(d, "([%s,%s])", bd, base);
        if (iis < 4)
            return has_od ? m68k_disasm_scratch(d, "([%s,%s,%s],%s)", bd, base, index, od)
                          : m68k_disasm_scratch(d, "([%s,%s,%s])", bd, base, index);
        return has_od ? m68k_disasm_scratch(d, "([%s,%s],%s,%s)", bd, base, index, od)
                      : m68k_disasm_scratch(d, "([%s,%s],%s)", bd, base, index);
    }
    // Without base, index and displacement the address is zero, which needs an explicit "$0"
    // because an empty operand would read as missing.
    if (base_suppressed && index_suppressed)
        return has_bd ? bd : "$0";
    if (index_suppressed)
        return has_bd ? m68k_disasm_scratch(d, "%s(%s)", bd, base)
                      : m68k_disasm_scratch(d, "(%s)", base);
    if (base_suppressed)
        return has_bd ? m68k_disasm_scratch(d, "%s(,%s)", bd, index)
                      : m68k_disasm_scratch(d, "(,%s)", index);
    return has_bd ? m68k_disasm_scratch(d, "%s(%s,%s)", bd, base, index)
                  : m68k_disasm_scratch(d, "(%s,%s)", base, index);
}

// MOVEM register list; the mask of the -(An) form runs A7 to D0.
const char *m68k_disasm_reglist(m68k_disasm_t *d, uint16_t mask, bool predecrement)
{
    // Mirrors the mask so that the loop below can take bit 0 as D0 in both forms: $0001 becomes
    // $8000, which is A7.
    if (predecrement) {
        uint16_t reversed = 0;
        for (int i = 0; i < 16; i++)
            if (mask & (1u << i))
                reversed |= (uint16_t)(1u << (15 - i));
        mask = reversed;
    }
    // The list has its own buffer in d rather than a scratch slot, so there is room for one list
    // at a time and a second call overwrites the first.
    char *out = d->reglist;
    const size_t cap = sizeof d->reglist;
    size_t len = 0;
    out[0] = '\0';
    auto append = [&](const char *fmt, char kind, int number) {
        // snprintf returns the length it wanted, not what it wrote. Clamping len to cap - 1 keeps
        // out + len inside the buffer and cap - len from wrapping round when the text is cut.
        int n = snprintf(out + len, cap - len, fmt, kind, number);
        if (n > 0)
            len += (size_t)n < cap - len ? (size_t)n : cap - len - 1;
    };
    int i = 0;
    while (i < 16) {
        if (!(mask & (1u << i))) {
            i++;
            continue;
        }
        append("%c%d", i < 8 ? 'D' : 'A', i & 7);
        // Extends the run while the bits stay set. A run may cross from D7 into A0, so bits 6 to 9
        // print as D6-A1.
        int j = i + 1;
        while (j < 16 && (mask & (1u << j)))
            j++;
        if (j - 1 > i)
            append("-%c%d", j - 1 < 8 ? 'D' : 'A', (j - 1) & 7);
        if (len + 1 < cap) {
            out[len++] = '/';
            out[len] = '\0';
        }
        // Bit j is already known to be clear, or past the end, so the scan resumes one beyond it.
        i = j + 1;
    }
    // Each run appended a slash after itself; the last one has nothing to separate. An empty mask
    // leaves an empty string.
    if (len > 0 && out[len - 1] == '/')
        out[len - 1] = '\0';
    return out;
}

// Opcode line 0: immediates, bit operations, MOVEP, CAS, CAS2, CMP2/CHK2,
// MOVES, CALLM and RTM.
void decode_line0(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int dx = (op >> 9) & 7;
    const int sel = (op >> 6) & 63;

    // Bit 8 set means MOVEP or a bit operation whose bit number is in Dx. Because kind includes
    // bit 8 it runs from 4 to 7 here, hence the kind - 4 below.
    if (op & 0x100) {
        const int kind = (op >> 6) & 7;
        // Bit operations cannot act on an address register, and MOVEP uses that mode encoding. It
        // must be taken out before the operand is formatted.
        if (mode == 1) {
            const uint16_t disp = m68k_disasm_word(d, 1);
            cursor_past(cursor, 2);
            switch (kind) {
            case 4:
                m68k_disasm_emit(d, "MOVEP.W\t$%04X(A%d),D%d", disp, reg, dx);
                break;
            case 5:
                m68k_disasm_emit(d, "MOVEP.L\t$%04X(A%d),D%d", disp, reg, dx);
                break;
            case 6:
                m68k_disasm_emit(d, "MOVEP.W\tD%d,$%04X(A%d)", dx, disp, reg);
                break;
            default:
                m68k_disasm_emit(d, "MOVEP.L\tD%d,$%04X(A%d)", dx, disp, reg);
                break;
            }
            return;
        }
        const char *ea =
            m68k_disasm_ea(d, 1, mode, reg, cursor, 0, kind == 4 ? EA_SET_DATA : EA_SET_DATA_ALT);
        m68k_disasm_emit(d, "%s\tD%d,%s", bit_op_names[kind - 4], dx, ea);
        return;
    }

    // One row for each value of bits 11-9. The format differs by operation and size, as some
    // immediates print padded with zeros and others at their natural width. The rows without a
    // name belong to the immediate bit operations and MOVES, which the switch further down
    // decodes.
    struct immediate_form {
        const char *name;
        const char *format[3];
        unsigned allowed;
        bool has_ccr_sr;
    };
    static constexpr immediate_form immediates[8] = {
        {"ORI", {"#$%X", "#$%04X", "#$%08X"}, EA_SET_DATA_ALT, true},
        {"ANDI", {"#$%X", "#$%04X", "#$%08X"}, EA_SET_DATA_ALT, true},
        {"SUBI", {"#$%X", "#$%04X", "#$%08X"}, EA_SET_DATA_ALT, false},
        {"ADDI", {"#$%X", "#$%X", "#$%X"}, EA_SET_DATA_ALT, false},
        {nullptr, {}, 0, false},
        {"EORI", {"#$%X", "#$%04X", "#$%08X"}, EA_SET_DATA_ALT, true},
        {"CMPI", {"#$%X", "#$%X", "#$%08X"}, EA_SET_DATA_NOIMM, false},
        {nullptr, {}, 0, false},
    };
    // Bit 8 is clear by now, so size is 0 to 3. The value 3 marks other instructions squeezed into
    // the same rows and falls through to the switch.
    const int size = sel & 7;
    const immediate_form &form = immediates[sel >> 3];
    if (size < 3 && form.name) {
        // Mode 7 register 4 would normally be an immediate destination, which makes no sense;
        // these three operations use it for CCR (byte) and SR (word). $003C with $0010 prints
        // ORI.B #$10,CCR.
        if (form.has_ccr_sr && size < 2 && (op & 0x3F) == 0x3C) {
            const uint16_t w1 = m68k_disasm_word(d, 1);
            cursor_past(cursor, 2);
            if (size == 0)
                m68k_disasm_emit(d, "%s.B\t#$%02X,CCR", form.name, w1 & 0xFF);
            else
                m68k_disasm_emit(d, "%s.W\t#$%04X,SR", form.name, w1);
            return;
        }
        uint32_t value;
        int words;
        if (size == 2) {
            value = m68k_disasm_long(d, 1);
            words = 2;
        } else {
            // A byte immediate occupies a whole extension word and only its low half counts.
            value = m68k_disasm_word(d, 1);
            if (size == 0)
                value &= 0xFF;
            words = 1;
        }
        cursor_past(cursor, 1 + words);
        const char *imm = m68k_disasm_scratch(d, form.format[size], value);
        // The immediate sits between opcode and operand extension words, so words is passed on as
        // before. For a long immediate the operand's first extension word is then word 3.
        const char *ea =
            m68k_disasm_ea(d, size_bytes[size], mode, reg, cursor, words, form.allowed);
        m68k_disasm_emit(d, "%s%s\t%s,%s", form.name, size_suffix[size], imm, ea);
        return;
    }

    // sel is bits 11-6, that is, the table row times eight plus the size field: 27 is row 3 with
    // size 3.
    switch (sel) {
    case 3:
    case 11:
    // The row gives the operand size, 0 to 2 for byte, word and long. CMP2 and CHK2 share the
    // opcode and differ only in bit 11 of the extension word, so the name has to wait until that
    // word is read.
    case 19: {
        const uint16_t w1 = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *ea = m68k_disasm_ea(d, 1 << (sel >> 3), mode, reg, cursor, 1, EA_SET_CONTROL);
        m68k_disasm_emit(d, "%s%s\t%s,%c%d", (w1 & 0x800) ? "CHK2" : "CMP2", size_suffix[sel >> 3],
                         ea, (w1 & 0x8000) ? 'A' : 'D', (w1 >> 12) & 7);
        return;
    }
    case 27:
        // RTM names a register directly and has no extension word, while CALLM needs a memory
        // operand. The mode alone tells them apart.
        if (mode < 2) {
            m68k_disasm_emit(d, "RTM\t%c%d", mode ? 'A' : 'D', reg);
            return;
        } else {
            const uint16_t w1 = m68k_disasm_word(d, 1);
            cursor_past(cursor, 2);
            const char *ea = m68k_disasm_ea(d, 4, mode, reg, cursor, 1, EA_SET_CONTROL);
            m68k_disasm_emit(d, "CALLM\t#$%X,%s", w1, ea);
            return;
        }
    case 32:
    case 33:
    case 34:
    case 35: {
        const uint16_t w1 = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *ea = mode == 0
                             ? m68k_disasm_scratch(d, "D%d", reg)
                             : m68k_disasm_ea(d, 1, mode, reg, cursor, 1,
                                              sel == 32 ? EA_SET_DATA_NOIMM : EA_SET_DATA_ALT);
        m68k_disasm_emit(d, "%s\t#$%X,%s", bit_op_names[sel - 32], w1, ea);
        return;
    }
    case 43:
    case 51:
    case 59: {
        const int size = sel == 43 ? 0 : sel == 51 ? 1 : 2;
        // The immediate encoding marks CAS2, which exists for word and long only. It carries two
        // extension words, one for each compare, update and address register triple; the output
        // groups them by role, so fields of w1 and w2 alternate.
        if (size > 0 && (op & 0x3F) == 0x3C) {
            const uint16_t w1 = m68k_disasm_word(d, 1);
            const uint16_t w2 = m68k_disasm_word(d, 2);
            cursor_past(cursor, 3);
            m68k_disasm_emit(d, "CAS2%s\tD%d:D%d,D%d:D%d,(%c%d):(%c%d)", size_suffix[size], w1 & 7,
                             w2 & 7, (w1 >> 6) & 7, (w2 >> 6) & 7, (w1 & 0x8000) ? 'A' : 'D',
                             (w1 >> 12) & 7, (w2 & 0x8000) ? 'A' : 'D', (w2 >> 12) & 7);
            return;
        }
        const uint16_t w1 = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *ea = m68k_disasm_ea(d, size_bytes[size], mode, reg, cursor, 1, EA_SET_MEM_ALT);
        m68k_disasm_emit(d, "CAS%s\tD%d,D%d,%s", size_suffix[size], w1 & 7, (w1 >> 6) & 7, ea);
        return;
    }
    case 56:
    case 57:
    case 58: {
        const int size = sel - 56;
        const uint16_t w1 = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *ea = m68k_disasm_ea(d, size_bytes[size], mode, reg, cursor, 1, EA_SET_MEM_ALT);
        const char *rn = m68k_disasm_scratch(d, "%c%d", (w1 & 0x8000) ? 'A' : 'D', (w1 >> 12) & 7);
        // Bit 11 gives the direction: set moves the general register out to memory, clear loads
        // it.
        if (w1 & 0x800)
            m68k_disasm_emit(d, "MOVES%s\t%s,%s", size_suffix[size], rn, ea);
        else
            m68k_disasm_emit(d, "MOVES%s\t%s,%s", size_suffix[size], ea, rn);
        return;
    }
    // Nothing is emitted, and the empty line turns into DC.W in m68k_disassemble_model. The other
    // decoders reject an opcode in the same way.
    default:
        return;
    }
}

// Lines 1, 2 and 3: MOVE and MOVEA. The destination's extension words follow
// the source's.
void decode_move(m68k_disasm_t *d, uint16_t op, int *src_cursor, int *dst_cursor)
{
    const int line = op >> 12;
    // MOVE encodes its size in the line number with an order of its own: 1 is byte, 3 word, 2
    // long.
    const int size = line == 1 ? 0 : line == 3 ? 1 : 2;
    // The destination has its fields swapped compared with the source: the register is in the high
    // bits and the mode in the low ones.
    const int dst_mode = (op >> 6) & 7;
    const int dst_reg = (op >> 9) & 7;
    const char *src = m68k_disasm_ea(d, size_bytes[size], (op >> 3) & 7, op & 7, src_cursor, 0,
                                     size == 0 ? EA_SET_DATA : EA_SET_ALL);
    if (dst_mode == 1) {
        // An address register cannot take a byte, so this stays without output and becomes DC.W.
        if (size == 0)
            return;
        m68k_disasm_emit(d, "MOVEA%s\t%s,A%d", size_suffix[size], src, dst_reg);
        return;
    }
    // The source cursor is the index after its last word, so one less is the number of words it
    // used. For MOVE.L #imm to an absolute long address the cursor is 3, src_ext is 2, and the
    // destination reads words 3 and 4. A rejected source leaves the cursor at 0, which must not
    // become -1.
    const int src_ext = *src_cursor > 1 ? *src_cursor - 1 : 0;
    const char *dst = m68k_disasm_ea(d, size_bytes[size], dst_mode, dst_reg, dst_cursor, src_ext,
                                     EA_SET_DATA_ALT);
    m68k_disasm_emit(d, "MOVE%s\t%s,%s", size_suffix[size], src, dst);
}

void decode_line4(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int rx = (op >> 9) & 7;
    const int sel = (op >> 6) & 63;
    // Takes before as the number of extension words the instruction itself has ahead of the
    // operand's, such as a MOVEM mask.
    auto ea = [&](int size, unsigned allowed, int before = 0) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, before, allowed);
    };

    // CHK, LEA and EXTB.L are recognised by bits 8-6 whatever register is in bits 11-9. They must
    // go first, since the tests below look at all six bits of sel.
    switch (sel & 7) {
    case 4:
        m68k_disasm_emit(d, "CHK.L\t%s,D%d", ea(4, EA_SET_ALL), rx);
        return;
    case 6:
        m68k_disasm_emit(d, "CHK.W\t%s,D%d", ea(2, EA_SET_ALL), rx);
        return;
    case 7:
        // EXTB.L takes the place of a data register operand, $49C0 to $49C7, which LEA has no use
        // for.
        if (rx == 4 && mode == 0)
            m68k_disasm_emit(d, "EXTB.L\tD%d", reg);
        else
            m68k_disasm_emit(d, "LEA\t%s,A%d", ea(4, EA_SET_ALL), rx);
        return;
    default:
        break;
    }

    // NEGX, CLR, NEG, NOT, each with a MOVE to or from SR or CCR in place of
    // its fourth size.
    if (sel < 28 && !(sel & 4)) {
        static constexpr const char *names[4] = {"NEGX", "CLR", "NEG", "NOT"};
        static constexpr const char *moves[4] = {"MOVE\tSR,%s", "MOVE\tCCR,%s", "MOVE\t%s,CCR",
                                                 "MOVE\t%s,SR"};
        const int group = sel >> 3;
        const int size = sel & 3;
        // The first two groups store SR or CCR into the operand, the last two load from it, which
        // is why the allowed modes change at group 2. The access is a word even for CCR.
        if (size == 3)
            m68k_disasm_emit(d, moves[group], ea(2, group < 2 ? EA_SET_DATA_ALT : EA_SET_ALL));
        else
            m68k_disasm_emit(d, "%s%s\t%s", names[group], size_suffix[size],
                             ea(size_bytes[size], EA_SET_DATA_ALT));
        return;
    }

    switch (sel) {
    case 32:
        if (mode == 1) {
            cursor_past(cursor, 3);
            m68k_disasm_emit(d, "LINK.L\tA%d,#$%08X", reg, m68k_disasm_long(d, 1));
        } else {
            m68k_disasm_emit(d, "NBCD\t%s", ea(1, EA_SET_DATA_ALT));
        }
        return;
    // Three instructions share this value: mode 1 is BKPT, mode 0 SWAP, and the remaining modes
    // give the address for PEA.
    case 33:
        if (mode == 1)
            m68k_disasm_emit(d, "BKPT\t#$%01x", reg);
        else if (mode == 0)
            m68k_disasm_emit(d, "SWAP\tD%d", reg);
        else
            m68k_disasm_emit(d, "PEA\t%s", ea(4, EA_SET_CONTROL));
        return;
    case 34:
    case 35: {
        // sel 34 and 35 map to .W and .L; there is no byte form, so the index starts at 1.
        const char *suffix = size_suffix[sel - 33];
        if (mode == 0) {
            m68k_disasm_emit(d, "EXT%s\tD%d", suffix, reg);
            return;
        }
        const uint16_t mask = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        // The register mask comes directly after the opcode, so one word precedes the operand's
        // own extension words. Only mode 4, -(An), has the reversed mask.
        const char *target = ea(sel == 34 ? 2 : 4, EA_SET_CONTROL_ALT_PREDEC, 1);
        m68k_disasm_emit(d, "MOVEM%s\t%s,%s", suffix, m68k_disasm_reglist(d, mask, mode == 4),
                         target);
        return;
    }
    case 40:
    case 41:
    case 42:
        m68k_disasm_emit(d, "TST%s\t%s", size_suffix[sel - 40],
                         ea(size_bytes[sel - 40], EA_SET_ALL));
        return;
    case 43:
        // $4AFC has the bit pattern of TAS with an immediate operand, so it must be matched by its
        // full value before the operand is looked at.
        if (op == 0x4AFC)
            m68k_disasm_emit(d, "ILLEGAL");
        else
            m68k_disasm_emit(d, "TAS\t%s", ea(1, EA_SET_DATA_ALT));
        return;
    case 48:
    case 49: {
        // w1: Dl/Dq in bits 14-12, signed in bit 11, the 64-bit form in bit
        // 10, Dh/Dr in bits 2-0. The 32-bit forms leave Dh out; a 32-bit
        // divide that keeps a remainder in another register is DIVUL/DIVSL.
        const uint16_t w1 = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *operand = ea(4, EA_SET_DATA, 1);
        const char sign = (w1 & 0x800) ? 'S' : 'U';
        const int low = (w1 >> 12) & 7;
        const int high = w1 & 7;
        const char *kind = sel == 48 ? "MUL" : "DIV";
        if (w1 & 0x400)
            m68k_disasm_emit(d, "%s%c.L\t%s,D%d:D%d", kind, sign, operand, high, low);
        else if (sel == 49 && high != low)
            m68k_disasm_emit(d, "DIV%cL.L\t%s,D%d:D%d", sign, operand, high, low);
        else
            m68k_disasm_emit(d, "%s%c.L\t%s,D%d", kind, sign, operand, low);
        return;
    }
    case 50:
    case 51: {
        const uint16_t mask = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *source = ea(sel == 50 ? 2 : 4, EA_SET_CONTROL_POSTINC, 1);
        // Loading has no -(An) form, so the mask is in the normal order, bit 0 for D0.
        m68k_disasm_emit(d, "MOVEM%s\t%s,%s", size_suffix[sel - 49], source,
                         m68k_disasm_reglist(d, mask, false));
        return;
    }
    // Leaves this switch for the $4E40-$4E7F group below, the only value of sel that gets there.
    case 57:
        break;
    case 58:
        m68k_disasm_emit(d, "JSR\t%s", ea(4, EA_SET_CONTROL));
        return;
    case 59:
        m68k_disasm_emit(d, "JMP\t%s", ea(4, EA_SET_CONTROL));
        return;
    default:
        return;
    }

    // $4E40-$4E7F
    switch ((op >> 3) & 7) {
    case 0:
    case 1:
        m68k_disasm_emit(d, "TRAP\t#$%X", op & 15);
        return;
    case 2:
        cursor_past(cursor, 2);
        m68k_disasm_emit(d, "LINK\tA%d,#$%X", reg, m68k_disasm_word(d, 1));
        return;
    case 3:
        m68k_disasm_emit(d, "UNLK\tA%d", reg);
        return;
    case 4:
        m68k_disasm_emit(d, "MOVE\tA%d,USP", reg);
        return;
    case 5:
        m68k_disasm_emit(d, "MOVE\tUSP,A%d", reg);
        return;
    default:
        break;
    }
    switch (op) {
    case 0x4E70:
        m68k_disasm_emit(d, "RESET");
        return;
    case 0x4E71:
        m68k_disasm_emit(d, "NOP");
        return;
    case 0x4E73:
        m68k_disasm_emit(d, "RTE");
        return;
    case 0x4E75:
        m68k_disasm_emit(d, "RTS");
        return;
    case 0x4E76:
        m68k_disasm_emit(d, "TRAPV");
        return;
    case 0x4E77:
        m68k_disasm_emit(d, "RTR");
        return;
    case 0x4E72:
    case 0x4E74:
        cursor_past(cursor, 2);
        m68k_disasm_emit(d, "%s\t#$%X", op == 0x4E72 ? "STOP" : "RTD", m68k_disasm_word(d, 1));
        return;
    case 0x4E7A:
    case 0x4E7B: {
        const uint16_t w1 = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        const char *name = control_register_name(w1 & 0xFFF);
        // A code no model defines still shows, as its number.
        const char *rc = name ? name : m68k_disasm_scratch(d, "$%03X", w1 & 0xFFF);
        const char *rn = m68k_disasm_scratch(d, "%c%d", (w1 & 0x8000) ? 'A' : 'D', (w1 >> 12) & 7);
        // Bit 0 of the opcode is the direction: $4E7A reads the control register, $4E7B writes it.
        if (op == 0x4E7A)
            m68k_disasm_emit(d, "MOVEC\t%s,%s", rc, rn);
        else
            m68k_disasm_emit(d, "MOVEC\t%s,%s", rn, rc);
        return;
    }
    default:
        return;
    }
}

// Line 5: ADDQ, SUBQ, Scc, DBcc, TRAPcc.
void decode_line5(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int size = (op >> 6) & 3;
    // Size 3 is not a quick add or subtract but the condition group, where bits 11-8 are the
    // condition and index condition_names.
    if (size == 3) {
        const char *cc = condition_names[(op >> 8) & 15];
        if (mode == 1) {
            const int16_t disp = (int16_t)m68k_disasm_word(d, 1);
            cursor_past(cursor, 2);
            // The displacement counts from the word after the opcode, while the text counts from
            // the opcode itself, hence + 2. A displacement of -4 prints as *-$0002.
            m68k_disasm_emit(d, "DB%s\tD%d,%s", cc, reg, m68k_disasm_target(d, disp + 2));
            return;
        }
        // TRAPcc uses mode 7 with registers 2, 3 and 4, which are no destinations for Scc: a word
        // operand, a long operand and none.
        switch (op & 0x3F) {
        case 0x3A:
            cursor_past(cursor, 2);
            m68k_disasm_emit(d, "TP%s.W\t#$%X", cc, m68k_disasm_word(d, 1));
            return;
        case 0x3B:
            cursor_past(cursor, 3);
            m68k_disasm_emit(d, "TP%s.L\t#$%08X", cc, m68k_disasm_long(d, 1));
            return;
        case 0x3C:
            m68k_disasm_emit(d, "T%s", cc);
            return;
        default:
            m68k_disasm_emit(d, "S%s\t%s", cc,
                             m68k_disasm_ea(d, 1, mode, reg, cursor, 0, EA_SET_DATA_ALT));
            return;
        }
    }
    int count = (op >> 9) & 7;
    // The three-bit field cannot hold 8, so 0 stands for it; a quick count of zero does not exist.
    if (count == 0)
        count = 8;
    // A byte operation cannot work on an address register, but the word and long sizes can.
    const unsigned allowed = size == 0 ? EA_SET_DATA_ALT : EA_SET_ALTERABLE;
    m68k_disasm_emit(d, "%s%s\t#$%X,%s", (op & 0x100) ? "SUBQ" : "ADDQ", size_suffix[size], count,
                     m68k_disasm_ea(d, size_bytes[size], mode, reg, cursor, 0, allowed));
}

// Line 6: BRA, BSR, Bcc.
void decode_line6(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int cond = (op >> 8) & 15;
    // Conditions 0 and 1, true and false, are of no use for a branch, and their encodings are BRA
    // and BSR. "RA" follows the common B prefix below; BSR needs a name of its own.
    const char *name = cond == 1 ? "BSR" : nullptr;
    const char *cc = cond == 0 ? "RA" : condition_names[cond];
    // 64 bits wide so that adding 2 to the largest 32-bit displacement does not overflow.
    int64_t disp;
    const char *suffix;
    switch (op & 0xFF) {
    case 0x00:
        disp = (int16_t)m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        suffix = "";
        break;
    case 0xFF:
        // $FF announces a 32-bit displacement only on models that have it. On the others it is an
        // ordinary byte displacement of -1, which prints as *+$0001 and takes no extension word.
        if (!d->long_branch) {
            disp = -1;
            suffix = ".S";
            break;
        }
        disp = (int32_t)m68k_disasm_long(d, 1);
        cursor_past(cursor, 3);
        suffix = ".L";
        break;
    default:
        disp = (int8_t)(op & 0xFF);
        suffix = ".S";
        break;
    }
    const char *target = m68k_disasm_target(d, disp + 2);
    if (name)
        m68k_disasm_emit(d, "%s%s\t%s", name, suffix, target);
    else
        m68k_disasm_emit(d, "B%s%s\t%s", cc, suffix, target);
}

// Line 8: OR, DIVU.W, DIVS.W, SBCD, PACK, UNPK.
void decode_line8(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int rx = (op >> 9) & 7;
    const int opmode = (op >> 6) & 7;
    const int sub5 = (op >> 4) & 0x1F;
    // Bits 8-4, with bit 3 left to choose between the register and the -(An) form: $8140 is PACK
    // and $8180 UNPK. Along with SBCD they use register modes that OR Dn,<ea> has no meaning for,
    // so they are tested before it.
    if (sub5 == 0x14 || sub5 == 0x18) {
        const char *name = sub5 == 0x14 ? "PACK" : "UNPK";
        const uint16_t adjust = m68k_disasm_word(d, 1);
        cursor_past(cursor, 2);
        if (op & 8)
            m68k_disasm_emit(d, "%s\t-(A%d),-(A%d),#$%04X", name, reg, rx, adjust);
        else
            m68k_disasm_emit(d, "%s\tD%d,D%d,#$%04X", name, reg, rx, adjust);
        return;
    }
    const int sub6 = (op >> 3) & 0x3F;
    if (sub6 == 0x21) {
        m68k_disasm_emit(d, "SBCD\t-(A%d),-(A%d)", reg, rx);
        return;
    }
    if (sub6 == 0x20) {
        m68k_disasm_emit(d, "SBCD\tD%d,D%d", reg, rx);
        return;
    }
    auto ea = [&](int size, unsigned allowed) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, 0, allowed);
    };
    // Opmode 0-2 is OR into the register by size, 3 and 7 are the divides, and 4-6 OR into memory
    // with the same sizes shifted by 4.
    if (opmode < 3)
        m68k_disasm_emit(d, "OR%s\t%s,D%d", size_suffix[opmode],
                         ea(size_bytes[opmode], EA_SET_DATA), rx);
    else if (opmode == 3)
        m68k_disasm_emit(d, "DIVU.W\t%s,D%d", ea(2, EA_SET_DATA), rx);
    else if (opmode == 7)
        m68k_disasm_emit(d, "DIVS.W\t%s,D%d", ea(2, EA_SET_DATA), rx);
    else
        m68k_disasm_emit(d, "OR%s\tD%d,%s", size_suffix[opmode - 4], rx,
                         ea(size_bytes[opmode - 4], EA_SET_MEM_ALT));
}

// Lines 9 and D: SUB/ADD, SUBA/ADDA, SUBX/ADDX. The register-to-memory forms
// of SUB take a memory alterable operand, those of ADD a data alterable one.
void decode_add_sub(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const bool add = (op >> 12) == 0xD;
    const char *name = add ? "ADD" : "SUB";
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int rx = (op >> 9) & 7;
    const int opmode = (op >> 6) & 7;
    auto ea = [&](int size, unsigned allowed) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, 0, allowed);
    };
    // Opmodes 3 and 7 are the address register forms, word and long. Taking them out here leaves 4
    // to 6 for the tests below, which is what makes opmode - 4 a valid size index.
    if (opmode == 3 || opmode == 7) {
        const int size = opmode == 3 ? 1 : 2;
        m68k_disasm_emit(d, "%sA%s\t%s,A%d", name, size_suffix[size],
                         ea(size_bytes[size], EA_SET_ALL), rx);
        return;
    }
    // A register to memory add has no use for modes 0 and 1, and the extended forms with carry use
    // them: Dn,Dn and -(An),-(An).
    if (opmode >= 4 && mode < 2) {
        const int size = opmode - 4;
        if (mode == 0)
            m68k_disasm_emit(d, "%sX%s\tD%d,D%d", name, size_suffix[size], reg, rx);
        else
            m68k_disasm_emit(d, "%sX%s\t-(A%d),-(A%d)", name, size_suffix[size], reg, rx);
        return;
    }
    if (opmode < 3) {
        // An address register can be a word or long source but not a byte source.
        const unsigned allowed = opmode == 0 ? EA_SET_DATA : EA_SET_ALL;
        m68k_disasm_emit(d, "%s%s\t%s,D%d", name, size_suffix[opmode],
                         ea(size_bytes[opmode], allowed), rx);
        return;
    }
    const int size = opmode - 4;
    m68k_disasm_emit(d, "%s%s\tD%d,%s", name, size_suffix[size], rx,
                     ea(size_bytes[size], add ? EA_SET_DATA_ALT : EA_SET_MEM_ALT));
}

// Line B: CMP, CMPA, CMPM, EOR.
void decode_lineb(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int rx = (op >> 9) & 7;
    const int opmode = (op >> 6) & 7;
    auto ea = [&](int size, unsigned allowed) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, 0, allowed);
    };
    // EOR to an address register does not exist and its encoding is CMPM. Mode 0 stays with EOR,
    // which, unlike OR and AND, can write a data register.
    if (opmode >= 4 && opmode <= 6 && mode == 1) {
        m68k_disasm_emit(d, "CMPM%s\t(A%d)+,(A%d)+", size_suffix[opmode - 4], reg, rx);
        return;
    }
    if (opmode < 3) {
        const unsigned allowed = opmode == 0 ? EA_SET_DATA : EA_SET_ALL;
        m68k_disasm_emit(d, "CMP%s\t%s,D%d", size_suffix[opmode], ea(size_bytes[opmode], allowed),
                         rx);
    } else if (opmode == 3 || opmode == 7) {
        const int size = opmode == 3 ? 1 : 2;
        m68k_disasm_emit(d, "CMPA%s\t%s,A%d", size_suffix[size], ea(size_bytes[size], EA_SET_ALL),
                         rx);
    } else {
        m68k_disasm_emit(d, "EOR%s\tD%d,%s", size_suffix[opmode - 4], rx,
                         ea(size_bytes[opmode - 4], EA_SET_DATA_ALT));
    }
}

// Line C: AND, MULU.W, MULS.W, ABCD, EXG.
void decode_linec(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int rx = (op >> 9) & 7;
    const int opmode = (op >> 6) & 7;
    const int sub6 = (op >> 3) & 0x3F;
    auto ea = [&](int size, unsigned allowed) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, 0, allowed);
    };
    // Opmodes 4 to 6 are AND into memory unless sub6, which is bits 8-3, shows a register form.
    // Those cases return when matched and otherwise break to the AND at the end.
    switch (opmode) {
    case 3:
        m68k_disasm_emit(d, "MULU.W\t%s,D%d", ea(2, EA_SET_DATA), rx);
        return;
    case 7:
        m68k_disasm_emit(d, "MULS.W\t%s,D%d", ea(2, EA_SET_ALL), rx);
        return;
    case 4:
        if (sub6 == 0x21) {
            m68k_disasm_emit(d, "ABCD\t-(A%d),-(A%d)", reg, rx);
            return;
        }
        if (sub6 == 0x20) {
            m68k_disasm_emit(d, "ABCD\tD%d,D%d", reg, rx);
            return;
        }
        break;
    case 5:
        if (sub6 == 0x28) {
            m68k_disasm_emit(d, "EXG\tD%d,D%d", rx, reg);
            return;
        }
        if (sub6 == 0x29) {
            m68k_disasm_emit(d, "EXG\tA%d,A%d", rx, reg);
            return;
        }
        break;
    case 6:
        // The only mixed exchange: the data register is in bits 11-9 and the address register in
        // bits 2-0. $C342 prints as EXG A1,A2 through the case above, $C38A as EXG D1,A2 here.
        if (sub6 == 0x31) {
            m68k_disasm_emit(d, "EXG\tD%d,A%d", rx, reg);
            return;
        }
        break;
    default:
        m68k_disasm_emit(d, "AND%s\t%s,D%d", size_suffix[opmode],
                         ea(size_bytes[opmode], EA_SET_DATA), rx);
        return;
    }
    m68k_disasm_emit(d, "AND%s\tD%d,%s", size_suffix[opmode - 4], rx,
                     ea(size_bytes[opmode - 4], EA_SET_MEM_ALT));
}

// Line E: shifts, rotates and bit fields.
void decode_linee(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    static constexpr const char *shift_names[4] = {"AS", "LS", "ROX", "RO"};
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const int size = (op >> 6) & 3;
    const char dir = (op & 0x100) ? 'L' : 'R';

    // Shifts of a data register. The kind is in bits 4-3, and bit 5 tells whether bits 11-9 are a
    // register holding the count or the count itself, where 0 means 8.
    if (size != 3) {
        const char *name = shift_names[(op >> 3) & 3];
        const int rx = (op >> 9) & 7;
        if (op & 0x20) {
            m68k_disasm_emit(d, "%s%c%s\tD%d,D%d", name, dir, size_suffix[size], rx, reg);
        } else {
            const int count = rx == 0 ? 8 : rx;
            m68k_disasm_emit(d, "%s%c%s\t#$%X,D%d", name, dir, size_suffix[size], count, reg);
        }
        return;
    }
    // With size 3 and bit 11 clear the shift works on a word in memory. It has no count operand,
    // and the kind moves to bits 10-9, since the low bits now hold the operand.
    if (!(op & 0x800)) {
        m68k_disasm_emit(d, "%s%c.W\t%s", shift_names[(op >> 9) & 3], dir,
                         m68k_disasm_ea(d, 2, mode, reg, cursor, 0, EA_SET_MEM_ALT));
        return;
    }

    static constexpr const char *bf_names[8] = {"BFTST", "BFEXTU", "BFCHG", "BFEXTS",
                                                "BFCLR", "BFFFO",  "BFSET", "BFINS"};
    const int kind = (op >> 8) & 7;
    const uint16_t w1 = m68k_disasm_word(d, 1);
    cursor_past(cursor, 2);
    // These four leave the field unchanged, so they get the wider set of control modes; the rest
    // write and need an alterable one.
    const bool reads_only = kind == 0 || kind == 1 || kind == 3 || kind == 5;
    const char *ea = mode == 0 ? m68k_disasm_scratch(d, "D%d", reg)
                               : m68k_disasm_ea(d, 4, mode, reg, cursor, 1,
                                                reads_only ? EA_SET_CONTROL : EA_SET_CONTROL_ALT);
    const char *offset = (w1 & 0x800) ? m68k_disasm_scratch(d, "D%d", (w1 >> 6) & 7)
                                      : m68k_disasm_scratch(d, "#$%X", (w1 >> 6) & 31);
    // A width of 32 does not fit five bits and is stored as 0. With w1 = $1208 the offset is 8,
    // the width 8 and the register D1, so BFEXTU ends in {#$8:#$8},D1.
    const int width_field = w1 & 31;
    const char *width = (w1 & 0x20)
                            ? m68k_disasm_scratch(d, "D%d", w1 & 7)
                            : m68k_disasm_scratch(d, "#$%X", width_field ? width_field : 32);
    const int dn = (w1 >> 12) & 7;
    switch (kind) {
    case 1:
    case 3:
    case 5:
        m68k_disasm_emit(d, "%s\t%s{%s:%s},D%d", bf_names[kind], ea, offset, width, dn);
        return;
    // BFINS reads its data register, so it prints first; the extracting forms above write theirs
    // and print it last.
    case 7:
        m68k_disasm_emit(d, "%s\tD%d,%s{%s:%s}", bf_names[kind], dn, ea, offset, width);
        return;
    default:
        m68k_disasm_emit(d, "%s\t%s{%s:%s}", bf_names[kind], ea, offset, width);
        return;
    }
}

// Dispatches on the top four bits. Only decode_move uses cursor_b, as it has two operands with
// extension words; for the rest it keeps its initial 0.
void decode(m68k_disasm_t *d, int *cursor_a, int *cursor_b)
{
    const uint16_t op = d->words[0];
    switch (op >> 12) {
    case 0x0:
        decode_line0(d, op, cursor_a);
        break;
    case 0x1:
    case 0x2:
    case 0x3:
        decode_move(d, op, cursor_a, cursor_b);
        break;
    case 0x4:
        decode_line4(d, op, cursor_a);
        break;
    case 0x5:
        decode_line5(d, op, cursor_a);
        break;
    case 0x6:
        decode_line6(d, op, cursor_a);
        break;
    case 0x7:
        if (!(op & 0x100))
            m68k_disasm_emit(d, "MOVEQ\t#$%02X,D%d", op & 0xFF, (op >> 9) & 7);
        break;
    case 0x8:
        decode_line8(d, op, cursor_a);
        break;
    case 0x9:
    case 0xD:
        decode_add_sub(d, op, cursor_a);
        break;
    case 0xA:
        // Line A opcodes are unimplemented instructions that trap on the 68K. With the Mac views
        // on they print as the name debug_atrap_name finds, otherwise as a plain number.
        if (debug_mac_views()) {
            char name[8];
            m68k_disasm_emit(d, "%s", debug_atrap_name(op, name, sizeof name));
        } else {
            m68k_disasm_emit(d, "LINEA\t$%04X", op);
        }
        break;
    case 0xB:
        decode_lineb(d, op, cursor_a);
        break;
    case 0xC:
        decode_linec(d, op, cursor_a);
        break;
    case 0xE:
        decode_linee(d, op, cursor_a);
        break;
    case 0xF:
        m68k_disasm_line_f(d, op, cursor_a);
        break;
    }
}

}  // namespace

// Reads an input word, or returns 0 and sets short_input when the index lies outside the input.
// Decoders can therefore carry on without checks, and the made-up zero does not reach the caller
// because the flag discards the line.
uint16_t m68k_disasm_word(m68k_disasm_t *d, int index)
{
    if (index < 0 || (size_t)index >= d->count) {
        d->short_input = true;
        return 0;
    }
    return d->words[index];
}

// Joins two words with the high one first, as 68K memory has them. If either is absent the flag is
// set.
uint32_t m68k_disasm_long(m68k_disasm_t *d, int index)
{
    const uint32_t high = m68k_disasm_word(d, index);
    return high << 16 | m68k_disasm_word(d, index + 1);
}

// Formats into the next of 16 slots used in turn, cutting text that is too long. A returned string
// holds until 16 more calls have been made, so operands can be nested into each other, but none
// may be kept beyond the instruction.
const char *m68k_disasm_scratch(m68k_disasm_t *d, const char *fmt, ...)
{
    char *buf = d->scratch[d->scratch_next++ & 15];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof d->scratch[0], fmt, ap);
    va_end(ap);
    return buf;
}

// Replaces the whole line. The arguments are copied in, so scratch strings may be reused
// afterwards.
void m68k_disasm_emit(m68k_disasm_t *d, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(d->line, sizeof d->line, fmt, ap);
    va_end(ap);
}

const char *m68k_disasm_signed_hex(m68k_disasm_t *d, int64_t value)
{
    // Negating as unsigned gives the right magnitude even for the lowest 64-bit value, where
    // signed negation would overflow. -4 prints as -$4.
    const uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    return m68k_disasm_scratch(d, "%s$%llX", value < 0 ? "-" : "", (unsigned long long)magnitude);
}

// Writes a branch target as a distance from the opcode's own address, shown as "*". The caller has
// already added the 2 bytes between the opcode and the base of the displacement.
const char *m68k_disasm_target(m68k_disasm_t *d, int64_t distance)
{
    const uint64_t magnitude = distance < 0 ? 0 - (uint64_t)distance : (uint64_t)distance;
    return m68k_disasm_scratch(d, "*%c$%04llX", distance < 0 ? '-' : '+',
                               (unsigned long long)magnitude);
}

const char *m68k_disasm_ea(m68k_disasm_t *d, int size, int mode, int reg, int *cursor, int before,
                           unsigned allowed)
{
    // Gives each addressing mode one bit to test against allowed: modes 0-6 are bits 0-6, and mode
    // 7 spreads over bits 7-11 by register, so absolute long is bit 8. Mode 7 with register 5-7
    // gets no bit and fails against any set.
    const unsigned bit = mode < 7 ? 1u << mode : reg <= 4 ? 1u << (7 + reg) : 0;
    if (!(bit & allowed))
        return "<illegal>";
    const int p = 1 + before;  // the first extension word
    switch (mode) {
    case 0:
        *cursor = p;
        return m68k_disasm_scratch(d, "D%d", reg);
    case 1:
        *cursor = p;
        return m68k_disasm_scratch(d, "A%d", reg);
    case 2:
        *cursor = p;
        return m68k_disasm_scratch(d, "(A%d)", reg);
    case 3:
        *cursor = p;
        return m68k_disasm_scratch(d, "(A%d)+", reg);
    case 4:
        *cursor = p;
        return m68k_disasm_scratch(d, "-(A%d)", reg);
    case 5: {
        const int16_t disp = (int16_t)m68k_disasm_word(d, p);
        *cursor = p + 1;
        return m68k_disasm_scratch(d, "%s(A%d)", m68k_disasm_signed_hex(d, disp), reg);
    }
    case 6: {
        const uint16_t ext = m68k_disasm_word(d, p);
        const char *base = m68k_disasm_scratch(d, "A%d", reg);
        // Bit 8 of the extension word chooses the full format, whose length varies, so
        // m68k_disasm_ea_full sets the cursor itself. The brief format is this one word with an
        // 8-bit signed displacement.
        if (ext & 0x100)
            return m68k_disasm_ea_full(d, ext, p, base, cursor);
        *cursor = p + 1;
        return m68k_disasm_scratch(d, "%s(%s,%s)", m68k_disasm_signed_hex(d, (int8_t)(ext & 0xFF)),
                                   base, index_text(d, ext));
    }
    default:
        break;
    }
    switch (reg) {
    case 0:
        *cursor = p + 1;
        // The CPU sign-extends a short address, and the text shows the result: $9000 prints as
        // $FFFF9000, $0A00 as $0A00.
        return m68k_disasm_scratch(d, "$%04X", (uint32_t)(int32_t)(int16_t)m68k_disasm_word(d, p));
    case 1:
        *cursor = p + 2;
        return m68k_disasm_scratch(d, "$%08X", m68k_disasm_long(d, p));
    case 2: {
        // The PC base is the address of the extension word, which is 2 + 2 * before bytes past the
        // opcode. A displacement of $10 prints as *+$12, or *+$14 when one word comes before it.
        const int64_t distance = (int16_t)m68k_disasm_word(d, p) + 2 + 2 * before;
        *cursor = p + 1;
        return m68k_disasm_scratch(d, "*%c$%llX", distance < 0 ? '-' : '+',
                                   (unsigned long long)(distance < 0 ? -distance : distance));
    }
    case 3: {
        const uint16_t ext = m68k_disasm_word(d, p);
        // The full format keeps PC as a name and prints the displacement as encoded, whereas the
        // brief format below folds the base into a distance from the opcode.
        if (ext & 0x100)
            return m68k_disasm_ea_full(d, ext, p, "PC", cursor);
        const int64_t distance = (int8_t)(ext & 0xFF) + 2 + 2 * before;
        *cursor = p + 1;
        return m68k_disasm_scratch(d, "*%c$%04llX(%s)", distance < 0 ? '-' : '+',
                                   (unsigned long long)(distance < 0 ? -distance : distance),
                                   index_text(d, ext));
    }
    default:
        break;
    }
    // Immediate. FPU operands of 8 and 12 bytes show all their words.
    switch (size) {
    case 1:
        *cursor = p + 1;
        // A byte immediate still takes a full extension word, so the cursor moves on by one and
        // the high half is masked off.
        return m68k_disasm_scratch(d, "#$%X", m68k_disasm_word(d, p) & 0xFF);
    case 2:
        *cursor = p + 1;
        return m68k_disasm_scratch(d, "#$%X", m68k_disasm_word(d, p));
    case 4:
        *cursor = p + 2;
        return m68k_disasm_scratch(d, "#$%X", m68k_disasm_long(d, p));
    case 8:
        *cursor = p + 4;
        return m68k_disasm_scratch(d, "#$%08X%08X", m68k_disasm_long(d, p),
                                   m68k_disasm_long(d, p + 2));
    case 12:
        *cursor = p + 6;
        return m68k_disasm_scratch(d, "#$%08X%08X%08X", m68k_disasm_long(d, p),
                                   m68k_disasm_long(d, p + 2), m68k_disasm_long(d, p + 4));
    default:
        return "<illegal-size>";
    }
}

// Decodes one instruction for the given model and returns its length in words. Missing input
// returns 0 with an empty string, whereas an opcode that cannot be decoded returns 1, so a caller
// stepping through memory still moves on. With size 0 buf is not touched and the length is still
// right.
int m68k_disassemble_model(uint32_t model, const uint16_t *words, size_t count, char *buf,
                           size_t size)
{
    if (size > 0)
        buf[0] = '\0';
    if (!words || count == 0)
        return 0;

    // Lives for this one call. The scratch slots and the register list start out unset, which is
    // fine as they are written before they are read; the finished line is copied out at the end.
    m68k_disasm_t d;
    d.words = words;
    d.count = count;
    d.short_input = false;
    d.long_branch = model == CPU_68020 || model == CPU_68030 || model == CPU_68040;
    d.scratch_next = 0;
    d.line[0] = '\0';
    int cursor_a = 0, cursor_b = 0;
    decode(&d, &cursor_a, &cursor_b);

    // Each cursor is the index after the last word its operand used. The destination of a MOVE
    // normally ends later, but MOVEA and the other lines leave cursor_b at 0. Instructions like
    // NOP touch neither and still take one word.
    int length = cursor_a > cursor_b ? cursor_a : cursor_b;
    if (length < 1)
        length = 1;
    // The line is judged whole before it is cut to the caller's buffer, so
    // the length does not depend on the buffer size.
    if (d.short_input || d.line[0] == '\0' || strstr(d.line, "<illegal>")) {
        snprintf(d.line, sizeof d.line, "DC.W\t$%04X", words[0]);
        length = 1;
    }
    if (size > 0)
        snprintf(buf, size, "%s", d.line);
    return length;
}

// Decodes as a 68020, so a branch with $FF in its low byte is read as the 32-bit form.
int m68k_disassemble_n(const uint16_t *words, size_t count, char *buf, size_t size)
{
    return m68k_disassemble_model(CPU_68020, words, count, buf, size);
}

// The array bound in the parameter is not enforced by the language. The caller must really supply
// 16 readable words, because 16 is the count the range check in m68k_disasm_word then works with.
int m68k_disassemble(const uint16_t words[16], char *buf, size_t size)
{
    return m68k_disassemble_model(CPU_68020, words, 16, buf, size);
}
