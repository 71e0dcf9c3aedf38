// Syntax classes of one shell line for an editor that colours what the user
// types: command lines and script lines, told apart by the script library's
// classifier, with paths resolved against the live object tree so that a
// name shows as an object, attribute or method, or as unknown.
#pragma once

#include "core/object/value.h"

// The spans of line (NULL counts as ""): a list of maps {start, end, class}
// in line order, start and end byte offsets (end exclusive) as 4-byte
// unsigned values. Never fails; adjacent spans of one class are merged.
void highlight_line(value_t *result, const char *line);
