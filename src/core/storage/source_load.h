// Reading a whole file into memory. Stand-in for the storage layer's source
// loader until sources exist: it reads host files only.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the whole content of path into a malloc'd buffer. 0 with *data and
// *size set (an empty file gives NULL and 0); -27 when the content is larger
// than limit, -12 when the buffer cannot be allocated, another negative
// errno when the path cannot be opened or read (-21 for a directory). *data
// and *size are zero on failure.
int source_load_file(const char *path, uint64_t limit, uint8_t **data, size_t *size);
