/*
 * Checks the logger by the exact text it produces at the sink, on standard output, on standard
 * error and in files. The hook functions below give the logger an instruction count and a thread
 * answer that a test can set, plus a fixed PC text, and collect its lines in g_sunk. LogTest
 * starts with only the sink installed, and quiet() notes each category it changes so that
 * TearDown() can reset it. The plain TEST cases run without the fixture, so they install and
 * remove any hooks themselves.
 */
#include "core/object/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Shared between the hooks and the tests; SetUp() resets all three, so a LogTest case starts with
// no lines, count 0 and the engine thread answering yes.
std::vector<std::string> g_sunk;
uint64_t g_count;
bool g_engine_thread = true;

void sink(const char *line)
{
    g_sunk.push_back(line);
}
uint64_t counter(void)
{
    return g_count;
}
void pc_format(char *buf, size_t size)
{
    // Zero-padded to eight digits, so 0x4080A2 becomes "PC=004080a2", the text the expected lines
    // contain.
    std::snprintf(buf, size, "PC=%08x", 0x4080A2u);
}
bool on_engine_thread(void)
{
    return g_engine_thread;
}

const log_hooks_t k_hooks = {counter, pc_format, sink, on_engine_thread};
// Leaves the count, PC and thread hooks null. Stamped lines then show "@0 PC=00000000", as the
// first line of StampPcAndIndent expects.
const log_hooks_t k_sink_only = {nullptr, nullptr, sink, nullptr};

// Captures lines through the sink with the console off; settings that a test
// changes on its category are put back afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sunk.clear();
        g_count = 0;
        g_engine_thread = true;
        log_set_hooks(&k_sink_only);
        quiet("via");
    }
    void TearDown() override
    {
        // A name may be listed twice, as "via" is when a test calls quiet("via") again after
        // SetUp(). That is harmless, because the resets give the same result when repeated.
        for (const std::string &name : touched_) {
            log_set_level(name.c_str(), 0);
            log_set_console(name.c_str(), 1);
            log_set_stamp(name.c_str(), 0);
            log_set_pc(name.c_str(), 0);
            log_set_file(name.c_str(), nullptr);
        }
        // log_indent() takes a relative step, so the fixture cannot set zero directly. A step far
        // below any indent used here brings lines back to the margin.
        log_indent(-1000);
        log_set_hooks(nullptr);
    }
    // Records the name before changing anything, so TearDown() covers the category even if the
    // test stops early. The default level 0 still lets level 0 messages through, and with the
    // console off they show up in g_sunk only.
    log_category_t *quiet(const char *name, int level = 0)
    {
        touched_.push_back(name);
        log_set_console(name, 0);
        log_set_level(name, level);
        return log_category_get(name);
    }

    std::vector<std::string> touched_;
};

}  // namespace

TEST(LogCategory, OnlyVocabularyNamesExist)
{
    // Names are matched by case: "CPU" and "Cpu" are refused here, while "cpu" is a working
    // category in a later test.
    EXPECT_EQ(log_category_get("object"), nullptr);
    EXPECT_EQ(log_category_get("CPU"), nullptr);
    EXPECT_EQ(log_category_get(""), nullptr);
    EXPECT_EQ(log_category_get(nullptr), nullptr);
    EXPECT_EQ(log_category_find("object"), nullptr);
    EXPECT_EQ(log_category_find(nullptr), nullptr);
    EXPECT_FALSE(log_category_known("Cpu"));
    EXPECT_EQ(log_category_description("object"), nullptr);
    EXPECT_STREQ(log_category_description("53c96"), "NCR 53C96 controller");
    EXPECT_STREQ(log_category_description("exceptions"), "Guest exception tracing");

    // Each test runs in its own process, so "gbus" does not exist yet.
    EXPECT_EQ(log_category_find("gbus"), nullptr);
    // log_category_get() creates a known category on first use and returns the same pointer
    // afterwards; log_category_find() only looks, which is why it gave null just before.
    log_category_t *cat = log_category_get("gbus");
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(log_category_get("gbus"), cat);
    EXPECT_EQ(log_category_find("gbus"), cat);
    EXPECT_STREQ(log_category_name(cat), "gbus");
    EXPECT_EQ(log_level(cat), 0);
    EXPECT_TRUE(log_category_console(cat));
    EXPECT_FALSE(log_category_stamp(cat));
    EXPECT_FALSE(log_category_pc(cat));
    EXPECT_EQ(log_category_file(cat), nullptr);

    // The readers accept a null category and answer with null, 0 or false.
    EXPECT_EQ(log_category_name(nullptr), nullptr);
    EXPECT_EQ(log_level(nullptr), 0);
    EXPECT_FALSE(log_category_console(nullptr));
    EXPECT_EQ(log_category_file(nullptr), nullptr);
}

TEST(LogCategory, InitCreatesEveryCategoryOnce)
{
    // Returns the categories in visiting order. The inner lambda captures nothing, so it converts
    // to a plain callback, and the vector travels through the user pointer.
    auto collect = [] {
        std::vector<log_category_t *> seen;
        log_foreach_category(
            [](log_category_t *cat, void *user) {
                static_cast<std::vector<log_category_t *> *>(user)->push_back(cat);
            },
            &seen);
        return seen;
    };
    // One category exists before the initialisation, which must keep that object instead of making
    // a second one.
    log_category_get("via");
    std::vector<log_category_t *> existing = collect();
    log_init_categories();
    log_init_categories();
    std::vector<log_category_t *> seen = collect();
    // The size of the name table. A name added to the table changes this number, and one added at
    // its end also changes the front entry checked below.
    ASSERT_EQ(seen.size(), 81u);
    std::set<std::string> names;
    for (log_category_t *cat : seen) {
        names.insert(cat->name);
        EXPECT_EQ(log_category_find(cat->name), cat) << cat->name;
        EXPECT_TRUE(log_category_known(cat->name));
    }
    // A set drops repeats, so an equal size proves that no name occurs twice.
    EXPECT_EQ(names.size(), 81u);
    // Newest first: the categories made before stay at the end in their
    // order, and the last name of the table was made last.
    EXPECT_TRUE(std::equal(existing.begin(), existing.end(), seen.end() - existing.size()));
    EXPECT_STREQ(seen.front()->name, "exceptions");
    // A null callback must be accepted; the check is simply that the call returns.
    log_foreach_category(nullptr, nullptr);
}

TEST_F(LogTest, SettersValidateAndStoreTheLowByte)
{
    log_category_t *cat = quiet("cpu", 3);
    // A refused level must leave the stored one alone, so the 3 set by quiet() is still there.
    EXPECT_EQ(log_set_level("cpu", -1), -1);
    EXPECT_EQ(log_level(cat), 3);
    EXPECT_EQ(log_set_level("object", 1), -1);
    EXPECT_EQ(log_set_stamp("nope", 1), -1);

    // Only the low byte is kept: 0x100 leaves 0x00, which reads as off, while 0x102 leaves 0x02,
    // which reads as on.
    EXPECT_EQ(log_set_stamp("cpu", 0x100), 0);
    EXPECT_FALSE(log_category_stamp(cat));
    EXPECT_EQ(log_set_pc("cpu", 0x102), 0);
    EXPECT_TRUE(log_category_pc(cat));
    EXPECT_EQ(log_set_console("cpu", 1), 0);
    EXPECT_TRUE(log_category_console(cat));
    log_set_console("cpu", 0);
}

TEST_F(LogTest, LevelDecidesWhichMessagesAreEmitted)
{
    // A message passes when its level is not above that of the category, so with level 2 the
    // loop's messages 0, 1 and 2 appear and 3 is dropped.
    log_category_t *cat = quiet("via", 2);
    for (int level = 0; level <= 3; level++)
        log_printf(cat, level, "message %d", level);
    EXPECT_EQ(g_sunk, (std::vector<std::string>{"[via] 0 message 0\n", "[via] 1 message 1\n",
                                                "[via] 2 message 2\n"}));
    g_sunk.clear();
    log_printf(nullptr, 0, "dropped");
    EXPECT_TRUE(g_sunk.empty());
}

TEST_F(LogTest, StampPcAndIndent)
{
    log_category_t *cat = quiet("scc", 1);
    log_set_stamp("scc", 1);
    log_set_pc("scc", 1);
    log_printf(cat, 1, "no hooks");  // only the sink is installed
    log_set_hooks(&k_hooks);
    g_count = 123456789012ull;
    // Two steps of indent give three spaces before "with hooks": the usual separator and the two
    // added.
    log_indent(2);
    log_printf(cat, 0, "with hooks");
    log_set_stamp("scc", 0);
    // The steps add up to 102, but the line carries only 64 spaces, the most that is printed.
    log_indent(+100);
    log_printf(cat, 0, "deep");
    // This goes well below zero, and the next line must come out without any indent.
    log_indent(-200);
    log_printf(cat, 0, "flat");
    ASSERT_EQ(g_sunk.size(), 4u);
    EXPECT_EQ(g_sunk[0], "[scc] 1 @0 PC=00000000 no hooks\n");
    EXPECT_EQ(g_sunk[1], "[scc] 0 @123456789012 PC=004080a2   with hooks\n");
    EXPECT_EQ(g_sunk[2], "[scc] 0 PC=004080a2 " + std::string(64, ' ') + "deep\n");
    EXPECT_EQ(g_sunk[3], "[scc] 0 PC=004080a2 flat\n");
}

TEST_F(LogTest, LongLinesAndFormatFailures)
{
    log_category_t *cat = quiet("rtc");
    // Far longer than an ordinary line. It must reach the sink whole and in a single call, with
    // the argument after it still formatted.
    std::string text(5000, 'r');
    log_printf(cat, 0, "%s|%d", text.c_str(), 7);
    ASSERT_EQ(g_sunk.size(), 1u);
    EXPECT_EQ(g_sunk[0], "[rtc] 0 " + text + "|7\n");

    // A wide character that the C locale cannot convert makes formatting fail.
    g_sunk.clear();
    log_printf(cat, 0, "%ls", L"\u00e9");
    EXPECT_TRUE(g_sunk.empty());
}

TEST_F(LogTest, ConsoleLinesGoToStandardOutput)
{
    log_category_t *cat = quiet("adb");
    // With the console on, a line goes to standard output and to the sink; once it is off,
    // "silent" reaches the sink alone.
    log_set_console("adb", 1);
    testing::internal::CaptureStdout();
    log_printf(cat, 0, "talk %u", 3u);
    log_set_console("adb", 0);
    log_printf(cat, 0, "silent");
    log_status("%d frames", 60);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[adb] 0 talk 3\n[status] 0 60 frames\n");
    // Status lines never reach the sink.
    EXPECT_EQ(g_sunk, (std::vector<std::string>{"[adb] 0 talk 3\n", "[adb] 0 silent\n"}));
}

TEST_F(LogTest, FilesAreAppendedSwitchedAndClosed)
{
    tqtest::TempDir dir;
    log_category_t *cat = quiet("via");
    std::string first = dir.file("first.log"), second = dir.file("second.log");
    // Existing content shows that the logger appends: "old" must still be the first line at the
    // end.
    tqtest::write_file(first, {'o', 'l', 'd', '\n'});

    ASSERT_EQ(log_set_file("via", first.c_str()), 0);
    EXPECT_EQ(log_category_file(cat), first);
    log_printf(cat, 0, "one");

    // A path that cannot be opened keeps the old file.
    errno = 0;
    EXPECT_EQ(log_set_file("via", dir.file("missing/x.log").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(log_category_file(cat), first);
    log_printf(cat, 0, "two");

    ASSERT_EQ(log_set_file("via", second.c_str()), 0);
    log_printf(cat, 0, "three");
    // Closing has no call of its own: an empty name, null and "off" all detach the file. "nowhere"
    // is logged while detached, so it appears in neither file.
    EXPECT_EQ(log_set_file("via", ""), 0);
    EXPECT_EQ(log_category_file(cat), nullptr);
    log_printf(cat, 0, "nowhere");
    // Opening the second file again must not truncate it, so "three" stays ahead of "four".
    ASSERT_EQ(log_set_file("via", second.c_str()), 0);
    log_printf(cat, 0, "four");
    EXPECT_EQ(log_set_file("via", nullptr), 0);
    EXPECT_EQ(log_category_file(cat), nullptr);
    ASSERT_EQ(log_set_file("via", second.c_str()), 0);
    EXPECT_EQ(log_set_file("via", "off"), 0);
    EXPECT_EQ(log_category_file(cat), nullptr);

    auto text = [](const std::string &path) {
        std::vector<uint8_t> b = tqtest::read_file(path);
        return std::string(b.begin(), b.end());
    };
    // Both files have been let go by now, the first by the switch and the second by closing, so
    // the lines are on disk when read.
    EXPECT_EQ(text(first), "old\n[via] 0 one\n[via] 0 two\n");
    EXPECT_EQ(text(second), "[via] 0 three\n[via] 0 four\n");

    errno = 0;
    // The path is one that opened before, so the failure can only come from the unknown category
    // name.
    EXPECT_EQ(log_set_file("object", first.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(LogTest, HexDumps)
{
    log_category_t *cat = quiet("scsi", 1);
    uint8_t data[20];
    // The bytes count up from 0x3E, so data[2] is 0x40 '@' and data[19] is 0x51 'Q'. The first two
    // are then replaced by unprintable values, which the text column shows as dots.
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = static_cast<uint8_t>(0x3E + i);
    data[0] = 0x00;
    data[1] = 0xFF;

    log_hexdump(cat, 0, nullptr, nullptr, 0, 0);
    log_hexdump(cat, 0, "cdb", data, 0, 4);
    // The last argument limits a one-line dump: 20 bytes with limit 4 show four bytes and an
    // ellipsis, while exactly 4 bytes show no ellipsis. Limit 0 selects rows of 16 bytes with a
    // hex offset.
    log_hexdump(cat, 1, "cdb", data, sizeof data, 4);
    log_hexdump(cat, 1, "cdb", data, 4, 4);
    log_hexdump(cat, 0, "sense", data, sizeof data, 0);
    log_hexdump(cat, 2, "hidden", data, sizeof data, 0);
    // One line from each of the first four calls and two rows for the 20-byte dump; the level 2
    // dump is above the category's level 1 and gives none.
    ASSERT_EQ(g_sunk.size(), 6u);
    EXPECT_EQ(g_sunk[0], "[scsi] 0 HEX: <empty>\n");
    EXPECT_EQ(g_sunk[1], "[scsi] 0 cdb: <empty>\n");
    EXPECT_EQ(g_sunk[2], "[scsi] 1 cdb (20 bytes): 00 FF 40 41 \u2026\n");
    EXPECT_EQ(g_sunk[3], "[scsi] 1 cdb (4 bytes): 00 FF 40 41\n");
    EXPECT_EQ(
        g_sunk[4],
        "[scsi] 0 0000: 00 FF 40 41 42 43 44 45  46 47 48 49 4A 4B 4C 4D  | ..@ABCDEFGHIJKLM\n");
    // The short row is padded for its 12 missing bytes at three columns each, plus one for the gap
    // in the middle of a row, so the text column lines up.
    EXPECT_EQ(g_sunk[5],
              "[scsi] 0 0010: 4E 4F 50 51" + std::string(12 * 3 + 1, ' ') + "  | NOPQ\n");
}

TEST_F(LogTest, AlertBannerAndSinkLine)
{
    log_set_hooks(&k_hooks);
    g_count = 42;
    // The alert count runs on for the whole process, so the test compares the difference.
    uint64_t before = log_alert_count();

    testing::internal::CaptureStderr();
    log_alert("src/core/memory/memory.cpp:120", 1, "bad %s", "access");
    log_alert("memory.cpp:7", 9, "again");
    // Away from the engine thread the banner still appears, but the sink gets no line: g_sunk ends
    // with three entries for four alerts.
    g_engine_thread = false;
    log_alert(nullptr, 2, "elsewhere");
    g_engine_thread = true;
    // Unlike log_printf(), which drops a message it cannot format, an alert is still raised with a
    // substitute text.
    log_alert("x/y.cpp:1", 1, "%ls", L"\u00e9");
    std::string err = testing::internal::GetCapturedStderr();

    std::string bang(72, '!');
    std::string first =
        bang + "\n!!! ALERT: bad access\n!!!   at memory.cpp:120, PC=004080a2, instr 42\n" + bang +
        "\n";
    std::string second = bang + "\n!!! ALERT: again\n!!!   at memory.cpp:7, PC=004080a2, instr 42" +
                         " (seen 9 times at this site)\n" + bang + "\n";
    EXPECT_EQ(err.substr(0, first.size() + second.size()), first + second);
    EXPECT_NE(err.find("!!!   at ?, PC=004080a2, instr 42 (seen 2 times at this site)\n"),
              std::string::npos);
    EXPECT_NE(err.find("!!! ALERT: (unformattable alert)\n"), std::string::npos);

    EXPECT_EQ(log_alert_count(), before + 4);
    EXPECT_EQ(g_sunk,
              (std::vector<std::string>{
                  "[alert] 0 bad access (at memory.cpp:120, PC=004080a2, instr 42)\n",
                  "[alert] 0 again (at memory.cpp:7, PC=004080a2, instr 42, seen 9 times)\n",
                  "[alert] 0 (unformattable alert) (at y.cpp:1, PC=004080a2, instr 42)\n"}));

    // Without hooks: count 0, "PC=?", and the banner only.
    log_set_hooks(nullptr);
    testing::internal::CaptureStderr();
    log_alert("a.cpp:1", 1, "plain");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("!!!   at a.cpp:1, PC=?, instr 0\n"), std::string::npos);
}

namespace {

unsigned g_last_seen;
// Reads the repeat number out of the sink line: "seen 9 times" gives 9. The first alert of a site
// has no such part and counts as 1.
void capture_seen(const char *line)
{
    const char *p = std::strstr(line, "seen ");
    g_last_seen = p ? static_cast<unsigned>(std::atoi(p + 5)) : 1;
}
const log_hooks_t k_seen_hooks = {nullptr, nullptr, capture_seen, nullptr};

// Holds the one LOG_ALERT that the loop uses, so that every pass hits the same site and its repeat
// count adds up.
void raise_alert()
{
    LOG_ALERT("condition %d", 1);
}

}  // namespace

TEST(LogAlert, SitesRateLimitThemselves)
{
    log_set_hooks(&k_seen_hooks);
    std::vector<unsigned> printed;
    uint64_t before = log_alert_count();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2500; i++) {
        // A changed count tells that this pass was printed. On a suppressed pass the sink is not
        // called, and g_last_seen still holds an older number.
        uint64_t count = log_alert_count();
        raise_alert();
        if (log_alert_count() != count)
            printed.push_back(g_last_seen);
    }
    std::string err = testing::internal::GetCapturedStderr();
    log_set_hooks(nullptr);
    // The first eight are printed and then each thousandth, so 2500 passes give ten lines.
    // Suppressed alerts do not raise log_alert_count(), hence the 10 below.
    EXPECT_EQ(printed, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 1000, 2000}));
    EXPECT_EQ(log_alert_count(), before + 10);
    EXPECT_NE(err.find("at log_test.cpp:"), std::string::npos);
}
