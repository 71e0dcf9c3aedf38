/*
 * Checks the text of the status line against machines booted on a test board whose screen is a
 * plain buffer that the tests paint. A fixture test boots a machine, arranges what the line should
 * report, such as instructions run, disk traffic, pixels or low memory, then captures stdout
 * during the print and compares the part after the prefix. The display descriptor and its pixels
 * are shared globals that SetUp resets. Rates and increments are measured from a baseline that
 * status_begin sets and a printed line moves forward, so the order of calls and the times passed
 * in decide the expected figures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/machine/test_board.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/object/log.h"
#include "core/object/root.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/pacing.h"
#include "core/scheduler/scheduler.h"
#include "core/status_line.h"
#include "core/storage/image.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// The screen of the test machines.
display_t g_display;
// g_display.pixels points into this storage, so a test may overwrite bytes after SetUp but must
// not resize the vector.
std::vector<uint8_t> g_pixels;
display_t *test_display(config_t *)
{
    return &g_display;
}

const board_ops_t kOpsWithScreen = [] {
    board_ops_t ops = machine_test::test_board_ops;
    ops.builtin_display = test_display;
    return ops;
}();

// Every status line printed by fn, without the "[status] 0 " prefix.
template <typename Fn>
std::vector<std::string> status_lines(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    const std::string prefix = "[status] 0 ";
    size_t start = 0;
    while (start < out.size()) {
        // Without a final newline end is npos; substr clamps the huge length to the rest of the
        // output, and start moves to out.size(), which ends the loop.
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

std::string status_line(config_t *m, uint64_t time_ms)
{
    std::vector<std::string> lines = status_lines([&] { status_print(m, time_ms); });
    return lines.empty() ? "" : lines[0];
}

// Most significant byte first, whatever the host order: the shifts run 24, 16, 8, 0, so 0x00C0FFEE
// is stored as 00 C0 FF EE.
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (24 - 8 * i));
}

// The models are members, so they are still alive when TearDown shuts the machine down. Their
// addresses, and the fixture's own, also serve as contributor keys.
class StatusLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_init_class();
        g_pixels.assign(kWidth * kHeight * 4, 0);
        g_display = {};
        g_display.width = kWidth;
        g_display.height = kHeight;
        g_display.stride = kWidth * 4;
        g_display.format = DISPLAY_32BPP_XRGB;
        g_display.pixels = g_pixels.data();
    }
    void TearDown() override
    {
        // Contributors are registered outside the fixture and would be called in later tests with
        // a dangling object. Tests that added none make these calls too.
        for (void *o : {(void *)this, (void *)&model, (void *)&other})
            status_remove_contributor(o);
        system_shutdown();
    }
    // May return null, which callers catch with ASSERT_NE. They don't free the result: TearDown or
    // the next boot does.
    config_t *boot(const machine_model_t *row)
    {
        machine_config_t c = machine_test::test_config(256);
        config_t *m = system_create(row, &c, nullptr);
        if (m)
            system_boot(m, false, &PACING_DEFAULTS);
        return m;
    }
    machine_model_t model = machine_test::test_model("statusbox", 256, &kOpsWithScreen);
    machine_model_t other = machine_test::test_model("otherbox", 256, &kOpsWithScreen);
};

TEST_F(StatusLine, FirstTickAfterBootShowsNoSpeedYet)
{
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    scheduler_run_cycles(m->scheduler, 500);
    // Makes the 0.0 MIPS below meaningful: instructions have run, but the first tick sets the
    // baseline itself and has no earlier line to measure from.
    ASSERT_GT(scheduler_instr_count(m->scheduler), 0u);
    std::vector<std::string> lines = status_lines([] { status_tick(); });
    ASSERT_EQ(lines.size(), 1u);
    char head[64];
    std::snprintf(head, sizeof head, "t+0s %s, PC=%08x, 0.0 MIPS (jit off 0%%), %lu instr;",
                  scheduler_is_running(m->scheduler) ? "running" : "stopped", cpu_get_pc(m->cpu),
                  (unsigned long)scheduler_instr_count(m->scheduler));
    EXPECT_EQ(lines[0].substr(0, std::strlen(head)), head) << lines[0];
    EXPECT_NE(lines[0].find("disk r/w hd 0/0 cd 0/0 fd 0/0; not Mac OS; screen 640x480 "
                            "32bpp_xrgb (uniform, every sampled pixel 00000000); "
                            "checkpoint.auto=off; alerts "),
              std::string::npos)
        << lines[0];
}

TEST_F(StatusLine, FiguresCountSinceTheLastLine)
{
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    image_t *floppy = image_new_blank(IMAGE_KIND_FLOPPY, 1600, nullptr);
    image_t *cd = image_new_blank(IMAGE_KIND_CD, 64, nullptr);
    image_t *disk = image_new_blank(IMAGE_KIND_HD, 64, nullptr);
    config_add_image(m, floppy);
    config_add_image(m, cd);
    config_add_image(m, disk);
    uint8_t sector[512] = {};

    // Taken at 1000 ms, before any of the traffic below. The expected rate uses the whole
    // instruction total, so it also relies on none having run before this call.
    status_begin(m, 1000);
    scheduler_run_cycles(m->scheduler, 2000);
    uint64_t total = scheduler_instr_count(m->scheduler);
    image_read_data(floppy, 0, sector, sizeof sector);
    image_write_data(disk, 0, sector, sizeof sector);
    uint64_t fd_reads = image_read_count(floppy), hd_writes = image_write_count(disk);
    uint64_t alerts = log_alert_count();
    log_alert("status_line_test.cpp:1", 1, "a test alert");

    std::string line = status_line(m, 1002);
    char expected[256];
    // 1002 - 1000 ms is 0.002 s, so 2000 instructions, for example, would print as 1.0 MIPS.
    std::snprintf(expected, sizeof expected, "t+0s %s, PC=%08x, %.1f MIPS",
                  scheduler_is_running(m->scheduler) ? "running" : "stopped", cpu_get_pc(m->cpu),
                  (double)total / 0.002 / 1e6);
    EXPECT_EQ(line.substr(0, std::strlen(expected)), expected) << line;
    std::snprintf(expected, sizeof expected, "disk r/w hd 0/%lu cd 0/0 fd %lu/0;",
                  (unsigned long)hd_writes, (unsigned long)fd_reads);
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    std::snprintf(expected, sizeof expected, "alerts %lu (+1)", (unsigned long)alerts + 1);
    EXPECT_NE(line.find(expected), std::string::npos) << line;

    // Two seconds after the start, with nothing run since the last line.
    line = status_line(m, 3000);
    EXPECT_EQ(line.substr(0, 5), "t+2s ") << line;  // since the start
    EXPECT_NE(line.find(", 0.0 MIPS"), std::string::npos) << line;
    EXPECT_NE(line.find("disk r/w hd 0/0 cd 0/0 fd 0/0;"), std::string::npos) << line;
    EXPECT_NE(line.find("(+0)"), std::string::npos) << line;
}

TEST_F(StatusLine, AMachineSwitchStartsANewBaseline)
{
    config_t *a = boot(&model);
    ASSERT_NE(a, nullptr);
    // 5000 cycles against 100 for b puts b's total below a's baseline. A plain subtraction would
    // give a negative or wrapped figure; the search for "-" further down looks for the first.
    scheduler_run_cycles(a->scheduler, 5000);
    status_begin(a, 0);
    config_t *b = boot(&other);  // frees a
    ASSERT_NE(b, nullptr);
    scheduler_run_cycles(b->scheduler, 100);
    // Printed against a's baseline, the smaller total counts from 0.
    std::string line = status_line(b, 1000);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.1f MIPS",
                  (double)scheduler_instr_count(b->scheduler) / 1e6);
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    EXPECT_EQ(line.find("-"), std::string::npos) << line;
    // A tick notices the switch no matter what the state watched.
    status_begin(nullptr, 0);
    std::vector<std::string> lines = status_lines([] { status_tick(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 0.0 MIPS"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 5), "t+0s ");

    system_shutdown();
    lines = status_lines([] { status_tick(); });
    ASSERT_EQ(lines.size(), 1u);
    // 62 is the length of this literal, which ends inside the word "disk"; the two have to change
    // together.
    EXPECT_EQ(lines[0].substr(0, 62),
              "t+0s stopped, PC=00000000, 0.0 MIPS (jit off 0%), 0 instr; dis");
    EXPECT_NE(lines[0].find("; not Mac OS; screen none; "), std::string::npos) << lines[0];
}

TEST_F(StatusLine, ScreenSummary)
{
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    for (size_t i = 0; i < g_pixels.size(); i += 4)
        put32(&g_pixels[i], 0x00C0FFEE);
    auto screen = [&] {
        std::string line = status_line(m, 0);
        size_t at = line.find("screen ");
        return line.substr(at, line.find(';', at) - at);
    };
    EXPECT_EQ(screen(), "screen 640x480 32bpp_xrgb (uniform, every sampled pixel 00c0ffee)");
    // Byte offset (640 + 1) * 4 = 2564. The change goes unnoticed because uniform speaks of
    // sampled pixels, not of the whole screen.
    put32(&g_pixels[(1 * kWidth + 1) * 4], 0x00123456);  // between the samples
    EXPECT_EQ(screen(), "screen 640x480 32bpp_xrgb (uniform, every sampled pixel 00c0ffee)");
    // Byte offset (60 * 640 + 80) * 4 = 153,920. The samples thus lie 80 columns and 60 rows
    // apart, an eighth of the width and height.
    put32(&g_pixels[(60 * kWidth + 80) * 4], 0x00123456);  // on row 1, column 1 of the samples
    EXPECT_EQ(screen(), "screen 640x480 32bpp_xrgb");
    g_display.external = 1;
    EXPECT_EQ(screen(), "screen 640x480 32bpp_xrgb (GPU overlay)");
    g_display.external = 0;
    g_display.format = DISPLAY_8BPP_CLUT;
    g_display.stride = kWidth;
    std::memset(g_pixels.data(), 0x7F, g_pixels.size());
    EXPECT_EQ(screen(), "screen 640x480 8bpp_clut (uniform, every sampled pixel 7f)");
    g_display.format = DISPLAY_1BPP;
    // 640 pixels at one bit are 80 bytes a row. The summary shows the sampled byte, 7f, not a
    // single bit.
    g_display.stride = kWidth / 8;
    EXPECT_EQ(screen(), "screen 640x480 1bpp (uniform, every sampled pixel 7f)");
    g_display.height = 0;
    EXPECT_EQ(screen(), "screen none");
}

TEST(DisplayBpp, EveryFormatAndTheUnknown)
{
    const int bpp[] = {1, 2, 4, 8, 16, 32, 16};
    for (uint32_t f = 0; f < 7; f++)
        EXPECT_EQ(display_bpp(f), bpp[f]) << f;
    EXPECT_STREQ(display_format_name(DISPLAY_16BPP_565), "16bpp_565");
    testing::internal::CaptureStderr();
    // 7 is the first number past the table. It falls back to 8 bits with a report on stderr, so
    // the capture has to start before the call.
    EXPECT_EQ(display_bpp(7), 8);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("display_bpp: pixel format 7 has no bits-per-pixel rule"),
              std::string::npos);
    EXPECT_EQ(display_format_name(7), nullptr);
}

TEST_F(StatusLine, MacOsGlobals)
{
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    uint8_t *ram = memory_buffer_ptr(m->memory, 0);
    uint8_t *rom = memory_rom_ptr(m->memory);
    put32(rom, 0x4D414321);
    put32(ram + 0x2AE, machine_test::kRomBase);         // ROMBase
    put32(ram + 0x28, machine_test::kRomBase + 0x100);  // the A-line vector in ROM
    put32(ram + 0x16A, 123456);
    ram[0xAF0] = 0xFF;  // DSErrCode -34
    ram[0xAF1] = 0xDE;
    // The first byte counts the six that follow. 0x01 is not printable and comes out as "?".
    const uint8_t name[] = {6, 'F', 'i', 'n', 'd', 0x01, 'r'};
    std::memcpy(ram + 0x910, name, sizeof name);
    std::string line = status_line(m, 0);
    EXPECT_NE(line.find("; mac Ticks=123456 app=\"Find?r\" DSErrCode=-34; screen"),
              std::string::npos)
        << line;
    // The old characters stay in memory; the length byte alone makes the name empty.
    ram[0x910] = 0;
    line = status_line(m, 0);
    EXPECT_NE(line.find("app=\"\""), std::string::npos) << line;
    ram[0x910] = 32;  // longer than a name can be
    line = status_line(m, 0);
    EXPECT_NE(line.find("app=\"\""), std::string::npos) << line;
    // ROMBase and the other globals keep their values, so the vector alone turns the detection
    // off.
    put32(ram + 0x28, 0x2000);  // the dispatcher neither in ROM nor in the system heap
    line = status_line(m, 0);
    EXPECT_NE(line.find("; not Mac OS;"), std::string::npos) << line;
}

TEST_F(StatusLine, ContributorsFollowInSlotOrder)
{
    config_t *m = boot(&model);
    ASSERT_NE(m, nullptr);
    auto name_fn = [](void *object, char *buffer, size_t size) {
        EXPECT_EQ(size, (size_t)STATUS_CONTRIBUTION_SIZE);
        EXPECT_EQ(buffer[0], '\0');
        std::snprintf(buffer, size, "from %p", object);
    };
    // Leaves the buffer empty, so it takes up a slot but adds no line.
    auto silent_fn = [](void *, char *, size_t) {};
    status_add_contributor(name_fn, this);
    status_add_contributor(silent_fn, &model);
    // One object may hold several slots: 1 + 1 + 6 fills all eight.
    for (int i = 0; i < 6; i++)
        status_add_contributor(name_fn, &other);
    status_add_contributor(name_fn, &model);  // a ninth: no slot left
    std::vector<std::string> lines = status_lines([&] { status_print(m, 0); });
    ASSERT_EQ(lines.size(), 8u);  // the status line, this, then other six times
    char mine[32], others[32];
    std::snprintf(mine, sizeof mine, "from %p", (void *)this);
    std::snprintf(others, sizeof others, "from %p", (void *)&other);
    EXPECT_EQ(lines[1], mine);
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(lines[i], others);

    status_remove_contributor(&other);
    status_add_contributor(name_fn, &model);  // takes the first freed slot
    lines = status_lines([&] { status_print(m, 0); });
    // The status line, this and model's new entry; model's silent one still holds the second slot.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], mine);
    std::snprintf(others, sizeof others, "from %p", (void *)&model);
    EXPECT_EQ(lines[2], others);
}

TEST(StatusIntervals, AreStored)
{
    status_every_set(30);
    perf_every_set(5);
    EXPECT_EQ(status_every_get(), 30u);
    EXPECT_EQ(perf_every_get(), 5u);
    // The intervals outlive this test, so they go back to 0.
    status_every_set(0);
    perf_every_set(0);
}

}  // namespace
