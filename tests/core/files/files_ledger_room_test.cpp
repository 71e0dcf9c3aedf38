// A data folder that cannot keep the ledger of a line's temporaries (its
// file system full, one page left, its temps a file or a link): the line
// that would make temporaries is refused before it writes anything, saying
// which folder and why, so that nothing it would have made goes unrecorded;
// a run without a data folder goes on as before.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/storage/hostcall.h"
#include "core/storage/temp_ledger.h"
#include "host/platform.h"
#include "support/object_checks.h"

namespace {

using filestest::bytes;
using filestest::names_in;
using filestest::pattern;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::write_file;

constexpr int kNoMount = 77;

// Fills the file system of folder until only keep bytes are free, or up to
// slack less (written where it takes no claim of room, as a stick through
// FUSE; a disk of clusters may take some for the filler's own extents).
bool fill_leaving(const std::string &folder, uint64_t keep, uint64_t slack = 0)
{
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0)
        return false;
    const uint64_t free_bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    auto written = [&](uint64_t length) {
        const std::vector<uint8_t> zeros(1 << 20);
        for (uint64_t at = 0; at < length;) {
            const ssize_t n =
                write(fd, zeros.data(), size_t(std::min<uint64_t>(length - at, 1 << 20)));
            if (n <= 0)
                return false;
            at += uint64_t(n);
        }
        return true;
    };
    bool filled = fd >= 0 && free_bytes >= keep &&
                  (free_bytes == keep || fallocate(fd, 0, 0, off_t(free_bytes - keep)) == 0 ||
                   (errno == EOPNOTSUPP && written(free_bytes - keep)));
    if (fd >= 0)
        close(fd);
    return filled && statvfs(folder.c_str(), &fs) == 0 &&
           uint64_t(fs.f_bavail) * fs.f_frsize <= keep &&
           uint64_t(fs.f_bavail) * fs.f_frsize + slack >= keep;
}

// body run in a child process with the data folder (its ledgers in its
// temps) on a small tmpfs mounted in the child's own mount namespace; what
// it said ("" when all held), or "no mount" where the host cannot mount one.
// size may carry more of the tmpfs's options after it ("8m,nr_inodes=64").
std::string with_small_data_folder(const std::string &folder,
                                   const std::function<std::string(const std::string &)> &body,
                                   const char *size = "2m")
{
    int status = 0;
    std::string said = tqtest::said_in_child(
        [&] {
            const std::string where = folder + "/mnt", data = where + "/data";
            if (!tqtest::own_mounts() || (mkdir(where.c_str(), 0700) != 0 && errno != EEXIST) ||
                mount("tmpfs", where.c_str(), "tmpfs", 0,
                      ("size=" + std::string(size) + ",mode=0700").c_str()) != 0)
                _exit(kNoMount);
            std::string what = mkdir(data.c_str(), 0700) == 0 ? "" : "cannot make the data folder";
            temp_ledger_folder_set("");
            platform_file_area_set(data.c_str());
            if (what.empty())
                what = body(data);
            platform_file_area_set(nullptr);
            umount2(where.c_str(), MNT_DETACH);
            return what;
        },
        {kNoMount}, &status);
    return status == kNoMount ? "no mount" : said;
}

class LedgerRoom : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    tqtest::TempDir dir;
};

// A forked file copied over a pair (by the command and by the engine's
// one-file copy), a 60-file folder copied over an earlier copy of it, an
// archive extracted over the pair, a file moved onto another file system and
// a checkpoint saved over an earlier one, each on a disk with room to spare,
// while the data folder cannot keep their ledger: each is refused before it
// writes anything, naming the data folder and what stands in the way, and
// every destination and source holds what it held. With no data folder named
// at all, the same copy goes on (what it makes then proven by nothing).
TEST_F(LedgerRoom, ADataFolderThatCannotKeepTheLedgerRefusesTheLineBeforeItWrites)
{
    const std::string a = dir.file("a"), b = dir.file("b"), old_tree = dir.file("old"),
                      tree = dir.file("tree"), dst = dir.file("dst"), tar = dir.file("x.tar"),
                      moved = dir.file("moved"), other = dir.file("other");
    for (const std::string &folder : {old_tree, tree})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (int i = 0; i < 60; i++) {
        const std::string name = "/file-" + std::to_string(i);
        ASSERT_TRUE(write_file(old_tree + name, bytes("old " + std::to_string(i))));
        ASSERT_TRUE(write_file(tree + name, pattern(100 + size_t(i), uint32_t(i))));
    }
    ASSERT_TRUE(write_file(moved, bytes("to move")));
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    std::string out;
    const bool have_tar = tqtest::run("tar cf '" + tar + "' -C '" + tree + "' file-1", &out) == 0;
    struct Case {
        const char *what;
        std::function<bool(const std::string &data)> spoil;
        const char *said;  // besides the data folder's name
    } const cases[] = {
        {"its file system full", [](const std::string &data) { return fill_leaving(data, 0); },
         "is full"},
        {"one page left", [](const std::string &data) { return fill_leaving(data, 4096); },
         "is full"},
        {"its temps a file",
         [](const std::string &data) {
             return std::filesystem::remove_all(data + "/temps") > 0 &&
                    write_file(data + "/temps", bytes("not a folder"));
         },
         "is not a folder"},
        {"its temps a link",
         [](const std::string &data) {
             return std::filesystem::remove_all(data + "/temps") > 0 &&
                    mkdir((data + "/elsewhere").c_str(), 0700) == 0 &&
                    symlink("elsewhere", (data + "/temps").c_str()) == 0;
         },
         "is a link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        filestest::lay_pairs(a, b, pattern(3000, 7));
        std::filesystem::remove_all(dst);
        ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
        const std::string said = with_small_data_folder(dir.path(), [&](const std::string &data) {
            // The earlier copy and checkpoint, while the data folder has room.
            std::string what = error_text(
                path_call("files.cp", {str(old_tree), str(dst + "/tree"), val_bool(true)}));
            checkpoint_t *earlier = ckpt_open_write((b + "/state.tqcp").c_str(), 1);
            if (!earlier || !ckpt_close(earlier))
                what += "; the earlier checkpoint failed";
            const std::vector<uint8_t> checkpoint = read_file(b + "/state.tqcp");
            if (!what.empty())
                return "before: " + what;
            if (!c.spoil(data))
                return std::string("cannot spoil the data folder");
            auto refused = [&](const std::string &line, const std::string &error) {
                if (error.find("data folder " + data) == std::string::npos ||
                    error.find(c.said) == std::string::npos)
                    return line + " said \"" + error + "\"; ";
                return std::string();
            };
            what += refused("the pair's copy",
                            error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")})));
            copy_stats_t stats = {};
            const int copied = files_copy_file((a + "/x").c_str(), (b + "/x").c_str(), &stats);
            what += copied < 0 ? refused("the one-file copy", stats.message)
                               : std::string("the one-file copy went on; ");
            what +=
                refused("the folder's copy",
                        error_text(path_call("files.cp", {str(tree), str(dst), val_bool(true)})));
            if (have_tar)
                what += refused("the extraction",
                                error_text(path_call("files.archive.extract", {str(tar), str(b)})));
            if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
                what += "cannot mount the other file system; ";
            what += refused("the move",
                            error_text(path_call("files.mv", {str(moved), str(other + "/m")})));
            if (read_file(moved) != bytes("to move") || !names_in(other).empty())
                what += "the move moved something; ";
            umount2(other.c_str(), MNT_DETACH);
            if (ckpt_open_write((b + "/state.tqcp").c_str(), 1))
                what += "the checkpoint was written; ";
            else
                what += refused("the checkpoint", ckpt_write_failure());
            if (names_in(b) != std::vector<std::string>({"._x", "state.tqcp", "x"}) ||
                read_file(b + "/x") != bytes("old data") ||
                read_file(b + "/._x") != bytes("old fork") ||
                read_file(b + "/state.tqcp") != checkpoint)
                what += "the pair or the checkpoint changed; ";
            if (names_in(dst + "/tree").size() != 60)
                what += "the earlier copy's folder changed; ";
            for (int i = 0; i < 60; i++)
                if (read_file(dst + "/tree/file-" + std::to_string(i)) !=
                    bytes("old " + std::to_string(i)))
                    what += "file-" + std::to_string(i) + " changed; ";
            // No data folder named: the copy goes on unrecorded.
            platform_file_area_set(nullptr);
            const std::string unnamed =
                error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")}));
            if (!unnamed.empty() || read_file(b + "/x") != pattern(3000, 7))
                what += "with no data folder the copy said \"" + unnamed + "\"; ";
            return what;
        });
        if (said == "no mount")
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
        EXPECT_EQ(said, "");
    }
}

// A ledger that had room when its line began but whose data folder fills
// up meanwhile fails the record it cannot keep, and says so naming the data
// folder, rather than the file the line was writing.
TEST_F(LedgerRoom, ALedgerThatRunsOutOfRoomPartWaySaysWhichFolder)
{
    const std::string folder = dir.file("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string said = with_small_data_folder(dir.path(), [&](const std::string &data) {
        int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int error = 0;
        std::string why;
        temp_ledger_t *ledger = temp_ledger_open(&error, &why);
        if (!ledger || error)
            return "no ledger: " + why;
        if (!fill_leaving(data, 0))
            return std::string("cannot fill the data folder");
        int rc = 0;
        const std::string label(200, 'l');
        for (int i = 0; i < 10000 && rc == 0; i++)
            rc = temp_ledger_intend(ledger, at, ("t" + std::to_string(i)).c_str(), label.c_str(),
                                    nullptr);
        const std::string failure = temp_ledger_failure(ledger);
        temp_ledger_close(ledger);
        close(at);
        if (rc != -ENOSPC)
            return "the records went on: " + std::to_string(rc);
        if (failure.find("data folder " + data + " is full") == std::string::npos)
            return "the failure said \"" + failure + "\"";
        return std::string();
    });
    if (said == "no mount")
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
    EXPECT_EQ(said, "");
}

// The room a ledger takes ahead of its lines goes back when its operation
// ends: a ledger that stays (what it records still stands) keeps its lines
// and no more.
TEST_F(LedgerRoom, ALedgerThatStaysGivesBackTheRoomItTookAhead)
{
    const std::string folder = dir.file("out"), ledgers = dir.file("temps");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    temp_ledger_folder_set(ledgers.c_str());
    int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    std::string why;
    ASSERT_EQ(temp_ledger_reserve(ledger, 8 << 20, &why), 0) << why;
    ASSERT_EQ(temp_ledger_intend(ledger, at, "left", "a label", nullptr), 0);
    ASSERT_TRUE(write_file(folder + "/left", bytes("what a stopped run left")));
    ASSERT_EQ(temp_ledger_made(ledger, at, "left", -1), 0);
    temp_ledger_close(ledger);
    close(at);
    const std::vector<std::string> kept = names_in(ledgers);
    ASSERT_EQ(kept.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat((ledgers + "/" + kept[0]).c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 64u * 1024) << st.st_size << " bytes of lines";
    tqtest::use_own_ledger_folder();
}

// A folder of count files of size bytes each (file-0 ...), each its own
// bytes from seed.
bool lay_tree(const std::string &folder, int count, size_t size, uint32_t seed)
{
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (int i = 0; i < count; i++)
        if (!write_file(folder + "/file-" + std::to_string(i), pattern(size, seed + uint32_t(i))))
            return false;
    return true;
}

// Whether folder holds count files of size bytes from seed, and nothing else.
std::string tree_holds(const std::string &folder, int count, size_t size, uint32_t seed)
{
    std::string what;
    if (names_in(folder).size() != size_t(count))
        what += std::to_string(names_in(folder).size()) + " entries; ";
    int wrong = 0;
    for (int i = 0; i < count; i++)
        wrong +=
            read_file(folder + "/file-" + std::to_string(i)) != pattern(size, seed + uint32_t(i));
    return wrong ? what + std::to_string(wrong) + " files not as they should be; " : what;
}

// The ledgers in a folder of ledgers: the most room any took on the disk,
// and the bytes of their lines, as last seen.
struct LedgersSeen {
    uint64_t taken = 0, lines = 0;
    int count = 0;
};
LedgersSeen ledgers_in(const std::string &folder)
{
    LedgersSeen seen;
    for (const std::string &name : names_in(folder)) {
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) != 0)
            continue;
        seen.count++;
        seen.taken = std::max(seen.taken, uint64_t(st.st_blocks) * 512);
        seen.lines += uint64_t(st.st_size);
    }
    return seen;
}

// The most room the ledgers in the folder ledgers take while line runs, and
// the most bytes of their lines, looked at as each temporary takes its name;
// what line said in *said.
LedgersSeen most_while(const std::string &ledgers, std::string *said,
                       const std::function<std::string()> &line)
{
    static std::string folder;
    static LedgersSeen most;
    folder = ledgers;
    most = {};
    hostcall_fault_hook = [](hostcall_kind kind) {
        if (kind == hostcall_kind::rename) {
            const LedgersSeen now = ledgers_in(folder);
            most.taken = std::max(most.taken, now.taken);
            most.lines = std::max(most.lines, now.lines);
        }
        return 0;
    };
    *said = line();
    hostcall_fault_hook = nullptr;
    return most;
}

// A folder copy of tree into dst killed at its 200th rename, in a child:
// the ledgers in the folder of ledgers then, one for the stopped run. A
// copy that ends before its 200th rename, well or not, is not taken for a
// stopped run: that is said in *failed.
LedgersSeen stop_a_copy(const std::string &tree, const std::string &dst, const std::string &ledgers,
                        std::string *failed)
{
    int status = 0;
    const std::string said = tqtest::said_in_child(
        [&] {
            static int renames;
            renames = 0;
            hostcall_fault_hook = [](hostcall_kind kind) {
                if (kind == hostcall_kind::rename && ++renames == 200)
                    _exit(tqtest::kPlannedStop);
                return 0;
            };
            return error_text(path_call("files.cp", {str(tree + "/"), str(dst), val_bool(true)}));
        },
        {tqtest::kPlannedStop}, &status);
    *failed = tqtest::stop_missed("the copy was not stopped at its 200th rename", said, status);
    return ledgers_in(ledgers);
}

// A folder copy killed at its 200th rename leaves its ledger, with the
// room it took ahead; in a data folder with room for one such ledger only,
// a line into another folder finds that room given back (the ledger itself
// stays), and the same line run again gives it back before it asks for its own,
// finishes the copy and leaves no ledger.
TEST_F(LedgerRoom, AStoppedRunsRoomIsGivenBackBeforeTheRetry)
{
    const std::string tree = dir.file("tree"), dst = dir.file("dst");
    ASSERT_TRUE(lay_tree(tree, 600, 100, 1));
    const std::string said = with_small_data_folder(
        dir.path(),
        [&](const std::string &data) {
            std::string stop;
            const LedgersSeen stopped = stop_a_copy(tree, dst, data + "/temps", &stop);
            if (!stop.empty())
                return stop;
            if (stopped.count != 1 || stopped.taken <= stopped.lines)
                return "the stopped copy left " + std::to_string(stopped.count) +
                       " ledgers taking " + std::to_string(stopped.taken) + " bytes for " +
                       std::to_string(stopped.lines);
            // Room for the stopped run's ledger and half of another.
            if (!fill_leaving(data, stopped.taken / 2 / 4096 * 4096))
                return std::string("cannot fill the data folder");
            // A line into another folder finds that room given back too,
            // though the stopped run's ledger stays (its folder is not
            // that line's to settle).
            const std::string other = dst + "-other";
            std::string what =
                error_text(path_call("files.cp", {str(tree + "/"), str(other), val_bool(true)}));
            if (!what.empty())
                what = "a line into another folder said \"" + what + "\"; ";
            what += tree_holds(other, 600, 100, 1);
            if (ledgers_in(data + "/temps").count != 1)
                what += "the stopped run's ledger did not stay for its own folder; ";
            const std::string again =
                error_text(path_call("files.cp", {str(tree + "/"), str(dst), val_bool(true)}));
            if (!again.empty())
                what += "the same line again said \"" + again + "\"; ";
            what += tree_holds(dst, 600, 100, 1);
            if (ledgers_in(data + "/temps").count != 0)
                what += "a ledger stays; ";
            return what;
        },
        "4m");
    if (said == "no mount")
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
    EXPECT_EQ(said, "");
}

// Short of room on the data folder's disk, what a stopped run's ledger took
// ahead of its lines is given back before the line is refused: a folder's
// copy on that disk with room for its files and half the stopped run's
// ledger, and a one-file copy with less than a ledger's first step free,
// each goes through.
TEST_F(LedgerRoom, ALineShortOfRoomOnTheDataFoldersDiskGetsAStoppedRunsRoomBack)
{
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(lay_tree(tree, 600, 100, 1));
    struct Line {
        const char *what;
        uint64_t files;  // the room its files take beside the data folder
        bool one;        // one file (elsewhere), with a step less a page free
    } const lines[] = {
        {"a folder's copy beside the data folder", 601 * 4096, false},
        {"a one-file copy", 0, true},
    };
    for (const Line &line : lines) {
        SCOPED_TRACE(line.what);
        const std::string one = dir.file("one");
        std::filesystem::remove(one);
        const std::string said = with_small_data_folder(
            dir.path(),
            [&](const std::string &data) {
                const std::string home = data.substr(0, data.rfind('/'));
                std::string stop;
                const LedgersSeen stopped =
                    stop_a_copy(tree, home + "/dst", data + "/temps", &stop);
                if (!stop.empty())
                    return stop;
                if (stopped.count != 1 || stopped.taken <= stopped.lines)
                    return std::string("the stopped copy left no room taken ahead");
                const uint64_t keep =
                    line.one ? 64 * 1024 - 4096 : line.files + stopped.taken / 2 / 4096 * 4096;
                if (!fill_leaving(data, keep))
                    return std::string("cannot fill the data folder");
                std::string what =
                    line.one
                        ? error_text(path_call("files.cp", {str(tree + "/file-7"), str(one)}))
                        : error_text(path_call(
                              "files.cp", {str(tree + "/"), str(home + "/other"), val_bool(true)}));
                if (!what.empty())
                    what = "said \"" + what + "\"; ";
                if (line.one && read_file(one) != pattern(100, 8))
                    what += "the file is not copied; ";
                if (!line.one)
                    what += tree_holds(home + "/other", 600, 100, 1);
                return what;
            },
            "12m");
        if (said == "no mount")
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
        EXPECT_EQ(said, "");
    }
}

// A folder's copy beside the data folder with room for its files and the
// room its ledger takes, and less than one step of that room to spare,
// goes through: the room its ledger took when it opened counts as taken.
TEST_F(LedgerRoom, ALineBesideTheDataFolderWithLessThanAStepToSpareGoes)
{
    constexpr int kFiles = 500;
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(lay_tree(tree, kFiles, 100, 1));
    const std::string said = with_small_data_folder(
        dir.path(),
        [&](const std::string &data) {
            const std::string home = data.substr(0, data.rfind('/')), dst = home + "/tree";
            // The room the line's ledger takes, seen as each file takes its name.
            std::string what;
            const LedgersSeen most = most_while(data + "/temps", &what, [&] {
                return error_text(path_call("files.cp", {str(tree), str(home), val_bool(true)}));
            });
            if (!what.empty() || most.taken == 0)
                return "the first copy said \"" + what + "\"";
            std::filesystem::remove_all(dst);
            // Its files (a page each, and its folder's) and its ledger, and
            // half a step more.
            if (!fill_leaving(home, uint64_t(kFiles + 1) * 4096 + most.taken + 32 * 1024))
                return std::string("cannot fill the home");
            what = error_text(path_call("files.cp", {str(tree), str(home), val_bool(true)}));
            if (!what.empty())
                what = "said \"" + what + "\"; ";
            return what + tree_holds(dst, kFiles, 100, 1);
        },
        "12m");
    if (said == "no mount")
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
    EXPECT_EQ(said, "");
}

// The room a ledger takes ahead of a folder's copy, against the bytes of
// the lines it comes to hold: a fresh copy, a copy with side files over an
// earlier one, and an extraction, each of 400 files. Within a small factor,
// as "a few hundred bytes a temporary" says, not a tenfold.
TEST_F(LedgerRoom, TheRoomTakenAheadIsWhatTheRecordsTake)
{
    const std::string tree = dir.file("tree"), paired = dir.file("paired"),
                      tar = dir.file("tree.tar");
    ASSERT_TRUE(lay_tree(tree, 400, 100, 1));
    ASSERT_TRUE(lay_tree(paired, 400, 100, 2));
    for (int i = 0; i < 400; i++)
        ASSERT_TRUE(write_file(paired + "/._file-" + std::to_string(i), bytes("a fork")));
    std::string out;
    const bool have_tar = tqtest::run("tar cf '" + tar + "' -C '" + tree + "' .", &out) == 0;
    struct Case {
        const char *what;
        std::function<std::string(const std::string &into)> line;
        double factor;  // the room taken at most, against the lines written
    } const cases[] = {
        {"a fresh copy",
         [&](const std::string &into) {
             return error_text(path_call("files.cp", {str(tree), str(into), val_bool(true)}));
         },
         2.5},
        {"a copy with side files over an earlier one",
         [&](const std::string &into) {
             std::string said =
                 error_text(path_call("files.cp", {str(paired), str(into), val_bool(true)}));
             return said +
                    error_text(path_call("files.cp", {str(paired), str(into), val_bool(true)}));
         },
         2.5},
        // (An archive's member is taken to bring a side file: its forks are
        // not read twice.)
        {"an extraction",
         [&](const std::string &into) {
             return have_tar ? error_text(path_call("files.archive.extract", {str(tar), str(into)}))
                             : std::string();
         },
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string into = dir.file("into");
        std::filesystem::remove_all(into);
        const std::string said = with_small_data_folder(dir.path(), [&](const std::string &data) {
            std::string what;
            const LedgersSeen most =
                most_while(data + "/temps", &what, [&] { return c.line(into); });
            if (!what.empty())
                return "the line said \"" + what + "\"";
            if (most.lines == 0)
                return std::string(have_tar ? "no lines seen" : "");
            if (double(most.taken) > c.factor * double(most.lines) + 64 * 1024)
                return std::to_string(most.taken) + " bytes taken for " +
                       std::to_string(most.lines) + " bytes of lines";
            return std::string();
        });
        if (said == "no mount")
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
        EXPECT_EQ(said, "");
    }
}

// A home on a small tmpfs holding both the data folder and an earlier copy
// of a folder whose files have grown: with room for the copy and a little
// more it goes through; with room for its files but not for their record
// too, it is refused before it writes, saying how much it needs and what to
// do, and the earlier copy stays whole (never half old, half new).
TEST_F(LedgerRoom, WhereTheDataFolderSharesTheDiskALineThatDoesNotFitIsRefused)
{
    constexpr int kFiles = 500;
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(lay_tree(tree, kFiles, 5000, 1));
    const std::string said = with_small_data_folder(
        dir.path(),
        [&](const std::string &data) {
            const std::string home = data.substr(0, data.rfind('/')), dst = home + "/tree";
            // The earlier copy: files of one page each, that grow to two.
            if (!lay_tree(dst, kFiles, 100, 9))
                return std::string("cannot lay the earlier copy");
            const uint64_t files = uint64_t(kFiles) * 4096;
            struct Room {
                const char *what;
                uint64_t free;
                bool goes;
                // What it needs for its files: each grows by a page, and
                // one page more while the last file it replaces stands.
                const char *needs;
            } const rooms[] = {
                {"room for its files but not their record", files + 8 * 4096, false,
                 "(2004 KiB for its files, "},
                {"room for it and a little more", files + (kFiles / 4 + 32) * 4096, true, ""},
            };
            std::string what;
            for (const Room &room : rooms) {
                std::filesystem::remove(home + "/filler");
                if (!fill_leaving(home, room.free))
                    return std::string("cannot fill the home");
                const std::string error =
                    error_text(path_call("files.cp", {str(tree), str(home), val_bool(true)}));
                if (room.goes) {
                    if (!error.empty())
                        what += std::string(room.what) + ": said \"" + error + "\"; ";
                    what += tree_holds(dst, kFiles, 5000, 1);
                } else {
                    if (error.find("data folder " + data) == std::string::npos ||
                        error.find("needs") == std::string::npos ||
                        error.find(room.needs) == std::string::npos ||
                        error.find("free some space") == std::string::npos)
                        what += std::string(room.what) + ": said \"" + error + "\"; ";
                    what += tree_holds(dst, kFiles, 100, 9);
                }
            }
            return what;
        },
        "12m");
    if (said == "no mount")
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
    EXPECT_EQ(said, "");
}

// A tree over an earlier copy on a small home, with the data folder on the
// home's disk, on another disk, through a FUSE view of the home's disk (its
// device number its own) and with none: short of room for the tree's files,
// each is refused before it writes, saying what the files need and never
// offering another data folder, which would not help; with room for the
// files but not their record, only a data folder on the home's disk, or
// one that cannot be told from it, refuses it (and offers another); with a
// little more, each goes through.
TEST_F(LedgerRoom, ALineThatDoesNotFitIsRefusedWhereverTheDataFolderIs)
{
    constexpr int kFiles = 500;
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(lay_tree(tree, kFiles, 5000, 1));
    const std::string said = with_small_data_folder(
        dir.path(),
        [&](const std::string &data) {
            const std::string home = data.substr(0, data.rfind('/')), dst = home + "/tree";
            const std::string other = dir.file("other"), view = dir.file("view");
            std::string out;
            if (mkdir(other.c_str(), 0700) != 0 || mkdir(view.c_str(), 0700) != 0 ||
                mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0 ||
                mkdir((other + "/data").c_str(), 0700) != 0)
                return std::string("cannot mount the other disk");
            if (tqtest::run("bindfs '" + data + "' '" + view + "' 2>&1", &out) != 0)
                return std::string("no FUSE");
            const uint64_t files = uint64_t(kFiles) * 4096 + 4096;
            struct Place {
                const char *what;
                const char *folder;  // NULL: on the other disk; "": none at all
                bool shares;         // the home's disk, as far as can be told
            } const places[] = {
                {"on the home's disk", data.c_str(), true},
                {"on another disk", nullptr, false},
                {"none", "", false},
                // Last, as a record removed through the view gives its room
                // back only when bindfs gets round to closing it, which
                // would undo a later fill.
                {"through a FUSE view of the home's disk", view.c_str(), true},
            };
            struct Room {
                const char *what;
                uint64_t free;
                int goes;  // 0 never, 1 where the data folder is elsewhere, 2 always
            } const rooms[] = {
                {"short of room for its files", files - 64 * 1024, 0},
                {"room for its files but not their record", files + 8 * 4096, 1},
                {"room for it and a little more", files + (kFiles / 4 + 32) * 4096, 2},
            };
            std::string what;
            for (const Place &place : places) {
                const std::string folder = place.folder ? place.folder : other + "/data";
                platform_file_area_set(folder.empty() ? nullptr : folder.c_str());
                for (const Room &room : rooms) {
                    const std::string where = std::string(place.what) + ", " + room.what + ": ";
                    std::filesystem::remove(home + "/filler");
                    std::filesystem::remove_all(dst);
                    if (!lay_tree(dst, kFiles, 100, 9) || !fill_leaving(home, room.free)) {
                        what += where + "cannot lay the earlier copy; ";
                        continue;
                    }
                    const std::string error =
                        error_text(path_call("files.cp", {str(tree), str(home), val_bool(true)}));
                    const bool goes = room.goes == 2 || (room.goes == 1 && !place.shares);
                    if (goes) {
                        if (!error.empty())
                            what += where + "said \"" + error + "\"; ";
                        what += tree_holds(dst, kFiles, 5000, 1);
                        continue;
                    }
                    const bool elsewhere = room.goes == 1;
                    const std::string said_files =
                        elsewhere ? "(2004 KiB for its files, " : "files need 2004 KiB, ";
                    const bool offers =
                        error.find("name a data folder on another disk") != std::string::npos;
                    if (error.find(said_files) == std::string::npos ||
                        error.find("so nothing is written; free some space there") ==
                            std::string::npos ||
                        offers != elsewhere)
                        what += where + "said \"" + error + "\"; ";
                    what += tree_holds(dst, kFiles, 100, 9);
                }
            }
            platform_file_area_set(data.c_str());
            (void)umount2(view.c_str(), MNT_DETACH);
            (void)umount2(other.c_str(), MNT_DETACH);
            return what;
        },
        "12m");
    if (said == "no mount" || said == "no FUSE")
        GTEST_SKIP() << "cannot mount a tmpfs and a FUSE view here (needs root, bindfs, /dev/fuse)";
    EXPECT_EQ(said, "");
}

// Makes empty files in folder until its file system can take only keep more
// names.
bool fill_names_leaving(const std::string &folder, uint64_t keep)
{
    struct statvfs fs;
    for (int i = 0; statvfs(folder.c_str(), &fs) == 0 && fs.f_files; i++) {
        if (fs.f_favail <= keep)
            return fs.f_favail == keep;
        if (!write_file(folder + "/name-" + std::to_string(i), {}))
            return false;
    }
    return false;
}

// Only what a line writes is counted against the room where it writes: a
// tree copied into a home that can take just the names it makes (its files
// and its folder), or moved there from another disk (and the move's own
// folder), goes, one name fewer and it is refused before it writes, saying
// so, a moved tree left whole where it was; a ZIP and a tar of small members (no forks, no Finder information)
// extracted beside the data folder with room for their files, a page each,
// and their record go through.
TEST_F(LedgerRoom, OnlyWhatALineWritesIsCounted)
{
    constexpr int kFiles = 300;
    const std::string tree = dir.file("tree"), zip = dir.file("t.zip"), tar = dir.file("t.tar");
    ASSERT_TRUE(lay_tree(tree, kFiles, 100, 1));
    std::string out;
    const bool have_zip = tqtest::run("cd '" + tree + "' && zip -qr '" + zip + "' .", &out) == 0;
    const bool have_tar = tqtest::run("tar cf '" + tar + "' -C '" + tree + "' .", &out) == 0;
    const std::string said = with_small_data_folder(
        dir.path(),
        [&](const std::string &data) {
            const std::string home = data.substr(0, data.rfind('/'));
            std::string what;
            platform_file_area_set(nullptr);
            const std::string moving = dir.file("moving");
            struct Names {
                bool move;
                uint64_t free;
            } const frees[] = {
                {false, kFiles + 1}, {false, kFiles}, {true, kFiles + 2}, {true, kFiles + 1}};
            for (const auto &[move, names] : frees) {
                const uint64_t makes = kFiles + (move ? 2 : 1);
                const std::string where =
                    (move ? "moved, " : "copied, ") + std::to_string(names) + " names free: ";
                std::filesystem::remove_all(home + "/names");
                std::filesystem::remove_all(home + "/tree");
                std::filesystem::remove_all(moving);
                if (move && !lay_tree(moving, kFiles, 100, 1))
                    return std::string("cannot lay the tree to move");
                if (mkdir((home + "/names").c_str(), 0700) != 0 ||
                    !fill_names_leaving(home + "/names", names))
                    return std::string("cannot use up the names");
                const std::string error =
                    move
                        ? error_text(path_call("files.mv", {str(moving), str(home + "/tree")}))
                        : error_text(path_call("files.cp", {str(tree), str(home), val_bool(true)}));
                if (names >= makes) {
                    if (!error.empty())
                        what += where + "said \"" + error + "\"; ";
                    what += tree_holds(home + "/tree", kFiles, 100, 1);
                } else if (error.find("can take " + std::to_string(names) +
                                      " more names, where this line makes " +
                                      std::to_string(makes)) == std::string::npos ||
                           std::filesystem::exists(home + "/tree")) {
                    what += where + "said \"" + error + "\"; ";
                }
                if (move && names < makes)
                    what += tree_holds(moving, kFiles, 100, 1);
            }
            std::filesystem::remove_all(home + "/names");
            std::filesystem::remove_all(home + "/tree");
            platform_file_area_set(data.c_str());
            for (const std::string &archive : {zip, tar}) {
                if (archive == zip ? !have_zip : !have_tar)
                    continue;
                const std::string into = home + "/out";
                std::filesystem::remove(home + "/filler");
                std::filesystem::remove_all(into);
                if (!fill_leaving(home, (uint64_t(kFiles) + 1 + kFiles / 4 + 32) * 4096))
                    return std::string("cannot fill the home");
                const std::string error =
                    error_text(path_call("files.archive.extract", {str(archive), str(into)}));
                if (!error.empty())
                    what += archive + " said \"" + error + "\"; ";
                what += tree_holds(into, kFiles, 100, 1);
            }
            return what;
        },
        "8m,nr_inodes=4096");
    if (said == "no mount")
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
    EXPECT_EQ(said, "");
}

// A folder moved onto a home too small for it (its files, its folder and
// the move's own), with the data folder on that home and with none: refused
// before the move writes anything there, saying what its files need, and the
// source stays whole.
TEST_F(LedgerRoom, AMoveThatDoesNotFitIsRefusedBeforeItWrites)
{
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(lay_tree(tree, 500, 5000, 1));
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "the data folder on the home" : "no data folder");
        const std::string said = with_small_data_folder(
            dir.path(),
            [&](const std::string &data) {
                const std::string home = data.substr(0, data.rfind('/'));
                if (!named)
                    platform_file_area_set(nullptr);
                const std::string error =
                    error_text(path_call("files.mv", {str(tree), str(home + "/moved")}));
                std::string what;
                if (error.find("files.mv: '" + home + "' has ") != 0 ||
                    error.find(" free, where this line's files need 4008 KiB, so nothing is "
                               "written; free some space there") == std::string::npos)
                    what += "said \"" + error + "\"; ";
                if (names_in(home) != std::vector<std::string>({"data"}))
                    what += "the home holds more than its data folder; ";
                return what + tree_holds(tree, 500, 5000, 1);
            },
            "2m");
        if (said == "no mount")
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace)";
        EXPECT_EQ(said, "");
    }
}

// The data folder seen through bindfs, which takes no claim of room
// (fallocate answers EOPNOTSUPP), with one page left: a folder's copy over
// an earlier copy is refused before it writes, as on a tmpfs, naming the
// data folder, and the earlier copy stays as it was.
TEST_F(LedgerRoom, ADataFolderThatTakesNoClaimOfRoomIsJudgedByItsFreeRoom)
{
    const std::string tree = dir.file("tree"), old_tree = dir.file("old"), dst = dir.file("dst");
    ASSERT_TRUE(lay_tree(tree, 60, 100, 1));
    ASSERT_TRUE(lay_tree(old_tree, 60, 10, 5));
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    const std::string said = with_small_data_folder(dir.path(), [&](const std::string &data) {
        const std::string view = data + "-view";
        if (mkdir(view.c_str(), 0700) != 0)
            return std::string("cannot make the view's folder");
        // The earlier copy keeps its record in the data folder itself: a
        // record removed through the view gives its room back only when
        // bindfs gets round to closing it, which would undo the fill below.
        std::string what =
            error_text(path_call("files.cp", {str(old_tree), str(dst + "/tree"), val_bool(true)}));
        std::string out;
        if (!what.empty())
            what = "the earlier copy said \"" + what + "\"; ";
        else if (!fill_leaving(data, 4096))
            what = "cannot fill the data folder; ";
        else if (tqtest::run("bindfs '" + data + "' '" + view + "' 2>&1", &out) != 0)
            return std::string("no FUSE");
        else {
            platform_file_area_set(view.c_str());
            const std::string error =
                error_text(path_call("files.cp", {str(tree), str(dst), val_bool(true)}));
            if (error.find("data folder " + view + " is full") == std::string::npos)
                what += "the copy said \"" + error + "\"; ";
            what += tree_holds(dst + "/tree", 60, 10, 5);
        }
        platform_file_area_set(data.c_str());
        (void)umount2(view.c_str(), MNT_DETACH);
        return what;
    });
    if (said == "no mount" || said == "no FUSE")
        GTEST_SKIP() << "cannot mount a tmpfs and a FUSE view here (needs root, bindfs, /dev/fuse)";
    EXPECT_EQ(said, "");
}

// The descriptors this process holds open, what the engine holds mounted
// (an archive stays mounted once its members are extracted) let go of first.
size_t descriptors_open()
{
    std::vector<std::string> mounted;
    for (int32_t id = mount_next_id(-1); id >= 0; id = mount_next_id(id)) {
        mount_info_t info;
        if (mount_info(id, &info))
            mounted.push_back(info.path);
    }
    for (const std::string &path : mounted)
        mount_unmount(path.c_str());
    return names_in("/proc/self/fd").size();
}

// A member's process named fusefat, as any user may start one, naming image
// and mount_point as though it served a stick there ("fusefat -s image
// mount_point": a shell reading its commands from input, which it holds
// open); its pid once it runs under that name, or -1. It ends where input
// closes.
pid_t start_decoy(const std::string &image, const std::string &mount_point, int *input)
{
    int commands[2], ran[2];
    if (pipe2(commands, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(ran, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(commands[0], 0) == 0 && setgroups(0, nullptr) == 0 &&
            setresgid(4242, 4242, 4242) == 0 && setresuid(4242, 4242, 4242) == 0)
            execl("/bin/sh", "fusefat", "-s", image.c_str(), mount_point.c_str(),
                  static_cast<char *>(nullptr));
        (void)!write(ran[1], "x", 1);
        _exit(126);
    }
    close(commands[0]);
    close(ran[1]);
    // (Its end of ran closes as the shell starts, or says why not.)
    char said;
    const bool started = pid > 0 && read(ran[0], &said, 1) == 0;
    close(ran[0]);
    if (!started) {
        close(commands[1]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        return -1;
    }
    *input = commands[1];
    return pid;
}

// A line onto a stick, judged by what the stick's disk allocates: a tree of
// small files over an earlier copy onto disks of clusters larger than the
// unit they count their room in, with room for the files in that unit but
// not in clusters; a sparse member onto a stick that keeps no holes, with
// room for its data but not its length; and a tree with the data folder on
// the stick's own disk, which takes no claim of room (an exFAT stick
// through FUSE, a bindfs view of a folder on the stick), with room for the
// files but not their record. Each is refused before it writes, saying
// why, and the stick holds what it held; with room enough each goes, and
// so does the sparse member onto a disk that keeps its holes. A FAT16
// root folder's entries are its disk's, however it stands: mounted by
// relative names, beside a member's process that names a disk of more as
// the stick's, over another stick of more at the same place; where its
// disk is a member's, the fewest a root folder holds are counted, saying
// so. A folder with an attribute of a block of its own takes files as any
// other. No line leaves a descriptor open.
TEST_F(LedgerRoom, ALineOntoAStickIsCountedAsTheSticksDiskAllocatesIt)
{
    const std::string trees = dir.file("trees"), tar = dir.file("sparse.tar");
    ASSERT_EQ(mkdir(trees.c_str(), 0755), 0);
    ASSERT_TRUE(lay_tree(trees + "/200", 200, 100, 1));
    ASSERT_TRUE(lay_tree(trees + "/120", 120, 100, 1));
    ASSERT_TRUE(lay_tree(trees + "/1000", 1000, 100, 1));
    // (Of 1,000 bytes a file: too many for an inode to keep them.)
    ASSERT_TRUE(lay_tree(trees + "/200-of-1000", 200, 1000, 1));
    // 80 MiB holding 2 MiB of data, stored sparse.
    const std::string sparse = dir.file("sparse.img");
    {
        const std::vector<uint8_t> data = pattern(1 << 20, 3);
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), ssize_t(data.size()));
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 40 << 20), ssize_t(data.size()));
        ASSERT_EQ(ftruncate(fd, 80 << 20), 0);
        close(fd);
    }
    std::string out;
    bool have_tar =
        tqtest::run("tar -S -cf '" + tar + "' -C '" + dir.path() + "' sparse.img", &out) == 0;
    // Members to be extracted into the stick's root: of long names (four
    // entries each in a FAT root folder), 300, 125 (one entry past what the
    // root can take with the label's and the temporaries'), 100, 70, 30 and
    // 20 of them; of short names (two entries each through fusefat, which
    // writes a long one beside each); and as many of each as both.
    enum Names { kLong, kShort, kBoth };
    const char *const prefixes[] = {"long-", "short-", "both-"};
    const struct {
        Names names;
        int members;
    } archives[] = {{kLong, 300},  {kLong, 125},  {kLong, 100},  {kLong, 70},
                    {kLong, 30},   {kLong, 20},   {kShort, 300}, {kShort, 200},
                    {kShort, 150}, {kShort, 100}, {kBoth, 90},   {kBoth, 60}};
    for (const auto &archive : archives) {
        const std::string folder =
            dir.file(prefixes[archive.names] + std::to_string(archive.members));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < archive.members; i++) {
            char short_name[24];
            std::snprintf(short_name, sizeof short_name, "F%04d.TXT", i);
            const std::string long_name = "a-member-of-a-long-name-" + std::to_string(1000 + i);
            ASSERT_TRUE(archive.names == kShort ||
                        write_file(folder + "/" + long_name, bytes("member")));
            ASSERT_TRUE(archive.names == kLong ||
                        write_file(folder + "/" + short_name, bytes("member")));
        }
        have_tar = have_tar &&
                   tqtest::run("tar -cf '" + folder + ".tar' -C '" + folder + "' .", &out) == 0;
    }
    enum Data { kElsewhere, kOnTheStick, kThroughAView };
    // How the stick stands beyond its kind: as made; beside a member's
    // process named fusefat, started before it, naming a disk of 4,096 root
    // entries and the stick's mount point; mounted over a stick of 4,096
    // root entries; its disk a member's; the tree's folder holding an
    // attribute too large for its inode (and its one file given room past
    // its end, as a writer that preallocates leaves it; or the attribute
    // root's, which the member whose line it is cannot list), or a small
    // one kept in its inode; the stick's root holding every other of its old
    // names removed; the line a member's.
    enum Way {
        kAsMade,
        kBesideADecoy,
        kOverAnother,
        kAMembersDisk,
        kAMarkedFolder,
        kAPreallocated,
        kAMarkOfRoots,
        kASmallMark,
        kHalfRemoved,
        kAMembersLine
    };
    constexpr uint64_t K = 1024, M = 1024 * 1024;
    struct Row {
        const char *what;
        const char *kind;
        Data data;
        // The tree's files, and those of the earlier copy; 0: the sparse
        // member; -n: the n members of names, into the stick's root, which
        // holds old short names before.
        int files, old;
        uint64_t free;        // left free on the stick before the line (0: all it has)
        const char *refusal;  // what the refusal says; nullptr where the line goes
        Way way = kAsMade;
        Names names = kLong;  // of the members
        size_t bytes = 100;   // of each of the tree's files
    } const rows[] = {
        {"ext4 of 64 KiB clusters, room for the files' blocks, not their clusters",
         "ext4 of 64 KiB clusters", kElsewhere, 200, 40, 5 * M, "where this line's files need"},
        {"ext4 of 64 KiB clusters, room for the files' clusters", "ext4 of 64 KiB clusters",
         kElsewhere, 200, 40, 12 * M, nullptr},
        {"FAT16 of 16 KiB clusters, room for the files' KiB, not their clusters",
         "FAT16 of 16 KiB clusters", kElsewhere, 200, 40, 1 * M, "where this line's files need"},
        {"FAT16 of 16 KiB clusters, room for the files' clusters", "FAT16 of 16 KiB clusters",
         kElsewhere, 200, 40, 4 * M, nullptr},
        {"exFAT, a sparse member, room for its data, not its length", "exFAT", kElsewhere, 0, 0,
         48 * M, "where this line's files need 80 MiB"},
        {"ext4, a sparse member, room for its data", "ext4", kElsewhere, 0, 0, 8 * M, nullptr},
        {"exFAT, the data folder on the stick, room for the files, not their record",
         "exFAT, its owner's alone", kOnTheStick, 120, 1, 120 * 4 * K + 8 * K, "for their record"},
        {"exFAT, the data folder on the stick, room for it and a little more",
         "exFAT, its owner's alone", kOnTheStick, 120, 1, 120 * 4 * K + 256 * K, nullptr},
        // (The ext4 stick, of 32 MiB, has blocks of 1 KiB.)
        {"ext4, the data folder through bindfs, room for the files, not their record", "ext4",
         kThroughAView, 120, 1, 121 * K + 8 * K, "for their record"},
        {"ext4, the data folder through bindfs, room for it and a little more", "ext4",
         kThroughAView, 120, 1, 121 * K + 256 * K, nullptr},
        // (Its root folder holds 512 entries.)
        {"FAT16, 300 members of long names into its root folder", "FAT", kElsewhere, -300, 0, 0,
         "holds a fixed number of entries"},
        {"FAT16, 125 members of long names into its root folder, one entry too many", "FAT",
         kElsewhere, -125, 0, 0, "can take no more than 511, where this line makes 512"},
        {"FAT16, 100 members of long names into its root folder", "FAT", kElsewhere, -100, 0, 0,
         nullptr},
        {"FAT16 mounted by relative names, 300 members of long names into its root folder",
         "FAT, mounted by relative names", kElsewhere, -300, 0, 0,
         "holds a fixed number of entries"},
        {"FAT16 beside a member's fusefat naming a disk of 4,096 root entries, 300 members", "FAT",
         kElsewhere, -300, 0, 0, "holds a fixed number of entries", kBesideADecoy},
        {"FAT16 over a stick of 4,096 root entries at the same place, 300 members", "FAT",
         kElsewhere, -300, 0, 0, "holds a fixed number of entries", kOverAnother},
        {"FAT16 whose disk is a member's, 100 members, counted at the fewest entries", "FAT",
         kElsewhere, -100, 0, 0, "cannot be read from the stick itself", kAMembersDisk},
        {"ext4 of 4 KiB blocks, a folder's attribute block, room for the files' blocks",
         "ext4 of 4 KiB blocks", kElsewhere, 1000, 0, 6200 * K, nullptr, kAMarkedFolder},
        {"ext4 of 4 KiB blocks, a folder's attribute block and a file preallocated past its end",
         "ext4 of 4 KiB blocks", kElsewhere, 1000, 1, 6200 * K, nullptr, kAPreallocated},
        {"ext4 of 4 KiB blocks, a folder's attribute block that the member's line cannot list",
         "ext4 of 4 KiB blocks", kElsewhere, 1000, 0, 6200 * K, nullptr, kAMarkOfRoots},
        {"ext4 of 64 KiB clusters, a folder's attribute cluster, room for the files' clusters",
         "ext4 of 64 KiB clusters", kElsewhere, 200, 0, 14 * M, nullptr, kAMarkedFolder},
        {"ext4 of 64 KiB clusters, a folder's attribute in its inode, room for the files' blocks",
         "ext4 of 64 KiB clusters", kElsewhere, 200, 0, 9 * M, "where this line's files need",
         kASmallMark},
        // Through fusefat a short name takes two entries, those already in
        // the root too; a floppy's root holds 224.
        {"FAT16, 300 members of short names into its root folder", "FAT", kElsewhere, -300, 0, 0,
         "holds a fixed number of entries", kAsMade, kShort},
        {"FAT16, 200 members of short names into its root folder", "FAT", kElsewhere, -200, 0, 0,
         nullptr, kAsMade, kShort},
        {"FAT16 holding 200 short names, 30 members of long names into its root folder", "FAT",
         kElsewhere, -30, 200, 0, "holds a fixed number of entries"},
        {"FAT16 holding 200 short names, 20 members of long names into its root folder", "FAT",
         kElsewhere, -20, 200, 0, nullptr},
        // (The entries of a removed short name, between two in use, hold
        // no long name.)
        {"FAT16 holding 200 short names, every other removed, 70 members of long names", "FAT",
         kElsewhere, -70, 200, 0, "holds a fixed number of entries", kHalfRemoved},
        {"FAT16 holding 200 short names, every other removed, 20 members of long names", "FAT",
         kElsewhere, -20, 200, 0, nullptr, kHalfRemoved},
        {"FAT16, 90 members of short names and 90 of long ones into its root folder", "FAT",
         kElsewhere, -90, 0, 0, "holds a fixed number of entries", kAsMade, kBoth},
        {"FAT16, 60 members of short names and 60 of long ones into its root folder", "FAT",
         kElsewhere, -60, 0, 0, nullptr, kAsMade, kBoth},
        {"FAT12 of a floppy, 150 members of short names into its root folder",
         "FAT12 of a 1.44 MB floppy", kElsewhere, -150, 0, 0, "holds a fixed number of entries",
         kAsMade, kShort},
        {"FAT12 of a floppy, 100 members of short names into its root folder",
         "FAT12 of a 1.44 MB floppy", kElsewhere, -100, 0, 0, nullptr, kAsMade, kShort},
        // A view of a FAT root is counted as that root, and where its
        // server cannot be read (a member's line), at the fewest entries.
        {"FAT16 through a bindfs view, 300 members of long names into its root folder",
         "FAT16 through a bindfs view", kElsewhere, -300, 0, 0, "holds a fixed number of entries"},
        {"FAT16 through a bindfs view, 100 members of long names into its root folder",
         "FAT16 through a bindfs view", kElsewhere, -100, 0, 0, nullptr},
        {"FAT16 through a bindfs view, 300 members of short names into its root folder",
         "FAT16 through a bindfs view", kElsewhere, -300, 0, 0, "holds a fixed number of entries",
         kAsMade, kShort},
        {"FAT16 through a bindfs view, a member's line of 100 members, at the fewest entries",
         "FAT16 through a bindfs view", kElsewhere, -100, 0, 0,
         "cannot be read from the stick itself", kAMembersLine},
        // A folder whose entries its inode keeps takes no block.
        {"ext4 of 64 KiB clusters and inline data, an empty folder, room for the files' blocks",
         "ext4 of 64 KiB clusters and inline data", kElsewhere, 200, 0, 5 * M,
         "where this line's files need", kAsMade, kLong, 1000},
        {"ext4 of 64 KiB clusters and inline data, a folder of two files, room for their blocks",
         "ext4 of 64 KiB clusters and inline data", kElsewhere, 200, 2, 5 * M,
         "where this line's files need", kAsMade, kLong, 1000},
        {"ext4 of 64 KiB clusters and inline data, an empty folder, room for the files' clusters",
         "ext4 of 64 KiB clusters and inline data", kElsewhere, 200, 0, 14 * M, nullptr, kAsMade,
         kLong, 1000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.files <= 0 && !have_tar)
            continue;
        int status = 0;
        const std::string said = tqtest::said_in_child(
            [&] {
                const std::string where = dir.file("stick"), view = dir.file("view");
                std::filesystem::remove_all(where);
                filestest::Stick stick{filestest::stick_kind(row.kind), dir.file("stick.img"),
                                       where},
                    other{filestest::stick_kind("FAT16 of 4,096 root entries"),
                          dir.file("other.img"), where};
                std::filesystem::remove(stick.image);
                std::filesystem::remove(other.image);
                int decoy_input = -1;
                const pid_t decoy = row.way == kBesideADecoy && other.make() &&
                                            chown(other.image.c_str(), 4242, 4242) == 0
                                        ? start_decoy(other.image, where, &decoy_input)
                                        : -1;
                const bool in =
                    row.way == kOverAnother
                        ? other.make_and_put_in() && stick.make() && stick.put_in()
                    : row.way == kAMembersDisk
                        ? tqtest::own_mounts() && mkdir(where.c_str(), 0755) == 0 && stick.make() &&
                              chown(stick.image.c_str(), 4242, 4242) == 0 && stick.put_in()
                        : (row.way != kBesideADecoy || decoy > 0) && stick.make_and_put_in();
                if (!in)
                    _exit(kNoMount);
                const std::string data = where + "/data",
                                  leaf = std::to_string(row.files) +
                                         (row.bytes != 100 ? "-of-" + std::to_string(row.bytes)
                                                           : std::string()),
                                  dst = where + "/" + leaf;
                std::string what;
                if (row.data != kElsewhere) {
                    std::string said;
                    if (mkdir(data.c_str(), 0700) != 0 ||
                        (row.data == kThroughAView &&
                         ((mkdir(view.c_str(), 0700) != 0 && errno != EEXIST) ||
                          tqtest::run("bindfs '" + data + "' '" + view + "' 2>&1", &said) != 0)))
                        _exit(kNoMount);
                    temp_ledger_folder_set("");
                    platform_file_area_set(row.data == kThroughAView ? view.c_str() : data.c_str());
                    // Its folder of ledgers made, as by any earlier line.
                    what = error_text(
                        path_call("files.cp", {str(trees + "/120/file-0"), str(where + "/first")}));
                }
                if (row.files > 0 && !lay_tree(dst, row.old, 100, 9))
                    what += "cannot lay the earlier copy; ";
                auto old_name = [](int i) {
                    char name[24];
                    std::snprintf(name, sizeof name, "OLD%04d.TXT", i);
                    return std::string(name);
                };
                for (int i = 0; row.files < 0 && i < row.old; i++)
                    if (!write_file(where + "/" + old_name(i), bytes("old")))
                        what += "cannot lay an old name; ";
                for (int i = 1; row.way == kHalfRemoved && i < row.old; i += 2)
                    if (unlink((where + "/" + old_name(i)).c_str()) != 0)
                        what += "cannot remove an old name; ";
                if ((row.way == kAMarkedFolder || row.way == kAPreallocated) &&
                    setxattr(dst.c_str(), "user.mark", std::string(3000, 'm').data(), 3000, 0) != 0)
                    what += "cannot mark the tree's folder; ";
                if (row.way == kASmallMark && setxattr(dst.c_str(), "user.mark", "mark", 4, 0) != 0)
                    what += "cannot mark the tree's folder; ";
                if (row.way == kAMarkOfRoots &&
                    (setxattr(dst.c_str(), "trusted.mark", std::string(3000, 'm').data(), 3000,
                              0) != 0 ||
                     chmod(dst.c_str(), 0777) != 0 || chmod(dir.path().c_str(), 0755) != 0))
                    what += "cannot mark the tree's folder as root's; ";
                if (row.way == kAPreallocated) {
                    const int fd = open((dst + "/file-0").c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 64 * K) != 0)
                        what += "cannot preallocate the earlier file; ";
                    if (fd >= 0)
                        close(fd);
                }
                if (!what.empty() || (row.free && !fill_leaving(where, row.free, 128 * K)))
                    return what + "cannot fill the stick";
                const std::vector<std::string> before = names_in(where);
                const size_t open_before = descriptors_open();
                const std::string tree = trees + "/" + leaf;
                const std::function<std::string()> line = [&] {
                    return row.files > 0 ? error_text(path_call(
                                               "files.cp", {str(tree), str(where), val_bool(true)}))
                           : row.files == 0
                               ? error_text(path_call("files.archive.extract",
                                                      {str(tar), str(where + "/out")}))
                               : error_text(
                                     path_call("files.archive.extract",
                                               {str(dir.file(prefixes[row.names] +
                                                             std::to_string(-row.files) + ".tar")),
                                                str(where)}));
                };
                std::string error;
                const bool members = row.way == kAMarkOfRoots || row.way == kAMembersLine;
                if (row.way == kAMembersLine && chmod(dir.path().c_str(), 0755) != 0)
                    error = "cannot open the archives to a member";
                else if (!members)
                    error = line();
                else if (!filestest::as_ordinary_user(where, line, &error))
                    error = "cannot copy as a member";
                if (members)
                    (void)chmod(dir.path().c_str(), 0700);
                std::string shown = row.data == kThroughAView ? view : data;
                if (!row.refusal) {
                    if (!error.empty())
                        what += "said \"" + error + "\"; ";
                    if (row.files > 0)
                        what += tree_holds(dst, row.files, row.bytes, 1);
                    else if (row.files < 0 &&
                             names_in(where).size() !=
                                 before.size() - size_t(row.files) * (row.names == kBoth ? 2 : 1))
                        what += std::to_string(names_in(where).size()) + " names on the stick; ";
                    else if (!row.files &&
                             read_file(where + "/out/sparse.img") != read_file(sparse))
                        what += "the member is not whole; ";
                } else {
                    if (error.find(row.refusal) == std::string::npos ||
                        error.find("nothing is written") == std::string::npos ||
                        (row.data != kElsewhere &&
                         error.find("data folder " + shown) == std::string::npos))
                        what += "said \"" + error + "\"; ";
                    if (row.files > 0)
                        what += tree_holds(dst, row.old, 100, 9);
                    else if (names_in(where) != before)
                        what += "the line left something on the stick; ";
                }
                if (descriptors_open() != open_before)
                    what += std::to_string(descriptors_open() - open_before) +
                            " more descriptors open; ";
                platform_file_area_set(nullptr);
                tqtest::use_own_ledger_folder();
                if (row.data == kThroughAView)
                    (void)umount2(view.c_str(), MNT_DETACH);
                stick.take_away();
                if (row.way == kOverAnother)
                    other.take_away();
                if (decoy > 0) {
                    kill(decoy, SIGKILL);
                    close(decoy_input);
                    waitpid(decoy, nullptr, 0);
                }
                return what;
            },
            {kNoMount}, &status);
        if (status == kNoMount)
            GTEST_SKIP() << "cannot mount " << row.kind
                         << " here (needs root, a mount namespace, loop devices, /dev/fuse, "
                            "mkfs.ext4, dosfstools, exfatprogs, fusefat, exfat-fuse, bindfs)";
        EXPECT_EQ(said, "");
    }
}

}  // namespace
