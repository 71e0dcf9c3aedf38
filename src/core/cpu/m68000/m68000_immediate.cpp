// 68000 line 0: ORI, ANDI, SUBI, ADDI, EORI and CMPI with their CCR and SR
// forms, the static and dynamic bit instructions, and MOVEP.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

constexpr uint32_t EA_CCR_SR = 0x3C;

struct line0 {
    // The dynamic bit operations and MOVEP name Dx in bits 11-9.
    static constexpr op_class_t op_class(uint32_t op)
    {
        return m68k::op_class(op, ea_register_bits(op) | ((op & 0x100) ? 0xE00 : 0));
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr uint32_t ea = F & 0x3F;
        constexpr uint32_t size = (F >> 6) & 3;
        if constexpr (F & 0x100) {
            if constexpr (((ea >> 3) & 7) == 1) {
                move_peripheral(cpu, op);
            } else if constexpr (!ea_valid(size == 0 ? SET_DATA : SET_DATA_ALT, ea)) {
                // Dynamic bit number from Dx; BTST takes every mode but An.
                m68000_raise_illegal(cpu);
            } else {
                ops::op_bit(cpu, op & 0x3F, size, cpu->d[(op >> 9) & 7]);
            }
        } else {
            constexpr ImmOp kind = (ImmOp)((F >> 9) & 7);
            if constexpr (kind == 4) {  // static bit number
                if constexpr (!ea_valid(size == 0 ? SET_DATA_NO_IMM : SET_DATA_ALT, ea)) {
                    m68000_raise_illegal(cpu);
                } else {
                    uint32_t number = fetch16(cpu);
                    ops::op_bit(cpu, op & 0x3F, size, number);
                }
            } else if constexpr (kind == 7 || size == 3) {
                m68000_raise_illegal(cpu);
            } else if constexpr (ea == EA_CCR_SR && (kind == ORI || kind == ANDI || kind == EORI) &&
                                 size < 2) {
                status_immediate(cpu, op);
            } else if constexpr (!ea_valid(SET_DATA_ALT, ea)) {
                m68000_raise_illegal(cpu);
            } else {
                ops::op_immediate<size_bytes<size>>(cpu, op, kind);
            }
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line0 = line_segment<0, line0>::build();
