// A plain Voodoo2 reference renderer for the tests: every pixel on its own,
// straight from the register semantics, with nothing taken from the
// rasteriser but the record layouts. Slow on purpose: edge functions and
// parameters are evaluated afresh at every pixel, texels decoded one by one,
// the dither computed from the matrix each time.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

namespace v2ref {

// Everything the renderer changes lives here: triangle() walks the pixels, pipeline() reads and
// writes fb, and counters and stipple carry over from one pixel to the next. Addresses into fb are
// masked to 22 bits, so it must hold 4 MB, and each tex array must cover its unit's ram_mask.
// palette and ncc have no initial values, so fill them before drawing with a format that looks
// them up.
struct Mem {
    std::vector<uint8_t> fb;
    std::vector<uint8_t> tex[2];
    uint32_t palette[2][256];
    uint32_t ncc[2][2][12];
    uint32_t counters[5] = {};
    uint32_t stipple = 0;
};

inline uint32_t bit(uint32_t v, int n)
{
    return v >> n & 1;
}
// n must stay below 32, since shifting 1u by 32 is undefined.
inline uint32_t bits(uint32_t v, int lo, int n)
{
    return v >> lo & ((1u << n) - 1);
}
inline int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline uint16_t rd16(const Mem &m, uint32_t a)
{
    a &= 0x3FFFFF;
    // Low byte first. The second address is masked on its own, so a read at $3FFFFF takes its high
    // byte from address 0.
    return (uint16_t)(m.fb[a] | m.fb[(a + 1) & 0x3FFFFF] << 8);
}
inline void wr16(Mem &m, uint32_t a, uint32_t v)
{
    a &= 0x3FFFFF;
    m.fb[a] = (uint8_t)v;
    m.fb[(a + 1) & 0x3FFFFF] = (uint8_t)(v >> 8);
}
inline uint32_t addr(const voodoo2_raster_state_t &s, int buf, int x, int y)
{
    // Worked in 64 bits so a negative x or y wraps within the 4 MB like any other address. With
    // offset $100, pitch 2048, x 3 and y 2 this gives 256 + 4096 + 6 = $1106. Buffer 3 is the one
    // pipeline() uses for depth.
    return (uint32_t)((int64_t)s.buffer_offset[buf] + (int64_t)y * s.row_pitch + 2 * (int64_t)x) &
           0x3FFFFF;
}

// Repeats an n-bit value's bits over 8 bits.
inline uint32_t widen(uint32_t v, int n)
{
    uint32_t out = 0;
    int have = 0;
    // v must already fit in n bits. For n = 5 and v = 10110 two rounds give 1011010110, and
    // dropping the two surplus low bits leaves 10110101, so zero stays 0 and the largest value
    // becomes 255.
    while (have < 8) {
        out = out << n | v;
        have += n;
    }
    return out >> (have - 8);
}

// Brace initialisers throughout rely on this order, alpha first.
struct Argb {
    int a, r, g, b;
};

inline Argb ncc_colour(const Mem &m, int tmu, int table, uint32_t raw)
{
    const uint32_t *t = m.ncc[tmu][table];
    // The high four bits of raw pick one of sixteen intensity bytes packed four to a word. For raw
    // $6B, index 6 is word 1, bits 16 to 23.
    int y = (int)bits(t[bits(raw, 4, 4) / 4], 8 * (bits(raw, 4, 4) % 4), 8);
    auto s9 = [](uint32_t w, int lo) {
        // Nine-bit two's complement: $1FF becomes 511 - 512 = -1.
        int v = (int)bits(w, lo, 9);
        return v & 0x100 ? v - 512 : v;
    };
    // Two bits each choose an offset word, held after the four intensity words. Raw $6B takes t[6]
    // and t[11]. Each word packs red at bit 18, green at 9 and blue at 0, and the sum is clamped
    // once, after both offsets are added.
    uint32_t i = t[4 + bits(raw, 2, 2)], q = t[8 + bits(raw, 0, 2)];
    return {255, clampi(y + s9(i, 18) + s9(q, 18), 0, 255), clampi(y + s9(i, 9) + s9(q, 9), 0, 255),
            clampi(y + s9(i, 0) + s9(q, 0), 0, 255)};
}

// Turns one raw texel into 8-bit channels. Formats 8 and up use 16 bits of raw, the lower ones 8.
// The formats without a case, 7 and 15, come out as opaque black.
inline Argb decode(const Mem &m, int tmu, uint32_t format, int ncc_table, uint32_t raw)
{
    uint32_t lo = raw & 0xFF, hi = raw >> 8 & 0xFF;
    Argb c{255, 0, 0, 0};
    switch (format) {
    case 0:
    case 8:
        c = {255, (int)widen(bits(lo, 5, 3), 3), (int)widen(bits(lo, 2, 3), 3),
             (int)widen(bits(lo, 0, 2), 2)};
        break;
    case 1:
    case 9:
        c = ncc_colour(m, tmu, ncc_table, lo);
        break;
    case 2:
        c = {(int)lo, (int)lo, (int)lo, (int)lo};
        break;
    case 3:
        c = {255, (int)lo, (int)lo, (int)lo};
        break;
    case 4: {
        int i = (int)widen(bits(lo, 0, 4), 4);
        c = {(int)widen(bits(lo, 4, 4), 4), i, i, i};
        break;
    }
    case 5:
    case 14: {
        uint32_t p = m.palette[tmu][lo];
        c = {255, (int)bits(p, 16, 8), (int)bits(p, 8, 8), (int)bits(p, 0, 8)};
        break;
    }
    case 6: {
        // A 24-bit palette entry is read here as four 6-bit fields, alpha on top, rather than
        // three colour bytes.
        uint32_t p = m.palette[tmu][lo];
        c = {(int)widen(bits(p, 18, 6), 6), (int)widen(bits(p, 12, 6), 6),
             (int)widen(bits(p, 6, 6), 6), (int)widen(bits(p, 0, 6), 6)};
        break;
    }
    case 10:
        c = {255, (int)widen(bits(raw, 11, 5), 5), (int)widen(bits(raw, 5, 6), 6),
             (int)widen(bits(raw, 0, 5), 5)};
        break;
    case 11:
        c = {bit(raw, 15) ? 255 : 0, (int)widen(bits(raw, 10, 5), 5),
             (int)widen(bits(raw, 5, 5), 5), (int)widen(bits(raw, 0, 5), 5)};
        break;
    case 12:
        c = {(int)widen(bits(raw, 12, 4), 4), (int)widen(bits(raw, 8, 4), 4),
             (int)widen(bits(raw, 4, 4), 4), (int)widen(bits(raw, 0, 4), 4)};
        break;
    case 13:
        c = {(int)hi, (int)lo, (int)lo, (int)lo};
        break;
    default:
        break;
    }
    // These three share the colour decoding of formats 0, 1 and 5, which set alpha to 255, so the
    // high byte has to replace it afterwards.
    if (format == 8 || format == 9 || format == 14)
        c.a = (int)hi;
    return c;
}

struct TmuInput {
    int64_t s, t, w;  // at the pixel
    int64_t dsdx, dtdx, dwdx, dsdy, dtdy, dwdy;
};

// One texture unit on its own: its texel, combined with what comes from
// upstream.
inline Argb tmu_texel(const voodoo2_tmu_state_t &ts, const Mem &m, int tmu, const TmuInput &in,
                      Argb other)
{
    const uint32_t tm = ts.textureMode, tl = ts.tLOD;
    const int fmt = (int)bits(tm, 8, 4);
    double s, t, sx, tx, sy, ty;
    const double two18 = 262144.0;
    bool zero_grad = false;
    if (bit(tm, 0)) {
        // With bit 3 set, a negative w pins the coordinates to the texture origin, and zero_grad
        // keeps the level calculation at zero slope. With it clear, the division goes ahead with
        // the negative w.
        if (in.w < 0 && bit(tm, 3)) {
            s = t = 0;
            zero_grad = true;
            sx = tx = sy = ty = 0;
        } else {
            // A w of 0 is replaced by 1 to avoid dividing by zero. The factor 4096 is 2^30 / 2^18,
            // so a w of 2^30 gives the same texel coordinate as the affine branch: s = 5 * 2^18
            // yields 5, and halving w yields 10.
            double w = in.w == 0 ? 1.0 : (double)in.w;
            s = (double)in.s * 4096.0 / w;
            t = (double)in.t * 4096.0 / w;
            // The neighbours one pixel right and one pixel down get their own divide, because
            // under perspective the texel step differs from pixel to pixel.
            double wx = (in.w + in.dwdx) == 0 ? 1.0 : (double)(in.w + in.dwdx);
            double wy = (in.w + in.dwdy) == 0 ? 1.0 : (double)(in.w + in.dwdy);
            sx = (double)(in.s + in.dsdx) * 4096.0 / wx;
            tx = (double)(in.t + in.dtdx) * 4096.0 / wx;
            sy = (double)(in.s + in.dsdy) * 4096.0 / wy;
            ty = (double)(in.t + in.dtdy) * 4096.0 / wy;
        }
    } else {
        s = (double)in.s / two18;
        t = (double)in.t / two18;
        sx = s + (double)in.dsdx / two18;
        tx = t + (double)in.dtdx / two18;
        sy = s + (double)in.dsdy / two18;
        ty = t + (double)in.dtdy / two18;
    }
    // Levels are counted in quarters here, so 32 means level 8, the highest lodmax can be. bias is
    // 6-bit two's complement: 60 becomes -4, one whole level towards the larger image.
    int lodmin = (int)bits(tl, 0, 6);
    int lodmax = bit(tl, 11) ? 32 : (int)bits(tl, 6, 6);
    int bias = (int)bits(tl, 12, 6);
    if (bias >= 32)
        bias -= 64;
    int minf = (int)bit(tm, 1), magf = (int)bit(tm, 2);
    int lod;
    bool mag;
    // With equal limits the clamp below would return lodmin whatever the slope, and with equal
    // filters mag makes no difference, so the slope need not be measured.
    if (minf == magf && lodmin == lodmax) {
        lod = lodmin;
        mag = false;
    } else {
        double dx2 = 0, dy2 = 0;
        if (!zero_grad) {
            dx2 = (sx - s) * (sx - s) + (tx - t) * (tx - t);
            dy2 = (sy - s) * (sy - s) + (ty - t) * (ty - t);
        }
        double mm = std::max(dx2, dy2);
        // mm is a squared length, so doubling its log2 gives four times the log2 of the length, in
        // quarter levels. A step of 4 texels has mm = 16 and l = 8, which is level 2. Steps of one
        // texel or less count as 0 before the bias.
        int l = mm > 1 ? (int)(2 * std::log2(mm)) : 0;
        l += bias;
        // Decided on l before it is clamped, since afterwards a value below lodmin could not be
        // told from one equal to it.
        mag = lodmin >= l;
        lod = l < lodmin ? lodmin : std::min(l, lodmax);
    }
    int il = lod >> 2;
    // With bit 19 set, a level whose parity differs from bit 18 moves to the next smaller image:
    // level 2 becomes 3 when bit 18 is set. The blend fraction further down still comes from lod
    // itself.
    if (bit(tl, 19) && (uint32_t)(il & 1) != bit(tl, 18))
        il++;
    // lodmin can reach 63, which is level 15, so the cap keeps the index inside the ten levels
    // used from the lod_ arrays.
    if (il > 9)
        il = 9;
    double scale = 1.0 / (double)(1 << il);
    int w = ts.lod_width[il], h = ts.lod_height[il];
    bool cs = bit(tm, 6), ct = bit(tm, 7);
    bool wide = fmt >= 8;
    // x and y must already be wrapped or clamped to the level. Both bytes of a wide texel are
    // masked separately, so one at the end of texture memory continues at its start.
    auto fetch = [&](int64_t x, int64_t y) {
        uint32_t a =
            ((((uint32_t)x + (uint32_t)w * (uint32_t)y) << (wide ? 1 : 0)) + ts.lod_base[il]) &
            ts.ram_mask;
        uint32_t raw = m.tex[tmu][a];
        if (wide)
            raw |= (uint32_t)m.tex[tmu][(a + 1) & ts.ram_mask] << 8;
        return decode(m, tmu, (uint32_t)fmt, (int)bit(tm, 5), raw);
    };
    auto fix = [](int64_t v, int size, bool clamp) -> int64_t {
        if (clamp)
            return v < 0 ? 0 : v >= size ? size - 1 : v;
        // Works as a modulo only for power-of-two sizes. It also wraps negatives upwards: -1 in a
        // width of 8 becomes 7.
        return v & (size - 1);
    };
    Argb local;
    if ((mag ? magf : minf) == 0) {
        // floor, not a plain cast, so that -0.25 lands in texel -1 and wraps or clamps from there
        // instead of joining texel 0.
        local = fetch(fix((int64_t)std::floor(s * scale), w, cs),
                      fix((int64_t)std::floor(t * scale), h, ct));
    } else {
        // Texel centres lie at half coordinates, hence the shift. A coordinate of 3.25 becomes
        // 2.75: x0 is 2 and fx is 192, so texel 3 gets 192/256 of the weight.
        double u = s * scale - 0.5, v = t * scale - 0.5;
        int64_t x0 = (int64_t)std::floor(u), y0 = (int64_t)std::floor(v);
        int fx = (int)((u - (double)x0) * 256) & 255, fy = (int)((v - (double)y0) * 256) & 255;
        int64_t x1, y1;
        if (cs) {
            // x1 has to be taken from the unclamped x0. At x0 = -1 both end up as texel 0;
            // clamping x0 first would make x1 texel 1 and blend it in at the edge.
            x1 = x0 < -1 ? 0 : std::min<int64_t>(x0 + 1, w - 1);
            x0 = fix(x0, w, true);
        } else {
            x1 = fix(x0 + 1, w, false);
            x0 = fix(x0, w, false);
        }
        if (ct) {
            y1 = y0 < -1 ? 0 : std::min<int64_t>(y0 + 1, h - 1);
            y0 = fix(y0, h, true);
        } else {
            y1 = fix(y0 + 1, h, false);
            y0 = fix(y0, h, false);
        }
        Argb c00 = fetch(x0, y0), c10 = fetch(x1, y0), c01 = fetch(x0, y1), c11 = fetch(x1, y1);
        auto mix = [&](int a, int b, int c, int d) {
            // Each row is cut to 8 bits before the rows are mixed. Folding this into one product
            // with a single shift would change the low bit of some results.
            return (((a * (256 - fx) + b * fx) >> 8) * (256 - fy) +
                    fy * ((c * (256 - fx) + d * fx) >> 8)) >>
                   8;
        };
        local = {mix(c00.a, c10.a, c01.a, c11.a), mix(c00.r, c10.r, c01.r, c11.r),
                 mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b)};
    }
    // Combine.
    int frac = (lod & 3) * 64;
    // Used for colour and alpha alike. A factor of 0 without reverse multiplies by 256 and passes
    // op through whole, as 255 does with reverse. Factor 128 with other 200, local 100 subtracted
    // and then added back gives 128 * 100 / 256 + 100 = 150.
    auto unit = [&](int factor, bool reverse, bool zero_other, bool sub_local, int oth, int loc,
                    int add, bool invert) {
        int mult = reverse ? factor + 1 : 256 - factor;
        int op = (zero_other ? 0 : oth) - (sub_local ? loc : 0);
        int v = clampi(((mult * op) >> 8) + add, 0, 255);
        return invert ? v ^ 255 : v;
    };
    int lc[3] = {local.r, local.g, local.b}, oc[3] = {other.r, other.g, other.b}, out[3];
    for (int c = 0; c < 3; c++) {
        int f = 0;
        switch (bits(tm, 14, 3)) {
        case 1:
            f = lc[c];
            break;
        case 2:
            f = other.a;
            break;
        case 3:
            f = local.a;
            break;
        case 4:
            f = 255;
            break;
        case 5:
            f = frac;
            break;
        }
        // Bit 19 wins over bit 18 when both are set.
        int add = bit(tm, 19) ? local.a : bit(tm, 18) ? lc[c] : 0;
        out[c] = unit(f, bit(tm, 17), bit(tm, 12), bit(tm, 13), oc[c], lc[c], add, bit(tm, 20));
    }
    int fa = 0;
    switch (bits(tm, 23, 3)) {
    case 1:
    case 3:
        fa = local.a;
        break;
    case 2:
        fa = other.a;
        break;
    case 4:
        fa = 255;
        break;
    case 5:
        fa = frac;
        break;
    }
    // Either of bits 27 and 28 adds the local alpha, as there is no separate colour to choose for
    // this channel.
    int a = unit(fa, bit(tm, 26), bit(tm, 21), bit(tm, 22), other.a, local.a,
                 bits(tm, 27, 2) ? local.a : 0, bit(tm, 29));
    return {a, out[0], out[1], out[2]};
}

// The channels must lie in 0 to 255, or they would spill into their neighbours; tmu_texel() clamps
// its results to that range.
inline uint32_t pack(Argb c)
{
    return (uint32_t)c.a << 24 | (uint32_t)c.r << 16 | (uint32_t)c.g << 8 | (uint32_t)c.b;
}

// Unit 1 runs first and its packed result becomes the other input of unit 0, hence the downward
// loop. Unit 1 itself starts from an all-zero upstream colour.
inline uint32_t tmu_chain(const voodoo2_raster_state_t &st, const Mem &m, const TmuInput in[2])
{
    uint32_t v = 0;
    const uint32_t tm0 = st.tmu[0].textureMode;
    // Unit 1 can be skipped when unit 0 neither uses the upstream alpha as a factor nor lets the
    // upstream colour or alpha into its sums. Bit 18 rules this out, because that mode ORs its
    // bits into the upstream value.
    bool tmu0_ignores = bits(tm0, 14, 3) != 2 && bits(tm0, 23, 3) != 2 && bit(tm0, 12) &&
                        bit(tm0, 21) && !bit(st.tmu[0].trexInit1, 18);
    for (int tmu = 1; tmu >= 0; tmu--) {
        if (tmu == 1 && tmu0_ignores)
            continue;
        uint32_t init1 = st.tmu[tmu].trexInit1;
        // In this mode the unit delivers fixed identification bits instead of a texel. With both
        // units in it and sel 0 the result is $FF000142; with sel 5 it is $FF001111.
        if (bit(init1, 18)) {
            uint32_t sel = bits(init1, 23, 3);
            v |= 0xFF000000u | (sel == 5 ? 0x11u << (8 * tmu) : sel != 0 ? 0u : tmu ? 0x140u : 2u);
            continue;
        }
        Argb o{(int)(v >> 24), (int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)};
        v = pack(tmu_texel(st.tmu[tmu], m, tmu, in[tmu], o));
    }
    return v;
}

inline int dither_value(uint32_t fbz, int x, int y)
{
    static const int m4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    static const int m2[4] = {0, 2, 3, 1};
    // The 2x2 values are scaled by 4, giving 0, 8, 12 and 4, so both matrices stay within the 0 to
    // 15 that to565() expects.
    return bit(fbz, 11) ? m2[(y & 1) * 2 + (x & 1)] * 4 : m4[(y & 3) * 4 + (x & 3)];
}

inline uint32_t to565(uint32_t fbz, int x, int y, int r, int g, int b)
{
    if (bit(fbz, 8)) {
        int d = dither_value(fbz, x, y);
        // The offset can raise a channel by at most one step. Red 128 gives 3968 / 255 = 15 at d =
        // 0 and 4193 / 255 = 16 at d = 15, while 0 stays 0 and 255 stays 31, so no field overflows
        // into the next.
        return (uint32_t)((15 * d + 31 * r) / 255) << 11 |
               (uint32_t)((13 * d + 63 * g) / 255) << 5 | (uint32_t)((15 * d + 31 * b) / 255);
    }
    return (uint32_t)(r >> 3) << 11 | (uint32_t)(g >> 2) << 5 | (uint32_t)(b >> 3);
}

// W float: exponent of leading zeros below bit 29, 12 mantissa bits.
inline void wfloat(int64_t v, uint32_t *value, uint32_t *index)
{
    // Zero, negative and too large inputs all become 0, the nearest value.
    if (v < 1 || v >= 0x40000000) {
        *value = 0;
        *index = 0;
        return;
    }
    int e = 0;
    // The stored mantissa is inverted below, so value grows as v shrinks: $20000000 gives $0FFF
    // and $10000000 gives $1FFF. The limit of 15 keeps the exponent in four bits and the fog index
    // within 0 to 63; smaller inputs simply stay unnormalised.
    while (!(v & 0x20000000) && e < 15) {
        v *= 2;
        e++;
    }
    *value = ((uint32_t)e << 12 | (uint32_t)bits((uint32_t)v, 17, 12)) ^ 0xFFF;
    *index = (uint32_t)e << 2 | bits((uint32_t)v, 27, 2);
}

// One pixel's interpolated inputs. z and w keep full precision for the float depth and the fog
// table, while depth and fog are their reduced 16-bit and 8-bit forms.
struct Pixel {
    int x, y, r, g, b, a;
    uint32_t depth;
    int64_t z, w;
    int fog;
    uint32_t texel;
};

// The three bits of fn stand for less, equal and greater, so 5 is less or greater, 0 never passes
// and 7 passes whatever the operands.
inline bool test(uint32_t fn, int a, int b)
{
    switch (fn) {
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
    case 7:
        return true;
    default:
        return false;
    }
}

inline void bump(Mem &m, int i)
{
    // Counters are 24 bits wide and wrap from $FFFFFF to 0.
    m.counters[i] = (m.counters[i] + 1) % 0x1000000;
}

// Takes one pixel through stipple, chroma key, colour and alpha combine, fog, alpha tests, depth
// test, blending and the writes. Counter 0 counts on entry and 4 at the end; 1, 2 and 3 count
// chroma, depth and alpha rejections, while a stipple rejection returns without a count of its
// own. The order decides which counter a pixel failing several tests reaches.
inline void pipeline(const voodoo2_raster_state_t &st, Mem &m, const Pixel &p)
{
    const uint32_t fbz = st.fbzMode, cp = st.fbzColorPath, am = st.alphaMode, fm = st.fogMode;
    bump(m, 0);
    if (bit(fbz, 2)) {
        if (bit(fbz, 12)) {
            // The row picks a byte and x runs from its top bit down: x = 2, y = 1 tests bit 8 + 7
            // - 2 = 13.
            if (!bit(m.stipple, (p.y & 3) * 8 + 7 - (p.x & 7)))
                return;
        } else {
            uint32_t top = bit(m.stipple, 31);
            // The rotation happens before the return, so rejected pixels advance the pattern too.
            // This makes the result depend on the order in which pixels arrive.
            m.stipple = m.stipple << 1 | top;
            if (!top)
                return;
        }
    } else if (!bit(fbz, 12)) {
        // The pattern keeps turning with stippling off, so a later stippled triangle starts from a
        // position that depends on the pixels drawn before it.
        m.stipple = m.stipple << 1 | m.stipple >> 31;
    }
    int ta = (int)(p.texel >> 24), tr = (int)bits(p.texel, 16, 8), tg = (int)bits(p.texel, 8, 8),
        tb = (int)bits(p.texel, 0, 8);
    int c1a = (int)(st.color1 >> 24), c1r = (int)bits(st.color1, 16, 8),
        c1g = (int)bits(st.color1, 8, 8), c1b = (int)bits(st.color1, 0, 8);
    int orgb[3];
    switch (bits(cp, 0, 2)) {
    case 1:
        orgb[0] = tr, orgb[1] = tg, orgb[2] = tb;
        break;
    case 2:
        orgb[0] = c1r, orgb[1] = c1g, orgb[2] = c1b;
        break;
    default:
        orgb[0] = p.r, orgb[1] = p.g, orgb[2] = p.b;
        break;
    }
    int oa = bits(cp, 2, 2) == 1 ? ta : bits(cp, 2, 2) == 2 ? c1a : p.a;
    if (bit(fbz, 1)) {
        int key[3] = {(int)bits(st.chromaKey, 16, 8), (int)bits(st.chromaKey, 8, 8),
                      (int)bits(st.chromaKey, 0, 8)};
        bool hit;
        // The range test includes both ends and needs all three channels inside; without bit 28
        // the colour must equal the key. Either way it looks at the chosen other colour, before
        // any combining.
        if (bit(st.chromaRange, 28)) {
            int hi[3] = {(int)bits(st.chromaRange, 16, 8), (int)bits(st.chromaRange, 8, 8),
                         (int)bits(st.chromaRange, 0, 8)};
            hit = true;
            for (int c = 0; c < 3; c++)
                hit = hit && orgb[c] >= key[c] && orgb[c] <= hi[c];
        } else {
            hit = orgb[0] == key[0] && orgb[1] == key[1] && orgb[2] == key[2];
        }
        if (hit) {
            bump(m, 1);
            return;
        }
    }
    // With bit 7 set, the top bit of the texture alpha chooses the local colour for each pixel,
    // and bit 4 is ignored.
    bool c0 = bit(cp, 7) ? (ta & 0x80) != 0 : bit(cp, 4) != 0;
    int lrgb[3] = {c0 ? (int)bits(st.color0, 16, 8) : p.r, c0 ? (int)bits(st.color0, 8, 8) : p.g,
                   c0 ? (int)bits(st.color0, 0, 8) : p.b};
    int la = 0;
    switch (bits(cp, 5, 2)) {
    case 0:
        la = p.a;
        break;
    case 1:
        la = (int)(st.color0 >> 24);
        break;
    case 2:
        // This is the plain 16-bit depth, before the float conversion and bias applied further
        // down.
        la = (int)(p.depth >> 8);
        break;
    case 3:
        la = p.fog;
        break;
    }
    int trgb[3] = {tr, tg, tb};
    int cc[3];
    for (int c = 0; c < 3; c++) {
        int f = 0;
        switch (bits(cp, 10, 3)) {
        case 1:
            f = lrgb[c];
            break;
        case 2:
            f = oa;
            break;
        case 3:
            f = la;
            break;
        case 4:
            f = ta;
            break;
        case 5:
            f = trgb[c];
            break;
        }
        // The same arithmetic as the texture units' combine, with the other colour, the local
        // colour and the texel as factor sources. Selections without a case leave f at 0.
        int mult = bit(cp, 13) ? f + 1 : 256 - f;
        int op = (bit(cp, 8) ? 0 : orgb[c]) - (bit(cp, 9) ? lrgb[c] : 0);
        int add = bit(cp, 15) ? la : bit(cp, 14) ? lrgb[c] : 0;
        int v = clampi(((mult * op) >> 8) + add, 0, 255);
        cc[c] = bit(cp, 16) ? 255 - v : v;
    }
    int alpha;
    {
        int f = 0;
        switch (bits(cp, 19, 3)) {
        case 1:
        case 3:
            f = la;
            break;
        case 2:
            f = oa;
            break;
        case 4:
            f = ta;
            break;
        }
        int mult = bit(cp, 22) ? f + 1 : 256 - f;
        int op = (bit(cp, 17) ? 0 : oa) - (bit(cp, 18) ? la : 0);
        int v = clampi(((mult * op) >> 8) + (bits(cp, 23, 2) ? la : 0), 0, 255);
        alpha = bit(cp, 25) ? 255 - v : v;
    }
    // cc is kept unfogged because destination blend factor 15 needs it later.
    int col[3] = {cc[0], cc[1], cc[2]};
    if (bit(fm, 0)) {
        int f = 0;
        switch (bits(fm, 3, 2)) {
        case 0: {
            uint32_t v, i;
            wfloat(p.w, &v, &i);
            // Two entries share a word, and the upper byte of each is the fog amount: index 5
            // reads word 2, bits 24 to 31.
            uint32_t word = st.fogTable[i / 2];
            f = (int)(i % 2 ? bits(word, 24, 8) : bits(word, 8, 8));
            break;
        }
        case 1:
            f = p.a;
            break;
        case 2:
            f = (int)(p.depth >> 8);
            break;
        case 3:
            f = p.fog;
            break;
        }
        int fc[3] = {(int)bits(st.fogColor, 16, 8), (int)bits(st.fogColor, 8, 8),
                     (int)bits(st.fogColor, 0, 8)};
        for (int c = 0; c < 3; c++) {
            // Adding f >> 7 turns 255 into 256, so full fog gives the fog colour exactly. With f =
            // 128, fog 200 and colour 100 the parts are 129 * 200 >> 8 = 100 and 127 * 100 >> 8 =
            // 49, together 149.
            int fogp = bit(fm, 1) ? 0 : (f + (f >> 7)) * fc[c] >> 8;
            int inv = 255 - f;
            int colp = bit(fm, 2) ? 0 : (inv + (inv >> 7)) * cc[c] >> 8;
            col[c] = std::min(fogp + colp, 255);
        }
    }
    if (bit(am, 0) && !test(bits(am, 1, 3), alpha, (int)bits(am, 24, 8))) {
        bump(m, 3);
        return;
    }
    if (bit(fbz, 13) && !(alpha & 1)) {
        bump(m, 3);
        return;
    }
    int depth = (int)p.depth;
    if (bit(fbz, 4)) {
        if (bit(fbz, 3)) {
            uint32_t v, i;
            wfloat(bit(fbz, 21) ? p.z : p.w, &v, &i);
            depth = (int)v;
        }
        // The low half of zaColor is a signed bias, $FFFF being -1, and the clamp keeps the sum
        // from wrapping to the far end.
        if (bit(fbz, 16))
            depth = clampi(depth + (int16_t)(st.zaColor & 0xFFFF), 0, 0xFFFF);
        // The constant replaces the depth in the comparison alone; the value written below is
        // still the pixel's own.
        int cmp = bit(fbz, 20) ? (int)(st.zaColor & 0xFFFF) : depth;
        uint32_t fn = bits(fbz, 5, 3);
        if (fn != 7 && !test(fn, cmp, rd16(m, addr(st, 3, p.x, p.y)))) {
            bump(m, 2);
            return;
        }
    }
    // Bit 15 forces buffer 0, so the index is 0 or 1 and colour can never go to buffer 3, the
    // depth buffer.
    int buf = bit(fbz, 15) ? 0 : (int)bits(fbz, 14, 2);
    if (bit(am, 4)) {
        uint32_t d = rd16(m, addr(st, buf, p.x, p.y));
        int dst[3] = {(int)widen(bits(d, 11, 5), 5), (int)widen(bits(d, 5, 6), 6),
                      (int)widen(bits(d, 0, 5), 5)};
        for (int c = 0; c < 3; c++) {
            int src = col[c], F = 0, G = 0;
            switch (bits(am, 8, 4)) {
            case 1:
                F = alpha;
                break;
            case 2:
                F = dst[c];
                break;
            case 3:
            case 4:
                // Codes 3 and 4 give full weight; no destination alpha is read. Codes without a
                // case weigh 0.
                F = 255;
                break;
            case 5:
                F = 255 - alpha;
                break;
            case 6:
                F = 255 - dst[c];
                break;
            }
            switch (bits(am, 12, 4)) {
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
                // The colour from before fog, where code 2 uses the fogged one.
                G = cc[c];
                break;
            }
            // Each product is truncated on its own before the sum. With alpha 128, source 200,
            // destination 100 and factors 1 and 5 this is 100 + 49 = 149.
            col[c] = std::min(src * (F + (F >> 7)) / 256 + dst[c] * (G + (G >> 7)) / 256, 255);
        }
    }
    if (bit(fbz, 9))
        wr16(m, addr(st, buf, p.x, p.y), to565(fbz, p.x, p.y, col[0], col[1], col[2]));
    if (bit(fbz, 10))
        wr16(m, addr(st, 3, p.x, p.y), (uint32_t)depth);
    // Counts pixels that passed the tests, even if both write enables are off.
    bump(m, 4);
}

// Colour (12.12), depth (20.12) and fog byte conversions.
inline int colour(int64_t v, bool clamp)
{
    if (clamp)
        return v < 4096 ? 0 : v >= 255 * 4096 ? 255 : (int)(v / 4096);
    // Without clamping the value wraps, except just outside the range: an integer part of -1 gives
    // 0 and 256 gives 255, while 257 gives 1. This hides small interpolation overshoots at edges.
    int64_t i = (v >> 12) & 0xFFF;
    return i == 0xFFF ? 0 : i == 0x100 ? 255 : (int)(i & 0xFF);
}
inline uint32_t depth16(int64_t v, bool clamp)
{
    if (clamp)
        return v < 4096 ? 0 : v > 0xFFFEFFF ? 0xFFFF : (uint32_t)(v / 4096);
    int64_t i = (v >> 12) & 0xFFFFF;
    return i == 0xFFFFF ? 0 : i == 0x10000 ? 0xFFFF : (uint32_t)(i & 0xFFFF);
}
inline int fogbyte(int64_t w, bool clamp)
{
    // 2^30 >> 22 is 256, so everything below 2^30 fits a byte and the rest saturates.
    if (clamp)
        return w < 0 ? 0 : w < 0x40000000 ? (int)(w >> 22) : 255;
    return (int)((w >> 22) & 0xFF);
}

// Vertices are in sixteenths of a pixel and each pixel is sampled at its whole coordinate. Rows
// run by increasing y and pixels by increasing x, an order the rotating stipple depends on.
inline void triangle(const voodoo2_raster_state_t &st, Mem &m, const voodoo2_triangle_t &t)
{
    // Makes the edge functions positive inside for either winding. If t.sign contradicts the
    // winding, a triangle with any area covers no pixel.
    const int64_t sgn = t.sign ? -1 : 1;
    const int64_t vx[3] = {t.xa, t.xb, t.xc}, vy[3] = {t.ya, t.yb, t.yc};
    // Low limits are inclusive and high ones exclusive, rounded outwards: 20 to 40 sixteenths
    // scans pixels 1 and 2.
    int64_t y_lo = std::max<int64_t>(std::min({vy[0], vy[1], vy[2]}) >> 4, st.clip_low_y);
    int64_t y_hi = std::min<int64_t>((std::max({vy[0], vy[1], vy[2]}) + 15) >> 4, st.clip_high_y);
    int64_t x_lo = std::max<int64_t>(std::min({vx[0], vx[1], vx[2]}) >> 4, st.clip_left);
    int64_t x_hi = std::min<int64_t>((std::max({vx[0], vx[1], vx[2]}) + 15) >> 4, st.clip_right);
    const bool clamp = bit(st.fbzColorPath, 28);
    const bool texturing = st.textures_enabled && st.uses_texture;
    for (int64_t y = y_lo; y < y_hi; y++)
        for (int64_t x = x_lo; x < x_hi; x++) {
            bool inside = true;
            for (int k = 0; k < 3; k++) {
                int64_t x0 = vx[k], y0 = vy[k], x1 = vx[(k + 1) % 3], y1 = vy[(k + 1) % 3];
                int64_t e = sgn * ((16 * y - y0) * (x1 - x0) - (16 * x - x0) * (y1 - y0));
                // A sample exactly on an edge belongs to the triangle if the edge runs upwards, or
                // rightwards when level. Neighbours walk a shared edge in opposite directions, so
                // just one of them draws it. For (0,0), (16,0), (0,16) this yields the single
                // pixel (0,0).
                bool inc = sgn * (y1 - y0) < 0 || (y1 == y0 && sgn * (x1 - x0) > 0);
                inside = inside && (e > 0 || (e == 0 && inc));
            }
            if (!inside)
                continue;
            // Parameters start at vertex A's whole pixel, its fraction dropped: an xa of 40 counts
            // from pixel 2, so pixel 5 has dx = 3.
            int64_t dx = x - (t.xa >> 4), dy = y - (t.ya >> 4);
            auto at = [&](int64_t s, int64_t ddx, int64_t ddy) { return s + dx * ddx + dy * ddy; };
            Pixel p;
            p.x = (int)x;
            // The flip comes after clipping, coverage and interpolation, which use the unflipped
            // y. It affects addressing, stipple and dither: origin 480 turns row 0 into 479.
            p.y = bit(st.fbzMode, 17) ? st.y_origin - 1 - (int)y : (int)y;
            p.r = colour(at(t.r, t.dr_dx, t.dr_dy), clamp);
            p.g = colour(at(t.g, t.dg_dx, t.dg_dy), clamp);
            p.b = colour(at(t.b, t.db_dx, t.db_dy), clamp);
            p.a = colour(at(t.a, t.da_dx, t.da_dy), clamp);
            p.z = at(t.z, t.dz_dx, t.dz_dy);
            p.depth = depth16(p.z, clamp);
            p.w = at(t.w, t.dw_dx, t.dw_dy);
            p.fog = fogbyte(p.w, clamp);
            p.texel = 0;
            if (texturing) {
                TmuInput in[2];
                for (int i = 0; i < 2; i++) {
                    const voodoo2_tmu_iter_t &q = t.tmu[i];
                    in[i] = {at(q.s, q.ds_dx, q.ds_dy),
                             at(q.t, q.dt_dx, q.dt_dy),
                             at(q.w, q.dw_dx, q.dw_dy),
                             q.ds_dx,
                             q.dt_dx,
                             q.dw_dx,
                             q.ds_dy,
                             q.dt_dy,
                             q.dw_dy};
                }
                p.texel = tmu_chain(st, m, in);
            }
            pipeline(st, m, p);
        }
}

}  // namespace v2ref
