// The tests' temporary folders go whoever runs them: a folder a test made
// unwritable or unreadable is removed by an ordinary user as by root; a link
// is removed and never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(TempDir, GoesWithFoldersItsOwnerMayNotWriteIntoAndLeavesWhatLinksLeadTo)
{
    tqtest::TempDir outside;
    ASSERT_TRUE(tqtest::write_file(outside.file("keep"), {'k'}));
    std::string made;
    {
        tqtest::TempDir dir;
        made = dir.path();
        ASSERT_FALSE(made.empty());
        struct Folder {
            const char *name;
            mode_t mode;
        } const folders[] = {{"shut", 0555}, {"hidden", 0000}, {"closed", 0300}, {"shut/in", 0500}};
        for (const Folder &f : folders) {
            std::string path = dir.file(f.name);
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
            ASSERT_TRUE(tqtest::write_file(path + "/f", {'x'})) << path;
            ASSERT_EQ(symlink(outside.path().c_str(), (path + "/out").c_str()), 0) << path;
        }
        // Innermost first, so that each is filled before it is closed.
        for (auto f = std::rbegin(folders); f != std::rend(folders); ++f)
            ASSERT_EQ(chmod(dir.file(f->name).c_str(), f->mode), 0) << f->name;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made))) << made;
    EXPECT_EQ(tqtest::read_file(outside.file("keep")), std::vector<uint8_t>{'k'});
}

}  // namespace
