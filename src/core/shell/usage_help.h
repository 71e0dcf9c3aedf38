// The usage text of a path, as the root's help method shows it. Stand-in
// until the shell's usage generator exists: it resolves the path and gives
// its documentation only.
#pragma once

#include "core/object/value.h"

// A string value with the usage text of path, or an error value when the
// path does not resolve.
void usage_help_text(value_t *out, const char *path);
