// What the guest of a booted compact Macintosh reads and plays: a key and
// the mouse given the way the host gives them, as the test ROM saw them
// through the compact keyboard and the quadrature mouse or through ADB; and
// its tone as it comes out of the audio sink, checked by counting crossings
// and by two independent WAV readers (Python's wave module and sox).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compact_fixture.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/peripherals/sound/wav.h"
#include "core/system.h"
#include "machines/compact/compact.h"

namespace {

using namespace compacttest;

constexpr int kKeyB = 0x0B;  // ADB virtual key code of "B"

int16_t be16s(const uint8_t *p)
{
    return (int16_t)(p[0] << 8 | p[1]);
}

class CompactInput : public CompactBoot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(CompactInput, GuestReadsTheKeyAndTheMouse)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    config_t *m = system_config();
    const auto *d = static_cast<const compact_desc_t *>(m->model->board);
    ASSERT_NE(d, nullptr);
    const uint8_t *low = memory_buffer_ptr(m->memory, 0);
    run_frames(30);
    ASSERT_EQ(be32(low + kKeyCount), 0u) << "no key before one is pressed";

    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    run_frames(10);
    ASSERT_EQ(system_key_event(kKeyB, 0), 0);
    run_frames(10);
    // The compact keyboard sends its own transition code (key * 2 + 1); ADB
    // the virtual key code; bit 7 marks the release.
    uint8_t code = d->has_adb ? kKeyB : kKeyB * 2 + 1;
    ASSERT_EQ(be32(low + kKeyCount), 2u);
    EXPECT_EQ(low[kKeyLog], code);
    EXPECT_EQ(low[kKeyLog + 1], code | 0x80);

    // Press with a move right and up, then release.
    ASSERT_EQ(system_mouse_event(1, 20, -12), 0);
    run_frames(10);
    EXPECT_EQ(low[kMouseButton], 0xFF) << "button seen pressed";
    ASSERT_EQ(system_mouse_event(0, 0, 0), 0);
    run_frames(10);
    EXPECT_EQ(low[kMouseButton], 0x00) << "button seen released";
    // The quadrature mouse sends one step per two host pixels; ADB reports
    // the host's deltas.
    int scale = d->has_adb ? 1 : 2;
    EXPECT_EQ(be16s(low + kMouseX), 20 / scale);
    EXPECT_EQ(be16s(low + kMouseY), -12 / scale);
    EXPECT_FALSE(system_keys_pending());
    EXPECT_FALSE(system_mouse_pending());
}

INSTANTIATE_TEST_SUITE_P(Models, CompactInput,
                         ::testing::Values(ModelCase{"mac128k", 128}, ModelCase{"mac512ke", 512},
                                           ModelCase{"plus", 1024}, ModelCase{"se", 1024},
                                           ModelCase{"sefdhd", 2048}, ModelCase{"classic", 1024}),
                         [](const auto &info) { return std::string(info.param.model); });

// The rising crossings of the mean level, as a frequency.
double crossing_frequency(const std::vector<int16_t> &s, uint32_t rate)
{
    double mean = 0;
    for (int16_t v : s)
        mean += v;
    mean /= (double)s.size();
    std::vector<size_t> rises;
    for (size_t i = 1; i < s.size(); i++)
        if (s[i - 1] < mean && s[i] >= mean)
            rises.push_back(i);
    if (rises.size() < 2)
        return 0;
    return rate * (double)(rises.size() - 1) / (double)(rises.back() - rises.front());
}

// The frequency of the strongest bin of sox's spectrum.
double sox_peak_frequency(const std::string &path, std::string *out)
{
    if (soundtest::run(std::string(soundtest::kSox) + " " + path + " -n stat -freq", out) != 0)
        return 0;
    std::istringstream lines(*out);
    std::string line;
    double best = -1, frequency = 0;
    while (std::getline(lines, line)) {
        double f, power;
        char extra;
        if (std::sscanf(line.c_str(), "%lf %lf %c", &f, &power, &extra) == 2 && power > best) {
            best = power;
            frequency = f;
        }
    }
    return frequency;
}

TEST_F(CompactBoot, TheToneIsHeardAtItsFrequency)
{
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_TRUE(tqtest::have(soundtest::kPython)) << "install python3";
    // A ten-sample square wave at the scan's 22255 Hz.
    const double expected = 22255.0 / 10;
    for (const char *model : {"plus", "se"}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(boot(model, 1024));
        run_frames(30);
        using soundtest::Owned;
        ASSERT_EQ(Owned{soundtest::call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
        run_frames(60);
        std::string path = dir.file(std::string(model) + "_tone.wav");
        Owned frames{soundtest::call("machine.sound.capture.stop", {val_str(path.c_str())})};
        ASSERT_EQ(frames.v.kind, (uint32_t)VK_UINT) << soundtest::error_of(frames.v);
        EXPECT_NEAR((double)frames.v.u, 60.0 * 370, 370);

        int16_t *samples = nullptr;
        size_t count = 0;
        uint32_t rate = 0;
        int channels = 0;
        char error[256] = "";
        ASSERT_EQ(wav_read(path.c_str(), &samples, &count, &rate, &channels, error, sizeof error),
                  0)
            << error;
        std::vector<int16_t> heard(samples, samples + count);
        std::free(samples);
        ASSERT_EQ(rate, 22255u);
        ASSERT_EQ(channels, 1);
        // Full swing: the buffer's $00 and $FF bytes.
        EXPECT_EQ(*std::min_element(heard.begin(), heard.end()), -32768);
        EXPECT_EQ(*std::max_element(heard.begin(), heard.end()), 32512);
        EXPECT_NEAR(crossing_frequency(heard, rate), expected, 0.5);

        std::string freq = soundtest::oracle("freq " + path);
        EXPECT_NEAR(std::atof(freq.c_str()), expected, 0.5) << freq;
        std::string out;
        // One bin of sox's 4096-point spectrum is 5.4 Hz.
        EXPECT_NEAR(sox_peak_frequency(path, &out), expected, 5.5) << out.substr(0, 400);
    }
}

}  // namespace
