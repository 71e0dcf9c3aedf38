// What a listing settles: only the temporaries a stopped copy of this
// user's run marked as its own (whoever owns them by then), whose run is
// gone by their lock (whatever process numbers say in another namespace),
// and a stopped pair finished only onto the file the copy found. A file or
// folder of a reserved name that no such run marked (the user's own, an
// archive's member, another user's) is shown and left as it is, and no
// copy or extraction makes one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/copy.h"
#include "core/files/files.h"
#include "core/files/files_fixture.h"
#include "core/object/value.h"
#include "core/storage/hostcall.h"
#include "core/storage/temp_ledger.h"
#include "support/console_capture.h"
#include "support/object_checks.h"
#include "support/other_run.h"
#include "support/stop_dead.h"

using filestest::bytes;
using filestest::names_in;
using filestest::pattern;
using filestest::str;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::read_file;
using tqtest::TempDir;
using tqtest::write_file;

namespace {

bool has(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool temporary_in(const std::string &folder)
{
    for (const std::string &name : names_in(folder))
        if (name.rfind(".tq", 0) == 0)
            return true;
    return false;
}

// The names files.list_dir gives for folder (empty where it fails).
std::vector<std::string> listed(const std::string &folder)
{
    std::vector<std::string> names;
    value_t answer = path_call("files.list_dir", {str(folder)});
    if (answer.kind != VK_LIST)
        ADD_FAILURE() << error_text(answer);
    if (answer.kind == VK_LIST)
        for (uint64_t i = 0; i < answer.list.count; i++)
            names.push_back(answer.list.items[i].s);
    value_free(&answer);
    std::sort(names.begin(), names.end());
    return names;
}

// A child process's exit status (-1 where it did not exit).
int reap(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

constexpr int kNoNamespace = 77;

// body run as the first process of a new process-number namespace, as a
// container's shell or an unshared one runs: its exit status, or
// kNoNamespace where none can be made here.
int in_new_pid_namespace(const std::function<int()> &body)
{
    pid_t child = fork();
    if (child == 0) {
        hostcall_watch_hook = nullptr;
        hostcall_fault_hook = nullptr;
        files_copy_fault = nullptr;
        if (unshare(CLONE_NEWPID) != 0)
            _exit(kNoNamespace);
        pid_t inner = fork();
        if (inner == 0)
            _exit(body());
        int status = reap(inner);
        _exit(status < 0 ? 2 : status);
    }
    return reap(child);
}

// Where a watched call's event names the file given, once it is done.
bool renamed_to(const hostcall_event &event, const char *name)
{
    return event.kind == hostcall_kind::rename && event.done && event.name &&
           !std::strcmp(event.name, name);
}

// The copy of a/x over b/x in this process, stopped dead between its two
// renames (the new side file at its name, the data not yet): the process
// ends with tqtest::kPlannedStop once stopped, else this answers 3.
int copy_stopped_between_renames(const std::string &a, const std::string &b)
{
    hostcall_watch_hook = [](const hostcall_event &event) {
        if (renamed_to(event, "._x"))
            _exit(tqtest::kPlannedStop);
    };
    path_call("files.cp", {str(a + "/x"), str(b + "/x")});
    return 3;
}

class CopySettle : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_register();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    TempDir dir;
};

// An archive's member, a folder's file, and files another user planted in a
// shared (1777) and a set-group-ID (2775) folder, each named as a stopped
// copy's temporary for a file of the user's: the listing leaves the user's
// file, shows the planted name and leaves it; the extraction and the copy
// refuse the name, saying why.
TEST_F(CopySettle, AListingChangesNoFileThatNoStoppedCopyOfThisUserMade)
{
    const std::string hostile = ".tq999999999-1.pair.notes.txt.part";
    const std::string members = dir.file("members");
    ASSERT_EQ(mkdir(members.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(members + "/" + hostile, bytes("the archive's bytes")));
    std::string out;
    ASSERT_EQ(tqtest::run("cd '" + members + "' && zip -q ../hostile.zip '" + hostile +
                              "' && tar -cf ../hostile.tar '" + hostile + "'",
                          &out),
              0)
        << out;
    struct Carrier {
        const char *what, *command;
        std::string source;
    } carriers[] = {
        {"a ZIP member extracted", "files.archive.extract", dir.file("hostile.zip")},
        {"a tar member extracted", "files.archive.extract", dir.file("hostile.tar")},
        {"a folder's file copied", "files.cp", members + "/"},
    };
    for (const Carrier &c : carriers) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("mine");
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(folder + "/notes.txt", bytes("my notes")));
        std::string error =
            std::string(c.command) == "files.cp"
                ? error_text(path_call(c.command, {str(c.source), str(folder), val_bool(true)}))
                : error_text(path_call(c.command, {str(c.source), str(folder)}));
        EXPECT_NE(error.find("'" + hostile + "'"), std::string::npos) << error;
        EXPECT_NE(error.find("kept for temporaries"), std::string::npos) << error;
        EXPECT_EQ(error_text(path_call("files.ls", {str(folder)})), "");
        EXPECT_EQ(read_file(folder + "/notes.txt"), bytes("my notes"));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"notes.txt"});
        // The archive's own listing shows what it holds.
        if (std::string(c.command) != "files.cp") {
            EXPECT_EQ(listed(c.source), std::vector<std::string>{hostile});
        }
    }

    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const uid_t other = 4242;
    const gid_t group = 4243;
    struct Shared {
        const char *what;
        mode_t mode;
    } shared[] = {{"a sticky shared folder", 01777}, {"a set-group-ID folder", 02775}};
    for (const Shared &s : shared) {
        SCOPED_TRACE(s.what);
        const std::string folder = dir.file("shared");
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(folder.c_str(), s.mode), 0);
        const std::string report = folder + "/report.txt", side = folder + "/._report.txt";
        ASSERT_TRUE(write_file(report, bytes("root's report")));
        ASSERT_TRUE(write_file(side, bytes("root's side file")));
        struct stat found, found_side;
        ASSERT_EQ(stat(report.c_str(), &found), 0);
        ASSERT_EQ(stat(side.c_str(), &found_side), 0);
        // One as an earlier build named them, one naming root's file and
        // side file as a copy of this build would.
        char forged[256];
        std::snprintf(
            forged, sizeof forged,
            ".tq999999999-2.pair.%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64 ".report.txt.part",
            uint64_t(found_side.st_ino), uint64_t(found.st_ino), uint64_t(found.st_size),
            uint64_t(found.st_mtim.tv_sec) * 1000000000u + uint64_t(found.st_mtim.tv_nsec));
        const std::vector<std::string> planted = {".tq999999999-1.pair.report.txt.part", forged,
                                                  ".tq999999999-3.oldside.report.txt.part",
                                                  ".tq999999999-4.part"};
        pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
                setresuid(other, other, other) != 0)
                _exit(125);
            tqtest::use_own_ledger_folder();
            for (const std::string &name : planted)
                if (!write_file(folder + "/" + name, bytes("another user's bytes")))
                    _exit(1);
            _exit(0);
        }
        ASSERT_EQ(reap(child), 0);
        const std::vector<std::string> before = filestest::folder_state(folder);
        int said = tqtest::in_fresh_process([&] {
            files_register();
            if (!error_text(path_call("files.ls", {str(folder)})).empty())
                return 1;
            for (const std::string &name : planted)
                if (!has(listed(folder), name))
                    return 2;
            return 0;
        });
        EXPECT_EQ(said, 0) << "the listing failed, or hid a file another user made";
        EXPECT_EQ(filestest::folder_state(folder), before);
        EXPECT_EQ(read_file(report), bytes("root's report"));
    }
}

// A copy running while a listing of its folder runs in another
// process-number namespace, where the copy's process number is no one's:
// the listing leaves the copy's temporaries alone (and shows none of them),
// whether it comes while the data is written or between the copy's two
// renames, and the copy ends with the new pair.
TEST_F(CopySettle, AListingInAnotherProcessNumberSpaceLeavesALiveCopyAlone)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    static std::string folder;
    static int listing;
    folder = b;
    for (const char *when : {"while the data is written", "between the two renames"}) {
        SCOPED_TRACE(when);
        std::filesystem::remove_all(a);
        std::filesystem::remove_all(b);
        ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(a + "/x", pattern(5000, 5)));
        ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
        ASSERT_TRUE(write_file(b + "/x", bytes("old data")));
        ASSERT_TRUE(write_file(b + "/._x", bytes("old fork")));
        listing = -2;
        auto list_elsewhere = [] {
            listing = in_new_pid_namespace([] {
                tqtest::console_clear();
                if (!error_text(path_call("files.ls", {str(folder)})).empty())
                    return 1;
                return tqtest::console_text().find(".tq") == std::string::npos ? 0 : 2;
            });
        };
        static std::function<void()> run;
        run = list_elsewhere;
        if (std::string(when) == "while the data is written") {
            files_copy_fault = [](int step) {
                if (step == COPY_STEP_DATA && listing == -2)
                    run();
                return 0;
            };
        } else {
            hostcall_watch_hook = [](const hostcall_event &event) {
                if (renamed_to(event, "._x") && listing == -2)
                    run();
            };
        }
        std::string error = error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")}));
        files_copy_fault = nullptr;
        hostcall_watch_hook = nullptr;
        if (listing == kNoNamespace)
            GTEST_SKIP() << "no process-number namespace can be made here";
        EXPECT_EQ(listing, 0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(read_file(b + "/x"), pattern(5000, 5));
        EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
        EXPECT_FALSE(temporary_in(b));
    }
}

// A copy stopped between its two renames as the first process of another
// namespace (its process number, 1, is a live one's here): a listing here
// finds its run gone all the same and finishes the pair.
TEST_F(CopySettle, ACopyStoppedInAnotherProcessNumberSpaceIsSettledFromOutside)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/x", pattern(5000, 5)));
    ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
    ASSERT_TRUE(write_file(b + "/x", bytes("old data")));
    ASSERT_TRUE(write_file(b + "/._x", bytes("old fork")));
    int stopped = in_new_pid_namespace([&] {
        hostcall_watch_hook = [](const hostcall_event &event) {
            if (renamed_to(event, "._x"))
                _exit(getpid() == 1 ? 0 : 4);
        };
        path_call("files.cp", {str(a + "/x"), str(b + "/x")});
        return 3;
    });
    if (stopped == kNoNamespace)
        GTEST_SKIP() << "no process-number namespace can be made here";
    ASSERT_EQ(stopped, 0);
    ASSERT_EQ(read_file(b + "/._x"), bytes("new fork"));
    EXPECT_EQ(tqtest::in_fresh_process([&] {
                  files_register();
                  return error_text(path_call("files.ls", {str(b)})).empty() ? 0 : 1;
              }),
              0);
    EXPECT_EQ(read_file(b + "/x"), pattern(5000, 5));
    EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
    EXPECT_FALSE(temporary_in(b));
}

// A copy stopped between its two renames (the new side file at its name,
// the data not yet), and then the file it was to replace left, rewritten
// in place, replaced or removed by hand: the next listing finishes the copy
// onto the file it found alone; otherwise it keeps what the user made and
// puts the old side file back (or takes the new one away where there was
// none). With hard links and without.
TEST_F(CopySettle, AStoppedCopyIsFinishedOnlyOntoTheFileItFound)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    const std::vector<uint8_t> fresh = pattern(5000, 5);
    enum Edit { left, rewritten, replaced, removed };
    static bool links;
    for (Edit edit : {left, rewritten, replaced, removed})
        for (bool old_side : {true, false})
            for (bool with_links : {true, false}) {
                links = with_links;
                SCOPED_TRACE(std::string(edit == left        ? "left as it was"
                                         : edit == rewritten ? "rewritten in place"
                                         : edit == replaced  ? "replaced"
                                                             : "removed") +
                             (old_side ? ", over a side file" : ", over none") +
                             (links ? "" : ", without hard links"));
                filestest::lay_pairs(a, b, fresh, old_side);
                int stopped = tqtest::in_fresh_process([&] {
                    files_register();
                    filestest::one_name_only_unless(&links);
                    hostcall_watch_hook = [](const hostcall_event &event) {
                        if (renamed_to(event, "._x"))
                            _exit(tqtest::kPlannedStop);
                    };
                    path_call("files.cp", {str(a + "/x"), str(b + "/x")});
                    return 3;
                });
                ASSERT_EQ(stopped, tqtest::kPlannedStop);
                ASSERT_EQ(read_file(b + "/x"), bytes("old data"));
                ASSERT_EQ(read_file(b + "/._x"), bytes("new fork"));
                const std::vector<uint8_t> mended = bytes("mended by hand");
                if (edit == rewritten) {
                    ASSERT_TRUE(write_file(b + "/x", mended));
                } else if (edit == replaced) {
                    ASSERT_TRUE(write_file(b + "/mended", mended));
                    ASSERT_EQ(rename((b + "/mended").c_str(), (b + "/x").c_str()), 0);
                } else if (edit == removed) {
                    ASSERT_EQ(unlink((b + "/x").c_str()), 0);
                }
                EXPECT_EQ(tqtest::in_fresh_process([&] {
                              files_register();
                              return error_text(path_call("files.ls", {str(b)})).empty() ? 0 : 1;
                          }),
                          0);
                EXPECT_FALSE(temporary_in(b));
                if (edit == left) {
                    EXPECT_EQ(read_file(b + "/x"), fresh);
                    EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
                    continue;
                }
                EXPECT_EQ(access((b + "/x").c_str(), F_OK) == 0, edit != removed);
                if (edit != removed) {
                    EXPECT_EQ(read_file(b + "/x"), mended);
                }
                EXPECT_EQ(access((b + "/._x").c_str(), F_OK) == 0, old_side);
                if (old_side) {
                    EXPECT_EQ(read_file(b + "/._x"), bytes("old fork"));
                }
            }
}

// A copy stopped between its two renames, then its folder renamed by the
// user (and, in one case, a new folder made at the old name) and a listing
// of another folder run first: that look cannot reach the folder the copy
// recorded, so it keeps the record and its ledger, and the listing of the
// folder under its new name finishes the pair, after which the ledger goes.
TEST_F(CopySettle, AStoppedCopyInAFolderRenamedSinceIsFinishedUnderItsNewName)
{
    const std::string a = dir.file("a"), b = dir.file("b"), renamed = dir.file("renamed");
    const std::string elsewhere = dir.file("elsewhere"), ledgers = dir.file("ledgers");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    for (bool new_folder_at_the_name : {false, true}) {
        SCOPED_TRACE(new_folder_at_the_name ? "another folder made at its name" : "renamed");
        std::filesystem::remove_all(renamed);
        std::filesystem::remove_all(ledgers);
        filestest::lay_pairs(a, b, pattern(5000, 5));
        auto in_own_ledgers = [&](const std::function<int()> &body) {
            return tqtest::in_fresh_process([&] {
                temp_ledger_folder_set(ledgers.c_str());
                files_register();
                return body();
            });
        };
        ASSERT_EQ(in_own_ledgers([&] { return copy_stopped_between_renames(a, b); }),
                  tqtest::kPlannedStop);
        ASSERT_EQ(rename(b.c_str(), renamed.c_str()), 0);
        if (new_folder_at_the_name) {
            ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
        }
        for (const std::string &folder : {elsewhere, a})
            EXPECT_EQ(in_own_ledgers([&] {
                          return error_text(path_call("files.ls", {str(folder)})).empty() ? 0 : 1;
                      }),
                      0);
        EXPECT_EQ(names_in(ledgers).size(), 1u) << "the stopped copy's ledger given up";
        EXPECT_EQ(in_own_ledgers([&] {
                      return error_text(path_call("files.ls", {str(renamed)})).empty() ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(read_file(renamed + "/x"), pattern(5000, 5));
        EXPECT_EQ(read_file(renamed + "/._x"), bytes("new fork"));
        EXPECT_FALSE(temporary_in(renamed));
        EXPECT_EQ(names_in(ledgers), std::vector<std::string>());
        std::filesystem::remove_all(b);
    }
}

}  // namespace

namespace {

// A copy over a file and its side file stopped while it writes the data,
// as its new side file is about to take its name (the old one set aside),
// or between its two renames, and one of a file without a side file over
// a pair stopped as the data is about to take its name (the old side file
// moved off its name by then), for names of every length up to the longest
// a side file leaves room for (and a lone file of NAME_MAX bytes): every
// temporary says what it is for, however little of its label its name
// holds, so the next listing keeps the old pair or finishes the new one,
// and leaves neither a temporary nor its mark. With hard links and without (the side file set
// aside as a second name, or moved off its name).
TEST_F(CopySettle, AStoppedCopyKeepsAPairWhateverTheNamesLength)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    static std::string side, data;
    static bool links;
    enum Stop { in_the_data, before_the_side_file, between_the_renames, alone_before_the_data };
    static Stop stop;
    for (size_t length :
         {size_t(1), size_t(200), size_t(221), size_t(240), size_t(NAME_MAX - 2), size_t(NAME_MAX)})
        for (Stop at :
             {in_the_data, before_the_side_file, between_the_renames, alone_before_the_data})
            for (bool with_links : {true, false}) {
                const bool pair = length + 2 <= NAME_MAX;
                if (!pair && at != in_the_data)
                    continue;
                links = with_links;
                stop = at;
                SCOPED_TRACE(std::to_string(length) + " bytes, stopped " +
                             (at == in_the_data            ? "in the data"
                              : at == before_the_side_file ? "before the side file's rename"
                              : at == between_the_renames  ? "between the renames"
                                                           : "without a side file, before the "
                                                             "data's rename") +
                             (links ? "" : ", without hard links"));
                const std::string name(length, 'n');
                side = "._" + name;
                data = name;
                std::filesystem::remove_all(a);
                std::filesystem::remove_all(b);
                ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
                ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
                ASSERT_TRUE(write_file(a + "/" + name, pattern(5000, 5)));
                ASSERT_TRUE(write_file(b + "/" + name, bytes("old data")));
                if (pair) {
                    ASSERT_TRUE(write_file(b + "/" + side, bytes("old fork")));
                }
                if (pair && at != alone_before_the_data) {
                    ASSERT_TRUE(write_file(a + "/" + side, bytes("new fork")));
                }
                ASSERT_EQ(tqtest::in_fresh_process([&] {
                              files_register();
                              filestest::one_name_only_unless(&links);
                              hostcall_watch_hook = [](const hostcall_event &event) {
                                  if (stop != in_the_data && event.kind == hostcall_kind::rename &&
                                      event.done == (stop == between_the_renames) && event.name &&
                                      event.name == (stop == alone_before_the_data ? data : side))
                                      _exit(tqtest::kPlannedStop);
                              };
                              files_copy_fault = [](int step) {
                                  if (step == COPY_STEP_DATA && stop == in_the_data)
                                      _exit(tqtest::kPlannedStop);
                                  return 0;
                              };
                              path_call("files.cp", {str(a + "/" + name), str(b + "/" + name)});
                              return 3;
                          }),
                          tqtest::kPlannedStop);
                ASSERT_TRUE(temporary_in(b));
                EXPECT_EQ(tqtest::in_fresh_process([&] {
                              files_register();
                              return error_text(path_call("files.ls", {str(b)})).empty() ? 0 : 1;
                          }),
                          0);
                // Nor does the mark of the stopped run stay on what the user has.
                for (const std::string &entry : names_in(b))
                    EXPECT_LT(getxattr((b + "/" + entry).c_str(), "user.tovalune.temp", nullptr, 0),
                              0)
                        << entry.substr(0, 12) << "... keeps the mark";
                const bool fresh = at == between_the_renames;
                EXPECT_EQ(read_file(b + "/" + name), fresh ? pattern(5000, 5) : bytes("old data"));
                if (pair) {
                    EXPECT_EQ(read_file(b + "/" + side), bytes(fresh ? "new fork" : "old fork"));
                }
                EXPECT_FALSE(temporary_in(b));
            }
}

}  // namespace

namespace {

// The user's own entries of the names the program keeps for its
// temporaries: folders holding a thesis and a subfolder, one read-only
// (0500), a file, and the same unpacked by unzip and by GNU tar (their
// owner this user, nobody holding their lock). A listing of their folder
// and a copy into it leave every one as it is, and the listing shows them.
TEST_F(CopySettle, AListingLeavesTheUsersOwnEntriesOfTheProgramsNames)
{
    const std::string made = dir.file("made");
    ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
    auto make_tree = [](const std::string &at) {
        for (const char *folder : {"/.tq12-3.part", "/.tq12-3.part/chapters",
                                   "/.tq5-1.moved.photos.part", "/.tq8-8.part"})
            if (mkdir((at + folder).c_str(), 0755) != 0)
                return false;
        return write_file(at + "/.tq12-3.part/thesis.txt", bytes("my thesis")) &&
               write_file(at + "/.tq12-3.part/chapters/one.txt", bytes("chapter one")) &&
               write_file(at + "/.tq5-1.moved.photos.part/beach.jpg", bytes("a photo")) &&
               write_file(at + "/.tq8-8.part/kept.txt", bytes("kept")) &&
               write_file(at + "/.tq7-2.part", bytes("a file of mine")) &&
               write_file(at + "/.tq9-4.pair.notes.txt.part", bytes("more of mine")) &&
               chmod((at + "/.tq8-8.part").c_str(), 0500) == 0;
    };
    ASSERT_TRUE(make_tree(made));
    std::string out;
    ASSERT_EQ(
        tqtest::run("cd '" + made + "' && zip -qr ../mine.zip . && tar -cf ../mine.tar .", &out), 0)
        << out;
    ASSERT_TRUE(write_file(dir.file("notes.txt"), bytes("notes")));
    struct Case {
        const char *what, *unpack;
    } cases[] = {
        {"made by the user", nullptr},
        {"unpacked by unzip", "unzip -q ../mine.zip"},
        {"unpacked by GNU tar", "tar -xf ../mine.tar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("folder");
        if (access(folder.c_str(), F_OK) == 0) {
            ASSERT_EQ(
                tqtest::run("chmod -R u+rwx '" + folder + "' && rm -rf '" + folder + "'", &out), 0)
                << out;
        }
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (c.unpack) {
            ASSERT_EQ(tqtest::run("cd '" + folder + "' && " + c.unpack, &out), 0) << out;
        } else {
            ASSERT_TRUE(make_tree(folder));
        }
        auto state = [&] {
            std::vector<std::string> all = filestest::folder_state(folder);
            for (const char *inner : {"/.tq12-3.part", "/.tq12-3.part/chapters",
                                      "/.tq5-1.moved.photos.part", "/.tq8-8.part"})
                for (const std::string &line : filestest::folder_state(folder + inner))
                    all.push_back(inner + (" " + line));
            return all;
        };
        const std::vector<std::string> before = state();
        ASSERT_EQ(before.size(), 10u);
        int said = tqtest::in_fresh_process([&] {
            files_register();
            if (!error_text(path_call("files.ls", {str(folder)})).empty())
                return 1;
            if (!error_text(path_call("files.cp",
                                      {str(dir.file("notes.txt")), str(folder + "/notes.txt")}))
                     .empty())
                return 2;
            std::vector<std::string> shown = listed(folder);
            for (const char *name : {".tq12-3.part", ".tq5-1.moved.photos.part", ".tq8-8.part",
                                     ".tq7-2.part", ".tq9-4.pair.notes.txt.part"})
                if (!has(shown, name))
                    return 3;
            return 0;
        });
        EXPECT_EQ(said, 0) << "the listing or the copy failed, or a listing hid an entry";
        ASSERT_EQ(unlink((folder + "/notes.txt").c_str()), 0);
        EXPECT_EQ(state(), before);
    }
}

}  // namespace

namespace {

// Root's copy over another user's file and side file, stopped dead at each
// of its calls: its temporaries take that user's owner before their names,
// yet they stay root's run's. The owner's listing changes nothing of them;
// root's listing finds the old pair or the new one with nothing of the run
// left, and so does root's same line run again (the new pair then), after
// which the owner's listing still finds the new pair. With hard links and
// without.
TEST_F(CopySettle, RootsStoppedCopyOverAnotherUsersPairIsSettledByRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const uid_t owner = 4242;
    const std::string a = dir.file("a"), b = dir.file("b");
    const std::vector<uint8_t> fresh = pattern(300000, 7);
    static bool links;
    auto reset = [&] {
        filestest::lay_pairs(a, b, fresh);
        for (const char *name : {"", "/x", "/._x"})
            ASSERT_EQ(chown((b + name).c_str(), owner, owner), 0);
    };
    auto copy = [&] {
        files_register();
        tqtest::stop_dead_arm();
        filestest::one_name_only_unless(&links);
        return error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")})).empty() ? 0 : 1;
    };
    auto ls = [&](const char *who) {
        std::string report;
        auto list = [&] {
            files_register();
            return error_text(path_call("files.ls", {str(b)}));
        };
        if (std::string(who) == "root")
            return tqtest::in_fresh_process([&] { return list().empty() ? 0 : 1; }) == 0;
        return filestest::as_ordinary_user(b, list, &report) && report.empty();
    };
    // The pair as it stands: "new", "old", or what is wrong with it.
    auto pair = [&] {
        struct stat x, side;
        if (stat((b + "/x").c_str(), &x) != 0 || stat((b + "/._x").c_str(), &side) != 0)
            return std::string("a file gone");
        if (x.st_uid != owner || side.st_uid != owner)
            return std::string("an owner lost");
        if (temporary_in(b))
            return std::string("a temporary left");
        if (read_file(b + "/x") == fresh && read_file(b + "/._x") == bytes("new fork"))
            return std::string("new");
        if (read_file(b + "/x") == bytes("old data") && read_file(b + "/._x") == bytes("old fork"))
            return std::string("old");
        return std::string("mixed");
    };
    for (bool with_links : {true, false}) {
        links = with_links;
        SCOPED_TRACE(links ? "with hard links" : "without hard links");
        reset();
        const tqtest::StopDead counted = tqtest::stop_dead_at(0, copy);
        ASSERT_EQ(counted.status, 0);
        ASSERT_EQ(pair(), "new");
        for (int n = 1; n <= counted.calls; n++) {
            SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " +
                         std::to_string(counted.calls));
            reset();
            ASSERT_TRUE(tqtest::stop_dead_at(n, copy).stopped);
            const std::vector<std::string> stopped = filestest::folder_state(b);
            EXPECT_TRUE(ls("the owner"));
            EXPECT_EQ(filestest::folder_state(b), stopped) << "the owner's listing changed it";
            EXPECT_TRUE(ls("root"));
            const std::string settled = pair();
            EXPECT_TRUE(settled == "new" || settled == "old") << settled;

            reset();
            ASSERT_TRUE(tqtest::stop_dead_at(n, copy).stopped);
            EXPECT_EQ(tqtest::in_fresh_process(copy), 0);
            EXPECT_EQ(pair(), "new");
            EXPECT_TRUE(ls("the owner"));
            EXPECT_EQ(pair(), "new");
        }
    }
}

// A second run of the same user at the moment a temporary of a copy (of a
// pair over a pair, and of a folder of them) is made, before its run holds
// its lock: a listing there at each one, or the same copy run whole at the
// first, takes none away, and both copies end whole.
TEST_F(CopySettle, ASecondRunAsATemporaryIsMadeLeavesItToItsRun)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    static std::string folder, command_src, command_dst;
    static bool tree, copying;
    static int runs, failed;
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    for (const char *name : {"x", "y", "z"}) {
        ASSERT_TRUE(write_file(a + "/" + name, pattern(5000, name[0])));
        ASSERT_TRUE(write_file(a + "/._" + std::string(name), bytes("new fork")));
    }
    for (bool second_copy : {false, true})
        for (bool as_tree : {false, true}) {
            tree = as_tree;
            copying = second_copy;
            SCOPED_TRACE(std::string(tree ? "a folder's copy" : "one file's copy") +
                         (copying ? ", the same copy at once" : ", a listing"));
            std::filesystem::remove_all(b);
            ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
            folder = tree ? b + "/a" : b;
            if (tree) {
                ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            }
            for (const char *name : {"x", "y", "z"}) {
                ASSERT_TRUE(write_file(folder + "/" + name, bytes("old data")));
                ASSERT_TRUE(write_file(folder + "/._" + std::string(name), bytes("old fork")));
            }
            command_src = tree ? a : a + "/x";
            command_dst = tree ? b : b + "/x";
            runs = failed = 0;
            hostcall_watch_hook = [](const hostcall_event &event) {
                if (!event.done || !event.name || std::strncmp(event.name, ".tq", 3) ||
                    !((event.kind == hostcall_kind::open && event.fd >= 0) ||
                      event.kind == hostcall_kind::link) ||
                    (copying && runs))
                    return;
                runs++;
                failed += tqtest::in_fresh_process([] {
                              hostcall_watch_hook = nullptr;
                              files_register();
                              std::string error =
                                  !copying ? error_text(path_call("files.ls", {str(folder)}))
                                  : tree   ? error_text(path_call("files.cp",
                                                                  {str(command_src), str(command_dst),
                                                                   val_bool(true)}))
                                           : error_text(path_call(
                                                 "files.cp", {str(command_src), str(command_dst)}));
                              return error.empty() ? 0 : 1;
                          }) != 0;
            };
            std::string error =
                tree ? error_text(path_call("files.cp", {str(a), str(b), val_bool(true)}))
                     : error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")}));
            hostcall_watch_hook = nullptr;
            EXPECT_EQ(error, "");
            EXPECT_GE(runs, copying ? 1 : 2);
            EXPECT_EQ(failed, 0);
            for (const char *name :
                 tree ? std::vector<const char *>{"x", "y", "z"} : std::vector<const char *>{"x"}) {
                EXPECT_EQ(read_file(folder + "/" + name), pattern(5000, name[0]));
                EXPECT_EQ(read_file(folder + "/._" + std::string(name)), bytes("new fork"));
            }
            EXPECT_FALSE(temporary_in(folder));
        }
}

}  // namespace

namespace {

// In a set-group-ID folder (2775), a member's copy over another member's
// 0664 file and its side file, alone or in a folder's copy, and stopped dead
// at each call: nothing another user made is written into where others may
// write, so it is refused before anything is written, saying whose the file
// is; the other member's pair stays whole.
TEST_F(CopySettle, ACopyOverAnotherMembersFileKeepsItWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const uid_t member = 4242, other = 4244;
    const gid_t group = 4243;
    const std::string a = dir.file("a"), shared = dir.file("shared"), b = shared + "/a";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/x", pattern(300000, 3)));
    ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chown(shared.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0775), 0);
    ASSERT_EQ(chown(b.c_str(), other, group), 0);
    ASSERT_EQ(chmod(b.c_str(), 02775), 0);
    const std::vector<uint8_t> theirs = pattern(200000, 9);
    for (const char *name : {"x", "._x"}) {
        const std::string path = b + "/" + name;
        ASSERT_TRUE(write_file(path, std::string(name) == "x" ? theirs : bytes("their fork")));
        ASSERT_EQ(chown(path.c_str(), other, group), 0);
        ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    }
    const std::vector<std::string> before = filestest::folder_state(b);
    static bool tree;
    static std::string said;
    auto copy = [&] {
        const gid_t groups[] = {group};
        if (setgroups(1, groups) != 0 || setresgid(member, member, member) != 0 ||
            setresuid(member, member, member) != 0)
            return 125;
        tqtest::use_own_ledger_folder();
        files_register();
        tqtest::stop_dead_arm();
        said = tree ? error_text(path_call("files.cp", {str(a), str(shared), val_bool(true)}))
                    : error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")}));
        return said.find(b + "/") != std::string::npos &&
                       said.find("it is user 4244's file in a shared folder (mode 2775)") !=
                           std::string::npos
                   ? 0
                   : 1;
    };
    for (bool as_tree : {false, true}) {
        tree = as_tree;
        SCOPED_TRACE(tree ? "a folder's copy" : "one file's copy");
        const tqtest::StopDead counted = tqtest::stop_dead_at(0, copy);
        EXPECT_EQ(counted.status, 0) << "the copy was not refused as over another's file";
        EXPECT_EQ(filestest::folder_state(b), before);
        for (int n = 1; n <= counted.calls; n++) {
            SCOPED_TRACE("stopped at call " + std::to_string(n));
            tqtest::stop_dead_at(n, copy);
            EXPECT_EQ(filestest::folder_state(b), before);
        }
    }
}

}  // namespace

namespace {

// The same folder through a second mount (a bind mount, as a container or
// a second path to a share sees it): a copy stopped there between its two
// renames is finished by a listing through the other path, which leaves the
// user's own folder of a temporary's name as it is.
TEST_F(CopySettle, AListingThroughAnotherMountSettlesOnlyWhatTheRunMarked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a second mount needs root to make";
    const std::string a = dir.file("a"), b = dir.file("b"), other = dir.file("other");
    filestest::lay_pairs(a, b, pattern(5000, 5));
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((b + "/.tq12-3.part").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b + "/.tq12-3.part/thesis.txt", bytes("my thesis")));
    ASSERT_EQ(tqtest::in_fresh_process([&] {
                  files_register();
                  return copy_stopped_between_renames(a, b);
              }),
              tqtest::kPlannedStop);
    ASSERT_EQ(read_file(b + "/._x"), bytes("new fork"));
    int said = tqtest::in_fresh_process([&] {
        if (!tqtest::own_mounts() ||
            mount(b.c_str(), other.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return kNoNamespace;
        files_register();
        if (!error_text(path_call("files.ls", {str(other)})).empty())
            return 1;
        return has(listed(other), ".tq12-3.part") ? 0 : 2;
    });
    if (said == kNoNamespace)
        GTEST_SKIP() << "no second mount can be made here";
    EXPECT_EQ(said, 0);
    EXPECT_EQ(read_file(b + "/x"), pattern(5000, 5));
    EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
    EXPECT_EQ(read_file(b + "/.tq12-3.part/thesis.txt"), bytes("my thesis"));
    std::vector<std::string> left = names_in(b);
    EXPECT_EQ(left, (std::vector<std::string>{"._x", ".tq12-3.part", "x"}));
}

}  // namespace

namespace {

// What the temps ledger of a user's run that was stopped records it was
// about to make, by the names it gave (read as root, who may).
std::vector<std::string> intended_by(uid_t user)
{
    std::vector<std::string> names;
    const std::string folder = tqtest::ledger_folder_of(user);
    for (const std::string &ledger : filestest::names_in(folder)) {
        std::vector<uint8_t> text = read_file(folder + "/" + ledger);
        std::string all(text.begin(), text.end());
        for (size_t at = 0; (at = all.find("\nT ", at)) != std::string::npos; at++) {
            size_t name = all.find(" =", all.find(" =", at) + 2) + 2;
            names.push_back(all.substr(name, all.find(' ', name) - name));
        }
    }
    return names;
}

}  // namespace

// In a sticky shared folder and a team's set-group-ID one, another user
// plants what would make a listing of the user's act on the user's files:
// a hard link to a team file of the user's (which the neighbour may write)
// under a stopped copy's names for the user's private file, with the mark
// an earlier build trusted written on it; a folder tree under a moved
// temporary's name; and, at the very names a stopped copy of the user's had
// recorded it was about to make, a link to the user's team file and a file
// of the neighbour's own. The user's listing and the same line run again
// leave every planted entry as it is, and the user's private pair is the
// user's or the copy's, never the neighbour's bytes.
TEST_F(CopySettle, NoOtherUserMakesAListingActOnThisUsersFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "two other users need root to make";
    const uid_t user = 4242, neighbour = 4244;
    const gid_t team = 4243;
    const std::string home = dir.file("home"), source = dir.file("source");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(source + "/secret", pattern(3000, 9)));
    ASSERT_TRUE(write_file(source + "/._secret", bytes("new side")));
    const std::string team_file = home + "/team.txt";
    ASSERT_TRUE(write_file(team_file, bytes("the team's plan")));
    ASSERT_EQ(chown(team_file.c_str(), user, team), 0);
    ASSERT_EQ(chmod(team_file.c_str(), 0664), 0);
    for (mode_t mode : {mode_t(01777), mode_t(02775)}) {
        SCOPED_TRACE(mode == 01777 ? "a sticky shared folder" : "a team's folder");
        const std::string shared = dir.file("shared");
        std::filesystem::remove_all(shared);
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(chown(shared.c_str(), 0, team), 0);
        ASSERT_EQ(chmod(shared.c_str(), mode), 0);
        const std::string secret = shared + "/secret", side = shared + "/._secret";
        ASSERT_TRUE(write_file(secret, bytes("the user's secret")));
        ASSERT_TRUE(write_file(side, bytes("the user's side file")));
        for (const std::string &path : {secret, side}) {
            ASSERT_EQ(chown(path.c_str(), user, user), 0);
            ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        }
        // A copy of the user's stopped just before it made its first
        // temporary: its ledger names it, nothing stands there.
        int status = 0;
        std::string said = tqtest::as_user(
            user, user, {team},
            [&] {
                files_register();
                hostcall_watch_hook = [](const hostcall_event &event) {
                    if (event.kind == hostcall_kind::open && !event.done && event.name &&
                        !std::strncmp(event.name, ".tq", 3))
                        _exit(tqtest::kPlannedStop);
                };
                path_call("files.cp", {str(source + "/secret"), str(secret)});
                return std::string();
            },
            {tqtest::kPlannedStop}, &status);
        ASSERT_EQ(tqtest::stop_missed("the copy was not stopped before its first temporary", said,
                                      status),
                  "");
        const std::vector<std::string> intended = intended_by(user);
        ASSERT_FALSE(intended.empty());
        struct stat found, found_side;
        ASSERT_EQ(stat(secret.c_str(), &found), 0);
        ASSERT_EQ(stat(side.c_str(), &found_side), 0);
        char pair[256];
        std::snprintf(pair, sizeof pair,
                      ".tq1-2.pair.%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64 ".secret.part",
                      uint64_t(found_side.st_ino), uint64_t(found.st_ino), uint64_t(found.st_size),
                      uint64_t(found.st_mtim.tv_sec) * 1000000000u +
                          uint64_t(found.st_mtim.tv_nsec));
        said = tqtest::as_user(neighbour, neighbour, {team}, [&] {
            // At the name the stopped copy recorded: a link in one folder,
            // a file of the neighbour's own in the other.
            std::vector<std::string> links = {".tq1-1.part", pair, ".tq1-3.oldside.secret.part",
                                              ".tq1-5.side.secret.part"};
            if (mode == 01777)
                links.push_back(intended[0]);
            else if (!write_file(shared + "/" + intended[0], bytes("planted")))
                return std::string("cannot plant a file");
            for (const std::string &name : links) {
                const std::string at = shared + "/" + name;
                if (link(team_file.c_str(), at.c_str()) != 0)
                    return "cannot link " + name + ": " + std::strerror(errno);
                char mark[128];
                int n = std::snprintf(mark, sizeof mark, "tq1 %llu %u pair.%s",
                                      (unsigned long long)found.st_ino, unsigned(user), "secret");
                (void)setxattr(at.c_str(), "user.tovalune.temp", mark, size_t(n), 0);
            }
            const std::string tree = shared + "/.tq1-4.moved.photos.part";
            if (mkdir(tree.c_str(), 0755) != 0 || !write_file(tree + "/photo", bytes("photo")))
                return std::string("cannot make the tree");
            return std::string();
        });
        ASSERT_EQ(said, "");
        std::vector<std::string> planted;
        for (const std::string &entry : filestest::folder_state(shared))
            if (entry.rfind(".tq", 0) == 0)
                planted.push_back(entry);
        ASSERT_GE(planted.size(), 6u);
        const std::vector<std::string> before = filestest::folder_state(shared);
        said = tqtest::as_user(user, user, {team}, [&] {
            files_register();
            return error_text(path_call("files.ls", {str(shared)}));
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(filestest::folder_state(shared), before);
        said = tqtest::as_user(user, user, {team}, [&] {
            files_register();
            return error_text(path_call("files.cp", {str(source + "/secret"), str(secret)}));
        });
        EXPECT_EQ(said, "");
        EXPECT_EQ(read_file(secret), pattern(3000, 9));
        EXPECT_EQ(read_file(side), bytes("new side"));
        EXPECT_EQ(read_file(team_file), bytes("the team's plan"));
        std::vector<std::string> after;
        for (const std::string &entry : filestest::folder_state(shared))
            if (entry.rfind(".tq", 0) == 0)
                after.push_back(entry);
        EXPECT_EQ(after, planted);
    }
}

// A listing in a second process at the moment a copy over a pair has set
// the old side file aside (given it its second name, or moved it off its
// name where the file system gives one name only): the copy's run is live
// by its ledger, so the listing changes nothing there, and the copy then
// ends with the new pair.
TEST_F(CopySettle, AListingWhileACopyHoldsTheOldSideFileAsideChangesNothing)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    static std::string folder;
    static std::vector<std::string> at_the_moment, after_the_listing;
    static bool links;
    folder = b;
    for (bool with_links : {true, false}) {
        links = with_links;
        SCOPED_TRACE(links ? "set aside as a second name" : "moved off its name");
        filestest::lay_pairs(a, b, pattern(5000, 5));
        at_the_moment.clear();
        after_the_listing.clear();
        filestest::one_name_only_unless(&links);
        hostcall_watch_hook = [](const hostcall_event &event) {
            // As the data is about to take its name: the old side file is
            // aside by then, the new one at its name.
            const bool aside = event.kind == hostcall_kind::rename && !event.done && event.name &&
                               !std::strcmp(event.name, "x");
            if (!aside || !at_the_moment.empty())
                return;
            at_the_moment = filestest::folder_state(folder);
            tqtest::in_fresh_process([] {
                hostcall_watch_hook = nullptr;
                hostcall_fault_hook = nullptr;
                files_register();
                return error_text(path_call("files.ls", {str(folder)})).empty() ? 0 : 1;
            });
            after_the_listing = filestest::folder_state(folder);
        };
        std::string error = error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")}));
        hostcall_watch_hook = nullptr;
        hostcall_fault_hook = nullptr;
        EXPECT_EQ(error, "");
        ASSERT_FALSE(at_the_moment.empty()) << "the old side file was never set aside";
        EXPECT_EQ(after_the_listing, at_the_moment);
        EXPECT_EQ(read_file(b + "/x"), pattern(5000, 5));
        EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
        EXPECT_FALSE(temporary_in(b));
    }
}

// Another process holding a lock on the side file a copy replaces (another
// user who may read it, or another program of the user's) stops nothing:
// the copy neither waits for it nor needs it, and ends with the new pair.
TEST_F(CopySettle, ALockAnotherProcessHoldsOnTheSideFileStopsNoCopy)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    filestest::lay_pairs(a, b, pattern(5000, 5));
    ASSERT_EQ(chmod((b + "/._x").c_str(), 0644), 0);
    const uid_t reader = geteuid() == 0 ? 4244 : geteuid();
    int locked_fd = -1;
    tqtest::OtherRun holder(
        [&] {
            if (geteuid() == 0 && reader != 0 &&
                (setresgid(reader, reader, reader) != 0 || setresuid(reader, reader, reader) != 0))
                return false;
            locked_fd = open((b + "/._x").c_str(), O_RDONLY | O_CLOEXEC);
            return locked_fd >= 0 && flock(locked_fd, LOCK_EX) == 0;
        },
        [&] { close(locked_fd); });
    ASSERT_TRUE(holder.open());
    // Should the copy wait on that lock, the alarm ends it with a failure
    // rather than the test hanging.
    int said = tqtest::in_fresh_process([&] {
        alarm(60);
        files_register();
        return error_text(path_call("files.cp", {str(a + "/x"), str(b + "/x")})).empty() ? 0 : 1;
    });
    holder.close();
    EXPECT_EQ(said, 0);
    EXPECT_EQ(read_file(b + "/x"), pattern(5000, 5));
    EXPECT_EQ(read_file(b + "/._x"), bytes("new fork"));
    EXPECT_FALSE(temporary_in(b));
}

namespace {

constexpr int kNoFuse = 76;

// body run in a child process of its own mount namespace, with a FUSE view
// (bindfs, open to every user) of under at over: what it said, or "no
// FUSE" where none can be mounted here.
std::string through_fuse(const std::string &under, const std::string &over,
                         const std::function<std::string()> &body)
{
    int status = 0;
    std::string said = tqtest::said_in_child(
        [&] {
            std::string out;
            if (!tqtest::own_mounts() ||
                tqtest::run("bindfs -o allow_other '" + under + "' '" + over + "' 2>&1", &out) != 0)
                _exit(kNoFuse);
            std::string what = body();
            (void)umount2(over.c_str(), MNT_DETACH);
            return what;
        },
        {kNoFuse}, &status);
    return status == kNoFuse ? "no FUSE" : said;
}

}  // namespace

// Through a FUSE view of a shared (1777) folder, which numbers files as its
// daemon says and may report a count of names it last saw: a copy of the
// user's over a pair stopped between its two renames, and then a neighbour's
// file made at the name the new side file left. The user's listing finishes
// the pair onto the new data all the same, leaves the neighbour's file as
// it is, and keeps no temporary of the copy's (the old side file's second
// name goes, whatever count of names the view reports for it).
TEST_F(CopySettle, ThroughAFuseViewOfASharedFolderANeighboursFileDecidesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a FUSE mount and two other users need root";
    const uid_t user = 4242, neighbour = 4244;
    const std::string a = dir.file("a"), under = dir.file("under"), over = dir.file("over");
    ASSERT_EQ(mkdir(under.c_str(), 0755), 0);
    ASSERT_EQ(chmod(under.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(over.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(a + "/x", pattern(5000, 5)));
    ASSERT_TRUE(write_file(a + "/._x", bytes("new fork")));
    const std::string said = through_fuse(under, over, [&]() -> std::string {
        std::string failures;
        for (bool planted : {true, false}) {
            const std::string where =
                planted ? "a neighbour's file at the freed name: " : "no neighbour: ";
            for (const std::string &name : names_in(over))
                std::filesystem::remove_all(over + "/" + name);
            if (!write_file(over + "/x", bytes("old data")) ||
                !write_file(over + "/._x", bytes("old fork")) ||
                chown((over + "/x").c_str(), user, user) != 0 ||
                chown((over + "/._x").c_str(), user, user) != 0)
                return where + "cannot lay the pair: " + std::strerror(errno);
            int status = 0;
            std::string as = tqtest::as_user(
                user, user, {},
                [&] {
                    files_register();
                    copy_stopped_between_renames(a, over);
                    return std::string();
                },
                {tqtest::kPlannedStop}, &status);
            as = tqtest::stop_missed("the copy was not stopped between its renames", as, status);
            if (!as.empty())
                return where + as;
            if (read_file(over + "/._x") != bytes("new fork"))
                return where + "not stopped between the renames";
            std::string freed;
            for (const std::string &name : intended_by(user))
                if (name.find(".side.x.part") != std::string::npos &&
                    access((under + "/" + name).c_str(), F_OK) != 0)
                    freed = name;
            if (freed.empty())
                return where + "no freed side file name";
            if (planted) {
                as = tqtest::as_user(neighbour, neighbour, {}, [&] {
                    return write_file(over + "/" + freed, bytes("the neighbour's"))
                               ? std::string()
                               : std::string("cannot plant");
                });
                if (!as.empty())
                    return where + as;
            }
            as = tqtest::as_user(user, user, {}, [&] {
                files_register();
                return error_text(path_call("files.ls", {str(over)}));
            });
            if (!as.empty())
                failures += where + "the listing: " + as + "; ";
            if (read_file(over + "/x") != pattern(5000, 5))
                failures += where + "the copy's new data dropped; ";
            if (read_file(over + "/._x") != bytes("new fork"))
                failures += where + "the new side file gone; ";
            for (const std::string &name : names_in(under))
                if (name.rfind(".tq", 0) == 0 && !(planted && name == freed))
                    failures += where + name + " left; ";
            if (planted && read_file(under + "/" + freed) != bytes("the neighbour's"))
                failures += where + "the neighbour's file changed; ";
        }
        return failures;
    });
    if (said == "no FUSE")
        GTEST_SKIP() << "no FUSE view can be mounted here (bindfs and /dev/fuse are needed)";
    EXPECT_EQ(said, "");
}
