// Mac Roman text, as the classic Mac OS stores names, converted for the host
// and back. On the Mac side ":" separates path components, on the host side
// "/" does, so a name crossing over trades one for the other.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts length Mac Roman bytes to UTF-8 in buffer, stopping before a
// character that would not fit with the terminating NUL. The result is
// always NUL-terminated (nothing is written for a size of 0); returns the
// bytes written without the NUL.
size_t macroman_to_utf8(const uint8_t *bytes, size_t length, char *buffer, size_t size);
// The same with every "/" of the result shown as ":".
size_t macroman_to_utf8_name(const uint8_t *bytes, size_t length, char *buffer, size_t size);
// A Mac file name for the host: false for a name over 256 bytes, one with a
// NUL or ":", or a size of 0. The buffer is left untouched unless the whole
// name and its NUL fit.
bool macroman_name_to_utf8(const uint8_t *name, size_t length, char *buffer, size_t size);

// NUL-terminated UTF-8 to Mac Roman (not terminated): the length, or -22 for
// broken UTF-8, a character outside the BMP or Mac Roman, or no room.
int utf8_to_macroman(const char *text, uint8_t *buffer, size_t size);
// A host name for the Mac: ":" becomes "/" and a letter followed by a
// combining accent becomes the precomposed letter. Text that is not valid
// UTF-8 is copied byte for byte. The length (not terminated), or -1 when a
// character has no Mac Roman form or the result does not fit.
int utf8_to_macroman_name(const char *text, uint8_t *buffer, size_t size);

// One strictly formed UTF-8 character (no overlong forms, no surrogates, at
// most U+10FFFF): its code point with *cursor moved past it, or -1 with the
// cursor left where it was.
int32_t utf8_decode_char(const char **cursor);

// The upper-case form of a Mac Roman letter; other bytes as they are.
uint8_t macroman_upper(uint8_t byte);
// Two UTF-8 names equal when ASCII and Latin-1 letters are folded to upper
// case and "/" is read as ":".
bool macroman_name_compare(const char *a, const char *b);
// The length bytes of a path folded as macroman_name_compare folds a name,
// each name between its slashes on its own and the slashes kept, into out
// (as long): two paths whose names compare equal one by one fold the same.
void macroman_path_fold(const char *path, size_t length, char *out);
