// Kept only for the sources that still include it: what the 68K MMU context
// needs of the current map is offered by memory.h (the map's context) and
// memory_debug.h (the watch counters). Include those instead.
#pragma once

#include "core/memory/memory.h"
#include "core/memory/memory_debug.h"
