// The Rage 128 3D pixel pipeline: scissors and stipple, the two texture
// combine stages and the light function, colour key, specular, fog, alpha
// test, Z and stencil, blending, dithering, packing, ROP3 and write mask.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/peripherals/pci/cards/rage128_3d.h"

namespace {

// Takes one interpolated pixel from the rasteriser to VRAM. Scissors, a bounds check and stipple
// come first, then texture combining, lighting, colour key, specular, fog and the alpha test.
// Depth and stencil follow, and only a pixel that passes them is blended, dithered, packed and
// written. Colours are integers from 0 to 255 in red, green, blue, alpha order. VRAM is reached
// through helpers that first settle any overlap with memory the host GPU is using.
constexpr uint8_t kDither[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Multiplies two 0 to 255 values as fractions, rounding to nearest: 128 by 128 gives 64.
// Multiplying by 255 returns the other value unchanged.
inline int32_t m(int32_t x, int32_t y)
{
    return (x * y + 127) / 255;
}

inline int32_t clamp255(int32_t v)
{
    return std::clamp(v, 0, 255);
}

inline int32_t sat(int32_t v)
{
    return std::min(v, 255);
}

int32_t channel(uint32_t argb, int c)  // 0 red, 1 green, 2 blue, 3 alpha
{
    return (int32_t)(argb >> (c == 3 ? 24 : 16 - 8 * c) & 0xFF);
}

// Truncates, so 254.9 gives 254. Limits are tested while the value is still a double, so huge
// values never reach the cast, and NaN fails both tests and gives 0.
int32_t to_channel(double v)
{
    const double t = std::trunc(v);
    return t >= 255.0 ? 255 : t > 0.0 ? (int32_t)t : 0;
}

// Only the low three bits of the code count, so callers can pass a shifted register unmasked. Code
// 0 never passes.
bool compare(uint32_t function, uint64_t a, uint64_t b)
{
    switch (function & 7) {
    case 1:
        return a < b;
    case 2:
        return a <= b;
    case 3:
        return a == b;
    case 4:
        return a >= b;
    case 5:
        return a > b;
    case 6:
        return a != b;
    case 7:
        return true;
    default:
        return false;
    }
}

// A half-open overlap test, in 64 bits so that offset plus length can't wrap. Ranges that merely
// touch don't overlap.
bool overlaps_gpu(const rage128_t *s, uint64_t offset, uint64_t length)
{
    return s->page_stamps && s->gpu && offset < s->gpu_high && offset + length > s->gpu_low;
}

uint32_t read_le(rage128_t *s, uint64_t offset, uint32_t n)
{
    // The sync has to come before the bytes are read, or the value could predate the GPU's
    // drawing.
    if (overlaps_gpu(s, offset, n))
        rage128_gpu_sync_range(s->gpu, (uint32_t)offset, n, false);
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; k++)
        v |= (uint32_t)s->vram[offset + k] << (8 * k);
    return v;
}

void write_le(rage128_t *s, uint64_t offset, uint32_t n, uint32_t v)
{
    // Stamps the pages and settles the GPU's range before the bytes change, so a sync can't land
    // on top of the new value.
    rage128_vram_prepare_write(s, (uint32_t)offset, n, true);
    for (uint32_t k = 0; k < n; k++)
        s->vram[offset + k] = (uint8_t)(v >> (8 * k));
}

// Colours of the combine: four channels, alpha last.
struct Colour {
    int32_t c[4];
};

Colour unpack(uint32_t argb)
{
    return {{channel(argb, 0), channel(argb, 1), channel(argb, 2), channel(argb, 3)}};
}

// One combine function on operands A and B; X is the texel's own value.
int32_t combine_fn(uint32_t code, int32_t x, int32_t a, int32_t b, int32_t da, int32_t ta,
                   int32_t ka, int32_t pa, int32_t kc, int stage, bool alpha)
{
    switch (code & 15) {
    case 0:
        return x;
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return m(a, b);
    case 4:
        return sat(2 * m(a, b));
    case 5:
        return sat(4 * m(a, b));
    case 6:
        return sat(a + b);
    case 7:
        // A signed add with 128 as zero, clamped before the bias is removed: 200 + 100 gives 172.
        return std::clamp(a + b, 128, 383) - 128;
    case 8:
        return sat(m(a, da) + m(b, 255 - da));
    case 9:
        return sat(m(a, ta) + m(b, 255 - ta));
    case 10:
        return sat(m(a, ka) + m(b, 255 - ka));
    case 11:
        return sat(a + m(b, 255 - ta));
    case 12:
        // Stage 0 has no earlier stage, so it blends by the texel's alpha where stage 1 uses the
        // alpha of the previous result.
        return stage == 0 ? sat(m(a, ta) + m(b, 255 - ta)) : sat(m(a, pa) + m(b, 255 - pa));
    case 13:
        return sat(a + m(b, ta));
    case 14:
        // The signed add doubled: 100 and 100 give 400 - 256 = 144.
        return std::clamp(2 * a + 2 * b, 256, 511) - 256;
    default:
        // The colour channels blend by the constant's matching channel, the alpha channel by its
        // alpha.
        return alpha ? sat(m(a, ka) + m(b, 255 - ka)) : sat(m(a, kc) + m(b, 255 - kc));
    }
}

// Decodes one combine register. Colour takes its function from bits 0 to 3, operand A from bits 4
// to 7 and B from bits 10 to 13. Alpha takes its function from bits 14 to 17, A from 18 to 21 and
// B from 25 to 27. Selector codes not listed fall back to the texel for A and the previous colour
// for B.
Colour combine_stage(uint32_t cc, int stage, const Colour &t, const Colour &p, const Colour &d,
                     const Colour &k)
{
    Colour out;
    const int32_t ta = t.c[3], pa = p.c[3], da = d.c[3], ka = k.c[3];
    for (int c = 0; c < 3; c++) {
        int32_t a;
        switch (cc >> 4 & 15) {
        case 0:
            a = k.c[c];
            break;
        case 1:
            a = 255 - k.c[c];
            break;
        case 5:
            a = 255 - t.c[c];
            break;
        case 6:
            a = ta;
            break;
        case 7:
            a = 255 - ta;
            break;
        case 8:
            a = p.c[c];
            break;
        default:
            a = t.c[c];
            break;
        }
        int32_t b;
        switch (cc >> 10 & 15) {
        case 2:
            b = k.c[c];
            break;
        case 3:
            b = ka;
            break;
        case 5:
            b = da;
            break;
        case 9:
            b = pa;
            break;
        default:
            b = p.c[c];
            break;
        }
        out.c[c] = combine_fn(cc & 15, t.c[c], a, b, da, ta, ka, pa, k.c[c], stage, false);
    }
    const uint32_t af = cc >> 18 & 15;
    const int32_t a = af == 0 ? ka : af == 1 ? 255 - ka : af == 7 ? 255 - ta : ta;
    const uint32_t ai = cc >> 25 & 7;
    const int32_t b = ai == 1 ? ka : ai == 2 ? da : pa;
    // The constant colour argument is 0 because the alpha path of combine_fn never reads it.
    out.c[3] = combine_fn(cc >> 14 & 15, ta, a, b, da, ta, ka, pa, 0, stage, true);
    return out;
}

// Joins the combined texture colour ct with the diffuse colour dc. Two alphas are in play: t0a is
// the first stage's texel alpha, while at is the alpha left by the combine stages.
int32_t light_colour(uint32_t code, int32_t ct, int32_t dc, int32_t da, int32_t at, int32_t t0a,
                     int32_t ka, int32_t kc)
{
    switch (code & 15) {
    case 0:
    case 1:
        return ct;
    case 2:
        return dc;
    case 3:
        return m(dc, ct);
    case 4:
        return sat(2 * m(dc, ct));
    case 5:
        return sat(4 * m(dc, ct));
    case 6:
        return sat(dc + ct);
    case 7:
        return std::clamp(dc + ct, 128, 383) - 128;
    case 8:
        return sat(m(ct, da) + m(dc, 255 - da));
    case 9:
        return sat(m(ct, t0a) + m(dc, 255 - t0a));
    case 10:
        return sat(m(ct, ka) + m(dc, 255 - ka));
    case 11:
        return sat(ct + m(dc, 255 - t0a));
    case 12:
        return sat(m(ct, at) + m(dc, 255 - at));
    case 13:
        return sat(ct + m(dc, t0a));
    case 14:
        return std::clamp(2 * ct + 2 * dc, 256, 511) - 256;
    default:
        return sat(m(ct, kc) + m(dc, 255 - kc));
    }
}

int32_t light_alpha(uint32_t code, int32_t at, int32_t da)
{
    switch (code & 7) {
    case 2:
        return da;
    case 3:
        return m(at, da);
    case 4:
        return sat(2 * m(at, da));
    case 5:
        return sat(4 * m(at, da));
    case 6:
        return sat(at + da);
    case 7:
        return std::clamp(at + da, 128, 383) - 128;
    default:
        return at;
    }
}

bool scissored(const rage128_3d_state_t *st, int32_t col, int32_t row)
{
    // The right and bottom edges are inside the rectangle, so equal left and right still leave one
    // column.
    if (col < st->sc_left || col > st->sc_right || row < st->sc_top || row > st->sc_bottom)
        return true;
    bool any_inclusive = false, in_inclusive = false;
    for (int k = 0; k < 3; k++) {
        // Each auxiliary rectangle has two bits, enable and then exclude. A value of 5 enables
        // rectangles 0 and 1 as inclusive, and a pixel in either passes. A pixel inside an
        // excluding one is dropped at once.
        if (!(st->aux_cntl >> (2 * k) & 1))
            continue;
        const int32_t *r = st->aux[k];
        const bool inside = col >= r[0] && col <= r[1] && row >= r[2] && row <= r[3];
        if (st->aux_cntl >> (2 * k + 1) & 1) {
            if (inside)
                return true;
        } else {
            any_inclusive = true;
            in_inclusive = in_inclusive || inside;
        }
    }
    // Scissor registers are signed and may admit negative positions, which would wrap when the
    // address is worked out in unsigned arithmetic.
    return (any_inclusive && !in_inclusive) || col < 0 || row < 0;
}

Colour destination_colour(uint32_t format, uint32_t v)
{
    switch (format) {
    case 3:
        // Widens each field to the full range, so 31 becomes 255 and 16 becomes 131. The single
        // alpha bit is all or nothing.
        return {{(int32_t)(v >> 10 & 31) * 255 / 31, (int32_t)(v >> 5 & 31) * 255 / 31,
                 (int32_t)(v & 31) * 255 / 31, (v & 0x8000) ? 255 : 0}};
    case 4:
        return {{(int32_t)(v >> 11 & 31) * 255 / 31, (int32_t)(v >> 5 & 63) * 255 / 63,
                 (int32_t)(v & 31) * 255 / 31, 255}};
    case 6:
        return unpack(v);
    case 7:
        return unpack(rage128_texel_to_argb(nullptr, 7, v & 0xFF, false));
    case 15:
        return {{(int32_t)(v >> 8 & 15) * 17, (int32_t)(v >> 4 & 15) * 17, (int32_t)(v & 15) * 17,
                 (int32_t)(v >> 12 & 15) * 17}};
    default:
        // One-byte formats read back as an opaque grey.
        return {{(int32_t)(v & 0xFF), (int32_t)(v & 0xFF), (int32_t)(v & 0xFF), 255}};
    }
}

int32_t blend_factor(uint32_t code, int c, const Colour &src, const Colour &dst)
{
    const int32_t sa = src.c[3], da = dst.c[3];
    switch (code) {
    case 1:
        return 255;
    case 2:
        return src.c[c];
    case 3:
        return 255 - src.c[c];
    case 4:
        return sa;
    case 5:
        return 255 - sa;
    case 6:
        return da;
    case 7:
        return 255 - da;
    case 8:
        return dst.c[c];
    case 9:
        return 255 - dst.c[c];
    case 10:
        // The saturating factor: source alpha, limited to the room the destination alpha leaves.
        // The alpha channel itself uses 255.
        return c == 3 ? 255 : std::min(sa, 255 - da);
    default:
        return 0;
    }
}

Colour blend(const rage128_3d_state_t *st, const Colour &src, uint32_t raw_dst)
{
    const Colour dst = destination_colour(st->colour_format, raw_dst);
    uint32_t sf = st->misc_3d >> 16 & 15, df = st->misc_3d >> 20 & 15;
    if (df >= 11)
        df = 0;
    // Source codes 11 and 12 set both factors, source alpha with its inverse or the reverse, and
    // override the destination code. This must follow the destination check above.
    if (sf == 11) {
        sf = 4;
        df = 5;
    } else if (sf == 12) {
        sf = 5;
        df = 4;
    } else if (sf >= 13) {
        sf = 0;
    }
    Colour out;
    for (int c = 0; c < 4; c++) {
        const int32_t s = m(blend_factor(sf, c, src, dst), src.c[c]);
        const int32_t d = m(blend_factor(df, c, src, dst), dst.c[c]);
        // Sums and differences either clamp or wrap: 200 + 100 gives 255 or 44, and 50 - 100 gives
        // 0 or 206.
        switch (st->misc_3d >> 12 & 3) {
        case 0:
            out.c[c] = sat(s + d);
            break;
        case 1:
            out.c[c] = (s + d) & 255;
            break;
        case 2:
            out.c[c] = clamp255(s - d);
            break;
        default:
            out.c[c] = (s - d) & 255;
            break;
        }
    }
    return out;
}

// Adds the dither amount q, 0 to 15, scaled to stay below one step of each field, then drops the
// low bits. For five bits the step is 8 and q / 2 is at most 7, so a red of 100 packs as 12 when q
// is 0 and as 13 from q = 8.
uint32_t pack(uint32_t format, Colour p, int32_t q)
{
    int32_t &r = p.c[0], &g = p.c[1], &b = p.c[2], &a = p.c[3];
    switch (format) {
    case 3:
        r = sat(r + q / 2), g = sat(g + q / 2), b = sat(b + q / 2);
        return (uint32_t)((r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3 | (a > 127 ? 0x8000 : 0));
    case 4:
        r = sat(r + q / 2), g = sat(g + q / 4), b = sat(b + q / 2);
        return (uint32_t)((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
    case 6:
        return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    case 7:
        r = sat(r + 2 * q), g = sat(g + 2 * q), b = sat(b + 4 * q);
        return (uint32_t)((r & 0xE0) | ((g >> 3) & 0x1C) | b >> 6);
    case 15:
        a = sat(a + q), r = sat(r + q), g = sat(g + q), b = sat(b + q);
        return (uint32_t)((a & 0xF0) << 8 | (r & 0xF0) << 4 | (g & 0xF0) | b >> 4);
    default:
        return (uint32_t)g;
    }
}

// Step 12: false when the Z or stencil test fails.
bool depth_stencil(const rage128_3d_state_t *st, int32_t col, int32_t row, double z)
{
    rage128_t *s = st->card;
    const uint32_t pc = st->pixel_cntl, zc = st->z_sten_cntl;
    const bool z_test = pc & 1;
    // Stencil lives in the top byte beside a 24-bit depth, so other depth sizes ignore the stencil
    // enable.
    const bool stencil = (pc & 8) && st->z_mask == 0xFFFFFF;
    if (!z_test && !stencil)
        return true;
    const uint64_t za = st->z_offset + (uint64_t)row * st->z_pitch + (uint64_t)col * st->z_bytes;
    if (za + st->z_bytes > s->vram_size)
        return false;
    const uint32_t w = read_le(s, za, st->z_bytes);
    // The negated test sends NaN to 0 as well. With 16 bits, a depth of 0.5 becomes 32767.
    const uint64_t zf = !(z > 0.0) ? 0
                        : z >= 1.0 ? st->z_mask
                                   : (uint64_t)std::trunc(z * (double)st->z_mask);
    bool z_pass = true;
    if (z_test) {
        const uint64_t stored = st->z_mask == 0xFFFFFF ? w & 0xFFFFFFu : w;
        z_pass = compare(zc >> 4, zf, stored);
    }
    bool s_pass = true;
    uint32_t next = w;
    if (stencil) {
        const uint32_t sv = w >> 24, ref = st->stencil_ref & 0xFF;
        const uint32_t cmask = st->stencil_ref >> 16 & 0xFF, wmask = st->stencil_ref >> 24;
        s_pass = compare(zc >> 12, ref & cmask, sv & cmask);
        // Picks one of three operations: stencil failed, both passed, or only depth failed. With
        // the Z test off, depth counts as passed.
        const uint32_t op = !s_pass ? zc >> 16 & 7 : z_pass ? zc >> 20 & 7 : zc >> 24 & 7;
        // Only bits set in the write mask change; the others keep the stored stencil value.
        const uint32_t sn = ((rage128_stencil_op(op, sv, ref) & wmask) | (sv & ~wmask)) & 0xFF;
        next = (w & 0xFFFFFFu) + (sn << 24);
    }
    // Takes the stencil byte from next, not from w, so the update made just above is kept.
    if (z_test && z_pass && s_pass && (pc & 2))
        next = (uint32_t)zf | (st->z_mask == 0xFFFFFF ? next & 0xFF000000u : 0);
    // Also reached after a failed test, since a failure may still change the stencil. An unchanged
    // word is skipped, which avoids the page stamps and GPU sync of a write.
    if (next != w)
        write_le(s, za, st->z_bytes, next);
    return z_pass && s_pass;
}

}  // namespace

// Decodes the 2D drawing state afresh on each call, so the brush follows the current registers.
// Only the result of the brush call is used, and the colour it produces is discarded.
bool rage128_3d_stipple(rage128_t *s, uint32_t column, uint32_t row)
{
    rage128_2d_op_t op;
    rage128_2d_decode(s, &op);
    uint32_t value;
    return rage128_brush_pixel(s, &op, (int32_t)column, (int32_t)row, &value);
}

// Increment and decrement stop at 255 and 0. Code 0 and the unlisted codes keep the value.
uint32_t rage128_stencil_op(uint32_t op, uint32_t value, uint32_t reference)
{
    switch (op & 7) {
    case 1:
        return 0;
    case 2:
        return reference;
    case 3:
        return std::min<uint32_t>(value + 1, 255);
    case 4:
        return value ? value - 1 : 0;
    case 5:
        return ~value & 0xFF;
    default:
        return value;
    }
}

void rage128_vram_prepare_write(rage128_t *s, uint32_t offset, uint32_t length, bool write)
{
    if (!s->page_stamps || length == 0)
        return;
    if (write && s->vram_size) {
        const uint64_t last_page = ((uint64_t)s->vram_size - 1) >> 12;
        // Uses the last byte touched, so a range crossing a 4 KB boundary stamps both pages:
        // offset 0xFFE with length 4 covers pages 0 and 1. The limit keeps the index within VRAM.
        const uint64_t end = std::min<uint64_t>(((uint64_t)offset + length - 1) >> 12, last_page);
        for (uint64_t p = offset >> 12; p <= end; p++)
            s->page_stamps[p] = ++s->stamp_counter;
    }
    if (overlaps_gpu(s, offset, length))
        rage128_gpu_sync_range(s->gpu, offset, length, write);
}

void rage128_3d_pixel(const rage128_3d_state_t *st, int32_t col, int32_t row,
                      const rage128_pixel_attrs_t *px)
{
    rage128_t *s = st->card;
    if (scissored(st, col, row))
        return;
    const uint32_t bpp = st->bytes_per_pixel;
    const uint64_t a = st->colour_offset + (uint64_t)row * st->colour_pitch + (uint64_t)col * bpp;
    // Must precede any access to the colour buffer, because pitch and offset come from registers
    // and can point past the end of VRAM.
    if (a + bpp > s->vram_size)
        return;
    if (st->stipple && !rage128_3d_stipple(s, (uint32_t)col & 255, (uint32_t)row & 255))
        return;
    const uint32_t pc = st->pixel_cntl;
    const Colour d = {{to_channel(px->diffuse[0]), to_channel(px->diffuse[1]),
                       to_channel(px->diffuse[2]), to_channel(px->diffuse[3])}};
    // The result starts as the diffuse colour and d stays untouched, since the combine and light
    // steps still need the original.
    Colour colour = d;
    if (st->stage[0].enabled) {
        const Colour k = unpack(st->const_colour);
        const rage128_texel_t t0 = rage128_tex_lookup(st, 0, px->s0, px->t0, px->lod[0]);
        const Colour t0c = unpack(t0.argb);
        // The first stage has no previous result, so diffuse is passed in that place too.
        Colour ct = combine_stage(st->stage[0].combine, 0, t0c, d, d, k);
        if (st->stage[1].enabled) {
            const rage128_texel_t t1 = rage128_tex_lookup(st, 1, px->s1, px->t1, px->lod[1]);
            ct = combine_stage(st->stage[1].combine, 1, unpack(t1.argb), ct, d, k);
        }
        for (int c = 0; c < 3; c++)
            colour.c[c] =
                light_colour(pc >> 14, ct.c[c], d.c[c], d.c[3], ct.c[3], t0c.c[3], k.c[3], k.c[c]);
        colour.c[3] = light_alpha(pc >> 18, ct.c[3], d.c[3]);
        const uint32_t key_mode = st->misc_3d >> 30 & 3;
        if ((pc & (1u << 12)) && key_mode != 1) {
            // Compares the first stage's raw texel, not its converted colour, in the masked bits.
            // Mode 0 drops the pixel, mode 1 keeps it, 2 drops a match and 3 drops a mismatch.
            const uint32_t key = (t0.raw ^ st->colour_key) & st->colour_key_mask;
            if (key_mode == 0 || (key_mode == 2 && key == 0) || (key_mode == 3 && key != 0))
                return;
        }
        if ((pc & (1u << 13)) && !(t0.argb >> 24 & 1))
            return;
    }
    if (pc & (1u << 11))
        for (int c = 0; c < 3; c++)
            colour.c[c] = sat(colour.c[c] + to_channel(px->specular[c]));
    if (pc & (1u << 7)) {
        int32_t f;
        if (st->misc_3d & (1u << 14)) {
            const double zt = std::trunc(px->z * 255.0);
            // The clamp keeps the cast to integer defined for extreme depths. The index then wraps
            // at 256: a depth of 0.5 reads entry 127.
            const int64_t index = std::isfinite(zt) ? (int64_t)std::clamp(zt, -1e15, 1e15) : 0;
            f = st->fog_table[index & 255];
        } else {
            f = to_channel(px->fog);
        }
        for (int c = 0; c < 3; c++)
            colour.c[c] = sat(m(colour.c[c], f) + m(channel(st->fog_colour, c), 255 - f));
    }
    // Runs before the depth step so that a pixel rejected by its alpha changes neither depth nor
    // stencil.
    if ((pc & (1u << 10)) && !compare(st->misc_3d >> 24, (uint64_t)colour.c[3], st->misc_3d & 0xFF))
        return;
    if (!depth_stencil(st, col, row, px->z))
        return;
    const uint32_t dest = read_le(s, a, bpp);
    const bool blending = pc & (1u << 9);
    if (blending)
        colour = blend(st, colour, dest);
    int32_t q = 0;
    const bool no_table = blending && (st->scale_3d & 0x0A) == 0x0A;
    // The 4 by 4 pattern repeats over the screen: column 5, row 2 picks entry 9, which is 11.
    // Blending with both scale_3d bits of 0x0A set turns the table off.
    if ((pc & (1u << 8)) && !no_table)
        q = kDither[(col & 3) + 4 * (row & 3)];
    else if (st->scale_3d & 0x10)
        q = 8;
    uint32_t pixel = pack(st->colour_format, colour, q);
    // 0xCC is the plain source copy. Other codes work on packed pixels, with the brush colour
    // taken from the live register and not from the snapshot.
    if (st->rop3 != 0xCC) {
        rage128_3d_note(s, R128_NOTE_ROP3);
        pixel = rage128_rop3(st->rop3, s->regs[R128_BRUSH_FG / 4], pixel, dest);
    }
    // Four-byte pixels need their own case because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = bpp == 4 ? 0xFFFFFFFFu : (1u << (8 * bpp)) - 1;
    // Takes the new pixel where the write mask is 1 and keeps the old bits elsewhere: 0x1234 over
    // 0xABCD with mask 0x00FF gives 0xAB34.
    const uint32_t out = (((pixel ^ dest) & st->write_mask) ^ dest) & mask;
    write_le(s, a, bpp, out);
}
