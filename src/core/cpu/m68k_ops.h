// The operation bodies every 68K execution core shares: operand sizes, the
// validity sets of the addressing modes, the flag arithmetic, the
// conditions, shifts and rotates, multiply and divide, BCD, and the
// instruction bodies that touch memory (read-modify-write, the stack and
// control instructions, MOVEM lists). One body serves every model and tier;
// what differs between models comes in through the core's bus type.
//
// A bus type B is a struct of static members:
//   template <int S> uint32_t read(cpu_t *, uint32_t address);
//   template <int S> void write(cpu_t *, uint32_t address, uint32_t value);
//   ea_loc_t indexed(cpu_t *, uint32_t base, uint32_t pc): the operand of an
//     indexed form whose extension words start at pc, without side effects;
//   void raise_illegal(cpu_t *), raise_privilege(cpu_t *), raise_chk(cpu_t *),
//     raise_zero_divide(cpu_t *);
//   void reject(cpu_t *, uint32_t ea, int size): the illegal-instruction
//     exception for an operand form the instruction does not accept;
//   constexpr bool restartable_pairs: -(Ay),-(Ax) of ADDX, SUBX, ABCD and
//     SBCD write nothing and keep the flags once a fault is latched;
//   constexpr bool chk_clears_n: CHK in bounds clears N;
//   constexpr bool bcd_clears_v: ABCD, SBCD and NBCD clear V;
//   constexpr bool movem_stores_moved_base: MOVEM -(An) stores An minus the
//     operand size when An is in the list (else its value before).
// exec<B> holds the bodies for one bus.
#pragma once

#include <cstdint>

#include "core/cpu/cpu.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_debug.h"
#include "core/scheduler/scheduler_slice.h"

namespace m68k {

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

// Not a mode index: for a handler that decodes its operand field at run time.
constexpr uint32_t ANY_MODE = 16;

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

// The word or long at PC; PC steps past it unless advance is clear.
inline uint16_t fetch16(cpu_t *cpu, bool advance = true)
{
    uint16_t w = memory_cpu_read_16(cpu->pc);
    if (advance)
        cpu->pc += 2;
    return w;
}

inline uint32_t fetch32(cpu_t *cpu, bool advance = true)
{
    uint32_t l = memory_cpu_read_32(cpu->pc);
    if (advance)
        cpu->pc += 4;
    return l;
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

// A memory operand located without side effects: its address, the PC past
// its extension words, and the address register (r index, -1 for none) that
// (An)+ or -(An) changes with its new value.
struct ea_loc_t {
    uint32_t addr;
    uint32_t pc;
    int reg;
    uint32_t reg_value;
};

inline void ea_commit(cpu_t *cpu, const ea_loc_t &loc)
{
    cpu->pc = loc.pc;
    if (loc.reg >= 0)
        cpu->r[loc.reg] = loc.reg_value;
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

// The two-operand operations of ADD, SUB, AND, OR, EOR and CMP.
enum AluOp : int { ALU_ADD, ALU_SUB, ALU_AND, ALU_OR, ALU_EOR, ALU_CMP };

// d op s at S bytes with the operation's flags; CMP gives d back.
template <int OP, int S>
inline uint32_t alu_compute(cpu_t *cpu, uint32_t d, uint32_t s)
{
    if constexpr (OP == ALU_ADD)
        return alu_add<S>(cpu, d, s);
    else if constexpr (OP == ALU_SUB)
        return alu_sub<S>(cpu, d, s);
    else if constexpr (OP == ALU_AND)
        return logic_flags<S>(cpu, d & s);
    else if constexpr (OP == ALU_OR)
        return logic_flags<S>(cpu, d | s);
    else if constexpr (OP == ALU_EOR)
        return logic_flags<S>(cpu, d ^ s);
    else {
        alu_cmp<S>(cpu, d, s);
        return d;
    }
}

// ---- Conditions ------------------------------------------------------------------

// Each case reads only the flags it tests: loading all four first keeps
// four registers busy in every caller.
inline bool condition(const cpu_t *cpu, uint32_t cc)
{
    switch (cc & 15) {
    case 0:
        return true;
    case 1:
        return false;
    case 2:
        return !cpu->c && !cpu->z;
    case 3:
        return cpu->c || cpu->z;
    case 4:
        return !cpu->c;
    case 5:
        return cpu->c != 0;
    case 6:
        return !cpu->z;
    case 7:
        return cpu->z != 0;
    case 8:
        return !cpu->v;
    case 9:
        return cpu->v != 0;
    case 10:
        return !cpu->n;
    case 11:
        return cpu->n != 0;
    case 12:
        return (cpu->n != 0) == (cpu->v != 0);
    case 13:
        return (cpu->n != 0) != (cpu->v != 0);
    case 14:
        return !cpu->z && (cpu->n != 0) == (cpu->v != 0);
    default:
        return cpu->z || (cpu->n != 0) != (cpu->v != 0);
    }
}

// The operand after BTST, BCHG, BCLR or BSET (type 0-3) of the bits in mask.
constexpr uint32_t bit_result(uint32_t type, uint32_t v, uint32_t mask)
{
    return type == 1 ? v ^ mask : type == 2 ? v & ~mask : type == 3 ? v | mask : v;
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

// The register forms: count 1-8 from bits 11-9 or Dx (bits 11-9) modulo 64.
template <int S>
inline void shift_register(cpu_t *cpu, uint32_t op, ShiftKind kind, bool left)
{
    uint32_t reg = op & 7;
    uint32_t count_field = (op >> 9) & 7;
    uint32_t n = (op & 0x20) ? cpu->d[count_field] & 63 : (count_field ? count_field : 8);
    uint32_t v = cpu->d[reg] & MASK<S>;
    set_d<S>(cpu, reg, shift_value<S>(cpu, kind, left, v, n));
}

template <int S>
inline void shift_register(cpu_t *cpu, uint32_t op)
{
    shift_register<S>(cpu, op, (ShiftKind)((op >> 3) & 3), (op & 0x100) != 0);
}

// One kind and direction, for a core that picks its routine by opcode bits
// 8 and 4-3: the shift folds to that one form.
template <int S, ShiftKind KIND, bool LEFT>
void shift_register_form(cpu_t *cpu, uint32_t op)
{
    shift_register<S>(cpu, op, KIND, LEFT);
}

// MOVEP: bytes at every other address from d16(Ay), most significant first;
// the byte accesses test no fault latch and no flag changes.
inline void move_peripheral(cpu_t *cpu, uint32_t op)
{
    uint32_t dx = (op >> 9) & 7;
    uint32_t addr = cpu->a[op & 7] + sext<2>(fetch16(cpu));
    int count = (op & 0x40) ? 4 : 2;
    if (op & 0x80) {
        uint32_t v = cpu->d[dx];
        for (int i = 0; i < count; i++)
            memory_cpu_write_8(addr + 2 * (uint32_t)i, (uint8_t)(v >> (8 * (count - 1 - i))));
        return;
    }
    uint32_t v = 0;
    for (int i = 0; i < count; i++)
        v = v << 8 | memory_cpu_read_8(addr + 2 * (uint32_t)i);
    if (count == 4)
        cpu->d[dx] = v;
    else
        set_d<2>(cpu, dx, v);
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

// The offset addresses the register itself, which spares the hot handlers
// an index computed back from it.
inline uint32_t &reg_at(cpu_t *cpu, uint32_t offset)
{
    return *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(cpu) + offset);
}

// ---- BCD ------------------------------------------------------------------------
// ABCD and SBCD (NBCD is 0 minus the operand) with X: X N Z V C set, Z
// cleared only for a nonzero result. V, which the architecture leaves
// undefined, is what the 68000 gives when CLEAR_V is false and 0 on the
// 68020 family. Digit corrections from the carry
// vectors, without tables or per-digit branches; every bit-7 test looks at
// bit 7 alone, even of a value that has grown past 8 bits.

template <bool CLEAR_V = false>
inline uint8_t bcd_add(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    uint32_t d = dst, s = src;
    uint32_t sum = (d + s + (cpu->x ? 1 : 0)) & 0xFF;
    uint32_t k = ((d | s) & ~sum) | (d & s);
    uint32_t j = (sum ^ (sum + 0x66)) >> 1;
    uint32_t t = (k | j) & 0x88;
    uint32_t r = sum + t - t / 4;
    uint32_t c = ((k & 0x80) | (sum & ~r & 0x80)) != 0;
    cpu->c = cpu->x = c;
    cpu->v = !CLEAR_V && (r & ~sum & 0x80) != 0;
    cpu->n = r & 0x80;
    if (r & 0xFF)
        cpu->z = 0;
    return (uint8_t)r;
}

template <bool CLEAR_V = false>
inline uint8_t bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src)
{
    uint32_t d = dst, s = src;
    uint32_t diff = (d - s - (cpu->x ? 1 : 0)) & 0xFF;
    uint32_t k = ((~d & s) | ((~d | s) & diff)) & 0xFF;
    uint32_t t = k & 0x88;
    uint32_t r = diff - t + t / 4;
    uint32_t c = ((k & 0x80) | (r & ~diff & 0x80)) != 0;
    cpu->c = cpu->x = c;
    cpu->v = !CLEAR_V && (diff & ~r & 0x80) != 0;
    cpu->n = r & 0x80;
    if (r & 0xFF)
        cpu->z = 0;
    return (uint8_t)r;
}

// The CCR byte from the flag words.
inline uint8_t get_ccr(const cpu_t *cpu)
{
    return (uint8_t)((cpu->x ? 0x10 : 0) | (cpu->n ? 0x08 : 0) | (cpu->z ? 0x04 : 0) |
                     (cpu->v ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
}

// Whether an all-ones opcode fetched at insn_pc came from nothing: a fast
// slot of 0 also stands for device pages and RAM pages not filled yet, so
// only a page with nothing behind it counts.
inline bool opcode_page_unmapped(uint32_t insn_pc)
{
    uint32_t address = insn_pc & memory_address_mask;
    uint32_t page = address >> MEMORY_PAGE_SHIFT;
    bool mapped = true;
    if (page < memory_page_count && memory_read_table[page] == 0)
        memory_peek_phys(address, 1, &mapped);
    return !mapped;
}

// The immediate instructions by bits 11-9 of line 0.
enum ImmOp : uint32_t { ORI = 0, ANDI = 1, SUBI = 2, ADDI = 3, EORI = 5, CMPI = 6 };

// ---- Bodies over a bus ------------------------------------------------------------

template <typename B>
struct exec {
    // The write of an instruction's result: skipped once any fault is latched.
    template <int S>
    static void write_result(cpu_t *cpu, uint32_t a, uint32_t v)
    {
        if (!memory_fault_pending)
            B::template write<S>(cpu, a, v);
    }

    // Pushes a long at A7 - 4; A7 moves only when nothing faulted.
    static void push32(cpu_t *cpu, uint32_t v)
    {
        uint32_t sp = cpu->a[7] - 4;
        B::template write<4>(cpu, sp, v);
        if (!memory_fault_pending)
            cpu->a[7] = sp;
    }

    // The memory operand of mode index K (2-11, as in the addressing-mode
    // sets) and register reg of S bytes; a byte through A7 moves it by 2. A
    // byte immediate is the low byte of its word. A handler that knows its
    // mode calls this directly, so the mode's decode folds away.
    template <int S, uint32_t K>
    [[gnu::always_inline]] static ea_loc_t ea_locate_at(cpu_t *cpu, uint32_t reg)
    {
        uint32_t pc = cpu->pc;
        if constexpr (K == 2) {
            return {cpu->a[reg], pc, -1, 0};
        } else if constexpr (K == 3) {
            uint32_t an = cpu->a[reg];
            uint32_t inc = (S == 1 && reg == 7) ? 2 : (uint32_t)S;
            return {an, pc, (int)(8 + reg), an + inc};
        } else if constexpr (K == 4) {
            uint32_t dec = (S == 1 && reg == 7) ? 2 : (uint32_t)S;
            uint32_t an = cpu->a[reg] - dec;
            return {an, pc, (int)(8 + reg), an};
        } else if constexpr (K == 5) {
            return {cpu->a[reg] + sext<2>(memory_cpu_read_16(pc)), pc + 2, -1, 0};
        } else if constexpr (K == 6) {
            return B::indexed(cpu, cpu->a[reg], pc);
        } else if constexpr (K == 7) {
            return {sext<2>(memory_cpu_read_16(pc)), pc + 2, -1, 0};
        } else if constexpr (K == 8) {
            return {memory_cpu_read_32(pc), pc + 4, -1, 0};
        } else if constexpr (K == 9) {
            return {pc + sext<2>(memory_cpu_read_16(pc)), pc + 2, -1, 0};
        } else if constexpr (K == 10) {
            return B::indexed(cpu, pc, pc);
        } else if constexpr (K == 11) {
            return {S == 1 ? pc + 1 : pc, pc + (S == 4 ? 4 : 2), -1, 0};
        } else {
            return {0, pc, -1, 0};
        }
    }

    // Modes 2-11 of an operand of S bytes, without side effects.
    template <int S>
    static ea_loc_t ea_locate(cpu_t *cpu, uint32_t ea)
    {
        uint32_t reg = ea & 7;
        switch ((ea >> 3) & 7) {
        case 2:
            return ea_locate_at<S, 2>(cpu, reg);
        case 3:
            return ea_locate_at<S, 3>(cpu, reg);
        case 4:
            return ea_locate_at<S, 4>(cpu, reg);
        case 5:
            return ea_locate_at<S, 5>(cpu, reg);
        case 6:
            return ea_locate_at<S, 6>(cpu, reg);
        default:
            break;
        }
        switch (reg) {
        case 0:
            return ea_locate_at<S, 7>(cpu, reg);
        case 1:
            return ea_locate_at<S, 8>(cpu, reg);
        case 2:
            return ea_locate_at<S, 9>(cpu, reg);
        case 3:
            return ea_locate_at<S, 10>(cpu, reg);
        case 4:
            return ea_locate_at<S, 11>(cpu, reg);
        default:
            return ea_locate_at<S, 12>(cpu, reg);
        }
    }

    // The address of a memory operand with its side effects applied.
    template <int S>
    static uint32_t ea_address(cpu_t *cpu, uint32_t ea)
    {
        ea_loc_t loc = ea_locate<S>(cpu, ea);
        ea_commit(cpu, loc);
        return loc.addr;
    }

    // A source operand of any mode, with its side effects (extension words,
    // (An)+ and -(An) before the read).
    template <int S>
    static uint32_t ea_read(cpu_t *cpu, uint32_t ea)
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
        return B::template read<S>(cpu, ea_address<S>(cpu, ea));
    }

    // A destination that is written without being read (MOVE, CLR, Scc, MOVE
    // from SR): a data register keeps its upper bytes; memory is written only
    // while no fault is latched.
    template <int S>
    static void ea_write(cpu_t *cpu, uint32_t ea, uint32_t v)
    {
        if (((ea >> 3) & 7) == 0) {
            set_d<S>(cpu, ea & 7, v);
            return;
        }
        write_result<S>(cpu, ea_address<S>(cpu, ea), v);
    }

    // A write-only destination whose (An)+ or -(An) is given back when the
    // write was skipped or faulted (the 68020 family's CLR, MOVE from SR and
    // MOVE destinations).
    template <int S>
    static void ea_store(cpu_t *cpu, uint32_t ea, uint32_t v)
    {
        if (((ea >> 3) & 7) == 0)
            set_d<S>(cpu, ea & 7, v);
        else
            write_located<S>(cpu, ea_locate<S>(cpu, ea), v);
    }

    // The write phase of a located operand: its side effects applied, the
    // write made unless a fault is latched, and a changed address register
    // given its old value back when one is latched.
    template <int S>
    static void write_located(cpu_t *cpu, const ea_loc_t &loc, uint32_t v)
    {
        uint32_t saved = loc.reg >= 0 ? cpu->r[loc.reg] : 0;
        ea_commit(cpu, loc);
        write_result<S>(cpu, loc.addr, v);
        if (memory_fault_pending && loc.reg >= 0)
            cpu->r[loc.reg] = saved;
    }

    // Read-modify-write of a data register or memory operand: locate without
    // side effects, read, compute (fn sets the flags), apply the side effects,
    // write unless a fault is latched, and give a changed address register its
    // old value back when a fault is latched.
    template <int S, typename F>
    static void ea_modify(cpu_t *cpu, uint32_t ea, F fn)
    {
        if (((ea >> 3) & 7) == 0) {
            uint32_t reg = ea & 7;
            set_d<S>(cpu, reg, fn(cpu->d[reg] & MASK<S>));
            return;
        }
        ea_loc_t loc = ea_locate<S>(cpu, ea);
        write_located<S>(cpu, loc, fn(B::template read<S>(cpu, loc.addr)));
    }

    // ea_read, ea_address, ea_store and ea_modify for a handler that knows
    // the mode index K of its operand (0-11), so that the decode folds away;
    // K of ANY_MODE decodes the operand field ea as they do.
    template <int S, uint32_t K>
    [[gnu::always_inline]] static uint32_t ea_read_at(cpu_t *cpu, uint32_t ea)
    {
        if constexpr (K == ANY_MODE)
            return ea_read<S>(cpu, ea);
        else if constexpr (K == 0)
            return cpu->d[ea & 7] & MASK<S>;
        else if constexpr (K == 1)
            return cpu->a[ea & 7] & MASK<S>;
        else if constexpr (K == 11)
            return immediate<S>(cpu);
        else
            return B::template read<S>(cpu, ea_address_at<S, K>(cpu, ea));
    }

    template <int S, uint32_t K>
    [[gnu::always_inline]] static uint32_t ea_address_at(cpu_t *cpu, uint32_t ea)
    {
        if constexpr (K == ANY_MODE) {
            return ea_address<S>(cpu, ea);
        } else {
            ea_loc_t loc = ea_locate_at<S, K>(cpu, ea & 7);
            ea_commit(cpu, loc);
            return loc.addr;
        }
    }

    template <int S, uint32_t K>
    [[gnu::always_inline]] static void ea_store_at(cpu_t *cpu, uint32_t ea, uint32_t v)
    {
        if constexpr (K == ANY_MODE)
            ea_store<S>(cpu, ea, v);
        else if constexpr (K == 0)
            set_d<S>(cpu, ea & 7, v);
        else
            write_located<S>(cpu, ea_locate_at<S, K>(cpu, ea & 7), v);
    }

    template <int S, uint32_t K, typename F>
    [[gnu::always_inline]] static void ea_modify_at(cpu_t *cpu, uint32_t ea, F fn)
    {
        if constexpr (K == ANY_MODE) {
            ea_modify<S>(cpu, ea, fn);
        } else if constexpr (K == 0) {
            set_d<S>(cpu, ea & 7, fn(cpu->d[ea & 7] & MASK<S>));
        } else {
            ea_loc_t loc = ea_locate_at<S, K>(cpu, ea & 7);
            write_located<S>(cpu, loc, fn(B::template read<S>(cpu, loc.addr)));
        }
    }

    // -(Ay),-(Ax) of ADDX, SUBX, ABCD and SBCD: both registers decremented before
    // their reads; the result is written unless an address error is pending
    // (a bus error on a read does not stop the write), and both registers get
    // their old values back when any fault is latched.
    template <int S, typename F>
    static void predec_pair(cpu_t *cpu, uint32_t op, F fn)
    {
        uint32_t ry = op & 7, rx = (op >> 9) & 7;
        uint32_t old_y = cpu->a[ry], old_x = cpu->a[rx];
        cpu->a[ry] -= (S == 1 && ry == 7) ? 2 : (uint32_t)S;
        uint32_t src = B::template read<S>(cpu, cpu->a[ry]);
        cpu->a[rx] -= (S == 1 && rx == 7) ? 2 : (uint32_t)S;
        uint32_t dst_addr = cpu->a[rx];
        uint32_t dst = B::template read<S>(cpu, dst_addr);
        uint8_t ccr = get_ccr(cpu);
        uint32_t r = fn(dst, src);
        // The 68000 writes after a bus error; a restartable pair writes
        // nothing once a fault is latched and keeps its flags.
        if (B::restartable_pairs ? !memory_fault_pending : !memory_fault_address_error)
            B::template write<S>(cpu, dst_addr, r);
        if (memory_fault_pending) {
            cpu->a[ry] = old_y;
            cpu->a[rx] = old_x;
            if (B::restartable_pairs)
                set_ccr(cpu, ccr);
        }
    }

    // The single-operand read-modify-write instructions on a data register or
    // memory operand whose mode the caller has checked.
    template <int S>
    static void neg_ea(cpu_t *cpu, uint32_t ea)
    {
        ea_modify<S>(cpu, ea, [cpu](uint32_t v) { return alu_sub<S>(cpu, 0, v); });
    }

    template <int S>
    static void negx_ea(cpu_t *cpu, uint32_t ea)
    {
        ea_modify<S>(cpu, ea, [cpu](uint32_t v) { return alu_subx<S>(cpu, 0, v); });
    }

    template <int S>
    static void not_ea(cpu_t *cpu, uint32_t ea)
    {
        ea_modify<S>(cpu, ea, [cpu](uint32_t v) { return logic_flags<S>(cpu, ~v); });
    }

    static void nbcd_ea(cpu_t *cpu, uint32_t ea)
    {
        ea_modify<1>(cpu, ea, [cpu](uint32_t v) {
            return (uint32_t)bcd_sub<B::bcd_clears_v>(cpu, 0, (uint8_t)v);
        });
    }

    // TAS: an ordinary read and an ordinary write, no indivisible cycle.
    static void tas_ea(cpu_t *cpu, uint32_t ea)
    {
        ea_modify<1>(cpu, ea, [cpu](uint32_t v) {
            logic_flags<1>(cpu, v);
            return v | 0x80;
        });
    }

    // CMPM (Ay)+,(Ax)+: both registers stepped after their reads (a byte step
    // of A7 is 2) and both given back when a fault is latched; the flags of
    // (Ax) - (Ay) are stored either way.
    template <int S>
    static void compare_memory(cpu_t *cpu, uint32_t op)
    {
        uint32_t ry = op & 7, rx = (op >> 9) & 7;
        uint32_t old_y = cpu->a[ry], old_x = cpu->a[rx];
        uint32_t s = B::template read<S>(cpu, cpu->a[ry]);
        cpu->a[ry] += (S == 1 && ry == 7) ? 2 : (uint32_t)S;
        uint32_t d = B::template read<S>(cpu, cpu->a[rx]);
        cpu->a[rx] += (S == 1 && rx == 7) ? 2 : (uint32_t)S;
        if (memory_fault_pending) {
            cpu->a[ry] = old_y;
            cpu->a[rx] = old_x;
        }
        alu_cmp<S>(cpu, d, s);
    }

    // The memory forms: a word shifted or rotated by one, read-modify-write
    // over the memory alterable modes.
    static void shift_memory(cpu_t *cpu, uint32_t op)
    {
        uint32_t ea = op & 0x3F;
        if (!ea_valid(SET_MEM_ALT, ea)) {
            B::raise_illegal(cpu);
            return;
        }
        ShiftKind kind = (ShiftKind)((op >> 9) & 3);
        bool left = (op & 0x100) != 0;
        ea_modify<2>(cpu, ea, [cpu, kind, left](uint32_t v) {
            uint32_t r = shift_value<2>(cpu, kind, left, v, 1);
            // The memory forms keep C and X as 0 or 1; ASL's V is bit 15 XOR 14.
            cpu->c = cpu->c != 0;
            if (kind != RO)
                cpu->x = cpu->c;
            if (kind == AS && left)
                cpu->v = (v ^ (v << 1)) & 0x8000;
            return r;
        });
    }

    // DBcc: the low word of Dn counts down unless the condition holds; the
    // branch is taken until it was 0.
    static void decrement_and_branch(cpu_t *cpu, uint32_t op, uint32_t cc)
    {
        uint32_t base = cpu->insn_pc + 2;
        uint32_t disp = sext<2>(fetch16(cpu));
        if (condition(cpu, cc))
            return;
        uint32_t reg = op & 7;
        uint32_t old = cpu->d[reg] & 0xFFFF;
        set_d<2>(cpu, reg, old - 1);
        if (old != 0)
            cpu->pc = base + disp;
    }

    // JMP and JSR over the control modes; JSR pushes the PC after the
    // extension words and jumps even when the push faulted.
    static void jump(cpu_t *cpu, uint32_t op, bool subroutine)
    {
        uint32_t ea = op & 0x3F;
        if (!ea_valid(SET_CONTROL, ea)) {
            B::raise_illegal(cpu);
            return;
        }
        jump_to(cpu, ea_address<4>(cpu, ea), subroutine);
    }

    // JMP or JSR to a target its operand gave.
    static void jump_to(cpu_t *cpu, uint32_t target, bool subroutine)
    {
        if (subroutine)
            push32(cpu, cpu->pc);
        cpu->pc = target;
    }

    // LINK An,#d16: when the push faults nothing else changes. LINK A7 pushes
    // A7 as it was.
    static void link(cpu_t *cpu, uint32_t reg) { link_by(cpu, reg, sext<2>(fetch16(cpu))); }

    // LINK with a displacement already fetched (LINK.L's long).
    static void link_by(cpu_t *cpu, uint32_t reg, uint32_t d)
    {
        uint32_t sp = cpu->a[7] - 4;
        B::template write<4>(cpu, sp, cpu->a[reg]);
        if (!memory_fault_pending) {
            cpu->a[7] = sp;
            cpu->a[reg] = sp;
            cpu->a[7] += d;
        }
    }

    // UNLK An: when the read faults nothing changes; for A7 the value read wins.
    static void unlink(cpu_t *cpu, uint32_t reg)
    {
        uint32_t v = B::template read<4>(cpu, cpu->a[reg]);
        if (!memory_fault_pending) {
            cpu->a[7] = cpu->a[reg] + 4;
            cpu->a[reg] = v;
        }
    }

    // RTS, RTR and RTE step A7 whatever their reads did.
    static void return_subroutine(cpu_t *cpu)
    {
        cpu->pc = B::template read<4>(cpu, cpu->a[7]);
        cpu->a[7] += 4;
    }

    static void return_restore(cpu_t *cpu)
    {
        uint32_t sp = cpu->a[7];
        set_ccr(cpu, B::template read<2>(cpu, sp));
        cpu->pc = B::template read<4>(cpu, sp + 2);
        cpu->a[7] = sp + 6;
    }
    // MOVE An,USP and MOVE USP,An.
    static void move_usp(cpu_t *cpu, uint32_t reg, bool to_usp)
    {
        if (!cpu->s)
            B::raise_privilege(cpu);
        else if (to_usp)
            cpu->usp = cpu->a[reg];
        else
            cpu->a[reg] = cpu->usp;
    }

    // STOP #imm: privileged; the slice ends and its rest is given back. Under
    // trace the CPU does not stop. The new SR may let a pending interrupt in,
    // which ends the stopped state there.
    static void stop(cpu_t *cpu)
    {
        if (!cpu->s) {
            B::raise_privilege(cpu);
            return;
        }
        uint16_t sr = fetch16(cpu);
        if (!(cpu->trace & 2))
            cpu->stopped = 1;
        scheduler_slice_cut(cpu_slice_budget);
        cpu_set_sr(cpu, sr);
    }

    // CHK.W and CHK.L <ea>,Dn: N tells which way Dn is out of bounds; Z, V and
    // C never change. The 68020 family also clears N when Dn is in bounds.
    template <int S = 2>
    static void check_bounds(cpu_t *cpu, uint32_t op)
    {
        uint32_t ea = op & 0x3F;
        if (!ea_valid(SET_DATA, ea)) {
            B::raise_illegal(cpu);
            return;
        }
        int32_t bound = (int32_t)sext<S>(ea_read<S>(cpu, ea));
        int32_t value = (int32_t)sext<S>(cpu->d[(op >> 9) & 7]);
        if (value < 0) {
            cpu->n = 1;
            B::raise_chk(cpu);
        } else if (value > bound) {
            cpu->n = 0;
            B::raise_chk(cpu);
        } else if constexpr (B::chk_clears_n) {
            cpu->n = 0;
        }
    }

    // ORI, ANDI, EORI (bits 11-9 of op: 0, 1, 5) to CCR, or with bit 6 to SR.
    // The SR forms are privileged; their immediate is consumed first, so that
    // an interrupt the new SR lets in stacks the next instruction's address.
    static void status_immediate(cpu_t *cpu, uint32_t op)
    {
        bool to_sr = op & 0x40;
        if (to_sr && !cpu->s) {
            B::raise_privilege(cpu);
            return;
        }
        uint32_t imm = fetch16(cpu);
        uint32_t kind = (op >> 9) & 7;
        uint32_t old = to_sr ? cpu_get_sr(cpu) : get_ccr(cpu);
        uint32_t v = kind == 0 ? old | imm : kind == 1 ? old & imm : old ^ imm;
        if (to_sr)
            cpu_set_sr(cpu, (uint16_t)v);
        else
            set_ccr(cpu, v);
    }

    // MOVE <ea>,SR once its mode passed: privileged.
    static void move_to_sr(cpu_t *cpu, uint32_t ea)
    {
        if (!cpu->s) {
            B::raise_privilege(cpu);
            return;
        }
        uint16_t sr = (uint16_t)ea_read<2>(cpu, ea);
        // An odd source read nothing: as for RTE, the SR stays as it is, or the
        // stacks would swap under the address error's frame.
        if (!memory_fault_address_error)
            cpu_set_sr(cpu, sr);
    }

    // (An)+ and -(An) by register offset: the register is stepped first; a
    // read keeps the step, a write is skipped while a fault is pending and puts
    // the register back when one is pending after it.
    template <int S, bool PREDEC>
    static uint32_t read_stepped(cpu_t *cpu, uint32_t reg)
    {
        uint32_t &an = reg_at(cpu, reg);
        uint32_t old = an;
        an = PREDEC ? old - S : old + S;
        return B::template read<S>(cpu, PREDEC ? an : old);
    }

    template <int S, bool PREDEC>
    static void write_stepped(cpu_t *cpu, uint32_t reg, uint32_t value)
    {
        uint32_t &an = reg_at(cpu, reg);
        uint32_t old = an;
        an = PREDEC ? old - S : old + S;
        write_result<S>(cpu, PREDEC ? an : old, value);
        if (memory_fault_pending)
            an = old;
    }

    // ---- Instruction groups ----------------------------------------------------------

    // The immediate operand of S bytes.
    template <int S>
    static uint32_t immediate(cpu_t *cpu)
    {
        if constexpr (S == 4)
            return fetch32(cpu);
        else
            return fetch16(cpu) & MASK<S>;
    }

    // ORI, ANDI, SUBI, ADDI, EORI on a data-alterable operand, CMPI on a
    // data operand; the immediate comes first.
    template <int S>
    static void op_immediate(cpu_t *cpu, uint32_t op, ImmOp kind)
    {
        uint32_t ea = op & 0x3F;
        uint32_t imm = immediate<S>(cpu);
        switch (kind) {
        case ORI:
            ea_modify<S>(cpu, ea, [cpu, imm](uint32_t d) { return logic_flags<S>(cpu, d | imm); });
            break;
        case ANDI:
            ea_modify<S>(cpu, ea, [cpu, imm](uint32_t d) { return logic_flags<S>(cpu, d & imm); });
            break;
        case EORI:
            ea_modify<S>(cpu, ea, [cpu, imm](uint32_t d) { return logic_flags<S>(cpu, d ^ imm); });
            break;
        case SUBI:
            ea_modify<S>(cpu, ea, [cpu, imm](uint32_t d) { return alu_sub<S>(cpu, d, imm); });
            break;
        case ADDI:
            ea_modify<S>(cpu, ea, [cpu, imm](uint32_t d) { return alu_add<S>(cpu, d, imm); });
            break;
        default:  // CMPI reads with the address's side effects and writes nothing
            alu_cmp<S>(cpu, ea_read<S>(cpu, ea), imm);
            break;
        }
    }

    // The same for a handler that knows the operation and the mode index K
    // (0-11) of its operand.
    template <ImmOp KIND, int S, uint32_t K>
    static void op_immediate_at(cpu_t *cpu, uint32_t op)
    {
        uint32_t ea = op & 0x3F;
        constexpr int OP = KIND == ORI    ? ALU_OR
                           : KIND == ANDI ? ALU_AND
                           : KIND == SUBI ? ALU_SUB
                           : KIND == ADDI ? ALU_ADD
                           : KIND == EORI ? ALU_EOR
                                          : ALU_CMP;
        uint32_t imm = immediate<S>(cpu);
        if constexpr (OP == ALU_CMP)
            alu_cmp<S>(cpu, ea_read_at<S, K>(cpu, ea), imm);
        else
            ea_modify_at<S, K>(cpu, ea,
                               [cpu, imm](uint32_t d) { return alu_compute<OP, S>(cpu, d, imm); });
    }

    // BTST, BCHG, BCLR, BSET (type 0-3) with the bit number already known.
    static void op_bit(cpu_t *cpu, uint32_t ea, uint32_t type, uint32_t number)
    {
        if (((ea >> 3) & 7) == 0) {
            uint32_t &d = cpu->d[ea & 7];
            uint32_t mask = 1u << (number & 31);
            cpu->z = (d & mask) == 0;
            d = bit_result(type, d, mask);
            return;
        }
        uint32_t mask = 1u << (number & 7);
        if (type == 0) {
            cpu->z = (ea_read<1>(cpu, ea) & mask) == 0;
            return;
        }
        ea_modify<1>(cpu, ea, [cpu, type, mask](uint32_t v) {
            cpu->z = (v & mask) == 0;
            return bit_result(type, v, mask);
        });
    }

    // ADD and SUB in both directions, and ADDX and SUBX.
    template <int S>
    static void add_sub(cpu_t *cpu, uint32_t op, bool add)
    {
        uint32_t ea = op & 0x3F;
        uint32_t rn = (op >> 9) & 7;
        uint32_t mode = (ea >> 3) & 7;
        if (!(op & 0x100)) {  // <ea>,Dn
            if (!ea_valid(S == 1 ? SET_DATA : SET_ALL, ea)) {
                B::reject(cpu, ea, S);
                return;
            }
            uint32_t s = ea_read<S>(cpu, ea);
            uint32_t d = cpu->d[rn] & MASK<S>;
            set_d<S>(cpu, rn, add ? alu_add<S>(cpu, d, s) : alu_sub<S>(cpu, d, s));
            return;
        }
        if (mode == 0) {  // ADDX, SUBX Dy,Dx
            uint32_t s = cpu->d[ea & 7] & MASK<S>;
            uint32_t d = cpu->d[rn] & MASK<S>;
            set_d<S>(cpu, rn, add ? alu_addx<S>(cpu, d, s) : alu_subx<S>(cpu, d, s));
            return;
        }
        if (mode == 1) {
            if (add)
                predec_pair<S>(cpu, op,
                               [cpu](uint32_t d, uint32_t s) { return alu_addx<S>(cpu, d, s); });
            else
                predec_pair<S>(cpu, op,
                               [cpu](uint32_t d, uint32_t s) { return alu_subx<S>(cpu, d, s); });
            return;
        }
        if (!ea_valid(SET_MEM_ALT, ea)) {
            B::reject(cpu, ea, S);
            return;
        }
        uint32_t s = cpu->d[rn] & MASK<S>;
        if (add)
            ea_modify<S>(cpu, ea, [cpu, s](uint32_t d) { return alu_add<S>(cpu, d, s); });
        else
            ea_modify<S>(cpu, ea, [cpu, s](uint32_t d) { return alu_sub<S>(cpu, d, s); });
    }

    // ADDA, SUBA, CMPA: a word source is sign-extended; 32-bit arithmetic.
    template <int S>
    static void address_arith(cpu_t *cpu, uint32_t op, int kind)
    {
        uint32_t ea = op & 0x3F;
        if (!ea_valid(SET_ALL, ea)) {
            B::reject(cpu, ea, S);
            return;
        }
        uint32_t s = sext<S>(ea_read<S>(cpu, ea));
        uint32_t &an = cpu->a[(op >> 9) & 7];
        switch (kind) {
        case 0:
            an += s;
            break;
        case 1:
            an -= s;
            break;
        default:
            alu_cmp<4>(cpu, an, s);
            break;
        }
    }

    // CMP <ea>,Dn.
    template <int S>
    static void op_cmp(cpu_t *cpu, uint32_t op)
    {
        uint32_t ea = op & 0x3F;
        if (!ea_valid(S == 1 ? SET_DATA : SET_ALL, ea)) {
            B::reject(cpu, ea, S);
            return;
        }
        uint32_t s = ea_read<S>(cpu, ea);
        alu_cmp<S>(cpu, cpu->d[(op >> 9) & 7] & MASK<S>, s);
    }

    // EOR Dn,<ea>, and CMPM at mode 1.
    template <int S>
    static void op_eor(cpu_t *cpu, uint32_t op)
    {
        uint32_t ea = op & 0x3F;
        if (((ea >> 3) & 7) == 1) {
            compare_memory<S>(cpu, op);
            return;
        }
        if (!ea_valid(SET_DATA_ALT, ea)) {
            B::reject(cpu, ea, S);
            return;
        }
        uint32_t s = cpu->d[(op >> 9) & 7];
        ea_modify<S>(cpu, ea, [cpu, s](uint32_t d) { return logic_flags<S>(cpu, d ^ s); });
    }

    // OR and AND in both directions.
    template <int S>
    static void op_logic(cpu_t *cpu, uint32_t op, bool is_and)
    {
        uint32_t ea = op & 0x3F;
        uint32_t rn = (op >> 9) & 7;
        if (!(op & 0x100)) {  // <ea>,Dn
            if (!ea_valid(SET_DATA, ea)) {
                B::reject(cpu, ea, S);
                return;
            }
            uint32_t s = ea_read<S>(cpu, ea);
            uint32_t d = cpu->d[rn];
            set_d<S>(cpu, rn, logic_flags<S>(cpu, is_and ? d & s : d | s));
            return;
        }
        if (!ea_valid(SET_MEM_ALT, ea)) {
            B::reject(cpu, ea, S);
            return;
        }
        uint32_t s = cpu->d[rn];
        ea_modify<S>(cpu, ea, [cpu, s, is_and](uint32_t d) {
            return logic_flags<S>(cpu, is_and ? d & s : d | s);
        });
    }

    // The word source of MULU, MULS, DIVU, DIVS; false (after the illegal
    // exception) for a mode outside the data set.
    static bool word_source(cpu_t *cpu, uint32_t op, uint32_t *value)
    {
        uint32_t ea = op & 0x3F;
        if (!ea_valid(SET_DATA, ea)) {
            B::reject(cpu, ea, 2);
            return false;
        }
        *value = ea_read<2>(cpu, ea);
        return true;
    }

    static void op_divide(cpu_t *cpu, uint32_t op, bool is_signed)
    {
        uint32_t source;
        if (!word_source(cpu, op, &source))
            return;
        if (source == 0) {
            B::raise_zero_divide(cpu);
            return;
        }
        divide_word(cpu, &cpu->d[(op >> 9) & 7], source, is_signed);
    }

    static void op_multiply(cpu_t *cpu, uint32_t op, bool is_signed)
    {
        uint32_t source;
        if (!word_source(cpu, op, &source))
            return;
        uint32_t &dn = cpu->d[(op >> 9) & 7];
        dn = multiply_word(dn, source, is_signed);
        logic_flags<4>(cpu, dn);
    }

    // ABCD and SBCD in both forms.
    static void op_bcd(cpu_t *cpu, uint32_t op, bool add)
    {
        auto fn = [cpu, add](uint32_t d, uint32_t s) -> uint32_t {
            return add ? bcd_add<B::bcd_clears_v>(cpu, (uint8_t)d, (uint8_t)s)
                       : bcd_sub<B::bcd_clears_v>(cpu, (uint8_t)d, (uint8_t)s);
        };
        if (op & 8) {
            predec_pair<1>(cpu, op, fn);
            return;
        }
        uint32_t rx = (op >> 9) & 7;
        set_d<1>(cpu, rx, fn(cpu->d[rx] & 0xFF, cpu->d[op & 7] & 0xFF));
    }

    // EXG Dx,Dy and Ax,Ay (opmode 5) and Dx,Ay (opmode 6, mode 1).
    static void op_exg(cpu_t *cpu, uint32_t op)
    {
        uint32_t opmode = (op >> 6) & 7;
        uint32_t mode = (op >> 3) & 7;
        uint32_t x = (op >> 9) & 7, y = op & 7;
        uint32_t rx, ry;
        if (opmode == 5) {
            rx = x + (mode ? 8 : 0);
            ry = y + (mode ? 8 : 0);
        } else if (mode == 1) {
            rx = x;
            ry = y + 8;
        } else {
            B::reject(cpu, 0, 4);
            return;
        }
        uint32_t t = cpu->r[rx];
        cpu->r[rx] = cpu->r[ry];
        cpu->r[ry] = t;
    }

    // ADDQ and SUBQ; on an address register the whole register and no flags.
    template <int S>
    static void op_addq_subq(cpu_t *cpu, uint32_t op)
    {
        if (((op >> 3) & 7) == 1)
            op_addq_subq_at<S, 1>(cpu, op);
        else
            op_addq_subq_at<S, ANY_MODE>(cpu, op);
    }

    // The same for a handler that knows the mode index K (or ANY_MODE).
    template <int S, uint32_t K>
    static void op_addq_subq_at(cpu_t *cpu, uint32_t op)
    {
        uint32_t q = (op >> 9) & 7;
        if (q == 0)
            q = 8;
        uint32_t ea = op & 0x3F;
        bool sub = op & 0x100;
        if constexpr (K == 1) {
            // On an address register: the whole register, no flags.
            uint32_t &an = cpu->a[ea & 7];
            an = sub ? an - q : an + q;
        } else if (sub) {
            ea_modify_at<S, K>(cpu, ea, [cpu, q](uint32_t v) { return alu_sub<S>(cpu, v, q); });
        } else {
            ea_modify_at<S, K>(cpu, ea, [cpu, q](uint32_t v) { return alu_add<S>(cpu, v, q); });
        }
    }

    // ---- MOVEM ----------------------------------------------------------------------

    // Registers to memory (ea: -(An) or a control mode) and memory to registers
    // (a control mode or (An)+): the mask word first, whose fault ends the
    // instruction with nothing done.
    template <int S>
    static void movem_store(cpu_t *cpu, uint32_t ea)
    {
        uint32_t mask = fetch16(cpu);
        if (memory_fault_pending)
            return;
        if (((ea >> 3) & 7) == 4) {
            movem_store_predec<S>(cpu, mask, 36 + 4 * (ea & 7));
            return;
        }
        ea_loc_t loc = ea_locate<S>(cpu, ea);
        cpu->pc = loc.pc;
        movem_store_list<S>(cpu, mask, loc.addr);
    }

    template <int S>
    static void movem_load(cpu_t *cpu, uint32_t ea)
    {
        uint32_t mask = fetch16(cpu);
        if (memory_fault_pending)
            return;
        ea_loc_t loc = ea_locate<S>(cpu, ea);
        cpu->pc = loc.pc;
        int writeback = ((ea >> 3) & 7) == 3 ? (int)(36 + 4 * (ea & 7)) : -1;
        movem_load_list<S>(cpu, mask, loc.addr, writeback);
    }

    // -(An): the mask runs A7 (bit 0) down to D0 (bit 15); An (register offset
    // reg) changes only after every write succeeded. The first write that
    // faults ends the list.
    template <int S>
    static void movem_store_predec(cpu_t *cpu, uint32_t mask, uint32_t reg)
    {
        uint32_t start = reg_at(cpu, reg);
        uint32_t addr = start;
        for (int bit = 0; bit < 16; bit++) {
            if (!(mask & (1u << bit)))
                continue;
            addr -= S;
            uint32_t v = cpu->r[15 - bit];
            if (B::movem_stores_moved_base && 15 - bit == (int)(reg - 4) / 4)
                v = start - S;
            B::template write<S>(cpu, addr, v);
            if (memory_fault_pending)
                return;
        }
        reg_at(cpu, reg) = addr;
    }

    // The control modes: D0 (bit 0) to A7 at increasing addresses; the address
    // after the last write.
    template <int S>
    static uint32_t movem_store_list(cpu_t *cpu, uint32_t mask, uint32_t addr)
    {
        for (int bit = 0; bit < 16; bit++) {
            if (!(mask & (1u << bit)))
                continue;
            B::template write<S>(cpu, addr, cpu->r[bit]);
            addr += S;
            if (memory_fault_pending)
                break;
        }
        return addr;
    }

    // Memory to registers, words sign-extended; nothing is loaded unless every
    // read succeeds. writeback is the register offset of (An)+ (-1 for none),
    // which ends at the final address, or at its start after a fault.
    template <int S>
    static void movem_load_list(cpu_t *cpu, uint32_t mask, uint32_t addr, int writeback)
    {
        uint32_t values[16];
        uint32_t start = addr;
        for (int bit = 0; bit < 16; bit++) {
            if (!(mask & (1u << bit)))
                continue;
            values[bit] = sext<S>(B::template read<S>(cpu, addr));
            addr += S;
            if (memory_fault_pending) {
                if (writeback >= 0)
                    reg_at(cpu, (uint32_t)writeback) = start;
                return;
            }
        }
        for (int bit = 0; bit < 16; bit++)
            if (mask & (1u << bit))
                cpu->r[bit] = values[bit];
        if (writeback >= 0)
            reg_at(cpu, (uint32_t)writeback) = addr;
    }
};

}  // namespace m68k
