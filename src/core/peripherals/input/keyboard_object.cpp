// The machine's `keyboard` object: key names, paced typing, and the host's
// held-key set. Every key transition goes through the machine runtime's key
// operation, which routes it to whatever keyboard the machine has.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/keyboard.h"
#include "core/scheduler/scheduler.h"
#include "core/shell/debug_attach.h"
#include "core/system.h"

namespace {

// Enough for 48 unshifted or 24 shifted characters. On the compact keyboard each transition that
// typing produces is one ring byte, so a full budget fits the empty 127-byte ring.
constexpr int kDefaultBudget = 96;
// Typed transitions are spaced 4 ms apart.
constexpr uint64_t kStepNs = 4000000;
constexpr int kShift = 0x38;

// Allocated by keyboard_object_create, attached to the node as its data and released in
// keyboard_object_free. The scheduler also sees its address, as the owner of the "typed" events.
struct keyboard_object_t {
    config_t *machine;
    scheduler_t *scheduler;
    int32_t budget;  // bytes of key events one `type` may produce
    obj_node_t *node;
};

log_category_t *object_log(void)
{
    static log_category_t *cat = log_category_get("keyboard");
    return cat;
}

#define OBJ_LOG(level, ...)                                                                        \
    do {                                                                                           \
        if (log_level(object_log()) >= (level))                                                    \
            log_printf(object_log(), (level), __VA_ARGS__);                                        \
    } while (0)

// ---- Key names ----------------------------------------------------------------------

struct named_key_t {
    const char *name;
    uint8_t code;
};

// Searched before kCodeNames and without regard to case, so an alias wins where both tables hold a
// name. "Delete" therefore gives 0x33 here, and 0x75 is reached with "del" or "forwarddelete".
constexpr named_key_t kAliases[] = {
    {"return", 0x24},        {"enter", 0x24}, {"space", 0x31},    {"escape", 0x35},
    {"esc", 0x35},           {"tab", 0x30},   {"delete", 0x33},   {"backspace", 0x33},
    {"forwarddelete", 0x75}, {"del", 0x75},   {"help", 0x72},     {"up", 0x3E},
    {"down", 0x3D},          {"left", 0x3B},  {"right", 0x3C},    {"command", 0x37},
    {"cmd", 0x37},           {"shift", 0x38}, {"option", 0x3A},   {"alt", 0x3A},
    {"control", 0x36},       {"ctrl", 0x36},  {"capslock", 0x39}, {"caps", 0x39},
};

// Left and right modifiers share one code, so ShiftLeft and ShiftRight are the same key to the
// guest. Code 0x00 is a real key (KeyA), which is why a failed lookup is reported as -1 and
// callers test for a negative result.
constexpr named_key_t kCodeNames[] = {
    {"KeyA", 0x00},
    {"KeyS", 0x01},
    {"KeyD", 0x02},
    {"KeyF", 0x03},
    {"KeyH", 0x04},
    {"KeyG", 0x05},
    {"KeyZ", 0x06},
    {"KeyX", 0x07},
    {"KeyC", 0x08},
    {"KeyV", 0x09},
    {"KeyB", 0x0B},
    {"KeyQ", 0x0C},
    {"KeyW", 0x0D},
    {"KeyE", 0x0E},
    {"KeyR", 0x0F},
    {"KeyY", 0x10},
    {"KeyT", 0x11},
    {"KeyU", 0x20},
    {"KeyI", 0x22},
    {"KeyO", 0x1F},
    {"KeyP", 0x23},
    {"KeyL", 0x25},
    {"KeyJ", 0x26},
    {"KeyK", 0x28},
    {"KeyN", 0x2D},
    {"KeyM", 0x2E},
    {"Digit1", 0x12},
    {"Digit2", 0x13},
    {"Digit3", 0x14},
    {"Digit4", 0x15},
    {"Digit5", 0x17},
    {"Digit6", 0x16},
    {"Digit7", 0x1A},
    {"Digit8", 0x1C},
    {"Digit9", 0x19},
    {"Digit0", 0x1D},
    {"Minus", 0x1B},
    {"Equal", 0x18},
    {"BracketLeft", 0x21},
    {"BracketRight", 0x1E},
    {"Backslash", 0x2A},
    {"Semicolon", 0x29},
    {"Quote", 0x27},
    {"Comma", 0x2B},
    {"Period", 0x2F},
    {"Slash", 0x2C},
    {"Backquote", 0x32},
    {"IntlBackslash", 0x0A},
    {"Tab", 0x30},
    {"Space", 0x31},
    {"Backspace", 0x33},
    {"Enter", 0x24},
    {"Escape", 0x35},
    {"ControlLeft", 0x36},
    {"ControlRight", 0x36},
    {"ShiftLeft", 0x38},
    {"ShiftRight", 0x38},
    {"CapsLock", 0x39},
    {"AltLeft", 0x3A},
    {"AltRight", 0x3A},
    {"MetaLeft", 0x37},
    {"MetaRight", 0x37},
    {"OSLeft", 0x37},
    {"OSRight", 0x37},
    {"ArrowLeft", 0x3B},
    {"ArrowRight", 0x3C},
    {"ArrowDown", 0x3D},
    {"ArrowUp", 0x3E},
    {"PageUp", 0x74},
    {"PageDown", 0x79},
    {"Home", 0x73},
    {"End", 0x77},
    {"Delete", 0x75},
    {"Insert", 0x72},
    {"F1", 0x7A},
    {"F2", 0x78},
    {"F3", 0x63},
    {"F4", 0x76},
    {"F5", 0x60},
    {"F6", 0x61},
    {"F7", 0x62},
    {"F8", 0x64},
    {"F9", 0x65},
    {"F10", 0x6D},
    {"F11", 0x67},
    {"F12", 0x6F},
    {"NumpadDecimal", 0x41},
    {"NumpadMultiply", 0x43},
    {"NumpadAdd", 0x45},
    {"NumLock", 0x47},
    {"NumpadDivide", 0x4B},
    {"NumpadEnter", 0x4C},
    {"NumpadSubtract", 0x4E},
    {"NumpadEqual", 0x51},
    {"Numpad0", 0x52},
    {"Numpad1", 0x53},
    {"Numpad2", 0x54},
    {"Numpad3", 0x55},
    {"Numpad4", 0x56},
    {"Numpad5", 0x57},
    {"Numpad6", 0x58},
    {"Numpad7", 0x59},
    {"Numpad8", 0x5B},
    {"Numpad9", 0x5C},
};

// The US layout: a character's key and whether Shift types it.
struct us_key_t {
    char plain;
    char shifted;  // 0: none
    uint8_t code;
};

// Each character appears once, so the order does not affect the result. A new character becomes
// typable through method_type and usable as a one-character key name at the same time.
constexpr us_key_t kUsLayout[] = {
    {'a', 'A', 0x00},  {'s', 'S', 0x01}, {'d', 'D', 0x02},  {'f', 'F', 0x03}, {'h', 'H', 0x04},
    {'g', 'G', 0x05},  {'z', 'Z', 0x06}, {'x', 'X', 0x07},  {'c', 'C', 0x08}, {'v', 'V', 0x09},
    {'b', 'B', 0x0B},  {'q', 'Q', 0x0C}, {'w', 'W', 0x0D},  {'e', 'E', 0x0E}, {'r', 'R', 0x0F},
    {'y', 'Y', 0x10},  {'t', 'T', 0x11}, {'u', 'U', 0x20},  {'i', 'I', 0x22}, {'o', 'O', 0x1F},
    {'p', 'P', 0x23},  {'l', 'L', 0x25}, {'j', 'J', 0x26},  {'k', 'K', 0x28}, {'n', 'N', 0x2D},
    {'m', 'M', 0x2E},  {'1', '!', 0x12}, {'2', '@', 0x13},  {'3', '#', 0x14}, {'4', '$', 0x15},
    {'5', '%', 0x17},  {'6', '^', 0x16}, {'7', '&', 0x1A},  {'8', '*', 0x1C}, {'9', '(', 0x19},
    {'0', ')', 0x1D},  {'-', '_', 0x1B}, {'=', '+', 0x18},  {'[', '{', 0x21}, {']', '}', 0x1E},
    {'\\', '|', 0x2A}, {';', ':', 0x29}, {'\'', '"', 0x27}, {',', '<', 0x2B}, {'.', '>', 0x2F},
    {'/', '?', 0x2C},  {'`', '~', 0x32}, {'\t', 0, 0x30},   {' ', 0, 0x31},   {'\n', 0, 0x24},
};

// The key typing c, or -1; *shifted tells whether Shift is needed.
int us_key(char c, bool *shifted)
{
    *shifted = false;
    // Carriage return and newline both type Return. They are handled one by one, so a "\r\n" pair
    // types it twice.
    if (c == '\r')
        c = '\n';
    for (const us_key_t &k : kUsLayout) {
        // The test for a nonzero shifted entry keeps a NUL character from matching keys such as
        // Tab that have no shifted form.
        if (k.plain == c || (k.shifted && k.shifted == c)) {
            *shifted = k.plain != c;
            // For 'A' the plain entry is 'a', so shifted becomes true and the code is 0x00; for
            // 'a' the code is the same and shifted stays false.
            return k.code;
        }
    }
    return -1;
}

int lookup(const named_key_t *table, size_t count, const char *name)
{
    // The first match wins, and the comparison ignores case.
    for (size_t i = 0; i < count; i++)
        if (strcasecmp(table[i].name, name) == 0)
            return table[i].code;
    return -1;
}

// ---- The "typed" event ----------------------------------------------------------------

void typed_callback(void *, uint64_t data)
{
    // Undoes the packing done in method_type, code * 2 + down: 0x71 is code 0x38 going down and
    // 0x70 the same key going up. Nobody is waiting for a result at this point, so the return
    // value is not used.
    system_key_event((int)(data >> 1), (int)(data & 1));
}

// ---- Members ------------------------------------------------------------------------------

keyboard_object_t *record_of(obj_node_t *node)
{
    return static_cast<keyboard_object_t *>(obj_data(node));
}

// The key argument as a code (-1 unknown) and as the caller wrote it.
int key_argument(const value_t &arg, char *shown, size_t size)
{
    switch (arg.kind) {
    case VK_STRING:
        // A long name is cut to fit the buffer, but that affects only messages; the lookup below
        // uses the full string.
        std::snprintf(shown, size, "%s", arg.s);
        return keyboard_key_code(arg.s);
    case VK_INT:
        std::snprintf(shown, size, "0x%02llx", (unsigned long long)arg.i);
        // Codes run from 0 to 127, the range of the held-key tables. The check is made on the wide
        // value, before the cast to int could fold a large number into the range.
        return arg.i >= 0 && arg.i < 128 ? (int)arg.i : -1;
    case VK_UINT:
        std::snprintf(shown, size, "0x%02llx", (unsigned long long)arg.u);
        return arg.u < 128 ? (int)arg.u : -1;
    default:
        std::snprintf(shown, size, "?");
        return -1;
    }
}

// press (down + up), down or up, by the member's name.
void method_key(value_t *out, obj_node_t *, const obj_member_t *member, int argc, value_t *args)
{
    // Three members share this function and are told apart by their name in kMembers. A name other
    // than "press" or "down" acts as a release, so renaming a member there changes what it does.
    const char *verb = member->name;
    char shown[128];
    int code = argc > 0 ? key_argument(args[0], shown, sizeof shown) : -1;
    if (argc <= 0)
        std::snprintf(shown, sizeof shown, "?");
    if (code < 0) {
        *out = val_error("keyboard.%s: unknown key '%s'", verb, shown);
        return;
    }
    OBJ_LOG(3, "keyboard.%s: key=%s adb=0x%02X", verb, shown, code);
    bool press = std::strcmp(verb, "press") == 0;
    bool down = press || std::strcmp(verb, "down") == 0;
    // The result of the down or up decides success. After a failed down the function returns, so
    // press never sends a release for a key the machine does not have.
    if (system_key_event(code, down ? 1 : 0) < 0) {
        *out = val_error("keyboard.%s: this machine's keyboard has no '%s' key", verb, shown);
        return;
    }
    // The release follows at once with no time between the two. method_type goes through the
    // scheduler instead to get spacing.
    if (press)
        system_key_event(code, 0);
}

// Works in two passes. The first checks each character and adds up the cost; the second schedules
// the events. Text with an untypable character or over the budget is therefore refused whole, with
// nothing typed.
void method_type(value_t *out, obj_node_t *node, const obj_member_t *, int argc, value_t *args)
{
    keyboard_object_t *k = record_of(node);
    if (!k || !k->scheduler) {
        *out = val_error("keyboard.type: the machine has no keyboard");
        return;
    }
    if (argc < 1 || args[0].kind != VK_STRING) {
        *out = val_error("keyboard.type: text must be a string");
        return;
    }
    const char *text = args[0].s;
    size_t bytes = 0;
    size_t count = std::strlen(text);
    for (size_t i = 0; i < count; i++) {
        bool shifted;
        if (us_key(text[i], &shifted) < 0) {
            *out = val_error("keyboard.type: no US-layout key types '%c' (0x%02x)", text[i],
                             (unsigned char)text[i]);
            return;
        }
        // A plain character needs a press and a release. A shifted one also needs Shift down and
        // up, so "Hi\n" costs 4 + 2 + 2 = 8.
        bytes += shifted ? 4 : 2;
    }
    if (bytes > (size_t)k->budget) {
        *out = val_error("keyboard.type: %zu bytes of key events exceeds the %d this machine's "
                         "keyboard queue can hold \u2014 type fewer characters per call",
                         bytes, k->budget);
        return;
    }
    uint64_t now = (uint64_t)scheduler_now_ns(k->scheduler);
    // Text from an earlier call may still be scheduled. Starting after its last event keeps two
    // calls from interleaving: at 10 ms with the last event due at 30 ms, the new text starts at
    // 34 ms. Once that time has passed, now is the larger value and is used.
    uint64_t last = (uint64_t)scheduler_last_due_ns(k->scheduler, typed_callback);
    uint64_t t = std::max(now, last) + kStepNs;
    // Takes an absolute time and turns it into the delay the scheduler wants. The times passed in
    // lie at least one step after now, so the unsigned subtraction cannot wrap.
    auto at = [&](uint64_t when, int code, int down) {
        scheduler_schedule(k->scheduler, typed_callback, k, (uint64_t)code * 2 + (uint64_t)down, 0,
                           when - now, false);
    };
    for (size_t i = 0; i < count; i++) {
        bool shifted;
        // The first pass has already accepted each character, so the code cannot be -1 here.
        int code = us_key(text[i], &shifted);
        // Shift must go down before the key and come up after it. From start time T the events
        // fall at T (Shift down), T + 4 ms (key down), T + 8 ms (key up) and T + 12 ms (Shift up),
        // and the next character starts at T + 16 ms.
        if (shifted) {
            at(t, kShift, 1);
            t += kStepNs;
        }
        at(t, code, 1);
        at(t + kStepNs, code, 0);
        if (shifted) {
            at(t + 2 * kStepNs, kShift, 0);
            t += 3 * kStepNs;
        } else {
            // A plain character takes two steps: down at T, up at T + 4 ms, with the next one
            // starting at T + 8 ms.
            t += 2 * kStepNs;
        }
    }
    OBJ_LOG(3, "keyboard.type: %llu character(s), paced to %llu ns", (unsigned long long)count,
            (unsigned long long)t);
    *out = val_uint(8, count);
}

void method_raw(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    // The argument may arrive as a signed or an unsigned integer. Both end up in one unsigned
    // value, with negatives refused first because the cast would turn them into huge numbers.
    uint64_t byte;
    if (argc >= 1 && args[0].kind == VK_UINT)
        byte = args[0].u;
    else if (argc >= 1 && args[0].kind == VK_INT && args[0].i >= 0)
        byte = (uint64_t)args[0].i;
    else {
        *out = val_error("keyboard.raw: expected a byte");
        return;
    }
    // Checked before the narrowing cast below, which would otherwise turn 0x141 into 0x41 and send
    // a different byte.
    if (byte > 255) {
        *out = val_error("keyboard.raw: 0x%llx is not a byte", (unsigned long long)byte);
        return;
    }
    OBJ_LOG(3, "keyboard.raw: 0x%02llX", (unsigned long long)byte);
    if (system_raw_key_event((uint8_t)byte, 0) < 0)
        *out = val_error("keyboard.raw: this machine has no raw keyboard encoding \u2014 use "
                         "press/down/up with a key name");
}

// Typed text passes through two places, first the scheduler and then the machine's keyboard. Both
// are asked, since events may all have fired while the guest has yet to read the keys.
void get_pending(value_t *out, obj_node_t *node, const obj_member_t *)
{
    keyboard_object_t *k = record_of(node);
    if (!k || !k->scheduler) {
        *out = val_error("keyboard.pending: the machine has no keyboard");
        return;
    }
    *out = val_bool(scheduler_is_pending(k->scheduler, typed_callback) || system_keys_pending());
}

// The kind is left open because key_argument sorts names from integer codes itself and builds the
// error text.
const obj_arg_t kKeyArgs[] = {
    {.name = "key",
     .kind = VK_ANY,
     .flags = OBJ_ARG_POLY,
     .doc = "Key name (\"return\"/\"esc\"/\"a\"/...) or ADB keycode int"},
};
const obj_arg_t kTypeArgs[] = {
    {.name = "text", .kind = VK_STRING, .doc = "Text to type; newline types Return, tab types Tab"},
};
const obj_arg_t kRawArgs[] = {
    {.name = "byte",
     .kind = VK_ANY,
     .flags = OBJ_ARG_POLY,
     .doc = "Raw keyboard byte in the machine's own encoding"},
};

const obj_member_t kMembers[] = {
    obj_attr("pending",
             "True while typed keys wait for the guest: still scheduled by type, or in the "
             "keyboard's queue",
             VK_BOOL, 1, get_pending),
    obj_method("press", "Tap a key (down + up) on the emulated keyboard", kKeyArgs, 1, VK_NONE,
               method_key),
    obj_method("down", "Hold a key down on the emulated keyboard (pair with up)", kKeyArgs, 1,
               VK_NONE, method_key),
    obj_method("up", "Release a key held by down", kKeyArgs, 1, VK_NONE, method_key),
    obj_method("type", "Type a short line of text (US layout; newline = Return)", kTypeArgs, 1,
               VK_UINT, method_type),
    obj_method("raw", "Inject one byte in this machine's own keyboard encoding (Lisa COPS only)",
               kRawArgs, 1, VK_NONE, method_raw, nullptr, nullptr, OBJ_CATEGORY_ADVANCED),
};

const obj_class_t keyboard_class = {
    .name = "keyboard",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
    .doc = "The host keyboard as the guest sees it: press, hold, release and type keys",
};

}  // namespace

// Tries aliases, code names, hexadecimal and then a single character. A lone digit is thus a
// character and not a code: "5" gives 0x17, the key that types 5, while "0x05" gives code 5.
int keyboard_key_code(const char *name)
{
    if (!name || !*name)
        return -1;
    int code = lookup(kAliases, sizeof kAliases / sizeof kAliases[0], name);
    if (code < 0)
        code = lookup(kCodeNames, sizeof kCodeNames / sizeof kCodeNames[0], name);
    if (code >= 0)
        return code;
    // The test of name[2] sends a bare "0x" past this branch; being longer than one character, it
    // ends as -1.
    if ((name[0] == '0') && (name[1] == 'x' || name[1] == 'X') && name[2]) {
        char *end;
        unsigned long v = std::strtoul(name + 2, &end, 16);
        // The whole rest of the string must be digits, so "0x3G" fails. strtoul accepts a sign,
        // hence the explicit test for one, and the limit of 128 also catches the maximum value it
        // returns on overflow.
        if (!*end && name[2] != '-' && name[2] != '+' && v < 128)
            return (int)v;
    }
    bool shifted;
    // Whether Shift is needed is dropped, because the result names a key: "a" and "A" both give
    // 0x00, and "!" gives the same key as "1".
    return name[1] == 0 ? us_key(name[0], &shifted) : -1;
}

obj_node_t *keyboard_object_create(config_t *machine, scheduler_t *scheduler)
{
    auto *k = static_cast<keyboard_object_t *>(std::calloc(1, sizeof(keyboard_object_t)));
    if (!k)
        return nullptr;
    k->machine = machine;
    k->scheduler = scheduler;
    k->budget = kDefaultBudget;
    // Ties the callback to this record under the name "typed", the event method_type schedules
    // with k as its owner.
    scheduler_register_event_type(scheduler, "keyboard", k, "typed", typed_callback);
    scheduler_register_event_type(scheduler, "mouse", nullptr, "trace", mac_trace_mouse_tick);
    k->node = obj_new_child(adb_node(), &keyboard_class, k, "keyboard", "Keyboard", 10);
    OBJ_LOG(2, "keyboard object ready (queue budget %d bytes)", k->budget);
    return k->node;
}

void keyboard_object_free(obj_node_t *node)
{
    if (!node)
        return;
    // The record is fetched first because the node that leads to it is gone after obj_free.
    keyboard_object_t *k = record_of(node);
    obj_free(node);
    if (!k)
        return;
    // Typed text may still be scheduled with k as its owner, so those events go before the memory
    // does.
    scheduler_forget_source(k->scheduler, k);
    std::free(k);
}

// ---- Held keys -------------------------------------------------------------------------

bool held_keys_press(held_keys_t *set, int key, key_op_fn op)
{
    if (!set || !op || key < 0 || key > 127)
        return false;
    // A repeated press is reported as success without a second down event, so one release is
    // enough to end it.
    if (set->code[key])
        return true;
    int used = key;
    // The key operation's negative result means the machine lacks the key. For Control a second
    // attempt is made with Command, and used keeps track of which code actually went down.
    int rc = op(key, 1);
    if (rc < 0 && key == 0x36)  // no Control key: Command stands in
        rc = op(used = 0x37, 1);
    if (rc < 0)
        return false;
    // Stored plus one so that key 0 is distinguishable from "not held". The largest value is 127 +
    // 1 = 128, which fits the byte. Control replaced by Command leaves 0x38 in slot 0x36.
    set->code[key] = (uint8_t)(1 + used);
    return true;
}

bool held_keys_release(held_keys_t *set, int key, key_op_fn op)
{
    if (!set || !op || key < 0 || key > 127 || !set->code[key])
        return false;
    // Releases the code that was pressed, not the one asked for: slot 0x36 holding 0x38 sends an
    // up for 0x37. Using key directly would leave Command down in the guest.
    int used = set->code[key] - 1;
    // The entry is cleared whatever the operation returns, so the set does not keep a key that can
    // no longer be released.
    set->code[key] = 0;
    op(used, 0);
    return true;
}

void held_keys_release_all(held_keys_t *set, key_op_fn op)
{
    if (!set || !op)
        return;
    // Caps Lock (0x39) keeps its entry, so a later held_keys_release for it still works.
    for (int k = 0; k < 128; k++)
        if (k != 0x39 && set->code[k])
            held_keys_release(set, k, op);
}
