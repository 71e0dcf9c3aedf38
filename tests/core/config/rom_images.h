// Synthetic ROM images that satisfy the checksum rules of each kind, with
// the identity the test asks for. Filler bytes come from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace romimg {

using image_t = std::vector<uint8_t>;

inline uint16_t get16(const image_t &m, size_t off)
{
    return uint16_t(m[off] << 8 | m[off + 1]);
}
inline uint32_t get32(const image_t &m, size_t off)
{
    return uint32_t(get16(m, off)) << 16 | get16(m, off + 2);
}
inline void put16(image_t &m, size_t off, uint16_t v)
{
    m[off] = uint8_t(v >> 8);
    m[off + 1] = uint8_t(v);
}
inline void put32(image_t &m, size_t off, uint32_t v)
{
    put16(m, off, uint16_t(v >> 16));
    put16(m, off + 2, uint16_t(v));
}
inline void put64(image_t &m, size_t off, uint64_t v)
{
    put32(m, off, uint32_t(v >> 32));
    put32(m, off + 4, uint32_t(v));
}

inline void fill_random(image_t &m, size_t begin, size_t end, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (size_t i = begin; i < end; i++)
        m[i] = uint8_t(rng());
}

// Writes the words of [begin, end) so that their 32-bit sum is target.
inline void set_word_sum(image_t &m, size_t begin, size_t end, uint32_t target)
{
    uint32_t left = target;
    for (size_t off = begin; off + 2 <= end; off += 2) {
        uint16_t w = left > 0xFFFF ? 0xFFFF : uint16_t(left);
        put16(m, off, w);
        left -= w;
    }
}

// A 68K image: first word id, checksum over the first span bytes (0: all).
inline image_t mac68k(size_t size, uint32_t id, size_t span = 0)
{
    image_t m(size);
    fill_random(m, 4, size, 68);
    put32(m, 0, id);
    set_word_sum(m, 4, span ? span : size, id);
    return m;
}

constexpr size_t PPC_SIZE = 0x400000;
constexpr uint32_t PPC_CONFIG_OFFSET = 0x10000;  // ConfigInfo at 0x310000
constexpr size_t PPC_CONFIG = 0x300000 + PPC_CONFIG_OFFSET;
constexpr size_t PPC_SPARE_WORD = 0x3F0000;  // adjusted to reach a wanted 64-bit sum

inline uint64_t ppc_sum(const image_t &m, size_t config)
{
    uint64_t sum = 0;
    for (size_t off = 0; off < PPC_SIZE; off += 8)
        if (off < config || off >= config + 40)
            sum += uint64_t(get32(m, off)) << 32 | get32(m, off + 4);
    return sum;
}

// Stores the byte-lane sums of the image (outside ConfigInfo) in ConfigInfo.
inline void store_lanes(image_t &m, size_t config)
{
    uint32_t lanes[8] = {};
    for (size_t off = 0; off < PPC_SIZE; off++)
        if (off < config || off >= config + 40)
            lanes[off % 8] += m[off];
    for (int k = 0; k < 8; k++)
        put32(m, config + 4 * k, lanes[k]);
}

// An intact PowerPC image with first word id and stored checksum checksum
// (the image's 64-bit sum is steered to it through a spare word).
inline image_t ppc(uint32_t id, uint64_t checksum)
{
    image_t m(PPC_SIZE);
    fill_random(m, 4, PPC_SIZE, 601);
    put32(m, 0, id);
    set_word_sum(m, 4, 0x300000, id);
    put32(m, 0x300080, PPC_CONFIG_OFFSET);
    for (size_t i = 0; i < 40; i++)
        m[PPC_CONFIG + i] = 0;
    put64(m, PPC_SPARE_WORD, 0);
    put64(m, PPC_SPARE_WORD, checksum - ppc_sum(m, PPC_CONFIG));
    put64(m, PPC_CONFIG + 32, checksum);
    store_lanes(m, PPC_CONFIG);
    return m;
}

constexpr size_t LISA_SIZE = 16384;

// An intact Lisa image whose last word (its identity) is id. Bytes 4 and 5
// make the even chip the "high" one and the odd chip the "low" one.
inline image_t lisa(uint16_t id)
{
    image_t m(LISA_SIZE);
    fill_random(m, 6, LISA_SIZE, 2);
    const uint8_t head[6] = {0x00, 0x00, 0x04, 0x80, 0x00, 0xFE};
    for (int i = 0; i < 6; i++)
        m[i] = head[i];
    put16(m, LISA_SIZE - 2, id);
    // The checksum must end at -id: steer the last summed word to it.
    uint16_t s = 0;
    for (size_t off = 0; off < LISA_SIZE - 4; off += 2) {
        s = uint16_t(s + get16(m, off));
        s = uint16_t(s << 1 | s >> 15);
    }
    uint16_t want = uint16_t(-id);
    uint16_t before_rotate = uint16_t(want >> 1 | want << 15);
    put16(m, LISA_SIZE - 4, uint16_t(before_rotate - s));
    return m;
}

// The two 8 KB chips of a Lisa image: even bytes, odd bytes.
inline image_t lisa_chip(const image_t &m, int odd)
{
    image_t chip(m.size() / 2);
    for (size_t i = 0; i < chip.size(); i++)
        chip[i] = m[2 * i + odd];
    return chip;
}

}  // namespace romimg
