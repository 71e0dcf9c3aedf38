// Predecoded handlers of the data-register shifts and rotates, the
// single-operand register instructions, the bit instructions on a data
// register, MULU/MULS/DIVU/DIVS, CMPM, EXG and the register ABCD and SBCD.

#include "core/cpu/m68000/m68000_pdx.h"

namespace {

using namespace pdx;

// ---- Shifts and rotates ----------------------------------------------------------
// Operand A the shifted register; B the count 1-8, or the count register
// (its value modulo 64).

template <int S, ShiftKind KIND, bool LEFT, bool BY_REGISTER>
[[gnu::flatten]] const predecode_entry_t *shift(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t n = BY_REGISTER ? reg_ref(cpu, e->b) & 63 : e->b;
    // An immediate count is 1 to 8: the compiler drops the cases it cannot be.
    if (!BY_REGISTER && n - 1 > 7)
        __builtin_unreachable();
    uint32_t v = reg_ref(cpu, e->a) & MASK<S>;
    set_reg<S>(cpu, e->a, shift_value<S>(cpu, KIND, LEFT, v, n));
    return e + 1;
}

// A two-variant family: the flag form and its twin (MEMORY: with a memory
// operand).
template <pdx_handler_t H, bool MEMORY = false>
void pair(pdx_handler_t *table, uint32_t first)
{
    table[first] = threaded<H>;
    table[first + 1] = twin<H, MEMORY>;
}

template <ShiftKind KIND, bool LEFT, bool BY_REGISTER>
void fill_shift(pdx_handler_t *table, uint32_t first)
{
    pair<shift<1, KIND, LEFT, BY_REGISTER>>(table, first);
    pair<shift<2, KIND, LEFT, BY_REGISTER>>(table, first + 2);
    pair<shift<4, KIND, LEFT, BY_REGISTER>>(table, first + 4);
}

template <bool BY_REGISTER>
void fill_shifts(pdx_handler_t *table, uint32_t first)
{
    fill_shift<AS, true, BY_REGISTER>(table, first);
    fill_shift<AS, false, BY_REGISTER>(table, first + 6);
    fill_shift<LS, true, BY_REGISTER>(table, first + 12);
    fill_shift<LS, false, BY_REGISTER>(table, first + 18);
    fill_shift<RO, true, BY_REGISTER>(table, first + 24);
    fill_shift<RO, false, BY_REGISTER>(table, first + 30);
}

// ---- Single-operand register instructions ------------------------------------------

template <int S>
[[gnu::flatten]] const predecode_entry_t *neg(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    set_reg<S>(cpu, e->a, alu_sub<S>(cpu, 0, reg_ref(cpu, e->a) & MASK<S>));
    return e + 1;
}

template <int S>
[[gnu::flatten]] const predecode_entry_t *not_(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    set_reg<S>(cpu, e->a, logic_flags<S>(cpu, ~reg_ref(cpu, e->a)));
    return e + 1;
}

// EXT.W, EXT.L and EXTB.L: FROM bytes sign-extended to TO bytes.
template <int FROM, int TO>
[[gnu::flatten]] const predecode_entry_t *ext(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t v = sext<FROM>(reg_ref(cpu, e->a));
    set_reg<TO>(cpu, e->a, v);
    logic_flags<TO>(cpu, v);
    return e + 1;
}

[[gnu::flatten]] const predecode_entry_t *swap(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t &dn = reg_ref(cpu, e->a);
    dn = dn >> 16 | dn << 16;
    logic_flags<4>(cpu, dn);
    return e + 1;
}

[[gnu::flatten]] const predecode_entry_t *moveq(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    reg_ref(cpu, e->a) = e->imm;
    logic_flags<4>(cpu, e->imm);
    return e + 1;
}

// ---- Bits of a data register ----------------------------------------------------------

enum BitOp { TST, CHG, CLR, SET };

template <int OP, bool DYNAMIC>
[[gnu::flatten]] const predecode_entry_t *bit_op(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t bit = 1u << ((DYNAMIC ? reg_ref(cpu, e->b) : e->b) & 31);
    uint32_t &dn = reg_ref(cpu, e->a);
    cpu->z = (dn & bit) == 0;
    if constexpr (OP == CHG)
        dn ^= bit;
    else if constexpr (OP == CLR)
        dn &= ~bit;
    else if constexpr (OP == SET)
        dn |= bit;
    return e + (DYNAMIC ? 1 : 2);
}

// ---- Multiply and divide -----------------------------------------------------------------
// Operand A the destination; the word source of kind K (B the register or
// the length). Neither tests the fault latch: a failed read gives its value.

template <bool SIGNED>
struct multiply_work {
    template <int S>
    static void apply(cpu_t *cpu, const predecode_entry_t *e, uint32_t v)
    {
        uint32_t &dn = reg_ref(cpu, e->a);
        dn = multiply_word(dn, v, SIGNED);
        logic_flags<4>(cpu, dn);
    }
};

// A zero divisor raises its exception with the PC past the instruction and
// re-enters at the vector.
template <bool SIGNED>
struct divide_family {
    template <int K>
    [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r, const predecode_entry_t *e)
    {
        cpu_t *cpu = r->cpu;
        uint32_t len = length_one<K>(e->b);
        uint32_t s = source<K, 2>({r, e, len}, e->b, e->imm);
        if (s == 0) {
            begin(r, e, len);
            m68000_raise_zero_divide(cpu);
            return nullptr;
        }
        divide_word(cpu, &reg_ref(cpu, e->a), s, SIGNED);
        return e + len;
    }
    template <int V>
    static constexpr pdx_handler_t at()
    {
        return threaded<run<V>>;
    }
};

// ---- CMPM, EXG, ABCD, SBCD ---------------------------------------------------------------

// CMPM (Ay)+,(Ax)+: operand A is Ax, B is Ay; both steps are undone when a
// fault is latched, and the flags are stored either way.
template <int S>
[[gnu::flatten]] const predecode_entry_t *cmpm(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    access_t x{run, e, 1};
    uint32_t &ay = reg_ref(cpu, e->b);
    uint32_t &ax = reg_ref(cpu, e->a);
    uint32_t old_y = ay, old_x = ax;
    uint32_t s = load<S>(x, ay);
    ay += S;
    uint32_t d = load<S>(x, ax);
    ax += S;
    if (memory_fault_pending) {
        ay = old_y;
        ax = old_x;
    }
    alu_cmp<S>(cpu, d, s);
    return e + 1;
}

[[gnu::flatten]] const predecode_entry_t *exg(pdx_run_t *run, const predecode_entry_t *e)
{
    uint32_t &x = reg_ref(run->cpu, e->a);
    uint32_t &y = reg_ref(run->cpu, e->b);
    uint32_t t = x;
    x = y;
    y = t;
    return e + 1;
}

// ABCD and SBCD Dy,Dx: operand A is Dx, B is Dy.
template <bool ADD>
[[gnu::flatten]] const predecode_entry_t *bcd(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint8_t d = (uint8_t)reg_ref(cpu, e->a), s = (uint8_t)reg_ref(cpu, e->b);
    set_reg<1>(cpu, e->a, ADD ? m68000_bcd_add(cpu, d, s) : m68000_bcd_sub(cpu, d, s));
    return e + 1;
}

}  // namespace

void m68000_pdx_fill_misc(pdx_handler_t *table)
{
    pair<neg<1>>(table, 1407);
    pair<neg<2>>(table, 1409);
    pair<neg<4>>(table, 1411);
    pair<not_<1>>(table, 1413);
    pair<not_<2>>(table, 1415);
    pair<not_<4>>(table, 1417);
    pair<ext<1, 2>>(table, 1419);
    pair<ext<2, 4>>(table, 1421);
    pair<ext<1, 4>>(table, 1423);
    pair<swap>(table, 1425);
    pair<moveq>(table, 1427);
    fill_shifts<false>(table, 1429);
    fill_shifts<true>(table, 1465);
    fill<source_family<multiply_work<false>, 2>, 14>(table, 1501);
    fill<source_family<multiply_work<true>, 2>, 14>(table, 1515);
    fill<divide_family<false>, 7>(table, 1529);
    fill<divide_family<true>, 7>(table, 1536);
    pair<bit_op<TST, false>>(table, 1543);
    pair<bit_op<CHG, false>>(table, 1545);
    pair<bit_op<CLR, false>>(table, 1547);
    pair<bit_op<SET, false>>(table, 1549);
    pair<bit_op<TST, true>>(table, 1551);
    pair<bit_op<CHG, true>>(table, 1553);
    pair<bit_op<CLR, true>>(table, 1555);
    pair<bit_op<SET, true>>(table, 1557);
    pair<cmpm<1>, true>(table, 1559);
    pair<cmpm<2>, true>(table, 1561);
    pair<cmpm<4>, true>(table, 1563);
    table[1565] = threaded<exg>;
    table[1566] = threaded<exg>;
    table[1567] = threaded<exg>;
    table[1568] = threaded<bcd<true>>;
    table[1569] = threaded<bcd<false>>;
}
