// Macintosh trap names as the debugger shows them, and whether Macintosh
// names apply to the running machine. The 68K disassembler names line-A
// words through these.
#pragma once

#include <cstddef>
#include <cstdint>

// The Macintosh-views check: one process-wide function, installed by the
// debugger when it is created; NULL until then.
typedef bool (*debug_mac_views_check_t)(void);
extern debug_mac_views_check_t debug_mac_views_check;

// Whether Macintosh names apply: the installed check's answer, true when no
// check is installed.
bool debug_mac_views(void);

// The trap name of a line-A word, looked up as it stands and then with its
// trap flag bits cleared. A word without a name is written as "_%04X" into
// buf (cut to size) and buf is returned; with no buffer or a size of 0 the
// result is "_????".
const char *debug_atrap_name(uint16_t word, char *buf, size_t size);
