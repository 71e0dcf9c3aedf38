// 68000 add, subtract and compare: lines 9 (SUB, SUBA, SUBX), B (CMP, CMPA,
// CMPM, EOR) and D (ADD, ADDA, ADDX).

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

template <int S>
void add_sub(cpu_t *cpu, uint32_t op, bool add)
{
    uint32_t ea = op & 0x3F;
    uint32_t rn = (op >> 9) & 7;
    uint32_t mode = (ea >> 3) & 7;
    if (!(op & 0x100)) {  // <ea>,Dn
        if (!ea_valid(S == 1 ? SET_DATA : SET_ALL, ea)) {
            m68000_raise_illegal(cpu);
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
        m68000_raise_illegal(cpu);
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
void address_arith(cpu_t *cpu, uint32_t op, int kind)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_ALL, ea)) {
        m68000_raise_illegal(cpu);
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

// Lines 9, B and D name Dn or An in bits 11-9.
constexpr op_class_t register_and_ea_class(uint32_t op)
{
    return op_class(op, 0xE00 | ea_register_bits(op));
}

struct line_addsub {
    static constexpr op_class_t op_class(uint32_t op) { return register_and_ea_class(op); }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr bool add = (F >> 12) == 0xD;
        constexpr uint32_t opmode = (F >> 6) & 7;
        if constexpr (opmode == 3)
            address_arith<2>(cpu, op, add ? 0 : 1);
        else if constexpr (opmode == 7)
            address_arith<4>(cpu, op, add ? 0 : 1);
        else
            add_sub<size_bytes<opmode & 3>>(cpu, op, add);
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line9 = line_segment<9, line_addsub>::build();
constinit const m68000_segment_t m68000_segment_lineD = line_segment<0xD, line_addsub>::build();

// ---- Line B -----------------------------------------------------------------------

namespace {

template <int S>
void op_cmp(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(S == 1 ? SET_DATA : SET_ALL, ea)) {
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t s = ea_read<S>(cpu, ea);
    alu_cmp<S>(cpu, cpu->d[(op >> 9) & 7] & MASK<S>, s);
}

template <int S>
void op_eor(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    if (((ea >> 3) & 7) == 1) {
        compare_memory<S>(cpu, op);
        return;
    }
    if (!ea_valid(SET_DATA_ALT, ea)) {
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t s = cpu->d[(op >> 9) & 7];
    ea_modify<S>(cpu, ea, [cpu, s](uint32_t d) { return logic_flags<S>(cpu, d ^ s); });
}

struct lineB {
    static constexpr op_class_t op_class(uint32_t op) { return register_and_ea_class(op); }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr uint32_t opmode = (F >> 6) & 7;
        if constexpr (opmode == 3)
            address_arith<2>(cpu, op, 2);
        else if constexpr (opmode == 7)
            address_arith<4>(cpu, op, 2);
        else if constexpr (opmode < 3)
            op_cmp<size_bytes<opmode>>(cpu, op);
        else
            op_eor<size_bytes<opmode & 3>>(cpu, op);
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_lineB = line_segment<0xB, lineB>::build();
