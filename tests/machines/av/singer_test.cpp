// Singer on a PSC and a RAM bus: block timing and the two buffer halves, the
// output attenuation and mute into the audio sink (a tone checked with sox),
// the input sources (tone, a sox-made WAV, silence) with gain, dither and
// the codec's input gain into guest memory, the `audioin` node and its
// errors, the capture written as a WAV, the level monitor and the advice,
// the frame overrun against the DSP, and the part "singer".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/cpu/mmu.h"
#include "core/object/obj_node.h"
#include "core/peripherals/av_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/dsp/av_dsp.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/peripherals/sound/wav.h"
#include "core/system.h"
#include "machines/av/av_board.h"
#include "machines/av/singer.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/shell_folder.h"
#include "support/test_support.h"

using namespace soundtest;

namespace {

using tqtest::LogCapture;

using avtest::kHz;
constexpr uint32_t kRam = 0x100000;
constexpr uint32_t kOut = 0x10000;
constexpr uint32_t kIn = 0x40000;

struct Block {
    int frames;
    uint32_t rate;
};
std::vector<int16_t> g_samples;
std::vector<Block> g_blocks;

void hook(const int16_t *samples, int frames, int channels, uint32_t rate, int)
{
    g_samples.insert(g_samples.end(), samples, samples + frames * channels);
    g_blocks.push_back({frames, rate});
}

// The codec's dither, as the hardware's input path adds it.
int dither(uint64_t pulled, uint32_t j)
{
    uint32_t x = (uint32_t)(2 * pulled + j) * 2654435761u;
    x = (x ^ (x >> 13)) * 1274126177u;
    x ^= x >> 16;
    return (int)(x % 3) - 1;
}

class Singer : public avtest::AvBench {
protected:
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x1000);
    av_singer_t *singer = nullptr;
    tqtest::TempDir tmp;

    void SetUp() override
    {
        AvBench::SetUp();
        ram.resize(kRam);  // the codec's buffers, through the bus view
        board.mmu = mmu_create(ram.data(), kRam, kRam, rom.data(), 0x1000, 0x40000000, 0x40001000);
        ASSERT_NE(board.mmu, nullptr);
        g_samples.clear();
        g_blocks.clear();
        audio_sink_set_record_hook(hook);
        singer = singer_init(&machine, nullptr);
        ASSERT_NE(singer, nullptr);
        board.singer = singer;
    }

    void TearDown() override
    {
        audio_sink_set_record_hook(nullptr);
        singer_free(singer);
        dsp_free(board.dsp);
        mmu_free(board.mmu);
        AvBench::TearDown();
    }

    void reg16(uint32_t offset, uint16_t v)
    {
        psc_write(psc, 0x200 + offset, (uint8_t)(v >> 8));
        psc_write(psc, 0x201 + offset, (uint8_t)v);
    }
    void reg32(uint32_t offset, uint32_t v)
    {
        reg16(offset, (uint16_t)(v >> 16));
        reg16(offset + 2, (uint16_t)v);
    }
    // sndComCtl, singerCtl, the buffer bases and the block length.
    void setup(uint16_t ctl, uint32_t singerctl, uint16_t frames)
    {
        reg16(0, ctl);
        reg32(4, singerctl);
        reg32(16, kIn);
        reg32(20, kOut);
        reg16(24, frames);
    }
    void put16(uint32_t a, int16_t v)
    {
        ram[a] = (uint8_t)((uint16_t)v >> 8);
        ram[a + 1] = (uint8_t)v;
    }
    int16_t at16(uint32_t a) const { return (int16_t)(ram[a] << 8 | ram[a + 1]); }
    // The input half the block at time t wrote.
    uint32_t input_half(uint64_t t_ns, uint32_t rate, uint32_t n) const
    {
        uint64_t w = t_ns * rate / 1000000000u / n;
        return kIn + 4 * (uint32_t)(1 - w % 2) * n;
    }
    // A file sox synthesises at the rate, with format options and the synth
    // effect.
    std::string make_wav(const std::string &name, int rate, const std::string &format,
                         const std::string &synth)
    {
        std::string path = tmp.file(name);
        std::string out;
        EXPECT_EQ(run(std::string(kSox) + " -r " + std::to_string(rate) + " -n " + format + " " +
                          path + " synth " + synth + " 2>&1",
                      &out),
                  0)
            << out;
        return path;
    }
};

TEST_F(Singer, RatesAndBlockLengths)
{
    struct Case {
        uint16_t rate_bits;
        uint16_t frames;
        uint32_t rate;
        int n;
    };
    for (Case c : {Case{0, 0, 24000, 240}, Case{1, 100, 32000, 100}, Case{2, 480, 48000, 480},
                   Case{3, 20000, 48000, 16384}}) {
        setup((uint16_t)(SINGER_OUT_ENABLE | c.rate_bits << 9), 0, c.frames);
        ms(1000);
        ASSERT_FALSE(g_blocks.empty());
        EXPECT_EQ(g_blocks.back().frames, c.n) << c.rate_bits;
        EXPECT_EQ(g_blocks.back().rate, c.rate) << c.rate_bits;
        EXPECT_EQ(audio_sink_rate(), c.rate);
    }
}

TEST_F(Singer, OutputPlaysTheOtherHalfWithAttenuation)
{
    constexpr uint32_t n = 240;
    for (uint32_t i = 0; i < n; i++) {
        put16(kOut + 4 * i, 1000);
        put16(kOut + 4 * i + 2, -2000);
        put16(kOut + 4 * (n + i), 3000);
        put16(kOut + 4 * (n + i) + 2, -4000);
    }
    setup(SINGER_OUT_ENABLE | 2 << 9, 2u << 8 | 5u << 4, n);
    ms(10);  // block 2 at 10 ms: half 1
    ASSERT_EQ(g_blocks.size(), 1u);
    const int64_t a2 = std::lround(65536.0 * std::pow(10.0, -3.0 / 20.0));
    const int64_t a5 = std::lround(65536.0 * std::pow(10.0, -7.5 / 20.0));
    EXPECT_EQ(singer_attenuation(2), (uint32_t)a2);
    EXPECT_EQ(g_samples[0], (int16_t)(3000 * a2 >> 16));
    EXPECT_EQ(g_samples[1], (int16_t)(-4000 * a5 >> 16));
    EXPECT_EQ(g_samples[2 * n - 1], g_samples[1]);
    ms(5);  // block 3: half 0
    ASSERT_EQ(g_blocks.size(), 2u);
    EXPECT_EQ(g_samples[2 * n], (int16_t)(1000 * a2 >> 16));
    EXPECT_EQ(singer->out_frames, 2 * n);
    EXPECT_EQ(singer->out_peak, (uint32_t)(3000 * a2 >> 16)) << "the larger of both channels";

    // Muted: the sink still gets n frames, all zero.
    reg32(4, 1u << 22);
    g_samples.clear();
    ms(5);
    ASSERT_EQ(g_samples.size(), 2 * n);
    for (int16_t v : g_samples)
        ASSERT_EQ(v, 0);
    // The node follows the registers.
    Owned muted{get("machine.sound.enabled")}, volume{get("machine.sound.volume")},
        frames{get("machine.sound.frames")}, rate{get("machine.sound.sample_rate")};
    EXPECT_FALSE(muted.v.b);
    EXPECT_EQ(value_to_uint(&volume.v, nullptr), 7u);
    EXPECT_EQ(value_to_uint(&frames.v, nullptr), 3 * n);
    EXPECT_EQ(value_to_uint(&rate.v, nullptr), 48000u);
    reg32(4, 5u << 9);
    Owned quieter{get("machine.sound.volume")};
    EXPECT_EQ(value_to_uint(&quieter.v, nullptr), 2u);
}

TEST_F(Singer, AToneInTheBufferIsHeardBySox)
{
    ASSERT_TRUE(have(kSox)) << kSox << " is missing: install the Debian package sox";
    // 1 kHz at 48 kHz repeats every 48 frames, so the halves join seamlessly.
    constexpr uint32_t n = 240;
    for (uint32_t i = 0; i < 2 * n; i++) {
        auto v = (int16_t)std::lround(16384 * std::sin(2 * M_PI * i / 48.0));
        put16(kOut + 4 * i, v);
        put16(kOut + 4 * i + 2, v);
    }
    setup(SINGER_OUT_ENABLE | 2 << 9, 4u << 4, n);  // right 6 dB down
    ms(1000);
    std::string path = tmp.file("tone.wav");
    ASSERT_EQ(wav_write(path.c_str(), g_samples.data(), g_samples.size(), 48000, 2), 0);
    EXPECT_NEAR(sox_stat(path, 1, "Rough   frequency"), 1000, 20);
    EXPECT_NEAR(sox_stat(path, 1, "Maximum amplitude"), 0.5, 0.001);
    EXPECT_NEAR(sox_stat(path, 2, "Maximum amplitude"), 0.5 * singer_attenuation(4) / 65536, 0.001);
}

TEST_F(Singer, ToneSourceWithDitherAndGains)
{
    Owned set_tone{set("machine.audioin.source", val_str("tone"))};
    ASSERT_NE(set_tone.v.kind, (uint32_t)VK_ERROR) << error_of(set_tone.v);
    constexpr uint32_t n = 240;
    setup(SINGER_IN_ENABLE | 1 << 9, 0, n);  // 32 kHz: a period of 53 frames
    ms(10);
    uint32_t d = input_half(10000000, 32000, n);
    for (uint32_t i = 0; i < n; i++) {
        int tone = (int)(i % 53) * 24000 / 53 - 12000;
        ASSERT_EQ(at16(d + 4 * i), tone + dither(0, 2 * i)) << i;
        ASSERT_EQ(at16(d + 4 * i + 2), tone + dither(0, 2 * i + 1)) << i;
    }
    EXPECT_EQ(singer->in_frames, n);

    // Half the level in percent, then the codec's own input gain on the left.
    Owned half{set("machine.audioin.gain", val_uint(4, 50))};
    reg32(4, 4u << 16);
    ms(8);
    uint64_t t = 15000000;  // blocks of 7.5 ms: the next starts at 15 ms
    d = input_half(t, 32000, n);
    const int64_t u4 = std::lround(65536.0 * std::pow(10.0, 6.0 / 20.0));
    EXPECT_EQ(singer_input_gain(4), (uint32_t)u4);
    EXPECT_EQ(singer_input_gain(15), 873937u);
    for (uint32_t i = 0; i < 4; i++) {
        int tone = (int)((n + i) % 53) * 24000 / 53 - 12000;
        int left = tone * 50 / 100 + dither(n, 2 * i);
        int right = tone * 50 / 100 + dither(n, 2 * i + 1);
        EXPECT_EQ(at16(d + 4 * i), (int16_t)(left * u4 >> 16)) << i;
        EXPECT_EQ(at16(d + 4 * i + 2), right) << i;
    }

    // A gain of 0 still carries the dither.
    Owned zero{set("machine.audioin.gain", val_uint(4, 0))};
    reg32(4, 0);
    ms(8);
    d = input_half(t + 7500000, 32000, n);
    bool some = false;
    for (uint32_t i = 0; i < 2 * n; i++) {
        int16_t v = at16(d + 2 * i);
        ASSERT_LE(std::abs(v), 1);
        some |= v != 0;
    }
    EXPECT_TRUE(some);
}

TEST_F(Singer, SoxMadeMonoWavPlaysOnBothChannelsThenSilence)
{
    ASSERT_TRUE(have(kSox)) << kSox << " is missing: install the Debian package sox";
    // 100 samples of a 440 Hz sine at 8 kHz, written by sox.
    std::string path = make_wav("sine.wav", 8000, "-b 16 -c 1", "100s sine 440 vol 0.5");
    std::vector<int> expected;
    {
        std::istringstream in(oracle("samples " + path));
        int v;
        while (in >> v)
            expected.push_back(v);
    }
    ASSERT_EQ(expected.size(), 100u);
    Owned loaded{call("machine.audioin.load", {val_str(path.c_str())})};
    ASSERT_EQ(loaded.v.kind, (uint32_t)VK_UINT) << error_of(loaded.v);
    EXPECT_EQ(loaded.v.u, 100u);
    Owned source{get("machine.audioin.source")};
    EXPECT_STREQ(source.v.s, "wav");
    constexpr uint32_t n = 240;
    setup(SINGER_IN_ENABLE, 0, n);
    ms(10);
    uint32_t d = input_half(10000000, 24000, n);
    for (uint32_t i = 0; i < n; i++) {
        int want = i < 100 ? expected[i] : 0;
        ASSERT_EQ(at16(d + 4 * i), want + dither(0, 2 * i)) << i;
        ASSERT_EQ(at16(d + 4 * i + 2), want + dither(0, 2 * i + 1)) << i;
    }
    Owned position{get("machine.audioin.position")};
    EXPECT_EQ(position.v.u, 100u);
    Owned rewound{call("machine.audioin.rewind")};
    EXPECT_EQ(singer->wav_position, 0u);
    ms(10);
    d = input_half(20000000, 24000, n);
    EXPECT_EQ(at16(d), expected[0] + dither(n, 0)) << "replayed from the start";
}

TEST_F(Singer, AudioinRefusesBadValues)
{
    tqtest::expect_class_clean(singer->audioin_node->cls);
    tqtest::expect_class_clean(singer->capture_node->cls);
    struct Case {
        const char *path;
        value_t value;
        const char *error;
    };
    for (Case c : {Case{"machine.audioin.source", val_str("radio"),
                        "audioin.source: want none|tone|wav|host, got 'radio'"},
                   Case{"machine.audioin.gain", val_uint(4, 801), "audioin.gain: percent 0-800"}}) {
        Owned r{set(c.path, c.value)};
        EXPECT_NE(error_of(r.v).find(c.error), std::string::npos) << error_of(r.v);
    }
    Owned wav{set("machine.audioin.source", val_str("wav"))};
    Owned source{get("machine.audioin.source")};
    EXPECT_STREQ(source.v.s, "none") << "no WAV loaded";
    std::string missing = tmp.file("missing.wav");
    Owned load{call("machine.audioin.load", {val_str(missing.c_str())})};
    EXPECT_NE(error_of(load.v).find("audioin.load: cannot load '" + missing + "' as a PCM16 WAV"),
              std::string::npos)
        << error_of(load.v);
    // An 8-bit WAV is refused too, and the inject message names itself.
    std::string eight = make_wav("eight.wav", 8000, "-b 8 -c 1", "10s sine 440");
    Owned inject{call("machine.audioin.inject", {val_str(eight.c_str())})};
    EXPECT_NE(error_of(inject.v).find("audioin.inject: cannot load"), std::string::npos)
        << error_of(inject.v);
    Owned stop{call("machine.audioin.capture.stop", {val_str(tmp.file("x.wav").c_str())})};
    EXPECT_NE(error_of(stop.v).find("audioin.capture.stop: nothing captured"), std::string::npos)
        << error_of(stop.v);
    struct Sense {
        const char *source;
        bool connected;
    };
    for (Sense s : {Sense{"none", false}, Sense{"tone", true}, Sense{"host", false}}) {
        Owned r{set("machine.audioin.source", val_str(s.source))};
        Owned c{get("machine.audioin.connected")};
        EXPECT_EQ(c.v.b, s.connected) << s.source;
    }
}

TEST_F(Singer, CaptureWritesWhatTheGuestWasFed)
{
    Owned tone{set("machine.audioin.source", val_str("tone"))};
    setup(SINGER_IN_ENABLE | 2 << 9, 0, 240);
    Owned started{call("machine.audioin.capture.start")};
    EXPECT_TRUE(started.v.b);
    ms(30);  // blocks at 10, 15, 20, 25 and 30 ms
    Owned active{get("machine.audioin.capture.active")};
    EXPECT_TRUE(active.v.b);
    std::string path = tmp.file("capture.wav");
    Owned stopped{call("machine.audioin.capture.stop", {val_str(path.c_str())})};
    ASSERT_EQ(stopped.v.kind, (uint32_t)VK_UINT) << error_of(stopped.v);
    EXPECT_EQ(stopped.v.u, 5 * 240u);
    EXPECT_EQ(oracle("info " + path), "2 48000 2 1200\n");
    Owned seconds{get("machine.audioin.capture.seconds")};
    EXPECT_DOUBLE_EQ(seconds.v.f, 0.025);
    // The captured samples are the source's, gain and dither applied.
    std::istringstream in(oracle("samples " + path));
    int v0, v1;
    in >> v0 >> v1;
    EXPECT_EQ(v0, -12000 + dither(0, 0));
    EXPECT_EQ(v1, -12000 + dither(0, 1));
}

// The WAV a line loads and the capture it writes, named by relative paths,
// are where the shell stands, not in the program's working folder.
TEST_F(Singer, TheWavFilesAreWhereTheShellStands)
{
    ASSERT_TRUE(have(kSox)) << kSox << " is missing: install the Debian package sox";
    make_wav("in.wav", 24000, "-b 16 -c 2", "50s sine 440");
    const std::string out = "singer-out-" + std::to_string(getpid()) + ".wav";
    ASSERT_FALSE(tqtest::have("in.wav"));
    ASSERT_FALSE(tqtest::have(out));
    tqtest::ShellFolder shell(tmp.path());
    ASSERT_TRUE(shell.moved());
    Owned loaded{call("machine.audioin.load", {val_str("in.wav")})};
    ASSERT_EQ(loaded.v.kind, (uint32_t)VK_UINT) << error_of(loaded.v);
    EXPECT_EQ(loaded.v.u, 50u);
    setup(SINGER_IN_ENABLE, 0, 240);
    Owned started{call("machine.audioin.capture.start")};
    ms(10);
    Owned stopped{call("machine.audioin.capture.stop", {val_str(out.c_str())})};
    ASSERT_EQ(stopped.v.kind, (uint32_t)VK_UINT) << error_of(stopped.v);
    EXPECT_EQ(oracle("info " + tmp.file(out)), "2 24000 2 " + std::to_string(stopped.v.u) + "\n");
    EXPECT_FALSE(tqtest::have(out));
}

TEST_F(Singer, MonitorAndAdviceJudgeTheInput)
{
    LogCapture log({"singer"}, 1);
    Owned monitor{set("machine.audioin.monitor", val_bool(1))};
    Owned advise{set("machine.audioin.advise", val_bool(1))};
    setup(SINGER_IN_ENABLE, 0, 240);  // 24 kHz
    ms(300);                          // silence first: the floor settles
    EXPECT_TRUE(log.contains("audioin[none]: peak     1 (")) << log.text();
    EXPECT_TRUE(log.contains("<- SILENCE: no audio is reaching the guest"));
    Owned tone{set("machine.audioin.source", val_str("tone"))};
    ms(1500);
    Owned peak{get("machine.audioin.peak")}, level{get("machine.audioin.level")};
    EXPECT_NEAR((double)peak.v.i, 12001, 1);
    EXPECT_NEAR((double)level.v.i, 12000 / std::sqrt(3.0), 60);
    EXPECT_TRUE(log.contains("audioin advice: level ")) << log.text();
    EXPECT_TRUE(log.contains("HOT"));
    EXPECT_TRUE(log.contains(" -> too loud: move back from the mic, or lower the input level"));
}

// Each advice line judges its own second: a loud tone in the first, then
// silence and the tone at a fifth of the level in the second; the second
// line gives the quiet tone's level and peak, not figures summed since the
// advice began.
TEST_F(Singer, EachAdviceLineJudgesItsOwnSecond)
{
    LogCapture log({"singer"}, 1);
    Owned advise{set("machine.audioin.advise", val_bool(1))};
    setup(SINGER_IN_ENABLE, 0, 240);  // 24 kHz, a block every 10 ms
    ms(300);                          // silence: the floor settles
    Owned loud{set("machine.audioin.source", val_str("tone"))};
    ms(650);
    Owned quiet{set("machine.audioin.source", val_str("none"))};
    ms(550);  // the first second ends; the floor falls back
    Owned fifth{set("machine.audioin.gain", val_uint(4, 20))};
    Owned tone{set("machine.audioin.source", val_str("tone"))};
    ms(600);  // the second second ends inside the quiet tone
    std::vector<std::pair<double, int>> lines;
    for (const std::string &l : log.lines()) {
        size_t at = l.find("audioin advice: level ");
        size_t peak = l.find("peak ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && peak != std::string::npos)
            lines.push_back({std::atof(l.c_str() + at + 22), std::atoi(l.c_str() + peak + 5)});
    }
    ASSERT_EQ(lines.size(), 2u) << log.text();
    const double rms = 12000 / std::sqrt(3.0);
    EXPECT_NEAR(lines[0].first, rms, 60);
    EXPECT_NEAR(lines[0].second, 12001, 1);
    EXPECT_NEAR(lines[1].first, rms / 5, 15);
    EXPECT_NEAR(lines[1].second, 2401, 2);
}

// The tilt judges its own second too: a sox-made sine at the high band's
// centre fills the first second and one at the low band's centre the next,
// so the first line leans high and the second low, without the first
// second's energy in either band.
TEST_F(Singer, EachAdviceLinesTiltJudgesItsOwnSecond)
{
    ASSERT_TRUE(have(kSox)) << kSox << " is missing: install the Debian package sox";
    std::string high = make_wav("high.wav", 24000, "-b 16 -c 1", "0.7 sine 1732 vol 0.3");
    std::string low = make_wav("low.wav", 24000, "-b 16 -c 1", "0.7 sine 346 vol 0.3");
    LogCapture log({"singer"}, 1);
    Owned advise{set("machine.audioin.advise", val_bool(1))};
    setup(SINGER_IN_ENABLE, 0, 240);  // 24 kHz, a block every 10 ms
    ms(300);                          // silence: the floor settles
    Owned first{call("machine.audioin.load", {val_str(high.c_str())})};
    ASSERT_EQ(first.v.kind, (uint32_t)VK_UINT) << error_of(first.v);
    ms(650);
    Owned quiet{set("machine.audioin.source", val_str("none"))};
    ms(550);  // the first second ends; the floor falls back
    Owned second{call("machine.audioin.load", {val_str(low.c_str())})};
    ASSERT_EQ(second.v.kind, (uint32_t)VK_UINT) << error_of(second.v);
    ms(600);  // the second second ends inside the low sine
    std::vector<double> tilts;
    for (const std::string &l : log.lines()) {
        size_t at = l.find("audioin advice: level ");
        size_t tilt = l.find("tilt ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && tilt != std::string::npos)
            tilts.push_back(std::atof(l.c_str() + tilt + 5));
    }
    // A band-pass of Q 0.87 passes the other band's centre, a factor 5
    // away, 12.7 dB down.
    ASSERT_EQ(tilts.size(), 2u) << log.text();
    EXPECT_NEAR(tilts[0], 12.7, 0.5);
    EXPECT_NEAR(tilts[1], -12.7, 0.5);
}

TEST_F(Singer, ABlockTheDspHasNotTakenCountsAnOverrun)
{
    board.dsp = dsp_create(nullptr, nullptr);
    ASSERT_NE(board.dsp, nullptr);
    dsp_reset_line(board.dsp, 0x00, 0x01);
    board.dsp->core->emr = 0x8000;
    setup(SINGER_INT_ENABLE, 0, 240);
    ms(10);
    EXPECT_EQ(singer->overruns, 0u);
    EXPECT_EQ(dsp_irq15_active(board.dsp), 1);
    EXPECT_EQ(psc_via2_read(psc, 0x1A00) & 0x40, 0x40);
    LogCapture log({"singer"}, 1);
    ms(10);
    EXPECT_EQ(singer->overruns, 1u);
    EXPECT_TRUE(log.contains("frame overrun (frame 0)")) << log.text();
    EXPECT_EQ(psc_read(psc, 0x21C) & 4, 4);
    EXPECT_EQ(psc->level_live[2] & 2, 2);
    Owned overruns{get("machine.sound.overruns")};
    EXPECT_EQ(overruns.v.u, 1u);
}

TEST_F(Singer, PartCarriesTheStateAndTheWav)
{
    std::string sine = make_wav("sine.wav", 24000, "-b 16 -c 2", "1000s sine 300");
    Owned loaded{call("machine.audioin.load", {val_str(sine.c_str())})};
    ASSERT_EQ(loaded.v.kind, (uint32_t)VK_UINT) << error_of(loaded.v);
    setup(SINGER_IN_ENABLE | SINGER_OUT_ENABLE, 0x12345u << 4, 240);
    Owned gain{set("machine.audioin.gain", val_uint(4, 300))};
    ms(20);
    ASSERT_EQ(singer->wav_frames, 1000u);
    ASSERT_EQ(singer->wav_position, 480u);
    std::vector<uint8_t> block(reinterpret_cast<uint8_t *>(singer),
                               reinterpret_cast<uint8_t *>(singer) + SINGER_SAVED);
    std::vector<int16_t> wav(singer->wav, singer->wav + 2000);

    std::string file = tmp.file("singer.checkpoint");
    checkpoint_t *save = ckpt_open_write(file.c_str(), 1);
    ASSERT_NE(save, nullptr);
    singer_checkpoint_save(singer, save);
    ASSERT_TRUE(ckpt_close(save));
    singer_free(singer);
    checkpoint_t *in = ckpt_open_read(file.c_str());
    ASSERT_NE(in, nullptr);
    singer = singer_init(&machine, in);
    ASSERT_NE(singer, nullptr);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(std::memcmp(block.data(), singer, SINGER_SAVED), 0);
    ASSERT_NE(singer->wav, nullptr);
    ASSERT_EQ(singer->wav_frames, 1000u);
    EXPECT_EQ(std::memcmp(wav.data(), singer->wav, wav.size() * 2), 0);
    Owned source{get("machine.audioin.source")};
    EXPECT_STREQ(source.v.s, "wav");
}

TEST_F(Singer, ADamagedWavBlobIsDropped)
{
    struct Case {
        size_t bytes;
        uint32_t position;
    };
    for (Case c : {Case{6, 0}, Case{8, 3}}) {
        std::vector<uint8_t> block(SINGER_SAVED);
        block[18] = SINGER_SOURCE_WAV;
        std::memcpy(&block[88], &c.position, 4);
        std::vector<uint8_t> blob(c.bytes, 0x11);
        std::string file = tmp.file("forged.checkpoint");
        checkpoint_t *save = ckpt_open_write(file.c_str(), 1);
        ASSERT_NE(save, nullptr);
        ckpt_write(save, block.data(), block.size(), "av_singer_t", __FILE__, __LINE__);
        ckpt_write_blob(save, blob.data(), blob.size(), "singer.wav");
        ASSERT_TRUE(ckpt_close(save));
        LogCapture log({"singer"}, 0);
        checkpoint_t *in = ckpt_open_read(file.c_str());
        ASSERT_NE(in, nullptr);
        av_singer_t *s = singer_init(&machine, in);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(ckpt_failed(in)) << c.bytes;
        ckpt_close(in);
        EXPECT_EQ(s->wav, nullptr);
        EXPECT_EQ(s->wav_frames, 0u);
        singer_free(s);
    }
}

}  // namespace
