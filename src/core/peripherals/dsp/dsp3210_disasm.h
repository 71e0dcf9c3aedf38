// DSP3210 instruction words printed in the DSP's algebraic assembly language,
// one line per word, for the debugger.
#pragma once

#include <cstdint>

enum {
    DSP3210_DIS_VALID = 0,
    DSP3210_DIS_ILLEGAL = 1,
    DSP3210_DIS_INVALID = 2,
};

struct dsp3210_disasm_t {
    uint32_t word;
    uint32_t address;
    uint32_t status;
    uint32_t dau;
    uint32_t branch;
    uint32_t ret;
    uint32_t has_target;
    uint32_t target;
    char text[128];
};

uint32_t dsp3210_disassemble(uint32_t word, uint32_t address, dsp3210_disasm_t *out);
