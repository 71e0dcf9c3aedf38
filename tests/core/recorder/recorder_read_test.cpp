// Reading recordings back: the Matroska reader with the ZMBV and FLAC
// decoders on files that ffmpeg and mkvmerge wrote, the decoders' refusals,
// damaged files (cut, flipped, lying sizes, unknown elements) that must end
// the walk cleanly without reading past the file, and hostile ones that the
// inspection and extraction tools refuse without a crash or a vast
// allocation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/bgjob.h"
#include "core/codec/checksum.h"
#include "core/codec/deflate.h"
#include "core/object/value.h"
#include "core/peripherals/sound/wav.h"
#include "core/recorder/flac_decode.h"
#include "core/recorder/flac_encode.h"
#include "core/recorder/mkv_reader.h"
#include "core/recorder/mkv_writer.h"
#include "core/recorder/recorder_probe.h"
#include "core/recorder/zmbv_decode.h"
#include "core/recorder/zmbv_encode.h"
#include "recorder_tools.h"
#include "support/object_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
    mkv_reader_t *r;
    int error = 0;
    explicit Reader(const std::string &path) : r(mkv_reader_open(path.c_str(), &error)) {}
    ~Reader() { mkv_reader_free(r); }
    const mkv_track_t *track_of_type(int type) const
    {
        for (int i = 0; i < mkv_reader_track_count(r); i++)
            if (mkv_reader_track(r, i)->type == type)
                return mkv_reader_track(r, i);
        return nullptr;
    }
};

// Every video frame of a file through the reader and the decoder, as RGB.
std::vector<Bytes> our_frames(const std::string &path, int *last_code = nullptr)
{
    Reader rd(path);
    EXPECT_TRUE(rd.r) << path << ": " << rd.error;
    std::vector<Bytes> frames;
    if (!rd.r)
        return frames;
    const mkv_track_t *v = rd.track_of_type(1);
    EXPECT_TRUE(v);
    zmbv_decoder_t *d =
        zmbv_decoder_create((int32_t)v->pixel_width, (int32_t)v->pixel_height, nullptr);
    mkv_block_t b;
    int rc;
    while ((rc = mkv_reader_blocks(rd.r, &b)) == 1) {
        if (b.track != v->number)
            continue;
        EXPECT_EQ(zmbv_decode_frame(d, b.payload, b.length), 0) << zmbv_decoder_error(d);
        Bytes rgb(v->pixel_width * v->pixel_height * 3);
        zmbv_decoder_to_rgb(d, rgb.data());
        frames.push_back(rgb);
    }
    if (last_code)
        *last_code = rc;
    zmbv_decoder_delete(d);
    return frames;
}

std::vector<int16_t> our_sound(const std::string &path)
{
    Reader rd(path);
    std::vector<int16_t> out;
    if (!rd.r)
        return out;
    const mkv_track_t *a = rd.track_of_type(2);
    EXPECT_TRUE(a);
    flac_decoder_t *d = flac_decoder_create(nullptr);
    std::vector<int16_t> buf(65536 * 2);
    mkv_block_t b;
    while (a && mkv_reader_blocks(rd.r, &b) == 1) {
        if (b.track != a->number)
            continue;
        int64_t n = flac_decode_frame(d, b.payload, b.length, buf.data(), 65536, nullptr);
        EXPECT_GT(n, 0) << flac_decoder_error(d);
        if (n > 0)
            out.insert(out.end(), buf.begin(), buf.begin() + n * flac_decoder_channels(d));
    }
    flac_decoder_delete(d);
    return out;
}

class FfmpegZmbv : public ::testing::TestWithParam<const char *> {};

TEST_P(FfmpegZmbv, DecodesLikeFfmpeg)
{
    REC_NEED_TOOL("ffmpeg");
    tqtest::TempDir dir;
    std::string path = dir.file("z.mkv");
    rectest::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=100x70:rate=10 -frames:v 25 -c:v "
                "zmbv -g 10 -pix_fmt " +
                std::string(GetParam()) + " '" + path + "' 2>&1");
    auto ref = rectest::decode_video(path, "rgb24", 100 * 70 * 3);
    auto ours = our_frames(path);
    ASSERT_EQ(ours.size(), 25u);
    ASSERT_EQ(ref.size(), ours.size());
    for (size_t n = 0; n < ours.size(); n++)
        ASSERT_TRUE(ours[n] == ref[n]) << "frame " << n;
}

// ZMBV as ffmpeg stores it in AVI, its packets carried over unchanged into
// Matroska for our reader.
TEST(FfmpegZmbvAvi, DecodesLikeFfmpeg)
{
    REC_NEED_TOOL("ffmpeg");
    tqtest::TempDir dir;
    std::string avi = dir.file("z.avi");
    std::string mkv = dir.file("z.mkv");
    rectest::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=130x90:rate=10 -frames:v 30 -c:v "
                "zmbv -pix_fmt bgr0 '" +
                avi + "' 2>&1");
    rectest::sh("ffmpeg -v error -y -i '" + avi + "' -c copy '" + mkv + "' 2>&1");
    auto ref = rectest::decode_video(avi, "rgb24", 130 * 90 * 3);
    auto ours = our_frames(mkv);
    ASSERT_EQ(ours.size(), 30u);
    ASSERT_EQ(ref.size(), ours.size());
    for (size_t n = 0; n < ours.size(); n++)
        ASSERT_TRUE(ours[n] == ref[n]) << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(Formats, FfmpegZmbv,
                         ::testing::Values("pal8", "rgb555le", "rgb565le", "bgr0"));

struct FlacCase {
    int channels;
    int frame_size;
    int level;
};

void PrintTo(const FlacCase &c, std::ostream *os)
{
    *os << c.channels << " channels, " << c.frame_size << " samples, level " << c.level;
}

class FfmpegFlac : public ::testing::TestWithParam<FlacCase> {};

TEST_P(FfmpegFlac, DecodesLikeFfmpeg)
{
    REC_NEED_TOOL("ffmpeg");
    const FlacCase c = GetParam();
    tqtest::TempDir dir;
    std::string path = dir.file("a.mkv");
    rectest::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=10 -f lavfi -i "
                "'sine=frequency=440:sample_rate=44100:duration=2,volume=0.8' -f lavfi -i "
                "'anoisesrc=sample_rate=44100:duration=2:amplitude=0.3' -filter_complex "
                "'[1:a][2:a]amerge=inputs=2,pan=" +
                std::string(c.channels == 1 ? "mono|c0=c0+c1" : "stereo|c0=c0|c1=c1") +
                "[a]' -map 0:v -map '[a]' -t 2 -c:v zmbv -c:a flac -lpc_type fixed "
                "-sample_fmt s16 -frame_size " +
                std::to_string(c.frame_size) + " -compression_level " + std::to_string(c.level) +
                " '" + path + "' 2>&1");
    std::vector<int16_t> ref = rectest::decode_audio(path);
    std::vector<int16_t> ours = our_sound(path);
    ASSERT_GT(ref.size(), 44100u);
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_TRUE(ours == ref);
}

INSTANTIATE_TEST_SUITE_P(Streams, FfmpegFlac,
                         ::testing::Values(FlacCase{2, 4096, 5}, FlacCase{2, 1152, 0},
                                           FlacCase{1, 576, 8}, FlacCase{2, 4608, 3}),
                         [](const auto &info) {
                             return std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.frame_size) + "_level" +
                                    std::to_string(info.param.level);
                         });

// A small recording of our own: video with a key frame every 10 frames and
// sound, written through the encoders and the Matroska writer.
std::string make_recording(const tqtest::TempDir &dir, std::vector<Bytes> *pictures = nullptr)
{
    std::string path = dir.file("own.mkv");
    const int w = 80, h = 48;
    mkv_video_params_t v = {w, h, 0, 0, 16625103, 32};
    flac_encoder_t *flac = flac_encoder_create(8000, 2, nullptr);
    mkv_audio_params_t a = {8000, 2, 16, {}};
    flac_streaminfo(flac, a.streaminfo);
    mkv_writer_t *mkv = mkv_open(path.c_str(), &v, &a, nullptr);
    zmbv_encoder_t *z = zmbv_encoder_create(w, h, ZMBV_FORMAT_32, 0, 0, 3, nullptr);
    Bytes out(zmbv_max_frame_bytes(z));
    Bytes flac_out(flac_max_frame_bytes(flac));
    Bytes picture((size_t)w * h * 4, 0);
    std::mt19937 rng(4);
    std::vector<int16_t> sound(2 * 140);
    for (int n = 0; n < 120; n++) {
        for (int i = 0; i < 50; i++)
            picture[rng() % picture.size()] = (uint8_t)rng();
        zmbv_frame_t f = {picture.data(), 0, 0, 0, h, nullptr, (uint8_t)(n % 10 == 0)};
        int kind;
        int64_t len = zmbv_encode_frame(z, &f, out.data(), out.size(), &kind);
        mkv_write_block(mkv, 0, (uint64_t)n * 16625103, 0, kind == ZMBV_FRAME_KEY, out.data(),
                        (uint64_t)len);
        if (pictures) {
            Bytes rgb((size_t)w * h * 3);
            for (size_t i = 0; i < (size_t)w * h; i++) {
                rgb[3 * i] = picture[4 * i + 2];
                rgb[3 * i + 1] = picture[4 * i + 1];
                rgb[3 * i + 2] = picture[4 * i];
            }
            pictures->push_back(rgb);
        }
        for (auto &s : sound)
            s = (int16_t)(rng() % 2000);
        uint64_t done = 0;
        while (done < 133) {
            done += flac_push_samples(flac, sound.data() + 2 * done, 133 - done);
            if (flac_block_full(flac)) {
                uint64_t first;
                int64_t fl = flac_encode_block(flac, flac_out.data(), flac_out.size(), &first);
                mkv_write_block(mkv, 1, first * 1000000000 / 8000, 4096ull * 1000000000 / 8000,
                                true, flac_out.data(), (uint64_t)fl);
            }
        }
    }
    mkv_close(mkv);
    zmbv_encoder_delete(z);
    flac_encoder_delete(flac);
    return path;
}

TEST(RecorderRead, OwnFilesAndMkvmergeRemuxes)
{
    REC_NEED_TOOL("mkvmerge");
    tqtest::TempDir dir;
    std::vector<Bytes> pictures;
    std::string path = make_recording(dir, &pictures);
    Reader rd(path);
    ASSERT_TRUE(rd.r);
    EXPECT_NEAR(mkv_reader_duration(rd.r), 120 * 16.625103, 1e-6);
    EXPECT_FALSE(mkv_reader_truncated(rd.r));
    const mkv_track_t *v = rd.track_of_type(1);
    EXPECT_STREQ(v->codec_id, "V_MS/VFW/FOURCC");
    EXPECT_EQ(v->default_duration, 16625103u);
    EXPECT_EQ(rd.track_of_type(2)->sampling_frequency, 8000.0);
    EXPECT_EQ(rd.track_of_type(2)->channels, 2u);
    auto frames = our_frames(path);
    ASSERT_EQ(frames, pictures);

    std::string remux = dir.file("remux.mkv");
    rectest::sh("mkvmerge -q --disable-lacing -o '" + remux + "' '" + path + "' 2>&1");
    EXPECT_EQ(our_frames(remux), pictures);
    EXPECT_EQ(our_sound(remux), our_sound(path));
}

TEST(RecorderRead, DamagedFilesEndTheWalkCleanly)
{
    tqtest::TempDir dir;
    std::string path = make_recording(dir);
    Bytes file = rectest::slurp(path);
    size_t whole = our_frames(path).size();
    std::string cut = dir.file("cut.mkv");
    // Every cut point in steps: never more frames, never a crash, and a cut
    // inside the clusters is reported as truncated.
    for (size_t len = 0; len < file.size(); len += 241) {
        ASSERT_TRUE(tqtest::write_file(cut, Bytes(file.begin(), file.begin() + (long)len)));
        Reader rd(cut);
        if (!rd.r)
            continue;
        mkv_block_t b;
        size_t video = 0;
        int rc;
        while ((rc = mkv_reader_blocks(rd.r, &b)) == 1)
            video += b.track == 1;
        EXPECT_EQ(rc, 0) << len;
        EXPECT_LE(video, whole);
        EXPECT_TRUE(mkv_reader_truncated(rd.r)) << len;
        EXPECT_EQ(mkv_reader_blocks(rd.r, &b), 0) << "the walk stays ended";
    }
    // Flipped bytes: any answer, within the file.
    std::mt19937 rng(8);
    for (int i = 0; i < 150; i++) {
        Bytes bad = file;
        for (int k = 0; k < 3; k++)
            bad[rng() % bad.size()] ^= (uint8_t)(1 + rng() % 255);
        ASSERT_TRUE(tqtest::write_file(cut, bad));
        Reader rd(cut);
        if (!rd.r)
            continue;
        const mkv_track_t *v = rd.track_of_type(1);
        zmbv_decoder_t *z =
            v && v->pixel_width && v->pixel_width <= 4096 && v->pixel_height <= 4096
                ? zmbv_decoder_create((int32_t)v->pixel_width, (int32_t)v->pixel_height, nullptr)
                : nullptr;
        flac_decoder_t *f = flac_decoder_create(nullptr);
        std::vector<int16_t> buf(65536 * 2);
        mkv_block_t b;
        for (int n = 0; n < 1000 && mkv_reader_blocks(rd.r, &b) == 1; n++) {
            if (z && b.track == v->number)
                zmbv_decode_frame(z, b.payload, b.length);
            else
                flac_decode_frame(f, b.payload, b.length, buf.data(), 65536, nullptr);
        }
        zmbv_decoder_delete(z);
        flac_decoder_delete(f);
    }
}

TEST(RecorderRead, ReaderRefusals)
{
    tqtest::TempDir dir;
    std::string p = dir.file("x.mkv");
    auto open_bytes = [&](const Bytes &b) {
        tqtest::write_file(p, b);
        int error = 0;
        mkv_reader_t *r = mkv_reader_open(p.c_str(), &error);
        mkv_reader_free(r);
        return error;
    };
    EXPECT_EQ(open_bytes(Bytes(11, 0x1A)), -22);
    // EBML header with a DocType, then a Segment of unknown size holding a
    // Tracks element with one entry.
    auto header = [](const char *doctype) {
        Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x80};
        size_t len = std::strlen(doctype);
        b.push_back(0x42);
        b.push_back(0x82);
        b.push_back((uint8_t)(0x80 | len));
        b.insert(b.end(), doctype, doctype + len);
        b[4] = (uint8_t)(0x80 | (b.size() - 5));
        return b;
    };
    Bytes tracks = {0x16, 0x54, 0xAE, 0x6B, 0x85, 0xAE, 0x83, 0xD7, 0x81, 0x01};
    Bytes segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto file = [&](const char *doctype, const Bytes &body) {
        Bytes b = header(doctype);
        b.insert(b.end(), segment.begin(), segment.end());
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    EXPECT_EQ(open_bytes(file("webm", tracks)), 0);
    EXPECT_EQ(open_bytes(file("mkv", tracks)), -22);
    EXPECT_EQ(open_bytes(file("matroska", {})), -22) << "no track";
    // A cluster declaring a huge size: the walk ends as truncated.
    Bytes huge = tracks;
    Bytes cluster = {0x1F, 0x43, 0xB6, 0x75, 0x01, 0x00, 0x10, 0, 0, 0, 0, 0, 0xE7, 0x81, 0x00};
    huge.insert(huge.end(), cluster.begin(), cluster.end());
    tqtest::write_file(p, file("matroska", huge));
    Reader rd(p);
    ASSERT_TRUE(rd.r);
    mkv_block_t b;
    EXPECT_EQ(mkv_reader_blocks(rd.r, &b), 0);
    EXPECT_TRUE(mkv_reader_truncated(rd.r));
    // A laced block: -95; a block 5 ms before its cluster's time.
    Bytes laced = tracks;
    Bytes c2 = {0x1F, 0x43, 0xB6, 0x75, 0x91, 0xE7, 0x82, 0x03, 0xE8,  // cluster at 1000
                0xA3, 0x85, 0x81, 0xFF, 0xFB, 0x80, 0x07,              // time -5, key
                0xA3, 0x84, 0x81, 0x00, 0x00, 0x02};                   // laced
    laced.insert(laced.end(), c2.begin(), c2.end());
    tqtest::write_file(p, file("matroska", laced));
    Reader rl(p);
    ASSERT_TRUE(rl.r);
    ASSERT_EQ(mkv_reader_blocks(rl.r, &b), 1);
    EXPECT_EQ(b.time, 995);
    EXPECT_EQ(b.key, 1);
    EXPECT_EQ(b.length, 1u);
    EXPECT_EQ(mkv_reader_blocks(rl.r, &b), -95);
}

TEST(RecorderRead, DecoderRefusals)
{
    int error = 0;
    EXPECT_EQ(zmbv_decoder_create(0, 5, &error), nullptr);
    EXPECT_EQ(error, -7);
    zmbv_decoder_t *z = zmbv_decoder_create(16, 16, nullptr);
    uint8_t delta[] = {0, 0x78};
    EXPECT_EQ(zmbv_decode_frame(z, delta, 2), -1);
    EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: frame before the first keyframe");
    uint8_t key6[] = {1, 0, 1, 1, 4, 8};
    EXPECT_EQ(zmbv_decode_frame(z, key6, 6), -1);
    EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: keyframe header cut short");
    uint8_t version[] = {1, 0, 2, 9, 4, 8, 8};
    EXPECT_EQ(zmbv_decode_frame(z, version, 7), -5);
    EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: version not 0.1");
    EXPECT_EQ(zmbv_decode_frame(z, nullptr, 0), -1);
    zmbv_decoder_delete(z);

    // A 4608-sample block into a 4096-frame buffer, a 20-bit frame.
    flac_decoder_t *f = flac_decoder_create(nullptr);
    std::vector<int16_t> buf(8192);
    auto with_crc = [](Bytes h) {
        h.push_back(0);
        return h;
    };
    Bytes big = with_crc({0xFF, 0xF8, 0x59, 0x08, 0x00});
    big.back() = 0;
    {
        // The CRC-8 over the header bytes.
        uint8_t crc = 0;
        for (size_t i = 0; i + 1 < big.size(); i++) {
            crc ^= big[i];
            for (int k = 0; k < 8; k++)
                crc = (uint8_t)(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        big.back() = crc;
    }
    EXPECT_EQ(flac_decode_frame(f, big.data(), big.size(), buf.data(), 4096, nullptr), -3);
    EXPECT_STREQ(flac_decoder_error(f), "flac: frame larger than the buffer");
    Bytes wide = {0xFF, 0xF8, 0xC9, 0x0A, 0x00, 0x00};
    EXPECT_EQ(flac_decode_frame(f, wide.data(), wide.size(), buf.data(), 4096, nullptr), -5);
    EXPECT_STREQ(flac_decoder_error(f), "flac: sample size other than 16 bits");
    Bytes nosync = {0xFF, 0xF0, 0, 0};
    EXPECT_EQ(flac_decode_frame(f, nosync.data(), 4, buf.data(), 4096, nullptr), -1);
    EXPECT_STREQ(flac_decoder_error(f), "flac: no frame sync");
    flac_decoder_delete(f);
}

// ---- Hostile recordings -----------------------------------------------------------

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An EBML element: its ID as written, its size (one byte when it fits, else
// eight) and its body.
Bytes element(uint32_t id, const Bytes &body)
{
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift & 0xFF || !out.empty())
            out.push_back((uint8_t)(id >> shift));
    if (body.size() < 127) {
        out.push_back((uint8_t)(0x80 | body.size()));
    } else {
        out.push_back(0x01);
        for (int i = 6; i >= 0; i--)
            out.push_back((uint8_t)(body.size() >> (8 * i)));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes uint_element(uint32_t id, uint64_t v)
{
    Bytes body;
    for (int i = 7; i >= 0; i--)
        if (v >> (8 * i) || !body.empty() || i == 0)
            body.push_back((uint8_t)(v >> (8 * i)));
    return element(id, body);
}

Bytes float_element(uint32_t id, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Bytes body;
    for (int i = 7; i >= 0; i--)
        body.push_back((uint8_t)(bits >> (8 * i)));
    return element(id, body);
}

Bytes text_element(uint32_t id, const std::string &text)
{
    return element(id, Bytes(text.begin(), text.end()));
}

// A recording with a video track of the given size (track 1) and an A_FLAC
// track (track 2), then the clusters given.
Bytes crafted(uint64_t width, uint64_t height, uint64_t channels, double rate,
              const Bytes &clusters = {})
{
    Bytes video = element(
        0xAE,
        cat({uint_element(0xD7, 1), uint_element(0x83, 1), text_element(0x86, "V_MS/VFW/FOURCC"),
             element(0xE0, cat({uint_element(0xB0, width), uint_element(0xBA, height)}))}));
    Bytes audio = element(
        0xAE, cat({uint_element(0xD7, 2), uint_element(0x83, 2), text_element(0x86, "A_FLAC"),
                   element(0xE1, cat({float_element(0xB5, rate), uint_element(0x9F, channels)}))}));
    return cat({element(0x1A45DFA3, text_element(0x4282, "matroska")),
                element(0x18538067, cat({element(0x1654AE6B, cat({video, audio})), clusters}))});
}

// A cluster at time 0 holding one key block of a track.
Bytes cluster_of(uint8_t track, const Bytes &payload)
{
    Bytes block = {(uint8_t)(0x80 | track), 0, 0, 0x80};
    block.insert(block.end(), payload.begin(), payload.end());
    return element(0x1F43B675, cat({uint_element(0xE7, 0), element(0xA3, block)}));
}

// A call of one of the recorder's tool methods: its value (freed by the
// caller) from the arguments, which it frees.
using Method = void (*)(value_t *, obj_node_t *, const obj_member_t *, int, value_t *);
value_t call(Method method, std::vector<value_t> args)
{
    value_t out = val_none();
    method(&out, nullptr, nullptr, (int)args.size(), args.data());
    for (value_t &a : args)
        value_free(&a);
    return out;
}

using rectest::map_uint;
using tqtest::error_text;

// Channel counts and rates no FLAC stream has: refused before the frame
// count is divided by them or the rate is converted; inspect reports a rate
// that is none as 0.
TEST(RecorderTools, AudioTracksOfImpossibleFormatsAreRefused)
{
    tqtest::TempDir dir;
    std::string path = dir.file("hostile.mkv");
    std::string wav = dir.file("out.wav");
    ASSERT_EQ(wav_write(wav.c_str(), nullptr, 0, 8000, 1), 0);
    const double nan = std::nan("");
    struct Case {
        uint64_t channels;
        double rate;
        const char *refusal;  // after the path
        uint32_t inspected_rate;
    } cases[] = {
        {1ull << 32, 8000, " has an audio track of 4294967296 channels", 8000},
        {(1ull << 32) + 2, 8000, " has an audio track of 4294967298 channels", 8000},
        {0xFFFFFFFF, 8000, " has an audio track of 4294967295 channels", 8000},
        {9, 8000, " has an audio track of 9 channels", 8000},
        {1, nan, " has an audio track sampled at nan Hz", 0},
        {2, -1, " has an audio track sampled at -1 Hz", 0},
        {1, 5e9, " has an audio track sampled at 5e+09 Hz", 0},
        {1, 4294967296.0, " has an audio track sampled at 4.29497e+09 Hz", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusal);
        ASSERT_TRUE(tqtest::write_file(path, crafted(16, 16, c.channels, c.rate)));
        std::string refusal = "'" + path + "'" + c.refusal;
        EXPECT_EQ(error_text(
                      call(recorder_extract_method, {val_str(path.c_str()), val_str(wav.c_str())})),
                  "recorder.extract: " + refusal);
        EXPECT_EQ(
            error_text(call(recorder_find_method, {val_str(path.c_str()), val_str(wav.c_str())})),
            "recorder.find: " + refusal);
        value_t info = call(recorder_inspect_method, {val_str(path.c_str())});
        ASSERT_EQ(info.kind, (uint32_t)VK_MAP);
        EXPECT_EQ(map_uint(info, "audio_rate"), c.inspected_rate);
        value_free(&info);
    }
    // The edges that are formats: no channel count is one, and a rate just
    // below 2^32 Hz is truncated.
    ASSERT_TRUE(tqtest::write_file(path, crafted(16, 16, 0, 4294967295.5)));
    value_t none = call(recorder_extract_method, {val_str(path.c_str()), val_str(wav.c_str())});
    ASSERT_EQ(none.kind, (uint32_t)VK_UINT) << error_text(none);
    EXPECT_EQ(none.u, 0u);
    Bytes header = rectest::slurp(wav);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(header[22], 1);                                            // one channel
    EXPECT_EQ(header[24] & header[25] & header[26] & header[27], 0xFF);  // 4294967295 Hz
}

// FLAC bits, most significant first.
struct BitWriter {
    Bytes out;
    uint64_t acc = 0;
    int bits = 0;
    void put(uint64_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            acc = acc << 1 | (value >> i & 1);
            if (++bits == 8) {
                out.push_back((uint8_t)acc);
                acc = 0;
                bits = 0;
            }
        }
    }
    void align()
    {
        if (bits)
            put(0, 8 - bits);
    }
};

// A mono frame of 16 samples: one FIXED subframe of the order given whose
// warm-up is 32767 and whose residuals, escaped at 31 bits, are all 2^30 - 1,
// so that the predictor passes 32 bits; then the CRC-16, right or wrong.
Bytes overflowing_frame(int order, bool crc_right)
{
    BitWriter w;
    w.put(0xFFF8, 16);
    w.put(6, 4);  // block size: 8 bits of size - 1 after the number
    w.put(0, 4);  // rate from STREAMINFO
    w.put(0, 4);  // one channel
    w.put(4, 3);  // 16 bits
    w.put(0, 1);
    w.put(0, 8);   // frame number 0
    w.put(15, 8);  // 16 samples
    w.put(crc8_update(0, w.out.data(), w.out.size()), 8);
    w.put((uint64_t)(8 + order) << 1, 8);
    for (int i = 0; i < order; i++)
        w.put(32767, 16);
    w.put(0, 2);   // 4-bit Rice parameters
    w.put(0, 4);   // one partition
    w.put(15, 4);  // escaped
    w.put(31, 5);
    for (int i = order; i < 16; i++)
        w.put((1u << 30) - 1, 31);
    w.align();
    uint16_t crc = crc16_8005_update(0, w.out.data(), w.out.size());
    w.put(crc_right ? crc : crc ^ 1, 16);
    return w.out;
}

// The FIXED predictor wraps in 32 bits, as the format computes it, rather
// than overflowing on a damaged frame before its CRC-16 is checked.
TEST(RecorderRead, FixedPredictorWrapsInThirtyTwoBits)
{
    static const int kCoefficients[5][4] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
    flac_decoder_t *f = flac_decoder_create(nullptr);
    std::vector<int16_t> buf(4096);
    for (int order = 2; order <= 4; order++) {
        SCOPED_TRACE(order);
        Bytes frame = overflowing_frame(order, false);
        EXPECT_EQ(flac_decode_frame(f, frame.data(), frame.size(), buf.data(), 4096, nullptr), -6);
        EXPECT_STREQ(flac_decoder_error(f), "flac: frame CRC-16 mismatch");
        frame = overflowing_frame(order, true);
        ASSERT_EQ(flac_decode_frame(f, frame.data(), frame.size(), buf.data(), 4096, nullptr), 16)
            << flac_decoder_error(f);
        std::vector<uint32_t> x(16, 32767);
        for (int i = order; i < 16; i++) {
            uint32_t pred = 0;
            for (int k = 0; k < order; k++)
                pred += (uint32_t)kCoefficients[order][k] * x[(size_t)(i - 1 - k)];
            x[(size_t)i] = pred + ((1u << 30) - 1);
        }
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(buf[(size_t)i], (int16_t)x[(size_t)i]) << i;
    }
    flac_decoder_delete(f);
}

// Heap peaks are measured in the sanitizer build only; elsewhere they are -1.

// A recording whose sound is many tiny frames: block b is 4096 samples of
// the value b, so any sample tells where it came from.
std::string constant_sound(const tqtest::TempDir &dir, int blocks)
{
    std::string path = dir.file("long.mkv");
    mkv_video_params_t v = {16, 8, 0, 0, 16625103, 32};
    flac_encoder_t *flac = flac_encoder_create(8000, 1, nullptr);
    mkv_audio_params_t a = {8000, 1, 16, {}};
    flac_streaminfo(flac, a.streaminfo);
    mkv_writer_t *mkv = mkv_open(path.c_str(), &v, &a, nullptr);
    Bytes frame(flac_max_frame_bytes(flac));
    std::vector<int16_t> block(FLAC_BLOCK);
    for (int b = 0; b < blocks; b++) {
        std::fill(block.begin(), block.end(), (int16_t)b);
        flac_push_samples(flac, block.data(), FLAC_BLOCK);
        uint64_t first;
        int64_t n = flac_encode_block(flac, frame.data(), frame.size(), &first);
        EXPECT_GT(n, 0);
        mkv_write_block(mkv, 1, first * 125000, FLAC_BLOCK * 125000ull, true, frame.data(),
                        (uint64_t)n);
    }
    EXPECT_EQ(mkv_close(mkv), 0);
    flac_encoder_delete(flac);
    return path;
}

// The sound goes to the WAV, and through find's window, a block at a time:
// the heap stays small whatever the length of the sound, and the WAV's sizes
// are filled in at the end.
TEST(RecorderTools, SoundIsStreamedInBoundedPieces)
{
    tqtest::TempDir dir;
    const int blocks = 100;
    std::string path = constant_sound(dir, blocks);
    std::string wav = dir.file("sound.wav");
    value_t r = val_none();
    int64_t peak = rectest::heap_peak([&] {
        r = call(recorder_extract_method, {val_str(path.c_str()), val_str(wav.c_str())});
    });
    ASSERT_EQ(r.kind, (uint32_t)VK_UINT) << error_text(r);
    EXPECT_EQ(r.u, blocks * 4096u);
    EXPECT_LT(peak, 1 << 20);
    Bytes file = rectest::slurp(wav);
    ASSERT_EQ(file.size(), 44 + blocks * 4096 * 2u);
    auto le32 = [&](size_t at) {
        return (uint32_t)file[at] | (uint32_t)file[at + 1] << 8 | (uint32_t)file[at + 2] << 16 |
               (uint32_t)file[at + 3] << 24;
    };
    EXPECT_EQ(le32(4), file.size() - 8);
    EXPECT_EQ(le32(40), file.size() - 44);
    auto sample = [&](size_t i) { return (int)(file[44 + 2 * i] | file[45 + 2 * i] << 8); };
    for (int b = 0; b < blocks; b += 37)
        EXPECT_EQ(sample(4096 * (size_t)b + 4095), b) << b;

    // A window across a block boundary, and find of a capture of it.
    r = call(recorder_extract_method,
             {val_str(path.c_str()), val_str(wav.c_str()), val_int(7 * 4096 - 50), val_int(100)});
    ASSERT_EQ(r.kind, (uint32_t)VK_UINT) << error_text(r);
    EXPECT_EQ(r.u, 100u);
    file = rectest::slurp(wav);
    ASSERT_EQ(file.size(), 44 + 200u);
    EXPECT_EQ(le32(40), 200u);
    EXPECT_EQ(sample(49), 6);
    EXPECT_EQ(sample(50), 7);
    peak = rectest::heap_peak([&] {
        r = call(recorder_find_method, {val_str(path.c_str()), val_str(wav.c_str())});
    });
    ASSERT_EQ(r.kind, (uint32_t)VK_INT) << error_text(r);
    EXPECT_EQ(r.i, 7 * 4096 - 50);
    EXPECT_LT(peak, 1 << 20);
    // The capture's first 50 samples (the value 6) are found at block 6.
    std::vector<int16_t> sixes(50, 6);
    ASSERT_EQ(wav_write(wav.c_str(), sixes.data(), sixes.size(), 8000, 1), 0);
    r = call(recorder_find_method, {val_str(path.c_str()), val_str(wav.c_str())});
    EXPECT_EQ(r.i, 6 * 4096);
    // The last block: the window reaches the end of the sound.
    std::vector<int16_t> last(4096, blocks - 1);
    ASSERT_EQ(wav_write(wav.c_str(), last.data(), last.size(), 8000, 1), 0);
    r = call(recorder_find_method, {val_str(path.c_str()), val_str(wav.c_str())});
    EXPECT_EQ(r.i, (blocks - 1) * 4096);
    last.push_back(0);
    ASSERT_EQ(wav_write(wav.c_str(), last.data(), last.size(), 8000, 1), 0);
    r = call(recorder_find_method, {val_str(path.c_str()), val_str(wav.c_str())});
    EXPECT_EQ(r.i, -1);
}

// The WAV writer refuses data past what the format's 32-bit sizes hold before
// it writes any of it, and keeps the refusal.
// A frame or the sound taken out of a recording is no more open than the
// recording: a private one gives private extracts whatever the umask lets
// a new file have; a new recording itself is the user's own, 0666 under it.
TEST(RecorderTools, ExtractsAreNoMoreOpenThanTheRecording)
{
    tqtest::TempDir dir;
    mode_t old_mask = umask(022);
    std::string path = make_recording(dir);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    for (mode_t bits : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        ASSERT_EQ(chmod(path.c_str(), bits), 0);
        for (const char *ext : {".png", ".wav"}) {
            std::string out = dir.file(std::to_string(bits) + ext);
            value_t r =
                call(recorder_extract_method, {val_str(path.c_str()), val_str(out.c_str())});
            ASSERT_NE(r.kind, (uint32_t)VK_ERROR) << error_text(r);
            value_free(&r);
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, bits) << ext;
        }
    }
    umask(old_mask);
}

TEST(RecorderTools, WavWriterRefusesDataPastItsSizes)
{
    tqtest::TempDir dir;
    std::string path = dir.file("w.wav");
    std::vector<int16_t> ten(10, 5);
    wav_writer_t *w = wav_writer_open(path.c_str(), 8000, 2, 0666);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(wav_writer_write(w, ten.data(), 10), 0);
    // Counted before a sample is read: the short buffer is never followed.
    EXPECT_EQ(wav_writer_write(w, ten.data(), WAV_MAX_DATA_BYTES / 2 - 9), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(wav_writer_write(w, ten.data(), 10), -1);
    EXPECT_EQ(wav_writer_close(w), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(rectest::slurp(path).size(), 44u + 20);
    EXPECT_EQ(wav_write(path.c_str(), ten.data(), WAV_MAX_DATA_BYTES / 2 + 1, 8000, 1), -1);
    EXPECT_EQ(rectest::slurp(path).size(), 44u);
}

// A picture larger than any the recorder writes is refused before anything is
// decoded; one of the largest it writes takes no memory for its picture until
// a key frame that fills it arrives.
TEST(RecorderTools, PicturesLargerThanTheRecorderWritesAreRefused)
{
    tqtest::TempDir dir;
    std::string path = dir.file("vast.mkv");
    std::string png = dir.file("frame.png");
    const std::string limit = "; at most 67108864 pixels, 32768 on a side, are read";
    struct Case {
        uint64_t width, height;
        const char *picture;
    } const cases[] = {
        {32768, 32768, "32768 × 32768"},   {16384, 16384, "16384 × 16384"},
        {8192, 8193, "8192 × 8193"},    // one row past the limit
        {32768, 2049, "32768 × 2049"},  // and at the widest
        {32769, 1, "32769 × 1"},           {1, 32769, "1 × 32769"},
        {1ull << 32, 1, "4294967296 × 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture);
        ASSERT_TRUE(tqtest::write_file(path, crafted(c.width, c.height, 1, 8000)));
        std::string refusal = "'" + path + "' has a picture of " + c.picture + limit;
        std::string inspected, extracted;
        int64_t peak = rectest::heap_peak([&] {
            inspected = error_text(call(recorder_inspect_method, {val_str(path.c_str())}));
            extracted = error_text(call(recorder_extract_method,
                                        {val_str(path.c_str()), val_str(png.c_str()), val_int(0)}));
        });
        EXPECT_EQ(inspected, "recorder.inspect: " + refusal);
        EXPECT_EQ(extracted, "recorder.extract: " + refusal);
        EXPECT_LT(peak, 1 << 20);
    }

    // The largest picture read.
    ASSERT_TRUE(tqtest::write_file(path, crafted(32768, 2048, 1, 8000)));
    value_t info = val_none();
    int64_t peak =
        rectest::heap_peak([&] { info = call(recorder_inspect_method, {val_str(path.c_str())}); });
    ASSERT_EQ(info.kind, (uint32_t)VK_MAP) << error_text(info);
    EXPECT_EQ(map_uint(info, "width"), 32768u);
    EXPECT_EQ(map_uint(info, "height"), 2048u);
    EXPECT_EQ(map_uint(info, "frames"), 0u);
    value_free(&info);
    EXPECT_LT(peak, 1 << 20);
    std::string result;
    peak = rectest::heap_peak([&] {
        result = error_text(call(recorder_extract_method,
                                 {val_str(path.c_str()), val_str(png.c_str()), val_int(0)}));
    });
    EXPECT_EQ(result, "recorder.extract: '" + path + "' has 0 frames");
    EXPECT_LT(peak, 1 << 20);

    // A key frame too small to be the picture, zlib or plain, is refused
    // before the buffers are made.
    const Bytes zlib_key = {1, 0, 1, 1, 8, 16, 16, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    const Bytes plain_key = {1, 0, 1, 0, 8, 16, 16, 1, 2, 3, 4};
    for (const Bytes &key : {zlib_key, plain_key}) {
        ASSERT_TRUE(tqtest::write_file(path, crafted(32768, 2048, 1, 8000, cluster_of(1, key))));
        peak = rectest::heap_peak([&] {
            result = error_text(call(recorder_extract_method,
                                     {val_str(path.c_str()), val_str(png.c_str()), val_int(0)}));
        });
        EXPECT_EQ(result,
                  "recorder.extract: frame 0: zmbv: keyframe is not the size of its picture");
        EXPECT_LT(peak, 1 << 20);
    }
}

// Frames built whole, as they are or with their bodies as zlib chunks of one
// stream that the first (key) frame starts; a key frame's compression byte
// is set to say which.
std::vector<Bytes> packed(bool zlib, const std::vector<Bytes> &frames)
{
    std::vector<Bytes> out;
    zlib_stream_encoder_t *e = zlib_stream_encoder_new(1 << 20, 6, nullptr);
    for (const Bytes &f : frames) {
        size_t head = f[0] & 1 ? 7 : 1;
        Bytes p(f.begin(), f.begin() + (long)head);
        if (head == 7)
            p[3] = zlib;
        if (!zlib) {
            p.insert(p.end(), f.begin() + (long)head, f.end());
        } else {
            Bytes chunk(zlib_stream_encode_bound(f.size() - head));
            int64_t n = zlib_stream_encode_chunk(e, f.data() + head, f.size() - head, chunk.data(),
                                                 chunk.size());
            EXPECT_GT(n, 0);
            p.insert(p.end(), chunk.begin(), chunk.begin() + n);
        }
        out.push_back(p);
    }
    zlib_stream_encoder_free(e);
    return out;
}

// Each format's pictures take its own bytes a pixel and are made by the key
// frame that fills them: a decoder that went through shallower formats grows
// its pictures for a deeper one and decodes it as a new decoder does.
TEST(RecorderRead, PicturesTakeTheirOwnDepth)
{
    const int w = 512, h = 256;
    const uint64_t pixels = (uint64_t)w * h;
    struct Case {
        uint32_t format;
        uint64_t bpp;
    } const cases[] = {{ZMBV_FORMAT_8, 1},
                       {ZMBV_FORMAT_15, 2},
                       {ZMBV_FORMAT_16, 2},
                       {ZMBV_FORMAT_32, 4},
                       {ZMBV_FORMAT_8, 1}};
    zmbv_decoder_t *grown = zmbv_decoder_create(w, h, nullptr);
    std::mt19937 rng(11);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        zmbv_encoder_t *e = zmbv_encoder_create(w, h, c.format, 0, 0, 1, nullptr);
        Bytes out(zmbv_max_frame_bytes(e));
        Bytes picture(pixels * c.bpp);
        Bytes palette(768);
        for (auto &b : picture)
            b = (uint8_t)rng();
        for (auto &b : palette)
            b = (uint8_t)rng();
        std::vector<Bytes> frames;
        for (int n = 0; n < 2; n++) {
            picture[rng() % picture.size()] ^= 0x55;
            zmbv_frame_t f = {picture.data(), 0, 0, 0, h, palette.data(), (uint8_t)(n == 0)};
            int kind;
            int64_t len = zmbv_encode_frame(e, &f, out.data(), out.size(), &kind);
            ASSERT_GT(len, 0);
            frames.emplace_back(out.begin(), out.begin() + len);
        }
        zmbv_encoder_delete(e);

        zmbv_decoder_t *z = zmbv_decoder_create(w, h, nullptr);
        int64_t peak = rectest::heap_peak([&] {
            for (const Bytes &f : frames)
                EXPECT_EQ(zmbv_decode_frame(z, f.data(), f.size()), 0) << zmbv_decoder_error(z);
        });
        // Two pictures and the inflater's output, each about a picture; a
        // peak of -1 is a build that does not measure.
        EXPECT_LT(peak, (int64_t)(3 * c.bpp * pixels + 65536));
        EXPECT_EQ(zmbv_decoder_bytes_per_pixel(z), (int)c.bpp);
        for (const Bytes &f : frames)
            ASSERT_EQ(zmbv_decode_frame(grown, f.data(), f.size()), 0) << zmbv_decoder_error(grown);
        Bytes ours(pixels * 3), fresh(pixels * 3);
        ASSERT_EQ(zmbv_decoder_to_rgb(grown, ours.data()), 0);
        ASSERT_EQ(zmbv_decoder_to_rgb(z, fresh.data()), 0);
        EXPECT_TRUE(ours == fresh);
        zmbv_decoder_delete(z);
    }
    zmbv_decoder_delete(grown);
}

// A frame of a large picture goes to its PNG row by row: extracting it takes
// what decoding takes and a bounded working area, never a copy of the whole
// picture, and the file holds the decoded pixels (read back by an
// independent reader).
TEST(RecorderRead, AFrameOfALargePictureIsWrittenRowByRow)
{
    REC_NEED_TOOL("python3");
    const int w = 2048, h = 2048;
    const uint64_t pixels = (uint64_t)w * h;
    zmbv_encoder_t *e = zmbv_encoder_create(w, h, ZMBV_FORMAT_8, 0, 0, 1, nullptr);
    Bytes out(zmbv_max_frame_bytes(e)), picture(pixels), palette(768);
    std::mt19937 rng(17);
    for (uint64_t i = 0; i < pixels; i++)
        picture[i] = (uint8_t)((i % w / 64) ^ (i / w / 48) ^ (rng() % 29 == 0 ? rng() : 0));
    for (auto &b : palette)
        b = (uint8_t)rng();
    Bytes clusters;
    std::vector<Bytes> frames;
    for (int n = 0; n < 2; n++) {
        picture[rng() % pixels] ^= 0x55;
        zmbv_frame_t f = {picture.data(), 0, 0, 0, h, palette.data(), (uint8_t)(n == 0)};
        int kind;
        int64_t len = zmbv_encode_frame(e, &f, out.data(), out.size(), &kind);
        ASSERT_GT(len, 0);
        frames.emplace_back(out.begin(), out.begin() + len);
        clusters = cat({clusters, cluster_of(1, frames.back())});
    }
    zmbv_encoder_delete(e);

    // The decoder alone, and the pixels it gives.
    zmbv_decoder_t *z = zmbv_decoder_create(w, h, nullptr);
    int64_t decoding = rectest::heap_peak([&] {
        for (const Bytes &f : frames)
            EXPECT_EQ(zmbv_decode_frame(z, f.data(), f.size()), 0) << zmbv_decoder_error(z);
    });
    Bytes rgb(pixels * 3), rgba;
    ASSERT_EQ(zmbv_decoder_to_rgb(z, rgb.data()), 0);
    zmbv_decoder_delete(z);
    for (uint64_t i = 0; i < pixels; i++) {
        rgba.insert(rgba.end(), rgb.begin() + (long)(3 * i), rgb.begin() + (long)(3 * i + 3));
        rgba.push_back(255);
    }

    tqtest::TempDir dir;
    std::string path = dir.file("vast.mkv"), png = dir.file("frame.png"), raw = dir.file("raw");
    ASSERT_TRUE(tqtest::write_file(path, crafted(w, h, 1, 8000, clusters)));
    value_t result = val_none();
    int64_t extracting = rectest::heap_peak([&] {
        result = call(recorder_extract_method,
                      {val_str(path.c_str()), val_str(png.c_str()), val_int(-1)});
    });
    ASSERT_EQ(result.kind, (uint32_t)VK_BOOL) << error_text(result);
    value_free(&result);
    // The picture as RGBA alone would be 16 MB; a peak of -1 is a build
    // that does not measure.
    EXPECT_LT(extracting, decoding + (12 << 20));
    rectest::sh("python3 " TQ_SOURCE_DIR "/tests/support/png_oracle.py " + png + " " + raw);
    EXPECT_TRUE(tqtest::read_file(raw) == rgba);
}

// Nothing is allocated for a picture before a key frame has shown that it
// fills it: a megabyte of noise claiming the largest picture, zlib or plain,
// takes only what unpacking it needs, and a zlib body that unpacks past its
// picture is stopped there.
TEST(RecorderRead, KeyFramesThatDoNotFillThePictureTakeNoPictureMemory)
{
    std::mt19937 rng(5);
    Bytes noise(1 << 20);
    for (auto &b : noise)
        b = (uint8_t)rng();
    Bytes key = {1, 0, 1, 0, 4, 16, 16};
    key.insert(key.end(), noise.begin(), noise.end());
    for (bool zlib : {false, true}) {
        SCOPED_TRACE(zlib ? "zlib" : "plain");
        Bytes frame = packed(zlib, {key})[0];
        zmbv_decoder_t *z = zmbv_decoder_create(32768, 32768, nullptr);
        int rc = 0;
        int64_t peak =
            rectest::heap_peak([&] { rc = zmbv_decode_frame(z, frame.data(), frame.size()); });
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: keyframe is not the size of its picture");
        EXPECT_LT(peak, 256 << 10);
        zmbv_decoder_delete(z);
    }
    // 64 x 64 pixels of 8 bits in 16 x 16 blocks unpack to at most 768 + 32
    // + 4096 bytes; a megabyte of zeros is larger.
    Bytes zeros = {1, 0, 1, 1, 4, 16, 16};
    zeros.resize(7 + (1 << 20));
    Bytes frame = packed(true, {zeros})[0];
    zmbv_decoder_t *z = zmbv_decoder_create(64, 64, nullptr);
    EXPECT_EQ(zmbv_decode_frame(z, frame.data(), frame.size()), -3);
    EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: frame larger than its picture");
    zeros.resize(7 + 768 + 4096);
    frame = packed(true, {zeros})[0];
    EXPECT_EQ(zmbv_decode_frame(z, frame.data(), frame.size()), 0) << zmbv_decoder_error(z);
    EXPECT_EQ(zmbv_decoder_bytes_per_pixel(z), 1);
    zmbv_decoder_delete(z);
}

// A delta frame whose XOR data ends inside a block: refused, and the picture
// is no longer usable until the next key frame.
TEST(RecorderRead, DeltaFrameWithItsXorDataCutShort)
{
    // An 8 x 8 picture of 32-bit pixels in 4 x 4 blocks, uncompressed.
    Bytes key = {1, 0, 1, 0, 8, 4, 4};
    for (int i = 0; i < 8 * 8 * 4; i++)
        key.push_back((uint8_t)i);
    // Block 0 carries XOR data (4 rows of 16 bytes), the others none; the
    // table of four entries takes 8 bytes.
    Bytes delta = {0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 64; i++)
        delta.push_back(0xFF);
    zmbv_decoder_t *z = zmbv_decoder_create(8, 8, nullptr);
    ASSERT_EQ(zmbv_decode_frame(z, key.data(), key.size()), 0) << zmbv_decoder_error(z);
    ASSERT_EQ(zmbv_decode_frame(z, delta.data(), delta.size()), 0) << zmbv_decoder_error(z);
    Bytes rgb(8 * 8 * 3);
    ASSERT_EQ(zmbv_decoder_to_rgb(z, rgb.data()), 0);
    EXPECT_EQ(rgb[0], (uint8_t)(2 ^ 0xFF));  // red is byte 2 of the first pixel
    EXPECT_EQ(rgb[3 * 4], 18);               // the block beside it is unchanged

    // Two and a half rows of the block's data.
    Bytes cut(delta.begin(), delta.end() - 24);
    EXPECT_EQ(zmbv_decode_frame(z, cut.data(), cut.size()), -1);
    EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: block delta cut short");
    EXPECT_EQ(zmbv_decoder_bytes_per_pixel(z), 0);
    EXPECT_EQ(zmbv_decoder_to_rgb(z, rgb.data()), -1);
    EXPECT_EQ(zmbv_decode_frame(z, delta.data(), delta.size()), -1);
    EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: frame before the first keyframe");
    ASSERT_EQ(zmbv_decode_frame(z, key.data(), key.size()), 0);
    EXPECT_EQ(zmbv_decode_frame(z, delta.data(), delta.size()), 0);
    zmbv_decoder_delete(z);

    // Cut by fewer bytes than the table holds, after a whole delta frame left
    // its data behind: refused without reading past the frame (a plain one is
    // read where it lies, in a buffer of its own size) or using what the
    // previous frame unpacked to.
    for (bool zlib : {false, true})
        for (size_t short_by = 1; short_by < 8; short_by++) {
            SCOPED_TRACE(std::string(zlib ? "zlib" : "plain") + ", short by " +
                         std::to_string(short_by));
            Bytes cut_delta(delta.begin(), delta.end() - (long)short_by);
            std::vector<Bytes> frames = packed(zlib, {key, delta, cut_delta});
            z = zmbv_decoder_create(8, 8, nullptr);
            ASSERT_EQ(zmbv_decode_frame(z, frames[0].data(), frames[0].size()), 0);
            ASSERT_EQ(zmbv_decode_frame(z, frames[1].data(), frames[1].size()), 0);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[frames[2].size()]);
            std::memcpy(exact.get(), frames[2].data(), frames[2].size());
            EXPECT_EQ(zmbv_decode_frame(z, exact.get(), frames[2].size()), -1);
            EXPECT_STREQ(zmbv_decoder_error(z), "zmbv: block delta cut short");
            EXPECT_EQ(zmbv_decoder_bytes_per_pixel(z), 0);
            zmbv_decoder_delete(z);
        }
}

// extract to a WAV that cannot be written names the file and the reason.
TEST(RecorderTools, UnwritableWavIsRefusedWithItsReason)
{
    tqtest::TempDir dir;
    std::string path = constant_sound(dir, 3);
    std::string folder = dir.file("folder.wav");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::string target;
        const char *reason;
    };
    std::vector<Case> cases = {
        {dir.file("missing/out.wav"), "No such file or directory"},
        {folder, "Is a directory"},
    };
    // A device that takes no data, for a file that opens but cannot be written.
    if (tqtest::have("/dev/full")) {
        cases.push_back({dir.file("full.wav"), "No space left on device"});
        ASSERT_EQ(symlink("/dev/full", cases.back().target.c_str()), 0);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(error_text(call(recorder_extract_method,
                                  {val_str(path.c_str()), val_str(c.target.c_str())})),
                  "recorder.extract: cannot write '" + c.target + "': " + c.reason);
    }
}

// An interrupt of the shell stops each walk through a recording between
// blocks, and is taken as the walk's own for the script that called it to end on.
TEST(RecorderTools, AnInterruptStopsTheWalk)
{
    tqtest::TempDir dir;
    std::string path = make_recording(dir);
    std::string png = dir.file("frame.png");
    std::string wav = dir.file("sound.wav");
    std::string capture = dir.file("capture.wav");
    const int16_t two[2] = {1, 2};
    ASSERT_EQ(wav_write(capture.c_str(), two, 2, 8000, 2), 0);
    const char *p = path.c_str();
    struct Case {
        const char *what;
        std::function<value_t()> run;
    } const cases[] = {
        {"recorder.inspect", [&] { return call(recorder_inspect_method, {val_str(p)}); }},
        {"recorder.extract",
         [&] {
             return call(recorder_extract_method, {val_str(p), val_str(png.c_str()), val_int(5)});
         }},
        {"recorder.extract",
         [&] {
             return call(recorder_extract_method, {val_str(p), val_str(png.c_str()), val_int(-1)});
         }},
        {"recorder.extract",
         [&] {
             return call(recorder_extract_method, {val_str(p), val_str(wav.c_str())});
         }},
        {"recorder.find",
         [&] {
             return call(recorder_find_method, {val_str(p), val_str(capture.c_str())});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bgjob_interrupt();
        EXPECT_EQ(error_text(c.run()), std::string(c.what) + ": interrupted");
        EXPECT_TRUE(bgjob_interrupt_claimed());
        value_t done = c.run();
        EXPECT_NE(done.kind, (uint32_t)VK_ERROR) << error_text(done);
        value_free(&done);
    }
}

}  // namespace
