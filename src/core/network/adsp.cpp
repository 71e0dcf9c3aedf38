/*
 * Runs ADSP connections over DDP datagrams, with a fixed table of connections and listeners in one
 * endpoint. Packets enter through adsp_receive, which hands opens to open_handshake and matches
 * the rest to a connection by its peer. Writes are queued, and adsp_send_pending cuts the queue
 * into packets as the peer's window allows. Each connection has three deadlines; the earliest one
 * arms a single timer, which leads back to adsp_timer_event. Client callbacks may close a
 * connection while it is being worked on, so code that goes on after one checks used again.
 */
#include "core/network/adsp.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/network/appletalk.h"
#include "core/network/atalk_bytes.h"
#include "core/network/atalk_stack.h"
#include "core/object/log.h"

// The arguments are evaluated only when the level is enabled, so they must have no side effects.
// The do/while form lets the macro stand as a single statement in an unbraced if/else, as
// adsp_receive uses it.
#define ADSP_LOG(level, ...)                                                                       \
    do {                                                                                           \
        if (log_level(adsp_log()) >= (level))                                                      \
            log_printf(adsp_log(), (level), __VA_ARGS__);                                          \
    } while (0)

namespace {

// Times are in nanoseconds: 2 s between open requests, 30 s of silence before a probe, 1 s before
// a retransmission. With four tries an unanswered open fails 8 s after the first request. With
// three probes a silent peer is dropped after 120 s.
constexpr uint64_t kOpenRetryNs = 2000000000ull;
constexpr uint64_t kConnectionNs = 30000000000ull;
constexpr uint64_t kRetransmitNs = 1000000000ull;
constexpr int kOpenTries = 4;
constexpr int kProbes = 3;
constexpr uint16_t kVersion = 0x0100;

// The two pointers are set and cleared together; the endpoint belongs to the state and is freed
// with it.
adsp_state_t *active_state;
adsp_endpoint_t *active_endpoint;

log_category_t *adsp_log()
{
    static log_category_t *c = log_category_get("adsp");
    return c;
}

// a - b >= 0 in 32-bit sequence arithmetic.
bool seq_ge(uint32_t a, uint32_t b)
{
    // Works across the wrap as long as the two numbers are less than 2^31 apart: a = 2 and b =
    // 0xFFFFFFFE differ by 4, so a counts as later.
    return (int32_t)(a - b) >= 0;
}

bool same_peer(const ddp_addr_t &a, const ddp_addr_t &b)
{
    return a.net == b.net && a.node == b.node && a.socket == b.socket;
}

uint64_t now(const adsp_endpoint_t *ep)
{
    return ep->clock ? ep->clock(ep->owner) : 0;
}

void reschedule(adsp_endpoint_t *ep)
{
    if (ep->reschedule)
        ep->reschedule(ep->owner, adsp_next_deadline(ep));
}

void adsp_transmit(adsp_endpoint_t *ep, const ddp_addr_t *peer, uint8_t local_socket, uint16_t cid,
                   uint32_t first, uint32_t next, uint16_t window, uint8_t descriptor,
                   const uint8_t *data, int length)
{
    // An oversized packet is dropped before it is counted or logged. adsp_send_pending cuts its
    // data to ADSP_DATA_MAX beforehand.
    if (length > ADSP_DATA_MAX || length < 0)
        return;
    uint8_t packet[ADSP_HEADER + ADSP_DATA_MAX];
    // Fields are big-endian: connection ID at 0, first sequence number at 2, next expected at 6,
    // window at 10, descriptor at 12. adsp_receive reads the same layout.
    atalk_put16(packet, cid);
    atalk_put32(packet + 2, first);
    atalk_put32(packet + 6, next);
    atalk_put16(packet + 10, window);
    packet[12] = descriptor;
    if (length)
        std::memcpy(packet + ADSP_HEADER, data, (size_t)length);
    ep->stats[ADSP_STAT_PACKETS_OUT]++;
    ADSP_LOG(7, "ADSP tx -> %u:%u sock=%u cid=0x%04X desc=0x%02X first=%u next=%u wdw=%u len=%d",
             peer->node, peer->socket, local_socket, cid, descriptor, first, next, window, length);
    if (ep->send)
        ep->send(ep->owner, peer, local_socket, packet, (size_t)(ADSP_HEADER + length));
}

// A packet of the connection with its usual header fields.
void send_plain(adsp_endpoint_t *ep, adsp_conn_t *c, uint8_t descriptor)
{
    adsp_transmit(ep, &c->peer, c->local_socket, c->local_cid, c->send_seq, c->recv_seq,
                  c->recv_wdw, descriptor, nullptr, 0);
}

void send_open(adsp_endpoint_t *ep, adsp_conn_t *c, uint8_t code)
{
    uint8_t params[8];
    atalk_put16(params, kVersion);
    // A request can't name the peer's connection ID yet, so it carries 0. The replies echo it,
    // which is how the other end finds its own connection through adsp_find_by_cid.
    atalk_put16(params + 2, code == ADSP_OPEN_REQ ? 0 : c->remote_cid);
    atalk_put32(params + 4, c->recv_attn_seq);
    adsp_transmit(ep, &c->peer, c->local_socket, c->local_cid, c->send_seq, c->recv_seq,
                  c->recv_wdw, (uint8_t)(ADSP_CONTROL | code), params, 8);
}

void adsp_send_deny(adsp_endpoint_t *ep, const ddp_addr_t *peer, uint8_t local_socket,
                    uint16_t requester_cid)
{
    // No connection stands behind a denial, so its own ID, sequence numbers and window are all 0;
    // the requester's ID in the parameters tells it which open failed. The counter also includes
    // denials received from peers.
    ep->stats[ADSP_STAT_OPEN_DENIALS]++;
    uint8_t params[8] = {};
    atalk_put16(params, kVersion);
    atalk_put16(params + 2, requester_cid);
    adsp_transmit(ep, peer, local_socket, 0, 0, 0, 0, ADSP_CONTROL | ADSP_OPEN_DENY, params, 8);
}

// Leaves ops, user, id and peer in place, because the closed callback runs after this and still
// needs them. The slot is wiped only when it is allocated again.
void release(adsp_conn_t *c)
{
    c->used = 0;
    c->state = ADSP_CLOSED;
    c->open_deadline = c->conn_deadline = c->retransmit_deadline = ADSP_NO_DEADLINE;
}

adsp_conn_t *adsp_connection_alloc(adsp_endpoint_t *ep)
{
    for (adsp_conn_t &c : ep->conns) {
        if (c.used)
            continue;
        // The slot index is worked out from the address and stored again after the memset wipes
        // it. The id comes from a running counter, so it differs between successive users of a
        // slot.
        uint32_t slot = (uint32_t)(&c - ep->conns);
        std::memset(&c, 0, sizeof c);
        c.used = 1;
        c.slot = slot;
        c.id = ep->next_id++;
        c.recv_wdw = ADSP_RECV_WINDOW;
        c.open_deadline = c.conn_deadline = c.retransmit_deadline = ADSP_NO_DEADLINE;
        return &c;
    }
    ADSP_LOG(2, "ADSP: connection table full");
    return nullptr;
}

adsp_conn_t *adsp_find_by_peer(adsp_endpoint_t *ep, const ddp_addr_t *peer, uint8_t socket,
                               uint16_t cid)
{
    // A remote_cid of 0 means the peer's ID is not known yet, so a connection still opening
    // matches whatever ID that peer sends. Callers that need an exact match must compare the ID
    // themselves.
    for (adsp_conn_t &c : ep->conns)
        if (c.used && c.state != ADSP_LISTENING && c.local_socket == socket &&
            same_peer(c.peer, *peer) && (c.remote_cid == cid || c.remote_cid == 0))
            return &c;
    return nullptr;
}

adsp_conn_t *adsp_find_by_cid(adsp_endpoint_t *ep, uint8_t socket, uint16_t cid)
{
    // adsp_new_cid never hands out 0, so 0 can't name a connection. Without this test it could
    // match one whose ID has not been assigned.
    if (!cid)
        return nullptr;
    for (adsp_conn_t &c : ep->conns)
        if (c.used && c.state != ADSP_LISTENING && c.local_socket == socket && c.local_cid == cid)
            return &c;
    return nullptr;
}

void adsp_connection_closed(adsp_conn_t *c, const char *reason)
{
    // A second close of the same connection does nothing, so the closed callback is not repeated.
    // Nothing is sent to the peer from here; adsp_close is the call that does that.
    if (!c || !c->used)
        return;
    ADSP_LOG(4, "ADSP: connection %d closed — %s", c->id, reason ? reason : "");
    release(c);
    if (c->ops && c->ops->closed)
        c->ops->closed(c->user, c, reason ? reason : "closed");
}

void adsp_send_pending(adsp_endpoint_t *ep, adsp_conn_t *c)
{
    if (c->state != ADSP_OPEN)
        return;
    // queue[i] and marks[i] belong to sequence number first_unacked + i, and end is the number
    // just past the last entry. An end-of-message mark takes up one entry and one sequence number.
    uint32_t end = c->first_unacked + (uint32_t)c->queue_length;
    while ((int32_t)(end - c->send_seq) > 0) {
        // send_wdw_seq is the last number the peer accepts, so room 0 still allows one. With
        // send_seq 100 and send_wdw_seq 109, room is 9 and n may be 10.
        int32_t room = (int32_t)(c->send_wdw_seq - c->send_seq);
        if (room < 0)
            break;
        uint32_t n = end - c->send_seq;
        if (n > (uint32_t)room + 1)
            n = (uint32_t)room + 1;
        if (n > (uint32_t)ADSP_DATA_MAX)
            n = ADSP_DATA_MAX;
        uint32_t i = c->send_seq - c->first_unacked;
        uint32_t data = 0, taken;
        bool eom = false;
        // A mark at the very front gives a packet with no data that carries only the end of
        // message, yet uses one sequence number.
        if (c->marks[i]) {
            eom = true;
            taken = 1;
        } else {
            data = n;
            // A packet stops at the first mark, so it never spans two messages. For "abc", mark,
            // "de" with enough window, the first packet has data 3 and taken 4, and the second has
            // data 2 and taken 2.
            for (uint32_t k = i + 1; k < i + n; k++)
                if (c->marks[k]) {
                    data = k - i;
                    eom = true;
                    break;
                }
            taken = data + (eom ? 1 : 0);
        }
        uint8_t descriptor = eom ? ADSP_EOM : 0;
        // Only the packet that empties the queue asks for an acknowledgement.
        if (c->send_seq + taken == end)
            descriptor |= ADSP_ACK_REQUEST;
        adsp_transmit(ep, &c->peer, c->local_socket, c->local_cid, c->send_seq, c->recv_seq,
                      c->recv_wdw, descriptor, c->queue + i, (int)data);
        c->send_seq += taken;
        c->bytes_out += data;
        ep->stats[ADSP_STAT_BYTES_OUT] += data;
    }
    if ((int32_t)(c->send_seq - c->first_unacked) > 0)
        c->retransmit_deadline = now(ep) + kRetransmitNs;
}

void adsp_process_ack(adsp_endpoint_t *ep, adsp_conn_t *c, uint32_t ack, uint16_t window)
{
    // An acknowledgement counts only between first_unacked and send_seq. Older ones and ones for
    // data not sent leave the queue alone.
    if (seq_ge(ack, c->first_unacked) && seq_ge(c->send_seq, ack)) {
        if (ack != c->first_unacked) {
            uint32_t n = ack - c->first_unacked;
            if (n > (uint32_t)c->queue_length)
                n = (uint32_t)c->queue_length;
            // Both arrays shift together so that index 0 stays first_unacked. With first_unacked
            // 100, ack 103 and five entries queued, three are dropped and two remain.
            std::memmove(c->queue, c->queue + n, (size_t)c->queue_length - n);
            std::memmove(c->marks, c->marks + n, (size_t)c->queue_length - n);
            c->queue_length -= (int32_t)n;
            c->first_unacked = ack;
        }
        c->retransmit_deadline = c->send_seq == ack ? ADSP_NO_DEADLINE : now(ep) + kRetransmitNs;
    }
    // The window edge only moves forward, so a late packet can't pull it back. Ack 103 with window
    // 10 permits numbers up to 112.
    uint32_t edge = ack + window - 1;
    if ((int32_t)(edge - c->send_wdw_seq) > 0)
        c->send_wdw_seq = edge;
}

void adsp_connection_opened(adsp_endpoint_t *ep, adsp_conn_t *c)
{
    c->state = ADSP_OPEN;
    c->open_deadline = ADSP_NO_DEADLINE;
    c->probes = 0;
    c->conn_deadline = now(ep) + kConnectionNs;
    ep->stats[ADSP_STAT_OPENS]++;
    ADSP_LOG(4, "ADSP: connection %d open (sock=%u peer=%u:%u cid=0x%04X/0x%04X)", c->id,
             c->local_socket, c->peer.node, c->peer.socket, c->local_cid, c->remote_cid);
    if (c->ops && c->ops->opened)
        c->ops->opened(c->user, c);
    // The opened callback may have closed the connection. If not, whatever was written while it
    // was still ESTABLISHED goes out now.
    if (c->used)
        adsp_send_pending(ep, c);
}

// Takes the peer's side of an open: its ConnID, where our sending starts and
// how far its window reaches.
void take_open_params(adsp_conn_t *c, uint16_t src_cid, uint32_t next, uint16_t window,
                      uint32_t attn)
{
    c->remote_cid = src_cid;
    // Sending starts at the number the peer expects next. Resetting first_unacked is possible
    // because the queue is still empty: adsp_write refuses a connection that is opening, and an
    // accepted one has just been allocated.
    c->send_seq = c->first_unacked = next;
    c->send_wdw_seq = next + window - 1;
    c->send_attn_seq = attn;
}

// The packet header decoded into host values. first is the sequence number of the sender's data
// and next the number it expects from us, which serves as its acknowledgement.
struct header_t {
    uint16_t cid;
    uint32_t first;
    uint32_t next;
    uint16_t window;
    uint8_t descriptor;
};

void open_handshake(adsp_endpoint_t *ep, const ddp_addr_t *peer, uint8_t socket, const header_t &h,
                    const uint8_t *params)
{
    // params must hold 8 bytes; adsp_receive checks this before the call.
    uint8_t code = h.descriptor & 0x0F;
    uint16_t version = atalk_get16(params);
    uint16_t dest_cid = atalk_get16(params + 2);
    uint32_t attn = atalk_get32(params + 4);
    switch (code) {
    case ADSP_OPEN_ACK:
        if (adsp_conn_t *c = adsp_find_by_cid(ep, socket, dest_cid)) {
            c->probes = 0;
            c->conn_deadline = now(ep) + kConnectionNs;
            // Completes the accepting side. On a connection already open, a repeated
            // acknowledgement only refreshes the timer, so opened is not called twice.
            if (c->state == ADSP_ESTABLISHED)
                adsp_connection_opened(ep, c);
        }
        return;
    case ADSP_OPEN_REQ_ACK: {
        adsp_conn_t *c = adsp_find_by_cid(ep, socket, dest_cid);
        if (!c || c->state != ADSP_OPENING)
            return;
        if (version != kVersion) {
            adsp_connection_closed(c, "peer speaks an incompatible ADSP version");
            return;
        }
        take_open_params(c, h.cid, h.next, h.window, attn);
        send_open(ep, c, ADSP_OPEN_ACK);
        adsp_connection_opened(ep, c);
        return;
    }
    case ADSP_OPEN_DENY: {
        ep->stats[ADSP_STAT_OPEN_DENIALS]++;
        adsp_conn_t *c = adsp_find_by_cid(ep, socket, dest_cid);
        if (c && c->state == ADSP_OPENING)
            adsp_connection_closed(c, "the remote end denied the open request");
        return;
    }
    default:
        break;
    }
    // An open request.
    if (version != kVersion) {
        ADSP_LOG(2, "ADSP: denying open request with version 0x%04X", version);
        adsp_send_deny(ep, peer, socket, h.cid);
        return;
    }
    adsp_conn_t *c = adsp_find_by_peer(ep, peer, socket, h.cid);
    // The lookup also returns our own outgoing open, whose remote_cid is still 0. Comparing the ID
    // again keeps that case out of here and leaves it to the search for simultaneous opens below.
    if (c && c->remote_cid == h.cid) {
        if (c->state == ADSP_OPEN) {
            // An unchanged recv_seq means no data has arrived since the open, so the peer may have
            // missed our acknowledgement. It is sent again, and sending restarts at the first
            // unacknowledged byte.
            if (c->recv_seq == h.first) {
                send_open(ep, c, ADSP_OPEN_ACK);
                c->send_seq = c->first_unacked;
                adsp_send_pending(ep, c);
            } else {
                ADSP_LOG(6, "ADSP: discarding late duplicate open request on connection %d", c->id);
            }
        } else if (c->state == ADSP_ESTABLISHED) {
            // The peer asks again because our answer may have been lost. No timer repeats this
            // answer; the peer's repeated request does.
            send_open(ep, c, ADSP_OPEN_REQ_ACK);
        }
        return;
    }
    for (adsp_conn_t &o : ep->conns)
        if (o.used && o.state == ADSP_OPENING && o.local_socket == socket &&
            same_peer(o.peer, *peer)) {
            // Both sides opened toward each other at once.
            take_open_params(&o, h.cid, h.next, h.window, attn);
            send_open(ep, &o, ADSP_OPEN_ACK);
            adsp_connection_opened(ep, &o);
            return;
        }
    adsp_listener_t *listener = nullptr;
    for (adsp_listener_t &l : ep->listeners)
        if (l.used && l.socket == socket) {
            listener = &l;
            break;
        }
    if (!listener) {
        ADSP_LOG(4, "ADSP: open request for socket %u with no listener", socket);
        adsp_send_deny(ep, peer, socket, h.cid);
        return;
    }
    // Without an accept callback, requests are taken. With one, a return of 0 refuses the peer
    // before a table slot is used.
    if (listener->ops && listener->ops->accept && !listener->ops->accept(listener->user, peer)) {
        ADSP_LOG(3, "ADSP: listener on socket %u refused %u:%u", socket, peer->node, peer->socket);
        adsp_send_deny(ep, peer, socket, h.cid);
        return;
    }
    c = adsp_connection_alloc(ep);
    if (!c) {
        adsp_send_deny(ep, peer, socket, h.cid);
        return;
    }
    // ESTABLISHED means the request was answered but the peer's acknowledgement is still due.
    // Writes are queued in this state, but nothing is sent from the queue and incoming data is
    // discarded until the connection is OPEN.
    c->state = ADSP_ESTABLISHED;
    c->initiator = 0;
    c->local_socket = socket;
    c->peer = *peer;
    c->local_cid = adsp_new_cid(ep, socket);
    c->ops = listener->ops;
    c->user = listener->user;
    take_open_params(c, h.cid, h.next, h.window, attn);
    c->probes = 0;
    c->conn_deadline = now(ep) + kConnectionNs;
    ADSP_LOG(4, "ADSP: accepted open request from %u:%u on socket %u (connection %d)", peer->node,
             peer->socket, socket, c->id);
    send_open(ep, c, ADSP_OPEN_REQ_ACK);
}

void adsp_receive_data(adsp_endpoint_t *ep, adsp_conn_t *c, uint8_t descriptor, uint32_t first,
                       const uint8_t *bytes, int length)
{
    bool ack_request = (descriptor & ADSP_ACK_REQUEST) != 0;
    bool eom = (descriptor & ADSP_EOM) != 0;
    // Data is taken strictly in order and nothing is kept for later. Without an acknowledgement
    // request, the third misplaced packet in a row triggers retransmit advice and the count starts
    // over.
    if (first != c->recv_seq) {
        ep->stats[ADSP_STAT_OUT_OF_SEQUENCE]++;
        c->out_of_sequence++;
        ADSP_LOG(5, "ADSP: out-of-sequence data on connection %d (first=%u expected=%u)", c->id,
                 first, c->recv_seq);
        if (ack_request) {
            send_plain(ep, c, ADSP_CONTROL);
        } else if (c->out_of_sequence >= 3) {
            send_plain(ep, c, ADSP_CONTROL | ADSP_RETRANSMIT_ADVICE);
            c->out_of_sequence = 0;
        }
        return;
    }
    c->out_of_sequence = 0;
    if (length > c->recv_wdw) {
        ADSP_LOG(3, "ADSP: discarding %d bytes past the receive window on connection %d", length,
                 c->id);
        if (ack_request)
            send_plain(ep, c, ADSP_CONTROL);
        return;
    }
    // The end of message counts as one number: first 100 with 50 bytes and the mark gives 151.
    // This is updated before the callback so that packets the client sends from there already
    // acknowledge the data.
    c->recv_seq = first + (uint32_t)length + (eom ? 1 : 0);
    c->bytes_in += (uint64_t)length;
    ep->stats[ADSP_STAT_BYTES_IN] += (uint64_t)length;
    if ((length > 0 || eom) && c->ops && c->ops->data)
        c->ops->data(c->user, c, bytes, length, eom ? 1 : 0);
    // The callback may have closed the connection, and then no acknowledgement must go out. An
    // empty packet that asks for nothing is not answered either.
    if (!c->used || (length == 0 && !ack_request && !eom))
        return;
    send_plain(ep, c, ADSP_CONTROL);
}

void adsp_timer_fired(void *slot, uint64_t)
{
    auto *state = atalk_slot_owner<adsp_state_t>(slot, offsetof(adsp_state_t, timer));
    // The timer has run, so the noted deadline is void. If it stayed, adsp_reschedule could take
    // an equal deadline for one already armed and skip it.
    state->armed = ADSP_NO_DEADLINE;
    adsp_timer_event(state->endpoint);
}

uint64_t endpoint_clock(void *)
{
    return atalk_now();
}

void endpoint_send(void *, const ddp_addr_t *peer, uint8_t local_socket, const uint8_t *packet,
                   size_t length)
{
    ddp_send(peer, local_socket, DDP_TYPE_ADSP, packet, length);
}

void adsp_reschedule(void *owner, uint64_t deadline)
{
    auto *state = static_cast<adsp_state_t *>(owner);
    // Only the active state may arm the timer, and an unchanged deadline leaves the running one
    // alone.
    if (state != active_state || !atalk_scheduler() || deadline == state->armed)
        return;
    state->armed = deadline;
    if (deadline == ADSP_NO_DEADLINE) {
        atalk_timer_cancel(&state->timer);
        return;
    }
    uint64_t t = atalk_now();
    // A deadline already past gives a delay of 0; the plain unsigned subtraction would wrap to a
    // huge one.
    atalk_timer_arm(&state->timer, 0, deadline > t ? deadline - t : 0);
}

}  // namespace

// ---- Module life -------------------------------------------------------------------------

adsp_state_t *adsp_state_create(void)
{
    auto *state = static_cast<adsp_state_t *>(std::calloc(1, sizeof(adsp_state_t)));
    auto *ep = static_cast<adsp_endpoint_t *>(std::calloc(1, sizeof(adsp_endpoint_t)));
    if (!state || !ep) {
        std::free(state);
        std::free(ep);
        return nullptr;
    }
    ep->owner = state;
    ep->clock = endpoint_clock;
    ep->send = endpoint_send;
    ep->reschedule = adsp_reschedule;
    ep->next_id = 1;
    for (adsp_conn_t &c : ep->conns)
        c.open_deadline = c.conn_deadline = c.retransmit_deadline = ADSP_NO_DEADLINE;
    state->endpoint = ep;
    state->armed = ADSP_NO_DEADLINE;
    return state;
}

void adsp_state_delete(adsp_state_t *state)
{
    // No client callback runs here. Clients hear of closed connections only through
    // adsp_set_stack(NULL) or adsp_close_all, so those belong before the deletion.
    if (!state)
        return;
    if (state == active_state) {
        active_state = nullptr;
        active_endpoint = nullptr;
    }
    std::free(state->endpoint);
    std::free(state);
}

void adsp_register_events(atalk_stack_t *stack, adsp_state_t *state)
{
    if (stack && state)
        atalk_event_register(stack, &state->timer, "adsp", "timer", adsp_timer_fired);
}

void adsp_set_stack(adsp_state_t *state)
{
    if (state) {
        active_state = state;
        active_endpoint = state->endpoint;
        ADSP_LOG(3, "ADSP: endpoint ready (DDP type %d)", DDP_TYPE_ADSP);
        return;
    }
    if (active_state) {
        // Closing comes first, while the endpoint is still active, because each close sends advice
        // and may arm the timer again. The timer is cancelled after that.
        adsp_close_all(active_endpoint, "the emulated machine is going away");
        atalk_timer_cancel(&active_state->timer);
        active_state->armed = ADSP_NO_DEADLINE;
        active_state = nullptr;
    }
    active_endpoint = nullptr;
}

adsp_endpoint_t *adsp_state(void)
{
    return active_endpoint;
}

void adsp_ddp_input(const ddp_header_t *record, const uint8_t *data, size_t length)
{
    if (!active_endpoint || !record)
        return;
    const ddp_addr_t peer = {record->src_net, record->src_node, record->src_socket};
    adsp_receive(active_endpoint, &peer, record->dst_socket, data, length);
}

// ---- Client calls ------------------------------------------------------------------------

int adsp_listen(adsp_endpoint_t *ep, uint8_t socket, const adsp_ops_t *ops, void *user)
{
    if (!ep || !socket)
        return -1;
    // A socket has at most one listener. The call fails with -1 for socket 0, a socket already
    // taken or a full table.
    for (const adsp_listener_t &l : ep->listeners)
        if (l.used && l.socket == socket)
            return -1;
    for (adsp_listener_t &l : ep->listeners)
        if (!l.used) {
            l = adsp_listener_t{1, socket, ops, user};
            ADSP_LOG(3, "ADSP: listening on socket %u", socket);
            return 0;
        }
    return -1;
}

int adsp_unlisten(adsp_endpoint_t *ep, uint8_t socket)
{
    if (!ep)
        return -1;
    for (adsp_listener_t &l : ep->listeners)
        if (l.used && l.socket == socket) {
            // Connections already accepted go on, since they hold their own copies of the ops and
            // user pointers.
            l = adsp_listener_t{};
            return 0;
        }
    return -1;
}

adsp_conn_t *adsp_open(adsp_endpoint_t *ep, const ddp_addr_t *peer, uint8_t local_socket,
                       const adsp_ops_t *ops, void *user)
{
    if (!ep || !peer)
        return nullptr;
    adsp_conn_t *c = adsp_connection_alloc(ep);
    if (!c)
        return nullptr;
    c->state = ADSP_OPENING;
    c->initiator = 1;
    c->local_socket = local_socket;
    c->peer = *peer;
    c->local_cid = adsp_new_cid(ep, local_socket);
    c->ops = ops;
    c->user = user;
    ADSP_LOG(4, "ADSP: opening connection %d from socket %u to %u:%u (cid=0x%04X)", c->id,
             local_socket, peer->node, peer->socket, c->local_cid);
    // Returns while the open is still in progress; the outcome arrives through the opened or
    // closed callback. This request counts as the first of the four tries.
    send_open(ep, c, ADSP_OPEN_REQ);
    c->open_tries = 1;
    c->open_deadline = now(ep) + kOpenRetryNs;
    reschedule(ep);
    return c;
}

int adsp_write(adsp_endpoint_t *ep, adsp_conn_t *c, const uint8_t *bytes, int length, bool eom)
{
    // A write is taken whole or refused with -1. The end-of-message mark needs one queue entry of
    // its own, so a message of n bytes needs n + 1 free.
    if (!ep || !c || length < 0 || !c->used ||
        (c->state != ADSP_ESTABLISHED && c->state != ADSP_OPEN) ||
        c->queue_length + length + (eom ? 1 : 0) > ADSP_QUEUE || (length && !bytes))
        return -1;
    if (length) {
        std::memcpy(c->queue + c->queue_length, bytes, (size_t)length);
        std::memset(c->marks + c->queue_length, 0, (size_t)length);
        c->queue_length += length;
    }
    if (eom) {
        // The byte is a placeholder that keeps queue and marks in step; it is not sent as data.
        // The return value doesn't count it.
        c->queue[c->queue_length] = 0;
        c->marks[c->queue_length] = 1;
        c->queue_length++;
    }
    adsp_send_pending(ep, c);
    reschedule(ep);
    return length;
}

int adsp_send_space(const adsp_conn_t *c)
{
    return c && c->used ? ADSP_QUEUE - c->queue_length : 0;
}

const ddp_addr_t *adsp_connection_peer(const adsp_conn_t *c)
{
    return c ? &c->peer : nullptr;
}

void adsp_close(adsp_endpoint_t *ep, adsp_conn_t *c, const char *reason)
{
    if (!ep || !c || !c->used)
        return;
    // A connection still opening is closed silently, as the peer's ID is not known yet. Data still
    // in the queue is given up in either case.
    if (c->state == ADSP_ESTABLISHED || c->state == ADSP_OPEN)
        send_plain(ep, c, ADSP_CONTROL | ADSP_CLOSE_ADVICE);
    const char *why = reason ? reason : "closed locally";
    ADSP_LOG(4, "ADSP: connection %d closed — %s", c->id, why);
    release(c);
    if (c->ops && c->ops->closed)
        c->ops->closed(c->user, c, why);
    reschedule(ep);
}

void adsp_close_all(adsp_endpoint_t *ep, const char *reason)
{
    if (!ep)
        return;
    for (adsp_conn_t &c : ep->conns)
        if (c.used)
            adsp_close(ep, &c, reason);
}

// ---- Input -------------------------------------------------------------------------------

void adsp_receive(adsp_endpoint_t *ep, const ddp_addr_t *peer, uint8_t socket,
                  const uint8_t *packet, size_t length)
{
    if (!ep || !peer || !packet)
        return;
    ep->stats[ADSP_STAT_PACKETS_IN]++;
    // The descriptor is byte 12, so a packet needs at least 13 bytes before the header can be
    // read.
    if (length <= 12) {
        ep->stats[ADSP_STAT_MALFORMED]++;
        ADSP_LOG(3, "ADSP: runt packet (%d bytes)", (int)length);
        return;
    }
    header_t h = {atalk_get16(packet), atalk_get32(packet + 2), atalk_get32(packet + 6),
                  atalk_get16(packet + 10), packet[12]};
    const uint8_t *data = packet + ADSP_HEADER;
    int n = (int)length - ADSP_HEADER;
    ADSP_LOG(7, "ADSP rx <- %u:%u sock=%u cid=0x%04X desc=0x%02X first=%u next=%u wdw=%u len=%d",
             peer->node, peer->socket, socket, h.cid, h.descriptor, h.first, h.next, h.window, n);
    bool control = (h.descriptor & ADSP_CONTROL) != 0;
    bool attention = (h.descriptor & ADSP_ATTENTION) != 0;
    uint8_t code = h.descriptor & 0x0F;
    // Open packets are handled before the lookup, because a request has no connection here yet and
    // the replies are matched by our own ID.
    if (control && !attention && code >= ADSP_OPEN_REQ && code <= ADSP_OPEN_DENY) {
        if (n < 8)
            ADSP_LOG(3, "ADSP: open packet without open-connection parameters (len=%d)", n);
        else
            open_handshake(ep, peer, socket, h, data);
        reschedule(ep);
        return;
    }
    if (control && code >= 9) {
        ep->stats[ADSP_STAT_MALFORMED]++;
        ADSP_LOG(3, "ADSP: reserved control code %u rejected", code);
        return;
    }
    adsp_conn_t *c = adsp_find_by_peer(ep, peer, socket, h.cid);
    if (!c) {
        ADSP_LOG(5, "ADSP: packet for unknown connection (sock=%u cid=0x%04X)", socket, h.cid);
        return;
    }
    // Whatever a known peer sends proves it is alive, so the probe count and the 30 s timer start
    // over.
    c->probes = 0;
    c->conn_deadline = now(ep) + kConnectionNs;
    if (attention) {
        if (code) {
            ADSP_LOG(3, "ADSP: attention packet with control code %u discarded", code);
        } else if (!control) {
            if (n < 2) {
                ADSP_LOG(3, "ADSP: attention packet shorter than its code field");
            } else if (h.first != c->recv_attn_seq) {
                ADSP_LOG(5, "ADSP: out-of-sequence attention (%u, expected %u)", h.first,
                         c->recv_attn_seq);
            } else {
                // Attention messages have a sequence of their own, apart from the data stream. The
                // acknowledgement goes out before the callback, which gets the two-byte code
                // separately from the remaining bytes.
                c->recv_attn_seq++;
                ep->stats[ADSP_STAT_ATTENTIONS_IN]++;
                adsp_transmit(ep, &c->peer, c->local_socket, c->local_cid, c->send_attn_seq,
                              c->recv_attn_seq, 0, ADSP_CONTROL | ADSP_ATTENTION, nullptr, 0);
                if (c->ops && c->ops->attention)
                    c->ops->attention(c->user, c, atalk_get16(data), data + 2, n - 2);
            }
        }
        reschedule(ep);
        return;
    }
    // Data and control packets alike carry an acknowledgement and a window, so these are applied
    // before the packet's own meaning.
    adsp_process_ack(ep, c, h.next, h.window);
    if (control) {
        switch (code) {
        case ADSP_PROBE_OR_ACK:
            if (h.descriptor & ADSP_ACK_REQUEST)
                send_plain(ep, c, ADSP_CONTROL);
            adsp_send_pending(ep, c);
            break;
        case ADSP_CLOSE_ADVICE:
            adsp_connection_closed(c, "the remote end closed the connection");
            break;
        case ADSP_FORWARD_RESET:
            // The reset may move recv_seq forward by at most the receive window; the skipped bytes
            // are never delivered. An out-of-range reset changes nothing but is still
            // acknowledged.
            if (seq_ge(h.first, c->recv_seq) && seq_ge(c->recv_seq + c->recv_wdw, h.first)) {
                c->recv_seq = h.first;
                ep->stats[ADSP_STAT_FORWARD_RESETS]++;
            }
            send_plain(ep, c, ADSP_CONTROL | ADSP_FORWARD_RESET_ACK);
            adsp_send_pending(ep, c);
            break;
        case ADSP_FORWARD_RESET_ACK:
            adsp_send_pending(ep, c);
            break;
        case ADSP_RETRANSMIT_ADVICE:
            // Going back to first_unacked sends everything unacknowledged again, not just one
            // packet.
            c->send_seq = c->first_unacked;
            c->retransmits++;
            ep->stats[ADSP_STAT_RETRANSMITS]++;
            adsp_send_pending(ep, c);
            break;
        default:
            break;
        }
    } else {
        if (c->state == ADSP_OPEN)
            adsp_receive_data(ep, c, h.descriptor, h.first, data, n);
        else
            ADSP_LOG(5, "ADSP: data on connection %d before it is open", c->id);
        if (c->used)
            adsp_send_pending(ep, c);
    }
    reschedule(ep);
}

// ---- Timers ------------------------------------------------------------------------------

uint64_t adsp_next_deadline(const adsp_endpoint_t *ep)
{
    uint64_t next = ADSP_NO_DEADLINE;
    if (!ep)
        return next;
    for (const adsp_conn_t &c : ep->conns) {
        if (!c.used)
            continue;
        // ADSP_NO_DEADLINE must be the largest value, since it is the starting minimum here and
        // must lose to every real time.
        for (uint64_t d : {c.open_deadline, c.conn_deadline, c.retransmit_deadline})
            if (d < next)
                next = d;
    }
    return next;
}

void adsp_timer_event(adsp_endpoint_t *ep)
{
    if (!ep)
        return;
    uint64_t t = now(ep);
    for (adsp_conn_t &c : ep->conns) {
        // used is tested before each of the three timers because the step before may have closed
        // the connection.
        if (c.used && c.open_deadline <= t) {
            c.open_deadline = ADSP_NO_DEADLINE;
            if (c.open_tries < kOpenTries) {
                c.open_tries++;
                send_open(ep, &c, ADSP_OPEN_REQ);
                c.open_deadline = t + kOpenRetryNs;
            } else {
                adsp_connection_closed(&c, "the remote end never answered the open request");
            }
        }
        if (c.used && c.conn_deadline <= t) {
            c.conn_deadline = ADSP_NO_DEADLINE;
            // The probe asks for an acknowledgement, and an answer resets probes to 0 in
            // adsp_receive. After three unanswered probes, the fourth expiry closes the
            // connection.
            if (c.probes++ < kProbes) {
                send_plain(ep, &c, ADSP_CONTROL | ADSP_ACK_REQUEST);
                c.conn_deadline = t + kConnectionNs;
            } else {
                ep->stats[ADSP_STAT_TIMEOUTS]++;
                adsp_connection_closed(&c, "the connection timer expired (peer unreachable)");
            }
        }
        if (c.used && c.retransmit_deadline <= t) {
            c.retransmit_deadline = ADSP_NO_DEADLINE;
            if ((int32_t)(c.send_seq - c.first_unacked) > 0) {
                c.retransmits++;
                ep->stats[ADSP_STAT_RETRANSMITS]++;
                ADSP_LOG(5, "ADSP: retransmitting from %u on connection %d", c.first_unacked, c.id);
                c.send_seq = c.first_unacked;
                adsp_send_pending(ep, &c);
                // Set again here because adsp_send_pending, after the rewind, sets it only if
                // something was sent. With a closed window the retry would otherwise stop.
                c.retransmit_deadline = t + kRetransmitNs;
            }
        }
    }
    reschedule(ep);
}

uint16_t adsp_new_cid(adsp_endpoint_t *ep, uint8_t socket)
{
    // IDs run from 1 to 65535 and wrap past 0: after 65535 comes 1. An ID only has to be unique
    // among the connections of one socket, though the counter is shared by the whole endpoint.
    uint32_t candidate = (uint32_t)ep->last_cid + 1;
    for (;;) {
        if (candidate < 1 || candidate > 65535)
            candidate = 1;
        bool taken = false;
        for (const adsp_conn_t &c : ep->conns)
            if (c.used && c.local_socket == socket && c.local_cid == candidate)
                taken = true;
        if (!taken) {
            ep->last_cid = (uint16_t)candidate;
            return (uint16_t)candidate;
        }
        candidate++;
    }
}
