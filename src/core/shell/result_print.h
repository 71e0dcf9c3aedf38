// The one printer through which shell results reach the console: scalars on
// one line, lists inline or as an aligned table of one class's attributes,
// maps and objects as aligned name and value lines, errors on standard error.
// Console output is the host's output route when it defines one, else
// standard output.
#pragma once

#include "core/object/textbuf.h"
#include "core/object/value.h"

// Prints value (NULL and none print nothing).
void shell_print_result(const value_t *value);
// Writes the value's inline text ("<sensitive>" for a sensitive value, else
// its literal style), without a newline.
void shell_print_inline(const value_t *value);
// Appends the inline text of value to tb.
void shell_inline_text(const value_t *value, textbuf_t *tb);
// printf to console output; a formatting error writes nothing.
void shell_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
