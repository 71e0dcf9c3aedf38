// Predecoded handlers of MOVE, MOVEA, CMPA, TST and CLR: one handler per
// pair of operand kinds, the kinds fixed at compile time.

#include "core/cpu/m68000/m68000_oc.h"
#include "core/cpu/m68000/m68000_pdx.h"

namespace {

using namespace pdx;

// MOVE of S bytes from kind KS to kind KD. The flags come from the value
// read, before the write; a memory destination is written only while no
// fault is latched, and a fault gives a stepped source register back.
template <int S, int KS, int KD>
[[gnu::flatten]] const predecode_entry_t *move(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len;
    if constexpr (KS >= ABS)
        len = e->b;
    else if constexpr (KD == ABS)
        len = e->a;
    else
        len = 1 + extension(KS) + extension(KD);
    access_t x{run, e, len};
    uint32_t src_ext = e->imm, dst_ext = e->imm;
    if constexpr (KD == D16 && KS >= D16) {
        // Both extensions: the destination's displacement on top.
        src_ext = e->imm & 0xFFFF;
        dst_ext = e->imm >> 16;
    }
    constexpr bool stepped = KS == INC || KS == DEC;
    uint32_t saved = stepped ? reg_ref(cpu, e->b) : 0;
    uint32_t v = source<KS, S>(x, e->b, src_ext);
    logic_flags<S>(cpu, v);
    if constexpr (KD == REG) {
        set_reg<S>(cpu, e->a, v);
    } else {
        if constexpr (KD == INC)
            store_stepped<S, false>(x, e->a, v);
        else if constexpr (KD == DEC)
            store_stepped<S, true>(x, e->a, v);
        else
            store<S>(x, address<KD, S>(cpu, e->a, dst_ext, dst_ext), v);
        if (stepped && memory_fault_pending)
            reg_ref(cpu, e->b) = saved;
    }
    return e + len;
}

template <int S, int KD>
struct move_family {
    template <int K>
    struct kind {
        [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r,
                                                             const predecode_entry_t *e)
        {
            return move<S, K, KD>(r, e);
        }
    };
    // The shapes the predecoder leaves to the opcode-class handlers.
    template <int K>
    static constexpr bool valid =
        !(KD == ABS && K >= D16) && !(KD == D16 && K == ABS) && !(S == 4 && KD == D16 && K == IMM);
    template <int V>
    static constexpr pdx_handler_t at()
    {
        constexpr bool memory = is_memory(V / 2) || is_memory(KD);
        return paired<kind, V, valid<V / 2>, memory>();
    }
};

// MOVEA: the whole An, a word sign-extended; no flags, no undoing.
struct movea_work {
    template <int S>
    static void apply(cpu_t *cpu, const predecode_entry_t *e, uint32_t v)
    {
        reg_ref(cpu, e->a) = sext<S>(v);
    }
};

// CMPA: An against the sign-extended source on 32 bits.
struct cmpa_work {
    template <int S>
    static void apply(cpu_t *cpu, const predecode_entry_t *e, uint32_t v)
    {
        alu_cmp<4>(cpu, reg_ref(cpu, e->a), sext<S>(v));
    }
};

struct tst_work {
    template <int S>
    static void apply(cpu_t *cpu, const predecode_entry_t *, uint32_t v)
    {
        logic_flags<S>(cpu, v);
    }
};

// CLR writes without reading first.
template <int S>
struct clr_family {
    template <int K>
    struct kind {
        [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r,
                                                             const predecode_entry_t *e)
        {
            cpu_t *cpu = r->cpu;
            uint32_t len = length_one<K>(e->a);
            access_t x{r, e, len};
            if constexpr (K == REG)
                set_reg<S>(cpu, e->a, 0);
            else if constexpr (K == INC)
                store_stepped<S, false>(x, e->a, 0);
            else if constexpr (K == DEC)
                store_stepped<S, true>(x, e->a, 0);
            else
                store<S>(x, address<K, S>(cpu, e->a, e->imm, e->imm), 0);
            // After the write, as the switch core: an odd address latches
            // the address error with the flags from before.
            cpu->n = 0;
            cpu->z = 1;
            cpu->v = 0;
            cpu->c = 0;
            return e + len;
        }
    };
    template <int V>
    static constexpr pdx_handler_t at()
    {
        return paired<kind, V>();
    }
};

template <int S>
void fill_moves(pdx_handler_t *table, uint32_t first)
{
    fill<move_family<S, REG>, 14>(table, first);
    fill<move_family<S, IND>, 14>(table, first + 14);
    fill<move_family<S, INC>, 14>(table, first + 28);
    fill<move_family<S, DEC>, 14>(table, first + 42);
    fill<move_family<S, D16>, 14>(table, first + 56);
    fill<move_family<S, ABS>, 14>(table, first + 70);
}

// ---- d8(An,Xn) operands -----------------------------------------------------------
// The predecoder leaves indexed operands to the opcode-class ids, whose
// entries carry the opcode in the immediate and the halfword after it, here
// the brief extension word, in operands A and B (the store hook resets the
// entry when that halfword changes). CLR and TST of d8(An,Xn) and MOVE from
// it to Dn, frequent in array loops, run here with that word; every other
// form goes on to the opcode-class handler.

enum IndexedForm { CLR_FORM, TST_FORM, MOVE_FORM };

// The opcode-class handlers by form and size (1, 2, 4 at 0, 1, 2).
pdx_handler_t opcode_class[3][3];

constexpr int size_index(int s)
{
    return s == 4 ? 2 : s - 1;
}

// The instruction at the operand's address a; the slow form runs the
// accesses through load and store, out of line, so that the fast form, all
// host memory, saves no registers.
template <int FORM, int S, bool FAST>
[[gnu::always_inline]] inline const predecode_entry_t *
indexed_at(pdx_run_t *run, const predecode_entry_t *e, uint32_t a, uint8_t *host)
{
    cpu_t *cpu = run->cpu;
    uint32_t op = e->imm;
    access_t x{run, e, 2};
    if constexpr (FORM == CLR_FORM) {
        if (FAST)
            memory_store_be<host_t<S>>(host, 0);
        else
            store<S>(x, a, 0);
        cpu->n = 0;
        cpu->z = 1;
        cpu->v = 0;
        cpu->c = 0;
    } else {
        uint32_t v = FAST ? memory_load_be<host_t<S>>(host) : load<S>(x, a);
        logic_flags<S>(cpu, v);
        if constexpr (FORM == MOVE_FORM)
            set_reg<S>(cpu, 4 + 4 * ((op >> 9) & 7), v);
    }
    return dispatch(run, e + 2);
}

template <int FORM, int S>
[[gnu::noinline]] const predecode_entry_t *indexed_slow(pdx_run_t *run, const predecode_entry_t *e,
                                                        uint32_t a)
{
    return indexed_at<FORM, S, false>(run, e, a, nullptr);
}

template <int FORM, int S>
const predecode_entry_t *indexed(pdx_run_t *run, const predecode_entry_t *e)
{
    uint32_t op = e->imm;
    bool ours = ((op >> 3) & 7) == 6 && (FORM != MOVE_FORM || ((op >> 6) & 7) == 0);
    if (!ours)
        return opcode_class[FORM][size_index(S)](run, e);
    cpu_t *cpu = run->cpu;
    uint32_t a = brief_address(cpu, cpu->a[op & 7], (uint16_t)(e->a << 8 | e->b));
    uint8_t *host;
    if (!fast_host<S, FORM == CLR_FORM>(a, &host))
        return indexed_slow<FORM, S>(run, e, a);
    return indexed_at<FORM, S, true>(run, e, a, host);
}

// Puts the indexed forms of one size in front of the opcode-class handlers
// the table holds.
template <int S>
void fill_indexed(pdx_handler_t *table, const char *clr, const char *tst, const char *move)
{
    const char *names[3] = {clr, tst, move};
    constexpr pdx_handler_t forms[3] = {indexed<CLR_FORM, S>, indexed<TST_FORM, S>,
                                        indexed<MOVE_FORM, S>};
    for (int f = 0; f < 3; f++)
        opcode_class[f][size_index(S)] = m68000_oc_set(table, names[f], forms[f]);
}

}  // namespace

void m68000_pdx_fill_move(pdx_handler_t *table)
{
    fill_indexed<1>(table, "CLR_B_EA", "TST_B_EA", "MOVE_B_EA_EA");
    fill_indexed<2>(table, "CLR_W_EA", "TST_W_EA", "MOVE_W_EA_EA");
    fill_indexed<4>(table, "CLR_L_EA", "TST_L_EA", "MOVE_L_EA_EA");
    fill_moves<1>(table, 327);
    fill_moves<2>(table, 411);
    fill_moves<4>(table, 495);
    fill<source_family<movea_work, 2, false>, 7>(table, 579);
    fill<source_family<movea_work, 4, false>, 7>(table, 586);
    fill<source_family<cmpa_work, 2>, 14>(table, 1301);
    fill<source_family<cmpa_work, 4>, 14>(table, 1315);
    fill<source_family<tst_work, 1>, 14>(table, 1329);
    fill<source_family<tst_work, 2>, 14>(table, 1343);
    fill<source_family<tst_work, 4>, 14>(table, 1357);
    fill<clr_family<1>, 12>(table, 1371);
    fill<clr_family<2>, 12>(table, 1383);
    fill<clr_family<4>, 12>(table, 1395);
}
