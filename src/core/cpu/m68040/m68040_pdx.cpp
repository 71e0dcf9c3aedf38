// The 68040's predecoded executor: the shared run loop and fast handlers
// (m68k_pdx_run) with the 68040's slice frame, exception routines, lazy
// decoder and generic step, and the per-form handlers of ids 16-326.
//
// A per-form handler frames its whole instruction from the opcode word:
// the addressing mode against the form's class (an operand outside it is
// the illegal-instruction exception), then the privilege, the FPU forms
// testing for the FPU before that; then the switch core's own body runs
// the instruction, so the two tiers cannot differ in what it does.

#include <array>

#include "core/cpu/cpu.h"
#include "core/cpu/m68000/m68000_predecode.h"
#include "core/cpu/m68020/m68020_predecode.h"
#include "core/cpu/m68040/m68040.h"
#include "core/cpu/m68040/m68040_predecode.h"
#include "core/cpu/predecode_ids.h"

uint16_t m68040_predecode_insn(const uint8_t *halfwords, uint32_t index, uint32_t remaining,
                               uint32_t page_address, predecode_entry_t *entry, uint32_t *len)
{
    return m68k_predecode_insn(halfwords, index, remaining, page_address, entry, len, true);
}

void m68040_predecode_entry(predecode_block_t *block, uint32_t index, uint32_t page_address)
{
    m68k_predecode_entry(block, index, page_address, true);
}

namespace {

// Addressing-mode classes: bit n accepts mode index n (0-6 the modes Dn to
// the indexed An forms, 7 + register for mode 7: abs.W, abs.L, d16(PC),
// d8(PC,Xn), #imm; 12 and above no class accepts).
enum Class : uint16_t {
    NONE = 0,
    ANY = 0xFFF,
    DATA = 0xFFD,
    DATA_NO_IMMEDIATE = 0x7FD,
    DATA_ALTERABLE = 0x1FD,
    MEMORY_ALTERABLE = 0x1FC,
    CONTROL = 0x7E4,
    CONTROL_ALTERABLE = 0x1E4,
    CONTROL_OR_POSTINC = 0x7EC,
    CONTROL_ALTERABLE_OR_PREDEC = 0x1F4,
};

enum Flag : uint8_t {
    PRIVILEGED = 1,
    FPU = 2,        // the line-F exception without an FPU
    MOVE_FORM = 4,  // the class is the destination's (bits 11-6), source the source's
    LEA_FORM = 8,   // $49C0-$49C7 is EXTB.L, outside the class test
};

struct form_t {
    uint16_t mask;    // class of the operand in bits 5-0 (the destination for MOVE)
    uint16_t source;  // MOVE: class of the source
    uint8_t size;     // operand bytes, for the extension words of an immediate
    uint8_t flags;
};

constexpr std::array<form_t, M68K_HANDLER_GENERIC_LAST + 1> make_forms()
{
    std::array<form_t, M68K_HANDLER_GENERIC_LAST + 1> f{};
    for (form_t &x : f)
        x = {NONE, NONE, 2, 0};
    auto set = [&](int id, uint16_t mask, uint8_t size, uint8_t flags) {
        f[id] = {mask, NONE, size, flags};
    };
    // Program control.
    set(161, CONTROL, 4, 0);         // JMP
    set(162, CONTROL, 4, 0);         // JSR
    set(289, DATA_ALTERABLE, 1, 0);  // Scc
    set(114, DATA, 4, 0);            // CHK.L
    set(115, DATA, 2, 0);            // CHK.W
    set(111, CONTROL, 1, 0);         // CHK2/CMP2.B
    set(112, CONTROL, 4, 0);         // .L
    set(113, CONTROL, 2, 0);         // .W
    set(283, NONE, 2, PRIVILEGED);   // RTE
    set(290, NONE, 2, PRIVILEGED);   // STOP
    set(253, NONE, 2, PRIVILEGED);   // RESET
    // System control.
    set(208, DATA, 2, PRIVILEGED);            // MOVE to SR
    set(212, DATA_ALTERABLE, 2, PRIVILEGED);  // MOVE from SR
    set(205, DATA_ALTERABLE, 2, 0);           // MOVE from CCR
    set(206, DATA, 2, 0);                     // MOVE to CCR
    set(204, NONE, 4, PRIVILEGED);            // MOVE An,USP
    set(210, NONE, 4, PRIVILEGED);            // MOVE USP,An
    set(187, NONE, 4, PRIVILEGED);            // MOVEC
    set(188, NONE, 4, PRIVILEGED);
    for (int id = 198; id <= 203; id++)  // MOVES .B, .L, .W, each both ways
        set(id, MEMORY_ALTERABLE, id <= 199 ? 1 : id <= 201 ? 4 : 2, PRIVILEGED);
    // The FPU and the 68040's cache and MMU operations.
    for (int id = 153; id <= 156; id++)  // FBcc.L, FBcc.W, general, FScc/FDBcc/FTRAPcc
        set(id, NONE, 2, FPU);
    set(157, NONE, 2, FPU | PRIVILEGED);  // FRESTORE
    set(158, NONE, 2, FPU | PRIVILEGED);  // FSAVE
    for (int id : {116, 117, 118, 133, 134, 135, 243, 244, 245, 246, 251, 252})
        set(id, NONE, 4, PRIVILEGED);  // CINV, CPUSH, PFLUSH, PTEST
    // Data movement.
    f[207] = {DATA_ALTERABLE, DATA, 1, MOVE_FORM};  // MOVE.B
    f[211] = {DATA_ALTERABLE, ANY, 2, MOVE_FORM};   // MOVE.W
    f[209] = {DATA_ALTERABLE, ANY, 4, MOVE_FORM};   // MOVE.L
    set(185, ANY, 4, 0);                            // MOVEA.L
    set(186, ANY, 2, 0);                            // MOVEA.W
    set(163, CONTROL, 4, LEA_FORM);                 // LEA, EXTB.L
    set(242, CONTROL, 4, 0);                        // PEA
    set(189, CONTROL_OR_POSTINC, 4, 0);             // MOVEM.L to registers
    set(191, CONTROL_OR_POSTINC, 2, 0);             // MOVEM.W to registers
    set(190, CONTROL_ALTERABLE_OR_PREDEC, 4, 0);    // MOVEM.L to memory
    set(192, CONTROL_ALTERABLE_OR_PREDEC, 2, 0);    // MOVEM.W to memory
    set(108, MEMORY_ALTERABLE, 1, 0);               // CAS.B
    set(109, MEMORY_ALTERABLE, 4, 0);               // CAS.L
    set(110, MEMORY_ALTERABLE, 2, 0);               // CAS.W
    set(314, DATA_ALTERABLE, 1, 0);                 // TAS
    // Single bits: the static BTST takes no immediate, the dynamic one does.
    set(101, DATA_NO_IMMEDIATE, 1, 0);
    set(102, DATA, 1, 0);
    set(103, DATA_NO_IMMEDIATE, 4, 0);
    set(104, DATA_NO_IMMEDIATE, 4, 0);
    for (int id : {69, 70, 71, 72, 73, 74, 75, 76, 94, 95, 96, 97})  // BCHG, BCLR, BSET
        set(id, DATA_ALTERABLE, 1, 0);
    // Bit fields in memory: control alterable where they write.
    for (int id : {78, 80, 88, 90})  // BFCHG, BFCLR, BFINS, BFSET
        set(id, CONTROL_ALTERABLE, 4, 0);
    for (int id : {82, 84, 86, 92})  // BFEXTS, BFEXTU, BFFFO, BFTST
        set(id, CONTROL, 4, 0);
    // Shifts and rotates of a memory word.
    for (int id : {57, 64, 172, 179, 260, 267, 274, 281})
        set(id, MEMORY_ALTERABLE, 2, 0);
    // Arithmetic and logic, byte, word and long ids of each family.
    auto sized = [&](std::array<int, 3> ids, uint16_t byte_mask, uint16_t mask) {
        set(ids[0], byte_mask, 1, 0);
        set(ids[1], mask, 2, 0);
        set(ids[2], mask, 4, 0);
    };
    sized({35, 39, 37}, DATA, ANY);      // ADD <ea>,Dn
    sized({308, 312, 310}, DATA, ANY);   // SUB <ea>,Dn
    sized({130, 132, 131}, DATA, ANY);   // CMP
    sized({320, 322, 321}, DATA, ANY);   // TST
    sized({46, 50, 48}, DATA, DATA);     // AND <ea>,Dn
    sized({233, 237, 235}, DATA, DATA);  // OR <ea>,Dn
    for (auto ids : {std::array<int, 3>{34, 38, 36},
                     {307, 311, 309},
                     {45, 49, 47},
                     {232, 236, 234}})  // ADD, SUB, AND, OR Dn,<ea>
        sized(ids, MEMORY_ALTERABLE, MEMORY_ALTERABLE);
    for (auto ids : {std::array<int, 3>{145, 147, 146},
                     {20, 22, 21},
                     {293, 295, 294},
                     {41, 43, 42},
                     {228, 230, 229},
                     {141, 143, 142},
                     {23, 27, 25},
                     {296, 300, 298},
                     {220, 222, 221},
                     {217, 219, 218},
                     {224, 226, 225},
                     {119, 121, 120}})  // EOR, the immediates, quick, NEG, NEGX, NOT, CLR
        sized(ids, DATA_ALTERABLE, DATA_ALTERABLE);
    sized({124, 126, 125}, DATA_NO_IMMEDIATE, DATA_NO_IMMEDIATE);  // CMPI
    set(216, DATA_ALTERABLE, 1, 0);                                // NBCD
    for (int id : {123, 19, 292})                                  // CMPA, ADDA, SUBA .W
        set(id, ANY, 2, 0);
    for (int id : {122, 18, 291})  // .L
        set(id, ANY, 4, 0);
    for (int id : {215, 214, 139, 138})  // MULU, MULS, DIVU, DIVS .W
        set(id, DATA, 2, 0);
    for (int id : {213, 137})  // MULx.L, DIVx.L
        set(id, DATA, 4, 0);
    return f;
}

constexpr std::array<form_t, M68K_HANDLER_GENERIC_LAST + 1> forms = make_forms();

constexpr uint32_t mode_index(uint32_t mode, uint32_t reg)
{
    return mode < 7 ? mode : 7 + reg;
}

// The operand in mode bits m and register bits r of the opcode against
// class mask; outside it, PC steps past its extension words and the
// illegal-instruction exception is taken.
bool accepted(cpu_t *cpu, uint32_t mask, uint32_t mode, uint32_t reg, int size)
{
    if (mode_index(mode, reg) < 16 && (mask >> mode_index(mode, reg)) & 1)
        return true;
    m68040_skip_ea_ext(cpu, (int)mode, (int)reg, size);
    m68040_raise_illegal(cpu);
    return false;
}

void per_form(cpu_t *cpu, int *, uint32_t id, uint32_t op)
{
    const form_t &f = forms[id];
    if (f.flags & MOVE_FORM) {
        // The destination first; the source only once it passes.
        uint32_t mode = (op >> 3) & 7, reg = op & 7;
        uint32_t dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
        if (!(f.mask >> mode_index(dmode, dreg) & 1)) {
            m68040_skip_ea_ext(cpu, (int)mode, (int)reg, f.size);
            if (!accepted(cpu, f.mask, dmode, dreg, f.size))
                return;
        }
        if (!accepted(cpu, f.source, mode, reg, f.size))
            return;
    } else if (f.mask != NONE && !((f.flags & LEA_FORM) && (op & 0xFFF8) == 0x49C0)) {
        if (!accepted(cpu, f.mask, (op >> 3) & 7, op & 7, f.size))
            return;
    }
    if ((f.flags & FPU) && !cpu->fpu) {
        m68040_raise_line_f(cpu, (uint16_t)op);
        return;
    }
    if ((f.flags & PRIVILEGED) && !cpu->s) {
        m68040_raise_privilege(cpu);
        return;
    }
    m68040_dispatch(cpu, op);
}

}  // namespace

void m68040_predecoded_run(cpu_t *cpu, int *budget)
{
    static const m68k_pdx_tier_t tier = {
        m68040_slice_begin,
        m68040_slice_end,
        m68040_generic_step,
        m68040_predecode_entry,
        m68040_raise_line_a,
        m68040_raise_trap,
        m68040_raise_zero_divide,
        per_form,
        nullptr,
    };
    m68k_pdx_run(cpu, budget, &tier);
}
