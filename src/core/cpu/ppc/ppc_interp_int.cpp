// PowerPC integer, condition-register and 601 POWER instructions.

#include "core/cpu/ppc/ppc_helpers.h"
#include "core/cpu/ppc/ppc_interp_ops.h"
#include "core/cpu/ppc/ppc_predecode.h"

namespace {

// Carries out PowerPC integer, compare, logical, rotate, condition-register and POWER instructions
// as small handlers that take the CPU state and the raw instruction word. A handler decodes its
// own register and immediate fields, computes on 32-bit values, writes its destination and then
// updates XER or CR where the instruction calls for it. Arithmetic funnels through add3 and
// finish, logical and shift forms through record, so the overflow, carry and CR0 rules sit in a
// few places. The handlers share gpr, cr, xer and mq, which makes the order of reads and writes
// matter. The table at the end ties opcodes to handlers and gates, and ppc_integer_ops hands it
// out.
constexpr uint32_t XER_SO = 0x80000000;
constexpr uint32_t XER_OV = 0x40000000;
constexpr uint32_t XER_CA = 0x20000000;

// Sign-extends the low halfword through int16_t, so 0x8000 becomes 0xFFFF8000. The unsigned result
// lets later additions wrap modulo 2^32 without signed overflow.
uint32_t simm(uint32_t w)
{
    return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
}

uint32_t uimm(uint32_t w)
{
    return w & 0xFFFF;
}

void set_ca(ppc_t *cpu, bool ca)
{
    cpu->xer = ca ? cpu->xer | XER_CA : cpu->xer & ~XER_CA;
}

// OV and SO of an OE form, then CR0 of a record form.
void finish(ppc_t *cpu, uint32_t w, bool ov, uint32_t value)
{
    // Bit 0x400 is OE. SO is sticky: an overflow sets it with OV, while a later result without
    // overflow clears OV alone.
    if (w & 0x400) {
        if (ov)
            cpu->xer |= XER_SO | XER_OV;
        else
            cpu->xer &= ~XER_OV;
    }
    // CR0 includes a copy of SO, so it has to be recorded after the XER update above.
    if (w & 1)
        ppc_record_cr0(cpu, value);
}

// For forms without OE. Several of them have bit 0x400 set as part of their extended opcode (extsh
// is 922, which includes 512), so calling finish for them would corrupt OV.
void record(ppc_t *cpu, uint32_t w, uint32_t value)
{
    if (w & 1)
        ppc_record_cr0(cpu, value);
}

// rD = x + y + cin, the one adder behind every add and subtract form.
template <bool SETS_CA>
void add3(ppc_t *cpu, uint32_t w, uint32_t x, uint32_t y, uint32_t cin)
{
    // The sum is formed in 64 bits so that the carry out survives as bit 32, even when all three
    // terms contribute to it.
    uint64_t sum = (uint64_t)x + y + cin;
    uint32_t r = (uint32_t)sum;
    if (SETS_CA)
        set_ca(cpu, sum >> 32);
    cpu->gpr[ppc_rd(w)] = r;
    // Overflow means x and y have the same sign and r has the other. With x = 0x7FFFFFFF and y =
    // 1, r is 0x80000000; ~(x ^ y) and x ^ r both have the top bit set, giving 1.
    finish(cpu, w, (~(x ^ y) & (x ^ r)) >> 31, r);
}

uint32_t carry(const ppc_t *cpu)
{
    return (cpu->xer & XER_CA) ? 1 : 0;
}

uint32_t A(const ppc_t *cpu, uint32_t w)
{
    return cpu->gpr[ppc_ra(w)];
}

uint32_t B(const ppc_t *cpu, uint32_t w)
{
    return cpu->gpr[ppc_rb(w)];
}

// rS occupies the same bits as rD, so the source of the logical, shift and store-like forms is
// read through ppc_rd.
uint32_t S(const ppc_t *cpu, uint32_t w)
{
    return cpu->gpr[ppc_rd(w)];
}

void op_add(ppc_t *c, uint32_t w)
{
    add3<false>(c, w, A(c, w), B(c, w), 0);
}
void op_addc(ppc_t *c, uint32_t w)
{
    add3<true>(c, w, A(c, w), B(c, w), 0);
}
void op_adde(ppc_t *c, uint32_t w)
{
    // The old CA is read while the arguments are evaluated, before add3 replaces it with the new
    // carry. This is what chains multiword additions.
    add3<true>(c, w, A(c, w), B(c, w), carry(c));
}
void op_addme(ppc_t *c, uint32_t w)
{
    // Adding 0xFFFFFFFF is adding minus one; CA comes out clear only when rA and the incoming
    // carry are both 0.
    add3<true>(c, w, A(c, w), 0xFFFFFFFF, carry(c));
}
void op_addze(ppc_t *c, uint32_t w)
{
    add3<true>(c, w, A(c, w), 0, carry(c));
}
void op_subf(ppc_t *c, uint32_t w)
{
    // Subtraction is rB + ~rA + 1, that is rB - rA. In the carrying forms CA = 1 therefore means
    // no borrow: 3 - 5 gives 0xFFFFFFFA + 3 + 1 = 0xFFFFFFFE with CA clear.
    add3<false>(c, w, ~A(c, w), B(c, w), 1);
}
void op_subfc(ppc_t *c, uint32_t w)
{
    add3<true>(c, w, ~A(c, w), B(c, w), 1);
}
void op_subfe(ppc_t *c, uint32_t w)
{
    // CA stands in for the constant 1 of subfc, so a borrow from the lower word subtracts one more
    // here.
    add3<true>(c, w, ~A(c, w), B(c, w), carry(c));
}
void op_subfme(ppc_t *c, uint32_t w)
{
    add3<true>(c, w, ~A(c, w), 0xFFFFFFFF, carry(c));
}
void op_subfze(ppc_t *c, uint32_t w)
{
    add3<true>(c, w, ~A(c, w), 0, carry(c));
}
void op_neg(ppc_t *c, uint32_t w)
{
    // ~rA + 1. Negating 0x80000000 gives 0x80000000 again, and the overflow test in add3 reports
    // it.
    add3<false>(c, w, ~A(c, w), 0, 1);
}

void op_addi(ppc_t *c, uint32_t w)
{
    // An rA field of 0 means the value zero, not r0, which is how a constant is loaded. op_addic,
    // op_subfic and op_mulli have no such rule and read r0 as a register.
    c->gpr[ppc_rd(w)] = (ppc_ra(w) ? A(c, w) : 0) + simm(w);
}
void op_addis(ppc_t *c, uint32_t w)
{
    // The shift pushes the opcode and register fields out of the word, leaving the immediate in
    // the upper half.
    c->gpr[ppc_rd(w)] = (ppc_ra(w) ? A(c, w) : 0) + (w << 16);
}
void op_addic(ppc_t *c, uint32_t w)
{
    // add3 can't be used here: bits 0x400 and 1 of the word belong to the immediate, and finish
    // would take them for OE and Rc.
    uint64_t sum = (uint64_t)A(c, w) + simm(w);
    set_ca(c, sum >> 32);
    c->gpr[ppc_rd(w)] = (uint32_t)sum;
}
void op_addic_dot(ppc_t *c, uint32_t w)
{
    op_addic(c, w);
    // rD already holds the sum, so it is read back even when rD and rA are the same register.
    ppc_record_cr0(c, c->gpr[ppc_rd(w)]);
}
void op_subfic(ppc_t *c, uint32_t w)
{
    // Computes immediate - rA as ~rA + immediate + 1 in 64 bits; bit 32 is the carry, set when
    // there is no borrow.
    uint64_t sum = (uint64_t)(uint32_t)~A(c, w) + simm(w) + 1;
    set_ca(c, sum >> 32);
    c->gpr[ppc_rd(w)] = (uint32_t)sum;
}
void op_mulli(ppc_t *c, uint32_t w)
{
    c->gpr[ppc_rd(w)] = (uint32_t)((int32_t)A(c, w) * (int64_t)(int32_t)simm(w));
}

void op_mullw(ppc_t *c, uint32_t w)
{
    int64_t p = (int64_t)(int32_t)A(c, w) * (int32_t)B(c, w);
    uint32_t r = (uint32_t)p;
    c->gpr[ppc_rd(w)] = r;
    // Overflow when the 64-bit product differs from its sign-extended low word. 0x10000 * 0x8000
    // is 0x80000000, which reads back as a negative number, so OV is set.
    finish(c, w, p != (int64_t)(int32_t)r, r);
}
void op_mulhw(ppc_t *c, uint32_t w)
{
    int64_t p = (int64_t)(int32_t)A(c, w) * (int32_t)B(c, w);
    uint32_t r = (uint32_t)((uint64_t)p >> 32);
    c->gpr[ppc_rd(w)] = r;
    record(c, w, r);
}
void op_mulhwu(ppc_t *c, uint32_t w)
{
    uint32_t r = (uint32_t)(((uint64_t)A(c, w) * B(c, w)) >> 32);
    c->gpr[ppc_rd(w)] = r;
    record(c, w, r);
}

// ---- Compares ------------------------------------------------------------------

void compare(ppc_t *c, uint32_t w, bool less, bool greater)
{
    // The target CR field is in bits 23-25. With less and greater both false the field reads as
    // equal, and SO is copied in from XER.
    ppc_compare_result(c, (w >> 23) & 7, less, greater);
}
void op_cmp(ppc_t *c, uint32_t w)
{
    int32_t a = (int32_t)A(c, w), b = (int32_t)B(c, w);
    compare(c, w, a<b, a> b);
}
void op_cmpl(ppc_t *c, uint32_t w)
{
    // Unsigned operands: 0xFFFFFFFF is greater than 1 here but less than 1 in op_cmp.
    uint32_t a = A(c, w), b = B(c, w);
    compare(c, w, a<b, a> b);
}
void op_cmpi(ppc_t *c, uint32_t w)
{
    int32_t a = (int32_t)A(c, w), b = (int32_t)simm(w);
    compare(c, w, a<b, a> b);
}
void op_cmpli(ppc_t *c, uint32_t w)
{
    uint32_t a = A(c, w), b = uimm(w);
    compare(c, w, a<b, a> b);
}

// ---- Logical -------------------------------------------------------------------

template <uint32_t (*F)(uint32_t, uint32_t)>
void logical(ppc_t *c, uint32_t w)
{
    // Logical forms run from rS to rA, the reverse of the arithmetic forms. The one-operand
    // functions ignore the rB value passed to them.
    uint32_t r = F(S(c, w), B(c, w));
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}
uint32_t f_and(uint32_t s, uint32_t b)
{
    return s & b;
}
uint32_t f_andc(uint32_t s, uint32_t b)
{
    return s & ~b;
}
uint32_t f_or(uint32_t s, uint32_t b)
{
    return s | b;
}
uint32_t f_orc(uint32_t s, uint32_t b)
{
    return s | ~b;
}
uint32_t f_nor(uint32_t s, uint32_t b)
{
    return ~(s | b);
}
uint32_t f_nand(uint32_t s, uint32_t b)
{
    return ~(s & b);
}
uint32_t f_xor(uint32_t s, uint32_t b)
{
    return s ^ b;
}
uint32_t f_eqv(uint32_t s, uint32_t b)
{
    return ~(s ^ b);
}
uint32_t f_slw(uint32_t s, uint32_t b)
{
    // Bit 0x20 marks counts 32 to 63, which shift everything out. It is tested separately because
    // a C++ shift by 32 or more is undefined; higher bits of rB are ignored.
    return (b & 0x20) ? 0 : s << (b & 31);
}
uint32_t f_srw(uint32_t s, uint32_t b)
{
    return (b & 0x20) ? 0 : s >> (b & 31);
}
uint32_t f_extsb(uint32_t s, uint32_t)
{
    return (uint32_t)(int32_t)(int8_t)s;
}
uint32_t f_extsh(uint32_t s, uint32_t)
{
    return (uint32_t)(int32_t)(int16_t)s;
}
uint32_t f_cntlzw(uint32_t s, uint32_t)
{
    // __builtin_clz is undefined for 0, so the result 32 has to be supplied here.
    return s ? (uint32_t)__builtin_clz(s) : 32;
}

void op_srawi(ppc_t *c, uint32_t w)
{
    uint32_t s = S(c, w);
    uint32_t sh = ppc_rb(w);
    // CA is set when a negative value loses 1 bits. For -5 shifted by 1 the result is -3 and CA is
    // 1; adding CA with addze then gives -2, the quotient rounded toward zero.
    set_ca(c, (int32_t)s < 0 && sh && (s & ((1u << sh) - 1)));
    uint32_t r = (uint32_t)((int32_t)s >> sh);
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}

template <int KIND>  // 0 ori, 1 oris, 2 xori, 3 xoris, 4 andi., 5 andis.
void op_logical_imm(ppc_t *c, uint32_t w)
{
    // Odd kinds are the shifted forms, which place the immediate in the upper half.
    uint32_t imm = (KIND & 1) ? uimm(w) << 16 : uimm(w);
    uint32_t s = S(c, w);
    uint32_t r = KIND < 2 ? s | imm : KIND < 4 ? s ^ imm : s & imm;
    c->gpr[ppc_ra(w)] = r;
    // The and forms record CR0 unconditionally, since bit 0 of the word is immediate data rather
    // than Rc.
    if (KIND >= 4)
        ppc_record_cr0(c, r);
}

// ---- Rotates -------------------------------------------------------------------

uint32_t mask_of(uint32_t w)
{
    // MB and ME count from the most significant bit. MB = 24, ME = 31 gives 0x000000FF; MB = 28,
    // ME = 3 wraps to 0xF000000F.
    return ppc_mask((w >> 6) & 31, (w >> 1) & 31);
}
void op_rlwinm(ppc_t *c, uint32_t w)
{
    // The rB field is the literal rotate count here. Count 8 with mask 24 to 31 extracts the top
    // byte: 0x12345678 rotates to 0x34567812 and leaves 0x12.
    uint32_t r = ppc_rotl(S(c, w), ppc_rb(w)) & mask_of(w);
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}
void op_rlwnm(ppc_t *c, uint32_t w)
{
    uint32_t r = ppc_rotl(S(c, w), B(c, w) & 31) & mask_of(w);
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}
void insert(ppc_t *c, uint32_t w, uint32_t rotated)
{
    uint32_t m = mask_of(w);
    // rA is both source and destination: bits under the mask come from the rotated value and the
    // others keep their old contents.
    uint32_t r = (rotated & m) | (A(c, w) & ~m);
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}
void op_rlwimi(ppc_t *c, uint32_t w)
{
    insert(c, w, ppc_rotl(S(c, w), ppc_rb(w)));
}
void op_rlmi(ppc_t *c, uint32_t w)
{
    insert(c, w, ppc_rotl(S(c, w), B(c, w) & 31));
}

// ---- Condition register --------------------------------------------------------

void op_mcrf(ppc_t *c, uint32_t w)
{
    uint32_t d = (w >> 23) & 7;
    uint32_t s = (w >> 18) & 7;
    // Field 0 is the top nibble, hence 28 - 4 * s. The nibble is copied out before the destination
    // field is cleared.
    uint32_t v = (c->cr >> (28 - 4 * s)) & 0xF;
    c->cr = (c->cr & ~(0xFu << (28 - 4 * d))) | v << (28 - 4 * d);
}

template <uint32_t (*F)(uint32_t, uint32_t)>
void cr_logical(ppc_t *c, uint32_t w)
{
    // The register fields are CR bit numbers here, with bit 0 the most significant.
    uint32_t a = (c->cr >> (31 - ppc_ra(w))) & 1;
    uint32_t b = (c->cr >> (31 - ppc_rb(w))) & 1;
    uint32_t bit = 1u << (31 - ppc_rd(w));
    // The functions work on whole words, so only bit 0 of the result counts: f_nor(0, 0) is
    // 0xFFFFFFFF and must be read as 1.
    c->cr = (F(a, b) & 1) ? c->cr | bit : c->cr & ~bit;
}

void op_mfcr(ppc_t *c, uint32_t w)
{
    c->gpr[ppc_rd(w)] = c->cr;
}
void op_mtcrf(ppc_t *c, uint32_t w)
{
    // The 8-bit field mask expands to a 32-bit one, so that CR fields not selected keep their
    // value.
    uint32_t m = ppc_crm_mask((w >> 12) & 0xFF);
    c->cr = (S(c, w) & m) | (c->cr & ~m);
}
void op_mcrxr(ppc_t *c, uint32_t w)
{
    uint32_t shift = 28 - 4 * ((w >> 23) & 7);
    c->cr = (c->cr & ~(0xFu << shift)) | (c->xer >> 28) << shift;
    // Clears the four XER bits just copied, including SO, which finish can set but doesn't clear.
    c->xer &= 0x0FFFFFFF;
}

// ---- 601 POWER instructions ----------------------------------------------------

void op_abs(ppc_t *c, uint32_t w)
{
    uint32_t a = A(c, w);
    // The negation is unsigned, so 0x80000000 maps to itself without undefined behaviour; finish
    // then gets it as the one overflow case.
    uint32_t r = (int32_t)a < 0 ? 0 - a : a;
    c->gpr[ppc_rd(w)] = r;
    finish(c, w, a == 0x80000000, r);
}
void op_nabs(ppc_t *c, uint32_t w)
{
    uint32_t a = A(c, w);
    uint32_t r = (int32_t)a > 0 ? 0 - a : a;
    c->gpr[ppc_rd(w)] = r;
    // Any 32-bit value has a representable negative absolute value, so OV is cleared in the OE
    // form.
    finish(c, w, false, r);
}
void op_clcs(ppc_t *c, uint32_t w)
{
    c->gpr[ppc_rd(w)] = 64;
    record(c, w, 64);
}
void op_dozi(ppc_t *c, uint32_t w)
{
    int32_t a = (int32_t)A(c, w);
    int32_t i = (int32_t)simm(w);
    // Difference or zero: rA = 3 with immediate 10 gives 7, and rA = 11 gives 0. Subtracting as
    // unsigned avoids signed overflow when rA is very negative.
    c->gpr[ppc_rd(w)] = a > i ? 0 : (uint32_t)i - (uint32_t)a;
}
void op_maskg(ppc_t *c, uint32_t w)
{
    // Start and stop bits come from the low five bits of rS and rB; a start beyond the stop wraps
    // around.
    uint32_t r = ppc_mask(S(c, w) & 31, B(c, w) & 31);
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}
void op_maskir(ppc_t *c, uint32_t w)
{
    uint32_t r = (A(c, w) & ~B(c, w)) | (S(c, w) & B(c, w));
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}
void op_rrib(ppc_t *c, uint32_t w)
{
    uint32_t n = B(c, w) & 31;
    // Copies the sign bit of rS into bit n of rA, counted from the top, leaving the other 31 bits
    // as they were.
    uint32_t r = (A(c, w) & ~(0x80000000u >> n)) | ((S(c, w) & 0x80000000u) >> n);
    c->gpr[ppc_ra(w)] = r;
    record(c, w, r);
}

// The POWER shifts. Left forms rotate left and keep MASK(0, 31 - n); right
// forms rotate right and keep MASK(n, 31). MQ receives the rotated value
// unless noted.
enum shift_kind_t {
    SK_PLAIN,   // rA = r & m (sle, sre, sliq, sriq)
    SK_BIT20,   // rA = rB bit 0x20 ? 0 : r & m (slq, srq)
    SK_MERGE,   // rA = (r & m) | (MQ & ~m) (sleq, sreq, slliq, srliq)
    SK_LONG,    // rA = rB bit 0x20 ? MQ & m : merge; MQ kept (sllq, srlq)
    SK_ARITH,   // sraq: m = 0 with rB bit 0x20; sign fill; CA
    SK_ARITHN,  // srea, sraiq: sign fill without the 0x20 test
};

template <bool RIGHT, bool IMMEDIATE, shift_kind_t KIND>
void power_shift(ppc_t *c, uint32_t w)
{
    uint32_t b = B(c, w);
    uint32_t n = IMMEDIATE ? ppc_rb(w) : b & 31;
    // Immediate forms have a five-bit count, so they can't reach the 32 to 63 range.
    bool big = !IMMEDIATE && (b & 0x20);
    uint32_t s = S(c, w);
    // A right rotate by n is a left rotate by 32 - n. For n = 0 ppc_rotl reduces 32 to 0, and the
    // mask below covers all 32 bits.
    uint32_t r = RIGHT ? ppc_rotl(s, 32 - n) : ppc_rotl(s, n);
    uint32_t m = RIGHT ? ppc_mask(n, 31) : ppc_mask(0, 31 - n);
    uint32_t result;
    switch (KIND) {
    case SK_PLAIN:
        result = r & m;
        break;
    case SK_BIT20:
        result = big ? 0 : r & m;
        break;
    case SK_MERGE:
        result = (r & m) | (c->mq & ~m);
        break;
    case SK_LONG:
        result = big ? c->mq & m : (r & m) | (c->mq & ~m);
        break;
    default: {
        // With an empty mask the fill supplies the whole result: 0xFFFFFFFF for a negative source,
        // otherwise 0.
        if (KIND == SK_ARITH && big)
            m = 0;
        uint32_t fill = (int32_t)s < 0 ? ~m : 0;
        result = (r & m) | fill;
        // Bits outside the mask in r are those shifted out. For 0x80000001 right by 1, r is
        // 0xC0000000 and m is 0x7FFFFFFF, so the result is 0xC0000000 and CA is set.
        set_ca(c, (int32_t)s < 0 && (r & ~m));
        break;
    }
    }
    // Written after the switch because the merge kind needs the old MQ.
    if (KIND != SK_LONG)
        c->mq = r;
    c->gpr[ppc_ra(w)] = result;
    record(c, w, result);
}

constexpr uint16_t P601 = PPC_G_601;

// The extended opcode spans ten bits and takes in OE as 512, so arithmetic forms have two rows,
// such as 266 and 778 for op_add; both use one handler, as finish reads OE from the word. A new OE
// instruction needs both rows.
constexpr ppc_op_t OPS[] = {
    {7, 0, 0, op_mulli},
    {8, 0, 0, op_subfic},
    {9, 0, P601, op_dozi},
    {10, 0, 0, op_cmpli},
    {11, 0, 0, op_cmpi},
    {12, 0, 0, op_addic},
    {13, 0, 0, op_addic_dot},
    {14, 0, 0, op_addi},
    {15, 0, 0, op_addis},
    {20, 0, 0, op_rlwimi},
    {21, 0, 0, op_rlwinm},
    {22, 0, P601, op_rlmi},
    {23, 0, 0, op_rlwnm},
    {24, 0, 0, op_logical_imm<0>},
    {25, 0, 0, op_logical_imm<1>},
    {26, 0, 0, op_logical_imm<2>},
    {27, 0, 0, op_logical_imm<3>},
    {28, 0, 0, op_logical_imm<4>},
    {29, 0, 0, op_logical_imm<5>},
    {19, 0, 0, op_mcrf},
    {19, 33, 0, cr_logical<f_nor>},
    {19, 129, 0, cr_logical<f_andc>},
    {19, 193, 0, cr_logical<f_xor>},
    {19, 225, 0, cr_logical<f_nand>},
    {19, 257, 0, cr_logical<f_and>},
    {19, 289, 0, cr_logical<f_eqv>},
    {19, 417, 0, cr_logical<f_orc>},
    {19, 449, 0, cr_logical<f_or>},
    {31, 0, 0, op_cmp},
    {31, 32, 0, op_cmpl},
    {31, 8, 0, op_subfc},
    {31, 520, 0, op_subfc},
    {31, 10, 0, op_addc},
    {31, 522, 0, op_addc},
    {31, 40, 0, op_subf},
    {31, 552, 0, op_subf},
    {31, 104, PPC_G_RB0, op_neg},
    {31, 616, PPC_G_RB0, op_neg},
    {31, 136, 0, op_subfe},
    {31, 648, 0, op_subfe},
    {31, 138, 0, op_adde},
    {31, 650, 0, op_adde},
    {31, 200, PPC_G_RB0, op_subfze},
    {31, 712, PPC_G_RB0, op_subfze},
    {31, 202, PPC_G_RB0, op_addze},
    {31, 714, PPC_G_RB0, op_addze},
    {31, 232, PPC_G_RB0, op_subfme},
    {31, 744, PPC_G_RB0, op_subfme},
    {31, 234, PPC_G_RB0, op_addme},
    {31, 746, PPC_G_RB0, op_addme},
    {31, 266, 0, op_add},
    {31, 778, 0, op_add},
    {31, 11, 0, op_mulhwu},
    {31, 75, 0, op_mulhw},
    {31, 235, 0, op_mullw},
    {31, 747, 0, op_mullw},
    {31, 459, 0, ppc_divwu},
    {31, 971, 0, ppc_divwu},
    {31, 491, 0, ppc_divw},
    {31, 1003, 0, ppc_divw},
    {31, 28, 0, logical<f_and>},
    {31, 60, 0, logical<f_andc>},
    {31, 124, 0, logical<f_nor>},
    {31, 284, 0, logical<f_eqv>},
    {31, 316, 0, logical<f_xor>},
    {31, 412, 0, logical<f_orc>},
    {31, 444, 0, logical<f_or>},
    {31, 476, 0, logical<f_nand>},
    {31, 26, 0, logical<f_cntlzw>},
    {31, 922, 0, logical<f_extsh>},
    {31, 954, 0, logical<f_extsb>},
    {31, 24, 0, logical<f_slw>},
    {31, 536, 0, logical<f_srw>},
    {31, 792, 0, ppc_sraw},
    {31, 824, 0, op_srawi},
    {31, 19, 0, op_mfcr},
    {31, 144, 0, op_mtcrf},
    {31, 512, 0, op_mcrxr},
    {31, 29, P601, op_maskg},
    {31, 107, P601, ppc_mul601},
    {31, 619, P601, ppc_mul601},
    {31, 152, P601, power_shift<false, false, SK_BIT20>},
    {31, 153, P601, power_shift<false, false, SK_PLAIN>},
    {31, 184, P601, power_shift<false, true, SK_PLAIN>},
    {31, 216, P601, power_shift<false, false, SK_LONG>},
    {31, 217, P601, power_shift<false, false, SK_MERGE>},
    {31, 248, P601, power_shift<false, true, SK_MERGE>},
    {31, 264, P601, ppc_doz},
    {31, 776, P601, ppc_doz},
    {31, 277, P601, ppc_lscbx},
    {31, 331, P601, ppc_div601},
    {31, 843, P601, ppc_div601},
    {31, 360, P601 | PPC_G_RB0, op_abs},
    {31, 872, P601 | PPC_G_RB0, op_abs},
    {31, 363, P601, ppc_divs601},
    {31, 875, P601, ppc_divs601},
    {31, 488, P601 | PPC_G_RB0, op_nabs},
    {31, 1000, P601 | PPC_G_RB0, op_nabs},
    {31, 531, P601 | PPC_G_RB0, op_clcs},
    {31, 537, P601, op_rrib},
    {31, 541, P601, op_maskir},
    {31, 664, P601, power_shift<true, false, SK_BIT20>},
    {31, 665, P601, power_shift<true, false, SK_PLAIN>},
    {31, 696, P601, power_shift<true, true, SK_PLAIN>},
    {31, 728, P601, power_shift<true, false, SK_LONG>},
    {31, 729, P601, power_shift<true, false, SK_MERGE>},
    {31, 760, P601, power_shift<true, true, SK_MERGE>},
    {31, 920, P601, power_shift<true, false, SK_ARITH>},
    {31, 921, P601, power_shift<true, false, SK_ARITHN>},
    {31, 952, P601, power_shift<true, true, SK_ARITHN>},
};

}  // namespace

// The span points into the constant table, which lives as long as the program; the caller neither
// owns nor frees it.
std::span<const ppc_op_t> ppc_integer_ops(void)
{
    return OPS;
}
