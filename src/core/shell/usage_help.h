// Usage text: every path of the object tree explains itself from its class
// descriptors' documentation. A method gives its call signature with the
// byte span of each argument and a table of its arguments; an attribute its
// type and current value; a node its members and children. A command word
// is explained as the method it runs.
#pragma once

#include "core/object/textbuf.h"
#include "core/object/value.h"

// The map {signature, arg_spans, text} of path (NULL is the root), or the
// error "usage: path '%s' did not resolve" or "usage: '%s' names no object
// right now".
value_t usage_of_path(const char *path);
// The text member of the usage of path as a string value, or its error.
void usage_help_text(value_t *out, const char *path);
// Appends the words of text to tb, wrapped at 72 columns; each new line
// starts with indent spaces.
void usage_wrap_text(textbuf_t *tb, const char *text, int indent);
