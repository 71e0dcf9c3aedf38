// 68000 data movement and program control: MOVE and MOVEA (lines 1-3), the
// line-4 miscellany, ADDQ/SUBQ/Scc/DBcc (line 5), branches (line 6) and
// MOVEQ (line 7).

#include "core/cpu/m68000/m68000_internal.h"
#include "core/system.h"

using namespace m68k;

// ---- Lines 1-3: MOVE, MOVEA ------------------------------------------------------

namespace {

template <int S>
void op_move(cpu_t *cpu, uint32_t op)
{
    uint32_t src = op & 0x3F;
    // The destination field has its register and mode the other way round.
    uint32_t dst = ((op >> 9) & 7) | ((op >> 3) & 0x38);
    bool to_an = ((dst >> 3) & 7) == 1;
    if (!ea_valid(S == 1 ? SET_DATA : SET_ALL, src) || (to_an && S == 1) ||
        (!to_an && !ea_valid(SET_DATA_ALT, dst))) {
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t v = ea_read<S>(cpu, src);
    if (to_an) {
        cpu->a[dst & 7] = sext<S>(v);
        return;
    }
    logic_flags<S>(cpu, v);
    ea_write<S>(cpu, dst, v);
}

}  // namespace

void m68000_line_move(cpu_t *cpu, uint32_t op)
{
    switch (op >> 12) {
    case 1:
        op_move<1>(cpu, op);
        break;
    case 2:
        op_move<4>(cpu, op);
        break;
    default:
        op_move<2>(cpu, op);
        break;
    }
}

// ---- Line 4 --------------------------------------------------------------------------

namespace {

template <int S>
void op_negx(cpu_t *cpu, uint32_t ea)
{
    ea_modify<S>(cpu, ea, [cpu](uint32_t v) { return alu_subx<S>(cpu, 0, v); });
}

template <int S>
void op_clr(cpu_t *cpu, uint32_t ea)
{
    ea_write<S>(cpu, ea, 0);
    cpu->n = 0;
    cpu->z = 1;
    cpu->v = 0;
    cpu->c = 0;
}

template <int S>
void op_neg(cpu_t *cpu, uint32_t ea)
{
    ea_modify<S>(cpu, ea, [cpu](uint32_t v) { return alu_sub<S>(cpu, 0, v); });
}

template <int S>
void op_not(cpu_t *cpu, uint32_t ea)
{
    ea_modify<S>(cpu, ea, [cpu](uint32_t v) { return logic_flags<S>(cpu, ~v); });
}

template <int S>
void op_tst(cpu_t *cpu, uint32_t ea)
{
    logic_flags<S>(cpu, ea_read<S>(cpu, ea));
}

void op_chk(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_DATA, ea)) {
        m68000_raise_illegal(cpu);
        return;
    }
    int32_t bound = (int16_t)ea_read<2>(cpu, ea);
    int32_t value = (int16_t)cpu->d[(op >> 9) & 7];
    if (value < 0) {
        cpu->n = 1;
        m68000_raise_chk(cpu);
    } else if (value > bound) {
        cpu->n = 0;
        m68000_raise_chk(cpu);
    }
}

void op_nbcd(cpu_t *cpu, uint32_t ea)
{
    ea_modify<1>(cpu, ea,
                 [cpu](uint32_t v) { return (uint32_t)m68000_bcd_sub(cpu, 0, (uint8_t)v); });
}

void op_tas(cpu_t *cpu, uint32_t ea)
{
    ea_modify<1>(cpu, ea, [cpu](uint32_t v) {
        logic_flags<1>(cpu, v);
        return v | 0x80;
    });
}

// $4E40-$4E7F: TRAP, LINK, UNLK, MOVE USP and the one-word controls.
void op_4e4x(cpu_t *cpu, uint32_t op)
{
    uint32_t reg = op & 7;
    switch ((op >> 3) & 7) {
    case 0:
    case 1:
        m68000_raise_trap(cpu, (int)(op & 15));
        return;
    case 2: {  // LINK An,#d
        uint32_t d = sext<2>(fetch16(cpu));
        uint32_t sp = cpu->a[7] - 4;
        write<4>(cpu, sp, cpu->a[reg]);
        if (!memory_fault_pending) {
            cpu->a[7] = sp;
            cpu->a[reg] = sp;
            cpu->a[7] += d;
        }
        return;
    }
    case 3: {  // UNLK An
        uint32_t v = read<4>(cpu, cpu->a[reg]);
        if (!memory_fault_pending) {
            cpu->a[7] = cpu->a[reg] + 4;
            cpu->a[reg] = v;
        }
        return;
    }
    case 4:  // MOVE An,USP
        if (!cpu->s) {
            m68000_raise_privilege(cpu);
            return;
        }
        cpu->usp = cpu->a[reg];
        return;
    case 5:  // MOVE USP,An
        if (!cpu->s) {
            m68000_raise_privilege(cpu);
            return;
        }
        cpu->a[reg] = cpu->usp;
        return;
    case 6:
        break;
    default:
        m68000_raise_illegal(cpu);
        return;
    }
    switch (reg) {
    case 0:  // RESET
        if (!cpu->s) {
            m68000_raise_privilege(cpu);
            return;
        }
        system_reset_devices();
        return;
    case 1:  // NOP
        return;
    case 2: {  // STOP #imm
        if (!cpu->s) {
            m68000_raise_privilege(cpu);
            return;
        }
        uint16_t sr = fetch16(cpu);
        // Under trace the CPU does not stop; the slice ends either way.
        if (!(cpu->trace & 2))
            cpu->stopped = 1;
        scheduler_slice_cut(cpu_slice_budget);
        cpu_set_sr(cpu, sr);
        return;
    }
    case 3: {  // RTE
        if (!cpu->s) {
            m68000_raise_privilege(cpu);
            return;
        }
        uint32_t sp = cpu->a[7];
        uint16_t sr = (uint16_t)read<2>(cpu, sp);
        cpu->pc = read<4>(cpu, sp + 2);
        cpu->a[7] = sp + 6;
        // An odd stack pointer read nothing: writing that SR would leave
        // supervisor mode and swap the stacks under the address error's
        // frame, so the SR stays as it is.
        if (!memory_fault_address_error)
            cpu_set_sr(cpu, sr);
        return;
    }
    case 5:  // RTS
        cpu->pc = read<4>(cpu, cpu->a[7]);
        cpu->a[7] += 4;
        return;
    case 6:  // TRAPV
        if (cpu->v)
            m68000_raise_trapv(cpu);
        return;
    case 7: {  // RTR
        uint32_t sp = cpu->a[7];
        set_ccr(cpu, read<2>(cpu, sp));
        cpu->pc = read<4>(cpu, sp + 2);
        cpu->a[7] = sp + 6;
        return;
    }
    default:  // RTD and the later processors' controls
        m68000_raise_illegal(cpu);
        return;
    }
}

// JSR and JMP.
void op_jump(cpu_t *cpu, uint32_t op, bool subroutine)
{
    uint32_t ea = op & 0x3F;
    if (!ea_valid(SET_CONTROL, ea)) {
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t target = ea_address<4>(cpu, ea);
    if (subroutine)
        push32(cpu, cpu->pc);
    cpu->pc = target;
}

}  // namespace

void m68000_line4(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t size = (op >> 6) & 3;
    if (op & 0x100) {
        if (size == 3) {  // LEA
            if (!ea_valid(SET_CONTROL, ea)) {
                m68000_raise_illegal(cpu);
                return;
            }
            cpu->a[(op >> 9) & 7] = ea_address<4>(cpu, ea);
        } else if (size == 2) {
            op_chk(cpu, op);
        } else {
            m68000_raise_illegal(cpu);
        }
        return;
    }
    switch ((op >> 9) & 7) {
    case 0:
        if (size == 3) {  // MOVE from SR: not privileged on the 68000
            if (!ea_valid(SET_DATA_ALT, ea)) {
                m68000_raise_illegal(cpu);
                return;
            }
            ea_write<2>(cpu, ea, cpu_get_sr(cpu));
            return;
        }
        if (!ea_valid(SET_DATA_ALT, ea))
            break;
        by_size(size, [&]<int S>() { op_negx<S>(cpu, ea); });
        return;
    case 1:
        if (size == 3 || !ea_valid(SET_DATA_ALT, ea))
            break;
        by_size(size, [&]<int S>() { op_clr<S>(cpu, ea); });
        return;
    case 2:
        if (size == 3) {  // MOVE to CCR
            if (!ea_valid(SET_DATA, ea))
                break;
            set_ccr(cpu, ea_read<2>(cpu, ea));
            return;
        }
        if (!ea_valid(SET_DATA_ALT, ea))
            break;
        by_size(size, [&]<int S>() { op_neg<S>(cpu, ea); });
        return;
    case 3:
        if (size == 3) {  // MOVE to SR
            if (!ea_valid(SET_DATA, ea))
                break;
            if (!cpu->s) {
                m68000_raise_privilege(cpu);
                return;
            }
            uint16_t sr = (uint16_t)ea_read<2>(cpu, ea);
            // An odd source read nothing: as for RTE, the SR stays as it
            // is, or the stacks would swap under the address error's frame.
            if (!memory_fault_address_error)
                cpu_set_sr(cpu, sr);
            return;
        }
        if (!ea_valid(SET_DATA_ALT, ea))
            break;
        by_size(size, [&]<int S>() { op_not<S>(cpu, ea); });
        return;
    case 4: {
        uint32_t mode = (ea >> 3) & 7, reg = ea & 7;
        switch (size) {
        case 0:
            if (!ea_valid(SET_DATA_ALT, ea))
                break;
            op_nbcd(cpu, ea);
            return;
        case 1:
            if (mode == 0) {  // SWAP
                uint32_t v = cpu->d[reg];
                v = v >> 16 | v << 16;
                cpu->d[reg] = v;
                logic_flags<4>(cpu, v);
                return;
            }
            if (!ea_valid(SET_CONTROL, ea))
                break;
            {  // PEA
                uint32_t a = ea_address<4>(cpu, ea);
                push32(cpu, a);
            }
            return;
        default:
            if (mode == 0) {  // EXT.W, EXT.L
                if (size == 2) {
                    uint32_t v = sext<1>(cpu->d[reg]);
                    set_d<2>(cpu, reg, v);
                    logic_flags<2>(cpu, v);
                } else {
                    uint32_t v = sext<2>(cpu->d[reg]);
                    cpu->d[reg] = v;
                    logic_flags<4>(cpu, v);
                }
                return;
            }
            if (!ea_valid(SET_CONTROL_ALT_PREDEC, ea))
                break;
            m68000_movem_store(cpu, (int)ea, size == 2 ? 16 : 32);
            return;
        }
        break;
    }
    case 5:
        if (!ea_valid(SET_DATA_ALT, ea))
            break;
        if (size == 3)
            op_tas(cpu, ea);
        else
            by_size(size, [&]<int S>() { op_tst<S>(cpu, ea); });
        return;
    case 6:
        if (size < 2 || !ea_valid(SET_CONTROL_POSTINC, ea))
            break;
        m68000_movem_load(cpu, (int)ea, size == 2 ? 16 : 32);
        return;
    default:
        switch (size) {
        case 1:
            op_4e4x(cpu, op);
            return;
        case 2:
            op_jump(cpu, op, true);
            return;
        case 3:
            op_jump(cpu, op, false);
            return;
        default:
            break;
        }
        break;
    }
    m68000_raise_illegal(cpu);
}

// ---- Line 5: ADDQ, SUBQ, Scc, DBcc ------------------------------------------------

namespace {

template <int S>
void op_addq_subq(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t q = (op >> 9) & 7;
    if (q == 0)
        q = 8;
    bool sub = op & 0x100;
    if (((ea >> 3) & 7) == 1) {
        // On an address register: the whole register, no flags.
        uint32_t &an = cpu->a[ea & 7];
        an = sub ? an - q : an + q;
        return;
    }
    if (sub)
        ea_modify<S>(cpu, ea, [cpu, q](uint32_t v) { return alu_sub<S>(cpu, v, q); });
    else
        ea_modify<S>(cpu, ea, [cpu, q](uint32_t v) { return alu_add<S>(cpu, v, q); });
}

}  // namespace

void m68000_line5(cpu_t *cpu, uint32_t op)
{
    uint32_t ea = op & 0x3F;
    uint32_t size = (op >> 6) & 3;
    if (size != 3) {
        uint32_t set = size == 0 ? SET_DATA_ALT : SET_ALTERABLE;
        if (!ea_valid(set, ea)) {
            m68000_raise_illegal(cpu);
            return;
        }
        by_size(size, [&]<int S>() { op_addq_subq<S>(cpu, op); });
        return;
    }
    uint32_t cc = (op >> 8) & 15;
    if (((ea >> 3) & 7) == 1) {  // DBcc
        uint32_t base = cpu->insn_pc + 2;
        uint32_t disp = sext<2>(fetch16(cpu));
        if (condition(cpu, cc))
            return;
        uint32_t reg = ea & 7;
        uint32_t old = cpu->d[reg] & 0xFFFF;
        set_d<2>(cpu, reg, old - 1);
        if (old != 0)
            cpu->pc = base + disp;
        return;
    }
    if (!ea_valid(SET_DATA_ALT, ea)) {  // includes the later TRAPcc
        m68000_raise_illegal(cpu);
        return;
    }
    ea_write<1>(cpu, ea, condition(cpu, cc) ? 0xFF : 0x00);
}

// ---- Line 6: Bcc, BRA, BSR ---------------------------------------------------------------

void m68000_line6(cpu_t *cpu, uint32_t op)
{
    uint32_t base = cpu->insn_pc + 2;
    uint32_t disp = op & 0xFF;
    if (disp == 0)
        disp = sext<2>(fetch16(cpu));
    else
        disp = sext<1>(disp);  // $FF is -1 on the 68000, not a long displacement
    uint32_t cc = (op >> 8) & 15;
    if (cc == 1) {  // BSR
        push32(cpu, cpu->pc);
        cpu->pc = base + disp;
        return;
    }
    if (condition(cpu, cc))
        cpu->pc = base + disp;
}

// ---- Line 7: MOVEQ --------------------------------------------------------------------------

void m68000_line7(cpu_t *cpu, uint32_t op)
{
    if (op & 0x100) {
        m68000_raise_illegal(cpu);
        return;
    }
    uint32_t v = sext<1>(op);
    cpu->d[(op >> 9) & 7] = v;
    logic_flags<4>(cpu, v);
}
