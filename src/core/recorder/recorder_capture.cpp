/*
 * Compares the screen with a packed copy of the last captured one and queues the difference as a
 * single record. A change of size or format rebuilds the copy and forces a key frame, which
 * carries full rows, palette and tables; other frames carry a band of XORed rows and whichever
 * tables changed. The copy must match what the reader of the queue has rebuilt, so a frame that
 * can't be queued makes the next one a key. The small helpers above the capture code give row
 * sizes and choose how a segment stores its pixels.
 */
#include "core/recorder/recorder_capture.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/peripherals/video/display.h"
#include "core/recorder/recorder_queue.h"

uint32_t recorder_pixel_class_bpp(uint32_t format)
{
    // Indexed by the display format's number, so the order must follow that enumeration. Unknown
    // formats give 0 bits.
    static constexpr uint32_t bits[DISPLAY_FORMAT_COUNT] = {1, 2, 4, 8, 16, 32, 16};
    return format < DISPLAY_FORMAT_COUNT ? bits[format] : 0;
}

bool recorder_pixel_class_indexed(uint32_t format)
{
    // Relies on the palette formats being numbered below DISPLAY_16BPP_555.
    return format < DISPLAY_16BPP_555;
}

uint64_t recorder_row_bytes(uint32_t format, uint32_t width)
{
    // Rounds a partial byte up: 513 pixels at 1 bit take 65 bytes.
    return ((uint64_t)width * recorder_pixel_class_bpp(format) + 7) / 8;
}

// Direct 16-bit pixels keep their own layout only when no colour tables apply; with tables they go
// to 32 bits. Indexed formats stay indexed either way, unless rgb is asked for.
uint32_t recorder_class_for(uint32_t format, bool has_tables, bool rgb)
{
    if (rgb)
        return REC_CLASS_32;
    if (recorder_pixel_class_indexed(format))
        return REC_CLASS_INDEXED;
    if (!has_tables && format == DISPLAY_16BPP_555)
        return REC_CLASS_15;
    if (!has_tables && format == DISPLAY_16BPP_565)
        return REC_CLASS_16;
    return REC_CLASS_32;
}

bool recorder_class_matches(uint32_t klass, uint32_t format, bool has_tables)
{
    // A 32-bit segment can take any known format, so a format change needn't end it; the other
    // classes need an exact match.
    if (klass == REC_CLASS_32)
        return format < DISPLAY_FORMAT_COUNT;
    return recorder_class_for(format, has_tables, false) == klass;
}

// Finds one band, `end` exclusive, that covers all changed rows. If only rows 10 and 200 differ it
// is 10 to 201, unchanged rows between included. No change, or zero height, gives 0 and 0.
bool recorder_changed_rows(const uint8_t *pixels, uint64_t stride, const uint8_t *previous,
                           uint64_t row_bytes, uint32_t height, uint32_t *first, uint32_t *end)
{
    uint32_t a = 0;
    while (a < height && std::memcmp(pixels + a * stride, previous + a * row_bytes, row_bytes) == 0)
        a++;
    if (a == height) {
        *first = *end = 0;
        return false;
    }
    uint32_t b = height - 1;
    // Row `a` is known to differ, so the upward scan stops there at the latest.
    while (b > a && std::memcmp(pixels + b * stride, previous + b * row_bytes, row_bytes) == 0)
        b--;
    *first = a;
    *end = b + 1;
    return true;
}

// Brings the rows of `previous` up to date and, if a destination is given, writes them there
// packed, without the stride's padding. The output comes first in each row because the XOR needs
// the old contents.
void recorder_copy_rows(const uint8_t *pixels, uint64_t stride, uint8_t *previous,
                        uint64_t row_bytes, uint32_t first, uint32_t end, bool as_xor,
                        uint8_t *destination)
{
    for (uint32_t y = first; y < end; y++) {
        const uint8_t *src = pixels + y * stride;
        uint8_t *prev = previous + y * row_bytes;
        if (destination) {
            uint8_t *dst = destination + (uint64_t)(y - first) * row_bytes;
            if (as_xor)
                for (uint64_t i = 0; i < row_bytes; i++)
                    dst[i] = src[i] ^ prev[i];
            else
                std::memcpy(dst, src, row_bytes);
        }
        std::memcpy(prev, src, row_bytes);
    }
}

void recorder_capture_restart(recorder_capture_t *c)
{
    c->valid = 0;
    c->need_key = 1;
}

void recorder_capture_free(recorder_capture_t *c)
{
    std::free(c->previous);
    c->previous = nullptr;
    c->valid = 0;
}

// Both REPEAT and DROPPED mean no record was queued; after DROPPED the next record is a key frame.
recorder_capture_result_t recorder_capture_frame(recorder_capture_t *c, recorder_queue_t *queue,
                                                 const display_t *d, recorder_flush_fn flush)
{
    uint32_t flags = 0;
    uint64_t row = recorder_row_bytes(d->format, d->width);
    if (!c->valid || c->width != d->width || c->height != d->height || c->format != d->format ||
        c->row_bytes != row) {
        std::free(c->previous);
        c->previous = (uint8_t *)std::calloc(d->height, row);
        c->valid = c->previous != nullptr;
        // With `valid` left at 0, the next frame tries the allocation again.
        if (!c->valid)
            return CAPTURE_REPEAT;
        c->width = d->width;
        c->height = d->height;
        c->format = d->format;
        c->row_bytes = row;
        c->need_key = 1;
        flags |= FRAME_GEOMETRY;
    }
    if (recorder_pixel_class_indexed(d->format)) {
        // Zeroed so that unused entries compare equal from frame to frame. Each 4-byte colour
        // entry is packed to its first 3 bytes, 256 of them making 768.
        uint8_t palette[768] = {};
        uint32_t count = d->clut ? (d->clut_len < 256 ? d->clut_len : 256) : 0;
        for (uint32_t i = 0; i < count; i++)
            std::memcpy(palette + 3 * i, d->clut + 4 * i, 3);
        if (c->need_key || count != c->palette_count ||
            std::memcmp(palette, c->palette, 768) != 0) {
            flags |= FRAME_PALETTE;
            std::memcpy(c->palette, palette, 768);
            c->palette_count = count;
        }
    }
    const uint8_t *correction = d->transfer;
    const uint8_t *response = d->gamma;
    // A table appearing or vanishing counts as a change too. FRAME_TABLES without FRAME_CORRECTION
    // or FRAME_RESPONSE says that table is absent; when one changes, both present ones are sent.
    if (c->need_key || !!correction != !!c->had_correction || !!response != !!c->had_response ||
        (correction && std::memcmp(correction, c->correction, 768) != 0) ||
        (response && std::memcmp(response, c->response, 768) != 0)) {
        flags |= FRAME_TABLES;
        c->had_correction = correction != nullptr;
        c->had_response = response != nullptr;
        if (correction) {
            flags |= FRAME_CORRECTION;
            std::memcpy(c->correction, correction, 768);
        }
        if (response) {
            flags |= FRAME_RESPONSE;
            std::memcpy(c->response, response, 768);
        }
    }
    uint32_t first;
    uint32_t end;
    if (c->need_key) {
        flags |= FRAME_KEY;
        first = 0;
        end = d->height;
    } else {
        recorder_changed_rows(d->pixels, d->stride, c->previous, row, d->height, &first, &end);
    }
    // A palette or table change alone still makes a record, with an empty band of rows.
    if (first == end && !(flags & (FRAME_PALETTE | FRAME_TABLES)))
        return CAPTURE_REPEAT;
    uint64_t size = sizeof(rec_frame_t) + row * (end - first);
    for (uint32_t f : {FRAME_PALETTE, FRAME_CORRECTION, FRAME_RESPONSE})
        if (flags & f)
            size += 768;
    uint8_t *p = nullptr;
    // The size is checked in 64 bits before it is narrowed. Pending repeats are flushed ahead of
    // the reservation so they stay in front of this frame in the queue.
    if (size <= REC_MAX_PAYLOAD && flush() && recorder_queue_grow(queue, (uint32_t)size) == 0)
        p = (uint8_t *)recorder_queue_reserve(queue, REC_FRAME, (uint32_t)size, REC_FRAME_EXTRA,
                                              false);
    if (!p) {
        // The stored palette and tables may already hold values that were not sent; the key frame
        // resends them along with every row.
        recorder_copy_rows(d->pixels, d->stride, c->previous, row, first, end, false, nullptr);
        c->need_key = 1;
        return CAPTURE_DROPPED;
    }
    // The payload follows in fixed order: header, palette, correction, response, rows. It has to
    // add up to the size reserved above.
    rec_frame_t head = {flags,         d->width, d->height, d->format,
                        (uint32_t)row, first,    end,       c->palette_count};
    std::memcpy(p, &head, sizeof head);
    p += sizeof head;
    if (flags & FRAME_PALETTE) {
        std::memcpy(p, c->palette, 768);
        p += 768;
    }
    if (flags & FRAME_CORRECTION) {
        std::memcpy(p, c->correction, 768);
        p += 768;
    }
    if (flags & FRAME_RESPONSE) {
        std::memcpy(p, c->response, 768);
        p += 768;
    }
    // Key frames store plain rows, needing no earlier picture; in the others an unchanged byte
    // becomes 0.
    recorder_copy_rows(d->pixels, d->stride, c->previous, row, first, end, !(flags & FRAME_KEY), p);
    recorder_queue_commit(queue);
    // Cleared only once the record is committed, so a failure on the way can't lose the key frame.
    c->need_key = 0;
    return CAPTURE_CAPTURED;
}
