// The flattened Apple event stream: decoding, encoding, their round trip and
// the refusal of malformed streams and maps.

#include "core/network/aevt_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/object/json.h"
#include "core/object/value_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream under construction.
struct S {
    // The bytes built so far. The builder methods append at the end and return the same object, so
    // calls chain in stream order. Tests take a copy of this field before the temporary builder
    // dies at the end of the expression.
    Bytes b;
    // Appends the characters alone, with no length and no terminating zero. A C string passed here
    // is cut at its first zero byte on the way into std::string, so a type code holding a zero
    // must be inserted into b directly.
    S &text(const std::string &t)
    {
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    // Appends four bytes, high byte first: 0x00010002 becomes 00 01 00 02.
    S &u32(uint32_t v)
    {
        // The shift runs 24, 16, 8, 0, and the loop ends at -8, so the counter has to be signed.
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((uint8_t)(v >> s));
        return *this;
    }
    // Appends bytes with neither length nor pad, which lets a test put a body behind a length
    // field that does not match it.
    S &raw(const Bytes &bytes)
    {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A descriptor: type, length, data, pad.
    S &desc(const std::string &type, const Bytes &data)
    {
        // The length field holds the size without the pad: "abc" as TEXT gives a length of 3, then
        // three characters and one zero byte, 12 bytes in all. A reader has to add the pad itself
        // to find the next descriptor.
        text(type).u32((uint32_t)data.size()).raw(data);
        if (data.size() % 2)
            b.push_back(0);
        return *this;
    }
    // Eight bytes, the magic and the version. With a ';;;;' right behind them the first parameter
    // keyword sits at offset 12 and its data at 24, which is where the offsets in the expected
    // errors come from.
    S &head() { return text("aevt").u32(0x00010001); }
};

// Borrows the value: the caller still has to free it.
std::string json(const value_t &v)
{
    char buf[16384];
    value_format(&v, VALUE_STYLE_JSON, buf, sizeof buf);
    return buf;
}

// The caller owns the result and passes it to value_free.
value_t parse_json(const char *text)
{
    value_t v{};
    char error[128];
    // A non-fatal check: on bad JSON the test is marked failed, the text is reported, and v is
    // still returned, which is why it starts zeroed.
    EXPECT_TRUE(json_parse(text, &v, error, sizeof error)) << error << " in " << text;
    return v;
}

// The JSON of the decoded stream, or the error text.
std::string decode(const Bytes &b, const char *cls = "core", const char *id = "test")
{
    // The class and the id are arguments because the stream does not hold them. The decoder puts
    // them into the map it returns.
    value_t v = ae_stream_decode(cls, id, b.data(), (int32_t)b.size());
    // Both branches copy into a std::string before value_free runs, since the error text is read
    // through the value itself.
    std::string out = v.kind == VK_ERROR ? std::string("ERR ") + v.err : json(v);
    value_free(&v);
    return out;
}

// The encoded bytes of an event written as JSON; on failure empty, with the
// message in *error.
Bytes encode(const char *event_json, std::string *error = nullptr, int32_t capacity = 32768)
{
    value_t event = parse_json(event_json);
    // One byte more than the encoder is told about, filled with 0xEE. If that last byte has
    // changed after the call, the encoder wrote past its capacity. This works for a capacity of 0
    // too, where the marker is the whole buffer.
    Bytes out((size_t)capacity + 1, 0xEE);
    char message[192] = "";
    int32_t n = ae_stream_encode(&event, out.data(), capacity, message, sizeof message);
    value_free(&event);
    if (error)
        *error = message;
    // A success is a positive byte count and a failure is negative. Zero would be neither, because
    // even an event without parameters takes 12 bytes.
    EXPECT_NE(n, 0);
    EXPECT_EQ(out[(size_t)capacity], 0xEE) << "wrote past the capacity";
    // Turns a failure into an empty vector, so callers tell the two outcomes apart with empty().
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

// Builds the JSON expected from decode() with its default codes. The params come without outer
// braces, and the comma before them is added only when there are some; "attrs" goes last, where
// the decoder puts it. With no params the result is {"class":"core","id":"test","attrs":{}}.
std::string wrapped(const std::string &params, const std::string &attrs = "{}")
{
    return "{\"class\":\"core\",\"id\":\"test\"" + std::string(params.empty() ? "" : ",") + params +
           ",\"attrs\":" + attrs + "}";
}

TEST(AeStreamDecode, EmptyAndMinimalStreams)
{
    const std::string empty = wrapped("");
    // A stream of zero bytes counts as an event without parameters and needs neither header nor
    // terminator. Anything longer needs both.
    EXPECT_EQ(decode({}), empty);
    EXPECT_EQ(decode(S().head().text(";;;;").b), empty);
    EXPECT_EQ(decode({}, nullptr, nullptr), "{\"class\":\"????\",\"id\":\"????\",\"attrs\":{}}");
}

// Each row damages one spot of a small stream and expects the exact message. Where a row breaks
// two rules, the text also fixes which check answers first: a count of 32769 in an 8-byte body is
// reported as implausible, not as too large for its bytes.
TEST(AeStreamDecode, MalformedStreamsAreRefused)
{
    // Lengths are read as signed 32-bit numbers. 0x80000004 is therefore negative and the
    // parameter is left unread: keyword, type, length and data make the 16 trailing bytes. In
    // "missing pad" the data ends at 27 and the pad moves the position to 28, one past the end,
    // hence -1. In the item rows 0xFFFFFFFF shows up as -1 in the same way.
    const struct {
        const char *what;
        // The outer length in the item rows is correct, so the fault is met inside the body. In
        // "second item cut" the 24 bytes are 8 of header, 8 of type and length and 8 of text,
        // leaving nothing for item 1. In "factored type, no length" 20 of the 22 bytes are used
        // up, and the 2 left cannot hold a 4-byte length.
        Bytes stream;
        const char *error;
    } cases[] = {
        {"no terminator", S().head().b, "the stream ends without a ';;;;' meta-section terminator"},
        {"short", S().text("aevt").b, "the stream does not start with an aevt header"},
        {"7 bytes", S().text("aevt").raw({0, 1, 0}).b,
         "the stream does not start with an aevt header"},
        {"other magic", S().text("AEVT").u32(0x00010001).text(";;;;").b,
         "the stream does not start with an aevt header"},
        {"version", S().text("aevt").u32(0x00010002).text(";;;;").b,
         "unsupported AETF version 0x00010002"},
        {"top bit length", S().head().text(";;;;").text("----long").u32(0x80000004).u32(5).b,
         "16 trailing bytes after the last parameter"},
        {"missing pad", S().head().text(";;;;").text("----TEXT").u32(3).text("abc").b,
         "-1 trailing bytes after the last parameter"},
        {"second terminator", S().head().text(";;;;").text(";;;;").b,
         "a second meta-section terminator at offset 12"},
        {"keyword cut", S().head().text(";;;;").text("--").b,
         "the stream ends inside a descriptor at offset 12"},
        {"header cut", S().head().text(";;;;").text("----long").b,
         "the stream ends inside a descriptor at offset 12"},
        {"data cut", S().head().text(";;;;").text("----long").u32(4).raw({0, 0}).b,
         "the stream ends inside a descriptor at offset 24"},
        {"huge length", S().head().text(";;;;").text("----TEXT").u32(0x7FFFFFFF).b,
         "the stream ends inside a descriptor at offset 24"},
        {"list short", S().head().text(";;;;").text("----").desc("list", {0, 0, 0, 1}).b,
         "a list descriptor is shorter than its header"},
        {"record short", S().head().text(";;;;").text("----").desc("reco", {}).b,
         "a record descriptor is shorter than its header"},
        {"prefix 2", S().head().text(";;;;").text("----list").u32(8).u32(0).u32(2).b,
         "illegal factoring prefix size 2"},
        {"prefix past", S().head().text(";;;;").text("----list").u32(8).u32(0).u32(4).b,
         "factoring prefix runs past the descriptor"},
        {"count", S().head().text(";;;;").text("----list").u32(8).u32(32769).u32(0).b,
         "implausible item count 32769"},
        {"count vs bytes",
         S().head().text(";;;;").text("----list").u32(28).u32(10).u32(0).raw(Bytes(20, 0)).b,
         "item count 10 exceeds the descriptor's 28 bytes"},
        {"negative factored length",
         S().head()
             .text(";;;;")
             .text("----list")
             .u32(16)
             .u32(1)
             .u32(8)
             .text("long")
             .u32(0x80000000)
             .b,
         "negative factored item length"},
        {"item length",
         S().head()
             .text(";;;;")
             .text("----list")
             .u32(20)
             .u32(1)
             .u32(0)
             .text("TEXT")
             .u32(0x7FFFFFF0)
             .raw({0, 0, 0, 0})
             .b,
         "item 0 claims 2147483632 bytes but only 4 remain"},
        {"negative item length",
         S().head()
             .text(";;;;")
             .text("----list")
             .u32(20)
             .u32(1)
             .u32(0)
             .text("TEXT")
             .u32(0xFFFFFFFF)
             .raw({0, 0, 0, 0})
             .b,
         "item 0 claims -1 bytes but only 4 remain"},
        {"second item cut",
         S().head()
             .text(";;;;")
             .text("----list")
             .u32(24)
             .u32(2)
             .u32(0)
             .text("TEXT")
             .u32(8)
             .raw(Bytes(8, 'x'))
             .b,
         "item 1 has no type"},
        {"record keyword",
         S().head()
             .text(";;;;")
             .text("----reco")
             .u32(32)
             .u32(2)
             .u32(0)
             .text("abcdTEXT")
             .u32(12)
             .raw(Bytes(12, 'x'))
             .b,
         "record item 1 has no keyword"},
        {"factored type, no length",
         S().head()
             .text(";;;;")
             .text("----list")
             .u32(22)
             .u32(2)
             .u32(4)
             .text("long")
             .u32(4)
             .u32(9)
             .raw({0, 0})
             .b,
         "item 1 has no length"},
    };
    // The common prefix is added here, so the rows hold only the part that differs.
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.stream), std::string("ERR malformed Apple event: ") + c.error) << c.what;
}

TEST(AeStreamDecode, TypesAndRawData)
{
    // A body whose size does not suit its type is kept as hex instead of being refused: a 'long'
    // of two bytes, or a 'true' with one byte of data. Text ends at the first zero byte, with or
    // without a terminator in the data. 'magn' comes out signed, so four FF bytes read as -1.
    const struct {
        // Points to four characters, one of which may be zero, as in "ab\0d"; the code printed for
        // that one stops at the zero.
        const char *type;
        Bytes data;
        const char *expect;
    } cases[] = {
        {"long", {0xFF, 0xFF, 0xFF, 0xFE}, "{\"type\":\"long\",\"data\":-2}"},
        {"magn", {0xFF, 0xFF, 0xFF, 0xFF}, "{\"type\":\"magn\",\"data\":-1}"},
        {"long", {0x00, 0x05}, "{\"type\":\"long\",\"hex\":\"0005\"}"},
        {"shor", {0x80, 0x00}, "{\"type\":\"shor\",\"data\":-32768}"},
        {"comp", {0x80, 0, 0, 0, 0, 0, 0, 1}, "{\"type\":\"comp\",\"data\":-9223372036854775807}"},
        {"bool", {2}, "{\"type\":\"bool\",\"data\":true}"},
        {"bool", {0}, "{\"type\":\"bool\",\"data\":false}"},
        {"cstr", {'a', 'b', 'c', 0}, "{\"type\":\"cstr\",\"data\":\"abc\"}"},
        {"cstr", {'a', 'b', 'c'}, "{\"type\":\"cstr\",\"data\":\"abc\"}"},
        {"TEXT", {'a', 0, 'b'}, "{\"type\":\"TEXT\",\"data\":\"a\"}"},
        {"utxt", {}, "{\"type\":\"utxt\",\"data\":\"\"}"},
        {"enum", {'y', 'e', 's', ' '}, "{\"type\":\"enum\",\"data\":\"yes \"}"},
        {"type", {'a', 0, 'b', 'c'}, "{\"type\":\"type\",\"data\":\"a\"}"},
        {"true", {}, "{\"type\":\"true\"}"},
        {"true", {1}, "{\"type\":\"true\",\"hex\":\"01\"}"},
        {"msng", {}, "{\"type\":\"msng\"}"},
        {"fss ", {0xAB, 0x0C, 0x7F}, "{\"type\":\"fss \",\"hex\":\"AB0C7F\"}"},
        {"ab\0d", {}, "{\"type\":\"ab\",\"hex\":\"\"}"},
        {"list", {0, 0, 0, 0, 0, 0, 0, 0}, "{\"type\":\"list\",\"data\":[]}"},
        {"obj ", {0, 0, 0, 0, 0, 0, 0, 0}, "{\"type\":\"obj \",\"data\":{}}"},
    };
    for (const auto &c : cases) {
        S s;
        s.head().text(";;;;").text("----");
        // Copies four bytes by address, because text() would stop at the zero inside "ab\0d" and
        // shift everything behind it.
        s.b.insert(s.b.end(), c.type, c.type + 4);
        s.u32((uint32_t)c.data.size()).raw(c.data);
        // Odd data needs its pad here as well, or the decoder would report -1 trailing bytes.
        if (c.data.size() % 2)
            s.b.push_back(0);
        EXPECT_EQ(decode(s.b), wrapped(std::string("\"----\":") + c.expect)) << c.type;
    }
}

TEST(AeStreamDecode, AttributesParametersAndRepeatedKeywords)
{
    S s;
    // Descriptors ahead of the ';;;;' go into "attrs", those behind it become entries of the event
    // map itself. Nothing in the stream counts them; the terminator is the only border.
    s.head().text("addr").desc("long", {0, 0, 0, 1}).text("repq").desc("true", {});
    s.text(";;;;").text("----").desc("TEXT", {'x'}).text("errn").desc("long", {0, 0, 0, 2});
    s.text("----").desc("TEXT", {'y'});
    // The repeated "----" keeps its first place, ahead of "errn", but holds the later value "y".
    EXPECT_EQ(decode(s.b), wrapped("\"----\":{\"type\":\"TEXT\",\"data\":\"y\"},"
                                   "\"errn\":{\"type\":\"long\",\"data\":2}",
                                   "{\"addr\":{\"type\":\"long\",\"data\":1},"
                                   "\"repq\":{\"type\":\"true\"}}"));
}

TEST(AeStreamDecode, FactoredListsAndRecords)
{
    // Common type 'bool' and length 1: the items sit one byte apart.
    S bools;
    // The list's length of 19 is 8 bytes for count and prefix size, 8 for the shared type and item
    // length, and 3 for the items. The items have no headers and no pads of their own.
    bools.head()
        .text(";;;;")
        .text("----list")
        .u32(19)
        .u32(3)
        .u32(8)
        .text("bool")
        .u32(1)
        .raw({1, 0, 7});
    // The pad belongs to the list descriptor, whose size of 19 is odd.
    bools.b.push_back(0);
    // Any nonzero byte is true, so the 7 decodes like the 1.
    EXPECT_EQ(decode(bools.b),
              wrapped("\"----\":{\"type\":\"list\",\"data\":[{\"type\":\"bool\",\"data\":true},"
                      "{\"type\":\"bool\",\"data\":false},{\"type\":\"bool\",\"data\":true}]}"));

    // Common type only: each item keeps its length; an odd item is padded.
    S typed;
    // Prefix size 4 shares the type and nothing else. The 24 bytes are 8 of header, 4 of type,
    // then 6 for each item: 4 of length with 1 character and its pad, and 4 of length with 2
    // characters.
    typed.head().text(";;;;").text("----list").u32(24).u32(2).u32(4).text("TEXT");
    typed.u32(1).raw({'a', 0}).u32(2).raw({'b', 'c'});
    EXPECT_EQ(decode(typed.b),
              wrapped("\"----\":{\"type\":\"list\",\"data\":[{\"type\":\"TEXT\",\"data\":\"a\"},"
                      "{\"type\":\"TEXT\",\"data\":\"bc\"}]}"));

    // A prefix longer than 8 bytes: the rest is skipped, and an odd size padded.
    S skipped;
    // Prefix size 9 means type, length and one more byte, which is rounded up to 10. The body is
    // then 8 + 10 + 4 = 22 bytes.
    skipped.head().text(";;;;").text("----list").u32(22).u32(2).u32(9).text("shor").u32(2);
    // The extra prefix byte 0xEE and its pad, then two 2-byte items. If the odd prefix size were
    // not rounded up, the items would be read one byte early.
    skipped.raw({0xEE, 0}).raw({0, 1, 0, 2});
    EXPECT_EQ(decode(skipped.b),
              wrapped("\"----\":{\"type\":\"list\",\"data\":[{\"type\":\"shor\",\"data\":1},"
                      "{\"type\":\"shor\",\"data\":2}]}"));

    // A record keeps the first place and the last value of a repeated key.
    S rec;
    // Three records of 16 bytes each (keyword, type, length, data) behind the 8-byte header make
    // 56.
    rec.head().text(";;;;").text("----reco").u32(56).u32(3).u32(0);
    rec.text("keyAlong").u32(4).u32(1).text("keyBlong").u32(4).u32(2);
    rec.text("keyAlong").u32(4).u32(3);
    EXPECT_EQ(decode(rec.b),
              wrapped("\"----\":{\"type\":\"reco\",\"data\":{\"keyA\":{\"type\":\"long\",\"data\":"
                      "3},\"keyB\":{\"type\":\"long\",\"data\":2}}}"));
}

// A parameter that is a list of lists, n levels below the parameter.
Bytes nested_lists(int n)
{
    // Starts from the innermost body, a count of 0 and a prefix size of 0, and wraps outward. With
    // n = 0 the parameter is a plain empty list.
    Bytes inner = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        S s;
        // Each turn adds 16 bytes, 8 of list header and 8 of type and length, so the sizes stay
        // even and no pad appears. The whole stream is 32 + 16n bytes, 288 for n = 16.
        s.u32(1).u32(0).desc("list", inner);
        inner = s.b;
    }
    return S().head().text(";;;;").text("----").desc("list", inner).b;
}

TEST(AeStreamDecode, NestingDepthIsBounded)
{
    // The limit counts levels below the parameter: its own list plus 16 nested ones still decode,
    // and one more is refused. Comparing the first 20 characters is enough to tell a map from an
    // error.
    EXPECT_EQ(decode(nested_lists(16)).substr(0, 20), "{\"class\":\"core\",\"id\"");
    EXPECT_EQ(decode(nested_lists(17)),
              "ERR malformed Apple event: descriptors nested more than 16 deep");
    // Far deeper than allowed: refused at the limit, not by exhausting the stack.
    EXPECT_EQ(decode(nested_lists(1000)),
              "ERR malformed Apple event: descriptors nested more than 16 deep");
}

// Every truncation of a valid stream is refused (or, at the terminator,
// accepted) without reading past its end; the sanitizer build catches a read.
TEST(AeStreamDecode, EveryTruncationIsHandled)
{
    S s;
    // Header 8, keyword 4, the empty 'true' descriptor 8 and the terminator 4: the attribute
    // section ends at byte 24, the one cut inside the stream that leaves a complete event.
    s.head().text("repq").desc("true", {}).text(";;;;");
    // The body mixes an odd-sized text, a nested list and a factored prefix, so the cuts fall
    // inside each of these parts in turn.
    s.text("----").desc("reco", S().u32(2)
                                    .u32(0)
                                    .text("abcd")
                                    .desc("TEXT", {'h', 'i', '!'})
                                    .text("xyzw")
                                    .desc("list", S().u32(1).u32(8).text("long").u32(4).u32(9).b)
                                    .b);
    // The whole stream has to decode first; otherwise the refusals below would show nothing about
    // truncation.
    ASSERT_EQ(decode(s.b).substr(0, 6), "{\"clas");
    for (size_t n = 0; n < s.b.size(); n++) {
        // A vector of its own rather than a shorter length over s.b, where a read past the cut
        // would land on valid bytes and go unnoticed.
        Bytes cut(s.b.begin(), s.b.begin() + (long)n);
        std::string out = decode(cut);
        // Accepted without an error are n = 0, the empty stream, and n = 24, where the cut falls
        // right behind the terminator.
        bool ok = out.rfind("ERR malformed Apple event: ", 0) == 0 || n == 0 || n == 24;
        EXPECT_TRUE(ok) << n << ": " << out;
    }
}

TEST(AeStreamEncode, LayoutOfTheStream)
{
    // The class and id of the event are not written; header and terminator make up the whole 12
    // bytes.
    EXPECT_EQ(encode("{\"class\":\"core\",\"id\":\"test\"}"), S().head().text(";;;;").b);

    // Keys are cut or filled to four characters; odd data is padded.
    Bytes b =
        encode("{\"class\":\"c\",\"id\":\"i\",\"abcdef\":{\"type\":\"TEXT\",\"data\":\"abc\"},"
               "\"xy\":{\"type\":\"long\",\"data\":4294967297},"
               "\"attrs\":{\"repq\":{\"type\":\"true\"}}}");
    // The attribute comes out ahead of the ';;;;' although "attrs" is last in the map. "abcdef" is
    // cut to "abcd" and "xy" filled to "xy  ". A 'long' keeps the low 32 bits, so 4294967297,
    // which is 2^32 + 1, is written as 1.
    EXPECT_EQ(b, S().head()
                     .text("repqtrue")
                     .u32(0)
                     .text(";;;;")
                     .text("abcd")
                     .desc("TEXT", {'a', 'b', 'c'})
                     .text("xy  ")
                     .desc("long", {0, 0, 0, 1})
                     .b);

    // A 'comp' is 8 bytes in two's complement. A 'cstr' gains its terminating zero, which counts
    // in the length: "ab" has length 3 and then a pad. The type "obj" is filled to "obj ", and an
    // 'enum' whose data is a number instead of text is written as four blanks.
    EXPECT_EQ(encode("{\"class\":\"c\",\"id\":\"i\",\"x\":{\"type\":\"comp\",\"data\":-2},"
                     "\"y\":{\"type\":\"cstr\",\"data\":\"ab\"},\"z\":{\"type\":\"obj\","
                     "\"data\":{\"k\":{\"type\":\"enum\",\"data\":7}}}}"),
              S().head()
                  .text(";;;;")
                  .text("x   ")
                  .desc("comp", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})
                  .text("y   ")
                  .desc("cstr", {'a', 'b', 0})
                  .text("z   ")
                  .desc("obj ", S().u32(1).u32(0).text("k   ").desc("enum", {' ', ' ', ' ', ' '}).b)
                  .b);

    // "hex" wins over "data", in either case of digits.
    EXPECT_EQ(encode("{\"class\":\"c\",\"id\":\"i\",\"x\":{\"type\":\"long\",\"data\":1,"
                     "\"hex\":\"0a0B\"}}"),
              S().head().text(";;;;").text("x   ").desc("long", {0x0A, 0x0B}).b);
}

// Most rows carry no class or id, and the message is still about the descriptor. A plain value as
// a direct parameter is reported by its keyword, while one inside a list or "attrs" is reported as
// a descriptor without a type.
TEST(AeStreamEncode, RefusalsCarryTheirMessage)
{
    const struct {
        const char *event;
        const char *error;
    } cases[] = {
        {"[1]", "an event must be a map with class, id and parameters"},
        {"{\"class\":\"c\",\"x\":3}", "parameter 'x' is not a descriptor"},
        {"{\"x\":{\"data\":3}}", "a descriptor has no type"},
        {"{\"x\":{\"type\":\"long\",\"hex\":\"abc\"}}",
         "the hex body of a 'long' descriptor has an odd digit count"},
        {"{\"x\":{\"type\":\"long\",\"hex\":\"0g\"}}", "'0g' is not a hex byte"},
        {"{\"x\":{\"type\":\"long\"}}", "a 'long' descriptor carries neither data nor hex"},
        {"{\"x\":{\"type\":\"fss \",\"data\":\"a\"}}",
         "cannot encode a 'fss ' descriptor without a hex body"},
        {"{\"x\":{\"type\":\"list\",\"data\":{}}}", "a 'list' descriptor needs a list body"},
        {"{\"x\":{\"type\":\"insl\",\"data\":[]}}", "a 'insl' descriptor needs a record body"},
        {"{\"x\":{\"type\":\"list\",\"data\":[5]}}", "a descriptor has no type"},
        {"{\"attrs\":{\"a\":1}}", "a descriptor has no type"},
    };
    for (const auto &c : cases) {
        std::string error;
        // encode() returns an empty vector for a negative result, and the message arrives through
        // its second argument.
        EXPECT_TRUE(encode(c.event, &error).empty()) << c.event;
        EXPECT_EQ(error, c.error) << c.event;
    }

    value_t event = parse_json("{\"class\":\"c\",\"id\":\"i\"}");
    char message[8];
    // A null output buffer is refused with -1 even though the stated capacity of 100 would be
    // enough.
    EXPECT_EQ(ae_stream_encode(&event, nullptr, 100, message, sizeof message), -1);
    EXPECT_STREQ(message, "an even");  // cut to the caller's buffer
    value_free(&event);
}

TEST(AeStreamEncode, CapacityIsNeverExceeded)
{
    const char *event = "{\"class\":\"c\",\"id\":\"i\",\"----\":{\"type\":\"long\",\"data\":1}}";
    // 8 of header, 4 of terminator, 4 of keyword, 4 of type, 4 of length and 4 of data. The loop
    // below relies on this total. An ASSERT is used because its bounds mean nothing if the size is
    // different.
    ASSERT_EQ(encode(event).size(), 28u);
    std::string error;
    // Sixteen bytes hold the header, the terminator and the keyword, so the space runs out in the
    // middle of a parameter.
    EXPECT_TRUE(encode(event, &error, 16).empty());
    EXPECT_EQ(error, "the event does not fit in 16 bytes");
    // Every capacity short of the whole stream fails, and none writes past it.
    for (int32_t capacity = 0; capacity < 28; capacity++) {
        // The marker byte in encode() is checked on each call, so the loop also covers writes
        // beyond the capacity.
        EXPECT_TRUE(encode(event, &error, capacity).empty()) << capacity;
        EXPECT_EQ(error, "the event does not fit in " + std::to_string(capacity) + " bytes");
    }
    const char *padded =
        "{\"class\":\"c\",\"id\":\"i\",\"----\":{\"type\":\"TEXT\",\"data\":\"abc\"}}";
    EXPECT_TRUE(encode(padded, &error, 27).empty());  // room for the text, not its pad
    // An exact fit succeeds: 27 bytes up to the end of the text and the pad as the 28th.
    EXPECT_EQ(encode(padded, &error, 28).size(), 28u);
}

// A 'list' descriptor map holding the given items.
value_t list_desc(value_t *items, size_t count)
{
    // The items pass to the new value and are not freed here or by the caller afterwards. A null
    // array with a count of 0 makes an empty list.
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "type", val_str("list"));
    value_map_builder_put(b, "data", val_list(items, count));
    return value_map_builder_finish(b);
}

// An event whose parameter is a list with n levels of lists below it (too
// deep for the JSON reader to build).
Bytes encode_nested(int n, std::string *error)
{
    // Built from the inside out, like nested_lists(), so equal n gives the same structure on both
    // sides of the comparison.
    value_t d = list_desc(nullptr, 0);
    for (int i = 0; i < n; i++) {
        // Each level needs an array on the heap, because it has to outlive this loop turn: it
        // stays part of the tree until the event is freed. The assignment copies the value into
        // it, and d is then replaced by the list around it.
        value_t *item = static_cast<value_t *>(std::malloc(sizeof(value_t)));
        *item = d;
        d = list_desc(item, 1);
    }
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "class", val_str("c"));
    value_map_builder_put(b, "id", val_str("i"));
    value_map_builder_put(b, "----", d);
    value_t event = value_map_builder_finish(b);
    // Large enough that the depth is what stops the encoder: 3000 levels would take 32 + 16 * 3000
    // = 48032 of the 65536 bytes.
    Bytes out(1 << 16);
    char message[192] = "";
    int32_t written =
        ae_stream_encode(&event, out.data(), (int32_t)out.size(), message, sizeof message);
    // One call releases the whole tree, including the item arrays allocated above.
    value_free(&event);
    *error = message;
    out.resize(written < 0 ? 0 : (size_t)written);
    return out;
}

TEST(AeStreamEncode, NestingDepthIsBounded)
{
    std::string error;
    // At the limit the encoder's bytes match the hand-built stream exactly, so both directions
    // allow the same 16 levels below the parameter.
    EXPECT_EQ(encode_nested(16, &error), nested_lists(16));
    EXPECT_TRUE(encode_nested(17, &error).empty());
    // The encoder's message comes without the "malformed Apple event: " prefix that the decoder
    // puts in front.
    EXPECT_EQ(error, "descriptors nested more than 16 deep");
    EXPECT_TRUE(encode_nested(3000, &error).empty());
    EXPECT_EQ(error, "descriptors nested more than 16 deep");
}

TEST(AeStreamRoundTrip, EveryConvertedTypeComesBack)
{
    // Written exactly as the decoder prints it, so the same text serves as input and as expected
    // output. Codes must therefore be four characters long ("yes ", "a   ") and hex digits upper
    // case. A type added here has to follow the same form.
    const std::string params =
        "\"----\":{\"type\":\"TEXT\",\"data\":\"hello\"},"
        "\"utxt\":{\"type\":\"utxt\",\"data\":\"u\"},"
        "\"cstr\":{\"type\":\"cstr\",\"data\":\"c\"},"
        "\"long\":{\"type\":\"long\",\"data\":-7},"
        "\"magn\":{\"type\":\"magn\",\"data\":5},"
        "\"shor\":{\"type\":\"shor\",\"data\":-300},"
        "\"comp\":{\"type\":\"comp\",\"data\":-81985529216486896},"
        "\"bool\":{\"type\":\"bool\",\"data\":true},"
        "\"type\":{\"type\":\"type\",\"data\":\"TEXT\"},"
        "\"enum\":{\"type\":\"enum\",\"data\":\"yes \"},"
        "\"sign\":{\"type\":\"sign\",\"data\":\"ttxt\"},"
        "\"prop\":{\"type\":\"prop\",\"data\":\"pnam\"},"
        "\"keyw\":{\"type\":\"keyw\",\"data\":\"----\"},"
        "\"true\":{\"type\":\"true\"},\"fals\":{\"type\":\"fals\"},"
        "\"null\":{\"type\":\"null\"},\"msng\":{\"type\":\"msng\"},"
        "\"list\":{\"type\":\"list\",\"data\":[{\"type\":\"long\",\"data\":1},"
        "{\"type\":\"list\",\"data\":[]}]},"
        "\"reco\":{\"type\":\"reco\",\"data\":{\"a   \":{\"type\":\"TEXT\",\"data\":\"b\"}}},"
        "\"obj \":{\"type\":\"obj \",\"data\":{\"want\":{\"type\":\"type\",\"data\":\"cwin\"}}},"
        "\"rang\":{\"type\":\"rang\",\"data\":{}},"
        "\"insl\":{\"type\":\"insl\",\"data\":{\"kpos\":{\"type\":\"enum\",\"data\":\"end \"}}},"
        "\"fss \":{\"type\":\"fss \",\"hex\":\"0001FF\"}";
    const std::string attrs =
        "{\"repq\":{\"type\":\"true\"},\"rtid\":{\"type\":\"long\",\"data\":9}}";
    // "attrs" first in the map written, last in the map read back.
    std::string in = "{\"class\":\"core\",\"id\":\"test\",\"attrs\":" + attrs + "," + params + "}";
    Bytes b = encode(in.c_str());
    ASSERT_FALSE(b.empty());
    // Also shows that the parameters keep their order through both steps, since the JSON is
    // compared as text.
    EXPECT_EQ(decode(b), wrapped(params, attrs));

    // A float written as a 'long' comes back truncated.
    EXPECT_EQ(decode(encode("{\"class\":\"core\",\"id\":\"test\",\"x\":{\"type\":\"long\","
                            "\"data\":-2.75}}")),
              wrapped("\"x   \":{\"type\":\"long\",\"data\":-2}"));
}

TEST(AeEventMaps, CodesAttributesAndErrorNumber)
{
    value_t event = parse_json("{\"class\":\"ab\",\"id\":\"odocx\"}");
    // Four characters and the terminating zero.
    char cls[5], id[5];
    // An ASSERT, because the two arrays are uninitialised and must not be compared if the call
    // fails.
    ASSERT_TRUE(ae_event_codes(&event, cls, id));
    EXPECT_STREQ(cls, "ab  ");
    EXPECT_STREQ(id, "odoc");
    value_free(&event);
    event = parse_json("{\"class\":\"ab\",\"id\":5}");
    // An id that is a number fails the call; it is not converted to text.
    EXPECT_FALSE(ae_event_codes(&event, cls, id));
    value_free(&event);

    event = parse_json("{\"class\":\"c\",\"id\":\"i\",\"----\":{\"type\":\"true\"}}");
    // The event had no "attrs", so the map is created at its end. The value is handed over to the
    // call and not freed here.
    ASSERT_TRUE(ae_event_set_attr(&event, "repq", parse_json("{\"type\":\"true\"}")));
    EXPECT_EQ(json(event), "{\"class\":\"c\",\"id\":\"i\",\"----\":{\"type\":\"true\"},"
                           "\"attrs\":{\"repq\":{\"type\":\"true\"}}}");
    value_free(&event);

    // An "attrs" in the middle keeps its place; the keyword replaces in place.
    event = parse_json("{\"class\":\"c\",\"attrs\":{\"a\":1,\"b\":2},\"id\":\"i\"}");
    ASSERT_TRUE(ae_event_set_attr(&event, "a", val_int(3)));
    ASSERT_TRUE(ae_event_set_attr(&event, "z", val_int(4)));
    EXPECT_EQ(json(event), "{\"class\":\"c\",\"attrs\":{\"a\":3,\"b\":2,\"z\":4},\"id\":\"i\"}");
    // The value is built in the argument list, so the test keeps no handle to free it with.
    // Passing a value gives it up even when the call returns false.
    EXPECT_FALSE(ae_event_set_attr(&event, nullptr, val_str("freed")));
    value_free(&event);
    value_t list = parse_json("[1]");
    // Anything but a map is refused, and the list prints unchanged afterwards.
    EXPECT_FALSE(ae_event_set_attr(&list, "a", val_str("freed")));
    EXPECT_EQ(json(list), "[1]");
    value_free(&list);

    // Fractions are cut toward zero and true counts as 1. Text, a hex body or a missing "errn"
    // give 0, so a result of 0 does not tell a reported zero from no number at all.
    const struct {
        const char *event;
        int64_t errn;
    } errns[] = {
        {"{\"errn\":{\"type\":\"long\",\"data\":-1708}}", -1708},
        {"{\"errn\":{\"type\":\"long\",\"data\":-3.9}}", -3},
        {"{\"errn\":{\"type\":\"long\",\"data\":true}}", 1},
        {"{\"errn\":{\"type\":\"long\",\"data\":\"12\"}}", 0},
        {"{\"errn\":{\"type\":\"long\",\"hex\":\"01\"}}", 0},
        {"{}", 0},
    };
    for (const auto &e : errns) {
        value_t v = parse_json(e.event);
        EXPECT_EQ(ae_event_errn(&v), e.errn) << e.event;
        value_free(&v);
    }
}

}  // namespace
