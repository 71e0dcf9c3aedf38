/*
 * Decodes ZMBV frames one at a time into a picture it keeps, and converts that picture's rows to
 * RGB on request. A key frame sets the sizes, restarts the inflater and replaces the picture; a
 * delta frame continues the same zlib stream and builds the next picture from the last one by
 * block motion and XOR data. Frames therefore have to arrive in order, starting with a key frame.
 * The format field ties the parts together: while it is 0, delta frames and RGB reads are refused,
 * and only a completed key frame sets it.
 */
#include "core/recorder/zmbv_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/codec/codec.h"
#include "core/codec/deflate.h"
#include "core/recorder/zmbv_encode.h"

struct zmbv_decoder_t {
    int32_t width;
    int32_t height;
    uint32_t format;  // 0: no usable picture
    uint32_t bpp;
    uint32_t block_w;
    uint32_t block_h;
    uint32_t blocks_x;
    uint32_t blocks_y;
    uint32_t compression;
    uint64_t row_bytes;
    uint64_t frame_bytes;
    uint64_t table_bytes;
    uint64_t unpack_limit;  // the most a frame of this header unpacks to
    // The pictures and the inflater's output, each of the capacity given,
    // made at the first key frame that fills them and grown by one of a
    // deeper format.
    uint8_t *current;
    // Source of the motion copies while a delta is decoded; it trades places with current at each
    // delta.
    uint8_t *previous;
    // Capacity of each picture, which can exceed frame_bytes after a key frame with a shallower
    // format.
    uint64_t picture_bytes;
    uint8_t palette[768];
    uint8_t *work;
    uint64_t work_bytes;
    // Its state carries over from one frame to the next and is reset only by a key frame.
    zlib_stream_t *inflater;
    char error[64];
};

namespace {

int fail(zmbv_decoder_t *d, int code, const char *message)
{
    std::snprintf(d->error, sizeof d->error, "zmbv: %s", message);
    return code;
}

// Doubles as the list of supported formats: 0 means the format is refused.
uint32_t bpp_of(uint32_t format)
{
    switch (format) {
    case 4:
        return 1;
    case 5:
    case 6:
        return 2;
    case 8:
        return 4;
    default:
        return 0;
    }
}

// Unpacks a frame body: its length, with *out at the bytes (the work buffer,
// or the body itself when it is stored uncompressed), or a negative code.
int64_t unpack(zmbv_decoder_t *d, const uint8_t *body, uint64_t length, const uint8_t **out)
{
    // The work buffer has to hold unpack_limit bytes here; decode_key sees to that before any
    // delta can get this far.
    if (d->compression == 1) {
        *out = d->work;
        int64_t n = zlib_stream_decode_chunk(d->inflater, body, length, d->work, d->unpack_limit);
        if (n == CODEC_E_TOO_BIG)
            return fail(d, (int)n, "frame larger than its picture");
        if (n < 0)
            return fail(d, (int)n, zlib_stream_error(d->inflater));
        return n;
    }
    if (length > d->unpack_limit)
        return fail(d, CODEC_E_MALFORMED, "frame larger than its picture");
    *out = body;
    return (int64_t)length;
}

// What a zlib key frame's body unpacks to, counted (up to one byte past the
// limit) without keeping it, so that nothing is allocated for a picture
// before its frame has shown that it fills it. The body starts a new zlib
// stream; it ends without the stream's end, which is not a failure here.
int64_t unpacked_size(zmbv_decoder_t *d, const uint8_t *body, uint64_t length)
{
    codec_decoder_spec_t spec = {};
    spec.input = body;
    spec.input_len = length;
    spec.expected_size = ~(uint64_t)0;
    codec_decoder_t *counter = codec_decoder_new(CODEC_ZLIB, &spec, nullptr);
    if (!counter)
        return fail(d, CODEC_E_NOMEM, "out of memory");
    uint8_t scratch[16384];
    uint64_t total = 0;
    int r = CODEC_MORE;
    // Stops as soon as the total passes the limit, so a body that expands enormously costs no more
    // than about one scratch buffer beyond it.
    while (r == CODEC_MORE && total <= d->unpack_limit) {
        size_t got = 0;
        r = codec_decoder_read(counter, scratch, sizeof scratch, &got);
        total += got;
        // A read that yields nothing yet asks for more would otherwise loop forever.
        if (r == CODEC_MORE && !got)
            break;
    }
    int64_t result = (int64_t)total;
    // Once the total is over the limit a decoding error no longer matters, since the caller
    // rejects the frame for its size.
    if (r < 0 && r != CODEC_E_TRUNCATED && total <= d->unpack_limit)
        result = fail(d, r, codec_decoder_error(counter));
    codec_decoder_free(counter);
    return result;
}

// Makes room for the pictures of the current header; false (with the old
// buffers kept) when memory is short.
bool make_pictures(zmbv_decoder_t *d)
{
    if (d->picture_bytes >= d->frame_bytes)
        return true;
    // Both new pictures exist before either old one is freed, which is what keeps the old pair
    // intact on failure. Nothing is copied over, because the key frame being decoded overwrites
    // current.
    auto *current = (uint8_t *)std::calloc(d->frame_bytes, 1);
    auto *previous = (uint8_t *)std::calloc(d->frame_bytes, 1);
    if (!current || !previous) {
        std::free(current);
        std::free(previous);
        return false;
    }
    std::free(d->current);
    std::free(d->previous);
    d->current = current;
    d->previous = previous;
    d->picture_bytes = d->frame_bytes;
    return true;
}

// Grows the inflater's output buffer to the current limit and never shrinks it. The old contents
// are dropped, so call it before unpacking; on failure the old buffer stays.
bool make_work(zmbv_decoder_t *d)
{
    if (d->work_bytes >= d->unpack_limit)
        return true;
    auto *work = (uint8_t *)std::malloc(d->unpack_limit);
    if (!work)
        return false;
    std::free(d->work);
    d->work = work;
    d->work_bytes = d->unpack_limit;
    return true;
}

int decode_key(zmbv_decoder_t *d, const uint8_t *data, uint64_t length)
{
    if (length < 7)
        return fail(d, CODEC_E_MALFORMED, "keyframe header cut short");
    if (data[1] != 0 || data[2] != 1)
        return fail(d, CODEC_E_UNSUPPORTED, "version not 0.1");
    if (data[3] > 1)
        return fail(d, CODEC_E_UNSUPPORTED, "unknown compression");
    uint32_t bpp = bpp_of(data[4]);
    if (!bpp)
        return fail(d, CODEC_E_UNSUPPORTED, "pixel format not handled");
    // The block counts below divide by these two bytes.
    if (!data[5] || !data[6])
        return fail(d, CODEC_E_MALFORMED, "zero block size");
    // The fields below are about to describe a new layout, so the old picture stops being readable
    // first. Header errors above return earlier and leave the old picture usable.
    d->format = 0;
    d->compression = data[3];
    d->bpp = bpp;
    d->block_w = data[5];
    d->block_h = data[6];
    // Rounds up so that a partial block covers the edge: width 321 with 16-pixel blocks gives 21
    // columns, the last one pixel wide.
    d->blocks_x = ((uint32_t)d->width + d->block_w - 1) / d->block_w;
    d->blocks_y = ((uint32_t)d->height + d->block_h - 1) / d->block_h;
    d->row_bytes = (uint64_t)d->width * bpp;
    d->frame_bytes = d->row_bytes * (uint64_t)d->height;
    // Two bytes per block, padded to a multiple of four: 3 blocks take 6 bytes and occupy 8.
    d->table_bytes = ((uint64_t)d->blocks_x * d->blocks_y * 2 + 3) & ~(uint64_t)3;
    uint64_t palette = data[4] == 4 ? 768 : 0;
    // A delta frame holds at most a palette, the block table and every pixel.
    d->unpack_limit = palette + d->table_bytes + d->frame_bytes;
    // Deltas that follow continue from this key frame's stream, so nothing of the earlier one may
    // remain.
    zlib_stream_reset(d->inflater);
    const uint8_t *body = data + 7;
    // Counting is needed only when the work buffer must grow. It uses a decoder of its own, so the
    // inflater is still at the start of the body when unpack reads it again.
    if (d->compression == 1 && d->work_bytes < d->unpack_limit) {
        int64_t n = unpacked_size(d, body, length - 7);
        if (n < 0)
            return (int)n;
        if ((uint64_t)n > d->unpack_limit)
            return fail(d, CODEC_E_TOO_BIG, "frame larger than its picture");
        if ((uint64_t)n != d->frame_bytes + palette)
            return fail(d, CODEC_E_MALFORMED, "keyframe is not the size of its picture");
        if (!make_work(d))
            return fail(d, CODEC_E_NOMEM, "out of memory");
    }
    const uint8_t *p;
    int64_t n = unpack(d, body, length - 7, &p);
    if (n < 0)
        return (int)n;
    // Covers stored bodies and those that skipped the counting, and guarantees that the copies
    // below stay inside the unpacked bytes.
    if ((uint64_t)n != d->frame_bytes + palette)
        return fail(d, CODEC_E_MALFORMED, "keyframe is not the size of its picture");
    if (!make_pictures(d))
        return fail(d, CODEC_E_NOMEM, "out of memory");
    if (palette)
        std::memcpy(d->palette, p, 768);
    std::memcpy(d->current, p + palette, d->frame_bytes);
    // Set last, once palette and pixels are both in place.
    d->format = data[4];
    return 0;
}

int decode_delta(zmbv_decoder_t *d, const uint8_t *data, uint64_t length)
{
    if (!d->format)
        return fail(d, CODEC_E_MALFORMED, "frame before the first keyframe");
    const uint8_t *p;
    int64_t n = unpack(d, data + 1, length - 1, &p);
    if (n < 0) {
        // The stream position is no longer dependable after a failure, so deltas are refused until
        // the next key frame.
        d->format = 0;
        return (int)n;
    }
    uint64_t left = (uint64_t)n;
    // Bit 1 of the first byte announces a palette change, sent as XOR against the present palette
    // and placed before the block table.
    if ((data[0] & 2) && d->format == 4) {
        if (left < 768)
            return fail(d, CODEC_E_MALFORMED, "palette delta cut short");
        for (int i = 0; i < 768; i++)
            d->palette[i] ^= p[i];
        p += 768;
        left -= 768;
    }
    // The last picture becomes the motion source and the older one is overwritten. Failures from
    // here on clear format, because current is then incomplete.
    std::swap(d->current, d->previous);
    const uint64_t table = d->table_bytes;
    if (left < table) {
        d->format = 0;
        return fail(d, CODEC_E_MALFORMED, "block table cut short");
    }
    const uint8_t *entries = p;
    const uint8_t *xor_data = p + table;
    left -= table;
    const uint32_t bpp = d->bpp;
    for (uint32_t by = 0; by < d->blocks_y; by++)
        for (uint32_t bx = 0; bx < d->blocks_x; bx++) {
            const uint8_t *e = entries + 2 * (by * d->blocks_x + bx);
            // The low bit is a flag and the upper seven are a signed offset: 0xFD is -3 as a
            // signed byte, giving mx = -2 with has_xor set. The low bit of the second byte is
            // ignored.
            int32_t mx = (int8_t)e[0] >> 1;
            int32_t my = (int8_t)e[1] >> 1;
            bool has_xor = e[0] & 1;
            int32_t x0 = (int32_t)(bx * d->block_w);
            int32_t y0 = (int32_t)(by * d->block_h);
            // Blocks at the right and bottom edges are clipped: with width 321 and x0 = 320, bw is
            // 1.
            int32_t bw = std::min<int32_t>((int32_t)d->block_w, d->width - x0);
            int32_t bh = std::min<int32_t>((int32_t)d->block_h, d->height - y0);
            uint64_t span = (uint64_t)bw * bpp;
            for (int32_t y = y0; y < y0 + bh; y++) {
                uint8_t *dst = d->current + (uint64_t)y * d->row_bytes + (uint64_t)x0 * bpp;
                int32_t sy = y + my;
                // Source pixels outside the picture count as zero, here for a whole row and below
                // for single pixels.
                if (sy < 0) {
                    std::memset(dst, 0, span);
                } else if (mx == 0 && sy < d->height) {
                    std::memcpy(dst, d->previous + (uint64_t)sy * d->row_bytes + (uint64_t)x0 * bpp,
                                span);
                } else {
                    for (int32_t x = x0; x < x0 + bw; x++) {
                        int32_t sx = x + mx;
                        uint8_t *px = dst + (uint64_t)(x - x0) * bpp;
                        if (sx < 0 || sx >= d->width || sy >= d->height)
                            std::memset(px, 0, bpp);
                        else
                            std::memcpy(
                                px, d->previous + (uint64_t)sy * d->row_bytes + (uint64_t)sx * bpp,
                                bpp);
                    }
                }
                // XOR bytes for all blocks form one run in table order, row by row within each
                // block, so xor_data and left advance only for blocks that carry them.
                if (has_xor) {
                    if (left < span) {
                        d->format = 0;
                        return fail(d, CODEC_E_MALFORMED, "block delta cut short");
                    }
                    for (uint64_t i = 0; i < span; i++)
                        dst[i] ^= xor_data[i];
                    xor_data += span;
                    left -= span;
                }
            }
        }
    return 0;
}

}  // namespace

zmbv_decoder_t *zmbv_decoder_create(int32_t width, int32_t height, int *error)
{
    if (width < 1 || width > ZMBV_MAX_SIDE || height < 1 || height > ZMBV_MAX_SIDE) {
        if (error)
            *error = CODEC_E_INVALID;
        return nullptr;
    }
    // Zeroed memory means no usable picture and zero capacities, so the first key frame allocates
    // the buffers.
    auto *d = (zmbv_decoder_t *)std::calloc(1, sizeof(zmbv_decoder_t));
    if (d) {
        d->width = width;
        d->height = height;
        d->inflater = zlib_stream_new(nullptr);
    }
    if (!d || !d->inflater) {
        zmbv_decoder_delete(d);
        if (error)
            *error = CODEC_E_NOMEM;
        return nullptr;
    }
    if (error)
        *error = 0;
    return d;
}

void zmbv_decoder_delete(zmbv_decoder_t *d)
{
    if (!d)
        return;
    zlib_stream_free(d->inflater);
    std::free(d->current);
    std::free(d->previous);
    std::free(d->work);
    std::free(d);
}

// Bit 0 of the first byte selects a key frame. An empty frame succeeds and leaves the picture
// unchanged, provided there is one.
int zmbv_decode_frame(zmbv_decoder_t *d, const uint8_t *data, uint64_t length)
{
    if (!d || (length && !data))
        return CODEC_E_INVALID;
    d->error[0] = 0;
    if (!length)
        return d->format ? 0 : fail(d, CODEC_E_MALFORMED, "frame before the first keyframe");
    return data[0] & 1 ? decode_key(d, data, length) : decode_delta(d, data, length);
}

int zmbv_decoder_bytes_per_pixel(const zmbv_decoder_t *d)
{
    return d && d->format ? (int)d->bpp : 0;
}

// Writes width * 3 bytes to out in R, G, B order, or returns -1 and leaves out untouched.
int zmbv_decoder_row_rgb(const zmbv_decoder_t *d, int32_t y, uint8_t *out)
{
    if (!d || !out || !d->format || y < 0 || y >= d->height)
        return -1;
    const uint8_t *p = d->current + (uint64_t)y * (uint64_t)d->width * d->bpp;
    for (int32_t i = 0; i < d->width; i++, out += 3) {
        switch (d->format) {
        case 4:
            std::memcpy(out, d->palette + 3 * p[i], 3);
            break;
        case 5: {
            uint32_t w = p[2 * i] | (uint32_t)p[2 * i + 1] << 8;
            uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
            // Repeating the top bits in the low ones stretches 5 bits over the full range: 31
            // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
            out[0] = (uint8_t)(r << 3 | r >> 2);
            out[1] = (uint8_t)(g << 3 | g >> 2);
            out[2] = (uint8_t)(b << 3 | b >> 2);
            break;
        }
        case 6: {
            uint32_t w = p[2 * i] | (uint32_t)p[2 * i + 1] << 8;
            uint32_t r = w >> 11, g = (w >> 5) & 63, b = w & 31;
            out[0] = (uint8_t)(r << 3 | r >> 2);
            // Green has six bits here, so 63 becomes 252 | 3 = 255.
            out[1] = (uint8_t)(g << 2 | g >> 4);
            out[2] = (uint8_t)(b << 3 | b >> 2);
            break;
        }
        default:
            // Pixels are stored as blue, green, red and a fourth byte that is skipped.
            out[0] = p[4 * i + 2];
            out[1] = p[4 * i + 1];
            out[2] = p[4 * i];
            break;
        }
    }
    return 0;
}

// Rows are packed without padding, so out needs width * height * 3 bytes. The check up front
// covers every reason for a row to fail.
int zmbv_decoder_to_rgb(const zmbv_decoder_t *d, uint8_t *out)
{
    if (!d || !out || !d->format)
        return -1;
    for (int32_t y = 0; y < d->height; y++)
        zmbv_decoder_row_rgb(d, y, out + (uint64_t)y * (uint64_t)d->width * 3);
    return 0;
}

// The text belongs to the decoder and is cleared by the next zmbv_decode_frame call, so copy it to
// keep it.
const char *zmbv_decoder_error(const zmbv_decoder_t *d)
{
    return d ? d->error : "no decoder";
}
