// The Voodoo2 rasteriser drawing scenes (flat, Gouraud, dithered, textured
// at every texel format, blended, fogged, depth- and W-buffered, keyed,
// tested, stippled) compared pixel for pixel with the plain reference of
// voodoo2_reference.h; the fill rules, the conversions, the other command
// kinds, the backends and the worker's teardown.
#include "core/peripherals/pci/cards/voodoo2_raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/peripherals/pci/cards/voodoo2_fixture.h"
#include "core/peripherals/pci/cards/voodoo2_reference.h"
#include "support/log_capture.h"

using namespace v2test;

namespace {

// --- The reference side of a scene ---

v2ref::Mem mirror(const Card &card)
{
    // Plain copies, so the reference can draw without touching the card. Commands still queued
    // would be left out, which is why scenes that begin with a background fill sync before they
    // call this.
    v2ref::Mem m;
    m.fb = card.fb;
    m.tex[0] = card.tex[0];
    m.tex[1] = card.tex[1];
    memcpy(m.palette, card.target.palette, sizeof m.palette);
    memcpy(m.ncc, card.target.ncc, sizeof m.ncc);
    memcpy(m.counters, card.target.counters, sizeof m.counters);
    m.stipple = card.target.stipple;
    return m;
}

void ref_fast_fill(const voodoo2_raster_state_t &st, v2ref::Mem &m)
{
    const uint32_t fbz = st.fbzMode;
    // Bit 15 forces buffer 0; otherwise bit 14 chooses between 0 and 1.
    int buf = (fbz & 0x8000) ? 0 : (int)(fbz >> 14 & 3);
    for (int y = st.fill_low_y; y < st.fill_high_y; y++)
        for (int x = st.fill_left; x < st.fill_right; x++) {
            // The rectangle is half open and walked in unflipped rows. With bit 17 set, row 5
            // lands on y_origin - 6, and the dither matrix is indexed by that flipped row as well.
            int dy = (fbz & (1u << 17)) ? st.y_origin - 1 - y : y;
            if (fbz & (1u << 9))
                v2ref::wr16(m, v2ref::addr(st, buf, x, dy),
                            v2ref::to565(fbz, x, dy, (int)(st.color1 >> 16 & 255),
                                         (int)(st.color1 >> 8 & 255), (int)(st.color1 & 255)));
            // Buffer 3 is the depth buffer. The two write bits act on their own, so a fill may
            // touch colour, depth, both or neither.
            if (fbz & (1u << 10))
                v2ref::wr16(m, v2ref::addr(st, 3, x, dy), st.zaColor & 0xFFFF);
        }
}

void ref_run(const Regs &regs, v2ref::Mem &m, const voodoo2_raster_cmd_t &c)
{
    // The state is derived afresh from the registers for each command, so nothing the reference
    // decides is carried over from the card's own state.
    voodoo2_raster_state_t st;
    fill_state(regs, &st);
    switch (c.kind) {
    case VOODOO2_CMD_TRIANGLE:
        v2ref::triangle(st, m, c.tri);
        break;
    case VOODOO2_CMD_FASTFILL:
        ref_fast_fill(st, m);
        break;
    case VOODOO2_CMD_FB_PIXEL: {
        const voodoo2_fb_pixel_t &f = c.fb_pixel;
        // Bit 8 of lfbMode decides whether the pixel runs through the pipeline. The other branch
        // stores straight into memory with no clip, flip or test.
        if (st.lfbMode & (1u << 8)) {
            int y = (st.fbzMode & (1u << 17)) ? st.y_origin - 1 - f.y : f.y;
            // The clip compares the flipped row. The break leaves the switch, so a clipped pixel
            // stores nothing and moves no counter.
            if (f.x < st.clip_left || f.x >= st.clip_right || y < st.clip_low_y ||
                y >= st.clip_high_y)
                break;
            v2ref::Pixel p{};
            p.x = f.x;
            p.y = y;
            p.r = (int)f.r, p.g = (int)f.g, p.b = (int)f.b, p.a = (int)f.a;
            p.depth = f.depth_given ? f.depth : st.zaColor & 0xFFFF;
            p.z = (int64_t)p.depth << 12;
            // W comes from zaColor or from the depth, 16 bits raised by 14 to the 2.30 scale. The
            // fog byte is then the top byte of those 16 bits: $8000 << 14 >> 22 is $80.
            p.w = (int64_t)((st.lfbMode & (1u << 14)) ? st.zaColor & 0xFFFF : p.depth) << 14;
            p.fog = (int)(p.w >> 22);
            v2ref::pipeline(st, m, p);
        } else {
            // Here the buffer is the one the command names, not the one fbzMode selects, and the
            // colour is still dithered by fbzMode.
            if (f.write_colour)
                v2ref::wr16(m, v2ref::addr(st, (int)(f.buffer & 3), f.x, f.y),
                            v2ref::to565(st.fbzMode, f.x, f.y, (int)f.r, (int)f.g, (int)f.b));
            if (f.write_depth)
                v2ref::wr16(m, v2ref::addr(st, 3, f.x, f.y), f.depth);
        }
        break;
    }
    default:
        // FAIL records the failure and returns from this function alone; draw goes on with the
        // remaining commands.
        FAIL() << "no reference for kind " << (int)c.kind;
    }
}

// Draws the commands under regs on the card and on the reference.
void draw(Card &card, v2ref::Mem &m, const Regs &regs,
          const std::vector<voodoo2_raster_cmd_t> &cmds)
{
    // The registers take effect for the card when changed() is called, so it has to come between
    // the assignment and the first submit. The reference reads them directly.
    card.regs = regs;
    card.changed();
    for (const voodoo2_raster_cmd_t &c : cmds) {
        card.submit(c);
        ref_run(regs, m, c);
    }
    // Without this wait a threaded card could still be drawing while the caller compares memory.
    card.sync();
}

// Every byte of the frame buffer, the counters and the stipple agree.
::testing::AssertionResult same(const Card &card, const v2ref::Mem &m)
{
    // Equal buffers start the loop at its end and skip it. Otherwise the first differing 16-bit
    // word is looked up, so a failure names a pixel rather than a whole buffer.
    for (uint32_t a = card.fb == m.fb ? VOODOO2_FB_SIZE : 0; a < VOODOO2_FB_SIZE; a += 2) {
        uint16_t got = (uint16_t)(card.fb[a] | card.fb[a + 1] << 8);
        uint16_t want = (uint16_t)(m.fb[a] | m.fb[a + 1] << 8);
        if (got != want) {
            // Tested from the highest start address down, so the first hit is the buffer holding
            // the word. The remainder gives the position: 2 * PITCH + 10 bytes into a buffer is
            // pixel (5, 2).
            uint32_t buf = a >= AUX ? AUX : a >= THIRD ? THIRD : a >= BACK ? BACK : FRONT;
            return ::testing::AssertionFailure()
                   << "buffer $" << std::hex << buf << std::dec << " pixel ("
                   << (a - buf) % PITCH / 2 << ", " << (a - buf) / PITCH << "): got $" << std::hex
                   << got << ", reference $" << want;
        }
    }
    // The counters catch differences that leave memory equal, such as a pixel rejected by the
    // wrong test.
    for (int i = 0; i < 5; i++)
        if (card.target.counters[i] != m.counters[i])
            return ::testing::AssertionFailure()
                   << "counter " << i << ": got " << card.target.counters[i] << ", reference "
                   << m.counters[i];
    if (card.target.stipple != m.stipple)
        return ::testing::AssertionFailure() << "stipple differs";
    return ::testing::AssertionSuccess();
}

// Per-vertex colours and depth turned into start values and gradients (the
// setup engine's job), so that scenes look like scenes.
struct Vtx {
    float x, y;
    float r, g, b, a, z, w;  // colour 0..255, z 0..65535, w 0..~2 (1/w scale)
    float s[2], t[2];        // texels of level 0, before the divide by W
};

// Vertex positions are cut to sixteenths of a pixel, 3.5 becoming 56, while the gradients use the
// uncut floats. Rounding here can't cause a mismatch, because card and reference receive the same
// finished command.
voodoo2_raster_cmd_t shaded(const Vtx &A, const Vtx &B, const Vtx &C)
{
    voodoo2_raster_cmd_t c =
        triangle((int32_t)(A.x * 16), (int32_t)(A.y * 16), (int32_t)(B.x * 16), (int32_t)(B.y * 16),
                 (int32_t)(C.x * 16), (int32_t)(C.y * 16));
    // Plane through the three vertices for a value v, evaluated at the pixel
    // that holds vertex A.
    double x0 = A.x, y0 = A.y, x1 = B.x, y1 = B.y, x2 = C.x, y2 = C.y;
    // Twice the signed area of the triangle. It is 0 when the corners lie on one line, and the
    // gradients then stay 0 instead of dividing by it.
    double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    auto plane = [&](double v0, double v1, double v2, double scale, int64_t *start, int64_t *ddx,
                     int64_t *ddy) {
        double gx = 0, gy = 0;
        if (det != 0) {
            // Solves the plane by Cramer's rule. Values 0, 10 and 0 at (0,0), (10,0) and (0,10)
            // give det 100, gx = 10 * 10 / 100 = 1 and gy = 0.
            gx = ((v1 - v0) * (y2 - y0) - (v2 - v0) * (y1 - y0)) / det;
            gy = ((v2 - v0) * (x1 - x0) - (v1 - v0) * (x2 - x0)) / det;
        }
        // The start value belongs to the whole pixel that holds A, so it is moved back by the
        // fraction: with A.x at 3.5, half of gx is taken off.
        double ax = std::floor(x0), ay = std::floor(y0);
        double at = v0 + (ax - x0) * gx + (ay - y0) * gy;
        *start = (int64_t)std::llround(at * scale);
        *ddx = (int64_t)std::llround(gx * scale);
        *ddy = (int64_t)std::llround(gy * scale);
    };
    // Scratch shared by the p32 calls: the plane is worked out in 64 bits and then narrowed to the
    // 32-bit fields.
    int64_t s, dx, dy;
    auto p32 = [&](double v0, double v1, double v2, double scale, int32_t *st, int32_t *ddx,
                   int32_t *ddy) {
        plane(v0, v1, v2, scale, &s, &dx, &dy);
        *st = (int32_t)s, *ddx = (int32_t)dx, *ddy = (int32_t)dy;
    };
    voodoo2_triangle_t &t = c.tri;
    // Colours, alpha and depth carry 12 fraction bits, hence the factor 4096. The largest depth,
    // 65535, becomes 268431360 and still fits 32 bits.
    p32(A.r, B.r, C.r, 4096, &t.r, &t.dr_dx, &t.dr_dy);
    p32(A.g, B.g, C.g, 4096, &t.g, &t.dg_dx, &t.dg_dy);
    p32(A.b, B.b, C.b, 4096, &t.b, &t.db_dx, &t.db_dy);
    p32(A.a, B.a, C.a, 4096, &t.a, &t.da_dx, &t.da_dy);
    p32(A.z, B.z, C.z, 4096, &t.z, &t.dz_dx, &t.dz_dy);
    // 1073741824 is 2^30, so W of 1.0 is 1 << 30. This needs the 64-bit fields.
    plane(A.w, B.w, C.w, 1073741824.0, &t.w, &t.dw_dx, &t.dw_dy);
    // Multiplying S and T by W before taking the plane makes them linear across the screen;
    // dividing by the interpolated W at each pixel then gives the perspective-correct texel.
    for (int i = 0; i < 2; i++) {
        voodoo2_tmu_iter_t &q = t.tmu[i];
        // S and T carry s*W and t*W in 14.18, W in 2.30.
        plane(A.s[i] * A.w, B.s[i] * B.w, C.s[i] * C.w, 262144.0, &q.s, &q.ds_dx, &q.ds_dy);
        plane(A.t[i] * A.w, B.t[i] * B.w, C.t[i] * C.w, 262144.0, &q.t, &q.dt_dx, &q.dt_dy);
        plane(A.w, B.w, C.w, 1073741824.0, &q.w, &q.dw_dx, &q.dw_dy);
    }
    return c;
}

// The defaults describe an opaque vertex at depth 0 with W of 1, where perspective has no effect.
Vtx vtx(float x, float y, float r, float g, float b, float a = 255, float z = 0, float w = 1)
{
    Vtx v{};
    v.x = x, v.y = y, v.r = r, v.g = g, v.b = b, v.a = a, v.z = z, v.w = w;
    return v;
}

// Both texture units receive the same coordinates, so a difference between them comes from their
// registers or their memory. Colour, alpha and depth are equal at every vertex.
Vtx tvtx(float x, float y, float s, float t, float w = 1)
{
    Vtx v = vtx(x, y, 200, 120, 60, 180, 30000, w);
    v.s[0] = v.s[1] = s;
    v.t[0] = v.t[1] = t;
    return v;
}

// fbzColorPath values.
constexpr uint32_t CP_ITERATED = 0;                       // other = iterated, combine passes other
constexpr uint32_t CP_TEXTURE = 1u | 1u << 2 | 1u << 27;  // other = texel, textures enabled
constexpr uint32_t FBZ_RGB = 1u << 9, FBZ_DEPTH_WRITE = 1u << 10, FBZ_DEPTH = 1u << 4;
// FBZ_DITHER2 picks the 2x2 matrix and is set together with FBZ_DITHER in the scenes that use it.
constexpr uint32_t FBZ_DITHER = 1u << 8, FBZ_DITHER2 = 1u << 11;
// textureMode combine bits that pass a TMU's own texel on unchanged.
constexpr uint32_t TM_LOCAL = 1u << 12 | 1u << 18 | 1u << 21 | 1u << 27;

// The contents depend on the seed alone, so two cards given the same seed hold the same textures
// and tables. Call it before mirror, since the reference keeps its own copies.
void randomise_texture_memory(Card &card, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (auto &ram : card.tex)
        for (uint8_t &b : ram)
            b = (uint8_t)rng();
    for (auto &pal : card.target.palette)
        for (uint32_t &p : pal)
            p = rng();
    for (auto &tmu : card.target.ncc)
        for (auto &table : tmu)
            for (uint32_t &w : table)
                w = rng();
    // Decoded texel tables are cached per unit, and the generation tells when a palette or NCC
    // table has changed. A direct write has to bump it, or a table built earlier would stay in
    // use.
    for (int i = 0; i < 2; i++)
        card.target.generation[i]++;  // the tables changed behind the rasteriser's back
}

// --- Scenes ---

TEST(Voodoo2Raster, FlatGouraudAndDitheredScenesMatchTheReference)
{
    struct Case {
        const char *name;
        uint32_t fbz, path;
    };
    // Each case changes a few bits of fbzMode or fbzColorPath against the plain one, so a failing
    // name points at one stage.
    const Case cases[] = {
        {"plain", FBZ_RGB, CP_ITERATED},
        {"dither 4x4", FBZ_RGB | FBZ_DITHER, CP_ITERATED},
        {"dither 2x2", FBZ_RGB | FBZ_DITHER | FBZ_DITHER2, CP_ITERATED},
        {"clamped iterators", FBZ_RGB | FBZ_DITHER, 1u << 28},
        {"back buffer", FBZ_RGB | 1u << 14, CP_ITERATED},
        {"y origin", FBZ_RGB | 1u << 17, CP_ITERATED},
        {"color0 local, subtract", FBZ_RGB, 1u << 4 | 1u << 9 | 3u << 10 | 1u << 14},
        {"color1 other, invert", FBZ_RGB, 2u | 1u << 16},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new card for each case starts with fresh memory and counters, so one mismatch can't
        // spread into the next case.
        Card card;
        v2ref::Mem m = mirror(card);
        Regs r;
        r.fbzMode = k.fbz;
        r.fbzColorPath = k.path;
        // The channel bytes differ within each colour, so a swap of two channels would show.
        r.color0 = 0x80406080;
        r.color1 = 0x40C08020;
        // The first two triangles share the edge from (60.75, 10) to (20, 50.5), which puts
        // fractional coordinates and a common edge into one scene.
        std::vector<voodoo2_raster_cmd_t> cmds = {
            shaded(vtx(3.5f, 2.25f, 255, 0, 0), vtx(60.75f, 10, 0, 255, 0),
                   vtx(20, 50.5f, 0, 0, 255)),
            shaded(vtx(60.75f, 10, 10, 10, 10), vtx(90, 70, 250, 250, 250),
                   vtx(20, 50.5f, 128, 64, 32)),
            // flat: equal vertex colours
            shaded(vtx(100, 5, 90, 160, 200), vtx(140, 5, 90, 160, 200),
                   vtx(120, 40, 90, 160, 200)),
        };
        // Overdriven colours exercise the wrap conversion.
        cmds.push_back(shaded(vtx(150, 10, 300, -20, 128), vtx(200, 30, -40, 280, 260),
                              vtx(160, 60, 128, 128, 500)));
        draw(card, m, r, cmds);
        EXPECT_TRUE(same(card, m));
        // Guards against agreement over an empty screen. The four triangles hold about 1317 + 1815
        // + 700 + 1150 = 4982 pixels.
        EXPECT_GT(card.target.counters[VOODOO2_CNT_PIXELS_OUT], 3000u);
    }
}

TEST(Voodoo2Raster, DepthTestedScenesMatchTheReference)
{
    struct Case {
        const char *name;
        uint32_t fbz;
        uint32_t zaColor;
    };
    // The compare function is a three-bit field at bit 5; these are its values 1, 3, 4 and 7.
    const uint32_t less = 1u << 5, lequal = 3u << 5, greater = 4u << 5, always = 7u << 5;
    // In the bias case zaColor holds $F800, which is -2048 as a signed 16-bit number. In the
    // zaColor case $4000 takes the place of the pixel's depth in the comparison.
    const Case cases[] = {
        {"z less", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | less, 0},
        {"z greater", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | greater, 0},
        {"z always", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | always, 0},
        {"w buffer", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 3 | less, 0},
        {"w buffer from z", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 3 | 1u << 21 | lequal, 0},
        {"bias", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 16 | less, 0xF800},
        {"zaColor compare", FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 20 | less, 0x4000},
        {"no write", FBZ_RGB | FBZ_DEPTH | less, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Card card;
        Regs fill;
        fill.fbzMode = FBZ_RGB | FBZ_DEPTH_WRITE;
        fill.clipLeftRight = 0 << 16 | 128;
        fill.clipLowYHighY = 0 << 16 | 96;
        fill.color1 = 0x00102030;
        // The background depth $9000 is 36864, inside the 10000 to 60000 that the triangles span,
        // so a depth test passes in one part of a triangle and fails in another.
        fill.zaColor = 0x9000;
        card.regs = fill;
        card.changed();
        card.submit(simple(VOODOO2_CMD_FASTFILL));
        // The fill has to be in memory before mirror copies it.
        card.sync();
        v2ref::Mem m = mirror(card);
        Regs r;
        r.fbzMode = k.fbz;
        r.zaColor = k.zaColor;
        // Two triangles crossing in depth, the far one drawn last; W made to
        // follow depth for the W buffer.
        draw(card, m, r,
             {shaded(vtx(5, 5, 255, 0, 0, 255, 10000, 0.25f),
                     vtx(120, 20, 255, 0, 0, 255, 60000, 0.9f),
                     vtx(30, 90, 255, 0, 0, 255, 30000, 0.5f)),
              shaded(vtx(10, 60, 0, 0, 255, 255, 50000, 0.8f),
                     vtx(125, 8, 0, 0, 255, 255, 20000, 0.3f),
                     vtx(100, 92, 0, 0, 255, 255, 40000, 0.6f))});
        EXPECT_TRUE(same(card, m));
        // Pixels are counted in before the depth test, so the bound also holds for cases that
        // reject many. The two triangles have about 4700 + 4180 = 8880 pixels.
        EXPECT_GT(card.target.counters[VOODOO2_CNT_PIXELS_IN], 4000u);
    }
}

TEST(Voodoo2Raster, BlendFogKeyAlphaAndStippleScenesMatchTheReference)
{
    struct Case {
        const char *name;
        uint32_t fbz, path, alpha, fog;
        uint32_t chromaKey, chromaRange, stipple;
        int counter;  // one that must move
    };
    // Bit 4 turns blending on, the source factor starts at bit 8 and the destination factor at bit
    // 12. Factors 1 and 5 are source alpha and one minus source alpha.
    const uint32_t src_a = 1u << 4 | 1u << 8 | 5u << 12;
    const Case cases[] = {
        {"blend src alpha", FBZ_RGB, 0, src_a, 0, 0, 0, 0, VOODOO2_CNT_PIXELS_OUT},
        {"blend dst colour, dithered", FBZ_RGB | FBZ_DITHER, 0, 1u << 4 | 2u << 8 | 6u << 12, 0, 0,
         0, 0, VOODOO2_CNT_PIXELS_OUT},
        {"blend pre-fog", FBZ_RGB, 0, 1u << 4 | 4u << 8 | 15u << 12, 1 | 1u << 3, 0, 0, 0,
         VOODOO2_CNT_PIXELS_OUT},
        {"fog table", FBZ_RGB, 0, 0, 1, 0, 0, 0, VOODOO2_CNT_PIXELS_OUT},
        {"fog alpha, no colour part", FBZ_RGB, 0, 0, 1 | 1u << 3 | 1u << 2, 0, 0, 0,
         VOODOO2_CNT_PIXELS_OUT},
        {"fog z", FBZ_RGB, 0, 0, 1 | 2u << 3, 0, 0, 0, VOODOO2_CNT_PIXELS_OUT},
        {"fog w byte, add only", FBZ_RGB, 0, 0, 1 | 3u << 3 | 1u << 1, 0, 0, 0,
         VOODOO2_CNT_PIXELS_OUT},
        {"chroma range", FBZ_RGB | 1u << 1, 0, 0, 0, 0x00404040, 0x10C0C0C0, 0,
         VOODOO2_CNT_CHROMA_FAIL},
        {"alpha test greater", FBZ_RGB, 0, 1 | 4u << 1 | 0x80u << 24, 0, 0, 0, 0,
         VOODOO2_CNT_ALPHA_FAIL},
        {"alpha mask", FBZ_RGB | 1u << 13, 0, 0, 0, 0, 0, 0, VOODOO2_CNT_ALPHA_FAIL},
        {"local alpha from depth and fog", FBZ_RGB, 2u << 5 | 3u << 10 | 1u << 23 | 1u << 17, 0, 0,
         0, 0, 0, VOODOO2_CNT_PIXELS_OUT},
        {"stipple pattern", FBZ_RGB | 1u << 2 | 1u << 12, 0, 0, 0, 0, 0, 0xF0E1D2C3,
         VOODOO2_CNT_PIXELS_OUT},
        {"stipple rotate", FBZ_RGB | 1u << 2, 0, 0, 0, 0, 0, 0x8F00F0AA, VOODOO2_CNT_PIXELS_OUT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Card card;
        // The stipple is part of the target rather than of the registers, so it is sent as a
        // command of its own.
        voodoo2_raster_cmd_t st = simple(VOODOO2_CMD_STIPPLE);
        st.value = k.stipple;
        card.submit(st);
        Regs bg;
        bg.fbzMode = FBZ_RGB;
        bg.clipLeftRight = 128;
        bg.clipLowYHighY = 96;
        // A coloured background gives the blend factors a destination other than black.
        bg.color1 = 0x00C06090;
        card.regs = bg;
        card.changed();
        card.submit(simple(VOODOO2_CMD_FASTFILL));
        // Waits for both the stipple and the fill, so that the mirror picks up the two of them.
        card.sync();
        v2ref::Mem m = mirror(card);
        Regs r;
        r.fbzMode = k.fbz;
        r.fbzColorPath = k.path;
        r.alphaMode = k.alpha;
        r.fogMode = k.fog;
        r.fogColor = 0x00E0C0A0;
        r.chromaKey = k.chromaKey;
        r.chromaRange = k.chromaRange;
        // Each word holds two table entries, in bytes 1 and 3, and entry n gets the value 4n. Word
        // 1 carries 8 and 12 and comes out as $0C110811; the last entry, number 63, is 252.
        for (int i = 0; i < 32; i++)
            r.fogTable[i] = (uint32_t)(i * 8) << 8 | (uint32_t)(i * 8 + 4) << 24 | 0x00110011;
        // W runs from 0.002 to 1.9, depth from 0 to 65000 and alpha from 0 to 255, so each fog
        // source and alpha test sees a wide range within one triangle.
        draw(card, m, r,
             {shaded(vtx(2, 3, 255, 30, 60, 0, 0, 0.002f),
                     vtx(125, 10, 20, 240, 60, 255, 65000, 1.9f),
                     vtx(40, 94, 30, 70, 250, 128, 30000, 0.4f))});
        EXPECT_TRUE(same(card, m));
        // Shows that the stage under test took part: a chroma case in which no pixel matched the
        // key would otherwise pass unnoticed.
        EXPECT_GT(card.target.counters[k.counter], 0u);
    }
}

// One textured scene per texel format, filter and addressing mode.
struct TexCase {
    uint32_t format;
    bool bilinear, clamp, perspective;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter in words
// instead of raw bytes.
void PrintTo(const TexCase &k, std::ostream *os)
{
    *os << "format " << k.format << (k.bilinear ? " bilinear" : " point")
        << (k.clamp ? " clamped" : " wrapped") << (k.perspective ? " perspective" : "");
}

class Voodoo2Textured : public ::testing::TestWithParam<TexCase> {};

TEST_P(Voodoo2Textured, MatchesTheReference)
{
    const TexCase k = GetParam();
    Card card;
    randomise_texture_memory(card, 1234 + k.format);
    v2ref::Mem m = mirror(card);
    Regs r;
    r.fbzMode = FBZ_RGB | FBZ_DITHER;
    r.fbzColorPath = CP_TEXTURE;
    // Bits 1 and 2 turn on the two filters, bits 6 and 7 clamp S and T, and the format starts at
    // bit 8. Format 10, bilinear and wrapped, gives $A26 before TM_LOCAL is added.
    uint32_t tm = k.format << 8 | (k.perspective ? 1u : 0u) | (k.bilinear ? 6u : 0u) |
                  (k.clamp ? 3u << 6 : 0u) | 1u << 5;  // NCC table 1
    tm |= TM_LOCAL;
    r.textureMode[0] = tm;
    // A 32x32 texture at LOD 3 with its smaller levels; LOD max 3 mipmaps.
    r.tLOD[0] = 3u * 4 | 8u * 4 << 6;
    // A base other than 0 makes a base address left out of the calculation visible.
    r.texBaseAddr[0] = 0x100;
    // Without perspective the three W values are 1, so the products s * W equal the plain
    // coordinates.
    float w0 = 1, w1 = k.perspective ? 0.3f : 1, w2 = k.perspective ? 2.0f : 1;
    // The first triangle squeezes hundreds of texels into about a hundred pixels and reaches
    // negative coordinates. The second stretches a few texels over a similar area, so both
    // shrinking and enlarging are covered.
    draw(card, m, r,
         {shaded(tvtx(2, 2, -40, -20, w0), tvtx(120, 6, 300, 10, w1), tvtx(20, 90, 30, 420, w2)),
          shaded(tvtx(120, 6, 12, 7, w1), tvtx(124, 90, 12.5f, 9, w0),
                 tvtx(20, 90, 15, 8.25f, w2))});
    EXPECT_TRUE(same(card, m));
    // The two triangles cover about 5156 + 4368 = 9524 pixels.
    EXPECT_GT(card.target.counters[VOODOO2_CNT_PIXELS_OUT], 5000u);
}

// Makes 16 formats times 4 modes, 64 cases. Bit 0 of the mode is the filter and bit 1 the clamp.
// Perspective depends on the format, on for 0, 3, 6, 9, 12 and 15, and so adds no cases.
std::vector<TexCase> tex_cases()
{
    std::vector<TexCase> v;
    for (uint32_t f = 0; f < 16; f++)
        for (int mode = 0; mode < 4; mode++)
            v.push_back({f, (mode & 1) != 0, (mode & 2) != 0, f % 3 == 0});
    return v;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Voodoo2Textured, ::testing::ValuesIn(tex_cases()),
                         [](const ::testing::TestParamInfo<TexCase> &info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. Format, filter and clamp already tell the cases apart.
                             const TexCase &k = info.param;
                             return "format" + std::to_string(k.format) +
                                    (k.bilinear ? "_bilinear" : "_point") +
                                    (k.clamp ? "_clamp" : "_wrap") +
                                    (k.perspective ? "_persp" : "");
                         });

TEST(Voodoo2Raster, TwoTextureUnitsCombineAsTheReferenceDoes)
{
    // TMU1 and TMU0 with different formats and combine equations, mipmap
    // selection with bias, split levels and the LOD fraction as a factor.
    struct Case {
        const char *name;
        // In the tlod words the minimum level is in the low six bits, the maximum from bit 6 and
        // the bias from bit 12, in quarter levels: 2 | 20u << 6 allows levels 0.5 to 5.
        uint32_t tm0, tm1, tlod0, tlod1, path;
    };
    const uint32_t path_tex = CP_TEXTURE;
    // Most cases let the colour path pass the texel, so that the combine units decide the result.
    // The one on texel factors brings its own path and has to keep bit 27, which enables
    // texturing.
    const Case cases[] = {
        {"modulate", 10u << 8 | 6 | 1u << 14 | 3u << 23 | 1, 12u << 8 | 6 | TM_LOCAL | 1,
         0 | 32u << 6, 0 | 32u << 6, path_tex},
        {"blend by other alpha, reverse", 5u << 8 | 2u << 14 | 1u << 17 | 2u << 23 | 1u << 26,
         13u << 8 | 2, 2 | 20u << 6 | 60u << 12, 4 | 24u << 6, path_tex},
        {"lod fraction, subtract, add local",
         11u << 8 | 2 | 5u << 14 | 1u << 13 | 1u << 18 | 5u << 23 | 1u << 27 | 1u << 29,
         1u << 8 | 4 | TM_LOCAL, 0 | 32u << 6 | 2u << 12, 0 | 28u << 6, path_tex},
        {"split levels", 14u << 8 | 6 | 4u << 14 | 1u << 19 | 1u << 20,
         9u << 8 | 6 | 1u << 5 | TM_LOCAL, 1 | 32u << 6 | 1u << 19 | 1u << 18,
         0 | 32u << 6 | 1u << 19, path_tex},
        {"texel factors in the colour path", 0u << 8 | 6 | 1u << 14 | 1u << 23, 3u << 8 | 2,
         0 | 32u << 6, 0 | 32u << 6, 1u << 27 | 5u << 10 | 4u << 19 | 1u << 7 | 1u << 4},
        {"aspect and clamp", 8u << 8 | 6 | 3u << 6 | 1u << 14, 4u << 8 | 6 | 1u << 6,
         8 | 32u << 6 | 2u << 21, 8 | 32u << 6 | 1u << 21 | 1u << 20, path_tex},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Card card;
        randomise_texture_memory(card, 77);
        v2ref::Mem m = mirror(card);
        Regs r;
        r.fbzMode = FBZ_RGB;
        r.fbzColorPath = k.path;
        r.textureMode[0] = k.tm0;
        r.textureMode[1] = k.tm1;
        r.tLOD[0] = k.tlod0;
        r.tLOD[1] = k.tlod1;
        // The units also read from different places: TMU0 keeps the default base while TMU1 starts
        // at $4000.
        r.texBaseAddr[1] = 0x4000;
        // W differs by a factor of six between the corners, so the level of detail changes within
        // a triangle and the split, bias and fraction settings get exercised.
        draw(card, m, r,
             {shaded(tvtx(2, 2, -40, -20, 1), tvtx(120, 6, 600, 10, 0.25f),
                     tvtx(20, 90, 30, 900, 1.5f)),
              shaded(tvtx(120, 6, 2, 2, 0.25f), tvtx(124, 90, 3, 700, 1),
                     tvtx(20, 90, 300, 9, 1.5f))});
        EXPECT_TRUE(same(card, m));
    }
}

TEST(Voodoo2Raster, RandomStatesMatchTheReference)
{
    // Random registers over every field the pipeline reads, random
    // triangles: each stage's combinations against the reference.
    std::mt19937 rng(20261217);
    // Returns 0 to n - 1. The whole test draws from one fixed sequence, so an extra call anywhere
    // changes the registers and triangles of the rounds that follow.
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Card card;
        randomise_texture_memory(card, (uint32_t)round);
        // Random destinations give blending and depth tests varied input. Four bytes are written
        // at a time, which relies on the buffer size being a multiple of four.
        for (size_t i = 0; i < card.fb.size(); i += 4) {
            uint32_t v = rng();
            memcpy(&card.fb[i], &v, 4);
        }
        // Set directly, before any command is submitted and before the mirror is taken.
        card.target.stipple = rng();
        v2ref::Mem m = mirror(card);
        Regs r;
        // Clip on, a small window; drawing into any of the three buffers.
        r.fbzMode = (rng() & ~(1u << 0 | 1u << 15 | 3u << 22)) | 1u;
        // Bit 15 was cleared above, so drawing again for bit 14 leaves buffer 0 or 1 as the
        // target.
        r.fbzMode &= ~(1u << 14) | (pick(2) << 14);
        // The left edge is 0 to 7 and the right edge 40 to 99, so the window is never empty, yet
        // it cuts through many triangles. The rows work the same way.
        r.clipLeftRight = pick(8) << 16 | (40 + pick(60));
        r.clipLowYHighY = pick(8) << 16 | (40 + pick(60));
        r.fbzColorPath = rng() & 0x1FFFFFFF;
        r.alphaMode = rng();
        r.fogMode = rng() & 0x1F;
        r.fogColor = rng();
        r.color0 = rng();
        r.color1 = rng();
        r.zaColor = rng();
        r.chromaKey = rng();
        r.chromaRange = rng();
        for (uint32_t &f : r.fogTable)
            f = rng();
        for (int i = 0; i < 2; i++) {
            r.textureMode[i] = rng() & ~(1u << 31);
            r.tLOD[i] = rng() & 0x1FFFFF;
            // Bit 18 here replaces texels with a configuration value, so the register stays 0 in
            // about seven rounds of eight and real texels reach the combine stages.
            r.trexInit1[i] = pick(8) == 0 ? rng() : 0;
            // The mask keeps the base inside texture memory and relies on TEX_RAM being a power of
            // two.
            r.texBaseAddr[i] = rng() & (TEX_RAM - 1);
        }
        std::vector<voodoo2_raster_cmd_t> cmds;
        for (int n = 0; n < 3; n++) {
            // Positions run from -4 to 102.1875 in sixteenths, so triangles stick out past every
            // side of the clip window.
            auto coord = [&] { return (float)(int)pick(1700) / 16.0f - 4; };
            // Gives -20 to 279, past both ends of the 0 to 255 range, to reach wrapping and
            // clamping.
            auto val = [&] { return (float)(int)pick(300) - 20; };
            auto v = [&] {
                // Depth can pass 65535, and W runs from -0.2 to about 2.8, so overflow and
                // negative W are part of the test.
                Vtx x = vtx(coord(), coord(), val(), val(), val(), val(), (float)pick(70000),
                            (float)pick(3000) / 1000.0f - 0.2f);
                x.s[0] = (float)(int)pick(700) - 200;
                x.t[0] = (float)(int)pick(700) - 200;
                x.s[1] = (float)(int)pick(700) - 200;
                x.t[1] = (float)(int)pick(700) - 200;
                return x;
            };
            // C++ leaves the order in which arguments are evaluated open, so another compiler may
            // build other triangles for the same round. Card and reference still share one
            // command.
            cmds.push_back(shaded(v(), v(), v()));
        }
        draw(card, m, r, cmds);
        // ASSERT stops at the first bad round, and the trace gives its number.
        ASSERT_TRUE(same(card, m));
    }
}

// --- Fill rules and conversions ---

// The set of pixels a command wrote into a cleared front buffer.
std::vector<std::pair<int, int>> covered(Card &card, int w, int h)
{
    // A pixel counts as drawn when it isn't zero, so callers must use a colour that doesn't pack
    // to 0 in 565.
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (card.pixel(FRONT, x, y))
                out.push_back({x, y});
    return out;
}

TEST(Voodoo2Raster, FillRules)
{
    Card card;
    card.regs.fbzColorPath = 0;
    card.changed();
    // Takes the command by value and hands back a copy with red, green and blue at 255.0.
    auto white = [](voodoo2_raster_cmd_t c) {
        c.tri.r = c.tri.g = c.tri.b = 255 << 12;
        return c;
    };
    // Three vertices on one line.
    card.submit(white(triangle(0, 0, 160, 160, 320, 320)));
    // The corners (0,0), (10,10) and (20,20) enclose no area, so nothing may be drawn. The blend
    // check below also needs the buffer to be still blank.
    EXPECT_TRUE(covered(card, 32, 32).empty());

    // Two triangles sharing the diagonal of a square, traversing it in
    // opposite directions, with one sign byte: every pixel exactly once.
    // With blending "add", a pixel drawn twice would come out brighter.
    card.regs.alphaMode = 1u << 4 | 4u << 8 | 4u << 12;
    card.changed();
    // In pixels the corners are 1 and 16, so the two halves should fill columns and rows 1 to 15,
    // 225 pixels in all.
    voodoo2_raster_cmd_t a = white(triangle(16, 16, 256, 16, 256, 256));
    voodoo2_raster_cmd_t b = white(triangle(256, 256, 16, 256, 16, 16));
    // Both corner lists wind the same way, with twice the area at +225, so one sign fits both.
    b.tri.sign = a.tri.sign;
    // A level of 64 packs to 8, 16 and 8, which is $4208. A pixel on the diagonal drawn twice
    // would read $8410 and one left out would read 0.
    a.tri.r = a.tri.g = a.tri.b = b.tri.r = b.tri.g = b.tri.b = 64 << 12;
    card.submit(a);
    card.submit(b);
    int once = 0;
    for (int y = 1; y < 16; y++)
        for (int x = 1; x < 16; x++) {
            uint16_t p = card.pixel(FRONT, x, y);
            EXPECT_TRUE(p == 0x4208) << "(" << x << ", " << y << ") = " << std::hex << p;
            once += p == 0x4208;
        }
    EXPECT_EQ(once, 15 * 15);
    // The right and bottom edges are exclusive, so column 16 and row 16 stay blank.
    EXPECT_EQ(card.pixel(FRONT, 16, 5), 0);
    EXPECT_EQ(card.pixel(FRONT, 5, 16), 0);

    // A horizontal top edge has its inclusion flag set and draws its row, in
    // either vertex order; a horizontal bottom edge does not.
    for (bool reversed : {false, true}) {
        Card c2;
        c2.submit(reversed ? white(triangle(160, 32, 0, 32, 80, 112))
                           : white(triangle(0, 32, 160, 32, 80, 112)));
        // The top edge lies at y = 32 / 16 = 2: row 2 is drawn and row 1 above it is not.
        EXPECT_NE(c2.pixel(FRONT, 5, 2), 0);
        EXPECT_EQ(c2.pixel(FRONT, 5, 1), 0);
        Card c3;
        c3.submit(reversed ? white(triangle(160, 112, 0, 112, 80, 32))
                           : white(triangle(0, 112, 160, 112, 80, 32)));
        // The bottom edge lies at y = 112 / 16 = 7: row 6 is the last one drawn.
        EXPECT_EQ(c3.pixel(FRONT, 5, 7), 0);
        EXPECT_NE(c3.pixel(FRONT, 5, 6), 0);
    }
}

TEST(Voodoo2Raster, YOriginFlipsTheDrawnRows)
{
    Card card;
    card.regs.fbzMode = FBZ_RGB | 1u << 17;
    card.changed();
    // Covers rows 0 to 9 before the flip, which should end up as SCREEN_H - 1 down to SCREEN_H -
    // 10.
    voodoo2_raster_cmd_t c = triangle(0, 0, 160, 0, 0, 160);
    c.tri.r = 255 << 12;
    card.submit(c);
    // The bounds start crossed over, so the checks also fail if nothing is drawn at all.
    int lo = SCREEN_H, hi = -1;
    for (int y = 0; y < SCREEN_H; y++)
        if (card.pixel(FRONT, 0, y) || card.pixel(FRONT, 1, y)) {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    EXPECT_EQ(lo, SCREEN_H - 10);
    EXPECT_EQ(hi, SCREEN_H - 1);
}

TEST(Voodoo2Raster, IteratorConversions)
{
    // One pixel (0, 0) from a tiny triangle; the pixel written is the colour.
    struct Case {
        int32_t r;
        bool clamp;
        uint16_t red565;
    };
    // The last three clamp instead of wrapping: -1.0 gives 0, a little over 255 gives 255 and so
    // 31, and 200.999 is cut to 200, which is 25 after the shift by 3.
    const Case cases[] = {
        {256 << 12, false, 31},         // exactly 256.0 wraps to 255
        {(4095 << 12) + 77, false, 0},  // 4095.x wraps to 0
        {(300 << 12), false, 5},        // 300 & 255 = 44 -> 44 >> 3
        {-(1 << 12), true, 0},         {(255 << 12) + 5, true, 31}, {(200 << 12) + 4095, true, 25},
    };
    for (const Case &k : cases) {
        Card card;
        // Bit 28 of the colour path selects clamping in place of the wrap.
        card.regs.fbzColorPath = k.clamp ? 1u << 28 : 0;
        card.changed();
        voodoo2_raster_cmd_t c = triangle(0, 0, 16, 0, 0, 16);  // pixel (0, 0) alone
        c.tri.r = k.r;
        card.submit(c);
        EXPECT_EQ(card.pixel(FRONT, 0, 0) >> 11, k.red565) << std::hex << k.r;
    }
}

// --- The other command kinds ---

TEST(Voodoo2Raster, FastFillAndFrameBufferWrites)
{
    Card card;
    v2ref::Mem m = mirror(card);
    Regs r;
    r.fbzMode = FBZ_RGB | FBZ_DEPTH_WRITE | FBZ_DITHER | 1u << 17;
    r.clipLeftRight = 3 << 16 | 70;
    r.clipLowYHighY = 5 << 16 | 33;
    r.color1 = 0x00A05020;
    r.zaColor = 0x1234;
    draw(card, m, r, {simple(VOODOO2_CMD_FASTFILL)});
    EXPECT_TRUE(same(card, m));
    // Row 5 is the first row of the fill and lands on SCREEN_H - 1 - 5 through the flip. Column 3
    // is the left edge, which is inclusive.
    EXPECT_EQ(card.pixel(AUX, 3, SCREEN_H - 1 - 5), 0x1234);
    for (uint32_t c : card.target.counters)
        EXPECT_EQ(c, 0u);  // a fast fill counts nothing

    // A fast fill with RGB and depth writes off writes nothing.
    std::vector<uint8_t> before = card.fb;
    r.fbzMode = 0;
    // White would show at once if the cleared write bits were ignored.
    r.color1 = 0xFFFFFF;
    draw(card, m, r, {simple(VOODOO2_CMD_FASTFILL)});
    EXPECT_EQ(card.fb, before);

    // Frame-buffer pixels, direct and through the pipeline (clipped, flipped,
    // depth-tested against zaColor).
    r.fbzMode = FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 5 | 1u << 0 | 1u << 17;
    r.clipLeftRight = 0 << 16 | 50;
    r.clipLowYHighY = 0 << 16 | 479;
    r.zaColor = 0x2000;
    std::vector<voodoo2_raster_cmd_t> px;
    // Columns are 10 + 2 * i, so from i = 20 on they lie beyond the right clip of 50. The depth i
    // * 900 peaks at 35100, which fits 16 bits.
    for (int i = 0; i < 40; i++) {
        voodoo2_raster_cmd_t c = simple(VOODOO2_CMD_FB_PIXEL);
        c.fb_pixel = {(uint32_t)i % 3,
                      10 + i * 2,
                      4 + i,
                      (uint32_t)i * 6,
                      255 - (uint32_t)i,
                      (uint32_t)i * 3,
                      200,
                      (uint16_t)(i * 900),
                      (uint8_t)(i & 1),
                      1,
                      (uint8_t)(i % 3 != 0)};
        px.push_back(c);
    }
    // The first pass stores directly, and clip, flip and depth test don't apply to it. The second
    // pass sends the same pixels through the pipeline over what the first one left.
    r.lfbMode = 0;
    draw(card, m, r, px);
    EXPECT_TRUE(same(card, m));
    r.lfbMode = 1u << 8 | 1u << 14;
    r.fogMode = 1;
    draw(card, m, r, px);
    EXPECT_TRUE(same(card, m));
    EXPECT_GT(card.target.counters[VOODOO2_CNT_DEPTH_FAIL], 0u);
    EXPECT_GT(card.target.counters[VOODOO2_CNT_PIXELS_OUT], 0u);
    EXPECT_LT(card.target.counters[VOODOO2_CNT_PIXELS_IN], 40u);  // some were clipped
}

TEST(Voodoo2Raster, RawWritesTwoDimensionalFillsCountersAndStipple)
{
    Card card;
    voodoo2_raster_cmd_t raw = simple(VOODOO2_CMD_FB_RAW);
    raw.fb_raw = {1, 7, 9, 0xBEEF};
    card.submit(raw);
    // Buffer 1 is the back buffer, and the value is stored as given.
    EXPECT_EQ(card.pixel(BACK, 7, 9), 0xBEEF);
    // Wraps modulo 4 MB.
    raw.fb_raw = {3, 0, (int32_t)((VOODOO2_FB_SIZE - AUX) / PITCH), 0x1357};
    // The row is chosen so that the address is exactly VOODOO2_FB_SIZE, which has to come round to
    // byte 0. The bytes are stored low half first, $57 and then $13.
    card.submit(raw);
    EXPECT_EQ(card.fb[0], 0x57);
    EXPECT_EQ(card.fb[1], 0x13);

    voodoo2_raster_cmd_t f = simple(VOODOO2_CMD_FILL2D);
    f.fill2d = {3, 2, 5, 4, 6, 0xA55A};  // rows, units, page, x, offset, value
    card.submit(f);
    for (uint32_t row = 0; row < 3; row++) {
        // x counts units of 8 bytes and the offset single bytes: 5 * 4096 + 4 * 8 + 6 = 20518.
        // Rows are 4096 bytes apart, and two units make 16 bytes, or eight 16-bit values.
        uint32_t start = 5 * 4096 + 6 + 4 * 8 + row * 4096;
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(card.fb[start + 2 * i] | card.fb[start + 2 * i + 1] << 8, 0xA55A);
        // The bytes just after and just before the row must be untouched, which catches a fill
        // that is too long or starts early.
        EXPECT_EQ(card.fb[start + 16], 0);
        EXPECT_EQ(card.fb[start - 1], 0);
    }
    // This is where a fourth row would begin.
    EXPECT_EQ(card.fb[5 * 4096 + 6 + 32 + 3 * 4096], 0);

    // One below the wrap: counters are 24 bits wide, so one more pixel turns $FFFFFF into 0.
    card.target.counters[0] = 0xFFFFFF;
    card.regs.fbzMode = FBZ_RGB;
    card.changed();
    card.submit(triangle(0, 0, 16, 0, 0, 16));                   // one pixel: (0, 0)
    EXPECT_EQ(card.target.counters[VOODOO2_CNT_PIXELS_IN], 0u);  // wrapped
    EXPECT_EQ(card.target.counters[VOODOO2_CNT_PIXELS_OUT], 1u);
    card.submit(simple(VOODOO2_CMD_RESET_COUNTERS));
    for (uint32_t c : card.target.counters)
        EXPECT_EQ(c, 0u);
    voodoo2_raster_cmd_t s = simple(VOODOO2_CMD_STIPPLE);
    s.value = 0x12345678;
    card.submit(s);
    EXPECT_EQ(card.target.stipple, 0x12345678u);

    // Kinds for the host-GPU backend alone do nothing in the walker.
    std::vector<uint8_t> before = card.fb;
    for (uint8_t kind = VOODOO2_CMD_PRESENT_REQUEST; kind <= VOODOO2_CMD_READBACK + 3; kind++) {
        voodoo2_raster_cmd_t g = simple(kind);
        // The payload is filled with ones so that a kind acted on by mistake would leave a trace
        // in memory or in the stipple.
        memset(&g.gamma, 0xFF, sizeof g.gamma);
        card.submit(g);
    }
    EXPECT_EQ(card.fb, before);
    EXPECT_EQ(card.target.stipple, 0x12345678u);
}

// --- Backends ---

TEST(Voodoo2Raster, BackendChoiceAndMessages)
{
    tqtest::LogCapture log({"voodoo2"}, 0);
    {
        Card sw("sw");
        EXPECT_STREQ(voodoo2_raster_backend_name(sw.raster), "sw");
        EXPECT_TRUE(voodoo2_raster_is_sync(sw.raster));
        // Setting the flag changes nothing by itself; the rasteriser takes its mode from the
        // target when voodoo2_raster_refresh_mode is called.
        sw.target.xcheck = 1;
        voodoo2_raster_refresh_mode(sw.raster);
        EXPECT_EQ(sw.raster->mode, (uint32_t)VOODOO2_RASTER_REF);
        sw.target.xcheck = 0;
        voodoo2_raster_refresh_mode(sw.raster);
        EXPECT_EQ(sw.raster->mode, (uint32_t)VOODOO2_RASTER_SW);
    }
    {
        Card t("thread");
        EXPECT_STREQ(voodoo2_raster_backend_name(t.raster), "thread");
        EXPECT_FALSE(voodoo2_raster_is_sync(t.raster));
        voodoo2_raster_refresh_mode(t.raster);
        EXPECT_EQ(t.raster->mode, (uint32_t)VOODOO2_RASTER_THREAD);
        // Without a host-GPU backend its operations queue nothing; a
        // readback still waits for the worker.
        const uint8_t gamma[768] = {};
        voodoo2_raster_gpu_display(t.raster, 1, 0);
        voodoo2_raster_gpu_present(t.raster, 0x1000);
        voodoo2_raster_gpu_gamma(t.raster, gamma);
        // The head counts commands queued, so 0 shows that the three calls above were dropped
        // before they reached the ring.
        EXPECT_EQ(t.raster->ring.head.load(), 0u);
        t.submit(simple(VOODOO2_CMD_STIPPLE));
        voodoo2_raster_gpu_readback(t.raster, 0, VOODOO2_FB_SIZE, 0);
        // The head is still 1 after the readback, so it queued nothing, and the tail has caught
        // up, so it waited for the stipple command. The wait counts as one sync.
        EXPECT_EQ(t.raster->ring.head.load(), 1u);
        EXPECT_EQ(t.raster->ring.tail.load(), 1u);
        EXPECT_EQ(t.raster->ring.stats.syncs, 1u);
    }
    {
        Card d(nullptr);  // the card's default
        EXPECT_STREQ(voodoo2_raster_backend_name(d.raster), "thread");
    }
    {
        // Without a host GPU worker the "webgpu" backend is the thread.
        Card g("webgpu");
        EXPECT_STREQ(voodoo2_raster_backend_name(g.raster), "thread");
        EXPECT_FALSE(voodoo2_raster_gpu_engaged(g.raster));
        // Starts as "x" so that the empty string at the end proves the call cleared the buffer.
        char buf[16] = "x";
        EXPECT_FALSE(voodoo2_raster_gpu_stats(g.raster, buf, sizeof buf));
        EXPECT_STREQ(buf, "");
    }
    // None of the choices so far logs anything, the quiet step from "webgpu" to the thread
    // included.
    EXPECT_TRUE(log.lines().empty()) << log.text();
    {
        Card u("vulkan");
        EXPECT_STREQ(voodoo2_raster_backend_name(u.raster), "sw");
        EXPECT_TRUE(log.contains("unknown raster backend 'vulkan' — using the synchronous walker"));
    }
    log.clear();
    {
        // A watch keeps the rasteriser synchronous, on the reference walker.
        voodoo2_raster_target_t target{};
        // The watch is armed before the rasteriser exists, so the refusal has to happen during
        // creation.
        target.watch_count = 1;
        voodoo2_raster_t *ctx = voodoo2_raster_create("thread", &target, nullptr, nullptr);
        ASSERT_NE(ctx, nullptr);
        // The reference mode, not the plain synchronous one: a watch needs the walker that reports
        // its pixels.
        EXPECT_EQ(ctx->mode, (uint32_t)VOODOO2_RASTER_REF);
        EXPECT_TRUE(log.contains("raster=thread refused while the pixel-provenance watch is armed "
                                 "— using the synchronous walker"));
        voodoo2_raster_free(ctx);
        ctx = voodoo2_raster_create("webgpu", &target, nullptr, nullptr);
        EXPECT_EQ(ctx->mode, (uint32_t)VOODOO2_RASTER_REF);
        EXPECT_TRUE(log.contains("raster=webgpu refused while"));
        voodoo2_raster_free(ctx);
    }
}

TEST(Voodoo2Raster, NullModeDropsTrianglesButFills)
{
    Card card("null");
    EXPECT_STREQ(voodoo2_raster_backend_name(card.raster), "null");
    // Low half 4 and high half 0 make a window from 0 to 3. The fill obeys it, and (3, 3) is its
    // last pixel.
    card.regs.clipLeftRight = 4;
    card.regs.clipLowYHighY = 4;
    card.regs.color1 = 0xFFFFFF;
    card.changed();
    // The legs reach about pixel 56, so (10, 10) would be covered if the triangle were drawn.
    voodoo2_raster_cmd_t c = triangle(0, 0, 900, 0, 0, 900);
    c.tri.r = 255 << 12;
    card.submit(c);
    EXPECT_EQ(card.target.counters[VOODOO2_CNT_PIXELS_IN], 0u);
    EXPECT_EQ(card.pixel(FRONT, 10, 10), 0);
    card.submit(simple(VOODOO2_CMD_FASTFILL));
    EXPECT_EQ(card.pixel(FRONT, 3, 3), 0xFFFF);
}

TEST(Voodoo2Raster, WorkerDrawsWhatTheSynchronousWalkerDraws)
{
    Card sw("sw"), th("thread");
    // If the worker couldn't start and the walker took its place, the comparison would prove
    // nothing, so the test stops here.
    ASSERT_STREQ(voodoo2_raster_backend_name(th.raster), "thread");
    randomise_texture_memory(sw, 5);
    randomise_texture_memory(th, 5);
    std::mt19937 rng(99);
    // Many state changes (more than the slots) and commands, so that slots
    // are reused and the queue wraps; the worker must see each command's
    // own state.
    for (int i = 0; i < 1500; i++) {
        Regs r;
        // The settings change with different periods: depth every second step, texture on two of
        // three, blending on one of five and the format over sixteen. Neighbouring states
        // therefore differ, and a stale slot would show.
        r.fbzMode = FBZ_RGB | FBZ_DITHER | (i & 1 ? FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 5 : 0);
        r.fbzColorPath = i % 3 ? CP_TEXTURE : CP_ITERATED;
        r.alphaMode = i % 5 == 0 ? 1u << 4 | 1u << 8 | 5u << 12 : 0;
        r.textureMode[0] = (uint32_t)(i % 16) << 8 | 6 | 1u << 12 | 1u << 21;
        r.tLOD[0] = 4 * 4 | 32u << 6;
        sw.regs = th.regs = r;
        sw.changed();
        th.changed();
        for (int n = 0; n < 3; n++) {
            float x = (float)(rng() % 200), y = (float)(rng() % 200);
            voodoo2_raster_cmd_t c =
                shaded(tvtx(x, y, 0, 0), tvtx(x + 20, y + 3, 40, 5), tvtx(x + 5, y + 18, 3, 30));
            c.tri.z = (int32_t)(rng() % 65536) << 12;
            // Both cards get the same command in the same order, one drawing at once and the other
            // through its queue.
            sw.submit(c);
            th.submit(c);
        }
        // The worker must apply the new entry between the right triangles; too early or too late
        // would colour palette textures differently.
        if (i % 100 == 0) {  // a palette change mid-stream
            voodoo2_raster_cmd_t p = simple(VOODOO2_CMD_PALETTE);
            p.palette = {0, 0, (uint16_t)(i % 256), (uint32_t)i * 0x10101};
            sw.submit(p);
            th.submit(p);
        }
    }
    // The threaded card alone has work pending. Reading its buffer or counters before this would
    // race with the worker.
    th.sync();
    EXPECT_EQ(sw.fb, th.fb);
    EXPECT_EQ(memcmp(sw.target.counters, th.target.counters, sizeof sw.target.counters), 0);
}

TEST(Voodoo2Raster, RepeatedCreateAndFreeWithWorkQueued)
{
    tqtest::LogCapture log({"voodoo2"}, 1);
    for (int round = 0; round < 20; round++) {
        Card card("thread");
        ASSERT_STREQ(voodoo2_raster_backend_name(card.raster), "thread");
        card.regs.clipLeftRight = 64;
        card.regs.clipLowYHighY = 64;
        for (int i = 0; i < 100; i++) {
            // A new colour for each fill gives each command its own state, so 100 of them are on
            // their way when the rasteriser is freed.
            card.regs.color1 = (uint32_t)i;
            card.changed();
            card.submit(simple(VOODOO2_CMD_FASTFILL));
        }
        voodoo2_raster_free(card.raster);  // drains: the last fill is in memory
        // Cleared so that the card doesn't go on using, or free again, what was released above.
        card.raster = nullptr;
        // The last colour, 99, is in the blue byte and packs to 12. Fills 96 to 99 give the same
        // value, so this shows that the queue was drained to its last few commands.
        EXPECT_EQ(card.pixel(FRONT, 63, 63), (99 >> 3));
    }
    // The drain inside the free isn't counted as a sync.
    EXPECT_TRUE(log.contains("raster=thread stats: 100 commands, 0 syncs (0 waited), "));
}

// --- Edge cases of the texture units ---

voodoo2_raster_state_t textured_state(uint32_t tm0, uint32_t tlod0)
{
    // Builds a state without a card, so the tests that follow can call the texel functions
    // directly.
    Regs r;
    r.fbzColorPath = CP_TEXTURE;
    r.textureMode[0] = tm0;
    r.tLOD[0] = tlod0;
    voodoo2_raster_state_t st;
    fill_state(r, &st);
    return st;
}

TEST(Voodoo2Texture, PaletteWriteRebuildsOnlyThatUnitsTable)
{
    Card card;
    voodoo2_raster_state_t st = textured_state(5u << 8, 0);
    // Gives both units the same settings, so just their tables and generations tell them apart.
    st.tmu[1] = st.tmu[0];
    const uint32_t *t0 = voodoo2_texel_table(&st, &card.target, 0);
    voodoo2_texel_table(&st, &card.target, 1);
    // The palette is still zero, and decoding adds full alpha: opaque black.
    EXPECT_EQ(t0[7], 0xFF000000u);
    // The key records what the cached table was built from. If it is the same after the write to
    // unit 0, unit 1 was not rebuilt.
    uint32_t key1 = card.target.decode_key[1];
    voodoo2_raster_cmd_t p = simple(VOODOO2_CMD_PALETTE);
    p.palette = {0, 0, 7, 0x00123456};
    card.submit(p);
    // The palette command doesn't decode by itself; asking for the table again notices the change
    // and rebuilds it.
    EXPECT_EQ(voodoo2_texel_table(&st, &card.target, 0)[7], 0xFF123456u);
    EXPECT_EQ(card.target.decode_key[1], key1);
    EXPECT_EQ(card.target.decode_table[1][7], 0xFF000000u);
    // An NCC write counts as well.
    voodoo2_raster_cmd_t n = simple(VOODOO2_CMD_NCC);
    n.ncc = {1, 0, 0, 0x000000FF};
    card.submit(n);
    EXPECT_EQ(card.target.generation[1], 1u);
}

// Takes coordinates in texels of level 0 and scales them by 2^18, with W at 1.0. A large ds
// imitates a steep gradient without a triangle.
voodoo2_tmu_iter_t at_texel(double s, double t, double ds = 0)
{
    voodoo2_tmu_iter_t it{};
    it.s = (int64_t)(s * 262144.0);
    it.t = (int64_t)(t * 262144.0);
    it.ds_dx = (int64_t)(ds * 262144.0);
    it.w = 1 << 30;
    return it;
}

TEST(Voodoo2Texture, PinnedLevelIgnoresTheGradient)
{
    Card card;
    // I8 texture; level 6 is 4x4, filled with its own marker value.
    voodoo2_raster_state_t st = textured_state(3u << 8 | TM_LOCAL, 24 | 24u << 6);
    const voodoo2_tmu_state_t &ts = st.tmu[0];
    // Each level is filled with ten times its number, so the fetched value tells which level was
    // read: $3C is 60 for level 6 and $46 is 70 for level 7.
    for (int lod = 0; lod < 10; lod++)
        for (uint32_t i = 0; i < (uint32_t)ts.lod_width[lod] * ts.lod_height[lod]; i++)
            card.tex[0][(ts.lod_base[lod] + i) & (TEX_RAM - 1)] = (uint8_t)(lod * 10);
    // 200 texels a pixel would call for level 7, but minimum and maximum are both 24 quarter
    // steps, which holds level 6.
    voodoo2_tmu_iter_t it[2] = {at_texel(3, 3, 200), {}};
    EXPECT_EQ(voodoo2_texel_fetch(&st, &card.target, it, true), 0xFF3C3C3Cu);
    // Unpinned (LOD max 32), the steep gradient picks a smaller level.
    // Unpinned (LOD max 32), 200 texels a pixel is LOD (int)(2 * log2(200^2))
    // = 30 quarter steps: level 7.
    st = textured_state(3u << 8 | TM_LOCAL, 0 | 32u << 6);
    EXPECT_EQ(voodoo2_texel_fetch(&st, &card.target, it, true), 0xFF464646u);
}

TEST(Voodoo2Texture, BilinearAtTheLeftEdge)
{
    Card card;
    // I8, LOD 8 (1x1) is useless: use LOD 5 (8x8); bilinear.
    for (bool clamp : {true, false}) {
        voodoo2_raster_state_t st =
            textured_state(3u << 8 | 6 | (clamp ? 3u << 6 : 0) | TM_LOCAL, 20 | 20u << 6);
        const voodoo2_tmu_state_t &ts = st.tmu[0];
        // Just the first and the last column hold a value, so the result tells whether the left
        // neighbour of column 0 came from the edge or from the far side.
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++)
                card.tex[0][ts.lod_base[5] + y * 8 + x] = (uint8_t)(x == 0   ? 100
                                                                    : x == 7 ? 200
                                                                             : 0);
        // s = 0 at level 5 is s = 0 texels; y centred on a row.
        voodoo2_tmu_iter_t it[2] = {at_texel(0, 4 * 32 + 16), {}};
        // t = 144 is 4.5 at level 5, the centre of row 4, so no second row mixes in and S alone
        // decides the value.
        uint32_t got = voodoo2_texel_fetch(&st, &card.target, it, true) & 0xFF;
        // u = -0.5: x0 = -1, fx = 128.
        EXPECT_EQ(got, clamp ? 100u : (uint32_t)((200 * 128 + 100 * 128) >> 8)) << clamp;
    }
}

TEST(Voodoo2Texture, SixteenBitWriteAtTheLastTexelWritesTheLowHalf)
{
    Card card;
    card.regs.textureMode[0] = 10u << 8;
    card.changed();
    voodoo2_raster_state_t st;
    fill_state(card.regs, &st);
    const voodoo2_tmu_state_t &ts = st.tmu[0];
    // LOD 8 is one texel wide: s = 0 is the last texel.
    voodoo2_raster_cmd_t c = simple(VOODOO2_CMD_TEXWRITE);
    // In a download address the level starts at bit 17, the row at bit 9, and the column lies
    // below.
    c.texwrite.address = 8u << 17;
    c.texwrite.count = 1;
    c.texwrite.data[0] = 0xCAFEBABE;
    card.submit(c);
    // A word carries two 16-bit texels, low half first. The level is one texel wide, so $BABE is
    // stored and $CAFE is dropped.
    EXPECT_EQ(card.tex[0][ts.lod_base[8]], 0xBE);
    EXPECT_EQ(card.tex[0][ts.lod_base[8] + 1], 0xBA);
    EXPECT_EQ(card.tex[0][ts.lod_base[8] + 2], 0);  // where texel 1 would be
    EXPECT_EQ(card.tex[0][ts.lod_base[8] + 3], 0);
    // LOD 5 is 8 texels wide; s = 6 and 7 from one word.
    c.texwrite.address = 5u << 17 | 2u << 9 | (6u << 1);
    card.submit(c);
    // Row 2 of an 8 texel wide level at 2 bytes a texel starts 32 bytes in; column 6 is then byte
    // 12.
    uint32_t row = ts.lod_base[5] + 2 * 8 * 2;
    EXPECT_EQ(card.tex[0][row + 12], 0xBE);
    EXPECT_EQ(card.tex[0][row + 13], 0xBA);
    EXPECT_EQ(card.tex[0][row + 14], 0xFE);
    EXPECT_EQ(card.tex[0][row + 15], 0xCA);
    // At s = 8 (past the width) nothing lands; the next row stays clean.
    c.texwrite.address = 5u << 17 | 2u << 9 | (8u << 1);
    c.texwrite.data[0] = 0x11112222;
    card.submit(c);
    // Byte 16 of the row is the start of the next one, where a write past the width would land.
    EXPECT_EQ(card.tex[0][row + 16], 0);

    // 8-bit formats, both s layouts, byte swap and half exchange, TMU1.
    Card c8;
    c8.regs.textureMode[1] = 3u << 8;
    c8.regs.tLOD[1] = 1u << 25 | 1u << 26;
    c8.changed();
    // Bit 21 picks TMU1. Level 0 is 256 bytes wide in this format, so row 1 starts at 256. Column
    // 8 is written as 16 in the address, doubled even though texels are one byte.
    c.texwrite.address = 1u << 21 | 0u << 17 | 1u << 9 | (8u << 1);  // s = 8
    c.texwrite.count = 1;
    c.texwrite.data[0] = 0x44332211;
    c8.submit(c);
    // Swapped bytes then halves: 0x44332211 -> 0x11223344 -> 0x33441122.
    EXPECT_EQ(c8.tex[1][256 + 8], 0x22);
    EXPECT_EQ(c8.tex[1][256 + 9], 0x11);
    EXPECT_EQ(c8.tex[1][256 + 10], 0x44);
    EXPECT_EQ(c8.tex[1][256 + 11], 0x33);
    EXPECT_EQ(c8.tex[1][256 + 12], 0);
    c8.regs.textureMode[1] |= 1u << 31;  // s taken from address bits 2-8 directly
    // Turns the swaps off again, so the word goes in as it stands, and the plain address $40 now
    // means column $40.
    c8.regs.tLOD[1] = 0;
    c8.changed();
    c.texwrite.address = 1u << 21 | 0u << 17 | 1u << 9 | 0x40;
    c.texwrite.count = 1;
    c8.submit(c);
    EXPECT_EQ(c8.tex[1][256 + 0x40], 0x11);
    EXPECT_EQ(c8.tex[1][256 + 0x43], 0x44);
}

TEST(Voodoo2Texture, ConfigurationReadback)
{
    Card card;
    struct Case {
        uint32_t init0, init1;
        uint32_t texel;
    };
    const Case cases[] = {
        {1u << 18, 1u << 18, 0xFF000142},
        {1u << 18 | 5u << 23, 1u << 18 | 5u << 23, 0xFF001111},
        {1u << 18 | 3u << 23, 1u << 18, 0xFF000140},
    };
    for (const Case &k : cases) {
        Regs r;
        r.fbzColorPath = CP_TEXTURE;
        r.trexInit1[0] = k.init0;
        r.trexInit1[1] = k.init1;
        voodoo2_raster_state_t st;
        fill_state(r, &st);
        voodoo2_tmu_iter_t it[2] = {};
        // No texture memory is prepared, so the expected texels come from the trexInit1 settings.
        // Passing the state's own flag, rather than true, lets TMU1 take part where the state
        // needs it.
        EXPECT_EQ(voodoo2_texel_fetch(&st, &card.target, it, st.tmu1_not_needed), k.texel);
    }
}

// --- Edge cases of the pixel pipeline ---

struct PipeCard {
    Card card;
    voodoo2_raster_state_t st;
    // The state is computed once, here. Changing the registers afterwards has no effect on it, so
    // a test with new settings makes a new PipeCard.
    explicit PipeCard(const Regs &r) { fill_state(r, &st); }
    // Hands one pixel straight to the back end, past the triangle walk and its clipping. The
    // default W, 1 << 29, is 0.5, and fields not set stay zero.
    void run(int x, int y, uint32_t depth = 0x8000, int64_t w = 1 << 29, int rgb = 100)
    {
        voodoo2_pixel_t p{};
        p.x = x;
        p.y = y;
        p.r = p.g = p.b = rgb;
        p.a = 255;
        p.depth = depth;
        p.w = w;
        voodoo2_pixel_backend(&st, &card.target, &p);
    }
};

TEST(Voodoo2Pixel, StippleRejectionCountsOnlyPixelsIn)
{
    Regs r;
    r.fbzMode = FBZ_RGB | 1u << 2 | 1u << 12;
    PipeCard pc(r);
    // No pattern bit is set, so any pixel is rejected.
    pc.card.target.stipple = 0;
    pc.run(1, 1);
    const uint32_t *c = pc.card.target.counters;
    // The pixel counts as having entered, but none of the other four counters may claim it.
    EXPECT_EQ(c[0], 1u);
    EXPECT_EQ(c[1] + c[2] + c[3] + c[4], 0u);
    EXPECT_EQ(pc.card.pixel(FRONT, 1, 1), 0);
}

TEST(Voodoo2Pixel, ChromaKeyMatchesTheExactColour)
{
    Regs r;
    r.fbzMode = FBZ_RGB | 1u << 1;
    r.chromaKey = 0xFF646464;  // the top byte takes no part
    PipeCard pc(r);
    // The key is 100 in each channel ($64), so 100 is rejected and 101, one step off, passes.
    pc.run(0, 0, 0x8000, 1 << 29, 100);
    pc.run(1, 0, 0x8000, 1 << 29, 101);
    EXPECT_EQ(pc.card.target.counters[VOODOO2_CNT_CHROMA_FAIL], 1u);
    EXPECT_EQ(pc.card.target.counters[VOODOO2_CNT_PIXELS_OUT], 1u);
    EXPECT_EQ(pc.card.pixel(FRONT, 0, 0), 0);
    EXPECT_NE(pc.card.pixel(FRONT, 1, 0), 0);
}

TEST(Voodoo2Pixel, DepthEdgeCases)
{
    // Function 7 passes without reading; a bad aux pointer would show, so
    // make the aux buffer hold the largest value.
    Regs r;
    r.fbzMode = FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 7u << 5;
    PipeCard pc(r);
    voodoo2_fb_write16(pc.card.fb.data(), AUX, 0xFFFF);
    pc.run(0, 0, 0x1234);
    EXPECT_EQ(pc.card.target.counters[VOODOO2_CNT_PIXELS_OUT], 1u);
    EXPECT_EQ(pc.card.pixel(AUX, 0, 0), 0x1234);

    // zaColor compare with a bias: compares zaColor, writes the biased depth.
    r.fbzMode = FBZ_RGB | FBZ_DEPTH | FBZ_DEPTH_WRITE | 1u << 5 | 1u << 16 | 1u << 20;
    r.zaColor = 0x0010;  // compare value $10 < $20 stored; bias +16
    PipeCard pz(r);
    voodoo2_fb_write16(pz.card.fb.data(), AUX, 0x0020);
    // The pixel's own depth $7000 would fail "less" against $0020, so passing proves that zaColor
    // was compared. What is stored is $7000 + $10.
    pz.run(0, 0, 0x7000);
    EXPECT_EQ(pz.card.pixel(AUX, 0, 0), 0x7010);

    // W of 0: W-float 0 and fog index 0.
    EXPECT_EQ(voodoo2_wfloat(0), 0);
    EXPECT_EQ(voodoo2_wfloat_index(0), 0u);
    EXPECT_EQ(voodoo2_wfloat(0x40000000), 0);
    EXPECT_EQ(voodoo2_wfloat(0x3FFFFFFF), 0x0000);  // e = 0, mantissa all ones
    // The format runs the other way round from W: 1.0 gives 0 and the smallest W gives the largest
    // value, which is why "less" still means nearer in a W buffer.
    EXPECT_EQ(voodoo2_wfloat(1), 0xFFFF);           // exponent held at 15
    EXPECT_EQ(voodoo2_wfloat_index(0x20000000), 0u);
    // Halving W moves the fog index on by four: 0.5 is entry 0 and 0.25 is entry 4.
    EXPECT_EQ(voodoo2_wfloat_index(0x10000000), 4u);
}

TEST(Voodoo2Pixel, BlendFactorsScaleExactly)
{
    // Source factor 4 (one) and destination factor 0 (zero) write the source
    // unchanged; destination factor 3 adds the destination in full.
    Regs r;
    r.fbzMode = FBZ_RGB;
    r.alphaMode = 1u << 4 | 4u << 8 | 0u << 12;
    PipeCard pc(r);
    // A white destination would show in the result if the zero factor let any of it through.
    voodoo2_fb_write16(pc.card.fb.data(), FRONT, 0xFFFF);
    pc.run(0, 0, 0, 1 << 29, 0x84);
    // $84 is 132, which packs to 16, 33 and 16, or $8430.
    EXPECT_EQ(pc.card.pixel(FRONT, 0, 0), (0x84 >> 3) << 11 | (0x84 >> 2) << 5 | (0x84 >> 3));
    r.alphaMode = 1u << 4 | 0u << 8 | 3u << 12;
    PipeCard pd(r);
    voodoo2_fb_write16(pd.card.fb.data(), FRONT, 0x8410);
    pd.run(0, 0);
    // The source is scaled to nothing, and the destination has to survive being expanded to 8 bits
    // and packed again without a change.
    EXPECT_EQ(pd.card.pixel(FRONT, 0, 0), 0x8410);
}

}  // namespace
