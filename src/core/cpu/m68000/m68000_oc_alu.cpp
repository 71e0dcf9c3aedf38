// Opcode-class handlers of the arithmetic and logic classes: ADD, SUB,
// AND, OR, EOR in both directions, their immediate and quick forms, the
// compares, the address-register arithmetic, the extended and decimal
// arithmetic, the single-operand classes, multiply and divide.
#include "core/cpu/m68000/m68000_oc.h"

namespace {

using namespace oc;

// The field is three bits wide, so the result is 0 to 7 and indexes d[] or a[] without a range
// check; address_arith uses it for An. For ADD.W D1,D2 (0xD441) it gives 2.
constexpr uint32_t data_register(uint32_t op)
{
    return (op >> 9) & 7;
}

// The quick value of ADDQ and SUBQ: bits 11-9, 0 meaning 8.
constexpr uint32_t quick(uint32_t op)
{
    uint32_t q = (op >> 9) & 7;
    return q ? q : 8;
}

// Each enumerator takes the value of its ALU_ constant, so an Op can go straight to alu_compute as
// a template argument; renumbering them here would select another operation.
enum Op : int { ADD = ALU_ADD, SUB = ALU_SUB, AND = ALU_AND, OR = ALU_OR, EOR = ALU_EOR };

// <ea>,Dn: a source pass; Dn receives the result in the operation's width.
template <Op OP, int S, uint32_t SET>
void ea_to_dn(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    // The mode is tested before an extension word is fetched or An is stepped, so an illegal form
    // raises its exception with the operands untouched. The handlers below that call allowed keep
    // this order.
    if (!allowed(cpu, SET, ea))
        return;
    uint32_t s = source<S>(cpu, ea);
    uint32_t rn = data_register(op);
    // alu_compute stores the flags, and set_d replaces only the low S bytes. ADD.B of 1 to
    // 0x123456FF leaves 0x12345600, the carry going to the flags and not into bit 8.
    set_d<S>(cpu, rn, alu_compute<OP, S>(cpu, cpu->d[rn] & MASK<S>, s));
}

// Dn,<ea>: read-modify-write of <ea> with Dn as the second operand.
template <Op OP, int S, uint32_t SET>
void dn_to_ea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET, ea))
        return;
    // Dn is copied before the write phase, so EOR.L D1,D1 still sees the old value on both sides
    // and gives 0.
    uint32_t s = cpu->d[data_register(op)] & MASK<S>;
    // The operand of <ea> comes first and Dn second, which matters for SUB: the result is <ea> -
    // Dn.
    modify<S>(cpu, ea, [cpu, s](uint32_t d) { return alu_compute<OP, S>(cpu, d, s); });
}

// ADDI, SUBI, ANDI, ORI, EORI: the immediate first, then read-modify-write.
template <Op OP, int S>
void immediate_to_ea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_DATA_ALT, ea))
        return;
    // The immediate stands before the extension words of <ea> in the instruction stream. In ADDI.W
    // #5,8(A0) the words after the opcode are 0005 and 0008; locating <ea> first would take 5 as
    // the displacement.
    uint32_t s = immediate<S>(cpu);
    modify<S>(cpu, ea, [cpu, s](uint32_t d) { return alu_compute<OP, S>(cpu, d, s); });
}

// ADDQ, SUBQ to <ea>.
template <Op OP, int S>
void quick_to_ea(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_DATA_ALT, ea))
        return;
    // The value is 1 to 8 and so fits a byte; unlike a register operand it needs no mask.
    uint32_t q = quick(op);
    modify<S>(cpu, ea, [cpu, q](uint32_t d) { return alu_compute<OP, S>(cpu, d, q); });
}

// ADDQ, SUBQ to An, either size: all 32 bits, flags untouched.
template <Op OP>
void quick_to_an(cpu_t *cpu, uint32_t op)
{
    // The class fixes the mode as An, so there is no mode test. Plain arithmetic bypasses
    // alu_compute and with it the flags. SUBQ.W #1 on 0x00010000 gives 0x0000FFFF: the borrow
    // reaches the upper word even in the word form.
    uint32_t &an = cpu->a[op & 7];
    an = OP == ADD ? an + quick(op) : an - quick(op);
}

// CMPI: the immediate, then a source pass.
template <int S>
void cmpi(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_DATA_ALT, ea))
        return;
    // Held in a local so that it is fetched before the source pass moves PC over the extension
    // words of <ea>.
    uint32_t s = immediate<S>(cpu);
    // The flags are those of <ea> - immediate. Nothing is written back, but an (An)+ or -(An)
    // operand still steps its register.
    alu_cmp<S>(cpu, source<S>(cpu, ea), s);
}

// Sets the flags of Dn - <ea> and leaves Dn as it was. As in ea_to_dn_set, the byte form refuses
// An while words and longs take any valid mode.
template <int S>
void cmp(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, S == 1 ? SET_DATA : SET_ALL, ea))
        return;
    uint32_t s = source<S>(cpu, ea);
    alu_cmp<S>(cpu, cpu->d[data_register(op)] & MASK<S>, s);
}

// CMPM has only the (Ay)+,(Ax)+ form, so there is no mode to test and compare_memory gets the
// whole opcode to decode both registers.
template <int S>
void cmpm(cpu_t *cpu, uint32_t op)
{
    compare_memory<S>(cpu, op);
}

// ADDA, SUBA, CMPA: a word source sign-extended, 32-bit operation on An.
enum AddressOp { ADDA, SUBA, CMPA };

template <AddressOp OP, int S>
void address_arith(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_ALL, ea))
        return;
    // A word of 0xFFFE becomes 0xFFFFFFFE, so ADDA.W with it lowers An by 2, and CMPA.W compares
    // the extended value with the whole of An.
    uint32_t s = sext<S>(source<S>(cpu, ea));
    // An is used only after the source pass, so a step of the same register counts. ADDA.L
    // (A0)+,A0 with A0 = 0x1000 and 0x10 in memory steps to 0x1004 and ends at 0x1014.
    uint32_t &an = cpu->a[data_register(op)];
    if constexpr (OP == ADDA)
        an += s;
    else if constexpr (OP == SUBA)
        an -= s;
    else
        alu_cmp<4>(cpu, an, s);
}

// ADDX, SUBX Dy,Dx.
template <bool SUBTRACT, int S>
void extend_registers(cpu_t *cpu, uint32_t op)
{
    uint32_t rx = data_register(op);
    // Both operands are copied before set_d writes, so Dx and Dy may be the same register.
    uint32_t d = cpu->d[rx] & MASK<S>, s = cpu->d[op & 7] & MASK<S>;
    // X joins the operation, and Z is only ever cleared, so a chain of these tests a multi-word
    // result as one number if Z is set beforehand. 0xFFFFFFFF + 0 with X = 1 gives 0, sets X again
    // and leaves Z alone.
    set_d<S>(cpu, rx, SUBTRACT ? alu_subx<S>(cpu, d, s) : alu_addx<S>(cpu, d, s));
}

// ADDX, SUBX -(Ay),-(Ax).
template <bool SUBTRACT, int S>
void extend_memory(cpu_t *cpu, uint32_t op)
{
    // predec_pair does the addressing and memory accesses and the lambda only the arithmetic and
    // flags. The destination operand comes first, as SUBX needs. Stepping downwards suits
    // big-endian numbers, whose least significant part lies at the highest address.
    predec_pair<S>(cpu, op, [cpu](uint32_t d, uint32_t s) {
        return SUBTRACT ? alu_subx<S>(cpu, d, s) : alu_addx<S>(cpu, d, s);
    });
}

// ABCD, SBCD.
template <bool SUBTRACT>
inline uint32_t bcd(cpu_t *cpu, uint32_t d, uint32_t s)
{
    // The operands are bytes of two packed decimal digits, and X takes part as in ADDX and SUBX.
    // With X clear, 0x19 + 0x03 gives 0x22.
    return SUBTRACT ? m68000_bcd_sub(cpu, (uint8_t)d, (uint8_t)s)
                    : m68000_bcd_add(cpu, (uint8_t)d, (uint8_t)s);
}

template <bool SUBTRACT>
void bcd_registers(cpu_t *cpu, uint32_t op)
{
    uint32_t rx = data_register(op);
    // Only the low byte of Dx is replaced; its upper 24 bits stay.
    set_d<1>(cpu, rx, bcd<SUBTRACT>(cpu, cpu->d[rx] & 0xFF, cpu->d[op & 7] & 0xFF));
}

// The memory form shares predec_pair with extend_memory, with the size fixed at one byte.
template <bool SUBTRACT>
void bcd_memory(cpu_t *cpu, uint32_t op)
{
    predec_pair<1>(cpu, op, [cpu](uint32_t d, uint32_t s) { return bcd<SUBTRACT>(cpu, d, s); });
}

// ---- Single-operand classes -----------------------------------------------------

// Read-modify-write over the data alterable modes.
template <void (*OPERATION)(cpu_t *, uint32_t)>
void single(cpu_t *cpu, uint32_t op)
{
    // OPERATION gets the effective-address field, not the opcode, and does the read, the flags and
    // the write itself. It is called only for a mode that passed the test.
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_DATA_ALT, ea))
        OPERATION(cpu, ea);
}

// CLR: a write with no read before it. The flags follow the write, as in
// the other tiers: an odd address latches its address error with the flags
// from before, which the exception's snapshot keeps.
template <int S>
void clr(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_DATA_ALT, ea))
        return;
    destination<S>(cpu, ea, 0);
    // The result is known to be zero, so the flags are constants. X is not touched.
    cpu->n = 0;
    cpu->z = 1;
    cpu->v = 0;
    cpu->c = 0;
}

// An, the PC-relative modes and immediates are refused, as on the 68000; only later models accept
// them here. The operand is read once and not written, though (An)+ and -(An) still step.
template <int S>
void tst(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (allowed(cpu, SET_DATA_ALT, ea))
        logic_flags<S>(cpu, source<S>(cpu, ea));
}

// ---- Multiply and divide -------------------------------------------------------

template <bool SIGNED>
void multiply(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_DATA, ea))
        return;
    uint32_t s = source<2>(cpu, ea);
    uint32_t &dn = cpu->d[data_register(op)];
    // The product of two words replaces all 32 bits of Dn. With 0xFFFF in the low word and a
    // source of 2, MULU gives 0x0001FFFE and MULS 0xFFFFFFFE.
    dn = multiply_word(dn, s, SIGNED);
    // N and Z come from the full 32-bit product, not from its low word.
    logic_flags<4>(cpu, dn);
}

template <bool SIGNED>
void divide(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = ea_field(op);
    if (!allowed(cpu, SET_DATA, ea))
        return;
    uint32_t s = source<2>(cpu, ea);
    // The test follows the source pass, so the exception is raised with the extension words
    // consumed and any An step applied. Dn keeps its value.
    if (s == 0) {
        m68000_raise_zero_divide(cpu);
        return;
    }
    // Dn is passed by address because it is not always replaced: the quotient goes to the low word
    // and the remainder to the high word, so 7 / 2 gives 0x00010003, but a quotient too large for
    // 16 bits, such as 0x10000 / 1, sets V and leaves Dn alone.
    divide_word(cpu, &cpu->d[data_register(op)], s, SIGNED);
}

template <Op OP, int S>
constexpr uint32_t ea_to_dn_set()
{
    // Byte forms take no An; AND and OR take no An at any size.
    return S == 1 || OP == AND || OP == OR ? SET_DATA : SET_ALL;
}

template <Op OP, int S>
constexpr pdx_handler_t ea_dn()
{
    // The mode set is computed at compile time and becomes a template argument, so each table
    // entry is a handler with its set built in.
    return handler<ea_to_dn<OP, S, ea_to_dn_set<OP, S>()>>;
}

template <Op OP, int S>
constexpr pdx_handler_t dn_ea()
{
    // EOR has no <ea>,Dn class, so a data register is a valid destination here. For the others the
    // register modes in this direction encode other instructions: 0xD300 is ADDX.B D0,D1, not an
    // ADD.
    return handler<dn_to_ea<OP, S, OP == EOR ? SET_DATA_ALT : SET_MEM_ALT>>;
}

// Entries are matched by name, so their order is free, but a misspelt name aborts when the table
// is built. The SUBX and SBCD names list their registers the other way round from ADDX and ABCD;
// the bodies still take the destination from bits 11-9.
const oc_entry_t classes[] = {
    {"ADD_B_EA_DN", ea_dn<ADD, 1>()},
    {"ADD_W_EA_DN", ea_dn<ADD, 2>()},
    {"ADD_L_EA_DN", ea_dn<ADD, 4>()},
    {"SUB_B_EA_DN", ea_dn<SUB, 1>()},
    {"SUB_W_EA_DN", ea_dn<SUB, 2>()},
    {"SUB_L_EA_DN", ea_dn<SUB, 4>()},
    {"AND_B_EA_DN", ea_dn<AND, 1>()},
    {"AND_W_EA_DN", ea_dn<AND, 2>()},
    {"AND_L_EA_DN", ea_dn<AND, 4>()},
    {"OR_B_EA_DN", ea_dn<OR, 1>()},
    {"OR_W_EA_DN", ea_dn<OR, 2>()},
    {"OR_L_EA_DN", ea_dn<OR, 4>()},
    {"ADD_B_DN_EA", dn_ea<ADD, 1>()},
    {"ADD_W_DN_EA", dn_ea<ADD, 2>()},
    {"ADD_L_DN_EA", dn_ea<ADD, 4>()},
    {"SUB_B_DN_EA", dn_ea<SUB, 1>()},
    {"SUB_W_DN_EA", dn_ea<SUB, 2>()},
    {"SUB_L_DN_EA", dn_ea<SUB, 4>()},
    {"AND_B_DN_EA", dn_ea<AND, 1>()},
    {"AND_W_DN_EA", dn_ea<AND, 2>()},
    {"AND_L_DN_EA", dn_ea<AND, 4>()},
    {"OR_B_DN_EA", dn_ea<OR, 1>()},
    {"OR_W_DN_EA", dn_ea<OR, 2>()},
    {"OR_L_DN_EA", dn_ea<OR, 4>()},
    {"EOR_B_DN_EA", dn_ea<EOR, 1>()},
    {"EOR_W_DN_EA", dn_ea<EOR, 2>()},
    {"EOR_L_DN_EA", dn_ea<EOR, 4>()},
    {"ADDI_B_DATA_EA", handler<immediate_to_ea<ADD, 1>>},
    {"ADDI_W_DATA_EA", handler<immediate_to_ea<ADD, 2>>},
    {"ADDI_L_DATA_EA", handler<immediate_to_ea<ADD, 4>>},
    {"SUBI_B_DATA_EA", handler<immediate_to_ea<SUB, 1>>},
    {"SUBI_W_DATA_EA", handler<immediate_to_ea<SUB, 2>>},
    {"SUBI_L_DATA_EA", handler<immediate_to_ea<SUB, 4>>},
    {"ANDI_B_DATA_EA", handler<immediate_to_ea<AND, 1>>},
    {"ANDI_W_DATA_EA", handler<immediate_to_ea<AND, 2>>},
    {"ANDI_L_DATA_EA", handler<immediate_to_ea<AND, 4>>},
    {"ORI_B_DATA_EA", handler<immediate_to_ea<OR, 1>>},
    {"ORI_W_DATA_EA", handler<immediate_to_ea<OR, 2>>},
    {"ORI_L_DATA_EA", handler<immediate_to_ea<OR, 4>>},
    {"EORI_B_DATA_EA", handler<immediate_to_ea<EOR, 1>>},
    {"EORI_W_DATA_EA", handler<immediate_to_ea<EOR, 2>>},
    {"EORI_L_DATA_EA", handler<immediate_to_ea<EOR, 4>>},
    {"CMPI_B_DATA_EA", handler<cmpi<1>>},
    {"CMPI_W_DATA_EA", handler<cmpi<2>>},
    {"CMPI_L_DATA_EA", handler<cmpi<4>>},
    {"CMP_B_EA_DN", handler<cmp<1>>},
    {"CMP_W_EA_DN", handler<cmp<2>>},
    {"CMP_L_EA_DN", handler<cmp<4>>},
    {"CMPA_W_EA_AN", handler<address_arith<CMPA, 2>>},
    {"CMPA_L_EA_AN", handler<address_arith<CMPA, 4>>},
    {"CMPM_B_AY_AX", handler<cmpm<1>>},
    {"CMPM_W_AY_AX", handler<cmpm<2>>},
    {"CMPM_L_AY_AX", handler<cmpm<4>>},
    {"ADDA_W_EA_AN", handler<address_arith<ADDA, 2>>},
    {"ADDA_L_EA_AN", handler<address_arith<ADDA, 4>>},
    {"SUBA_W_EA_AN", handler<address_arith<SUBA, 2>>},
    {"SUBA_L_EA_AN", handler<address_arith<SUBA, 4>>},
    {"ADDQ_B_DATA_EA", handler<quick_to_ea<ADD, 1>>},
    {"ADDQ_W_DATA_EA", handler<quick_to_ea<ADD, 2>>},
    {"ADDQ_L_DATA_EA", handler<quick_to_ea<ADD, 4>>},
    {"SUBQ_B_DATA_EA", handler<quick_to_ea<SUB, 1>>},
    {"SUBQ_W_DATA_EA", handler<quick_to_ea<SUB, 2>>},
    {"SUBQ_L_DATA_EA", handler<quick_to_ea<SUB, 4>>},
    {"ADDQ_W_DATA_AN", handler<quick_to_an<ADD>>},
    {"ADDQ_L_DATA_AN", handler<quick_to_an<ADD>>},
    {"SUBQ_W_DATA_AN", handler<quick_to_an<SUB>>},
    {"SUBQ_L_DATA_AN", handler<quick_to_an<SUB>>},
    {"ADDX_B_DY_DX", handler<extend_registers<false, 1>>},
    {"ADDX_W_DY_DX", handler<extend_registers<false, 2>>},
    {"ADDX_L_DY_DX", handler<extend_registers<false, 4>>},
    {"SUBX_B_DX_DY", handler<extend_registers<true, 1>>},
    {"SUBX_W_DX_DY", handler<extend_registers<true, 2>>},
    {"SUBX_L_DX_DY", handler<extend_registers<true, 4>>},
    {"ADDX_B_AY_AX", handler<extend_memory<false, 1>>},
    {"ADDX_W_AY_AX", handler<extend_memory<false, 2>>},
    {"ADDX_L_AY_AX", handler<extend_memory<false, 4>>},
    {"SUBX_B_AX_AY", handler<extend_memory<true, 1>>},
    {"SUBX_W_AX_AY", handler<extend_memory<true, 2>>},
    {"SUBX_L_AX_AY", handler<extend_memory<true, 4>>},
    {"ABCD_DY_DX", handler<bcd_registers<false>>},
    {"SBCD_DX_DY", handler<bcd_registers<true>>},
    {"ABCD_AY_AX", handler<bcd_memory<false>>},
    {"SBCD_AX_AY", handler<bcd_memory<true>>},
    {"NBCD_B_EA", handler<single<nbcd_ea>>},
    {"NEG_B_EA", handler<single<neg_ea<1>>>},
    {"NEG_W_EA", handler<single<neg_ea<2>>>},
    {"NEG_L_EA", handler<single<neg_ea<4>>>},
    {"NEGX_B_EA", handler<single<negx_ea<1>>>},
    {"NEGX_W_EA", handler<single<negx_ea<2>>>},
    {"NEGX_L_EA", handler<single<negx_ea<4>>>},
    {"NOT_B_EA", handler<single<not_ea<1>>>},
    {"NOT_W_EA", handler<single<not_ea<2>>>},
    {"NOT_L_EA", handler<single<not_ea<4>>>},
    {"CLR_B_EA", handler<clr<1>>},
    {"CLR_W_EA", handler<clr<2>>},
    {"CLR_L_EA", handler<clr<4>>},
    {"TST_B_EA", handler<tst<1>>},
    {"TST_W_EA", handler<tst<2>>},
    {"TST_L_EA", handler<tst<4>>},
    {"TAS_B_EA", handler<single<tas_ea>>},
    {"MULU_W_EA_DN", handler<multiply<false>>},
    {"MULS_W_EA_DN", handler<multiply<true>>},
    {"DIVU_W_EA_DN", handler<divide<false>>},
    {"DIVS_W_EA_DN", handler<divide<true>>},
};

}  // namespace

void m68000_oc_register_alu(pdx_handler_t *table)
{
    // The handlers replaced here are not kept, so one meant to stand in front of these classes has
    // to be set after this call or it is overwritten.
    m68000_oc_set_all(table, classes);
}
