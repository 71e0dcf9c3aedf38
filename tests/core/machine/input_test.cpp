// Host input through the machine layer: the board's key operation reaches
// the ADB keyboard, and the `keyboard` and `mouse` objects reach the guest's
// devices, on the tests' own board family with an ADB attached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/memory_debug.h"
#include "core/object/root.h"
#include "core/peripherals/chips/chip_services.h"
#include "core/peripherals/input/adb.h"
#include "core/peripherals/input/keyboard.h"
#include "core/peripherals/input/mouse.h"
#include "core/shell/debug_attach.h"
#include "support/object_checks.h"
#include "test_board.h"

using namespace machine_test;
using tqtest::error_text;
using tqtest::path_call;
using tqtest::path_get;

namespace {

using Bytes = std::vector<uint8_t>;

// Boots a machine with an ADB attached between creation and boot, so it is in place when the
// machine becomes current. Tests then reach the same devices through m, the system_ calls or
// object paths.
class Input : public ::testing::Test {
protected:
    machine_model_t model = test_model("inputbox");
    config_t *m = nullptr;

    void SetUp() override
    {
        root_init_class();
        mouse_object_create();  // made at start-up with the other command objects
        board_log = {};
        machine_config_t c = test_config(256);
        m = system_create(&model, &c, nullptr);
        ASSERT_NE(m, nullptr);
        m->adb = adb_init(nullptr, m->scheduler, nullptr);
        system_boot(m, false, &PACING_DEFAULTS);
    }
    void TearDown() override { system_shutdown(); }

    // Sends one ADB command and returns the reply, empty when no device answers. The command byte
    // holds the address in its high nibble, then 11 for Talk and the register number, so 0x2C asks
    // address 2, the keyboard, for register 0 and 0x3C asks address 3, the mouse. Reading key
    // events takes them off the queue, two at a time.
    Bytes talk(uint8_t command)
    {
        uint8_t out[8];
        int n = 0;
        if (!adb_transaction(m->adb, command, nullptr, 0, out, &n))
            return {};
        return Bytes(out, out + n);
    }
    // Fires the scheduler's events due within ns without running the CPU.
    void fire_events(uint64_t ns)
    {
        scheduler_t *s = m->scheduler;
        uint64_t target = s->core.cycle_base + ns * s->frequency / 1000000000ull;
        // The clock moves to each event's due time before dispatch, so a handler that schedules a
        // follow-up counts from the right moment. The head is read again each round, which lets
        // that follow-up fire in the same call if it is due by target.
        while (s->events && s->events->due <= target) {
            s->core.cycle_base = s->events->due;
            scheduler_dispatch(&s->events, s->core.cycle_base);
        }
        s->core.cycle_base = target;
    }
};

TEST_F(Input, BoardKeyEventReachesTheAdbKeyboard)
{
    EXPECT_EQ(board_key_event(m, 0x0C, 1), 0);
    EXPECT_EQ(system_key_event(0x0C, 0), 0);
    EXPECT_EQ(system_key_event(128, 1), -1);
    EXPECT_TRUE(system_keys_pending());
    // A release is the key code with bit 7 set, 0x0C | 0x80 = 0x8C, which is why codes stop at
    // 127.
    EXPECT_EQ(talk(0x2C), (Bytes{0x0C, 0x8C}));
    EXPECT_FALSE(system_keys_pending());
    EXPECT_STREQ(adb_node_name(), "ADB");
}

TEST_F(Input, KeyboardObjectPressesAndTypesByName)
{
    tqtest::expect_class_clean(obj_class(obj_child_by_name(adb_node(), "keyboard")));
    // Press takes a key, not a character: "A" and "a" both give key 0x00 with no Shift around it,
    // unlike type below.
    for (const char *name : {"A", "a", "KeyA", "keya", "0x00"}) {
        EXPECT_EQ(error_text(path_call("machine.adb.keyboard.press", {val_str(name)})), "");
        EXPECT_EQ(talk(0x2C), (Bytes{0x00, 0x80})) << name;
    }
    EXPECT_EQ(error_text(path_call("machine.adb.keyboard.down", {val_str("cmd")})), "");
    EXPECT_EQ(error_text(path_call("machine.adb.keyboard.up", {val_str("Command")})), "");
    EXPECT_EQ(talk(0x2C), (Bytes{0x37, 0xB7}));
    EXPECT_EQ(error_text(path_call("machine.adb.keyboard.press", {val_int(200)})),
              "keyboard.press: unknown key '0xc8'");
    EXPECT_EQ(error_text(path_call("machine.adb.keyboard.down", {val_str("hyper")})),
              "keyboard.down: unknown key 'hyper'");
    EXPECT_EQ(error_text(path_call("machine.adb.keyboard.raw", {val_uint(8, 300)})),
              "keyboard.raw: 0x12c is not a byte");

    // "A" is Shift, a, a up, Shift up, 4 ms apart from 4 ms on.
    value_t n = path_call("machine.adb.keyboard.type", {val_str("A\r")});
    ASSERT_EQ(n.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(n.u, 2u);
    value_t pending = path_get("machine.adb.keyboard.pending");
    EXPECT_TRUE(pending.kind == VK_BOOL && pending.b);
    // 3.9 ms is just short of the first event; 0.2 ms more delivers Shift by itself, and the
    // unused second byte of the reply is 0xFF. The next 24 ms reach 28.1 ms, past the other five
    // events at 8, 12, 16, 20 and 24 ms, which are then read in pairs.
    fire_events(3900000);
    EXPECT_FALSE(system_keys_pending());
    fire_events(200000);
    EXPECT_EQ(talk(0x2C), (Bytes{0x38, 0xFF}));
    fire_events(24000000);
    EXPECT_EQ(talk(0x2C), (Bytes{0x00, 0x80}));
    EXPECT_EQ(talk(0x2C), (Bytes{0xB8, 0x24}));
    EXPECT_EQ(talk(0x2C), (Bytes{0xA4, 0xFF}));
    pending = path_get("machine.adb.keyboard.pending");
    EXPECT_TRUE(pending.kind == VK_BOOL && !pending.b);

    // Each unshifted character costs two bytes, down and up: 49 make 98 and are refused, while the
    // 48 tried below make exactly 96.
    EXPECT_EQ(
        error_text(path_call("machine.adb.keyboard.type", {val_str(std::string(49, 'a').c_str())})),
        "keyboard.type: 98 bytes of key events exceeds the 96 this machine's keyboard queue "
        "can hold \u2014 type fewer characters per call");
    EXPECT_EQ(error_text(path_call("machine.adb.keyboard.type", {val_str("caf\xc3\xa9")})),
              "keyboard.type: no US-layout key types '\xc3' (0xc3)");
    value_t ok = path_call("machine.adb.keyboard.type", {val_str(std::string(48, 'a').c_str())});
    EXPECT_EQ(ok.kind, (uint32_t)VK_UINT);
}

TEST_F(Input, KeyNamesResolve)
{
    // Names must match in full apart from case. A character resolves to its key with no word on
    // Shift (? gives the slash key), and hex codes stop at 0x7f.
    struct {
        const char *name;
        int code;
    } cases[] = {{"return", 0x24}, {"Enter", 0x24}, {"\n", 0x24},      {"\r", 0x24},
                 {"?", 0x2C},      {"F12", 0x6F},   {"Numpad7", 0x59}, {"Numpad8", 0x5B},
                 {"0x7f", 0x7F},   {"0x80", -1},    {"0x", -1},        {"", -1},
                 {"ArrowUpp", -1}, {"ESC", 0x35},   {"~", 0x32}};
    for (const auto &c : cases)
        EXPECT_EQ(keyboard_key_code(c.name), c.code) << c.name;
}

TEST_F(Input, HeldKeysFallBackToCommandForControl)
{
    // Static so that the lambda can use it without a capture, which its conversion to a plain
    // function pointer requires; cleared in case the test runs again in the same process.
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    key_op_fn no_control = [](int key, int down) {
        calls.push_back({key, down});
        return key == 0x36 ? -1 : 0;
    };
    held_keys_t set = {};
    EXPECT_TRUE(held_keys_press(&set, 0x36, no_control));
    EXPECT_TRUE(held_keys_press(&set, 0x39, no_control));
    EXPECT_FALSE(held_keys_press(&set, 128, no_control));
    // Control, 0x36, was refused and Command, 0x37, pressed instead, so this release must go out
    // as 0x37. A second release finds nothing held and makes no call.
    EXPECT_TRUE(held_keys_release(&set, 0x36, no_control));
    EXPECT_FALSE(held_keys_release(&set, 0x36, no_control));
    held_keys_release_all(&set, no_control);
    EXPECT_EQ(calls,
              (std::vector<std::pair<int, int>>{{0x36, 1}, {0x37, 1}, {0x39, 1}, {0x37, 0}}));
    // The entry is the sent code plus one, 0x39 + 1, so zero can mean not held.
    EXPECT_EQ(set.code[0x39], 0x3A);  // Caps Lock stays down
}

TEST_F(Input, MouseInjectionMovesTheAdbMouse)
{
    // Relative: the motion as given.
    EXPECT_EQ(mac_inject_mouse(3, -4, 3), 0);
    // The first byte is vertical motion in seven bits below bit 7, which is set while the button
    // is up: -4 is 0x7C, giving 0xFC. The second is 0x80 | 3 for the horizontal motion.
    EXPECT_EQ(talk(0x3C), (Bytes{0xFC, 0x83}));
    // Default: toward the point from MTemp (v=10, h=20), motion not yet
    // reported counting as made, so the second move adds nothing.
    memory_poke_32(0x828, 0x000A0014);
    EXPECT_EQ(mac_inject_mouse(25, 12, 1), 0);
    EXPECT_EQ(mac_inject_mouse(25, 12, 1), 0);
    // Target (25, 12) less (20, 10) is 5 across and 2 down, sent once.
    EXPECT_EQ(talk(0x3C), (Bytes{0x82, 0x85}));
    // A button press in any mode but "global" goes to the mouse.
    mac_inject_mouse_button(1, 3);
    EXPECT_EQ(talk(0x3C), (Bytes{0x00, 0x80}));
}

TEST_F(Input, MouseObjectChecksItsArguments)
{
    tqtest::expect_class_clean(obj_class(obj_child_by_name(adb_node(), "mouse")));
    EXPECT_EQ(error_text(path_call("machine.adb.mouse.move", {val_int(1000001), val_int(0)})),
              "mouse.move: x/y out of range");
    // Accepted and written into the guest's globals, MTemp clamped to 16 bits.
    value_t moved =
        path_call("machine.adb.mouse.move", {val_int(1000000), val_int(-5), val_str("global")});
    EXPECT_EQ(moved.kind, (uint32_t)VK_NONE);
    // MTemp is vertical then horizontal: -5 is 0xFFFB, and 1000000 is cut to 0x7FFF.
    EXPECT_EQ(memory_peek_32(0x828), 0xFFFB7FFFu);
    EXPECT_EQ(error_text(
                  path_call("machine.adb.mouse.move", {val_int(1), val_int(2), val_str("Global")})),
              "mouse.move: mode must be one of \"default\"/\"relative\"/\"global\"/\"hw\"/\"aux\"");
    EXPECT_EQ(
        error_text(path_call("machine.adb.mouse.click", {val_bool(1), val_str("x")})),
        "mouse.click: mode must be one of \"default\"/\"relative\"/\"global\"/\"hw\"/\"aux\"");
    EXPECT_EQ(mouse_mode_parse("relative"), mouse_mode_parse("hw"));
    EXPECT_EQ(mouse_button_op(m, 1, "Global"), -1);
    value_t pending = path_get("machine.adb.mouse.pending");
    // The global move went into guest memory, so the ADB mouse has nothing to report.
    EXPECT_TRUE(pending.kind == VK_BOOL && !pending.b);
    EXPECT_EQ(mouse_button_op(m, 1, nullptr), 0);  // the press waits in the ADB mouse
    pending = path_get("machine.adb.mouse.pending");
    EXPECT_TRUE(pending.kind == VK_BOOL && pending.b);
    system_mouse_event(1, 3, 4);
    pending = path_get("machine.adb.mouse.pending");
    EXPECT_TRUE(pending.kind == VK_BOOL && pending.b);
    // Press and motion share one reply: 4 down with bit 7 clear for the held button, then 3
    // across.
    EXPECT_EQ(talk(0x3C), (Bytes{0x04, 0x83}));

    system_shutdown();
    // The mouse object outlives the machine, so its path still resolves and the call itself
    // reports that there is no machine.
    EXPECT_EQ(error_text(path_call("machine.adb.mouse.click")), "mouse.click: no machine");
    EXPECT_EQ(error_text(path_get("machine.adb.mouse.pending")), "mouse.pending: no machine");
}

}  // namespace
