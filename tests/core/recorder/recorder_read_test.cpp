// Reading recordings back: the Matroska reader with the ZMBV and FLAC
// decoders on files that ffmpeg and mkvmerge wrote, the decoders' refusals,
// and damaged files (cut, flipped, lying sizes, unknown elements) that must
// end the walk cleanly without reading past the file.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/recorder/flac_decode.h"
#include "core/recorder/flac_encode.h"
#include "core/recorder/mkv_reader.h"
#include "core/recorder/mkv_writer.h"
#include "core/recorder/zmbv_decode.h"
#include "core/recorder/zmbv_encode.h"
#include "recorder_tools.h"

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

}  // namespace
