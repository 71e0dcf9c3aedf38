// The 8•24 GC's drawing machinery: colours as pixels of the shown format,
// the pattern slots, the pixel writers of QuickDraw's transfer modes, the
// clip mask built from QuickDraw regions and the cursor shield. The card
// draws only into the top-left 640 x 480 of what the display shows.
#include <algorithm>
#include <cstring>

#include "core/memory/memory_debug.h"
#include "core/object/log.h"
#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "core/peripherals/nubus/cards/video_card_common.h"

namespace {

using priv_t = display_card_824gc_priv_t;

// A mask row is 640 / 8 = 80 bytes, the stride written out as 80 in the code below.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// gc824_shield_cursor falls back on low memory for the cursor's state only if it finds this value
// there.
constexpr uint32_t kCursorMagic = 0x075BCD15;

}  // namespace

uint8_t *gc824_pixel_at(display_card_824gc_priv_t *p, const uint8_t *mask, int x, int y)
{
    const display_t *d = &p->display;
    // The limits are tested before the mask is indexed, since it has no bytes beyond 640 x 480.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || (uint32_t)x >= d->width ||
        (uint32_t)y >= d->height || !d->pixels)
        return nullptr;
    // The leftmost pixel is the top bit: (10, 2) is byte 2 * 80 + 1 = 161, bit 0x20.
    if (!(mask[y * 80 + x / 8] & (0x80 >> (x & 7))))
        return nullptr;
    uint8_t *row = d->pixels + (size_t)y * d->stride;
    switch (d->format) {
    case DISPLAY_1BPP:
        // Eight pixels share this byte, which is why loading and storing also take x.
        return row + x / 8;
    case DISPLAY_16BPP_555:
        return row + 2 * x;
    case DISPLAY_32BPP_XRGB:
        return row + 4 * x;
    default:
        return row + x;
    }
}

uint32_t gc824_load_pixel(const display_card_824gc_priv_t *p, const uint8_t *at, int x)
{
    switch (p->display.format) {
    case DISPLAY_1BPP:
        return *at >> (7 - (x & 7)) & 1;
    case DISPLAY_16BPP_555:
        // The unused top bit comes along here, and the top byte at 32 bits, so values are passed
        // through colour_bits before they are compared as colours.
        return (uint32_t)at[0] << 8 | at[1];
    case DISPLAY_32BPP_XRGB:
        return (uint32_t)at[0] << 24 | at[1] << 16 | at[2] << 8 | at[3];
    default:
        return *at;
    }
}

void gc824_store_pixel(const display_card_824gc_priv_t *p, uint8_t *at, int x, uint32_t v)
{
    switch (p->display.format) {
    case DISPLAY_1BPP: {
        // One bit is changed and the seven neighbouring pixels in the byte are kept.
        uint8_t bit = (uint8_t)(0x80 >> (x & 7));
        *at = (uint8_t)((v & 1) ? *at | bit : *at & ~bit);
        return;
    }
    case DISPLAY_16BPP_555:
        at[0] = (uint8_t)(v >> 8 & 0x7F);
        at[1] = (uint8_t)v;
        return;
    case DISPLAY_32BPP_XRGB:
        at[0] = 0;
        at[1] = (uint8_t)(v >> 16);
        at[2] = (uint8_t)(v >> 8);
        at[3] = (uint8_t)v;
        return;
    default:
        *at = (uint8_t)v;
    }
}

namespace {

uint8_t *pixel_at(priv_t *p, int x, int y)
{
    // Drawing from the queue is clipped by draw_mask; CopyBits passes its own blit_mask to
    // gc824_pixel_at.
    return gc824_pixel_at(p, p->draw_mask, x, y);
}
uint32_t load(const priv_t *p, const uint8_t *at, int x)
{
    return gc824_load_pixel(p, at, x);
}
void store(const priv_t *p, uint8_t *at, int x, uint32_t v)
{
    gc824_store_pixel(p, at, x, v);
}

// The low bits of a pixel that identify its colour.
uint32_t colour_bits(const priv_t *p, uint32_t v)
{
    switch (p->display.format) {
    case DISPLAY_16BPP_555:
        return v & 0x7FFF;
    case DISPLAY_32BPP_XRGB:
        return v & 0xFFFFFF;
    default:
        return v & 0xFF;
    }
}

void expand(const priv_t *p, uint32_t v, uint32_t rgb[3])
{
    // Channels are widened to 16 bits so that full intensity becomes exactly 65535: 255 * 257 at 8
    // bits, and 31 * 2114 + 1 at 5 bits, where c / 16 supplies the final 1. Indexed pixels are
    // looked up in the card's colour table.
    switch (p->display.format) {
    case DISPLAY_32BPP_XRGB:
        for (int i = 0; i < 3; i++)
            rgb[i] = (v >> (16 - 8 * i) & 0xFF) * 257;
        return;
    case DISPLAY_16BPP_555:
        for (int i = 0; i < 3; i++) {
            uint32_t c = v >> (10 - 5 * i) & 31;
            rgb[i] = c * 2114 + c / 16;
        }
        return;
    default:
        for (int i = 0; i < 3; i++)
            rgb[i] = p->clut[4 * (v & 0xFF) + i] * 257u;
    }
}

uint32_t combine(const priv_t *p, uint32_t mode, uint32_t src, uint32_t dst)
{
    // The low three bits select the arithmetic mode: 0 blend, 1 add with pin, 2 add with wrap, 3
    // subtract with pin, 4 transparent, 5 maximum, 6 subtract with wrap, 7 minimum. Channels are
    // worked on separately and the result is converted back to a pixel.
    uint32_t g = mode % 8;
    // Transparent compares whole pixel values, so it needs no conversion to colours and back.
    if (g == 4)
        return src == p->bg ? dst : src;
    uint32_t s[3], d[3], out[3];
    expand(p, src, s);
    expand(p, dst, d);
    const uint32_t op[3] = {p->op_red, p->op_green, p->op_blue};
    for (int i = 0; i < 3; i++) {
        uint32_t a = s[i], b = d[i], pin = op[i];
        switch (g) {
        case 0: {
            // The weight is a fraction of 65536, with 0 treated as 1. At the batch default of
            // 32767, a source of 65535 over 0 gives 32766, about half.
            uint64_t w = pin ? pin : 1;
            out[i] = (uint32_t)((a * w + (65536 - w) * b) / 65536);
            break;
        }
        case 1:
            // The pin is a ceiling when adding: 40000 + 30000 passes 65535 and gives the pin. When
            // subtracting, in case 3, it is a floor.
            out[i] = a + b >= 65536 || a + b >= pin ? pin : a + b;
            break;
        case 2:
            out[i] = (a + b) & 0xFFFF;
            break;
        case 3:
            out[i] = b < a ? pin : std::max(b - a, pin);
            break;
        case 5:
            out[i] = std::max(a, b);
            break;
        case 6:
            out[i] = (b - a) & 0xFFFF;
            break;
        default:
            out[i] = std::min(a, b);
        }
        out[i] = std::min(out[i], 65535u);
    }
    return gc824_pixel_of_rgb(const_cast<priv_t *>(p), (uint16_t)out[0], (uint16_t)out[1],
                              (uint16_t)out[2]);
}

// The transfer of a one-bit source s by op (copy, or, xor, bic).
void put_by_op(priv_t *p, uint8_t *at, int x, uint32_t op, uint32_t s)
{
    // A 0 bit writes the background only in copy; the other three operations leave the pixel
    // alone.
    uint32_t format = p->display.format;
    switch (op) {
    case 0:
        store(p, at, x, s ? p->fg : p->bg);
        return;
    case 1:
        if (s)
            store(p, at, x, p->fg);
        return;
    case 2:
        if (!s)
            return;
        // Xor inverts every colour bit of the pixel whatever the foreground is, so drawing the
        // same shape twice restores the picture. An 8-bit index of 0 becomes 255 and back.
        if (format == DISPLAY_1BPP)
            store(p, at, x, load(p, at, x) ^ 1);
        else if (format == DISPLAY_16BPP_555)
            store(p, at, x, load(p, at, x) ^ 0x7FFF);
        else if (format == DISPLAY_32BPP_XRGB)
            store(p, at, x, load(p, at, x) ^ 0xFFFFFF);
        else
            store(p, at, x, ~load(p, at, x));
        return;
    default:
        if (s)
            store(p, at, x, p->bg);
    }
}

void clear_span(uint8_t *mask, int y, int x0, int x1)
{
    // Columns are clamped but y is not, so callers must pass a row from 0 to 479. A reversed span
    // clears nothing.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, kWidth);
    uint8_t *row = mask + y * 80;
    for (int x = x0; x < x1; x++) {
        // A whole byte is cleared at once when it lies inside the span. For [5, 18) bits 5 to 7 go
        // singly, then byte 1, then bits 16 and 17; the loop's own step adds the eighth column to
        // x += 7.
        if ((x & 7) == 0 && x + 8 <= x1) {
            row[x / 8] = 0;
            x += 7;
        } else {
            row[x / 8] &= (uint8_t) ~(0x80 >> (x & 7));
        }
    }
}

void clear_rows(uint8_t *mask, int y0, int y1)
{
    // Clamping allows bounds beyond the mask, and the test below keeps a reversed range from
    // becoming a huge memset length.
    y0 = std::max(y0, 0);
    y1 = std::min(y1, kHeight);
    if (y0 < y1)
        std::memset(mask + y0 * 80, 0, (size_t)(y1 - y0) * 80);
}

// Rows [y0, y1) keep only the spans between pairs of inversion points.
void apply_band(uint8_t *mask, int y0, int y1, const int *points, int count)
{
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); y++) {
        if (count < 2) {
            clear_span(mask, y, 0, kWidth);
            continue;
        }
        // What gets cleared is the gaps. Points 10, 50, 60, 90 clear [0, 10), [50, 60) and [90,
        // 640), leaving [10, 50) and [60, 90) as they were. A last point without a partner opens
        // no span.
        int from = 0;
        for (int i = 0; i + 1 < count; i += 2) {
            clear_span(mask, y, from, points[i]);
            from = std::max(from, points[i + 1]);
        }
        clear_span(mask, y, from, kWidth);
    }
}

int16_t be16(const uint8_t *at)
{
    return (int16_t)(at[0] << 8 | at[1]);
}

uint32_t peek24(uint32_t address)
{
    // Pointers read from guest memory are cut to 24 bits, as their top byte is not part of the
    // address.
    return memory_peek_32(address) & 0xFFFFFF;
}

}  // namespace

uint32_t gc824_pixel_of_rgb(display_card_824gc_priv_t *p, uint16_t r, uint16_t g, uint16_t b)
{
    switch (p->display.format) {
    case DISPLAY_32BPP_XRGB:
        return (uint32_t)(r / 256) << 16 | (uint32_t)(g / 256) << 8 | b / 256;
    case DISPLAY_16BPP_555:
        return (uint32_t)(r / 2048) << 10 | (uint32_t)(g / 2048) << 5 | b / 2048;
    case DISPLAY_8BPP_CLUT: {
        // The nearest of the 256 entries wins, by squared distance between the high bytes of the
        // channels. The comparison is strict, so among equal entries the lowest index is chosen.
        uint32_t best = 0, best_distance = UINT32_MAX;
        for (uint32_t i = 0; i < 256; i++) {
            const uint8_t *e = p->clut + 4 * i;
            int dr = r / 256 - e[0], dg = g / 256 - e[1], db = b / 256 - e[2];
            uint32_t distance = (uint32_t)(dr * dr + dg * dg + db * db);
            if (distance < best_distance) {
                best_distance = distance;
                best = i;
            }
        }
        return best;
    }
    default:
        // The threshold is half of 3 * 65536. Black sums to 0 and gives 1, white gives 0, and a
        // grey of $8000 in each channel reaches the threshold exactly and gives 0.
        return (uint32_t)r + g + b < 0x18000 ? 1 : 0;
    }
}

void gc824_batch_begin(display_card_824gc_priv_t *p)
{
    const display_t *d = &p->display;
    // The mode, the port's origin and the pen's position are not reset here and carry over from
    // before.
    p->pat_origin_h = p->pat_origin_v = 0;
    p->clip_bounds[0] = p->clip_bounds[1] = 0;
    p->clip_bounds[2] = (int16_t)d->height;
    p->clip_bounds[3] = (int16_t)d->width;
    // With the mask fully open and both region lengths 0, drawing is limited only by the display
    // and the 640 x 480 area until regions are stored and gc824_rebuild_clip runs.
    std::memset(p->draw_mask, 0xFF, GC824_MASK_SIZE);
    p->region_len[0] = p->region_len[1] = 0;
    // Black foreground on white background, written as pixels: the indexed and one-bit formats
    // have black at the highest value, the direct ones at 0.
    switch (d->format) {
    case DISPLAY_8BPP_CLUT:
        p->fg = 255;
        p->bg = 0;
        break;
    case DISPLAY_16BPP_555:
        p->fg = 0;
        p->bg = 0x7FFF;
        break;
    case DISPLAY_32BPP_XRGB:
        p->fg = 0;
        p->bg = 0xFFFFFF;
        break;
    default:
        p->fg = 1;
        p->bg = 0;
    }
    // The guest's highlight colour is three words in low memory, read anew for each batch and
    // converted to the format now shown.
    p->hilite = gc824_pixel_of_rgb(p, memory_peek_16(0x0DA0), memory_peek_16(0x0DA2),
                                   memory_peek_16(0x0DA4));
    p->op_colour = 0;
    p->op_red = p->op_green = p->op_blue = 32767;
    p->pen_frac = 0x8000;
    p->pat_slot = 1;
    std::memset(p->patterns, 0, sizeof p->patterns);
    // Type 0 makes gc824_span treat a slot as an 8 x 8 one-bit pattern, here with all its bits 0.
    std::memset(p->pat_type, 0, sizeof p->pat_type);
}

void gc824_put_pattern_bit(display_card_824gc_priv_t *p, int x, int y, uint32_t bit)
{
    uint8_t *at = pixel_at(p, x, y);
    if (!at)
        return;
    uint32_t m = p->mode;
    bit &= 1;
    // Bit 5 separates the arithmetic and highlight modes from the plain ones.
    if (m & 0x20) {
        // At one bit per pixel the arithmetic modes fall back on the plain operation in their low
        // two bits; $21, for example, acts as or.
        if (p->display.format == DISPLAY_1BPP) {
            put_by_op(p, at, x, m % 4, bit);
        } else if ((m & 0x17) == 0x12) {
            // Highlighting swaps two colours: background becomes highlight, highlight becomes
            // background, and others stay. A second pass therefore undoes the first. Nothing
            // happens for a 0 bit or when foreground and background are the same colour.
            uint32_t bg = colour_bits(p, p->bg), hi = colour_bits(p, p->hilite);
            if (!bit || bg == colour_bits(p, p->fg))
                return;
            uint32_t now = colour_bits(p, load(p, at, x));
            if (now == bg)
                store(p, at, x, p->hilite);
            else if (now == hi)
                store(p, at, x, p->bg);
        } else {
            // A 0 bit takes part as well, with the background as its source colour.
            store(p, at, x, combine(p, m, bit ? p->fg : p->bg, load(p, at, x)));
        }
        return;
    }
    // Bit 2 of the mode inverts the pattern and bit 3 is ignored, so pattern and source modes act
    // alike: mode 8 copies the bit and mode 12 copies its inverse.
    put_by_op(p, at, x, m % 4, bit ^ (m >> 2 & 1));
}

void gc824_put_pixel(display_card_824gc_priv_t *p, int x, int y, uint32_t v)
{
    uint8_t *at = pixel_at(p, x, y);
    if (!at)
        return;
    uint32_t m = p->mode;
    if (m & 0x20) {
        log_printf(video_card_log(), 1,
                   "8*24 GC QD: arithmetic/hilite mode $%02x with a colour pattern not modelled "
                   "— pixel skipped",
                   m);
        return;
    }
    uint32_t now = load(p, at, x);
    if (p->display.format == DISPLAY_1BPP) {
        v &= 1;
        // Apart from copy, a 0 leaves the screen alone; a 1 sets the pixel for or, flips it for
        // xor and clears it for bic.
        if (m % 4 == 0)
            store(p, at, x, v);
        else if (v)
            store(p, at, x, m % 4 == 1 ? 1 : m % 4 == 2 ? now ^ 1 : 0);
        return;
    }
    switch (m % 4) {
    case 0:
        store(p, at, x, v);
        return;
    case 1:
        store(p, at, x, now | v);
        return;
    case 2:
        store(p, at, x, now ^ v);
        return;
    default:
        store(p, at, x, now & ~v);
    }
}

void gc824_span(display_card_824gc_priv_t *p, int y, int x0, int x1)
{
    if (y < 0 || y >= kHeight)
        return;
    uint32_t s = p->pat_slot & 3;
    // Left of or above the origin the difference wraps as an unsigned number, yet the remainders
    // stay right for power-of-two sizes: -1 becomes 4294967295, and % 8 gives 7. PixPat sides must
    // be powers of two for the same reason.
    uint32_t v = (uint32_t)(y - p->origin_v - p->pat_origin_v);
    // The first four cache entries are the PixPats, and the mask keeps the index among them.
    const gc824_cache_t *e = &p->cache[p->pat_cache[s] & 3];
    for (int x = std::max(x0, 0); x < std::min(x1, kWidth); x++) {
        uint32_t u = (uint32_t)(x - p->origin_h - p->pat_origin_h);
        if (p->pat_type[s] == 2) {
            gc824_put_pixel(p, x, y, p->dither[s][(u % 2) + 2 * (v % 2)]);
        } else if (p->pat_type[s] == 3) {
            // A slot can outlive its cache entry; with no data the span leaves the screen as it
            // is.
            if (!e->data || !e->width || !e->height)
                continue;
            uint32_t pixel;
            // Cached pixels are 32-bit host-order values in every display format, stored row by
            // row; memcpy reads them from a byte pointer without alignment trouble.
            std::memcpy(&pixel, e->data + 4 * ((v % e->height) * e->width + u % e->width), 4);
            gc824_put_pixel(p, x, y, pixel);
        } else {
            // The pattern's leftmost pixel is the top bit of its byte.
            gc824_put_pattern_bit(p, x, y, p->patterns[s][v % 8] >> (7 - u % 8) & 1);
        }
    }
}

void gc824_region_bands(const uint8_t *region, uint32_t limit, int dx, int dy, int bottom,
                        gc824_band_fn band, void *user)
{
    // The points at which the region switches between outside and inside, kept sorted. Once 128
    // are held, further new ones are dropped.
    int points[128], count = 0;
    bool started = false;
    int band_top = 0;
    // Scan line data follows the size word and the bounding box, 10 bytes in all.
    uint32_t at = 10;
    // Together the line count and the limit end the walk over data that lacks its $7FFF end marks.
    for (int lines = 0; lines < 2000 && at + 2 <= limit; lines++) {
        int16_t word = be16(region + at);
        at += 2;
        if (word == 0x7FFF)
            break;
        int y = dy + word;
        // A line's points hold until the next line begins, so a band can be reported only when
        // that line's y is known.
        if (started)
            band(user, band_top, y, points, count);
        started = true;
        band_top = y;
        while (at + 2 <= limit) {
            int16_t xw = be16(region + at);
            at += 2;
            if (xw == 0x7FFF)
                break;
            int x = dx + xw;
            // A line lists changes against the one above: a point already held is removed, a new
            // one is inserted in order. With 10, 50 held, a line of 50, 80 removes 50 and adds 80,
            // leaving 10, 80.
            int *hit = std::lower_bound(points, points + count, x);
            if (hit < points + count && *hit == x) {
                std::memmove(hit, hit + 1, (size_t)(points + count - hit - 1) * sizeof(int));
                count--;
            } else if (count < 128) {
                std::memmove(hit + 1, hit, (size_t)(points + count - hit) * sizeof(int));
                *hit = x;
                count++;
            }
        }
    }
    // The last line has no successor, so its band runs to the given bottom.
    if (started)
        band(user, band_top, bottom, points, count);
}

void gc824_region_to_mask(uint8_t *mask, const uint8_t *region, uint32_t length, int dx, int dy)
{
    if (length < 10)
        return;
    // The region's own size word decides its kind, while the walk below stops at the smaller of it
    // and the bytes really held.
    uint32_t size = (uint16_t)be16(region);
    int top = dy + be16(region + 2), left = dx + be16(region + 4);
    int bottom = dy + be16(region + 6), right = dx + be16(region + 8);
    // Rows outside the bounding box are cleared first, as the bands start at the region's first
    // scan line.
    clear_rows(mask, 0, top);
    clear_rows(mask, bottom, kHeight);
    // A region of exactly 10 bytes is a plain rectangle without scan lines.
    if (size == 10) {
        for (int y = std::max(top, 0); y < std::min(bottom, kHeight); y++) {
            clear_span(mask, y, 0, left);
            clear_span(mask, y, right, kWidth);
        }
        return;
    }
    // The callback is a plain function pointer, so the lambda can't capture the mask and receives
    // it through user.
    gc824_region_bands(
        region, std::min(size, length), dx, dy, bottom,
        [](void *user, int y0, int y1, const int *points, int count) {
            apply_band(static_cast<uint8_t *>(user), y0, y1, points, count);
        },
        mask);
}

void gc824_rebuild_clip(display_card_824gc_priv_t *p)
{
    // Regions can only clear bits, so the mask must be reopened before they are applied again;
    // otherwise an older, narrower clip would remain. Both share one origin, and a length of 0
    // means no region is stored.
    std::memset(p->draw_mask, 0xFF, GC824_MASK_SIZE);
    for (int i = 0; i < 2; i++)
        if (p->region_len[i])
            gc824_region_to_mask(p->draw_mask, p->region[i],
                                 std::min(p->region_len[i], GC824_REGION_SIZE), p->region_origin_h,
                                 p->region_origin_v);
}

void gc824_shield_cursor(display_card_824gc_priv_t *p, int top, int left, int bottom, int right)
{
    uint32_t rect = gc824_dram32(p, GC824_CB + 0x5F8), visible = gc824_dram32(p, GC824_CB + 0x5FC);
    // The command block normally supplies the guest addresses of the cursor's rectangle and
    // visibility flag. If either is 0, fixed low-memory addresses serve instead, provided the
    // marker value is found.
    if (!rect || !visible) {
        uint32_t globals = peek24(0x0888);
        if (!globals || memory_peek_32(globals + 0x20) != kCursorMagic)
            return;
        rect = 0x083C;
        visible = 0x08CC;
    }
    // The long at 0x5F0 is set at the end of this function, so later calls return at once while it
    // stays nonzero. A hidden cursor covers nothing that needs restoring.
    if (gc824_dram32(p, GC824_CB + 0x5F0) || !memory_peek_8(visible))
        return;
    int ct = (int16_t)memory_peek_16(rect), cl = (int16_t)memory_peek_16(rect + 2);
    int cb = (int16_t)memory_peek_16(rect + 4), cr = (int16_t)memory_peek_16(rect + 6);
    // Both rectangles exclude their bottom and right edges, so merely touching is no overlap.
    if (ct >= bottom || cb <= top || cl >= right || cr <= left)
        return;
    uint32_t record = gc824_dram32(p, GC824_CB + 0x1E4) & 0xFFFFFF;
    // Without an address in the command block, the record is found through the handle kept in low
    // memory.
    if (!record)
        record = peek24(peek24(0x0D62));
    int rows = (int16_t)memory_peek_16(record + 0x3E);
    int longs = (int16_t)memory_peek_16(record + 0x42);
    uint32_t skip = memory_peek_32(record + 0x44), dest = memory_peek_32(record + 0x48);
    uint32_t bits = peek24(peek24(record + 0x12));
    // An address below the card's DRAM wraps to a huge offset and fails the upper limit in the
    // next test.
    uint32_t offset = dest - (p->super_base + 0xC000000u);
    // Row and long counts are stored minus one, which allows up to 64 rows of 32 bytes. Other
    // values are taken as no usable saved picture, and nothing is copied.
    if (rows >= 0 && rows <= 63 && longs >= 0 && longs <= 7 && offset >= GC824_SCREEN &&
        offset < GC824_DRAM_SIZE) {
        uint32_t width = (uint32_t)(longs + 1) * 4, step = skip + width;
        // The end is worked out in 64 bits before any byte is written. With rows = 15, longs = 1
        // and skip = 632, a row is 8 bytes and the step 640, so the copy ends 15 * 640 + 8 = 9608
        // bytes past the offset.
        uint64_t end = offset + (uint64_t)step * (uint32_t)rows + width;
        if (end <= GC824_DRAM_SIZE) {
            // The saved rows lie back to back in guest memory, while on the screen each starts a
            // full step after the last.
            for (int r = 0; r <= rows; r++)
                memory_peek_block(bits + (uint32_t)r * width, p->dram + offset + r * step, width);
            p->display.dirty[DISPLAY_DIRTY_FRAME] = 1;
        }
    }
    // Both longs are set even when the checks above stopped the copy.
    gc824_set_dram32(p, GC824_CB + 0x5F0, 1);
    gc824_set_dram32(p, GC824_CB + 0x5F4, 1);
}
