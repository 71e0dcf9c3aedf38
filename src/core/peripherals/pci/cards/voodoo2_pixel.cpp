// What happens to a Voodoo2 pixel after texturing: stipple, colour and alpha
// combine, chroma key, fog, alpha test and mask, depth test, blending with
// the frame buffer, dithering to RGB 565, the writes and the counters.
#include <array>
#include <cstdint>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

namespace {

// Rows by dither value, columns by colour value; built at compile time, so
// they exist before any walker runs.
using DitherTable = std::array<std::array<uint8_t, 256>, 16>;
// Each entry is (step * i + range * j) / 255 in integer division, so a higher row reaches the next
// output level at a lower colour. With step 15 and range 31, colour 4 gives 124 / 255 = 0 in row 0
// but (135 + 124) / 255 = 1 in row 9. The steps are small enough that colour 255 stays at range in
// row 15 too, so a result cannot spill into the neighbouring 565 field.
constexpr DitherTable make_dither(int step, int range)
{
    DitherTable t{};
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 256; j++)
            t[i][j] = (uint8_t)((step * i + range * j) / 255);
    return t;
}
constexpr DitherTable dither5 = make_dither(15, 31);
constexpr DitherTable dither6 = make_dither(13, 63);

// Indexed [y][x]; the entries are row numbers of the tables above and must stay within 0..15.
constexpr uint8_t DITHER4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr uint8_t DITHER2[2][2] = {{0, 8}, {12, 4}};

inline void count(voodoo2_raster_target_t *target, int which)
{
    target->counters[which] = (target->counters[which] + 1) & 0xFFFFFF;
}

// c is 0 for red, 1 for green and 2 for blue; bits above 23 are ignored, so an ARGB texel can be
// passed as it is.
inline int32_t channel(uint32_t rgb, int c)
{
    return (int32_t)(rgb >> (16 - 8 * c) & 0xFF);
}

// The function number works as a bit set: 1 accepts less, 2 equal, 4 greater, so 3 is <= and 5 is
// !=. Callers pass the pixel's value as a and the reference or stored value as b; the order
// matters.
inline bool compare(uint32_t function, int32_t a, int32_t b)
{
    switch (function & 7) {
    case 0:
        return false;
    case 1:
        return a < b;
    case 2:
        return a == b;
    case 3:
        return a <= b;
    case 4:
        return a > b;
    case 5:
        return a != b;
    case 6:
        return a >= b;
    default:
        return true;
    }
}

// The rotate-mode stipple still turns when stippling is off.
bool stipple_rejects(uint32_t fbz, voodoo2_raster_target_t *target, int32_t x, int32_t y)
{
    bool pattern = fbz & (1u << 12);
    if (fbz & (1u << 2)) {
        // Pattern mode reads the register as four rows of eight pixels, row 0 in the low byte and
        // the leftmost pixel in bit 7: x = 2, y = 1 tests bit 8 + 7 - 2 = 13. The register is not
        // changed.
        if (pattern)
            return !(target->stipple >> ((y & 3) * 8 + 7 - (x & 7)) & 1);
        // Rotate mode uses up one bit per pixel, so the result depends on the order in which
        // pixels arrive. The old top bit decides: 0x80000001 lets the pixel through and becomes
        // 0x00000003.
        uint32_t old = target->stipple;
        target->stipple = old << 1 | old >> 31;
        return !(old >> 31);
    }
    if (!pattern)
        target->stipple = target->stipple << 1 | target->stipple >> 31;
    return false;
}

bool chroma_rejects(const voodoo2_raster_state_t *st, uint32_t other)
{
    // In range mode chromaKey holds the lower bounds and chromaRange the upper ones, both
    // inclusive; one channel outside its bounds is enough to keep the pixel.
    if (st->chromaRange & (1u << 28)) {
        for (int c = 0; c < 3; c++) {
            int32_t v = channel(other, c);
            if (v < channel(st->chromaKey, c) || v > channel(st->chromaRange, c))
                return false;
        }
        return true;
    }
    return (other & 0xFFFFFF) == (st->chromaKey & 0xFFFFFF);
}

}  // namespace

// r, g and b index 256-column tables when dithering is on, so they must already be clamped to
// 0..255.
uint16_t voodoo2_pixel_565(uint32_t fbz, int32_t x, int32_t y, uint32_t r, uint32_t g, uint32_t b)
{
    if (fbz & (1u << 8)) {
        uint32_t d = (fbz & (1u << 11)) ? DITHER2[y & 1][x & 1] : DITHER4[y & 3][x & 3];
        return (uint16_t)(dither5[d][r] << 11 | dither6[d][g] << 5 | dither5[d][b]);
    }
    // Plain truncation: 255, 128, 0 becomes 31, 32, 0 and packs to 0xFC00.
    return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

uint16_t voodoo2_wfloat(int64_t v)
{
    if (v < 1 || v > 0x3FFFFFFF)
        return 0;
    uint32_t e = 0;
    // Normalises v until bit 29 is its leading one, giving up after 15 shifts because the exponent
    // has four bits.
    while (v <= 0x1FFFFFFF && e < 15) {
        v <<= 1;
        e++;
    }
    // Exponent on top, inverted 12-bit mantissa below, so the result falls as W grows and can be
    // compared like a depth: 0x20000000 gives 0x0FFF, half of that gives 0x1FFF, and 1 gives
    // 0xFFFF.
    return (uint16_t)((e << 12 | (uint32_t)(v >> 17 & 0xFFF)) ^ 0xFFF);
}

uint32_t voodoo2_wfloat_index(int64_t v)
{
    if (v < 1 || v > 0x3FFFFFFF)
        return 0;
    uint32_t e = 0;
    while (v <= 0x1FFFFFFF && e < 15) {
        v <<= 1;
        e++;
    }
    // Same normalisation as voodoo2_wfloat, but with the top two mantissa bits kept uninverted:
    // 0x30000000 gives index 2, 0x10000000 gives 4.
    return e << 2 | (uint32_t)(v >> 27 & 3);
}

void voodoo2_pixel_backend(const voodoo2_raster_state_t *st, voodoo2_raster_target_t *target,
                           const voodoo2_pixel_t *px)
{
    const uint32_t fbz = st->fbzMode, path = st->fbzColorPath, am = st->alphaMode,
                   fog = st->fogMode;
    const int32_t x = px->x, y = px->y;
    // Counted ahead of the stipple, so a stippled pixel shows up here and in no other counter.
    count(target, VOODOO2_CNT_PIXELS_IN);

    if (stipple_rejects(fbz, target, x, y))
        return;

    uint32_t iter_rgb = (uint32_t)px->r << 16 | (uint32_t)px->g << 8 | (uint32_t)px->b;
    uint32_t tex_a = px->texel >> 24;
    uint32_t other;
    switch (path & 3) {
    case 1:
        other = px->texel & 0xFFFFFF;
        break;
    case 2:
        other = st->color1 & 0xFFFFFF;
        break;
    default:
        other = iter_rgb;
        break;
    }
    int32_t other_a;
    switch (path >> 2 & 3) {
    case 1:
        other_a = (int32_t)tex_a;
        break;
    case 2:
        other_a = (int32_t)(st->color1 >> 24);
        break;
    default:
        other_a = px->a;
        break;
    }

    // The key is tested against the selected "other" colour, before the combine changes it.
    if ((fbz & (1u << 1)) && chroma_rejects(st, other)) {
        count(target, VOODOO2_CNT_CHROMA_FAIL);
        return;
    }

    // With bit 7 set, the top bit of the texel's alpha picks color0 pixel by pixel; otherwise bit
    // 4 picks it for all pixels.
    bool use_c0 = (path & (1u << 7)) ? (tex_a & 0x80) != 0 : (path & (1u << 4)) != 0;
    uint32_t local = use_c0 ? st->color0 & 0xFFFFFF : iter_rgb;
    // Local alpha and the fog value choose among the same per-pixel values.
    const int32_t alpha_source[4] = {px->a, (int32_t)(st->color0 >> 24), (int32_t)(px->depth >> 8),
                                     px->fog};
    int32_t local_a = alpha_source[path >> 5 & 3];

    // Colour combine.
    int32_t cc[3];
    uint32_t csel = path >> 10 & 7;
    for (int c = 0; c < 3; c++) {
        int32_t lc = channel(local, c), oc = channel(other, c);
        int32_t factor;
        switch (csel) {
        case 1:
            factor = lc;
            break;
        case 2:
            factor = other_a;
            break;
        case 3:
            factor = local_a;
            break;
        case 4:
            factor = (int32_t)tex_a;
            break;
        case 5:
            factor = channel(px->texel, c);
            break;
        default:
            factor = 0;
            break;
        }
        // The operand may be negative when local is subtracted; voodoo2_combine clamps after the
        // add. Modulating other 200 by local 128 (select 1, bit 13 set) gives (129 * 200) >> 8 =
        // 100. With factor 0 and bit 13 clear the multiplier is 256 and the operand passes
        // unscaled.
        int32_t operand = ((path & (1u << 8)) ? 0 : oc) - ((path & (1u << 9)) ? lc : 0);
        int32_t add = (path & (1u << 15)) ? local_a : (path & (1u << 14)) ? lc : 0;
        cc[c] = voodoo2_combine(factor, path & (1u << 13), operand, add, path & (1u << 16));
    }

    // Alpha combine.
    int32_t alpha;
    {
        int32_t factor;
        switch (path >> 19 & 7) {
        case 1:
        case 3:
            factor = local_a;
            break;
        case 2:
            factor = other_a;
            break;
        case 4:
            factor = (int32_t)tex_a;
            break;
        default:
            factor = 0;
            break;
        }
        int32_t operand = ((path & (1u << 17)) ? 0 : other_a) - ((path & (1u << 18)) ? local_a : 0);
        int32_t add = (path >> 23 & 3) ? local_a : 0;
        alpha = voodoo2_combine(factor, path & (1u << 22), operand, add, path & (1u << 25));
    }

    // Fog.
    int32_t col[3] = {cc[0], cc[1], cc[2]};
    if (fog & 1) {
        int32_t f;
        uint32_t source = fog >> 3 & 3;
        if (source == 0) {
            uint32_t i = voodoo2_wfloat_index(px->w);
            // Each table word holds two fog values, the even entry in bits 8..15 and the odd one
            // in bits 24..31: index 5 reads the top byte of word 2.
            f = (int32_t)(st->fogTable[i >> 1] >> ((i & 1) ? 24 : 8) & 0xFF);
        } else {
            f = alpha_source[source == 1 ? 0 : source];
        }
        for (int c = 0; c < 3; c++) {
            // Adding f >> 7 stretches 255 to 256, so full fog yields the fog colour exactly. For f
            // in 0..255 the two weights add up to 256.
            int32_t fog_part = (fog & 2) ? 0 : ((f + (f >> 7)) * channel(st->fogColor, c)) >> 8;
            int32_t g = 255 - f;
            int32_t colour_part = (fog & 4) ? 0 : ((g + (g >> 7)) * cc[c]) >> 8;
            int32_t v = fog_part + colour_part;
            col[c] = v > 255 ? 255 : v;
        }
    }

    // Reported before the alpha and depth tests, so a watched pixel they drop is still seen.
    if (target->watched)
        voodoo2_watch_pipe(st, px, cc, col);
    if ((am & 1) && !compare(am >> 1, alpha, (int32_t)(am >> 24))) {
        count(target, VOODOO2_CNT_ALPHA_FAIL);
        return;
    }
    if ((fbz & (1u << 13)) && !(alpha & 1)) {
        count(target, VOODOO2_CNT_ALPHA_FAIL);
        return;
    }

    uint8_t *fb = target->fb;
    uint32_t aux = voodoo2_fb_address(st->buffer_offset[3], st->row_pitch, x, y);
    int32_t depth = (int32_t)px->depth;
    if (fbz & (1u << 4)) {
        // Replaces the 16-bit depth with a floating value from raw W, or from raw Z when bit 21 is
        // set.
        if (fbz & (1u << 3))
            depth = voodoo2_wfloat((fbz & (1u << 21)) ? px->z : px->w);
        if (fbz & (1u << 16)) {
            // The bias is signed. Without the clamp, depth 10 with bias -16 would be stored as
            // 0xFFFA instead of 0.
            depth += (int16_t)(st->zaColor & 0xFFFF);
            depth = depth < 0 ? 0 : depth > 0xFFFF ? 0xFFFF : depth;
        }
        // Bit 20 changes just the value being compared; the write at the end still stores depth.
        int32_t compared = (fbz & (1u << 20)) ? (int32_t)(st->zaColor & 0xFFFF) : depth;
        uint32_t function = fbz >> 5 & 7;
        if (function != 7 && !compare(function, compared, voodoo2_fb_read16(fb, aux))) {
            count(target, VOODOO2_CNT_DEPTH_FAIL);
            return;
        }
    }

    uint32_t draw =
        voodoo2_fb_address(st->buffer_offset[voodoo2_draw_buffer(fbz)], st->row_pitch, x, y);
    if (am & (1u << 4)) {
        uint32_t d = voodoo2_fb_read16(fb, draw);
        // Repeating the high bits in the low ones widens 5 or 6 bits to the full range: 31 becomes
        // 255 and 16 becomes 132.
        int32_t dst[3] = {(int32_t)((d >> 11 & 31) << 3 | (d >> 11 & 31) >> 2),
                          (int32_t)((d >> 5 & 63) << 2 | (d >> 5 & 63) >> 4),
                          (int32_t)((d & 31) << 3 | (d & 31) >> 2)};
        uint32_t sf = am >> 8 & 15, df = am >> 12 & 15;
        for (int c = 0; c < 3; c++) {
            int32_t src = col[c];
            int32_t F, G;
            switch (sf) {
            case 1:
                F = alpha;
                break;
            case 2:
                F = dst[c];
                break;
            case 3:
            case 4:
                F = 255;
                break;
            case 5:
                F = 255 - alpha;
                break;
            case 6:
                F = 255 - dst[c];
                break;
            default:
                F = 0;
                break;
            }
            switch (df) {
            case 1:
                G = alpha;
                break;
            case 2:
                G = src;
                break;
            case 3:
            case 4:
                G = 255;
                break;
            case 5:
                G = 255 - alpha;
                break;
            case 6:
                G = 255 - src;
                break;
            case 15:
                G = cc[c];
                break;
            default:
                G = 0;
                break;
            }
            // Each product is truncated by itself, then the sum is clamped. Source 200 over 100 at
            // alpha 128, factors 1 and 5: 200 * 129 / 256 = 100 plus 100 * 127 / 256 = 49 gives
            // 149.
            int32_t v = src * (F + (F >> 7)) / 256 + dst[c] * (G + (G >> 7)) / 256;
            col[c] = v > 255 ? 255 : v;
        }
    }

    if (fbz & (1u << 9)) {
        uint16_t value =
            voodoo2_pixel_565(fbz, x, y, (uint32_t)col[0], (uint32_t)col[1], (uint32_t)col[2]);
        // Runs before the store, while the frame buffer still holds the previous value.
        if (target->watched)
            voodoo2_watch_hit(st, target, voodoo2_draw_buffer(fbz), x, y, value);
        voodoo2_fb_write16(fb, draw, value);
    }
    if (fbz & (1u << 10)) {
        if (target->watched)
            voodoo2_watch_hit(st, target, 3, x, y, (uint32_t)depth);
        voodoo2_fb_write16(fb, aux, (uint32_t)depth);
    }
    // Reached by pixels that pass every test, even when both write masks are off.
    count(target, VOODOO2_CNT_PIXELS_OUT);
}
