// The 68K disassembler: one 680x0 instruction (68000 to 68040 integer set,
// 68881/68882 FPU, 68851 and 68030 PMMU, 68040 cache, MMU and MOVE16) as one
// line of text. Every encoding any model knows is shown as that instruction;
// the one word two models read as different instructions (a branch with
// displacement byte $FF) is read as the model asked for reads it.
//
// Text: the mnemonic in upper case with its size suffix, then a tab and the
// operands separated by "," without spaces; numbers are hexadecimal with "$".
// Undecodable words show as "DC.W\t$XXXX" with length 1.
#pragma once

#include <cstddef>
#include <cstdint>

// The 68020 and later read a branch with displacement byte $FF as one with a
// 32-bit displacement; the 68000 and 68010 as a short branch to an odd target.
// `model` is a model number of cpu.h (CPU_68000 ... CPU_68040); any other
// value reads as the 68000, as the CPU runs it. The two functions without a
// model read as the 68020 and later.
int m68k_disassemble_model(uint32_t model, const uint16_t *words, size_t count, char *buf,
                           size_t size);

// Disassembles the instruction whose opcode is words[0]; words[1..15] are the
// 16-bit words that follow it in memory (host integers, not bytes). Writes the
// text into buf with snprintf semantics (cut at size - 1 characters; nothing
// is written when size is 0) and returns the instruction's length in words,
// at least 1.
int m68k_disassemble(const uint16_t words[16], char *buf, size_t size);

// The same for a caller that holds only count words: an instruction that
// needs a word past the last one shows as "DC.W\t$XXXX" with length 1, and
// no word past count is read. Returns 0 with an empty text when count is 0
// or words is NULL.
int m68k_disassemble_n(const uint16_t *words, size_t count, char *buf, size_t size);
