// Copies onto a FAT stick mounted through FUSE, a file system that keeps no
// owners and no permission bits (it answers a change of either with
// ENOSYS): a copy replaces a file there as anywhere, the owner it already
// has and the bits it cannot keep asked for by nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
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

class OnAFatStick : public ::testing::Test {
protected:
    void SetUp() override { files_register(); }
    tqtest::TempDir dir;
};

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
    int status = 0;
    const std::string said = tqtest::said_in_child(
        [&] {
            const std::string where = dir.file("stick");
            filestest::Stick stick{filestest::stick_kind("FAT"), dir.file("fat.img"), where};
            if (!stick.make_and_put_in())
                _exit(kNoStick);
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
            stick.take_away();
            return what;
        },
        {kNoStick}, &status);
    if (status == kNoStick)
        GTEST_SKIP() << "cannot mount a FAT stick through fusefat here (needs root, a mount "
                        "namespace, /dev/fuse, dosfstools and fusefat)";
    EXPECT_EQ(said, "");
}

}  // namespace
