// A test object "probe" under the root with an attribute of every value
// kind (each a slot the test can read and set directly) and methods that
// hand back what they received, plus helpers that run Lua and shell lines
// and collect what they print or report.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/object/log.h"
#include "core/object/obj_class.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/shell/objtree.h"
#include "core/shell/shell_command.h"
#include "core/shell/tq_lua.h"
#include "core/system.h"
#include "support/console_capture.h"

namespace probe {

enum Slot { N, U, F, S, FLAG, MODE, RAW, ITEMS, TABLE, SECRET, RO, SLOTS };

inline value_t slots[SLOTS];
inline const char *const mode_labels[] = {"slow", "fast", "turbo", nullptr};

inline void get_slot(value_t *out, obj_node_t *, const obj_member_t *m)
{
    *out = value_dup(&slots[m->user]);
}

inline void set_slot(value_t *out, obj_node_t *, const obj_member_t *m, value_t v)
{
    value_free(&slots[m->user]);
    slots[m->user] = v;
    *out = val_none();
}

inline void get_broken(value_t *out, obj_node_t *, const obj_member_t *)
{
    *out = val_error("probe.broken: cannot be read");
}

// Every argument as received, in a list.
inline void m_echo(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    value_t *items = static_cast<value_t *>(std::calloc(argc ? argc : 1, sizeof(value_t)));
    for (int i = 0; i < argc; i++)
        items[i] = value_dup(&args[i]);
    *out = val_list(items, argc);
}

// {a, b, c} as received.
inline void m_pick(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    value_map_builder_t *b = value_map_builder_new();
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++)
        value_map_builder_put(b, names[i], i < argc ? value_dup(&args[i]) : val_none());
    *out = value_map_builder_finish(b);
}

inline void m_size_of(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    *out = argc && args[0].kind == VK_BYTES ? val_uint(4, args[0].bytes.len)
                                            : val_error("probe.size_of: expected bytes");
}

inline void m_note(value_t *out, obj_node_t *, const obj_member_t *, int argc, value_t *args)
{
    *out = val_str(argc && args[0].kind == VK_STRING ? args[0].s : "?");
}

inline void m_fail(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_error("probe.fail: refused");
}

inline const obj_arg_t echo_args[] = {{.name = "values",
                                       .kind = VK_ANY,
                                       .flags = OBJ_ARG_REST | OBJ_ARG_POLY,
                                       .doc = "values to hand back"}};
inline const value_t three = val_int(3);
inline const obj_arg_t pick_args[] = {
    {.name = "a", .kind = VK_INT, .doc = "first"},
    {.name = "b", .kind = VK_ANY, .flags = OBJ_ARG_OPTIONAL | OBJ_ARG_POLY, .doc = "second"},
    {.name = "c",
     .kind = VK_INT,
     .flags = OBJ_ARG_OPTIONAL,
     .default_value = &three,
     .doc = "third"},
};
inline const obj_arg_t size_args[] = {{.name = "data", .kind = VK_BYTES, .doc = "the bytes"}};
inline const obj_arg_t note_args[] = {
    {.name = "msg", .kind = VK_STRING, .flags = OBJ_ARG_TEMPLATE, .doc = "kept as typed"}};
inline const char *const echo_examples[] = {"probe.echo 1 2", "probe.echo \"x\"", nullptr};

// Two elements of an indexed collection, each with its own number.
inline void get_part_id(value_t *out, obj_node_t *node, const obj_member_t *)
{
    *out = val_int((int64_t)(intptr_t)obj_data(node));
}
inline const obj_member_t part_members[] = {
    obj_attr("id", "the part's number", VK_INT, 8, get_part_id)};
inline const obj_class_t part_class = {
    .name = "Part", .members = part_members, .count = 1, .doc = "one part"};
inline obj_node_t *parts[2];
inline obj_node_t *part_at(obj_node_t *, int index)
{
    return index >= 0 && index < 2 ? parts[index] : nullptr;
}
inline const obj_collection_t parts_collection = {
    .element_class = &part_class, .by_index = {.get = part_at}, .count = 2};

inline const obj_member_t members[] = {
    obj_attr("n", "an integer", VK_INT, 8, get_slot, set_slot, N),
    obj_attr("u", "an unsigned word in hex", VK_UINT, 4, get_slot, set_slot, U, 0, VF_HEX),
    obj_attr("f", "a float", VK_FLOAT, 8, get_slot, set_slot, F),
    obj_attr("s", "a string", VK_STRING, 0, get_slot, set_slot, S),
    obj_attr("flag", "a boolean", VK_BOOL, 1, get_slot, set_slot, FLAG),
    obj_attr("mode", "an enum", VK_ENUM, 0, get_slot, set_slot, MODE, 0, 0, mode_labels),
    obj_attr("raw", "bytes", VK_BYTES, 0, get_slot, set_slot, RAW),
    obj_attr("items", "a list", VK_LIST, 0, get_slot, set_slot, ITEMS),
    obj_attr("table", "a map", VK_MAP, 0, get_slot, set_slot, TABLE),
    obj_attr("secret", "a password", VK_STRING, 0, get_slot, set_slot, SECRET, 0, VF_SENSITIVE),
    obj_attr("ro", "read-only", VK_INT, 8, get_slot, nullptr, RO),
    obj_attr("broken", "always fails", VK_INT, 8, get_broken),
    obj_method("echo", "Hand back the arguments", echo_args, 1, VK_LIST, m_echo,
               "the arguments as a list", echo_examples),
    obj_method("pick", "Hand back a, b and c", pick_args, 3, VK_MAP, m_pick),
    obj_method("size_of", "Count bytes", size_args, 1, VK_UINT, m_size_of),
    obj_method("note", "Hand back a template as typed", note_args, 1, VK_STRING, m_note),
    obj_method("fail", "Always refuse", nullptr, 0, VK_NONE, m_fail),
    {.kind = OBJ_MEMBER_CHILD,
     .name = "parts",
     .doc = "two parts",
     .child_class = &part_class,
     .collection = &parts_collection},
};
inline const obj_class_t probe_class = {.name = "Probe",
                                        .members = members,
                                        .count = sizeof members / sizeof members[0],
                                        .doc = "A test object with one attribute of each kind"};

// The engine-wide tree as a test expects it: started once per process, and
// the machine-dependent nodes (shell, predecode, jit) there again when a
// machine freed by an earlier test took them with it.
inline void engine_ready()
{
    ASSERT_EQ(objtree_startup(), 0);
    root_rebuild(system_config());
}

// Starts the tree once, attaches the probe once and resets its slots.
inline void install()
{
    engine_ready();
    static obj_node_t *node = nullptr;
    if (!node) {
        char why[160] = "";
        ASSERT_EQ(obj_class_validate(&probe_class, why, sizeof why), 0) << why;
        node = obj_new(&probe_class, nullptr, "probe");
        for (intptr_t i = 0; i < 2; i++)
            parts[i] = obj_new(&part_class, reinterpret_cast<void *>(i + 10), "part");
        obj_attach(emu(), node);
    }
    // A log category to reach by key, and a command word standing for a
    // probe method.
    log_set_level("cpu", 0);
    char msg[128];
    ASSERT_EQ(shell_command_add("pk", "probe.echo", msg, sizeof msg), 0) << msg;
    for (value_t &v : slots)
        value_free(&v);
    slots[N] = val_int(7);
    slots[U] = val_uint(4, 0x1F);
    slots[F] = val_float(1.5);
    slots[S] = val_str("text");
    slots[FLAG] = val_bool(1);
    slots[MODE] = val_enum(1, mode_labels, 3);
    slots[RAW] = val_bytes("\x01\x02", 2);
    slots[ITEMS] = val_list(nullptr, 0);
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "z", val_int(1));
    value_map_builder_put(b, "a", val_str("two"));
    value_map_builder_put(b, "m", val_bool(0));
    slots[TABLE] = value_map_builder_finish(b);
    slots[SECRET] = val_str("hunter2");
    slots[RO] = val_int(1);
}

}  // namespace probe

namespace shelltest {

inline std::string last_report;

inline void keep_report(const char *, int, const char *, const char *text)
{
    last_report = text;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe::install();
        tq_lua_set_error_sink(keep_report);
        last_report.clear();
        tqtest::console_clear();
    }

    // What the Lua body returns, as text, or "ERR:" and the error's text.
    static std::string lua(const std::string &body)
    {
        tqtest::console_clear();
        std::string chunk = "local ok, r = pcall(function() " + body +
                            " end) io.write(ok and tostring(r) or ('ERR:' .. tostring(r)))";
        EXPECT_EQ(tq_lua_run_source(chunk.c_str(), false), 0) << last_report;
        std::string out = tqtest::console_text();
        tqtest::console_clear();
        return out;
    }

    // What a shell line prints, or "ERR:" and the report without its
    // newline when it fails.
    static std::string line(const std::string &text)
    {
        tqtest::console_clear();
        last_report.clear();
        int rc = tq_lua_shell_line(text.c_str());
        std::string out = tqtest::console_text();
        tqtest::console_clear();
        if (rc != 0) {
            std::string r = last_report;
            if (!r.empty() && r.back() == '\n')
                r.pop_back();
            return "ERR:" + r;
        }
        return out;
    }
};

}  // namespace shelltest
