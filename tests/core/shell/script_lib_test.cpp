// The script library: utilities, the template language, the shell notation
// and breakpoint conditions, as the debugger will use them through
// script_eval.h.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell/alias.h"
#include "core/shell/script_eval.h"
#include "core/shell/tq_lua.h"
#include "shell_probe.h"
#include "support/test_support.h"

namespace {

class ScriptLib : public shelltest::Fixture {
protected:
    static std::string expand(const char *text, std::initializer_list<value_t> values = {})
    {
        const char *names[] = {"value", "addr", "size"};
        value_t v[3] = {};
        int n = 0;
        for (const value_t &x : values)
            v[n++] = x;
        value_t r = tq_lua_expand(text, n, names, v);
        for (int i = 0; i < n; i++)
            value_free(&v[i]);
        std::string s = r.kind == VK_STRING ? r.s : "ERROR:" + std::string(r.err ? r.err : "");
        value_free(&r);
        return s;
    }
};

TEST_F(ScriptLib, Utilities)
{
    struct {
        const char *body, *result;
    } const cases[] = {
        {"return tq.try(function() error('x') end, 'fallback')", "fallback"},
        {"return tq.try(function() error('x', 0) end, function(e) return 'got ' .. e end)",
         "got x"},
        {"return tq.try(function() return 5 end, 0)", "5"},
        {"return tq.ok(function() error('x') end)", "false"},
        {"return tq.ok(function() end)", "true"},
        {"return tq.truthy(function() return '' end)", "false"},
        {"return tq.truthy(function() return {} end)", "false"},
        {"return tq.truthy(function() return tq.none end)", "false"},
        {"return tq.truthy(function() return 'x' end)", "true"},
        {"return tq.hex(255) .. ' ' .. tq.hex(255, 2)", "000000ff ff"},
        {"return tq.contains({1, 'a'}, 'a') and tq.contains('a.b', '.') "
         "and not tq.contains('ab', '.')",
         "true"},
        {"return tq.is_none(nil) and tq.is_none(tq.none) and not tq.is_none(0)", "true"},
        {"return tq.errtext(select(2, pcall(probe.fail)))", "probe.fail: refused"},
        {"return tq.str({'a', 'b'})", "[a, b]"},
        {"return tq.str({x = 'line\\nnext'})", "{\"x\":\"line\\nnext\"}"},
        {"return tq.str(probe.table)", "{\"z\":1,\"a\":\"two\",\"m\":false}"},
        {"return tq.str(nil) .. tq.str(tq.none) .. tq.str(tq.bytes('A'))", "41"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lua(c.body), c.result) << c.body;
    // The quit and interrupt signals pass through every protective utility.
    for (const char *guard : {"tq.try(f, 1)", "tq.ok(f)", "tq.truthy(f)"}) {
        std::string chunk = std::string("local f = function() quit() end ") + guard;
        EXPECT_EQ(tq_lua_run_source(chunk.c_str(), false), 1) << guard;
    }
    EXPECT_EQ(tq_lua_run_source("tq.expand('${quit()}')", false), 1);
}

TEST_F(ScriptLib, Templates)
{
    struct {
        const char *body, *result;
    } const cases[] = {
        {"return tq.template('v=${x:08x}')({x = 255})", "v=000000ff"},
        {"return tq.template('${t[1]}')({t = {'first'}})", "first"},
        {"return tq.template('${s:upper()}')({s = 'abc'})", "ABC"},
        {"return tq.template('${l}')({l = {'a', 'b'}})", "[a, b]"},
        {"return tq.template('${m}')({m = probe.table})", "{\"z\":1,\"a\":\"two\",\"m\":false}"},
        {"return tq.template('${ {1} }|${ {k = 1} }')({})", "[1]|{\"k\":1}"},
        {"return tq.template('${x:5.1f}|${y:%-3d}|')({x = 2.25, y = 7})", "  2.2|7  |"},
        {"return tq.template('')({})", ""},
        {"return tq.template('a') == tq.template('a')", "true"},
        {"local hidden = 'up' local n = 3 local r = F('${hidden}-${n + 1}-${probe.s}') return r",
         "up-4-text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lua(c.body), c.result) << c.body;
    std::string unclosed = lua("tq.template('a ${b')");
    EXPECT_EQ(unclosed.rfind("ERR:[string \"=stdin\"]", 0), std::string::npos);
    EXPECT_NE(unclosed.find("template: unclosed ${ in a ${b"), std::string::npos) << unclosed;
    EXPECT_EQ(lua("tq.template('a ${1 +}')"),
              "ERR:stdin:1: template: in '${1 +}': unexpected symbol near ')'");
}

// Format slots follow printf conversions; Python's % operator is an
// independent implementation of the same conversions.
TEST_F(ScriptLib, FormatSlotsAgreeWithPythonPercentFormatting)
{
    const char python[] = "/usr/bin/python3";
    if (access(python, X_OK) != 0)
        GTEST_SKIP() << "no " << python;
    struct {
        const char *spec, *value;  // the value is a literal in both languages
    } const cases[] = {
        {"08x", "255"}, {"x", "48879"},     {"X", "48879"},    {"#x", "255"},     {"o", "8"},
        {"5d", "42"},   {"-5d", "42"},      {"+d", "42"},      {"%i", "-7"},      {"05d", "-7"},
        {" d", "7"},    {"e", "3.14159"},   {".3f", "2.5"},    {"10.2f", "-0.5"}, {"g", "1e10"},
        {"G", "1e-10"}, {"E", "12345.678"}, {"s", "'ab'"},     {"-6s", "'ab'"},   {"6s", "'ab'"},
        {"c", "65"},    {".0f", "2.5"},     {"+.2e", "0.001"},
    };
    tqtest::TempDir dir;
    std::string in = dir.file("cases.txt"), out = dir.file("answers.txt");
    {
        std::ofstream f(in);
        for (const auto &c : cases)
            f << (c.spec[0] == '%' ? c.spec + 1 : c.spec) << "\t" << c.value << "\n";
    }
    std::string cmd = std::string(python) +
                      " -c \"import sys\n"
                      "with open(sys.argv[1]) as f, open(sys.argv[2], 'w') as o:\n"
                      "  for line in f:\n"
                      "    spec, v = line.rstrip('\\n').split('\\t')\n"
                      "    o.write(repr(('%' + spec) % eval(v)) + '\\n')\" " +
                      in + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream answers(out);
    for (const auto &c : cases) {
        std::string want;
        ASSERT_TRUE(std::getline(answers, want)) << c.spec;
        std::string slot = std::string("${") + c.value + ":" + c.spec + "}";
        std::string got = expand(slot.c_str());
        // Python writes the answer as its repr: quotes around the text.
        EXPECT_EQ("'" + got + "'", want) << slot;
    }
}

TEST_F(ScriptLib, LogpointMessages)
{
    char msg[128];
    ASSERT_EQ(alias_add_user("hexword", "probe.u", msg, sizeof msg), 0) << msg;
    EXPECT_EQ(expand("Ticks=${$value:08x}", {val_int(26)}), "Ticks=0000001a");
    EXPECT_EQ(expand("v=$value a=${addr} s=$size", {val_int(26), val_int(4096), val_int(2)}),
              "v=0x1a a=0x1000 s=2");
    EXPECT_EQ(expand("u=${probe.u} w=$hexword p=${$hexword + 1}"), "u=0x1f w=0x1f p=32");
    EXPECT_EQ(expand("${probe.u:d}"), "31");
    EXPECT_EQ(expand("cost $5 and $ {x}"), "cost $5 and $ {x}");
    EXPECT_EQ(expand("${value == 1 && 'one' || 'other'}", {val_int(1)}), "one");
    EXPECT_EQ(expand("${'a&&b' .. \"!\"}"), "a&&b!");
    // A broken template gives its message in place of the text.
    EXPECT_NE(expand("${1 +}").find("template:"), std::string::npos);
    EXPECT_NE(expand("x ${").find("unclosed"), std::string::npos);
    EXPECT_EQ(expand("${probe.broken}"), "in '${probe.broken}': probe.broken: cannot be read");
    alias_remove("hexword", msg, sizeof msg);
}

// A slot's text is scanned once however long it is: the body, its white
// space and a colon whose tail is no format. An interrupt ends a long
// expansion and stays raised for the script that runs the machine.
TEST_F(ScriptLib, LongSlots)
{
    const std::string as(80000, 'a'), zeros(80000, '0'), blanks(40000, ' ');
    struct {
        std::string slot, result;
    } const cases[] = {
        {"${'" + as + "'}", as},
        {"<${#'" + as + "'}>", "<80000>"},
        {"${" + blanks + "1 +" + blanks + "1" + blanks + "}", "2"},
        {"${'x:' .. '" + zeros + "'}", "x:" + zeros},
        {"${$value .. ':" + zeros + "z'}", "7:" + zeros + "z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expand(c.slot.c_str(), {val_int(7)}), c.result) << c.slot.substr(0, 12);

    tq_lua_interrupt();
    std::string stopped = expand(("${'" + as + "' .. '" + as + "'}").c_str());
    EXPECT_EQ(stopped.rfind("ERROR:", 0), 0u) << stopped.substr(0, 40);
    EXPECT_TRUE(tq_lua_interrupt_take());
}

// Any number of slots and "$" words fill a template; a failing one is named
// as it was typed, without the code it was compiled to.
TEST_F(ScriptLib, ManySlots)
{
    char msg[128];
    ASSERT_EQ(alias_add_user("hexword", "probe.u", msg, sizeof msg), 0) << msg;
    const int count = 10000;
    std::string slots, dollars, slots_want, dollars_want;
    for (int i = 1; i <= count; i++) {
        slots += "${" + std::to_string(i) + " * 2},";
        slots_want += std::to_string(i * 2) + ",";
        dollars += "$hexword ";
        dollars_want += "0x1f ";
    }
    EXPECT_EQ(expand(slots.c_str()), slots_want);
    EXPECT_EQ(expand(dollars.c_str()), dollars_want);
    EXPECT_EQ(lua("return tq.template([[" + slots + "]])({}) == [[" + slots_want + "]]"), "true");

    struct {
        std::string text, message;
    } const cases[] = {
        {dollars + "$nosuch $hexword", "'$nosuch' is not an alias, a variable or a hex number"},
        {dollars + "${nosuch.x} $hexword",
         "in '${nosuch.x}': attempt to index a nil value (global 'nosuch')"},
        {dollars + "${'x':d}",
         "in '${'x':d}': bad argument #2 to 'format' (number expected, got string)"},
        {dollars + "${1 +}", "template: in '${1 +}': unexpected symbol near ')'"},
        {"${$100000000 + 1}",
         "in '${$100000000 + 1}': '$100000000' is too large for a 32-bit address"},
        // A long slot is named by its start.
        {"${nosuch.x .. '" + std::string(100, 'a') + "'}",
         "in '${nosuch.x .. '" + std::string(42, 'a') +
             "...': attempt to index a nil value (global 'nosuch')"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expand(c.text.c_str()), c.message) << c.message;
    EXPECT_EQ(lua("return select(2, pcall(F, '${nosuch.y}'))"),
              "in '${nosuch.y}': attempt to index a nil value (global 'nosuch')");
    alias_remove("hexword", msg, sizeof msg);
}

TEST_F(ScriptLib, Conditions)
{
    char msg[128];
    // A name no CPU registers as a built-in alias, whatever booted before.
    EXPECT_EQ(lua("level = 5 return tostring(tq.condition('level == 5')())"), "true");
    EXPECT_FALSE(tq_lua_eval_condition("$level == 0"));  // no alias: the global
    ASSERT_EQ(alias_add_user("level", "probe.n", msg, sizeof msg), 0) << msg;
    EXPECT_TRUE(tq_lua_eval_condition("$level == 7"));  // the alias, added after compiling
    EXPECT_TRUE(tq_lua_eval_condition("level == 5"));   // the bare name stays the global
    EXPECT_TRUE(tq_lua_eval_condition("$level != 1 && !(probe.flag == false) || false"));
    EXPECT_TRUE(tq_lua_eval_condition("probe.s == 'a&&b' || probe.s == 'text'"));
    EXPECT_FALSE(tq_lua_eval_condition("probe.s == '!'"));
    alias_remove("level", msg, sizeof msg);

    // Truth: "" and {} are true, 0 and none are not.
    EXPECT_TRUE(tq_lua_eval_condition("''"));
    EXPECT_TRUE(tq_lua_eval_condition("{}"));
    EXPECT_FALSE(tq_lua_eval_condition("0"));
    EXPECT_FALSE(tq_lua_eval_condition("tq.none"));
    EXPECT_FALSE(tq_lua_eval_condition("nil"));
    // What cannot be evaluated stops.
    EXPECT_TRUE(tq_lua_eval_condition("probe.broken == 1"));
    EXPECT_TRUE(tq_lua_eval_condition("no_such_thing.x"));

    value_t bad = tq_lua_check_condition("1 +");
    ASSERT_EQ(bad.kind, (uint32_t)VK_ERROR);
    EXPECT_STREQ(bad.err, "invalid breakpoint condition '1 +': unexpected symbol near ')'");
    value_free(&bad);
    EXPECT_EQ(tq_lua_check_condition("$pc >= 0x400").kind, (uint32_t)VK_NONE);
    // Compiled once; a failure is not kept.
    EXPECT_EQ(lua("return tq.condition('1 < 2') == tq.condition('1 < 2')"), "true");
    EXPECT_EQ(lua("return select('#', tq.condition('1 <'))"), "2");
}

}  // namespace
