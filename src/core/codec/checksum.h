// Every checksum the engine computes. Each routine continues a running value
// over a buffer, so data may be fed in any number of pieces; none keeps state
// between calls, and every routine returns its value unchanged for len 0.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of zlib, gzip, ZIP and PNG (reflected 0xEDB88320). The inversions
// happen inside: start from 0 and pass each result to the next call.
uint32_t crc32_update(uint32_t crc, const void *data, size_t len);
// crc32_update over n more zero bytes, in time logarithmic in n.
uint32_t crc32_extend_zeros(uint32_t crc, uint64_t n);
// CRC-32 of bzip2 (0x04C11DB7, MSB first), inversions inside, start from 0.
uint32_t crc32_msb_update(uint32_t crc, const void *data, size_t len);
// CRC-64 of xz (reflected 0xC96C5795D7870F42), inversions inside, start from 0.
uint64_t crc64_update(uint64_t crc, const void *data, size_t len);
// CRC-16 CCITT (0x1021, MSB first, no inversion): from 0 the XMODEM form,
// from 0xFFFF the floppy address and data mark form.
uint16_t crc16_ccitt_byte(uint16_t crc, uint8_t byte);
uint16_t crc16_ccitt_update(uint16_t crc, const void *data, size_t len);
// CRC-16/ARC (reflected 0xA001, no inversion), as StuffIt uses it.
uint16_t crc16_arc_update(uint16_t crc, const void *data, size_t len);
// CRC-16 of FLAC frame footers (0x8005, MSB first, no inversion).
uint16_t crc16_8005_update(uint16_t crc, const void *data, size_t len);
// CRC-8 of FLAC frame headers (0x07, MSB first, no inversion).
uint8_t crc8_update(uint8_t crc, const void *data, size_t len);
// Adler-32 of zlib streams; a new stream starts from 1.
uint32_t adler32_update(uint32_t adler, const void *data, size_t len);
