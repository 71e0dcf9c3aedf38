// Macintosh 6-and-2 GCR. The checksum arithmetic is shared by the encoder
// and the decoder through one step function so the two cannot drift apart.
#include "core/storage/gcr.h"

#include <cstring>
#include <new>

// constexpr, so the inverse table below can be built from it at compile time.
constexpr uint8_t gcr_6and2[64] = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

// Maps a disk byte back to its 6-bit value. Real values end at 63, so 255 can mark bytes outside
// the code.
struct inverse_table_t {
    uint8_t v[256];
    constexpr inverse_table_t() : v()
    {
        for (int i = 0; i < 256; i++)
            v[i] = 255;
        for (int i = 0; i < 64; i++)
            v[gcr_6and2[i]] = (uint8_t)i;
    }
};
constexpr inverse_table_t kInverse;

// The three running checksums. ca and cb keep their carry in bit 8 until the
// next addition takes it.
struct sums_t {
    uint32_t ca = 0, cb = 0, cc = 0;

    // Must run once at the start of each group, before mask1. The bit that leaves the top of cc
    // re-enters at the bottom and is also the carry for add1: 0x81 becomes 0x03 with carry 1.
    uint8_t rotate()
    {
        uint32_t carry = (cc >> 7) & 1;
        cc = ((cc << 1) | carry) & 0xFF;
        return (uint8_t)carry;
    }
    // Byte 1 of a group: returns the mask it is XORed with on the disk.
    uint8_t mask1() const { return (uint8_t)cc; }
    // The old carry is masked off before adding, because add2 of the group before has already used
    // it. The sums run over the plain bytes, so a decoder must recover each byte before it can
    // form the next mask.
    void add1(uint8_t b1, uint8_t carry) { ca = (ca & 0xFF) + b1 + carry; }
    uint8_t mask2() const { return (uint8_t)(ca & 0xFF); }
    void add2(uint8_t b2) { cb = (cb & 0xFF) + b2 + (ca >> 8); }
    uint8_t mask3() const { return (uint8_t)(cb & 0xFF); }
    // The carry of cb goes in here, but the one out of cc is dropped; rotate supplies the next
    // group's carry instead.
    void add3(uint8_t b3) { cc = (cc + b3 + (cb >> 8)) & 0xFF; }
};

// Packs the top two bits of three bytes into one 6-bit value, x highest: 0xC0, 0x80 and 0x40 give
// 0x30 | 0x08 | 0x01 = 0x39.
uint8_t high_bits(uint8_t x, uint8_t y, uint8_t z)
{
    return (uint8_t)(((x >> 2) & 0x30) | ((y >> 4) & 0x0C) | (z >> 6));
}

// Treats tags and data as one stream with the tags first, so the checksums cover both.
uint8_t input_byte(const uint8_t *tags, const uint8_t *data, size_t i)
{
    return i < GCR_TAG_BYTES ? tags[i] : data[i - GCR_TAG_BYTES];
}

void output_byte(uint8_t *tags, uint8_t *data, size_t i, uint8_t b)
{
    if (i < GCR_TAG_BYTES)
        tags[i] = b;
    else
        data[i - GCR_TAG_BYTES] = b;
}

// Positions wrap, so a mark lying across the end of the buffer is still found.
bool match(const uint8_t *bytes, size_t length, size_t pos, uint8_t a, uint8_t b, uint8_t c)
{
    return bytes[pos % length] == a && bytes[(pos + 1) % length] == b &&
           bytes[(pos + 2) % length] == c;
}

}  // namespace

// Expands to 256 constant expressions, so the table is filled before any code runs and other
// static initialisers may use it.
const uint8_t gcr_inverse[256] = {
#define R(i) kInverse.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i)                                                                                     \
    R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0),
    R64(64),
    R64(128),
    R64(192),
#undef R64
#undef R8
#undef R
};

// Writes 6-bit values, not disk bytes: 174 groups of four, a short group of three and four for the
// checksum, 703 in all.
void gcr_encode_sector(const uint8_t *tags, const uint8_t *data, bool bad_checksum, uint8_t *out)
{
    sums_t s;
    size_t o = 0;
    size_t i = 0;
    for (int g = 0; g < 174; g++, i += 3) {
        uint8_t b1 = input_byte(tags, data, i), b2 = input_byte(tags, data, i + 1),
                b3 = input_byte(tags, data, i + 2);
        uint8_t carry = s.rotate();
        uint8_t x = b1 ^ s.mask1();
        s.add1(b1, carry);
        uint8_t y = b2 ^ s.mask2();
        s.add2(b2);
        uint8_t z = b3 ^ s.mask3();
        s.add3(b3);
        out[o++] = high_bits(x, y, z);
        out[o++] = x & 0x3F;
        out[o++] = y & 0x3F;
        out[o++] = z & 0x3F;
    }
    // The 174 groups take the tags and data up to byte 509. The last two bytes form a group
    // without a third byte, so its high bits are 0 and no fourth value is written.
    uint8_t b1 = data[510], b2 = data[511];
    uint8_t carry = s.rotate();
    uint8_t x = b1 ^ s.mask1();
    s.add1(b1, carry);
    uint8_t y = b2 ^ s.mask2();
    s.add2(b2);
    out[o++] = high_bits(x, y, 0);
    out[o++] = x & 0x3F;
    out[o++] = y & 0x3F;
    uint8_t ca = (uint8_t)(s.ca & 0xFF), cb = (uint8_t)(s.cb & 0xFF), cc = (uint8_t)s.cc;
    // Flipping ca spoils only the stored checksum; the data values before it stay right and can
    // still be decoded.
    if (bad_checksum)
        ca ^= 0xFF;
    out[o++] = high_bits(ca, cb, cc);
    out[o++] = ca & 0x3F;
    out[o++] = cb & 0x3F;
    out[o++] = cc & 0x3F;
}

// Expects values of at most 63. The tags and data are written before the checksum is compared, so
// a false result still leaves the decoded bytes for the caller.
bool gcr_decode_sector_values(const uint8_t *v, uint8_t *tags, uint8_t *data)
{
    sums_t s;
    size_t i = 0;
    for (int g = 0; g < 174; g++, i += 3, v += 4) {
        // Undoes high_bits by moving each pair back to bits 6 and 7: a first value of 0x39 yields
        // 0xC0, 0x80 and 0x40.
        uint8_t x = (uint8_t)(v[1] | ((v[0] << 2) & 0xC0));
        uint8_t y = (uint8_t)(v[2] | ((v[0] << 4) & 0xC0));
        uint8_t z = (uint8_t)(v[3] | ((v[0] << 6) & 0xC0));
        uint8_t carry = s.rotate();
        uint8_t b1 = x ^ s.mask1();
        s.add1(b1, carry);
        uint8_t b2 = y ^ s.mask2();
        s.add2(b2);
        uint8_t b3 = z ^ s.mask3();
        s.add3(b3);
        output_byte(tags, data, i, b1);
        output_byte(tags, data, i + 1, b2);
        output_byte(tags, data, i + 2, b3);
    }
    uint8_t x = (uint8_t)(v[1] | ((v[0] << 2) & 0xC0));
    uint8_t y = (uint8_t)(v[2] | ((v[0] << 4) & 0xC0));
    uint8_t carry = s.rotate();
    uint8_t b1 = x ^ s.mask1();
    s.add1(b1, carry);
    uint8_t b2 = y ^ s.mask2();
    s.add2(b2);
    data[510] = b1;
    data[511] = b2;
    // Steps over the three values of the short group to the checksum, which is stored without
    // masks.
    v += 3;
    uint8_t ca = (uint8_t)(v[1] | ((v[0] << 2) & 0xC0));
    uint8_t cb = (uint8_t)(v[2] | ((v[0] << 4) & 0xC0));
    uint8_t cc = (uint8_t)(v[3] | ((v[0] << 6) & 0xC0));
    if (ca != (uint8_t)(s.ca & 0xFF))
        return false;
    return cb == (uint8_t)(s.cb & 0xFF) && cc == (uint8_t)s.cc;
}

// Returns 1 for a good checksum, 0 for a bad one and -1 for a byte outside the code. On -1 the
// tags and data are untouched, since all bytes are translated before any is decoded.
int gcr_decode_sector(const uint8_t *bytes, uint8_t *tags, uint8_t *data)
{
    uint8_t values[GCR_SECTOR_VALUES];
    for (size_t i = 0; i < GCR_SECTOR_VALUES; i++) {
        values[i] = gcr_inverse[bytes[i]];
        if (values[i] == 255)
            return -1;
    }
    return gcr_decode_sector_values(values, tags, data) ? 1 : 0;
}

void gcr_encode_address(int track, int sector, int side, int format, uint8_t *out)
{
    out[0] = (uint8_t)(track & 0x3F);
    out[1] = (uint8_t)(sector & 0x3F);
    // Tracks above 63 need a seventh bit, which goes here beside the side flag: track 70 on side 1
    // gives 6 in the first value and 0x21 in this one.
    out[2] = (uint8_t)(((track >> 6) & 0x1F) | (side ? 0x20 : 0));
    out[3] = (uint8_t)(format & 0x3F);
    out[4] = out[0] ^ out[1] ^ out[2] ^ out[3];
}

// Any output may be null, and none is written unless all values translate and their checksum
// agrees.
bool gcr_decode_address(const uint8_t *bytes, int *track, int *sector, int *side, int *format)
{
    uint8_t v[GCR_ADDRESS_VALUES];
    for (size_t i = 0; i < GCR_ADDRESS_VALUES; i++) {
        v[i] = gcr_inverse[bytes[i]];
        if (v[i] == 255)
            return false;
    }
    if (v[4] != (v[0] ^ v[1] ^ v[2] ^ v[3]))
        return false;
    if (track)
        *track = v[0] + 64 * (v[2] & 1);
    if (sector)
        *sector = v[1];
    if (side)
        *side = (v[2] >> 5) & 1;
    if (format)
        *format = v[3];
    return true;
}

// Frames the ring in two passes. The first emits nothing and finds what the register holds on
// reaching the end, so that a byte crossing the index comes out whole in the second. If out is too
// small the result is 0, not a partial count.
size_t gcr_bits_to_bytes(const uint8_t *bits, size_t bit_count, uint8_t *out, size_t out_size)
{
    if (!bits || !out || bit_count == 0)
        return 0;
    auto bit_at = [bits](size_t i) { return (bits[i >> 3] >> (7 - (i & 7))) & 1; };
    uint32_t r = 0;
    for (size_t i = 0; i < bit_count; i++)
        r = (r & 0x40) ? 0 : ((r << 1) | bit_at(i));
    size_t n = 0;
    for (size_t i = 0; i < bit_count; i++) {
        uint32_t bit = bit_at(i);
        // With seven bits of 0xD5 read, r is 0x6A, whose bit 6 is set; the next bit, a one, makes
        // 0xD5 and the register starts empty again.
        if (r & 0x40) {
            if (n >= out_size)
                return 0;
            out[n++] = (uint8_t)((r << 1) | bit);
            r = 0;
        } else {
            r = (r << 1) | bit;
        }
    }
    return n;
}

size_t gcr_track_bytes(const uint8_t *bits, size_t bit_count, uint8_t **out)
{
    if (!out || !bits || bit_count == 0)
        return 0;
    // A byte takes at least eight bits and only the first can borrow from before the index, so no
    // more than bit_count / 8 + 1 bytes come out. On failure *out is not written, so callers set
    // it to null beforehand.
    size_t size = bit_count / 8 + 2;
    uint8_t *buffer = new (std::nothrow) uint8_t[size];
    if (!buffer)
        return 0;
    size_t n = gcr_bits_to_bytes(bits, bit_count, buffer, size);
    if (n == 0) {
        delete[] buffer;
        return 0;
    }
    *out = buffer;
    return n;
}

void gcr_decode_track(const uint8_t *bytes, size_t length, int track, int side,
                      gcr_sector_t *sectors, int *format)
{
    // Status 1 and positions of -1 mean not found, and this is what remains when the track is
    // absent or too short.
    for (int s = 0; s < 12; s++) {
        std::memset(&sectors[s], 0, sizeof sectors[s]);
        sectors[s].status = 1;
        sectors[s].data_pos = -1;
        sectors[s].end_pos = -1;
    }
    if (!bytes || length <= 15)
        return;
    const int n = 12 - track / 16;
    uint8_t run[GCR_SECTOR_VALUES];
    bool stored_any = false;
    // Tries each position as an address mark. Headers naming another track or side, or a sector
    // this track cannot have, are passed over.
    for (size_t i = 0; i < length; i++) {
        if (!match(bytes, length, i, 0xD5, 0xAA, 0x96))
            continue;
        uint8_t field[GCR_ADDRESS_VALUES];
        for (size_t k = 0; k < GCR_ADDRESS_VALUES; k++)
            field[k] = bytes[(i + 3 + k) % length];
        int t = 0, s = 0, sd = 0, f = 0;
        if (!gcr_decode_address(field, &t, &s, &sd, &f) || t != track || sd != side || s >= n)
            continue;
        gcr_sector_t &e = sectors[s];
        // The first clean copy of a sector is final; later copies matter only while the sector is
        // missing or bad.
        if (e.status == 0)
            continue;
        size_t m = 0;
        bool found = false;
        // Looks for the data mark from just past the address, three mark bytes and five values,
        // and gives up after 64 positions.
        for (size_t j = 0; j < 64 && !found; j++)
            if (match(bytes, length, i + 8 + j, 0xD5, 0xAA, 0xAD)) {
                m = i + 8 + j;
                found = true;
            }
        if (!found) {
            if (!e.seen) {
                e.seen = 1;
                e.address_pos = (int32_t)i;
            }
            continue;
        }
        // Skips the three mark bytes and the one byte that follows them.
        for (size_t k = 0; k < GCR_SECTOR_VALUES; k++)
            run[k] = bytes[(m + 4 + k) % length];
        uint8_t tags[GCR_TAG_BYTES], data[512];
        int r = gcr_decode_sector(run, tags, data);
        // The usual end is 4 bytes of lead-in, 703 values and 2 closing bytes after m. Like
        // data_pos, it is not reduced modulo length and may lie past the end of the buffer.
        size_t end = m + 709;
        for (size_t E = m + 4; E < m + 1200; E++) {
            uint8_t b0 = bytes[E % length], b1 = bytes[(E + 1) % length];
            if (b0 == 0xDE && b1 == 0xAA) {
                end = E + 2;
                break;
            }
            // A new mark before the usual end means the field was cut short, so its end moves back
            // to that mark and over the 0xFF bytes ahead of it.
            if (b0 == 0xD5 && b1 == 0xAA) {
                if (E < m + 709) {
                    size_t p = E;
                    while (p > m + 4 && bytes[(p - 1) % length] == 0xFF)
                        p--;
                    end = p;
                }
                break;
            }
        }
        // A clean copy replaces whatever is there, while one with a bad checksum is kept only if
        // nothing was stored yet, so the first bad copy stays until a clean one turns up.
        bool store = r == 1 || (r == 0 && e.status == 1);
        if (store) {
            e.status = r == 1 ? 0 : 2;
            e.seen = 1;
            e.address_pos = (int32_t)i;
            e.data_pos = (int32_t)m;
            e.end_pos = (int32_t)end;
            std::memcpy(e.tags, tags, sizeof tags);
            std::memcpy(e.data, data, sizeof data);
            // The format comes from the first stored sector alone, and only when the caller passed
            // in 0.
            if (!stored_any && format && *format == 0)
                *format = f;
            // An undecodable field leaves the status at missing but records where it lies, unless
            // an earlier copy was already noted.
            stored_any = true;
        } else if (r == -1 && !e.seen) {
            e.seen = 1;
            e.address_pos = (int32_t)i;
            e.data_pos = (int32_t)m;
            e.end_pos = (int32_t)end;
        }
    }
}
