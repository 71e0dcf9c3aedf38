// Stand-ins for the deflate encoder and decoder and the checksums, until the
// codec library has them: "zlib" streams are written as stored (uncompressed)
// deflate blocks with their Adler-32 trailer, and read back only when every
// block is stored; crc32_update is a plain table CRC; codec_status_to_errno
// maps a codec status to the negative errno storage reports. Delete this file
// when the real codecs land.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/codec/checksum.h"
#include "core/codec/codec.h"
#include "core/codec/codec_method.h"

namespace {

// Packs bytes into a zlib container without compressing them, unpacks such containers, and
// supplies a running CRC and an errno mapping. codec_encode_buffer works through an encoder object
// made and freed within one call, while codec_decode_alloc calls the stored-block decoder directly
// and hands its caller a malloc'd buffer. Both directions take adler32 over the uncompressed
// bytes. The one thing kept between calls is the CRC table, built on first use.
constexpr uint32_t kStoredMax = 65535;

// Both sums are reduced after each byte, so they stay below 65521 and fit the two 16-bit halves of
// the result. Empty input gives 1; the single byte 97 gives a = 98 and b = 98, so 0x00620062.
uint32_t adler32(const uint8_t *p, size_t n)
{
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; i++) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint64_t stored_size(uint64_t n)
{
    // Empty input still takes one block. For 65536 bytes there are two, so the size is 2 + 10 +
    // 65536 + 4 = 65552.
    uint64_t blocks = n ? (n + kStoredMax - 1) / kStoredMax : 1;
    return 2 + 5 * blocks + n + 4;
}

int64_t zlib_stored_encode(codec_encoder_t *, const uint8_t *in, size_t in_len, uint8_t *out,
                           size_t out_cap)
{
    // This one test covers header, block heads, data and trailer, so the writes below carry no
    // checks of their own.
    if (stored_size(in_len) > out_cap)
        return CODEC_E_TOO_BIG;
    uint8_t *w = out;
    *w++ = 0x78;  // deflate, 32 KiB window
    *w++ = 0x01;  // fastest level, check bits
    size_t pos = 0;
    // Running the body before the test gives empty input its one final block.
    do {
        uint32_t n = (uint32_t)(in_len - pos < kStoredMax ? in_len - pos : kStoredMax);
        bool last = pos + n == in_len;
        *w++ = last ? 1 : 0;
        // The length goes out low byte first, then its complement: n = 3 becomes 03 00 FC FF.
        w[0] = (uint8_t)n;
        w[1] = (uint8_t)(n >> 8);
        w[2] = (uint8_t)~n;
        w[3] = (uint8_t)(~n >> 8);
        w += 4;
        if (n)
            memcpy(w, in + pos, n);
        w += n;
        pos += n;
    } while (pos < in_len);
    put_be32(w, adler32(in, in_len));
    return (w + 4) - out;
}

uint64_t zlib_bound(uint64_t n)
{
    // Must not fall below stored_size, or a buffer of this size could be refused: 65536 bytes need
    // 65552 and get 81994.
    return n + n / 4 + (n / 65535) * 5 + 69;
}

// Decodes a zlib stream of stored blocks; a compressed block is refused as
// unsupported.
int zlib_stored_decode(const uint8_t *in, size_t in_len, uint64_t max_size, uint8_t **out,
                       size_t *out_len)
{
    if (in_len < 2)
        return CODEC_E_TRUNCATED;
    // The low nibble must be 8 (deflate), the two bytes read as one big-endian number must divide
    // by 31 (0x7801 = 31 * 991), and a preset dictionary is refused.
    if ((in[0] & 15) != 8 || ((in[0] << 8) | in[1]) % 31 != 0 || (in[1] & 0x20))
        return CODEC_E_MALFORMED;
    size_t pos = 2, total = 0;
    // First pass: check the framing and count the bytes.
    for (bool last = false; !last;) {
        if (pos >= in_len)
            return CODEC_E_TRUNCATED;
        uint8_t head = in[pos];
        last = head & 1;
        uint32_t type = (head >> 1) & 3;
        if (type == 3)
            return CODEC_E_MALFORMED;
        if (type != 0)
            return CODEC_E_UNSUPPORTED;
        if (in_len - pos < 5)
            return CODEC_E_TRUNCATED;
        uint32_t n = in[pos + 1] | in[pos + 2] << 8;
        uint32_t check = in[pos + 3] | in[pos + 4] << 8;
        if ((n ^ 0xFFFF) != check)
            return CODEC_E_MALFORMED;
        pos += 5;
        if (in_len - pos < n)
            return CODEC_E_TRUNCATED;
        pos += n;
        total += n;
        if (total > max_size)
            return CODEC_E_TOO_BIG;
    }
    if (in_len - pos < 4)
        return CODEC_E_TRUNCATED;
    // At least one byte is requested, so null means a failed allocation even when the result is
    // empty.
    auto *buf = static_cast<uint8_t *>(malloc(total ? total : 1));
    if (!buf)
        return CODEC_E_NOMEM;
    // The first pass checked that each block lies before pos, so this one copies without checks
    // and r lands exactly on the trailer.
    size_t r = 2, w = 0;
    while (r < pos) {
        uint32_t n = in[r + 1] | in[r + 2] << 8;
        memcpy(buf + w, in + r + 5, n);
        w += n;
        r += 5 + n;
    }
    uint32_t stated = (uint32_t)in[pos] << 24 | in[pos + 1] << 16 | in[pos + 2] << 8 | in[pos + 3];
    if (stated != adler32(buf, total)) {
        free(buf);
        return CODEC_E_CHECKSUM;
    }
    *out = buf;
    *out_len = total;
    return 0;
}

}  // namespace

const codec_encoder_ops_t zlib_encoder_ops = {zlib_stored_encode, zlib_bound, 1};

int64_t codec_encode_buffer(uint32_t method, int level, const void *in, size_t in_len, void *out,
                            size_t out_cap)
{
    int status = 0;
    codec_encoder_t *e = codec_encoder_new(method, in_len, level, &status);
    if (!e)
        return status;
    int64_t n = codec_encoder_encode(e, in, in_len, out, out_cap);
    codec_encoder_free(e);
    return n;
}

// Returns null on failure, otherwise a buffer the caller must free, even when *out_len is 0. Null
// input is accepted with in_len 0, and status may be null.
uint8_t *codec_decode_alloc(uint32_t method, const void *in, size_t in_len, uint64_t max_size,
                            size_t *out_len, int *status)
{
    int s = CODEC_E_INVALID;
    uint8_t *buf = nullptr;
    if (out_len && (in || !in_len)) {
        s = method == CODEC_ZLIB ? zlib_stored_decode(static_cast<const uint8_t *>(in), in_len,
                                                      max_size, &buf, out_len)
                                 : CODEC_E_UNSUPPORTED;
    }
    if (status)
        *status = s;
    return buf;
}

uint32_t crc32_update(uint32_t crc, const void *data, size_t len)
{
    static const struct table_t {
        uint32_t e[256];
        table_t()
        {
            for (uint32_t i = 0; i < 256; i++) {
                uint32_t c = i;
                for (int k = 0; k < 8; k++)
                    c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                e[i] = c;
            }
        }
    } table;
    const auto *p = static_cast<const uint8_t *>(data);
    // Inverting on entry and again on exit lets calls chain: start from 0, pass each result to the
    // next call, and the pieces give the same value as one call over all of them.
    crc = ~crc;
    for (size_t i = 0; i < len; i++)
        crc = table.e[(crc ^ p[i]) & 255] ^ (crc >> 8);
    return ~crc;
}

int codec_status_to_errno(int status)
{
    if (status >= 0)
        return 0;
    switch (status) {
    case CODEC_E_INVALID:
        return -EINVAL;
    case CODEC_E_NOMEM:
        return -ENOMEM;
    case CODEC_E_UNSUPPORTED:
        return -EOPNOTSUPP;
    default:
        return -EIO;
    }
}
