// The step templates of the 68020-family predecoded executor's data
// handlers: MOVE and MOVEA, ADDA, SUBA and the quick forms, the ALU,
// immediate, compare and test runs, CLR, the one-register runs, shifts,
// multiply, divide, the bit operations on Dn, CMPM, EXG and BCD, and the
// templates that fill their runs of the table. Three files instantiate them
// (m68020_pdx_move.cpp, m68020_pdx_alu.cpp, m68020_pdx_alu_ea.cpp), so that
// no one file compiles them all.
#pragma once

#include <utility>

#include "core/cpu/m68020/m68020_pdx.h"

namespace m68020_pdx {

// The table handler of a step: register-only unless it accesses memory.
template <step_t STEP, bool MEMORY>
constexpr handler_t handler_of = chained<STEP, !MEMORY>;

// ---- MOVE and MOVEA ---------------------------------------------------------

// MOVE of S bytes from source kind K to destination kind D (0-5); the twin
// leaves N, Z, V and C alone unless one of its accesses took a slow path.
template <int S, int D, int K, bool TWIN>
const predecode_entry_t *move(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len;
    if constexpr (D == ABS)
        len = e->a;
    else if constexpr (K >= ABS)
        len = e->b;
    else
        len = 1 + (K == D16) + (D == D16);
    constexpr bool memory = is_memory(K) || D != REG;
    if constexpr (memory)
        begin(run, e, len);
    uint64_t slow = memory_slowpath_count;
    uint32_t kept = (K == INC || K == DEC) ? reg_at(cpu, e->b) : 0;
    uint32_t v = source<K, S>(cpu, e->b, e->imm);
    if constexpr (!TWIN)
        logic_flags<S>(cpu, v);
    if constexpr (D == REG) {
        set_reg<S>(cpu, e->a, v);
    } else if constexpr (D == INC || D == DEC) {
        ops::write_stepped<S, D == DEC>(cpu, e->a, v);
    } else {
        uint32_t a;
        if constexpr (D == IND)
            a = reg_at(cpu, e->a);
        else if constexpr (D == D16)
            a = reg_at(cpu, e->a) + (K == D16 || K == IMM ? sext<2>(e->imm >> 16) : e->imm);
        else
            a = e->imm;
        ops::write_result<S>(cpu, a, v);
    }
    if constexpr (K == INC || K == DEC)
        if (memory_fault_pending)
            reg_at(cpu, e->b) = kept;
    if constexpr (TWIN && memory)
        if (memory_slowpath_count != slow)
            logic_flags<S>(cpu, v);
    return e + len;
}

enum AddressOp : int { TO_AN, ADD_TO_AN, SUB_FROM_AN };

// MOVEA, ADDA and SUBA: the sign-extended source on all 32 bits of An, no
// flags. The source is fetched first, so ADDA (A0)+,A0 adds to the stepped
// A0, and a faulting read's value is used as the switch core uses it.
template <int OP, int S, int K>
const predecode_entry_t *address_op(run_t *run, const predecode_entry_t *e)
{
    uint32_t len = length_of<K>(e->b);
    if constexpr (is_memory(K))
        begin(run, e, len);
    uint32_t v = sext<S>(source<K, S>(run->cpu, e->b, e->imm));
    uint32_t &an = reg_at(run->cpu, e->a);
    an = OP == TO_AN ? v : OP == ADD_TO_AN ? an + v : an - v;
    return e + len;
}

// Destination kinds of the MOVE runs that take source kind K (the others
// are never assigned).
constexpr bool move_shape(int s, int d, int k)
{
    if (d == ABS)
        return k <= DEC;
    if (d == D16)
        return k <= D16 || (k == IMM && s != 4);
    return true;
}

template <int S, int D, int V>
constexpr handler_t move_member()
{
    constexpr int k = V / 2;
    if constexpr (!move_shape(S, D, k))
        return give_back;
    else
        return handler_of<move<S, D, k, (V & 1) != 0>, (is_memory(k) || D != REG)>;
}

template <int S, int D, int... V>
void fill_move_run(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = move_member<S, D, V>()), ...);
}

template <int S, int... D>
void fill_move_size(handler_t *table, uint32_t first, std::integer_sequence<int, D...>)
{
    ((fill_move_run<S, D>(table, first + 14 * D, std::make_integer_sequence<int, 14>{})), ...);
}

template <int OP, int S, int... K>
void fill_address(handler_t *table, uint32_t first, std::integer_sequence<int, K...>)
{
    ((table[first + K] = handler_of<address_op<OP, S, K>, is_memory(K)>), ...);
}

// ---- Arithmetic and logic -------------------------------------------------------

// The operations beside the ALU's that read one source operand.
enum SourceOp : int { CMPA_AN = 16, TST_EA = 17, MULU_W = 18, MULS_W = 19 };

// ADD, SUB, AND, OR and CMP <ea>,Dn (destination Dn at operand A), CMPA
// (An at operand A, a word source sign-extended), TST, and MULU.W and
// MULS.W (the product on all of Dn): source kind K.
template <int OP, int S, int K, bool TWIN>
const predecode_entry_t *ea_dn(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = length_of<K>(e->b);
    if constexpr (is_memory(K))
        begin(run, e, len);
    kept_flags kept = keep_flags(cpu);
    uint32_t s = source<K, S>(cpu, e->b, e->imm);
    uint32_t r = 0;
    if constexpr (OP == CMPA_AN)
        alu_cmp<4>(cpu, reg_at(cpu, e->a), sext<S>(s));
    else if constexpr (OP == TST_EA)
        logic_flags<S>(cpu, s);
    else if constexpr (OP == MULU_W || OP == MULS_W)
        r = logic_flags<4>(cpu, multiply_word(reg_at(cpu, e->a), s, OP == MULS_W));
    else
        r = alu_compute<OP, S>(cpu, reg_at(cpu, e->a) & MASK<S>, s);
    if constexpr (TWIN)
        restore_flags(cpu, kept);
    if constexpr (OP <= ALU_EOR)
        set_reg<S>(cpu, e->a, r);
    else if constexpr (OP == MULU_W || OP == MULS_W)
        set_reg<4>(cpu, e->a, r);
    return e + len;
}

// The address of a destination of memory kind K (An or the length at
// operand A), without the step of (An)+ or -(An).
template <int K, int S>
inline uint32_t destination(cpu_t *cpu, const predecode_entry_t *e, uint32_t disp)
{
    if constexpr (K == IND || K == INC)
        return reg_at(cpu, e->a);
    else if constexpr (K == DEC)
        return reg_at(cpu, e->a) - S;
    else if constexpr (K == D16)
        return reg_at(cpu, e->a) + sext<2>(disp);
    else
        return e->imm;
}

// The write of a destination of memory kind K; (An)+ and -(An) step here,
// and their routine puts An back on a fault.
template <int K, int S>
inline void write_destination(cpu_t *cpu, const predecode_entry_t *e, uint32_t a, uint32_t v)
{
    if constexpr (K == INC || K == DEC)
        ops::write_stepped<S, K == DEC>(cpu, e->a, v);
    else
        ops::write_result<S>(cpu, a, v);
}

// CLR: the flags first, then the zero, the destination never read; the twin
// sets the flags only when its write took a slow path.
template <int S, int K, bool TWIN>
const predecode_entry_t *clr(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = length_of<K>(e->a);
    kept_flags kept = keep_flags(cpu);
    logic_flags<S>(cpu, 0);
    if constexpr (K == REG) {
        set_reg<S>(cpu, e->a, 0);
    } else {
        begin(run, e, len);
        write_destination<K, S>(cpu, e, destination<K, S>(cpu, e, e->imm), 0);
    }
    if constexpr (TWIN)
        restore_flags(cpu, kept);
    return e + len;
}

// The one-register instructions on the Dn at operand A.
enum RegisterOp : int { NEG_D, NOT_D, EXT_W, EXT_L, EXTB_L, SWAP_D, MOVEQ_D };

template <int OP, int S, bool TWIN>
const predecode_entry_t *on_dn(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    kept_flags kept = keep_flags(cpu);
    uint32_t d = reg_at(cpu, e->a);
    if constexpr (OP == NEG_D)
        set_reg<S>(cpu, e->a, alu_sub<S>(cpu, 0, d & MASK<S>));
    else if constexpr (OP == NOT_D)
        set_reg<S>(cpu, e->a, logic_flags<S>(cpu, ~d));
    else if constexpr (OP == EXT_W)
        set_reg<2>(cpu, e->a, logic_flags<2>(cpu, sext<1>(d)));
    else if constexpr (OP == EXT_L || OP == EXTB_L)
        set_reg<4>(cpu, e->a, logic_flags<4>(cpu, sext < OP == EXT_L ? 2 : 1 > (d)));
    else if constexpr (OP == SWAP_D)
        set_reg<4>(cpu, e->a, logic_flags<4>(cpu, (d << 16) | (d >> 16)));
    else
        set_reg<4>(cpu, e->a, logic_flags<4>(cpu, e->imm));
    if constexpr (TWIN)
        restore_flags(cpu, kept);
    return e + 1;
}

template <int OP, int S>
void fill_on_dn(handler_t *table, uint32_t first)
{
    table[first] = local<on_dn<OP, S, false>>;
    table[first + 1] = local<on_dn<OP, S, true>>;
}

template <int S, int... V>
void fill_clr(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = handler_of<clr<S, V / 2, (V & 1) != 0>, V / 2 != REG>), ...);
}

// Where the second operand of a Dn,<ea>-shaped entry comes from.
enum Second : int {
    FROM_DN,    // the data register at operand B; the length of kind 5 at A
    QUICK,      // ADDQ, SUBQ: the value in operand B; the length as FROM_DN
    IMMEDIATE,  // ADDI ... CMPI: the immediate's low bits, the d16 above
                // them; the length at B
};

// ADD, SUB, AND, OR and EOR Dn,<ea>, ADDQ and SUBQ, and the immediate
// instructions: destination kind K at operand A. Memory is read without a
// step, the flags set, then the result written, not once a fault is
// latched; (An)+ and -(An) step at the write, whose routine puts An back
// on a fault. CMPI writes nothing back and reads (An)+ and -(An) stepped,
// as the switch core does.
template <int OP, int S, int K, bool TWIN, int SECOND>
const predecode_entry_t *to_ea(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = SECOND == IMMEDIATE ? e->b : length_of<K>(e->a);
    uint32_t s = SECOND == FROM_DN ? reg_at(cpu, e->b) & MASK<S>
                 : SECOND == QUICK ? e->b
                                   : e->imm & MASK<S>;
    uint32_t disp = SECOND == IMMEDIATE ? e->imm >> 16 : e->imm;
    kept_flags kept = keep_flags(cpu);
    if constexpr (K == REG) {
        uint32_t r = alu_compute<OP, S>(cpu, reg_at(cpu, e->a) & MASK<S>, s);
        if constexpr (TWIN)
            restore_flags(cpu, kept);
        set_reg<S>(cpu, e->a, r);
    } else if constexpr (OP == ALU_CMP) {
        begin(run, e, len);
        alu_cmp<S>(cpu, source<K, S>(cpu, e->a, disp), s);
        if constexpr (TWIN)
            restore_flags(cpu, kept);
    } else {
        begin(run, e, len);
        uint32_t a = destination<K, S>(cpu, e, disp);
        uint32_t r = alu_compute<OP, S>(cpu, read<S>(cpu, a), s);
        if constexpr (TWIN)
            restore_flags(cpu, kept);
        write_destination<K, S>(cpu, e, a, r);
    }
    return e + len;
}

// ADDQ and SUBQ to An, word or long: all 32 bits, no flags.
template <bool SUBTRACT>
const predecode_entry_t *quick_an(run_t *run, const predecode_entry_t *e)
{
    uint32_t &an = reg_at(run->cpu, e->a);
    an = SUBTRACT ? an - e->b : an + e->b;
    return e + 1;
}

// Member v of a run: the flag form of kind v / 2, or its twin for odd v.
template <int OP, int S, int... V>
void fill_ea_dn(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = handler_of<ea_dn<OP, S, V / 2, (V & 1) != 0>, is_memory(V / 2)>), ...);
}

// The register members of the Dn,<ea> and immediate runs are those of
// <ea>,Dn with a register or #imm source: the same operands do the same
// work. The immediate runs take no absolute destination, and no d16(An)
// beside a long immediate.
template <int OP, int S, int SECOND, int V>
constexpr handler_t to_ea_member()
{
    constexpr int k = V / 2;
    constexpr bool twin = (V & 1) != 0;
    if constexpr (k == REG && SECOND == FROM_DN)
        return local<ea_dn<OP, S, REG, twin>>;
    else if constexpr (k == REG && SECOND == IMMEDIATE)
        return local<ea_dn<OP, S, IMM, twin>>;
    else if constexpr (SECOND == IMMEDIATE && (k == ABS || (k == D16 && S == 4)))
        return give_back;
    else
        return handler_of<to_ea<OP, S, k, twin, SECOND>, k != REG>;
}

template <int OP, int S, int SECOND, int... V>
void fill_to_ea(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = to_ea_member<OP, S, SECOND, V>()), ...);
}

// The byte, word and long runs of an operation, one after the other.
template <int OP>
void fill_ea_dn_sizes(handler_t *table, uint32_t first)
{
    fill_ea_dn<OP, 1>(table, first, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<OP, 2>(table, first + 14, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<OP, 4>(table, first + 28, std::make_integer_sequence<int, 14>{});
}

template <int OP, int SECOND>
void fill_to_ea_sizes(handler_t *table, uint32_t first)
{
    fill_to_ea<OP, 1, SECOND>(table, first, std::make_integer_sequence<int, 12>{});
    fill_to_ea<OP, 2, SECOND>(table, first + 12, std::make_integer_sequence<int, 12>{});
    fill_to_ea<OP, 4, SECOND>(table, first + 24, std::make_integer_sequence<int, 12>{});
}

// ---- Shifts, divide, bits, CMPM, EXG and BCD ------------------------------------

// ASL, ASR, LSL, LSR, ROL and ROR of the low S bytes of the Dn at operand A
// by the count at operand B (1-8), or by the Dm there modulo 64. The twin
// keeps N, Z, V and C; X is written as the flag form writes it, and never
// by a rotate, so ASL's twin is LSL's.
template <ShiftKind KIND, bool LEFT, int S, bool BY_REGISTER, bool TWIN>
const predecode_entry_t *shift(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    kept_flags kept = keep_flags(cpu);
    uint32_t n = BY_REGISTER ? reg_at(cpu, e->b) & 63 : e->b;
    // A count in the opcode is 1 to 8, which folds the shift's edge cases.
    if (!BY_REGISTER && n - 1 > 7)
        __builtin_unreachable();
    uint32_t v = reg_at(cpu, e->a) & MASK<S>;
    set_reg<S>(cpu, e->a, shift_value<S>(cpu, KIND, LEFT, v, n));
    if constexpr (TWIN)
        restore_flags(cpu, kept);
    return e + 1;
}

// The six operations in id order (ASL, ASR, LSL, LSR, ROL, ROR), three
// sizes each, flag form and twin.
template <int G, int SIZE, bool BY_REGISTER, bool TWIN>
constexpr handler_t shift_member()
{
    constexpr ShiftKind kind = G < 2 ? AS : G < 4 ? LS : RO;
    constexpr bool left = G % 2 == 0;
    constexpr int s = SIZE == 0 ? 1 : SIZE == 1 ? 2 : 4;
    if constexpr (TWIN && kind == AS && left)
        return local<shift<LS, true, s, BY_REGISTER, true>>;
    else
        return local<shift<kind, left, s, BY_REGISTER, TWIN>>;
}

template <bool BY_REGISTER, int... V>
void fill_shift(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = shift_member<V / 6, (V / 2) % 3, BY_REGISTER, (V & 1) != 0>()), ...);
}

// DIVU.W and DIVS.W <ea>,Dn: the source word of kind K into all 32 bits of
// the Dn at operand A. A zero divisor raises its exception with the next
// instruction's address stacked, nothing else changed.
template <bool SIGNED, int K>
const predecode_entry_t *divide(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = length_of<K>(e->b);
    if constexpr (is_memory(K))
        begin(run, e, len);
    uint32_t s = source<K, 2>(cpu, e->b, e->imm);
    if (s == 0) {
        begin(run, e, len);
        run->tier->raise_zero_divide(cpu);
        return nullptr;
    }
    divide_word(cpu, &reg_at(cpu, e->a), s, SIGNED);
    return e + len;
}

template <bool SIGNED, int... K>
void fill_divide(handler_t *table, uint32_t first, std::integer_sequence<int, K...>)
{
    ((table[first + K] = chained<divide<SIGNED, K>>), ...);
}

// BTST, BCHG, BCLR and BSET (TYPE 0-3) on the Dn at operand A, the bit
// number at operand B or in the Dm there, modulo 32; only Z is a flag, and
// the twin leaves it.
template <int TYPE, bool BY_REGISTER, bool TWIN>
const predecode_entry_t *bit_dn(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t n = BY_REGISTER ? reg_at(cpu, e->b) : e->b;
    uint32_t &d = reg_at(cpu, e->a);
    uint32_t mask = 1u << (n & 31);
    if constexpr (!TWIN)
        cpu->z = (d & mask) == 0;
    if constexpr (TYPE != 0)
        d = bit_result(TYPE, d, mask);
    return e + (BY_REGISTER ? 1 : 2);
}

template <bool BY_REGISTER, int... V>
void fill_bit(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = local<bit_dn<V / 2, BY_REGISTER, (V & 1) != 0>>), ...);
}

// CMPM (Ay)+,(Ax)+ with Ax at operand A and Ay at operand B, through the
// switch core's body; the twin keeps the flags unless a read went slow.
template <int S, bool TWIN>
const predecode_entry_t *cmpm(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    begin(run, e, 1);
    kept_flags kept = keep_flags(cpu);
    uint32_t op = ((uint32_t)(e->a - 36) / 4) << 9 | (uint32_t)(e->b - 36) / 4;
    ops::compare_memory<S>(cpu, op);
    if constexpr (TWIN)
        restore_flags(cpu, kept);
    return e + 1;
}

// EXG of any two registers.
inline const predecode_entry_t *exg(run_t *run, const predecode_entry_t *e)
{
    uint32_t &x = reg_at(run->cpu, e->a), &y = reg_at(run->cpu, e->b);
    uint32_t t = x;
    x = y;
    y = t;
    return e + 1;
}

// ABCD and SBCD Dy,Dx: Dx at operand A, Dy at operand B.
template <bool ADD>
const predecode_entry_t *bcd_dn(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint8_t d = (uint8_t)reg_at(cpu, e->a), s = (uint8_t)reg_at(cpu, e->b);
    set_reg<1>(cpu, e->a, ADD ? m68020_bcd_add(cpu, d, s) : m68020_bcd_sub(cpu, d, s));
    return e + 1;
}

}  // namespace m68020_pdx
