/*
 * Checks the conversions between Mac Roman and UTF-8, for plain text and for file names, along
 * with the strict UTF-8 decoder, upper-casing and name comparison. Two helpers wrap the buffer
 * calls so that the tests can compare whole strings or byte vectors. Plain text and names follow
 * different rules for short buffers and bad input, and the tests pin down both. The full table is
 * compared with Python's codec when python3 is present.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/storage/macroman.h"
#include "support/test_support.h"

namespace {

// Requires that the returned count leaves out the final NUL. A 0 byte in the input would break the
// strlen check, so callers do not pass one.
std::string to_utf8(const std::vector<uint8_t> &bytes, size_t size = 1024)
{
    std::vector<char> out(size);
    size_t n = macroman_to_utf8(bytes.data(), bytes.size(), out.data(), size);
    EXPECT_EQ(std::strlen(out.data()), n);
    return std::string(out.data(), n);
}

std::vector<uint8_t> name_to_mac(const char *text, size_t size = 256)
{
    std::vector<uint8_t> out(size);
    int n = utf8_to_macroman_name(text, out.data(), size);
    if (n < 0)
        return {0xEE, 0xEE};  // never a name these tests expect
    out.resize(size_t(n));
    return out;
}

TEST(MacRoman, EveryByteMatchesPythonsMacRomanCodecAndRoundTrips)
{
    // Starts at 1 because a 0 would end the C string on the way back.
    std::vector<uint8_t> all(255);
    for (int i = 1; i < 256; i++)
        all[size_t(i - 1)] = uint8_t(i);
    std::string utf8 = to_utf8(all);

    // Each byte alone converts back to itself.
    for (int i = 1; i < 256; i++) {
        std::string one = to_utf8({uint8_t(i)});
        uint8_t back[4] = {};
        ASSERT_EQ(utf8_to_macroman(one.c_str(), back, sizeof(back)), 1) << i;
        EXPECT_EQ(back[0], i);
        // With at most 3 bytes each, all 255 characters need no more than 765 bytes plus the NUL,
        // which fits the 1024 of to_utf8.
        ASSERT_LE(one.size(), 3u);
    }
    std::vector<uint8_t> back(255);
    ASSERT_EQ(utf8_to_macroman(utf8.c_str(), back.data(), back.size()), 255);
    EXPECT_EQ(back, all);
    EXPECT_EQ(to_utf8({0xDB}), "\xE2\x82\xAC");  // the euro sign
    EXPECT_EQ(to_utf8({0xF0}), "\xEF\xA3\xBF");  // U+F8FF

    // Placed last, so the checks above still run on a host without Python.
    if (!tqtest::have("/usr/bin/python3"))
        GTEST_SKIP() << "python3 missing";
    tqtest::TempDir dir;
    std::string out;
    ASSERT_EQ(tqtest::run("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(bytes("
                          "range(1,256)).decode('mac_roman').encode('utf-8'))\" > " +
                              dir.file("ref"),
                          &out),
              0)
        << out;
    std::vector<uint8_t> ref = tqtest::read_file(dir.file("ref"));
    EXPECT_EQ(std::string(ref.begin(), ref.end()), utf8);
}

TEST(MacRoman, ConversionStopsBeforeACharacterThatDoesNotFit)
{
    const uint8_t two_a_umlauts[] = {0x8A, 0x8A};
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Each character takes two bytes. The first and the NUL fill 3 of the 4 bytes, and the second
    // would need 5, so it is left out whole and not cut in half.
    EXPECT_EQ(macroman_to_utf8(two_a_umlauts, 2, buffer, 4), 2u);
    EXPECT_STREQ(buffer, "\xC3\xA4");
    char untouched = 'x';
    // With size 0 not even the NUL is written; with size 1 there is room for the NUL alone.
    EXPECT_EQ(macroman_to_utf8(two_a_umlauts, 2, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(macroman_to_utf8(two_a_umlauts, 2, buffer, 1), 0u);
    EXPECT_EQ(buffer[0], '\0');

    uint8_t out[2];
    // This direction does not shorten: text that is too long fails with the same code as text that
    // cannot be converted.
    EXPECT_EQ(utf8_to_macroman("abc", out, 2), -22);
    EXPECT_EQ(utf8_to_macroman("\xF0\x9F\x98\x80", out, 2), -22);  // outside the BMP
    EXPECT_EQ(utf8_to_macroman("\xE4\xB8\xAD", out, 2), -22);      // no Mac Roman form
    EXPECT_EQ(utf8_to_macroman("\xC3", out, 2), -22);              // broken
}

TEST(MacRoman, NamesTradeSlashAndColon)
{
    const uint8_t read_me[] = {'R', 'e', 'a', 'd', '/', 'M', 'e'};
    char host[32];
    ASSERT_TRUE(macroman_name_to_utf8(read_me, sizeof(read_me), host, sizeof(host)));
    EXPECT_STREQ(host, "Read:Me");
    // Same conversion as the call above, but it returns the length where that one returns a bool.
    EXPECT_EQ(macroman_to_utf8_name(read_me, sizeof(read_me), host, sizeof(host)), 7u);
    EXPECT_STREQ(host, "Read:Me");
    EXPECT_EQ(name_to_mac("Read:Me"), std::vector<uint8_t>(read_me, read_me + 7));

    // Not valid Mac names: a colon, a NUL, more than 256 bytes.
    const uint8_t colon[] = {'a', ':', 'b'}, nul[] = {'a', 0, 'b'};
    // Slash and colon trade places, so a colon in a Mac name would put a path separator into the
    // host name.
    EXPECT_FALSE(macroman_name_to_utf8(colon, 3, host, sizeof(host)));
    EXPECT_FALSE(macroman_name_to_utf8(nul, 3, host, sizeof(host)));
    std::vector<uint8_t> long_name(257, 'a');
    std::vector<char> big(1024);
    // The buffer has ample room, so it is the length of 257 that is refused, and 256 still passes.
    EXPECT_FALSE(macroman_name_to_utf8(long_name.data(), 257, big.data(), big.size()));
    EXPECT_TRUE(macroman_name_to_utf8(long_name.data(), 256, big.data(), big.size()));
    EXPECT_FALSE(macroman_name_to_utf8(read_me, 7, host, 0));
    ASSERT_TRUE(macroman_name_to_utf8(read_me, 0, host, sizeof(host)));
    EXPECT_STREQ(host, "");

    // A small buffer takes the whole name or is left alone.
    const uint8_t accents[] = {0x8E, 0x8E, 0x8E};  // 6 bytes of UTF-8
    char small[7];
    std::memset(small, 'x', sizeof(small));
    // Three characters of 2 bytes plus the NUL need exactly 7. With 6 nothing is written, whereas
    // macroman_to_utf8 would have kept the first two.
    ASSERT_TRUE(macroman_name_to_utf8(accents, 3, small, 7));
    EXPECT_STREQ(small, "\xC3\xA9\xC3\xA9\xC3\xA9");
    std::memset(small, 'x', sizeof(small));
    EXPECT_FALSE(macroman_name_to_utf8(accents, 3, small, 6));
    EXPECT_EQ(std::string(small, 6), "xxxxxx");
}

TEST(MacRoman, HostNamesComposeAccentsAndKeepForeignBytes)
{
    EXPECT_EQ(name_to_mac("e\xCC\x81"), std::vector<uint8_t>{0x8E});  // e + U+0301
    EXPECT_EQ(name_to_mac("Y\xCC\x88n"), (std::vector<uint8_t>{0xD9, 'n'}));
    EXPECT_EQ(name_to_mac("C\xCC\xA7"), std::vector<uint8_t>{0x82});
    // A mark the table does not pair with the letter has no Mac Roman form.
    EXPECT_EQ(name_to_mac("x\xCC\x81"), (std::vector<uint8_t>{0xEE, 0xEE}));
    // Latin-1 bytes (not UTF-8) are copied as they are, ":" still turned.
    EXPECT_EQ(name_to_mac("caf\xE9:1"), (std::vector<uint8_t>{'c', 'a', 'f', 0xE9, '/', '1'}));
    EXPECT_EQ(name_to_mac(""), std::vector<uint8_t>{});
    uint8_t out[8];
    // Valid UTF-8 without a Mac Roman form is an error; only text that is not UTF-8 is copied byte
    // by byte.
    EXPECT_EQ(utf8_to_macroman_name("smile \xF0\x9F\x98\x80", out, sizeof(out)), -1);
    EXPECT_EQ(utf8_to_macroman_name("abc", out, 2), -1);
    // The copied bytes obey the buffer size too: three do not fit in two.
    EXPECT_EQ(utf8_to_macroman_name("ab\xE9", out, 2), -1);
}

TEST(MacRoman, StrictUtf8Decoding)
{
    // advance is how far the cursor moves. On a bad sequence it stays put, so a caller that wants
    // to go on must step over the byte itself. As an example, E2 82 AC gives 0x2000 + 0x80 + 0x2C
    // = 0x20AC.
    struct {
        const char *text;
        int32_t code;
        size_t advance;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\xAF", -1, 0},          // overlong lead
        {"\xE0\x80\xAF", -1, 0},      // overlong 3-byte form
        {"\xF0\x80\x80\xAF", -1, 0},  // overlong 4-byte form
        {"\xED\xA0\x80", -1, 0},      // a surrogate
        {"\xF4\x90\x80\x80", -1, 0},  // past U+10FFFF
        {"\xF8\x88\x80\x80", -1, 0},  // no such lead
        {"\xC3", -1, 0},              // cut short
        {"\xC3(", -1, 0},             // not a continuation byte
        {"\x80", -1, 0},
    };
    for (const auto &c : cases) {
        const char *cursor = c.text;
        EXPECT_EQ(utf8_decode_char(&cursor), c.code) << c.text;
        EXPECT_EQ(size_t(cursor - c.text), c.advance) << c.text;
    }
}

TEST(MacRoman, UpperCaseAndNameComparison)
{
    // The last four pairs do not change. Among them are 0x87 (á) and 0xD8 (ÿ), which stay as they
    // are although Mac Roman has capitals for both, at 0xE7 and 0xD9.
    const uint8_t pairs[][2] = {{'a', 'A'},   {'z', 'Z'},   {0x88, 0xCB}, {0x8A, 0x80},
                                {0x8B, 0xCC}, {0x8C, 0x81}, {0x8D, 0x82}, {0x8E, 0x83},
                                {0x96, 0x84}, {0x9A, 0x85}, {0x9B, 0xCD}, {0x9F, 0x86},
                                {0xBE, 0xAE}, {0xBF, 0xAF}, {0xCF, 0xCE}, {'A', 'A'},
                                {0x87, 0x87}, {0xD8, 0xD8}, {'1', '1'}};
    for (const auto &p : pairs)
        EXPECT_EQ(macroman_upper(p[0]), p[1]) << int(p[0]);

    // True means equal; this is no ordering like strcmp.
    EXPECT_TRUE(macroman_name_compare("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));  // Été, éTÉ
    // Slash and colon count as the same character, on top of the ignored case.
    EXPECT_TRUE(macroman_name_compare("a/b", "A:B"));
    EXPECT_FALSE(macroman_name_compare("abc", "ab"));
    EXPECT_FALSE(macroman_name_compare("ab", "abc"));
    // ÷ is U+00F7 and × is U+00D7, 0x20 apart like a Latin-1 letter and its capital, so folding by
    // that distance would wrongly match them.
    EXPECT_FALSE(macroman_name_compare("\xC3\xB7", "\xC3\x97"));  // ÷ is no letter
    EXPECT_TRUE(macroman_name_compare("", ""));
}

}  // namespace
