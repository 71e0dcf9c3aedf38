// The 68000 block predecoder: one instruction of a code page into a handler
// id with its operands resolved, done once per instruction so the handlers
// find registers, displacements, absolute addresses, immediates and branch
// targets ready. Common shapes of common instructions get specialised ids;
// every other form gets the generic id of its instruction form.
#include <cstring>

#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode_ids.h"
#include "core/memory/memory_access.h"

namespace {

// A single call to m68k_predecode_insn reads the opcode, picks a decoder by its top four bits, and
// that decoder either names an id directly or hands the operand fields to a family helper. The
// helper classifies each effective address with m68000_pd_ea, refuses combinations that don't fit
// the entry's two bytes and one 32-bit immediate, and otherwise writes them through put. A refused
// or generic form keeps length 0 and the raw operand bytes set before dispatch.
// m68k_predecode_entry runs this for one slot, copies the halfwords, decodes the following
// instruction to decide on the flag-free twin, and stores the result. No state is kept here
// between calls apart from the block and the counters.
constexpr uint32_t PAGE_HALFWORDS = PREDECODE_ENTRIES_68K;

// The page being decoded, seen from the instruction at index.
struct pd_page {
    // Points at the start of the page, not at the instruction; ext adds index itself.
    const uint8_t *hw;  // big-endian halfwords
    uint32_t index;
    // Counts the opcode too, so fits subtracts one. The entry point turns away anything below 2,
    // which keeps that subtraction from wrapping and guarantees ext(0) everywhere in the decoders.
    uint32_t available;  // halfwords from index to the end of the page
    uint32_t page_address;
    bool m68020;  // the 68020/68030 classification (RTD, LINK.L, EXTB, TST)

    // Extension halfword k after the opcode (the caller made sure it exists).
    uint32_t ext(uint32_t k) const { return memory_load_be<uint16_t>(hw + 2 * (index + 1 + k)); }
    // Guest address of the extension halfword itself, which is the base the processor uses for
    // PC-relative operands. With page_address 0x4000 and index 8, k = 0 gives 0x4012.
    uint32_t ext_address(uint32_t k) const { return page_address + 2 * (index + 1 + k); }
    // Whether k extension halfwords lie in the page.
    bool fits(uint32_t k) const { return available - 1 >= k; }
};

// Register bytes step by four through both files: D0 to D7 are 4 to 32 and A0 to A7 continue at 36
// to 64. No register is 0, so m68000_pd_control can use 0 for "no register".
constexpr uint8_t dreg(uint32_t n)
{
    return (uint8_t)(4 + 4 * n);
}
constexpr uint8_t areg(uint32_t n)
{
    return (uint8_t)(36 + 4 * n);
}

// Family masks of accepted effective-address kinds.
constexpr uint32_t K_AN = 0x01, K_IMM = 0x02, K_PCREL = 0x04, K_ABS = 0x08, K_MEM = 0x10,
                   K_DN = 0x20;
// K_MEM covers (An), (An)+, -(An) and d16(An) together. M_CONTROL therefore still admits the
// increment and decrement modes, and its user has to turn them away by kind.
constexpr uint32_t M_ALL = 0x3F, M_NO_AN = 0x3E, M_DATA_ALT = 0x38, M_DN_MEM = 0x30,
                   M_CONTROL = 0x1C, M_MEM_ALT = 0x18;

// One classified effective address.
struct pd_operand {
    // 0 is a register, 1 (An), 2 (An)+, 3 -(An), 4 d16(An), 5 a resolved absolute or PC-relative
    // address, 6 an immediate. Handler ids are computed from these numbers, so their order is
    // fixed by the id layout.
    int kind;        // pd_kind 0..6
    uint8_t reg;     // register byte of kinds 0-4
    // A sign-extended displacement for kind 4, the full address for kind 5, the zero-extended
    // immediate for kind 6; 0 for the others.
    uint32_t value;  // extension value of kinds 4-6
    uint32_t words;  // extension halfwords
};

// The bytes of a size 1, 2 or 4 from the usual size field 0, 1, 2.
constexpr int size_of(uint32_t field)
{
    // Field 3 would also give 4, so callers filter it out first; it marks other instructions in
    // their encodings.
    return field == 0 ? 1 : field == 1 ? 2 : 4;
}

}  // namespace

// The kind of effective address ea (mode and register fields) for an access
// of size bytes whose extension words follow `before` earlier ones; -1 when
// the family's mask refuses it or its words leave the page.
static int m68000_pd_ea(const pd_page &p, uint32_t ea, int size, uint32_t before, uint32_t mask,
                        pd_operand *out)
{
    uint32_t mode = (ea >> 3) & 7, reg = ea & 7;
    // A byte access through (A7)+ or -(A7) moves the stack pointer by 2 to keep it even, unlike
    // the other address registers, so modes 3 and 4 leave that case to the generic handler.
    bool a7_byte = size == 1 && reg == 7;
    switch (mode) {
    case 0:
        if (!(mask & K_DN))
            return -1;
        *out = {0, dreg(reg), 0, 0};
        return 0;
    case 1:
        if (!(mask & K_AN))
            return -1;
        *out = {0, areg(reg), 0, 0};
        return 0;
    case 2:
        if (!(mask & K_MEM))
            return -1;
        *out = {1, areg(reg), 0, 0};
        return 1;
    case 3:
    case 4:
        if (!(mask & K_MEM) || a7_byte)
            return -1;
        *out = {(int)mode - 1, areg(reg), 0, 0};
        return out->kind;
    case 5:
        // The words of an earlier operand or immediate come first, so both the page check and the
        // read are offset by before.
        if (!(mask & K_MEM) || !p.fits(before + 1))
            return -1;
        *out = {4, areg(reg), (uint32_t)(int32_t)(int16_t)p.ext(before), 1};
        return 4;
    // Indexed modes depend on a register value at run time and can't be resolved into one
    // immediate, so they are always refused.
    case 6:
        return -1;
    default:
        break;
    }
    // Mode 7 has no address register; its register field selects the form instead.
    switch (reg) {
    case 0:
        // A short absolute address is sign-extended, so 0x8000 becomes 0xFFFF8000.
        if (!(mask & K_ABS) || !p.fits(before + 1))
            return -1;
        *out = {5, 0, (uint32_t)(int32_t)(int16_t)p.ext(before), 1};
        return 5;
    case 1:
        if (!(mask & K_ABS) || !p.fits(before + 2))
            return -1;
        *out = {5, 0, p.ext(before) << 16 | p.ext(before + 1), 2};
        return 5;
    case 2:
        // The target is computed now and becomes indistinguishable from an absolute address, which
        // ties the entry to page_address. An extension word at 0x4012 holding 0xFFFE yields
        // 0x4010.
        if (!(mask & K_PCREL) || !p.fits(before + 1))
            return -1;
        *out = {5, 0, p.ext_address(before) + (uint32_t)(int32_t)(int16_t)p.ext(before), 1};
        return 5;
    case 4: {
        if (!(mask & K_IMM))
            return -1;
        // A byte immediate still occupies a whole halfword, with its value in the low byte.
        uint32_t words = size == 4 ? 2 : 1;
        if (!p.fits(before + words))
            return -1;
        uint32_t v = size == 4   ? p.ext(before) << 16 | p.ext(before + 1)
                     : size == 2 ? p.ext(before)
                                 : p.ext(before) & 0xFF;
        *out = {6, 0, v, words};
        return 6;
    }
    // Covers the PC-indexed form as well as the unassigned register values.
    default:
        return -1;
    }
}

namespace {

// The operand byte of an effective address: its register, or the
// instruction's length for absolute and immediate kinds.
uint8_t ea_byte(const pd_operand &o, uint32_t len)
{
    // Kinds 5 and 6 have no register to name, which frees the byte to carry the length for the
    // handler.
    return o.kind >= 5 ? (uint8_t)len : o.reg;
}

// Replaces all the raw operand fields at once and sets the length. Every return of a generic id
// happens before any call to it, so a nonzero length means the operands are resolved.
void put(predecode_entry_t *e, uint32_t *len_out, uint32_t len, uint8_t a, uint8_t b, uint32_t imm)
{
    e->a = a;
    e->b = b;
    e->imm = imm;
    *len_out = len;
}

}  // namespace

// MOVE.B/W/L with a destination other than An.
static uint16_t m68000_pd_move(const pd_page &p, uint32_t op, int size, uint16_t base,
                               uint16_t generic, predecode_entry_t *e, uint32_t *len)
{
    pd_operand src, dst;
    // An can't be the source of a byte move, hence the narrower mask for size 1.
    int ks = m68000_pd_ea(p, op & 0x3F, size, 0, size == 1 ? M_NO_AN : M_ALL, &src);
    if (ks < 0)
        return generic;
    // MOVE stores its destination with register and mode swapped, so this rebuilds the usual
    // order. For MOVE.W D1,(A2), opcode 0x3481, it gives 0x12: mode 2, register 2.
    uint32_t dea = ((op >> 3) & 0x38) | ((op >> 9) & 7);
    int kd = m68000_pd_ea(p, dea, size, src.words, M_DATA_ALT, &dst);
    if (kd < 0)
        return generic;
    // A d16(An) destination takes half of imm, leaving 16 bits for the source. A second
    // displacement or a byte or word immediate fits; an address or a long immediate does not.
    if (kd == 4 && !(ks <= 4 || (ks == 6 && size != 4)))
        return generic;
    // An absolute destination needs all of imm, so the source may bring no extension value of its
    // own.
    if (kd == 5 && ks > 3)
        return generic;
    uint32_t n = 1 + src.words + dst.words;
    uint32_t imm = ks >= 4 ? src.value : dst.value;
    // Destination displacement in the high half, source value in the low half: MOVE.W 8(A0),-4(A1)
    // gives 0xFFFC0008.
    if (kd == 4 && ks >= 4)
        imm = dst.value << 16 | (src.value & 0xFFFF);
    put(e, len, n, ea_byte(dst, n), ea_byte(src, n), imm);
    // Seven source kinds, each with a twin at the next id, make 14 ids per destination kind.
    // MOVE.W (A0),(A1) has ks = 1 and kd = 1, so 411 + 2 + 14 = 427.
    return (uint16_t)(base + 2 * ks + 14 * kd);
}

// #imm,<ea> of ORI, ANDI, SUBI, ADDI, EORI and CMPI.
static uint16_t m68000_pd_imm_ea(const pd_page &p, uint32_t op, int size, uint16_t base,
                                 uint16_t generic, predecode_entry_t *e, uint32_t *len)
{
    // The immediate precedes the destination's extension words, so iw is also the offset passed on
    // to m68000_pd_ea.
    uint32_t iw = size == 4 ? 2 : 1;
    if (!p.fits(iw))
        return generic;
    uint32_t imm = size == 4 ? p.ext(0) << 16 | p.ext(1) : size == 2 ? p.ext(0) : p.ext(0) & 0xFF;
    pd_operand o;
    // Absolute destinations are left out of the mask because address and immediate would compete
    // for the same 32 bits.
    int k = m68000_pd_ea(p, op & 0x3F, size, iw, M_DN_MEM, &o);
    // A long immediate plus a 16-bit displacement is 48 bits and can't be packed.
    if (k < 0 || (k == 4 && size == 4))
        return generic;
    uint32_t n = 1 + iw + o.words;
    // ADDI.W #5,-2(A0) becomes 0xFFFE0005. The immediate is at most 16 bits here, so the OR can't
    // disturb the displacement.
    if (k == 4)
        imm = o.value << 16 | imm;
    // Only kinds 0 to 4 get this far and all have a register, so the length always goes in B.
    put(e, len, n, o.reg, (uint8_t)n, imm);
    return (uint16_t)(base + 2 * k);
}

// A source effective address into An (MOVEA, ADDA, SUBA, CMPA); step 1 for
// the families without twins, 2 for CMPA.
static uint16_t m68000_pd_addr_ea(const pd_page &p, uint32_t op, int size, uint16_t base, int step,
                                  uint16_t generic, predecode_entry_t *e, uint32_t *len)
{
    pd_operand o;
    // A word immediate arrives in value as read, zero-extended; the sign extension that a word
    // source needs for An has not been applied yet.
    int k = m68000_pd_ea(p, op & 0x3F, size, 0, M_ALL, &o);
    if (k < 0)
        return generic;
    uint32_t n = 1 + o.words;
    put(e, len, n, areg((op >> 9) & 7), ea_byte(o, n), o.value);
    // MOVEA, ADDA and SUBA leave the flags alone and so need no flag-free version; their seven
    // kinds are packed one id apart. CMPA sets flags and keeps a gap for each twin.
    return (uint16_t)(base + step * k);
}

// A single data-alterable operand with a fixed second byte: CLR (0) and the
// quick instructions (their data).
static uint16_t m68000_pd_clr(const pd_page &p, uint32_t op, int size, uint16_t base, uint8_t b,
                              uint16_t generic, predecode_entry_t *e, uint32_t *len)
{
    pd_operand o;
    int k = m68000_pd_ea(p, op & 0x3F, size, 0, M_DATA_ALT, &o);
    if (k < 0)
        return generic;
    uint32_t n = 1 + o.words;
    // For an absolute operand A holds the length and imm the address; otherwise A is the register
    // and the length follows from the kind.
    put(e, len, n, ea_byte(o, n), b, o.value);
    return (uint16_t)(base + 2 * k);
}

// ADDQ and SUBQ: to An as one id (byte sizes go generic), else as CLR with
// the quick data.
static uint16_t m68000_pd_quick(const pd_page &p, uint32_t op, int size, uint16_t base,
                                uint16_t an_id, uint16_t generic, uint16_t byte_an,
                                predecode_entry_t *e, uint32_t *len)
{
    uint32_t q = (op >> 9) & 7;
    // The three-bit field encodes 8 as 0.
    uint8_t data = (uint8_t)(q ? q : 8);
    // An address register is changed as a whole and without touching flags, whatever the size, so
    // word and long share one id and no twin exists.
    if (((op >> 3) & 7) == 1) {
        if (size == 1)
            return byte_an;
        put(e, len, 1, areg(op & 7), data, 0);
        return an_id;
    }
    return m68000_pd_clr(p, op, size, base, data, generic, e, len);
}

// <ea>,Dn forms (and TST, whose A is the opcode's bits 11-9 too).
static uint16_t m68000_pd_ea_dn(const pd_page &p, uint32_t op, int size, uint32_t mask,
                                uint16_t base, int step, uint16_t generic, predecode_entry_t *e,
                                uint32_t *len)
{
    pd_operand o;
    // The caller's mask encodes what the instruction accepts, such as no An for logical
    // operations.
    int k = m68000_pd_ea(p, op & 0x3F, size, 0, mask, &o);
    if (k < 0)
        return generic;
    uint32_t n = 1 + o.words;
    put(e, len, n, dreg((op >> 9) & 7), ea_byte(o, n), o.value);
    return (uint16_t)(base + step * k);
}

// Dn,<ea> forms.
static uint16_t m68000_pd_dn_ea(const pd_page &p, uint32_t op, int size, uint32_t mask,
                                uint16_t base, uint16_t generic, predecode_entry_t *e,
                                uint32_t *len)
{
    pd_operand o;
    // Callers that pass M_MEM_ALT do so because their register modes encode other instructions,
    // such as ADDX or EXG.
    int k = m68000_pd_ea(p, op & 0x3F, size, 0, mask, &o);
    if (k < 0)
        return generic;
    uint32_t n = 1 + o.words;
    put(e, len, n, ea_byte(o, n), dreg((op >> 9) & 7), o.value);
    return (uint16_t)(base + 2 * k);
}

// JMP, JSR, LEA and PEA: (An), d16(An) or an absolute / PC-relative address,
// one id each at base, base + 1, base + 2. a_byte 0 puts the length in A.
static uint16_t m68000_pd_control(const pd_page &p, uint32_t op, uint16_t base, uint8_t a_byte,
                                  uint16_t generic, predecode_entry_t *e, uint32_t *len)
{
    pd_operand o;
    // The size 4 is a placeholder, since only an address is formed; it merely keeps the byte rule
    // for A7 out of play.
    int k = m68000_pd_ea(p, op & 0x3F, 4, 0, M_CONTROL, &o);
    // Kinds 2 and 3 pass the mask but are no control addresses, so they are refused here along
    // with -1.
    if (k != 1 && k != 4 && k != 5)
        return generic;
    uint32_t n = 1 + o.words;
    // LEA passes its destination register as a_byte, and B then holds the base register or, for a
    // resolved address, the length. The others have no second register, so A always carries the
    // length.
    put(e, len, n, a_byte ? a_byte : (uint8_t)n, k == 5 ? (uint8_t)n : areg(op & 7), o.value);
    return (uint16_t)(base + (k == 1 ? 0 : k == 4 ? 1 : 2));
}

// MOVEM: base is the -(An) or (An)+ id, base + 1 (An), base + 2 d16(An).
static uint16_t m68000_pd_movem(const pd_page &p, uint32_t op, uint16_t base, uint16_t generic,
                                predecode_entry_t *e, uint32_t *len)
{
    bool load = op & 0x400;
    uint32_t mode = (op >> 3) & 7;
    // The register list directly follows the opcode and is stored as read; for -(An) the
    // instruction set defines its bits in reverse register order.
    uint32_t mask = p.ext(0);
    uint8_t an = areg(op & 7);
    // Loads may use (An)+ and stores -(An), never the other way round, so a single id at base
    // serves whichever applies; (An) is open to both.
    if (mode == (load ? 3u : 4u) || mode == 2) {
        put(e, len, 2, an, 2, mask);
        return (uint16_t)(base + (mode == 2 ? 1 : 0));
    }
    // The displacement comes after the register list, so it is the second extension halfword and
    // needs its own page check.
    if (mode == 5 && p.fits(2)) {
        // Displacement in the high half, register list in the low half.
        put(e, len, 3, an, 3, p.ext(1) << 16 | mask);
        return (uint16_t)(base + 2);
    }
    return generic;
}

// A branch target: the IN id with the target's halfword index when it is
// even and in the page, else the OUT id with the address.
static uint16_t m68000_pd_branch(const pd_page &p, uint32_t displacement, uint16_t in_id,
                                 uint16_t out_id, uint8_t a, uint8_t b, uint32_t n,
                                 predecode_entry_t *e, uint32_t *len)
{
    // Displacements count from the address after the opcode, also when they sit in an extension
    // word. The sum wraps modulo 2^32, so backward branches work unsigned.
    uint32_t target = p.page_address + 2 * p.index + 2 + displacement;
    // The XOR leaves bits above the low twelve only when the target lies in another 4 KiB page.
    // Odd targets take the OUT id too, since they have no halfword index.
    bool in = !(target & 1) && !((target ^ p.page_address) & ~0xFFFu);
    // With page 0x2000, index 0x10 and displacement 6 the target is 0x2028, stored as index 0x14.
    put(e, len, n, a, b, in ? (target >> 1) & 0x7FF : target);
    return in ? in_id : out_id;
}

namespace {

uint16_t line0(const pd_page &p, uint32_t op, predecode_entry_t *e, uint32_t *len)
{
    uint32_t f = (op >> 6) & 0x3F, mode = (op >> 3) & 7;
    // The immediate forms aimed at CCR and SR occupy the #imm slot of the destination field. They
    // must be matched first, or m68000_pd_imm_ea would answer with the ordinary generic id.
    switch (op) {
    case 0x003C:
        return 227;
    case 0x007C:
        return 231;
    case 0x023C:
        return 40;
    case 0x027C:
        return 44;
    case 0x0A3C:
        return 140;
    case 0x0A7C:
        return 144;
    default:
        break;
    }
    if (op & 0x100) {
        // An can't be a bit operand, and that encoding space belongs to MOVEP.
        if (mode == 1) {
            static constexpr uint16_t movep[4] = {195, 193, 196, 194};
            return movep[(op >> 6) & 3];
        }
        // BTST, BCHG, BCLR, BSET Dx,<ea>.
        static constexpr uint16_t generic[4] = {102, 70, 74, 95};
        uint32_t kind = (op >> 6) & 3;
        if (mode != 0)
            return generic[kind];
        // A is the register being tested or changed, B the register holding the bit number.
        put(e, len, 1, dreg(op & 7), dreg((op >> 9) & 7), 0);
        return (uint16_t)(1551 + 2 * kind);
    }
    // These encodings sit in gaps of the immediate group, where the size field is 3 or the group
    // is 7, so they are taken before that group is split up.
    switch (f) {
    case 3:
        return 111;
    case 11:
        return 113;
    case 19:
        return 112;
    case 27:
        // The mask is zero just for modes 0 and 1, which name a register rather than a memory
        // operand.
        return (op & 0x30) ? 105 : 284;
    case 43:
        return 108;
    case 51:
        // The #imm destination is impossible for the compare-and-swap on an address, and the
        // two-operand form reuses that slot; the same holds for 0x0EFC.
        return op == 0x0CFC ? 107 : 110;
    case 59:
        return op == 0x0EFC ? 106 : 109;
    case 56:
    case 57:
    case 58: {
        // Bit 11 of the extension word gives the transfer direction, so the id depends on more
        // than the opcode.
        bool to_memory = p.ext(0) & 0x800;
        static constexpr uint16_t moves[3] = {198, 202, 200};
        return (uint16_t)(moves[f - 56] + (to_memory ? 1 : 0));
    }
    default:
        break;
    }
    // For group 4 the size bits select the bit operation, not a width.
    uint32_t group = (op >> 9) & 7, size = (op >> 6) & 3;
    if (group == 4) {
        // BTST, BCHG, BCLR, BSET #n,<ea>.
        static constexpr uint16_t generic[4] = {101, 69, 73, 94};
        if (mode != 0)
            return generic[size];
        // On a data register the bit number counts modulo 32, so #33 addresses bit 1 and the
        // reduction can be done here.
        put(e, len, 2, dreg(op & 7), (uint8_t)(p.ext(0) & 31), 0);
        return (uint16_t)(1543 + 2 * size);
    }
    if (group == 7 || size == 3)
        return 323;
    // Base ids of ORI, ANDI, SUBI, ADDI, -, EORI, CMPI and their generic ids
    // by size B, W, L.
    static constexpr uint16_t base[7] = {1091, 1055, 1019, 983, 0, 1127, 1163};
    // Rows follow group, columns follow the size field B, W, L. The ids are not in that order:
    // long comes before word, as in 228, 230, 229. Row 4 is filler, because group 4 has returned
    // already.
    static constexpr uint16_t generic[7][3] = {{228, 230, 229}, {41, 43, 42}, {293, 295, 294},
                                               {20, 22, 21},    {0, 0, 0},    {141, 143, 142},
                                               {124, 126, 125}};
    return m68000_pd_imm_ea(p, op, size_of(size), (uint16_t)(base[group] + 12 * size),
                            generic[group][size], e, len);
}

uint16_t line4(const pd_page &p, uint32_t op, predecode_entry_t *e, uint32_t *len)
{
    uint32_t f = (op >> 6) & 0x3F, mode = (op >> 3) & 7, r0 = op & 7;
    // Bits 8 to 6 alone identify these instructions, as bits 11 to 9 hold a register. They have to
    // be removed before the second switch, which reads all six bits as the instruction.
    switch ((op >> 6) & 7) {
    case 4:
        return 114;
    case 6:
        return 115;
    case 7:
        // LEA can't take a register operand, so the 68020 puts EXTB.L here. Without that
        // classification the opcode falls through to m68000_pd_control, which refuses mode 0.
        if (p.m68020 && mode == 0 && (op & 0xFFF8) == 0x49C0) {
            put(e, len, 1, dreg(r0), 0, 0);
            return 1423;
        }
        return m68000_pd_control(p, op, 1657, areg((op >> 9) & 7), 163, e, len);
    default:
        break;
    }
    switch (f) {
    case 0:
        return 217;
    case 1:
        return 219;
    case 2:
        return 218;
    case 3:
        return 212;
    case 8:
    case 9:
    case 10: {
        static constexpr uint16_t generic[3] = {119, 121, 120};
        return m68000_pd_clr(p, op, size_of(f - 8), (uint16_t)(1371 + 12 * (f - 8)), 0,
                             generic[f - 8], e, len);
    }
    case 11:
        return 205;
    case 16:
    case 17:
    case 18: {
        static constexpr uint16_t generic[3] = {220, 222, 221};
        // Only the register form has a specialised id; memory operands go to the generic handler
        // of the same size.
        if (mode != 0)
            return generic[f - 16];
        put(e, len, 1, dreg(r0), 0, 0);
        return (uint16_t)(1407 + 2 * (f - 16));
    }
    case 19:
        return 206;
    case 24:
    case 25:
    case 26: {
        static constexpr uint16_t generic[3] = {224, 226, 225};
        if (mode != 0)
            return generic[f - 24];
        put(e, len, 1, dreg(r0), 0, 0);
        return (uint16_t)(1413 + 2 * (f - 24));
    }
    case 27:
        return 208;
    case 32:
        if (mode != 1)
            return 216;
        // The long displacement takes two extension halfwords, and the second may lie beyond the
        // page, in which case the generic id is used.
        if (!p.m68020 || !p.fits(2))
            return 165;
        put(e, len, 3, areg(r0), 0, p.ext(0) << 16 | p.ext(1));
        return 1653;
    case 33:
        // SWAP and BKPT use the modes 0 and 1 that PEA can't have.
        if (mode == 0) {
            put(e, len, 1, dreg(r0), 0, 0);
            return 1425;
        }
        if (mode == 1)
            return 93;
        return m68000_pd_control(p, op, 1654, 0, 242, e, len);
    case 34:
    case 35:
        // Storing register lists to a data register is meaningless, so mode 0 encodes EXT.
        if (mode == 0) {
            put(e, len, 1, dreg(r0), 0, 0);
            return f == 34 ? 1419 : 1421;
        }
        return m68000_pd_movem(p, op, f == 34 ? 1660 : 1666, f == 34 ? 192 : 190, e, len);
    case 40:
    case 41:
    case 42: {
        static constexpr uint16_t generic[3] = {320, 322, 321};
        // The 68000 tests data-alterable operands only. The 68020 adds PC-relative and immediate
        // ones, and An for word and long but not for byte.
        uint32_t mask = !p.m68020 ? M_DATA_ALT : f == 40 ? M_NO_AN : M_ALL;
        return m68000_pd_ea_dn(p, op, size_of(f - 40), mask, (uint16_t)(1329 + 14 * (f - 40)), 2,
                               generic[f - 40], e, len);
    }
    case 43:
        // ILLEGAL takes the #imm slot of TAS.
        return op == 0x4AFC ? 160 : 314;
    case 48:
        return 213;
    case 49:
        return 137;
    case 50:
    case 51:
        return m68000_pd_movem(p, op, f == 50 ? 1663 : 1669, f == 50 ? 191 : 189, e, len);
    case 57:
        // The tests run upward through the opcode range, so each upper bound relies on the ones
        // before it: 0x4E50 to 0x4E57 reach the LINK case only because TRAP has already returned.
        if (op <= 0x4E4F) {
            put(e, len, 1, 0, (uint8_t)(op & 15), 0);
            return 1674;
        }
        if (op <= 0x4E57) {
            // The frame displacement is a signed word, extended here so that an addition to the
            // stack pointer needs no further work.
            put(e, len, 2, areg(r0), 0, (uint32_t)(int32_t)(int16_t)p.ext(0));
            return 1652;
        }
        if (op <= 0x4E5F) {
            put(e, len, 1, areg(r0), 0, 0);
            return 1651;
        }
        if (op <= 0x4E67)
            return 204;
        if (op <= 0x4E6F)
            return 210;
        switch (op) {
        case 0x4E70:
            return 253;
        case 0x4E71:
            put(e, len, 1, 0, 0, 0);
            return 1650;
        case 0x4E72:
            return 290;
        case 0x4E73:
            return 283;
        case 0x4E74:
            // RTD belongs to the later classification; the 68000 gets the generic id, and its
            // stack displacement stays unresolved.
            if (!p.m68020)
                return 282;
            put(e, len, 2, 0, 0, (uint32_t)(int32_t)(int16_t)p.ext(0));
            return 1649;
        case 0x4E75:
            put(e, len, 1, 0, 0, 0);
            return 1648;
        case 0x4E76:
            return 318;
        case 0x4E77:
            return 285;
        case 0x4E7A:
            return 187;
        case 0x4E7B:
            return 188;
        default:
            return 323;
        }
    case 58:
        return m68000_pd_control(p, op, 1645, 0, 162, e, len);
    case 59:
        return m68000_pd_control(p, op, 1642, 0, 161, e, len);
    default:
        return 323;
    }
}

uint16_t line5(const pd_page &p, uint32_t op, predecode_entry_t *e, uint32_t *len)
{
    uint32_t size = (op >> 6) & 3, mode = (op >> 3) & 7, cc = (op >> 8) & 15;
    if (size == 3) {
        // These three take mode 7 register slots that Scc can't write to, so they come ahead of
        // the mode tests.
        switch (op & 0x3F) {
        case 0x3A:
            return 317;
        case 0x3B:
            return 316;
        case 0x3C:
            return 315;
        default:
            break;
        }
        if (mode == 1) {
            // Condition 1 is never true, so that loop only counts and has its own pair of ids; the
            // other conditions share a pair and read the condition from A.
            uint16_t in = cc == 1 ? 1638 : 1640;
            // A carries the condition and B the counter register, which leaves imm for the target.
            // The length is 2 for every form and needs no operand byte.
            return m68000_pd_branch(p, (uint32_t)(int32_t)(int16_t)p.ext(0), in, (uint16_t)(in + 1),
                                    (uint8_t)cc, dreg(op & 7), 2, e, len);
        }
        if (mode != 0)
            return 289;
        put(e, len, 1, dreg(op & 7), (uint8_t)cc, 0);
        return 1672;
    }
    bool sub = op & 0x100;
    static constexpr uint16_t generic_add[3] = {23, 27, 25}, generic_sub[3] = {296, 300, 298};
    // A byte operation on An is not valid, so the byte generic id is passed as byte_an and deals
    // with it.
    return m68000_pd_quick(p, op, size_of(size), (uint16_t)((sub ? 1235 : 1199) + 12 * size),
                           sub ? 1272 : 1271, (sub ? generic_sub : generic_add)[size],
                           sub ? 296 : 23, e, len);
}

uint16_t line6(const pd_page &p, uint32_t op, predecode_entry_t *e, uint32_t *len)
{
    uint32_t cc = (op >> 8) & 15, d8 = op & 0xFF;
    bool bsr = cc == 1;
    // On the 68020 this value announces a 32-bit displacement, while the 68000 reads it as -1;
    // both go to the generic handler.
    if (d8 == 0xFF)
        return bsr ? 99 : 67;
    // Zero means that the displacement is a word after the opcode. A is then 2 rather than 1,
    // telling the handler the length.
    if (d8 == 0) {
        uint16_t in = bsr ? 1636 : (uint16_t)(1602 + cc);
        uint16_t out = bsr ? 1637 : (uint16_t)(1618 + cc);
        return m68000_pd_branch(p, (uint32_t)(int32_t)(int16_t)p.ext(0), in, out, 2, 0, 2, e, len);
    }
    // Every condition has its own id, so none has to be looked up at run time. BEQ has cc = 7 and
    // an in-page target gives 1570 + 7 = 1577. Slot 1 stays free because that condition code means
    // BSR.
    uint16_t in = bsr ? 1634 : (uint16_t)(1570 + cc);
    uint16_t out = bsr ? 1635 : (uint16_t)(1586 + cc);
    return m68000_pd_branch(p, (uint32_t)(int32_t)(int8_t)d8, in, out, 1, 0, 1, e, len);
}

// Lines 8, 9, B, C and D share the opmode layout: 0-2 <ea>,Dn, 4-6 Dn,<ea>
// (or the register-pair forms for modes 0 and 1), 3 and 7 the word and long
// forms with An or the multiply and divide.
uint16_t line_arith(const pd_page &p, uint32_t op, predecode_entry_t *e, uint32_t *len)
{
    uint32_t line = op >> 12, opmode = (op >> 6) & 7, mode = (op >> 3) & 7;
    uint32_t r0 = op & 7, r9 = (op >> 9) & 7;
    uint32_t size = opmode & 3;
    if (opmode == 3 || opmode == 7) {
        bool l = opmode == 7;
        switch (line) {
        case 0x8:
            // Divides step by one id per kind because they have no flag-free twins; the multiplies
            // below step by two. Both read a word source, whichever opmode selects signed or
            // unsigned.
            return m68000_pd_ea_dn(p, op, 2, M_NO_AN, l ? 1536 : 1529, 1, l ? 138 : 139, e, len);
        case 0xC:
            return m68000_pd_ea_dn(p, op, 2, M_NO_AN, l ? 1515 : 1501, 2, l ? 214 : 215, e, len);
        case 0x9:
            return m68000_pd_addr_ea(p, op, l ? 4 : 2, l ? 1294 : 1287, 1, l ? 291 : 292, e, len);
        case 0xD:
            return m68000_pd_addr_ea(p, op, l ? 4 : 2, l ? 1280 : 1273, 1, l ? 18 : 19, e, len);
        default:  // B: CMPA
            return m68000_pd_addr_ea(p, op, l ? 4 : 2, l ? 1315 : 1301, 2, l ? 122 : 123, e, len);
        }
    }
    int s = size_of(size);
    if (opmode < 3) {
        // <ea>,Dn of OR, SUB, CMP, AND, ADD (lines 8, 9, B, C, D).
        struct row {
            uint16_t base;
            uint32_t byte_mask, mask;
            uint16_t generic[3];
        };
        static constexpr row rows[5] = {
            {719, M_NO_AN, M_NO_AN, {233, 237, 235}}, {635, M_NO_AN, M_ALL, {308, 312, 310}},
            {761, M_NO_AN, M_ALL, {130, 132, 131}},   {677, M_NO_AN, M_NO_AN, {46, 50, 48}},
            {593, M_NO_AN, M_ALL, {35, 39, 37}},
        };
        const row &r = rows[line == 0x8   ? 0
                            : line == 0x9 ? 1
                            : line == 0xB ? 2
                            : line == 0xC ? 3
                                          : 4];
        return m68000_pd_ea_dn(p, op, s, size == 0 ? r.byte_mask : r.mask,
                               (uint16_t)(r.base + 14 * size), 2, r.generic[size], e, len);
    }
    if (line == 0xB) {
        if (mode == 1) {
            static constexpr uint16_t cmpm_generic[3] = {127, 129, 128};
            // Both operands are post-incremented, so the two-byte step of A7 matters for either
            // register.
            if (size == 0 && (r0 == 7 || r9 == 7))
                return cmpm_generic[0];
            put(e, len, 1, areg(r9), areg(r0), 0);
            return (uint16_t)(1559 + 2 * size);
        }
        static constexpr uint16_t generic[3] = {145, 147, 146};
        // EOR has no <ea>,Dn direction, so unlike the other families it accepts a data register as
        // its destination here.
        return m68000_pd_dn_ea(p, op, s, M_DATA_ALT, (uint16_t)(947 + 12 * size), generic[size], e,
                               len);
    }
    // A register destination would duplicate the <ea>,Dn direction, and modes 0 and 1 therefore
    // encode BCD, exchange and extend instructions. All of them must return before the memory
    // forms below.
    if (mode <= 1) {
        switch (line) {
        case 0x8:
            if (opmode == 4) {
                if (mode == 1)
                    return 287;
                put(e, len, 1, dreg(r9), dreg(r0), 0);
                return 1569;
            }
            if (opmode == 5)
                return (op & 8) ? 238 : 239;
            return (op & 8) ? 325 : 326;
        case 0xC:
            if (opmode == 4) {
                if (mode == 1)
                    return 16;
                put(e, len, 1, dreg(r9), dreg(r0), 0);
                return 1568;
            }
            if (opmode == 5) {
                // Opmode 5 exchanges two registers of the same file, so mode switches both bytes
                // together; the mixed pair is opmode 6 with mode 1.
                put(e, len, 1, mode ? areg(r9) : dreg(r9), mode ? areg(r0) : dreg(r0), 0);
                return mode ? 1566 : 1565;
            }
            if (mode == 1) {
                put(e, len, 1, dreg(r9), areg(r0), 0);
                return 1567;
            }
            return 47;  // AND.L Dn,Dn is no instruction
        default: {
            // ADDX, SUBX: B, W, L at +0, +4, +2; the register form one above.
            static constexpr uint16_t step[3] = {0, 4, 2};
            return (uint16_t)((line == 0x9 ? 301 : 28) + step[size] + (mode == 0 ? 1 : 0));
        }
        }
    }
    // Dn,<ea> of OR, SUB, AND, ADD.
    struct row {
        uint16_t base;
        uint16_t generic[3];
    };
    static constexpr row rows[4] = {
        {911, {232, 236, 234}}, {839, {307, 311, 309}}, {875, {45, 49, 47}}, {803, {34, 38, 36}}};
    // Line D is the remaining case, because line B returned above.
    const row &r = rows[line == 0x8 ? 0 : line == 0x9 ? 1 : line == 0xC ? 2 : 3];
    return m68000_pd_dn_ea(p, op, s, M_MEM_ALT, (uint16_t)(r.base + 12 * size), r.generic[size], e,
                           len);
}

// Takes no page, since every specialised form here is complete in its opcode halfword.
uint16_t lineE(uint32_t op, predecode_entry_t *e, uint32_t *len)
{
    uint32_t size = (op >> 6) & 3;
    bool left = op & 0x100;
    if (size == 3) {
        // The memory shifts leave bit 11 clear, and the bit-field instructions use the space with
        // it set.
        if (op & 0x800) {
            static constexpr uint16_t bitfield[8] = {91, 83, 77, 81, 79, 85, 89, 87};
            // Each operation has its register form first and the form for any other mode one id
            // above.
            return (uint16_t)(bitfield[(op >> 8) & 7] + (((op >> 3) & 7) ? 1 : 0));
        }
        static constexpr uint16_t right_ids[4] = {64, 179, 281, 267};
        static constexpr uint16_t left_ids[4] = {57, 172, 274, 260};
        uint32_t type = (op >> 9) & 3;
        return left ? left_ids[type] : right_ids[type];
    }
    // Register shifts keep the type in bits 4 and 3, not in bits 10 and 9 as the memory forms do.
    uint32_t type = (op >> 3) & 3;
    bool by_register = op & 0x20;
    // Rotates through X use the X flag as input and have generic ids only, so they leave before
    // the id formula, which has no group for them.
    if (type == 2) {
        static constexpr uint16_t step[3] = {0, 4, 2};
        return (uint16_t)((left ? 268 : 275) + step[size] + (by_register ? 1 : 0));
    }
    // ASL 1429, ASR 1435, LSL 1441, LSR 1447, ROL 1453, ROR 1459 (by count);
    // the register forms 36 above.
    uint32_t group = (type == 3 ? 4 : type * 2) + (left ? 0 : 1);
    // LSR.L #3,D2 has type 1 and goes right, so group is 3 and the id is 1429 + 18 + 4 = 1451;
    // with the count in a register it is 1487.
    uint16_t id = (uint16_t)(1429 + 6 * group + 2 * size + (by_register ? 36 : 0));
    uint32_t q = (op >> 9) & 7;
    // B is a register byte or the count itself, and only the id tells which. An immediate count of
    // 0 stands for 8, while a register number of 0 is D0.
    put(e, len, 1, dreg(op & 7), by_register ? dreg(q) : (uint8_t)(q ? q : 8), 0);
    return id;
}

// No form here resolves operands, so each result keeps length 0 and the raw fields the entry point
// filled in.
uint16_t lineF(uint32_t op)
{
    uint32_t f = (op >> 6) & 0x3F, sub = (op >> 3) & 7;
    switch (f) {
    case 0:
        return 247;
    case 1:
        return 248;
    case 2:
    case 3:
        return (op & 0x30) ? 159 : (f == 2 ? 241 : 240);
    case 4:
        return 250;
    case 5:
        return 249;
    case 8:
        return M68K_HANDLER_GENERIC;
    case 9:
        return 156;
    case 10:
        return 154;
    case 11:
        return 153;
    case 12:
        return 158;
    case 13:
        return 157;
    case 16:
    case 17:
    case 18:
    case 19: {
        // Indexed by bits 5 to 3; 159 fills the unassigned positions, as it does in the default
        // case.
        static constexpr uint16_t caches[8] = {159, 117, 118, 116, 159, 134, 135, 133};
        return caches[sub];
    }
    case 20: {
        static constexpr uint16_t flush[8] = {245, 246, 244, 243, 159, 159, 159, 159};
        return flush[sub];
    }
    case 21:
        return sub == 1 ? 252 : sub == 5 ? 251 : 159;
    case 24: {
        static constexpr uint16_t move16[8] = {181, 184, 182, 183, 180, 159, 159, 159};
        return move16[sub];
    }
    default:
        return 159;
    }
}

}  // namespace

uint16_t m68k_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                             uint32_t page_address, predecode_entry_t *e, uint32_t *len,
                             bool m68020)
{
    *len = 0;
    // At the last halfword of a page nothing is decoded, even if the instruction is one halfword
    // long. This check is what permits the unconditional reads of the following halfword below;
    // the entry's fields are left untouched.
    if (available < 2)
        return M68K_HANDLER_CROSS;
    pd_page p{halfwords, index, available, page_address, m68020};
    uint32_t op = memory_load_be<uint16_t>(halfwords + 2 * index);
    // Default contents for generic handlers: the two bytes of the next halfword and the opcode in
    // imm. They must be set before dispatch, since put overwrites all three.
    e->a = halfwords[2 * index + 2];
    e->b = halfwords[2 * index + 3];
    e->imm = op;
    switch (op >> 12) {
    case 0x0:
        return line0(p, op, e, len);
    case 0x1:
    case 0x2:
    case 0x3: {
        // MOVE codes its size differently from other instructions: 1 is byte, 3 word and 2 long,
        // so size_of doesn't apply.
        int size = (op >> 12) == 1 ? 1 : (op >> 12) == 3 ? 2 : 4;
        uint16_t generic = size == 1 ? 207 : size == 2 ? 211 : 209;
        // A destination mode of 1 is MOVEA, which has no byte form and leaves the flags alone.
        if (((op >> 6) & 7) == 1) {
            if (size == 1)
                return generic;
            return m68000_pd_addr_ea(p, op, size, size == 2 ? 579 : 586, 1, size == 2 ? 186 : 185,
                                     e, len);
        }
        uint16_t base = size == 1 ? 327 : size == 2 ? 411 : 495;
        return m68000_pd_move(p, op, size, base, generic, e, len);
    }
    case 0x4:
        return line4(p, op, e, len);
    case 0x5:
        return line5(p, op, e, len);
    case 0x6:
        return line6(p, op, e, len);
    case 0x7:
        if (op & 0x100)
            return 323;
        // The cast keeps the low opcode byte and extends its sign: 0x70FF loads 0xFFFFFFFF into
        // D0.
        put(e, len, 1, dreg((op >> 9) & 7), 0, (uint32_t)(int32_t)(int8_t)op);
        return 1427;
    case 0xA:
        put(e, len, 1, 0, 0, op);
        return 1673;
    case 0xE:
        return lineE(op, e, len);
    case 0xF:
        return lineF(op);
    default:
        return line_arith(p, op, e, len);
    }
}

uint16_t m68000_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                               uint32_t page_address, predecode_entry_t *e, uint32_t *len)
{
    // Selects the 68000 rules, under which LINK.L, EXTB and the wider TST operands are not
    // specialised.
    return m68k_predecode_insn(halfwords, index, available, page_address, e, len, false);
}

void m68000_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address)
{
    m68k_predecode_entry(block, index, page_address, false);
}

void m68k_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address,
                          bool m68020)
{
    const uint8_t *page = block->host_page;
    // Zeroed because the page-crossing result writes no operand fields.
    predecode_entry_t entry{};
    uint32_t len = 0;
    // index must lie below PAGE_HALFWORDS, or the count of remaining halfwords would wrap.
    uint16_t id = m68k_predecode_insn(page, index, PAGE_HALFWORDS - index, page_address, &entry,
                                      &len, m68020);

    // The host-order copy of the instruction's halfwords.
    uint16_t *copy = reinterpret_cast<uint16_t *>(block->page_copy);
    // A length of 0 still copies two halfwords: the opcode and the one whose bytes sit in A and B.
    // The loop stops at the page end, where the second may not exist.
    uint32_t n = len > 2 ? len : 2;
    for (uint32_t i = index; i < index + n && i < PAGE_HALFWORDS; i++)
        copy[i] = memory_load_be<uint16_t>(page + 2 * i);

    // The no-flags twin when the next instruction overwrites every flag
    // before anything can read them.
    uint16_t stored = id;
    uint32_t level = predecode_elide_level();
    uint8_t attrs = m68k_handler_attrs[id];
    // Level 1 leaves handlers marked as memory ones alone, level 2 includes them. A length of 0
    // gives no position for the next instruction, and that one must start inside this page to be
    // examined.
    if (level > 0 && len != 0 && (attrs & M68K_ATTR_HAS_TWIN) &&
        (level == 2 || !(attrs & M68K_ATTR_MEMORY)) && index + len <= PAGE_HALFWORDS - 1) {
        predecode_entry_t scratch{};
        uint32_t next_len;
        uint32_t next = index + len;
        // Decoded only for its id; the scratch operands are dropped and the next slot is not
        // filled. This returns the plain id, never a twin, so its attributes can be looked up
        // directly.
        uint16_t next_id = m68k_predecode_insn(page, next, PAGE_HALFWORDS - next, page_address,
                                               &scratch, &next_len, m68020);
        // Both bits are tested together: the next handler has to set the flags and must not be
        // marked as needing the current ones.
        if ((m68k_handler_attrs[next_id] & (M68K_ATTR_SETS_FLAGS | M68K_ATTR_FLAGS_LIVE)) ==
            M68K_ATTR_SETS_FLAGS) {
            // Each twin directly follows its plain id, which is why the families with twins
            // advance by two.
            stored = (uint16_t)(id + 1);
            // Counts decoded entries that got a twin, not executions.
            predecode_counters.elided++;
        }
    }
    entry.id = stored;
    block->entries[index] = entry;
    // Records the plain id, so the histogram doesn't split an instruction by whether its flags
    // were elided.
    predecode_hist_count(PREDECODE_FAMILY_68K, id);
}
