// The plug-in table and its slots, driven against a recording stand-in core so
// that what reaches the core (and the host) can be read back exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/core_av.h"
#include "host/core/core_registry.h"
#include "host/plugin/plugin.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace {

// ---- Layout -------------------------------------------------------------------------

TEST(PluginLayout, TableAndRecordsMatchTheHostsOffsets)
{
    struct slot_t {
        size_t offset, expected;
    };
    // Every figure assumes 8-byte pointers: one_a and one_b share the eight bytes from 24, and
    // null192 covers 192 to 216, which is three pointers. A field added, removed or resized shifts
    // every row behind it. The sizeof rows catch growth at the end of a record, where no later
    // offset would move.
    const slot_t slots[] = {
        {offsetof(engine_plugin_t, abi_version), 0},
        {offsetof(engine_plugin_t, core_id), 8},
        {offsetof(engine_plugin_t, version), 16},
        {offsetof(engine_plugin_t, one_a), 24},
        {offsetof(engine_plugin_t, one_b), 28},
        {offsetof(engine_plugin_t, autodetect), 32},
        {offsetof(engine_plugin_t, empty_query), 40},
        {offsetof(engine_plugin_t, create), 48},
        {offsetof(engine_plugin_t, start), 56},
        {offsetof(engine_plugin_t, run_frame), 64},
        {offsetof(engine_plugin_t, lifecycle), 72},
        {offsetof(engine_plugin_t, reserved80), 80},
        {offsetof(engine_plugin_t, stop), 88},
        {offsetof(engine_plugin_t, destroy), 96},
        {offsetof(engine_plugin_t, video), 104},
        {offsetof(engine_plugin_t, reserved112), 112},
        {offsetof(engine_plugin_t, reserved120), 120},
        {offsetof(engine_plugin_t, reserved128), 128},
        {offsetof(engine_plugin_t, audio), 136},
        {offsetof(engine_plugin_t, input), 144},
        {offsetof(engine_plugin_t, reserved152), 152},
        {offsetof(engine_plugin_t, release_inputs), 160},
        {offsetof(engine_plugin_t, command), 168},
        {offsetof(engine_plugin_t, reserved176), 176},
        {offsetof(engine_plugin_t, reserved184), 184},
        {offsetof(engine_plugin_t, null192), 192},
        {offsetof(engine_plugin_t, reserved_query), 216},
        {offsetof(engine_plugin_t, status), 224},
        {offsetof(engine_plugin_t, status_json), 232},
        {offsetof(engine_plugin_t, screenshot), 240},
        {offsetof(engine_plugin_t, last_error), 248},
        {offsetof(engine_plugin_t, string_command), 256},
        {offsetof(engine_plugin_t, master_volume), 264},
        {offsetof(engine_plugin_t, null272), 272},
        {sizeof(engine_plugin_t), 280},
        {offsetof(plugin_host_callbacks_t, message), 8},
        {offsetof(plugin_host_callbacks_t, event), 16},
        {sizeof(plugin_host_callbacks_t), 48},
        {offsetof(plugin_create_desc_t, content_path), 8},
        {offsetof(plugin_create_desc_t, save_dir), 16},
        {offsetof(plugin_create_desc_t, data_dir), 24},
        {offsetof(plugin_create_desc_t, extra_rom_dir), 40},
        {offsetof(plugin_create_desc_t, reserved), 48},
        {offsetof(plugin_create_desc_t, fallback_core_id), 56},
        {offsetof(plugin_create_desc_t, config_json), 64},
        {offsetof(plugin_create_desc_t, output_rate), 72},
        {offsetof(plugin_create_desc_t, start_muted), 92},
        {offsetof(plugin_input_event_t, code), 4},
        {offsetof(plugin_input_event_t, action), 8},
        {offsetof(plugin_input_event_t, x), 12},
        {offsetof(plugin_input_event_t, y), 16},
        {offsetof(plugin_input_event_t, value), 20},
        {offsetof(plugin_video_frame_t, width), 8},
        {offsetof(plugin_video_frame_t, height), 12},
        {offsetof(plugin_video_frame_t, stride), 16},
        {offsetof(plugin_video_frame_t, format), 20},
        {offsetof(plugin_video_frame_t, serial), 24},
        {offsetof(plugin_video_frame_t, rect), 32},
        {sizeof(plugin_video_frame_t), 48},
        {offsetof(plugin_status_t, running), 4},
        {offsetof(plugin_status_t, paused), 8},
        {offsetof(plugin_status_t, state), 12},
        {offsetof(plugin_status_t, width), 16},
        {offsetof(plugin_status_t, height), 20},
        {offsetof(plugin_status_t, frame_count), 32},
        {sizeof(plugin_status_t), 72},
    };
    // A failure prints the zero-based row, because the table holds numbers and no field names.
    // Count from the abi_version row as 0 to find the field that moved.
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; i++)
        EXPECT_EQ(slots[i].offset, slots[i].expected) << "row " << i;
}

TEST(PluginTable, FilledOnceWithTheDefaultCore)
{
    const engine_plugin_t *t = plugin_table();
    // A second call must give the same address, so a host may keep the pointer it got first.
    ASSERT_EQ(t, plugin_table());
    EXPECT_EQ(t->abi_version, 2u);
    EXPECT_STREQ(t->core_id, "tq_mac68k");
    EXPECT_STREQ(t->version, "VurarAre-51fcafe4 (v1)");
    EXPECT_EQ(t->one_a, 1u);
    EXPECT_EQ(t->one_b, 1u);
    // First and last of the three null pointers between offsets 192 and 216.
    EXPECT_EQ(t->null192[0], nullptr);
    EXPECT_EQ(t->null192[2], nullptr);
    EXPECT_EQ(t->null272, nullptr);
    EXPECT_EQ(t->reserved80(), 0);
    EXPECT_EQ(t->reserved184(), 0);

    // The answer is the length of the whole text "{}", not of the part that fitted. With one byte
    // of room only the terminator is written, so 'x' becomes '\0' while the result is still 2.
    char one[1] = {'x'};
    EXPECT_EQ(t->empty_query(1, 2, 3, one, sizeof one), 2);
    EXPECT_EQ(one[0], '\0');
    char big[8];
    EXPECT_EQ(t->empty_query(0, 0, 0, big, sizeof big), 2);
    EXPECT_STREQ(big, "{}");
}

// ---- Helpers ----------------------------------------------------------------------------

TEST(PluginJson, ReadersFindTextuallyAndUnescape)
{
    struct row_t {
        const char *text, *key, *expected;
    };
    const row_t strings[] = {
        {"{\"a\" : \"x\\ny\\\"z\\u\"}", "a", "x\ny\"zu"},
        {"{\"a\":5}", "a", ""},
        {"{\"a\" \"b\"}", "a", ""},
        {"{\"o\":{\"a\":\"inner\"},\"a\":\"outer\"}", "a", "inner"},
        {"{\"a\":\"open", "a", "open"},
        {"{\"a\":\"end\\", "a", "end\\"},
    };
    for (const row_t &r : strings)
        EXPECT_EQ(plugin_json_get_string(r.text, r.key), r.expected) << r.text;

    // Braces are matched by depth and those inside strings do not count. In the first row the "}"
    // held by x is skipped and the nested n is closed before the object ends. An object that never
    // closes, an array, or a string that merely looks like an object gives an empty result.
    const row_t objects[] = {
        {"{\"options\": {\"x\":\"}\",\"n\":{\"d\":1}} ,\"z\":1}", "options",
         "{\"x\":\"}\",\"n\":{\"d\":1}}"},
        {"{\"options\":{\"x\":1", "options", ""},
        {"{\"options\":[1,2]}", "options", ""},
        {"{\"options\":\"{}\"}", "options", ""},
    };
    for (const row_t &r : objects)
        EXPECT_EQ(plugin_json_get_object(r.text, r.key), r.expected) << r.text;

    // The 7 is neither 0 nor 1, so it shows that an unreadable value leaves the caller's flag as
    // it was. Callers can therefore set their default before the call.
    uint8_t flag = 7;
    plugin_json_get_bool("{\"read_only\": maybe}", &flag);
    EXPECT_EQ(flag, 7);
    plugin_json_get_bool("{\"read_only\": true}", &flag);
    EXPECT_EQ(flag, 1);
    plugin_json_get_bool("{\"read_only\":false}", &flag);
    EXPECT_EQ(flag, 0);

    for (const char *yes : {"1", "true", "TRUE", "on"})
        EXPECT_TRUE(plugin_text_is_true(yes)) << yes;
    // Matching is exact: "true" and "TRUE" count but "True" does not, and blanks are not trimmed,
    // so " on" is false.
    for (const char *no : {"yes", "True", "", "0", " on"})
        EXPECT_FALSE(plugin_text_is_true(no)) << no;

    std::string escaped;
    // A tab has a short escape, while the control byte 1 needs the four-digit form. Quote and
    // backslash each gain a backslash.
    plugin_json_escape("a\"b\\c\td\x01", &escaped);
    EXPECT_EQ(escaped, "a\\\"b\\\\c\\td\\u0001");
}

TEST(PluginInput, GamepadMap)
{
    // Each row is a host code and the key it becomes, with -1 for no key. Several codes may share
    // a key, as 98 and 203 both give 19. The map must be applied just once: 98 gives 19, but 19
    // put through again gives 0.
    const int rows[][2] = {{0, 0},    {19, 0},   {7, 7},    {18, 18},  {20, 1},   {23, 4},
                           {96, 4},   {97, 5},   {99, 6},   {100, 7},  {108, 8},  {109, 9},
                           {102, 10}, {105, 13}, {107, 15}, {200, 16}, {202, 18}, {98, 19},
                           {203, 19}, {101, 20}, {205, 21}, {110, 21}, {24, -1},  {-3, -1}};
    for (const auto &r : rows)
        EXPECT_EQ(gamepad_key_map(r[0]), r[1]) << r[0];
}

// ---- A recording core ---------------------------------------------------------------

struct recorder_t {
    std::vector<core_input_event_t> inputs;
    std::vector<std::string> calls;  // "pause 1", "mute 0", "reset 2", ...
    std::vector<std::pair<std::string, std::string>> events;
    // What the core says to run_frame: 1 for a frame that ran, 0 for one that did not, -1 for a
    // refusal. Key release timing depends on the difference between 1 and 0.
    int run_answer = 1;
    int step_answer = 0;
    core_video_frame_t frame = {};
    int video_answer = 0;
} rec;

core_instance_t *const kInstance = (core_instance_t *)&rec;

// All calls go into one list, so the tests check the order between different operations as well as
// their arguments.
void note(const std::string &s)
{
    rec.calls.push_back(s);
}

// Starts from a copy of the real core's table, so the registry's own entry stays unchanged.
// Operations not replaced here remain the real ones and would take kInstance for a real instance,
// so a test that reaches another operation needs a replacement for it first. The lambdas capture
// nothing, which lets them convert to plain function pointers.
core_ops_t fake_ops(void)
{
    core_ops_t ops = *core_registry_core("tq_mac68k");
    ops.run_frame = [](core_instance_t *, double) { return rec.run_answer; };
    ops.input = [](core_instance_t *, const core_input_event_t *e) { rec.inputs.push_back(*e); };
    ops.release_inputs = [](core_instance_t *) { note("release inputs"); };
    ops.pause = [](core_instance_t *, int f) { note("pause " + std::to_string(f)); };
    ops.set_mute = [](core_instance_t *, int f) { note("mute " + std::to_string(f)); };
    ops.reset = [](core_instance_t *, int k) {
        note("reset " + std::to_string(k));
        return 0;
    };
    ops.set_speed = [](core_instance_t *, float m) {
        char t[32];
        // %g drops trailing zeros, so the lists can expect "speed 2.5" and "speed 0".
        std::snprintf(t, sizeof t, "speed %g", m);
        note(t);
    };
    ops.set_option = [](core_instance_t *, const char *k, const char *v) {
        note(std::string("option ") + k + "=" + v);
        return 0;
    };
    ops.mount = [](core_instance_t *, const char *b, const char *p, int ro) {
        note(std::string("mount ") + b + " " + p + " " + std::to_string(ro));
        return 0;
    };
    ops.eject = [](core_instance_t *, const char *b) {
        note(std::string("eject ") + b);
        return 0;
    };
    ops.write_protect = [](core_instance_t *, const char *b, int f) {
        note(std::string("protect ") + b + " " + std::to_string(f));
        return 0;
    };
    ops.step_frame = [](core_instance_t *) { return rec.step_answer; };
    // The frame is filled in even when the answer is a failure, so a test can tell whether the
    // slot looks at the answer before it uses the frame.
    ops.video = [](core_instance_t *, core_video_frame_t *f) {
        *f = rec.frame;
        return rec.video_answer;
    };
    // Saving always fails, which makes the slot ask last_error for the text it reports to the
    // host.
    ops.save_checkpoint = [](core_instance_t *, const char *) { return -1; };
    // The quotes are deliberate test data: they must arrive escaped in the event's JSON.
    ops.last_error = [](core_instance_t *) { return "disk \"full\""; };
    return ops;
}

class PluginSlots : public ::testing::Test {
protected:
    // ctx points at this member. It is declared first and so outlives ctx, and each test gets a
    // fresh copy with its own fixture.
    core_ops_t ops = fake_ops();
    plugin_ctx_t ctx;
    const engine_plugin_t *t = plugin_table();

    // The host callback is a plain function pointer, so this has to be static and reach the test's
    // data through the global rec.
    static void on_event(void *, const char *name, const char *json)
    {
        rec.events.push_back({name, json});
    }

    void SetUp() override
    {
        // rec is shared by all tests in the program. Assigning a new one clears the lists and also
        // restores the answers a previous test changed.
        rec = recorder_t{};
        rec.frame.width = 512;
        rec.frame.height = 342;
        rec.frame.aspect = 512.0 / 342.0;
        ctx.ops = &ops;
        ctx.instance = kInstance;
        ctx.host.event = on_event;
    }

    // Asks for n frames of one emulated frame time each. Whether they count as run depends on
    // rec.run_answer.
    void run_frames(int n)
    {
        for (int i = 0; i < n; i++)
            t->run_frame(&ctx, 1 / 60.15);
    }

    // The Mac key transitions the core received, as "+code" / "-code".
    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        // Keeps only event types 1 and 2 and leaves pointer and button events out.
        for (const core_input_event_t &e : rec.inputs)
            if (e.type == 2 || e.type == 1)
                out.push_back((e.pressed ? "+" : "-") + std::to_string(e.code));
        // Empties the whole list, other event types included, so each call reports only what
        // arrived since the one before.
        rec.inputs.clear();
        return out;
    }
};

TEST_F(PluginSlots, KeyTapsAreReleasedTwoFramesLater)
{
    using V = std::vector<std::string>;
    // The press goes to the core at once, and the slot itself owes the release. It is sent during
    // the second frame that runs, so the emulated machine has time to see the key down.
    EXPECT_EQ(t->command(&ctx, 1010, 58), 0);  // tap
    EXPECT_EQ(keys(), V{"+58"});
    run_frames(1);
    EXPECT_EQ(keys(), V{});
    run_frames(1);
    EXPECT_EQ(keys(), V{"-58"});

    // A press and a host release within one frame: the release waits.
    t->command(&ctx, 1008, 12);
    // The host's release comes before any frame has run, so it is held back as for a tap: nothing
    // after one frame, "-12" after two.
    t->command(&ctx, 1009, 12);
    EXPECT_EQ(keys(), V{"+12"});
    run_frames(1);
    EXPECT_EQ(keys(), V{});
    run_frames(1);
    EXPECT_EQ(keys(), V{"-12"});

    // A key held for long is released at once; a release without a press goes through.
    t->command(&ctx, 1008, 13);
    // Three frames are past the two-frame minimum, so the release of 13 need not wait. Code 14 was
    // never pressed, yet its release is still passed on.
    run_frames(3);
    t->command(&ctx, 1009, 13);
    t->command(&ctx, 1009, 14);
    EXPECT_EQ(keys(), (V{"+13", "-13", "-14"}));

    // Frames that did not run do not count.
    rec.run_answer = 0;
    // The five calls that ran nothing leave the wait untouched. It still takes two real frames
    // before "-1" appears.
    t->command(&ctx, 1010, 1);
    run_frames(5);
    EXPECT_EQ(keys(), V{"+1"});
    rec.run_answer = 1;
    run_frames(2);
    EXPECT_EQ(keys(), V{"-1"});

    // Scancode commands: base-0 codes, tap / down / anything else.
    EXPECT_EQ(t->string_command(&ctx, "emu.key.scancode", "0x3A:tap"), 0);
    // 0x3A is 58, so this presses the key that the tap before it already holds. In the end one
    // release comes out, although both the tap and the later "58:0" call for one.
    EXPECT_EQ(t->string_command(&ctx, "emu.key.scancode", "58:down"), 0);
    run_frames(2);
    EXPECT_EQ(t->string_command(&ctx, "emu.key.scancode", "58:0"), 0);
    // Without a colon there is no action to take, so the command fails and sends nothing.
    EXPECT_EQ(t->string_command(&ctx, "emu.key.scancode", "58"), -1);
    EXPECT_EQ(keys(), (V{"+58", "+58", "-58"}));

    // Releasing all inputs forgets the pending releases.
    t->command(&ctx, 1010, 9);
    // Three frames later there is still no "-9": the core is told to let go of everything by its
    // own operation, and the slot drops the release it owed.
    t->release_inputs(&ctx);
    run_frames(3);
    EXPECT_EQ(keys(), V{"+9"});
    EXPECT_EQ(rec.calls, V{"release inputs"});
}

TEST_F(PluginSlots, PointerAndButtonEventsReachTheCoreMapped)
{
    const float nan = std::nanf("");
    // Fields are type, code, action, x, y and value. Absolute positions are limited to 0..1 and
    // NaN becomes 0, so the second row arrives as (0, 1). That row yields two core events, first
    // the position and then the button, so that the click lands in the right place. Relative
    // motion is not limited.
    plugin_input_event_t moves[] = {
        {0, 0, 2, 0.25f, 0.5f, 0},  // move: position only
        {0, 2, 1, nan, 1.5f, 0},    // down with code 2
        {8, 0, 1, -1.0f, 0.5f, 0},  // position only, whatever the action
        {9, 0, 0, -3.5f, 2.0f, 0},  // relative, unchanged
        {5, 97, 1, 0, 0, 0},        // gamepad B
        {5, 55, 1, 0, 0, 0},        // unmapped: nothing
        {10, 4, 0, 0, 0, 77},       // action 0: nothing
        {10, 4, 1, 0, 0, 77},       // as type 6
        {7, 1, 1, 0, 0, 0},         // nothing
    };
    for (const auto &e : moves)
        t->input(&ctx, &e);
    struct want_t {
        uint32_t type;
        int32_t code, pressed;
        float x, y;
        uint32_t value;
    };
    // Nine host events become seven: the press yields two, and three yield none. Gamepad code 97
    // arrives as 5, the value gamepad_key_map gives.
    const want_t want[] = {
        {4, 0, 0, 0.25f, 0.5f, 0}, {4, 0, 0, 0.0f, 1.0f, 0},  {5, 2, 1, 0, 0, 0},
        {4, 0, 0, 0.0f, 0.5f, 0},  {3, 0, 0, -3.5f, 2.0f, 0}, {7, 5, 1, 0, 0, 0},
        {8, 4, 0, 0, 0, 77},
    };
    // Must stop the test on a mismatch, since the loop below indexes want by the number of events
    // received.
    ASSERT_EQ(rec.inputs.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < rec.inputs.size(); i++) {
        const core_input_event_t &e = rec.inputs[i];
        EXPECT_EQ(e.type, want[i].type) << i;
        EXPECT_EQ(e.code, want[i].code) << i;
        EXPECT_EQ(e.pressed, want[i].pressed) << i;
        // Exact comparison works because these values have exact float forms, and a NaN let
        // through would fail, being unequal to everything.
        EXPECT_EQ(e.x, want[i].x) << i;
        EXPECT_EQ(e.y, want[i].y) << i;
        EXPECT_EQ(e.value, want[i].value) << i;
    }
    // A null event, or a context with no core behind it, is ignored without a result code. The
    // count below shows that nothing got through.
    t->input(&ctx, nullptr);
    plugin_ctx_t empty;
    t->input(&empty, &moves[0]);
    EXPECT_EQ(rec.inputs.size(), sizeof want / sizeof want[0]);
}

TEST_F(PluginSlots, LifecycleEventsPauseResumeAndMute)
{
    using V = std::vector<std::string>;
    plugin_status_t st;
    t->lifecycle(&ctx, 2);  // background
    // Status gives the plug-in's own view of the pause, while rec.calls shows what the core was
    // told. Both have to agree.
    t->status(&ctx, &st);
    EXPECT_EQ(st.paused, 1u);
    t->lifecycle(&ctx, 7);
    t->lifecycle(&ctx, 1);  // foreground
    t->status(&ctx, &st);
    EXPECT_EQ(st.paused, 0u);
    t->lifecycle(&ctx, 5);
    t->lifecycle(&ctx, 99);
    t->lifecycle(&ctx, 3);
    t->lifecycle(&ctx, 4);
    t->lifecycle(&ctx, 6);
    EXPECT_EQ(t->string_command(&ctx, "mute_in_background", "0"), 0);
    t->lifecycle(&ctx, 2);
    t->lifecycle(&ctx, 7);
    EXPECT_EQ(t->string_command(&ctx, "mute_audio", "on"), 0);
    t->lifecycle(&ctx, 7);
    // One flat list for all the events above. With mute_in_background off, the second trip to the
    // background leads to "mute 0" where the first gave "mute 1". Once mute_audio is on, the sound
    // is muted again whatever the background setting says.
    EXPECT_EQ(rec.calls, (V{"pause 1", "mute 1", "mute 1", "pause 0", "mute 0", "pause 1",
                            "pause 0", "mute 1", "pause 1", "mute 0", "mute 1", "mute 1"}));
}

TEST_F(PluginSlots, CommandsReachTheCore)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(t->command(&ctx, 1003, 0), 0);
    // The argument is a percentage: 250 reaches the core as 2.5, and 0 is passed on as speed 0.
    EXPECT_EQ(t->command(&ctx, 1007, 250), 0);
    EXPECT_EQ(t->command(&ctx, 1007, 0), 0);
    // An unknown command number is answered 0 and leaves no entry in the list of calls.
    EXPECT_EQ(t->command(&ctx, 2000, 0), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.reset", "ctrl_alt_del"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.reset", "warm"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.speed", "1.5"), 0);
    // The text after "emu.option." is the option's name. The system directory has its own command
    // but reaches the core as an ordinary option too.
    EXPECT_EQ(t->string_command(&ctx, "emu.option.ram_size", "8M"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.system_dir", "/roms"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.media.mount", "fdd0|ro|/d/a.dsk"), 0);
    // The path is everything after the bay's separator, so it may itself contain "|". Only a
    // middle part such as "ro" is taken as a flag, and without it the mount is writable.
    EXPECT_EQ(t->string_command(&ctx, "emu.media.mount", "fdd0|/d/a|b.dsk"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.media.mount",
                                "{\"bay\":\"cd0\",\"path\":\"/x.iso\",\"read_only\":true}"),
              0);
    // An empty bay name and a text with no separator are both refused before the core is called.
    EXPECT_EQ(t->string_command(&ctx, "emu.media.mount", "|/d/a.dsk"), -1);
    EXPECT_EQ(t->string_command(&ctx, "emu.media.mount", "/d/a.dsk"), -1);
    EXPECT_EQ(t->string_command(&ctx, "emu.media.eject", "fdd1"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.media.eject", "{\"bay\":\"cd0\"}"), 0);
    // Protecting needs an explicit on or off, whereas ejecting needs only the bay.
    EXPECT_EQ(t->string_command(&ctx, "emu.media.write_protect", "fdd0"), -1);
    EXPECT_EQ(t->string_command(&ctx, "emu.media.write_protect", "fdd0|on"), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.unknown", "x"), 0);
    EXPECT_EQ(t->string_command(&ctx, nullptr, "x"), -1);
    EXPECT_EQ(rec.calls, (V{"reset 2", "speed 2.5", "speed 0", "reset 3", "reset 0", "speed 1.5",
                            "option ram_size=8M", "option system_dir=/roms",
                            "mount fdd0 /d/a.dsk 1", "mount fdd0 /d/a|b.dsk 0",
                            "mount cd0 /x.iso 1", "eject fdd1", "eject cd0", "protect fdd0 1"}));
}

TEST_F(PluginSlots, StateResultsReportToTheHost)
{
    tqtest::TempDir dir;
    std::string gone = dir.file("none.ckpt");
    // Deleting a file that does not exist counts as success, since the wanted end state is already
    // there.
    EXPECT_EQ(t->string_command(&ctx, "emu.state.delete", gone.c_str()), 0);
    std::string there = dir.file("a.ckpt");
    ASSERT_TRUE(tqtest::write_file(there, {1, 2, 3}));
    EXPECT_EQ(t->string_command(&ctx, "emu.state.delete", there.c_str()), 0);
    EXPECT_FALSE(tqtest::have(there));
    EXPECT_EQ(t->string_command(&ctx, "emu.state.save", "/x/\"q\".ckpt"), -1);
    // Each state command sends one event, failed or not, so a host waiting for the result always
    // gets it here.
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[0].first, "emu_state_result");
    EXPECT_EQ(rec.events[0].second,
              "{\"op\":\"delete\",\"path\":\"" + gone + "\",\"ok\":true,\"error\":\"\"}");
    // Both the path and the core's error text hold quotes, and both must be escaped for the
    // document to stay valid JSON.
    EXPECT_EQ(rec.events[2].second, "{\"op\":\"save\",\"path\":\"/x/\\\"q\\\".ckpt\",\"ok\":false,"
                                    "\"error\":\"disk \\\"full\\\"\"}");
}

TEST_F(PluginSlots, DisplayInformationOnNewGeometryAndAspectOnly)
{
    plugin_video_frame_t v;
    ASSERT_EQ(t->video(&ctx, &v), 0);
    EXPECT_EQ(v.width, 512u);
    EXPECT_EQ(v.height, 342u);
    ASSERT_EQ(t->video(&ctx, &v), 0);
    // The announced aspect is 512/342, about 1.49708. A drift of 0.0005 stays under the threshold,
    // but the step to 4/3 is announced although the size is the same.
    rec.frame.aspect += 0.0005;  // too little to announce
    ASSERT_EQ(t->video(&ctx, &v), 0);
    rec.frame.aspect = 4.0 / 3.0;
    ASSERT_EQ(t->video(&ctx, &v), 0);
    rec.frame.width = 640;
    rec.frame.height = 480;
    ASSERT_EQ(t->video(&ctx, &v), 0);
    ASSERT_EQ(t->string_command(&ctx, "emu.display.aspect", "4:3"), 0);  // forced
    rec.video_answer = -1;
    // A failed or impossible request must not announce anything, so the list below ends at four
    // documents.
    EXPECT_EQ(t->video(&ctx, &v), -1);
    EXPECT_EQ(t->video(&ctx, nullptr), -1);

    std::vector<std::string> docs;
    for (const auto &e : rec.events) {
        EXPECT_EQ(e.first, "emu_display_info");
        docs.push_back(e.second);
    }
    // In order: the first frame, the new aspect, the new size, and the forced aspect. The last
    // repeats the third word for word, so forcing an aspect is announced even when no number
    // changes.
    EXPECT_EQ(docs, (std::vector<std::string>{
                        "{\"width\":512,\"height\":342,\"aspect\":1.49708,\"fps\":60.15}",
                        "{\"width\":512,\"height\":342,\"aspect\":1.33333,\"fps\":60.15}",
                        "{\"width\":640,\"height\":480,\"aspect\":1.33333,\"fps\":60.15}",
                        "{\"width\":640,\"height\":480,\"aspect\":1.33333,\"fps\":60.15}"}));
    plugin_status_t st;
    // The size comes from the last good frame. The failed calls since then have not cleared it.
    t->status(&ctx, &st);
    EXPECT_EQ(st.width, 640u);
    EXPECT_EQ(st.height, 480u);
}

TEST_F(PluginSlots, StepPausesAndCountsFrames)
{
    plugin_status_t st;
    run_frames(2);
    EXPECT_EQ(t->command(&ctx, 1013, 0), 0);
    EXPECT_EQ(t->string_command(&ctx, "emu.step_frame", ""), 0);
    rec.step_answer = -1;
    EXPECT_EQ(t->command(&ctx, 1013, 0), -1);
    t->status(&ctx, &st);
    // Two frames run plus two steps that worked make 4. The step the core refused is not counted.
    EXPECT_EQ(st.frame_count, 4u);
    EXPECT_EQ(st.paused, 1u);
    EXPECT_EQ(st.running, 0u);
    EXPECT_EQ(st.state, 2u);
    EXPECT_EQ(st.size, 72u);
    // The refusal does not reach the host as an error. A run_frame result of -1 is what a null
    // context gets.
    rec.run_answer = -1;  // a refusing core still answers 0
    EXPECT_EQ(t->run_frame(&ctx, 0.1), 0);
}

TEST(PluginIncomplete, SlotsAnswerWithoutACore)
{
    const engine_plugin_t *t = plugin_table();
    // Has neither operations nor an instance, so each slot must check for them before calling
    // through.
    plugin_ctx_t empty;
    plugin_video_frame_t v;
    int16_t sound[4];
    char text[8];
    EXPECT_EQ(t->start(&empty), -1);
    EXPECT_EQ(t->start(nullptr), -1);
    EXPECT_EQ(t->run_frame(nullptr, 1.0), -1);
    EXPECT_EQ(t->video(&empty, &v), -1);
    EXPECT_EQ(t->audio(&empty, sound, 0, 2), 0);
    EXPECT_EQ(t->command(&empty, 1001, 0), -1);
    EXPECT_EQ(t->string_command(&empty, "emu.reset", "hard"), -1);
    EXPECT_EQ(t->status_json(&empty, text, sizeof text), -1);
    EXPECT_EQ(t->screenshot(&empty, nullptr, 0, nullptr, nullptr), -1);
    // The error text is an empty string and not null, so a host can print it without a check.
    EXPECT_STREQ(t->last_error(&empty), "");
    EXPECT_STREQ(t->last_error(nullptr), "");
    EXPECT_EQ(t->master_volume(&empty, 0.5f), -1);
    // The buffer is terminated even when there is nothing to report, so text is a valid empty
    // string.
    EXPECT_EQ(t->reserved_query(&empty, 0, text, sizeof text, nullptr, 0), 0);
    EXPECT_EQ(text[0], '\0');
    // These slots return nothing, so the test is that they come back at all.
    t->stop(&empty);
    t->stop(nullptr);
    t->lifecycle(nullptr, 1);
    t->release_inputs(nullptr);
    t->destroy(nullptr);
    plugin_status_t st;
    // Before any frame has been seen, status reports a default size of 640 by 400.
    t->status(&empty, &st);
    EXPECT_EQ(st.width, 640u);
    EXPECT_EQ(st.height, 400u);
    EXPECT_EQ(t->create(nullptr, nullptr), nullptr);
}

}  // namespace

namespace {

// The table over a real core: create with an unknown core id falls back to
// tq_mac68k, start announces the display, frames run at the emulated rate.
TEST(PluginOverCore, CreateStartRunAndDestroy)
{
    tqtest::TempDir dir;
    // The ROM goes into the directory that the configuration names as system_dir, which is where
    // the core is told to look. It has to exist before start.
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", dir.file("plus.rom")));
    const engine_plugin_t *t = plugin_table();
    std::string config = "{\"core_id\":\"tq_nothing\",\"system_dir\":\"" + dir.path() +
                         "\",\"aspect_mode\":\"stretch\",\"options\":{\"launch_mode\":\"desk\"}}";
    plugin_create_desc_t desc = {};
    // Only a pointer into config is stored here, so the string must stay alive while create reads
    // it.
    desc.config_json = config.c_str();
    std::vector<std::pair<std::string, std::string>> events;
    plugin_host_callbacks_t cb = {};
    // The callback cannot capture anything, so it gets the list through the user pointer. events
    // therefore has to outlive ctx, which may report until it is destroyed.
    cb.user = &events;
    cb.event = [](void *u, const char *name, const char *json) {
        ((std::vector<std::pair<std::string, std::string>> *)u)->push_back({name, json});
    };
    plugin_ctx_t *ctx = t->create(&desc, &cb);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->ops->id, "tq_mac68k");
    char value[16];
    // The result is the length of the value, 7 for "stretch", and shows that the top-level
    // aspect_mode was handed to the core as an option.
    EXPECT_EQ(ctx->ops->get_option(ctx->instance, "aspect_mode", value, sizeof value), 7);
    EXPECT_STREQ(value, "stretch");

    ASSERT_EQ(t->start(ctx), 0) << t->last_error(ctx);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "emu_display_info");
    // rfind with position 0 can match only at the start, so this checks the size and leaves aspect
    // and rate open.
    EXPECT_EQ(events[0].second.rfind("{\"width\":512,\"height\":342,", 0), 0u) << events[0].second;
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(t->run_frame(ctx, 1 / 60.15), 0);
    plugin_status_t st;
    t->status(ctx, &st);
    EXPECT_EQ(st.running, 1u);
    EXPECT_EQ(st.state, 8u);
    // Ten calls of one frame time each may add up to just under ten frames, so one frame may still
    // be due.
    EXPECT_GE(st.frame_count, 9u);
    EXPECT_LE(st.frame_count, 10u);
    char doc[2048];
    int n = t->status_json(ctx, doc, sizeof doc);
    ASSERT_GT(n, 0);
    // launch_mode was given inside the nested options object, so finding it here shows that those
    // options reached the core as well.
    EXPECT_NE(std::string(doc).find("\"launch_mode\":\"desk\""), std::string::npos) << doc;

    // Stop, start again, stop twice, destroy: every order is answered.
    t->stop(ctx);
    // A stopped core is no error for run_frame, which answers 0, but the step command below is
    // refused until start is called again.
    EXPECT_EQ(t->run_frame(ctx, 0.1), 0);
    t->stop(ctx);
    EXPECT_EQ(t->command(ctx, 1013, 0), -1);
    ASSERT_EQ(t->start(ctx), 0);
    EXPECT_EQ(t->command(ctx, 1013, 0), 0);
    // Destroyed without a stop first, while the core is still started.
    t->destroy(ctx);
}

}  // namespace
