// The PDM boards booted through machine.boot with a ROM of the tests' own
// (pdm_rom.ppc.s), check-summed so that ROM identification takes it for the
// model's ROM: the 601 sizes the RAM banks through the HMC's map, sets
// Ariel to the monitor the sense lines report and draws its picture, takes
// AMIC's video tick through the external interrupt, plays a tone that sox
// hears through AMIC's sound DMA and reads a block over SCSI through the
// 53C96 and AMIC's pump; a checkpoint continues identically.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/object/value.h"
#include "core/peripherals/nubus/nubus.h"
#include "core/peripherals/sound/sound_fixture.h"
#include "core/system.h"
#include "machines/pdm/pdm_board.h"
#include "machines/runtime/machine_checkpoint.h"
#include "support/board_boot.h"
#include "support/board_checks.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace {

using tqtest::run_frames;
using tqtest::screen_rgba;

// What the ROM keeps in low memory (see pdm_rom.ppc.s).
constexpr uint32_t kRamFound = 0x200;
constexpr uint32_t kTicks = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kScsiResult = 0x20C;
constexpr uint32_t kScsiDone = 0x210;
constexpr uint32_t kMonitor = 0x214;
constexpr uint32_t kTrap = 0x21C;
constexpr uint32_t kScsiBuffer = 0x200000;

uint8_t disk_byte(size_t i)
{
    return (uint8_t)(i * 7 + i / 512 + 3);
}

// The ROM image of a known ROM row with the test code at 0x300000.
std::vector<uint8_t> pdm_test_rom(const char *known)
{
    return tqtest::ppc_test_rom("pdm_rom.bin", known);
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

struct Model {
    const char *id;
    const char *rom;
    uint32_t ram_mb;
};

void PrintTo(const Model &model, std::ostream *out)
{
    *out << model.id << ", " << model.ram_mb << " MB";
}

class PdmBoot : public ::testing::TestWithParam<Model> {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    bool boot(const Model &model)
    {
        return tqtest::boot_ppc_test_rom("pdm_rom.bin", model.rom, model.id, model.ram_mb,
                                         dir.path()) &&
               tqtest::attach_test_disk(dir.path(), disk_byte);
    }
    uint32_t word(uint32_t address)
    {
        return be32(memory_buffer_ptr(system_config()->memory, address));
    }
};

class PdmCard : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }
};

TEST_P(PdmBoot, TheRomRunsItsDevices)
{
    ASSERT_TRUE(boot(GetParam()));
    run_frames(40);
    EXPECT_EQ(word(kTrap), 0u) << "no exception other than the external interrupt; at " << std::hex
                               << word(kTrap + 4) << " msr " << word(kTrap + 8);
    EXPECT_EQ(word(kRamFound), GetParam().ram_mb);
    EXPECT_EQ(word(kMonitor), 6u);
    EXPECT_GT(word(kTicks), 20u) << "video ticks through the external interrupt";
    EXPECT_GT(word(kPasses), 0u);
    ASSERT_EQ(word(kScsiDone), 1u);
    EXPECT_EQ(word(kScsiResult), 0u) << "GOOD status, COMMAND COMPLETE";
    const uint8_t *block = memory_buffer_ptr(system_config()->memory, kScsiBuffer);
    int wrong = 0;
    for (size_t i = 0; i < 512; i++)
        wrong += block[i] != disk_byte(512 + i);
    EXPECT_EQ(wrong, 0);

    tqtest::expect_ramp_picture();
}

// The ROM's main loop costs three cycles (the 601 folds its branch), two of
// its instructions on guest page 0: with the HMC's wait state on, each of
// those accesses also costs the board's wait cycles.
TEST_P(PdmBoot, TheWaitStateSlowsPageZero)
{
    ASSERT_TRUE(boot(GetParam()));
    run_frames(40);
    ASSERT_EQ(word(kScsiDone), 1u);
    auto passes_in = [&](int frames) {
        uint32_t before = word(kPasses);
        run_frames(frames);
        return (double)(word(kPasses) - before);
    };
    double slow = passes_in(10);
    memory_write_8(0x50F40008, 0);  // the bit pointer back to 0
    for (int bit = 0; bit < 35; bit++)
        memory_write_8(0x50F40000, bit == 2);
    ASSERT_EQ(static_cast<pdm_board_t *>(system_config()->board)->hmc.wait_state, 0);
    double fast = passes_in(10);
    const pdm_board_desc_t *d = pdm_desc_of(system_config());
    EXPECT_NEAR(fast / slow, (3.0 + 2 * d->wait_cycles) / 3.0, 0.05);
}

TEST_P(PdmBoot, TheToneIsHeardAndACheckpointContinuesIdentically)
{
    ASSERT_TRUE(tqtest::have(soundtest::kSox)) << "install the Debian package sox";
    ASSERT_TRUE(boot(GetParam()));
    run_frames(20);
    std::string wav = tqtest::capture_sound(dir.path(), "tone.wav", 30);
    ASSERT_NE(wav, "");
    EXPECT_NEAR(tqtest::left_frequency(dir.path(), wav), 900.0, 1.0);
    EXPECT_NEAR(soundtest::sox_stat(wav, 1, "Maximum amplitude"), 0.25, 0.001);
    EXPECT_NEAR(soundtest::sox_stat(wav, 2, "Maximum amplitude"), 0.125, 0.001);

    tqtest::expect_checkpoint_continues(dir.path(), 13);
    std::vector<uint8_t> straight_screen = screen_rgba();

    // A warm reset blanks the video; the ROM runs again and draws again.
    system_reset();
    EXPECT_EQ(system_display()->pixels,
              static_cast<pdm_board_t *>(system_config()->board)->ariel.raster);
    run_frames(40);
    EXPECT_TRUE(screen_rgba() == straight_screen);
}

// A NuBus video card in slot $C of a 7100, with the monitor on it rather
// than on the built-in port, maps over BART's claim and is the screen the
// host shows; programmed through its registers as its driver
// would, it shows its own picture.
TEST_F(PdmCard, ANuBusVideoCardShowsItsPicture)
{
    std::string error =
        tqtest::boot_test_rom(pdm_test_rom("Power Macintosh 6100/7100/8100 ROM"), "pm7100",
                              24 * 1024, "$c=mdc_8_24", "none", dir.path());
    ASSERT_EQ(error, "");
    config_t *m = system_config();
    nubus_card_t *card = nubus_card_at(m->nubus, 0xC);
    ASSERT_NE(card, nullptr);
    run_frames(10);
    const uint32_t regs = 0xFC200000;
    memory_write_16(regs + 2 * 256 + 0x0A, 3 << 3);  // 8 bits
    memory_write_16(regs + 0x0E, 160);               // row: 160 longs
    memory_write_16(regs + 0x0A, 4);                 // start at 128 bytes
    memory_write_16(regs + 2 * 256 + 0x02, 0);
    for (uint32_t e = 0; e < 256; e++)
        for (uint8_t c : {(uint8_t)(e * 3), (uint8_t)(255 - e), (uint8_t)(e ^ 0x5A)})
            memory_write_16(regs + 2 * 256 + 0x06, c);
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++)
            memory_write_8(0xFC000000 + 128 + y * 640 + x, (uint8_t)(x + 5 * y));
    run_frames(2);
    EXPECT_EQ(system_display(), nubus_display(m->nubus));
    std::vector<uint8_t> screen = screen_rgba();
    ASSERT_EQ(screen.size(), 640u * 480 * 4);
    int bad = 0;
    for (uint32_t y = 0; y < 480; y += 5)
        for (uint32_t x = 0; x < 640; x += 3) {
            uint8_t e = (uint8_t)(x + 5 * y);
            const uint8_t *px = screen.data() + 4 * ((size_t)y * 640 + x);
            bad += px[0] != (uint8_t)(e * 3) || px[1] != (uint8_t)(255 - e) || px[2] != (e ^ 0x5A);
        }
    EXPECT_EQ(bad, 0);
    // The built-in port has no monitor: its sense lines say so.
    EXPECT_EQ(be32(memory_buffer_ptr(m->memory, kMonitor)), 7u)
        << "passes " << be32(memory_buffer_ptr(m->memory, kPasses)) << " ticks "
        << be32(memory_buffer_ptr(m->memory, kTicks)) << " ram "
        << be32(memory_buffer_ptr(m->memory, kRamFound)) << " trap "
        << be32(memory_buffer_ptr(m->memory, kTrap));
    EXPECT_EQ(pdm_builtin_display(m), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PdmBoot,
    ::testing::Values(Model{"pm6100", "Power Macintosh 6100/7100/8100 ROM", 16},
                      Model{"pm7100", "Power Macintosh 6100/7100/8100 ROM", 24},
                      Model{"pm8100", "Power Macintosh 6100/7100/8100 ROM", 40},
                      Model{"wgs9150_120", "Workgroup Server 9150-120 ROM", 32}),
    [](const testing::TestParamInfo<Model> &info) { return std::string(info.param.id); });

}  // namespace
