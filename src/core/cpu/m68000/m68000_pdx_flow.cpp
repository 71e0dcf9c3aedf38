// Predecoded handlers of the control flow: branches, BSR, DBcc, JMP, JSR,
// RTS, LINK and UNLK, PEA and LEA, MOVEM, Scc to a data register and the
// two traps. Targets in the page (the _IN forms) are entry indices and run
// without a block lookup; every other target goes through word [0] and the
// lookup, which also raises the address error of an odd one.

#include "core/cpu/m68000/m68000_pdx.h"

namespace {

using namespace pdx;

// A taken branch: the target entry in the page, or the lookup at the
// absolute target.
template <bool IN>
inline const predecode_entry_t *branch_to(pdx_run_t *run, const predecode_entry_t *e)
{
    if constexpr (IN) {
        const predecode_entry_t *target = &run->entries[e->imm];
        if (!target)
            __builtin_unreachable();  // no re-entry test after an in-page transfer
        return target;
    } else {
        run->cpu->pc = e->imm;
        return nullptr;
    }
}

// Bcc and BRA (operand A the length); condition 1 is BSR, which has ids of
// its own.
template <bool IN>
struct bcc_family {
    template <int CC>
    [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r, const predecode_entry_t *e)
    {
        if (CC == 0 || condition(r->cpu, CC))
            return branch_to<IN>(r, e);
        return e + e->a;
    }
    template <int CC>
    static constexpr pdx_handler_t at()
    {
        if constexpr (CC == 1)
            return m68000_pdx_fallback;
        else
            return threaded<run<CC>, IN>;
    }
};

// BSR pushes the return address; the branch is taken even when the push
// faulted, and A7 moves only when it did not.
template <bool IN>
[[gnu::flatten]] const predecode_entry_t *bsr(pdx_run_t *run, const predecode_entry_t *e)
{
    start(run, e, e->a);
    push32(run->cpu, run->cpu->pc);
    return branch_to<IN>(run, e);
}

// DBcc: operand A the condition, B the counter; DBF never ends by it.
template <bool IN, bool DBF>
[[gnu::flatten]] const predecode_entry_t *dbcc(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    if (!DBF && condition(cpu, e->a))
        return e + 2;
    uint32_t old = reg_ref(cpu, e->b) & 0xFFFF;
    set_reg<2>(cpu, e->b, old - 1);
    if (old == 0)
        return e + 2;
    return branch_to<IN>(run, e);
}

// The address of JMP, JSR, PEA and LEA: (An), d16(An) or absolute.
template <int K>
inline uint32_t control_address(cpu_t *cpu, const predecode_entry_t *e)
{
    return address<K, 4>(cpu, e->b, e->imm, e->imm);
}

template <int K>
constexpr uint32_t control_length(const predecode_entry_t *e)
{
    return K == ABS ? e->b : 1 + extension(K);
}

template <int K>
[[gnu::flatten]] const predecode_entry_t *jmp(pdx_run_t *run, const predecode_entry_t *e)
{
    run->cpu->pc = control_address<K>(run->cpu, e);
    return nullptr;
}

// JSR: the target from the registers before the push (JSR (A7) jumps to
// the old A7).
template <int K>
[[gnu::flatten]] const predecode_entry_t *jsr(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t target = control_address<K>(cpu, e);
    start(run, e, control_length<K>(e));
    push32(cpu, cpu->pc);
    cpu->pc = target;
    return nullptr;
}

template <int K>
[[gnu::flatten]] const predecode_entry_t *pea(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = control_length<K>(e);
    uint32_t a = control_address<K>(cpu, e);
    start(run, e, len);
    push32(cpu, a);
    return e + len;
}

template <int K>
[[gnu::flatten]] const predecode_entry_t *lea(pdx_run_t *run, const predecode_entry_t *e)
{
    reg_ref(run->cpu, e->a) = control_address<K>(run->cpu, e);
    return e + control_length<K>(e);
}

// RTS, and RTD (a later model's; the displacement in the immediate). A7
// moves whether or not the read faulted.
template <bool RTD>
[[gnu::flatten]] const predecode_entry_t *rts(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    start(run, e, RTD ? 2 : 1);
    uint32_t target = read<4>(cpu, cpu->a[7]);
    cpu->a[7] += 4 + (RTD ? sext<2>(e->imm) : 0);
    cpu->pc = target;
    return nullptr;
}

[[gnu::flatten]] const predecode_entry_t *nop(pdx_run_t *, const predecode_entry_t *e)
{
    return e + 1;
}

// UNLK: A7 := An + 4, then An := the long read at An, whatever the read did.
[[gnu::flatten]] const predecode_entry_t *unlk(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    start(run, e, 1);
    uint32_t &an = reg_ref(cpu, e->a);
    uint32_t v = read<4>(cpu, an);
    cpu->a[7] = an + 4;
    an = v;
    return e + 1;
}

// LINK.W (and the later models' LINK.L): A7 is lowered only when the push
// went through; An and the displacement follow in every case.
template <bool LONG>
[[gnu::flatten]] const predecode_entry_t *link(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    constexpr uint32_t len = LONG ? 3 : 2;
    start(run, e, len);
    uint32_t &an = reg_ref(cpu, e->a);
    uint32_t sp = cpu->a[7] - 4;
    write<4>(cpu, sp, an);
    if (!memory_fault_pending)
        cpu->a[7] = sp;
    an = cpu->a[7];
    cpu->a[7] += LONG ? e->imm : sext<2>(e->imm);
    return e + len;
}

// MOVEM: operand A the base register, B the length, the mask in the low
// half of the immediate and a displacement in the high half.
enum MovemForm { R_DEC, R_IND, R_D16, INC_R, IND_R, D16_R };

template <int SIZE, int FORM>
[[gnu::flatten]] const predecode_entry_t *movem(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = e->b;
    start(run, e, len);
    uint32_t mask = e->imm & 0xFFFF;
    uint32_t an = reg_ref(cpu, e->a);
    uint32_t start = FORM == R_D16 || FORM == D16_R ? an + sext<2>(e->imm >> 16) : an;
    if constexpr (FORM == R_DEC)
        m68000_movem_store_predec(cpu, mask, e->a, SIZE);
    else if constexpr (FORM == R_IND || FORM == R_D16)
        m68000_movem_store_list(cpu, mask, start, SIZE);
    else
        m68000_movem_load_list(cpu, mask, start, SIZE, FORM == INC_R ? (int)e->a : -1);
    return e + len;
}

[[gnu::flatten]] const predecode_entry_t *scc(pdx_run_t *run, const predecode_entry_t *e)
{
    set_reg<1>(run->cpu, e->a, condition(run->cpu, e->b) ? 0xFF : 0x00);
    return e + 1;
}

[[gnu::flatten]] const predecode_entry_t *atrap(pdx_run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    m68000_raise_line_a(run->cpu);
    return nullptr;
}

[[gnu::flatten]] const predecode_entry_t *trap(pdx_run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    m68000_raise_trap(run->cpu, e->b);
    return nullptr;
}

}  // namespace

void m68000_pdx_fill_flow(pdx_handler_t *table)
{
    fill<bcc_family<true>, 16>(table, 1570);
    fill<bcc_family<false>, 16>(table, 1586);
    fill<bcc_family<true>, 16>(table, 1602);
    fill<bcc_family<false>, 16>(table, 1618);
    table[1634] = threaded<bsr<true>, true>;
    table[1635] = threaded<bsr<false>>;
    table[1636] = threaded<bsr<true>, true>;
    table[1637] = threaded<bsr<false>>;
    table[1638] = threaded<dbcc<true, true>, true>;
    table[1639] = threaded<dbcc<false, true>>;
    table[1640] = threaded<dbcc<true, false>, true>;
    table[1641] = threaded<dbcc<false, false>>;
    table[1642] = threaded<jmp<IND>>;
    table[1643] = threaded<jmp<D16>>;
    table[1644] = threaded<jmp<ABS>>;
    table[1645] = threaded<jsr<IND>>;
    table[1646] = threaded<jsr<D16>>;
    table[1647] = threaded<jsr<ABS>>;
    table[1648] = threaded<rts<false>>;
    table[1649] = threaded<rts<true>>;
    table[1650] = threaded<nop>;
    table[1651] = threaded<unlk>;
    table[1652] = threaded<link<false>>;
    table[1653] = threaded<link<true>>;
    table[1654] = threaded<pea<IND>>;
    table[1655] = threaded<pea<D16>>;
    table[1656] = threaded<pea<ABS>>;
    table[1657] = threaded<lea<IND>>;
    table[1658] = threaded<lea<D16>>;
    table[1659] = threaded<lea<ABS>>;
    table[1660] = threaded<movem<16, R_DEC>>;
    table[1661] = threaded<movem<16, R_IND>>;
    table[1662] = threaded<movem<16, R_D16>>;
    table[1663] = threaded<movem<16, INC_R>>;
    table[1664] = threaded<movem<16, IND_R>>;
    table[1665] = threaded<movem<16, D16_R>>;
    table[1666] = threaded<movem<32, R_DEC>>;
    table[1667] = threaded<movem<32, R_IND>>;
    table[1668] = threaded<movem<32, R_D16>>;
    table[1669] = threaded<movem<32, INC_R>>;
    table[1670] = threaded<movem<32, IND_R>>;
    table[1671] = threaded<movem<32, D16_R>>;
    table[1672] = threaded<scc>;
    table[1673] = threaded<atrap>;
    table[1674] = threaded<trap>;
}
