// The ZMBV encoder: frame kinds and layouts, argument and buffer failures,
// and whole sequences decoded by ffmpeg back to the exact pictures.
#include "core/recorder/zmbv_encode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "core/codec/deflate.h"
#include "core/recorder/mkv_writer.h"
#include "recorder_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns the encoder together with an output buffer sized for its largest frame, so encode does not
// fail for want of room. It must not be copied, since both copies would delete the same encoder.
struct Encoder {
    zmbv_encoder_t *e;
    Bytes out;
    Encoder(int w, int h, uint32_t format, uint32_t bw = 0, uint32_t bh = 0)
        : e(zmbv_encoder_create(w, h, format, bw, bh, 3, nullptr))
    {
        out.resize(zmbv_max_frame_bytes(e));
    }
    ~Encoder() { zmbv_encoder_delete(e); }
    // The frame's bytes, or empty with *code the failure.
    Bytes encode(const zmbv_frame_t &f, int *kind, int64_t *code = nullptr)
    {
        int64_t n = zmbv_encode_frame(e, &f, out.data(), out.size(), kind);
        if (code)
            *code = n;
        // Returns a copy, because the next call writes over the shared buffer.
        return n < 0 ? Bytes{} : Bytes(out.begin(), out.begin() + n);
    }
};

// Inflates the chunks of one stream: key frame first, then deltas.
struct Inflater {
    // One stream lives across calls, since a delta's chunk continues the compressed data begun at
    // the last key frame.
    zlib_stream_t *z = zlib_stream_new(nullptr);
    ~Inflater() { zlib_stream_free(z); }
    Bytes chunk(const Bytes &frame, size_t header)
    {
        // The header length tells the kinds apart: 7 bytes before a key frame's chunk, 1 before a
        // delta's. A key frame starts a new stream.
        if (header == 7)
            zlib_stream_reset(z);
        Bytes out(1 << 22);
        int64_t n = zlib_stream_decode_chunk(z, frame.data() + header, frame.size() - header,
                                             out.data(), out.size());
        EXPECT_GE(n, 0) << zlib_stream_error(z);
        out.resize(n < 0 ? 0 : (size_t)n);
        return out;
    }
};

// Describes all rows of a packed picture; stride 0 stands for rows without padding. The frame only
// points at the picture, which must outlive the encode call.
zmbv_frame_t whole(const Bytes &picture, int height, bool key = false)
{
    return {picture.data(), 0, 0, 0, height, nullptr, key};
}

TEST(ZmbvEncode, FirstFrameIsKeyAndUnchangedDeltaIsEmpty)
{
    Encoder enc(640, 480, ZMBV_FORMAT_8);
    Bytes picture(640 * 480, 7);
    Bytes palette(768, 0x40);
    zmbv_frame_t f = whole(picture, 480);
    f.palette = palette.data();
    int kind = -1;
    // The key flag is not set here; a first frame is a key frame regardless.
    Bytes key = enc.encode(f, &kind);
    ASSERT_EQ(kind, ZMBV_FRAME_KEY);
    ASSERT_GE(key.size(), 9u);
    // Seven header bytes, with the block size 64 x 64 that creating with 0 and 0 gives, then the
    // two bytes that open the zlib stream.
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 9), (Bytes{1, 0, 1, 1, 4, 64, 64, 0x78, 0x9C}));
    Inflater inf;
    Bytes body = inf.chunk(key, 7);
    ASSERT_EQ(body.size(), 768u + 640 * 480);
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), body.begin()));
    EXPECT_EQ(body[768], 7);

    // Nothing changed: flags 0, a zero table of 10 x 8 blocks (160 bytes).
    zmbv_frame_t empty = {};
    Bytes delta = enc.encode(empty, &kind);
    EXPECT_EQ(kind, ZMBV_FRAME_EMPTY);
    EXPECT_EQ(delta[0], 0);
    // 480 rows make 7.5 blocks, counted as 8, and each block has two bytes in the table.
    EXPECT_EQ(inf.chunk(delta, 1), Bytes(160, 0));

    // The same palette again is no change; a new one alone is.
    Bytes palette2 = palette;
    palette2[5] = 0x41;
    empty.palette = palette.data();
    enc.encode(empty, &kind);
    EXPECT_EQ(kind, ZMBV_FRAME_EMPTY);
    empty.palette = palette2.data();
    delta = enc.encode(empty, &kind);
    EXPECT_EQ(kind, ZMBV_FRAME_DELTA);
    EXPECT_EQ(delta[0], 2);
    Bytes body2 = inf.chunk(delta, 1);
    ASSERT_EQ(body2.size(), 768u + 160);
    // The palette is sent as its difference from the last one: 0x40 XOR 0x41 leaves 1 at byte 5
    // and zeros elsewhere.
    for (size_t i = 0; i < 768; i++)
        EXPECT_EQ(body2[i], i == 5 ? 1 : 0) << i;
}

TEST(ZmbvEncode, OneChangedPixelSendsOneWholeBlockClippedAtTheEdges)
{
    // 100 x 70 at 32 bits: blocks 64 and 36 wide, 64 and 6 high.
    Encoder enc(100, 70, ZMBV_FORMAT_32);
    Bytes picture(100 * 70 * 4, 0);
    int kind;
    enc.encode(whole(picture, 70), &kind);
    Inflater inf;
    // Asks for a key frame where an unchanged picture would give an empty delta. The inflater can
    // start here because a key frame depends on nothing before it.
    inf.chunk(enc.encode(whole(picture, 70, true), &kind), 7);
    picture[(68 * 100 + 99) * 4 + 1] = 0x55;  // bottom-right block
    // The data pointer is that of the band's first row, not the picture's top: row 68 at 400 bytes
    // a row.
    zmbv_frame_t band = {picture.data() + 68 * 400, 0, 0, 68, 69, nullptr, 0};
    Bytes delta = enc.encode(band, &kind);
    EXPECT_EQ(kind, ZMBV_FRAME_DELTA);
    Bytes body = inf.chunk(delta, 1);
    ASSERT_EQ(body.size(), 8u + 6 * 36 * 4);  // table of 4 entries, 6 rows of 36 pixels
    // Two bytes for each of the 2 x 2 blocks; only the last entry is set, with its low bit saying
    // that pixel data follows.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 1, 0}));
    // Column 99, row 68 is column 35, row 4 of its block, so the changed byte is at 8 + 576 + 140
    // + 1 = 725.
    EXPECT_EQ(body[8 + 4 * 36 * 4 + 35 * 4 + 1], 0x55);
    size_t nonzero = 0;
    for (size_t i = 8; i < body.size(); i++)
        nonzero += body[i] != 0;
    EXPECT_EQ(nonzero, 1u);

    // XOR rows of zeros change nothing; the rows are XORed into the reference.
    Bytes zeros(400 * 2, 0);
    zmbv_frame_t x = {zeros.data(), 0, 1, 10, 12, nullptr, 0};
    enc.encode(x, &kind);
    EXPECT_EQ(kind, ZMBV_FRAME_EMPTY);
}

TEST(ZmbvEncode, RefusesBadArgumentsAndLeavesTheEncoderUsable)
{
    int error = 0;
    struct Case {
        int w, h;
        uint32_t format, bw, bh;
        int expect;
    } cases[] = {{0, 10, 4, 0, 0, -7},  {10, 32769, 4, 0, 0, -7}, {10, 10, 7, 0, 0, -7},
                 {10, 10, 1, 0, 0, -7}, {10, 10, 4, 256, 0, -7},  {10, 10, 4, 255, 255, 0},
                 {32768, 1, 8, 0, 0, 0}};
    // The error variable is shared by all cases, so the 0 expected after a run of -7 also checks
    // that a successful create clears it.
    for (const Case &c : cases) {
        zmbv_encoder_t *e = zmbv_encoder_create(c.w, c.h, c.format, c.bw, c.bh, 3, &error);
        EXPECT_EQ(error, c.expect) << c.w << "x" << c.h << " format " << c.format;
        EXPECT_EQ(e != nullptr, c.expect == 0);
        // Refused cases arrive here with a null encoder, which delete has to accept.
        zmbv_encoder_delete(e);
    }

    Encoder enc(16, 4, ZMBV_FORMAT_16);
    Bytes picture(16 * 4 * 2, 3);
    zmbv_frame_t f = whole(picture, 4);
    int kind;
    int64_t code;
    // A row of 16 pixels takes 32 bytes, so 31 is one too few.
    f.stride = 31;
    enc.encode(f, &kind, &code);
    EXPECT_EQ(code, -7);
    f.stride = 0;
    f.end_row = 5;
    enc.encode(f, &kind, &code);
    EXPECT_EQ(code, -7);
    f.end_row = 4;

    // A key frame into 6 bytes: -3 and nothing changed.
    EXPECT_EQ(zmbv_encode_frame(enc.e, &f, enc.out.data(), 6, &kind), -3);
    // Header fits, chunk does not: -3, and the next frame is a key frame anyway.
    EXPECT_EQ(zmbv_encode_frame(enc.e, &f, enc.out.data(), 9, &kind), -3);
    zmbv_frame_t empty = {};
    // With no key frame delivered yet, even a frame without rows comes out as one and carries the
    // whole reference.
    enc.encode(empty, &kind, &code);
    ASSERT_GT(code, 0);
    EXPECT_EQ(kind, ZMBV_FRAME_KEY);
    Inflater inf;
    Bytes body = inf.chunk(Bytes(enc.out.begin(), enc.out.begin() + code), 7);
    EXPECT_EQ(body, Bytes(16 * 4 * 2, 0));  // the failed frame never reached the reference
}

// A sequence of pictures with random bands, XOR bands and palette changes,
// stored in a Matroska file and decoded by ffmpeg in the native format.
struct FormatCase {
    uint32_t format;
    // Bytes a pixel, not bits; the video header below multiplies it by 8.
    int bpp;
    const char *pix_fmt;
};

void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.pix_fmt;
}

class ZmbvSequence : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ZmbvSequence, FfmpegDecodesEveryFrameExactly)
{
    REC_NEED_TOOL("ffmpeg");
    const FormatCase c = GetParam();
    const int w = 100, h = 70;
    const size_t row = (size_t)w * c.bpp;
    tqtest::TempDir dir;
    std::string path = dir.file("seq.mkv");
    mkv_video_params_t video = {w, h, 0, 0, 16625103, (uint32_t)c.bpp * 8};
    mkv_writer_t *mkv = mkv_open(path.c_str(), &video, nullptr, nullptr);
    ASSERT_TRUE(mkv);
    Encoder enc(w, h, c.format);
    std::mt19937 rng(c.format);
    // Follows what the encoder's reference should hold after each frame. Both start as zeros, so a
    // first frame that sends only some rows still has a known picture.
    Bytes picture(row * h, 0);
    Bytes palette(768);
    for (auto &b : palette)
        b = (uint8_t)rng();
    std::vector<Bytes> pictures;
    std::vector<Bytes> palettes;
    for (int n = 0; n < 40; n++) {
        zmbv_frame_t f = {};
        Bytes band;
        int kind;
        // Frames 3, 10, 17 and so on change one palette byte; the XOR makes sure it differs. Frame
        // 24 also falls on a turn without rows, so it tests a palette change alone.
        if (n % 7 == 3 && c.format == ZMBV_FORMAT_8) {
            palette[rng() % 768] ^= 0x80;
            f.palette = palette.data();
        }
        if (n == 0)
            f.palette = palette.data();
        if (n % 5 != 4) {
            int first = (int)(rng() % h);
            int end = first + 1 + (int)(rng() % (h - first));
            bool as_xor = n % 3 == 1;
            band.resize(row * (size_t)(end - first));
            for (size_t i = 0; i < band.size(); i++) {
                uint8_t v = rng() % 4 ? picture[first * row + i] : (uint8_t)rng();
                // Must come before the next line: the XOR form needs the old pixel, which the
                // picture is about to lose.
                band[i] = as_xor ? v ^ picture[first * row + i] : v;
                picture[first * row + i] = v;
            }
            // Frame 20 is forced to be a key frame although it supplies only a band, so the rest
            // has to come from the reference.
            f = {band.data(), 0, (uint8_t)as_xor, first, end, f.palette, (uint8_t)(n == 20)};
        }
        Bytes frame = enc.encode(f, &kind);
        ASSERT_FALSE(frame.empty()) << n;
        ASSERT_EQ(mkv_write_block(mkv, 0, (uint64_t)n * 16625103, 0, kind == ZMBV_FRAME_KEY,
                                  frame.data(), frame.size()),
                  0);
        pictures.push_back(picture);
        palettes.push_back(palette);
    }
    // The file has to be closed before ffmpeg reads it.
    ASSERT_EQ(mkv_close(mkv), 0);
    // For 8-bit video the decoder puts 256 palette words after the pixels: 7000 + 1024 bytes a
    // frame.
    size_t frame_bytes = row * h + (c.format == ZMBV_FORMAT_8 ? 1024 : 0);
    auto frames = rectest::decode_video(path, c.pix_fmt, frame_bytes);
    ASSERT_EQ(frames.size(), pictures.size());
    for (size_t n = 0; n < frames.size(); n++) {
        // Compares only the picture's length, which leaves the palette to the loop below.
        ASSERT_TRUE(std::equal(pictures[n].begin(), pictures[n].end(), frames[n].begin()))
            << "frame " << n;
        if (c.format == ZMBV_FORMAT_8)
            for (int i = 0; i < 256; i++) {
                // The palette after the picture: one 32-bit ARGB word an entry.
                const uint8_t *e = frames[n].data() + row * h + 4 * i;
                ASSERT_EQ(e[2], palettes[n][3 * i]) << "frame " << n << " entry " << i;
                ASSERT_EQ(e[1], palettes[n][3 * i + 1]);
                ASSERT_EQ(e[0], palettes[n][3 * i + 2]);
            }
    }
}

// Each pixel format matches the encoder's own layout, so bytes compare without conversion, the
// fourth byte of the 32-bit pixels included.
INSTANTIATE_TEST_SUITE_P(Formats, ZmbvSequence,
                         ::testing::Values(FormatCase{ZMBV_FORMAT_8, 1, "pal8"},
                                           FormatCase{ZMBV_FORMAT_15, 2, "rgb555le"},
                                           FormatCase{ZMBV_FORMAT_16, 2, "rgb565le"},
                                           FormatCase{ZMBV_FORMAT_32, 4, "bgr0"}),
                         [](const auto &info) { return std::string(info.param.pix_fmt); });

}  // namespace
