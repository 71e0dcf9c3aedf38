// 68000 line 0: ORI, ANDI, SUBI, ADDI, EORI and CMPI with their CCR and SR
// forms, the static and dynamic bit instructions, and MOVEP.

#include "core/cpu/m68000/m68000_internal.h"

using namespace m68k;

namespace {

enum ImmOp : uint32_t { ORI = 0, ANDI = 1, SUBI = 2, ADDI = 3, EORI = 5, CMPI = 6 };

constexpr uint32_t EA_CCR_SR = 0x3C;

template <int S>
uint32_t immediate(cpu_t *cpu)
{
    if constexpr (S == 4)
        return fetch32(cpu);
    else
        return fetch16(cpu) & MASK<S>;
}

template <int S>
void op_immediate(cpu_t *cpu, uint32_t op, ImmOp kind)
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

// BTST, BCHG, BCLR, BSET (type 0-3) with the bit number already known.
void op_bit(cpu_t *cpu, uint32_t ea, uint32_t type, uint32_t number)
{
    if (((ea >> 3) & 7) == 0) {
        uint32_t &d = cpu->d[ea & 7];
        uint32_t mask = 1u << (number & 31);
        cpu->z = (d & mask) == 0;
        switch (type) {
        case 1:
            d ^= mask;
            break;
        case 2:
            d &= ~mask;
            break;
        case 3:
            d |= mask;
            break;
        default:
            break;
        }
        return;
    }
    uint32_t mask = 1u << (number & 7);
    if (type == 0) {
        cpu->z = (ea_read<1>(cpu, ea) & mask) == 0;
        return;
    }
    ea_modify<1>(cpu, ea, [cpu, type, mask](uint32_t v) {
        cpu->z = (v & mask) == 0;
        return type == 1 ? v ^ mask : type == 2 ? v & ~mask : v | mask;
    });
}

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
                op_bit(cpu, op & 0x3F, size, cpu->d[(op >> 9) & 7]);
            }
        } else {
            constexpr ImmOp kind = (ImmOp)((F >> 9) & 7);
            if constexpr (kind == 4) {  // static bit number
                if constexpr (!ea_valid(size == 0 ? SET_DATA_NO_IMM : SET_DATA_ALT, ea)) {
                    m68000_raise_illegal(cpu);
                } else {
                    uint32_t number = fetch16(cpu);
                    op_bit(cpu, op & 0x3F, size, number);
                }
            } else if constexpr (kind == 7 || size == 3) {
                m68000_raise_illegal(cpu);
            } else if constexpr (ea == EA_CCR_SR && (kind == ORI || kind == ANDI || kind == EORI) &&
                                 size < 2) {
                status_immediate(cpu, op);
            } else if constexpr (!ea_valid(SET_DATA_ALT, ea)) {
                m68000_raise_illegal(cpu);
            } else {
                op_immediate<size_bytes<size>>(cpu, op, kind);
            }
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line0 = line_segment<0, line0>::build();
