/*
 * Tracks the command being executed and carries its events, progress and result towards the host.
 * An operation takes an id from host_request_begin, may tie a job to it, and ends in
 * host_request_finish or host_request_fail. The id's top bit decides the route: with it set the
 * outcome stays in the shared state for the caller to take, without it a record goes onto the
 * process channel's ring or into its overflow slot. Scope enter and leave bracket a script's call
 * and decide whether the script yields or waits for a run.
 */
#include "host/host_request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bgjob.h"
#include "core/object/json.h"
#include "core/object/textbuf.h"
#include "core/object/value_format.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "host/platform.h"

namespace {

// The saved scope word holds the run id in its low 32 bits, so both flags must sit above them.
constexpr uint64_t kSavedAsync = 1ull << 32;
constexpr uint64_t kSavedExecuting = 1ull << 40;
constexpr uint32_t kLocalBit = 0x80000000u;

struct request_state_t {
    host_request_t *current;
    uint8_t executing;
    // Whether the innermost scope lets its call finish later; without it no local id is given out.
    uint8_t async_ok;
    // Id of the one local operation under way, 0 when there is none; finishing or setting a result
    // clears it.
    uint32_t local_pending;
    uint32_t local_counter;
    int32_t local_job;
    uint32_t local_parent;
    bool error_set;
    char error[256];
    bool result_set;
    // Owned here while result_set is true; taking it hands the ownership over.
    value_t result;
    void (*wait_hook)(void);
    // Set during wait_for_client so that a call made from the hook or a polled job cannot start a
    // second wait inside the first.
    uint8_t waiting;
    host_request_t *queue;
    host_request_t *cancelled_head, *cancelled_tail;
    // Finishing, progress and job lookups go through process, while host_request_begin registers
    // on serving.
    host_channel_t *process;
    host_channel_t *serving;
};

request_state_t state;

uint32_t round4(size_t n)
{
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
    return (uint32_t)((n + 3u) & ~(size_t)3u);
}

uint32_t *header_word(host_channel_t *channel, int byte_offset)
{
    // Offsets are in bytes but the header is an array of 32-bit words: offset 60 is header[15].
    return &channel->header[byte_offset / 4];
}

void header_add(host_channel_t *channel, int byte_offset)
{
    __atomic_fetch_add(header_word(channel, byte_offset), 1u, __ATOMIC_RELAXED);
}

void put32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);  // the ring's records are little-endian, as is this host
}

bool request_executing(void)
{
    return state.current && state.executing;
}

// Members of a map with at least one entry as self-describing JSON without
// the outer braces; "" for anything else.
void member_text(const value_t *fields, textbuf_t *out)
{
    // An empty map adds nothing and is no failure, so the event is still sent without extra
    // members.
    if (!fields || fields->kind != VK_MAP || fields->map.count == 0)
        return;
    textbuf_t whole = {};
    value_style(fields, VALUE_STYLE_JSON_TYPED, &whole);
    // The braces are cut off so the members can be spliced into the event's own object; text that
    // is not an object marks out as failed, which makes event_text give up.
    if (!whole.failed && whole.len >= 2 && whole.buf[0] == '{' && whole.buf[whole.len - 1] == '}')
        textbuf_append(out, whole.buf + 1, whole.len - 2);
    else
        out->failed = 1;
    textbuf_free(&whole);
}

// The event text, or NULL when it is empty, over the limit or unformattable.
char *event_text(const textbuf_t *name, const value_t *fields, size_t limit)
{
    textbuf_t members = {};
    member_text(fields, &members);
    textbuf_t tb = {};
    textbuf_append_str(&tb, "{\"event\":");
    textbuf_append(&tb, name->buf, name->len);
    // With the name "x", id 7, client 2 and no members the finished text is
    // {"event":"x","id":7,"client":2}. This reads the current request, so the caller must have
    // checked that there is one.
    textbuf_printf(&tb, ",\"id\":%u,\"client\":%u", state.current->id, state.current->client);
    if (members.len) {
        textbuf_append_str(&tb, ",");
        textbuf_append(&tb, members.buf, members.len);
    }
    textbuf_append_str(&tb, "}");
    bool ok = !members.failed && !tb.failed && tb.len > 0 && tb.len <= limit;
    textbuf_free(&members);
    if (!ok) {
        textbuf_free(&tb);
        return nullptr;
    }
    // The buffer passes to the caller, which frees it or hangs it on an event node.
    return textbuf_take(&tb);
}

// The pointer is valid only until an entry is removed, because removal moves the last entry into
// the gap.
host_pending_t *pending_find(host_channel_t *channel, uint32_t engine_id)
{
    if (!channel)
        return nullptr;
    for (uint32_t i = 0; i < channel->pending_count; i++)
        if (channel->pending[i].engine_id == engine_id)
            return &channel->pending[i];
    return nullptr;
}

// Blocks until the client's run is no longer active, calling the hook and polling background jobs
// on each turn. It returns at once without a hook, for client 0, or when a wait is already in
// progress.
void wait_for_client(uint32_t client)
{
    if (!state.wait_hook || client == 0 || state.waiting)
        return;
    state.waiting = 1;
    while (host_request_run_active(client)) {
        state.wait_hook();
        bgjob_poll();
        // The hook or a job may cancel the current request; leaving here keeps the wait from
        // lasting until the run ends by itself.
        if (request_executing() && state.current->cancelled)
            break;
    }
    state.waiting = 0;
}

}  // namespace

// ---- Events ------------------------------------------------------------------

bool host_event_emit(const char *name, const value_t *fields, const value_t *fallback,
                     bool *truncated)
{
    bool dummy;
    if (!truncated)
        truncated = &dummy;
    *truncated = false;
    if (!request_executing() || state.current->closed)
        return false;
    textbuf_t quoted = {};
    json_write_string(&quoted, name ? name : "");
    // 16384 - 16 = 16368 bytes is the longest text accepted.
    size_t limit = HOST_EVENT_SIZE > 16 ? HOST_EVENT_SIZE - 16 : HOST_EVENT_SIZE;
    char *text = quoted.failed ? nullptr : event_text(&quoted, fields, limit);
    // The fallback is tried after any failure of the first text, not just an oversized one, but
    // not when the name itself could not be quoted.
    if (!text && fallback && !quoted.failed) {
        text = event_text(&quoted, fallback, limit);
        *truncated = text != nullptr;
    }
    textbuf_free(&quoted);
    if (!text)
        return false;
    auto *node = static_cast<host_request_event_t *>(std::calloc(1, sizeof(host_request_event_t)));
    if (!node) {
        std::free(text);
        *truncated = false;
        return false;
    }
    host_request_t *r = state.current;
    // The stamp is taken from the request's two counters before linking; neither counter is
    // changed here.
    node->stamp = r->events_taken + r->events_sent;
    node->text = text;
    if (r->events_tail)
        r->events_tail->next = node;
    else
        r->events_head = node;
    r->events_tail = node;
    return true;
}

bool host_request_cancelled(void)
{
    return state.current && state.current->cancelled;
}

bool host_request_active(void)
{
    return state.executing;
}

// ---- Request scope -----------------------------------------------------------

uint64_t host_request_scope_enter(bool may_continue_async)
{
    uint64_t saved = host_request_run_id();
    if (state.async_ok)
        saved |= kSavedAsync;
    if (request_executing())
        saved |= kSavedExecuting;
    // Outside an executing request asynchronous completion is off, whatever the caller allows.
    state.async_ok = request_executing() && may_continue_async;
    return saved;
}

bool host_request_scope_leave(uint64_t saved)
{
    bool a = state.async_ok;
    state.async_ok = (saved & kSavedAsync) != 0;
    uint32_t r = host_request_run_id();
    // A run id that differs from the one saved at entry means the call started a run.
    bool started = r != (uint32_t)saved;
    if (state.current && (saved & kSavedExecuting)) {
        host_request_t *req = state.current;
        if (!started) {
            // No run was started, so the call can continue only through a local operation still
            // pending, and only if this scope allowed it.
            if (!a)
                return false;
            req->continues_async = state.local_pending != 0;
            return req->continues_async;
        }
        // Recorded so that a later cancel stops this run and no newer one.
        req->run_id = r;
        // A scope that may continue reports the live run and lets the script yield; one that may
        // not waits here, so the call looks synchronous.
        if (a) {
            req->continues_async = host_request_run_active(req->client) || state.local_pending != 0;
            return req->continues_async;
        }
        wait_for_client(req->client);
        return false;
    }
    // With no request executing at entry, the wait is for the process channel's client; without a
    // channel the client is 0 and nothing is waited for.
    if (started)
        wait_for_client(state.process ? state.process->client : 0);
    return false;
}

// ---- Local operations --------------------------------------------------------

uint32_t host_request_new_local_id(void)
{
    // A second operation is refused while one is pending, since there is a single slot for its id,
    // job and parent.
    if (!request_executing() || !state.async_ok || state.local_pending)
        return 0;
    // The counter stays within 31 bits and skips 0: after 0x7FFFFFFF it wraps to 0, becomes 1, and
    // the id is 0x80000001.
    state.local_counter = (state.local_counter + 1) & 0x7FFFFFFFu;
    if (state.local_counter == 0)
        state.local_counter = 1;
    state.local_pending = state.local_counter | kLocalBit;
    state.local_job = 0;
    state.local_parent = state.current->id;
    return state.local_pending;
}

void host_request_local_set_job(uint32_t id, int32_t job)
{
    if (id && id == state.local_pending)
        state.local_job = job;
}

uint32_t host_request_local_parent(uint32_t id)
{
    return id && id == state.local_pending ? state.local_parent : 0;
}

void host_request_local_finish(uint32_t id, bool ok, const char *text)
{
    // An idle slot holds 0, so the test for 0 keeps a zero id from matching it; ids of operations
    // already ended are ignored too.
    if (!id || id != state.local_pending)
        return;
    state.local_pending = 0;
    state.local_job = 0;
    // Success keeps no text; a value to return comes through host_request_set_result instead.
    if (ok)
        return;
    const char *message = text && *text ? text : "failed";
    value_t doc = {};
    // Text such as {"error":"disk full"} is unwrapped to its inner message; text that does not
    // parse or has no such member is kept as it is.
    if (text && *text && json_parse(text, &doc, nullptr, 0)) {
        const char *inner = value_text(value_map_get(&doc, "error"));
        if (inner && *inner)
            message = inner;
    }
    // The message may point into doc, so it is copied before doc is freed; it is cut to 255
    // characters.
    std::snprintf(state.error, sizeof state.error, "%s", message);
    state.error_set = true;
    value_free(&doc);
}

bool host_request_take_error(char *buffer, size_t size)
{
    bool had = state.error_set;
    if (had && buffer && size)
        std::snprintf(buffer, size, "%s", state.error);
    // The error is cleared even when no buffer was given, so it is reported once.
    state.error_set = false;
    return had;
}

bool host_request_set_result(uint32_t id, const value_t *value)
{
    // The answer tells whether the id is a local one, not whether the value was stored: an
    // outdated local id gives true and its value is dropped.
    if (!(id & kLocalBit))
        return false;
    if (id == state.local_pending) {
        if (state.result_set)
            value_free(&state.result);
        // A copy is kept, so the caller still owns and frees its own value.
        state.result = value_dup(value);
        state.result_set = true;
        state.local_pending = 0;
        state.local_job = 0;
    }
    return true;
}

bool host_request_take_result(value_t *out)
{
    if (!state.result_set)
        return false;
    if (out)
        *out = state.result;
    else
        value_free(&state.result);
    // Ownership has moved to out or the value is freed, so the slot is blanked to keep it from
    // being freed again.
    state.result = value_t{};
    state.result_set = false;
    return true;
}

// ---- Cancel ------------------------------------------------------------------

int host_request_cancel_client(uint32_t client)
{
    int count = 0;
    // Walks by the address of the link, so unlinking needs no previous node; after a removal link
    // already leads to the next request and must not advance.
    host_request_t **link = &state.queue;
    while (*link) {
        host_request_t *r = *link;
        if (r->client != client) {
            link = &r->next;
            continue;
        }
        *link = r->next;
        r->next = nullptr;
        r->cancelled = 1;
        r->status = -1;
        if (state.cancelled_tail)
            state.cancelled_tail->next = r;
        else
            state.cancelled_head = r;
        state.cancelled_tail = r;
        count++;
    }
    if (state.current && state.current->client == client) {
        // The running command is only flagged and has to notice it through host_request_cancelled;
        // its run and its background job are stopped here.
        state.current->cancelled = 1;
        if (state.current->run_id)
            host_request_stop_run_if(client, state.current->run_id);
        count++;
        if (state.local_pending && state.local_job)
            bgjob_cancel(state.local_job);
    }
    return count;
}

// ---- Background-capable operations -------------------------------------------

uint32_t host_request_begin(void)
{
    host_channel_t *ch = state.serving;
    // Each served command can register one channel operation; a further one, or one with no
    // connected channel, tries for a local id.
    if (ch && ch->connected && !ch->begun) {
        if (ch->pending_count >= HOST_PENDING_MAX)
            return 0;
        ch->id_counter++;
        // The top bit is masked off so that a channel id cannot be taken for a local one, and 0 is
        // skipped because it means refusal.
        uint32_t id = ch->id_counter & 0x7FFFFFFFu;
        if (id == 0) {
            ch->id_counter++;
            id = ch->id_counter & 0x7FFFFFFFu;
        }
        ch->pending[ch->pending_count++] = {id, ch->overflow.host_id, 0};
        ch->begun = 1;
        return id;
    }
    return host_request_new_local_id();
}

void host_request_set_job(uint32_t id, int32_t job)
{
    if (id & kLocalBit) {
        host_request_local_set_job(id, job);
        return;
    }
    if (!state.process)
        return;
    for (uint32_t i = 0; i < state.process->pending_count; i++)
        if (state.process->pending[i].engine_id == id)
            state.process->pending[i].job = job;
}

void host_request_finish(uint32_t id, bool ok, const char *json)
{
    if (id & kLocalBit) {
        host_request_local_finish(id, ok, json);
        return;
    }
    host_channel_t *ch = state.process;
    host_pending_t *entry = pending_find(ch, id);
    // An id no longer in the table has been answered already or was never given out, so a repeated
    // finish does nothing.
    if (!entry)
        return;
    // Copied first because the last entry overwrites this slot: removing the first of three moves
    // the third into its place and leaves a count of 2.
    uint32_t host_id = entry->host_id;
    *entry = ch->pending[--ch->pending_count];

    char over[128];
    const char *text = json ? json : "";
    size_t n = std::strlen(text);
    // 262143 bytes pass, 262144 do not: the overflow slot needs one more byte for the terminator.
    // The oversized result is replaced by a short error, so the host still gets an answer.
    if (n >= HOST_RESULT_LIMIT) {
        std::snprintf(over, sizeof over,
                      "{\"error\":\"result is %zu bytes, over the %u-byte result limit\"}", n,
                      HOST_RESULT_LIMIT);
        text = over;
        n = std::strlen(over);
        ok = false;
    }
    // The 24 bytes are 8 in front of the record's data and four 32-bit fields; a 5-byte result
    // reserves 8 + 24 = 32.
    uint32_t off = ring_reserve(&ch->ring, HOST_RECORD_RESULT, round4(n) + 24);
    if (off != RING_NO_SPACE) {
        uint8_t *p = ch->ring.buffer + off + 8;
        put32(p, host_id);
        put32(p + 4, ok ? 1 : 0);
        put32(p + 8, (uint32_t)n);
        put32(p + 12, 0);
        std::memcpy(p + 16, text, n);
        header_add(ch, HOST_HDR_POSTED);
        // The commit comes after every field is written and the notification after the commit, so
        // a woken host finds a whole record.
        ring_commit(&ch->ring);
        platform_notify(header_word(ch, HOST_HDR_NOTIFY));
        return;
    }
    // With no room on the ring the result is parked in the channel instead of dropped.
    ch->overflow.host_id = host_id;
    ch->overflow.ok = ok ? 1 : 0;
    std::memcpy(ch->overflow.text, text, n + 1);
    ch->overflow.len = (uint32_t)n;
    ch->overflow.ready = 1;
    ch->overflow.reserved = 0;
    header_add(ch, HOST_HDR_PARKED);
}

void host_request_progress(uint32_t id, uint64_t done, uint64_t total)
{
    uint32_t host_id;
    if (id & kLocalBit) {
        // A local operation reports under the id of the request that started it, or 0 when it is
        // no longer pending, which sends nothing.
        host_id = host_request_local_parent(id);
    } else {
        host_pending_t *entry = pending_find(state.process, id);
        if (!entry)
            return;
        host_id = entry->host_id;
    }
    if (!state.process || host_id == 0)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "{\"id\":%u,\"done\":%llu,\"total\":%llu}", host_id,
                  (unsigned long long)done, (unsigned long long)total);
    host_ring_post(state.process, HOST_RECORD_PROGRESS, text);
}

// Wraps the text as an error object with JSON escapes and finishes the operation as failed; empty
// or NULL text becomes "failed".
void host_request_fail(uint32_t id, const char *text)
{
    char buf[512];
    size_t used = 0;
    auto put = [&](const char *s, size_t len) {
        if (used > 502)
            return;
        std::memcpy(buf + used, s, len);
        used += len;
    };
    put("{\"error\":\"", 10);
    const char *t = text && *text ? text : "failed";
    // Copying stops once more than 502 bytes are used: the longest escape takes 6, so at most 508
    // are filled and the 3-byte ending still fits in 512. Longer text is cut.
    for (; *t && used <= 502; t++) {
        unsigned char c = (unsigned char)*t;
        char esc[8];
        switch (c) {
        case '\b':
            put("\\b", 2);
            break;
        case '\t':
            put("\\t", 2);
            break;
        case '\n':
            put("\\n", 2);
            break;
        case '\f':
            put("\\f", 2);
            break;
        case '\r':
            put("\\r", 2);
            break;
        case '"':
            put("\\\"", 2);
            break;
        case '\\':
            put("\\\\", 2);
            break;
        default:
            if (c < 0x20) {
                std::snprintf(esc, sizeof esc, "\\u00%02x", c);
                put(esc, 6);
            } else {
                put((const char *)&c, 1);
            }
        }
    }
    // Three bytes: the closing quote, the brace and the terminator.
    std::memcpy(buf + used, "\"}", 3);
    host_request_finish(id, false, buf);
}

bool host_ring_post(host_channel_t *channel, int32_t type, const char *text)
{
    if (!channel)
        return false;
    if (__atomic_load_n(header_word(channel, HOST_HDR_STATE), __ATOMIC_ACQUIRE) ==
        HOST_CHANNEL_CLOSED)
        return false;
    size_t n = text ? std::strlen(text) : 0;
    uint32_t total = round4(n) + 12;
    bool refused = false;
    // Events must leave half the ring free, keeping room for results and progress. A 5-byte event
    // totals 20 bytes, rounds to 24, and on a 65536-byte ring needs 24 + 32768 = 32792 free.
    if (type == HOST_RECORD_EVENT) {
        msg_ring_t &r = channel->ring;
        uint32_t free_bytes = ring_load_word(&r, r.tail_index) + r.size - r.write_pos;
        uint64_t need = (((uint64_t)total + 7) & ~(uint64_t)7) + r.size / 2;
        refused = free_bytes < need;
    }
    uint32_t off = refused ? RING_NO_SPACE : ring_reserve(&channel->ring, type, total);
    if (off == RING_NO_SPACE) {
        // A record that finds no room is counted and lost; the caller learns it from the false
        // answer.
        header_add(channel, HOST_HDR_DROPPED);
        return false;
    }
    uint8_t *p = channel->ring.buffer + off + 8;
    put32(p, (uint32_t)n);
    if (n)
        std::memcpy(p + 4, text, n);
    header_add(channel, HOST_HDR_POSTED);
    ring_commit(&channel->ring);
    platform_notify(header_word(channel, HOST_HDR_NOTIFY));
    return true;
}

// ---- Run ownership -------------------------------------------------------------

bool host_request_run_active(uint32_t client)
{
    scheduler_t *s = system_scheduler_peek();
    // The run must belong to this client; another client's run counts as inactive.
    if (!s || !scheduler_is_running(s) || scheduler_mode_owner(s) != client)
        return false;
    // A run without a budget counts only while its client is alive, so a wait ends when the client
    // goes away.
    return scheduler_mode_budgeted(s) || platform_client_alive(client);
}

uint32_t host_request_run_id(void)
{
    return scheduler_mode_count(system_scheduler_peek());
}

bool host_request_stop_run(uint32_t client)
{
    scheduler_t *s = system_scheduler_peek();
    return s && scheduler_stop_owner(s, client);
}

bool host_request_stop_run_if(uint32_t client, uint32_t run_id)
{
    scheduler_t *s = system_scheduler_peek();
    // If run 5 was recorded and the scheduler is now at 6, nothing is stopped, so a late cancel
    // leaves the newer run alone.
    if (!s || scheduler_mode_count(s) != run_id)
        return false;
    return scheduler_stop_owner(s, client);
}

// ---- Host side ---------------------------------------------------------------

void host_channel_init(host_channel_t *channel, uint32_t *header, void *buffer, uint32_t size)
{
    std::memset(channel, 0, sizeof *channel);
    // Header and buffer are kept by pointer, so both must outlive the channel.
    channel->header = header;
    ring_init(&channel->ring, header, 0, 1, buffer, size);
}

void host_request_attach(host_channel_t *process, host_channel_t *serving)
{
    state.process = process;
    state.serving = serving;
}

void host_request_set_current(host_request_t *request)
{
    // The request stays the host's and must remain valid until another one, or NULL, is set.
    state.current = request;
    state.executing = request != nullptr;
}

void host_request_set_wait_hook(void (*hook)(void))
{
    state.wait_hook = hook;
}

void host_request_free_events(host_request_t *request)
{
    if (!request)
        return;
    for (host_request_event_t *e = request->events_head; e;) {
        // The link is read before its node is freed.
        host_request_event_t *next = e->next;
        std::free(e->text);
        std::free(e);
        e = next;
    }
    // The emptied list can take new events, and a second call finds nothing to free.
    request->events_head = request->events_tail = nullptr;
}
