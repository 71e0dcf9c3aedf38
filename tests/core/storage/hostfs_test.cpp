#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/storage/hostfs.h"
#include "core/storage/hostfs_made.h"
#include "core/storage/util.h"
#include "support/fault_at.h"
#include "support/test_support.h"

namespace {

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(HostFs, MkdirCreatesEveryParentAndAcceptsAnExistingPath)
{
    tqtest::TempDir dir;
    std::string chain = dir.file("a/b/c/");
    EXPECT_EQ(hostfs_mkdir_p(chain.c_str()), 0);
    EXPECT_TRUE(is_dir(dir.file("a")));
    EXPECT_TRUE(is_dir(dir.file("a/b/c")));
    EXPECT_EQ(hostfs_mkdir_p(chain.c_str()), 0);
    EXPECT_EQ(hostfs_mkdir_p(""), -EINVAL);

    // The folders made above an output get every bit the umask leaves, so
    // that an ordinary user can go on to write into them.
    const mode_t mask = umask(027);
    EXPECT_EQ(hostfs_mkdir_parent(dir.file("p/q/file.bin").c_str()), 0);
    umask(mask);
    for (const char *made : {"p", "p/q"}) {
        struct stat st = {};
        ASSERT_EQ(stat(dir.file(made).c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << made;
    }
    EXPECT_FALSE(exists(dir.file("p/q/file.bin")));
    EXPECT_EQ(hostfs_mkdir_parent("plain-name"), 0);
    EXPECT_EQ(hostfs_mkdir_parent("/top-level"), 0);

    // A file in the way of a parent ends the walk with its error.
    ASSERT_TRUE(tqtest::write_file(dir.file("blocker"), {1}));
    EXPECT_EQ(hostfs_mkdir_p(dir.file("blocker/x").c_str()), -ENOTDIR);
}

// A recorded folder chain needs a path and a record to keep what it makes
// in: without either it makes nothing.
TEST(HostFs, RecordedFoldersNeedAPathAndARecord)
{
    tqtest::TempDir dir;
    const std::string folder = dir.file("new/inner");
    struct Case {
        const char *path;
        bool record;
    } const cases[] = {{"", true}, {"", false}, {folder.c_str(), false}, {nullptr, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE((c.path ? "'" + std::string(c.path) + "'" : std::string("no path")) +
                     (c.record ? "" : ", no record"));
        hostfs_made_t made;
        EXPECT_EQ(hostfs_mkdir_p_record(c.path, 0777, c.record ? &made : nullptr), -EINVAL);
        EXPECT_TRUE(made.entries.empty());
        EXPECT_TRUE(made.folders.empty());
        EXPECT_TRUE(tqtest::names_in(dir.path()).empty());
        hostfs_made_release(&made);
    }
}

TEST(HostFs, PrivateFoldersAreTheOwnersAloneAndExistingOnesKeepTheirMode)
{
    tqtest::TempDir dir;
    mode_t old_mask = umask(022);
    ASSERT_EQ(mkdir(dir.file("open").c_str(), 0755), 0);
    EXPECT_EQ(hostfs_mkdir_private(dir.file("open/data/checkpoints/").c_str()), 0);
    umask(old_mask);
    struct stat st = {};
    for (const char *made : {"open/data", "open/data/checkpoints"}) {
        ASSERT_EQ(stat(dir.file(made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    ASSERT_EQ(stat(dir.file("open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(hostfs_mkdir_private(""), -EINVAL);
}

// A numbered name is taken only where nothing stands, a link included.
TEST(HostFs, NumberedFilesNeverTakeAnExistingName)
{
    tqtest::TempDir dir;
    std::string stem = dir.file("plus-20240101-120000");
    ASSERT_TRUE(tqtest::write_file(stem + ".mkv", {1}));
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), (stem + "-2.mkv").c_str()), 0);
    char path[512];
    std::vector<std::string> made;
    for (int n = 0; n < 3; n++) {
        int fd = hostfs_create_numbered(stem.c_str(), ".mkv", path, sizeof path, 0666);
        ASSERT_GE(fd, 0) << strerror(-fd);
        close(fd);
        made.push_back(path);
    }
    EXPECT_EQ(made, (std::vector<std::string>{stem + "-3.mkv", stem + "-4.mkv", stem + "-5.mkv"}));
    EXPECT_FALSE(exists(dir.file("nowhere")));
    EXPECT_EQ(tqtest::read_file(stem + ".mkv"), std::vector<uint8_t>{1});
    int fd = hostfs_create_numbered(dir.file("fresh").c_str(), ".pdf", path, sizeof path, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(std::string(path), dir.file("fresh.pdf"));
    EXPECT_EQ(hostfs_create_numbered(stem.c_str(), ".mkv", path, stem.size() + 4, 0666),
              -ENAMETOOLONG);
    EXPECT_EQ(
        hostfs_create_numbered(dir.file("missing/x").c_str(), ".mkv", path, sizeof path, 0666),
        -ENOENT);
}

TEST(HostFs, RemoveTreeTakesEverythingButDoesNotFollowLinks)
{
    tqtest::TempDir dir, outside;
    ASSERT_TRUE(tqtest::write_file(outside.file("keep"), {7}));
    ASSERT_EQ(hostfs_mkdir_p(dir.file("t/sub/deeper").c_str()), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("t/f1"), {1}));
    ASSERT_TRUE(tqtest::write_file(dir.file("t/sub/deeper/f2"), {2}));
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("t/link").c_str()), 0);

    EXPECT_EQ(hostfs_remove_tree(dir.file("t").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("t")));
    EXPECT_TRUE(exists(outside.file("keep")));
    EXPECT_EQ(hostfs_remove_tree(dir.file("t").c_str()), 0);  // already gone
    EXPECT_EQ(hostfs_remove_tree(""), -EINVAL);

    // Named in a folder held open: a link named is the link; a tree goes
    // whole and a link in it stays a link.
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(hostfs_mkdir_p(dir.file("u/sub").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("u/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("top").c_str()), 0);
    EXPECT_EQ(hostfs_remove_tree_at(folder, "top"), 0);
    EXPECT_FALSE(exists(dir.file("top")));
    EXPECT_EQ(hostfs_remove_tree_at(folder, "u"), 0);
    EXPECT_FALSE(exists(dir.file("u")));
    EXPECT_TRUE(exists(outside.file("keep")));
    EXPECT_EQ(hostfs_remove_tree_at(folder, ""), -EINVAL);
    close(folder);

    // Relative to a folder held open: the tree goes from that folder even
    // after a link to another one has taken the folder's name.
    ASSERT_EQ(hostfs_mkdir_p(dir.file("held/t/sub").c_str()), 0);
    ASSERT_EQ(hostfs_mkdir_p(outside.file("t/sub").c_str()), 0);
    ASSERT_TRUE(tqtest::write_file(outside.file("t/sub/f"), {3}));
    int held = open(dir.file("held").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(rename(dir.file("held").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("held").c_str()), 0);
    EXPECT_EQ(hostfs_remove_tree_at(held, "t"), 0);
    EXPECT_FALSE(exists(dir.file("moved/t")));
    EXPECT_TRUE(exists(outside.file("t/sub/f")));
    close(held);
}

// A job removes or renames only the file it made and still holds: never a
// link to it, nor a file put at its name since, nor anything reached
// through a member's link put where its folder stood.
TEST(HostFs, MadeFilesAreRemovedOnlyWhileTheNameIsStillTheirs)
{
    tqtest::TempDir dir;
    std::string made = dir.file("made"), moved = dir.file("moved"), link = dir.file("link");
    ASSERT_TRUE(tqtest::write_file(dir.file("taken"), {1}));
    EXPECT_EQ(hostfs_create_new(dir.file("taken").c_str(), 0666), -EEXIST);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(hostfs_create_new(link.c_str(), 0666), -EEXIST);  // never made through a link
    EXPECT_FALSE(exists(dir.file("nowhere")));

    int fd = hostfs_create_new(made.c_str(), 0666);
    ASSERT_GE(fd, 0);
    struct Case {
        const char *what;
        void (*swap)(const std::string &made, const std::string &moved);
    };
    const Case swaps[] = {
        {"another file at the name",
         [](const std::string &m, const std::string &to) {
             ASSERT_EQ(rename(m.c_str(), to.c_str()), 0);
             ASSERT_TRUE(tqtest::write_file(m, {2}));
         }},
        {"a link to the made file at the name",
         [](const std::string &m, const std::string &to) {
             ASSERT_EQ(rename(m.c_str(), to.c_str()), 0);
             ASSERT_EQ(symlink(to.c_str(), m.c_str()), 0);
         }},
    };
    for (const Case &c : swaps) {
        SCOPED_TRACE(c.what);
        c.swap(made, moved);
        EXPECT_EQ(hostfs_remove_made(made.c_str(), fd), -ESTALE);
        EXPECT_EQ(hostfs_rename_made(made.c_str(), dir.file("elsewhere").c_str(), fd), -ESTALE);
        EXPECT_TRUE(exists(made));
        EXPECT_TRUE(exists(moved));
        EXPECT_FALSE(exists(dir.file("elsewhere")));
        // Put back: the name is the made file's again.
        ASSERT_EQ(unlink(made.c_str()), 0);
        ASSERT_EQ(rename(moved.c_str(), made.c_str()), 0);
    }
    // Its folder's name given to a member's link onto where he moved it:
    // the way to it is refused, not followed, and the file stays.
    const std::string sub = dir.file("sub"), away = dir.file("away");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const int in_sub = hostfs_create_new((sub + "/made").c_str(), 0666);
    ASSERT_GE(in_sub, 0);
    ASSERT_EQ(rename(sub.c_str(), away.c_str()), 0);
    ASSERT_EQ(symlink("away", sub.c_str()), 0);
    ASSERT_EQ(lchown(sub.c_str(), 4242, 4242), 0);
    EXPECT_EQ(hostfs_remove_made((sub + "/made").c_str(), in_sub), -EACCES);
    EXPECT_EQ(hostfs_rename_made((sub + "/made").c_str(), dir.file("elsewhere").c_str(), in_sub),
              -EACCES);
    EXPECT_TRUE(exists(away + "/made"));
    EXPECT_FALSE(exists(dir.file("elsewhere")));
    close(in_sub);
    // Relative names and ones with odd spellings reach the same file.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(hostfs_rename_made("made", (dir.path() + "//renamed").c_str(), fd), 0);
    EXPECT_EQ(hostfs_remove_made((dir.path() + "/./renamed").c_str(), fd), 0);
    EXPECT_FALSE(exists(dir.file("renamed")));
    EXPECT_EQ(hostfs_remove_made("renamed", fd), -ENOENT);
    ASSERT_EQ(chdir("/"), 0);
    close(fd);

    // A temporary file in a folder is new each time, private from its
    // creation whatever the umask, and its name short enough to sit beside
    // any name the folder can hold.
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    mode_t mask = umask(0);
    char first[64], second[64];
    int a = hostfs_create_temp_at(folder, first, sizeof first, 0600);
    int b = hostfs_create_temp_at(folder, second, sizeof second, 0600);
    umask(mask);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STRNE(first, second);
    EXPECT_LT(std::strlen(first), 32u) << first;
    for (const char *name : {(const char *)first, (const char *)second}) {
        struct stat st;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    struct stat st;
    ASSERT_EQ(fstat(a, &st), 0);
    EXPECT_EQ(
        hostfs_rename_made_at(folder, first, "kept", uint64_t(st.st_dev), uint64_t(st.st_ino)), 0);
    EXPECT_EQ(hostfs_remove_made_at(folder, second, uint64_t(st.st_dev), uint64_t(st.st_ino)),
              -ESTALE);
    EXPECT_EQ(hostfs_remove_made_at(folder, "kept", uint64_t(st.st_dev), uint64_t(st.st_ino)), 0);
    EXPECT_EQ(hostfs_remove_made(dir.file(second).c_str(), b), 0);
    for (const char *name : {(const char *)first, (const char *)second, "kept"})
        EXPECT_FALSE(exists(dir.file(name))) << name;
    close(a);
    close(b);
    close(folder);
}

// The calls a copy makes, replaces and clears files with can be failed as a
// failing disk fails them, one at a time: each failure is reported with its
// errno, never taken for success, and leaves the folder as it was.
TEST(HostFs, TheCallsThatMakeReplaceOrClearAFileReportTheirFailure)
{
    tqtest::TempDir dir;
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("old"), {'o'}));
    struct stat old;
    ASSERT_EQ(stat(dir.file("old").c_str(), &old), 0);
    const uint64_t device = uint64_t(old.st_dev), inode = uint64_t(old.st_ino);
    char temp[64];
    struct Row {
        const char *what;
        int error;
        std::function<int()> call;
    } rows[] = {
        {"a temporary", EIO,
         [&] { return hostfs_create_temp_at(folder, temp, sizeof temp, 0600); }},
        {"a rename", EIO,
         [&] { return hostfs_rename_made_at(folder, "old", "new", device, inode); }},
        {"a removal", EIO, [&] { return hostfs_remove_made_at(folder, "old", device, inode); }},
        {"a write", ENOSPC,
         [&] {
             int fd = open(dir.file("old").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             int rc = hostfs_write_full(fd, "more", 4);
             close(fd);
             return rc;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        tqtest::FaultAt fault(1, ENOSPC);
        EXPECT_EQ(row.call(), -row.error);
        EXPECT_EQ(tqtest::FaultAt::failures(), 1);
        EXPECT_EQ(tqtest::read_file(dir.file("old")), std::vector<uint8_t>{'o'});
        EXPECT_FALSE(exists(dir.file("new")));
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"old"});
    }
    close(folder);
}

// A folder chain records each folder it makes, the topmost first, and a
// line's record takes back only what still stands as it was made, the
// newest first: a folder put in a made one's place stays, and so does one
// that was there before, one that holds a file the line did not make (with
// the folders it is in), and a file put at a made file's name, even under
// the same number; the message says which and why.
TEST(HostFs, MadeEntriesAreTakenBackOnlyWhileTheyStandAsMade)
{
    tqtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("there").c_str(), 0777), 0);
    hostfs_made_t made;
    ASSERT_EQ(hostfs_mkdir_p_record(dir.file("there/a/b/").c_str(), 0777, &made), 0);
    ASSERT_EQ(made.entries.size(), 2u);
    EXPECT_EQ(made.folders[made.entries[0].folder].path + "/" + made.entries[0].name,
              dir.file("there/a"));
    EXPECT_EQ(made.entries[1].name, "b");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("there/a").c_str(), &st), 0);
    EXPECT_EQ(made.entries[0].identity.inode, uint64_t(st.st_ino));
    EXPECT_EQ(made.entries[0].identity.device, uint64_t(st.st_dev));
    EXPECT_TRUE(made.entries[0].identity.folder);
    hostfs_made_t again;
    ASSERT_EQ(hostfs_mkdir_p_record(dir.file("there/a/b").c_str(), 0777, &again), 0);
    EXPECT_TRUE(again.entries.empty());  // all there already
    hostfs_made_release(&again);

    // Another's file in the innermost: both stay, with it.
    ASSERT_TRUE(tqtest::write_file(dir.file("there/a/b/f"), {1}));
    hostfs_made_t kept = made;
    for (hostfs_made_folder_t &folder : kept.folders)
        folder.fd = folder.fd >= 0 ? dup(folder.fd) : -1;
    std::string left;
    EXPECT_EQ(hostfs_made_take_back(&kept, &left), -EEXIST);
    EXPECT_EQ(left, "'" + dir.file("there/a/b") + "' and '" + dir.file("there/a") +
                        "' stay: they hold what this line did not make");
    EXPECT_TRUE(exists(dir.file("there/a/b/f")));
    ASSERT_EQ(unlink(dir.file("there/a/b/f").c_str()), 0);

    // A folder put in place of the topmost: it stays, and the made one
    // moved away loses what the line made in it.
    ASSERT_EQ(rename(dir.file("there/a").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("there/a").c_str(), 0777), 0);
    EXPECT_EQ(hostfs_made_take_back(&made, &left), -EEXIST);
    EXPECT_EQ(left,
              "'" + dir.file("there/a") + "' stays: it is no longer what this line made there");
    EXPECT_TRUE(is_dir(dir.file("there/a")));
    EXPECT_FALSE(exists(dir.file("moved/b")));
    EXPECT_TRUE(made.entries.empty() && made.folders.empty());

    // A file made, and another at its name since: where the file system
    // gives the new one the same number (ext4 does, at once), its birth
    // tells it; where it keeps no birth, its times and size.
    const int folder = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("file"), {1, 2}));
    ASSERT_EQ(hostfs_made_add(&made, folder, dir.path().c_str(), "file"), 0);
    const hostfs_identity_t first = made.entries[0].identity;
    ASSERT_EQ(unlink(dir.file("file").c_str()), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("file"), {3, 4}));
    hostfs_identity_t second;
    ASSERT_EQ(hostfs_identity_at(folder, "file", &second), 0);
    EXPECT_FALSE(hostfs_identity_same(first, second));
    if (first.inode == second.inode) {
        EXPECT_NE(first.birth, 0u) << "a number given again, told by nothing";
    }
    EXPECT_EQ(hostfs_made_take_back(&made, &left), -EEXIST);
    EXPECT_EQ(left, "'" + dir.file("file") + "' stays: it is no longer what this line made there");
    EXPECT_TRUE(exists(dir.file("file")));
    hostfs_identity_t unborn = second;
    unborn.birth = 0;
    EXPECT_TRUE(hostfs_identity_same(unborn, unborn));
    for (uint64_t hostfs_identity_t::*field :
         {&hostfs_identity_t::size, &hostfs_identity_t::modified, &hostfs_identity_t::changed,
          &hostfs_identity_t::inode}) {
        hostfs_identity_t other = unborn;
        other.*field += 1;
        EXPECT_FALSE(hostfs_identity_same(unborn, other));
    }
    // A folder without a birth is known by its numbers (its times change as
    // it fills), and taken back only empty.
    hostfs_identity_t filled = unborn;
    filled.folder = true;
    hostfs_identity_t later = filled;
    later.modified += 1;
    later.changed += 1;
    EXPECT_TRUE(hostfs_identity_same(filled, later));

    // All of it still as made: all of it goes, and nothing else, the folders
    // beyond those held open (a process of few descriptors holds 64)
    // reached again from the last held, name by name.
    std::string deep = dir.file("there/c");
    for (int i = 0; i < 80; i++)
        deep += "/d";
    {
        tqtest::FewDescriptors few(256);
        ASSERT_EQ(hostfs_mkdir_p_record(deep.c_str(), 0777, &made), 0);
    }
    ASSERT_EQ(made.folders.back().fd, -1);
    ASSERT_EQ(hostfs_made_add(&made, folder, dir.path().c_str(), "file"), 0);
    EXPECT_EQ(hostfs_made_take_back(&made, &left), 0);
    EXPECT_EQ(left, "");
    EXPECT_FALSE(exists(dir.file("there/c")));
    EXPECT_FALSE(exists(dir.file("file")));
    EXPECT_TRUE(is_dir(dir.file("there/a")));
    close(folder);
}

// A line's record of more folders than it holds open (64, in a process of
// few descriptors), folders it made and folders that stood, the name of
// one past the held ones then given to a link onto where that folder went
// (the user's own: another's is followed no further): each folder past the
// held ones is reached again with no link followed, so that what the line
// made in the one moved stays there, said, and nothing is opened through
// the link; all else it made goes.
TEST(HostFs, FoldersPastTheHeldOnesAreReachedWithNoLinkFollowed)
{
    struct Row {
        const char *what;
        bool made;  // the line made the folders, else they stood
    } rows[] = {{"folders the line made", true}, {"folders that stood", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        tqtest::TempDir dir;
        const std::string top = dir.file("top");
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        hostfs_made_t made;
        std::vector<std::string> folders;
        {
            tqtest::FewDescriptors few(256);
            for (int i = 0; i < 70; i++) {
                const std::string name = "f" + std::to_string(i);
                folders.push_back(top + "/" + name);
                const int held = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE(held, 0);
                ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
                if (row.made) {
                    ASSERT_EQ(hostfs_made_add(&made, held, top.c_str(), name.c_str()), 0);
                }
                close(held);
                const int in = open(folders.back().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE(in, 0);
                ASSERT_TRUE(tqtest::write_file(folders.back() + "/x", {1}));
                ASSERT_EQ(hostfs_made_add(&made, in, folders.back().c_str(), "x"), 0);
                close(in);
            }
        }
        ASSERT_EQ(made.folders.back().fd, -1);
        const std::string moved = dir.file("moved"), last = folders.back();
        ASSERT_EQ(rename(last.c_str(), moved.c_str()), 0);
        ASSERT_EQ(symlink(moved.c_str(), last.c_str()), 0);
        std::string left;
        {
            tqtest::FailThrough link(last);
            EXPECT_EQ(hostfs_made_take_back(&made, &left), -EEXIST);
            EXPECT_EQ(link.tried, 0) << "an open through the link";
        }
        std::string said =
            "'" + last + "/x' stays: its folder is no longer where this line made it";
        if (row.made)
            said = "'" + last + "' stays: it is no longer what this line made there; " + said;
        EXPECT_EQ(left, said);
        EXPECT_TRUE(exists(moved + "/x"));
        std::vector<std::string> standing;
        for (const auto &entry : std::filesystem::directory_iterator(top))
            standing.push_back(entry.path().string());
        std::vector<std::string> want = row.made ? std::vector<std::string>{last} : folders;
        std::sort(standing.begin(), standing.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(standing, want);
        for (size_t i = 0; !row.made && i + 1 < folders.size(); i++)
            EXPECT_FALSE(exists(folders[i] + "/x")) << folders[i];
    }
}

TEST(HostFs, AtomicWriteReplacesWholeOrLeavesTheOldFile)
{
    tqtest::TempDir dir;
    std::string target = dir.file("state.bin");
    std::vector<uint8_t> old_data = {1, 2, 3};
    ASSERT_TRUE(tqtest::write_file(target, old_data));

    // Abandoned by the caller: the old file stays, no temporary file remains.
    hostfs_atomic_t record;
    FILE *f = hostfs_atomic_open(&record, target.c_str(), nullptr, 0666);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(record.temp), target + ".tmp");
    fputs("partial", f);
    EXPECT_EQ(hostfs_atomic_close(&record, false), -EIO);
    EXPECT_EQ(record.stream, nullptr);
    EXPECT_EQ(tqtest::read_file(target), old_data);
    EXPECT_FALSE(exists(target + ".tmp"));
    EXPECT_EQ(hostfs_atomic_close(&record, true), -EINVAL);

    // A process that dies in the middle of a write leaves the old file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        hostfs_atomic_t r;
        FILE *s = hostfs_atomic_open(&r, target.c_str(), ".part", 0666);
        if (s) {
            fputs("half of the new content", s);
            fflush(s);
        }
        _exit(s ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tqtest::read_file(target), old_data);

    std::vector<uint8_t> fresh(5000, 0x5A);
    EXPECT_EQ(hostfs_write_file_atomic(target.c_str(), fresh.data(), fresh.size(), 0666), 0);
    EXPECT_EQ(tqtest::read_file(target), fresh);
    EXPECT_FALSE(exists(target + ".tmp"));
    EXPECT_EQ(hostfs_write_file_atomic(target.c_str(), nullptr, 0, 0666), 0);
    EXPECT_TRUE(tqtest::read_file(target).empty());

    // A rename that cannot happen (the target is a folder) fails and cleans up.
    ASSERT_EQ(hostfs_mkdir_p(dir.file("folder/inner").c_str()), 0);
    EXPECT_LT(hostfs_write_file_atomic(dir.file("folder").c_str(), "x", 1, 0666), 0);
    EXPECT_FALSE(exists(dir.file("folder.tmp")));
    EXPECT_TRUE(is_dir(dir.file("folder/inner")));

    // No folder to write into: the open fails with its errno.
    errno = 0;
    EXPECT_EQ(hostfs_atomic_open(&record, dir.file("none/x").c_str(), nullptr, 0666), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(hostfs_atomic_open(&record, nullptr, nullptr, 0666), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// Whatever stands at the temporary name is never written through: a link of
// either kind is taken away and a new file made; a folder fails the write.
TEST(HostFs, AtomicWriteMakesItsTemporaryFileAfresh)
{
    using tqtest::Planted;
    for (Planted planted : {Planted::HardLink, Planted::SymbolicLink, Planted::Folder}) {
        SCOPED_TRACE(int(planted));
        tqtest::TempDir dir, outside;
        std::string target = dir.file("state.bin"), temp = target + ".tmp";
        std::vector<uint8_t> theirs = {7, 7, 7};
        const std::string mine = outside.file("mine");
        ASSERT_TRUE(tqtest::write_file(mine, theirs));
        ASSERT_TRUE(tqtest::plant(planted, mine, temp));
        struct stat before, after;
        ASSERT_EQ(stat(mine.c_str(), &before), 0);

        int rc = hostfs_write_file_atomic(target.c_str(), "new", 3, 0666);
        EXPECT_EQ(tqtest::read_file(mine), theirs);
        ASSERT_EQ(stat(mine.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 1u);
        if (planted == Planted::Folder) {
            EXPECT_EQ(rc, -EEXIST);
            EXPECT_FALSE(exists(target));
            EXPECT_TRUE(is_dir(temp));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(tqtest::read_file(target), std::vector<uint8_t>({'n', 'e', 'w'}));
            EXPECT_FALSE(exists(temp));
            struct stat written;
            ASSERT_EQ(stat(target.c_str(), &written), 0);
            EXPECT_NE(written.st_ino, before.st_ino);
        }
    }
}

TEST(HostFs, ReadFileUnderACap)
{
    tqtest::TempDir dir;
    std::vector<uint8_t> content(1000);
    for (size_t i = 0; i < content.size(); i++)
        content[i] = uint8_t(i * 7);
    std::string path = dir.file("f.bin");
    ASSERT_TRUE(tqtest::write_file(path, content));

    uint8_t *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(hostfs_read_file(path.c_str(), 1000, &data, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), content);
    util_free(data);

    EXPECT_EQ(hostfs_read_file(path.c_str(), 999, &data, &size), -EFBIG);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(hostfs_read_file(dir.path().c_str(), 1 << 20, &data, &size), -EISDIR);
    EXPECT_EQ(hostfs_read_file(dir.file("missing").c_str(), 1 << 20, &data, &size), -ENOENT);
    EXPECT_EQ(hostfs_read_file("/dev/null", 1 << 20, &data, &size), -EINVAL);

    // A FIFO is refused without blocking on an absent writer.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(hostfs_read_file(fifo.c_str(), 1 << 20, &data, &size), -EINVAL);

    ASSERT_EQ(hostfs_read_file_padded(path.c_str(), 1000, 16, &data, &size), 0);
    EXPECT_EQ(size, 1000u);
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(data[1000 + i], 0);
    util_free(data);

    // Relative to a folder, a link is not read through.
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(symlink(path.c_str(), dir.file("to-f").c_str()), 0);
    EXPECT_EQ(hostfs_read_file_padded_at(folder, "to-f", 1000, 1, &data, &size), -EINVAL);
    ASSERT_EQ(hostfs_read_file_padded_at(folder, "f.bin", 1000, 1, &data, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), content);
    util_free(data);
    close(folder);

    ASSERT_TRUE(tqtest::write_file(dir.file("empty"), {}));
    ASSERT_EQ(hostfs_read_file(dir.file("empty").c_str(), 0, &data, &size), 0);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    util_free(data);

    uint64_t fsize = 0;
    int64_t mtime = 0;
    int fd = hostfs_open_regular(path.c_str(), &fsize, &mtime);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsize, 1000u);
    EXPECT_GT(mtime, 0);
    close(fd);

    // Without following links: a link is no regular file, whatever it leads to.
    ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.file("fifo-link").c_str()), 0);
    fd = hostfs_open_regular(dir.file("link").c_str(), nullptr, nullptr);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(hostfs_open_regular_nofollow(dir.file("link").c_str(), nullptr, nullptr), -EINVAL);
    EXPECT_EQ(hostfs_open_regular_nofollow(dir.file("fifo-link").c_str(), nullptr, nullptr),
              -EINVAL);
    EXPECT_EQ(hostfs_open_regular_nofollow(fifo.c_str(), nullptr, nullptr), -EINVAL);
    fd = hostfs_open_regular_nofollow(path.c_str(), &fsize, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsize, 1000u);
    close(fd);
}

TEST(Util, PathJoinJsonEscapeAndTexts)
{
    struct {
        const char *dir, *name, *want;
    } joins[] = {
        {"/", "x", "/x"},   {"a//", "/x", "a/x"},  {"", "x", "/x"},
        {"///", "x", "/x"}, {"a/b", "c", "a/b/c"},
    };
    char buf[64];
    for (const auto &j : joins) {
        EXPECT_TRUE(util_path_join(buf, sizeof buf, j.dir, j.name)) << j.dir;
        EXPECT_STREQ(buf, j.want) << j.dir << " + " << j.name;
    }
    EXPECT_FALSE(util_path_join(buf, 5, "abc", "de"));  // "abc/de" needs 7

    EXPECT_EQ(util_json_escape("a\x01\"\\/\n\xc3\xa9", buf, sizeof buf), 16);
    EXPECT_STREQ(buf, "a\\u0001\\\"\\\\/\\n\xc3\xa9");
    EXPECT_EQ(util_json_escape("tab\t", buf, 6), 5);
    EXPECT_EQ(util_json_escape("tab\t", buf, 5), -EINVAL);  // one byte short
    EXPECT_EQ(util_json_escape(nullptr, buf, 1), 0);
    char *dup = util_json_escape_dup("q\"");
    EXPECT_STREQ(dup, "q\\\"");
    util_free(dup);

    EXPECT_TRUE(util_str_ends_with_ci("Disk.IMG", ".img"));
    EXPECT_FALSE(util_str_ends_with("Disk.IMG", ".img"));
    EXPECT_FALSE(util_str_ends_with("g", ".img"));
    EXPECT_FALSE(util_str_equal(nullptr, nullptr));
    EXPECT_STREQ(util_error_text(nullptr), "(no error)");

    std::string longer(600, 'z');
    char *text = util_error_printf("%s", longer.c_str());
    EXPECT_EQ(std::strlen(text), 511u);
    util_free(text);
    text = util_asprintf("%d-%s", 42, "x");
    EXPECT_STREQ(text, "42-x");
    util_free(text);

    uint8_t a[300] = {}, b[300] = {};
    util_random_bytes(a, sizeof a);
    util_random_bytes(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace

namespace {

// An output file a user names is written as a shell's redirection writes
// it: a new one takes the bits it is given under the umask, one already
// there is written in place (emptied unless appended to) keeping its bits
// and inode, a link is followed, and a device stays the device it was.
TEST(HostFs, OutputIsMadeWithTheBitsGivenAndWrittenInPlaceWhereAFileIs)
{
    tqtest::TempDir dir;
    mode_t old_mask = umask(022);
    struct Case {
        const char *what;
        const char *name;  // under dir; an absolute path as it is
        mode_t given;
        bool append;
        const char *before;  // content there first; NULL for nothing there
        mode_t before_bits;
        const char *after;
        mode_t after_bits;
    };
    const Case cases[] = {
        {"a new private file", "new-private", 0600, false, nullptr, 0, "out", 0600},
        {"a new file of the user's own", "new-own", HOSTFS_OWN_CONTENT, false, nullptr, 0, "out",
         0644},
        {"a file there is emptied", "there", 0600, false, "old content", 0640, "out", 0640},
        {"a file there is added to", "log", 0600, true, "old ", 0664, "old out", 0664},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        ino_t inode = 0;
        if (c.before) {
            ASSERT_TRUE(tqtest::write_file(path, {c.before, c.before + std::strlen(c.before)}));
            ASSERT_EQ(chmod(path.c_str(), c.before_bits), 0);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            inode = st.st_ino;
        }
        FILE *f = hostfs_fopen_output(path.c_str(), c.given, c.append);
        ASSERT_NE(f, nullptr) << c.what << ": " << std::strerror(errno);
        EXPECT_EQ(std::fputs("out", f), 1);
        EXPECT_EQ(std::fclose(f), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after_bits) << c.what;
        if (inode) {
            EXPECT_EQ(st.st_ino, inode) << c.what << ": replaced, not written in place";
        }
        std::vector<uint8_t> want(c.after, c.after + std::strlen(c.after));
        EXPECT_EQ(tqtest::read_file(path), want) << c.what;
    }
    std::string target = dir.file("target"), link = dir.file("link");
    ASSERT_TRUE(tqtest::write_file(target, {'x'}));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    int fd = hostfs_open_output(link.c_str(), 0600, false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "y", 1), 1);
    close(fd);
    EXPECT_EQ(tqtest::read_file(target), std::vector<uint8_t>{'y'});
    fd = hostfs_open_output("/dev/null", 0600, false);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(hostfs_open_output(dir.file("none/x").c_str(), 0600, false), -ENOENT);
    EXPECT_EQ(hostfs_open_output("", 0600, false), -EINVAL);
    umask(old_mask);
}

// An entry a line made, renamed since by the line (a move's copy taking its
// name), is taken back where it stands now with all it holds once it is
// told renamed, the folders beyond those held open reached by their paths
// under its new name.
TEST(HostFs, AMadeEntryToldRenamedIsTakenBackWhereItStandsNow)
{
    tqtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("holder").c_str(), 0777), 0);
    // Few enough descriptors that the deepest folders are not held open.
    tqtest::FewDescriptors few(256);
    hostfs_made_t made;
    std::string deep = dir.file("holder/tree");
    for (int i = 0; i < 80; i++)
        deep += "/d";
    ASSERT_EQ(hostfs_mkdir_p_record(deep.c_str(), 0777, &made), 0);
    ASSERT_EQ(made.folders.back().fd, -1);
    ASSERT_TRUE(tqtest::write_file(deep + "/f", {1}));
    const int in = open(deep.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(in, 0);
    ASSERT_EQ(hostfs_made_add(&made, in, deep.c_str(), "f"), 0);
    close(in);
    ASSERT_EQ(rename(dir.file("holder/tree").c_str(), dir.file("tree").c_str()), 0);
    const int top = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(top, 0);
    EXPECT_EQ(hostfs_made_renamed(&made, made.entries.size(), top, dir.path().c_str(), "tree"),
              -EINVAL);
    EXPECT_EQ(hostfs_made_renamed(&made, 0, top, dir.path().c_str(), "tree"), 0);
    EXPECT_EQ(made.folders[made.entries[0].folder].path + "/" + made.entries[0].name,
              dir.file("tree"));
    // What a failure says of the folders below it names them where they are.
    const std::string &inner = made.folders[made.entries.back().folder].path;
    EXPECT_EQ(inner.rfind(dir.file("tree/"), 0), 0u) << inner;
    std::string left;
    EXPECT_EQ(hostfs_made_take_back(&made, &left), 0);
    EXPECT_EQ(left, "");
    EXPECT_FALSE(exists(dir.file("tree")));
    EXPECT_TRUE(is_dir(dir.file("holder")));
    close(top);
}

}  // namespace
