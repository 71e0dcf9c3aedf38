// 68000 shifts and rotates (line E): register forms of every size with counts
// 0-63 in constant time, and the one-bit word forms in memory. No result
// depends on what a host shift does with a count of 32 or more.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

template <int S>
void shift_register(cpu_t *cpu, uint32_t op)
{
    uint32_t reg = op & 7;
    uint32_t count_field = (op >> 9) & 7;
    uint32_t n = (op & 0x20) ? cpu->d[count_field] & 63 : (count_field ? count_field : 8);
    ShiftKind kind = (ShiftKind)((op >> 3) & 3);
    uint32_t v = cpu->d[reg] & MASK<S>;
    set_d<S>(cpu, reg, shift_value<S>(cpu, kind, (op & 0x100) != 0, v, n));
}

void shift_memory(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_MEM_ALT, ea)) {
        m68000_raise_illegal(cpu);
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

struct lineE {
    // The register forms decode their count or count register (bits 11-9)
    // and data register at run time; the memory forms their register.
    static constexpr op_class_t op_class(uint32_t op)
    {
        if (((op >> 6) & 3) != 3)
            return m68k::op_class(op, 0xE07);
        return m68k::op_class(op, ea_register_bits(op));
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr uint32_t size = (F >> 6) & 3;
        if constexpr (size != 3)
            shift_register<size_bytes<size>>(cpu, op);
        else if constexpr (F & 0x800)  // the later processors' bit-field group
            m68000_raise_illegal(cpu);
        else
            shift_memory(cpu, op);
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_lineE = line_segment<0xE, lineE>::build();
