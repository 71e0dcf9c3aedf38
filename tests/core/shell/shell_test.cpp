// The shell's base: aliases, the result printer, the Lua state and its
// sandbox, the shell object with its command words, and the log object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/files/vfs.h"
#include "core/object/log.h"
#include "core/object/obj_node.h"
#include "core/object/obj_ref.h"
#include "core/object/obj_set.h"
#include "core/shell/alias.h"
#include "core/shell/objtree.h"
#include "core/shell/result_print.h"
#include "core/shell/tq_lua.h"
#include "shell_probe.h"
#include "support/console_capture.h"
#include "support/event_capture.h"
#include "support/shell_folder.h"
#include "support/test_support.h"

namespace {

// Exercises the shell through the same entry points its users have: object methods called by path,
// Lua source, shell lines and script files. Results come back by three routes the tests keep
// apart: returned values, the captured console, and this string, which keep_report overwrites with
// each Lua error report. The object tree, the Lua state, the aliases and the log levels outlive a
// single test, so tests clear, filter or put back what they share. A report stays here until the
// next one or the next SetUp, even when later runs succeed.
std::string last_report;

// Copies the text, so a test can read it after the reporting call has returned. Of several reports
// only the last one is kept.
void keep_report(const char *, int, const char *, const char *text)
{
    last_report = text;
}

// The static helpers pass ownership along: call, text_of, list_of and printed each take over the
// values they are given. What call returns belongs to the test, which must free it or hand it to
// text_of or printed.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the tree is made ready here; the probe object and its slots are not set up by this
        // fixture.
        probe::engine_ready();
        tq_lua_set_error_sink(keep_report);
        last_report.clear();
        tqtest::console_clear();
    }

    // Calls a method by path with string arguments.
    static value_t call(const char *path, std::initializer_list<value_t> args = {})
    {
        // Room for eight arguments, which the copy loop takes for granted; the longest call in
        // these tests passes three.
        value_t a[8];
        int n = 0;
        // The elements of an initializer list are const, so they are copied as plain structs. The
        // copies in the array then own the contents, and each value is freed once, through the
        // array.
        for (const value_t &v : args)
            a[n++] = v;
        // The arguments have to stay alive until the method has returned, so they are freed after
        // this call and not while they are passed.
        value_t r = obj_call(obj_resolve_path(emu(), path), n, a);
        for (int i = 0; i < n; i++)
            value_free(&a[i]);
        return r;
    }

    // Copies the text before the value that holds it is freed. Strings and errors both give their
    // text and any other kind gives an empty string, so a method that returns nothing on success
    // compares equal to "".
    static std::string text_of(value_t v)
    {
        std::string s = v.kind == VK_STRING ? v.s : v.kind == VK_ERROR ? v.err : "";
        value_free(&v);
        return s;
    }

    // Takes over the items and builds a list value from them. The array goes into the list and is
    // not freed here; freeing the list is up to whoever receives it.
    static value_t list_of(std::initializer_list<value_t> items)
    {
        value_t *array = static_cast<value_t *>(std::malloc(items.size() * sizeof(value_t)));
        size_t n = 0;
        for (const value_t &v : items)
            array[n++] = v;
        return val_list(array, n);
    }

    // The console is cleared before printing, so the text returned is this value's alone. The
    // value is freed here, so a test that needs it again passes a value_dup.
    static std::string printed(value_t v)
    {
        tqtest::console_clear();
        shell_print_result(&v);
        value_free(&v);
        return tqtest::console_text();
    }

    // Runs Lua that sets the global `r` and returns its text.
    static std::string lua_result(const std::string &chunk)
    {
        // Works in two runs: the first leaves tostring(r) in the global __r, the second writes it.
        // Clearing the console in between drops whatever the chunk itself printed. As the result
        // went through tostring, tests compare with "nil", "true" or "42", not with typed values.
        EXPECT_EQ(tq_lua_run_source((chunk + "\n__r = tostring(r)").c_str(), false), 0)
            << last_report;
        tqtest::console_clear();
        EXPECT_EQ(tq_lua_run_source("io.write(__r)", false), 0);
        return tqtest::console_text();
    }
};

// ---- Aliases -------------------------------------------------------------------

TEST_F(Shell, AliasRulesAndMessages)
{
    char msg[160];
    // A user alias taken over by a built-in registration keeps its place.
    ASSERT_EQ(alias_add_user("tpc", "somewhere.else", msg, sizeof msg), 0);
    ASSERT_EQ(alias_add_user("mine", "machine.cpu.d0", msg, sizeof msg), 0);
    // The user alias tpc becomes a built-in with a new path but stays in its slot. The list
    // further down shows this: tpc comes before mine, although mine was defined before this
    // registration.
    alias_register_builtin("cpu", "tpc", "machine.cpu.pc");
    alias_register_builtin("cpu", "tsr", "machine.cpu.sr");
    alias_register_builtin("cpu", "tpc", "machine.cpu.pc");  // same path: accepted silently

    // Defining a built-in again with a different path is refused and the first path stands,
    // whereas the repeated registration above named the same path and passed.
    EXPECT_EQ(alias_define_builtin("tpc", "machine.cpu.r1", msg, sizeof msg), -22);
    EXPECT_STREQ(msg, "built-in alias 'tpc' already maps to 'machine.cpu.pc'");

    // One row for each reason to refuse a user alias: a built-in name, a malformed identifier, a
    // Lua keyword and a missing path. The code is the same in all four, so only the message tells
    // them apart.
    struct {
        const char *name, *path;
        int code;
        const char *message;
    } const refusals[] = {
        {"tpc", "x", -22, "'tpc' is a built-in alias"},
        {"1abc", "x", -22, "not a valid identifier: '1abc'"},
        {"end", "x", -22, "'end' is a reserved word"},
        {"ok", nullptr, -22, "null path for alias '$ok'"},
    };
    for (const auto &c : refusals) {
        EXPECT_EQ(alias_add_user(c.name, c.path, msg, sizeof msg), c.code) << c.name;
        EXPECT_STREQ(msg, c.message);
    }
    EXPECT_EQ(alias_remove("tsr", msg, sizeof msg), -22);
    EXPECT_STREQ(msg, "'tsr' is a built-in alias and cannot be removed");
    // An unknown name has a code of its own, -2, so a caller can tell it from the -22 of a
    // built-in that may not be removed.
    EXPECT_EQ(alias_remove("nothing", msg, sizeof msg), -2);
    EXPECT_STREQ(msg, "no such alias 'nothing'");

    // Paths are not resolved when defined; the list keeps definition order.
    EXPECT_EQ(call("shell.alias.add", {val_str("gone"), val_str("no.such.path")}).kind, VK_NONE);
    value_t list = call("shell.alias.list");
    ASSERT_EQ(list.kind, VK_LIST);
    // Only this test's entries: a machine booted earlier in the process
    // leaves its CPU's built-in aliases behind.
    std::string joined;
    // rfind from position 0 is a starts-with test, and the "=" in each prefix keeps a longer alias
    // name from matching. Matches are joined in list order, so the comparison checks order as well
    // as content.
    for (uint64_t i = 0; i < list.list.count; i++) {
        std::string entry = list.list.items[i].s;
        for (const char *mine : {"tpc=", "mine=", "tsr=", "gone="})
            if (entry.rfind(mine, 0) == 0)
                joined += entry + ";";
    }
    value_free(&list);
    EXPECT_EQ(joined,
              "tpc=machine.cpu.pc (built-in);mine=machine.cpu.d0;tsr=machine.cpu.sr (built-in);"
              "gone=no.such.path;");
    EXPECT_EQ(text_of(call("shell.alias.remove", {val_str("tsr")})),
              "'tsr' is a built-in alias and cannot be removed");
    EXPECT_EQ(call("shell.alias.remove", {val_str("mine")}).kind, VK_NONE);
    // Too short on purpose: "machine.cpu.pc" needs 15 bytes with its terminator. The lookup of
    // mine fails because it was removed, that of tpc because of the size, and there the kind is
    // still expected to be reported.
    char path[8];
    EXPECT_FALSE(alias_lookup("mine", path, sizeof path, nullptr));
    int kind = 0;
    EXPECT_FALSE(alias_lookup("tpc", path, sizeof path, &kind));  // does not fit
    EXPECT_EQ(kind, ALIAS_BUILTIN);
}

// ---- Result printer --------------------------------------------------------------

TEST_F(Shell, PrinterLaysOutEveryKind)
{
    EXPECT_EQ(printed(val_none()), "");
    EXPECT_EQ(printed(val_str("plain")), "plain\n");
    EXPECT_EQ(printed(val_int(-5)), "-5\n");
    // Kept as a master copy for the three checks that need it, since printed frees what it gets.
    // The sensitive flag has to survive value_dup and hide the text at top level, inside a list
    // and inside a map.
    value_t secret = val_str("hunter2");
    secret.flags |= VF_SENSITIVE;
    EXPECT_EQ(printed(value_dup(&secret)), "<sensitive>\n");

    // Strings are quoted inside a list, while the same kind printed alone above comes out bare.
    EXPECT_EQ(printed(list_of({val_str("a"), val_int(1), value_dup(&secret)})),
              "[\"a\", 1, <sensitive>]\n");
    EXPECT_EQ(printed(val_list(nullptr, 0)), "[]\n");

    // Map keys fill a column of 24. "a" gets 23 spaces of padding; the 30-letter key is cut to 23
    // letters plus the one-column ellipsis, so both colons line up.
    std::string long_key(30, 'k');
    value_map_builder_t *b = value_map_builder_new();
    value_map_builder_put(b, "a", val_str("x"));
    value_map_builder_put(b, long_key.c_str(), value_dup(&secret));
    EXPECT_EQ(printed(value_map_builder_finish(b)), "a" + std::string(23, ' ') + " : \"x\"\n" +
                                                        std::string(23, 'k') + "… : <sensitive>\n");
    value_free(&secret);

    // Errors go to stderr and not to the console, so the capture must start before printing and
    // the console text stays empty.
    testing::internal::CaptureStderr();
    EXPECT_EQ(printed(val_error("went wrong")), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "went wrong\n");

    // An object of methods only prints nothing; the log object lists its
    // attributes (aligned) and its child.
    EXPECT_EQ(printed(obj_ref_get(obj_resolve_path(emu(), "shell.command"))), "");
    log_set_level("cpu", 3);
    std::string log_text = printed(val_object(obj_resolve_path(emu(), "log").node));
    EXPECT_NE(log_text.find("status_every = 0\n"), std::string::npos) << log_text;
}

TEST_F(Shell, PrinterTablesAListOfOneClass)
{
    // Levels and stdout flags are shared by the whole process, so both categories are set here to
    // known values instead of relying on what earlier tests left.
    log_set_level("cpu", 2);
    log_set_console("cpu", 1);
    log_set_level("scsi", 0);
    log_set_console("scsi", 0);
    // Objects of one class print as a table with a column for each attribute, as wide as its
    // longest cell, and two spaces between columns. The ts column is 5 wide because of "false",
    // and the last column keeps its padding, hence the spaces before each newline.
    obj_node_t *cpu = obj_resolve_path(emu(), "log.category[\"cpu\"]").node;
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(
        printed(list_of(
            {val_object(cpu), val_object(obj_resolve_path(emu(), "log.category[\"scsi\"]").node)})),
        "level  stdout  file  ts     pc   \n"
        "2      true    off   false  false\n"
        "0      false   off   false  false\n");
    // Mixed with a number, the list prints inline.
    std::string inline_text = printed(list_of({val_object(cpu), val_int(1)}));
    // Only the ends are compared: the opening bracket, and the number with the closing bracket.
    // How an object looks inside an inline list is left open.
    EXPECT_EQ(inline_text.substr(0, 1), "[");
    EXPECT_EQ(inline_text.substr(inline_text.size() - 5), ", 1]\n");
}

// ---- Lua state and sandbox -------------------------------------------------------

TEST_F(Shell, SandboxRemovesProcessAndFileAccess)
{
    const char *const absent[] = {"os.exit",    "os.execute",      "os.remove", "os.rename",
                                  "os.tmpname", "io.popen",        "io.open",   "io.read",
                                  "io.lines",   "package.loadlib", "debug"};
    for (const char *name : absent)
        EXPECT_EQ(lua_result(std::string("r = ") + name), "nil") << name;
    // The debug table is gone under its usual name, but traceback is still reachable through
    // luadebug.
    EXPECT_EQ(lua_result("r = type(luadebug.traceback)"), "function");
    EXPECT_EQ(lua_result("r = type(os.time)"), "function");
    EXPECT_EQ(lua_result("r = package.path .. '|' .. package.cpath"), "|");
    // No searcher that loads native code is left: only the preload table and
    // the script-relative Lua searcher.
    EXPECT_EQ(lua_result("r = #package.searchers"), "2");
    // Stock Lua keeps its C library searchers in places 3 and 4. Both are checked by index because
    // the length operator may stop at a gap and miss a later entry.
    EXPECT_EQ(lua_result("r = package.searchers[3] == nil and package.searchers[4] == nil"),
              "true");
    // The result is "false" only if require failed and its message names no .so path, so this also
    // shows that no native library was looked for.
    EXPECT_EQ(lua_result("local ok, e = pcall(require, 'lfs') r = ok or e:find('%.so') ~= nil"),
              "false");

    // Binary chunks are refused whatever mode is asked for.
    EXPECT_EQ(lua_result("local f, e = load(string.dump(function() return 1 end)) r = e"),
              "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(lua_result("local f, e = load(string.dump(function() end), 'x', 'b') r = e"),
              "attempt to load a chunk in mode 'b' (only text is allowed)");
    EXPECT_EQ(lua_result("r = load('return 7', 'x', 't')()"), "7");
    tqtest::TempDir dir;
    std::string bin = dir.file("chunk.luac");
    // string.dump itself still works; it is the loading of its output that is refused, in load, in
    // loadfile and for a script file.
    EXPECT_EQ(lua_result("local d = string.dump(function() end) r = #d > 0"), "true");
    {
        std::ofstream f(bin, std::ios::binary);
        // Escape followed by "Lua" is the signature that opens a precompiled chunk, and these four
        // bytes are enough to have the file treated as binary.
        f << "\x1bLua";
    }
    EXPECT_EQ(lua_result("local f, e = loadfile('" + bin + "') r = f == nil"), "true");
    EXPECT_EQ(tq_lua_run_file(bin.c_str()), -1);
    EXPECT_NE(last_report.find("binary chunk"), std::string::npos) << last_report;
}

TEST_F(Shell, PrintingGlobals)
{
    // print puts a space between its arguments here, where stock Lua uses a tab, and io.write adds
    // nothing. The empty print() supplies the newline after "a1".
    ASSERT_EQ(tq_lua_run_source("print(1, 2) io.write('a', 1) print()", false), 0);
    EXPECT_EQ(tqtest::console_text(), "1 2\na1\n");
    tqtest::console_clear();
    // With true as the second argument, the values of an expression are echoed, separated by tabs.
    // A statement, as in the run after this one, has no value and prints nothing.
    ASSERT_EQ(tq_lua_run_source("1, 2", true), 0);
    EXPECT_EQ(tqtest::console_text(), "1\t2\n");
    tqtest::console_clear();
    ASSERT_EQ(tq_lua_run_source("local x = 1", true), 0);
    EXPECT_EQ(tqtest::console_text(), "");
    value_t vars = tq_lua_vars();
    ASSERT_EQ(vars.kind, VK_LIST);
    ASSERT_EQ(vars.list.count, 1u);
    EXPECT_STREQ(vars.list.items[0].s, "TMP_DIR=tmp");
    value_free(&vars);
}

TEST_F(Shell, RunawayScriptIsInterruptedAndTheStateLivesOn)
{
    // The script raises the interrupt itself and then loops forever, so this run can end only if
    // the interrupt works. The next line needs the same Lua state to be usable still.
    EXPECT_EQ(tq_lua_run_source("shell.interrupt() while true do end", false), -1);
    EXPECT_EQ(last_report, "script interrupted\n");
    EXPECT_EQ(lua_result("r = 1 + 1"), "2");
    // Through the shell's own method, and from a line.
    value_t r =
        call("shell.eval", {val_str("shell.interrupt() local n = 0 repeat n = n + 1 until false")});
    EXPECT_EQ(text_of(r), "shell.eval: script failed");
    // shell.run accepts a line with its line ending still attached and returns the prompt to show
    // next. x is a global, so the following run can read it.
    EXPECT_EQ(text_of(call("shell.run", {val_str("x = 5\r\n")})), "tq> ");
    EXPECT_EQ(lua_result("r = x"), "5");
}

// An interrupt ends the script it came for, at once when it came during a
// call into the engine, and never a later line.
TEST_F(Shell, InterruptsEndOnlyTheScriptTheyCameFor)
{
    // Long enough for a leftover interrupt to be noticed, yet finite: the run returns 0 if no
    // interrupt is pending and -1 if one is.
    const char *long_loop = "local n = 0 for i = 1, 200000 do n = n + i end";
    // From the prompt (no script runs) it stops the run and leaves no flag.
    EXPECT_EQ(text_of(call("shell.interrupt")), "");
    EXPECT_FALSE(tq_lua_interrupt_pending());
    EXPECT_EQ(tq_lua_run_source(long_loop, false), 0) << last_report;
    // During a method call: the script ends as the call returns.
    EXPECT_EQ(tq_lua_run_source("after = 0 shell.interrupt() after = 1", false), -1);
    EXPECT_EQ(lua_result("r = after"), "0");
    // Set (as a signal does) before a line: the line is interrupted.
    tq_lua_interrupt();
    EXPECT_EQ(tq_lua_run_source(long_loop, false), -1);
    EXPECT_EQ(last_report, "script interrupted\n");
    // One that came too late to end its line (a hook may or may not still
    // see it) goes with that line.
    tq_lua_interrupt();
    (void)tq_lua_shell_line("x = 1");
    EXPECT_FALSE(tq_lua_interrupt_pending());
    EXPECT_EQ(tq_lua_run_source(long_loop, false), 0) << last_report;
}

TEST_F(Shell, QuitEndsAScriptWithoutError)
{
    tqtest::TempDir dir;
    std::string file = dir.file("quit.lua");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script is run.
    std::ofstream(file) << "print('before') quit() print('after')\n";
    // quit gives 1 from a file or a source run but 0 from a shell line. Three quits in a row also
    // show that it ends the script and leaves the Lua state in use.
    EXPECT_EQ(tq_lua_run_file(file.c_str()), 1);
    EXPECT_EQ(tq_lua_shell_line("quit()"), 0);
    EXPECT_EQ(tq_lua_run_source("quit()", false), 1);
    EXPECT_EQ(tqtest::console_text(), "before\n");
    EXPECT_EQ(last_report, "");
}

TEST_F(Shell, DofileAndRequireAreScriptRelativeAndBounded)
{
    namespace fs = std::filesystem;
    tqtest::TempDir temp;
    fs::path dir = fs::path(temp.path()) / "tq_scripts";
    fs::create_directories(dir / "lib");
    std::ofstream(dir / "lib" / "util.lua") << "return {answer = 42}\n";
    std::ofstream(dir / "main.lua") << "result = require('lib.util').answer\n";
    // Calls itself without end, so only the nesting limit stops it. The global depth, set to 0 by
    // the caller, counts the files entered; the bare name is found beside the running script.
    std::ofstream(dir / "rec.lua") << "depth = depth + 1 dofile('rec.lua')\n";
    std::string main = (dir / "main.lua").string(), rec = (dir / "rec.lua").string();

    ASSERT_EQ(tq_lua_run_file(main.c_str()), 0) << last_report;
    EXPECT_EQ(lua_result("r = result"), "42");
    // The match picks the first place named in the message, which is the shell's folder. Dots in
    // the module name become slashes: not.there turns into not/there.lua.
    EXPECT_EQ(
        lua_result("local ok, e = pcall(require, 'not.there') r = e:match(\"no file '[^']*'\")"),
        "no file '" + std::string(vfs_getcwd()) + "/not/there.lua'");
    EXPECT_EQ(lua_result("local ok, e = pcall(require, string.rep('m', 508)) r = e"),
              "module name too long");
    EXPECT_EQ(lua_result("local ok, e = pcall(require, string.rep('m', 507)) r = e:sub(1, 6)"),
              "module");

    // From a line, the thirty-third nested dofile is refused.
    EXPECT_EQ(lua_result("depth = 0 local ok, e = pcall(dofile, '" + rec +
                         "') r = depth .. ' ' .. tostring(e)"),
              "32 dofile: nesting too deep");
    // A script file takes one place itself.
    std::ofstream(dir / "start.lua") << "depth = 0 ok, err = pcall(dofile, 'rec.lua')\n";
    ASSERT_EQ(tq_lua_run_file((dir / "start.lua").string().c_str()), 0);
    EXPECT_EQ(lua_result("r = depth .. ' ' .. tostring(err)"), "31 dofile: nesting too deep");
}

// A script file a line names (no script running) is the one where the shell
// stands after files.cd, never a file of the same name in the process's
// folder, which a module found nowhere else is not taken from either.
TEST_F(Shell, ALineLoadsScriptFilesFromWhereTheShellStands)
{
    namespace fs = std::filesystem;
    tqtest::TempDir temp;
    const std::string proj = temp.file("proj"), process = temp.file("process");
    fs::create_directories(proj);
    fs::create_directories(process);
    std::ofstream(proj + "/where.lua") << "return 'shell'\n";
    // Each copy of where.lua returns a word for its folder, so the result tells which one was
    // loaded. elsewhere.lua exists only in the process's folder, where it must not be found.
    for (const char *name : {"where.lua", "elsewhere.lua"})
        std::ofstream(process + "/" + name) << "return 'process'\n";
    tqtest::ShellFolder shell(proj);
    ASSERT_TRUE(shell.moved());
    std::error_code error;
    const fs::path saved = fs::current_path();
    fs::current_path(process, error);
    ASSERT_FALSE(error) << error.message();
    // require caches modules, so its case clears package.loaded.where first; otherwise an earlier
    // load could answer. In the last case a wrongly successful require puts the module's value in
    // r, which then fails the comparison.
    struct Case {
        std::string line, want;
    } const cases[] = {
        {"r = dofile('where.lua')", "shell"},
        {"r = loadfile('where.lua')()", "shell"},
        {"package.loaded.where = nil r = require('where')", "shell"},
        {"local ok, e = pcall(require, 'elsewhere') r = ok and e or e:match(\"no file '[^']*'\")",
         "no file '" + proj + "/elsewhere.lua'"},
    };
    // EXPECT rather than ASSERT, so a failing case does not leave the test before the process's
    // folder is put back.
    for (const Case &c : cases)
        EXPECT_EQ(lua_result(c.line), c.want) << c.line;
    fs::current_path(saved, error);
}

// A relative name a script gives that is neither where the shell stands nor
// beside the script fails, its message naming both places; no file at a
// name it did not try (as the bytes of a count read as a name) loads in its
// stead.
TEST_F(Shell, AScriptsNameFoundNowhereSaysWhereItWasLookedFor)
{
    namespace fs = std::filesystem;
    tqtest::TempDir temp;
    const std::string proj = temp.file("proj"), process = temp.file("process"),
                      lib = temp.file("lib");
    for (const std::string &d : {proj, process, lib})
        fs::create_directories(d);
    for (const char *made_up : {"\x02", "\x01"})
        std::ofstream(process + "/" + made_up) << "return 'made up'\n";
    // pcall returns a status and then the error, and select(2, ...) keeps the error, so the
    // globals a and b hold the two messages for the checks below.
    std::ofstream(lib + "/s.lua") << "files.cd('" + proj +
                                         "') a = select(2, pcall(dofile, 'nowhere.lua')) "
                                         "b = select(2, pcall(require, 'nowhere'))\n";
    tqtest::ShellFolder shell(process);
    ASSERT_TRUE(shell.moved());
    std::error_code error;
    const fs::path saved = fs::current_path();
    fs::current_path(process, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(tq_lua_run_file((lib + "/s.lua").c_str()), 0) << last_report;
    // The order is part of the check: the shell's folder after files.cd comes first, then the
    // script's own. The process's folder is not listed.
    const std::string places =
        "\n\tno file '" + proj + "/nowhere.lua'\n\tno file '" + lib + "/nowhere.lua'";
    EXPECT_EQ(lua_result("r = a"), "dofile: cannot open 'nowhere.lua'" + places);
    EXPECT_EQ(lua_result("r = b"),
              "module 'nowhere' not found:\n\tno field package.preload['nowhere']" + places);
    fs::current_path(saved, error);
}

// A script that moves the shell with files.cd loads what files.cat would
// read there: a relative name of dofile, loadfile and require starts where
// the shell stands, not in the process's folder nor the script's; a name
// found only beside the script (its own companion) still loads from there.
TEST_F(Shell, AScriptLoadsFilesFromWhereTheShellStands)
{
    namespace fs = std::filesystem;
    tqtest::TempDir temp;
    const std::string proj = temp.file("proj"), process = temp.file("process"),
                      lib = temp.file("lib");
    for (const std::string &d : {proj, process, lib})
        fs::create_directories(d);
    const std::pair<std::string, const char *> where[] = {
        {proj, "shell"}, {process, "process"}, {lib, "script"}};
    for (const auto &[folder, said] : where)
        std::ofstream(folder + "/where.lua") << "return '" << said << "'\n";
    std::ofstream(lib + "/mine.lua") << "return 'mine'\n";
    // a, b and c record which copy dofile, loadfile and require found. The script in lib adds two
    // loads of mine.lua to c, a file that exists only beside it, which gives "shell shell shell
    // mine mine" in all.
    const std::string body = "files.cd('" + proj +
                             "') a = dofile('where.lua') b = loadfile('where.lua')() "
                             "package.loaded.where = nil c = require('where')\n";
    std::ofstream(process + "/s.lua") << body;
    std::ofstream(lib + "/s.lua") << body
                                  << "package.loaded.mine = nil c = c .. ' ' .. dofile('mine.lua') "
                                     ".. ' ' .. require('mine')\n";
    tqtest::ShellFolder shell(process);
    ASSERT_TRUE(shell.moved());
    std::error_code error;
    const fs::path saved = fs::current_path();
    fs::current_path(process, error);
    ASSERT_FALSE(error) << error.message();
    struct Case {
        std::string script, want;
    } const cases[] = {
        // As shell.script_run names a script: from where the shell stood.
        {process + "/s.lua", "shell shell shell"},
        {"s.lua", "shell shell shell"},
        {lib + "/s.lua", "shell shell shell mine mine"},
    };
    for (const Case &c : cases) {
        // Each script moves the shell to proj, so the shell is put back before every case. Without
        // this the bare "s.lua" would be looked for in proj, which has no such file.
        ASSERT_EQ(vfs_chdir(process.c_str()), 0);
        EXPECT_EQ(tq_lua_run_file(c.script.c_str()), 0) << c.script << ": " << last_report;
        EXPECT_EQ(lua_result("r = a .. ' ' .. b .. ' ' .. c"), c.want) << c.script;
    }
    fs::current_path(saved, error);
}

TEST_F(Shell, GlobalsFallBackToTheTreeAndCannotShadowIt)
{
    EXPECT_EQ(lua_result("r = tq.is_node(machine) and tq.is_node(shell)"), "true");
    // An unknown global reads as nil, as in plain Lua; the lookup in the tree does not turn it
    // into an error.
    EXPECT_EQ(lua_result("r = nothing_here"), "nil");
    EXPECT_EQ(tq_lua_run_source("machine = 1", false), -1);
    EXPECT_NE(last_report.find("'machine' is an object of the tree; a global cannot shadow it"),
              std::string::npos)
        << last_report;
    EXPECT_EQ(lua_result("fresh = 3 r = fresh"), "3");
}

TEST_F(Shell, ConditionsAndTemplates)
{
    value_t ok = tq_lua_check_condition("1 + 1 == 2");
    EXPECT_EQ(ok.kind, VK_NONE);
    std::string bad = text_of(tq_lua_check_condition("1 +"));
    EXPECT_EQ(bad.rfind("invalid breakpoint condition '1 +': ", 0), 0u) << bad;
    // The position Lua puts in front of a syntax error is left out, as the message already quotes
    // the condition.
    EXPECT_EQ(bad.find(":1:"), std::string::npos) << bad;
    // A condition that does not compile, or that raises an error, counts as true. Only one that
    // runs and gives a false result, like 1 > 2, counts as not met.
    EXPECT_TRUE(tq_lua_eval_condition("1 +"));
    EXPECT_TRUE(tq_lua_eval_condition("error('x')"));
    EXPECT_FALSE(tq_lua_eval_condition("1 > 2"));

    const char *names[] = {"value"};
    // Names and values are parallel arrays and the count of 1 covers both. Inside ${...} the name
    // works as a Lua variable, so value + 1 gives 42.
    value_t values[] = {val_int(41)};
    EXPECT_EQ(text_of(tq_lua_expand("v=${value + 1}", 1, names, values)), "v=42");
    EXPECT_EQ(text_of(call("shell.expand", {val_str("plain")})), "plain");
    EXPECT_EQ(text_of(call("shell.expand", {val_int(3)})), "shell.expand: expected (text)");
    EXPECT_TRUE(tq_lua_needs_continuation("if x then"));
    EXPECT_FALSE(tq_lua_needs_continuation("x = 1"));
}

// ---- Shell object and command words ----------------------------------------------

TEST_F(Shell, LinesPromptAndErrors)
{
    // The failure arrives in two parts: the returned error says only that the command failed,
    // while Lua's own text goes to the error sink.
    EXPECT_EQ(text_of(call("shell.run", {val_str("error('boom')")})), "command failed");
    EXPECT_NE(last_report.find("boom"), std::string::npos);
    EXPECT_EQ(text_of(call("shell.run", {val_int(1)})), "shell.run: expected (line)");
    EXPECT_EQ(text_of(call("shell.lua", {})), "shell.lua: expected (text)");
    EXPECT_EQ(text_of(call("shell.lua", {val_str("(")})), "shell.lua: chunk failed");
    EXPECT_EQ(text_of(call("shell.script_run", {val_str("/no/such.lua")})),
              "shell.script_run: '/no/such.lua' failed");
    value_t prompt = obj_ref_get(obj_resolve_path(emu(), "shell.prompt"));
    EXPECT_EQ(text_of(prompt), "tq> ");
    value_t c = call("shell.complete", {val_str("mach")});
    ASSERT_EQ(c.kind, VK_MAP);
    EXPECT_EQ(value_map_get(&c, "context"), nullptr);
    // The span is the part of the line a candidate replaces, with the end excluded: "mach" covers
    // 0 to 4. The candidate is the full text "machine.", not just the missing letters.
    EXPECT_EQ(value_map_get(value_map_get(&c, "span"), "start")->i, 0);
    EXPECT_EQ(value_map_get(value_map_get(&c, "span"), "end")->i, 4);
    const value_t *candidates = value_map_get(&c, "candidates");
    ASSERT_EQ(candidates->list.count, 1u);
    EXPECT_STREQ(candidates->list.items[0].s, "machine.");
    value_free(&c);
}

TEST_F(Shell, CommandWords)
{
    // Returns the error text of the call, or an empty string when the word was accepted.
    auto add = [&](const char *word, const char *target) {
        return text_of(call("shell.command.add", {val_str(word), val_str(target)}));
    };
    // The command words other tests add are not this test's.
    text_of(call("shell.command.remove", {val_str("pk")}));
    EXPECT_EQ(add("ll", "log.status"), "");
    EXPECT_EQ(add("ll", "shell.interrupt"), "");  // replaced in place
    EXPECT_EQ(add("ls", "log.status"), "command: 'ls' is a built-in command");
    EXPECT_EQ(add("machine", "log.status"), "command: 'machine' is already a path at the root");
    EXPECT_EQ(add("lv", "log.levels"),
              "command: 'log.levels' is not a method (a command runs a method; use alias for a "
              "value)");
    EXPECT_EQ(add("zz", "no.where"), "command: 'no.where' did not resolve");
    EXPECT_EQ(add("9x", "log.status"), "command: not a valid identifier: '9x'");
    EXPECT_EQ(text_of(call("shell.command.remove", {val_str("run")})),
              "command: 'run' is a built-in command");
    EXPECT_EQ(text_of(call("shell.command.remove", {val_str("nope")})),
              "command: no command 'nope'");

    value_t list = call("shell.command.list");
    ASSERT_EQ(list.kind, VK_LIST);
    // Counts and positions are fixed: ll is last at index 13 and step is at 11, so a new built-in
    // word means changing these numbers. Adding ll twice left one entry, with the second target.
    ASSERT_EQ(list.list.count, 14u);
    const value_t *step = &list.list.items[11];
    EXPECT_STREQ(value_map_get(step, "name")->s, "step");
    // A word that cannot be used at present is still listed, marked as not available and with an
    // empty doc.
    EXPECT_FALSE(value_map_get(step, "available")->b);
    EXPECT_STREQ(value_map_get(step, "doc")->s, "");
    const value_t *ll = &list.list.items[13];
    EXPECT_STREQ(value_map_get(ll, "target")->s, "shell.interrupt");
    EXPECT_TRUE(value_map_get(ll, "available")->b);
    EXPECT_FALSE(value_map_get(ll, "builtin")->b);
    value_free(&list);
    // Command words outlive the test, and a leftover ll would change what other tests see in the
    // list.
    EXPECT_EQ(text_of(call("shell.command.remove", {val_str("ll")})), "");
}

// ---- Log object ------------------------------------------------------------------

TEST_F(Shell, LogSetAndCategories)
{
    // Index 0 of the category names is cpu, as the console line expected below shows.
    value_t r = call("log.set", {val_enum(0, log_category_names(), 81), val_int(2), val_bool(1)});
    EXPECT_EQ(r.kind, VK_NONE) << text_of(r);
    EXPECT_EQ(tqtest::console_text(), "cpu level=2 stdout=on file=off ts=off pc=off\n");
    EXPECT_EQ(log_level(log_category_find("cpu")), 2);
    // A none value stands for an argument left out, so this reaches the check for a missing
    // category.
    EXPECT_EQ(text_of(call("log.set", {val_none()})), "log.set: category is required");
    EXPECT_EQ(text_of(call("log.set", {val_enum(0, log_category_names(), 81), val_int(-1)})),
              "log.set: level must be a non-negative integer");

    log_set_level("scsi", 1);
    obj_ref_t level = obj_resolve_path(emu(), "log.category[\"scsi\"].level");
    ASSERT_NE(level.node, nullptr);
    value_t bad = obj_ref_set(level, val_int(-1));
    EXPECT_NE(text_of(bad).find("level must be a non-negative integer"), std::string::npos);
    // The new level is read back through log_level, which shows that the attribute and the C
    // function work on the same setting.
    EXPECT_EQ(obj_ref_set(level, val_int(4)).kind, VK_NONE);
    EXPECT_EQ(log_level(log_category_find("scsi")), 4);
    value_t file = obj_ref_get(obj_resolve_path(emu(), "log.category[\"scsi\"].file"));
    EXPECT_EQ(text_of(file), "off");

    obj_ref_t status = obj_resolve_path(emu(), "log.status_every");
    // 86401 is one more than the highest value allowed, so this tests the limit itself.
    EXPECT_EQ(text_of(obj_ref_set(status, val_uint(4, 86401))),
              "status_every is a number of seconds, 0 to 86400 (0: off)");
    EXPECT_EQ(obj_ref_set(status, val_uint(4, 0)).kind, VK_NONE);
    // The capture must exist before perf_every is set, because the event is emitted by that
    // change.
    tqtest::EventCapture events;
    EXPECT_EQ(obj_ref_set(obj_resolve_path(emu(), "log.perf_every"), val_uint(4, 5)).kind, VK_NONE);
    EXPECT_TRUE(events.emitted("1 {\"event\":\"perf_every\",\"seconds\":5}"));
    // Puts the setting back to 0, as it would otherwise stay on for later tests in the process.
    obj_ref_set(obj_resolve_path(emu(), "log.perf_every"), val_uint(4, 0));
}

}  // namespace

// ---- File command words -----------------------------------------------------------

TEST_F(Shell, FileWordsReachTheFilesObject)
{
    tqtest::TempDir dir;
    ASSERT_TRUE(tqtest::write_file(dir.file("note.txt"), {'h', 'e', 'l', 'l', 'o'}));
    // The shell's folder is shared by the whole process, so it is remembered here and restored at
    // the end, before dir goes out of scope.
    std::string saved = text_of(call("files.pwd"));
    ASSERT_EQ(tq_lua_shell_line(("cd \"" + dir.path() + "\"").c_str()), 0) << last_report;
    tqtest::console_clear();
    ASSERT_EQ(tq_lua_shell_line("ls"), 0) << last_report;
    // Looks for the name instead of comparing the whole output, so the layout of the listing may
    // change.
    EXPECT_TRUE(tqtest::console_contains("note.txt\n")) << tqtest::console_text();
    tqtest::console_clear();
    ASSERT_EQ(tq_lua_shell_line("cat \"note.txt\""), 0) << last_report;
    EXPECT_TRUE(tqtest::console_contains("hello")) << tqtest::console_text();
    value_t list = call("shell.command.list");
    ASSERT_EQ(list.kind, VK_LIST);
    EXPECT_TRUE(value_map_get(&list.list.items[0], "available")->b);  // ls
    value_free(&list);
    text_of(call("files.cd", {val_str(saved.c_str())}));
}
