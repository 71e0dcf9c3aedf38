/*
 * Checks the flat option reader, option lookup and JSON escaper with fixed cases, then with random
 * input. The reader is lenient: it skips text before the first brace, keeps values as text and
 * stops at a malformed member, keeping earlier ones. The random test passes its values through the
 * escaper and the strict json_parse.
 */
#include "host/core/core_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/object/json.h"

namespace {

option_map_t parse(const char *text)
{
    option_map_t map;
    options_parse_flat(text, &map);
    return map;
}

TEST(FlatJson, ReadsMembersAsTheCoreDocumentsUseThem)
{
    struct Case {
        const char *text;
        option_map_t expect;
    } cases[] = {
        {"{\"model\":\"se30\", \"ram_size\" : 8m,\"x\":true}",
         {{"model", "se30"}, {"ram_size", "8m"}, {"x", "true"}}},
        {"junk {\"a\":\"1\",\"a\":\"2\"}", {{"a", "2"}}},
        {"{\"s\":\"\\u0041\"}", {{"s", "u0041"}}},
        {"{\"p\":\"a\\\"b\\\\c\\td\\ne\\rf\\q\"}",
         {{"p", "a\"b\\c\td\ne\rf"
                "q"}}},
        {"{\"a\":\"1\",\"b\" \"2\",\"c\":\"3\"}", {{"a", "1"}}},
        {"{\"a\":\"1\",b:\"2\"}", {{"a", "1"}}},
        {"{\"a\":\"1\",\"b\":\"unterminated", {{"a", "1"}}},
        {"{\"\":\"empty key\",\"k\":{\"n\":1}}", {{"k", "{\"n\":1"}}},
        {"{\"a\":[1, 2]}", {{"a", "[1"}}},
        {"no object", {}},
        {"", {}},
        {"{,,, \"a\" :\v\f \"x\" ,}", {{"a", "x"}}},
        {"{\"a\":\"x\\", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text), c.expect) << c.text;
    option_map_t untouched;
    options_parse_flat(nullptr, &untouched);
    EXPECT_TRUE(untouched.empty());
}

TEST(FlatJson, OptionGetFallsBack)
{
    core_instance_t inst;
    options_parse_flat("{\"speed_mode\":\"turbo\"}", &inst.options);
    EXPECT_STREQ(option_get(&inst, "speed_mode", "paced"), "turbo");
    EXPECT_STREQ(option_get(&inst, "model", "auto"), "auto");
    // A null fallback comes back as an empty string, not null.
    EXPECT_STREQ(option_get(&inst, "model", nullptr), "");
    EXPECT_STREQ(option_get(nullptr, "model", "d"), "d");
}

TEST(JsonEscape, EscapesQuotesControlsAndPassesTheRest)
{
    std::string out;
    json_escape_text("/sd/My \"Disk\"\t1\n\r\\\x01\x1f\x7f\xc3\xa9", &out);
    EXPECT_EQ(out, "/sd/My \\\"Disk\\\"\\t1\\n\\r\\\\\\u0001\\u001f\x7f\xc3\xa9");
    json_escape_text(nullptr, &out);  // ignored
}

// Hostile input: random bytes and mutations of a real options document go
// through the reader (the sanitizers watch every access), and every text the
// escaper writes reads back unchanged through the strict JSON reader.
TEST(JsonMutation, HostileInputIsReadSafelyAndEscapingRoundTrips)
{
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 rng(20240531);
    const std::string seed =
        "{\"model\":\"se30\",\"ram_size\":\"8m\",\"p\":\"a\\\"b\\\\c\",\"n\":42,\"o\":{\"x\":1}}";
    const char alphabet[] = "{}[]\":,\\ \tnrtu0aZ\x01\xff";
    for (int round = 0; round < 20000; round++) {
        std::string text = seed;
        int edits = 1 + (int)(rng() % 6);
        for (int e = 0; e < edits && !text.empty(); e++) {
            size_t at = rng() % text.size();
            // Subtracting one leaves out the terminator, so no zero byte cuts the text short.
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(text.begin() + (long)at, c);
                break;
            default:
                text.erase(at, 1 + rng() % 3);
                break;
            }
        }
        // The + 1 allows both empty and full length, and avoids a modulo by zero when the edits
        // emptied the text.
        if (round % 4 == 0)
            text = text.substr(0, rng() % (text.size() + 1));  // cut anywhere
        option_map_t map;
        options_parse_flat(text.c_str(), &map);
        for (const auto &entry : map) {
            ASSERT_FALSE(entry.first.empty());
            std::string doc = "\"";
            // The escaper appends, so the opening quote already in doc stays.
            json_escape_text(entry.second.c_str(), &doc);
            doc += '"';
            value_t v = {};
            char err[128];
            bool ascii = true;
            // unsigned char matters: as a signed char, 0xff would be negative and pass as ASCII.
            for (unsigned char ch : entry.second)
                ascii = ascii && ch < 0x80;
            if (!ascii)
                continue;  // the strict reader wants UTF-8
            ASSERT_TRUE(json_parse(doc.c_str(), &v, err, sizeof err)) << err << ": " << doc;
            EXPECT_EQ(std::string(value_text(&v)), entry.second);
            value_free(&v);
        }
    }
    // Bytes run from 1 to 127: zero would end the c_str() text early, and higher bytes might not
    // be valid UTF-8. Lengths run from 0 to 63, so empty strings are covered.
    for (int round = 0; round < 2000; round++) {
        std::string raw;
        size_t len = rng() % 64;
        for (size_t i = 0; i < len; i++)
            raw.push_back((char)(1 + rng() % 127));
        std::string doc = "\"";
        json_escape_text(raw.c_str(), &doc);
        doc += '"';
        value_t v = {};
        ASSERT_TRUE(json_parse(doc.c_str(), &v, nullptr, 0)) << doc;
        EXPECT_EQ(std::string(value_text(&v)), raw);
        value_free(&v);
    }
}

}  // namespace
