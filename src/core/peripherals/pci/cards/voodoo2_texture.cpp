// The two texture units: texel decoding with the cached tables of the 8-bit
// formats, the level-of-detail choice, clamped or wrapped addressing, point
// and bilinear sampling, the combine unit, the configuration readback and
// texture-memory writes.
#include <cmath>
#include <cstdint>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

namespace {

// The expand functions repeat a field's high bits in the low ones, so that zero stays 0 and the
// maximum becomes 255. Here 5 gives 180 | 2 = 182.
inline uint32_t expand3(uint32_t x)
{
    return (x * 36) | (x >> 1);
}
inline uint32_t expand2(uint32_t x)
{
    return x * 85;
}
inline uint32_t expand4(uint32_t x)
{
    return x * 17;
}
// Five bits keep their place at the top and the upper three fill the gap: 16 gives 128 | 4 = 132,
// and 31 gives 255.
inline uint32_t expand5(uint32_t x)
{
    return (x << 3) | (x >> 2);
}
inline uint32_t expand6(uint32_t x)
{
    return (x << 2) | (x >> 4);
}
// The channels are not masked; a value over 255 would spill into its neighbour.
inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}
// A signed 9-bit field.
inline int32_t s9(uint32_t word, int shift)
{
    int32_t v = (int32_t)(word >> shift) & 0x1FF;
    // Two's complement by hand: 0x0FF is 255, 0x100 is -256 and 0x1FF is -1.
    return v >= 0x100 ? v - 0x200 : v;
}

uint32_t decode_rgb332(uint32_t raw)
{
    return argb(255, expand3(raw >> 5 & 7), expand3(raw >> 2 & 7), expand2(raw & 3));
}

uint32_t decode_yiq(const uint32_t *table, uint32_t raw)
{
    uint32_t yi = raw >> 4 & 15;
    int32_t y = (int32_t)(table[yi / 4] >> (8 * (yi % 4)) & 0xFF);
    uint32_t iw = table[4 + (raw >> 2 & 3)];
    uint32_t qw = table[8 + (raw & 3)];
    int32_t r = voodoo2_clamp255(y + s9(iw, 18) + s9(qw, 18));
    int32_t g = voodoo2_clamp255(y + s9(iw, 9) + s9(qw, 9));
    int32_t b = voodoo2_clamp255(y + s9(iw, 0) + s9(qw, 0));
    return argb(255, (uint32_t)r, (uint32_t)g, (uint32_t)b);
}

// floor() as an integer, held to a range whose wrap and clamp still work.
inline int64_t floor_i64(double v)
{
    constexpr double LIMIT = 4611686018427387904.0;  // 2^62
    // Written as a negated comparison so that NaN is caught too. Limits of 2^62 leave room for the
    // x0 + 1 of the bilinear path, and under a wrap they fall on texel 0.
    if (!(v > -LIMIT))
        return -(int64_t(1) << 62);
    if (v >= LIMIT)
        return int64_t(1) << 62;
    return (int64_t)std::floor(v);
}

inline int64_t wrap_or_clamp(int64_t v, uint32_t size, bool clamp)
{
    if (clamp)
        return v < 0 ? 0 : v > (int64_t)size - 1 ? (int64_t)size - 1 : v;
    // The mask wraps correctly only for a power-of-two size; negative values come round from the
    // far edge, so -1 with size 8 is 7.
    return v & (int64_t)(size - 1);
}

// The result of the level choice, passed from tmu_coords to sampling and to the combine unit. lod
// may name another level than ilod, which is adjusted for split textures and for the last level.
struct Level {
    uint32_t base, width, height;
    int lod;   // quarter steps
    int ilod;  // level index
    bool magnified;
};

// Coordinates in texels of level 0 and the level they choose.
void tmu_coords(const voodoo2_tmu_state_t *ts, const voodoo2_tmu_iter_t *it, double *s, double *t,
                Level *level)
{
    // The differences stay zero on the paths that skip them, which later yields a raw LOD of 0.
    double dsx = 0, dtx = 0, dsy = 0, dty = 0;
    bool need_lod = !ts->pinned;
    if (ts->perspective) {
        // With W clamping on, a negative W puts the sample at the texture origin instead of
        // dividing by it.
        if (it->w < 0 && ts->clamp_w) {
            *s = *t = 0;
        } else {
            // S and T carry 18 fraction bits and W 30, so the factor 4096 makes up the difference:
            // s = 8 * 2^18 with w = 2^30 gives 8 texels. A zero W is replaced by 1 to avoid the
            // division by zero.
            double w = it->w ? (double)it->w : 1.0;
            *s = (double)it->s * 4096.0 / w;
            *t = (double)it->t * 4096.0 / w;
            if (need_lod) {
                // Perspective makes the step between pixels vary, so the coordinates of the right
                // and lower neighbours are divided out in full and compared with this pixel's.
                int64_t wx = voodoo2_wrap_add(it->w, it->dw_dx),
                        wy = voodoo2_wrap_add(it->w, it->dw_dy);
                double fx = wx ? (double)wx : 1.0, fy = wy ? (double)wy : 1.0;
                dsx = (double)voodoo2_wrap_add(it->s, it->ds_dx) * 4096.0 / fx - *s;
                dtx = (double)voodoo2_wrap_add(it->t, it->dt_dx) * 4096.0 / fx - *t;
                dsy = (double)voodoo2_wrap_add(it->s, it->ds_dy) * 4096.0 / fy - *s;
                dty = (double)voodoo2_wrap_add(it->t, it->dt_dy) * 4096.0 / fy - *t;
            }
        }
    } else {
        constexpr double ONE = 262144.0;  // 2^18
        *s = (double)it->s / ONE;
        *t = (double)it->t / ONE;
        if (need_lod) {
            dsx = (*s + (double)it->ds_dx / ONE) - *s;
            dtx = (*t + (double)it->dt_dx / ONE) - *t;
            dsy = (*s + (double)it->ds_dy / ONE) - *s;
            dty = (*t + (double)it->dt_dy / ONE) - *t;
        }
    }
    int lod;
    bool magnified;
    if (!need_lod) {
        // A pinned unit has no differences to use: it takes LOD min, and magnified = false selects
        // filter[0]. pinned_agrees checks that this gives the same choice as the full computation.
        lod = ts->lod_min;
        magnified = false;
    } else {
        double dx2 = dsx * dsx + dtx * dtx, dy2 = dsy * dsy + dty * dty;
        // m is the larger squared step, so 2 * log2(m) is four times the log of the step, in
        // quarter levels. Two texels per pixel give m = 4 and raw = 4, one full level. Steps up to
        // one texel count as 0, which also keeps log2 away from zero.
        double m = dx2 > dy2 ? dx2 : dy2;
        int raw = m > 1.0 ? (int)(2.0 * std::log2(m)) : 0;
        raw += ts->lod_bias;
        // Compared after the bias, so the bias can also switch between the two filters. LOD min is
        // tested first and wins if it exceeds LOD max.
        magnified = ts->lod_min >= raw;
        lod = raw < ts->lod_min ? ts->lod_min : (raw < ts->lod_max ? raw : ts->lod_max);
    }
    int ilod = lod >> 2;
    // With split levels a unit uses one parity of levels, and the other parity moves up by one:
    // with lod_odd set, level 2 becomes 3. The cap must follow, since this step can pass the last
    // level.
    if (ts->lod_split && (ilod & 1) != ts->lod_odd)
        ilod++;
    // LOD min is a 6-bit field that reaches past the last level.
    if (ilod > 9)
        ilod = 9;
    // The quarter steps are handed on without the split adjustment; their low two bits serve as
    // the blend fraction in tmu_combine.
    level->lod = lod;
    level->ilod = ilod;
    level->magnified = magnified;
    level->base = ts->lod_base[ilod];
    level->width = ts->lod_width[ilod];
    level->height = ts->lod_height[ilod];
}

// Expects x and y already wrapped or clamped to the level. For 8-bit texels table must point to
// the decoded colours; 16-bit ones are decoded on each access and ignore it.
inline uint32_t texel_at(const voodoo2_tmu_state_t *ts, const uint8_t *ram, const uint32_t *table,
                         const voodoo2_raster_target_t *target, int tmu, const Level &lv, int64_t x,
                         int64_t y)
{
    uint32_t index = (uint32_t)x + lv.width * (uint32_t)y;
    uint32_t a, raw, out;
    if (ts->texel8) {
        a = (index + lv.base) & ts->ram_mask;
        raw = ram[a];
        out = table[raw];
    } else {
        a = ((index << 1) + lv.base) & ts->ram_mask;
        // Texels are stored low byte first. The second address is masked on its own, so a texel at
        // the very end of memory wraps to the start.
        raw = ram[a] | (uint32_t)ram[(a + 1) & ts->ram_mask] << 8;
        out = voodoo2_texel_decode(ts, target, tmu, raw);
    }
    if (target->watched)
        voodoo2_watch_texel(tmu, lv.ilod, (int32_t)x, (int32_t)y, a, lv.base, raw, out);
    return out;
}

// Weights run from 0 to 255 out of 256, and each stage truncates: halfway between 0 and 255 gives
// 127, while four equal texels return their value unchanged.
inline uint32_t lerp_channel(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx,
                             uint32_t fy)
{
    uint32_t top = (c00 * (256 - fx) + c10 * fx) >> 8;
    uint32_t bottom = (c01 * (256 - fx) + c11 * fx) >> 8;
    return (top * (256 - fy) + fy * bottom) >> 8;
}

uint32_t sample(const voodoo2_tmu_state_t *ts, voodoo2_raster_target_t *target,
                const uint32_t *table, int tmu, double s, double t, const Level &lv)
{
    const uint8_t *ram = target->texram[tmu];
    // Coordinates arrive in texels of level 0; each level halves them, so level 2 scales by 0.25.
    double scale = std::ldexp(1.0, -lv.ilod);
    if (ts->filter[lv.magnified ? 1 : 0] == 0) {
        int64_t x = wrap_or_clamp(floor_i64(s * scale), lv.width, ts->clamp_s);
        int64_t y = wrap_or_clamp(floor_i64(t * scale), lv.height, ts->clamp_t);
        return texel_at(ts, ram, table, target, tmu, lv, x, y);
    }
    // Texel centres lie at half positions, so the sample moves back by half a texel before
    // splitting: s = 3.25 at level 0 gives u = 2.75, texels 2 and 3, and a weight of 192 for the
    // second.
    double u = s * scale - 0.5, v = t * scale - 0.5;
    int64_t x0 = floor_i64(u), y0 = floor_i64(v);
    uint32_t fx = (uint32_t)((u - std::floor(u)) * 256.0) & 0xFF;
    uint32_t fy = (uint32_t)((v - std::floor(v)) * 256.0) & 0xFF;
    int64_t x1, y1;
    if (ts->clamp_s) {
        // x1 must be worked out before x0 is clamped. At x0 = -1 both end up at texel 0, and past
        // the right edge both are width - 1, so the border colour is not blended with the opposite
        // side.
        x1 = x0 < -1 ? 0 : (x0 + 1 < (int64_t)lv.width - 1 ? x0 + 1 : (int64_t)lv.width - 1);
        x0 = wrap_or_clamp(x0, lv.width, true);
    } else {
        // When wrapping, the neighbour of the last texel is texel 0, so the blend runs across the
        // seam.
        x1 = wrap_or_clamp(x0 + 1, lv.width, false);
        x0 = wrap_or_clamp(x0, lv.width, false);
    }
    if (ts->clamp_t) {
        y1 = y0 < -1 ? 0 : (y0 + 1 < (int64_t)lv.height - 1 ? y0 + 1 : (int64_t)lv.height - 1);
        y0 = wrap_or_clamp(y0, lv.height, true);
    } else {
        y1 = wrap_or_clamp(y0 + 1, lv.height, false);
        y0 = wrap_or_clamp(y0, lv.height, false);
    }
    uint32_t c00 = texel_at(ts, ram, table, target, tmu, lv, x0, y0);
    uint32_t c10 = texel_at(ts, ram, table, target, tmu, lv, x1, y0);
    uint32_t c01 = texel_at(ts, ram, table, target, tmu, lv, x0, y1);
    uint32_t c11 = texel_at(ts, ram, table, target, tmu, lv, x1, y1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= lerp_channel(c00 >> shift & 0xFF, c10 >> shift & 0xFF, c01 >> shift & 0xFF,
                            c11 >> shift & 0xFF, fx, fy)
               << shift;
    return out;
}

// Builds the operand, which may be negative: other or zero, less local if asked. Scaling by the
// factor, the addition and the inversion are left to voodoo2_combine.
inline int32_t combine(int32_t factor, int32_t flags, int32_t other, int32_t local, int32_t add)
{
    int32_t operand = ((flags & VOODOO2_COMBINE_ZERO_OTHER) ? 0 : other) -
                      ((flags & VOODOO2_COMBINE_SUB_LOCAL) ? local : 0);
    return voodoo2_combine(factor, flags & VOODOO2_COMBINE_REVERSE, operand, add,
                           flags & VOODOO2_COMBINE_INVERT);
}

// The texture combine unit: local is the filtered texel, other the value
// from upstream.
uint32_t tmu_combine(const voodoo2_tmu_state_t *ts, uint32_t local, uint32_t other, int lod)
{
    int32_t la = (int32_t)(local >> 24), oa = (int32_t)(other >> 24);
    // The fraction between two levels in 64ths of a step: the low two LOD bits give 0, 64, 128 or
    // 192.
    int32_t frac = (lod & 3) * 64;
    int32_t out[3];
    for (int c = 0; c < 3; c++) {
        int shift = 16 - 8 * c;
        int32_t lc = (int32_t)(local >> shift & 0xFF), oc = (int32_t)(other >> shift & 0xFF);
        int32_t factor;
        // The blend factor is chosen per channel, because case 1 uses the local colour of that
        // very channel. Unlisted selections count as factor 0.
        switch (ts->cc_mselect) {
        case 1:
            factor = lc;
            break;
        case 2:
            factor = oa;
            break;
        case 3:
            factor = la;
            break;
        case 4:
            factor = 255;
            break;
        case 5:
            factor = frac;
            break;
        default:
            factor = 0;
            break;
        }
        int32_t add = ts->cc_add == 2 ? la : ts->cc_add == 1 ? lc : 0;
        out[c] = combine(factor, ts->cc_flags, oc, lc, add);
    }
    int32_t af;
    switch (ts->ca_mselect) {
    // Both selections mean local alpha here, since in the alpha channel the local colour is the
    // alpha.
    case 1:
    case 3:
        af = la;
        break;
    case 2:
        af = oa;
        break;
    case 4:
        af = 255;
        break;
    case 5:
        af = frac;
        break;
    default:
        af = 0;
        break;
    }
    int32_t a = combine(af, ts->ca_flags, oa, la, ts->ca_add ? la : 0);
    return argb((uint32_t)a, (uint32_t)out[0], (uint32_t)out[1], (uint32_t)out[2]);
}

uint32_t config_pattern(const voodoo2_tmu_state_t *ts, int tmu)
{
    uint32_t sel = ts->trexInit1 >> 23 & 7;
    // The field in trexInit1 selects the pattern. tmu_chain ORs the units together: with the field
    // at 0 in both, the sum is 0xFF000142, and with 5 it is 0xFF001111.
    uint32_t pattern = sel == 5 ? 0x11u << (8 * tmu) : sel ? 0 : tmu ? 0x140 : 2;
    return 0xFF000000u | pattern;
}

// A pinned TMU takes LOD min and the minification filter without computing
// the LOD; the cross-check computes it in full and compares.
bool pinned_agrees(const voodoo2_tmu_state_t *ts, const voodoo2_tmu_iter_t *it, const Level &lv)
{
    // Works on a copy, so the shared state stays pinned while the full computation runs.
    voodoo2_tmu_state_t full = *ts;
    full.pinned = 0;
    double s, t;
    Level reference;
    tmu_coords(&full, it, &s, &t, &reference);
    if (reference.lod != lv.lod) {
        voodoo2_xcheck_note("pinned lod4", (uint64_t)lv.lod, (uint64_t)reference.lod);
        return false;
    }
    // Compares the filters and not the magnified flags: the flags may differ without effect when
    // both filters are the same.
    const uint8_t filter = full.filter[reference.magnified ? 1 : 0];
    if (filter != ts->filter[0]) {
        voodoo2_xcheck_note("pinned filter", ts->filter[0], filter);
        return false;
    }
    return true;
}

// Runs TMU1 before TMU0, since each unit's output is the other input of the next. The first unit
// to run sees 0 from upstream.
uint32_t tmu_chain(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                   const voodoo2_tmu_iter_t iter[2], bool skip_tmu1, bool check_pinned = false)
{
    uint32_t value = 0;
    for (int tmu = 1; tmu >= 0; tmu--) {
        if (tmu == 1 && skip_tmu1)
            continue;
        const voodoo2_tmu_state_t *ts = &state->tmu[tmu];
        if (ts->send_config) {
            value |= config_pattern(ts, tmu);
            continue;
        }
        double s, t;
        Level lv;
        tmu_coords(ts, &iter[tmu], &s, &t, &lv);
        // A disagreement has been noted by then, and the chain stops with the value reached so
        // far.
        if (check_pinned && ts->pinned && !pinned_agrees(ts, &iter[tmu], lv))
            return value;
        // The table has to be brought up to date before sampling, as texel_at indexes it without a
        // check. Formats with 16-bit texels get none.
        const uint32_t *table = ts->texel8 ? voodoo2_texel_table(state, target, tmu) : nullptr;
        uint32_t local = sample(ts, target, table, tmu, s, t, lv);
        value = tmu_combine(ts, local, value, lv.lod);
    }
    return value;
}

}  // namespace

// Turns one raw texel into 8-bit ARGB. In formats 8, 9, 13 and 14 the high byte is alpha and the
// low byte is decoded as in the 8-bit format. It is called per texel for 16-bit formats and 256
// times per table otherwise.
uint32_t voodoo2_texel_decode(const voodoo2_tmu_state_t *ts, const voodoo2_raster_target_t *target,
                              int tmu, uint32_t raw)
{
    const uint32_t *palette = target->palette[tmu];
    const uint32_t *ncc = target->ncc[tmu][ts->ncc_select & 1];
    switch (ts->format & 15) {
    case 0:
        return decode_rgb332(raw & 0xFF);
    case 1:
        return decode_yiq(ncc, raw & 0xFF);
    case 2:
        raw &= 0xFF;
        return argb(raw, raw, raw, raw);
    case 3:
        raw &= 0xFF;
        return argb(255, raw, raw, raw);
    case 4: {
        // Low nibble is intensity, high nibble alpha: 0xF8 gives alpha 255 and 136 in each colour.
        uint32_t i = expand4(raw & 15);
        return argb(expand4(raw >> 4 & 15), i, i, i);
    }
    case 5:
        return 0xFF000000u | (palette[raw & 0xFF] & 0xFFFFFF);
    case 6: {
        // This format reads the 24-bit palette entry as four 6-bit fields, alpha first, instead of
        // as three bytes.
        uint32_t p = palette[raw & 0xFF];
        return argb(expand6(p >> 18 & 63), expand6(p >> 12 & 63), expand6(p >> 6 & 63),
                    expand6(p & 63));
    }
    case 8:
        return (decode_rgb332(raw & 0xFF) & 0xFFFFFF) | (raw >> 8 & 0xFF) << 24;
    case 9:
        return (decode_yiq(ncc, raw & 0xFF) & 0xFFFFFF) | (raw >> 8 & 0xFF) << 24;
    case 10:
        return argb(255, expand5(raw >> 11 & 31), expand6(raw >> 5 & 63), expand5(raw & 31));
    case 11:
        return argb((raw & 0x8000) ? 255 : 0, expand5(raw >> 10 & 31), expand5(raw >> 5 & 31),
                    expand5(raw & 31));
    case 12:
        return argb(expand4(raw >> 12 & 15), expand4(raw >> 8 & 15), expand4(raw >> 4 & 15),
                    expand4(raw & 15));
    case 13: {
        uint32_t i = raw & 0xFF;
        return argb(raw >> 8 & 0xFF, i, i, i);
    }
    case 14:
        return (palette[raw & 0xFF] & 0xFFFFFF) | (raw >> 8 & 0xFF) << 24;
    default:
        return 0xFF000000u;  // the reserved formats
    }
}

// Returns the 256 decoded colours of an 8-bit format, rebuilding them only when the key has
// changed.
const uint32_t *voodoo2_texel_table(const voodoo2_raster_state_t *state,
                                    voodoo2_raster_target_t *target, int tmu)
{
    const voodoo2_tmu_state_t *ts = &state->tmu[tmu];
    // The key packs format, table selection and generation; format 5, selection 1, generation 3
    // gives 0x32B. Bit 0 is set so that a key is never 0. Palette and lookup contents are not part
    // of it, so a change to them has to show in generation.
    uint32_t key = (uint32_t)ts->format * 2 | (uint32_t)(ts->ncc_select & 1) << 5 |
                   target->generation[tmu] << 8 | 1;
    uint32_t *table = target->decode_table[tmu];
    if (target->decode_key[tmu] != key) {
        for (uint32_t raw = 0; raw < 256; raw++)
            table[raw] = voodoo2_texel_decode(ts, target, tmu, raw);
        target->decode_key[tmu] = key;
    }
    return table;
}

uint32_t voodoo2_texel_fetch(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                             const voodoo2_tmu_iter_t iter[2], bool skip_tmu1)
{
    return tmu_chain(state, target, iter, skip_tmu1);
}

// The reference fetch differs from the normal one in checking pinned units when the target's
// cross-check is on.
uint32_t voodoo2_texel_fetch_ref(const voodoo2_raster_state_t *state,
                                 voodoo2_raster_target_t *target, const voodoo2_tmu_iter_t iter[2],
                                 bool skip_tmu1)
{
    return tmu_chain(state, target, iter, skip_tmu1, target->xcheck);
}

// Stores one 32-bit word as four 8-bit or two 16-bit texels. The address holds the unit in bit 21,
// the level in bits 17 to 20 and the row in bits 9 to 16. The decode table needs no refresh here,
// as it depends on raw values and not on where they are stored.
void voodoo2_texture_write(const voodoo2_raster_state_t *state, voodoo2_raster_target_t *target,
                           uint32_t address, uint32_t word)
{
    int tmu = (int)(address >> 21 & 1);
    const voodoo2_tmu_state_t *ts = &state->tmu[tmu];
    uint8_t *ram = target->texram[tmu];
    uint32_t lod = address >> 17 & 15;
    if (lod > 9)
        lod = 9;
    uint32_t t = address >> 9 & 0xFF;
    // The two swaps can combine: 0x11223344 becomes 0x44332211 by bytes, then 0x22114433 by
    // halves, which reverses the bytes within each half.
    if (ts->tLOD & (1u << 25))
        word = __builtin_bswap32(word);
    if (ts->tLOD & (1u << 26))
        word = word >> 16 | word << 16;
    uint32_t width = ts->lod_width[lod], base = ts->lod_base[lod];
    if (ts->texel8) {
        // Bit 31 of textureMode selects the sequential layout, where address 8 is texel 8.
        // Otherwise the columns are spread out and address 8 is texel 4, with address 4 landing on
        // texel 0 again.
        uint32_t s = (ts->textureMode & 0x80000000u) ? address & 0x1FC : (address >> 1) & 0xFC;
        // Lowest byte first. Texels beyond the width are skipped, so a word written to a level one
        // texel wide stores a single byte and does not run into the next row.
        for (uint32_t i = 0; i < 4; i++)
            if (s + i < width)
                ram[((s + i + width * t) + base) & ts->ram_mask] = (uint8_t)(word >> (8 * i));
    } else {
        uint32_t s = (address >> 1) & 0xFE;
        for (uint32_t i = 0; i < 2; i++) {
            if (s + i >= width)
                continue;
            // Must match the address arithmetic and the byte order of texel_at, which reads these
            // texels back.
            uint32_t a = (((s + i + width * t) << 1) + base) & ts->ram_mask;
            uint32_t half = word >> (16 * i);
            ram[a] = (uint8_t)half;
            ram[(a + 1) & ts->ram_mask] = (uint8_t)(half >> 8);
        }
    }
}
