// Background jobs: a FIFO of file writes and callback jobs, with progress
// reports and cancellation, whose completions reach the engine thread by
// polling.
//
// The queue accepts jobs only once a worker has been started, and this system
// starts none: every submit returns 0 (not queued) and the caller does the
// work itself, running callback jobs through bgjob_run_inline so that progress
// reports and cancellation checks inside the job behave the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The statuses a job gives up with when bgjob_stopped() tells it to.
constexpr int BGJOB_CANCELLED = -125;
constexpr int BGJOB_INTERRUPTED = -4;
constexpr size_t BGJOB_RESULT_SIZE = 160;
constexpr size_t BGJOB_MESSAGE_SIZE = 512;

// fn(argument, result text buffer, buffer size) -> status (0 success).
typedef int (*bgjob_fn)(void *argument, char *result, size_t result_size);
// completion(success, error text or NULL, user, result text, elapsed ms).
typedef void (*bgjob_complete_fn)(bool success, const char *error, void *user, const char *result,
                                  double elapsed_ms);
typedef void (*bgjob_progress_fn)(uint64_t done, uint64_t total, void *user);
typedef void (*bgjob_message_fn)(const char *message, void *user);

struct bgjob_task_t {
    bgjob_fn fn;
    void *argument;
    bgjob_complete_fn complete;
    void *complete_user;
    bgjob_progress_fn progress;
    bgjob_message_fn message;
    void *progress_user;
};

struct bgjob_t;

// Writes length bytes, in pieces of at most 1 MiB, as a new file at path
// with the bits of mode under the umask, through the output door
// (output_door.h): under a locked temporary beside it, given the name once
// whole and synced, replacing only a file this user may write. 0 or a
// negative errno with a text in error; the temporary never survives a
// failure, and what stood at path stays as it was.
int bgjob_write_file(const void *data, size_t length, const char *path, mode_t mode, char *error,
                     size_t error_size);

// Job id, or 0 when not queued (no worker, or out of memory). A write job's
// data is not copied: keep it alive and unchanged until its completion.
int32_t bgjob_submit_write(const void *data, size_t length, const char *path, mode_t mode,
                           bgjob_complete_fn complete, void *user);
int32_t bgjob_submit(bgjob_fn fn, void *argument, bgjob_complete_fn complete, void *user);
int32_t bgjob_submit_task(const bgjob_task_t *task);

// Runs the task's fn on the calling thread as the thread's current job; the
// task's status, or -22 for a missing task or fn.
int bgjob_run_inline(const bgjob_task_t *task, char *result, size_t result_size);

// Called from inside a job: report progress / ask whether to give up.
void bgjob_progress(uint64_t done, uint64_t total);
bool bgjob_cancelled(void);
// Polled by a job between its chunks: BGJOB_CANCELLED when the job was
// cancelled, BGJOB_INTERRUPTED when the shell was interrupted while the job
// runs inline (the job takes the interrupt: its script ends as the call
// returns), else 0. Once a job has seen either it keeps answering it.
int bgjob_stopped(void);
// "cancelled" or "interrupted" for those statuses, else NULL.
const char *bgjob_stop_text(int status);

// The shell's interrupt, kept here so that long work below the shell can stop
// for it. Sets a lock-free flag: safe from a signal handler and any thread.
void bgjob_interrupt(void);
// Whether an interrupt waits.
bool bgjob_interrupt_pending(void);
// Clears the interrupt; true when one was waiting.
bool bgjob_interrupt_take(void);
// For long calls into the engine (debug.step, file jobs, recording walks),
// polled between pieces of work: true when an interrupt waits, which the call
// then takes as its own and stops for; the script that made the call ends as
// it returns. A call that finished before it saw the interrupt keeps its
// result.
bool bgjob_interrupt_claim(void);
// Whether a call stopped for an interrupt since the last look; clears it.
bool bgjob_interrupt_claimed(void);

// Asks the job with that id to cancel; true when a job was found.
bool bgjob_cancel(int32_t id);
// Delivers progress and completions on the engine thread; the number of
// completions delivered.
int bgjob_poll(void);
// Polls until the queue is empty and no job runs.
void bgjob_drain(void);
// The worker's step: runs one job and records its outcome.
void bgjob_execute(bgjob_t *job);
