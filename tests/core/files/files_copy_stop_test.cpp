// A copy over a file and its side file stopped dead at each of its host
// file calls (no clean-up, nothing closed), then the next command run in a
// fresh process: the name holds the old pair or the new pair, never one's
// data beside the other's side file, and no temporary of the stopped run is
// left or listed once that command has run there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/files/vfs.h"
#include "core/object/value.h"
#include "core/storage/hostcall.h"
#include "core/storage/temp_ledger.h"
#include "support/console_capture.h"
#include "support/object_checks.h"
#include "support/stop_dead.h"

using filestest::bytes;
using filestest::names_in;
using filestest::pattern;
using filestest::stored_sit_files;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

bool is_temporary(const std::string &name)
{
    return name.rfind(".tq", 0) == 0 && name.size() > 5 &&
           name.compare(name.size() - 5, 5, ".part") == 0;
}

// A file's bytes in one read (a byte-wise stream is slow under the
// sanitizers for a file of megabytes).
std::vector<uint8_t> whole(const std::string &path)
{
    std::vector<uint8_t> out(std::filesystem::file_size(path));
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(out.data(), 1, out.size(), f) != out.size())
        out.clear();
    if (f)
        std::fclose(f);
    return out;
}

// Every regular file under folder by its path there, with its bytes, and
// each folder as "<folder>"; temporaries apart, as a listing leaves them.
std::map<std::string, std::vector<uint8_t>> tree_of(const std::string &folder,
                                                    std::vector<std::string> *temporaries)
{
    std::map<std::string, std::vector<uint8_t>> tree;
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        std::string path = entry.path().string().substr(folder.size());
        if (is_temporary(entry.path().filename().string())) {
            if (temporaries)
                temporaries->push_back(path);
        } else if (entry.is_directory()) {
            tree[path] = bytes("<folder>");
        } else {
            tree[path] = whole(entry.path().string());
        }
    }
    return tree;
}

class CopyStoppedDead : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    TempDir dir;
};

// The table: with and without side files on either side, stopped at each
// call, then the next command there a listing or a copy of another file.
TEST_F(CopyStoppedDead, TheNextCommandFindsTheOldPairOrTheNewPair)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    const std::vector<uint8_t> fresh = pattern(5000, 5), old = bytes("old data");
    struct Variant {
        const char *what;
        bool source_side, old_side;
    } variants[] = {
        {"a side file on both sides", true, true},
        {"a side file beside the source only", true, false},
        {"a side file beside the old file only", false, true},
        {"no side file on either side", false, false},
    };
    // After the stop: a listing, a copy of another file there, or a listing
    // after the power went at the stop (only what was synced kept, in the
    // folder and in the ledgers' folder: a temporary left with no record of
    // it, or one its record no longer proves, is left by the listing).
    enum Next { listing, copy_there, power_lost };
    auto reset = [&](const Variant &v) {
        std::filesystem::remove_all(a);
        std::filesystem::remove_all(b);
        ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(a + "/x", fresh));
        ASSERT_TRUE(write_file(a + "/y", bytes("another")));
        if (v.source_side) {
            ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
        }
        ASSERT_TRUE(write_file(b + "/x", old));
        if (v.old_side) {
            ASSERT_TRUE(write_file(b + "/._x", bytes("old fork")));
        }
    };
    static bool links;
    auto copy = [&] {
        files_register();
        tqtest::stop_dead_arm();
        filestest::one_name_only_unless(&links);
        return error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")})).empty() ? 0 : 1;
    };
    for (const Variant &v : variants)
        for (Next next : {listing, copy_there, power_lost})
            for (bool with_links : {true, false}) {
                links = with_links;
                SCOPED_TRACE(std::string(v.what) +
                             (next == listing      ? ", then a listing"
                              : next == copy_there ? ", then a copy there"
                                                   : ", the power lost, then a listing") +
                             (links ? "" : ", without hard links"));
                reset(v);
                const tqtest::StopDead counted = tqtest::stop_dead_at(0, copy);
                ASSERT_EQ(counted.status, 0);
                ASSERT_GT(counted.calls, 2);
                int new_pairs = 0;
                // The power lost as the disk cache left it: the plain loss,
                // drawn write-backs, the write stopped at torn.
                const std::vector<tqtest::PowerCut> cuts =
                    next == power_lost ? tqtest::power_cuts() : std::vector<tqtest::PowerCut>{{}};
                for (const tqtest::PowerCut &cut : cuts)
                    for (int n = 1; n <= counted.calls; n++) {
                        SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                                     std::to_string(counted.calls) +
                                     (next == power_lost ? ", " + tqtest::describe(cut) : ""));
                        reset(v);
                        const std::vector<std::string> ledgers =
                            names_in(tqtest::own_ledger_folder());
                        ASSERT_TRUE(tqtest::stop_dead_at(
                                        n, copy, next == power_lost ? b : std::string(), cut)
                                        .stopped);
                        int said = tqtest::in_fresh_process([&] {
                            files_register();
                            tqtest::console_clear();
                            std::string error =
                                next != copy_there
                                    ? error_text(path_call("files.ls", {str(b)}))
                                    : error_text(
                                          path_call("files.cp", {str(a + "/y"), str(b + "/y")}));
                            if (!error.empty())
                                return 1;
                            return next != copy_there &&
                                           tqtest::console_text().find(".tq") != std::string::npos
                                       ? 2
                                       : 0;
                        });
                        EXPECT_EQ(said, 0) << "the next command failed, or listed a temporary";
                        const std::vector<uint8_t> data = read_file(b + "/x");
                        const bool side_there = access((b + "/._x").c_str(), F_OK) == 0;
                        const std::vector<uint8_t> side =
                            side_there ? read_file(b + "/._x") : std::vector<uint8_t>{};
                        if (data == fresh) {
                            new_pairs++;
                            EXPECT_EQ(side_there, v.source_side);
                            if (v.source_side) {
                                EXPECT_EQ(side, bytes("new fork"));
                            }
                        } else {
                            EXPECT_EQ(data, old);
                            EXPECT_EQ(side_there, v.old_side);
                            if (v.old_side) {
                                EXPECT_EQ(side, bytes("old fork"));
                            }
                        }
                        for (const std::string &name : names_in(b))
                            EXPECT_FALSE(is_temporary(name)) << name << " left";
                        // Every record the stopped run left was read and
                        // settled: its ledger went with what it recorded.
                        for (const std::string &ledger : names_in(tqtest::own_ledger_folder())) {
                            EXPECT_TRUE(std::count(ledgers.begin(), ledgers.end(), ledger))
                                << "the stopped run's ledger " << ledger << " left";
                        }
                    }
                // Where the data's rename is not the last call, a stop after it
                // finds the new pair.
                if (v.source_side || v.old_side) {
                    EXPECT_GT(new_pairs, 0);
                }
                EXPECT_LT(new_pairs, counted.calls * int(cuts.size()));
            }
}

// A listing (each of the three) shows no copy's temporary; it takes away
// those of runs that are gone and leaves those of a run still going (this
// test's process, which holds its ledger open as a copy does), also where
// the ledgers' folder makes no unnamed files and each ledger is made under
// its name. A file of such a name that no ledger of this user's names is
// the user's: shown and left.
TEST_F(CopyStoppedDead, AListingShowsNoTemporaryAndKeepsThoseOfARunStillGoing)
{
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string live = ".tq" + std::to_string(getpid()) + "-7.new.x.part";
    const std::string dead = ".tq" + std::to_string(gone) + "-3.part",
                      dead_new = ".tq" + std::to_string(gone) + "-4.new.x.part",
                      unrecorded = ".tq" + std::to_string(gone) + "-5.new.y.part";
    // The names a listing gives, sorted; empty when it failed.
    auto listed_by = [&](const std::string &command) {
        std::vector<std::string> names;
        tqtest::console_clear();
        value_t answer = path_call(command.c_str(), {str(dir.path())});
        if (command == "files.ls" && error_text(answer).empty()) {
            std::string text = tqtest::console_text();
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                names.push_back(text.substr(at, end - at));
        } else if (answer.kind == VK_LIST) {
            for (uint64_t i = 0; i < answer.list.count; i++) {
                const value_t *item = &answer.list.items[i];
                names.push_back(item->kind == VK_STRING ? item->s : value_map_get(item, "name")->s);
            }
        }
        value_free(&answer);
        std::sort(names.begin(), names.end());
        return names;
    };
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // What a run records of a file it made at name.
    auto recorded = [&](temp_ledger_t *ledger, const std::string &name, const char *label) {
        return temp_ledger_intend(ledger, folder, name.c_str(), label, nullptr) == 0 &&
               write_file(dir.file(name), bytes("held")) &&
               temp_ledger_made(ledger, folder, name.c_str(), -1) == 0;
    };
    struct Named {
        ~Named() { temp_ledger_unnamed_refused = false; }
    } named;
    for (bool unnamed_refused : {false, true})
        for (const char *command : {"files.ls", "files.list_dir", "files.list"}) {
            SCOPED_TRACE(std::string(command) + (unnamed_refused ? ", ledgers made by name" : ""));
            temp_ledger_unnamed_refused = unnamed_refused;
            for (const std::string &name :
                 {unrecorded, std::string("x"), std::string(".tq-not-one.part")})
                ASSERT_TRUE(write_file(dir.file(name), bytes("held")));
            // A run that is gone (its ledger closed over what still stands), and
            // one still going (its ledger open).
            temp_ledger_t *left = temp_ledger_open(), *going = temp_ledger_open();
            ASSERT_NE(left, nullptr);
            ASSERT_NE(going, nullptr);
            ASSERT_TRUE(recorded(left, dead, ""));
            ASSERT_TRUE(recorded(left, dead_new, "new.x"));
            ASSERT_TRUE(recorded(going, live, "new.x"));
            temp_ledger_close(left);
            int said = tqtest::in_fresh_process([&] {
                files_register();
                std::vector<std::string> shown = {".tq-not-one.part", unrecorded, "x"};
                std::sort(shown.begin(), shown.end());
                return listed_by(command) == shown ? 0 : 1;
            });
            EXPECT_EQ(said, 0);
            std::vector<std::string> kept = {".tq-not-one.part", unrecorded, live, "x"};
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(names_in(dir.path()), kept);
            unlink(dir.file(live).c_str());
            temp_ledger_close(going);
            unlink(dir.file(unrecorded).c_str());
        }
    close(folder);
}

// Each member of a classic StuffIt extracted over an earlier extraction, the
// extraction stopped dead at each call, then a listing there: every member
// with its side file is the earlier pair or the new one, no temporary left.
TEST_F(CopyStoppedDead, EachMemberExtractedOverAnEarlierOneIsTheOldPairOrTheNewPair)
{
    const std::string old_sit = dir.file("old.sit"), new_sit = dir.file("new.sit");
    ASSERT_TRUE(write_file(old_sit, stored_sit_files({{"m1", bytes("old one"), bytes("old r1")},
                                                      {"m2", bytes("old two"), bytes("old r2")}})));
    ASSERT_TRUE(write_file(new_sit, stored_sit_files({{"m1", pattern(900, 1), pattern(300, 2)},
                                                      {"m2", pattern(800, 3), pattern(200, 4)}})));
    auto extract = [](const std::string &sit, const std::string &out) {
        return error_text(path_call("files.archive.extract", {str(sit), str(out)}));
    };
    const std::string out = dir.file("out"), old_ref = dir.file("old"), new_ref = dir.file("new");
    ASSERT_EQ(extract(old_sit, old_ref), "");
    ASSERT_EQ(extract(new_sit, new_ref), "");
    const std::vector<std::string> members = {"._m1", "._m2", "m1", "m2"};
    ASSERT_EQ(names_in(new_ref), members);
    ASSERT_EQ(names_in(old_ref), members);
    auto run = [&] {
        files_register();
        tqtest::stop_dead_arm();
        return extract(new_sit, out).empty() ? 0 : 1;
    };
    auto reset = [&] {
        std::filesystem::remove_all(out);
        ASSERT_EQ(extract(old_sit, out), "");
    };
    reset();
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, run);
    ASSERT_EQ(counted.status, 0);
    for (int n = 1; n <= counted.calls; n++) {
        SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                     std::to_string(counted.calls));
        reset();
        ASSERT_TRUE(tqtest::stop_dead_at(n, run).stopped);
        EXPECT_EQ(tqtest::in_fresh_process([&] {
                      files_register();
                      return error_text(path_call("files.ls", {str(out)})).empty() ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(names_in(out), members);
        for (const char *member : {"m1", "m2"}) {
            SCOPED_TRACE(member);
            const std::string side = std::string("/._") + member, data = std::string("/") + member;
            const bool is_new = read_file(out + data) == read_file(new_ref + data);
            const std::string &ref = is_new ? new_ref : old_ref;
            EXPECT_EQ(read_file(out + data), read_file(ref + data));
            EXPECT_EQ(read_file(out + side), read_file(ref + side));
        }
    }
}

// A move across file systems (its rename answers EXDEV) stopped dead at each
// call: the source stays whole (or, stopped as its tree goes, once it has
// left its name, the destination holds it all), and every file in the
// destination is whole
// (the source's bytes) under its name, the rest under temporaries that the
// next copy into its folder takes away.
TEST_F(CopyStoppedDead, AMoveLeavesNoFileCutShortUnderItsName)
{
    const std::string src = dir.file("src"), away = dir.file("away"), y = dir.file("y");
    const std::vector<uint8_t> big = pattern((1 << 20) + 5, 1);  // a chunk and a tail
    auto make_source = [&] {
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(away);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/in").c_str(), 0750), 0);
        ASSERT_TRUE(write_file(src + "/in/big", big));
        ASSERT_TRUE(write_file(src + "/in/small", pattern(10, 2)));
        ASSERT_TRUE(write_file(src + "/top", pattern(3000, 3)));
    };
    make_source();
    ASSERT_TRUE(write_file(y, bytes("another")));
    const auto tree = tree_of(src, nullptr);
    auto move = [&] {
        files_register();
        tqtest::stop_dead_arm();
        // As across file systems: the rename that would move it all at once
        // is refused.
        static int (*stop)(hostcall_kind);
        static bool renamed;
        stop = hostcall_fault_hook;
        renamed = false;
        hostcall_fault_hook = [](hostcall_kind kind) {
            if (int e = stop(kind))
                return e;
            if (kind != hostcall_kind::rename || renamed)
                return 0;
            renamed = true;
            return EXDEV;
        };
        return error_text(path_call("files.mv", {str(src), str(away)})).empty() ? 0 : 1;
    };
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, move);
    ASSERT_EQ(counted.status, 0);
    ASSERT_EQ(tree_of(away, nullptr), tree);
    EXPECT_FALSE(std::filesystem::exists(src));
    for (int n = 1; n <= counted.calls; n++) {
        SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                     std::to_string(counted.calls));
        make_source();
        ASSERT_TRUE(tqtest::stop_dead_at(n, move).stopped);
        // Stopped once the source had left its name (its tree going from a
        // folder of the move's own): the move's copy holds it all.
        EXPECT_TRUE(tree_of(src, nullptr) == tree ||
                    (!std::filesystem::exists(src) && tree_of(away, nullptr) == tree));
        std::vector<std::string> temporaries;
        for (const auto &[path, held] : tree_of(away, &temporaries)) {
            ASSERT_EQ(tree.count(path), 1u) << path;
            EXPECT_TRUE(held == tree.at(path)) << path << " is not whole";
        }
        // The next command that writes into a folder takes away what the
        // stopped run left there.
        for (const std::string &temporary : temporaries) {
            std::string folder = away + std::filesystem::path(temporary).parent_path().string();
            int said = tqtest::in_fresh_process([&] {
                files_register();
                return error_text(path_call("files.cp", {str(y), str(folder + "/y")})).empty() ? 0
                                                                                               : 1;
            });
            EXPECT_EQ(said, 0);
            EXPECT_FALSE(std::filesystem::exists(away + temporary)) << temporary << " left";
        }
    }
}

}  // namespace
