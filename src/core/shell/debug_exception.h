// The exception trace ring: the last 256 exceptions any CPU took, always on,
// whether or not a debugger exists, and a log line for each when the
// "exceptions" category asks for it.
#pragma once

#include <cstdint>

struct exc_trace_entry_t {
    uint64_t stamp;     // the scheduler's instruction count at the exception
    uint32_t pc;        // 68K: the instruction's PC; PowerPC: PC at the exception
    uint32_t saved_pc;  // the PC in the frame (PowerPC: SRR0)
    uint32_t addr;      // fault address (PowerPC: DAR)
    uint32_t vbr;       // PowerPC: MSR
    uint32_t vector;    // vector offset
    uint16_t sr;
    uint16_t format;  // frame format (PowerPC: the vector again)
    uint8_t read;
    uint8_t double_fault;
    uint8_t arch;  // 0 68K, 1 PowerPC
};

enum { EXC_TRACE_SIZE = 256 };

struct exc_trace_ring_t {
    exc_trace_entry_t entries[EXC_TRACE_SIZE];
    uint8_t next;    // the slot the next record goes to
    uint64_t total;  // records ever written
};

// The process-wide ring (engine thread only, like the rest of the machine).
extern exc_trace_ring_t exc_trace_ring;

// Records one 68K exception (vector offset, instruction PC, stacked PC, fault
// address, read flag, VBR, SR, frame format, double-fault code) and logs it
// under "exceptions" at level 1.
void debug_exception_trace(uint32_t vector, uint32_t pc, uint32_t saved_pc, uint32_t addr, int read,
                           uint32_t vbr, uint16_t sr, int format, int double_fault);
// Records one PowerPC exception.
void debug_exception_trace_ppc(uint32_t vector, uint32_t pc, uint32_t srr0, uint32_t dar,
                               uint32_t msr);
// Prints the ring, oldest first; a non-zero filter hides routine traps and
// interrupts.
void debug_exception_dump(int filter);
