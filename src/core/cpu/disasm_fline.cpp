// The 68K disassembler's opcode line F: 68881/68882 FPU (coprocessor 1),
// 68851 and 68030 PMMU (coprocessor 0), and the 68040's cache, MMU and
// MOVE16 instructions.
#include <cstdio>
#include <cstring>

#include "core/cpu/disasm_internal.h"

namespace {

// FPU data formats by the source/destination format field, with the operand
// size handed to the effective-address formatter.
constexpr const char *fpu_format_letters[8] = {"L", "S", "X", "P", "W", "D", "B", "?"};
// Indexed by the same three-bit field as the letters, so both tables must keep the same order. D,
// for example, is field 5 and 8 bytes, which makes an immediate double four words long.
constexpr int fpu_format_bytes[8] = {4, 4, 12, 12, 2, 8, 2, 4};

// The index is a bit mask: 4 is FPCR, 2 is FPSR and 1 is FPIAR. Field 5 (binary 101) therefore
// selects "FPCR/FPIAR".
constexpr const char *fpu_control_lists[8] = {
    "", "FPIAR", "FPSR", "FPSR/FPIAR", "FPCR", "FPCR/FPIAR", "FPCR/FPSR", "FPCR/FPSR/FPIAR",
};

// Indexed by the low five condition bits. Callers mask or check the value first, because the table
// has exactly 32 entries.
constexpr const char *fpu_condition_names[32] = {
    "F",   "EQ",  "OGT",  "OGE", "OLT", "OLE", "OGL", "OR",  "UN",   "UEQ", "UGT",
    "UGE", "ULT", "ULE",  "NE",  "T",   "SF",  "SEQ", "GT",  "GE",   "LT",  "LE",
    "GL",  "GLE", "NGLE", "NGL", "NLE", "NLT", "NGE", "NGT", "SNEQ", "ST",
};

// Indexed by bits 12-10 of a PMOVE command word whose top three bits are 010; $4000 has field 0
// and names TC.
constexpr const char *pmmu_register_names[8] = {"TC",  "DRP", "SRP", "CRP",
                                                "CAL", "VAL", "SCC", "AC"};

constexpr const char *pmmu_condition_names[16] = {"BS", "BC", "LS", "LC", "SS", "SC", "AS", "AC",
                                                  "WS", "WC", "IS", "IC", "GS", "GC", "CS", "CC"};

// Indexed by opcode bits 7-6, for CINV and CPUSH.
constexpr const char *cache_names[4] = {"NC", "DC", "IC", "DC/IC"};

// FTST only sets condition codes, so it needs its own case wherever a destination register would
// otherwise be printed.
constexpr int FPU_OPMODE_FTST = 0x3A;

// FSINCOS ($30-$37) names its cosine register in the low three opmode bits.
bool is_fsincos(int opmode)
{
    // The mask drops the three register bits and keeps bit 6, so $35 matches with cosine register
    // FP5 while $75 does not.
    return (opmode & 0x78) == 0x30;
}

// Name of a 7-bit FPU opmode; NULL for the opmodes without one (the 68040's
// single- and double-rounding forms among them).
const char *m68k_fpu_opmode_name(unsigned opmode)
{
    // The index is the opmode itself, so the gaps must stay as nullptr to keep later names in
    // place. The table ends at FTST ($3A).
    static constexpr const char *names[0x3B] = {
        "FMOVE",   "FINT",    "FSINH",   "FINTRZ",  "FSQRT",   nullptr,   "FLOGNP1", nullptr,
        "FETOXM1", "FTANH",   "FATAN",   nullptr,   "FASIN",   "FATANH",  "FSIN",    "FTAN",
        "FETOX",   "FTWOTOX", "FTENTOX", nullptr,   "FLOGN",   "FLOG10",  "FLOG2",   nullptr,
        "FABS",    "FCOSH",   "FNEG",    nullptr,   "FACOS",   "FCOS",    "FGETEXP", "FGETMAN",
        "FDIV",    "FMOD",    "FADD",    "FMUL",    "FSGLDIV", "FREM",    "FSCALE",  "FSGLMUL",
        "FSUB",    nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,
        "FSINCOS", "FSINCOS", "FSINCOS", "FSINCOS", "FSINCOS", "FSINCOS", "FSINCOS", "FSINCOS",
        "FCMP",    nullptr,   "FTST",
    };
    // Opmodes run up to $7F, past the end of the table, so the bound is checked before the lookup.
    // Callers must handle NULL; they print a generic "FPU" text with it.
    return opmode < 0x3B ? names[opmode] : nullptr;
}

// Function-code operand of the PMMU instructions.
const char *m68k_disasm_fc(m68k_disasm_t *d, unsigned field)
{
    // The tests run from the highest bit down, and the order matters: $15 is the immediate #5 and
    // $0D is D5. Only values below 8 reach the SFC and DFC tests, and 2 to 7 end up in the "FC?"
    // text.
    if (field & 0x10)
        return m68k_disasm_scratch(d, "#%d", field & 7);
    if (field & 0x08)
        return m68k_disasm_scratch(d, "D%d", field & 7);
    if (field == 0)
        return "SFC";
    if (field == 1)
        return "DFC";
    return m68k_disasm_scratch(d, "FC?$%02X", field);
}

// FMOVEM data register list: bit 7 is FP0, bit 0 FP7.
const char *m68k_disasm_fp_reglist(m68k_disasm_t *d, unsigned mask)
{
    // The list is built in a buffer inside d, so the next call overwrites the previous result. The
    // longest list, FP0 to FP7 with seven slashes, has 31 characters and needs 32 bytes with its
    // terminator.
    char *out = d->fp_reglist;
    size_t len = 0;
    // An empty mask skips every pass of the loop, so the terminator written here is what makes the
    // result an empty string.
    out[0] = '\0';
    for (int i = 0; i < 8; i++) {
        if (!(mask & (0x80u >> i)))
            continue;
        // The slash depends on len rather than on i, so the first register printed has none
        // whichever it is. Mask $A0 gives "FP0/FP2".
        const int n = snprintf(out + len, sizeof d->fp_reglist - len, "%sFP%d", len ? "/" : "", i);
        if (n > 0)
            len += (size_t)n;
    }
    return out;
}

// Target of PDBcc and FDBcc: the displacement counts from its own word, two
// words after the opcode.
const char *dbcc_target(m68k_disasm_t *d, int *cursor)
{
    // The word is taken as signed so that backward loops work. A displacement of $FFFC is -4, and
    // -4 + 4 gives offset 0, the instruction itself.
    const int16_t disp = (int16_t)m68k_disasm_word(d, 2);
    // The length covers opcode, condition word and displacement. It is only raised, never lowered.
    if (*cursor < 3)
        *cursor = 3;
    return m68k_disasm_target(d, disp + 4);
}

// The "PMMU" text stands for a command word the decoder does not know; the
// command word itself is not counted.
void pmmu_unknown(m68k_disasm_t *d, int *cursor)
{
    m68k_disasm_emit(d, "PMMU");
    *cursor = 1;
}

void m68k_disasm_pmmu(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const uint16_t w1 = m68k_disasm_word(d, 1);
    *cursor = 2;
    // What this field means depends on the top three bits of w1: a register number for PMOVE, a
    // sub-operation for the load and flush group, the search level for PTEST.
    const int field = (w1 >> 10) & 7;
    const bool to_memory = w1 & 0x200;  // register first, EA second
    const char *pmove = (w1 & 0x100) ? "PMOVEFD" : "PMOVE";
    // The formatter gets the shared cursor, since the operand's extension words count towards the
    // instruction's length. Each path therefore formats the operand at most once.
    auto ea = [&](int size, unsigned allowed) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, 1, allowed);
    };
    // Both directions share one helper: $4200 gives "PMOVE\tTC,<ea>" and $4000 gives
    // "PMOVE\t<ea>,TC".
    auto emit_move = [&](const char *name, const char *rn, const char *operand) {
        if (to_memory)
            m68k_disasm_emit(d, "%s\t%s,%s", name, rn, operand);
        else
            m68k_disasm_emit(d, "%s\t%s,%s", name, operand, rn);
    };

    switch (w1 >> 13) {
    case 0:
        // The operand is formatted only once the field is known to be TT0 or TT1, so an unknown
        // command word leaves the length at 1.
        if (field == 2 || field == 3)
            emit_move(pmove, field == 2 ? "TT0" : "TT1", ea(4, EA_SET_CONTROL_ALT));
        else
            pmmu_unknown(d, cursor);
        return;
    case 1: {
        const char *fc = m68k_disasm_fc(d, w1 & 31);
        switch (field) {
        case 0:
            m68k_disasm_emit(d, "%s\t%s,%s", (w1 & 0x200) ? "PLOADR" : "PLOADW", fc,
                             ea(4, EA_SET_CONTROL_ALT));
            return;
        case 1:
            m68k_disasm_emit(d, "PFLUSHA");
            return;
        case 2:
        case 3:
            // VAL is accepted only as the exact word $2800, and the address register form only
            // when nothing but the low three bits differ from $2C00. Other words with these fields
            // are shown as unknown.
            if (w1 == 0x2800)
                m68k_disasm_emit(d, "PVALID\tVAL,%s", ea(4, EA_SET_CONTROL_ALT));
            else if ((w1 & 0xFFF8) == 0x2C00)
                m68k_disasm_emit(d, "PVALID\tA%d,%s", w1 & 7, ea(4, EA_SET_CONTROL_ALT));
            else
                pmmu_unknown(d, cursor);
            return;
        case 4:
            // Fields 4 and 5 flush by function code and mask alone; 6 and 7 are the same two
            // operations with an effective address added.
            m68k_disasm_emit(d, "PFLUSH\t%s,#%d", fc, (w1 >> 5) & 7);
            return;
        case 5:
            m68k_disasm_emit(d, "PFLUSHS\t%s,#%u", fc, (w1 >> 5) & 15u);
            return;
        case 6:
            m68k_disasm_emit(d, "PFLUSH\t%s,#%d,%s", fc, (w1 >> 5) & 7, ea(4, EA_SET_CONTROL_ALT));
            return;
        default:
            m68k_disasm_emit(d, "PFLUSHS\t%s,#%u,%s", fc, (w1 >> 5) & 15u,
                             ea(4, EA_SET_CONTROL_ALT));
            return;
        }
    }
    case 2:
        emit_move(pmove, pmmu_register_names[field], ea(4, EA_SET_CONTROL_ALT));
        return;
    case 3: {
        // BAD and BAC are register sets whose number sits in bits 4-2: $7004 has field 4 and
        // number 1, so it reads BAD1. These registers are 16 bits wide, hence the operand size of
        // 2 below.
        const char *rn = field == 1   ? "PCSR"
                         : field == 4 ? m68k_disasm_scratch(d, "BAD%u", (w1 >> 2) & 7u)
                         : field == 5 ? m68k_disasm_scratch(d, "BAC%u", (w1 >> 2) & 7u)
                                      : "MMUSR";
        emit_move("PMOVE", rn, ea(2, EA_SET_CONTROL_ALT));
        return;
    }
    case 4: {
        const char *name = (w1 & 0x200) ? "PTESTR" : "PTESTW";
        const char *fc = m68k_disasm_fc(d, w1 & 31);
        // Formatted ahead of the branch because both texts use it. Bit 8 adds the address register
        // from bits 7-5, so $9E10 reads "PTESTR\t#0,<ea>,#7" without one.
        const char *operand = ea(4, EA_SET_CONTROL_ALT);
        if (w1 & 0x100)
            m68k_disasm_emit(d, "%s\t%s,%s,#%d,A%d", name, fc, operand, field, (w1 >> 5) & 7);
        else
            m68k_disasm_emit(d, "%s\t%s,%s,#%d", name, fc, operand, field);
        return;
    }
    case 5:
        // The root pointer operand is 64 bits, so an immediate spans four words.
        if (w1 == 0xA000)
            m68k_disasm_emit(d, "PFLUSHR\t%s", ea(8, EA_SET_MEMORY));
        else
            pmmu_unknown(d, cursor);
        return;
    default:
        pmmu_unknown(d, cursor);
        return;
    }
}

// PScc, PDBcc, PTRAPcc (and FScc, FDBcc, FTRAPcc with the FPU's names).
void disasm_cc(m68k_disasm_t *d, uint16_t op, const char *prefix, const char *cc, int *cursor)
{
    const int mode = (op >> 3) & 7;
    *cursor = 2;
    // An address register cannot be the destination of Scc, so mode 1 encodes the
    // decrement-and-branch form. It has to be caught before the effective address is formatted.
    if (mode == 1) {
        m68k_disasm_emit(d, "%sDB%s\tD%d,%s", prefix, cc, op & 7, dbcc_target(d, cursor));
        return;
    }
    // Mode 7 with register 2, 3 or 4 would be a PC-relative or immediate operand, none of which
    // can be written to. Those three encodings carry TRAPcc with a word, a long or no operand, and
    // their lengths are 3, 4 and 2 words.
    switch (op & 0x3F) {
    case 0x3A:
        *cursor = 3;
        m68k_disasm_emit(d, "%sTRAP%s.W\t#$%04X", prefix, cc, m68k_disasm_word(d, 2));
        return;
    case 0x3B:
        *cursor = 4;
        m68k_disasm_emit(d, "%sTRAP%s.L\t#$%08X", prefix, cc, m68k_disasm_long(d, 2));
        return;
    case 0x3C:
        m68k_disasm_emit(d, "%sTRAP%s", prefix, cc);
        return;
    default:
        m68k_disasm_emit(d, "%sS%s\t%s", prefix, cc,
                         m68k_disasm_ea(d, 1, mode, op & 7, cursor, 1, EA_SET_DATA_ALT));
        return;
    }
}

void m68k_disasm_pmmu_cc(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const uint16_t w1 = m68k_disasm_word(d, 1);
    // The whole word must be a valid condition, which also keeps the table index in range. On
    // return nothing has been emitted and the cursor is untouched.
    if (w1 > 15)
        return;
    disasm_cc(d, op, "P", pmmu_condition_names[w1], cursor);
}

void m68k_disasm_fpu_cc(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    // Unlike the PMMU form, the upper bits of the condition word are ignored; the mask keeps the
    // index within the 32 names.
    disasm_cc(d, op, "F", fpu_condition_names[m68k_disasm_word(d, 1) & 31], cursor);
}

void m68k_disasm_fpu(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    const uint16_t w1 = m68k_disasm_word(d, 1);
    *cursor = 2;
    // The same three bits serve as source register, data format or control register mask,
    // depending on the top three bits of w1.
    const int src = (w1 >> 10) & 7;
    const int dst = (w1 >> 7) & 7;
    const int opmode = w1 & 0x7F;
    const char *name = m68k_fpu_opmode_name(opmode);
    auto ea = [&](int size, unsigned allowed) {
        return m68k_disasm_ea(d, size, mode, reg, cursor, 1, allowed);
    };

    switch (w1 >> 13) {
    case 0:
        // A command word without a known name is still a two-word instruction here, so its raw
        // value is printed and the length stays 2.
        if (!name)
            m68k_disasm_emit(d, "FPU\t$%04X", w1);
        else if (opmode == FPU_OPMODE_FTST)
            m68k_disasm_emit(d, "%s\tFP%d", name, src);
        else if (is_fsincos(opmode))
            m68k_disasm_emit(d, "%s\tFP%d,FP%d:FP%d", name, src, opmode & 7, dst);
        else
            m68k_disasm_emit(d, "%s\tFP%d,FP%d", name, src, dst);
        return;
    case 1:
        m68k_disasm_emit(d, "FMOVECR\t#$%02X,FP%d", opmode, dst);
        return;
    case 2: {
        // Format 7 is no memory format but the constant ROM load, with the opmode bits as ROM
        // offset: $5C00 reads "FMOVECR\t#$00,FP0". It must be handled before the effective
        // address, which this instruction does not use.
        if (src == 7) {
            m68k_disasm_emit(d, "FMOVECR\t#$%02X,FP%d", opmode, dst);
            return;
        }
        const char *letter = fpu_format_letters[src];
        const char *operand = ea(fpu_format_bytes[src], EA_SET_ALL);
        if (!name)
            m68k_disasm_emit(d, "FPU.%s\t%s,FP%d", letter, operand, dst);
        else if (opmode == FPU_OPMODE_FTST)
            m68k_disasm_emit(d, "%s.%s\t%s", name, letter, operand);
        else if (is_fsincos(opmode))
            m68k_disasm_emit(d, "%s.%s\t%s,FP%d:FP%d", name, letter, operand, opmode & 7, dst);
        else
            m68k_disasm_emit(d, "%s.%s\t%s,FP%d", name, letter, operand, dst);
        return;
    }
    case 3:
        // The direction is reversed here: the field at bits 9-7 names the register being stored,
        // and the format describes the destination.
        m68k_disasm_emit(d, "FMOVE.%s\tFP%d,%s", fpu_format_letters[src], dst,
                         ea(fpu_format_bytes[src], EA_SET_ALTERABLE));
        return;
    case 4:
        m68k_disasm_emit(d, "FMOVEM.L\t%s,%s", ea(4, EA_SET_ALL), fpu_control_lists[src]);
        return;
    case 5:
        m68k_disasm_emit(d, "FMOVEM.L\t%s,%s", fpu_control_lists[src], ea(4, EA_SET_ALTERABLE));
        return;
    default: {
        // Only 6 and 7 reach this case: 6 loads registers from memory, 7 stores them.
        const bool to_memory = (w1 >> 13) == 7;
        // Predecrement exists only for storing, so a load with it emits no text.
        if (mode == 4 && !to_memory)
            return;
        // Mode bit 11 names a data register (bits 6-4) that holds the list at
        // run time; otherwise the low byte is the list, reversed for -(An).
        const char *list;
        if (w1 & 0x800) {
            list = m68k_disasm_scratch(d, "D%d", (w1 >> 4) & 7);
        } else {
            unsigned mask = w1 & 0xFF;
            // For -(An) bit 0 stands for FP0, while the list formatter expects FP0 in bit 7. A low
            // byte of $03 becomes $C0 and prints as "FP0/FP1".
            if (mode == 4) {
                mask = 0;
                for (int i = 0; i < 8; i++)
                    if (w1 & (1u << i))
                        mask |= 0x80u >> i;
            }
            list = m68k_disasm_fp_reglist(d, mask);
        }
        // The predecrement operand is written out directly because it has no extension words; the
        // cursor stays at 2.
        if (mode == 4)
            m68k_disasm_emit(d, "FMOVEM.X\t%s,-(A%d)", list, reg);
        else if (to_memory)
            m68k_disasm_emit(d, "FMOVEM.X\t%s,%s", list, ea(12, EA_SET_CONTROL_ALT_PREDEC));
        else
            m68k_disasm_emit(d, "FMOVEM.X\t%s,%s", ea(12, EA_SET_CONTROL_POSTINC), list);
        return;
    }
    }
}

// PBcc and FBcc: a 16-bit or 32-bit displacement from the first extension word.
void disasm_coprocessor_branch(m68k_disasm_t *d, const char *prefix, const char *cc, bool long_form,
                               int *cursor)
{
    // 64 bits wide because a displacement near $7FFFFFFF would overflow a 32-bit int when 2 is
    // added below.
    int64_t disp;
    if (long_form) {
        disp = (int32_t)m68k_disasm_long(d, 1);
        *cursor = 3;
    } else {
        disp = (int16_t)m68k_disasm_word(d, 1);
        *cursor = 2;
    }
    // The displacement counts from the word after the opcode, hence the 2 bytes added: a
    // displacement of -2 branches to the instruction itself.
    m68k_disasm_emit(d, "%sB%s%s\t%s", prefix, cc, long_form ? ".L" : "",
                     m68k_disasm_target(d, disp + 2));
}

}  // namespace

void m68k_disasm_line_f(m68k_disasm_t *d, uint16_t op, int *cursor)
{
    const int mode = (op >> 3) & 7;
    const int reg = op & 7;
    // Opcode bits 11-6 hold the coprocessor number and the instruction type together. Values 0-7
    // belong to the PMMU and 8-15 to the FPU, so $F200 gives 8, a general FPU instruction.
    const int sel = (op >> 6) & 63;
    switch (sel) {
    case 0:
        m68k_disasm_pmmu(d, op, cursor);
        return;
    case 1:
        m68k_disasm_pmmu_cc(d, op, cursor);
        return;
    case 2:
    case 3:
        // Conditions above 15 have no name, so they emit nothing instead of reading past the
        // table.
        if ((op & 63) <= 15)
            disasm_coprocessor_branch(d, "P", pmmu_condition_names[op & 63], sel == 3, cursor);
        return;
    case 4:
    case 5:
    case 12:
    case 13: {
        // The low bit separates restore (5 and 13) from save (4 and 12). The two need different
        // addressing modes: restoring allows (An)+, saving allows -(An).
        const bool restore = sel & 1;
        const char *operand =
            m68k_disasm_ea(d, 4, mode, reg, cursor, 0,
                           restore ? EA_SET_CONTROL_POSTINC : EA_SET_CONTROL_ALT_PREDEC);
        m68k_disasm_emit(d, "%s%s\t%s", sel < 8 ? "P" : "F", restore ? "RESTORE" : "SAVE", operand);
        return;
    }
    case 8:
        m68k_disasm_fpu(d, op, cursor);
        return;
    case 9:
        m68k_disasm_fpu_cc(d, op, cursor);
        return;
    case 10:
    case 11:
        // Only 32 conditions exist, so an opcode with bit 5 set is not decoded as a branch.
        if (!(op & 0x20))
            disasm_coprocessor_branch(d, "F", fpu_condition_names[op & 31], sel == 11, cursor);
        return;
    case 16:
    case 17:
    case 18:
    case 19: {
        const char *caches = cache_names[(op >> 6) & 3];
        const int kind = (op >> 3) & 7;
        const char *name = kind & 4 ? "CPUSH" : "CINV";
        // The low two bits give the scope: line, page or all. $F4F8 has cache field 3 and kind 7,
        // so it reads "CPUSHA\tDC/IC". Scope 0 emits nothing.
        switch (kind & 3) {
        case 1:
            m68k_disasm_emit(d, "%sL\t%s,(A%d)", name, caches, reg);
            break;
        case 2:
            m68k_disasm_emit(d, "%sP\t%s,(A%d)", name, caches, reg);
            break;
        case 3:
            m68k_disasm_emit(d, "%sA\t%s", name, caches);
            break;
        default:
            break;
        }
        return;
    }
    case 20:
        if (op & 0x20)
            return;
        // The two forms that flush all entries ignore the register bits: $F518 reads "PFLUSHA".
        switch ((op >> 3) & 3) {
        case 0:
            m68k_disasm_emit(d, "PFLUSHN\t(A%d)", reg);
            break;
        case 1:
            m68k_disasm_emit(d, "PFLUSH\t(A%d)", reg);
            break;
        case 2:
            m68k_disasm_emit(d, "PFLUSHAN");
            break;
        default:
            m68k_disasm_emit(d, "PFLUSHA");
            break;
        }
        return;
    case 21:
        if (mode == 5)
            m68k_disasm_emit(d, "PTESTR\t(A%d)", reg);
        else if (mode == 1)
            m68k_disasm_emit(d, "PTESTW\t(A%d)", reg);
        return;
    case 24:
        switch (mode) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const uint32_t address = m68k_disasm_long(d, 1);
            *cursor = 3;
            static constexpr const char *forms[4] = {"MOVE16\t(A%d)+,$%08X", "MOVE16\t$%08X,(A%d)+",
                                                     "MOVE16\t(A%d),$%08X", "MOVE16\t$%08X,(A%d)"};
            // The arguments must follow the order of the format string: odd modes print the
            // address first, even modes the register.
            if (mode & 1)
                m68k_disasm_emit(d, forms[mode], address, reg);
            else
                m68k_disasm_emit(d, forms[mode], reg, address);
            return;
        }
        case 4:
            *cursor = 2;
            // The second register comes from bits 14-12 of the extension word, so this form is two
            // words long where the absolute ones take three.
            m68k_disasm_emit(d, "MOVE16\t(A%d)+,(A%d)+", reg, (m68k_disasm_word(d, 1) >> 12) & 7);
            return;
        default:
            return;
        }
    default:
        return;
    }
}
