// A copy of one file over a name: it never reads what it writes, a new file
// is no more open than its source, the side file beside it is the source's
// own, and every file call of a copy over an existing file that fails leaves
// that file and its side file exactly as they were.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/files/vfs.h"
#include "core/object/value.h"
#include "core/storage/hostfs.h"
#include "support/console_capture.h"
#include "support/fault_at.h"
#include "support/object_checks.h"
#include "support/stop_dead.h"

using filestest::as_ordinary_user;
using filestest::bytes;
using filestest::folder_state;
using filestest::names_in;
using filestest::pattern;
using filestest::str;
using tqtest::error_text;
using tqtest::FaultAt;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder's state (folder_state) without the files' device and inode.
std::vector<std::string> without_inodes(std::vector<std::string> state)
{
    for (std::string &entry : state) {
        size_t from = entry.find(' '), to = entry.find(" mode ");
        if (from != std::string::npos && to != std::string::npos)
            entry.erase(from, to - from);
    }
    return state;
}

// The errno FaultAt gives the call of that kind, as its failure is told.
int error_for(const std::string &kind, int for_writes)
{
    if (kind == "write" || kind == "fsync" || kind == "flush" || kind == "truncate" ||
        kind == "close")
        return for_writes;
    return kind == "chmod" || kind == "chown" ? EPERM : EIO;
}

class FileCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        tqtest::console_clear();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    void TearDown() override { vfs_chdir(saved_cwd.c_str()); }
    TempDir dir;
    std::string saved_cwd = vfs_getcwd();
};

// A destination that is the source, however it is spelt (dots, a hard link,
// a link to it, a name relative to the shell's folder), is refused before
// any file is opened for writing: nothing in the folder changes, by either
// command. Also where the copy would write in place: a folder its user
// cannot write into, and another owner's file in a sticky folder.
TEST_F(FileCopy, ADestinationThatIsTheSourceIsRefusedBeforeAnythingIsWritten)
{
    std::string own = dir.file("own"), f = own + "/f";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(f, pattern(5000, 1)));
    ASSERT_TRUE(write_file(own + "/._f", bytes("fork")));
    ASSERT_EQ(link(f.c_str(), (own + "/hard").c_str()), 0);
    ASSERT_EQ(symlink("f", (own + "/soft").c_str()), 0);
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);
    struct Row {
        const char *method;
        std::string src, dst;
    } rows[] = {
        {"files.cp", f, own + "/./f"},      {"files.cp", "own/f", "./own/f"},
        {"files.cp", "own/f", "own"},       {"files.cp", f, own + "/../own/f"},
        {"files.import", f, own + "/hard"}, {"files.cp", own + "/hard", f},
        {"files.cp", f, own + "/soft"},     {"files.import", own + "/soft", "own/./f"},
    };
    const auto before = folder_state(own);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.src + " " + row.dst);
        FaultAt calls(0);
        std::string error = error_text(path_call(row.method, {str(row.src), str(row.dst)}));
        EXPECT_EQ(error.rfind("cp: '", 0), 0u) << error;
        EXPECT_NE(error.find("' are the same file"), std::string::npos) << error;
        EXPECT_EQ(calls.count(), 0) << "a file call that makes or changes files";
        EXPECT_EQ(folder_state(own), before);
    }
    EXPECT_EQ(tqtest::console_text(), "");

    // As a user that cannot write into the folder, or replace another
    // owner's file in a sticky one: the copy would write in place.
    std::string ro = dir.file("ro"), shared = dir.file("shared");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(ro + "/f", pattern(3000, 2)));
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(shared + "/theirs", pattern(3000, 3)));
    ASSERT_EQ(chmod((shared + "/theirs").c_str(), 0666), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(ro.c_str(), 4242, 4242), 0);
        ASSERT_EQ(chown((ro + "/f").c_str(), 4242, 4242), 0);
    }
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    const auto ro_before = folder_state(ro), shared_before = folder_state(shared);
    std::string report;
    bool reached = as_ordinary_user(
        dir.path(),
        [&] {
            std::string out;
            std::vector<std::pair<std::string, std::string>> pairs = {{ro + "/f", ro + "/./f"}};
            if (geteuid() != 0 && getuid() == 4242)
                pairs.push_back({shared + "/theirs", shared + "/./theirs"});
            for (const auto &[from, to] : pairs) {
                char message[512] = "";
                int rc = files_cp(from.c_str(), to.c_str(), false, message, sizeof message);
                std::string want = "cp: '" + from + "' and '" + to + "' are the same file";
                if (rc == 0 || message != want)
                    out += to + ": said '" + message + "', not '" + want + "'\n";
            }
            return out;
        },
        &report);
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);
    if (!reached)
        GTEST_SKIP() << "an unprivileged user cannot reach " << dir.path();
    EXPECT_EQ(report, "");
    EXPECT_EQ(folder_state(shared), shared_before);
    EXPECT_EQ(folder_state(ro), ro_before);
}

// A new copy takes its source's permission bits (never its set-id bits),
// narrowed by the umask, and so does a new side file its source's side
// file's; a file replaced keeps its own, however open or private the
// source. Both commands.
TEST_F(FileCopy, ANewCopyIsNoMoreOpenThanItsSource)
{
    struct Row {
        mode_t source, mask, made;
    } rows[] = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0755, 022, 0755},  {0644, 077, 0600},
        {0666, 0, 0666},   {0444, 022, 0444}, {04755, 022, 0755},
    };
    std::string src = dir.file("src"), side = dir.file("._src");
    ASSERT_TRUE(write_file(src, bytes("secret")));
    ASSERT_TRUE(write_file(side, bytes("fork")));
    ASSERT_EQ(chmod(side.c_str(), 0660), 0);
    for (const char *method : {"files.cp", "files.import"})
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(method) + " of a " + std::to_string(row.source) +
                         " file, umask " + std::to_string(row.mask));
            ASSERT_EQ(chmod(src.c_str(), row.source), 0);
            std::string made = dir.file("made"), kept = dir.file("kept");
            ASSERT_TRUE(write_file(kept, bytes("old")));
            ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
            mode_t mask = umask(row.mask);
            std::string made_error = error_text(path_call(method, {str(src), str(made)}));
            std::string kept_error = error_text(path_call(method, {str(src), str(kept)}));
            umask(mask);
            EXPECT_EQ(made_error, "");
            EXPECT_EQ(kept_error, "");
            EXPECT_EQ(read_file(made), bytes("secret"));
            EXPECT_EQ(mode_of(made), row.made);
            EXPECT_EQ(mode_of(dir.file("._made")), 0660 & ~row.mask);
            EXPECT_EQ(read_file(kept), bytes("secret"));
            EXPECT_EQ(mode_of(kept), 0604u);
            for (const char *name : {"made", "._made", "kept", "._kept"})
                ASSERT_EQ(unlink(dir.file(name).c_str()), 0) << name;
        }
}

// Every folder a copy makes takes its source folder's bits narrowed by the
// umask, however private, and is filled all the same where those bits shut
// its owner out: also for an ordinary user (whom the bits bind, as they do
// not bind root) under a umask without the owner's write bit.
TEST_F(FileCopy, ACopiedFolderIsNoMoreOpenThanItsSource)
{
    struct Row {
        mode_t top, inner, mask, made_top, made_inner;
        bool ordinary_user;
    } rows[] = {
        {0700, 0750, 022, 0700, 0750, false}, {0777, 0755, 022, 0755, 0755, false},
        {0755, 0711, 077, 0700, 0700, false}, {0555, 0500, 022, 0555, 0500, false},
        {0750, 0770, 0, 0750, 0770, false},   {0755, 0750, 0277, 0500, 0500, true},
        {0755, 0755, 0222, 0555, 0555, true},
    };
    // The ordinary user's folder, where that user makes and copies.
    const std::string home = dir.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.c_str(), 4242, 4242), 0);
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.ordinary_user ? "an ordinary user's " : "") +
                     std::to_string(row.top) + " over " + std::to_string(row.inner) + ", umask " +
                     std::to_string(row.mask));
        const std::string at = row.ordinary_user ? home : dir.path();
        const std::string secret = at + "/secret", copy = at + "/copy";
        for (const std::string &folder : {secret, copy})
            if (access(folder.c_str(), F_OK) == 0) {
                std::filesystem::permissions(folder, std::filesystem::perms::all);
                std::filesystem::permissions(folder + "/sub", std::filesystem::perms::all);
                std::filesystem::remove_all(folder);
            }
        ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((secret + "/sub").c_str(), 0700), 0);
        ASSERT_TRUE(write_file(secret + "/sub/notes.txt", bytes("notes")));
        if (row.ordinary_user && geteuid() == 0) {
            for (const std::string &entry : {secret, secret + "/sub", secret + "/sub/notes.txt"})
                ASSERT_EQ(chown(entry.c_str(), 4242, 4242), 0);
        }
        ASSERT_EQ(chmod((secret + "/sub").c_str(), row.inner), 0);
        ASSERT_EQ(chmod(secret.c_str(), row.top), 0);
        auto copy_it = [&] {
            mode_t mask = umask(row.mask);
            std::string error =
                error_text(path_call("files.cp", {str(secret), str(copy), val_bool(true)}));
            umask(mask);
            return error;
        };
        std::string error;
        if (row.ordinary_user) {
            if (!as_ordinary_user(home, copy_it, &error))
                continue;  // that user cannot reach the test's folder
        } else {
            error = copy_it();
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(mode_of(copy), row.made_top);
        EXPECT_EQ(mode_of(copy + "/sub"), row.made_inner);
        std::filesystem::permissions(copy, std::filesystem::perms::all);
        std::filesystem::permissions(copy + "/sub", std::filesystem::perms::all);
        EXPECT_EQ(read_file(copy + "/sub/notes.txt"), bytes("notes"));
    }
}

// Copied alone, a file brings the side file beside it and no other: over a
// name with a side file, that side file is the source's, or gone when the
// source has none; a folder's copy carries side files as its entries.
TEST_F(FileCopy, ACopiedFileCarriesItsOwnSideFileAndNoOther)
{
    std::string a = dir.file("a"), b = dir.file("b");
    struct Row {
        bool source_side, old_side;
    } rows[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const Row &row : rows)
        for (bool into_folder : {false, true}) {
            SCOPED_TRACE(std::string(row.source_side ? "a" : "no") + " side file copied over " +
                         (row.old_side ? "one" : "none") +
                         (into_folder ? ", into the folder" : ""));
            ASSERT_EQ(hostfs_remove_tree(a.c_str()), 0);
            ASSERT_EQ(hostfs_remove_tree(b.c_str()), 0);
            ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
            ASSERT_TRUE(write_file(a + "/x", bytes("new data")));
            ASSERT_TRUE(write_file(b + "/x", bytes("old data")));
            if (row.source_side) {
                ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
            }
            if (row.old_side) {
                ASSERT_TRUE(write_file(b + "/._x", bytes("old fork")));
            }
            tqtest::console_clear();
            EXPECT_EQ(
                error_text(path_call("files.cp", {str(a + "/x"), str(into_folder ? b : b + "/x")})),
                "");
            EXPECT_EQ(tqtest::console_text(), row.source_side ? "copied 1 file(s), 16 byte(s)\n"
                                                              : "copied 1 file(s), 8 byte(s)\n");
            EXPECT_EQ(read_file(b + "/x"), bytes("new data"));
            if (row.source_side) {
                EXPECT_EQ(names_in(b), (std::vector<std::string>{"._x", "x"}));
                EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
            } else {
                EXPECT_EQ(names_in(b), std::vector<std::string>{"x"});
            }
        }
    // A side file copied to the name it is the side file of stays itself.
    ASSERT_TRUE(write_file(b + "/._x", bytes("a fork")));
    EXPECT_EQ(error_text(path_call("files.cp", {str(b + "/._x"), str(b + "/x")})), "");
    EXPECT_EQ(read_file(b + "/x"), bytes("a fork"));
    EXPECT_EQ(read_file(b + "/._x"), bytes("a fork"));
    ASSERT_TRUE(write_file(b + "/._._x", bytes("its own fork")));
    EXPECT_EQ(error_text(path_call("files.cp", {str(b + "/._x"), str(b + "/x")})), "");
    EXPECT_EQ(read_file(b + "/._x"), bytes("a fork"));
    EXPECT_EQ(names_in(b), (std::vector<std::string>{"._._x", "._x", "x"}));

    // A folder's copy: each entry once, the side file with the file it is
    // the side file of, as a single file's copy has it.
    ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
    ASSERT_EQ(mkdir(dir.file("c").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir.file("c/._x"), bytes("old fork")));
    tqtest::console_clear();
    EXPECT_EQ(error_text(path_call("files.cp", {str(a + "/"), str(dir.file("c")), val_bool(true)})),
              "");
    EXPECT_EQ(tqtest::console_text(), "copied 1 file(s), 16 byte(s)\n");
    EXPECT_EQ(read_file(dir.file("c/x")), bytes("new data"));
    EXPECT_EQ(read_file(dir.file("c/._x")), bytes("new fork"));
    EXPECT_EQ(names_in(dir.file("c")), (std::vector<std::string>{"._x", "x"}));
}

// In a team's set-group-ID folder (2775), a member's copy over their own x
// beside another member's side file ._x, which the member may write but
// which another made where others may write: with a side file at the source
// (which would replace ._x) or without one (which would take it away), the
// copy is refused before it writes anything, in the same words, and x and
// ._x stay as they were.
TEST_F(FileCopy, AnotherMembersSideFileIsNeitherReplacedNorTakenAway)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another member's files need root to make";
    const uid_t member = 4242, other = 4244;
    const gid_t team = 4242;  // the member's own group
    const std::string team_folder = dir.file("team"), x = team_folder + "/x";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir.file("plain"), bytes("new data")));
    ASSERT_TRUE(write_file(dir.file("paired"), bytes("new data")));
    ASSERT_TRUE(write_file(dir.file("._paired"), bytes("new fork")));
    const std::string said = "cp: cannot replace AppleDouble header '" + team_folder +
                             "/._x': it is user 4244's file in a shared folder (mode 2775)";
    for (const char *source : {"plain", "paired"}) {
        SCOPED_TRACE(source);
        std::filesystem::remove_all(team_folder);
        ASSERT_EQ(mkdir(team_folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(team_folder.c_str(), 0, team), 0);
        ASSERT_EQ(chmod(team_folder.c_str(), 02775), 0);
        ASSERT_TRUE(write_file(x, bytes("my data")));
        ASSERT_EQ(chown(x.c_str(), member, team), 0);
        ASSERT_TRUE(write_file(team_folder + "/._x", bytes("their fork")));
        ASSERT_EQ(chown((team_folder + "/._x").c_str(), other, team), 0);
        ASSERT_EQ(chmod((team_folder + "/._x").c_str(), 0664), 0);
        const auto before = folder_state(team_folder);
        EXPECT_EQ(filestest::in_child(
                      member, 022,
                      [&] {
                          return error_text(path_call("files.cp", {str(dir.file(source)), str(x)}));
                      })
                      .rfind(said, 0),
                  0u);
        EXPECT_EQ(folder_state(team_folder), before);
    }
}

// Every rename from the n-th on fails (0: they are only counted), as on a
// file system that can no longer rename; without links, every link fails as
// on a file system that gives a file one name only (exFAT).
// With only, the n-th rename alone fails; with chmods, so does every chmod
// once a rename failed (what puts a side file back takes its mode then).
struct RenamesFailFrom {
    static inline int seen, from;
    static inline bool links, only, chmods;
    explicit RenamesFailFrom(int n, bool with_links = true, bool just_that = false,
                             bool and_chmods = false)
    {
        seen = 0;
        from = n;
        links = with_links;
        only = just_that;
        chmods = and_chmods;
        hostcall_fault_hook = [](hostcall_kind kind) {
            if (kind == hostcall_kind::link && !links)
                return EPERM;
            if (kind == hostcall_kind::chmod && chmods && from > 0 && seen >= from)
                return EIO;
            if (kind != hostcall_kind::rename)
                return 0;
            ++seen;
            return from > 0 && (only ? seen == from : seen >= from) ? EIO : 0;
        };
    }
    ~RenamesFailFrom() { hostcall_fault_hook = nullptr; }
    RenamesFailFrom(const RenamesFailFrom &) = delete;
    RenamesFailFrom &operator=(const RenamesFailFrom &) = delete;
};

// A copy over a file owned by another user (0640), failed at each of its
// file calls in turn, EIO and ENOSPC alike: the file and its side file stay
// exactly as they were (bytes, inode, mode, owner), nothing is left beside
// them, the source is untouched, and the line says why. Without a failure,
// the new bytes take the old file's mode and owner, and nothing is left
// beside them either, even where the copy's last call fails once. With and
// without side files on either side; also where every rename from one on
// fails.
// A copy to a new name writes it under a temporary and gives it the name
// only where nothing took it meanwhile: a file (or a link) planted there
// while the copy runs is left as it is, and the copy fails saying so, with
// no temporary left.
TEST_F(FileCopy, ANamePlantedWhileACopyRunsIsNotReplaced)
{
    const std::string src = dir.file("src"), dst = dir.file("dst");
    ASSERT_TRUE(write_file(src, pattern(3000, 3)));
    for (const char *planted_as : {"file", "link"}) {
        SCOPED_TRACE(planted_as);
        static std::string at, kind;
        at = dst;
        kind = planted_as;
        files_copy_fault = [](int step) {
            if (step == COPY_STEP_CLOSE && access(at.c_str(), F_OK) != 0) {
                if (kind == "file") {
                    EXPECT_TRUE(write_file(at, bytes("planted")));
                } else {
                    EXPECT_EQ(symlink("elsewhere", at.c_str()), 0);
                }
            }
            return 0;
        };
        std::string error = error_text(path_call("files.cp", {str(src), str(dst)}));
        files_copy_fault = nullptr;
        EXPECT_EQ(error, "cp: cannot replace '" + dst + "': " + std::strerror(EEXIST));
        if (kind == "file") {
            EXPECT_EQ(read_file(dst), bytes("planted"));
        } else {
            EXPECT_EQ(std::filesystem::read_symlink(dst), "elsewhere");
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "src"}));
        ASSERT_EQ(unlink(dst.c_str()), 0);
    }
}

TEST_F(FileCopy, EveryFailingCallOfACopyOverAFileLeavesItWhole)
{
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 4242 : geteuid();
    const gid_t group = root ? 4243 : getegid();
    std::string a = dir.file("a"), b = dir.file("b");
    const std::vector<uint8_t> fresh = pattern(5000, 7);
    struct Variant {
        const char *what;
        bool source_side, old_side;
    } variants[] = {
        {"a side file on both sides", true, true},
        {"no side file on either side", false, false},
        {"a side file beside the old file only", false, true},
        {"a side file beside the source only", true, false},
    };
    auto reset = [&](const Variant &v) {
        ASSERT_EQ(hostfs_remove_tree(a.c_str()), 0);
        ASSERT_EQ(hostfs_remove_tree(b.c_str()), 0);
        ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(a + "/x", fresh));
        if (v.source_side) {
            ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
        }
        ASSERT_TRUE(write_file(b + "/x", bytes("old data")));
        ASSERT_EQ(chmod((b + "/x").c_str(), 0640), 0);
        ASSERT_EQ(chown((b + "/x").c_str(), owner, group), 0);
        if (v.old_side) {
            ASSERT_TRUE(write_file(b + "/._x", bytes("old fork")));
            ASSERT_EQ(chmod((b + "/._x").c_str(), 0604), 0);
            ASSERT_EQ(chown((b + "/._x").c_str(), owner, group), 0);
        }
    };
    auto copy = [&] { return error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")})); };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.what);
        reset(v);
        int calls = 0;
        {
            FaultAt count(0);
            EXPECT_EQ(copy(), "");
            calls = count.count();
        }
        struct stat st;
        EXPECT_EQ(read_file(b + "/x"), fresh);
        ASSERT_EQ(stat((b + "/x").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        if (v.source_side) {
            EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
            ASSERT_EQ(stat((b + "/._x").c_str(), &st), 0);
            if (v.old_side) {
                EXPECT_EQ(st.st_mode & 07777, 0604u);
                EXPECT_EQ(st.st_uid, owner);
                EXPECT_EQ(st.st_gid, group);
            }
        }
        const std::vector<std::string> names =
            v.source_side ? std::vector<std::string>{"._x", "x"} : std::vector<std::string>{"x"};
        EXPECT_EQ(names_in(b), names);
        ASSERT_GT(calls, 0);

        for (int n = 1; n <= calls; n++)
            for (int for_writes : {EIO, ENOSPC}) {
                reset(v);
                const auto before = folder_state(b), source_before = folder_state(a);
                tqtest::console_clear();
                std::string error, kind;
                {
                    FaultAt fault(n, for_writes);
                    error = copy();
                    EXPECT_EQ(fault.failures(), 1);
                    kind = FaultAt::failed();
                }
                int said = error_for(kind, for_writes);
                if (for_writes == ENOSPC && said != ENOSPC)
                    continue;  // the same row as with EIO
                SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " (" +
                             kind + ") failing with " + std::strerror(said));
                EXPECT_EQ(folder_state(a), source_before);
                if (error.empty() && n == calls && v.old_side && kind == "unlink") {
                    // The old side file, set aside, is taken away once the
                    // copy is whole: a removal that fails once is tried
                    // again, and the copy stands with nothing beside it.
                    EXPECT_EQ(read_file(b + "/x"), fresh);
                    EXPECT_EQ(names_in(b), names);
                    continue;
                }
                EXPECT_EQ(error.rfind("cp: ", 0), 0u) << error;
                EXPECT_NE(error.find(std::strerror(said)), std::string::npos) << error;
                EXPECT_EQ(folder_state(b), before);
            }

        // Where the old side file, set aside, cannot be taken away at all
        // once the copy is whole, the copy stands, and says where it is.
        if (v.old_side) {
            reset(v);
            tqtest::console_clear();
            {
                FaultAt fault(calls, EIO, FaultAt::from);
                EXPECT_EQ(copy(), "");
                EXPECT_EQ(FaultAt::failed(), "unlink");
            }
            EXPECT_EQ(read_file(b + "/x"), fresh);
            std::vector<std::string> left = names_in(b);
            ASSERT_EQ(left.size(), names.size() + 1);
            std::string aside = left[v.source_side ? 1 : 0];
            EXPECT_EQ(read_file(b + "/" + aside), bytes("old fork"));
            EXPECT_NE(tqtest::console_text().find("stays as '" + b + "/" + aside +
                                                  "': " + std::strerror(EIO)),
                      std::string::npos)
                << tqtest::console_text();
        }

        // A disk failing from each call on, the clean-up's calls too: a copy
        // that fails leaves the old file exactly as it was, and its side
        // file at its name as it was, but where the data's own switch fails
        // after the side file's took place (two names never change in one
        // step, and putting one back fails too); names of the copy's own
        // temporaries may stay.
        auto pair_in = [](const std::vector<std::string> &state) {
            std::vector<std::string> pair;
            for (const std::string &entry : state)
                if (entry.rfind("x ", 0) == 0 || entry.rfind("._x ", 0) == 0)
                    pair.push_back(entry);
            return pair;
        };
        int mixed = 0;
        for (int n = 1; n <= calls; n++) {
            SCOPED_TRACE("every call from the " + std::to_string(n) + "th of " +
                         std::to_string(calls) + " failing");
            reset(v);
            const auto before = pair_in(folder_state(b));
            std::string error;
            {
                FaultAt fault(n, EIO, FaultAt::from);
                error = copy();
            }
            if (error.empty()) {
                EXPECT_EQ(read_file(b + "/x"), fresh);
                continue;
            }
            const auto after = pair_in(folder_state(b));
            EXPECT_EQ(after.empty() ? "" : after.back(), before.back());  // "x ..." sorts last
            mixed += after != before;
        }
        EXPECT_LE(mixed, 1);

        // A file system that stops renaming part-way, with hard links and
        // without: the side file set aside is put back all the same.
        for (bool links : {true, false}) {
            SCOPED_TRACE(links ? "with hard links" : "without hard links");
            int renames = 0;
            {
                RenamesFailFrom count(0, links);
                reset(v);
                EXPECT_EQ(copy(), "");
                renames = RenamesFailFrom::seen;
            }
            EXPECT_EQ(read_file(b + "/x"), fresh);
            EXPECT_EQ(names_in(b), names);
            for (int n = 1; n <= renames; n++) {
                SCOPED_TRACE("every rename from the " + std::to_string(n) + "th of " +
                             std::to_string(renames) + " failing");
                reset(v);
                const auto before = folder_state(b);
                std::string error;
                {
                    RenamesFailFrom fault(n, links);
                    error = copy();
                }
                EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
                // With one name to a file, the side file is put back as a
                // file of its bytes, owner and mode where it cannot be moved.
                if (links) {
                    EXPECT_EQ(folder_state(b), before);
                } else {
                    EXPECT_EQ(without_inodes(folder_state(b)), without_inodes(before));
                }
            }
            if (links)
                continue;
            // Without hard links, the power lost once the copy failed (with
            // every rename from one on failing, or that one alone): what was
            // put back had reached the disk, the side file kept as a copy
            // too.
            for (bool just_that : {false, true})
                for (int n = 1; n <= renames; n++) {
                    SCOPED_TRACE(std::string(just_that ? "the " : "every rename from the ") +
                                 std::to_string(n) + "th rename of " + std::to_string(renames) +
                                 (just_that ? " alone failing" : " failing") +
                                 ", then the power lost");
                    reset(v);
                    const auto before = without_inodes(folder_state(b));
                    {
                        tqtest::PowerLoss power(b);
                        RenamesFailFrom fault(n, false, just_that);
                        EXPECT_NE(copy(), "");
                        power.revert();
                    }
                    EXPECT_EQ(without_inodes(folder_state(b)), before);
                }
            // What puts the side file back as a new file of its bytes fails
            // to give it its mode: it is no side file put back, and the
            // line says where the old one stays.
            for (int n = 1; n <= renames; n++) {
                SCOPED_TRACE("every rename from the " + std::to_string(n) + "th of " +
                             std::to_string(renames) + " failing, and each chmod after it");
                reset(v);
                const auto before = folder_state(b);
                std::string error;
                {
                    RenamesFailFrom fault(n, false, false, true);
                    error = copy();
                }
                EXPECT_NE(error, "");
                struct stat st;
                if (v.old_side && stat((b + "/._x").c_str(), &st) == 0) {
                    EXPECT_EQ(st.st_mode & 07777, 0604u) << error;
                    EXPECT_EQ(read_file(b + "/._x"), bytes("old fork"));
                } else if (v.old_side) {
                    size_t at = error.find("stays as '");
                    ASSERT_NE(at, std::string::npos) << error;
                    std::string kept = error.substr(at + 10, error.find('\'', at + 10) - at - 10);
                    EXPECT_EQ(read_file(b + "/" + kept), bytes("old fork"));
                } else {
                    EXPECT_EQ(folder_state(b), before);
                }
            }
        }
    }
}

// In a folder its user cannot write into, a copy over the user's own file
// writes in place: the side file beside it then is the source's (written in
// place too) or none, or the copy is refused before it writes, saying why;
// never the new data beside the replaced file's side file.
TEST_F(FileCopy, ACopyWrittenInPlaceKeepsNoReplacedSideFile)
{
    const bool root = geteuid() == 0;
    const uid_t user = root ? 4242 : geteuid();
    std::string src = dir.file("src"), ro = dir.file("ro");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(src + "/with", bytes("new data")));
    ASSERT_TRUE(write_file(src + "/._with", bytes("new fork")));
    ASSERT_TRUE(write_file(src + "/without", bytes("new data")));
    struct Row {
        const char *what, *source;
        const char *old_side;  // NULL for none
        bool theirs;           // the old side file is another owner's
        const char *refusal;   // NULL where the copy takes place
        const char *side_after;
    } rows[] = {
        {"a source without a side file over one", "without", "old fork", false, "Permission denied",
         "old fork"},
        {"a source with a side file over one", "with", "old fork", false, nullptr, "new fork"},
        {"a source with a side file over another owner's", "with", "old fork", true,
         "Permission denied", "old fork"},
        {"a source with a side file over none", "with", nullptr, false, nullptr, nullptr},
        {"a source without a side file over none", "without", nullptr, false, nullptr, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.theirs && !root)
            continue;  // no other owner to give the file to
        if (access(ro.c_str(), F_OK) == 0) {
            ASSERT_EQ(chmod(ro.c_str(), 0755), 0);
            std::filesystem::remove_all(ro);
        }
        ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(ro + "/x", bytes("old data")));
        ASSERT_EQ(chmod((ro + "/x").c_str(), 0644), 0);
        ASSERT_EQ(chown((ro + "/x").c_str(), user, user), 0);
        if (row.old_side) {
            ASSERT_TRUE(write_file(ro + "/._x", bytes(row.old_side)));
            ASSERT_EQ(chmod((ro + "/._x").c_str(), 0644), 0);
            ASSERT_EQ(chown((ro + "/._x").c_str(), row.theirs ? 0 : user, row.theirs ? 0 : user),
                      0);
        }
        ASSERT_EQ(chown(ro.c_str(), user, user), 0);
        ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
        const auto before = folder_state(ro);
        std::string report;
        bool reached = as_ordinary_user(
            ro,
            [&] {
                char message[512] = "";
                int rc = files_cp((src + "/" + row.source).c_str(), (ro + "/x").c_str(), false,
                                  message, sizeof message);
                std::string said = message;
                if (row.refusal)
                    return rc != 0 &&
                                   said.find("AppleDouble header '" + ro + "/._x'") !=
                                       std::string::npos &&
                                   said.find(row.refusal) != std::string::npos
                               ? std::string()
                               : "not refused as it should be: '" + said + "'";
                return rc == 0 ? std::string() : "refused: '" + said + "'";
            },
            &report);
        if (!reached)
            GTEST_SKIP() << "an unprivileged user cannot reach " << ro;
        EXPECT_EQ(report, "");
        if (row.refusal) {
            EXPECT_EQ(folder_state(ro), before);
            continue;
        }
        EXPECT_EQ(read_file(ro + "/x"), bytes("new data"));
        EXPECT_EQ(access((ro + "/._x").c_str(), F_OK) == 0, row.side_after != nullptr);
        if (row.side_after) {
            EXPECT_EQ(read_file(ro + "/._x"), bytes(row.side_after));
        }
    }
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);
}

// The copy over one's own file, as the user running it: "" when every point
// held, else what did not. It takes a new file (another inode) that was on
// the disk before it took the name, and each of its calls that fails leaves
// the old file and its side file as they were.
std::string copy_over_own_file(const std::string &own)
{
    std::string a = own + "/a", b = own + "/b", out;
    const std::vector<uint8_t> fresh = pattern(5000, 9);
    for (bool sides : {true, false}) {
        const std::string what = sides ? "with side files: " : "without side files: ";
        auto reset = [&] {
            std::filesystem::remove_all(a);
            std::filesystem::remove_all(b);
            bool made = mkdir(a.c_str(), 0755) == 0 && mkdir(b.c_str(), 0755) == 0 &&
                        write_file(a + "/x", fresh) && write_file(b + "/x", bytes("old data"));
            if (sides)
                made = made && write_file(a + "/._x", bytes("new fork")) &&
                       write_file(b + "/._x", bytes("old fork"));
            return made;
        };
        auto copy = [&] {
            char message[512] = "";
            int rc =
                files_cp((a + "/x").c_str(), (b + "/x").c_str(), false, message, sizeof message);
            return rc == 0 ? std::string() : std::string(message[0] ? message : "failed");
        };
        if (!reset())
            return what + "cannot set up";
        struct stat before, after;
        stat((b + "/x").c_str(), &before);
        int calls = 0;
        std::vector<std::string> seen;
        {
            tqtest::PowerLoss disk(b);
            FaultAt count(0);
            if (std::string error = copy(); !error.empty())
                return what + "the copy failed: " + error;
            calls = count.count();
            seen = disk.calls();
        }
        stat((b + "/x").c_str(), &after);
        if (after.st_ino == before.st_ino)
            out += what + "written in place, not as a new file\n";
        if (read_file(b + "/x") != fresh)
            out += what + "the copy's bytes are not there\n";
        // The new data reached the disk before its name was given to it.
        auto renamed = std::find(seen.begin(), seen.end(), "rename x");
        bool synced = std::any_of(seen.begin(), renamed, [](const std::string &call) {
            return call.rfind("fsync .tq", 0) == 0 && call.size() > 7 &&
                   call.compare(call.size() - 7, 7, ".x.part") == 0 &&
                   call.find(".side.") == std::string::npos;
        });
        if (renamed == seen.end() || !synced)
            out += what + "the new file took its name unsynced\n";
        for (int n = 1; n <= calls; n++) {
            if (!reset())
                return what + "cannot set up";
            const auto state = folder_state(b);
            std::string error;
            {
                FaultAt fault(n);
                error = copy();
            }
            if (error.empty() && n == calls && sides)
                continue;  // the old side file's removal, tried again
            if (error.empty() || folder_state(b) != state)
                out += what + "call " + std::to_string(n) +
                       " failing: " + (error.empty() ? "the copy succeeded" : "the file changed") +
                       "\n";
        }
    }
    return out;
}

// An ordinary user's copy over their own file is whole or nothing as root's
// is: a new file, synced before it takes the name, and every failing call
// leaves the old one as it was. Run as root too.
TEST_F(FileCopy, AnOrdinaryUsersCopyOverTheirOwnFileTakesANewFile)
{
    std::string own = dir.file("own");
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    EXPECT_EQ(copy_over_own_file(own), "");
    std::filesystem::remove_all(own);
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(own.c_str(), 4242, 4242), 0);
    }
    std::string report;
    if (!as_ordinary_user(
            own, [&] { return copy_over_own_file(own); }, &report))
        GTEST_SKIP() << "an unprivileged user cannot reach " << own;
    EXPECT_EQ(report, "");
}

}  // namespace
