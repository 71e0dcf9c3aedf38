/*
 * Emits events and checks what arrives at the host callback: which levels pass, how long a text
 * may be, what muting changes and how strings are escaped. The fixture registers a callback that
 * appends each delivery to a vector, and the tests read that vector right after emitting, so
 * delivery has to be synchronous. The callback and the mute flag are global and are reset after
 * each test. The last test pipes an escaped event through a real JSON parser.
 */
#include "core/event.h"

#include "host/host_bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Received {
    int level;
    std::string tag;
    std::string text;
};

// Captures what the host sink passes on to the host (level 3 only).
class Events : public ::testing::Test {
protected:
    std::vector<Received> got;

    void SetUp() override
    {
        // A lambda without captures converts to a plain function pointer, so the vector travels as
        // the user pointer.
        host_set_event_callback(
            &got,
            [](void *user, int level, const char *tag, const char *text) {
                static_cast<std::vector<Received> *>(user)->push_back({level, tag, text});
            },
            nullptr);
    }
    void TearDown() override
    {
        // The vector dies with the fixture, so the callback must not outlive it.
        host_set_event_callback(nullptr, nullptr, nullptr);
        events_set_muted(0);
    }
};

TEST_F(Events, OnlyLevelThreeReachesTheHost)
{
    event_emit(1, "{\"event\":\"machine_booted\"}");
    event_emit(2, "{\"event\":\"checkpoint_saved\",\"elapsed_ms\":%.2f}", 1.5);
    event_emit_escaped(2, "printer_status", "status", "idle");
    EXPECT_TRUE(got.empty());
    event_emit(3, "{\"event\":\"speed\",\"factor\":%d}", 2);
    ASSERT_EQ(got.size(), 1u);
    // The host receives level 0, not the 3 passed to event_emit.
    EXPECT_EQ(got[0].level, 0);
    EXPECT_EQ(got[0].tag, "vurar_are");
    EXPECT_EQ(got[0].text, "{\"event\":\"speed\",\"factor\":2}");
}

TEST_F(Events, LongerEventsAreDroppedNotCut)
{
    // Builds an event of exactly n bytes: the prefix takes 20 and the ending 2, so 1023 needs 1001
    // letters. A smaller n than 22 would wrap round.
    auto sized = [](size_t n) {
        std::string prefix = "{\"event\":\"x\",\"pad\":\"";
        return prefix + std::string(n - prefix.size() - 2, 'p') + "\"}";
    };
    event_emit(3, "%s", sized(1023).c_str());
    event_emit(3, "%s", sized(1024).c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), 1023u);
}

TEST_F(Events, MutingKeepsOnlyLevelThree)
{
    events_set_muted(1);
    event_emit(3, "{\"event\":\"a\"}");
    event_emit_escaped(3, "b", "k", "v");
    events_set_muted(0);
    event_emit(3, "{\"event\":\"c\"}");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].text, "{\"event\":\"b\",\"k\":\"v\"}");
}

TEST_F(Events, EscapedTextIsJson)
{
    event_emit_escaped(3, "printer_status", "status", "a\"b\x01");
    event_emit_escaped(3, "printer_status", "status", nullptr);
    event_emit_escaped(3, "e", "k", "\b\t\n\f\r\\/\x1f\xc3\xa9");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "{\"event\":\"printer_status\",\"status\":\"a\\\"b\\u0001\"}");
    EXPECT_EQ(got[1].text, "{\"event\":\"printer_status\",\"status\":\"\"}");
    EXPECT_EQ(got[2].text, "{\"event\":\"e\",\"k\":\"\\b\\t\\n\\f\\r\\\\/\\u001f\xc3\xa9\"}");
}

// Python's json module reads every escaped event back to the original text.
TEST_F(Events, PythonJsonReadsEscapedEventsBack)
{
    const char *python = "/usr/bin/python3";
    if (access(python, X_OK) != 0)
        GTEST_SKIP() << "no " << python;
    std::string all;
    // Starts at 1 because a zero byte would end the C string.
    for (int c = 1; c < 128; c++)
        all += char(c);
    all += "\xc3\xa9\xe2\x82\xac";  // UTF-8 passes through unchanged
    event_emit_escaped(3, "media", "path", all.c_str());
    ASSERT_EQ(got.size(), 1u);

    // The shell passes the script in single quotes, so the Python code uses double quotes only.
    std::string script = std::string(python) +
                         " -c 'import json,sys\n"
                         "line=sys.stdin.buffer.read()\n"
                         "assert line.count(b\"\\n\")==0\n"
                         "d=json.loads(line)\n"
                         "assert list(d)==[\"event\",\"path\"], list(d)\n"
                         "exp=\"\".join(chr(c) for c in range(1,128))+\"\\u00e9\\u20ac\"\n"
                         "assert d[\"path\"]==exp, d\n"
                         "print(\"ok\")'";
    FILE *p = popen((script + " > /dev/null").c_str(), "w");
    ASSERT_NE(p, nullptr);
    fwrite(got[0].text.data(), 1, got[0].text.size(), p);
    // pclose closes the pipe, which ends the script's read, and returns its exit status; a failed
    // assert makes that non-zero.
    EXPECT_EQ(pclose(p), 0) << got[0].text;
}

}  // namespace
