// Frame capture and the writer together: synthetic screens of every format
// captured into records, written through an inline queue, and decoded by
// ffmpeg to the pictures the screen showed, centred on the canvas with the
// colour tables applied. Also the writer's refusals and its key-frame rule.
#include "core/recorder/recorder_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/object/value.h"
#include "core/peripherals/sound/wav.h"
#include "core/peripherals/video/display.h"
#include "core/recorder/recorder_capture.h"
#include "core/recorder/recorder_probe.h"
#include "core/recorder/recorder_queue.h"
#include "recorder_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The callback Session::frame hands to every capture call; it holds no state and gives the same
// answer each time.
bool no_repeats(void)
{
    return true;
}

// A screen of the test's own: its pixels, colour table and tables.
struct Screen {
    display_t d = {};
    Bytes pixels;
    Bytes clut;
    Bytes transfer;
    Bytes gamma;
    Screen(uint32_t w, uint32_t h, uint32_t format)
    {
        d.width = w;
        d.height = h;
        d.format = format;
        // At 2 bits a pixel a row of 37 pixels takes 10 bytes, so the stride becomes 13. Code that
        // steps by the row size instead of the stride then goes wrong from the second row on.
        d.stride = (uint32_t)recorder_row_bytes(format, w) + 3;  // a stride wider than a row
        pixels.assign((size_t)d.stride * h, 0);
        // The display borrows the vectors' memory, so pixels must keep its size from here on, and
        // a copied Screen would still point into the one it was copied from.
        d.pixels = pixels.data();
    }
    // Fills the table with count entries of 4 bytes from a seeded generator, so a given seed gives
    // the same colours on every run. The pointer is set after the resize because growing the
    // vector can move its memory.
    void set_clut(uint32_t count, uint32_t seed)
    {
        std::mt19937 rng(seed);
        clut.resize(4 * count);
        for (auto &b : clut)
            b = (uint8_t)rng();
        d.clut = clut.data();
        d.clut_len = count;
    }
    // Builds three falling ramps of 256 entries, one for each colour channel, and hangs them on
    // the display field the member pointer names. With seed 0 entry 0 is 255 and entry 255 is 0;
    // with seed 7 entry 0 is 262, which wraps to 6, and entry 7 is 255.
    void set_table(Bytes &table, uint8_t *display_t::*field, int seed)
    {
        table.resize(768);
        for (int i = 0; i < 768; i++)
            table[(size_t)i] = (uint8_t)(255 - (i & 255) + seed);
        d.*field = table.data();
    }
    // Writes random bytes into a band of 1 to 8 rows, cut off at the bottom of the screen. Only
    // bytes inside the row are touched, never the padding, and the steps of 1 to 7 bytes leave old
    // pixels standing between new ones.
    void scribble(std::mt19937 &rng)
    {
        uint32_t row = rng() % d.height;
        uint32_t rows = 1 + rng() % 8;
        uint64_t bytes = recorder_row_bytes(d.format, d.width);
        for (uint32_t y = row; y < row + rows && y < d.height; y++)
            for (uint64_t x = rng() % 5; x < bytes; x += 1 + rng() % 7)
                pixels[y * d.stride + x] = (uint8_t)rng();
    }
    // What the recording should show: the screenshot with the response
    // table applied after the correction table.
    Bytes expected_rgb(uint32_t cw, uint32_t ch, const uint8_t border[3]) const
    {
        Bytes out((size_t)cw * ch * 3);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = border[i % 3];
        Bytes rgba(d.width * 4);
        // An odd leftover goes to the right and the bottom: a 45 x 30 screen on a 48 x 31 canvas
        // starts at column 1, row 0. The arithmetic is unsigned, so the canvas must be at least as
        // large as the screen.
        uint32_t xo = (cw - d.width) / 2, yo = (ch - d.height) / 2;
        for (uint32_t y = 0; y < d.height; y++) {
            display_row_rgba(&d, y, rgba.data());
            for (uint32_t x = 0; x < d.width; x++)
                for (int c = 0; c < 3; c++) {
                    uint8_t v = rgba[4 * x + (uint32_t)c];
                    // The response table has 256 entries a channel, so channel 2 with value 10
                    // reads entry 522.
                    if (d.gamma)
                        v = d.gamma[256 * c + v];
                    out[3 * ((size_t)(y + yo) * cw + x + xo) + (size_t)c] = v;
                }
        }
        return out;
    }
};

// An inline queue and its writer with one segment open.
struct Session {
    // Owned until finish, which deletes the queue; nothing may be sent through the session after
    // that.
    recorder_queue_t *q;
    recorder_capture_t capture = {};
    Session(const std::string &path, uint32_t cw, uint32_t ch, uint32_t klass,
            uint32_t audio_rate = 0, uint32_t audio_channels = 0)
        : q(recorder_queue_create(recorder_writer_create(), 1 << 23, false, false))
    {
        // Makes room for a whole canvas at four bytes a pixel plus a fixed allowance: 640 x 480
        // asks for 1228800 + 2336 bytes.
        recorder_queue_grow(q, ch * 4 * cw + 2336);
        // A segment record is a 40-byte head followed by the path without a closing zero; the
        // head's last field carries the path's length. The payload has to be filled between
        // reserve and commit.
        auto *p =
            (uint8_t *)recorder_queue_reserve(q, REC_SEGMENT, 40 + (uint32_t)path.size(), 0, true);
        rec_segment_t seg = {
            cw, ch, 0, 0, klass, 1, audio_rate, audio_channels, 1, (uint32_t)path.size()};
        std::memcpy(p, &seg, sizeof seg);
        std::memcpy(p + 40, path.data(), path.size());
        recorder_queue_commit(q);
        recorder_capture_restart(&capture);
    }
    // Captures the screen as it stands now. A CAPTURE_REPEAT result adds no frame to the recording
    // by itself, so a caller that wants one frame for each call must follow it with repeat(1).
    recorder_capture_result_t frame(const display_t &d)
    {
        return recorder_capture_frame(&capture, q, &d, no_repeats);
    }
    void repeat(uint64_t n)
    {
        void *p = recorder_queue_reserve(q, REC_REPEAT, 8, 0, false);
        std::memcpy(p, &n, 8);
        recorder_queue_commit(q);
    }
    // Queues one block of interleaved samples behind a 16-byte head. The head counts frames, not
    // samples: 200 stereo samples are 100 frames and 400 bytes of sound. The volume travels in the
    // head and the samples go in unscaled.
    void sound(const std::vector<int16_t> &samples, uint32_t rate, int channels, int volume)
    {
        uint32_t frames = (uint32_t)(samples.size() / (size_t)channels);
        auto *p = (uint8_t *)recorder_queue_reserve(q, REC_AUDIO, 16 + (uint32_t)samples.size() * 2,
                                                    0, false);
        rec_audio_t head = {rate, (uint16_t)channels, (uint16_t)volume, frames, 0};
        std::memcpy(p, &head, 16);
        std::memcpy(p + 16, samples.data(), samples.size() * 2);
        recorder_queue_commit(q);
    }
    // Ends the session: the stop record goes in first, then deleting the queue hands back the
    // writer's counters and error text. Call it once, and before reading the file.
    recorder_writer_counters_t finish(std::string *error = nullptr)
    {
        recorder_queue_reserve(q, REC_STOP, 0, 0, true);
        recorder_queue_commit(q);
        recorder_writer_counters_t counters;
        char text[200];
        recorder_queue_delete(q, &counters, text, sizeof text);
        recorder_capture_free(&capture);
        if (error)
            *error = text;
        return counters;
    }
};

struct CaptureCase {
    const char *name;
    uint32_t format;
    uint32_t w, h;         // the screen
    uint32_t cw, ch;       // the canvas
    uint32_t clut;         // colour-table entries (0: none)
    bool transfer, gamma;  // correction and response tables
    bool rgb;              // the rgb setting
    uint32_t klass;        // the class the segment should get
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const CaptureCase &c, std::ostream *os)
{
    *os << c.name;
}

class CaptureWrite : public ::testing::TestWithParam<CaptureCase> {};

// Plays 24 pictures through capture and writer while keeping a separate list of what each should
// look like, then compares every byte of the decoded video with that list.
TEST_P(CaptureWrite, FfmpegShowsWhatTheScreenShowed)
{
    REC_NEED_TOOL("ffmpeg");
    const CaptureCase c = GetParam();
    Screen s(c.w, c.h, c.format);
    if (c.clut)
        s.set_clut(c.clut, c.w);
    if (c.transfer)
        s.set_table(s.transfer, &display_t::transfer, 0);
    if (c.gamma)
        s.set_table(s.gamma, &display_t::gamma, 7);
    // Tables can be folded into the palette of an indexed canvas, so clut8_tables keeps class 1,
    // but they move a 16-bit screen from class 3 to class 4.
    uint32_t klass = recorder_class_for(c.format, c.transfer || c.gamma, c.rgb);
    ASSERT_EQ(klass, c.klass);
    tqtest::TempDir dir;
    std::string path = dir.file("c.mkv");
    Session session(path, c.cw, c.ch, klass);
    std::mt19937 rng(c.format * 7 + c.w);
    std::vector<Bytes> expected;
    uint8_t black[3] = {0, 0, 0};
    for (int n = 0; n < 24; n++) {
        // Every fourth picture, from n = 3 on, leaves the screen as it was, which gives the
        // capture unchanged frames to answer with a repeat.
        if (n % 4 != 3)
            s.scribble(rng);
        // The table keeps its length, so the new colours land in the same memory: the pointer
        // stays equal and only the contents tell that something changed.
        if (n == 10 && c.clut)
            s.set_clut(c.clut, 99);  // every colour changes
        // The class was chosen before the loop and stays, so rgb565_corrected goes on in class 4
        // with no table left to apply.
        if (n == 14 && c.transfer)
            s.d.transfer = nullptr;  // the correction table goes away
        recorder_capture_result_t r = session.frame(s.d);
        ASSERT_NE(r, CAPTURE_DROPPED);
        if (r == CAPTURE_REPEAT)
            session.repeat(1);
        // The border is the darkest canvas colour on 8-bit canvases.
        uint8_t border[3] = {0, 0, 0};
        // An indexed canvas can only show colours of its palette, and black need not be among
        // them. The border is worked out again for each picture because a new colour table or a
        // dropped correction table can change which entry is darkest.
        if (klass == REC_CLASS_INDEXED) {
            uint8_t map[768];
            recorder_build_pixel_tables(map, s.d.transfer, s.d.gamma);
            uint8_t pal[768] = {};
            // Drops the fourth byte of each entry and stops at 256: clut8_tables has 300 entries,
            // of which the last 44 cannot be reached by an 8-bit pixel. With 16 entries the other
            // 240 stay zero.
            for (uint32_t i = 0; i < (c.clut < 256 ? c.clut : 256); i++)
                std::memcpy(pal + 3 * i, s.clut.data() + 4 * i, 3);
            uint8_t canvas_palette[768];
            recorder_palette_for(canvas_palette, c.format, pal, c.clut < 256 ? c.clut : 256, map);
            std::memcpy(border, canvas_palette + 3 * recorder_darkest_index(canvas_palette), 3);
        }
        expected.push_back(s.expected_rgb(c.cw, c.ch, klass == REC_CLASS_INDEXED ? border : black));
    }
    std::string error;
    recorder_writer_counters_t counters = session.finish(&error);
    ASSERT_EQ(counters.error, 0) << error;
    EXPECT_EQ(counters.video_frames, 24u);
    auto decoded = rectest::decode_video(path, "rgb24", (size_t)c.cw * c.ch * 3);
    // The loops below index the expected list by decoded frame, so a wrong count has to end the
    // test here.
    ASSERT_EQ(decoded.size(), expected.size());
    // The message turns a byte offset into a position: on a canvas 96 wide, byte 1000 belongs to
    // pixel 333, which is column 45 of row 3.
    for (size_t n = 0; n < decoded.size(); n++)
        for (size_t i = 0; i < decoded[n].size(); i++)
            ASSERT_EQ(decoded[n][i], expected[n][i])
                << "frame " << n << " pixel " << (i / 3) % c.cw << "," << (i / 3) / c.cw;
}

// The last number is the class: 3 is REC_CLASS_16 and 4 is REC_CLASS_32. The grey2_rgb case
// reaches 4 through the rgb setting alone, with no tables. In clut8_small the screen sits at
// column 17, row 12 of its canvas. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureWrite,
    ::testing::Values(
        CaptureCase{"mono_on_vga", DISPLAY_1BPP, 512, 342, 640, 480, 0, false, false, false, 1},
        CaptureCase{"clut8_small", DISPLAY_8BPP_CLUT, 61, 40, 96, 64, 256, false, false, false, 1},
        CaptureCase{"clut8_tables", DISPLAY_8BPP_CLUT, 64, 40, 64, 40, 300, true, true, false, 1},
        CaptureCase{"grey4", DISPLAY_4BPP, 33, 20, 33, 20, 16, false, false, false, 1},
        CaptureCase{"grey2_rgb", DISPLAY_2BPP, 37, 21, 40, 24, 4, false, false, true, 4},
        CaptureCase{"rgb555", DISPLAY_16BPP_555, 50, 30, 64, 30, 0, false, false, false, 2},
        CaptureCase{"rgb565", DISPLAY_16BPP_565, 50, 30, 50, 30, 0, false, false, false, 3},
        CaptureCase{"rgb565_corrected", DISPLAY_16BPP_565, 50, 30, 50, 30, 0, true, false, false,
                    4},
        CaptureCase{"xrgb_gamma", DISPLAY_32BPP_XRGB, 45, 30, 48, 31, 0, false, true, false, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecorderCapture, ChangedBandAndClasses)
{
    Screen s(16, 30, DISPLAY_8BPP_CLUT);
    // The earlier picture is packed at 16 bytes a row while the screen's stride is 19, so the two
    // are walked with different steps.
    Bytes prev((size_t)16 * 30, 0);
    uint32_t first, end;
    EXPECT_FALSE(recorder_changed_rows(s.d.pixels, s.d.stride, prev.data(), 16, 30, &first, &end));
    // Both are unsigned, so a zero sum here means an unchanged screen reports the empty band 0 to
    // 0.
    EXPECT_EQ(first + end, 0u);
    for (uint32_t y = 10; y < 20; y++)
        s.pixels[y * s.d.stride + 3] = 1;
    EXPECT_TRUE(recorder_changed_rows(s.d.pixels, s.d.stride, prev.data(), 16, 30, &first, &end));
    EXPECT_EQ(first, 10u);
    // The end is exclusive: rows 10 to 19 changed.
    EXPECT_EQ(end, 20u);
    s.pixels[0] = 9;
    // Changes in the first and last rows give one band over everything between, untouched rows
    // included.
    s.pixels[29 * s.d.stride + 15] = 9;
    recorder_changed_rows(s.d.pixels, s.d.stride, prev.data(), 16, 30, &first, &end);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 30u);
    Bytes band(16 * 30);
    recorder_copy_rows(s.d.pixels, s.d.stride, prev.data(), 16, 0, 30, true, band.data());
    // The band is packed like the earlier picture: row 10, column 3 is byte 163 here but byte 193
    // on the screen.
    EXPECT_EQ(band[10 * 16 + 3], 1);
    EXPECT_EQ(prev[10 * 16 + 3], 1) << "the buffer follows the screen";

    EXPECT_EQ(recorder_class_for(DISPLAY_16BPP_565, false, false), REC_CLASS_16);
    EXPECT_EQ(recorder_class_for(DISPLAY_16BPP_565, true, false), REC_CLASS_32);
    EXPECT_EQ(recorder_class_for(DISPLAY_1BPP, false, true), REC_CLASS_32);
    // The 32-bit class accepts even a one-bit screen, while an indexed segment cannot take direct
    // colour and a 15-bit one cannot take a screen with tables.
    EXPECT_TRUE(recorder_class_matches(REC_CLASS_32, DISPLAY_1BPP, false));
    EXPECT_FALSE(recorder_class_matches(REC_CLASS_INDEXED, DISPLAY_32BPP_XRGB, false));
    EXPECT_FALSE(recorder_class_matches(REC_CLASS_15, DISPLAY_16BPP_555, true));
    // 37 pixels of 2 bits are 74 bits, rounded up to 10 bytes; an unknown format gives 0.
    EXPECT_EQ(recorder_row_bytes(DISPLAY_2BPP, 37), 10u);
    EXPECT_EQ(recorder_row_bytes(9, 37), 0u);
}

// After 600 frames without a key frame the next changed frame is one; a
// run of repeats alone never is. A refused queue slot makes the next
// record a key frame.
TEST(RecorderWriter, KeyFrameRules)
{
    tqtest::TempDir dir;
    Screen s(32, 8, DISPLAY_8BPP_CLUT);
    s.set_clut(256, 1);
    Session session(dir.file("k.mkv"), 32, 8, REC_CLASS_INDEXED);
    std::mt19937 rng(1);
    session.frame(s.d);  // the first, a key frame
    for (int n = 0; n < 600; n++) {
        // Flipping a bit guarantees a real change in each pass, so none of the 600 can come back
        // as a repeat.
        s.pixels[(size_t)(n % 8) * s.d.stride] ^= 1;
        ASSERT_EQ(session.frame(s.d), CAPTURE_CAPTURED);
    }
    session.repeat(700);
    s.pixels[0] ^= 2;
    session.frame(s.d);
    s.pixels[0] ^= 2;
    session.frame(s.d);
    recorder_writer_counters_t counters = session.finish();
    // 1303 frames in all, repeats included. The key frames are the very first and the first change
    // after the 700 repeats; the change after that is a delta again.
    EXPECT_EQ(counters.video_frames, 1u + 600 + 700 + 2);
    EXPECT_EQ(counters.key_frames, 2u);
}

TEST(RecorderWriter, RefusesMalformedRecords)
{
    struct Case {
        uint32_t kind;
        Bytes payload;
        bool with_segment;
        const char *error;
    };
    rec_audio_t audio = {44100, 2, 7, 100, 0};
    // 100 stereo frames need 400 bytes of samples; this record is one byte short.
    Bytes short_audio(16 + 399);
    std::memcpy(short_audio.data(), &audio, 16);
    rec_frame_t frame = {FRAME_KEY, 8, 8, 3, 8, 0, 9, 0};
    // The payload holds 8 rows of 8 bytes, but the head's band ends at row 9 of an 8-row picture.
    Bytes bad_rows(32 + 64);
    std::memcpy(bad_rows.data(), &frame, 32);
    frame.end_row = 8;
    frame.row_bytes = 4;  // too few bytes for 8 pixels
    // Eight rows of 4 bytes match the payload's size exactly, so it is the row width that must be
    // refused.
    Bytes narrow(32 + 32);
    std::memcpy(narrow.data(), &frame, 32);
    const Case cases[] = {
        {REC_FRAME, Bytes(32), false, "frame before segment: Invalid argument"},
        {REC_REPEAT, Bytes(8), false, "repeat record: Invalid argument"},
        {REC_AUDIO, short_audio, true, "audio record: Invalid argument"},
        {REC_FRAME, bad_rows, true, "frame record: Invalid argument"},
        {REC_FRAME, narrow, true, "frame record: Invalid argument"},
        {REC_SEGMENT, Bytes(39), false, "segment record: Invalid argument"},
    };
    tqtest::TempDir dir;
    for (const Case &c : cases) {
        // Each case needs a writer of its own because the first error stays with it.
        recorder_writer_t *w = recorder_writer_create();
        // Frame and audio records need an open segment, or they would be refused for lacking one
        // and not for their own contents.
        if (c.with_segment) {
            std::string path = dir.file("m.mkv");
            Bytes seg(40 + path.size());
            rec_segment_t head = {8, 8,     0, 0, REC_CLASS_INDEXED,
                                  1, 44100, 2, 1, (uint32_t)path.size()};
            std::memcpy(seg.data(), &head, 40);
            std::memcpy(seg.data() + 40, path.data(), path.size());
            ASSERT_EQ(recorder_writer_record(w, REC_SEGMENT, seg.data(), seg.size(), 3), 0);
        }
        EXPECT_EQ(recorder_writer_record(w, c.kind, c.payload.data(), c.payload.size(), 3), -22);
        EXPECT_STREQ(recorder_writer_error(w), c.error);
        // Sticky: later records return the same code and do nothing.
        EXPECT_EQ(recorder_writer_record(w, REC_STOP, nullptr, 0, 3), -22);
        recorder_writer_delete(w);
    }
}

// Sound played at guest volume 3 is found by its capture only when find is
// told the volume: both round the scaled samples the same way.
TEST(RecorderWriter, FindMatchesSoundRecordedAtAVolume)
{
    tqtest::TempDir dir;
    std::string path = dir.file("v.mkv");
    Screen s(16, 8, DISPLAY_8BPP_CLUT);
    Session session(path, 16, 8, REC_CLASS_INDEXED, 8000, 1);
    std::mt19937 rng(6);
    std::vector<int16_t> played;
    for (int n = 0; n < 60; n++) {
        std::vector<int16_t> block(133);
        for (auto &v : block)
            v = (int16_t)((int)(rng() % 20001) - 10000);
        // Keeps the samples as played, before any scaling; 60 blocks of 133 make 7980, just under
        // a second.
        played.insert(played.end(), block.begin(), block.end());
        session.sound(block, 8000, 1, 3);
        s.pixels[0] = (uint8_t)n;
        session.frame(s.d);
    }
    std::string error;
    ASSERT_EQ(session.finish(&error).error, 0) << error;
    std::string wav = dir.file("capture.wav");
    std::vector<int16_t> window(played.begin() + 1000, played.begin() + 3000);
    ASSERT_EQ(wav_write(wav.c_str(), window.data(), window.size(), 8000, 1), 0);
    // Takes over the arguments and frees them after the call; the result belongs to the caller,
    // who must free it when it is an error.
    auto find = [&](std::vector<value_t> args) {
        value_t out = val_none();
        recorder_find_method(&out, nullptr, nullptr, (int)args.size(), args.data());
        for (auto &a : args)
            value_free(&a);
        return out;
    };
    value_t at3 = find({val_str(path.c_str()), val_str(wav.c_str()), val_int(3)});
    ASSERT_EQ(at3.kind, (uint32_t)VK_INT) << (at3.kind == VK_ERROR ? at3.err : "");
    EXPECT_GE(at3.i, 1000);
    // Without the volume argument the same sound is not found, and that is answered as -1, not as
    // an error.
    value_t at7 = find({val_str(path.c_str()), val_str(wav.c_str())});
    EXPECT_EQ(at7.i, -1);
    value_t bad = find({val_str(path.c_str()), val_str(wav.c_str()), val_int(-1)});
    ASSERT_EQ(bad.kind, (uint32_t)VK_ERROR);
    EXPECT_STREQ(bad.err, "recorder.find: volume -1 is not 0..7");
    value_free(&bad);
    // The same samples under another rate: the header alone must be enough to refuse the search.
    ASSERT_EQ(wav_write(wav.c_str(), window.data(), window.size(), 11025, 1), 0);
    bad = find({val_str(path.c_str()), val_str(wav.c_str())});
    ASSERT_EQ(bad.kind, (uint32_t)VK_ERROR);
    EXPECT_STREQ(bad.err, "recorder.find: the WAV is 11025 Hz x 1, the recording 8000 Hz x 1");
    value_free(&bad);
}

}  // namespace
