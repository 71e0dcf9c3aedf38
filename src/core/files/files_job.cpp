/*
 * Carries a prepared piece of file work from a method to its answer. files_job_run takes the job
 * over: with an id from host_request_begin it queues the work and the host learns the outcome
 * through files_job_complete, and without one the work runs inside the call and its value or error
 * lands in out. Both ways pass through files_job_task, which sees that a failure has a message.
 * The work callback leaves its findings in the job and its request, result turns them into a
 * value, and destroy releases the request before the job is freed.
 */
#include "core/files/files_job.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/files/files.h"
#include "core/files/files_internal.h"
#include "core/files/vfs.h"
#include "core/object/json.h"
#include "core/object/textbuf.h"
#include "core/object/value_format.h"
#include "core/storage/image.h"
#include "core/storage/image_export.h"
#include "core/storage/output_door.h"
#include "core/system.h"
#include "host/host_request.h"

// Weak, so a host that defines no out_route still links; the symbol's address is then null and
// files_write_console tests it before calling.
extern "C" void out_route(const char *text, size_t length)
    __attribute__((weak, visibility("default")));

namespace {

void free_job(files_job_t *job)
{
    // The request goes first: destroy reads job->request, so the job must still be whole here.
    if (job->destroy)
        job->destroy(job);
    std::free(job->path);
    std::free(job->second_path);
    std::free(job);
}

void build_result(value_t *out, files_job_t *job)
{
    if (job->result)
        job->result(out, job);
    else
        *out = val_bool(1);
}

// The JSON text a result reaches the host as, or NULL when out of memory.
char *result_json(const value_t *value)
{
    // A value of another kind, such as none, is written as true, the same answer a job without a
    // result callback gives.
    textbuf_t tb = {};
    switch (value->kind) {
    case VK_LIST:
    case VK_MAP:
        value_style(value, VALUE_STYLE_JSON, &tb);
        break;
    case VK_STRING:
        json_write_string(&tb, value->s);
        break;
    case VK_BOOL:
        textbuf_append_str(&tb, value->b ? "true" : "false");
        break;
    case VK_INT:
        textbuf_printf(&tb, "%lld", (long long)value->i);
        break;
    case VK_UINT:
        textbuf_printf(&tb, "%llu", (unsigned long long)value->u);
        break;
    default:
        textbuf_append_str(&tb, "true");
        break;
    }
    if (tb.failed) {
        textbuf_free(&tb);
        return nullptr;
    }
    return textbuf_take(&tb);
}

}  // namespace

files_job_t *files_job_new(const char *path, const char *second_path)
{
    // Zeroed memory is what lets free_job take a half-made job: destroy is NULL and a path not
    // copied yet is NULL, which free accepts.
    auto *job = static_cast<files_job_t *>(std::calloc(1, sizeof(files_job_t)));
    if (!job)
        return nullptr;
    if ((path && !(job->path = strdup(path))) ||
        (second_path && !(job->second_path = strdup(second_path)))) {
        free_job(job);
        return nullptr;
    }
    return job;
}

bool files_path_attached(const char *path)
{
    return path && image_path_is_attached(path);
}

int files_job_task(void *argument, char *buffer, size_t size)
{
    auto *job = static_cast<files_job_t *>(argument);
    int rc = job->work(job);
    // A work callback may fail without a word; the callers read job->message, so it gets a text
    // here.
    if (rc < 0 && !job->message[0])
        std::snprintf(job->message, sizeof job->message, "failed");
    // The copy is skipped when the caller passed the job's own message as the buffer, since
    // snprintf may not read what it writes.
    if (buffer && size && buffer != job->message)
        std::snprintf(buffer, size, "%s", job->message);
    return rc;
}

void files_job_complete(bool success, const char *message, void *argument, const char *, double)
{
    auto *job = static_cast<files_job_t *>(argument);
    uint32_t id = (uint32_t)job->request_id;
    if (success) {
        value_t result = val_none();
        build_result(&result, job);
        // JSON is built as a fallback, when the host did not take the value itself.
        if (!host_request_set_result(id, &result)) {
            char *text = result_json(&result);
            size_t length = text ? std::strlen(text) : 0;
            // A list, map or string of HOST_RESULT_LIMIT bytes or more fails the request, as JSON
            // cut short could not be parsed.
            bool sized =
                result.kind == VK_LIST || result.kind == VK_MAP || result.kind == VK_STRING;
            if (sized && (!text || length >= HOST_RESULT_LIMIT)) {
                char error[128];
                std::snprintf(error, sizeof error,
                              "result is %zu bytes, over the %u-byte result limit", length,
                              HOST_RESULT_LIMIT);
                host_request_fail(id, error);
            } else {
                host_request_finish(id, true, text ? text : "true");
            }
            std::free(text);
        }
        value_free(&result);
    } else {
        // (The job's own message is whole, where the task's result is cut.)
        host_request_fail(id, job->message[0] ? job->message : message);
    }
    // The job ends here on success and on failure, so nothing may touch it after this callback.
    free_job(job);
}

void files_job_progress(uint64_t done, uint64_t total, void *argument)
{
    auto *job = static_cast<files_job_t *>(argument);
    if (job->request_id)
        host_request_progress((uint32_t)job->request_id, done, total);
}

void files_job_run(value_t *out, files_job_t *job)
{
    job->request_id = (int32_t)host_request_begin();
    bgjob_task_t task = {files_job_task, job, files_job_complete, job, files_job_progress,
                         nullptr,        job};
    if (job->request_id) {
        // Filled before the submit, while the job is still this call's own. The value is what the
        // request holds before the work: a transfer count is 0 then, a udif_open handle -1.
        build_result(out, job);
        int32_t queued = bgjob_submit_task(&task);
        if (queued) {
            job->job_id = queued;
            host_request_set_job((uint32_t)job->request_id, queued);
            return;
        }
        // The queue took nothing, so the work runs now; it still ends in files_job_complete,
        // because the host waits on the request already begun.
        int rc = bgjob_run_inline(&task, nullptr, 0);
        files_job_complete(rc == 0, rc == 0 ? nullptr : job->message, job, nullptr, 0);
        return;
    }
    int rc = bgjob_run_inline(&task, nullptr, 0);
    if (rc < 0)
        *out = val_error_text(job->message);
    else
        build_result(out, job);
    free_job(job);
}

void files_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    system_vprintf(format, ap);
    va_end(ap);
}

void files_write_console(const void *bytes, size_t length)
{
    if (out_route) {
        out_route(static_cast<const char *>(bytes), length);
    } else {
        std::fwrite(bytes, 1, length, stdout);
        std::fflush(stdout);
    }
}

int files_job_refuse_existing(files_job_t *job)
{
    // Nor is the run's own standard output, which is there too, any file
    // to write.
    if (int rc =
            output_door_not_standard_output(job->second_path, job->message, sizeof job->message))
        return rc;
    vfs_stat_t st;
    // A failing stat of whatever kind counts as free here.
    if (vfs_stat(job->second_path, &st) != 0)
        return 0;
    std::snprintf(job->message, sizeof job->message, "'%s' exists (refuses to overwrite)",
                  job->second_path);
    return -17;
}

namespace {

int export_work(files_job_t *job)
{
    return image_export_run(static_cast<image_export_t *>(job->request), job->message,
                            sizeof job->message);
}

void export_free(files_job_t *job)
{
    image_export_free(static_cast<image_export_t *>(job->request));
}

}  // namespace

value_t *files_export_image(value_t *out, image_t *image, const char *path, const char *codec,
                            const char *label)
{
    std::string held;
    // path may point into held from here on, so held has to live until files_job_new has copied
    // the text.
    if (!files_host_path(out, label, &path, &held))
        return out;
    if (path && files_path_attached(path)) {
        *out = val_error("%s: '%s' is attached to a device (E_BUSY)", label, path);
        return out;
    }
    char message[256] = "";
    image_export_t *exporter = image_export_prepare(image, path, message, sizeof message);
    if (!exporter) {
        *out = val_error("%s: %s", label, message[0] ? message : "cannot export");
        return out;
    }
    if (image_export_set_codec(exporter, codec, message, sizeof message) < 0) {
        image_export_free(exporter);
        *out = val_error("%s: %s", label, message);
        return out;
    }
    files_job_t *job = files_job_new(path, nullptr);
    if (!job) {
        image_export_free(exporter);
        *out = val_error("%s: out of memory", label);
        return out;
    }
    // From this point the exporter belongs to the job and export_free releases it; the earlier
    // exits free it by hand.
    job->request = exporter;
    job->work = export_work;
    job->destroy = export_free;
    files_job_run(out, job);
    return out;
}
