// The Rage 128 texture sampler: level choice from the level of detail,
// texel addressing in VRAM or AGP memory, the wrap modes, point and
// bilinear filtering in 8-bit fixed point, and the texel formats' ARGB.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/peripherals/pci/cards/rage128_3d.h"

namespace {

constexpr uint32_t kBorder = 0xFFFFFFFFu;  // a wrapped coordinate outside the texture

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

uint32_t grey(uint32_t v)
{
    return argb(255, v, v, v);
}

// A wrapped coordinate, or kBorder.
uint32_t wrap(int64_t k, uint32_t n, uint32_t mode)
{
    switch (mode) {
    case 0:
        // The mask works because n is a power of two, and it wraps negative values as well: -1
        // with n = 8 becomes 7.
        return (uint32_t)(k & (n - 1));
    case 1: {
        // Mirrors over a period of 2n. With n = 8, 9 folds to 6, and -1 becomes 15 and folds to 0.
        const uint32_t m = (uint32_t)(k & (2 * (int64_t)n - 1));
        return m < n ? m : 2 * n - 1 - m;
    }
    case 2:
        return (uint32_t)std::clamp<int64_t>(k, 0, n - 1);
    default:
        return k < 0 || k >= n ? kBorder : (uint32_t)k;
    }
}

// Values beyond 32 bits and NaN all become INT32_MIN. The 64-bit result leaves room for the + 1 of
// the bilinear taps.
int64_t floor_coordinate(double v)
{
    const double f = std::floor(v);
    return f >= -2147483648.0 && f <= 2147483647.0 ? (int64_t)f : INT32_MIN;
}

// A filter weight of 0 to 256; not a number weighs 0.
uint32_t weight(double v)
{
    return !(v > 0.0) ? 0 : v >= 256.0 ? 256 : (uint32_t)v;
}

struct Level {
    uint32_t base, width, height;
};

Level level_of(const rage128_tex_stage_t &t, uint32_t level)
{
    // Each side halves per level but stops at one texel: 64 by 8 at level 4 is 4 by 1.
    const int w = std::max<int>((int)t.width_log2 - (int)level, 0);
    const int h = std::max<int>((int)t.height_log2 - (int)level, 0);
    // The offsets run from the smallest map upward. With size_log2 8 and min_size_log2 3, level 0
    // uses entry 5 and level 5 uses entry 0.
    const int index =
        std::min(std::max<int>((int)t.size_log2 - (int)level - (int)t.min_size_log2, 0), 10);
    // The mask keeps bit 25, by which fetch tells AGP memory from VRAM.
    return {t.offsets[index] & 0x3FFFFFF, 1u << w, 1u << h};
}

uint32_t fetch(const rage128_3d_state_t *st, const rage128_tex_stage_t &t, const Level &lv,
               uint32_t i, uint32_t j)
{
    const uint32_t bits = rage128_texel_bits(t.format);
    if (bits == 0)
        return 0;
    // Counted in bits, with rows packed at exactly the level's width. A 4-bit texel at (3, 1) in a
    // level 8 wide starts at bit 44: byte 5, upper half.
    const uint64_t position = (uint64_t)bits * (i + (uint64_t)j * lv.width);
    const uint64_t address = lv.base + position / 8;
    const uint32_t bytes = std::max<uint32_t>(bits / 8, 1);
    rage128_t *s = st->card;
    uint32_t value = 0;
    // AGP memory is read as the aligned dword around the texel, which is then shifted down. A
    // failed fetch yields raw 0, as does an address past the end of VRAM.
    if (address & (1u << 25)) {
        uint32_t dword = 0;
        if (!rage128_fetch_dwords(s, (uint32_t)address & ~3u, &dword, 1))
            return 0;
        value = dword >> (8 * (address & 3));
        // Four-byte texels skip the mask, since shifting a 32-bit value by 32 is undefined.
        if (bytes < 4)
            value &= (1u << (8 * bytes)) - 1;
    } else {
        if (address + bytes > s->vram_size)
            return 0;
        // An overlap test against the range from gpu_low up to but excluding gpu_high. The sync
        // must come before the bytes are read from vram.
        if (s->gpu && address < s->gpu_high && address + bytes > s->gpu_low)
            rage128_gpu_sync_range(s->gpu, (uint32_t)address, bytes, false);
        for (uint32_t k = 0; k < bytes; k++)
            value |= (uint32_t)s->vram[address + k] << (8 * k);
    }
    if (bits == 4)
        value = (position & 4) ? value >> 4 & 15 : value & 15;
    return value;
}

// One tap: the converted texel and its raw value; the border colour with
// raw 0 outside a bordered texture.
rage128_texel_t tap(const rage128_3d_state_t *st, const rage128_tex_stage_t &t, const Level &lv,
                    int64_t i, int64_t j)
{
    // The two axes wrap independently, and one coordinate outside is enough to give the border
    // colour.
    const uint32_t wi = wrap(i, lv.width, t.control >> 8 & 3);
    const uint32_t wj = wrap(j, lv.height, t.control >> 11 & 3);
    if (wi == kBorder || wj == kBorder)
        return {t.border, 0};
    const uint32_t raw = fetch(st, t, lv, wi, wj);
    return {rage128_texel_to_argb(st->card, t.format, raw, st->scale_3d >> 30 & 1), raw};
}

uint32_t mix(uint32_t a, uint32_t b, uint32_t f)
{
    uint32_t out = 0;
    // Adding 128 rounds to nearest. f = 0 returns a exactly and f = 256 returns b; halfway between
    // 0 and 255 gives 128.
    for (int shift = 0; shift < 32; shift += 8)
        out |= (((a >> shift & 0xFF) * (256 - f) + (b >> shift & 0xFF) * f + 128) >> 8) << shift;
    return out;
}

}  // namespace

uint32_t rage128_texel_bits(uint32_t format)
{
    // A size of 0 marks formats that fetch does not read.
    static constexpr uint8_t kBits[16] = {0, 4, 8, 16, 16, 0, 32, 8, 8, 8, 16, 16, 16, 0, 32, 16};
    return kBits[format & 15];
}

uint32_t rage128_texel_to_argb(rage128_t *card, uint32_t format, uint32_t v, bool alpha)
{
    uint32_t out;
    bool note = false;
    switch (format & 15) {
    case 1:
        out = grey(v & 15);
        note = true;
        break;
    case 2:
        out = grey(v & 0xFF);
        note = true;
        break;
    case 3:
        // The top three bits are repeated below each 5-bit channel so that the full range is
        // reached: 31 becomes 255 and 16 becomes 132.
        out = argb((v & 0x8000) ? 255 : 0, (v >> 10 & 31) * 8 + (v >> 12 & 7),
                   (v >> 5 & 31) * 8 + (v >> 7 & 7), (v & 31) * 8 + (v >> 2 & 7));
        break;
    case 4:
        out = argb(255, (v >> 11 & 31) * 8 + (v >> 13 & 7), (v >> 5 & 63) * 4 + (v >> 9 & 3),
                   (v & 31) * 8 + (v >> 2 & 7));
        break;
    case 6:
        out = v;
        break;
    case 7:
        // The multiplier is 255 / 7 in 16.16 fixed point: 7 gives 255 and 3 gives 109.
        out =
            argb(255, ((v >> 5 & 7) * 2387565) >> 16, ((v >> 2 & 7) * 2387565) >> 16, (v & 3) * 85);
        break;
    case 8:
        out = grey(v & 0xFF);
        break;
    case 9:
        out = argb(v & 0xFF, v & 0xFF, v & 0xFF, v & 0xFF);
        break;
    case 10:
    case 11:
    case 12:
    case 14:
        out = grey(v & 0xFF);
        note = true;
        break;
    case 15:
        out = argb((v >> 12 & 15) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17);
        break;
    default:  // 0, 5 and 13 are not read
        out = 0;
        note = true;
        break;
    }
    // card may be null, in which case the texel is converted without a note.
    if (note && card)
        rage128_3d_note(card, R128_NOTE_GREY_TEXTURE);
    return alpha ? out : out | 0xFF000000u;
}

rage128_texel_t rage128_tex_sample(const rage128_3d_state_t *st, int stage, uint32_t level,
                                   bool bilinear, double s, double t)
{
    const rage128_tex_stage_t &ts = st->stage[stage & 1];
    const Level lv = level_of(ts, level);
    if (!bilinear)
        return tap(st, ts, lv, floor_coordinate(s * lv.width), floor_coordinate(t * lv.height));
    // Half a texel is taken off so that weights are measured between texel centres. With width 8
    // and s = 0.5, u is 3.5, so texels 3 and 4 weigh 128 each.
    const double u = s * lv.width - 0.5, v = t * lv.height - 0.5;
    const int64_t i = floor_coordinate(u), j = floor_coordinate(v);
    const uint32_t fu = weight((u - (double)i) * 256.0), fv = weight((v - (double)j) * 256.0);
    const rage128_texel_t t00 = tap(st, ts, lv, i, j), t10 = tap(st, ts, lv, i + 1, j);
    const rage128_texel_t t01 = tap(st, ts, lv, i, j + 1), t11 = tap(st, ts, lv, i + 1, j + 1);
    const uint32_t top = mix(t00.argb, t10.argb, fu), bottom = mix(t01.argb, t11.argb, fu);
    // Raw values are not blended; the upper left tap's stands for the sample.
    return {mix(top, bottom, fv), t00.raw};
}

rage128_texel_t rage128_tex_lookup(const rage128_3d_state_t *st, int stage, double s, double t,
                                   double lod)
{
    const rage128_tex_stage_t &ts = st->stage[stage & 1];
    const uint32_t minify = ts.control >> 1 & 7;
    const uint32_t n = ts.size_log2 - ts.min_size_log2;
    // Written as a negation so that a NaN level of detail also takes the magnification path, where
    // bit 4 selects the filter.
    if (!(lod > 0.0))
        return rage128_tex_sample(st, stage, 0, ts.control >> 4 & 1, s, t);
    if ((ts.control & 0x80) || minify < 2 || n == 0)
        return rage128_tex_sample(st, stage, 0, minify == 1 || minify == 3 || minify == 5, s, t);
    const bool bilinear = minify == 3 || minify == 5;
    if (minify <= 3) {
        // Nearest level, capped at the smallest map: 1.4 picks level 1 and 1.5 picks level 2.
        const double nearest = std::min(std::floor(lod + 0.5), (double)n);
        return rage128_tex_sample(st, stage, (uint32_t)nearest, bilinear, s, t);
    }
    const double l = std::floor(lod);
    // The last level has no smaller one to blend with.
    if (l >= (double)n)
        return rage128_tex_sample(st, stage, n, bilinear, s, t);
    const uint32_t level = (uint32_t)l;
    // A level of detail of 2.25 blends level 2 with a weight of 64 out of 256 for level 3. The raw
    // value comes from the larger level.
    const uint32_t f = weight((lod - l) * 256.0);
    const rage128_texel_t a = rage128_tex_sample(st, stage, level, bilinear, s, t);
    const rage128_texel_t b = rage128_tex_sample(st, stage, level + 1, bilinear, s, t);
    return {mix(a.argb, b.argb, f), a.raw};
}
