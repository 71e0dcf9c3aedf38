// A folder's copy over an earlier one, and a folder's move across file
// systems, stopped dead at each host file call (and the power lost there,
// with what the disk cache wrote back drawn from a seed, or the write
// stopped at torn): the copy leaves each file with its own side file, old
// pair or new; the move leaves the source whole or the destination whole,
// and the same line run again finishes it or says what is where. Also the
// bits a move and a copy give: no set-ID bit passes to a new owner, and a
// folder made in a set-group-ID folder keeps what it inherits.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/value.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "support/archive_fixtures.h"
#include "support/fault_at.h"
#include "support/object_checks.h"
#include "support/other_run.h"
#include "support/stop_dead.h"

using filestest::bytes;
using filestest::names_in;
using filestest::pattern;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

bool is_temporary(const std::string &name)
{
    return name.rfind(".tq", 0) == 0;
}

// Every entry under folder by its path there: a file's bytes, a folder as
// "<folder>" with its bits, a link as "<link>" with what it says (not
// followed); temporaries apart.
std::map<std::string, std::string> tree_of(const std::string &folder,
                                           std::vector<std::string> *temporaries = nullptr)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string path = it->path().string().substr(folder.size());
        if (is_temporary(it->path().filename().string())) {
            if (temporaries)
                temporaries->push_back(path);
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            tree[path] = "<folder " + std::to_string(st.st_mode & 07777) + ">";
        } else if (S_ISLNK(st.st_mode)) {
            tree[path] = "<link " + std::filesystem::read_symlink(it->path(), error).string() + ">";
        } else {
            std::vector<uint8_t> held = read_file(it->path().string());
            tree[path] = std::string(held.begin(), held.end());
        }
    }
    return tree;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The first rename answers EXDEV, as across file systems; the fault hook
// set before (a stop's counting) is asked first.
void renames_across_file_systems()
{
    static int (*before)(hostcall_kind);
    static bool renamed;
    before = hostcall_fault_hook;
    renamed = false;
    hostcall_fault_hook = [](hostcall_kind kind) {
        if (int e = before ? before(kind) : 0)
            return e;
        if (kind != hostcall_kind::rename || renamed)
            return 0;
        renamed = true;
        return EXDEV;
    };
}

// The same line run again after a stop, in a fresh process: what it said.
// Across file systems again where nothing was moved (a rename that
// finishes a move stays in its folder).
std::string moved_again(const std::string &src, const std::string &away, bool moved)
{
    const mode_t mask = umask(022);
    umask(mask);
    return filestest::in_child(geteuid(), mask, [&] {
        files_register();
        if (!moved)
            renames_across_file_systems();
        return error_text(path_call("files.mv", {str(src), str(away)}));
    });
}

class TreeStops : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    TempDir dir;
};

// The stop table of a tree copy: a folder with side files copied over an
// earlier copy that had others (one beside a file whose source has none,
// none beside one whose source has one), stopped at each call, with and
// without the power lost there, then the folders listed from a fresh
// process: each file holds its old pair or its new pair, never one's data
// beside the other's side file, and no temporary is left, nor a ledger.
// The same for the tree extracted from a zip that keeps its side files as
// members.
TEST_F(TreeStops, ATreeCopyFindsEachFileWithItsOwnSideFile)
{
    const std::string src = dir.file("src"), out = dir.file("out");
    struct Pair {
        const char *folder, *name;
        const char *old_data, *old_side;  // NULL: none
        const char *new_data, *new_side;
    } pairs[] = {
        {"", "a", "old a", "old fork a", "new a", "new fork a"},
        {"", "b", "old b", "old fork b", "new b", nullptr},
        {"", "c", "old c", "old fork c", "", nullptr},  // empty: nothing of it to sync
        {"", "d", "old d", nullptr, "new d", "new fork d"},
        {"/sub", "e", "old e", "old fork e", "new e", "new fork e"},
    };
    auto put = [](const std::string &path, const char *text) {
        if (text) {
            ASSERT_TRUE(write_file(path, bytes(text)));
        }
    };
    auto reset = [&] {
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(out);
        for (const std::string &top : {src, out}) {
            ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
            ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
        }
        for (const Pair &p : pairs) {
            const std::string at = std::string(p.folder) + "/";
            put(src + at + p.name, p.new_data);
            put(src + at + "._" + p.name, p.new_side);
            put(out + at + p.name, p.old_data);
            put(out + at + "._" + p.name, p.old_side);
        }
    };
    // The same tree as a Unix host's zip keeps it, each file's data before
    // its side file, extracted over the earlier copy.
    reset();
    const std::string zip = dir.file("new.zip");
    ASSERT_EQ(
        std::system(
            ("cd '" + src + "' && zip -q '" + zip + "' a ._a b c d ._d sub/e sub/._e").c_str()),
        0);
    struct Source {
        const char *what;
        std::function<value_t()> line;
    } sources[] = {
        {"a host folder copied",
         [&] {
             return path_call("files.cp", {str(src + "/"), str(out), val_bool(true)});
         }},
        {"a zip extracted",
         [&] {
             return path_call("files.archive.extract", {str(zip), str(out)});
         }},
    };
    for (const Source &source : sources) {
        SCOPED_TRACE(source.what);
        auto copy = [&] {
            files_register();
            tqtest::stop_dead_arm();
            return error_text(source.line()).empty() ? 0 : 1;
        };
        reset();
        const tqtest::StopDead counted = tqtest::stop_dead_at(0, copy);
        ASSERT_EQ(counted.status, 0);
        ASSERT_GT(counted.calls, 8);
        std::vector<tqtest::PowerCut> cuts = tqtest::power_cuts();
        cuts.insert(cuts.begin(), tqtest::PowerCut{});
        for (size_t c = 0; c < cuts.size(); c++) {
            const bool power = c > 0;
            SCOPED_TRACE(power ? tqtest::describe(cuts[c]) : "stopped, the power kept");
            for (int n = 1; n <= counted.calls; n++) {
                SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                             std::to_string(counted.calls));
                reset();
                const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
                ASSERT_TRUE(tqtest::stop_dead_at(n, copy, power ? out : "", cuts[c]).stopped);
                ASSERT_EQ(tqtest::in_fresh_process([&] {
                              files_register();
                              return error_text(path_call("files.ls", {str(out)})).empty() &&
                                             error_text(path_call("files.ls", {str(out + "/sub")}))
                                                 .empty()
                                         ? 0
                                         : 1;
                          }),
                          0);
                for (const Pair &p : pairs) {
                    SCOPED_TRACE(std::string(p.folder) + "/" + p.name);
                    const std::string data = out + p.folder + "/" + p.name,
                                      side = out + p.folder + "/._" + p.name;
                    const bool is_new = read_file(data) == bytes(p.new_data);
                    const char *want = is_new ? p.new_side : p.old_side;
                    EXPECT_EQ(read_file(data), bytes(is_new ? p.new_data : p.old_data));
                    EXPECT_EQ(exists(side), want != nullptr);
                    if (want) {
                        EXPECT_EQ(read_file(side), bytes(want));
                    }
                }
                for (const std::string &folder : {out, out + "/sub"})
                    for (const std::string &name : names_in(folder))
                        EXPECT_FALSE(is_temporary(name)) << name << " left";
                // Nor is its ledger, kept for good for what the listings
                // saw done.
                EXPECT_EQ(names_in(tqtest::own_ledger_folder()), ledgers);
            }
        }
    }
}

// The stop table of a folder's move across file systems, with and without
// the power lost: the source is whole and nothing is at the destination's
// name, or the destination is whole; the same line run again then finishes
// the move (from the record the stopped move left, wherever it stopped:
// before its source went, or after the source left its name), and nothing
// of the stopped run is left once it has run.
TEST_F(TreeStops, AFolderMoveLeavesTheSourceOrTheDestinationWhole)
{
    const std::string src = dir.file("src"), away = dir.file("away");
    auto make_source = [&] {
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(away);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/in").c_str(), 0750), 0);
        ASSERT_TRUE(write_file(src + "/in/big", pattern(20000, 1)));
        ASSERT_TRUE(write_file(src + "/in/small", pattern(10, 2)));
        ASSERT_TRUE(write_file(src + "/in/._small", bytes("its side file")));
        ASSERT_TRUE(write_file(src + "/top", pattern(3000, 3)));
        ASSERT_EQ(chmod((src + "/in").c_str(), 0750), 0);
    };
    make_source();
    const auto tree = tree_of(src);
    auto move = [&] {
        files_register();
        tqtest::stop_dead_arm();
        renames_across_file_systems();
        return error_text(path_call("files.mv", {str(src), str(away)})).empty() ? 0 : 1;
    };
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, move);
    ASSERT_EQ(counted.status, 0);
    ASSERT_EQ(tree_of(away), tree);
    ASSERT_FALSE(exists(src));
    std::vector<tqtest::PowerCut> cuts = tqtest::power_cuts();
    cuts.insert(cuts.begin(), tqtest::PowerCut{});
    for (size_t c = 0; c < cuts.size(); c++) {
        const bool power = c > 0;
        SCOPED_TRACE(power ? tqtest::describe(cuts[c]) : "stopped, the power kept");
        for (int n = 1; n <= counted.calls; n++) {
            SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                         std::to_string(counted.calls));
            make_source();
            ASSERT_TRUE(tqtest::stop_dead_at(n, move, power ? dir.path() : "", cuts[c]).stopped);
            const bool source_whole = tree_of(src) == tree, moved = exists(away);
            if (moved) {
                EXPECT_EQ(tree_of(away), tree) << "a partial tree under the destination's name";
            } else {
                EXPECT_TRUE(source_whole) << "the source cut, and no destination";
            }
            if (exists(src) && moved) {
                EXPECT_TRUE(source_whole) << "the source half removed under its name";
            }
            EXPECT_EQ(moved_again(src, away, moved), "");
            EXPECT_EQ(tree_of(away), tree);
            EXPECT_FALSE(exists(src));
            for (const std::string &name : names_in(dir.path()))
                EXPECT_FALSE(is_temporary(name)) << name << " left";
        }
    }
}

// A file's move across file systems stopped dead at each of its calls: the
// source is whole, or the destination is (or both), and the same line run
// again finishes the move from what the stopped one recorded.
TEST_F(TreeStops, AFileMoveStoppedAnywhereIsFinishedByTheSameLine)
{
    const std::string src = dir.file("src"), away = dir.file("away");
    const std::vector<uint8_t> data = pattern(30000, 5);
    auto move = [&] {
        files_register();
        tqtest::stop_dead_arm();
        renames_across_file_systems();
        return error_text(path_call("files.mv", {str(src), str(away)})).empty() ? 0 : 1;
    };
    ASSERT_TRUE(write_file(src, data));
    const tqtest::StopDead counted = tqtest::stop_dead_at(0, move);
    ASSERT_EQ(counted.status, 0);
    for (int n = 1; n <= counted.calls; n++) {
        SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                     std::to_string(counted.calls));
        std::filesystem::remove_all(away);
        ASSERT_TRUE(write_file(src, data));
        ASSERT_TRUE(tqtest::stop_dead_at(n, move).stopped);
        const bool moved = exists(away);
        EXPECT_TRUE(moved ? read_file(away) == data : read_file(src) == data);
        EXPECT_EQ(moved_again(src, away, moved), "");
        EXPECT_EQ(read_file(away), data);
        EXPECT_FALSE(exists(src));
        for (const std::string &name : names_in(dir.path()))
            EXPECT_FALSE(is_temporary(name)) << name << " left";
    }
}

// A folder's move across file systems failed at each of its calls in turn:
// the line says why, the source is as it was, nothing stands at the
// destination's name or is left beside it, and the same line run again
// moves it; or, where the source's removal failed (the source could not
// leave its name, or its tree would not all go and what is left took its
// name again), the copy is whole, the source holds what it held or a part
// of it, the line says so, and the same line finishes the move from its
// record, leaving no ledger. A failure only in tidying after the source
// left its name leaves the move done.
TEST_F(TreeStops, EveryFailingCallOfAFolderMoveLeavesTheSourceWhole)
{
    const std::string src = dir.file("src"), away = dir.file("away");
    auto make_source = [&] {
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(away);
        for (const std::string &name : names_in(dir.path()))
            std::filesystem::remove_all(dir.file(name));
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/in").c_str(), 0700), 0);
        ASSERT_TRUE(write_file(src + "/in/small", pattern(10, 2)));
        ASSERT_TRUE(write_file(src + "/top", pattern(3000, 3)));
    };
    make_source();
    const auto tree = tree_of(src);
    auto move = [&] { return error_text(path_call("files.mv", {str(src), str(away)})); };
    int calls = 0;
    {
        tqtest::FaultAt count(0);
        renames_across_file_systems();
        EXPECT_EQ(move(), "");
        calls = count.count();
    }
    ASSERT_EQ(tree_of(away), tree);
    ASSERT_GT(calls, 5);
    for (int n = 1; n <= calls; n++) {
        make_source();
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        std::string error, kind;
        {
            tqtest::FaultAt fault(n);
            renames_across_file_systems();
            error = move();
            kind = tqtest::FaultAt::failed();
        }
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " (" + kind +
                     ") failing");
        if (error.empty()) {
            EXPECT_EQ(tree_of(away), tree);
            EXPECT_FALSE(exists(src));
        } else if (error.rfind("files.mv: copied, but failed to remove source", 0) == 0) {
            EXPECT_EQ(tree_of(away), tree);
            for (const auto &entry : tree_of(src))
                EXPECT_TRUE(tree.count(entry.first) && tree.at(entry.first) == entry.second)
                    << entry.first << " is not the source's";
            EXPECT_EQ(move(), "");
            EXPECT_EQ(tree_of(away), tree);
            EXPECT_FALSE(exists(src));
            EXPECT_EQ(names_in(tqtest::own_ledger_folder()), ledgers);
        } else {
            EXPECT_EQ(error.rfind("files.mv: ", 0), 0u) << error;
            EXPECT_EQ(tree_of(src), tree) << error;
            EXPECT_FALSE(exists(away)) << error;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"src"}) << error;
            renames_across_file_systems();
            EXPECT_EQ(move(), "");
            hostcall_fault_hook = nullptr;
            EXPECT_EQ(tree_of(away), tree);
        }
        std::vector<std::string> left;
        (void)tree_of(dir.path(), &left);
        hostcall_fault_hook = nullptr;
        EXPECT_EQ(error_text(path_call("files.ls", {str(dir.path())})), "");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"away"});
    }
}

// Archives extracted, failed at each of their calls in turn (and where a
// member does not decode, at that member with no call failed): where it
// fails, what stood before stands as it was, and nothing it made does but
// what it cannot take back alone, which the failure names: a folder it made
// that holds a file another put there at the failing call (kept, with the
// folders it is in), and a member's new pair that replaced an earlier file
// (kept whole, never its data without its side file), and what it made in
// a folder past those it holds open whose name a member gave his link at
// the failing call (kept there, said, and nothing opened through the
// link); no temporary is left, nor a ledger for it. Where it goes, all of
// it.
TEST_F(TreeStops, AnExtractionThatFailsLeavesNothingItMade)
{
    const std::string from = dir.file("from"), tar = dir.file("t.tar"), zip = dir.file("pair.zip");
    ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((from + "/in").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(from + "/in/inner", pattern(2000, 1)));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(write_file(from + "/file-" + std::to_string(i), pattern(100, uint32_t(i))));
    std::string out;
    if (tqtest::run("tar cf '" + tar + "' -C '" + from + "' .", &out) != 0)
        GTEST_SKIP() << "tar is needed";
    // A zip whose doc has a resource fork and Finder information (as a Mac
    // zips them, beside it under __MACOSX) and whose last member does not
    // decode: a byte of it other than its CRC says.
    const std::string zipped = dir.file("zipped");
    const std::vector<uint8_t> fork = pattern(700, 5), last = pattern(5000, 7);
    ASSERT_EQ(mkdir(zipped.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((zipped + "/__MACOSX").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(zipped + "/doc", bytes("new doc")));
    ASSERT_TRUE(write_file(zipped + "/__MACOSX/._doc",
                           archive_fixtures::apple_double(fork, "TEXTttxt\x01\x00")));
    ASSERT_TRUE(write_file(zipped + "/last", last));
    if (tqtest::run("cd '" + zipped + "' && zip -q -0 -X '" + zip + "' doc __MACOSX/._doc last",
                    &out) != 0)
        GTEST_SKIP() << "zip is needed";
    std::vector<uint8_t> damaged = read_file(zip);
    const std::vector<uint8_t> mark(last.begin() + 3000, last.begin() + 3016);
    auto at = std::search(damaged.begin(), damaged.end(), mark.begin(), mark.end());
    ASSERT_NE(at, damaged.end());
    at[5] ^= 0x20;
    ASSERT_TRUE(write_file(zip, damaged));

    // A chain of folders deeper than a line holds open where the process
    // may have few descriptors (64), a file at its end.
    const std::string chained = dir.file("chained"), chain_tar = dir.file("chain.tar");
    std::string chain = chained;
    for (int i = 0; i < 70; i++)
        chain += "/a";
    ASSERT_TRUE(std::filesystem::create_directories(chain));
    ASSERT_TRUE(write_file(chain + "/f", pattern(300, 9)));
    if (tqtest::run("tar cf '" + chain_tar + "' -C '" + chained + "' a", &out) != 0)
        GTEST_SKIP() << "tar is needed";

    const std::string into = dir.file("into"), made = dir.file("made"), pairs = dir.file("pairs"),
                      tree = dir.file("tree"), deep = dir.file("deep");
    auto fresh = [](const std::string &folder) {
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    };
    // What another does at the failing call: puts a file into the innermost
    // of the folders the line made (none before the first is made), or a
    // file of its own at the name of one the line made (where the file
    // system gives a number again, ext4 at once, under that number).
    static std::string planted, planted_in;
    auto plant_in = [](std::vector<std::string> folders) {
        return std::function<void()>([folders] {
            for (const std::string &folder : folders)
                if (planted.empty() && exists(folder)) {
                    planted_in = folder;
                    planted = folder + "/mine";
                    ASSERT_TRUE(write_file(planted, bytes("mine")));
                    ASSERT_EQ(chown(planted.c_str(), 4242, 4242), 0);
                }
        });
    };
    // That file stands, and the folders it is in, said, and nothing else
    // the line made under top.
    auto kept_planted = [](std::string top) {
        return std::function<void(const std::string &)>([top](const std::string &error) {
            if (planted.empty()) {
                EXPECT_FALSE(exists(top));
                return;
            }
            EXPECT_EQ(read_file(planted), bytes("mine"));
            std::vector<std::string> standing, way;
            for (const auto &entry : tree_of(top))
                standing.push_back(entry.first);
            for (std::string at = planted.substr(top.size()); !at.empty();
                 at = at.substr(0, at.rfind('/')))
                way.insert(way.begin(), at);
            EXPECT_EQ(standing, way);
            EXPECT_NE(error.find("'" + planted_in + "'"), std::string::npos);
            EXPECT_NE(error.find(" what this line did not make"), std::string::npos);
        });
    };
    // What a member does at the failing call: gives the 66th folder of the
    // chain (past those the line holds open), or the deepest the line has
    // made so far, another name beside it ("moved") and puts his link onto
    // it at its name, told to the host-call hook, which fails every open
    // through it (as one would wait on his mount).
    static bool past_held;  // the folder given to the link held one the line made in it
    auto link_deepest = [&] {
        std::string at = deep + "/new";
        struct stat st;
        auto folder = [&st](const std::string &path) {
            return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        };
        if (!planted.empty() || !folder(at + "/a"))
            return;
        int depth = 1;
        for (; depth < 66 && folder(at + "/a/a"); depth++)
            at += "/a";
        planted_in = at + "/a";
        planted = at + "/moved";
        past_held = depth == 66 && folder(planted_in + "/a");
        ASSERT_EQ(rename(planted_in.c_str(), planted.c_str()), 0);
        ASSERT_EQ(symlink("moved", planted_in.c_str()), 0);
        ASSERT_EQ(lchown(planted_in.c_str(), 4242, 4242), 0);
        tqtest::FailThrough::at(planted_in);
    };
    // The link stands, and what the line made in the folder it took the name
    // of stays in it where that folder was past the held ones, each entry
    // said; all else the line made is gone but the folders above the link.
    int kept_in_moved = 0;
    auto kept_behind_link = [&](const std::string &error) {
        const std::string top = deep + "/new";
        if (planted.empty()) {
            EXPECT_FALSE(exists(top));
            return;
        }
        struct stat st;
        EXPECT_TRUE(lstat(planted_in.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_NE(
            error.find("'" + planted_in + "' stays: it is no longer what this line made there"),
            std::string::npos);
        std::vector<std::string> want, standing;
        for (std::string at = planted_in.substr(top.size()); !at.empty();
             at = at.substr(0, at.rfind('/')))
            want.push_back(at);
        const std::string moved = planted.substr(top.size());
        want.push_back(moved);
        const auto inside = tree_of(planted);
        for (const auto &entry : inside) {
            want.push_back(moved + entry.first);
            EXPECT_NE(error.find("'" + planted_in + entry.first + "'"), std::string::npos)
                << entry.first << " stays unsaid";
        }
        if (!inside.empty()) {
            EXPECT_NE(error.find(" no longer where this line made"), std::string::npos);
            kept_in_moved++;
        }
        if (past_held) {
            EXPECT_TRUE(inside.count("/a")) << "taken back through the link";
        }
        past_held = false;
        for (const auto &entry : tree_of(top))
            standing.push_back(entry.first);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(standing, want);
    };
    auto replace_file = [&] {
        for (const char *name : {"file-2", "file-1", "file-0"})
            if (planted.empty() && exists(into + "/" + name)) {
                planted = into + "/" + name;
                ASSERT_EQ(unlink(planted.c_str()), 0);
                ASSERT_TRUE(write_file(planted, bytes("theirs")));
            }
    };
    struct Row {
        const char *what;
        std::string archive, into;
        std::function<void()> lay, plant;
        std::function<void(const std::string &error)> failed;
        bool tree = false;       // copied as a tree (files_copy_tree), not extracted
        rlim_t descriptors = 0;  // the process may have only so many (0: as it is)
    } rows[] = {
        {"a tar into a folder that holds an earlier file", tar, into,
         [&] {
             fresh(into);
             ASSERT_TRUE(write_file(into + "/earlier", bytes("earlier")));
         },
         nullptr,
         [&](const std::string &) {
             EXPECT_EQ(names_in(into), std::vector<std::string>{"earlier"});
             EXPECT_EQ(read_file(into + "/earlier"), bytes("earlier"));
         }},
        {"a tar into a folder, a file it made replaced by another's at the failing call", tar, into,
         [&] { fresh(into); }, replace_file,
         [&](const std::string &error) {
             if (planted.empty()) {
                 EXPECT_EQ(names_in(into), std::vector<std::string>{});
                 return;
             }
             const std::string name = planted.substr(into.size() + 1);
             EXPECT_EQ(names_in(into), std::vector<std::string>{name});
             EXPECT_EQ(read_file(planted), bytes("theirs"));
             EXPECT_NE(error.find("'" + planted + "' stays: it is no longer what this line made"),
                       std::string::npos);
         }},
        {"a tar into folders it makes, another's file put into one at the failing call", tar,
         made + "/new", [&] { std::filesystem::remove_all(made); },
         plant_in({made + "/new/in", made + "/new", made}), kept_planted(made)},
        {"a tar unpacked by a tree copy (as AppleTalk's), another's file put into a folder it "
         "made at the failing call",
         tar, tree + "/new",
         [&] {
             fresh(tree);
             std::filesystem::remove_all(tree + "/new");
         },
         plant_in({tree + "/new/in", tree + "/new"}), kept_planted(tree + "/new"), true},
        {"a zip whose doc comes with a side file, over an earlier doc", zip, pairs,
         [&] {
             fresh(pairs);
             ASSERT_TRUE(write_file(pairs + "/doc", bytes("earlier doc")));
         },
         nullptr,
         [&](const std::string &) {
             if (read_file(pairs + "/doc") == bytes("earlier doc")) {
                 EXPECT_EQ(names_in(pairs), std::vector<std::string>{"doc"});
                 return;
             }
             EXPECT_EQ(read_file(pairs + "/doc"), bytes("new doc"));
             EXPECT_EQ(names_in(pairs), (std::vector<std::string>{"._doc", "doc"}));
             EXPECT_EQ(filestest::read_fork(pairs + "/doc", 1), fork);
         }},
        {"a zip whose doc comes with a side file, both new, into a folder it makes", zip, pairs,
         [&] { std::filesystem::remove_all(pairs); }, nullptr,
         [&](const std::string &error) {
             if (!exists(pairs))
                 return;
             // Only where taking one back failed, and said so: the file
             // stays with its side file, never without.
             const bool doc = exists(pairs + "/doc");
             for (const std::string &name : names_in(pairs))
                 if (!(doc && name == "._doc")) {
                     EXPECT_NE(error.find("'" + pairs + "/" + name + "' stays"), std::string::npos)
                         << name;
                 }
             if (doc) {
                 EXPECT_TRUE(exists(pairs + "/._doc"));
             }
         }},
        {"a chain of folders deeper than the line holds open, the deepest made given to a member's "
         "link at the failing call",
         chain_tar, deep + "/new", [&] { fresh(deep); }, link_deepest, kept_behind_link, false,
         384},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        tqtest::FewDescriptors few(row.descriptors ? row.descriptors : RLIM_INFINITY);
        auto extract = [&] {
            if (!row.tree)
                return error_text(
                    path_call("files.archive.extract", {str(row.archive), str(row.into)}));
            char message[VFS_MESSAGE_MAX];
            return files_copy_tree(row.archive.c_str(), row.into.c_str(), nullptr, nullptr, message,
                                   sizeof message) < 0
                       ? std::string(message)
                       : std::string();
        };
        row.lay();
        int calls = 0;
        std::string alone;
        {
            tqtest::FaultAt count(0);
            alone = extract();
            calls = count.count();
        }
        const auto whole = tree_of(row.into);
        ASSERT_GT(calls, 5);
        for (int n = alone.empty() ? 1 : 0; n <= calls; n++) {
            row.lay();
            const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
            std::string error, kind;
            planted.clear();
            tqtest::FailThrough through;
            {
                tqtest::FaultAt fault(n);
                static int (*fail)(hostcall_kind);
                static const std::function<void()> *plant;
                fail = hostcall_fault_hook;
                plant = &row.plant;
                if (row.plant)
                    hostcall_fault_hook = [](hostcall_kind kind) {
                        const int e = fail(kind);
                        if (e && tqtest::FaultAt::failures() == 1)
                            (*plant)();
                        return e;
                    };
                error = extract();
                kind = tqtest::FaultAt::failed();
            }
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " (" +
                         kind + ") failing: " + error);
            EXPECT_EQ(through.tried, 0) << "an open through the member's link";
            // A temporary whose own removal failed is its ledger's, which
            // stays for the next look there to take it away.
            std::vector<std::string> temporaries;
            tree_of(dir.path(), &temporaries);
            for (const std::string &temporary : temporaries) {
                EXPECT_EQ(kind, "unlink") << temporary;
                const std::string folder = dir.path() + temporary.substr(0, temporary.rfind('/'));
                EXPECT_EQ(error_text(path_call("files.ls", {str(folder)})), "");
            }
            temporaries.clear();
            tree_of(dir.path(), &temporaries);
            EXPECT_EQ(temporaries, std::vector<std::string>{});
            EXPECT_EQ(names_in(tqtest::own_ledger_folder()), ledgers);
            if (error.empty()) {
                EXPECT_EQ(tree_of(row.into), whole);
                continue;
            }
            row.failed(error);
        }
    }
    EXPECT_GT(kept_in_moved, 0) << "no folder past the held ones given to the link";
}

// A folder moved onto a tmpfs whose source's removal meets a process out of
// descriptors (EMFILE) once the copy is whole, at each depth of the tree in
// turn: the line says the source is left ("copied, but failed to remove
// source"), what is left of it stands under its name, and the same line
// finishes the move from its record: the copy whole, the source gone, no
// ledger left, nothing of the program's beside either.
TEST_F(TreeStops, AMoveWhoseSourcesRemovalStoppedPartWayIsFinishedByTheSameLine)
{
    tqtest::TempDir shm("/dev/shm");
    if (!filestest::apart(shm, dir))
        GTEST_SKIP() << "/dev/shm is not a file system of its own beside the test's folder";
    const std::string src = dir.file("src"), dst = shm.file("dst");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    const std::string tree = src + "/tree", moved = dst + "/tree";
    auto lay = [&] {
        std::filesystem::remove_all(tree);
        std::filesystem::remove_all(moved);
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tree + "/a", pattern(3000, 1)));
        ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tree + "/sub/inner", bytes("inner")));
        ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tree + "/sub/deeper/x", bytes("x")));
        ASSERT_TRUE(write_file(tree + "/z", bytes("z")));
    };
    lay();
    const auto whole = tree_of(tree);
    std::string failures;
    bool left_part = false;
    for (int spare = 0; spare < 6; spare++) {
        lay();
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        // As the source leaves its name for the move's own folder, the
        // process may open only spare descriptors more.
        static int allowed;
        allowed = spare;
        int status = 0;
        const std::string said = tqtest::said_in_child(
            [&] {
                files_register();
                hostcall_watch_hook = [](const hostcall_event &event) {
                    static int renames = 0;
                    if (event.kind != hostcall_kind::rename || !event.done || !event.name ||
                        std::strcmp(event.name, "tree") || ++renames != 2)
                        return;
                    int free_fds[8];
                    for (int i = 0; i <= allowed; i++)
                        free_fds[i] = dup(0);
                    const rlimit limit = {rlim_t(free_fds[allowed]), rlim_t(free_fds[allowed])};
                    for (int i = 0; i <= allowed; i++)
                        close(free_fds[i]);
                    setrlimit(RLIMIT_NOFILE, &limit);
                };
                return error_text(path_call("files.mv", {str(tree), str(moved)}));
            },
            {}, &status);
        const std::string row = std::to_string(spare) + " descriptors to spare: ";
        if (!said.empty() && said != "files.mv: copied, but failed to remove source '" + tree +
                                         "': Too many open files") {
            failures += row + said + "; ";
            continue;
        }
        if (tree_of(moved) != whole)
            failures += row + "the copy is not whole; ";
        if (!said.empty()) {
            const auto left = tree_of(tree);
            left_part = left_part || (!left.empty() && left != whole);
            for (const auto &entry : left)
                if (!whole.count(entry.first) || whole.at(entry.first) != entry.second)
                    failures += row + entry.first + " is not the source's; ";
            const std::string again = error_text(path_call("files.mv", {str(tree), str(moved)}));
            if (!again.empty())
                failures += row + "the same line: " + again + "; ";
        }
        if (std::filesystem::exists(tree) || tree_of(moved) != whole)
            failures += row + "the move is not done; ";
        EXPECT_EQ(error_text(path_call("files.ls", {str(src)})), "");
        for (const std::string &folder : {src, dst})
            for (const std::string &name : names_in(folder))
                if (name != "tree")
                    failures += row + name + " left; ";
        if (names_in(tqtest::own_ledger_folder()) != ledgers)
            failures += row + "a ledger is left; ";
    }
    EXPECT_EQ(failures, "");
    EXPECT_TRUE(left_part) << "no removal stopped part-way";
}

// A folder moved onto a tmpfs while others work in it, each at its moment
// through the host-call hook: a file put into the moved folder as it takes
// its name (by the user, or by a member of the team whose 2775 folder it
// goes into) stays there, and the move is done; a file written into a
// folder of the source as the source goes (one the removal has not listed
// yet, or one it has) stays in the source, the rest of which is put back
// under its name, and the move says which entry stayed; a file the move
// made that another takes away or replaces there fails the move in words
// that do not blame the disk, its take-back leaving what the move did not
// make. Where the move failed, the same line run again keeps both ends.
TEST_F(TreeStops, AFolderMoveKeepsWhatOthersPutIntoEitherEnd)
{
    tqtest::TempDir shm("/dev/shm");
    if (!filestest::apart(shm, dir))
        GTEST_SKIP() << "/dev/shm is not a file system of its own beside the test's folder";
    const bool root = geteuid() == 0;
    const uid_t mover = root ? 4242 : geteuid(), member = 4244;
    const gid_t team = root ? 4300 : getegid();
    const std::string src = dir.file("src"), dst = shm.file("team");
    const std::string tree = src + "/tree", moved = dst + "/tree";
    ASSERT_EQ(chmod(shm.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    ASSERT_EQ(chown(src.c_str(), mover, team), 0);
    ASSERT_EQ(chown(dst.c_str(), 0, team), 0);
    ASSERT_EQ(chmod(dst.c_str(), 02775), 0);
    auto lay = [&] {
        std::filesystem::remove_all(tree);
        std::filesystem::remove_all(moved);
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tree + "/a", pattern(3000, 1)));
        ASSERT_EQ(mkdir((tree + "/z1").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tree + "/z1/only", bytes("only")));
        ASSERT_EQ(mkdir((tree + "/z2").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tree + "/z2/inner", pattern(500, 2)));
        for (const char *entry : {"", "/a", "/z1", "/z1/only", "/z2", "/z2/inner"})
            ASSERT_EQ(chown((tree + entry).c_str(), mover, team), 0);
        ASSERT_EQ(chmod(tree.c_str(), 02775), 0);
    };
    lay();
    const auto whole = tree_of(tree);
    const std::string ledgers_at =
        root ? tqtest::ledger_folder_of(mover) : tqtest::own_ledger_folder();
    // The moment a row's other acts: as the copy takes the folder's name, as
    // the source leaves its own, or as the removal takes the last file of a
    // folder it has listed (z1's only one).
    enum moment_t { kNamed, kSourceGone, kListed };
    // What another's shell standing in the source's z1 writes there.
    static int z1;
    auto notes = [] {
        int fd = openat(z1, "notes.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "notes", 5), 5);
        close(fd);
    };
    const std::string copy_failed = "files.mv: copied, but failed to remove source '" + tree +
                                    "': '" + tree +
                                    "/z1/notes.txt' stays: the move did not copy it";
    // The source holds its notes and nothing but what it held besides; the
    // copy is whole.
    auto notes_kept = [&] {
        EXPECT_EQ(read_file(tree + "/z1/notes.txt"), bytes("notes"));
        for (const auto &entry : tree_of(tree))
            EXPECT_TRUE(entry.first == "/z1/notes.txt" ||
                        (whole.count(entry.first) && whole.at(entry.first) == entry.second))
                << entry.first << " is not the source's";
        EXPECT_EQ(tree_of(moved), whole);
    };
    const std::string kept = "; the source is left as it was; '" + moved +
                             "' stays: it holds what this line did not make";
    const std::string both_kept = "files.mv: destination '" + moved +
                                  "' already exists: a stopped move's copy of '" + tree +
                                  "' that no longer matches it; remove whichever of the two is "
                                  "not wanted";
    struct Row {
        const char *what;
        moment_t moment;
        bool member;  // the other is a member of the team, else the user himself
        std::function<void()> act;
        std::string said;
        std::function<void()> check;
    } rows[] = {
        {"a file the user puts into the moved folder as it takes its name", kNamed, false,
         [&] { ASSERT_TRUE(write_file(moved + "/extra", bytes("extra"))); }, "",
         [&] {
             auto with = whole;
             with["/extra"] = "extra";
             EXPECT_EQ(tree_of(moved), with);
             EXPECT_FALSE(exists(tree));
         }},
        {"a member's report saved into the moved folder in the team's 2775 folder as it takes "
         "its name",
         kNamed, true, [&] { ASSERT_TRUE(write_file(moved + "/report", bytes("report"))); }, "",
         [&] {
             auto with = whole;
             with["/report"] = "report";
             EXPECT_EQ(tree_of(moved), with);
             struct stat st;
             ASSERT_EQ(lstat((moved + "/report").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, member);
             EXPECT_FALSE(exists(tree));
         }},
        {"a file written into a source folder the removal has not listed, as the source leaves "
         "its name",
         kSourceGone, false, notes, copy_failed, notes_kept},
        {"a file written into a source folder the removal has listed, as it takes its last file",
         kListed, false, notes, copy_failed, notes_kept},
        {"a file the move made taken away as the copy takes its name, another's put beside it",
         kNamed, false,
         [&] {
             ASSERT_EQ(unlink((moved + "/a").c_str()), 0);
             ASSERT_TRUE(write_file(moved + "/extra", bytes("extra")));
         },
         "files.mv: '" + moved + "' no longer holds what the move made in it ('" + moved +
             "/a' is gone)" + kept,
         [&] {
             EXPECT_EQ(tree_of(tree), whole);
             EXPECT_EQ(tree_of(moved), (std::map<std::string, std::string>{{"/extra", "extra"}}));
         }},
        {"a file the move made written to as the copy takes its name", kNamed, false,
         [&] {
             std::vector<uint8_t> more = pattern(3000, 1);
             more.push_back('!');
             ASSERT_TRUE(write_file(moved + "/a", more));
         },
         "files.mv: '" + moved + "/a' is no longer what the move made there" + kept,
         [&] {
             EXPECT_EQ(tree_of(tree), whole);
             auto more = whole.at("/a") + "!";
             EXPECT_EQ(tree_of(moved), (std::map<std::string, std::string>{{"/a", more}}));
         }},
        {"a file the move made replaced by another's as the copy takes its name", kNamed, false,
         [&] {
             ASSERT_EQ(unlink((moved + "/a").c_str()), 0);
             ASSERT_TRUE(write_file(moved + "/a", bytes("theirs")));
         },
         "files.mv: '" + moved + "/a' is no longer what the move made there" + kept + "; '" +
             moved + "/a' stays: it is no longer what this line made there",
         [&] {
             EXPECT_EQ(tree_of(tree), whole);
             EXPECT_EQ(tree_of(moved), (std::map<std::string, std::string>{{"/a", "theirs"}}));
         }},
    };
    // The line, as the user, in a run of its own.
    auto as_mover = [&](const std::function<std::string()> &line) {
        auto run = [&] {
            umask(022);
            files_register();
            return line();
        };
        if (root)
            return tqtest::as_user(mover, mover, {team}, run);
        int status = 0;
        return tqtest::said_in_child(
            [&] {
                tqtest::use_own_ledger_folder();
                return run();
            },
            {}, &status);
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.member && !root)
            continue;  // another user's file needs root to make
        lay();
        const std::vector<std::string> ledgers = names_in(ledgers_at);
        z1 = open((tree + "/z1").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(z1, 0);
        // The other, in a process of his own: the user's shell, or the
        // member's.
        tqtest::OtherRun other(
            [&] {
                const uid_t uid = row.member ? member : mover;
                const gid_t groups[] = {team};
                if (root && geteuid() == 0 &&
                    (setgroups(1, groups) != 0 || setresgid(team, team, team) != 0 ||
                     setresuid(uid, uid, uid) != 0))
                    return false;
                umask(002);
                row.act();
                return true;
            },
            [] {});
        static tqtest::OtherRun *acting;
        static moment_t moment;
        static bool refused;
        acting = &other;
        moment = row.moment;
        const std::string said = as_mover([&] {
            hostcall_watch_hook = [](const hostcall_event &event) {
                static int renames = 0;
                if (!acting || !event.done || !event.name)
                    return;
                const bool now =
                    moment == kListed
                        ? event.kind == hostcall_kind::unlink && !std::strcmp(event.name, "only")
                        : event.kind == hostcall_kind::rename && !std::strcmp(event.name, "tree") &&
                              ++renames == (moment == kNamed ? 1 : 2);
                if (now)
                    refused = !std::exchange(acting, nullptr)->open();
            };
            std::string line = error_text(path_call("files.mv", {str(tree), str(moved)}));
            return (acting    ? "the other never acted; "
                    : refused ? "the other could not act; "
                              : "") +
                   line;
        });
        close(z1);
        EXPECT_EQ(said, row.said);
        EXPECT_EQ(said.find("file system"), std::string::npos);
        row.check();
        if (!said.empty()) {
            EXPECT_EQ(as_mover([&] {
                          return error_text(path_call("files.mv", {str(tree), str(moved)}));
                      }),
                      both_kept);
            row.check();
        }
        EXPECT_EQ(names_in(ledgers_at), ledgers);
        for (const std::string &folder : {src, dst})
            for (const std::string &name : names_in(folder))
                EXPECT_EQ(name, "tree") << "left in " << folder;
    }
}

// A move across file systems whose source's removal fails (as one stopped
// after its copy took its name and before its source went leaves it): the
// first rename answers EXDEV, and the first folder made after the copy took
// its name (the one the source leaves its name into) fails.
std::string move_failing_at_its_source(const std::string &src, const std::string &away)
{
    static int renames;
    renames = 0;
    hostcall_fault_hook = [](hostcall_kind kind) {
        if (kind == hostcall_kind::rename && ++renames == 1)
            return EXDEV;
        if (kind == hostcall_kind::mkdir && renames == 2) {
            renames++;
            return EIO;
        }
        return 0;
    };
    std::string said = error_text(path_call("files.mv", {str(src), str(away)}));
    hostcall_fault_hook = nullptr;
    return said;
}

// A move across file systems run again over a destination already there
// finishes only where a move of that source left it there, stopped before
// its source went, and where it still holds every byte of the source: a
// whole copy that no move made is refused and the source kept, and so is a
// stopped move's copy that differs in anything (a byte, a name more or
// less, the bits, a link's target). Also for a name of NAME_MAX bytes.
TEST_F(TreeStops, AMoveRunAgainFinishesOnlyItsOwnWholeCopy)
{
    tqtest::TempDir shm("/dev/shm");
    if (!filestest::apart(shm, dir))
        GTEST_SKIP() << "/dev/shm is not a file system of its own beside the test's folder";
    const std::string longest(NAME_MAX, 'n');
    struct Row {
        const char *what;
        void (*differ)(const std::string &away);
        bool by_a_move, finished;
        std::string name = "src";
        uid_t owner = 0;  // whose the source is (root's own when 0)
    } rows[] = {
        {"a stopped move's whole copy", [](const std::string &) {}, true, true},
        {"a stopped move's whole copy of a name of NAME_MAX bytes", [](const std::string &) {},
         true, true, longest},
        {"a stopped move's whole copy of another owner's folder", [](const std::string &) {}, true,
         true, "src", 4242},
        {"a whole copy that no move made", [](const std::string &) {}, false, false},
        {"one byte other",
         [](const std::string &a) { ASSERT_TRUE(write_file(a + "/in/big", pattern(20000, 9))); },
         true, false},
        {"the same size, one byte other",
         [](const std::string &a) { ASSERT_TRUE(write_file(a + "/top", bytes("TOP"))); }, true,
         false},
        {"a file more",
         [](const std::string &a) { ASSERT_TRUE(write_file(a + "/in/more", bytes("x"))); }, true,
         false},
        {"a file less",
         [](const std::string &a) { ASSERT_EQ(unlink((a + "/in/._small").c_str()), 0); }, true,
         false},
        {"other bits", [](const std::string &a) { ASSERT_EQ(chmod((a + "/in").c_str(), 0755), 0); },
         true, false},
        {"another link target",
         [](const std::string &a) {
             ASSERT_EQ(unlink((a + "/link").c_str()), 0);
             ASSERT_EQ(symlink("in/big", (a + "/link").c_str()), 0);
         },
         true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string src = dir.file(row.name), away = shm.file(row.name);
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(away);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/in").c_str(), 0750), 0);
        ASSERT_EQ(chmod((src + "/in").c_str(), 0750), 0);
        ASSERT_TRUE(write_file(src + "/in/big", pattern(20000, 1)));
        ASSERT_TRUE(write_file(src + "/in/._small", bytes("its side file")));
        ASSERT_TRUE(write_file(src + "/top", bytes("top")));
        ASSERT_EQ(symlink("in/._small", (src + "/link").c_str()), 0);
        if (row.owner && geteuid() != 0)
            continue;  // another user's files need root to make
        if (row.owner) {
            for (const char *entry : {"", "/in", "/in/big", "/in/._small", "/top", "/link"})
                ASSERT_EQ(lchown((src + entry).c_str(), row.owner, row.owner), 0) << entry;
        }
        const auto source = tree_of(src);
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        if (row.by_a_move) {
            ASSERT_EQ(move_failing_at_its_source(src, away).rfind(
                          "files.mv: copied, but failed to remove source", 0),
                      0u);
        } else {
            std::string out;
            ASSERT_EQ(tqtest::run("cp -a '" + src + "' '" + away + "'", &out), 0) << out;
        }
        ASSERT_EQ(tree_of(away), source);
        // The record names the move's own source: a line moving another
        // name that is not there is not told the move is done.
        EXPECT_EQ(error_text(path_call("files.mv", {str(dir.file("other")), str(away)})),
                  "files.mv: destination '" + away + "' already exists");
        row.differ(away);
        const auto there = tree_of(away);
        std::string said = error_text(path_call("files.mv", {str(src), str(away)}));
        if (row.finished) {
            EXPECT_EQ(said, "");
            EXPECT_FALSE(exists(src));
        } else {
            // Where a stopped move's record is found, the line says what is
            // left and what to do, and keeps that record no longer.
            const std::string exists_said = "files.mv: destination '" + away + "' already exists";
            EXPECT_EQ(said, row.by_a_move ? exists_said + ": a stopped move's copy of '" + src +
                                                "' that no longer matches it; remove whichever "
                                                "of the two is not wanted"
                                          : exists_said);
            EXPECT_EQ(tree_of(src), source);
            EXPECT_EQ(names_in(tqtest::own_ledger_folder()), ledgers);
        }
        EXPECT_EQ(tree_of(away), there);
        for (const std::string &folder : {dir.path(), shm.path()})
            for (const std::string &name : names_in(folder))
                EXPECT_FALSE(is_temporary(name)) << name << " left";
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(away);
    }
}

// A move onto the same files seen through a second mount (an overlay whose
// lower folder is the source's folder, mounted in a mount namespace of the
// test's own): the destination is the source under another device number,
// with every byte the same, and no move left it there: refused as any
// destination that is there, the source kept. A folder and a file.
TEST_F(TreeStops, AMoveOntoItsSourceThroughAnotherMountIsRefused)
{
    const std::string lower = dir.file("lower"), view = dir.file("view");
    for (const char *folder : {"lower", "upper", "work", "view"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lower + "/src").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(lower + "/src/notes", bytes("the only copy")));
    ASSERT_TRUE(write_file(lower + "/file", bytes("the only copy of a file")));
    const auto before = tree_of(lower);
    const int status = tqtest::in_fresh_process([&] {
        const std::string options =
            "lowerdir=" + lower + ",upperdir=" + dir.file("upper") + ",workdir=" + dir.file("work");
        if (!tqtest::own_mounts() ||
            mount("overlay", view.c_str(), "overlay", 0, options.c_str()) != 0)
            return 77;
        files_register();
        int failed = 0;
        for (const char *name : {"src", "file"}) {
            struct stat a, b;
            if (lstat((lower + "/" + name).c_str(), &a) != 0 ||
                lstat((view + "/" + name).c_str(), &b) != 0 || a.st_dev == b.st_dev)
                return 77;  // no second view of the same files
            const std::string to = view + "/" + name;
            if (error_text(path_call("files.mv", {str(lower + "/" + name), str(to)})) !=
                "files.mv: destination '" + to + "' already exists")
                failed++;
        }
        return failed;
    });
    if (status == 77)
        GTEST_SKIP() << "no overlay mount in a mount namespace of the test's own here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tree_of(lower), before);
}

// Two runs of the same user's move at once: the second, started while the
// first is between its copy taking the name and its source going, finds
// the first's record but the move live, and is refused; the first finishes.
TEST_F(TreeStops, ASecondRunOfAMoveLeavesTheLiveOneToFinish)
{
    // Across file systems where the host has two (every byte there the same
    // then, but on another device).
    tqtest::TempDir shm("/dev/shm");
    const std::string src = dir.file("src"),
                      away = filestest::apart(shm, dir) ? shm.file("away") : dir.file("away");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(src + "/f", pattern(5000, 4)));
    const auto tree = tree_of(src);
    static std::string second;
    static const std::string *to, *from;
    second = "not run";
    to = &away;
    from = &src;
    // Once the copy has its name on the disk (its folder synced), the other
    // run is started and runs to its end.
    hostcall_watch_hook = [](const hostcall_event &event) {
        struct stat st;
        if (event.kind != hostcall_kind::fsync || !event.done || second != "not run" ||
            lstat(to->c_str(), &st) != 0)
            return;
        second = "";
        second = filestest::in_child(geteuid(), 022, [] {
            hostcall_watch_hook = nullptr;
            hostcall_fault_hook = nullptr;
            files_register();
            return error_text(path_call("files.mv", {str(*from), str(*to)}));
        });
    };
    renames_across_file_systems();
    const std::string first = error_text(path_call("files.mv", {str(src), str(away)}));
    hostcall_watch_hook = nullptr;
    hostcall_fault_hook = nullptr;
    EXPECT_EQ(second, "files.mv: destination '" + away + "' already exists");
    EXPECT_EQ(first, "");
    EXPECT_EQ(tree_of(away), tree);
    EXPECT_FALSE(exists(src));
}

// A "._" file travels with the file of its name only where that file is
// beside it: an orphan "._a" (as volumes another system wrote keep them) is
// an entry like any other, beside a pair "b" and "._b", in a folder's copy,
// its move across file systems and its extraction from a zip.
TEST_F(TreeStops, AnOrphanSideFileArrivesAsAnEntryOfItsOwn)
{
    const std::string src = dir.file("src"), out = dir.file("out"), zip = dir.file("t.zip");
    const std::map<std::string, std::string> entries = {
        {"/._a", "an orphan side file"}, {"/b", "b's data"}, {"/._b", "b's side file"}};
    auto make_source = [&] {
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(out);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        for (const auto &[name, text] : entries)
            ASSERT_TRUE(write_file(src + name, bytes(text.c_str())));
    };
    make_source();
    ASSERT_EQ(std::system(("cd '" + src + "' && zip -q '" + zip + "' ._a b ._b").c_str()), 0);
    struct Row {
        const char *what;
        std::function<value_t()> line;
    } rows[] = {
        {"files.cp",
         [&] {
             return path_call("files.cp", {str(src), str(out), val_bool(true)});
         }},
        {"files.mv across file systems",
         [&] {
             renames_across_file_systems();
             value_t said = path_call("files.mv", {str(src), str(out)});
             hostcall_fault_hook = nullptr;
             return said;
         }},
        {"files.archive.extract",
         [&] {
             return path_call("files.archive.extract", {str(zip), str(out)});
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        make_source();
        EXPECT_EQ(error_text(row.line()), "");
        EXPECT_EQ(tree_of(out), entries);
    }
}

// A folder's move across file systems puts each folder it made on the disk
// before the folder above it, and the destination's name (its folder
// synced) before the source starts to go: on a file system that does not
// keep names in order, a power loss leaves the source or a whole
// destination.
TEST_F(TreeStops, AFolderMoveSyncsEachFolderBeforeTheOneAboveAndTheSourceGoesLast)
{
    const std::string src = dir.file("src"), away = dir.file("away");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/in/deep").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(src + "/in/deep/f", bytes("f")));
    ASSERT_TRUE(write_file(src + "/top", bytes("top")));
    std::vector<std::string> calls;
    {
        tqtest::PowerLoss power(dir.path());
        renames_across_file_systems();
        EXPECT_EQ(error_text(path_call("files.mv", {str(src), str(away)})), "");
        hostcall_fault_hook = nullptr;
        calls = power.calls();
    }
    ASSERT_FALSE(exists(src));
    auto first = [&](const std::function<bool(const std::string &)> &is) {
        return size_t(std::find_if(calls.begin(), calls.end(), is) - calls.begin());
    };
    auto is = [](const std::string &call) {
        return [call](const std::string &seen) { return seen == call; };
    };
    const std::string folder = std::filesystem::path(dir.path()).filename().string();
    const size_t deep = first(is("fsync deep")), in = first(is("fsync in")),
                 top = first(is("fsync away")), named = first(is("rename away")),
                 parent = first(is("fsync " + folder));
    // The first call that takes anything of the source away: its name
    // leaving, or a removal.
    const size_t going = first([](const std::string &call) {
        return call == "rename src" || call.rfind("unlink ", 0) == 0;
    });
    ASSERT_LT(going, calls.size()) << "the source never went";
    EXPECT_LT(deep, in);
    EXPECT_LT(in, top);
    EXPECT_LT(top, named);
    EXPECT_LT(named, parent);
    EXPECT_LT(parent, going);
}

// An ordinary user's folder move across file systems under a umask without
// the owner's write bit: the folders it makes are filled all the same, and
// each keeps its source's bits.
TEST_F(TreeStops, AnOrdinaryUsersFolderMoveIsFilledUnderAnyUmask)
{
    const std::string home = dir.file("home"), src = home + "/src", away = home + "/away";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(src.c_str(), 0750), 0);
    ASSERT_EQ(mkdir((src + "/in").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(src + "/in/f", bytes("f")));
    ASSERT_TRUE(write_file(src + "/top", bytes("top")));
    if (geteuid() == 0) {
        for (const std::string &entry : {home, src, src + "/in", src + "/in/f", src + "/top"})
            ASSERT_EQ(chown(entry.c_str(), 4242, 4242), 0);
    }
    const auto tree = tree_of(src);
    for (mode_t mask : {mode_t(0277), mode_t(0222)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        std::string report;
        const bool reached = filestest::as_ordinary_user(
            home,
            [&] {
                mode_t before = umask(mask);
                renames_across_file_systems();
                std::string said = error_text(path_call("files.mv", {str(src), str(away)}));
                hostcall_fault_hook = nullptr;
                if (said.empty())
                    said = error_text(path_call("files.mv", {str(away), str(src)}));
                umask(before);
                return said;
            },
            &report);
        if (!reached)
            GTEST_SKIP() << "an unprivileged user cannot reach " << home;
        EXPECT_EQ(report, "");
        EXPECT_EQ(tree_of(src), tree);
        struct stat st;
        ASSERT_EQ(lstat(src.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_FALSE(exists(away));
    }
}

// Root moving another user's set-ID file and folder across file systems
// keeps their owner, bits and all; where the owner cannot be kept, the
// set-ID bits go with it. A copy to a new name, which does not keep the
// owner, takes none either.
TEST_F(TreeStops, SetIdBitsNeverPassToANewOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const uid_t other = 4242;
    const gid_t group = 4243;
    struct Row {
        const char *what;
        bool folder, owner_kept;
        mode_t mode, after;
    } rows[] = {
        {"a set-user-ID file", false, true, 04755, 04755},
        {"a set-user-ID file whose owner cannot be kept", false, false, 04755, 0755},
        {"a set-group-ID folder", true, true, 02755, 02755},
        {"a set-group-ID folder whose owner cannot be kept", true, false, 02755, 0755},
    };
    const std::string src = dir.file("src"), away = dir.file("away");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(away);
        if (row.folder) {
            ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
        } else {
            ASSERT_TRUE(write_file(src, bytes("#!/bin/sh\n")));
        }
        ASSERT_EQ(chown(src.c_str(), other, group), 0);
        ASSERT_EQ(chmod(src.c_str(), row.mode), 0);
        static bool owner_kept;
        owner_kept = row.owner_kept;
        hostcall_fault_hook = [](hostcall_kind kind) {
            return kind == hostcall_kind::chown && !owner_kept ? EPERM : 0;
        };
        renames_across_file_systems();
        std::string error = error_text(path_call("files.mv", {str(src), str(away)}));
        hostcall_fault_hook = nullptr;
        EXPECT_EQ(error, "");
        struct stat st;
        ASSERT_EQ(lstat(away.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after);
        EXPECT_EQ(st.st_uid, row.owner_kept ? other : 0u);
        EXPECT_FALSE(exists(src));
    }
    // A copy to a new name is the copier's.
    const std::string program = dir.file("program"), copied = dir.file("copied");
    ASSERT_TRUE(write_file(program, bytes("#!/bin/sh\n")));
    ASSERT_EQ(chown(program.c_str(), other, group), 0);
    ASSERT_EQ(chmod(program.c_str(), 06755), 0);
    EXPECT_EQ(error_text(path_call("files.cp", {str(program), str(copied)})), "");
    struct stat st;
    ASSERT_EQ(stat(copied.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(st.st_uid, 0u);
}

// A folder copied into a set-group-ID folder takes that bit as the kernel
// gives it, as cp -r has it (the oracle, copying the same folder beside).
TEST_F(TreeStops, AFolderCopiedIntoASetGroupIdFolderKeepsItsInheritance)
{
    const std::string src = dir.file("src"), shared = dir.file("shared");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(chmod((src + "/sub").c_str(), 0750), 0);
    ASSERT_TRUE(write_file(src + "/sub/f", bytes("f")));
    ASSERT_EQ(mkdir(shared.c_str(), 0775), 0);
    const gid_t group = geteuid() == 0 ? 4243 : getegid();
    ASSERT_EQ(chown(shared.c_str(), geteuid(), group), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    std::string out;
    ASSERT_EQ(tqtest::run("cp -r '" + src + "' '" + shared + "/oracle'", &out), 0) << out;
    EXPECT_EQ(error_text(path_call("files.cp", {str(src), str(shared), val_bool(true)})), "");
    for (const char *folder : {"", "/sub"}) {
        SCOPED_TRACE(std::string("src") + folder);
        struct stat made, oracle;
        ASSERT_EQ(stat((shared + "/src" + folder).c_str(), &made), 0);
        ASSERT_EQ(stat((shared + "/oracle" + folder).c_str(), &oracle), 0);
        EXPECT_EQ(made.st_mode & 07777, oracle.st_mode & 07777);
        EXPECT_NE(made.st_mode & S_ISGID, 0u);
        EXPECT_EQ(made.st_gid, group);
    }
}

}  // namespace

// An ordinary user's read-only file moved across file systems: nothing of
// the move stays on what it moved (no attribute), and once the move is over
// no record of it does. The user copies the file back (ext4 may give the
// new file the number the moved one had) and runs the same line: it is
// refused, the new file kept. So it is where the move was stopped once its
// source was gone and its record still stood: the file copied back is not
// the source it names (its change time, its size, its number).
TEST_F(TreeStops, AReadOnlyMovedFileCopiedBackIsNeverTakenForItsSource)
{
    const std::string home = dir.file("home"), src = home + "/src", away = home + "/away";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.c_str(), 4242, 4242), 0);
    }
    const std::vector<uint8_t> data = pattern(7000, 3);
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped once its source was gone" : "the move over");
        std::string report;
        const bool reached = filestest::as_ordinary_user(
            home,
            [&] {
                std::filesystem::remove_all(away);
                if (!write_file(src, data) || chmod(src.c_str(), 0444) != 0)
                    return std::string("cannot lay the source");
                // Each run a process of its own, as the user runs the line.
                int moved = tqtest::in_fresh_process([&] {
                    files_register();
                    renames_across_file_systems();
                    if (stopped)
                        hostcall_watch_hook = [](const hostcall_event &event) {
                            if (event.kind == hostcall_kind::unlink && event.done && event.name &&
                                !std::strcmp(event.name, "src"))
                                _exit(tqtest::kPlannedStop);
                        };
                    return error_text(path_call("files.mv", {str(src), str(away)})).empty() ? 0 : 1;
                });
                if (moved != (stopped ? tqtest::kPlannedStop : 0))
                    return std::string(stopped && moved == 0
                                           ? "the move was not stopped: it finished"
                                           : "the move failed");
                char list[256];
                if (access(src.c_str(), F_OK) == 0 ||
                    llistxattr(away.c_str(), list, sizeof list) != 0)
                    return std::string("the source stayed, or the moved file carries attributes");
                // The user's copy of it back where it was.
                if (!write_file(src, data) || chmod(src.c_str(), 0444) != 0)
                    return std::string("cannot copy it back");
                int again = tqtest::in_fresh_process([&] {
                    files_register();
                    renames_across_file_systems();
                    std::string said = error_text(path_call("files.mv", {str(src), str(away)}));
                    return said.find("already exists") != std::string::npos ? 0 : 1;
                });
                if (again != 0)
                    return std::string("the same line again was not refused");
                if (read_file(src) != data || read_file(away) != data)
                    return std::string("a file was lost");
                return std::string();
            },
            &report);
        if (!reached)
            GTEST_SKIP() << "an unprivileged user cannot reach " << home;
        EXPECT_EQ(report, "");
        (void)unlink(src.c_str());
    }
}

namespace {

// Takes out of user's ledgers the lines saying what was made at a name
// holding part, as a disk that was never told to keep them loses them.
bool lose_made_lines(uid_t user, const std::string &part)
{
    const std::string folder = tqtest::ledger_folder_of(user);
    bool lost = false;
    for (const std::string &ledger : names_in(folder)) {
        std::vector<uint8_t> text = read_file(folder + "/" + ledger);
        std::string all(text.begin(), text.end()), kept;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            const std::string line = all.substr(at, end - at);
            if (line.rfind("I ", 0) == 0 && line.find(part) != std::string::npos)
                lost = true;
            else
                kept += line;
            at = end;
        }
        if (!write_file(folder + "/" + ledger, std::vector<uint8_t>(kept.begin(), kept.end())))
            return false;
    }
    return lost;
}

}  // namespace

// A folder move into a team's folder (2775, not sticky) stopped once its
// holder folder was made and before the ledger's word of what was made
// reached the disk: just after, or at the tree's first sync with the power
// lost there (and that word with it, on a disk never told to keep it). A team member
// then puts the user's own thesis folder (with a private 0700 folder in it)
// at the holder's name, moving the holder out of the way. The user's
// listing of the team folder, and the same move run again, leave the thesis
// whole: the name alone, which anyone who may write the folder may give,
// never makes the user's own folder the move's.
TEST_F(TreeStops, AFolderAtAMovesHolderNameIsNotTheMovesByItsNameAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a second user and a team need root to make";
    const uid_t user = 4242, member = 4244;
    const gid_t team = 4243;
    const std::string home = dir.file("home"), src = home + "/proj";
    const std::string shared = dir.file("team"), thesis = shared + "/thesis";
    const std::string notes = "/private/notes";
    auto lay = [&] {
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(shared);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(src + "/plan", pattern(30000, 7)));
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(chown(shared.c_str(), 0, team), 0);
        ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
        ASSERT_EQ(mkdir(thesis.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((thesis + "/private").c_str(), 0700), 0);
        ASSERT_TRUE(write_file(thesis + notes, bytes("chapter one")));
        ASSERT_TRUE(write_file(thesis + "/draft", bytes("draft")));
        for (const std::string &entry : {home, src, src + "/plan", thesis, thesis + "/private",
                                         thesis + notes, thesis + "/draft"})
            ASSERT_EQ(chown(entry.c_str(), user, team), 0);
    };
    static tqtest::PowerLoss *power;
    static int (*fault_before)(hostcall_kind);
    static bool made;
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "the power lost at the tree's first sync, the ledger's word with it"
                          : "stopped once the holder was made, before the ledger's word");
        lay();
        int status = 0;
        std::string said = tqtest::as_user(
            user, team, {team},
            [&] {
                files_register();
                power = lost ? new tqtest::PowerLoss(shared) : nullptr;
                made = false;
                renames_across_file_systems();
                fault_before = hostcall_fault_hook;
                // The move's first folder made is its holder.
                hostcall_fault_hook = [](hostcall_kind kind) {
                    if (made && (!power || kind == hostcall_kind::fsync)) {
                        if (power)
                            power->revert();
                        _exit(tqtest::kPlannedStop);
                    }
                    made = made || kind == hostcall_kind::mkdir;
                    return fault_before ? fault_before(kind) : 0;
                };
                return error_text(path_call("files.mv", {str(src), str(shared + "/proj")}));
            },
            {tqtest::kPlannedStop}, &status);
        ASSERT_EQ(
            tqtest::stop_missed("the move was not stopped once its holder was made", said, status),
            "");
        ASSERT_TRUE(lose_made_lines(user, ".moved.proj.part"));
        said = tqtest::as_user(member, member, {team}, [&] {
            for (const std::string &name : names_in(shared))
                if (name.find(".moved.proj.part") != std::string::npos) {
                    if (rename((shared + "/" + name).c_str(), (shared + "/aside").c_str()) != 0 ||
                        rename(thesis.c_str(), (shared + "/" + name).c_str()) != 0)
                        return std::string("cannot rename: ") + std::strerror(errno);
                    return std::string();
                }
            return std::string("no holder");
        });
        ASSERT_EQ(said, "");
        std::string at;
        for (const std::string &name : names_in(shared))
            if (name.find(".moved.proj.part") != std::string::npos)
                at = shared + "/" + name;
        const std::vector<std::string> before = filestest::folder_state(at);
        said = tqtest::as_user(user, team, {team}, [&] {
            files_register();
            std::string listed = error_text(path_call("files.ls", {str(shared)}));
            if (!listed.empty())
                return "the listing: " + listed;
            renames_across_file_systems();
            return error_text(path_call("files.mv", {str(src), str(shared + "/proj")}));
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(filestest::folder_state(at), before);
        EXPECT_EQ(read_file(at + notes), bytes("chapter one"));
        EXPECT_EQ(read_file(at + "/draft"), bytes("draft"));
        EXPECT_EQ(read_file(shared + "/proj/plan"), pattern(30000, 7));
        delete power;
        power = nullptr;
    }
}
