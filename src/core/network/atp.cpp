// ATP of the host node: responder with the exactly-once cache, requester
// with retries.
#include "core/network/atp.h"

#include <cstring>

#include "core/network/atalk_stack.h"
#include "core/object/log.h"
#include "core/scheduler/scheduler.h"

namespace {

// Sorts inbound ATP packets by their top two control bits and runs both ends of a transaction on
// slot tables in the stack record. As requester, atp_send_request fills a slot, sends the TReq and
// arms a retry timer; responses clear bits in the slot's remaining bitmap until none is left, the
// retries run out or the caller cancels. As responder, receive_request consults the exactly-once
// table before the handler runs, and atp_send_response fills that table. Timer events carry a slot
// index and a generation, which each re-arm or release bumps so that late events miss.
constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kDefaultRetryNs = 2 * kSecond;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("atp");
    return c;
}

// The table lives in the network record and not in a stack, so registering a socket needs no
// active stack and atp_requests_clear leaves the registrations alone.
atp_handler_t *handlers()
{
    return atalk_network_record()->atp_handlers;
}

// Takes the first free slot of a table, cleared but for its generation: its
// index, or -1 when every slot is used.
template <typename Slot>
int take_slot(Slot (&slots)[ATP_SLOTS])
{
    for (int i = 0; i < ATP_SLOTS; i++) {
        if (slots[i].used)
            continue;
        // The count must survive the clearing. If it restarted at 0, an event left over from an
        // earlier occupant could carry the same generation as the new one and act on the wrong
        // transaction.
        uint32_t generation = slots[i].generation;
        std::memset(&slots[i], 0, sizeof slots[i]);
        slots[i].generation = generation;
        slots[i].used = 1;
        return i;
    }
    return -1;
}

// Puts the generation in the high half and the index in the low half: index 3 with generation 2
// gives 0x200000003. event_slot takes the value apart again.
uint64_t event_data(int index, uint32_t generation)
{
    return (uint64_t)index | (uint64_t)generation << 32;
}

// The slot an event names, or -1 for a stale or foreign one.
template <typename Slot>
int event_slot(const Slot (&slots)[ATP_SLOTS], uint64_t data)
{
    // The mask keeps the index from being negative, so one upper bound check is enough before the
    // table is read.
    int index = (int)(data & 0xFFFF);
    if (index >= ATP_SLOTS || slots[index].generation != (uint32_t)(data >> 32))
        return -1;
    return index;
}

// The data must be the exact value the event was armed with. Callers therefore cancel first and
// bump the generation afterwards; the other order would look for an event that was never
// scheduled.
void cancel_event(atalk_stack_t *stack, atalk_event_fn *slot, uint64_t data)
{
    if (stack->scheduler && *slot)
        scheduler_cancel_data(stack->scheduler, *slot, slot, data);
}

// Indicator 0 and the values 5 to 7 share the 30 second default. The argument comes from a slot's
// release field, which holds just the low three control bits.
uint64_t release_ns(uint8_t indicator)
{
    switch (indicator) {
    case 1:
        return 60 * kSecond;
    case 2:
        return 120 * kSecond;
    case 3:
        return 240 * kSecond;
    case 4:
        return 480 * kSecond;
    default:
        return 30 * kSecond;
    }
}

// Writes the 8 header bytes with the transaction id high byte first, so tid 0x1234 becomes 12 34.
// The second byte is a bitmap in a TReq and a sequence number in a TResp.
void put_header(uint8_t *p, uint8_t control, uint8_t second, uint16_t tid, const uint8_t *user)
{
    p[0] = control;
    p[1] = second;
    p[2] = (uint8_t)(tid >> 8);
    p[3] = (uint8_t)tid;
    if (user)
        std::memcpy(p + 4, user, 4);
    else
        std::memset(p + 4, 0, 4);
}

// ---- Requester ---------------------------------------------------------------

void send_to_responder(atalk_stack_t *stack, const atp_request_t *r, const uint8_t *packet,
                       size_t length)
{
    ddp_header_t record = ddp_host_header(stack, &r->destination, r->src_socket, DDP_TYPE_ATP);
    ddp_transmit(stack, &record, packet, length);
}

// Builds the packet from the slot alone, so the first send and each retry carry the same tid, user
// bytes and data and differ just in the bitmap.
void atp_send_treq(atalk_stack_t *stack, atp_request_t *r, uint8_t bitmap)
{
    uint8_t packet[ATP_HEADER + ATP_DATA_MAX];
    put_header(packet, r->control, bitmap, r->tid, r->user);
    std::memcpy(packet + ATP_HEADER, r->data, (size_t)r->length);
    send_to_responder(stack, r, packet, ATP_HEADER + (size_t)r->length);
    log_printf(cat(), 3, "ATP: sent TReq tid=0x%04X srcSock=%u dstSock=%u bitmap=0x%02X", r->tid,
               r->src_socket, r->destination.socket, bitmap);
}

// Returns at once for a request that is not exactly-once, so callers can use it at the end of a
// transaction without checking the mode.
void atp_send_trel(atalk_stack_t *stack, atp_request_t *r)
{
    if (!r->exactly_once)
        return;
    uint8_t packet[ATP_HEADER];
    put_header(packet, ATP_TREL, 0, r->tid, nullptr);
    send_to_responder(stack, r, packet, sizeof packet);
    log_printf(cat(), 3, "ATP: sent TRel tid=0x%04X srcSock=%u dstSock=%u", r->tid, r->src_socket,
               r->destination.socket);
}

// Restarts the full retry interval. The old event is cancelled under the current generation, then
// the generation moves on, so an event that still fires no longer matches in event_slot.
void atp_arm_retry(atalk_stack_t *stack, int index)
{
    atp_request_t *r = &stack->requests[index];
    cancel_event(stack, &stack->retry_slot, event_data(index, r->generation));
    r->generation++;
    log_printf(cat(), 5, "ATP: arm retry timer tid=0x%04X timeout_ns=%lu", r->tid,
               (unsigned long)r->retry_ns);
    atalk_timer_arm(&stack->retry_slot, event_data(index, r->generation), r->retry_ns);
}

// Stops the slot's timer and frees it; the callbacks are the caller's.
void release_request(atalk_stack_t *stack, int index)
{
    atp_request_t *r = &stack->requests[index];
    cancel_event(stack, &stack->retry_slot, event_data(index, r->generation));
    r->generation++;
    r->used = 0;
}

// Reads the callback and its argument and frees the slot before calling out. The completion may
// thus start a new request, even in this same slot; the handle it gets names a slot that is
// already free.
void finish_request(atalk_stack_t *stack, int index, int status)
{
    atp_request_t *r = &stack->requests[index];
    atp_completion_fn completion = r->completion;
    void *user = r->user_ptr;
    release_request(stack, index);
    if (completion)
        completion(r, status, user);
}

void atp_request_retry(atalk_stack_t *stack, int index)
{
    atp_request_t *r = &stack->requests[index];
    log_printf(cat(), 3, "ATP: retry timeout tid=0x%04X bitmap=0x%02X", r->tid, r->remaining);
    if (!r->remaining)
        return;
    if (!r->retry_forever) {
        // A count of 2 means two re-sends after the first TReq: with the default interval they go
        // out at 2 s and 4 s, and the timeout at 6 s finds 0 left and ends the request.
        if (r->retries_left <= 0) {
            log_printf(cat(), 2, "ATP: retries exhausted for tid=0x%04X", r->tid);
            // The release goes out before finish_request, while the slot still holds the tid and
            // destination it is built from.
            atp_send_trel(stack, r);
            finish_request(stack, index, ATP_RETRIES_EXHAUSTED);
            return;
        }
        r->retries_left--;
    }
    stack->stats.atp_retries++;
    atp_send_treq(stack, r, r->remaining);
    atp_arm_retry(stack, index);
}

// Matches a response to a pending request by tid and both socket ends, so the tid alone need not
// be unique among the slots. Duplicates of a packet already received are not handed to the
// callback again.
void receive_response(atalk_stack_t *stack, const ddp_header_t *record,
                      const atp_request_record_t *packet)
{
    int index = -1;
    for (int i = 0; i < ATP_SLOTS && index < 0; i++) {
        const atp_request_t &r = stack->requests[i];
        if (r.used && r.tid == packet->tid && r.src_socket == record->dst_socket &&
            r.destination.socket == record->src_socket && r.destination.node == record->src_node &&
            r.destination.net == record->src_net)
            index = i;
    }
    if (index < 0) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "ATP response tid %04X matches no request",
                         packet->tid);
        return;
    }
    atp_request_t *r = &stack->requests[index];
    uint8_t sequence = packet->bitmap;
    uint8_t bit = (uint8_t)(1u << (sequence % 8));
    bool eom = packet->control & ATP_EOM, sts = packet->control & ATP_STS;
    bool fresh = r->remaining & bit;
    if (fresh) {
        // An ordinary packet clears its own bit. EOM says nothing follows, so it also clears all
        // higher bits: with remaining 0xFF, sequence 2 with EOM leaves 0xFF & 0x03 = 0x03, meaning
        // packets 0 and 1 are still wanted.
        r->remaining &= eom ? (uint8_t)(bit - 1) : (uint8_t)~bit;
        if (r->response) {
            atp_response_info_t info{};
            info.sequence = sequence;
            info.eom = eom;
            info.sts = sts;
            info.remaining = r->remaining;
            std::memcpy(info.user, packet->user, 4);
            info.data = packet->data;
            info.length = packet->length;
            r->response(&info, r->user_ptr);
            if (!r->used)  // the handler cancelled it
                return;
        }
    }
    if (!r->remaining) {
        atp_send_trel(stack, r);
        finish_request(stack, index, ATP_COMPLETE);
    } else if (sts) {
        // STS asks for the TReq again, so it is answered at once with the bits still missing. This
        // counts in the retry statistics but does not use up retries_left.
        stack->stats.atp_retries++;
        atp_send_treq(stack, r, r->remaining);
        atp_arm_retry(stack, index);
    } else if (fresh) {
        // Progress restarts the retry interval. A duplicate does not, so repeated old packets
        // cannot keep postponing the retry.
        atp_arm_retry(stack, index);
    }
}

// ---- Responder ---------------------------------------------------------------

int atp_xo_find(const atalk_stack_t *stack, uint16_t tid, uint8_t node, uint8_t socket,
                uint8_t local)
{
    for (int i = 0; i < ATP_SLOTS; i++) {
        const atp_xo_slot_t &x = stack->xo[i];
        if (x.used && x.tid == tid && x.node == node && x.socket == socket &&
            x.local_socket == local)
            return i;
    }
    return -1;
}

// Takes the key from the requester's header, where dst_socket is the local socket. Requests,
// replies and releases all go through here and so agree on which slot belongs to a transaction.
int xo_find_for(const atalk_stack_t *stack, const ddp_header_t *requester,
                const atp_request_record_t *request)
{
    return atp_xo_find(stack, request->tid, requester->src_node, requester->src_socket,
                       requester->dst_socket);
}

// Starts the release interval over from now. It runs on allocation, after a response is sent and
// after each cached resend, so a slot expires only after a quiet period.
void atp_xo_arm_release(atalk_stack_t *stack, int index)
{
    atp_xo_slot_t *x = &stack->xo[index];
    cancel_event(stack, &stack->xo_release_slot, event_data(index, x->generation));
    x->generation++;
    atalk_timer_arm(&stack->xo_release_slot, event_data(index, x->generation),
                    release_ns(x->release));
}

// The slot starts with responded at 0 and no valid packets, which marks the transaction as in
// progress. The release timer runs from the start, so a request that is never answered does not
// hold its slot for good.
int atp_xo_alloc(atalk_stack_t *stack, const ddp_header_t *requester,
                 const atp_request_record_t *request)
{
    int index = take_slot(stack->xo);
    if (index < 0) {
        log_printf(cat(), 2, "ATP: XO cache full (tid=0x%04X node=%u sock=%u)", request->tid,
                   requester->src_node, requester->src_socket);
        return -1;
    }
    atp_xo_slot_t *x = &stack->xo[index];
    x->tid = request->tid;
    x->node = requester->src_node;
    x->socket = requester->src_socket;
    x->local_socket = requester->dst_socket;
    x->release = request->control & 0x07;
    atp_xo_arm_release(stack, index);
    log_printf(cat(), 10, "ATP: XO alloc slot=%d tid=0x%04X node=%u sock=%u->%u trel=%u", index,
               x->tid, x->node, x->socket, x->local_socket, x->release);
    return index;
}

// Replays the stored packets the requester still lacks: bitmap 0x05 resends sequences 0 and 2. The
// bytes go out as first sent, without involving the service.
void resend_cached(atalk_stack_t *stack, const ddp_header_t *requester,
                   const atp_request_record_t *request, int index)
{
    atp_xo_slot_t *x = &stack->xo[index];
    log_printf(cat(), 6, "ATP: XO retransmit cached tid=0x%04X bitmap=0x%02X", request->tid,
               request->bitmap);
    ddp_header_t out = ddp_reply_header(requester, requester->dst_socket, DDP_TYPE_ATP);
    if (request->bitmap) {
        for (const atp_xo_packet_t &p : x->packets)
            if (p.valid && (request->bitmap & (1u << p.sequence)))
                ddp_transmit(stack, &out, p.bytes, p.length);
    } else {
        // An empty bitmap names no packet, so the one with the highest sequence is sent.
        const atp_xo_packet_t *last = nullptr;
        for (const atp_xo_packet_t &p : x->packets)
            if (p.valid && (!last || p.sequence > last->sequence))
                last = &p;
        if (last)
            ddp_transmit(stack, &out, last->bytes, last->length);
    }
    atp_xo_arm_release(stack, index);
}

void receive_request(atalk_stack_t *stack, const ddp_header_t *record,
                     const atp_request_record_t *request)
{
    const atp_handler_t *handler = nullptr;
    for (int i = 0; i < ATP_HANDLERS && !handler; i++)
        if (handlers()[i].used && handlers()[i].socket == record->dst_socket)
            handler = &handlers()[i];
    if (!handler) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "ATP request for socket %u",
                         record->dst_socket);
        return;
    }
    if (request->control & ATP_XO) {
        int index = xo_find_for(stack, record, request);
        if (index >= 0) {
            // A duplicate that arrives while the service is still working is dropped without a
            // reply; passing it on would run the operation twice.
            if (stack->xo[index].responded)
                resend_cached(stack, record, request, index);
            return;
        }
        // The slot must exist before the handler runs, since the handler may answer from inside
        // the call and atp_send_response looks the slot up. With a full table the request is still
        // served, but a retransmission will reach the handler again.
        if (atp_xo_alloc(stack, record, request) < 0)
            log_printf(cat(), 2, "ATP: XO cache full, duplicate protection degraded");
    }
    handler->request(record, request, handler->user);
}

}  // namespace

// ---- Stack side --------------------------------------------------------------

void atp_input(atalk_stack_t *stack, const ddp_header_t *record, const uint8_t *data, size_t length)
{
    if (length < ATP_HEADER) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "ATP packet of %d bytes", (int)length);
        return;
    }
    atp_request_record_t packet{};
    packet.control = data[0];
    packet.bitmap = data[1];
    packet.tid = (uint16_t)(data[2] << 8 | data[3]);
    std::memcpy(packet.user, data + 4, 4);
    // Points into the caller's buffer, and the record itself is a local. A service that answers
    // later has to keep its own copies of what it needs.
    packet.data = data + ATP_HEADER;
    packet.length = (int)(length - ATP_HEADER);
    // The tests run from the highest value down because flags sit below the two type bits: 0x62, a
    // TReq with XO and indicator 2, falls between ATP_TREQ and ATP_TRESP. Anything under 0x40 has
    // no type and counts as malformed.
    if (packet.control >= ATP_TREL) {
        int index = xo_find_for(stack, record, &packet);
        log_printf(cat(), 10, "ATP: TRel tid=0x%04X node=%u sock=%u xo_slot=%d", packet.tid,
                   record->src_node, record->src_socket, index);
        if (index >= 0)
            atp_xo_free(stack, index);
    } else if (packet.control >= ATP_TRESP) {
        receive_response(stack, record, &packet);
    } else if (packet.control >= ATP_TREQ) {
        receive_request(stack, record, &packet);
    } else {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "ATP control byte %02X", packet.control);
    }
}

// Cached transactions have no callback here, so they are dropped without notice in either mode.
void atp_requests_clear(atalk_stack_t *stack, bool silent)
{
    for (int i = 0; i < ATP_SLOTS; i++) {
        if (!stack->requests[i].used)
            continue;
        if (silent)
            release_request(stack, i);
        else
            finish_request(stack, i, ATP_CANCELLED);
    }
    for (int i = 0; i < ATP_SLOTS; i++)
        if (stack->xo[i].used)
            atp_xo_free(stack, i);
}

// Works on answered and unanswered slots alike. Bumping the generation after the cancel makes a
// release event that still arrives fail the check in event_slot.
void atp_xo_free(atalk_stack_t *stack, int index)
{
    atp_xo_slot_t *x = &stack->xo[index];
    log_printf(cat(), 10, "ATP: XO free slot=%u tid=0x%04X", (unsigned)index, x->tid);
    cancel_event(stack, &stack->xo_release_slot, event_data(index, x->generation));
    x->used = 0;
    x->responded = 0;
    x->generation++;
}

// The event brings the address of the stack's retry_slot member, from which the owning stack is
// computed by offset. One callback thus serves all request slots, and the data tells which one is
// due.
void atp_retry_timeout(void *slot, uint64_t data)
{
    auto *stack = atalk_slot_owner<atalk_stack_t>(slot, offsetof(atalk_stack_t, retry_slot));
    int index = event_slot(stack->requests, data);
    if (index >= 0 && stack->requests[index].used)
        atp_request_retry(stack, index);
}

void atp_xo_release_timeout(void *slot, uint64_t data)
{
    auto *stack = atalk_slot_owner<atalk_stack_t>(slot, offsetof(atalk_stack_t, xo_release_slot));
    int index = event_slot(stack->xo, data);
    if (index < 0 || !stack->xo[index].used)
        return;
    log_printf(cat(), 3, "ATP: XO release timeout tid=0x%04X", stack->xo[index].tid);
    atp_xo_free(stack, index);
}

// ---- Responder ---------------------------------------------------------------

int atp_register_socket(uint8_t socket, const atp_socket_ops_t *ops, void *user)
{
    if (!ops || !ops->request)
        return -1;
    atp_handler_t *table = handlers();
    atp_handler_t *slot = nullptr;
    // Looks for the socket's own entry before a free one. Taking the first free entry straight
    // away could leave two entries for one socket, and lookups stop at the first.
    for (int i = 0; i < ATP_HANDLERS && !slot; i++)
        if (table[i].used && table[i].socket == socket)
            slot = &table[i];
    for (int i = 0; i < ATP_HANDLERS && !slot; i++)
        if (!table[i].used)
            slot = &table[i];
    if (!slot) {
        log_printf(cat(), 1, "ATP: handler table full, cannot register socket %u", socket);
        return -1;
    }
    *slot = atp_handler_t{1, socket, ops->request, user};
    return 0;
}

bool atp_socket_registered(uint8_t socket)
{
    for (int i = 0; i < ATP_HANDLERS; i++)
        if (handlers()[i].used && handlers()[i].socket == socket)
            return true;
    return false;
}

void atp_unregister_socket(uint8_t socket)
{
    for (int i = 0; i < ATP_HANDLERS; i++)
        if (handlers()[i].used && handlers()[i].socket == socket)
            handlers()[i] = atp_handler_t{};
}

int atp_send_response(const ddp_header_t *requester, const atp_request_record_t *request,
                      const atp_response_t *responses, int count)
{
    atalk_stack_t *stack = atalk_active_stack();
    if (count < 1 || count > 8 || !requester || !request || !responses || !stack)
        return -1;
    // Checks the whole array before anything is sent, so a bad later entry cannot leave the
    // requester with part of a response.
    for (int j = 0; j < count; j++)
        if (responses[j].length < 0 || responses[j].length > ATP_DATA_MAX ||
            (responses[j].length && !responses[j].data))
            return -1;
    ddp_header_t out = ddp_reply_header(requester, requester->dst_socket, DDP_TYPE_ATP);
    int cache = -1;
    if (request->control & ATP_XO) {
        cache = xo_find_for(stack, requester, request);
        // The slot may be missing because the table was full when the request came or the release
        // timer has run since. If it still cannot be had, the response goes out uncached.
        if (cache < 0)
            cache = atp_xo_alloc(stack, requester, request);
    }
    for (int j = 0; j < count; j++) {
        const atp_response_t &r = responses[j];
        uint8_t packet[ATP_HEADER + ATP_DATA_MAX];
        uint8_t control = ATP_TRESP;
        // The last packet gets EOM whatever its flag says, so the requester can tell where the
        // response ends when fewer packets come than it asked for.
        if (j == count - 1 || r.eom)
            control |= ATP_EOM;
        if (r.sts)
            control |= ATP_STS;
        put_header(packet, control, (uint8_t)j, request->tid, r.user ? r.user : request->user);
        if (r.length)
            std::memcpy(packet + ATP_HEADER, r.data, (size_t)r.length);
        size_t length = ATP_HEADER + (size_t)r.length;
        ddp_transmit(stack, &out, packet, length);
        if (cache >= 0) {
            // The array index equals the sequence number; count is at most 8, which matches both
            // the cache array and the eight bits of a request bitmap.
            atp_xo_packet_t &p = stack->xo[cache].packets[j];
            p.valid = 1;
            p.sequence = (uint8_t)j;
            p.length = (uint32_t)length;
            std::memcpy(p.bytes, packet, length);
        }
    }
    if (cache >= 0) {
        // Set once all packets are stored, because from here on receive_request answers duplicates
        // from the cache. The timer restarts so the interval counts from the answer.
        stack->xo[cache].responded = 1;
        atp_xo_arm_release(stack, cache);
    }
    return count;
}

int atp_reply(const ddp_header_t *requester, const atp_request_record_t *request,
              const uint8_t *user, const uint8_t *data, int length, bool sts)
{
    const atp_response_t one = {data, length, user, (uint8_t)sts, 1};
    return atp_send_response(requester, request, &one, 1);
}

// Frees the slot of an unanswered request, so that a retransmission reaches the handler again
// instead of being dropped as in progress. An answered transaction is left in place.
void atp_xo_forget(const ddp_header_t *requester, const atp_request_record_t *request)
{
    atalk_stack_t *stack = atalk_active_stack();
    if (!stack || !requester || !request || !(request->control & ATP_XO))
        return;
    int index = xo_find_for(stack, requester, request);
    if (index < 0 || stack->xo[index].responded)
        return;
    log_printf(cat(), 6, "ATP: XO forget tid=0x%04X (declined by its handler)", request->tid);
    atp_xo_free(stack, index);
}

// ---- Requester ---------------------------------------------------------------

atp_request_t *atp_send_request(const atp_request_desc_t *d, const atp_callbacks_t *callbacks,
                                void *user)
{
    atalk_stack_t *stack = atalk_active_stack();
    if (!stack || !d || !d->bitmap || d->length < 0 || d->length > ATP_DATA_MAX ||
        (d->length && !d->data))
        return nullptr;
    int index = take_slot(stack->requests);
    if (index < 0)
        return nullptr;
    atp_request_t *r = &stack->requests[index];
    r->src_socket = d->src_socket;
    r->destination = d->destination;
    r->requested = r->remaining = d->bitmap;
    // The data is copied into the slot because retries send it again later; the caller's buffer is
    // not needed after this call.
    if (d->length)
        std::memcpy(r->data, d->data, (size_t)d->length);
    r->length = d->length;
    std::memcpy(r->user, d->user, 4);
    r->retry_ns = d->retry_ms ? (uint64_t)d->retry_ms * 1000000ull : kDefaultRetryNs;
    r->retry_forever = d->retry_count < 0;
    r->retries_left = d->retry_count < 0 ? 0 : d->retry_count;
    if (callbacks) {
        r->response = callbacks->response;
        r->completion = callbacks->completion;
    }
    r->user_ptr = user;
    r->exactly_once = d->exactly_once == 1;
    r->release = d->release & 0x07;
    // An exactly-once request with indicator 2 gets 0x40 | 0x20 | 0x02 = 0x62; otherwise the
    // indicator stays out of the control byte.
    r->control = (uint8_t)(r->exactly_once ? ATP_TREQ | ATP_XO | r->release : ATP_TREQ);

    uint16_t tid = (uint16_t)stack->next_tid;
    for (int tries = 0; tries < 0x10000; tries++, tid++) {
        bool taken = false;
        // A tid must be unique among pending requests from the same source socket. The new slot is
        // skipped because it is already marked used with tid 0 and would make tid 0 look taken. At
        // most 15 other slots can collide, so the search ends early, and tid wraps from 0xFFFF to
        // 0.
        for (int i = 0; i < ATP_SLOTS && !taken; i++)
            taken = i != index && stack->requests[i].used &&
                    stack->requests[i].src_socket == r->src_socket && stack->requests[i].tid == tid;
        if (!taken)
            break;
    }
    r->tid = tid;
    stack->next_tid = (uint16_t)(tid + 1);
    stack->stats.atp_requests++;
    atp_send_treq(stack, r, r->remaining);
    atp_arm_retry(stack, index);
    return r;
}

void atp_cancel_request(atp_request_t *handle)
{
    atalk_stack_t *stack = atalk_active_stack();
    // Accepts just a handle that lies inside the active stack's table and is in use, so cancelling
    // after the completion has freed the slot does nothing while that slot stays free.
    if (!stack || !handle || handle < stack->requests || handle >= stack->requests + ATP_SLOTS ||
        !handle->used)
        return;
    log_printf(cat(), 3, "ATP: cancel request tid=0x%04X", handle->tid);
    finish_request(stack, (int)(handle - stack->requests), ATP_CANCELLED);
}
