// The job runner of the files commands: a method's work packed with its
// paths and request, run inside the call or, when the call came through the
// host request channel, as a background job whose result reaches the host
// as JSON. Also the console printer of the file commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/files/vfs.h"
#include "core/object/value.h"

struct files_job_t {
    int32_t request_id;
    int32_t job_id;
    char *path;
    char *second_path;
    uint8_t recursive;
    uint64_t size;
    uint32_t kind;
    char message[VFS_MESSAGE_MAX];
    void *request;
    int (*work)(files_job_t *job);
    void (*result)(value_t *out, files_job_t *job);  // NULL: true
    void (*destroy)(files_job_t *job);
};

// A zeroed job holding copies of both texts (either may be NULL).
files_job_t *files_job_new(const char *path, const char *second_path);
bool files_path_attached(const char *path);
// -17 with the message when the job's second path already exists (-22 when
// it is the run's standard output), else 0.
int files_job_refuse_existing(files_job_t *job);
// Runs the job (consumed) and leaves the method's value in out.
void files_job_run(value_t *out, files_job_t *job);
int files_job_task(void *job, char *buffer, size_t size);
void files_job_complete(bool success, const char *message, void *job, const char *result,
                        double elapsed_ms);
void files_job_progress(uint64_t done, uint64_t total, void *job);
// Console text: the host's out_route when it has one, else standard output.
void files_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Raw bytes to the console, unformatted.
void files_write_console(const void *bytes, size_t length);
