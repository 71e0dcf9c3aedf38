// Sticks taken out and put in again: two sticks of one kind mounted in turn
// at one mount point (their folders of the same path, on ext4 made alike
// even of the same device and number), and a stick back on another device
// than the one it had. What a run stopped on one stick left is finished
// only on that stick, whichever device or mount it comes back on; a look
// at the other stick, or at any other folder meanwhile, lets nothing of it
// go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/storage/hostcall.h"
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

class StickSwap : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    tqtest::TempDir dir;
};

// A forked file's copy from a over the pair at docs, stopped between its two
// renames (the new side file at its name, the data not yet): whether it was.
bool copy_stopped_between_renames(const std::string &a, const std::string &docs)
{
    return tqtest::in_fresh_process([&] {
               files_register();
               hostcall_watch_hook = [](const hostcall_event &event) {
                   if (event.kind == hostcall_kind::rename && event.done && event.name &&
                       !std::strcmp(event.name, "._notes"))
                       _exit(tqtest::kPlannedStop);
               };
               path_call("files.cp", {str(a + "/notes"), str(docs + "/notes")});
               return 3;
           }) == tqtest::kPlannedStop;
}

// A file's move from a/doc to dst/doc, stopped as its source was to go:
// whether it was.
bool move_stopped_at_removal(const std::string &a, const std::string &dst)
{
    return tqtest::in_fresh_process([&] {
               files_register();
               hostcall_watch_hook = [](const hostcall_event &event) {
                   if (event.kind == hostcall_kind::unlink && !event.done && event.name &&
                       !std::strcmp(event.name, "doc"))
                       _exit(tqtest::kPlannedStop);
               };
               path_call("files.mv", {str(a + "/doc"), str(dst + "/doc")});
               return 3;
           }) == tqtest::kPlannedStop;
}

// The stopped copy from a over the pair at docs and the stopped move from a
// into dst, run again as they were: what is not whole after them.
std::string same_lines_finish(const std::string &a, const std::string &docs, const std::string &dst)
{
    std::string failures;
    const std::string copied =
        error_text(path_call("files.cp", {str(a + "/notes"), str(docs + "/notes")}));
    const std::string moved =
        error_text(path_call("files.mv", {str(a + "/doc"), str(dst + "/doc")}));
    if (!copied.empty() || !moved.empty())
        failures += "the same lines: '" + copied + "', '" + moved + "'; ";
    if (names_in(docs) != std::vector<std::string>({"._notes", "notes"}) ||
        read_file(docs + "/notes") != pattern(300000, 4) ||
        read_file(docs + "/._notes") != bytes("new fork"))
        failures += "the copy is not whole; ";
    if (read_file(dst + "/doc") != pattern(5000, 7) || std::filesystem::exists(a + "/doc") ||
        names_in(dst) != std::vector<std::string>({"doc"}))
        failures += "the move is not done; ";
    return failures;
}

// A listing of folder in a run of its own, with what it said on standard
// error in *said where asked: whether it went.
bool listed(const std::string &folder, const std::string &said_file = "",
            std::string *said = nullptr)
{
    const bool ok = tqtest::in_fresh_process([&] {
                        files_register();
                        if (!said_file.empty()) {
                            int fd = open(said_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                            if (fd < 0 || dup2(fd, 2) != 2)
                                return 2;
                            close(fd);
                        }
                        return error_text(path_call("files.ls", {str(folder)})).empty() ? 0 : 1;
                    }) == 0;
    if (said) {
        const std::vector<uint8_t> text = read_file(said_file);
        said->assign(text.begin(), text.end());
    }
    return ok;
}

// The ledgers in this user's folder of them that were not among before.
std::string ledgers_left(const std::vector<std::string> &before)
{
    std::string left;
    for (const std::string &ledger : names_in(tqtest::own_ledger_folder()))
        if (std::find(before.begin(), before.end(), ledger) == before.end()) {
            const std::vector<uint8_t> text = read_file(tqtest::own_ledger_folder() + "/" + ledger);
            left += "a ledger is left: " + std::string(text.begin(), text.end());
        }
    return left;
}

// Runs check for each kind of stick in a child of its own, EXPECTing it to
// say nothing, skipping the kinds this host cannot mount (check _exits
// kNoStick) and the test where it can mount none.
void each_stick_kind(const std::function<std::string(const filestest::StickKind &)> &check)
{
    std::string skipped;
    for (const filestest::StickKind &kind : filestest::kStickKinds) {
        int status = 0;
        const std::string said =
            tqtest::said_in_child([&] { return check(kind); }, {kNoStick}, &status);
        if (status == kNoStick) {
            skipped += std::string(kind.name) + " ";
            continue;
        }
        EXPECT_EQ(said, "") << kind.name;
    }
    if (!skipped.empty())
        std::printf("no %sstick could be mounted here (root, a mount namespace, loop devices, "
                    "FUSE and the tools are needed)\n",
                    skipped.c_str());
    if (skipped == "exFAT FAT ext4 ")
        GTEST_SKIP() << "no stick of any kind can be mounted here";
}

// A forked file copied over a pair in a stick's folder, stopped between its
// two renames, and a file moved onto the stick, stopped as its source was
// to go; the stick taken out and another of the same kind put in at the
// same place, its folder of the same path listed, and a folder elsewhere;
// the first stick back (a stick on a loop device on another one): the
// listing finishes the pair, the same lines finish the copy and the move,
// and no ledger is left.
TEST_F(StickSwap, AnotherStickAtTheSamePlaceStrikesNothingAndTheStickBackIsReached)
{
    const std::string a = dir.file("a"), where = dir.file("stick");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/notes", pattern(300000, 4)));
    ASSERT_TRUE(write_file(a + "/._notes", bytes("new fork")));
    each_stick_kind([&](const filestest::StickKind &kind) {
        filestest::Stick one{kind, dir.file(std::string(kind.name) + "-a.img"), where, ""};
        filestest::Stick other{kind, dir.file(std::string(kind.name) + "-b.img"), where, ""};
        if (!tqtest::own_mounts() || !one.make() || !other.make())
            _exit(kNoStick);
        const std::string docs = where + "/docs", dst = where + "/dst";
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        // Stick B first: its own docs and dst, made as stick A's are.
        if (!other.put_in())
            _exit(kNoStick);
        bool laid = mkdir(docs.c_str(), 0755) == 0 && mkdir(dst.c_str(), 0755) == 0 &&
                    write_file(docs + "/other", bytes("stick B's"));
        const std::string slot = other.device;
        if (!other.take_out() || !laid)
            return std::string("cannot lay stick B");
        if (!one.put_in(slot) || mkdir(docs.c_str(), 0755) != 0 || mkdir(dst.c_str(), 0755) != 0 ||
            !write_file(docs + "/notes", bytes("old data")) ||
            !write_file(docs + "/._notes", bytes("old fork")) ||
            !write_file(a + "/doc", pattern(5000, 7)))
            return std::string("cannot lay stick A");
        struct stat a_docs = {};
        stat(docs.c_str(), &a_docs);
        // The copy stopped between its renames (the new side file at
        // its name, the data not yet), the move as its source goes.
        std::string failures;
        if (!copy_stopped_between_renames(a, docs))
            failures += "the copy was not stopped between its renames; ";
        if (!move_stopped_at_removal(a, dst))
            failures += "the move was not stopped at its source's removal; ";
        if (!one.take_out())
            return failures + "cannot take stick A out";
        // Stick B in the same slot, its folders of the same paths
        // listed, and a folder elsewhere.
        if (!other.put_in(slot))
            return failures + "cannot put stick B in";
        struct stat b_docs = {};
        stat(docs.c_str(), &b_docs);
        // (Where another test took the slot meanwhile, the sticks
        // differ in their device numbers too: the case is weaker,
        // not wrong.)
        if (std::string(kind.name) == "ext4" &&
            (b_docs.st_dev != a_docs.st_dev || b_docs.st_ino != a_docs.st_ino))
            std::printf("note: stick B's docs is not of stick A's device and number\n");
        for (const std::string &folder : {docs, dst, a})
            if (!listed(folder))
                failures += "listing " + folder + " failed; ";
        if (names_in(docs) != std::vector<std::string>({"other"}))
            failures += "stick B's docs changed; ";
        // Stick A back; through a loop device, on another one.
        if (!other.take_out(true) || !one.put_in())
            return failures + "cannot put stick A back";
        other.release();
        if (kind.loop && one.device == slot)
            std::printf("note: stick A is back on the device it had\n");
        if (!listed(docs))
            failures += "the listing of stick A's docs failed; ";
        const bool fresh = read_file(docs + "/notes") == pattern(300000, 4);
        if (names_in(docs) != std::vector<std::string>({"._notes", "notes"}) ||
            fresh != (read_file(docs + "/._notes") == bytes("new fork")))
            failures += "after the listing, docs holds " + [&] {
                std::string all;
                for (const std::string &n : names_in(docs))
                    all += n + (read_file(docs + "/" + n) == pattern(300000, 4) ||
                                        read_file(docs + "/" + n) == bytes("new fork")
                                    ? " (new) "
                                    : " ");
                return all;
            }() + "; ";
        failures += same_lines_finish(a, docs, dst);
        failures += ledgers_left(ledgers);
        one.take_out();
        return failures;
    });
}

// A stick's byte copy (its image copied whole, as dd copies a stick), made
// before a copy over a pair on it and a move onto it were stopped: on ext4
// of the same volume identity, folder numbers and times as the stick, on
// exFAT and FAT of the same paths. The copy mounted where the stick was, its
// folders listed, and at another place: it holds none of the runs' names,
// and that strikes nothing. The stick back: the listing finishes the pair,
// the same lines the copy and the move, and no ledger is left. Then a copy
// stopped again and the stick's byte copy made after the stop: a listing of
// the copy finishes it there, and says so, naming the folder and the file.
TEST_F(StickSwap, AByteCopyOfTheStickStrikesNothingAndTheStickBackIsFinished)
{
    const std::string a = dir.file("a"), where = dir.file("stick"), elsewhere = dir.file("copy");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/notes", pattern(300000, 4)));
    ASSERT_TRUE(write_file(a + "/._notes", bytes("new fork")));
    each_stick_kind([&](const filestest::StickKind &kind) {
        const std::string image = dir.file(std::string(kind.name) + ".img");
        filestest::Stick one{kind, image, where, ""};
        filestest::Stick before{kind, image + ".before", where, ""};
        filestest::Stick before_there{kind, image + ".before", elsewhere, ""};
        filestest::Stick after{kind, image + ".after", where, ""};
        if (!tqtest::own_mounts() || !one.make() || !one.put_in())
            _exit(kNoStick);
        if (!write_file(a + "/._notes", bytes("new fork")))
            return std::string("cannot lay the fork");
        const std::string docs = where + "/docs", dst = where + "/dst";
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        std::string out;
        auto copy_image = [&](const std::string &to) {
            return tqtest::run("dd if='" + image + "' of='" + to + "' bs=1M 2>/dev/null", &out) ==
                   0;
        };
        if (mkdir(docs.c_str(), 0755) != 0 || mkdir(dst.c_str(), 0755) != 0 ||
            !write_file(docs + "/notes", bytes("old data")) ||
            !write_file(docs + "/._notes", bytes("old fork")) ||
            !write_file(a + "/doc", pattern(5000, 7)) || !one.take_out() ||
            !copy_image(before.image) || !one.put_in())
            return std::string("cannot lay the stick and copy it");
        std::string failures;
        if (!copy_stopped_between_renames(a, where + "/docs"))
            failures += "the copy was not stopped between its renames; ";
        if (!move_stopped_at_removal(a, dst))
            failures += "the move was not stopped at its source's removal; ";
        const std::vector<std::string> stopped = names_in(tqtest::own_ledger_folder());
        if (!one.take_out())
            return failures + "cannot take the stick out";
        for (filestest::Stick *copy : {&before, &before_there}) {
            if (!copy->put_in())
                return failures + "cannot put the copy in at " + copy->where;
            for (const std::string &folder : {copy->where + "/docs", copy->where + "/dst"})
                if (!listed(folder))
                    failures += "listing " + folder + " failed; ";
            if (names_in(copy->where + "/docs") != std::vector<std::string>({"._notes", "notes"}) ||
                read_file(copy->where + "/docs/notes") != bytes("old data") ||
                !names_in(copy->where + "/dst").empty())
                failures += "the copy at " + copy->where + " changed; ";
            if (names_in(tqtest::own_ledger_folder()) != stopped)
                failures += "a listing of the copy at " + copy->where + " let a ledger go; ";
            if (!copy->take_out())
                return failures + "cannot take the copy out";
        }
        if (!one.put_in())
            return failures + "cannot put the stick back";
        if (!listed(docs))
            failures += "the listing of the stick's docs failed; ";
        failures += same_lines_finish(a, docs, dst);
        failures += ledgers_left(ledgers);
        // Stopped again over the pair, now of the new data; the copy of
        // the stick made after the stop.
        if (!write_file(a + "/._notes", bytes("third fork")) ||
            !copy_stopped_between_renames(a, docs) || !one.take_out() || !copy_image(after.image) ||
            !after.put_in())
            return failures + "cannot stop the copy again and copy the stick";
        std::string said;
        if (!listed(docs, dir.file("said"), &said))
            failures += "the listing of the copy made after the stop failed; ";
        if (names_in(docs) != std::vector<std::string>({"._notes", "notes"}) ||
            said.find("'notes' in '" + docs + "'") == std::string::npos)
            failures +=
                "the copy made after the stop was not finished, or not said: '" + said + "'; ";
        after.take_out();
        return failures;
    });
}

// Runs stopped where their ledger shows what they never made: a copy
// stopped between the ledger's line for its temporary and making it, and,
// onto a stick, a folder's move stopped at its last rename, then the same
// line run again. On the disk and on an ext4 stick, a listing (or the same
// line) lets their ledgers go; none is kept for good. On a stick known by
// its path alone (exFAT, FAT through FUSE) the copy's record stays: another
// stick at that place holds none of the run's names either, and the run may
// have made its temporary there (as the next test shows); the move's goes.
TEST_F(StickSwap, ARunStoppedBeforeMakingItsTemporaryLeavesNoLedger)
{
    const std::string a = dir.file("a");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/notes", pattern(3000, 4)));
    ASSERT_TRUE(write_file(a + "/._notes", bytes("new fork")));
    auto check = [&](const std::string &base, bool move, bool by_path) {
        const std::string docs = base + "/docs";
        std::string failures;
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        if (mkdir(docs.c_str(), 0755) != 0 || !write_file(docs + "/notes", bytes("old data")))
            return std::string("cannot lay docs");
        if (tqtest::in_fresh_process([&] {
                files_register();
                hostcall_watch_hook = [](const hostcall_event &event) {
                    if (event.kind == hostcall_kind::open && !event.done && event.name &&
                        !std::strncmp(event.name, ".tq", 3))
                        _exit(tqtest::kPlannedStop);
                };
                path_call("files.cp", {str(a + "/notes"), str(docs + "/notes")});
                return 3;
            }) != tqtest::kPlannedStop)
            failures += "the copy was not stopped before its temporary; ";
        if (names_in(tqtest::own_ledger_folder()) == ledgers)
            failures += "the stop left no ledger; ";
        if (!listed(docs) || !listed(docs))
            failures += "listing docs failed; ";
        if (read_file(docs + "/notes") != bytes("old data"))
            failures += "docs/notes changed; ";
        if (!by_path)
            failures += ledgers_left(ledgers);
        else if (ledgers_left(ledgers).find("side.notes") == std::string::npos)
            failures += "the copy's record went; ";
        // Removed by hand, as a user may while no run is going.
        for (const std::string &ledger : names_in(tqtest::own_ledger_folder()))
            if (std::find(ledgers.begin(), ledgers.end(), ledger) == ledgers.end())
                std::filesystem::remove(tqtest::own_ledger_folder() + "/" + ledger);
        if (!move)
            return failures;
        const std::string tree = a + "/tree";
        if (mkdir(tree.c_str(), 0755) != 0 || !write_file(tree + "/leaf", bytes("leaf")))
            return failures + "cannot lay the tree";
        if (tqtest::in_fresh_process([&] {
                files_register();
                hostcall_watch_hook = [](const hostcall_event &event) {
                    if (event.kind == hostcall_kind::rename && !event.done && event.name &&
                        !std::strcmp(event.name, "tree"))
                        _exit(tqtest::kPlannedStop);
                };
                path_call("files.mv", {str(tree), str(base + "/tree")});
                return 3;
            }) != tqtest::kPlannedStop)
            failures += "the move was not stopped at its last rename; ";
        const std::string again =
            error_text(path_call("files.mv", {str(tree), str(base + "/tree")}));
        if (!again.empty() || read_file(base + "/tree/leaf") != bytes("leaf") ||
            std::filesystem::exists(tree) ||
            names_in(base + "/tree") != std::vector<std::string>({"leaf"}))
            failures += "the same line did not move the tree: '" + again + "'; " + [&] {
                std::string all;
                for (const std::string &n : names_in(base))
                    all += n + " ";
                for (const std::string &n : names_in(base + "/tree"))
                    all += "tree/" + n + " ";
                return all + (std::filesystem::exists(tree) ? "source there" : "");
            }();
        if (!listed(base))
            failures += "listing the stick failed; ";
        return failures + ledgers_left(ledgers);
    };
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    EXPECT_EQ(check(disk, false, false), "") << "on the disk";
    const std::string where = dir.file("stick");
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    each_stick_kind([&](const filestest::StickKind &kind) {
        filestest::Stick stick{kind, dir.file(std::string(kind.name) + ".img"), where, ""};
        if (!tqtest::own_mounts() || !stick.make() || !stick.put_in())
            _exit(kNoStick);
        // (Through fusefat, a folder renamed loses its entries: a folder's
        // move onto such a stick is refused, as the next test shows.)
        const std::string said =
            check(where, std::string(kind.name) != "FAT", std::string(kind.name) != "ext4");
        stick.take_out();
        return said;
    });
}

// Runs stopped on a stick just after making their temporary, before their
// ledger says what they made: a whole-file writer beside an earlier image,
// a copy over a file and a folder moved onto the stick (its holder folder).
// Another stick at the same place, then a byte copy of the stick made before
// the runs, each listed there first: neither holds the runs' names, and the
// ledger cannot tell either from the stick the runs were stopped on, so
// that lets nothing go. The stick back: its first listing takes every
// temporary away, a recursive copy of its folders goes through and no
// ledger is left.
TEST_F(StickSwap, ATemporaryNotToldMadeOutlivesAnotherStickAndGoesWithTheStickBack)
{
    const std::string a = dir.file("a"), where = dir.file("stick"), raw = dir.file("disk.img");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(raw, pattern(64 * 512, 3)));
    ASSERT_TRUE(write_file(a + "/f", pattern(3000, 4)));
    struct Row {
        const char *what;
        const char *folder;
        const char *temp;  // what the temporary's name holds
    } rows[] = {
        {"a whole-file writer", "out", ".run-"},
        {"a copy", "cp", ".tq"},
        {"a folder's move", "mv", ".tq"},
    };
    // Each run stopped just after its temporary was made, as its ledger
    // was to say what it made: whether it was.
    auto stop_runs = [&]() {
        std::string failures;
        for (const Row &row : rows) {
            const std::string at = where + "/" + row.folder, tree = a + "/tree";
            if (std::string(row.folder) == "mv" &&
                (mkdir(tree.c_str(), 0755) != 0 || !write_file(tree + "/leaf", bytes("leaf"))))
                return std::string("cannot lay the tree; ");
            static const char *temp;
            temp = row.temp;
            if (tqtest::in_fresh_process([&] {
                    files_register();
                    hostcall_watch_hook = [](const hostcall_event &event) {
                        const char *line = static_cast<const char *>(event.data);
                        if (event.kind == hostcall_kind::write && !event.done && line &&
                            event.size > 1 && line[0] == 'I' &&
                            memmem(line, event.size, temp, std::strlen(temp)))
                            _exit(tqtest::kPlannedStop);
                    };
                    const std::string folder = row.folder;
                    if (folder == "out")
                        path_call("files.export_raw", {str(raw), str(at + "/s.img")});
                    else if (folder == "cp")
                        path_call("files.cp", {str(a + "/f"), str(at + "/f")});
                    else
                        path_call("files.mv", {str(tree), str(at + "/tree")});
                    return 3;
                }) != tqtest::kPlannedStop)
                failures += std::string(row.what) + " was not stopped after its temporary; ";
            else if (names_in(at).size() != (std::string(row.folder) == "mv" ? 1u : 2u))
                failures += std::string(row.what) + " left no temporary; ";
            std::filesystem::remove_all(tree);
        }
        return failures;
    };
    auto lay = [&]() {
        return mkdir((where + "/out").c_str(), 0755) == 0 &&
               mkdir((where + "/cp").c_str(), 0755) == 0 &&
               mkdir((where + "/mv").c_str(), 0755) == 0 &&
               write_file(where + "/out/s.png", bytes("earlier image")) &&
               write_file(where + "/cp/f", bytes("earlier file"));
    };
    each_stick_kind([&](const filestest::StickKind &kind) {
        // Only a FUSE stick knows its folders by their paths alone: an ext4
        // stick is told from another, and a byte copy of it holds its
        // identity.
        if (std::string(kind.name) == "ext4")
            return std::string();
        const std::string image = dir.file(std::string(kind.name) + ".img");
        filestest::Stick one{kind, image, where, ""};
        filestest::Stick other{kind, image + ".other", where, ""};
        filestest::Stick before{kind, image + ".before", where, ""};
        if (!tqtest::own_mounts() || !one.make() || !other.make() || !other.put_in())
            _exit(kNoStick);
        if (!lay() || !other.take_out() || !one.put_in() || !lay() || !one.take_out())
            return std::string("cannot lay the sticks");
        std::string out;
        if (tqtest::run("dd if='" + image + "' of='" + before.image + "' bs=1M 2>/dev/null",
                        &out) != 0)
            return std::string("cannot copy the stick");
        const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
        std::string failures;
        for (filestest::Stick *medium : {&other, &before}) {
            const std::string with =
                medium == &other ? "another stick: " : "the stick's copy made before: ";
            if (!one.put_in())
                return failures + with + "cannot put the stick in";
            failures += stop_runs();
            const std::vector<std::string> stopped = names_in(tqtest::own_ledger_folder());
            if (!one.take_out() || !medium->put_in())
                return failures + with + "cannot swap the sticks";
            for (const Row &row : rows)
                if (!listed(where + "/" + row.folder))
                    failures += with + "listing " + row.folder + " failed; ";
            if (names_in(tqtest::own_ledger_folder()) != stopped)
                failures += with + "its listing let a ledger go; ";
            if (!medium->take_out() || !one.put_in())
                return failures + with + "cannot put the stick back";
            for (const Row &row : rows) {
                const std::string at = where + "/" + row.folder;
                const std::vector<std::string> left = names_in(at);
                const std::string copied =
                    listed(at) ? error_text(path_call("files.cp",
                                                      {str(at), str(a + "/copy"), val_bool(true)}))
                               : "its listing failed";
                std::filesystem::remove_all(a + "/copy");
                const std::vector<std::string> want =
                    std::string(row.folder) == "out"  ? std::vector<std::string>{"s.png"}
                    : std::string(row.folder) == "cp" ? std::vector<std::string>{"f"}
                                                      : std::vector<std::string>{};
                if (names_in(at) != want || !copied.empty())
                    failures += with + "the stick back: " + row.what + " left " +
                                std::to_string(names_in(at).size()) + " names (of " +
                                std::to_string(left.size()) + " before its listing); the copy: '" +
                                copied + "'; ";
            }
            if (read_file(where + "/out/s.png") != bytes("earlier image") ||
                read_file(where + "/cp/f") != bytes("earlier file"))
                failures += with + "an earlier file changed; ";
            failures += ledgers_left(ledgers);
            if (!one.take_out())
                return failures + with + "cannot take the stick out";
        }
        return failures;
    });
}

// A folder moved onto a FAT stick through fusefat, which loses the entries
// of a folder it renames: the move finds its copy empty under its name
// before its source goes, and is refused with the source whole, nothing of
// it left on the stick but what another put there, and no ledger; the room
// it says the lost entries hold is theirs alone, however much others write
// on the stick meanwhile (another's file written beside, and a note into
// the moved folder, as the copy takes its name, which keeps that folder and
// is named).
TEST_F(StickSwap, AFolderMoveOntoAStickThatLosesARenamedFoldersEntriesKeepsTheSource)
{
    const std::string a = dir.file("a"), where = dir.file("stick"), tree = a + "/tree";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(tree + "/leaf", bytes("leaf")));
    ASSERT_TRUE(write_file(tree + "/sub/inner", pattern(3000, 2)));
    ASSERT_TRUE(write_file(tree + "/sub/large", pattern(4 << 20, 3)));
    static std::string others;  // where the other writes, "" for no other
    std::string held_alone;     // the room said held with no other writing
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "another writing on the stick meanwhile" : "no other writing");
        int status = 0;
        std::string room;
        const std::string said = tqtest::said_in_child(
            [&] {
                filestest::Stick stick{filestest::stick_kind("FAT"), dir.file("fat.img"), where,
                                       ""};
                if (!tqtest::own_mounts() || !stick.make() || !stick.put_in())
                    _exit(kNoStick);
                const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
                std::string failures;
                auto free_room = [&] {
                    struct statvfs fs;
                    return statvfs(where.c_str(), &fs) == 0 ? uint64_t(fs.f_bavail) * fs.f_frsize
                                                            : 0;
                };
                others = other ? where : "";
                hostcall_watch_hook = [](const hostcall_event &event) {
                    if (others.empty() || event.kind != hostcall_kind::rename || !event.done ||
                        !event.name || std::strcmp(event.name, "tree"))
                        return;
                    (void)write_file(others + "/beside", pattern(1 << 20, 4));
                    (void)write_file(others + "/tree/note", bytes("note"));
                    others.clear();
                };
                const uint64_t free_before = free_room();
                const std::string moved =
                    error_text(path_call("files.mv", {str(tree), str(where + "/tree")}));
                hostcall_watch_hook = nullptr;
                // The folder the note keeps is said to hold what the line did
                // not make (fusefat refuses its removal as EPERM).
                const std::string kept =
                    "; '" + where + "/tree' stays: it holds what this line did not make";
                if (moved.find("did not keep what it held") == std::string::npos ||
                    (other && (moved.size() < kept.size() ||
                               moved.compare(moved.size() - kept.size(), kept.size(), kept) != 0)))
                    failures += "the move said '" + moved + "'; ";
                // The stick's room as it was, or the refusal says what stays
                // taken and how it is had back.
                const uint64_t free_after = free_room();
                const size_t at = moved.find(" KiB of the copy stay");
                if (at != std::string::npos && moved.find("fsck.vfat") != std::string::npos)
                    room = moved.substr(moved.rfind("; ", at) + 2, at - moved.rfind("; ", at) - 2);
                if (!other && free_after != free_before &&
                    room != std::to_string((free_before - free_after + 1023) / 1024))
                    failures += "the stick lost " + std::to_string(free_before - free_after) +
                                " bytes of room, and the move said '" + moved + "'; ";
                if (read_file(tree + "/leaf") != bytes("leaf") ||
                    read_file(tree + "/sub/inner") != pattern(3000, 2))
                    failures += "the source is not whole; ";
                const std::vector<std::string> left = names_in(where);
                if (other ? read_file(where + "/beside") != pattern(1 << 20, 4) ||
                                read_file(where + "/tree/note") != bytes("note")
                          : !left.empty())
                    failures += "the stick holds " + std::to_string(left.size()) + " names; ";
                // The folder the note kept stands with the move's record, which
                // the same line run again lets go, keeping both.
                const std::string again =
                    other ? error_text(path_call("files.mv", {str(tree), str(where + "/tree")}))
                          : "";
                if (other && again.find("that no longer matches it") == std::string::npos)
                    failures += "the same line said '" + again + "'; ";
                stick.take_out();
                return failures + ledgers_left(ledgers) + (room.empty() ? "" : "room " + room);
            },
            {kNoStick}, &status);
        if (status == kNoStick)
            GTEST_SKIP() << "no FAT stick can be mounted here (root, a mount namespace, FUSE and "
                            "fusefat are needed)";
        if (!other) {
            held_alone = said;
            EXPECT_EQ(said.rfind("room ", 0), 0u) << said;
        } else {
            EXPECT_EQ(said, held_alone) << "the room said held counts another's";
        }
    }
}

// The same files seen through two mounts, a bindfs view of a folder and
// the folder itself: a copy over a pair stopped between its renames in the
// folder itself, then a listing through the view (which cannot tell that it
// is the same folder, and changes nothing of it nor lets its ledger go),
// then a listing of the folder, which finishes the pair; and a copy stopped
// through the view, then a listing of the folder itself, which is reached
// and finishes it. The same line then leaves the new pair and no ledger.
TEST_F(StickSwap, AViewOfTheSameFilesChangesNothingAndTheFolderItselfIsReached)
{
    const std::string a = dir.file("a"), real = dir.file("real"), view = dir.file("view");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(view.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/notes", pattern(300000, 4)));
    ASSERT_TRUE(write_file(a + "/._notes", bytes("new fork")));
    int status = 0;
    const std::string said = tqtest::said_in_child(
        [&] {
            std::string out;
            if (!tqtest::own_mounts() ||
                tqtest::run("bindfs '" + real + "' '" + view + "' > /dev/null 2>&1", &out) != 0)
                _exit(kNoStick);
            std::string failures;
            for (bool through_view : {false, true}) {
                const std::string row =
                    through_view ? "copied through the view: " : "copied into the folder itself: ";
                const std::string docs = real + "/docs";
                const std::string made = (through_view ? view : real) + "/docs";
                const std::string other = (through_view ? real : view) + "/docs";
                const std::vector<std::string> ledgers = names_in(tqtest::own_ledger_folder());
                std::filesystem::remove_all(docs);
                if (mkdir(docs.c_str(), 0755) != 0 || !write_file(docs + "/notes", bytes("old")) ||
                    !write_file(docs + "/._notes", bytes("old fork")))
                    return row + "cannot lay the pair";
                if (tqtest::in_fresh_process([&] {
                        files_register();
                        hostcall_watch_hook = [](const hostcall_event &event) {
                            if (event.kind == hostcall_kind::rename && event.done && event.name &&
                                !std::strcmp(event.name, "._notes"))
                                _exit(tqtest::kPlannedStop);
                        };
                        path_call("files.cp", {str(a + "/notes"), str(made + "/notes")});
                        return 3;
                    }) != tqtest::kPlannedStop)
                    return row + "the copy was not stopped between its renames";
                const std::vector<std::string> stopped = names_in(docs);
                auto list = [&](const std::string &folder) {
                    return tqtest::in_fresh_process([&] {
                        files_register();
                        return error_text(path_call("files.ls", {str(folder)})).empty() ? 0 : 1;
                    });
                };
                if (!through_view) {
                    if (list(other) != 0)
                        failures += row + "the listing through the view failed; ";
                    if (names_in(docs) != stopped ||
                        names_in(tqtest::own_ledger_folder()) == ledgers)
                        failures += row + "the listing through the view changed it; ";
                }
                if (list(docs) != 0)
                    failures += row + "the listing failed; ";
                const bool fresh = read_file(docs + "/notes") == pattern(300000, 4);
                if (names_in(docs) != std::vector<std::string>({"._notes", "notes"}) ||
                    fresh != (read_file(docs + "/._notes") == bytes("new fork")))
                    failures += row + "the listing left no whole pair; ";
                const std::string again =
                    error_text(path_call("files.cp", {str(a + "/notes"), str(docs + "/notes")}));
                if (!again.empty() ||
                    names_in(docs) != std::vector<std::string>({"._notes", "notes"}) ||
                    read_file(docs + "/notes") != pattern(300000, 4) ||
                    read_file(docs + "/._notes") != bytes("new fork"))
                    failures += row + "the same line left no new pair: " + again + "; ";
                if (names_in(tqtest::own_ledger_folder()) != ledgers)
                    failures += row + "a ledger is left; ";
            }
            tqtest::run("fusermount -u '" + view + "' 2>&1", &out);
            return failures;
        },
        {kNoStick}, &status);
    if (status == kNoStick)
        GTEST_SKIP() << "cannot mount a bindfs view here (root, a mount namespace, /dev/fuse and "
                        "bindfs are needed)";
    EXPECT_EQ(said, "");
}

}  // namespace
