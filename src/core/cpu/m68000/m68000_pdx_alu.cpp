// Predecoded handlers of the two-operand arithmetic and logic with a data
// register on one side (ADD, SUB, AND, OR, CMP <ea>,Dn; ADD, SUB, AND, OR,
// EOR Dn,<ea>), the immediate and quick forms (ADDI ... CMPI, ADDQ, SUBQ)
// and the address arithmetic (ADDA, SUBA).

#include "core/cpu/m68000/m68000_pdx.h"

namespace {

using namespace pdx;

enum Op : int {
    ADD = ALU_ADD,
    SUB = ALU_SUB,
    AND = ALU_AND,
    OR = ALU_OR,
    EOR = ALU_EOR,
    CMP = ALU_CMP
};

// The operation on the data register at reg, its result in the low S bytes.
template <int OP, int S>
inline void on_register(cpu_t *cpu, uint32_t reg, uint32_t s)
{
    uint32_t r = alu_compute<OP, S>(cpu, reg_ref(cpu, reg) & MASK<S>, s);
    if constexpr (OP != CMP)
        set_reg<S>(cpu, reg, r);
}

// Read-modify-write of a memory operand of kind K (An at reg; disp is the
// displacement or the absolute address): the address without the step,
// the read, the flags, then the write, skipped once a fault is latched;
// (An)+ and -(An) step through their write routine, which puts An back on
// a fault.
template <int OP, int S, int K>
inline void modify(pdx_run_t *run, const predecode_entry_t *e, uint32_t len, uint32_t reg,
                   uint32_t disp, uint32_t s)
{
    cpu_t *cpu = run->cpu;
    if constexpr (K == REG) {
        on_register<OP, S>(cpu, reg, s);
    } else {
        access_t x{run, e, len};
        uint32_t addr = address<K, S>(cpu, reg, disp, disp);
        uint32_t r = alu_compute<OP, S>(cpu, load<S>(x, addr), s);
        if constexpr (K == INC)
            store_stepped<S, false>(x, reg, r);
        else if constexpr (K == DEC)
            store_stepped<S, true>(x, reg, r);
        else
            store<S>(x, addr, r);
    }
}

// <ea>,Dn: operand A the data register.
template <int OP>
struct ea_dn_work {
    template <int S>
    static void apply(cpu_t *cpu, const predecode_entry_t *e, uint32_t v)
    {
        on_register<OP, S>(cpu, e->a, v);
    }
};

// Dn,<ea>, and with QUICK ADDQ and SUBQ: operand A the destination
// (register, An, or the length of an absolute form), B the source data
// register or the quick value.
template <int OP, int S, bool QUICK = false>
struct dn_ea_family {
    template <int K>
    struct kind {
        [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r,
                                                             const predecode_entry_t *e)
        {
            uint32_t s = QUICK ? e->b : reg_ref(r->cpu, e->b) & MASK<S>;
            uint32_t len = length_one<K>(e->a);
            modify<OP, S, K>(r, e, len, e->a, e->imm, s);
            return e + len;
        }
    };
    template <int V>
    static constexpr pdx_handler_t at()
    {
        return paired<kind, V>();
    }
};

// #data,<ea>: operand A the register, B the length; the data in the
// immediate, under the displacement for d16(An).
template <int OP, int S>
struct immediate_family {
    template <int K>
    struct kind {
        [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r,
                                                             const predecode_entry_t *e)
        {
            cpu_t *cpu = r->cpu;
            uint32_t len = e->b;
            uint32_t data = e->imm & MASK<S>;
            uint32_t disp = e->imm >> 16;
            if constexpr (OP == CMP && K != REG) {
                alu_cmp<S>(cpu, source<K, S>({r, e, len}, e->a, disp), data);
            } else {
                modify<OP, S, K>(r, e, len, e->a, disp, data);
            }
            return e + len;
        }
    };
    template <int V>
    static constexpr pdx_handler_t at()
    {
        constexpr int K = V / 2;
        return paired < kind, V, K <= DEC || (K == D16 && S != 4) > ();
    }
};

// ADDQ and SUBQ to An, word or long: all 32 bits, no flags.
template <bool SUBTRACT>
[[gnu::flatten]] const predecode_entry_t *quick_an(pdx_run_t *r, const predecode_entry_t *e)
{
    uint32_t &an = reg_ref(r->cpu, e->a);
    an = SUBTRACT ? an - e->b : an + e->b;
    return e + 1;
}

// ADDA, SUBA: the sign-extended source on 32 bits; no flags, and the
// value a faulting read returned is used.
template <bool SUBTRACT>
struct address_work {
    template <int S>
    static void apply(cpu_t *cpu, const predecode_entry_t *e, uint32_t v)
    {
        uint32_t &an = reg_ref(cpu, e->a);
        an = SUBTRACT ? an - sext<S>(v) : an + sext<S>(v);
    }
};

}  // namespace

void m68000_pdx_fill_alu(pdx_handler_t *table)
{
    // <ea>,Dn: 593 + 14 x (3 x operation + size).
    fill<source_family<ea_dn_work<ADD>, 1>, 14>(table, 593);
    fill<source_family<ea_dn_work<ADD>, 2>, 14>(table, 607);
    fill<source_family<ea_dn_work<ADD>, 4>, 14>(table, 621);
    fill<source_family<ea_dn_work<SUB>, 1>, 14>(table, 635);
    fill<source_family<ea_dn_work<SUB>, 2>, 14>(table, 649);
    fill<source_family<ea_dn_work<SUB>, 4>, 14>(table, 663);
    fill<source_family<ea_dn_work<AND>, 1>, 14>(table, 677);
    fill<source_family<ea_dn_work<AND>, 2>, 14>(table, 691);
    fill<source_family<ea_dn_work<AND>, 4>, 14>(table, 705);
    fill<source_family<ea_dn_work<OR>, 1>, 14>(table, 719);
    fill<source_family<ea_dn_work<OR>, 2>, 14>(table, 733);
    fill<source_family<ea_dn_work<OR>, 4>, 14>(table, 747);
    fill<source_family<ea_dn_work<CMP>, 1>, 14>(table, 761);
    fill<source_family<ea_dn_work<CMP>, 2>, 14>(table, 775);
    fill<source_family<ea_dn_work<CMP>, 4>, 14>(table, 789);
    // Dn,<ea>: 803 + 12 x (3 x operation + size).
    fill<dn_ea_family<ADD, 1>, 12>(table, 803);
    fill<dn_ea_family<ADD, 2>, 12>(table, 815);
    fill<dn_ea_family<ADD, 4>, 12>(table, 827);
    fill<dn_ea_family<SUB, 1>, 12>(table, 839);
    fill<dn_ea_family<SUB, 2>, 12>(table, 851);
    fill<dn_ea_family<SUB, 4>, 12>(table, 863);
    fill<dn_ea_family<AND, 1>, 12>(table, 875);
    fill<dn_ea_family<AND, 2>, 12>(table, 887);
    fill<dn_ea_family<AND, 4>, 12>(table, 899);
    fill<dn_ea_family<OR, 1>, 12>(table, 911);
    fill<dn_ea_family<OR, 2>, 12>(table, 923);
    fill<dn_ea_family<OR, 4>, 12>(table, 935);
    fill<dn_ea_family<EOR, 1>, 12>(table, 947);
    fill<dn_ea_family<EOR, 2>, 12>(table, 959);
    fill<dn_ea_family<EOR, 4>, 12>(table, 971);
    // The immediate families, B, W, L each.
    fill<immediate_family<ADD, 1>, 12>(table, 983);
    fill<immediate_family<ADD, 2>, 12>(table, 995);
    fill<immediate_family<ADD, 4>, 12>(table, 1007);
    fill<immediate_family<SUB, 1>, 12>(table, 1019);
    fill<immediate_family<SUB, 2>, 12>(table, 1031);
    fill<immediate_family<SUB, 4>, 12>(table, 1043);
    fill<immediate_family<AND, 1>, 12>(table, 1055);
    fill<immediate_family<AND, 2>, 12>(table, 1067);
    fill<immediate_family<AND, 4>, 12>(table, 1079);
    fill<immediate_family<OR, 1>, 12>(table, 1091);
    fill<immediate_family<OR, 2>, 12>(table, 1103);
    fill<immediate_family<OR, 4>, 12>(table, 1115);
    fill<immediate_family<EOR, 1>, 12>(table, 1127);
    fill<immediate_family<EOR, 2>, 12>(table, 1139);
    fill<immediate_family<EOR, 4>, 12>(table, 1151);
    fill<immediate_family<CMP, 1>, 12>(table, 1163);
    fill<immediate_family<CMP, 2>, 12>(table, 1175);
    fill<immediate_family<CMP, 4>, 12>(table, 1187);
    fill<dn_ea_family<ADD, 1, true>, 12>(table, 1199);
    fill<dn_ea_family<ADD, 2, true>, 12>(table, 1211);
    fill<dn_ea_family<ADD, 4, true>, 12>(table, 1223);
    fill<dn_ea_family<SUB, 1, true>, 12>(table, 1235);
    fill<dn_ea_family<SUB, 2, true>, 12>(table, 1247);
    fill<dn_ea_family<SUB, 4, true>, 12>(table, 1259);
    table[1271] = threaded<quick_an<false>>;
    table[1272] = threaded<quick_an<true>>;
    fill<source_family<address_work<false>, 2, false>, 7>(table, 1273);
    fill<source_family<address_work<false>, 4, false>, 7>(table, 1280);
    fill<source_family<address_work<true>, 2, false>, 7>(table, 1287);
    fill<source_family<address_work<true>, 4, false>, 7>(table, 1294);
}
