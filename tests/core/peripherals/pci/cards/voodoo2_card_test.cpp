// The Voodoo2 card driven as a driver drives it: configuration space, BAR 0
// windows, register writes that draw (compared with the plain reference
// renderer), the setup engine, the linear frame buffer and texture
// aperture, the video output through the DAC, the command FIFO (with
// malformed packets) and the checkpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/pci/cards/voodoo2_card_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

using namespace v2card;

namespace {

using Voodoo2 = Voodoo2Card;

TEST_F(Voodoo2, SeatsWithItsIdentityAndBoardSize)
{
    tqtest::LogCapture log({"voodoo2"}, 1);
    ASSERT_TRUE(seat({{"memory", "8m"}}));
    EXPECT_EQ(config_read(0x00), 0x0002121Au);
    EXPECT_EQ(config_read(0x08) >> 8, 0x038000u);
    EXPECT_EQ(config_read(0x10), kMemWindow | 8u);  // prefetchable memory
    EXPECT_TRUE(log.contains("seated in slot 1: 4 MB framebuffer + 2 x 2 MB texture (8 MB board), "
                             "raster backend sw"))
        << log.text();
    EXPECT_EQ(card->texture_size, V2_TEX_2M);
    EXPECT_TRUE(voodoo2_option_valid("memory", "12m"));
    EXPECT_TRUE(voodoo2_option_valid("xcheck", "off"));
    EXPECT_FALSE(voodoo2_option_valid("raster", "webgpu"));
    EXPECT_FALSE(voodoo2_option_valid("speed", "fast"));
}

TEST_F(Voodoo2, ConfigurationExtension)
{
    ASSERT_TRUE(seat());
    config_write(0x40, 0xFFFFFFFF);
    EXPECT_EQ(config_read(0x40), 0xFFF14FFFu);
    config_write(0x40, 0);
    config_write(0x40, 0x0000AB00, 0x2);  // one byte at $41
    EXPECT_EQ(card->init_enable, 0x0000AB00u);
    config_write(0x44, 0x12345678);
    EXPECT_EQ(config_read(0x44), 0u);
    config_write(0x54, 0x30000000);
    EXPECT_EQ(config_read(0x54), 0x30000000u + 0x400 + 0x1900);
    config_write(0x54, 0x2FFF1234);
    EXPECT_EQ(config_read(0x54), 0x2FFF0000u & 0xEFFF0000u);
    tqtest::LogCapture log({"voodoo2"}, 4);
    config_write(0xC0, 1);
    config_write(0xE0, 1);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("write to reserved config offset $C0 ignored"));
}

TEST_F(Voodoo2, BarWindowsAndOneShotWarnings)
{
    ASSERT_TRUE(seat());
    tqtest::LogCapture log({"voodoo2"}, 3);
    EXPECT_EQ(memory_read_16(kMemWindow), 0xFFFF);
    EXPECT_EQ(memory_read_16(kMemWindow + 4), 0xFFFF);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("narrow access to the register face at +$000000"));
    EXPECT_EQ(rd(0x800000), 0xFFFFFFFFu);
    EXPECT_EQ(memory_read_8(kMemWindow + 0x800001), 0xFF);
    EXPECT_TRUE(log.contains("read from write-only texture aperture at +$800000"));
    // LFB reads are off after reset.
    EXPECT_EQ(rd(0x400000), 0u);
}

TEST_F(Voodoo2, ResetValues)
{
    ASSERT_TRUE(seat());
    EXPECT_EQ(rd(V2_FBIINIT0), 0x410u);
    EXPECT_EQ(rd(V2_FBIINIT3), 0x001E4000u);
    EXPECT_EQ(card->clut[1], 0x080808u);
    EXPECT_EQ(card->clut[31], 31u * 0x080808u);
    EXPECT_EQ(card->clut[32], 0xFFFFFFu);
    EXPECT_EQ(card->clut_programmed, 0);
    EXPECT_EQ(voodoo2_video_khz(card), 14318u);
    EXPECT_EQ(voodoo2_graphics_khz(card), 88055u);
}

TEST_F(Voodoo2, RegisterWrites)
{
    ASSERT_TRUE(seat());
    wrf(0x0A0, 1.0f);  // float start red
    EXPECT_EQ(card->regs[0x020 >> 2], 4096u);
    wrf(0x0BC, 0.5f);  // float start W
    EXPECT_EQ(card->regs[0x03C >> 2], 0x20000000u);
    wrf(0x088, -2.5f);  // float vertex Ax, 12.4
    EXPECT_EQ(card->regs[0x008 >> 2], (uint32_t)-40);

    wr(V2_FBIINIT0, 0x1234);
    EXPECT_EQ(card->regs[V2_FBIINIT0 >> 2], 0x410u) << "initEnable bit 0 clear";
    config_write(0x40, 1);
    wr(V2_FBIINIT0, 0x1234);
    EXPECT_EQ(card->regs[V2_FBIINIT0 >> 2], 0x1234u);

    wr(0x034 | 2u << 10, 77);  // start S, TMU0 only
    EXPECT_EQ(card->tmu_vertex_regs[0][13], 77u);
    EXPECT_EQ(card->tmu_vertex_regs[1][13], 0u);
    EXPECT_EQ(card->regs[13], 0u);
    card->raster->ring.state_dirty = 0;
    wr(V2_TEXTUREMODE | 1u << 10, 0xFF);  // FBI only: no TMU register changes
    EXPECT_EQ(card->tmu_regs[0][0], 0u);
    EXPECT_EQ(card->raster->ring.state_dirty, 1) << "state changed all the same";

    wr(V2_FBIINIT3, 0x001E4001);  // alternate mapping
    wr(0x200004, 0x55);
    EXPECT_EQ(card->regs[1], 0u);
    EXPECT_EQ(rd(0x200004), 0u);
    wr(0x200000 + 9 * 4, 0xAB);  // alternate index 9: dR/dX (16)
    EXPECT_EQ(card->regs[16], 0xABu);

    wr(V2_SWAP, 1u << 9);
    EXPECT_EQ(card->displayed_buffer, 0u);
    wr(V2_SWAP, 0);
    wr(V2_SWAP, 0);
    EXPECT_EQ(card->displayed_buffer, 0u);
    EXPECT_EQ(card->regs[V2_SWAPHISTORY >> 2], 0x11u);
    wr(V2_SWAP, 0);
    uint32_t status = rd(V2_STATUS);
    EXPECT_EQ(status & ~0x40u, 0x0FFFF43Fu);

    card->regs[V2_TRIANGLES_OUT >> 2] = 5;
    card->raster_target.counters[0] = 9;
    wr(V2_NOP, 2);
    EXPECT_EQ(rd(V2_TRIANGLES_OUT), 0u);
    EXPECT_EQ(rd(V2_PIXELS_IN), 9u);
    wr(V2_NOP, 1);
    EXPECT_EQ(rd(V2_PIXELS_IN), 0u);
}

TEST_F(Voodoo2, RetraceFollowsTheSchedulerClock)
{
    row.clock = 0;
    ASSERT_TRUE(seat());
    EXPECT_EQ(rd(V2_STATUS), 0x0FFFF03Fu) << "no clock: line 0, in retrace";
    card->displayed_buffer = 1;
    EXPECT_EQ(rd(V2_STATUS), 0x0FFFF43Fu);
}

// Writes a Gouraud triangle through the fixed-point registers and returns
// the command the reference draws.
voodoo2_triangle_t gouraud(Voodoo2Card &t, uint32_t sign)
{
    voodoo2_triangle_t tri{};
    tri.xa = 100 * 16 + 3, tri.ya = 40 * 16 + 5;
    tri.xb = 300 * 16, tri.yb = 200 * 16 + 9;
    tri.xc = 20 * 16 + 8, tri.yc = 260 * 16;
    tri.r = 200 << 12, tri.dr_dx = -(1 << 11), tri.dr_dy = 1 << 10;
    tri.g = 30 << 12, tri.dg_dx = 1 << 11, tri.dg_dy = 0;
    tri.b = 90 << 12, tri.db_dx = 0, tri.db_dy = 1 << 9;
    tri.sign = (uint8_t)sign;
    const int32_t v[] = {tri.xa, tri.ya, tri.xb, tri.yb, tri.xc, tri.yc};
    for (int i = 0; i < 6; i++)
        t.wr(0x008 + 4 * (uint32_t)i, (uint32_t)v[i] & 0xFFFF);
    t.wr(0x020, (uint32_t)tri.r), t.wr(0x024, (uint32_t)tri.g), t.wr(0x028, (uint32_t)tri.b);
    t.wr(0x040, (uint32_t)tri.dr_dx & 0xFFFFFF), t.wr(0x044, (uint32_t)tri.dg_dx);
    t.wr(0x048, (uint32_t)tri.db_dx), t.wr(0x060, (uint32_t)tri.dr_dy);
    t.wr(0x064, (uint32_t)tri.dg_dy), t.wr(0x068, (uint32_t)tri.db_dy);
    t.wr(V2_TRIANGLE, sign << 31);
    return tri;
}

TEST_F(Voodoo2, ATriangleDrawnByRegistersMatchesTheReferenceOnScreen)
{
    ASSERT_TRUE(seat());
    video_on();
    wr(V2_FBZMODE, 1u << 9 | 1u << 14 | 1u << 8);  // RGB into the back buffer, dithered
    const voodoo2_raster_state_t st = state();
    v2ref::Mem m = mirror();
    voodoo2_triangle_t tri = gouraud(*this, 0);
    v2ref::triangle(st, m, tri);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 1u);
    EXPECT_TRUE(same_fb(m));
    EXPECT_NE(fb16(1, 120, 100), 0) << "the triangle covers (120, 100)";

    display_t *d = voodoo2_get_display(dev);
    ASSERT_NE(d, nullptr) << "the card drives the monitor";
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 480u);
    EXPECT_EQ(d->format, (uint32_t)DISPLAY_32BPP_XRGB);
    wr(V2_SWAP, 0);
    voodoo2_frame_tick(dev, &machine);
    // The screenshot is the reference's back buffer, widened.
    const voodoo2_raster_state_t now = state();
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3) {
            uint32_t p = v2ref::rd16(m, now.buffer_offset[0] + (uint32_t)y * 1280 + 2u * x);
            const uint8_t *px = d->pixels + (uint32_t)y * d->stride + 4u * x;
            uint32_t r = p >> 11, g = p >> 5 & 63, b = p & 31;
            ASSERT_EQ(px[1], (r << 3 | r >> 2)) << x << "," << y;
            ASSERT_EQ(px[2], (g << 2 | g >> 4)) << x << "," << y;
            ASSERT_EQ(px[3], (b << 3 | b >> 2)) << x << "," << y;
        }
}

TEST_F(Voodoo2, SubpixelCorrectionAdjustsTheStartValues)
{
    ASSERT_TRUE(seat());
    wr(V2_FBZCOLORPATH, 1u << 26);
    wr(0x008, 16 + 8), wr(0x00C, 16 + 4);  // vertex A at (1.5, 1.25)
    wr(0x020, 100 << 12), wr(0x040, 16 << 12), wr(0x060, 8 << 12);
    wr(V2_TRIANGLE, 0);
    // 100 - (8 * 16 + 4 * 8) / 16 = 90
    EXPECT_EQ(card->regs[8], 90u << 12);
}

TEST_F(Voodoo2, TheSetupEngineDrawsStripsAndFansWithParityAndCulling)
{
    ASSERT_TRUE(seat());
    wr(V2_FBZMODE, 1u << 9);
    wr(V2_COLOR1, 0);
    wr(V2_SSETUPMODE, 1);  // RGB
    auto vertex = [&](float x, float y) {
        wrf(V2_SVX, x);
        wrf(V2_SVX + 4, y);
        wr(0x26C, 0xFF00FF00);  // sARGB: green
    };
    vertex(10, 10);
    wr(V2_SBEGINTRI, 1);
    vertex(60, 10);
    wr(V2_SDRAWTRI, 1);
    vertex(10, 60);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 1u);
    vertex(60, 60);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 2u);
    EXPECT_EQ(fb16(0, 20, 20), 0x07E0);
    EXPECT_EQ(fb16(0, 50, 50), 0x07E0);
    EXPECT_EQ(fb16(0, 70, 70), 0);
    // Same vertices through the fixed-point path give the same pixels.
    const voodoo2_raster_state_t st = state();
    v2ref::Mem m = mirror();
    std::memset(m.fb.data(), 0, m.fb.size());
    voodoo2_triangle_t a{};
    a.xa = 160, a.ya = 160, a.xb = 960, a.yb = 160, a.xc = 160, a.yc = 960;
    a.g = 255 << 12;
    a.sign = 0;
    voodoo2_triangle_t b = a;
    b.xa = 960, b.ya = 160, b.xb = 160, b.yb = 960, b.xc = 960, b.yc = 960, b.sign = 1;
    v2ref::triangle(st, m, a);
    v2ref::triangle(st, m, b);
    EXPECT_TRUE(same_fb(m));

    // Culling: sign 0 culled when bit 17 set and bit 18 clear.
    wr(V2_SSETUPMODE, 1 | 1u << 17);
    vertex(100, 100);
    wr(V2_SBEGINTRI, 1);
    vertex(150, 100);
    wr(V2_SDRAWTRI, 1);
    vertex(100, 150);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 2u) << "culled";
    // No parity correction: the strip's next triangle keeps its own sign.
    wr(V2_SSETUPMODE, 1 | 1u << 17 | 1u << 19);
    vertex(150, 150);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 3u);
    // Fan mode keeps vertex 0.
    wr(V2_SSETUPMODE, 1 | 1u << 16);
    vertex(0, 0);
    wr(V2_SBEGINTRI, 1);
    vertex(1, 0);
    wr(V2_SDRAWTRI, 1);
    vertex(1, 1);
    wr(V2_SDRAWTRI, 1);
    vertex(0, 1);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(card->setup_slots[0][0], 0.0f);
    EXPECT_EQ(card->setup_slots[1][0], 1.0f);
    EXPECT_EQ(card->setup_slots[2][1], 1.0f);
    // A degenerate triangle draws nothing.
    const uint32_t before = card->regs[V2_TRIANGLES_OUT >> 2];
    vertex(2, 2);
    wr(V2_SDRAWTRI, 1);
    vertex(2, 2);
    wr(V2_SDRAWTRI, 1);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], before + 1);
}

TEST_F(Voodoo2, LinearFrameBufferWritesAndReads)
{
    ASSERT_TRUE(seat());
    video_on();
    wr(V2_ZACOLOR, 0x7F000000);
    struct Case {
        uint32_t lfb_mode, value;
        uint16_t px0, px1;
    } cases[] = {
        {0, 0xF800001F, 0x001F, 0xF800},
        {1u << 9, 0xF800001F, 0xF800, 0x001F},
        {1, 0x7C00001F, 0x001F, 0xF800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lfb_mode);
        wr(V2_LFBMODE, c.lfb_mode);
        wr(0x400000, c.value);
        EXPECT_EQ(fb16(0, 0, 0), c.px0);
        EXPECT_EQ(fb16(0, 1, 0), c.px1);
    }
    // Format 5 lane order 2: RGBA.
    wr(V2_LFBMODE, 5 | 2u << 9);
    wr(0x400000 + 8, 0xF8FC0000);  // x = 2 (4 bytes a pixel)
    EXPECT_EQ(fb16(0, 2, 0), 0xFFE0);
    // Format 15: raw depth halves in the aux buffer.
    wr(V2_LFBMODE, 15);
    wr(0x400000, 0x12345678);
    EXPECT_EQ(fb16(2, 0, 0), 0x5678);
    EXPECT_EQ(fb16(2, 1, 0), 0x1234);
    // Y origin at the bottom.
    wr(V2_LFBMODE, 0 | 1u << 13);
    wr(0x400000, 0x0000FFFF);
    EXPECT_EQ(fb16(0, 0, 479), 0xFFFF);
    // Reads: 16 and 32 bits, word and byte order.
    wr(V2_LFBMODE, 0);
    EXPECT_EQ(__builtin_bswap16(memory_read_16(kMemWindow + 0x400000)), 0x001F);
    EXPECT_EQ(rd(0x400000), 0xF800001Fu);
    wr(V2_LFBMODE, 1u << 15);
    EXPECT_EQ(rd(0x400000), 0x001FF800u);
    // A byte store goes straight into memory.
    wr(V2_LFBMODE, 0);
    memory_write_8(kMemWindow + 0x400000 + 2 * 5 + 1, 0xAB);
    EXPECT_EQ(fb16(0, 5, 0) >> 8, 0xAB);
    // A 16-bit store: bus order is byte-reversed.
    memory_write_16(kMemWindow + 0x400000 + 2 * 7, 0x1FF8);
    EXPECT_EQ(fb16(0, 7, 0), 0xF81F);
    // Format 3 writes nothing.
    wr(V2_LFBMODE, 3);
    wr(0x400000 + 2 * 20, 0xFFFFFFFF);
    EXPECT_EQ(fb16(0, 20, 0), 0);
}

TEST_F(Voodoo2, TextureAperture)
{
    ASSERT_TRUE(seat());
    memory_write_16(kMemWindow + 0x800010, 0xABCD);
    EXPECT_EQ(card->texture[0][16], 0xAB);
    EXPECT_EQ(card->texture[0][17], 0xCD);
    memory_write_16(kMemWindow + 0xA00010, 0x1234);
    EXPECT_EQ(card->texture[1][16], 0x12);
    memory_write_8(kMemWindow + 0x9FFFFF, 0x5A);  // masked to 2 MB - 1
    EXPECT_EQ(card->texture[0][0x1FFFFF], 0x5A);
}

TEST_F(Voodoo2, RenderStateFill)
{
    ASSERT_TRUE(seat());
    auto tmu = [&](uint32_t reg, uint32_t v) { wr(reg | 2u << 10, v); };
    tmu(V2_TEXTUREMODE, 1u << 11);  // 16-bit texels
    tmu(V2_TLOD, 0);
    voodoo2_raster_state_t st = state();
    EXPECT_EQ(st.tmu[0].lod_base[1], 131072u);
    EXPECT_EQ(st.tmu[0].lod_base[2], 163840u);
    tmu(V2_TEXTUREMODE, 0);
    st = state();
    EXPECT_EQ(st.tmu[0].lod_base[1], 65536u);
    EXPECT_EQ(st.tmu[0].lod_base[2], 81920u);
    tmu(V2_TEXTUREMODE, 1u << 11);
    tmu(V2_TLOD, 3u << 18);  // split, odd
    st = state();
    EXPECT_EQ(st.tmu[0].lod_base[3], 32768u);
    EXPECT_EQ(st.tmu[0].lod_base[2], 32768u);
    tmu(V2_TLOD, 1u << 24);
    tmu(V2_TEXBASE38, 0x100);
    st = state();
    EXPECT_EQ(st.tmu[0].lod_base[3], 0x800u);
    EXPECT_EQ(st.tmu[0].lod_base[4], 0x800u + 2048);
    EXPECT_EQ(st.tmu[0].ram_mask, V2_TEX_2M - 1);
    tmu(V2_TREXINIT0, 1u << 14);
    EXPECT_EQ(state().tmu[0].ram_mask, V2_TEX_4M - 1);
    wr(V2_CLIP_LR, 10u << 16 | 20), wr(V2_CLIP_Y, 30u << 16 | 40);
    st = state();
    EXPECT_EQ(st.clip_right, 1024);
    EXPECT_EQ(st.clip_high_y, 480);
    EXPECT_EQ(st.fill_left, 10);
    EXPECT_EQ(st.fill_high_y, 40);
    wr(V2_FBZMODE, 1);
    EXPECT_EQ(state().clip_right, 20);
}

TEST_F(Voodoo2, VideoOutputGammaAndDac)
{
    ASSERT_TRUE(seat());
    config_write(0x40, 1);
    wr(V2_FBIINIT0, 0x411);
    wr(V2_FBIINIT1, 0x0001E000);
    EXPECT_NE(voodoo2_get_display(dev), nullptr);
    wr(V2_FBIINIT1, 0x0001C000);
    EXPECT_EQ(voodoo2_get_display(dev), nullptr);
    wr(V2_FBIINIT0, 0x410);
    wr(V2_FBIINIT6, 2u << 28);
    EXPECT_NE(voodoo2_get_display(dev), nullptr) << "forced on";

    // No gamma before the CLUT is programmed: $F800 is pure red.
    card->framebuffer[0] = 0x00;
    card->framebuffer[1] = 0xF8;
    voodoo2_frame_tick(dev, &machine);
    const uint8_t *px = card->display.pixels;
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 0);

    wr(V2_CLUTDATA, 0u << 24 | 0x000000);
    wr(V2_CLUTDATA, 1u << 24 | 0x080808);
    voodoo2_gamma_rebuild(card);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(card->gamma[0][i], i);
    wr(V2_CLUTDATA, 1u << 24 | 0x000000);
    wr(V2_CLUTDATA, 0u << 24 | 0x404040);
    voodoo2_gamma_rebuild(card);
    EXPECT_EQ(card->gamma[1][5], 0x40) << "a falling segment stays flat";
    wr(V2_FBIINIT1, 1u << 8);
    wr(V2_CLUTDATA, 2u << 24 | 0x123456);
    EXPECT_NE(card->clut[2], 0x123456u) << "dropped while the video unit is in reset";

    wr(V2_DACDATA, 0x0400 | 3);
    wr(V2_DACDATA, 0x0500 | 0x40);
    wr(V2_DACDATA, 0x0500 | 0x21);
    EXPECT_EQ(card->dac_pll[3][0], 0x40);
    EXPECT_EQ(card->dac_pll[3][1], 0x21);
    wr(V2_DACDATA, 0x0700 | 3);
    wr(V2_DACDATA, 0x0D00);
    EXPECT_EQ(card->dac_read_latch, 0x40);
    config_write(0x40, 1 | 4);  // DAC remap
    EXPECT_EQ(rd(V2_FBIINIT2), 0x40u);
    wr(V2_DACDATA, 0x0D00);
    EXPECT_EQ(rd(V2_FBIINIT2), 0x21u);
}

// ---- Command FIFO ----

class Voodoo2Fifo : public Voodoo2Card {
protected:
    static constexpr uint32_t kStart = 0x300000;  // page $300
    void SetUp() override
    {
        Voodoo2Card::SetUp();
        ASSERT_TRUE(seat());
        config_write(0x40, 1);
        wr(V2_FIFO_BASE, (kStart >> 12) | ((kStart >> 12) + 15) << 16);
        wr(V2_FIFO_RDPTR, kStart);
        wr(V2_FIFO_AMIN, kStart - 4);
        wr(V2_FIFO_AMAX, kStart - 4);
        wr(V2_FIFO_DEPTH, 0);
        wr(V2_FIFO_HOLES, 0);
        wr(V2_FBIINIT7, 0xA0 | 1u << 8);
    }
    // A store of word i of the FIFO.
    void put(uint32_t i, uint32_t value) { wr(0x200000 + 4 * i, value); }
    uint32_t depth() const { return card->regs[V2_FIFO_DEPTH >> 2]; }
};

TEST_F(Voodoo2Fifo, PacketsRunWhenTheirLastWordLands)
{
    const uint32_t fog = V2_FOGTABLE >> 2;
    put(0, 3u << 16 | 1u << 15 | fog << 3 | 1);  // type 1, three words
    put(1, 0x11);
    put(2, 0x22);
    EXPECT_EQ(card->regs[fog], 0u);
    EXPECT_EQ(depth(), 3u);
    put(3, 0x33);
    EXPECT_EQ(card->regs[fog], 0x11u);
    EXPECT_EQ(card->regs[fog + 1], 0x22u);
    EXPECT_EQ(card->regs[fog + 2], 0x33u);
    EXPECT_EQ(depth(), 0u);
    EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], kStart + 16);
    // Direct writes to 3D registers are dropped in FIFO mode.
    tqtest::LogCapture log({"voodoo2"}, 2);
    wr(V2_COLOR0, 0x99);
    wr(V2_COLOR0, 0x98);
    EXPECT_EQ(card->regs[V2_COLOR0 >> 2], 0u);
    EXPECT_EQ(log.lines().size(), 1u);
    // A type-2 packet: bltDstXY (k = 9) and bltSize (k = 10).
    put(4, (1u << 9 | 1u << 10) << 3 | 2);
    put(5, 0xAAAA);
    put(6, 0xBBBB);
    EXPECT_EQ(card->regs[V2_BLTDSTXY >> 2], 0xAAAAu);
    EXPECT_EQ(card->regs[V2_BLTSIZE >> 2], 0xBBBBu);
    // A type-4 packet: mask bits 0 and 2 from color0.
    put(7, 5u << 15 | 1u << 11 | fog << 3 | 4);
    put(8, 0x44);
    put(9, 0x55);
    EXPECT_EQ(card->regs[fog], 0x44u);
    EXPECT_EQ(card->regs[fog + 1], 0x22u);
    EXPECT_EQ(card->regs[fog + 2], 0x55u);
}

TEST_F(Voodoo2Fifo, HolesJumpsAndBumps)
{
    put(0, 0);  // a no-op
    EXPECT_EQ(depth(), 0u);
    put(2, 0);  // ahead: one hole
    EXPECT_EQ(card->regs[V2_FIFO_HOLES >> 2], 1u);
    EXPECT_EQ(depth(), 0u);
    put(1, 0);
    EXPECT_EQ(card->regs[V2_FIFO_HOLES >> 2], 0u);
    EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], kStart + 12) << "both words parsed";

    // A jump moves the read pointer; the next header is read there.
    const uint32_t target = kStart + 0x100;
    put(3, (target << 4) | 3u << 3);
    EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], target);

    // Bump mode: stores only fill memory.
    wr(V2_FBIINIT7, 0xA0 | 1u << 8 | 1u << 10);
    put(0x40, 1u << 16 | (V2_COLOR0 >> 2) << 3 | 1);
    put(0x41, 0x77);
    EXPECT_EQ(card->regs[V2_COLOR0 >> 2], 0u);
    wr(V2_FIFO_BUMP, 2);
    EXPECT_EQ(card->regs[V2_COLOR0 >> 2], 0x77u);
}

TEST_F(Voodoo2Fifo, VertexPacketsDrawThroughTheSetupEngine)
{
    // Six vertices, independent triangles (strip command 0), XY only.
    const uint32_t header = 6u << 6 | 0u << 3 | 3;
    wr(V2_FBIINIT7, 0xA0 | 1u << 8 | 1u << 10);
    put(0, header);
    const float v[6][2] = {{0, 0}, {8, 0}, {0, 8}, {20, 20}, {28, 20}, {20, 28}};
    for (int i = 0; i < 6; i++) {
        put(1 + 2 * (uint32_t)i, f2u(v[i][0]));
        put(2 + 2 * (uint32_t)i, f2u(v[i][1]));
    }
    wr(V2_FIFO_BUMP, 13);
    EXPECT_EQ(card->regs[V2_TRIANGLES_OUT >> 2], 2u);
    EXPECT_EQ(card->regs[V2_SSETUPMODE >> 2], 0u);
}

TEST_F(Voodoo2Fifo, TexturePacketsAreCutIntoCommandsOf48Words)
{
    wr(V2_FBIINIT7, 0xA0 | 1u << 8 | 1u << 10);
    put(0, 3u << 30 | 100u << 3 | 5);
    put(1, 0x000000);
    for (uint32_t i = 0; i < 100; i++)
        put(2 + i, 0x01010101u * (i & 0xFF));
    wr(V2_FIFO_BUMP, 102);
    EXPECT_EQ(depth(), 0u);
    EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], kStart + 4 * 102);
    // Frame-buffer packet: two words at offset 0 of the LFB.
    wr(V2_LFBMODE, 0);
    put(102, 2u << 30 | 2u << 3 | 5);
    put(103, 0);
    put(104, 0xFFFF0000);
    put(105, 0x001F0000);
    wr(V2_FIFO_BUMP, 4);
    EXPECT_EQ(fb16(0, 1, 0), 0xFFFF);
    EXPECT_EQ(fb16(0, 3, 0), 0x001F);
}

TEST_F(Voodoo2Fifo, MalformedPacketsStayInsideCardMemory)
{
    wr(V2_FBIINIT7, 0xA0 | 1u << 8 | 1u << 10);
    // A texture packet whose address and count run past every memory, a
    // frame-buffer packet at the top of the LFB, and a read pointer far
    // outside the frame buffer: all wrap inside card memory.
    put(0, 3u << 30 | 0x7FFFFu << 3 | 5);
    put(1, 0xFFFFFC);
    card->regs[V2_FIFO_DEPTH >> 2] = 0x7FFFF + 2;
    voodoo2_cmdfifo_run(card);
    EXPECT_EQ(depth(), 0u);
    card->regs[V2_FIFO_RDPTR >> 2] = 0xFFFFFFF0;
    card->framebuffer[0x3FFFF0] = 2u << 6 | 5;  // type 5, space 2 reading through the top
    card->framebuffer[0x3FFFF3] = 0x80;
    card->regs[V2_FIFO_DEPTH >> 2] = 4;
    voodoo2_cmdfifo_run(card);
    // A packet that bumps the FIFO from inside runs once, not forever.
    card->regs[V2_FIFO_RDPTR >> 2] = kStart;
    card->regs[V2_FIFO_DEPTH >> 2] = 0;
    put(0, 1u << 16 | (V2_FIFO_BUMP >> 2) << 3 | 1);
    put(1, 2);
    put(2, 0);
    put(3, 0);
    wr(V2_FIFO_BUMP, 2);
    EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], kStart + 16) << "the bumped words follow";
    EXPECT_EQ(depth(), 0u);
    // A type-6 header stalls the FIFO.
    put(4, 6);
    wr(V2_FIFO_BUMP, 1);
    EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], kStart + 16);
    EXPECT_EQ(depth(), 1u);
}

TEST_F(Voodoo2Fifo, ARunawayDepthIsParsedInBoundedSteps)
{
    // The 16-page FIFO holds one type-1 packet of 16,383 writes to color0
    // and wraps onto it again; the guest claims more words ready than any
    // FIFO holds (up to 2^32 could run for a minute). Each call parses at
    // most the 2^20 words the largest FIFO holds, and the next bump goes
    // on from there.
    constexpr uint32_t kWords = 16 * 1024, kBound = 1u << 20, kClaimed = 3 * kBound + 5;
    wr(V2_FBIINIT7, 0xA0 | 1u << 8 | 1u << 10);
    put(0, (kWords - 1) << 16 | (V2_COLOR0 >> 2) << 3 | 1);
    for (uint32_t i = 1; i < kWords; i++)
        card->framebuffer[kStart + 4 * i] = (uint8_t)i;
    wr(V2_FIFO_DEPTH, kClaimed);
    for (uint32_t call = 1; call <= 2; call++) {
        wr(V2_FIFO_BUMP, 0);
        EXPECT_EQ(kClaimed - depth(), call * kBound) << call;
        EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], kStart) << call;
        EXPECT_EQ(card->regs[V2_COLOR0 >> 2], (kWords - 1) & 0xFF) << call;
    }
}

TEST_F(Voodoo2Fifo, OneParseStopsAtTwoToTheTwentyPacketsOrWords)
{
    // Loops of small packets with more words claimed than one call may
    // take. A call runs packets while fewer than 2^20 words (and so 2^20
    // packets) are behind it, and never cuts a packet; the next bump takes
    // the rest.
    constexpr uint32_t kBound = 1u << 20, kJumpHome = kStart << 4 | 3u << 3, kTwoWords = 4u << 3;
    struct Case {
        const char *what;
        std::vector<uint32_t> words;  // the FIFO from its start, repeated to its end
        uint32_t taken, rdptr;        // words the first call takes, where it stops
    };
    const Case cases[] = {
        {"one-word packets: a jump onto itself", {kJumpHome}, kBound, kStart},
        {"two-word packets all through the FIFO", {kTwoWords, 0}, kBound, kStart},
        {"a two-word packet begun at 2^20 - 1 words runs whole",
         {kTwoWords, 0, kJumpHome},
         kBound + 1,
         kStart + 8},
    };
    wr(V2_FBIINIT7, 0xA0 | 1u << 8 | 1u << 10);
    constexpr uint32_t kFifoWords = 16 * 1024, kMore = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < kFifoWords; i++)
            for (uint32_t b = 0; b < 4; b++)
                card->framebuffer[kStart + 4 * i + b] =
                    (uint8_t)(c.words[i % c.words.size()] >> 8 * b);
        wr(V2_FIFO_RDPTR, kStart);
        wr(V2_FIFO_DEPTH, kBound + kMore);
        wr(V2_FIFO_BUMP, 0);
        EXPECT_EQ(kBound + kMore - depth(), c.taken);
        EXPECT_EQ(card->regs[V2_FIFO_RDPTR >> 2], c.rdptr);
        wr(V2_FIFO_BUMP, 0);
        EXPECT_LT(depth(), 2u) << "the next bump goes on";
    }
}

TEST_F(Voodoo2Fifo, OverlapWithARenderBufferIsAnnouncedOnce)
{
    tqtest::LogCapture log({"voodoo2"}, 0);
    wr(V2_FIFO_BASE, 150 | 160u << 16);  // on the back buffer
    wr(V2_FIFO_BASE, 150 | 160u << 16);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("cmdFifo pages [096000,0A1000) overlap a render buffer"));
    EXPECT_EQ(card->fifo_fences, 1);
    wr(V2_FIFO_BASE, 0x300 | 0x30Fu << 16);
    EXPECT_EQ(card->fifo_fences, 0);
    wr(V2_FIFO_BASE, 150 | 160u << 16);
    EXPECT_EQ(log.lines().size(), 2u);
}

// ---- Checkpoint ----

TEST_F(Voodoo2, CheckpointCarriesStateAndResizesTextureMemory)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("v2.checkpoint");
    ASSERT_TRUE(seat({{"memory", "8m"}}));
    video_on();
    wr(V2_COLOR1, 0x123456);
    wr(V2_CLUTDATA, 5u << 24 | 0xABCDEF);
    wr(V2_DACDATA, 0x0400 | 2);
    wr(V2_SWAP, 0);
    card->framebuffer[1000] = 0x5A;
    card->texture[1][V2_TEX_2M - 1] = 0xA5;
    checkpoint_t *w = ckpt_open_write(path.c_str(), 1);
    voodoo2_ops.checkpoint_save(dev, w);
    ASSERT_TRUE(ckpt_close(w));

    // A 12 MB card takes the 8 MB board's checkpoint.
    pci_free(pci);  // destroys the card
    std::free(dev->priv);
    std::free(dev);
    dev = nullptr;
    pci = pci_create(&machine);
    machine.pci = pci;
    bridge.pci = pci;
    add_bus();
    ASSERT_TRUE(seat());
    ASSERT_EQ(card->texture_size, V2_TEX_4M);
    checkpoint_t *r = ckpt_open_read(path.c_str());
    ASSERT_NE(r, nullptr);
    voodoo2_ops.checkpoint_load(dev, r);
    EXPECT_FALSE(ckpt_failed(r));
    ckpt_close(r);
    EXPECT_EQ(card->texture_size, V2_TEX_2M);
    EXPECT_EQ(card->texture[1][V2_TEX_2M - 1], 0xA5);
    EXPECT_EQ(card->framebuffer[1000], 0x5A);
    EXPECT_EQ(card->regs[V2_COLOR1 >> 2], 0x123456u);
    EXPECT_EQ(card->clut[5], 0xABCDEFu);
    EXPECT_EQ(card->clut_programmed, 1);
    EXPECT_EQ(card->pll_write_index, 2);
    EXPECT_EQ(card->displayed_buffer, 1u);
    EXPECT_EQ(card->raster_target.texram[1], card->texture[1]);
}

}  // namespace
