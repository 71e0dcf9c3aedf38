// Mac Roman text, as the classic Mac OS stores names, converted for the host.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts length Mac Roman bytes to UTF-8 in buffer, stopping before a
// character that would not fit with the terminating NUL. The result is
// always NUL-terminated (nothing is written for a size of 0); returns the
// bytes written without the NUL.
size_t macroman_to_utf8(const uint8_t *bytes, size_t length, char *buffer, size_t size);
