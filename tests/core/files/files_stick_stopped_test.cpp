// A stick test stopped dead, as ctest's time limit, a crash or ^C stop one
// (its whole process group killed with SIGKILL, no clean-up of its own run),
// at each moment of its stick's life: its FUSE daemons, its mounts and its
// loop devices go with it, and sync on the machine still returns. And where
// the keeper that takes them away was stopped as well, the next run settles
// what it left, once the test is gone and not before.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files/files_fixture.h"
#include "support/mount_keeper.h"

namespace {

constexpr int kNoStick = 77;
// How long a keeper, or sync, has to end (a bound, not a wait: each check
// goes on at the end it waits for).
constexpr int kEndMs = 60000;

// The moments a stick test is stopped at.
enum class Moment { kBeforeItsMount, kMounting, kIn, kWriting };
struct MomentRow {
    Moment moment;
    const char *name;
};
constexpr MomentRow kMoments[] = {
    {Moment::kBeforeItsMount, "its image made (and on its loop device), before its mount"},
    {Moment::kMounting, "mounted, its mount command not yet returned"},
    {Moment::kIn, "put in"},
    {Moment::kWriting, "in the middle of writing onto it"},
};

// A stick test in a child process in a process group of its own, as ctest
// runs one, stopped at its moment: it makes a stick of its kind, tells the
// moment with a byte on the pipe, and waits there to be stopped.
struct StoppedStick {
    pid_t child = -1;
    bool none = false;  // this host cannot make such a stick
    bool loop = false;  // its kind's image goes in on a loop device
    std::string failure;
    tqtest::KeptMounts kept;          // its keeper's record, read at the moment
    tqtest::KeptMounts::Image image;  // its image, as the test made it
    int keeper = -1;                  // a pidfd of its keeper
};

bool ended_within(int pidfd, int ms)
{
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

StoppedStick stop_at(const filestest::StickKind &kind, Moment moment, const std::string &folder)
{
    StoppedStick out;
    out.loop = kind.loop;
    const std::string where = folder + "/stick", image = folder + "/stick.img";
    // The moments within put_in are the mount command's own.
    const std::string command =
        moment == Moment::kBeforeItsMount
            ? std::string("printf x >&9; kill -STOP $$; (") + kind.mount + ") >/dev/null 2>&1 9>&-"
        : moment == Moment::kMounting
            ? std::string("(") + kind.mount +
                  ") >/dev/null 2>&1 9>&- && printf x >&9 && kill -STOP $$"
            : std::string(kind.mount);
    filestest::StickKind told = kind;
    told.mount = command.c_str();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        out.failure = "no pipe";
        return out;
    }
    std::fflush(nullptr);
    out.child = fork();
    if (out.child == 0) {
        setpgid(0, 0);
        if (dup2(fds[1], 9) != 9)
            _exit(1);
        filestest::Stick stick{told, image, where};
        if (!tqtest::own_mounts() || mkdir(where.c_str(), 0755) != 0 || !stick.make() ||
            !stick.put_in())
            _exit(kNoStick);
        if (moment == Moment::kWriting) {
            const std::vector<uint8_t> chunk = filestest::pattern(65536, 3);
            int fd = open((where + "/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size()))
                _exit(2);
            (void)!write(9, "x", 1);
            for (;;)
                if (write(fd, chunk.data(), chunk.size()) <= 0)
                    (void)lseek(fd, 0, SEEK_SET);
        }
        if (moment == Moment::kIn)
            (void)!write(9, "x", 1);
        for (;;)
            pause();
    }
    setpgid(out.child, out.child);
    close(fds[1]);
    char byte = 0;
    const bool reached = out.child > 0 && read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    if (!reached) {
        int status = 0;
        waitpid(out.child, &status, 0);
        out.child = -1;
        out.none = WIFEXITED(status) && WEXITSTATUS(status) == kNoStick;
        if (!out.none)
            out.failure =
                "the stick test ended before the moment (status " + std::to_string(status) + ")";
        return out;
    }
    struct stat st;
    if (stat(image.c_str(), &st) == 0)
        out.image = {st.st_dev, st.st_ino, image};
    for (const tqtest::KeptMounts &kept : tqtest::kept_mounts())
        if (kept.owner == out.child)
            out.kept = kept;
    out.keeper = out.kept.keeper > 0 ? int(syscall(SYS_pidfd_open, out.kept.keeper, 0)) : -1;
    if (out.keeper < 0)
        out.failure = "no keeper keeps the stick";
    return out;
}

// The test's whole process group killed, as ctest's time limit kills it.
void kill_test(StoppedStick &stopped)
{
    if (stopped.child <= 0)
        return;
    kill(-stopped.child, SIGKILL);
    waitpid(stopped.child, nullptr, 0);
    stopped.child = -1;
}

// What the stopped test left of its stick ("" for nothing): a process of
// its mount namespace (its daemons), a mount in folder that a process of
// the machine sees, a loop device of its image, its keeper's record; and
// whether sync returns.
std::string left_of(const StoppedStick &stopped, const std::string &folder)
{
    // Another test's next run may be settling this record now, its deputy
    // in the namespace: a settler holds the record's lock until it is done.
    if (int fd = open(stopped.kept.record.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        (void)flock(fd, LOCK_EX);
        close(fd);
    }
    std::string left;
    for (pid_t pid : tqtest::processes_in(stopped.kept.space)) {
        std::vector<uint8_t> line = tqtest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(line.begin(), line.end(), uint8_t(0), uint8_t(' '));
        left +=
            "process " + std::to_string(pid) + " (" + std::string(line.begin(), line.end()) + "); ";
    }
    for (const std::string &point : tqtest::mount_points_under(folder))
        left += "a mount at " + point + "; ";
    for (const std::string &device : tqtest::loop_devices_of(stopped.image))
        left += device + " of " + stopped.image.path + "; ";
    if (tqtest::have(stopped.kept.record))
        left += "its record " + stopped.kept.record + "; ";
    std::fflush(nullptr);
    pid_t syncer = fork();
    if (syncer == 0) {
        sync();
        _exit(0);
    }
    int pidfd = syncer > 0 ? int(syscall(SYS_pidfd_open, syncer, 0)) : -1;
    if (pidfd < 0 || !ended_within(pidfd, kEndMs))
        left += "a sync that does not return; ";
    else
        waitpid(syncer, nullptr, 0);
    if (pidfd >= 0)
        close(pidfd);
    return left;
}

// The next run's first mounts of its own: a fresh process whose keeper
// first settles what stopped keepers left.
void next_run()
{
    std::fflush(nullptr);
    pid_t run = fork();
    if (run == 0)
        _exit(tqtest::own_mounts() ? 0 : 1);
    waitpid(run, nullptr, 0);
}

std::string real(const std::string &path)
{
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? out : path;
}

struct Row {
    const filestest::StickKind *kind;
    Moment moment;
};

// Each row's stick test, in a folder of its own, stopped at its moment and
// handed to check with that folder; the kinds this host cannot make passed
// over (and named). False where it can make none.
bool each_stopped(const std::vector<Row> &rows,
                  const std::function<void(StoppedStick &, const std::string &)> &check)
{
    std::string skipped;
    bool any = false;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.kind->name) + ", stopped " + kMoments[int(row.moment)].name);
        tqtest::TempDir dir;
        const std::string folder = real(dir.path());
        StoppedStick stopped = stop_at(*row.kind, row.moment, folder);
        if (stopped.none) {
            skipped += std::string(row.kind->name) + "; ";
            continue;
        }
        any = true;
        if (stopped.failure.empty())
            check(stopped, folder);
        else
            ADD_FAILURE() << stopped.failure;
        kill_test(stopped);
        if (stopped.keeper >= 0)
            close(stopped.keeper);
    }
    if (!skipped.empty())
        std::printf("no stick of these kinds could be made here: %s\n", skipped.c_str());
    return any;
}

constexpr const char *kNoStickHere = "no stick can be made here (root, a mount namespace, loop "
                                     "devices, FUSE and the tools are needed)";

// Every kind of stick, stopped at each moment (the kinds beyond the first
// list at the moment their own code knows least of, mid-mount): once its
// keeper has ended, nothing of the stick is left, and sync returns.
TEST(StickStoppedDead, LeavesNoDaemonMountOrLoopDeviceAndSyncReturns)
{
    std::vector<Row> rows;
    for (const filestest::StickKind &kind : filestest::kStickKinds)
        for (const MomentRow &m : kMoments)
            rows.push_back({&kind, m.moment});
    for (const filestest::StickKind &kind : filestest::kMoreStickKinds)
        rows.push_back({&kind, Moment::kMounting});
    if (!each_stopped(rows, [](StoppedStick &stopped, const std::string &folder) {
            EXPECT_FALSE(stopped.kept.images.empty()) << "the keeper was not told of the image";
            kill_test(stopped);
            EXPECT_TRUE(ended_within(stopped.keeper, kEndMs)) << "the keeper did not end";
            EXPECT_EQ(left_of(stopped, folder), "");
        }))
        GTEST_SKIP() << kNoStickHere;
}

// A test's stick whose keeper was stopped too (killed by its own pid): the
// next run leaves it be while the test lives, and once the test is stopped
// dead the next run takes away its daemons, mounts and loop devices, and
// its record.
TEST(StickStoppedDead, WhatAStoppedKeeperLeftIsSettledByTheNextRunOnceItsTestIsGone)
{
    std::vector<Row> rows;
    for (const filestest::StickKind &kind : filestest::kStickKinds)
        rows.push_back({&kind, Moment::kIn});
    if (!each_stopped(rows, [](StoppedStick &stopped, const std::string &folder) {
            syscall(SYS_pidfd_send_signal, stopped.keeper, SIGKILL, nullptr, 0);
            EXPECT_TRUE(ended_within(stopped.keeper, kEndMs)) << "the keeper did not end";

            next_run();
            EXPECT_TRUE(tqtest::have(stopped.kept.record)) << "the live test's record was settled";
            EXPECT_FALSE(tqtest::mount_points_under(folder).empty())
                << "the live test's stick was taken out";
            EXPECT_EQ(tqtest::loop_devices_of(stopped.image).empty(), !stopped.loop)
                << "the live test's loop device was detached";

            kill_test(stopped);
            next_run();
            EXPECT_EQ(left_of(stopped, folder), "");
        }))
        GTEST_SKIP() << kNoStickHere;
}

// A record an earlier boot left (its folder on a disk that outlived that
// boot), whose namespace's number is now a live namespace's of another:
// let go, and nothing of that namespace touched, its process living on.
TEST(StickStoppedDead, ARecordOfAnEarlierBootIsLetGoAndSettlesNothing)
{
    const std::string folder = tqtest::kept_mounts_folder();
    if (geteuid() != 0 || folder.empty() || tqtest::kept_mounts_boot().empty())
        GTEST_SKIP() << "needs root, a folder of records and the kernel's boot id";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t other = fork();
    if (other == 0) {
        unsigned long long space = 0;
        if (unshare(CLONE_NEWNS) == 0 &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            space = tqtest::own_mount_space();
        (void)!write(fds[1], &space, sizeof space);
        for (;;)
            pause();
    }
    close(fds[1]);
    unsigned long long space = 0;
    const bool told = other > 0 && read(fds[0], &space, sizeof space) == ssize_t(sizeof space);
    close(fds[0]);
    const int pidfd = other > 0 ? int(syscall(SYS_pidfd_open, other, 0)) : -1;
    // Its mounts all named as there before, so that no settler unmounts any;
    // its owner and keeper this test's pid at another start.
    std::string before;
    std::ifstream mountinfo("/proc/" + std::to_string(other) + "/mountinfo");
    for (std::string line; std::getline(mountinfo, line);)
        before += " " + line.substr(0, line.find(' '));
    const std::string record =
        folder + "/" + std::to_string(space) + "-" + std::to_string(getpid());
    const std::string self = std::to_string(getpid()) + " 1\n";
    const std::string text = "owner " + self + "keeper " + self + "space " + std::to_string(space) +
                             "\nboot an-earlier-one\nbefore" + before + "\n";
    if (told && space && pidfd >= 0 && !before.empty() &&
        tqtest::write_file(record, std::vector<uint8_t>(text.begin(), text.end()))) {
        next_run();
        EXPECT_FALSE(ended_within(pidfd, 0)) << "the process of the namespace it names was ended";
        EXPECT_FALSE(tqtest::have(record)) << "the record was kept";
    } else {
        ADD_FAILURE() << "cannot make a namespace of another, or its record";
    }
    (void)unlink(record.c_str());
    if (other > 0) {
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    }
    if (pidfd >= 0)
        close(pidfd);
}

}  // namespace
