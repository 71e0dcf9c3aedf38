// Checksums over byte buffers, each continued from a running value so that
// data can be fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of zlib, gzip and PNG (reflected polynomial 0xEDB88320, inverted
// before and after); 0 starts a new checksum.
uint32_t crc32_update(uint32_t crc, const void *data, size_t len);
