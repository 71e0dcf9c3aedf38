// PNG screenshots, reference images and checksums of a display record.
// pngcheck and an independent Python reader (zlib only) judge the files the
// writer makes; the same Python code writes reference images for the reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/peripherals/video/display.h"
#include "core/peripherals/video/display_png.h"
#include "support/console_capture.h"
#include "support/test_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char kPython[] = "/usr/bin/python3";
const char kPngcheck[] = "/usr/bin/pngcheck";
const std::string kOracle = TQ_SOURCE_DIR "/tests/core/peripherals/video/png_oracle.py";

using tqtest::have;
using tqtest::run;

using tqtest::hex;

// What Python decodes: "W H" and the RGBA pixels in hex.
std::string python_decode(const std::string &path)
{
    std::string out;
    int rc = run(std::string(kPython) + " " + kOracle + " decode " + path, &out);
    return rc == 0 ? out : "failed: " + out;
}

// Writes a reference image with Python (stored zlib blocks, rows filtered as asked).
bool python_write(const std::string &path, uint32_t w, uint32_t h, int colour, int filter,
                  const Bytes &pixels)
{
    std::string out;
    char args[96];
    snprintf(args, sizeof args, " %u %u %d %d ", w, h, colour, filter);
    return run(std::string(kPython) + " " + kOracle + " write " + path + args + hex(pixels),
               &out) == 0;
}

// The display's rows as the conversion gives them.
Bytes display_rgba(const display_t &d)
{
    Bytes out(d.width * d.height * 4u);
    for (uint32_t y = 0; y < d.height; y++)
        display_row_rgba(&d, y, out.data() + y * d.width * 4);
    return out;
}

// Console text printed while fn runs.
template <typename Fn>
std::string console(Fn fn)
{
    tqtest::console_clear();
    fn();
    return tqtest::console_text();
}

// A screen of a format with a patterned frame, a stride with padding, and a
// colour table for the indexed formats.
struct Screen {
    display_t d = {};
    Bytes pixels, clut;
    Screen(uint32_t format, uint32_t w, uint32_t h)
    {
        uint32_t bpp = (uint32_t)display_bpp(format);
        d.format = format;
        d.width = w;
        d.height = h;
        d.stride = (w * bpp + 7) / 8 + 3;
        pixels.resize(d.stride * h);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = (uint8_t)(i * 37 + 11);
        clut.resize(256 * 4);
        for (int i = 0; i < 256; i++) {
            clut[4 * i] = (uint8_t)(i * 3);
            clut[4 * i + 1] = (uint8_t)(255 - i);
            clut[4 * i + 2] = (uint8_t)(i * 7);
            clut[4 * i + 3] = 255;
        }
        d.pixels = pixels.data();
        d.clut = clut.data();
        d.clut_len = 256;
    }
};

// A record over raw bytes.
display_t raw(uint32_t format, uint32_t w, uint32_t h, uint32_t stride, Bytes &pixels)
{
    display_t d = {};
    d.format = format;
    d.width = w;
    d.height = h;
    d.stride = stride;
    d.pixels = pixels.data();
    return d;
}

class Png : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    void SetUp() override
    {
        if (!have(kPython))
            GTEST_FAIL() << kPython << " is missing: install python3";
    }
};

TEST_F(Png, ScreenshotsOfEveryFormatPassPngcheckAndDecodeToTheShownPixels)
{
    if (!have(kPngcheck))
        GTEST_FAIL() << kPngcheck << " is missing: install the Debian package pngcheck";
    Bytes transfer(768);
    for (int i = 0; i < 768; i++)
        transfer[i] = (uint8_t)(i % 256 ^ 0x0F);
    for (uint32_t format = 0; format < DISPLAY_FORMAT_COUNT; format++) {
        for (bool with_transfer : {false, true}) {
            Screen s(format, 13, 5);
            if (with_transfer)
                s.d.transfer = transfer.data();
            std::string path = dir.file("shot" + std::to_string(format) + ".png");
            std::string said = console([&] { EXPECT_EQ(png_save_display(&s.d, path.c_str()), 0); });
            EXPECT_EQ(said, "Screenshot saved to '" + path + "' (13x5).\n");
            std::string check;
            EXPECT_EQ(run(std::string(kPngcheck) + " " + path, &check), 0) << check;
            EXPECT_NE(check.find("OK"), std::string::npos) << check;
            EXPECT_EQ(python_decode(path), "13 5\n" + hex(display_rgba(s.d)) + "\n")
                << "format " << format;
        }
    }
    // The decoding itself, independently of the row conversion: a 1bpp
    // screen of one set bit, and a 32-bit one.
    Bytes bits = {0x40, 0x00};
    display_t mono = raw(DISPLAY_1BPP, 3, 1, 2, bits);
    std::string path = dir.file("mono.png");
    console([&] { ASSERT_EQ(png_save_display(&mono, path.c_str()), 0); });
    EXPECT_EQ(python_decode(path), "3 1\nffffffff000000ffffffffff\n");
}

// An output that cannot seek back to the chunk's length (a pipe) gets the
// same bytes as a file.
TEST_F(Png, APipeTakesTheSameBytesAsAFile)
{
    Screen s(DISPLAY_FORMAT_COUNT - 1, 40, 30);
    std::string file = dir.file("shot.png"), fifo = dir.file("pipe");
    console([&] { ASSERT_EQ(png_save_display(&s.d, file.c_str()), 0); });
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes piped;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        uint8_t buffer[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
            piped.insert(piped.end(), buffer, buffer + n);
        if (fd >= 0)
            close(fd);
    });
    int rc = -1;
    console([&] { rc = png_save_display(&s.d, fifo.c_str()); });
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(piped, tqtest::read_file(file));
}

TEST_F(Png, WritingRefusesWhatItCannotShow)
{
    Screen s(DISPLAY_8BPP_CLUT, 4, 4);
    std::string path = dir.file("x.png");
    struct Case {
        const char *what;
        display_t d;
        std::string said;
    };
    display_t no_pixels = s.d, no_clut = s.d, odd = s.d, empty = s.d;
    no_pixels.pixels = nullptr;
    no_clut.clut = nullptr;
    odd.format = 7;
    empty.height = 0;
    const Case cases[] = {
        {"no pixels", no_pixels, "Error: No active display.\n"},
        {"no height", empty, "Error: No active display.\n"},
        {"unknown format", odd, "Error: PNG save: unsupported pixel format 7.\n"},
        {"indexed without table", no_clut, "Error: PNG save: indexed format with no CLUT.\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(console([&] { EXPECT_EQ(png_save_display(&c.d, path.c_str()), -1); }), c.said)
            << c.what;
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << c.what << ": no file is made";
    }
    EXPECT_EQ(console([] { EXPECT_EQ(png_save_display(nullptr, "/tmp/none.png"), -1); }),
              "Error: No active display.\n");
    std::string bad = dir.file("missing/dir/shot.png");
    EXPECT_EQ(console([&] { EXPECT_EQ(png_save_display(&s.d, bad.c_str()), -1); }),
              "Error: cannot write '" + bad + "': " + std::strerror(ENOENT) + ".\n");
    EXPECT_EQ(console([&] { EXPECT_EQ(png_save_display(&s.d, dir.path().c_str()), -1); }),
              "Error: cannot write '" + dir.path() + "': it is a folder.\n");
    // A full device shows as a failed write, never as success.
    if (have("/dev/full")) {
        EXPECT_EQ(console([&] { EXPECT_EQ(png_save_display(&s.d, "/dev/full"), -1); }),
                  "Error: Failed to write to file '/dev/full'.\n");
    }
}

TEST_F(Png, ComparisonLeavesOutRectanglesAndCountsEveryOtherByte)
{
    Screen s(DISPLAY_1BPP, 16, 8);
    std::string ref = dir.file("ref.png");
    console([&] { ASSERT_EQ(png_save_display(&s.d, ref.c_str()), 0); });
    std::string said =
        console([&] { EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), nullptr, 0), 0); });
    EXPECT_EQ(said, "");

    // Flip the pixel at row 2, column 5.
    s.pixels[2 * s.d.stride] ^= 0x04;
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), nullptr, 0), 1);
    const display_rect_t around = {2, 5, 3, 6};
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), &around, 1), 0);
    const display_rect_t beside[] = {{2, 6, 3, 8}, {0, 0, 2, 16}, {3, 0, 8, 16}};
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), beside, 3), 1);
    // Rectangles are clamped to the screen; empty ones are skipped.
    const display_rect_t clamped[] = {{5, 5, 1, 1}, {-4, -4, 3, 6}};
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), clamped, 2), 0);
    const display_rect_t outside = {-4, -4, 0, 0};
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), &outside, 1), 1);

    // The transfer table is part of what the screen shows.
    s.pixels[2 * s.d.stride] ^= 0x04;
    Bytes transfer(768);
    for (int i = 0; i < 768; i++)
        transfer[i] = (uint8_t)(i % 256);
    transfer[255] = 254;
    s.d.transfer = transfer.data();
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), nullptr, 0), 1);
    // Gamma is not.
    s.d.transfer = nullptr;
    s.d.gamma = transfer.data();
    EXPECT_EQ(display_compare_png(&s.d, ref.c_str(), nullptr, 0), 0);
}

TEST_F(Png, ReferencesFromAnotherWriterAreReadInTheWriterSubset)
{
    Screen s(DISPLAY_32BPP_XRGB, 6, 3);
    Bytes rgba = display_rgba(s.d);
    Bytes rgb, grey;
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    std::string path = dir.file("py.png");

    ASSERT_TRUE(python_write(path, 6, 3, 6, 0, rgba));
    EXPECT_EQ(display_compare_png(&s.d, path.c_str(), nullptr, 0), 0);
    ASSERT_TRUE(python_write(path, 6, 3, 2, 0, rgb));
    EXPECT_EQ(display_compare_png(&s.d, path.c_str(), nullptr, 0), 0);
    // Rows filtered by another tool are not undone, so the same picture differs.
    ASSERT_TRUE(python_write(path, 6, 3, 6, 1, rgba));
    EXPECT_EQ(display_compare_png(&s.d, path.c_str(), nullptr, 0), 1);

    // Grey images read as g, g, g, 255.
    for (int i = 0; i < 6; i++)
        grey.push_back((uint8_t)(i * 40));
    ASSERT_TRUE(python_write(path, 6, 1, 0, 0, grey));
    Bytes out(6 * 4);
    ASSERT_EQ(png_read_rgba(path.c_str(), 6, 1, out.data()), 0);
    EXPECT_EQ(hex(out), "000000ff282828ff505050ff787878ffa0a0a0ffc8c8c8ff");
    ASSERT_EQ(png_load_image(path.c_str(), 6, 1, out.data()), 0);
}

// A chunk with a zero CRC (the reader does not check CRCs).
Bytes chunk(const char *type, const Bytes &data)
{
    uint32_t n = (uint32_t)data.size();
    Bytes c = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    c.insert(c.end(), 4, 0);
    return c;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Png, ReadingErrorsSayWhatIsWrong)
{
    const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const Bytes ihdr = chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    const Bytes iend = chunk("IEND", {});
    // A valid 2x1 RGBA image from the other writer, to be damaged.
    std::string good = dir.file("good.png");
    ASSERT_TRUE(python_write(good, 2, 1, 6, 0, Bytes(8, 0x33)));
    Bytes valid = tqtest::read_file(good);
    ASSERT_GT(valid.size(), 40u);
    Bytes depth16 = valid, palette = valid, rgb_as_rgba = valid,
          cut(valid.begin(), valid.end() - 20);
    depth16[24] = 16;
    palette[25] = 3;
    std::string rgb_path = dir.file("rgb.png");
    ASSERT_TRUE(python_write(rgb_path, 2, 1, 2, 0, Bytes(6, 0x33)));
    rgb_as_rgba = tqtest::read_file(rgb_path);
    rgb_as_rgba[25] = 6;

    struct Case {
        const char *what;
        Bytes file;
        uint32_t w, h;
        std::string said;
    };
    const Case cases[] = {
        {"short file", Bytes(sig.begin(), sig.begin() + 5), 2, 1, "Error: Not a valid PNG file.\n"},
        {"wrong signature", concat({Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, ihdr, iend}), 2, 1,
         "Error: Not a valid PNG file.\n"},
        {"truncated chunk", cut, 2, 1, "Error: Truncated PNG chunk.\n"},
        {"other size", valid, 3, 1, "Error: PNG dimensions 2x1 don't match screen 3x1.\n"},
        {"no header", concat({sig, iend}), 2, 1,
         "Error: PNG dimensions 0x0 don't match screen 2x1.\n"},
        {"no image data", concat({sig, ihdr, iend}), 2, 1, "Error: No image data in PNG.\n"},
        {"16-bit channels", depth16, 2, 1, "Error: PNG bit depth 16 unsupported (only 8).\n"},
        {"not zlib", concat({sig, ihdr, chunk("IDAT", {'h', 'e', 'l', 'l', 'o'}), iend}), 2, 1,
         "Error: Failed to decompress PNG..\n"},
        {"palette image", palette, 2, 1, "Error: Unsupported PNG color type 3.\n"},
        {"RGB rows in an RGBA header", rgb_as_rgba, 2, 1,
         "Error: PNG data size mismatch (got 7, expected 9).\n"},
    };
    Bytes out(64);
    for (const Case &c : cases) {
        std::string path = dir.file("bad.png");
        ASSERT_TRUE(tqtest::write_file(path, c.file));
        EXPECT_EQ(
            console([&] { EXPECT_EQ(png_read_rgba(path.c_str(), c.w, c.h, out.data()), -1); }),
            c.said)
            << c.what;
    }
    std::string missing = dir.file("missing.png");
    EXPECT_EQ(console([&] { EXPECT_EQ(png_read_rgba(missing.c_str(), 2, 1, out.data()), -1); }),
              "Error: Cannot read '" + missing + "': No such file or directory.\n");
    EXPECT_EQ(console([&] { EXPECT_EQ(png_read_rgba(dir.path().c_str(), 2, 1, out.data()), -1); }),
              "Error: Cannot read '" + dir.path() + "': Is a directory.\n");
    // The comparison turns every reading error into -1.
    Screen s(DISPLAY_32BPP_XRGB, 2, 1);
    EXPECT_EQ(display_compare_png(&s.d, missing.c_str(), nullptr, 0), -1);
    s.d.format = 7;
    EXPECT_EQ(console([&] { EXPECT_EQ(display_compare_png(&s.d, good.c_str(), nullptr, 0), -1); }),
              "Error: PNG match: unsupported pixel format 7.\n");
}

TEST(DisplayChecksum, PolynomialOverRawBytes)
{
    Bytes px = {0, 0, 0, 0};
    display_t d = raw(DISPLAY_8BPP_CLUT, 2, 2, 2, px);
    EXPECT_EQ(display_checksum(&d), 0u);
    d.width = d.height = d.stride = 1;
    px[0] = 1;
    EXPECT_EQ(display_checksum(&d), 1u);
    d.width = d.stride = 2;
    px[1] = 2;
    EXPECT_EQ(display_checksum(&d), 33u);
    d.pixels = nullptr;
    EXPECT_EQ(display_checksum(&d), 0u);
    EXPECT_EQ(display_checksum(nullptr), 0u);

    // Bytes past the width count in the whole-screen sum, and the sum wraps.
    Bytes big(4096, 0xFF);
    display_t wide = raw(DISPLAY_8BPP_CLUT, 1, 2, 2048, big);
    uint32_t h = 0;
    for (int i = 0; i < 4096; i++)
        h = h * 31 + 0xFF;
    EXPECT_EQ(display_checksum(&wide), h);
}

TEST(DisplayChecksum, RegionsTakeTheBytesHoldingTheirPixels)
{
    // 1bpp: columns 3..10 of $FF $00 pack anew into $F8.
    Bytes row = {0xFF, 0x00};
    display_t mono = raw(DISPLAY_1BPP, 16, 1, 2, row);
    EXPECT_EQ(display_checksum_region(&mono, 0, 3, 1, 11), 248u);
    // A partial last byte has its low bits zero: columns 6..8 give 1,1,0 -> $C0.
    EXPECT_EQ(display_checksum_region(&mono, 0, 6, 1, 9), 0xC0u);
    // Ten columns: one full byte then two bits.
    EXPECT_EQ(display_checksum_region(&mono, 0, 0, 1, 10), 0xFFu * 31 + 0x00);

    // 4bpp: a byte shared with pixels outside the region counts whole.
    Bytes nib = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    display_t four = raw(DISPLAY_4BPP, 8, 2, 4, nib);
    // Columns 1..2 of row 1 lie in bytes 0 and 1 of that row.
    EXPECT_EQ(display_checksum_region(&four, 1, 1, 2, 3), 0x9Au * 31 + 0xBC);
    // 16bpp: columns 1..1 of both rows.
    display_t wide = four;
    wide.format = DISPLAY_16BPP_555;
    wide.width = 2;
    EXPECT_EQ(display_checksum_region(&wide, 0, 1, 2, 2),
              ((0x56u * 31 + 0x78) * 31 + 0xDE) * 31 + 0xF0);
    // Regions outside the screen give 0.
    EXPECT_EQ(display_checksum_region(&four, 0, 0, 3, 1), 0u);
    EXPECT_EQ(display_checksum_region(&four, 1, 1, 1, 2), 0u);
    EXPECT_EQ(display_checksum_region(&four, -1, 0, 1, 1), 0u);
}

}  // namespace
