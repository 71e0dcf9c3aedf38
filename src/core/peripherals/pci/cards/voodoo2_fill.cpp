// The render-state snapshot the rasteriser draws against, filled from the
// card's registers whenever the rasteriser opens a fresh state slot, and the
// placement of mip levels in texture memory.
#include <algorithm>
#include <cstring>

#include "core/peripherals/pci/cards/voodoo2.h"

namespace {

// log2 of (level size / 8) for 16-bit texels, by level and aspect.
constexpr uint8_t kLevelShift[9][4] = {
    {14, 13, 12, 11}, {12, 11, 10, 9}, {10, 9, 8, 7}, {8, 7, 6, 5}, {6, 5, 4, 3},
    {4, 3, 2, 2},     {2, 1, 1, 1},    {0, 0, 0, 0},  {0, 0, 0, 0},
};

// Bytes one mip level takes: 16-bit level 0 at aspect 0 is 8 << 14 = 131072, and 8-bit texels
// halve that. Levels past 8 reuse the last row of the table, so a level of 9 stays in range.
uint32_t level_size(int level, uint32_t aspect, bool texel8)
{
    uint32_t size = 8u << kLevelShift[std::min(level, 8)][aspect & 3];
    return texel8 ? size / 2 : size;
}

inline uint32_t reg(const voodoo2_t *c, uint32_t address)
{
    return c->regs[address >> 2];
}
inline uint32_t treg(const voodoo2_t *c, int tmu, uint32_t address)
{
    // A TMU's bank starts at register word 192, so the address must be 0x300 or higher; a lower
    // one would wrap the unsigned index.
    return c->tmu_regs[tmu][(address >> 2) - 192];
}

void fill_tmu(const voodoo2_t *c, int t, voodoo2_tmu_state_t *s)
{
    const uint32_t tm = treg(c, t, V2_TEXTUREMODE), tl = treg(c, t, V2_TLOD);
    const uint32_t init1 = treg(c, t, V2_TREXINIT1), base = treg(c, t, V2_TEXBASE);
    *s = voodoo2_tmu_state_t{};
    s->textureMode = tm;
    s->tLOD = tl;
    s->trexInit1 = init1;
    s->texBaseAddr = base;
    s->ram_mask = voodoo2_tex_mask(c, t);
    for (int lod = 0; lod < 10; lod++) {
        // Byte address where the level starts. With bit 24 of tLOD clear, all levels follow one
        // base, counted in units of 8 bytes. With it set, levels 0 to 2 have bases of their own
        // and the rest share the fourth, less the offset of level 3, so that level 3 lands exactly
        // on it: for unsplit 16-bit texels at aspect 0, level 4 follows 2048 bytes later.
        uint32_t b;
        if (!(tl & (1u << 24)))
            b = (base & 0x7FFFF) * 8 + voodoo2_lod_offset(tl, tm, lod);
        else if (lod == 0)
            b = (base & 0x7FFFF) * 8;
        else if (lod == 1)
            b = (treg(c, t, V2_TEXBASE1) * 8) & 0x3FFFF8;
        else if (lod == 2)
            b = (treg(c, t, V2_TEXBASE2) * 8) & 0x3FFFF8;
        else
            b = ((treg(c, t, V2_TEXBASE38) * 8) & 0x3FFFF8) + voodoo2_lod_offset(tl, tm, lod) -
                voodoo2_lod_offset(tl, tm, 3);
        s->lod_base[lod] = b;
        // The long side halves per level down to 1 and the short side is held at 1 or more: at
        // level 3 with an aspect field of 2 they are 32 and 8.
        uint32_t wide = 256u >> std::min(lod, 8);
        uint32_t narrow = std::max(wide >> (tl >> 21 & 3), 1u);
        bool s_wide = tl & (1u << 20);
        s->lod_width[lod] = (uint16_t)(s_wide ? wide : narrow);
        s->lod_height[lod] = (uint16_t)(s_wide ? narrow : wide);
    }
    s->format = (uint8_t)(tm >> 8 & 15);
    s->ncc_select = (uint8_t)(tm >> 5 & 1);
    s->texel8 = s->format < 8;
    s->clamp_s = tm >> 6 & 1;
    s->clamp_t = tm >> 7 & 1;
    s->perspective = tm & 1;
    s->clamp_w = tm >> 3 & 1;
    s->filter[0] = tm >> 1 & 1;
    s->filter[1] = tm >> 2 & 1;
    s->send_config = init1 >> 18 & 1;
    s->lod_split = tl >> 19 & 1;
    s->lod_odd = (int32_t)(tl >> 18 & 1);
    s->lod_min = (int32_t)(tl & 63);
    s->lod_max = std::min((int32_t)(tl >> 6 & 63), 32);
    // Six-bit two's complement: 31 stays 31, 32 becomes -32 and 63 becomes -1.
    int32_t bias = (int32_t)(tl >> 12 & 63);
    s->lod_bias = bias >= 32 ? bias - 64 : bias;
    // With one filter for both cases and a range of a single value, the level of detail cannot
    // change what is sampled.
    s->pinned = s->filter[0] == s->filter[1] && s->lod_min == s->lod_max;
    s->cc_flags =
        (int32_t)((tm >> 12 & 1) | (tm >> 13 & 1) << 1 | (tm >> 17 & 1) << 2 | (tm >> 20 & 1) << 3);
    s->ca_flags =
        (int32_t)((tm >> 21 & 1) | (tm >> 22 & 1) << 1 | (tm >> 26 & 1) << 2 | (tm >> 29 & 1) << 3);
    s->cc_mselect = (int32_t)(tm >> 14 & 7);
    s->ca_mselect = (int32_t)(tm >> 23 & 7);
    // Bit 19 wins over bit 18, so the result is 0, 1 or 2; the alpha side below folds its two bits
    // into one yes or no.
    s->cc_add = (tm & (1u << 19)) ? 2 : (tm >> 18 & 1);
    s->ca_add = (tm >> 27 & 3) != 0;
    // True when neither the colour nor the alpha combine takes anything from the other TMU. For
    // TMU 0 this becomes tmu1_not_needed, which lets the GPU path leave TMU 1's texture unbound.
    s->ignores_input = s->cc_mselect != 2 && s->ca_mselect != 2 && (tm & (1u << 12)) &&
                       (tm & (1u << 21)) && !s->send_config;
}

}  // namespace

// Sums the sizes of the levels before lod. A split texture holds just the levels whose parity
// matches, so the others take no room: for 16-bit texels at aspect 0, level 2 starts at 131072 +
// 32768 = 163840, but at 32768 when split with parity 1.
uint32_t voodoo2_lod_offset(uint32_t tLOD, uint32_t textureMode, int lod)
{
    const uint32_t aspect = tLOD >> 21 & 3;
    const bool texel8 = !(textureMode & (1u << 11));
    const bool split = tLOD & (1u << 19);
    const int parity = (int)(tLOD >> 18 & 1);
    uint32_t offset = 0;
    for (int l = 0; l < lod; l++)
        if (!split || (l & 1) == parity)
            offset += level_size(l, aspect, texel8);
    return offset;
}

uint8_t voodoo2_fill_state(voodoo2_t *c, voodoo2_raster_state_t *s)
{
    s->fbzMode = reg(c, V2_FBZMODE);
    s->fbzColorPath = reg(c, V2_FBZCOLORPATH);
    s->alphaMode = reg(c, V2_ALPHAMODE);
    s->fogMode = reg(c, V2_FOGMODE);
    s->fogColor = reg(c, V2_FOGCOLOR);
    s->color0 = reg(c, V2_COLOR0);
    s->color1 = reg(c, V2_COLOR1);
    s->zaColor = reg(c, V2_ZACOLOR);
    s->chromaKey = reg(c, V2_CHROMAKEY);
    s->chromaRange = reg(c, V2_CHROMARANGE);
    s->lfbMode = reg(c, V2_LFBMODE);
    std::memcpy(s->fogTable, &c->regs[V2_FOGTABLE >> 2], sizeof s->fogTable);
    const uint32_t lr = reg(c, V2_CLIP_LR), ly = reg(c, V2_CLIP_Y);
    const int32_t height = (int32_t)voodoo2_screen_height(c);
    // The fill rectangle is taken from the registers whether or not clipping is on, because fast
    // fills use it either way. The clip rectangle below opens to 1024 by the screen height when
    // bit 0 of fbzMode is clear.
    s->fill_left = (int32_t)(lr >> 16 & 0xFFF);
    s->fill_right = (int32_t)(lr & 0xFFF);
    s->fill_low_y = (int32_t)(ly >> 16 & 0xFFF);
    s->fill_high_y = (int32_t)(ly & 0xFFF);
    if (s->fbzMode & 1) {
        s->clip_left = s->fill_left;
        s->clip_right = s->fill_right;
        s->clip_low_y = s->fill_low_y;
        s->clip_high_y = s->fill_high_y;
    } else {
        s->clip_left = 0;
        s->clip_right = 1024;
        s->clip_low_y = 0;
        s->clip_high_y = height;
    }
    s->y_origin = height;
    // Slots 0 and 1 are the shown buffer and its partner, so a swap changes the offsets while the
    // slot numbers keep their meaning. Slot 3 is the auxiliary buffer, which the GPU path treats
    // as depth.
    s->buffer_offset[0] = voodoo2_buffer_start(c, c->displayed_buffer);
    s->buffer_offset[1] = voodoo2_buffer_start(c, c->displayed_buffer ^ 1);
    s->buffer_offset[2] = 2 * voodoo2_buffer_offset(c);
    s->buffer_offset[3] = voodoo2_buffer_start(c, voodoo2_aux_buffer(c));
    s->row_pitch = voodoo2_row_pitch(c);
    const uint32_t p = s->fbzColorPath;
    s->textures_enabled = (p & (1u << 27)) && !(reg(c, V2_FBIINIT3) & (1u << 6));
    s->uses_texture = (p & 3) == 1 || (p >> 2 & 3) == 1 || (p & (1u << 7)) || (p >> 11 & 3) == 2 ||
                      (p >> 19 & 7) == 4;
    for (int t = 0; t < 2; t++)
        fill_tmu(c, t, &s->tmu[t]);
    s->tmu1_not_needed = s->tmu[0].ignores_input;
    return s->tmu[0].ignores_input;
}

// Adapter with an untyped card pointer. The dropped return value loses nothing, as the same flag
// is stored in the slot.
void voodoo2_fill_state_cb(void *card, voodoo2_raster_state_t *slot)
{
    voodoo2_fill_state(static_cast<voodoo2_t *>(card), slot);
}
