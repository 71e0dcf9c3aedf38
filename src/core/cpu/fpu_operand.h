// The FPU's operands in memory and in the integer registers: its own
// effective-address computation (the FPU decodes its extension words
// itself), the loader and storer of the seven operand formats, and the access
// fault and bus error of an FPU instruction with the model's stack frame.
//
// A fault during an access is latched by the memory layer (memory_access.h);
// these routines put back an address register that an (An)+ or -(An) operand
// stepped, and leave the exception to their callers.
#pragma once

#include <cstdint>

#include "core/cpu/fpu_state.h"

struct cpu_t;

// Operand formats of the source specifier / destination format field.
enum fpu_format_t : int {
    FPU_FMT_L = 0,          // 32-bit integer
    FPU_FMT_S = 1,          // IEEE single
    FPU_FMT_X = 2,          // 12-byte extended
    FPU_FMT_P = 3,          // packed decimal (static k-factor when stored)
    FPU_FMT_W = 4,          // 16-bit integer
    FPU_FMT_D = 5,          // IEEE double
    FPU_FMT_B = 6,          // 8-bit integer
    FPU_FMT_P_DYNAMIC = 7,  // packed decimal with the k-factor in a data register
};

// Bytes of an operand of each format (index 0-7).
extern const uint8_t fpu_format_size[8];

// The word at PC; PC steps past it.
uint16_t fpu_fetch_ext_word(cpu_t *cpu);
// The address of a mode-6 or mode-7 operand of size bytes, extension words
// read from PC: absolute, PC-relative, indexed, immediate (PC steps past the
// data; a byte lies in the low half of its word). Mode 7 registers 5-7 give
// 0, any mode other than 6 and 7 $FFFFFFFF.
uint32_t fpu_ea_address(cpu_t *cpu, int size, int mode, int reg);
// The address of a memory operand that steps no register: (An), d16(An)
// and the modes of fpu_ea_address.
uint32_t fpu_ea_memory_address(cpu_t *cpu, int size, int mode, int reg);
// The full extension format of the 68020 (base and index suppression, base
// and outer displacements, memory indirection before or after indexing).
uint32_t fpu_ea_full_format(cpu_t *cpu, uint16_t ext, uint32_t base);

// Reads the operand of format 0-6 at opcode's effective address and converts
// it to register form. Data-register direct is the caller's to allow only for
// L, S, W and B.
fpu_reg_t fpu_load_operand(cpu_t *cpu, uint16_t opcode, int format);
// Converts a register-form value to format 0, 1, 2, 4, 5 or 6 and writes it to
// opcode's effective address.
void fpu_store_operand(cpu_t *cpu, fpu_state_t *fpu, uint16_t opcode, uint16_t sign_exp,
                       uint64_t mant, int format);
// Writes count long words to opcode's memory effective address (operand size
// 4 x count).
void fpu_store_longs(cpu_t *cpu, uint16_t opcode, const uint32_t *longs, int count);

// An MMU access fault at address: the instruction's register changes rolled
// back from the fault snapshot, then the access-fault frame (format 7 on the
// 68040, $B on the 68020/68030) with the instruction PC, vector offset 8, as
// the execution core takes it. A fault while stacking or reading the vector
// requests the double-fault reset.
void fpu_access_fault(cpu_t *cpu, uint32_t address);
// A bus error at address without roll-back, stacking pc; a second one at the
// same instruction is a double fault.
void fpu_bus_error(cpu_t *cpu, uint32_t address, uint32_t pc);
