// 68000 exception processing: the 6-byte frame entries, address-error
// latching, the bus and address error exception with its 14-byte frame, the
// double-fault rules that end in a reset, the line-F handler and the rollback
// of restartable MMU access faults.

#include <cstring>

#include "core/cpu/m68000/m68000_internal.h"
#include "core/cpu/m68k_reset.h"
#include "core/memory/memory_debug.h"
#include "core/shell/debug_exception.h"
#include "core/system.h"

// One shared instance, filled by m68000_address_error and read back by m68000_bus_error_exception.
// Its contents mean something only while memory_fault_address_error is set.
m68000_address_error_snapshot_t address_error_snapshot;

namespace {

// These are byte offsets into the vector table, four bytes per vector: bus error is vector 2,
// hence 8.
constexpr uint32_t VEC_BUS_ERROR = 8;
constexpr uint32_t VEC_ADDRESS_ERROR = 12;
constexpr uint32_t VEC_ILLEGAL = 16;
constexpr uint32_t VEC_ZERO_DIVIDE = 20;
constexpr uint32_t VEC_CHK = 24;
constexpr uint32_t VEC_TRAPV = 28;
constexpr uint32_t VEC_PRIVILEGE = 32;
constexpr uint32_t VEC_LINE_A = 40;
constexpr uint32_t VEC_LINE_F = 44;
constexpr uint32_t VEC_TRAP0 = 128;

constexpr uint16_t OP_RTS = 0x4E75;

}  // namespace

// ---- Group 1 and 2 ----------------------------------------------------------

void m68000_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr)
{
    // The 68000 entry is the common short entry: 6-byte frame, vector at
    // the offset itself.
    cpu_exception_entry(cpu, vector_offset, pc, sr);
}

void m68000_raise_illegal(cpu_t *cpu)
{
    // The SR is read as an argument, before the entry switches to supervisor mode and turns trace
    // off, so the frame keeps the interrupted state.
    m68000_exception_entry(cpu, VEC_ILLEGAL, cpu->insn_pc, cpu_get_sr(cpu));
}

void m68000_raise_privilege(cpu_t *cpu)
{
    m68000_exception_entry(cpu, VEC_PRIVILEGE, cpu->insn_pc, cpu_get_sr(cpu));
}

void m68000_raise_line_a(cpu_t *cpu)
{
    m68000_exception_entry(cpu, VEC_LINE_A, cpu->insn_pc, cpu_get_sr(cpu));
}

void m68000_raise_trap(cpu_t *cpu, int n)
{
    // The mask keeps the offset within the sixteen TRAP vectors: n = 15 gives 128 + 60 = 188, and
    // n = 16 would wrap to 128.
    m68000_exception_entry(cpu, VEC_TRAP0 + 4 * (uint32_t)(n & 15), cpu->pc, cpu_get_sr(cpu));
}

void m68000_raise_trapv(cpu_t *cpu)
{
    m68000_exception_entry(cpu, VEC_TRAPV, cpu->pc, cpu_get_sr(cpu));
}

void m68000_raise_chk(cpu_t *cpu)
{
    // cpu->pc is stacked as it stands, so the operand's extension words must have been consumed
    // before this call.
    m68000_exception_entry(cpu, VEC_CHK, cpu->pc, cpu_get_sr(cpu));
}

void m68000_raise_zero_divide(cpu_t *cpu)
{
    m68000_exception_entry(cpu, VEC_ZERO_DIVIDE, cpu->pc, cpu_get_sr(cpu));
}

// ---- Address errors ------------------------------------------------------------

void m68000_address_error(cpu_t *cpu, uint32_t address, int read, int fc)
{
    // Only latches; the exception itself is taken later from these shared fault variables.
    memory_fault_pending = 1;
    memory_fault_address_error = 1;
    // Cleared so that m68000_raise_line_f does not mistake this for a restartable MMU fault.
    memory_fault_mmu = 0;
    memory_fault_addr = address;
    memory_fault_read = (uint8_t)(read ? 1 : 0);
    memory_fault_fc = (uint16_t)fc;
    // The instruction carries on after the latch and may still change registers, so they are
    // copied now.
    std::memcpy(address_error_snapshot.r, cpu->r, sizeof address_error_snapshot.r);
    address_error_snapshot.ccr = m68000_get_ccr(cpu);
    scheduler_slice_cut(cpu_slice_budget);
}

void m68000_fetch_address_error(cpu_t *cpu)
{
    // The switch loop breaks out on an odd PC before setting insn_pc itself, so it is set here.
    cpu->insn_pc = cpu->pc;
    // An earlier latched fault wins and is not overwritten. Function code 6 is supervisor program
    // space, 2 user program space.
    if (!memory_fault_pending)
        m68000_address_error(cpu, cpu->pc, 1, cpu->s ? 6 : 2);
    // An address error stacks the PC reached, so a fetch from 0x1001 stacks 0x1003.
    cpu->pc += 2;
}

// ---- Bus and address error exception ------------------------------------------

void m68000_push_group0_frame(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address, int read,
                              int fc, int address_error)
{
    // The 14 bytes are status (+0), address (+2), opcode (+6), SR (+8) and PC (+10). With A7 at
    // 0x2000 the frame starts at 0x1FF2 and the PC lies at 0x1FFC. The caller must already have
    // switched to supervisor mode, because A7 is used as it is.
    uint32_t sp = cpu->a[7] - 14;
    cpu->a[7] = sp;
    // A read bus error with function code 5 gives 0x10 + 0x08 + 5 = 0x1D; an address error on a
    // read with code 6 gives 0x16.
    uint16_t status = (uint16_t)((read ? 0x10 : 0) | (address_error ? 0 : 0x08) | (fc & 7));
    // Any of these writes may latch a new fault; the callers test memory_fault_pending afterwards.
    memory_cpu_write_16(sp, status);
    memory_cpu_write_32(sp + 2, address);
    memory_cpu_write_16(sp + 6, (uint16_t)cpu->core[0]);
    memory_cpu_write_16(sp + 8, sr);
    memory_cpu_write_32(sp + 10, pc);
}

void m68000_bus_error_exception(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
{
    // The kind is kept in a local and the shared flag cleared first, so a fault raised while the
    // frame is built does not inherit it.
    bool address_error = memory_fault_address_error != 0;
    memory_fault_address_error = 0;
    memory_fault_regs_valid = 0;
    uint32_t offset = address_error ? VEC_ADDRESS_ERROR : VEC_BUS_ERROR;

    // Undoes what the instruction did to the registers after the latch. The PC is not part of the
    // snapshot; the stacked one comes in as a parameter.
    if (address_error) {
        std::memcpy(cpu->r, address_error_snapshot.r, sizeof address_error_snapshot.r);
        m68k::set_ccr(cpu, address_error_snapshot.ccr);
    } else if (cpu->bus_error_pc != 0 && cpu->bus_error_pc == cpu->insn_pc) {
        // The same instruction faulted again: halt, then reset.
        cpu->bus_error_pc = 0;
        uint16_t sr = cpu_get_sr(cpu);
        cpu_double_fault(cpu);
        debug_exception_trace(offset, cpu->insn_pc, pc, address, read, cpu->vbr, sr, 0xB, 1);
        return;
    } else {
        // Remembers the faulting instruction, so that another bus error at the same PC takes the
        // double-fault branch above. Zero means none is remembered.
        cpu->bus_error_pc = cpu->insn_pc;
    }

    // Read after the CCR is restored and before supervisor mode is entered, so the frame shows the
    // state of the interrupted program.
    uint16_t sr = cpu_get_sr(cpu);
    cpu_enter_supervisor(cpu);
    m68000_push_group0_frame(cpu, pc, sr, address, read, memory_fault_fc & 7, address_error);
    // A fault pending after the push, or after the vector read below, is a double fault. The last
    // trace argument tells them apart: 1 for the push, 2 for the vector.
    if (memory_fault_pending) {
        cpu_double_fault(cpu);
        debug_exception_trace(offset, cpu->insn_pc, pc, address, read, cpu->vbr, sr, 0, 1);
        return;
    }
    cpu->pc = memory_cpu_read_32(cpu->vbr + offset);
    if (memory_fault_pending) {
        cpu_double_fault(cpu);
        debug_exception_trace(offset, cpu->insn_pc, pc, address, read, cpu->vbr, sr, 0, 2);
        return;
    }
    cpu->trace = 0;
    // The mark survives only when the stacked PC is the instruction itself. The end of a slice
    // passes insn_pc + 2 for a bus error, which drops it.
    if (cpu->insn_pc != pc)
        cpu->bus_error_pc = 0;
    debug_exception_trace(offset, cpu->insn_pc, pc, address, read, cpu->vbr, sr, 0, 0);
}

void m68000_fault_pc_slice(cpu_t *cpu, int *budget)
{
    cpu_fault_pc_slice(cpu, budget);
}

// ---- Line F ------------------------------------------------------------------------

int m68000_insn_length_hint(uint16_t opcode)
{
    if ((opcode & 0xFF00) != 0x4E00)
        return 2;
    // With 0 the stacked PC equals the faulting address, so the mark in bus_error_pc is kept.
    if (opcode == 0x4E73)  // RTE
        return 0;
    // For a jump to 0x5000 whose fetch faults, the stacked PC is 0x5006.
    if (opcode == 0x4EB9)  // JSR abs.L
        return 6;
    // The mask drops the register number, so 0x4EA8 to 0x4EAF all match.
    if ((opcode & 0xFFF8) == 0x4EA8)  // JSR d16(An)
        return 4;
    return 2;
}

void m68000_raise_line_f(cpu_t *cpu, uint16_t opcode)
{
    uint32_t insn_pc = cpu->insn_pc;
    if (memory_fault_pending) {
        uint32_t fault = memory_fault_addr;
        // The subtraction is unsigned, so an address below the instruction wraps to a huge value
        // and fails. With insn_pc 0x1000, 0x1015 passes and 0x0FFE does not.
        if (memory_fault_mmu && fault - insn_pc <= 21) {
            // Must be cleared first, because the restart reads the flag to detect a new fault
            // during its own stacking.
            memory_fault_pending = 0;
            m68000_access_fault_restart(cpu, fault);
            return;
        }
        if (!memory_fault_mmu && fault == insn_pc) {
            // The opcode fetch itself faulted; the snapshot still holds the
            // instruction that brought the PC here.
            memory_fault_pending = 0;
            // After an RTS the stacked PC is the one following the RTS, not the target: an RTS at
            // 0x2000 gives 0x2002. Other opcodes add their hint to the faulting address.
            uint16_t previous = (uint16_t)cpu->core[0];
            uint32_t pc = previous == OP_RTS ? cpu->core[1] + 2
                                             : fault + (uint32_t)m68000_insn_length_hint(previous);
            m68000_bus_error_exception(cpu, fault, 1, pc);
            return;
        }
    }
    // 0xFFFF can also be a real line-F opcode, so the value alone does not decide; the page must
    // be unmapped too.
    if (opcode == 0xFFFF && m68k::opcode_page_unmapped(insn_pc)) {
        // A fetch from a page with no mapping: a bus error on the fetch.
        if (!memory_fault_pending)
            memory_fault_fc = (uint16_t)m68k::data_fc(cpu);
        m68000_bus_error_exception(cpu, insn_pc, 1, insn_pc);
        return;
    }
    m68000_exception_entry(cpu, VEC_LINE_F, insn_pc, cpu_get_sr(cpu));
}

// ---- MMU access faults --------------------------------------------------------------

void m68000_access_fault_restart(cpu_t *cpu, uint32_t address)
{
    // The rollback comes before the push, which lowers A7; registers restored afterwards could
    // lose the new stack pointer.
    cpu_access_fault_roll_back(cpu, address);
    uint16_t sr = cpu_get_sr(cpu);
    cpu_enter_supervisor(cpu);
    uint32_t insn_pc = cpu->insn_pc;
    // The instruction PC is stacked so that returning from the handler runs the instruction again.
    // bus_error_pc is left alone here, so this path does not mark the instruction for the
    // repeated-fault check.
    m68000_push_group0_frame(cpu, insn_pc, sr, address, 1, memory_fault_fc & 7, 0);
    // Same codes as in the bus-error exception: 0 when the handler is reached, 1 when the push
    // faults, 2 when the vector read faults.
    int double_code = 0;
    if (memory_fault_pending) {
        cpu_double_fault(cpu);
        double_code = 1;
    } else {
        cpu->pc = memory_cpu_read_32(cpu->vbr + VEC_BUS_ERROR);
        if (memory_fault_pending) {
            cpu_double_fault(cpu);
            double_code = 2;
        } else {
            cpu->trace = 0;
        }
    }
    debug_exception_trace(VEC_BUS_ERROR, insn_pc, insn_pc, address, 1, cpu->vbr, sr, 0,
                          double_code);
}

// ---- Reset -----------------------------------------------------------------------------

void m68000_hard_reset(cpu_t *cpu)
{
    // m68000_slice_begin runs this before it selects page tables and checks interrupts, so both
    // work on the state after the reset.
    system_reset_devices();
    m68k_reset(cpu);
}
