// The host file layer's test doubles: a process stopped dead at a call, and
// a disk that keeps only what was synced when the power goes.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/storage/hostcall.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

using tqtest::PowerLoss;
using tqtest::stop_dead_at;

std::string slurp(const std::string &path)
{
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// Writes "one" and syncs it, then appends "two" unsynced, then makes a new
// file that takes the name "b" with nothing synced: five calls before the
// rename, which is the sixth.
int write_some(const std::string &dir)
{
    int fd = hostcall::open((dir + "/a").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || hostcall::write(fd, "one", 3) != 3 || hostcall::fsync(fd) != 0 ||
        hostcall::write(fd, "two", 3) != 3 || hostcall::close(fd) != 0)
        return 1;
    int t = ::open((dir + "/b.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!::write(t, "new", 3);
    ::close(t);
    return hostcall::renameat(AT_FDCWD, (dir + "/b.tmp").c_str(), AT_FDCWD, (dir + "/b").c_str()) ==
                   0
               ? 0
               : 2;
}

TEST(HostCallDoubles, AStopLeavesTheCallUnmadeAndAPowerLossKeepsOnlyWhatWasSynced)
{
    tqtest::TempDir dir;
    const std::string d = dir.path();
    auto count = stop_dead_at(0, [&] {
        tqtest::stop_dead_arm();
        return write_some(d);
    });
    EXPECT_FALSE(count.stopped);
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.calls, 6);
    EXPECT_EQ(slurp(d + "/a"), "onetwo");

    struct Row {
        int at;
        bool power;
        const char *a, *b;
    } rows[] = {
        {3, false, "one", "<missing>"},  // stopped before the sync: the write is made
        {3, true, "", "<missing>"},      // and with the power lost it is gone
        {6, true, "one", "<missing>"},   // the synced part stays, the rest is lost
        {6, false, "onetwo", "<missing>"},
    };
    for (const Row &row : rows) {
        ::unlink((d + "/a").c_str());
        ::unlink((d + "/b").c_str());
        ::unlink((d + "/b.tmp").c_str());
        auto stop = stop_dead_at(
            row.at,
            [&] {
                tqtest::stop_dead_arm();
                return write_some(d);
            },
            row.power ? d : "");
        SCOPED_TRACE(row.at);
        EXPECT_TRUE(stop.stopped);
        EXPECT_EQ(stop.calls, row.at - 1);
        EXPECT_EQ(slurp(d + "/a"), row.a);
        EXPECT_EQ(slurp(d + "/b"), row.b);
    }

    // A file renamed into place unsynced keeps its name but not its bytes.
    ::unlink((d + "/b.tmp").c_str());
    PowerLoss power(d);
    ASSERT_EQ(write_some(d), 0);
    power.revert();
    EXPECT_EQ(slurp(d + "/a"), "one");
    EXPECT_EQ(slurp(d + "/b"), "");
    ASSERT_FALSE(power.calls().empty());
    EXPECT_EQ(power.calls().front(), "open a");
    EXPECT_EQ(power.calls().back(), "rename b");
}

}  // namespace
