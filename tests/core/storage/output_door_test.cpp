// The way every file made whole at once comes to its name: what stands at
// the name decides whether it may be replaced (never another's file this
// user could not write), its temporary takes a name nobody can make first,
// and what a stopped run left goes at the next write there.
#include "core/storage/output_door.h"
#include "core/storage/temp_ledger.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/storage/run_lock.h"
#include "support/other_run.h"
#include "support/output_checks.h"
#include "support/test_support.h"

namespace {

constexpr uid_t kMember = 4242;    // a member of the team's group
constexpr gid_t kTeam = 4243;      // the group a team's folder is shared with
constexpr uid_t kOutsider = 4244;  // someone else on the machine

std::vector<uint8_t> bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Everything in folder but "." and "..".
std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A write through bgjob_write_file: "" or its error.
std::string write_named(const std::string &path, const std::string &text)
{
    char error[BGJOB_RESULT_SIZE] = "";
    int rc = bgjob_write_file(text.data(), text.size(), path.c_str(), 0644, error, sizeof error);
    return rc == 0 ? std::string() : std::string(error);
}

// A team's folder (group-writable, no sticky bit), where a member saves
// over what stands there: a file it may not write is refused naming whose
// it is, and stays as it was with nothing beside it; one it may write (the
// group's) is replaced. A checkpoint save says the same.
TEST(OutputDoor, NeverReplacesAFileThisUserCouldNotWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the team's members";
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string team = dir.file("team");
    ASSERT_EQ(mkdir(team.c_str(), 0700), 0);
    ASSERT_EQ(chown(team.c_str(), 0, kTeam), 0);
    ASSERT_EQ(chmod(team.c_str(), 02775), 0);
    struct Case {
        const char *what;
        uid_t owner;
        gid_t group;
        mode_t bits;
        const char *refusal;  // NULL: replaced
    } cases[] = {
        {"root's private file", 0, 0, 0600, "is root's file, which this user may not write"},
        {"an outsider's file", kOutsider, kOutsider, 0644,
         "is user 4244's file, which this user may not write"},
        {"the group's file", 0, kTeam, 0660, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = team + "/x.tqcp";
        ASSERT_TRUE(tqtest::write_file(path, bytes("mine")));
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.bits), 0);
        std::string said = tqtest::as_user(kMember, kMember, {kTeam}, [&] {
            std::string error = write_named(path, "theirs");
            if (!c.refusal)
                return error;
            if (error.find("'" + path + "' " + c.refusal) == std::string::npos)
                return "the write said: " + error;
            checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
            if (s) {
                ckpt_close(s);
                return std::string("the checkpoint save was let through");
            }
            if (std::string(ckpt_write_failure()).find(c.refusal) == std::string::npos)
                return "the checkpoint save said: " + std::string(ckpt_write_failure());
            return std::string();
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(tqtest::read_file(path), bytes(c.refusal ? "mine" : "theirs"));
        EXPECT_EQ(entries(team), std::vector<std::string>({"x.tqcp"}));
        unlink(path.c_str());
    }
    // A folder the member may not make files in says whose it is.
    ASSERT_EQ(chmod(team.c_str(), 02755), 0);
    EXPECT_EQ(tqtest::as_user(kMember, kMember, {kTeam},
                              [&] {
                                  std::string error = write_named(team + "/y.tqcp", "theirs");
                                  return error.find("its folder is root's") == std::string::npos
                                             ? "the write said: " + error
                                             : std::string();
                              }),
              "");
    EXPECT_TRUE(entries(team).empty());
}

// In a folder everyone may write into (sticky), another user who makes
// files under the names a member's temporaries were once given (its process
// number and the next few hundred), or a link there, stops neither that
// member's save nor this run's; what they made is left to them. A run of the same user writing the same
// file at once keeps its own temporary, and each run's file takes the name
// whole.
TEST(OutputDoor, NoNeighbourCanTakeATemporarysNameFirst)
{
    tqtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/x.tqcp";
    size_t planted = 0;
    if (geteuid() == 0) {
        // A member saving there, whose process number the outsider knows.
        tqtest::OtherRun saver(
            [&] {
                if (setgroups(0, nullptr) != 0 || setresgid(kMember, kMember, kMember) != 0 ||
                    setresuid(kMember, kMember, kMember) != 0)
                    return false;
                tqtest::use_own_ledger_folder();
                return write_named(path, "the member's").empty() &&
                       tqtest::read_file(path) == bytes("the member's");
            },
            [] {});
        const pid_t at = saver.pid();
        EXPECT_EQ(tqtest::as_user(
                      kOutsider, kOutsider, {},
                      [&] {
                          for (pid_t p = at; p < at + 300; p++) {
                              std::string name = path + ".run-" + std::to_string(p) + ".tmp";
                              int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                              if (fd < 0)
                                  return "cannot plant " + name;
                              close(fd);
                          }
                          std::string link = path + ".run-" + std::to_string(at + 300) + ".tmp";
                          return symlink("/etc/passwd", link.c_str()) == 0 ? std::string()
                                                                           : "cannot plant " + link;
                      }),
                  "");
        planted = 301;
        EXPECT_TRUE(saver.open()) << "the member's save was stopped";
        EXPECT_EQ(tqtest::read_file(path), bytes("the member's"));
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    EXPECT_EQ(write_named(path, "saved"), "");
    EXPECT_EQ(tqtest::read_file(path), bytes("saved"));
    checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
    ASSERT_NE(s, nullptr) << ckpt_write_failure();
    EXPECT_TRUE(ckpt_close(s));
    EXPECT_TRUE(ckpt_file_valid(path.c_str()));
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted);

    // Another run writing the same file at once, its temporary held.
    const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    output_door_t other;
    tqtest::OtherRun run(
        [&] {
            return output_door_open(&other, path.c_str(), 0644, OUTPUT_DOOR_REPLACE, nullptr, 0) ==
                       0 &&
                   write(other.fd, "other", 5) == 5;
        },
        [&] { output_door_close(&other, true, nullptr, 0); });
    ASSERT_TRUE(run.open());
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted + 1);
    EXPECT_EQ(write_named(path, "this run"), "");
    EXPECT_EQ(tqtest::read_file(path), bytes("this run"));
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted + 1) << "the live run's is left";
    run.close();
    EXPECT_EQ(tqtest::read_file(path), bytes("other"));
    EXPECT_EQ(tqtest::run_temps_of(path).size(), planted);
    close(folder);
}

// A link at the name is followed to its final target, the file made beside
// that, so that the link stays a link; a target that is no regular file is
// written in place; a name as long as a name may be gets a temporary that
// fits, and what a stopped run left of it goes at the next write.
TEST(OutputDoor, LinksDevicesAndLongNames)
{
    tqtest::TempDir dir;
    const std::string target = dir.file("real.png"), link = dir.file("shot.png");
    const std::string chain = dir.file("chain.png"), dangling = dir.file("later.png");
    ASSERT_TRUE(tqtest::write_file(target, bytes("old")));
    ASSERT_EQ(symlink("real.png", link.c_str()), 0);
    ASSERT_EQ(symlink(link.c_str(), chain.c_str()), 0);
    ASSERT_EQ(symlink("made.png", dangling.c_str()), 0);
    for (const std::string &name : {link, chain}) {
        EXPECT_EQ(write_named(name, "new " + name), "");
        EXPECT_EQ(tqtest::read_file(target), bytes("new " + name));
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(write_named(dangling, "made"), "");
    EXPECT_EQ(tqtest::read_file(dir.file("made.png")), bytes("made"));
    const std::string device = dir.file("null");
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    EXPECT_EQ(write_named(device, "gone"), "");
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(tqtest::run_temps_of("/dev/null").empty());
    EXPECT_EQ(entries(dir.path()).size(), 6u);

    // A name of a descriptor this process holds (standard output named as
    // a file): the file it holds is the one written.
    const std::string opened = dir.file("held.out");
    const int out = open(opened.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    struct stat before;
    ASSERT_EQ(fstat(out, &before), 0);
    for (const std::string &name :
         {"/proc/self/fd/" + std::to_string(out), "/dev/fd/" + std::to_string(out)}) {
        EXPECT_EQ(write_named(name, "through " + name), "");
        struct stat after;
        ASSERT_EQ(stat(opened.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(tqtest::read_file(opened), bytes("through " + name));
    }
    close(out);
    EXPECT_TRUE(tqtest::run_temps_of(opened).empty());

    tqtest::TempDir longer;
    const std::string name(NAME_MAX, 'n'), path = longer.file(name);
    const int folder = open(longer.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string left;
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    int fd = run_temp_create_at(ledger, folder, name.c_str(), 0600, &left);
    ASSERT_GE(fd, 0);
    EXPECT_LE(left.size(), size_t(NAME_MAX));
    close(fd);
    temp_ledger_close(ledger);  // as a run stopped dead leaves it
    EXPECT_EQ(write_named(path, "long"), "");
    EXPECT_EQ(tqtest::read_file(path), bytes("long"));
    EXPECT_EQ(entries(longer.path()), std::vector<std::string>({name}));
    close(folder);
}

}  // namespace

namespace {

// The names of the extended attributes path carries (a link's own).
std::vector<std::string> attributes_of(const std::string &path)
{
    char list[4096];
    ssize_t n = llistxattr(path.c_str(), list, sizeof list);
    std::vector<std::string> names;
    for (ssize_t at = 0; n > 0 && at < n; at += ssize_t(std::strlen(list + at)) + 1)
        names.push_back(list + at);
    return names;
}

}  // namespace

// What took its name is the user's: nothing of its temporary stays on it,
// and a file the user named as a temporary is named is never taken for one,
// neither by the next write of the name it looks like a temporary of nor by
// a stopped run's leftovers going.
TEST(OutputDoor, WhatTookItsNameIsTheUsersWhateverItIsCalled)
{
    tqtest::TempDir dir;
    const std::string a = dir.file("a"), like_temporary = dir.file("a.run-1234.tmp"),
                      like_copy = dir.file(".tq1-2.new.x.part");
    for (const std::string &path : {a, like_temporary, like_copy}) {
        ASSERT_EQ(write_named(path, "the user's " + path), "");
        EXPECT_EQ(attributes_of(path), std::vector<std::string>()) << path;
    }
    // Another write of a, and of a over a stopped one's leftover.
    ASSERT_EQ(write_named(a, "again"), "");
    temp_ledger_t *stopped = temp_ledger_open();
    ASSERT_NE(stopped, nullptr);
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string left;
    const int fd = run_temp_create_at(stopped, folder, "a", 0600, &left);
    ASSERT_GE(fd, 0);
    close(fd);
    temp_ledger_close(stopped);
    ASSERT_EQ(write_named(a, "once more"), "");
    close(folder);
    EXPECT_EQ(tqtest::read_file(a), bytes("once more"));
    EXPECT_EQ(tqtest::read_file(like_temporary), bytes("the user's " + like_temporary));
    EXPECT_EQ(tqtest::read_file(like_copy), bytes("the user's " + like_copy));
    std::vector<std::string> names = entries(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".tq1-2.new.x.part", "a", "a.run-1234.tmp"}));
}
