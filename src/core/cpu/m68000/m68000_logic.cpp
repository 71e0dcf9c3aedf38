// 68000 logic, multiply, divide, BCD and EXG: lines 8 (OR, DIVU, DIVS, SBCD)
// and C (AND, MULU, MULS, ABCD, EXG), twins at the same opmodes.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

// OR and AND in both directions.
template <int S>
void op_logic(cpu_t *cpu, uint32_t op, bool is_and)
{
    uint32_t ea = op & 0x3F;
    uint32_t rn = (op >> 9) & 7;
    if (!(op & 0x100)) {  // <ea>,Dn
        if (!ea_valid(SET_DATA, ea)) {
            m68000_raise_illegal(cpu);
            return;
        }
        uint32_t s = ea_read<S>(cpu, ea);
        uint32_t d = cpu->d[rn];
        set_d<S>(cpu, rn, logic_flags<S>(cpu, is_and ? d & s : d | s));
        return;
    }
    if (!ea_valid(SET_MEM_ALT, ea)) {
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t s = cpu->d[rn];
    ea_modify<S>(cpu, ea, [cpu, s, is_and](uint32_t d) {
        return logic_flags<S>(cpu, is_and ? d & s : d | s);
    });
}

// The word source of MULU, MULS, DIVU, DIVS; false (after the illegal
// exception) for a mode outside the data set.
bool word_source(cpu_t *cpu, uint32_t op, uint32_t *value)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_DATA, ea)) {
        m68000_raise_illegal(cpu);
        return false;
    }
    *value = ea_read<2>(cpu, ea);
    return true;
}

void op_divide(cpu_t *cpu, uint32_t op, bool is_signed)
{
    uint32_t source;
    if (!word_source(cpu, op, &source))
        return;
    if (source == 0) {
        m68000_raise_zero_divide(cpu);
        return;
    }
    divide_word(cpu, &cpu->d[(op >> 9) & 7], source, is_signed);
}

void op_multiply(cpu_t *cpu, uint32_t op, bool is_signed)
{
    uint32_t source;
    if (!word_source(cpu, op, &source))
        return;
    uint32_t &dn = cpu->d[(op >> 9) & 7];
    dn = multiply_word(dn, source, is_signed);
    logic_flags<4>(cpu, dn);
}

// ABCD and SBCD in both forms.
void op_bcd(cpu_t *cpu, uint32_t op, bool add)
{
    auto fn = [cpu, add](uint32_t d, uint32_t s) -> uint32_t {
        return add ? m68000_bcd_add(cpu, (uint8_t)d, (uint8_t)s)
                   : m68000_bcd_sub(cpu, (uint8_t)d, (uint8_t)s);
    };
    if (op & 8) {
        predec_pair<1>(cpu, op, fn);
        return;
    }
    uint32_t rx = (op >> 9) & 7;
    set_d<1>(cpu, rx, fn(cpu->d[rx] & 0xFF, cpu->d[op & 7] & 0xFF));
}

// EXG Dx,Dy and Ax,Ay (opmode 5) and Dx,Ay (opmode 6, mode 1).
void op_exg(cpu_t *cpu, uint32_t op)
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
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t t = cpu->r[rx];
    cpu->r[rx] = cpu->r[ry];
    cpu->r[ry] = t;
}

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
                op_multiply(cpu, op, opmode == 7);
            else
                op_divide(cpu, op, opmode == 7);
        } else if constexpr (opmode == 4 && mode < 2) {
            op_bcd(cpu, op, is_and);
        } else if constexpr (opmode >= 5 && mode < 2) {
            if constexpr (is_and)
                op_exg(cpu, op);
            else
                m68000_raise_illegal(cpu);
        } else {
            op_logic<size_bytes<opmode & 3>>(cpu, op, is_and);
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line8 = line_segment<8, logic_line>::build();
constinit const m68000_segment_t m68000_segment_lineC = line_segment<0xC, logic_line>::build();
