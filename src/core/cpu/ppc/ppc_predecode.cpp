// The PowerPC predecoder and the routines both execution paths share.

#include "core/cpu/ppc/ppc_predecode.h"

#include <cstring>

#include "core/cpu/ppc/ppc_helpers.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_mmu.h"
#include "core/cpu/ppc/ppc_spr.h"
#include "core/memory/memory_access.h"

namespace {

// Turns PowerPC instruction words into predecoded entries: a handler id plus two small operands
// and a 32-bit immediate. ppc_predecode_entry loads a word from the host page, ppc_predecode_insn
// splits it on the primary opcode, and op19, op31, op59, op63 or the branch and SPR routines
// finish the choice. Common instructions get a PPC_F_ id with operands already extracted; the rest
// get a PPC_H_ id and keep the raw word in the immediate. The routines at the end work on live
// processor state or on plain values: fetch window, traps, branches and float format conversion.
constexpr const char *GENERAL_NAMES[] = {
    "ABS",     "ADD",      "ADDC",    "ADDE",   "ADDI",      "ADDIC",    "ADDIC_DOT", "ADDIS",
    "ADDME",   "ADDZE",    "AND",     "ANDC",   "ANDIS_DOT", "ANDI_DOT", "B",         "BC",
    "BCCTR",   "BCLR",     "CLCS",    "CMP",    "CMPI",      "CMPL",     "CMPLI",     "CNTLZW",
    "CRAND",   "CRANDC",   "CREQV",   "CRNAND", "CRNOR",     "CROR",     "CRORC",     "CRXOR",
    "DCBF",    "DCBI",     "DCBST",   "DCBT",   "DCBTST",    "DCBZ",     "DIV",       "DIVS",
    "DIVW",    "DIVWU",    "DOZ",     "DOZI",   "ECIWX",     "ECOWX",    "EIEIO",     "EQV",
    "EXTSB",   "EXTSH",    "FABS",    "FADD",   "FADDS",     "FCMPO",    "FCMPU",     "FCTIW",
    "FCTIWZ",  "FDIV",     "FDIVS",   "FMADD",  "FMADDS",    "FMR",      "FMSUB",     "FMSUBS",
    "FMUL",    "FMULS",    "FNABS",   "FNEG",   "FNMADD",    "FNMADDS",  "FNMSUB",    "FNMSUBS",
    "FRES",    "FRSP",     "FRSQRTE", "FSEL",   "FSUB",      "FSUBS",    "ICBI",      "ILLEGAL",
    "ISYNC",   "LBZ",      "LBZU",    "LBZUX",  "LBZX",      "LFD",      "LFDU",      "LFDUX",
    "LFDX",    "LFS",      "LFSU",    "LFSUX",  "LFSX",      "LHA",      "LHAU",      "LHAUX",
    "LHAX",    "LHBRX",    "LHZ",     "LHZU",   "LHZUX",     "LHZX",     "LMW",       "LSCBX",
    "LSWI",    "LSWX",     "LWARX",   "LWBRX",  "LWZ",       "LWZU",     "LWZUX",     "LWZX",
    "MASKG",   "MASKIR",   "MCRF",    "MCRFS",  "MCRXR",     "MFCR",     "MFFS",      "MFMSR",
    "MFSPR",   "MFSR",     "MFSRIN",  "MFTB",   "MTCRF",     "MTFSB0",   "MTFSB1",    "MTFSF",
    "MTFSFI",  "MTMSR",    "MTSPR",   "MTSR",   "MTSRIN",    "MUL",      "MULHW",     "MULHWU",
    "MULLI",   "MULLW",    "NABS",    "NAND",   "NEG",       "NOR",      "OR",        "ORC",
    "ORI",     "ORIS",     "RFI",     "RLMI",   "RLWIMI",    "RLWINM",   "RLWNM",     "RRIB",
    "SC",      "SC_POWER", "SLE",     "SLEQ",   "SLIQ",      "SLLIQ",    "SLLQ",      "SLQ",
    "SLW",     "SRAIQ",    "SRAQ",    "SRAW",   "SRAWI",     "SRE",      "SREA",      "SREQ",
    "SRIQ",    "SRLIQ",    "SRLQ",    "SRQ",    "SRW",       "STB",      "STBU",      "STBUX",
    "STBX",    "STFD",     "STFDU",   "STFDUX", "STFDX",     "STFIWX",   "STFS",      "STFSU",
    "STFSUX",  "STFSX",    "STH",     "STHBRX", "STHU",      "STHUX",    "STHX",      "STMW",
    "STSWI",   "STSWX",    "STW",     "STWBRX", "STWCX_DOT", "STWU",     "STWUX",     "STWX",
    "SUBF",    "SUBFC",    "SUBFE",   "SUBFIC", "SUBFME",    "SUBFZE",   "SYNC",      "TLBIE",
    "TLBSYNC", "TW",       "TWI",     "XOR",    "XORI",      "XORIS",
};
// Indexed by id - PPC_H_FIRST_FAST, so the order must follow the PPC_F_ ids. Each name ending in
// _RC that has a plain twin comes directly after it, matching the id + rc arithmetic used by the
// decoder.
constexpr const char *FAST_NAMES[] = {
    "ADD",       "ADD_RC",   "SUBF",     "SUBF_RC", "MULLW",    "MULLW_RC",  "NEG",
    "NEG_RC",    "AND",      "AND_RC",   "ANDC",    "ANDC_RC",  "OR",        "OR_RC",
    "NOR",       "NOR_RC",   "XOR",      "XOR_RC",  "SLW",      "SLW_RC",    "SRW",
    "SRW_RC",    "EXTSB",    "EXTSB_RC", "EXTSH",   "EXTSH_RC", "CNTLZW",    "CNTLZW_RC",
    "SRAWI",     "SRAWI_RC", "ADDI",     "LI",      "MULLI",    "ORI",       "XORI",
    "ANDI_RC",   "ADDIC",    "ADDIC_RC", "SUBFIC",  "RLWINM",   "RLWINM_RC", "RLWIMI",
    "RLWIMI_RC", "RLWNM",    "RLWNM_RC", "CMPWI",   "CMPLWI",   "CMPW",      "CMPLW",
    "B_IN",      "B_OUT",    "BL_IN",    "BL_OUT",  "BDNZ_IN",  "BDNZ_OUT",  "BC_T_IN",
    "BC_T_OUT",  "BC_F_IN",  "BC_F_OUT", "BLR",     "BCTR",     "MFLR",      "MTLR",
    "MFCTR",     "MTCTR",    "MFXER",    "MTXER",   "MFCR",     "MTCRF",     "CRAND",
    "CRANDC",    "CROR",     "CRORC",    "CRXOR",   "CREQV",    "CRNAND",    "CRNOR",
    "MCRF",      "NOP",      "ISYNC",    "LWZ",     "LWZU",     "LBZ",       "LBZU",
    "LHZ",       "LHZU",     "LHA",      "LHAU",    "STW",      "STWU",      "STB",
    "STBU",      "STH",      "STHU",
};

constexpr uint32_t RA_SHIFT = 16;

// Takes the 5-bit field whose lowest bit is at shift. Register fields sit at 21 (rD or rS), 16
// (rA), 11 (rB) and 6 (frC).
uint32_t field(uint32_t word, int shift)
{
    return (word >> shift) & 0x1F;
}

// The 10-bit extended opcode lies just above the Rc or LK bit. For arithmetic forms of opcode 31
// its top bit is the overflow-enable bit, which is why the tables below hold pairs 512 apart, such
// as 8 and 520.
uint32_t xo10(uint32_t word)
{
    return (word >> 1) & 0x3FF;
}

uint32_t simm(uint32_t word)
{
    // The int16_t step does the sign extension: 0xFFFC becomes 0xFFFFFFFC, that is -4, while
    // 0x7FFF stays as it is.
    return (uint32_t)(int32_t)(int16_t)(word & 0xFFFF);
}

// Overwrites all three operand fields, so a caller that wants another immediate must store it
// afterwards. The id is left alone.
void set_ops(predecode_entry_t *e, uint32_t a, uint32_t b, uint32_t imm)
{
    // The casts keep only 8 bits. A register number times 4 is at most 124, so scaled register
    // operands fit.
    e->a = (uint8_t)a;
    e->b = (uint8_t)b;
    e->imm = imm;
}

// A D-form with rD/rS in operand a, rA in b and the immediate given.
uint16_t d_form(predecode_entry_t *e, uint32_t word, uint16_t id, uint32_t imm)
{
    set_ops(e, 4 * field(word, 21), 4 * field(word, RA_SHIFT), imm);
    return id;
}

// An X-form of rD, rA, rB (arithmetic: operand a the destination rD).
uint16_t dab(predecode_entry_t *e, uint32_t word, uint16_t id)
{
    set_ops(e, 4 * field(word, 21), 4 * field(word, 16), 4 * field(word, 11));
    return id;
}

// An X-form of rA, rS, rB (logical: operand a the destination rA).
uint16_t asb(predecode_entry_t *e, uint32_t word, uint16_t id)
{
    set_ops(e, 4 * field(word, 16), 4 * field(word, 21), 4 * field(word, 11));
    return id;
}

// The BO forms no model accepts.
bool bo_invalid(uint32_t bo)
{
    return bo >= 21;
}

// A branch target: in-page as an entry index, else absolute.
uint16_t branch_form(predecode_entry_t *e, uint32_t target, uint32_t page_base, uint16_t in_id,
                     uint16_t out_id)
{
    // Inside the page the immediate becomes an entry index from 0 to 1023. With page_base 0x1000,
    // target 0x1FFC gives index 1023, while 0x2000 is outside and stays a full address. The two
    // ids are what tell the meanings apart, so id and immediate must change together.
    if ((target & ~0xFFFu) == page_base) {
        e->imm = (target >> 2) & 1023;
        return in_id;
    }
    e->imm = target;
    return out_id;
}

// Returning a PPC_H_ id without touching e leaves the raw word that ppc_predecode_insn put in the
// immediate. Only the fast forms replace it.
uint16_t op19(uint32_t word, predecode_entry_t *e)
{
    uint32_t bo = field(word, 21);
    switch (xo10(word)) {
    case 0:
        // Condition register fields are 3 bits wide, hence their own shifts: 23 for the
        // destination and 18 for the source. They are stored unscaled.
        set_ops(e, ((word >> 23) & 7), ((word >> 18) & 7), 0);
        return PPC_F_MCRF;
    case 16:
        if (bo_invalid(bo))
            return PPC_H_ILLEGAL;
        // BO 20 means branch always, without touching CTR. Only that form with LK clear is a plain
        // return; a conditional or linking one goes to the general handler.
        if (bo == 20 && !(word & 1)) {
            e->imm = 0;
            return PPC_F_BLR;
        }
        return PPC_H_BCLR;
    case 528:
        if (bo_invalid(bo))
            return PPC_H_ILLEGAL;
        if (bo == 20 && !(word & 1)) {
            e->imm = 0;
            return PPC_F_BCTR;
        }
        return PPC_H_BCCTR;
    case 50:
        return PPC_H_RFI;
    case 150:
        return PPC_F_ISYNC;
    default:
        break;
    }
    static constexpr struct {
        uint16_t xo;
        uint16_t id;
    } cr_ops[] = {{33, PPC_F_CRNOR},  {129, PPC_F_CRANDC}, {193, PPC_F_CRXOR}, {225, PPC_F_CRNAND},
                  {257, PPC_F_CRAND}, {289, PPC_F_CREQV},  {417, PPC_F_CRORC}, {449, PPC_F_CROR}};
    // The operands here are condition register bit numbers 0 to 31, not registers, so they are not
    // multiplied by 4.
    for (const auto &op : cr_ops)
        if (op.xo == xo10(word)) {
            set_ops(e, field(word, 21), field(word, 16), field(word, 11));
            return op.id;
        }
    return PPC_H_ILLEGAL;
}

// Reserved-field classes of opcode 31.
enum : uint8_t {
    R_NONE,
    R_RC0,      // Rc must be 0
    R_RC1,      // Rc must be 1 (stwcx.)
    R_CACHE,    // bits 6-10 and Rc must be 0
    R_RB0,      // rB must be 0
    R_SYNC_TLB  // the word must be exactly 0x7C00046C
};

// One row pairs an extended opcode with its handler and the reserved-bit check the word must pass.
// A word that fails the check decodes as illegal.
struct op31_t {
    uint16_t xo;
    uint16_t id;
    uint8_t rule;
};

// The opcode-31 instructions that go to a general handler.
constexpr op31_t OP31[] = {
    {4, PPC_H_TW, R_NONE},       {8, PPC_H_SUBFC, R_NONE},    {520, PPC_H_SUBFC, R_NONE},
    {10, PPC_H_ADDC, R_NONE},    {522, PPC_H_ADDC, R_NONE},   {11, PPC_H_MULHWU, R_NONE},
    {20, PPC_H_LWARX, R_RC0},    {23, PPC_H_LWZX, R_RC0},     {29, PPC_H_MASKG, R_NONE},
    {54, PPC_H_DCBST, R_CACHE},  {55, PPC_H_LWZUX, R_RC0},    {75, PPC_H_MULHW, R_NONE},
    {83, PPC_H_MFMSR, R_NONE},   {86, PPC_H_DCBF, R_CACHE},   {87, PPC_H_LBZX, R_RC0},
    {107, PPC_H_MUL, R_NONE},    {619, PPC_H_MUL, R_NONE},    {119, PPC_H_LBZUX, R_RC0},
    {136, PPC_H_SUBFE, R_NONE},  {648, PPC_H_SUBFE, R_NONE},  {138, PPC_H_ADDE, R_NONE},
    {650, PPC_H_ADDE, R_NONE},   {146, PPC_H_MTMSR, R_NONE},  {150, PPC_H_STWCX_DOT, R_RC1},
    {151, PPC_H_STWX, R_RC0},    {152, PPC_H_SLQ, R_NONE},    {153, PPC_H_SLE, R_NONE},
    {183, PPC_H_STWUX, R_RC0},   {184, PPC_H_SLIQ, R_NONE},   {200, PPC_H_SUBFZE, R_RB0},
    {712, PPC_H_SUBFZE, R_RB0},  {202, PPC_H_ADDZE, R_RB0},   {714, PPC_H_ADDZE, R_RB0},
    {210, PPC_H_MTSR, R_NONE},   {215, PPC_H_STBX, R_RC0},    {216, PPC_H_SLLQ, R_NONE},
    {217, PPC_H_SLEQ, R_NONE},   {232, PPC_H_SUBFME, R_RB0},  {744, PPC_H_SUBFME, R_RB0},
    {234, PPC_H_ADDME, R_RB0},   {746, PPC_H_ADDME, R_RB0},   {242, PPC_H_MTSRIN, R_NONE},
    {247, PPC_H_STBUX, R_RC0},   {248, PPC_H_SLLIQ, R_NONE},  {264, PPC_H_DOZ, R_NONE},
    {776, PPC_H_DOZ, R_NONE},    {277, PPC_H_LSCBX, R_NONE},  {279, PPC_H_LHZX, R_RC0},
    {284, PPC_H_EQV, R_NONE},    {306, PPC_H_TLBIE, R_NONE},  {310, PPC_H_ECIWX, R_RC0},
    {311, PPC_H_LHZUX, R_RC0},   {331, PPC_H_DIV, R_NONE},    {843, PPC_H_DIV, R_NONE},
    {343, PPC_H_LHAX, R_RC0},    {360, PPC_H_ABS, R_RB0},     {872, PPC_H_ABS, R_RB0},
    {363, PPC_H_DIVS, R_NONE},   {875, PPC_H_DIVS, R_NONE},   {371, PPC_H_MFTB, R_RC0},
    {375, PPC_H_LHAUX, R_RC0},   {407, PPC_H_STHX, R_RC0},    {412, PPC_H_ORC, R_NONE},
    {438, PPC_H_ECOWX, R_RC0},   {439, PPC_H_STHUX, R_RC0},   {459, PPC_H_DIVWU, R_NONE},
    {971, PPC_H_DIVWU, R_NONE},  {470, PPC_H_DCBI, R_CACHE},  {476, PPC_H_NAND, R_NONE},
    {488, PPC_H_NABS, R_RB0},    {1000, PPC_H_NABS, R_RB0},   {491, PPC_H_DIVW, R_NONE},
    {1003, PPC_H_DIVW, R_NONE},  {512, PPC_H_MCRXR, R_NONE},  {531, PPC_H_CLCS, R_RB0},
    {533, PPC_H_LSWX, R_RC0},    {534, PPC_H_LWBRX, R_RC0},   {535, PPC_H_LFSX, R_RC0},
    {537, PPC_H_RRIB, R_NONE},   {541, PPC_H_MASKIR, R_NONE}, {566, PPC_H_TLBSYNC, R_SYNC_TLB},
    {567, PPC_H_LFSUX, R_RC0},   {595, PPC_H_MFSR, R_NONE},   {597, PPC_H_LSWI, R_RC0},
    {599, PPC_H_LFDX, R_RC0},    {631, PPC_H_LFDUX, R_RC0},   {659, PPC_H_MFSRIN, R_NONE},
    {661, PPC_H_STSWX, R_RC0},   {662, PPC_H_STWBRX, R_RC0},  {663, PPC_H_STFSX, R_RC0},
    {664, PPC_H_SRQ, R_NONE},    {665, PPC_H_SRE, R_NONE},    {695, PPC_H_STFSUX, R_RC0},
    {696, PPC_H_SRIQ, R_NONE},   {725, PPC_H_STSWI, R_RC0},   {727, PPC_H_STFDX, R_RC0},
    {728, PPC_H_SRLQ, R_NONE},   {729, PPC_H_SREQ, R_NONE},   {759, PPC_H_STFDUX, R_RC0},
    {760, PPC_H_SRLIQ, R_NONE},  {790, PPC_H_LHBRX, R_RC0},   {792, PPC_H_SRAW, R_NONE},
    {918, PPC_H_STHBRX, R_RC0},  {920, PPC_H_SRAQ, R_NONE},   {921, PPC_H_SREA, R_NONE},
    {952, PPC_H_SRAIQ, R_NONE},  {982, PPC_H_ICBI, R_CACHE},  {983, PPC_H_STFIWX, R_RC0},
    {1014, PPC_H_DCBZ, R_CACHE}, {778, PPC_H_ADD, R_NONE},    {552, PPC_H_SUBF, R_NONE},
    {747, PPC_H_MULLW, R_NONE},  {616, PPC_H_NEG, R_RB0},
};

// The opcode-31 X-forms with a fast form and its record twin.
struct fast31_t {
    uint16_t xo;
    // Depends on the id numbering: every id in FAST31 must be followed directly by its record
    // twin, because op31 adds the Rc bit to it.
    uint16_t id;  // the Rc = 0 form; Rc = 1 is id + 1
    // Chooses the operand order: true uses asb, where rA is the destination, and false uses dab,
    // where rD is.
    bool logical;
};

// Only forms without overflow enable appear here. For instance 266 is the plain add, while 778
// (266 + 512) is found in OP31 and goes to the general handler.
constexpr fast31_t FAST31[] = {
    {266, PPC_F_ADD, false},  {40, PPC_F_SUBF, false},  {235, PPC_F_MULLW, false},
    {28, PPC_F_AND, true},    {60, PPC_F_ANDC, true},   {444, PPC_F_OR, true},
    {124, PPC_F_NOR, true},   {316, PPC_F_XOR, true},   {24, PPC_F_SLW, true},
    {536, PPC_F_SRW, true},   {954, PPC_F_EXTSB, true}, {922, PPC_F_EXTSH, true},
    {26, PPC_F_CNTLZW, true},
};

// Returns true when a reserved field has the wrong value. R_NONE falls to the default and accepts
// every word.
bool rule_broken(uint32_t word, uint8_t rule)
{
    switch (rule) {
    case R_RC0:
        return word & 1;
    case R_RC1:
        return !(word & 1);
    case R_CACHE:
        // The mask covers the five bits of the rD position (0x03E00000) together with Rc
        // (0x00000001).
        return word & 0x03E00001;
    case R_RB0:
        return field(word, 11) != 0;
    case R_SYNC_TLB:
        return word != 0x7C00046C;
    default:
        return false;
    }
}

// Three stages: the switch takes instructions with special operand layouts, FAST31 the regular
// fast forms, and OP31 the general ones with their reserved-bit rules. An extended opcode found in
// none of them is illegal.
uint16_t op31(uint32_t word, predecode_entry_t *e)
{
    uint32_t xo = xo10(word);
    uint32_t rc = word & 1;
    switch (xo) {
    case 0:
    case 32:
        // Operand a is the condition field number 0 to 7, unscaled, while the two compared
        // registers are scaled by 4.
        set_ops(e, ((word >> 23) & 7), 4 * field(word, 16), 4 * field(word, 11));
        return xo ? PPC_F_CMPLW : PPC_F_CMPW;
    case 19:
        set_ops(e, 4 * field(word, 21), 0, 0);
        return PPC_F_MFCR;
    case 144:
        // The 8-bit field mask of mtcrf is expanded once at decode time, so the entry carries the
        // result of ppc_crm_mask and not the raw field.
        set_ops(e, 4 * field(word, 21), 0, ppc_crm_mask((word >> 12) & 0xFF));
        return PPC_F_MTCRF;
    case 339:
    case 467:
        return ppc_predecode_spr(word, e);
    case 104:
        // rB is reserved for neg and must be zero. The test comes before set_ops so that an
        // illegal entry still holds the raw word.
        if (field(word, 11))
            return PPC_H_ILLEGAL;
        set_ops(e, 4 * field(word, 21), 4 * field(word, 16), 0);
        return (uint16_t)(PPC_F_NEG + rc);
    case 824:
        // For srawi the rB position holds the shift count, so it goes into the immediate unscaled.
        // The destination is rA, as in the logical forms.
        set_ops(e, 4 * field(word, 16), 4 * field(word, 21), field(word, 11));
        return (uint16_t)(PPC_F_SRAWI + rc);
    case 278:
    case 246:
        // The cache touch hints do nothing here, but a word with a nonzero rD position or with Rc
        // set is still illegal.
        return (word & 0x03E00001) ? PPC_H_ILLEGAL : PPC_F_NOP;
    case 598:
    // Codes 598 (sync) and 854 (eieio) also become plain no-ops in predecoded form.
    case 854:
        return PPC_F_NOP;
    default:
        break;
    }
    // FAST31 and OP31 share no extended opcode, so the order of the two searches does not change
    // the result.
    for (const auto &f : FAST31)
        if (f.xo == xo)
            return f.logical ? asb(e, word, (uint16_t)(f.id + rc))
                             : dab(e, word, (uint16_t)(f.id + rc));
    for (const auto &op : OP31)
        if (op.xo == xo)
            return rule_broken(word, op.rule) ? (uint16_t)PPC_H_ILLEGAL : op.id;
    return PPC_H_ILLEGAL;
}

// Single-precision arithmetic is selected by the 5-bit extended opcode. The operand fields an
// instruction does not use must be zero: frC for add, subtract and divide, frB for multiply.
uint16_t op59(uint32_t word)
{
    uint32_t frb = field(word, 11);
    uint32_t frc = field(word, 6);
    switch ((word >> 1) & 0x1F) {
    case 18:
        return frc ? PPC_H_ILLEGAL : PPC_H_FDIVS;
    case 20:
        return frc ? PPC_H_ILLEGAL : PPC_H_FSUBS;
    case 21:
        return frc ? PPC_H_ILLEGAL : PPC_H_FADDS;
    case 24:
        // The mask covers frA (0x001F0000) and frC (0x000007C0), since the estimate reads only
        // frB.
        return (word & 0x001F07C0) ? PPC_H_ILLEGAL : PPC_H_FRES;
    case 25:
        return frb ? PPC_H_ILLEGAL : PPC_H_FMULS;
    case 28:
        return PPC_H_FMSUBS;
    case 29:
        return PPC_H_FMADDS;
    case 30:
        return PPC_H_FNMSUBS;
    case 31:
        return PPC_H_FNMADDS;
    default:
        return PPC_H_ILLEGAL;
    }
}

// Opcode 63 mixes two encodings. The first switch compares all 10 bits, the second only the low 5,
// because in the arithmetic forms the upper 5 bits are the frC operand. An fmul with frC = 3 has
// the 10-bit value 3 * 32 + 25 = 121 and is found only by the second switch.
uint16_t op63(uint32_t word)
{
    switch (xo10(word)) {
    case 0:
        return PPC_H_FCMPU;
    case 12:
        return PPC_H_FRSP;
    case 14:
        return PPC_H_FCTIW;
    case 15:
        return PPC_H_FCTIWZ;
    case 32:
        return PPC_H_FCMPO;
    case 38:
        return PPC_H_MTFSB1;
    case 40:
        return PPC_H_FNEG;
    case 64:
        return PPC_H_MCRFS;
    case 70:
        return PPC_H_MTFSB0;
    case 72:
        return PPC_H_FMR;
    case 134:
        return PPC_H_MTFSFI;
    case 136:
        return PPC_H_FNABS;
    case 264:
        return PPC_H_FABS;
    case 583:
        return PPC_H_MFFS;
    case 711:
        return PPC_H_MTFSF;
    default:
        break;
    }
    uint32_t frb = field(word, 11);
    uint32_t frc = field(word, 6);
    switch ((word >> 1) & 0x1F) {
    case 18:
        return frc ? PPC_H_ILLEGAL : PPC_H_FDIV;
    case 20:
        return frc ? PPC_H_ILLEGAL : PPC_H_FSUB;
    case 21:
        return frc ? PPC_H_ILLEGAL : PPC_H_FADD;
    case 23:
        return PPC_H_FSEL;
    case 25:
        return frb ? PPC_H_ILLEGAL : PPC_H_FMUL;
    case 26:
        return (word & 0x001F07C0) ? PPC_H_ILLEGAL : PPC_H_FRSQRTE;
    case 28:
        return PPC_H_FMSUB;
    case 29:
        return PPC_H_FMADD;
    case 30:
        return PPC_H_FNMSUB;
    case 31:
        return PPC_H_FNMADD;
    default:
        return PPC_H_ILLEGAL;
    }
}

// Primary opcodes 32..45: fast form when rA is nonzero.
constexpr uint16_t MEM_FAST[] = {PPC_F_LWZ,  PPC_F_LWZU, PPC_F_LBZ,  PPC_F_LBZU, PPC_F_STW,
                                 PPC_F_STWU, PPC_F_STB,  PPC_F_STBU, PPC_F_LHZ,  PPC_F_LHZU,
                                 PPC_F_LHA,  PPC_F_LHAU, PPC_F_STH,  PPC_F_STHU};
// Used when rA is zero, where the base address is the constant 0 and not the contents of r0. Both
// tables are indexed by op - 32 and must keep the same order.
constexpr uint16_t MEM_GENERAL[] = {PPC_H_LWZ,  PPC_H_LWZU, PPC_H_LBZ,  PPC_H_LBZU, PPC_H_STW,
                                    PPC_H_STWU, PPC_H_STB,  PPC_H_STBU, PPC_H_LHZ,  PPC_H_LHZU,
                                    PPC_H_LHA,  PPC_H_LHAU, PPC_H_STH,  PPC_H_STHU};
// Primary opcodes 46..55.
constexpr uint16_t MEM_OTHER[] = {PPC_H_LMW,  PPC_H_STMW, PPC_H_LFS,   PPC_H_LFSU, PPC_H_LFD,
                                  PPC_H_LFDU, PPC_H_STFS, PPC_H_STFSU, PPC_H_STFD, PPC_H_STFDU};

}  // namespace

// The name tables are indexed only after a range check, so an id outside both ranges gives "?"
// instead of reading past an array.
const char *ppc_handler_name(uint32_t id)
{
    // Only the low 16 bits count, the width of the ids the decoder returns.
    id &= 0xFFFF;
    if (id == PREDECODE_ID_UNDECODED)
        return "undecoded";
    if (id == 2)
        return "generic";
    if (id >= PPC_H_FIRST_GENERAL && id < PPC_H_FIRST_FAST)
        return GENERAL_NAMES[id - PPC_H_FIRST_GENERAL];
    if (id >= PPC_H_FIRST_FAST && id < PPC_H_COUNT)
        return FAST_NAMES[id - PPC_H_FIRST_FAST];
    return "?";
}

// Resolves the target at decode time, so an entry is valid only for the address it was decoded at.
uint16_t ppc_predecode_b(uint32_t word, uint32_t address, uint32_t page_base,
                         predecode_entry_t *entry)
{
    // Shifting left by 6 drops the primary opcode and the arithmetic shift back extends the 26-bit
    // displacement; the mask then clears the AA and LK bits. For 0x4BFFFFFC the result is
    // 0xFFFFFFFC, a branch back by 4 bytes.
    uint32_t target = (uint32_t)((int32_t)(word << 6) >> 6) & ~3u;
    // With the AA bit (value 2) set, the displacement itself is the target address.
    if (!(word & 2))
        target += address;
    // Must run before branch_form, which fills in the immediate that this clears.
    set_ops(entry, 0, 0, 0);
    if (word & 1)
        return branch_form(entry, target, page_base, PPC_F_BL_IN, PPC_F_BL_OUT);
    return branch_form(entry, target, page_base, PPC_F_B_IN, PPC_F_B_OUT);
}

// Handles only the three common shapes without LK: decrement and branch if CTR is not zero, branch
// if a bit is set, and branch if it is clear. Every other shape returns PPC_H_BC with the entry
// untouched, so the caller must already have stored the raw word there.
uint16_t ppc_predecode_bc(uint32_t word, uint32_t address, uint32_t page_base,
                          predecode_entry_t *entry)
{
    if (word & 1)
        return PPC_H_BC;
    uint16_t in_id;
    uint16_t out_id;
    // The lowest BO bit is only a prediction hint, so BO 12 and 13 share one form. BO 18, which
    // branches when CTR reaches zero, and BO 20, branch always, fall to the default.
    switch (field(word, 21) & ~1u) {
    case 16:
        in_id = PPC_F_BDNZ_IN;
        out_id = PPC_F_BDNZ_OUT;
        break;
    case 12:
        in_id = PPC_F_BC_T_IN;
        out_id = PPC_F_BC_T_OUT;
        break;
    case 4:
        in_id = PPC_F_BC_F_IN;
        out_id = PPC_F_BC_F_OUT;
        break;
    default:
        return PPC_H_BC;
    }
    uint32_t target = simm(word & 0xFFFC);
    if (!(word & 2))
        target += address;
    // Stores the right-shift count that brings the tested condition bit to position 0, as
    // ppc_branch_condition computes it at run time. BI 2 becomes 29.
    set_ops(entry, 31 - field(word, 16), 0, 0);
    return branch_form(entry, target, page_base, in_id, out_id);
}

// Serves both directions, told apart by the extended opcode: 467 writes the special register, and
// anything else is taken as a read. LR (8), CTR (9) and XER (1) have fast forms; other numbers go
// to the general handler, which keeps the raw word.
uint16_t ppc_predecode_spr(uint32_t word, predecode_entry_t *entry)
{
    bool to = xo10(word) == 467;
    uint16_t id;
    switch (ppc_spr_number(word)) {
    case 8:
        id = to ? PPC_F_MTLR : PPC_F_MFLR;
        break;
    case 9:
        id = to ? PPC_F_MTCTR : PPC_F_MFCTR;
        break;
    case 1:
        id = to ? PPC_F_MTXER : PPC_F_MFXER;
        break;
    default:
        return to ? PPC_H_MTSPR : PPC_H_MFSPR;
    }
    set_ops(entry, 4 * field(word, 21), 0, 0);
    return id;
}

// Always leaves a, b and the immediate defined, whatever id it returns. Illegal words get an id of
// their own instead of an error result.
uint16_t ppc_predecode_insn(uint32_t word, uint32_t address, uint32_t page_base,
                            predecode_entry_t *entry)
{
    // The default for all paths below: a and b zero, the raw word in the immediate. Handlers
    // without extracted operands depend on this running first.
    set_ops(entry, 0, 0, word);
    // 0x0C000000 is primary opcode 3 shifted left by 26, so this rejects opcodes 0 to 2, the
    // all-zero word included.
    if (word < 0x0C000000)
        return PPC_H_ILLEGAL;
    uint32_t op = word >> 26;
    uint32_t ra = field(word, 16);
    uint32_t rc = word & 1;
    switch (op) {
    case 3:
        return PPC_H_TWI;
    case 7:
        return d_form(entry, word, PPC_F_MULLI, simm(word));
    case 8:
        return d_form(entry, word, PPC_F_SUBFIC, simm(word));
    case 9:
        return PPC_H_DOZI;
    case 10:
        // The unsigned compare zero-extends its immediate, while cmpwi below sign-extends it:
        // 0xFFFF means 65535 here and -1 there.
        set_ops(entry, ((word >> 23) & 7), 4 * ra, word & 0xFFFF);
        return PPC_F_CMPLWI;
    case 11:
        set_ops(entry, ((word >> 23) & 7), 4 * ra, simm(word));
        return PPC_F_CMPWI;
    case 12:
        return d_form(entry, word, PPC_F_ADDIC, simm(word));
    case 13:
        return d_form(entry, word, PPC_F_ADDIC_RC, simm(word));
    case 14:
    case 15:
        // With rA zero the base is the constant 0, so the instruction is just a load of the
        // immediate. The shifted variant shares both ids because the shift is done here: an
        // immediate of 0x1234 under opcode 15 is stored as 0x12340000.
        return d_form(entry, word, ra ? PPC_F_ADDI : PPC_F_LI,
                      op == 15 ? simm(word) << 16 : simm(word));
    case 16:
        if (bo_invalid(field(word, 21)))
            return PPC_H_ILLEGAL;
        return ppc_predecode_bc(word, address, page_base, entry);
    case 17:
        if (word & 0x03FF0000)
            return PPC_H_ILLEGAL;
        return (word & 0xFFFF) == 2 ? PPC_H_SC : PPC_H_SC_POWER;
    case 18:
        return ppc_predecode_b(word, address, page_base, entry);
    case 19:
        return op19(word, entry);
    case 20:
        // Extracts no operands: a and b stay zero and the immediate stays the raw word. The same
        // holds for RLWNM below, unlike RLWINM.
        return (uint16_t)(PPC_F_RLWIMI + rc);
    case 21: {
        // rA and rS with the shift split over the spare top bits; the mask
        // made once here.
        uint32_t sh = field(word, 11);
        // Register numbers are unscaled here, which frees the top three bits of each byte. With rA
        // 3, rS 4 and shift 13, a is 3 + (3 << 5) = 99 and b is 4 + (1 << 5) = 36. The immediate
        // is wholly taken by the mask, so the shift has no other place.
        set_ops(entry, ra | (sh >> 2) << 5, field(word, 21) | (sh & 3) << 5,
                ppc_mask((word >> 6) & 31, (word >> 1) & 31));
        return (uint16_t)(PPC_F_RLWINM + rc);
    }
    case 22:
        return PPC_H_RLMI;
    case 23:
        return (uint16_t)(PPC_F_RLWNM + rc);
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29: {
        // Odd opcodes are the shifted variants, so three ids cover six instructions. These
        // immediates are never sign-extended.
        uint32_t imm = (op & 1) ? (word & 0xFFFF) << 16 : word & 0xFFFF;
        set_ops(entry, 4 * ra, 4 * field(word, 21), imm);
        return op < 26 ? PPC_F_ORI : op < 28 ? PPC_F_XORI : PPC_F_ANDI_RC;
    }
    case 31:
        return op31(word, entry);
    case 59:
        return op59(word);
    case 63:
        return op63(word);
    default:
        break;
    }
    if (op >= 32 && op <= 45) {
        if (!ra)
            return MEM_GENERAL[op - 32];
        return d_form(entry, word, MEM_FAST[op - 32], simm(word));
    }
    if (op >= 46 && op <= 55)
        return MEM_OTHER[op - 46];
    return PPC_H_ILLEGAL;
}

// Decodes a single slot of the block and refreshes its saved word along with it. The index must be
// below 1024, as a 4096-byte page holds that many words.
void ppc_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_base)
{
    uint32_t word = memory_load_be<uint32_t>(block->host_page + 4 * index);
    // Decoding goes into a local entry, so the block's slot is written in one copy with id and
    // operands together and not field by field.
    predecode_entry_t scratch;
    scratch.id = ppc_predecode_insn(word, page_base + 4 * index, page_base, &scratch);
    // The saved copy is the loaded value in host byte order, not the raw big-endian bytes of the
    // page.
    std::memcpy(block->page_copy + 4 * index, &word, 4);
    std::memcpy(&block->entries[index], &scratch, sizeof scratch);
    predecode_hist_count(PREDECODE_FAMILY_PPC, scratch.id);
}

// ---- Shared routines ----------------------------------------------------------

bool ppc_itlb_fetch_window(uint32_t msr, uint32_t address)
{
    // With instruction translation off there is no cached translation to use, so the caller gets
    // false and the window stays as it was.
    if (!(msr & PPC_MSR_IR))
        return false;
    uint32_t page = address & ~0xFFFu;
    // The page number picks one slot directly. Masking with PPC_TLB_ENTRIES - 1 works only while
    // that count is a power of two.
    ppc_itlb_entry_t *e = &ppc_itlb[(address >> 12) & (PPC_TLB_ENTRIES - 1)];
    // The page address leaves the low 12 bits free, so the tag adds 1 as a valid mark and 2 for
    // user mode. Page 0x3000 has tag 0x3001 for the supervisor and 0x3003 for user code. A zero
    // tag therefore never matches, not even for page 0.
    if (e->tag != page + ((msr & PPC_MSR_PR) ? 2 : 0) + 1)
        return false;
    ppc_fetch_window = {page, 4096, e->host_base, e->block, (msr & PPC_MSR_LE) ? 4u : 0u, e};
    return true;
}

// Each bit of to enables one comparison and any enabled one that holds fires the trap. Signed and
// unsigned order can differ: for a = 0xFFFFFFFF and b = 1, a is less when signed (0x10) but
// greater when unsigned (0x01). A value of 31 always traps, and 0 never does.
bool ppc_trap_test(uint32_t to, uint32_t a, uint32_t b)
{
    int32_t sa = (int32_t)a;
    int32_t sb = (int32_t)b;
    return ((to & 0x10) && sa < sb) || ((to & 0x08) && sa > sb) || ((to & 0x04) && a == b) ||
           ((to & 0x02) && a < b) || ((to & 0x01) && a > b);
}

// Has a side effect: it decrements CTR when BO asks for it, even if the branch is then not taken.
// It must be called exactly once for each executed branch.
bool ppc_branch_condition(ppc_t *cpu, uint32_t word)
{
    uint32_t bo = field(word, 21);
    bool ctr_ok = true;
    if (!(bo & 0x04)) {
        cpu->ctr--;
        // BO bit 0x02 selects branching when the decremented CTR is zero; without it the branch
        // needs a nonzero CTR.
        ctr_ok = (cpu->ctr == 0) == ((bo & 0x02) != 0);
    }
    if (bo & 0x10)
        return ctr_ok;
    // Condition bits are numbered from the most significant end, so BI 0 is the top bit of cr.
    uint32_t bit = (cpu->cr >> (31 - field(word, 16))) & 1;
    return ctr_ok && bit == ((bo >> 3) & 1);
}

void ppc_branch_conditional(ppc_t *cpu, uint32_t word, uint32_t target)
{
    bool taken = ppc_branch_condition(cpu, word);
    // LR is written whether or not the branch is taken. It receives pc, which must already point
    // past the branch at this time.
    if (word & 1)
        cpu->lr = cpu->pc;
    if (taken)
        cpu->pc = target & ~3u;
    cpu->branch_done = cpu->pc != cpu->cia;
}

// The target is passed by value, so the old LR is used even when the linking form overwrites LR
// during the call.
void ppc_branch_lr(ppc_t *cpu, uint32_t word)
{
    ppc_branch_conditional(cpu, word, cpu->lr);
}

// CTR is read as the target before the condition test can decrement it.
void ppc_branch_ctr(ppc_t *cpu, uint32_t word)
{
    ppc_branch_conditional(cpu, word, cpu->ctr);
}

// Works on bit patterns alone, so host rounding modes and NaN handling play no part. Normal
// numbers only have the exponent rebiased from 127 to 1023: 0x3F800000 (1.0) becomes
// 0x3FF0000000000000.
uint64_t ppc_single_to_double(uint32_t bits)
{
    uint64_t sign = (uint64_t)(bits >> 31) << 63;
    uint32_t exp = (bits >> 23) & 0xFF;
    uint64_t frac = bits & 0x7FFFFF;
    // Infinities and NaNs keep an all-ones exponent, and the fraction moves up unchanged, so a NaN
    // payload survives.
    if (exp == 255)
        return sign | 0x7FF0000000000000ull | frac << 29;
    if (exp == 0) {
        if (!frac)
            return sign;
        // A denormal single: normalise into the double's wider exponent.
        int e = 1;
        // Ends only because a zero fraction has already returned. For fraction 0x400000 one shift
        // reaches the implicit bit, e becomes 0 and the stored exponent is 896. The smallest
        // fraction, 1, needs 23 shifts and gives 874.
        while (!(frac & 0x800000)) {
            frac <<= 1;
            e--;
        }
        return sign | (uint64_t)(e - 127 + 1023) << 52 | (frac & 0x7FFFFF) << 29;
    }
    return sign | (uint64_t)(exp - 127 + 1023) << 52 | frac << 29;
}

// Converts by cutting bits without rounding. It reverses ppc_single_to_double for each single
// value, including denormals and NaNs.
uint32_t ppc_double_to_single(uint64_t bits)
{
    uint32_t exp = (uint32_t)(bits >> 52) & 0x7FF;
    uint32_t sign = (uint32_t)(bits >> 32) & 0x80000000;
    // 897 is 1 - 127 + 1023, the exponent of the smallest normal single. From there up, the sign
    // and top exponent bit are kept, the next three exponent bits dropped and the following 30
    // bits taken as they are. Both zeros also pass through here with their sign.
    if (exp >= 897 || (bits & 0x7FFFFFFFFFFFFFFFull) == 0)
        return (uint32_t)((bits >> 32) & 0xC0000000) | (uint32_t)((bits >> 29) & 0x3FFFFFFF);
    // Exponents 874 to 896 fall in the range of single denormals. The implicit bit is made
    // explicit and shifted down: with a zero fraction, 896 gives 0x400000 and 874 gives 1.
    if (exp >= 874) {
        uint64_t significand = (bits & 0xFFFFFFFFFFFFFull) | 0x10000000000000ull;
        return sign | (uint32_t)((significand >> 29) >> (897 - exp));
    }
    // Anything smaller than the least denormal becomes a zero of the same sign.
    return sign;
}
