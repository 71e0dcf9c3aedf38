// The V8 family booted through machine.boot with a ROM of the tests' own
// (v8_rom.68020.s), check-summed so that ROM identification takes it for
// each model's ROM: the machine drops the overlay at its first fetch, sizes
// the RAM the decoder shows after reset, takes VIA1 interrupts, draws on
// the built-in video, streams a tone through the ASC, reads a SCSI block
// and a key through Egret or Cuda, and a checkpoint taken mid-run continues to the
// same RAM and screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/machine_model.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/sound/asc.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/runtime/machine_checkpoint.h"
#include "machines/v8/v8.h"
#include "support/board_boot.h"
#include "support/test_support.h"
#include "support/v8_rom.h"

namespace {

constexpr uint32_t kMemTop = 0x108;
constexpr uint32_t kTicks = 0x200;
constexpr uint32_t kVbls = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kKeyCount = 0x20C;
constexpr uint32_t kScsiResult = 0x218;
constexpr uint32_t kScsiStatus = 0x219;
constexpr uint32_t kKeyLog = 0x220;
constexpr uint32_t kPicDepth = 0x230;
constexpr uint32_t kRefills = 0x238;
constexpr uint32_t kBlock = 0x1000;
constexpr int kKeyB = 0x0B;

uint8_t block_byte(size_t i)
{
    return (uint8_t)(i * 5 + 1);
}

class V8Boot : public ::testing::Test {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    bool boot(const char *model, uint32_t ram_kb, const char *monitor = nullptr)
    {
        std::string error = tqtest::boot_v8_test_rom(model, ram_kb, monitor, dir.path());
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return false;
        }
        return tqtest::attach_test_disk(dir.path(), block_byte);
    }
};

struct ModelCase {
    const char *model;
    uint32_t ram_kb;
    uint32_t soldered_kb;  // what the ROM's sizing finds before it programs the decoder
    uint32_t width, height;
    bool egret;
};

class V8Models : public V8Boot, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(V8Models, BootsDrawsReadsScsiAndTakesInterrupts)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    config_t *m = system_config();
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.push_back(m->parts.parts[i].name);
    for (const char *p :
         {"memory", "cpu", "scheduler", "irq", "rtc", "scc", "via1", "adb", "images", "scsi", "asc",
          "floppy", c.egret ? "egret" : "cuda", "rbv", "v8", "mmu"})
        EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;

    tqtest::run_frames(30);
    // The RAM is read through the map: on a V8 with SIMMs the soldered RAM
    // is not at the start of the buffer.
    EXPECT_EQ(memory_read_32(kMemTop), c.soldered_kb * 1024) << "RAM sizing";
    EXPECT_GT(memory_read_32(kPasses), 0u);
    uint32_t ticks0 = memory_read_32(kTicks), vbls0 = memory_read_32(kVbls);
    EXPECT_GT(vbls0, 0u);
    tqtest::run_frames(60);
    EXPECT_NEAR(memory_read_32(kVbls) - vbls0, 60u, 1u);
    // One tick per frame; timer 1 every $1000 VIA ticks (about 191 Hz).
    EXPECT_NEAR(memory_read_32(kTicks) - ticks0, 191u, 3u);

    EXPECT_EQ(memory_read_8(kScsiResult), 0) << "the step that failed";
    EXPECT_EQ(memory_read_8(kScsiStatus), 0) << "GOOD status";
    int wrong = 0;
    for (uint32_t i = 0; i < 512; i++)
        wrong += memory_read_8(kBlock + i) != block_byte(i);
    EXPECT_EQ(wrong, 0);

    // The picture, 1 bit a pixel, through the host's conversion.
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, c.width);
    EXPECT_EQ(d->height, c.height);
    std::vector<uint8_t> screen = tqtest::screen_rgba();
    ASSERT_EQ(screen.size(), (size_t)c.width * c.height * 4);
    wrong = 0;
    for (uint32_t y = 0; y < c.height; y++)
        for (uint32_t x = 0; x < c.width; x++) {
            uint8_t byte = (uint8_t)(3 * y + x / 8);
            uint8_t want = (byte >> (7 - x % 8) & 1) ? 0 : 255;
            wrong += screen[4 * ((size_t)y * c.width + x)] != want;
        }
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(memory_read_32(kKeyCount), 0u);
    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    tqtest::run_frames(10);
    ASSERT_EQ(system_key_event(kKeyB, 0), 0);
    tqtest::run_frames(10);
    ASSERT_EQ(memory_read_32(kKeyCount), 2u);
    EXPECT_EQ(memory_read_8(kKeyLog), kKeyB);
    EXPECT_EQ(memory_read_8(kKeyLog + 1), kKeyB | 0x80);
}

TEST_P(V8Models, CheckpointContinuesIdentically)
{
    const ModelCase &c = GetParam();
    ASSERT_TRUE(boot(c.model, c.ram_kb));
    tqtest::run_frames(20);
    ASSERT_EQ(system_key_event(kKeyB, 1), 0);
    // An 8-bit screen asked of the ROM just before the checkpoint, so that
    // both runs set the depth and load the colour table.
    const bool vram = std::string(c.model) != "classicii";
    if (vram)
        memory_write_8(kPicDepth, 4);
    std::string path = dir.file("board.checkpoint");
    ASSERT_EQ(system_checkpoint(path.c_str(), 1), 0);
    tqtest::run_frames(13);
    std::vector<uint8_t> straight = tqtest::ram_copy();
    std::vector<uint8_t> straight_screen = tqtest::screen_rgba();
    uint32_t keys = memory_read_32(kKeyCount);
    EXPECT_EQ(keys, 1u);

    config_t *restored = system_restore(path.c_str());
    ASSERT_NE(restored, nullptr);
    system_boot(restored, true, nullptr);
    tqtest::run_frames(13);
    EXPECT_TRUE(tqtest::ram_copy() == straight);
    EXPECT_FALSE(straight_screen.empty());
    EXPECT_TRUE(tqtest::screen_rgba() == straight_screen);
    const display_t *d = system_display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->format, vram ? (uint32_t)DISPLAY_8BPP_CLUT : (uint32_t)DISPLAY_1BPP);
}

INSTANTIATE_TEST_SUITE_P(Models, V8Models,
                         ::testing::Values(ModelCase{"lc", 4096, 2048, 640, 480, true},
                                           ModelCase{"lcii", 10240, 4096, 640, 480, true},
                                           ModelCase{"classicii", 4096, 2048, 512, 342, true},
                                           ModelCase{"colorclassic", 8192, 4096, 512, 384, false},
                                           ModelCase{"lciii", 8192, 4096, 640, 480, true},
                                           ModelCase{"lciiip", 36864, 4096, 640, 480, true},
                                           ModelCase{"lc520", 8192, 4096, 640, 480, false},
                                           ModelCase{"lc550", 8192, 4096, 640, 480, false},
                                           ModelCase{"colorclassicii", 12288, 4096, 512, 384,
                                                     false}),
                         [](const auto &info) {
                             return std::string(info.param.model) + "_" +
                                    std::to_string(info.param.ram_kb);
                         });

// The ROM's FIFO square wave: 25 samples at $20, 25 at $E0, one period per
// 50 samples.
struct ToneCase {
    const char *model;
    uint32_t ram_kb;
};

class V8Tone : public V8Boot, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(V8Tone, TheAscToneIsHeardAtItsFrequency)
{
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_TRUE(boot(GetParam().model, GetParam().ram_kb));
    config_t *m = system_config();
    tqtest::run_frames(10);
    EXPECT_GT(memory_read_32(kRefills), 0u) << "the FIFO asked for samples";
    using soundtest::Owned;
    ASSERT_EQ(Owned{soundtest::call("machine.sound.capture.start")}.v.kind, (uint32_t)VK_NONE);
    tqtest::run_frames(60);
    std::string path = dir.file("asc_tone.wav");
    Owned frames{soundtest::call("machine.sound.capture.stop", {val_str(path.c_str())})};
    ASSERT_EQ(frames.v.kind, (uint32_t)VK_UINT) << soundtest::error_of(frames.v);
    uint32_t rate = asc_rate(v8_board(m)->asc);
    ASSERT_GT(rate, 0u);
    EXPECT_NEAR((double)frames.v.u, rate, rate / 20.0);
    std::string out;
    ASSERT_EQ(soundtest::run(std::string(soundtest::kSox) + " " + path + " -n stat -freq", &out),
              0);
    std::istringstream lines(out);
    std::string line;
    double best = -1, peak = 0;
    while (std::getline(lines, line)) {
        double f, power;
        char extra;
        if (std::sscanf(line.c_str(), "%lf %lf %c", &f, &power, &extra) == 2 && power > best) {
            best = power;
            peak = f;
        }
    }
    EXPECT_NEAR(peak, rate / 50.0, 6.0) << out.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(Models, V8Tone,
                         ::testing::Values(ToneCase{"lc", 4096}, ToneCase{"lciii", 8192}),
                         [](const auto &info) { return std::string(info.param.model); });

}  // namespace
