// The 68020 switch core's inline pieces: the access paths (no address
// errors), the brief and full-format indexed forms with scale and memory
// indirection, which make the 68020's bus for the shared bodies
// (core/cpu/m68k_ops.h), and the vector offsets.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "core/cpu/cpu.h"
#include "core/cpu/m68020/m68020.h"
#include "core/cpu/m68k_ops.h"
#include "core/cpu/mmu.h"
#include "core/memory/memory_access.h"
#include "core/scheduler/scheduler_slice.h"

namespace m68020 {

using namespace m68k;

constexpr uint32_t VEC_BUS_ERROR = 8;
constexpr uint32_t VEC_ILLEGAL = 16;
constexpr uint32_t VEC_ZERO_DIVIDE = 20;
constexpr uint32_t VEC_CHK = 24;
constexpr uint32_t VEC_TRAPV = 28;
constexpr uint32_t VEC_PRIVILEGE = 32;
constexpr uint32_t VEC_TRACE = 36;
constexpr uint32_t VEC_LINE_A = 40;
constexpr uint32_t VEC_LINE_F = 44;
constexpr uint32_t VEC_FORMAT_ERROR = 56;
constexpr uint32_t VEC_TRAP0 = 128;

// Data reads and writes of S bytes through the tables in force; a faulting
// read gives all ones. There is no address error.
template <int S>
inline uint32_t read(cpu_t *, uint32_t a)
{
    return memory_cpu_read_sized<S>(a);
}

template <int S>
inline void write(cpu_t *, uint32_t a, uint32_t v)
{
    memory_cpu_write_sized<S>(a, v);
}

// The index of an extension word: Dn or An (bit 15, bits 14-12), its
// sign-extended low word or whole long (bit 11), scaled by bits 10-9.
inline uint32_t scaled_index(const cpu_t *cpu, uint32_t ext)
{
    uint32_t index = cpu->r[(ext >> 12) & 15];
    if (!(ext & 0x800))
        index = sext<2>(index);
    return index << ((ext >> 9) & 3);
}

// The address of a full-format extension word w over base; the words after
// w are read from *p on, which ends past them. Out of line: the brief format
// is the common one, and every handler that inlines the indexed modes would
// otherwise carry this too.
uint32_t full_ext_address(cpu_t *cpu, uint32_t w, uint32_t base, uint32_t *p);

// d8(base,Xn*scale) or the full format, with the extension word at pc.
inline ea_loc_t indexed_operand(cpu_t *cpu, uint32_t base, uint32_t pc)
{
    uint32_t ext = memory_cpu_read_16(pc);
    uint32_t p = pc + 2;
    if (__builtin_expect(!(ext & 0x100), 1))
        return {base + sext<1>(ext) + scaled_index(cpu, ext), p, -1, 0};
    uint32_t addr = full_ext_address(cpu, ext, base, &p);
    return {addr, p, -1, 0};
}

struct bus {
    template <int S>
    static uint32_t read(cpu_t *cpu, uint32_t a)
    {
        return m68020::read<S>(cpu, a);
    }
    template <int S>
    static void write(cpu_t *cpu, uint32_t a, uint32_t v)
    {
        m68020::write<S>(cpu, a, v);
    }
    static ea_loc_t indexed(cpu_t *cpu, uint32_t base, uint32_t pc)
    {
        return indexed_operand(cpu, base, pc);
    }
    static void raise_illegal(cpu_t *cpu) { m68020_raise_illegal(cpu); }
    static void raise_privilege(cpu_t *cpu) { m68020_raise_privilege(cpu); }
    static void raise_chk(cpu_t *cpu) { m68020_raise_chk(cpu); }
    static void raise_zero_divide(cpu_t *cpu) { m68020_raise_zero_divide(cpu); }
    static void reject(cpu_t *cpu, uint32_t ea, int size);
    static constexpr bool restartable_pairs = true;
    static constexpr bool chk_clears_n = true;
    static constexpr bool bcd_clears_v = true;
    static constexpr bool movem_stores_moved_base = true;
};

using ops = exec<bus>;

// Raises the illegal-instruction exception for an operand form that is not
// accepted, after stepping over its extension words.
inline void bus::reject(cpu_t *cpu, uint32_t ea, int size)
{
    m68020_skip_ea_ext(cpu, (int)((ea >> 3) & 7), (int)(ea & 7), size);
    m68020_raise_illegal(cpu);
}

inline void reject(cpu_t *cpu, uint32_t ea, int size)
{
    bus::reject(cpu, ea, size);
}

// Size field 0-2 to a call of fn with the operand bytes as template value.
template <typename F>
inline void by_size(uint32_t size_field, F fn)
{
    if (size_field == 0)
        fn.template operator()<1>();
    else if (size_field == 1)
        fn.template operator()<2>();
    else
        fn.template operator()<4>();
}

// Runs fn, an instruction that consumes X (and Z); when one of its accesses
// faulted the flags are left as they were, so that a restart gives the
// result of one execution.
template <typename F>
inline void keeping_flags_on_fault(cpu_t *cpu, F fn)
{
    uint8_t ccr = get_ccr(cpu);
    fn();
    if (memory_fault_pending)
        set_ccr(cpu, ccr);
}

using line_handler_t = void (*)(cpu_t *, uint32_t);

// The opcode table of a model: a routine per opcode, so that the common
// forms skip the decode of their line. Those forms, which every model of the
// family runs alike, have handlers of their own that know the operation,
// size and addressing mode; every other opcode goes to the model's routine
// for its line. Each group of lines enters its own forms (the line's file
// keeps the bodies they share with the line routine).
void fill_line0(line_handler_t *table);
void fill_moves(line_handler_t *table);  // lines 1-3 and 6
void fill_line4(line_handler_t *table);
void fill_arith(line_handler_t *table);  // lines 5, 8, 9, B, C and D
void fill_lineE(line_handler_t *table);

// lines: the model's routine for each line.
void build_opcode_table(line_handler_t *table, const line_handler_t (&lines)[16]);

// The mode index of an operand field: the mode, or 7 + register for mode 7
// (as in the addressing-mode sets).
constexpr uint32_t mode_index(uint32_t ea)
{
    uint32_t mode = (ea >> 3) & 7;
    return mode < 7 ? mode : 7 + (ea & 7);
}

// Whether mode index k is in an addressing-mode set.
constexpr bool in_set(uint32_t set, uint32_t k)
{
    return k < 12 && ((set >> k) & 1);
}

// A register operand or an immediate source has a handler of its own; the
// memory operands share one that decodes them, as the access dominates
// there and a handler per mode would multiply the code.
template <uint32_t K>
constexpr uint32_t operand_form = K <= 1 || K == 11 ? K : ANY_MODE;

// The handlers of an operation by mode index (0-11). Op gives the set of
// mode indices it takes, SET, and its handler for a mode, run<K> (a
// function or a pointer); nullptr where the line routine serves.
template <typename Op, uint32_t K>
constexpr line_handler_t form_at()
{
    if constexpr (in_set(Op::SET, K))
        return Op::template run<operand_form<K>>;
    else
        return nullptr;
}

template <typename Op, size_t... K>
constexpr std::array<line_handler_t, 12> mode_forms(std::index_sequence<K...>)
{
    return {form_at<Op, (uint32_t)K>()...};
}

template <typename Op>
constexpr std::array<line_handler_t, 12> mode_forms()
{
    return mode_forms<Op>(std::make_index_sequence<12>{});
}

// The same for Op<S> by size field 0-2 (byte, word, long).
template <template <int> typename Op>
constexpr std::array<std::array<line_handler_t, 12>, 3> sized_forms()
{
    return {mode_forms<Op<1>>(), mode_forms<Op<2>>(), mode_forms<Op<4>>()};
}

// Op::run<CC> by condition 0-15.
template <typename Op, size_t... CC>
constexpr std::array<line_handler_t, 16> condition_forms(std::index_sequence<CC...>)
{
    return {Op::template run<(uint32_t)CC>...};
}

template <typename Op>
constexpr std::array<line_handler_t, 16> condition_forms()
{
    return condition_forms<Op>(std::make_index_sequence<16>{});
}

// Enters forms for the 64 operand fields of base where one has a handler.
inline void fill_modes(line_handler_t *table, uint32_t base,
                       const std::array<line_handler_t, 12> &forms)
{
    for (uint32_t ea = 0; ea < 64; ea++) {
        uint32_t k = mode_index(ea);
        if (k < 12 && forms[k])
            table[base | ea] = forms[k];
    }
}

template <void (*F)(cpu_t *)>
void without_opcode(cpu_t *cpu, uint32_t)
{
    F(cpu);
}

// The table of a model whose lines 0, 4, A and F are the ones given, built
// on first use.
template <line_handler_t Line0, line_handler_t Line4, void (*LineA)(cpu_t *), line_handler_t LineF>
const line_handler_t *opcode_table()
{
    static line_handler_t table[0x10000];
    static const bool built = [] {
        const line_handler_t lines[16] = {
            Line0,        m68020_line_move, m68020_line_move,      m68020_line_move,
            Line4,        m68020_line5,     m68020_line6,          m68020_line7,
            m68020_line8, m68020_line9,     without_opcode<LineA>, m68020_lineB,
            m68020_lineC, m68020_lineD,     m68020_lineE,          LineF,
        };
        build_opcode_table(table, lines);
        return true;
    }();
    (void)built;
    return table;
}

// The slice frame's pieces for the 68020 and the models that share its
// lines (the 68030), with the line-F routine of the model.
template <line_handler_t LineF>
struct switch_model {
    static void hard_reset(cpu_t *cpu) { m68020_hard_reset(cpu); }
    static void fault_pc_slice(cpu_t *cpu, int *budget) { m68020_fault_pc_slice(cpu, budget); }
    static const line_handler_t *opcode_table()
    {
        return m68020::opcode_table<m68020_line0, m68020_line4, m68020_raise_line_a, LineF>();
    }
    static void dispatch(cpu_t *cpu, uint32_t op) { opcode_table()[op](cpu, op); }
    static bool mmu_fault(const cpu_t *cpu)
    {
        return cpu->mmu && cpu->mmu->enabled && memory_fault_mmu;
    }
    static void access_fault(cpu_t *cpu, uint32_t address, int read)
    {
        m68020_access_fault_restart(cpu, address, read);
    }
    static void bus_error(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
    {
        m68020_bus_error_exception(cpu, address, read, pc);
    }
    static void trace(cpu_t *cpu)
    {
        m68020_exception_entry(cpu, m68020::VEC_TRACE, cpu->pc, cpu_get_sr(cpu), 2);
    }
};

}  // namespace m68020
