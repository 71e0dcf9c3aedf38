/*
 * Emulates a keyboard and a mouse on an ADB bus, from host input events to the bytes a bus command
 * returns. Input is held in a key ring and in motion sums with a queue of button changes, after
 * which queued() alerts the transceiver or a host hook. Commands go through adb_decode, which
 * leaves a Talk's answer in the registers' reply buffer or prepares for Listen data.
 * adb_transaction and adb_autopoll run a whole command in one call and empty that buffer
 * themselves. Nearly all state sits in one register block, which is also what a checkpoint stores.
 */
#include "core/peripherals/input/adb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/config/machine_node.h"
#include "core/object/obj_node.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/input/adb_internal.h"
#include "core/scheduler/scheduler.h"

namespace {

// Given both when saving and when restoring the register block, so the two calls must keep using
// the same name.
constexpr const char *kBlockType = "adb_t";

// ---- Key ring ------------------------------------------------------------------

int ring_next(int index)
{
    return (index + 1) % ADB_KEY_RING;
}

bool ring_empty(const adb_regs_t &r)
{
    // Equal positions mean empty, so the ring holds at most ADB_KEY_RING - 1 bytes; one more would
    // make a full ring look empty.
    return r.key_write == r.key_read;
}

// Removes the byte at ring position pos; the later bytes move up one slot.
void ring_remove(adb_regs_t &r, int pos)
{
    // Closes the gap towards the write position, so the order of the remaining bytes is kept and
    // the read position stays valid. With A, B, C in slots 5 to 7, removing slot 6 moves C there
    // and takes key_write from 8 to 7.
    for (int i = pos; ring_next(i) != r.key_write; i = ring_next(i))
        r.key_ring[i] = r.key_ring[ring_next(i)];
    // Adding the ring size before the modulo keeps the result from going negative when key_write
    // is 0.
    r.key_write = (r.key_write + ADB_KEY_RING - 1) % ADB_KEY_RING;
}

// The oldest queued byte matching want under mask; -1 when none.
int ring_find(const adb_regs_t &r, uint8_t mask, uint8_t want)
{
    for (int i = r.key_read; i != r.key_write; i = ring_next(i))
        if ((r.key_ring[i] & mask) == want)
            return i;
    return -1;
}

void queued(adb_t *adb)
{
    // The transceiver is told only while idle, but the hook is called in any state. Callers update
    // the registers first, because the hook may look for data straight away.
    if (adb->via && adb->regs.state == ADB_STATE_IDLE)
        adb_data_arrived(adb);
    if (adb->hook)
        adb->hook(adb->hook_user);
}

void adb_enqueue_key(adb_t *adb, uint8_t byte)
{
    adb_regs_t &r = adb->regs;
    // Bit 7 marks a release. When the ring is full, releases win over presses: a lost press is one
    // missing character, while a lost release would leave the key down for the guest.
    if (ring_next(r.key_write) == r.key_read) {
        int victim;
        if (!(byte & 0x80)) {
            ADB_LOG(1,
                    "kbd_queue full, refusing key-down $%02X rather than displace a queued release",
                    byte);
            return;
        }
        if ((victim = ring_find(r, 0x80, 0)) >= 0) {
            ring_remove(r, victim);
            ADB_LOG(1, "kbd_queue full, dropped the oldest key-down to make room for release $%02X",
                    byte);
        } else if ((victim = ring_find(r, 0xFF, byte)) >= 0) {
            // The ring now holds releases only. The same release is about to be added at the end,
            // so dropping its older copy loses nothing.
            ring_remove(r, victim);
            ADB_LOG(1, "kbd_queue full of releases, dropped a duplicate $%02X", byte);
        } else {
            ADB_LOG(1, "kbd_queue full of distinct releases, refusing $%02X", byte);
            return;
        }
    }
    r.key_ring[r.key_write] = byte;
    r.key_write = ring_next(r.key_write);
    queued(adb);
}

// Held keys come back as presses in the order they were first pressed.
void rereport_held_keys(adb_t *adb, const char *reason)
{
    adb_regs_t &r = adb->regs;
    // Each round picks the held key with the lowest press stamp not yet done. With key $00 stamped
    // 7 and key $38 stamped 3, $38 is queued first. Both callers empty the ring beforehand, so no
    // key is queued twice.
    bool done[128] = {};
    for (;;) {
        int pick = -1;
        for (int k = 0; k < 128; k++)
            if (r.key_held[k] && !done[k] && (pick < 0 || r.key_stamp[k] < r.key_stamp[pick]))
                pick = k;
        if (pick < 0)
            return;
        done[pick] = true;
        ADB_LOG(2, "%s: key $%02X is still held: re-reporting the key-down", reason, pick);
        adb_enqueue_key(adb, (uint8_t)pick);
    }
}

// ---- Mouse ------------------------------------------------------------------------

adb_mouse_entry_t &newest_entry(adb_regs_t &r)
{
    // Needs at least one entry; with none, the index would point in front of the head. Callers
    // test mq_count first.
    return r.mouse_queue[(r.mq_head + r.mq_count - 1) % ADB_MOUSE_QUEUE];
}

void append_entry(adb_regs_t &r, int button, int dx, int dy)
{
    // Needs a free slot. adb_mouse_event ensures it by merging into the newest entry when the
    // queue is full.
    adb_mouse_entry_t &e = r.mouse_queue[(r.mq_head + r.mq_count) % ADB_MOUSE_QUEUE];
    e = {};
    e.button = (uint8_t)button;
    e.dx = dx;
    e.dy = dy;
    r.mq_count++;
}

void flush_mouse(adb_regs_t &r)
{
    r.mouse_dx = r.mouse_dy = 0;
    // The latest queued button state is taken over before the queue is emptied, so the button
    // stays as the host last set it although the change itself is no longer reported.
    if (r.mq_count)
        r.mouse_button = newest_entry(r).button;
    r.mq_head = r.mq_count = 0;
    r.mouse_pending = 0;
    r.unreported_change = 0;
}

int32_t clamp(int32_t v, int32_t limit)
{
    // The lower bound is one further from zero, as in two's complement: limit 63 gives -64 to 63,
    // which fits 7 bits, and limit 4095 gives -4096 to 4095, which fits 13.
    return std::clamp(v, -limit - 1, limit);
}

void talk_mouse_r0(adb_t *adb)
{
    adb_regs_t &r = adb->regs;
    uint8_t change = 0;
    // Takes at most one queued button change per reply. A change already in mouse_button but not
    // yet reported goes first; otherwise a quick press and release would merge into one reply and
    // the click would vanish.
    if (!r.unreported_change && r.mq_count) {
        adb_mouse_entry_t e = r.mouse_queue[r.mq_head];
        r.mq_head = (uint8_t)((r.mq_head + 1) % ADB_MOUSE_QUEUE);
        r.mq_count--;
        uint8_t before = r.mouse_button;
        r.mouse_button = e.button & 1;
        r.mouse_dx += e.dx;
        r.mouse_dy += e.dy;
        change = r.mouse_button != before;
    } else if (r.unreported_change) {
        change = 1;
    }
    r.unreported_change = 0;
    // The wide range needs both handler 4 and an earlier Talk to Register 1, which sets the
    // extended flag.
    bool wide = r.mouse_handler == 4 && r.extended;
    int32_t cdx = clamp(r.mouse_dx, wide ? 4095 : 63);
    int32_t cdy = clamp(r.mouse_dy, wide ? 4095 : 63);
    // Vertical motion comes first, with bit 7 clear while the button is down. For dx = 100 and dy
    // = -5 in the narrow range with the button up, cdx is 63 and the bytes are $FB and $BF; the
    // remaining 37 go out in the next reply.
    r.reply[0] = (uint8_t)((cdy & 0x7F) | (r.mouse_button ? 0 : 0x80));
    r.reply[1] = (uint8_t)((cdx & 0x7F) | 0x80);
    r.reply_len = 2;
    if (r.mouse_handler == 4) {
        // The higher motion bits follow in groups of three, bits 7 to 9 and then 10 to 12. With dx
        // = 300 and dy = 0 in the wide range, the low byte is $AC and these two are $8A and $88.
        // In the narrow range they only repeat the sign.
        r.reply[2] = (uint8_t)(((cdy >> 7) & 7) << 4 | ((cdx >> 7) & 7) | 0x88);
        r.reply[3] = (uint8_t)(((cdy >> 10) & 7) << 4 | ((cdx >> 10) & 7) | 0x88);
        r.reply_len = 4;
    }
    r.mouse_dx -= cdx;
    r.mouse_dy -= cdy;
    r.mouse_reply_taken = 1;
    // Records exactly what this reply took out of the motion sums.
    r.saved_dx = cdx;
    r.saved_dy = cdy;
    r.saved_change = change;
    // While motion or queued changes are left, the mouse stays pending and is polled again.
    if (r.mouse_dx == 0 && r.mouse_dy == 0 && r.mq_count == 0)
        r.mouse_pending = 0;
    ADB_LOG(2, "talk R0 mouse: [%02X %02X]", r.reply[0], r.reply[1]);
}

// Keyboard register 2: modifier keys, active low.
uint16_t keyboard_r2(const adb_regs_t &r)
{
    static constexpr struct {
        uint8_t key;
        uint8_t bit;
    } modifiers[] = {{0x33, 14}, {0x39, 13}, {0x36, 11}, {0x38, 10},
                     {0x3A, 9},  {0x37, 8},  {0x47, 7},  {0x6B, 6}};
    // Starts with every bit set and clears one for each key held. Key $39 clears bit 13 here and
    // bit 1 as well below, so holding it alone gives $DFFD.
    uint16_t word = 0xFFFF;
    for (const auto &m : modifiers)
        if (r.key_held[m.key])
            word &= (uint16_t) ~(1u << m.bit);
    if (r.key_held[0x39])
        word &= (uint16_t)~2u;
    return word;
}

void flush_device(adb_t *adb, int addr)
{
    adb_regs_t &r = adb->regs;
    switch (adb_device_at(adb, addr)) {
    case ADB_KEYBOARD:
        ADB_LOG(2, "flush_device: flushing keyboard at addr %d", addr);
        // Queued transitions are dropped, but keys still held are queued again as presses, so the
        // guest does not lose track of them.
        r.key_write = r.key_read = 0;
        rereport_held_keys(adb, "flush_device");
        break;
    case ADB_MOUSE:
        ADB_LOG(2, "flush_device: flushing mouse at addr %d", addr);
        flush_mouse(r);
        break;
    default:
        ADB_LOG(2, "flush_device: unknown device at addr %d, ignoring", addr);
        break;
    }
}

}  // namespace

void adb_decode(adb_t *adb, uint8_t command)
{
    static constexpr const char *kTypes[4] = {"SendReset", "Reserved", "Listen", "Talk"};
    adb_regs_t &r = adb->regs;
    // The high four bits are the address, then two bits of type and two of register. $2C is
    // address 2, Talk, Register 0.
    int addr = command >> 4;
    int type = (command >> 2) & 3;
    int reg = command & 3;
    ADB_LOG(2, "adb_decode_command: cmd=0x%02X (%s R%d) addr=%d", command,
            type == 0 && reg == 1 ? "Flush" : kTypes[type], reg, addr);
    r.last_was_talk_r0 = (command & 0x0F) == 0x0C;
    // Cleared before the command runs, because an empty reply afterwards is how callers recognise
    // that no device answered.
    r.reply_len = r.reply_idx = 0;
    r.end_of_transfer = 0;
    switch (type) {
    case 0:
        // Only register 1 means Flush, which concerns one address. The other three values reset
        // both devices, whatever the address.
        if (reg == 1)
            flush_device(adb, addr);
        else
            adb_reset_devices(adb, "reset");
        break;
    case 1:
        ADB_LOG(1, "ADB: reserved command type 01 ($%02X) ignored (Guide 2e Table 8-13)", command);
        break;
    case 2:
        // A Listen only notes its target here. It takes effect when the data bytes have arrived
        // and adb_apply_listen_data is called.
        r.listen_pending = 1;
        r.listen_count = 0;
        r.listen_addr = (uint8_t)addr;
        r.listen_reg = (uint8_t)reg;
        break;
    default:
        adb_talk(adb, addr, reg);
        // Set even when nothing answered the Talk.
        if (reg == 0)
            r.last_talk_addr = (uint8_t)addr;
        break;
    }
}

namespace {

void take_reply(adb_regs_t &r, uint8_t *out, int *out_length)
{
    // At most 8 bytes are copied, so the caller's buffer must have room for 8. The reply is then
    // marked as consumed.
    int n = std::min(r.reply_len, 8);
    std::memcpy(out, r.reply, (size_t)n);
    *out_length = n;
    r.reply_len = r.reply_idx = 0;
}

bool requests_service(const adb_t *adb, int addr)
{
    switch (adb_device_at(adb, addr)) {
    case ADB_KEYBOARD:
        // A device asks for service only when it has data and its request flag is on, which a
        // Listen to Register 3 can change.
        return adb->regs.kbd_srq && adb_has_data(adb, addr);
    case ADB_MOUSE:
        return adb->regs.mouse_srq && adb_has_data(adb, addr);
    default:
        return false;
    }
}

bool in_mask(uint16_t mask, int addr)
{
    // A mask of 0 admits every address.
    return mask == 0 || (mask >> addr & 1);
}

int search_from(const adb_t *adb, int last, uint16_t mask)
{
    // Starts just after the last address and comes to that address last, so devices take turns.
    // With last = 3 the order is 4 to 15, then 0 to 3.
    for (int i = 1; i <= 16; i++) {
        int a = (last + i) % 16;
        if (in_mask(mask, a) && adb_has_data(adb, a))
            return a;
    }
    return -1;
}

int adb_next_talker(const adb_t *adb, uint16_t mask)
{
    int last = adb->regs.last_autopoll & 0xF;
    // The last device is polled again while it has data, unless another one in the mask requests
    // service. With the mouse at 3 last and the keyboard at 2 holding a key, the search goes on
    // and finds 2. With the keyboard's request flag off, the mouse keeps its turn until it runs
    // out of data.
    if (in_mask(mask, last) && adb_has_data(adb, last)) {
        bool other = false;
        for (int a = 0; a < 16 && !other; a++)
            other = a != last && in_mask(mask, a) && requests_service(adb, a);
        if (!other)
            return last;
    }
    int found = search_from(adb, last, mask);
    // If nothing in the mask has data, all addresses are tried, so a device the mask leaves out is
    // still heard.
    if (found < 0 && mask != 0)
        found = search_from(adb, last, 0);
    return found;
}

// ---- The input node ------------------------------------------------------------

constexpr const char *kNodeLabel = "Keyboard & Mouse";
constexpr const char *kNodeDoc =
    "Keyboard and mouse (the path is `adb` on every machine, whatever carries them)";

const obj_class_t adb_class = {.name = "adb", .doc = nullptr};

// Shared by the whole process and not tied to one adb_t. A null name or description selects the
// default text.
obj_node_t *input_node;
const char *node_name;
const char *node_description;

}  // namespace

log_category_t *adb_log(void)
{
    static log_category_t *cat = log_category_get("adb");
    return cat;
}

// ---- Devices ------------------------------------------------------------------------

int adb_device_at(const adb_t *adb, int addr)
{
    // The keyboard is tested first, so it answers if both devices have been moved to the same
    // address.
    if (addr == adb->regs.kbd_addr)
        return ADB_KEYBOARD;
    if (addr == adb->regs.mouse_addr)
        return ADB_MOUSE;
    return ADB_NO_DEVICE;
}

bool adb_has_data(const adb_t *adb, int addr)
{
    switch (adb_device_at(adb, addr)) {
    case ADB_KEYBOARD:
        return !ring_empty(adb->regs);
    case ADB_MOUSE:
        return adb->regs.mouse_pending;
    default:
        return false;
    }
}

bool adb_any_data(const adb_t *adb)
{
    return !ring_empty(adb->regs) || adb->regs.mouse_pending;
}

bool adb_service_requested(const adb_t *adb, int except)
{
    // The caller can leave out one address; a value outside 0 to 15 leaves none out.
    for (int a = 0; a < 16; a++)
        if (a != except && requests_service(adb, a))
            return true;
    return false;
}

void adb_talk(adb_t *adb, int addr, int reg)
{
    adb_regs_t &r = adb->regs;
    // reply_len is not cleared here; adb_decode has done so before the call. Paths that return
    // without setting it therefore read as a timeout.
    r.reply_idx = 0;
    r.kbd_reply_taken = 0;
    r.mouse_reply_taken = 0;
    int device = adb_device_at(adb, addr);
    switch (reg) {
    case 0:
        if (device == ADB_KEYBOARD && !ring_empty(r)) {
            // Keeps the position from before the bytes were taken from the ring.
            r.saved_key_read = r.key_read;
            r.kbd_reply_taken = 1;
            r.reply[0] = r.key_ring[r.key_read];
            r.key_read = ring_next(r.key_read);
            // One reply carries up to two key transitions. $FF fills the second byte when only one
            // is waiting.
            r.reply[1] = 0xFF;
            if (!ring_empty(r)) {
                r.reply[1] = r.key_ring[r.key_read];
                r.key_read = ring_next(r.key_read);
            }
            r.reply_len = 2;
            ADB_LOG(2, "talk R0 kbd: [%02X %02X]", r.reply[0], r.reply[1]);
        } else if (device == ADB_MOUSE && r.mouse_pending) {
            talk_mouse_r0(adb);
        } else {
            ADB_LOG(2, "talk R0 addr=%d: no pending data (timeout)", addr);
        }
        return;
    case 1:
        if (device == ADB_MOUSE && r.mouse_handler == 4) {
            static constexpr uint8_t record[8] = {0x67, 0x73, 0x6D, 0x73, 0x00, 0x48, 0x01, 0x01};
            std::memcpy(r.reply, record, sizeof record);
            r.reply_len = 8;
            // Reading this record switches the mouse to the wide motion range in talk_mouse_r0. It
            // stays on until a Listen sets a handler or the devices are reset.
            r.extended = 1;
            ADB_LOG(2, "talk R1 mouse: extended device record");
            return;
        }
        break;
    case 2:
        if (device == ADB_KEYBOARD) {
            uint16_t word = keyboard_r2(r);
            r.reply[0] = (uint8_t)(word >> 8);
            r.reply[1] = (uint8_t)word;
            r.reply_len = 2;
            ADB_LOG(2, "talk R2 kbd: [%02X %02X]", r.reply[0], r.reply[1]);
            return;
        }
        break;
    case 3:
        if (device == ADB_NO_DEVICE) {
            ADB_LOG(2, "talk R3 unknown addr=%d: no device", addr);
            return;
        }
        {
            bool kbd = device == ADB_KEYBOARD;
            uint8_t srq = kbd ? r.kbd_srq : r.mouse_srq;
            // Bit 6 is always set, bit 5 is the service request flag and the low four bits are the
            // address. A mouse at address 3 with requests on answers $63.
            r.reply[0] = (uint8_t)(0x40 + srq * 0x20 + (addr & 0xF));
            r.reply[1] = kbd ? r.kbd_handler : r.mouse_handler;
            r.reply_len = 2;
            ADB_LOG(2, "talk R3 addr=%d: [%02X %02X]", addr, r.reply[0], r.reply[1]);
        }
        return;
    }
    // Reached by unanswered cases of registers 1 and 2. The reply stays empty, so the host sees a
    // timeout.
    ADB_LOG(2, "talk R%d addr=%d: unimplemented register", reg, addr);
}

void adb_apply_listen_data(adb_t *adb)
{
    adb_regs_t &r = adb->regs;
    int addr = r.listen_addr;
    if (r.listen_count < 2) {
        ADB_LOG(1, "apply_listen_data: only %d bytes received, ignoring", r.listen_count);
        return;
    }
    if (r.listen_reg != 3) {
        ADB_LOG(2, "listen R%d addr=%d: unimplemented register, ignoring", r.listen_reg, addr);
        return;
    }
    int device = adb_device_at(adb, addr);
    if (device == ADB_NO_DEVICE) {
        ADB_LOG(2, "listen R3 unknown addr=%d, ignoring", addr);
        return;
    }
    bool kbd = device == ADB_KEYBOARD;
    // References to the fields of the addressed device, so the branches below serve both devices
    // with the same code.
    uint8_t &address = kbd ? r.kbd_addr : r.mouse_addr;
    uint8_t &handler = kbd ? r.kbd_handler : r.mouse_handler;
    uint8_t &srq = kbd ? r.kbd_srq : r.mouse_srq;
    uint8_t b0 = r.listen_data[0];
    uint8_t b1 = r.listen_data[1];
    // The second byte selects the action. $00 sets address and service request flag together: a
    // first byte of $28 moves the device to address 8 with requests on. $FE changes the address
    // alone.
    if (b1 == 0x00) {
        address = b0 & 0xF;
        srq = (b0 >> 5) & 1;
        ADB_LOG(2, "listen R3 addr=%d: move to addr=%d, SRQ %s (handler preserved)", addr, address,
                srq ? "on" : "off");
    } else if (b1 == 0xFE) {
        address = b0 & 0xF;
        ADB_LOG(2, "listen R3 addr=%d: move to addr=%d (handler and SRQ preserved)", addr, address);
    } else if (b1 == 0xFD || b1 == 0xFF) {
        ADB_LOG(2, "listen R3 addr=%d: command 0x%02X (no state change)", addr, b1);
    } else if (kbd || b1 == 0x01 || b1 == 0x02 || b1 == 0x04) {
        // The keyboard takes any other handler value, the mouse only 1, 2 or 4. Setting one on the
        // mouse also ends extended mode, so the guest has to read Register 1 again to get the wide
        // range.
        handler = b1;
        if (!kbd)
            r.extended = 0;
        ADB_LOG(2, "listen R3 addr=%d: handler 0x%02X adopted", addr, b1);
    } else {
        ADB_LOG(2, "listen R3 addr=%d: handler 0x%02X not implemented by the mouse, kept 0x%02X",
                addr, b1, handler);
    }
}

void adb_reset_devices(adb_t *adb, const char *reason)
{
    adb_regs_t &r = adb->regs;
    ADB_LOG(2, "adb_reset: resetting all devices to defaults");
    r.kbd_addr = 2;
    r.kbd_handler = 1;
    r.kbd_srq = 1;
    r.mouse_addr = 3;
    r.mouse_handler = 1;
    r.mouse_srq = 1;
    // The ring is emptied before held keys are queued again, and key_held and key_stamp are left
    // alone because they describe the host's keys, not the bus.
    r.key_write = r.key_read = 0;
    rereport_held_keys(adb, reason);
    r.mq_head = r.mq_count = 0;
    r.extended = 0;
    r.mouse_dx = r.mouse_dy = 0;
    // If the host's button is in fact down, its next event differs from this value and is reported
    // as a press.
    r.mouse_button = 0;
    r.mouse_pending = 0;
    r.unreported_change = 0;
    r.last_talk_addr = 3;
    r.listen_count = 0;
    r.listen_pending = 0;
    r.reply_len = r.reply_idx = 0;
}

// ---- Life cycle ---------------------------------------------------------------------

namespace {

// Whether every field that later indexes a buffer, counts its bytes or names
// a bus address (shifted into a 16-bit mask) lies within its range.
bool regs_fit(const adb_regs_t &r)
{
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // Positions must stay below the buffer size, while counts may equal it: a head of
    // ADB_MOUSE_QUEUE would be out of bounds, but a count of that size is just a full queue.
    const int32_t ring_top = ADB_KEY_RING - 1;
    // An aborted Talk drops reply_len and keeps reply_idx, which is read only
    // below reply_len.
    return within(r.state, 0, 3) && within(r.reply_len, 0, int32_t(sizeof r.reply)) &&
           within(r.reply_idx, 0, int32_t(sizeof r.reply)) &&
           within(r.listen_count, 0, int32_t(sizeof r.listen_data)) &&
           within(r.key_write, 0, ring_top) && within(r.key_read, 0, ring_top) &&
           within(r.saved_key_read, 0, ring_top) && r.mq_head < ADB_MOUSE_QUEUE &&
           r.mq_count <= ADB_MOUSE_QUEUE && r.listen_addr < 16 && r.listen_reg < 4 &&
           r.kbd_addr < 16 && r.mouse_addr < 16 && r.last_talk_addr < 16 && r.last_autopoll < 16;
}

}  // namespace

adb_t *adb_init(via_t *via, scheduler_t *scheduler, checkpoint_t *stream)
{
    adb_t *adb = static_cast<adb_t *>(std::calloc(1, sizeof(adb_t)));
    if (!adb) {
        ADB_LOG(0, "Error: out of memory constructing the ADB");
        return nullptr;
    }
    adb->via = via;
    adb->scheduler = scheduler;
    adb_register_transceiver_events(adb);
    // calloc has cleared key_held, so this reset sets the defaults without queuing any keys.
    adb_reset_devices(adb, "reset");
    adb->regs.state = ADB_STATE_IDLE;
    adb->regs.last_port_b = 0x30;
    // A fresh start begins with the interrupt off. With a checkpoint, the defaults set above are
    // replaced by the saved registers instead.
    if (!stream) {
        adb_set_interrupt(adb, false);
        return adb;
    }
    ckpt_restore_record(
        stream, &adb->regs, sizeof adb->regs, kBlockType,
        [](const adb_regs_t &r) {
            if (regs_fit(r))
                return true;
            ADB_LOG(0, "Error: ADB checkpoint holds indices or counts beyond its buffers; "
                       "refusing the restore");
            return false;
        },
        __FILE__, __LINE__);
    return adb;
}

void adb_reset(adb_t *adb)
{
    if (!adb)
        return;
    adb_regs_t &r = adb->regs;
    // Pending events are cancelled before the state they work on is reset.
    adb_cancel_transceiver_events(adb);
    r.idle_scheduled = 0;
    r.last_port_b = 0x30;
    r.state = ADB_STATE_IDLE;
    r.listen_pending = 0;
    r.listen_count = 0;
    r.end_of_transfer = 0;
    r.reply_len = r.reply_idx = 0;
    adb_set_interrupt(adb, false);
    // Comes after the state is idle, because held keys queued again here pass through queued(),
    // which tells the transceiver only in that state.
    adb_reset_devices(adb, "reset");
    r.last_autopoll = 0;
}

void adb_free(adb_t *adb)
{
    if (!adb)
        return;
    // Done before the memory is released, so that no scheduled event is left with a pointer to it.
    scheduler_forget_source(adb->scheduler, adb);
    std::free(adb);
}

void adb_checkpoint_save(adb_t *adb, checkpoint_t *stream)
{
    if (adb)
        ckpt_write(stream, &adb->regs, sizeof adb->regs, kBlockType, __FILE__, __LINE__);
}

// ---- Host input ----------------------------------------------------------------------

void adb_keyboard_event(adb_t *adb, int down, int key)
{
    if (!adb)
        return;
    if (key < 0 || key > 127) {
        ADB_LOG(1, "adb_keyboard_event: invalid key %d, ignoring", key);
        return;
    }
    ADB_LOG(2, "adb_keyboard_event: %s key=0x%02X", down ? "key_down" : "key_up", key);
    adb_regs_t &r = adb->regs;
    if (down) {
        // Host key repeat is dropped here, so one press gives one transition however long the key
        // is held.
        if (r.key_held[key]) {
            ADB_LOG(3, "adb_keyboard_event: suppressing repeat for key 0x%02X", key);
            return;
        }
        // Marked as held before queuing, so a press refused by a full ring still shows in keyboard
        // Register 2 and is queued again after a flush or reset.
        r.key_held[key] = 1;
        r.key_stamp[key] = ++r.press_counter;
        adb_enqueue_key(adb, (uint8_t)key);
        return;
    }
    if (!r.key_held[key]) {
        ADB_LOG(3, "adb_keyboard_event: spurious key_up for key 0x%02X, ignoring", key);
        return;
    }
    r.key_held[key] = 0;
    // The release is the key code with bit 7 set: key $39 gives $B9.
    adb_enqueue_key(adb, (uint8_t)(key | 0x80));
}

int adb_mouse_event(adb_t *adb, int button, int dx, int dy)
{
    if (!adb)
        return 0;
    adb_regs_t &r = adb->regs;
    button = button ? 1 : 0;
    ADB_LOG(3, "adb_mouse_event: button=%d dx=%d dy=%d", button, dx, dy);
    if (r.mq_count) {
        adb_mouse_entry_t &newest = newest_entry(r);
        // Motion with an unchanged button joins the newest entry. When the queue is full, that
        // entry also takes the new button state, so motion is kept and the final state is right,
        // though a change in between can go unreported.
        if (r.mq_count == ADB_MOUSE_QUEUE || newest.button == button) {
            newest.button = (uint8_t)button;
            newest.dx += dx;
            newest.dy += dy;
        } else {
            append_entry(r, button, dx, dy);
        }
        ADB_LOG(3, "adb_mouse_event: queued behind an unreported button change (%u waiting)",
                r.mq_count);
    } else if (button == r.mouse_button) {
        r.mouse_dx += dx;
        r.mouse_dy += dy;
        // An event that changes nothing wakes nobody.
        if (dx == 0 && dy == 0)
            return 0;
    } else if (!r.unreported_change) {
        r.mouse_button = (uint8_t)button;
        r.mouse_dx += dx;
        r.mouse_dy += dy;
        // The first change is stored directly and later ones are queued until it has been
        // reported. Press, release and press between two polls become one stored change and two
        // entries, which go out in three successive Talks.
        r.unreported_change = 1;
    } else {
        append_entry(r, button, dx, dy);
    }
    r.mouse_pending = 1;
    queued(adb);
    return 0;
}

void adb_mouse_motion(adb_t *adb, int dx, int dy)
{
    if (!adb)
        return;
    adb_regs_t &r = adb->regs;
    // Uses the newest known button state, queued or current, so pure motion is never taken for a
    // click.
    adb_mouse_event(adb, r.mq_count ? newest_entry(r).button : r.mouse_button, dx, dy);
}

bool adb_keyboard_pending(adb_t *adb)
{
    return adb && !ring_empty(adb->regs);
}

bool adb_mouse_pending(adb_t *adb)
{
    return adb && (adb->regs.mouse_pending || adb->regs.mq_count);
}

void adb_mouse_pending_motion(adb_t *adb, int *dx, int *dy)
{
    int x = 0, y = 0;
    if (adb) {
        const adb_regs_t &r = adb->regs;
        // Adds the motion in queued entries to the running sum, so the totals cover everything not
        // yet reported. Either output pointer may be null.
        x = r.mouse_dx;
        y = r.mouse_dy;
        for (int i = 0; i < r.mq_count; i++) {
            const adb_mouse_entry_t &e = r.mouse_queue[(r.mq_head + i) % ADB_MOUSE_QUEUE];
            x += e.dx;
            y += e.dy;
        }
    }
    if (dx)
        *dx = x;
    if (dy)
        *dy = y;
}

// ---- Host-side transactions ------------------------------------------------------------

bool adb_transaction(adb_t *adb, uint8_t command, const uint8_t *data_in, int length, uint8_t *out,
                     int *out_length)
{
    if (!adb || !out || !out_length || (length > 0 && !data_in))
        return false;
    *out_length = 0;
    adb_regs_t &r = adb->regs;
    adb_decode(adb, command);
    switch ((command >> 2) & 3) {
    case 2: {
        // Only the first two bytes of Listen data are used. With fewer, adb_apply_listen_data
        // ignores the command, yet the call still returns true.
        int n = std::min(std::max(length, 0), 2);
        if (n)
            std::memcpy(r.listen_data, data_in, (size_t)n);
        r.listen_count = n;
        adb_apply_listen_data(adb);
        // adb_decode marked the Listen as waiting for data, which has just been delivered.
        r.listen_pending = 0;
        return true;
    }
    case 3:
        // For a valid call, only a Talk can fail, when no device answered. Reset, Flush and the
        // reserved type fall to the default and succeed with no data.
        if (r.reply_len == 0)
            return false;
        take_reply(r, out, out_length);
        return true;
    default:
        return true;
    }
}

bool adb_autopoll(adb_t *adb, uint16_t mask, uint8_t *command, uint8_t *out, int *out_length)
{
    if (!adb || !command || !out || !out_length)
        return false;
    int addr = adb_next_talker(adb, mask);
    if (addr < 0)
        return false;
    // Builds a Talk to Register 0, so address 3 gives $3C. On a false return none of the outputs
    // has been written.
    uint8_t cmd = (uint8_t)(addr << 4 | 0x0C);
    adb_decode(adb, cmd);
    if (adb->regs.reply_len == 0)
        return false;
    take_reply(adb->regs, out, out_length);
    *command = cmd;
    // Updated only after a successful poll; adb_next_talker starts from here next time.
    adb->regs.last_autopoll = (uint8_t)addr;
    return true;
}

uint64_t adb_autopoll_time(adb_t *adb, uint16_t mask)
{
    if (!adb)
        return 0;
    int addr = adb_next_talker(adb, mask);
    if (addr < 0)
        return 0;
    // Looks up who would be polled without taking its data. A mouse with handler 4 answers with
    // four bytes instead of two, hence the longer time in nanoseconds: 5.305 ms against 3.705 ms.
    if (adb_device_at(adb, addr) == ADB_MOUSE && adb->regs.mouse_handler == 4)
        return 5305000;
    return 3705000;
}

uint16_t adb_device_mask(adb_t *adb)
{
    if (!adb)
        return 0;
    // One bit per device address: the defaults 2 and 3 give $000C.
    return (uint16_t)(1u << adb->regs.mouse_addr | 1u << adb->regs.kbd_addr);
}

void adb_set_host_hook(adb_t *adb, adb_host_hook_fn hook, void *user)
{
    if (!adb)
        return;
    adb->hook = hook;
    // The user pointer is dropped together with the hook, so none is kept after a detach.
    adb->hook_user = hook ? user : nullptr;
}

// ---- Object tree ---------------------------------------------------------------------

obj_node_t *adb_node(void)
{
    // Created on first use and then kept. Without a machine node it is attached to the root from
    // emu().
    if (!input_node) {
        obj_node_t *parent = machine_node();
        input_node = obj_new_child(parent ? parent : emu(), &adb_class, nullptr, "adb",
                                   node_name ? node_name : kNodeLabel, 70);
        obj_set_doc(input_node, node_description ? node_description : kNodeDoc);
    }
    return input_node;
}

void adb_node_describe(const char *name, const char *description)
{
    // The pointers are stored, not the text, so the strings must stay valid. They apply to a node
    // that already exists and to one created later.
    node_name = name;
    node_description = description;
    if (input_node) {
        obj_set_label(input_node, name ? name : kNodeLabel);
        obj_set_doc(input_node, description ? description : kNodeDoc);
    }
}

const char *adb_node_name(void)
{
    // Null while the default label is in use.
    return node_name;
}

const char *adb_node_description(void)
{
    return node_description;
}
