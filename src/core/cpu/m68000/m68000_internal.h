// The switch core's shared inline pieces: operand sizes, the validity sets of
// the addressing modes, the access paths with their odd-address checks, the
// effective-address forms, the flag rules and the conditions. Each
// instruction group includes it and gets its operand forms inlined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/cpu/cpu.h"
#include "core/cpu/m68000/m68000.h"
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

// ---- Operand sizes ----------------------------------------------------------

template <int S>
constexpr uint32_t MASK = S == 1   ? 0xFFu
                          : S == 2 ? 0xFFFFu
                                   : 0xFFFFFFFFu;
template <int S>
constexpr uint32_t MSB = S == 1   ? 0x80u
                         : S == 2 ? 0x8000u
                                  : 0x80000000u;

// Sign extension of a size-S value to 32 bits.
template <int S>
inline uint32_t sext(uint32_t v)
{
    if constexpr (S == 1)
        return (uint32_t)(int32_t)(int8_t)v;
    else if constexpr (S == 2)
        return (uint32_t)(int32_t)(int16_t)v;
    else
        return v;
}

// The operand bytes of a size field of 0, 1 or 2: byte, word, long.
template <uint32_t SIZE_FIELD>
constexpr int size_bytes = SIZE_FIELD == 0   ? 1
                           : SIZE_FIELD == 1 ? 2
                                             : 4;

// ---- Addressing-mode sets ---------------------------------------------------
// Bit i of a set stands for mode index i: 0-6 the modes 0-6, 7 + register for
// mode 7 (abs.W, abs.L, d16(PC), d8(PC,Xn), #imm); 12-14 are never valid.

constexpr uint32_t SET_ALL = 0xFFF;
constexpr uint32_t SET_DATA = 0xFFD;
constexpr uint32_t SET_DATA_NO_IMM = 0x7FD;
constexpr uint32_t SET_ALTERABLE = 0x1FF;
constexpr uint32_t SET_DATA_ALT = 0x1FD;
constexpr uint32_t SET_MEM_ALT = 0x1FC;
constexpr uint32_t SET_CONTROL = 0x7E4;
constexpr uint32_t SET_CONTROL_POSTINC = 0x7EC;
constexpr uint32_t SET_CONTROL_ALT_PREDEC = 0x1F4;

constexpr bool ea_valid(uint32_t set, uint32_t ea)
{
    uint32_t mode = (ea >> 3) & 7;
    uint32_t index = mode < 7 ? mode : 7 + (ea & 7);
    return (set >> index) & 1;
}

// ---- Status --------------------------------------------------------------------

inline int data_fc(const cpu_t *cpu)
{
    return cpu->s ? 5 : 1;
}

inline void set_ccr(cpu_t *cpu, uint32_t v)
{
    cpu->x = (v >> 4) & 1;
    cpu->n = (v >> 3) & 1;
    cpu->z = (v >> 2) & 1;
    cpu->v = (v >> 1) & 1;
    cpu->c = v & 1;
}

// ---- Access paths ---------------------------------------------------------------

inline uint16_t fetch16(cpu_t *cpu)
{
    uint16_t w = memory_cpu_read_16(cpu->pc);
    cpu->pc += 2;
    return w;
}

inline uint32_t fetch32(cpu_t *cpu)
{
    uint32_t l = memory_cpu_read_32(cpu->pc);
    cpu->pc += 4;
    return l;
}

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

// The write of an instruction's result: skipped once any fault is latched.
template <int S>
inline void write_result(cpu_t *cpu, uint32_t a, uint32_t v)
{
    if (!memory_fault_pending)
        write<S>(cpu, a, v);
}

// Pushes a long at A7 - 4; A7 moves only when nothing faulted.
inline void push32(cpu_t *cpu, uint32_t v)
{
    uint32_t sp = cpu->a[7] - 4;
    write<4>(cpu, sp, v);
    if (!memory_fault_pending)
        cpu->a[7] = sp;
}

// ---- Registers ------------------------------------------------------------------

// Writes the low S bytes of data register n, keeping the rest.
template <int S>
inline void set_d(cpu_t *cpu, uint32_t n, uint32_t v)
{
    if constexpr (S == 4)
        cpu->d[n] = v;
    else
        cpu->d[n] = (cpu->d[n] & ~MASK<S>) | (v & MASK<S>);
}

// ---- Effective addresses ---------------------------------------------------------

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

// A memory operand located without side effects: its address, the PC past
// its extension words, and the address register (r index, -1 for none) that
// (An)+ or -(An) changes with its new value.
struct ea_loc_t {
    uint32_t addr;
    uint32_t pc;
    int reg;
    uint32_t reg_value;
};

// Modes 2-11 of an operand of S bytes; a byte through A7 moves it by 2. A
// byte immediate is the low byte of its word.
template <int S>
inline ea_loc_t ea_locate(cpu_t *cpu, uint32_t ea)
{
    uint32_t reg = ea & 7;
    uint32_t pc = cpu->pc;
    uint32_t an = cpu->a[reg];
    constexpr uint32_t step = S;
    switch ((ea >> 3) & 7) {
    case 2:
        return {an, pc, -1, 0};
    case 3: {
        uint32_t inc = (S == 1 && reg == 7) ? 2 : step;
        return {an, pc, (int)(8 + reg), an + inc};
    }
    case 4: {
        uint32_t dec = (S == 1 && reg == 7) ? 2 : step;
        return {an - dec, pc, (int)(8 + reg), an - dec};
    }
    case 5:
        return {an + sext<2>(memory_cpu_read_16(pc)), pc + 2, -1, 0};
    case 6:
        return {brief_address(cpu, an, memory_cpu_read_16(pc)), pc + 2, -1, 0};
    default:
        break;
    }
    switch (reg) {
    case 0:
        return {sext<2>(memory_cpu_read_16(pc)), pc + 2, -1, 0};
    case 1:
        return {memory_cpu_read_32(pc), pc + 4, -1, 0};
    case 2:
        return {pc + sext<2>(memory_cpu_read_16(pc)), pc + 2, -1, 0};
    case 3:
        return {brief_address(cpu, pc, memory_cpu_read_16(pc)), pc + 2, -1, 0};
    case 4:
        return {S == 1 ? pc + 1 : pc, pc + (S == 4 ? 4 : 2), -1, 0};
    default:
        return {0, pc, -1, 0};
    }
}

inline void ea_commit(cpu_t *cpu, const ea_loc_t &loc)
{
    cpu->pc = loc.pc;
    if (loc.reg >= 0)
        cpu->r[loc.reg] = loc.reg_value;
}

// The address of a memory operand with its side effects applied.
template <int S>
inline uint32_t ea_address(cpu_t *cpu, uint32_t ea)
{
    ea_loc_t loc = ea_locate<S>(cpu, ea);
    ea_commit(cpu, loc);
    return loc.addr;
}

// A source operand of any mode, with its side effects (extension words,
// (An)+ and -(An) before the read).
template <int S>
inline uint32_t ea_read(cpu_t *cpu, uint32_t ea)
{
    uint32_t mode = (ea >> 3) & 7;
    if (mode == 0)
        return cpu->d[ea & 7] & MASK<S>;
    if (mode == 1)
        return cpu->a[ea & 7] & MASK<S>;
    if (mode == 7 && (ea & 7) == 4) {
        if constexpr (S == 4)
            return fetch32(cpu);
        else
            return fetch16(cpu) & MASK<S>;
    }
    return read<S>(cpu, ea_address<S>(cpu, ea));
}

// A destination that is written without being read (MOVE, CLR, Scc, MOVE
// from SR): a data register keeps its upper bytes; memory is written only
// while no fault is latched.
template <int S>
inline void ea_write(cpu_t *cpu, uint32_t ea, uint32_t v)
{
    if (((ea >> 3) & 7) == 0) {
        set_d<S>(cpu, ea & 7, v);
        return;
    }
    write_result<S>(cpu, ea_address<S>(cpu, ea), v);
}

// Read-modify-write of a data register or memory operand: locate without
// side effects, read, compute (fn sets the flags), apply the side effects,
// write unless a fault is latched, and give a changed address register its
// old value back when a fault is latched.
template <int S, typename F>
inline void ea_modify(cpu_t *cpu, uint32_t ea, F fn)
{
    if (((ea >> 3) & 7) == 0) {
        uint32_t reg = ea & 7;
        set_d<S>(cpu, reg, fn(cpu->d[reg] & MASK<S>));
        return;
    }
    ea_loc_t loc = ea_locate<S>(cpu, ea);
    uint32_t result = fn(read<S>(cpu, loc.addr));
    uint32_t saved = loc.reg >= 0 ? cpu->r[loc.reg] : 0;
    ea_commit(cpu, loc);
    write_result<S>(cpu, loc.addr, result);
    if (memory_fault_pending && loc.reg >= 0)
        cpu->r[loc.reg] = saved;
}

// -(Ay),-(Ax) of ADDX, SUBX, ABCD and SBCD: both registers decremented before
// their reads; the result is written unless an address error is pending
// (a bus error on a read does not stop the write), and both registers get
// their old values back when any fault is latched.
template <int S, typename F>
inline void predec_pair(cpu_t *cpu, uint32_t op, F fn)
{
    uint32_t ry = op & 7, rx = (op >> 9) & 7;
    uint32_t old_y = cpu->a[ry], old_x = cpu->a[rx];
    cpu->a[ry] -= (S == 1 && ry == 7) ? 2 : (uint32_t)S;
    uint32_t src = read<S>(cpu, cpu->a[ry]);
    cpu->a[rx] -= (S == 1 && rx == 7) ? 2 : (uint32_t)S;
    uint32_t dst_addr = cpu->a[rx];
    uint32_t dst = read<S>(cpu, dst_addr);
    uint32_t r = fn(dst, src);
    if (!memory_fault_address_error)
        write<S>(cpu, dst_addr, r);
    if (memory_fault_pending) {
        cpu->a[ry] = old_y;
        cpu->a[rx] = old_x;
    }
}

// ---- Flags ------------------------------------------------------------------------
// N keeps the result's sign bit in place; Z, V, C and X are 0 or 1.

template <int S>
inline void set_nz(cpu_t *cpu, uint32_t r)
{
    cpu->n = r & MSB<S>;
    cpu->z = (r & MASK<S>) == 0;
}

template <int S>
inline uint32_t logic_flags(cpu_t *cpu, uint32_t r)
{
    set_nz<S>(cpu, r);
    cpu->v = 0;
    cpu->c = 0;
    return r & MASK<S>;
}

// d + s (+ X for ADDX): N, V, C; Z as the caller wants it.
template <int S>
inline uint32_t add_core(cpu_t *cpu, uint32_t d, uint32_t s, uint32_t x)
{
    uint32_t r = (d + s + x) & MASK<S>;
    cpu->n = r & MSB<S>;
    cpu->v = (((s ^ r) & (d ^ r)) & MSB<S>) != 0;
    cpu->c = (((s & d) | (~r & (s | d))) & MSB<S>) != 0;
    return r;
}

// d - s (- X for SUBX, NEGX): N, V, C.
template <int S>
inline uint32_t sub_core(cpu_t *cpu, uint32_t d, uint32_t s, uint32_t x)
{
    uint32_t r = (d - s - x) & MASK<S>;
    cpu->n = r & MSB<S>;
    cpu->v = (((s ^ d) & (r ^ d)) & MSB<S>) != 0;
    cpu->c = (((s & ~d) | (r & ~d) | (s & r)) & MSB<S>) != 0;
    return r;
}

// ADD and SUB, and with extend ADDX, SUBX and NEGX: X, N, V, C of d + s or
// d - s (X added or subtracted too with extend); Z from the result, or with
// extend cleared only for a non-zero result.
template <int S, bool SUB, bool EXTEND>
inline uint32_t alu_arith(cpu_t *cpu, uint32_t d, uint32_t s)
{
    uint32_t x = EXTEND && cpu->x ? 1 : 0;
    uint32_t r = SUB ? sub_core<S>(cpu, d, s, x) : add_core<S>(cpu, d, s, x);
    if (!EXTEND)
        cpu->z = r == 0;
    else if (r)
        cpu->z = 0;
    cpu->x = cpu->c;
    return r;
}

template <int S>
inline uint32_t alu_add(cpu_t *cpu, uint32_t d, uint32_t s)
{
    return alu_arith<S, false, false>(cpu, d, s);
}
template <int S>
inline uint32_t alu_sub(cpu_t *cpu, uint32_t d, uint32_t s)
{
    return alu_arith<S, true, false>(cpu, d, s);
}
template <int S>
inline uint32_t alu_addx(cpu_t *cpu, uint32_t d, uint32_t s)
{
    return alu_arith<S, false, true>(cpu, d, s);
}
template <int S>
inline uint32_t alu_subx(cpu_t *cpu, uint32_t d, uint32_t s)
{
    return alu_arith<S, true, true>(cpu, d, s);
}

// CMP: N, Z, V, C of d - s; X untouched.
template <int S>
inline void alu_cmp(cpu_t *cpu, uint32_t d, uint32_t s)
{
    uint32_t r = sub_core<S>(cpu, d, s, 0);
    cpu->z = r == 0;
}

// ---- Conditions ------------------------------------------------------------------

inline bool condition(const cpu_t *cpu, uint32_t cc)
{
    bool n = cpu->n != 0, z = cpu->z != 0, v = cpu->v != 0, c = cpu->c != 0;
    switch (cc & 15) {
    case 0:
        return true;
    case 1:
        return false;
    case 2:
        return !c && !z;
    case 3:
        return c || z;
    case 4:
        return !c;
    case 5:
        return c;
    case 6:
        return !z;
    case 7:
        return z;
    case 8:
        return !v;
    case 9:
        return v;
    case 10:
        return !n;
    case 11:
        return n;
    case 12:
        return n == v;
    case 13:
        return n != v;
    case 14:
        return !z && n == v;
    default:
        return z || n != v;
    }
}

// ---- Shifts and rotates ------------------------------------------------------------
// No result depends on what a host shift does with a count of 32 or more.

// The shift and rotate kinds in the order of the opcode field.
enum ShiftKind : uint32_t { AS = 0, LS = 1, ROX = 2, RO = 3 };

// v shifted left or right by n (0-64); 0 when n reaches 32.
inline uint32_t shift_left(uint32_t v, uint32_t n)
{
    return n >= 32 ? 0 : v << n;
}
inline uint32_t shift_right(uint32_t v, uint32_t n)
{
    return n >= 32 ? 0 : v >> n;
}
// Bit i of v as 0 or 1; 0 for i outside 0-31.
inline uint32_t bit_at(uint32_t v, uint32_t i)
{
    return i >= 32 ? 0 : (v >> i) & 1;
}

// One shift or rotate of the W-bit operand v (upper bits 0) by n (0-63):
// the result with N, Z, V, C and X set as the register forms set them.
template <int S>
inline uint32_t shift_value(cpu_t *cpu, ShiftKind kind, bool left, uint32_t v, uint32_t n)
{
    constexpr uint32_t W = 8 * S;
    constexpr uint32_t M = MASK<S>;
    uint32_t r;
    if (n == 0) {
        cpu->v = 0;
        cpu->c = kind == ROX ? cpu->x : 0;
        set_nz<S>(cpu, v);
        return v;
    }
    switch (kind) {
    case AS:
    case LS:
        if (left) {
            r = shift_left(v, n) & M;
            uint32_t c = n <= W ? bit_at(v, W - n) : 0;
            cpu->c = cpu->x = c;
            if (kind == LS) {
                cpu->v = 0;
            } else if (n < W) {
                // V: the top n + 1 bits were not all equal.
                uint32_t top = (M << (W - 1 - n)) & M;
                uint32_t t = v & top;
                cpu->v = t != 0 && t != top;
            } else {
                cpu->v = v != 0;
            }
        } else {
            uint32_t sign = kind == AS ? bit_at(v, W - 1) : 0;
            if (n >= W) {
                r = sign ? M : 0;
                cpu->c = cpu->x = n == W ? bit_at(v, W - 1) : sign;
            } else {
                r = v >> n;
                if (sign)
                    r |= (M << (W - n)) & M;
                cpu->c = cpu->x = bit_at(v, n - 1);
            }
            cpu->v = 0;
        }
        break;
    case RO: {
        uint32_t k = n % W;
        r = k == 0 ? v : left ? ((v << k) | (v >> (W - k))) & M : ((v >> k) | (v << (W - k))) & M;
        cpu->c = left ? r & 1 : bit_at(r, W - 1);
        cpu->v = 0;
        break;
    }
    default: {  // ROX: X and the operand as one (W + 1)-bit value, X on top
        uint32_t k = n % (W + 1);
        if (k == 0) {
            r = v;
            cpu->c = cpu->x;
        } else {
            uint32_t x = cpu->x ? 1 : 0;
            // The last bit rotated out, kept in place in the operand.
            uint32_t out;
            if (left) {
                r = (shift_left(v, k) | shift_left(x, k - 1) | shift_right(v, W + 1 - k)) & M;
                out = v & (1u << (W - k));
            } else {
                r = (shift_right(v, k) | shift_left(x, W - k) | shift_left(v, W + 1 - k)) & M;
                out = v & (1u << (k - 1));
            }
            cpu->c = cpu->x = out;
        }
        cpu->v = 0;
        break;
    }
    }
    set_nz<S>(cpu, r);
    return r;
}

// ---- Multiply and divide ------------------------------------------------------------

// MULU.W and MULS.W: the 32-bit product of the low halves.
inline uint32_t multiply_word(uint32_t dn, uint32_t source, bool is_signed)
{
    return is_signed ? (uint32_t)((int32_t)(int16_t)dn * (int32_t)(int16_t)source)
                     : (dn & 0xFFFF) * (source & 0xFFFF);
}

// DIVU.W and DIVS.W of *dn by a nonzero word: remainder and quotient into
// *dn, or on overflow N and V set and *dn left; X never changes.
inline void divide_word(cpu_t *cpu, uint32_t *dn, uint32_t source, bool is_signed)
{
    uint32_t dividend = *dn;
    if (is_signed && source == 0xFFFF && dividend == 0x80000000u) {
        cpu->n = 1;
        cpu->z = 0;
        cpu->v = 1;
        cpu->c = 0;
        return;
    }
    cpu->n = cpu->z = cpu->v = cpu->c = 0;
    uint32_t quotient, remainder;
    bool overflow;
    if (is_signed) {
        int32_t a = (int32_t)dividend, b = (int16_t)source;
        int32_t q = a / b;  // truncates toward zero; the remainder takes a's sign
        quotient = (uint32_t)q;
        remainder = (uint32_t)(a % b);
        overflow = q < -32768 || q > 32767;
    } else {
        quotient = dividend / source;
        remainder = dividend % source;
        overflow = quotient > 0xFFFF;
    }
    if (overflow) {
        cpu->n = 1;
        cpu->v = 1;
        return;
    }
    *dn = (remainder & 0xFFFF) << 16 | (quotient & 0xFFFF);
    cpu->n = quotient & 0x8000;
    cpu->z = (quotient & 0xFFFF) == 0;
}

// ---- Registers by byte offset ----------------------------------------------------------
// Predecoded entries name registers by their byte offset in cpu_t: Dn at
// 4 + 4n, An at 36 + 4n.

inline uint32_t &reg_at(cpu_t *cpu, uint32_t offset)
{
    return cpu->r[(offset - 4) / 4];
}

// (An)+ and -(An) by register offset: the register is stepped first; a
// read keeps the step, a write is skipped while a fault is pending and puts
// the register back when one is pending after it.
template <int S, bool PREDEC>
inline uint32_t read_stepped(cpu_t *cpu, uint32_t reg)
{
    uint32_t &an = reg_at(cpu, reg);
    uint32_t old = an;
    an = PREDEC ? old - S : old + S;
    return read<S>(cpu, PREDEC ? an : old);
}

template <int S, bool PREDEC>
inline void write_stepped(cpu_t *cpu, uint32_t reg, uint32_t value)
{
    uint32_t &an = reg_at(cpu, reg);
    uint32_t old = an;
    an = PREDEC ? old - S : old + S;
    write_result<S>(cpu, PREDEC ? an : old, value);
    if (memory_fault_pending)
        an = old;
}

}  // namespace m68k
