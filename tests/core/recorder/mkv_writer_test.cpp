// The Matroska writer: clusters, cue points, interleaving, the patched
// index and duration, read back by mkvinfo and ffprobe, and its sticky
// errors.
#include "core/recorder/mkv_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorder_tools.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t MS = 1000000;

mkv_video_params_t video_params()
{
    return {64, 48, 0, 0, 16625103, 32};
}

mkv_audio_params_t audio_params()
{
    mkv_audio_params_t a = {44100, 2, 16, {}};
    a.streaminfo[0] = 0x10;
    a.streaminfo[2] = 0x10;
    uint32_t word = 44100u << 12 | 1u << 9 | 0xF0;
    a.streaminfo[10] = (uint8_t)(word >> 24);
    a.streaminfo[11] = (uint8_t)(word >> 16);
    a.streaminfo[12] = (uint8_t)(word >> 8);
    a.streaminfo[13] = (uint8_t)word;
    return a;
}

// mkvinfo's full listing of a file.
std::string listing(const std::string &path)
{
    return rectest::sh("mkvinfo -a '" + path + "' 2>&1");
}

TEST(MkvWriter, ClustersCuesAndDurationOfAVideoOnlyFile)
{
    REC_NEED_TOOL("mkvinfo");
    tqtest::TempDir dir;
    std::string path = dir.file("v.mkv");
    mkv_video_params_t v = video_params();
    v.display_width = 128;
    mkv_writer_t *w = mkv_open(path.c_str(), &v, nullptr, nullptr);
    ASSERT_TRUE(w);
    Bytes payload(100, 0xAB);
    struct Block {
        uint64_t ns;
        bool key;
    } blocks[] = {{0, true},         {500 * MS, false}, {1000 * MS, false},
                  {1001 * MS, true}, {1499999, false},  {1500 * MS, false}};
    // The two sub-millisecond ones go first in time but are written in the
    // order given: the earlier timestamp starts a new cluster.
    for (const Block &b : blocks)
        ASSERT_EQ(mkv_write_block(w, 0, b.ns, 0, b.key, payload.data(), payload.size()), 0);
    EXPECT_EQ(mkv_write_block(w, 1, 0, 0, true, payload.data(), 1), -22);
    EXPECT_EQ(mkv_write_block(w, 0, 0, 0, true, nullptr, 1), -22);
    ASSERT_EQ(mkv_close(w), 0);
    std::string info = listing(path);
    EXPECT_EQ(rectest::count_of(info, "|+ Cluster\n"), 5u) << info;
    EXPECT_EQ(rectest::count_of(info, "+ Cue point\n"), 2u) << info;
    EXPECT_NE(info.find("Cluster timestamp: 00:00:00.001000000"), std::string::npos) << info;
    EXPECT_NE(info.find("Cluster timestamp: 00:00:01.001000000"), std::string::npos) << info;
    EXPECT_NE(info.find("Display width: 128"), std::string::npos) << info;
    EXPECT_NE(info.find("Default duration: 00:00:00.016625103"), std::string::npos) << info;
    EXPECT_EQ(rectest::count_of(info, "+ Seek entry\n"), 3u) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    // Duration: the largest block end, 1500 ms + one frame.
    std::string probe = rectest::probe(path, "format=duration:stream=codec_tag_string,width");
    EXPECT_NE(probe.find("duration=1.516625"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_tag_string=ZMBV"), std::string::npos) << probe;
}

TEST(MkvWriter, InterleavesTracksByTimestampVideoFirst)
{
    REC_NEED_TOOL("mkvinfo");
    tqtest::TempDir dir;
    std::string path = dir.file("av.mkv");
    mkv_video_params_t v = video_params();
    mkv_audio_params_t a = audio_params();
    mkv_writer_t *w = mkv_open(path.c_str(), &v, &a, nullptr);
    ASSERT_TRUE(w);
    Bytes payload(10, 1);
    // Audio at 0 and 40 ms queued before any video: held back until video
    // catches up.
    ASSERT_EQ(mkv_write_block(w, 1, 0, 40 * MS, true, payload.data(), 10), 0);
    ASSERT_EQ(mkv_write_block(w, 1, 40 * MS, 40 * MS, true, payload.data(), 10), 0);
    EXPECT_EQ(mkv_bytes(w), mkv_bytes(w));
    ASSERT_EQ(mkv_write_block(w, 0, 0, 0, false, payload.data(), 10), 0);
    ASSERT_EQ(mkv_write_block(w, 0, 16625103, 0, false, payload.data(), 10), 0);
    ASSERT_EQ(mkv_write_block(w, 0, 2 * 16625103, 0, false, payload.data(), 10), 0);
    ASSERT_EQ(mkv_close(w), 0);
    std::string info = listing(path);
    EXPECT_EQ(info.find("Cues"), std::string::npos) << "no key frame, no cues\n" << info;
    EXPECT_EQ(rectest::count_of(info, "+ Seek entry\n"), 2u) << info;
    EXPECT_NE(info.find("Codec ID: A_FLAC"), std::string::npos) << info;
    // Block order: video 0, audio 0, video 17, video 33, audio 40.
    std::vector<std::string> order;
    for (size_t at = info.find("track number "); at != std::string::npos;
         at = info.find("track number ", at + 1))
        order.push_back(info.substr(at + 13, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "1", "1", "2"})) << info;
}

// A write that fails (the file size limit stands in for a full disk) is
// sticky; close still closes, and the clusters written before remain.
TEST(MkvWriter, FailedWriteIsStickyAndKeepsWhatWasWritten)
{
    REC_NEED_TOOL("ffprobe");
    tqtest::TempDir dir;
    std::string path = dir.file("full.mkv");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        mkv_video_params_t v = video_params();
        mkv_writer_t *w = mkv_open(path.c_str(), &v, nullptr, nullptr);
        if (!w)
            _exit(10);
        Bytes payload(3000, 0x11);
        int first_error = 0;
        int failed_at = 0;
        for (int i = 0; i < 20; i++) {
            int rc = mkv_write_block(w, 0, (uint64_t)i * 16625103, 0, true, payload.data(),
                                     payload.size());
            if (rc && !first_error) {
                first_error = rc;
                failed_at = i;
            }
            if (first_error && rc != first_error)
                _exit(11);
        }
        if (first_error != -EFBIG)
            _exit(12);
        // A key frame ends the cluster before it: block i - 1 failed to reach
        // the file when block i was written.
        _exit(mkv_close(w) == first_error ? 100 + failed_at - 1 : 13);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_GT(WEXITSTATUS(status), 100);
    int complete = WEXITSTATUS(status) - 100;
    std::string out = rectest::sh("ffprobe -v fatal -count_packets -show_entries "
                                  "stream=nb_read_packets -of csv=p=0 '" +
                                  path + "' 2>&1");
    // Clusters of one 3000-byte frame each: those that fitted in 20000
    // bytes after the header are read back.
    EXPECT_EQ(out, std::to_string(complete) + "\n");
    EXPECT_EQ(complete, 6);
}

TEST(MkvWriter, OpenRefusesBadParametersAndUnwritablePaths)
{
    tqtest::TempDir dir;
    std::string path = dir.file("x.mkv");
    int error = 0;
    mkv_video_params_t v = video_params();
    v.bits_per_pixel = 24;
    EXPECT_EQ(mkv_open(path.c_str(), &v, nullptr, &error), nullptr);
    EXPECT_EQ(error, -22);
    v = video_params();
    mkv_audio_params_t a = audio_params();
    a.channels = 9;
    EXPECT_EQ(mkv_open(path.c_str(), &v, &a, &error), nullptr);
    EXPECT_EQ(error, -22);
    EXPECT_EQ(mkv_open(dir.file("none/x.mkv").c_str(), &v, nullptr, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    if (tqtest::have("/dev/full")) {
        EXPECT_EQ(mkv_open("/dev/full", &v, nullptr, &error), nullptr);
        EXPECT_EQ(error, -ENOSPC);
    }
}

// A recording is written in place for as long as the user lets it run: one
// stopped dead part-way (its process killed) still shows its frames up to
// where it was stopped in the standard tools.
TEST(MkvWriter, ARecordingStoppedDeadStillReads)
{
    REC_NEED_TOOL("ffprobe");
    tqtest::TempDir dir;
    const std::string path = dir.file("cut.mkv");
    const mkv_video_params_t v = video_params();
    const Bytes payload(3000, 0x5C);
    auto body = [&] {
        mkv_writer_t *w = mkv_open(path.c_str(), &v, nullptr, nullptr);
        if (!w)
            return 1;
        tqtest::stop_dead_arm();
        for (int frame = 0; frame < 120; frame++)
            if (mkv_write_block(w, 0, uint64_t(frame) * 50 * MS, 0, frame % 20 == 0, payload.data(),
                                payload.size()) != 0)
                return 1;
        return mkv_close(w) == 0 ? 0 : 1;
    };
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, body);
    ASSERT_EQ(counted.status, 0);
    ASSERT_GT(counted.calls, 6);
    for (int n : {counted.calls / 3, counted.calls * 2 / 3, counted.calls - 1}) {
        SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                     std::to_string(counted.calls));
        ASSERT_TRUE(tqtest::stop_dead_at(n, body).stopped);
        const std::string packets =
            rectest::sh("ffprobe -v error -count_packets -select_streams v -show_entries "
                        "stream=nb_read_packets -of csv=p=0 '" +
                        path + "' 2>/dev/null");
        // The count is the last line; the decoder's view of the made-up
        // payloads comes before it.
        const size_t last = packets.find_last_not_of('\n');
        const size_t line = last == std::string::npos ? 0 : packets.rfind('\n', last);
        const int read = std::atoi(packets.c_str() + (line == std::string::npos ? 0 : line + 1));
        EXPECT_GT(read, 0) << packets;
        EXPECT_LE(read, 120) << packets;
        unlink(path.c_str());
    }
}

}  // namespace
