#include "core/storage/temp_mark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace {

int open_dir(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

// A mark belongs to the file it was written on: the same attribute carried
// over to another file (as a copy or an extraction that keeps attributes
// writes it) is no mark, and neither is a file or folder that never had one.
TEST(TempMark, MarksOnlyTheFileItWasWrittenOn)
{
    tqtest::TempDir dir;
    const std::string file = dir.path() + "/.tq12-3.part", other = dir.path() + "/.tq12-4.part";
    const std::string folder = dir.path() + "/.tq5-1.moved.x.part";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int copy = open(other.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    int folder_fd = open_dir(folder);
    ASSERT_GE(fd, 0);
    ASSERT_GE(copy, 0);
    ASSERT_GE(folder_fd, 0);

    EXPECT_FALSE(temp_mark_present(fd));
    EXPECT_FALSE(temp_mark_present(folder_fd));
    int rc = temp_mark_set(fd);
    if (rc == -EOPNOTSUPP)
        GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(temp_mark_set(folder_fd), 0);
    EXPECT_TRUE(temp_mark_present(fd));
    EXPECT_TRUE(temp_mark_present(folder_fd));

    char value[64];
    ssize_t n = fgetxattr(fd, "user.tovalune.temp", value, sizeof value);
    ASSERT_GT(n, 0);
    ASSERT_EQ(fsetxattr(copy, "user.tovalune.temp", value, size_t(n), 0), 0);
    EXPECT_FALSE(temp_mark_present(copy));

    close(fd);
    close(copy);
    close(folder_fd);
}
