#include "core/shell/objtree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/cpu/cpu.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/scheduler/scheduler.h"
#include "core/system.h"
#include "shell_probe.h"
#include "support/runtime_board.h"

namespace {

// The node at a dotted path of child names, or NULL.
obj_node_t *node_at(const std::string &path)
{
    obj_node_t *node = emu();
    size_t start = 0;
    while (node && start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string name = path.substr(start, dot == std::string::npos ? dot : dot - start);
        node = obj_child_by_name(node, name.c_str());
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return node;
}

size_t child_count(obj_node_t *node)
{
    size_t n = 0;
    for (obj_node_t *c = node->first_child; c; c = c->next_sibling)
        n++;
    return n;
}

TEST(ObjtreeStartup, MakesTheEngineWideObjectsOnce)
{
    probe::engine_ready();
    const char *const paths[] = {
        "machine", "machine.rom", "machine.screen",    "checkpoint", "recorder", "pacing", "files",
        "log",     "catalog",     "machine.adb.mouse", "predecode",  "jit",      "shell"};
    for (const char *path : paths)
        EXPECT_NE(node_at(path), nullptr) << path;
    EXPECT_STREQ(obj_class(emu())->name, "emu");

    size_t top = child_count(emu()), under_machine = child_count(node_at("machine"));
    EXPECT_EQ(objtree_startup(), 0);
    EXPECT_EQ(child_count(emu()), top);
    EXPECT_EQ(child_count(node_at("machine")), under_machine);
}

// Log lines that ask for them carry the current machine's instruction count
// and program counter, and plain zeros without a machine.
TEST(ObjtreeStartup, LogStampsFollowTheCurrentMachine)
{
    probe::engine_ready();
    log_category_t *cat = log_category_get("system");
    log_set_level("system", 1);
    log_set_stamp("system", 1);
    log_set_pc("system", 1);

    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    rtboard::run(m, 5000);
    uint64_t count = scheduler_instr_count(m->scheduler);
    ASSERT_GT(count, 0u);
    char want[96];
    std::snprintf(want, sizeof want, "[system] 1 @%llu PC=%08x running\n",
                  (unsigned long long)count, cpu_get_pc(system_cpu()));
    testing::internal::CaptureStdout();
    log_printf(cat, 1, "running");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);

    ASSERT_TRUE(system_shutdown());
    testing::internal::CaptureStdout();
    log_printf(cat, 1, "idle");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[system] 1 @0 PC=00000000 idle\n");
    log_set_stamp("system", 0);
    log_set_pc("system", 0);
    log_set_level("system", 0);
}

}  // namespace
