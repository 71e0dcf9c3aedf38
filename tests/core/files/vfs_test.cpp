// Shell paths and the host backend.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files/files_fixture.h"
#include "core/files/vfs.h"
#include "core/files/vfs_host.h"

using filestest::list;
using tqtest::TempDir;

namespace {

// Restores the current directory the test changed.
struct CwdGuard {
    // Saves the directory as a string of its own before the test changes it. The tests declare the
    // guard after their TempDir, so it is destroyed first and the current directory has moved away
    // before the folder is destroyed.
    std::string saved = vfs_getcwd();
    ~CwdGuard() { vfs_chdir(saved.c_str()); }
};

TEST(Vfs, NormalisesAgainstTheCurrentDirectory)
{
    TempDir dir;
    CwdGuard guard;
    ASSERT_EQ(vfs_chdir("/"), 0);
    struct Case {
        const char *cwd, *path, *want;
    };
    // Empty and "." components are dropped, and ".." removes the one before it, or does nothing at
    // the root. So "a//b/./c/../d" turns into /a/b/c, then /a/b, then /a/b/d. The work is done on
    // the text; the folders need not exist.
    const Case cases[] = {
        {"/", "", "/"},
        {"/", "/..", "/"},
        {"/", "/../..", "/"},
        {"/", "a//b/./c/../d", "/a/b/d"},
        {"/", "../../../etc", "/etc"},
        {"/", "/x/../../y", "/y"},
        {"/", "//a///b//", "/a/b"},
    };
    for (const Case &c : cases) {
        char out[VFS_PATH_MAX];
        ASSERT_EQ(vfs_make_absolute(c.path, out, sizeof out), 0) << c.path;
        EXPECT_STREQ(out, c.want) << c.path;
    }
    // Relative to a directory other than the root: ".." climbs above it.
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);
    char out[VFS_PATH_MAX];
    ASSERT_EQ(vfs_make_absolute("a//b/./c/../d", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir.path() + "/a/b/d");
    ASSERT_EQ(vfs_make_absolute("..", out, sizeof out), 0);
    // The parent is the text before the last slash. For a folder directly under the root that text
    // is empty, and the expected answer is "/".
    EXPECT_EQ(std::string(out), dir.path().substr(0, dir.path().rfind('/')).empty()
                                    ? std::string("/")
                                    : dir.path().substr(0, dir.path().rfind('/')));
}

TEST(Vfs, PathLimits)
{
    // A path may have 128 components but not 129. The longer one is only 258 characters, well
    // below the length accepted further down, so it is the count that refuses it.
    std::string p128, p129;
    for (int i = 0; i < 128; i++)
        p128 += "/a";
    p129 = p128 + "/a";
    char out[VFS_PATH_MAX];
    EXPECT_EQ(vfs_make_absolute(p128.c_str(), out, sizeof out), 0);
    EXPECT_EQ(vfs_make_absolute(p129.c_str(), out, sizeof out), -ENAMETOOLONG);
    // With its slash this path has 1024 characters and is refused; 1023 characters, which leave
    // room for the ending NUL in 1024 bytes, are accepted.
    std::string longname = "/" + std::string(1023, 'x');
    EXPECT_EQ(vfs_make_absolute(longname.c_str(), out, sizeof out), -ENAMETOOLONG);
    EXPECT_EQ(vfs_make_absolute(longname.substr(0, 1023).c_str(), out, sizeof out), 0);
    // One byte cannot hold "/" and its ending NUL.
    EXPECT_EQ(vfs_make_absolute("/", out, 1), -ENAMETOOLONG);
    EXPECT_EQ(vfs_resolve(nullptr, out, sizeof out, nullptr, nullptr, nullptr, 0), -EINVAL);

    char buffer[64];
    char *parts[4];
    EXPECT_EQ(vfs_split_path("//a/bb//c/", buffer, sizeof buffer, parts, 4), 3);
    EXPECT_STREQ(parts[1], "bb");
    EXPECT_EQ(vfs_split_path("///", buffer, sizeof buffer, parts, 4), 0);
    // Five components do not fit four slots, and the call fails instead of returning the first
    // four.
    EXPECT_EQ(vfs_split_path("/a/b/c/d/e", buffer, sizeof buffer, parts, 4), -ENAMETOOLONG);
    // The 64 characters need 65 bytes with their NUL, one more than the buffer has.
    EXPECT_EQ(vfs_split_path(std::string(64, 'a').c_str(), buffer, sizeof buffer, parts, 4),
              -ENAMETOOLONG);
    // The name rsrc counts only as a whole component, so rsrcs is not taken for it.
    EXPECT_TRUE(vfs_path_has_fork_view("/x/a.dsk/partition1/App/rsrc/CODE"));
    EXPECT_FALSE(vfs_path_has_fork_view("/x/rsrcs/finfo"));
}

TEST(Vfs, ChdirRefusesFilesAndKeepsTheDirectory)
{
    TempDir dir;
    CwdGuard guard;
    ASSERT_TRUE(tqtest::write_file(dir.file("t"), {'h', 'i'}));
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);
    EXPECT_EQ(vfs_chdir("t"), -ENOTDIR);
    EXPECT_EQ(vfs_chdir("missing"), -ENOENT);
    // Neither refused change moved the current directory, so the relative "t" below still names
    // the file.
    EXPECT_EQ(std::string(vfs_getcwd()), dir.path());
    // A path running through a file no container claims.
    vfs_stat_t st;
    EXPECT_EQ(vfs_stat((dir.path() + "/t/x").c_str(), &st), -ENOTDIR);
    EXPECT_EQ(vfs_stat("t", &st), 0);
    EXPECT_EQ(st.type, VFS_TYPE_FILE);
    EXPECT_EQ(st.size, 2u);
    EXPECT_EQ(st.in_image, 0);
}

TEST(VfsHost, ListsWithoutDotsAndBoundsNames)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0777), 0);
    EXPECT_TRUE(list(dir.file("empty")).empty());
    std::string n255(255, 'n');
    ASSERT_TRUE(tqtest::write_file(dir.file(n255), {1}));
    auto names = list(dir.path());
    EXPECT_EQ(names.size(), 2u);
    for (const std::string &n : names)
        EXPECT_TRUE(n != "." && n != "..");

    void *handle = nullptr;
    ASSERT_EQ(hostfs_opendir(nullptr, dir.path().c_str(), &handle), 0);
    vfs_dirent_t e;
    int rc, seen = 0;
    // A positive result means an entry, 0 the end and a negative value an error. The loop stops on
    // either of the last two, so rc is checked afterwards.
    while ((rc = hostfs_readdir(handle, &e)) > 0) {
        // Reading a directory fills in no stat data, so a caller has to ask for it separately.
        EXPECT_EQ(e.stat_valid, 0);
        seen++;
    }
    hostfs_closedir(handle);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(hostfs_readdir(nullptr, &e), -EINVAL);
}

TEST(VfsHost, OpenReadRenameAndKinds)
{
    TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file("a"), {1, 2, 3}));
    ASSERT_TRUE(tqtest::write_file(dir.file("b"), {9}));
    void *h = nullptr;
    EXPECT_EQ(hostfs_open(nullptr, dir.path().c_str(), &h), -EISDIR);
    ASSERT_EQ(hostfs_open(nullptr, dir.file("a").c_str(), &h), 0);
    uint8_t buf[8];
    size_t count = 99;
    // Seven bytes past the end are asked for in effect: from offset 1 only two of the three bytes
    // remain. The short read succeeds and count tells its length; at offset 3 it is 0, still
    // without an error.
    EXPECT_EQ(hostfs_pread(h, 1, buf, sizeof buf, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(hostfs_pread(h, 3, buf, sizeof buf, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(hostfs_pread(h, -1, buf, sizeof buf, &count), -EINVAL);
    hostfs_close(h);

    // A socket is neither file nor directory.
    std::string sock = dir.file("s");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    // Binding creates the socket's name in the folder. Where that is not possible the two checks
    // are skipped and the test goes on.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        vfs_stat_t st;
        EXPECT_EQ(hostfs_stat(nullptr, sock.c_str(), &st), -EINVAL);
        EXPECT_EQ(hostfs_open(nullptr, sock.c_str(), &h), -EINVAL);
    }
    if (fd >= 0)
        close(fd);

    // The last argument is a flag: 1 refuses to replace an existing file, 0 replaces it, and 2 is
    // rejected. The size of b shows which happened: it stays 1 after the refusal and becomes 3
    // after the real rename.
    EXPECT_EQ(hostfs_rename(nullptr, dir.file("a").c_str(), dir.file("b").c_str(), 1), -EEXIST);
    EXPECT_EQ(tqtest::read_file(dir.file("b")).size(), 1u);
    EXPECT_EQ(hostfs_rename(nullptr, dir.file("a").c_str(), dir.file("b").c_str(), 2), -EINVAL);
    EXPECT_EQ(hostfs_rename(nullptr, dir.file("a").c_str(), dir.file("b").c_str(), 0), 0);
    EXPECT_EQ(tqtest::read_file(dir.file("b")).size(), 3u);

    EXPECT_EQ(vfs_mkdir(dir.file("new").c_str()), 0);
    EXPECT_EQ(vfs_mkdir(dir.file("new").c_str()), -EEXIST);
    ASSERT_EQ(symlink("b", dir.file("l").c_str()), 0);
    vfs_stat_t st;
    // The link is reported as itself, not as the file b that it points to.
    EXPECT_EQ(hostfs_lstat(nullptr, dir.file("l").c_str(), &st), 0);
    EXPECT_EQ(st.type, VFS_TYPE_LINK);
}

}  // namespace
