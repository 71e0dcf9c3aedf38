// The volume's side folder is opened once, when the volume is added: the
// catalog log, the desktop database, the root's metadata, the backup date
// and the exchange's third name are all reached through that folder, so
// whatever the host puts in its place mid-session is never written to.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/network/afp_fixture.h"
#include "core/network/afp_id_commands.h"
#include "support/log_capture.h"

namespace {

using namespace afptest;

constexpr uint8_t kCreateFile = 7, kDelete = 8, kSetDirParms = 29, kSetVolParms = 32, kOpenDT = 48,
                  kAddAPPL = 53, kRemoveAPPL = 54, kGetAPPL = 55, kAddIcon = 192;
const Bytes kCreator = {'t', 't', 'x', 't'}, kType = {'T', 'E', 'X', 'T'};
constexpr const char *kRefused = "is no longer the volume's side folder";

// Every name below root (links not followed) with a file's bytes, a folder's
// mark or a link's target.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::string &root)
{
    namespace fs = std::filesystem;
    Tree t;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            t[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            t[name] = "<folder>";
        else
            t[name] = slurp(e.path().string());
    }
    return t;
}

enum class Replacement { Link, Folder };

class AfpSideFolder : public AfpVolumeFixture, public ::testing::WithParamInterface<Replacement> {
protected:
    uint16_t s1 = 0;
    Bytes dt;
    tqtest::TempDir elsewhere, detached;

    void SetUp() override
    {
        AfpVolumeFixture::SetUp();
        s1 = session();
        ASSERT_EQ(call(s1, kOpenDT, cat({{0}, vid})), 0);
        dt = reply;
    }
    int32_t at_root(uint8_t code, const std::string &name, const Bytes &rest = {})
    {
        return call(s1, code, cat({{0}, vid, u32(2), path(name), rest}));
    }
    int32_t add_appl(const std::string &name, uint32_t tag)
    {
        return call(s1, kAddAPPL, cat({{0}, dt, u32(2), kCreator, u32(tag), path(name)}));
    }
    int32_t add_icon(uint8_t icon_type)
    {
        return call(s1, kAddIcon,
                    cat({{0}, dt, kCreator, kType, {icon_type, 0}, u32(1), u16(4), {1, 2, 3, 4}}));
    }
};

TEST_P(AfpSideFolder, WhatTakesItsPlaceMidSessionIsNeverWritten)
{
    const std::string side = dir.file(".tq-afp"), shown = std::string(vol->path) + "/.tq-afp";
    put("Editor", "code");
    ASSERT_EQ(at_root(kCreateFile, "Kept"), 0);
    ASSERT_EQ(add_appl("Editor", 1), 0);
    ASSERT_EQ(add_icon(1), 0);

    // A user's folder holding a catalog of its own (and no desktop files).
    ASSERT_EQ(mkdir(elsewhere.file("mine").c_str(), 0755), 0);
    const std::string mine = elsewhere.file("mine");
    tqtest::write_file(mine + "/catalog.tqc", {'T', 'Q', 'C', '2', 'u', 's', 'e', 'r'});
    tqtest::write_file(mine + "/notes", {'k', 'e', 'e', 'p'});
    const Tree theirs = tree(mine);

    // The host moves the side folder away and puts the user's folder in its
    // place, as a link or as the folder itself.
    ASSERT_EQ(std::rename(side.c_str(), detached.file("old").c_str()), 0);
    const Tree old = tree(detached.file("old"));
    std::string planted = mine;
    if (GetParam() == Replacement::Link) {
        ASSERT_EQ(symlink(mine.c_str(), side.c_str()), 0);
    } else {
        ASSERT_EQ(std::rename(mine.c_str(), side.c_str()), 0);
        planted = side;
    }

    tqtest::LogCapture log({"afp"}, 1);
    // Enough changes for every log to compact, and the other side files.
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        std::string name = "Scratch" + std::to_string(i);
        ASSERT_EQ(at_root(kCreateFile, name), 0);
        ASSERT_EQ(at_root(kDelete, name), 0);
    }
    for (uint32_t tag = 2; tag < 14; tag++)
        ASSERT_EQ(add_appl("Editor", tag), 0);
    // The workstation goes on with what the server holds in memory.
    ASSERT_EQ(call(s1, kGetAPPL, cat({{0}, dt, kCreator, u16(1), u16(0)})), 0);
    EXPECT_EQ(reply, cat({u16(0), u32(13)}));
    ASSERT_EQ(call(s1, kRemoveAPPL, cat({{0}, dt, u32(2), kCreator, path("Editor")})), 0);
    for (uint8_t icon_type = 2; icon_type < 12; icon_type++)
        ASSERT_EQ(add_icon(icon_type), 0);
    // The root's metadata has nowhere to go: refused as a failed write.
    EXPECT_EQ(
        call(s1, kSetDirParms, cat({{0}, vid, u32(2), u16(0x0020), path(""), {0}, Bytes(32, 'f')})),
        -5000);
    EXPECT_EQ(call(s1, kSetVolParms, cat({{0}, vid, u16(0x10), u32(0x12345678)})), 0);
    put("A", "a");
    put("B", "b");
    EXPECT_FALSE(afp_exchange_host_names(vol, dir.file("A").c_str(), dir.file("B").c_str(), false));
    EXPECT_EQ(host("A"), "a");
    afp_volume_remove("Files", nullptr, 0);  // closing compacts what is due

    EXPECT_EQ(tree(planted), theirs);
    EXPECT_EQ(tree(detached.file("old")), old);
    int lines = 0;
    for (const std::string &line : log.lines())
        lines += line.find(kRefused) != std::string::npos;
    EXPECT_EQ(lines, 1) << log.text();
    EXPECT_TRUE(log.contains("'" + shown + "' " + kRefused)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Replacements, AfpSideFolder,
                         ::testing::Values(Replacement::Link, Replacement::Folder),
                         [](const ::testing::TestParamInfo<Replacement> &info) {
                             return info.param == Replacement::Link ? "Link" : "Folder";
                         });

}  // namespace
