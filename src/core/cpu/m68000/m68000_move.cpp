// 68000 data movement and program control: MOVE and MOVEA (lines 1-3), the
// line-4 miscellany, ADDQ/SUBQ/Scc/DBcc (line 5), branches (line 6) and
// MOVEQ (line 7).

#include "core/cpu/m68000/m68000_internal.h"
#include "core/system.h"

using namespace m68k;

// ---- Lines 1-3: MOVE, MOVEA ------------------------------------------------------

namespace {

// Covers both MOVE and MOVEA. line_move::run has rejected illegal modes before this runs, so no
// legality test is repeated here.
template <int S>
void op_move(cpu_t *cpu, uint32_t op)
{
    // The swap turns 0x2481, MOVE.L D1,(A2), into src 0x01 and dst 0x12: mode 2, register 2, the
    // layout ea_write expects.
    uint32_t src = op & 0x3F;
    // The destination field has its register and mode the other way round.
    uint32_t dst = ((op >> 9) & 7) | ((op >> 3) & 0x38);
    // The source has to be read before the destination is touched, because its extension words
    // come first in the instruction stream and fetching moves the PC.
    uint32_t v = ea_read<S>(cpu, src);
    // MOVEA replaces the whole address register and leaves the flags alone: a word source of
    // 0x8000 gives 0xFFFF8000.
    if (((dst >> 3) & 7) == 1) {
        cpu->a[dst & 7] = sext<S>(v);
        return;
    }
    // The flags come from v before the store, and nothing here takes them back if the store
    // faults.
    logic_flags<S>(cpu, v);
    ea_write<S>(cpu, dst, v);
}

struct line_move {
    // The destination register in bits 11-9 unless its mode (bits 8-6) is 7.
    static constexpr op_class_t op_class(uint32_t op)
    {
        // With mode 7 the register bits select the addressing mode, so they must stay fixed:
        // 0x23C0, MOVE.L D0 to an absolute long address, keeps its destination register 1 in the
        // class.
        uint32_t dst_reg = ((op >> 6) & 7) == 7 ? 0 : 0xE00;
        return m68k::op_class(op, ea_register_bits(op) | dst_reg);
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr int S = (F >> 12) == 1 ? 1 : (F >> 12) == 2 ? 4 : 2;
        constexpr uint32_t src = F & 0x3F;
        // Runtime register bits are zero in F, so 0x2481 is judged as 0x2080 and dst is 0x10. That
        // is enough for the tests below, since under mode 7 legality depends on the mode alone.
        constexpr uint32_t dst = ((F >> 9) & 7) | ((F >> 3) & 0x38);
        constexpr bool to_an = ((dst >> 3) & 7) == 1;
        // Address registers have no byte form, neither as source nor as destination. MOVEA needs
        // its own term because SET_DATA_ALT leaves An out.
        if constexpr (!ea_valid(S == 1 ? SET_DATA : SET_ALL, src) || (to_an && S == 1) ||
                      (!to_an && !ea_valid(SET_DATA_ALT, dst)))
            m68000_raise_illegal(cpu);
        else
            op_move<S>(cpu, op);
    }
};

}  // namespace

// Evaluated at compile time, so the table is complete before any dynamic initializer runs.
constinit const m68000_segment_t m68000_segment_line1 = line_segment<1, line_move>::build();
constinit const m68000_segment_t m68000_segment_line2 = line_segment<2, line_move>::build();
constinit const m68000_segment_t m68000_segment_line3 = line_segment<3, line_move>::build();

// ---- Line 4 --------------------------------------------------------------------------

namespace {

template <int S>
void op_clr(cpu_t *cpu, uint32_t ea)
{
    ea_write<S>(cpu, ea, 0);
    // The result is known to be zero, so the flags are constants. X is left as it was, as CLR
    // requires.
    cpu->n = 0;
    cpu->z = 1;
    cpu->v = 0;
    cpu->c = 0;
}

template <int S>
void op_tst(cpu_t *cpu, uint32_t ea)
{
    logic_flags<S>(cpu, ea_read<S>(cpu, ea));
}

// $4E40-$4E7F: TRAP, LINK, UNLK, MOVE USP and the one-word controls.
void op_4e4x(cpu_t *cpu, uint32_t op)
{
    uint32_t reg = op & 7;
    switch ((op >> 3) & 7) {
    case 0:
    case 1:
        // Bit 3 belongs to the vector number, which is why modes 0 and 1 share this case: 0x4E4F
        // has mode 1 and raises trap 15.
        m68000_raise_trap(cpu, (int)(op & 15));
        return;
    case 2:
        link(cpu, reg);
        return;
    case 3:
        unlink(cpu, reg);
        return;
    case 4:
    case 5:
        // Mode 4 (0x4E60 up) copies An to USP, mode 5 (0x4E68 up) copies USP to An.
        move_usp(cpu, reg, ((op >> 3) & 7) == 4);
        return;
    case 6:
        break;
    default:
        m68000_raise_illegal(cpu);
        return;
    }
    switch (reg) {
    case 0:  // RESET
        // RESET makes its privilege check here, whereas return_exception below does its own.
        if (!cpu->s) {
            m68000_raise_privilege(cpu);
            return;
        }
        // Only the devices are reset; the processor keeps its registers and goes on with the next
        // instruction.
        system_reset_devices();
        return;
    case 1:  // NOP
        return;
    case 2:
        stop(cpu);
        return;
    case 3:
        return_exception(cpu);
        return;
    case 5:
        return_subroutine(cpu);
        return;
    case 6:  // TRAPV
        if (cpu->v)
            m68000_raise_trapv(cpu);
        return;
    case 7:
        return_restore(cpu);
        return;
    default:  // RTD and the later processors' controls
        m68000_raise_illegal(cpu);
        return;
    }
}

// Exists to be compared in if constexpr by line4::run; the order of the values carries no meaning.
enum class Misc {
    ILLEGAL,
    LEA,
    CHK,
    MOVE_FROM_SR,
    NEGX,
    CLR,
    MOVE_TO_CCR,
    NEG,
    MOVE_TO_SR,
    NOT,
    NBCD,
    SWAP,
    PEA,
    EXT,
    MOVEM_STORE,
    TAS,
    TST,
    MOVEM_LOAD,
    TRAP_LINK_CONTROL,  // $4E40-$4E7F
    JSR,
    JMP,
};

// The line-4 instruction of op, ILLEGAL for a mode outside its set.
constexpr Misc misc_instruction(uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t size = (op >> 6) & 3;
    uint32_t mode = (ea >> 3) & 7;
    // Bit 8 separates LEA and CHK, which use bits 11-9 for a register, from the rest, where those
    // bits select the instruction. The mode of CHK is not tested here; check_bounds receives the
    // whole opcode.
    if (op & 0x100) {
        if (size == 3)
            return ea_valid(SET_CONTROL, ea) ? Misc::LEA : Misc::ILLEGAL;
        return size == 2 ? Misc::CHK : Misc::ILLEGAL;
    }
    switch ((op >> 9) & 7) {
    case 0:
        if (!ea_valid(SET_DATA_ALT, ea))
            return Misc::ILLEGAL;
        return size == 3 ? Misc::MOVE_FROM_SR : Misc::NEGX;
    case 1:
        return size != 3 && ea_valid(SET_DATA_ALT, ea) ? Misc::CLR : Misc::ILLEGAL;
    case 2:
        if (size == 3)
            return ea_valid(SET_DATA, ea) ? Misc::MOVE_TO_CCR : Misc::ILLEGAL;
        return ea_valid(SET_DATA_ALT, ea) ? Misc::NEG : Misc::ILLEGAL;
    case 3:
        if (size == 3)
            return ea_valid(SET_DATA, ea) ? Misc::MOVE_TO_SR : Misc::ILLEGAL;
        return ea_valid(SET_DATA_ALT, ea) ? Misc::NOT : Misc::ILLEGAL;
    case 4:
        if (size == 0)
            return ea_valid(SET_DATA_ALT, ea) ? Misc::NBCD : Misc::ILLEGAL;
        if (size == 1) {
            if (mode == 0)
                return Misc::SWAP;
            return ea_valid(SET_CONTROL, ea) ? Misc::PEA : Misc::ILLEGAL;
        }
        if (mode == 0)
            return Misc::EXT;
        return ea_valid(SET_CONTROL_ALT_PREDEC, ea) ? Misc::MOVEM_STORE : Misc::ILLEGAL;
    case 5:
        // This also settles the ILLEGAL opcode 0x4AFC: its mode field is 0x3C, an immediate, which
        // is not data alterable.
        if (!ea_valid(SET_DATA_ALT, ea))
            return Misc::ILLEGAL;
        return size == 3 ? Misc::TAS : Misc::TST;
    case 6:
        return size >= 2 && ea_valid(SET_CONTROL_POSTINC, ea) ? Misc::MOVEM_LOAD : Misc::ILLEGAL;
    default:
        switch (size) {
        case 1:
            return Misc::TRAP_LINK_CONTROL;
        case 2:
            return Misc::JSR;
        case 3:
            return Misc::JMP;
        default:
            return Misc::ILLEGAL;
        }
    }
}

// Decoding happens in two stages: op_class decides which bits stay variable, then run asks
// misc_instruction about the fixed ones at compile time, leaving one branch in each handler.
struct line4 {
    // CHK and LEA name Dn or An in bits 11-9. In $4E40-$4E7F the TRAP
    // vector and the register of LINK, UNLK and MOVE USP are runtime bits;
    // the register field of $4E70-$4E77 picks the instruction.
    static constexpr op_class_t op_class(uint32_t op)
    {
        // 0x4E75 has mode 6 and so a class of its own, while 0x4E56 has mode 2 and falls into
        // class 0x4E50 with three register bits left to run time.
        if ((op & 0xFC0) == 0xE40) {
            uint32_t mode = (op >> 3) & 7;
            return m68k::op_class(op, mode < 2 ? 0xF : mode < 6 ? 7 : 0);
        }
        return m68k::op_class(op, ea_register_bits(op) | ((op & 0x100) ? 0xE00 : 0));
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr Misc insn = misc_instruction(F);
        constexpr uint32_t size = (F >> 6) & 3;
        constexpr int S = size_bytes<size>;
        uint32_t ea = op & 0x3F;
        uint32_t reg = op & 7;
        if constexpr (insn == Misc::ILLEGAL) {
            m68000_raise_illegal(cpu);
        } else if constexpr (insn == Misc::LEA) {
            cpu->a[(op >> 9) & 7] = ea_address<4>(cpu, ea);
        } else if constexpr (insn == Misc::CHK) {
            check_bounds(cpu, op);
        } else if constexpr (insn == Misc::MOVE_FROM_SR) {  // not privileged on the 68000
            ea_write<2>(cpu, ea, cpu_get_sr(cpu));
        } else if constexpr (insn == Misc::NEGX) {
            negx_ea<S>(cpu, ea);
        } else if constexpr (insn == Misc::CLR) {
            op_clr<S>(cpu, ea);
        } else if constexpr (insn == Misc::MOVE_TO_CCR) {
            // The source is a full word although the CCR is only its low byte, so a memory operand
            // is read, and its address checked, as a word.
            set_ccr(cpu, ea_read<2>(cpu, ea));
        } else if constexpr (insn == Misc::NEG) {
            neg_ea<S>(cpu, ea);
        } else if constexpr (insn == Misc::MOVE_TO_SR) {
            move_to_sr(cpu, ea);
        } else if constexpr (insn == Misc::NOT) {
            not_ea<S>(cpu, ea);
        } else if constexpr (insn == Misc::NBCD) {
            nbcd_ea(cpu, ea);
        } else if constexpr (insn == Misc::SWAP) {
            uint32_t v = cpu->d[reg];
            // 0x12345678 becomes 0x56781234; the flags then describe all 32 bits.
            v = v >> 16 | v << 16;
            cpu->d[reg] = v;
            logic_flags<4>(cpu, v);
        } else if constexpr (insn == Misc::PEA) {
            // The address is taken before the push moves A7, so PEA (A7) pushes the old stack
            // pointer.
            uint32_t a = ea_address<4>(cpu, ea);
            push32(cpu, a);
        } else if constexpr (insn == Misc::EXT) {  // EXT.W, EXT.L
            // EXT.W widens the byte and keeps the upper half of the register: 0x12340080 becomes
            // 0x1234FF80. EXT.L widens the word over the whole register.
            if constexpr (size == 2) {
                uint32_t v = sext<1>(cpu->d[reg]);
                set_d<2>(cpu, reg, v);
                logic_flags<2>(cpu, v);
            } else {
                uint32_t v = sext<2>(cpu->d[reg]);
                cpu->d[reg] = v;
                logic_flags<4>(cpu, v);
            }
        } else if constexpr (insn == Misc::MOVEM_STORE) {
            m68000_movem_store(cpu, (int)ea, size == 2 ? 16 : 32);
        } else if constexpr (insn == Misc::TAS) {
            tas_ea(cpu, ea);
        } else if constexpr (insn == Misc::TST) {
            op_tst<S>(cpu, ea);
        } else if constexpr (insn == Misc::MOVEM_LOAD) {
            m68000_movem_load(cpu, (int)ea, size == 2 ? 16 : 32);
        } else if constexpr (insn == Misc::TRAP_LINK_CONTROL) {
            op_4e4x(cpu, op);
        } else {
            // Only JSR and JMP are left at this point, and the flag tells them apart.
            jump(cpu, op, insn == Misc::JSR);
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line4 = line_segment<4, line4>::build();

// ---- Line 5: ADDQ, SUBQ, Scc, DBcc ------------------------------------------------

namespace {

struct line5 {
    // ADDQ and SUBQ carry their data in bits 11-9; Scc and DBcc keep the
    // condition fixed, so it is tested without decoding.
    static constexpr op_class_t op_class(uint32_t op)
    {
        // Bit 8 is never variable: it tells ADDQ from SUBQ, and with size 3 it is the lowest
        // condition bit.
        return m68k::op_class(op, ea_register_bits(op) | (((op >> 6) & 3) != 3 ? 0xE00 : 0));
    }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        constexpr uint32_t ea_fixed = F & 0x3F;
        constexpr uint32_t size = (F >> 6) & 3;
        uint32_t ea = op & 0x3F;
        if constexpr (size != 3) {
            // ADDQ and SUBQ accept An for words and longs but not for bytes.
            if constexpr (!ea_valid(size == 0 ? SET_DATA_ALT : SET_ALTERABLE, ea_fixed))
                m68000_raise_illegal(cpu);
            else
                ops::op_addq_subq<size_bytes<size>>(cpu, op);
        } else {
            constexpr uint32_t cc = (F >> 8) & 15;
            // Mode 1 would be An, which Scc cannot write, and DBcc occupies that encoding. It must
            // be tested before the legality check, which would reject it.
            if constexpr (((ea_fixed >> 3) & 7) == 1) {  // DBcc
                decrement_and_branch(cpu, op, cc);
            } else if constexpr (!ea_valid(SET_DATA_ALT, ea_fixed)) {  // includes the later TRAPcc
                m68000_raise_illegal(cpu);
            } else {
                // Scc stores a whole byte and changes no flags: 0x57C0 has condition 7 (EQ) and
                // puts 0xFF in the low byte of D0 when Z is set.
                ea_write<1>(cpu, ea, condition(cpu, cc) ? 0xFF : 0x00);
            }
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line5 = line_segment<5, line5>::build();

// ---- Lines 6 and 7: Bcc, BRA, BSR, MOVEQ ----------------------------------------------------

namespace {

struct line6 {
    // One class per condition; the displacement is a runtime field.
    static constexpr op_class_t op_class(uint32_t op) { return m68k::op_class(op, 0xFF); }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        // The condition is a template constant, so the tests on it inside branch can be settled
        // when the handler is compiled.
        branch(cpu, op, (F >> 8) & 15);
    }
};

struct line7 {
    static constexpr op_class_t op_class(uint32_t op) { return m68k::op_class(op, 0xEFF); }

    template <uint32_t F>
    static void run(cpu_t *cpu, uint32_t op)
    {
        if constexpr (F & 0x100) {
            m68000_raise_illegal(cpu);
        } else {
            // The byte is extended to the full register: 0x72FF loads D1 with 0xFFFFFFFF and sets
            // N.
            uint32_t v = sext<1>(op);
            cpu->d[(op >> 9) & 7] = v;
            logic_flags<4>(cpu, v);
        }
    }
};

}  // namespace

constinit const m68000_segment_t m68000_segment_line6 = line_segment<6, line6>::build();
constinit const m68000_segment_t m68000_segment_line7 = line_segment<7, line7>::build();
