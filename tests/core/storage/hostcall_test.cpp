// The host file layer's test doubles: a process stopped dead at a call, and
// a disk that keeps only what was synced when the power goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage/hostcall.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

using tqtest::PowerCut;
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
    struct stat left, reverted;
    ASSERT_EQ(::stat((d + "/a").c_str(), &left), 0);
    power.revert();
    ASSERT_EQ(::stat((d + "/a").c_str(), &reverted), 0);
    EXPECT_EQ(reverted.st_mtim.tv_sec, left.st_mtim.tv_sec);
    EXPECT_EQ(reverted.st_mtim.tv_nsec, left.st_mtim.tv_nsec);
    EXPECT_EQ(slurp(d + "/a"), "one");
    EXPECT_EQ(slurp(d + "/b"), "");
    ASSERT_FALSE(power.calls().empty());
    EXPECT_EQ(power.calls().front(), "open a");
    EXPECT_EQ(power.calls().back(), "rename b");
}

// "p" (16 bytes of A before) by pwrite and "s" (new) through a stream, each
// synced once and written on after, "p" once past its old end; then call
// 17 writes "GGGGHHHH" to "p" at 28, and 18 closes it.
int write_both(const std::string &d)
{
    int p = hostcall::open((d + "/p").c_str(), O_WRONLY, 0);
    if (p < 0 || hostcall::pwrite(p, "BBBB", 4, 0) != 4 || hostcall::fsync(p) != 0 ||
        hostcall::pwrite(p, "CCCC", 4, 4) != 4 || hostcall::pwrite(p, "DDDD", 4, 20) != 4 ||
        hostcall::pwrite(p, "EEEE", 4, 8) != 4)
        return 1;
    int s = hostcall::open((d + "/s").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    FILE *f = s >= 0 ? hostcall::fdopen(s, "wb") : nullptr;
    if (!f || hostcall::fwrite("one", 1, 3, f) != 3 || hostcall::fflush(f) != 0 ||
        hostcall::fsync(s) != 0 || hostcall::fwrite("two", 1, 3, f) != 3 ||
        hostcall::fflush(f) != 0 || hostcall::fwrite("three", 1, 5, f) != 5 ||
        hostcall::fflush(f) != 0 || hostcall::fwrite("four", 1, 4, f) != 4 ||
        hostcall::fclose(f) != 0)
        return 2;
    if (::lseek(p, 28, SEEK_SET) != 28 || hostcall::write(p, "GGGGHHHH", 8) != 8 ||
        hostcall::close(p) != 0)
        return 3;
    return 0;
}

TEST(HostCallDoubles, ATornWriteBackLandsEachUnsyncedWriteWholeOrNotAndATornWriteOneHalf)
{
    tqtest::TempDir dir;
    const std::string d = dir.path();
    auto reset = [&] {
        ::unlink((d + "/s").c_str());
        ASSERT_TRUE(tqtest::write_file(d + "/p", std::vector<uint8_t>(16, 'A')));
    };
    auto body = [&] {
        tqtest::stop_dead_arm();
        return write_both(d);
    };
    reset();
    auto count = stop_dead_at(0, body);
    ASSERT_EQ(count.status, 0);
    ASSERT_EQ(count.calls, 18);

    // What was synced, and each write since, none overlapping another: the
    // last two are the halves of the write stopped at.
    const std::string synced_p = "BBBB" + std::string(12, 'A'), synced_s = "one";
    struct Put {
        bool in_p;
        size_t at;
        std::string bytes;
    };
    const std::vector<Put> puts = {{true, 4, "CCCC"},  {true, 20, "DDDD"},  {true, 8, "EEEE"},
                                   {false, 3, "two"},  {false, 6, "three"}, {false, 11, "four"},
                                   {true, 28, "GGGG"}, {true, 32, "HHHH"}};
    const size_t first_half = 6, second_half = 7;

    // The standard set, and a few seeds more: across them each write is
    // both kept and lost.
    std::vector<PowerCut> cuts = tqtest::power_cuts();
    for (unsigned seed = 4; seed <= 8; seed++)
        cuts.push_back({seed, 0});
    std::set<std::vector<bool>> seeded;
    std::vector<int> kept(first_half), lost(first_half);
    for (const PowerCut &cut : cuts)
        for (bool power : {true, false}) {
            SCOPED_TRACE(describe(cut) + (power ? "" : ", no power lost"));
            reset();
            auto stop = stop_dead_at(17, body, power ? d : "", cut);
            ASSERT_TRUE(stop.stopped);
            EXPECT_EQ(stop.calls, 16);
            EXPECT_EQ(stop.torn, cut.torn != 0);
            const std::string p = slurp(d + "/p"), s = slurp(d + "/s");

            // Each write is there whole or not at all; the files are what
            // was synced with just those that are there written over it,
            // zeros where a file grew past a write that is not.
            std::vector<bool> landed;
            std::string want_p = synced_p, want_s = synced_s;
            for (const Put &put : puts) {
                const std::string &file = put.in_p ? p : s;
                landed.push_back(file.size() >= put.at + put.bytes.size() &&
                                 file.compare(put.at, put.bytes.size(), put.bytes) == 0);
                std::string &want = put.in_p ? want_p : want_s;
                if (landed.back()) {
                    want.resize(std::max(want.size(), put.at + put.bytes.size()), '\0');
                    want.replace(put.at, put.bytes.size(), put.bytes);
                }
            }
            EXPECT_EQ(p, want_p);
            EXPECT_EQ(s, want_s);

            EXPECT_EQ(landed[first_half], cut.torn == 1);
            EXPECT_EQ(landed[second_half], cut.torn == 2);
            std::vector<bool> made(landed.begin(), landed.begin() + first_half);
            if (!power)
                EXPECT_EQ(made, std::vector<bool>(first_half, true));
            else if (!cut.seed)
                EXPECT_EQ(made, std::vector<bool>(first_half, false));
            else {
                seeded.insert(made);
                for (size_t i = 0; i < first_half; i++)
                    (made[i] ? kept : lost)[i]++;
                reset();
                ASSERT_TRUE(stop_dead_at(17, body, d, cut).stopped);
                EXPECT_EQ(slurp(d + "/p") + slurp(d + "/s"), p + s) << "the same seed drew again";
            }
        }
    EXPECT_GE(seeded.size(), 4u);
    for (size_t i = 0; i < first_half; i++) {
        EXPECT_GT(kept[i], 0) << puts[i].bytes;
        EXPECT_GT(lost[i], 0) << puts[i].bytes;
    }
}

// The ledgers' folder keeps no names in order: a file made there (created,
// or linked in from an unnamed one) and synced is lost with the power
// until that folder is synced too; a file made anywhere else keeps its name.
TEST(HostCallDoubles, ANameMadeInTheLedgersFolderIsLostUntilThatFolderIsSynced)
{
    tqtest::TempDir dir;
    const std::string ledgers = tqtest::own_ledger_folder();
    ASSERT_TRUE(mkdir(ledgers.c_str(), 0700) == 0 || errno == EEXIST);
    const int in_ledgers = ::open(ledgers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
              elsewhere = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(in_ledgers, 0);
    ASSERT_GE(elsewhere, 0);
    const std::string stem = "double-" + std::to_string(getpid());
    const std::string synced = stem + "-synced", made = stem + "-made", linked = stem + "-linked";
    // A file at name in folder, its bytes synced.
    auto make = [](int folder, const std::string &name) {
        int fd = hostcall::own::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                       0600);
        bool ok =
            fd >= 0 && hostcall::own::write(fd, "x", 1) == 1 && hostcall::own::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    {
        PowerLoss power(dir.path());
        ASSERT_TRUE(make(in_ledgers, synced));
        ASSERT_EQ(hostcall::own::fsync(in_ledgers), 0);
        ASSERT_TRUE(make(in_ledgers, made));
        ASSERT_TRUE(make(elsewhere, made));
        int unnamed = hostcall::own::openat(in_ledgers, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(unnamed, 0);
        ASSERT_EQ(hostcall::own::write(unnamed, "x", 1), 1);
        ASSERT_EQ(hostcall::own::fdatasync(unnamed), 0);
        const std::string fd_path = "/proc/self/fd/" + std::to_string(unnamed);
        ASSERT_EQ(hostcall::own::linkat(AT_FDCWD, fd_path.c_str(), in_ledgers, linked.c_str(),
                                        AT_SYMLINK_FOLLOW),
                  0);
        ::close(unnamed);
        power.revert();
    }
    EXPECT_EQ(slurp(ledgers + "/" + synced), "x");
    EXPECT_EQ(slurp(ledgers + "/" + made), "<missing>");
    EXPECT_EQ(slurp(ledgers + "/" + linked), "<missing>");
    EXPECT_EQ(slurp(dir.file(made)), "x");
    ::unlink((ledgers + "/" + synced).c_str());
    ::close(in_ledgers);
    ::close(elsewhere);
}

}  // namespace
