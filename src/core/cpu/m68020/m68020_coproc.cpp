// Line F of the 68020: the coprocessor interface. Coprocessor 0 is the
// MC68851 PMMU, coprocessor 1 the 68881/68882 FPU; every opcode that finds
// no coprocessor, or that no coprocessor defines, takes the line-F
// exception. The FPU's conditionals and its FSAVE/FRESTORE addressing are
// carried out here around the FPU's own operations.

#include "core/cpu/m68020/m68020_coproc.h"
#include "core/cpu/fpu_exec.h"
#include "core/cpu/fpu_state.h"
#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/mmu.h"

using namespace m68020;

namespace {

// The values equal opcode bits 8-6, so the raw field is compared with them directly; 6 and 7 have
// no name and end in the line-F exception.
enum CpType { GENERAL, CONDITIONAL, BRANCH_W, BRANCH_L, SAVE, RESTORE };

void line_f(cpu_t *cpu, uint32_t op)
{
    m68020_raise_line_f(cpu, (uint16_t)op);
}

void pmmu(cpu_t *cpu, uint32_t op, uint32_t type)
{
    // An MMU of another kind counts as no PMMU here.
    mmu_t *ctx = cpu->mmu && cpu->mmu->kind == MMU_KIND_68851 ? cpu->mmu : nullptr;
    switch (type) {
    case GENERAL:
        if (ctx)
            m68020_pmmu_op(cpu, op, ctx);
        else
            line_f(cpu, op);
        return;
    case CONDITIONAL:
        if (ctx)
            m68020_pmmu_cond_op(cpu, ctx, op);
        else
            line_f(cpu, op);
        return;
    case BRANCH_W:
    case BRANCH_L:
        // The low six bits are the condition, and only 0-15 are accepted; 16 and up take line F
        // even with a PMMU.
        if ((op & 0x3F) < 16 && ctx)
            m68020_pbcc(cpu, ctx, op, type == BRANCH_L);
        else
            line_f(cpu, op);
        return;
    case SAVE:
    case RESTORE:
        // The operand check comes before the presence check, so a rejected operand ends here with
        // or without a PMMU.
        if (!m68020_pmmu_check_ea(cpu, op, type == SAVE ? M68020_EA_PSAVE : M68020_EA_PRESTORE))
            return;
        if (!ctx)
            line_f(cpu, op);
        else if (type == SAVE)
            m68020_psave(cpu, ctx, op);
        else
            m68020_prestore(cpu, ctx, op);
        return;
    default:
        line_f(cpu, op);
        return;
    }
}

// FBcc, FScc, FDBcc and FTRAPcc.
void fpu_conditional(cpu_t *cpu, fpu_state_t *fpu, uint32_t op, uint32_t type)
{
    // From here on a predecrement FSAVE reserves 60 bytes instead of 4.
    fpu->non_null = 1;
    // For the branches this is the displacement, otherwise the condition word. PC steps past it,
    // so an untaken branch needs nothing more.
    uint32_t word = type == BRANCH_L ? fetch32(cpu) : fetch16(cpu);
    fpu->fpiar = cpu->insn_pc;
    if (type == BRANCH_W && fpu_pre_instruction_exception(cpu, fpu, 1))
        return;
    uint32_t predicate = (type == CONDITIONAL ? word : op) & 0x3F;
    bool nan = (fpu->fpsr & FPSR_CC_NAN) != 0;
    bool t = fpu_test_condition(fpu, predicate);
    // The predicates that signal on unordered operands trap before doing
    // anything when BSUN is enabled.
    if ((predicate & 0x10) && nan && (fpu->fpcr & FPSR_BSUN)) {
        // The status mask can test fpcr because the 68881 keeps its exception enables at the same
        // bit positions as the status bits in FPSR.
        fpu->fpsr |= FPSR_AEXC_IOP;
        fpu_raise_exception(cpu, fpu);
        return;
    }
    if (type == CONDITIONAL) {
        m68020_cp_conditional(cpu, op, t);
        return;
    }
    // The displacement counts from the word after the opcode: at 0x1000, a word of 0xFFFE gives
    // 0x1000 + 2 - 2, a branch to itself.
    if (t)
        cpu->pc = cpu->insn_pc + 2 + (type == BRANCH_W ? sext<2>(word) : word);
}

// The frame address of FSAVE or FRESTORE for the modes both treat alike.
uint32_t frame_address(cpu_t *cpu, uint32_t op)
{
    uint32_t mode = (op >> 3) & 7, reg = op & 7;
    if (mode == 5)
        return cpu->a[reg] + sext<2>(fetch16(cpu));
    // An is returned unstepped; the callers do the postincrement.
    if (mode == 2 || mode == 3)
        return cpu->a[reg];
    return m68020_ea_address(cpu, 4, (int)mode, (int)reg, true);
}

void fsave(cpu_t *cpu, fpu_state_t *fpu, uint32_t op)
{
    uint32_t mode = (op >> 3) & 7;
    uint32_t &an = cpu->a[op & 7];
    if (mode == 4) {
        // The size must be known first, because the frame is written upward from the lowered An:
        // 0x2000 becomes 0x1FC4 for 60 bytes.
        uint32_t size = fpu->non_null ? 60 : 4;
        uint8_t non_null = fpu->non_null;
        uint32_t reported = fpu->reported_mask;
        an -= size;
        fpu_fsave_68881(fpu, an);
        // An and both saved FPU fields go back together, so the instruction can run again from the
        // same state.
        if (memory_fault_pending) {
            an += size;
            fpu->non_null = non_null;
            fpu->reported_mask = reported;
        }
        return;
    }
    uint32_t addr = frame_address(cpu, op);
    if (mode == 3)
        an += 4;
    fpu_fsave_68881(fpu, addr);
}

void frestore(cpu_t *cpu, fpu_state_t *fpu, uint32_t op)
{
    uint32_t mode = (op >> 3) & 7;
    uint32_t &an = cpu->a[op & 7];
    if (mode == 4)
        an -= 4;
    uint32_t addr = mode == 4 ? an : frame_address(cpu, op);
    int size = fpu_frestore_68881(fpu, addr);
    if (size < 0) {
        // The stacked PC is the instruction's own, and a postincrement register has not been
        // stepped.
        m68020_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu), 0);
        return;
    }
    // The step depends on the frame just read, so it comes last; a pending fault leaves An at the
    // frame's start.
    if (mode == 3 && !memory_fault_pending)
        an += (uint32_t)size;
}

void fpu(cpu_t *cpu, uint32_t op, uint32_t type)
{
    fpu_state_t *fpu = cpu->fpu;
    // Without an FPU even a user-state FSAVE takes line F, since privilege is tested only further
    // down.
    if (!fpu || type > RESTORE) {
        line_f(cpu, op);
        return;
    }
    switch (type) {
    case GENERAL: {
        uint16_t cmd = fetch16(cpu);
        fpu_execute(cpu, fpu, (uint16_t)op, cmd);
        return;
    }
    case SAVE:
    case RESTORE:
        // Tested before the operand is formed, so a violation changes no address register.
        if (!cpu->s)
            m68020_raise_privilege(cpu);
        else if (type == SAVE)
            fsave(cpu, fpu, op);
        else
            frestore(cpu, fpu, op);
        return;
    default:
        fpu_conditional(cpu, fpu, op, type);
        return;
    }
}

// Coprocessors 2-7 are absent; their save and restore shapes are still
// privileged.
void absent(cpu_t *cpu, uint32_t op, uint32_t id, uint32_t type)
{
    uint32_t mode = (op >> 3) & 7;
    bool shape = false;
    if (type == SAVE)
        shape = m68020_ea_in(op, M68020_EA_PSAVE) && !(id == 2 && mode == 2);
    else if (type == RESTORE)
        shape = m68020_ea_in(op, M68020_EA_PRESTORE) && !(id == 2 && mode == 5);
    // Only a valid save or restore operand in user state is a privilege violation.
    if (shape && !cpu->s)
        m68020_raise_privilege(cpu);
    else
        line_f(cpu, op);
}

}  // namespace

// Expects PC past the condition word, with t already evaluated.
void m68020_cp_conditional(cpu_t *cpu, uint32_t opcode, bool t)
{
    uint32_t mode = (opcode >> 3) & 7, reg = opcode & 7;
    if (mode == 1) {
        uint32_t disp = sext<2>(fetch16(cpu));
        if (t)
            return;
        // Only the low word counts: 1 becomes 0 and branches, 0 becomes 0xFFFF and falls through.
        uint32_t old = cpu->d[reg] & 0xFFFF;
        set_d<2>(cpu, reg, old - 1);
        if (old != 0)
            cpu->pc = cpu->insn_pc + 4 + disp;
        return;
    }
    if (mode == 7 && reg >= 2) {
        // The operand is fetched only to move PC past it, so a trap stacks the next instruction's
        // address.
        if (reg == 2)
            fetch16(cpu);
        else if (reg == 3)
            fetch32(cpu);
        if (t)
            m68020_raise_trapv(cpu);
        return;
    }
    ops::ea_store<1>(cpu, opcode & 0x3F, t ? 0xFF : 0);
}

void m68020_lineF(cpu_t *cpu, uint32_t op)
{
    // For example, 0xF280 gives id 1 and type 2, an FPU branch with a word displacement.
    uint32_t id = (op >> 9) & 7, type = (op >> 6) & 7;
    if (id == 0)
        pmmu(cpu, op, type);
    else if (id == 1)
        fpu(cpu, op, type);
    else
        absent(cpu, op, id, type);
}
