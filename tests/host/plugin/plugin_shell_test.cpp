// The object tree through the plug-in's string command "emu.shell.call": a
// method called (or an attribute read) with JSON arguments, answered by the
// event "emu_shell_result"; quit is honoured only during such a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shell/objtree.h"
#include "host/platform.h"
#include "host/plugin/plugin.h"

namespace {

std::vector<std::string> answers;

void on_event(void *, const char *name, const char *json)
{
    if (std::string(name) == "emu_shell_result")
        answers.push_back(json);
}

TEST(PluginShell, CallsTheTreeAndAnswersWithAnEvent)
{
    ASSERT_EQ(objtree_startup(), 0);
    core_ops_t ops = {};
    plugin_ctx_t ctx;
    ctx.ops = &ops;
    ctx.instance = reinterpret_cast<core_instance_t *>(&ops);
    ctx.host.event = on_event;
    const engine_plugin_t *t = plugin_table();
    struct Case {
        const char *request;
        int result;
        const char *answer;
    };
    const Case cases[] = {
        {R"(["shell.prompt"])", 0, R"({"ok":true,"value":"tq> ","quit":false})"},
        {R"(["shell.run", "x = 1"])", 0, R"({"ok":true,"value":"tq> ","quit":false})"},
        {R"(["shell.needs_continuation", "for i = 1, 2 do"])", 0,
         R"({"ok":true,"value":true,"quit":false})"},
        {R"(["quit"])", 0, R"({"ok":true,"value":null,"quit":true})"},
        {R"(["nosuch.method", 1])", -1,
         R"({"ok":false,"error":"emu.shell.call: 'nosuch.method' is not a method","quit":false})"},
        {R"([])", -1,
         R"({"ok":false,"error":"emu.shell.call: expected [method path, arguments...]","quit":false})"},
        {R"(["shell.run")", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        answers.clear();
        EXPECT_EQ(t->string_command(&ctx, "emu.shell.call", c.request), c.result);
        ASSERT_EQ(answers.size(), 1u);
        if (c.answer)
            EXPECT_EQ(answers[0], c.answer);
        else
            EXPECT_EQ(answers[0].rfind(R"({"ok":false,"error":"emu.shell.call: JSON: )", 0), 0u)
                << answers[0];
    }
    // Outside such a call the engine may not end the program.
    EXPECT_EQ(platform_quit(), PLATFORM_NOT_SUPPORTED);
}

}  // namespace
