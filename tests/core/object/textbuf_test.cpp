#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/object/json.h"
#include "core/object/textbuf.h"

namespace {

std::string text_of(const textbuf_t &tb)
{
    return tb.buf ? std::string(tb.buf, tb.len) : std::string();
}

TEST(Textbuf, GrowsFrom64ByDoublingAndStaysTerminated)
{
    textbuf_t tb = {};
    textbuf_append(&tb, "abc", 3);
    EXPECT_EQ(tb.cap, 64u);
    EXPECT_EQ(tb.buf[3], '\0');
    std::string big(200, 'x');
    textbuf_append(&tb, big.data(), big.size());
    EXPECT_EQ(tb.len, 203u);
    EXPECT_EQ(tb.cap, 256u);  // 64 -> 128 -> 256 holds 204
    EXPECT_EQ(tb.buf[tb.len], '\0');
    EXPECT_EQ(text_of(tb), "abc" + big);
    textbuf_free(&tb);
    EXPECT_EQ(tb.buf, nullptr);
    EXPECT_EQ(tb.len + tb.cap + tb.failed, 0u);
}

TEST(Textbuf, IgnoresEmptyAndNullInput)
{
    textbuf_t tb = {};
    textbuf_append(&tb, nullptr, 5);
    textbuf_append(&tb, "x", 0);
    textbuf_append_str(&tb, nullptr);
    textbuf_append_str(&tb, "");
    textbuf_printf(&tb, "%s", "");
    EXPECT_EQ(tb.buf, nullptr);  // nothing was allocated
    textbuf_append(nullptr, "x", 1);
    textbuf_append_str(nullptr, "x");
    textbuf_printf(nullptr, "x");
    textbuf_free(nullptr);
}

TEST(Textbuf, PrintfShortAndLongResults)
{
    textbuf_t tb = {};
    textbuf_printf(&tb, "%d-%s", 42, "ok");
    // 127 characters still fit the first attempt; 128 and more take the
    // second, exactly sized one.
    std::string a(127, 'a'), b(128, 'b'), c(5000, 'c');
    textbuf_printf(&tb, "%s", a.c_str());
    textbuf_printf(&tb, "%s", b.c_str());
    textbuf_printf(&tb, "[%s]", c.c_str());
    EXPECT_EQ(text_of(tb), "42-ok" + a + b + "[" + c + "]");
    EXPECT_FALSE(tb.failed);
    textbuf_free(&tb);
}

TEST(Textbuf, FailedFlagIsStickyUntilReset)
{
    textbuf_t tb = {};
    textbuf_append_str(&tb, "kept");
    tb.failed = 1;  // as after a failed growth
    textbuf_append_str(&tb, " dropped");
    textbuf_printf(&tb, "%d", 7);
    EXPECT_EQ(text_of(tb), "kept");
    char *t = textbuf_take(&tb);
    EXPECT_STREQ(t, "kept");
    std::free(t);
    EXPECT_EQ(tb.failed, 0);  // take resets the flag too
    textbuf_append_str(&tb, "again");
    EXPECT_EQ(text_of(tb), "again");
    textbuf_free(&tb);
}

TEST(Textbuf, AppendFailsCleanlyWhenTheSizeCannotBeRepresented)
{
    textbuf_t tb = {};
    textbuf_append_str(&tb, "abc");
    textbuf_append(&tb, "x", SIZE_MAX);
    EXPECT_TRUE(tb.failed);
    EXPECT_EQ(text_of(tb), "abc");
    textbuf_free(&tb);
}

TEST(Textbuf, TakeOfAnUnusedBufferIsAnAllocatedEmptyText)
{
    textbuf_t tb = {};
    char *t = textbuf_take(&tb);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    std::free(t);
}

TEST(JsonEscape, EscapesExactlyTheControlBytesQuoteAndBackslash)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"\"q\" \\", "\\\"q\\\" \\\\"},
        {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"\x1b[0m", "\\u001b[0m"},
        {"/ \x7f \xc3\xa9 \xff", "/ \x7f \xc3\xa9 \xff"},  // DEL, UTF-8 and stray bytes unchanged
    };
    for (const auto &c : cases) {
        textbuf_t tb = {};
        json_escape(&tb, c.in.data(), c.in.size());
        EXPECT_EQ(text_of(tb), c.out) << c.in;
        textbuf_free(&tb);
    }
    textbuf_t tb = {};
    json_escape(&tb, nullptr, 3);
    json_write_string(&tb, nullptr);
    json_write_string(&tb, "a\"b");
    EXPECT_EQ(text_of(tb), "\"\"\"a\\\"b\"");
    textbuf_free(&tb);
}

}  // namespace
