#include "core/peripherals/video/display.h"

#include <bit>
#include <cstring>

#include "core/checkpoint.h"
#include "core/shell/debug_services.h"

namespace {

// An RGBA word in memory order (red, green, blue, 255).
inline uint32_t rgba_word(uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t bytes[4] = {r, g, b, 255};
    uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
}

inline void put_word(uint8_t *out, uint32_t w)
{
    std::memcpy(out, &w, 4);
}

// The row loops do little a pixel; unrolled, the loop's own count and branch
// stop costing as much as the conversion.
#if defined(__GNUC__) && !defined(__clang__)
#define TQ_ROW_UNROLL _Pragma("GCC unroll 4")
#else
#define TQ_ROW_UNROLL
#endif

// Each row converter takes the tables the converter built for the picture and
// does one table lookup a pixel (a nibble of four at 1 bit), so no step looks
// at the format, the colour table or the transfer table again.

void row_1bpp(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    uint32_t whole = n >> 3;
    for (uint32_t i = 0; i < whole; i++, out += 32) {
        std::memcpy(out, c->mono[src[i] >> 4], 16);
        std::memcpy(out + 16, c->mono[src[i] & 15], 16);
    }
    for (uint32_t x = whole << 3; x < n; x++, out += 4)
        put_word(out, c->mono[(src[x >> 3] >> (4 - (x & 4))) & 15][x & 3]);
}

void row_2bpp(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    uint32_t whole = n >> 2;
    for (uint32_t i = 0; i < whole; i++, out += 16) {
        uint32_t b = src[i];
        put_word(out, c->words[b >> 6]);
        put_word(out + 4, c->words[(b >> 4) & 3]);
        put_word(out + 8, c->words[(b >> 2) & 3]);
        put_word(out + 12, c->words[b & 3]);
    }
    for (uint32_t x = whole << 2; x < n; x++, out += 4)
        put_word(out, c->words[(src[x >> 2] >> (6 - 2 * (x & 3))) & 3]);
}

void row_4bpp(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    uint32_t pairs = n >> 1;
    TQ_ROW_UNROLL
    for (uint32_t i = 0; i < pairs; i++, out += 8) {
        put_word(out, c->words[src[i] >> 4]);
        put_word(out + 4, c->words[src[i] & 15]);
    }
    if (n & 1)
        put_word(out, c->words[src[pairs] >> 4]);
}

void row_8bpp(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    TQ_ROW_UNROLL
    for (uint32_t x = 0; x < n; x++, out += 4)
        put_word(out, c->words[src[x]]);
}

inline uint8_t widen5(uint32_t c)
{
    return (uint8_t)((c << 3) | (c >> 2));
}

inline uint8_t widen6(uint32_t c)
{
    return (uint8_t)((c << 2) | (c >> 4));
}

// The 16-bit formats look each component up in a table of its channel's word
// (alpha carried in the red one).
void row_555(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    const uint32_t *red = c->channel[0], *green = c->channel[1], *blue = c->channel[2];
    TQ_ROW_UNROLL
    for (uint32_t x = 0; x < n; x++, src += 2, out += 4) {
        uint32_t w = (uint32_t)src[0] << 8 | src[1];
        put_word(out, red[(w >> 10) & 31] | green[(w >> 5) & 31] | blue[w & 31]);
    }
}

void row_565(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    const uint32_t *red = c->channel[0], *green = c->channel[1], *blue = c->channel[2];
    TQ_ROW_UNROLL
    for (uint32_t x = 0; x < n; x++, src += 2, out += 4) {
        uint32_t w = (uint32_t)src[0] << 8 | src[1];
        put_word(out, red[w >> 11] | green[(w >> 5) & 63] | blue[w & 31]);
    }
}

// Without a transfer or gamma table a 16-bit pixel's widening only places
// bits, so each of its two bytes has a word of its own and the pixel is the
// two words ORed (green's bits straddle the bytes).
void row_16_split(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    const uint32_t *high = c->channel[0], *low = c->channel[1];
    TQ_ROW_UNROLL
    for (uint32_t x = 0; x < n; x++, src += 2, out += 4)
        put_word(out, high[src[0]] | low[src[1]]);
}

void row_xrgb(const display_converter_t *c, const uint8_t *src, uint32_t n, uint8_t *out)
{
    const uint32_t *red = c->channel[0], *green = c->channel[1], *blue = c->channel[2];
    TQ_ROW_UNROLL
    for (uint32_t x = 0; x < n; x++, src += 4, out += 4)
        put_word(out, red[src[1]] | green[src[2]] | blue[src[3]]);
}

// Without a transfer or gamma table the bytes x, r, g, b only move: read as a
// word, red, green and blue are one byte away from where they go.
void row_xrgb_plain(const display_converter_t *, const uint8_t *src, uint32_t n, uint8_t *out)
{
    TQ_ROW_UNROLL
    for (uint32_t x = 0; x < n; x++, src += 4, out += 4) {
        uint32_t w;
        std::memcpy(&w, src, 4);
        if constexpr (std::endian::native == std::endian::little)
            w = (w >> 8) | 0xFF000000u;
        else
            w = (w << 8) | 0xFFu;
        put_word(out, w);
    }
}

// A format without a rule shows every pixel as colour-table entry 0.
void row_unknown(const display_converter_t *c, const uint8_t *, uint32_t n, uint8_t *out)
{
    for (uint32_t x = 0; x < n; x++, out += 4)
        put_word(out, c->words[0]);
}

struct format_rule_t {
    const char *name;
    int bpp;
};

constexpr format_rule_t kFormats[DISPLAY_FORMAT_COUNT] = {
    {"1bpp", 1},       {"2bpp", 2},        {"4bpp", 4},       {"8bpp_clut", 8},
    {"16bpp_555", 16}, {"32bpp_xrgb", 32}, {"16bpp_565", 16},
};

// The per-channel curve a converted component passes through: the transfer
// table, then (for the host frame) the gamma table; NULL when both are absent.
struct channel_map_t {
    uint8_t byte[3][256];
    bool identity;
};

void build_map(channel_map_t *m, const uint8_t *transfer, const uint8_t *gamma)
{
    m->identity = !transfer && !gamma;
    for (int c = 0; c < 3; c++)
        for (int v = 0; v < 256; v++) {
            uint8_t out = transfer ? transfer[256 * c + v] : (uint8_t)v;
            m->byte[c][v] = gamma ? gamma[256 * c + out] : out;
        }
}

inline uint32_t mapped_word(const channel_map_t *m, uint8_t r, uint8_t g, uint8_t b)
{
    return rgba_word(m->byte[0][r], m->byte[1][g], m->byte[2][b]);
}

// The colour-table entries 0..count-1 (black without a table).
void build_indexed(display_converter_t *c, const display_t *d, const channel_map_t *m,
                   uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        if (!d->clut || !d->clut_len) {
            c->words[i] = mapped_word(m, 0, 0, 0);
            continue;
        }
        const uint8_t *e = d->clut + 4 * (i % d->clut_len);
        c->words[i] = mapped_word(m, e[0], e[1], e[2]);
    }
}

// Channel words for component values 0..count-1, widened by widen; red's
// words carry the alpha byte.
void build_channels(display_converter_t *c, const channel_map_t *m, const uint32_t count[3],
                    uint8_t (*const widen[3])(uint32_t))
{
    for (int ch = 0; ch < 3; ch++)
        for (uint32_t v = 0; v < count[ch]; v++) {
            uint8_t bytes[4] = {0, 0, 0, 0};
            bytes[ch] = m->byte[ch][widen[ch](v)];
            if (ch == 0)
                bytes[3] = 255;
            std::memcpy(&c->channel[ch][v], bytes, 4);
        }
}

// The two byte tables of row_16_split: every 16-bit value decodes as the
// widened components of its high byte's bits ORed with those of its low
// byte's bits, green_bits being 5 or 6.
void build_split(display_converter_t *c, uint32_t green_bits)
{
    uint32_t green_shift = 5, red_shift = 5 + green_bits;
    for (uint32_t v = 0; v < 256; v++)
        for (int half = 0; half < 2; half++) {
            uint32_t w = half ? v : v << 8;
            uint32_t r = (w >> red_shift) & 31, g = (w >> green_shift) & ((1u << green_bits) - 1),
                     b = w & 31;
            uint8_t bytes[4] = {widen5(r), green_bits == 6 ? widen6(g) : widen5(g), widen5(b),
                                (uint8_t)(half ? 0 : 255)};
            std::memcpy(&c->channel[half][v], bytes, 4);
        }
}

uint8_t widen8(uint32_t c)
{
    return (uint8_t)c;
}

uint8_t widen5_fn(uint32_t c)
{
    return widen5(c);
}

uint8_t widen6_fn(uint32_t c)
{
    return widen6(c);
}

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

// A 16-bit format with green_bits of green: byte tables when the bits only
// move, else a table a channel.
void init_16bit(display_converter_t *c, const channel_map_t *m, uint32_t green_bits)
{
    if (m->identity) {
        build_split(c, green_bits);
        c->row = row_16_split;
        return;
    }
    const uint32_t count[3] = {32, 1u << green_bits, 32};
    uint8_t (*const widen[3])(uint32_t) = {widen5_fn, green_bits == 6 ? widen6_fn : widen5_fn,
                                           widen5_fn};
    build_channels(c, m, count, widen);
    c->row = green_bits == 6 ? row_565 : row_555;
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

void display_converter_init(display_converter_t *c, const display_t *d, const uint8_t *gamma)
{
    c->display = d;
    channel_map_t map;
    build_map(&map, d->transfer, gamma);
    switch (d->format) {
    case DISPLAY_1BPP: {
        // A set bit is black, a clear one white; each nibble's four words.
        uint32_t white = mapped_word(&map, 255, 255, 255), black = mapped_word(&map, 0, 0, 0);
        for (uint32_t nibble = 0; nibble < 16; nibble++)
            for (uint32_t k = 0; k < 4; k++)
                c->mono[nibble][k] = (nibble >> (3 - k)) & 1 ? black : white;
        c->row = row_1bpp;
        break;
    }
    case DISPLAY_2BPP:
        build_indexed(c, d, &map, 4);
        c->row = row_2bpp;
        break;
    case DISPLAY_4BPP:
        build_indexed(c, d, &map, 16);
        c->row = row_4bpp;
        break;
    case DISPLAY_8BPP_CLUT:
        build_indexed(c, d, &map, 256);
        c->row = row_8bpp;
        break;
    case DISPLAY_16BPP_555:
        init_16bit(c, &map, 5);
        break;
    case DISPLAY_16BPP_565:
        init_16bit(c, &map, 6);
        break;
    case DISPLAY_32BPP_XRGB: {
        if (map.identity) {
            c->row = row_xrgb_plain;
            break;
        }
        static constexpr uint32_t count[3] = {256, 256, 256};
        static constexpr uint8_t (*const widen[3])(uint32_t) = {widen8, widen8, widen8};
        build_channels(c, &map, count, widen);
        c->row = row_xrgb;
        break;
    }
    default:
        build_indexed(c, d, &map, 1);
        c->row = row_unknown;
        break;
    }
}

void display_converter_row(const display_converter_t *c, uint32_t row, uint8_t *out)
{
    const display_t *d = c->display;
    if (!d->width)
        return;
    c->row(c, d->pixels + (size_t)d->stride * row, d->width, out);
}

void display_row_rgba(const display_t *d, uint32_t row, uint8_t *out)
{
    if (!d->width)
        return;
    display_converter_t c;
    display_converter_init(&c, d, nullptr);
    display_converter_row(&c, row, out);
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
