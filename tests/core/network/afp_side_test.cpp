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
#include <tuple>
#include <unistd.h>
#include <vector>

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

// A session with the desktop database open, and the changes that the
// catalog and desktop logs record.
class AfpSideBase : public AfpVolumeFixture {
public:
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
    int32_t add_icon(uint8_t icon_type, uint32_t tag = 1, const Bytes &bitmap = {1, 2, 3, 4})
    {
        return call(s1, kAddIcon,
                    cat({{0}, dt, kCreator, kType, {icon_type, 0}, u32(tag), u16(4), bitmap}));
    }
};

class AfpSideFolder : public AfpSideBase, public ::testing::WithParamInterface<Replacement> {};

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

// The payloads of a record log's records, in file order.
std::vector<std::string> payloads(const std::string &file)
{
    std::string bytes = slurp(file);
    std::vector<std::string> out;
    for (size_t at = 4; at + 3 <= bytes.size();) {
        size_t length = size_t(uint8_t(bytes[at + 1])) << 8 | uint8_t(bytes[at + 2]);
        if (at + 3 + length + 4 > bytes.size())
            break;
        out.push_back(bytes.substr(at + 3, length));
        at += 3 + length + 4;
    }
    return out;
}

struct LogCase {
    const char *name;
    const char *magic;
    // One change the log records (the n-th); last() puts the bytes "Last"
    // into a record.
    int32_t (*churn)(AfpSideBase *, int n);
    int32_t (*last)(AfpSideBase *);
};

const LogCase kLogs[] = {
    {"catalog.tqc", "TQC2",
     [](AfpSideBase *t, int n) { return t->at_root(n % 2 ? kDelete : kCreateFile, "Churn"); },
     [](AfpSideBase *t) { return t->at_root(kCreateFile, "Last"); }},
    {"desktop.icons", "TQI2", [](AfpSideBase *t, int n) { return t->add_icon(1, uint32_t(n)); },
     [](AfpSideBase *t) {
         return t->add_icon(1, 0, {'L', 'a', 's', 't'});
     }},
    {"desktop.appl", "TQA2",
     [](AfpSideBase *t, int n) { return t->add_appl("Editor", uint32_t(n + 2)); },
     [](AfpSideBase *t) { return t->add_appl("Editor", 0x4C617374); }},
};

using tqtest::Planted;

class AfpLogTemporary : public AfpSideBase,
                        public ::testing::WithParamInterface<std::tuple<int, Planted>> {};

// Someone plants a link to their own file (or a folder) at the name a log's
// compaction writes its new file under: that file is never written, and the
// log goes on in its own file.
TEST_P(AfpLogTemporary, WhatStandsAtTheNameIsNeverWritten)
{
    const LogCase &c = kLogs[std::get<0>(GetParam())];
    const Planted planted = std::get<1>(GetParam());
    const std::string log_file = dir.file(std::string(".tq-afp/") + c.name);
    const std::string temp = log_file + ".tmp", mine = elsewhere.file("mine");
    const std::string theirs = "a user's own file, outside the volume";
    put("Editor", "code");
    ASSERT_EQ(c.churn(this, 0), 0);  // the log exists
    std::ofstream(mine, std::ios::binary) << theirs;
    ASSERT_TRUE(tqtest::plant(planted, mine, temp));
    struct stat before, after;
    ASSERT_EQ(stat(mine.c_str(), &before), 0);

    tqtest::LogCapture log({"afp"}, 1);
    const size_t records = payloads(log_file).size();
    constexpr int kChanges = 40;  // several times what compacts a small live state
    for (int n = 1; n <= kChanges; n++)
        ASSERT_EQ(c.churn(this, n), 0) << n;
    ASSERT_EQ(c.last(this), 0);

    EXPECT_EQ(slurp(mine), theirs);
    ASSERT_EQ(stat(mine.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);  // a planted hard link's name was taken away
    int said = 0;
    for (const std::string &line : log.lines())
        said += line.find("AFP: cannot compact '" + std::string(vol->path) + "/.tq-afp/" + c.name +
                          "' (") != std::string::npos;
    struct stat st;
    std::vector<std::string> now = payloads(log_file);
    if (planted == Planted::Folder) {
        // It cannot run: said once, and the log keeps every record.
        EXPECT_EQ(said, 1) << log.text();
        EXPECT_GE(now.size(), records + kChanges + 1);
        ASSERT_EQ(lstat(temp.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
        EXPECT_EQ(said, 0) << log.text();
        EXPECT_LT(now.size(), records + kChanges);
        EXPECT_NE(lstat(temp.c_str(), &st), 0);
    }
    ASSERT_EQ(lstat(log_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_ino, before.st_ino);
    // The change after the compactions is in the log's own file.
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now.back().find("Last"), std::string::npos);
}

// The log's name as a test name part.
std::string log_name(int log)
{
    std::string name = kLogs[log].name;
    for (char &ch : name)
        if (ch == '.')
            ch = '_';
    return name;
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<int, Planted>> &info)
{
    static const char *const kPlanted[] = {"HardLink", "SymbolicLink", "Folder"};
    return log_name(std::get<0>(info.param)) + "_" + kPlanted[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Logs, AfpLogTemporary,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values(Planted::HardLink,
                                                              Planted::SymbolicLink,
                                                              Planted::Folder)),
                         case_name);

// What the log's file shares with a name outside the volume: a hard-link
// backup of the volume taken before it is published (its log whole, or
// ending in a torn record) or while it is, or someone's unrelated file.
enum class Shared { Backup, TornBackup, Garbage, BackupWhilePublished };

class AfpLogShared : public AfpSideBase,
                     public ::testing::WithParamInterface<std::tuple<int, Shared>> {};

// A log file that has another name is never written, only read: the server
// goes on in a copy of its own (a new log for one it cannot read), and the
// other name keeps its content byte for byte.
TEST_P(AfpLogShared, TheOtherNameKeepsItsContent)
{
    const LogCase &c = kLogs[std::get<0>(GetParam())];
    const Shared shared = std::get<1>(GetParam());
    const std::string log_file = dir.file(std::string(".tq-afp/") + c.name);
    const std::string other = elsewhere.file("other");
    put("Editor", "code");
    ASSERT_EQ(c.churn(this, 0), 0);
    ASSERT_EQ(c.churn(this, 1), 0);

    tqtest::LogCapture log({"afp"}, 1);
    if (shared == Shared::BackupWhilePublished) {
        ASSERT_TRUE(tqtest::plant(Planted::HardLink, log_file, other));
    } else {
        afp_volume_remove("Files", nullptr, 0);
        if (shared == Shared::Garbage) {
            std::ofstream(other, std::ios::binary) << "DATA\n";
            ASSERT_EQ(unlink(log_file.c_str()), 0);
            ASSERT_TRUE(tqtest::plant(Planted::HardLink, other, log_file));
        } else {
            if (shared == Shared::TornBackup)
                std::ofstream(log_file, std::ios::binary | std::ios::app) << "\x01\x00";
            ASSERT_TRUE(tqtest::plant(Planted::HardLink, log_file, other));
        }
        char msg[192];
        ASSERT_GE(afp_volume_add("Files", dir.path().c_str(), msg, sizeof msg), 0) << msg;
        vol = afp_volume_by_name("Files");
        vid = u16(vol->vol_id);
        ASSERT_EQ(call(s1, 24, cat({{0}, u16(0x20), pstring("Files")})), 0);
        ASSERT_EQ(call(s1, kOpenDT, cat({{0}, vid})), 0);
        dt = reply;
    }
    const std::string theirs = slurp(other);
    const std::vector<std::string> kept = payloads(other);
    struct stat before, after, st;
    ASSERT_EQ(stat(other.c_str(), &before), 0);

    // An append lands in the log's own file, after the records it had.
    ASSERT_EQ(c.churn(this, 2), 0);
    std::vector<std::string> now = payloads(log_file);
    EXPECT_EQ(slurp(log_file).substr(0, 4), c.magic);
    if (shared == Shared::Garbage) {
        EXPECT_FALSE(now.empty());
    } else {
        ASSERT_EQ(now.size(), kept.size() + 1);
        EXPECT_EQ(std::vector<std::string>(now.begin(), now.end() - 1), kept);
    }
    // Then enough to compact several times.
    for (int n = 3; n <= 40; n++)
        ASSERT_EQ(c.churn(this, n), 0) << n;
    ASSERT_EQ(c.last(this), 0);

    EXPECT_EQ(slurp(other), theirs);
    ASSERT_EQ(stat(other.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    ASSERT_EQ(lstat(log_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_ino, before.st_ino);
    EXPECT_NE(lstat((log_file + ".tmp").c_str(), &st), 0);
    now = payloads(log_file);
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now.back().find("Last"), std::string::npos);
    // A copy is said once; a file the server cannot read is started afresh.
    const std::string shown = "'" + std::string(vol->path) + "/.tq-afp/" + c.name + "' ";
    int said = 0;
    for (const std::string &line : log.lines())
        said += line.find(shown + "has other names") != std::string::npos;
    EXPECT_EQ(said, shared == Shared::Garbage ? 0 : 1) << log.text();
    EXPECT_EQ(log.contains(shown + "is not a log this server reads"), shared == Shared::Garbage)
        << log.text();
    EXPECT_EQ(log.contains(shown + "ends in a torn record"), shared == Shared::TornBackup)
        << log.text();
}

class AfpLogPipe : public AfpSideBase {};

// A pipe at a log's name (nothing the server makes) never blocks the
// server: the volume is published and its changes are recorded.
TEST_F(AfpLogPipe, APipeAtALogsNameIsNoLog)
{
    const LogCase &c = kLogs[0];
    const std::string log_file = dir.file(std::string(".tq-afp/") + c.name);
    put("Editor", "code");
    ASSERT_EQ(c.churn(this, 0), 0);
    afp_volume_remove("Files", nullptr, 0);
    ASSERT_EQ(unlink(log_file.c_str()), 0);
    ASSERT_EQ(mkfifo(log_file.c_str(), 0600), 0);
    char msg[192];
    ASSERT_GE(afp_volume_add("Files", dir.path().c_str(), msg, sizeof msg), 0) << msg;
    vol = afp_volume_by_name("Files");
    vid = u16(vol->vol_id);
    ASSERT_EQ(call(s1, 24, cat({{0}, u16(0x20), pstring("Files")})), 0);
    for (int n = 1; n <= 40; n++)
        ASSERT_EQ(c.churn(this, n), 0) << n;
    ASSERT_EQ(c.last(this), 0);
}

std::string shared_case_name(const ::testing::TestParamInfo<std::tuple<int, Shared>> &info)
{
    static const char *const kShared[] = {"Backup", "TornBackup", "Garbage",
                                          "BackupWhilePublished"};
    return log_name(std::get<0>(info.param)) + "_" + kShared[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Logs, AfpLogShared,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values(Shared::Backup, Shared::TornBackup,
                                                              Shared::Garbage,
                                                              Shared::BackupWhilePublished)),
                         shared_case_name);

}  // namespace
