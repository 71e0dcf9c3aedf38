// Decoding goes by primary opcode, then by the extended opcode through small
// tables whose entries name the operand layout; the reserved-field checks sit
// with the layouts that have them.

#include "core/cpu/ppc/ppc_disasm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cpu/ppc/ppc.h"

namespace {

// Turns one 32-bit PowerPC instruction word into assembly text plus flags for flow, branch target
// and validity. ppc_disassemble clears the result and stores the word, ppc_disasm_decode picks a
// decoder by the top six bits, and the decoders pull operands out with field and the small helpers
// built on it. Text goes straight into the result, and set_invalid replaces it with a .long line
// when a word has no decoding. Decoders do not know the model: they raise power_only or not_601,
// and ppc_disassemble compares these with the model at the end. Bit numbers count from the least
// significant bit.
constexpr uint32_t field(uint32_t word, int low, int bits)
{
    return (word >> low) & ((1u << bits) - 1);
}

// The five bits at 21 serve several roles: destination or source register, the TO of a trap, the
// BO of a conditional branch, or a condition bit number.
uint32_t rd(uint32_t w)
{
    return field(w, 21, 5);
}
uint32_t ra(uint32_t w)
{
    return field(w, 16, 5);
}
uint32_t rb(uint32_t w)
{
    return field(w, 11, 5);
}
// The fourth operand field: the multiplier register frC of the floating-point A-forms, and the
// mask start of the rotates.
uint32_t rc_(uint32_t w)
{
    return field(w, 6, 5);
}
uint32_t crfd(uint32_t w)
{
    return field(w, 23, 3);
}
// Goes through int16_t to extend the sign, so 0xFFF8 prints as -8.
int simm(uint32_t w)
{
    return (int16_t)(w & 0xFFFF);
}
const char *dot(uint32_t w)
{
    return (w & 1) ? "." : "";
}
// OE is bit 10 of the word, which is also the top bit of the ten-bit extended opcode; find_x31 has
// to allow for that.
const char *oe(uint32_t w)
{
    return (w & 0x400) ? "o" : "";
}

// Needs r->word to be set already, since the word is what gets printed. It overwrites earlier text
// but leaves flags raised before the call, such as power_only, as they are.
void set_invalid(ppc_disasm_result_t *r)
{
    r->invalid = 1;
    ppc_disasm_printf(r, ".long\t$%08X", r->word);
}

// Operand layouts of opcode 31.
enum X31 : uint8_t {
    CMP,      // crfD, rA, rB
    TW,       // TO, rA, rB
    XO3,      // rD, rA, rB with OE and Rc
    XO2,      // rD, rA with OE and Rc; rB must be 0
    MULH,     // rD, rA, rB with Rc
    LOGIC,    // rA, rS, rB with Rc
    SHIFTI,   // rA, rS, SH with Rc
    UNARY,    // rA, rS with Rc
    CLCS,     // rD, rA with Rc; rB must be 0
    MOVE_RD,  // rD
    MOVE_RS,  // rS
    TLBIE,    // rB
    MTCRF,    // CRM, rS
    MCRXR,    // crfD
    MFSR,     // rD, SR
    MTSR,     // SR, rS
    SRIN_D,   // rD, rB
    SRIN_S,   // rS, rB
    BARE,     // no operands
    TLBSYNC,  // no operands; bits 11-25 and Rc must be 0
    CACHE,    // rA|0, rB; bits 21-25 and Rc must be 0
    // The next three forms hold a split register number, so decode_31 hands the whole word to
    // ppc_disasm_spr or ppc_disasm_mftb.
    MFSPR,
    MTSPR,
    MFTB,
    STRI,    // lswi/stswi
    LOADX,   // integer X-form load/store; Rc must be 0
    LOADXF,  // floating-point X-form load/store; Rc must be 0
    STWCX,   // Rc must be 1
    LSCBX,   // Rc allowed
};

// Model limits of a table row: POWER rows are accepted for the 601 alone, NOT601 rows for the
// models other than the 601, NONE rows for both.
enum Mark : uint8_t { NONE = 0, POWER = 1, NOT601 = 2 };

struct x31_t {
    uint16_t xo;
    X31 form;
    Mark mark;
    const char *name;
};

// Searched from the front by find_x31, so the order of rows carries no meaning as long as each xo
// appears once. An XO3 or XO2 row is listed with its OE = 0 code and covers two codes: no other
// row may use that number plus 512.
constexpr x31_t x31_table[] = {
    {0, CMP, NONE, "cmpw"},        {32, CMP, NONE, "cmplw"},
    {4, TW, NONE, "tw"},           {266, XO3, NONE, "add"},
    {10, XO3, NONE, "addc"},       {138, XO3, NONE, "adde"},
    {40, XO3, NONE, "subf"},       {8, XO3, NONE, "subfc"},
    {136, XO3, NONE, "subfe"},     {235, XO3, NONE, "mullw"},
    {491, XO3, NONE, "divw"},      {459, XO3, NONE, "divwu"},
    {264, XO3, POWER, "doz"},      {107, XO3, POWER, "mul"},
    {331, XO3, POWER, "div"},      {363, XO3, POWER, "divs"},
    {104, XO2, NONE, "neg"},       {234, XO2, NONE, "addme"},
    {202, XO2, NONE, "addze"},     {232, XO2, NONE, "subfme"},
    {200, XO2, NONE, "subfze"},    {360, XO2, POWER, "abs"},
    {488, XO2, POWER, "nabs"},     {75, MULH, NONE, "mulhw"},
    {11, MULH, NONE, "mulhwu"},    {28, LOGIC, NONE, "and"},
    {60, LOGIC, NONE, "andc"},     {444, LOGIC, NONE, "or"},
    {412, LOGIC, NONE, "orc"},     {124, LOGIC, NONE, "nor"},
    {476, LOGIC, NONE, "nand"},    {316, LOGIC, NONE, "xor"},
    {284, LOGIC, NONE, "eqv"},     {24, LOGIC, NONE, "slw"},
    {536, LOGIC, NONE, "srw"},     {792, LOGIC, NONE, "sraw"},
    {29, LOGIC, POWER, "maskg"},   {541, LOGIC, POWER, "maskir"},
    {537, LOGIC, POWER, "rrib"},   {153, LOGIC, POWER, "sle"},
    {217, LOGIC, POWER, "sleq"},   {216, LOGIC, POWER, "sllq"},
    {152, LOGIC, POWER, "slq"},    {920, LOGIC, POWER, "sraq"},
    {665, LOGIC, POWER, "sre"},    {921, LOGIC, POWER, "srea"},
    {729, LOGIC, POWER, "sreq"},   {728, LOGIC, POWER, "srlq"},
    {664, LOGIC, POWER, "srq"},    {824, SHIFTI, NONE, "srawi"},
    {184, SHIFTI, POWER, "sliq"},  {248, SHIFTI, POWER, "slliq"},
    {952, SHIFTI, POWER, "sraiq"}, {696, SHIFTI, POWER, "sriq"},
    {760, SHIFTI, POWER, "srliq"}, {26, UNARY, NONE, "cntlzw"},
    {922, UNARY, NONE, "extsh"},   {954, UNARY, NONE, "extsb"},
    {531, CLCS, POWER, "clcs"},    {19, MOVE_RD, NONE, "mfcr"},
    {83, MOVE_RD, NONE, "mfmsr"},  {146, MOVE_RS, NONE, "mtmsr"},
    {306, TLBIE, NONE, "tlbie"},   {144, MTCRF, NONE, "mtcrf"},
    {512, MCRXR, NONE, "mcrxr"},   {595, MFSR, NONE, "mfsr"},
    {210, MTSR, NONE, "mtsr"},     {659, SRIN_D, NONE, "mfsrin"},
    {242, SRIN_S, NONE, "mtsrin"}, {598, BARE, NONE, "sync"},
    {854, BARE, NONE, "eieio"},    {566, TLBSYNC, NOT601, "tlbsync"},
    {86, CACHE, NONE, "dcbf"},     {470, CACHE, NONE, "dcbi"},
    {54, CACHE, NONE, "dcbst"},    {278, CACHE, NONE, "dcbt"},
    {246, CACHE, NONE, "dcbtst"},  {1014, CACHE, NONE, "dcbz"},
    {982, CACHE, NONE, "icbi"},    {339, MFSPR, NONE, "mfspr"},
    {467, MTSPR, NONE, "mtspr"},   {371, MFTB, NOT601, "mftb"},
    {597, STRI, NONE, "lswi"},     {725, STRI, NONE, "stswi"},
    {87, LOADX, NONE, "lbzx"},     {119, LOADX, NONE, "lbzux"},
    {279, LOADX, NONE, "lhzx"},    {311, LOADX, NONE, "lhzux"},
    {343, LOADX, NONE, "lhax"},    {375, LOADX, NONE, "lhaux"},
    {23, LOADX, NONE, "lwzx"},     {55, LOADX, NONE, "lwzux"},
    {20, LOADX, NONE, "lwarx"},    {790, LOADX, NONE, "lhbrx"},
    {534, LOADX, NONE, "lwbrx"},   {533, LOADX, NONE, "lswx"},
    {215, LOADX, NONE, "stbx"},    {247, LOADX, NONE, "stbux"},
    {407, LOADX, NONE, "sthx"},    {439, LOADX, NONE, "sthux"},
    {151, LOADX, NONE, "stwx"},    {183, LOADX, NONE, "stwux"},
    {918, LOADX, NONE, "sthbrx"},  {662, LOADX, NONE, "stwbrx"},
    {661, LOADX, NONE, "stswx"},   {310, LOADX, NONE, "eciwx"},
    {438, LOADX, NONE, "ecowx"},   {535, LOADXF, NONE, "lfsx"},
    {567, LOADXF, NONE, "lfsux"},  {599, LOADXF, NONE, "lfdx"},
    {631, LOADXF, NONE, "lfdux"},  {663, LOADXF, NONE, "stfsx"},
    {695, LOADXF, NONE, "stfsux"}, {727, LOADXF, NONE, "stfdx"},
    {759, LOADXF, NONE, "stfdux"}, {983, LOADXF, NOT601, "stfiwx"},
    {150, STWCX, NONE, "stwcx."},  {277, LSCBX, POWER, "lscbx"},
};

// An exact match is tried first. Failing that, 778 for example becomes 778 - 512 = 266 and finds
// add, and oe() later supplies the "o" of addo. Other forms get no second chance: 587 is 75 + 512,
// but mulhw is a MULH row, so the result is null.
const x31_t *find_x31(uint32_t xo)
{
    for (const x31_t &e : x31_table)
        if (e.xo == xo)
            return &e;
    // The XO forms also answer to their OE = 1 encoding.
    if (xo >= 512)
        for (const x31_t &e : x31_table)
            if ((e.form == XO3 || e.form == XO2) && e.xo == xo - 512)
                return &e;
    return nullptr;
}

void apply_mark(Mark mark, ppc_disasm_result_t *r)
{
    if (mark == POWER)
        r->power_only = 1;
    if (mark == NOT601)
        r->not_601 = 1;
}

// The mark is applied before the operands are checked, so the model flags are set even if a
// reserved field then makes the word invalid.
void decode_31(uint32_t w, ppc_disasm_result_t *r)
{
    const x31_t *e = find_x31(field(w, 1, 10));
    if (!e) {
        set_invalid(r);
        return;
    }
    apply_mark(e->mark, r);
    const char *n = e->name;
    switch (e->form) {
    case CMP:
        ppc_disasm_printf(r, "%s\tcr%u,r%u,r%u", n, crfd(w), ra(w), rb(w));
        break;
    case TW:
        ppc_disasm_printf(r, "%s\t%u,r%u,r%u", n, rd(w), ra(w), rb(w));
        break;
    case XO3:
        ppc_disasm_printf(r, "%s%s%s\tr%u,r%u,r%u", n, oe(w), dot(w), rd(w), ra(w), rb(w));
        break;
    case XO2:
        // These instructions have no rB operand; a nonzero value in the reserved field is no valid
        // encoding.
        if (rb(w))
            return set_invalid(r);
        ppc_disasm_printf(r, "%s%s%s\tr%u,r%u", n, oe(w), dot(w), rd(w), ra(w));
        break;
    case MULH:
        ppc_disasm_printf(r, "%s%s\tr%u,r%u,r%u", n, dot(w), rd(w), ra(w), rb(w));
        break;
    case LOGIC:
        // An or of a register with itself is a plain copy and prints as mr: 0x7C832378 has rS = rB
        // = 4 and rA = 3, giving "mr r3,r4". With Rc set it stays "or.", because the short form
        // here has no place for the dot.
        if (e->xo == 444 && rd(w) == rb(w) && !(w & 1))
            ppc_disasm_printf(r, "mr\tr%u,r%u", ra(w), rd(w));
        else
            ppc_disasm_printf(r, "%s%s\tr%u,r%u,r%u", n, dot(w), ra(w), rd(w), rb(w));
        break;
    // The shift count sits where other forms keep rB, so rb(w) is printed as a bare number. As in
    // LOGIC, the destination is rA and comes first.
    case SHIFTI:
        ppc_disasm_printf(r, "%s%s\tr%u,r%u,%u", n, dot(w), ra(w), rd(w), rb(w));
        break;
    case UNARY:
        ppc_disasm_printf(r, "%s%s\tr%u,r%u", n, dot(w), ra(w), rd(w));
        break;
    case CLCS:
        if (rb(w))
            return set_invalid(r);
        ppc_disasm_printf(r, "%s%s\tr%u,r%u", n, dot(w), rd(w), ra(w));
        break;
    case MOVE_RD:
    case MOVE_RS:
        ppc_disasm_printf(r, "%s\tr%u", n, rd(w));
        break;
    case TLBIE:
        ppc_disasm_printf(r, "%s\tr%u", n, rb(w));
        break;
    case MTCRF:
        ppc_disasm_printf(r, "%s\t%u,r%u", n, field(w, 12, 8), rd(w));
        break;
    case MCRXR:
        ppc_disasm_printf(r, "%s\tcr%u", n, crfd(w));
        break;
    case MFSR:
        ppc_disasm_printf(r, "%s\tr%u,%u", n, rd(w), field(w, 16, 4));
        break;
    case MTSR:
        ppc_disasm_printf(r, "%s\t%u,r%u", n, field(w, 16, 4), rd(w));
        break;
    case SRIN_D:
    case SRIN_S:
        ppc_disasm_printf(r, "%s\tr%u,r%u", n, rd(w), rb(w));
        break;
    case BARE:
        ppc_disasm_printf(r, "%s", n);
        break;
    case TLBSYNC:
        // The 15 bits from bit 11 span rB, rA and rD together, so one test covers the three
        // fields.
        if (field(w, 11, 15) || (w & 1))
            return set_invalid(r);
        ppc_disasm_printf(r, "%s", n);
        break;
    case CACHE:
        if (rd(w) || (w & 1))
            return set_invalid(r);
        // An rA field of 0 stands for the value zero in address calculation, not for r0, hence the
        // literal 0.
        if (ra(w))
            ppc_disasm_printf(r, "%s\tr%u,r%u", n, ra(w), rb(w));
        else
            ppc_disasm_printf(r, "%s\t0,r%u", n, rb(w));
        break;
    case MFSPR:
    case MTSPR:
        ppc_disasm_spr(w, e->form == MTSPR, r);
        break;
    case MFTB:
        ppc_disasm_mftb(w, r);
        break;
    case STRI:
        if (w & 1)
            return set_invalid(r);
        // A byte count of 0 encodes 32, the one count that five bits cannot hold.
        ppc_disasm_printf(r, "%s\tr%u,r%u,%u", n, rd(w), ra(w), rb(w) ? rb(w) : 32);
        break;
    case LOADX:
    case LOADXF:
        if (w & 1)
            return set_invalid(r);
        ppc_disasm_indexed(w, n, e->form == LOADXF, r);
        break;
    case STWCX:
        // The store-conditional exists just in its recording form, so Rc must be 1. The dot is
        // already part of the table name.
        if (!(w & 1))
            return set_invalid(r);
        ppc_disasm_indexed(w, n, false, r);
        break;
    case LSCBX:
        ppc_disasm_indexed(w, (w & 1) ? "lscbx." : "lscbx", false, r);
        break;
    }
}

// Opcode 19 holds the branches through a register and the condition register logic. The address is
// passed on for the shared branch routine, which does not use it for kinds 1 and 2.
void decode_19(uint32_t w, uint32_t address, ppc_disasm_result_t *r)
{
    const uint32_t xo = field(w, 1, 10);
    switch (xo) {
    case 0:
        ppc_disasm_printf(r, "mcrf\tcr%u,cr%u", crfd(w), field(w, 18, 3));
        return;
    case 16:
        ppc_disasm_branch_cond(w, address, 1, r);
        return;
    case 528:
        ppc_disasm_branch_cond(w, address, 2, r);
        return;
    case 50:
        // Returning from an interrupt leaves the straight line, but the destination is in a
        // register, so has_target stays 0.
        r->flow = 1;
        ppc_disasm_printf(r, "rfi");
        return;
    case 150:
        ppc_disasm_printf(r, "isync");
        return;
    }
    static constexpr struct {
        uint16_t xo;
        const char *name;
    } cr_ops[] = {{33, "crnor"},  {129, "crandc"}, {193, "crxor"}, {225, "crnand"},
                  {257, "crand"}, {289, "creqv"},  {417, "crorc"}, {449, "cror"}};
    for (const auto &op : cr_ops)
        if (op.xo == xo) {
            // The operands are condition register bit numbers from 0 to 31, not registers, so no
            // prefix is printed.
            ppc_disasm_printf(r, "%s\t%u,%u,%u", op.name, rd(w), ra(w), rb(w));
            return;
        }
    set_invalid(r);
}

// The A-form arithmetic shared by opcodes 59 and 63 (bits 1-5); single adds
// the "s" of the single-precision names. Returns false when the code is none.
bool decode_fp_arith(uint32_t w, bool single, ppc_disasm_result_t *r)
{
    const char *s = single ? "s" : "";
    const uint32_t xo = field(w, 1, 5);
    const char *three = xo == 18 ? "fdiv" : xo == 20 ? "fsub" : xo == 21 ? "fadd" : nullptr;
    static constexpr const char *four[4] = {"fmsub", "fmadd", "fnmsub", "fnmadd"};
    if (three) {
        // The comma expression marks the word invalid and still returns true. True means the code
        // was recognised, and the caller must not go on to try other decodings.
        if (rc_(w))
            return set_invalid(r), true;
        ppc_disasm_printf(r, "%s%s%s\tf%u,f%u,f%u", three, s, dot(w), rd(w), ra(w), rb(w));
        return true;
    }
    // xo is five bits wide, so from here it is 28 to 31 and the index runs from 0 to 3. The
    // multiplier frC is printed before frB, the reverse of their order in the word's bits.
    if (xo >= 28) {
        ppc_disasm_printf(r, "%s%s%s\tf%u,f%u,f%u,f%u", four[xo - 28], s, dot(w), rd(w), ra(w),
                          rc_(w), rb(w));
        return true;
    }
    // Multiplication takes its second factor from frC, which leaves frB as the reserved field.
    if (xo == 25) {
        if (rb(w))
            return set_invalid(r), true;
        ppc_disasm_printf(r, "fmul%s%s\tf%u,f%u,f%u", s, dot(w), rd(w), ra(w), rc_(w));
        return true;
    }
    return false;
}

void decode_59(uint32_t w, ppc_disasm_result_t *r)
{
    if (decode_fp_arith(w, true, r))
        return;
    // The reciprocal estimate is handled here rather than in decode_fp_arith because opcode 63 has
    // no counterpart with this code.
    if (field(w, 1, 5) == 24) {
        r->not_601 = 1;
        if (ra(w) || rc_(w))
            return set_invalid(r);
        ppc_disasm_printf(r, "fres%s\tf%u,f%u", dot(w), rd(w), rb(w));
        return;
    }
    set_invalid(r);
}

// Two code widths share this opcode. The first switch reads ten bits; the A-forms use the lower
// five, with frC in the upper five, so an fmul with frC = 1 shows up as 1 * 32 + 25 = 57. The low
// five bits of the ten-bit codes listed do not coincide with any A-form code handled below, and a
// new case must keep it that way.
void decode_63(uint32_t w, ppc_disasm_result_t *r)
{
    switch (field(w, 1, 10)) {
    case 0:
    case 32:
        ppc_disasm_printf(r, "%s\tcr%u,f%u,f%u", field(w, 1, 10) ? "fcmpo" : "fcmpu", crfd(w),
                          ra(w), rb(w));
        return;
    case 12:
        return ppc_disasm_printf(r, "frsp%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 14:
        return ppc_disasm_printf(r, "fctiw%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 15:
        return ppc_disasm_printf(r, "fctiwz%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 40:
        return ppc_disasm_printf(r, "fneg%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 72:
        return ppc_disasm_printf(r, "fmr%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 136:
        return ppc_disasm_printf(r, "fnabs%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 264:
        return ppc_disasm_printf(r, "fabs%s\tf%u,f%u", dot(w), rd(w), rb(w));
    case 38:
        return ppc_disasm_printf(r, "mtfsb1%s\t%u", dot(w), rd(w));
    case 70:
        return ppc_disasm_printf(r, "mtfsb0%s\t%u", dot(w), rd(w));
    case 64:
        return ppc_disasm_printf(r, "mcrfs\tcr%u,cr%u", crfd(w), field(w, 18, 3));
    case 134:
        return ppc_disasm_printf(r, "mtfsfi%s\tcr%u,%u", dot(w), crfd(w), field(w, 12, 4));
    case 583:
        return ppc_disasm_printf(r, "mffs%s\tf%u", dot(w), rd(w));
    case 711:
        // The mask of eight bits selects which FPSCR fields are written and is printed as a
        // decimal number.
        return ppc_disasm_printf(r, "mtfsf%s\t%u,f%u", dot(w), field(w, 17, 8), rb(w));
    }
    if (decode_fp_arith(w, false, r))
        return;
    switch (field(w, 1, 5)) {
    case 23:
        r->not_601 = 1;
        ppc_disasm_printf(r, "fsel%s\tf%u,f%u,f%u,f%u", dot(w), rd(w), ra(w), rc_(w), rb(w));
        return;
    case 26:
        r->not_601 = 1;
        if (ra(w) || rc_(w))
            return set_invalid(r);
        ppc_disasm_printf(r, "frsqrte%s\tf%u,f%u", dot(w), rd(w), rb(w));
        return;
    }
    set_invalid(r);
}

// Indexed by primary opcode minus 32, so the order is fixed by the encoding. Opcodes from 48 on,
// index 16 and up, are the floating-point ones; ppc_disasm_decode relies on that split to choose
// the register prefix.
constexpr const char *d_form_names[24] = {
    "lwz", "lwzu", "lbz", "lbzu", "stw", "stwu", "stb", "stbu", "lhz",  "lhzu",  "lha",  "lhau",
    "sth", "sthu", "lmw", "stmw", "lfs", "lfsu", "lfd", "lfdu", "stfs", "stfsu", "stfd", "stfdu"};

struct spr_name_t {
    uint16_t number;
    const char *name;
};

// Some names appear under two numbers, such as dec at 6 and 22, so a name does not lead back to a
// single number.
constexpr spr_name_t spr_names[] = {
    {0, "mq"},       {1, "xer"},      {4, "rtcu"},     {5, "rtcl"},     {6, "dec"},
    {8, "lr"},       {9, "ctr"},      {18, "dsisr"},   {19, "dar"},     {20, "rtcu"},
    {21, "rtcl"},    {22, "dec"},     {25, "sdr1"},    {26, "srr0"},    {27, "srr1"},
    {272, "sprg0"},  {273, "sprg1"},  {274, "sprg2"},  {275, "sprg3"},  {282, "ear"},
    {284, "tbl"},    {285, "tbu"},    {287, "pvr"},    {528, "ibat0u"}, {529, "ibat0l"},
    {530, "ibat1u"}, {531, "ibat1l"}, {532, "ibat2u"}, {533, "ibat2l"}, {534, "ibat3u"},
    {535, "ibat3l"}, {536, "dbat0u"}, {537, "dbat0l"}, {538, "dbat1u"}, {539, "dbat1l"},
    {540, "dbat2u"}, {541, "dbat2l"}, {542, "dbat3u"}, {543, "dbat3l"}, {936, "ummcr0"},
    {937, "upmc1"},  {938, "upmc2"},  {939, "usia"},   {940, "ummcr1"}, {941, "upmc3"},
    {942, "upmc4"},  {952, "mmcr0"},  {953, "pmc1"},   {954, "pmc2"},   {955, "sia"},
    {956, "mmcr1"},  {957, "pmc3"},   {958, "pmc4"},   {959, "sda"},    {1008, "hid0"},
    {1009, "hid1"},  {1010, "iabr"},  {1013, "dabr"},  {1017, "l2cr"},  {1019, "ictc"},
    {1020, "thrm1"}, {1021, "thrm2"}, {1022, "thrm3"}, {1023, "pir"},
};

// Returns null for a number without a name; ppc_disasm_spr then prints the number itself.
const char *spr_name(uint32_t spr)
{
    for (const spr_name_t &s : spr_names)
        if (s.number == spr)
            return s.name;
    return nullptr;
}

}  // namespace

// Each call starts the text afresh and cuts it to the size of the text array. Pieces cannot be
// appended by calling it again, which is why the branch code builds its mnemonic and target in
// separate buffers.
void ppc_disasm_printf(ppc_disasm_result_t *result, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(result->text, sizeof result->text, format, args);
    va_end(args);
}

void ppc_disasm_format(char *buffer, size_t size, const char *format, ...)
{
    if (!size)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, size, format, args);
    va_end(args);
}

// Masks off the AA and LK bits, then shifts left by 6 and back to copy the sign from bit 25. For
// 0x4BFFFFFC at 0x1000 the offset is -4 and the target 0x00000FFC. With AA set the offset is
// itself the address.
void ppc_disasm_branch(uint32_t w, uint32_t address, ppc_disasm_result_t *r)
{
    const bool aa = w & 2;
    const int32_t li = (int32_t)((w & 0x03FFFFFC) << 6) >> 6;
    r->flow = 1;
    r->has_target = 1;
    r->target = (uint32_t)li + (aa ? 0 : address);
    ppc_disasm_printf(r, "b%s%s\t$%08X", (w & 1) ? "l" : "", aa ? "a" : "", r->target);
}

// Shared by the three conditional branches: kind 0 takes a displacement, 1 goes to the link
// register and 2 to the count register. The simplified mnemonics are tried from most to least
// specific, and whatever fits none is printed as bc with the raw BO and BI numbers.
void ppc_disasm_branch_cond(uint32_t w, uint32_t address, int kind, ppc_disasm_result_t *r)
{
    const uint32_t bo = rd(w);
    const uint32_t bi = ra(w);
    // With the 0x10 bit set, the BO values that pass are 16 to 20; 21 to 31 are rejected. Values
    // below 16 all pass.
    if ((bo & 0x10) && (((bo & 0x04) && bo != 0x14) || (!(bo & 0x04) && (bo & 0x08))))
        return set_invalid(r);
    r->flow = 1;
    const char *kind_suffix = kind == 1 ? "lr" : kind == 2 ? "ctr" : "";
    const char *l = (w & 1) ? "l" : "";
    const char *a = (kind == 0 && (w & 2)) ? "a" : "";
    char target[16] = "";
    // The register kinds leave target empty and has_target at 0, and the formats below test
    // *target to decide whether an address follows.
    if (kind == 0) {
        r->has_target = 1;
        // The low two bits are AA and LK, not part of the offset, so they are masked before the
        // sign is extended. 0x4082FFF8 at 0x2000 gives -8 and the target 0x00001FF8.
        r->target = (uint32_t)(int32_t)(int16_t)(w & 0xFFFC) + ((w & 2) ? 0 : address);
        ppc_disasm_format(target, sizeof target, "$%08X", r->target);
    }
    // After the check above, this leaves BO = 20, branch always. With a nonzero BI the word would
    // lose information as a plain b, so it falls through to the bc form.
    if ((bo & 0x14) == 0x14 && bi == 0) {
        ppc_disasm_printf(r, "b%s%s%s%s%s", kind_suffix, l, a, *target ? "\t" : "", target);
        return;
    }
    // A branch on a condition alone, without the counter. The 0x08 bit says whether the bit must
    // be set or clear: BO = 4 and BI = 2 gives "bne", BO = 12 and BI = 2 gives "beq". The two
    // lowest BO bits do not show in the text.
    if (!(bo & 0x10) && (bo & 0x04)) {
        static constexpr const char *when_set[4] = {"lt", "gt", "eq", "so"};
        static constexpr const char *when_clear[4] = {"ge", "le", "ne", "ns"};
        char mnemonic[16];
        ppc_disasm_format(mnemonic, sizeof mnemonic, "b%s%s%s%s",
                          ((bo & 0x08) ? when_set : when_clear)[bi & 3], kind_suffix, l, a);
        // BI / 4 is the condition field and BI & 3 the bit within it, so BI = 6 reads as cr1 and
        // eq. Field 0 is left out. The shorter format ignores the surplus target argument, which
        // printf permits.
        if (bi >= 4)
            ppc_disasm_printf(r, *target ? "%s\tcr%u,%s" : "%s\tcr%u", mnemonic, bi / 4, target);
        else
            ppc_disasm_printf(r, *target ? "%s\t%s" : "%s", mnemonic, target);
        return;
    }
    // Branches on the counter alone: BO 16 and 17 print as bdnz, 18 and 19 as bdz. The mask skips
    // the lowest bit, so it does not affect the name.
    if (bi == 0 && ((bo & 0x16) == 0x10 || (bo & 0x16) == 0x12)) {
        ppc_disasm_printf(r, "%s%s%s%s%s%s", (bo & 0x16) == 0x10 ? "bdnz" : "bdz", kind_suffix, l,
                          a, *target ? "\t" : "", target);
        return;
    }
    // What arrives here includes the tests that combine counter and condition, BO 0 to 3 and 8 to
    // 11.
    if (*target)
        ppc_disasm_printf(r, "bc%s%s%s\t%u,%u,%s", kind_suffix, l, a, bo, bi, target);
    else
        ppc_disasm_printf(r, "bc%s%s%s\t%u,%u", kind_suffix, l, a, bo, bi);
}

void ppc_disasm_spr(uint32_t w, bool to_spr, ppc_disasm_result_t *r)
{
    // The register number is stored with its five-bit halves swapped: the low half lies in the rA
    // field, the high half in rB. For 0x7C0802A6 these are 8 and 0, so the number is 8 and the
    // text "mflr r0".
    const uint32_t spr = rb(w) * 32 + ra(w);
    const char *name = spr_name(spr);
    if (spr == 0 || spr == 4 || spr == 5 || spr == 20 || spr == 21)
        r->power_only = 1;
    const char *mf = to_spr ? "mt" : "mf";
    // XER, LR and CTR have mnemonics of their own, with the name joined to mf or mt. The name
    // cannot be null here because all three numbers are in spr_names.
    if (spr == 1 || spr == 8 || spr == 9)
        ppc_disasm_printf(r, "%s%s\tr%u", mf, name, rd(w));
    else if (name && to_spr)
        ppc_disasm_printf(r, "mtspr\t%s,r%u", name, rd(w));
    else if (name)
        ppc_disasm_printf(r, "mfspr\tr%u,%s", rd(w), name);
    else if (to_spr)
        ppc_disasm_printf(r, "mtspr\t%u,r%u", spr, rd(w));
    else
        ppc_disasm_printf(r, "mfspr\tr%u,%u", rd(w), spr);
}

void ppc_disasm_mftb(uint32_t w, ppc_disasm_result_t *r)
{
    if (w & 1)
        return set_invalid(r);
    // Uses the same swapped halves as ppc_disasm_spr. 268 and 269 are the lower and upper time
    // base; other numbers are printed as they are instead of being rejected.
    const uint32_t tbr = rb(w) * 32 + ra(w);
    if (tbr == 268)
        ppc_disasm_printf(r, "mftb\tr%u", rd(w));
    else if (tbr == 269)
        ppc_disasm_printf(r, "mftbu\tr%u", rd(w));
    else
        ppc_disasm_printf(r, "mftb\tr%u,%u", rd(w), tbr);
}

// Serves integer and floating-point accesses alike; fpr changes the prefix of the data register,
// while the base stays a general register. 0x8061FFF8 with the name lwz gives "lwz r3,-8(r1)".
void ppc_disasm_displacement(uint32_t w, const char *name, bool fpr, ppc_disasm_result_t *r)
{
    const char reg = fpr ? 'f' : 'r';
    if (ra(w))
        ppc_disasm_printf(r, "%s\t%c%u,%d(r%u)", name, reg, rd(w), simm(w), ra(w));
    else
        ppc_disasm_printf(r, "%s\t%c%u,%d(0)", name, reg, rd(w), simm(w));
}

void ppc_disasm_indexed(uint32_t w, const char *name, bool fpr, ppc_disasm_result_t *r)
{
    const char reg = fpr ? 'f' : 'r';
    if (ra(w))
        ppc_disasm_printf(r, "%s\t%c%u,r%u,r%u", name, reg, rd(w), ra(w), rb(w));
    else
        ppc_disasm_printf(r, "%s\t%c%u,0,r%u", name, reg, rd(w), rb(w));
}

void ppc_disasm_decode(uint32_t w, uint32_t address, ppc_disasm_result_t *r)
{
    const uint32_t op = w >> 26;
    // Indexed directly by primary opcode. The null entries must not reach the printf, so an opcode
    // added to the shared case group below needs a name here too.
    static constexpr const char *imm_names[16] = {
        nullptr,  nullptr, nullptr, nullptr, nullptr, nullptr,  nullptr, "mulli",
        "subfic", "dozi",  nullptr, nullptr, "addic", "addic.", "addi",  "addis"};
    static constexpr const char *logic_imm[6] = {"ori", "oris", "xori", "xoris", "andi.", "andis."};
    switch (op) {
    case 3:
        return ppc_disasm_printf(r, "twi\t%u,r%u,%d", rd(w), ra(w), simm(w));
    case 7:
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
        if (op == 9)
            r->power_only = 1;
        // With rA = 0 these two add to zero instead of r0, which makes them plain loads of a
        // constant, li and lis.
        if ((op == 14 || op == 15) && ra(w) == 0)
            return ppc_disasm_printf(r, "%s\tr%u,%d", op == 14 ? "li" : "lis", rd(w), simm(w));
        return ppc_disasm_printf(r, "%s\tr%u,r%u,%d", imm_names[op], rd(w), ra(w), simm(w));
    case 10:
        return ppc_disasm_printf(r, "cmplwi\tcr%u,r%u,%u", crfd(w), ra(w), w & 0xFFFF);
    case 11:
        return ppc_disasm_printf(r, "cmpwi\tcr%u,r%u,%d", crfd(w), ra(w), simm(w));
    case 16:
        return ppc_disasm_branch_cond(w, address, 0, r);
    case 17:
        // The ten bits from bit 16 cover rD and rA and must be 0. A low half other than 2 is
        // accepted as a form that ppc_disassemble allows on the 601 alone.
        if (field(w, 16, 10))
            return set_invalid(r);
        if ((w & 0xFFFF) != 2)
            r->power_only = 1;
        r->flow = 1;
        return ppc_disasm_printf(r, "sc");
    case 18:
        return ppc_disasm_branch(w, address, r);
    case 19:
        return decode_19(w, address, r);
    case 20:
    case 21:
        return ppc_disasm_printf(r, "%s%s\tr%u,r%u,%u,%u,%u", op == 20 ? "rlwimi" : "rlwinm",
                                 dot(w), ra(w), rd(w), rb(w), rc_(w), field(w, 1, 5));
    case 22:
    case 23:
        if (op == 22)
            r->power_only = 1;
        return ppc_disasm_printf(r, "%s%s\tr%u,r%u,r%u,%u,%u", op == 22 ? "rlmi" : "rlwnm", dot(w),
                                 ra(w), rd(w), rb(w), rc_(w), field(w, 1, 5));
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
        // Just this exact word, ori r0,r0,0, is shown as nop; an ori of another register with 0
        // keeps its full text.
        if (w == 0x60000000)
            return ppc_disasm_printf(r, "nop");
        return ppc_disasm_printf(r, "%s\tr%u,r%u,%u", logic_imm[op - 24], ra(w), rd(w), w & 0xFFFF);
    case 31:
        return decode_31(w, r);
    case 59:
        return decode_59(w, r);
    case 63:
        return decode_63(w, r);
    }
    // The range matches the 24 entries of d_form_names, so the index runs from 0 to 23.
    if (op >= 32 && op <= 55)
        return ppc_disasm_displacement(w, d_form_names[op - 32], op >= 48, r);
    set_invalid(r);
}

// Returns 1 when the word is invalid, either in itself or for the model, and 0 otherwise. The
// result is filled in both cases.
int ppc_disassemble(uint32_t word, uint32_t address, uint32_t model, ppc_disasm_result_t *result)
{
    std::memset(result, 0, sizeof *result);
    // The word has to be stored before decoding because set_invalid prints it from the result.
    result->word = word;
    result->address = address;
    ppc_disasm_decode(word, address, result);
    // This check comes last because the flags are known just after decoding. A doz word, for
    // example, keeps its text on the 601 but becomes a .long line on other models, and tlbsync the
    // other way round.
    if ((model != PPC_601 && result->power_only) || (model == PPC_601 && result->not_601))
        set_invalid(result);
    return result->invalid ? 1 : 0;
}
