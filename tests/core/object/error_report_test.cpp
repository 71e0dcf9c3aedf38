/*
 * Checks how a script error becomes a value map, how it is printed to standard error when no host
 * channel takes it, and how the usage path hook is replaced. The report tests build a map from
 * file, line, message and text and compare it as JSON or field by field. A cap of 0 means no
 * limit, and any other cap shortens the texts. The hook is global state, so its test has to leave
 * it cleared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/object/error_report.h"
#include "core/object/usage_hook.h"
#include "json_test_util.h"

namespace {

using jsontest::owned_value;
using jsontest::render;

std::string report(const char *file, int line, const char *message, const char *text, size_t cap)
{
    owned_value v;
    value_error_object(&v.v, file, line, message, text, cap);
    return render(v.v, VALUE_STYLE_JSON);
}

TEST(ErrorReport, WholeAndCappedReports)
{
    EXPECT_EQ(report("boot.lua", 3, "oops", "a\nb\n", 0),
              "{\"file\":\"boot.lua\",\"line\":3,\"message\":\"oops\",\"lines\":[\"a\",\"b\"]}");
    // Nothing here is longer than 512, yet the report says truncated: the flag shows that a cap
    // was in force, not that text was lost.
    EXPECT_EQ(report("boot.lua", 3, "oops", "a\nb\n", 512),
              "{\"file\":\"boot.lua\",\"line\":3,\"message\":\"oops\",\"lines\":[\"a\",\"b\"],"
              "\"truncated\":true}");
    // Missing texts are empty; an empty text has no lines; inner empty lines stay.
    EXPECT_EQ(report(nullptr, -1, nullptr, nullptr, 0),
              "{\"file\":\"\",\"line\":-1,\"message\":\"\",\"lines\":[]}");
    // A newline ends a line and does not start another, so a lone newline is one empty line and a
    // final newline adds none.
    EXPECT_EQ(report("", 0, "", "\n", 0),
              "{\"file\":\"\",\"line\":0,\"message\":\"\",\"lines\":[\"\"]}");
    EXPECT_EQ(report("", 0, "", "x\n\ny", 0),
              "{\"file\":\"\",\"line\":0,\"message\":\"\",\"lines\":[\"x\",\"\",\"y\"]}");
}

TEST(ErrorReport, CapCutsFileAt256AndTheOtherTextsAtTheCap)
{
    std::string file(300, 'f'), message(40, 'm'), line1(10, 'a');
    std::string text = line1 + "\nbc\n" + std::string(9, 'z');
    owned_value v;
    // The file name ignores the cap of 8 and is cut at 256. The cap applies to the message and to
    // each line by itself, not to the text as a whole: ten a's become eight, and "bc" stays.
    value_error_object(&v.v, file.c_str(), 1, message.c_str(), text.c_str(), 8);
    EXPECT_EQ(std::strlen(value_map_get(&v.v, "file")->s), 256u);
    EXPECT_EQ(std::string(value_map_get(&v.v, "message")->s), std::string(8, 'm'));
    EXPECT_EQ(render(*value_map_get(&v.v, "lines"), VALUE_STYLE_JSON),
              "[\"aaaaaaaa\",\"bc\",\"zzzzzzzz\"]");
    owned_value whole;
    value_error_object(&whole.v, file.c_str(), 1, message.c_str(), text.c_str(), 0);
    EXPECT_EQ(std::strlen(value_map_get(&whole.v, "file")->s), 300u);
    EXPECT_EQ(value_map_get(&whole.v, "truncated"), nullptr);
}

TEST(ErrorReport, WithoutAHostChannelTheTextGoesToStandardError)
{
    testing::internal::CaptureStderr();
    // A text without a final newline gets one; the next call shows that an existing newline is not
    // doubled. With a null text nothing is printed, not even the message.
    error_event_send("s.lua", 2, "bad", "bad\ntraceback");
    error_event_send("s.lua", 2, "bad", "ends in a newline\n");
    error_event_send("s.lua", 2, "bad", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad\ntraceback\nends in a newline\n");
}

int rewrite_a(const char *, char *out, size_t size)
{
    std::snprintf(out, size, "a");
    return 1;
}

int rewrite_b(const char *, char *out, size_t size)
{
    std::snprintf(out, size, "b");
    return 1;
}

TEST(UsagePathHook, LaterCallReplacesTheHook)
{
    // Holds only if no earlier test in the process left a hook installed.
    EXPECT_EQ(usage_get_path_hook(), nullptr);
    usage_set_path_hook(rewrite_a);
    usage_set_path_hook(rewrite_b);
    EXPECT_EQ(usage_get_path_hook(), &rewrite_b);
    usage_set_path_hook(nullptr);
    EXPECT_EQ(usage_get_path_hook(), nullptr);
}

}  // namespace
