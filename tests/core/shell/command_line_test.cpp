// The terminal's command-line grammar: how a line is classified, what it
// runs, reads or assigns, and the errors of malformed lines.
#include <gtest/gtest.h>

#include <string>

#include "core/shell/alias.h"
#include "core/shell/tq_lua.h"
#include "shell_probe.h"

namespace {

class CommandLine : public shelltest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        char msg[128];
        ASSERT_EQ(alias_add_user("hexword", "probe.u", msg, sizeof msg), 0) << msg;
        // Made only of hex digits, as the registers a0 and d0 are.
        ASSERT_EQ(alias_add_user("beef", "probe.u", msg, sizeof msg), 0) << msg;
    }
    void TearDown() override
    {
        char msg[128];
        alias_remove("hexword", msg, sizeof msg);
        alias_remove("beef", msg, sizeof msg);
    }
};

TEST_F(CommandLine, Classification)
{
    struct {
        const char *text;
        bool command;
    } const cases[] = {
        {"probe.n", true},
        {"  probe.n  ", true},
        {"probe.n + 4", false},
        {"probe.n = 1", true},
        {"probe.n =", true},
        {"probe.n == 1", false},
        {"probe.echo 1 2", true},
        {"probe.echo(1)", false},
        {"probe.echo:x()", false},
        {"probe.echo 1 # note", true},
        {"probe.echo 1 -- note", true},
        {"pk", true},
        {"pk /tmp", true},
        {"pk(1)", false},
        {"log.category[\"cpu\"].level", true},
        {"machine.memory.poke.l(a, v)", false},
        {"print(1)", false},
        {"print", false},
        {"for i = 1, 2 do", false},
        {"# x", false},
        {"-- x", false},
        {"probe.n\nprobe.n", false},
        {"$hexword", true},
        {"$hexword = 3", true},
        {"$hexword + 2", false},
        {"probe..n", false},
        {"probe.[", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tq_lua_is_command(c.text), c.command) << c.text;
}

TEST_F(CommandLine, LinesAndTheirResults)
{
    ASSERT_EQ(tq_lua_run_source("gval = 'from global' words = {}", false), 0);
    struct {
        const char *line, *printed;
    } const cases[] = {
        // Reading, Lua expressions and assignment.
        {"probe.n", "7\n"},
        {"probe.n + 4", "11\n"},
        {"probe.n = 12", ""},
        {"probe.n", "12\n"},
        {"probe.n = 0x10  # sixteen", ""},
        {"probe.n", "16\n"},
        {"probe.n = (probe.n + 1) * 2", ""},
        {"probe.n", "34\n"},
        {"probe.mode = turbo", ""},
        {"probe.mode", "turbo\n"},
        {"probe.s = gval", ""},
        {"probe.s", "from global\n"},
        {"probe.s = \"a # b\"", ""},
        {"probe.s", "a # b\n"},
        {"$hexword", "0x1f\n"},
        {"$hexword + 2", "33\n"},
        {"$hexword = 0x20", ""},
        {"probe.u", "0x20\n"},
        {"log.category[\"c\" .. \"pu\"].level = 3", ""},
        {"log.category.cpu.level", "3\n"},
        {"log.category[\"cpu\"].level = 0", ""},
        // Argument mode.
        {"probe.echo 0x10 -3 none true /tmp a1 1x",
         "[16, -3, null, true, \"/tmp\", \"a1\", \"1x\"]\n"},
        {"probe.echo 'it\\'s' \"n=${1 + 1}\" (probe.n + 1) a\\ b",
         "[\"it's\", \"n=2\", 35, \"a b\"]\n"},
        {"probe.echo \"\\${x} $hexword ${probe.u}\"", "[\"${x} 0x20 0x20\"]\n"},
        {"probe.echo \"a\\nb\\tc\\rd\\qe\"", "[\"a\nb\tc\rdqe\"]\n"},
        {"probe.echo $hexword x==1 a#b", "[32, \"x==1\", \"a#b\"]\n"},
        // Addresses as the prompt and disassembly print them; a name after
        // "$" is still a variable.
        {"probe.echo $004002EC $4002ec $0", "[4195052, 4195052, 0]\n"},
        {"probe.echo \"x # y\"   # a comment", "[\"x # y\"]\n"},
        {"probe.echo \xE2\x80\x9C"
         "a b\xE2\x80\x9D",
         "[\"a b\"]\n"},
        {"probe.note \"${not expanded}\"", "${not expanded}\n"},
        {"probe.note msg=\"$value\"", "$value\n"},
        // A template given to shell.expand is filled once, by the method;
        // a chunk's quotes and escapes are read as in any double-quoted value.
        {"inner = '${gval}'", ""},
        {"shell.expand \"[${inner}]\"", "[${gval}]\n"},
        {"shell.eval \"seen = \\\"q\\\"\"", ""},
        {"seen", "q\n"},
        {"probe.pick 1 c=5", "a : 1\nb : null\nc : 5\n"},
        {"probe.echo", "[]\n"},
        {"pk 1 two", "[1, \"two\"]\n"},
        {"pk", "[]\n"},
        // Lua lines.
        {"probe.echo(1, 2)", "[1, 2]\n"},
        {"x = 5", ""},
        {"x", "5\n"},
        {"print", "\n"},
        {"#'abc'", "3\n"},
        {"-- only a comment", ""},
        {"for i = 1, 2 do words[i] = i end", ""},
        {"#words", "2\n"},
        {"1, nil, 'two'", "1\ntwo\n"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line(c.line), c.printed) << c.line;
}

TEST_F(CommandLine, MalformedLines)
{
    struct {
        const char *line, *error;
    } const cases[] = {
        {"probe.pick c=5 1", "positional argument after named argument"},
        {"probe.pick c= 1", "empty value for argument 'c' (omit the argument instead)"},
        {"probe.pick 1 c=", "empty value for argument 'c' (omit the argument instead)"},
        {"probe.echo \"open", "unterminated string literal"},
        {"probe.echo \"${a\"", "unterminated string literal"},
        {"probe.echo 'open", "unterminated raw string"},
        {"probe.echo \xE2\x80\x9C"
         "open",
         "unterminated curly-quoted string"},
        {"probe.echo 1 (2 + 3", "expected ')' after expression argument"},
        {"probe.echo $", "expected a name after '$'"},
        {"probe.echo $0x10", "expected a name after '$'"},
        {"probe.echo $x.", "bad path after '$x'"},
        {"probe.n =", "expected a value after '='"},
        {"probe.n = @@", "cannot read '@@' as a value"},
        {"probe.echo = 1", "'probe.echo' is not an attribute"},
        {"nosuchword", "unknown command or name 'nosuchword'"},
        {"probe.fail", "probe.fail: refused"},
        {"probe.n = {1, x = 2}", "a table argument must be a sequence or have string keys"},
        {"$hexword[{}]", "index '{}' is not an integer or a key"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line(c.line), std::string("ERR:") + c.error) << c.line;
    // Lua's own compile errors come with the compiler's message.
    std::string syntax = line("probe.n + ");
    EXPECT_EQ(syntax.rfind("ERR:stdin:1:", 0), 0u) << syntax;
    EXPECT_EQ(probe::slots[probe::N].i, 7);  // nothing was assigned
}

// A "$" word of hex digits that is no alias is the address it spells, in
// every place a "$" word is read; an alias of hex digits keeps its meaning.
TEST_F(CommandLine, DollarHexWordsAreAddresses)
{
    struct {
        const char *line, *printed;
    } const cases[] = {
        // Arguments, including a PowerPC ROM address past the sign bit.
        {"probe.echo $A00000 $FF $FFF00100 $DEADBEEF $4002ec",
         "[10485760, 255, 4293918976, 3735928559, 4195052]\n"},
        {"probe.echo $beef $BEEF", "[31, 48879]\n"},
        {"probe.n = $FFF00100", ""},
        {"probe.n", "4293918976\n"},
        // Lines of their own and Lua lines.
        {"$FFF00100", "4293918976\n"},
        {"$beef", "0x1f\n"},
        {"print($FF)", "255\n"},
        {"print($4002EC, $FFF00100 > 0x7FFFFFFF, $beef, '$FF')", "4195052 true 31 $FF\n"},
        // Conditions and templates.
        {"tq.condition('$FFF00100 == 0xFFF00100 && $beef == 31 && $BEEF != $beef')()", "true\n"},
        {"tq.expand('at $A00000 ${$A00000 + 1} $beef')", "at $A00000 10485761 0x1f\n"},
        // A name that stands for nothing refuses the line with the reason.
        {"probe.echo 1 $nosuch", "ERR:'$nosuch' is not an alias, a variable or a hex number"},
        {"probe.echo $FFG", "ERR:'$FFG' is not an alias, a variable or a hex number"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line(c.line), c.printed) << c.line;
}

// A "$" word reads an alias, else a variable that exists when the line is
// read (or that the line names itself, below), else the hex number it spells; anything else fails the line. Text in
// Lua strings and comments is never rewritten.
TEST_F(CommandLine, DollarWordsReadWhatTheyName)
{
    // Variables named with the letters a-f; beef is also an alias.
    ASSERT_EQ(tq_lua_run_source("a = 5 cafe = 7 b = 0x456 off = false beef = 99 "
                                "t = {x = 1, f = false}",
                                false),
              0);
    struct {
        const char *line, *printed;
    } const cases[] = {
        // Variables before numbers, in every form a "$" word is read.
        {"print($a, $cafe, $b, $off)", "5 7 1110 false\n"},
        {"probe.echo $a $cafe $b $off $t.f $t[\"x\"]", "[5, 7, 1110, false, false, 1]\n"},
        {"probe.n = $cafe", ""},
        {"probe.n", "7\n"},
        {"tq.condition('$a == 5 && $cafe == 7 && $off == false')()", "true\n"},
        {"tq.expand('$a $cafe ${$b:x} $off $ABC')", "5 7 456 false $ABC\n"},
        // A name the line uses itself is that name, here its local.
        {"local a = 1 print($a, a)", "1 1\n"},
        // An alias before a variable of the same name.
        {"print($beef, beef)", "31 99\n"},
        {"probe.echo $beef", "[31]\n"},
        {"tq.condition('$beef == 31')()", "true\n"},
        // Hex words that name nothing else; leading zeros do not count.
        {"print($ABC, $0400, $00000000FFFFFFFF)", "2748 1024 4294967295\n"},
        {"probe.echo $abc $FFFFFFFF", "[2748, 4294967295]\n"},
        // Too large for an address: refused, not wrapped.
        {"probe.echo $10000000000A00000",
         "ERR:'$10000000000A00000' is too large for a 32-bit address"},
        {"print($100000000)", "ERR:'$100000000' is too large for a 32-bit address"},
        {"select(2, tq.condition('$100000000 > 0'))",
         "'$100000000' is too large for a 32-bit address\n"},
        // Names that stand for nothing, and paths that lead nowhere.
        {"print($nosuch)", "ERR:'$nosuch' is not an alias, a variable or a hex number"},
        {"$nothing_here", "ERR:'$nothing_here' is not an alias, a variable or a hex number"},
        {"probe.echo $t.missing", "ERR:'$t.missing' names nothing"},
        {"probe.echo $FF.x", "ERR:bad path after '$FF'"},
        // A step glued to a hex word is refused in a Lua line as it is as an
        // argument, not read as another number.
        {"probe.echo $FF.5", "ERR:bad path after '$FF'"},
        {"print($FF.5)", "ERR:bad path after '$FF'"},
        {"print($FF[1])", "ERR:bad path after '$FF'"},
        {"print($FF .. 'x')", "255x\n"},
        {"tq.condition('$nosuch == 1')()",
         "ERR:'$nosuch' is not an alias, a variable or a hex number"},
        // Strings, long brackets and comments are left as written.
        {"print([[costs $100]], [==[$a ]] $nosuch]==])", "costs $100 $a ]] $nosuch\n"},
        {"print('it\\'s $a', \"q\\\"$nosuch\", 'x' --[[ $nosuch ]])", "it's $a q\"$nosuch x\n"},
        {"print($a) -- $nosuch", "5\n"},
        {"tq.condition('$a == 5 -- && $nosuch\\n')()", "true\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line(c.line), c.printed) << c.line;
    // A line whose "$" word names nothing is whole: running it says why.
    EXPECT_FALSE(tq_lua_needs_continuation("if $nosuch then"));
    EXPECT_TRUE(tq_lua_needs_continuation("if $a then"));
}

// In a Lua line, a "$" word the line itself uses as a name (a local, loop
// variable, parameter, upvalue or a global it assigns) is that name, read
// when it is evaluated; an alias still comes first, and a hex word the line
// does not name is its number.
TEST_F(CommandLine, DollarWordsNameTheLinesOwnVariables)
{
    // Only cafe exists as a global beforehand.
    ASSERT_EQ(tq_lua_run_source("ab, fe, dd, ce, ed, bad, g = nil cafe = 7", false), 0);
    struct {
        const char *line, *printed;
    } const cases[] = {
        {"print($ab)", "171\n"},
        {"ab = 5; print($ab)", "5\n"},
        {"for fe = 1, 2 do print($fe) end", "1\n2\n"},
        {"function g(dd) return $dd end print(g(1), g(2))", "1 2\n"},
        {"local cafe = 1; print($cafe)", "1\n"},
        {"local bad = 2 local h = function() return $bad end print(h())", "2\n"},
        // beef is an alias of probe.u (31).
        {"local beef = 1; print($beef, beef)", "31 1\n"},
        // Fields, table keys, numerals, strings and comments name nothing.
        {"t2 = {ce = 1}; print($ce, t2.ce, t2 . ce)", "206 1 1\n"},
        {"print(0xfe, 0x1p-3, $ed, 'ed') -- ed = 1", "254 0.125 237 ed\n"},
        // Only the line's own text counts, not what ran before it.
        {"print($fe)", "254\n"},
        {"print($dd) local function k(dd) end", "nil\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line(c.line), c.printed) << c.line;
    EXPECT_FALSE(tq_lua_needs_continuation("for fe = 1, 2 do print($fe) end"));
    EXPECT_TRUE(tq_lua_needs_continuation("for fe = 1, 2 do\nprint($fe)"));
}

TEST_F(CommandLine, Continuation)
{
    struct {
        const char *text;
        bool more;
    } const cases[] = {
        {"for i = 1, 2 do\nprint(i)", true},
        {"f = function()", true},
        {"s = [[abc", true},
        {"if $hexword > 0 then", true},
        {"x = (1))", false},
        {"x = 1", false},
        {"", false},
        {"probe.echo 1 (2", false},
        {"probe.echo (1", true},
        {"for i = 1, 2 do print(i) end", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tq_lua_needs_continuation(c.text), c.more) << c.text;
}

}  // namespace
