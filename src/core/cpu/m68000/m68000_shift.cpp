// 68000 shifts and rotates (line E): register forms of every size with counts
// 0-63 in constant time, and the one-bit word forms in memory. No result
// depends on what a host shift does with a count of 32 or more.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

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
