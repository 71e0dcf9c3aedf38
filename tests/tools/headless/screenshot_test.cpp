// The run's last screen written over an earlier PNG, stopped dead at each of
// its host file calls, with and without the power lost there: the name holds
// the earlier PNG or the whole new one, never a cut one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/output_checks.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

// The host's own writer, as the headless host builds it.
#include "../../../tools/headless/output.cpp"

namespace {

std::vector<uint8_t> screen(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = (i % 4 == 3) ? 0xFF : uint8_t((i * 2654435761u + seed) >> 13);
    return rgba;
}

TEST(Screenshot, AStopAtAnyWriteLeavesTheEarlierPngOrTheWholeNewOne)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("shot.png"), fresh = dir.file("fresh.png");
    const std::vector<uint8_t> before = screen(8, 8, 1), after = screen(512, 342, 2);
    ASSERT_TRUE(png_write_rgba(fresh.c_str(), after.data(), 512, 342));
    const std::vector<uint8_t> whole_new = tqtest::read_file(fresh);
    ASSERT_EQ(unlink(fresh.c_str()), 0);
    auto body = [&] {
        tqtest::stop_dead_arm();
        return png_write_rgba(path.c_str(), after.data(), 512, 342) ? 0 : 1;
    };
    ASSERT_TRUE(png_write_rgba(path.c_str(), before.data(), 8, 8));
    const std::vector<uint8_t> earlier = tqtest::read_file(path);
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, body);
    ASSERT_EQ(counted.status, 0);
    ASSERT_EQ(tqtest::read_file(path), whole_new);
    ASSERT_GE(counted.calls, 2);
    int kept = 0;
    for (bool power : {false, true})
        for (int n = 1; n <= counted.calls; n++) {
            SCOPED_TRACE(std::string(power ? "the power lost" : "stopped") + " at call " +
                         std::to_string(n) + " of " + std::to_string(counted.calls));
            ASSERT_TRUE(png_write_rgba(path.c_str(), before.data(), 8, 8));
            ASSERT_TRUE(tqtest::stop_dead_at(n, body, power ? dir.path() : "").stopped);
            const std::vector<uint8_t> found = tqtest::read_file(path);
            EXPECT_TRUE(found == earlier || found == whole_new) << found.size() << " bytes";
            kept += found == earlier;
            // The next screenshot there takes away what the stopped one left.
            ASSERT_TRUE(png_write_rgba(path.c_str(), before.data(), 8, 8));
            EXPECT_TRUE(tqtest::run_temps_of(path).empty());
        }
    EXPECT_GT(kept, 0);

    // A PNG it replaces keeps its bits, as one written in place would.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(png_write_rgba(path.c_str(), after.data(), 512, 342));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(tqtest::read_file(path), whole_new);
}

}  // namespace
