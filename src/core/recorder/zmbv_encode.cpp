/*
 * Builds each frame as an uncompressed payload in a work buffer, compresses it behind a short
 * header, and then brings the reference picture and palette up to date. A key frame restarts the
 * zlib stream and carries the whole picture, while a delta continues the stream and depends on the
 * frames before it, so output must be decoded in order from a key frame. The reference and palette
 * change only after compression succeeded, so they describe the last frame that was delivered. All
 * buffers are sized once at creation for the largest payload.
 */
#include "core/recorder/zmbv_encode.h"

#include <cstdlib>
#include <cstring>

#include "core/codec/codec.h"
#include "core/codec/deflate.h"

struct zmbv_encoder_t {
    int32_t width;
    int32_t height;
    uint32_t format;
    uint32_t bpp;  // bytes per pixel
    uint32_t block_w;
    uint32_t block_h;
    uint32_t blocks_x;
    uint32_t blocks_y;
    uint64_t row_bytes;
    uint64_t frame_bytes;
    // Two bytes per block, rounded up to a multiple of 4.
    uint64_t table_bytes;
    // The picture after the last successful frame; all zeros before the first one.
    uint8_t *reference;
    uint8_t palette[768];
    // Scratch for one payload: palette bytes if present, then the block table (delta frames only),
    // then pixel data.
    uint8_t *work;
    uint64_t work_bytes;
    zlib_stream_encoder_t *deflater;
    // Set at creation and after a failed key frame; it forces a key frame even if the caller asks
    // for a delta.
    uint8_t needs_key;
};

namespace {

uint32_t bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case ZMBV_FORMAT_8:
        return 1;
    case ZMBV_FORMAT_15:
    case ZMBV_FORMAT_16:
        return 2;
    case ZMBV_FORMAT_32:
        return 4;
    default:
        return 0;
    }
}

// The row is a picture row, while pixels starts at first_row: with first_row 10, row 12 lies 2
// strides in. The row must be inside the band.
const uint8_t *band_row(const zmbv_frame_t *frame, uint64_t stride, int32_t row)
{
    return frame->pixels + stride * (uint64_t)(row - frame->first_row);
}

// Rows outside the band stay as they are. XOR rows build on what image already holds, so it must
// contain the previous picture beforehand.
void apply_rows(const zmbv_encoder_t *e, const zmbv_frame_t *frame, uint64_t stride, uint8_t *image)
{
    for (int32_t r = frame->first_row; r < frame->end_row; r++) {
        uint8_t *dst = image + (uint64_t)r * e->row_bytes;
        const uint8_t *src = band_row(frame, stride, r);
        if (frame->xor_rows) {
            for (uint64_t i = 0; i < e->row_bytes; i++)
                dst[i] ^= src[i];
        } else {
            std::memcpy(dst, src, e->row_bytes);
        }
    }
}

// Steps by byte to an 8-byte boundary, then by word, then by byte again. With 20 bytes at an
// address ending in 5, that is 3 bytes, two words and 1 byte.
bool all_zero(const uint8_t *p, uint64_t n)
{
    uint64_t i = 0;
    while (i < n && ((uintptr_t)(p + i) & 7))
        if (p[i++])
            return false;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w)
            return false;
    }
    for (; i < n; i++)
        if (p[i])
            return false;
    return true;
}

// Builds a delta payload in the work buffer; answers its length.
uint64_t encode_blocks(zmbv_encoder_t *e, const zmbv_frame_t *frame, uint64_t stride,
                       bool palette_changed, bool *changed)
{
    uint8_t *out = e->work;
    uint64_t len = 0;
    *changed = palette_changed;
    if (palette_changed) {
        for (int i = 0; i < 768; i++)
            out[i] = frame->palette[i] ^ e->palette[i];
        len = 768;
    }
    uint8_t *table = out + len;
    // The buffer still holds the previous payload, so the table must be cleared: a zero entry
    // means an unchanged block without motion.
    std::memset(table, 0, e->table_bytes);
    len += e->table_bytes;
    // An empty band may come with null pixels, so no row is looked at.
    if (frame->first_row == frame->end_row)
        return len;
    for (uint32_t by = 0; by < e->blocks_y; by++) {
        int32_t top = (int32_t)(by * e->block_h);
        int32_t bottom = top + (int32_t)e->block_h;
        if (bottom > e->height)
            bottom = e->height;
        if (bottom <= frame->first_row || top >= frame->end_row)
            continue;
        // Only the lines shared by block and band are compared; the others are unchanged by
        // definition.
        int32_t in_top = top > frame->first_row ? top : frame->first_row;
        int32_t in_end = bottom < frame->end_row ? bottom : frame->end_row;
        for (uint32_t bx = 0; bx < e->blocks_x; bx++) {
            uint64_t x0 = (uint64_t)bx * e->block_w * e->bpp;
            uint64_t span = (uint64_t)e->block_w * e->bpp;
            // The rightmost block is cut at the picture's edge: width 100 at one byte per pixel
            // leaves the second 64-pixel block a span of 36.
            if (x0 + span > e->row_bytes)
                span = e->row_bytes - x0;
            bool same = true;
            for (int32_t r = in_top; r < in_end && same; r++) {
                const uint8_t *src = band_row(frame, stride, r) + x0;
                if (frame->xor_rows)
                    same = all_zero(src, span);
                else
                    same =
                        std::memcmp(src, e->reference + (uint64_t)r * e->row_bytes + x0, span) == 0;
            }
            if (same)
                continue;
            // The 1 says that XOR data follows; both motion parts stay zero. With 10 blocks
            // across, column 3 of block row 2 is at byte 2 * (2 * 10 + 3) = 46.
            table[2 * (by * e->blocks_x + bx)] = 1;
            for (int32_t r = top; r < bottom; r++) {
                uint8_t *dst = out + len;
                // A changed block is written in full, even where the band covers only part of it;
                // an unchanged line has a difference of zero.
                if (r < frame->first_row || r >= frame->end_row) {
                    std::memset(dst, 0, span);
                } else {
                    const uint8_t *src = band_row(frame, stride, r) + x0;
                    if (frame->xor_rows) {
                        std::memcpy(dst, src, span);
                    } else {
                        const uint8_t *ref = e->reference + (uint64_t)r * e->row_bytes + x0;
                        for (uint64_t i = 0; i < span; i++)
                            dst[i] = src[i] ^ ref[i];
                    }
                }
                len += span;
            }
            *changed = true;
        }
    }
    return len;
}

}  // namespace

zmbv_encoder_t *zmbv_encoder_create(int32_t width, int32_t height, uint32_t format,
                                    uint32_t block_width, uint32_t block_height, int level,
                                    int *error)
{
    // The status is set ahead of each group of checks, so every early return already reports the
    // right one.
    if (error)
        *error = CODEC_E_INVALID;
    uint32_t bpp = bytes_per_pixel(format);
    if (!block_width)
        block_width = 64;
    if (!block_height)
        block_height = 64;
    // The key frame header stores each block side in one byte, hence the limit of 255.
    if (!bpp || block_width > 255 || block_height > 255 || width < 1 || width > ZMBV_MAX_SIDE ||
        height < 1 || height > ZMBV_MAX_SIDE)
        return nullptr;
    if (error)
        *error = CODEC_E_NOMEM;
    auto *e = (zmbv_encoder_t *)std::calloc(1, sizeof(zmbv_encoder_t));
    if (!e)
        return nullptr;
    e->width = width;
    e->height = height;
    e->format = format;
    e->bpp = bpp;
    e->block_w = block_width;
    e->block_h = block_height;
    e->blocks_x = ((uint32_t)width + block_width - 1) / block_width;
    e->blocks_y = ((uint32_t)height + block_height - 1) / block_height;
    e->row_bytes = (uint64_t)width * bpp;
    e->frame_bytes = e->row_bytes * (uint64_t)height;
    // 15 blocks need 30 bytes and get 32.
    e->table_bytes = ((uint64_t)e->blocks_x * e->blocks_y * 2 + 3) & ~(uint64_t)3;
    // Room for a delta with a new palette in which every block changed; a key frame, having no
    // table, needs less.
    e->work_bytes = e->table_bytes + e->frame_bytes + 768;
    e->reference = (uint8_t *)std::calloc(1, e->frame_bytes);
    e->work = (uint8_t *)std::malloc(e->work_bytes);
    e->deflater = zlib_stream_encoder_new(e->work_bytes, level, nullptr);
    e->needs_key = 1;
    if (!e->reference || !e->work || !e->deflater) {
        zmbv_encoder_delete(e);
        return nullptr;
    }
    if (error)
        *error = 0;
    return e;
}

void zmbv_encoder_set_level(zmbv_encoder_t *encoder, int level)
{
    if (encoder)
        zlib_stream_encoder_set_level(encoder->deflater, level);
}

uint64_t zmbv_max_frame_bytes(const zmbv_encoder_t *encoder)
{
    // The 7 is the key frame header, the longer of the two.
    return encoder ? zlib_stream_encode_bound(encoder->work_bytes) + 7 : 0;
}

int64_t zmbv_encode_frame(zmbv_encoder_t *e, const zmbv_frame_t *frame, uint8_t *out,
                          uint64_t capacity, int *kind)
{
    if (!e || !frame || !out || frame->first_row < 0 || frame->end_row < frame->first_row ||
        frame->end_row > e->height || (frame->end_row != frame->first_row && !frame->pixels) ||
        (frame->stride != 0 && frame->stride < e->row_bytes))
        return CODEC_E_INVALID;
    uint64_t stride = frame->stride ? frame->stride : e->row_bytes;
    bool key = e->needs_key || frame->key;
    // A null palette means no change.
    bool palette_changed = e->format == ZMBV_FORMAT_8 && frame->palette &&
                           std::memcmp(frame->palette, e->palette, 768) != 0;
    uint64_t header;
    uint64_t payload;
    bool changed = true;
    uint8_t *picture = nullptr;
    if (key) {
        if (capacity < 7)
            return CODEC_E_TOO_BIG;
        out[0] = 1;
        out[1] = 0;
        out[2] = 1;
        out[3] = 1;
        out[4] = (uint8_t)e->format;
        out[5] = (uint8_t)e->block_w;
        out[6] = (uint8_t)e->block_h;
        header = 7;
        payload = 0;
        if (e->format == ZMBV_FORMAT_8) {
            // A key frame carries the palette in full, not as a difference, so it does not depend
            // on earlier frames.
            std::memcpy(e->work, palette_changed ? frame->palette : e->palette, 768);
            payload = 768;
        }
        picture = e->work + payload;
        // Starting from the reference supplies the rows outside the band. The band is applied to
        // this copy, so a failed compression leaves the reference intact.
        std::memcpy(picture, e->reference, e->frame_bytes);
        apply_rows(e, frame, stride, picture);
        payload += e->frame_bytes;
        zlib_stream_encoder_restart(e->deflater);
    } else {
        if (capacity < 1)
            return CODEC_E_TOO_BIG;
        payload = encode_blocks(e, frame, stride, palette_changed, &changed);
        // Bit 1 announces that the payload opens with a palette difference.
        out[0] = palette_changed ? 2 : 0;
        header = 1;
    }
    int64_t n =
        zlib_stream_encode_chunk(e->deflater, e->work, payload, out + header, capacity - header);
    // The stream was already restarted for a failed key frame, so no delta may follow until a key
    // frame gets through.
    if (n < 0) {
        if (key)
            e->needs_key = 1;
        return n;
    }
    if (key)
        std::memcpy(e->reference, picture, e->frame_bytes);
    else
        apply_rows(e, frame, stride, e->reference);
    if (palette_changed)
        std::memcpy(e->palette, frame->palette, 768);
    e->needs_key = 0;
    if (kind)
        *kind = key ? ZMBV_FRAME_KEY : changed ? ZMBV_FRAME_DELTA : ZMBV_FRAME_EMPTY;
    return (int64_t)header + n;
}

void zmbv_encoder_delete(zmbv_encoder_t *encoder)
{
    if (!encoder)
        return;
    zlib_stream_encoder_free(encoder->deflater);
    std::free(encoder->reference);
    std::free(encoder->work);
    std::free(encoder);
}
