// Debugger services that the machine layer's inspection members and the
// status line use (address texts and the context argument: debug_parse.h):
// the CPU's forced data translation, the Mac OS test and the
// report of a guest's use of an unimplemented feature.
//
// Stand-ins until the debugger exists (debug_services_pending.cpp): there is
// no debug.mac.mode yet (the Mac OS test always works as in "auto"), an
// unimplemented feature is only reported, not stopped at, and console
// text always goes to standard output (no host hook exists yet).
#pragma once

#include <cstdint>

#include "core/object/value.h"
#include "core/shell/debug_parse.h"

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
