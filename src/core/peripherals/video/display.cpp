#include "core/peripherals/video/display.h"

#include <cstring>

#include "core/checkpoint.h"
#include "core/shell/debug_services.h"

namespace {

// Converts one row of n pixels (n > 0) into RGBA without the transfer table.
typedef void (*row_fn)(const display_t *d, const uint8_t *src, uint32_t n, uint8_t *out);

inline void put(uint8_t *out, uint8_t r, uint8_t g, uint8_t b)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 255;
}

// A colour-table pixel; black without a table.
inline void put_index(const display_t *d, uint32_t index, uint8_t *out)
{
    if (!d->clut || !d->clut_len) {
        put(out, 0, 0, 0);
        return;
    }
    const uint8_t *e = d->clut + 4 * (index % d->clut_len);
    put(out, e[0], e[1], e[2]);
}

void row_1bpp(const display_t *, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, out += 4) {
        uint8_t v = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        put(out, v, v, v);
    }
}

void row_2bpp(const display_t *d, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, out += 4)
        put_index(d, (src[x >> 2] >> (6 - 2 * (x & 3))) & 3, out);
}

void row_4bpp(const display_t *d, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, out += 4)
        put_index(d, (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4, out);
}

void row_8bpp(const display_t *d, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, out += 4)
        put_index(d, src[x], out);
}

inline uint8_t widen5(uint32_t c)
{
    return (uint8_t)((c << 3) | (c >> 2));
}

inline uint8_t widen6(uint32_t c)
{
    return (uint8_t)((c << 2) | (c >> 4));
}

void row_555(const display_t *, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, src += 2, out += 4) {
        uint32_t w = (uint32_t)src[0] << 8 | src[1];
        put(out, widen5((w >> 10) & 31), widen5((w >> 5) & 31), widen5(w & 31));
    }
}

void row_xrgb(const display_t *, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, src += 4, out += 4)
        put(out, src[1], src[2], src[3]);
}

void row_565(const display_t *, const uint8_t *src, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, src += 2, out += 4) {
        uint32_t w = (uint32_t)src[0] << 8 | src[1];
        put(out, widen5(w >> 11), widen6((w >> 5) & 63), widen5(w & 31));
    }
}

// A format without a rule shows every pixel as colour-table entry 0.
void row_unknown(const display_t *d, const uint8_t *, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, out += 4)
        put_index(d, 0, out);
}

struct format_rule_t {
    const char *name;
    int bpp;
    row_fn row;
};

constexpr format_rule_t kFormats[DISPLAY_FORMAT_COUNT] = {
    {"1bpp", 1, row_1bpp},      {"2bpp", 2, row_2bpp},      {"4bpp", 4, row_4bpp},
    {"8bpp_clut", 8, row_8bpp}, {"16bpp_555", 16, row_555}, {"32bpp_xrgb", 32, row_xrgb},
    {"16bpp_565", 16, row_565},
};

constexpr const char *kHeadType = "display.head";
constexpr size_t kHeadSize = 24;

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

int display_bpp(uint32_t format)
{
    if (format < DISPLAY_FORMAT_COUNT)
        return kFormats[format].bpp;
    debug_unimplemented("src/core/peripherals/video/display", __LINE__, "display_bpp",
                        "display_bpp: pixel format %d has no bits-per-pixel rule", (int)format);
    return 8;
}

const char *display_format_name(uint32_t format)
{
    return format < DISPLAY_FORMAT_COUNT ? kFormats[format].name : nullptr;
}

bool display_shows(const display_t *d)
{
    return d && d->pixels && d->width && d->height;
}

void display_row_rgba(const display_t *d, uint32_t row, uint8_t *out)
{
    if (!d->width)
        return;
    row_fn fn = d->format < DISPLAY_FORMAT_COUNT ? kFormats[d->format].row : row_unknown;
    fn(d, d->pixels + (size_t)d->stride * row, d->width, out);
    if (const uint8_t *t = d->transfer) {
        for (uint32_t x = 0; x < d->width; x++, out += 4) {
            out[0] = t[out[0]];
            out[1] = t[256 + out[1]];
            out[2] = t[512 + out[2]];
        }
    }
}

void display_checkpoint_save(checkpoint_t *stream, const display_t *d)
{
    uint8_t block[kHeadSize] = {};
    if (d) {
        put_le32(block + 0, d->width);
        put_le32(block + 4, d->height);
        put_le32(block + 8, d->stride);
        put_le32(block + 12, d->par_w);
        put_le32(block + 16, d->par_h);
        put_le32(block + 20, d->format);
    }
    ckpt_write(stream, block, sizeof block, kHeadType, __FILE__, __LINE__);
}

void display_checkpoint_load(checkpoint_t *stream, display_t *d)
{
    uint8_t block[kHeadSize];
    ckpt_read(stream, block, sizeof block, kHeadType, __FILE__, __LINE__);
    if (!d || ckpt_failed(stream))
        return;
    d->width = get_le32(block + 0);
    d->height = get_le32(block + 4);
    d->stride = get_le32(block + 8);
    d->par_w = get_le32(block + 12);
    d->par_h = get_le32(block + 16);
    uint32_t format = get_le32(block + 20);
    d->format = format < DISPLAY_FORMAT_COUNT ? format : DISPLAY_1BPP;
}

void display_draw_cursor(uint8_t *pixels, uint32_t stride, uint32_t width, uint32_t height,
                         uint32_t bytes_per_pixel, uint32_t x, uint32_t y, uint32_t first_col,
                         uint32_t first_row, uint32_t size, display_cursor_row_fn row_source,
                         void *arg, const uint32_t colours[2])
{
    if (size > 64)
        size = 64;
    bool draws = bytes_per_pixel != 0 && first_col < size;
    uint8_t codes[64];
    for (uint32_t r = first_row; r < size && y + (r - first_row) < height; r++) {
        row_source(arg, r, codes);
        if (!draws)
            continue;
        uint8_t *line = pixels + (size_t)stride * (y + (r - first_row));
        for (uint32_t c = first_col; c < size && x + (c - first_col) < width; c++) {
            uint8_t *p = line + (size_t)bytes_per_pixel * (x + (c - first_col));
            switch (codes[c]) {
            case 0:
            case 1: {
                uint32_t colour = colours[codes[c]];
                for (uint32_t k = 0; k < bytes_per_pixel; k++) {
                    uint32_t shift = 8 * (bytes_per_pixel - 1 - k);
                    p[k] = shift < 32 ? (uint8_t)(colour >> shift) : 0;
                }
                break;
            }
            case 3:
                for (uint32_t k = 0; k < bytes_per_pixel; k++)
                    p[k] = (uint8_t)~p[k];
                break;
            default:  // 2: transparent
                break;
            }
        }
    }
}
