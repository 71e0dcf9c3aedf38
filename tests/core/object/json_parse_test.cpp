/*
 * Checks json_parse on fixed documents whose exact outcome is known. Most tests are tables:
 * check_all sends each document through parse_canon, which turns the result into one string,
 * either the data in canonical form or "ERR:" with the error text, so a single comparison covers
 * success and failure alike. Where the string can't show enough, tests call json_parse themselves
 * and look at the value's fields, at the untouched output or at the error buffer. Reasons and
 * offsets are compared literally, so rewording a message or moving the point where an error is
 * noticed changes the expectations here.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/object/json.h"
#include "json_test_util.h"

namespace {

using jsontest::owned_value;
using jsontest::parse_canon;

// Canonical form marks the kind by a letter, as in i10 or d1.5, writes strings as "s", hex bytes
// and ";", and puts a comma after each item. Map keys are bare hex, so {"a":[true]} is written
// {61:[t,],}. The document is passed on through c_str(), so a NUL in it would end the text.
struct doc_case {
    std::string doc;
    std::string expect;  // canonical form, or "ERR:" and the error text
};

void check_all(const std::vector<doc_case> &cases)
{
    // EXPECT and not ASSERT, so a failing row does not hide the rows after it.
    for (const auto &c : cases)
        EXPECT_EQ(parse_canon(c.doc.c_str()), c.expect) << "document: " << c.doc;
}

std::string nested(int depth, const std::string &inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Builds the canonical text from the inside out: depth 2 around "i7" gives [[i7,],]. With an empty
// inner the first round has no item to follow with a comma, so depth 2 gives [[],].
std::string nested_canon(int depth, const std::string &inner)
{
    std::string out = inner;
    for (int i = 0; i < depth; i++)
        out = "[" + out + (i == 0 && inner.empty() ? "" : ",") + "]";
    return out;
}

TEST(JsonParse, ValuesMapToKinds)
{
    // The spelling of a number decides its kind, not its value: a dot or an exponent makes a
    // double, so 1e3 is d1000 and not i1000. That is also why -0 loses its sign as an int and -0.0
    // keeps it.
    check_all({
        {"null", "n"},
        {" \t\r\n true \n", "t"},
        {"false", "f"},
        {"10", "i10"},
        {"-0", "i0"},
        {"9223372036854775807", "i9223372036854775807"},
        {"-9223372036854775808", "i-9223372036854775808"},
        {"1.5", "d1.5"},
        {"1e3", "d1000"},
        {"-2E-2", "d-0.02"},
        {"-0.0", "d-0"},
        {"1E+2", "d100"},
        {"\"\"", "s;"},
        {"\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "s61225c2f080c0a0d09;"},
        {"[]", "[]"},
        {"[ 1 , [ ] , { } ]", "[i1,[],{},]"},
        // Members keep document order; keys differing only in case are distinct.
        {"{\"b\":1,\"a\":[true],\"B\":null}", "{62:i1,61:[t,],42:n,}"},
        {"{ \"\" : \"\" }", "{:s;,}"},
    });
}

TEST(JsonParse, StringEscapesAndUnicode)
{
    // The second row walks the UTF-8 length limits: 07ff is the last code in two bytes and 0800
    // the first in three. A pair is joined into one code: d83d de00 gives 0x10000 + 0x3d * 0x400 +
    // 0x200 = 0x1f600, which takes four bytes.
    check_all({
        {"\"\\u00e9\"", "sc3a9;"},
        {"\"\\u00E9\\u0041\\u07ff\\u0800\\uffff\"", "sc3a941dfbfe0a080efbfbf;"},
        {"\"\\ud83d\\ude00\"", "sf09f9880;"},
        {"\"\\uD83D\\uDE00x\"", "sf09f988078;"},
        // Surrogates that are not a pair keep the three-byte form of their value.
        {"\"\\ud800\"", "seda080;"},
        {"\"\\ude00\\ud83d\"", "sedb880eda0bd;"},
        {"\"\\ud800\\u0041\"", "seda08041;"},
        {"\"\\ud800\\n\"", "seda0800a;"},
        // UTF-8 and DEL pass as they are.
        {"\"\xc3\xa9\x7f\xf0\x9f\x98\x80\"", "sc3a97ff09f9880;"},
        // \u0000 ends the text of the string.
        {"\"ab\\u0000cd\"", "s6162;"},
    });
}

TEST(JsonParse, NestingLimitIs32EnclosingContainers)
{
    // What is limited is the number of containers around a value. The innermost of 33 lists has 32
    // around it and passes if empty, but a 7 inside it would have 33. The error points at the
    // value that is too deep: with 32 lists and {"k": before it, that is offset 32 + 5 = 37.
    check_all({
        {nested(33, ""), nested_canon(33, "")},
        {nested(32, "7"), nested_canon(32, "i7")},
        {nested(33, "7"), "ERR:JSON: nested too deeply at offset 33"},
        {nested(33, " 7"), "ERR:JSON: nested too deeply at offset 34"},
        {std::string(32, '[') + "{\"k\":1}" + std::string(32, ']'),
         "ERR:JSON: nested too deeply at offset 37"},
        {nested(2000, ""), "ERR:JSON: nested too deeply at offset 33"},
    });
}

TEST(JsonParse, ErrorsCarryTheReasonAndOffset)
{
    check_all({
        {"", "ERR:JSON: expected a value at offset 0"},
        {"   ", "ERR:JSON: expected a value at offset 3"},
        {"1 2", "ERR:JSON: trailing text after the document at offset 2"},
        {"{} x", "ERR:JSON: trailing text after the document at offset 3"},
        {"1\x01", "ERR:JSON: trailing text after the document at offset 1"},
        {"1\f", "ERR:JSON: trailing text after the document at offset 1"},
        {"[1,]", "ERR:JSON: expected a value at offset 3"},
        {"[1 2]", "ERR:JSON: expected ',' or ']' at offset 3"},
        {"[true", "ERR:JSON: expected ',' or ']' at offset 5"},
        {"[truex]", "ERR:JSON: expected ',' or ']' at offset 5"},
        {"nul", "ERR:JSON: expected a value at offset 0"},
        {"True", "ERR:JSON: expected a value at offset 0"},
        {"{\"a\" 1}", "ERR:JSON: expected ':' at offset 5"},
        {"{\"a\":1 \"b\":2}", "ERR:JSON: expected ',' or '}' at offset 7"},
        {"{\"a\":1,}", "ERR:JSON: expected a string at offset 7"},
        {"{1:2}", "ERR:JSON: expected a string at offset 1"},
        {"{'a':1}", "ERR:JSON: expected a string at offset 1"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "ERR:JSON: key given twice at offset 16"},
        {"{\"a\":}", "ERR:JSON: expected a value at offset 5"},
        {"+1", "ERR:JSON: expected a value at offset 0"},
        {".5", "ERR:JSON: expected a value at offset 0"},
        {"-", "ERR:JSON: expected a value at offset 1"},
        {"[-x]", "ERR:JSON: expected a value at offset 2"},
        {"1.2.3", "ERR:JSON: bad number at offset 0"},
        {"[0, 1-2]", "ERR:JSON: bad number at offset 4"},
        {"1e", "ERR:JSON: bad number at offset 0"},
        {"1e+", "ERR:JSON: bad number at offset 0"},
        {"0x10", "ERR:JSON: trailing text after the document at offset 1"},
        {"9223372036854775808", "ERR:JSON: number out of range at offset 0"},
        {"-9223372036854775809", "ERR:JSON: number out of range at offset 0"},
        {"[1e999]", "ERR:JSON: number out of range at offset 1"},
        {"\"abc", "ERR:JSON: unterminated string at offset 4"},
        {"\"a\tb\"", "ERR:JSON: control character in string at offset 2"},
        {"\"a\nb\"", "ERR:JSON: control character in string at offset 2"},
        {"\"\\x41\"", "ERR:JSON: bad escape at offset 2"},
        {"\"\\'\"", "ERR:JSON: bad escape at offset 2"},
        {"\"\\", "ERR:JSON: bad escape at offset 2"},
        {"\"\\u12\"", "ERR:JSON: bad \\u escape at offset 3"},
        {"\"\\u12", "ERR:JSON: bad \\u escape at offset 3"},
        {"\"\\uD83D\\u12\"", "ERR:JSON: bad \\u escape at offset 9"},
        {"\"\\uzzzz\"", "ERR:JSON: bad \\u escape at offset 3"},
        {"\xef\xbb\xbf{}", "ERR:JSON: expected a value at offset 0"},
        {"NaN", "ERR:JSON: expected a value at offset 0"},
        {"[Infinity]", "ERR:JSON: expected a value at offset 1"},
    });
}

// Where this reader and RFC 8259 part ways, on purpose.
TEST(JsonParse, DifferencesFromRfc8259)
{
    // These rows pin the differences that the oracle test tolerates when it compares with Python.
    // If the reader becomes stricter or looser, has_non_rfc_number and the list of accepted
    // differences there need the same change.
    check_all({
        // Number spans go to strtoll/strtod: leading zeros and a bare
        // trailing dot are accepted.
        {"007", "i7"},
        {"-01", "i-1"},
        {"00.5", "d0.5"},
        {"1.", "d1"},
        {"1.e2", "d100"},
        // Integers are 64-bit; floats must be finite normal doubles (strtod's
        // range error covers overflow and underflow, subnormals included).
        {"18446744073709551616", "ERR:JSON: number out of range at offset 0"},
        {"1e-400", "ERR:JSON: number out of range at offset 0"},
        {"1e-310", "ERR:JSON: number out of range at offset 0"},
        // At most 32 enclosing containers (checked above) and unique keys.
        {"{\"a\":1,\"a\":1}", "ERR:JSON: key given twice at offset 10"},
        // Lone surrogates are kept (three-byte form), not rejected.
        {"\"\\udc00\"", "sedb080;"},
        // Bytes are not checked for UTF-8.
        {"\"\xff\xfe\"", "sfffe;"},
        // A byte-order mark is not skipped (checked above); \u0000 ends a
        // string (checked above).
    });
}

TEST(JsonParse, ReadsTheRfcImageExample)
{
    const char *doc = "{\n"
                      "  \"Image\": {\n"
                      "    \"Width\":  800,\n"
                      "    \"Height\": 600,\n"
                      "    \"Title\":  \"View from 15th Floor\",\n"
                      "    \"Thumbnail\": {\n"
                      "      \"Url\":    \"http://www.example.com/image/481989943\",\n"
                      "      \"Height\": 125,\n"
                      "      \"Width\":  100\n"
                      "    },\n"
                      "    \"Animated\" : false,\n"
                      "    \"IDs\": [116, 943, 234, 38793]\n"
                      "  }\n"
                      "}";
    value_t v;
    // Also shows that a caller who doesn't want the error text may pass a null buffer of size 0.
    ASSERT_TRUE(json_parse(doc, &v, nullptr, 0));
    owned_value hold(v);
    // This pointer, like url and ids below, is used while v is alive, and is tested before it is
    // followed, because a key that isn't found would otherwise crash the test.
    const value_t *image = value_map_get(&v, "Image");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->kind, VK_MAP);
    EXPECT_EQ(image->map.count, 6u);
    // Entry 2 is the third member in the text, so this checks document order and not just
    // presence.
    EXPECT_STREQ(image->map.entries[2].key, "Title");
    const value_t *url = value_map_get(value_map_get(image, "Thumbnail"), "Url");
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url->s, "http://www.example.com/image/481989943");
    const value_t *ids = value_map_get(image, "IDs");
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->list.count, 4u);
    EXPECT_EQ(ids->list.items[3].i, 38793);
    // Even a small number such as 38793 gets the full width of 8 bytes.
    EXPECT_EQ(ids->list.items[3].width, 8);
}

TEST(JsonParse, FailureLeavesOutputAloneAndErrorBufferBounded)
{
    value_t out = val_int(77);
    // Room for 23 characters and the terminator, less than the message needs, so the text is cut
    // in the middle and must still be terminated.
    char err[24];
    // The text breaks off with a list, a map and an inner list half built, so the reader has to
    // drop all of them without having touched out.
    EXPECT_FALSE(json_parse("[1, {\"a\": [\"x\", 2,", &out, err, sizeof err));
    EXPECT_EQ(out.kind, VK_INT);
    EXPECT_EQ(out.i, 77);
    EXPECT_STREQ(err, "JSON: expected a value ");  // cut to the buffer
    // A successful parse clears a given buffer; NULL text reads as empty.
    EXPECT_TRUE(json_parse("1", &out, err, sizeof err));
    EXPECT_STREQ(err, "");
    EXPECT_FALSE(json_parse(nullptr, &out, err, sizeof err));
    EXPECT_STREQ(err, "JSON: expected a value ");
    // Size 0 forbids writing even a terminator, and in the next call a null pointer has to win
    // over a size of 100.
    EXPECT_FALSE(json_parse("x", &out, err, 0));
    EXPECT_FALSE(json_parse("x", &out, nullptr, 100));
    // The 1 from the successful parse is still there after three failures.
    EXPECT_EQ(out.i, 1);
}

TEST(JsonParse, LongStringsAndLargeContainers)
{
    std::string big = "[";
    std::string expect = "[";
    std::string obj = "{";
    // After three rounds big is [0,1,2 and expect is [i0,i1,i2, while obj is {"0":0,"1":1,"2":2.
    // The separator goes in front of each item but the first, so nothing has to be removed before
    // the closing bracket.
    for (int i = 0; i < 5000; i++) {
        std::string n = std::to_string(i);
        big += (i ? "," : "") + n;
        expect += "i" + n + ",";
        obj += (i ? ",\"" : "\"") + n + "\":" + n;
    }
    big += "]";
    expect += "]";
    // Repeats a key from early in the object. The offset of the error is the end of that second
    // key, and the three characters :0} follow it, hence obj.size() - 3 below.
    obj += ",\"17\":0}";
    EXPECT_EQ(parse_canon(big.c_str()), expect);
    // Checks that a string of 100000 bytes arrives whole; its canonical form has two hex digits
    // for each byte.
    std::string text(100000, 'q');
    EXPECT_EQ(parse_canon(("\"" + text + "\"").c_str()),
              std::string("s") + jsontest::hex_of(text.data(), text.size()) + ";");
    // The duplicate is found at the end of a large object.
    EXPECT_EQ(parse_canon(obj.c_str()),
              "ERR:JSON: key given twice at offset " + std::to_string(obj.size() - 3));
}

}  // namespace
