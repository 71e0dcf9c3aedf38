// The 68000 switch core's inline pieces: the opcode-class dispatch, the
// access paths with their odd-address checks and the brief indexed form,
// which make the 68000's bus for the bodies every 68K core shares
// (core/cpu/m68k_ops.h), and those bodies under the names both 68000 tiers
// call. Each instruction group includes it and gets its operand forms
// inlined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/cpu/cpu.h"
#include "core/cpu/m68000/m68000.h"
#include "core/cpu/m68k_ops.h"
#include "core/memory/memory_access.h"
#include "core/scheduler/scheduler_slice.h"

// ---- Dispatch ---------------------------------------------------------------
// One handler per opcode, entered with the instruction PC recorded and PC at
// the word after the opcode. The handlers of an opcode line sit in a segment
// of 4096 indexed by the low twelve opcode bits; each instruction group
// defines the segments of its lines.

typedef void (*m68000_handler_t)(cpu_t *cpu, uint32_t op);
typedef std::array<m68000_handler_t, 4096> m68000_segment_t;

extern const m68000_segment_t m68000_segment_line0;  // immediates, bit operations, MOVEP
extern const m68000_segment_t m68000_segment_line1;  // MOVE.B
extern const m68000_segment_t m68000_segment_line2;  // MOVE.L, MOVEA.L
extern const m68000_segment_t m68000_segment_line3;  // MOVE.W, MOVEA.W
extern const m68000_segment_t m68000_segment_line4;
extern const m68000_segment_t m68000_segment_line5;  // ADDQ, SUBQ, Scc, DBcc
extern const m68000_segment_t m68000_segment_line6;  // Bcc, BRA, BSR
extern const m68000_segment_t m68000_segment_line7;  // MOVEQ
extern const m68000_segment_t m68000_segment_line8;  // OR, DIVU, DIVS, SBCD
extern const m68000_segment_t m68000_segment_line9;  // SUB, SUBA, SUBX
extern const m68000_segment_t m68000_segment_lineA;
extern const m68000_segment_t m68000_segment_lineB;  // CMP, CMPA, CMPM, EOR
extern const m68000_segment_t m68000_segment_lineC;  // AND, MULU, MULS, ABCD, EXG
extern const m68000_segment_t m68000_segment_lineD;  // ADD, ADDA, ADDX
extern const m68000_segment_t m68000_segment_lineE;  // shifts and rotates
extern const m68000_segment_t m68000_segment_lineF;
// The segments by opcode line.
extern const m68000_handler_t *const m68000_dispatch[16];

// What every 68000 tier does at the edges of a slice: the double-fault reset,
// the page tables of the privilege, the budget for the fault routines and
// the interrupts at the start; the latched fault taken as its exception and
// the interrupts at the end.
void m68000_slice_begin(cpu_t *cpu, int *budget);
void m68000_slice_end(cpu_t *cpu, int *budget);

namespace m68k {

// ---- Opcode classes -----------------------------------------------------------
// The opcodes of a line fall into classes: every opcode op of a class has
// op & ~runtime == fixed. Each class has its own handler, compiled from the
// group's decoder with the fixed bits (operation, size, addressing mode,
// condition) as template constants, so the decoding and the legality tests
// on them are done when the handler is compiled; only the runtime bits
// (register numbers, quick data, displacements) are decoded as the
// instruction runs. The handler passes the decoder fixed | (op & runtime),
// which is op with the fixed bits visible to the compiler, so the operand
// forms the decoder inlines fold to the class's mode too.
//
// A group is a struct with
//   static constexpr op_class_t op_class(uint32_t op);
//   template <uint32_t F> static void run(cpu_t *cpu, uint32_t op);
// where run<F> decodes with if constexpr on F's fixed bits.

struct op_class_t {
    uint32_t fixed;
    uint32_t runtime;
};

// The class of op whose runtime bits are those of runtime.
constexpr op_class_t op_class(uint32_t op, uint32_t runtime)
{
    return {op & ~runtime, runtime};
}

// The register bits of an effective-address field in bits 5-0 when its mode
// is not 7 (the register of mode 7 picks the mode).
constexpr uint32_t ea_register_bits(uint32_t ea_field)
{
    return ((ea_field >> 3) & 7) == 7 ? 0 : 7;
}

template <uint32_t FIXED, uint32_t RUNTIME, typename GROUP>
[[gnu::flatten]] void class_handler(cpu_t *cpu, uint32_t op)
{
    GROUP::template run<FIXED>(cpu, FIXED | (op & RUNTIME));
}

// The segment of line LINE, one handler per class of GROUP.
template <uint32_t LINE, typename GROUP>
struct line_segment {
    static constexpr uint32_t base = LINE << 12;

    // A class is listed at its lowest opcode, the one with no runtime bit set.
    static constexpr size_t count = [] {
        size_t n = 0;
        for (uint32_t i = 0; i < 4096; i++)
            n += GROUP::op_class(base | i).fixed == (base | i);
        return n;
    }();

    static constexpr std::array<op_class_t, count> classes = [] {
        std::array<op_class_t, count> list{};
        size_t n = 0;
        for (uint32_t i = 0; i < 4096; i++) {
            op_class_t c = GROUP::op_class(base | i);
            if (c.fixed == (base | i))
                list[n++] = c;
        }
        return list;
    }();

    // Every opcode lies in the class its fixed bits name.
    static constexpr bool consistent = [] {
        for (uint32_t i = 0; i < 4096; i++) {
            op_class_t c = GROUP::op_class(base | i);
            if (((base | i) & ~c.runtime) != c.fixed || (c.runtime & 0xF000) ||
                GROUP::op_class(c.fixed).runtime != c.runtime)
                return false;
        }
        return true;
    }();
    static_assert(consistent, "an opcode class must be closed under its runtime bits");

    template <size_t... I>
    static constexpr std::array<m68000_handler_t, count> handlers(std::index_sequence<I...>)
    {
        return {{&class_handler<classes[I].fixed, classes[I].runtime, GROUP>...}};
    }

    static constexpr m68000_segment_t build()
    {
        constexpr std::array<m68000_handler_t, count> by_class =
            handlers(std::make_index_sequence<count>{});
        m68000_segment_t segment{};
        for (uint32_t i = 0; i < 4096; i++) {
            uint32_t fixed = GROUP::op_class(base | i).fixed;
            size_t lo = 0, hi = count;
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (classes[mid].fixed <= fixed)
                    lo = mid;
                else
                    hi = mid;
            }
            segment[i] = by_class[lo];
        }
        return segment;
    }
};

// ---- Access paths ---------------------------------------------------------------
// A data read of size S. Words and longs at odd addresses latch an address
// error (when nothing is latched yet) and read 0, as does every word and long
// read once an address error is pending.
template <int S>
inline uint32_t read(cpu_t *cpu, uint32_t a)
{
    if constexpr (S == 1) {
        return memory_cpu_read_8(a);
    } else {
        if (__builtin_expect(a & 1, 0)) {
            if (!memory_fault_pending)
                m68000_address_error(cpu, a, 1, data_fc(cpu));
            return 0;
        }
        if (__builtin_expect(memory_fault_address_error, 0))
            return 0;
        return S == 2 ? memory_cpu_read_16(a) : memory_cpu_read_32(a);
    }
}

// A data write of size S with the same checks; nothing is written for an odd
// address or while an address error is pending.
template <int S>
inline void write(cpu_t *cpu, uint32_t a, uint32_t v)
{
    if constexpr (S == 1) {
        memory_cpu_write_8(a, (uint8_t)v);
    } else {
        if (__builtin_expect(a & 1, 0)) {
            if (!memory_fault_pending)
                m68000_address_error(cpu, a, 0, data_fc(cpu));
            return;
        }
        if (__builtin_expect(memory_fault_address_error, 0))
            return;
        if constexpr (S == 2)
            memory_cpu_write_16(a, (uint16_t)v);
        else
            memory_cpu_write_32(a, v);
    }
}

// d8(base,Xn) from a brief extension word: bit 15 picks A or D, bits 14-12
// the register, bit 11 a long or sign-extended word index; bits 10-8 are
// ignored.
inline uint32_t brief_address(const cpu_t *cpu, uint32_t base, uint16_t ext)
{
    uint32_t index = cpu->r[ext >> 12];
    if (!(ext & 0x800))
        index = sext<2>(index);
    return base + sext<1>(ext) + index;
}

// ---- The 68000's bus and its bodies ------------------------------------------------

// d8(An,Xn) and d8(PC,Xn) with the brief extension word at pc.
inline ea_loc_t brief_operand(cpu_t *cpu, uint32_t base, uint32_t pc)
{
    return {brief_address(cpu, base, memory_cpu_read_16(pc)), pc + 2, -1, 0};
}

struct m68000_bus {
    template <int S>
    static uint32_t read(cpu_t *cpu, uint32_t a)
    {
        return m68k::read<S>(cpu, a);
    }
    template <int S>
    static void write(cpu_t *cpu, uint32_t a, uint32_t v)
    {
        m68k::write<S>(cpu, a, v);
    }
    static ea_loc_t indexed(cpu_t *cpu, uint32_t base, uint32_t pc)
    {
        return brief_operand(cpu, base, pc);
    }
    static void raise_illegal(cpu_t *cpu) { m68000_raise_illegal(cpu); }
    static void raise_privilege(cpu_t *cpu) { m68000_raise_privilege(cpu); }
    static void raise_chk(cpu_t *cpu) { m68000_raise_chk(cpu); }
    static void raise_zero_divide(cpu_t *cpu) { m68000_raise_zero_divide(cpu); }
    static void reject(cpu_t *cpu, uint32_t, int) { m68000_raise_illegal(cpu); }
    static constexpr bool restartable_pairs = false;
    static constexpr bool chk_clears_n = false;
    static constexpr bool bcd_clears_v = false;
    static constexpr bool movem_stores_moved_base = false;
};

using ops = exec<m68000_bus>;

// The shared bodies under the names both 68000 tiers call them by.
template <int S>
inline void write_result(cpu_t *cpu, uint32_t a, uint32_t v)
{
    ops::write_result<S>(cpu, a, v);
}
inline void push32(cpu_t *cpu, uint32_t v)
{
    ops::push32(cpu, v);
}
template <int S>
inline ea_loc_t ea_locate(cpu_t *cpu, uint32_t ea)
{
    return ops::ea_locate<S>(cpu, ea);
}
template <int S>
inline uint32_t ea_address(cpu_t *cpu, uint32_t ea)
{
    return ops::ea_address<S>(cpu, ea);
}
template <int S>
inline uint32_t ea_read(cpu_t *cpu, uint32_t ea)
{
    return ops::ea_read<S>(cpu, ea);
}
template <int S>
inline void ea_write(cpu_t *cpu, uint32_t ea, uint32_t v)
{
    ops::ea_write<S>(cpu, ea, v);
}
template <int S, typename F>
inline void ea_modify(cpu_t *cpu, uint32_t ea, F fn)
{
    ops::ea_modify<S>(cpu, ea, fn);
}
template <int S, typename F>
inline void predec_pair(cpu_t *cpu, uint32_t op, F fn)
{
    ops::predec_pair<S>(cpu, op, fn);
}
template <int S>
inline void neg_ea(cpu_t *cpu, uint32_t ea)
{
    ops::neg_ea<S>(cpu, ea);
}
template <int S>
inline void negx_ea(cpu_t *cpu, uint32_t ea)
{
    ops::negx_ea<S>(cpu, ea);
}
template <int S>
inline void not_ea(cpu_t *cpu, uint32_t ea)
{
    ops::not_ea<S>(cpu, ea);
}
inline void nbcd_ea(cpu_t *cpu, uint32_t ea)
{
    ops::nbcd_ea(cpu, ea);
}
inline void tas_ea(cpu_t *cpu, uint32_t ea)
{
    ops::tas_ea(cpu, ea);
}
template <int S>
inline void compare_memory(cpu_t *cpu, uint32_t op)
{
    ops::compare_memory<S>(cpu, op);
}
inline void shift_memory(cpu_t *cpu, uint32_t op)
{
    ops::shift_memory(cpu, op);
}
inline void decrement_and_branch(cpu_t *cpu, uint32_t op, uint32_t cc)
{
    ops::decrement_and_branch(cpu, op, cc);
}
inline void jump(cpu_t *cpu, uint32_t op, bool subroutine)
{
    ops::jump(cpu, op, subroutine);
}
inline void link(cpu_t *cpu, uint32_t reg)
{
    ops::link(cpu, reg);
}
inline void unlink(cpu_t *cpu, uint32_t reg)
{
    ops::unlink(cpu, reg);
}
inline void return_subroutine(cpu_t *cpu)
{
    ops::return_subroutine(cpu);
}
inline void return_restore(cpu_t *cpu)
{
    ops::return_restore(cpu);
}
inline void move_usp(cpu_t *cpu, uint32_t reg, bool to_usp)
{
    ops::move_usp(cpu, reg, to_usp);
}
inline void stop(cpu_t *cpu)
{
    ops::stop(cpu);
}
inline void check_bounds(cpu_t *cpu, uint32_t op)
{
    ops::check_bounds(cpu, op);
}
inline void status_immediate(cpu_t *cpu, uint32_t op)
{
    ops::status_immediate(cpu, op);
}
inline void move_to_sr(cpu_t *cpu, uint32_t ea)
{
    ops::move_to_sr(cpu, ea);
}
template <int S, bool PREDEC>
inline uint32_t read_stepped(cpu_t *cpu, uint32_t reg)
{
    return ops::read_stepped<S, PREDEC>(cpu, reg);
}
template <int S, bool PREDEC>
inline void write_stepped(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    ops::write_stepped<S, PREDEC>(cpu, reg, value);
}

// ---- Program control and status ------------------------------------------------------
// The bodies that both tiers run for these instructions.

// Bcc, BRA and BSR (condition 1): a zero byte displacement takes the word
// after the opcode; $FF is -1 on the 68000, not a long displacement. BSR
// branches even when its push faulted.
inline void branch(cpu_t *cpu, uint32_t op, uint32_t cc)
{
    uint32_t base = cpu->insn_pc + 2;
    uint32_t disp = op & 0xFF;
    if (disp == 0)
        disp = sext<2>(fetch16(cpu));
    else
        disp = sext<1>(disp);
    if (cc == 1) {
        push32(cpu, cpu->pc);
        cpu->pc = base + disp;
    } else if (condition(cpu, cc)) {
        cpu->pc = base + disp;
    }
}

// RTE: the 6-byte frame.
inline void return_exception(cpu_t *cpu)
{
    if (!cpu->s) {
        m68000_raise_privilege(cpu);
        return;
    }
    uint32_t sp = cpu->a[7];
    uint16_t sr = (uint16_t)read<2>(cpu, sp);
    cpu->pc = read<4>(cpu, sp + 2);
    cpu->a[7] = sp + 6;
    // An odd stack pointer read nothing: writing that SR would leave
    // supervisor mode and swap the stacks under the address error's frame,
    // so the SR stays as it is.
    if (!memory_fault_address_error)
        cpu_set_sr(cpu, sr);
}

}  // namespace m68k
