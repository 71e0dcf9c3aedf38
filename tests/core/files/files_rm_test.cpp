// files.rm of a name that is not there fails the line naming it, as the
// shell's rm does; what is there (a link too, not what it leads to) goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/files/files.h"
#include "core/files/vfs.h"
#include "core/object/value.h"
#include "support/object_checks.h"
#include "support/test_support.h"

using tqtest::error_text;
using tqtest::path_call;

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(FilesRemove, ANameThatIsNotThereFailsTheLine)
{
    files_register();
    tqtest::TempDir dir;
    std::string saved = vfs_getcwd();
    ASSERT_EQ(vfs_chdir(dir.path().c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file("here.txt"), {1}));
    struct Row {
        std::string path;
        int error;  // 0: removed
    } rows[] = {
        {"nosuch.txt", ENOENT}, {"nosuchdir/x", ENOENT}, {dir.file("nosuch"), ENOENT},
        {"nosuch/", ENOENT},    {"dangling", 0},         {"here.txt", 0},
        {"here.txt", ENOENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        std::string said = error_text(path_call("files.rm", {val_str(row.path.c_str())}));
        EXPECT_EQ(said, row.error ? "files.rm: cannot remove '" + row.path +
                                        "': " + std::strerror(row.error)
                                  : "");
    }
    EXPECT_FALSE(exists(dir.file("dangling")));
    EXPECT_FALSE(exists(dir.file("here.txt")));
    vfs_chdir(saved.c_str());
}

}  // namespace
