// A 68000 program reads and writes a sector of a 1440K disk through the
// SWIM's ISM (swim_sector.68000.s). The board is the tests' own: RAM from 0
// and the SWIM in the compact-Macintosh floppy window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68k_run.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/image.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace {

// Runs a guest program against a hand-built 68000, scheduler and floppy controller, then judges it
// by what it leaves in RAM and in the disk image. The test and the program share fixed RAM
// addresses: the test fills kSource before the run and afterwards reads kResult, kRead and
// kReadBack. Disk, program and source data must all be in place before the scheduler runs.
constexpr uint32_t kRam = 0x100000;
constexpr uint32_t kHz = 15667200;
constexpr uint32_t kResult = 0x9000, kRead = 0xA000, kReadBack = 0xA400, kSource = 0xB000;
// Sectors count from 1 on the disk but from 0 here: sector 5 is block (2 * 18) + 4 = 40, byte
// 20480.
constexpr uint64_t kSector5 = ((1 * 2 + 0) * 18 + 4) * 512;  // track 1 side 0
constexpr uint64_t kSector7 = ((1 * 2 + 0) * 18 + 6) * 512;

TEST(SwimGuest, ReadsAndWritesA1440KSectorThroughTheIsm)
{
    memory_t *map = memory_new(24, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
    ASSERT_NE(map, nullptr);
    memory_map_ram_default(map, 0, 0);
    cpu_t *cpu = cpu_create(CPU_68000, nullptr);
    ASSERT_NE(cpu, nullptr);
    cpu_select_page_tables(cpu);
    cpu_ops_t ops;
    cpu_ops_build(&ops, cpu);
    scheduler_t *sched = scheduler_new(&ops, nullptr);
    ASSERT_NE(sched, nullptr);
    scheduler_set_frequency(sched, kHz);
    scheduler_set_cpi(sched, 4);
    floppy_t *floppy = floppy_init(FLOPPY_SWIM, sched, 2, nullptr, nullptr);
    ASSERT_NE(floppy, nullptr);
    floppy_map_registers(floppy, map, 0xD00000, 0x100000);

    image_t *image = image_new_blank(IMAGE_KIND_FLOPPY, 2880, nullptr);
    std::vector<uint8_t> raw(2880 * 512);
    // The block number keeps sectors distinct, since i * 5 alone repeats every 256 bytes; block 40
    // starts with 440 mod 256 = 0xB8.
    for (size_t i = 0; i < raw.size(); i++)
        raw[i] = (uint8_t)((i / 512) * 11 + i * 5);
    ASSERT_EQ(image_write_data(image, 0, raw.data(), raw.size()), raw.size());
    ASSERT_EQ(floppy_insert(floppy, 0, image), 0);

    std::vector<uint8_t> program = tqtest::read_file(tqtest::guest_path("swim_sector.bin"));
    ASSERT_FALSE(program.empty());
    std::copy(program.begin(), program.end(), memory_buffer_ptr(map, 0));
    std::vector<uint8_t> fresh(512);
    for (size_t i = 0; i < fresh.size(); i++)
        fresh[i] = (uint8_t)(0xC3 ^ (i * 13));
    std::memcpy(memory_buffer_ptr(map, kSource), fresh.data(), fresh.size());
    // On reset a 68000 loads its stack pointer and PC from addresses 0 and 4, hence the copy to 0
    // first.
    cpu->reset_pending = 1;
    // About 1.28 s of guest time at kHz; a program still running after that fails the next check.
    scheduler_run_cycles(sched, 20000000);
    EXPECT_TRUE(cpu_is_stopped(cpu));

    const uint8_t *r = memory_buffer_ptr(map, kResult);
    // The guest stores the word big-endian; the cast shows a negative code as such.
    EXPECT_EQ((int16_t)(r[0] << 8 | r[1]), 0);
    EXPECT_EQ(floppy_drive_track(floppy, 0), 1);
    EXPECT_EQ(0, std::memcmp(memory_buffer_ptr(map, kRead), raw.data() + kSector5, 512));
    std::vector<uint8_t> back(512);
    ASSERT_EQ(image_read_data(image, kSector7, back.data(), 512), 512u);
    EXPECT_EQ(back, fresh);
    // The image check above covers the write; this one covers the guest's own read of it.
    EXPECT_EQ(0, std::memcmp(memory_buffer_ptr(map, kReadBack), fresh.data(), 512));
    // Its neighbours are untouched, and the chip is an IWM again.
    ASSERT_EQ(image_read_data(image, kSector7 + 512, back.data(), 512), 512u);
    EXPECT_EQ(0, std::memcmp(back.data(), raw.data() + kSector7 + 512, 512));
    EXPECT_FALSE(floppy->in_ism_mode);

    // The controller goes before the image and scheduler it was given.
    floppy_delete(floppy);
    image_close(image);
    scheduler_free(sched);
    cpu_free(cpu);
    memory_free(map);
    tqtest::reset_memory_state();
}

}  // namespace
