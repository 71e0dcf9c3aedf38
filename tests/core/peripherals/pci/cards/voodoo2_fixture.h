// A stand-in for the Voodoo2 card around the rasteriser: its memory, its
// registers and the render-state fill derived from them, and helpers that
// build raster commands.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/peripherals/pci/cards/voodoo2_raster.h"

namespace v2test {

// Must stay a power of two: fill_tmu turns it into an address mask by subtracting one.
constexpr uint32_t TEX_RAM = 512u << 10;
// Byte offsets into frame memory. 480 rows of 2048 bytes take 0xF0000 bytes, so the buffer at
// FRONT ends before BACK begins.
constexpr uint32_t FRONT = 0x000000, BACK = 0x100000, THIRD = 0x180000, AUX = 0x200000;
constexpr uint32_t PITCH = 2048;  // 1024 pixels a row
constexpr int32_t SCREEN_H = 480;

// The registers a snapshot copies.
struct Regs {
    uint32_t fbzMode = 1u << 9;  // RGB write into buffer 0
    uint32_t fbzColorPath = 0;
    uint32_t alphaMode = 0, fogMode = 0, fogColor = 0, color0 = 0, color1 = 0, zaColor = 0;
    uint32_t chromaKey = 0, chromaRange = 0, lfbMode = 0;
    uint32_t fogTable[32] = {};
    // The fast-fill rectangle is taken from these two as well, whatever fbzMode bit 0 says.
    uint32_t clipLeftRight = 0, clipLowYHighY = 0;  // used when fbzMode bit 0 is set
    uint32_t textureMode[2] = {}, tLOD[2] = {}, trexInit1[2] = {}, texBaseAddr[2] = {};
    bool tmus_disabled = false;
};

// Level k of a TMU's texture: 256 >> k texels on the wider side, the other
// side divided by the aspect (tLOD bits 21-22, bit 20 says which is wider);
// levels lie one after the other from texBaseAddr.
inline void fill_lod_tables(voodoo2_tmu_state_t *t)
{
    uint32_t aspect = t->tLOD >> 21 & 3;
    bool s_wide = !(t->tLOD & (1u << 20));
    // Shift from texels to bytes: formats 8 and up take two bytes a texel, the lower ones one.
    uint32_t k = t->format >= 8 ? 1 : 0;
    uint32_t base = t->texBaseAddr;
    for (int lod = 0; lod < 10; lod++) {
        // Level 8 is already one texel wide, so level 9 repeats that size instead of shifting down
        // to 0.
        uint32_t wide = 256u >> (lod < 8 ? lod : 8);
        // A side never drops below one texel: at level 7 with aspect 3, 2 >> 3 would be 0 and
        // becomes 1.
        uint32_t narrow = wide >> aspect ? wide >> aspect : 1;
        t->lod_width[lod] = (uint16_t)(s_wide ? wide : narrow);
        t->lod_height[lod] = (uint16_t)(s_wide ? narrow : wide);
        t->lod_base[lod] = base;
        // For a square one-byte texture at base 0, level 1 starts at 65536 and level 2 at 65536 +
        // 16384 = 81920.
        base += ((uint32_t)t->lod_width[lod] * t->lod_height[lod]) << k;
    }
}

inline void fill_tmu(voodoo2_tmu_state_t *t, uint32_t tm, uint32_t tl, uint32_t init1,
                     uint32_t base)
{
    *t = voodoo2_tmu_state_t{};
    t->textureMode = tm;
    t->tLOD = tl;
    t->trexInit1 = init1;
    t->texBaseAddr = base;
    t->ram_mask = TEX_RAM - 1;
    t->format = (uint8_t)(tm >> 8 & 15);
    t->ncc_select = (uint8_t)(tm >> 5 & 1);
    t->texel8 = t->format < 8;
    t->clamp_s = tm >> 6 & 1;
    t->clamp_t = tm >> 7 & 1;
    t->perspective = tm & 1;
    t->clamp_w = tm >> 3 & 1;
    t->filter[0] = tm >> 1 & 1;
    t->filter[1] = tm >> 2 & 1;
    t->send_config = init1 >> 18 & 1;
    t->lod_split = tl >> 19 & 1;
    t->lod_odd = (int32_t)(tl >> 18 & 1);
    t->lod_min = (int32_t)(tl & 63);
    // Limits count quarter levels, so 32 is level 8, the 1 x 1 one. Bit 11 set puts the upper
    // limit there whatever bits 6-11 hold together.
    t->lod_max = (tl & (1u << 11)) ? 32 : (int32_t)(tl >> 6 & 63);
    int32_t bias = (int32_t)(tl >> 12 & 63);
    // Sign-extends six bits: 31 stays 31, 32 becomes -32 and 63 becomes -1.
    t->lod_bias = bias >= 32 ? bias - 64 : bias;
    // With one possible level and the same filter setting both ways, the computed level of detail
    // cannot change the result.
    t->pinned = t->filter[0] == t->filter[1] && t->lod_min == t->lod_max;
    // Gathers scattered mode bits into a four-bit value: bits 12 and 20 set give 1 | 8 = 9.
    // ca_flags has the same layout, with each source bit nine places higher.
    t->cc_flags =
        (int32_t)((tm >> 12 & 1) | (tm >> 13 & 1) << 1 | (tm >> 17 & 1) << 2 | (tm >> 20 & 1) << 3);
    t->ca_flags =
        (int32_t)((tm >> 21 & 1) | (tm >> 22 & 1) << 1 | (tm >> 26 & 1) << 2 | (tm >> 29 & 1) << 3);
    t->cc_mselect = (int32_t)(tm >> 14 & 7);
    t->ca_mselect = (int32_t)(tm >> 23 & 7);
    // Bit 19 wins over bit 18, so both set still give 2.
    t->cc_add = (tm & (1u << 19)) ? 2 : (tm >> 18 & 1);
    t->ca_add = (tm >> 27 & 3) != 0;
    // True when neither combine unit selects input 2 as its multiplier, bits 12 and 21 are both
    // set and no configuration is sent. The result then does not depend on what the other TMU
    // passes in.
    t->ignores_input = t->cc_mselect != 2 && t->ca_mselect != 2 && (tm & (1u << 12)) &&
                       (tm & (1u << 21)) && !t->send_config;
    // Has to come last, since it reads the tLOD, format and texBaseAddr stored above.
    fill_lod_tables(t);
}

inline void fill_state(const Regs &r, voodoo2_raster_state_t *s)
{
    *s = voodoo2_raster_state_t{};
    s->fbzMode = r.fbzMode;
    s->fbzColorPath = r.fbzColorPath;
    s->alphaMode = r.alphaMode;
    s->fogMode = r.fogMode;
    s->fogColor = r.fogColor;
    s->color0 = r.color0;
    s->color1 = r.color1;
    s->zaColor = r.zaColor;
    s->chromaKey = r.chromaKey;
    s->chromaRange = r.chromaRange;
    s->lfbMode = r.lfbMode;
    memcpy(s->fogTable, r.fogTable, sizeof s->fogTable);
    if (r.fbzMode & 1) {
        // The low bound sits in bits 16-27 and the high bound in bits 0-11: 5 << 16 | 300 gives
        // left 5, right 300.
        s->clip_left = (int32_t)(r.clipLeftRight >> 16 & 0xFFF);
        s->clip_right = (int32_t)(r.clipLeftRight & 0xFFF);
        s->clip_low_y = (int32_t)(r.clipLowYHighY >> 16 & 0xFFF);
        s->clip_high_y = (int32_t)(r.clipLowYHighY & 0xFFF);
    } else {
        s->clip_left = 0;
        s->clip_right = 1024;
        s->clip_low_y = 0;
        s->clip_high_y = SCREEN_H;
    }
    // Set outside the branch, so a fast fill keeps its rectangle while clipping is off and the
    // clip window is the whole screen.
    s->fill_left = (int32_t)(r.clipLeftRight >> 16 & 0xFFF);
    s->fill_right = (int32_t)(r.clipLeftRight & 0xFFF);
    s->fill_low_y = (int32_t)(r.clipLowYHighY >> 16 & 0xFFF);
    s->fill_high_y = (int32_t)(r.clipLowYHighY & 0xFFF);
    s->y_origin = SCREEN_H;
    s->buffer_offset[0] = FRONT;
    s->buffer_offset[1] = BACK;
    s->buffer_offset[2] = THIRD;
    s->buffer_offset[3] = AUX;
    s->row_pitch = PITCH;
    uint32_t p = r.fbzColorPath;
    s->textures_enabled = (p & (1u << 27)) && !r.tmus_disabled;
    // Tells whether some combine select in fbzColorPath picks the texture. It is independent of
    // textures_enabled: a path can select the texture while bit 27 is clear.
    s->uses_texture = (p & 3) == 1 || (p >> 2 & 3) == 1 || (p & (1u << 7)) || (p >> 10 & 7) == 4 ||
                      (p >> 10 & 7) == 5 || (p >> 19 & 7) == 4;
    for (int i = 0; i < 2; i++)
        fill_tmu(&s->tmu[i], r.textureMode[i], r.tLOD[i], r.trexInit1[i], r.texBaseAddr[i]);
    // Needs the loop above to have filled TMU 0 first.
    s->tmu1_not_needed = s->tmu[0].ignores_input;
}

// The card's memory with a rasteriser over it; the snapshot is taken from
// regs at each state change.
struct Card {
    // The rasteriser works on this storage through raw pointers in target, so the vectors must not
    // be resized while it exists.
    std::vector<uint8_t> fb = std::vector<uint8_t>(VOODOO2_FB_SIZE);
    std::vector<uint8_t> tex[2] = {std::vector<uint8_t>(TEX_RAM), std::vector<uint8_t>(TEX_RAM)};
    voodoo2_raster_target_t target{};
    Regs regs;
    voodoo2_raster_t *raster = nullptr;

    explicit Card(const char *backend = "sw")
    {
        target.fb = fb.data();
        target.texram[0] = tex[0].data();
        target.texram[1] = tex[1].data();
        // The backend that results may differ from the one asked for: "webgpu" without a host
        // worker gives "thread".
        raster = voodoo2_raster_create(backend, &target, fill, this);
    }
    // The destructor body runs before the members are destroyed, so the rasteriser goes while its
    // memory still exists.
    ~Card() { voodoo2_raster_free(raster); }
    // A copy would free the same rasteriser twice, and the rasteriser was given pointers into this
    // very object.
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    static void fill(void *user, voodoo2_raster_state_t *slot)
    {
        fill_state(static_cast<Card *>(user)->regs, slot);
    }
    // Call this after editing regs and before submitting the commands that should see the new
    // values.
    void changed() { voodoo2_raster_state_changed(raster); }
    void submit(voodoo2_raster_cmd_t cmd) { voodoo2_raster_submit(raster, &cmd); }
    void sync() { voodoo2_raster_sync(raster); }
    // Reads the shadow memory directly, so call sync() first; rows an engaged GPU owns also need a
    // readback.
    uint16_t pixel(uint32_t buffer_offset, int x, int y) const
    {
        uint32_t a = (buffer_offset + (uint32_t)y * PITCH + (uint32_t)x * 2) & VOODOO2_FB_MASK;
        return (uint16_t)(fb[a] | fb[a + 1] << 8);
    }
};

// A triangle command over three vertices in whole pixels plus sixteenths;
// the sign byte is chosen so that the vertices' order does not matter.
inline voodoo2_raster_cmd_t triangle(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc,
                                     int32_t yc)
{
    voodoo2_raster_cmd_t c{};
    c.kind = VOODOO2_CMD_TRIANGLE;
    c.tri.xa = xa;
    c.tri.ya = ya;
    c.tri.xb = xb;
    c.tri.yb = yb;
    c.tri.xc = xc;
    c.tri.yc = yc;
    // Twice the signed area, in sixteenths of a pixel squared, widened to 64 bits before
    // multiplying. Corners (0,0), (512,0), (0,512) give 262144 and sign 0; swapping the last two
    // gives sign 1. Zero area also gives 0.
    int64_t cross = (int64_t)(xb - xa) * (yc - ya) - (int64_t)(yb - ya) * (xc - xa);
    c.tri.sign = cross < 0 ? 1 : 0;
    return c;
}

// The payload starts zeroed; the caller fills in the member that belongs to the kind.
inline voodoo2_raster_cmd_t simple(uint8_t kind)
{
    voodoo2_raster_cmd_t c{};
    c.kind = kind;
    return c;
}

}  // namespace v2test
