// Debugger services that the machine layer's inspection members and the
// status line use (address texts and the context argument: debug_parse.h):
// the CPU's forced data translation, the Mac OS test and the
// report of a guest's use of an unimplemented feature.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/object/value.h"
#include "core/shell/debug_parse.h"

// The address through the CPU's forced data translation when the CPU has
// one and it succeeds (PowerPC), else the address itself.
uint32_t debug_phys_addr(uint32_t address);
// The guest runs the Mac OS: debug.mac.mode "on" or "off" decides, else (in
// "auto") a Lisa answers whether MacWorks runs, and any other machine
// whether ROMBase points at its ROM and the line-A vector at a dispatcher
// in ROM or in the system heap.
bool debug_mac_active(void);
// Console text, never cut: the machine layer's console route (the host's
// out_route when it defines one, else standard output).
void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug_vprintf(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
// Reports a guest's use of a feature the system does not model on standard
// error (format may be NULL), then debug_failure_stop.
void debug_unimplemented(const char *file, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Prints the Mac OS context (backtrace, application) and pauses a running
// scheduler with the reason "assert"; kind names the failure.
void debug_failure_stop(const char *kind, int code, const char *file, int line,
                        const char *function);
