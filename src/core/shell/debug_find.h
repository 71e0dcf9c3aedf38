// Memory search for the debugger: the search engine over guest logical
// memory and the four search methods of debug.find (text, hex bytes, long
// and word), each answering the ascending list of match addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

// Matches of pattern (length bytes) starting in [start, end] inclusive, read
// through the side-effect-free debugger read. An empty list when the range
// cannot hold the pattern; an error beyond 65536 matches.
void mem_find(value_t *result, uint32_t start, uint32_t end, const uint8_t *pattern, size_t length);

// The debug.find methods; arguments (pattern, start?, end?). The range
// defaults to 0 .. the active address mask.
void debug_find_str(value_t *result, int argc, const value_t *args);
void debug_find_bytes(value_t *result, int argc, const value_t *args);
void debug_find_long(value_t *result, int argc, const value_t *args);
void debug_find_word(value_t *result, int argc, const value_t *args);
