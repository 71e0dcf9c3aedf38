// The 8•24 GC's drawing machinery on small hand-made pictures: colours as
// pixels, the pattern and colour transfer modes, the arithmetic and hilite
// modes, pattern spans, the clip mask from QuickDraw regions and the
// cursor shield. Every expected pixel is worked out here, not by the card.
#include <gtest/gtest.h>

#include "core/peripherals/nubus/cards/display_card_824gc.h"
#include "support/log_capture.h"
#include "video_card_fixture.h"

namespace {

using namespace video_card_test;

// Calls the card's drawing routines directly, without the bus or a command stream: a test picks a
// screen format, sets colours, mode, pattern or clip in the private state, draws a few pixels and
// reads them back from display memory. Starting a batch resets that drawing state from the current
// format, so use has to come before a test's own settings. The readback helpers decode pixels
// themselves, which keeps a mistake in the card's own conversion from hiding. The cursor test also
// lays out records in guest memory and in the card's control block.
constexpr uint32_t kDram = 0x9C000000u;

class GcDraw : public VideoCardTest {
protected:
    void SetUp() override
    {
        VideoCardTest::SetUp();
        card = seat("824gc");
        ASSERT_NE(card, nullptr);
        p = static_cast<display_card_824gc_priv_t *>(card->priv);
        gc824_batch_begin(p);
    }
    // Shows the DRAM screen in a format, rows as wide as 640 pixels need.
    void use(uint32_t format)
    {
        p->display.format = format;
        // 80, 640, 1280 or 2560 bytes for the formats used here; 80 is the floor.
        p->display.stride = std::max(640u * (uint32_t)display_bpp(format) / 8, 80u);
        p->display.width = 640;
        p->display.height = 480;
        // Has to come last, since the batch start works out foreground, background and hilite
        // pixels for the format just set.
        gc824_batch_begin(p);
    }
    uint8_t *row(int y) { return p->display.pixels + (size_t)y * p->display.stride; }
    // The pixel as the test reads it back, independently of the card.
    uint32_t pixel(int x, int y)
    {
        const uint8_t *r = row(y);
        switch (p->display.format) {
        case DISPLAY_1BPP:
            // The leftmost pixel is the highest bit of its byte.
            return r[x / 8] >> (7 - x % 8) & 1;
        case DISPLAY_16BPP_555:
            return (uint32_t)r[2 * x] << 8 | r[2 * x + 1];
        case DISPLAY_32BPP_XRGB:
            return (uint32_t)r[4 * x + 1] << 16 | r[4 * x + 2] << 8 | r[4 * x + 3];
        default:
            return r[x];
        }
    }
    void set_pixel(int x, int y, uint32_t v)
    {
        uint8_t *r = row(y);
        switch (p->display.format) {
        case DISPLAY_1BPP:
            put_pixel(r, (uint32_t)x, 1, v);
            return;
        case DISPLAY_16BPP_555:
            r[2 * x] = (uint8_t)(v >> 8);
            r[2 * x + 1] = (uint8_t)v;
            return;
        case DISPLAY_32BPP_XRGB:
            r[4 * x] = 0;
            r[4 * x + 1] = (uint8_t)(v >> 16);
            r[4 * x + 2] = (uint8_t)(v >> 8);
            r[4 * x + 3] = (uint8_t)v;
            return;
        default:
            r[x] = (uint8_t)v;
        }
    }
    // The mask has one bit per pixel and 80 bytes per row in each format, so the display's stride
    // plays no part here.
    bool mask_bit(int x, int y) { return p->draw_mask[y * 80 + x / 8] >> (7 - x % 8) & 1; }
    nubus_card_t *card = nullptr;
    display_card_824gc_priv_t *p = nullptr;
};

TEST_F(GcDraw, ColoursBecomePixelsOfTheShownFormat)
{
    // The cases sit on rounding edges. At one bit, a single unit less in one component turns mid
    // grey from 0 to 1. At 16 bits the top five bits count, so 2047 gives 0 and 2048 gives 1; at
    // 32 bits the high byte counts.
    const struct {
        uint32_t format;
        uint16_t r, g, b;
        uint32_t pixel;
    } cases[] = {
        {DISPLAY_8BPP_CLUT, 65535, 65535, 65535, 0},
        {DISPLAY_8BPP_CLUT, 0, 0, 0, 1},
        {DISPLAY_8BPP_CLUT, 32768, 32768, 32768, 128},
        {DISPLAY_8BPP_CLUT, 0x0280, 0x0280, 0x0200, 2},
        {DISPLAY_1BPP, 32768, 32768, 32768, 0},
        {DISPLAY_1BPP, 32768, 32768, 32767, 1},
        {DISPLAY_16BPP_555, 65535, 0, 2048, 0x7C01},
        {DISPLAY_16BPP_555, 2047, 4096, 0, 0x0040},
        {DISPLAY_32BPP_XRGB, 0x1234, 0xABCD, 0xFFFF, 0x12ABFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.r << " " << c.g << " " << c.b);
        use(c.format);
        EXPECT_EQ(gc824_pixel_of_rgb(p, c.r, c.g, c.b), c.pixel);
    }
}

TEST_F(GcDraw, BatchBeginSetsTheColoursOfEachFormat)
{
    // The guest's hilite colour, three 16-bit components in low memory, set here to pure blue.
    memory_write_16(0x0DA0, 0);
    memory_write_16(0x0DA2, 0);
    memory_write_16(0x0DA4, 0xFFFF);
    const struct {
        uint32_t format, fg, bg, hilite;
    } cases[] = {{DISPLAY_1BPP, 1, 0, 1},
                 {DISPLAY_8BPP_CLUT, 255, 0, 85},  // the nearest grey to pure blue
                 {DISPLAY_16BPP_555, 0, 0x7FFF, 0x1F},
                 {DISPLAY_32BPP_XRGB, 0, 0xFFFFFF, 0xFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // Spoils two fields first, so that the checks below prove that the batch start resets them
        // and does not merely find them unchanged.
        p->draw_mask[7] = 0;
        p->region_len[1] = 9;
        use(c.format);
        EXPECT_EQ(p->fg, c.fg);
        EXPECT_EQ(p->bg, c.bg);
        EXPECT_EQ(p->hilite, c.hilite);
        EXPECT_EQ(p->draw_mask[7], 0xFF);
        EXPECT_EQ(p->region_len[1], 0u);
        EXPECT_EQ(p->pat_slot, 1);
        EXPECT_EQ(p->op_red, 32767);
        EXPECT_EQ(p->clip_bounds[2], 480);
        EXPECT_EQ(p->clip_bounds[3], 640);
    }
}

TEST_F(GcDraw, PatternBitsFollowTheTransferMode)
{
    // Destination D, foreground F, background B per format, and what each
    // mode leaves for a source bit of 1 and of 0.
    const struct {
        uint32_t format, d, f, b, invert_d;
    } formats[] = {{DISPLAY_8BPP_CLUT, 0x5A, 0x11, 0x22, 0xA5},
                   {DISPLAY_16BPP_555, 0x1234, 0x0421, 0x7C00, 0x6DCB},
                   {DISPLAY_32BPP_XRGB, 0x123456, 0xABCDEF, 0x00FF00, 0xEDCBA9},
                   {DISPLAY_1BPP, 1, 1, 0, 0}};
    for (const auto &f : formats) {
        use(f.format);
        p->fg = f.f;
        p->bg = f.b;
        // Modes 4 to 7 are modes 0 to 3 with the pattern bit inverted, so their two columns are
        // swapped. Inverting D stays within the format: in 16-bit pixels 0x1234 gives 0x6DCB, with
        // the top bit clear.
        const struct {
            uint16_t mode;
            uint32_t one, zero;
        } modes[] = {{0, f.f, f.b},    {1, f.f, f.d}, {2, f.invert_d, f.d}, {3, f.b, f.d},
                     {4, f.b, f.f},    {5, f.d, f.f}, {6, f.d, f.invert_d}, {7, f.d, f.b},
                     {8 + 4, f.b, f.f}};  // mode 12 is notCopy too: only the low bits count
        for (const auto &m : modes) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " mode " << m.mode);
            p->mode = m.mode;
            for (uint32_t bit : {1u, 0u}) {
                // Written anew for each bit, because the modes that combine with the destination
                // would otherwise see the previous result.
                set_pixel(5, 3, f.d);
                gc824_put_pattern_bit(p, 5, 3, bit);
                EXPECT_EQ(pixel(5, 3), bit ? m.one : m.zero) << "bit " << bit;
            }
        }
    }
}

TEST_F(GcDraw, ColourPixelsFollowTheTransferModeAndArithmeticIsRefused)
{
    use(DISPLAY_16BPP_555);
    const struct {
        uint16_t mode;
        uint32_t expect;
    } cases[] = {{0, 0x0F0F}, {1, 0x3F3F}, {2, 0x303F}, {3, 0x3030}, {4, 0x0F0F}};
    // With D = 0x3F30 and S = 0x0F0F the modes are copy, or, exclusive or, and clearing S's bits
    // from D (0x3F30 & 0xF0F0 = 0x3030). Mode 4 stores the colour as it is, without inverting it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        p->mode = c.mode;
        set_pixel(1, 1, 0x3F30);
        gc824_put_pixel(p, 1, 1, 0x0F0F);
        EXPECT_EQ(pixel(1, 1), c.expect);
    }
    tqtest::LogCapture log({"video"}, 1);
    p->mode = 0x20;
    set_pixel(1, 1, 0x1111);
    gc824_put_pixel(p, 1, 1, 0x0F0F);
    EXPECT_EQ(pixel(1, 1), 0x1111u);
    EXPECT_TRUE(log.contains(
        "8*24 GC QD: arithmetic/hilite mode $20 with a colour pattern not modelled — pixel skipped"));

    use(DISPLAY_1BPP);
    for (uint16_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        p->mode = mode;
        set_pixel(9, 2, 1);
        gc824_put_pixel(p, 9, 2, 0xFE);  // only the low bit counts
        EXPECT_EQ(pixel(9, 2), mode == 0 ? 0u : 1u);
        // Draws onto the result of the previous call, not onto a fresh pixel. In mode 2 that
        // result is 1, and 1 combined with 1 gives 0.
        gc824_put_pixel(p, 9, 2, 1);
        EXPECT_EQ(pixel(9, 2), mode == 2 ? 0u : mode == 3 ? 0u : 1u);
    }
}

TEST_F(GcDraw, ArithmeticModesCombineComponents)
{
    use(DISPLAY_32BPP_XRGB);
    p->fg = 0xFF2010;
    // The same word is the blend weight for mode 0x20, the ceiling for 0x21 and the floor for
    // 0x23.
    p->op_red = p->op_green = p->op_blue = 0x8000;
    // Components of F (ff, 20, 10) and D (40, 80, 30) as 16-bit values
    // (byte x 257), combined, and the high byte taken.
    auto hi = [](uint32_t v) { return v >> 8; };
    auto blend = [&](uint32_t s, uint32_t d) {
        // With a weight of one half this is the mean: ff and 40 give a0. The sum stays below 2^32
        // even for two components of 255, so 32 bits are enough.
        return hi((s * 257 * 0x8000 + 0x8000 * d * 257) / 65536);
    };
    // 20 + 80 would be a0 but is held at the ceiling and gives 80, while 10 + 30 stays below it
    // and gives 40.
    auto pin_add = [&](uint32_t s, uint32_t d) { return hi(std::min(s * 257 + d * 257, 0x8000u)); };
    auto pin_sub = [&](uint32_t s, uint32_t d) {
        // A difference below zero goes to the floor as well, and the comparison comes first
        // because the unsigned subtraction would wrap. All three components end at 80 here.
        return hi(d < s ? 0x8000u : std::max(d * 257 - s * 257, 0x8000u));
    };
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; };
    const struct {
        uint16_t mode;
        uint32_t expect;
    } cases[] = {
        {0x20, rgb(blend(0xFF, 0x40), blend(0x20, 0x80), blend(0x10, 0x30))},
        {0x21, rgb(pin_add(0xFF, 0x40), pin_add(0x20, 0x80), pin_add(0x10, 0x30))},
        {0x22, rgb(((0xFF + 0x40) * 257 & 0xFFFF) >> 8, 0xA0, 0x40)},
        {0x23, rgb(pin_sub(0xFF, 0x40), pin_sub(0x20, 0x80), pin_sub(0x10, 0x30))},
        {0x24, 0xFF2010},
        {0x25, rgb(0xFF, 0x80, 0x30)},
        {0x26, rgb(((0x40 - 0xFF) * 257 & 0xFFFF) >> 8, 0x60, 0x20)},
        {0x27, rgb(0x40, 0x20, 0x10)},
    };
    // Modes 0x22 and 0x26 wrap at 16 bits instead of stopping: ff + 40 and 40 - ff both leave 40
    // in the high byte. Modes 0x25 and 0x27 take the larger and the smaller of each component
    // pair.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        p->mode = c.mode;
        set_pixel(2, 2, 0x408030);
        gc824_put_pattern_bit(p, 2, 2, 1);
        EXPECT_EQ(pixel(2, 2), c.expect);
    }
    // Transparent: the background source leaves the pixel alone.
    p->mode = 0x24;
    set_pixel(2, 2, 0x408030);
    gc824_put_pattern_bit(p, 2, 2, 0);
    EXPECT_EQ(pixel(2, 2), 0x408030u);
}

TEST_F(GcDraw, HiliteSwapsBackgroundAndHilite)
{
    use(DISPLAY_8BPP_CLUT);
    p->hilite = 7;
    p->mode = 0x32;
    const struct {
        uint32_t before, bit, after;
    } cases[] = {{0, 1, 7}, {7, 1, 0}, {9, 1, 9}, {0, 0, 0}};
    // Only two pixel values take part: background 0 becomes 7 and 7 becomes 0. Another value such
    // as 9 stays, and so does a pixel whose pattern bit is 0.
    for (const auto &c : cases) {
        set_pixel(4, 4, c.before);
        gc824_put_pattern_bit(p, 4, 4, c.bit);
        EXPECT_EQ(pixel(4, 4), c.after) << c.before << " " << c.bit;
    }
    // Without this rule the swap above would turn the 0 into 7.
    p->fg = p->bg;
    set_pixel(4, 4, 0);
    gc824_put_pattern_bit(p, 4, 4, 1);
    EXPECT_EQ(pixel(4, 4), 0u) << "nothing when foreground and background agree";
}

TEST_F(GcDraw, SpansTileThePatternFromTheOrigins)
{
    use(DISPLAY_8BPP_CLUT);
    const uint8_t pattern[8] = {0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55};
    std::memcpy(p->patterns[2], pattern, 8);
    p->pat_slot = 2;
    p->origin_h = 3;
    p->origin_v = -2;
    p->pat_origin_h = 1;
    p->pat_origin_v = 0;
    for (int y = 0; y < 12; y++)
        gc824_span(p, y, -5, 20);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 24; x++) {
            // The column counts from origin_h + pat_origin_h = 4 and the row from origin_v = -2.
            // The unsigned cast makes the mask wrap below zero, so x = 0 gives column 4. The
            // span's right end, 20, is not drawn.
            uint32_t u = (uint32_t)(x - 4) & 7, v = (uint32_t)(y + 2) & 7;
            uint32_t want = x >= 20 ? 0 : (pattern[v] >> (7 - u) & 1) ? 255 : 0;
            ASSERT_EQ(pixel(x, y), want) << x << ", " << y;
        }

    // A dither slot.
    p->pat_type[2] = 2;
    // Four ready-made pixel values in a 2 by 2 tile, used in place of foreground and background.
    // Row 40 plus 2 is even, so just 10 and 11 appear, in turn.
    const uint32_t dither[4] = {10, 11, 12, 13};
    std::memcpy(p->dither[2], dither, sizeof dither);
    gc824_span(p, 40, 0, 6);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(pixel(x, 40), dither[((uint32_t)(x - 4) & 1) + 2 * (42 & 1)]);
}

TEST_F(GcDraw, NothingIsDrawnOutsideTheTopLeft640By480)
{
    use(DISPLAY_8BPP_CLUT);
    // The screen is made larger than the drawing area, so that stray pixels would land in real
    // display memory and be seen.
    p->display.width = 832;
    p->display.height = 624;
    p->display.stride = 832;
    p->patterns[1][0] = p->patterns[1][1] = 0xFF;
    for (int y = 0; y < 8; y++)
        p->patterns[1][y] = 0xFF;
    // Crosses column 640: the part from 630 to 639 is drawn and the rest is cut.
    gc824_span(p, 100, 630, 700);
    gc824_span(p, 480, 0, 700);
    gc824_put_pattern_bit(p, 640, 10, 1);
    gc824_put_pattern_bit(p, -1, 10, 1);
    for (int x = 620; x < 700; x++)
        EXPECT_EQ(pixel(x, 100), x >= 630 && x < 640 ? 255u : 0u) << x;
    for (int x = 0; x < 700; x++)
        ASSERT_EQ(pixel(x, 480), 0u) << x;
    EXPECT_EQ(pixel(640, 10), 0u);
}

TEST_F(GcDraw, RegionsClipTheMask)
{
    // A rectangle of size 10, box (top 10, left 20, bottom 30, right 40).
    const uint8_t rect[10] = {0, 10, 0, 10, 0, 20, 0, 30, 0, 40};
    // The first word of a region is its size in bytes. A size of 10 means that there is nothing
    // after the box, so the box itself is the region.
    gc824_region_to_mask(p->draw_mask, rect, sizeof rect, 0, 0);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            ASSERT_EQ(mask_bit(x, y), y >= 10 && y < 30 && x >= 20 && x < 40) << x << ", " << y;

    // A frame: rows 2..7 of columns 2..7 without the middle 4..5 x 4..5,
    // moved by (10, 20).
    const int16_t frame[] = {0, 2,      2, 8, 8, 2,      2, 8, 0x7FFF, 4,      4,
                             6, 0x7FFF, 6, 4, 6, 0x7FFF, 8, 2, 8,      0x7FFF, 0x7FFF};
    std::vector<uint8_t> region;
    // After the size and the box, each row lists the columns where inside and outside change
    // compared with the row above, ending with 0x7FFF. Row 4 switches columns 4 and 5 off, row 6
    // switches them on again, and row 8 ends the shape.
    for (int16_t w : frame) {
        region.push_back((uint8_t)(w >> 8));
        region.push_back((uint8_t)w);
    }
    // The list is 22 words, 44 bytes, so the low byte of the size word is enough.
    region[1] = (uint8_t)region.size();
    // Starting from a full mask also tests that pixels outside the region are cleared.
    std::memset(p->draw_mask, 0xFF, GC824_MASK_SIZE);
    gc824_region_to_mask(p->draw_mask, region.data(), (uint32_t)region.size(), 10, 20);
    int ones = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            int rx = x - 10, ry = y - 20;
            bool in =
                rx >= 2 && rx < 8 && ry >= 2 && ry < 8 && !(rx >= 4 && rx < 6 && ry >= 4 && ry < 6);
            ASSERT_EQ(mask_bit(x, y), in) << x << ", " << y;
            ones += in;
        }
    // 6 x 6 pixels less the 2 x 2 hole.
    EXPECT_EQ(ones, 32);

    // Too short to be a region: nothing changes.
    std::memset(p->draw_mask, 0xFF, GC824_MASK_SIZE);
    gc824_region_to_mask(p->draw_mask, rect, 9, 0, 0);
    EXPECT_TRUE(mask_bit(0, 0));

    // Stored regions come back with their origin, and the mask clips drawing.
    use(DISPLAY_8BPP_CLUT);
    // Stored after use, whose batch start empties the region slots.
    std::memcpy(p->region[0], rect, sizeof rect);
    p->region_len[0] = sizeof rect;
    p->region_origin_h = 100;
    p->region_origin_v = 0;
    // The origin moves the box right by 100, so the clip covers columns 120 to 139, and the span
    // drawn from 110 to 149 survives only there.
    gc824_rebuild_clip(p);
    EXPECT_FALSE(mask_bit(119, 15));
    EXPECT_TRUE(mask_bit(120, 15));
    for (int y = 0; y < 8; y++)
        p->patterns[1][y] = 0xFF;
    gc824_span(p, 15, 110, 150);
    for (int x = 110; x < 150; x++)
        EXPECT_EQ(pixel(x, 15), x >= 120 && x < 140 ? 255u : 0u) << x;
}

TEST_F(GcDraw, TheCursorShieldPutsBackWhatTheCursorCovers)
{
    use(DISPLAY_8BPP_CLUT);
    auto set_cb = [&](uint32_t offset, uint32_t v) { gc824_set_dram32(p, GC824_CB + offset, v); };
    // Cursor rectangle at $400 (top 10, left 10, bottom 26, right 26), visible byte at $410.
    memory_write_16(0x400, 10);
    memory_write_16(0x402, 10);
    memory_write_16(0x404, 26);
    memory_write_16(0x406, 26);
    memory_write_8(0x410, 1);
    // The control block holds addresses in guest memory, not the rectangle and the visible flag
    // themselves.
    set_cb(0x5F8, 0x400);
    set_cb(0x5FC, 0x410);
    // Save record at $500: 2 rows of 2 longs, a row skip to the next screen
    // row, destination row 10 column 12 of the screen; saved bits at $600
    // via handle $580.
    uint32_t stride = p->display.stride;
    set_cb(0x1E4, 0x500);
    // Both counts are stored less one, so two ones mean 2 rows of 2 longs, or 16 bytes.
    memory_write_16(0x500 + 0x3E, 1);
    memory_write_16(0x500 + 0x42, 1);
    // Added after the 8 bytes of a row have been written: 640 - 8 = 632 leads to the same column
    // one row down.
    memory_write_32(0x500 + 0x44, stride - 8);
    memory_write_32(0x500 + 0x48, kDram + GC824_SCREEN + 10 * stride + 12);
    // The saved bits are reached in two steps: the record holds the handle 0x580, and the long
    // stored there is the address 0x600.
    memory_write_32(0x500 + 0x12, 0x580);
    memory_write_32(0x580, 0x600);
    for (uint32_t i = 0; i < 16; i++)
        memory_write_8(0x600 + i, (uint8_t)(0x40 + i));

    gc824_shield_cursor(p, 100, 100, 200, 200);
    EXPECT_EQ(gc824_dram32(p, GC824_CB + 0x5F0), 0u) << "no overlap, nothing done";
    EXPECT_EQ(pixel(12, 10), 0u);

    // This box meets the cursor's 10 to 26 square, so the saved bytes go back before anything is
    // drawn there.
    gc824_shield_cursor(p, 20, 20, 40, 40);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(pixel(12 + x, 10 + y), 0x40u + 8 * y + x);
    // The ninth pixel of the row lies outside the two longs and must stay as it was.
    EXPECT_EQ(pixel(20, 10), 0u);
    EXPECT_EQ(gc824_dram32(p, GC824_CB + 0x5F0), 1u);
    EXPECT_EQ(gc824_dram32(p, GC824_CB + 0x5F4), 1u);

    // Hidden: nothing more until the guest clears the word; then a record
    // beyond the limits is left alone but the cursor is still marked hidden.
    set_pixel(12, 10, 0);
    gc824_shield_cursor(p, 20, 20, 40, 40);
    EXPECT_EQ(pixel(12, 10), 0u);
    set_cb(0x5F0, 0);
    // Makes one of the counts too large. The restore is then skipped whole, but the hidden word is
    // still set.
    memory_write_16(0x500 + 0x3E, 64);
    gc824_shield_cursor(p, 20, 20, 40, 40);
    EXPECT_EQ(pixel(12, 10), 0u);
    EXPECT_EQ(gc824_dram32(p, GC824_CB + 0x5F0), 1u);
}

}  // namespace
