// Cuda at packet level. Unlike Egret, response bytes after the first are
// paced: each goes into the shift register a fixed delay after the guest's
// handshake (the "push" event), and a sync cycle can abort a transaction.

#include "core/peripherals/chips/cuda.h"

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
#include "core/system.h"

namespace {

constexpr const char *kSavedType = "cuda_t";
// Handshake bits of VIA1's port B, both active low. With both lines idle the byte is 0x30, the
// value cuda_init and cuda_reset assume.
constexpr uint8_t kTip = 0x20;
constexpr uint8_t kByteAck = 0x10;
constexpr uint64_t kSecondNs = 1000000000;
constexpr uint64_t kClaimNs = 20000000;
constexpr uint64_t kResendNs = 2000000;
constexpr uint64_t kPushNs = 25000;
// The delay for bytes 2 and up of a response. Byte 1 and the idle bytes use the shorter kPushNs.
constexpr uint64_t kPushNextNs = 65000;
constexpr uint64_t kTreqReleaseNs = 8000;
constexpr uint64_t kResetNs = 100000;
// Leaves four bytes of the response buffer for the packet header that stands before the result
// bytes.
constexpr int kResultMax = EGRET_RESPONSE_MAX - 4;

log_category_t *category()
{
    static log_category_t *cat = log_category_get("cuda");
    return cat;
}

// Declared ahead because the code below schedules and cancels these events by function address.
void tick_event(void *owner, uint64_t);
void adb_talk_event(void *owner, uint64_t);
void push_event(void *owner, uint64_t);
void sendto_event(void *owner, uint64_t);
void resend_event(void *owner, uint64_t);
void reset_event(void *owner, uint64_t);
void treqrel_event(void *owner, uint64_t);

// Every event is rescheduled: a later request replaces a pending one.
void reschedule(cuda_t *c, egret_event_fn fn, uint64_t ns)
{
    // Without a scheduler nothing that waits on a delay happens: pushes, ticks and resends stay
    // undone.
    if (!c->scheduler)
        return;
    scheduler_cancel(c->scheduler, fn, c);
    scheduler_schedule(c->scheduler, fn, c, 0, 0, ns, false);
}

void cancel(cuda_t *c, egret_event_fn fn)
{
    if (c->scheduler)
        scheduler_cancel(c->scheduler, fn, c);
}

void set_treq(cuda_t *c, uint8_t level)
{
    // The level is kept in the record as well as driven on the pin, so that cuda_init can drive it
    // again after a restore. Low asks for the host's attention, high is idle.
    c->treq = level;
    if (c->via)
        via_set_input_pin(c->via, 1, 3, level);
}

bool tip_high(const cuda_t *c)
{
    return c->last_port_b & kTip;
}

void push_after(cuda_t *c, uint8_t byte, uint64_t ns)
{
    c->push_pending = 1;
    c->push_byte = byte;
    // push_release is cleared for each new push. A caller that wants TREQ released along with the
    // byte must set the flag after this call.
    c->push_release = 0;
    reschedule(c, push_event, ns);
}

void push(cuda_t *c, uint8_t byte)
{
    push_after(c, byte, kPushNs);
}

void cancel_push(cuda_t *c)
{
    // push_event also tests this flag, so clearing it makes a late event harmless as well.
    c->push_pending = 0;
    cancel(c, push_event);
}

void disarm_claim(cuda_t *c)
{
    c->claim_armed = 0;
    cancel(c, sendto_event);
}

bool is_tick(const cuda_t *c)
{
    return c->response_length >= 2 && c->response[1] == 0x03;
}

bool is_autopoll(const cuda_t *c)
{
    // Bit 0x40 of the flags byte tells an auto-poll packet from the answer to an ADB command,
    // which has the same type 0.
    return c->response_length > 2 && c->response[1] == 0x00 && (c->response[2] & 0x40);
}

// Offers the response from byte 0; claimed: watched by the claim timer.
void send(cuda_t *c, bool claimed = true)
{
    // A byte still waiting from the previous exchange would otherwise land in the shift register
    // on top of the attention byte.
    cancel_push(c);
    c->represented = 0;
    c->state = 2;
    c->response_index = 0;
    log_printf(category(), 3, "send %d bytes: type=$%02X flags=$%02X cmd=$%02X", c->response_length,
               c->response_length > 1 ? c->response[1] : 0,
               c->response_length > 2 ? c->response[2] : 0,
               c->response_length > 3 ? c->response[3] : 0);
    // TREQ low says that more bytes follow. A response of one byte has none, so the line stays
    // high.
    set_treq(c, c->response_length == 1 ? 1 : 0);
    if (c->via)
        via_input_sr(c->via, c->response[0]);
    // The claim timer gives the host 20 ms to react. A response offered a second time is sent
    // without it.
    if (claimed) {
        c->claim_armed = 1;
        reschedule(c, sendto_event, kClaimNs);
    }
}

void send_autopoll_packet(cuda_t *c)
{
    std::memcpy(c->response, c->slot.packet, (size_t)c->slot.length);
    c->response_length = c->slot.length;
    // The slot is emptied before sending, so it can collect the next packet or take this one back
    // if the host does not claim it.
    c->slot.length = 0;
    log_printf(category(), 3, "sending the auto-poll packet (%d bytes)", c->response_length);
    send(c);
}

bool may_offer(const cuda_t *c)
{
    // A new offer needs an idle transport, no byte on its way to the shift register and a host
    // that is not holding TIP low.
    return c->state == 0 && !c->push_pending && tip_high(c);
}

void present_pending(cuda_t *c)
{
    // An empty slot means there is nothing to send, so the next poll is arranged instead.
    if (c->slot.length == 0) {
        egret_schedule_autopoll(&c->slot, c->autopoll, c->adb, c->scheduler, c->slot.period_ms,
                                adb_talk_event, c);
        return;
    }
    // A parked response goes first. The packet stays in the slot until that response is out of the
    // way.
    if (may_offer(c) && !c->parked)
        send_autopoll_packet(c);
}

void host_hook(void *user)
{
    present_pending(static_cast<cuda_t *>(user));
}

int error_packet(uint8_t *out, uint8_t code, uint8_t type, uint8_t command)
{
    log_printf(category(), 2, "error packet: code=%d for pkt=$%02X cmd=$%02X", code, type, command);
    // The packet replaces whatever header is already in out, and 5 is its full length. Callers
    // return it as it is and do not add it to their own count.
    out[0] = 0x00;
    out[1] = 0x02;
    out[2] = code;
    out[3] = 0x01;
    out[4] = command;
    return 5;
}

bool refused_pseudo(const cuda_t *c, uint8_t command)
{
    // The highest accepted command is $24, or $26 once the combined IIC form is enabled.
    if (command > (c->iic_combined ? 0x26 : 0x24))
        return true;
    switch (command) {
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x15:
    case 0x17:
    case 0x18:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
        return true;
    default:
        return c->iic_combined == 0 && (command == 0x25 || command == 0x26);
    }
}

// The IIC transfer of pseudo command $22: result bytes appended to out (n
// bytes so far), or the error packet.
int iic_transfer(cuda_t *c, const uint8_t *cmd, int len, uint8_t *out, int n)
{
    // Without an address byte there is no transfer, and the reply is the bare header.
    if (len < 3)
        return n;
    uint8_t slave = cmd[2];
    // Bit 0 of the address byte is the IIC read flag.
    bool read = slave & 1;
    // The byte after the address serves two purposes: a read takes it as the subaddress, while for
    // a write it is the first data byte. For 01 22 A0 10 55 the slave is $A0, sub is $10 and data
    // is the two bytes 10 55.
    bool has_sub = len != 3;
    uint8_t sub = len > 3 ? cmd[3] : 0;
    const uint8_t *data = cmd + 3;
    int data_len = len - 3;
    log_printf(category(), 3, "RdWrIIC slave=$%02X %s len=%d sub=$%02X val=$%02X", slave,
               read ? "read" : "write", len, sub, len > 4 ? cmd[4] : 0);
    bool ok = true;
    // Three back ends in order of precedence: a bus with a read function, a bus that can just
    // write, and last the write hook with the single device.
    if (c->iic_bus_read) {
        if (read) {
            int got = c->iic_bus_read(c->iic_bus_user, slave, has_sub, sub, out + n, kResultMax);
            // A negative result means no acknowledge and falls through to the error packet. Zero
            // is a successful read without bytes.
            if (got >= 0)
                return n + std::min(got, kResultMax);
            ok = false;
        } else {
            ok = c->iic_bus_write && c->iic_bus_write(c->iic_bus_user, slave, data, data_len);
        }
    } else if (c->iic_bus_write) {
        // This bus has no read function, so a read is answered as not acknowledged.
        ok = !read && c->iic_bus_write(c->iic_bus_user, slave, data, data_len);
    } else {
        // The hook sees a write before the device does. When it returns true the write counts as
        // done and the device is not asked.
        if (!read && c->iic_write_hook &&
            c->iic_write_hook(c->iic_write_hook_user, slave, data, data_len))
            return n;
        const cuda_iic_device_t *dev = c->iic_device;
        if (dev && dev->match && dev->match(slave)) {
            if (read) {
                // A matching device without a read function still acknowledges, with no result
                // bytes.
                int got = dev->read ? dev->read(c->iic_device_user, slave, has_sub, sub, out + n,
                                                kResultMax)
                                    : 0;
                return n + std::clamp(got, 0, kResultMax);
            }
            if (dev->write)
                dev->write(c->iic_device_user, slave, data, data_len);
            return n;
        }
        if (dev)
            log_printf(category(), 1, "RdWrIIC to unknown I2C slave $%02X rejected", slave);
        else
            log_printf(category(), 2, "RdWrIIC slave=$%02X NAK (no such device)", slave);
        return error_packet(out, 2, 0x01, 0x22);
    }
    if (ok)
        return n;
    log_printf(category(), 2, "RdWrIIC slave=$%02X NAK", slave);
    return error_packet(out, 2, 0x01, 0x22);
}

int pseudo(cuda_t *c, const uint8_t *cmd, int len, uint8_t *out)
{
    uint8_t command = len > 1 ? cmd[1] : 0;
    log_printf(category(), 4, "pseudo cmd=$%02X data_len=%d", command, std::max(len - 2, 0));
    if (refused_pseudo(c, command))
        return error_packet(out, 2, 0x01, command);
    int n = egret_packet_header(out, 0x01, 0x00, command);
    // Each case writes its result right behind the header and adds the size to n, which is
    // returned as the length of the whole packet.
    uint8_t *result = out + n;
    switch (command) {
    case 0x01:
        // Without an argument the command turns polling on; an argument of 0 turns it off.
        c->autopoll = len == 2 || cmd[2] != 0;
        log_printf(category(), 2, "APoll -> autopoll %s", c->autopoll ? "on" : "off");
        // The state is still 1 while a command is being carried out, so this can arrange a poll
        // but cannot send a packet over the reply being built.
        present_pending(c);
        break;
    case 0x02: {
        uint16_t address = len < 4 ? 0 : (uint16_t)(cmd[2] << 8 | cmd[3]);
        log_printf(category(), 4, "Rd6805 addr=$%04X", address);
        egret_read_6805(c->rtc, address, result);
        n += 256;
        break;
    }
    case 0x03:
        log_printf(category(), 2, "RdTime -> $%08X", egret_put_seconds(c->rtc, result));
        n += 4;
        break;
    case 0x07: {
        // PRAM is addressed by one byte, so a nonzero high address byte is refused with error code
        // 4. The write command $0C applies the same rule.
        if (len > 2 && cmd[2] != 0) {
            log_printf(category(), 2, "RdPram rejected addr=$%02X%02X", cmd[2],
                       len > 3 ? cmd[3] : 0);
            return error_packet(out, 4, 0x01, command);
        }
        egret_read_pram(c->rtc, len < 4 ? 0 : cmd[3], result);
        n += 256;
        break;
    }
    case 0x08:
        if (len > 4 && c->rtc)
            egret_write_6805(c->rtc, (uint16_t)(cmd[2] << 8 | cmd[3]), cmd + 4, len - 4);
        break;
    case 0x09:
        // Four bytes of seconds follow the two command bytes, which makes 6 the shortest valid
        // packet.
        if (len >= 6 && c->rtc)
            egret_set_seconds(c->rtc, cmd + 2);
        break;
    case 0x0A:
        log_printf(category(), 1, "Cuda PwrDown (accept-and-log; no soft power model)");
        break;
    case 0x0C:
        if (len >= 4 && c->rtc) {
            if (cmd[2] != 0)
                return error_packet(out, 4, 0x01, command);
            egret_write_pram(c->rtc, cmd[3], cmd + 4, len - 4);
        }
        break;
    case 0x11:
        c->autopoll = c->tick = c->mode = 0;
        log_printf(category(), 1, "Cuda Reset: asserting the system reset line");
        // The reset comes from its own event 100 microseconds later, so the reply to this command
        // is still built and offered first.
        reschedule(c, reset_event, kResetNs);
        break;
    case 0x14:
        c->autopoll = 1;
        if (len > 2)
            c->slot.period_ms = cmd[2];
        present_pending(c);
        break;
    case 0x16:
        // A period of 0 means none was set, and 11 is reported for it.
        result[0] = c->slot.period_ms ? c->slot.period_ms : 11;
        n += 1;
        break;
    case 0x1A: {
        uint16_t mask = c->adb ? adb_device_mask(c->adb) : 0;
        result[0] = (uint8_t)(mask >> 8);
        result[1] = (uint8_t)mask;
        log_printf(category(), 2, "RdDevList -> $%04X", mask);
        n += 2;
        break;
    }
    case 0x1B:
        // The tick follows the mode: mode 0, or no argument, turns it off. tick_event reads both
        // fields.
        c->mode = len > 2 ? cmd[2] : 0;
        c->tick = c->mode != 0;
        log_printf(category(), 2, "Wr1SecMode -> mode %u (tick %s)", c->mode,
                   c->tick ? "on" : "off");
        break;
    case 0x22:
        return iic_transfer(c, cmd, len, out, n);
    case 0x25: {
        if (len < 5 || !c->iic_bus_read) {
            log_printf(category(), 2, "CombIIC len=%d with no bus: NAK", len);
            return error_packet(out, 2, 0x01, command);
        }
        // The read goes to the address in cmd[4] with cmd[3] as the subaddress. The write address
        // in cmd[2] is just logged.
        int got = c->iic_bus_read(c->iic_bus_user, cmd[4], true, cmd[3], result, kResultMax);
        log_printf(category(), 3, "CombIIC wr=$%02X sub=$%02X rd=$%02X -> %d", cmd[2], cmd[3],
                   cmd[4], got);
        if (got < 0)
            return error_packet(out, 2, 0x01, command);
        n += std::min(got, kResultMax);
        break;
    }
    case 0x26:
        log_printf(category(), 2, "pseudo $26 (%d bytes: $%02X $%02X $%02X)", len,
                   len > 2 ? cmd[2] : 0, len > 3 ? cmd[3] : 0, len > 4 ? cmd[4] : 0);
        break;
    default:
        break;
    }
    return n;
}

void complete_command(cuda_t *c)
{
    // The reply is about to be written into the same buffer, so a response still parked there is
    // given up.
    c->parked = 0;
    int len = c->command_length;
    const uint8_t *cmd = c->command;
    // An empty packet is handled as a pseudo command, with command 0.
    uint8_t type = len > 0 ? cmd[0] : 1;
    log_printf(category(), 4, "command pkt type=$%02X len=%d", type, len);
    if (type == 0) {
        bool answered = false;
        int replies = 0;
        c->response_length = egret_adb_command(c->adb, cmd, len, c->response, EGRET_RESPONSE_MAX,
                                               &answered, &replies);
        log_printf(category(), 3, "ADB cmd $%02X -> %d bytes%s", len > 1 ? cmd[1] : 0, replies,
                   answered ? "" : " (no device)");
    } else if (type == 1) {
        c->response_length = pseudo(c, cmd, len, c->response);
    } else {
        c->response_length = egret_packet_header(c->response, type, 0x00, len > 1 ? cmd[1] : 0);
    }
    send(c);
}

void finish_transaction(cuda_t *c)
{
    c->state = 0;
    set_treq(c, 1);
    // The idle byte ends the exchange for the host. When it goes out, push_event finds state 0 and
    // calls present_pending, which is how a packet that waited behind this transaction gets its
    // turn.
    push(c, 0x00);
}

void sync_cycle(cuda_t *c)
{
    int undelivered = c->state == 2 ? c->response_length - c->response_index : 0;
    log_printf(category(), 2, "sync cycle: acknowledged (state=%d, aborting %d tx byte(s))",
               c->state, undelivered);
    cancel_push(c);
    // A response the host has not begun to read is kept for resend_event. Ticks, auto-poll packets
    // and responses already offered a second time are dropped instead, which limits how often one
    // reply comes back.
    if (c->state == 2 && c->response_index == 0 && !is_tick(c) && !is_autopoll(c) &&
        !c->represented) {
        c->parked = 1;
    } else {
        c->response_length = c->response_index = 0;
    }
    c->slot.length = 0;
    c->command_length = 0;
    // State 3 lasts until BYTEACK rises. Bytes the host shifts meanwhile are ignored by
    // cuda_receive_byte.
    c->state = 3;
    c->autopoll = c->tick = c->mode = 0;
    set_treq(c, 0);
    push(c, 0x00);
}

void port_b(cuda_t *c, uint8_t old, uint8_t now)
{
    bool tip_rose = !(old & kTip) && (now & kTip);
    bool tip_fell = (old & kTip) && !(now & kTip);
    bool ack_fell = (old & kByteAck) && !(now & kByteAck);
    bool ack_rose = !(old & kByteAck) && (now & kByteAck);
    bool ack_toggled = ack_fell || ack_rose;
    // BYTEACK falling while TIP is high is the sync request. It is tested before the state, so it
    // aborts whatever is in progress, and further down an acknowledge edge with TIP high can just
    // be a rise.
    if (ack_fell && (now & kTip)) {
        sync_cycle(c);
        return;
    }
    switch (c->state) {
    case 3:
        if (ack_rose) {
            // TREQ rises 8 microseconds after the host's edge, through treqrel_event, and not at
            // once.
            c->treq_release_pending = 1;
            reschedule(c, treqrel_event, kTreqReleaseNs);
            push(c, 0x00);
            c->state = 0;
            log_printf(category(), 2, "sync cycle: terminated");
            if (c->parked)
                reschedule(c, resend_event, kResendNs);
        }
        break;
    case 1:
        // The host marks the end of its command by raising TIP, as the packet carries no length.
        if (tip_rose)
            complete_command(c);
        break;
    case 2:
        // Any handshake edge shows that the host has noticed the offer, so the claim timer is no
        // longer needed.
        if (tip_rose || tip_fell || ack_toggled)
            disarm_claim(c);
        // The host may end the exchange at any point by raising TIP; bytes not yet read are given
        // up.
        if (tip_rose) {
            finish_transaction(c);
        } else if (tip_fell && c->response_index == 0) {
            // send has already put byte 0 in the shift register, so the falling TIP asks for byte
            // 1.
            if (c->response_length >= 2) {
                c->response_index = 1;
                push(c, c->response[1]);
                // TREQ goes high together with the last byte, which tells the host to stop after
                // it. The flag is set after push because push clears it.
                c->push_release = c->response_length == 2;
            }
        } else if (ack_toggled && (now & kTip) && c->response_index == c->response_length - 1) {
            finish_transaction(c);
        } else if (ack_toggled) {
            // One acknowledge edge fetches one byte. For a 5-byte response TIP brings byte 1 and
            // three edges bring bytes 2, 3 and 4, with the release set on byte 4. A further edge
            // fetches nothing.
            if (c->response_index + 1 < c->response_length) {
                c->response_index++;
                push_after(c, c->response[c->response_index], kPushNextNs);
                c->push_release = c->response_index == c->response_length - 1;
            }
        }
        break;
    default:
        break;
    }
}

void tick_event(void *owner, uint64_t)
{
    auto *c = static_cast<cuda_t *>(owner);
    if (c->tick && may_offer(c)) {
        // A waiting auto-poll packet takes the place of this second's tick.
        if (c->slot.length > 0) {
            send_autopoll_packet(c);
        } else {
            // In mode 3, with clock ticks enabled at creation, the packet carries the time.
            // Otherwise it is the two bytes 00 03.
            if (c->mode == 3 && c->clock_ticks) {
                int n = egret_packet_header(c->response, 0x01, 0x00, 0x03);
                uint32_t s = egret_put_seconds(c->rtc, c->response + n);
                c->response_length = n + 4;
                log_printf(category(), 3, "tick pkt (Mode3Clock, secs=$%08X)", s);
            } else {
                c->response[0] = 0x00;
                c->response[1] = 0x03;
                c->response_length = 2;
                log_printf(category(), 3, "tick pkt (bare)");
            }
            send(c);
        }
    }
    // The event goes on even while ticks are off or the line is busy, so the one-second rhythm
    // needs no restart when the host enables ticks.
    reschedule(c, tick_event, kSecondNs);
}

void adb_talk_event(void *owner, uint64_t)
{
    auto *c = static_cast<cuda_t *>(owner);
    if (egret_build_autopoll_packet(&c->slot, c->autopoll, c->adb))
        present_pending(c);
}

void push_event(void *owner, uint64_t)
{
    auto *c = static_cast<cuda_t *>(owner);
    if (!c->push_pending)
        return;
    c->push_pending = 0;
    // TREQ changes before the byte is shifted in, so a host that reacts to the byte already sees
    // the last-byte level.
    if (c->push_release)
        set_treq(c, 1);
    c->push_release = 0;
    if (c->via)
        via_input_sr(c->via, c->push_byte);
    if (c->state == 0)
        present_pending(c);
}

void sendto_event(void *owner, uint64_t)
{
    auto *c = static_cast<cuda_t *>(owner);
    if (!c->claim_armed)
        return;
    c->claim_armed = 0;
    // The offer is no longer untouched: it has ended, or the host is already reading past the
    // attention byte.
    if (c->state != 2 || c->response_index != 0)
        return;
    c->state = 0;
    cancel_push(c);
    set_treq(c, 1);
    if (is_autopoll(c) && c->response_length <= (int)sizeof c->slot.packet) {
        // The packet goes back to the slot unless a newer one has arrived there, which is then
        // kept in its place.
        if (c->slot.length == 0) {
            std::memcpy(c->slot.packet, c->response, (size_t)c->response_length);
            c->slot.length = c->response_length;
        }
        c->response_length = 0;
        log_printf(category(), 2,
                   "autopoll packet unclaimed by host \u2014 transport reset to idle, parked "
                   "ahead of new data");
        reschedule(c, resend_event, kResendNs);
    } else if (is_tick(c)) {
        log_printf(category(), 2,
                   "tick unclaimed by host \u2014 transport reset to idle, tick dropped");
    } else {
        // The response stays in its buffer with its length, and resend_event offers it again 2 ms
        // later.
        c->parked = 1;
        log_printf(category(), 2,
                   "response unclaimed by host \u2014 transport reset to idle, parked for "
                   "re-presentation");
        reschedule(c, resend_event, kResendNs);
    }
}

void resend_event(void *owner, uint64_t)
{
    auto *c = static_cast<cuda_t *>(owner);
    if (c->parked) {
        // When a command is already under way this returns without a new timer. complete_command
        // then clears the parked flag.
        if (c->state != 0 || c->response_length < 4)
            return;
        log_printf(category(), 2, "re-presenting the parked response (%d bytes)",
                   c->response_length);
        c->parked = 0;
        send(c, false);
        // send clears represented, so the mark has to follow it. sync_cycle reads the mark and
        // does not park the same response twice.
        c->represented = 1;
        return;
    }
    if (c->slot.length > 0 && may_offer(c))
        send_autopoll_packet(c);
}

void reset_event(void *, uint64_t)
{
    system_reset();
}

void treqrel_event(void *owner, uint64_t)
{
    auto *c = static_cast<cuda_t *>(owner);
    c->treq_release_pending = 0;
    set_treq(c, 1);
}

}  // namespace

// Saved data depends on these offsets, so moving a field breaks existing checkpoints. via begins
// right after the block, so a restore leaves the pointer that cuda_init has set.
static_assert(offsetof(cuda_t, response) == 32 && offsetof(cuda_t, response_length) == 296 &&
                  offsetof(cuda_t, last_port_b) == 304 && offsetof(cuda_t, autopoll) == 309 &&
                  offsetof(cuda_t, treq_release_pending) == 315 && offsetof(cuda_t, slot) == 320 &&
                  offsetof(cuda_t, slot) + offsetof(egret_autopoll_slot_t, length) == 336 &&
                  offsetof(cuda_t, slot) + offsetof(egret_autopoll_slot_t, last_start_ns) == 344 &&
                  offsetof(cuda_t, slot) + offsetof(egret_autopoll_slot_t, period_ms) == 352 &&
                  offsetof(cuda_t, via) == CUDA_SAVED,
              "the checkpoint block is the record's first 360 bytes");

cuda_t *cuda_init(via_t *via1, rtc_t *rtc, adb_t *adb, scheduler_t *scheduler, checkpoint_t *stream,
                  int clock_ticks)
{
    // Zeroed memory is already the idle transport: state 0, an empty slot and no flags. Just the
    // fields whose rest value is not zero need setting.
    auto *c = static_cast<cuda_t *>(std::calloc(1, sizeof(cuda_t)));
    if (!c)
        return nullptr;
    c->via = via1;
    c->rtc = rtc;
    c->adb = adb;
    c->scheduler = scheduler;
    c->clock_ticks = clock_ticks ? 1 : 0;
    // Set before the restore so that saved values replace these defaults.
    c->last_port_b = 0x30;
    c->treq = 1;
    if (stream) {
        // Later code copies and indexes with these lengths without testing them against the
        // buffers again, so a record that exceeds them must not be loaded.
        auto fits = [](const cuda_t &saved) {
            if (egret_packets_fit(saved.command_length, saved.response_length, saved.response_index,
                                  &saved.slot))
                return true;
            log_printf(category(), 0,
                       "Error: Cuda checkpoint holds packet lengths beyond its buffers; "
                       "refusing the restore");
            return false;
        };
        ckpt_restore_record(stream, c, CUDA_SAVED, kSavedType, fits, __FILE__, __LINE__);
    }
    // The VIA pin is driven from the record, which after a restore holds the saved level.
    set_treq(c, c->treq);
    if (scheduler) {
        scheduler_register_event_type(scheduler, "cuda", c, "tick", tick_event);
        scheduler_register_event_type(scheduler, "cuda", c, "adb_talk", adb_talk_event);
        scheduler_register_event_type(scheduler, "cuda", c, "push", push_event);
        scheduler_register_event_type(scheduler, "cuda", c, "sendto", sendto_event);
        scheduler_register_event_type(scheduler, "cuda", c, "resend", resend_event);
        scheduler_register_event_type(scheduler, "cuda", c, "reset", reset_event);
        scheduler_register_event_type(scheduler, "cuda", c, "treqrel", treqrel_event);
        // The first tick is started here just for a fresh machine; tick_event renews itself from
        // then on.
        if (!stream)
            reschedule(c, tick_event, kSecondNs);
    }
    if (adb)
        adb_set_host_hook(adb, host_hook, c);
    log_printf(category(), 1, "Cuda init (firmware Cuda 2.37)");
    return c;
}

void cuda_free(cuda_t *cuda)
{
    if (!cuda)
        return;
    // Pending events and the ADB hook both hold this pointer, so they are removed before the
    // memory is freed.
    if (cuda->scheduler)
        scheduler_forget_source(cuda->scheduler, cuda);
    if (cuda->adb)
        adb_set_host_hook(cuda->adb, nullptr, nullptr);
    std::free(cuda);
}

void cuda_checkpoint_save(cuda_t *cuda, checkpoint_t *stream)
{
    if (cuda)
        ckpt_write(stream, cuda, CUDA_SAVED, kSavedType, __FILE__, __LINE__);
}

void cuda_reset(cuda_t *cuda)
{
    if (!cuda)
        return;
    // tick_event is left out on purpose of this list: it renews itself, and cancelling it would
    // stop the one-second rhythm for good.
    for (egret_event_fn fn :
         {push_event, sendto_event, resend_event, reset_event, treqrel_event, adb_talk_event})
        cancel(cuda, fn);
    cuda->slot.scheduled = 0;
    cuda->state = cuda->command_length = cuda->response_length = 0;
    cuda->push_pending = 0;
    cuda->slot.length = 0;
    cuda->autopoll = cuda->tick = cuda->mode = 0;
    cuda->claim_armed = cuda->parked = cuda->represented = cuda->treq_release_pending = 0;
    cuda->last_port_b = 0x30;
    set_treq(cuda, 1);
}

void cuda_via_port_output(cuda_t *cuda, int port, uint8_t value)
{
    if (port != 1)
        return;
    uint8_t old = cuda->last_port_b;
    // The new value is stored before port_b runs, because the code it calls reads the TIP level
    // from last_port_b.
    cuda->last_port_b = value;
    port_b(cuda, old, value);
}

void cuda_receive_byte(cuda_t *cuda, uint8_t byte)
{
    // The host is using the shift register itself now, so a byte waiting to go the other way is
    // withdrawn.
    cancel_push(cuda);
    switch (cuda->state) {
    case 0:
        cuda->state = 1;
        cuda->command_length = 0;
        cuda->command[cuda->command_length++] = byte;
        return;
    case 1:
        // Bytes beyond the command buffer are dropped and the packet stays open until TIP rises.
        if (cuda->command_length < EGRET_COMMAND_MAX)
            cuda->command[cuda->command_length++] = byte;
        return;
    case 2:
        break;
    default:
        return;
    }
    if (cuda->response_index == 0) {
        log_printf(category(), 2, "collision with attention byte \u2014 re-clocking");
        // The host's byte displaced the attention byte, so that byte is pushed again and the offer
        // stands.
        push(cuda, cuda->response[0]);
    } else if (cuda->response_index == 1 && is_autopoll(cuda) && cuda->slot.length == 0 &&
               cuda->response_length <= (int)sizeof cuda->slot.packet) {
        log_printf(category(), 2,
                   "collision: host command over an auto-poll packet \u2014 yielding it");
        std::memcpy(cuda->slot.packet, cuda->response, (size_t)cuda->response_length);
        cuda->slot.length = cuda->response_length;
        cuda->response_length = cuda->response_index = 0;
        disarm_claim(cuda);
        set_treq(cuda, 1);
        cuda->state = 1;
        cuda->command_length = 0;
        cuda->command[cuda->command_length++] = byte;
    } else {
        log_printf(category(), 2, "host byte $%02X dropped mid-send (tx_idx=%d/%d)", byte,
                   cuda->response_index, cuda->response_length);
    }
}

void cuda_set_iic_device(cuda_t *cuda, const cuda_iic_device_t *device, void *user)
{
    cuda->iic_device = device;
    cuda->iic_device_user = user;
}

void cuda_set_iic_write_hook(cuda_t *cuda, cuda_iic_write_hook_fn hook, void *user)
{
    cuda->iic_write_hook = hook;
    cuda->iic_write_hook_user = user;
}

void cuda_set_iic_bus(cuda_t *cuda, cuda_iic_bus_read_fn read, cuda_iic_bus_write_fn write,
                      void *user)
{
    // A read function makes this bus take precedence over the device and the write hook for pseudo
    // command $22, and $25 needs it.
    cuda->iic_bus_read = read;
    cuda->iic_bus_write = write;
    cuda->iic_bus_user = user;
}

void cuda_enable_iic_combined(cuda_t *cuda)
{
    cuda->iic_combined = 1;
}
