#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/checkpoint.h"
#include "core/storage/source.h"
#include "core/storage/storage.h"
#include "core/storage/storage_internal.h"
#include "core/storage/storage_test_util.h"
#include "support/fault_at.h"
#include "support/other_run.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

namespace {

std::vector<uint8_t> block_of(uint32_t size, uint8_t fill)
{
    return std::vector<uint8_t>(size, fill);
}

uint64_t file_size(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
}

class Store : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::string delta = dir.file("d.delta");
    std::string journal = dir.file("d.journal");
    std::vector<uint8_t> base_bytes;
    source_t *base = nullptr;

    void SetUp() override
    {
        base_bytes.resize(64 * 512);
        for (size_t i = 0; i < base_bytes.size(); i++)
            base_bytes[i] = uint8_t(i / 512 + 1);
        base = source_new_memory(base_bytes.data(), base_bytes.size(), false, "base");
    }
    void TearDown() override { source_release(base); }

    storage_t *open(uint64_t blocks = 64, uint32_t size = 512, bool lazy = false)
    {
        storage_spec_t spec = {base, delta.c_str(), journal.c_str(), blocks,
                               size, lazy,          STORAGE_PATHS};
        storage_t *s = nullptr;
        EXPECT_EQ(storage_open(&spec, &s), 0);
        return s;
    }
    uint8_t first_byte(storage_t *s, uint64_t b)
    {
        std::vector<uint8_t> buf(512);
        EXPECT_EQ(storage_read_block(s, b * 512, buf.data()), 0);
        return buf[0];
    }
    // A store of 256 blocks whose block 5 was committed as 0xAA and written
    // over as 0xBB since (journalled), whose block 200 was written since in a
    // new slot (both out in the delta), and whose journal ends in a torn
    // entry: the files as a run leaves them that ends before its next commit.
    storage_t *open_with_writes_since()
    {
        storage_t *s = open(256);
        auto a = block_of(512, 0xAA), b = block_of(512, 0xBB);
        EXPECT_EQ(storage_write_block(s, 5 * 512, a.data()), 0);
        EXPECT_EQ(storage_commit(s), 0);
        EXPECT_EQ(storage_write_block(s, 5 * 512, b.data()), 0);
        EXPECT_EQ(storage_write_block(s, 200 * 512, b.data()), 0);
        EXPECT_EQ(first_byte(s, 200), 0xBB);  // written out
        std::vector<uint8_t> tail = tqtest::read_file(journal);
        tail.resize(tail.size() + 100, 0x77);
        EXPECT_TRUE(tqtest::write_file(journal, tail));
        return s;
    }
};

TEST(StoreLayout, NewDeltaGeometry)
{
    tqtest::TempDir dir;
    std::string d = dir.file("x.delta"), j = dir.file("x.journal");
    storage_spec_t spec = {nullptr, d.c_str(), j.c_str(), 1000, 512, 0, STORAGE_PATHS};
    storage_t *s = nullptr;
    ASSERT_EQ(storage_open(&spec, &s), 0);
    EXPECT_EQ(storage_version(s), 2u);
    EXPECT_EQ(storage_data_start(s), 512u);  // 64 + 2 * (125 + 64) rounded up
    storage_close(s);
    EXPECT_EQ(file_size(d), 512u);

    // Bad specs are refused before anything is touched.
    struct {
        uint64_t blocks;
        uint32_t size;
        int rc;
    } bad[] = {
        {0, 512, -22}, {10, 511, -22}, {10, 1028, -22}, {10, 514, -22}, {4294967296ull, 512, -34}};
    for (auto &c : bad) {
        std::string y = dir.file("y.delta");
        storage_spec_t b = {nullptr, y.c_str(), j.c_str(), c.blocks, c.size, 0, STORAGE_PATHS};
        EXPECT_EQ(storage_open(&b, &s), c.rc) << c.blocks << "x" << c.size;
    }
}

TEST_F(Store, WritesLandInTheDeltaAndCommitRollbackWork)
{
    storage_t *s = open();
    EXPECT_EQ(first_byte(s, 5), 6);
    auto a = block_of(512, 0xAA), b = block_of(512, 0xBB), c = block_of(512, 0xCC);
    ASSERT_EQ(storage_write_block(s, 5 * 512, a.data()), 0);
    EXPECT_EQ(storage_journal_entries(s), 0u);  // never committed: nothing to journal
    EXPECT_EQ(first_byte(s, 5), 0xAA);
    EXPECT_TRUE(storage_block_present(s, 5));
    EXPECT_EQ(storage_commit(s), 0);

    ASSERT_EQ(storage_write_block(s, 5 * 512, b.data()), 0);
    ASSERT_EQ(storage_write_block(s, 5 * 512, c.data()), 0);
    EXPECT_EQ(storage_journal_entries(s), 1u);  // one pre-image per commit interval
    ASSERT_EQ(storage_write_block(s, 200 * 0 + 63 * 512, c.data()), 0);
    EXPECT_EQ(first_byte(s, 5), 0xCC);
    EXPECT_EQ(storage_rollback(s), 0);
    EXPECT_EQ(first_byte(s, 5), 0xAA);
    EXPECT_EQ(first_byte(s, 63), 64);
    EXPECT_FALSE(storage_block_present(s, 63));
    EXPECT_EQ(storage_journal_entries(s), 0u);
    storage_close(s);

    // Reopened: the committed state; the base was never written.
    s = open();
    EXPECT_EQ(first_byte(s, 5), 0xAA);
    EXPECT_EQ(first_byte(s, 6), 7);
    std::vector<uint8_t> run(4 * 512);
    ASSERT_EQ(storage_read_blocks(s, 4 * 512, run.data(), 4), 0);
    EXPECT_EQ(run[0], 5);
    EXPECT_EQ(run[512], 0xAA);
    EXPECT_EQ(run[1024], 7);
    EXPECT_EQ(storage_read_blocks(s, 62 * 512, run.data(), 4), -34);
    EXPECT_EQ(storage_read_block(s, 100, run.data()), -22);
    storage_close(s);
    for (size_t i = 0; i < base_bytes.size(); i++)
        ASSERT_EQ(base_bytes[i], uint8_t(i / 512 + 1));
}

TEST_F(Store, KilledBetweenWritesReopensConsistent)
{
    storage_t *s = open();
    auto a = block_of(512, 0xA1);
    ASSERT_EQ(storage_write_block(s, 3 * 512, a.data()), 0);
    ASSERT_EQ(storage_commit(s), 0);
    storage_close(s);

    // A child overwrites the committed block and writes a new one, commits
    // nothing and dies without closing.
    pid_t pid = fork();
    if (pid == 0) {
        storage_t *c = open();
        auto b = block_of(512, 0xB2);
        const bool written = c && storage_write_block(c, 3 * 512, b.data()) == 0 &&
                             storage_write_block(c, 40 * 512, b.data()) == 0;
        storage_flush_buffer(c);
        _exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // What follows is about what the child wrote: it must have written it.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended " << status;

    s = open();
    // The new block's slot is past the last commit: cut away.
    EXPECT_FALSE(storage_block_present(s, 40));
    EXPECT_EQ(first_byte(s, 40), 41);
    // The journal still holds block 3's committed contents for the rollback.
    EXPECT_EQ(storage_journal_entries(s), 1u);
    EXPECT_EQ(storage_rollback(s), 0);
    EXPECT_EQ(first_byte(s, 3), 0xA1);
    storage_close(s);
}

// One step of a guest's life: a block write (fill byte) or a commit (block -1).
struct Step {
    int block;
    uint8_t fill;
};

// Runs steps in a child that dies without closing or flushing anything, as
// a killed process does; what it had buffered is lost.
void run_and_die(storage_spec_t spec, const std::vector<Step> &steps)
{
    pid_t pid = fork();
    if (pid == 0) {
        storage_t *s = nullptr;
        if (storage_open(&spec, &s) != 0)
            _exit(1);
        for (const Step &st : steps) {
            std::vector<uint8_t> b(512, st.fill);
            int rc =
                st.block < 0 ? storage_commit(s) : storage_write_block(s, st.block * 512, b.data());
            if (rc != 0)
                _exit(2);
        }
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Killed after every prefix of a run of writes and commits: the store
// reopens, blocks untouched since the last commit read as committed, and a
// rollback gives back exactly the last committed disk, so nothing a commit
// reported is lost.
TEST_F(Store, KilledAtAnyPointKeepsEveryCommit)
{
    const std::vector<Step> steps = {
        {3, 0xA0},   {70, 0xA1}, {-1, 0},     {3, 0xB0},   {130, 0xB1}, {5, 0xB2},
        {70, 0xB3},  {-1, 0},    {70, 0xC0},  {200, 0xC1}, {3, 0xC2},   {4, 0xC3},
        {131, 0xC4}, {-1, 0},    {130, 0xD0}, {6, 0xD1},
    };
    constexpr uint64_t kBlocks = 256;  // four clusters
    for (size_t k = 0; k <= steps.size(); k++) {
        SCOPED_TRACE(k);
        std::remove(delta.c_str());
        std::remove(journal.c_str());
        storage_spec_t spec = {base, delta.c_str(), journal.c_str(), kBlocks, 512,
                               0,    STORAGE_PATHS};
        run_and_die(spec, std::vector<Step>(steps.begin(), steps.begin() + k));

        // The disk as of the last commit, and the blocks written after it.
        std::vector<int> committed(kBlocks, -1), pending;  // -1: the base's byte
        std::vector<int> now(kBlocks, -1);
        for (size_t i = 0; i < k; i++) {
            if (steps[i].block < 0) {
                committed = now;
                pending.clear();
            } else {
                now[steps[i].block] = steps[i].fill;
                pending.push_back(steps[i].block);
            }
        }
        auto expected = [&](uint64_t b) {
            return committed[b] >= 0 ? uint8_t(committed[b]) : b < 64 ? uint8_t(b + 1) : 0;
        };
        storage_t *s = nullptr;
        ASSERT_EQ(storage_open(&spec, &s), 0);
        std::vector<uint8_t> buf(512);
        for (uint64_t b = 0; b < kBlocks; b++) {
            if (std::find(pending.begin(), pending.end(), (int)b) != pending.end())
                continue;  // may hold the new data or the old
            ASSERT_EQ(storage_read_block(s, b * 512, buf.data()), 0);
            ASSERT_EQ(buf[0], expected(b)) << "block " << b;
        }
        ASSERT_EQ(storage_rollback(s), 0);
        for (uint64_t b = 0; b < kBlocks; b++) {
            ASSERT_EQ(storage_read_block(s, b * 512, buf.data()), 0);
            ASSERT_EQ(buf, std::vector<uint8_t>(512, expected(b))) << "block " << b;
        }
        storage_close(s);
    }
}

// Killed while appending a journal record: the torn record is dropped, its
// block's new data never reached the delta, and the rollback restores the
// commit.
TEST_F(Store, TornJournalRecordReopensAtTheCommit)
{
    const uint64_t kEntry = storagetest::journal_entry(512);
    storage_spec_t spec = {base, delta.c_str(), journal.c_str(), 64, 512, 0, STORAGE_PATHS};
    run_and_die(spec, {{1, 0x10}, {2, 0x20}, {3, 0x30}, {-1, 0}, {1, 0x11}, {2, 0x21}, {3, 0x31}});
    // The marker naming the commit, then three records.
    EXPECT_EQ(file_size(journal), 4u * kEntry);
    // The third record was being written when the process died.
    ASSERT_EQ(truncate(journal.c_str(), 3 * kEntry + 100), 0);
    storage_t *s = open();
    EXPECT_EQ(storage_journal_entries(s), 2u);
    EXPECT_EQ(first_byte(s, 3), 0x30);
    EXPECT_EQ(storage_rollback(s), 0);
    EXPECT_EQ(first_byte(s, 1), 0x10);
    EXPECT_EQ(first_byte(s, 2), 0x20);
    EXPECT_EQ(first_byte(s, 3), 0x30);
    EXPECT_EQ(first_byte(s, 4), 5);
    storage_close(s);
}

TEST_F(Store, TornJournalKeepsItsWholeEntries)
{
    const uint64_t kEntry = storagetest::journal_entry(512);
    storage_t *s = open();
    auto a = block_of(512, 1);
    for (int b : {1, 2, 3})
        ASSERT_EQ(storage_write_block(s, b * 512, a.data()), 0);
    ASSERT_EQ(storage_commit(s), 0);
    auto b = block_of(512, 2);
    for (int k : {1, 2, 3})
        ASSERT_EQ(storage_write_block(s, k * 512, b.data()), 0);
    storage_close(s);
    // The marker naming the commit, then the entries.
    EXPECT_EQ(file_size(journal), 4u * kEntry);
    ASSERT_EQ(truncate(journal.c_str(), kEntry * 3 + 258), 0);  // 2.5 entries
    s = open();
    EXPECT_EQ(storage_journal_entries(s), 2u);
    EXPECT_EQ(file_size(journal), 3u * kEntry);
    storage_close(s);

    // A second entry naming a block past the end: only the first is kept.
    std::vector<uint8_t> bytes = tqtest::read_file(journal);
    bytes[2 * kEntry] = 0xFF;
    bytes[2 * kEntry + 1] = 0xFF;
    ASSERT_TRUE(tqtest::write_file(journal, bytes));
    s = open();
    EXPECT_EQ(storage_journal_entries(s), 1u);
    EXPECT_EQ(file_size(journal), 2u * kEntry);
    storage_close(s);
}

// A delta of another block size is refused as it is; a journal the refused
// open had to make for it is not left beside it.
TEST_F(Store, MismatchedDeltaIsRefusedUntouched)
{
    for (bool journal_there : {true, false}) {
        SCOPED_TRACE(journal_there ? "with its journal" : "without a journal");
        unlink(delta.c_str());
        unlink(journal.c_str());
        storage_t *s = open();
        storage_close(s);
        if (!journal_there) {
            ASSERT_EQ(unlink(journal.c_str()), 0);
        }
        auto before = tqtest::read_file(delta);
        storage_spec_t spec = {base, delta.c_str(), journal.c_str(), 64, 524, 0, STORAGE_PATHS};
        EXPECT_EQ(storage_open(&spec, &s), -22);
        EXPECT_EQ(tqtest::read_file(delta), before);
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> want = {"d.delta"};
        if (journal_there)
            want.push_back("d.journal");
        EXPECT_EQ(left, want);
    }
}

// A store tells which of its files it made, so that a refused checkpoint
// restore removes those and no others; one that does not open leaves none.
TEST_F(Store, TellsWhichFilesItMade)
{
    struct Case {
        const char *name;
        bool delta_there, journal_there;
    };
    const Case cases[] = {
        {"neither", false, false},
        {"both", true, true},
        {"the delta only", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(delta.c_str());
        unlink(journal.c_str());
        if (c.delta_there)
            storage_close(open());
        if (!c.journal_there)
            unlink(journal.c_str());
        storage_t *s = open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(storage_made_delta(s), !c.delta_there);
        EXPECT_EQ(storage_made_journal(s), !c.journal_there);
        storage_close(s);
    }

    // The journal cannot be made beneath a plain file: the new delta goes.
    unlink(delta.c_str());
    ASSERT_TRUE(tqtest::write_file(dir.file("plain"), {1}));
    std::string beneath = dir.file("plain/d.journal");
    storage_spec_t spec = {base, delta.c_str(), beneath.c_str(), 64, 512, 0, STORAGE_PATHS};
    storage_t *s = nullptr;
    EXPECT_EQ(storage_open(&spec, &s), -5);
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(access(delta.c_str(), F_OK), 0);
}

// A second store of a delta another store holds (a checkpoint restore opens
// the running machine's disk again) reads it without cutting the first
// store's uncommitted writes from the files.
TEST_F(Store, ASecondStoreLeavesTheFirstStoresWrites)
{
    // A torn entry at the journal's end is the first store's business too.
    storage_t *first = open_with_writes_since();
    ASSERT_NE(first, nullptr);
    const std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
    const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);

    // However the second store's path is spelt, the file tells it is shared.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("link").c_str()), 0);
    const std::string plain = delta;
    for (const std::string &spelt :
         {plain, dir.path() + "/./d.delta", dir.path() + "//d.delta", dir.file("link/d.delta")}) {
        SCOPED_TRACE(spelt);
        delta = spelt;
        storage_t *second = open(256);
        delta = plain;
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(storage_made_delta(second));
        EXPECT_FALSE(storage_made_journal(second));
        EXPECT_EQ(storage_journal_entries(second), 1u);
        EXPECT_FALSE(storage_block_present(second, 200));  // not committed
        storage_close(second);
        EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
        EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
        EXPECT_EQ(first_byte(first, 5), 0xBB);
        EXPECT_EQ(first_byte(first, 200), 0xBB);
    }
    storage_close(first);
}

// A store opened for looking (a probe answering as the load would) reads
// the files as the run before left them, its uncommitted slot and a torn
// journal entry included, and cuts nothing; files it would make are only
// laid out in memory, and its writes are refused.
TEST_F(Store, AStoreOpenedForLookingWritesNothing)
{
    storage_close(open_with_writes_since());
    const auto a = block_of(512, 0xAA);
    const std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
    const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);

    ASSERT_FALSE(storage_look_only(true));
    storage_t *s = open(256);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(storage_made_delta(s));
    EXPECT_EQ(storage_journal_entries(s), 1u);
    EXPECT_FALSE(storage_block_present(s, 200));  // not committed
    EXPECT_EQ(first_byte(s, 5), 0xBB);
    EXPECT_EQ(storage_write_block(s, 7 * 512, a.data()), -30);
    storage_close(s);
    EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
    EXPECT_EQ(tqtest::read_file(journal), journal_bytes);

    // Neither file there: a new, empty delta, and nothing made.
    ASSERT_EQ(unlink(delta.c_str()), 0);
    ASSERT_EQ(unlink(journal.c_str()), 0);
    s = open(256);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(storage_made_delta(s));
    EXPECT_TRUE(storage_made_journal(s));
    EXPECT_EQ(storage_journal_entries(s), 0u);
    EXPECT_EQ(first_byte(s, 5), 6);  // the base's
    EXPECT_EQ(storage_write_block(s, 5 * 512, a.data()), -30);
    storage_close(s);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(storage_look_only(false));
}

// Two runs never continue one delta at once: the stores of another process
// hold its lock, so this one's is refused naming the delta and that run,
// before anything of the files (that run's uncommitted slot included) is read
// or cut, and clearing leaves them. This process's own stores of the delta
// (a restore opens the running machine's again) share the lock, which lasts
// while any of them is open.
TEST_F(Store, AnotherRunsStoreOfTheDeltaIsRefusedNamingIt)
{
    storage_spec_t spec = {base, delta.c_str(), journal.c_str(), 256, 512, 0, STORAGE_PATHS};
    storage_t *theirs = nullptr;
    tqtest::OtherRun other(
        [&] {
            if (storage_open(&spec, &theirs) != 0)
                return false;
            // A new slot, written out but not committed.
            std::vector<uint8_t> b(512, 0x5A), back(512);
            return storage_write_block(theirs, 200 * 512, b.data()) == 0 &&
                   storage_read_block(theirs, 200 * 512, back.data()) == 0 && back == b;
        },
        [&] { storage_close(theirs); });
    ASSERT_GT(other.pid(), 0);

    storage_t *first = open(256), *second = open(256);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    storage_close(first);
    EXPECT_FALSE(other.open());
    storage_close(second);
    ASSERT_TRUE(other.open());

    const std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
    const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);
    storage_t *mine = nullptr;
    EXPECT_EQ(storage_open(&spec, &mine), -16);
    EXPECT_EQ(mine, nullptr);
    const std::string fault = storage_last_fault();
    const std::string why = ": two runs cannot continue one disk's writes; end that run, or save "
                            "a checkpoint there (checkpoint.save) and load that file in this one";
    EXPECT_TRUE(fault == delta + " is in use by " + other.names()[0] + why ||
                fault == delta + " is in use by " + other.names()[1] + why)
        << fault;
    EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
    EXPECT_EQ(tqtest::read_file(journal), journal_bytes);

    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(storage_remove_unheld_at(folder, "d.delta", "d.journal"), 0);
    EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
    EXPECT_EQ(tqtest::read_file(journal), journal_bytes);

    // Let go, the files are this run's to continue, or to clear.
    other.close();
    mine = open(256);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(storage_remove_unheld_at(folder, "d.delta", "d.journal"), 0);
    storage_close(mine);
    EXPECT_EQ(storage_remove_unheld_at(folder, "d.delta", "d.journal"), 2);
    EXPECT_NE(access(delta.c_str(), F_OK), 0);
    EXPECT_NE(access(journal.c_str(), F_OK), 0);
    close(folder);
}

// A remembered delta opened by a host started with its standard input
// closed takes its lock on descriptor 0: the store opens, holds the delta
// against another run while it is open, and lets it go as it closes.
TEST_F(Store, ALockOnDescriptorZeroHoldsTheDelta)
{
    storage_spec_t spec = {base, delta.c_str(), journal.c_str(), 256, 512, 0, STORAGE_PATHS};
    storage_close(open(256));
    const int status = tqtest::in_fresh_process([&] {
        storage_t *theirs = nullptr;
        tqtest::OtherRun other([&] { return storage_open(&spec, &theirs) == 0; },
                               [&] { storage_close(theirs); });
        ::close(0);
        storage_spec_t remembered = spec;
        remembered.where = STORAGE_REMEMBERED;
        storage_t *mine = nullptr;
        if (storage_open(&remembered, &mine) != 0)
            return 1;
        if (mine->lock_fd != 0)
            return 2;
        if (other.open())
            return 3;
        storage_close(mine);
        return other.open() ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << "1: refused, 2: not on descriptor 0, 3: not held, 4: not let go";
}

TEST_F(Store, ShortBaseBlockReadsAsZeros)
{
    source_t *short_base = source_new_range(base, 0, 512 * 3 + 100, "short");
    storage_spec_t spec = {short_base, delta.c_str(), journal.c_str(), 5, 512, 0, STORAGE_PATHS};
    storage_t *s = nullptr;
    ASSERT_EQ(storage_open(&spec, &s), 0);
    source_release(short_base);
    std::vector<uint8_t> run(5 * 512, 0xEE);
    ASSERT_EQ(storage_read_blocks(s, 0, run.data(), 5), 0);
    EXPECT_EQ(run[2 * 512], 3);
    for (size_t i = 3 * 512; i < run.size(); i++)
        ASSERT_EQ(run[i], 0) << i;
    storage_close(s);
}

TEST_F(Store, ExportViewFreezesTheDiskAndRefusesWrites)
{
    storage_t *s = open();
    auto a = block_of(512, 0x5A);
    ASSERT_EQ(storage_write_block(s, 7 * 512, a.data()), 0);
    storage_export_view_t *v = storage_export_view_new(s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(storage_write_block(s, 8 * 512, a.data()), -1);
    std::vector<uint8_t> out;
    ASSERT_EQ(storage_export_to(v, &out, storagetest::collect_blocks), 0);
    std::vector<uint8_t> want = base_bytes;
    std::memset(want.data() + 7 * 512, 0x5A, 512);
    EXPECT_EQ(out, want);  // byte for byte
    storage_export_view_free(v);
    EXPECT_EQ(storage_write_block(s, 8 * 512, a.data()), 0);
    storage_close(s);
}

// Quick and full checkpoints through real checkpoint files.
TEST_F(Store, CheckpointsSaveAndRestore)
{
    for (int file_backed : {0, 1}) {
        SCOPED_TRACE(file_backed);
        std::remove(delta.c_str());
        std::remove(journal.c_str());
        std::string ck = dir.file("c.ckpt");
        storage_t *s = open();
        auto a = block_of(512, 0x11), b = block_of(512, 0x22);
        ASSERT_EQ(storage_write_block(s, 9 * 512, a.data()), 0);
        checkpoint_t *w = ckpt_open_write(ck.c_str(), file_backed);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(storage_checkpoint(s, w), 0);
        ASSERT_TRUE(ckpt_close(w));
        if (!file_backed)
            ckpt_wait_quick();
        ASSERT_EQ(storage_write_block(s, 9 * 512, b.data()), 0);
        ASSERT_EQ(storage_write_block(s, 50 * 512, b.data()), 0);

        checkpoint_t *r = ckpt_open_read(ck.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(storage_restore_from_checkpoint(s, r), 0);
        ckpt_close(r);
        EXPECT_EQ(first_byte(s, 9), 0x11);
        EXPECT_EQ(first_byte(s, 50), 51);
        storage_close(s);
    }
}

// A quick restore held by a second store of the delta (a restore re-opening
// the running machine's disk) shows the checkpoint's disk at once, in runs and
// block by block, while the delta and the journal stay as they are: closed, it
// leaves them and the first store's disk as they were, whatever it was asked
// to do meanwhile; settled, it rolls the files back, reads as it showed and
// takes the files over: nothing the first store writes reaches them.
TEST_F(Store, AHeldQuickRestoreChangesNothingUntilSettled)
{
    constexpr uint64_t kBlocks = 256;
    const std::string ck = dir.file("c.ckpt");
    storage_t *first = open(kBlocks);
    const auto saved = block_of(512, 0x11), later = block_of(512, 0x22);
    for (uint64_t b : {5, 6, 70})
        ASSERT_EQ(storage_write_block(first, b * 512, saved.data()), 0);
    checkpoint_t *w = ckpt_open_write(ck.c_str(), 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(storage_checkpoint(first, w), 0);
    ASSERT_TRUE(ckpt_close(w));
    ckpt_wait_quick();
    // Block 5 is journalled, 7 is new in a cluster with a slot, 200 takes a
    // new slot.
    for (uint64_t b : {5, 7, 200})
        ASSERT_EQ(storage_write_block(first, b * 512, later.data()), 0);
    EXPECT_EQ(first_byte(first, 200), 0x22);  // written out
    // And one the first store has not written yet, which stays its own.
    const auto last = block_of(512, 0x44);
    ASSERT_EQ(storage_write_block(first, 8 * 512, last.data()), 0);
    std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
    const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);
    std::vector<uint8_t> want(kBlocks * 512, 0);
    std::copy(base_bytes.begin(), base_bytes.end(), want.begin());
    for (uint64_t b : {5, 6, 70})
        std::fill_n(want.begin() + b * 512, 512, 0x11);

    for (bool settle : {false, true}) {
        SCOPED_TRACE(settle);
        storage_t *second = open(kBlocks);
        ASSERT_NE(second, nullptr);
        checkpoint_t *r = ckpt_open_read(ck.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(storage_restore_held(second, r), 0);
        ckpt_close(r);
        std::vector<uint8_t> shown(want.size());
        ASSERT_EQ(storage_read_blocks(second, 0, shown.data(), kBlocks), 0);
        EXPECT_EQ(shown, want);
        for (uint64_t b : {5, 6, 7, 200})
            EXPECT_EQ(first_byte(second, b), want[b * 512]) << b;
        EXPECT_TRUE(storage_block_present(second, 5));
        EXPECT_FALSE(storage_block_present(second, 200));
        EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
        EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
        // Only the acceptance settles: whatever else the held store is asked
        // to do (as a refused restore's teardown might) is refused and
        // changes neither the files nor the disk it shows.
        const std::string again = dir.file("again.ckpt");
        checkpoint_t *other = ckpt_open_write(again.c_str(), 0);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(storage_checkpoint(second, other), -16);
        ckpt_close(other);
        EXPECT_EQ(storage_write_block(second, 9 * 512, later.data()), -16);
        EXPECT_EQ(storage_commit(second), -16);
        EXPECT_EQ(storage_rollback(second), -16);
        EXPECT_EQ(storage_export_view_new(second), nullptr);
        EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
        EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
        ASSERT_EQ(storage_read_blocks(second, 0, shown.data(), kBlocks), 0);
        EXPECT_EQ(shown, want);
        if (!settle) {
            storage_close(second);
            EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
            EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
            for (uint64_t b : {5, 7, 200})
                EXPECT_EQ(first_byte(first, b), 0x22) << b;
            EXPECT_EQ(first_byte(first, 6), 0x11);
            EXPECT_EQ(first_byte(first, 8), 0x44);  // now written out
            delta_bytes = tqtest::read_file(delta);
            continue;
        }
        // What the first store writes once the restore is accepted (as the
        // machine the restore replaces might, freed) never reaches the files
        // the second store took over.
        ASSERT_EQ(storage_restore_settle(second), 0);
        EXPECT_EQ(storage_journal_entries(second), 0u);
        EXPECT_EQ(file_size(journal), 0u);
        EXPECT_LT(file_size(delta), delta_bytes.size());  // the slot made since is cut
        const std::vector<uint8_t> settled = tqtest::read_file(delta);
        EXPECT_EQ(storage_write_block(first, 70 * 512, later.data()), -16);
        EXPECT_EQ(storage_commit(first), -16);
        std::vector<uint8_t> stale(512, 0xEE);
        EXPECT_EQ(storage_read_block(first, 200 * 512, stale.data()), -16);
        EXPECT_EQ(stale, std::vector<uint8_t>(512, 0));
        storage_close(first);
        first = nullptr;
        EXPECT_EQ(tqtest::read_file(delta), settled);
        EXPECT_EQ(file_size(journal), 0u);
        std::fill(shown.begin(), shown.end(), 0xEE);
        ASSERT_EQ(storage_read_blocks(second, 0, shown.data(), kBlocks), 0);
        EXPECT_EQ(shown, want);
        storage_close(second);
    }
    storage_close(first);
}

// The disk a store shows, every block.
std::vector<uint8_t> disk_of(storage_t *s)
{
    std::vector<uint8_t> disk(storage_block_count(s) * 512, 0xEE);
    EXPECT_EQ(storage_read_blocks(s, 0, disk.data(), storage_block_count(s)), 0);
    return disk;
}

// An accepted restore whose rollback cannot be written (the disk failing
// from the acceptance on): nothing was written before the switch, the
// settled store still shows the checkpoint's disk by reading the rollback
// from the journal, which it keeps; a write of such a block replaces it, and
// the rest is written into the delta before the next commit, or as the
// store closes, so that the files then hold the restored disk.
TEST_F(Store, ARollbackThatCannotBeWrittenAfterTheSwitchIsReadFromTheJournal)
{
    constexpr uint64_t kBlocks = 256;
    const std::string ck = dir.file("c.ckpt");
    const auto saved = block_of(512, 0x11), later = block_of(512, 0x22),
               after = block_of(512, 0x33);
    for (const char *end : {"commit", "close"}) {
        SCOPED_TRACE(end);
        std::remove(delta.c_str());
        std::remove(journal.c_str());
        storage_t *first = open(kBlocks);
        ASSERT_NE(first, nullptr);
        for (uint64_t b : {5, 6, 70})
            ASSERT_EQ(storage_write_block(first, b * 512, saved.data()), 0);
        checkpoint_t *w = ckpt_open_write(ck.c_str(), 0);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(storage_checkpoint(first, w), 0);
        ASSERT_TRUE(ckpt_close(w));
        ckpt_wait_quick();
        ASSERT_EQ(storage_snapshots_done(true), 0);
        for (uint64_t b : {5, 6, 70, 200})
            ASSERT_EQ(storage_write_block(first, b * 512, later.data()), 0);
        EXPECT_EQ(first_byte(first, 200), 0x22);  // written out
        std::vector<uint8_t> want(kBlocks * 512, 0);
        std::copy(base_bytes.begin(), base_bytes.end(), want.begin());
        for (uint64_t b : {5, 6, 70})
            std::fill_n(want.begin() + b * 512, 512, 0x11);

        storage_t *second = open(kBlocks);
        ASSERT_NE(second, nullptr);
        checkpoint_t *r = ckpt_open_read(ck.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(storage_restore_held(second, r), 0);
        ckpt_close(r);
        const std::vector<uint8_t> delta_bytes = tqtest::read_file(delta);
        const std::vector<uint8_t> journal_bytes = tqtest::read_file(journal);
        {
            tqtest::FaultAt fault(1, EIO, tqtest::FaultAt::from);
            ASSERT_EQ(storage_restore_settle(second), 0);
            EXPECT_GT(fault.failures(), 0);
            // The write-back failed; the files are as the first store left them.
            EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
            EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
            EXPECT_EQ(disk_of(second), want);
        }
        storage_close(first);  // the machine the restore replaced: writes nothing
        EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
        EXPECT_EQ(disk_of(second), want);
        ASSERT_EQ(storage_write_block(second, 6 * 512, after.data()), 0);
        std::fill_n(want.begin() + 6 * 512, 512, 0x33);
        EXPECT_EQ(disk_of(second), want);
        if (std::string(end) == "commit") {
            ASSERT_EQ(storage_commit(second), 0);
            EXPECT_EQ(file_size(journal), 0u);
            ASSERT_EQ(storage_write_block(second, 70 * 512, after.data()), 0);
            ASSERT_EQ(storage_rollback(second), 0);  // back to the commit
        }
        EXPECT_EQ(disk_of(second), want);
        storage_close(second);
        // What the files hold when opened again, as the next run would.
        storage_t *third = open(kBlocks);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(disk_of(third), want);
        storage_close(third);
    }
}

// A commit with each of its file calls failed once, and with the disk full
// from each on: a commit that fails leaves the store at the commit before,
// and so do its files, which a rollback by another run takes back to it; one
// that succeeds is what they roll back to, even when its journal could not be
// emptied.
TEST_F(Store, ACommitThatFailsLeavesTheCommitBefore)
{
    constexpr uint64_t kBlocks = 256;
    const auto saved = block_of(512, 0x11), later = block_of(512, 0x22);
    std::vector<uint8_t> before, after;
    auto start = [&]() {
        std::remove(delta.c_str());
        std::remove(journal.c_str());
        storage_t *s = open(kBlocks);
        for (uint64_t b : {5, 6, 70})
            EXPECT_EQ(storage_write_block(s, b * 512, saved.data()), 0);
        EXPECT_EQ(storage_commit(s), 0);
        before = disk_of(s);
        for (uint64_t b : {5, 7, 70, 200})
            EXPECT_EQ(storage_write_block(s, b * 512, later.data()), 0);
        after = disk_of(s);
        return s;
    };
    storage_t *s = start();
    int calls = 0;
    {
        tqtest::FaultAt count(0);
        ASSERT_EQ(storage_commit(s), 0);
        calls = count.count();
    }
    storage_close(s);
    ASSERT_GE(calls, 2);  // the tables, the journal's cut
    for (int n = 1; n <= calls; n++)
        for (auto mode : {tqtest::FaultAt::once, tqtest::FaultAt::from}) {
            SCOPED_TRACE("call " + std::to_string(n) +
                         (mode == tqtest::FaultAt::from ? " on" : ""));
            s = start();
            int rc = 0;
            {
                tqtest::FaultAt fault(n, ENOSPC, mode);
                rc = storage_commit(s);
            }
            EXPECT_EQ(disk_of(s), after);
            const std::vector<uint8_t> &committed = rc == 0 ? after : before;
            storage_close(s);
            s = open(kBlocks);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(storage_rollback(s), 0);
            EXPECT_EQ(disk_of(s), committed) << rc;
            storage_close(s);
        }
}

// A quick snapshot's commit waits until its checkpoint is kept: until then
// the delta rolls back to the commit before it; a snapshot whose commit never
// came, or whose disk changed before it could, is refused (-116) rather than
// restored over the wrong blocks; one kept restores exactly.
TEST_F(Store, AQuickSnapshotIsCommittedOnlyOnceItsCheckpointIsKept)
{
    constexpr uint64_t kBlocks = 256;
    const auto a = block_of(512, 0x11), b = block_of(512, 0x22), c = block_of(512, 0x33);
    const std::string ck = dir.file("c.ckpt");
    std::vector<uint8_t> committed, snapshot;
    // A commit, then writes over it and in a new slot, then a snapshot.
    auto start = [&]() {
        std::remove(delta.c_str());
        std::remove(journal.c_str());
        storage_t *s = open(kBlocks);
        EXPECT_EQ(storage_write_block(s, 5 * 512, a.data()), 0);
        EXPECT_EQ(storage_commit(s), 0);
        committed = disk_of(s);
        EXPECT_EQ(storage_write_block(s, 5 * 512, b.data()), 0);
        EXPECT_EQ(storage_write_block(s, 70 * 512, b.data()), 0);
        snapshot = disk_of(s);
        return s;
    };
    auto snap = [&](storage_t *s) {
        checkpoint_t *w = ckpt_open_write(ck.c_str(), 0);
        EXPECT_EQ(storage_checkpoint(s, w), 0);
        return w;
    };
    // What a held restore of the snapshot shows; it writes nothing.
    auto restore = [&](std::vector<uint8_t> *disk) {
        storage_t *other = open(kBlocks);
        checkpoint_t *r = ckpt_open_read(ck.c_str());
        int rc = storage_restore_held(other, r);
        ckpt_close(r);
        if (rc == 0)
            *disk = disk_of(other);
        storage_close(other);
        return rc;
    };
    // The disk the files roll back to, once the store is closed.
    auto rolled_back = [&]() {
        storage_t *other = open(kBlocks);
        EXPECT_EQ(storage_rollback(other), 0);
        std::vector<uint8_t> disk = disk_of(other);
        storage_close(other);
        return disk;
    };
    std::vector<uint8_t> shown;

    // Its file was not written: nothing is committed.
    storage_t *s = start();
    checkpoint_t *w = snap(s);
    EXPECT_EQ(storage_snapshots_done(false), 0);
    ASSERT_TRUE(ckpt_close(w));  // written all the same, as a failed commit leaves it
    EXPECT_EQ(restore(&shown), -116);
    storage_close(s);
    EXPECT_EQ(rolled_back(), committed);

    // The disk changed between the snapshot and its commit.
    s = start();
    w = snap(s);
    ASSERT_EQ(storage_write_block(s, 9 * 512, c.data()), 0);
    EXPECT_EQ(storage_snapshots_done(true), -16);
    ASSERT_TRUE(ckpt_close(w));
    EXPECT_EQ(restore(&shown), -116);
    storage_close(s);
    EXPECT_EQ(rolled_back(), committed);

    // Kept: the close writes the file, then the delta commits.
    s = start();
    w = snap(s);
    ASSERT_TRUE(ckpt_close(w));
    ckpt_wait_quick();
    ASSERT_EQ(storage_write_block(s, 5 * 512, c.data()), 0);
    ASSERT_EQ(restore(&shown), 0);
    EXPECT_EQ(shown, snapshot);
    storage_close(s);
    EXPECT_EQ(rolled_back(), snapshot);
}

// A quick snapshot as an earlier build wrote it: the layout, without the
// commit that holds it.
void write_earlier_snapshot(checkpoint_t *stream, const storage_t *s)
{
    uint8_t record[24] = {3, 0};
    put_le(record + 8, s->block_count, 8);
    put_le(record + 16, s->block_size, 4);
    ckpt_write(stream, record, sizeof record, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, s->current_bitmap.data(), s->bitmap_bytes, nullptr, __FILE__, __LINE__);
    uint32_t cluster = s->cluster_size;
    uint64_t slots = s->current_slots;
    ckpt_write(stream, &cluster, sizeof cluster, nullptr, __FILE__, __LINE__);
    ckpt_write(stream, &slots, sizeof slots, nullptr, __FILE__, __LINE__);
    std::vector<uint8_t> table(s->table_bytes);
    for (uint64_t i = 0; i < s->cluster_count; i++)
        put_le(table.data() + 4 * i, s->current_table[i], 4);
    ckpt_write(stream, table.data(), table.size(), nullptr, __FILE__, __LINE__);
}

// A delta, journal and quick snapshot of an earlier build, which named no
// commits: the journal still rolls back, and the snapshot, at a layout the
// delta has moved on from since, is still restored as it was (its tables
// are written and the journal emptied). With each file call of settling it
// failed once, the restore is refused and leaves both files byte for byte
// as they were and the running store's disk as it showed it.
TEST_F(Store, AnEarlierBuildsSnapshotAtAnotherLayoutSettlesWholeOrNotAtAll)
{
    constexpr uint64_t kBlocks = 256;
    const std::string ck = dir.file("c.ckpt");
    const auto saved = block_of(512, 0x11), kept = block_of(512, 0x33), later = block_of(512, 0x44);
    std::vector<uint8_t> snapshot_disk, running_disk, delta_bytes, journal_bytes;
    storage_t *first = nullptr;
    // The snapshot holds blocks 5 and 6; a commit adds block 200 in a slot
    // of its own, and block 5 and a new block 130 are written after it.
    auto start = [&]() {
        storage_close(first);
        std::remove(delta.c_str());
        std::remove(journal.c_str());
        first = open(kBlocks);
        for (uint64_t b : {5, 6})
            EXPECT_EQ(storage_write_block(first, b * 512, saved.data()), 0);
        EXPECT_EQ(storage_commit(first), 0);
        snapshot_disk = disk_of(first);
        checkpoint_t *w = ckpt_open_write(ck.c_str(), 0);
        write_earlier_snapshot(w, first);
        EXPECT_TRUE(ckpt_close(w));
        EXPECT_EQ(storage_write_block(first, 200 * 512, kept.data()), 0);
        EXPECT_EQ(storage_commit(first), 0);
        for (uint64_t b : {5, 130})
            EXPECT_EQ(storage_write_block(first, b * 512, later.data()), 0);
        storage_close(first);
        // What the earlier build left: no commit named, no marker.
        EXPECT_EQ(file_size(journal), 2 * storagetest::journal_entry(512));
        EXPECT_TRUE(storagetest::as_earlier_build(delta, journal, 512));
        first = open(kBlocks);
        running_disk = disk_of(first);
        delta_bytes = tqtest::read_file(delta);
        journal_bytes = tqtest::read_file(journal);
        EXPECT_EQ(storage_journal_entries(first), 1u);
        storage_t *second = open(kBlocks);
        checkpoint_t *r = ckpt_open_read(ck.c_str());
        EXPECT_EQ(storage_restore_held(second, r), 0);
        ckpt_close(r);
        return second;
    };
    storage_t *second = start();
    EXPECT_EQ(running_disk[5 * 512], 0x44);
    EXPECT_EQ(running_disk[200 * 512], 0x33);
    int calls = 0;
    {
        tqtest::FaultAt count(0);
        ASSERT_EQ(storage_restore_settle(second), 0);
        calls = count.count();
    }
    EXPECT_EQ(disk_of(second), snapshot_disk);
    storage_close(second);
    second = open(kBlocks);
    EXPECT_EQ(disk_of(second), snapshot_disk);
    storage_close(second);
    ASSERT_GE(calls, 3);  // the pre-image, the tables, the journal's cut

    for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        second = start();
        int rc = 0;
        {
            tqtest::FaultAt fault(n);
            rc = storage_restore_settle(second);
        }
        if (rc == 0) {
            EXPECT_EQ(disk_of(second), snapshot_disk);
        } else {
            EXPECT_EQ(tqtest::read_file(delta), delta_bytes);
            EXPECT_EQ(tqtest::read_file(journal), journal_bytes);
            EXPECT_EQ(disk_of(first), running_disk);
        }
        storage_close(second);
    }
    storage_close(first);
}

// A quick snapshot whose image is gone is read past; the block count its
// record claims is trusted with the bitmap and table only once the stream
// holds blocks of those sizes.
TEST_F(Store, ASnapshotReadPastIsRefusedWhenItsSizesAreNotThere)
{
    std::string ck = dir.file("c.ckpt");
    for (uint64_t blocks : {uint64_t(64), uint64_t(0xFFFFFFFF)}) {
        SCOPED_TRACE(blocks);
        checkpoint_t *w = ckpt_open_write(ck.c_str(), 0);
        ASSERT_NE(w, nullptr);
        uint8_t record[24] = {3};  // version 3, quick
        std::memcpy(record + 8, &blocks, 8);
        record[17] = 2;  // 512-byte blocks
        ckpt_write(w, record, sizeof record, nullptr, __FILE__, __LINE__);
        std::vector<uint8_t> bitmap(8, 0);  // the bitmap of 64 blocks
        ckpt_write(w, bitmap.data(), bitmap.size(), nullptr, __FILE__, __LINE__);
        uint32_t cluster = 0;
        uint64_t slots = 0;
        ckpt_write(w, &cluster, sizeof cluster, nullptr, __FILE__, __LINE__);
        ckpt_write(w, &slots, sizeof slots, nullptr, __FILE__, __LINE__);
        ASSERT_TRUE(ckpt_close(w));
        ckpt_wait_quick();
        checkpoint_t *r = ckpt_open_read(ck.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(storage_restore_from_checkpoint(nullptr, r), blocks == 64 ? 0 : -22);
        EXPECT_FALSE(ckpt_failed(r));
        ckpt_close(r);
    }
}

}  // namespace
