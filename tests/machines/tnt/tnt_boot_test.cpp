// TNT boards booted through machine.boot with a ROM of the tests' own
// (tnt_rom.ppc.s), check-summed so that ROM identification takes it for the
// model's ROM: the CPU sizes the RAM banks through the memory controller
// (Platinum's bank registers, Hammerhead's DIMM address registers), sets
// the built-in video (Platinum, or Control behind the BARs the ROM places)
// to the monitor's 640 x 480 at 8 bits and draws its picture, takes the
// vertical blank through Grand Central and the external interrupt, and reads
// a block over SCSI through the 53C96 and DBDMA channel 0; a checkpoint
// continues identically.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/object/root.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/board_boot.h"
#include "support/board_checks.h"
#include "support/compact_rom.h"
#include "support/test_support.h"

namespace {

using tqtest::run_frames;

// What the ROM keeps in low memory (see tnt_rom.ppc.s).
constexpr uint32_t kRamFound = 0x200;
constexpr uint32_t kTicks = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kScsiResult = 0x20C;
constexpr uint32_t kScsiDone = 0x210;
constexpr uint32_t kMonitor = 0x214;
constexpr uint32_t kTrap = 0x21C;
constexpr uint32_t kBanks = 0x280;
constexpr uint32_t kScsiBuffer = 0x200000;

uint8_t disk_byte(size_t i)
{
    return (uint8_t)(i * 7 + i / 512 + 3);
}

struct Model {
    const char *id;
    uint32_t ram_mb;
    uint32_t banks[2];  // the sizes Platinum decomposes the RAM into; {} on Hammerhead
};

void PrintTo(const Model &model, std::ostream *out)
{
    *out << model.id << ", " << model.ram_mb << " MB";
}

class TntBoot : public ::testing::TestWithParam<Model> {
protected:
    tqtest::TempDir dir;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    bool boot(const Model &model)
    {
        if (!tqtest::boot_ppc_test_rom("tnt_rom.bin", "Power Macintosh 7500/8500/9500 ROM (v2)",
                                       model.id, model.ram_mb, dir.path()))
            return false;
        if (!tqtest::attach_test_disk(dir.path(), disk_byte))
            return false;
        // Where the board has a MESH, the 53C96 is on the second bus: the
        // same disk answers there.
        config_t *m = system_config();
        if (m->scsi2)
            scsi_attach_device(m->scsi2, 0, "TQ", "DISK", "1.00",
                               m->images->items[m->images->count - 1], SCSI_TYPE_HD, 512, true);
        return true;
    }
    // A word of guest memory at a bus address.
    uint32_t word(uint32_t address) { return memory_read_32(address); }
};

TEST_P(TntBoot, TheRomRunsItsDevices)
{
    ASSERT_TRUE(boot(GetParam()));
    const uint32_t frames = 40;
    run_frames((int)frames);
    EXPECT_EQ(word(kTrap), 0u) << "no exception other than the external interrupt; at " << std::hex
                               << word(kTrap + 4) << " msr " << word(kTrap + 8);
    EXPECT_EQ(word(kRamFound), GetParam().ram_mb);
    if (GetParam().banks[0]) {
        EXPECT_EQ(word(kBanks), GetParam().banks[0]);
        EXPECT_EQ(word(kBanks + 4), GetParam().banks[1]);
        EXPECT_EQ(word(kBanks + 8), 0u);
    }
    EXPECT_EQ(word(kMonitor), 6u);
    // One vertical blank a frame, less the frames the ROM took to set up.
    EXPECT_GT(word(kTicks), frames - 10);
    EXPECT_LE(word(kTicks), frames + 1);
    EXPECT_GT(word(kPasses), 0u);
    ASSERT_EQ(word(kScsiDone), 1u);
    EXPECT_EQ(word(kScsiResult), 0u) << "GOOD status, COMMAND COMPLETE";
    int wrong = 0;
    for (uint32_t i = 0; i < 512; i++)
        wrong += memory_read_8(kScsiBuffer + i) != disk_byte(512 + i);
    EXPECT_EQ(wrong, 0);

    tqtest::expect_ramp_picture();
}

TEST_P(TntBoot, ACheckpointContinuesIdentically)
{
    ASSERT_TRUE(boot(GetParam()));
    run_frames(20);
    tqtest::expect_checkpoint_continues(dir.path(), 13);
    uint32_t ticks = word(kTicks);
    run_frames(5);
    EXPECT_GE(word(kTicks), ticks + 4) << "the restored machine keeps taking its interrupt";
}

INSTANTIATE_TEST_SUITE_P(Models, TntBoot,
                         ::testing::Values(Model{"pm7200", 48, {32, 16}},
                                           Model{"pm7200", 40, {32, 8}}, Model{"pm8500", 32, {}},
                                           Model{"pm7500", 48, {}}),
                         [](const testing::TestParamInfo<Model> &info) {
                             return std::string(info.param.id) + "_" +
                                    std::to_string(info.param.ram_mb);
                         });

}  // namespace
