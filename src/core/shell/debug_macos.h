// The classic Mac OS as the debugger sees it: the low-memory globals by
// name, the methods of debug.mac.globals, and the 68K backtrace and
// application summary that failure reports print. The address translation
// and the Mac OS test (debug_phys_addr, debug_mac_active) are declared in
// debug_services.h, which the machine layer includes; the other guest mouse
// moves in debug_attach.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

struct lowmem_global_t {
    const char *name;
    uint32_t address;
    int32_t size;  // bytes; 0 for a region marker
    const char *doc;
};

// The published low-memory globals, sorted by address. A name may occur
// twice (TimeSCSIDB); lookups find the first row.
extern const lowmem_global_t lowmem_globals[];
extern const size_t lowmem_global_count;
// Row numbers of lowmem_globals sorted by name (byte order, equal names by
// row); filled by lowmem_index_init before main runs.
extern uint16_t lowmem_index[];
void lowmem_index_init(void);
// The row with exactly this name (case matters), or NULL (also for NULL).
const lowmem_global_t *lowmem_lookup(const char *name);

// Console text with the behaviour of debug_printf.
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "=== Target 68K backtrace ===": the PC's disassembly line and the A6
// frame chain (at most 16 frames, stopping at a loop).
void mac_backtrace(void);
// "=== Current Mac application ===" followed by mac_app_info.
void mac_current_app(void);
// The current application's name and partition layout from the globals.
void mac_app_info(void);

// Moves the guest mouse by writing the point (clamped to 16 bits) into
// MTemp, RawMouse and Mouse and marking the cursor changed (CrsrNew takes
// CrsrCouple's byte); the "global" mode of the guest mouse moves. -1 with a
// message when the globals are unknown.
int mac_write_mouse_globals(int h, int v);

// The methods of debug.mac.globals; arguments as the object table gives
// them. read, write and address refuse with the Macintosh-views error
// (debug_mac_views_refuse) themselves; list needs no check.
void debug_mac_globals_read(value_t *result, int argc, const value_t *args);
void debug_mac_globals_write(value_t *result, int argc, const value_t *args);
void debug_mac_globals_address(value_t *result, int argc, const value_t *args);
void debug_mac_globals_list(value_t *result, int argc, const value_t *args);
