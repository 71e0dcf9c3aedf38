#include "core/object/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/object/obj_ref.h"
#include "core/object/root_jit.h"
#include "core/object/value_format.h"
#include "support/log_capture.h"

namespace {

std::string text_of(value_t v)
{
    char buf[4096];
    std::string s = v.kind == VK_STRING || v.kind == VK_ERROR
                        ? value_text(&v)
                        : (value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf), buf);
    value_free(&v);
    return s;
}

value_t call(const char *path, std::vector<value_t> args = {})
{
    value_t r = obj_call(obj_resolve_path(emu(), path), (int)args.size(), args.data());
    for (value_t &v : args)
        value_free(&v);
    return r;
}

value_t set(const char *path, value_t v)
{
    return obj_ref_set(obj_resolve_path(emu(), path), v);
}
value_t get(const char *path)
{
    return obj_ref_get(obj_resolve_path(emu(), path));
}

// Stand-ins for two machine records; the root only compares their addresses.
config_t *const kMachineA = reinterpret_cast<config_t *>(0x1000);
config_t *const kMachineB = reinterpret_cast<config_t *>(0x2000);

// What the install hooks saw, in order.
std::vector<std::string> g_events;

const obj_class_t panel_class = {.name = "panel", .doc = "A machine panel"};

void attach_panel(config_t *machine)
{
    g_events.push_back(machine == kMachineA ? "attach A" : machine ? "attach B" : "attach -");
    obj_node_t *panel = root_attach(nullptr, obj_new(&panel_class, machine, "panel"));
    obj_set_order(panel, 40);
    root_attach(panel, obj_new(&panel_class, machine, "knob"));
}
void detach_panel(void)
{
    g_events.push_back("detach");
}

int g_freed_panels;
void count_free(obj_node_t *)
{
    g_freed_panels++;
}

class Root : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_init_class();
        root_add_install_hook(attach_panel, detach_panel);
        g_events.clear();
    }
    void TearDown() override
    {
        root_teardown(kMachineA);
        root_teardown(kMachineB);
        root_teardown(nullptr);
    }
};

TEST_F(Root, RebuildOncePerMachineAndReplacesTheOldTree)
{
    root_rebuild(kMachineA);
    root_rebuild(kMachineA);
    EXPECT_EQ(g_events, (std::vector<std::string>{"attach A"}));
    obj_node_t *shell = obj_child_by_name(emu(), "shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_NE(obj_child_by_name(shell, "alias"), nullptr);
    EXPECT_NE(obj_child_by_name(shell, "command"), nullptr);
    obj_node_t *panel = obj_child_by_name(emu(), "panel");
    ASSERT_NE(panel, nullptr);
    panel->on_free = count_free;
    obj_child_by_name(panel, "knob")->on_free = count_free;

    g_freed_panels = 0;
    root_rebuild(kMachineB);
    EXPECT_EQ(g_freed_panels, 2);
    EXPECT_EQ(g_events, (std::vector<std::string>{"attach A", "detach", "attach B"}));
    ASSERT_NE(obj_child_by_name(emu(), "panel"), nullptr);
    EXPECT_EQ(obj_data(obj_child_by_name(emu(), "panel")), kMachineB);
    EXPECT_EQ(obj_data(obj_child_by_name(emu(), "shell")), kMachineB);

    // Only the machine the tree belongs to can tear it down.
    root_teardown(kMachineA);
    EXPECT_NE(obj_child_by_name(emu(), "panel"), nullptr);
    root_teardown(kMachineB);
    EXPECT_EQ(obj_child_by_name(emu(), "panel"), nullptr);
    EXPECT_EQ(obj_child_by_name(emu(), "shell"), nullptr);
    EXPECT_EQ(g_events.back(), "detach");
    // The jit node is made once and survives.
    EXPECT_EQ(obj_child_by_name(emu(), "jit"), root_jit_node());
}

TEST_F(Root, AttachValidatesAndKeepsTheRestOfTheRebuild)
{
    tqtest::LogCapture capture({"system"}, 0);
    static const obj_member_t bad_members[] = {
        {.kind = OBJ_MEMBER_ATTR, .name = "meta", .doc = "Reserved", .value_kind = VK_UINT},
    };
    static const obj_class_t bad_class = {.name = "bad", .members = bad_members, .count = 1};
    g_freed_panels = 0;
    obj_node_t *bad = obj_new(&bad_class, nullptr, "bad");
    bad->on_free = count_free;
    EXPECT_EQ(root_attach(nullptr, bad), nullptr);
    EXPECT_EQ(g_freed_panels, 1);
    EXPECT_EQ(obj_child_by_name(emu(), "bad"), nullptr);
    EXPECT_TRUE(capture.contains("root: class 'bad' invalid: class bad: 'meta' is reserved"))
        << capture.text();
    EXPECT_EQ(root_attach(nullptr, nullptr), nullptr);
}

int g_calls;
template <int N>
void attach_k(config_t *)
{
    g_calls += N;
}
void counting_attach(config_t *)
{
    g_calls++;
}

TEST_F(Root, InstallHookTableKeepsEightDistinctPairs)
{
    tqtest::LogCapture capture({"system"}, 0);
    root_add_install_hook(attach_panel, nullptr);  // already registered: ignored
    root_add_install_hook(nullptr, detach_panel);  // no attach: ignored
    root_attach_fn more[] = {attach_k<1>,  attach_k<2>,  attach_k<4>,   attach_k<8>,  attach_k<16>,
                             attach_k<32>, attach_k<64>, attach_k<128>, attach_k<256>};
    for (root_attach_fn fn : more)
        root_add_install_hook(fn, nullptr);
    EXPECT_TRUE(capture.contains("root: install-hook table full (8)")) << capture.text();
    root_add_install_hook(counting_attach, nullptr);
    g_calls = 0;
    root_rebuild(kMachineA);
    EXPECT_EQ(g_calls, 1 + 2 + 4 + 8 + 16 + 32 + 64);
    EXPECT_EQ(g_events, (std::vector<std::string>{"attach A"}));
}

TEST_F(Root, ListingMethodsResolvePaths)
{
    root_rebuild(nullptr);
    obj_node_t *late = obj_new_child(emu(), &panel_class, nullptr, "early", nullptr, 1);
    std::string objects = text_of(call("objects"));
    EXPECT_LT(objects.find("\"early\""), objects.find("\"jit\"")) << objects;
    EXPECT_LT(objects.find("\"jit\""), objects.find("\"panel\"")) << objects;
    EXPECT_LT(objects.find("\"panel\""), objects.find("\"shell\"")) << objects;
    EXPECT_EQ(text_of(call("objects", {val_str("shell")})), "[\"alias\",\"command\"]");
    EXPECT_EQ(text_of(call("objects", {val_str("nothing.here")})), "objects: path did not resolve");
    EXPECT_EQ(text_of(call("attributes", {val_str("nothing")})),
              "attributes: path did not resolve");
    EXPECT_EQ(text_of(call("methods")),
              "[\"objects\",\"attributes\",\"methods\",\"help\",\"time\",\"quit\",\"echo\"]");
    std::string jit_attrs = text_of(call("attributes", {val_str("jit")}));
    EXPECT_EQ(jit_attrs.rfind("[\"enabled\",\"available\",\"threshold\"", 0), 0u) << jit_attrs;
    EXPECT_EQ(text_of(call("methods", {val_str("jit")})), "[\"reset\"]");
    EXPECT_EQ(text_of(call("help", {val_str("nothing.here")})), "help: path did not resolve");
    EXPECT_EQ(text_of(call("help", {val_str("jit.chunk_cap")})),
              "jit.chunk_cap : uint\n = 1024\n\nthe most instructions one generated function "
              "translates");
    EXPECT_EQ(text_of(call("quit")), "quit: not supported on this platform");
    value_t t = call("time");
    EXPECT_EQ(t.kind, (uint32_t)VK_UINT);
    EXPECT_EQ(t.width, 8);
    EXPECT_GT(t.u, 1600000000u);

    value_t p = val_str("shell");
    EXPECT_EQ(root_resolve_node(&p), obj_child_by_name(emu(), "shell"));
    value_free(&p);
    value_t n = val_int(5);
    EXPECT_EQ(root_resolve_node(&n), emu());
    EXPECT_EQ(root_resolve_node(nullptr), emu());
    obj_free(late);

    std::string members = text_of(call("meta.members"));
    EXPECT_NE(members.find("{\"name\":\"jit\",\"kind\":\"child\",\"category\":\"advanced\","
                           "\"label\":\"JIT\""),
              std::string::npos)
        << members;
    EXPECT_NE(members.find("\"domain\":\"emulator\""), std::string::npos);
}

TEST_F(Root, EchoPrintsItsValuesOnOneLine)
{
    struct {
        std::vector<value_t> args;
        const char *want;
    } cases[] = {
        {{}, "\n"},
        {{val_str("a"), val_int(-3), val_uint(4, 7), val_bool(1), val_float(0.5), val_none()},
         "a -3 7 true 0.5 <?>\n"},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStdout();
        value_t r = call("echo", c.args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
        EXPECT_EQ(r.kind, (uint32_t)VK_NONE);
    }
}

TEST_F(Root, JitSettingsAreCheckedAndKept)
{
    root_rebuild(nullptr);
    struct {
        const char *path;
        uint64_t value;
        const char *error;  // nullptr: accepted
        uint64_t readback;
    } cases[] = {
        {"jit.chunk_cap", 63, "chunk_cap must be 64..65536 instructions", 1024},
        {"jit.chunk_cap", 64, nullptr, 64},
        {"jit.chunk_cap", 65537, "chunk_cap must be 64..65536 instructions", 64},
        {"jit.enabled", 1, "jit: no code generation in this build (wasm only)", 0},
        {"jit.enabled", 0, nullptr, 0},
        {"jit.budget", 101, "budget is a percentage (100: no limit)", 3},
        {"jit.budget", 100, nullptr, 100},
        {"jit.inline", 17, "inline is the number of stretches a block may have, 0..16", 8},
        {"jit.supervisor", 0, nullptr, 0},
        {"jit.churn_ok", 9, nullptr, 1},
        {"jit.threshold", 5, nullptr, 5},
        {"jit.async", 1, nullptr, 0},
        {"jit.regions", 1, "'regions' is read-only", 0},
    };
    for (const auto &c : cases) {
        value_t r = set(c.path, val_uint(4, c.value));
        if (c.error)
            EXPECT_EQ(text_of(r), c.error) << c.path;
        else
            EXPECT_EQ(r.kind, (uint32_t)VK_NONE) << c.path << " " << text_of(r);
        value_t v = get(c.path);
        EXPECT_EQ(v.u, c.readback) << c.path;
    }
    EXPECT_EQ(call("jit.reset").kind, (uint32_t)VK_NONE);
}

}  // namespace
