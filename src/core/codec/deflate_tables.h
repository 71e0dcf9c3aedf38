// The code tables of the deflate format, shared by its decoder and encoder.
// Only the codec library includes this.
#pragma once

#include <cstdint>

inline constexpr uint16_t deflate_length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t deflate_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t deflate_dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t deflate_dist_extra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block header sends the code-length code.
inline constexpr uint8_t deflate_clen_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// Codes are sent most significant bit first but read and written through
// LSB-first bit buffers, so both sides keep them bit-reversed.
inline uint32_t deflate_reverse_bits(uint32_t code, int len)
{
    uint32_t r = 0;
    for (int i = 0; i < len; i++, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// Canonical codes (RFC 1951): the number of codes of each length 1-15
// (per_length[0] is 0) and the first code of each length.
inline void deflate_canonical_start(const uint8_t *lengths, int count, int per_length[16],
                                    uint32_t next_code[16])
{
    for (int len = 0; len < 16; len++)
        per_length[len] = 0;
    for (int i = 0; i < count; i++)
        per_length[lengths[i]]++;
    per_length[0] = 0;
    uint32_t code = 0;
    next_code[0] = 0;
    for (int len = 1; len <= 15; len++) {
        code = (code + uint32_t(per_length[len - 1])) << 1;
        next_code[len] = code;
    }
}
