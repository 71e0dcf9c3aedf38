// The module tq: values crossing between Lua and the object tree, node
// userdata, method calls with positional and named arguments, and the
// errors a script sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/object/obj_node.h"
#include "core/shell/tq_lua.h"
#include "shell_probe.h"

namespace {

using shelltest::Fixture;

class TqModule : public Fixture {};

// Each kind read from the tree and written back through Lua arrives as the
// same value.
TEST_F(TqModule, EveryKindRoundTrips)
{
    struct {
        const char *read;  // Lua expression over the probe
        const char *text;  // its tostring
    } const reads[] = {
        {"probe.n", "7"},
        {"math.type(probe.u) .. ' ' .. probe.u", "integer 31"},
        {"probe.f", "1.5"},
        {"probe.s", "text"},
        {"probe.flag", "true"},
        {"probe.mode", "fast"},
        {"type(probe.raw) .. #probe.raw", "string2"},
        {"probe.table", "{\"z\":1,\"a\":\"two\",\"m\":false}"},
        {"tq.is_node(probe) and tostring(probe)", "probe"},
        {"type(probe.items) .. #probe.items", "table0"},
    };
    for (const auto &r : reads)
        EXPECT_EQ(lua(std::string("return ") + r.read), r.text) << r.read;

    // Written back as read: the slots hold equal values.
    for (const char *name : {"n", "u", "f", "s", "flag", "mode", "raw", "table"}) {
        std::string body = std::string("probe.") + name + " = probe." + name + " return 'ok'";
        EXPECT_EQ(lua(body), "ok") << name;
    }
    EXPECT_EQ(probe::slots[probe::N].i, 7);
    EXPECT_EQ(probe::slots[probe::U].u, 0x1Fu);
    EXPECT_EQ(probe::slots[probe::MODE].en.index, 1);
    ASSERT_EQ(probe::slots[probe::RAW].kind, (uint32_t)VK_BYTES);
    EXPECT_EQ(probe::slots[probe::RAW].bytes.len, 2u);
    ASSERT_EQ(probe::slots[probe::TABLE].kind, (uint32_t)VK_MAP);
    EXPECT_STREQ(probe::slots[probe::TABLE].map.entries[0].key, "z");

    // Strings assigned to a bytes attribute keep every byte, NUL included.
    EXPECT_EQ(lua("probe.raw = 'A\\0B' return #probe.raw"), "3");
    EXPECT_EQ(std::memcmp(probe::slots[probe::RAW].bytes.data, "A\0B", 3), 0);
    EXPECT_EQ(lua("probe.mode = 'turbo' return probe.mode"), "turbo");
    EXPECT_EQ(lua("probe.items = {1, 'a', true, 2.5, {x = 1}} return tq.str(probe.items)"),
              "[1, a, true, 2.5, {\"x\":1}]");
    EXPECT_EQ(lua("probe.f = 3 return probe.f"), "3.0");

    // Through a method, every Lua kind becomes an engine value and comes back.
    EXPECT_EQ(lua("local r = probe.echo(1, -2.5, 'x', false, tq.none, {}, tq.bytes('AB'), probe) "
                  "return #r .. ' ' .. tostring(r[5] == tq.none) .. ' ' .. type(r[6]) .. ' ' .. "
                  "r[7] .. ' ' .. tostring(r[8])"),
              "8 true table AB probe");
}

TEST_F(TqModule, EngineValuesBecomeLuaValues)
{
    value_t items[4] = {val_none(), val_error("bad item"), val_enum(9, probe::mode_labels, 3),
                        val_object(emu())};
    value_t *array = static_cast<value_t *>(std::malloc(sizeof items));
    std::memcpy(array, items, sizeof items);
    value_free(&probe::slots[probe::ITEMS]);
    probe::slots[probe::ITEMS] = val_list(array, 4);
    EXPECT_EQ(lua("local l = probe.items return tostring(l[1] == tq.none) .. ' ' .. "
                  "(getmetatable(l[2]) == nil and 'plain' or l[2].kind .. ':' .. l[2].text)"),
              "true error:bad item");
    // An out-of-range enum index reads as its number; the root's path is "".
    EXPECT_EQ(lua("local l = probe.items return l[3] .. '|' .. tostring(l[4]) .. '|'"), "9||");
}

TEST_F(TqModule, MapsKeepTheEngineOrder)
{
    EXPECT_EQ(lua("local keys = {} for k in pairs(probe.table) do keys[#keys + 1] = k end "
                  "return table.concat(keys, ',')"),
              "z,a,m");
    // A key added in Lua is dropped and a key set to nil is skipped.
    EXPECT_EQ(lua("local t = probe.table t.new = 1 t.a = nil probe.table = t "
                  "return tostring(probe.table)"),
              "{\"z\":1,\"m\":false}");
    // A table built in Lua is a map in its own iteration order.
    EXPECT_EQ(lua("probe.table = {only = 'x'} return tostring(probe.table)"), "{\"only\":\"x\"}");
    // Empty tables are empty lists, tagged or not.
    EXPECT_EQ(lua("probe.items = tq.map({}) return #probe.items .. type(probe.items)"), "0table");
    EXPECT_EQ(probe::slots[probe::ITEMS].kind, (uint32_t)VK_LIST);
}

TEST_F(TqModule, ConversionAndPathErrors)
{
    struct {
        const char *body, *error;
    } const cases[] = {
        {"probe.items = {1, 2, x = 3}", "a table argument must be a sequence or have string keys"},
        {"probe.items = {print}", "a function cannot be passed to the object tree"},
        {"probe.items = {coroutine.create(print)}", "a thread cannot be passed to the object tree"},
        {"probe.n = probe.echo", "'probe.echo' is a method, not a value"},
        {"probe.n = probe.broken", "probe.broken: cannot be read"},
        {"return probe.broken", "probe.broken: cannot be read"},
        {"probe.nothing = 1", "no such path 'probe.nothing'"},
        {"return probe.nothing", "no such path 'probe.nothing'"},
        {"probe.echo = 1", "'probe.echo' is not an attribute"},
        {"return probe['a\"b']", "'probe' cannot be indexed with a string"},
        {"return probe[{}]", "'probe' cannot be indexed with a table"},
        {"return probe[1.5]", "'probe' cannot be indexed with a number"},
        {"return probe[string.rep('x', 600)]", "path too long under 'probe'"},
        {"probe()", "'probe' is not a method"},
        {"return #probe", "'probe' has no length"},
        {"probe.fail()", "probe.fail: refused"},
        {"probe.pick(1, 2, 3, 4)", "probe.pick: too many arguments (got 4, want 3)"},
        {"probe.echo(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)", "too many arguments"},
        {"return tq.fmt('no.where')", "no such path 'no.where'"},
    };
    for (const auto &c : cases) {
        std::string got = lua(c.body);
        EXPECT_EQ(got, std::string("ERR:") + c.error) << c.body;
    }
    // Sixteen positional arguments are the most a call takes.
    EXPECT_EQ(lua("return #probe.echo(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"), "16");
    // A wrong type gives the tree's own coercion message, as a tq.error.
    std::string wrong = lua("probe.n = 'abc'");
    EXPECT_EQ(wrong.rfind("ERR:", 0), 0u) << wrong;
    EXPECT_NE(wrong.find("n"), std::string::npos);
    EXPECT_EQ(lua("local ok, e = pcall(function() probe.n = {} end) "
                  "return getmetatable(e) == nil and 'plain' or e.kind"),
              "error");
    EXPECT_EQ(lua("probe.ro = 2"), "ERR:'ro' is read-only");
    std::string width = lua("return tq.bytes(1, 9)");
    EXPECT_NE(width.find("bad argument #2 to 'bytes' (width must be 1..8)"), std::string::npos);
    // Nothing changed.
    EXPECT_EQ(probe::slots[probe::N].i, 7);
}

TEST_F(TqModule, NodesResolveAgainAtEveryAccess)
{
    static const obj_class_t empty = {.name = "Temp", .doc = "temporary"};
    obj_node_t *temp = obj_new(&empty, nullptr, "temp_node");
    obj_attach(emu(), temp);
    EXPECT_EQ(lua("held = temp_node return tostring(held == tq.node('temp_node'))"), "true");
    obj_free(temp);
    EXPECT_EQ(lua("return held.x"), "ERR:no such path 'temp_node.x'");
    EXPECT_EQ(lua("return tq.list(held)"), "ERR:no such path 'temp_node'");

    // A method read without calling is a node; calling it runs it.
    EXPECT_EQ(lua("local m = probe.echo return tostring(tq.is_node(m)) .. ' ' .. tostring(m) .. "
                  "' ' .. #m(1, 2)"),
              "true probe.echo 2");
    // Keyed elements are reached by name, integers index collections.
    EXPECT_EQ(lua("return tostring(log.category.cpu)"), "log.category[\"cpu\"]");
    EXPECT_EQ(lua("local l = tq.list(probe.parts) return #probe.parts .. #l .. tostring(l[2])"),
              "22probe[1]");
    EXPECT_EQ(lua("return probe.parts[0].id + probe.parts[1].id"), "21");
    EXPECT_EQ(lua("return #log.category"), "ERR:'log.category' has no length");
    EXPECT_EQ(lua("return tq.path(shell) .. tq.fmt('probe.u')"), "shell0x1f");
}

TEST_F(TqModule, NamedAndPositionalArguments)
{
    EXPECT_EQ(lua("return tostring(probe.pick(1, {c = 9}))"), "{\"a\":1,\"b\":null,\"c\":9}");
    EXPECT_EQ(lua("return tostring(probe.pick(1, tq.map({path = '/'})))"),
              "{\"a\":1,\"b\":{\"path\":\"/\"},\"c\":3}");
    EXPECT_EQ(lua("return tostring(probe.pick(1, {2, 3}))"), "{\"a\":1,\"b\":[2,3],\"c\":3}");
    std::string undeclared = lua("return probe.pick(1, {path = '/'})");
    EXPECT_NE(undeclared.find("path"), std::string::npos) << undeclared;
    EXPECT_EQ(undeclared.rfind("ERR:probe.pick", 0), 0u) << undeclared;
    // The bytes rule applies by position and by name.
    EXPECT_EQ(lua("return probe.size_of('A\\0C')"), "3");
    EXPECT_EQ(lua("return probe.size_of({data = 'AB'})"), "2");
    EXPECT_EQ(lua("return probe.size_of(tq.bytes(0x12345678, 3))"), "3");
}

TEST_F(TqModule, ByteStringsAndModuleFunctions)
{
    EXPECT_EQ(lua("return tostring(tq.bytes(0x1234, 2))"), "1234");
    EXPECT_EQ(lua("local b = tq.bytes('AB') return #b .. ' ' .. tostring(b)"), "2 4142");
    EXPECT_EQ(lua("return tostring(tq.bytes(-1, 1))"), "ff");
    EXPECT_EQ(lua("return table.concat({tq._kind(''), tq._kind('probe.n'), "
                  "tq._kind('probe.echo'), tq._kind('probe.parts'), "
                  "tostring(tq._kind('nope'))}, ',')"),
              "object,attr,method,child,nil");
    EXPECT_EQ(lua("return table.concat({math.type(tq._literal('0x10')), tq._literal('0x10'), "
                  "tostring(tq._literal('word')), tostring(tq._literal('none')), "
                  "tostring(tq._literal('1x'))}, ',')"),
              "integer,16,nil,nil,nil");
    EXPECT_EQ(lua("return table.concat({tostring(tq._template_slot('probe.note', 0)), "
                  "tostring(tq._template_slot('probe.note', -1, 'msg')), "
                  "tostring(tq._template_slot('probe.echo', 5)), "
                  "tostring(tq._template_slot('probe.n', 0))}, ',')"),
              "true,true,false,false");
    EXPECT_EQ(lua("return tq._command('pk') .. ' ' .. tostring(tq._command('nothing'))"),
              "probe.echo nil");
    EXPECT_EQ(lua("return tq.list({1})[1]"), "1");

    // Printing: node values print their tree text, other values through the
    // result printer, values that cannot cross as their text.
    tqtest::console_clear();
    ASSERT_EQ(tq_lua_run_source("tq._print_values(nil, 5, probe.s, probe.echo)", false), 0)
        << shelltest::last_report;
    EXPECT_EQ(tqtest::console_text(), "5\ntext\nprobe.echo\n");
    tqtest::console_clear();
    ASSERT_EQ(tq_lua_run_source("tq._show('probe.u') tq._call_show('probe.echo', 1, 'a')", false),
              0);
    EXPECT_EQ(tqtest::console_text(), "0x1f\n[1, \"a\"]\n");
    EXPECT_EQ(lua("tq._show('no.where')"), "ERR:unknown command or path 'no.where'");
    EXPECT_EQ(lua("tq._call_show('probe.n')"), "ERR:no such method 'probe.n'");
}

}  // namespace
