// files.archive.extract of a tar holding a disk image stored sparse (as
// `tar -S` keeps one) writes the whole image under its own name, as bsdtar
// extracts it, beside the archive's other files.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
