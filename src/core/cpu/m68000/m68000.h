// The 68000 interpreter: the switch core's run entry, the exception routines
// and the operand and memory-access routines. Every execution tier of the
// 68000 uses the routines below, so they behave the same whichever tier runs.
//
// The core counts instructions, not cycles: one unit of the slice budget per
// instruction. Faults latched inside an instruction (bus errors from the
// memory layer, address errors from the odd-address checks) let the
// instruction finish and are taken at the end of the slice.
//
// Engine thread only; nothing here takes a lock.
#pragma once

#include <cstdint>

struct cpu_t;

// ---- Run --------------------------------------------------------------------

// The run entry is m68000_run (core/cpu/m68k_run.h). The switch core runs
// instructions until *budget is 0 and always returns with *budget at 0.
void m68000_switch_core(cpu_t *cpu, int *budget);

// ---- Exceptions -------------------------------------------------------------

// The registers and CCR as they were when an address error was latched; the
// address-error exception puts them back.
struct m68000_address_error_snapshot_t {
    uint32_t r[16];  // D0-D7, A0-A7
    uint8_t ccr;
};
extern m68000_address_error_snapshot_t address_error_snapshot;

// The 6-byte frame of every exception but bus and address errors: supervisor
// stack, PC and SR pushed, PC from the vector at the offset, trace off.
// Nothing while an address error is pending.
void m68000_exception_entry(cpu_t *cpu, uint32_t vector_offset, uint32_t pc, uint16_t sr);
// These stack the instruction PC.
void m68000_raise_illegal(cpu_t *cpu);
void m68000_raise_privilege(cpu_t *cpu);
void m68000_raise_line_a(cpu_t *cpu);
// These stack the PC after the instruction.
void m68000_raise_trap(cpu_t *cpu, int n);
void m68000_raise_trapv(cpu_t *cpu);
void m68000_raise_chk(cpu_t *cpu);
void m68000_raise_zero_divide(cpu_t *cpu);
// Every $Fxxx opcode: a faulting opcode fetch or a fetch from an unmapped
// page becomes a bus error, anything else the line-F exception.
void m68000_raise_line_f(cpu_t *cpu, uint16_t opcode);

// Latches an address error for a data access (read 1 or 0, function code)
// and ends the slice; callers call it only while no fault is latched.
void m68000_address_error(cpu_t *cpu, uint32_t address, int read, int fc);
// An instruction fetch from the odd PC: latches (when nothing is latched)
// and steps PC past the word.
void m68000_fetch_address_error(cpu_t *cpu);
// Takes the latched bus or address error with the 14-byte frame, or
// requests the double-fault reset.
void m68000_bus_error_exception(cpu_t *cpu, uint32_t address, int read, uint32_t pc);
void m68000_push_group0_frame(cpu_t *cpu, uint32_t pc, uint16_t sr, uint32_t address, int read,
                              int fc, int address_error);
// At slice start: in user mode, the instruction whose bus error was taken
// last runs alone in its slice when the PC is back at it.
void m68000_fault_pc_slice(cpu_t *cpu, int *budget);
// A restartable MMU access fault at address: registers rolled back, then the
// bus-error frame with the instruction PC.
void m68000_access_fault_restart(cpu_t *cpu, uint32_t address);
// How far past a faulting opcode fetch the stacked PC lies, by the opcode of
// the instruction that jumped there.
int m68000_insn_length_hint(uint16_t opcode);
// The reset after a double fault: the devices' /RESET, then the CPU reset.
void m68000_hard_reset(cpu_t *cpu);

// ---- Operands and memory ----------------------------------------------------

// The word or long at PC; PC steps past it when advance is set.
uint16_t m68000_fetch16(cpu_t *cpu, bool advance);
uint32_t m68000_fetch32(cpu_t *cpu, bool advance);
// Word and long data accesses with the odd-address check; an odd address
// latches an address error. Reads give 0 and writes are dropped while an
// address error is pending or for an odd address.
uint16_t m68000_read16(cpu_t *cpu, uint32_t address);
uint32_t m68000_read32(cpu_t *cpu, uint32_t address);
void m68000_write16(cpu_t *cpu, uint32_t address, uint16_t value);
void m68000_write32(cpu_t *cpu, uint32_t address, uint32_t value);
// The address of a mode-6 or mode-7 operand of size bytes (PC steps past the
// extension words when advance is set); 0xFFFFFFFF for another mode, 0 for
// mode 7 registers 5-7.
uint32_t m68000_ea_address(cpu_t *cpu, int size, int mode, int reg, bool advance);
uint8_t m68000_get_ccr(const cpu_t *cpu);
// MOVEM with the effective-address field ea (mode and register) and size 16
// or 32: registers to memory, memory to registers.
void m68000_movem_store(cpu_t *cpu, int ea, int size);
void m68000_movem_load(cpu_t *cpu, int ea, int size);
// ABCD and SBCD (NBCD is 0 minus the operand) with X, setting X N Z V C.
uint8_t m68000_bcd_add(cpu_t *cpu, uint8_t dst, uint8_t src);
uint8_t m68000_bcd_sub(cpu_t *cpu, uint8_t dst, uint8_t src);
