// The opcode-class handlers of the predecoded executor (ids 16 to 326): the
// machinery they share and the registration of their ids.
//
// An opcode-class handler gets nothing predecoded but the opcode (the
// entry's immediate): it decodes registers and addressing modes at run time,
// fetches extension words and immediates through PC and runs the one
// instruction with the switch core's operand forms and flag rules, so both
// tiers agree. Each handler is a body void(cpu_t *, uint32_t opcode) made a
// table handler by oc::handler, which supplies the prologue and the exit.
//
// Each class file fills its ids by name through m68000_oc_set from its own
// m68000_oc_register_* function; m68000_oc_register calls them all once when
// the dispatch table is built.
#pragma once

#include <cstdint>

#include "core/cpu/m68000/m68000_pdx.h"

// Fills every opcode-class id that has a handler; the others keep the table
// entry they had (the interpreter stand-in).
void m68000_oc_register(pdx_handler_t *table);

// The class files.
void m68000_oc_register_alu(pdx_handler_t *table);    // add, subtract, logic, compare, BCD,
                                                      // single-operand, multiply, divide
void m68000_oc_register_move(pdx_handler_t *table);   // MOVE, MOVEA, MOVEQ, EXG, EXT, SWAP
void m68000_oc_register_bit(pdx_handler_t *table);    // BTST, BCHG, BCLR, BSET
void m68000_oc_register_flow(pdx_handler_t *table);   // control, system, privileged, later models
void m68000_oc_register_shift(pdx_handler_t *table);  // shifts and rotates

// The id of an opcode class by its display name (m68k_handler_name); a name
// that is not an opcode class is a build fault and aborts.
uint16_t m68000_oc_id(const char *name);

// table[id of name] := handler; the handler it replaces, which one put in
// front of an opcode-class handler goes on to for the shapes it leaves.
pdx_handler_t m68000_oc_set(pdx_handler_t *table, const char *name, pdx_handler_t handler);

// A class file's list of ids and bodies.
struct oc_entry_t {
    const char *name;
    pdx_handler_t handler;
};

template <size_t N>
void m68000_oc_set_all(pdx_handler_t *table, const oc_entry_t (&list)[N])
{
    for (const oc_entry_t &entry : list)
        m68000_oc_set(table, entry.name, entry.handler);
}

namespace oc {

using namespace m68k;

typedef void (*body_t)(cpu_t *cpu, uint32_t op);

// The prologue (instruction register, its address, the instruction PC, PC
// past the opcode), the body, and the exit: always the entry at PC, which
// is the next instruction, a branch target or an exception vector's target
// alike (found in the page, or by the block lookup).
template <body_t BODY>
const predecode_entry_t *handler(pdx_run_t *run, const predecode_entry_t *e)
{
    pdx::begin(run, e, 1);
    BODY(run->cpu, e->imm & 0xFFFF);
    return m68000_pdx_resume(run);
}

// ---- Mode index and mode sets ------------------------------------------------
// The sets are the switch core's (SET_DATA_ALT, SET_MEM_ALT, SET_DATA,
// SET_DATA_NO_IMM, SET_CONTROL, SET_CONTROL_POSTINC, SET_CONTROL_ALT_PREDEC,
// SET_ALL) over the mode index below.

// The effective-address field in bits 5-0 of op, and a MOVE destination's
// (bits 11-6, register and mode the other way round) in the same layout.
constexpr uint32_t ea_field(uint32_t op)
{
    return op & 0x3F;
}
constexpr uint32_t move_destination(uint32_t op)
{
    return ((op >> 9) & 7) | ((op >> 3) & 0x38);
}

constexpr uint32_t ea_mode(uint32_t ea)
{
    return (ea >> 3) & 7;
}

// 0 Dn, 1 An, 2 (An), 3 (An)+, 4 -(An), 5 d16(An), 6 d8(An,Xn), 7 abs.W,
// 8 abs.L, 9 d16(PC), 10 d8(PC,Xn), 11 #imm; 12 to 14 never valid.
constexpr uint32_t mode_index(uint32_t ea)
{
    uint32_t mode = ea_mode(ea);
    return mode < 7 ? mode : 7 + (ea & 7);
}

// Whether ea lies in set; if not, the illegal-instruction exception is
// raised (stacking the instruction's address) and the caller does nothing
// more.
inline bool allowed(cpu_t *cpu, uint32_t set, uint32_t ea)
{
    if (__builtin_expect((set >> mode_index(ea)) & 1, 1))
        return true;
    m68000_raise_illegal(cpu);
    return false;
}

// Whether ea is (An)+ or -(An), whose register the write phase may give back.
constexpr bool stepped(uint32_t ea)
{
    return ea_mode(ea) == 3 || ea_mode(ea) == 4;
}

// ---- Operands ----------------------------------------------------------------

// The (An)+ / -(An) step of an S-byte access through An: a byte through A7
// keeps the stack word-aligned.
template <int S>
constexpr uint32_t step_of(uint32_t reg)
{
    return S == 1 && reg == 7 ? 2 : (uint32_t)S;
}

// An immediate of S bytes at PC: the low byte of a word for a byte.
template <int S>
inline uint32_t immediate(cpu_t *cpu)
{
    if constexpr (S == 4)
        return m68000_fetch32(cpu, true);
    else
        return m68000_fetch16(cpu, true) & MASK<S>;
}

// The address of a memory operand (mode index 2 to 11). With advance the
// extension words are consumed and (An)+ / -(An) step An; without, nothing
// changes (-(An) gives An - s, the read-phase address).
template <int S>
inline uint32_t address(cpu_t *cpu, uint32_t ea, bool advance)
{
    ea_loc_t loc = ea_locate<S>(cpu, ea);
    if (advance)
        ea_commit(cpu, loc);
    return loc.addr;
}

// Memory accesses of S bytes: bytes through the fast tables, words and
// longs with the odd-address check (nothing happens once an address error
// is latched).
template <int S>
inline uint32_t load(cpu_t *cpu, uint32_t a)
{
    return read<S>(cpu, a);
}
template <int S>
inline void store(cpu_t *cpu, uint32_t a, uint32_t v)
{
    write<S>(cpu, a, v);
}

// The source pass: one read of any operand with its extension words and
// its (An)+ / -(An) step applied at once, whatever the read does. A byte or
// word of An is its low part.
template <int S>
inline uint32_t source(cpu_t *cpu, uint32_t ea)
{
    return ea_read<S>(cpu, ea);
}

// Read-modify-write of a data register or memory operand: fn(operand)
// stores the flags and gives the result. Memory: read phase without side
// effects, then the write phase with them, the write skipped while a fault
// is latched and a stepped An given back when one is latched after it. The
// flags fn stored stay when a fault follows.
template <int S, typename F>
inline void modify(cpu_t *cpu, uint32_t ea, F fn)
{
    ea_modify<S>(cpu, ea, fn);
}

// The write phase alone (MOVE and CLR destinations, Scc, MOVE from SR): a
// data register keeps its upper part; memory is written unless a fault is
// latched, and a stepped An is given back when one is latched after the
// write.
template <int S>
inline void destination(cpu_t *cpu, uint32_t ea, uint32_t v)
{
    ops::ea_store<S>(cpu, ea, v);
}

// ---- Flags -------------------------------------------------------------------
// Every flag word is read as set when nonzero: N holds the result's sign bit
// in place (or 1), Z, V, C and X hold 0 or 1. The switch core's rules serve:
// set_nz, logic_flags, alu_add, alu_sub, alu_cmp, and alu_addx, alu_subx,
// m68000_bcd_add and m68000_bcd_sub, which clear Z only for a nonzero result.

}  // namespace oc
