// An export and each conversion stopped dead at each of their host file
// calls (no clean-up, nothing closed), with and without the power lost
// there: no file, whole or cut, stands under the name asked for, and the
// same line then writes it, taking away what the stopped run left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/value.h"
#include "support/object_checks.h"
#include "support/output_checks.h"
#include "support/stop_dead.h"

using filestest::pattern;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

class OutputStoppedDead : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    TempDir dir;
};

TEST_F(OutputStoppedDead, LeavesNoCutImageUnderTheNameAndTheSameLineThenWorks)
{
    std::vector<uint8_t> disk = pattern(2048 * 512, 3);
    std::fill(disk.begin(), disk.begin() + 300 * 512, 0);
    const std::string raw = dir.file("big.img");
    ASSERT_TRUE(write_file(raw, disk));
    struct Case {
        const char *what;
        const char *method;
        std::string dst;
        bool raw_out;
    } cases[] = {
        {"an export", "files.export_raw", dir.file("ex.img"), true},
        {"a conversion to raw", "files.convert", dir.file("out.raw"), true},
        {"a conversion to UDIF", "files.convert", dir.file("out.dmg"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string method = c.method, dst = c.dst;
        const bool to_raw = std::string(c.method) == "files.convert" && c.raw_out;
        auto line = [&]() {
            value_t r = to_raw ? path_call(method.c_str(), {str(raw), str(dst), val_str(""),
                                                            val_str(""), val_str("raw")})
                               : path_call(method.c_str(), {str(raw), str(dst)});
            return error_text(r);
        };
        auto written = [&]() {
            if (c.raw_out)
                return read_file(dst) == disk;
            value_t back = path_call("files.verify", {str(dst)});
            bool ok = back.kind == VK_MAP;
            value_free(&back);
            return ok;
        };
        auto body = [&]() {
            files_register();
            tqtest::stop_dead_arm();
            return line().empty() ? 0 : 1;
        };
        const tqtest::StopDead counted = tqtest::stop_dead_at(0, body);
        ASSERT_EQ(counted.status, 0);
        ASSERT_TRUE(written());
        ASSERT_EQ(unlink(dst.c_str()), 0);
        ASSERT_GT(counted.calls, 3);
        RecordProperty(std::string(c.what) + " calls", counted.calls);
        // Each of the last calls (the sync, the name, the folder's sync)
        // and writes spread over the rest.
        std::vector<int> stops;
        for (int n = 1; n <= counted.calls; n += n < counted.calls - 8 ? counted.calls / 16 + 1 : 1)
            stops.push_back(n);
        int left = 0;
        for (bool power : {false, true})
            for (int n : stops) {
                SCOPED_TRACE(std::string(power ? "the power lost" : "stopped") + " at call " +
                             std::to_string(n) + " of " + std::to_string(counted.calls));
                const tqtest::StopDead stop =
                    tqtest::stop_dead_at(n, body, power ? dir.path() : "");
                ASSERT_TRUE(stop.stopped);
                struct stat st;
                if (lstat(dst.c_str(), &st) == 0) {
                    // Only a name given after the file was whole and synced.
                    EXPECT_TRUE(written()) << "a cut image under the name";
                    EXPECT_GT(n, counted.calls - 3);
                    ASSERT_EQ(unlink(dst.c_str()), 0);
                    continue;
                }
                left += !tqtest::run_temps_of(dst).empty();
                EXPECT_EQ(line(), "");
                EXPECT_TRUE(written());
                EXPECT_EQ(tqtest::run_temps_of(dst), std::vector<std::string>());
                ASSERT_EQ(unlink(dst.c_str()), 0);
            }
        EXPECT_GT(left, 0) << "no stop left a temporary behind";
    }
    // Power loss restored the source as it stood: the source is whole.
    EXPECT_EQ(read_file(raw), disk);
}

}  // namespace
