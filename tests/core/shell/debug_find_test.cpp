// Memory search: the four debug.find methods over a small RAM map, their
// argument errors, chunk boundaries and the match limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/memory_fixture.h"
#include "core/shell/debug_find.h"

namespace {

constexpr uint32_t kRamSize = 0x30000;  // spans chunk boundaries at $10000 and $20000

// Gives each test a fresh 24-bit map with RAM from address 0, a way to plant bytes in it, and a
// runner that turns a finder's result into plain strings to compare.
class DebugFindTest : public memtest::MemoryTest {
protected:
    uint8_t *ram = nullptr;

    void SetUp() override
    {
        MemoryTest::SetUp();
        make(24, kRamSize);
        map_ram(kRamSize / MEMORY_PAGE_SIZE);
        // The pointer is to the host memory behind address 0, so it can be taken only once the RAM
        // is mapped. Address n is then ram[n].
        ram = memory_buffer_ptr(map, 0);
    }

    void put(uint32_t address, const std::vector<uint8_t> &bytes)
    {
        // Bytes land in the order given and without a bounds check, so the caller must keep
        // address plus size within kRamSize. Words are written high byte first: 0x4E75 is {0x4E,
        // 0x75}.
        std::memcpy(ram + address, bytes.data(), bytes.size());
    }

    // The match addresses, or the error text as the only element.
    using Finder = void (*)(value_t *, int, const value_t *);
    // Takes over the argument values and frees them after the call, so a caller must not use or
    // free them again. An empty vector means a successful search without matches, which differs
    // from an error's single text.
    std::vector<std::string> run(Finder find, std::vector<value_t> args)
    {
        value_t result{};
        find(&result, (int)args.size(), args.data());
        for (value_t &a : args)
            value_free(&a);
        std::vector<std::string> out;
        if (result.kind == VK_ERROR) {
            out.push_back(result.err);
        } else {
            // A fatal assertion cannot be used here, because it returns without a value and this
            // function returns one.
            EXPECT_EQ(result.kind, (uint32_t)VK_LIST);
            for (uint64_t i = 0; i < result.list.count; i++) {
                const value_t &m = result.list.items[i];
                EXPECT_EQ(m.kind, (uint32_t)VK_UINT);
                EXPECT_TRUE(m.flags & VF_HEX);
                char b[16];
                // Addresses come out in upper case without a prefix or leading zeros, so a match
                // at 0x100 is expected as "100".
                snprintf(b, sizeof b, "%X", (unsigned)m.u);
                out.push_back(b);
            }
        }
        // The texts were copied into out, so the result and any error string it holds can be
        // released now.
        value_free(&result);
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(DebugFindTest, FindsEachPatternKindAndRefusesBadArguments)
{
    put(0x100, {0x4E, 0x75});
    put(0x2000, {0x4E, 0x75, 0x12, 0x34, 0x56, 0x78});
    put(0x3000, {'H', 'e', 'l', 'l', 'o'});
    // These four bytes occupy $FFFF to $10002, so a search that treated each chunk separately
    // would miss them. The odd address also shows that longs are matched at every byte, not just
    // at even ones.
    put(0xFFFF, {0x12, 0x34, 0x56, 0x78});  // straddles the first chunk boundary
    const uint32_t top = kRamSize - 1;
    struct Case {
        const char *what;
        Finder find;
        std::vector<value_t> args;
        Strings expected;
    };
    // The end address is inclusive and the whole pattern must fit: the word at $100 also takes
    // $101, so it is found with end $101 but not with $100. The range 0 to 2 holds three bytes,
    // too few for a long. A start of none counts as not given, and signed and unsigned integers
    // are both accepted as the value.
    Case cases[] = {
        {"bytes",
         debug_find_bytes,
         {val_str("4E 75"), val_uint(4, 0), val_uint(4, top)},
         {"100", "2000"}},
        {"bytes lower case, tabs",
         debug_find_bytes,
         {val_str("\t4e\t75 "), val_uint(4, 0), val_uint(4, top)},
         {"100", "2000"}},
        {"word",
         debug_find_word,
         {val_uint(4, 0x4E75), val_none(), val_uint(4, top)},
         {"100", "2000"}},
        {"long across a chunk edge",
         debug_find_long,
         {val_uint(4, 0x12345678), val_uint(4, 0), val_uint(4, top)},
         {"2002", "FFFF"}},
        {"str", debug_find_str, {val_str("Hello"), val_uint(4, 0), val_uint(4, top)}, {"3000"}},
        {"range excludes the first",
         debug_find_word,
         {val_int(0x4E75), val_uint(4, 0x101), val_uint(4, top)},
         {"2000"}},
        {"match ending at end",
         debug_find_word,
         {val_uint(4, 0x4E75), val_uint(4, 0), val_uint(4, 0x101)},
         {"100"}},
        {"match ending past end",
         debug_find_word,
         {val_uint(4, 0x4E75), val_uint(4, 0), val_uint(4, 0x100)},
         {}},
        {"pattern longer than range",
         debug_find_long,
         {val_uint(4, 0x12345678), val_uint(4, 0), val_uint(4, 2)},
         {}},
        {"odd digit count",
         debug_find_bytes,
         {val_str("4E7")},
         {"debug.find.bytes: expected 2-digit hex tokens (e.g. \"4E B9\")"}},
        {"three-digit token",
         debug_find_bytes,
         {val_str("4E 755")},
         {"debug.find.bytes: expected 2-digit hex tokens (e.g. \"4E B9\")"}},
        {"non-hex",
         debug_find_bytes,
         {val_str("4G")},
         {"debug.find.bytes: expected 2-digit hex tokens (e.g. \"4E B9\")"}},
        {"blank bytes", debug_find_bytes, {val_str(" \t ")}, {"debug.find.bytes: empty pattern"}},
        {"empty str", debug_find_str, {val_str("")}, {"debug.find.str: empty pattern"}},
        {"long str",
         debug_find_str,
         {val_str(std::string(257, 'x').c_str())},
         {"debug.find.str: pattern too long (max 256)"}},
        {"start above end",
         debug_find_str,
         {val_str("x"), val_uint(4, 9), val_uint(4, 8)},
         {"debug.find.str: invalid range"}},
        {"bytes bad range",
         debug_find_bytes,
         {val_str("00"), val_str("x")},
         {"debug.find.bytes: invalid range"}},
        {"long bad range",
         debug_find_long,
         {val_uint(4, 1), val_uint(4, 9), val_uint(4, 8)},
         {"debug.find.long: invalid range"}},
        {"word too wide",
         debug_find_word,
         {val_uint(4, 0x10000)},
         {"debug.find.word: value 0x10000 exceeds 16 bits"}},
        {"long too wide",
         debug_find_long,
         {val_uint(8, 0x100000000ull)},
         {"debug.find.long: value 0x100000000 exceeds 32 bits"}},
        {"word not a number",
         debug_find_word,
         {val_str("x")},
         {"debug.find.word: value must be an integer"}},
    };
    // Moving the arguments out suits run, which frees them: the case is left with no stale
    // pointers to freed strings. Each case can therefore be run only once.
    for (Case &c : cases)
        EXPECT_EQ(run(c.find, std::move(c.args)), c.expected) << c.what;
}

TEST_F(DebugFindTest, PatternLimitsAndDefaultRange)
{
    std::string tokens;
    for (int i = 0; i < 256; i++)
        tokens += "AB ";
    // The planted run is exactly as long as the pattern, so it fits at $8000 alone. One more AB
    // byte on either side would add a second match.
    put(0x8000, std::vector<uint8_t>(256, 0xAB));
    // The default range ends at the active address mask ($FFFFFF), beyond RAM.
    EXPECT_EQ(run(debug_find_bytes, {val_str(tokens.c_str())}), Strings{"8000"});
    // The token string already ends in a blank, so the added text is a separate 257th token, one
    // over the limit.
    EXPECT_EQ(run(debug_find_bytes, {val_str((tokens + "AB").c_str())}),
              Strings{"debug.find.bytes: pattern too long (max 256)"});
}

TEST_F(DebugFindTest, TooManyMatchesIsAnErrorNotAPartialList)
{
    // 70000 matches of one byte; 65536 exactly is still a list.
    std::memset(ram, 0x5A, 70000);
    // The end is inclusive, so 0 to 69999 covers all 70000 planted bytes, and below 0 to 65535
    // covers exactly 65536, the largest count still returned as a list.
    EXPECT_EQ(run(debug_find_bytes, {val_str("5A"), val_uint(4, 0), val_uint(4, 69999)}),
              Strings{"find: more than 65536 matches; narrow the range"});
    std::vector<std::string> all =
        run(debug_find_bytes, {val_str("5A"), val_uint(4, 0), val_uint(4, 65535)});
    // This one is fatal because front and back on an empty vector are undefined. The last match is
    // at 65535, printed as FFFF.
    ASSERT_EQ(all.size(), 65536u);
    EXPECT_EQ(all.front(), "0");
    EXPECT_EQ(all.back(), "FFFF");
}

}  // namespace
