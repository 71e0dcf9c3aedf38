// 68020 exception processing: the format-0 and format-2 entries and their
// raisers, line F with its fetch-fault rules, the bus error and the MMU
// access-fault restart with the format-B frame and the double-fault rules,
// and RTE.

#include "core/cpu/m68020/m68020_internal.h"
#include "core/cpu/m68k_switch.h"
#include "core/memory/memory_debug.h"
#include "core/shell/debug_exception.h"

using namespace m68020;

// ---- Entries and raisers ----------------------------------------------------

void m68020_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr,
                            int format)
{
    cpu_exception_entry_format(cpu, vector_offset, pc, sr, format);
}

void m68020_raise_exception(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr)
{
    // Offsets are four times the vector number, so 192 to 216 covers vectors 48 to 54, the FPU's.
    // These, with zero divide, CHK, TRAPV and trace, take the 12-byte format 2 frame; the rest
    // take the 8-byte format 0.
    bool long_frame = vector_offset == VEC_ZERO_DIVIDE || vector_offset == VEC_CHK ||
                      vector_offset == VEC_TRAPV || vector_offset == VEC_TRACE ||
                      (vector_offset >= 192 && vector_offset <= 216);
    m68020_exception_entry(cpu, vector_offset, pc, sr, long_frame ? 2 : 0);
}

void m68020_raise_illegal(cpu_t *cpu)
{
    // The frame holds the address of the instruction itself, so an RTE that leaves the frame alone
    // runs it again; privilege and line A do the same.
    m68020_exception_entry(cpu, VEC_ILLEGAL, cpu->insn_pc, cpu_get_sr(cpu), 0);
}

void m68020_raise_privilege(cpu_t *cpu)
{
    m68020_exception_entry(cpu, VEC_PRIVILEGE, cpu->insn_pc, cpu_get_sr(cpu), 0);
}

void m68020_raise_line_a(cpu_t *cpu)
{
    m68020_exception_entry(cpu, VEC_LINE_A, cpu->insn_pc, cpu_get_sr(cpu), 0);
}

void m68020_raise_chk(cpu_t *cpu)
{
    // Here the saved PC is the current one, past the instruction, so an RTE goes on with the next
    // one. Zero divide, TRAPV and TRAP save it likewise.
    m68020_exception_entry(cpu, VEC_CHK, cpu->pc, cpu_get_sr(cpu), 2);
}

void m68020_raise_zero_divide(cpu_t *cpu)
{
    m68020_exception_entry(cpu, VEC_ZERO_DIVIDE, cpu->pc, cpu_get_sr(cpu), 2);
}

void m68020_raise_trapv(cpu_t *cpu)
{
    m68020_exception_entry(cpu, VEC_TRAPV, cpu->pc, cpu_get_sr(cpu), 2);
}

void m68020_raise_trap(cpu_t *cpu, int n)
{
    // Numbers 16 to 22 reach offsets 192 to 216 (128 + 4 * 16 = 192), the same vectors that
    // m68020_raise_exception gives format 2.
    int format = n >= 16 && n <= 22 ? 2 : 0;
    m68020_exception_entry(cpu, VEC_TRAP0 + 4 * (uint32_t)n, cpu->pc, cpu_get_sr(cpu), format);
}

namespace {

struct fetch_faults {
    static void access_fault(cpu_t *cpu, uint32_t address, int read)
    {
        m68020_access_fault_restart(cpu, address, read);
    }
    static void bus_error(cpu_t *cpu, uint32_t address, int read, uint32_t pc)
    {
        m68020_bus_error_exception(cpu, address, read, pc);
    }
};

}  // namespace

void m68020_raise_line_f(cpu_t *cpu, uint16_t opcode)
{
    // When the fetch-fault test returns true, it has dealt with the opcode through the
    // fetch_faults hooks, and a line-F frame must not be stacked as well.
    if (!m68k::line_f_fetch_fault<fetch_faults>(cpu, opcode))
        m68020_exception_entry(cpu, VEC_LINE_F, cpu->insn_pc, cpu_get_sr(cpu), 0);
}

// ---- Bus errors and access faults ---------------------------------------------

void m68020_push_bus_fault_frame(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address,
                                 int is_read, int fc)
{
    // A7 moves down before the writes, and a faulting write does not stop the push. The callers
    // test memory_fault_pending afterwards to learn whether the frame is good.
    uint32_t sp = cpu->a[7] - 92;
    cpu->a[7] = sp;
    // DF set and a byte-sized access reported, whatever the size was.
    uint16_t ssw = (uint16_t)(0x0110 | (is_read ? 0x40 : 0) | (fc & 7));
    write<2>(cpu, sp, sr);
    write<4>(cpu, sp + 2, pc);
    // The top four bits are the format and the rest the vector offset, giving 0xB008; RTE takes
    // 0xB from this word and pops 92 bytes.
    write<2>(cpu, sp + 6, 0xB000 | VEC_BUS_ERROR);
    write<2>(cpu, sp + 8, 0);
    write<2>(cpu, sp + 10, ssw);
    write<4>(cpu, sp + 12, 0);
    write<4>(cpu, sp + 16, address);
    for (uint32_t offset = 20; offset < 92; offset += 4)
        write<4>(cpu, sp + offset, 0);
}

namespace {

// The frame push or the vector read faulted: no frame is taken, and the
// next slice starts with the reset.
void double_fault(cpu_t *cpu, uint32_t pc, uint32_t address, int is_read, uint16_t sr, int code)
{
    cpu_double_fault(cpu);
    debug_exception_trace(VEC_BUS_ERROR, cpu->insn_pc, pc, address, (uint8_t)is_read, cpu->vbr, sr,
                          0xB, code);
}

}  // namespace

void m68020_bus_error_exception(cpu_t *cpu, uint32_t address, int is_read, uint32_t pc)
{
    memory_fault_regs_valid = 0;
    // bus_error_pc remembers the instruction of the last bus error, with 0 for none. A match means
    // the handler returned to the same instruction and it failed again, which counts as a double
    // fault.
    if (cpu->bus_error_pc != 0 && cpu->bus_error_pc == cpu->insn_pc) {
        // The same instruction faulted again.
        cpu->bus_error_pc = 0;
        double_fault(cpu, pc, address, is_read, cpu_get_sr(cpu), 1);
        return;
    }
    cpu->bus_error_pc = cpu->insn_pc;
    // SR is read before the switch to supervisor mode so that the frame records the mode that was
    // interrupted.
    uint16_t sr = cpu_get_sr(cpu);
    cpu_enter_supervisor(cpu);
    m68020_push_bus_fault_frame(cpu, pc, sr, address, is_read, memory_fault_fc & 7);
    // The flag must be clear when the push begins, or the first fault would be taken for a second
    // one here.
    if (memory_fault_pending) {
        double_fault(cpu, pc, address, is_read, sr, 1);
        return;
    }
    cpu->pc = read<4>(cpu, cpu->vbr + VEC_BUS_ERROR);
    if (memory_fault_pending) {
        double_fault(cpu, pc, address, is_read, sr, 2);
        return;
    }
    cpu->trace = 0;
    // A saved PC other than the instruction's own means that RTE will not rerun it, so a later
    // fault there is a new one and the record is dropped.
    if (pc != cpu->insn_pc)
        cpu->bus_error_pc = 0;
    debug_exception_trace(VEC_BUS_ERROR, cpu->insn_pc, pc, address, (uint8_t)is_read, cpu->vbr, sr,
                          0xB, 0);
}

void m68020_access_fault_restart(cpu_t *cpu, uint32_t address, int is_read)
{
    // The roll-back comes before SR is read and the frame is built, because RTE restarts the
    // instruction from insn_pc. bus_error_pc is neither tested nor set on this path, so an
    // instruction may fault repeatedly, say once for each page it touches, without a double fault.
    cpu_access_fault_roll_back(cpu, address);
    uint16_t sr = cpu_get_sr(cpu);
    cpu_enter_supervisor(cpu);
    uint32_t insn_pc = cpu->insn_pc;
    m68020_push_bus_fault_frame(cpu, insn_pc, sr, address, is_read, memory_fault_fc & 7);
    int code = 0;
    if (memory_fault_pending) {
        cpu_double_fault(cpu);
        code = 1;
    } else {
        cpu->pc = read<4>(cpu, cpu->vbr + VEC_BUS_ERROR);
        if (memory_fault_pending) {
            cpu_double_fault(cpu);
            code = 2;
        } else {
            cpu->trace = 0;
        }
    }
    debug_exception_trace(VEC_BUS_ERROR, insn_pc, insn_pc, address, (uint8_t)is_read, cpu->vbr, sr,
                          0xB, code);
}

// ---- RTE ----------------------------------------------------------------------

void m68020_return_exception(cpu_t *cpu)
{
    if (!cpu->s) {
        m68020_raise_privilege(cpu);
        return;
    }
    uint32_t sp = cpu->a[7];
    uint16_t sr = (uint16_t)read<2>(cpu, sp);
    uint32_t pc = read<4>(cpu, sp + 2);
    uint32_t format = read<2>(cpu, sp + 6) >> 12;
    uint32_t size;
    // The sizes include the 8 bytes common to all the formats, and 92 must match what
    // m68020_push_bus_fault_frame stacks.
    switch (format) {
    case 0x0:
        size = 8;
        break;
    case 0x2:
        size = 12;
        break;
    case 0x9:
        size = 20;
        break;
    case 0xA:
        size = 32;
        break;
    case 0xB:
        size = 92;
        break;
    default:
        // The frame stays where it is; the trace bits are clear in the
        // format error's own frame.
        cpu->trace = 0;
        m68020_exception_entry(cpu, VEC_FORMAT_ERROR, cpu->insn_pc, cpu_get_sr(cpu), 0);
        return;
    }
    // Formats 9, A and B are only popped: no internal state is reloaded.
    cpu->a[7] = sp + size;
    cpu->pc = pc;
    // SR goes last: it may clear the supervisor bit and so change which stack pointer A7 stands
    // for, and the pop above must act on the stack that held the frame.
    cpu_set_sr(cpu, sr);
}
