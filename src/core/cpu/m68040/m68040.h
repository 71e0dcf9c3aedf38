// The 68040 interpreter: the switch core's run loop, exception processing
// with the 68040's frames (formats 0, 2, 3 and the 60-byte access-error
// frame 7), bus errors and the restart of MMU access faults, and the operand
// routines every 68040 tier uses.
//
// The integer instruction bodies are the 68020's (core/cpu/m68020/): the
// 68040 takes them over line by line and puts its own in place where the
// two differ (exception frames, RTE, MOVEC, no CALLM/RTM, line F).
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

struct cpu_t;

// ---- Run --------------------------------------------------------------------

// The run entry is m68040_run (core/cpu/m68k_run.h): the predecoded
// executor when predecoding is on, else the switch core.
void m68040_switch_core(cpu_t *cpu, int *budget);
void m68040_predecoded_run(cpu_t *cpu, int *budget);
// The switch core's pieces the predecoded executor shares: one instruction
// whose opcode word was fetched (instruction PC stored, PC past the
// opcode), and the checks at the start and end of a slice (slice_begin
// returns the trace bits at the start).
void m68040_dispatch(cpu_t *cpu, uint32_t op);
uint32_t m68040_slice_begin(cpu_t *cpu, int *budget);
void m68040_slice_end(cpu_t *cpu, int *budget, uint32_t trace_at_start);
// In user mode, the instruction whose bus error was taken last runs alone
// in its slice while the PC is back at it; another PC forgets the record.
void m68040_fault_pc_slice(cpu_t *cpu, int *budget);
// The reset after a double fault: the devices' /RESET, then the CPU reset.
void m68040_hard_reset(cpu_t *cpu);
// The word or long at PC; PC steps past it when advance is set.
uint16_t m68040_fetch16(cpu_t *cpu, bool advance);
uint32_t m68040_fetch32(cpu_t *cpu, bool advance);

// ---- Exceptions -------------------------------------------------------------

// Supervisor state on the interrupt stack with M clear, the frame format
// the offset calls for (2 for vectors 5, 6, 7 and 9, 3 for the FPU vectors
// 48-54, else 0), PC from VBR + offset, trace off.
void m68040_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr);
// These stack the instruction PC.
void m68040_raise_illegal(cpu_t *cpu);
void m68040_raise_privilege(cpu_t *cpu);
void m68040_raise_line_a(cpu_t *cpu);
// These stack the PC after the instruction.
void m68040_raise_zero_divide(cpu_t *cpu);
void m68040_raise_chk(cpu_t *cpu);
void m68040_raise_trapv(cpu_t *cpu);
void m68040_raise_trap(cpu_t *cpu, int n);
// Every line-F path: a fault that the fetch of the instruction latched
// becomes its bus error or access-fault restart, $FFFF from an unmapped
// page a bus error, anything else the line-F exception.
void m68040_raise_line_f(cpu_t *cpu, uint16_t opcode);

// The latched fault as the bus error with the format-7 frame and the
// stacked PC given, or the double-fault reset request. The caller has
// cleared the latch.
void m68040_bus_error_exception(cpu_t *cpu, uint32_t address, int read, uint32_t pc);
// An MMU translation fault: the registers rolled back, the format-7 frame
// with the instruction PC, so the handler's RTE runs the instruction again.
void m68040_access_fault_restart(cpu_t *cpu, uint32_t address, int read);
// Lowers A7 by 60 and writes the format-7 access-error frame there; the
// write-back slots are always empty.
void m68040_push_access_error_frame(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address,
                                    int read, int fc, bool mmu);
// RTE: pops a format 0, 2, 3 or 7 frame; any other format is a format
// error. Privileged.
void m68040_return_exception(cpu_t *cpu);

// ---- Operands -------------------------------------------------------------------

uint8_t m68040_get_ccr(const cpu_t *cpu);
// The address of a mode-6 or mode-7 operand of size bytes (PC steps past
// the extension words when advance is set); 0xFFFFFFFF for modes 0-5, 0 for
// mode 7 registers 5-7.
uint32_t m68040_ea_address(cpu_t *cpu, int size, int mode, int reg, bool advance);
// The address a full-format extension word ext describes over base.
uint32_t m68040_ea_full_extension(cpu_t *cpu, uint16_t ext, uint32_t base, bool advance);
// Steps PC over an operand's extension words without forming it.
void m68040_skip_ea_ext(cpu_t *cpu, int mode, int reg, int size);
uint8_t m68040_bcd_add(cpu_t *cpu, uint8_t src, uint8_t dst);
uint8_t m68040_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src);
// MOVEM with the opcode's effective-address field and size 16 or 32.
void m68040_movem_store(cpu_t *cpu, uint32_t op, int size);
void m68040_movem_load(cpu_t *cpu, uint32_t op, int size);
// MOVEC control register to Rn and Rn to control register, with the
// 68040's register set (MMU registers included); each fetches its
// extension word. The caller has checked the privilege.
void m68040_movec_read(cpu_t *cpu);
void m68040_movec_write(cpu_t *cpu);
// The 16-byte line copy of MOVE16 (both addresses rounded down to 16):
// true when all of it was read and written without a fault.
bool m68040_move16(uint32_t source, uint32_t destination);

// ---- Opcode lines -------------------------------------------------------------
// Entered with the instruction PC recorded and PC past the opcode word.

void m68040_line0(cpu_t *cpu, uint32_t op);
void m68040_line4(cpu_t *cpu, uint32_t op);
void m68040_lineF(cpu_t *cpu, uint32_t op);
