// Egret at packet level. A response is offered byte by byte through the VIA
// shift register; a response the guest never takes is parked once and
// offered again, a one-second tick nobody takes is dropped.

#include "core/peripherals/chips/egret.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/object/log.h"
#include "core/peripherals/chips/rtc.h"
#include "core/peripherals/chips/via.h"
#include "core/peripherals/input/adb.h"
#include "core/scheduler/scheduler.h"

namespace {

// Runs a small state machine: 0 is idle, 1 collects a command, 2 sends a response. Edges on VIA
// port B drive it through port_b, command bytes arrive in egret_receive_byte, and complete_command
// builds the answer that offer begins to send. Autopoll data takes a second path: a scheduler
// event fills the slot, and present_pending moves the packet into the same response buffer once
// the machine is idle and nothing is parked. Scheduler events also drive the one-second tick, the
// claim timeout and the resend. The functions after the "Shared with Cuda" line take no egret_t
// and work on the slot, buffers, ADB and RTC they are handed.
constexpr const char *kSavedType = "egret_t";
constexpr uint8_t kSysSession = 0x20;
constexpr uint8_t kViaFull = 0x10;
constexpr uint64_t kSecondNs = 1000000000;
// The claim timer gives the guest 20 ms to react to byte 0; a parked response is offered again 2
// ms after that timeout.
constexpr uint64_t kClaimNs = 20000000;
constexpr uint64_t kResendNs = 2000000;

log_category_t *category()
{
    static log_category_t *cat = log_category_get("egret");
    return cat;
}

void tick_event(void *owner, uint64_t);
void adb_talk_event(void *owner, uint64_t);
void sendto_event(void *owner, uint64_t);
void resend_event(void *owner, uint64_t);

// Without a scheduler this does nothing, so ticks, claim timeouts, resends and autopolls never
// fire.
void after(egret_t *e, egret_event_fn fn, uint64_t ns)
{
    if (e->scheduler)
        scheduler_schedule(e->scheduler, fn, e, 0, 0, ns, false);
}

void cancel(egret_t *e, egret_event_fn fn)
{
    if (e->scheduler)
        scheduler_cancel(e->scheduler, fn, e);
}

// The level is kept as well as driven, so egret_init can put the pin back to it after a restore.
void set_xcvr(egret_t *e, uint8_t level)
{
    e->xcvr_session = level;
    if (e->via)
        via_set_input_pin(e->via, 1, 3, level);
}

void to_via(egret_t *e, uint8_t byte)
{
    if (e->via)
        via_input_sr(e->via, byte);
}

// Offers the response from byte 0; claimed: watched by the claim timer.
void offer(egret_t *e, bool claimed)
{
    e->state = 2;
    e->response_index = 0;
    // The line is 1 only while the last byte is on offer, so a one-byte response starts at 1.
    set_xcvr(e, e->response_length == 1 ? 1 : 0);
    to_via(e, e->response[0]);
    if (claimed) {
        e->claim_armed = 1;
        // Cancelling first keeps a timer left from an earlier offer from cutting this one short.
        cancel(e, sendto_event);
        after(e, sendto_event, kClaimNs);
    }
}

// Does one of two jobs. With an empty slot it schedules the next poll; with a waiting packet it
// offers it if possible. No new poll is scheduled while a packet waits, and end_response calls
// back here to go on with whichever job is due.
void present_pending(egret_t *e)
{
    egret_autopoll_slot_t &slot = e->slot;
    if (slot.length == 0) {
        egret_schedule_autopoll(&slot, e->autopoll, e->adb, e->scheduler, slot.period_ms,
                                adb_talk_event, e);
        return;
    }
    // A response in progress or a parked one still needs the response buffer, so the packet stays
    // in the slot for a later call.
    if (e->state != 0 || e->parked)
        return;
    std::memcpy(e->response, slot.packet, (size_t)slot.length);
    e->response_length = slot.length;
    // Emptying the slot is what lets the next call schedule a poll.
    slot.length = 0;
    offer(e, true);
}

void host_hook(void *user)
{
    present_pending(static_cast<egret_t *>(user));
}

void end_response(egret_t *e)
{
    e->claim_armed = 0;
    cancel(e, sendto_event);
    e->state = 0;
    set_xcvr(e, 1);
    present_pending(e);
}

// Builds the reply in out and returns its length, starting from the 4-byte header. There is no
// capacity argument: the longest replies are 4 + 256 = 260 bytes, and out must hold that. Unknown
// commands get the bare header, as do writes that are too short to carry data.
int pseudo(egret_t *e, const uint8_t *cmd, int len, uint8_t *out)
{
    uint8_t command = len > 1 ? cmd[1] : 0;
    int n = egret_packet_header(out, 0x01, 0x00, command);
    uint8_t *result = out + n;
    switch (command) {
    case 0x01:
        // A command without an argument byte (len 2) turns polling on; with one, zero turns it
        // off.
        e->autopoll = len == 2 || cmd[2] != 0;
        log_printf(category(), 2, "APoll -> autopoll %s", e->autopoll ? "on" : "off");
        // The state is still 1 here, so a waiting packet can't overwrite the reply being built;
        // the call can only schedule a poll.
        present_pending(e);
        break;
    case 0x02:
        egret_read_6805(e->rtc, len < 4 ? 0 : (uint16_t)(cmd[2] << 8 | cmd[3]), result);
        n += 256;
        break;
    case 0x03:
        egret_put_seconds(e->rtc, result);
        n += 4;
        break;
    case 0x07:
        egret_read_pram(e->rtc, len < 4 ? 0 : cmd[3], result);
        n += 256;
        break;
    case 0x08:
        if (len > 4 && e->rtc)
            egret_write_6805(e->rtc, (uint16_t)(cmd[2] << 8 | cmd[3]), cmd + 4, len - 4);
        break;
    case 0x09:
        if (len >= 6 && e->rtc)
            egret_set_seconds(e->rtc, cmd + 2);
        break;
    case 0x0A:
        log_printf(category(), 1, "Egret PwrDown");
        // The hook runs before the reply is offered to the guest.
        if (e->power_down)
            e->power_down(e->power_down_user);
        break;
    case 0x0C:
        if (len > 4 && e->rtc)
            egret_write_pram(e->rtc, cmd[3], cmd + 4, len - 4);
        break;
    case 0x0F:
        result[0] = result[1] = 0;
        n += 2;
        break;
    case 0x11:
        // A poll already scheduled is not cancelled; when it fires, egret_build_autopoll_packet
        // sees polling disabled and builds nothing. The one-second event likewise keeps running
        // without sending.
        e->autopoll = 0;
        e->one_second = 0;
        e->slot.length = 0;
        break;
    case 0x14:
        e->autopoll = 1;
        if (len > 2)
            e->slot.period_ms = cmd[2];
        present_pending(e);
        break;
    case 0x16:
        // A period of 0 stands for the default of 11 ms, the same rule egret_schedule_autopoll
        // applies.
        result[0] = e->slot.period_ms ? e->slot.period_ms : 11;
        n += 1;
        break;
    case 0x1B:
        e->one_second = len == 2 || cmd[2] != 0;
        log_printf(category(), 2, "Wr1SecMode -> 1-sec tick %s", e->one_second ? "on" : "off");
        break;
    default:
        break;
    }
    return n;
}

void complete_command(egret_t *e)
{
    // A new command gives up any parked response, since its reply goes into the same buffer.
    e->parked = 0;
    int len = e->command_length;
    const uint8_t *cmd = e->command;
    // A session that ends with no bytes is handled as pseudo command 0 and answered with a bare
    // header.
    uint8_t type = len > 0 ? cmd[0] : 1;
    log_printf(category(), 4, "command pkt type=$%02X len=%d", type, len);
    if (type == 0) {
        bool answered = false;
        int replies = 0;
        e->response_length = egret_adb_command(e->adb, cmd, len, e->response, EGRET_RESPONSE_MAX,
                                               &answered, &replies);
        log_printf(category(), 3, "ADB cmd $%02X -> %d bytes%s", len > 1 ? cmd[1] : 0, replies,
                   answered ? "" : " (no device)");
    } else if (type == 1) {
        e->response_length = pseudo(e, cmd, len, e->response);
    } else {
        // Other packet types are acknowledged with a header and otherwise ignored.
        e->response_length = egret_packet_header(e->response, 0x01, 0x00, len > 1 ? cmd[1] : 0);
    }
    offer(e, true);
}

// Works on edges, not levels, so a port write that leaves both bits alone changes nothing.
void port_b(egret_t *e, uint8_t old, uint8_t now)
{
    bool session_rose = !(old & kSysSession) && (now & kSysSession);
    bool session_fell = (old & kSysSession) && !(now & kSysSession);
    bool full_fell = (old & kViaFull) && !(now & kViaFull);
    switch (e->state) {
    case 0:
        if (session_rose) {
            e->state = 1;
            e->command_length = 0;
        }
        break;
    case 1:
        if (session_fell)
            complete_command(e);
        break;
    case 2:
        // Dropping the session ends the response at once, even with bytes left; this is tested
        // before any advance.
        if (session_fell) {
            end_response(e);
        } else if (session_rose || full_fell) {
            // The guest has reacted to byte 0, so the response must no longer time out.
            e->claim_armed = 0;
            cancel(e, sendto_event);
            if (++e->response_index < e->response_length) {
                // For a 4-byte response, bytes 0 to 2 go out with the line at 0 and byte 3 with it
                // at 1; the next acknowledging edge ends the response.
                bool last = e->response_index == e->response_length - 1;
                set_xcvr(e, last ? 1 : 0);
                to_via(e, e->response[e->response_index]);
            } else {
                end_response(e);
            }
        }
        break;
    default:
        break;
    }
}

void tick_event(void *owner, uint64_t)
{
    auto *e = static_cast<egret_t *>(owner);
    // A tick that falls due while a transfer is under way is skipped, not queued.
    if (e->one_second && e->state == 0) {
        // A tick is just these two bytes, without the 4-byte header; sendto_event recognises it by
        // the 0x03.
        e->response[0] = 0x00;
        e->response[1] = 0x03;
        e->response_length = 2;
        e->state = 2;
        e->response_index = 0;
        set_xcvr(e, 0);
        to_via(e, e->response[0]);
        e->claim_armed = 1;
        cancel(e, sendto_event);
        after(e, sendto_event, kClaimNs);
    }
    // Rearmed whether or not a tick was sent, so turning one-second mode on later needs no new
    // timer.
    after(e, tick_event, kSecondNs);
}

void adb_talk_event(void *owner, uint64_t)
{
    auto *e = static_cast<egret_t *>(owner);
    // True also covers a poll that found no data; present_pending then sees the empty slot and
    // schedules the next one, which keeps polling alive.
    if (egret_build_autopoll_packet(&e->slot, e->autopoll, e->adb))
        present_pending(e);
}

void sendto_event(void *owner, uint64_t)
{
    auto *e = static_cast<egret_t *>(owner);
    if (!e->claim_armed)
        return;
    e->claim_armed = 0;
    // A command byte may have moved the state to 1 while the timer was still armed; that transfer
    // must not be reset.
    if (e->state != 2 || e->response_index != 0)
        return;
    e->state = 0;
    set_xcvr(e, 1);
    // Replies and autopoll packets carry 0x00 or 0x01 in byte 1, so 0x03 marks a tick.
    if (e->response_length >= 2 && e->response[1] == 0x03) {
        log_printf(category(), 2, "tick unclaimed by host - transport reset to idle, tick dropped");
        return;
    }
    log_printf(category(), 2,
               "response unclaimed by host - transport reset to idle, parked for "
               "re-presentation");
    e->parked = 1;
    cancel(e, resend_event);
    after(e, resend_event, kResendNs);
}

void resend_event(void *owner, uint64_t)
{
    auto *e = static_cast<egret_t *>(owner);
    if (!e->parked || e->state != 0 || e->response_length < 4)
        return;
    log_printf(category(), 2, "re-presenting the parked response (%d bytes)", e->response_length);
    e->parked = 0;
    // Offered without the claim timer, so it can't time out and be parked a second time.
    offer(e, false);
}

}  // namespace

// Fixes the layout that checkpoints depend on: moving a saved field would misread existing ones.
// The response buffer spans offsets 32 to 296, 264 bytes, enough for the 260-byte pseudo replies.
// The pointers start right after the block and so stay out of it.
static_assert(offsetof(egret_t, command_length) == 28 && offsetof(egret_t, response) == 32 &&
                  offsetof(egret_t, response_length) == 296 &&
                  offsetof(egret_t, last_port_b) == 304 && offsetof(egret_t, parked) == 309 &&
                  offsetof(egret_t, slot) == 312 &&
                  offsetof(egret_t, slot) + offsetof(egret_autopoll_slot_t, length) == 328 &&
                  offsetof(egret_t, slot) + offsetof(egret_autopoll_slot_t, last_start_ns) == 336 &&
                  offsetof(egret_t, slot) + offsetof(egret_autopoll_slot_t, period_ms) == 344 &&
                  offsetof(egret_t, via) == EGRET_SAVED,
              "the checkpoint block is the record's first 352 bytes");

egret_t *egret_init(via_t *via, rtc_t *rtc, adb_t *adb, scheduler_t *scheduler,
                    checkpoint_t *stream)
{
    auto *e = static_cast<egret_t *>(std::calloc(1, sizeof(egret_t)));
    if (!e)
        return nullptr;
    e->via = via;
    e->rtc = rtc;
    e->adb = adb;
    e->scheduler = scheduler;
    // Idle level, used when there is no checkpoint to restore.
    e->xcvr_session = 1;
    if (stream) {
        // The saved lengths are later used as copy sizes and buffer indexes, so they are checked
        // against the buffers here.
        auto fits = [](const egret_t &saved) {
            if (egret_packets_fit(saved.command_length, saved.response_length, saved.response_index,
                                  &saved.slot))
                return true;
            log_printf(category(), 0,
                       "Error: Egret checkpoint holds packet lengths beyond its buffers; "
                       "refusing the restore");
            return false;
        };
        ckpt_restore_record(stream, e, EGRET_SAVED, kSavedType, fits, __FILE__, __LINE__);
    }
    set_xcvr(e, e->xcvr_session);
    if (scheduler) {
        scheduler_register_event_type(scheduler, "egret", e, "tick", tick_event);
        scheduler_register_event_type(scheduler, "egret", e, "adb_talk", adb_talk_event);
        scheduler_register_event_type(scheduler, "egret", e, "sendto", sendto_event);
        scheduler_register_event_type(scheduler, "egret", e, "resend", resend_event);
        // The first tick is started only on a fresh start, not when a checkpoint stream is given.
        if (!stream)
            after(e, tick_event, kSecondNs);
    }
    if (adb)
        adb_set_host_hook(adb, host_hook, e);
    log_printf(category(), 1, "Egret init (firmware Egret8)");
    return e;
}

void egret_free(egret_t *egret)
{
    if (!egret)
        return;
    // The scheduler and the ADB hook were both given this pointer, so they are detached before the
    // memory is freed.
    if (egret->scheduler)
        scheduler_forget_source(egret->scheduler, egret);
    if (egret->adb)
        adb_set_host_hook(egret->adb, nullptr, nullptr);
    std::free(egret);
}

void egret_checkpoint_save(egret_t *egret, checkpoint_t *stream)
{
    if (egret)
        ckpt_write(stream, egret, EGRET_SAVED, kSavedType, __FILE__, __LINE__);
}

void egret_via_port_output(egret_t *egret, int port, uint8_t value)
{
    if (port != 1)
        return;
    // The previous value is kept because port_b compares old and new to find the edges.
    uint8_t old = egret->last_port_b;
    egret->last_port_b = value;
    port_b(egret, old, value);
}

void egret_receive_byte(egret_t *egret, uint8_t byte)
{
    // A byte arriving outside a command starts a new one, even in the middle of a response.
    if (egret->state != 1) {
        egret->state = 1;
        egret->command_length = 0;
    }
    // Bytes beyond the buffer are dropped; the command is then processed with its truncated
    // length.
    if (egret->command_length < EGRET_COMMAND_MAX)
        egret->command[egret->command_length++] = byte;
}

void egret_set_power_down_hook(egret_t *egret, egret_power_down_fn fn, void *user)
{
    egret->power_down = fn;
    egret->power_down_user = user;
}

// ---- Shared with Cuda -------------------------------------------------------------

int egret_packet_header(uint8_t *buffer, uint8_t type, uint8_t flags, uint8_t command)
{
    buffer[0] = 0x00;
    buffer[1] = type;
    buffer[2] = flags;
    buffer[3] = command;
    return 4;
}

// Sends packet[1] as the ADB command and the bytes after it as data. The response is always at
// least a 4-byte header, so capacity must be 4 or more; flags 0x02 and no data mean the
// transaction failed or there is no ADB. Both output pointers may be null.
int egret_adb_command(adb_t *adb, const uint8_t *packet, int length, uint8_t *response,
                      int capacity, bool *answered, int *reply_count)
{
    uint8_t command = length > 1 ? packet[1] : 0;
    uint8_t reply[8];
    int count = 0;
    // The clamps keep a packet shorter than 2 bytes from giving a pointer past its end or a
    // negative data length.
    bool ok = adb && adb_transaction(adb, command, packet + std::min(length, 2),
                                     std::max(length - 2, 0), reply, &count);
    count = ok ? std::clamp(count, 0, std::min<int>(sizeof reply, std::max(capacity - 4, 0))) : 0;
    int n = egret_packet_header(response, 0x00, ok ? 0x00 : 0x02, command);
    std::memcpy(response + n, reply, (size_t)count);
    if (answered)
        *answered = ok;
    if (reply_count)
        *reply_count = count;
    return n + count;
}

bool egret_build_autopoll_packet(egret_autopoll_slot_t *slot, bool enabled, adb_t *adb)
{
    // Cleared before any early return; if it stayed set, egret_schedule_autopoll would refuse
    // every later poll.
    slot->scheduled = 0;
    if (!enabled || !adb || slot->length != 0)
        return false;
    uint8_t command = 0;
    uint8_t reply[8];
    int count = 0;
    if (adb_autopoll(adb, 0, &command, reply, &count)) {
        count = std::clamp(count, 0, 12);
        int n = egret_packet_header(slot->packet, 0x00, 0x40, command);
        std::memcpy(slot->packet + n, reply, (size_t)count);
        slot->length = n + count;
    }
    return true;
}

// Schedules one poll, keeping starts at least a period apart. With the default 11 ms, a last start
// at 100 ms and now at 105 ms, the start is 111 ms and the delay 6 ms plus the bus time. If now is
// 130 ms the start is 130 ms and the delay is the bus time alone.
void egret_schedule_autopoll(egret_autopoll_slot_t *slot, bool enabled, adb_t *adb,
                             scheduler_t *scheduler, uint8_t period_ms, egret_event_fn callback,
                             void *user)
{
    if (!enabled || !adb || !scheduler || slot->scheduled)
        return;
    uint64_t bus = adb_autopoll_time(adb, 0);
    if (bus == 0)
        return;
    double period = (period_ms ? period_ms : 11) * 1000000.0;
    double now = scheduler_now_ns(scheduler);
    double start = std::max(now, slot->last_start_ns + period);
    slot->last_start_ns = start;
    // Stays set until the poll event fires, so repeated calls can't queue a second poll.
    slot->scheduled = 1;
    uint64_t delay = (uint64_t)(start - now) + bus;
    scheduler_schedule(scheduler, callback, user, 0, 0, delay, false);
}

// Always fills 256 bytes. Only addresses 0x100 to 0x1FF map to PRAM, the rest read as 0: from
// 0x180, the first 128 bytes are PRAM 0x80 to 0xFF and the other 128 are 0.
void egret_read_6805(const rtc_t *rtc, uint16_t address, uint8_t *out)
{
    for (int i = 0; i < 256; i++) {
        uint16_t a = (uint16_t)(address + i);
        out[i] = rtc && a >= 0x100 && a <= 0x1FF ? rtc_pram_read(rtc, a - 0x100) : 0;
    }
}

void egret_write_6805(rtc_t *rtc, uint16_t address, const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++) {
        uint16_t a = (uint16_t)(address + i);
        // Bytes outside the PRAM window are skipped one by one, so a block that straddles its edge
        // is partly written.
        if (rtc && a >= 0x100 && a <= 0x1FF)
            rtc_pram_write(rtc, a - 0x100, bytes[i]);
    }
}

// Stores the seconds high byte first: 0x12345678 becomes 12 34 56 78. A null rtc gives 0.
uint32_t egret_put_seconds(const rtc_t *rtc, uint8_t *out)
{
    uint32_t s = rtc ? rtc_get_seconds(rtc) : 0;
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(s >> (24 - 8 * i));
    return s;
}

// Reads exactly 4 bytes, high byte first, and needs a non-null rtc; pseudo therefore asks for a
// length of at least 6, two command bytes plus four.
void egret_set_seconds(rtc_t *rtc, const uint8_t *bytes)
{
    rtc_set_seconds(rtc, (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 |
                             (uint32_t)bytes[2] << 8 | bytes[3]);
}

void egret_read_pram(const rtc_t *rtc, uint8_t start, uint8_t *out)
{
    // The address wraps within PRAM, unlike egret_read_6805: with start 0xF0, out[16] holds byte
    // 0x00.
    for (int i = 0; i < 256; i++)
        out[i] = rtc ? rtc_pram_read(rtc, (start + i) & 0xFF) : 0;
}

// Wraps past 0xFF in the same way. The rtc must not be null, which pseudo checks before the call.
void egret_write_pram(rtc_t *rtc, uint8_t start, const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++)
        rtc_pram_write(rtc, (start + i) & 0xFF, bytes[i]);
}

// An index equal to the response length is accepted, since that is where it stands once the last
// byte has been taken.
bool egret_packets_fit(int32_t command_length, int32_t response_length, int32_t response_index,
                       const egret_autopoll_slot_t *slot)
{
    return command_length >= 0 && command_length <= EGRET_COMMAND_MAX && response_length >= 0 &&
           response_length <= EGRET_RESPONSE_MAX && response_index >= 0 &&
           response_index <= response_length && slot->length >= 0 &&
           slot->length <= (int32_t)sizeof slot->packet;
}
