// The ImageWriter device.

#include "core/printer/iw_printer.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/codec/checksum.h"
#include "core/config/machine_node.h"
#include "core/network/atalk_objects.h"
#include "core/object/log.h"
#include "core/object/object.h"
#include "core/peripherals/serial/scc.h"
#include "core/printer/pdf_writer.h"
#include "core/scheduler/scheduler.h"
#include "host/platform.h"

// Takes a byte stream from a serial channel or a direct caller, runs it through the interpreter
// engine, and hands finished jobs to the host as PDF documents. Serial bytes are queued and
// consumed by a scheduler event that charges emulated print time; direct feeds first drain that
// queue and then bypass it. Both paths meet in input(), which opens a job on the first byte, while
// completed sheets come back through the page callback into the PDF writer. A job ends on an idle
// timeout, a run of CAN bytes or an explicit call. Settings, job record and engine state live in
// one device struct, saved and restored in a fixed order.
static_assert(offsetof(iw_job_t, last_input_ns) == 104);
// The job record goes to checkpoints as raw bytes, so a field that moves makes existing version 2
// streams load wrongly. A layout change needs a new version number in both the save and the
// restore code.
static_assert(offsetof(iw_job_t, reply) == 116);
static_assert(offsetof(iw_job_t, buffer_waits) == 136);
static_assert(offsetof(iw_job_t, dropped) == 144);
static_assert(offsetof(iw_job_t, name) == 156);
static_assert(offsetof(iw_job_t, budget_ns) == 224);

// Attaching drives CTS to level 0 on whichever channel the printer is plugged into. The Lisa table
// is zeroed, so its drives flags are false and attaching leaves the inputs alone.
const iw_serial_wiring_t iw_wiring_mac = {{{true, SCC_LINE_CTS, 0}, {true, SCC_LINE_CTS, 0}}};
const iw_serial_wiring_t iw_wiring_lisa = {};

// settings.paper indexes this table and is stored in checkpoints, so reordering rows changes the
// paper of saved machines. The row count is repeated as a literal in apply_paper and in the range
// check in restore.
const iw_paper_t iw_papers[5] = {
    {"fanfold-letter", 8.5, 11.0, 8.0, 0.25}, {"letter", 8.5, 11.0, 8.0, 0.25},
    {"a4", 8.27, 11.69, 8.0, 0.135},          {"legal", 8.5, 14.0, 8.0, 0.25},
    {"fanfold-15in", 14.0, 11.0, 13.6, 0.2},
};

// Capacity 0 means more than a large buffer: process_event then drains everything at once without
// charging print time, and the full state is never raised.
const iw_buffer_model_t iw_buffer_models[3] = {{"unlimited", 0}, {"2k", 2048}, {"32k", 32768}};

namespace {

constexpr uint64_t kMs = 1000000;
// Ten milliseconds in nanoseconds, the same as the interval between process events, so a long
// pause cannot save up time for a burst of printing.
constexpr int64_t kBudgetCap = 10000000;
// The highest fill level at which one more byte is still taken, so the queue tops out at 4194304
// bytes. That equals the 4u << 20 limit restore places on the saved input blob.
constexpr size_t kUnlimitedAccept = 4194303;
constexpr size_t kCaptureMax = 32u << 20;
constexpr uint8_t kCan = 0x18;

// The printer that currently holds the LocalTalk card. Earlier holders are linked behind it
// through their displaced pointers, and imagewriter_detach walks back to the previous one.
imagewriter_t *localtalk_device;

log_category_t *iw_log()
{
    static log_category_t *cat = log_category_get("imagewriter");
    return cat;
}

void process_event(void *owner, uint64_t);
void idle_event(void *owner, uint64_t);
void reply_event(void *owner, uint64_t);

// "Unless pending" for this device alone: the serial and the LocalTalk
// printer share the callbacks.
bool pending(const imagewriter_t *d, scheduler_callback_fn fn)
{
    if (!d->scheduler)
        return false;
    for (const scheduler_event_t *e = d->scheduler->events; e; e = e->next)
        if (e->callback == fn && e->owner == d)
            return true;
    return false;
}

// An event that is already queued keeps its original time; it is not pushed back. idle_event
// depends on this: it wakes at the first deadline and works out for itself how much waiting is
// left. A delay of 0 becomes 1 ns.
void schedule_once(imagewriter_t *d, scheduler_callback_fn fn, uint64_t ns)
{
    if (d->scheduler && !pending(d, fn))
        scheduler_schedule(d->scheduler, fn, d, 0, 0, ns ? ns : 1, false);
}

double now_ns(const imagewriter_t *d)
{
    return d->scheduler ? scheduler_now_ns(d->scheduler) : 0.0;
}

bool serial_connection(const imagewriter_t *d)
{
    return d->settings.connection == 1 || d->settings.connection == 2;
}

// The interpreter's own selected flag is deliberately not part of this test, so queued bytes still
// reach the interpreter while a command has deselected the printer.
bool can_print(const imagewriter_t *d)
{
    return !d->settings.deselected && !d->settings.paper_out;
}

const scc_device_t kSccDevices[2] = {{"imagewriter", imagewriter_serial_rx},
                                     {"imagewriter2", imagewriter_serial_rx}};

// Leaves the sheet dimensions at zero, so apply_paper has to run afterwards and before the engine
// starts.
void set_defaults(iw_settings_t *s)
{
    std::memset(s, 0, sizeof *s);
    s->model = 1;
    s->dip1 = 0x20;
    s->dip2 = 0x03;
    s->color_ribbon = 1;
    s->tof_offset = 80;
    s->resolution = 288;
    s->idle_timeout_ms = 5000;
    static constexpr uint8_t kInks[12] = {0xF2, 0xD2, 0x1C, 0xC8, 0x28, 0x7A,
                                          0x1E, 0x78, 0xC8, 0x14, 0x14, 0x14};
    std::memcpy(s->inks, kInks, sizeof kInks);
}

// Sizes are derived from the paper index, which is why restore calls this after loading: the
// dimensions held in the saved settings are overwritten from the table.
void apply_paper(iw_settings_t *s)
{
    const iw_paper_t &p = iw_papers[s->paper < 5 ? s->paper : 0];
    s->sheet_width = p.width;
    s->sheet_height = p.height;
    s->printable_width = p.printable;
    s->left_offset = p.left;
}

size_t buffered(const imagewriter_t *d)
{
    return d->in.count;
}

size_t capacity_of(const imagewriter_t *d)
{
    return iw_buffer_models[d->settings.buffer_model < 3 ? d->settings.buffer_model : 0].capacity;
}

// Writes after the live bytes, which begin at offset start, so a queue whose front was already
// consumed can still grow. With start 10, count 4090 and n 1 the need is 4101, and a 4096-byte
// block doubles to 8192. If realloc fails, the old block and its count stay valid.
bool append(uint8_t **data, size_t *count, size_t *capacity, size_t start, const uint8_t *bytes,
            size_t n)
{
    size_t need = start + *count + n;
    if (need > *capacity) {
        size_t cap = *capacity ? *capacity : 4096;
        while (cap < need)
            cap *= 2;
        uint8_t *grown = (uint8_t *)std::realloc(*data, cap);
        if (!grown)
            return false;
        *data = grown;
        *capacity = cap;
    }
    std::memcpy(*data + start + *count, bytes, n);
    *count += n;
    return true;
}

// Replies trickle out through reply_event, one byte per millisecond. Bytes that do not fit in the
// fixed reply array are dropped.
void queue_reply(imagewriter_t *d, const uint8_t *bytes, size_t n)
{
    iw_job_t &j = d->job;
    // Bytes already sent are squeezed out first, so their space can be used again. With reply_len
    // 5 and reply_index 3, the 2 unsent bytes move to the front and reply_len becomes 2.
    if (j.reply_index) {
        uint8_t left = (uint8_t)(j.reply_len - j.reply_index);
        std::memmove(j.reply, j.reply + j.reply_index, left);
        j.reply_len = left;
        j.reply_index = 0;
    }
    for (size_t i = 0; i < n && j.reply_len < sizeof j.reply; i++)
        j.reply[j.reply_len++] = bytes[i];
    schedule_once(d, reply_event, kMs);
}

// Called by the engine for each completed sheet. The document is created on the first one, so a
// non-null d->pdf means this job has reached paper, a fact job_has_output uses.
void page_done(void *device, iw_sheet_t *sheet)
{
    auto *d = static_cast<imagewriter_t *>(device);
    if (!d->pdf) {
        d->pdf = pdf_writer_new(d->job.name[0] ? d->job.name : "Print", "Tovalune");
        if (!d->pdf) {
            log_printf(iw_log(), 1, "out of memory starting job %u's document", d->job.number);
            return;
        }
    }
    uint8_t palette[48];
    iw_ribbon_palette(d->settings.inks, palette);
    if (!iw_sheet_to_page(sheet, d->pdf, palette))
        log_printf(iw_log(), 1, "job %u: page could not be added to the document", d->job.number);
    imagewriter_update_status(d);
}

// Interpreter answers have somewhere to go on a serial connection alone; on the others they are
// discarded.
void output(void *device, const uint8_t *bytes, size_t n)
{
    auto *d = static_cast<imagewriter_t *>(device);
    if (serial_connection(d))
        queue_reply(d, bytes, n);
}

void select_changed(void *device)
{
    auto *d = static_cast<imagewriter_t *>(device);
    imagewriter_update_ready(d);
    imagewriter_update_status(d);
}

void engine_start(imagewriter_t *d)
{
    iw_engine_callbacks_t callbacks = {d, page_done, output, select_changed};
    iw_engine_init(&d->engine, &d->settings, &callbacks);
}

void job_start(imagewriter_t *d)
{
    iw_job_t &j = d->job;
    j.busy = 1;
    j.number++;
    // The peak restarts from what is queued right now. drain_all clears the count before calling
    // input, so a job opened from there starts at 0.
    j.buffer_peak = (uint32_t)buffered(d);
    char name[64] = {};
    // A missing hook, a hook that reports failure and an empty name all fall back to "Print",
    // which imagewriter_update_status recognises as meaning no real name.
    if (!(d->job_name_hook && d->job_name_hook(name, sizeof name) && name[0]))
        std::strcpy(name, "Print");
    name[sizeof name - 1] = 0;
    std::memcpy(j.name, name, sizeof j.name);
    d->cap.count = 0;
    iw_engine_job_reset(&d->engine);
    log_printf(iw_log(), 2, "job %u started ('%s')", j.number, j.name);
    imagewriter_update_status(d);
}

// Closes the job and delivers its document. Does nothing when no job is open, so callers need not
// check first.
void job_end(imagewriter_t *d)
{
    iw_job_t &j = d->job;
    if (!j.busy)
        return;
    // Must come before the page count: finishing the sheet can call page_done, which adds the last
    // page to the document or even creates it.
    iw_finish_page(&d->engine);
    j.busy = 0;
    if (d->scheduler)
        scheduler_cancel(d->scheduler, idle_event, d);
    if (d->settings.capture && d->cap.count) {
        platform_capture_t capture = {imagewriter_display_name(d),
                                      d->settings.model == 1 ? "imagewriter2" : "imagewriter",
                                      j.number,
                                      "iw",
                                      d->cap.data,
                                      d->cap.count,
                                      true};
        platform_file_ready(&capture);
    }
    d->cap.count = 0;
    uint32_t pages = pdf_page_count(d->pdf);
    if (d->pdf && pages) {
        uint8_t *doc = nullptr;
        size_t len = 0;
        if (pdf_writer_finish(d->pdf, &doc, &len)) {
            j.jobs++;
            j.pages += pages;
            j.last_job_pages = pages;
            j.last_pdf_crc = crc32_update(0, doc, len);
            j.last_pdf_bytes = (uint32_t)len;
            std::snprintf(j.last_outcome, sizeof j.last_outcome, "%s",
                          d->engine.st.placeholder_used ? "ok (placeholder font)" : "ok");
            log_printf(iw_log(), 2, "job %u: %u page(s), %zu bytes", j.number, pages, len);
            platform_print_doc_t printed = {imagewriter_display_name(d),
                                            d->settings.model == 1 ? "imagewriter2" : "imagewriter",
                                            j.number,
                                            j.name[0] ? j.name : "Print",
                                            doc,
                                            len,
                                            pages,
                                            true,
                                            ""};
            // The document memory is released as soon as this call returns, so the host has to
            // copy or write it out during the call.
            platform_print_done(&printed);
            std::free(doc);
        } else {
            std::snprintf(j.last_outcome, sizeof j.last_outcome, "failed: out of memory");
            log_printf(iw_log(), 1, "job %u: the document could not be written", j.number);
        }
    } else {
        log_printf(iw_log(), 2, "job %u ended with nothing printed", j.number);
        // A job without pages gives its number back, and the next job_start uses it again.
        j.number--;
    }
    // The writer is released on success and on failure alike. Clearing the pointer makes the next
    // job's first page start a new document.
    pdf_writer_free(d->pdf);
    d->pdf = nullptr;
    imagewriter_update_status(d);
}

// Looks at three stages of output: pages already in the document, a sheet with dots, and strikes
// still waiting to be put on the sheet. A job that has sent nothing but settings has none of
// these.
bool job_has_output(const imagewriter_t *d)
{
    return d->pdf || d->engine.sheet.dots || d->engine.st.strike_count;
}

// Everything the printer takes goes through here: job start, counting,
// capture, the CAN separator, then the interpreter.
void input(imagewriter_t *d, const uint8_t *bytes, size_t n)
{
    if (!n)
        return;
    if (!d->job.busy)
        job_start(d);
    d->job.bytes += n;
    if (d->settings.capture) {
        // Testing n by itself first keeps the addition from wrapping around. A batch that does not
        // fit is left out whole, but it is still interpreted.
        bool fits = n <= kCaptureMax && d->cap.count + n <= kCaptureMax;
        if (!fits || !append(&d->cap.data, &d->cap.count, &d->cap.capacity, 0, bytes, n))
            log_printf(iw_log(), 1, "job %u: capture full, input no longer captured",
                       d->job.number);
    }
    // CAN values count towards a separator when the parser is in its text state; in other states
    // the same value may be part of a command's data.
    bool idle_parser = d->engine.st.parser == IW_PARSE_TEXT;
    size_t start = 0;
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != kCan) {
            d->job.can_run = 0;
            continue;
        }
        if (!idle_parser)
            continue;
        // The run length is kept in the job record, so a separator is recognised even when its
        // bytes arrive one per call, as they do from process_event. Comparing with exactly 16
        // makes a longer run split once.
        d->job.can_run++;
        if (d->job.can_run != 16)
            continue;
        // What came before the run is interpreted first: a document and the
        // run that ends it usually arrive in one batch.
        iw_engine_feed(&d->engine, bytes + start, i - start);
        // With 100 bytes of text followed by 16 CANs, i is 115 here: 115 bytes go to the old job
        // and the sixteenth CAN is fed to the new one.
        start = i;
        // Without output the current job simply continues, so separators sent before a document do
        // not produce empty jobs.
        if (job_has_output(d)) {
            job_end(d);
            job_start(d);
        }
    }
    iw_engine_feed(&d->engine, bytes + start, n - start);
}

// Interprets the whole queue at once, ignoring print time as well as the deselected and paper-out
// settings. Callers use it so that older serial bytes are handled before a direct feed or a job
// end.
void drain_all(imagewriter_t *d)
{
    if (d->in.count) {
        size_t n = d->in.count;
        const uint8_t *p = d->in.data + d->in.read;
        d->in.count = 0;
        d->in.read = 0;
        input(d, p, n);
    }
    imagewriter_update_buffer_state(d);
}

// Spends elapsed emulated time on queued bytes. When printing is not possible it returns without
// rescheduling, and imagewriter_kick has to start it again.
void process_event(void *owner, uint64_t)
{
    auto *d = static_cast<imagewriter_t *>(owner);
    if (!d->in.count || !can_print(d))
        return;
    if (!capacity_of(d)) {
        drain_all(d);
        return;
    }
    iw_job_t &j = d->job;
    double now = now_ns(d);
    int64_t elapsed = (int64_t)(now - j.last_process_ns);
    if (elapsed < 0)
        elapsed = 0;
    j.last_process_ns = now;
    int64_t sum = j.budget_ns + elapsed;
    j.budget_ns = sum < kBudgetCap ? sum : kBudgetCap;
    // The budget may go negative after an expensive line. One costing 100 ms against a full 10 ms
    // leaves -90 ms, so later wake-ups just add elapsed time until the sum is above zero.
    if (sum > 0) {
        while (j.budget_ns > 0) {
            if (!d->in.count || !can_print(d))
                break;
            // Consumed space at the front is reclaimed once it passes half the capacity. Otherwise
            // a queue that never runs empty would keep its read offset moving and the allocation
            // growing.
            if (d->in.read > capacity_of(d) / 2) {
                std::memmove(d->in.data, d->in.data + d->in.read, d->in.count);
                d->in.read = 0;
            }
            uint8_t byte = d->in.data[d->in.read++];
            d->in.count--;
            if (!d->in.count)
                d->in.read = 0;
            // This is a reference to live engine state, so line position, strikes and quality have
            // to be copied before input() runs; the byte may change all three.
            const iw_state_t &st = d->engine.st;
            int64_t line_before = st.line_position;
            bool had_strikes = st.strike_count != 0;
            int64_t x = 0;
            for (uint32_t i = 0; i < st.strike_count; i++)
                if (st.strikes[i].x > x)
                    x = st.strikes[i].x;
            uint8_t quality = st.quality;
            input(d, &byte, 1);
            int64_t cost = 0;
            // Strikes that were pending and are now gone mean the byte caused a line to be
            // printed. The charge follows the rightmost strike: at the default rate an x of
            // 2952288 costs 100000000 ns.
            if (had_strikes && !d->engine.st.strike_count) {
                int64_t rate = quality == 1 ? 410040000 : quality == 2 ? 73807200 : 295228800;
                cost = x * 10000000000LL / rate;
            }
            // Paper movement is charged by distance in either direction, so reverse feeds take
            // time too.
            int64_t moved = d->engine.st.line_position - line_before;
            if (moved < 0)
                moved = -moved;
            j.budget_ns = j.budget_ns - cost - moved * 1736111;
        }
    }
    if (d->in.count && can_print(d))
        schedule_once(d, process_event, 10 * kMs);
    imagewriter_update_buffer_state(d);
}

// Ends a job once input has been quiet for the configured timeout. While the printer is deselected
// or out of paper the job is held open and the check repeats after another full timeout.
void idle_event(void *owner, uint64_t)
{
    auto *d = static_cast<imagewriter_t *>(owner);
    if (!d->job.busy)
        return;
    uint64_t timeout = (uint64_t)d->settings.idle_timeout_ms * kMs;
    if (!can_print(d)) {
        schedule_once(d, idle_event, timeout);
        return;
    }
    double elapsed = now_ns(d) - d->job.last_input_ns;
    // With a 5000 ms timeout and the last byte 2000 ms ago, the event returns in 3000 ms. If the
    // time is up but bytes are still queued, it polls every millisecond until they are consumed.
    // The extra 1 ns absorbs rounding in the floating-point times.
    if ((double)timeout > elapsed + 1 || d->in.count) {
        double left = (double)timeout - elapsed;
        schedule_once(d, idle_event, left > (double)kMs ? (uint64_t)left : kMs);
        return;
    }
    job_end(d);
}

// Delivers one queued byte and books the next. The index advances even with no serial port to
// receive the byte, so stale replies cannot block the queue.
void reply_event(void *owner, uint64_t)
{
    auto *d = static_cast<imagewriter_t *>(owner);
    iw_job_t &j = d->job;
    if (j.reply_index < j.reply_len) {
        if (serial_connection(d) && d->scc)
            scc_receive_byte(d->scc, d->settings.connection - 1, j.reply[j.reply_index]);
        j.reply_index++;
        if (j.reply_index < j.reply_len)
            schedule_once(d, reply_event, kMs);
    }
    if (j.reply_index >= j.reply_len) {
        j.reply_len = 0;
        j.reply_index = 0;
    }
}

// Reads records in exactly the order imagewriter_checkpoint_save writes them. A bad value marks
// the stream as failed and is replaced with a usable one, so the device can still be attached and
// freed normally afterwards.
void restore(imagewriter_t *d, checkpoint_t *stream)
{
    uint32_t version = 0;
    ckpt_read(stream, &version, sizeof version, "iwver", __FILE__, __LINE__);
    if (version != 2) {
        ckpt_fail(stream);
        set_defaults(&d->settings);
        apply_paper(&d->settings);
        engine_start(d);
        return;
    }
    ckpt_read(stream, &d->settings, sizeof d->settings, "iwset", __FILE__, __LINE__);
    ckpt_read(stream, &d->job, sizeof d->job, "iwjob", __FILE__, __LINE__);
    iw_settings_t &s = d->settings;
    if (s.paper > 4 || s.connection > 3 || s.model > 1 || s.buffer_model > 2 || s.tof_offset < 0 ||
        s.tof_offset > IW_MAX_TOF_OFFSET) {
        ckpt_fail(stream);
        set_defaults(&s);
    }
    // Settings the interpreter divides or indexes by are kept sane too.
    if (s.resolution != 288 && s.resolution != 576) {
        ckpt_fail(stream);
        s.resolution = 288;
    }
    apply_paper(&s);
    // The strings come from the stream as raw bytes, so they are terminated here before anything
    // prints or compares them.
    d->job.last_outcome[sizeof d->job.last_outcome - 1] = 0;
    d->job.name[sizeof d->job.name - 1] = 0;
    // reply_event indexes the array with these values and queue_reply subtracts them, so both need
    // index <= length <= array size.
    if (d->job.reply_len > sizeof d->job.reply || d->job.reply_index > d->job.reply_len) {
        ckpt_fail(stream);
        d->job.reply_len = d->job.reply_index = 0;
    }
    // The budget is capped as it grows, and the time stamps are scheduler
    // times (NaN fails both tests): the events subtract and convert them.
    auto time_stamp = [](double ns) { return ns >= 0 && ns <= 0x1p62; };
    if (d->job.budget_ns > kBudgetCap || !time_stamp(d->job.last_input_ns) ||
        !time_stamp(d->job.last_process_ns)) {
        ckpt_fail(stream);
        d->job.budget_ns = 0;
        d->job.last_input_ns = d->job.last_process_ns = 0;
    }
    // The engine is initialised from the validated settings first, and the saved interpreter state
    // is then read over the result.
    engine_start(d);
    ckpt_read(stream, &d->engine.st, sizeof d->engine.st, "iwst", __FILE__, __LINE__);
    // Checked before the sheet takes its size from the form length.
    if (!iw_engine_state_valid(&d->engine.st)) {
        ckpt_fail(stream);
        iw_engine_power_on(&d->engine);
    }
    iw_sheet_renew(&d->engine);
    size_t size = 0;
    uint8_t *blob = (uint8_t *)ckpt_read_blob(stream, 64u << 20, &size, "iwpage");
    if (!ckpt_failed(stream) && !iw_sheet_load(&d->engine.sheet, blob, size))
        ckpt_fail(stream);
    std::free(blob);
    blob = (uint8_t *)ckpt_read_blob(stream, 256u << 20, &size, "iwpdf");
    if (blob && size) {
        d->pdf = pdf_writer_load(blob, size);
        if (!d->pdf)
            ckpt_fail(stream);
    }
    std::free(blob);
    blob = (uint8_t *)ckpt_read_blob(stream, 4u << 20, &size, "iwin");
    // The saved blob starts at the first unread byte, so the queue resumes with a read offset of
    // 0.
    if (blob && size && !append(&d->in.data, &d->in.count, &d->in.capacity, 0, blob, size))
        ckpt_fail(stream);
    std::free(blob);
    blob = (uint8_t *)ckpt_read_blob(stream, kCaptureMax, &size, "iwcap");
    if (blob && size && !append(&d->cap.data, &d->cap.count, &d->cap.capacity, 0, blob, size))
        ckpt_fail(stream);
    std::free(blob);
}

// Shared constructor for both printers. It returns null when the device itself cannot be
// allocated; a checkpoint that fails to load is reported through the stream, and the device is
// still returned.
imagewriter_t *create(scheduler_t *scheduler, scc_t *scc, const iw_serial_wiring_t *wiring,
                      checkpoint_t *stream, bool localtalk)
{
    auto *d = (imagewriter_t *)std::calloc(1, sizeof(imagewriter_t));
    if (!d)
        return nullptr;
    d->scheduler = scheduler;
    d->scc = scc;
    if (wiring)
        d->wiring = *wiring;
    d->localtalk = localtalk;
    if (scheduler) {
        const char *owner = localtalk ? "atalk_imagewriter" : "imagewriter";
        scheduler_register_event_type(scheduler, owner, d, "process", process_event);
        scheduler_register_event_type(scheduler, owner, d, "idle", idle_event);
        scheduler_register_event_type(scheduler, owner, d, "reply", reply_event);
    }
    if (!stream) {
        set_defaults(&d->settings);
        apply_paper(&d->settings);
        engine_start(d);
        d->job.last_outcome[0] = 0;
    } else {
        restore(d, stream);
    }
    // The kind of printer being created overrides what the settings say: LocalTalk always gets
    // model 1, connection 3 and the 0x08 DIP bit, while a serial printer loaded with connection 3
    // becomes unconnected.
    if (localtalk) {
        d->settings.model = 1;
        d->settings.connection = 3;
        d->settings.dip2 |= 0x08;
    } else if (d->settings.connection == 3) {
        d->settings.connection = 0;
        d->settings.dip2 &= (uint8_t)~0x08;
    }
    imagewriter_attach(d);
    imagewriter_update_status(d);
    obj_node_t *parent = localtalk ? appletalk_node() : machine_node();
    d->node = obj_new(&imagewriter_class, d, "imagewriter");
    if (d->node) {
        obj_set_label(d->node, localtalk ? "AppleTalk ImageWriter" : "ImageWriter");
        if (parent)
            obj_attach(parent, d->node);
    }
    return d;
}

}  // namespace

// ---- Creation and life cycle ---------------------------------------------------------

imagewriter_t *imagewriter_create_serial(scheduler_t *scheduler, scc_t *scc,
                                         const iw_serial_wiring_t *wiring, checkpoint_t *stream)
{
    return create(scheduler, scc, wiring, stream, false);
}

imagewriter_t *imagewriter_create_localtalk(scheduler_t *scheduler, checkpoint_t *stream)
{
    return create(scheduler, nullptr, nullptr, stream, true);
}

// Accepts connections 0 to 2 and refuses the LocalTalk printer, whose connection is fixed at
// creation.
bool imagewriter_connect(imagewriter_t *d, int model, int connection)
{
    if (!d || model < 0 || model > 1 || connection < 0 || connection > 2 || d->localtalk)
        return false;
    imagewriter_detach(d);
    d->settings.model = (uint32_t)model;
    d->settings.color_ribbon = model == 1;
    iw_engine_power_on(&d->engine);
    // Plugged back in under the old connection because imagewriter_set_connection returns early
    // when the connection is unchanged. The new plug also carries the device entry for the new
    // model.
    imagewriter_attach(d);
    bool ok = imagewriter_set_connection(d, connection);
    imagewriter_update_status(d);
    return ok;
}

void imagewriter_set_job_name_hook(imagewriter_t *d, imagewriter_job_name_fn hook)
{
    if (d)
        d->job_name_hook = hook;
}

// Pending events and the serial plug both hold this pointer, so they are removed before the memory
// goes. An unfinished job is discarded, not delivered.
void imagewriter_free(imagewriter_t *d)
{
    if (!d)
        return;
    if (d->scheduler)
        scheduler_forget_source(d->scheduler, d);
    imagewriter_detach(d);
    obj_free_treep(&d->node);
    iw_sheet_free(&d->engine.sheet);
    pdf_writer_free(d->pdf);
    std::free(d->in.data);
    d->in = {};
    std::free(d->cap.data);
    std::free(d);
}

// Tags and order must match restore. A part that cannot be serialised marks the stream as failed,
// and an empty blob is still written in its place so the sequence stays intact.
void imagewriter_checkpoint_save(imagewriter_t *d, checkpoint_t *stream)
{
    if (!d || !stream)
        return;
    uint32_t version = 2;
    ckpt_write(stream, &version, sizeof version, "iwver", __FILE__, __LINE__);
    ckpt_write(stream, &d->settings, sizeof d->settings, "iwset", __FILE__, __LINE__);
    ckpt_write(stream, &d->job, sizeof d->job, "iwjob", __FILE__, __LINE__);
    ckpt_write(stream, &d->engine.st, sizeof d->engine.st, "iwst", __FILE__, __LINE__);
    size_t size = 0;
    uint8_t *blob = iw_sheet_save(&d->engine.sheet, &size);
    if (!blob)
        ckpt_fail(stream);
    ckpt_write_blob(stream, blob, blob ? size : 0, "iwpage");
    std::free(blob);
    blob = nullptr;
    size = 0;
    if (d->pdf) {
        blob = pdf_writer_save(d->pdf, &size);
        if (!blob)
            ckpt_fail(stream);
    }
    ckpt_write_blob(stream, blob, size, "iwpdf");
    std::free(blob);
    ckpt_write_blob(stream, d->in.count ? d->in.data + d->in.read : nullptr, d->in.count, "iwin");
    ckpt_write_blob(stream, d->cap.count ? d->cap.data : nullptr, d->cap.count, "iwcap");
}

// ---- Connections ---------------------------------------------------------------

void imagewriter_attach(imagewriter_t *d)
{
    int connection = d->settings.connection;
    if (connection == 1 || connection == 2) {
        int channel = connection - 1;
        if (!d->scc)
            return;
        const auto &wire = d->wiring.channel[channel];
        if (wire.drives && !d->input_driven[channel]) {
            scc_drive_input(d->scc, channel, (int)wire.line, wire.level);
            d->input_driven[channel] = true;
        }
        scc_plug_device(d->scc, channel, &kSccDevices[d->settings.model == 1], d);
        imagewriter_update_ready(d);
    } else if (connection == 3) {
        // The check keeps a repeated attach from making the printer its own predecessor, which
        // would turn the chain into a loop.
        if (localtalk_device != d)
            d->displaced = localtalk_device;
        localtalk_device = d;
        if (iwpap_publish(true) != 0)
            log_printf(iw_log(), 1, "the LocalTalk Option card could not publish its name");
    }
}

void imagewriter_detach(imagewriter_t *d)
{
    int connection = d->settings.connection;
    if ((connection == 1 || connection == 2) && d->scc) {
        int channel = connection - 1;
        scc_plug_device(d->scc, channel, nullptr, nullptr);
        if (d->input_driven[channel]) {
            scc_release_input(d->scc, channel);
            d->input_driven[channel] = false;
        }
    } else if (connection == 3 && localtalk_device == d) {
        // A printer whose machine was built and dropped again (a refused
        // restore) hands the card back to the one it took it from; the last
        // one ends the card's session, still its own, and withdraws it.
        if (!d->displaced)
            iwpap_publish(false);
        localtalk_device = d->displaced;
    } else if (connection == 3 && localtalk_device && localtalk_device->displaced == d) {
        localtalk_device->displaced = d->displaced;
    }
    d->displaced = nullptr;
}

// Returns false when a model other than 1 asks for LocalTalk. Asking for the current connection
// succeeds without disturbing the job.
bool imagewriter_set_connection(imagewriter_t *d, int connection)
{
    if (d->settings.connection == connection)
        return true;
    if (connection == 3 && d->settings.model != 1)
        return false;
    // Queued input is printed and the job closed while the old connection is still in place, so
    // bytes from two connections do not end up in one document.
    imagewriter_eject(d);
    imagewriter_detach(d);
    d->settings.connection = (uint8_t)connection;
    if (connection == 3)
        d->settings.dip2 |= 0x08;
    else
        d->settings.dip2 &= (uint8_t)~0x08;
    imagewriter_attach(d);
    return true;
}

imagewriter_t *imagewriter_localtalk_device(void)
{
    return localtalk_device;
}

const char *imagewriter_display_name(const imagewriter_t *d)
{
    return d->settings.model == 1 ? "ImageWriter II" : "ImageWriter";
}

// Needs both the user's setting and the interpreter's flag, and answers false for a null device.
bool imagewriter_selected(const imagewriter_t *d)
{
    return d && !d->settings.deselected && d->engine.st.selected;
}

// ---- Input -----------------------------------------------------------------------

void imagewriter_serial_rx(void *device, uint8_t byte)
{
    auto *d = static_cast<imagewriter_t *>(device);
    size_t cap = capacity_of(d);
    // The byte is taken while count <= capacity - 1. With 2048 bytes, the one arriving at count
    // 2047 fits and the one arriving at 2048 is dropped.
    size_t accept = cap ? cap - 1 : kUnlimitedAccept;
    bool accepted = d->in.count <= accept &&
                    append(&d->in.data, &d->in.count, &d->in.capacity, d->in.read, &byte, 1);
    if (!accepted) {
        d->job.dropped++;
        // Logged once per device, since a host that ignores the handshake would otherwise fill the
        // log; job.dropped still counts each lost byte.
        if (!d->drop_logged) {
            d->drop_logged = true;
            log_printf(iw_log(), 1,
                       "input buffer full: byte dropped (the host ignored the busy line)");
        }
        return;
    }
    if (d->in.count > d->job.buffer_peak)
        d->job.buffer_peak = (uint32_t)d->in.count;
    imagewriter_update_buffer_state(d);
    d->job.last_input_ns = now_ns(d);
    schedule_once(d, process_event, kMs);
    schedule_once(d, idle_event, (uint64_t)d->settings.idle_timeout_ms * kMs);
}

// Direct path for callers that need no buffering or pacing. It does not schedule the idle event,
// so the caller is expected to end the job itself.
void imagewriter_feed_bytes(imagewriter_t *d, const uint8_t *bytes, size_t n)
{
    if (!d || !n)
        return;
    drain_all(d);
    input(d, bytes, n);
}

void imagewriter_eject(imagewriter_t *d)
{
    if (!d)
        return;
    drain_all(d);
    job_end(d);
}

// Unlike imagewriter_eject, this leaves a job open when it has produced no output yet.
void imagewriter_finish_job(imagewriter_t *d)
{
    if (!d)
        return;
    drain_all(d);
    if (d->job.busy && job_has_output(d))
        job_end(d);
}

void imagewriter_pap_job_end(imagewriter_t *d, bool aborted)
{
    if (!d || !d->job.busy)
        return;
    uint32_t jobs = d->job.jobs;
    imagewriter_eject(d);
    // jobs goes up only when a document was written, so an unchanged count means nothing was
    // delivered. In that case, or after an abort, the engine is also told to eject to the form.
    if (aborted || d->job.jobs == jobs)
        iw_engine_eject_to_form(&d->engine);
}

// To be called when printing becomes possible again, because process_event stops rescheduling
// itself while it is not. The device must not be null.
void imagewriter_kick(imagewriter_t *d)
{
    if (can_print(d) && d->in.count)
        schedule_once(d, process_event, kMs);
}

// ---- Handshake and status ------------------------------------------------------------

void imagewriter_update_buffer_state(imagewriter_t *d)
{
    size_t cap = capacity_of(d);
    size_t room = cap > d->in.count ? cap - d->in.count : 0;
    bool xon = (d->settings.dip2 & 0x04) != 0;
    bool full = false;
    if (cap) {
        if (!d->job.buffer_full)
            full = room < (size_t)(xon ? 266 : 30);
        else
            full = room < (size_t)(xon ? 337 : 100);
    }
    if (full == (d->job.buffer_full != 0))
        return;
    d->job.buffer_full = full;
    log_printf(iw_log(), 3, "buffer %s (%zu of %u bytes)", full ? "full" : "has room", d->in.count,
               (unsigned)cap);
    if (full)
        d->job.buffer_waits++;
    imagewriter_update_ready(d);
}

// Turns readiness into flow control. DIP bit 0x04 chooses between the hardware line and XON/XOFF;
// the default of 0x03 has it clear and uses the line.
void imagewriter_update_ready(imagewriter_t *d)
{
    if (!serial_connection(d) || !d->scc)
        return;
    int channel = d->settings.connection - 1;
    bool ready = imagewriter_selected(d) && !d->settings.paper_out && !d->job.buffer_full;
    if (!(d->settings.dip2 & 0x04)) {
        scc_device_set_line(d->scc, channel, ready);
        return;
    }
    // In XON/XOFF mode the line stays asserted, and xoff_sent remembers the last state sent so
    // that each change queues a single character.
    scc_device_set_line(d->scc, channel, 1);
    if (ready && d->job.xoff_sent) {
        d->job.xoff_sent = 0;
        static const uint8_t kXon = 0x11;
        queue_reply(d, &kXon, 1);
    } else if (!ready && !d->job.xoff_sent) {
        d->job.xoff_sent = 1;
        static const uint8_t kXoff = 0x13;
        queue_reply(d, &kXoff, 1);
    }
}

void imagewriter_update_status(imagewriter_t *d)
{
    char text[128];
    unsigned page = d->engine.st.job_pages + 1;
    if (d->settings.paper_out)
        std::snprintf(text, sizeof text, "status: out of paper");
    else if (!imagewriter_selected(d))
        std::snprintf(text, sizeof text, "status: deselected");
    else if (!d->job.busy)
        std::snprintf(text, sizeof text, "status: idle");
    else if (std::strcmp(d->job.name, "Print") == 0 || std::strchr(d->job.name, ';'))
        std::snprintf(text, sizeof text, "status: printing; page: %u", page);
    else
        std::snprintf(text, sizeof text, "status: printing; job: %s; page: %u", d->job.name, page);
    // The host is notified when the text differs from the last one, which makes this cheap to call
    // after any event that might matter.
    if (std::strcmp(text, d->status) != 0) {
        std::memcpy(d->status, text, sizeof text);
        platform_printer_identity(imagewriter_display_name(d), d->status);
    }
}
