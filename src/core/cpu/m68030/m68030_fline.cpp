// 68030 line F: the on-chip PMMU (coprocessor id 0) with PMOVE, PLOAD,
// PFLUSH and PTEST. The floating-point coprocessor (id 1) and the absent
// ids 2-7 behave as on a 68020 with its coprocessors, and share its code.

#include "core/cpu/m68020/m68020_coproc.h"
#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68030/m68030.h"
#include "core/cpu/mmu.h"
#include "core/cpu/mmu030.h"

using namespace m68020;

namespace {

// Decodes the line F opcodes by coprocessor id and carries out the on-chip PMMU's instructions,
// leaving the other ids to code shared with the 68020. A supervisor general instruction goes from
// m68030_lineF through pmmu_line to m68030_pmmu_op, which fetches the extension word and picks the
// group by its top three bits. The operand's own extension words follow that word, so pmmu_address
// may run only after the fetch. The routines work on the mmu_t at cpu->mmu; when it is null,
// register stores write zero and loaded values are dropped, but PC still passes the operand.
constexpr uint32_t VEC_MMU_CONFIGURATION = 0xE0;

// Raised once the register has been changed: the stacked PC is already past the PMOVE, so a
// handler returns to the next instruction. The vector is a byte offset, 0xE0 / 4 = vector 56.
void raise_mmu_configuration(cpu_t *cpu)
{
    m68030_exception_entry(cpu, VEC_MMU_CONFIGURATION, cpu->pc, cpu_get_sr(cpu));
}

// The operand address of a PMMU form, with no class check: (An)+ and -(An)
// step by the operand's bytes, the data and address register modes give
// $FFFFFFFF, an immediate is read where it stands.
uint32_t pmmu_address(cpu_t *cpu, uint32_t op, uint32_t bytes)
{
    int mode = (int)((op >> 3) & 7), reg = (int)(op & 7);
    uint32_t &an = cpu->a[reg];
    switch (mode) {
    case 0:
    case 1:
        return 0xFFFFFFFF;
    case 2:
        return an;
    case 3: {
        uint32_t address = an;
        an += bytes;
        return address;
    }
    case 4:
        an -= bytes;
        return an;
    case 5:
        return an + sext<2>(fetch16(cpu));
    default:
        break;
    }
    // Handled here because the size matters: an immediate root pointer takes 8 bytes of the
    // instruction stream, while the general routine below is told 4 for every operand.
    if (mode == 7 && reg == 4) {
        uint32_t address = cpu->pc;
        cpu->pc += bytes < 2 ? 2 : bytes;
        return address;
    }
    return m68030_ea_address(cpu, 4, mode, reg, true);
}

// The function code of PLOAD and PTEST from extension bits 4-0.
uint32_t pmmu_function_code(const cpu_t *cpu, uint32_t ext)
{
    // Bit 4 marks an immediate code, bits 4-3 = 01 a data register: 0x15 gives 5, 0x09 gives the
    // low three bits of D1. 0 and 1 select SFC and DFC. Other encodings fall back to the data
    // space of the current privilege level.
    uint32_t field = ext & 0x1F;
    if (field & 0x10)
        return field & 7;
    if ((field & 0x18) == 0x08)
        return cpu->d[field & 7] & 7;
    if (field == 0)
        return cpu->sfc & 7;
    if (field == 1)
        return cpu->dfc & 7;
    return cpu->s ? 5 : 1;
}

void pmove_tc(cpu_t *cpu, mmu_t *mmu, bool to_memory, bool fd, uint32_t address)
{
    if (to_memory) {
        write<4>(cpu, address, mmu ? mmu->tc : 0);
        return;
    }
    uint32_t v = read<4>(cpu, address);
    // A faulted read leaves TC, the enable flag and the ATC as they were.
    if (memory_fault_pending || !mmu)
        return;
    bool on = v >> 31;
    // Must run before tc and enabled change below. It applies only when this load turns
    // translation on from off while CACR bit 0, the instruction cache enable, is set.
    if ((cpu->cacr & 1) && !mmu->enabled && on)
        mmu030_latch_pc_translation(mmu, cpu->pc, cpu->s);
    mmu->tc = v;
    mmu->enabled = on;
    if (!on) {
        if (!fd)
            mmu_flush(mmu);
        return;
    }
    // The rejected value stays in tc, but translation goes off again, and the flush happens even
    // with fd set.
    if (!mmu030_tc_consistent(v)) {
        mmu->enabled = 0;
        mmu_flush(mmu);
        raise_mmu_configuration(cpu);
        return;
    }
    if (!fd)
        mmu_flush(mmu);
}

void pmove_mmusr(cpu_t *cpu, mmu_t *mmu, bool to_memory, uint32_t address)
{
    if (to_memory) {
        write<2>(cpu, address, mmu ? mmu->psr : 0);
        return;
    }
    uint32_t v = read<2>(cpu, address);
    if (!memory_fault_pending && mmu)
        mmu->psr = (uint16_t)v;
}

void pload_pflush(cpu_t *cpu, mmu_t *mmu, uint32_t op, uint32_t ext)
{
    switch ((ext >> 10) & 7) {
    case 0: {
        uint32_t fc = pmmu_function_code(cpu, ext);
        uint32_t address = pmmu_address(cpu, op, 4);
        // Bit 9 set means a read, so it is inverted into a write flag, and only the supervisor bit
        // of the function code is passed on. Extension 0x2215 has bit 9 set and code 5: a
        // supervisor read.
        if (mmu)
            mmu030_pload(mmu, address, !(ext & 0x200), fc & 4);
        return;
    }
    case 6:
        // By function code, mask and address: the whole cache goes all the
        // same, once PC is past the operand.
        m68030_skip_ea_ext(cpu, (int)((op >> 3) & 7), (int)(op & 7), 4);
        [[fallthrough]];
    case 1:
    case 4:
        if (mmu)
            mmu_flush(mmu);
        return;
    default:
        m68030_raise_line_f(cpu, (uint16_t)op);
        return;
    }
}

void ptest(cpu_t *cpu, mmu_t *mmu, uint32_t op, uint32_t ext)
{
    int level = (int)((ext >> 10) & 7);
    bool want_address = ext & 0x100;
    // A level 0 search looks only in the ATC and walks no tables, so there is no descriptor
    // address to return.
    if (level == 0 && want_address) {
        m68030_raise_line_f(cpu, (uint16_t)op);
        return;
    }
    uint32_t fc = pmmu_function_code(cpu, ext);
    uint32_t address = pmmu_address(cpu, op, 4);
    // Tested only after pmmu_address, so that PC and a stepped An end up the same with or without
    // an MMU.
    if (!mmu)
        return;
    uint32_t descriptor = 0;
    mmu030_ptest(mmu, address, !(ext & 0x200), fc & 4, level, &descriptor);
    // Written last, so an address register that also formed the operand address has already been
    // used. It receives 0 if the search stored no descriptor address.
    if (want_address)
        cpu->a[(ext >> 5) & 7] = descriptor;
}

// ---- Coprocessor id 0 outside the general instructions ------------------------------

void pmmu_line(cpu_t *cpu, uint32_t op, uint32_t type)
{
    uint32_t ea = op & 0x3F;
    switch (type) {
    case 0:
        // S is tested before the extension word is fetched, so a user-mode attempt steps no
        // address register.
        if (cpu->s)
            m68030_pmmu_op(cpu, op);
        else
            m68030_raise_privilege(cpu);
        return;
    // The displacement is never fetched: PC is set from the instruction's start, past the opcode
    // word and a displacement of 2 or 4 bytes.
    case 2:
    case 3:
        // PBcc: only the conditions 0-15 exist, and none is ever true.
        if (op & 0x30)
            m68030_raise_line_f(cpu, (uint16_t)op);
        else
            cpu->pc = cpu->insn_pc + (type == 2 ? 4 : 6);
        return;
    case 4:  // PSAVE: no internal state to save
        if (!cpu->s)
            m68030_raise_privilege(cpu);
        else if (!ea_valid(SET_CONTROL_ALT_PREDEC, ea))
            reject(cpu, ea, 4);
        else
            ops::ea_store<4>(cpu, ea, 0);
        return;
    case 5:  // PRESTORE: the frame is read and dropped
        if (!cpu->s)
            m68030_raise_privilege(cpu);
        else if (!ea_valid(SET_CONTROL_POSTINC, ea))
            reject(cpu, ea, 4);
        else
            ops::ea_read<4>(cpu, ea);
        return;
    default:
        m68030_raise_line_f(cpu, (uint16_t)op);
        return;
    }
}

}  // namespace

void m68030_pmove_tt(cpu_t *cpu, mmu_t *mmu, int, int reg, bool to_memory, uint32_t address)
{
    // Any reg other than 2 selects tt1, so callers must pass only 2 or 3.
    uint32_t *tt = !mmu ? nullptr : reg == 2 ? &mmu->tt0 : &mmu->tt1;
    if (to_memory) {
        write<4>(cpu, address, tt ? *tt : 0);
        return;
    }
    uint32_t v = read<4>(cpu, address);
    if (memory_fault_pending || !tt)
        return;
    *tt = v;
    mmu_flush(mmu);
}

void m68030_pmove_root(cpu_t *cpu, mmu_t *mmu, int, int reg, bool to_memory, bool fd,
                       uint32_t address)
{
    uint64_t *root = !mmu ? nullptr : reg == 2 ? &mmu->srp : &mmu->crp;
    if (to_memory) {
        uint64_t v = root ? *root : 0;
        write<4>(cpu, address, (uint32_t)(v >> 32));
        write<4>(cpu, address + 4, (uint32_t)v);
        return;
    }
    uint32_t high = read<4>(cpu, address);
    uint32_t low = read<4>(cpu, address + 4);
    // Tested after both reads, so a fault on the second long cannot leave a half-loaded root.
    if (memory_fault_pending || !root)
        return;
    *root = (uint64_t)high << 32 | low;
    // The descriptor type is the low two bits of the high long: 0x80000002 has type 2 and passes.
    // With type 0 the new root stays stored and the ATC is flushed whatever fd says.
    if ((high & 3) == 0) {
        mmu_flush(mmu);
        raise_mmu_configuration(cpu);
        return;
    }
    if (!fd)
        mmu_flush(mmu);
}

void m68030_pmmu_op(cpu_t *cpu, uint32_t op)
{
    uint32_t ext = fetch16(cpu);
    mmu_t *mmu = cpu->mmu;
    uint32_t select = (ext >> 10) & 7;
    bool to_memory = ext & 0x200, fd = ext & 0x100;
    int mode = (int)((op >> 3) & 7);
    switch (ext >> 13) {
    case 0:
        // The address is formed only for a register that exists here, so other selections neither
        // step An nor read operand words.
        if (select == 2 || select == 3)
            m68030_pmove_tt(cpu, mmu, mode, (int)select, to_memory, pmmu_address(cpu, op, 4));
        return;
    case 1:
        pload_pflush(cpu, mmu, op, ext);
        return;
    case 2:
        if (select == 0)
            pmove_tc(cpu, mmu, to_memory, fd, pmmu_address(cpu, op, 4));
        else if (select == 2 || select == 3)
            m68030_pmove_root(cpu, mmu, mode, (int)select, to_memory, fd, pmmu_address(cpu, op, 8));
        return;
    case 3:
        pmove_mmusr(cpu, mmu, to_memory, pmmu_address(cpu, op, 2));
        return;
    case 4:
        ptest(cpu, mmu, op, ext);
        return;
    default:
        return;
    }
}

void m68030_lineF(cpu_t *cpu, uint32_t op)
{
    // For example, 0xF010 is id 0, type 0, a PMMU general instruction on (A0), and 0xF200 is id 1,
    // the floating-point coprocessor.
    uint32_t id = (op >> 9) & 7, type = (op >> 6) & 7;
    if (id == 0)
        pmmu_line(cpu, op, type);
    else if (id == 1)
        m68020_fpu_line(cpu, op, type);
    else
        m68020_absent_coprocessor(cpu, op, id, type);
}
