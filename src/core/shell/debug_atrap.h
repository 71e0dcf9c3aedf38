// Macintosh trap names as the debugger shows them, and whether Macintosh
// names apply to the running machine. The 68K disassembler names line-A
// words through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

// debug.mac.mode: one process-wide setting, not per machine.
enum { DEBUG_MAC_AUTO = 0, DEBUG_MAC_ON = 1, DEBUG_MAC_OFF = 2 };
extern int debug_mac_mode;

// The Macintosh-views check: one process-wide function, installed by the
// debugger when it is created; NULL until then.
typedef bool (*debug_mac_views_check_t)(void);
extern debug_mac_views_check_t debug_mac_views_check;

// Whether Macintosh names apply: the installed check's answer, true when no
// check is installed.
bool debug_mac_views(void);
// The check the debugger installs: "on" true, "off" false, "auto" true
// except on a Lisa that is not running MacWorks.
bool debug_mac_views_default(void);
// When Macintosh views do not apply, sets *result to the refusal of the
// method at path and answers true.
bool debug_mac_views_refuse(value_t *result, const char *path);

// The trap name of a line-A word, looked up as it stands and then with its
// trap flag bits cleared. A word without a name is written as "_%04X" into
// buf (cut to size) and buf is returned; with no buffer or a size of 0 the
// result is "_????".
const char *debug_atrap_name(uint16_t word, char *buf, size_t size);
