// Value formatting: the one writer through which every value leaves the
// engine as text, in four styles for people and two JSON styles.
#pragma once

#include <cstddef>

#include "core/object/textbuf.h"
#include "core/object/value.h"

enum {
    VALUE_STYLE_PLAIN = 0,       // script conversion of a value to text
    VALUE_STYLE_DISPLAY = 1,     // a shell result on its own line
    VALUE_STYLE_LITERAL = 2,     // a value inline; the items of a displayed list
    VALUE_STYLE_CELL = 3,        // a cell of a printed table
    VALUE_STYLE_JSON = 4,        // JSON; also map values in the plain and display styles
    VALUE_STYLE_JSON_TYPED = 5,  // self-describing JSON: enums, objects, errors as objects
};

// Appends the rendering of value (NULL renders as "null" in the JSON styles,
// as nothing otherwise). A style code outside 0-5 renders as plain. Never
// fails; an allocation failure only sets tb->failed.
void value_style(const value_t *value, int style, textbuf_t *tb);

// Renders into dst (at most size - 1 bytes, NUL-terminated when dst is not
// NULL and size > 0) and returns the full length of the rendering, which may
// exceed what was copied.
size_t value_format(const value_t *value, int style, char *dst, size_t size);
