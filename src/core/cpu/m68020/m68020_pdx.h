// The frame of the 68020-family predecoded executor's handlers, shared by
// the run loop and control flow (m68020_pdx.cpp) and the data handlers
// (m68020_pdx_steps.h): the loop state, the handler table and its
// dispatch, the instruction prologue and the operand kinds of the entries.
//
// Register operands are byte offsets into cpu_t: Dn is 4 + 4n, An 36 + 4n.
// Engine thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68020/m68020_predecode.h"
#include "core/cpu/predecode.h"
#include "core/cpu/predecode_ids.h"

namespace m68020_pdx {

using namespace m68020;

// The loop state a handler sees. The tier's pieces serve the handlers whose
// work differs between the models that share these blocks.
struct run_t {
    cpu_t *cpu;
    const m68k_pdx_tier_t *tier;
    const predecode_entry_t *entries;
    const uint16_t *copy;  // the block's host-order copy of its page
    const uint8_t *page;   // the block's host page, in guest byte order
    uint32_t page_base;
    int *budget;
    // The chain of handlers runs while the budget is above this (at least
    // 1: the slice's last instruction takes the loop's careful way).
    int floor;
    // The last entry dispatched from the block, written as the chain ends.
    const predecode_entry_t *last;
};

// A step runs the entry and returns the entry to go on with, or null to
// leave through the loop head with PC written. A table handler is a step
// that goes on to dispatch the next entry itself (chained), so each handler
// ends in an indirect jump of its own, which the host predicts far better
// than one shared jump in the loop; it returns null for the loop head, or
// the entry it did not dispatch.
//
// Along the chain the budget lives in left, a host register: the handlers
// that only touch registers never store it. A handler stores it exactly
// before anything it calls may read or change *budget (the memory slow
// paths, exceptions, the generic routines) and takes it back after, and
// every way out of the chain leaves *budget exact.
typedef const predecode_entry_t *(*step_t)(run_t *run, const predecode_entry_t *e);
typedef const predecode_entry_t *(*handler_t)(run_t *run, const predecode_entry_t *e, int left);

// Handlers by id & ID_MASK; give_back takes the loop's careful way. The
// rows above the predecoder's ids hold give_back too, so the dispatch needs
// no range test.
constexpr uint32_t TABLE_SIZE = 2048;
constexpr uint32_t ID_MASK = TABLE_SIZE - 1;
static_assert(M68K_HANDLER_COUNT <= TABLE_SIZE, "every id has a table row");
[[gnu::visibility("hidden")]] extern std::array<handler_t, TABLE_SIZE> table;

// The chain never grows more than this many handlers deep, for a build
// whose handlers call rather than jump to the next.
constexpr int CHAIN_LIMIT = 1024;

// Dispatches entry e with left units of budget while they are above the
// floor; otherwise stores them, with prev (the entry dispatched before e)
// as the last, and gives e back to the loop.
[[gnu::always_inline]] inline const predecode_entry_t *
dispatch(run_t *run, const predecode_entry_t *e, int left, const predecode_entry_t *prev)
{
    if (left > run->floor)
        return table[e->id & ID_MASK](run, e, left - 1);
    *run->budget = left;
    run->last = prev;
    return e;
}

// The table's handler of the ids the loop runs itself: the entry back to
// the loop with its budget unit.
const predecode_entry_t *give_back(run_t *run, const predecode_entry_t *e, int left);

// What a handler does after its step: the next entry dispatched with the
// budget, reloaded unless the step was register-only (registers); or, at a
// null step, the budget stored and e the last.
[[gnu::always_inline]] inline const predecode_entry_t *go_on(run_t *run, const predecode_entry_t *e,
                                                             const predecode_entry_t *next,
                                                             int left, bool registers)
{
    if (!next) {
        if (registers)
            *run->budget = left;
        run->last = e;
        return nullptr;
    }
    if (!registers)
        left = *run->budget;
    return dispatch(run, next, left, e);
}

// A table handler's work around its step: the budget stored first unless
// the step is register-only (registers).
[[gnu::always_inline]] inline const predecode_entry_t *
run_step(run_t *run, const predecode_entry_t *e, int left, step_t step, bool registers)
{
    if (!registers)
        *run->budget = left;
    return go_on(run, e, step(run, e), left, registers);
}

// The same out of line, the step called: the address-sanitised test build
// checks behaviour, not speed, and instrumenting a copy in every handler
// would double its compile time.
const predecode_entry_t *run_step_out_of_line(run_t *run, const predecode_entry_t *e, int left,
                                              step_t step, bool registers);

// The table handler of a step; REGISTERS for a step that calls nothing
// that reads or changes the budget (registers, flags and the entry only).
template <step_t STEP, bool REGISTERS = false>
const predecode_entry_t *chained(run_t *run, const predecode_entry_t *e, int left)
{
#if defined(__SANITIZE_ADDRESS__)
    return run_step_out_of_line(run, e, left, STEP, REGISTERS);
#else
    return run_step(run, e, left, STEP, REGISTERS);
#endif
}

// The table handler of a register-only step.
template <step_t STEP>
constexpr handler_t local = chained<STEP, true>;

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

// Writes the low S bytes of the register at offset, keeping the rest. The
// store is of the whole register: the compiler would narrow it to the low
// bytes, and a later handler's read of all 32 bits would then wait for the
// narrow store to retire rather than take its value forwarded.
template <int S>
inline void set_reg(cpu_t *cpu, uint32_t offset, uint32_t v)
{
    uint32_t &r = reg_at(cpu, offset);
    uint32_t merged = S == 4 ? v : (r & ~MASK<S>) | (v & MASK<S>);
    if constexpr (S != 4)
        asm("" : "+r"(merged));
    r = merged;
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

// The data handlers' ids (m68020_pdx_steps.h): MOVE, MOVEA, ADDA, SUBA,
// CLR, the one-register runs, shifts, divide, bits, CMPM, EXG and BCD; the
// <ea>,Dn runs, CMPA, TST and the word multiplies; the Dn,<ea>, immediate
// and quick runs.
void fill_move(handler_t *table);
void fill_alu(handler_t *table);
void fill_alu_ea(handler_t *table);

}  // namespace m68020_pdx
