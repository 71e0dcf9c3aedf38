// The New Age controller on a PSC and a floppy controller of its kind: the
// main status register through the phases, invalid commands, SEEK and SENSE
// INTERRUPT STATUS, ST3, sectors read and written through PSC channel 3 on
// MFM and GCR media (a volume hformat made among them), the failures that
// come after two revolutions or 400 ms, the end of cylinder and the terminal
// count, FORMAT, the media-change poll and the part "new_age".
#include "core/peripherals/floppy/new_age.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/peripherals/av_fixture.h"
#include "core/peripherals/chips/psc.h"
#include "core/peripherals/drive_services.h"
#include "core/peripherals/floppy/floppy.h"
#include "core/storage/image.h"
#include "core/system.h"
#include "floppy_fixture.h"
#include "machines/av/av_board.h"
#include "support/checkpoint_forge.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kBuffer = 0x1000;

using floppytest::patterned_image;

class NewAge : public avtest::AvBench {
protected:
    new_age_t *na = nullptr;
    image_t *image = nullptr;

    void SetUp() override
    {
        AvBench::SetUp();
        machine.floppy = floppy_init(FLOPPY_NEW_AGE, sched, 2, nullptr, nullptr);
        ASSERT_NE(machine.floppy, nullptr);
        psc_write(psc, 0x1C00, 0xA0);  // VIA2 view: the floppy's bit enabled
        na = new_age_create(&machine, nullptr);
        ASSERT_NE(na, nullptr);
        board.new_age = na;
    }

    void TearDown() override
    {
        new_age_delete(na);
        floppy_delete(machine.floppy);
        machine.floppy = nullptr;
        image_close(image);
        image = nullptr;
        AvBench::TearDown();
    }

    void command(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            new_age_write(na, 1, b);
    }
    std::vector<uint8_t> results()
    {
        std::vector<uint8_t> out;
        while (na->phase == 3)
            out.push_back(new_age_read(na, 1));
        return out;
    }
    bool irq() const { return (psc->via2_live >> 5) & 1; }
    // Runs until the result phase, at most limit ms; the time it took.
    double until_result(double limit)
    {
        double start = scheduler_now_ns(sched);
        for (double t = 0; t < limit && na->phase != 3; t += 0.25)
            ms(0.25);
        return (scheduler_now_ns(sched) - start) / 1e6;
    }
    // A medium in drive 0, the poll's interrupt taken, the motor up, in mode.
    void insert(image_t *medium, bool mfm)
    {
        image = medium;
        ASSERT_EQ(floppy_insert(machine.floppy, 0, image), 0);
        ms(20);
        command({0x08});
        EXPECT_EQ(results(), (std::vector<uint8_t>{0xC0}));
        command({0x9A, 0x00});
        ms(401);
        command({0x08});
        EXPECT_EQ(results(), (std::vector<uint8_t>{0x00}));
        command({(uint8_t)(mfm ? 0x5C : 0x1C), 0x00});
        ms(51);
        command({0x08});
        EXPECT_EQ(results(), (std::vector<uint8_t>{0x00}));
        new_age_write(na, 0, 0x00);  // the data rate MFM commands need
    }
    // Channel 3: count bytes at kBuffer, into memory or out of it.
    void dma(uint32_t count, bool to_memory) { channel(3, kBuffer, count, to_memory); }
    std::vector<uint8_t> sector_of(int track, int side, int sector)
    {
        floppy_medium_t m;
        EXPECT_TRUE(floppy_image_geometry(image, &m));
        std::vector<uint8_t> v(512);
        EXPECT_TRUE(floppy_read_sector(&m, track, side, sector, v.data()));
        return v;
    }
};

TEST_F(NewAge, StatusThroughThePhasesAndInvalidCommands)
{
    EXPECT_EQ(new_age_read(na, 0), 0x80);
    new_age_write(na, 1, 0x0F);
    EXPECT_EQ(new_age_read(na, 0), 0x90);
    new_age_write(na, 1, 0x00);
    new_age_write(na, 1, 0x00);
    EXPECT_EQ(new_age_read(na, 0) & 0xF0, 0x80) << "a seek returns at once";
    EXPECT_EQ(new_age_read(na, 0) & 1, 1) << "drive 0 busy while seeking";
    ms(1);
    for (uint8_t bad : {0xE6, 0x10, 0xFF}) {
        command({0x08});
        results();
        new_age_write(na, 1, bad);
        EXPECT_EQ(new_age_read(na, 0), 0xD0);
        EXPECT_EQ(new_age_peek(na, 1), 0x80);
        EXPECT_TRUE(irq());
        EXPECT_EQ(results(), (std::vector<uint8_t>{0x80})) << std::hex << (int)bad;
        EXPECT_FALSE(irq()) << "the first result byte lowers the line";
    }
    EXPECT_EQ(new_age_read(na, 1), 0xFF) << "outside the result phase";
    command({0x20});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x01, 0x01}));
    // A software reset from any phase.
    new_age_write(na, 1, 0x06);
    new_age_write(na, 0, 0x80);
    EXPECT_EQ(na->phase, 0);
    EXPECT_EQ(na->dsr, 0);
    EXPECT_EQ(new_age_read(na, 0), 0x80);
}

TEST_F(NewAge, SeekStopsAtCylinder79AndSensesOnce)
{
    insert(patterned_image(2880), true);
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x80})) << "nothing pending";
    command({0x0F, 0x00, 100});
    ms(3.0 * 79 + 15 - 0.5);
    EXPECT_FALSE(na->int_pending);
    ms(1);
    EXPECT_TRUE(irq());
    EXPECT_EQ(floppy_drive_track(machine.floppy, 0), 79);
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x20, 79}));
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x80}));
    command({0x07, 0x00});
    ms(3.0 * 79 + 16);
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x20, 0}));
}

TEST_F(NewAge, SenseDriveStatus)
{
    command({0x04, 0x03});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0xFF})) << "no drive 3";
    command({0x04, 0x00});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x8E | 0x20 | 0x01})) << "empty, GCR mode";
    insert(patterned_image(2880), true);
    command({0x04, 0x00});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x0E | 0x40})) << "high density, writable, ready";
}

TEST_F(NewAge, ReadsAnHformatVolumeThroughChannel3)
{
    if (!tqtest::have("/usr/bin/hformat"))
        GTEST_SKIP() << "hfsutils is not installed";
    tqtest::TempDir dir;
    std::string path = dir.file("volume.img");
    tqtest::write_file(path, std::vector<uint8_t>(2880 * 512));
    std::string out;
    ASSERT_EQ(tqtest::run("HOME=" + dir.path() + " hformat -l NewAge " + path, &out), 0) << out;
    image_open_spec_t spec = {};
    spec.kind = IMAGE_KIND_FLOPPY;
    char error[256] = "";
    image_t *opened = image_open(path.c_str(), &spec, error, sizeof error);
    ASSERT_NE(opened, nullptr) << error;
    insert(opened, true);
    std::vector<uint8_t> file = tqtest::read_file(path);
    // Block 2 (the master directory block): cylinder 0, head 0, sector 3.
    dma(512, true);
    command({0x46, 0x00, 0, 0, 3, 2, 3, 0x1B, 0xFF});
    EXPECT_EQ(new_age_read(na, 0), 0x10) << "executing";
    until_result(300);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 1, 2}))
        << "normal end, terminal count on R = EOT: R back to the first";
    EXPECT_EQ(ram[kBuffer], 'B');
    EXPECT_EQ(ram[kBuffer + 1], 'D');
    EXPECT_EQ(std::memcmp(&ram[kBuffer], &file[2 * 512], 512), 0);
    EXPECT_EQ(std::memcmp(&ram[kBuffer + 36], "\x06NewAge", 7), 0);
}

TEST_F(NewAge, MultiSectorReadAndTheEndOfTheCylinder)
{
    insert(patterned_image(2880), true);
    dma(4096, true);
    command({0x46, 0x00, 0, 0, 17, 2, 18, 0x1B, 0xFF});
    until_result(400);
    // R = EOT without the terminal count: end of cylinder.
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x40, 0x80, 0, 0, 0, 1, 2}));
    EXPECT_EQ(std::memcmp(&ram[kBuffer], sector_of(0, 0, 16).data(), 512), 0);
    EXPECT_EQ(std::memcmp(&ram[kBuffer + 512], sector_of(0, 0, 17).data(), 512), 0);
    EXPECT_EQ(na->sectors_moved, 2);
    EXPECT_EQ(psc_dma_remaining(psc, 3), 4096u - 1024);
}

TEST_F(NewAge, MismatchedMediaFailLater)
{
    struct Case {
        uint64_t sectors;
        bool mfm_mode;
        uint8_t command;
        double at_least, at_most;  // ms
    };
    // 800K GCR read as MFM: two revolutions at its zone speed; 1440K MFM
    // read without the MFM bit: 400 ms.
    const double gcr = 2 * 6e4 / floppy_zone_rpm(0);
    for (Case c :
         {Case{1600, false, 0x46, gcr - 0.5, gcr + 0.5}, Case{2880, true, 0x06, 399, 401}}) {
        SCOPED_TRACE(c.sectors);
        TearDown();
        SetUp();
        insert(patterned_image(c.sectors), c.mfm_mode);
        dma(512, true);
        command({c.command, 0x04, 0, 1, 1, 2, 1, 0x1B, 0xFF});
        double took = until_result(500);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
        std::vector<uint8_t> r = results();
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0], 0x44) << "abnormal, head 1";
        EXPECT_EQ(r[1], 0x01);
    }
}

TEST_F(NewAge, GcrSectorWrittenFromMemory)
{
    insert(patterned_image(1600), false);
    for (int i = 0; i < 512; i++)
        ram[kBuffer + i] = (uint8_t)(i * 7 + 1);
    dma(512, false);
    // GCR sectors count from 0; a terminal count on R = 5 < EOT moves R on.
    command({0x05, 0x00, 0, 0, 5, 2, 9, 0x1B, 0xFF});
    until_result(400);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 6, 2}));
    EXPECT_EQ(std::memcmp(sector_of(0, 0, 5).data(), &ram[kBuffer], 512), 0);
    // A read-only medium refuses the write with ST1 $02.
    tqtest::TempDir dir;
    std::string path = dir.file("locked.img");
    tqtest::write_file(path, std::vector<uint8_t>(1600 * 512));
    TearDown();
    SetUp();
    insert(image_open_readonly(path.c_str()), false);
    dma(512, false);
    command({0x05, 0x00, 0, 0, 5, 2, 9, 0x1B, 0xFF});
    until_result(10);
    std::vector<uint8_t> r = results();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], 0x40);
    EXPECT_EQ(r[1], 0x02);
}

TEST_F(NewAge, FormatTrackWritesItsFillByte)
{
    struct Case {
        uint64_t sectors;
        bool taken;  // SC 9 asks for 720K, which a high-density medium refuses
    };
    for (Case c : {Case{1440, true}, Case{2880, false}}) {
        SCOPED_TRACE(c.sectors);
        TearDown();
        SetUp();
        insert(patterned_image(c.sectors), true);
        std::vector<uint8_t> before = sector_of(0, 1, 4);
        // Nine IDs for cylinder 0 head 1 (C, H, R, N), then FORMAT with the fill $E5.
        uint32_t at = kBuffer;
        for (uint8_t r = 1; r <= 9; r++)
            for (uint8_t b : {(uint8_t)0, (uint8_t)1, r, (uint8_t)2})
                ram[at++] = b;
        dma(at - kBuffer, false);
        command({0x4D, 0x04, 2, 9, 0x1B, 0xE5});
        until_result(400);
        std::vector<uint8_t> r = results();
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0], 0x04) << "normal end";
        EXPECT_EQ(psc_dma_remaining(psc, 3), 0u) << "every ID was taken";
        EXPECT_EQ(sector_of(0, 1, 4), c.taken ? std::vector<uint8_t>(512, 0xE5) : before);
    }
}

TEST_F(NewAge, RemovedDiskIsPolled)
{
    insert(patterned_image(2880), true);
    ASSERT_TRUE(floppy_eject(machine.floppy, 0));  // the test still owns the image
    double took = 0;
    while (!na->int_pending && took < 20) {
        ms(0.5);
        took += 0.5;
    }
    EXPECT_LE(took, 10.5);
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0xC2}));
}

// The eject command ($52) is taken at once with an interrupt for its
// drive; the disk leaves the drive half a second later, motor stopped.
TEST_F(NewAge, EjectCommandTakesTheDiskOut)
{
    insert(patterned_image(2880), true);
    ASSERT_TRUE(floppy_drive_motor_on(machine.floppy, 0));
    command({0x52, 0x00});
    EXPECT_EQ(na->phase, 0) << "no result phase";
    EXPECT_EQ(new_age_read(na, 0) & 0xF0, 0x80);
    EXPECT_TRUE(irq());
    EXPECT_FALSE(floppy_drive_motor_on(machine.floppy, 0));
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x00})) << "drive 0";
    EXPECT_TRUE(floppy_has_disk(machine.floppy, 0)) << "still going out";
    ms(499);
    EXPECT_TRUE(floppy_has_disk(machine.floppy, 0));
    ms(2);
    EXPECT_FALSE(floppy_has_disk(machine.floppy, 0));
    command({0x04, 0x00});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x8E | 0x20})) << "empty, not ready, MFM mode";
}

TEST_F(NewAge, PartCarriesTheController)
{
    insert(patterned_image(2880), true);
    command({0x0F, 0x00, 12});
    ms(60);
    na->media_check_ns = 123456.5;
    tqtest::TempDir dir;
    std::string file = dir.file("na.checkpoint");
    checkpoint_t *out = ckpt_open_write(file.c_str(), 1);
    ASSERT_NE(out, nullptr);
    new_age_save(na, out);
    ASSERT_TRUE(ckpt_close(out));
    checkpoint_t *in = ckpt_open_read(file.c_str());
    ASSERT_NE(in, nullptr);
    new_age_t *back = new_age_create(&machine, in);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(ckpt_failed(in));
    ckpt_close(in);
    EXPECT_EQ(std::memcmp(na, back, NEW_AGE_SAVED), 0);
    EXPECT_EQ(back->pcn[0], 12);
    EXPECT_EQ(new_age_peek(back, 1), new_age_peek(na, 1));
    new_age_delete(back);
}

TEST_F(NewAge, CheckpointRefusesAMediaCheckNoRunSchedules)
{
    // A run sets the next check at most 100 ms ahead; one further off would
    // leave a disk change unnoticed as long.
    ms(20);
    const double now = scheduler_now_ns(sched);
    auto at = [](double ns) { return std::bit_cast<int64_t>(ns); };
    tqtest::TempDir dir;
    tqtest::LogCapture log({"floppy"}, 0);
    auto save_now = [&] {
        return tqtest::saved_block(dir, NEW_AGE_SAVED, "new_age_t",
                                   [&](checkpoint_t *out) { new_age_save(na, out); });
    };
    tqtest::expect_refused(
        dir, log, save_now(),
        {TQ_FORGE(new_age_t, media_check_ns, at(now + 100e6 + 1000), at(1e18), at(-1.0),
                  at(std::numeric_limits<double>::infinity()))},
        [&](checkpoint_t *in) {
            new_age_delete(na);
            na = new_age_create(&machine, in);
            board.new_age = na;
        },
        save_now);
}

}  // namespace
