// Recording a booted machine: the files that ffprobe, mkvinfo, ffmpeg and
// flac read back against the screenshots and the sound capture taken at the
// same times, segments and suspends, the commands' failures, machine boots,
// a process killed while recording and a disk that fills up.
#include "core/recorder/recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/sound/audio_sink.h"
#include "core/peripherals/video/display.h"
#include "core/peripherals/video/display_png.h"
#include "core/recorder/recorder_audio.h"
#include "core/recorder/recorder_writer.h"
#include "core/system.h"
#include "recorder_tools.h"
#include "support/board_boot.h"
#include "support/compact_rom.h"
#include "support/event_capture.h"
#include "support/object_checks.h"
#include "support/output_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the tests below: each one gets a freshly booted machine whose files live in its own
// temporary folder. The static helpers work on the machine's live display, so they need the boot
// in SetUp to have succeeded. A test usually scribbles on the screen, runs a frame, saves the
// screen's bytes, and later hands those bytes to expect_screenshots together with the decoded
// video.
class RecorderMachine : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    char error[512] = "";

    void SetUp() override
    {
        // The class root and the recorder object are registered before the boot, because tests
        // reach the recorder by object paths such as "recorder.start" on the booted machine.
        root_init_class();
        recorder_object_register();
        // The settings are one global that tests overwrite (rate, threaded), so they are put back
        // before each boot and a test cannot inherit its predecessor's choice. The list is
        // positional and must follow the order of the struct's fields.
        recorder_settings = {0, 1, 0, 0, 0, 0, 1};
        std::string e = tqtest::boot_test_rom(tqtest::compact_test_rom("plus"), "plus", 1024,
                                              nullptr, nullptr, dir.path());
        ASSERT_EQ(e, "");
        tqtest::run_frames(30);  // the ROM has drawn its pattern and started its tone
    }
    // CommandFailures has already shut the machine down when this runs, so a second shutdown
    // without a machine must do no harm.
    void TearDown() override { system_shutdown(); }

    static display_t *screen() { return system_display(); }

    // Changes some screen bytes in a random band (or nothing).
    static void scribble(std::mt19937 &rng)
    {
        display_t *d = screen();
        uint32_t row = rng() % d->height;
        // A band is 1 to 40 rows and is cut off at the bottom edge: on a 342 row screen, row 330
        // with 40 rows changes rows 330 to 341 and stops there.
        uint32_t rows = 1 + rng() % 40;
        // x counts bytes, not pixels: a 512 pixel row has 512 / 8 = 64 of them. The random start
        // and steps leave gaps, so a band is partly changed and partly as it was.
        for (uint32_t y = row; y < row + rows && y < d->height; y++)
            for (uint32_t x = rng() % 16; x < d->width / 8; x += 1 + rng() % 9)
                d->pixels[y * d->stride + x] ^= (uint8_t)rng();
    }

    // The screen's own bytes: the screenshot is made from them when needed.
    static Bytes screen_bytes()
    {
        display_t *d = screen();
        // The copy takes whole rows at the display's stride, including bytes past the visible
        // width, so saved screens can be laid end to end and found again at n * stride * height.
        return Bytes(d->pixels, d->pixels + (size_t)d->stride * d->height);
    }

    // Compares the decoded frames with the screenshots of the saved screens;
    // answers the number of frames decoded.
    static size_t expect_screenshots(const Bytes &decoded, const Bytes &screens, size_t count)
    {
        // This is a copy of the display struct, so its pixels pointer can be aimed at a saved
        // screen without disturbing the running machine. Its size and the other fields are those
        // of the display now, which must still match the time the screens were saved.
        display_t d = *screen();
        const size_t screen_size = (size_t)d.stride * d.height;
        // A decoded frame is one byte per pixel followed by 256 palette entries of 4 bytes. At
        // 512x342 that is 175104 + 1024 = 176128 bytes.
        const size_t frame_size = (size_t)d.width * d.height + 1024;
        EXPECT_EQ(decoded.size() % frame_size, 0u);
        size_t frames = decoded.size() / frame_size;
        std::vector<uint8_t> rgba(d.width * 4);
        // The loop is bounded by both counts, so a surplus of decoded frames never reads past the
        // saved screens. The caller learns of a surplus or a shortage from the returned number.
        for (size_t n = 0; n < frames && n < count; n++) {
            const uint8_t *frame = decoded.data() + n * frame_size;
            const uint8_t *palette = frame + (size_t)d.width * d.height;
            // The cast is there because the field is not const; the saved screen is just the
            // source for display_row_rgba, which puts its result in rgba.
            d.pixels = const_cast<uint8_t *>(screens.data()) + n * screen_size;
            for (uint32_t y = 0; y < d.height; y++) {
                display_row_rgba(&d, y, rgba.data());
                for (uint32_t x = 0; x < d.width; x++) {
                    // The frame byte is an index into the palette that came with this same frame,
                    // so a palette that changes during the recording is followed.
                    const uint8_t *e = palette + 4 * frame[(size_t)y * d.width + x];
                    const uint8_t *want = rgba.data() + 4 * x;
                    // The palette entry holds blue, green, red in that order and the screenshot
                    // row red, green, blue, hence the crossed indexes. The fourth byte is not
                    // compared.
                    if (e[2] != want[0] || e[1] != want[1] || e[0] != want[2]) {
                        ADD_FAILURE() << "frame " << n << " differs at " << x << "," << y;
                        // Stopping at the first wrong pixel keeps one bad frame from printing
                        // thousands of failures. The full frame count is still returned, so the
                        // caller's check on it stays meaningful.
                        return frames;
                    }
                }
            }
        }
        return frames;
    }

    // Stops the recording and turns the C result into strings. The array and the names in it
    // belong to the caller after a stop, so each name is freed once copied and the array last. If
    // the stop fails and leaves the null and 0 in place, the answer is an empty list.
    std::vector<std::string> stop_files()
    {
        char **files = nullptr;
        uint64_t count = 0;
        EXPECT_EQ(recorder_stop(&files, &count, error, sizeof error), 0) << error;
        std::vector<std::string> out;
        for (uint64_t i = 0; i < count; i++) {
            out.push_back(files[i]);
            std::free(files[i]);
        }
        std::free(files);
        return out;
    }
};

using rectest::map_uint;

// Starts the sound capture (sound.capture) so its samples can be compared.
void capture_start()
{
    value_t r = tqtest::path_call("machine.sound.capture.start");
    value_free(&r);
}

// Ends the capture into the given file and answers its 16-bit samples. The first 44 bytes are the
// WAV header and are skipped.
std::vector<int16_t> capture_stop(const std::string &wav)
{
    value_t r = tqtest::path_call("machine.sound.capture.stop", {val_str(wav.c_str())});
    value_free(&r);
    Bytes file = rectest::slurp(wav);
    // The size test comes before the subtraction because the sizes are unsigned and a short file
    // would wrap round to a huge count. A file of 1044 bytes gives 500 samples, one of 44 bytes or
    // fewer gives none.
    std::vector<int16_t> samples(file.size() > 44 ? (file.size() - 44) / 2 : 0);
    if (!samples.empty())
        std::memcpy(samples.data(), file.data() + 44, samples.size() * 2);
    return samples;
}

// The same fixture with a bool that becomes recorder_settings.threaded, so one test body covers
// both ways of writing.
class RecorderModes : public RecorderMachine, public ::testing::WithParamInterface<bool> {};

TEST_P(RecorderModes, ScreenAndSoundReadBackByTheTools)
{
    REC_NEED_TOOL("ffmpeg");
    REC_NEED_TOOL("mkvinfo");
    REC_NEED_TOOL("mkvextract");
    REC_NEED_TOOL("flac");
    // This has to be set before the start: the recorder object refuses to change it during a
    // recording.
    recorder_settings.threaded = GetParam();
    // The capture of events is created before the start, or the "started" event checked below
    // would be missed.
    tqtest::EventCapture events;
    std::string path = dir.file("rec/session.mkv");
    // No frame runs between this and the recorder's start, so both begin at the same point of the
    // machine's sound and can be compared sample by sample.
    capture_start();
    ASSERT_EQ(recorder_start(path.c_str(), error, sizeof error), 0) << error;
    ASSERT_TRUE(recorder_active());
    // A fixed seed makes the same changes in each run, so a failing frame can be reproduced.
    std::mt19937 rng(5);
    Bytes shots;
    const int frames = 200;
    // Scribbling happens for n = 0 to 39 and then at 123, 126 and so on; nothing is scribbled from
    // 40 to 122, a stretch of 83 frames.
    for (int n = 0; n < frames; n++) {
        // Stretches of activity and of stillness (more than 60 frames, so a
        // repeat record carries them).
        if (n < 40 || (n > 120 && n % 3 == 0))
            scribble(rng);
        // The order matters: the change is made first, then the frame runs and is recorded, and
        // the screen is copied before anything else can alter it. Copying earlier would compare
        // the video with the wrong screen.
        tqtest::run_frames(1);
        Bytes shot = screen_bytes();
        shots.insert(shots.end(), shot.begin(), shot.end());
    }
    recorder_status_t st;
    recorder_status(&st);
    // Still frames count as well: at full rate each machine frame is one unit and one frame, and
    // none may be dropped in either mode.
    EXPECT_EQ(st.frames, (uint64_t)frames);
    EXPECT_EQ(st.units, (uint64_t)frames);
    EXPECT_EQ(st.dropped, 0u);
    // The recording ends before the capture does, so the capture reaches to the end of the
    // recorded sound.
    std::vector<std::string> files = stop_files();
    std::vector<int16_t> captured = capture_stop(dir.file("capture.wav"));
    ASSERT_EQ(files, std::vector<std::string>{path});
    // Asking for position 20 rather than mere presence also pins how much text comes before the
    // state in the event.
    EXPECT_EQ(events.named("recorder").front().json.find("\"state\":\"started\""), 20u);
    EXPECT_NE(events.named("recorder").back().json.find("\"state\":\"stopped\""),
              std::string::npos);
    EXPECT_NE(events.named("recorder").back().json.find("\"frames\":200"), std::string::npos);

    // Tracks, codec ids and timing, without a warning from either reader.
    std::string info = rectest::sh("mkvinfo -a '" + path + "' 2>&1");
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    EXPECT_NE(info.find("+ Cue point"), std::string::npos) << info;
    std::string probe = rectest::probe(
        path,
        "stream=codec_name,codec_tag_string,width,height,sample_rate,channels:format=duration");
    EXPECT_NE(probe.find("codec_name=zmbv"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=512\nheight=342"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=flac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(audio_sink_rate())), std::string::npos)
        << probe;
    EXPECT_EQ(probe.find("WARNING"), std::string::npos) << probe;
    char duration[64];
    // 200 frames of 16625103 ns are 3325020600 ns; the integer division drops the rest and leaves
    // 3325020 us, printed as 3.325020. The ull suffix keeps the product from overflowing an int.
    unsigned long long us = frames * 16625103ull / 1000;  // ffprobe cuts to microseconds
    std::snprintf(duration, sizeof duration, "duration=%llu.%06llu", us / 1000000, us % 1000000);
    EXPECT_NE(probe.find(duration), std::string::npos) << duration << "\n" << probe;

    // Every frame as the screen was when it was recorded.
    EXPECT_EQ(expect_screenshots(rectest::decode_pal8(path), shots, frames), (size_t)frames);

    // The sound: a valid FLAC stream as long as the video, holding the
    // captured samples (after at most the slack of leading silence).
    std::string flac = dir.file("sound.flac");
    // mkvextract numbers tracks from 0, so 1 is the second track, the sound after the video.
    rectest::sh("mkvextract '" + path + "' tracks 1:'" + flac + "' 2>&1");
    rectest::sh("flac -s -t '" + flac + "' 2>&1");
    std::vector<int16_t> sound = rectest::decode_audio(path);
    uint32_t rate = audio_sink_rate();
    // The expected length comes from the frame count and not from the capture, which ties the end
    // of the sound to the end of the video.
    ASSERT_EQ(sound.size(), recorder_audio_frames_at(frames, RECORDER_FRAME_NS, rate));
    ASSERT_GT(captured.size(), 1000u);
    // One video frame's worth of samples plus one for rounding. At 48000 Hz, for example, a frame
    // lasts about 798 samples, so lead would be about 799 and the search below covers roughly
    // 1600.
    uint64_t lead = recorder_audio_frames_at(1, RECORDER_FRAME_NS, rate) + 1;
    // Finds where the capture begins in the recording by its first sample's value. That is just a
    // candidate; the sample by sample comparison afterwards is what proves the alignment.
    size_t offset = 0;
    while (offset < 2 * lead && offset < sound.size() && sound[offset] != captured[0])
        offset++;
    ASSERT_LT(offset, 2 * lead);
    size_t same = std::min(sound.size() - offset, captured.size());
    // Without this a capture that broke off early would pass on its few matching samples; the
    // overlap must be nearly the whole recording.
    ASSERT_GT(same, sound.size() - 2 * lead);
    for (size_t i = 0; i < same; i++)
        ASSERT_EQ(sound[offset + i], captured[i]) << "sample " << i;
}

// Gives each mode a readable test name, "threaded" or "inline", in place of an index.
INSTANTIATE_TEST_SUITE_P(Threads, RecorderModes, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "threaded" : "inline"; });

TEST_F(RecorderMachine, SegmentsSuspendAndResume)
{
    REC_NEED_TOOL("ffprobe");
    tqtest::EventCapture events;
    // At a quarter of the rate one frame is recorded for each four units, so the 8 machine frames
    // below make 8 units and 2 frames.
    recorder_settings.rate = 2;  // quarter
    // The upper case ending is accepted, but the recorder names the file with ".mkv", as the error
    // message and the file names checked below show.
    std::string path = dir.file("Upper.MKV");
    ASSERT_EQ(recorder_start(path.c_str(), error, sizeof error), 0) << error;
    tqtest::run_frames(8);
    recorder_status_t st;
    recorder_status(&st);
    EXPECT_EQ(st.units, 8u);
    EXPECT_EQ(st.frames, 2u);
    // Each of the 2 frames lasts 4 machine frames: 8 * 16625103 ns is 0.133000824 s.
    EXPECT_DOUBLE_EQ(st.seconds, 4 * 2 * 16625103 / 1e9);
    ASSERT_EQ(recorder_suspend(error, sizeof error), 0) << error;
    ASSERT_EQ(recorder_suspend(error, sizeof error), 0) << "a second suspend does nothing";
    // A suspended recording still counts as one under way, so a new start is refused.
    EXPECT_EQ(recorder_start(path.c_str(), error, sizeof error), -1);
    EXPECT_STREQ(error, ("already recording to '" + dir.file("Upper.mkv") + "'").c_str());
    tqtest::run_frames(8);
    recorder_status(&st);
    EXPECT_EQ(st.units, 8u) << "nothing advances while suspended";
    EXPECT_TRUE(st.suspended);
    ASSERT_EQ(recorder_resume(error, sizeof error), 0) << error;
    ASSERT_EQ(recorder_resume(error, sizeof error), 0);
    tqtest::run_frames(8);
    recorder_status(&st);
    // Resuming opens a second file, while the frame count runs on over both: 2 from before the
    // pause and 2 after it.
    EXPECT_EQ(st.segments, 2u);
    EXPECT_EQ(st.frames, 4u);
    // The recording is ended by a shutdown here instead of a stop. It still sends "stopped" but
    // hands no list to anyone, so the segments remain in the status.
    recorder_shutdown();
    recorder_status(&st);
    EXPECT_EQ(st.segments, 2u) << "a shutdown keeps the list";
    EXPECT_FALSE(st.active);
    std::vector<std::string> states;
    for (const auto &e : events.named("recorder"))
        states.push_back(tqtest::EventCapture::field(e, "state"));
    // The repeated suspend and resume add no events, and a resume announces itself as "segment",
    // not as a second "started".
    EXPECT_EQ(states, (std::vector<std::string>{"started", "suspended", "segment", "stopped"}));
    for (const char *name : {"Upper.mkv", "Upper-2.mkv"}) {
        std::string probe = rectest::probe(dir.file(name), "stream=codec_name,avg_frame_rate");
        EXPECT_NE(probe.find("codec_name=zmbv"), std::string::npos) << name << probe;
    }
    // The second file must hold just the 8 units after the resume, which are 2 packets at a
    // quarter rate; frames from the suspended stretch would raise the number.
    EXPECT_EQ(rectest::sh("ffprobe -v error -count_packets -select_streams v -show_entries "
                          "stream=nb_read_packets -of csv=p=0 '" +
                          dir.file("Upper-2.mkv") + "'"),
              "2\n");
}

TEST_F(RecorderMachine, CommandFailures)
{
    // A null message means the text's ending depends on the system, so just its beginning is
    // compared.
    struct Case {
        const char *path;
        const char *message;
    } cases[] = {
        {"/tmp/x.avi", "path must end in .mkv (got '/tmp/x.avi')"},
        {"/proc/none/x.mkv", nullptr},  // the directory cannot be made
    };
    for (const Case &c : cases) {
        EXPECT_EQ(recorder_start(c.path, error, sizeof error), -1) << c.path;
        if (c.message) {
            EXPECT_STREQ(error, c.message);
        } else {
            EXPECT_EQ(std::string(error).rfind("cannot create the directory for '", 0), 0u)
                << error;
        }
    }
    // 1008 letters and the ending make 1012 characters, which is over what the recorder accepts
    // for a path.
    std::string long_path(1008, 'a');
    EXPECT_EQ(recorder_start((long_path + ".mkv").c_str(), error, sizeof error), -1);
    EXPECT_STREQ(error, "path too long");
    EXPECT_EQ(recorder_stop(nullptr, nullptr, error, sizeof error), -1);
    EXPECT_STREQ(error, "not recording");
    EXPECT_EQ(recorder_suspend(error, sizeof error), -1);
    EXPECT_STREQ(error, "not recording");
    EXPECT_EQ(recorder_resume(error, sizeof error), -1);
    EXPECT_STREQ(error, "not recording");

    // A file that cannot be written is refused by the start itself, with
    // the reason, threaded or not: nothing records, and nothing is made.
    std::string taken = dir.file("taken.mkv");
    // A folder standing at the file's path makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        recorder_settings.threaded = threaded;
        // A new capture for each round, so the check for no events covers this start alone.
        tqtest::EventCapture events;
        EXPECT_EQ(recorder_start(taken.c_str(), error, sizeof error), -1);
        EXPECT_EQ(std::string(error), "cannot write '" + taken + "': it is a folder");
        EXPECT_FALSE(recorder_active());
        EXPECT_TRUE(events.named("recorder").empty());
    }
    // Only root can become another user, and root itself is not held back by folder permissions,
    // so the check needs both: root to begin with and an ordinary user to try the start. The
    // temporary folder is opened to 0755 so that user can pass through it.
    if (geteuid() == 0) {
        // A folder this user may not write into.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string locked = dir.file("locked");
        ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
        for (int threaded : {0, 1}) {
            SCOPED_TRACE(threaded);
            // The body answers an empty string when the start failed as it should and otherwise a
            // sentence saying what happened, which then appears in the failed comparison.
            EXPECT_EQ(tqtest::as_user(4242, 4242, {},
                                      [&] {
                                          recorder_settings.threaded = threaded;
                                          char e[256] = "";
                                          const std::string path = locked + "/r.mkv";
                                          if (recorder_start(path.c_str(), e, sizeof e) == 0)
                                              return std::string("it started");
                                          if (recorder_active())
                                              return std::string("it records");
                                          if (std::string(e) !=
                                              "cannot write '" + path + "': " + strerror(EACCES))
                                              return "it said: " + std::string(e);
                                          return std::string();
                                      }),
                      "");
        }
        // rmdir succeeds on an empty folder alone, so this is the proof that the refused starts
        // left no file behind.
        EXPECT_EQ(rmdir(locked.c_str()), 0) << "nothing was made in it";
    }
    recorder_settings.threaded = 1;

    char def[1024];
    ASSERT_TRUE(recorder_default_path(def, sizeof def));
    std::string d = def;
    EXPECT_EQ(d.rfind("/opfs/recordings/plus-", 0), 0u) << d;
    // The time in the name varies, so the length is compared with a sample name: 8 digits, a dash
    // and 6 digits before the ending.
    EXPECT_EQ(d.size(), std::string("/opfs/recordings/plus-20261217-052000.mkv").size()) << d;
    // A host with files of its own names the folder.
    recorder_set_default_dir(dir.file("mine").c_str());
    ASSERT_TRUE(recorder_default_path(def, sizeof def));
    EXPECT_EQ(std::string(def).rfind(dir.file("mine/plus-"), 0), 0u) << def;
    // Null puts the built-in folder back. The folder is a setting outside the machine, so leaving
    // it would affect later tests.
    recorder_set_default_dir(nullptr);
    ASSERT_TRUE(recorder_default_path(def, sizeof def));
    EXPECT_EQ(std::string(def).rfind("/opfs/recordings/plus-", 0), 0u) << def;

    // This comes last because the checks above need the machine; the start now fails for want of
    // one, even with a usable path.
    system_shutdown();
    EXPECT_EQ(recorder_start(dir.file("a.mkv").c_str(), error, sizeof error), -1);
    EXPECT_STREQ(error, "no machine");
}

// The default name carries the time to the second: starts within one second
// each get a file of their own, and a name already taken (by an earlier
// recording, or a link someone put there) is skipped, never written.
TEST_F(RecorderMachine, DefaultNamesWithinOneSecondKeepEveryRecording)
{
    recorder_set_default_dir(dir.file("rec").c_str());
    char def[1024];
    ASSERT_TRUE(recorder_default_path(def, sizeof def));
    // Cuts the 4 characters of ".mkv" off, so that the numbered names can be built from the same
    // stem.
    std::string stem(def, std::strlen(def) - 4);
    ASSERT_EQ(mkdir(dir.file("rec").c_str(), 0700), 0);
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ASSERT_TRUE(tqtest::write_file(stem + ".mkv", earlier));
    std::string outside = dir.file("outside");
    // The link points at a file that does not exist. Opening the link for writing would create
    // that file, which the last check of the test would then find.
    ASSERT_EQ(symlink(outside.c_str(), (stem + "-2.mkv").c_str()), 0);

    std::vector<std::string> started;
    for (int n = 0; n < 2; n++) {
        // Without an argument the start picks the default name itself and answers the path it
        // chose.
        value_t v = tqtest::path_call("recorder.start");
        ASSERT_EQ(v.kind, (uint32_t)VK_STRING) << tqtest::error_text(v);
        // The string is copied before value_free releases the value that holds it.
        started.push_back(v.s);
        value_free(&v);
        tqtest::run_frames(3);
        value_t stopped = tqtest::path_call("recorder.stop");
        ASSERT_EQ(stopped.kind, (uint32_t)VK_LIST) << tqtest::error_text(stopped);
        ASSERT_EQ(stopped.list.count, 1u);
        EXPECT_EQ(std::string(stopped.list.items[0].s), started.back());
        value_free(&stopped);
    }
    recorder_set_default_dir(nullptr);
    EXPECT_NE(started[0], started[1]);
    // Unless the clock turned to the next second since the names were planted.
    if (started[0].rfind(stem, 0) == 0) {
        // The plain name is a file and "-2" a link, so the first free name in that second is "-3".
        EXPECT_EQ(started[0], stem + "-3.mkv");
    }
    for (const std::string &path : started) {
        Bytes file = rectest::slurp(path);
        // The length is checked first because the comparison takes four bytes; they are the EBML
        // header id that opens a Matroska file.
        ASSERT_GE(file.size(), 4u) << path;
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x1A, 0x45, 0xDF, 0xA3})) << path;
    }
    EXPECT_EQ(rectest::slurp(stem + ".mkv"), earlier);
    struct stat st = {};
    EXPECT_NE(lstat(outside.c_str(), &st), 0) << "the link was written through";
}

TEST_F(RecorderMachine, RestoredMachineContinuesAFreshOneStartsAFile)
{
    tqtest::EventCapture events;
    ASSERT_EQ(recorder_start(dir.file("boot.mkv").c_str(), error, sizeof error), 0) << error;
    tqtest::run_frames(3);
    // True stands for a machine restored from a saved state: the recording goes on in the same
    // file. False, further down, is a fresh boot and begins the next segment.
    recorder_machine_booted(true);
    tqtest::run_frames(3);
    recorder_status_t st;
    recorder_status(&st);
    EXPECT_EQ(st.segments, 1u);
    recorder_machine_booted(false);
    tqtest::run_frames(3);
    recorder_status(&st);
    EXPECT_EQ(st.segments, 2u);
    // Frames are counted over the whole recording, 3 in each of the three stretches, and do not
    // restart with the new file.
    EXPECT_EQ(st.frames, 9u);
    std::vector<std::string> files = stop_files();
    EXPECT_EQ(files.size(), 2u);
    recorder_status(&st);
    EXPECT_EQ(st.segments, 0u) << "a stop hands the list over";
    // The list is gone after the stop, but the status still names the last file written.
    EXPECT_EQ(std::string(st.path), dir.file("boot-2.mkv"));
}

// Runs body in a child process and answers its exit status (-1 when it
// did not exit); the child never returns into the test.
template <typename Body>
int in_child(Body body)
{
    // Output still waiting in stdio buffers would be copied into the child and might be printed
    // twice, so it is written out before the fork.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit skips destructors and exit handlers, so the child does not clean up the fixture that
    // the parent is still using.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit codes end at 255, so adding 1000 keeps a death by signal apart from them: SIGKILL,
    // number 9, becomes 1009.
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process dies in the middle of a recording: every cluster that was
// complete is read back with the frames the screen showed.
TEST_F(RecorderMachine, KilledProcessLeavesReadableClusters)
{
    REC_NEED_TOOL("ffmpeg");
    std::string path = dir.file("killed.mkv");
    std::string shots = dir.file("shots.rgb");
    int status = in_child([&] {
        // Written inline, the recording has no other thread that could lag behind when the process
        // is killed.
        recorder_settings.threaded = 0;
        char e[256];
        if (recorder_start(path.c_str(), e, sizeof e) != 0)
            return 2;
        // The parent cannot see the child's memory, so the screens go through a file.
        FILE *f = std::fopen(shots.c_str(), "wb");
        std::mt19937 rng(9);
        for (int n = 0; n < 150; n++) {
            scribble(rng);
            tqtest::run_frames(1);
            Bytes shot = screen_bytes();
            std::fwrite(shot.data(), 1, shot.size(), f);
        }
        // Closing writes out the buffered screens. SIGKILL gives no chance for that, and the
        // parent would find the file too short.
        std::fclose(f);
        raise(SIGKILL);
        return 3;
    });
    ASSERT_EQ(status, 1000 + SIGKILL);
    Bytes all = rectest::slurp(shots);
    ASSERT_EQ(all.size(), 150 * screen_bytes().size());
    size_t decoded = expect_screenshots(rectest::decode_pal8(path), all, 150);
    // Clusters end at most a second apart: all but the open one are there.
    EXPECT_GE(decoded, 150u - 61);
    // Fewer than 150 confirms that the process really died with a cluster open; otherwise the test
    // would prove nothing.
    EXPECT_LT(decoded, 150u);
    // Our reader walks the same frames; the file never got its Duration.
    value_t info = tqtest::path_call("recorder.inspect", {val_str(path.c_str())});
    ASSERT_EQ(info.kind, (uint32_t)VK_MAP) << tqtest::error_text(info);
    EXPECT_EQ(map_uint(info, "frames"), decoded);
    EXPECT_EQ(map_uint(info, "decode_errors"), 0u);
    // A file that just stops after its last complete cluster is not counted as truncated.
    EXPECT_EQ(map_uint(info, "truncated"), 0u);
    value_free(&info);
}

// A disk that fills up (the file size limit stands in for it): the
// recording ends with an error event, and what was written stays readable.
TEST_F(RecorderMachine, FullDiskEndsTheRecordingAndKeepsTheFile)
{
    REC_NEED_TOOL("ffprobe");
    std::string path = dir.file("full.mkv");
    int status = in_child([&] {
        // By default this signal kills a process that writes past the limit. Ignored, it lets the
        // write fail with "File too large", an error the recorder can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 60000 bytes. The limit is set in the child because an
        // ordinary process cannot raise its hard limit again, and later tests would be stuck with
        // it.
        rlimit limit = {60000, 60000};
        setrlimit(RLIMIT_FSIZE, &limit);
        tqtest::EventCapture events;
        char e[256];
        if (recorder_start(path.c_str(), e, sizeof e) != 0)
            return 2;
        std::mt19937 rng(3);
        // The recorder is expected to end the recording by itself; 2000 frames are just the bound
        // that keeps the test from running forever.
        for (int n = 0; n < 2000 && recorder_active(); n++) {
            // Many changes in each frame make it compress badly, so the limit is reached soon.
            for (int i = 0; i < 30; i++)
                scribble(rng);
            tqtest::run_frames(1);
        }
        if (recorder_active())
            return 4;
        auto rec = events.named("recorder");
        // At least "started", "error" and "stopped" are needed, and this also keeps the index of
        // the last but one event valid. Each return code names a different step that failed.
        if (rec.size() < 3)
            return 5;
        std::string error = rec[rec.size() - 2].json;
        if (error.find("\"state\":\"error\"") == std::string::npos ||
            error.find("\"message\":\"write: File too large\"") == std::string::npos)
            return 6;
        if (rec.back().json.find("\"state\":\"stopped\"") == std::string::npos)
            return 7;
        return 0;
    });
    ASSERT_EQ(status, 0);
    std::string out = rectest::sh("ffprobe -v fatal -count_packets -select_streams v "
                                  "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                  path + "'");
    // One readable packet is enough here, since how many fit below the limit depends on the
    // compression.
    EXPECT_GT(std::atoi(out.c_str()), 0) << out;
}

}  // namespace

namespace {

// ---- The recorder object ----------------------------------------------------

std::string call_error(const char *path, std::initializer_list<value_t> args = {})
{
    return tqtest::error_text(tqtest::path_call(path, args));
}

// Answers a property's value; one that holds a string has to be released with value_free by the
// caller.
value_t get(const char *path)
{
    return tqtest::path_get(path);
}

TEST_F(RecorderMachine, ObjectSettings)
{
    tqtest::expect_class_clean(obj_resolve_path(emu(), "recorder").node->cls);
    struct Case {
        const char *text;
        bool ok;
    } canvases[] = {{"640x480", true}, {"auto", true},  {"640x480x", false},  {"0x480", false},
                    {"8193x2", false}, {"wide", false}, {"640 x 480", false}, {"-640x480", false}};
    for (const Case &c : canvases) {
        // path_set answers an empty string on success. The refused texts cover trailing
        // characters, a zero or negative size, a size that is too large and inner spaces.
        std::string e = tqtest::path_set("recorder.canvas", val_str(c.text));
        if (c.ok)
            EXPECT_EQ(e, "") << c.text;
        else
            EXPECT_EQ(e, std::string("recorder.canvas: expected \"auto\" or \"WxH\" (got '") +
                             c.text + "')");
    }
    // The loop's last accepted text was "auto", so a size is set again to see it read back in the
    // form it was given.
    EXPECT_EQ(tqtest::path_set("recorder.canvas", val_str("640x480")), "");
    value_t canvas = get("recorder.canvas");
    EXPECT_STREQ(canvas.s, "640x480");
    value_free(&canvas);
    EXPECT_EQ(tqtest::path_set("recorder.canvas", val_str("auto")), "");
    EXPECT_EQ(call_error("recorder.stop"), "recorder.stop: not recording");

    static const char *const rates[] = {"full", "half", "quarter"};
    // The value is an index into the names: 1 is "half", which gives the 120 frames expected from
    // 240 below.
    EXPECT_EQ(tqtest::path_set("recorder.rate", val_enum(1, rates, 3)), "");
    value_t started = tqtest::path_call("recorder.start", {val_str(dir.file("o.mkv").c_str())});
    ASSERT_EQ(started.kind, (uint32_t)VK_STRING) << tqtest::error_text(started);
    EXPECT_EQ(std::string(started.s), dir.file("o.mkv"));
    value_free(&started);
    EXPECT_EQ(tqtest::path_set("recorder.rate", val_enum(0, rates, 3)),
              "recorder.rate: fixed while recording (stop first)");
    EXPECT_EQ(tqtest::path_set("recorder.threaded", val_bool(0)),
              "recorder.threaded: fixed while recording (stop first)");
    EXPECT_EQ(tqtest::path_set("recorder.block", val_bool(1)), "") << "block may change";
    tqtest::run_frames(240);
    value_t seconds = get("recorder.seconds");
    // 120 frames of 2 units each are 240 * 16625103 ns, or 3.99002472 s.
    EXPECT_DOUBLE_EQ(seconds.f, 2 * 120 * 16625103.0 / 1e9);
    value_t stopped = tqtest::path_call("recorder.stop");
    ASSERT_EQ(stopped.kind, (uint32_t)VK_LIST);
    EXPECT_EQ(stopped.list.count, 1u);
    value_free(&stopped);
    recorder_settings = {0, 1, 0, 0, 0, 0, 1};
}

TEST_F(RecorderMachine, InspectExtractFindAndSnapshot)
{
    REC_NEED_TOOL("ffmpeg");
    std::string path = dir.file("i.mkv");
    capture_start();
    value_t started = tqtest::path_call("recorder.start", {val_str(path.c_str())});
    value_free(&started);
    std::mt19937 rng(2);
    for (int n = 0; n < 100; n++) {
        scribble(rng);
        tqtest::run_frames(1);
    }
    // Saved before the stop and right after the last frame ran, so it is the picture of frame 99,
    // the last one recorded.
    Bytes last = screen_bytes();
    value_t stopped = tqtest::path_call("recorder.stop");
    value_free(&stopped);
    std::string wav = dir.file("capture.wav");
    std::vector<int16_t> captured = capture_stop(wav);

    value_t info = tqtest::path_call("recorder.inspect", {val_str(path.c_str())});
    ASSERT_EQ(info.kind, (uint32_t)VK_MAP) << tqtest::error_text(info);
    uint32_t rate = audio_sink_rate();
    Bytes file = rectest::slurp(path);
    EXPECT_EQ(map_uint(info, "frames"), 100u);
    EXPECT_EQ(map_uint(info, "width"), 512u);
    EXPECT_EQ(map_uint(info, "height"), 342u);
    EXPECT_EQ(map_uint(info, "bits"), 8u);
    EXPECT_EQ(map_uint(info, "frame_period_ns"), 16625103u);
    // The last of 100 frames has number 99 and starts at 1645885197 ns. Adding half a millisecond
    // before the division rounds to the nearest, giving 1646 and not 1645.
    EXPECT_EQ(map_uint(info, "last_ms"), (99 * 16625103ull + 500000) / 1000000);
    EXPECT_EQ(map_uint(info, "audio_rate"), rate);
    EXPECT_EQ(map_uint(info, "audio_frames"),
              recorder_audio_frames_at(100, RECORDER_FRAME_NS, rate));
    EXPECT_EQ(map_uint(info, "decode_errors"), 0u);
    EXPECT_EQ(map_uint(info, "truncated"), 0u);
    EXPECT_EQ(map_uint(info, "size"), file.size());
    EXPECT_GE(map_uint(info, "keyframes"), 1u);
    value_free(&info);

    // The last frame as a PNG equals the last screen.
    std::string png = dir.file("last.png");
    // The ending of the output path selects what is extracted, .png for a frame and .wav for the
    // sound. Without a frame number the last frame is taken.
    value_t r =
        tqtest::path_call("recorder.extract", {val_str(path.c_str()), val_str(png.c_str())});
    EXPECT_EQ(r.kind, (uint32_t)VK_BOOL) << tqtest::error_text(r);
    value_free(&r);
    display_t d = *screen();
    d.pixels = last.data();
    EXPECT_EQ(display_compare_png(&d, png.c_str(), nullptr, 0), 0);
    // Counted back from the end, -101 falls one before the first of the 100 frames, so it is
    // refused.
    EXPECT_EQ(call_error("recorder.extract",
                         {val_str(path.c_str()), val_str(png.c_str()), val_int(-101)}),
              "recorder.extract: '" + path + "' has 100 frames");
    EXPECT_EQ(call_error("recorder.extract", {val_str(path.c_str()), val_str("x.txt")}),
              "recorder.extract: the output must end in .png (a frame) or .wav (the sound)");

    // The sound as a WAV: what ffmpeg decodes; at the end an empty one.
    std::string out = dir.file("sound.wav");
    r = tqtest::path_call("recorder.extract", {val_str(path.c_str()), val_str(out.c_str())});
    EXPECT_EQ(r.u, recorder_audio_frames_at(100, RECORDER_FRAME_NS, rate));
    value_free(&r);
    Bytes wav_bytes = rectest::slurp(out);
    std::vector<int16_t> ref = rectest::decode_audio(path);
    ASSERT_EQ(wav_bytes.size(), 44 + ref.size() * 2);
    EXPECT_EQ(std::memcmp(wav_bytes.data() + 44, ref.data(), ref.size() * 2), 0);
    // The third argument is the sample to start from. Starting exactly at the end is no error and
    // yields 0 samples. It overwrites the same file, whose earlier content was already read into
    // wav_bytes.
    r = tqtest::path_call("recorder.extract", {val_str(path.c_str()), val_str(out.c_str()),
                                               val_int((int64_t)ref.size())});
    EXPECT_EQ(r.u, 0u);
    value_free(&r);

    // The capture's first second is found where the recording holds it.
    std::vector<int16_t> head(captured.begin(), captured.begin() + rate);
    Bytes head_wav(44 + head.size() * 2);
    // The header is taken from the capture itself and must be read before the shortened file
    // replaces it under the same name.
    std::memcpy(head_wav.data(), rectest::slurp(wav).data(), 44);
    std::memcpy(head_wav.data() + 44, head.data(), head.size() * 2);
    // Two sizes in the header must shrink with the data: the data size at byte 40 and the RIFF
    // size at byte 4, which counts everything after its first 8 bytes. At 48000 Hz these would be
    // 96000 and 96036.
    uint32_t data_size = (uint32_t)head.size() * 2, riff = data_size + 36;
    std::memcpy(head_wav.data() + 4, &riff, 4);
    std::memcpy(head_wav.data() + 40, &data_size, 4);
    tqtest::write_file(wav, head_wav);
    r = tqtest::path_call("recorder.find", {val_str(path.c_str()), val_str(wav.c_str())});
    ASSERT_EQ(r.kind, (uint32_t)VK_INT) << tqtest::error_text(r);
    EXPECT_GE(r.i, 0);
    // The answer is a sample position in the recording, so the decoded sound from there on must
    // equal the cut piece exactly.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), ref.begin() + r.i));
    value_free(&r);
    EXPECT_EQ(
        call_error("recorder.find", {val_str(path.c_str()), val_str(wav.c_str()), val_int(8)}),
        "recorder.find: volume 8 is not 0..7");

    // The snapshot: the screen's pixels (no colour tables on this machine).
    std::string snap = dir.file("snap.png");
    EXPECT_EQ(call_error("recorder.snapshot", {val_str(snap.c_str())}), "");
    // No frame runs between the snapshot and this comparison, so the live screen is still the one
    // that was saved.
    EXPECT_EQ(display_compare_png(screen(), snap.c_str(), nullptr, 0), 0);
    EXPECT_EQ(call_error("recorder.snapshot", {val_str("x.jpg")}),
              "recorder.snapshot: path must end in .png (got 'x.jpg')");
}

}  // namespace
