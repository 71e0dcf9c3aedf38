// JSON text: the string escaper used by every JSON producer, and the strict
// reader that turns a document into a value tree.
#pragma once

#include <cstddef>

#include "core/object/textbuf.h"
#include "core/object/value.h"

// Appends len bytes of text with JSON string escapes, without the surrounding
// quotes: \b \t \n \f \r, \" and \\, \u00xx (lower-case hex) for the other
// bytes below 0x20; every other byte (DEL, UTF-8 sequences) passes unchanged.
// Ignored for NULL text.
void json_escape(textbuf_t *tb, const char *text, size_t len);
// Appends "text" quoted and escaped; a NULL text gives "".
void json_write_string(textbuf_t *tb, const char *text);

// Reads one JSON document (a NULL text reads as empty).
//
// Objects become maps in document order, arrays lists, strings UTF-8 strings,
// numbers without '.', 'e' or 'E' ints (width 8), other numbers floats,
// true/false bools and null none. A value may lie inside at most 32 enclosing
// arrays or objects.
//
// When error is given with size > 0 it is set to "" first. On success *out
// holds the document and the result is true. On failure *out is untouched,
// nothing is left allocated, error holds "JSON: <reason> at offset <n>" (n is
// the byte offset from the start of text, cut to size) and the result is
// false.
bool json_parse(const char *text, value_t *out, char *error, size_t size);
