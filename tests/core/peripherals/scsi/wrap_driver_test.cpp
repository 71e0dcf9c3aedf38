// The volume wrapper's SCSI disk driver, taken from a wrapped disk's driver
// blocks, installed and called on the 68000 the way a Macintosh would,
// with its SCSI commands crossing the NCR 5380 to the wrapped disk: the
// drive it registers, reads and writes at byte positions of its partition
// (checked against the volume file and the image), the status it answers
// and its refusals, on systems with and without the SCSI Manager 4.3 (and
// on an older ROM whose single trap table would seem to have it), and its
// eight tries at a command that fails by its call or by its status byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/image.h"
#include "core/storage/image_wrap.h"
#include "scsi_board_fixture.h"

namespace {

constexpr uint32_t kVolumeBytes = 1600 * 512;
constexpr uint32_t kLog = 0x0B00;
constexpr uint32_t kDone = 0x0AFE;
constexpr uint32_t kDriver = 0x30000;
constexpr uint32_t kTraps = 0x0A10;
constexpr uint32_t kFailKind = 0x0A12;

struct System {
    const char *name;
    uint16_t traps;      // 0 split tables, 1 with the SCSI Manager 4.3, 2 one table
    uint16_t fail_kind;  // 0 the call fails, 1 the status byte says CHECK CONDITION
    bool scsi43;         // the driver should take the SCSI Manager 4.3
};

constexpr System kSystems[] = {
    {"OldCalls", 0, 0, false},        {"OldCallsFailingByStatus", 0, 1, false},
    {"ScsiManager43", 1, 0, true},    {"ScsiManager43FailingByStatus", 1, 1, true},
    {"SingleTrapTable", 2, 0, false},
};

class WrapDriver : public scsitest::Scsi5380Board, public testing::WithParamInterface<System> {
protected:
    int16_t log16(uint32_t offset) { return (int16_t)get16(kLog + offset); }
    uint32_t log32(uint32_t offset) { return get32(kLog + offset); }
};

TEST_P(WrapDriver, InstallsADriveAndReadsAndWritesItsPartition)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    std::string path = hfstest::volume(dir, "vol.hfs", "Wrapped", kVolumeBytes);
    std::vector<uint8_t> volume = tqtest::read_file(path);
    image_t *image = hfstest::open_disk(dir, path, true);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image_wrap_volume(image), 1);

    ASSERT_TRUE(load("wrap_driver_host"));
    ASSERT_EQ(image_read_data(image, 64 * 512, ram(kDriver), WRAP_DRIVER_BYTES), WRAP_DRIVER_BYTES);
    const System &system = GetParam();
    put16(kTraps, system.traps);
    put16(kFailKind, system.fail_kind);
    ASSERT_NO_FATAL_FAILURE(build_bus());
    attach(0, image, true);
    ASSERT_NO_FATAL_FAILURE(run_guest());
    ASSERT_EQ(get16(kDone), 1) << "pc $" << std::hex << cpu_get_pc(cpu);

    EXPECT_EQ(log16(0), 0) << "installed";
    EXPECT_EQ(log16(2), 5) << "the first drive number past the empty queue";
    EXPECT_EQ(log16(4), -33) << "the reference of SCSI unit 32";
    EXPECT_EQ(log16(6), 1);
    EXPECT_EQ(log16(8), 1600) << "the partition's size in blocks";
    EXPECT_EQ(log16(10), 0);

    auto bytes = [&](uint32_t address, size_t n) {
        return std::vector<uint8_t>(ram(address), ram(address) + n);
    };
    auto slice = [&](size_t at, size_t n) {
        return std::vector<uint8_t>(volume.begin() + (long)at, volume.begin() + (long)(at + n));
    };
    EXPECT_EQ(log16(12), 0);
    EXPECT_EQ(log32(14), 2000u);
    EXPECT_EQ(log32(18), 2300u) << "the position moves past what was read";
    EXPECT_EQ(bytes(0x40000, 2000), slice(300, 2000));
    EXPECT_EQ(log16(22), 0);
    EXPECT_EQ(log32(24), 70u * 512);
    EXPECT_EQ(bytes(0x48000, 70 * 512), slice(0, 70 * 512));

    EXPECT_EQ(log16(28), 0);
    EXPECT_EQ(log32(30), 600u);
    std::vector<uint8_t> written(600), want(600);
    for (int i = 0; i < 600; i++)
        want[(size_t)i] = uint8_t(0x11 + 7 * i);
    ASSERT_EQ(image_read_data(image, 96 * 512 + 5000, written.data(), written.size()), 600u);
    EXPECT_EQ(written, want);
    std::vector<uint8_t> around(5000 - 4608 + 1024);
    ASSERT_EQ(image_read_data(image, 96 * 512 + 4608, around.data(), around.size()), around.size());
    EXPECT_EQ(std::vector<uint8_t>(around.begin(), around.begin() + 392), slice(4608, 392))
        << "the rest of the first sector is kept";
    EXPECT_EQ(std::vector<uint8_t>(around.begin() + 992, around.end()), slice(5600, 424))
        << "and of the second";

    EXPECT_EQ(log16(34), -50) << "past the partition";
    EXPECT_EQ(log16(36), 0);
    const std::vector<uint8_t> status = bytes(kLog + 38, 20);
    EXPECT_EQ(status[3], 8) << "a disk in place that cannot be ejected";
    EXPECT_EQ(status[4], 1) << "installed";
    EXPECT_EQ(status[13], 5) << "drive 5";
    EXPECT_EQ(log16(58), -18);
    EXPECT_EQ(log16(60), 0);
    EXPECT_EQ(log32(62), kDriver + WRAP_DRIVER_BYTES - 256) << "the icon";
    EXPECT_EQ(log16(66), 0);
    EXPECT_EQ(log16(68), -17);
    EXPECT_EQ(log16(70), 0);
    EXPECT_EQ(log16(72), 1) << "a disk-inserted event";
    EXPECT_EQ(log16(74), 5);
    EXPECT_NE(log16(76) & 0x2000, 0) << "periodic calls go on";
    EXPECT_EQ(log16(78), 0);
    EXPECT_EQ(log16(80), 1) << "no event for a mounted drive";
    EXPECT_EQ(log16(82) & 0x2000, 0) << "and no more periodic calls";
    EXPECT_EQ(log16(84), -24) << "close is refused";
    EXPECT_EQ(log16(86), 0);
    EXPECT_EQ(log16(90), log16(88)) << "an immediate call does not go to IODone";
    EXPECT_EQ(log16(88), 11) << "the queued calls did";
    EXPECT_EQ(log16(92), 0) << "open";

    EXPECT_EQ(log16(94), 0) << "the eighth try succeeds";
    EXPECT_EQ(log16(96), -36) << "eight failed tries are an I/O error";
    EXPECT_EQ(log16(98), 0) << "and there are no more";
    if (system.scsi43) {
        EXPECT_EQ(log16(100), 0) << "no old calls";
        EXPECT_GT(log16(102), 16) << "SCSIExecIO calls";
        EXPECT_GE(log16(104), 176) << "the parameter block's length";
    } else {
        EXPECT_GT(log16(100), 16) << "old calls";
        EXPECT_EQ(log16(102), 0) << "no SCSI Manager 4.3 calls";
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, WrapDriver, testing::ValuesIn(kSystems),
                         [](const testing::TestParamInfo<System> &info) {
                             return info.param.name;
                         });

}  // namespace
