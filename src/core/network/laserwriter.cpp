/*
 * Collects the PostScript a workstation sends over PAP, answers the driver's queries with canned
 * text and passes finished jobs to a capture sink. One printer serves the whole process, while
 * connection state belongs to a stack and is borrowed through one current pointer, which must be
 * installed before data is accepted. Each fragment goes through pap_data, which scans it for known
 * query text, appends it to the job buffer and may queue a reply. An end of file is just flagged
 * there; pap_job_done later captures the buffer and readies the state for the next job on the same
 * connection.
 */
#include "core/network/laserwriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/event.h"
#include "core/network/atalk_modules.h"
#include "core/network/pap_server.h"
#include "core/object/log.h"
#include "host/platform.h"

namespace {

constexpr const char *kType = "LaserWriter";
constexpr const char *kIdle = "status: idle";
constexpr const char *kOffline = "status: offline";
constexpr const char *kProcessing = "status: print spooler processing job";

constexpr const char *kFonts[] = {"Courier",
                                  "Courier-Bold",
                                  "Courier-Oblique",
                                  "Courier-BoldOblique",
                                  "Helvetica",
                                  "Helvetica-Bold",
                                  "Helvetica-Oblique",
                                  "Helvetica-BoldOblique",
                                  "Times-Roman",
                                  "Times-Bold",
                                  "Times-Italic",
                                  "Times-BoldItalic",
                                  "Symbol",
                                  "*"};

// The length is written out beside the text and must equal its character count, since scan
// compares exactly that many bytes. The bits are tested as plain numbers in pap_data: 1 is a
// flush, 2 PatchPrep, 4 the font list prolog.
struct pattern_t {
    const char *text;
    size_t length;
    uint8_t bit;
};
constexpr pattern_t kPatterns[] = {
    {"= flush", 7, 1},
    {"PatchPrep", 9, 2},
    {"%%?BeginFontListQuery", 21, 4},
};

pap_printer_t *printer;
// Borrowed from the stack that created it. pap_state_delete clears it when that state is freed.
pap_state_t *current;
// Stands in when no stack is installed. Its active flag is zero, so functions that start from
// pap_current and test active do nothing, with no null check of their own.
pap_state_t zeroed;
pap_capture_sink_fn capture_sink = platform_file_ready;

void set_idle_or_offline()
{
    pap_status_set("%s", printer && printer->enabled ? kIdle : kOffline);
}

// Ends the current connection without telling anyone, as a stack leaves.
void drop_connection()
{
    pap_close_connection();
    current->completion_pending = 0;
    set_idle_or_offline();
}

bool is_placeholder_eof(const pap_state_t *s, const atp_response_info_t *p)
{
    // While a query is pending, a driver may send a bare %%EOF with the end-of-file flag although
    // the job is still to come. It counts as a placeholder when it is the whole fragment, with at
    // most one CR or LF after it.
    if (!s->scan.query_mode || !(p->user[2] & 1) || !p->data)
        return false;
    if (p->length != 5 && p->length != 6)
        return false;
    if (std::memcmp(p->data, "%%EOF", 5) != 0)
        return false;
    return p->length == 5 || p->data[5] == '\r' || p->data[5] == '\n';
}

// Returns the bits of the patterns that end within this fragment. The window keeps the latest
// bytes between calls, so text split over two fragments is found: after "Patch", a fragment
// starting with "Prep" sets bit 2. It must be at least as long as the longest pattern, 21 bytes.
uint8_t scan(pap_scan_t &scan, const uint8_t *data, int length)
{
    uint8_t bits = 0;
    for (int i = 0; i < length; i++) {
        // Once full, the window drops its oldest byte for each new one, so its end is the newest
        // input and patterns can be compared backwards from there.
        if (scan.fill == sizeof scan.window) {
            std::memmove(scan.window, scan.window + 1, sizeof scan.window - 1);
            scan.fill--;
        }
        scan.window[scan.fill++] = data[i];
        for (const pattern_t &p : kPatterns)
            if (scan.fill >= p.length &&
                std::memcmp(scan.window + scan.fill - p.length, p.text, p.length) == 0)
                bits |= p.bit;
    }
    return bits;
}

// Appends to the job buffer, doubling it from 4096: false when it cannot.
bool job_append(pap_state_t *s, const uint8_t *data, size_t length)
{
    uint64_t need = s->job_size + length;
    if (need > s->job_capacity) {
        uint64_t capacity = s->job_capacity ? s->job_capacity : 4096;
        while (capacity < need)
            capacity *= 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; the state still owns it, with its contents and capacity unchanged.
        auto *grown = static_cast<uint8_t *>(std::realloc(s->job, capacity));
        if (!grown)
            return false;
        s->job = grown;
        s->job_capacity = capacity;
    }
    std::memcpy(s->job + s->job_size, data, length);
    s->job_size = need;
    return true;
}

}  // namespace

log_category_t *pap_log(void)
{
    static log_category_t *c = log_category_get("pap");
    return c;
}

pap_state_t *pap_current(void)
{
    return current ? current : &zeroed;
}

pap_printer_t *pap_printer(void)
{
    return printer;
}

void pap_set_capture_sink(pap_capture_sink_fn sink)
{
    capture_sink = sink ? sink : platform_file_ready;
}

// ---- Printer ---------------------------------------------------------------------------

pap_printer_t *pap_printer_create(void)
{
    if (printer)
        return printer;
    printer = static_cast<pap_printer_t *>(std::calloc(1, sizeof(pap_printer_t)));
    if (!printer)
        return nullptr;
    std::snprintf(printer->name, sizeof printer->name, "%s", "Virtual LaserWriter");
    pap_status_set("%s", kIdle);
    printer->capture = 1;
    static const atp_socket_ops_t ops = {pap_request};
    atp_register_socket(PAP_SESSION_SOCKET, &ops, nullptr);
    if (pap_set_name(nullptr) != 0)
        PAP_LOG(1, "pap: failed to auto-enable printer");
    return printer;
}

int pap_set_name(const char *name)
{
    if (!printer)
        return -1;
    if (!name || !*name)
        name = printer->name;
    char message[160];
    // The name is registered before anything is stored, so a refusal leaves the stored name and
    // the enabled flag as they were.
    if (nbp_register_checked(&printer->nbp, "printer name", name, kType, PAP_SESSION_SOCKET, true,
                             message, sizeof message) != 0) {
        PAP_LOG(1, "atalk: %s", message);
        return -1;
    }
    // With no name given, name points at the printer's own buffer, and snprintf must not copy a
    // buffer onto itself.
    if (name != printer->name)
        std::snprintf(printer->name, sizeof printer->name, "%s", name);
    printer->enabled = 1;
    pap_status_set("%s", kIdle);
    PAP_LOG(1, "atalk: printer enabled as '%s'", printer->name);
    return 0;
}

int pap_printer_disable(void)
{
    if (!printer)
        return 0;
    // The advertisement goes first and the enabled flag next, so the printer already counts as off
    // while the open connection is being finished. The offline status comes last and so stands
    // whatever finishing the job left there.
    nbp_unregister(&printer->nbp);
    printer->enabled = 0;
    pap_finish(false, "printer disabled", true);
    pap_status_set("%s", kOffline);
    PAP_LOG(1, "atalk: printer disabled");
    return 0;
}

// Formats into a local buffer first, so the new text can be compared with the old one. Text is cut
// to 255 bytes because status_length is a single byte; the status buffer needs one more for the
// terminator.
void pap_status_set(const char *format, ...)
{
    if (!printer)
        return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t n = std::strlen(text);
    if (n > 255)
        n = 255;
    text[n] = 0;
    // pap_data sets the processing status for every fragment with data. Comparing first means a
    // long job emits one event rather than one per fragment.
    bool changed = n != printer->status_length || std::memcmp(text, printer->status, n) != 0;
    std::memcpy(printer->status, text, n + 1);
    printer->status_length = (uint8_t)n;
    if (changed)
        event_emit_escaped(2, "printer_status", "status", printer->status);
}

size_t pap_font_list(char *out, size_t size)
{
    size_t n = 0;
    for (const char *font : kFonts) {
        // Each name after the first brings its own leading newline, so the list has no trailing
        // one. If a name does not fit, the returned count covers the whole names before it.
        int w = std::snprintf(out + n, size - n, n ? "\n%s" : "%s", font);
        if (w < 0 || (size_t)w >= size - n)
            return n;
        n += (size_t)w;
    }
    return n;
}

// ---- Per stack ----------------------------------------------------------------------------

pap_state_t *pap_state_create(void)
{
    auto *s = static_cast<pap_state_t *>(std::calloc(1, sizeof(pap_state_t)));
    if (s) {
        // Everything else starts at zero: no connection, no job buffer, an empty scan window. The
        // buffer is allocated by the first data that arrives.
        s->quantum = PAP_FLOW_QUANTUM;
        s->next_seq = 1;
    }
    return s;
}

void pap_state_delete(pap_state_t *state)
{
    if (!state)
        return;
    // Must happen before the free, or pap_current would go on returning the freed state.
    if (state == current)
        current = nullptr;
    std::free(state->job);
    std::free(state);
}

// A state makes its stack the current one; null means the stack is leaving and ends its connection
// first, while current still points at it. pap_detach, by contrast, ends an active connection but
// keeps the state installed.
void pap_set_stack(pap_state_t *state)
{
    if (state) {
        current = state;
        return;
    }
    if (printer && current)
        drop_connection();
    current = nullptr;
}

void pap_detach(void)
{
    if (printer && current && current->active)
        drop_connection();
}

// ---- Data from the workstation ---------------------------------------------------------

void pap_data(const atp_response_info_t *packet, void *state)
{
    auto *s = static_cast<pap_state_t *>(state);
    // The comparison with current comes before the state is read, so a late response for a state
    // that is no longer installed is dropped without touching its memory.
    if (!s || !packet || s != current || !s->active)
        return;
    s->last_activity = atalk_now();
    bool eof = (packet->user[2] & 1) != 0;
    PAP_LOG(5, "pap: fragment seq=%u len=%d dup=%d eom=%d sts=%d bitmapRemaining=0x%02X",
            packet->sequence, packet->length, packet->reserved, packet->eom, packet->sts,
            packet->remaining);
    if (log_level(pap_log()) >= 10) {
        char shown[33];
        int n = packet->length < 32 ? packet->length : 32;
        for (int i = 0; i < n; i++)
            shown[i] =
                packet->data[i] >= 0x20 && packet->data[i] <= 0x7E ? (char)packet->data[i] : '.';
        shown[n] = 0;
        log_printf(pap_log(), 10, "pap: fragment content[%d]: '%s'%s", packet->length, shown,
                   packet->length > 32 ? "..." : "");
    }
    // Placeholder and scan are both worked out before the branches below change query_mode, on
    // which the placeholder test depends.
    bool placeholder = is_placeholder_eof(s, packet);
    uint8_t bits =
        packet->data && packet->length > 0 ? scan(s->scan, packet->data, packet->length) : 0;
    pap_scan_t &sc = s->scan;
    // PatchPrep counts once a query has been answered and the mode is still on. The answer is
    // given further down, so PatchPrep in the same fragment as the first flush does not set this.
    if ((bits & 2) && sc.query_answered && sc.query_mode && !sc.patch_expected &&
        !printer->patch_installed) {
        sc.patch_expected = 1;
        PAP_LOG(2, "pap: PatchPrep query detected; expecting upload");
    }
    // Noted ahead of the flush handling, so a prolog and a flush in one fragment lead to the font
    // list and not to the patch answer.
    if ((bits & 4) && !sc.font_prolog) {
        sc.font_prolog = 1;
        sc.query_kind = 2;
        PAP_LOG(2, "pap: detected PostScript font list query prolog");
    }
    if (placeholder) {
        sc.placeholders++;
        PAP_LOG(3, "pap: ignoring placeholder EOF while waiting for job (count=%u)",
                sc.placeholders);
        // The first seven placeholders are swallowed with their end-of-file flag, which keeps the
        // session open for the real job. The eighth ends query mode and is treated as a true end
        // of file.
        if (sc.placeholders < 8)
            return;
        PAP_LOG(1, "pap: placeholder EOF limit reached; finishing session");
        sc.query_mode = 0;
        sc.placeholders = 0;
        s->eof_pending = 1;
        return;
    }
    if (packet->length > 0 && packet->data) {
        size_t length = (size_t)packet->length;
        // Testing length alone first keeps the sum in range. On failure the buffer is emptied
        // before pap_finish, so the partial job is not left there to be captured.
        if (length > PAP_JOB_MAX || s->job_size + length > PAP_JOB_MAX ||
            !job_append(s, packet->data, length)) {
            pap_job_discard(s);
            pap_finish(false, "job too large", true);
            return;
        }
        s->job_bytes += length;
        printer->stats.bytes += length;
        pap_status_set("%s", kProcessing);
        // Only the first flush of a job is answered; query_answered stays set until pap_job_done
        // clears the scan state. Later fragments containing a flush are treated as ordinary data.
        if ((bits & 1) && !sc.query_answered) {
            sc.query_answered = 1;
            sc.query_mode = 1;
            sc.placeholders = 0;
            if (sc.font_prolog) {
                sc.query_kind = 2;
                PAP_LOG(2, "pap: detected font list query; sending built-in names");
                pap_font_list_reply();
            } else {
                sc.query_kind = 1;
                PAP_LOG(2, "pap: detected query flush sequence; reply=%s (patch_installed=%d)",
                        printer->patch_installed ? "1" : "0", printer->patch_installed);
                pap_queue_reply(printer->patch_installed ? "1" : "0");
            }
        } else if (sc.query_mode && sc.query_kind != 2) {
            sc.query_mode = 0;
            sc.placeholders = 0;
            sc.query_kind = 0;
            if (sc.patch_expected && !sc.patch_uploading) {
                sc.patch_uploading = 1;
                PAP_LOG(2, "pap: PatchPrep payload upload in progress");
            } else {
                PAP_LOG(2, "pap: real job payload detected after query");
            }
        }
    }
    // The end is recorded and not acted on here. active is read again because queuing a reply
    // above also tries to deliver it, which runs connection code.
    if (eof && s->active)
        s->eof_pending = 1;
}

// The buffer and its capacity are kept, so the next job overwrites the old bytes without
// allocating again.
void pap_job_discard(pap_state_t *state)
{
    state->job_size = 0;
}

// Holds one reply at a time: a second call replaces the text of the first. The length is one byte,
// hence the cut at 255. The flags are set before pap_deliver_reply, which is called at once to try
// to send it.
void pap_queue_reply(const char *text)
{
    pap_state_t *s = pap_current();
    if (!s->active)
        return;
    size_t n = std::strlen(text);
    if (n > 255)
        n = 255;
    std::memcpy(s->reply, text, n);
    s->reply[n] = 0;
    s->reply_length = (uint8_t)n;
    s->reply_ready = 1;
    s->blocked = 1;
    PAP_LOG(2, "pap: queued synthetic PostScript reply '%s'", s->reply);
    pap_trace_state("queue-reply");
    pap_deliver_reply();
}

void pap_font_list_reply(void)
{
    // The full list takes 183 bytes, so it fits this buffer and the 255-byte limit of a reply.
    // Adding fonts has to respect both.
    char text[256];
    size_t n = pap_font_list(text, sizeof text);
    PAP_LOG(2, "pap: queued synthetic font list reply (%zu bytes)", n);
    pap_queue_reply(text);
}

bool pap_job_done(void)
{
    pap_state_t *s = pap_current();
    if (!s->active)
        return false;
    PAP_LOG(2, "pap: job %u complete (%s)", s->job_number, "EOF received");
    printer->stats.jobs++;
    // The capture must come before the resets, while job_number still names the job just ended. It
    // also empties the buffer, so job_size needs no reset below.
    pap_job_capture(s->job_number, true);
    pap_status_set("%s", kIdle);
    pap_drain_credits(false);
    std::memset(s->reply, 0, sizeof s->reply);
    s->reply_length = 0;
    s->reply_ready = 0;
    s->eof_pending = 0;
    s->blocked = 0;
    s->job_bytes = 0;
    // Clears the window and the query flags, so text from the last job cannot complete a pattern
    // in the next, and the next job's first flush is answered again.
    s->scan = pap_scan_t{};
    // Numbers come from the printer's counter, not the connection's, so they keep rising across
    // connections.
    s->job_number = ++printer->job_counter;
    PAP_LOG(4, "pap: prepared for next job %u", s->job_number);
    return true;
}

// complete is false for a job that was cut off. An empty job produces no capture and leaves the
// counters alone.
void pap_job_capture(uint32_t job, bool complete)
{
    pap_state_t *s = pap_current();
    if (s->job_size && printer) {
        PAP_LOG(3, "pap: job %u captured (%zu bytes)", job, (size_t)s->job_size);
        printer->stats.captures++;
        printer->stats.last_capture = s->job_size;
        // The sink gets a pointer into the job buffer, which the state goes on owning and the next
        // job overwrites. A sink that needs the bytes after it returns must copy them.
        platform_capture_t capture = {kType,   nullptr, job, "ps", s->job, (size_t)s->job_size,
                                      complete};
        capture_sink(&capture);
    }
    s->job_size = 0;
}

void pap_printer_finish_job(void)
{
    // Cut off as a silent workstation's job is: what came is handed over,
    // marked incomplete. The machine is going, so nobody is told.
    if (printer && current && current->active && current->job_size)
        pap_finish(false, "the run ended", false);
}

// ---- Object tree ------------------------------------------------------------------------

bool pap_printer_enabled(void)
{
    return printer && printer->enabled;
}

// Turning on reuses the current name. message is written on failure alone and may be null.
int pap_printer_set_enabled(int value, char *message, size_t size)
{
    if (!value)
        return pap_printer_disable();
    if (pap_set_name(nullptr) != 0) {
        if (message && size)
            std::snprintf(message, size, "cannot %s the LaserWriter advertisement", "publish");
        return -1;
    }
    return 0;
}

const char *pap_printer_name(void)
{
    return printer ? printer->name : "";
}

int pap_printer_rename(const char *name, char *message, size_t size)
{
    if (!printer)
        return -1;
    char text[160];
    // Passes the current enabled state where pap_set_name passes true, so renaming a disabled
    // printer does not switch it on. The stored name changes after the check has succeeded.
    if (nbp_register_checked(&printer->nbp, "printer name", name, kType, PAP_SESSION_SOCKET,
                             printer->enabled != 0, text, sizeof text) != 0) {
        if (message && size)
            std::snprintf(message, size, "%s", text);
        return -1;
    }
    std::snprintf(printer->name, sizeof printer->name, "%s", name);
    return 0;
}

// Points at the live status buffer, so the text changes with the next pap_status_set. A caller
// that keeps it must copy it.
const char *pap_printer_status(void)
{
    return printer ? printer->status : "";
}

bool pap_printer_has_interpreter(void)
{
    return ps_interp_present();
}

const pap_printer_stats_t *pap_printer_stats(void)
{
    // With no printer the caller gets zero counts rather than null.
    static const pap_printer_stats_t none{};
    return printer ? &printer->stats : &none;
}

bool pap_printer_capture(void)
{
    return printer && printer->capture;
}

void pap_printer_set_capture(int value)
{
    if (printer)
        printer->capture = value ? 1 : 0;
}

uint64_t pap_printer_documents(void)
{
    return ps_interp_documents();
}
uint64_t pap_printer_last_pages(void)
{
    return ps_interp_last_pages();
}
const char *pap_printer_last_outcome(void)
{
    return ps_interp_last_outcome();
}
uint64_t pap_printer_jobs(void)
{
    return ps_interp_jobs();
}
uint64_t pap_printer_permanent_jobs(void)
{
    return ps_interp_permanent_jobs();
}

int pap_printer_restart(char *message, size_t size)
{
    if (message && size)
        std::snprintf(message, size, "%s", "this build has no PostScript interpreter (KORVEN=0)");
    return -1;
}
