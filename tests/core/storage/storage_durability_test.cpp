// The block store under a process stopped dead, and a machine that loses
// its power, at each host file call of a quick checkpoint, a quick restore, a
// file checkpoint and guest writes with their flush: a fresh process then
// restores the quick checkpoint that stands, which gives one moment's disk,
// either the checkpoint before or the new one, or is refused with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/storage/hostfs.h"
#include "core/storage/storage.h"
#include "core/storage/storage_internal.h"
#include "core/storage/storage_test_util.h"
#include "support/fault_at.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

using tqtest::in_fresh_process;
using tqtest::stop_dead_at;

constexpr uint64_t kBlocks = 256;
constexpr uint32_t kSize = 512;

// What a fresh process found: one of the two moments, a refusal, or wrong.
enum Found { kBefore = 10, kNew = 11, kRefused = 12, kOther = 13, kNoFile = 14 };

using Writes = std::map<uint64_t, uint8_t>;  // block -> the byte it is filled with

// The checkpoint before: blocks committed, some overwritten since, checkpointed.
const Writes kCommitted = {{5, 0x11}, {6, 0x11}, {70, 0x11}};
const Writes kBeforeCheckpoint = {{5, 0x22}, {200, 0x22}};
// Written after it: over committed blocks, in place, and into new clusters.
const Writes kAfter = {{5, 0x33}, {6, 0x33}, {70, 0x33}, {130, 0x33}, {201, 0x33}};

std::vector<uint8_t> disk_with(std::initializer_list<const Writes *> layers)
{
    std::vector<uint8_t> disk(kBlocks * kSize, 0);
    for (const Writes *w : layers)
        for (const auto &[b, fill] : *w)
            std::fill_n(disk.begin() + b * kSize, kSize, fill);
    return disk;
}

class StoreStops : public ::testing::Test {
public:
    tqtest::TempDir dir;
    std::string delta = dir.file("d.delta");
    std::string journal = dir.file("d.journal");
    std::string state = dir.file("state.checkpoint");
    std::string saved = dir.file("saved.tqcp");
    const std::vector<uint8_t> before = disk_with({&kCommitted, &kBeforeCheckpoint});
    const std::vector<uint8_t> after = disk_with({&kCommitted, &kBeforeCheckpoint, &kAfter});

    storage_t *open() const
    {
        storage_spec_t spec = {nullptr, delta.c_str(), journal.c_str(), kBlocks, kSize,
                               0,       STORAGE_PATHS};
        storage_t *s = nullptr;
        return storage_open(&spec, &s) == 0 ? s : nullptr;
    }
    static int write(storage_t *s, const Writes &w)
    {
        for (const auto &[b, fill] : w) {
            std::vector<uint8_t> block(kSize, fill);
            if (int rc = storage_write_block(s, b * kSize, block.data()))
                return rc;
        }
        return 0;
    }
    static std::vector<uint8_t> disk_of(storage_t *s)
    {
        std::vector<uint8_t> disk(kBlocks * kSize);
        storage_read_blocks(s, 0, disk.data(), kBlocks);
        return disk;
    }
    static bool quick_checkpoint(storage_t *s, const std::string &path)
    {
        checkpoint_t *w = ckpt_open_write(path.c_str(), 0);
        if (!w)
            return false;
        bool ok = storage_checkpoint(s, w) == 0;
        return ckpt_close(w) && ok;
    }
    // The store at the checkpoint before, as a run leaves it that took it
    // and wrote on; nullptr when that could not be made.
    storage_t *at_checkpoint_before() const
    {
        storage_t *s = open();
        if (!s || write(s, kCommitted) || storage_commit(s) || write(s, kBeforeCheckpoint) ||
            !quick_checkpoint(s, state))
            return nullptr;
        return s;
    }
    // The quick checkpoint at path restored into s as a run restores it:
    // held, then settled. Its status, -ENOENT when there is no such file.
    static int quick_restore(storage_t *s, const std::string &path)
    {
        checkpoint_t *r = ckpt_open_read(path.c_str());
        if (!r)
            return -ENOENT;
        int rc = storage_restore_held(s, r);
        ckpt_close(r);
        return rc == 0 ? storage_restore_settle(s) : rc;
    }
    // A fresh run's quick restore of the state file (or another), twice over
    // (the first one's settle must leave it restorable again): what it found.
    int restore_in_fresh_process(const std::string &file = "") const
    {
        const std::string &path = file.empty() ? state : file;
        return in_fresh_process([&] {
            int found = kOther;
            for (int round = 0; round < 2; round++) {
                storage_t *s = open();
                int rc = s ? quick_restore(s, path) : -ENOENT;
                if (rc == -ENOENT) {
                    storage_close(s);
                    return int(kNoFile);
                }
                std::vector<uint8_t> disk = disk_of(s);
                int now = rc != 0          ? (std::strlen(storage_fault(s)) ? kRefused : kOther)
                          : disk == before ? kBefore
                          : disk == after  ? kNew
                                           : kOther;
                storage_close(s);
                if (round == 1 && now != found)
                    return int(kOther);
                found = now;
            }
            return found;
        });
    }
    // A delta of the fixed-place layout (version 1), built as its reader
    // expects it: no build of today creates one.
    bool fixed_place_delta() const
    {
        const uint64_t bitmap = kBlocks / 8;
        std::vector<uint8_t> header(24 + 2 * bitmap, 0);
        std::memcpy(header.data(), "TQDL", 4);
        header[4] = 1;
        header[8] = uint8_t(kBlocks);
        header[9] = uint8_t(kBlocks >> 8);
        header[17] = uint8_t(kSize >> 8);
        return tqtest::write_file(delta, header);
    }
    void clear() const
    {
        for (const std::string &f : {delta, journal, state, saved, state + ".tmp", saved + ".tmp"})
            std::remove(f.c_str());
    }
    // How a run ends at a call: stopped dead (the write it was at torn or
    // not), or with the power lost there, the unsynced writes landing as each
    // seed draws them, and the last one torn in either half.
    struct End {
        bool power;
        tqtest::PowerCut cut;
    };
    static std::vector<End> ends()
    {
        std::vector<End> out = {{false, {0, 0}}, {false, {0, 1}}, {false, {0, 2}}};
        for (const tqtest::PowerCut &cut : tqtest::power_cuts())
            out.push_back({true, cut});
        for (unsigned seed = 4; seed <= 9; seed++)
            out.push_back({true, {seed, int(seed % 3)}});
        return out;
    }
    // Runs body ended at each of its calls in each of those ways; check gets
    // what the next run found.
    template <typename Body, typename Check>
    void every_stop(Body body, Check check) const
    {
        clear();
        const int calls = stop_dead_at(0, body).calls;
        ASSERT_GT(calls, 0);
        for (const End &end : ends())
            for (int n = 1; n <= calls + 1; n++) {
                SCOPED_TRACE((end.power ? "power lost (" + tqtest::describe(end.cut) + ")"
                                        : std::string(end.cut.torn ? "stopped, torn" : "stopped")) +
                             " at call " + std::to_string(n) + " of " + std::to_string(calls));
                clear();
                auto stop = stop_dead_at(n, body, end.power ? dir.path() : "", end.cut);
                EXPECT_EQ(stop.stopped, n <= calls);
                if (n > calls) {
                    EXPECT_EQ(stop.status, 0);
                }
                check(n > calls);
            }
    }
};

TEST_F(StoreStops, AQuickCheckpointLeavesTheOneBeforeOrItself)
{
    auto body = [&] {
        storage_t *s = at_checkpoint_before();
        if (!s || write(s, kAfter))
            return 1;
        tqtest::stop_dead_arm();
        return quick_checkpoint(s, state) ? 0 : 1;
    };
    every_stop(body, [&](bool finished) {
        int found = restore_in_fresh_process();
        if (finished) {
            EXPECT_EQ(found, kNew);
        } else {
            EXPECT_TRUE(found == kBefore || found == kNew) << found;
        }
    });
}

TEST_F(StoreStops, GuestWritesAndTheirFlushLeaveTheCheckpointBefore)
{
    auto body = [&] {
        storage_t *s = at_checkpoint_before();
        if (!s)
            return 1;
        tqtest::stop_dead_arm();
        if (write(s, kAfter))
            return 1;
        return disk_of(s) == after ? 0 : 1;  // the reads flush the buffer
    };
    every_stop(body, [&](bool) { EXPECT_EQ(restore_in_fresh_process(), kBefore); });
}

TEST_F(StoreStops, AQuickRestoreLeavesTheCheckpointWhole)
{
    auto body = [&] {
        storage_t *running = at_checkpoint_before();
        if (!running || write(running, kAfter) || disk_of(running) != after)
            return 1;
        tqtest::stop_dead_arm();
        storage_t *s = open();
        return s && quick_restore(s, state) == 0 && disk_of(s) == before ? 0 : 1;
    };
    every_stop(body, [&](bool) { EXPECT_EQ(restore_in_fresh_process(), kBefore); });
}

// A file checkpoint holds its disks whole; the quick checkpoint before it
// restores as it was, or, once the save committed the disk, is refused.
TEST_F(StoreStops, AFileCheckpointLeavesTheQuickOneBeforeOrRefusesIt)
{
    auto body = [&] {
        storage_t *s = at_checkpoint_before();
        if (!s || write(s, kAfter))
            return 1;
        tqtest::stop_dead_arm();
        checkpoint_t *w = ckpt_open_write(saved.c_str(), 1);
        if (!w)
            return 1;
        bool ok = storage_checkpoint(s, w) == 0;
        ok = ckpt_close(w) && ok;
        return storage_snapshots_done(ok) == 0 && ok ? 0 : 1;
    };
    every_stop(body, [&](bool finished) {
        int found = restore_in_fresh_process();
        EXPECT_TRUE(found == kBefore || found == kRefused) << found;
        if (finished) {
            EXPECT_EQ(found, kRefused);
        }
        // The saved file, where it stands, is the new moment's disk whole.
        int file = in_fresh_process([&] {
            const std::string other = dir.file("other.delta");
            const std::string other_journal = dir.file("other.journal");
            storage_spec_t spec = {nullptr, other.c_str(), other_journal.c_str(), kBlocks, kSize,
                                   0,       STORAGE_PATHS};
            std::remove(other.c_str());
            storage_t *s = nullptr;
            checkpoint_t *r = ckpt_open_read(saved.c_str());
            if (!r)
                return int(kNoFile);
            if (storage_open(&spec, &s) != 0)
                return int(kOther);
            int rc = storage_restore_from_checkpoint(s, r);
            ckpt_close(r);
            return rc == 0 && disk_of(s) == after ? int(kNew) : int(kOther);
        });
        EXPECT_TRUE(file == kNew || (!finished && file == kNoFile)) << file;
    });
}

}  // namespace

namespace {

// The journal's entries land where its index says: a partial entry a failed
// write left at its end (and could not trim) is written over by the next,
// and a failed write is followed by a good one; the checkpoint restores
// exactly.
TEST_F(StoreStops, JournalEntriesLandWhereTheIndexSays)
{
    struct Row {
        const char *name;
        void (*between)(StoreStops *t, storage_t *s);
    };
    const Row rows[] = {
        {"a partial entry at the end",
         [](StoreStops *t, storage_t *s) {
             // The journal begun with one entry; a torn one after it.
             std::vector<uint8_t> block(kSize, 0x44);
             ASSERT_EQ(storage_write_block(s, 70 * kSize, block.data()), 0);
             int fd = ::open(t->journal.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "torn", 4), 4);
             ::close(fd);
         }},
        {"a failed write, then a good one",
         [](StoreStops *, storage_t *s) {
             std::vector<uint8_t> block(kSize, 0x44);
             tqtest::FaultAt fault(1, EIO);
             EXPECT_NE(storage_write_block(s, 70 * kSize, block.data()), 0);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        storage_t *s = at_checkpoint_before();
        ASSERT_NE(s, nullptr);
        row.between(this, s);
        ASSERT_EQ(write(s, kAfter), 0);
        ASSERT_EQ(disk_of(s), after);
        storage_close(s);
        EXPECT_EQ(restore_in_fresh_process(), kBefore);
    }
}

// A commit whose journal cannot be cut stands (the journal is known for the
// commit before's); when the cut fails again at the next write over a
// committed block, the write is refused, and the quick checkpoint of that
// commit restores exactly.
TEST_F(StoreStops, AJournalThatCannotBeEmptiedRefusesTheWrite)
{
    auto committed = [&](tqtest::FaultAt::Mode mode, int fail_at) {
        clear();
        storage_t *s = at_checkpoint_before();
        EXPECT_NE(s, nullptr);
        if (!s)
            return (storage_t *)nullptr;
        EXPECT_EQ(write(s, kAfter), 0);
        tqtest::FaultAt fault(fail_at, EIO, mode);
        EXPECT_EQ(storage_commit(s), 0);
        if (fail_at == 0)
            RecordProperty("commit calls", fault.count());
        return fail_at == 0 ? (storage_close(s), (storage_t *)nullptr) : s;
    };
    int calls = 0;
    {
        clear();
        storage_t *s = at_checkpoint_before();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(write(s, kAfter), 0);
        tqtest::FaultAt count(0);
        ASSERT_EQ(storage_commit(s), 0);
        calls = count.count();
        storage_close(s);
    }
    ASSERT_GE(calls, 3);  // the sync of the blocks, the tables, the journal's cut
    storage_t *s = committed(tqtest::FaultAt::once, calls);  // the cut fails
    ASSERT_NE(s, nullptr);
    EXPECT_GT(tqtest::read_file(journal).size(), 0u);
    ASSERT_TRUE(quick_checkpoint(s, state));
    {
        // Only the cut fails: every other call of the write is made.
        hostcall_fault_hook = [](hostcall_kind kind) {
            return kind == hostcall_kind::truncate ? EIO : 0;
        };
        std::vector<uint8_t> block(kSize, 0x55);
        EXPECT_NE(storage_write_block(s, 5 * kSize, block.data()), 0);
        hostcall_fault_hook = nullptr;
    }
    EXPECT_EQ(disk_of(s), after);
    storage_close(s);
    EXPECT_EQ(restore_in_fresh_process(), kNew);
}

}  // namespace

namespace {

// A delta an earlier build made names no commit (its header's id is 0): a
// quick checkpoint over it names one of its own, so that once the disk is
// committed again the checkpoint is refused rather than read with the later
// blocks.
TEST_F(StoreStops, ADeltaOfAnEarlierBuildIsNotACommitOfThisOne)
{
    clear();
    storage_t *s = open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(write(s, kCommitted), 0);
    ASSERT_EQ(storage_commit(s), 0);
    storage_close(s);
    // As an earlier build left it: no commit id, no journal marker.
    ASSERT_TRUE(storagetest::as_earlier_build(delta, journal, kSize));
    ASSERT_EQ(::truncate(journal.c_str(), 0), 0);

    s = open();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(quick_checkpoint(s, state));  // nothing changed since the commit
    storage_close(s);
    EXPECT_EQ(restore_in_fresh_process(), kOther);  // the committed disk, not before's
    s = open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(write(s, {{5, 0x66}}), 0);
    ASSERT_EQ(storage_commit(s), 0);  // as checkpoint.save commits
    storage_close(s);
    EXPECT_EQ(restore_in_fresh_process(), kRefused);
}

}  // namespace

namespace {

// Two disks whose quick checkpoint committed them and then stopped before
// its file took the place of the one before: restoring that one settles
// both from their journals at once, and a journal of the second disk that
// cannot be read refuses it naming that disk's journal and why, with both
// files as they were.
TEST(StoreSettle, ARefusalNamesTheDiskWhoseFileFailed)
{
    tqtest::TempDir dir;
    const std::string state = dir.file("state.checkpoint");
    std::string deltas[2] = {dir.file("a.delta"), dir.file("b.delta")};
    std::string journals[2] = {dir.file("a.journal"), dir.file("b.journal")};
    auto open = [&](int i) {
        storage_spec_t spec = {nullptr, deltas[i].c_str(), journals[i].c_str(), kBlocks, kSize,
                               0,       STORAGE_PATHS};
        storage_t *s = nullptr;
        EXPECT_EQ(storage_open(&spec, &s), 0);
        return s;
    };
    auto write = [](storage_t *s, uint64_t b, uint8_t fill) {
        std::vector<uint8_t> block(kSize, fill);
        return storage_write_block(s, b * kSize, block.data());
    };
    storage_t *disks[2] = {open(0), open(1)};
    for (storage_t *s : disks) {
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(write(s, 5, 0x11), 0);
        ASSERT_EQ(storage_commit(s), 0);
        ASSERT_EQ(write(s, 5, 0x22), 0);
    }
    checkpoint_t *w = ckpt_open_write(state.c_str(), 0);
    ASSERT_NE(w, nullptr);
    for (storage_t *s : disks)
        ASSERT_EQ(storage_checkpoint(s, w), 0);
    ASSERT_TRUE(ckpt_close(w));
    // The next checkpoint commits both disks, and its file is never written.
    for (storage_t *s : disks)
        ASSERT_EQ(write(s, 5, 0x33), 0);
    w = ckpt_open_write(dir.file("never.checkpoint").c_str(), 0);
    for (storage_t *s : disks)
        ASSERT_EQ(storage_checkpoint(s, w), 0);
    ASSERT_EQ(storage_snapshots_prepare(), 0);
    ckpt_fail(w);
    ckpt_close(w);
    for (storage_t *s : disks)
        storage_close(s);

    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "the second journal unreadable" : "both readable");
        const std::vector<uint8_t> kept[2] = {tqtest::read_file(journals[0]),
                                              tqtest::read_file(journals[1])};
        storage_t *restored[2] = {open(0), open(1)};
        checkpoint_t *r = ckpt_open_read(state.c_str());
        ASSERT_NE(r, nullptr);
        for (storage_t *s : restored)
            ASSERT_EQ(storage_restore_held(s, r), 0);
        ckpt_close(r);
        if (fail) {
            ASSERT_EQ(::truncate(journals[1].c_str(), 0), 0);
        }
        size_t failed = 9;
        int rc = storage_restore_settle_all(restored, 2, &failed);
        if (fail) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(std::string(storage_fault(restored[1])),
                      "cannot read the journal " + journals[1] + ": Input/output error");
            EXPECT_EQ(tqtest::read_file(journals[0]), kept[0]);
            // Put back as the failing disk had it, for the row after.
            ASSERT_TRUE(tqtest::write_file(journals[1], kept[1]));
        } else {
            ASSERT_EQ(rc, 0);
            for (storage_t *s : restored) {
                std::vector<uint8_t> block(kSize);
                ASSERT_EQ(storage_read_block(s, 5 * kSize, block.data()), 0);
                EXPECT_EQ(block[0], 0x22);
            }
        }
        for (storage_t *s : restored)
            storage_close(s);
    }
}

}  // namespace

namespace {

// Guest writes over committed blocks, scattered: their pre-images are synced
// once, before the flush that overwrites the blocks, not once per write.
TEST_F(StoreStops, PreImagesAreSyncedOnceBeforeTheFlushOverwritesThem)
{
    clear();
    storage_t *s = at_checkpoint_before();
    ASSERT_NE(s, nullptr);
    std::vector<std::string> calls;
    {
        tqtest::PowerLoss power(dir.path());
        ASSERT_EQ(write(s, kAfter), 0);
        ASSERT_EQ(disk_of(s), after);  // the reads flush
        calls = power.calls();
    }
    storage_close(s);
    int journal_syncs = 0, first_sync = -1, first_delta_write = -1;
    for (int i = 0; i < int(calls.size()); i++) {
        if (calls[i] == "fsync d.journal" && journal_syncs++ == 0)
            first_sync = i;
        if (calls[i] == "write d.delta" && first_delta_write < 0)
            first_delta_write = i;
    }
    EXPECT_EQ(journal_syncs, 1);
    ASSERT_GE(first_sync, 0);
    EXPECT_LT(first_sync, first_delta_write);
    EXPECT_GT(first_sync, 0);  // after the pre-images went in
    EXPECT_EQ(calls[first_sync - 1], "write d.journal");
}

}  // namespace

namespace {

// The same with the journal on descriptor 0, where a host started with its
// standard input closed can leave it: it is synced as any other.
TEST_F(StoreStops, AJournalOnDescriptorZeroIsSyncedToo)
{
    clear();
    const int status = in_fresh_process([&] {
        // Standard input given up, and the journal in its place.
        storage_t *s = at_checkpoint_before();
        if (!s || dup2(s->journal_fd, 0) != 0)
            return 1;
        ::close(s->journal_fd);
        s->journal_fd = 0;
        std::vector<std::string> calls;
        {
            tqtest::PowerLoss power(dir.path());
            if (write(s, kAfter) || disk_of(s) != after)
                return 2;
            calls = power.calls();
        }
        const auto sync = std::find(calls.begin(), calls.end(), "fsync d.journal");
        const auto write = std::find(calls.begin(), calls.end(), "write d.delta");
        if (sync == calls.end())
            return 3;
        return sync < write && std::count(calls.begin(), calls.end(), "fsync d.journal") == 1 ? 0
                                                                                              : 4;
    });
    EXPECT_EQ(status, 0) << "1: not set up, 2: not written, 3: never synced, 4: out of order";
}

}  // namespace

namespace {

// An accepted restore whose write-back into the delta could not be done
// reads the restored blocks from the journal; a quick checkpoint taken
// while the write-back still fails fails before its file is written: the
// file of the restored checkpoint stays as it was; once the disk takes
// writes again, the next quick checkpoint holds that disk, and loads.
TEST_F(StoreStops, AQuickCheckpointAfterAnUnwrittenRestoreKeepsTheRestoredOne)
{
    clear();
    storage_t *running = at_checkpoint_before();
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(write(running, kAfter), 0);
    ASSERT_EQ(disk_of(running), after);
    storage_t *s = open();
    ASSERT_NE(s, nullptr);
    checkpoint_t *r = ckpt_open_read(state.c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(storage_restore_held(s, r), 0);
    ckpt_close(r);
    {
        tqtest::FaultAt fault(1, EIO, tqtest::FaultAt::from);
        ASSERT_EQ(storage_restore_settle(s), 0);
        EXPECT_GT(fault.failures(), 0);
    }
    storage_close(running);  // the machine the restore replaced
    EXPECT_EQ(disk_of(s), before);
    const std::vector<uint8_t> kept = tqtest::read_file(state);
    {
        tqtest::FaultAt fault(1, EIO, tqtest::FaultAt::from);
        EXPECT_FALSE(quick_checkpoint(s, state));
    }
    EXPECT_EQ(tqtest::read_file(state), kept);
    EXPECT_EQ(disk_of(s), before);
    ASSERT_TRUE(quick_checkpoint(s, state));
    EXPECT_NE(tqtest::read_file(state), kept);
    storage_close(s);  // the next run is another process: this one's store is gone
    EXPECT_EQ(restore_in_fresh_process(), kBefore);
}

}  // namespace

namespace {

// A quick checkpoint keeps the commit before it within reach only until the
// guest next overwrites what it committed: a copy of the file before it,
// restored after that (the restore rolling the writes back first), is
// refused, never settled to the commit before over this commit's blocks.
TEST_F(StoreStops, TheCommitBeforeIsOutOfReachOnceItsPreImagesAreGone)
{
    clear();
    const std::string old_state = dir.file("old.checkpoint");
    storage_t *s = at_checkpoint_before();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(tqtest::write_file(old_state, tqtest::read_file(state)));
    ASSERT_EQ(write(s, kAfter), 0);
    ASSERT_TRUE(quick_checkpoint(s, state));
    ASSERT_EQ(write(s, {{5, 0x44}}), 0);
    ASSERT_EQ(disk_of(s)[5 * kSize], 0x44);
    checkpoint_t *r = ckpt_open_read(old_state.c_str());
    ASSERT_NE(r, nullptr);
    int rc = storage_restore_held(s, r);
    ckpt_close(r);
    if (rc == 0)
        rc = storage_restore_settle(s);
    if (rc == 0)
        EXPECT_EQ(disk_of(s), before);
    else
        EXPECT_NE(std::string(storage_fault(s)), "");
    storage_close(s);
}

}  // namespace

namespace {

// Guest writes over committed blocks whose pre-images were journaled when
// the power went, some of the journal's writes landing and some not: an
// entry that is not on the disk whole, and everything after it, is never
// applied, so the rollback gives the committed disk (block 0 included,
// which a lost entry's zeros would name) and never a pre-image half of
// zeros. The guest's data had not reached the delta: it follows the sync.
TEST_F(StoreStops, AJournalEntryNotOnTheDiskWholeIsNeverApplied)
{
    const uint64_t entry = storagetest::journal_entry(kSize);
    const Writes committed = {{0, 0x11}, {5, 0x11}, {6, 0x11}, {70, 0x11}};
    const Writes overwrites = {{5, 0x44}, {6, 0x44}, {70, 0x44}};
    // What the journal holds: the marker, then the entries of 5, 6 and 70.
    struct Row {
        const char *name;
        uint64_t kept;  // entries the next open keeps
        void (*damage)(std::vector<uint8_t> &journal, uint64_t entry,
                       const std::vector<uint8_t> &stale);
    };
    const Row rows[] = {
        {"the second entry lost (zeros)", 1,
         [](std::vector<uint8_t> &j, uint64_t e, const std::vector<uint8_t> &) {
             std::fill_n(j.begin() + 2 * e, e, 0);
         }},
        {"the last entry torn, its second half on the disk", 2,
         [](std::vector<uint8_t> &j, uint64_t e, const std::vector<uint8_t> &) {
             std::fill_n(j.begin() + 3 * e, e / 2, 0);
         }},
        {"the last entry torn, its first half on the disk", 2,
         [](std::vector<uint8_t> &j, uint64_t e, const std::vector<uint8_t> &) {
             std::fill(j.begin() + 3 * e + e / 2, j.end(), 0);
         }},
        {"an entry of an earlier journal past the end", 3,
         [](std::vector<uint8_t> &j, uint64_t e, const std::vector<uint8_t> &stale) {
             j.insert(j.end(), stale.begin() + e, stale.begin() + 2 * e);
         }},
        {"an entry of an earlier journal in its place", 1,
         [](std::vector<uint8_t> &j, uint64_t e, const std::vector<uint8_t> &stale) {
             std::copy_n(stale.begin() + e, e, j.begin() + 2 * e);
         }},
        {"the marker lost (zeros)", 0,
         [](std::vector<uint8_t> &j, uint64_t e, const std::vector<uint8_t> &) {
             std::fill_n(j.begin(), e, 0);
         }},
    };
    // A fixed-place delta names no commit, so its header alone tells this
    // build's journal whose marker was lost from an earlier build's bare one.
    for (const uint32_t version : {2u, 1u})
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", version " + std::to_string(version));
            clear();
            if (version == 1) {
                ASSERT_TRUE(fixed_place_delta());
            }
            // An earlier commit interval's journal, over the same blocks.
            storage_t *s = open();
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(storage_version(s), version);
            ASSERT_EQ(write(s, committed), 0);
            ASSERT_EQ(storage_commit(s), 0);
            ASSERT_EQ(write(s, {{5, 0x22}, {6, 0x22}}), 0);
            const std::vector<uint8_t> stale = tqtest::read_file(journal);
            ASSERT_EQ(stale.size(), 3 * entry);
            storage_close(s);
            const int journaled = in_fresh_process([&] {
                storage_t *c = open();
                if (!c || storage_rollback(c) != 0 || write(c, committed) || storage_commit(c))
                    return 1;
                // Journaled, and left in the write buffer when the process ends.
                if (write(c, overwrites))
                    return 1;
                _exit(0);
            });
            ASSERT_EQ(journaled, 0) << "the fresh process could not journal the overwrites";
            // The header says that this build's journals carry checks.
            if (version == 1) {
                EXPECT_EQ(tqtest::read_file(delta).at(20) & 1, 1);
            }
            std::vector<uint8_t> bytes = tqtest::read_file(journal);
            ASSERT_EQ(bytes.size(), 4 * entry);
            row.damage(bytes, entry, stale);
            ASSERT_TRUE(tqtest::write_file(journal, bytes));
            s = open();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(storage_journal_entries(s), row.kept);
            ASSERT_EQ(storage_rollback(s), 0);
            EXPECT_EQ(disk_of(s), disk_with({&committed}));
            storage_close(s);
        }
}

}  // namespace

namespace {

// After quick checkpoints Q1 and Q2 (the delta naming Q1's commit as the
// one before, the journal holding its pre-images), one guest write over a
// committed block begins Q2's journal, cutting Q1's; where that write fails,
// or the run stops or loses its power before the new journal is synced, the
// journal is empty while the delta still names Q1's commit. A copy of Q1's
// file then loads Q1's disk or is refused, never Q2's blocks under Q1's
// layout; Q2's file still loads its own.
TEST_F(StoreStops, AnEmptyJournalIsNotTheCommitBeforeWhole)
{
    const std::string q1 = dir.file("q1.checkpoint");
    auto at_q2 = [&]() -> storage_t * {
        storage_t *s = at_checkpoint_before();
        if (!s || !tqtest::write_file(q1, tqtest::read_file(state)) || write(s, kAfter) ||
            !quick_checkpoint(s, state))
            return nullptr;
        return s;
    };
    auto overwrite = [](storage_t *s) { return write(s, {{5, 0x55}}) == 0; };
    auto check = [&](bool write_stood) {
        EXPECT_EQ(restore_in_fresh_process(), kNew);
        const int found = restore_in_fresh_process(q1);
        EXPECT_TRUE(found == kBefore || found == kRefused) << found;
        if (write_stood) {
            EXPECT_EQ(found, kRefused);
        }
    };
    {
        SCOPED_TRACE("the journal's write fails");
        clear();
        storage_t *s = at_q2();
        ASSERT_NE(s, nullptr);
        hostcall_fault_hook = [](hostcall_kind kind) {
            return kind == hostcall_kind::write ? EIO : 0;
        };
        EXPECT_FALSE(overwrite(s));
        hostcall_fault_hook = nullptr;
        EXPECT_EQ(disk_of(s), after);
        storage_close(s);
        check(false);
    }
    auto body = [&] {
        storage_t *s = at_q2();
        if (!s)
            return 1;
        tqtest::stop_dead_arm();
        return overwrite(s) && disk_of(s)[5 * kSize] == 0x55 ? 0 : 1;
    };
    every_stop(body, check);
}

}  // namespace

namespace {

// A copy of the quick checkpoint before the last, loaded while the delta
// still keeps that commit within reach: its settle back to the commit
// before, stopped dead or losing its power at each of its calls, leaves each
// file loading its own moment's disk or refused, never the last checkpoint
// over some of the earlier blocks.
TEST_F(StoreStops, ASettleBackToTheCommitBeforeStopsAtAnyCall)
{
    const std::string q1 = dir.file("q1.checkpoint");
    auto body = [&] {
        storage_t *running = at_checkpoint_before();
        if (!running || !tqtest::write_file(q1, tqtest::read_file(state)) ||
            write(running, kAfter) || !quick_checkpoint(running, state))
            return 1;
        tqtest::stop_dead_arm();
        storage_t *s = open();
        return s && quick_restore(s, q1) == 0 && disk_of(s) == before ? 0 : 1;
    };
    every_stop(body, [&](bool finished) {
        const int last = restore_in_fresh_process(), copy = restore_in_fresh_process(q1);
        EXPECT_TRUE(last == kNew || last == kRefused) << last;
        EXPECT_TRUE(copy == kBefore || copy == kRefused) << copy;
        if (finished) {
            EXPECT_EQ(last, kRefused);
            EXPECT_EQ(copy, kBefore);
        }
    });
}

}  // namespace

namespace {

// A delta of the fixed-place layout names no commit: its quick checkpoint
// commits once its file is in place, cutting the journal, so the next run
// restores the block the checkpoint saved, not the one the journal held
// from before it.
TEST_F(StoreStops, AFixedPlaceDeltaRestoresItsOwnQuickCheckpoint)
{
    clear();
    ASSERT_TRUE(fixed_place_delta());
    storage_t *s = open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(storage_version(s), 1u);
    ASSERT_EQ(write(s, {{5, 0x11}}), 0);
    ASSERT_EQ(storage_commit(s), 0);
    ASSERT_EQ(write(s, {{5, 0x22}}), 0);
    ASSERT_TRUE(quick_checkpoint(s, state));
    storage_close(s);
    EXPECT_EQ(in_fresh_process([&] {
                  storage_t *c = open();
                  checkpoint_t *r = c ? ckpt_open_read(state.c_str()) : nullptr;
                  if (!r)
                      return -1;
                  int rc = storage_restore_from_checkpoint(c, r);
                  ckpt_close(r);
                  std::vector<uint8_t> block(kSize);
                  storage_read_block(c, 5 * kSize, block.data());
                  storage_close(c);
                  return rc != 0 ? -2 : int(block[0]);
              }),
              0x22);
}

}  // namespace
