// files.archive.extract makes no link an archive holds: a symbolic link, as
// zip -y and tar store one (to a file beside it, or out of the destination),
// and a tar's hard link to no file of the archive are left out, each named
// on a line, never written as a plain file holding the target's name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/files/files.h"
#include "support/archive_fixtures.h"
#include "support/console_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using namespace archive_fixtures;
using tqtest::error_text;
using tqtest::path_call;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(FilesArchiveLinks, ALinkIsLeftOutByName)
{
    if (!have_tool("zip") || !have_tool("zipinfo") || !have_tool("tar") || !have_tool("bsdtar"))
        GTEST_SKIP() << "zip, zipinfo, tar and bsdtar are needed";
    files_register();
    tqtest::TempDir dir;
    sh(dir, "mkdir in && printf 'hello\\n' > in/a.txt && ln -s a.txt in/link && "
            "ln -s ../../outside in/away && mkdir many");
    // Past the first thousand, links are only counted: the rest must still
    // be owned up to, not dropped without a word.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(symlink("a.txt", dir.file("many/l" + std::to_string(i)).c_str()), 0);
    struct Case {
        const char *what, *archive, *command, *more;
    } cases[] = {
        {"zip -y", "x.zip",
         "cd in && zip -qy ../x.zip a.txt link away && zipinfo ../x.zip link | grep -q '^l'",
         nullptr},
        {"GNU tar", "x.tar", "tar cf x.tar -C in a.txt link away", nullptr},
        {"GNU tar, gzip'd", "x.tar.gz", "tar czf x.tar.gz -C in a.txt link away", nullptr},
        {"bsdtar", "x.tar", "bsdtar cf x.tar -C in a.txt link away", nullptr},
        {"GNU tar, 1,002 links", "x.tar", "tar cf x.tar -C in a.txt link away -C ../many .",
         "archive: left out 2 more links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh(dir, std::string("rm -rf x.* out && ") + c.command);
        std::string archive = dir.file(c.archive);
        tqtest::console_clear();
        EXPECT_EQ(
            error_text(path_call("files.archive.extract",
                                 {val_str(archive.c_str()), val_str(dir.file("out").c_str())})),
            "");
        EXPECT_TRUE(tqtest::read_file(dir.file("out/a.txt")) == bytes_of("hello\n"));
        for (const char *link : {"link", "away"}) {
            EXPECT_FALSE(exists(dir.file(std::string("out/") + link))) << link;
            EXPECT_TRUE(tqtest::console_contains(std::string("archive: left out the link '") +
                                                 link + "' (links are not extracted)"))
                << tqtest::console_text();
        }
        EXPECT_TRUE(tqtest::console_contains("(1 file)")) << tqtest::console_text();
        if (c.more)
            EXPECT_TRUE(tqtest::console_contains(c.more)) << tqtest::console_text();
        else
            EXPECT_FALSE(tqtest::console_contains("more links")) << tqtest::console_text();
    }
    EXPECT_FALSE(exists(dir.file("outside")));
}

// A hard link to a file of the archive is that file's data again (the
// listing has it so); one to no file of the archive is left out by name.
TEST(FilesArchiveLinks, AHardLinkToNoFileIsLeftOutByName)
{
    if (!have_tool("tar"))
        GTEST_SKIP() << "tar is needed";
    files_register();
    tqtest::TempDir dir;
    // Made from a.txt and its second name, then given only the second.
    sh(dir, "mkdir in && printf 'hello\\n' > in/a.txt && ln in/a.txt in/b.txt && "
            "tar cf both.tar -C in a.txt b.txt && tar cf only.tar -C in a.txt b.txt && "
            "tar --delete -f only.tar a.txt");
    struct Case {
        const char *tar;
        bool kept;
    } cases[] = {{"both.tar", true}, {"only.tar", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tar);
        sh(dir, "rm -rf out");
        tqtest::console_clear();
        std::string said =
            error_text(path_call("files.archive.extract", {val_str(dir.file(c.tar).c_str()),
                                                           val_str(dir.file("out").c_str())}));
        if (c.kept) {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(tqtest::read_file(dir.file("out/b.txt")) == bytes_of("hello\n"));
        } else {
            EXPECT_FALSE(exists(dir.file("out/b.txt")));
        }
        EXPECT_EQ(tqtest::console_contains("archive: left out the link 'b.txt'"), !c.kept)
            << tqtest::console_text();
    }
}

}  // namespace
