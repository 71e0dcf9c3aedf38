// The reset of the 68000, 68020 and 68030: supervisor mode at mask 7, the
// stack pointer and PC from the first two longs of the address space, and
// the MMU context's reset. The devices are not touched: callers that model
// the /RESET line reset them first. The 68040 has its own (m68040_reset).
#pragma once

struct cpu_t;

void m68k_reset(cpu_t *cpu);
