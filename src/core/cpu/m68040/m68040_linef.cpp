// Opcode line F of the 68040: its on-chip FPU (general operations, the
// conditional instructions, FSAVE and FRESTORE with the 68040's frames),
// CINV and CPUSH (the caches are not modelled), PFLUSH and PTEST of the
// on-chip MMU, and MOVE16. Every other line-F opcode is a line-F exception,
// or a privilege violation where the coprocessor interface would have
// checked the privilege first.

#include "core/cpu/cpu.h"
#include "core/cpu/fpu_exec.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/m68k_ops.h"
#include "core/cpu/mmu040.h"
#include "core/memory/memory_access.h"

namespace {

constexpr uint32_t VEC_FORMAT_ERROR = 56;
constexpr uint32_t FPSR_NAN = 0x01000000;
constexpr uint32_t FPSR_ACCRUED_IOP = 0x80;
constexpr uint32_t FPCR_BSUN = 0x8000;

// What is left of the coprocessor interface for an encoding no 68040
// instruction takes: the save and restore types of coprocessors 1-7 with a
// memory operand check the privilege, everything else is line F.
void fallback(cpu_t *cpu, uint32_t op)
{
    uint32_t id = (op >> 9) & 7, type = (op >> 6) & 7;
    uint32_t mode = (op >> 3) & 7, reg = op & 7;
    bool absolute = mode == 7 && reg <= 1;
    bool pc_relative = mode == 7 && (reg == 2 || reg == 3);
    bool save_ea = mode == 2 || mode == 4 || mode == 5 || mode == 6 || absolute;
    bool restore_ea = mode == 2 || mode == 3 || mode == 5 || mode == 6 || absolute || pc_relative;
    if (id != 0 && ((type == 4 && save_ea) || (type == 5 && restore_ea)) && !cpu->s)
        m68040_raise_privilege(cpu);
    else
        m68040_raise_line_f(cpu, (uint16_t)op);
}

// The predicate; false after a BSUN exception that ends the instruction
// (*taken set).
bool predicate(cpu_t *cpu, fpu_state_t *fpu, unsigned which, bool *taken)
{
    bool nan = (fpu->fpsr & FPSR_NAN) != 0;
    bool result = fpu_test_condition(fpu, which & 0x3F);
    *taken = false;
    if ((which & 0x10) && nan && (fpu->fpcr & FPCR_BSUN)) {
        fpu->fpsr |= FPSR_ACCRUED_IOP;
        fpu_raise_exception(cpu, fpu);
        *taken = true;
        return false;
    }
    return result;
}

// FScc, FDBcc and FTRAPcc.
void conditional(cpu_t *cpu, fpu_state_t *fpu, uint32_t op)
{
    fpu->non_null = 1;
    uint16_t ext = m68040_fetch16(cpu, true);
    fpu->fpiar = cpu->insn_pc;
    uint32_t mode = (op >> 3) & 7, reg = op & 7;
    bool taken;
    bool truth = predicate(cpu, fpu, ext, &taken);
    if (taken)
        return;
    if (mode == 1) {  // FDBcc
        uint32_t displacement = m68k::sext<2>(m68040_fetch16(cpu, true));
        if (truth)
            return;
        uint16_t count = (uint16_t)cpu->d[reg];
        cpu->d[reg] = (cpu->d[reg] & 0xFFFF0000u) | (uint16_t)(count - 1);
        if (count != 0)
            cpu->pc = cpu->insn_pc + 4 + displacement;
        return;
    }
    if (mode == 7 && reg >= 2) {  // FTRAPcc
        if (reg == 2)
            m68040_fetch16(cpu, true);
        else if (reg == 3)
            m68040_fetch32(cpu, true);
        if (truth)
            m68040_raise_trapv(cpu);
        return;
    }
    uint8_t value = truth ? 0xFF : 0x00;
    if (mode == 0) {
        cpu->d[reg] = (cpu->d[reg] & 0xFFFFFF00u) | value;
        return;
    }
    uint32_t &an = cpu->a[reg];
    uint32_t saved = an;
    uint32_t step = reg == 7 ? 2 : 1;
    uint32_t address;
    if (mode == 2) {
        address = an;
    } else if (mode == 3) {
        address = an;
        an += step;
    } else if (mode == 4) {
        an -= step;
        address = an;
    } else if (mode == 5) {
        address = an + m68k::sext<2>(m68040_fetch16(cpu, true));
    } else {
        address = m68040_ea_address(cpu, 1, (int)mode, (int)reg, true);
    }
    if (!memory_fault_pending)
        memory_cpu_write_8(address, value);
    if (memory_fault_pending)
        an = saved;
}

// FBcc with a word or long displacement.
void branch(cpu_t *cpu, fpu_state_t *fpu, uint32_t op)
{
    fpu->non_null = 1;
    bool is_long = (op >> 6) & 1;
    uint32_t displacement =
        is_long ? m68040_fetch32(cpu, true) : m68k::sext<2>(m68040_fetch16(cpu, true));
    fpu->fpiar = cpu->insn_pc;
    if (!is_long && fpu_pre_instruction_exception(cpu, fpu, 1))
        return;
    bool taken;
    bool truth = predicate(cpu, fpu, op, &taken);
    if (!taken && truth)
        cpu->pc = cpu->insn_pc + 2 + displacement;
}

// The address of an FSAVE or FRESTORE operand other than -(An) and (An)+.
uint32_t frame_address(cpu_t *cpu, uint32_t mode, uint32_t reg)
{
    if (mode == 2 || mode == 3)
        return cpu->a[reg];
    if (mode == 5)
        return cpu->a[reg] + m68k::sext<2>(m68040_fetch16(cpu, true));
    return m68040_ea_address(cpu, 4, (int)mode, (int)reg, true);
}

void save(cpu_t *cpu, fpu_state_t *fpu, uint32_t op)
{
    uint32_t mode = (op >> 3) & 7, reg = op & 7;
    if (mode == 4) {
        uint8_t used = fpu->non_null;
        uint32_t taken = fpu->reported_mask;
        cpu->a[reg] -= 4;
        fpu_fsave_68040(fpu, cpu->a[reg]);
        if (memory_fault_pending) {
            cpu->a[reg] += 4;
            fpu->non_null = used;
            fpu->reported_mask = taken;
        }
        return;
    }
    uint32_t address = frame_address(cpu, mode, reg);
    if (mode == 3)
        cpu->a[reg] += 4;
    fpu_fsave_68040(fpu, address);
}

void restore(cpu_t *cpu, fpu_state_t *fpu, uint32_t op)
{
    uint32_t mode = (op >> 3) & 7, reg = op & 7;
    uint32_t address;
    if (mode == 4) {
        cpu->a[reg] -= 4;
        address = cpu->a[reg];
    } else {
        address = frame_address(cpu, mode, reg);
    }
    int size = fpu_frestore_68040(fpu, address);
    if (size < 0) {
        m68040_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu));
        return;
    }
    if (mode == 3 && !memory_fault_pending)
        cpu->a[reg] += (uint32_t)size;
}

void fpu_line(cpu_t *cpu, uint32_t op)
{
    fpu_state_t *fpu = cpu->fpu;
    uint32_t type = (op >> 6) & 7;
    if (type >= 6) {
        fallback(cpu, op);
        return;
    }
    if (!fpu) {
        // No FPU: software can emulate it from the line-F handler.
        m68040_raise_line_f(cpu, (uint16_t)op);
        return;
    }
    switch (type) {
    case 0:
        fpu_execute(cpu, fpu, (uint16_t)op, m68040_fetch16(cpu, true));
        return;
    case 1:
        conditional(cpu, fpu, op);
        return;
    case 2:
    case 3:
        branch(cpu, fpu, op);
        return;
    default:
        if (!cpu->s)
            m68040_raise_privilege(cpu);
        else if (type == 4)
            save(cpu, fpu, op);
        else
            restore(cpu, fpu, op);
        return;
    }
}

// PFLUSH and PTEST: supervisor only; the forms the 68040 lacks fall back.
void mmu_line(cpu_t *cpu, uint32_t op)
{
    uint32_t form = (op >> 3) & 7;
    uint32_t address = cpu->a[op & 7];
    bool test = (op >> 6) & 1;
    if (test ? (form != 1 && form != 5) : form > 3) {
        fallback(cpu, op);
        return;
    }
    if (!cpu->s) {
        m68040_raise_privilege(cpu);
        return;
    }
    mmu040_state_t *mmu = cpu->mmu040;
    if (!mmu)
        return;
    if (test)
        mmu040_ptest(mmu, address, form == 1, cpu->dfc);
    else if (form & 2)
        mmu040_pflusha(mmu);
    else
        mmu040_pflush(mmu, address);
}

void move16(cpu_t *cpu, uint32_t op)
{
    uint32_t form = (op >> 3) & 7, x = op & 7;
    if (form > 4) {
        fallback(cpu, op);
        return;
    }
    if (form == 4) {
        uint32_t y = (m68040_fetch16(cpu, true) >> 12) & 7;
        if (m68040_move16(cpu->a[x], cpu->a[y])) {
            cpu->a[x] += 16;
            cpu->a[y] += 16;
        }
        return;
    }
    uint32_t absolute = m68040_fetch32(cpu, true);
    bool from_register = (form & 1) == 0;
    bool copied =
        from_register ? m68040_move16(cpu->a[x], absolute) : m68040_move16(absolute, cpu->a[x]);
    if (copied && form < 2)
        cpu->a[x] += 16;
}

}  // namespace

void m68040_lineF(cpu_t *cpu, uint32_t op)
{
    switch ((op >> 6) & 0x3F) {
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        fpu_line(cpu, op);
        return;
    case 16:
    case 17:
    case 18:
    case 19:
        // CINV and CPUSH: nothing to do for caches that are not modelled.
        if (((op >> 3) & 3) == 0)
            fallback(cpu, op);
        else if (!cpu->s)
            m68040_raise_privilege(cpu);
        return;
    case 20:
    case 21:
        mmu_line(cpu, op);
        return;
    case 24:
        move16(cpu, op);
        return;
    default:
        fallback(cpu, op);
        return;
    }
}
