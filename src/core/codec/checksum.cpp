// Table-driven checksums. The tables follow from each polynomial and are
// built at compile time; the two CRC-32 forms use eight tables (slice-by-8)
// because they run over bulk data, the others go a byte at a time.
#include "core/codec/checksum.h"

#include <array>

namespace {

using Table32 = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 holds the effect of one byte on the register, lowest bit first. Table k holds the effect
// of the same byte followed by k zero bytes, derived from table k - 1 by one more zero byte.
// crc32_update needs this to join eight lookups with XOR.
constexpr Table32 make_crc32_reflected()
{
    Table32 t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int k = 0; k < 8; k++)
            r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        t[0][i] = r;
    }
    for (int k = 1; k < 8; k++)
        for (uint32_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

// The mirror image of the table above: bytes enter at the top and the register shifts left, so the
// byte that leaves is the highest one.
constexpr Table32 make_crc32_msb()
{
    Table32 t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; k++)
            r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0);
        t[0][i] = r;
    }
    for (int k = 1; k < 8; k++)
        for (uint32_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

// Lowest bit first, with the polynomial bit-reversed to match the right shift.
constexpr std::array<uint64_t, 256> make_crc64()
{
    std::array<uint64_t, 256> t{};
    for (uint64_t i = 0; i < 256; i++) {
        uint64_t r = i;
        for (int k = 0; k < 8; k++)
            r = (r >> 1) ^ ((r & 1) ? 0xC96C5795D7870F42ull : 0);
        t[i] = r;
    }
    return t;
}

// MSB-first table of a CRC of width bits (16 or 8).
template <typename T>
constexpr std::array<T, 256> make_msb(uint32_t poly, int width)
{
    std::array<T, 256> t{};
    // The register is kept in the low width bits of r, and mask cuts off what the shift pushes
    // out. For width 16 and polynomial 0x1021, index 1 starts as 0x0100, reaches 0x8000 after
    // seven shifts and becomes 0x1021 with the eighth.
    uint32_t top = 1u << (width - 1), mask = (top << 1) - 1;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i << (width - 8);
        for (int k = 0; k < 8; k++)
            r = ((r << 1) ^ ((r & top) ? poly : 0)) & mask;
        t[i] = T(r);
    }
    return t;
}

// 0xA001 is 0x8005 with its bits reversed, so this table and crc8005_tab share a polynomial but
// not a bit order; they cannot be exchanged.
constexpr std::array<uint16_t, 256> make_crc16_arc()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int k = 0; k < 8; k++)
            r = (r >> 1) ^ ((r & 1) ? 0xA001u : 0);
        t[i] = uint16_t(r);
    }
    return t;
}

constexpr Table32 crc32_tab = make_crc32_reflected();
constexpr Table32 crc32_msb_tab = make_crc32_msb();
constexpr std::array<uint64_t, 256> crc64_tab = make_crc64();
constexpr std::array<uint16_t, 256> ccitt_tab = make_msb<uint16_t>(0x1021, 16);
constexpr std::array<uint16_t, 256> crc8005_tab = make_msb<uint16_t>(0x8005, 16);
constexpr std::array<uint8_t, 256> crc8_tab = make_msb<uint8_t>(0x07, 8);
constexpr std::array<uint16_t, 256> arc_tab = make_crc16_arc();

// Built from single bytes, so neither the alignment of p nor the byte order of the machine
// matters.
inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// GF(2) matrix (32 columns) times vector.
uint32_t gf2_times(const uint32_t *mat, uint32_t vec)
{
    // Column k is what bit k of the vector contributes, and addition is XOR. The loop ends once no
    // set bits remain.
    uint32_t sum = 0;
    for (int k = 0; vec; k++, vec >>= 1)
        if (vec & 1)
            sum ^= mat[k];
    return sum;
}

// Column k of the squared matrix is the matrix applied to its own column k. Since mat is read for
// every column, square must be a different array.
void gf2_square(uint32_t *square, const uint32_t *mat)
{
    for (int k = 0; k < 32; k++)
        square[k] = gf2_times(mat, mat[k]);
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void *data, size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    const Table32 &t = crc32_tab;
    // The CRC is passed in and returned in its final, inverted form. Undoing the inversion here
    // lets calls be chained: start with 0 and pass each result to the next call.
    uint32_t r = ~crc;
    for (; len >= 8; len -= 8, p += 8) {
        // The register affects only the next four bytes, so it is XORed into them. The first byte
        // has seven more behind it in this step and uses table 7; the last uses table 0.
        uint32_t w = le32(p) ^ r;
        r = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][w >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    while (len--)
        r = (r >> 8) ^ t[0][(r ^ *p++) & 0xFF];
    return ~r;
}

// Gives the CRC of the same data followed by n zero bytes without running over them; the work
// grows with the number of bits in n.
uint32_t crc32_extend_zeros(uint32_t crc, uint64_t n)
{
    if (n == 0)
        return crc;
    // The operator of one zero bit, squared three times: one zero byte.
    uint32_t op[32], tmp[32];
    // One zero bit shifts the register right: bit k moves to k - 1, and bit 0 drops out and brings
    // in the polynomial.
    op[0] = 0xEDB88320u;
    for (int k = 1; k < 32; k++)
        op[k] = 1u << (k - 1);
    gf2_square(tmp, op);
    gf2_square(op, tmp);
    gf2_square(tmp, op);
    uint32_t *cur = tmp, *next = op;
    uint32_t r = ~crc;
    // cur stands for 1, 2, 4 and so on zero bytes, and is applied where n has that bit set: for n
    // = 5, the operators of 1 and 4 bytes. The two arrays trade places because gf2_square cannot
    // work in place.
    for (;;) {
        if (n & 1)
            r = gf2_times(cur, r);
        n >>= 1;
        if (!n)
            break;
        gf2_square(next, cur);
        uint32_t *swap = cur;
        cur = next;
        next = swap;
    }
    return ~r;
}

uint32_t crc32_msb_update(uint32_t crc, const void *data, size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    const Table32 &t = crc32_msb_tab;
    // Inverted on entry and exit like crc32_update, so a block's CRC can start from 0 and be
    // continued piece by piece, as fold_crc in the bzip2 decoder does.
    uint32_t r = ~crc;
    for (; len >= 8; len -= 8, p += 8) {
        // Loaded big-endian so that the first byte meets the top of the register; its index is
        // therefore w >> 24.
        uint32_t w = be32(p) ^ r;
        r = t[7][w >> 24] ^ t[6][(w >> 16) & 0xFF] ^ t[5][(w >> 8) & 0xFF] ^ t[4][w & 0xFF] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    while (len--)
        r = (r << 8) ^ t[0][(r >> 24) ^ *p++];
    return ~r;
}

uint64_t crc64_update(uint64_t crc, const void *data, size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t r = ~crc;
    while (len--)
        r = (r >> 8) ^ crc64_tab[(r ^ *p++) & 0xFF];
    return ~r;
}

uint16_t crc16_ccitt_byte(uint16_t crc, uint8_t byte)
{
    // No inversion takes place, so the caller chooses the start value. The step is the same as in
    // crc16_ccitt_update, and the two can be mixed on one running CRC.
    return uint16_t((crc << 8) ^ ccitt_tab[((crc >> 8) ^ byte) & 0xFF]);
}

namespace {

// The MSB-first 16-bit form over a buffer, two bytes per loop turn.
uint16_t crc16_msb(const std::array<uint16_t, 256> &t, uint16_t crc, const uint8_t *p, size_t len)
{
    // Held in 32 bits and cut back to 16 after every left shift. An odd last byte is handled after
    // the loop.
    uint32_t r = crc;
    for (; len >= 2; len -= 2, p += 2) {
        r = ((r << 8) ^ t[((r >> 8) ^ p[0]) & 0xFF]) & 0xFFFF;
        r = ((r << 8) ^ t[((r >> 8) ^ p[1]) & 0xFF]) & 0xFFFF;
    }
    if (len)
        r = ((r << 8) ^ t[((r >> 8) ^ p[0]) & 0xFF]) & 0xFFFF;
    return uint16_t(r);
}

}  // namespace

uint16_t crc16_ccitt_update(uint16_t crc, const void *data, size_t len)
{
    return crc16_msb(ccitt_tab, crc, static_cast<const uint8_t *>(data), len);
}

uint16_t crc16_8005_update(uint16_t crc, const void *data, size_t len)
{
    return crc16_msb(crc8005_tab, crc, static_cast<const uint8_t *>(data), len);
}

uint16_t crc16_arc_update(uint16_t crc, const void *data, size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    // The register shifts right here, so it stays within 16 bits without a mask and its low byte
    // picks the table entry.
    uint32_t r = crc;
    for (; len >= 2; len -= 2, p += 2) {
        r = (r >> 8) ^ arc_tab[(r ^ p[0]) & 0xFF];
        r = (r >> 8) ^ arc_tab[(r ^ p[1]) & 0xFF];
    }
    if (len)
        r = (r >> 8) ^ arc_tab[(r ^ p[0]) & 0xFF];
    return uint16_t(r);
}

uint8_t crc8_update(uint8_t crc, const void *data, size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    uint8_t r = crc;
    for (; len >= 2; len -= 2, p += 2) {
        // The register is as wide as the byte, so nothing of it is left to shift and the table
        // entry is the whole new value.
        r = crc8_tab[r ^ p[0]];
        r = crc8_tab[r ^ p[1]];
    }
    if (len)
        r = crc8_tab[r ^ p[0]];
    return r;
}

uint32_t adler32_update(uint32_t adler, const void *data, size_t len)
{
    constexpr uint32_t MOD = 65521;
    // The largest block whose sums cannot overflow 32 bits before reduction.
    constexpr size_t BLOCK = 5552;
    const auto *p = static_cast<const uint8_t *>(data);
    // a is the running sum of the bytes and b the sum of all values of a. A new checksum starts
    // from 1: the single byte 97 then gives a = 98 and b = 98, so 0x00620062.
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (len) {
        // The limit relies on a and b being below MOD when a block starts, hence the reduction
        // after each one. 5552 is a multiple of 8, so the single-byte loop has work only in the
        // last block.
        size_t n = len < BLOCK ? len : BLOCK;
        len -= n;
        for (; n >= 8; n -= 8, p += 8) {
            a += p[0];
            b += a;
            a += p[1];
            b += a;
            a += p[2];
            b += a;
            a += p[3];
            b += a;
            a += p[4];
            b += a;
            a += p[5];
            b += a;
            a += p[6];
            b += a;
            a += p[7];
            b += a;
        }
        while (n--) {
            a += *p++;
            b += a;
        }
        a %= MOD;
        b %= MOD;
    }
    return a | b << 16;
}
