// Completion on a booted machine's tree: a table of partial lines with the
// candidates each must offer, the method and argument the cursor is in, and
// the limits that drop candidates.
#include "core/shell/complete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "booted_tree.h"
#include "core/shell/alias.h"
#include "support/test_support.h"

namespace {

struct Completed {
    std::vector<std::string> texts;
    std::vector<std::string> kinds;
    int start = 0;
    bool truncated = false;
    std::string signature;
    int arg_index = -1;
    std::string arg_name;
};

Completed complete(const std::string &line, int64_t cursor = -1)
{
    completion_t r = {};
    complete_line(line.c_str(), cursor < 0 ? (int64_t)line.size() : cursor, &r);
    Completed c;
    for (int32_t i = 0; i < r.count; i++) {
        c.texts.push_back(r.texts[i]);
        c.kinds.push_back(completion_kind_name(r.kinds[i]));
    }
    c.start = r.start;
    c.truncated = r.truncated;
    c.signature = r.has_signature ? r.signature : "";
    c.arg_index = r.arg_index;
    c.arg_name = r.arg_name ? r.arg_name : "";
    completion_free(&r);
    return c;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &t : v)
        s += (s.empty() ? "" : " ") + t;
    return s;
}

bool contains(const std::vector<std::string> &v, const std::string &text)
{
    for (const std::string &t : v)
        if (t == text)
            return true;
    return false;
}

class Completion : public shelltest::BootedTree {};

// Partial lines with the exact candidates, where the replaced range starts,
// and the method and argument the cursor is in.
TEST_F(Completion, PartialLines)
{
    struct Case {
        const char *line;
        const char *texts;  // joined by spaces
        int start;
        const char *signature;
        int arg_index;
    } cases[] = {
        // Script words: paths, members, aliases.
        {"ma", "machine.", 0, "", -1},
        {"machine.cp", "machine.cpu.", 0, "", -1},
        {"x = machine.cp", "machine.cpu.", 4, "", -1},
        {"probe.f", "probe.f probe.flag probe.fail", 0, "", -1},
        {"probe.parts.", "probe.parts.0. probe.parts.1.", 0, "", -1},
        {"probe.parts[1].", "probe.parts[1].id", 0, "", -1},
        {"debug.breakpoints.c", "debug.breakpoints.clear", 0, "", -1},
        {"$prob", "$probed", 0, "", -1},
        {"print($a1", "$a1", 6, "", -1},
        // Command lines: the head, then arguments.
        {"debug.mac.",
         "debug.mac.mode debug.mac.active debug.mac.os debug.mac.atrap "
         "debug.mac.globals.",
         0, "", -1},
        {"  debug.find.", "debug.find.str debug.find.bytes debug.find.long debug.find.word", 2, "",
         -1},
        {"debug.breakpoints.add 0x10 ", "condition= space=", 27, "debug.breakpoints.add", 1},
        {"debug.breakpoints.add 0x10 space=p", "space=physical", 27, "debug.breakpoints.add", 2},
        {"debug.breakpoints.add 0x10 sp", "space=", 27, "debug.breakpoints.add", 1},
        {"debug.breakpoints.add space=logical 0x10 c", "condition=", 41, "debug.breakpoints.add",
         1},
        {"debug.breakpoints.add ", "addr= condition= space=", 22, "debug.breakpoints.add", 0},
        {"debug.breakpoints.add 1 \"x\" l", "logical", 28, "debug.breakpoints.add", 2},
        {"kit.set ", "on off true false yes no 1 0 flag= speed= file= target=", 8, "kit.set", 0},
        {"kit.set flag=", "flag=on flag=off flag=true flag=false flag=yes flag=no flag=1 flag=0", 8,
         "kit.set", 0},
        {"kit.set on f", "fast file=", 11, "kit.set", 1},
        {"kit.set on fast x ma", "machine.", 18, "kit.set", 3},
        {"kit.set on fast x probe.parts.", "probe.parts.0. probe.parts.1.", 18, "kit.set", 3},
        {"kit.set on fast x y 1 2 ", "", 24, "kit.set", 4},
        {"kit.set more=", "", 8, "kit.set", 4},
        {"kit.set nope=", "", 8, "kit.set", -1},
        {"kit.set $prob", "$probed", 8, "", -1},
        {"pk ", "", 3, "probe.echo", 0},
        {"debug.mac.mode = o", "on off", 17, "", -1},
        // The right side of a setting: an enum's labels, a bool's texts.
        {"probe.mode = ", "slow fast turbo", 13, "", -1},
        {"probe.mode =t", "turbo", 12, "", -1},
        {"probe.flag = y", "yes", 13, "", -1},
        {"probe.mode = turbo ", "", 19, "", -1},
        {"probe.n = ", "", 10, "", -1},
        // No candidates: strings, comments, method calls, malformed heads.
        {"debug.breakpoints.add 0x10 \"d0 == ", "", 34, "", -1},
        {"x = \"ma", "", 7, "", -1},
        {"debug.mac # ma", "", 14, "", -1},
        {"x:me", "", 4, "", -1},
        {"x = (", "", 5, "", -1},
        {"probe.parts[0", "", 0, "", -1},
        {"9abc", "", 4, "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Completed got = complete(c.line);
        EXPECT_EQ(joined(got.texts), c.texts);
        EXPECT_EQ(got.start, c.start);
        EXPECT_EQ(got.signature, c.signature);
        EXPECT_EQ(got.arg_index, c.arg_index);
        EXPECT_FALSE(got.truncated);
    }
}

TEST_F(Completion, EmptyLineListsEverythingAndKindsAreNamed)
{
    Completed all = complete("");
    ASSERT_GE(all.texts.size(), 12u);
    EXPECT_EQ(joined({all.texts.begin(), all.texts.begin() + 10}),
              "local function if while do for repeat break goto return");
    for (const char *want : {"machine.", "debug.", "shell.", "probe.", "run", "pk", "help"})
        EXPECT_TRUE(contains(all.texts, want)) << want;
    for (size_t i = 0; i < all.texts.size(); i++) {
        const std::string &t = all.texts[i], &k = all.kinds[i];
        if (t == "machine.") {
            EXPECT_EQ(k, "object");
        }
        if (t == "pk" || t == "run") {
            EXPECT_EQ(k, "method");
        }
        if (t == "local") {
            EXPECT_EQ(k, "keyword");
        }
    }
    // A blank segment after a newline lists the same; a word after it only
    // its own names.
    EXPECT_EQ(complete("x = 1\n").texts, all.texts);
    EXPECT_EQ(joined(complete("x = 1\nma").texts), "machine.");
    EXPECT_EQ(complete("x = 1\nma").start, 6);

    Completed debug = complete("debug.");
    std::vector<std::string> kinds;
    for (size_t i = 0; i < debug.texts.size(); i++)
        if (debug.texts[i] == "debug.step" || debug.texts[i] == "debug.breakpoints." ||
            debug.texts[i] == "debug.find.")
            kinds.push_back(debug.kinds[i]);
    EXPECT_EQ(joined(kinds), "method collection object");
    EXPECT_EQ(joined(complete("probe.fl").kinds), "attr");
    EXPECT_EQ(joined(complete("$probed").kinds), "alias");
    EXPECT_STREQ(completion_kind_name(0), "value");
    EXPECT_STREQ(completion_kind_name(7), "value");
    EXPECT_STREQ(completion_kind_name(-1), "value");
}

// Indices come from the live collection, in order, without the removed one.
TEST_F(Completion, CollectionIndices)
{
    for (const char *l : {"debug.breakpoints.add 0x400", "debug.breakpoints.add 0x402",
                          "debug.breakpoints.add 0x404", "debug.breakpoints.entries[1].remove"})
        ASSERT_EQ(line(l).rfind("ERR:", 0), std::string::npos) << l;
    EXPECT_EQ(joined(complete("debug.breakpoints.entries.").texts),
              "debug.breakpoints.entries.0. debug.breakpoints.entries.2.");
    EXPECT_EQ(joined(complete("debug.breakpoints.entries.2").texts),
              "debug.breakpoints.entries.2.");
    EXPECT_EQ(joined(complete("debug.breakpoints.entries.0.a").texts),
              "debug.breakpoints.entries.0.addr");
    EXPECT_EQ(joined(complete("debug.breakpoints.entries.1.").texts), "");
}

// The cursor in the middle of a line completes the word before it.
TEST_F(Completion, CursorInsideTheLine)
{
    Completed c = complete("machine.cp + 1", 10);
    EXPECT_EQ(joined(c.texts), "machine.cpu.");
    EXPECT_EQ(c.start, 0);
    Completed clamped = complete("ma", 99);
    EXPECT_EQ(joined(clamped.texts), "machine.");
    completion_t r = {};
    complete_line(nullptr, 0, &r);
    EXPECT_EQ(r.count, 0);
    complete_line("ma", 2, nullptr);
}

TEST_F(Completion, FileNames)
{
    tqtest::TempDir dir;
    std::ofstream(dir.file("System")) << "x";
    std::ofstream(dir.file("system.log")) << "x";
    std::ofstream(dir.file(".hidden")) << "x";
    ASSERT_EQ(std::system(("mkdir " + dir.file("Sub")).c_str()), 0);
    std::string head = "kit.set on fast ";
    struct Case {
        std::string word;
        const char *texts;  // sorted, joined
    } cases[] = {
        {dir.path() + "/sys", "System system.log"},
        {dir.path() + "/S", "Sub/ System system.log"},
        {dir.path() + "/.h", ".hidden"},
        {dir.path() + "/", "Sub/ System system.log"},
        {dir.path() + "/none", ""},
        {dir.path() + "/missing/", ""},
    };
    // Paths are typed in quotes as often as not: inside an open string,
    // positional or named, the names complete all the same.
    for (std::string open : {"", "\"", "'", "file=\""})
        for (const Case &c : cases) {
            SCOPED_TRACE(open + c.word);
            Completed got = complete(head + open + c.word);
            std::sort(got.texts.begin(), got.texts.end());
            EXPECT_EQ(joined(got.texts), c.texts);
            EXPECT_EQ(got.start, (int)(head.size() + open.size() + c.word.rfind('/') + 1));
        }
    // An open string of another argument still offers nothing.
    EXPECT_EQ(joined(complete("kit.set \"" + dir.path() + "/sys").texts), "");
}

// A link completes as the entry it is: a link to a folder without the slash
// (as line editors do), so that a command given the word acts on the link
// and not on the folder it leads to; typed with the slash, the folder's
// entries complete as before.
TEST_F(Completion, ALinkToAFolderCompletesWithoutTheSlash)
{
    tqtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("build").c_str(), 0755), 0);
    std::ofstream(dir.file("build/out.o")) << "x";
    std::ofstream(dir.file("notes")) << "x";
    ASSERT_EQ(symlink(dir.file("build").c_str(), dir.file("bu").c_str()), 0);
    ASSERT_EQ(symlink("notes", dir.file("bnotes").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("blost").c_str()), 0);
    const std::string head = "kit.set on fast \"";
    struct Case {
        std::string word;
        const char *texts;  // sorted, joined
    } const cases[] = {
        {dir.path() + "/b", "blost bnotes bu build/"},
        {dir.path() + "/bu", "bu build/"},
        {dir.path() + "/bu/", "out.o"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        Completed got = complete(head + c.word);
        std::sort(got.texts.begin(), got.texts.end());
        EXPECT_EQ(joined(got.texts), c.texts);
    }
}

// A gzip file opens as the folder of its member, named as the gzip tool
// recorded it.
TEST_F(Completion, FileNamesInsideAnArchiveMadeByGzip)
{
    if (!tqtest::have("/usr/bin/gzip") && !tqtest::have("/bin/gzip"))
        GTEST_SKIP() << "gzip is not installed";
    tqtest::TempDir dir;
    std::ofstream(dir.file("Disk Image.img")) << "some bytes";
    ASSERT_EQ(std::system(("gzip \"" + dir.file("Disk Image.img") + "\"").c_str()), 0);
    // An argument word ends at a blank, so the archive is reached through
    // a name without one; the member keeps the name gzip stored.
    std::string link = dir.file("disk.gz");
    ASSERT_EQ(std::rename(dir.file("Disk Image.img.gz").c_str(), link.c_str()), 0);
    Completed got = complete("kit.set on fast " + link + "/d");
    EXPECT_EQ(joined(got.texts), "Disk Image.img");
}

// shell.complete packages the engine's result: candidates with their kind
// and doc, the replaced span and the argument context.
TEST_F(Completion, ShellCompleteWithDetail)
{
    value_t args[3] = {val_str("debug.breakpoints.add 0x10 s"), val_int(28), val_bool(1)};
    value_t r = obj_call(obj_resolve_path(emu(), "shell.complete"), 3, args);
    value_free(&args[0]);
    ASSERT_EQ(r.kind, VK_MAP);
    const value_t *list = value_map_get(&r, "candidates");
    ASSERT_EQ(list->list.count, 1u);
    const value_t *c = &list->list.items[0];
    EXPECT_STREQ(value_map_get(c, "text")->s, "space=");
    EXPECT_STREQ(value_map_get(c, "kind")->s, "attr");
    EXPECT_STREQ(value_map_get(c, "doc")->s, "Address space");
    EXPECT_EQ(value_map_get(value_map_get(&r, "span"), "start")->i, 27);
    const value_t *ctx = value_map_get(&r, "context");
    EXPECT_STREQ(value_map_get(ctx, "method")->s, "debug.breakpoints.add");
    EXPECT_EQ(value_map_get(ctx, "arg_index")->i, 1);
    EXPECT_STREQ(value_map_get(ctx, "arg_name")->s, "condition");
    EXPECT_FALSE(value_map_get(&r, "truncated")->b);
    value_free(&r);

    value_t word = val_str("x = 1 + $prob");
    value_t m = obj_call(obj_resolve_path(emu(), "shell.complete"), 1, &word);
    value_free(&word);
    EXPECT_EQ(value_map_get(value_map_get(&m, "context"), "method"), nullptr);
    EXPECT_STREQ(value_map_get(&m, "candidates")->list.items[0].s, "$probed");
    value_free(&m);
}

// The 4097th distinct candidate is dropped and the result marked; a
// duplicate is dropped without the mark.
TEST(CompletionLimits, CandidatesStopAt4096)
{
    std::vector<std::string> texts;
    for (int i = 0; i < COMPLETE_MAX + 1; i++)
        texts.push_back("c" + std::to_string(i));
    completion_t r = {};
    for (int i = 0; i < COMPLETE_MAX; i++)
        complete_add(&r, texts[i].c_str(), "");
    complete_add(&r, texts[7].c_str(), "");
    EXPECT_EQ(r.count, COMPLETE_MAX);
    EXPECT_FALSE(r.truncated);
    complete_add(&r, texts[COMPLETE_MAX].c_str(), "c");
    EXPECT_EQ(r.count, COMPLETE_MAX);
    EXPECT_TRUE(r.truncated);
    EXPECT_STREQ(r.texts[4095], "c4095");
    completion_free(&r);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.texts, nullptr);

    completion_t s = {};
    complete_add(&s, "alpha", "al");
    complete_add(&s, "beta", "al");
    complete_add(&s, "alpha", nullptr);
    EXPECT_EQ(s.count, 1);
    EXPECT_FALSE(s.truncated);
    complete_add(&s, nullptr, nullptr);
    EXPECT_TRUE(s.truncated);
    completion_free(&s);
}

// A word of 512 bytes or more gives nothing and marks the result.
TEST_F(Completion, OverlongWordsAreMarked)
{
    std::string long_word = "probe." + std::string(520, 'a');
    Completed script = complete(long_word);
    EXPECT_TRUE(script.truncated);
    EXPECT_TRUE(script.texts.empty());
    Completed arg = complete("kit.set " + std::string(600, 'x'));
    EXPECT_TRUE(arg.truncated);
    Completed base = complete("x = " + std::string(600, 'b') + ".c");
    EXPECT_TRUE(base.truncated);
}

}  // namespace
