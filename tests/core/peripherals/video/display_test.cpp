// The display record: decoding of the seven pixel formats into RGB (colour
// tables and transfer tables included), the "display.head" checkpoint block
// and the hardware-cursor compositor.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/video/display.h"
#include "support/test_support.h"

namespace {

// Feeds small hand-built display records to the row converters, the checkpoint calls and the
// cursor compositor, and compares the bytes that come back. The fixed cases wrap a pixel buffer
// with one_row and convert it with row_rgb, while the random test drives a display_converter_t
// directly and checks it against reference_pixel. Records hold plain pointers to their pixels and
// tables, so the buffers are locals that must outlive the conversion. The checkpoint tests write a
// file and read it back block by block in the order written. The cursor tests paint into byte
// buffers and watch which rows the compositor requests through its callback.
typedef std::vector<uint8_t> Bytes;

// RGB triples of a converted row (alpha checked to be 255).
std::vector<uint32_t> row_rgb(const display_t &d, uint32_t row = 0)
{
    // The four bytes after the row hold 0xEE, so a converter that writes beyond width * 4 is
    // caught by the check after the loop.
    Bytes out(d.width * 4u + 4, 0xEE);
    display_row_rgba(&d, row, out.data());
    std::vector<uint32_t> rgb;
    for (uint32_t x = 0; x < d.width; x++) {
        EXPECT_EQ(out[4 * x + 3], 255) << "alpha of pixel " << x;
        // Packs the bytes as 0xRRGGBB: 0x12, 0x34, 0x56 become 0x123456, the form in which the
        // expected lists are written.
        rgb.push_back(out[4 * x] << 16 | out[4 * x + 1] << 8 | out[4 * x + 2]);
    }
    EXPECT_EQ(out[4 * d.width], 0xEE) << "wrote past the row";
    return rgb;
}

// The record points into the caller's vector, hence the non-const reference: the vector must stay
// alive and keep its size while the record is in use. Tables stay null until a test sets them.
display_t one_row(uint32_t format, uint32_t width, Bytes &pixels)
{
    display_t d = {};
    d.format = format;
    d.width = width;
    d.height = 1;
    // The whole buffer counts as one row, whatever the width needs. Tests with several rows must
    // set both stride and height afterwards.
    d.stride = (uint32_t)pixels.size();
    d.pixels = pixels.data();
    return d;
}

// A 256-entry table whose entry i is (i, 255 - i, i ^ 0x5A) with a fourth
// byte of 255.
Bytes ramp_clut()
{
    Bytes clut(256 * 4);
    for (int i = 0; i < 256; i++) {
        clut[4 * i] = (uint8_t)i;
        clut[4 * i + 1] = (uint8_t)(255 - i);
        clut[4 * i + 2] = (uint8_t)(i ^ 0x5A);
        clut[4 * i + 3] = 255;
    }
    return clut;
}

// Entry i of ramp_clut in the packing of row_rgb; i must lie in 0..255. For example ramp(128) is
// 0x807FDA, and ramp(0) is 0x00FF5A, so entry 0 cannot be mistaken for black.
uint32_t ramp(uint32_t i)
{
    return i << 16 | (255 - i) << 8 | (i ^ 0x5A);
}

TEST(DisplayFormats, DecodeEachFormatToRgb)
{
    Bytes clut = ramp_clut();
    struct Case {
        const char *what;
        uint32_t format;
        uint32_t width;
        Bytes pixels;
        std::vector<uint32_t> rgb;
    };
    // Multi-byte pixels are listed most significant byte first. In the 2bpp case 0x1B is 00 01 10
    // 11, giving indices 0 to 3, and the top bits of 0xC0 give the last 3. In 555, 0x0421 holds 1
    // in each component, which widens to 8, and 0x8000 is black because its top bit carries no
    // colour. In 565, 0x0821 also holds three ones, but the 6-bit green widens to 4, hence
    // 0x080408.
    const Case cases[] = {
        {"1bpp: set is black, leftmost in bit 7",
         DISPLAY_1BPP,
         16,
         {0x80, 0x01},
         {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
          0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}},
        {"2bpp indices, leftmost in bits 7..6",
         DISPLAY_2BPP,
         5,
         {0x1B, 0xC0},
         {ramp(0), ramp(1), ramp(2), ramp(3), ramp(3)}},
        {"4bpp indices, high nibble first",
         DISPLAY_4BPP,
         3,
         {0xF1, 0xA0},
         {ramp(15), ramp(1), ramp(10)}},
        {"8bpp indices", DISPLAY_8BPP_CLUT, 3, {0x00, 0x80, 0xFF}, {ramp(0), ramp(128), ramp(255)}},
        {"16bpp_555 widens 5-bit components",
         DISPLAY_16BPP_555,
         4,
         {0x7F, 0xFF, 0x04, 0x21, 0x80, 0x00, 0x7C, 0x00},
         {0xFFFFFF, 0x080808, 0x000000, 0xFF0000}},
        {"32bpp_xrgb ignores the first byte",
         DISPLAY_32BPP_XRGB,
         2,
         {0xAA, 0x12, 0x34, 0x56, 0xFF, 0x00, 0x80, 0xFF},
         {0x123456, 0x0080FF}},
        {"16bpp_565 widens green from 6 bits",
         DISPLAY_16BPP_565,
         4,
         {0x07, 0xE0, 0xF8, 0x00, 0x00, 0x1F, 0x08, 0x21},
         {0x00FF00, 0xFF0000, 0x0000FF, 0x080408}},
    };
    for (const Case &c : cases) {
        // The cases are const and one_row wants a mutable buffer, so each case works on its own
        // copy.
        Bytes pixels = c.pixels;
        display_t d = one_row(c.format, c.width, pixels);
        // The table is attached for direct-colour and 1bpp cases too, which shows that those
        // formats ignore it.
        d.clut = clut.data();
        d.clut_len = 256;
        EXPECT_EQ(row_rgb(d), c.rgb) << c.what;
    }
}

TEST(DisplayFormats, ColourTableEdges)
{
    Bytes clut = ramp_clut();
    Bytes pixels = {7, 44, 200};
    display_t d = one_row(DISPLAY_8BPP_CLUT, 3, pixels);
    // Indices wrap modulo the table's length (index 300 of 256 entries is 44).
    d.clut = clut.data();
    // With 100 entries the indices 7 and 44 stay as they are, while 200 % 100 selects entry 0.
    d.clut_len = 100;
    EXPECT_EQ(row_rgb(d), (std::vector<uint32_t>{ramp(7), ramp(44), ramp(0)}));
    // Indexed pixels without a table are black.
    d.clut = nullptr;
    EXPECT_EQ(row_rgb(d), (std::vector<uint32_t>{0, 0, 0}));
    d.clut = clut.data();
    d.clut_len = 0;
    EXPECT_EQ(row_rgb(d), (std::vector<uint32_t>{0, 0, 0}));
    // A 1bpp screen never uses the table.
    Bytes bits = {0x40};
    // 0x40 starts with the bits 0 and 1, so the first pixel is white and the second black.
    display_t mono = one_row(DISPLAY_1BPP, 2, bits);
    mono.clut = clut.data();
    mono.clut_len = 256;
    EXPECT_EQ(row_rgb(mono), (std::vector<uint32_t>{0xFFFFFF, 0}));
    // A format without a rule shows colour-table entry 0.
    d.format = 9;
    // The length was left at 0 above and has to be restored; with an empty table the unknown
    // format would come out black and not as entry 0.
    d.clut_len = 256;
    EXPECT_EQ(row_rgb(d), (std::vector<uint32_t>{ramp(0), ramp(0), ramp(0)}));
}

TEST(DisplayFormats, TransferTableAppliesPerChannelAndGammaDoesNot)
{
    // Both tables hold 256 bytes each for red, green and blue, in that order. The gamma table is
    // all zeros, so applying it would turn every pixel black and the unchanged colours below prove
    // that it is skipped.
    Bytes transfer(768), gamma(768, 0);
    for (int i = 0; i < 256; i++) {
        transfer[i] = (uint8_t)(255 - i);      // red inverted
        transfer[256 + i] = (uint8_t)(i / 2);  // green halved
        transfer[512 + i] = (uint8_t)(i | 1);  // blue odd
    }
    Bytes pixels = {0, 0x10, 0x80, 0x40, 0, 0xFF, 0xFF, 0xFF};
    display_t d = one_row(DISPLAY_32BPP_XRGB, 2, pixels);
    d.gamma = gamma.data();
    EXPECT_EQ(row_rgb(d), (std::vector<uint32_t>{0x108040, 0xFFFFFF}));
    d.transfer = transfer.data();
    // For the first pixel red 0x10 becomes 255 - 16 = 0xEF, green 0x80 halves to 0x40 and blue
    // 0x40 gains its low bit, 0x41. White turns into 0x007FFF by the same three rules.
    EXPECT_EQ(row_rgb(d), (std::vector<uint32_t>{0xEF4041, 0x007FFF}));
}

TEST(DisplayFormats, RowsFollowTheStride)
{
    Bytes pixels = {0x00, 0xFF, 0x80, 0xFF, 0xFF, 0x00};  // two rows of 3 bytes
    // Nine pixels at one bit each spill into a second byte, and the third byte of each row is
    // slack. Pixel 8 therefore comes from bit 7 of the row's second byte.
    display_t d = one_row(DISPLAY_1BPP, 9, pixels);
    d.height = 2;
    d.stride = 3;
    EXPECT_EQ(row_rgb(d, 1)[0], 0u);
    EXPECT_EQ(row_rgb(d, 1)[8], 0u);
    EXPECT_EQ(row_rgb(d, 0)[0], 0xFFFFFFu);
    // A row of width 0 must leave the output untouched.
    d.width = 0;
    uint8_t sentinel[4] = {1, 2, 3, 4};
    display_row_rgba(&d, 0, sentinel);
    EXPECT_EQ(sentinel[0], 1);
}

// The decoding rule one pixel at a time, written out plainly: the yardstick
// the table-driven row converters must match to the byte.
void reference_pixel(const display_t &d, const uint8_t *src, uint32_t x, const uint8_t *gamma,
                     uint8_t out[4])
{
    // Shared by the palette formats. A null table or a length of 0 gives black, and the modulo
    // keeps a large index inside a short table. The return leaves just the lambda, so black still
    // passes through the transfer and gamma steps below.
    auto indexed = [&](uint32_t index) {
        if (!d.clut || !d.clut_len) {
            out[0] = out[1] = out[2] = 0;
            return;
        }
        const uint8_t *e = d.clut + 4 * (index % d.clut_len);
        out[0] = e[0], out[1] = e[1], out[2] = e[2];
    };
    // Repeats the top three bits in the low ones, so the full range is reached: 31 becomes 255, 16
    // becomes 132, 1 becomes 8.
    auto w5 = [](uint32_t c) { return (uint8_t)((c << 3) | (c >> 2)); };
    uint32_t w = 0;
    switch (d.format) {
    case DISPLAY_1BPP:
        // The leftmost pixel is the high bit: pixel 9 reads byte 1, bit 6. A set bit is black.
        out[0] = out[1] = out[2] = (src[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        break;
    case DISPLAY_2BPP:
        // Four pixels share a byte: pixel 5 reads byte 1 shifted right by 4.
        indexed((src[x / 4] >> (6 - 2 * (x % 4))) & 3);
        break;
    case DISPLAY_4BPP:
        indexed(x % 2 ? src[x / 2] & 15 : src[x / 2] >> 4);
        break;
    case DISPLAY_8BPP_CLUT:
        indexed(src[x]);
        break;
    case DISPLAY_16BPP_555:
        // Assembled byte by byte, so the result does not depend on the byte order of the host.
        w = (uint32_t)src[2 * x] << 8 | src[2 * x + 1];
        out[0] = w5((w >> 10) & 31), out[1] = w5((w >> 5) & 31), out[2] = w5(w & 31);
        break;
    case DISPLAY_16BPP_565:
        w = (uint32_t)src[2 * x] << 8 | src[2 * x + 1];
        // Red needs no mask because w has 16 bits. Green repeats its top two bits below its six:
        // 63 becomes 252 | 3 = 255 and 1 becomes 4.
        out[0] = w5(w >> 11), out[1] = (uint8_t)((((w >> 5) & 63) << 2) | (((w >> 5) & 63) >> 4));
        out[2] = w5(w & 31);
        break;
    case DISPLAY_32BPP_XRGB:
        out[0] = src[4 * x + 1], out[1] = src[4 * x + 2], out[2] = src[4 * x + 3];
        break;
    default:
        indexed(0);
    }
    // The order matters: the gamma table is indexed by the value that the transfer table produced,
    // not by the decoded one.
    for (int c = 0; c < 3; c++) {
        if (d.transfer)
            out[c] = d.transfer[256 * c + out[c]];
        if (gamma)
            out[c] = gamma[256 * c + out[c]];
    }
    out[3] = 255;
}

TEST(DisplayFormats, RowConvertersMatchThePerPixelRuleOnRandomRows)
{
    // The fixed seed makes a failing row come back with the same bytes on the next run.
    std::mt19937 rng(20261217);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto &v : b)
            v = (uint8_t)rng();
        return b;
    };
    Bytes clut = random_bytes(256 * 4), transfer = random_bytes(768), gamma = random_bytes(768);
    // Indexed by format number, so the order must follow the format constants. The last entry
    // serves the number DISPLAY_FORMAT_COUNT, which has no rule and is laid out at 8 bits.
    const uint32_t bits[] = {1, 2, 4, 8, 16, 32, 16, 8};
    const uint32_t clut_lens[] = {256, 100, 1, 0};
    // Every format (and one without a rule), odd and even widths that end
    // inside a byte, strides with slack, each colour-table and table case.
    for (uint32_t format = 0; format <= DISPLAY_FORMAT_COUNT; format++)
        for (uint32_t width : {1u, 3u, 7u, 8u, 13u, 64u, 203u})
            for (int tables = 0; tables < 12; tables++) {
                // The case number encodes two choices. Its remainder by 4 picks the table length;
                // 0 to 3 run with neither transfer nor gamma, 4 to 7 with transfer alone and 8 to
                // 11 with gamma alone.
                uint32_t clut_len = clut_lens[tables % 4];
                // The zero-length case normally passes a null table as well; format 0 keeps the
                // pointer and has just the length at 0.
                bool with_clut = tables % 4 != 3 || format == 0;
                bool with_transfer = (tables / 4) % 2 == 1, with_gamma = tables >= 8;
                // Rounds the row up to whole bytes and adds 0 to 4 bytes of slack. Width 13 at 2
                // bits is 26 bits, so 4 bytes before the slack.
                uint32_t stride = (width * bits[format] + 7) / 8 + (uint32_t)(rng() % 5);
                Bytes pixels = random_bytes((size_t)stride * 3);
                display_t d = {};
                d.format = format;
                d.width = width;
                d.height = 3;
                d.stride = stride;
                d.pixels = pixels.data();
                d.clut = with_clut ? clut.data() : nullptr;
                d.clut_len = clut_len;
                d.transfer = with_transfer ? transfer.data() : nullptr;
                const uint8_t *g = with_gamma ? gamma.data() : nullptr;
                display_converter_t conv;
                // One set-up serves all three rows, so converting a row must not disturb what the
                // next one needs. Gamma is handed over here and is not part of the record.
                display_converter_init(&conv, &d, g);
                for (uint32_t row = 0; row < 3; row++) {
                    Bytes got(width * 4 + 4, 0xEE), want(width * 4);
                    display_converter_row(&conv, row, got.data());
                    for (uint32_t x = 0; x < width; x++)
                        reference_pixel(d, pixels.data() + (size_t)stride * row, x, g,
                                        want.data() + 4 * x);
                    ASSERT_EQ(Bytes(got.begin(), got.begin() + width * 4), want)
                        << "format " << format << " width " << width << " case " << tables
                        << " row " << row;
                    ASSERT_EQ(got[width * 4], 0xEE) << "wrote past the row";
                    // display_row_rgba takes no gamma table, so its output can be compared just in
                    // the cases without one.
                    if (!g) {
                        Bytes plain(width * 4);
                        display_row_rgba(&d, row, plain.data());
                        ASSERT_EQ(plain, want) << "display_row_rgba, format " << format;
                    }
                }
            }
}

// ---- Checkpoint block -------------------------------------------------------

class DisplayHead : public ::testing::Test {
protected:
    // Must be declared before path, whose initialiser calls it: members are built in declaration
    // order.
    tqtest::TempDir dir;
    std::string path = dir.file("head.checkpoint");

    // Runs fn on a freshly opened stream and returns the verdict of ckpt_close.
    template <typename Fn>
    bool save(Fn fn)
    {
        checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
        EXPECT_NE(s, nullptr);
        fn(s);
        return ckpt_close(s);
    }
    // Reads the file that an earlier save left at the same path. The result is false when the file
    // does not open or when ckpt_close reports a failed read.
    template <typename Fn>
    bool restore(Fn fn)
    {
        checkpoint_t *s = ckpt_open_read(path.c_str());
        EXPECT_NE(s, nullptr);
        // EXPECT_NE records the failure but carries on, so this return keeps a null stream away
        // from fn.
        if (!s)
            return false;
        fn(s);
        return ckpt_close(s);
    }
};

TEST_F(DisplayHead, RoundTripsTheGeometryAsLittleEndianFields)
{
    uint8_t pixels[4] = {};
    display_t d = {};
    d.width = 640;
    d.height = 480;
    d.stride = 0x1234;
    d.format = DISPLAY_16BPP_565;
    d.par_w = 3;
    d.par_h = 2;
    d.pixels = pixels;
    // Three blocks are written: one for the load call, one to be read as raw bytes and one from a
    // null record.
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        display_checkpoint_save(s, &d);
        display_checkpoint_save(s, &d);
        display_checkpoint_save(s, nullptr);
    }));
    display_t back = {};
    back.pixels = pixels;
    // A mark in a field outside the block, which loading must not clear.
    back.dirty[0] = 7;
    uint8_t raw[24], zeros[24];
    ASSERT_TRUE(restore([&](checkpoint_t *s) {
        display_checkpoint_load(s, &back);
        // Reading by hand has to use the same tag and the same size as the block, six 32-bit
        // fields or 24 bytes.
        ckpt_read(s, raw, sizeof raw, "display.head", __FILE__, __LINE__);
        ckpt_read(s, zeros, sizeof zeros, "display.head", __FILE__, __LINE__);
    }));
    EXPECT_EQ(back.width, 640u);
    EXPECT_EQ(back.height, 480u);
    EXPECT_EQ(back.stride, 0x1234u);
    EXPECT_EQ(back.format, (uint32_t)DISPLAY_16BPP_565);
    EXPECT_EQ(back.par_w, 3u);
    EXPECT_EQ(back.par_h, 2u);
    // Pointers and flags are the owner's to restore.
    EXPECT_EQ(back.pixels, pixels);
    EXPECT_EQ(back.dirty[0], 7);
    // The order is width, height, stride, par_w, par_h, format. Width 640 is 0x280, stored as
    // 0x80, 2, 0, 0.
    const uint8_t expected[24] = {0x80, 2, 0, 0, 0xE0, 1, 0, 0, 0x34, 0x12, 0, 0,
                                  3,    0, 0, 0, 2,    0, 0, 0, 6,    0,    0, 0};
    EXPECT_EQ(memcmp(raw, expected, 24), 0);
    // A null record still writes a full block of zeros, so the blocks after it keep their place.
    EXPECT_EQ(Bytes(zeros, zeros + 24), Bytes(24, 0));
}

TEST_F(DisplayHead, UnknownFormatLoadsAs1bppAndNullRecordSkips)
{
    display_t d = {};
    d.width = 8;
    d.format = 9;
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        display_checkpoint_save(s, &d);
        display_checkpoint_save(s, &d);
        // The marker reads back correctly only if both loads, the one into a null record included,
        // consumed exactly one block.
        uint32_t after = 0xC0FFEE;
        ckpt_write(s, &after, sizeof after, nullptr, __FILE__, __LINE__);
    }));
    display_t back = {};
    // Starts from a different format, so that 1bpp afterwards can only come from the load.
    back.format = DISPLAY_32BPP_XRGB;
    uint32_t after = 0;
    ASSERT_TRUE(restore([&](checkpoint_t *s) {
        display_checkpoint_load(s, nullptr);  // consumes the block
        display_checkpoint_load(s, &back);
        ckpt_read(s, &after, sizeof after, nullptr, __FILE__, __LINE__);
    }));
    EXPECT_EQ(back.width, 8u);
    EXPECT_EQ(back.format, (uint32_t)DISPLAY_1BPP);
    EXPECT_EQ(after, 0xC0FFEEu);
}

TEST_F(DisplayHead, FailedReadLeavesTheRecordAndFailsTheRestore)
{
    ASSERT_TRUE(save([&](checkpoint_t *s) {
        // As many bytes as a head block but under another tag, so it is the tag that makes the
        // load fail.
        uint32_t other[6] = {1, 2, 3, 4, 5, 6};
        ckpt_write(s, other, sizeof other, "display.tail", __FILE__, __LINE__);
    }));
    display_t back = {};
    // The load must not touch these fields until its read has succeeded.
    back.width = 512;
    back.height = 342;
    back.format = DISPLAY_1BPP;
    // The failure shows at once through ckpt_failed and again in the result of ckpt_close.
    EXPECT_FALSE(restore([&](checkpoint_t *s) {
        display_checkpoint_load(s, &back);
        EXPECT_TRUE(ckpt_failed(s));
    }));
    EXPECT_EQ(back.width, 512u);
    EXPECT_EQ(back.height, 342u);
}

// ---- Cursor compositor ------------------------------------------------------

// A cursor whose every row holds the given code, counting the rows asked for.
struct CursorRows {
    uint8_t code = 0;
    std::vector<uint32_t> asked;
    // Matches the compositor's callback type; arg carries the CursorRows. It fills all 64 codes
    // whatever the cursor size.
    static void row(void *arg, uint32_t r, uint8_t codes[64])
    {
        auto *self = static_cast<CursorRows *>(arg);
        self->asked.push_back(r);
        memset(codes, self->code, 64);
    }
};

TEST(DisplayCursor, ClipsToTheScreenEdges)
{
    const uint32_t w = 20, h = 10;
    Bytes px(w * h, 0x11);
    CursorRows rows;
    rows.code = 1;
    const uint32_t colours[2] = {0x00, 0xAB};
    // The cursor is placed at (17, 8) on a 20 x 10 screen, so of its 16 columns and rows just 3
    // and 2 fit. Rows that fall off the bottom must not be requested.
    display_draw_cursor(px.data(), w, w, h, 1, w - 3, h - 2, 0, 0, 16, CursorRows::row, &rows,
                        colours);
    EXPECT_EQ(rows.asked, (std::vector<uint32_t>{0, 1}));
    int drawn = 0;
    for (uint8_t b : px)
        drawn += b == 0xAB;
    EXPECT_EQ(drawn, 3 * 2);
    EXPECT_EQ(px[(h - 1) * w + w - 1], 0xAB);
    // Column 16, directly left of the cursor, keeps its background.
    EXPECT_EQ(px[(h - 1) * w + w - 4], 0x11);

    // A first row at the size draws nothing and asks for no row.
    rows.asked.clear();
    display_draw_cursor(px.data(), w, w, h, 1, 0, 0, 0, 64, 64, CursorRows::row, &rows, colours);
    EXPECT_TRUE(rows.asked.empty());
}

TEST(DisplayCursor, CodesPaintInvertOrLeavePixels)
{
    // Four 32-bit pixels in a row, cursor columns 0..3 coded 0, 1, 2, 3.
    Bytes px(16, 0);
    px[8] = 0x5A;  // under the transparent code
    const uint32_t colours[2] = {0x01020304, 0xA0B0C0D0};
    auto row = [](void *, uint32_t, uint8_t codes[64]) {
        // Codes 0 and 1 paint colours[0] and colours[1], 2 leaves the pixel and 3 inverts it.
        // Columns past the fourth are transparent.
        memset(codes, 2, 64);
        codes[0] = 0;
        codes[1] = 1;
        codes[2] = 2;
        codes[3] = 3;
    };
    display_draw_cursor(px.data(), 16, 4, 1, 4, 0, 0, 0, 0, 4, row, nullptr, colours);
    EXPECT_EQ(px,
              (Bytes{1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0x5A, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    // 16-bit pixels take the colour's low two bytes, most significant first;
    // a first column skips the cursor's left part.
    Bytes px16(8, 0);
    // Cursor column 1 lands on screen pixel 1 and takes 0xC0D0, column 2 leaves pixel 2 and column
    // 3 inverts pixel 3 from 0 to 0xFFFF. Column 0 is skipped, so pixel 0 stays 0.
    display_draw_cursor(px16.data(), 8, 4, 1, 2, 1, 0, 1, 0, 4, row, nullptr, colours);
    EXPECT_EQ(px16, (Bytes{0, 0, 0xC0, 0xD0, 0, 0, 0xFF, 0xFF}));

    // Without bytes per pixel nothing is drawn, yet each visible row is asked for.
    CursorRows rows;
    Bytes before = px;
    display_draw_cursor(px.data(), 16, 4, 1, 0, 0, 0, 0, 0, 4, CursorRows::row, &rows, colours);
    EXPECT_EQ(px, before);
    EXPECT_EQ(rows.asked, (std::vector<uint32_t>{0}));
}

TEST(DisplayFormats, BitsPerPixelRule)
{
    const int bpp[] = {1, 2, 4, 8, 16, 32, 16};
    for (uint32_t f = 0; f < 7; f++)
        EXPECT_EQ(display_bpp(f), bpp[f]) << f;
    // Capturing has to start before the call, because an unknown format still returns 8 and
    // reports the problem on stderr alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(display_bpp(7), 8);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("display_bpp: pixel format 7 has no bits-per-pixel rule"),
              std::string::npos);
    EXPECT_NE(report.find("src/core/peripherals/video/display"), std::string::npos);
}

}  // namespace
