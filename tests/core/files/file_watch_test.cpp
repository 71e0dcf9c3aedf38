// A watched host file: every change made to it on this machine moves its
// count (its bytes written over in place with its times put back, its
// times, an opening for writing, another file renamed or made at its name,
// its name taken away, the kernel's queue overflowing), nothing else does,
// and a forked child is told nothing through its parent's watch.
#include "core/files/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tqtest::write_file;

struct Row {
    const char *what;
    std::function<void(const std::string &folder, const std::string &file)> act;
    bool told;
};

void put_back_times(const std::string &file, const struct stat &st)
{
    const timespec times[2] = {st.st_atim, st.st_mtim};
    EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileWatch, EveryChangeToTheFileIsToldAndNothingElse)
{
    const Row rows[] = {
        {"nothing", [](const std::string &, const std::string &) {}, false},
        {"another name in its folder made and read",
         [](const std::string &folder, const std::string &file) {
             EXPECT_TRUE(write_file(folder + "/other", {1, 2}));
             std::remove((folder + "/other").c_str());
             EXPECT_FALSE(tqtest::read_file(file).empty());
         },
         false},
        {"its bytes written over in place, its times put back",
         [](const std::string &, const std::string &file) {
             struct stat st;
             ASSERT_EQ(stat(file.c_str(), &st), 0);
             const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(pwrite(fd, "Z", 1, 0), 1);
             close(fd);
             put_back_times(file, st);
         },
         true},
        {"its times set as they were",
         [](const std::string &, const std::string &file) {
             struct stat st;
             ASSERT_EQ(stat(file.c_str(), &st), 0);
             put_back_times(file, st);
         },
         true},
        {"opened for writing and closed",
         [](const std::string &, const std::string &file) {
             const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             close(fd);
         },
         true},
        {"another file renamed onto its name",
         [](const std::string &folder, const std::string &file) {
             ASSERT_TRUE(write_file(folder + "/new", {'a', 'b', 'c'}));
             ASSERT_EQ(rename((folder + "/new").c_str(), file.c_str()), 0);
         },
         true},
        {"its name taken away and another file made there",
         [](const std::string &, const std::string &file) {
             ASSERT_EQ(unlink(file.c_str()), 0);
             ASSERT_TRUE(write_file(file, {'a', 'b', 'c'}));
         },
         true},
        {"renamed away",
         [](const std::string &folder, const std::string &file) {
             ASSERT_EQ(rename(file.c_str(), (folder + "/away").c_str()), 0);
         },
         true},
        // (More words than the queue holds, none of them of the file.)
        {"its queue overflowing",
         [](const std::string &folder, const std::string &) {
             const std::vector<uint8_t> said =
                 tqtest::read_file("/proc/sys/fs/inotify/max_queued_events");
             const int limit =
                 said.empty() ? 16384 : std::stoi(std::string(said.begin(), said.end()));
             for (int i = 0; i < limit + 100; i++) {
                 const std::string n = folder + "/n" + std::to_string(i);
                 const int fd = open(n.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                 ASSERT_GE(fd, 0);
                 close(fd);
                 unlink(n.c_str());
             }
         },
         true},
    };
    tqtest::TempDir dir;
    int k = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = dir.file("f" + std::to_string(k++));
        const std::string file = folder + "/x.tar";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(file, {'a', 'b', 'c'}));
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        file_watch_t *watch = file_watch_new(file.c_str(), &st);
        if (!watch)
            GTEST_SKIP() << "no file can be watched here (inotify)";
        const uint64_t before = file_watch_changes(watch);
        EXPECT_NE(before, kFileWatchUntold);
        row.act(folder, file);
        const uint64_t after = file_watch_changes(watch);
        EXPECT_EQ(after != before, row.told) << before << " then " << after;
        // Once told, told no more until the next change.
        if (after != kFileWatchUntold) {
            EXPECT_EQ(file_watch_changes(watch), after);
        }
        file_watch_release(watch);
    }
}

// A watch of a name that no longer names the file opened is none; a child
// forked with a watch is told nothing through it (its parent's queue is
// left to the parent, which is still told).
TEST(FileWatch, AWatchIsOfTheFileOpenedInTheProcessThatSetIt)
{
    tqtest::TempDir dir;
    const std::string file = dir.file("x.zip");
    ASSERT_TRUE(write_file(file, {'a'}));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ASSERT_TRUE(write_file(dir.file("other"), {'b'}));
    ASSERT_EQ(rename(dir.file("other").c_str(), file.c_str()), 0);
    EXPECT_EQ(file_watch_new(file.c_str(), &st), nullptr);

    ASSERT_EQ(stat(file.c_str(), &st), 0);
    file_watch_t *watch = file_watch_new(file.c_str(), &st);
    if (!watch)
        GTEST_SKIP() << "no file can be watched here (inotify)";
    const uint64_t before = file_watch_changes(watch);
    const pid_t child = fork();
    if (child == 0) {
        ASSERT_TRUE(write_file(file, {'c'}));
        _exit(file_watch_changes(watch) == kFileWatchUntold ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const uint64_t after = file_watch_changes(watch);
    EXPECT_NE(after, kFileWatchUntold);
    EXPECT_NE(after, before);
    file_watch_release(watch);
}

}  // namespace
