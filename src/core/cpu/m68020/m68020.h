// The 68020 interpreter: the switch core's run loop, exception processing
// with the 68020 stack frames, bus errors and the restart of MMU access
// faults, and the operand routines every 68020 tier uses.
//
// The core counts instructions, not cycles: one unit of the slice budget per
// instruction. A fault latched inside an instruction lets the instruction
// finish (reads give all ones, later writes are dropped) and is taken at
// the end of the slice. There is no address error: odd words, longs and
// PCs are accessed as they stand.
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

struct cpu_t;

// ---- Run --------------------------------------------------------------------

// The run entry is m68020_run (core/cpu/m68k_run.h): the predecoded
// executor when predecoding is on, else the switch core.
void m68020_switch_core(cpu_t *cpu, int *budget);
void m68020_predecoded_run(cpu_t *cpu, int *budget);
// In user mode, the instruction whose bus error was taken last runs alone
// in its slice while the PC is back at it; another PC forgets the record.
void m68020_fault_pc_slice(cpu_t *cpu, int *budget);
// The reset after a double fault: the devices' /RESET, then the CPU reset.
void m68020_hard_reset(cpu_t *cpu);

// ---- Exceptions -------------------------------------------------------------

// Supervisor state on the interrupt stack with M clear, a format-0 or
// format-2 frame (format 2 adds the instruction PC), PC from VBR + offset,
// trace off.
void m68020_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr,
                            int format);
// Format 2 for the offsets 20, 24, 28, 36 and 192-216, else format 0.
void m68020_raise_exception(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr);
// These stack the instruction PC (format 0).
void m68020_raise_illegal(cpu_t *cpu);
void m68020_raise_privilege(cpu_t *cpu);
void m68020_raise_line_a(cpu_t *cpu);
// These stack the PC after the instruction: CHK, divide by zero and TRAPV
// with format 2, TRAP #n with format 2 for n 16-22 (the coprocessor
// vectors), else 0.
void m68020_raise_chk(cpu_t *cpu);
void m68020_raise_zero_divide(cpu_t *cpu);
void m68020_raise_trapv(cpu_t *cpu);
void m68020_raise_trap(cpu_t *cpu, int n);
// Every line-F path: a fault that the fetch of the instruction latched
// becomes its bus error or access-fault restart, $FFFF from an unmapped
// page a bus error, anything else the line-F exception.
void m68020_raise_line_f(cpu_t *cpu, uint16_t opcode);

// The latched fault as the bus error with the 92-byte format-B frame and
// the stacked PC given, or the double-fault reset request. The caller has
// cleared the latch.
void m68020_bus_error_exception(cpu_t *cpu, uint32_t address, int read, uint32_t pc);
// An MMU translation fault: the registers rolled back, the format-B frame
// with the instruction PC, so the handler's RTE runs the instruction again.
void m68020_access_fault_restart(cpu_t *cpu, uint32_t address, int read);
// Lowers A7 by 92 and writes the format-B frame there.
void m68020_push_bus_fault_frame(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address, int read,
                                 int fc);
// RTE: pops a format 0, 2, 9, A or B frame; any other format is a format
// error. Privileged.
void m68020_return_exception(cpu_t *cpu);

// ---- Operands and memory ----------------------------------------------------

// The word or long at PC; PC steps past it when advance is set.
uint16_t m68020_fetch16(cpu_t *cpu, bool advance);
uint32_t m68020_fetch32(cpu_t *cpu, bool advance);
uint8_t m68020_get_ccr(const cpu_t *cpu);
// The address of a mode-6 or mode-7 operand of size bytes (PC steps past
// the extension words when advance is set); 0xFFFFFFFF for modes 0-5, 0 for
// mode 7 registers 5-7.
uint32_t m68020_ea_address(cpu_t *cpu, int size, int mode, int reg, bool advance);
// The address a full-format extension word ext describes over base. With
// advance set the words after ext start at PC (the caller stepped over
// ext) and PC ends past them; otherwise they start at PC + 2 and PC stays.
uint32_t m68020_ea_full_ext(cpu_t *cpu, uint16_t ext, uint32_t base, bool advance);
// Steps PC over an operand's extension words without forming it.
void m68020_skip_ea_ext(cpu_t *cpu, int mode, int reg, int size);
// MOVEM with the effective-address field ea and size 16 or 32.
void m68020_movem_store(cpu_t *cpu, int ea, int size);
void m68020_movem_load(cpu_t *cpu, int ea, int size);
// MOVEC control register to Rn and Rn to control register; each fetches
// its extension word. Privileged.
void m68020_movec_read(cpu_t *cpu);
void m68020_movec_write(cpu_t *cpu);
// CALLM <ea> and RTM Rn (the whole opcode given): the module call frame of
// 24 bytes, without access-level checks.
void m68020_callm(cpu_t *cpu, uint32_t op);
void m68020_rtm(cpu_t *cpu, uint32_t op);
// ABCD and SBCD arithmetic (NBCD is 0 minus the operand) with X: X and C
// the decimal carry or borrow, N bit 7, Z cleared for a nonzero result, V 0.
uint8_t m68020_bcd_add(cpu_t *cpu, uint8_t dst, uint8_t src);
uint8_t m68020_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src);

// ---- Opcode lines -------------------------------------------------------------
// The switch core dispatches on bits 15-12 to one routine per line, entered
// with the instruction PC recorded and PC past the opcode word.

// One instruction by its line.
void m68020_dispatch(cpu_t *cpu, uint32_t op);
void m68020_line0(cpu_t *cpu, uint32_t op);
void m68020_line_move(cpu_t *cpu, uint32_t op);  // lines 1, 2, 3
void m68020_line4(cpu_t *cpu, uint32_t op);
void m68020_line5(cpu_t *cpu, uint32_t op);
void m68020_line6(cpu_t *cpu, uint32_t op);
void m68020_line7(cpu_t *cpu, uint32_t op);
void m68020_line8(cpu_t *cpu, uint32_t op);
void m68020_line9(cpu_t *cpu, uint32_t op);
void m68020_lineB(cpu_t *cpu, uint32_t op);
void m68020_lineC(cpu_t *cpu, uint32_t op);
void m68020_lineD(cpu_t *cpu, uint32_t op);
void m68020_lineE(cpu_t *cpu, uint32_t op);
void m68020_lineF(cpu_t *cpu, uint32_t op);
