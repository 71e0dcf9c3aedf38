// AMIC's sound output on a booted PDM machine: the registers, the codec
// registers behind them, the play position, the half-done flags with their
// overruns and interrupt, and a tone played from RAM into the sound capture,
// checked as a WAV by sox and an independent reader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/object/value.h"
#include "core/peripherals/sound/awacs.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "machines/pdm/amic.h"
#include "pdm_fixture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"

namespace {

using pdmtest::board;

constexpr uint32_t kSound = 0x14000;

class AmicSound : public pdmtest::Pdm {
protected:
    amic_t &amic() { return board(m)->amic; }
    void snd(uint32_t r, uint8_t v) { io(kSound + r, v); }
    uint8_t snd(uint32_t r) { return io(kSound + r); }
    uint32_t position() { return (uint32_t)snd(0x0C) << 16 | (uint32_t)snd(0x0D) << 8 | snd(0x0E); }
    void frames(uint32_t n)
    {
        snd(0x08, (uint8_t)(n >> 8));
        snd(0x09, (uint8_t)n);
    }
    // Sets the DMA base so that the halves lie at base + $10000 and $12000.
    void base(uint32_t b)
    {
        io(0x31000, (uint8_t)(b >> 24));
        io(0x31001, (uint8_t)(b >> 16));
    }
    void put16(uint32_t address, int16_t v)
    {
        ram(address)[0] = (uint8_t)((uint16_t)v >> 8);
        ram(address)[1] = (uint8_t)v;
    }
    uint64_t sound_attr(const char *name)
    {
        value_t v = tqtest::path_get((std::string("machine.sound.") + name).c_str());
        bool ok = false;
        uint64_t u = value_to_uint(&v, &ok);
        if (!ok)
            u = (uint64_t)value_to_int(&v, &ok);
        value_free(&v);
        EXPECT_TRUE(ok) << name;
        return u;
    }
};

TEST_F(AmicSound, FramesRateAndCodecRegisters)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    struct Case {
        uint8_t hi, lo;
        uint32_t frames;
    };
    for (const Case &c :
         {Case{0, 0, 2048}, Case{0x0F, 0xFF, 2047}, Case{0x01, 0x00, 256}, Case{0x00, 0x10, 16}}) {
        snd(0x08, c.hi);
        snd(0x09, c.lo);
        EXPECT_EQ(amic_sound_frames(&amic()), c.frames) << (int)c.hi << " " << (int)c.lo;
    }
    for (const auto &[value, rate] :
         {std::pair<uint8_t, uint32_t>{0x05, 44100}, {0x03, 22050}, {0x04, 44100}, {0x00, 22050}}) {
        amic().sound[0x10] = value;
        EXPECT_EQ(amic_sound_rate(&amic()), rate) << (int)value;
    }
    amic().sound[0x10] = 0;

    snd(0x01, 0x47);
    snd(0x02, 0x89);
    snd(0x00, 0x80);
    EXPECT_EQ(amic().codec[4], 0x789);
    EXPECT_EQ(snd(0x00), 0x00) << "bit 7 is not kept";
    snd(0x01, 0x1F);
    snd(0x00, 0x05);
    EXPECT_EQ(amic().codec[1], 0) << "without bit 7 nothing is sent";
    EXPECT_EQ(snd(0x00), 0x05);
    EXPECT_EQ(sound_attr("volume"), 7u - ((0x789 >> 7) & 7));
}

TEST_F(AmicSound, PositionFlagsAndOverruns)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    EXPECT_EQ(position(), 0u) << "stopped";
    frames(0);
    snd(0x10, 0x01);  // 2048 frames at 22050 Hz
    EXPECT_EQ(position(), 0x010000u);
    EXPECT_EQ(sound_attr("out_enabled"), 1u);
    run_ns(2048 * 1e9 / 22050 + 2048 * 1e9 / 22050 / 2 + 30000);
    EXPECT_EQ(amic().sound_half, 1);
    EXPECT_EQ(position(), 0x013000u);
    EXPECT_EQ(snd(0x18) & 0xE0, 0x40) << "half 0 done";

    // Short halves; half 0 done again before the guest acknowledged it is an
    // overrun.
    snd(0x10, 0x00);
    EXPECT_EQ(snd(0x18) & 0x20, 0x20) << "stopping sets bit 5";
    snd(0x18, 0xE4);  // clear the flags, enable half 0's
    EXPECT_EQ(snd(0x18), 0x04);
    frames(16);
    snd(0x10, 0x05);  // 44100 Hz
    double half = 16 * 1e9 / 44100;
    run_ns(half + 500);
    EXPECT_EQ(snd(0x18), 0x44);
    EXPECT_EQ(io(0x2A00A), 0x02) << "the sound flag byte";
    EXPECT_EQ(board(m)->sources & AMIC_SRC_DMA, AMIC_SRC_DMA);
    run_ns(half);
    EXPECT_EQ(snd(0x18), 0xC4);
    run_ns(half);
    EXPECT_EQ(amic().overruns, 1u);
    EXPECT_EQ(snd(0x18), 0xE4) << "bit 6 stays, bit 5 set";
    EXPECT_EQ(sound_attr("overruns"), 1u);
    snd(0x18, 0x44);  // acknowledge half 0
    EXPECT_EQ(io(0x2A00A), 0x00);
    EXPECT_EQ(board(m)->sources & AMIC_SRC_DMA, 0);
    snd(0x10, 0x00);
    EXPECT_FALSE(scheduler_is_pending(m->scheduler, amic_sound_event));
}

TEST_F(AmicSound, ToneReachesTheCapture)
{
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_NE(boot("pm6100", 16), nullptr);
    // 900 Hz at 44100 Hz: a 49-frame square wave, 36 periods to a half, so
    // the two halves loop without a seam. Left at a quarter of full scale
    // through 6 dB of codec attenuation, right at an eighth without.
    constexpr uint32_t kFrames = 1764;
    base(0x00400000);
    for (uint32_t i = 0; i < 2 * kFrames; i++) {
        bool high = i % 49 < 25;
        uint32_t at = 0x00410000 + (i < kFrames ? 4 * i : 0x2000 + 4 * (i - kFrames));
        put16(at, high ? 8192 : -8192);
        put16(at + 2, high ? 4096 : -4096);
    }
    snd(0x01, 0x41);  // codec register 4: left attenuation step 4
    snd(0x02, 0x00);
    snd(0x00, 0x80);
    frames(kFrames);
    using soundtest::Owned;
    ASSERT_EQ(Owned{soundtest::call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    snd(0x10, 0x05);
    run_ns(20 * kFrames * 1e9 / 44100 + 1000);
    std::string wav = dir.file("tone.wav");
    Owned got{soundtest::call("machine.sound.capture.stop", {val_str(wav.c_str())})};
    ASSERT_EQ(got.v.kind, (uint32_t)VK_UINT) << soundtest::error_of(got.v);
    EXPECT_EQ(got.v.u, 20u * kFrames);
    EXPECT_EQ(soundtest::oracle("info " + wav), "2 44100 2 " + std::to_string(20 * kFrames) + "\n");

    std::string left = dir.file("left.wav"), out;
    ASSERT_EQ(
        soundtest::run(std::string(soundtest::kSox) + " " + wav + " " + left + " remix 1", &out), 0)
        << out;
    EXPECT_NEAR(std::atof(soundtest::oracle("freq " + left).c_str()), 900.0, 0.5);
    EXPECT_NEAR(soundtest::sox_stat(wav, 1, "Maximum amplitude"), 0.25 * 0.501, 0.002);
    EXPECT_NEAR(soundtest::sox_stat(wav, 2, "Maximum amplitude"), 0.125, 0.001);
    EXPECT_EQ(sound_attr("frames"), 20u * kFrames);
    // The low half of the square, scaled with an arithmetic shift, is the loudest.
    EXPECT_EQ((int64_t)sound_attr("peak"), -((-8192 * (int64_t)awacs_gain(4)) >> 16));
    EXPECT_EQ(sound_attr("sample_rate"), 44100u);

    // Muted through codec register 1 bit 7: the halves still complete, silent.
    snd(0x01, 0x10);
    snd(0x02, 0x80);
    snd(0x00, 0x80);
    EXPECT_EQ(sound_attr("enabled"), 0u);
    ASSERT_EQ(Owned{soundtest::call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    run_ns(2 * kFrames * 1e9 / 44100 + 1000);
    std::string quiet = dir.file("quiet.wav");
    Owned silent{soundtest::call("machine.sound.capture.stop", {val_str(quiet.c_str())})};
    ASSERT_EQ(silent.v.kind, (uint32_t)VK_UINT) << soundtest::error_of(silent.v);
    EXPECT_EQ(silent.v.u, 2u * kFrames);
    EXPECT_EQ(soundtest::sox_stat(quiet, 1, "Maximum amplitude"), 0.0);
}

TEST_F(AmicSound, ACheckpointKeepsPlaying)
{
    ASSERT_NE(boot("pm6100", 16), nullptr);
    frames(64);
    snd(0x10, 0x05);
    run_ns(3 * 64 * 1e9 / 44100 + 1000);
    uint64_t played = amic().frames_played;
    EXPECT_EQ(played, 3u * 64);
    ASSERT_NE(round_trip(), nullptr);
    EXPECT_EQ(amic().frames_played, played);
    ASSERT_TRUE(scheduler_is_pending(m->scheduler, amic_sound_event));
    run_ns(2 * 64 * 1e9 / 44100);
    EXPECT_EQ(amic().frames_played, played + 2 * 64);
}

}  // namespace
