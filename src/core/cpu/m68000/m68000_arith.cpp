// 68000 add, subtract and compare: lines 9 (SUB, SUBA, SUBX), B (CMP, CMPA,
// CMPM, EOR) and D (ADD, ADDA, ADDX).

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

// ADDA, SUBA, CMPA: a word source is sign-extended; 32-bit arithmetic.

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
            ops::address_arith<2>(cpu, op, add ? 0 : 1);
        else if constexpr (opmode == 7)
            ops::address_arith<4>(cpu, op, add ? 0 : 1);
        else
            ops::add_sub<size_bytes<opmode & 3>>(cpu, op, add);
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line9 = line_segment<9, line_addsub>::build();
constinit const m68000_segment_t m68000_segment_lineD = line_segment<0xD, line_addsub>::build();

// ---- Line B -----------------------------------------------------------------------

namespace {

struct lineB {
    static constexpr op_class_t op_class(uint32_t op) { return register_and_ea_class(op); }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr uint32_t opmode = (F >> 6) & 7;
        if constexpr (opmode == 3)
            ops::address_arith<2>(cpu, op, 2);
        else if constexpr (opmode == 7)
            ops::address_arith<4>(cpu, op, 2);
        else if constexpr (opmode < 3)
            ops::op_cmp<size_bytes<opmode>>(cpu, op);
        else
            ops::op_eor<size_bytes<opmode & 3>>(cpu, op);
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_lineB = line_segment<0xB, lineB>::build();
