// Copies onto a FAT stick mounted through FUSE, a file system that keeps no
// owners and no permission bits (it answers a change of either with
// ENOSYS): a copy replaces a file there as anywhere, the owner it already
// has and the bits it cannot keep asked for by nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bgjob.h"
#include "core/checkpoint.h"
#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/media.h"
#include "core/peripherals/video/display_png.h"
#include "core/storage/hostcall.h"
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

constexpr int kNoStick = 77;

// The data of a line's i-th file, of the pass numbered seed.
std::vector<uint8_t> data_of(size_t i, uint32_t seed)
{
    return pattern(700 + 37 * i, uint32_t(i) + seed);
}

// A checkpoint of data saved at path: "" or why it failed.
std::string save_checkpoint(const std::string &path, const std::vector<uint8_t> &data)
{
    checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
    if (s)
        ckpt_write_blob(s, data.data(), data.size(), "data");
    return s && ckpt_close(s) ? std::string() : std::string(ckpt_write_failure());
}

// A line's files written into folder under names of format, each its
// data_of (as a checkpoint's where asked), their names in *names.
bool write_files(const std::string &folder, int files, const char *format, uint32_t seed,
                 bool checkpoints, std::vector<std::string> *names)
{
    names->clear();
    for (int i = 0; i < files; i++) {
        char name[64];
        std::snprintf(name, sizeof name, format, i);
        names->push_back(name);
        const std::string path = folder + "/" + name;
        if (checkpoints ? !save_checkpoint(path, data_of(size_t(i), seed)).empty()
                        : !write_file(path, data_of(size_t(i), seed)))
            return false;
    }
    return true;
}

// What is wrong with the names left in folder where names are wanted: "" or
// its words.
std::string names_left(const std::string &folder, std::vector<std::string> wanted)
{
    std::vector<std::string> left = names_in(folder);
    std::sort(left.begin(), left.end());
    std::sort(wanted.begin(), wanted.end());
    return left == wanted ? ""
                          : "the folder holds " + std::to_string(left.size()) + " names, not " +
                                std::to_string(wanted.size()) + "; ";
}

class OnAFatStick : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    tqtest::TempDir dir;

    // What body says of the stick (of kind, its image fat.img), mounted at
    // its argument, in a child process; *none where this host cannot mount
    // one.
    std::string on_the_stick(const std::function<std::string(const std::string &)> &body,
                             bool *none, const char *kind = "FAT")
    {
        int status = 0;
        const std::string said = tqtest::said_in_child(
            [&] {
                const std::string where = dir.file("stick");
                filestest::Stick stick{filestest::stick_kind(kind), dir.file("fat.img"), where};
                if (!stick.make_and_put_in())
                    _exit(kNoStick);
                const std::string what = body(where);
                stick.take_away();
                return what;
            },
            {kNoStick}, &status);
        *none = status == kNoStick;
        return said;
    }
};

constexpr const char *kNoStickHere = "cannot mount a FAT stick through fusefat here (needs root, "
                                     "a mount namespace, /dev/fuse, dosfstools and fusefat)";

// A file copied over the owner's own file, a forked file over a pair and a
// folder over an earlier copy of it, each onto the stick: every one goes
// through, leaving the new data, the new side file and nothing else.
TEST_F(OnAFatStick, ACopyReplacesTheOwnersOwnFile)
{
    const std::string a = dir.file("a"), tree = dir.file("tree");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/doc", pattern(20000, 3)));
    ASSERT_TRUE(write_file(a + "/pair", pattern(5000, 4)));
    ASSERT_TRUE(write_file(a + "/._pair", bytes("new fork")));
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(write_file(tree + "/f" + std::to_string(i), pattern(100, uint32_t(i))));
    bool none = false;
    const std::string said = on_the_stick(
        [&](const std::string &where) {
            const std::string b = where + "/b";
            std::string what;
            if (mkdir(b.c_str(), 0755) != 0 || !write_file(b + "/doc", bytes("old data")) ||
                !write_file(b + "/pair", bytes("old data")) ||
                !write_file(b + "/._pair", bytes("old fork")))
                what = "cannot lay the files on the stick; ";
            auto copy = [&](const std::string &from, const std::string &to, bool folder) {
                const std::string error =
                    folder ? error_text(path_call("files.cp", {str(from), str(to), val_bool(true)}))
                           : error_text(path_call("files.cp", {str(from), str(to)}));
                if (!error.empty())
                    what += "copying " + from + ": " + error + "; ";
            };
            copy(a + "/doc", b + "/doc", false);
            copy(a + "/pair", b + "/pair", false);
            copy(tree, b, true);
            copy(tree, b, true);  // over the earlier copy
            if (names_in(b) != std::vector<std::string>({"._pair", "doc", "pair", "tree"}))
                what += "the stick's folder holds something else; ";
            if (read_file(b + "/doc") != pattern(20000, 3) ||
                read_file(b + "/pair") != pattern(5000, 4) ||
                read_file(b + "/._pair") != bytes("new fork"))
                what += "a copy left old data; ";
            for (int i = 0; i < 5; i++)
                if (read_file(b + "/tree/f" + std::to_string(i)) != pattern(100, uint32_t(i)))
                    what += "the folder's copy left f" + std::to_string(i) + " old; ";
            return what;
        },
        &none);
    if (none)
        GTEST_SKIP() << kNoStickHere;
    EXPECT_EQ(said, "");
}

// Every writer of a whole file, over an earlier file on the stick and then
// over its own file again: the stick keeps no bits to give the new file, so
// that none is asked for, and each goes through, leaving its new file and
// nothing beside it. (Each in a folder of its own: fusefat itself hangs in a
// rename over a file that once held a floppy's worth and was cut since.)
TEST_F(OnAFatStick, EveryWholeFileWriterReplacesAnEarlierFile)
{
    const std::string media = dir.file("media");
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(media + "/pick.img", pattern(819200, 5)));
    bool none = false;
    const std::string said = on_the_stick(
        [&](const std::string &where) {
            std::string folder, path;
            struct Whole {
                const char *what;
                std::function<bool()> write;
            } const writers[] = {
                {"a screen save",
                 [&] {
                     return png_save_rows(
                                path.c_str(), 0666, 16, 16,
                                [](void *, uint32_t y, uint8_t *rgba) {
                                    std::memset(rgba, int(y), 16 * 4);
                                },
                                nullptr) == 0;
                 }},
                {"find-media's copy",
                 [&] { return system_find_media(media.c_str(), path.c_str()) == 0; }},
                {"a file made whole (a print)",
                 [&] {
                     char error[BGJOB_RESULT_SIZE] = "";
                     return bgjob_write_file("print", 5, path.c_str(), 0644, error, sizeof error) ==
                            0;
                 }},
                {"a checkpoint save",
                 [&] {
                     checkpoint_t *s = ckpt_open_write(path.c_str(), 1);
                     return s && ckpt_close(s);
                 }},
            };
            std::string what;
            for (const Whole &w : writers) {
                folder = where + "/w" + std::to_string(&w - writers);
                path = folder + "/out";
                if (mkdir(folder.c_str(), 0755) != 0 ||
                    !write_file(path, bytes("the earlier file")))
                    what += "cannot lay the earlier file; ";
                for (int again = 0; again < 2; again++)
                    if (!w.write())
                        what += std::string(w.what) + (again ? " again" : "") + " failed; ";
                if (read_file(path) == bytes("the earlier file"))
                    what += std::string(w.what) + " left the earlier file; ";
                if (names_in(folder) != std::vector<std::string>({"out"}))
                    what += std::string(w.what) + " left something beside its file; ";
            }
            return what;
        },
        &none);
    if (none)
        GTEST_SKIP() << kNoStickHere;
    EXPECT_EQ(said, "");
}

// What a row of the stick's tables writes: a folder's copy, an
// extraction, one file a line, checkpoints; and over earlier files, each
// file removed one a line (kRemoval), the folder holding the copy removed
// (kTreeRemoval), or an extraction into an empty folder failing part-way,
// which takes back the names it made (kFailedExtraction).
enum Writer {
    kFolderCopy,
    kExtraction,
    kCopyALine,
    kCheckpoints,
    kRemoval,
    kTreeRemoval,
    kFailedExtraction
};
// Names of two entries there (a short name takes a long one too), of four,
// and of three, whose count leaves the folder's next entry, in turn, at
// every place in a cluster.
constexpr const char *kTwo = "F%04d.TXT", *kThree = "file number %04d.txt",
                     *kFour = "member number %04d of the archive.txt";
struct FatRow {
    Writer writer;
    const char *kind;
    int files;
    const char *names;  // a format of the file's number
};
std::string named(const FatRow &row)
{
    return std::string(row.kind) + ", " + std::to_string(row.files) + " files, writer " +
           std::to_string(int(row.writer));
}

// What a line writes into a folder of a stick through fusefat, a file at a
// time (a folder's copy, an extraction, a copy a line, checkpoints saved
// there), is on the stick as it says: every file its source's bytes,
// nothing beside them, and the stick's own check finds its file system
// clean. (That driver renames or removes a name whose entries lie across
// two of the folder's clusters as if the two lay side by side, into
// whatever follows the first on the disk: a temporary of more entries
// than the room left in a cluster meets it at the 31st file of a folder of
// 2 KiB clusters, the 7th of a floppy's.)
TEST_F(OnAFatStick, WhatALineWritesIsOnTheStickWhole)
{
    const FatRow rows[] = {
        {kFolderCopy, "FAT16 of 2 KiB clusters", 40, kTwo},
        {kFolderCopy, "FAT16 of 16 KiB clusters", 130, kFour},
        {kFolderCopy, "FAT16 of 2 KiB clusters", 100, kThree},
        {kExtraction, "FAT16 of 2 KiB clusters", 100, kFour},
        {kCopyALine, "FAT12 of a 1.44 MB floppy", 40, kTwo},
        {kCheckpoints, "FAT16 of 2 KiB clusters", 40, kTwo},
        {kCheckpoints, "FAT12 of a 1.44 MB floppy", 40, kThree},
    };
    for (const FatRow &row : rows) {
        const std::string case_name = named(row);
        SCOPED_TRACE(case_name);
        const std::string src = dir.file("src"), tar = dir.file("src.tar");
        std::string out;
        // (Each row's stick is made afresh, at a mount point of its own.)
        ASSERT_EQ(tqtest::run("rm -rf '" + src + "' '" + tar + "' '" + dir.file("fat.img") +
                                  "' && rmdir '" + dir.file("stick") + "' 2>/dev/null; true",
                              &out),
                  0);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        std::vector<std::string> names;
        ASSERT_TRUE(write_files(src, row.files, row.names, 1, row.writer == kCheckpoints, &names));
        if (row.writer == kExtraction) {
            ASSERT_EQ(tqtest::run("cd '" + src + "' && tar -cf '" + tar + "' *", &out), 0) << out;
        }
        bool none = false;
        const std::string said = on_the_stick(
            [&](const std::string &where) {
                const std::string to = where + "/d";
                std::string what;
                auto line = [&](const std::string &name, const value_t &answer) {
                    const std::string error = error_text(answer);
                    if (!error.empty())
                        what += name + ": " + error + "; ";
                };
                if (row.writer != kFolderCopy && row.writer != kExtraction &&
                    mkdir(to.c_str(), 0755) != 0)
                    return std::string("cannot make the stick's folder");
                if (row.writer == kFolderCopy)
                    line("the copy", path_call("files.cp", {str(src), str(to), val_bool(true)}));
                if (row.writer == kExtraction)
                    line("the extraction", path_call("files.archive.extract", {str(tar), str(to)}));
                for (size_t i = 0; i < names.size(); i++) {
                    const std::string &name = names[i];
                    if (row.writer == kCopyALine)
                        line(name,
                             path_call("files.cp", {str(src + "/" + name), str(to + "/" + name)}));
                    if (row.writer == kCheckpoints &&
                        !save_checkpoint(to + "/" + name, data_of(i, 1)).empty())
                        what += name + ": the save failed; ";
                }
                size_t wrong = 0;
                for (const std::string &name : names)
                    if (read_file(to + "/" + name) != read_file(src + "/" + name) && !wrong++)
                        what += name + " does not hold its source's bytes; ";
                if (wrong > 1)
                    what += "nor do " + std::to_string(wrong - 1) + " more; ";
                return what + names_left(to, names);
            },
            &none, row.kind);
        if (none)
            GTEST_SKIP() << kNoStickHere;
        EXPECT_EQ(said, "");
        std::string checked;
        EXPECT_EQ(tqtest::run("fsck.vfat -n '" + dir.file("fat.img") + "' 2>&1", &checked), 0)
            << checked;
    }
}

// A line that replaces earlier files in a folder of a stick through
// fusefat, a second time over the same names: a folder's copy, an
// extraction, checkpoints saved again. That driver loses a folder's entries
// when it renames or removes a name that lies across two of its clusters,
// the name a temporary takes as a replacement's too: each line either
// writes every file whole or is refused before it writes, saying why, and
// the stick's own check finds it clean either way.
TEST_F(OnAFatStick, ALineOverEarlierFilesIsWholeOrRefusedBeforeItWrites)
{
    constexpr const char *kWhy = "lies across two of the folder's clusters";
    const FatRow rows[] = {
        {kFolderCopy, "FAT16 of 2 KiB clusters", 40, kTwo},
        {kFolderCopy, "FAT16 of 2 KiB clusters", 100, kThree},
        {kExtraction, "FAT16 of 2 KiB clusters", 100, kFour},
        {kCheckpoints, "FAT16 of 2 KiB clusters", 100, kThree},
        {kCheckpoints, "FAT12 of a 1.44 MB floppy", 40, kThree},
        {kRemoval, "FAT16 of 2 KiB clusters", 100, kThree},
        {kTreeRemoval, "FAT16 of 2 KiB clusters", 100, kThree},
        {kFailedExtraction, "FAT16 of 2 KiB clusters", 100, kThree},
    };
    for (const FatRow &row : rows) {
        SCOPED_TRACE(named(row));
        std::string out;
        ASSERT_EQ(tqtest::run("rm -rf '" + dir.file("a") + "' '" + dir.file("b") + "' '" +
                                  dir.file("fat.img") + "' && rmdir '" + dir.file("stick") +
                                  "' 2>/dev/null; true",
                              &out),
                  0);
        // The earlier files in a/x, the later ones (other bytes, the same
        // names) in b/x; an extraction's from a tar of each.
        std::vector<std::string> names;
        for (const char *pass : {"a", "b"}) {
            const std::string x = dir.file(pass) + "/x";
            ASSERT_EQ(tqtest::run("mkdir -p '" + x + "'", &out), 0);
            ASSERT_TRUE(write_files(x, row.files, row.names, *pass == 'a' ? 1 : 5001,
                                    row.writer == kCheckpoints, &names));
            if (row.writer == kExtraction || row.writer == kFailedExtraction) {
                ASSERT_EQ(tqtest::run("cd '" + x + "' && tar -cf ../x.tar *", &out), 0) << out;
            }
        }
        bool none = false;
        const std::string said = on_the_stick(
            [&](const std::string &where) {
                const std::string to = where + "/d";
                const bool copied = row.writer == kFolderCopy || row.writer == kRemoval ||
                                    row.writer == kTreeRemoval;
                const std::string folder = copied ? to + "/x" : to;
                std::string what;
                if (mkdir(to.c_str(), 0755) != 0)
                    return std::string("cannot make the stick's folder");
                // Whether a name holds a's bytes or b's.
                auto holds = [&](const char *pass, size_t i) {
                    return read_file(folder + "/" + names[i]) ==
                           read_file(dir.file(pass) + "/x/" + names[i]);
                };
                // A whole line's pass: its error, "" where it went through.
                auto line = [&](const char *pass) {
                    const std::string from = dir.file(pass);
                    return copied ? error_text(path_call(
                                        "files.cp", {str(from + "/x"), str(to), val_bool(true)}))
                                  : error_text(path_call("files.archive.extract",
                                                         {str(from + "/x.tar"), str(to)}));
                };
                size_t old = 0;
                if (row.writer == kFailedExtraction) {
                    // What stays is whole and said; the rest is taken back.
                    // It fails at the first file past the 20th made under
                    // its own name (it stands there as it closes), which the
                    // failed file's own take-back meets.
                    static int closes;
                    static std::string at;
                    closes = 0;
                    at = folder;
                    files_copy_fault = [](int step) {
                        if (step != COPY_STEP_CLOSE || ++closes < 20)
                            return 0;
                        int named = 0;
                        for (const std::string &name : names_in(at))
                            named += name.compare(0, 3, ".tq") != 0;
                        return named == closes ? EIO : 0;
                    };
                    const std::string error = line("a");
                    files_copy_fault = nullptr;
                    if (error.empty())
                        what += "the failing extraction went through; ";
                    for (size_t i = 0; i < names.size(); i++) {
                        if (access((folder + "/" + names[i]).c_str(), F_OK) != 0)
                            continue;
                        if (!holds("a", i))
                            what += names[i] + " stays cut; ";
                        if (error.find(names[i]) == std::string::npos ||
                            error.find(kWhy) == std::string::npos)
                            what += names[i] + " stays, unsaid: " + error + "; ";
                    }
                    return what;
                }
                for (const char *pass : {"a", "b"}) {
                    if (row.writer == kRemoval && *pass == 'b') {
                        // Each file removed, one a line, or refused and left whole.
                        std::vector<std::string> kept;
                        for (size_t i = 0; i < names.size(); i++) {
                            const std::string error =
                                error_text(path_call("files.rm", {str(folder + "/" + names[i])}));
                            if (!error.empty() && error.find(kWhy) == std::string::npos)
                                what += names[i] + ": the removal failed: " + error + "; ";
                            if (!error.empty())
                                kept.push_back(names[i]);
                            if (!error.empty() && !holds("a", i) && !old++)
                                what += names[i] + " was kept but holds other bytes; ";
                        }
                        what += names_left(folder, kept);
                        continue;
                    }
                    if (row.writer == kTreeRemoval && *pass == 'b') {
                        // Removed whole, or refused and left as it was.
                        const std::string error = error_text(path_call("files.rm", {str(to)}));
                        if (!error.empty() && error.find(kWhy) == std::string::npos)
                            what += "the folder's removal failed: " + error + "; ";
                        for (size_t i = 0; !error.empty() && i < names.size(); i++)
                            if (!holds("a", i) && !old++)
                                what += names[i] + " was kept but holds other bytes; ";
                        if (!error.empty())
                            what += names_left(folder, names);
                        continue;
                    }
                    if (row.writer != kCheckpoints) {
                        const std::string error = line(pass);
                        if (*pass == 'a' && !error.empty())
                            what += "the first line failed: " + error + "; ";
                        if (*pass == 'b' && !error.empty() && error.find(kWhy) == std::string::npos)
                            what += "the line failed but not for its driver: " + error + "; ";
                        // Refused, it wrote nothing; through, every file is new.
                        const char *wanted = *pass == 'a' || !error.empty() ? "a" : "b";
                        for (size_t i = 0; i < names.size(); i++)
                            if (!holds(wanted, i) && !old++)
                                what += names[i] + " holds neither what the line wrote nor "
                                                   "what it held; ";
                    } else {
                        for (size_t i = 0; i < names.size(); i++) {
                            const std::string error = save_checkpoint(
                                folder + "/" + names[i], data_of(i, *pass == 'a' ? 1 : 5001));
                            if (!error.empty() &&
                                (*pass == 'a' || error.find(kWhy) == std::string::npos))
                                what += names[i] + ": the save failed: " + error + "; ";
                            if (!holds(error.empty() ? pass : "a", i) && !old++)
                                what += names[i] + " holds neither what the save wrote nor "
                                                   "what it held; ";
                        }
                    }
                    what += names_left(folder, names);
                }
                if (old > 1)
                    what += "nor do " + std::to_string(old - 1) + " more; ";

                return what;
            },
            &none, row.kind);
        if (none)
            GTEST_SKIP() << kNoStickHere;
        EXPECT_EQ(said, "");
        std::string checked;
        EXPECT_EQ(tqtest::run("fsck.vfat -n '" + dir.file("fat.img") + "' 2>&1", &checked), 0)
            << checked;
    }
}

// A folder moved off the stick onto the test's disk. fusefat drops a
// renamed folder's entries, so a source set aside there by a rename would
// lose, unseen, a file written into it as the move goes (the move saying it
// was done), and keep taken the room of all it copied; and it refuses a
// folder that holds entries as EPERM. A file written into a source folder
// as the copy takes its name, or once the removal listed that folder, stays
// in the source, the move naming it; with nothing written, the source goes
// and the stick has its room back. So through a view of its mount.
TEST_F(OnAFatStick, AFolderMovedOffItKeepsWhatIsWrittenIntoItsSource)
{
    const std::string moved = dir.file("tree");
    static std::string notes;
    static hostcall_kind kind;
    static const char *call;
    // The stick's own mount, and a view of it that tells of its room as
    // fusefat does.
    for (const char *stick : {"FAT", "FAT16 through a bindfs view"}) {
        SCOPED_TRACE(stick);
        std::filesystem::remove_all(dir.file("stick"));
        std::filesystem::remove_all(dir.file("stick.fat"));
        bool none = false;
        const std::string said = on_the_stick(
            [&](const std::string &where) {
                const std::string tree = where + "/tree";
                // Where a row writes the notes: at the done call of that kind on
                // that name.
                const struct {
                    const char *what;
                    bool write;
                    hostcall_kind kind;
                    const char *call;
                } rows[] = {
                    {"a file written into a source folder as the copy takes its name", true,
                     hostcall_kind::rename, "tree"},
                    {"a file written into a source folder the removal has listed, as it takes its "
                     "last file",
                     true, hostcall_kind::unlink, "z7"},
                    {"nothing written into the source", false, hostcall_kind::rename, "tree"},
                };
                std::string what;
                for (const auto &row : rows) {
                    const std::string at = std::string(row.what) + ": ";
                    std::filesystem::remove_all(moved);
                    std::filesystem::remove_all(tree);
                    struct statvfs before, after;
                    bool laid =
                        statvfs(where.c_str(), &before) == 0 && mkdir(tree.c_str(), 0755) == 0;
                    for (const char *sub : {"/a", "/z"}) {
                        laid = laid && mkdir((tree + sub).c_str(), 0755) == 0;
                        for (uint32_t i = 0; i < 8; i++)
                            laid = laid && write_file(tree + sub + sub + std::to_string(i),
                                                      pattern(3000, i));
                    }
                    if (!laid) {
                        what += at + "cannot lay the tree on the stick; ";
                        continue;
                    }
                    notes = row.write ? tree + "/z/notes.txt" : "";
                    kind = row.kind;
                    call = row.call;
                    hostcall_watch_hook = [](const hostcall_event &event) {
                        if (!notes.empty() && event.done && event.kind == kind && event.name &&
                            !std::strcmp(event.name, call))
                            (void)write_file(std::exchange(notes, ""), bytes("notes"));
                    };
                    const std::string line =
                        error_text(path_call("files.mv", {str(tree), str(moved)}));
                    hostcall_watch_hook = nullptr;
                    const std::string expected =
                        row.write
                            ? "files.mv: copied, but failed to remove source '" + tree + "': '" +
                                  tree + "/z/notes.txt' stays: the move did not copy it"
                            : "";
                    if (line != expected)
                        what += at + "said \"" + line + "\"; ";
                    if (row.write && read_file(tree + "/z/notes.txt") != bytes("notes"))
                        what += at + "the notes are lost; ";
                    if (!row.write && std::filesystem::exists(tree))
                        what += at + "the source stays; ";
                    for (const char *sub : {"/a", "/z"})
                        for (uint32_t i = 0; i < 8; i++)
                            if (read_file(moved + sub + sub + std::to_string(i)) !=
                                pattern(3000, i))
                                what += at + "the copy is not whole; ";
                    std::filesystem::remove_all(tree);
                    if (statvfs(where.c_str(), &after) != 0 ||
                        after.f_bfree * after.f_frsize < before.f_bfree * before.f_frsize)
                        what += at + "the stick's room is not given back; ";
                }
                return what;
            },
            &none, stick);
        if (none)
            GTEST_SKIP() << kNoStickHere;
        EXPECT_EQ(said, "");
    }
}

}  // namespace
