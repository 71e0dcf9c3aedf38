// files.archive.extract of a tar holding a disk image stored sparse (as
// `tar -S` keeps one) writes the whole image under its own name, as bsdtar
// extracts it, beside the archive's other files, and leaves its holes holes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/vfs.h"
#include "core/object/value.h"
#include "support/archive_fixtures.h"
#include "support/console_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using namespace archive_fixtures;
using tqtest::error_text;
using tqtest::path_call;

TEST(FilesSparseTar, AnExtractedSparseImageIsTheWholeImage)
{
    if (!have_tool("tar") || !have_tool("bsdtar"))
        GTEST_SKIP() << "tar and bsdtar are needed";
    files_register();
    tqtest::TempDir dir;
    sh(dir, "mkdir in");
    write_sparse(dir.file("in/disk.img"), {3, 40, 41, 200}, 256 * kSparsePage);
    ASSERT_TRUE(tqtest::write_file(dir.file("in/notes.txt"), bytes_of("notes\n")));
    for (const char *options : {"--format=gnu", "--format=posix --sparse-version=0.1",
                                "--format=posix --sparse-version=1.0"}) {
        SCOPED_TRACE(options);
        sh(dir, std::string("rm -rf gs.tar out oracle && mkdir oracle && cd in && tar -S ") +
                    options +
                    " -cf ../gs.tar disk.img notes.txt && cd .. && "
                    "bsdtar -xf gs.tar -C oracle");
        ASSERT_TRUE(holds_sparse(tqtest::read_file(dir.file("gs.tar"))));
        tqtest::console_clear();
        EXPECT_EQ(
            error_text(path_call("files.archive.extract", {val_str(dir.file("gs.tar").c_str()),
                                                           val_str(dir.file("out").c_str())})),
            "");
        EXPECT_TRUE(tqtest::console_contains("(2 files)")) << tqtest::console_text();
        for (const char *name : {"disk.img", "notes.txt"}) {
            Bytes want = tqtest::read_file(dir.file(std::string("oracle/") + name));
            EXPECT_EQ(want.size(), name[0] == 'd' ? 256 * kSparsePage : 6u);
            EXPECT_TRUE(tqtest::read_file(dir.file(std::string("out/") + name)) == want) << name;
        }
    }
}

// A tmpfs of a few MiB mounted for the test where it may mount one (as
// root), taken away after; else the folder stays on the file system it is.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    explicit SmallDisk(const std::string &at) : path(at)
    {
        std::string said;
        mounted =
            tqtest::run("mkdir -p '" + at + "' && mount -t tmpfs -o size=32m tmpfs '" + at + "'",
                        &said) == 0;
    }
    ~SmallDisk()
    {
        std::string said;
        if (mounted)
            tqtest::run("umount '" + path + "'", &said);
    }
};

// A 9 GiB image holding three pages, which `tar -S` and bsdtar store in a
// few KiB: extracted, or copied out of the archive, it takes the disk its
// data takes, whichever form stored it. On the small disk the test mounts, a
// dense write runs out of room at once; where none can be mounted, a smaller
// image's blocks tell.
TEST(FilesSparseTar, HolesStayHolesWhereverTheImageIsWritten)
{
    if (!have_tool("tar") || !have_tool("bsdtar"))
        GTEST_SKIP() << "tar and bsdtar are needed";
    files_register();
    tqtest::TempDir dir;
    SmallDisk disk(dir.file("small"));
    const size_t size = disk.mounted ? size_t(9) << 30 : size_t(256) << 20;
    const std::vector<size_t> pages = {3, 1000, size / kSparsePage - 2};
    sh(dir, "mkdir in");
    write_sparse(dir.file("in/disk.img"), pages, size);
    auto check = [&](const std::string &path) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(uint64_t(st.st_size), size) << path;
        EXPECT_LE(uint64_t(st.st_blocks) * 512, 64u * 1024) << path << " is written densely";
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint32_t seed = 7;
        for (size_t page : pages) {
            Bytes got(kSparsePage, 0xEE), want = pattern(kSparsePage - 1, seed++);
            want.push_back(0);
            EXPECT_EQ(::pread(fd, got.data(), got.size(), off_t(page * kSparsePage)),
                      ssize_t(got.size()));
            EXPECT_TRUE(got == want) << path << " page " << page;
        }
        Bytes hole(kSparsePage, 0xEE);
        EXPECT_EQ(::pread(fd, hole.data(), hole.size(), off_t(4 * kSparsePage)),
                  ssize_t(hole.size()));
        EXPECT_TRUE(hole == Bytes(kSparsePage, 0)) << path;
        ::close(fd);
    };
    for (const char *command :
         {"tar -S --format=gnu", "tar -S --format=posix --sparse-version=0.0",
          "tar -S --format=posix --sparse-version=0.1",
          "tar -S --format=posix --sparse-version=1.0", "bsdtar --format pax"}) {
        SCOPED_TRACE(command);
        sh(dir, "rm -rf s.tar small/out small/copy.img && cd in && " + std::string(command) +
                    " -cf ../s.tar disk.img");
        Bytes tar = tqtest::read_file(dir.file("s.tar"));
        ASSERT_LT(tar.size(), 64u * 1024);
        ASSERT_TRUE(holds_sparse(tar)) << "the file system kept no holes";
        EXPECT_EQ(error_text(
                      path_call("files.archive.extract", {val_str(dir.file("s.tar").c_str()),
                                                          val_str(dir.file("small/out").c_str())})),
                  "");
        check(dir.file("small/out/disk.img"));
        EXPECT_EQ(error_text(path_call("files.cp", {val_str(dir.file("s.tar/disk.img").c_str()),
                                                    val_str(dir.file("small/copy.img").c_str())})),
                  "");
        check(dir.file("small/copy.img"));
    }
}

// Where the file system cannot take the image's length (a file size limit
// here, a disk without holes elsewhere), the member fails naming itself and
// leaves nothing behind, never a shorter image taken for the whole.
TEST(FilesSparseTar, AnImageTooLongForTheDiskFailsNamingItself)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is needed";
    files_register();
    tqtest::TempDir dir;
    sh(dir, "mkdir in");
    write_sparse(dir.file("in/disk.img"), {3}, size_t(64) << 20);  // a hole at the end
    sh(dir, "cd in && tar -S --format=posix -cf ../s.tar disk.img");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1 << 20, 1 << 20};
        std::string said = setrlimit(RLIMIT_FSIZE, &limit) != 0
                               ? "no limit"
                               : error_text(path_call("files.archive.extract",
                                                      {val_str(dir.file("s.tar").c_str()),
                                                       val_str(dir.file("out").c_str())}));
        _exit(tqtest::write_file(dir.file("said"), bytes_of(said)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string said = text_of(tqtest::read_file(dir.file("said")));
    EXPECT_NE(said.find("write error on '" + dir.file("out/disk.img") + "'"), std::string::npos)
        << said;
    EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
    struct stat st;
    EXPECT_NE(::lstat(dir.file("out").c_str(), &st), 0) << "the failed extraction left its folder";
}

}  // namespace
