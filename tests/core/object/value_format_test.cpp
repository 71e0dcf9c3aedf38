#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/object/obj_node.h"
#include "core/object/value_format.h"
#include "json_test_util.h"

namespace {

using jsontest::owned_value;
using jsontest::render;

const char *const labels3[] = {"off", "on", "auto"};

value_t with(value_t v, uint8_t width, uint16_t flags)
{
    v.width = width;
    v.flags = flags;
    return v;
}

std::vector<uint8_t> counting_bytes(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

std::string hex_digits(const std::vector<uint8_t> &b, size_t n)
{
    return jsontest::hex_of(reinterpret_cast<const char *>(b.data()), n);
}

value_t list_of(std::vector<value_t> items)
{
    value_t *arr = nullptr;
    size_t count = 0, cap = 0;
    for (value_t &v : items)
        value_list_append(&arr, &count, &cap, v);
    return val_list(arr, count);
}

value_t map_of(std::vector<std::pair<const char *, value_t>> entries)
{
    value_map_builder_t *b = value_map_builder_new();
    for (auto &e : entries)
        value_map_builder_put(b, e.first, e.second);
    return value_map_builder_finish(b);
}

struct style_case {
    const char *what;
    value_t value;
    std::string out[6];  // plain, display, literal, cell, json, typed json
};

void check(style_case &c)
{
    owned_value v(c.value);
    for (int style = 0; style < 6; style++)
        EXPECT_EQ(render(v.v, style), c.out[style]) << c.what << ", style " << style;
}

TEST(ValueStyle, ScalarsInEveryStyle)
{
    const double inf = 1.0 / 0.0;
    std::vector<style_case> cases = {
        {"none", val_none(), {"", "", "null", "-", "null", "null"}},
        {"bool", val_bool(1), {"true", "true", "true", "true", "true", "true"}},
        {"int", val_int(-42), {"-42", "-42", "-42", "-42", "-42", "-42"}},
        // A narrow hex int shows its own bytes; JSON keeps the number.
        {"hex int width 2",
         with(val_int(-1), 2, VF_HEX),
         {"0xffff", "0xffff", "0xffff", "0xffff", "-1", "-1"}},
        {"hex int width 8",
         with(val_int(-1), 8, VF_HEX),
         {"0xffffffffffffffff", "0xffffffffffffffff", "0xffffffffffffffff", "0xffffffffffffffff",
          "-1", "-1"}},
        {"hex int width 1",
         with(val_int(0x1234), 1, VF_HEX),
         {"0x34", "0x34", "0x34", "0x34", "4660", "4660"}},
        {"uint",
         val_uint(4, 4000000000u),
         {"4000000000", "4000000000", "4000000000", "4000000000", "4000000000", "4000000000"}},
        {"hex uint",
         with(val_uint(1, 255), 1, VF_HEX),
         {"0xff", "0xff", "0xff", "0xff", "\"0xff\"", "\"0xff\""}},
        // A uint is never masked to its width.
        {"hex uint wider than width",
         with(val_uint(1, 0x1ff), 1, VF_HEX),
         {"0x1ff", "0x1ff", "0x1ff", "0x1ff", "\"0x1ff\"", "\"0x1ff\""}},
        // The value printer shows the value; hiding it is the shell's business.
        {"sensitive hex uint",
         with(val_uint(2, 0xbeef), 2, VF_HEX | VF_SENSITIVE),
         {"0xbeef", "0xbeef", "0xbeef", "0xbeef", "\"0xbeef\"", "\"0xbeef\""}},
        {"dec int", with(val_int(10), 8, VF_DEC), {"10", "10", "10", "10", "10", "10"}},
        {"float", val_float(0.1), {"0.1", "0.1", "0.1", "0.1", "0.1", "0.1"}},
        {"float %g", val_float(1e20), {"1e+20", "1e+20", "1e+20", "1e+20", "1e+20", "1e+20"}},
        {"infinity", val_float(inf), {"inf", "inf", "inf", "inf", "null", "null"}},
        {"minus infinity", val_float(-inf), {"-inf", "-inf", "-inf", "-inf", "null", "null"}},
        {"string with quote and tab",
         val_str("a\"b\tc"),
         {"a\"b\tc", "a\"b\tc", "\"a\"b\tc\"", "a\"b\tc", "\"a\\\"b\\tc\"", "\"a\\\"b\\tc\""}},
        {"empty string", val_str(""), {"", "", "\"\"", "", "\"\"", "\"\""}},
        {"bytes",
         val_bytes("\xde\xad\x01", 3),
         {"dead01", "0xdead01", "0xdead01", "0xdead01", "\"0xdead01\"", "\"0xdead01\""}},
        {"empty bytes", val_bytes(nullptr, 0), {"", "0x", "0x", "0x", "\"0x\"", "\"0x\""}},
        {"enum",
         val_enum(1, labels3, 3),
         {"on", "on", "\"on\"", "on", "\"on\"", "{\"enum\":\"on\",\"index\":1}"}},
        {"enum past its labels",
         val_enum(5, labels3, 3),
         {"<enum:5>", "<enum:5>", "enum:5", "enum:5", "5", "{\"enum\":null,\"index\":5}"}},
        {"negative enum",
         val_enum(-1, labels3, 3),
         {"<enum:-1>", "<enum:-1>", "enum:-1", "enum:-1", "-1", "{\"enum\":null,\"index\":-1}"}},
        {"enum without labels",
         val_enum(0, nullptr, 0),
         {"<enum:0>", "<enum:0>", "enum:0", "enum:0", "0", "{\"enum\":null,\"index\":0}"}},
        {"error",
         val_error("bad \"x\"\n"),
         {"<error: bad \"x\"\n>", "<error: bad \"x\"\n>", "<error>", "<error: bad \"x\"\n>",
          "\"<error: bad \\\"x\\\"\\n>\"", "{\"error\":\"bad \\\"x\\\"\\n\"}"}},
        {"empty error",
         val_error("%s", ""),
         {"<error: >", "<error: >", "<error>", "<error: >", "\"<error: >\"",
          "{\"error\":\"unknown\"}"}},
    };
    value_t any = val_none();
    any.kind = VK_ANY;
    cases.push_back({"declaration-only kind", any, {"<?>", "<?>", "<?>", "<?>", "null", "null"}});
    value_t odd = val_none();
    odd.kind = 99;
    cases.push_back({"unknown kind", odd, {"<?>", "<?>", "<?>", "<?>", "null", "null"}});
    for (auto &c : cases)
        check(c);
}

TEST(ValueStyle, NullValueAndUnknownStyle)
{
    std::string out[6] = {"", "", "", "", "null", "null"};
    for (int style = 0; style < 6; style++) {
        textbuf_t tb = {};
        value_style(nullptr, style, &tb);
        EXPECT_EQ(tb.buf ? std::string(tb.buf) : "", out[style]);
        textbuf_free(&tb);
    }
    owned_value b(val_bytes("\x01", 1));
    EXPECT_EQ(render(b.v, 9), "01");  // out-of-range styles render plain
    EXPECT_EQ(render(b.v, -1), "01");
    value_style(&b.v, VALUE_STYLE_JSON, nullptr);
}

TEST(ValueStyle, BytesInlineStylesStopAfter64)
{
    std::vector<uint8_t> raw = counting_bytes(100);
    owned_value v(val_bytes(raw.data(), raw.size()));
    std::string all = hex_digits(raw, 100), head = hex_digits(raw, 64);
    EXPECT_EQ(render(v.v, 0), all);
    EXPECT_EQ(render(v.v, 1), "0x" + all);
    EXPECT_EQ(render(v.v, 2), "0x" + head + " ...36 more");
    EXPECT_EQ(render(v.v, 3), "0x" + head + " ...36 more");
    EXPECT_EQ(render(v.v, 4), "\"0x" + all + "\"");
    EXPECT_EQ(render(v.v, 5), "\"0x" + all + "\"");
    std::vector<uint8_t> raw64 = counting_bytes(64);
    owned_value exact(val_bytes(raw64.data(), raw64.size()));
    EXPECT_EQ(render(exact.v, 2), "0x" + hex_digits(raw64, 64));
}

TEST(ValueStyle, ListsAndMapsNestStylesAsDocumented)
{
    std::vector<style_case> cases = {
        // Plain items stay plain; displayed items are literals.
        {"list",
         list_of({val_int(1), val_str("a b"), val_none(), list_of({val_int(2)})}),
         {"[1, a b, , [2]]", "[1, \"a b\", null, <list:1>]", "<list:4>", "<list:4>",
          "[1,\"a b\",null,[2]]", "[1,\"a b\",null,[2]]"}},
        {"empty list", list_of({}), {"[]", "[]", "<list:0>", "<list:0>", "[]", "[]"}},
        // Maps print as JSON even in the plain styles, in entry order.
        {"map",
         map_of({{"zeta", val_str("v\t")},
                 {"k\"", val_enum(2, labels3, 3)},
                 {"alpha", with(val_uint(1, 10), 1, VF_HEX)}}),
         {"{\"zeta\":\"v\\t\",\"k\\\"\":\"auto\",\"alpha\":\"0xa\"}",
          "{\"zeta\":\"v\\t\",\"k\\\"\":\"auto\",\"alpha\":\"0xa\"}", "<map:3>", "<map:3>",
          "{\"zeta\":\"v\\t\",\"k\\\"\":\"auto\",\"alpha\":\"0xa\"}",
          "{\"zeta\":\"v\\t\",\"k\\\"\":{\"enum\":\"auto\",\"index\":2},\"alpha\":\"0xa\"}"}},
        {"list holding a map",
         list_of({map_of({{"e", val_error("x")}}), val_float(NAN)}),
         {"[{\"e\":\"<error: x>\"}, nan]", "[<map:1>, nan]", "<list:2>", "<list:2>",
          "[{\"e\":\"<error: x>\"},null]", "[{\"e\":{\"error\":\"x\"}},null]"}},
    };
    for (auto &c : cases)
        check(c);

    // A NULL key is written as an empty string.
    auto *entries = static_cast<value_map_entry_t *>(std::calloc(1, sizeof(value_map_entry_t)));
    entries[0].value = val_int(1);
    value_t m = val_map(entries, 1);
    EXPECT_EQ(render(m, VALUE_STYLE_JSON), "{\"\":1}");
    value_free(&m);
}

TEST(ValueStyle, ObjectsShowClassNameAndPath)
{
    static const obj_class_t widget_class = {.name = "widget"};
    static const obj_class_t nameless_class = {};
    obj_node_t *top = obj_new_child(emu(), &widget_class, nullptr, "top", nullptr, 0);
    obj_node_t *w = obj_new_child(top, &widget_class, nullptr, "w\"1", nullptr, 0);
    obj_node_t *anon = obj_new(&nameless_class, nullptr, nullptr);
    ASSERT_TRUE(top && w && anon);
    std::vector<style_case> cases = {
        {"attached object",
         val_object(w),
         {"<object>", "<object>", "<widget:w\"1>", "<widget>", "\"<object>\"",
          "{\"object\":\"widget\",\"name\":\"w\\\"1\",\"path\":\"top.w\\\"1\"}"}},
        {"detached nameless object",
         val_object(anon),
         {"<object>", "<object>", "<object:>", "<object>", "\"<object>\"",
          "{\"object\":\"object\",\"name\":\"\",\"path\":\"\"}"}},
        {"no node",
         val_object(nullptr),
         {"<object>", "<object>", "<object:>", "<object>", "\"<object>\"",
          "{\"object\":\"object\",\"name\":\"\",\"path\":\"\"}"}},
    };
    for (auto &c : cases)
        check(c);
    obj_free(anon);
    obj_free_tree(top);
}

TEST(ValueFormat, CopiesWhatFitsAndReturnsTheFullLength)
{
    owned_value v(val_str(std::string(100, 'x').c_str()));
    char dst[48];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(value_format(&v.v, VALUE_STYLE_CELL, dst, sizeof dst), 100u);
    EXPECT_EQ(std::string(dst), std::string(47, 'x'));
    EXPECT_EQ(value_format(&v.v, VALUE_STYLE_CELL, nullptr, 0), 100u);
    dst[0] = '#';
    EXPECT_EQ(value_format(&v.v, VALUE_STYLE_LITERAL, dst, 0), 102u);
    EXPECT_EQ(dst[0], '#');  // size 0: nothing written
    EXPECT_EQ(value_format(nullptr, VALUE_STYLE_PLAIN, dst, 1), 0u);
    EXPECT_EQ(dst[0], '\0');
}

}  // namespace
