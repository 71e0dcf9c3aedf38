// The Apple event text form: what lines parse to, how maps print, and the
// refusal of malformed lines with their offsets.

#include "core/network/aevt_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/network/aevt_stream.h"
#include "core/object/json.h"
#include "core/object/value_format.h"

namespace {

// Borrows the value; the caller frees it.
std::string json(const value_t &v)
{
    char buf[16384];
    value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
    return buf;
}

// The JSON of the parsed line, or "ERR <message>" (checked against the
// caller's copy of the message).
std::string parse(const char *line)
{
    // Starts empty so that the check in the success branch can tell that a good parse leaves the
    // buffer without a message.
    char message[192] = "";
    value_t v = ae_text_parse(line, message, sizeof message);
    std::string out;
    if (v.kind == VK_ERROR) {
        // The error is reported twice, in the returned value and in the buffer, and both texts
        // have to agree.
        EXPECT_STREQ(message, v.err);
        out = std::string("ERR ") + v.err;
    } else {
        EXPECT_STREQ(message, "");
        out = json(v);
    }
    // Runs for errors too, and only after the text has been copied out of the value.
    value_free(&v);
    return out;
}

std::string format(const value_t &event)
{
    // The line is allocated for the caller and released with std::free. Null means the event could
    // not be printed; it becomes "(null)" here, and freeing null does nothing.
    char *line = ae_text_format(&event);
    std::string out = line ? line : "(null)";
    std::free(line);
    return out;
}

std::string reprint(const char *line)
{
    // Passes no message buffer, so an error text has to come from the value alone.
    value_t v = ae_text_parse(line, nullptr, 0);
    std::string out = v.kind == VK_ERROR ? std::string("ERR ") + v.err : format(v);
    value_free(&v);
    return out;
}

// The caller frees the result. Bad JSON marks the test failed but still returns the zeroed value.
value_t from_json(const char *text)
{
    value_t v{};
    char error[128];
    EXPECT_TRUE(json_parse(text, &v, error, sizeof error)) << error;
    return v;
}

TEST(AeTextParse, EventsAndValues)
{
    // Codes are filled with blanks to four characters, and '' becomes four blanks. Integers take a
    // sign, 0x for hex (0x10 is 16) and a leading 0 for octal (010 is 8), and stop at the 64-bit
    // limits when too large. A backslash in a string yields the next character as it is, so \n
    // gives the letter n. The body of hex() is not checked: "abc" parses, though the encoder
    // refuses its odd digit count.
    const struct {
        const char *line;
        const char *expect;
    } cases[] = {
        {"aevt/ansr", "{\"class\":\"aevt\",\"id\":\"ansr\"}"},
        {"aevt/ansr{errn:0}",
         "{\"class\":\"aevt\",\"id\":\"ansr\",\"errn\":{\"type\":\"long\",\"data\":0}}"},
        {"ab/x{}", "{\"class\":\"ab  \",\"id\":\"x   \"}"},
        {" aevt / odoc { '----' : [ ] , x : \"y\" } \t\r\n",
         "{\"class\":\"aevt\",\"id\":\"odoc\",\"----\":{\"type\":\"list\",\"data\":[]},"
         "\"x   \":{\"type\":\"TEXT\",\"data\":\"y\"}}"},
        {"'a/b'/''{}", "{\"class\":\"a/b \",\"id\":\"    \"}"},
        {"c/i{a:0x10,b:010,c:-5,d:+7,e:99999999999999999999,f:-99999999999999999999}",
         "{\"class\":\"c   \",\"id\":\"i   \",\"a   \":{\"type\":\"long\",\"data\":16},"
         "\"b   \":{\"type\":\"long\",\"data\":8},\"c   \":{\"type\":\"long\",\"data\":-5},"
         "\"d   \":{\"type\":\"long\",\"data\":7},"
         "\"e   \":{\"type\":\"long\",\"data\":9223372036854775807},"
         "\"f   \":{\"type\":\"long\",\"data\":-9223372036854775808}}"},
        {"c/i{t:true,f:false,n:null( ),y:type(TEXT),e:enum('yes'),h:hex(long, \"abc\")}",
         "{\"class\":\"c   \",\"id\":\"i   \",\"t   \":{\"type\":\"true\"},"
         "\"f   \":{\"type\":\"fals\"},\"n   \":{\"type\":\"null\"},"
         "\"y   \":{\"type\":\"type\",\"data\":\"TEXT\"},"
         "\"e   \":{\"type\":\"enum\",\"data\":\"yes \"},"
         "\"h   \":{\"type\":\"long\",\"hex\":\"abc\"}}"},
        {"c/i{r:rec{},o:obj{want:type(cwin), seld:1, want:2}}",
         "{\"class\":\"c   \",\"id\":\"i   \",\"r   \":{\"type\":\"reco\",\"data\":{}},"
         "\"o   \":{\"type\":\"obj \",\"data\":{\"want\":{\"type\":\"long\",\"data\":2},"
         "\"seld\":{\"type\":\"long\",\"data\":1}}}}"},
        {"c/i{x:1,y:2,x:3}",
         "{\"class\":\"c   \",\"id\":\"i   \",\"x   \":{\"type\":\"long\",\"data\":3},"
         "\"y   \":{\"type\":\"long\",\"data\":2}}"},
        {"c/i{s:\"a\\\"b\\\\c\\nd\"}",
         "{\"class\":\"c   \",\"id\":\"i   \",\"s   \":{\"type\":\"TEXT\",\"data\":\"a\\\"b\\\\cnd\"}}"},
        {"abcdefgh/i", "ERR expected '/' at offset 4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.line), c.expect) << c.line;
}

TEST(AeTextParse, FssRecord)
{
    // Two numbers and a name are packed into one hex body: 2 bytes, 4 bytes, a length byte and a
    // name field of 63 bytes, 70 in total.
    value_t v = ae_text_parse("c/i{f:fss(-1, 2, \"x\")}", nullptr, 0);
    ASSERT_EQ(v.kind, VK_MAP);
    // Look up the filled form of the keyword, since the parser stores "f" as "f   ".
    const value_t *f = value_map_get(&v, "f   ");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(value_text(value_map_get(f, "type")), "fss ");
    // -1 gives FFFF, 2 gives 00000002, the name length is 01 and 'x' is 78. The other 62 bytes of
    // the name field are zero, hence 124 digits.
    EXPECT_EQ(std::string(value_text(value_map_get(f, "hex"))), "FFFF"
                                                                "00000002"
                                                                "01"
                                                                "78" +
                                                                    std::string(124, '0'));
    value_free(&v);

    // The name is cut at 63 bytes; the record stays 70 bytes.
    std::string line = "c/i{f:fss(65536, 4294967297, \"" + std::string(70, 'n') + "\")}";
    v = ae_text_parse(line.c_str(), nullptr, 0);
    ASSERT_EQ(v.kind, VK_MAP);
    std::string hex = value_text(value_map_get(value_map_get(&v, "f   "), "hex"));
    // 70 bytes at two digits each, the same as for a short name.
    EXPECT_EQ(hex.size(), 140u);
    // Numbers too wide for their field keep the low bits: 65536 leaves 0000 in 16 bits, and
    // 4294967297 leaves 00000001 in 32. The length byte 3F is 63, the name after the cut.
    EXPECT_EQ(hex.substr(0, 14), "0000"
                                 "00000001"
                                 "3F");
    value_free(&v);
}

TEST(AeTextParse, MalformedLinesAreRefused)
{
    // Offsets count from 0 and point to where the missing piece was looked for, after blanks are
    // skipped: in "aevt/odoc{x 1}" the ':' is missed at 12, not at the blank at 11. Words such as
    // true must match whole, so "trueish" is tried as an integer. In "0x}" the 0 is read as a
    // number and the x is left over, which gives the error at 13.
    const struct {
        const char *line;
        const char *error;
    } cases[] = {
        {"", "the event text is empty"},
        {nullptr, "the event text is empty"},
        {"   ", "expected a four-character code at offset 3"},
        {"abcde/x", "expected '/' at offset 4"},
        {"'abcde'/x", "unterminated four-character code at offset 5"},
        {"'ab", "unterminated four-character code at offset 3"},
        {"aevt/", "expected a four-character code at offset 5"},
        {"aevt/odoc{x:1,}", "expected a four-character code at offset 14"},
        {"aevt/odoc{x:1", "expected '}' at offset 13"},
        {"aevt/odoc{x 1}", "expected ':' at offset 12"},
        {"aevt/odoc{x:trueish}", "expected an integer at offset 12"},
        {"aevt/odoc{x:}", "expected an integer at offset 12"},
        {"aevt/odoc{x:-}", "expected an integer at offset 12"},
        {"aevt/odoc{x:[1 2]}", "expected ']' at offset 15"},
        {"aevt/odoc{x:[1,]}", "expected an integer at offset 15"},
        {"aevt/odoc{x:null}", "expected '(' at offset 16"},
        {"aevt/odoc{x:null(}", "expected ')' at offset 17"},
        {"aevt/odoc{x:type()}", "expected a four-character code at offset 17"},
        {"aevt/odoc{x:enum(abc}", "expected ')' at offset 20"},
        {"aevt/odoc{x:hex(long \"00\")}", "expected ',' at offset 21"},
        {"aevt/odoc{x:hex(long, 00)}", "expected a quoted string at offset 22"},
        {"aevt/odoc{x:fss(1, \"a\")}", "expected an integer at offset 19"},
        {"aevt/odoc{x:fss(1, 2 \"a\")}", "expected ',' at offset 21"},
        {"aevt/odoc{x:rec}", "expected '{' at offset 15"},
        {"aevt/odoc{x:obj{a:1}", "expected '}' at offset 20"},
        {"aevt/odoc{x:\"abc}", "unterminated string at offset 17"},
        {"aevt/odoc{x:\"abc\\", "unterminated string at offset 17"},
        {"aevt/odoc{} x", "unexpected trailing text at offset 12"},
        {"aevt/odoc x", "unexpected trailing text at offset 10"},
        {"aevt/odoc{x:0x}", "expected '}' at offset 13"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.line), std::string("ERR ") + c.error) << (c.line ? c.line : "(null)");

    // A caller's buffer takes what fits.
    char small[10];
    value_t v = ae_text_parse("", small, sizeof small);
    // Nine characters and the terminating zero fill the ten bytes.
    EXPECT_STREQ(small, "the event");
    value_free(&v);
}

TEST(AeTextParse, NestingDepthIsBounded)
{
    // Makes n brackets nested in one parameter. The first '[' is at offset 6, so the 17th is at
    // 22, the offset reported below.
    auto lists = [](int n) {
        return "c/i{x:" + std::string((size_t)n, '[') + std::string((size_t)n, ']') + "}";
    };
    // The parameter's own list counts here: 16 brackets pass and 17 fail. The stream codec allows
    // 16 levels below the parameter's list, one more than this.
    EXPECT_EQ(parse(lists(16).c_str()).substr(0, 5), "{\"cla");
    EXPECT_EQ(parse(lists(17).c_str()), "ERR descriptors nested too deeply at offset 22");
    // Only the start of the message is compared. What matters is that a very deep line is refused
    // instead of using up the stack.
    EXPECT_EQ(parse(lists(100000).c_str()).substr(0, 34), "ERR descriptors nested too deeply ");
    std::string recs = "c/i{x:";
    for (int i = 0; i < 17; i++)
        recs += "rec{a:";
    // Closes the 17 records and the event, so depth is the only thing wrong with the line.
    recs += "1" + std::string(17, '}') + "}";
    // Six characters of "c/i{x:" and sixteen times the six of "rec{a:" put the 17th "rec" at
    // offset 102.
    EXPECT_EQ(parse(recs.c_str()), "ERR descriptors nested too deeply at offset 102");
}

TEST(AeTextFormat, PrintsWhatTheParserReads)
{
    // The braces are optional when reading but are printed even when there are no parameters.
    EXPECT_EQ(reprint("aevt/ansr"), "aevt/ansr{}");
    // A code with blanks is printed in quotes, in its filled form.
    EXPECT_EQ(reprint("ab/ansr"), "'ab  '/ansr{}");
    // Spelled the way the formatter prints: ", " between entries, no blank after ':', quotes only
    // on codes that need them. A line in another style could parse equally well and still fail the
    // comparison.
    const char *line =
        "core/getd{'----':obj{want:type(prop), from:null(), form:enum(prop), seld:type(pnam)}, "
        "errn:-1708, list:[1, \"two\", true, false, []], recd:rec{}, "
        "hexd:hex('fss ', \"0001\"), strg:\"a\\\"b\\\\\"}";
    EXPECT_EQ(reprint(line), line);

    // Types without a text of their own print in a form the parser reads back.
    value_t event = from_json(
        "{\"class\":\"core\",\"id\":\"x\",\"attrs\":{\"repq\":{\"type\":\"true\"}},"
        "\"a\":{\"type\":\"cstr\",\"data\":\"lost\"},\"b\":{\"type\":\"msng\"},"
        "\"c\":{\"type\":\"shor\",\"data\":-3},\"d\":{\"type\":\"rang\",\"data\":{}},"
        "\"e\":{\"type\":\"bool\",\"data\":0},\"f\":{\"data\":1},\"g\":{\"type\":\"TEXT\"},"
        "\"h\":{\"type\":\"enum\",\"data\":\"a'b\"},\"i\":{\"type\":\"list\",\"data\":5},"
        "\"j\":{\"type\":\"obj \",\"data\":{\"k\":{\"type\":\"TEXT\",\"data\":\"\"}}}}");
    // The printed form can lose content. "attrs" does not appear, the text of the 'cstr' is
    // dropped, and a descriptor without a type prints as null(). The 'shor' prints as a bare -3,
    // which the parser would read as a 'long'.
    EXPECT_EQ(format(event),
              "core/'x   '{a:hex(cstr, \"\"), b:null(), c:-3, d:rec{}, e:false, f:null(), "
              "g:hex(TEXT, \"\"), h:enum('a'b'), i:hex(list, \"\"), j:obj{k:\"\"}}");
    value_free(&event);

    value_t bad = from_json("{\"class\":\"core\"}");
    // Without an id there is no line to print, and the formatter returns null.
    EXPECT_EQ(format(bad), "(null)");
    value_free(&bad);
}

// The text form and the stream codec agree: a parsed line encodes, decodes
// and prints as the same line.
TEST(AeTextFormat, SurvivesTheStream)
{
    const char *line =
        "aevt/odoc{'----':[hex('fss ', \"0001\")], kywd:rec{aaaa:enum(yes), bbbb:\"t\"}}";
    value_t event = ae_text_parse(line, nullptr, 0);
    uint8_t buffer[512];
    // A null message buffer of size 0 is accepted when the caller does not want the text.
    int32_t n = ae_stream_encode(&event, buffer, sizeof buffer, nullptr, 0);
    // An ASSERT, because n is passed on as the stream length.
    ASSERT_GT(n, 0);
    // The codes are given again because the stream does not carry them; the first part of the
    // printed line comes from these arguments.
    value_t back = ae_stream_decode("aevt", "odoc", buffer, n);
    // The one difference from the input is enum(yes): the code is filled to four characters, and
    // the blank then makes the formatter quote it.
    EXPECT_EQ(format(back),
              "aevt/odoc{'----':[hex('fss ', \"0001\")], kywd:rec{aaaa:enum('yes '), bbbb:\"t\"}}");
    value_free(&event);
    value_free(&back);
}

}  // namespace
