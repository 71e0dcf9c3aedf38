// 68020 arithmetic: line 5 (ADDQ, SUBQ, Scc, DBcc, TRAPcc), lines 9, B and
// D (SUB, CMP, EOR, ADD and their address, extended and memory forms) and
// lines 8 and C (OR, AND, the word multiply and divide, BCD, PACK, UNPK,
// EXG). The operation bodies are the ones every 68K core shares.

#include "core/cpu/m68020/m68020_internal.h"

using namespace m68020;

namespace {

// DBcc: nothing is read when the condition holds or the counter runs out;
// a fault on the displacement leaves the counter as it was.
[[gnu::always_inline]] inline void decrement_and_branch(cpu_t *cpu, uint32_t op, uint32_t cc)
{
    uint32_t at = cpu->insn_pc;
    if (condition(cpu, cc)) {
        cpu->pc = at + 4;
        return;
    }
    uint32_t reg = op & 7;
    uint32_t old = cpu->d[reg] & 0xFFFF;
    if (old == 0) {
        set_d<2>(cpu, reg, 0xFFFF);
        cpu->pc = at + 4;
        return;
    }
    uint32_t disp = sext<2>(read<2>(cpu, at + 2));
    if (!memory_fault_pending)
        set_d<2>(cpu, reg, old - 1);
    cpu->pc = at + 2 + disp;
}

[[gnu::noinline]] void decrement_and_branch(cpu_t *cpu, uint32_t op)
{
    decrement_and_branch(cpu, op, (op >> 8) & 15);
}

// DBcc by condition.
struct decrement_form {
    template <uint32_t CC>
    static void run(cpu_t *cpu, uint32_t op)
    {
        decrement_and_branch(cpu, op, CC);
    }
};

// TRAPcc, TRAPcc.W #imm, TRAPcc.L #imm (register field 4, 2, 3). The
// operand is never used; it is read only where that may fault.
void trap_on_condition(cpu_t *cpu, uint32_t op)
{
    uint32_t size = (op & 7) == 2 ? 2 : (op & 7) == 3 ? 4 : 0;
    uint32_t at = cpu->insn_pc + 2;
    if (size) {
        uint32_t a = at & memory_address_mask;
        uint64_t e = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        if (!(e & 1) || (a & MEMORY_PAGE_MASK) > MEMORY_PAGE_SIZE - size) {
            if (size == 2)
                memory_read_16(a);
            else
                memory_read_32(a);
        }
    }
    cpu->pc = at + size;
    if (condition(cpu, (op >> 8) & 15))
        m68020_exception_entry(cpu, VEC_TRAPV, cpu->pc, cpu_get_sr(cpu), 2);
}

// PACK and UNPK: no flags; the memory forms write their bytes even after a
// faulting read and give both registers back when a fault is latched.
void pack_unpack(cpu_t *cpu, uint32_t op, bool pack)
{
    uint32_t adjust = fetch16(cpu);
    uint32_t x = (op >> 9) & 7, y = op & 7;
    if (!(op & 8)) {
        if (pack) {
            uint32_t s = (cpu->d[y] & 0xFFFF) + adjust;
            set_d<1>(cpu, x, ((s >> 4) & 0xF0) | (s & 0x0F));
        } else {
            uint32_t v = cpu->d[y] & 0xFF;
            set_d<2>(cpu, x, (((v & 0xF0) << 4) | (v & 0x0F)) + adjust);
        }
        return;
    }
    uint32_t old_x = cpu->a[x], old_y = cpu->a[y];
    uint32_t step_x = x == 7 ? 2 : 1, step_y = y == 7 ? 2 : 1;
    if (pack) {
        cpu->a[y] -= step_y;
        uint32_t low = read<1>(cpu, cpu->a[y]);
        cpu->a[y] -= step_y;
        uint32_t high = read<1>(cpu, cpu->a[y]);
        uint32_t s = (high << 8 | low) + adjust;
        cpu->a[x] -= step_x;
        write<1>(cpu, cpu->a[x], ((s >> 4) & 0xF0) | (s & 0x0F));
    } else {
        cpu->a[y] -= step_y;
        uint32_t v = read<1>(cpu, cpu->a[y]);
        uint32_t w = (((v & 0xF0) << 4) | (v & 0x0F)) + adjust;
        cpu->a[x] -= step_x;
        write<1>(cpu, cpu->a[x], w & 0xFF);
        cpu->a[x] -= step_x;
        write<1>(cpu, cpu->a[x], (w >> 8) & 0xFF);
    }
    if (memory_fault_pending) {
        cpu->a[x] = old_x;
        cpu->a[y] = old_y;
    }
}

}  // namespace

namespace {

[[gnu::noinline]] void add_subtract_quick(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t size = (op >> 6) & 3;
    if (!ea_valid(size == 0 ? SET_DATA_ALT : SET_ALTERABLE, ea)) {
        reject(cpu, ea, size == 0 ? 1 : size == 1 ? 2 : 4);
        return;
    }
    by_size(size, [&]<int S>() { ops::op_addq_subq<S>(cpu, op); });
}

[[gnu::noinline]] void set_or_trap(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t mode = (ea >> 3) & 7, reg = ea & 7;
    if (mode == 7 && reg >= 2 && reg <= 4) {
        trap_on_condition(cpu, op);
    } else if (!ea_valid(SET_DATA_ALT, ea)) {
        reject(cpu, ea, 1);
    } else {
        ops::ea_store<1>(cpu, ea, condition(cpu, (op >> 8) & 15) ? 0xFF : 0x00);
    }
}

}  // namespace

// Each group in a routine of its own, so the line itself stays a few
// instructions that need no frame.
void m68020_line5(cpu_t *cpu, uint32_t op)
{
    if (((op >> 6) & 3) != 3)
        add_subtract_quick(cpu, op);
    else if (((op >> 3) & 7) == 1)
        decrement_and_branch(cpu, op);
    else
        set_or_trap(cpu, op);
}

// Lines 9 and D.
static void add_subtract(cpu_t *cpu, uint32_t op, bool add)
{
    uint32_t opmode = (op >> 6) & 7;
    if (opmode == 3)
        ops::address_arith<2>(cpu, op, add ? 0 : 1);
    else if (opmode == 7)
        ops::address_arith<4>(cpu, op, add ? 0 : 1);
    else
        by_size(opmode & 3, [&]<int S>() { ops::add_sub<S>(cpu, op, add); });
}

void m68020_line9(cpu_t *cpu, uint32_t op)
{
    add_subtract(cpu, op, false);
}

void m68020_lineD(cpu_t *cpu, uint32_t op)
{
    add_subtract(cpu, op, true);
}

void m68020_lineB(cpu_t *cpu, uint32_t op)
{
    uint32_t opmode = (op >> 6) & 7;
    if (opmode == 3)
        ops::address_arith<2>(cpu, op, 2);
    else if (opmode == 7)
        ops::address_arith<4>(cpu, op, 2);
    else if (opmode < 3)
        by_size(opmode, [&]<int S>() { ops::op_cmp<S>(cpu, op); });
    else
        by_size(opmode & 3, [&]<int S>() { ops::op_eor<S>(cpu, op); });
}

// Lines 8 and C: OR and AND at opmodes 0-2 and 4-6, divide or multiply at 3
// and 7; at 4-6 the register forms are SBCD and ABCD, PACK and UNPK, EXG.
static void logic_line(cpu_t *cpu, uint32_t op, bool is_and)
{
    uint32_t opmode = (op >> 6) & 7;
    uint32_t mode = (op >> 3) & 7;
    if (opmode == 3 || opmode == 7) {
        if (is_and)
            ops::op_multiply(cpu, op, opmode == 7);
        else
            ops::op_divide(cpu, op, opmode == 7);
    } else if (opmode == 4 && mode < 2) {
        ops::op_bcd(cpu, op, is_and);
    } else if (opmode >= 5 && mode < 2) {
        if (is_and)
            ops::op_exg(cpu, op);
        else
            pack_unpack(cpu, op, opmode == 5);
    } else {
        by_size(opmode & 3, [&]<int S>() { ops::op_logic<S>(cpu, op, is_and); });
    }
}

void m68020_line8(cpu_t *cpu, uint32_t op)
{
    logic_line(cpu, op, false);
}

void m68020_lineC(cpu_t *cpu, uint32_t op)
{
    logic_line(cpu, op, true);
}

namespace {

// ADDQ and SUBQ.
template <int S>
struct quick_form {
    static constexpr uint32_t SET = S == 1 ? SET_DATA_ALT : SET_ALTERABLE;
    template <uint32_t K>
    static constexpr line_handler_t run = ops::op_addq_subq_at<S, K>;
};

// A memory operand in either direction through the line's own body (its
// operand checks pass): the access dominates there, and inlining it into
// every operation and size would multiply the code.
template <int OP, int S>
void memory_operand(cpu_t *cpu, uint32_t op)
{
    if constexpr (OP == ALU_ADD || OP == ALU_SUB)
        ops::add_sub<S>(cpu, op, OP == ALU_ADD);
    else if constexpr (OP == ALU_AND || OP == ALU_OR)
        ops::op_logic<S>(cpu, op, OP == ALU_AND);
    else if constexpr (OP == ALU_EOR)
        ops::op_eor<S>(cpu, op);
    else
        ops::op_cmp<S>(cpu, op);
}

// ADD, SUB, CMP, AND and OR <ea>,Dn.
template <int OP>
struct to_data {
    template <int S>
    struct form {
        static constexpr uint32_t SET =
            S == 1 || OP == ALU_AND || OP == ALU_OR ? SET_DATA : SET_ALL;

        template <uint32_t K>
        static void run(cpu_t *cpu, uint32_t op)
        {
            if constexpr (K == ANY_MODE) {
                memory_operand<OP, S>(cpu, op);
                return;
            }
            uint32_t s = ops::ea_read_at<S, K>(cpu, op & 0x3F);
            uint32_t rn = (op >> 9) & 7;
            uint32_t r = alu_compute<OP, S>(cpu, cpu->d[rn] & MASK<S>, s);
            if constexpr (OP != ALU_CMP)
                set_d<S>(cpu, rn, r);
        }
    };
};

// ADD, SUB, AND, OR and EOR Dn,<ea>: memory (or for EOR, Dn) modified.
template <int OP>
struct from_data {
    template <int S>
    struct form {
        static constexpr uint32_t SET = OP == ALU_EOR ? SET_DATA_ALT : SET_MEM_ALT;

        template <uint32_t K>
        static void run(cpu_t *cpu, uint32_t op)
        {
            if constexpr (K == ANY_MODE) {
                memory_operand<OP, S>(cpu, op);
                return;
            }
            uint32_t s = cpu->d[(op >> 9) & 7] & MASK<S>;
            ops::ea_modify_at<S, K>(cpu, op & 0x3F,
                                    [cpu, s](uint32_t d) { return alu_compute<OP, S>(cpu, d, s); });
        }
    };
};

// ADDA, SUBA and CMPA (kind 0-2).
template <int KIND>
struct to_address {
    template <int S>
    struct form {
        static constexpr uint32_t SET = SET_ALL;

        template <uint32_t K>
        static void run(cpu_t *cpu, uint32_t op)
        {
            if constexpr (K == ANY_MODE) {
                ops::address_arith<S>(cpu, op, KIND);
                return;
            }
            uint32_t s = sext<S>(ops::ea_read_at<S, K>(cpu, op & 0x3F));
            uint32_t &an = cpu->a[(op >> 9) & 7];
            if (KIND == 0)
                an += s;
            else if (KIND == 1)
                an -= s;
            else
                alu_cmp<4>(cpu, an, s);
        }
    };
};

// One line of the two-operand operations: base its opcode with register
// field 0; OP the operation <ea>,Dn has (CMP's line has EOR the other way),
// TO_EA the one of Dn,<ea>, and KIND the address form (-1 for none).
template <int OP, int TO_EA, int KIND>
void fill_alu_line(line_handler_t *table, uint32_t base)
{
    static constexpr auto to_data_forms = sized_forms<to_data<OP>::template form>();
    static constexpr auto from_data_forms = sized_forms<from_data<TO_EA>::template form>();
    for (uint32_t reg = 0; reg < 8; reg++) {
        uint32_t row = base | reg << 9;
        for (uint32_t size = 0; size < 3; size++) {
            fill_modes(table, row | size << 6, to_data_forms[size]);
            fill_modes(table, row | (4 + size) << 6, from_data_forms[size]);
        }
        if constexpr (KIND >= 0) {
            static constexpr auto address_forms = sized_forms<to_address<KIND>::template form>();
            fill_modes(table, row | 3 << 6, address_forms[1]);
            fill_modes(table, row | 7 << 6, address_forms[2]);
        }
    }
}

}  // namespace

void m68020::fill_arith(line_handler_t *table)
{
    static constexpr auto decrements = condition_forms<decrement_form>();
    for (uint32_t cc = 0; cc < 16; cc++)
        for (uint32_t reg = 0; reg < 8; reg++)
            table[0x50C8 | cc << 8 | reg] = decrements[cc];
    static constexpr auto quick = sized_forms<quick_form>();
    for (uint32_t op = 0x5000; op < 0x6000; op += 0x40)
        if (((op >> 6) & 3) != 3)
            fill_modes(table, op, quick[(op >> 6) & 3]);
    fill_alu_line<ALU_OR, ALU_OR, -1>(table, 0x8000);
    fill_alu_line<ALU_SUB, ALU_SUB, 1>(table, 0x9000);
    fill_alu_line<ALU_CMP, ALU_EOR, 2>(table, 0xB000);
    fill_alu_line<ALU_AND, ALU_AND, -1>(table, 0xC000);
    fill_alu_line<ALU_ADD, ALU_ADD, 0>(table, 0xD000);
}
