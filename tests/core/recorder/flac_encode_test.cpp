// The FLAC encoder: the frame layouts it promises (channel modes, wasted
// bits, short last blocks, rate and number codings, buffer failures), and
// streams of every kind of signal checked and decoded by the flac tool.
#include "core/recorder/flac_encode.h"

#include "core/recorder/flac_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "recorder_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns an encoder and an output buffer of the largest frame size the encoder reports. Use a new
// one for each stream: encode counts its frames from zero when it checks sample positions.
struct Encoder {
    flac_encoder_t *e;
    Bytes out;
    explicit Encoder(uint32_t rate, int channels) : e(flac_encoder_create(rate, channels, nullptr))
    {
        out.resize(flac_max_frame_bytes(e));
    }
    ~Encoder() { flac_encoder_delete(e); }
    // Pushes samples and returns the frames written, flushing at the end.
    std::vector<Bytes> encode(const std::vector<int16_t> &samples, int channels, bool flush)
    {
        std::vector<Bytes> frames;
        uint64_t total = samples.size() / (size_t)channels;
        uint64_t done = 0;
        while (done < total) {
            // A push takes only what fits in the current block and counts samples per channel, so
            // the interleaved pointer moves by done times channels. 10000 samples go in as 4096,
            // 4096 and 1808.
            done += flac_push_samples(e, samples.data() + done * (uint64_t)channels, total - done);
            if (flac_block_full(e)) {
                uint64_t first = 0;
                int64_t n = flac_encode_block(e, out.data(), out.size(), &first);
                EXPECT_GT(n, 0);
                // The frame is not in the list yet, so the count of earlier frames times 4096 is
                // this one's first sample.
                EXPECT_EQ(first, frames.size() * 4096);
                frames.emplace_back(out.begin(), out.begin() + n);
            }
        }
        if (flush) {
            // A total that is a multiple of 4096 leaves nothing pending; the flush then returns 0
            // and no frame is added.
            int64_t n = flac_flush(e, out.data(), out.size(), nullptr);
            if (n > 0)
                frames.emplace_back(out.begin(), out.begin() + n);
        }
        return frames;
    }
};

TEST(FlacEncode, StereoModesAndWastedBits)
{
    // Digital silence: two CONSTANT subframes, independent.
    Encoder silent(44100, 2);
    auto frames = silent.encode(std::vector<int16_t>(2 * 4096, 0), 2, false);
    ASSERT_EQ(frames.size(), 1u);
    // The high four bits give the channel mode (1 is two independent channels), the next three the
    // sample size (4 is 16 bits), and the last is reserved as 0.
    EXPECT_EQ(frames[0][3], 0x18);
    EXPECT_EQ(frames[0].size(), 6u + 6 + 2);  // header and CRC-8, 48 bits, CRC-16

    // Identical channels, not constant: left/side with a CONSTANT side.
    std::vector<int16_t> same(2 * 4096);
    for (size_t i = 0; i < 4096; i++)
        same[2 * i] = same[2 * i + 1] = (int16_t)(1000 * std::sin((double)i / 10));
    Encoder twin(44100, 2);
    frames = twin.encode(same, 2, false);
    // Channel mode 8 is left/side, again with 16-bit samples.
    EXPECT_EQ(frames[0][3], 0x88);

    // Multiples of 4, not all of 8: two wasted bits, flagged and coded "01".
    std::vector<int16_t> mono(4096);
    std::mt19937 rng(1);
    for (auto &s : mono)
        s = (int16_t)(((int)(rng() % 2000) - 1000) * 4);
    // One sample of exactly 4 rules out a third common zero bit, whatever the generator produced.
    mono[3] = 4;
    Encoder wasted(44100, 1);
    frames = wasted.encode(mono, 1, false);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes &f = frames[0];
    EXPECT_EQ(f[3], 0x08);
    // Frame number 0 takes one byte, then the CRC-8: the subframe begins at 6.
    EXPECT_EQ(f[6] & 1, 1) << "wasted-bits flag";
    EXPECT_EQ(f[7] >> 6, 1) << "k - 1 = 1 zero bit, then a one";
}

TEST(FlacEncode, HeaderCodings)
{
    // The code is the low half of frame byte 2, and field holds the rate bytes that follow the
    // block size. 11025 is 0x2B11 in Hz, 100000 is 100 in kHz, and 65540 is 6554, or 0x199A, in
    // tens of Hz. 65537 fits none of these, so code 0 leaves the rate to STREAMINFO.
    struct RateCase {
        uint32_t rate;
        uint8_t code;
        Bytes field;
    } rates[] = {{44100, 9, {}},      {11025, 13, {0x2B, 0x11}},
                 {100000, 12, {100}}, {65540, 14, {0x19, 0x9A}},
                 {65537, 0, {}},      {8000, 4, {}},
                 {192000, 3, {}}};
    for (const RateCase &c : rates) {
        Encoder enc(c.rate, 1);
        auto frames = enc.encode(std::vector<int16_t>(100, 5), 1, true);
        ASSERT_EQ(frames.size(), 1u);
        const Bytes &f = frames[0];
        EXPECT_EQ(f[2], 0x60 | c.code) << c.rate;  // block-size code 6: 100 samples
        // Block sizes are stored less one, here in a single byte after the one-byte frame number.
        EXPECT_EQ(f[5], 99) << c.rate;
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 6 + (long)c.field.size()), c.field) << c.rate;
    }
    Encoder thousand(48000, 1);
    auto frames = thousand.encode(std::vector<int16_t>(1000, 5), 1, true);
    // Size code 7 means a 16-bit block size, stored as 999 = 0x03E7; rate code 10 is 48 kHz.
    EXPECT_EQ(frames[0][2], 0x7A);
    EXPECT_EQ(frames[0][5], 0x03);
    EXPECT_EQ(frames[0][6], 0xE7);

    // Frame numbers 127 and 128.
    Encoder many(44100, 1);
    // Numbering starts at 0, so 129 blocks are needed to reach frame 128, the first whose number
    // takes two bytes, coded as in UTF-8.
    frames = many.encode(std::vector<int16_t>(129 * 4096, 0), 1, false);
    ASSERT_EQ(frames.size(), 129u);
    EXPECT_EQ(frames[127][4], 0x7F);
    EXPECT_EQ(frames[128][4], 0xC2);
    EXPECT_EQ(frames[128][5], 0x80);
}

TEST(FlacEncode, SmallBufferAndFlushRules)
{
    Encoder enc(44100, 2);
    std::vector<int16_t> noise(2 * 4096);
    std::mt19937 rng(2);
    for (auto &s : noise)
        s = (int16_t)rng();
    EXPECT_EQ(flac_push_samples(enc.e, noise.data(), 4096), 4096u);
    int64_t need = flac_encode_block(enc.e, enc.out.data(), enc.out.size(), nullptr);
    ASSERT_GT(need, 0);
    // The same noise again: frame number 1 is also one byte long, so this frame needs exactly as
    // many bytes as the first.
    flac_push_samples(enc.e, noise.data(), 4096);
    Bytes small(need - 1);
    // A buffer one byte short fails without using up the block or its frame number, so the retry
    // below gives the complete frame.
    EXPECT_EQ(flac_encode_block(enc.e, small.data(), small.size(), nullptr), -3);
    uint64_t first = 0;
    EXPECT_EQ(flac_encode_block(enc.e, enc.out.data(), enc.out.size(), &first), need);
    EXPECT_EQ(first, 4096u);
    EXPECT_EQ(enc.out[4], 1) << "frame number 1, written once";

    EXPECT_EQ(flac_flush(enc.e, enc.out.data(), enc.out.size(), nullptr), 0);
    EXPECT_EQ(flac_push_samples(enc.e, noise.data(), 10), 10u) << "an empty flush ends nothing";
    // A block of 10 samples is short, and only the last block may be, so from here on pushes
    // accept nothing.
    EXPECT_GT(flac_flush(enc.e, enc.out.data(), enc.out.size(), nullptr), 0);
    EXPECT_EQ(flac_push_samples(enc.e, noise.data(), 10), 0u);
    EXPECT_EQ(flac_flush(enc.e, enc.out.data(), enc.out.size(), nullptr), 0);
    // Two full blocks and the 10 flushed samples; the refused push is not counted.
    EXPECT_EQ(flac_total_samples(enc.e), 8192u + 10);

    int error = 0;
    // One above 655350, the highest rate that 16 bits can give in tens of Hz.
    EXPECT_EQ(flac_encoder_create(655351, 1, &error), nullptr);
    EXPECT_EQ(error, -7);
    EXPECT_EQ(flac_encoder_create(44100, 3, &error), nullptr);
    EXPECT_EQ(flac_encode_block(nullptr, enc.out.data(), 10, nullptr), -7);
}

// Signals that exercise every subframe kind and mode.
std::vector<int16_t> signal(int channels, size_t frames, uint32_t seed)
{
    std::vector<int16_t> s((size_t)channels * frames);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < frames; i++) {
        // Each kind lasts 3000 frames and the cycle 18000. As 3000 does not divide 4096, blocks
        // also mix kinds: the first holds tones and then noise.
        size_t part = i / 3000 % 6;
        for (int c = 0; c < channels; c++) {
            double t = (double)i;
            int v;
            switch (part) {
            case 0:  // tones, different per channel
                v = (int)(12000 * std::sin(t / (20 + 7 * c)));
                break;
            case 1:  // full-scale noise
                v = (int)(int16_t)rng();
                break;
            case 2:  // silence
                v = 0;
                break;
            case 3:  // identical channels
                v = (int)(9000 * std::sin(t / 13));
                break;
            case 4:  // extremes alternating
                // With two channels the signs are opposite, so their difference is 65535 either
                // way and a side channel needs 17 bits.
                v = (i + (size_t)c) & 1 ? 32767 : -32768;
                break;
            default:  // coarse steps with wasted bits
                v = ((int)(rng() % 512) - 256) * 64;
                break;
            }
            s[i * (size_t)channels + (size_t)c] = (int16_t)v;
        }
    }
    return s;
}

struct StreamCase {
    uint32_t rate;
    int channels;
    size_t frames;
};

// GoogleTest finds this by its name and argument type and uses it to show the parameter in its
// messages.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.rate << " Hz x " << c.channels;
}

class FlacStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FlacStream, FlacToolVerifiesAndDecodesTheSamples)
{
    REC_NEED_TOOL("flac");
    const StreamCase c = GetParam();
    std::vector<int16_t> samples = signal(c.channels, c.frames, c.rate);
    Encoder enc(c.rate, c.channels);
    auto frames = enc.encode(samples, c.channels, true);
    // Our decoder gives the samples back, frame by frame.
    flac_decoder_t *dec = flac_decoder_create(nullptr);
    std::vector<int16_t> ours;
    std::vector<int16_t> buf(4096 * 2);
    for (const Bytes &f : frames) {
        uint64_t consumed = 0;
        // The capacity of 4096 and the result n count samples per channel, so the buffer has twice
        // that room and n is multiplied by the channels below.
        int64_t n = flac_decode_frame(dec, f.data(), f.size(), buf.data(), 4096, &consumed);
        ASSERT_GT(n, 0) << flac_decoder_error(dec);
        EXPECT_EQ(consumed, f.size());
        EXPECT_EQ(flac_decoder_channels(dec), c.channels);
        ours.insert(ours.end(), buf.begin(), buf.begin() + n * c.channels);
    }
    flac_decoder_delete(dec);
    EXPECT_TRUE(ours == samples);

    // After the marker, 0x80 says this is the last metadata block and of type 0, STREAMINFO; 0x22
    // is its length of 34 bytes.
    Bytes file = {'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22};
    file.resize(8 + 34);
    // Filled in after encoding, because STREAMINFO describes the whole stream, its total sample
    // count included.
    flac_streaminfo(enc.e, file.data() + 8);
    for (const Bytes &f : frames)
        file.insert(file.end(), f.begin(), f.end());
    tqtest::TempDir dir;
    std::string path = dir.file("s.flac");
    ASSERT_TRUE(tqtest::write_file(path, file));
    rectest::sh("flac -s -t '" + path + "' 2>&1");
    std::string raw = dir.file("s.raw");
    // Signed little-endian output has the layout of int16_t in memory on a little-endian host,
    // which lets memcmp compare the samples directly.
    rectest::sh("flac -s -d --force-raw-format --endian=little --sign=signed -o '" + raw + "' '" +
                path + "' 2>&1");
    Bytes decoded = tqtest::read_file(raw);
    ASSERT_EQ(decoded.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(decoded.data(), samples.data(), decoded.size()), 0);
}

// The lengths cover different endings: 40000 is nine blocks and 3136 samples, 4096 * 3 ends on a
// block boundary so the flush adds nothing, and 3001 never fills a block.
INSTANTIATE_TEST_SUITE_P(Streams, FlacStream,
                         ::testing::Values(StreamCase{44100, 2, 40000}, StreamCase{22050, 1, 19000},
                                           StreamCase{11025, 2, 4096 * 3},
                                           StreamCase{100000, 2, 5000}, StreamCase{65537, 1, 3001}),
                         [](const auto &info) {
                             // Test names must be unique, so two cases may not share both rate and
                             // channels even if their lengths differ.
                             return std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels);
                         });

}  // namespace
