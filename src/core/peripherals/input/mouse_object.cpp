// The engine-wide `mouse` object: moves, clicks and traces the guest's
// pointer through the machine runtime, whatever mouse the machine has.
#include <cstring>

#include "core/object/obj_node.h"
#include "core/object/object.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/mouse.h"
#include "core/shell/debug_attach.h"
#include "core/system.h"

namespace {

// Bound on both sides of x and y, inclusive. It is small enough that the later narrowing of a
// checked coordinate to int loses nothing.
constexpr int kCoordinateLimit = 1000000;

// A mode argument that is not a text counts as "default".
const char *mode_argument(int argc, const value_t *args, int index)
{
    return index < argc && args[index].kind == VK_STRING ? args[index].s : "default";
}

// Reads the state afresh through system_mouse_pending on each get. Without a machine the result is
// an error value, not false, so a script can tell "idle" from "nothing to ask".
void get_pending(value_t *out, obj_node_t *, const obj_member_t *)
{
    if (!system_exists()) {
        *out = val_error("mouse.pending: no machine");
        return;
    }
    *out = val_bool(system_mouse_pending());
}

// Checks in order that a machine exists, that both coordinates are in range and that the mode is
// known, and hands the request on only when all three hold. `out` is written only on failure;
// success leaves it as the caller set it.
void method_move(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    if (!system_exists()) {
        *out = val_error("mouse.move: no machine");
        return;
    }
    int64_t xy[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        // An argument that is missing or not an integer leaves its coordinate at 0. An unsigned
        // value over the limit becomes 1000001 before it is made signed, so 2^63 cannot turn
        // negative and is refused by the range check below.
        if (i < argc && args[i].kind == VK_INT)
            xy[i] = args[i].i;
        else if (i < argc && args[i].kind == VK_UINT)
            xy[i] =
                args[i].u > (uint64_t)kCoordinateLimit ? kCoordinateLimit + 1 : (int64_t)args[i].u;
        if (xy[i] < -kCoordinateLimit || xy[i] > kCoordinateLimit) {
            *out = val_error("mouse.move: x/y out of range");
            return;
        }
    }
    const char *mode = mode_argument(argc, args, 2);
    // The parsed number serves here only as a validity test. The text itself goes on to
    // system_mouse_move, which gets the name and not the code.
    if (!mouse_mode_parse(mode)) {
        *out = val_error("mouse.move: mode must be one of "
                         "\"default\"/\"relative\"/\"global\"/\"hw\"/\"aux\"");
        return;
    }
    if (system_mouse_move((int)xy[0], (int)xy[1], mode) < 0)
        *out = val_error("mouse.move: machine rejected request");
}

// Follows the same pattern as method_move: machine first, then mode, then the request, with `out`
// touched only on an error.
void method_click(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    if (!system_exists()) {
        *out = val_error("mouse.click: no machine");
        return;
    }
    // Only an explicit boolean false releases the button. A missing argument or one of another
    // kind counts as a press, in step with the default in kClickArgs.
    bool down = argc < 1 || args[0].kind != VK_BOOL || args[0].b;
    const char *mode = mode_argument(argc, args, 1);
    if (!mouse_mode_parse(mode)) {
        *out = val_error("mouse.click: mode must be one of "
                         "\"default\"/\"relative\"/\"global\"/\"hw\"/\"aux\"");
        return;
    }
    if (system_mouse_button(down ? 1 : 0, mode) < 0)
        *out = val_error("mouse.click: machine rejected request");
}

void method_trace(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    if (!system_exists()) {
        *out = val_error("mouse.trace: no machine");
        return;
    }
    // The opposite default of method_click: anything but an explicit boolean true switches the
    // trace off.
    mac_trace_mouse_set(system_debugger(), argc > 0 && args[0].kind == VK_BOOL && args[0].b);
}

// The argument tables below keep pointers to these two values, so they need static storage and
// must be defined ahead of the tables.
const value_t kDefaultMode = val_str("default");
const value_t kTrue = val_bool(1);

const obj_arg_t kMoveArgs[] = {
    {.name = "x", .kind = VK_INT, .doc = "Target X coordinate"},
    {.name = "y", .kind = VK_INT, .doc = "Target Y coordinate"},
    {.name = "mode",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kDefaultMode,
     .doc = "\"default\" (a Mac: absolute Toolbox cursor; a Lisa: deltas), \"relative\" (deltas, "
            "every machine), \"global\" (Toolbox MTemp), \"hw\" (= relative), or \"aux\" (A/UX "
            "MAE)"},
};
const obj_arg_t kClickArgs[] = {
    {.name = "down",
     .kind = VK_BOOL,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kTrue,
     .doc = "true = press, false = release"},
    {.name = "mode",
     .kind = VK_STRING,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &kDefaultMode,
     .doc = "\"default\" (per-platform), \"global\" (Toolbox MBState), \"hw\" (raw), or \"aux\" "
            "(A/UX MAE)"},
};
const obj_arg_t kTraceArgs[] = {
    {.name = "enabled", .kind = VK_BOOL, .doc = "true = log mouse position once per second"},
};

// The counts 3, 2 and 1 given to obj_method repeat the lengths of the argument tables by hand; a
// new argument needs its count raised here too.
const obj_member_t kMembers[] = {
    obj_attr("pending",
             "True while host mouse input waits for the guest: unreported motion, button "
             "changes, queued clicks",
             VK_BOOL, 1, get_pending),
    obj_method("move", "Set mouse position; optional mode chooses the routing path", kMoveArgs, 3,
               VK_NONE, method_move),
    obj_method("click", "Press or release the mouse button; optional mode chooses the routing path",
               kClickArgs, 2, VK_NONE, method_click),
    obj_method("trace", "Toggle the 1 Hz mouse-position trace logger", kTraceArgs, 1, VK_NONE,
               method_trace),
};

const obj_class_t mouse_class = {
    .name = "mouse",
    .members = kMembers,
    .count = sizeof kMembers / sizeof kMembers[0],
    .doc = "The host mouse as the guest sees it: move, click, trace",
};

}  // namespace

void mouse_object_create(void)
{
    // The static pointer is what makes later calls do nothing. While it is still null, a call
    // tries to make the node again.
    static obj_node_t *node;
    if (!node)
        node = obj_new_child(adb_node(), &mouse_class, nullptr, "mouse", "Mouse", 20);
}

// Matching is exact and case-sensitive, so "HW" gives 0. The null test must stay first, because
// the other tests read the text.
int mouse_mode_parse(const char *text)
{
    if (!text || !*text || std::strcmp(text, "default") == 0)
        return 1;
    if (std::strcmp(text, "global") == 0)
        return 2;
    if (std::strcmp(text, "hw") == 0 || std::strcmp(text, "relative") == 0)
        return 3;
    if (std::strcmp(text, "aux") == 0)
        return 4;
    return 0;
}

int mouse_button_op(config_t *, int down, const char *mode)
{
    int parsed = mouse_mode_parse(mode);
    // 0 is the parser's "unknown name", so it is turned into -1 before anything reaches the guest.
    // Codes 1 to 4 are passed on with `down` unchanged.
    if (parsed == 0)
        return -1;
    mac_inject_mouse_button(down, parsed);
    return 0;
}
