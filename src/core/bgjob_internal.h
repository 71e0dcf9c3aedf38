// Details of the background job queue shared with the checkpoint files
// and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The id that follows id: counts up through the negative values after
// 2147483647 and goes from -1 back to 1, so 0 never names a job.
int32_t bgjob_id_after(int32_t id);

// The monotonic clock in milliseconds, as jobs time themselves.
double bgjob_now_ms(void);

// The two system calls through which bgjob_write_file hands its pieces to the
// file and lets other threads run between them (write and sched_yield by
// default). Tests replace them to see the pieces and yields, or to make a
// write fail part-way.
struct bgjob_write_steps_t {
    ssize_t (*write)(int fd, const void *data, size_t length);
    int (*yield)(void);
};
extern bgjob_write_steps_t bgjob_write_steps;

// Sees every progress report of a job run inline, before the job's own
// callback; tests set it to act part-way through a job. NULL by default.
extern void (*bgjob_progress_watch)(uint64_t done, uint64_t total);
