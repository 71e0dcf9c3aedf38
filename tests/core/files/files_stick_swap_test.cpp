// Sticks taken out and put in again: two sticks of one kind mounted in turn
// at one mount point (their folders of the same path, on ext4 made alike
// even of the same device and number), and a stick back on another device
// than the one it had. What a run stopped on one stick left is finished
// only on that stick, whichever device or mount it comes back on; a look
// at the other stick, or at any other folder meanwhile, lets nothing of it
// go.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    std::string skipped;
    for (const filestest::StickKind &kind : filestest::kStickKinds) {
        int status = 0;
        const std::string said = tqtest::said_in_child(
            [&] {
                filestest::Stick one{kind, dir.file(std::string(kind.name) + "-a.img"), where, ""};
                filestest::Stick other{kind, dir.file(std::string(kind.name) + "-b.img"), where,
                                       ""};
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
                if (!one.put_in(slot) || mkdir(docs.c_str(), 0755) != 0 ||
                    mkdir(dst.c_str(), 0755) != 0 ||
                    !write_file(docs + "/notes", bytes("old data")) ||
                    !write_file(docs + "/._notes", bytes("old fork")) ||
                    !write_file(a + "/doc", pattern(5000, 7)))
                    return std::string("cannot lay stick A");
                struct stat a_docs = {};
                stat(docs.c_str(), &a_docs);
                // The copy stopped between its renames (the new side file at
                // its name, the data not yet), the move as its source goes.
                std::string failures;
                if (tqtest::in_fresh_process([&] {
                        files_register();
                        hostcall_watch_hook = [](const hostcall_event &event) {
                            if (event.kind == hostcall_kind::rename && event.done && event.name &&
                                !std::strcmp(event.name, "._notes"))
                                _exit(0);
                        };
                        path_call("files.cp", {str(a + "/notes"), str(docs + "/notes")});
                        return 3;
                    }) != 0)
                    failures += "the copy was not stopped between its renames; ";
                if (tqtest::in_fresh_process([&] {
                        files_register();
                        hostcall_watch_hook = [](const hostcall_event &event) {
                            if (event.kind == hostcall_kind::unlink && !event.done && event.name &&
                                !std::strcmp(event.name, "doc"))
                                _exit(0);
                        };
                        path_call("files.mv", {str(a + "/doc"), str(dst + "/doc")});
                        return 3;
                    }) != 0)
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
                    if (tqtest::in_fresh_process([&] {
                            files_register();
                            return error_text(path_call("files.ls", {str(folder)})).empty() ? 0 : 1;
                        }) != 0)
                        failures += "listing " + folder + " failed; ";
                if (names_in(docs) != std::vector<std::string>({"other"}))
                    failures += "stick B's docs changed; ";
                // Stick A back; through a loop device, on another one.
                if (!other.take_out(true) || !one.put_in())
                    return failures + "cannot put stick A back";
                other.release();
                if (kind.loop && one.device == slot)
                    std::printf("note: stick A is back on the device it had\n");
                if (tqtest::in_fresh_process([&] {
                        files_register();
                        return error_text(path_call("files.ls", {str(docs)})).empty() ? 0 : 1;
                    }) != 0)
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
                if (read_file(dst + "/doc") != pattern(5000, 7) ||
                    std::filesystem::exists(a + "/doc") ||
                    names_in(dst) != std::vector<std::string>({"doc"}))
                    failures += "the move is not done; ";
                for (const std::string &ledger : names_in(tqtest::own_ledger_folder()))
                    if (std::find(ledgers.begin(), ledgers.end(), ledger) == ledgers.end()) {
                        const std::vector<uint8_t> text =
                            read_file(tqtest::own_ledger_folder() + "/" + ledger);
                        failures += "a ledger is left: " + std::string(text.begin(), text.end());
                    }
                one.take_out();
                return failures;
            },
            {kNoStick}, &status);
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
    if (skipped.size() > 0 && skipped == "exFAT FAT ext4 ")
        GTEST_SKIP() << "no stick of any kind can be mounted here";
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
                                _exit(0);
                        };
                        path_call("files.cp", {str(a + "/notes"), str(made + "/notes")});
                        return 3;
                    }) != 0)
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
