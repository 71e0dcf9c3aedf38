#include "host/host_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class HostAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_audio_open(44100, 2);
        host_audio_configure(44100, false, 1.0f);
    }
    void TearDown() override
    {
        host_audio_open(0, 1);
        host_audio_configure(0, false, 1.0f);
    }
    static std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out((size_t)frames * 2, 0x5555);
        EXPECT_EQ(host_audio_pull(out.data(), frames), frames);
        return out;
    }
};

TEST_F(HostAudio, EmptyRingAndBadArgumentsGiveSilenceOrNothing)
{
    std::vector<int16_t> out = pull(512);
    for (int16_t s : out)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(host_audio_pull(nullptr, 16), 0);
    EXPECT_EQ(host_audio_pull(out.data(), 0), 0);
    host_audio_write(nullptr, 10, 7);
    host_audio_write(out.data(), -1, 7);
    EXPECT_EQ(host_audio_pushed_frames(), 0u);
}

TEST_F(HostAudio, EqualRatesPassThroughScaledByTheVolumeStep)
{
    const int16_t in[6] = {1000, -1000, 32767, -32768, 7, -7};
    struct Case {
        int step;
        int16_t expect[6];
    } cases[] = {
        {7, {1000, -1000, 32767, -32768, 7, -7}},
        {9, {1000, -1000, 32767, -32768, 7, -7}},
        {0, {0, 0, 0, 0, 0, 0}},
        {-3, {0, 0, 0, 0, 0, 0}},
        {1, {143, -143, 4681, -4681, 1, -1}},
    };
    for (const Case &c : cases) {
        host_audio_reset();
        host_audio_write(in, 3, c.step);
        std::vector<int16_t> out = pull(4);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(out[i], c.expect[i]) << "step " << c.step << " sample " << i;
        EXPECT_EQ(out[6], 0);  // underrun tail is silence
    }
    EXPECT_EQ(host_audio_pushed_frames(), 15u);
}

TEST_F(HostAudio, MonoFillsBothChannelsAndVolumeAndMuteApplyOnPull)
{
    host_audio_open(44100, 1);
    const int16_t in[2] = {20000, -20000};
    host_audio_write(in, 2, 7);
    host_audio_set_volume(0.5f);
    std::vector<int16_t> out = pull(1);
    EXPECT_EQ(out[0], 10000);
    EXPECT_EQ(out[1], 10000);
    host_audio_set_volume(7.0f);  // clamped to 1
    host_audio_set_muted(true);
    out = pull(1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    host_audio_set_muted(false);
    out = pull(1);  // the muted pull consumed the frame
    EXPECT_EQ(out[0], 0);
}

TEST_F(HostAudio, OverfullRingKeepsTheNewestFrames)
{
    std::vector<int16_t> in(20000 * 2);
    for (int i = 0; i < 20000; i++)
        in[2 * i] = in[2 * i + 1] = (int16_t)i;
    host_audio_write(in.data(), 20000, 7);
    std::vector<int16_t> out = pull(HOST_AUDIO_FRAMES + 1);
    for (uint32_t k = 0; k < HOST_AUDIO_FRAMES; k++)
        ASSERT_EQ(out[2 * k], (int16_t)(3616 + k)) << k;
    EXPECT_EQ(out[2 * HOST_AUDIO_FRAMES], 0);
}

// A ramp at the classic 22254 Hz rate, written in blocks while the host pulls
// in other-sized chunks, so the ring wraps several times: every output frame
// k must be the ramp's value at input position k * ratio (linear
// interpolation of a line is exact), apart from the last frame of each block
// where the next input is not known yet. A lost or repeated output frame
// would shift every later one by half a step.
TEST_F(HostAudio, ResamplingIsContinuousAcrossBlocksAndRingWrap)
{
    host_audio_open(22254, 1);
    const double ratio = 22254.0 / 44100.0;
    const int total = 30000, block = 997;
    const size_t produced = (size_t)std::ceil(total / ratio);
    std::vector<int16_t> out;
    for (int start = 0; start < total; start += block) {
        int n = std::min(block, total - start);
        std::vector<int16_t> in((size_t)n);
        for (int i = 0; i < n; i++)
            in[(size_t)i] = (int16_t)(start + i);
        host_audio_write(in.data(), n, 7);
        // Pull exactly what the ring holds, so its positions move round it.
        size_t want = (size_t)std::ceil((start + n) / ratio) - out.size();
        std::vector<int16_t> got(want * 2);
        host_audio_pull(got.data(), (int)want);
        for (size_t k = 0; k < want; k++)
            out.push_back(got[2 * k]);
    }
    int16_t after[2];
    host_audio_pull(after, 1);
    EXPECT_EQ(after[0], 0) << "the ring held more frames than the rate allows";
    ASSERT_EQ(out.size(), produced);
    EXPECT_NEAR((double)produced / total, 44100.0 / 22254.0, 0.001);
    int exact = 0;
    for (size_t k = 0; k < out.size(); k++) {
        double x = k * ratio;
        double expect = std::nearbyint(x);
        int i = (int)x;
        bool block_end = (i + 1) % block == 0 || i + 1 == total;
        if (block_end) {
            ASSERT_LE(std::fabs(out[k] - x), 1.0) << k;
            continue;
        }
        if (std::fabs(x - std::floor(x) - 0.5) < 1e-6)
            continue;
        ASSERT_EQ(out[k], expect) << "output frame " << k;
        exact++;
    }
    EXPECT_GT(exact, 50000);
    EXPECT_EQ(host_audio_pushed_frames(), (uint64_t)total);
    EXPECT_EQ(host_audio_guest_rate(), 22254u);
}

// A 1 kHz tone at 22254 Hz comes out as a 1 kHz tone at 48000 Hz.
TEST_F(HostAudio, ResampledToneKeepsItsFrequency)
{
    host_audio_configure(48000, false, 1.0f);
    host_audio_open(22254, 2);
    const int frames = 22254;  // one second
    std::vector<int16_t> in((size_t)frames * 2);
    for (int i = 0; i < frames; i++)
        in[2 * i] = in[2 * i + 1] =
            (int16_t)std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 22254.0));
    std::vector<int16_t> out;
    for (int start = 0; start < frames; start += 2000) {
        int n = std::min(2000, frames - start);
        host_audio_write(in.data() + 2 * start, n, 7);
        std::vector<int16_t> got(8000 * 2);
        int held = 0;
        host_audio_pull(got.data(), 8000);
        for (int k = 0; k < 8000; k++)
            if (got[2 * k] != 0 || got[2 * k + 1] != 0)
                held = k + 1;
        out.insert(out.end(), got.begin(), got.begin() + 2 * held);
    }
    size_t n = out.size() / 2;
    EXPECT_NEAR((double)n, 48000.0, 60.0);
    int rising = 0;
    for (size_t k = 1; k < n; k++)
        if (out[2 * (k - 1)] < 0 && out[2 * k] >= 0)
            rising++;
    EXPECT_NEAR(rising, 1000, 2);
}

}  // namespace
