// Randomized robustness test of the JSON reader: truncated and mutated
// documents, each in a heap buffer of exactly its length plus the terminator,
// so that the address sanitizer sees any read past the end. Fixed seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json_test_util.h"

namespace {

using jsontest::canon;
using jsontest::generator;
using jsontest::numbers;

// feed() cuts the reason out of each error text and looks it up here by exact match, so a reader
// message that is new or reworded fails the run until this set has it too.
const std::set<std::string> known_reasons = {"nested too deeply",
                                             "expected a value",
                                             "expected a string",
                                             "expected ':'",
                                             "expected ',' or ']'",
                                             "expected ',' or '}'",
                                             "key given twice",
                                             "bad number",
                                             "number out of range",
                                             "unterminated string",
                                             "control character in string",
                                             "bad escape",
                                             "bad \\u escape",
                                             "out of memory",
                                             "trailing text after the document"};

// Running totals that one test keeps over its feed() calls. The tests compare them with minimum
// counts, which catches input that has drifted to nearly all good or nearly all bad documents.
struct fuzz_stats {
    size_t parsed = 0, rejected = 0;
};

// Parses doc from an exact-length heap copy and checks what the reader
// promises for any input.
void feed(const std::string &doc, fuzz_stats &stats)
{
    // n counts NUL bytes inside doc, while the reader stops at the first one; visible is that
    // shorter length. For the four bytes 1, NUL, x, y, n is 4 and visible is 1.
    size_t n = doc.size();
    std::unique_ptr<char[]> buf(new char[n + 1]);
    std::memcpy(buf.get(), doc.data(), n);
    buf[n] = '\0';
    size_t visible = std::strlen(buf.get());  // a NUL inside ends the text

    // A marker value: a rejected document must leave both kind and number as they are set here.
    value_t out = val_int(-12345);
    char err[128];
    if (!json_parse(buf.get(), &out, err, sizeof err)) {
        stats.rejected++;
        ASSERT_EQ(out.kind, VK_INT) << doc;
        ASSERT_EQ(out.i, -12345) << doc;
        std::string e = err;
        // In "JSON: bad number at offset 4" the reason starts after the 6 characters of "JSON: "
        // and the offset after the 11 of " at offset ". The shape is asserted before the text is
        // cut, because substr and stoul would throw or misread on anything else.
        size_t at = e.rfind(" at offset ");
        ASSERT_TRUE(e.rfind("JSON: ", 0) == 0 && at != std::string::npos) << e;
        std::string reason = e.substr(6, at - 6);
        ASSERT_TRUE(known_reasons.count(reason)) << e;
        size_t offset = std::stoul(e.substr(at + 11));
        // Equality is allowed, since an error at the end of the text points at the terminator:
        // "[true" is five characters long and fails at offset 5.
        ASSERT_LE(offset, visible) << e << " in " << doc;
        return;
    }
    stats.parsed++;
    // What was read prints as JSON that reads back to the same shape.
    std::string again = jsontest::render(out, VALUE_STYLE_JSON);
    value_t back;
    char err2[128];
    ASSERT_TRUE(json_parse(again.c_str(), &back, err2, sizeof err2)) << err2 << " in " << again;
    // The printer writes floats with six significant digits, so 1.23456789 comes back as 1.23457.
    // Exact numbers can therefore differ after the round trip, and both sides are compared in
    // their as_printed form.
    EXPECT_EQ(canon(back, numbers::as_printed), canon(out, numbers::as_printed)) << doc;
    value_free(&back);
    value_free(&out);
}

std::vector<std::string> seed_documents()
{
    std::vector<std::string> seeds = {
        "{\"model\":\"Quadra 700\",\"ram\":[8,16.5e1,-0],\"opts\":{\"fpu\":true,\"x\":null}}",
        "[\"\\u00e9\\ud83d\\ude00\\n\\\"\\\\\\/\\b\\f\\r\\t\", \"\\ud800\", 1e-3, 1E+3, -7]",
        "  {\"a\" : [ { } , [ ] , \"\" , false ] , \"b\" : 9223372036854775807 }  ",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        "{\"k\":{\"k\":{\"k\":{\"k\":{\"k\":{\"k\":{\"k\":{\"k\":[]}}}}}}}}",
        "\"\\uD834\\uDD1E \xc3\xa9 \xf0\x9f\x98\x80\"",
        "-0.5e-7",
        "true",
    };
    // Both tests start from the same 48 seeds: the eight above and 40 generated ones.
    generator gen(0x5eed1234);
    for (int i = 0; i < 40; i++) {
        value_t v = gen.any(4);
        seeds.push_back(jsontest::render(v, VALUE_STYLE_JSON));
        value_free(&v);
    }
    return seeds;
}

// Pieces that steer mutations towards the reader's interesting paths.
const char *const tokens[] = {"\\u",      "\\ud83d",
                              "\\uDC00",  "\\u00",
                              "\\",       "\"",
                              "[",        "]",
                              "{",        "}",
                              ",",        ":",
                              "-",        "+",
                              ".",        "e",
                              "E",        "0",
                              "9",        "1e999",
                              "1e-400",   "true",
                              "false",    "null",
                              "nul",      " ",
                              "\t",       "\n",
                              "\x01",     "\x80",
                              "\xff",     "[[[[[[[[[[[[[[[[[[[[",
                              "\"k\":1,", "99999999999999999999"};

// Works on a copy, so the seed stays intact, and applies one to four edits, each to the result of
// the one before. pos may equal doc.size(), which insert, erase and substr accept as the end of
// the string.
std::string mutate(std::string doc, generator &gen)
{
    size_t rounds = 1 + gen.below(4);
    for (size_t r = 0; r < rounds; r++) {
        size_t pos = doc.empty() ? 0 : gen.below(doc.size() + 1);
        switch (gen.below(6)) {
        case 0:
            // The end position has no byte to overwrite. This case is also how a NUL first gets
            // into a document: tokens are inserted up to their terminator, and resize(pos) can't
            // lengthen the string.
            if (pos < doc.size())
                doc[pos] = static_cast<char>(gen.below(256));
            break;
        case 1:
        case 2:
            doc.insert(pos, tokens[gen.below(sizeof tokens / sizeof tokens[0])]);
            break;
        case 3:
            doc.erase(pos, gen.below(8));
            break;
        case 4: {
            // Copying up to 23 bytes elsewhere can repeat a whole member, which leads to "key
            // given twice", or unbalance the brackets.
            std::string piece = doc.substr(pos, gen.below(24));
            doc.insert(gen.below(doc.size() + 1), piece);
            break;
        }
        default:
            doc.resize(pos);
            break;
        }
    }
    return doc;
}

TEST(JsonFuzz, TruncatedDocumentsAreReportedNeverOverread)
{
    fuzz_stats stats;
    // Each seed is fed at all its lengths, from empty to whole, so "true" gives five inputs.
    for (const std::string &doc : seed_documents())
        for (size_t len = 0; len <= doc.size(); len++)
            feed(doc.substr(0, len), stats);
    EXPECT_GT(stats.rejected, 1000u);
    EXPECT_GT(stats.parsed, 40u);  // every whole seed, and number prefixes
}

TEST(JsonFuzz, MutatedDocumentsAreReportedNeverOverread)
{
    std::vector<std::string> seeds = seed_documents();
    generator gen(20240611);
    fuzz_stats stats;
    // An ASSERT in feed() returns from feed() alone, so the loop has to ask for a fatal failure
    // itself; otherwise one fault could be reported thousands of times.
    for (int i = 0; i < 50000 && !testing::Test::HasFatalFailure(); i++)
        feed(mutate(seeds[gen.below(seeds.size())], gen), stats);
    // Both outcomes must be well represented for the run to mean anything.
    EXPECT_GT(stats.parsed, 3000u);
    EXPECT_GT(stats.rejected, 15000u);
}

}  // namespace
