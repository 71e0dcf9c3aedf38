/*
 * Exercises background jobs and the file writer behind them, in one process and with no worker
 * started. Some tests run tasks inline and compare the order of progress calls, polls and results;
 * the others write real files in a temporary folder and look at the target, the error text and any
 * temporary files left over. To force rare cases, the writer's steps are swapped through the
 * global bgjob_write_steps, or a helper makes a system call fail. Much of the state is global or
 * static, so tests clear it before use and the step recorder puts the saved steps back when it
 * goes out of scope.
 */
#include "core/bgjob.h"
#include "core/bgjob_internal.h"

#include "support/fault_at.h"
#include "support/log_capture.h"
#include "support/output_checks.h"
#include "support/stop_dead.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Follows symbolic links, so a link whose target is missing counts as absent. Any other failure of
// stat also gives false.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// With no worker, each kind of submission answers 0. That can't be mistaken for a job, because
// bgjob_id_after never hands out 0 as an id.
TEST(Bgjob, WithoutAWorkerNothingIsQueued)
{
    int dummy = 0;
    auto fn = [](void *, char *, size_t) { return 0; };
    EXPECT_EQ(bgjob_submit(fn, &dummy, nullptr, nullptr), 0);
    bgjob_task_t task{fn, &dummy, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(bgjob_submit_task(&task), 0);
    EXPECT_EQ(bgjob_submit_write("x", 1, "/nonexistent/b", 0644, nullptr, nullptr), 0);
    EXPECT_FALSE(bgjob_cancel(1));
    EXPECT_EQ(bgjob_poll(), 0);
    bgjob_drain();  // returns at once with an empty queue
    EXPECT_FALSE(bgjob_cancelled());
}

// Shared by a job and its progress callback through their void pointers. Both append to the one
// list, so the list shows how their calls interleave.
struct Trace {
    std::vector<std::string> events;
};

// Returns BGJOB_CANCELLED although nothing cancelled it: a status other than 0 shows that the
// job's own return value reaches the caller, along with the text in result.
int job_with_progress(void *argument, char *result, size_t size)
{
    auto *t = static_cast<Trace *>(argument);
    for (uint64_t i = 1; i <= 3; i++) {
        bgjob_progress(i, 3);
        // Pushed right after the progress call returns. Were the callbacks put off until later,
        // the "after progress" entries would come before the "progress" ones.
        t->events.push_back("after progress " + std::to_string(i));
    }
    EXPECT_FALSE(bgjob_cancelled());
    snprintf(result, size, "done");
    return BGJOB_CANCELLED;
}

TEST(Bgjob, InlineJobsReportProgressSynchronously)
{
    Trace trace;
    bgjob_task_t task{};
    task.fn = job_with_progress;
    task.argument = &trace;
    // A lambda without captures, so the trace has to come in through progress_user.
    task.progress = [](uint64_t done, uint64_t total, void *user) {
        static_cast<Trace *>(user)->events.push_back("progress " + std::to_string(done) + "/" +
                                                     std::to_string(total));
    };
    task.progress_user = &trace;
    char result[BGJOB_RESULT_SIZE] = "";
    EXPECT_EQ(bgjob_run_inline(&task, result, sizeof result), BGJOB_CANCELLED);
    EXPECT_STREQ(result, "done");
    std::vector<std::string> expect = {"progress 1/3",     "after progress 1", "progress 2/3",
                                       "after progress 2", "progress 3/3",     "after progress 3"};
    EXPECT_EQ(trace.events, expect);

    // Outside a job progress goes nowhere.
    bgjob_progress(1, 1);
    // Still the six events of the run above: the task's callback is no longer reached once its run
    // has ended.
    EXPECT_EQ(trace.events.size(), expect.size());
    bgjob_task_t empty{};
    // A task without a function and a null task are refused alike, with -22 and not a crash.
    EXPECT_EQ(bgjob_run_inline(&empty, result, sizeof result), -22);
    EXPECT_EQ(bgjob_run_inline(nullptr, result, sizeof result), -22);
}

TEST(Bgjob, NestedInlineJobsPutTheOuterJobBack)
{
    // Static, so that the record lambda can use it without a capture. It outlives the test body
    // and is therefore cleared first.
    static Trace trace;
    trace.events.clear();
    // The user pointer carries a label, so each event tells which task's callback was called, not
    // just that one was.
    auto record = [](uint64_t done, uint64_t, void *user) {
        trace.events.push_back(std::string(static_cast<const char *>(user)) + std::to_string(done));
    };
    bgjob_task_t outer{}, inner{};
    inner.fn = [](void *, char *, size_t) {
        bgjob_progress(2, 2);
        return 0;
    };
    inner.progress = record;
    inner.progress_user = const_cast<char *>("inner ");
    // Reports progress after the nested run has returned. If the nested run left no current job,
    // this event would be missing; if it left the inner one in place, the event would read "inner
    // 1".
    outer.fn = [](void *arg, char *result, size_t size) {
        int status = bgjob_run_inline(static_cast<bgjob_task_t *>(arg), result, size);
        bgjob_progress(1, 1);
        return status;
    };
    outer.argument = &inner;
    outer.progress = record;
    outer.progress_user = const_cast<char *>("outer ");
    char result[BGJOB_RESULT_SIZE];
    EXPECT_EQ(bgjob_run_inline(&outer, result, sizeof result), 0);
    EXPECT_EQ(trace.events, (std::vector<std::string>{"inner 2", "outer 1"}));
}

// The interrupt the shell sets lives with the jobs: an inline job polling
// between its pieces takes it as its own and keeps answering it, the claim is
// reported once, and outside a job nothing takes it.
TEST(Bgjob, AnInlineJobClaimsTheInterrupt)
{
    (void)bgjob_interrupt_take();
    (void)bgjob_interrupt_claimed();
    // The two calls above drop a pending interrupt and an unreported claim that an earlier test in
    // this process may have left, as either would upset the checks that follow.
    EXPECT_EQ(bgjob_stopped(), 0);
    bgjob_interrupt();
    EXPECT_EQ(bgjob_stopped(), 0);  // no job: left for the script
    EXPECT_TRUE(bgjob_interrupt_pending());
    EXPECT_FALSE(bgjob_interrupt_claimed());

    static std::vector<int> polls;
    polls.clear();
    bgjob_task_t task{};
    task.fn = [](void *, char *, size_t) {
        for (int i = 0; i < 3; i++)
            polls.push_back(bgjob_stopped());
        // Hands back what the last poll said, so the status of the run shows what the job itself
        // saw.
        return polls.back();
    };
    char result[BGJOB_RESULT_SIZE] = "";
    EXPECT_EQ(bgjob_run_inline(&task, result, sizeof result), BGJOB_INTERRUPTED);
    // All three polls give the same answer: the first one doesn't use the interrupt up for the
    // later ones.
    EXPECT_EQ(polls, std::vector<int>(3, BGJOB_INTERRUPTED));
    // The claim has moved the interrupt from pending to claimed, and asking for the claim clears
    // it, which is why the second question answers false.
    EXPECT_FALSE(bgjob_interrupt_pending());
    EXPECT_TRUE(bgjob_interrupt_claimed());
    EXPECT_FALSE(bgjob_interrupt_claimed());

    // Without an interrupt the job runs through, and nothing is claimed.
    polls.clear();
    EXPECT_EQ(bgjob_run_inline(&task, result, sizeof result), 0);
    EXPECT_EQ(polls, std::vector<int>(3, 0));
    EXPECT_FALSE(bgjob_interrupt_claim());
    EXPECT_FALSE(bgjob_interrupt_claimed());
    EXPECT_FALSE(bgjob_interrupt_take());
}

// A job's file takes the bits it is given (a private machine's state: its
// owner's alone), also where it takes the place of an earlier file others
// could read.
TEST(Bgjob, WriteFileTakesTheBitsItIsGivenOverAnOpenerFile)
{
    tqtest::TempDir dir;
    // A fixed mask keeps the mode of new files independent of the environment the tests run in. It
    // belongs to the whole process, so the old one is put back at the end.
    mode_t old_mask = umask(022);
    std::string final_path = dir.file("state.checkpoint");
    ASSERT_TRUE(tqtest::write_file(final_path, {'o', 'l', 'd'}));
    // Sets the starting mode outright, so that the old file is readable by others whatever mode
    // the helper created it with.
    ASSERT_EQ(chmod(final_path.c_str(), 0644), 0);
    char error[BGJOB_RESULT_SIZE] = "";
    ASSERT_EQ(bgjob_write_file("new", 3, final_path.c_str(), 0600, error, sizeof error), 0)
        << error;
    struct stat st;
    ASSERT_EQ(stat(final_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    umask(old_mask);
}

TEST(Bgjob, WriteFileReplacesTheTargetThroughTheTemporaryFile)
{
    tqtest::TempDir dir;
    // Three whole megabytes and a tail of 17 bytes, so the last piece is a short one.
    std::vector<uint8_t> data(3 * 1048576 + 17);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 31 + (i >> 12));
    std::string final_path = dir.file("state.checkpoint");
    // Starts with text in it, to show that a successful write empties the buffer and doesn't just
    // leave it alone.
    char error[BGJOB_RESULT_SIZE] = "junk";
    ASSERT_EQ(
        bgjob_write_file(data.data(), data.size(), final_path.c_str(), 0644, error, sizeof error),
        0);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(tqtest::read_file(final_path), data);
    EXPECT_TRUE(tqtest::run_temps_of(final_path).empty());

    // A folder at the name is refused before anything is written.
    std::string blocked = dir.file("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    ASSERT_TRUE(tqtest::write_file(blocked + "/inside", {1}));
    int rc = bgjob_write_file(data.data(), data.size(), blocked.c_str(), 0644, error, sizeof error);
    EXPECT_EQ(rc, -EISDIR);
    // The message names the path the caller gave, not a temporary name.
    EXPECT_EQ(std::string(error), "cannot write '" + blocked + "': it is a folder");
    EXPECT_TRUE(tqtest::run_temps_of(blocked).empty());

    // The parent folder doesn't exist, so no temporary file can be made beside the target either.
    std::string nowhere = dir.file("missing/x");
    rc = bgjob_write_file("abc", 3, nowhere.c_str(), 0644, error, sizeof error);
    EXPECT_EQ(rc, -ENOENT);
    EXPECT_EQ(std::string(error), "cannot write '" + nowhere + "': " + strerror(ENOENT));
}

// Records the steps of bgjob_write_file ("write N" per write call with the
// length asked for, "yield" per yield) while it lives; `fault` may answer a
// write call itself instead of the file.
struct WriteSteps {
    // Static because the replacement steps are plain function pointers and can't carry an object.
    // Two recorders alive at once would therefore share one list and one fault.
    static inline std::vector<std::string> steps;
    // Given the call number (from 0), the file and the data, sets *result and
    // returns true to answer the call itself.
    static inline std::function<bool(int, int, const void *, ssize_t *)> fault;

    // Copied before the constructor body runs, so it holds the steps in force before the body
    // replaces them.
    bgjob_write_steps_t saved = bgjob_write_steps;
    WriteSteps()
    {
        steps.clear();
        fault = nullptr;
        bgjob_write_steps.write = [](int fd, const void *data, size_t length) -> ssize_t {
            // The number of this call is the count of "write" entries so far, taken before its own
            // entry is added: the first call is 0, and yields don't count.
            int call = 0;
            for (const std::string &s : steps)
                call += s.rfind("write", 0) == 0;
            steps.push_back("write " + std::to_string(length));
            ssize_t result;
            // When the fault declines by returning false, the call goes on to the real file.
            if (fault && fault(call, fd, data, &result))
                return result;
            return ::write(fd, data, length);
        };
        bgjob_write_steps.yield = []() {
            steps.push_back("yield");
            return 0;
        };
    }
    ~WriteSteps() { bgjob_write_steps = saved; }
};

// A yield stands between two pieces, not after the last. Three megabytes give write, yield, write,
// yield, write; one byte more adds a yield and "write 1"; an empty file needs neither.
TEST(Bgjob, WriteFileGoesOutInPiecesOfOneMegabyteWithYieldsBetween)
{
    constexpr size_t MB = 1048576;
    const std::string w = "write " + std::to_string(MB), y = "yield";
    struct Case {
        size_t length;
        std::vector<std::string> steps;
    } cases[] = {
        {3 * MB, {w, y, w, y, w}},
        {3 * MB + 1, {w, y, w, y, w, y, "write 1"}},
        {MB, {w}},
        {MB - 1, {"write " + std::to_string(MB - 1)}},
        {0, {}},
    };
    tqtest::TempDir dir;
    std::string final_path = dir.file("pieces");
    for (const Case &c : cases) {
        std::vector<uint8_t> data(c.length);
        // The shifted term adds one per megabyte. Without it all pieces would hold the same bytes,
        // and a piece repeated or out of order would go unnoticed.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = uint8_t(i * 7 + (i >> 20));
        // Made anew for each length, which empties the list of the case before.
        WriteSteps record;
        char error[BGJOB_RESULT_SIZE];
        ASSERT_EQ(bgjob_write_file(data.data(), data.size(), final_path.c_str(), 0644, error,
                                   sizeof error),
                  0)
            << error;
        EXPECT_EQ(WriteSteps::steps, c.steps) << c.length;
        EXPECT_EQ(tqtest::read_file(final_path), data) << c.length;
    }
}

TEST(Bgjob, WriteFileContinuesAfterShortAndInterruptedWritesAndStopsOnNoProgress)
{
    constexpr size_t MB = 1048576;
    tqtest::TempDir dir;
    std::string final_path = dir.file("pieces");
    std::vector<uint8_t> data(2 * MB);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13);
    char error[BGJOB_RESULT_SIZE];

    {
        // The first call is interrupted before writing (retried at once); the
        // second writes only 1000 bytes: the rest follows from there.
        WriteSteps record;
        // Call 0 writes nothing, and call 1 really writes 1000 bytes and reports just those. Since
        // the data repeats every 256 bytes and 1000 is no multiple of that, going on from a wrong
        // place would show in the file.
        WriteSteps::fault = [](int call, int fd, const void *piece, ssize_t *result) {
            if (call == 0) {
                errno = EINTR;
                *result = -1;
                return true;
            }
            if (call == 1) {
                *result = ::write(fd, piece, 1000);
                return true;
            }
            return false;
        };
        ASSERT_EQ(bgjob_write_file(data.data(), data.size(), final_path.c_str(), 0644, error,
                                   sizeof error),
                  0)
            << error;
        const std::string w = "write " + std::to_string(MB);
        // The interrupted call is repeated without a yield. After the short one, 2097152 - 1000 =
        // 2096152 bytes are left: a full piece of 1048576, then 1047576.
        EXPECT_EQ(WriteSteps::steps,
                  (std::vector<std::string>{w, w, "yield", w, "yield", "write 1047576"}));
        EXPECT_EQ(tqtest::read_file(final_path), data);
    }
    {
        // A write that makes no progress fails with EIO and leaves no
        // temporary file; the target keeps its old content.
        WriteSteps record;
        WriteSteps::fault = [](int call, int, const void *, ssize_t *result) {
            if (call != 1)
                return false;
            // Cleared so that the EIO expected below must come from the writer and not from an
            // errno left by some earlier call.
            errno = 0;
            *result = 0;
            return true;
        };
        // Differs from what the target holds, so that the last check can tell the old content from
        // the new.
        std::vector<uint8_t> other(data.size(), 0x5A);
        int rc = bgjob_write_file(other.data(), other.size(), final_path.c_str(), 0644, error,
                                  sizeof error);
        EXPECT_EQ(rc, -EIO);
        // Call 0 wrote one whole piece, so the failure is reported at offset 1048576.
        EXPECT_EQ(std::string(error),
                  "write failed at 1048576 of 2097152: " + std::string(strerror(EIO)));
        EXPECT_TRUE(tqtest::run_temps_of(final_path).empty());
        EXPECT_EQ(tqtest::read_file(final_path), data);
    }
}

// Whatever someone put at names a temporary could take (this process's
// number, as temporaries were once named, or random digits) neither stops
// the write nor is written through or taken away.
TEST(Bgjob, WriteFileTakesNoNameAnythingStandsAt)
{
    tqtest::TempDir dir;
    const std::vector<uint8_t> precious = {'m', 'i', 'n', 'e'}, data = {1, 2, 3};
    std::string outside = dir.file("outside");
    std::string final_path = dir.file("state");
    const std::string names[] = {final_path + ".run-" + std::to_string(getpid()) + ".tmp",
                                 final_path + ".run-0123456789abcdef.tmp"};
    enum Plant { SYMLINK, HARDLINK, DANGLING, FOLDER };
    for (Plant plant : {SYMLINK, HARDLINK, DANGLING, FOLDER})
        for (const std::string &temp : names) {
            SCOPED_TRACE(std::to_string(int(plant)) + " " + temp);
            // Each round starts without the outside file and without a target. DANGLING depends on
            // the first, as its link must point at nothing.
            unlink(outside.c_str());
            unlink(final_path.c_str());
            if (plant != DANGLING) {
                ASSERT_TRUE(tqtest::write_file(outside, precious));
            }
            // SYMLINK and DANGLING both make a symbolic link here; they differ in whether the
            // outside file was written before.
            int planted = plant == FOLDER     ? mkdir(temp.c_str(), 0755)
                          : plant == HARDLINK ? link(outside.c_str(), temp.c_str())
                                              : symlink(outside.c_str(), temp.c_str());
            ASSERT_EQ(planted, 0);
            char error[BGJOB_RESULT_SIZE] = "";
            int rc = bgjob_write_file(data.data(), data.size(), final_path.c_str(), 0644, error,
                                      sizeof error);
            // Opening the dangling link for creation would bring the outside file into being, so
            // its absence is the proof; for the other plants it is the unchanged content.
            if (plant == DANGLING)
                EXPECT_FALSE(exists(outside)) << "the link was followed";
            else
                EXPECT_EQ(tqtest::read_file(outside), precious);
            EXPECT_EQ(rc, 0) << error;
            EXPECT_EQ(tqtest::read_file(final_path), data);
            struct stat st = {};
            // lstat looks at the name itself, so a symbolic link moved onto the target would show
            // up as a link.
            ASSERT_EQ(lstat(final_path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // A target that was the planted hard link would share its file with the outside name
            // and count 2.
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(lstat(temp.c_str(), &st), 0) << "what was planted is left";
            // The one name found is the planted one, which matches the pattern of temporaries; the
            // writer's own is gone.
            EXPECT_EQ(tqtest::run_temps_of(final_path).size(), 1u);
            EXPECT_EQ(plant == FOLDER ? rmdir(temp.c_str()) : unlink(temp.c_str()), 0);
        }
}

// A file put in place of the temporary one while the write runs is neither
// removed by a failure nor renamed over the target.
TEST(Bgjob, WriteFileRemovesAndRenamesOnlyTheFileItMade)
{
    tqtest::TempDir dir;
    // Static, so that the fault lambda below reaches them without captures.
    static std::string temp, other, final_path;
    final_path = dir.file("state");
    other = dir.file("other");
    const std::vector<uint8_t> old = {9, 9}, theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    for (bool write_fails : {true, false}) {
        SCOPED_TRACE(write_fails);
        // Both files are written again in each round, because the swap below moves the other file
        // away.
        ASSERT_TRUE(tqtest::write_file(final_path, old));
        ASSERT_TRUE(tqtest::write_file(other, theirs));
        std::vector<uint8_t> data(2 * 1048576, 0x5A);
        WriteSteps record;
        static bool fail;
        fail = write_fails;
        WriteSteps::fault = [](int call, int, const void *, ssize_t *result) {
            // Waits for the second piece: by then the temporary file exists and is open with a
            // megabyte in it.
            if (call != 1)
                return false;
            std::vector<std::string> temps = tqtest::run_temps_of(final_path);
            EXPECT_EQ(temps.size(), 1u);
            temp = temps.empty() ? "" : temps[0];
            // Takes over the name alone. The writer's descriptor still refers to the file it
            // created, so further writes succeed and don't touch the foreign file.
            EXPECT_EQ(rename(other.c_str(), temp.c_str()), 0);
            if (!fail)
                return false;
            errno = ENOSPC;
            *result = -1;
            return true;
        };
        char error[BGJOB_RESULT_SIZE] = "";
        int rc = bgjob_write_file(data.data(), data.size(), final_path.c_str(), 0644, error,
                                  sizeof error);
        // A failed write passes its own error on. When all writes succeed, the swapped name is
        // noticed before the rename, and the result is -ESTALE.
        EXPECT_EQ(rc, write_fails ? -ENOSPC : -ESTALE) << error;
        EXPECT_EQ(tqtest::read_file(temp), theirs);
        EXPECT_EQ(tqtest::read_file(final_path), old);
        // Clears the name for the next round, which expects to find exactly one temporary file.
        unlink(temp.c_str());
    }
}

// Ids run on through the negative numbers: INT32_MAX is followed by INT32_MIN, and -1 by 1, since
// 0 is what a submission answers when nothing was queued.
TEST(Bgjob, IdsSkipZeroWhenTheyWrap)
{
    EXPECT_EQ(bgjob_id_after(0), 1);
    EXPECT_EQ(bgjob_id_after(1), 2);
    EXPECT_EQ(bgjob_id_after(INT32_MAX), INT32_MIN);
    EXPECT_EQ(bgjob_id_after(-2), -1);
    EXPECT_EQ(bgjob_id_after(-1), 1);
}

}  // namespace

namespace {

// The file takes its name only once synced, and its folder is synced after
// the rename; a sync of the file that fails fails the write, with the old
// file kept; one of the folder leaves the new file in place and says so once
// in the log.
TEST(BgjobWriteFileSyncs, TheFileIsSyncedBeforeItsRenameAndTheFolderAfter)
{
    tqtest::TempDir dir;
    const std::string target = dir.file("state.checkpoint");
    ASSERT_TRUE(tqtest::write_file(target, {'o', 'l', 'd'}));
    // Declared outside the block because the recorder goes away at its end, while the list is
    // still needed for the order checks and the length of the loop.
    std::vector<std::string> calls;
    {
        tqtest::PowerLoss power(dir.path());
        char error[BGJOB_RESULT_SIZE];
        ASSERT_EQ(bgjob_write_file("new", 3, target.c_str(), 0644, error, sizeof error), 0);
        calls = power.calls();
    }
    // Gives the position of the first call that starts with the text, or -1. Prefixes are enough,
    // and needed for temporary files, whose names end in digits not known beforehand.
    auto at = [&](const std::string &call) {
        auto found = std::find_if(calls.begin(), calls.end(),
                                  [&](const std::string &c) { return c.rfind(call, 0) == 0; });
        return found == calls.end() ? -1 : int(found - calls.begin());
    };
    const std::string folder = dir.path().substr(dir.path().rfind('/') + 1);
    // Rules out -1 first; otherwise a sync that never happened would pass as coming before the
    // rename.
    ASSERT_GE(at("fsync state.checkpoint.run-"), 0);
    EXPECT_LT(at("fsync state.checkpoint.run-"), at("rename state.checkpoint"));
    EXPECT_GT(at("fsync " + folder), at("rename state.checkpoint"));

    const std::vector<uint8_t> old = {'o', 'l', 'd'}, now = {'n', 'e', 'w'};
    ASSERT_TRUE(tqtest::write_file(target, old));
    bool sync_failed = false, folder_sync_failed = false;
    // Moves the failure one step further with each run, going a little past the number of calls
    // recorded above. Runs that fail in some other way than a sync are passed over here.
    for (int n = 1; n <= int(calls.size()) + 2; n++) {
        SCOPED_TRACE(n);
        char error[BGJOB_RESULT_SIZE] = "";
        int rc = 0;
        std::string failed;
        std::vector<std::string> logged;
        {
            tqtest::LogCapture log({"ckpt"}, 0);
            tqtest::FaultAt fault(n, EIO);
            rc = bgjob_write_file("new", 3, target.c_str(), 0644, error, sizeof error);
            // Read inside the block, like the log lines, while the fault and the capture are still
            // in force.
            failed = tqtest::FaultAt::failed();
            logged = log.lines();
        }
        if (std::string(error).rfind("cannot sync '", 0) == 0) {
            sync_failed = true;
            EXPECT_NE(rc, 0);
            EXPECT_EQ(tqtest::read_file(target), old);
            EXPECT_TRUE(tqtest::run_temps_of(target).empty());
        } else if (rc == 0 && failed == "fsync") {
            folder_sync_failed = true;
            EXPECT_STREQ(error, "");
            EXPECT_EQ(tqtest::read_file(target), now);
            EXPECT_TRUE(tqtest::run_temps_of(target).empty());
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].find("cannot sync the folder of '" + target + "'"),
                      std::string::npos)
                << logged[0];
        }
        // Runs that succeed leave the new content behind, so the old one is put back for the next.
        ASSERT_TRUE(tqtest::write_file(target, old));
    }
    // Without these two checks the loop would also pass if no run ever reached one of the
    // branches.
    EXPECT_TRUE(sync_failed);
    EXPECT_TRUE(folder_sync_failed);
}

}  // namespace
