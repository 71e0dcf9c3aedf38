// Debugger services that the machine layer's inspection members and the
// status line use: the Lisa context argument of memory reads, debugger
// address texts, the CPU's forced data translation, the Mac OS test and the
// report of a guest's use of an unimplemented feature.
//
// Stand-ins until the debugger exists (debug_services_pending.cpp): there is
// no debug.mac.mode yet (the Mac OS test always works as in "auto"), no
// symbol or alias table (an address text is a number or a 68K register),
// an unimplemented feature is only reported, not stopped at, and console
// text always goes to standard output (no host hook exists yet).
#pragma once

#include <cstdint>

#include "core/object/value.h"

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
// hexadecimal number with or without "0x". False when nothing resolves.
bool debug_parse_address(const char *text, uint32_t *address, bool *physical);
// The address through the CPU's forced data translation when the CPU has
// one and it succeeds (PowerPC), else the address itself.
uint32_t debug_phys_addr(uint32_t address);
// The guest runs the Mac OS.
bool debug_mac_active(void);
// Console text: the host's console hook when it has one, else standard
// output.
void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports a guest's use of a feature the system does not model.
void debug_unimplemented(const char *file, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
