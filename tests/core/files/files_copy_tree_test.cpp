// A tree's copy and its extraction judge every name of the tree, and every
// entry of the destination they would replace or take away, before they
// write anything: a name no copy makes, or an entry the copy would refuse,
// anywhere in it, leaves the destination as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/value.h"
#include "support/object_checks.h"
#include "support/stop_dead.h"

using filestest::bytes;
using filestest::folder_state;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

class TreeCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    TempDir dir;
};

// The tree at tree made afresh of the files given, in that order, each
// holding its own name, and a zip and a tar of it beside it (which keep that
// order): false where the tools fail.
bool lay_tree(const std::string &tree, const std::vector<std::string> &files)
{
    std::filesystem::remove_all(tree);
    std::string members;
    for (const std::string &entry : files) {
        std::filesystem::create_directories(
            std::filesystem::path(tree + "/" + entry).parent_path());
        if (!write_file(tree + "/" + entry, bytes(entry.c_str())))
            return false;
        members += " '" + entry + "'";
    }
    std::string out;
    return tqtest::run("cd '" + tree + "' && rm -f ../t.zip ../t.tar && zip -q ../t.zip" + members +
                           " && tar -cf ../t.tar" + members,
                       &out) == 0;
}

// The three lines that write a tree: the zip and the tar beside it
// extracted, and its host folder copied (what it holds, into the folder).
struct Line {
    const char *what;
    std::string source;
    bool copy;
    // Copied by the engine's tree copy with no record of a caller's (as the
    // file server unpacks an archive for a listing), not by a line.
    bool tree = false;
};

std::vector<Line> lines_of(const std::string &tree)
{
    const std::string beside = std::filesystem::path(tree).parent_path().string();
    return {{"a zip extracted", beside + "/t.zip", false},
            {"a tar extracted", beside + "/t.tar", false},
            {"a host folder copied", tree + "/", true}};
}

// What the line said, writing into the folder into.
std::string run_line(const Line &line, const std::string &into)
{
    char message[VFS_MESSAGE_MAX] = "";
    if (line.tree)
        return files_copy_tree(line.source.c_str(), into.c_str(), nullptr, nullptr, message,
                               sizeof message) == 0
                   ? std::string()
                   : std::string(message);
    return line.copy
               ? error_text(path_call("files.cp", {str(line.source), str(into), val_bool(true)}))
               : error_text(path_call("files.archive.extract", {str(line.source), str(into)}));
}

// Whether what a line said holds want, from its words and the path they
// name on, as far as the line's message goes (a copy's is cut at 255 bytes).
bool tells(const std::string &said, const std::string &want)
{
    const size_t at = said.find(want.substr(0, want.find("': ") + 3));
    const size_t n = at == std::string::npos ? 0 : std::min(want.size(), said.size() - at);
    return n && said.compare(at, n, want, 0, n) == 0;
}

// What a folder and every folder under it hold (folder_state of each).
std::vector<std::string> tree_state(const std::string &folder)
{
    std::vector<std::string> state = folder_state(folder);
    for (const std::string &name : filestest::names_in(folder)) {
        struct stat st;
        const std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string &inner : tree_state(path))
                state.push_back(name + "/" + inner);
    }
    return state;
}

// Each line writing a tree of more files than the run may hold descriptors
// open (a limit the run is given), one after another in one run, and then
// the engine's tree copy with no record of a caller's: each writes the
// whole tree, and a folder's copy holds the same descriptors after as
// before (none of the folders it wrote into).
TEST_F(TreeCopy, TreesOfMoreFilesThanTheRunMayHoldOpenAreWrittenOneAfterAnother)
{
    constexpr int kLimit = 96;
    std::vector<std::string> files;
    for (int i = 0; i < kLimit + 32; i++)
        files.push_back("f" + std::to_string(i % 3) + "/" + std::to_string(i) + ".txt");
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(lay_tree(tree, files));
    // Each file's path in the tree and its bytes.
    auto files_of = [](const std::string &folder) {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                out.push_back(entry.path().string().substr(folder.size()) + " " + [&] {
                    const std::vector<uint8_t> held = tqtest::read_file(entry.path().string());
                    return std::string(held.begin(), held.end());
                }());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> want = files_of(tree);
    const int said = tqtest::in_fresh_process([&] {
        files_register();
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
            filestest::names_in("/proc/self/fd").size() > kLimit / 2)
            return 2;
        limit.rlim_cur = kLimit;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        int written = 0;
        std::vector<Line> lines = lines_of(tree);
        lines.push_back({"a host folder copied as a tree", tree, true, true});
        for (const Line &line : lines) {
            const std::vector<std::string> before = filestest::names_in("/proc/self/fd");
            const std::string into = dir.file("into " + std::to_string(written));
            if (mkdir(into.c_str(), 0755) != 0 || !run_line(line, into).empty() ||
                files_of(into) != want)
                return 3 + written;
            // (An archive read stays open for the next look at it.)
            if (line.copy && filestest::names_in("/proc/self/fd") != before)
                return 1;
            written++;
        }
        return 0;
    });
    EXPECT_EQ(said, 0) << "1: descriptors left open; 2: no limit set; 3 and on: that line failed";
}

// A tree holding a.txt, then a name kept for temporaries (a copy's, a
// checkpoint's; at the top or in a folder), then z.txt, extracted from a zip
// and a tar (which keep that order) or copied from a host folder into a
// folder holding the user's own a.txt: the line says which name it refuses,
// and the folder is as it was, the user's a.txt untouched and nothing else
// made.
TEST_F(TreeCopy, ARefusedNameAnywhereInTheTreeWritesNothing)
{
    const char *refused[] = {".tq12-3.part", "sub/job.run-17.tmp", "sub/deeper/.tq4-5.new.a.part"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        const std::string tree = dir.file("tree");
        ASSERT_TRUE(lay_tree(tree, {"a.txt", name, "z.txt"}));
        for (const Line &line : lines_of(tree)) {
            SCOPED_TRACE(line.what);
            const std::string mine = dir.file("mine");
            std::filesystem::remove_all(mine);
            ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
            ASSERT_TRUE(write_file(mine + "/a.txt", bytes("my own a")));
            const auto before = folder_state(mine);
            const std::string error = run_line(line, mine);
            const std::string last = std::filesystem::path(name).filename().string();
            EXPECT_NE(error.find("refusing entry '" + last + "'"), std::string::npos) << error;
            EXPECT_NE(error.find("the name is kept for temporaries"), std::string::npos) << error;
            EXPECT_EQ(folder_state(mine), before);
            // Nor is a folder the line would have made left.
            const std::string fresh = dir.file("fresh");
            const std::string again = run_line(line, fresh + "/in");
            EXPECT_NE(again.find("the name is kept for temporaries"), std::string::npos) << again;
            EXPECT_FALSE(std::filesystem::exists(fresh));
            std::filesystem::remove_all(fresh);
        }
    }
}

// A tree holding a.txt, then a file (at the top or in sub), then z.txt,
// written by a member of a team into the team's set-group-ID folder (2775)
// holding the member's own a.txt and an entry there that the copy would
// refuse to write: another member's 0664 file at the file's name (which the
// member may write, but a copy of theirs cannot take its owner), a folder at
// a file's name, a file at a folder's name, another member's side file
// beside the member's own file (which the copy, bringing none, would take
// away); and another user's file at the name in a sticky folder (1777, and
// the team's 3775). The
// line says what the copy says as it meets that entry, naming it, and the
// destination is as it was to the byte (names, contents, bits, owners): the
// member's a.txt not replaced, no z.txt made.
TEST_F(TreeCopy, AnEntryTheCopyWouldRefuseAnywhereInTheDestinationWritesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another member's files need root to make";
    const uid_t member = 4242, other = 4244;
    const gid_t team = 4242;  // the member's own group
    // Another user's file where others may write is written into by no
    // writer; in a sticky folder not the member's, which the member may not
    // take it out of, its owner is the one to ask.
    auto theirs_in = [](const char *mode) {
        return "it is user 4244's file in a shared folder (mode " + std::string(mode) + "); " +
               (mode[0] == '0' || mode[0] == '2'
                    ? "choose another name, or remove it first"
                    : "choose another name, or ask its owner (user 4244) to remove it");
    };
    const std::string theirs = theirs_in("2775");
    enum Kind { their_file, own_file, own_folder };
    struct Standing {
        const char *path;
        Kind kind;
        mode_t mode;
    };
    struct Row {
        const char *what;
        const char *file;  // the tree's middle file
        mode_t folder;     // the destination's bits (root's folder, the team's group)
        std::vector<Standing> standing;
        const char *words;  // what the line says: these, the destination's path, then said
        std::string said;
    } rows[] = {
        {"another member's file",
         "notes.txt",
         02775,
         {{"notes.txt", their_file, 0664}},
         "cannot replace '",
         "/notes.txt': " + theirs},
        {"another member's file in a subfolder",
         "sub/notes.txt",
         02775,
         {{"sub/notes.txt", their_file, 0664}},
         "cannot replace '",
         "/sub/notes.txt': " + theirs},
        {"a folder at a file's name",
         "notes.txt",
         02775,
         {{"notes.txt", own_folder, 0755}},
         "cannot create '",
         "/notes.txt': " + std::string(std::strerror(EISDIR))},
        {"a folder at a file's name in a subfolder",
         "sub/notes.txt",
         02775,
         {{"sub/notes.txt", own_folder, 0755}},
         "cannot create '",
         "/sub/notes.txt': " + std::string(std::strerror(EISDIR))},
        {"a file at a folder's name",
         "sub/notes.txt",
         02775,
         {{"sub", own_file, 0644}},
         "cannot create directory '",
         "/sub': " + std::string(std::strerror(EEXIST))},
        {"another member's side file beside the member's own file",
         "notes.txt",
         02775,
         {{"notes.txt", own_file, 0644}, {"._notes.txt", their_file, 0664}},
         "cannot replace AppleDouble header '",
         "/._notes.txt': " + theirs},
        {"another user's file in a sticky folder",
         "notes.txt",
         01777,
         {{"notes.txt", their_file, 0644}},
         "cannot replace '",
         "/notes.txt': " + theirs_in("1777")},
        {"another member's file in the team's sticky folder",
         "notes.txt",
         03775,
         {{"notes.txt", their_file, 0664}},
         "cannot replace '",
         "/notes.txt': " + theirs_in("3775")},
    };
    const std::string tree = dir.file("tree"), mine = dir.file("mine");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(lay_tree(tree, {"a.txt", row.file, "z.txt"}));
        for (const Line &line : lines_of(tree)) {
            SCOPED_TRACE(line.what);
            std::filesystem::remove_all(mine);
            ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
            ASSERT_EQ(chown(mine.c_str(), 0, row.folder & S_IWOTH ? 0 : team), 0);
            ASSERT_EQ(chmod(mine.c_str(), row.folder), 0);
            auto lay = [&](const std::string &path, bool folder, uid_t owner, mode_t mode) {
                if (folder ? mkdir(path.c_str(), 0700) != 0 : !write_file(path, bytes("kept")))
                    return false;
                return chown(path.c_str(), owner,
                             owner == other && row.folder & S_ISVTX ? other : team) == 0 &&
                       chmod(path.c_str(), mode) == 0;
            };
            ASSERT_TRUE(lay(mine + "/a.txt", false, member, 0644));
            for (const Standing &at : row.standing) {
                const std::string path = mine + "/" + at.path;
                // A subfolder is the other member's, open to the team.
                if (std::string(at.path).rfind("sub/", 0) == 0) {
                    ASSERT_TRUE(lay(mine + "/sub", true, other, 02775));
                }
                ASSERT_TRUE(lay(path, at.kind == own_folder, at.kind == their_file ? other : member,
                                at.mode));
            }
            const auto before = tree_state(mine);
            const std::string said =
                filestest::in_child(member, 022, [&] { return run_line(line, mine); });
            const std::string want = row.words + mine + row.said;
            EXPECT_TRUE(tells(said, want)) << said << "\nnot: " << want;
            EXPECT_EQ(tree_state(mine), before);
        }
    }
}

}  // namespace
