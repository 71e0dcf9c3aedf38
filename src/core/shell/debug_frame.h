// What the CPU objects use of the debugger: the disassembly line, the debug
// frame their `frame` methods answer, and the privilege state that
// inspection methods take as their default.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

struct cpu_debug_ops_t;
struct obj_arg_t;

// The arguments every frame method declares: addr (default the PC), count
// (default 32) and before (default 0).
extern const obj_arg_t debug_frame_args[3];

// One line of disassembly at address: the address column, the opcode word,
// mnemonic and operands, cut to size. Answers the instruction's length in
// bytes (2 without a CPU).
int debug_disasm_line(uint32_t address, char *buf, size_t size);
// The frame {arch, pc, regs, rows, fpu?} of the CPU behind ops. Arguments:
// the start address (default the PC), the row count (default 32, at most
// 256) and the number of rows shown before the PC when the rows start at
// the PC. "<name>: CPU not initialised" when ops lacks what a frame needs.
void debug_frame_build(value_t *result, const cpu_debug_ops_t *ops, const char *name, int argc,
                       const value_t *args);
// True when the current machine's CPU runs in supervisor mode, and when there
// is no CPU.
bool debug_cpu_supervisor(void);
