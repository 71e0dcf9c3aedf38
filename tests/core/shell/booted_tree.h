// A booted machine with its debugger, the probe object, a "kit" object whose
// one method takes an argument of each kind completion and highlighting know
// (bool, enum, host path, object, rest) and the user alias $probed: the live
// tree as a user at the terminal sees it.
#pragma once

#include <gtest/gtest.h>

#include "core/object/log.h"
#include "core/object/root.h"
#include "core/shell/alias.h"
#include "core/shell/debug.h"
#include "core/system.h"
#include "shell_probe.h"
#include "support/runtime_board.h"

namespace kit {

inline const char *const speed_labels[] = {"slow", "fast", nullptr};

inline void m_set(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_none();
}

inline const obj_arg_t set_args[] = {
    {.name = "flag", .kind = VK_BOOL, .doc = "a switch"},
    {.name = "speed", .kind = VK_ENUM, .enum_values = speed_labels, .doc = "how fast"},
    {.name = "file", .kind = VK_STRING, .presentation = VF_PATH, .doc = "a host file"},
    {.name = "target", .kind = VK_OBJECT, .doc = "an object"},
    {.name = "more", .kind = VK_INT, .flags = OBJ_ARG_REST, .doc = "further numbers"},
};
inline const obj_member_t members[] = {
    obj_method("set", "Take one argument of each kind", set_args, 5, VK_NONE, m_set),
};
inline const obj_class_t kit_class = {
    .name = "Kit", .members = members, .count = 1, .doc = "Arguments of every kind"};

}  // namespace kit

namespace shelltest {

class BootedTree : public Fixture {
protected:
    config_t *machine = nullptr;
    obj_node_t *kit_node = nullptr;

    void SetUp() override
    {
        root_init_class();
        Fixture::SetUp();
        log_init_categories();
        rtboard::options = {};
        rtboard::options.extra_build = [](config_t *m, checkpoint_t *) {
            m->debugger = debug_create();
        };
        machine = rtboard::boot(256);
        ASSERT_NE(machine, nullptr);
        ASSERT_NE(system_debugger(), nullptr);
        kit_node = obj_new(&kit::kit_class, nullptr, "kit");
        obj_attach(emu(), kit_node);
        char msg[128];
        ASSERT_EQ(alias_add_user("probed", "probe.n", msg, sizeof msg), 0) << msg;
    }

    void TearDown() override
    {
        char msg[128];
        alias_remove("probed", msg, sizeof msg);
        obj_free(kit_node);
        system_shutdown();
        rtboard::options = {};
    }
};

}  // namespace shelltest
