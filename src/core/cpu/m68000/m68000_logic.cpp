// 68000 logic, multiply, divide, BCD and EXG: lines 8 (OR, DIVU, DIVS, SBCD)
// and C (AND, MULU, MULS, ABCD, EXG), twins at the same opmodes.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

// Lines 8 and C: OR and AND at opmodes 0-2 and 4-6, divide or multiply at
// 3 and 7; at 4-6 the register forms (mode 0 or 1) are SBCD, ABCD and EXG or
// the later processors' PACK and UNPK.
struct logic_line {
    // Dn in bits 11-9 (Dx or Ax of the register forms).
    static constexpr op_class_t op_class(uint32_t op)
    {
        return m68k::op_class(op, 0xE00 | ea_register_bits(op));
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr bool is_and = (F >> 12) == 0xC;
        constexpr uint32_t opmode = (F >> 6) & 7;
        constexpr uint32_t mode = (F >> 3) & 7;
        if constexpr (opmode == 3 || opmode == 7) {
            if constexpr (is_and)
                ops::op_multiply(cpu, op, opmode == 7);
            else
                ops::op_divide(cpu, op, opmode == 7);
        } else if constexpr (opmode == 4 && mode < 2) {
            ops::op_bcd(cpu, op, is_and);
        } else if constexpr (opmode >= 5 && mode < 2) {
            if constexpr (is_and)
                ops::op_exg(cpu, op);
            else
                m68000_raise_illegal(cpu);
        } else {
            ops::op_logic<size_bytes<opmode & 3>>(cpu, op, is_and);
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line8 = line_segment<8, logic_line>::build();
constinit const m68000_segment_t m68000_segment_lineC = line_segment<0xC, logic_line>::build();
