// The Gossamer boards booted through machine.boot with a ROM of the tests'
// own (gossamer_rom.ppc.s), check-summed so that ROM identification takes
// it for the model's ROM: the 750 sizes RAM from the DIMMs' SPD bytes over
// Cuda's I2C bus and programs Grackle's banks, draws its picture through
// the Rage Pro, reads an ATA block and takes VIA1's tick through Heathrow;
// a checkpoint continues identically.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/board_ops.h"
#include "core/config/machine_boot.h"
#include "core/config/machine_boot_request.h"
#include "core/machine_parts.h"
#include "core/media.h"
#include "core/memory/memory.h"
#include "core/object/root.h"
#include "core/peripherals/ata/ata.h"
#include "core/peripherals/video/display_png.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "machines/gossamer/gossamer_board.h"
#include "machines/runtime/ofnvram.h"
#include "support/board_boot.h"
#include "support/board_checks.h"
#include "support/compact_rom.h"
#include "support/log_capture.h"
#include "support/object_checks.h"
#include "support/test_support.h"

namespace {

using tqtest::run_frames;
using tqtest::screen_rgba;

// What the ROM keeps in low memory (see gossamer_rom.ppc.s).
constexpr uint32_t kRamFound = 0x200;
constexpr uint32_t kTicks = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kAtaStatus = 0x20C;
constexpr uint32_t kAtaDone = 0x210;
constexpr uint32_t kDimms = 0x214;
constexpr uint32_t kDimm0 = 0x218;
constexpr uint32_t kTrap = 0x21C;
constexpr uint32_t kAtaBuffer = 0x200000;

constexpr const char *kRevC = "Power Macintosh G3 ROM (Rev C, 077D.45F2, Open Firmware 2.4)";
constexpr const char *kRevA = "Power Macintosh G3 ROM (Rev A, 077D.40F2, Open Firmware 2.0f1)";

uint8_t disk_byte(size_t i)
{
    return (uint8_t)(i * 5 + i / 512 + 1);
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint8_t widen(uint32_t six)
{
    return (uint8_t)(six << 2 | six >> 4);
}

struct Model {
    const char *id;
    const char *rom;
    uint32_t ram_mb;
    uint32_t dimms;
    uint32_t dimm0;  // sides << 16 | side size / 4 MB
};

void PrintTo(const Model &model, std::ostream *out)
{
    *out << model.id << ", " << model.ram_mb << " MB";
}

class GossamerBoot : public ::testing::TestWithParam<Model> {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    bool boot(const Model &model)
    {
        return tqtest::boot_ppc_test_rom("gossamer_rom.bin", model.rom, model.id, model.ram_mb,
                                         dir.path()) &&
               attach_ata_disk();
    }
    // A 64-block disk of disk_byte at ATA unit 0.
    bool attach_ata_disk()
    {
        std::vector<uint8_t> disk(64 * 512);
        for (size_t i = 0; i < disk.size(); i++)
            disk[i] = disk_byte(i);
        std::string path = dir.file("ata.img");
        if (!tqtest::write_file(path, disk)) {
            ADD_FAILURE() << "cannot write " << path;
            return false;
        }
        media_spec_t spec = {};
        spec.kind = ATA_BAY_KIND;
        spec.unit = 0;
        spec.image = image_open_readonly(path.c_str());
        spec.device_type = 1;
        spec.block_size = 512;
        const board_ops_t *ops = system_config()->model->ops;
        if (!spec.image || ops->bay_attach(system_config(), &spec) != 0) {
            ADD_FAILURE() << "cannot attach " << path;
            return false;
        }
        return true;
    }
    uint32_t word(uint32_t address)
    {
        return be32(memory_buffer_ptr(system_config()->memory, address));
    }
};

TEST_P(GossamerBoot, TheRomSizesRamDrawsReadsAndTakesInterrupts)
{
    ASSERT_TRUE(boot(GetParam()));
    run_frames(40);
    EXPECT_EQ(word(kTrap), 0u) << "no exception other than the external interrupt";
    EXPECT_EQ(word(kDimms), GetParam().dimms);
    EXPECT_EQ(word(kDimm0), GetParam().dimm0);
    EXPECT_EQ(word(kRamFound), GetParam().ram_mb);
    EXPECT_EQ(tqtest::path_number("machine.grackle.ram_decoded"), (int64_t)GetParam().ram_mb << 20);
    EXPECT_GT(word(kTicks), 20u) << "VIA1 ticks through Heathrow";
    EXPECT_GT(word(kPasses), 0u);
    ASSERT_EQ(word(kAtaDone), 1u);
    EXPECT_EQ(word(kAtaStatus) & 0x89, 0x00u) << "not busy, no data left, no error";
    const uint8_t *block = memory_buffer_ptr(system_config()->memory, kAtaBuffer);
    int wrong = 0;
    for (size_t i = 0; i < 512; i++)
        wrong += block[i] != disk_byte(512 + i);
    EXPECT_EQ(wrong, 0);

    // The picture through the palette: pixel (x, y) = (x + 2y) & 255, entry
    // i = (i / 4, 63 - i / 4, i & 63) in the DAC's six bits.
    std::vector<uint8_t> screen = screen_rgba();
    ASSERT_EQ(screen.size(), 640u * 480 * 4);
    int bad = 0;
    for (uint32_t y = 0; y < 480; y += 7)
        for (uint32_t x = 0; x < 640; x += 3) {
            uint8_t i = (uint8_t)(x + 2 * y);
            const uint8_t *px = screen.data() + 4 * ((size_t)y * 640 + x);
            bad +=
                px[0] != widen(i >> 2) || px[1] != widen(63 - (i >> 2)) || px[2] != widen(i & 63);
        }
    EXPECT_EQ(bad, 0);

    // The same screen as a PNG file, decoded by the independent oracle.
    std::string png = dir.file("screen.png"), raw = dir.file("screen.rgba"), out;
    ASSERT_EQ(png_save_display(system_display(), png.c_str()), 0);
    ASSERT_EQ(tqtest::run("/usr/bin/python3 " TQ_SOURCE_DIR "/tests/support/png_oracle.py " + png +
                              " " + raw,
                          &out),
              0)
        << out;
    EXPECT_TRUE(tqtest::read_file(raw) == screen);
}

TEST_P(GossamerBoot, ACheckpointContinuesIdentically)
{
    ASSERT_TRUE(boot(GetParam()));
    run_frames(20);
    tqtest::expect_checkpoint_continues(dir.path(), 13);
    // Restored, RAM decodes as the saved Grackle registers say.
    EXPECT_EQ(tqtest::path_number("machine.grackle.ram_decoded"), (int64_t)GetParam().ram_mb << 20);
    uint32_t ticks = word(kTicks);
    run_frames(5);
    EXPECT_GT(word(kTicks), ticks);
}

// A warm reset returns Grackle and Heathrow to their power-on registers (no
// RAM decoded until the ROM sets MEMGO again); the ROM runs again and ends
// where it ended before.
TEST_P(GossamerBoot, AWarmResetRunsTheRomAgain)
{
    ASSERT_TRUE(boot(GetParam()));
    run_frames(30);
    std::vector<uint8_t> screen = screen_rgba();
    ASSERT_FALSE(screen.empty());
    system_reset();
    EXPECT_EQ(tqtest::path_number("machine.grackle.ram_decoded"), 0);
    EXPECT_EQ(tqtest::path_number("machine.heathrow.mask"), 0);
    EXPECT_EQ(tqtest::path_number("machine.heathrow.fcr"), 0x01BEFFFA);
    run_frames(40);
    EXPECT_EQ(word(kRamFound), GetParam().ram_mb);
    EXPECT_EQ(word(kAtaDone), 1u);
    EXPECT_TRUE(screen_rgba() == screen);
}

// A configuration document's "nvram" object is checked against the board's
// Open Firmware defaults and lands in the new machine's store.
TEST_P(GossamerBoot, TheDocumentsOpenFirmwareVariablesReachTheNvram)
{
    std::string rom = dir.file("g3.rom");
    ASSERT_TRUE(tqtest::write_file(rom, tqtest::ppc_test_rom("gossamer_rom.bin", GetParam().rom)));
    machine_boot_request_t request = {};
    request.model = GetParam().id;
    request.rom = rom.c_str();
    request.video_sense = -1;
    request.config = R"({"nvram": {"auto-boot?": "false", "boot-command": "0 bootr"}})";
    value_t error = machine_boot_resolve(&request);
    ASSERT_EQ(tqtest::error_text(error), "");
    ASSERT_NE(system_config(), nullptr);
    char value[64] = {};
    const uint8_t *nvram = gossamer_board(system_config())->heathrow.nvram;
    EXPECT_GT(ofnvram_getenv(nvram, "auto-boot?", value, sizeof value), 0);
    EXPECT_STREQ(value, "false");
    EXPECT_GT(ofnvram_getenv(nvram, "boot-command", value, sizeof value), 0);
    EXPECT_STREQ(value, "0 bootr");
    system_shutdown();

    request.config = R"({"nvram": {"auto-boot?": "maybe"}})";
    EXPECT_EQ(tqtest::error_text(machine_boot_resolve(&request)),
              "machine.boot: nvram.auto-boot?: a boolean takes true or false");
    EXPECT_EQ(system_config(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, GossamerBoot,
                         ::testing::Values(Model{"pmg3dt", kRevC, 64, 1, 1u << 16 | 16},
                                           Model{"pmg3mt", kRevA, 288, 2, 2u << 16 | 32}));

// The parts of a Gossamer checkpoint, in their construction order.
TEST(GossamerParts, FollowTheConstructionOrder)
{
    root_init_class();
    tqtest::TempDir dir;
    tqtest::LogCapture log({"system", "board", "grackle", "heathrow", "i2c", "pci", "awacs"}, 0);
    ASSERT_EQ(tqtest::boot_test_rom(tqtest::ppc_test_rom("gossamer_rom.bin", kRevA), "pmg3dt",
                                    64 * 1024, nullptr, nullptr, dir.path()),
              "");
    config_t *m = system_config();
    EXPECT_EQ(io_island_check_windows(&gossamer_board(m)->island, "pmg3dt"), 0u);
    std::vector<std::string> names;
    for (int i = 0; i < m->parts.count; i++)
        names.emplace_back(m->parts.parts[i].name);
    auto at = [&](const char *name) {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name)
                return (int)i;
        return -1;
    };
    const char *order[] = {"memory",      "cpu",          "scheduler", "rtc",    "scc",
                           "via1",        "adb",          "cuda",      "dbdma",  "floppy",
                           "pci.grackle", "pci.heathrow", "gossamer",  "images", "scsi",
                           "mesh",        "swim3",        "ata",       "bmac"};
    int last = -1;
    for (const char *name : order) {
        int i = at(name);
        EXPECT_GT(i, last) << name;
        last = i;
    }
    EXPECT_FALSE(log.contains("Error")) << log.text();
    system_shutdown();
}

}  // namespace
