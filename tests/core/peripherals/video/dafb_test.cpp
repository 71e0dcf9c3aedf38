// The DAFB through its register handlers: monitor sense (plain and
// extended), the scanout mode derived from timing, depth and frame base,
// the AC842a's 16-bit mode, the DP8531 clock and the frame period it
// gives, frame interrupts and their clearing registers, the colour DAC, the
// VRAM clamp, reset and a checkpoint round trip.
#include "core/peripherals/video/dafb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/chip_fixture.h"
#include "core/scheduler/scheduler.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kVram = 2 * 1024 * 1024;

class Dafb : public ::testing::Test {
protected:
    dafb_t *d = nullptr;
    scheduler_t *sched = nullptr;
    std::vector<int> levels;
    tqtest::TempDir dir;

    static void on_irq(void *user, int level)
    {
        static_cast<Dafb *>(user)->levels.push_back(level);
    }

    void SetUp() override { make(6); }
    void TearDown() override
    {
        dafb_free(d);
        scheduler_free(sched);
    }
    void make(uint8_t monitor)
    {
        dafb_free(d);
        d = dafb_init(kVram, monitor, nullptr);
        ASSERT_NE(d, nullptr);
    }
    void w(uint32_t o, uint32_t v) { dafb_write32(d, o, v); }
    uint32_t r(uint32_t o) { return dafb_read32(d, o); }

    // 640 x 480 with a horizontal total of htotal and a vertical total of
    // vtotal half lines, base $1000, 1024 bytes a row, depth code depth.
    void mode(uint8_t depth, uint32_t htotal = 864, uint32_t vtotal = 1050, uint32_t vend = 1000)
    {
        w(0x140, 100);
        w(0x144, 740);
        w(0x148, htotal - 2);
        w(0x15C, 40);
        w(0x160, vend);
        w(0x164, vtotal);
        w(0x000, 0x1000 >> 9);
        w(0x004, 0);
        w(0x008, 256);
        w(0x220, (uint32_t)depth << 2);
    }
    // 20 MHz / 200 x (32 x 9 + 31): 31.9 MHz.
    void clock()
    {
        const uint8_t nibbles[16] = {15, 3, 1, 0, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 16; k++)
            w(0x300 + 16 * (uint32_t)k, nibbles[k]);
    }
};

TEST_F(Dafb, MonitorSense)
{
    struct Case {
        uint8_t monitor;
        uint8_t drive;
        uint8_t read;
    };
    const Case cases[] = {
        {6, 7, 1},
        {6, 0, 7},
        {6, 4, 3},
        {2, 7, 5},
        {7, 7, 0},
        // Extended sense, code $17: drive 6 gives lines 6, drive 5 lines 1,
        // drive 3 lines 1; other drives as sense code 7.
        {8, 6, 1},
        {8, 5, 6},
        {8, 3, 6},
        {8, 7, 0},
        {10, 3, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.monitor << " drive " << (int)c.drive);
        make(c.monitor);
        EXPECT_EQ(dafb_monitor_code(d), c.monitor);
        w(0x01C, c.drive);
        EXPECT_EQ(r(0x01C), c.read);
    }
    EXPECT_EQ(dafb_monitor_code(nullptr), 6);
}

TEST_F(Dafb, ModesFromTimingDepthAndBase)
{
    tqtest::LogCapture log({"video"}, 2);
    const display_t *disp = dafb_display(d);
    EXPECT_EQ(disp->pixels, dafb_vram(d) + 4096) << "the power-on screen";
    EXPECT_EQ(disp->pixels[0], 0xFF);
    struct Case {
        uint8_t depth;
        uint32_t format;
        bool clut;
    };
    const Case cases[] = {{0, DISPLAY_1BPP, true},
                          {2, DISPLAY_2BPP, true},
                          {4, DISPLAY_4BPP, true},
                          {6, DISPLAY_8BPP_CLUT, true},
                          {7, DISPLAY_32BPP_XRGB, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.depth);
        mode(c.depth);
        EXPECT_EQ(disp->width, 640u);
        EXPECT_EQ(disp->height, 480u);
        EXPECT_EQ(disp->stride, 1024u);
        EXPECT_EQ(disp->format, c.format);
        EXPECT_EQ(disp->pixels, dafb_vram(d) + 0x1000);
        EXPECT_EQ(disp->clut != nullptr, c.clut);
    }
    // Undefined depth codes keep the mode.
    w(0x220, 1 << 2);
    EXPECT_EQ(disp->format, (uint32_t)DISPLAY_32BPP_XRGB);
    EXPECT_TRUE(log.contains("DAFB PCBR0 undefined depth pattern $04 — keeping previous mode"))
        << log.text();
    // Pixel shift 1 doubles the width; a zero stride is refused.
    w(0x220, 6 << 2 | 1 << 5);
    EXPECT_EQ(disp->width, 1280u);
    w(0x008, 0);
    EXPECT_EQ(disp->stride, 1024u);
    // A frame beyond the VRAM is clamped; one starting past it is ignored.
    w(0x008, 1024);    // 4096 bytes a row
    w(0x000, 0x0FFF);  // base $1FFE00
    EXPECT_TRUE(log.contains("DAFB scanout exceeds installed VRAM")) << log.text();
    EXPECT_EQ(disp->pixels, dafb_vram(d) + 0x1000) << "not one row fits: ignored";
    w(0x000, 0x0F00);  // base $1E0000: 32 rows of 4096
    EXPECT_EQ(disp->pixels, dafb_vram(d) + 0x1E0000);
    EXPECT_EQ(disp->height, 32u);
}

TEST_F(Dafb, RowsWiderThanTheStrideStillEndInsideTheVram)
{
    tqtest::LogCapture log({"video"}, 1);
    mode(7);           // 640 pixels of four bytes on 1024-byte rows
    w(0x000, 0x0FF0);  // base $1FE000: 8 KB of VRAM left
    const display_t *disp = dafb_display(d);
    ASSERT_EQ(disp->pixels, dafb_vram(d) + 0x1FE000);
    EXPECT_TRUE(log.contains("DAFB scanout exceeds installed VRAM")) << log.text();
    // Rows 0-5 end by $1FFE00; a seventh would start at $1FF800 and run
    // 2560 bytes.
    EXPECT_EQ(disp->height, 6u);
    std::vector<uint8_t> rgba(disp->width * 4);
    for (uint32_t y = 0; y < disp->height; y++)
        display_row_rgba(disp, y, rgba.data());
}

TEST_F(Dafb, CheckpointRefusesSynthesiserRegistersWiderThanANibble)
{
    // The DP8531's sixteen nibbles follow the registers, the colour table,
    // the DAC bytes and both PCBRs in the head block.
    constexpr size_t kHead = 2082, kNibbles = 2058;
    tqtest::LogCapture log({"video"}, 0);
    auto save_all = [&](checkpoint_t *out) { dafb_save(d, out); };
    std::vector<tqtest::Block> blocks =
        tqtest::saved_blocks(dir,
                             {{std::vector<uint8_t>(kHead), "dafb_t"},
                              {std::vector<uint8_t>(kVram), "dafb_vram"},
                              {std::vector<uint8_t>(1), "dafb_blanked"}},
                             save_all);
    ASSERT_EQ(blocks.size(), 3u);
    auto save_now = [&] { return tqtest::saved_block(dir, kHead, "dafb_t", save_all); };
    // Nibble 9 is the post-divider's shift: 32 and up would shift past the
    // word at the next commit.
    tqtest::expect_refused(
        dir, log, blocks[0],
        {{"dp8531[9]", kNibbles + 9, 1, {16, 32, 255}}, {"dp8531[4]", kNibbles + 4, 1, {16}}},
        [&](checkpoint_t *in) {
            dafb_free(d);
            d = dafb_init(kVram, 6, in);
        },
        save_now, {}, {blocks[1], blocks[2]});
}

TEST_F(Dafb, Ac842aSixteenBitMode)
{
    dafb_set_ac842a(d, 1);
    dafb_set_pcbr1_low(d, 0x05);
    mode(7);
    EXPECT_EQ(dafb_display(d)->format, (uint32_t)DISPLAY_32BPP_XRGB);
    w(0x200, 1);
    w(0x220, 0xC3);
    EXPECT_EQ(r(0x220), 0xC5u) << "PCBR1 with the board's low bits";
    EXPECT_EQ(dafb_display(d)->format, (uint32_t)DISPLAY_16BPP_555);
    EXPECT_EQ(dafb_display(d)->clut, nullptr);
    w(0x200, 0);
    EXPECT_EQ(r(0x220), 7u << 2) << "PCBR0 at any other DAC address";
}

TEST_F(Dafb, ClockAndFramePeriod)
{
    tqtest::LogCapture log({"video"}, 2);
    cpu_ops_t ops = chiptest::idle_cpu_ops();
    sched = scheduler_new(&ops, nullptr);
    ASSERT_NE(sched, nullptr);
    scheduler_set_frequency(sched, 25000000);
    dafb_start_frames(d, sched, nullptr);
    dafb_set_irq_callback(d, on_irq, this);
    // A commit with R = 0 changes nothing.
    w(0x3F0, 0);
    EXPECT_TRUE(log.contains("DP8531 commit with R=0 P=1 — ignored")) << log.text();
    EXPECT_EQ(d->pixel_clock, 0.0);
    clock();
    EXPECT_DOUBLE_EQ(d->pixel_clock, 31900000.0);
    EXPECT_TRUE(log.contains("DP8531 output 31.900 MHz")) << log.text();
    mode(6);
    // 525 lines of 864 pixels at 31.9 MHz.
    EXPECT_EQ(d->frame_ns, (uint64_t)(525.0 * 864 * 1e9 / 31900000.0));
    EXPECT_TRUE(log.contains("DAFB mode: 640x480 8bpp stride 1024 base $1000 frame 70.33 Hz"))
        << log.text();
    // A frame time of about 4 ms or 60 ms falls back to the default.
    struct Case {
        uint32_t htotal, vtotal;
    };
    for (const Case &c : {Case{864, 296}, Case{4000, 960}}) {
        mode(6, c.htotal, c.vtotal, 40 + 2 * 100);  // 100 lines, so that the totals hold them
        EXPECT_EQ(d->frame_ns, DAFB_DEFAULT_FRAME_NS) << c.htotal;
    }

    // Frames set status bits 0 and 2; the mask decides the line.
    w(0x104, 0);
    chiptest::advance(sched, scheduler_ns_to_cycles(sched, DAFB_DEFAULT_FRAME_NS + 1000));
    EXPECT_EQ(r(0x108), 5u);
    EXPECT_EQ(levels, std::vector<int>{0});
    w(0x104, 4);
    EXPECT_EQ(levels, (std::vector<int>{0, 1}));
    EXPECT_EQ(dafb_peek32(d, 0x10C), 0u);
    EXPECT_EQ(r(0x108), 5u) << "a peek clears nothing";
    EXPECT_EQ(r(0x10C), 0u);
    EXPECT_EQ(r(0x108), 1u);
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 0}));
    w(0x114, 0);
    EXPECT_EQ(r(0x108), 0u);
}

TEST_F(Dafb, ColourDacAndByteViews)
{
    w(0x200, 0);
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++)
            dafb_write8(d, 0x213, (uint8_t)(i ^ (c * 0x55)));
    EXPECT_EQ(r(0x200), 0u) << "256 entries wrap the address";
    EXPECT_EQ(d->clut[7 * 4 + 1], 7 ^ 0x55);
    EXPECT_EQ(d->clut[7 * 4 + 3], 0xFF);
    w(0x200, 9);
    EXPECT_EQ(r(0x210), 9u);
    EXPECT_EQ(r(0x210), 9u ^ 0x55);
    EXPECT_EQ(dafb_peek32(d, 0x210), 9u ^ 0xAA);
    EXPECT_EQ(r(0x210), 9u ^ 0xAA);
    EXPECT_EQ(r(0x200), 10u) << "the write address follows the read address";
    // Byte and word views of a register, big-endian; the window repeats.
    w(0x040, 0x11223344);
    EXPECT_EQ(dafb_read8(d, 0x040), 0x11);
    EXPECT_EQ(dafb_read8(d, 0x443), 0x44);
    EXPECT_EQ(dafb_read16(d, 0x042), 0x3344);
    dafb_write16(d, 0x040, 0xAABB);
    dafb_write8(d, 0x043, 0xCC);
    EXPECT_EQ(r(0x040), 0xAABB33CCu);
    // DMA status and configuration registers report the board's lines.
    static bool line = true;
    dafb_set_drq_source(
        d, 1, [](void *) { return line; }, nullptr);
    dafb_set_config_bits(d, 3);
    w(0x028, 0xFFF);
    EXPECT_EQ(r(0x028), 0x3FFu);
    EXPECT_EQ(r(0x024), 0u);
    EXPECT_EQ(r(0x02C), 3u << 9);
}

TEST_F(Dafb, ResetBlanksAndACheckpointRestores)
{
    clock();
    mode(6);
    w(0x200, 0);
    for (uint8_t v : {10, 20, 30})
        w(0x210, v);
    dafb_vram(d)[0x1000] = 0x42;
    std::string path = dir.file("dafb.ckpt");
    checkpoint_t *out = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(out, nullptr);
    dafb_save(d, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(path.c_str());
    ASSERT_NE(in, nullptr);
    dafb_t *back = dafb_init(kVram, 6, in);
    ASSERT_TRUE(ckpt_close(in));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->display.pixels, back->vram + 0x1000);
    EXPECT_EQ(back->display.format, (uint32_t)DISPLAY_8BPP_CLUT);
    EXPECT_EQ(back->vram[0x1000], 0x42);
    EXPECT_EQ(back->clut[0], 10);
    EXPECT_EQ(back->pixel_clock, d->pixel_clock);
    EXPECT_EQ(back->frame_ns, d->frame_ns);
    dafb_free(back);

    dafb_set_irq_callback(d, on_irq, this);
    dafb_reset(d);
    EXPECT_EQ(d->display.pixels, d->fallback);
    EXPECT_EQ(d->display.format, (uint32_t)DISPLAY_1BPP);
    EXPECT_EQ(d->blanked, 1);
    EXPECT_EQ(d->vram[0x1000], 0x42) << "VRAM survives a reset";
    EXPECT_EQ(r(0x01C), 7u ^ (7u & 6u));
    EXPECT_EQ(d->pixel_clock, 0.0);
    mode(6);
    EXPECT_EQ(d->blanked, 0);
    dafb_cold_start(d);
    EXPECT_EQ(d->vram[0x1000], 0xFF) << "cleared, then the power-on screen";
    EXPECT_EQ(d->vram[0], 0);
}

}  // namespace
