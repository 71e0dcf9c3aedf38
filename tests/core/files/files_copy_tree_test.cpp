// A tree's copy and its extraction judge every name of the tree before they
// write anything: a name no copy makes, anywhere in it, leaves the
// destination as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/value.h"
#include "support/object_checks.h"

using filestest::bytes;
using filestest::folder_state;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

class TreeCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    TempDir dir;
};

// A tree holding a.txt, then a name kept for temporaries (a copy's, a
// checkpoint's; at the top or in a folder), then z.txt, extracted from a zip
// and a tar (which keep that order) or copied from a host folder into a
// folder holding the user's own a.txt: the line says which name it refuses,
// and the folder is as it was, the user's a.txt untouched and nothing else
// made.
TEST_F(TreeCopy, ARefusedNameAnywhereInTheTreeWritesNothing)
{
    const char *refused[] = {".tq12-3.part", "sub/job.run-17.tmp", "sub/deeper/.tq4-5.new.a.part"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        const std::string tree = dir.file("tree");
        std::filesystem::remove_all(tree);
        for (const char *entry : {"a.txt", name, "z.txt"}) {
            std::filesystem::create_directories(
                std::filesystem::path(tree + "/" + entry).parent_path());
            ASSERT_TRUE(write_file(tree + "/" + entry, bytes(entry)));
        }
        std::string out, members = std::string("a.txt '") + name + "' z.txt";
        ASSERT_EQ(tqtest::run("cd '" + tree + "' && rm -f ../t.zip ../t.tar && zip -q ../t.zip " +
                                  members + " && tar -cf ../t.tar " + members,
                              &out),
                  0)
            << out;
        struct Line {
            const char *what;
            const char *command;
            std::string source;
        } lines[] = {
            {"a zip extracted", "files.archive.extract", dir.file("t.zip")},
            {"a tar extracted", "files.archive.extract", dir.file("t.tar")},
            {"a host folder copied", "files.cp", tree + "/"},
        };
        for (const Line &line : lines) {
            SCOPED_TRACE(line.what);
            const std::string mine = dir.file("mine");
            std::filesystem::remove_all(mine);
            ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
            ASSERT_TRUE(write_file(mine + "/a.txt", bytes("my own a")));
            const auto before = folder_state(mine);
            const std::string error =
                std::string(line.command) == "files.cp"
                    ? error_text(
                          path_call(line.command, {str(line.source), str(mine), val_bool(true)}))
                    : error_text(path_call(line.command, {str(line.source), str(mine)}));
            const std::string last = std::filesystem::path(name).filename().string();
            EXPECT_NE(error.find("refusing entry '" + last + "'"), std::string::npos) << error;
            EXPECT_NE(error.find("the name is kept for temporaries"), std::string::npos) << error;
            EXPECT_EQ(folder_state(mine), before);
            // Nor is a folder the line would have made left.
            const std::string fresh = dir.file("fresh");
            const std::string again =
                std::string(line.command) == "files.cp"
                    ? error_text(path_call(line.command,
                                           {str(line.source), str(fresh + "/in"), val_bool(true)}))
                    : error_text(path_call(line.command, {str(line.source), str(fresh + "/in")}));
            EXPECT_NE(again.find("the name is kept for temporaries"), std::string::npos) << again;
            EXPECT_FALSE(std::filesystem::exists(fresh));
            std::filesystem::remove_all(fresh);
        }
    }
}

}  // namespace
