// The PowerPC disassembler: one 32-bit instruction word of the 601, 604 or 750
// as one line of assembler text for the debugger, with whether it changes the
// flow of control and, for a direct branch, where to.
//
// Text: the mnemonic, a tab, then the operands separated by "," without
// spaces; registers as r<n>, f<n>, cr<n>; signed fields in signed decimal,
// unsigned fields in decimal, addresses as $XXXXXXXX. Words that do not
// decode, break a reserved-field rule, or that the model lacks show as
// ".long\t$XXXXXXXX" with invalid set.
#pragma once

#include <cstddef>
#include <cstdint>

struct ppc_disasm_result_t {
    uint32_t word;
    uint32_t address;
    uint32_t invalid;     // the text is the data directive
    uint32_t power_only;  // the instruction or SPR exists only on the 601
    uint32_t not_601;     // the 601 lacks the instruction
    uint32_t flow;        // branches, sc and rfi
    uint32_t has_target;  // b and bc: the target is known from the word
    uint32_t target;
    char text[96];  // NUL-terminated, cut at 95 characters
};
static_assert(sizeof(ppc_disasm_result_t) == 128);

// Disassembles the word read from address as the model (601, 604 or 750)
// runs it. Returns the invalid flag (0 or 1).
int ppc_disassemble(uint32_t word, uint32_t address, uint32_t model, ppc_disasm_result_t *result);

// Decodes the word without the model check: fills the text and the marks.
void ppc_disasm_decode(uint32_t word, uint32_t address, ppc_disasm_result_t *result);

// Formatting pieces of the decoder.
void ppc_disasm_printf(ppc_disasm_result_t *result, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void ppc_disasm_format(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void ppc_disasm_branch(uint32_t word, uint32_t address, ppc_disasm_result_t *result);
// kind: 0 bc, 1 bclr, 2 bcctr.
void ppc_disasm_branch_cond(uint32_t word, uint32_t address, int kind, ppc_disasm_result_t *result);
void ppc_disasm_spr(uint32_t word, bool to_spr, ppc_disasm_result_t *result);
void ppc_disasm_mftb(uint32_t word, ppc_disasm_result_t *result);
void ppc_disasm_displacement(uint32_t word, const char *name, bool fpr,
                             ppc_disasm_result_t *result);
void ppc_disasm_indexed(uint32_t word, const char *name, bool fpr, ppc_disasm_result_t *result);
