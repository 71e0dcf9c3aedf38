// Breakpoints, logpoints and watchpoints on a running 68000, driven from the
// shell as a user drives them, on both execution tiers: the counting loop of
// debug_points.68000.s stops where it should, reports what it should, and
// ends with the same results as a run without any point.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu/cpu.h"
#include "core/cpu/predecode.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/log.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/shell/debug.h"
#include "core/shell/debug_atrap.h"
#include "core/shell/debug_services.h"
#include "core/system.h"
#include "shell_probe.h"
#include "support/log_capture.h"
#include "support/runtime_board.h"
#include "support/test_support.h"

namespace {

// Addresses in debug_points.68000.s.
constexpr uint32_t kTurn = 0x440;       // addq.l #1,d0
constexpr uint32_t kStoreLong = 0x442;  // move.l d0,(a0)
constexpr uint32_t kStoreWord = 0x452;  // move.w d2,(a1)
constexpr uint32_t kStoreByte = 0x454;  // move.b d0,(a2)
constexpr uint32_t kAdd = 0x456;        // add.l d0,d1
constexpr uint32_t kSpin = 0x466;
constexpr uint32_t kCount = 0x2000;
constexpr uint32_t kWord = 0x2010;
constexpr uint32_t kDone = 0x2030;

class DebugPoints : public shelltest::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    config_t *machine = nullptr;
    bool predecode_before = false;

    void SetUp() override
    {
        root_init_class();
        shelltest::Fixture::SetUp();
        log_init_categories();
        predecode_before = predecode_enabled();
        predecode_set_enabled(GetParam());
        rtboard::options = {};
        rtboard::options.extra_build = [](config_t *m, checkpoint_t *) {
            m->debugger = debug_create();
        };
        machine = rtboard::boot(256);
        ASSERT_NE(machine, nullptr);
        ASSERT_NE(system_debugger(), nullptr);
        std::vector<uint8_t> image = tqtest::read_file(tqtest::guest_path("debug_points.bin"));
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), memory_buffer_ptr(machine->memory, 0));
        cpu_reset_state(machine->cpu);
        ASSERT_EQ(cpu_get_pc(machine->cpu), 0x400u);
        testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        // Failure messages went to the captured output too.
        std::string rest = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(rest.c_str(), stderr);
        system_shutdown();
        rtboard::options = {};
        debug_mac_mode = DEBUG_MAC_AUTO;
        predecode_set_enabled(predecode_before);
    }

    // What the debugger printed since the last call (standard output or the
    // host's console route).
    std::string printed()
    {
        std::string text = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(text.c_str(), stderr);
        text += seen + tqtest::console_text();
        seen.clear();
        tqtest::console_clear();
        testing::internal::CaptureStdout();
        return text;
    }

    // What shell lines printed and printed() has not returned yet.
    std::string seen;

    // Runs a shell line; what it printed, or "ERR:..." when it fails.
    std::string run(const std::string &text)
    {
        std::string out = line(text);
        seen += out;
        return out;
    }

    // Runs a shell line that must succeed.
    void must(const std::string &text)
    {
        std::string answer = run(text);
        EXPECT_NE(answer.rfind("ERR:", 0), 0u) << text << ": " << answer;
    }

    // Runs up to count instructions through debug.step.
    void step(int count) { must("debug.step " + std::to_string(count)); }

    value_t get(const std::string &path)
    {
        return obj_ref_get(obj_resolve_path(emu(), path.c_str()));
    }

    int64_t number(const std::string &path)
    {
        value_t v = get(path);
        int64_t n = v.kind == VK_INT ? v.i : v.kind == VK_UINT ? (int64_t)v.u : -1;
        EXPECT_TRUE(v.kind == VK_INT || v.kind == VK_UINT) << path;
        value_free(&v);
        return n;
    }

    std::string text(const std::string &path)
    {
        value_t v = get(path);
        std::string s = v.kind == VK_STRING  ? v.s
                        : v.kind == VK_ENUM  ? v.en.labels[v.en.index]
                        : v.kind == VK_ERROR ? std::string("ERR:") + v.err
                                             : "?";
        value_free(&v);
        return s;
    }

    bool exists(const std::string &path)
    {
        value_t v = get(path);
        bool found = v.kind == VK_OBJECT;
        value_free(&v);
        return found;
    }

    uint32_t pc() const { return cpu_get_pc(machine->cpu); }
    uint32_t d(int n) const { return cpu_get_dreg(machine->cpu, n); }
    uint32_t ram32(uint32_t a)
    {
        return memory_load_be<uint32_t>(memory_buffer_ptr(machine->memory, a));
    }

    // The program ran to its end as it does without the debugger.
    void expect_finished()
    {
        EXPECT_EQ(pc(), kSpin);
        EXPECT_EQ(d(0), 10u);
        EXPECT_EQ(d(1), 55u);
        EXPECT_EQ(ram32(kCount), 10u);
        EXPECT_EQ(ram32(kDone), 0xC0FFEEu);
    }
};

TEST_P(DebugPoints, BreakpointStopsResumesAndGoesWhenRemoved)
{
    must("debug.breakpoints.add 0x452");
    // A second breakpoint sharing the first one's filter bit, never reached.
    must("debug.breakpoints.add 0x4d2");
    step(1000);
    EXPECT_EQ(pc(), kStoreWord);
    EXPECT_EQ(d(0), 1u);
    EXPECT_NE(printed().find("breakpoint hit at $00000452\n"), std::string::npos);
    EXPECT_EQ(ram32(kWord) >> 16, 0u);  // the instruction at the breakpoint has not run

    // Resumed at the breakpoint, the instruction runs and the next turn stops.
    step(1000);
    EXPECT_EQ(pc(), kStoreWord);
    EXPECT_EQ(d(0), 2u);
    EXPECT_EQ(ram32(kWord) >> 16, 0x5678u);
    EXPECT_EQ(number("debug.breakpoints[0].hit_count"), 2);

    // Removing the other breakpoint of the same filter bit keeps this one.
    must("debug.breakpoints[1].remove");
    step(1000);
    EXPECT_EQ(d(0), 3u);

    must("debug.breakpoints[0].remove");
    EXPECT_FALSE(debug_active(system_debugger()));
    step(1000);
    expect_finished();
}

TEST_P(DebugPoints, ConditionalBreakpoints)
{
    // Single quotes keep $d0 for the condition to read at each check.
    must("debug.breakpoints.add 0x440 '$d0 == 3'");
    EXPECT_EQ(text("debug.breakpoints[0].condition"), "$d0 == 3");
    step(1000);
    EXPECT_EQ(pc(), kTurn);
    EXPECT_EQ(d(0), 3u);
    EXPECT_EQ(number("debug.breakpoints[0].hit_count"), 1);

    // A condition that fails when it runs stops every time.
    must("debug.breakpoints[0].condition = \"error('boom')\"");
    step(1000);
    EXPECT_EQ(d(0), 4u);
    step(1000);
    EXPECT_EQ(d(0), 5u);

    // Disabled, it stays listed and never fires.
    must("debug.breakpoints[0].enabled = false");
    step(1000);
    expect_finished();
    EXPECT_EQ(number("debug.breakpoints[0].hit_count"), 3);
}

// A "$" word of hex digits is the address it spells; the registers' aliases,
// hex digits too, keep naming the registers.
TEST_P(DebugPoints, DollarAddressesAndRegisterAliases)
{
    printed();
    must("disasm $A00000 1");
    EXPECT_EQ(printed().rfind("$00A00000 ", 0), 0u);
    // A PowerPC ROM address, past the sign bit of 32 bits.
    must("debug.breakpoints.add $FFF00100");
    EXPECT_EQ(number("debug.breakpoints[0].addr"), 0xFFF00100);
    must("debug.breakpoints.clear");
    EXPECT_EQ(run("debug.breakpoints.add $nosuch"),
              "ERR:'$nosuch' is not an alias, a variable or a hex number");

    // $d0 is the register, $D0 and $CD (no aliases) numbers: stops at d0 = 3.
    must("debug.breakpoints.add $440 '$d0 == $D0 - $CD'");
    step(1000);
    EXPECT_EQ(pc(), kTurn);
    EXPECT_EQ(d(0), 3u);
}

// A condition typed at the prompt is kept as typed, so its "$" words are
// read each time it is evaluated; the registers' aliases win over variables
// of the same names, and variables over hex numbers.
TEST_P(DebugPoints, PromptConditionsKeepTheirDollarWords)
{
    must("d0 = 99 a0 = 0 pc = 0 b = 0x456 t = {}");
    struct {
        const char *line, *stored;
        uint32_t stop;  // d0 where it fires
    } const cases[] = {
        {"debug.breakpoints.add $440 \"$d0 == 3 && $a0 == $2000 && $pc == $440\"",
         "$d0 == 3 && $a0 == $2000 && $pc == $440", 3},
        {"debug.breakpoints.add $440 condition=\"$d0 == 5\"", "$d0 == 5", 5},
        {"debug.breakpoints.add($440, '$d0 ~= 0 && $d0 % 7 == 0')", "$d0 ~= 0 && $d0 % 7 == 0", 7},
    };
    int id = 0;  // ids are never reused
    for (const auto &c : cases) {
        must(c.line);
        EXPECT_EQ(text("debug.breakpoints[" + std::to_string(id++) + "].condition"), c.stored)
            << c.line;
        step(1000);
        EXPECT_EQ(pc(), kTurn) << c.line;
        EXPECT_EQ(d(0), c.stop) << c.line;
        must("debug.breakpoints.clear");
    }

    // A variable holding an address, and words that name nothing.
    printed();
    must("disasm $b 1");
    EXPECT_EQ(printed().rfind("$00000456 ", 0), 0u);
    EXPECT_EQ(run("disasm $t.missing 1"), "ERR:'$t.missing' names nothing");
    EXPECT_EQ(run("debug.disasm($nosuch, 1)"),
              "ERR:'$nosuch' is not an alias, a variable or a hex number");
    EXPECT_EQ(run("disasm $10000000000A00000 1"),
              "ERR:'$10000000000A00000' is too large for a 32-bit address");
    printed();
}

TEST_P(DebugPoints, WatchpointStopsAfterTheAccessingInstruction)
{
    must("debug.watchpoints.add 0x2000 width=l");
    EXPECT_EQ(number("debug.watchpoints[0].end_addr"), 0x2003);
    step(1000);
    EXPECT_EQ(pc(), kStoreLong + 2);
    EXPECT_EQ(ram32(kCount), 1u);
    std::string report = printed();
    EXPECT_NE(report.find("watchpoint #0 hit: WRITE $00002000.l value=$00000001 pc=$0000"),
              std::string::npos)
        << report;

    step(1000);
    EXPECT_EQ(pc(), kStoreLong + 2);
    EXPECT_EQ(ram32(kCount), 2u);
    EXPECT_EQ(number("debug.watchpoints[0].hit_count"), 2);

    must("debug.watchpoints.clear");
    step(1000);
    expect_finished();
}

// Accesses that reach a watched range by one byte.
struct EdgeCase {
    const char *command;
    uint32_t stop_pc;  // after the accessing instruction
    const char *report;
};

TEST_P(DebugPoints, WatchpointEdges)
{
    const EdgeCase cases[] = {
        // A byte write to the last byte of a watched long.
        {"debug.watchpoints.add 0x2020 width=l", kStoreByte + 2,
         "watchpoint #0 hit: WRITE $00002023.b value=$01 pc="},
        // A word write whose second byte is the watched byte.
        {"debug.watchpoints.add 0x2011", kStoreWord + 2,
         "watchpoint #1 hit: WRITE $00002010.w value=$5678 pc="},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.command);
        cpu_reset_state(machine->cpu);
        must(c.command);
        printed();
        step(1000);
        EXPECT_EQ(pc(), c.stop_pc);
        EXPECT_NE(printed().find(c.report), std::string::npos);
        must("debug.watchpoints.clear");
    }
}

TEST_P(DebugPoints, LogpointsPrintTemplatesWithoutStopping)
{
    tqtest::LogCapture logs({"memory", "logpoint"}, 1);
    // Word writes of 0x1234 only (the even turns).
    must("debug.logpoints.add 0x2010 mode=write width=w value=0x1234 "
         "message=\"w=${$value:04x} at ${$addr:x} size ${$size}\"");
    // A pc logpoint with a template, and one above its category's level.
    must("debug.logpoints.add 0x456 message=\"turn ${$addr:x}\"");
    must("debug.logpoints.add 0x440 level=2");
    step(1000);
    expect_finished();

    int words = 0, turns = 0;
    for (const std::string &l : logs.lines()) {
        words += l.find("logpoint WRITE $00002010.w value=$1234: w=1234 at 2010 size 2") !=
                 std::string::npos;
        turns += l.find("logpoint $00000456: turn 456") != std::string::npos;
        EXPECT_EQ(l.find("$00000440"), std::string::npos) << l;
    }
    EXPECT_EQ(words, 5) << logs.text();
    EXPECT_EQ(turns, 10) << logs.text();
    EXPECT_EQ(number("debug.logpoints[0].hit_count"), 5);
    EXPECT_EQ(number("debug.logpoints[1].hit_count"), 10);
    EXPECT_EQ(number("debug.logpoints[2].hit_count"), 10);
}

INSTANTIATE_TEST_SUITE_P(Tiers, DebugPoints, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Predecoded" : "Switch";
                         });

// The object tree without running the machine.
class DebugObjects : public DebugPoints {};

TEST_P(DebugObjects, EntriesKeepTheirIds)
{
    must("debug.breakpoints.add 0x408986");
    must("debug.breakpoints.add 0x408986");
    must("debug.breakpoints.add 0x408986 space=physical");
    EXPECT_TRUE(exists("debug.breakpoints[1]"));
    EXPECT_FALSE(exists("debug.breakpoints[2]"));
    EXPECT_EQ(text("debug.breakpoints[1].space"), "physical");
    must("debug.breakpoints[0].remove");
    EXPECT_FALSE(exists("debug.breakpoints[0]"));
    EXPECT_EQ(number("debug.breakpoints[1].addr"), 0x408986);
    EXPECT_EQ(number("debug.breakpoints[1].id"), 1);

    // Logpoints and watchpoints share the ids, each collection shows its own.
    must("debug.logpoints.add 0x16a mode=write width=l");
    must("debug.watchpoints.add 0x100 mode=\"\"");
    must("debug.logpoints.add 0x16a mode=write width=l end=0x170");
    EXPECT_EQ(number("debug.logpoints[0].end_addr"), 0x16D);
    EXPECT_EQ(number("debug.logpoints[2].end_addr"), 0x170);
    EXPECT_FALSE(exists("debug.logpoints[1]"));
    EXPECT_EQ(text("debug.watchpoints[1].mode"), "write");
    EXPECT_EQ(text("debug.logpoints[0].category"), "memory");
    EXPECT_EQ(text("debug.logpoints[0].kind"), "write");
    // Iterating an entries collection walks the ids of its own kind in order.
    EXPECT_EQ(run("debug.breakpoints.meta.indices entries"), "[1]\n");
    EXPECT_EQ(run("debug.logpoints.meta.indices entries"), "[0, 2]\n");
    EXPECT_EQ(run("debug.watchpoints.meta.indices entries"), "[1]\n");
    must("debug.logpoints.clear");
    EXPECT_TRUE(exists("debug.watchpoints[1]"));
    must("debug.watchpoints[1].remove");
    must("debug.breakpoints.clear");
    EXPECT_FALSE(debug_active(system_debugger()));
}

TEST_P(DebugObjects, ErrorsAreTheDocumentedTexts)
{
    struct Case {
        const char *command;
        const char *error;
    };
    const Case cases[] = {
        {"debug.logpoints.add 0x100 mode=\"\"",
         "logpoints.add: mode must be pc, read, write, or rw"},
        {"debug.logpoints.add 0x100 mode=write width=q", "logpoints.add: width must be b, w, or l"},
        {"debug.logpoints.add 0x100 end=0x50", "logpoints.add: end must not be below addr"},
        {"debug.logpoints.add 0x100 level=-1", "logpoints.add: level must be >= 0"},
        {"debug.logpoints.add 0x100 category=\"nosuch\"",
         "logpoints.add: unknown log category 'nosuch'"},
        {"debug.logpoints.add 0x100 value=0x1234",
         "logpoints.add: value filter is only supported on memory logpoints"},
        {"debug.watchpoints.add 0x100 mode=pc", "watchpoints.add: mode must be read, write, or rw"},
        {"debug.watchpoints.add 0x100 width=x", "watchpoints.add: width must be b, w, or l"},
        {"debug.watchpoints.add 0xFFFFFFFE width=l", "watchpoints.add: end must not precede addr"},
        {"debug.breakpoints.add 0x100 \"d0 ==\"", "invalid breakpoint condition 'd0 =='"},
        {"debug.breakpoints.add 0x100000000",
         "breakpoints.add: addr 0x100000000 does not fit in 32 bits"},
        {"debug.step 0", "debug.step: count must be positive"},
        {"debug.disasm 4 context=1", "context: only the Lisa's segment MMU has contexts"},
    };
    for (const Case &c : cases) {
        std::string answer = run(c.command);
        EXPECT_EQ(answer.rfind("ERR:", 0), 0u) << c.command << ": " << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << c.command << ": " << answer;
    }
    EXPECT_FALSE(debug_active(system_debugger()));

    must("debug.mac.mode = \"off\"");
    std::string refused = run("debug.mac.atrap 0xa9a0");
    EXPECT_NE(refused.find("debug.mac.atrap: this machine is not running the Macintosh system"),
              std::string::npos)
        << refused;
    must("debug.mac.mode = \"on\"");
    EXPECT_NE(run("debug.mac.atrap 0xa9a0").find("_GetResource"), std::string::npos);
}

TEST_P(DebugObjects, DisassemblyCountsAndFailureReportWhileIdle)
{
    printed();
    must("debug.disasm 0");
    std::string lines = printed();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 16) << lines;
    must("debug.disasm 0x1000 1000");
    lines = printed();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 256);

    uint32_t before = pc();
    debug_unimplemented("device.cpp", 12, "poke", "register %d", 3);
    EXPECT_NE(printed().find("Handled unimplemented function while scheduler idle; shell remains "
                             "available.\n"),
              std::string::npos);
    EXPECT_EQ(pc(), before);
}

INSTANTIATE_TEST_SUITE_P(Tiers, DebugObjects, ::testing::Values(false));

}  // namespace
