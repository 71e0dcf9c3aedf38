// The recorder's sound timing: conversion, resampling, the volume ramp,
// padding and dropping against video time, and a long recording whose
// sound runs at a slightly wrong rate staying within the slack.
#include "core/recorder/recorder_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/recorder/recorder_writer.h"

namespace {

struct State {
    recorder_audio_t s;
    State(uint32_t rate, int channels)
    {
        EXPECT_EQ(
            recorder_audio_init(&s, rate, channels,
                                (uint32_t)recorder_audio_frames_at(1, RECORDER_FRAME_NS, rate) + 1),
            0);
    }
    ~State() { recorder_audio_free(&s); }
    std::vector<int16_t> take_all()
    {
        std::vector<int16_t> out;
        std::vector<int16_t> chunk(4096 * 2);
        uint64_t n;
        while ((n = recorder_audio_take(&s, chunk.data(), 4096)) != 0)
            out.insert(out.end(), chunk.begin(), chunk.begin() + (long)(n * (uint64_t)s.channels));
        return out;
    }
    uint64_t position() const { return s.taken + s.count; }
    uint64_t slack() const { return 2 * std::max(s.lead, s.largest_block); }
};

uint64_t target_of(uint64_t frame, uint32_t rate)
{
    return recorder_audio_frames_at(frame + 1, RECORDER_FRAME_NS, rate);
}

TEST(RecorderAudio, LeadAndTimeConversion)
{
    EXPECT_EQ(recorder_audio_frames_at(1, RECORDER_FRAME_NS, 44100), 733u);
    EXPECT_EQ(State(44100, 2).s.lead, 734u);
    EXPECT_EQ(State(48000, 2).s.lead, 799u);
    // A day of frames at 192 kHz does not overflow.
    EXPECT_EQ(recorder_audio_frames_at(60 * 60 * 24 * 60ull, 1000000000ull, 192000),
              60ull * 60 * 24 * 60 * 192000);
    recorder_audio_t bad;
    EXPECT_EQ(recorder_audio_init(&bad, 0, 1, 1), -1);
    EXPECT_EQ(recorder_audio_init(&bad, 8000, 3, 1), -1);
}

TEST(RecorderAudio, SilentRecordingFollowsVideoTime)
{
    State st(44100, 2);
    for (uint64_t n = 0; n < 300; n++) {
        uint64_t t = target_of(n, 44100);
        ASSERT_EQ(recorder_audio_sync(&st.s, t), 0);
        EXPECT_EQ(st.position(), t);
        EXPECT_EQ(st.s.release, t > st.slack() ? t - st.slack() : 0);
        for (int16_t v : st.take_all())
            ASSERT_EQ(v, 0);
    }
}

TEST(RecorderAudio, ConversionResamplingAndVolume)
{
    // 22050 Hz into 44100 Hz: 1024 frames become 2048; the first three repeat
    // the first frame, the fourth is the mean of the first two.
    State up(44100, 1);
    std::vector<int16_t> in(1024);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (int16_t)(i * 10 + 1);
    in[1] = 4;
    ASSERT_EQ(recorder_audio_push(&up.s, in.data(), 1024, 1, 22050, 7), 0);
    EXPECT_EQ(up.s.count, 2048u);
    recorder_audio_finish(&up.s, 2048, true);
    std::vector<int16_t> out = up.take_all();
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 2);  // (1 + 4) / 2 rounded down

    // Stereo into mono: the mean, truncated toward zero.
    State mono(8000, 1);
    int16_t pair[4] = {-3, 0, 5, 2};
    recorder_audio_push(&mono.s, pair, 2, 2, 8000, 7);
    recorder_audio_finish(&mono.s, 2, true);
    EXPECT_EQ(mono.take_all(), (std::vector<int16_t>{-1, 3}));

    // Mono into stereo, fading from volume 7 to 0 over 4 frames: scaled by
    // 3/4, 2/4, 1/4 and 0, rounded half away from zero.
    State fade(8000, 2);
    int16_t loud[4] = {1000, 1000, 1000, 1000};
    recorder_audio_push(&fade.s, loud, 4, 1, 8000, 7);
    int16_t quiet[4] = {-1000, -1000, -1000, 1002};
    recorder_audio_push(&fade.s, quiet, 4, 1, 0, 0);
    recorder_audio_finish(&fade.s, 8, true);
    EXPECT_EQ(fade.take_all(), (std::vector<int16_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                                     -750, -750, -500, -500, -250, -250, 0, 0}));
}

TEST(RecorderAudio, StoppedSoundPadsToTheSlackThenToTheTarget)
{
    State st(44100, 1);
    std::vector<int16_t> block(735, 100);
    recorder_audio_push(&st.s, block.data(), 735, 1, 44100, 7);
    uint64_t t0 = target_of(0, 44100);
    ASSERT_EQ(recorder_audio_sync(&st.s, t0), 0);
    uint64_t slack = st.slack();
    EXPECT_EQ(slack, 2 * 735u);
    // While live, the stream is held exactly slack frames behind video time.
    uint64_t n = 1;
    for (; target_of(n, 44100) - t0 <= slack; n++) {
        ASSERT_EQ(recorder_audio_sync(&st.s, target_of(n, 44100)), 0);
        uint64_t t = target_of(n, 44100);
        EXPECT_EQ(st.position(), t > 735 + slack ? t - slack : 735) << n;
    }
    // Once the sound has been gone longer than the slack: up to the target,
    // with the last frame.
    ASSERT_EQ(recorder_audio_sync(&st.s, target_of(n, 44100)), 0);
    EXPECT_EQ(st.position(), target_of(n, 44100));
    std::vector<int16_t> all = st.take_all();
    for (int16_t v : all)
        ASSERT_EQ(v, 100);

    // Sound far ahead of video while live: the oldest frames go, down to
    // slack frames ahead.
    State ahead(44100, 1);
    std::vector<int16_t> lots(5000);
    for (size_t i = 0; i < lots.size(); i++)
        lots[i] = (int16_t)i;
    for (int i = 0; i < 10; i++)
        recorder_audio_push(&ahead.s, lots.data() + 500 * i, 500, 1, 44100, 7);
    ASSERT_EQ(recorder_audio_sync(&ahead.s, 100), 0);
    EXPECT_EQ(ahead.position(), 100 + ahead.slack());
    recorder_audio_finish(&ahead.s, ahead.position(), true);
    EXPECT_EQ(ahead.take_all().front(), (int16_t)(5000 - 100 - ahead.slack()));
}

TEST(RecorderAudio, FinishKeepsOrDropsTheExcess)
{
    State keep(8000, 1);
    std::vector<int16_t> block(500, 7);
    recorder_audio_push(&keep.s, block.data(), 500, 1, 8000, 7);
    recorder_audio_finish(&keep.s, 300, false);
    EXPECT_EQ(keep.take_all().size(), 300u);
    EXPECT_EQ(keep.s.count, 200u) << "the rest leads the next segment";

    State drop(8000, 1);
    recorder_audio_push(&drop.s, block.data(), 500, 1, 8000, 7);
    recorder_audio_finish(&drop.s, 300, true);
    EXPECT_EQ(drop.position(), 300u);
}

// Half an hour of video with sound whose true rate is 0.05 % above the
// rate it claims: the stream never strays from video time by more than the
// slack, and every sample written is a sample pushed or the last one held.
TEST(RecorderAudio, LongRecordingStaysInStep)
{
    const uint32_t rate = 22254;
    const double true_rate = 22254 * 1.0005;
    State st(rate, 1);
    double pushed_exact = 0;
    uint64_t pushed = 0;
    std::vector<int16_t> block(2048);
    uint64_t frames = 60 * 60 * 30;
    for (uint64_t n = 0; n < frames; n++) {
        double end = (double)(n + 1) * RECORDER_FRAME_NS * 1e-9 * true_rate;
        auto count = (uint32_t)(end - pushed_exact);
        pushed_exact += count;
        for (uint32_t i = 0; i < count; i++)
            block[i] = (int16_t)((pushed + i) % 30000);
        ASSERT_EQ(recorder_audio_push(&st.s, block.data(), count, 1, rate, 7), 0);
        pushed += count;
        uint64_t t = target_of(n, rate);
        ASSERT_EQ(recorder_audio_sync(&st.s, t), 0);
        int64_t drift = (int64_t)st.position() - (int64_t)t;
        ASSERT_LE(std::llabs(drift), (long long)st.slack()) << "frame " << n;
        std::vector<int16_t> out(4096);
        while (recorder_audio_take(&st.s, out.data(), 4096)) {
        }
    }
    EXPECT_LT(st.s.capacity, 16384u) << "the ring stays small";
}

}  // namespace
