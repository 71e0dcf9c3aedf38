// How the debugger reads and shows guest addresses: the address texts a
// user types, the 68K register names they may use, the address column of
// disassembly, the debugger's side-effect-free translation, and the optional
// space and Lisa-context arguments that memory inspection methods share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

// The optional address-space argument args[index]: absent, none, "logical"
// or enum index 0 give *physical false; "physical" or enum index 1 give true.
// False (the argument is refused) for anything else.
bool debug_parse_space(int argc, const value_t *args, int index, bool *physical);
// The optional Lisa MMU context argument args[index]: absent or none keeps
// the CPU's context; an int or uint 0-3 selects that context. With a Lisa
// MMU, debugger reads then use context 4 (physical RAM) when physical is
// set, else the one asked for, and *saved receives the previous one (-1
// when nothing was switched); the caller puts it back with
// debug_lisa_context_swap. False with *error set when the argument is
// refused.
bool debug_parse_context(int argc, const value_t *args, int index, bool physical, int *saved,
                         value_t *error);
// Sets the Lisa MMU's debugger context (-1: the CPU's) and returns the
// previous one; does nothing (returns -1) without a Lisa MMU.
int debug_lisa_context_swap(int context);
// A debugger address: an optional "L:" or "P:" prefix (P: sets *physical),
// blanks, then "$" with a 68K register name or a hexadecimal number, or a
// hexadecimal number with or without "0x". A register name wins over a
// number ($a0 is A0). False when nothing resolves.
bool debug_parse_address(const char *text, uint32_t *address, bool *physical);
// The 68K register a name gives (pc, sp, ssp, usp, a0-a7, d0-d7, any case);
// false for any other name or without a 68K CPU.
bool debug_reg_value(const char *name, uint32_t *value);
// Whether the 68K MMU context exists and translates.
bool debug_pmmu_enabled(void);
// The physical address behind a logical one, without side effects, in the
// CPU's current privilege mode: through the Lisa MMU, else the 68K MMU
// (transparent windows first), else the address itself. *identity: the
// answer equals the address; *transparent: a transparent window passed it;
// *valid: something maps it. Each out-pointer may be NULL.
uint32_t debug_translate(uint32_t address, bool *identity, bool *transparent, bool *valid);
// The address column of a disassembly line: "L:$%08X P:$%08X" (or
// "P:????????" when unmapped) while the 68K MMU translates, else "$%08X";
// cut to size.
void debug_format_addr(char *buf, size_t size, uint32_t address);
