// A run's ledger of its temporaries: what it proves of what stands in a
// folder, whose ledger counts, and when a ledger goes.
#include "core/storage/temp_ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fault_at.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

using tqtest::names_in;
using tqtest::TempDir;

std::vector<uint8_t> bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The claims a view of folder makes: "name label live", sorted; with
// take_away, what it claims of runs that are gone taken away before it
// closes, as a settle does.
std::vector<std::string> claims_in(int folder, bool live, bool take_away = false)
{
    temp_ledger_view_t view;
    temp_ledger_view_open(&view, folder, live);
    std::vector<std::string> out;
    for (const temp_ledger_claim_t &c : view.claims) {
        out.push_back(c.name + " " + c.label + (c.live ? " live" : " gone"));
        if (take_away && !c.live)
            (void)unlinkat(folder, c.name.c_str(), 0);
    }
    temp_ledger_view_close(&view);
    std::sort(out.begin(), out.end());
    return out;
}

class TempLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ledger_folder_set(ledgers.path().c_str());
        folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
    }
    void TearDown() override
    {
        close(folder);
        tqtest::use_own_ledger_folder();
    }
    // What a run does: the name recorded, the file made, what was made told
    // (in the test's folder, or in the folder at path open at in).
    bool made(temp_ledger_t *ledger, const std::string &name, const std::string &label, int in = -1,
              const std::string &path = "")
    {
        const int at = in >= 0 ? in : folder;
        return temp_ledger_intend(ledger, at, name.c_str(), label.c_str(), nullptr) == 0 &&
               tqtest::write_file(in >= 0 ? path + "/" + name : dir.file(name),
                                  bytes("temporary")) &&
               temp_ledger_made(ledger, at, name.c_str(), -1) == 0;
    }
    TempDir dir, ledgers;
    int folder = -1;
};

// What a run that is gone recorded and still stands as it made it is
// claimed, whatever bytes its name, its label and its folder's path hold;
// what stands at such a name but is not what it made is not (a second name
// someone gave the file, another file put in its place), nor is anything at
// a name no ledger records. A live run's claims are seen only by a view
// that asks for them.
TEST_F(TempLedger, ClaimsOnlyWhatARunRecordedAsItMadeIt)
{
    // A space, a '%' and a control byte in each; the only temporary its
    // ledger records, so that the ledger stays only where the folder's path
    // is recorded as it is.
    const std::string odd = dir.file("My %Files\x01"), odd_name = ".tq0-1.new a%\x02.part";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    const int odd_folder = open(odd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(odd_folder, 0);
    temp_ledger_t *odd_run = temp_ledger_open();
    ASSERT_NE(odd_run, nullptr);
    ASSERT_TRUE(made(odd_run, odd_name, "new a%\x02 b\x7f", odd_folder, odd));
    temp_ledger_close(odd_run);
    EXPECT_EQ(claims_in(odd_folder, false),
              std::vector<std::string>({odd_name + " new a%\x02 b\x7f gone"}));
    close(odd_folder);

    temp_ledger_t *gone = temp_ledger_open(), *live = temp_ledger_open();
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(made(gone, ".tq1-1.new.a.part", "new.a"));
    ASSERT_TRUE(made(gone, ".tq1-2.new.b.part", "new.b"));
    ASSERT_TRUE(made(gone, ".tq1-3.new.c.part", "new.c"));
    ASSERT_TRUE(made(live, ".tq2-1.new.d.part", "new.d"));
    // A second name given to one; another file put in the other's place.
    ASSERT_EQ(link(dir.file(".tq1-2.new.b.part").c_str(), dir.file("b-link").c_str()), 0);
    ASSERT_EQ(unlink(dir.file(".tq1-3.new.c.part").c_str()), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file(".tq1-3.new.c.part"), bytes("someone's")));
    ASSERT_TRUE(tqtest::write_file(dir.file(".tq1-4.new.e.part"), bytes("no ledger's")));
    temp_ledger_close(gone);

    EXPECT_EQ(claims_in(folder, false), std::vector<std::string>({".tq1-1.new.a.part new.a gone"}));
    EXPECT_EQ(claims_in(folder, true), std::vector<std::string>({".tq1-1.new.a.part new.a gone",
                                                                 ".tq2-1.new.d.part new.d live"}));
    temp_ledger_close(live);
}

// A run stopped between a temporary's making and the ledger's word of what
// it made (which is on the disk before anything is written into it): the
// entry at the recorded name counts only as what the run alone can have
// left there, an empty file of this user's with one name or an empty folder
// of this user's; never a file with content or a folder holding anything
// (the user's own, renamed there by someone who may), another user's file,
// or one a link of another name holds.
TEST_F(TempLedger, WhatWasMadeButNotToldCountsOnlyIfItHoldsNothing)
{
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    const std::vector<std::string> names = {
        ".tq3-1.new.f.part", ".tq3-2.new.g.part",   ".tq3-3.moved.h.part", ".tq3-4.new.i.part",
        ".tq3-5.new.j.part", ".tq3-6.moved.k.part", ".tq3-7.moved.l.part"};
    for (const std::string &name : names)
        ASSERT_EQ(temp_ledger_intend(ledger, folder, name.c_str(), "new.x", nullptr), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file(names[0]), {}));
    ASSERT_TRUE(tqtest::write_file(dir.file("linked"), {}));
    ASSERT_EQ(link(dir.file("linked").c_str(), dir.file(names[1]).c_str()), 0);
    ASSERT_EQ(mkdir(dir.file(names[2]).c_str(), 0700), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file(names[3]), {}));
    ASSERT_TRUE(tqtest::write_file(dir.file(names[4]), bytes("the user's own")));
    ASSERT_EQ(mkdir(dir.file(names[5]).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file(names[5] + "/private").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file(names[6]).c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(dir.file(names[6] + "/thesis"), bytes("chapter one")));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.file(names[3]).c_str(), 4242, 4242), 0);
    }
    temp_ledger_close(ledger);

    std::vector<std::string> want = {names[0] + " new.x gone", names[2] + " new.x gone"};
    if (!root) {
        want.push_back(names[3] + " new.x gone");  // the test's own, then
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(claims_in(folder, false), want);
    EXPECT_EQ(tqtest::read_file(dir.file(names[4])), bytes("the user's own"));
    EXPECT_EQ(names_in(dir.file(names[5])), std::vector<std::string>({"private"}));
    EXPECT_EQ(tqtest::read_file(dir.file(names[6] + "/thesis")), bytes("chapter one"));
}

// A record longer than a ledger holds is refused and nothing of it is
// recorded: no view ever claims what stands at its name. One of the
// longest length is recorded whole.
TEST_F(TempLedger, ARecordTooLongIsRefusedWithNothingRecorded)
{
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    const std::string longest(TEMP_LEDGER_LABEL_MAX, 'l'), over(TEMP_LEDGER_LABEL_MAX + 1, 'o');
    EXPECT_EQ(temp_ledger_intend(ledger, folder, ".tq4-1.part", over.c_str(), nullptr),
              -ENAMETOOLONG);
    EXPECT_EQ(temp_ledger_intend(ledger, folder, ".tq4-2.part", longest.c_str(), nullptr), 0);
    for (const char *name : {".tq4-1.part", ".tq4-2.part"})
        ASSERT_TRUE(tqtest::write_file(dir.file(name), {}));
    temp_ledger_close(ledger);
    EXPECT_EQ(claims_in(folder, false),
              std::vector<std::string>({".tq4-2.part " + longest + " gone"}));
}

// The room reckoned ahead for a temporary's lines holds them, whatever its
// label holds, and a folder's numbers at their widest are given no less room
// than numbers not known yet, which are reckoned at their widest.
TEST_F(TempLedger, TheRoomReckonedForATemporaryHoldsItsLines)
{
    struct stat st;
    ASSERT_EQ(fstat(folder, &st), 0);
    const std::string path = dir.path();
    int count = 0;
    for (const std::string &label : {std::string(), std::string("a label"),
                                     std::string("% and spaces\t"), std::string(200, 'l')}) {
        SCOPED_TRACE(label);
        for (bool known : {false, true})
            EXPECT_GE(temp_ledger_room_for(path.c_str(), path.size(), UINT64_MAX, UINT64_MAX,
                                           label.c_str(), known),
                      temp_ledger_room_for(path.c_str(), path.size(), 0, 0, label.c_str(), known));
        temp_ledger_t *ledger = temp_ledger_open();
        ASSERT_NE(ledger, nullptr);
        const std::vector<std::string> kept = names_in(ledgers.path());
        ASSERT_EQ(kept.size(), 1u);
        struct stat before, after;
        ASSERT_EQ(stat(ledgers.file(kept[0]).c_str(), &before), 0);
        const std::string name = label + ".tq" + std::to_string(++count) + ".part";
        ASSERT_TRUE(made(ledger, name, label));
        ASSERT_EQ(stat(ledgers.file(kept[0]).c_str(), &after), 0);
        EXPECT_LE(uint64_t(after.st_size - before.st_size),
                  temp_ledger_room_for(path.c_str(), path.size(), uint64_t(st.st_dev),
                                       uint64_t(st.st_ino), label.c_str(), false));
        unlink(dir.file(name).c_str());  // (so that the ledger goes)
        temp_ledger_close(ledger);
    }
}

// A ledger goes once nothing it records stands: at the end of its
// operation, or once a look takes away what it left. A name found missing
// strikes nothing: the look cannot tell the folder from a byte copy of its
// volume made before the run. A stopped move's record stands for as long as
// the entry it made does; told done, it takes with it what the move's
// source removal left missing in a source folder met as itself.
TEST_F(TempLedger, ALedgerGoesOnceNothingItRecordsStands)
{
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    ASSERT_EQ(names_in(ledgers.path()).size(), 1u);
    ASSERT_TRUE(made(ledger, ".tq5-1.part", ""));
    ASSERT_EQ(rename(dir.file(".tq5-1.part").c_str(), dir.file("named").c_str()), 0);
    temp_ledger_close(ledger);
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>());

    ledger = temp_ledger_open();
    ASSERT_TRUE(made(ledger, ".tq5-2.part", ""));
    temp_ledger_close(ledger);
    EXPECT_EQ(names_in(ledgers.path()).size(), 1u);
    ASSERT_EQ(rename(dir.file(".tq5-2.part").c_str(), dir.file("aside").c_str()), 0);
    EXPECT_EQ(claims_in(folder, false), std::vector<std::string>());
    EXPECT_EQ(names_in(ledgers.path()).size(), 1u) << "its name missing";
    ASSERT_EQ(rename(dir.file("aside").c_str(), dir.file(".tq5-2.part").c_str()), 0);
    EXPECT_EQ(claims_in(folder, false, true), std::vector<std::string>({".tq5-2.part  gone"}));
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>());

    // A move stopped once its source was gone: its record stands while the
    // entry it made does, held by no one, until a line tells it done.
    ASSERT_TRUE(tqtest::write_file(dir.file("source"), bytes("moved")));
    ASSERT_TRUE(tqtest::write_file(dir.file("moved"), bytes("moved")));
    struct stat source, entry;
    ASSERT_EQ(lstat(dir.file("source").c_str(), &source), 0);
    ASSERT_EQ(lstat(dir.file("moved").c_str(), &entry), 0);
    const temp_ledger_move_t move =
        temp_ledger_move_of(folder, "source", source, folder, "moved", entry);
    pid_t stopped = fork();
    if (stopped == 0) {
        temp_ledger_t *run = temp_ledger_open();
        _exit(run && temp_ledger_record_move(run, move) == 0 &&
                      unlink(dir.file("source").c_str()) == 0
                  ? 0
                  : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(claims_in(folder, false), std::vector<std::string>());
    EXPECT_EQ(names_in(ledgers.path()).size(), 1u);
    temp_ledger_move_t found;
    temp_ledger_held_t *held = nullptr;
    ASSERT_EQ(temp_ledger_find_move(folder, "moved", folder, "source", &found, &held), 1);
    EXPECT_EQ(found.source_inode, uint64_t(source.st_ino));
    temp_ledger_move_release(held, nullptr);
    EXPECT_EQ(names_in(ledgers.path()).size(), 1u);
    ASSERT_EQ(temp_ledger_find_move(folder, "moved", folder, "source", &found, &held), 1);
    temp_ledger_move_release(held, &found);
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>());

    // A move stopped as it ended, its source's removal done in a folder of
    // its own: what that removal made there and took away is no longer
    // missing proof once the line that finds the move done meets that
    // folder as itself, its source gone, and the ledger goes.
    const std::string from = dir.file("from");
    ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
    ASSERT_TRUE(tqtest::write_file(from + "/source", bytes("moved")));
    const int from_dir = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(from_dir, 0);
    ASSERT_EQ(lstat((from + "/source").c_str(), &source), 0);
    const temp_ledger_move_t across =
        temp_ledger_move_of(from_dir, "source", source, folder, "moved", entry);
    stopped = fork();
    if (stopped == 0) {
        temp_ledger_t *run = temp_ledger_open();
        _exit(run && temp_ledger_record_move(run, across) == 0 &&
                      made(run, ".tq6-1.moved.source.part", "moved.source", from_dir, from) &&
                      unlink((from + "/.tq6-1.moved.source.part").c_str()) == 0 &&
                      unlink((from + "/source").c_str()) == 0
                  ? 0
                  : 1);
    }
    ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(names_in(ledgers.path()).size(), 1u);
    ASSERT_EQ(temp_ledger_find_move(folder, "moved", from_dir, "source", &found, &held), 1);
    temp_ledger_move_release(held, &found);
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>())
        << "the source's folder met as itself, its source gone";
    close(from_dir);

    // A move still going: another run is told so, and finds no record.
    temp_ledger_t *going = temp_ledger_open();
    ASSERT_EQ(temp_ledger_record_move(going, move), 0);
    EXPECT_EQ(tqtest::in_fresh_process([&] {
                  temp_ledger_move_t seen;
                  temp_ledger_held_t *none = nullptr;
                  return temp_ledger_find_move(folder, "moved", folder, "source", &seen, &none) ==
                                 -EBUSY
                             ? 0
                             : 1;
              }),
              0);
    temp_ledger_close(going);
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>())
        << "an operation over, its move's source gone";
}

// What a run that is gone recorded in a folder whose name was then given to
// a link (a member's, onto where he moved that folder), read by a later
// look elsewhere: a temporary it made there, the entry of a move it made
// there, and, for the line that finds that move's record done, the folder
// its source left. The look follows no link on the record's way (the
// host-call hook fails and counts any open through it, as one would wait
// on the member's mount): the folder is no longer where the run worked, so
// what the ledger records there went with it, and the ledger goes.
TEST_F(TempLedger, ARecordWhoseFolderBecameALinkIsLetGoWithoutFollowingIt)
{
    struct Row {
        const char *what;
        std::function<bool(int in, const std::string &path)> run;  // in the folder at path
        std::function<void(int in)> look;                          // in it, moved
    } rows[] = {
        {"a temporary made there, a listing of another folder",
         [&](int in, const std::string &path) {
             temp_ledger_t *run = temp_ledger_open();
             return run && made(run, ".tq8-1.new.m.part", "new.m", in, path);
         },
         [&](int) { EXPECT_EQ(claims_in(folder, false), std::vector<std::string>()); }},
        {"a stopped move's entry made there, a listing of another folder",
         [&](int in, const std::string &path) {
             struct stat source, entry;
             temp_ledger_t *run = temp_ledger_open();
             return run && tqtest::write_file(dir.file("source"), bytes("moved")) &&
                    tqtest::write_file(path + "/moved", bytes("moved")) &&
                    lstat(dir.file("source").c_str(), &source) == 0 &&
                    lstat((path + "/moved").c_str(), &entry) == 0 &&
                    temp_ledger_record_move(run, temp_ledger_move_of(folder, "source", source, in,
                                                                     "moved", entry)) == 0 &&
                    unlink(dir.file("source").c_str()) == 0;
         },
         [&](int) { EXPECT_EQ(claims_in(folder, false), std::vector<std::string>()); }},
        {"a move's source there, its removal's holder made and gone, the move told done",
         [&](int in, const std::string &path) {
             struct stat source, entry;
             temp_ledger_t *run = temp_ledger_open();
             return run && tqtest::write_file(path + "/source", bytes("moved")) &&
                    tqtest::write_file(dir.file("moved"), bytes("moved")) &&
                    lstat((path + "/source").c_str(), &source) == 0 &&
                    lstat(dir.file("moved").c_str(), &entry) == 0 &&
                    temp_ledger_record_move(run, temp_ledger_move_of(in, "source", source, folder,
                                                                     "moved", entry)) == 0 &&
                    made(run, ".tq8-2.moved.source.part", "moved.source", in, path) &&
                    unlink((path + "/.tq8-2.moved.source.part").c_str()) == 0 &&
                    unlink((path + "/source").c_str()) == 0;
         },
         [&](int in) {
             temp_ledger_move_t found;
             temp_ledger_held_t *held = nullptr;
             ASSERT_EQ(temp_ledger_find_move(folder, "moved", in, "source", &found, &held), 1);
             temp_ledger_move_release(held, &found);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string proj = dir.file("proj"), away = dir.file("away");
        ASSERT_EQ(mkdir(proj.c_str(), 0755), 0);
        const int in = open(proj.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        pid_t stopped = fork();
        if (stopped == 0)
            _exit(row.run(in, proj) ? 0 : 1);
        int status = -1;
        ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(names_in(ledgers.path()).size(), 1u);
        ASSERT_EQ(rename(proj.c_str(), away.c_str()), 0);
        ASSERT_EQ(symlink("away", proj.c_str()), 0);
        ASSERT_EQ(lchown(proj.c_str(), 4242, 4242), 0);
        {
            tqtest::FailThrough link(proj);
            row.look(in);
            EXPECT_EQ(link.tried, 0) << "an open through the link";
        }
        EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>());
        close(in);
        for (const std::string &name : names_in(ledgers.path()))
            (void)unlink((ledgers.path() + "/" + name).c_str());
        for (const std::string &name : names_in(dir.path()))
            std::filesystem::remove_all(dir.file(name));
    }
}

// A name a run recorded and then struck out (it could not make it there),
// the run then stopped: a file the user puts at that name later is claimed
// by no view of the folder.
TEST_F(TempLedger, ANameStruckOutIsNoneOfTheRunsWhateverComesThereLater)
{
    const std::string name = ".tq6-1.new.j.part";
    pid_t run = fork();
    if (run == 0) {
        temp_ledger_t *ledger = temp_ledger_open();
        if (!ledger || temp_ledger_intend(ledger, folder, name.c_str(), "new.j", nullptr) != 0)
            _exit(1);
        temp_ledger_drop(ledger, folder, name.c_str());
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(tqtest::write_file(dir.file(name), bytes("the user's")));
    EXPECT_EQ(claims_in(folder, false), std::vector<std::string>());
    EXPECT_EQ(claims_in(folder, true), std::vector<std::string>());
}

// A ledger's life (opened, a temporary recorded and made, closed over it),
// a view of another folder that looks whether it still stands, and the
// views that claim it and let the ledger go: the process holds the same
// descriptors after as before.
TEST_F(TempLedger, ALedgersLifeLeavesNoDescriptorOpen)
{
    TempDir other;
    const int elsewhere = open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(elsewhere, 0);
    const std::vector<std::string> before = names_in("/proc/self/fd");
    temp_ledger_t *ledger = temp_ledger_open();
    ASSERT_NE(ledger, nullptr);
    ASSERT_TRUE(made(ledger, ".tq7-1.new.k.part", "new.k"));
    temp_ledger_close(ledger);
    EXPECT_EQ(claims_in(elsewhere, false), std::vector<std::string>());
    EXPECT_EQ(claims_in(folder, false, true),
              std::vector<std::string>({".tq7-1.new.k.part new.k gone"}));
    EXPECT_EQ(claims_in(elsewhere, false), std::vector<std::string>());
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>());
    EXPECT_EQ(names_in("/proc/self/fd"), before);
    close(elsewhere);
}

// A run stopped dead once its last line (what it made: an empty temporary)
// was appended, a power loss then cutting that line short at each of its
// bytes: each look that appends to the ledger afterwards (a view of
// another folder striking out what was never made there, a line telling a stopped
// move done) writes on a line of its own, and the cut line is read as
// none, never glued to what follows into a line that says something else.
// What it would have told stays what the earlier, whole line said: the
// empty temporary is claimed, and the ledger stays until it is gone.
TEST_F(TempLedger, ALastLineCutShortIsReadAsCutWhateverIsAppendedAfterIt)
{
    TempDir other;
    const int elsewhere = open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(elsewhere, 0);
    const std::string name = ".tq8-1.new.a.part";
    struct stat source = {}, entry = {};
    auto stopped_run = [&] {
        if (!tqtest::write_file(dir.file("source"), bytes("moved")) ||
            !tqtest::write_file(dir.file("moved"), bytes("moved")) ||
            lstat(dir.file("source").c_str(), &source) != 0 ||
            lstat(dir.file("moved").c_str(), &entry) != 0)
            return false;
        return tqtest::in_fresh_process([&] {
                   temp_ledger_t *run = temp_ledger_open();
                   const temp_ledger_move_t move =
                       temp_ledger_move_of(folder, "source", source, folder, "moved", entry);
                   return run && temp_ledger_record_move(run, move) == 0 &&
                                  unlink(dir.file("source").c_str()) == 0 &&
                                  temp_ledger_intend(run, elsewhere, ".tq8-0.old.part", "old",
                                                     nullptr) == 0 &&
                                  temp_ledger_intend(run, folder, name.c_str(), "new.a", nullptr) ==
                                      0 &&
                                  tqtest::write_file(dir.file(name), {}) &&
                                  temp_ledger_made(run, folder, name.c_str(), -1) == 0
                              ? 0
                              : 1;
               }) == 0;
    };
    ASSERT_TRUE(stopped_run());
    std::vector<std::string> ledger = names_in(ledgers.path());
    ASSERT_EQ(ledger.size(), 1u);
    const std::vector<uint8_t> whole = tqtest::read_file(ledgers.file(ledger[0]));
    size_t last = whole.size() - 1;
    while (last > 0 && whole[last - 1] != '\n')
        last--;
    const size_t line = whole.size() - last;
    std::string failures;
    for (size_t cut = 1; cut <= line; cut++)
        for (bool by_move : {false, true}) {
            const std::string row = std::to_string(cut) + " bytes cut, then " +
                                    (by_move ? "a move told done" : "a view elsewhere") + ": ";
            unlink(dir.file(name).c_str());
            unlink(dir.file("moved").c_str());
            for (const std::string &n : names_in(ledgers.path()))
                unlink(ledgers.file(n).c_str());
            if (!stopped_run())
                return (void)(ADD_FAILURE() << row << "the run failed");
            ledger = names_in(ledgers.path());
            if (ledger.size() != 1 ||
                truncate(ledgers.file(ledger[0]).c_str(),
                         off_t(tqtest::read_file(ledgers.file(ledger[0])).size() - cut)) != 0)
                return (void)(ADD_FAILURE() << row << "cannot cut the ledger");
            if (by_move) {
                temp_ledger_move_t found;
                temp_ledger_held_t *held = nullptr;
                if (temp_ledger_find_move(folder, "moved", folder, "source", &found, &held) != 1) {
                    failures += row + "the move is not found; ";
                    continue;
                }
                temp_ledger_move_release(held, &found);
            } else if (!claims_in(elsewhere, false).empty()) {
                failures += row + "a view elsewhere claims something; ";
            }
            if (claims_in(folder, false) != std::vector<std::string>({name + " new.a gone"}))
                failures += row + "the empty temporary is not claimed; ";
            if (names_in(ledgers.path()).size() != 1)
                failures += row + "the ledger went; ";
            unlink(dir.file(name).c_str());
            unlink(dir.file("moved").c_str());
            if (!claims_in(folder, false).empty() || !names_in(ledgers.path()).empty())
                failures += row + "the ledger stays once nothing it records stands; ";
        }
    EXPECT_EQ(failures, "");
    close(elsewhere);
}

// A ledger an earlier run wrote, before lines told their folder's volume:
// its temporary is claimed where it stands as recorded, its stopped move is
// found, and the ledger goes once the move is told done and a look has
// taken the temporary away.
TEST_F(TempLedger, ALedgerAnEarlierRunWroteIsReadAsItWas)
{
    const std::string name = ".tq9-1.new.a.part";
    ASSERT_TRUE(tqtest::write_file(dir.file(name), bytes("temporary")));
    ASSERT_TRUE(tqtest::write_file(dir.file("source"), bytes("moved")));
    ASSERT_TRUE(tqtest::write_file(dir.file("moved"), bytes("moved")));
    struct stat folder_st, made, source, entry;
    ASSERT_EQ(fstat(folder, &folder_st), 0);
    ASSERT_EQ(lstat(dir.file(name).c_str(), &made), 0);
    ASSERT_EQ(lstat(dir.file("source").c_str(), &source), 0);
    ASSERT_EQ(lstat(dir.file("moved").c_str(), &entry), 0);
    auto n = [](uint64_t value) { return " " + std::to_string(value); };
    const std::string place = n(folder_st.st_dev) + n(folder_st.st_ino);
    const std::string text =
        "tovalune temps 1\nT" + place + " =" + dir.path() + " =" + name + " =new.a 0 0 0\nI" +
        place + " =" + name + n(made.st_dev) + n(made.st_ino) + " 0\nM" + place + " =" +
        dir.path() + " =moved" + n(entry.st_dev) + n(entry.st_ino) + place + " =" + dir.path() +
        " =source" + n(source.st_dev) + n(source.st_ino) +
        n(uint64_t(source.st_ctim.tv_sec) * 1000000000u + uint64_t(source.st_ctim.tv_nsec)) +
        n(uint64_t(source.st_size)) + "\n";
    ASSERT_TRUE(tqtest::write_file(ledgers.file("0123456789abcdef.temps"), bytes(text)));
    EXPECT_EQ(claims_in(folder, false), std::vector<std::string>({name + " new.a gone"}));
    temp_ledger_move_t found;
    temp_ledger_held_t *held = nullptr;
    ASSERT_EQ(temp_ledger_find_move(folder, "moved", folder, "source", &found, &held), 1);
    EXPECT_TRUE(temp_ledger_move_source_is(found, folder, source));
    ASSERT_EQ(unlink(dir.file("source").c_str()), 0);
    temp_ledger_move_release(held, &found);
    EXPECT_EQ(names_in(ledgers.path()).size(), 1u);
    EXPECT_EQ(claims_in(folder, false, true), std::vector<std::string>({name + " new.a gone"}));
    EXPECT_EQ(names_in(ledgers.path()), std::vector<std::string>());
}

// Where the ledgers are kept is the user's own: a folder another user owns
// or that others may write into gives no ledger, and says so, naming it, for
// the operation to be refused before it makes anything.
TEST_F(TempLedger, AFolderNotTheUsersOwnKeepsNoLedger)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to give a folder away";
    int error = 0;
    std::string why;
    TempDir other;
    ASSERT_EQ(chown(other.path().c_str(), 4242, 4242), 0);
    temp_ledger_folder_set(other.path().c_str());
    EXPECT_EQ(temp_ledger_open(&error, &why), nullptr);
    EXPECT_LT(error, 0);
    EXPECT_NE(why.find(other.path()), std::string::npos) << why;
    TempDir open_to_all;
    ASSERT_EQ(chmod(open_to_all.path().c_str(), 0777), 0);
    temp_ledger_folder_set(open_to_all.path().c_str());
    EXPECT_EQ(temp_ledger_open(&error, &why), nullptr);
    EXPECT_LT(error, 0);
    EXPECT_NE(why.find(open_to_all.path()), std::string::npos) << why;
    EXPECT_EQ(names_in(open_to_all.path()), std::vector<std::string>());
    temp_ledger_folder_set(ledgers.path().c_str());
    temp_ledger_t *ledger = temp_ledger_open();
    EXPECT_NE(ledger, nullptr);
    temp_ledger_close(ledger);
}

}  // namespace
