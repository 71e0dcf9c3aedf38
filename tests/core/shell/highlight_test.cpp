// Highlighting on a booted machine's tree: a table of lines, well-formed and
// malformed, with the spans each must give; and the documentation check over
// the whole tree.
#include "core/shell/highlight.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "booted_tree.h"
#include "core/config/machine_boot.h"
#include "core/shell/alias.h"
#include "core/shell/complete.h"
#include "core/shell/doc_lint.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace {

// The spans as "text:class" joined by spaces, with a check that each span
// lies inside the line and after the previous one.
std::string spans(const std::string &line)
{
    value_t list;
    highlight_line(&list, line.c_str());
    EXPECT_EQ(list.kind, VK_LIST);
    std::string out;
    uint64_t last = 0;
    for (uint64_t i = 0; list.kind == VK_LIST && i < list.list.count; i++) {
        const value_t *s = &list.list.items[i];
        uint64_t a = value_map_get(s, "start")->u, b = value_map_get(s, "end")->u;
        EXPECT_EQ(value_map_get(s, "start")->width, 4);
        EXPECT_LE(last, a);
        EXPECT_LT(a, b);
        EXPECT_LE(b, line.size());
        last = b;
        out +=
            (out.empty() ? "" : " ") + line.substr(a, b - a) + ":" + value_map_get(s, "class")->s;
    }
    value_free(&list);
    return out;
}

class Highlight : public shelltest::BootedTree {};

TEST_F(Highlight, Lines)
{
    const std::string long_name(520, 'n');
    struct Case {
        std::string line;
        std::string spans;
    } cases[] = {
        // Command lines: heads, arguments, assignments, comments.
        {"debug.breakpoints.add 0x10", "debug:object breakpoints:object add:method 0x10:number"},
        {"debug.breakpoints.add 0x10 space=physical # hi",
         "debug:object breakpoints:object add:method 0x10:number space:attribute =:operator "
         "physical:enum # hi:comment"},
        {"debug.breakpoints.add 0x10 \"d0 == 0\" logical",
         "debug:object breakpoints:object add:method 0x10:number \"d0 == 0\":string "
         "logical:enum"},
        {"debug.breakpoints.add 0x10 space=phys", "debug:object breakpoints:object add:method "
                                                  "0x10:number space:attribute =:operator"},
        {"debug.mac.mode = on", "debug:object mac:object mode:attribute =:operator on:enum"},
        {"debug.mac.mode = on\r\n", "debug:object mac:object mode:attribute =:operator on:enum"},
        {"debug.mac.mode = maybe", "debug:object mac:object mode:attribute =:operator"},
        {"probe.n = nosuch.a.b",
         "probe:object n:attribute =:operator nosuch:unknown a:unknown b:unknown"},
        {"probe.n = probe.zz.n", "probe:object n:attribute =:operator probe:object zz:unknown "
                                 "n:unknown"},
        {"probe.n = probe.parts[1].id + -2.5e3",
         "probe:object n:attribute =:operator probe:object parts:object [:operator 1:number "
         "]:operator id:attribute +:operator -:operator 2.5e3:number"},
        {"probe.n = f(1) == true", "probe:object n:attribute =:operator f:method (:operator "
                                   "1:number ):operator ==:operator true:keyword"},
        {"probe.n = $probed.x", "probe:object n:attribute =:operator $probed:alias x:unknown"},
        {"probe.n = $nothere.x[2]",
         "probe:object n:attribute =:operator $nothere:variable [:operator 2:number ]:operator"},
        {"$probed = 4", "$probed:alias =:operator 4:number"},
        {"probe.note \"n=${$value:08x}\"",
         "probe:object note:method \"n=:string ${:interp $value:variable :08x}:interp "
         "\":string"},
        {"probe.note \"${probe.n} and $x\\\" ${probe.parts[1]:bad fmt!}\"",
         "probe:object note:method \":string ${:interp probe:object n:attribute }:interp  "
         "and :string $x:variable \\\" :string ${:interp probe:object parts:object [:operator "
         "1:number ]::operator bad:unknown fmt:unknown !:operator }:interp \":string"},
        {"probe.note \xE2\x80\x9C"
         "a \"b\xE2\x80\x9D 7",
         "probe:object note:method \xE2\x80\x9C"
         "a \"b\xE2\x80\x9D:string 7:number"},
        {"pk 1 true none 'a\\'b' (1+2) x=3",
         "pk:method 1:number true:keyword none:keyword 'a\\'b':string (:operator 1:number "
         "+:operator 2:number ):operator x:attribute =:operator 3:number"},
        {"pk 1x 0b2 -3 a==b", "pk:method"},
        {"kit.set on fast speed=slow",
         "kit:object set:method fast:enum speed:attribute =:operator slow:enum"},
        {"run", "run:method"},
        {"  # a Lua length", "#:operator"},
        // Script lines: keywords, Lua strings and comments, numbers, paths.
        {"local x = machine.cpu.pc",
         "local:keyword =:operator machine:object cpu:object pc:attribute"},
        {"machine.cpu.pc + 4", "machine:object cpu:object pc:attribute +:operator 4:number"},
        {"x = 1 --[==[ a ]] b ]==] y", "=:operator 1:number --[==[ a ]] b ]==]:comment"},
        {"a == b -- rest", "==:operator -- rest:comment"},
        {"x = [=[ s ]] ]=] .. 'q\\'' .5",
         "=:operator [=[ s ]] ]=]:string ..:operator 'q\\'':string .5:number"},
        {"x = 0b101 + 0x1F + 1_000 + 3.14e-2 + 0b2",
         "=:operator 0b101:number +:operator 0x1F:number +:operator 1_000:number +:operator "
         "3.14e-2:number +:operator 0:number"},
        {"t.machine = debug:x()", ".:operator =:operator debug:object ::operator ():operator"},
        {"if nosuch then return $probed end",
         "if:keyword then:keyword return:keyword $probed:alias end:keyword"},
        // Malformed lines give fewer spans, never more than the line.
        {"probe.note \"abc", "probe:object note:method \"abc:string"},
        {"probe.note \"${1 + ", "probe:object note:method \":string ${:interp 1:number "
                                "+:operator"},
        {"probe.parts[0", "probe:object parts:object [:operator 0:number"},
        {"pk (1, ", "(:operator 1:number ,:operator"},
        {"pk )", "pk:method"},
        {"x = \"open", "=:operator \"open:string"},
        {"x = [[ never", "=:operator [[ never:string"},
        {"--[[ never", "--[[ never:comment"},
        {"$", ""},
        {"", ""},
        {"probe.n = " + long_name, "probe:object n:attribute =:operator " + long_name + ":unknown"},
        {"probe.n = probe." + long_name + ".n",
         "probe:object n:attribute =:operator probe:object " + long_name + ":unknown n:unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(spans(c.line), c.spans);
    }
    value_t none;
    highlight_line(&none, nullptr);
    EXPECT_EQ(none.kind, VK_LIST);
    EXPECT_EQ(none.list.count, 0u);
    value_free(&none);
}

// Lua's own lexer decides where a comment ends: the line with its comment
// spans blanked out computes what the whole line computes.
TEST_F(Highlight, CommentsEndWhereLuaEndsThem)
{
    const char *const lines[] = {
        "x = 1 --[==[ a ]] b ]==] + 2",
        "x = #[=[ s ]] ]=] + 0x1F --[[ gone ]] * 3",
        "x = .5 + 3.14e-2 --[=[ ]] ]=] * 2 -- tail ]]",
        "x = 'a\\'b--' .. [[--]] -- end",
    };
    for (const std::string line : lines) {
        SCOPED_TRACE(line);
        value_t list;
        highlight_line(&list, line.c_str());
        std::string blanked = line;
        for (uint64_t i = 0; i < list.list.count; i++) {
            const value_t *s = &list.list.items[i];
            if (std::string(value_map_get(s, "class")->s) != "comment")
                continue;
            uint64_t a = value_map_get(s, "start")->u, b = value_map_get(s, "end")->u;
            blanked.replace(a, b - a, b - a, ' ');
        }
        value_free(&list);
        EXPECT_NE(blanked, line);
        std::string whole = lua(line + "\nreturn tostring(x)\n");
        EXPECT_EQ(lua(blanked + "\nreturn tostring(x)\n"), whole);
        EXPECT_EQ(whole.rfind("ERR:", 0), std::string::npos) << whole;
    }
}

// shell.highlight hands back the same spans as maps.
TEST_F(Highlight, ShellMethod)
{
    value_t text = val_str("probe.n = 1");
    value_t r = obj_call(obj_resolve_path(emu(), "shell.highlight"), 1, &text);
    value_free(&text);
    ASSERT_EQ(r.kind, VK_LIST);
    ASSERT_EQ(r.list.count, 4u);
    const value_t *last = &r.list.items[3];
    EXPECT_EQ(value_map_get(last, "start")->u, 10u);
    EXPECT_EQ(value_map_get(last, "end")->u, 11u);
    EXPECT_STREQ(value_map_get(last, "class")->s, "number");
    value_free(&r);
}

// ---- Documentation check ----------------------------------------------------------

std::vector<std::string> lint_lines()
{
    value_t r = obj_call(obj_resolve_path(emu(), "shell.lint_members"), 0, nullptr);
    std::vector<std::string> lines;
    EXPECT_EQ(r.kind, VK_LIST);
    for (uint64_t i = 0; r.kind == VK_LIST && i < r.list.count; i++)
        lines.push_back(r.list.items[i].s);
    value_free(&r);
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

TEST_F(Highlight, TheBootedTreeHasNoDocumentationGaps)
{
    EXPECT_EQ(joined(lint_lines()), "");
}

// A compact Macintosh booted from the tests' own ROM through machine.boot
// has the engine's full tree for its family.
class LintCompact : public shelltest::Fixture {
protected:
    tqtest::TempDir dir;
    void SetUp() override
    {
        root_init_class();
        Fixture::SetUp();
        log_init_categories();
    }
    void TearDown() override { system_shutdown(); }
};

TEST_F(LintCompact, TheBootedTreeHasNoDocumentationGaps)
{
    EXPECT_EQ(joined(lint_lines()), "");  // no machine yet
    std::string rom = dir.file("plus.rom");
    ASSERT_TRUE(tqtest::write_compact_test_rom("plus", rom));
    machine_boot_request_t request = {};
    request.model = "plus";
    request.rom = rom.c_str();
    request.ram_kb = 1024;
    request.video_sense = -1;
    value_t error = machine_boot_resolve(&request);
    ASSERT_EQ(error.kind, VK_NONE) << value_text(&error);
    ASSERT_STREQ(system_model_id(), "plus");
    EXPECT_EQ(joined(lint_lines()), "");
}

// A class with one gap of every kind the check knows.
void m_nothing(value_t *out, obj_node_t *, const obj_member_t *, int, value_t *)
{
    *out = val_none();
}
const obj_arg_t gappy_args[] = {
    {.name = "bare", .kind = VK_INT},
    {.kind = VK_ANY, .doc = "untyped and unnamed"},
};
const char *const gappy_examples[] = {"gappy.go 1", "gappy.nowhere 1", "probe.n = zz.top", nullptr};
const obj_member_t gappy_members[] = {
    obj_method("go", "Do nothing", gappy_args, 2, VK_ANY, m_nothing, nullptr, gappy_examples),
    obj_method("quiet", "Hidden, so its bare argument is allowed", gappy_args, 1, VK_NONE,
               m_nothing, nullptr, nullptr, OBJ_CATEGORY_INTERNAL),
    {.kind = OBJ_MEMBER_CHILD, .name = "inner", .child_class = nullptr},
};
const obj_class_t gappy_class = {.name = "Gappy", .members = gappy_members, .count = 2};
const obj_class_t plain_class = {.name = "Plain"};

TEST_F(Highlight, DocumentationGapsAreListed)
{
    obj_node_t *gappy = obj_new(&gappy_class, nullptr, "gappy");
    obj_attach(emu(), gappy);
    obj_node_t *inner = obj_new(&plain_class, nullptr, "inner");
    obj_attach(gappy, inner);
    obj_node_t *second = obj_new(&gappy_class, nullptr, "gappy2");
    obj_set_doc(second, "documented, and its class was checked once already");
    obj_attach(emu(), second);
    obj_node_t *advanced = obj_new(&plain_class, nullptr, "deep");
    obj_set_category(advanced, OBJ_CATEGORY_ADVANCED);
    obj_attach(emu(), advanced);

    EXPECT_EQ(joined(lint_lines()),
              "gappy: node shown in the basic tier has no doc\n"
              "gappy.go arg 'bare': argument has no doc\n"
              "gappy.go arg '?': untyped argument (VK_ANY/VK_NONE) without OBJ_ARG_POLY\n"
              "gappy.go: VK_ANY result without result_doc\n"
              "gappy.go: example does not resolve: gappy.nowhere 1\n"
              "gappy.go: example does not resolve: probe.n = zz.top\n"
              "gappy.inner: node shown in the basic tier has no doc\n");

    value_t without;
    doc_lint(&without, nullptr);
    ASSERT_EQ(without.kind, VK_LIST);
    EXPECT_EQ(without.list.count, 5u);
    value_free(&without);
    obj_free(advanced);
    obj_free(second);
    obj_free(inner);
    obj_free(gappy);
}

// Lines of arbitrary bytes, and of the characters the scanners care about,
// with the cursor anywhere: spans stay ordered inside the line (checked by
// spans()) and every candidate is a text.
TEST_F(Highlight, ArbitraryLinesStayInsideTheirBounds)
{
    const char alphabet[] =
        "ab.[]()\"'$ {}:=#-\\0x19_e+\xE2\x80\x9C\x9D\nprobe.parts debug.mac.mode "
        "kit.set pk ";
    uint32_t seed = 12345;
    for (int n = 0; n < 3000; n++) {
        std::string line;
        int len = (seed >> 5) % 200;
        for (int i = 0; i < len; i++) {
            seed = seed * 1103515245u + 12345u;
            line += n % 2 ? alphabet[(seed >> 8) % (sizeof alphabet - 1)]
                          : (char)(1 + (seed >> 8) % 255);
        }
        seed = seed * 1103515245u + 12345u;
        spans(line);
        completion_t r = {};
        complete_line(line.c_str(), (seed >> 4) % (line.size() + 2), &r);
        for (int32_t i = 0; i < r.count; i++)
            ASSERT_NE(r.texts[i], nullptr);
        ASSERT_LE(r.start, r.end);
        completion_free(&r);
    }
}

}  // namespace
