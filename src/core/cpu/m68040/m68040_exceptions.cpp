// 68040 exception processing: the entry with the frame format its vector
// calls for, the raisers, line F with its fetch-fault rules, the bus error
// and the MMU access-fault restart with the 60-byte format-7 frame and the
// double-fault rules, and RTE.

#include "core/cpu/cpu.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/m68k_switch.h"
#include "core/memory/memory_access.h"
#include "core/shell/debug_exception.h"

namespace {

constexpr uint32_t VEC_ACCESS_FAULT = 8;
constexpr uint32_t VEC_ILLEGAL = 16;
constexpr uint32_t VEC_ZERO_DIVIDE = 20;
constexpr uint32_t VEC_CHK = 24;
constexpr uint32_t VEC_TRAPV = 28;
constexpr uint32_t VEC_PRIVILEGE = 32;
constexpr uint32_t VEC_LINE_A = 40;
constexpr uint32_t VEC_LINE_F = 44;
constexpr uint32_t VEC_FORMAT_ERROR = 56;
constexpr uint32_t VEC_TRAP0 = 128;
// The top four bits are the frame format and the low twelve the vector offset, so the word is
// 0x7008; RTE gets the 7 back by shifting right by 12.
constexpr uint16_t ACCESS_ERROR_WORD = 0x7000 | VEC_ACCESS_FAULT;
constexpr uint32_t ACCESS_ERROR_FRAME = 60;

// Takes the byte offset into the vector table, not the vector number: zero divide at 20 is vector
// 5 and gets format 2, while offsets 192 to 219 (vectors 48 to 54) get format 3. The access fault
// is absent because its format-7 frame is built separately.
int frame_format(uint32_t vector_offset)
{
    uint32_t vector = vector_offset / 4;
    if (vector == 5 || vector == 6 || vector == 7 || vector == 9)
        return 2;
    if (vector_offset >= 192 && vector_offset <= 219)
        return 3;
    return 0;
}

}  // namespace

// ---- Entries and raisers ----------------------------------------------------

void m68040_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr)
{
    cpu_exception_entry_format(cpu, vector_offset, pc, sr, frame_format(vector_offset));
}

void m68040_raise_illegal(cpu_t *cpu)
{
    // Stacks insn_pc, so the handler sees the address of the offending instruction and a plain RTE
    // would run it again.
    m68040_exception_entry(cpu, VEC_ILLEGAL, cpu->insn_pc, cpu_get_sr(cpu));
}

void m68040_raise_privilege(cpu_t *cpu)
{
    m68040_exception_entry(cpu, VEC_PRIVILEGE, cpu->insn_pc, cpu_get_sr(cpu));
}

void m68040_raise_line_a(cpu_t *cpu)
{
    m68040_exception_entry(cpu, VEC_LINE_A, cpu->insn_pc, cpu_get_sr(cpu));
}

void m68040_raise_zero_divide(cpu_t *cpu)
{
    // Stacks the running pc instead of insn_pc, so RTE does not go back to the start of the
    // divide.
    m68040_exception_entry(cpu, VEC_ZERO_DIVIDE, cpu->pc, cpu_get_sr(cpu));
}

void m68040_raise_chk(cpu_t *cpu)
{
    m68040_exception_entry(cpu, VEC_CHK, cpu->pc, cpu_get_sr(cpu));
}

void m68040_raise_trapv(cpu_t *cpu)
{
    m68040_exception_entry(cpu, VEC_TRAPV, cpu->pc, cpu_get_sr(cpu));
}

void m68040_raise_trap(cpu_t *cpu, int n)
{
    // TRAP #3 gives 128 + 12 = 140. TRAP #15 ends at 188, just below the format-3 range, so each
    // trap keeps the short frame.
    m68040_exception_entry(cpu, VEC_TRAP0 + 4 * (uint32_t)n, cpu->pc, cpu_get_sr(cpu));
}

namespace {

struct fetch_faults {
    static void access_fault(cpu_t *cpu, uint32_t address, int read)
    {
        m68040_access_fault_restart(cpu, address, read);
    }
    static void bus_error(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
    {
        m68040_bus_error_exception(cpu, address, read, pc);
    }
};

}  // namespace

void m68040_raise_line_f(cpu_t *cpu, uint16_t opcode)
{
    // A true result means the helper has dealt with a fetch fault through the hooks above, and no
    // line-F frame may be added.
    if (!m68k::line_f_fetch_fault<fetch_faults>(cpu, opcode))
        m68040_exception_entry(cpu, VEC_LINE_F, cpu->insn_pc, cpu_get_sr(cpu));
}

// ---- Bus errors and access faults ---------------------------------------------

void m68040_push_access_error_frame(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address,
                                    int is_read, int fc, bool mmu)
{
    // A7 must already be the supervisor stack pointer, so the caller switches state first.
    uint32_t sp = cpu->a[7] - ACCESS_ERROR_FRAME;
    cpu->a[7] = sp;
    // Clears all 60 bytes first, so the fields not filled below, the write-back status words among
    // them, read as zero.
    for (uint32_t offset = 0; offset < ACCESS_ERROR_FRAME; offset += 4)
        memory_cpu_write_32(sp + offset, 0);
    // An MMU fault on a read with function code 5 gives 0x400 + 0x100 + 5 = 0x505.
    uint16_t ssw = (uint16_t)((mmu ? 0x400 : 0) | (is_read ? 0x100 : 0) | (fc & 7));
    memory_cpu_write_16(sp, sr);
    memory_cpu_write_32(sp + 2, pc);
    memory_cpu_write_16(sp + 6, ACCESS_ERROR_WORD);
    memory_cpu_write_32(sp + 8, address);
    memory_cpu_write_16(sp + 12, ssw);
    memory_cpu_write_32(sp + 20, address);
}

namespace {

// Supervisor state, the format-7 frame and the vector; a fault on the way
// requests the reset instead (outcome 1 for the push, 2 for the vector).
int take_access_error(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address, int is_read)
{
    cpu_enter_supervisor(cpu);
    // The fault details go in by value because the pushes can themselves fault.
    m68040_push_access_error_frame(cpu, pc, sr, address, is_read, memory_fault_fc & 7,
                                   memory_fault_mmu != 0);
    if (memory_fault_pending) {
        cpu_double_fault(cpu);
        return 1;
    }
    cpu->pc = memory_cpu_read_32(cpu->vbr + VEC_ACCESS_FAULT);
    if (memory_fault_pending) {
        cpu_double_fault(cpu);
        return 2;
    }
    cpu->trace = 0;
    return 0;
}

}  // namespace

// bus_error_pc remembers the instruction that last took a bus error, with 0 for none; a second
// error from the same instruction becomes a double fault.
void m68040_bus_error_exception(cpu_t *cpu, uint32_t address, int is_read, uint32_t pc)
{
    memory_fault_regs_valid = 0;
    if (cpu->bus_error_pc != 0 && cpu->bus_error_pc == cpu->insn_pc) {
        // The same instruction faulted again.
        cpu->bus_error_pc = 0;
        uint16_t sr = cpu_get_sr(cpu);
        cpu_double_fault(cpu);
        debug_exception_trace(VEC_ACCESS_FAULT, cpu->insn_pc, pc, address, (uint8_t)is_read,
                              cpu->vbr, sr, 0xB, 1);
        return;
    }
    cpu->bus_error_pc = cpu->insn_pc;
    uint16_t sr = cpu_get_sr(cpu);
    int outcome = take_access_error(cpu, pc, sr, address, is_read);
    // When the stacked pc is not the instruction's own, RTE will not rerun it, so the mark is
    // dropped.
    if (outcome == 0 && pc != cpu->insn_pc)
        cpu->bus_error_pc = 0;
    debug_exception_trace(VEC_ACCESS_FAULT, cpu->insn_pc, pc, address, (uint8_t)is_read, cpu->vbr,
                          sr, 7, (uint8_t)outcome);
}

// Stacks insn_pc so that RTE reruns the instruction, and leaves bus_error_pc alone, so repeated
// MMU faults on one instruction are not taken for a double fault.
void m68040_access_fault_restart(cpu_t *cpu, uint32_t address, int is_read)
{
    // Must come before SR is read, so the frame describes the rolled-back state.
    cpu_access_fault_roll_back(cpu, address);
    uint16_t sr = cpu_get_sr(cpu);
    uint32_t insn_pc = cpu->insn_pc;
    int outcome = take_access_error(cpu, insn_pc, sr, address, is_read);
    debug_exception_trace(VEC_ACCESS_FAULT, insn_pc, insn_pc, address, (uint8_t)is_read, cpu->vbr,
                          sr, 7, (uint8_t)outcome);
}

// ---- RTE ----------------------------------------------------------------------

void m68040_return_exception(cpu_t *cpu)
{
    if (!cpu->s) {
        m68040_raise_privilege(cpu);
        return;
    }
    // A7 stays unmoved until the format is accepted.
    uint32_t sp = cpu->a[7];
    uint16_t sr = memory_cpu_read_16(sp);
    uint32_t pc = memory_cpu_read_32(sp + 2);
    uint32_t format = memory_cpu_read_16(sp + 6) >> 12;
    uint32_t size;
    switch (format) {
    case 0x0:
        size = 8;
        break;
    case 0x2:
    case 0x3:
        size = 12;
        break;
    case 0x7:
        // Nothing is ever left to write back: the frame is only popped.
        size = ACCESS_ERROR_FRAME;
        break;
    default:
        // The frame stays where it is; the trace bits are clear in the
        // format error's own frame.
        cpu->trace = 0;
        m68040_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu));
        return;
    }
    // Pop before loading SR: the new SR can select another stack, and the size must be added to
    // the one that held the frame.
    cpu->a[7] = sp + size;
    cpu->pc = pc;
    cpu_set_sr(cpu, sr);
}
