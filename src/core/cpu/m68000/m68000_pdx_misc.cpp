// Predecoded handlers of the data-register shifts and rotates, the
// single-operand register instructions, the bit instructions on a data
// register or an absolute byte, MULU/MULS/DIVU/DIVS, CMPM, EXG and the
// register ABCD and SBCD.

#include "core/cpu/m68000/m68000_oc.h"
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
    if constexpr (OP != TST)
        dn = bit_result(OP, dn, bit);
    return e + (DYNAMIC ? 1 : 2);
}

// ---- Bits of an absolute byte ---------------------------------------------------------
// BTST, BCHG, BCLR and BSET of a byte at abs.W or abs.L, with which device
// loops poll their registers. The predecoder leaves them to the
// opcode-class ids, whose entries carry the opcode in the immediate and the
// halfword after it in operands A and B: a static form's bit number. The
// address is read from the page (the store hook resets the entry when any
// halfword of the instruction changes). A dynamic form's (opcode bit 8) bit
// number is Dn of bits 11-9. Every other operand, and an instruction that
// leaves the page, goes on to the opcode-class handler. Two handlers serve
// the eight ids, BTST's and the others', the form and the operation read
// from the opcode: fewer copies to compile, and the polling BTST knows it
// writes nothing.

// The opcode-class handlers behind them, by form and operation.
pdx_handler_t bit_opcode_class[2][4];

// A byte the page tables do not serve, in the switch core's order: a
// read-modify-write reads with its operand located but the address not yet
// consumed (PC at the address), then writes, unless a fault is latched,
// with PC past the instruction.
[[gnu::noinline, gnu::cold]] const predecode_entry_t *bit_absolute_slow(pdx_run_t *run,
                                                                        const predecode_entry_t *e,
                                                                        uint32_t len, uint32_t a,
                                                                        uint32_t mask)
{
    cpu_t *cpu = run->cpu;
    uint32_t op = e->imm, type = (op >> 6) & 3;
    uint32_t at = begin(run, e, len);
    if (type != TST)
        cpu->pc = at + (op & 0x100 ? 2 : 4);
    uint32_t v = read<1>(cpu, a);
    cpu->z = (v & mask) == 0;
    if (type != TST) {
        cpu->pc = at + 2 * len;
        write_result<1>(cpu, a, bit_result(type, v, mask));
    }
    return dispatch(run, e + len);
}

template <bool TEST>
const predecode_entry_t *bit_absolute(pdx_run_t *run, const predecode_entry_t *e)
{
    uint32_t op = e->imm, dynamic = (op >> 8) & 1;
    uint32_t index = index_of(run, e);
    uint32_t before = 2 - dynamic;  // the opcode and a static bit number
    uint32_t len = before + 1 + (op & 1);
    if ((op & 0x3E) != 0x38 || index + len > PREDECODE_ENTRIES_68K)
        return bit_opcode_class[dynamic][(op >> 6) & 3](run, e);
    const uint8_t *ext = run->block->host_page + 2 * (index + before);
    uint32_t a = op & 1 ? memory_load_be<uint32_t>(ext) : sext<2>(memory_load_be<uint16_t>(ext));
    cpu_t *cpu = run->cpu;
    uint32_t mask = 1u << ((dynamic ? cpu->d[(op >> 9) & 7] : e->b) & 7);
    uint8_t *host;
    if (!fast_host<1, false>(a, &host))
        return bit_absolute_slow(run, e, len, a, mask);
    uint32_t v = *host;
    cpu->z = (v & mask) == 0;
    if constexpr (!TEST)
        store<1>({run, e, len}, a, bit_result((op >> 6) & 3, v, mask));
    return dispatch(run, e + len);
}

// Puts them in front of the opcode-class handlers of the eight ids.
void fill_bit_absolute(pdx_handler_t *table)
{
    static constexpr const char *names[2][4] = {
        {"BTST_B_DATA_EA", "BCHG_B_DATA_EA", "BCLR_B_DATA_EA", "BSET_B_DATA_EA"},
        {"BTST_B_DN_EA", "BCHG_B_DN_EA", "BCLR_B_DN_EA", "BSET_B_DN_EA"}};
    for (int dynamic = 0; dynamic < 2; dynamic++)
        for (int type = TST; type <= SET; type++)
            bit_opcode_class[dynamic][type] =
                m68000_oc_set(table, names[dynamic][type],
                              type == TST ? bit_absolute<true> : bit_absolute<false>);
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
    fill_bit_absolute(table);
    pair<cmpm<1>, true>(table, 1559);
    pair<cmpm<2>, true>(table, 1561);
    pair<cmpm<4>, true>(table, 1563);
    table[1565] = threaded<exg>;
    table[1566] = threaded<exg>;
    table[1567] = threaded<exg>;
    table[1568] = threaded<bcd<true>>;
    table[1569] = threaded<bcd<false>>;
}
