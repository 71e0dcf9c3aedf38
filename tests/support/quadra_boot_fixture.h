// The fixture of the boot tests of the 68040 boards with the DAFB: a
// machine.boot of a model with the tests' own ROM (support/quadra_rom.h),
// the HFS volume made by hfsutils at SCSI ID 1 and an empty one at ID 0 for
// the ROM's copy, frames, the screen and RAM as the host sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/object/root.h"
#include "core/peripherals/scsi/hfs_fixture.h"
#include "core/peripherals/scsi/scsi_bus.h"
#include "core/peripherals/video/display.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "support/board_boot.h"
#include "support/quadra_rom.h"
#include "support/test_support.h"

namespace quadratest {

// What the ROM keeps in low memory (see quadra_rom.68040.s).
constexpr uint32_t kMemTop = 0x108;
constexpr uint32_t kTicks = 0x200;
constexpr uint32_t kVbls = 0x204;
constexpr uint32_t kPasses = 0x208;
constexpr uint32_t kKeyCount = 0x20C;
constexpr uint32_t kSlotIrqs = 0x210;
constexpr uint32_t kScsiResult = 0x218;
constexpr uint32_t kVideoIrqs = 0x21C;
constexpr uint32_t kKeyLog = 0x220;
constexpr uint32_t kScsiLog = 0x240;
constexpr uint32_t kBlocks = 1600;
constexpr uint32_t kCommands = 2 * kBlocks / 100;
constexpr int kKeyB = 0x0B;

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

class QuadraBoot : public ::testing::Test {
protected:
    tqtest::TempDir dir;
    std::string text = "A note copied by the Quadra's own driver.\n";
    std::vector<uint8_t> source_bytes;
    image_t *copy = nullptr;

    void SetUp() override { root_init_class(); }
    void TearDown() override { system_shutdown(); }

    // Boots the model with the test ROM and puts the source volume at SCSI
    // ID 1 and an empty one at ID 0; the ROM has not run yet.
    bool boot(const char *model, uint32_t ram_kb, bool disks = true)
    {
        std::string error = tqtest::boot_quadra_test_rom(model, ram_kb, dir.path());
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return false;
        }
        if (disks)
            attach_disks();
        return true;
    }

    void attach(int id, const std::string &path, bool writable)
    {
        config_t *m = system_config();
        image_t *image = hfstest::open_disk(dir, path, writable);
        ASSERT_NE(image, nullptr);
        image_set_checkpoint_index(image, m->images->count);
        m->images->items[m->images->count++] = image;
        scsi_attach_device(m->scsi1, id, "TQ", "DISK", "1.0", image, SCSI_TYPE_HD, 512, !writable);
        if (writable)
            copy = image;
    }

    void attach_disks()
    {
        if (!tqtest::have("/usr/bin/hformat")) {
            // Two plain disks: the copy still runs.
            std::vector<uint8_t> bytes(kBlocks * 512);
            for (size_t i = 0; i < bytes.size(); i++)
                bytes[i] = (uint8_t)(i * 7 + i / 512);
            tqtest::write_file(dir.file("source.hfs"), bytes);
            tqtest::write_file(dir.file("target.hfs"), std::vector<uint8_t>(bytes.size()));
            source_bytes = bytes;
            attach(1, dir.file("source.hfs"), false);
            attach(0, dir.file("target.hfs"), true);
            return;
        }
        hfstest::Volumes volumes = hfstest::source_and_target(dir, text, kBlocks * 512);
        source_bytes = tqtest::read_file(volumes.source);
        attach(1, volumes.source, false);
        attach(0, volumes.target, true);
    }

    void run_frames(int frames) { tqtest::run_frames(frames); }
    std::vector<uint8_t> screen_rgba() { return tqtest::screen_rgba(); }
    std::vector<uint8_t> ram_copy() { return tqtest::ram_copy(); }
    const uint8_t *low() { return memory_buffer_ptr(system_config()->memory, 0); }

    // The ROM's copy: every command good, the target now the source's bytes
    // and, with hfsutils, a volume it mounts.
    void expect_copied()
    {
        EXPECT_EQ(low()[kScsiResult], 0) << "the step that failed";
        int bad = 0;
        for (uint32_t i = 0; i < 2 * kCommands; i++)
            bad += low()[kScsiLog + i] != 0;
        EXPECT_EQ(bad, 0);
        std::vector<uint8_t> written(kBlocks * 512);
        ASSERT_EQ(image_read_data(copy, 0, written.data(), written.size()), written.size());
        EXPECT_TRUE(written == source_bytes);
        if (tqtest::have("/usr/bin/hformat"))
            hfstest::expect_source_volume(dir, written, text);
    }
};

}  // namespace quadratest
