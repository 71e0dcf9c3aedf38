// The debugger's view of the main CPU, whatever its architecture: the 68K and
// the PowerPC each fill one record, and the debugger, the scheduler and the
// machine reach the CPU through it. Slots that an architecture lacks are NULL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

struct cpu_debug_ops_t {
    void *cpu;
    uint32_t (*get_pc)(void *cpu);
    void (*set_pc)(void *cpu, uint32_t pc);
    // Disassembles the instruction at address into text; returns its length in bytes.
    int (*disassemble)(void *cpu, uint32_t address, char *text, size_t size);
    // Logical to physical (data side); *valid starts at 1 and reports the translation.
    uint32_t (*translate)(void *cpu, uint32_t address, int *valid);
    uint32_t (*translate_data_forced)(void *cpu, uint32_t address, int *valid);  // PowerPC only
    const char *name;  // architecture: "m68k", "ppc"
    // Puts the registers into the map as 32-bit numbers.
    void (*registers)(void *cpu, value_map_builder_t *map);
    // Puts the FPU registers; false (the map untouched) without an FPU.
    bool (*fpu_registers)(void *cpu, value_map_builder_t *map);
    uint32_t (*translate_fetch)(void *cpu, uint32_t address, int *valid);  // PowerPC only
    bool (*is_supervisor)(void *cpu);
};
