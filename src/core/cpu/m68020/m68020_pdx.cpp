// The 68020's predecoded executor: the run loop over the pool's page
// blocks, the dispatch of the 68K handler ids with the budget rule, the
// generic path through the switch core's opcode lines, the specialised
// MOVE, control-flow, quick, address-arithmetic, ALU, immediate, compare,
// test, one-register, shift, multiply, divide, bit, CMPM, EXG and BCD
// handlers, and the generic forms, which run an entry's opcode through the
// switch core's routine of its line. The ids the predecoder never produces
// have no handler and run through the generic path. The 68030 and the
// 68040 run the same loop and handlers (m68k_pdx_run) with their own
// pieces: the 68030 its generic step, which serves line F; the 68040 its
// slice frame, exception routines and per-form handlers in place of the
// generic forms.
//
// Between page transitions the PC lives in the entry pointer: register-only
// handlers write neither PC nor the instruction PC, and the slice end
// rebuilds both from the entry pointer and the last entry dispatched.

#include <array>
#include <mutex>
#include <string_view>

#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68020/m68020_predecode.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"

using namespace m68020;

uint16_t m68020_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t available,
                               uint32_t page_address, predecode_entry_t *entry, uint32_t *len)
{
    return m68k_predecode_insn(halfwords, index, available, page_address, entry, len, true);
}

void m68020_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address)
{
    m68k_predecode_entry(block, index, page_address, true);
}

// ---- Operand routines -----------------------------------------------------------

uint32_t m68020_read8_postinc(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<1, false>(cpu, reg);
}
uint32_t m68020_read8_predec(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<1, true>(cpu, reg);
}
uint32_t m68020_read16_postinc(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<2, false>(cpu, reg);
}
uint32_t m68020_read16_predec(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<2, true>(cpu, reg);
}
uint32_t m68020_read32_postinc(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<4, false>(cpu, reg);
}
uint32_t m68020_read32_predec(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<4, true>(cpu, reg);
}
void m68020_write8_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<1, false>(cpu, reg, value);
}
void m68020_write8_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<1, true>(cpu, reg, value);
}
void m68020_write16_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<2, false>(cpu, reg, value);
}
void m68020_write16_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<2, true>(cpu, reg, value);
}
void m68020_write32_postinc(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<4, false>(cpu, reg, value);
}
void m68020_write32_predec(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<4, true>(cpu, reg, value);
}

void m68020_movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg, int size)
{
    if (size == 32)
        ops::movem_store_predec<4>(cpu, mask, reg);
    else
        ops::movem_store_predec<2>(cpu, mask, reg);
}

void m68020_movem_store_ea(cpu_t *cpu, uint32_t mask, uint32_t address, int size)
{
    if (size == 32)
        ops::movem_store_list<4>(cpu, mask, address);
    else
        ops::movem_store_list<2>(cpu, mask, address);
}

void m68020_movem_load_ea(cpu_t *cpu, uint32_t mask, uint32_t address, int size, int reg)
{
    if (size == 32)
        ops::movem_load_list<4>(cpu, mask, address, reg);
    else
        ops::movem_load_list<2>(cpu, mask, address, reg);
}

namespace {

// The loop state a handler sees. The tier's pieces serve the handlers whose
// work differs between the models that share these blocks.
struct run_t {
    cpu_t *cpu;
    const m68k_pdx_tier_t *tier;
    const predecode_entry_t *entries;
    const uint16_t *copy;  // the block's host-order copy of its page
    uint32_t page_base;
    int *budget;
    // The chain of handlers runs while the budget is above this (at least
    // 1: the slice's last instruction takes the loop's careful way).
    int floor;
    // The last entry dispatched from the block.
    const predecode_entry_t *last;
};

// A step runs the entry and returns the entry to go on with, or null to
// leave through the loop head with PC written. A table handler is a step
// that goes on to dispatch the next entry itself (chained), so each handler
// ends in an indirect jump of its own, which the host predicts far better
// than one shared jump in the loop; it returns null for the loop head, or
// the entry it did not dispatch.
typedef const predecode_entry_t *(*handler_t)(run_t *run, const predecode_entry_t *e);

// Handlers by id; give_back (below) takes the loop's careful way.
std::array<handler_t, M68K_HANDLER_COUNT> table;

// The chain never grows more than this many handlers deep, for a build
// whose handlers call rather than jump to the next.
constexpr int CHAIN_LIMIT = 1024;

// Dispatches entry e while the budget is above the floor and e's id has a
// handler; otherwise gives e back to the loop.
[[gnu::always_inline]] inline const predecode_entry_t *dispatch(run_t *run,
                                                                const predecode_entry_t *e)
{
    int *budget = run->budget;
    int left = *budget;
    if (left > run->floor) {
        uint32_t id = e->id;
        if (id < M68K_HANDLER_COUNT) {
            *budget = left - 1;
            run->last = e;
            return table[id](run, e);
        }
    }
    return e;
}

// The table's handler of the ids the loop runs itself: the entry back to
// the loop with its budget unit.
const predecode_entry_t *give_back(run_t *run, const predecode_entry_t *e)
{
    ++*run->budget;
    return e;
}

template <handler_t STEP>
const predecode_entry_t *chained(run_t *run, const predecode_entry_t *e)
{
    const predecode_entry_t *next = STEP(run, e);
    if (!next)
        return nullptr;
    return dispatch(run, next);
}

inline uint32_t entry_pc(const run_t *run, const predecode_entry_t *e)
{
    return run->page_base + 2 * (uint32_t)(e - run->entries);
}

// The instruction PC and the PC after an instruction of len halfwords, for
// a handler that accesses memory or may raise an exception.
inline uint32_t begin(run_t *run, const predecode_entry_t *e, uint32_t len)
{
    uint32_t at = entry_pc(run, e);
    run->cpu->insn_pc = at;
    run->cpu->pc = at + 2 * len;
    return at;
}

enum Kind : int { REG = 0, IND = 1, INC = 2, DEC = 3, D16 = 4, ABS = 5, IMM = 6 };

constexpr bool is_memory(int k)
{
    return k >= IND && k <= ABS;
}

// A source operand of kind K; disp is the d16 of kind 4 (low 16 bits
// count), value the address or data of kinds 5 and 6.
template <int K, int S>
inline uint32_t source(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    if constexpr (K == REG)
        return reg_at(cpu, reg) & MASK<S>;
    else if constexpr (K == IMM)
        return value & MASK<S>;
    else if constexpr (K == INC)
        return ops::read_stepped<S, false>(cpu, reg);
    else if constexpr (K == DEC)
        return ops::read_stepped<S, true>(cpu, reg);
    else if constexpr (K == IND)
        return read<S>(cpu, reg_at(cpu, reg));
    else if constexpr (K == D16)
        return read<S>(cpu, reg_at(cpu, reg) + sext<2>(value));
    else
        return read<S>(cpu, value);
}

// The length in halfwords of an instruction with one operand of kind K,
// whose absolute and immediate forms carry it in an operand field.
template <int K>
inline uint32_t length_of(uint32_t length_field)
{
    return K >= ABS ? length_field : 1 + (K == D16);
}

// Writes the low S bytes of the register at offset, keeping the rest.
template <int S>
inline void set_reg(cpu_t *cpu, uint32_t offset, uint32_t v)
{
    uint32_t &r = reg_at(cpu, offset);
    r = S == 4 ? v : (r & ~MASK<S>) | (v & MASK<S>);
}

// N, Z, V and C as a no-flags twin found them, and the slow-path count
// before its read.
struct kept_flags {
    uint32_t n, z, v, c;
    uint64_t slow;
};

inline kept_flags keep_flags(const cpu_t *cpu)
{
    return {cpu->n, cpu->z, cpu->v, cpu->c, memory_slowpath_count};
}

// Called by a twin right after its read: a read the page tables served
// (or none) leaves the four flags as they were; a slow one may have ended
// the slice or latched a fault, so the flags stay exact.
inline void restore_flags(cpu_t *cpu, const kept_flags &k)
{
    if (memory_slowpath_count != k.slow)
        return;
    cpu->n = k.n;
    cpu->z = k.z;
    cpu->v = k.v;
    cpu->c = k.c;
}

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
        return chained<move<S, D, k, (V & 1) != 0>>;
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
    ((table[first + K] = chained<address_op<OP, S, K>>), ...);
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
    table[first] = chained<on_dn<OP, S, false>>;
    table[first + 1] = chained<on_dn<OP, S, true>>;
}

template <int S, int... V>
void fill_clr(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = chained<clr<S, V / 2, (V & 1) != 0>>), ...);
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
    ((table[first + V] = chained<ea_dn<OP, S, V / 2, (V & 1) != 0>>), ...);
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
        return chained<ea_dn<OP, S, REG, twin>>;
    else if constexpr (k == REG && SECOND == IMMEDIATE)
        return chained<ea_dn<OP, S, IMM, twin>>;
    else if constexpr (SECOND == IMMEDIATE && (k == ABS || (k == D16 && S == 4)))
        return give_back;
    else
        return chained<to_ea<OP, S, k, twin, SECOND>>;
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
        return chained<shift<LS, true, s, BY_REGISTER, true>>;
    else
        return chained<shift<kind, left, s, BY_REGISTER, TWIN>>;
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
    if constexpr (TYPE == 1)
        d ^= mask;
    else if constexpr (TYPE == 2)
        d &= ~mask;
    else if constexpr (TYPE == 3)
        d |= mask;
    return e + (BY_REGISTER ? 1 : 2);
}

template <bool BY_REGISTER, int... V>
void fill_bit(handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = chained<bit_dn<V / 2, BY_REGISTER, (V & 1) != 0>>), ...);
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
const predecode_entry_t *exg(run_t *run, const predecode_entry_t *e)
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

// ---- Control flow -------------------------------------------------------------

// The entry of a branch target in the page; never null, which spares the
// chain its test.
inline const predecode_entry_t *in_page(const run_t *run, uint32_t index)
{
    const predecode_entry_t *target = &run->entries[index];
    if (!target)
        __builtin_unreachable();
    return target;
}

// One handler per condition, so that the test folds to the flags it reads.
template <uint32_t CC>
const predecode_entry_t *bcc_in(run_t *run, const predecode_entry_t *e)
{
    return condition(run->cpu, CC) ? in_page(run, e->imm) : e + e->a;
}

template <uint32_t CC>
const predecode_entry_t *bcc_out(run_t *run, const predecode_entry_t *e)
{
    if (!condition(run->cpu, CC))
        return e + e->a;
    run->cpu->pc = e->imm;
    return nullptr;
}

// The Bcc.B and Bcc.W ids of a condition; those of condition 1 are BSR's.
template <uint32_t CC>
void fill_bcc_condition(handler_t *table)
{
    if constexpr (CC != 1) {
        table[1570 + CC] = table[1602 + CC] = chained<bcc_in<CC>>;
        table[1586 + CC] = table[1618 + CC] = chained<bcc_out<CC>>;
    }
}

template <uint32_t... CC>
void fill_bcc(handler_t *table, std::integer_sequence<uint32_t, CC...>)
{
    (fill_bcc_condition<CC>(table), ...);
}

// The return address pushed; A7 moves only when the push did not fault.
template <bool IN>
const predecode_entry_t *bsr(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, e->a);
    ops::push32(run->cpu, run->cpu->pc);
    if constexpr (IN)
        return in_page(run, e->imm);
    run->cpu->pc = e->imm;
    return nullptr;
}

// DBF and DBcc: the low word of Dn counts down unless the condition holds;
// the branch is taken until it was 0.
template <bool IN, bool DBF>
const predecode_entry_t *dbcc(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    if (!DBF && condition(cpu, e->a))
        return e + 2;
    uint32_t &dn = reg_at(cpu, e->b);
    uint32_t old = dn & 0xFFFF;
    dn = (dn & 0xFFFF0000) | ((old - 1) & 0xFFFF);
    if (old == 0)
        return e + 2;
    if constexpr (IN)
        return in_page(run, e->imm);
    cpu->pc = e->imm;
    return nullptr;
}

// The control address of the _IND, _D16 and _ABS forms (0, 1, 2) and the
// instruction's length.
template <int F>
inline uint32_t control_address(cpu_t *cpu, const predecode_entry_t *e, uint32_t *len)
{
    if constexpr (F == 0) {
        *len = 1;
        return reg_at(cpu, e->b);
    } else if constexpr (F == 1) {
        *len = 2;
        return reg_at(cpu, e->b) + e->imm;
    } else {
        *len = e->b;
        return e->imm;
    }
}

template <int F>
const predecode_entry_t *jmp(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    run->cpu->pc = control_address<F>(run->cpu, e, &len);
    return nullptr;
}

// The target is formed before the push, so JSR (A7) jumps to A7 as it was.
template <int F>
const predecode_entry_t *jsr(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    uint32_t target = control_address<F>(run->cpu, e, &len);
    begin(run, e, len);
    ops::push32(run->cpu, run->cpu->pc);
    run->cpu->pc = target;
    return nullptr;
}

template <int F>
const predecode_entry_t *pea(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    uint32_t address = control_address<F>(run->cpu, e, &len);
    begin(run, e, len);
    ops::push32(run->cpu, address);
    return e + len;
}

template <int F>
const predecode_entry_t *lea(run_t *run, const predecode_entry_t *e)
{
    uint32_t len;
    uint32_t address = control_address<F>(run->cpu, e, &len);
    reg_at(run->cpu, e->a) = address;
    return e + len;
}

const predecode_entry_t *rts(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    ops::return_subroutine(run->cpu);
    return nullptr;
}

// RTD steps A7 whatever the read did, as RTS does.
const predecode_entry_t *rtd(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    begin(run, e, 2);
    uint32_t sp = cpu->a[7];
    cpu->pc = read<4>(cpu, sp);
    cpu->a[7] = sp + 4 + e->imm;
    return nullptr;
}

const predecode_entry_t *nop(run_t *, const predecode_entry_t *e)
{
    return e + 1;
}

const predecode_entry_t *unlk(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    ops::unlink(run->cpu, (uint32_t)(e->a - 36) / 4);
    return e + 1;
}

template <uint32_t LEN>
const predecode_entry_t *link(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, LEN);
    ops::link_by(run->cpu, (uint32_t)(e->a - 36) / 4, e->imm);
    return e + LEN;
}

// MOVEM forms 0-5: registers to -(An), (An), d16(An); (An)+, (An), d16(An)
// to registers.
template <int S, int F>
const predecode_entry_t *movem(run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t len = e->b;
    begin(run, e, len);
    uint32_t mask = e->imm & 0xFFFF;
    uint32_t an = reg_at(cpu, e->a);
    uint32_t address = F == 2 || F == 5 ? an + sext<2>(e->imm >> 16) : an;
    if constexpr (F == 0)
        ops::movem_store_predec<S>(cpu, mask, e->a);
    else if constexpr (F <= 2)
        ops::movem_store_list<S>(cpu, mask, address);
    else
        ops::movem_load_list<S>(cpu, mask, address, F == 3 ? (int)e->a : -1);
    return e + len;
}

const predecode_entry_t *scc(run_t *run, const predecode_entry_t *e)
{
    uint32_t &dn = reg_at(run->cpu, e->a);
    dn = (dn & 0xFFFFFF00) | (condition(run->cpu, e->b) ? 0xFF : 0);
    return e + 1;
}

const predecode_entry_t *atrap(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    run->tier->raise_line_a(run->cpu);
    return nullptr;
}

const predecode_entry_t *trap(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    run->tier->raise_trap(run->cpu, e->b);
    return nullptr;
}

// ---- Generic forms ------------------------------------------------------------

// A generic form has nothing decoded but its opcode: the switch core's
// routine of the opcode's line runs it, reading every extension word at PC,
// and the loop head finds the next entry (in the same block while PC stays
// in the page).
// A tier with a per-form routine (the 68040) runs every generic form
// through it instead.
template <line_handler_t LINE>
const predecode_entry_t *generic_form(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    if (run->tier->per_form)
        run->tier->per_form(run->cpu, run->budget, e->id, e->imm);
    else
        LINE(run->cpu, e->imm & 0xFFFF);
    return nullptr;
}

// TST and CLR of a brief-format indexed operand, d8(An,Xn*scale), which
// compiled code runs in its table loops; any other operand of the generic
// form runs as the form does. Flags, access and fault follow the switch
// core's: CLR sets the flags and writes without reading.
template <int S, bool CLEAR, line_handler_t LINE>
const predecode_entry_t *indexed(run_t *run, const predecode_entry_t *e)
{
    uint32_t op = e->imm;
    // A generic form's next halfword is in the page: one that ends the page
    // is decoded as crossing it.
    uint32_t ext = run->copy[e - run->entries + 1];
    if ((op & 0x38) != 0x30 || (ext & 0x100))
        return generic_form<LINE>(run, e);
    cpu_t *cpu = run->cpu;
    begin(run, e, 2);
    uint32_t a = cpu->a[op & 7] + sext<1>(ext) + scaled_index(cpu, ext);
    if constexpr (CLEAR) {
        logic_flags<S>(cpu, 0);
        ops::write_result<S>(cpu, a, 0);
    } else {
        logic_flags<S>(cpu, read<S>(cpu, a));
    }
    return e + 2;
}

void line_a(cpu_t *cpu, uint32_t)
{
    m68020_raise_line_a(cpu);
}

// The line of each generic form by the start of its name, the first match
// counting; -1 (UNDEFINED, which several lines produce) dispatches on the
// opcode. The MOVE lines 1-3 share one routine, listed as line 1.
struct generic_line_t {
    const char *prefix;
    int line;
};

constexpr generic_line_t generic_lines[] = {
    {"ABCD", 0xC},
    {"ADDA", 0xD},
    {"ADDI", 0x0},
    {"ADDQ", 0x5},
    {"ADD", 0xD},
    {"ANDI", 0x0},
    {"AND", 0xC},
    {"AS", 0xE},
    {"ATRAP", 0xA},
    {"BCC", 0x6},
    {"BF", 0xE},
    {"BKPT", 0x4},
    {"BSR", 0x6},
    {"B", 0x0},
    {"CALLM", 0x0},
    {"CAS", 0x0},
    {"CHK2", 0x0},
    {"CHK", 0x4},
    {"CINV", 0xF},
    {"CLR", 0x4},
    {"CMPI", 0x0},
    {"CMP", 0xB},
    {"CPUSH", 0xF},
    {"DBCC", 0x5},
    {"DIVS_L", 0x4},
    {"DIV", 0x8},
    {"EORI", 0x0},
    {"EOR", 0xB},
    {"EXG", 0xC},
    {"EXT", 0x4},
    {"F", 0xF},
    {"LS", 0xE},
    {"MOVE16", 0xF},
    {"MOVEA", 0x1},
    {"MOVEP", 0x0},
    {"MOVEQ", 0x7},
    {"MOVES", 0x0},
    {"MOVE_B_EA_EA", 0x1},
    {"MOVE_W_EA_EA", 0x1},
    {"MOVE_L_EA_EA", 0x1},
    {"MULS_L", 0x4},
    {"MUL", 0xC},
    {"ORI", 0x0},
    {"OR", 0x8},
    {"PACK", 0x8},
    {"PEA", 0x4},
    {"P", 0xF},
    {"RO", 0xE},
    {"RTM", 0x0},
    {"SBCD", 0x8},
    {"SCC", 0x5},
    {"SUBA", 0x9},
    {"SUBI", 0x0},
    {"SUBQ", 0x5},
    {"SUBX", 0x9},
    {"SUB", 0x9},
    {"TRAPCC", 0x5},
    {"UNDEFINED", -1},
    {"UNPK", 0x8},
    // The rest of line 4: ILLEGAL, JMP, JSR, LEA, LINK, MOVEC, MOVEM, the
    // MOVEs of SR, CCR and USP, NBCD, NEG, NEGX, NOP, NOT, RESET, RTD, RTE,
    // RTR, RTS, STOP, SWAP, TAS, TRAPV, TRAP, TST, UNLK.
    {"", 0x4},
};

// Line F, and UNDEFINED's opcode dispatch, differ between the models that
// share these handlers: the model's generic step runs them.
const predecode_entry_t *model_form(run_t *run, const predecode_entry_t *e)
{
    begin(run, e, 1);
    if (run->tier->per_form)
        run->tier->per_form(run->cpu, run->budget, e->id, e->imm);
    else
        run->tier->generic_step(run->cpu, run->budget, e->imm);
    return nullptr;
}

// The switch core's routines by line, and the opcode dispatch last.
constexpr handler_t generic_by_line[17] = {
    generic_form<m68020_line0>,
    generic_form<m68020_line_move>,
    generic_form<m68020_line_move>,
    generic_form<m68020_line_move>,
    generic_form<m68020_line4>,
    generic_form<m68020_line5>,
    generic_form<m68020_line6>,
    generic_form<m68020_line7>,
    generic_form<m68020_line8>,
    generic_form<m68020_line9>,
    generic_form<line_a>,
    generic_form<m68020_lineB>,
    generic_form<m68020_lineC>,
    generic_form<m68020_lineD>,
    generic_form<m68020_lineE>,
    model_form,
    model_form,
};

// The id of the generic form of that name.
uint32_t generic_id(std::string_view name)
{
    uint32_t id = M68K_HANDLER_GENERIC_FIRST;
    while (id < M68K_HANDLER_GENERIC_LAST && name != m68k_handler_name(id))
        id++;
    return id;
}

void fill_generic(handler_t *table)
{
    for (uint32_t id = M68K_HANDLER_GENERIC_FIRST; id <= M68K_HANDLER_GENERIC_LAST; id++) {
        int line = m68020_generic_form_line(id);
        table[id] = generic_by_line[line < 0 ? 16 : line];
    }
    table[generic_id("TST_B_EA")] = chained<indexed<1, false, m68020_line4>>;
    table[generic_id("TST_W_EA")] = chained<indexed<2, false, m68020_line4>>;
    table[generic_id("TST_L_EA")] = chained<indexed<4, false, m68020_line4>>;
    table[generic_id("CLR_B_EA")] = chained<indexed<1, true, m68020_line4>>;
    table[generic_id("CLR_W_EA")] = chained<indexed<2, true, m68020_line4>>;
    table[generic_id("CLR_L_EA")] = chained<indexed<4, true, m68020_line4>>;
}

void build_table()
{
    table.fill(give_back);
    fill_move_size<1>(table.data(), 327, std::make_integer_sequence<int, 6>{});
    fill_move_size<2>(table.data(), 411, std::make_integer_sequence<int, 6>{});
    fill_move_size<4>(table.data(), 495, std::make_integer_sequence<int, 6>{});
    fill_address<TO_AN, 2>(table.data(), 579, std::make_integer_sequence<int, 7>{});
    fill_address<TO_AN, 4>(table.data(), 586, std::make_integer_sequence<int, 7>{});
    // <ea>,Dn: 593 + 42 x operation; Dn,<ea>: 803 + 36 x operation.
    fill_ea_dn_sizes<ALU_ADD>(table.data(), 593);
    fill_ea_dn_sizes<ALU_SUB>(table.data(), 635);
    fill_ea_dn_sizes<ALU_AND>(table.data(), 677);
    fill_ea_dn_sizes<ALU_OR>(table.data(), 719);
    fill_ea_dn_sizes<ALU_CMP>(table.data(), 761);
    fill_to_ea_sizes<ALU_ADD, FROM_DN>(table.data(), 803);
    fill_to_ea_sizes<ALU_SUB, FROM_DN>(table.data(), 839);
    fill_to_ea_sizes<ALU_AND, FROM_DN>(table.data(), 875);
    fill_to_ea_sizes<ALU_OR, FROM_DN>(table.data(), 911);
    fill_to_ea_sizes<ALU_EOR, FROM_DN>(table.data(), 947);
    // The immediate runs: 983 + 36 x operation.
    fill_to_ea_sizes<ALU_ADD, IMMEDIATE>(table.data(), 983);
    fill_to_ea_sizes<ALU_SUB, IMMEDIATE>(table.data(), 1019);
    fill_to_ea_sizes<ALU_AND, IMMEDIATE>(table.data(), 1055);
    fill_to_ea_sizes<ALU_OR, IMMEDIATE>(table.data(), 1091);
    fill_to_ea_sizes<ALU_EOR, IMMEDIATE>(table.data(), 1127);
    fill_to_ea_sizes<ALU_CMP, IMMEDIATE>(table.data(), 1163);
    // ADDQ, SUBQ; ADDA, SUBA.
    fill_to_ea_sizes<ALU_ADD, QUICK>(table.data(), 1199);
    fill_to_ea_sizes<ALU_SUB, QUICK>(table.data(), 1235);
    table[1271] = chained<quick_an<false>>;
    table[1272] = chained<quick_an<true>>;
    fill_address<ADD_TO_AN, 2>(table.data(), 1273, std::make_integer_sequence<int, 7>{});
    fill_address<ADD_TO_AN, 4>(table.data(), 1280, std::make_integer_sequence<int, 7>{});
    fill_address<SUB_FROM_AN, 2>(table.data(), 1287, std::make_integer_sequence<int, 7>{});
    fill_address<SUB_FROM_AN, 4>(table.data(), 1294, std::make_integer_sequence<int, 7>{});
    // CMPA, TST, CLR; the one-register runs.
    fill_ea_dn<CMPA_AN, 2>(table.data(), 1301, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<CMPA_AN, 4>(table.data(), 1315, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<TST_EA, 1>(table.data(), 1329, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<TST_EA, 2>(table.data(), 1343, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<TST_EA, 4>(table.data(), 1357, std::make_integer_sequence<int, 14>{});
    fill_clr<1>(table.data(), 1371, std::make_integer_sequence<int, 12>{});
    fill_clr<2>(table.data(), 1383, std::make_integer_sequence<int, 12>{});
    fill_clr<4>(table.data(), 1395, std::make_integer_sequence<int, 12>{});
    fill_on_dn<NEG_D, 1>(table.data(), 1407);
    fill_on_dn<NEG_D, 2>(table.data(), 1409);
    fill_on_dn<NEG_D, 4>(table.data(), 1411);
    fill_on_dn<NOT_D, 1>(table.data(), 1413);
    fill_on_dn<NOT_D, 2>(table.data(), 1415);
    fill_on_dn<NOT_D, 4>(table.data(), 1417);
    fill_on_dn<EXT_W, 2>(table.data(), 1419);
    fill_on_dn<EXT_L, 4>(table.data(), 1421);
    fill_on_dn<EXTB_L, 4>(table.data(), 1423);
    fill_on_dn<SWAP_D, 4>(table.data(), 1425);
    fill_on_dn<MOVEQ_D, 4>(table.data(), 1427);
    fill_bcc(table.data(), std::make_integer_sequence<uint32_t, 16>{});
    table[1634] = table[1636] = chained<bsr<true>>;
    table[1635] = table[1637] = chained<bsr<false>>;
    table[1638] = chained<dbcc<true, true>>;  // DBF: the condition never holds
    table[1639] = chained<dbcc<false, true>>;
    table[1640] = chained<dbcc<true, false>>;
    table[1641] = chained<dbcc<false, false>>;
    table[1642] = chained<jmp<0>>;
    table[1643] = chained<jmp<1>>;
    table[1644] = chained<jmp<2>>;
    table[1645] = chained<jsr<0>>;
    table[1646] = chained<jsr<1>>;
    table[1647] = chained<jsr<2>>;
    table[1648] = chained<rts>;
    table[1649] = chained<rtd>;
    table[1650] = chained<nop>;
    table[1651] = chained<unlk>;
    table[1652] = chained<link<2>>;
    table[1653] = chained<link<3>>;
    table[1654] = chained<pea<0>>;
    table[1655] = chained<pea<1>>;
    table[1656] = chained<pea<2>>;
    table[1657] = chained<lea<0>>;
    table[1658] = chained<lea<1>>;
    table[1659] = chained<lea<2>>;
    table[1660] = chained<movem<2, 0>>;
    table[1661] = chained<movem<2, 1>>;
    table[1662] = chained<movem<2, 2>>;
    table[1663] = chained<movem<2, 3>>;
    table[1664] = chained<movem<2, 4>>;
    table[1665] = chained<movem<2, 5>>;
    table[1666] = chained<movem<4, 0>>;
    table[1667] = chained<movem<4, 1>>;
    table[1668] = chained<movem<4, 2>>;
    table[1669] = chained<movem<4, 3>>;
    table[1670] = chained<movem<4, 4>>;
    table[1671] = chained<movem<4, 5>>;
    table[1672] = chained<scc>;
    table[1673] = chained<atrap>;
    table[1674] = chained<trap>;
    // Shifts by count and by register; MULU, MULS; DIVU, DIVS; the bit
    // operations on Dn; CMPM; EXG; ABCD, SBCD.
    fill_shift<false>(table.data(), 1429, std::make_integer_sequence<int, 36>{});
    fill_shift<true>(table.data(), 1465, std::make_integer_sequence<int, 36>{});
    fill_ea_dn<MULU_W, 2>(table.data(), 1501, std::make_integer_sequence<int, 14>{});
    fill_ea_dn<MULS_W, 2>(table.data(), 1515, std::make_integer_sequence<int, 14>{});
    fill_divide<false>(table.data(), 1529, std::make_integer_sequence<int, 7>{});
    fill_divide<true>(table.data(), 1536, std::make_integer_sequence<int, 7>{});
    fill_bit<false>(table.data(), 1543, std::make_integer_sequence<int, 8>{});
    fill_bit<true>(table.data(), 1551, std::make_integer_sequence<int, 8>{});
    table[1552] = chained<nop>;  // BTST Dm,Dn without its flag
    table[1559] = chained<cmpm<1, false>>;
    table[1560] = chained<cmpm<1, true>>;
    table[1561] = chained<cmpm<2, false>>;
    table[1562] = chained<cmpm<2, true>>;
    table[1563] = chained<cmpm<4, false>>;
    table[1564] = chained<cmpm<4, true>>;
    table[1565] = table[1566] = table[1567] = chained<exg>;
    table[1568] = chained<bcd_dn<true>>;
    table[1569] = chained<bcd_dn<false>>;
    fill_generic(table.data());
}

// The retired-instruction count of the pool's current block, which the
// store hook weighs against the stores into the page.
void account(predecode_block_t *next, int budget)
{
    predecode_block_t *last = predecode_current_block;
    if (last)
        last->retired += last->budget_snapshot - (uint32_t)budget;
    predecode_current_block = next;
    if (next)
        next->budget_snapshot = (uint32_t)budget;
}

}  // namespace

int m68020_generic_form_line(uint32_t id)
{
    if (id < M68K_HANDLER_GENERIC_FIRST || id > M68K_HANDLER_GENERIC_LAST)
        return -2;
    std::string_view name = m68k_handler_name(id);
    for (const generic_line_t &g : generic_lines)
        if (name.starts_with(g.prefix))
            return g.line;
    return -2;  // not reached: the last prefix matches every name
}

namespace {

std::once_flag built;

}  // namespace

bool m68020_pdx_has_handler(uint32_t id)
{
    std::call_once(built, build_table);
    return id < M68K_HANDLER_COUNT && table[id] != give_back;
}

void m68020_predecoded_run(cpu_t *cpu, int *budget)
{
    static const m68k_pdx_tier_t tier = {
        m68020_slice_begin,  m68020_slice_end,  m68020_generic_step,      m68020_predecode_entry,
        m68020_raise_line_a, m68020_raise_trap, m68020_raise_zero_divide, nullptr,
    };
    m68k_pdx_run(cpu, budget, &tier);
}

void m68k_pdx_run(cpu_t *cpu, int *budget, const m68k_pdx_tier_t *tier)
{
    std::call_once(built, build_table);

    uint32_t trace = tier->slice_begin(cpu, budget);
    run_t run{cpu, tier, nullptr, nullptr, 0, budget, 1, nullptr};
    predecode_block_t *block = nullptr;
    bool declined = false;
    uint32_t declined_page = 0;
    uint32_t last_pc = cpu->insn_pc;
    const predecode_entry_t *e = nullptr;
    bool in_block = false;

    for (;;) {
        // The loop head: the entry of the PC, or the generic path.
        uint32_t pc = cpu->pc;
        uint32_t mask = memory_address_mask;
        uint64_t te = memory_read_table[(pc & mask) >> MEMORY_PAGE_SHIFT];
        bool found = false;
        if (block && pc - run.page_base < 0x1000 && !(pc & 1) && (te & 1) &&
            memory_fast_host(te, run.page_base & mask) == block->host_page) {
            e = &run.entries[(pc - run.page_base) >> 1];
            found = true;
        } else if (!(!block && declined && (pc ^ declined_page) < 0x1000)) {
            predecode_block_t *next = nullptr;
            uint32_t page = pc & ~0xFFFu;
            declined = false;
            if (pc & 1) {
                // an odd PC never runs from a block
            } else if (!(te & 1)) {
                predecode_counters.relookup_nomap++;
            } else {
                next = predecode_find_block(memory_fast_host(te, page & mask), page,
                                            PREDECODE_FAMILY_68K);
                if (!next) {
                    predecode_counters.relookup_nopool++;
                    declined = true;
                    declined_page = page;
                }
            }
            account(next, *budget);
            block = next;
            if (block) {
                run.page_base = page;
                run.entries = block->entries;
                run.copy = reinterpret_cast<const uint16_t *>(block->page_copy);
                e = &run.entries[(pc >> 1) & 0x7FF];
                found = true;
            }
        }

        if (found) {
            // The entry loop.
            for (;;) {
                // The chain of handlers, while more than the last unit of
                // the budget is left (the last one may take a twin's
                // flag-setting form).
                int b = *budget;
                run.floor = b > CHAIN_LIMIT + 1 ? b - CHAIN_LIMIT : 1;
                e = dispatch(&run, e);
                if (!e)
                    break;  // to the loop head
                // The careful way, for the entry the chain gave back.
                if (*budget <= 0) {
                    in_block = true;
                    break;
                }
                int left = --*budget;
                uint32_t id = e->id;
                if (left == 0 && id < M68K_HANDLER_COUNT &&
                    (m68k_handler_attrs[id] & M68K_ATTR_TWIN))
                    id--;
                uint32_t at = entry_pc(&run, e);
                run.last = e;
                if (id == M68K_HANDLER_UNDECODED) {
                    tier->predecode_entry(block, (uint32_t)(e - run.entries), run.page_base);
                    id = e->id;
                    if (left == 0 && (m68k_handler_attrs[id] & M68K_ATTR_TWIN))
                        id--;
                }
                handler_t h = id < M68K_HANDLER_COUNT ? table[id] : give_back;
                if (h != give_back) {
                    e = h(&run, e);
                    if (e)
                        continue;
                    break;  // to the loop head
                }
                if (id == M68K_HANDLER_END) {
                    ++*budget;
                    cpu->pc = at;
                    break;
                }
                if (id == M68K_HANDLER_CROSS)
                    predecode_counters.generic_cross++;
                else if (id == M68K_HANDLER_GENERIC)
                    predecode_counters.generic_declined++;
                // The default arm: the instruction through the generic path,
                // with the block kept.
                ++*budget;
                cpu->pc = at;
                e = nullptr;
                found = false;
                break;
            }
            if (run.last) {
                last_pc = entry_pc(&run, run.last);
                run.last = nullptr;
            }
            if (in_block)
                break;
            if (e || found) {
                e = nullptr;
                continue;  // a handler or the sentinel left through the loop head
            }
        }

        // The generic path.
        if (*budget <= 0)
            break;
        predecode_counters.generic_steps++;
        pc = cpu->pc;
        uint32_t a = pc & mask;
        uint64_t ce = memory_read_table[a >> MEMORY_PAGE_SHIFT];
        uint32_t op;
        if ((ce & 1) && (a & MEMORY_PAGE_MASK) <= MEMORY_PAGE_SIZE - 4)
            op = memory_load_be<uint32_t>(memory_fast_host(ce, a)) >> 16;
        else
            op = memory_read_16(a);
        cpu->insn_pc = pc;
        last_pc = pc;
        cpu->pc = pc + 2;
        *budget -= *budget > 0;
        tier->generic_step(cpu, budget, op);
    }

    if (in_block)
        cpu->pc = entry_pc(&run, e);
    cpu->insn_pc = last_pc;
    account(nullptr, *budget > 0 ? *budget : 0);
    tier->slice_end(cpu, budget, trace);
}
