// LocalTalk link of the host node. The line is modelled by a busy-until
// time: a host RTS waits until the line is free, and a CTS the host sends
// holds the line for the guest's data frame.
#include "core/network/llap.h"

#include <cstddef>
#include <cstring>

#include "core/network/atalk_stack.h"
#include "core/object/log.h"
#include "core/peripherals/serial/scc_ports.h"
#include "core/scheduler/scheduler.h"

namespace {

// A frame occupies the line for its bytes plus a fixed allowance: 10 bytes give 10 * 35000 +
// 200000 = 550000 ns.
constexpr double kNsPerByte = 35000.0;
constexpr double kNsPerFrame = 200000.0;
// The fixed allowance plus 607 bytes at kNsPerByte. It is the longest the line stays reserved for
// a guest frame that may not come.
constexpr double kCtsHoldNs = 200000.0 + 21245000.0;
constexpr uint64_t kCtsTimeoutNs = 2000000;
// Whole-frame sizes: the 3-byte LLAP header and 5-byte short DDP header, with 0 to 586 bytes of
// data.
constexpr size_t kShortMin = 8, kShortMax = 594;

log_category_t *cat()
{
    static log_category_t *c = log_category_get("llap");
    return c;
}

log_category_t *ddp_cat()
{
    static log_category_t *c = log_category_get("appletalk");
    return c;
}

double now_ns(const atalk_stack_t *stack)
{
    return scheduler_now_ns(stack->scheduler);
}

// A stack without a serial controller still logs and counts the frame, so the protocol above runs
// the same way with nothing attached.
void send_now(atalk_stack_t *stack, const uint8_t *frame, size_t length)
{
    log_hexdump(cat(), 11, "LLAP tx dump", frame, length, 0);
    stack->stats.llap_tx++;
    if (stack->scc)
        scc_sdlc_send(stack->scc, frame, length);
}

// ENQ, RTS and CTS carry no data, so a longer one is counted as malformed and the caller must
// ignore it.
bool control_frame(atalk_stack_t *stack, size_t length, const char *name)
{
    if (length != LLAP_HEADER) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "LLAP %s of %zu bytes", name, length);
        return false;
    }
    return true;
}

void receive_ddp(atalk_stack_t *stack, const uint8_t *frame, size_t length)
{
    size_t ddp_length = length - LLAP_HEADER;
    log_printf(cat(), 11, "LLAP DDP_SHORT rx len=%zu", ddp_length);
    if (length < kShortMin || length > kShortMax) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "DDP frame of %zu bytes", ddp_length);
        return;
    }
    unsigned field = (unsigned)(frame[3] & 0x03) << 8 | frame[4];
    // Unlike on EtherTalk, the field has to match exactly, as LocalTalk frames are not padded. A
    // 20-byte frame must say 17 and carries 12 data bytes.
    if (field != ddp_length) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "DDP length field %u in a %zu-byte frame",
                         field, ddp_length);
        return;
    }
    if (frame[0] != ATALK_NODE && frame[0] != ATALK_BROADCAST) {
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "DDP for node %02X", frame[0]);
        return;
    }
    // A short header has no network numbers, so those fields stay zero from the initializer. The
    // nodes come from the LLAP header.
    ddp_header_t record{};
    record.dst_node = frame[0];
    record.src_node = frame[1];
    record.kind = DDP_KIND_SHORT;
    record.link = ATALK_LINK_LOCALTALK;
    record.length = (uint16_t)field;
    record.dst_socket = frame[5];
    record.src_socket = frame[6];
    record.type = frame[7];
    stack->last_link = ATALK_LINK_LOCALTALK;
    ddp_log(4, "<- Mac", &record, field, length - 8);
    log_indent(4);
    log_hexdump(ddp_cat(), 9, "DDP rx dump", frame + 3, ddp_length, 0);
    ddp_dispatch(stack, &record, frame + 8, length - 8);
    log_indent(-4);
}

// Sends the frame at the head of the queue if this CTS comes from the node the RTS went to.
// Anything else, such as a CTS after the timeout, is ignored and the queue stays as it is.
void receive_cts(atalk_stack_t *stack, const uint8_t *frame)
{
    log_printf(cat(), 8, "LLAP CTS src=%02X dst=%02X", frame[1], frame[0]);
    if (!stack->rts_outstanding || !stack->rts_count || frame[0] != ATALK_NODE)
        return;
    llap_queued_t *head = &stack->rts_queue[stack->rts_head];
    if (frame[1] != head->dst_node)
        return;
    // Clearing this flag turns the pending CTS timeout into a no-op. If another RTS goes out
    // before it fires, the sequence number tells them apart.
    stack->rts_outstanding = 0;
    stack->rts_attempts = 0;
    stack->rts_head = (stack->rts_head + 1) % LLAP_QUEUE;
    stack->rts_count--;
    // head still points at the slot just removed, whose bytes remain until llap_transmit reuses
    // it.
    llap_send_raw(stack, head->frame, head->length);
    // Marked busy before the next RTS is tried, so with a scheduler that RTS waits until this
    // frame has had its time on the line.
    llap_line_busy(stack, head->length);
    llap_send_rts(stack);
}

}  // namespace

void llap_receive(void *user, const uint8_t *frame, size_t length)
{
    auto *stack = static_cast<atalk_stack_t *>(user);
    if (!stack || !stack->enabled)
        return;
    // All three header bytes are read below, so shorter input stops here before it is counted as
    // received.
    if (length <= 2) {
        atalk_count_drop(stack, ATALK_DROP_MALFORMED, "LLAP frame of %zu bytes", length);
        return;
    }
    stack->stats.llap_rx++;
    if (stack->scheduler) {
        double end = now_ns(stack) + kNsPerByte * (double)length + kNsPerFrame;
        // The arriving frame replaces the reservation made with the CTS, so here busy_until may
        // move back. A 100-byte frame frees the line after 3.7 ms instead of the full 21.445 ms.
        // Without a hold, the time can only be extended.
        if (stack->cts_hold) {
            stack->cts_hold = 0;
            stack->busy_until = end;
        } else if (end > stack->busy_until) {
            stack->busy_until = end;
        }
    }
    log_hexdump(cat(), 11, "LLAP rx dump", frame, length, 0);
    // Replies swap the direction: to the sender, from the host's node. The type is filled in by
    // each case.
    const llap_header_t answer_to = {frame[1], ATALK_NODE, 0};
    switch (frame[2]) {
    case LLAP_DDP_SHORT:
        receive_ddp(stack, frame, length);
        break;
    case LLAP_DDP_LONG:
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "extended DDP from %02X", frame[1]);
        break;
    case LLAP_ENQ:
        if (!control_frame(stack, length, "ENQ"))
            break;
        log_printf(cat(), 11, "LLAP ENQ src=%02X dst=%02X", frame[1], frame[0]);
        // A node picking its number sends ENQ to it and takes silence as free. The ACK keeps the
        // guest off the host's number.
        if (frame[0] == ATALK_NODE) {
            log_printf(cat(), 11, "LLAP send ACK to=%02X", frame[1]);
            llap_header_t ack = answer_to;
            ack.type = LLAP_ACK;
            llap_transmit(stack, &ack, nullptr, 0);
        }
        break;
    case LLAP_RTS:
        if (!control_frame(stack, length, "RTS"))
            break;
        log_printf(cat(), 11, "LLAP RTS src=%02X dst=%02X", frame[1], frame[0]);
        if (frame[0] == ATALK_NODE) {
            log_printf(cat(), 11, "LLAP send CTS to=%02X", frame[1]);
            llap_header_t cts = answer_to;
            cts.type = LLAP_CTS;
            llap_transmit(stack, &cts, nullptr, 0);
            // The hold keeps the host's own RTS off the line while the guest sends the data this
            // CTS invited.
            llap_line_hold_cts(stack);
        }
        break;
    case LLAP_CTS:
        if (control_frame(stack, length, "CTS"))
            receive_cts(stack, frame);
        break;
    default:
        atalk_count_drop(stack, ATALK_DROP_UNHANDLED, "LLAP type %02X from %02X", frame[2],
                         frame[1]);
        break;
    }
}

// Control frames and broadcasts go out at once; directed data is copied into a queue and waits for
// the RTS and CTS exchange. For those, 0 means queued and not delivered, as the frame can still be
// dropped when no CTS comes. data may be null if length is 0.
int llap_transmit(atalk_stack_t *stack, const llap_header_t *header, const uint8_t *data,
                  size_t length)
{
    if (!stack || !header || !stack->enabled || length > LLAP_DATA_MAX)
        return -1;
    if (stack->scc && !scc_sdlc_can_accept(stack->scc)) {
        log_printf(cat(), 4, "LLAP tx: dropped, the guest's AppleTalk driver is not up");
        stack->stats.tx_dropped++;
        return -1;
    }
    uint8_t frame[LLAP_HEADER + LLAP_DATA_MAX];
    frame[0] = header->dst_node;
    frame[1] = header->src_node;
    frame[2] = header->type;
    if (length)
        std::memcpy(frame + LLAP_HEADER, data, length);
    size_t total = LLAP_HEADER + length;
    // The high bit of the type marks LLAP control frames. Putting those in the queue would make a
    // CTS wait for a CTS.
    if (header->dst_node == ATALK_BROADCAST || (header->type & 0x80)) {
        send_now(stack, frame, total);
        return 0;
    }
    if (stack->rts_count == LLAP_QUEUE) {
        log_printf(cat(), 2, "LLAP tx: RTS queue full, dropping a %zu-byte frame to %02X", total,
                   header->dst_node);
        stack->stats.tx_dropped++;
        return -1;
    }
    // The queue is a ring: the free slot lies count places after the head. With the head at the
    // last slot and one entry, the new one goes to slot 0.
    llap_queued_t *entry = &stack->rts_queue[(stack->rts_head + stack->rts_count) % LLAP_QUEUE];
    entry->dst_node = header->dst_node;
    entry->length = total;
    std::memcpy(entry->frame, frame, total);
    stack->rts_count++;
    llap_send_rts(stack);
    return 0;
}

// Starts the exchange for the head of the queue, if none is running. It can be called at any time:
// an RTS in flight or an empty queue makes it return, so callers simply call it after every
// change.
void llap_send_rts(atalk_stack_t *stack)
{
    if (stack->rts_outstanding || !stack->rts_count)
        return;
    if (stack->scheduler && now_ns(stack) < stack->busy_until) {
        if (atalk_active_stack() && atalk_scheduler()) {
            double wait = stack->busy_until - now_ns(stack);
            // Retries when the line should be free. The attempt count is untouched, so waiting for
            // the line does not use up an attempt.
            atalk_timer_arm(&stack->rts_kick_slot, 0, (uint64_t)wait);
        }
        return;
    }
    const llap_queued_t *head = &stack->rts_queue[stack->rts_head];
    const uint8_t rts[LLAP_HEADER] = {head->dst_node, head->frame[1], LLAP_RTS};
    stack->rts_outstanding = 1;
    stack->rts_attempts++;
    // Each RTS has its own number, handed to the timer as data, so a timeout can be matched to the
    // RTS it was armed for.
    stack->rts_sequence++;
    log_printf(cat(), 8,
               "LLAP tx: RTS to %02X, %zu-byte data queued for CTS (%d queued, attempt %d)",
               head->dst_node, head->length, stack->rts_count, stack->rts_attempts);
    // A disabled stack sends nothing but still arms the timeout, so its queue empties as the
    // attempts run out.
    if (stack->enabled)
        send_now(stack, rts, sizeof rts);
    atalk_timer_arm(&stack->rts_timeout_slot, stack->rts_sequence, kCtsTimeoutNs);
}

void llap_rts_timeout(void *slot, uint64_t data)
{
    auto *stack = atalk_slot_owner<atalk_stack_t>(slot, offsetof(atalk_stack_t, rts_timeout_slot));
    // A timer from an RTS that was answered, or that a newer one has followed, must not cancel the
    // exchange now running.
    if (!stack->rts_outstanding || data != stack->rts_sequence)
        return;
    // Must be cleared before the call at the end, which returns at once while an RTS is
    // outstanding.
    stack->rts_outstanding = 0;
    // Giving up drops the head frame alone. The attempt count restarts for the next one, which may
    // be for a node that does answer.
    if (stack->rts_attempts >= LLAP_RTS_ATTEMPTS) {
        const llap_queued_t *head = &stack->rts_queue[stack->rts_head];
        log_printf(cat(), 2,
                   "LLAP tx: no CTS from %02X after %d RTS attempts, dropping a %zu-byte frame",
                   head->dst_node, stack->rts_attempts, head->length);
        stack->stats.tx_dropped++;
        stack->rts_head = (stack->rts_head + 1) % LLAP_QUEUE;
        stack->rts_count--;
        stack->rts_attempts = 0;
    }
    llap_send_rts(stack);
}

void llap_rts_kick(void *slot, uint64_t)
{
    llap_send_rts(atalk_slot_owner<atalk_stack_t>(slot, offsetof(atalk_stack_t, rts_kick_slot)));
}

// Bypasses the queue and the busy check, for a frame whose CTS has already arrived.
void llap_send_raw(atalk_stack_t *stack, const uint8_t *frame, size_t length)
{
    if (stack->enabled)
        send_now(stack, frame, length);
}

// Only ever extends the busy time, so a short frame cannot cut off a longer reservation. Without a
// scheduler there is no clock and the line counts as free.
void llap_line_busy(atalk_stack_t *stack, size_t length)
{
    if (!stack->scheduler)
        return;
    double end = now_ns(stack) + kNsPerByte * (double)length + kNsPerFrame;
    if (end > stack->busy_until)
        stack->busy_until = end;
}

void llap_line_hold_cts(atalk_stack_t *stack)
{
    if (!stack->scheduler)
        return;
    double end = now_ns(stack) + kCtsHoldNs;
    if (end > stack->busy_until)
        stack->busy_until = end;
    // Tells llap_receive that busy_until is an estimate, to be replaced by the length of the next
    // frame that arrives.
    stack->cts_hold = 1;
}

void llap_reset(atalk_stack_t *stack)
{
    // The timers are cancelled before the sequence number goes back to 0. A surviving timeout that
    // carried 1 would otherwise match the first RTS sent after the reset.
    if (stack->scheduler) {
        if (stack->rts_timeout_slot)
            scheduler_cancel(stack->scheduler, stack->rts_timeout_slot, &stack->rts_timeout_slot);
        if (stack->rts_kick_slot)
            scheduler_cancel(stack->scheduler, stack->rts_kick_slot, &stack->rts_kick_slot);
    }
    // Queued frames are forgotten without being counted as dropped. Their bytes stay in the slots
    // but are out of reach with a count of 0.
    stack->rts_head = stack->rts_count = 0;
    stack->rts_outstanding = 0;
    stack->rts_attempts = 0;
    stack->rts_sequence = 0;
    stack->busy_until = 0;
    stack->cts_hold = 0;
}
