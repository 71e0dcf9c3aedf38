// A 68000 program drives the IWM as a ROM's disk driver does: it reads an
// address field and a data field of a sector from a raw 400K image, writes
// the data field back and ejects the disk. The board is the tests' own: RAM
// from 0, the IWM's compact-Macintosh window and a one-register stand-in for
// the VIA's port A, whose bit 5 drives SEL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/m68k_run.h"
#include "core/memory/memory.h"
#include "core/memory/memory_access.h"
#include "core/memory/memory_page.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/scheduler/scheduler.h"
#include "core/storage/gcr.h"
#include "core/storage/image.h"
#include "support/memory_state.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kRam = 0x100000;
constexpr uint32_t kHz = 7833600;
constexpr uint32_t kResult = 0x9000, kReadBuffer = 0xA000, kWriteSource = 0xB000;
constexpr int kTrack = 2, kSector = 3;
constexpr uint64_t kSectorOffset = (2 * 12 + 3) * 512;  // track 2 of a one-sided disk

void port_a_write(void *data, uint32_t, uint8_t value)
{
    floppy_set_sel(static_cast<floppy_t *>(data), (value >> 5) & 1);
}
const memory_ops_t kPortA = {nullptr, nullptr, nullptr, port_a_write, nullptr,
                             nullptr, nullptr, nullptr, nullptr,      nullptr};

class IwmGuest : public ::testing::Test {
protected:
    memory_t *map = nullptr;
    cpu_t *cpu = nullptr;
    scheduler_t *sched = nullptr;
    floppy_t *floppy = nullptr;
    image_t *image = nullptr;
    tqtest::TempDir dir;
    std::string path;

    void SetUp() override
    {
        map = memory_new(24, kRam, 0, MEMORY_NO_BUS_ERROR_WINDOW, nullptr, nullptr);
        ASSERT_NE(map, nullptr);
        memory_map_ram_default(map, 0, 0);
        cpu = cpu_create(CPU_68000, nullptr);
        ASSERT_NE(cpu, nullptr);
        cpu_select_page_tables(cpu);
        cpu_ops_t ops;
        cpu_ops_build(&ops, cpu);
        sched = scheduler_new(&ops, nullptr);
        ASSERT_NE(sched, nullptr);
        scheduler_set_frequency(sched, kHz);
        scheduler_set_cpi(sched, 4);
        floppy = floppy_init(FLOPPY_IWM, sched, 2, nullptr, nullptr);
        ASSERT_NE(floppy, nullptr);
        floppy_map_registers(floppy, map, 0xD00000, 0x100000);
        memory_map_add(map, 0xE80000, 0x80000, "port A", &kPortA, floppy);

        // A raw 400K image whose sectors carry a pattern of their number.
        path = dir.file("iwm_guest.img");
        std::vector<uint8_t> raw(409600);
        for (size_t i = 0; i < raw.size(); i++)
            raw[i] = (uint8_t)((i / 512) * 13 + i * 7);
        ASSERT_TRUE(tqtest::write_file(path, raw));
        image_open_spec_t spec{IMAGE_KIND_FLOPPY, true, 0, nullptr, nullptr};
        char error[256];
        image = image_open(path.c_str(), &spec, error, sizeof error);
        ASSERT_NE(image, nullptr) << error;
        ASSERT_EQ(floppy_insert(floppy, 0, image), 0);
    }

    void TearDown() override
    {
        floppy_delete(floppy);
        image_close(image);
        scheduler_free(sched);
        cpu_free(cpu);
        memory_free(map);
        tqtest::reset_memory_state();
    }

    void boot()
    {
        std::vector<uint8_t> program = tqtest::read_file(tqtest::guest_path("iwm_sector.bin"));
        ASSERT_FALSE(program.empty());
        std::copy(program.begin(), program.end(), memory_buffer_ptr(map, 0));
        cpu->reset_pending = 1;
    }

    int16_t run()
    {
        scheduler_run_cycles(sched, 20000000);
        EXPECT_TRUE(cpu_is_stopped(cpu));
        uint8_t *r = memory_buffer_ptr(map, kResult);
        return (int16_t)(r[0] << 8 | r[1]);
    }

    // Track 2 built and cached in drive 0 before the guest runs, so a test
    // can damage it; the head goes back to track 0.
    uint8_t *track2()
    {
        floppy_drive_seek(floppy, 0, 0, kTrack, false);
        uint8_t *stream = floppy_track_get(&floppy->drives[0], image, 0);
        floppy_drive_seek(floppy, 0, 1, kTrack, false);
        return stream;
    }
    // The position in the track stream of sector 3's 731-byte layout.
    static size_t sector3_at() { return 6 * 731; }  // order 0 6 1 7 2 8 3 ...
};

TEST_F(IwmGuest, ReadsASectorAndWritesItBack)
{
    boot();
    std::vector<uint8_t> fresh(524);
    for (size_t i = 0; i < fresh.size(); i++)
        fresh[i] = (uint8_t)(255 - i * 3);
    std::memcpy(memory_buffer_ptr(map, kWriteSource), fresh.data(), fresh.size());
    std::vector<uint8_t> expect(512);
    ASSERT_EQ(image_read_data(image, kSectorOffset, expect.data(), 512), 512u);
    ASSERT_EQ(run(), 0);
    // The guest decoded the image's sector, with zero tags.
    const uint8_t *got = memory_buffer_ptr(map, kReadBuffer);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(got[i], 0) << i;
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(got[12 + i], expect[i]) << i;
    // The eject flushed the written data field into the image.
    EXPECT_FALSE(floppy_has_disk(floppy, 0));
    std::vector<uint8_t> back(512);
    ASSERT_EQ(image_read_data(image, kSectorOffset, back.data(), 512), 512u);
    EXPECT_EQ(0, std::memcmp(back.data(), fresh.data() + 12, 512));
    // Its neighbours are untouched.
    ASSERT_EQ(image_read_data(image, kSectorOffset + 512, back.data(), 512), 512u);
    EXPECT_EQ(back[0], (uint8_t)(((kSectorOffset + 512) / 512) * 13 + (kSectorOffset + 512) * 7));
}

// Damage the guest meets gets the driver's error, never a crash.
TEST_F(IwmGuest, DamagedTracksGiveTheDriversErrors)
{
    struct damage_t {
        const char *what;
        void (*apply)(uint8_t *stream, size_t length, size_t sector);
        int16_t error;
    };
    const damage_t cases[] = {
        {"data nibble changed",
         [](uint8_t *s, size_t, size_t at) {
             s[at + 25 + 300] = s[at + 25 + 300] == 0x96 ? 0x97 : 0x96;
         },
         -72},
        {"address check nibble changed",
         [](uint8_t *s, size_t, size_t at) { s[at + 12] = s[at + 12] == 0x96 ? 0x97 : 0x96; }, -69},
        {"no address marks (sync lost)",
         [](uint8_t *s, size_t length, size_t) {
             for (size_t i = 0; i < length; i++)
                 if (s[i] == 0xD5)
                     s[i] = 0xFF;
         },
         -67},
        {"no data mark", [](uint8_t *s, size_t, size_t at) { s[at + 21] = 0xFF; }, -71},
        {"bit-slip after the address broken",
         [](uint8_t *s, size_t, size_t at) { s[at + 13] = 0xFF; }, -70},
    };
    for (const damage_t &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        uint8_t *stream = track2();
        ASSERT_NE(stream, nullptr);
        size_t length = floppy_track_length(&floppy->drives[0], 0, kTrack);
        c.apply(stream, length, sector3_at());
        boot();
        EXPECT_EQ(run(), c.error);
        // Nothing reached the image.
        std::vector<uint8_t> back(512);
        image_read_data(image, kSectorOffset, back.data(), 512);
        EXPECT_EQ(back[0], (uint8_t)((kSectorOffset / 512) * 13 + kSectorOffset * 7));
    }
}

}  // namespace
