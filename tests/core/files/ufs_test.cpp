// The UFS reader, on big-endian volumes made by makefs and read
// independently by sleuthkit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/files_fixture.h"
#include "core/files/fs_reader.h"
#include "core/files/vfs.h"
#include "core/storage/source.h"

using filestest::exec;
using filestest::list;
using filestest::pattern;
using filestest::read_fork;
using filestest::tool;
using tqtest::TempDir;

namespace {

// Builds a folder tree and turns it into a big-endian volume with makefs. The members are
// initialised in the order they are declared, so dir has to come before image, which takes its
// path from it.
struct UfsVolume {
    TempDir dir;
    std::string image = dir.file("ufs.img");
    std::vector<uint8_t> small = pattern(5, 1), big = pattern(300000, 2),
                         huge = pattern(9 << 20, 3);  // past the single indirect block
    bool made = false;
    UfsVolume()
    {
        std::string in = dir.file("in");
        // The steps are joined with &&, so the first failure stops the rest and leaves made false
        // for the test to check. The image lies beside the input folder, not in it, so makefs does
        // not pack its own output.
        made = mkdir(in.c_str(), 0777) == 0 && mkdir((in + "/Sub").c_str(), 0777) == 0 &&
               tqtest::write_file(in + "/a.txt", small) &&
               tqtest::write_file(in + "/Sub/big", big) &&
               tqtest::write_file(in + "/Sub/huge", huge) &&
               symlink("a.txt", (in + "/link").c_str()) == 0 &&
               exec(dir.path(), {"makefs", "-t", "ffs", "-B", "be", "-o", "version=1", "-s", "16m",
                                 image, in}) == 0;
    }
};

TEST(Ufs, MakefsVolumesReadBackAndAgreeWithSleuthkit)
{
    if (!tool("makefs"))
        GTEST_SKIP() << "makefs is not installed";
    UfsVolume v;
    ASSERT_TRUE(v.made);
    // The volume is reached as partition1 even though makefs was given a plain file system to
    // write.
    std::string root = v.image + "/partition1";
    auto names = list(root);
    // The names are sorted first, so the comparison does not depend on the order in which the
    // directory stores them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt", "link"}));
    auto sub = list(root + "/Sub");
    std::sort(sub.begin(), sub.end());
    EXPECT_EQ(sub, (std::vector<std::string>{"big", "huge"}));
    EXPECT_EQ(read_fork(root + "/a.txt", 0), v.small);
    EXPECT_EQ(read_fork(root + "/Sub/big", 0), v.big);
    EXPECT_EQ(read_fork(root + "/Sub/huge", 0), v.huge);
    // A short link's target lies in its inode, not in a data block.
    EXPECT_EQ(read_fork(root + "/link", 0), (std::vector<uint8_t>{'a', '.', 't', 'x', 't'}));
    vfs_stat_t st;
    EXPECT_EQ(vfs_stat((root + "/A.TXT").c_str(), &st), -ENOENT);  // case matters
    EXPECT_EQ(vfs_stat((root + "/a.txt/x").c_str(), &st), -ENOTDIR);
    int error = 0;
    EXPECT_TRUE(read_fork(root + "/a.txt", 1, &error).empty());

    // The reader's own checks have already run by now. Without sleuthkit the test is reported as
    // skipped, but only the comparison is left out.
    if (!tool("fls") || !tool("icat"))
        GTEST_SKIP() << "sleuthkit is not installed";
    std::string out;
    ASSERT_EQ(tqtest::run("fls -r -p -f ufs1 '" + v.image + "'", &out), 0);
    for (const char *path : {"Sub/big", "Sub/huge", "a.txt"}) {
        // The listing has lines such as "r/r 5:", a tab and the path. Searching for the colon,
        // tab, path and newline together finds a whole path, and the inode is the text between the
        // last space and the colon.
        size_t at = out.find(std::string(":\t") + path + "\n");
        ASSERT_NE(at, std::string::npos) << path << "\n" << out;
        size_t start = out.rfind(' ', at) + 1;
        std::string inode = out.substr(start, at - start);
        ASSERT_EQ(tqtest::run("icat -f ufs1 '" + v.image + "' " + inode + " > '" +
                                  v.dir.file("icat.out") + "'",
                              &out),
                  0);
        EXPECT_EQ(tqtest::read_file(v.dir.file("icat.out")), read_fork(root + "/" + path, 0))
            << path;
        // Running icat replaced the listing in out, so it is made again for the next path.
        ASSERT_EQ(tqtest::run("fls -r -p -f ufs1 '" + v.image + "'", &out), 0);
    }
}

TEST(Ufs, RefusalsAndTheRootEntry)
{
    if (!tool("makefs"))
        GTEST_SKIP() << "makefs is not installed";
    UfsVolume v;
    ASSERT_TRUE(v.made);
    std::vector<uint8_t> bytes = tqtest::read_file(v.image);
    source_t *s = source_new_memory(bytes.data(), bytes.size(), false, "ufs");
    void *volume = ufs_mount(s, 0, bytes.size());
    ASSERT_NE(volume, nullptr);
    fs_entry_t e;
    // A null path with no components names the root, which is inode 2 in UFS.
    ASSERT_EQ(ufs_reader.stat(volume, nullptr, 0, &e), 0);
    EXPECT_STREQ(e.name, "/");
    EXPECT_TRUE(e.is_dir);
    EXPECT_EQ(e.id, 2u);
    const char *path[] = {"a.txt"};
    ASSERT_EQ(ufs_reader.stat(volume, path, 1, &e), 0);
    char buffer[8];
    // Starts at 9 so that the later zero shows that a failed read sets the count.
    size_t done = 9;
    EXPECT_EQ(ufs_reader.read(volume, &e, 1, 0, buffer, sizeof buffer, &done), -ENOENT);
    EXPECT_EQ(done, 0u);
    ufs_unmount(volume);
    // The length is one byte short of 8192 + 2048, and the mount is refused.
    EXPECT_EQ(ufs_mount(s, 0, 10239), nullptr);
    struct Case {
        size_t at;
        uint8_t value;
    };
    // Each case damages one four-byte field, counted from offset 8192, and has to be refused. The
    // added 3 selects the last byte, the lowest one in big-endian order.
    for (const Case &c :
         {Case{8192 + 1372 + 3, 0}, Case{8192 + 116 + 3, 1}, Case{8192 + 44 + 3, 0}}) {
        std::vector<uint8_t> copy = bytes;
        copy[c.at] = c.value;
        // Clears the whole field, so that it is zero whatever its higher bytes held.
        if (c.at == 8192 + 44 + 3)
            std::memset(&copy[8192 + 44], 0, 4);
        source_t *m = source_new_memory(copy.data(), copy.size(), false, "ufs");
        void *vol = ufs_mount(m, 0, copy.size());
        EXPECT_EQ(vol, nullptr) << c.at;
        ufs_unmount(vol);
        source_release(m);
    }
    source_release(s);
}

}  // namespace
