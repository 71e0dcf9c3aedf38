/*
 * Emulates a keyboard that sends a byte to the VIA's shift register when a command asks for one.
 * Host key events are filtered against a table of held keys, translated into sequences of one to
 * three bytes and put in a ring. Commands arrive on a separate path and schedule a delayed
 * transmit event, which takes one byte from the ring per reply. An INQUIRY that finds the ring
 * empty stays open until a key event or a timeout answers it, with tx_pending marking that state.
 * The ring, held table and flags form one plain block that goes to and from the checkpoint, while
 * the pointers stay outside it.
 */
#include "core/peripherals/input/keyboard.h"

#include <cstdlib>
#include <cstring>

#include "core/checkpoint.h"
#include "core/checkpoint_record.h"
#include "core/object/log.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/chips/via.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"

namespace {

constexpr const char *kBlockType = "keyboard_t";
// One slot stays free so that read == write can mean empty; the ring therefore holds at most 127
// bytes.
constexpr int kRing = 128;
// The delay from a command to its reply is 2.64 ms, far shorter than the 250 ms INQUIRY window, so
// the transmit event looks at the ring long before the timeout can fire.
constexpr uint64_t kReplyNs = 2640000;
constexpr uint64_t kInquiryNs = 250000000;

enum : uint8_t {
    CMD_NOP = 0x00,
    CMD_INQUIRY = 0x10,
    CMD_INSTANT = 0x14,
    CMD_MODEL = 0x16,
    CMD_TEST = 0x36,
    NULL_RESPONSE = 0x7B,
    ACK = 0x7D,
    MODEL_NUMBER = 0x0B,
    KEYPAD_PREFIX = 0x79,
    SHIFT_PREFIX = 0x71,
};

}  // namespace

// The checkpoint block "keyboard_t": 272 bytes.
struct keyboard_regs_t {
    uint8_t tx_pending;  // an INQUIRY waits for a key
    uint8_t active_cmd;
    uint8_t reserved0[2];
    // Both indices stay within 0..127. read is the oldest waiting byte and write the next free
    // slot.
    int32_t read;
    int32_t write;
    uint8_t ring[kRing];
    // Indexed by ADB key code, 1 while the key is down. keyboard_update uses it to drop repeats
    // and unmatched releases.
    uint8_t held[128];
    uint8_t reserved1[4];
};
// The block is stored byte for byte, so its size and field order are the checkpoint format: 4 + 4
// + 4 + 128 + 128 + 4 = 272.
static_assert(sizeof(keyboard_regs_t) == 272, "the keyboard checkpoint block is 272 bytes");

struct keyboard_t {
    keyboard_regs_t regs;
    scheduler_t *scheduler;
    via_t *via;
};

namespace {

log_category_t *kbd_log(void)
{
    static log_category_t *cat = log_category_get("keyboard");
    return cat;
}

// The level is tested first, so the arguments are not evaluated for a message that is not logged.
// They must have no side effects the code relies on.
#define KBD_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(kbd_log()) >= (level))                                                       \
            log_printf(kbd_log(), (level), __VA_ARGS__);                                           \
    } while (0)

int next(int i)
{
    return (i + 1) % kRing;
}

int used(const keyboard_regs_t &r)
{
    // Adding kRing keeps the difference from going negative after a wrap: with write 2 and read
    // 126, (2 - 126 + 128) % 128 = 4.
    return (r.write - r.read + kRing) % kRing;
}

void push(keyboard_regs_t &r, uint8_t byte)
{
    // There is no room check here. A push into a ring of 127 bytes would make write equal read and
    // turn a full ring into an empty one, so callers check used() or reset the ring first.
    r.ring[r.write] = byte;
    r.write = next(r.write);
}

void send(keyboard_t *kbd, uint8_t byte)
{
    KBD_LOG(3, "tx_to_via: 0x%02X", byte);
    via_input_sr(kbd->via, byte);
}

void keyboard_timeout_callback(void *owner, uint64_t)
{
    keyboard_t *kbd = static_cast<keyboard_t *>(owner);
    KBD_LOG(3, "keyboard_timeout_callback: inquiry timed out, sending NULL_RESPONSE 0x%02X",
            NULL_RESPONSE);
    send(kbd, NULL_RESPONSE);
    // The INQUIRY is now answered. Clearing the flag makes the next key wait in the ring instead
    // of being sent without a command.
    kbd->regs.tx_pending = 0;
}

void keyboard_tx_callback(void *owner, uint64_t)
{
    keyboard_t *kbd = static_cast<keyboard_t *>(owner);
    keyboard_regs_t &r = kbd->regs;
    bool empty = r.read == r.write;
    KBD_LOG(3, "keyboard_tx_callback: active_cmd=0x%02X, queue_empty=%d", r.active_cmd, empty);
    if (!empty) {
        uint8_t byte = r.ring[r.read];
        r.read = next(r.read);
        // The waiting byte answers the command, so an INQUIRY timeout still running must not add a
        // second reply.
        scheduler_cancel(kbd->scheduler, keyboard_timeout_callback, kbd);
        KBD_LOG(3, "keyboard_tx_callback: sending queued byte 0x%02X", byte);
        send(kbd, byte);
    } else if (r.active_cmd == CMD_INSTANT) {
        // INSTANT has to be answered at once. If an earlier INQUIRY's timeout were left running,
        // it would send a second NULL_RESPONSE after this one.
        if (scheduler_is_pending(kbd->scheduler, keyboard_timeout_callback)) {
            scheduler_cancel(kbd->scheduler, keyboard_timeout_callback, kbd);
            KBD_LOG(2, "keyboard_tx_callback: dropping the INQUIRY timeout superseded by this "
                       "INSTANT");
        }
        KBD_LOG(3, "keyboard_tx_callback: INSTANT with empty queue, sending NULL_RESPONSE");
        send(kbd, NULL_RESPONSE);
    } else {
        KBD_LOG(3, "keyboard_tx_callback: no data, setting tx_pending=true");
        // No reply goes out yet. The INQUIRY stays open until add_key_sequence sends a key's first
        // byte or the timeout sends NULL_RESPONSE.
        r.tx_pending = 1;
    }
}

void reply_step(keyboard_t *kbd)
{
    KBD_LOG(3, "keyboard_input: scheduling tx callback");
    // At most one reply is kept scheduled: a second command within the 2.64 ms restarts the delay,
    // and the callback then acts on the newer active_cmd.
    scheduler_cancel(kbd->scheduler, keyboard_tx_callback, kbd);
    scheduler_schedule(kbd->scheduler, keyboard_tx_callback, kbd, 0, 0, kReplyNs, false);
}

// ---- Translation ----------------------------------------------------------------

struct key_sequence_t {
    uint8_t bytes[3];
    int length;
};

// The raw code and prefix count (0 none, 1 keypad, 2 shift and keypad) of
// an ADB virtual key code; raw 0 when the compact keyboard has no such key.
struct raw_key_t {
    uint8_t raw;
    uint8_t prefixes;
};

// Maps an ADB virtual key code to the byte this keyboard sends. Results for real keys are odd and
// below 0x80, which leaves bit 7 free to mark a release and 0 free to mean "no such key".
raw_key_t translate(int adb)
{
    static constexpr uint8_t keypad_digits[8] = {0x25, 0x27, 0x29, 0x2B, 0x2D, 0x2F, 0x31, 0x33};
    // In the main block the code is doubled plus one: 0x00 gives 0x01 and 0x24 gives 0x49. The top
    // code, 0x3A, gives 0x75, so no plain key can be mistaken for KEYPAD_PREFIX 0x79, but Shift
    // (0x38) gives 0x71, the same byte as SHIFT_PREFIX.
    if (adb <= 0x3A && adb != 0x0A && adb != 0x34 && adb != 0x36)
        return {(uint8_t)(adb * 2 + 1), 0};
    // Keypad digits 0 to 7 have consecutive codes. 8 and 9 sit at 0x5B and 0x5C, after a gap, and
    // are handled in the switch.
    if (adb >= 0x52 && adb <= 0x59)
        return {keypad_digits[adb - 0x52], 1};
    switch (adb) {
    // Each arrow key is accepted under two codes, here 0x3B and 0x7B.
    case 0x3B:
    case 0x7B:
        return {0x0D, 1};
    case 0x3C:
    case 0x7C:
        return {0x05, 1};
    case 0x3D:
    case 0x7D:
        return {0x11, 1};
    case 0x3E:
    case 0x7E:
        return {0x1B, 1};
    case 0x41:
        return {0x03, 1};
    // This shares raw byte 0x05 with the right arrow above; the second prefix is what tells the
    // two apart.
    case 0x43:
        return {0x05, 2};
    case 0x45:
        return {0x0D, 2};
    case 0x47:
        return {0x0F, 1};
    case 0x4B:
        return {0x1B, 2};
    case 0x4C:
        return {0x19, 1};
    case 0x4E:
        return {0x1D, 1};
    case 0x51:
        return {0x11, 2};
    case 0x5B:
        return {0x37, 1};
    case 0x5C:
        return {0x39, 1};
    default:
        return {0, 0};
    }
}

// Builds the bytes in sending order, key byte last. Code 0x43 gives 71 79 05 when pressed and F1
// 79 85 when released: the shift prefix and the key byte carry the release bit, the keypad prefix
// does not.
key_sequence_t sequence(raw_key_t key, int down)
{
    key_sequence_t s = {};
    if (key.prefixes == 2)
        s.bytes[s.length++] = down ? SHIFT_PREFIX : SHIFT_PREFIX | 0x80;
    if (key.prefixes >= 1)
        s.bytes[s.length++] = KEYPAD_PREFIX;
    s.bytes[s.length++] = down ? key.raw : key.raw | 0x80;
    return s;
}

// The length of the queued sequence starting at ring position i.
int sequence_length(const keyboard_regs_t &r, int i)
{
    // The result never exceeds the bytes left before write, so a scan that advances by it lands
    // exactly on write and ends.
    int left = (r.write - i + kRing) % kRing;
    // 0x71 is also the Shift key itself, so it counts as a prefix only when 0x79 follows. The mask
    // lets 0xF1, the released form, match too.
    if ((r.ring[i] & 0x7F) == SHIFT_PREFIX && left >= 2 && r.ring[next(i)] == KEYPAD_PREFIX)
        return left >= 3 ? 3 : 2;
    if (r.ring[i] == KEYPAD_PREFIX)
        return left >= 2 ? 2 : 1;
    return 1;
}

// Removes the oldest queued sequence whose key byte is a press.
bool drop_oldest_press(keyboard_regs_t &r)
{
    // Walks whole sequences rather than bytes, because a prefix has bit 7 clear even in front of a
    // release.
    for (int i = r.read; i != r.write;) {
        int n = sequence_length(r, i);
        int last = (i + n - 1) % kRing;
        if (!(r.ring[last] & 0x80)) {
            // Closes the gap by moving the later bytes back, with both positions wrapping. With
            // read 126, write 2 and bytes 83 05 85 07, the press 05 at 127 goes, 85 moves to 127,
            // 07 to 0, and write becomes 1.
            int from = (i + n) % kRing;
            int to = i;
            for (; from != r.write; from = next(from), to = next(to))
                r.ring[to] = r.ring[from];
            r.write = to;
            return true;
        }
        i = (i + n) % kRing;
    }
    return false;
}

void add_key_sequence(keyboard_t *kbd, const key_sequence_t &s)
{
    keyboard_regs_t &r = kbd->regs;
    uint8_t key = s.bytes[s.length - 1];
    bool empty = r.read == r.write;
    KBD_LOG(2, "add_key_sequence: code=0x%02X (%u bytes), tx_pending=%d, queue_empty=%d", key,
            (unsigned)s.length, r.tx_pending, empty);
    int first = 0;
    // An open INQUIRY takes the first byte now; any others wait in the ring for the next commands.
    // The ring is empty on this path, so the rest fits and a sequence is not cut short by the
    // full-queue handling below.
    if (r.tx_pending && empty) {
        KBD_LOG(2, "add_key_sequence: sending immediately to via");
        r.tx_pending = 0;
        scheduler_cancel(kbd->scheduler, keyboard_timeout_callback, kbd);
        send(kbd, s.bytes[0]);
        first = 1;
        if (s.length == 1)
            return;
    }
    int n = s.length - first;
    // One slot must stay free. The loop repeats because a dropped press may free a single byte
    // while a release needs up to three: with 126 used and 3 to add, two one-byte presses have to
    // go.
    while (used(r) + n > kRing - 1) {
        // A refused press costs one keystroke, but a lost release would leave the key stuck down
        // in the guest. So presses give way to releases and not the other way round.
        if (!(key & 0x80)) {
            KBD_LOG(1, "queue full, refusing key-down 0x%02X rather than displace a queued release",
                    key);
            return;
        }
        if (!drop_oldest_press(r)) {
            KBD_LOG(1, "queue full of releases, refusing 0x%02X", key);
            return;
        }
        KBD_LOG(1, "queue full, dropped the oldest key-down to make room for release 0x%02X", key);
    }
    KBD_LOG(2, "add_key_sequence: enqueueing for later");
    for (int i = first; i < s.length; i++)
        push(r, s.bytes[i]);
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

keyboard_t *keyboard_init(scheduler_t *scheduler, via_t *via, checkpoint_t *stream)
{
    // Zeroed memory is the start state: ring empty, no key held, no INQUIRY open.
    keyboard_t *kbd = static_cast<keyboard_t *>(std::calloc(1, sizeof(keyboard_t)));
    if (!kbd) {
        KBD_LOG(0, "Error: out of memory constructing the keyboard");
        return nullptr;
    }
    kbd->scheduler = scheduler;
    kbd->via = via;
    scheduler_register_event_type(scheduler, "keyboard", kbd, "timeout", keyboard_timeout_callback);
    scheduler_register_event_type(scheduler, "keyboard", kbd, "tx", keyboard_tx_callback);
    if (stream) {
        // The ring indices address the ring.
        auto fits = [](const keyboard_regs_t &saved) {
            // An index is used before next() wraps it, so a saved value of 128 would reach past
            // the ring into the held table.
            if (saved.read >= 0 && saved.read < kRing && saved.write >= 0 && saved.write < kRing)
                return true;
            KBD_LOG(0,
                    "Error: keyboard checkpoint holds ring indices %d and %d beyond its %d "
                    "bytes; refusing the restore",
                    saved.read, saved.write, kRing);
            return false;
        };
        ckpt_restore_record(stream, &kbd->regs, sizeof kbd->regs, kBlockType, fits, __FILE__,
                            __LINE__);
    }
    return kbd;
}

void keyboard_free(keyboard_t *kbd)
{
    if (!kbd)
        return;
    // Scheduled events carry kbd as their owner, so they are dropped before its memory is
    // released.
    scheduler_forget_source(kbd->scheduler, kbd);
    std::free(kbd);
}

void keyboard_checkpoint_save(keyboard_t *kbd, checkpoint_t *stream)
{
    if (kbd)
        ckpt_write(stream, &kbd->regs, sizeof kbd->regs, kBlockType, __FILE__, __LINE__);
}

// ---- The serial conversation ------------------------------------------------------------

void keyboard_input(void *board, uint8_t command)
{
    if (board)
        keyboard_command(static_cast<config_t *>(board)->keyboard, command);
}

void keyboard_command(keyboard_t *kbd, uint8_t command)
{
    if (!kbd)
        return;
    keyboard_regs_t &r = kbd->regs;
    KBD_LOG(3, "keyboard_input: received command 0x%02X", command);
    // The transmit callback runs later and reads this to choose between an immediate NULL_RESPONSE
    // and waiting.
    r.active_cmd = command;
    switch (command) {
    case CMD_NOP:
        KBD_LOG(3, "keyboard_input: NOP command, no response");
        return;
    case CMD_INQUIRY:
        // A repeated INQUIRY starts a fresh 250 ms window instead of leaving two timeouts running.
        scheduler_cancel(kbd->scheduler, keyboard_timeout_callback, kbd);
        scheduler_schedule(kbd->scheduler, keyboard_timeout_callback, kbd, 0, 0, kInquiryNs, false);
        KBD_LOG(2, "keyboard_input: INQUIRY command, scheduling 250ms timeout");
        break;
    case CMD_INSTANT:
        KBD_LOG(2, "keyboard_input: INSTANT command, immediate response");
        break;
    case CMD_MODEL:
        // MODEL doubles as a reset: waiting key bytes are discarded and the model number becomes
        // the sole byte in the ring. With the held table cleared, a key that is still down counts
        // as up, so its later release is ignored.
        r.read = r.write = 0;
        push(r, MODEL_NUMBER);
        std::memset(r.held, 0, sizeof r.held);
        KBD_LOG(2, "keyboard_input: MODEL_NUMBER command, responding 0x%02X", MODEL_NUMBER);
        KBD_LOG(2, "reset: clearing queue and pressed state");
        break;
    case CMD_TEST:
        // The ACK needs one slot and must leave one free, so it is refused once 127 bytes wait.
        if (used(r) < kRing - 1) {
            push(r, ACK);
            KBD_LOG(2, "keyboard_input: TEST command, responding ACK 0x%02X", ACK);
        } else {
            KBD_LOG(1, "queue full, refusing response 0x%02X", ACK);
        }
        break;
    default:
        KBD_LOG(1, "keyboard_input: unsupported command 0x%02X", command);
        return;
    }
    reply_step(kbd);
}

void keyboard_update(keyboard_t *kbd, int down, int key)
{
    if (!kbd)
        return;
    KBD_LOG(3, "keyboard_update: event=%s, host_key=0x%02X", down ? "key_down" : "key_up", key);
    if (key < 0 || key >= 128) {
        KBD_LOG(1, "keyboard_update: invalid host_key=%d, ignoring", key);
        return;
    }
    keyboard_regs_t &r = kbd->regs;
    if (down && r.held[key]) {
        KBD_LOG(3, "keyboard_update: ignoring repeat for key 0x%02X", key);
        return;
    }
    if (!down && !r.held[key]) {
        KBD_LOG(3, "keyboard_update: spurious key_up for key 0x%02X, ignoring", key);
        return;
    }
    // Recorded before translation, so codes this keyboard cannot send have their repeats filtered
    // as well.
    r.held[key] = down ? 1 : 0;
    raw_key_t raw = translate(key);
    if (!raw.raw) {
        KBD_LOG(1, "keyboard_update: unknown ADB virtual key 0x%02X", key);
        return;
    }
    KBD_LOG(2, "keyboard_update: ADB 0x%02X -> raw 0x%02X (%s)", key, raw.raw,
            down ? "key_down" : "key_up");
    add_key_sequence(kbd, sequence(raw, down));
}

bool keyboard_pending(keyboard_t *kbd)
{
    // Covers the ring alone; an open INQUIRY does not count as pending.
    return kbd && kbd->regs.read != kbd->regs.write;
}
