// The Macintosh 6-and-2 GCR codec shared by every GCR user: the translate
// table, sectors (12 tag bytes and 512 data bytes in 703 disk bytes with
// three running checksums), address fields, the framing of a raw bit stream
// into disk bytes as a drive's read logic does it, and the decoding of every
// sector of a track. Works on caller buffers; only gcr_track_bytes allocates.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GCR_SECTOR_VALUES = 703;
constexpr size_t GCR_ADDRESS_VALUES = 5;
constexpr size_t GCR_TAG_BYTES = 12;

extern const uint8_t gcr_6and2[64];     // value -> disk byte
extern const uint8_t gcr_inverse[256];  // disk byte -> value, 255 when not a data byte

// One sector of a decoded track (index = sector number).
struct gcr_sector_t {
    uint8_t status;       // 0 good, 1 not found or not decodable, 2 checksum wrong
    uint8_t seen;         // an address field for this sector was met
    int32_t address_pos;  // the D5 of the address mark
    int32_t data_pos;     // the D5 of the data mark, -1 when none
    int32_t end_pos;      // just after the sector's data, -1 when no data mark
    uint8_t tags[GCR_TAG_BYTES];
    uint8_t data[512];
};

// 703 six-bit values; bad_checksum inverts the first checksum on purpose.
void gcr_encode_sector(const uint8_t *tags, const uint8_t *data, bool bad_checksum, uint8_t *out);
// True when all three checksums match.
bool gcr_decode_sector_values(const uint8_t *values, uint8_t *tags, uint8_t *data);
// 703 disk bytes: 1 checksums good, 0 a checksum wrong, -1 a byte outside
// the table (nothing decoded).
int gcr_decode_sector(const uint8_t *bytes, uint8_t *tags, uint8_t *data);

void gcr_encode_address(int track, int sector, int side, int format, uint8_t *out);
// Any output may be NULL.
bool gcr_decode_address(const uint8_t *bytes, int *track, int *sector, int *side, int *format);

size_t gcr_bits_to_bytes(const uint8_t *bits, size_t bit_count, uint8_t *out, size_t out_size);
// Allocates (new[]) floor(count / 8) + 2 bytes into *out; 0 and nothing
// allocated on failure.
size_t gcr_track_bytes(const uint8_t *bits, size_t bit_count, uint8_t **out);

// Fills sectors[12]; format (optional) receives the first stored sector's
// format value while it still holds 0.
void gcr_decode_track(const uint8_t *bytes, size_t length, int track, int side,
                      gcr_sector_t *sectors, int *format);
