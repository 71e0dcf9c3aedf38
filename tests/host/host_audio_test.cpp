// The host audio ring: the direct and the resampling path, the volume step,
// mono spread to both channels, the overrun rule (the newest frames win) and
// silence for what the reader finds missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/host_audio.h"

namespace {

typedef std::vector<int16_t> Samples;

// Pulls n stereo frames.
Samples pull(int n)
{
    Samples out((size_t)n * 2, 0x5555);
    EXPECT_EQ(host_audio_pull(out.data(), n), n);
    return out;
}

class HostAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_audio_open(HOST_AUDIO_DEFAULT_HOST_RATE, 1);
        host_audio_reset();
    }
    void TearDown() override { host_audio_reset(); }
};

}  // namespace

TEST_F(HostAudio, DirectPathScalesByTheVolumeStepAndSpreadsMono)
{
    struct Case {
        int volume;
        int16_t in, out;
    };
    // Step 7 (and anything above) copies; lower steps scale by step / 7 and
    // round to the nearest integer; negative steps count as 0.
    const Case cases[] = {{7, -32768, -32768}, {9, 1001, 1001}, {6, 7000, 6000}, {1, -700, -100},
                          {1, 3, 0},           {3, 5, 2},       {0, 32767, 0},   {-2, 100, 0}};
    for (const Case &c : cases) {
        host_audio_write(&c.in, 1, c.volume);
        Samples got = pull(1);
        EXPECT_EQ(got, (Samples{c.out, c.out})) << "volume " << c.volume << " in " << c.in;
    }
    host_audio_open(44100, 2);
    const Samples stereo = {100, -200, 300, -400};
    host_audio_write(stereo.data(), 2, 7);
    EXPECT_EQ(pull(2), stereo);
}

TEST_F(HostAudio, NothingIsWrittenForNoSamplesAndMissingFramesReadAsSilence)
{
    uint64_t pushed = host_audio_pushed_frames();
    int16_t one = 5;
    host_audio_write(nullptr, 4, 7);
    host_audio_write(&one, 0, 7);
    host_audio_write(&one, -1, 7);
    EXPECT_EQ(host_audio_pushed_frames(), pushed);
    EXPECT_EQ(pull(3), Samples(6, 0));

    host_audio_write(&one, 1, 7);
    EXPECT_EQ(host_audio_pushed_frames(), pushed + 1);
    EXPECT_EQ(pull(2), (Samples{5, 5, 0, 0}));
    EXPECT_EQ(host_audio_pull(nullptr, 4), 0);
}

TEST_F(HostAudio, AFullRingDropsItsOldestFrames)
{
    const int extra = 100;
    Samples in(HOST_AUDIO_RING_FRAMES + extra);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (int16_t)(i % 30000);
    host_audio_write(in.data(), (int)in.size(), 7);
    Samples got = pull((int)HOST_AUDIO_RING_FRAMES + 1);
    for (uint32_t k = 0; k < HOST_AUDIO_RING_FRAMES; k++) {
        ASSERT_EQ(got[2 * k], in[k + extra]) << k;
        ASSERT_EQ(got[2 * k + 1], in[k + extra]) << k;
    }
    EXPECT_EQ(got[2 * HOST_AUDIO_RING_FRAMES], 0);
}

TEST_F(HostAudio, ResamplingInterpolatesAndCarriesItsPhaseAcrossBlocks)
{
    // 22050 Hz to 44100 Hz: every input frame, then the midpoint to the next
    // one; the last frame of a block has no successor in it and repeats.
    host_audio_open(22050, 1);
    EXPECT_EQ(host_audio_guest_rate(), 22050u);
    const Samples in = {0, 100, -100, 1000};
    host_audio_write(in.data(), 4, 7);
    Samples got = pull(8);
    const Samples mono = {0, 50, 100, 0, -100, 450, 1000, 1000};
    for (size_t k = 0; k < mono.size(); k++)
        EXPECT_EQ(got[2 * k], mono[k]) << k;

    // 3 to 2: one block, or the same samples split at any point, give the
    // same output, because the fractional position carries over.
    const Samples ramp = {0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400};
    host_audio_open(66150, 1);
    host_audio_write(ramp.data(), (int)ramp.size(), 7);
    Samples whole = pull(6);
    host_audio_open(66150, 1);
    host_audio_write(ramp.data(), 4, 7);
    host_audio_write(ramp.data() + 4, 5, 7);
    EXPECT_EQ(pull(6), whole);
    EXPECT_EQ(whole, (Samples{0, 0, 450, 450, 900, 900, 1350, 1350, 1800, 1800, 2250, 2250}));

    // Rate 0 falls back to the default guest rate.
    host_audio_open(0, 1);
    EXPECT_EQ(host_audio_guest_rate(), HOST_AUDIO_DEFAULT_GUEST_RATE);
    host_audio_set_rate(48000);
    EXPECT_EQ(host_audio_guest_rate(), 48000u);
    host_audio_set_rate(0);
    EXPECT_EQ(host_audio_guest_rate(), HOST_AUDIO_DEFAULT_GUEST_RATE);
}
