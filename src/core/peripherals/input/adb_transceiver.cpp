// The bus transceiver on VIA1 of the machines without an ADB
// microcontroller: the guest steps it through its states with port B bits
// 4-5 and moves bytes through the shift register; the transceiver answers
// with the bus devices' replies after the bus's own delays and polls the
// last device talked to while idle.
#include <algorithm>

#include "core/peripherals/chips/via.h"
#include "core/peripherals/input/adb_internal.h"
#include "core/scheduler/scheduler.h"

namespace {

// Both delays count from the port B state change. Delivering a reply byte takes 2.64 ms;
// acknowledging a byte the guest sent takes 0.8 ms.
constexpr uint64_t kDeliverNs = 2640000;     // state change to reply byte
constexpr uint64_t kShiftDoneNs = 800000;    // state change to command byte sent
constexpr double kIdleSpacingNs = 11000000;  // between idle poll starts
constexpr double kIdleBusNs = 1935000;
constexpr double kTalkBusNs = 3705000;
constexpr double kTalkBusExtendedNs = 5305000;

// Finishes a guest-to-device shift by handing the shift register its own current value back, so
// the transfer completes without altering the byte.
void adb_shift_complete_deferred(void *owner, uint64_t)
{
    adb_t *adb = static_cast<adb_t *>(owner);
    const adb_regs_t &r = adb->regs;
    ADB_LOG(2, "adb_shift_complete_deferred: state=%d reply_len=%d reply_idx=%d", r.state,
            r.reply_len, r.reply_idx);
    via_input_sr(adb->via, via_get_sr(adb->via));
}

// Supplies one byte per state change. For a two-byte reply, the first two calls send reply[0] and
// reply[1] with /ADB released, and a third sends 0xFF with /ADB asserted to mark the end.
void adb_deliver_next_byte(void *owner, uint64_t)
{
    adb_t *adb = static_cast<adb_t *>(owner);
    adb_regs_t &r = adb->regs;
    if (r.reply_idx < r.reply_len) {
        uint8_t byte = r.reply[r.reply_idx++];
        ADB_LOG(3, "adb_deliver_next_byte: byte[%d]=0x%02X (%d remaining)", r.reply_idx - 1, byte,
                r.reply_len - r.reply_idx);
        adb_set_interrupt(adb, false);
        via_input_sr(adb->via, byte);
        return;
    }
    r.end_of_transfer = 1;
    // With no reply at all, the byte requested in state 1 asserts /ADB unconditionally, while the
    // one in state 2 asserts it only if some device requests service.
    if (r.reply_len == 0 && r.state == 2) {
        bool srq = adb_service_requested(adb, -1);
        ADB_LOG(3, "adb_deliver_next_byte: no-reply second byte (SRQ=%d)", srq);
        adb_set_interrupt(adb, srq);
    } else {
        ADB_LOG(3, "adb_deliver_next_byte: dummy byte (end-of-transfer)");
        adb_set_interrupt(adb, true);
    }
    via_input_sr(adb->via, 0xFF);
}

void adb_idle_talk(void *owner, uint64_t)
{
    adb_t *adb = static_cast<adb_t *>(owner);
    adb_regs_t &r = adb->regs;
    // Cleared before any return, otherwise adb_schedule_idle_talk would refuse every later poll.
    r.idle_scheduled = 0;
    ADB_LOG(3, "idle talk: entry state=%d pending=%d mouse_pending=%d mouse_btn=%d", r.state,
            r.key_write != r.key_read, r.mouse_pending, r.mouse_button);
    // Moving from idle to state 1 or 2 does not cancel this event, so the state is checked again
    // here.
    if (!adb->via || r.state != ADB_STATE_IDLE)
        return;
    int addr = r.last_talk_addr;
    // Both reporting branches shift in 0xFF; the /ADB level tells them apart. Released means a
    // reply from the last device is loaded, asserted means another device wants service.
    if (r.last_was_talk_r0 && adb_has_data(adb, addr)) {
        ADB_LOG(2, "idle talk: addr=%d has data, signalling ROM", addr);
        adb_talk(adb, addr, 0);
        r.reply_idx = 0;
        r.end_of_transfer = 0;
        adb_set_interrupt(adb, false);
        via_input_sr(adb->via, 0xFF);
    } else if (adb_service_requested(adb, addr)) {
        ADB_LOG(2, "idle talk: addr=%d no data, SRQ for other device", addr);
        // Emptied so that the following state changes yield filler bytes rather than leftovers of
        // an earlier reply.
        r.reply_len = r.reply_idx = 0;
        adb_set_interrupt(adb, true);
        via_input_sr(adb->via, 0xFF);
    } else {
        ADB_LOG(3, "idle talk: nothing to report");
    }
}

// Cancelling first keeps at most one event pending per callback. A zero ns puts 1 in the preceding
// argument, so the two delays are never both zero.
void schedule_in(adb_t *adb, scheduler_callback_fn fn, uint64_t ns)
{
    scheduler_cancel(adb->scheduler, fn, adb);
    scheduler_schedule(adb->scheduler, fn, adb, 0, ns ? 0 : 1, ns, false);
}

// The guest gave up a Talk before its first byte: the data go back where
// they came from, and the reply is void so they cannot arrive twice.
void put_back_reply(adb_t *adb)
{
    adb_regs_t &r = adb->regs;
    if (r.kbd_reply_taken) {
        // Ring distance, used only for the log: saved index 127 and current index 1 give (1 - 127
        // + 128) % 128 = 2.
        int bytes = (r.key_read - r.saved_key_read + ADB_KEY_RING) % ADB_KEY_RING;
        ADB_LOG(2, "IDLE: aborted kbd Talk, restoring queue tail (re-present %d byte(s))", bytes);
        r.key_read = r.saved_key_read;
        r.kbd_reply_taken = 0;
    } else if (r.mouse_reply_taken) {
        ADB_LOG(2, "IDLE: aborted mouse Talk, restoring deltas (dx=%d dy=%d)", r.saved_dx,
                r.saved_dy);
        // Added rather than assigned, so motion gathered since the Talk survives: 5 saved and 3
        // new make 8.
        r.mouse_dx += r.saved_dx;
        r.mouse_dy += r.saved_dy;
        r.unreported_change = r.saved_change;
        r.mouse_reply_taken = 0;
        r.mouse_pending = 1;
    } else {
        ADB_LOG(2, "IDLE: aborted register Talk (reply_len=%d), nothing to restore", r.reply_len);
    }
    r.reply_len = 0;
}

}  // namespace

void adb_register_transceiver_events(adb_t *adb)
{
    scheduler_register_event_type(adb->scheduler, "adb", adb, "deliver", adb_deliver_next_byte);
    scheduler_register_event_type(adb->scheduler, "adb", adb, "shift_done",
                                  adb_shift_complete_deferred);
    scheduler_register_event_type(adb->scheduler, "adb", adb, "idle_talk", adb_idle_talk);
}

// Leaves idle_scheduled alone; a caller that goes on using the bus must clear it, as state 0 does.
void adb_cancel_transceiver_events(adb_t *adb)
{
    scheduler_cancel(adb->scheduler, adb_deliver_next_byte, adb);
    scheduler_cancel(adb->scheduler, adb_shift_complete_deferred, adb);
    scheduler_cancel(adb->scheduler, adb_idle_talk, adb);
}

void adb_set_interrupt(adb_t *adb, bool asserted)
{
    via_set_input_pin(adb->via, 1, 3, asserted ? 0 : 1);
}

void adb_data_arrived(adb_t *adb)
{
    adb_set_interrupt(adb, true);
    adb_schedule_idle_talk(adb);
}

// Does nothing unless the bus is idle, data are waiting and no poll is outstanding, so repeated
// calls are harmless.
void adb_schedule_idle_talk(adb_t *adb)
{
    adb_regs_t &r = adb->regs;
    if (!adb->via || r.state != ADB_STATE_IDLE || r.idle_scheduled || !adb_any_data(adb))
        return;
    double bus = kIdleBusNs;
    // The poll's length depends on whether the last device talked to will answer with data; a
    // mouse with handler 4 takes longer.
    if (r.last_was_talk_r0 && adb_has_data(adb, r.last_talk_addr))
        bus = adb_device_at(adb, r.last_talk_addr) == ADB_MOUSE && r.mouse_handler == 4
                  ? kTalkBusExtendedNs
                  : kTalkBusNs;
    double now = scheduler_now_ns(adb->scheduler);
    // Poll starts stay at least 11 ms apart. With the last start at 100 ms and now at 104 ms, the
    // next starts at 111 ms, and a poll without data fires 8.935 ms from now.
    double start = std::max(now, r.idle_start + kIdleSpacingNs);
    r.idle_start = start;
    uint64_t delay = (uint64_t)(start + bus - now);
    scheduler_schedule(adb->scheduler, adb_idle_talk, adb, 0, delay ? 0 : 1, delay, false);
    r.idle_scheduled = 1;
}

void adb_port_b_output(adb_t *adb, uint8_t port_b)
{
    if (!adb)
        return;
    adb_regs_t &r = adb->regs;
    // Only bits 4-5 matter: going from 0x30 to 0x38 differs in 0x08 alone and is ignored, though
    // last_port_b is still updated.
    bool changed = (port_b ^ r.last_port_b) & 0x30;
    r.last_port_b = port_b;
    if (!changed)
        return;
    int state = (port_b >> 4) & 3;
    r.state = state;
    ADB_LOG(3, "adb_port_b_output: port_b=0x%02X new_state=%d reply_len=%d reply_idx=%d", port_b,
            state, r.reply_len, r.reply_idx);
    switch (state) {
    case 0: {
        // A new command drops an unfinished Listen. This comes before adb_decode so that whatever
        // the decode sets up stands.
        r.listen_pending = 0;
        r.listen_count = 0;
        via_cancel_shift(adb->via);
        adb_set_interrupt(adb, false);
        uint8_t command = via_get_sr(adb->via);
        adb_decode(adb, command);
        // Removes events left from the previous command, so no stale byte arrives in this one. The
        // cancelled idle poll can no longer clear its own flag, hence the next line.
        adb_cancel_transceiver_events(adb);
        r.idle_scheduled = 0;
        schedule_in(adb, adb_shift_complete_deferred, kShiftDoneNs);
        return;
    }
    case 1:
    case 2:
        // During a Listen the guest's byte is already in the shift register. The first state
        // change stores listen_data[0], the second stores listen_data[1] and applies the pair;
        // changes after that take the delivery path.
        if (r.listen_pending) {
            via_cancel_shift(adb->via);
            if (r.listen_count < 2)
                r.listen_data[r.listen_count++] = via_get_sr(adb->via);
            if (r.listen_count == 2) {
                r.listen_pending = 0;
                adb_apply_listen_data(adb);
            }
            schedule_in(adb, adb_shift_complete_deferred, kShiftDoneNs);
        } else {
            schedule_in(adb, adb_deliver_next_byte, kDeliverNs);
        }
        return;
    default:
        scheduler_cancel(adb->scheduler, adb_shift_complete_deferred, adb);
        scheduler_cancel(adb->scheduler, adb_deliver_next_byte, adb);
        // An index of 0 means no byte has reached the guest. Once one has, the data count as
        // consumed and are not restored. This must precede adb_any_data below, so that restored
        // input is seen as waiting.
        if (r.reply_len > 0 && r.reply_idx == 0 && !r.end_of_transfer)
            put_back_reply(adb);
        scheduler_cancel(adb->scheduler, adb_idle_talk, adb);
        // Must be clear before adb_schedule_idle_talk, which returns early while it is set.
        r.idle_scheduled = 0;
        adb_set_interrupt(adb, adb_any_data(adb));
        adb_schedule_idle_talk(adb);
        return;
    }
}
