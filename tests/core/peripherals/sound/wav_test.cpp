// A sound capture is written in place, for as long as the user lets it run:
// one stopped dead part-way (its process killed) still reads in the
// standard tools, up to the last second it had settled.
#include "core/peripherals/sound/wav.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/storage/hostfs.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kRate = 22050;

// What a tool prints for the file (its standard output), or "" without the tool.
std::string ask(const std::string &tool, const std::string &command)
{
    std::string out;
    if (!tqtest::have("/usr/bin/" + tool) || tqtest::run(command + " 2>/dev/null", &out) != 0)
        return "";
    return out;
}

TEST(WavCapture, AStoppedCaptureStillReadsUpToItsLastWholeSecond)
{
    if (!tqtest::have("/usr/bin/soxi") && !tqtest::have("/usr/bin/ffprobe"))
        GTEST_SKIP() << "neither soxi nor ffprobe is installed";
    tqtest::TempDir dir;
    const std::string path = dir.file("capture.wav");
    std::vector<int16_t> quarter(kRate / 2);  // a quarter second, two channels
    for (size_t i = 0; i < quarter.size(); i++)
        quarter[i] = int16_t((i * 97) % 20000 - 10000);
    auto body = [&] {
        wav_writer_t *w = wav_writer_open(path.c_str(), kRate, 2, HOSTFS_OWN_CONTENT);
        if (!w)
            return 1;
        tqtest::stop_dead_arm();
        for (int q = 0; q < 20; q++)
            if (wav_writer_write(w, quarter.data(), quarter.size()) != 0)
                return 1;
        return wav_writer_close(w) == 0 ? 0 : 1;
    };
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, body);
    ASSERT_EQ(counted.status, 0);
    ASSERT_GT(counted.calls, 8);
    for (int n : {counted.calls / 4, counted.calls / 2, counted.calls - 2}) {
        SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                     std::to_string(counted.calls));
        ASSERT_TRUE(tqtest::stop_dead_at(n, body).stopped);
        struct Tool {
            const char *name;
            std::string command;
        } const tools[] = {
            {"soxi", "soxi -D '" + path + "'"},
            {"ffprobe",
             "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"},
        };
        for (const Tool &t : tools) {
            if (!tqtest::have(std::string("/usr/bin/") + t.name))
                continue;
            const std::string said = ask(t.name, t.command);
            double seconds = std::atof(said.c_str());
            EXPECT_GE(seconds, 1.0) << t.name << ": " << said;
            EXPECT_LE(seconds, 5.0) << t.name << ": " << said;
        }
        unlink(path.c_str());
    }
}

}  // namespace
