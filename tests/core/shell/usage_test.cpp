// Usage text of paths and command words, and a walk over the whole tree
// (with a machine running) that asks every node and member for its usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/object/obj_node.h"
#include "core/object/textbuf.h"
#include "core/object/value_format.h"
#include "core/shell/shell_command.h"
#include "core/shell/usage_help.h"
#include "core/system.h"
#include "shell_probe.h"
#include "support/runtime_board.h"

namespace {

class Usage : public shelltest::Fixture {
protected:
    static std::string text(const char *path)
    {
        value_t v;
        usage_help_text(&v, path);
        std::string s = v.kind == VK_STRING ? v.s : "ERROR:" + std::string(v.err);
        value_free(&v);
        return s;
    }

    static std::string json(const value_t &v)
    {
        char buf[256];
        value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
        return buf;
    }
};

TEST_F(Usage, Methods)
{
    value_t u = usage_of_path("probe.echo");
    ASSERT_EQ(u.kind, (uint32_t)VK_MAP);
    EXPECT_STREQ(u.map.entries[0].key, "signature");
    EXPECT_STREQ(value_map_get(&u, "signature")->s, "probe.echo [values…]");
    EXPECT_EQ(json(*value_map_get(&u, "arg_spans")), "[[11,22]]");
    EXPECT_STREQ(value_map_get(&u, "text")->s, "probe.echo [values…]\n"
                                               "  values  any  values to hand back\n"
                                               "Returns: the arguments as a list\n"
                                               "e.g.  probe.echo 1 2\n"
                                               "      probe.echo \"x\"\n"
                                               "\n"
                                               "Hand back the arguments");
    value_free(&u);

    u = usage_of_path("probe.pick");
    EXPECT_EQ(json(*value_map_get(&u, "arg_spans")), "[[11,14],[15,18],[19,22]]");
    EXPECT_STREQ(value_map_get(&u, "text")->s, "probe.pick <a> [b] [c]\n"
                                               "  a  int  first\n"
                                               "  b  any  second\n"
                                               "  c  int  third (default 3)\n"
                                               "\n"
                                               "Hand back a, b and c");
    value_free(&u);

    // An omitted argument's description follows its doc.
    std::string complete = text("shell.complete");
    EXPECT_EQ(complete.rfind("shell.complete [line] [cursor] [detail]\n", 0), 0u) << complete;
    EXPECT_NE(complete.find("byte offset of the cursor; omitted: the end of the line\n"),
              std::string::npos)
        << complete;
    std::string eval = text("shell.eval");
    EXPECT_EQ(eval.find("Returns: "), std::string::npos) << eval;
    std::string usage = text("shell.usage");
    EXPECT_NE(usage.find("Returns: the usage map of the path"), std::string::npos) << usage;
}

TEST_F(Usage, AttributesNodesAndCommandWords)
{
    EXPECT_EQ(text("probe.u"), "probe.u : uint, hex\n = 0x1f\n\nan unsigned word in hex");
    EXPECT_EQ(text("probe.ro"), "probe.ro : int (read-only)\n = 1\n\nread-only");
    EXPECT_EQ(text("probe.mode"), "probe.mode : enum\n = fast\n\nan enum");
    EXPECT_EQ(text("probe.secret"), "probe.secret : string\n\na password");
    EXPECT_EQ(text("probe.broken"), "probe.broken : int (read-only)\n\nalways fails");
    EXPECT_EQ(text("probe.table"),
              "probe.table : map\n = {\"z\":1,\"a\":\"two\",\"m\":false}\n\na map");
    EXPECT_EQ(text("probe"), "probe — probe\n"
                             "A test object with one attribute of each kind\n"
                             "\n"
                             "attributes: n, u, f, s, flag, mode, raw, items, table, secret, ro,\n"
                             "  broken\n"
                             "methods: echo, pick, size_of, note, fail\n"
                             "children: parts");
    EXPECT_EQ(text("probe.parts[1]"), "probe[1] — part\none part\n\nattributes: id");
    EXPECT_EQ(text("probe.parts[1].id"),
              "probe[1].id : int (read-only)\n = 11\n\nthe part's number");

    std::string shell = text("shell");
    EXPECT_NE(shell.find("methods: usage, expand, script_run, eval, lua\n"), std::string::npos)
        << shell;
    EXPECT_NE(shell.find("children: alias, command"), std::string::npos) << shell;
    EXPECT_EQ(text("").rfind("(root) — ", 0), 0u);

    std::string pk = text("pk");
    EXPECT_EQ(pk.rfind("probe.echo [values…]\n", 0), 0u) << pk;
    const std::string note =
        "\n\nHand back the arguments\n\n`pk` is a command: it runs probe.echo.";
    EXPECT_EQ(pk.substr(pk.size() - note.size()), note);

    EXPECT_EQ(text("no.where"), "ERROR:usage: path 'no.where' did not resolve");
    EXPECT_EQ(text("probe.parts"), "ERROR:usage: 'probe.parts' names no object right now");
    EXPECT_EQ(text("probe.parts[5]"), "ERROR:usage: 'probe.parts[5]' names no object right now");
    EXPECT_EQ(text("log.category.entries[\"nope\"]"),
              "ERROR:usage: path 'log.category.entries[\"nope\"]' did not resolve");
}

TEST_F(Usage, WordWrap)
{
    std::string words;
    for (int i = 0; i < 100; i++)
        words += (i ? " " : "") + std::string(i % 7 + 1, 'w');
    std::string long_word(80, 'L');
    textbuf_t tb = {};
    usage_wrap_text(&tb, (words + " " + long_word + " end é").c_str(), 2);
    std::istringstream lines(tb.buf);
    textbuf_free(&tb);
    std::string l;
    std::vector<std::string> all;
    while (std::getline(lines, l))
        all.push_back(l);
    ASSERT_GT(all.size(), 5u);
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].find('L') == std::string::npos) {
            EXPECT_LE(all[i].size(), 72u) << all[i];
        }
        EXPECT_NE(all[i].back(), ' ');
        if (i > 0) {
            EXPECT_EQ(all[i].rfind("  ", 0), 0u) << all[i];
        }
    }
    EXPECT_TRUE(std::find(all.begin(), all.end(), "  " + long_word) != all.end());
    EXPECT_EQ(all.back(), "  end é");
}

struct Walk {
    std::vector<std::string> failures;
    size_t asked = 0;
};

void ask(Walk *w, const std::string &path)
{
    w->asked++;
    value_t u = usage_of_path(path.c_str());
    if (u.kind == VK_ERROR)
        w->failures.push_back(path + ": " + u.err);
    value_free(&u);
}

bool visit_node(obj_node_t *, const obj_member_t *member, const char *path, bool, bool, void *user)
{
    // A collection member without an index names no single object.
    if (!(member && member->collection && obj_resolve_path(emu(), path).member))
        ask(static_cast<Walk *>(user), path);
    return true;
}

void visit_member(obj_node_t *, const obj_member_t *member, const char *path, bool, void *user)
{
    if (member->kind == OBJ_MEMBER_CHILD)
        return;  // reached as nodes
    ask(static_cast<Walk *>(user), path);
}

bool ask_command(const char *word, const char *, bool, void *user)
{
    if (shell_command_lookup(word, nullptr, nullptr, 0))
        ask(static_cast<Walk *>(user), word);
    return true;
}

TEST_F(Usage, EveryNodeMemberAndCommandOfTheLiveTree)
{
    config_t *m = rtboard::boot();
    ASSERT_NE(m, nullptr);
    Walk walk;
    obj_walk_visitor_t visitor = {visit_node, visit_member};
    obj_walk(emu(), &visitor, &walk);
    shell_command_foreach(ask_command, &walk);
    EXPECT_GT(walk.asked, 200u);
    for (const std::string &f : walk.failures)
        ADD_FAILURE() << f;
    EXPECT_NE(text("machine.cpu.pc").find(" = "), std::string::npos) << text("machine.cpu.pc");
    EXPECT_TRUE(system_shutdown());
}

}  // namespace
