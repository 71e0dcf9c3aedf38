// Copies and moves on a file system that keeps no extended attributes,
// gives a file one name only and numbers files as it reads them (exFAT, as
// on a USB stick): a run stopped anywhere is finished or undone by the next
// listing or the same line, as on any other, since what proves a stopped
// run's temporaries is its ledger in the user's data folder, never anything
// on the stick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/value.h"
#include "support/object_checks.h"
#include "support/stop_dead.h"

namespace {

using filestest::bytes;
using filestest::names_in;
using filestest::pattern;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::write_file;

constexpr int kNoStick = 77;

bool is_temporary(const std::string &name)
{
    return name.rfind(".tq", 0) == 0 || name.find(".run-") != std::string::npos;
}

// body run in a child process with an exFAT stick mounted at folder/stick;
// what it said ("" when all held), or "no stick" where no stick can be had.
std::string with_stick(const std::string &folder,
                       const std::function<std::string(filestest::Stick &)> &body)
{
    int status = 0;
    std::string said = tqtest::said_in_child(
        [&] {
            filestest::Stick stick{filestest::stick_kind("exFAT"), folder + "/stick.img",
                                   folder + "/stick"};
            if (!stick.make_and_put_in())
                _exit(kNoStick);
            std::string what = body(stick);
            stick.take_away();
            return what;
        },
        {kNoStick}, &status);
    return status == kNoStick ? "no stick" : said;
}

class OnAStick : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    tqtest::TempDir dir;
};

// A copy of a forked file over a pair in a folder on the stick, stopped
// dead at every call, with and without the power lost there: the next
// listing leaves the old pair or the new one and nothing else, and the same
// line then leaves the new pair and nothing else. A stop between the two renames, the stick
// then taken out and mounted again (its files numbered afresh), is
// finished the same way, and so is one where a listing of another folder
// ran while the stick was out.
TEST_F(OnAStick, AStoppedCopyOverAPairIsFinishedOrUndoneByTheNextListing)
{
    const std::string a = dir.file("a");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/doc", pattern(300000, 4)));
    ASSERT_TRUE(write_file(a + "/._doc", bytes("new fork")));
    const std::string said = with_stick(dir.path(), [&](filestest::Stick &stick) {
        // (A folder whose path holds a space: there its path is all that
        // proves it.)
        const std::string b = stick.where + "/My Files";
        auto lay = [&] {
            std::filesystem::remove_all(b);
            return mkdir(b.c_str(), 0755) == 0 && write_file(b + "/doc", bytes("old data")) &&
                   write_file(b + "/._doc", bytes("old fork"));
        };
        auto copy = [&] {
            files_register();
            tqtest::stop_dead_arm();
            return error_text(path_call("files.cp", {str(a + "/doc"), str(b + "/doc")})).empty()
                       ? 0
                       : 1;
        };
        // Old pair, new pair, or (where) something else.
        auto pair_in = [&]() -> std::string {
            std::vector<std::string> names = names_in(b);
            if (names != std::vector<std::string>({"._doc", "doc"}))
                return "left: " + [&] {
                    std::string all;
                    for (const std::string &n : names)
                        all += n + " ";
                    return all;
                }();
            const bool fresh = read_file(b + "/doc") == pattern(300000, 4);
            if (fresh != (read_file(b + "/._doc") == bytes("new fork")) ||
                (!fresh && (read_file(b + "/doc") != bytes("old data") ||
                            read_file(b + "/._doc") != bytes("old fork"))))
                return "a pair of two versions";
            return "";
        };
        auto listing_then_line = [&](const std::string &where) -> std::string {
            if (tqtest::in_fresh_process([&] {
                    files_register();
                    return error_text(path_call("files.ls", {str(b)})).empty() ? 0 : 1;
                }) != 0)
                return where + ": the listing failed";
            if (std::string bad = pair_in(); !bad.empty())
                return where + ", after the listing: " + bad;
            if (tqtest::in_fresh_process([&] {
                    files_register();
                    return error_text(path_call("files.cp", {str(a + "/doc"), str(b + "/doc")}))
                                   .empty()
                               ? 0
                               : 1;
                }) != 0)
                return where + ": the same line failed";
            if (std::string bad = pair_in(); !bad.empty())
                return where + ", after the same line: " + bad;
            if (read_file(b + "/doc") != pattern(300000, 4))
                return where + ": the same line left the old data";
            return "";
        };
        if (!lay())
            return std::string("cannot lay the pair");
        const tqtest::StopDead counted = tqtest::stop_dead_at(0, copy);
        if (counted.status != 0 || counted.calls < 10)
            return "the copy itself failed, or made " + std::to_string(counted.calls) + " calls";
        std::string failures;
        for (int n = 1; n <= counted.calls; n++)
            for (bool power : {false, true}) {
                if (!lay())
                    return std::string("cannot lay the pair");
                if (!tqtest::stop_dead_at(n, copy, power ? b : "").stopped)
                    return "not stopped at call " + std::to_string(n);
                failures += listing_then_line("call " + std::to_string(n) +
                                              (power ? ", the power lost" : ""));
            }
        // The copy in a process of its own, stopped between its two renames
        // (the new side file at its name, the data not yet): kPlannedStop
        // once stopped.
        auto stopped_between_renames = [&] {
            return tqtest::in_fresh_process([&] {
                files_register();
                hostcall_watch_hook = [](const hostcall_event &event) {
                    if (event.kind == hostcall_kind::rename && event.done && event.name &&
                        !std::strcmp(event.name, "._doc"))
                        _exit(tqtest::kPlannedStop);
                };
                path_call("files.cp", {str(a + "/doc"), str(b + "/doc")});
                return 3;
            });
        };
        // Between the renames, then the stick out and in again.
        if (!lay())
            return std::string("cannot lay the pair");
        if (stopped_between_renames() != tqtest::kPlannedStop)
            return failures + "not stopped between the renames";
        if (!stick.unmount() || !stick.mount())
            return failures + "cannot mount the stick again";
        failures += listing_then_line("mounted again after a stop between the renames");
        // The same with a listing of another folder while the stick is out:
        // that look cannot reach the folder the copy recorded, and keeps
        // what it recorded for the look that does.
        if (!lay())
            return failures + "cannot lay the pair";
        if (stopped_between_renames() != tqtest::kPlannedStop)
            return failures + "not stopped between the renames";
        if (!stick.unmount())
            return failures + "cannot take the stick out";
        if (tqtest::in_fresh_process([&] {
                files_register();
                return error_text(path_call("files.ls", {str(a)})).empty() ? 0 : 1;
            }) != 0)
            failures += "a listing elsewhere while the stick was out failed; ";
        if (!stick.mount())
            return failures + "cannot mount the stick again";
        failures += listing_then_line("a listing elsewhere while the stick was out");
        // An ordinary user's copy of a pair onto the stick root mounted
        // (which shows every file as root's), stopped between the renames,
        // then that user's listing.
        std::filesystem::remove_all(b);
        if (mkdir(b.c_str(), 0777) != 0 || chmod(a.c_str(), 0755) != 0 ||
            chmod(dir.path().c_str(), 0755) != 0)
            return failures + "cannot lay the folder";
        std::string as_user = tqtest::as_user(4242, 4242, {}, [&] {
            if (stopped_between_renames() != tqtest::kPlannedStop)
                return std::string("not stopped between the renames");
            files_register();
            return error_text(path_call("files.ls", {str(b)}));
        });
        if (!as_user.empty())
            return failures + "an ordinary user: " + as_user;
        if (names_in(b) != std::vector<std::string>({"._doc", "doc"}) ||
            read_file(b + "/doc") != pattern(300000, 4))
            failures += "an ordinary user's copy is not whole after the listing";
        return failures;
    });
    if (said == "no stick")
        GTEST_SKIP() << "no exFAT stick can be mounted here (root, a loop device, FUSE and "
                        "mount.exfat-fuse are needed)";
    EXPECT_EQ(said, "");
}

// A folder moved off the stick and onto it, stopped dead at every call:
// the same line after the listings finishes the move, whole at the
// destination, and nothing of the stopped run stays on either side.
TEST_F(OnAStick, AStoppedFolderMoveEitherWayIsFinishedByTheSameLine)
{
    const std::string local = dir.file("local");
    const std::string said = with_stick(dir.path(), [&](filestest::Stick &stick) {
        std::string failures;
        for (bool onto : {true, false}) {
            const std::string from = onto ? local : stick.where + "/from";
            const std::string to = onto ? stick.where + "/to" : local;
            auto lay = [&] {
                std::filesystem::remove_all(from);
                std::filesystem::remove_all(to);
                return mkdir(from.c_str(), 0755) == 0 && mkdir(to.c_str(), 0755) == 0 &&
                       mkdir((from + "/tree").c_str(), 0755) == 0 &&
                       mkdir((from + "/tree/sub").c_str(), 0755) == 0 &&
                       write_file(from + "/tree/a", pattern(40000, 1)) &&
                       write_file(from + "/tree/sub/b", bytes("b"));
            };
            auto move = [&] {
                files_register();
                tqtest::stop_dead_arm();
                return error_text(path_call("files.mv", {str(from + "/tree"), str(to + "/tree")}))
                               .empty()
                           ? 0
                           : 1;
            };
            auto whole = [&] {
                return read_file(to + "/tree/a") == pattern(40000, 1) &&
                       read_file(to + "/tree/sub/b") == bytes("b") && names_in(from).empty() &&
                       names_in(to) == std::vector<std::string>({"tree"});
            };
            if (!lay())
                return std::string("cannot lay the tree");
            const tqtest::StopDead counted = tqtest::stop_dead_at(0, move);
            if (counted.status != 0 || !whole())
                return std::string("the move itself failed");
            for (int n = 1; n <= counted.calls; n++) {
                const std::string where =
                    std::string(onto ? "onto" : "off") + " the stick, call " + std::to_string(n);
                if (!lay() || !tqtest::stop_dead_at(n, move).stopped)
                    return where + ": not stopped";
                int again = tqtest::in_fresh_process([&] {
                    files_register();
                    for (const std::string &folder : {from, to})
                        if (!error_text(path_call("files.ls", {str(folder)})).empty())
                            return 1;
                    struct stat st;
                    if (lstat((from + "/tree").c_str(), &st) != 0 &&
                        lstat((to + "/tree").c_str(), &st) == 0)
                        return 0;  // moved, its source gone
                    return error_text(
                               path_call("files.mv", {str(from + "/tree"), str(to + "/tree")}))
                                   .empty()
                               ? 0
                               : 2;
                });
                if (again != 0 || !whole())
                    failures += where + (again ? ": the same line failed; " : ": not whole; ");
                for (const std::string &folder : {from, to})
                    for (const std::string &name : names_in(folder))
                        if (is_temporary(name))
                            failures += where + ": " + name + " left; ";
            }
        }
        return failures;
    });
    if (said == "no stick")
        GTEST_SKIP() << "no exFAT stick can be mounted here (root, a loop device, FUSE and "
                        "mount.exfat-fuse are needed)";
    EXPECT_EQ(said, "");
}

// A folder holding Doc and doc moved onto the stick, which takes the two
// for one name: the move is refused, saying which two, the source is left
// whole and nothing of it is on the stick.
TEST_F(OnAStick, AFolderMoveWhoseNamesTheStickTakesForOneSaysWhichTwo)
{
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(tree + "/Doc", bytes("upper")));
    ASSERT_TRUE(write_file(tree + "/doc", bytes("lower")));
    const std::string said = with_stick(dir.path(), [&](filestest::Stick &stick) {
        std::string failures;
        const std::string moved =
            error_text(path_call("files.mv", {str(tree), str(stick.where + "/tree")}));
        const bool upper_first = moved.find("'" + tree + "/doc'") != std::string::npos;
        if (moved.find(std::string("cannot move '") + tree + (upper_first ? "/doc'" : "/Doc'") +
                       ": the destination holds it under another name, '" +
                       (upper_first ? "Doc'" : "doc'")) == std::string::npos)
            failures += "the move said '" + moved + "'; ";
        if (read_file(tree + "/Doc") != bytes("upper") ||
            read_file(tree + "/doc") != bytes("lower"))
            failures += "the source is not whole; ";
        if (!names_in(stick.where).empty())
            failures +=
                "the stick holds " + std::to_string(names_in(stick.where).size()) + " names; ";
        return failures;
    });
    if (said == "no stick")
        GTEST_SKIP() << "no exFAT stick can be mounted here (root, a loop device, FUSE and "
                        "mount.exfat-fuse are needed)";
    EXPECT_EQ(said, "");
}

}  // namespace
