// Pieces shared by the two halves of the 68K disassembler (opcode lines 0-E
// in disasm.cpp, line F in disasm_fline.cpp). Not for use outside them.
#pragma once

#include <cstddef>
#include <cstdint>

// Effective-address mode sets: one bit per mode 0-6, then one per mode-7
// register 0-4 (abs.W, abs.L, d16(PC), d8(PC,Xn), #imm).
enum : unsigned {
    EA_DN = 1u << 0,
    EA_AN = 1u << 1,
    EA_IND = 1u << 2,
    EA_POSTINC = 1u << 3,
    EA_PREDEC = 1u << 4,
    EA_D16 = 1u << 5,
    EA_INDEX = 1u << 6,
    EA_ABSW = 1u << 7,
    EA_ABSL = 1u << 8,
    EA_PCD16 = 1u << 9,
    EA_PCINDEX = 1u << 10,
    EA_IMM = 1u << 11,

    EA_SET_ALL = 0xFFFu,
    EA_SET_DATA = EA_SET_ALL & ~EA_AN,
    EA_SET_DATA_NOIMM = EA_SET_DATA & ~EA_IMM,
    EA_SET_ALTERABLE =
        EA_DN | EA_AN | EA_IND | EA_POSTINC | EA_PREDEC | EA_D16 | EA_INDEX | EA_ABSW | EA_ABSL,
    EA_SET_DATA_ALT = EA_SET_ALTERABLE & ~EA_AN,
    EA_SET_MEM_ALT = EA_SET_DATA_ALT & ~EA_DN,
    EA_SET_CONTROL = EA_IND | EA_D16 | EA_INDEX | EA_ABSW | EA_ABSL | EA_PCD16 | EA_PCINDEX,
    EA_SET_CONTROL_ALT = EA_IND | EA_D16 | EA_INDEX | EA_ABSW | EA_ABSL,
    EA_SET_CONTROL_ALT_PREDEC = EA_SET_CONTROL_ALT | EA_PREDEC,
    EA_SET_CONTROL_POSTINC = EA_SET_CONTROL | EA_POSTINC,
    EA_SET_MEMORY = EA_SET_ALL & ~(EA_DN | EA_AN),
};

// One decoding: the input words, the line being built and the scratch texts.
// Lives on the caller's stack, so decodings do not share state.
struct m68k_disasm_t {
    const uint16_t *words;
    size_t count;
    bool short_input;  // a word past count was needed
    bool long_branch;  // displacement byte $FF means a 32-bit displacement (68020 on)
    unsigned scratch_next;
    char scratch[16][160];
    char reglist[100];
    char fp_reglist[48];
    char line[256];
};

// Word i after the opcode position 0; a word past the input reads as 0 and
// marks the decoding as short.
uint16_t m68k_disasm_word(m68k_disasm_t *d, int index);
uint32_t m68k_disasm_long(m68k_disasm_t *d, int index);

// Formats into the next of the 16 scratch buffers and returns it.
const char *m68k_disasm_scratch(m68k_disasm_t *d, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Writes the whole line.
void m68k_disasm_emit(m68k_disasm_t *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Text of an effective address of the given operand size in bytes. Its
// extension words start after the opcode and `before` instruction words; on
// success *cursor is set past them. A mode outside `allowed` gives
// "<illegal>" and leaves the cursor alone.
const char *m68k_disasm_ea(m68k_disasm_t *d, int size, int mode, int reg, int *cursor, int before,
                           unsigned allowed);
// "*+$XXXX" or "*-$XXXX": a target's distance from the instruction's first byte.
const char *m68k_disasm_target(m68k_disasm_t *d, int64_t distance);
// "$X" or "-$X": a signed displacement as sign and magnitude.
const char *m68k_disasm_signed_hex(m68k_disasm_t *d, int64_t value);

// Line F (coprocessor and 68040 instructions); writes the line or nothing.
void m68k_disasm_line_f(m68k_disasm_t *d, uint16_t op, int *cursor);
