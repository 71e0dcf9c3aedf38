// Background jobs. The queue keeps its jobs, cancellation and progress
// records, but no worker thread is started in this system, so the queue never
// takes a job: callers write files with bgjob_write_file and run callback
// jobs through bgjob_run_inline on their own thread.
#include "core/bgjob.h"

#include "core/bgjob_internal.h"
#include "core/object/log.h"
#include "core/storage/hostcall.h"
#include "core/storage/hostfs.h"
#include "core/storage/output_door.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct bgjob_message_t {
    bgjob_message_t *next;
    char text[BGJOB_MESSAGE_SIZE];
};

// Submitted jobs come zeroed from calloc and are freed by bgjob_poll after delivery; an inline job
// lives on its caller's stack and joins no list.
struct bgjob_t {
    bgjob_t *next;
    int32_t id;
    bgjob_task_t task;  // callback jobs: fn and argument; every job: callbacks
    // Borrowed: only the pointer is stored, so the buffer must stay valid until the job has run.
    const void *write_data;
    size_t write_length;
    mode_t write_mode;
    char *final_path;
    uint64_t progress_done, progress_total;
    bool progress_pending;
    bgjob_message_t *messages;  // oldest first
    // Kept in step with the list by take_message; bgjob_poll reads it to decide whether another
    // pass is due.
    int message_count;
    bool inline_job;
    bool cancel;
    bool interrupted;  // an inline job that took the shell's interrupt
    bool success;
    double elapsed;
    char result[BGJOB_RESULT_SIZE];
};

namespace {

// Bounds a single write call: 2.5 MiB goes out as 1, 1 and 0.5 MiB, with a yield after the first
// two when no write comes up short.
constexpr size_t WRITE_PIECE = 1048576;

// Guards the queue, the finished list, running, last_id, and the cancel and progress fields of
// submitted jobs. Callbacks run with it released.
std::mutex lock;
std::condition_variable wake;
bgjob_t *queue_head, *queue_tail;
bgjob_t *finished_head, *finished_tail;
bgjob_t *running;
bool worker_started;  // never set: this system starts no worker
// Tells bgjob_poll that the running job may have progress or messages, so an idle poll need not
// look at the job.
bool progress_pending;
int32_t last_id;
// The job whose function is executing on this thread, null outside one. It lets bgjob_progress and
// bgjob_stopped work without a job argument.
thread_local bgjob_t *current;
// The shell's interrupt. Lock-free, so a signal handler may set it.
std::atomic<uint32_t> interrupt_flag;
// An atomic built on a hidden lock could deadlock if the signal arrived while the interrupted
// thread held it.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the interrupt flag is set by signals");
// Set on the engine thread by the call that stopped for the interrupt.
bool interrupt_claimed;

// The failed call's errno, or EIO when it left none.
int last_error()
{
    // Callers negate this value, so a zero errno would turn a failure into success.
    return errno ? errno : EIO;
}

// Drops undelivered messages without calling anyone. The job must be on the heap and already off
// every list.
void free_job(bgjob_t *job)
{
    while (bgjob_message_t *m = job->messages) {
        job->messages = m->next;
        free(m);
    }
    free(job->final_path);
    free(job);
}

// Hands the oldest message to the caller, who must free it; null when there is none. The lock is
// needed as long as another thread can reach the job.
bgjob_message_t *take_message(bgjob_t *job)
{
    bgjob_message_t *m = job->messages;
    if (m) {
        job->messages = m->next;
        job->message_count--;
    }
    return m;
}

// Frees the message even when the job has no callback for it, so the text is valid only during the
// call. A null message is accepted.
void deliver_message(bgjob_t *job, bgjob_message_t *m)
{
    if (m && job->task.message)
        job->task.message(m->text, job->task.progress_user);
    free(m);
}

int32_t enqueue(bgjob_t *job)
{
    // The id is given out and read back under the same hold, so ids follow queue order and the job
    // cannot be taken and freed before the return value is read.
    std::lock_guard<std::mutex> guard(lock);
    job->id = last_id = bgjob_id_after(last_id);
    if (queue_tail)
        queue_tail->next = job;
    else
        queue_head = job;
    queue_tail = job;
    wake.notify_all();
    return job->id;
}

}  // namespace

// The write loop goes through this table, so either step can be replaced at run time.
bgjob_write_steps_t bgjob_write_steps = {hostcall::write, ::sched_yield};
void (*bgjob_progress_watch)(uint64_t done, uint64_t total);

namespace {

// Writes the file through its door's temporary, in pieces, and gives it
// its name: 0 or a negative errno with a text in error.
int write_through(const void *data, size_t length, output_door_t *door, char *error,
                  size_t error_size)
{
    const auto *p = static_cast<const uint8_t *>(data);
    size_t written = 0;
    while (written < length) {
        size_t piece = std::min(WRITE_PIECE, length - written);
        ssize_t n = bgjob_write_steps.write(door->fd, p + written, piece);
        // Nothing was written, so the same piece is tried again from the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as EIO; otherwise the loop would repeat without advancing.
        // The error is saved first because the formatting and closing below may change errno.
        if (n <= 0) {
            int e = n < 0 ? last_error() : EIO;
            snprintf(error, error_size, "write failed at %zu of %zu: %s", written, length,
                     strerror(e));
            output_door_close(door, false, nullptr, 0);
            return -e;
        }
        // Advances by what was really written, so a short write resumes at its first missing byte.
        written += size_t(n);
        if (written < length)
            bgjob_write_steps.yield();
    }
    std::string path = door->path;
    char message[BGJOB_MESSAGE_SIZE] = "";
    int rc = output_door_close(door, true, message, sizeof message);
    if (rc != 0)
        snprintf(error, error_size, "%s", message);
    else if (message[0])
        // The file is in place whatever that answers; its name may not
        // last a power loss.
        log_printf(log_category_get("ckpt"), 0, "%s", message);
    return rc;
}

}  // namespace

// The monotonic clock is unaffected by changes to the wall clock, so differences are usable as
// durations; the value is not a time of day.
double bgjob_now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

int32_t bgjob_id_after(int32_t id)
{
    // Adding as unsigned avoids signed overflow: 2147483647 is followed by -2147483648, and -1 by
    // 1, since 0 is what the submit calls return for a job not taken. Ids can therefore be
    // negative.
    int32_t next = int32_t(uint32_t(id) + 1);
    return next == 0 ? 1 : next;
}

int bgjob_write_file(const void *data, size_t length, const char *path, mode_t mode, char *error,
                     size_t error_size)
{
    char scratch[BGJOB_RESULT_SIZE];
    // With no usable buffer the text goes to a local one, so the code below can write it
    // unconditionally.
    if (!error || !error_size) {
        error = scratch;
        error_size = sizeof scratch;
    }
    error[0] = '\0';
    // Clears any stale errno, so that last_error does not blame an earlier, unrelated failure.
    errno = 0;
    output_door_t door;
    char message[BGJOB_MESSAGE_SIZE] = "";
    int rc = output_door_open(&door, path, mode, OUTPUT_DOOR_REPLACE, message, sizeof message);
    if (rc < 0) {
        snprintf(error, error_size, "%s", message);
        return rc;
    }
    return write_through(data, length, &door, error, error_size);
}

// Returns 0 when the job is not taken, and complete is then not called. The path is copied but the
// data is not.
int32_t bgjob_submit_write(const void *data, size_t length, const char *path, mode_t mode,
                           bgjob_complete_fn complete, void *user)
{
    if (!worker_started)
        return 0;
    auto *job = static_cast<bgjob_t *>(calloc(1, sizeof(bgjob_t)));
    if (!job)
        return 0;
    job->write_data = data;
    job->write_length = length;
    job->write_mode = mode;
    job->final_path = strdup(path);
    job->task.complete = complete;
    job->task.complete_user = user;
    if (!job->final_path) {
        free_job(job);
        return 0;
    }
    return enqueue(job);
}

int32_t bgjob_submit(bgjob_fn fn, void *argument, bgjob_complete_fn complete, void *user)
{
    bgjob_task_t task{fn, argument, complete, user, nullptr, nullptr, nullptr};
    return bgjob_submit_task(&task);
}

int32_t bgjob_submit_task(const bgjob_task_t *task)
{
    if (!worker_started || !task || !task->fn)
        return 0;
    auto *job = static_cast<bgjob_t *>(calloc(1, sizeof(bgjob_t)));
    if (!job)
        return 0;
    // A shallow copy: the caller's task struct may go away, but what its pointers refer to must
    // last until completion.
    job->task = *task;
    return enqueue(job);
}

// Runs the function at once and returns its status directly; the task's complete callback is not
// called. Progress and interrupt checks inside the function find the job through current.
int bgjob_run_inline(const bgjob_task_t *task, char *result, size_t result_size)
{
    if (!task || !task->fn)
        return -22;
    bgjob_t job{};
    job.inline_job = true;
    job.task = *task;
    // Saved and restored so that a job run from inside another job hands the thread back to the
    // outer one.
    bgjob_t *previous = current;
    current = &job;
    int status = task->fn(task->argument, result, result_size);
    current = previous;
    return status;
}

// An inline job's callbacks run immediately on its own thread. Any other job only records the
// latest values for bgjob_poll, so reports of 10 and then 20 between two polls deliver just 20.
void bgjob_progress(uint64_t done, uint64_t total)
{
    bgjob_t *job = current;
    if (!job)
        return;
    if (job->inline_job) {
        if (bgjob_progress_watch)
            bgjob_progress_watch(done, total);
        if (job->task.progress)
            job->task.progress(done, total, job->task.progress_user);
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    job->progress_done = done;
    job->progress_total = total;
    job->progress_pending = true;
    progress_pending = true;
}

bool bgjob_cancelled(void)
{
    bgjob_t *job = current;
    if (!job)
        return false;
    // bgjob_cancel searches only the queue and running, neither of which holds an inline job, so
    // no lock is needed here.
    if (job->inline_job)
        return job->cancel;
    std::lock_guard<std::mutex> guard(lock);
    return job->cancel;
}

// Takes the lock through bgjob_cancelled, so it must not be called with the lock held.
// Cancellation is tested before the interrupt, so a cancelled job leaves a pending interrupt
// unclaimed.
int bgjob_stopped(void)
{
    bgjob_t *job = current;
    if (!job)
        return 0;
    // Claiming clears the shared flag, so the job remembers it and keeps giving the same answer on
    // later calls.
    if (job->interrupted)
        return BGJOB_INTERRUPTED;
    if (bgjob_cancelled())
        return BGJOB_CANCELLED;
    // Only a job on the thread that runs the shell's line stops for it.
    if (job->inline_job && bgjob_interrupt_claim()) {
        job->interrupted = true;
        return BGJOB_INTERRUPTED;
    }
    return 0;
}

const char *bgjob_stop_text(int status)
{
    return status == BGJOB_CANCELLED     ? "cancelled"
           : status == BGJOB_INTERRUPTED ? "interrupted"
                                         : nullptr;
}

// Several interrupts before the next take or claim count as one, because the flag holds no count.
void bgjob_interrupt(void)
{
    interrupt_flag.store(1, std::memory_order_relaxed);
}

bool bgjob_interrupt_pending(void)
{
    return interrupt_flag.load(std::memory_order_relaxed) != 0;
}

// The exchange lets just one caller win a given interrupt. Unlike bgjob_interrupt_claim, it does
// not record that a job stopped for it.
bool bgjob_interrupt_take(void)
{
    return interrupt_flag.exchange(0, std::memory_order_relaxed) != 0;
}

bool bgjob_interrupt_claim(void)
{
    // The common case is one relaxed load, cheap enough for every chunk.
    if (interrupt_flag.load(std::memory_order_relaxed) == 0 ||
        interrupt_flag.exchange(0, std::memory_order_relaxed) == 0)
        return false;
    interrupt_claimed = true;
    return true;
}

// Reading clears the record, so each claim is reported once.
bool bgjob_interrupt_claimed(void)
{
    bool claimed = interrupt_claimed;
    interrupt_claimed = false;
    return claimed;
}

// Only raises the flag. A queued job keeps its place and ends as cancelled when executed; a
// running one must notice through bgjob_cancelled or bgjob_stopped. An unknown or finished id
// gives false.
bool bgjob_cancel(int32_t id)
{
    std::lock_guard<std::mutex> guard(lock);
    bool found = false;
    for (bgjob_t *job = queue_head; job; job = job->next) {
        if (job->id == id) {
            job->cancel = true;
            found = true;
        }
    }
    if (running && running->id == id) {
        running->cancel = true;
        found = true;
    }
    wake.notify_all();
    return found;
}

// Delivers on the calling thread: first the running job's news, then each finished job with its
// completion. Returns the number of finished jobs. Callbacks run unlocked, so they may submit or
// cancel jobs.
int bgjob_poll(void)
{
    // Progress of the running job, delivered outside the lock.
    for (;;) {
        bgjob_t *job = nullptr;
        bgjob_message_t *m = nullptr;
        bool report = false;
        uint64_t done = 0, total = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!progress_pending)
                break;
            // Cleared before the values are copied, under the same hold, so a report made
            // afterwards raises it again and is not lost.
            progress_pending = false;
            job = running;
            if (job) {
                report = job->progress_pending;
                job->progress_pending = false;
                done = job->progress_done;
                total = job->progress_total;
                m = take_message(job);
                // One message is taken per pass, so the flag stays up while more remain: three
                // messages take three passes, with progress reported only on the first unless new
                // values arrive.
                progress_pending = job->message_count > 0;
            }
        }
        if (!job)
            break;
        if (report && job->task.progress)
            job->task.progress(done, total, job->task.progress_user);
        deliver_message(job, m);
    }

    int delivered = 0;
    for (;;) {
        bgjob_t *job;
        {
            std::lock_guard<std::mutex> guard(lock);
            job = finished_head;
            if (!job)
                break;
            finished_head = job->next;
            // Without this the tail would still point at a job about to be freed.
            if (!finished_head)
                finished_tail = nullptr;
        }
        delivered++;
        // Progress, then remaining messages, then completion, so nothing about a job arrives after
        // its complete callback.
        if (job->progress_pending && job->task.progress)
            job->task.progress(job->progress_done, job->progress_total, job->task.progress_user);
        while (bgjob_message_t *m = take_message(job))
            deliver_message(job, m);
        // The result text is passed as the error only on failure, and as the result either way. It
        // lies inside the job, freed just below, so a callback must copy what it keeps.
        if (job->task.complete)
            job->task.complete(job->success, job->success ? nullptr : job->result,
                               job->task.complete_user, job->result, job->elapsed);
        free_job(job);
    }
    return delivered;
}

void bgjob_drain(void)
{
    for (;;) {
        bgjob_poll();
        {
            std::lock_guard<std::mutex> guard(lock);
            // All three places are checked in one hold, after a poll has delivered what was
            // finished; the sleep comes after the lock is released.
            if (!queue_head && !running && !finished_head)
                return;
        }
        usleep(500);
    }
}

// Runs a submitted job on the calling thread and leaves its outcome in the job. It touches no list
// and calls no completion; bgjob_poll does that.
void bgjob_execute(bgjob_t *job)
{
    double start = bgjob_now_ms();
    int status;
    bool cancelled;
    {
        std::lock_guard<std::mutex> guard(lock);
        cancelled = job->cancel;
    }
    // A job cancelled while it waited never starts its work.
    if (cancelled) {
        status = BGJOB_CANCELLED;
        snprintf(job->result, sizeof job->result, "cancelled");
    } else {
        current = job;
        // bgjob_submit_task refuses a null function, so a null here marks a job from
        // bgjob_submit_write.
        if (job->task.fn)
            status = job->task.fn(job->task.argument, job->result, sizeof job->result);
        else
            status = bgjob_write_file(job->write_data, job->write_length, job->final_path,
                                      job->write_mode, job->result, sizeof job->result);
        current = nullptr;
        // Supplies a text only when the function left none.
        if (status == BGJOB_CANCELLED && job->result[0] == '\0')
            snprintf(job->result, sizeof job->result, "cancelled");
    }
    job->success = status == 0;
    job->elapsed = bgjob_now_ms() - start;
}
