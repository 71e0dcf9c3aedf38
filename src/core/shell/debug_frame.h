// What the CPU objects use of the debugger: the debug frame their `frame`
// methods answer, and the privilege state that inspection methods take as
// their default.
#pragma once

#include "core/object/value.h"

struct cpu_debug_ops_t;

// The frame {arch, pc, regs, rows, fpu?} of the CPU behind ops. Arguments:
// the start address (default the PC) and the row count (default 32, at most
// 256). "<name>: CPU not initialised" when ops lacks what a frame needs.
void debug_frame_build(value_t *result, const cpu_debug_ops_t *ops, const char *name, int argc,
                       const value_t *args);
// True when the current machine's CPU runs in supervisor mode, and when there
// is no CPU.
bool debug_cpu_supervisor(void);
