// The audio sink and its capture: blocks reach the recorder's hook and the
// host ring, captures are written as WAV files that Python's wave module and
// sox read back, format changes during a capture are caught, sound.match
// answers with its messages, and the WAV reader walks real-world chunk
// layouts and refuses what it cannot read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/sound/sound.h"
#include "core/peripherals/sound/wav.h"
#include "host/host_audio.h"
#include "sound_fixture.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

using namespace soundtest;

namespace {

typedef std::vector<int16_t> Samples;

// The recorder's side of the sink.
struct HookCall {
    // A copy, since the hook gets a bare pointer and the tests look at the samples after the block
    // has been handed over.
    Samples samples;
    int frames, channels, volume;
    uint32_t rate;
};
std::vector<HookCall> g_hook;
// The frames argument counts sample times, so a block holds frames * channels values: 2 stereo
// frames are 4 samples. Each call is appended, which lets a test check both that a block arrived
// and that an ignored one did not.
void hook(const int16_t *samples, int frames, int channels, uint32_t rate, int volume)
{
    g_hook.push_back({Samples(samples, samples + (size_t)frames * (size_t)channels), frames,
                      channels, volume, rate});
}

// A sound node without a device behind it: only its capture and match are
// used here.
uint32_t zero32(void *)
{
    return 0;
}
// The braces zero every member before the two getters are filled in, so any other operation in the
// table stays null. Tests on this node must therefore keep to its capture and match parts.
const sound_ops_t kNoDevice = [] {
    sound_ops_t ops{};
    ops.sample_rate = zero32;
    ops.volume = zero32;
    return ops;
}();

// Each test begins with the sink open at 22255 Hz mono, an empty console capture and no recorded
// hook calls. The hook itself is not installed here; a test that wants it sets it, and TearDown
// removes it.
class AudioSink : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    obj_node_t *node = nullptr;

    void SetUp() override
    {
        node = sound_node_create(&kNoDevice);
        ASSERT_NE(node, nullptr);
        audio_sink_open(22255, 1);
        host_audio_reset();
        tqtest::console_clear();
        g_hook.clear();
    }
    void TearDown() override
    {
        // Runs whether or not the test left a capture active. With none active the call answers an
        // error value, which is ignored here. It comes before sound_node_free because the call is
        // addressed through the machine.sound object path.
        Owned stopped{call("machine.sound.capture.stop")};
        audio_sink_set_record_hook(nullptr);
        sound_node_free(node);
    }

    void start()
    {
        // For a value that is no error, error_of gives this fixed text, so one comparison checks
        // for success and prints the real message on failure.
        EXPECT_EQ(error_of(Owned{call("machine.sound.capture.start")}.v), "(not an error)");
    }
    // Stops the capture (writing path when given); the frame count.
    uint64_t stop(const std::string &path = "")
    {
        Owned r{call("machine.sound.capture.stop", {val_str(path.c_str())})};
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(r.v.kind, (uint32_t)VK_UINT) << error_of(r.v);
        return r.v.u;
    }
    std::string stop_error(const std::string &path)
    {
        return error_of(Owned{call("machine.sound.capture.stop", {val_str(path.c_str())})}.v);
    }
    uint64_t uint_of(const std::string &path) { return Owned{get(path)}.v.u; }
    // sound.match: "true", or the error text.
    std::string match(const std::string &reference)
    {
        Owned r{call("machine.sound.match", {val_str(reference.c_str())})};
        // Folding the boolean and the error into one string lets a test check any outcome with a
        // single comparison; an unexpected message then shows up in the failure output.
        if (r.v.kind == VK_BOOL)
            return r.v.b ? "true" : "false";
        return error_of(r.v);
    }
    void feed(const Samples &s, int channels = 1, int volume = 7)
    {
        // The sink takes frames while s.size() counts samples, hence the division: {4, 5, 6, 7}
        // with 2 channels is 2 frames. Pass whole frames, as a remainder would be cut off.
        audio_sink_capture(s.data(), (int)s.size() / channels, volume);
    }
    // A reference written by Python's wave module.
    std::string python_reference(const std::string &name, uint32_t rate, int channels,
                                 const Samples &s)
    {
        // The samples travel as decimal arguments, so a reference has to fit on a command line.
        // The longest used here has 6000 values of at most six characters and a space, about 42
        // KB. The oracle prints nothing on success, so any output fails the test.
        std::string path = dir.file(name), args;
        for (int16_t v : s)
            args += " " + std::to_string(v);
        EXPECT_EQ(oracle("write " + path + " " + std::to_string(rate) + " " +
                         std::to_string(channels) + args),
                  "");
        return path;
    }
};

// Values run from -30000 to 29999 and then wrap, so the cast to int16_t never changes them. With
// step 37, sample 0 is -30000, sample 1 is -29963, and sample 1622 (60014 before the modulo)
// starts again at -29986. Neighbours differ, so a lost or swapped sample shows.
Samples ramp(int n, int step = 37)
{
    Samples s;
    for (int i = 0; i < n; i++)
        s.push_back((int16_t)((i * step) % 60000 - 30000));
    return s;
}

// Builds the text the oracle's samples command prints: values parted by single spaces and ended by
// a newline. The separator goes in front of each value but the first, which is recognised by t
// still being empty.
std::string joined(const Samples &s)
{
    std::string t;
    for (int16_t v : s)
        t += (t.empty() ? "" : " ") + std::to_string(v);
    return t + "\n";
}

}  // namespace

TEST_F(AudioSink, ClassesAreClean)
{
    tqtest::expect_class_clean(node->cls);
    tqtest::expect_class_clean(obj_resolve_path(emu(), "machine.sound.capture").node->cls);
}

TEST_F(AudioSink, BlocksGoToTheCaptureTheHookAndTheRing)
{
    audio_sink_set_record_hook(hook);
    start();
    // Taken as a baseline, so the checks below compare differences and do not depend on where the
    // counter starts.
    uint64_t pushed = host_audio_pushed_frames();
    const Samples block = {1, -2, 3};
    // A null pointer, zero frames and a negative frame count must each be dropped before any of
    // the three receivers sees them. The capture is already running, so its frame count would
    // reveal a leak too.
    audio_sink_capture(nullptr, 3, 7);
    audio_sink_capture(block.data(), 0, 7);
    audio_sink_capture(block.data(), -5, 7);
    EXPECT_TRUE(g_hook.empty());
    EXPECT_EQ(host_audio_pushed_frames(), pushed);
    EXPECT_EQ(uint_of("machine.sound.capture.frames"), 0u);

    // Volume 5 differs from feed's default of 7, so the hook check proves that the argument is
    // passed through.
    feed(block, 1, 5);
    ASSERT_EQ(g_hook.size(), 1u);
    EXPECT_EQ(g_hook[0].samples, block);
    EXPECT_EQ(g_hook[0].channels, 1);
    EXPECT_EQ(g_hook[0].rate, 22255u);
    EXPECT_EQ(g_hook[0].volume, 5);
    EXPECT_EQ(host_audio_pushed_frames(), pushed + 3);
    EXPECT_EQ(uint_of("machine.sound.capture.frames"), 3u);
    EXPECT_EQ(stop(), 3u);

    // A channel count of 0 counts as one.
    audio_sink_open(8000, 0);
    // The getter still reports the 0 it was opened with; the substitution by one is visible in
    // what the hook receives.
    EXPECT_EQ(audio_sink_channels(), 0);
    EXPECT_EQ(host_audio_guest_rate(), 8000u);
    feed(block);
    EXPECT_EQ(g_hook.back().channels, 1);
    EXPECT_EQ(g_hook.back().rate, 8000u);
}

TEST_F(AudioSink, CapturesAreWavFilesThatPythonAndSoxRead)
{
    ASSERT_TRUE(have(kPython)) << kPython << " is missing: install python3";
    struct Case {
        uint32_t rate;
        int channels;
    };
    // Both rounds feed the same 6000 samples, which make 6000 mono frames or 3000 stereo frames. A
    // mix-up of samples and frames therefore fails in the second round.
    for (const Case &c : {Case{22255, 1}, Case{44100, 2}}) {
        audio_sink_open(c.rate, c.channels);
        start();
        Samples all = ramp(2 * 3000);
        // Ten blocks of 600 samples, so the file has to be joined from many pushes. 600 is even,
        // so no stereo frame is split between blocks.
        for (size_t i = 0; i < all.size(); i += 600)
            feed(Samples(all.begin() + (long)i, all.begin() + (long)i + 600), c.channels);
        std::string path = dir.file("capture" + std::to_string(c.channels) + ".wav");
        uint64_t frames = all.size() / (size_t)c.channels;
        EXPECT_EQ(stop(path), frames);
        EXPECT_EQ(oracle("info " + path), std::to_string(c.channels) + " " +
                                              std::to_string(c.rate) + " 2 " +
                                              std::to_string(frames) + "\n");
        EXPECT_EQ(oracle("samples " + path), joined(all));
        if (have(kSox)) {
            std::string out;
            EXPECT_EQ(run(std::string(kSox) + " --i -r " + path, &out), 0) << out;
            EXPECT_EQ(out, std::to_string(c.rate) + "\n");
            EXPECT_EQ(run(std::string(kSox) + " --i -c " + path, &out), 0);
            EXPECT_EQ(out, std::to_string(c.channels) + "\n");
            EXPECT_EQ(run(std::string(kSox) + " --i -b " + path, &out), 0);
            EXPECT_EQ(out, "16\n");
            EXPECT_EQ(run(std::string(kSox) + " --i -s " + path, &out), 0);
            EXPECT_EQ(out, std::to_string(frames) + "\n");
        } else {
            ADD_FAILURE() << kSox << " is missing: install the Debian package sox";
        }
        // The capture matches its own file and one Python wrote.
        tqtest::console_clear();
        // The capture is stopped but its samples are kept, which is what match compares. The
        // console line counts samples, so it says 6000 in both rounds.
        EXPECT_EQ(match(path), "true");
        EXPECT_TRUE(tqtest::console_contains("MATCH OK: Capture matches '" + path + "' (" +
                                             std::to_string(all.size()) + " samples).\n"));
        EXPECT_EQ(match(python_reference("py.wav", c.rate, c.channels, all)), "true");
    }
}

TEST_F(AudioSink, StartAndStopFollowTheirRules)
{
    EXPECT_EQ(stop_error(dir.file("none.wav")), "sound.capture.stop: no capture active");
    start();
    EXPECT_EQ(error_of(Owned{call("machine.sound.capture.start")}.v),
              "sound.capture.start: capture already active");
    feed({5, 6});
    // The suffix test ignores case; anything else keeps the capture running.
    EXPECT_EQ(stop_error(dir.file("c.raw")),
              "sound.capture.stop: path must end in .wav (got '" + dir.file("c.raw") + "')");
    EXPECT_TRUE(Owned{get("machine.sound.capture.active")}.v.b);
    std::string upper = dir.file("C.WAV");
    // Two frames prove that the refused path above neither ended the capture nor lost its samples.
    EXPECT_EQ(stop(upper), 2u);
    EXPECT_FALSE(Owned{get("machine.sound.capture.active")}.v.b);
    EXPECT_EQ(oracle("samples " + upper), "5 6\n");

    // A path that cannot be written: the error names it, the capture is
    // stopped and can still be matched, and the machine carries on.
    start();
    feed({7, 8, 9});
    std::string bad = dir.file("no/such/dir/c.wav");
    EXPECT_EQ(stop_error(bad), "sound.capture.stop: failed to write '" + bad + "'");
    EXPECT_FALSE(Owned{get("machine.sound.capture.active")}.v.b);
    EXPECT_EQ(uint_of("machine.sound.capture.frames"), 3u);
    EXPECT_EQ(match(python_reference("r.wav", 22255, 1, {7, 8, 9})), "true");
    // With the capture stopped, a new block must not be added to the kept samples: the count stays
    // at 3.
    feed({1});
    EXPECT_EQ(uint_of("machine.sound.capture.frames"), 3u);

    // Starting again discards the old capture.
    start();
    EXPECT_EQ(uint_of("machine.sound.capture.frames"), 0u);
}

TEST_F(AudioSink, PeakIsTheLargestDistanceFromTheFirstSample)
{
    start();
    // A constant level has peak 0 however far it lies from zero, so a steady offset counts as
    // silence.
    feed(Samples(100, 12345));
    EXPECT_EQ(uint_of("machine.sound.capture.peak"), 0u);
    feed({-32768, 20000});
    // The first sample, 12345, is the reference: 12345 - (-32768) = 45113, while 20000 is just
    // 7655 away. The result exceeds the int16_t range, so the distance has to be computed in a
    // wider type.
    EXPECT_EQ(uint_of("machine.sound.capture.peak"), 45113u);
    stop();
    start();
    EXPECT_EQ(uint_of("machine.sound.capture.peak"), 0u);
}

TEST_F(AudioSink, FormatChangesDuringACapture)
{
    tqtest::LogCapture log{{"audio"}, 2};
    // Opened with another rate before the first block: the capture adopts it.
    start();
    audio_sink_open(11127, 1);
    feed({1, 2, 3});
    std::string path = dir.file("adopted.wav");
    stop(path);
    EXPECT_EQ(oracle("info " + path), "1 11127 2 3\n");
    EXPECT_EQ(match(path), "true");

    // The current rate again changes nothing at all.
    start();
    feed({1, 2, 3});
    // Drops the lines logged so far, so that the emptiness check below covers set_rate alone.
    log.clear();
    set_rate(11127);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    stop();
    EXPECT_EQ(match(path), "true");
    set_rate(22050);
    EXPECT_TRUE(log.contains("set_rate: 22050 Hz")) << log.text();
    EXPECT_EQ(host_audio_guest_rate(), 22050u);

    // Another rate after samples: the capture is refused for matching and
    // written next to the reference.
    start();
    feed({1, 2, 3});
    set_rate(44100);
    feed({4});
    stop();
    // The reference has the rate the capture started with and the very same samples, so the
    // refusal can come only from the mark left by the rate change. All four samples are in the
    // saved file: a rate change does not stop the capture from growing, unlike the channel change
    // further down.
    std::string ref = python_reference("rate.wav", 22050, 1, {1, 2, 3, 4});
    EXPECT_EQ(match(ref), "sound.match: sample rate changed mid-capture");
    EXPECT_EQ(oracle("samples " + ref + ".actual.wav"), "1 2 3 4\n");

    // A device reopening the sink at another rate after samples marks the
    // capture the same way.
    audio_sink_open(22050, 1);
    start();
    feed({1, 2});
    audio_sink_open(11127, 1);
    EXPECT_EQ(host_audio_guest_rate(), 11127u);
    feed({3});
    stop();
    ref = python_reference("reopened.wav", 22050, 1, {1, 2, 3});
    EXPECT_EQ(match(ref), "sound.match: sample rate changed mid-capture");

    // Mono to stereo after samples: the capture keeps its samples and stops
    // growing.
    audio_sink_open(22050, 1);
    start();
    feed({1, 2, 3});
    audio_sink_open(22050, 2);
    EXPECT_TRUE(log.contains("open: rate=22050 Hz channels=2")) << log.text();
    // These two stereo frames must not reach the capture, as their interleaved samples would be
    // read as four mono frames. The count therefore stays at 3.
    feed({4, 5, 6, 7}, 2);
    EXPECT_EQ(uint_of("machine.sound.capture.frames"), 3u);
    EXPECT_EQ(stop(), 3u);
    // Equal to the capture in rate, channels and samples, so without the mark this would match.
    ref = python_reference("channels.wav", 22050, 1, {1, 2, 3});
    tqtest::console_clear();
    EXPECT_EQ(match(ref), "sound.match: channel count changed mid-capture");
    EXPECT_EQ(oracle("samples " + ref + ".actual.wav"), "1 2 3\n");
    EXPECT_TRUE(tqtest::console_contains("MATCH FAILED: Saved actual capture to '" + ref +
                                         ".actual.wav'.\n"));
}

TEST_F(AudioSink, MatchExplainsEveryMismatch)
{
    audio_sink_open(1000, 2);
    start();
    // 3000 samples in 2 channels are 1500 frames, or 1.5 seconds at 1000 Hz. The low rate makes
    // the times in the messages easy to check: the frame number is the time in milliseconds.
    Samples capture = ramp(2 * 1500);
    feed(capture, 2);
    EXPECT_EQ(error_of(Owned{call("machine.sound.match", {val_str("x.wav")})}.v),
              "sound.match: capture still recording — call capture.stop first");
    stop();

    Samples diverging = capture;
    // Index 2001 is the second channel of frame 2001 / 2 = 1000. The ramp's value there is -15963,
    // so adding 1 cannot overflow.
    diverging[2001] += 1;  // frame 1000, one second in
    Samples longer = capture;
    // Two samples make one whole stereo frame. The common part is equal, so the divergence is put
    // at the capture's end: 3000 / 2 / 1000 = 1.500 s.
    longer.push_back(0);
    longer.push_back(0);
    struct Case {
        const char *name;
        uint32_t rate;
        int channels;
        Samples samples;
        std::string error;
    };
    // The last two cases hold the capture's own samples under another format, which shows that the
    // format is compared as well as the data.
    const Case cases[] = {
        {"diverging.wav", 1000, 2, diverging,
         "sound.match: first divergent sample at index 2001 (frame 1000, 1.000s)"},
        {"longer.wav", 1000, 2, longer,
         "sound.match: length mismatch — golden 3002 vs capture 3000 samples (diverge at "
         "1.500s)"},
        {"mono.wav", 1000, 1, capture,
         "sound.match: format mismatch — golden 1000 Hz/1ch vs capture 1000 Hz/2ch"},
        {"rate.wav", 2000, 2, capture,
         "sound.match: format mismatch — golden 2000 Hz/2ch vs capture 1000 Hz/2ch"},
    };
    for (const Case &c : cases) {
        std::string ref = python_reference(c.name, c.rate, c.channels, c.samples);
        EXPECT_EQ(match(ref), c.error) << c.name;
        // Whatever the reference's format, the saved file keeps the capture's own: 2 channels,
        // 1000 Hz, 2 bytes a sample, 1500 frames.
        EXPECT_EQ(oracle("info " + ref + ".actual.wav"), "2 1000 2 1500\n") << c.name;
    }
    tqtest::console_clear();
    std::string missing = dir.file("missing.wav");
    // A reference that cannot be loaded still gets the capture saved beside its path, so a first
    // golden file can be made from it.
    EXPECT_EQ(match(missing), "sound.match: cannot load reference '" + missing + "'");
    EXPECT_TRUE(tqtest::console_contains(
        "MATCH FAILED: Error loading reference WAV: cannot open '" + missing + "'\n"))
        << tqtest::console_text();
    EXPECT_TRUE(tqtest::console_contains("MATCH FAILED: Saved actual capture to '" + missing +
                                         ".actual.wav'.\n"));
}

// ---- The WAV reader --------------------------------------------------------------

namespace {

typedef std::vector<uint8_t> Bytes;

// Appends the low n bytes of v, least significant first, as RIFF stores numbers: 8000 (0x1F40) in
// 4 bytes becomes 40 1F 00 00.
void le(Bytes &b, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// The size field holds the body's length without the pad byte. A 3-byte body is stored with size 3
// but takes 12 bytes: 8 of header, 3 of body and 1 of padding.
Bytes chunk(const char *tag, const Bytes &body, bool pad = true)
{
    Bytes b(tag, tag + 4);
    le(b, (uint32_t)body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2)
        b.push_back(0);
    return b;
}

// The byte rate and the frame size are derived from the other arguments: 2 channels at 8000 Hz and
// 16 bits give 32000 bytes a second and 4 bytes a frame. The body is 16 bytes long, and extra
// appends zeros, as in the longer forms of this chunk.
Bytes fmt(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits, int extra = 0)
{
    Bytes b;
    le(b, format, 2);
    le(b, channels, 2);
    le(b, rate, 4);
    le(b, rate * channels * bits / 8, 4);
    le(b, channels * bits / 8, 2);
    le(b, bits, 2);
    b.insert(b.end(), (size_t)extra, 0);
    return b;
}

// The outer size covers the WAVE tag and every chunk with its padding, but not its own 8 bytes of
// header. Chunks padded by chunk() have even lengths, so the whole needs no pad.
Bytes riff(std::initializer_list<Bytes> chunks)
{
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body, false);
}

}  // namespace

TEST(WavRead, ReadsWhatItCanAndSaysWhyNot)
{
    tqtest::TempDir dir;
    // Seven bytes give three samples; the odd last byte is dropped. Three samples are also not a
    // whole number of stereo frames, so the count returned by wav_read is in samples and is not
    // rounded to frames.
    const Bytes data = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x7F};  // 1, -1, -32768, odd byte
    struct Case {
        const char *name;
        Bytes file;
        std::string error;  // "" when it reads as 1, -1, -32768 at 8000 Hz stereo
    };
    // In list_first the 3-byte chunk makes the reader skip a pad byte; without that, it would look
    // for the next tag one byte early. In short_fmt_skipped a 14-byte fmt chunk is too small to
    // use and the search goes on to the next. When both chunks are absent, the missing fmt is the
    // one reported.
    const Case cases[] = {
        {"plain", riff({chunk("fmt ", fmt(1, 2, 8000, 16)), chunk("data", data)}), ""},
        {"list_first",
         riff({chunk("LIST", Bytes(10, 'x')), chunk("odd ", Bytes(3, 'y')),
               chunk("fmt ", fmt(1, 2, 8000, 16, 2)), chunk("data", data)}),
         ""},
        // No pad byte is looked for after the data, so data first is even.
        {"data_first",
         riff({chunk("data", Bytes(data.begin(), data.end() - 1)),
               chunk("fmt ", fmt(1, 2, 8000, 16))}),
         ""},
        {"short_fmt_skipped",
         riff({chunk("fmt ", Bytes(14, 0)), chunk("fmt ", fmt(1, 2, 8000, 16)),
               chunk("data", data)}),
         ""},
        {"eight_bit", riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", data)}),
         "': only PCM int16 WAV supported (format=1 bits=8)"},
        {"float", riff({chunk("fmt ", fmt(3, 1, 8000, 16)), chunk("data", data)}),
         "': only PCM int16 WAV supported (format=3 bits=16)"},
        {"no_fmt", riff({chunk("data", data)}), "': missing fmt chunk"},
        {"no_data", riff({chunk("fmt ", fmt(1, 2, 8000, 16))}), "': missing data chunk"},
        {"nothing", riff({}), "': missing fmt chunk"},
        {"truncated",
         [&] {
             Bytes f = riff({chunk("fmt ", fmt(1, 2, 8000, 16)), chunk("data", data)});
             // Removes the pad byte and the last two data bytes, so the chunk claims 7 bytes and
             // holds 5. Losing the pad alone would not shorten the data.
             f.erase(f.end() - 3, f.end());
             return f;
         }(),
         "': truncated data chunk"},
        {"huge_claim",
         [&] {
             Bytes f = riff({chunk("fmt ", fmt(1, 2, 8000, 16))});
             // Claims 0xFFFFFFF0 bytes with none following. The data would start at offset 44, and
             // 44 plus that size wraps to 28 in 32 bits, so a bounds test done in 32-bit
             // arithmetic would wrongly accept it.
             Bytes head = {'d', 'a', 't', 'a', 0xF0, 0xFF, 0xFF, 0xFF};
             f.insert(f.end(), head.begin(), head.end());
             return f;
         }(),
         "': truncated data chunk"},
        {"not_wave", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
         "' is not a RIFF/WAVE file"},
        {"short", Bytes{'R', 'I', 'F'}, "' is not a RIFF/WAVE file"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        ASSERT_TRUE(tqtest::write_file(path, c.file));
        int16_t *samples = nullptr;
        size_t count = 0;
        uint32_t rate = 0;
        int channels = 0;
        char error[512] = "";
        int rc = wav_read(path.c_str(), &samples, &count, &rate, &channels, error, sizeof error);
        if (c.error.empty()) {
            // An ASSERT, because the lines below read through samples, which stays null if the
            // read failed.
            ASSERT_EQ(rc, 0) << c.name << ": " << error;
            EXPECT_EQ(Samples(samples, samples + count), (Samples{1, -1, -32768})) << c.name;
            EXPECT_EQ(rate, 8000u) << c.name;
            EXPECT_EQ(channels, 2) << c.name;
            // The caller owns the buffer wav_read hands out and releases it with free.
            std::free(samples);
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            // The expected texts begin with the quote that closes the file name, since the path is
            // known only at run time.
            EXPECT_EQ(std::string(error), "'" + path + c.error) << c.name;
        }
    }
    char error[64];
    int16_t *samples = nullptr;
    size_t count;
    uint32_t rate;
    int channels;
    std::string missing = dir.file("missing.wav");
    EXPECT_EQ(wav_read(missing.c_str(), &samples, &count, &rate, &channels, error, sizeof error),
              -1);
    EXPECT_EQ(std::string(error), "cannot open '" + missing + "'");
}

TEST(WavWrite, WritesTheFortyFourByteHeaderAndReportsFailure)
{
    tqtest::TempDir dir;
    std::string path = dir.file("h.wav");
    // Two samples with 2 channels are one frame. 0x0102 is stored as 02 01 and -2 as FE FF, so a
    // wrong byte order would show.
    const Samples s = {0x0102, -2};
    ASSERT_EQ(wav_write(path.c_str(), s.data(), s.size(), 44100, 2), 0);
    Bytes want = riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", {2, 1, 0xFE, 0xFF})});
    EXPECT_EQ(tqtest::read_file(path), want);
    // An existing file is truncated.
    ASSERT_EQ(wav_write(path.c_str(), s.data(), 1, 44100, 1), 0);
    // 44 bytes of header and one 2-byte sample. The first write left 48 bytes, so a file that was
    // merely overwritten would still have that length.
    EXPECT_EQ(tqtest::read_file(path).size(), 46u);
    EXPECT_EQ(wav_write(dir.file("no/dir.wav").c_str(), s.data(), 2, 8000, 1), -1);
    if (have("/dev/full")) {
        // On Linux this device opens normally but fails each write for lack of space, so the error
        // has to be picked up while writing, flushing or closing.
        EXPECT_EQ(wav_write("/dev/full", s.data(), 2, 8000, 1), -1);
    }
}

// Into a pipe, which cannot seek, the header is written once, with the
// sizes sox gives a WAV it writes to a pipe, and every sample follows it.
TEST(WavWrite, IntoAPipeTheHeaderIsWrittenOnceAsSoxWritesOne)
{
    tqtest::TempDir dir;
    std::string said;
    // Sending sox's output through cat makes its standard output a pipe even though the bytes end
    // up in a file. The tone is much shorter than the test's own sound, yet the headers can be
    // equal because neither writer can go back to fill in the true sizes.
    ASSERT_EQ(tqtest::run("sox -n -b 16 -c 1 -r 8000 -t wav - synth 0.01 sine 300 2>/dev/null | "
                          "cat > '" +
                              dir.file("sox.wav") + "'",
                          &said),
              0)
        << said;
    Bytes sox = tqtest::read_file(dir.file("sox.wav"));
    ASSERT_GE(sox.size(), 44u);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A second and a half of mono at 8000 Hz fits in the pipe unread.
    Samples all = ramp(12000, 1);
    wav_writer_t *w =
        wav_writer_open(("/dev/fd/" + std::to_string(ends[1])).c_str(), 8000, 1, 0666);
    ASSERT_NE(w, nullptr);
    // The writer opened its own descriptor on the pipe. If this one stayed open, the read loop
    // below would never see end of file and would hang.
    close(ends[1]);
    EXPECT_EQ(wav_writer_write(w, all.data(), all.size()), 0);
    EXPECT_EQ(wav_writer_close(w), 0);
    Bytes got;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        got.insert(got.end(), buffer, buffer + n);
    close(ends[0]);
    ASSERT_EQ(got.size(), 44u + 2 * all.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 44), Bytes(sox.begin(), sox.begin() + 44));
    Bytes want;
    for (int16_t v : all) {
        want.push_back(uint8_t(v));
        // Converted to unsigned first, so the shift gives the plain high byte for negative samples
        // too.
        want.push_back(uint8_t(uint16_t(v) >> 8));
    }
    EXPECT_TRUE(Bytes(got.begin() + 44, got.end()) == want);
}

// A writer never closed (its process killed) leaves a WAV that reads up to
// the last second of sound written: the header follows the samples a second
// at a time, and never claims more than the file holds.
TEST(WavWrite, TheHeaderFollowsTheSamplesEverySecond)
{
    tqtest::TempDir dir;
    std::string path = dir.file("growing.wav");
    // Mono at 8000 Hz: a second is 16000 bytes.
    wav_writer_t *w = wav_writer_open(path.c_str(), 8000, 1, 0666);
    ASSERT_NE(w, nullptr);
    struct Step {
        size_t samples;
        // The header is brought up to date once at least 16000 bytes have come in since it last
        // was, and then covers everything written. After 8800 samples it says 17600; at 25600
        // bytes just 8000 are new, so it stays; at 41600 it moves by 24000; the single last sample
        // changes nothing.
        uint32_t header_bytes;  // what the header says after the write
    } const steps[] = {
        {4000, 0}, {4800, 17600}, {4000, 17600}, {8000, 41600}, {1, 41600},
    };
    // The header of a whole file holding that many bytes of samples.
    auto header_of = [](uint32_t bytes) {
        // The sample values do not matter, as only the first 44 bytes are kept; the zero-filled
        // body is there to give both size fields their values.
        Bytes whole = riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes(bytes))});
        return Bytes(whole.begin(), whole.begin() + 44);
    };
    Samples all;
    for (const Step &step : steps) {
        SCOPED_TRACE(all.size());
        // The step depends on what was written before, so the blocks differ from each other and a
        // repeated or misplaced one is noticed.
        Samples more = ramp((int)step.samples, (int)all.size() + 1);
        ASSERT_EQ(wav_writer_write(w, more.data(), more.size()), 0);
        all.insert(all.end(), more.begin(), more.end());
        // Read while the writer is still open, which is the state a killed process would leave
        // behind. The file may hold more than the header claims, but never less.
        Bytes file = tqtest::read_file(path);
        ASSERT_GE(file.size(), 44u + step.header_bytes);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), header_of(step.header_bytes));
        int16_t *read = nullptr;
        size_t count = 0;
        uint32_t rate = 0;
        int channels = 0;
        char error[256] = "";
        ASSERT_EQ(wav_read(path.c_str(), &read, &count, &rate, &channels, error, sizeof error), 0)
            << error;
        // Compares just the part the header covers, two bytes a sample. In the first step that is
        // nothing: the file must still read successfully, with no samples.
        EXPECT_EQ(Samples(read, read + count),
                  Samples(all.begin(), all.begin() + step.header_bytes / 2));
        std::free(read);
    }
    ASSERT_EQ(wav_writer_close(w), 0);
    // Closing has to bring out every sample, including those written since the last header update:
    // 44 + 2 * 20801 = 41646 bytes.
    EXPECT_EQ(tqtest::read_file(path).size(), 44u + 2 * all.size());
}
