// The Apple events service. Nothing here waits: a send returns the event's
// node at once, and everything after that happens when program linking
// reports a session's state or a message block. A reply's time-out counts
// guest instructions and is checked when the event's state is read.
#include "core/network/aevt_service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/network/aevt_stream.h"
#include "core/network/aevt_text.h"
#include "core/network/atalk_modules.h"
#include "core/object/log.h"
#include "core/object/object.h"
#include "core/scheduler/scheduler.h"

namespace {

// The numbers double as indexes into state_labels, so the two lists must keep the same order.
// AEVT_QUEUED has to stay 0, because new_event sets the state just by zeroing the slot.
enum aevt_event_state_t : int32_t {
    AEVT_QUEUED = 0,
    AEVT_SENT = 1,
    AEVT_REPLIED = 2,
    AEVT_ERROR = 3,
    AEVT_TIMEOUT = 4,
};
// val_enum is told there are five labels, so a new state needs a label here and a new count in
// get_event_state.
const char *const state_labels[] = {"queued", "sent", "replied", "error", "timeout", nullptr};

// Each value indexes aevt_state_t::stats and is also the user number of its attribute in
// stats_members. STATS stays last, since it sizes the array.
enum : int {
    STAT_SENT,
    STAT_REPLIED,
    STAT_ERRORS,
    STAT_TIMEOUTS,
    STAT_RECEIVED,
    STAT_AUTO_REPLIES,
    STAT_MALFORMED,
    STAT_DROPPED,
    STATS,
};

// Size of the message buffers passed down the send path. say() writes up to this many bytes
// without being told the real size, so a caller's buffer must be at least this large.
constexpr int kMessage = 192;
// The session_state value at which a block may be written. An event from send that sees another
// value stays queued, while one from send_raw fails.
constexpr int kPortOpen = 3;
constexpr uint16_t kHeaderVersion = 3;
constexpr uint16_t kHighLevelEvent = 23;
// Used when no template is set. It goes through the same parser as a user's template and yields
// class aevt, ID ansr and an errn of 0.
const char *const default_template = "aevt/ansr{errn:0}";
const char *const released_reason = "the event it carried has been answered";

}  // namespace

// What outlives a change of machine: the reply template and the object nodes. The events and the
// inbox live in aevt_state_t instead, so they can be swapped beneath the nodes.
struct aevt_module_t {
    // An empty string means that default_template is used.
    char auto_reply[256];
    obj_set_t event_nodes;
    obj_set_t inbox_nodes;
};

// One event sent from the host. The slot owns text, error, request and reply, which release_event
// frees; the session belongs to program linking and is only borrowed.
struct aevt_event_t {
    uint8_t used;
    // Equals the slot's position in events. The object nodes and the held array in
    // fail_session_events both rely on that.
    int32_t index;
    uint32_t return_id;
    int32_t state;
    char target[33];
    char tag[33];
    char cls[5];
    char id[5];
    char *text;
    char *error;
    value_t request;
    value_t reply;
    int64_t errn;
    // Such an event goes straight to AEVT_REPLIED once it is written, so it neither times out nor
    // takes in a reply.
    uint8_t no_reply;
    uint64_t sent_at;
    // Guest instructions allowed between sending and the reply; 0 turns the time-out off.
    uint64_t budget;
    ppc_session_t *session;
    int32_t session_id;  // the session's identity when the event took it
};

// One event a guest sent. The slot owns event and text. When decoding failed, event holds the
// error value and text is null.
struct aevt_inbox_entry_t {
    uint8_t used;
    int32_t index;
    char sender[33];
    char cls[5];
    char id[5];
    uint32_t return_id;
    value_t event;
    char *text;
};

// Everything that belongs to one machine's connection. Slots are filled from 0 upwards and are not
// released singly, so each count is also the index of the next free slot.
struct aevt_state_t {
    aevt_event_t events[AEVT_EVENTS];
    int32_t event_count;
    aevt_inbox_entry_t inbox[AEVT_INBOX];
    int32_t inbox_count;
    // Keeps counting when the events are emptied, so a late reply to a forgotten event cannot
    // match a newer one that reuses its slot.
    uint32_t next_return_id;
    uint64_t stats[STATS];
};

namespace {

aevt_module_t *module;
// Stands in while no machine is attached. Thanks to it current is not null, and the getters and
// callbacks can read it without a check; room_for_event compares against it to refuse sends.
aevt_state_t no_stack;
aevt_state_t *current = &no_stack;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("aevt");
    return c;
}

// ---- The link to program linking -------------------------------------------------

const char *ppc_port_name(void)
{
    ppc_module_t *ppc = ppctoolbox_module();
    return ppc ? ppc->host_port_name : "";
}

// Every call into program linking and the instruction counter passes through this table, so
// aevt_set_link can put another one in its place. The lambdas capture nothing, which is what lets
// them convert to plain function pointers.
const aevt_link_t default_link = {
    .set_owner = [](const ppc_owner_ops_t *ops, void *user) { ppctoolbox_set_owner(ops, user); },
    .set_port_name =
        [](const char *name, bool enable, char *message, size_t size) {
            return ppctoolbox_set_port_name(name, enable ? 1 : 0, message, size);
        },
    .port_name = ppc_port_name,
    .port_enabled = [] { return ppctoolbox_port_enabled(); },
    .open_session =
        [](const char *port, const ppc_owner_ops_t *ops, void *user, char *message, size_t size) {
            return ppctoolbox_open_session(port, ops, user, message, size);
        },
    .session_state = [](ppc_session_t *s) { return ppctoolbox_session_state(s); },
    .session_id = [](ppc_session_t *s) { return s && s->used ? s->id : 0; },
    .session_port = [](ppc_session_t *s) { return ppctoolbox_session_port(s); },
    .write = [](ppc_session_t *s, uint32_t w1, uint32_t w2, uint32_t w3, const uint8_t *body,
                int length) { return ppctoolbox_write(s, w1, w2, w3, body, length); },
    .session_close = [](ppc_session_t *s,
                        const char *reason) { ppctoolbox_session_close(s, reason); },
    .instr_count = [] { return scheduler_current_instr_count(); },
};

// Read afresh at each call, so a replacement takes effect at once, even for events already under
// way.
const aevt_link_t *link = &default_link;

// ---- Helpers ---------------------------------------------------------------------

char *copy_text(const char *text)
{
    // The copy is released with free. It can be null when memory runs out, which is why readers of
    // text and error fall back to another string.
    return text ? strdup(text) : nullptr;
}

// The slot must hold null or a heap string. The old string is freed before the new one is copied,
// so text must not point into the slot's own string.
void put_text(char **slot, const char *text)
{
    std::free(*slot);
    *slot = copy_text(text);
}

// A code's first four characters, filled up with spaces, as a big-endian word.
uint32_t code_word(const char *text)
{
    // "%-4.4s" both pads and cuts: "ab" becomes "ab" and two spaces, giving 0x61622020, and
    // "abcde" gives the word for "abcd".
    char code[5];
    std::snprintf(code, sizeof code, "%-4.4s", text ? text : "");
    // Going through uint8_t first keeps a character of 0x80 or above from being sign-extended over
    // the higher bytes.
    return (uint32_t)(uint8_t)code[0] << 24 | (uint32_t)(uint8_t)code[1] << 16 |
           (uint32_t)(uint8_t)code[2] << 8 | (uint8_t)code[3];
}

void word_text(uint32_t word, char out[5])
{
    const uint8_t bytes[4] = {(uint8_t)(word >> 24), (uint8_t)(word >> 16), (uint8_t)(word >> 8),
                              (uint8_t)word};
    ae_code_text(bytes, out);
}

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t *p)
{
    // The bytes are widened before the shift, since a first byte of 0x80 or more shifted by 24
    // would not fit a signed int. Reading bytewise also means p needs no alignment.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}

void say(char *message, const char *text)
{
    std::snprintf(message, kMessage, "%s", text);
}

// Frees the contents but leaves the pointers and the used flag as they were, so the slot must be
// zeroed right afterwards, as empty_state does. The session is not closed here.
void release_event(aevt_event_t *ev)
{
    std::free(ev->text);
    std::free(ev->error);
    value_free(&ev->request);
    value_free(&ev->reply);
}

void release_entry(aevt_inbox_entry_t *entry)
{
    value_free(&entry->event);
    std::free(entry->text);
}

void clear_inbox(aevt_state_t *state)
{
    for (aevt_inbox_entry_t &entry : state->inbox)
        if (entry.used)
            release_entry(&entry);
    // Zeroing clears the used flags too, so inbox nodes handed out earlier now find no entry until
    // their slot is filled again.
    std::memset(state->inbox, 0, sizeof state->inbox);
    state->inbox_count = 0;
}

// Empties the events and the inbox; return IDs and counters stay.
void empty_state(aevt_state_t *state)
{
    for (aevt_event_t &ev : state->events)
        if (ev.used)
            release_event(&ev);
    std::memset(state->events, 0, sizeof state->events);
    state->event_count = 0;
    clear_inbox(state);
}

// ---- Sending -----------------------------------------------------------------------

// One high-level event message on a session: 36-byte header and the stream.
bool aevt_send_block(ppc_session_t *session, const char *cls, const char *id, uint32_t return_id,
                     bool reply, const uint8_t *stream, int32_t length, char *message)
{
    // Checked before anything is allocated. method_send_raw relies on this test and passes
    // AEVT_STREAM_MAX + 1 for any stream that is too long.
    if (length > AEVT_STREAM_MAX) {
        say(message, "the event is too large to send");
        return false;
    }
    // Zeroed memory matters here: header bytes 4-7, 14-17 and 28-31 are not written below and go
    // out as zero.
    uint8_t *block = static_cast<uint8_t *>(std::calloc(1, (size_t)AEVT_HEADER + (size_t)length));
    if (!block) {
        say(message, "out of memory");
        return false;
    }
    // All header fields are big-endian. aevt_session_message reads the same offsets back, so a
    // change to the layout has to be made in both places.
    put16(block + 0, AEVT_HEADER);
    put16(block + 2, kHeaderVersion);
    put16(block + 8, kHighLevelEvent);
    put32(block + 10, code_word(cls));
    put32(block + 18, code_word(id));
    // The lowest bit marks a reply; the receiving side tests just that bit.
    put16(block + 22, reply ? 1 : 0);
    put32(block + 24, return_id);
    put32(block + 32, (uint32_t)length);
    // With a length of 0 the stream pointer may be null, and memcpy must not be given a null
    // pointer even for no bytes.
    if (length)
        std::memcpy(block + AEVT_HEADER, stream, (size_t)length);
    // Class, ID and return ID travel twice, in the three message words and in the header. A
    // receiver can then fall back on the words when the header's codes are blank.
    int written =
        link->write(session, code_word(cls), code_word(id), return_id, block, AEVT_HEADER + length);
    // The block is gone as soon as write returns, so an implementation of write that defers its
    // work has to take its own copy.
    std::free(block);
    if (written != 0) {
        say(message, "the session would not take the message");
        return false;
    }
    return true;
}

// Whether the event still holds that session, and not a later one that
// program linking has put in the same slot.
bool holds(const aevt_event_t &ev, ppc_session_t *session)
{
    // The pointer alone is not enough, because slots are reused. If the event took the slot when
    // its session was number 7 and it now carries number 9, the pointers match but the event no
    // longer holds it.
    return ev.session && ev.session == session && link->session_id(session) == ev.session_id;
}

// Declared early because drop_stale_session fails events, while failing an event itself needs
// release_session, which is defined in between.
void aevt_event_failed(aevt_event_t *ev, const char *reason);

// An event whose session program linking ended without telling us forgets
// it, and fails when it was still waiting on it. True when that happened.
bool drop_stale_session(aevt_event_t *ev)
{
    if (!ev->session || holds(*ev, ev->session))
        return false;
    // Cleared before the event is failed, so that release_session finds nothing and leaves the
    // slot's present session alone.
    ev->session = nullptr;
    if (ev->state == AEVT_QUEUED || ev->state == AEVT_SENT)
        aevt_event_failed(ev, "the session closed before a reply arrived");
    return true;
}

// Forgets the event's session, in every event that holds it, and closes it.
void release_session(aevt_event_t *ev)
{
    ppc_session_t *session = ev->session;
    if (!session)
        return;
    // The slot now carries some other session, which must not be closed on this event's behalf;
    // the event just drops its pointer.
    if (!holds(*ev, session)) {
        ev->session = nullptr;
        return;
    }
    int32_t id = ev->session_id;
    for (aevt_event_t &other : current->events)
        if (other.used && other.session == session && other.session_id == id)
            other.session = nullptr;
    // Closing comes last. If it leads back into aevt_session_closed, no event points at the
    // session any more and none is failed by mistake.
    link->session_close(session, released_reason);
}

void aevt_event_failed(aevt_event_t *ev, const char *reason)
{
    // An answered event keeps its result whatever happens to the session later. This also covers
    // no_reply events, which count as replied from the moment they are sent.
    if (ev->state == AEVT_REPLIED)
        return;
    // The new state and the error text are in place before the session is released, so anything
    // that runs during the close sees a finished event.
    ev->state = AEVT_ERROR;
    // The reason is copied, so callers may pass a local buffer or text inside a value they free
    // afterwards.
    put_text(&ev->error, reason ? reason : "the event failed");
    release_session(ev);
    current->stats[STAT_ERRORS]++;
    log_printf(cat(), 3, "AE: event %u to '%s' failed — %s", ev->return_id, ev->target,
               ev->error ? ev->error : "the event failed");
}

// Encodes the stored request and writes it to the session, which must already be open. On false
// the event is still queued and message says why; the callers then pass it to aevt_event_failed.
bool aevt_send(aevt_event_t *ev, char *message)
{
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(AEVT_STREAM_MAX));
    if (!buffer) {
        say(message, "out of memory");
        return false;
    }
    // A negative result means the request could not be encoded, and the && below then skips the
    // write and keeps the encoder's message.
    int32_t n = ae_stream_encode(&ev->request, buffer, AEVT_STREAM_MAX, message, kMessage);
    bool ok = n >= 0 && aevt_send_block(ev->session, ev->cls, ev->id, ev->return_id, false, buffer,
                                        n, message);
    std::free(buffer);
    if (!ok)
        return false;
    ev->state = ev->no_reply ? AEVT_REPLIED : AEVT_SENT;
    // The budget runs from here, so the time an event spends queued for its session does not count
    // against it.
    ev->sent_at = link->instr_count();
    current->stats[STAT_SENT]++;
    log_printf(cat(), 3, "AE: sent %s/%s to '%s' (return id %u)", ev->cls, ev->id, ev->target,
               ev->return_id);
    return true;
}

// Nothing calls this on a timer: it runs when state or error is read. A reply that comes after the
// budget has run out is therefore still accepted if neither was read in between.
int aevt_reply_timeout(aevt_event_t *ev)
{
    // Done first, so an event whose session has vanished reports the closed session rather than a
    // time-out.
    drop_stale_session(ev);
    if (ev->state != AEVT_SENT || !ev->budget)
        return ev->state;
    uint64_t now = link->instr_count();
    // Sent at 1000 with a budget of 500, an event still waits at 1500 and times out at 1501. The
    // first test guards the unsigned subtraction: a counter that went back to 900 would otherwise
    // wrap to a huge difference.
    if (now <= ev->sent_at || now - ev->sent_at <= ev->budget)
        return ev->state;
    ev->state = AEVT_TIMEOUT;
    put_text(&ev->error, "no reply within the instruction budget");
    release_session(ev);
    // A time-out has its own counter and does not pass through aevt_event_failed, so STAT_ERRORS
    // stays unchanged.
    current->stats[STAT_TIMEOUTS]++;
    return ev->state;
}

// ---- Receiving ---------------------------------------------------------------------

void aevt_auto_reply(ppc_session_t *session, uint32_t return_id)
{
    // Parsed and encoded anew for each received event, so a changed template applies from the next
    // event on.
    const char *text = module && module->auto_reply[0] ? module->auto_reply : default_template;
    char message[kMessage] = "";
    value_t reply = ae_text_parse(text, message, sizeof message);
    if (reply.kind != VK_MAP) {
        log_printf(cat(), 2, "AE: the auto-reply template does not parse — %s", message);
        value_free(&reply);
        return;
    }
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(AEVT_STREAM_MAX));
    int32_t n =
        buffer ? ae_stream_encode(&reply, buffer, AEVT_STREAM_MAX, message, sizeof message) : -1;
    // message is still empty when the buffer could not be allocated, hence the separate text in
    // the log line.
    if (n < 0) {
        log_printf(cat(), 2, "AE: the auto-reply will not encode — %s",
                   buffer ? message : "out of memory");
    } else {
        char cls[5], id[5];
        // The reply's class and ID come from the template, so a template may answer with something
        // other than aevt/ansr.
        ae_event_codes(&reply, cls, id);
        if (aevt_send_block(session, cls, id, return_id, true, buffer, n, message))
            current->stats[STAT_AUTO_REPLIES]++;
        else
            log_printf(cat(), 2, "AE: the auto-reply could not be sent — %s", message);
    }
    std::free(buffer);
    value_free(&reply);
}

// Sorts an incoming event into an answer to one of ours or a new event from a guest. An answer
// completes its event and goes no further; a new event is counted, kept if there is room, and
// answered.
void aevt_event_received(ppc_session_t *session, const char *sender, const char *cls,
                         const char *id, uint32_t return_id, bool reply, const uint8_t *stream,
                         int32_t size)
{
    // Decoded before it is known what the event is. From here each path must either free the value
    // or hand it to a slot.
    value_t decoded = ae_stream_decode(cls, id, stream, size);
    aevt_event_t *match = nullptr;
    for (aevt_event_t &ev : current->events)
        if (ev.used && ev.return_id == return_id) {
            // The search stops at the first event with this return ID, but only one still waiting
            // counts as a match. A second reply to an event already answered thus cannot overwrite
            // the first.
            match = ev.state == AEVT_SENT ? &ev : nullptr;
            break;
        }

    // Either sign is enough. An unmarked block still counts as the answer if its ID belongs to a
    // waiting event, while a marked reply without such an event is logged and dropped, so it gets
    // no auto-reply.
    if (match || reply) {
        if (!match) {
            log_printf(cat(), 3, "AE: a reply arrived for unknown return id %u", return_id);
        } else if (decoded.kind != VK_MAP) {
            // The text may lie inside decoded, so decoded is freed only after aevt_event_failed
            // has made its copy.
            const char *why = value_text(&decoded);
            aevt_event_failed(match, why ? why : "the reply could not be decoded");
        } else {
            value_free(&match->reply);
            match->reply = decoded;
            // The event owns the reply now. Resetting decoded lets the shared value_free below run
            // without freeing the event's copy.
            decoded = val_none();
            match->errn = ae_event_errn(&match->reply);
            // Set before the session is released, since a close reported during the release would
            // otherwise find the event still waiting and fail it.
            match->state = AEVT_REPLIED;
            release_session(match);
            current->stats[STAT_REPLIED]++;
            log_printf(cat(), 3, "AE: event %u replied (errn=%lld)", match->return_id,
                       (long long)match->errn);
        }
        value_free(&decoded);
        return;
    }

    current->stats[STAT_RECEIVED]++;
    // An event that finds the inbox full counts as both received and dropped, and the guest still
    // gets its answer.
    if (current->inbox_count >= AEVT_INBOX) {
        current->stats[STAT_DROPPED]++;
        log_printf(cat(), 2,
                   "AE: the inbox is full; answering but not keeping %s/%s (inbox.clear() makes "
                   "room)",
                   cls, id);
        value_free(&decoded);
    } else {
        aevt_inbox_entry_t *entry = &current->inbox[current->inbox_count];
        std::memset(entry, 0, sizeof *entry);
        entry->used = 1;
        entry->index = current->inbox_count++;
        std::snprintf(entry->sender, sizeof entry->sender, "%.32s", sender ? sender : "");
        std::snprintf(entry->cls, sizeof entry->cls, "%.4s", cls);
        std::snprintf(entry->id, sizeof entry->id, "%.4s", id);
        entry->return_id = return_id;
        // The slot takes the value over, even when it is a decoding error; the entry's error
        // attribute reads its message from there. That is why decoded is not freed on this path.
        entry->event = decoded;
        entry->text = decoded.kind == VK_MAP ? ae_text_format(&decoded) : nullptr;
        log_printf(cat(), 3, "AE: received %s/%s from '%s'", entry->cls, entry->id, entry->sender);
    }
    // Reached for kept, dropped and undecodable events alike, so the sender is not left waiting
    // merely because we could not use its event.
    aevt_auto_reply(session, return_id);
}

// ---- Session callbacks -------------------------------------------------------------

void aevt_session_opened(void *, ppc_session_t *session)
{
    for (aevt_event_t &ev : current->events) {
        // The stale check sits before the state check on purpose: if the slot was reused, the
        // event waiting for the old session is failed here instead of being sent over the new one.
        if (!ev.used || ev.session != session || drop_stale_session(&ev) || ev.state != AEVT_QUEUED)
            continue;
        char message[kMessage] = "";
        if (!aevt_send(&ev, message))
            aevt_event_failed(&ev, message);
    }
}

// The session is ending on program linking's side: every event forgets it
// first, so that failing them does not close it a second time.
void fail_session_events(ppc_session_t *session, const char *reason)
{
    // Two passes are needed. The first notes who was waiting and clears every pointer; the second
    // fails those events, and release_session then has nothing left to close.
    bool held[AEVT_EVENTS] = {};
    for (aevt_event_t &ev : current->events)
        if (ev.used && ev.session == session && !drop_stale_session(&ev)) {
            // Events already finished only lose their pointer and keep their state. One failed by
            // drop_stale_session is skipped altogether, so it is not counted twice.
            held[ev.index] = ev.state == AEVT_QUEUED || ev.state == AEVT_SENT;
            ev.session = nullptr;
        }
    for (aevt_event_t &ev : current->events)
        if (ev.used && held[ev.index])
            aevt_event_failed(&ev, reason);
}

void aevt_session_failed(void *, ppc_session_t *session, const char *reason)
{
    fail_session_events(session, reason);
}

void aevt_session_closed(void *, ppc_session_t *session)
{
    fail_session_events(session, "the session closed before a reply arrived");
}

// Entry point for each block on a session, whether the host or the guest opened it. It checks the
// header against the block's real length before reading on, then passes codes, return ID and
// stream to aevt_event_received.
void aevt_session_message(void *, ppc_session_t *session, uint32_t word1, uint32_t word2,
                          uint32_t word3, const uint8_t *body, int length)
{
    (void)word3;
    if (!body || length < AEVT_HEADER) {
        current->stats[STAT_MALFORMED]++;
        log_printf(cat(), 3, "AE: a %d-byte block is too short to be a high-level event", length);
        return;
    }
    uint16_t header = be16(body);
    // A header longer than ours is accepted and its extra bytes are skipped. With a header of 40
    // in a 100-byte block, the stream starts at byte 40 and has at most 60 bytes.
    if (header < AEVT_HEADER || header > length) {
        current->stats[STAT_MALFORMED]++;
        log_printf(cat(), 3, "AE: high-level event header length %u is not usable", header);
        return;
    }
    uint16_t version = be16(body + 2);
    // A newer version is only logged; the block is still read with the layout known here.
    if (version >= 4)
        log_printf(cat(), 3, "AE: high-level event version %u is newer than we know", version);
    char cls[5], id[5];
    // A zero first byte means that the header carries no class, so the one in the first message
    // word is used. The ID below falls back on the second word in the same way.
    if (body[10])
        ae_code_text(body + 10, cls);
    else
        word_text(word1, cls);
    if (body[18])
        ae_code_text(body + 18, id);
    else
        word_text(word2, id);
    uint32_t stream_length = be32(body + 32);
    int available = length - header;
    // header is at most length, so available is not negative and the cast is exact. Past this test
    // the stream length also fits an int32_t. A claim shorter than the block is fine, and the rest
    // is ignored.
    if (stream_length > (uint32_t)available) {
        log_printf(cat(), 3, "AE: the event claims %u bytes but the block holds %d", stream_length,
                   available);
        return;
    }
    aevt_event_received(session, link->session_port(session), cls, id, be32(body + 24),
                        (be16(body + 22) & 1) != 0, body + header, (int32_t)stream_length);
}

// The same table serves the host port and each session opened for a send, so callbacks tell events
// apart by session pointer and return ID, not by the user pointer.
const ppc_owner_ops_t owner_ops = {
    .opened = aevt_session_opened,
    .failed = aevt_session_failed,
    .message = aevt_session_message,
    .closed = aevt_session_closed,
};

// ---- Creating events ---------------------------------------------------------------

// The step-3 checks shared by send and send_raw; none when there is room.
value_t room_for_event(void)
{
    if (current == &no_stack)
        return val_error("no machine is connected to the network");
    // Finished and failed events keep their slots until the machine is detached, so the limit
    // counts all events made since then, not just those in flight.
    if (current->event_count >= AEVT_EVENTS)
        return val_error("no room for another event on this connection (limit %d)", AEVT_EVENTS);
    return val_none();
}

// Call only after room_for_event has returned none, because the slot index is not checked here.
// The event starts out queued, with no session and the default budget.
aevt_event_t *new_event(const char *target)
{
    aevt_event_t *ev = &current->events[current->event_count];
    std::memset(ev, 0, sizeof *ev);
    ev->used = 1;
    ev->index = current->event_count++;
    // The first event of a state gets 1, the next 2. An event that later fails has still used up
    // its number.
    ev->return_id = current->next_return_id++;
    ev->budget = AEVT_DEFAULT_BUDGET;
    std::snprintf(ev->target, sizeof ev->target, "%.32s", target);
    return ev;
}

value_t event_node(const aevt_event_t *ev)
{
    obj_node_t *node = module ? obj_set_at(&module->event_nodes, ev->index, nullptr) : nullptr;
    return node ? val_object(node) : val_none();
}

// Opens the event's own session: the event keeps it, or fails with the
// open's message. True when it is open at once.
bool open_session(aevt_event_t *ev)
{
    char message[kMessage] = "";
    ev->session = link->open_session(ev->target, &owner_ops, nullptr, message, sizeof message);
    if (!ev->session) {
        aevt_event_failed(ev, message);
        return false;
    }
    // Recorded straight after opening; without it holds() would take the session for a stranger's
    // and the event would be dropped as stale.
    ev->session_id = link->session_id(ev->session);
    // False does not always mean failure: a session still opening leaves the event queued for
    // aevt_session_opened. If that callback ran inside open_session it could not find this event,
    // whose session was not yet set, and this check catches that case.
    return link->session_state(ev->session) == kPortOpen;
}

// The pointer belongs to the argument value, so anything kept beyond the call has to be copied.
const char *arg_text(const value_t *v)
{
    return v && v->kind == VK_STRING ? v->s : nullptr;
}

// Refusals come first and cost no slot. Once new_event has run, the caller gets the event's node
// even if the open or the send fails, and reads the reason from its error attribute.
void method_send(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *target = argc > 0 ? arg_text(&args[0]) : nullptr;
    const char *text = argc > 1 ? arg_text(&args[1]) : nullptr;
    if (!target || !*target) {
        *out = val_error("no target port was named");
        return;
    }
    if (!text || !*text) {
        *out = val_error("no event was given");
        return;
    }
    char message[kMessage] = "";
    value_t request = ae_text_parse(text, message, sizeof message);
    if (request.kind != VK_MAP) {
        value_free(&request);
        *out = val_error("cannot parse the event: %s", message);
        return;
    }
    value_t refusal = room_for_event();
    if (refusal.kind != VK_NONE) {
        value_free(&request);
        *out = refusal;
        return;
    }
    aevt_event_t *ev = new_event(target);
    ae_event_codes(&request, ev->cls, ev->id);
    // The event owns the request from here on, so the later paths must not free it.
    ev->request = request;
    ev->text = copy_text(text);
    // An explicit 0 is taken as given and switches the time-out off.
    if (argc > 2 && args[2].kind != VK_NONE)
        ev->budget = value_to_uint(&args[2], nullptr);
    if (argc > 3 && arg_text(&args[3]))
        std::snprintf(ev->tag, sizeof ev->tag, "%.32s", args[3].s);
    // Only the exact word "no_reply" has this effect; any other mode means waiting for a reply.
    ev->no_reply = argc > 4 && arg_text(&args[4]) && !std::strcmp(args[4].s, "no_reply");
    // Asks the receiver for a reply by adding a repq attribute. It goes into the stored request,
    // which is what gets encoded, while text keeps the wording the caller gave.
    if (!ev->no_reply) {
        value_map_builder_t *b = value_map_builder_new();
        if (b)
            value_map_builder_put(b, "type", val_str("true"));
        ae_event_set_attr(&ev->request, "repq", value_map_builder_finish(b));
    }
    // When the session is open the event goes out now. Otherwise it has already failed or stays
    // queued, and there is nothing more to do here.
    if (open_session(ev) && !aevt_send(ev, message))
        aevt_event_failed(ev, message);
    *out = event_node(ev);
}

// Sends the caller's bytes unchanged. The stream is decoded only to fill the request attribute, so
// one that does not decode is sent all the same.
void method_send_raw(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    const char *target = argc > 0 ? arg_text(&args[0]) : nullptr;
    if (!target || !*target) {
        *out = val_error("no target port was named");
        return;
    }
    if (argc < 2 || args[1].kind != VK_BYTES) {
        *out = val_error("send_raw needs the flattened event as bytes");
        return;
    }
    const char *cls = argc > 2 ? arg_text(&args[2]) : nullptr;
    const char *id = argc > 3 ? arg_text(&args[3]) : nullptr;
    if (!cls || !id) {
        *out = val_error("send_raw needs the event class and ID");
        return;
    }
    const uint8_t *stream = args[1].bytes.data;
    // Kept in 64 bits until it has been clamped. A plain cast would turn 4294967300 into 4 and
    // send a fragment, whereas the clamp further down yields AEVT_STREAM_MAX + 1, which
    // aevt_send_block refuses.
    uint64_t length = args[1].bytes.len;
    value_t request =
        ae_stream_decode(cls, id, stream, (int32_t)(length > INT32_MAX ? INT32_MAX : length));
    if (request.kind != VK_MAP)
        value_free(&request);
    value_t refusal = room_for_event();
    if (refusal.kind != VK_NONE) {
        value_free(&request);
        *out = refusal;
        return;
    }
    aevt_event_t *ev = new_event(target);
    // Padded to four characters, so "ab" is stored as "ab" and two spaces, matching what code_word
    // puts on the wire.
    std::snprintf(ev->cls, sizeof ev->cls, "%-4.4s", cls);
    std::snprintf(ev->id, sizeof ev->id, "%-4.4s", id);
    ev->request = request;
    ev->text = copy_text("(raw)");
    char message[kMessage] = "";
    ev->session = link->open_session(ev->target, &owner_ops, nullptr, message, sizeof message);
    if (ev->session)
        ev->session_id = link->session_id(ev->session);
    if (!ev->session) {
        aevt_event_failed(ev, message);
    } else if (link->session_state(ev->session) != kPortOpen) {
        // A raw event cannot wait in the queue: the caller's bytes are not kept, and
        // aevt_session_opened would send a fresh encoding of the request instead. So the session
        // has to be open at once.
        aevt_event_failed(ev, "no session to that port is open yet; browse and retry");
    } else if (aevt_send_block(ev->session, ev->cls, ev->id, ev->return_id, false, stream,
                               length > (uint64_t)AEVT_STREAM_MAX ? AEVT_STREAM_MAX + 1
                                                                  : (int32_t)length,
                               message)) {
        ev->state = AEVT_SENT;
        ev->sent_at = link->instr_count();
        current->stats[STAT_SENT]++;
    } else {
        aevt_event_failed(ev, message);
    }
    *out = event_node(ev);
}

// ---- The aevt node -------------------------------------------------------------------

void get_enabled(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_bool(link->port_enabled());
}

void set_enabled(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    // The name is copied first because the default link returns a pointer into program linking's
    // own module, the very text that set_port_name is about to set.
    char name[97];
    std::snprintf(name, sizeof name, "%s", link->port_name());
    char message[kMessage] = "";
    if (link->set_port_name(name, value_truthy(&value), message, sizeof message) != 0)
        *out = val_error("cannot change the host program-linking port: %s", message);
    // Setters own the value they are given and must free it on every path, errors included.
    value_free(&value);
}

void get_port_name(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_str(link->port_name());
}

void set_port_name(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    char message[kMessage] = "";
    if (link->set_port_name(value_text(&value), link->port_enabled(), message, sizeof message) != 0)
        *out = val_error("cannot rename the host program-linking port: %s", message);
    value_free(&value);
}

void get_auto_reply(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_str(module ? module->auto_reply : "");
}

void set_auto_reply(value_t *out, obj_node_t *, const obj_member_t *, value_t value)
{
    const char *text = value_text(&value);
    // An empty text skips the check and brings back the default answer. Any other is parsed first,
    // so a template that does not parse leaves the old one in force.
    if (text && *text) {
        char message[kMessage] = "";
        value_t parsed = ae_text_parse(text, message, sizeof message);
        bool ok = parsed.kind == VK_MAP;
        value_free(&parsed);
        if (!ok) {
            *out = val_error("that reply template does not parse: %s", message);
            value_free(&value);
            return;
        }
    }
    if (module)
        std::snprintf(module->auto_reply, sizeof module->auto_reply, "%s", text ? text : "");
    value_free(&value);
}

// send_args holds the addresses of these two defaults, so they need static lifetime.
const value_t default_timeout = val_uint(8, AEVT_DEFAULT_BUDGET);
const value_t default_mode = val_str("wait");

// The order is a contract with method_send, which picks arguments by position: target 0, event 1,
// timeout 2, tag 3, mode 4. The count of 5 in aevt_members has to follow any change.
const obj_arg_t send_args[] = {
    {.name = "target",
     .kind = VK_STRING,
     .flags = OBJ_ARG_NONEMPTY,
     .doc = "Program-linking port name, as `ppc.ports` shows it"},
    {.name = "event",
     .kind = VK_STRING,
     .flags = OBJ_ARG_NONEMPTY,
     .doc = "The event in text form, e.g. aevt/odoc{'----':[…]}"},
    {.name = "timeout",
     .kind = VK_UINT,
     .width = 8,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &default_timeout,
     .doc = "Reply budget in guest instructions"},
    {.name = "tag",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .doc = "Lookup key, so events[\"name\"] finds this event",
     .default_doc = "none"},
    {.name = "mode",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &default_mode,
     .doc = "\"wait\" or \"no_reply\""},
};

// method_send_raw likewise reads these by position, with the stream at 1, the class at 2 and the
// ID at 3.
const obj_arg_t send_raw_args[] = {
    {.name = "target",
     .kind = VK_STRING,
     .flags = OBJ_ARG_NONEMPTY,
     .doc = "Program-linking port name"},
    {.name = "stream", .kind = VK_BYTES, .doc = "A pre-flattened event stream"},
    {.name = "class", .kind = VK_STRING, .flags = OBJ_ARG_NONEMPTY, .doc = "Event class"},
    {.name = "id", .kind = VK_STRING, .flags = OBJ_ARG_NONEMPTY, .doc = "Event ID"},
};

const char *const send_examples[] = {
    "appletalk.aevt.send \"Finder\" \"aevt/odoc{'----':[fss(-1, 2, \\\"Read Me\\\")]}\"", nullptr};

const obj_member_t aevt_members[] = {
    obj_attr("enabled", "Advertise the host program-linking port and accept sessions", VK_BOOL, 1,
             get_enabled, set_enabled),
    obj_attr("port_name", "NBP object name of the host port guests see in their PPC browser",
             VK_STRING, 0, get_port_name, set_port_name),
    obj_attr("auto_reply",
             "Text-form reply sent for each inbox event; empty means a plain noErr answer",
             VK_STRING, 0, get_auto_reply, set_auto_reply),
    obj_method("send",
               "Send an Apple event to a guest application; returns the event object, does not "
               "wait",
               send_args, 5, VK_OBJECT, method_send, "the event", send_examples),
    obj_method("send_raw", "Send a pre-flattened event stream verbatim (golden and fuzz path)",
               send_raw_args, 4, VK_OBJECT, method_send_raw, "the event", nullptr,
               OBJ_CATEGORY_ADVANCED),
};

const obj_class_t aevt_class = {
    .name = "aevt",
    .members = aevt_members,
    .count = sizeof aevt_members / sizeof aevt_members[0],
    .doc = "Apple events over AppleTalk: send to guest ports, receive replies and events"};

// ---- Events ----------------------------------------------------------------------

aevt_event_t *event_of(obj_node_t *node)
{
    // A node holds only an index, which is looked up in the current state at each read. After a
    // detach it finds nothing, and the getters then return empty values.
    int index = obj_index(node);
    if (index < 0 || index >= AEVT_EVENTS || !current->events[index].used)
        return nullptr;
    return &current->events[index];
}

// The caller gets a value of its own to free. Anything that is not a map, such as a reply that has
// not arrived, is shown as an empty map.
value_t map_copy(const value_t *v)
{
    return v->kind == VK_MAP ? value_dup(v) : val_map(nullptr, 0);
}

// Passed as the user number of the attributes below, so that one getter can serve them all.
enum event_field_t {
    EV_TARGET,
    EV_TAG,
    EV_CLASS,
    EV_ID,
    EV_TEXT,
};

void get_event_text(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const aevt_event_t *ev = event_of(node);
    const char *text = "";
    if (ev) {
        switch (member->user) {
        case EV_TARGET:
            text = ev->target;
            break;
        case EV_TAG:
            text = ev->tag;
            break;
        case EV_CLASS:
            text = ev->cls;
            break;
        case EV_ID:
            text = ev->id;
            break;
        default:
            text = ev->text ? ev->text : "";
            break;
        }
    }
    *out = val_str(text);
}

void get_event_state(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Reading the state may change it, because this is where an overdue event becomes a time-out.
    aevt_event_t *ev = event_of(node);
    *out = val_enum(ev ? aevt_reply_timeout(ev) : AEVT_QUEUED, state_labels, 5);
}

void get_event_request(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const aevt_event_t *ev = event_of(node);
    *out = ev ? map_copy(&ev->request) : val_map(nullptr, 0);
}

void get_event_reply(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const aevt_event_t *ev = event_of(node);
    *out = ev ? map_copy(&ev->reply) : val_map(nullptr, 0);
}

void get_event_errn(value_t *out, obj_node_t *node, const obj_member_t *)
{
    // Also 0 before a reply has arrived, so only an event in the replied state gives this number a
    // meaning.
    const aevt_event_t *ev = event_of(node);
    *out = val_int(ev ? ev->errn : 0);
}

void get_event_error(value_t *out, obj_node_t *node, const obj_member_t *)
{
    aevt_event_t *ev = event_of(node);
    // The time-out check comes first, so reading error alone is enough to learn that the budget
    // ran out.
    if (ev)
        aevt_reply_timeout(ev);
    *out = val_str(ev && ev->error ? ev->error : "");
}

void get_event_return_id(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const aevt_event_t *ev = event_of(node);
    *out = val_uint(4, ev ? ev->return_id : 0);
}

const obj_member_t event_members[] = {
    obj_attr("state", "queued, sent, replied, error or timeout", VK_ENUM, 0, get_event_state,
             nullptr, 0, 0, 0, state_labels),
    obj_attr("target", "The program-linking port this event was addressed to", VK_STRING, 0,
             get_event_text, nullptr, EV_TARGET),
    obj_attr("tag", "Lookup key given at send time, if any", VK_STRING, 0, get_event_text, nullptr,
             EV_TAG),
    obj_attr("class", "Event class", VK_STRING, 0, get_event_text, nullptr, EV_CLASS),
    obj_attr("id", "Event ID", VK_STRING, 0, get_event_text, nullptr, EV_ID),
    obj_attr("text", "The request in text form", VK_STRING, 0, get_event_text, nullptr, EV_TEXT),
    obj_attr("request", "The request as a map", VK_MAP, 0, get_event_request),
    obj_attr("reply", "The reply as a map; empty until one arrives", VK_MAP, 0, get_event_reply),
    obj_attr("errn", "keyErrorNumber from the reply; 0 means success", VK_INT, 8, get_event_errn),
    obj_attr("error", "Why the event failed, when it did", VK_STRING, 0, get_event_error),
    obj_attr("return_id", "The return ID that correlates the reply", VK_UINT, 4,
             get_event_return_id),
};

const obj_class_t event_class = {.name = "aevt_event",
                                 .members = event_members,
                                 .count = sizeof event_members / sizeof event_members[0],
                                 .doc = "One Apple event sent from the host"};

obj_node_t *events_at(obj_node_t *, int index)
{
    // The collection declares a fixed number of slots, so indexes beyond the events made so far
    // are expected here and give null.
    if (!module || index < 0 || index >= AEVT_EVENTS || !current->events[index].used)
        return nullptr;
    return obj_set_at(&module->event_nodes, index, nullptr);
}

obj_node_t *events_lookup(obj_node_t *node, const char *key)
{
    // Untagged events store an empty tag, so an empty key would match the first of them.
    if (!key || !*key)
        return nullptr;
    // With a duplicate tag the lowest index wins, which is the oldest event. Tags are stored cut
    // to 32 characters, so a longer key finds nothing.
    for (const aevt_event_t &ev : current->events)
        if (ev.used && !std::strcmp(ev.tag, key))
            return events_at(node, ev.index);
    return nullptr;
}

const obj_collection_desc_t events_desc = {
    .collection = {.element_class = &event_class,
                   .by_index = {.get = events_at},
                   .count = AEVT_EVENTS,
                   .by_key = {.lookup = events_lookup}},
    .class_name = "aevt_events",
    .class_doc = "Apple events sent from the host, by index or by tag",
    .entries_doc = "The events sent from the host, by index or by tag"};

// ---- Inbox -----------------------------------------------------------------------

aevt_inbox_entry_t *entry_of(obj_node_t *node)
{
    int index = obj_index(node);
    if (index < 0 || index >= AEVT_INBOX || !current->inbox[index].used)
        return nullptr;
    return &current->inbox[index];
}

enum entry_field_t {
    IN_SENDER,
    IN_CLASS,
    IN_ID,
    IN_TEXT,
    IN_ERROR,
};

void get_entry_text(value_t *out, obj_node_t *node, const obj_member_t *member)
{
    const aevt_inbox_entry_t *entry = entry_of(node);
    const char *text = "";
    if (entry) {
        switch (member->user) {
        case IN_SENDER:
            text = entry->sender;
            break;
        case IN_CLASS:
            text = entry->cls;
            break;
        case IN_ID:
            text = entry->id;
            break;
        case IN_TEXT:
            text = entry->text ? entry->text : "";
            break;
        default:
            // The default case serves IN_ERROR: the message sits in the error value kept in place
            // of the event, and the text is empty when decoding worked.
            text = entry->event.kind == VK_ERROR ? entry->event.err : "";
            break;
        }
    }
    *out = val_str(text);
}

void get_entry_event(value_t *out, obj_node_t *node, const obj_member_t *)
{
    const aevt_inbox_entry_t *entry = entry_of(node);
    *out = entry ? map_copy(&entry->event) : val_map(nullptr, 0);
}

const obj_member_t entry_members[] = {
    obj_attr("sender", "The port the event came from", VK_STRING, 0, get_entry_text, nullptr,
             IN_SENDER),
    obj_attr("class", "Event class", VK_STRING, 0, get_entry_text, nullptr, IN_CLASS),
    obj_attr("id", "Event ID", VK_STRING, 0, get_entry_text, nullptr, IN_ID),
    obj_attr("event", "The decoded event as a map", VK_MAP, 0, get_entry_event),
    obj_attr("text", "The event in text form", VK_STRING, 0, get_entry_text, nullptr, IN_TEXT),
    obj_attr("error", "Why the event could not be decoded, if it could not", VK_STRING, 0,
             get_entry_text, nullptr, IN_ERROR),
};

const obj_class_t entry_class = {.name = "aevt_inbox_entry",
                                 .members = entry_members,
                                 .count = sizeof entry_members / sizeof entry_members[0],
                                 .doc = "One Apple event a guest sent to the host"};

obj_node_t *inbox_at(obj_node_t *, int index)
{
    if (!module || index < 0 || index >= AEVT_INBOX || !current->inbox[index].used)
        return nullptr;
    return obj_set_at(&module->inbox_nodes, index, nullptr);
}

void method_clear(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    // The received and dropped counters are left alone, and the next event starts again at index
    // 0.
    clear_inbox(current);
    *out = val_none();
}

const obj_member_t inbox_members[] = {
    obj_method("clear", "Forget every event guests have sent us, making room for more", nullptr, 0,
               VK_NONE, method_clear),
};

const obj_collection_desc_t inbox_desc = {.collection = {.element_class = &entry_class,
                                                         .by_index = {.get = inbox_at},
                                                         .count = AEVT_INBOX},
                                          .class_name = "aevt_inbox",
                                          .class_doc = "Apple events the guest sent to the host",
                                          .entries_doc = "The events guests sent, by index",
                                          .extra_members = inbox_members,
                                          .extra_count = 1};

// ---- Statistics ------------------------------------------------------------------

void get_stat(value_t *out, obj_node_t *, const obj_member_t *member)
{
    *out = val_uint(8, current->stats[member->user]);
}

// The last argument of each row selects the counter that get_stat returns.
const obj_member_t stats_members[] = {
    obj_attr("sent", "Events put on the wire", VK_UINT, 8, get_stat, nullptr, STAT_SENT),
    obj_attr("replied", "Events that came back answered", VK_UINT, 8, get_stat, nullptr,
             STAT_REPLIED),
    obj_attr("errors", "Events that failed", VK_UINT, 8, get_stat, nullptr, STAT_ERRORS),
    obj_attr("timeouts", "Events whose instruction budget ran out", VK_UINT, 8, get_stat, nullptr,
             STAT_TIMEOUTS),
    obj_attr("received", "Events guests sent us", VK_UINT, 8, get_stat, nullptr, STAT_RECEIVED),
    obj_attr("auto_replies", "Automatic replies we sent", VK_UINT, 8, get_stat, nullptr,
             STAT_AUTO_REPLIES),
    obj_attr("malformed", "Blocks discarded as no high-level event", VK_UINT, 8, get_stat, nullptr,
             STAT_MALFORMED),
    obj_attr("dropped", "Events received with the inbox full: answered, not kept", VK_UINT, 8,
             get_stat, nullptr, STAT_DROPPED),
};

const obj_class_t stats_class = {.name = "aevt_stats",
                                 .members = stats_members,
                                 .count = sizeof stats_members / sizeof stats_members[0],
                                 .doc = "Counters of the Apple events service"};

}  // namespace

// ---- Module life -----------------------------------------------------------------

aevt_module_t *aevt_create(void)
{
    // A second call returns the existing module and neither claims the port nor publishes it
    // again.
    if (module)
        return module;
    module = static_cast<aevt_module_t *>(std::calloc(1, sizeof(aevt_module_t)));
    if (!module)
        return nullptr;
    module->event_nodes = obj_set_t{.cls = &event_class, .name = "event"};
    module->inbox_nodes = obj_set_t{.cls = &entry_class, .name = "entry"};
    // The callbacks are set before the port is published, so a guest that connects straight away
    // already has someone to talk to.
    link->set_owner(&owner_ops, nullptr);
    char message[kMessage] = "";
    // Not fatal: the module is still returned, and the port can be published later through enabled
    // or port_name.
    if (link->set_port_name(nullptr, true, message, sizeof message) != 0)
        log_printf(cat(), 2, "AE: the host port could not be published — %s", message);
    return module;
}

aevt_state_t *aevt_state_create(void)
{
    auto *state = static_cast<aevt_state_t *>(std::calloc(1, sizeof(aevt_state_t)));
    // IDs start at 1, which leaves 0 as the return ID shown for a node without an event.
    if (state)
        state->next_return_id = 1;
    return state;
}

void aevt_state_delete(aevt_state_t *state)
{
    if (!state)
        return;
    // Detached first, so that current is not left pointing at freed memory. That already empties
    // the state, and emptying it again below finds no used slots.
    if (current == state)
        aevt_set_stack(nullptr);
    empty_state(state);
    std::free(state);
}

void aevt_set_stack(aevt_state_t *state)
{
    // Only a detach empties the old state. Switching directly from one state to another leaves the
    // first one's events and inbox intact.
    if (!state && current != &no_stack) {
        // The sessions are forgotten, not closed; no event is failed and no counter moves.
        for (aevt_event_t &ev : current->events)
            ev.session = nullptr;
        empty_state(current);
    }
    current = state ? state : &no_stack;
}

// The table is kept by address and must outlive its use. To have the owner and the host port set
// up through a replacement, install it before aevt_create, which makes those calls only once.
void aevt_set_link(const aevt_link_t *replacement)
{
    link = replacement ? replacement : &default_link;
}

const ppc_owner_ops_t *aevt_owner_ops(void)
{
    return &owner_ops;
}

void aevt_register_objects(obj_node_t *parent)
{
    obj_node_t *node = obj_new_child(parent, &aevt_class, nullptr, "aevt", "Apple Events", 0);
    if (!node)
        return;
    obj_node_t *events = obj_new_collection(&events_desc, nullptr, "events");
    obj_node_t *inbox = obj_new_collection(&inbox_desc, nullptr, "inbox");
    // Each child is optional: if one cannot be created, the others are still attached.
    if (events) {
        obj_set_order(events, 1);
        obj_attach(node, events);
    }
    if (inbox) {
        obj_set_order(inbox, 2);
        obj_attach(node, inbox);
    }
    if (obj_node_t *stats = obj_new_child(node, &stats_class, nullptr, "stats", nullptr, 3))
        obj_set_category(stats, OBJ_CATEGORY_ADVANCED);
    // The sets are bound only if the module exists by now, so aevt_create has to run before this
    // function.
    if (module) {
        if (events)
            obj_set_bind(&module->event_nodes, events);
        if (inbox)
            obj_set_bind(&module->inbox_nodes, inbox);
    }
}
