// The debugger's always-on exception trace ring, as the CPU cores feed it.
#pragma once

#include <cstdint>

// Appends one exception record (vector offset, instruction PC, stacked PC,
// fault address, read flag, VBR, SR, frame format, double-fault code: 0
// normal, 1 the frame push failed or the fault repeated, 2 the vector read
// failed).
void debug_exception_trace(uint32_t vector_offset, uint32_t insn_pc, uint32_t stacked_pc,
                           uint32_t fault_address, int read, uint32_t vbr, uint16_t sr,
                           int format, int double_fault);
