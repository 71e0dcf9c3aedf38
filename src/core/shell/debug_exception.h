// The debugger's always-on exception trace ring, as the CPU cores feed it.
#pragma once

#include <cstddef>
#include <cstdint>

// One exception as the CPU took it.
struct debug_exception_record_t {
    uint64_t instr_count;   // the machine's executed instructions at the time
    uint32_t pc;            // the instruction's PC
    uint32_t stacked_pc;    // the PC pushed in the frame
    uint32_t address;       // the access address of a fault, else 0
    uint32_t vbr;
    uint32_t vector_offset;
    uint16_t sr;            // the SR before the exception
    uint8_t format;         // the frame format
    uint8_t read;           // 1 read, 0 write
    uint8_t double_fault;   // 0 normal, 1 frame push failed or repeated fault, 2 vector read failed
};

enum { DEBUG_EXCEPTION_RING = 256 };

// Appends one exception record (vector offset, instruction PC, stacked PC,
// fault address, read flag, VBR, SR, frame format, double-fault code) to the
// ring, overwriting the oldest, and logs it under "exceptions" at level 1.
void debug_exception_trace(uint32_t vector_offset, uint32_t insn_pc, uint32_t stacked_pc,
                           uint32_t fault_address, int read, uint32_t vbr, uint16_t sr,
                           int format, int double_fault);

// Records held (at most DEBUG_EXCEPTION_RING) and the i-th of them, oldest
// first; false past the end.
size_t debug_exception_count(void);
bool debug_exception_at(size_t i, debug_exception_record_t *out);
// Empties the ring.
void debug_exception_clear(void);
