// The predecoded executor's handler frame, shared by the run loop and the
// handler families: the loop state a handler sees, the handler type, the
// instruction prologue, the operand kinds of the predecoded entries and the
// next-entry and re-entry conventions.
//
// A handler runs one entry and dispatches the next (the next-entry step or
// an in-page transfer) itself; it returns null to re-enter the block lookup
// at word [0] (every other change of flow), or the entry where the slice
// ended. The families write their handlers as steps that return the next
// entry, and threaded() and twin() make table handlers of them. Register
// operands are byte offsets into cpu_t; reg_ref turns them into the register
// word.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/predecode_ids.h"

// What a handler that returned null leaves the loop to do besides the
// block lookup.
enum pdx_after_t : uint8_t {
    PDX_LOOKUP = 0,
    PDX_GENERIC,  // the generic path runs the instruction at word [0] first
};

// The executor's loop state for one run.
struct pdx_run_t {
    cpu_t *cpu;
    int *budget;
    predecode_block_t *block;  // current block, or null
    const predecode_entry_t *entries;
    uint32_t page_base;  // PC & $FFF000 of the current page; 1 before the first lookup
    bool declined;       // the pool declined the page at page_base
    pdx_after_t after;
    // The last entry dispatched from the block, whose words [40] to [42]
    // are still to be written.
    const predecode_entry_t *last;
    // A transfer that may go back in the page (an in-page branch, a
    // resume) returns the chain to the loop once the budget is down to
    // this (1 or more), so a build without tail calls (an unoptimised one)
    // does not nest a frame per instruction beyond PDX_CHAIN_LIMIT plus a
    // page of straight-line steps. Every dispatch goes back at 1: the loop
    // runs the slice's last instruction with the twin rule.
    int floor;
};

constexpr int PDX_CHAIN_LIMIT = 1024;

typedef const predecode_entry_t *(*pdx_handler_t)(pdx_run_t *run, const predecode_entry_t *e);

// The dispatch table, indexed by id & PDX_ID_MASK: the predecoder's ids
// (0 to 1674) and the fallback above them, so the dispatch needs no range
// test.
constexpr uint32_t PDX_TABLE_SIZE = 2048;
constexpr uint32_t PDX_ID_MASK = PDX_TABLE_SIZE - 1;
static_assert(M68K_HANDLER_COUNT <= PDX_TABLE_SIZE, "every id has a table row");
extern pdx_handler_t m68000_pdx_table[PDX_TABLE_SIZE];

// Each family file fills its ids; the move family also puts handlers in
// front of some opcode-class ones, so it runs after m68000_oc_register.
void m68000_pdx_fill_move(pdx_handler_t *table);
void m68000_pdx_fill_alu(pdx_handler_t *table);
void m68000_pdx_fill_flow(pdx_handler_t *table);
void m68000_pdx_fill_misc(pdx_handler_t *table);

// Has the entry's instruction run through the single-opcode interpreter at
// the entry's address, the budget unit given back first; the fallback of
// the ids that have no handler of their own.
const predecode_entry_t *m68000_pdx_fallback(pdx_run_t *run, const predecode_entry_t *e);

// What a handler that leaves its next instruction at PC (word [0]) returns:
// the chain goes on at the entry of PC when PC stays in the block's page and
// the page still maps the block's host page (the loop's block lookup would
// find that entry too), else null for the loop.
const predecode_entry_t *m68000_pdx_resume(pdx_run_t *run);

// The way out of a dispatch that found the slice over: gives back the unit
// it charged and returns e. Out of line, so the dispatch charges the budget
// with one read-modify-write.
const predecode_entry_t *m68000_pdx_give_back(pdx_run_t *run, const predecode_entry_t *e);

namespace pdx {

using namespace m68k;

inline uint32_t index_of(const pdx_run_t *run, const predecode_entry_t *e)
{
    return (uint32_t)(e - run->entries);
}

// The guest address of an entry.
inline uint32_t address_of(const pdx_run_t *run, const predecode_entry_t *e)
{
    return run->page_base + 2 * index_of(run, e);
}

// The instruction prologue's words [41] and [42].
inline void prologue(const pdx_run_t *run, const predecode_entry_t *e, uint32_t address)
{
    uint32_t index = index_of(run, e);
    run->cpu->core[0] = reinterpret_cast<const uint16_t *>(run->block->page_copy)[index];
    run->cpu->core[1] = address;
}

// The prologue of a handler that accesses memory or calls out: the
// instruction PC and a precise PC past the instruction of len halfwords.
// Words [41] and [42] wait for the flush of the last entry dispatched, as
// those of the register-only handlers do: a fault ends the slice, and the
// run flushes before the slice end takes it. The page's last instruction
// writes them at once, since the sentinel after it takes its place as the
// last entry dispatched. Returns the instruction's address.
inline uint32_t start(pdx_run_t *run, const predecode_entry_t *e, uint32_t len)
{
    uint32_t address = address_of(run, e);
    run->cpu->insn_pc = address;
    run->cpu->pc = address + 2 * len;
    if (__builtin_expect(e + len == run->entries + PREDECODE_ENTRIES_68K, 0))
        prologue(run, e, address);
    return address;
}

// start() with words [41] and [42] written at once, for a handler that
// raises an exception or runs an opcode-class body.
inline uint32_t begin(pdx_run_t *run, const predecode_entry_t *e, uint32_t len)
{
    uint32_t address = start(run, e, len);
    prologue(run, e, address);
    return address;
}

// Operand kinds of the entries (the predecoder's classification).
enum Kind : int { REG = 0, IND = 1, INC = 2, DEC = 3, D16 = 4, ABS = 5, IMM = 6 };

constexpr bool is_memory(int k)
{
    return k >= IND && k <= ABS;
}

// Halfwords an operand of kind k adds to the opcode (absolute and immediate
// operands: the entry carries the whole length instead).
constexpr uint32_t extension(int k)
{
    return k == D16 ? 1 : 0;
}

// The register at a byte offset, addressed as the offset says (reg_at's
// index arithmetic costs two host instructions per operand).
inline uint32_t &reg_ref(cpu_t *cpu, uint32_t offset)
{
    unsigned char *r = reinterpret_cast<unsigned char *>(cpu->r);
    return *reinterpret_cast<uint32_t *>(r + offset - 4);
}

inline uint32_t reg(cpu_t *cpu, uint32_t offset)
{
    return reg_ref(cpu, offset);
}

// A handler's memory accesses. The host-memory fast path runs inline and
// needs neither PC nor the instruction PC, as a register-only handler does
// not; every other path (a device, an odd address, a pending fault) runs
// after start(), since slow paths and exceptions read them. e and len are
// the instruction's entry and length in halfwords.
struct access_t {
    pdx_run_t *run;
    const predecode_entry_t *e;
    uint32_t len;
};

template <int S>
using host_t = std::conditional_t<S == 1, uint8_t, std::conditional_t<S == 2, uint16_t, uint32_t>>;

// Whether an S-byte read or write at a takes the host-memory fast path with
// nothing else to do (no odd address, no pending fault for a write or
// address error for a read); if so, host is set to its bytes.
template <int S, bool WRITE>
inline bool fast_host(uint32_t a, uint8_t **host)
{
    if (WRITE && memory_fault_pending)
        return false;
    if (S > 1 && ((a & 1) | memory_fault_address_error))
        return false;
    uint32_t m = a & memory_address_mask;
    uint64_t entry = (WRITE ? memory_write_table : memory_read_table)[m >> MEMORY_PAGE_SHIFT];
    *host = memory_fast_host(entry, m);
    return __builtin_expect(memory_fast_hit<host_t<S>>(entry, m), 1);
}

// The other paths, out of line: a handler inlines the fast path alone (and
// passes the access in registers).
template <int S>
[[gnu::noinline, gnu::cold]] uint32_t load_slow(pdx_run_t *run, const predecode_entry_t *e,
                                                uint32_t len, uint32_t a)
{
    start(run, e, len);
    return read<S>(run->cpu, a);
}

template <int S>
[[gnu::noinline, gnu::cold]] void store_slow(pdx_run_t *run, const predecode_entry_t *e,
                                             uint32_t len, uint32_t a, uint32_t v)
{
    start(run, e, len);
    write_result<S>(run->cpu, a, v);
}

// read<S> at a.
template <int S>
inline uint32_t load(const access_t &x, uint32_t a)
{
    uint8_t *host;
    if (fast_host<S, false>(a, &host))
        return memory_load_be<host_t<S>>(host);
    return load_slow<S>(x.run, x.e, x.len, a);
}

// write_result<S> at a: nothing is written while a fault is pending.
template <int S>
inline void store(const access_t &x, uint32_t a, uint32_t v)
{
    uint8_t *host;
    if (fast_host<S, true>(a, &host))
        memory_store_be<host_t<S>>(host, (host_t<S>)v);
    else
        store_slow<S>(x.run, x.e, x.len, a, v);
}

// read_stepped and write_stepped through load and store: (An)+ reads at An,
// -(An) at An - S; a read keeps the step, a write puts An back when a fault
// is pending after it.
template <int S, bool PREDEC>
inline uint32_t load_stepped(const access_t &x, uint32_t reg)
{
    uint32_t &an = reg_ref(x.run->cpu, reg);
    uint32_t old = an;
    an = PREDEC ? old - S : old + S;
    return load<S>(x, PREDEC ? an : old);
}

template <int S, bool PREDEC>
inline void store_stepped(const access_t &x, uint32_t reg, uint32_t v)
{
    uint32_t &an = reg_ref(x.run->cpu, reg);
    uint32_t old = an;
    an = PREDEC ? old - S : old + S;
    store<S>(x, PREDEC ? an : old, v);
    if (memory_fault_pending)
        an = old;
}

// The address of a memory operand of kind K without side effects: (An),
// (An)+ at An, -(An) at An - S, d16(An), absolute.
template <int K, int S>
inline uint32_t address(cpu_t *cpu, uint32_t r, uint32_t disp, uint32_t abs)
{
    if constexpr (K == IND || K == INC)
        return reg_ref(cpu, r);
    else if constexpr (K == DEC)
        return reg_ref(cpu, r) - S;
    else if constexpr (K == D16)
        return reg_ref(cpu, r) + sext<2>(disp);
    else
        return abs;
}

// A source operand of kind K with its side effects ((An)+ and -(An) keep
// their step whatever the read does).
template <int K, int S>
inline uint32_t source(const access_t &x, uint32_t r, uint32_t ext)
{
    cpu_t *cpu = x.run->cpu;
    if constexpr (K == REG)
        return reg_ref(cpu, r) & MASK<S>;
    else if constexpr (K == IMM)
        return ext & MASK<S>;
    else if constexpr (K == INC)
        return load_stepped<S, false>(x, r);
    else if constexpr (K == DEC)
        return load_stepped<S, true>(x, r);
    else
        return load<S>(x, address<K, S>(cpu, r, ext, ext));
}

// Charges one unit of the budget: false, with the unit charged, when the
// unit was the slice's last or the slice is over (CHAIN: or the budget is
// down to run->floor). A straight-line dispatch charges with one
// read-modify-write and a branch on its flags (compiled, the value stored
// is reloaded and tested).
template <bool CHAIN>
[[gnu::always_inline]] inline bool charge(pdx_run_t *run)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (!CHAIN) {
        asm goto("subl $1, %0\n\tjle %l[over]" : "+m"(*run->budget) : : "cc" : over);
        return true;
    over:
        return false;
    }
#endif
    return __builtin_expect(--*run->budget >= (CHAIN ? run->floor : 1), 1);
}

// The dispatch step (the budget rule): charges the budget and runs the
// entry's handler, or gives the entry back when the unit left is the
// slice's last (the loop runs it through dispatch_last) or the slice is
// over. Handlers end with it, so the chain of handlers runs with one table
// jump per instruction. CHAIN: e may lie behind the instruction just run,
// and the chain also goes back at run->floor; a straight-line step only
// moves forward in the page, to the sentinel at most, which ends the chain.
template <bool CHAIN = false>
[[gnu::always_inline]] inline const predecode_entry_t *dispatch(pdx_run_t *run,
                                                                const predecode_entry_t *e)
{
    if (!charge<CHAIN>(run))
        return m68000_pdx_give_back(run, e);
    pdx_handler_t handler = m68000_pdx_table[e->id & PDX_ID_MASK];
    run->last = e;
    return handler(run, e);
}

// The slice's last instruction (one unit of budget left): a no-flags twin
// runs its flag form, so the slice ends with exact flags.
inline const predecode_entry_t *dispatch_last(pdx_run_t *run, const predecode_entry_t *e)
{
    *run->budget = 0;
    uint32_t id = e->id & PDX_ID_MASK;
    if (id < M68K_HANDLER_COUNT && (m68k_handler_attrs[id] & M68K_ATTR_TWIN))
        id--;
    run->last = e;
    return m68000_pdx_table[id](run, e);
}

// A handler from a step, which runs one entry and returns the next entry
// (null: re-enter the block lookup); CHAIN for a step that may go back in
// the page.
template <pdx_handler_t STEP, bool CHAIN = false>
[[gnu::flatten]] const predecode_entry_t *threaded(pdx_run_t *run, const predecode_entry_t *e)
{
    const predecode_entry_t *next = STEP(run, e);
    if (!next)
        return m68000_pdx_resume(run);
    return dispatch<CHAIN>(run, next);
}

// The no-flags twin of a flag form's step: the same work with N, Z, V and C
// kept as they were, unless a slow memory path ran (it may have ended the
// slice or latched a fault), in which case the flags stay as the flag form
// set them. A form without memory operands (MEMORY false) runs no slow
// path: its flags are put back unconditionally, and the compiler drops the
// flag form's flag stores.
template <pdx_handler_t FLAG_FORM, bool MEMORY = true>
[[gnu::flatten]] const predecode_entry_t *twin(pdx_run_t *run, const predecode_entry_t *e)
{
    cpu_t *cpu = run->cpu;
    uint32_t n = cpu->n, z = cpu->z, v = cpu->v, c = cpu->c;
    uint64_t slow = MEMORY ? memory_slowpath_count : 0;
    const predecode_entry_t *next = FLAG_FORM(run, e);
    if (!MEMORY || memory_slowpath_count == slow) {
        cpu->n = n;
        cpu->z = z;
        cpu->v = v;
        cpu->c = c;
    }
    if (!next)
        return m68000_pdx_resume(run);
    return dispatch(run, next);
}

// Fills table[first + v] with F::at<v>() for every variant v below N.
template <typename F, int... V>
void fill(pdx_handler_t *table, uint32_t first, std::integer_sequence<int, V...>)
{
    ((table[first + V] = F::template at<V>()), ...);
}

template <typename F, int N>
void fill(pdx_handler_t *table, uint32_t first)
{
    fill<F>(table, first, std::make_integer_sequence<int, N>{});
}

}  // namespace pdx

namespace pdx {

// Writes the low S bytes of the register at offset, keeping the rest.
template <int S>
inline void set_reg(cpu_t *cpu, uint32_t offset, uint32_t v)
{
    uint32_t &r = reg_ref(cpu, offset);
    if constexpr (S == 4) {
        r = v;
    } else if constexpr (std::endian::native == std::endian::little) {
        // A store of the low bytes alone, in place of a read, a merge and
        // a store.
        std::memcpy(&r, &v, S);
    } else {
        r = (r & ~MASK<S>) | (v & MASK<S>);
    }
}

// The length in halfwords of an instruction with one operand of kind K
// whose absolute or immediate form carries the length in an operand byte.
template <int K>
inline uint32_t length_one(uint32_t length_byte)
{
    if constexpr (K >= ABS)
        return length_byte;
    else
        return 1 + extension(K);
}

// A flag form (and its twin after it) per operand kind: variant 2k + t.
// MEMORY: the form has a memory operand (by default, when its kind is one).
template <template <int> class H, int V, bool VALID = true, bool MEMORY = is_memory(V / 2)>
constexpr pdx_handler_t paired()
{
    if constexpr (!VALID)
        return m68000_pdx_fallback;
    else if constexpr (V & 1)
        return twin<H<V / 2>::run, MEMORY>;
    else
        return threaded<H<V / 2>::run>;
}

// A family whose members read one source operand of kind K (operand B the
// register, or the length of an absolute or immediate form; the immediate
// its extension) and hand its value to WORK::apply<S>(cpu, entry, value).
// PAIRED families have a flag form and its twin per kind (variant 2k + t),
// the others one member per kind.
template <typename WORK, int S, bool PAIRED = true>
struct source_family {
    template <int K>
    struct kind {
        [[gnu::flatten]] static const predecode_entry_t *run(pdx_run_t *r,
                                                             const predecode_entry_t *e)
        {
            uint32_t len = length_one<K>(e->b);
            WORK::template apply<S>(r->cpu, e, source<K, S>({r, e, len}, e->b, e->imm));
            return e + len;
        }
    };
    template <int V>
    static constexpr pdx_handler_t at()
    {
        if constexpr (PAIRED)
            return paired<kind, V>();
        else
            return threaded<kind<V>::run>;
    }
};

}  // namespace pdx
