/*
 * Runs program-linking sessions over ADSP connections, both for links the host opens and for links
 * that arrive at its advertised port. Browsing looks up machines through NBP and opens a short
 * listing session to each, which fills the port table that opening a link later searches by name.
 * ADSP callbacks find the session by its connection, gather bytes until end of message, and pass
 * the whole message to a dispatcher driven by session state. Sessions and ports belong to the
 * active stack's record, while the port name and owner callbacks sit in one module record that
 * must exist before connections arrive.
 */
#include "core/network/ppc_linking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/network/adsp.h"
#include "core/network/appletalk.h"
#include "core/network/atalk_bytes.h"
#include "core/network/atalk_control.h"
#include "core/object/log.h"

// The arguments are evaluated only when the level is enabled, so they must not have side effects.
#define PPC_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(ppc_log()) >= (level))                                                       \
            log_printf(ppc_log(), (level), __VA_ARGS__);                                           \
    } while (0)

namespace {

constexpr const char *kType = "PPCToolBox";
constexpr int kLprtLength = 114;

// One record for the whole process. It holds the host port's name, enabled flag and owner
// callbacks, and it survives a change of stack, unlike the sessions and ports.
ppc_module_t *module;
ppc_state_t static_state;
// Never null: with no stack attached it points at static_state, so loops over sessions and ports
// need no check. No session is ever allocated in static_state.
ppc_state_t *active = &static_state;

log_category_t *ppc_log()
{
    // Looked up on the first call and kept for later ones.
    static log_category_t *c = log_category_get("ppctoolbox");
    return c;
}

// Indexed by the code that follows an SREJ tag. The codes refuse() sends from here use the same
// numbering: 2 for an unknown port, 3 for a named user, 7 for linking switched off. Entry 0 also
// serves codes past the end, so reordering the table changes what users are told.
const char *const kRejectReasons[] = {
    "the far side rejected the session",
    "that program is not shared over the network",
    "there is no such program-linking port on that machine",
    "the guest user is not known to that machine",
    "authentication failed",
    "that machine has no program waiting for a link",
    "guest program linking is not enabled on that machine",
    "program linking is switched off on that machine",
};

// Copies at most limit bytes and cuts further if the buffer is smaller, so the result is always
// terminated. With size 33 and limit 32 a 40-character name keeps its first 32. A null text gives
// an empty string; size must be at least 1.
void copy_text(char *out, size_t size, const char *text, size_t limit)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n > limit)
        n = limit;
    if (n >= size)
        n = size - 1;
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}

// A length byte and up to 32 characters.
void put_name(uint8_t *out, const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n > 32)
        n = 32;
    out[0] = (uint8_t)n;
    if (n)
        std::memcpy(out + 1, text, n);
}

// Reads a length byte and its characters into a buffer of at least 33 bytes. A length byte above
// 32 is cut to 32, so a bad record cannot overrun out.
void get_name(const uint8_t *in, char *out)
{
    size_t n = in[0] > 32 ? 32 : in[0];
    std::memcpy(out, in + 1, n);
    out[n] = 0;
}

// The name and type text of a port name record.
void read_port_rec(const uint8_t *rec, char *name, char *type)
{
    // The name field starts at offset 2 and the 16-bit kind at offset 36. Kind 2 means the type is
    // a counted string at 38; otherwise bytes 38 to 45 are two four-character codes, shown as
    // "abcd/efgh". Both outputs need 33 bytes.
    get_name(rec + 2, name);
    if (atalk_get16(rec + 36) == 2)
        get_name(rec + 38, type);
    else
        std::snprintf(type, 33, "%.4s/%.4s", reinterpret_cast<const char *>(rec + 38),
                      reinterpret_cast<const char *>(rec + 42));
}

// Asked for afresh on every call instead of being cached, because the ADSP state can change with
// the stack. It can be null, which is why the listening paths test it first.
adsp_endpoint_t *endpoint()
{
    return adsp_state();
}

// Maps an ADSP callback back to its session. Ended sessions have used and conn cleared, so a late
// callback for one finds nothing and is ignored.
ppc_session_t *find_by_conn(adsp_conn_t *conn)
{
    for (ppc_session_t &s : active->sessions)
        if (s.used && s.conn == conn)
            return &s;
    return nullptr;
}

// Takes the first free slot, resets it and gives it a message buffer. Returns null when no stack
// is attached, when memory runs out or when the table is full. The reset happens here and not at
// the end of a session, so an ended record stays readable until its slot is reused.
ppc_session_t *ppctoolbox_session_alloc()
{
    if (active == &static_state)
        return nullptr;
    for (ppc_session_t &s : active->sessions) {
        if (s.used)
            continue;
        uint32_t slot = (uint32_t)(&s - active->sessions);
        s = ppc_session_t{};
        s.used = 1;
        s.slot = slot;
        s.id = active->next_session_id++;
        s.buffer = static_cast<uint8_t *>(std::malloc(PPC_MESSAGE_MAX));
        if (!s.buffer) {
            s.used = 0;
            return nullptr;
        }
        return &s;
    }
    PPC_LOG(2, "PPC: session table full");
    return nullptr;
}

// Sends one complete message: the final true marks its end, which is what makes the receiver act
// on it. Returns -1 without counting the bytes if the connection is gone or the write fails.
int ppctoolbox_queue_message(ppc_session_t *s, const uint8_t *bytes, int length)
{
    if (!s->conn)
        return -1;
    if (adsp_write(endpoint(), s->conn, bytes, length, true) < 0) {
        PPC_LOG(2, "PPC: session %u could not queue a %d-byte message", (unsigned)s->id, length);
        return -1;
    }
    s->bytes_out += (uint64_t)length;
    return 0;
}

// Builds an eight-byte message, a four-character tag followed by a 32-bit code. The tag must have
// at least four characters.
int send_code(ppc_session_t *s, const char *tag, uint32_t code)
{
    uint8_t m[8];
    std::memcpy(m, tag, 4);
    atalk_put32(m + 4, code);
    return ppctoolbox_queue_message(s, m, 8);
}

// By node, then socket, then name in byte order.
bool ppctoolbox_port_compare(const ppc_port_t &a, const ppc_port_t &b)
{
    if (a.node != b.node)
        return a.node < b.node;
    if (a.socket != b.socket)
        return a.socket < b.socket;
    return std::strcmp(a.name, b.name) < 0;
}

// Sorting moves entries, so a pointer or index into the port table must not be kept across this
// call. Lookups search by name each time.
void sort_ports()
{
    if (active->port_count >= 2)
        std::sort(active->ports, active->ports + active->port_count, ppctoolbox_port_compare);
}

// The rejection is queued before the session ends, since ending it drops the connection. The owner
// is not told, because it never heard of this session through its opened callback.
void refuse(ppc_session_t *s, uint32_t reason, const char *text)
{
    active->stats[PPC_STAT_SESSIONS_REFUSED]++;
    PPC_LOG(3, "PPC: rejecting a session request, reason %u", reason);
    send_code(s, "SREJ", reason);
    ppctoolbox_session_end(s, text, false);
}

// Answers an incoming SREQ. The checks run in order: length, port enabled, target name, guest
// user. The first failure refuses the session, and only a request that passes all of them is
// accepted and announced to the owner.
void ppctoolbox_session_request(ppc_session_t *s, const uint8_t *m, int length)
{
    if (length < PPC_SREQ_LENGTH) {
        refuse(s, 2, "the session request was short");
        return;
    }
    char req_name[33], req_type[33], target_name[33], target_type[33], user[33];
    // The requester's record is at offset 8, the target's at 80 and the user name at 256. The
    // length test above has to come first because these reads trust the offsets.
    read_port_rec(m + 8, req_name, req_type);
    read_port_rec(m + 80, target_name, target_type);
    get_name(m + 256, user);
    if (!module->enabled) {
        refuse(s, 7, "program linking is switched off here");
        return;
    }
    if (std::strcmp(target_name, module->host_port_name) != 0) {
        PPC_LOG(3, "PPC: session request for unknown port '%s' (we are '%s')", target_name,
                module->host_port_name);
        refuse(s, 2, "no such port here");
        return;
    }
    // An empty user name is what marks a guest link.
    if (user[0]) {
        refuse(s, 3, "only guest links are accepted here");
        return;
    }
    // A requester that gives no name is recorded under the name of the port it asked for.
    copy_text(s->port_name, sizeof s->port_name, req_name[0] ? req_name : target_name, 32);
    s->state = PPC_SESSION_OPEN;
    active->stats[PPC_STAT_SESSIONS_OPENED]++;
    PPC_LOG(3, "PPC: accepted a guest session from '%s' on node %u", s->port_name, s->peer_node);
    if (send_code(s, "SAPT", 0) != 0) {
        ppctoolbox_session_end(s, "the acceptance could not be sent", true);
        return;
    }
    if (s->ops && s->ops->opened)
        s->ops->opened(s->user, s);
}

// Sends one entry for the host port if it is enabled, then an LRSP trailer with the number of
// entries. A disabled port therefore gives a valid empty list with count 0. The zeroed byte 1 of
// the entry tells the reader that no authentication is needed.
void answer_port_list(ppc_session_t *s)
{
    uint16_t count = 0;
    if (module->enabled) {
        uint8_t info[PPC_PORT_INFO] = {};
        ppctoolbox_port_rec(info + 2, module->host_port_name, kType);
        ppctoolbox_queue_message(s, info, PPC_PORT_INFO);
        count = 1;
    }
    uint8_t end[6] = {'L', 'R', 'S', 'P'};
    atalk_put16(end + 4, count);
    ppctoolbox_queue_message(s, end, 6);
}

// Takes the messages of a listing session. Blocks of whole entries add to the port table, and the
// one starting with LRSP ends the list and the session. The trailer is tested first because it is
// not made of entries.
void list_reply(ppc_session_t *s, const uint8_t *m, int length)
{
    if (length >= 4 && std::memcmp(m, "LRSP", 4) == 0) {
        int count = length >= 6 ? atalk_get16(m + 4) : s->ports_listed;
        PPC_LOG(3, "PPC: '%s' listed %d port(s)", s->machine_name, count);
        sort_ports();
        ppctoolbox_session_end(s, "the port list is complete", false);
        return;
    }
    if (length % PPC_PORT_INFO) {
        ppctoolbox_session_end(s, "the port list reply was not a whole number of entries", false);
        return;
    }
    for (int at = 0; at < length; at += PPC_PORT_INFO) {
        char name[33], type[33];
        read_port_rec(m + at + 2, name, type);
        if (!name[0])
            continue;
        bool auth = m[at + 1] != 0;
        // Machine and name together identify a port, so the same name on two machines gives two
        // entries, while a repeated answer refreshes the address, type and authentication flag of
        // the old one.
        ppc_port_t *known = nullptr;
        for (int i = 0; i < active->port_count; i++)
            if (std::strcmp(active->ports[i].machine, s->machine_name) == 0 &&
                std::strcmp(active->ports[i].name, name) == 0)
                known = &active->ports[i];
        if (known) {
            known->node = s->peer_node;
            known->socket = s->peer_socket;
            known->auth_required = auth;
            copy_text(known->type, sizeof known->type, type, 32);
        } else if (active->port_count < PPC_PORTS) {
            ppc_port_t &p = active->ports[active->port_count++];
            p = ppc_port_t{};
            copy_text(p.name, sizeof p.name, name, 32);
            copy_text(p.type, sizeof p.type, type, 32);
            copy_text(p.machine, sizeof p.machine, s->machine_name, 96);
            p.node = s->peer_node;
            p.socket = s->peer_socket;
            p.auth_required = auth;
            PPC_LOG(3, "PPC: discovered port '%s' (%s) on '%s' at %u:%u", p.name, p.type, p.machine,
                    p.node, p.socket);
        } else {
            PPC_LOG(2, "PPC: port table full, dropping '%s'", name);
        }
        s->ports_listed++;
    }
    sort_ports();
}

// Dispatches one complete message by session state. The session may be over when this returns, so
// the caller must not rely on it afterwards.
void handle_message(ppc_session_t *s, const uint8_t *m, int length)
{
    // Must come before the state tests: a listing session stays in PPC_CONNECTING, where its
    // replies would otherwise be taken for an incoming first message.
    if (s->list) {
        list_reply(s, m, length);
        return;
    }
    if (s->state == PPC_SESSION_OPEN) {
        // A short block is counted and dropped, but the session stays open. A block of exactly
        // PPC_BLOCK_HEADER bytes is valid and reaches the owner with a body length of 0.
        if (length < PPC_BLOCK_HEADER) {
            active->stats[PPC_STAT_MALFORMED]++;
            PPC_LOG(3, "PPC: session %u sent a %d-byte block, shorter than its header",
                    (unsigned)s->id, length);
            return;
        }
        active->stats[PPC_STAT_BLOCKS_IN]++;
        if (s->ops && s->ops->message)
            s->ops->message(s->user, s, atalk_get32(m), atalk_get32(m + 4), atalk_get32(m + 8),
                            m + PPC_BLOCK_HEADER, length - PPC_BLOCK_HEADER);
        return;
    }
    if (s->state == PPC_REQUESTED) {
        if (length < 4) {
            ppctoolbox_session_end(s, "the far side answered with a runt block", true);
            return;
        }
        // An answer of 4 to 7 bytes has a tag but no code, so the code counts as 0. An SREJ with
        // code 5 gives the sixth reason in the table, and one with code 9 falls back to the first.
        uint32_t code = length >= 8 ? atalk_get32(m + 4) : 0;
        if (std::memcmp(m, "SAPT", 4) == 0) {
            s->state = PPC_SESSION_OPEN;
            active->stats[PPC_STAT_SESSIONS_OPENED]++;
            PPC_LOG(3, "PPC: session %u to '%s' accepted", (unsigned)s->id, s->port_name);
            if (s->ops && s->ops->opened)
                s->ops->opened(s->user, s);
        } else if (std::memcmp(m, "SREJ", 4) == 0) {
            active->stats[PPC_STAT_SESSIONS_REJECTED]++;
            ppctoolbox_session_end(s, code < 8 ? kRejectReasons[code] : kRejectReasons[0], true);
        } else if (std::memcmp(m, "UREJ", 4) == 0) {
            active->stats[PPC_STAT_SESSIONS_REJECTED]++;
            char reason[64];
            std::snprintf(reason, sizeof reason, "the program refused the link (code %u)", code);
            ppctoolbox_session_end(s, reason, true);
        } else if (std::memcmp(m, "ACNT", 4) == 0) {
            active->stats[PPC_STAT_SESSIONS_REJECTED]++;
            ppctoolbox_session_end(
                s, "that port requires an authenticated link, which is not implemented", true);
        } else {
            ppctoolbox_session_end(s, "the far side is not speaking the PPC session protocol",
                                   true);
        }
        return;
    }
    // Only sessions accepted by the listener get here; their first message decides whether the far
    // side wants a link or a port list.
    if (s->state == PPC_CONNECTING) {
        if (length >= 4 && std::memcmp(m, "SREQ", 4) == 0)
            ppctoolbox_session_request(s, m, length);
        else if (length >= 4 && std::memcmp(m, "LPRT", 4) == 0)
            answer_port_list(s);
        else
            ppctoolbox_session_end(s, "the first message was not a session or list request", false);
    }
}

// ---- ADSP callbacks ---------------------------------------------------------------------

void ppctoolbox_connected(void *, adsp_conn_t *conn)
{
    // Sends the opening message of a host-initiated session: LPRT for a listing, SREQ for a link.
    ppc_session_t *s = find_by_conn(conn);
    if (!s || !s->initiator)
        return;
    if (s->list) {
        uint8_t m[kLprtLength] = {'L', 'P', 'R', 'T'};
        atalk_put16(m + 4, 0);
        atalk_put16(m + 6, PPC_PORTS);
        ppctoolbox_port_rec(m + 8, "=", "=");
        if (ppctoolbox_queue_message(s, m, kLprtLength) != 0)
            ppctoolbox_session_end(s, "the port list request could not be sent", false);
        return;
    }
    s->state = PPC_REQUESTED;
    uint8_t m[PPC_SREQ_LENGTH] = {'S', 'R', 'E', 'Q'};
    ppctoolbox_port_rec(m + 8, module->host_port_name, kType);
    // The type comes from the port table and stays empty if a newer browse has emptied the table
    // since the session was opened.
    const char *type = "";
    for (int i = 0; i < active->port_count; i++)
        if (std::strcmp(active->ports[i].name, s->port_name) == 0) {
            type = active->ports[i].type;
            break;
        }
    ppctoolbox_port_rec(m + 80, s->port_name, type);
    atalk_put16(m + 152, 1);
    // The name fields are 34 bytes apart, at 154, 188 and 222. The next one, at 256, is left zero:
    // it is the user name, and empty means a guest.
    put_name(m + 154, module->host_port_name);
    put_name(m + 188, kType);
    put_name(m + 222, "*");
    if (ppctoolbox_queue_message(s, m, PPC_SREQ_LENGTH) != 0)
        ppctoolbox_session_end(s, "the session request could not be sent", true);
}

void ppctoolbox_receive(void *, adsp_conn_t *conn, const uint8_t *bytes, int length, int eom)
{
    ppc_session_t *s = find_by_conn(conn);
    if (!s || !s->buffer)
        return;
    if (length > 0) {
        // Checked before the copy, so the total never exceeds the buffer. Fragments of 300 and 200
        // bytes, with the end mark on the second, become one 500-byte message.
        if (s->length + length > PPC_MESSAGE_MAX) {
            ppctoolbox_session_end(s, "the far side sent a message larger than we will reassemble",
                                   true);
            return;
        }
        std::memcpy(s->buffer + s->length, bytes, (size_t)length);
        s->length += length;
        s->bytes_in += (uint64_t)length;
    }
    if (!eom)
        return;
    // The finished message is detached and the session gets a new buffer before handling, because
    // handling may end the session and free s->buffer while the message is still being read.
    uint8_t *message = s->buffer;
    int message_length = s->length;
    s->buffer = static_cast<uint8_t *>(std::malloc(PPC_MESSAGE_MAX));
    s->length = 0;
    if (!s->buffer) {
        // Puts the old buffer back so that ending the session frees it, exactly once.
        s->buffer = message;
        ppctoolbox_session_end(s, "out of memory reassembling a message", true);
        return;
    }
    handle_message(s, message, message_length);
    std::free(message);
}

void ppctoolbox_closed(void *, adsp_conn_t *conn, const char *reason)
{
    ppc_session_t *s = find_by_conn(conn);
    if (!s)
        return;
    // The connection is already closed, so it is cleared first to keep the session end from
    // closing it again.
    s->conn = nullptr;
    ppctoolbox_session_end(s, reason ? reason : "the connection closed", true);
}

// Returns true when the connection may proceed, despite the name: the result is simply whether the
// host port is enabled.
bool ppctoolbox_refuse(void *, const ddp_addr_t *peer)
{
    if (!module->enabled)
        PPC_LOG(3, "PPC: refusing a connection from node %u — the host port is off",
                peer ? peer->node : 0u);
    return module->enabled != 0;
}

// Gives an incoming connection a session that waits in PPC_CONNECTING for its first message. The
// owner callbacks are copied now, so a later change of owner affects only new sessions.
void ppctoolbox_accept(void *, adsp_conn_t *conn)
{
    if (find_by_conn(conn))
        return;
    ppc_session_t *s = ppctoolbox_session_alloc();
    if (!s) {
        adsp_close(endpoint(), conn, "no PPC session slot is free");
        return;
    }
    const ddp_addr_t *peer = adsp_connection_peer(conn);
    s->conn = conn;
    s->initiator = 0;
    s->state = PPC_CONNECTING;
    s->list = 0;
    s->peer_node = peer->node;
    s->peer_socket = peer->socket;
    s->ops = module->owner_ops;
    s->user = module->owner_user;
    PPC_LOG(4, "PPC: connection from node %u accepted as session %u", s->peer_node,
            (unsigned)s->id);
}

constexpr adsp_ops_t kInitiatorOps = {nullptr, ppctoolbox_connected, ppctoolbox_receive, nullptr,
                                      ppctoolbox_closed};
constexpr adsp_ops_t kListenerOps = {ppctoolbox_refuse, ppctoolbox_accept, ppctoolbox_receive,
                                     nullptr, ppctoolbox_closed};

// Opens the ADSP connection of a host-initiated session.
bool connect(ppc_session_t *s)
{
    const ddp_addr_t peer = {0, s->peer_node, s->peer_socket};
    s->conn = adsp_open(endpoint(), &peer, s->local_socket, &kInitiatorOps, nullptr);
    if (s->conn)
        return true;
    ppctoolbox_session_end(s, "no ADSP connection was available", false);
    return false;
}

}  // namespace

// ---- Module life -------------------------------------------------------------------------

ppc_module_t *ppctoolbox_create(void)
{
    if (module)
        return module;
    module = new (std::nothrow) ppc_module_t{};
    if (module)
        copy_text(module->host_port_name, sizeof module->host_port_name, "tq-host", 96);
    return module;
}

ppc_state_t *ppctoolbox_state_create(void)
{
    auto *state = static_cast<ppc_state_t *>(std::calloc(1, sizeof(ppc_state_t)));
    // Ids start at 1 in each stack's record.
    if (state)
        state->next_session_id = 1;
    return state;
}

// Frees the buffers without closing connections or calling owners. To shut sessions down properly,
// detach the stack first with ppctoolbox_set_stack(nullptr).
void ppctoolbox_state_delete(ppc_state_t *state)
{
    if (!state)
        return;
    if (state == active)
        active = &static_state;
    for (ppc_session_t &s : state->sessions)
        std::free(s.buffer);
    std::free(state);
}

// Attaching a stack opens the listening socket on its endpoint if the port is enabled. Detaching
// closes the sessions while the old record is still active, since the close walks the active one,
// then empties the browse results and falls back to static_state.
void ppctoolbox_set_stack(ppc_state_t *state)
{
    if (state) {
        active = state;
        if (module && module->enabled && endpoint() && ppctoolbox_listen() != 0)
            PPC_LOG(1, "PPC: the host port cannot accept sessions on this machine");
        return;
    }
    if (active == &static_state)
        return;
    ppctoolbox_close_all("the emulated machine is going away");
    active->browsing = 0;
    active->browse_host_count = 0;
    active->port_count = 0;
    std::memset(active->ports, 0, sizeof active->ports);
    active = &static_state;
}

// Ends both incoming and host-initiated sessions, and calls no owner callbacks.
void ppctoolbox_close_all(const char *reason)
{
    for (ppc_session_t &s : active->sessions)
        if (s.used)
            ppctoolbox_session_end(&s, reason ? reason : "closed locally", false);
}

ppc_state_t *ppctoolbox_active(void)
{
    return active;
}

// ---- Owner calls ---------------------------------------------------------------------

void ppctoolbox_set_owner(const ppc_owner_ops_t *ops, void *user)
{
    if (!module)
        return;
    module->owner_ops = ops;
    module->owner_user = user;
}

ppc_module_t *ppctoolbox_module(void)
{
    return module;
}

bool ppctoolbox_port_enabled(void)
{
    return module && module->enabled;
}

int ppctoolbox_listen(void)
{
    // Drops an earlier listener first, so calling this again replaces it.
    adsp_unlisten(endpoint(), PPC_HOST_SOCKET);
    return adsp_listen(endpoint(), PPC_HOST_SOCKET, &kListenerOps, nullptr);
}

// Renames, enables or withdraws the host port; an empty name keeps the present one. Returns 0, or
// -1 with a text in message when the name or the registration is refused or the socket cannot be
// opened.
int ppctoolbox_set_port_name(const char *name, int enable, char *message, size_t size)
{
    if (!module)
        return -1;
    char wanted[97];
    copy_text(wanted, sizeof wanted, name && *name ? name : module->host_port_name, 96);
    if (atalk_name_check("port name", wanted, message, size) != 0)
        return -1;
    if (!enable) {
        // The name is withdrawn and enabled cleared before the sessions are closed, so no new link
        // is accepted in the meantime.
        nbp_unregister(&module->registration);
        copy_text(module->host_port_name, sizeof module->host_port_name, wanted, 96);
        module->enabled = 0;
        ppctoolbox_close_all("the host program-linking port was withdrawn");
        if (endpoint())
            adsp_unlisten(endpoint(), PPC_HOST_SOCKET);
        return 0;
    }
    if (nbp_register_checked(&module->registration, "port name", wanted, kType, PPC_HOST_SOCKET,
                             true, message, size) != 0)
        return -1;
    copy_text(module->host_port_name, sizeof module->host_port_name, wanted, 96);
    // A port that is already enabled is only renamed, and its listener and sessions carry on. If a
    // new listener fails, the registration is taken back so that no unreachable port is
    // advertised.
    if (!module->enabled && endpoint() && ppctoolbox_listen() != 0) {
        nbp_unregister(&module->registration);
        if (message && size)
            std::snprintf(message, size, "%s", "the PPC listening socket could not be opened");
        return -1;
    }
    module->enabled = 1;
    PPC_LOG(3, "PPC: host port '%s' advertised as %s on socket %d", module->host_port_name, kType,
            PPC_HOST_SOCKET);
    return 0;
}

// Starts a link to a port found by browsing and returns before it is accepted. The owner later
// gets opened, or failed if the far side refuses. When null is returned no callback has been made,
// and message holds the reason.
ppc_session_t *ppctoolbox_open_session(const char *name, const ppc_owner_ops_t *ops, void *user,
                                       char *message, size_t size)
{
    auto fail = [&](const char *format, const char *arg) -> ppc_session_t * {
        if (message && size)
            std::snprintf(message, size, format, arg);
        return nullptr;
    };
    if (!name || !*name)
        return fail("%s", "no target port was named");
    const ppc_port_t *port = nullptr;
    // Stops at the first match. As the table is sorted by node and socket, a name shared by two
    // machines normally picks the lower node.
    for (int i = 0; i < active->port_count && !port; i++)
        if (std::strcmp(active->ports[i].name, name) == 0)
            port = &active->ports[i];
    if (!port)
        return fail("no program-linking port named '%s' has been discovered", name);
    if (port->auth_required)
        return fail("'%s' requires an authenticated link, which is not implemented", name);
    ppc_session_t *s = ppctoolbox_session_alloc();
    if (!s)
        return fail("%s", "no PPC session slot is free");
    s->initiator = 1;
    s->state = PPC_CONNECTING;
    s->list = 0;
    s->peer_node = port->node;
    s->peer_socket = port->socket;
    s->ops = ops;
    s->user = user;
    copy_text(s->port_name, sizeof s->port_name, name, 32);
    copy_text(s->machine_name, sizeof s->machine_name, port->machine, 32);
    s->local_socket = ppctoolbox_pick_socket();
    if (!connect(s))
        return fail("%s", "no ADSP connection was available");
    PPC_LOG(4, "PPC: session %u opening to '%s' on node %u", (unsigned)s->id, s->port_name,
            s->peer_node);
    return s;
}

// Sends three words and a body as one message on an open session, or returns -1.
int ppctoolbox_write(ppc_session_t *s, uint32_t word1, uint32_t word2, uint32_t word3,
                     const uint8_t *body, int length)
{
    // Room for the whole block is checked up front so that a header is not queued without its
    // body. A 100-byte body needs 101 bytes free beyond the header.
    if (!s || !s->used || length < 0 || length > PPC_BODY_MAX || s->state != PPC_SESSION_OPEN ||
        !s->conn || adsp_send_space(s->conn) < length + PPC_BLOCK_HEADER + 1)
        return -1;
    uint8_t header[PPC_BLOCK_HEADER];
    atalk_put32(header, word1);
    atalk_put32(header + 4, word2);
    atalk_put32(header + 8, word3);
    // Only the second write carries the end mark, so the receiver sees header and body as a single
    // message.
    if (adsp_write(endpoint(), s->conn, header, PPC_BLOCK_HEADER, false) < 0 ||
        adsp_write(endpoint(), s->conn, body, length, true) < 0)
        return -1;
    s->bytes_out += (uint64_t)length + PPC_BLOCK_HEADER;
    active->stats[PPC_STAT_BLOCKS_OUT]++;
    return 0;
}

void ppctoolbox_session_close(ppc_session_t *session, const char *reason)
{
    ppctoolbox_session_end(session, reason ? reason : "closed locally", false);
}

int ppctoolbox_session_state(const ppc_session_t *session)
{
    return session ? session->state : 0;
}

const char *ppctoolbox_session_port(const ppc_session_t *session)
{
    return session ? session->port_name : "";
}

// ---- Internals -------------------------------------------------------------------------

void ppctoolbox_session_end(ppc_session_t *s, const char *reason, bool tell)
{
    if (!s || !s->used)
        return;
    PPC_LOG(4, "PPC: session %u to '%s' ended — %s", (unsigned)s->id, s->port_name,
            reason ? reason : "closed");
    // State and connection are saved and the slot cleared before adsp_close, so a closed callback
    // from inside that call finds no session and cannot end it twice.
    int32_t was = s->state;
    adsp_conn_t *conn = s->conn;
    std::free(s->buffer);
    s->buffer = nullptr;
    s->used = 0;
    s->state = PPC_FREE;
    s->conn = nullptr;
    if (conn)
        adsp_close(endpoint(), conn, reason ? reason : "the PPC session ended");
    if (!tell || !s->ops)
        return;
    if (was == PPC_SESSION_OPEN) {
        if (s->ops->closed)
            s->ops->closed(s->user, s);
    } else if (s->ops->failed) {
        s->ops->failed(s->user, s, reason ? reason : "the session ended");
    }
}

// Returns the lowest socket in the range that no host-initiated session uses; with the first two
// taken, it gives the third. Incoming sessions do not count. If all are taken, the last one is
// shared.
uint8_t ppctoolbox_pick_socket(void)
{
    for (unsigned socket = PPC_FIRST_SOCKET; socket <= PPC_LAST_SOCKET; socket++) {
        bool taken = false;
        for (const ppc_session_t &s : active->sessions)
            if (s.used && s.initiator && s.local_socket == socket)
                taken = true;
        if (!taken)
            return (uint8_t)socket;
    }
    return PPC_LAST_SOCKET;
}

// Writes the counted-string form that read_port_rec() recognises by kind 2. The record is zeroed
// first, so unused bytes do not carry old data.
void ppctoolbox_port_rec(uint8_t *record, const char *name, const char *type)
{
    std::memset(record, 0, PPC_PORT_REC);
    put_name(record + 2, name);
    atalk_put16(record + 36, 2);
    put_name(record + 38, type);
}

// Empties the port table and starts a lookup. A return of 0 means only that the lookup was sent;
// ports appear later, as each machine answers its listing session.
int ppctoolbox_browse(char *message, size_t size)
{
    const char *format = "cannot browse for program-linking ports: %s";
    if (!atalk_enabled()) {
        if (message && size)
            std::snprintf(message, size, format, "the AppleTalk stack is detached from the link");
        return -1;
    }
    // Set before the lookup because answers are ignored while it is 0, and cleared again if the
    // lookup cannot be sent.
    active->browsing = 1;
    active->browse_host_count = 0;
    active->port_count = 0;
    std::memset(active->ports, 0, sizeof active->ports);
    active->stats[PPC_STAT_BROWSES]++;
    if (nbp_lookup("=", kType, "*", PPC_FIRST_SOCKET, ppctoolbox_browse_found, nullptr) != 0) {
        active->browsing = 0;
        if (message && size)
            std::snprintf(message, size, format, "the NBP lookup could not be sent");
        return -1;
    }
    return 0;
}

void ppctoolbox_browse_found(void *, const nbp_entry_info_t *e)
{
    // Skips this host's own entry and stops once the host table is full. A machine answering twice
    // from the same node and socket is listed only once.
    if (!active->browsing || !e || e->node == ATALK_HOST_NODE ||
        active->browse_host_count >= PPC_BROWSE_HOSTS)
        return;
    for (int i = 0; i < active->browse_host_count; i++)
        if (active->browse_hosts[i].node == e->node && active->browse_hosts[i].socket == e->socket)
            return;
    ppc_browse_host_t &h = active->browse_hosts[active->browse_host_count++];
    copy_text(h.name, sizeof h.name, e->object, 96);
    h.node = (uint8_t)e->node;
    h.socket = (uint8_t)e->socket;
    PPC_LOG(3, "PPC: '%s' answers at %u:%u — asking for its ports", h.name, h.node, h.socket);
    ppc_session_t *s = ppctoolbox_session_alloc();
    if (!s)
        return;
    // The session gets no owner callbacks, so its outcome shows only in the port table and the
    // log.
    s->initiator = 1;
    s->state = PPC_CONNECTING;
    s->list = 1;
    s->peer_node = h.node;
    s->peer_socket = h.socket;
    copy_text(s->machine_name, sizeof s->machine_name, h.name, 32);
    copy_text(s->port_name, sizeof s->port_name, "(browse)", 32);
    s->local_socket = ppctoolbox_pick_socket();
    connect(s);
}
