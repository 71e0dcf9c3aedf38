// PowerPC exceptions and clocks: the one entry through which every exception
// and interrupt reaches its vector, the external interrupt input, the check
// that takes a pending external or decrementer interrupt, and the timebase,
// the 601's real-time clock and the decrementer.
//
// The clocks do not tick on their own: each is a base value and the tick
// count at which it was set, and reads compute the live value from the
// scheduler's cycle clock (ticks = cycles x tb_num / tb_den). The decrementer
// is signalled by one scheduler event, due when it next turns negative.
#pragma once

#include <cstdint>

#include "core/cpu/ppc/ppc.h"

struct scheduler_t;

// Exception vector offsets.
constexpr uint32_t PPC_VEC_MACHINE_CHECK = 0x200;
constexpr uint32_t PPC_VEC_DSI = 0x300;
constexpr uint32_t PPC_VEC_ISI = 0x400;
constexpr uint32_t PPC_VEC_EXTERNAL = 0x500;
constexpr uint32_t PPC_VEC_ALIGNMENT = 0x600;
constexpr uint32_t PPC_VEC_PROGRAM = 0x700;
constexpr uint32_t PPC_VEC_FP_UNAVAILABLE = 0x800;
constexpr uint32_t PPC_VEC_DECREMENTER = 0x900;
constexpr uint32_t PPC_VEC_IO_ERROR = 0xA00;  // 601
constexpr uint32_t PPC_VEC_SYSCALL = 0xC00;

// SRR1 status bits of the program exception.
constexpr uint32_t PPC_PROGRAM_FP = 0x00100000;
constexpr uint32_t PPC_PROGRAM_ILLEGAL = 0x00080000;
constexpr uint32_t PPC_PROGRAM_PRIVILEGED = 0x00040000;
constexpr uint32_t PPC_PROGRAM_TRAP = 0x00020000;

// Enters the exception: SRR0 = srr0, SRR1 = the upper half of srr1_bits with
// the old MSR's lower half, the model's MSR change, the vector (at 0xFFF0xxxx
// when MSR[IP] was set). The caller then ends its instruction.
void ppc_raise_exception(ppc_t *cpu, uint32_t vector, uint32_t srr1_bits, uint32_t srr0);
// With MSR[EE] set: takes the external interrupt while its line is asserted,
// else a pending decrementer exception.
void ppc_check_interrupts(ppc_t *cpu);
// The external interrupt input; any non-zero level asserts it. Never enters
// an exception by itself.
void ext_irq(ppc_t *cpu, uint32_t level);

// Ties the clocks to the scheduler (cpu_hz must be non-zero; a zero tb_hz
// leaves the CPU untied) and arms the decrementer event "dec".
void ppc_timebase_init(ppc_t *cpu, scheduler_t *sched, uint32_t cpu_hz, uint32_t tb_hz);
uint64_t ppc_tb_ticks(ppc_t *cpu);   // 0 while untied
uint32_t ppc_rtcu_read(ppc_t *cpu);  // 601
uint32_t ppc_rtcl_read(ppc_t *cpu);  // 601
uint64_t ppc_tb_read(ppc_t *cpu);    // 604 and 750, TBU in the upper half
uint32_t ppc_dec_read(ppc_t *cpu);
// The clock writes of mtspr, each taking effect at the current instant.
void ppc_rtcu_write(ppc_t *cpu, uint32_t value);
void ppc_rtcl_write(ppc_t *cpu, uint32_t value);
void ppc_tbl_write(ppc_t *cpu, uint32_t value);
void ppc_tbu_write(ppc_t *cpu, uint32_t value);
void ppc_dec_write(ppc_t *cpu, uint32_t value);
// Reschedules the decrementer event from the current values.
void ppc_dec_rearm(ppc_t *cpu);
// The decrementer event's callback.
void ppc_dec_event(void *cpu, uint64_t data);
